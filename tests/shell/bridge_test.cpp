// Drives the real window and web view: a page of our own calls the bridge and
// reports what it saw through a test command.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <thread>

#include "commands.hpp"
#include "launcher.hpp"
#include "platform/memory_secret_store.hpp"
#include "preferences.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/command_args.hpp"
#include "shell/real_window.hpp"
#include "unit/asset_test_table.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;

constexpr std::string_view test_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/probe.js"></script></head>
<body><div id="root" data-drag-region>probe</div></body></html>)html";

// Each call goes through `attempt`, so a rejected call is recorded as its error text and the
// following calls still run. After the layout call the page polls every 50 ms, for up to 5 s,
// until its width is 1280. For the stream it waits for both the call's answer and message 299, so
// the report does not depend on which of them arrives first.
constexpr std::string_view probe_script = R"js(
const bridge = window.__CORVANE__;
const results = { inShell: bridge?.inShell === true, label: bridge?.label };
// The page's policy allows scripts from the app only: string evaluation is refused.
try { eval("1"); results.evalRefused = false; } catch { results.evalRefused = true; }
async function attempt(name, call) {
  try { results[name] = { ok: await call() }; } catch (error) { results[name] = { error: String(error) }; }
}
await attempt("version", () => bridge.invoke("plugin:app|version"));
await attempt("maximize", () => bridge.invoke("plugin:window|maximize", { label: "main" }));
await attempt("unknown", () => bridge.invoke("Session"));
await attempt("platform", () => bridge.invoke("platform", { extra: 1 }));
await attempt("badPatch", () => bridge.invoke("save_preferences", { patch: { locale: "EN" } }));
await attempt("missingKey", () => bridge.invoke("set_window_layout", {}));
await attempt("badChannel", () => bridge.invoke("install_game", { id: "star-fox", updates: "abc" }));
await attempt("layout", () => bridge.invoke("set_window_layout", { expanded: true }));
for (let waited = 0; window.innerWidth !== 1280 && waited < 5000; waited += 50)
  await new Promise((resume) => setTimeout(resume, 50));
results.expandedWidth = window.innerWidth;
const received = [];
let ended;
const finished = new Promise((resume) => { ended = resume; });
const channel = new bridge.Channel((message) => { received.push(message); if (message === 299) ended(); });
await attempt("stream", () => bridge.invoke("test_stream", { events: channel, count: 300 }));
await finished;
results.received = received;
await bridge.invoke("test_report", { results });
)js";

