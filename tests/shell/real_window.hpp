#pragma once

// Shared by the tests that drive the real window on with-display's screen.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/command_handler.hpp"
#include "unit/asset_test_table.hpp"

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

// Runs the shell on the test's own files, `page` first, answering calls with
// `handler`, until the page closes the window or `guard` has passed: a page
// that never reports must not hang the suite.
inline void run_test_page(const std::vector<std::pair<std::string, std::string>>& files, const std::string& page,
                          CommandHandler handler, std::chrono::seconds guard) {
  TestAssetTable assets;
  for (const auto& [path, content] : files) assets.add(path, content);
  assets.add_page(page);
  auto context = build_app_context(compiled_app_config_text(), assets.table(), test_icon_pixels());
  ASSERT_TRUE(context) << context.error().to_string();
  auto app = Application::create(std::move(*context), std::move(handler), [](Application&) -> Status { return {}; });
  ASSERT_TRUE(app) << app.error().to_string();
  g_timeout_add_seconds(static_cast<guint>(guard.count()),
                        [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  auto ran = (*app)->run();
  ASSERT_TRUE(ran) << ran.error().error.to_string();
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
