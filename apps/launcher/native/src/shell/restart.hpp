#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "core/error.hpp"

namespace corvane::shell {

// The program the launcher starts again as. It is fixed at start: once an
// update has replaced the files, the process's own link names a deleted file.
class RestartTarget {
 public:
  // The running executable as /proc told it at start.
  static RestartTarget of_this_process(char** argv);
  // `running_executable` empty means it could not be read; the program is
  // then the one the command line named: made absolute now when it names a
  // path, looked up on PATH at the restart when it is a bare name.
  static RestartTarget choose(const std::filesystem::path& running_executable, char** argv);

  // Replaces the process with a fresh start, same arguments; returns only
  // the reason it could not.
  Error restart() const;

 private:
  RestartTarget(std::filesystem::path program, char** argv) : program_(std::move(program)), argv_(argv) {}

  std::filesystem::path program_;
  char** argv_;
};

// A restart asked for from any thread. While the event loop runs, the loop is
// asked to end (after whatever was posted to it before) and its owner
// restarts once it has; after the loop has ended nothing would read that, so
// the asking thread restarts at once.
class RestartRequest {
 public:
  RestartRequest(std::function<void()> end_loop, std::function<void()> restart_at_once)
      : end_loop_(std::move(end_loop)), restart_at_once_(std::move(restart_at_once)) {}

  void ask();
  // Called by the loop's owner when the loop has returned; true when a
  // restart was asked for while it ran.
  bool loop_ended();

 private:
  std::mutex mutex_;
  bool loop_running_ = true;
  bool asked_ = false;
  std::function<void()> end_loop_;
  std::function<void()> restart_at_once_;
};

}  // namespace corvane::shell
