#include "platform/browser_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvane {

BrowserOpener::~BrowserOpener() = default;

Status XdgBrowserOpener::open(const std::string& url) {
  std::string program = program_;
  std::string address = url;
  char* arguments[] = {program.data(), address.data(), nullptr};
  pid_t child = 0;
  if (int failed = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ); failed != 0)
    return fail(Error::from_errno(failed).context("Cannot start " + program_));
  // xdg-open may stay until the browser it started exits, and the browser
  // needs the sign-in listener that runs after this returns: reap it aside.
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
