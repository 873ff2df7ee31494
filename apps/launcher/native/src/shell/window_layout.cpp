#include "shell/window_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {
namespace {

constexpr double largest_size = std::numeric_limits<std::uint32_t>::max();

// std::round takes halves away from zero; the clamp also absorbs infinity.
std::uint32_t scaled(std::uint32_t logical, double scale_factor) {
  const double physical = std::round(logical * scale_factor);
  return static_cast<std::uint32_t>(std::clamp(physical, 0.0, largest_size));
}

// A window narrower than one pixel cannot be shown, so a work area no larger
// than the margin still leaves one pixel.
std::uint32_t free_room(std::uint32_t area, std::uint32_t margin) {
  return std::max<std::uint32_t>(area > margin ? area - margin : 0, 1);
}

// Work-area origin plus half the leftover room, rounded down. In 64 bits the
// sum cannot overflow; the result saturates instead of wrapping for a work
// area at the far edge of the coordinate range.
std::int32_t centred(std::int32_t origin, std::uint32_t area, std::uint32_t size) {
  const std::int64_t leftover = std::int64_t{area} - std::int64_t{size};
  const std::int64_t half = leftover >= 0 ? leftover / 2 : -((-leftover + 1) / 2);
  const std::int64_t position = std::int64_t{origin} + half;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      position, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

WindowPlacement place_window(WindowLayout layout, double scale_factor, const WorkArea& area) {
  // Monitors are not expected to report anything else; unscaled is the
  // least surprising size if one does.
  if (!std::isfinite(scale_factor) || scale_factor <= 0) scale_factor = 1;

  const LogicalSize base = base_window_size(layout);
  const std::uint32_t margin = scaled(window_margin, scale_factor);
  const std::uint32_t width = std::min(scaled(base.width, scale_factor), free_room(area.width, margin));
  const std::uint32_t height =
      std::min(scaled(base.height, scale_factor), free_room(area.height, margin));
  return WindowPlacement{width, height, centred(area.x, area.width, width),
                         centred(area.y, area.height, height)};
}

}  // namespace corvane
