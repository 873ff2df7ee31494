/*
 * Checks shell::RestartTarget, which picks the program to start again from the recorded executable
 * path or else from argv[0]. Also checks shell::RestartRequest, which hands a restart to the event
 * loop while it runs. Each restart happens in a forked child. The program it starts is a shell
 * script in a scratch folder, which reports by exit status whether it got the old arguments and no
 * inherited descriptor.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/restart.hpp"
#include "updater_test_support.hpp"

namespace corvane {
namespace {

using test::ScratchFolder;
namespace fs = std::filesystem;

// The exit status of what a child process became when it restarted.
int status_after_restart(const shell::RestartTarget& target) {
  // restart() should turn the child into the script; if it returns instead, the child leaves with
  // 99 through _exit, which skips the exit handlers copied from the test process. The parent
  // returns the exit status, or -1 if waiting fails or the child did not exit normally.
  const pid_t child = ::fork();
  if (child == 0) {
    (void)target.restart();
    ::_exit(99);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Restart, StartsTheRecordedProgramOrElseTheOneTheCommandLineNamed) {
  ScratchFolder scratch;
  // Stands for a connection libcurl left open without close-on-exec.
  constexpr int inherited = 50;
  // Descriptor 50 is opened as a copy of stderr; the script exits 4 if it can still see it, so a
  // restart that passes open descriptors on fails the case.
  ASSERT_EQ(::dup2(STDERR_FILENO, inherited), inherited);
  // Answers 42 when it was given the launcher's own arguments again and
  // holds none of the old process's descriptors.
  const fs::path program = scratch.path() / "bin" / "corvane-launcher";
  // Exit 42 means the first argument was --from-restart and descriptor 50 was closed; exit 3 means
  // the arguments were lost.
  test::write_file(program, "#!/bin/sh\n[ -e /proc/$$/fd/" + std::to_string(inherited) +
                                " ] && exit 4\n[ \"$1\" = \"--from-restart\" ] && exit 42\nexit 3\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path started_in = fs::current_path();
  const std::string saved_path = std::getenv("PATH");
  // The scratch bin folder goes first on PATH so the bare name "corvane-launcher" resolves to the
  // script.
  setenv("PATH", ((scratch.path() / "bin").string() + ":" + saved_path).c_str(), 1);

  const struct {
    const char* name;
    fs::path running_executable;  // empty: /proc could not tell
    std::string named;            // argv[0]
  } cases[] = {
      {"recorded at start", program, "corvane"},
      {"unreadable, named by its path", {}, program.string()},
      {"unreadable, named relative to the start folder", {}, "bin/corvane-launcher"},
      {"unreadable, named bare and found on PATH", {}, "corvane-launcher"},
  };
  for (const auto& [name, running_executable, named] : cases) {
    SCOPED_TRACE(name);
    std::string first = named;
    std::string second = "--from-restart";
    char* argv[] = {first.data(), second.data(), nullptr};
    // choose runs inside the scratch folder and the restart runs from "/", so a relative argv[0]
    // must be resolved when choose is called. In the first case argv[0] is only "corvane", so the
    // recorded path must be used.
    fs::current_path(scratch.path());
    const auto target = shell::RestartTarget::choose(running_executable, argv);
    // The launcher's working folder may have changed since it started.
    fs::current_path("/");
    EXPECT_EQ(status_after_restart(target), 42);
  }
  // Restores the working folder and PATH and closes descriptor 50, so later tests see the process
  // as it was before.
  fs::current_path(started_in);
  setenv("PATH", saved_path.c_str(), 1);
  ::close(inherited);

  char* no_arguments[] = {nullptr};
  // With no recorded path and an empty argv, restart fails, and outermost() gives the message
  // shown.
  EXPECT_EQ(shell::RestartTarget::choose({}, no_arguments).restart().outermost(),
            "cannot tell which program to start again");
}

// Calling ask() while the loop runs calls the first callback, which ends the loop, and
// loop_ended() then reports that a restart is due. Calling ask() after loop_ended() calls the
// second callback, which restarts at once. Never asking leaves both callbacks uncalled and
// loop_ended() false.
TEST(Restart, IsLeftToTheEventLoopWhileItRunsAndDoneAtOnceAfterwards) {
  const struct {
    const char* name;
    bool ask_while_running;
    bool ask_after;
    int loop_ends;
    int restarts_at_once;
    bool restart_after_loop;
  } cases[] = {
      {"asked while the loop runs", true, false, 1, 0, true},
      {"asked once the loop has ended", false, true, 0, 1, false},
      {"never asked", false, false, 0, 0, false},
  };
  for (const auto& [name, ask_while_running, ask_after, loop_ends, restarts_at_once, restart_after_loop] : cases) {
    SCOPED_TRACE(name);
    int ended = 0;
    int at_once = 0;
    shell::RestartRequest request([&] { ++ended; }, [&] { ++at_once; });
    if (ask_while_running) request.ask();
    EXPECT_EQ(request.loop_ended(), restart_after_loop);
    if (ask_after) request.ask();
    EXPECT_EQ(ended, loop_ends);
    EXPECT_EQ(at_once, restarts_at_once);
  }
}

}  // namespace
}  // namespace corvane
