// Start-up benchmark: time from exec until the window shows a given screen,
// and the proportional memory of the whole process tree once the page has
// settled, for the launcher and for a bare GTK + WebKitGTK window showing the
// same entry page. The launcher is measured to its first paint, to the
// painted sign-in screen, and to the painted workspace and the Home page with
// its covers of a saved sign-in, the last three against the local platform.
// Needs an X display and, for the saved sign-in, a keyring:
//   tests/keyring/with-private-keyring xvfb-run -a -s "-screen 0 1440x900x24" build/bench/bench-startup [ROUNDS]
// The launcher's headers come before Xlib's, whose macros (Status among them)
// would otherwise rewrite them.
#include "account/session_cookies.hpp"
#include "account/session_vault.hpp"
#include "core/account_key.hpp"
#include "platform/libsecret_store.hpp"
#include "platform_stub.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// What a run waits for, judged from the window's pixels.
using Ready = std::function<bool(Display*, Window, const XWindowAttributes&)>;

// Reads a rectangle of the window; null when it is not (or no longer) there.
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

Image grab(Display* display, Window window, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  return Image(XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap));
}

bool varied(XImage* image) {
  unsigned long first = XGetPixel(image, 0, 0);
  for (int y = 0; y < image->height; y += 2)
    for (int x = 0; x < image->width; x += 2)
      if (XGetPixel(image, x, y) != first) return true;
  return false;
}

// A freshly mapped window is one flat colour until the page paints into it.
bool first_paint(Display* display, Window window, const XWindowAttributes& attributes) {
  Image image = grab(display, window, 0, 0, attributes.width, attributes.height);
  return image && varied(image.get());
}

using Rgb = std::array<int, 3>;
constexpr Rgb accent{0x8a, 0xd8, 0xa8};

bool near(const Rgb& colour, const Rgb& other, int tolerance) {
  for (int channel = 0; channel < 3; ++channel)
    if (std::abs(colour[channel] - other[channel]) > tolerance) return false;
  return true;
}

// Whether at least `enough` pixels of the image pass `wanted`.
bool enough_pixels(XImage* image, int enough, const std::function<bool(const Rgb&)>& wanted) {
  int count = 0;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      const Rgb rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                    static_cast<int>(pixel & 0xff)};
      if (wanted(rgb) && ++count >= enough) return true;
    }
  return false;
}

// The sign-in screen is the only compact screen with a wide accent button:
// thousands of accent pixels, where the start-up screen has a few hundred.
bool sign_in_painted(Display* display, Window window, const XWindowAttributes& attributes) {
  constexpr int tolerance = 8, enough = 5000;
  Image image = grab(display, window, 0, 0, attributes.width, attributes.height);
  return image && enough_pixels(image.get(), enough, [](const Rgb& rgb) { return near(rgb, accent, tolerance); });
}

// The workspace is the expanded layout painted with its grain texture and
// rails. Right after the window grows, the new area is one flat colour (and a
// compact screen drawn in the big window leaves its right side flat too).
bool workspace_painted(Display* display, Window window, const XWindowAttributes& attributes) {
  constexpr int expanded_width = 1280, right_part = 1000, below_title_bar = 60;
  if (attributes.width < expanded_width) return false;
  Image image = grab(display, window, right_part, below_title_bar, attributes.width - right_part,
                     attributes.height - below_title_bar);
  return image && varied(image.get());
}

