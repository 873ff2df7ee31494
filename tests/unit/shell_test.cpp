/*
 * Tests the shell layer. The compiled app config must parse into the launcher identity, one main
 * window, its content security policy and signed-update settings, and must be refused when a field
 * is changed to one the shell cannot use. The permission list built from the config's capabilities
 * allows four commands, only from app pages in the main window. Channel numbers messages shared by
 * its copies and ends with one end message. read_page_message sorts page text into a call, an
 * unreadable call with an id, or not a call.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/channel.hpp"
#include "shell/page_call.hpp"
#include "shell/permissions.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;

TEST(CompiledConfig, HoldsTheLauncherIdentityWindowPolicyAndUpdater) {
  auto config = parse_app_config(compiled_app_config_text());
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->product_name, "Corvane");
  EXPECT_EQ(config->version, "0.1.5");
  EXPECT_EQ(config->identifier, "games.corv.launcher");
  EXPECT_EQ(config->package_name, "corvane-launcher");
  ASSERT_EQ(config->windows.size(), 1u);
  const auto& window = config->windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.width, 416u);
  EXPECT_EQ(window.height, 440u);
  EXPECT_TRUE(window.center && window.transparent && window.dark_theme && window.minimizable);
  // The window is frameless, fixed-size and shadowless, and must not open in incognito mode.
  EXPECT_FALSE(window.resizable || window.maximizable || window.decorations || window.shadow || window.incognito);
  EXPECT_EQ(config->content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
            "font-src 'self'; connect-src corvane-ipc:; object-src 'none'; base-uri 'none'; form-action 'none'");
  const json& updater = config->plugins.at("updater");
  EXPECT_EQ(updater.at("endpoints").size(), 1u);
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with("/media/launcher/latest.json"));
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().starts_with("https://"));
  // Only the length of the public key text is checked, not its value.
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("requireSignedVersion"), true);
}

// Each case changes one field of a copy of the compiled config, so every refusal is caused by that
// field alone.
TEST(CompiledConfig, RefusesWhatTheShellCannotUse) {
  json base = json::parse(compiled_app_config_text());
  struct Case {
    std::string name;
    json::json_pointer pointer;
    json value;
  };
  const Case cases[] = {
      {"version", json::json_pointer("/version"), "0.1"},
      {"development address", json::json_pointer("/build/devUrl"), "127.0.0.1:1420"},
      {"permission", json::json_pointer("/app/security/capabilities/0/permissions/0"), "core:window:allow-show"},
  };
  for (const auto& [name, pointer, value] : cases) {
    SCOPED_TRACE(name);
    json broken = base;
    // Assigning through a json_pointer replaces the value at that place in the copy.
    broken[pointer] = value;
    EXPECT_FALSE(parse_app_config(broken.dump()));
  }
  EXPECT_FALSE(parse_app_config("{"));
}

TEST(Permissions, GrantTheFourWindowCommandsToTheAppPagesOfMain) {
  auto config = parse_app_config(compiled_app_config_text());
  ASSERT_TRUE(config);
  auto list = PermissionList::resolve(config->capabilities);
  ASSERT_TRUE(list);
  struct Case {
    std::string command;
    std::string window;
    CallerOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:app|version", "main", CallerOrigin::app_pages, true},
      {"plugin:window|start_dragging", "main", CallerOrigin::app_pages, true},
      {"plugin:window|minimize", "main", CallerOrigin::app_pages, true},
      {"plugin:window|close", "main", CallerOrigin::app_pages, true},
      {"plugin:window|maximize", "main", CallerOrigin::app_pages, false},
      {"plugin:event|listen", "main", CallerOrigin::app_pages, false},
      {"plugin:app|version", "other", CallerOrigin::app_pages, false},
      {"plugin:app|version", "main", CallerOrigin::remote, false},
      {"plugin:window|close", "main", CallerOrigin::remote, false},
  };
  for (const auto& [command, window, origin, allowed] : cases) {
    SCOPED_TRACE(command + " from " + window);
    // A refusal names the command in a fixed "not allowed by ACL" message, for a wrong window and
    // a remote origin alike.
    auto checked = list->check(command, window, origin);
    EXPECT_EQ(bool(checked), allowed);
    if (!allowed) {
      EXPECT_EQ(checked.error().to_string(), "Command " + command + " not allowed by ACL");
    }
  }
}

// Records deliveries for the test. The lock guards the vector against deliver calls that happen at
// the same time.
class RecordingSink final : public PageSink {
 public:
  void deliver(std::uint32_t id, nlohmann::ordered_json payload) override {
    std::scoped_lock lock(mutex_);
    // The ordered payload is turned into plain json so comparisons ignore key order.
    delivered.emplace_back(id, json(std::move(payload)));
  }
  std::vector<std::pair<std::uint32_t, json>> delivered;

 private:
  std::mutex mutex_;
};

// A copy shares the numbering with the channel it came from: channel sends 0 and copy sends 1.
// Once both are gone, exactly one end message follows with number 2, all on id 7.
TEST(Channel, NumbersMessagesAndEndsWithTheNextNumber) {
  auto sink = std::make_shared<RecordingSink>();
  {
    Channel channel(sink, 7);
    Channel copy = channel;
    channel.send({{"phase", "Downloading"}});
    copy.send({{"phase", "Installing"}});
  }
  ASSERT_EQ(sink->delivered.size(), 3u);
  EXPECT_EQ(sink->delivered[0], (std::pair<std::uint32_t, json>{7, {{"index", 0}, {"message", {{"phase", "Downloading"}}}}}));
  EXPECT_EQ(sink->delivered[1].second.at("index"), 1);
  EXPECT_EQ(sink->delivered[2].second, (json{{"index", 2}, {"end", true}}));
}

// An id must be a non-empty string or an integer. With a usable id, a missing or non-string
// command gives UnreadableCall carrying the id. Anything without such an id is NotACall.
TEST(PageMessages, AreCallsOnlyWithAnIdAndACommand) {
  struct Case {
    std::string_view text;
    std::string_view read;  // "call", "unreadable" or "dropped"
    json id;
  };
  const Case cases[] = {
      {R"({"id":"k3:1","command":"platform","args":{"a":1}})", "call", "k3:1"},
      {R"({"id":7,"command":"platform"})", "call", 7},
      {R"({"id":"k3:2","args":{}})", "unreadable", "k3:2"},
      {R"({"id":"k3:3","command":5})", "unreadable", "k3:3"},
      {R"({"command":"platform"})", "dropped", nullptr},
      {R"({"id":"","command":"platform"})", "dropped", nullptr},
      {R"({"id":{"n":1},"command":"platform"})", "dropped", nullptr},
      {R"({"id":1.5,"command":"platform"})", "dropped", nullptr},
      {R"(["platform"])", "dropped", nullptr},
      {"not json", "dropped", nullptr},
      {"", "dropped", nullptr},
  };
  for (const auto& [text, read, id] : cases) {
    SCOPED_TRACE(text);
    PageMessage message = read_page_message(text);
    if (read == "call") {
      const auto* call = std::get_if<PageCall>(&message);
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(call->id, id);
      EXPECT_EQ(call->command, "platform");
    } else if (read == "unreadable") {
      const auto* unreadable = std::get_if<UnreadableCall>(&message);
      ASSERT_NE(unreadable, nullptr);
      EXPECT_EQ(unreadable->id, id);
    } else {
      EXPECT_TRUE(std::holds_alternative<NotACall>(message));
    }
  }
  // A call with no args gets an empty object rather than null.
  auto call = std::get<PageCall>(read_page_message(R"({"id":"k3:1","command":"platform"})"));
  EXPECT_EQ(call.args, json::object()) << "a call without arguments has none";
}

}  // namespace
}  // namespace corvane::shell
