#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>

#include "core/unique_fd.hpp"

extern char** environ;

namespace corvane {
namespace {

// Runs in the child between fork and exec, where only async-signal-safe calls
// are allowed. Any failure is written to `report` as an errno value.
[[noreturn]] void exec_in_child(int program, const char* folder, char* const arguments[], int report) {
  // The launcher's threads may block signals and libraries may ignore
  // SIGPIPE; a game should start with neither.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::chdir(folder) == 0) {
    // A game inherits the standard streams only, not the launcher's
    // connections. Its own descriptor stays open: a "#!" script's
    // interpreter, or a binfmt handler, opens the program through it after
    // the exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::fcntl(program, F_SETFD, 0);
    ::fexecve(program, arguments, environ);
  }
  const int code = errno;
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void wait_for(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The child's report of a failed start, or 0 once the exec closed the pipe.
int read_child_error(int report) {
  int code = 0;
  ssize_t count = 0;
  do {
    count = ::read(report, &code, sizeof code);
  } while (count < 0 && errno == EINTR);
  return count == sizeof code ? code : 0;
}

}  // namespace

Result<pid_t> start_process(const OpenProgram& program, const std::filesystem::path& working_folder) {
  // Everything the child needs is made before the fork: it must not allocate.
  std::string name = program.name.string();
  char* arguments[] = {name.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail_errno();
  UniqueFd report_reader(report[0]);
  UniqueFd report_writer(report[1]);

  const pid_t pid = ::fork();
  if (pid == 0) exec_in_child(program.descriptor, working_folder.c_str(), arguments, report[1]);
  const int fork_error = errno;
  (void)report_writer.close();
  if (pid < 0) return fail_errno(fork_error);
  if (const int code = read_child_error(report_reader.get()); code != 0) {
    wait_for(pid);
    return fail_errno(code);
  }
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