// Home with its covers: the catalogue's pictures are the only saturated
// colour the workspace shows, apart from the accent; before they load their
// frames are flat grey.
bool home_covers_painted(Display* display, Window window, const XWindowAttributes& attributes) {
  constexpr int expanded_width = 1280, left = 100, top = 110, right = 1180, bottom = 700;
  constexpr int colourful = 50, accent_tolerance = 24, enough = 40000;
  if (attributes.width < expanded_width || attributes.height < bottom) return false;
  Image image = grab(display, window, left, top, right - left, bottom - top);
  return image && enough_pixels(image.get(), enough, [](const Rgb& rgb) {
           return std::ranges::max(rgb) - std::ranges::min(rgb) >= colourful && !near(rgb, accent, accent_tolerance);
         });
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

struct Run {
  std::vector<std::string> argv;
  const char* title;
  Ready ready;
  // Added to the child's environment, after the defaults.
  std::vector<std::string> environment;
};

std::optional<Sample> measure(Display* display, const Run& run) {
  std::string home = std::filesystem::temp_directory_path() / ("bench-startup-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::vector<std::string> variables{"HOME=" + home, "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                     std::string("DISPLAY=") + DisplayString(display), "PATH=/usr/bin:/bin"};
  // xvfb-run's display takes a cookie.
  if (const char* authority = std::getenv("XAUTHORITY")) variables.push_back(std::string("XAUTHORITY=") + authority);
  for (const auto& variable : run.environment) {
    auto name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(variables, [&](const std::string& known) { return known.starts_with(name); });
    variables.push_back(variable);
  }
  std::vector<char*> envp, args;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = run.argv;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return std::nullopt;
  std::optional<Sample> sample;
  Window window = 0;
  while (Clock::now() - start < 60s) {
    if (window == 0) window = find_window(display, DefaultRootWindow(display), run.title);
    XWindowAttributes attributes;
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        run.ready(display, window, attributes)) {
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

// Keeps a signed-in session of the local platform in the keyring, as a player
// who signed in before would have it. Fails without a reachable keyring.
bool save_sign_in(corvane::stub::PlatformStub& platform) {
  auto origin = corvane::Url::parse(platform.origin());
  if (!origin) return false;
  corvane::SessionCookies cookies;
  const std::string set_cookie[] = {platform.create_session() + "; Path=/; HttpOnly"};
  cookies.set_cookies(set_cookie, *origin);
  auto blob = cookies.session_blob();
  if (!blob) return false;
  corvane::SessionVault vault(corvane::account_key(*origin), std::make_shared<corvane::LibsecretStore>());
  return vault.save(std::span(reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size())).has_value();
}

struct Series {
  std::string name;
  Run run;
  std::vector<double> paint = {}, pss = {};
};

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

  // Two platforms: one where nobody has signed in, one with a saved sign-in.
  corvane::stub::PlatformStub signed_out, signed_in;
  if (!signed_out.start() || !signed_in.start()) {
    std::fprintf(stderr, "bench-startup: the local platform did not start\n");
    return 1;
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const bool keyring = bus != nullptr && save_sign_in(signed_in);

  std::vector<Series> series{
      {"launcher, first paint", {{CORVANE_LAUNCHER_PATH}, "Corvane", first_paint, {}}},
      {"bare window, first paint", {{CORVANE_BARE_WINDOW_PATH, CORVANE_DIST_DIR}, "Bare", first_paint, {}}},
      {"launcher, sign-in screen", {{CORVANE_LAUNCHER_PATH}, "Corvane", sign_in_painted, {"CORVANE_API_URL=" + signed_out.origin()}}},
  };
  if (keyring) {
    series.push_back({"launcher, workspace of a saved sign-in",
                      {{CORVANE_LAUNCHER_PATH},
                       "Corvane",
                       workspace_painted,
                       {"CORVANE_API_URL=" + signed_in.origin(), std::string("DBUS_SESSION_BUS_ADDRESS=") + bus}}});
    series.push_back({"launcher, Home with covers, saved sign-in",
                      {{CORVANE_LAUNCHER_PATH},
                       "Corvane",
                       home_covers_painted,
                       {"CORVANE_API_URL=" + signed_in.origin(), std::string("DBUS_SESSION_BUS_ADDRESS=") + bus}}});
  } else {
    std::printf("no keyring: the saved sign-in is left out (run inside tests/keyring/with-private-keyring)\n");
  }

  for (int round = 0; round < rounds; ++round) {
    // Interleaved, so drift on a shared machine hits all alike.
    for (auto& one : series) {
      if (auto sample = measure(display, one.run)) {
        one.paint.push_back(sample->first_paint_ms);
        one.pss.push_back(sample->pss_mib);
      }
    }
  }
  XCloseDisplay(display);
  signed_out.stop();
  signed_in.stop();

  const Series& bare = series[1];
  std::printf("medians over %d rounds; ratios against the bare window's first paint\n", rounds);
  for (const auto& one : series) {
    std::printf("%-40s runs %zu  exec to painted %6.0f ms (%.2fx)  PSS %6.1f MiB (%.2fx)\n", one.name.c_str(),
                one.paint.size(), median(one.paint), median(one.paint) / median(bare.paint), median(one.pss),
                median(one.pss) / median(bare.pss));
  }
  return 0;
}
