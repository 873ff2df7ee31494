#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_config.hpp"
#include "shell/channel.hpp"
#include "shell/state_registry.hpp"
#include "shell/window_control.hpp"

namespace corvane::shell {

// One answer per call: a JSON value, or the error string the page receives.
// Ordered, so records keep the key order they are written in.
using CommandAnswer = std::expected<nlohmann::ordered_json, std::string>;
// May be called from any thread, exactly once.
using Answer = std::function<void(CommandAnswer)>;

// What the shell hands the dispatcher with each call. Main thread only,
// except `state` and `page`, which tasks may keep.
struct CallContext {
  const StateRegistry& state;
  WindowControl& window;
  std::shared_ptr<PageSink> page;
  std::function<void()> request_restart;
  // The compiled-in configuration; the update commands read their settings there.
  const AppConfig* config = nullptr;
};

// Answers false when it does not know the command; the shell then answers
// "Command {name} not found" itself.
using CommandHandler = std::function<bool(std::string_view name, const nlohmann::json& args,
                                          CallContext& call, Answer answer)>;

}  // namespace corvane::shell
