// Switches the real window between its layouts, on the screen size that
// with-display was given, and checks what the X server and the page see.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "commands.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/real_window.hpp"
#include "unit/asset_test_table.hpp"

namespace corvane::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::shell_output;

// Generous bound for the window to settle; never a measure of speed.
constexpr auto patience = 20s;

struct Placement {
  int x, y, width, height;
  json to_json() const { return {{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }
};

struct ExpectedLayouts {
  Placement compact;
  Placement expanded;
};

// Without panels the work area is the whole screen.
const std::map<std::string, ExpectedLayouts> expected_by_screen = {
    {"1440x900", {{512, 230, 416, 440}, {80, 70, 1280, 760}}},
    // Narrower and lower than the expanded layout plus the margin.
    {"1024x768", {{304, 164, 416, 440}, {12, 12, 1000, 744}}},
    // Not higher than the margin: one pixel high either way.
    {"800x20", {{192, 9, 416, 1}, {12, 9, 776, 1}}},
};

std::string screen_size() {
  const char* size = std::getenv("CORVANE_TEST_SCREEN");
  return size != nullptr ? size : "1440x900";
}

constexpr std::string_view test_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/layouts.js"></script></head>
<body>layouts</body></html>)html";

// For each step: switch, wait for the page to take the expected size (or
// give up after a while), then let the native side read the X window.
constexpr std::string_view layout_script = R"js(
const bridge = window.__CORVANE__;
const steps = await bridge.invoke("test_steps");
const seen = [];
for (const step of steps) {
  let answer;
  try { answer = { ok: await bridge.invoke("set_window_layout", { expanded: step.expanded }) }; }
  catch (error) { answer = { error: String(error) }; }
  for (let waited = 0; (innerWidth !== step.width || innerHeight !== step.height) && waited < 20000; waited += 50)
    await new Promise((resume) => setTimeout(resume, 50));
  const page = { width: innerWidth, height: innerHeight };
  const x = await bridge.invoke("test_x_geometry", { expected: step });
  seen.push({ answer, page, x });
}
await bridge.invoke("test_report", { seen });
)js";

int number_after(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + label.size()));
}

// The window's place and size as the X server has them, not as GTK believes.
json x_geometry() {
  auto info = shell_output("xwininfo -name Corvane 2>/dev/null");
  return Placement{number_after(info, "Absolute upper-left X:"), number_after(info, "Absolute upper-left Y:"),
                   number_after(info, "Width:"), number_after(info, "Height:")}
      .to_json();
}

// The smallest and largest size the window lets a window manager (and so the
// player) give it.
json x_size_limits() {
  auto hints = shell_output("xprop -name Corvane WM_NORMAL_HINTS 2>/dev/null");
  auto size_after = [&](const std::string& label) -> json {
    auto at = hints.find(label);
    int width = 0;
    int height = 0;
    if (at == std::string::npos || std::sscanf(hints.c_str() + at + label.size(), "%d by %d", &width, &height) != 2)
      return nullptr;
    return json::array({width, height});
  };
  return {{"min", size_after("minimum size: ")}, {"max", size_after("maximum size: ")}};
}

class LayoutsInRealWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto found = expected_by_screen.find(screen_size());
    ASSERT_NE(found, expected_by_screen.end()) << "no expectations for screen " << screen_size();
    expected() = found->second;
    steps() = json::array();
    for (bool expanded : {true, false, false, true}) {
      const Placement& placement = expanded ? expected().expanded : expected().compact;
      steps().push_back({{"expanded", expanded}, {"width", placement.width}, {"height", placement.height},
                         {"x", placement.x}, {"y", placement.y}});
    }

    testing::run_test_page({{"/index.html", std::string(test_page)}, {"/layouts.js", std::string(layout_script)}},
                           "/index.html", handle, std::chrono::seconds(240));
  }

  static bool handle(std::string_view name, const json& args, CallContext& call, Answer answer) {
    if (name == "test_steps") return answer(steps()), true;
    if (name == "test_x_geometry") {
      // Off the main loop, which has to keep serving the window meanwhile.
      std::thread([wanted = args.at("expected"), answer] {
        json seen = x_geometry();
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!matches(seen, wanted) && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(50ms);
          seen = x_geometry();
        }
        answer(json{{"geometry", seen}, {"limits", x_size_limits()}});
      }).detach();
      return true;
    }
    if (name == "test_report") return testing::take_report(reported(), args.at("seen"), call, answer), true;
    return dispatch_command(name, args, call, std::move(answer));
  }

  static bool matches(const json& seen, const json& wanted) {
    for (const char* key : {"x", "y", "width", "height"})
      if (seen.at(key) != wanted.at(key)) return false;
    return true;
  }

  static ExpectedLayouts& expected() {
    static ExpectedLayouts layouts{};
    return layouts;
  }
  static json& steps() {
    static json planned;
    return planned;
  }
  static json& reported() {
    static json seen;
    return seen;
  }
};

TEST_F(LayoutsInRealWindow, WindowAndPageTakeEachLayoutsExactSizeBothWays) {
  ASSERT_TRUE(reported().is_array()) << "the page never reported";
  ASSERT_EQ(reported().size(), steps().size());
  const char* names[] = {"expanded", "compact after expanded", "compact again", "expanded after compact"};
  for (std::size_t index = 0; index < steps().size(); ++index) {
    SCOPED_TRACE(std::string(names[index]) + " on " + screen_size());
    const json& step = steps()[index];
    const json& seen = reported()[index];
    EXPECT_EQ(seen.at("answer"), (json{{"ok", nullptr}}));
    EXPECT_EQ(seen.at("x").at("geometry"),
              (Placement{step.at("x"), step.at("y"), step.at("width"), step.at("height")}.to_json()));
    const json size = json::array({step.at("width"), step.at("height")});
    EXPECT_EQ(seen.at("x").at("limits"), (json{{"min", size}, {"max", size}})) << "the player could resize it";
    EXPECT_EQ(seen.at("page"), (json{{"width", step.at("width")}, {"height", step.at("height")}}));
  }
}

}  // namespace
}  // namespace corvane::shell

int main(int argc, char** argv) { return corvane::shell::testing::run_tests_on_display(argc, argv); }
