#include "commands.hpp"

#include <utility>

#include "account_commands.hpp"
#include "browser_login.hpp"
#include "core/sync.hpp"
#include "launcher.hpp"
#include "platform/browser_opener.hpp"
#include "preferences.hpp"
#include "shell/command_args.hpp"
#include "shell/main_thread.hpp"
#include "sign_out.hpp"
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
std::expected<std::shared_ptr<T>, std::string> injected(const shell::StateRegistry& state, std::string_view parameter,
                                                         std::string_view command) {
  if (auto found = state.find<T>()) return found;
  return std::unexpected("state not managed for field `" + std::string(parameter) + "` on command `" +
                         std::string(command) + "`");
}

CommandAnswer answer_status(const Status& status) {
  if (!status) return std::unexpected(status.error().to_string());
  return json(nullptr);
}

CommandAnswer run_get_preferences(CallContext& call) {
  auto store = injected<PreferenceStore>(call.state, "store", "get_preferences");
  if (!store) return std::unexpected(store.error());
  return to_json((*store)->get());
}

CommandAnswer run_save_preferences(CallContext& call, const CommandArgs& args) {
  auto store = injected<PreferenceStore>(call.state, "store", "save_preferences");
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

template <typename T>
using Read = std::expected<T, std::string>;

template <typename Json>
CommandAnswer answer_result(Result<Json> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return nlohmann::ordered_json(std::move(*result));
}

CommandAnswer run_catalog(Launcher& launcher, const CommandArgs& args) {
  Read<std::uint16_t> page = args.page_number("page");
  if (!page) return std::unexpected(page.error());
  Read<std::string> query = args.text("query");
  if (!query) return std::unexpected(query.error());
  Read<std::string> sort = args.text("sort");
  if (!sort) return std::unexpected(sort.error());
  Read<std::string> locale = args.text("locale");
  if (!locale) return std::unexpected(locale.error());
  return answer_result(catalog_command(launcher, *page, *query, *sort, *locale));
}

CommandAnswer run_game(Launcher& launcher, const CommandArgs& args) {
  Read<std::string> id = args.text("id");
  if (!id) return std::unexpected(id.error());
  Read<std::string> locale = args.text("locale");
  if (!locale) return std::unexpected(locale.error());
  return answer_result(game_command(launcher, *id, *locale));
}

CommandAnswer run_library(Launcher& launcher, const CommandArgs& args) {
  Read<std::string> locale = args.text("locale");
  if (!locale) return std::unexpected(locale.error());
  return answer_result(library_command(launcher, *locale));
}

CommandAnswer run_claim(Launcher& launcher, const CommandArgs& args) {
  Read<std::string> id = args.text("id");
  if (!id) return std::unexpected(id.error());
  return answer_result(claim_command(launcher, *id));
}

CommandAnswer run_browser_sign_in(Launcher& launcher, shell::WindowControl& window) {
  static XdgBrowserOpener default_browser;
  return answer_status(browser_sign_in(launcher, window, {default_browser, shell::run_on_main_thread, {}}));
}

CommandAnswer run_cancel_sign_in(Launcher& launcher) {
  cancel_sign_in(launcher);
  return json(nullptr);
}

// Commands whose work is still to come check their arguments, then say so.
CommandAnswer run_not_yet_available(std::string_view name, Command command, const CommandArgs& args) {
  std::expected<void, std::string> read;
  auto keep_first_error = [&](const auto& value) {
    if (read && !value) read = std::unexpected(value.error());
  };
  switch (command) {
    case Command::install_game:
      keep_first_error(args.text("id"));
      keep_first_error(args.channel("updates"));
      break;
    case Command::launch_game:
      keep_first_error(args.text("id"));
      break;
    case Command::install_launcher_update:
      keep_first_error(args.channel("events"));
      break;
    default:
      break;
  }
  if (!read) return std::unexpected(read.error());
  return std::unexpected("Command " + std::string(name) + " is not available in this build");
}

CommandAnswer run_asynchronous(const shell::StateRegistry& state, shell::WindowControl& window, std::string_view name,
                               Command command, const CommandArgs& args) {
  auto launcher = injected<Launcher>(state, "s", name);
  if (!launcher) return std::unexpected(launcher.error());
  switch (command) {
    case Command::session:
      return answer_result(session_command(**launcher));
    case Command::catalog:
      return run_catalog(**launcher, args);
    case Command::game:
      return run_game(**launcher, args);
    case Command::library:
      return run_library(**launcher, args);
    case Command::claim:
      return run_claim(**launcher, args);
    case Command::browser_sign_in:
      return run_browser_sign_in(**launcher, window);
    case Command::cancel_sign_in:
      return run_cancel_sign_in(**launcher);
    case Command::sign_out:
      return answer_status(sign_out(**launcher));
    default:
      return run_not_yet_available(name, command, args);
  }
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
  // The registry and the window live as long as the application, past every task.
  auto answer_shared = std::make_shared<Answer>(std::move(answer));
  auto spawned = spawn_task([state = &call.state, window = &call.window, name = std::string(name), command = *command,
                             args, answer_shared] {
    (*answer_shared)(run_asynchronous(*state, *window, name, command, CommandArgs(name, args)));
  });
  if (!spawned) (*answer_shared)(std::unexpected(spawned.error().to_string()));
  return true;
}

}  // namespace corvane
