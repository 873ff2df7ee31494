#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command_handler.hpp"

namespace corvane {

enum class Command {
  session,
  browser_sign_in,
  cancel_sign_in,
  sign_out,
  catalog,
  game,
  library,
  claim,
  installed,
  install_game,
  launch_game,
  platform,
  get_preferences,
  save_preferences,
  set_window_layout,
  check_launcher_update,
  install_launcher_update,
};

// Matches by length first, then byte for byte: exact and case-sensitive.
std::optional<Command> match_command(std::string_view name);

// The launcher's command dispatcher, handed to the shell at start-up.
bool dispatch_command(std::string_view name, const nlohmann::json& args, shell::CallContext& call,
                      shell::Answer answer);

}  // namespace corvane
