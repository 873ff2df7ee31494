#pragma once

// Shared by the tests that drive the real window on with-display's screen.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/command_handler.hpp"

namespace corvane::shell::testing {

// What a shell command line wrote to its standard output.
inline std::string shell_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::size_t read = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), read);
    pclose(pipe);
  }
  return output;
}

inline std::span<const unsigned char> test_icon_pixels() {
  static std::vector<unsigned char> pixels(std::size_t{window_icon_size} * window_icon_size * 4, 0x80);
  return pixels;
}

// The page's last call: keeps what it reports and closes the window, which
// ends the event loop.
inline void take_report(nlohmann::json& into, const nlohmann::json& results, CallContext& call, const Answer& answer) {
  into = results;
  answer(nlohmann::json(nullptr));
  (void)call.window.close();
}

// main() of such a test: GTK needs the display before any test runs.
inline int run_tests_on_display(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}

}  // namespace corvane::shell::testing
