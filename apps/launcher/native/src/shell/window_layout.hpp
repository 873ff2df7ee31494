#pragma once

#include <cstdint>

namespace corvane {

enum class WindowLayout { compact, expanded };

struct LogicalSize {
  std::uint32_t width;
  std::uint32_t height;
};

// The layouts' sizes in logical pixels: the window never grows beyond them.
inline constexpr LogicalSize compact_window_size{416, 440};
inline constexpr LogicalSize expanded_window_size{1280, 760};
// Taken once off the work area's width and once off its height.
inline constexpr std::uint32_t window_margin = 24;

constexpr LogicalSize base_window_size(WindowLayout layout) {
  return layout == WindowLayout::expanded ? expanded_window_size : compact_window_size;
}

// The part of a monitor that windows may use, in physical pixels.
struct WorkArea {
  std::int32_t x;
  std::int32_t y;
  std::uint32_t width;
  std::uint32_t height;
};

// Size and position for the window, in physical pixels.
struct WindowPlacement {
  std::uint32_t width;
  std::uint32_t height;
  std::int32_t x;
  std::int32_t y;
  bool operator==(const WindowPlacement&) const = default;
};

// The layout's size scaled to the monitor, shrunk to fit the work area less
// the margin, and centred on the work area. A scale factor that is not a
// positive finite number is taken as 1.
WindowPlacement place_window(WindowLayout layout, double scale_factor, const WorkArea& area);

}  // namespace corvane