class BridgeInRealWindow : public ::testing::Test {
 protected:
  // Builds the app from the compiled config and the test assets, and registers a PreferenceStore
  // and a Launcher in its state before the page loads. `run` blocks until the page's report closes
  // the window or the 90-second timeout quits the GTK loop; the tests afterwards only read
  // `reported()`.
  static void SetUpTestSuite() {
    TestAssetsHolder& holder = holder_instance();
    holder.assets.add("/index.html", test_page);
    holder.assets.add("/probe.js", probe_script);
    holder.assets.add_page("/index.html");

    auto context = build_app_context(compiled_app_config_text(), holder.assets.table(), testing::test_icon_pixels());
    ASSERT_TRUE(context) << context.error().to_string();
    auto app = Application::create(std::move(*context), handle, [](Application& application) -> Status {
      // Preferences and installs are kept under $HOME/config.
      auto folder = std::filesystem::path(std::getenv("HOME")) / "config";
      application.state().manage(
          std::make_shared<PreferenceStore>(PreferenceStore::open(folder / "launcher-preferences.json")));
      auto api = Api::restore(*Url::parse("http://127.0.0.1:9"), std::nullopt);
      application.state().manage(std::make_shared<Launcher>(
          SessionVault("key", std::make_shared<MemorySecretStore>()), std::move(*api), folder / "installs"));
      return {};
    });
    ASSERT_TRUE(app) << app.error().to_string();
    // A page that never reports must not hang the suite.
    g_timeout_add_seconds(90, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    auto ran = (*app)->run();
    ASSERT_TRUE(ran) << ran.error().error.to_string();
  }

  // Answers the two test commands itself and hands every other name to dispatch_command, so the
  // probe's calls reach the real commands and get their real error texts; for those names,
  // dispatch_command's result decides whether the call counts as found.
  static bool handle(std::string_view name, const json& args, CallContext& call, Answer answer) {
    if (name == "test_stream") {
      auto id = CommandArgs(name, args).channel("events");
      // A malformed channel value still counts as handled, so the page receives the parse error
      // instead of "not found".
      if (!id) return answer(std::unexpected(id.error())), true;
      Channel channel(call.page, *id);
      // A missing count means 0: the thread then sends nothing and answers null at once.
      int count = args.value("count", 0);
      // Sent from another thread, as commands do.
      std::thread([channel, count, answer] {
        for (int index = 0; index < count; ++index) channel.send(index);
        answer(json(nullptr));
      }).detach();
      return true;
    }
    // Stores the results and closes the window, which ends `run` in SetUpTestSuite.
    if (name == "test_report") return testing::take_report(reported(), args.at("results"), call, answer), true;
    return dispatch_command(name, args, call, std::move(answer));
  }

  struct TestAssetsHolder {
    testing::TestAssetTable assets;
  };
  // A function-local static, so the added files stay alive for the whole process.
  static TestAssetsHolder& holder_instance() {
    static TestAssetsHolder holder;
    return holder;
  }
  // Stays null until test_report, so a page that never reported fails each test on its first
  // assertion.
  static json& reported() {
    static json results;
    return results;
  }
};

TEST_F(BridgeInRealWindow, PageSeesTheShell) {
  ASSERT_FALSE(reported().is_null()) << "the page never reported";
  EXPECT_EQ(reported().at("inShell"), true);
  EXPECT_EQ(reported().at("label"), "main");
  EXPECT_EQ(reported().at("evalRefused"), true) << "the policy header did not reach the page";
}

TEST_F(BridgeInRealWindow, CallsAnswerWithValuesOrErrorTexts) {
  ASSERT_FALSE(reported().is_null());
  const json& results = reported();
  EXPECT_EQ(results.at("version"), (json{{"ok", "0.1.5"}}));
  // The command exists, yet the access list refuses it before it can run.
  EXPECT_EQ(results.at("maximize"), (json{{"error", "Command plugin:window|maximize not allowed by ACL"}}));
  EXPECT_EQ(results.at("unknown"), (json{{"error", "Command Session not found"}}));
  // The unexpected `extra` key does not make the call fail.
  EXPECT_EQ(results.at("platform"), (json{{"ok", "macos"}}));
  // Only the prefix is fixed; the rest of the text comes from validating the patch.
  EXPECT_TRUE(results.at("badPatch").at("error").get<std::string>().starts_with(
      "invalid args `patch` for command `save_preferences`: "));
  EXPECT_EQ(results.at("missingKey"),
            (json{{"error",
                   "invalid args `expanded` for command `set_window_layout`: command set_window_layout missing "
                   "required key expanded"}}));
  EXPECT_EQ(results.at("badChannel"),
            (json{{"error", "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format"}}));
  EXPECT_EQ(results.at("layout"), (json{{"ok", nullptr}}));
  // The width the page read once it had taken 1280 or its 5-second wait ran out.
  EXPECT_EQ(results.at("expandedWidth"), 1280);
}

TEST_F(BridgeInRealWindow, ChannelMessagesArriveInOrder) {
  ASSERT_FALSE(reported().is_null());
  json expected = json::array();
  // Exactly 0 to 299 in order, so any lost, repeated or reordered message fails.
  for (int index = 0; index < 300; ++index) expected.push_back(index);
  EXPECT_EQ(reported().at("received"), expected);
  EXPECT_EQ(reported().at("stream"), (json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace corvane::shell

int main(int argc, char** argv) { return corvane::shell::testing::run_tests_on_display(argc, argv); }
