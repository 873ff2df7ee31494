#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "core/error.hpp"
#include "shell/app_context.hpp"
#include "shell/command_handler.hpp"
#include "shell/restart.hpp"
#include "shell/state_registry.hpp"

namespace corvane::shell {

class Application;
using SetupHook = std::function<Status(Application&)>;

// What ended a run that did not end normally.
struct RunError {
  enum class Kind { setup, shell } kind;
  Error error;
};

inline constexpr std::string_view app_scheme = "corvane";
inline constexpr std::string_view app_origin = "corvane://app";

// The web-view application: one window showing the embedded pages, the
// command bridge, the state registry and the event loop.
class Application {
 public:
  // Needs an initialised GTK on the calling (main) thread.
  static Result<std::unique_ptr<Application>> create(AppContext context, CommandHandler handler, SetupHook setup);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates the window, calls the setup hook, then runs the event loop until
  // the window closes or a restart is requested.
  std::expected<void, RunError> run();

  StateRegistry& state() { return state_; }
  const AppContext& context() const { return context_; }
  WindowControl* main_window();
  // Ends the event loop; the caller of run() starts the launcher anew. Asked
  // when the loop has already ended, `restart_at_once` does it instead.
  void request_restart();
  bool restart_requested() const { return restart_requested_; }
  // Set before run(); it does not return.
  void set_restart_at_once(std::function<void()> restart_at_once) { restart_at_once_ = std::move(restart_at_once); }

 private:
  struct Impl;
  Application(AppContext context, CommandHandler handler, SetupHook setup);

  AppContext context_;
  CommandHandler handler_;
  SetupHook setup_;
  StateRegistry state_;
  bool restart_requested_ = false;
  std::function<void()> restart_at_once_;
  RestartRequest restart_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::shell
