#include "platform/process.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvane {
namespace {

struct FileActionsDeleter {
  void operator()(posix_spawn_file_actions_t* actions) const {
    posix_spawn_file_actions_destroy(actions);
    delete actions;
  }
};
struct AttributesDeleter {
  void operator()(posix_spawnattr_t* attributes) const {
    posix_spawnattr_destroy(attributes);
    delete attributes;
  }
};

Result<std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter>> chdir_action(
    const std::filesystem::path& folder) {
  auto actions = std::make_unique<posix_spawn_file_actions_t>();
  if (const int code = posix_spawn_file_actions_init(actions.get()); code != 0) return fail_errno(code);
  std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter> owned(actions.release());
  if (const int code = posix_spawn_file_actions_addchdir_np(owned.get(), folder.c_str()); code != 0)
    return fail_errno(code);
  // A game inherits the standard streams only, not the launcher's connections.
  if (const int code = posix_spawn_file_actions_addclosefrom_np(owned.get(), 3); code != 0) return fail_errno(code);
  return owned;
}

// The launcher's threads may block signals and libraries may ignore SIGPIPE;
// a game should start with neither.
Result<std::unique_ptr<posix_spawnattr_t, AttributesDeleter>> clean_signal_attributes() {
  auto attributes = std::make_unique<posix_spawnattr_t>();
  if (const int code = posix_spawnattr_init(attributes.get()); code != 0) return fail_errno(code);
  std::unique_ptr<posix_spawnattr_t, AttributesDeleter> owned(attributes.release());
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(owned.get(), &none);
  posix_spawnattr_setsigdefault(owned.get(), &defaults);
  posix_spawnattr_setflags(owned.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return owned;
}

void wait_for(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<pid_t> start_process(const std::filesystem::path& program,
                            const std::filesystem::path& working_folder) {
  auto actions = CORVANE_TRY(chdir_action(working_folder));
  auto attributes = CORVANE_TRY(clean_signal_attributes());
  std::string program_text = program.string();
  char* arguments[] = {program_text.data(), nullptr};
  pid_t pid = 0;
  // glibc reports a failed chdir or exec in the child as the return value.
  const int code = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), arguments, environ);
  if (code != 0) return fail_errno(code);
  return pid;
}

Status start_waiter(pid_t pid) {
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error& error) {
    return fail_errno(error.code().value());
  }
  return {};
}

}  // namespace corvane
