/*
 * Tests the command layer: exact command-name matching, argument decoding with errors that name
 * both key and command, preferences read and saved through commands, and the order in which
 * apply_window_layout drives a window. The Dispatch fixture builds a fresh state registry for each
 * test, holding a preference store and a launcher rooted in a per-process temporary folder. Each
 * call is answered through a promise, so answers given during dispatch and answers given later
 * from a task are read the same way. FakeWindow stands in for the window system: it logs each
 * operation and refuses one chosen kind.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <vector>

#include "launcher.hpp"
#include "platform/memory_secret_store.hpp"
#include "preferences.hpp"
#include "shell/command_args.hpp"
#include "window_commands.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using shell::CommandAnswer;

// Records window operations; a named operation can be made to fail.
class FakeWindow final : public shell::WindowControl {
 public:
  // Returned by current_monitor; left empty, it sends the layout down its no-monitor path, where
  // it sets a logical size and calls center().
  std::optional<shell::MonitorInfo> monitor;
  // Kind of operation to refuse, matched against the first word of the recorded text, or "monitor"
  // to make current_monitor fail; empty refuses nothing.
  std::string failing;
  // Successful operations in call order; a refused operation is not added.
  std::vector<std::string> operations;

  const std::string& label() const override { return label_; }
  Result<std::optional<shell::MonitorInfo>> current_monitor() override {
    if (failing == "monitor") return fail("the display went away");
    return monitor;
  }
  Status set_logical_size(std::uint32_t w, std::uint32_t h) override {
    return record("logical size " + std::to_string(w) + "x" + std::to_string(h));
  }
  Status set_physical_size(std::uint32_t w, std::uint32_t h) override {
    return record("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  Status set_physical_position(std::int32_t x, std::int32_t y) override {
    return record("position " + std::to_string(x) + "," + std::to_string(y));
  }
  Status center() override { return record("center"); }
  Status unminimize() override { return record("unminimize"); }
  Status focus() override { return record("focus"); }
  Status minimize() override { return record("minimize"); }
  Status close() override { return record("close"); }
  Status start_dragging() override { return record("drag"); }

 private:
  Status record(std::string operation) {
    // The kind is the text before the first space, so "logical size 416x440" has kind "logical"
    // and is not refused when failing is "size"; with no space, as in "center", the whole text is
    // the kind.
    auto kind = operation.substr(0, operation.find(' '));
    if (!failing.empty() && kind == failing) return fail(failing + " refused by the window system");
    operations.push_back(std::move(operation));
    return {};
  }
  std::string label_ = "main";
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-process folder keeps concurrently running test binaries apart, and clearing it first
    // stops files left by an earlier run from affecting this one.
    folder_ = std::filesystem::temp_directory_path() / ("commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    // The store only opens a path inside the folder; ArgumentErrorsNameKeyAndCommand later relies
    // on the folder still not existing, so opening must not create it.
    state_.manage(std::make_shared<PreferenceStore>(PreferenceStore::open(folder_ / "launcher-preferences.json")));
    auto api = Api::restore(*Url::parse("http://127.0.0.1:9"), std::nullopt);
    state_.manage(std::make_shared<Launcher>(SessionVault("key", std::make_shared<MemorySecretStore>()),
                                             std::move(*api), folder_ / "installs"));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The answer of one call, whether it comes at once or from a task.
  std::optional<CommandAnswer> call(std::string_view name, const json& args) {
    // The promise is shared with the callback so it stays reachable for as long as the command
    // takes to answer.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    shell::CallContext context{state_, window_, nullptr, [] {}};
    // A false return means the name was declined, so the future is not waited on.
    if (!dispatch_command(name, args, context, [answered](CommandAnswer a) { answered->set_value(std::move(a)); }))
      return std::nullopt;
    // Blocks until the callback sets the answer, whether it did so during dispatch or later from a
    // task.
    return future.get();
  }

  // Collapses one call into a comparable string: "<declined>" for an unmatched name, "<ok>" for
  // success, otherwise the error text.
  std::string error_of(std::string_view name, const json& args) {
    auto answer = call(name, args);
    if (!answer) return "<declined>";
    return answer->has_value() ? "<ok>" : answer->error();
  }

  std::filesystem::path folder_;
  shell::StateRegistry state_;
  FakeWindow window_;
};

TEST_F(Dispatch, MatchesNamesExactly) {
  // Matching is exact and case-sensitive: a capitalised name, a trailing space, the empty string,
  // a plugin-style name and a prefix are all refused.
  for (std::string_view name : {"Session", "session ", "", "plugin:app|version", "sessio"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(match_command(name));
  }
  for (std::string_view name : {"game", "claim", "session", "catalog", "library", "sign_out", "platform",
                                "installed", "launch_game", "install_game", "cancel_sign_in", "browser_sign_in",
                                "get_preferences", "save_preferences", "set_window_layout",
                                "check_launcher_update", "install_launcher_update"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(match_command(name));
  }
}

TEST_F(Dispatch, PlatformAnswersMacosWhateverTheArguments) {
  // The answer ignores its arguments, even when they are not an object.
  for (const json& args : {json::object(), json{{"extra", 1}}, json::array(), json(nullptr)}) {
    SCOPED_TRACE(args.dump());
    auto answer = call("platform", args);
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(**answer, json("macos"));
  }
}

TEST_F(Dispatch, ArgumentErrorsNameKeyAndCommand) {
  // Full catalog arguments in which only the page varies; page must decode as u16, so 70000, -1,
  // 1.5 and "1" each fail with their own reason.
  const json catalog_rest = {{"query", ""}, {"sort", "new"}, {"locale", "en"}};
  auto catalog_with_page = [&](json page) {
    json args = catalog_rest;
    args["page"] = std::move(page);
    return args;
  };
  struct Case {
    std::string_view name;
    json args;
    std::string error;
  };
  // Errors read "invalid args `key` for command `name`: reason", except the install_game channel
  // check, which reports its own message without that prefix.
  const Case cases[] = {
      {"set_window_layout", json::object(),
       "invalid args `expanded` for command `set_window_layout`: command set_window_layout missing required key "
       "expanded"},
      {"set_window_layout", {{"expanded", nullptr}},
       "invalid args `expanded` for command `set_window_layout`: invalid type: null, expected a boolean"},
      {"catalog", json::object(),
       "invalid args `page` for command `catalog`: command catalog missing required key page"},
      {"catalog", catalog_with_page(70000),
       "invalid args `page` for command `catalog`: invalid value: integer `70000`, expected u16"},
      {"catalog", catalog_with_page(-1),
       "invalid args `page` for command `catalog`: invalid value: integer `-1`, expected u16"},
      {"catalog", catalog_with_page(1.5),
       "invalid args `page` for command `catalog`: invalid type: floating point `1.5`, expected u16"},
      {"catalog", catalog_with_page("1"),
       "invalid args `page` for command `catalog`: invalid type: string \"1\", expected u16"},
      {"install_game", {{"id", "star-fox"}, {"updates", "abc"}},
       "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format"},
      {"install_game", {{"id", "star-fox"}, {"updates", 7}},
       "invalid args `updates` for command `install_game`: invalid type: integer `7`, expected a string"},
      {"save_preferences", {{"patch", {{"locale", "EN"}}}},
       "invalid args `patch` for command `save_preferences`: "},  // prefix: the reader's own reason follows
  };
  for (const auto& [name, args, error] : cases) {
    SCOPED_TRACE(std::string(name) + " " + args.dump());
    auto answer = error_of(name, args);
    // An expected text ending in ": " is only a prefix, used where the reason comes from the
    // preferences reader.
    if (error.ends_with(": "))
      EXPECT_TRUE(answer.starts_with(error)) << answer;
    else
      EXPECT_EQ(answer, error);
  }
  // Nothing was written by the refused save.
  EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(Dispatch, PageZeroPassesDecoding) {
  // 0 and 65535 are the two ends of the u16 range, and both decode.
  const json zero = {{"page", 0}};
  EXPECT_EQ(shell::CommandArgs("catalog", zero).page_number("page").value(), 0);
  EXPECT_EQ(shell::CommandArgs("catalog", json{{"page", 65535}}).page_number("page").value(), 65535);
}

TEST_F(Dispatch, PreferencesRoundTripThroughCommands) {
  // A fresh store reads as an empty object.
  EXPECT_EQ(call("get_preferences", json::object())->value(), json::object());
  auto saved = call("save_preferences", {{"patch", json::object()}});
  ASSERT_TRUE(saved && saved->has_value()) << saved->error();
  // A successful save answers null rather than the stored preferences.
  EXPECT_EQ(**saved, json(nullptr));
  ASSERT_TRUE(call("save_preferences", {{"patch", {{"locale", "uk"}, {"soundsOn", false}}}})->has_value());
  EXPECT_EQ(call("get_preferences", json::object())->value(), (json{{"locale", "uk"}, {"soundsOn", false}}));
}

TEST(WindowLayoutCommand, FitsAndCentresOnTheMonitor) {
  FakeWindow window;
  // The area starts at (0, 50) and is 2560 by 1550; the expected size is 48 pixels smaller in each
  // dimension and the position 24 pixels in from that origin, so the window sits centred with
  // equal margins.
  window.monitor = shell::MonitorInfo{2.0, {0, 50, 2560, 1550}};
  ASSERT_TRUE(apply_window_layout(window, true));
  EXPECT_EQ(window.operations, (std::vector<std::string>{"size 2512x1502", "position 24,74"}));
}

TEST(WindowLayoutCommand, WithoutMonitorSetsLogicalSizeAndCentres) {
  FakeWindow window;
  // With no monitor, the size is set in logical units and centring is left to the window's own
  // center().
  ASSERT_TRUE(apply_window_layout(window, false));
  EXPECT_EQ(window.operations, (std::vector<std::string>{"logical size 416x440", "center"}));
}

TEST(WindowLayoutCommand, StopsAtTheFirstFailingOperation) {
  struct Case {
    std::string failing;
    std::string error;
    std::vector<std::string> done;
  };
  // With a monitor and expanded false, the layout sets a physical size of 416x440 and then a
  // position; each case refuses one step and expects its error text, with only the earlier steps
  // recorded.
  const Case cases[] = {
      {"monitor", "the display went away", {}},
      {"size", "size refused by the window system", {}},
      {"position", "position refused by the window system", {"size 416x440"}},
  };
  for (const auto& [failing, error, done] : cases) {
    SCOPED_TRACE(failing);
    FakeWindow window;
    window.monitor = shell::MonitorInfo{1.0, {0, 25, 1440, 875}};
    window.failing = failing;
    auto result = apply_window_layout(window, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), error);
    EXPECT_EQ(window.operations, done);
  }
}

}  // namespace
}  // namespace corvane
