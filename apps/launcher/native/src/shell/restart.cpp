/*
 * RestartTarget fixes the program and argv to exec, and RestartRequest decides, under one mutex,
 * whether a restart waits for the event loop to end or happens on the asking thread.
 */
#include "shell/restart.hpp"

#include <unistd.h>

#include <cstdio>

#include "shell/running_executable.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

RestartTarget RestartTarget::of_this_process(char** argv) { return choose(executable_at_start(), argv); }

RestartTarget RestartTarget::choose(const fs::path& running_executable, char** argv) {
  if (!running_executable.empty()) return RestartTarget(running_executable, argv);
  if (argv == nullptr || argv[0] == nullptr) return RestartTarget({}, argv);
  const fs::path named(argv[0]);
  if (!named.has_parent_path()) return RestartTarget(named, argv);
  std::error_code ignored;
  return RestartTarget(fs::absolute(named, ignored), argv);
}

Error RestartTarget::restart() const {
  if (program_.empty()) return Error::message("cannot tell which program to start again");
  // Buffered stdio output would be lost once exec replaces the process.
  std::fflush(nullptr);
  // The new launcher opens what it needs itself; it must not inherit this
  // one's connections, pipes and files, which no one there would close.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (program_.has_parent_path())
    ::execv(program_.c_str(), argv_);
  else
    ::execvp(program_.c_str(), argv_);
  return Error::from_errno();
}

void RestartRequest::ask() {
  std::unique_lock lock(mutex_);
  asked_ = true;
  // end_loop_ runs under the lock, so loop_ended cannot slip in between and miss asked_.
  if (loop_running_) {
    end_loop_();
    return;
  }
  lock.unlock();
  restart_at_once_();
}

bool RestartRequest::loop_ended() {
  std::scoped_lock lock(mutex_);
  loop_running_ = false;
  return asked_;
}

}  // namespace corvane::shell
