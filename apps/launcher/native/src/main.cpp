// The launcher's entry point: builds the application context on a thread of
// its own, runs the window and its event loop, and ends with status 101 and
// one message on standard error when the start fails.
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "commands.hpp"
#include "platform/libsecret_store.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "startup.hpp"
#include "updater/updater.hpp"

namespace corvane::shell {
// The window icon, generated with the embedded interface files.
extern const std::span<const unsigned char> embedded_window_icon;
}  // namespace corvane::shell

namespace {

using namespace corvane;

constexpr int startup_failure_status = 101;
constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(startup_failure_status);
}

struct ContextJob {
  std::optional<Result<shell::AppContext>> context;
};

// The configuration parsing wants a large stack; it runs where it gets one.
shell::AppContext build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_thread_stack);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "corvane-context");
        static_cast<ContextJob*>(data)->context = shell::build_app_context(
            shell::compiled_app_config_text(), shell::embedded_assets, shell::embedded_window_icon);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) stop("unable to create thread with 8MiB stack: " + Error::from_errno(created).to_string());
  pthread_join(thread, nullptr);
  if (!*job.context) stop("failed to create the application context: " + job.context->error().to_string());
  return std::move(**job.context);
}

Status setup(shell::Application& app) {
  return run_setup(app.state(), read_api_url_variable(), std::make_shared<LibsecretStore>());
}

}  // namespace

int main(int, char** argv) {
  std::error_code ignored;
  // Recorded now: a self-update replaces the files under the running process.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ignored);

  auto context = build_context_on_thread();
  if (!gtk_init_check(nullptr, nullptr)) stop("Corvane launcher: cannot open the display");
  auto app = shell::Application::create(std::move(context), dispatch_command, setup);
  if (!app) stop("Corvane launcher: " + app.error().to_string());
  (*app)->state().manage(std::make_shared<LauncherUpdater>());

  if (auto ran = (*app)->run(); !ran) {
    if (ran.error().kind == shell::RunError::Kind::setup)
      stop("Failed to setup app: error encountered during setup hook: " + ran.error().error.to_string());
    stop("Corvane launcher: " + ran.error().error.to_string());
  }
  if ((*app)->restart_requested() && !executable.empty()) {
    execv(executable.c_str(), argv);
    stop("Corvane launcher: " + Error::from_errno().to_string());
  }
  // Commands still in flight are abandoned, not torn down under their feet.
  std::fflush(nullptr);
  std::_Exit(0);
}
