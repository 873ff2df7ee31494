// Start-up benchmark: time from exec to the window's first paint, and the
// proportional memory of the whole process tree once the page has settled,
// for the launcher and for a bare GTK + WebKitGTK window showing the same
// entry page. Needs an X display: run it under xvfb-run.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Sample {
  double first_paint_ms;
  double pss_mib;
};

Window find_window(Display* display, Window parent, const char* title) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int index = 0; index < count && found == 0; ++index) {
    char* name = nullptr;
    if (XFetchName(display, children[index], &name) && name != nullptr) {
      if (std::string(name) == title) found = children[index];
      XFree(name);
    }
    if (found == 0) found = find_window(display, children[index], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// A freshly mapped window is one flat colour until the page paints into it.
bool has_content(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < attributes.height && !varied; y += 2)
    for (int x = 0; x < attributes.width && !varied; x += 2) varied = XGetPixel(image, x, y) != first;
  XDestroyImage(image);
  return varied;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t index = 0; index < tree.size(); ++index) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      char state;
      pid_t parent;
      fields >> state >> parent;
      if (parent == tree[index]) tree.push_back(std::stoi(name));
    }
  }
  return tree;
}

double pss_mib(pid_t root) {
  long kib = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) kib += std::stol(line.substr(4));
  }
  return static_cast<double>(kib) / 1024.0;
}

std::optional<Sample> measure(Display* display, std::vector<std::string> argv, const char* title) {
  std::string home = std::filesystem::temp_directory_path() / ("bench-startup-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::vector<std::string> variables{"HOME=" + home, "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                     std::string("DISPLAY=") + DisplayString(display), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp, args;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return std::nullopt;
  std::optional<Sample> sample;
  Window window = 0;
  while (Clock::now() - start < 60s) {
    if (window == 0) window = find_window(display, DefaultRootWindow(display), title);
    if (window != 0 && has_content(display, window)) {
      double painted = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::this_thread::sleep_for(3s);  // let the page settle before memory is read
      sample = Sample{painted, pss_mib(pid)};
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  // Windows of ended runs vanish while we look at them; that is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench-startup needs an X display (run it under xvfb-run)\n");
    return 1;
  }
  std::vector<double> launcher_paint, launcher_pss, bare_paint, bare_pss;
  for (int round = 0; round < rounds; ++round) {
    // Alternate, so drift on a shared machine hits both alike.
    if (auto sample = measure(display, {CORVANE_LAUNCHER_PATH}, "Corvane")) {
      launcher_paint.push_back(sample->first_paint_ms);
      launcher_pss.push_back(sample->pss_mib);
    }
    if (auto sample = measure(display, {CORVANE_BARE_WINDOW_PATH, CORVANE_DIST_DIR}, "Bare")) {
      bare_paint.push_back(sample->first_paint_ms);
      bare_pss.push_back(sample->pss_mib);
    }
  }
  XCloseDisplay(display);
  std::printf("rounds: launcher %zu, bare window %zu\n", launcher_paint.size(), bare_paint.size());
  std::printf("exec to first paint, median: launcher %.0f ms, bare window %.0f ms, ratio %.2f\n",
              median(launcher_paint), median(bare_paint), median(launcher_paint) / median(bare_paint));
  std::printf("PSS of all processes, median: launcher %.1f MiB, bare window %.1f MiB, ratio %.2f\n",
              median(launcher_pss), median(bare_pss), median(launcher_pss) / median(bare_pss));
  return 0;
}
