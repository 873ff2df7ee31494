// Runs the launcher executable itself on the test's X display.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/real_window.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using corvane::shell::testing::shell_output;

struct Finished {
  int status = -1;
  std::string standard_error;
};

// The environment of this process with CORVANE_API_URL set or removed.
std::vector<std::string> environment_with(std::optional<std::string> api_url) {
  // Copies every variable except CORVANE_API_URL and adds it back only when `api_url` holds a
  // value: nullopt leaves it unset, while an empty string sets it to empty, as the first refused
  // case needs.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("CORVANE_API_URL=")) variables.emplace_back(*entry);
  if (api_url) variables.push_back("CORVANE_API_URL=" + *api_url);
  return variables;
}

// Spawns the launcher executable with its standard error sent into a pipe. A reader thread
// collects that text until end of file, and the destructor kills and reaps any child still
// running.
class Launcher {
 public:
  explicit Launcher(std::optional<std::string> api_url) {
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    // The child keeps only the write end, now its standard error.
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    auto variables = environment_with(std::move(api_url));
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(CORVANE_LAUNCHER_PATH), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, CORVANE_LAUNCHER_PATH, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent drops its write end, the reader sees end of file as soon as the child's
    // copies close.
    close(pipe_ends[1]);
    // Draining the pipe while the child runs keeps the child from blocking on a full pipe;
    // `stderr_` is written only here until the thread is joined.
    reader_ = std::thread([this, fd = pipe_ends[0]] {
      char buffer[4096];
      for (ssize_t read_bytes; (read_bytes = read(fd, buffer, sizeof buffer)) > 0;) stderr_.append(buffer, read_bytes);
      close(fd);
    });
  }
  ~Launcher() {
    // After an earlier wait, `pid_` is 0, so only the reader join is left to do.
    if (pid_ > 0) kill(pid_, SIGKILL);
    wait_for_exit(30s);
  }

  // Waits for the process to end by itself, killing it after `limit`.
  Finished wait_for_exit(std::chrono::seconds limit) {
    Finished finished;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0) {
      // Polls every 20 ms instead of blocking, so that the deadline can be enforced.
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = 0;
        break;
      }
      // After the deadline the child is sent SIGKILL on every poll until it is reaped; a limit of
      // 0 s kills it on the first poll.
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
      std::this_thread::sleep_for(20ms);
    }
    // Joining only after the exit makes `stderr_` complete before it is copied.
    if (reader_.joinable()) reader_.join();
    // An exit(101) gives 101, and death by SIGKILL gives -9. If the child was already reaped,
    // `status` stays 0 and 0 is reported.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    finished.standard_error = stderr_;
    return finished;
  }

 private:
  pid_t pid_ = 0;
  std::thread reader_;
  std::string stderr_;
};

// Each case spawns a fresh launcher. Standard error must equal the prefix, the message and a
// newline exactly, so any further output fails the case.
TEST(LauncherStart, RefusedOriginsEndWithStatus101AndOneMessage) {
  const std::string prefix = "Failed to setup app: error encountered during setup hook: ";
  struct Case {
    std::string api_url;
    std::string message;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"corv.games", "relative URL without a base"},
      {"https://corv.games/api", "API address must be an origin"},
      {"https://corv.games/?", "API address must be an origin"},
      {"https://player@corv.games/", "Invalid URL"},
      {"https://corv.games/#", "Invalid URL"},
      {"http://corv.games/", "HTTPS required"},
  };
  for (const auto& [api_url, message] : cases) {
    SCOPED_TRACE("CORVANE_API_URL=" + api_url);
    Launcher launcher(api_url);
    auto finished = launcher.wait_for_exit(60s);
    EXPECT_EQ(finished.status, 101);
    EXPECT_EQ(finished.standard_error, prefix + message + "\n");
  }
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Each value is parsed from xwininfo's text after its label; stoi skips the spaces and reads the
// leading number. A missing label or an unmapped window gives nullopt.
std::optional<Geometry> window_geometry(const std::string& title) {
  auto info = shell_output("xwininfo -name '" + title + "' 2>/dev/null");
  // An unmapped window has no place on the screen yet.
  if (info.find("Map State: IsViewable") == std::string::npos) return std::nullopt;
  auto number_after = [&](const std::string& label) -> std::optional<int> {
    auto at = info.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(info.substr(at + label.size()));
  };
  auto x = number_after("Absolute upper-left X:");
  auto y = number_after("Absolute upper-left Y:");
  auto width = number_after("Width:");
  auto height = number_after("Height:");
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

// The standard deviation of the grey levels in the screenshot; when convert prints nothing this
// counts as 0, so the caller tries again.
double deviation_of(const std::string& image) {
  auto text = shell_output("convert '" + image + "' -colorspace Gray -format '%[fx:standard_deviation]' info:");
  return text.empty() ? 0.0 : std::stod(text);
}

TEST(LauncherStart, ShowsItsFramelessWindowCentredWithTheStartUpScreen) {
  Launcher launcher(std::nullopt);
  std::optional<Geometry> geometry;
  // Up to 600 polls 100 ms apart, about 60 s, for the window to be mapped.
  for (int attempt = 0; attempt < 600 && !(geometry = window_geometry("Corvane")); ++attempt)
    std::this_thread::sleep_for(100ms);
  if (!geometry) {
    // A 0-second limit kills the launcher at once, so its standard error can go into the failure
    // message.
    auto finished = launcher.wait_for_exit(0s);
    FAIL() << "no window titled Corvane; the launcher ended with " << finished.status << " and wrote:\n"
           << finished.standard_error;
  }
  EXPECT_EQ(geometry->width, 416);
  EXPECT_EQ(geometry->height, 440);
  // On the 1440x900 screen these are (1440 - 416) / 2 = 512 and (900 - 440) / 2 = 230.
  EXPECT_EQ(geometry->x, (1440 - 416) / 2);
  EXPECT_EQ(geometry->y, (900 - 440) / 2);

  // The panel alone is one colour; the start-up screen adds the logo and the title.
  std::filesystem::create_directories(CORVANE_ARTIFACTS_DIR);
  std::string shot = std::string(CORVANE_ARTIFACTS_DIR) + "/launcher-window.png";
  std::string crop = std::to_string(geometry->width) + "x" + std::to_string(geometry->height) + "+" +
                     std::to_string(geometry->x) + "+" + std::to_string(geometry->y);
  double deviation = 0;
  // Up to 120 screenshots 250 ms apart, about 30 s, until the crop is no longer one flat colour.
  for (int attempt = 0; attempt < 120 && deviation < 0.02; ++attempt) {
    std::this_thread::sleep_for(250ms);
    shell_output("import -window root -crop " + crop + " '" + shot + "' 2>/dev/null");
    deviation = deviation_of(shot);
  }
  EXPECT_GE(deviation, 0.02) << "the window stayed blank; see " << shot;
}

}  // namespace
