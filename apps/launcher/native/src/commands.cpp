#include "commands.hpp"

#include <utility>

#include "core/sync.hpp"
#include "launcher.hpp"
#include "preferences.hpp"
#include "shell/command_args.hpp"
#include "window_commands.hpp"

namespace corvane {

namespace {

using nlohmann::json;
using shell::Answer;
using shell::CallContext;
using shell::CommandAnswer;
using shell::CommandArgs;

struct CommandName {
  std::string_view name;
  Command command;
};

// Grouped by length, so a call compares against the few names of its own length only.
constexpr CommandName commands_by_length[] = {
    {"game", Command::game},
    {"claim", Command::claim},
    {"session", Command::session},
    {"catalog", Command::catalog},
    {"library", Command::library},
    {"sign_out", Command::sign_out},
    {"platform", Command::platform},
    {"installed", Command::installed},
    {"launch_game", Command::launch_game},
    {"install_game", Command::install_game},
    {"cancel_sign_in", Command::cancel_sign_in},
    {"browser_sign_in", Command::browser_sign_in},
    {"get_preferences", Command::get_preferences},
    {"save_preferences", Command::save_preferences},
    {"set_window_layout", Command::set_window_layout},
    {"check_launcher_update", Command::check_launcher_update},
    {"install_launcher_update", Command::install_launcher_update},
};

template <typename T>
std::expected<std::shared_ptr<T>, std::string> injected(const CallContext& call, std::string_view parameter,
                                                         std::string_view command) {
  if (auto state = call.state.find<T>()) return state;
  return std::unexpected("state not managed for field `" + std::string(parameter) + "` on command `" +
                         std::string(command) + "`");
}

CommandAnswer answer_status(const Status& status) {
  if (!status) return std::unexpected(status.error().to_string());
  return json(nullptr);
}

CommandAnswer run_get_preferences(CallContext& call) {
  auto store = injected<PreferenceStore>(call, "store", "get_preferences");
  if (!store) return std::unexpected(store.error());
  return to_json((*store)->get());
}

CommandAnswer run_save_preferences(CallContext& call, const CommandArgs& args) {
  auto store = injected<PreferenceStore>(call, "store", "save_preferences");
  if (!store) return std::unexpected(store.error());
  auto value = args.value("patch");
  if (!value) return std::unexpected(value.error());
  auto patch = decode_preferences(**value);
  if (!patch) return std::unexpected(args.invalid("patch", patch.error().to_string()));
  return answer_status((*store)->save(*patch));
}

CommandAnswer run_set_window_layout(CallContext& call, const CommandArgs& args) {
  auto expanded = args.flag("expanded");
  if (!expanded) return std::unexpected(expanded.error());
  auto applied = apply_window_layout(call.window, *expanded);
  if (!applied) return std::unexpected(applied.error().outermost());
  return json(nullptr);
}

CommandAnswer run_synchronous(Command command, CallContext& call, const CommandArgs& args) {
  switch (command) {
    case Command::platform:
      return json("macos");
    case Command::get_preferences:
      return run_get_preferences(call);
    case Command::save_preferences:
      return run_save_preferences(call, args);
    case Command::set_window_layout:
      return run_set_window_layout(call, args);
    default:
      std::unreachable();
  }
}

bool is_synchronous(Command command) {
  return command == Command::platform || command == Command::get_preferences ||
         command == Command::save_preferences || command == Command::set_window_layout;
}

// The asynchronous commands arrive with the account, install and update work;
// until then each reads its arguments and says it is missing.
CommandAnswer run_asynchronous(std::string_view name, Command command, const CommandArgs& args) {
  auto read_all = [&]() -> std::expected<void, std::string> {
    auto check = [](auto read) -> std::expected<void, std::string> {
      if (auto value = read; !value) return std::unexpected(value.error());
      return {};
    };
    switch (command) {
      case Command::catalog:
        if (auto r = check(args.page_number("page")); !r) return r;
        if (auto r = check(args.text("query")); !r) return r;
        if (auto r = check(args.text("sort")); !r) return r;
        return check(args.text("locale"));
      case Command::game:
        if (auto r = check(args.text("id")); !r) return r;
        return check(args.text("locale"));
      case Command::library:
        return check(args.text("locale"));
      case Command::claim:
      case Command::launch_game:
        return check(args.text("id"));
      case Command::install_game:
        if (auto r = check(args.text("id")); !r) return r;
        return check(args.channel("updates"));
      case Command::install_launcher_update:
        return check(args.channel("events"));
      default:
        return {};
    }
  };
  if (auto read = read_all(); !read) return std::unexpected(read.error());
  return std::unexpected("Command " + std::string(name) + " is not available in this build");
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  for (const auto& candidate : commands_by_length) {
    if (candidate.name.size() > name.size()) break;
    if (candidate.name.size() == name.size() && candidate.name == name) return candidate.command;
  }
  return std::nullopt;
}

bool dispatch_command(std::string_view name, const json& args, CallContext& call, Answer answer) {
  auto command = match_command(name);
  if (!command) return false;
  if (is_synchronous(*command)) {
    answer(run_synchronous(*command, call, CommandArgs(name, args)));
    return true;
  }
  // The task reads its own arguments, so their errors come from the task too.
  spawn_task([name = std::string(name), command = *command, args, answer = std::move(answer)] {
    answer(run_asynchronous(name, command, CommandArgs(name, args)));
  });
  return true;
}

}  // namespace corvane
