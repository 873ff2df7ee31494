#include "platform/browser_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <chrono>
#include <thread>

extern char** environ;

namespace corvane {

BrowserOpener::~BrowserOpener() = default;

Status XdgBrowserOpener::open(const std::string& url) {
  std::string program = program_;
  std::string address = url;
  char* arguments[] = {program.data(), address.data(), nullptr};
  // The browser inherits the standard streams only, not the launcher's connections.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = 0;
  int failed = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    return fail(Error::from_errno(failed).context("Cannot start " + program_));
  // xdg-open answers at once when it finds no way to open the address, but
  // may stay until the browser it started exits, and that browser needs the
  // sign-in listener, which is served once this returns: wait briefly, then
  // reap it aside.
  for (int look = 0; look < 20; ++look) {
    int status = 0;
    pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return fail(program_ + " could not open the browser (exit status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
    }
    if (ended < 0 && errno != EINTR) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  try {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the launcher exits: harmless.
  }
  return {};
}

}  // namespace corvane
