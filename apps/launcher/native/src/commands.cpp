/*
 * Maps a command name from the page to a Command and runs it. match_command scans a table sorted
 * by name length. dispatch_command answers four commands at once on the calling thread and hands
 * every other command to a spawned task. Each task copies what it needs of the call into a
 * TaskContext, finds the Launcher or LauncherUpdater in the state registry and reads its own
 * arguments, so argument errors and missing state come back through the same answer. Each runner
 * turns a failure into a string error and a success into JSON, with null for commands that return
 * nothing.
 */
#include "commands.hpp"

#include <utility>

#include "account/account_commands.hpp"
#include "account/browser_login.hpp"
#include "account/sign_out.hpp"
#include "core/sync.hpp"
#include "install/install_commands.hpp"
#include "launcher.hpp"
#include "platform/browser_opener.hpp"
#include "preferences.hpp"
#include "shell/command_args.hpp"
#include "shell/main_thread.hpp"
#include "updater/updater.hpp"
#include "window_commands.hpp"

namespace corvane {

namespace {

using nlohmann::json;
using shell::Answer;
using shell::CallContext;
using shell::CommandAnswer;
using shell::CommandArgs;

// One row of the name table: the exact text the page sends and the Command it selects.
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

// Looks up shared state of type T. When it is absent, the error names both the parameter and the
// command, for example "state not managed for field `store` on command `get_preferences`".
template <typename T>
std::expected<std::shared_ptr<T>, std::string> injected(const shell::StateRegistry& state, std::string_view parameter,
                                                         std::string_view command) {
  if (auto found = state.find<T>()) return found;
  return std::unexpected("state not managed for field `" + std::string(parameter) + "` on command `" +
                         std::string(command) + "`");
}

// A failed Status is answered with its whole chain joined by ": ", and a success with JSON null.
CommandAnswer answer_status(const Status& status) {
  if (!status) return std::unexpected(status.error().to_string());
  return nullptr;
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
  // A patch that does not decode is reported through args.invalid, so the message names the
  // "patch" argument.
  if (!patch) return std::unexpected(args.invalid("patch", patch.error().to_string()));
  return answer_status((*store)->save(*patch));
}

CommandAnswer run_set_window_layout(CallContext& call, const CommandArgs& args) {
  auto expanded = args.flag("expanded");
  if (!expanded) return std::unexpected(expanded.error());
  auto applied = apply_window_layout(call.window, *expanded);
  // Only the outermost message of a layout failure reaches the page, unlike answer_status, which
  // sends the whole chain.
  if (!applied) return std::unexpected(applied.error().outermost());
  return nullptr;
}

// Reached only for the four commands that is_synchronous accepts. Any other value falls into
// std::unreachable, which is undefined behaviour, so both functions have to list the same
// commands.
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

// Decides which commands dispatch_command runs on the caller's thread. It has to match the cases
// of run_synchronous exactly.
bool is_synchronous(Command command) {
  return command == Command::platform || command == Command::get_preferences ||
         command == Command::save_preferences || command == Command::set_window_layout;
}

template <typename T>
using Read = std::expected<T, std::string>;

// What a task keeps of its call: the registry lives as long as the
// application, past every task; the page sink may outlive the page.
struct TaskContext {
  // Borrowed, not owned: this pointer and window stay valid only because the registry and the
  // window outlive every task.
  const shell::StateRegistry* state;
  shell::WindowControl* window;
  // Shared ownership keeps the sink alive for channels the task still sends on after the page has
  // gone.
  std::shared_ptr<shell::PageSink> page;
  std::function<void()> request_restart;
  const shell::AppConfig* config;
};

// The sign-in check of the install commands, made while they hold the read lock.
SessionCheck session_check(Launcher& launcher) {
  // Captures the launcher by reference. The check passes when api.require_session succeeds and
  // discards the value that call returns.
  return [&launcher]() -> Status {
    CORVANE_TRY(launcher.api.require_session());
    return {};
  };
}

template <typename Json>
CommandAnswer answer_result(Result<Json> result) {
  // A failure is answered with its joined chain, and a success is converted to ordered_json.
  if (!result) return std::unexpected(result.error().to_string());
  return nlohmann::ordered_json(std::move(*result));
}

CommandAnswer run_catalog(Launcher& launcher, const CommandArgs& args) {
  // Arguments are read in order, and the first one that is missing or malformed becomes the
  // answer. "page" is read as a 16-bit page number.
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

CommandAnswer run_install_game(Launcher& launcher, const TaskContext& task, const CommandArgs& args) {
  Read<std::string> id = args.text("id");
  if (!id) return std::unexpected(id.error());
  Read<std::uint32_t> updates = args.channel("updates");
  if (!updates) return std::unexpected(updates.error());
  // Each progress report goes to the page as JSON over the channel the page named in "updates".
  shell::Channel channel(task.page, *updates);
  return answer_status(install_game_command(launcher, *id, [&channel](const Progress& progress) {
    channel.send(to_json(progress));
  }));
}

CommandAnswer run_launch_game(Launcher& launcher, const CommandArgs& args) {
  Read<std::string> id = args.text("id");
  if (!id) return std::unexpected(id.error());
  // The same session check as installed is passed on to the launch command.
  return answer_status(launch_game_command(launcher, *id, session_check(launcher)));
}

CommandAnswer run_update_command(const TaskContext& task, std::string_view name, Command command,
                                 const CommandArgs& args) {
  // The update commands need the application config, so a call without one is refused, by command
  // name, before the registry is searched.
  if (task.config == nullptr) return std::unexpected("the application is not available to " + std::string(name));
  auto updater = injected<LauncherUpdater>(*task.state, "pending", name);
  if (!updater) return std::unexpected(updater.error());
  // A check returns at once with no channel. Only an install reads "events" and receives the
  // restart callback.
  if (command == Command::check_launcher_update) return check_launcher_update(**updater, *task.config);
  Read<std::uint32_t> events = args.channel("events");
  if (!events) return std::unexpected(events.error());
  return install_launcher_update(**updater, shell::Channel(task.page, *events), task.request_restart);
}

CommandAnswer run_browser_sign_in(Launcher& launcher, shell::WindowControl& window) {
  // One opener is created on the first sign-in call and shared by every later one.
  static XdgBrowserOpener default_browser;
  // The opener and the main-thread runner are passed to browser_sign_in; the last field is left
  // value-initialised.
  return answer_status(browser_sign_in(launcher, window, {default_browser, shell::run_on_main_thread, {}}));
}

CommandAnswer run_cancel_sign_in(Launcher& launcher) {
  cancel_sign_in(launcher);
  return nullptr;
}

CommandAnswer run_asynchronous(const TaskContext& task, std::string_view name, Command command,
                               const CommandArgs& args) {
  // The update commands are served before the Launcher lookup, so they do not depend on a Launcher
  // being registered.
  if (command == Command::check_launcher_update || command == Command::install_launcher_update)
    return run_update_command(task, name, command, args);
  // A missing Launcher produces an error that names the field "s".
  auto launcher = injected<Launcher>(*task.state, "s", name);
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
    case Command::installed:
      return answer_result(installed_command(**launcher, session_check(**launcher)));
    case Command::install_game:
      return run_install_game(**launcher, task, args);
    case Command::launch_game:
      return run_launch_game(**launcher, args);
    case Command::browser_sign_in:
      return run_browser_sign_in(**launcher, *task.window);
    case Command::cancel_sign_in:
      return run_cancel_sign_in(**launcher);
    case Command::sign_out:
      return answer_status(sign_out(**launcher));
    default:
      // Only the synchronous commands land here, and dispatch_command never sends those to a task.
      return std::unexpected("Command " + std::string(name) + " not found");
  }
}

}  // namespace

// Walks the table until the names become longer than the one asked for. For example, "claim" (5)
// skips "game" (4) and then matches. "xyz" (3) stops at "game" (4) without comparing any bytes.
// This only works while the table stays sorted by length.
std::optional<Command> match_command(std::string_view name) {
  for (const auto& candidate : commands_by_length) {
    if (candidate.name.size() > name.size()) break;
    if (candidate.name.size() == name.size() && candidate.name == name) return candidate.command;
  }
  return std::nullopt;
}

// Returns false only for an unknown name, and in that case answer is never called. Otherwise it
// returns true, and answer is called either now or later by the task.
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
  // The lambda copies this context rather than call itself: pointers to the long-lived registry
  // and window, plus its own handles to the page sink and the restart callback.
  TaskContext task{&call.state, &call.window, call.page, call.request_restart, call.config};
  auto spawned = spawn_task(
      [task, name = std::string(name), command = *command, args, answer_shared] {
        (*answer_shared)(run_asynchronous(task, name, command, CommandArgs(name, args)));
      },
      // Whatever escapes the task still answers the page's call.
      [answer_shared](Error error) { (*answer_shared)(std::unexpected(error.to_string())); });
  // If the task cannot be started, the page still gets one answer, carrying the spawn error.
  if (!spawned) (*answer_shared)(std::unexpected(spawned.error().to_string()));
  return true;
}

}  // namespace corvane
