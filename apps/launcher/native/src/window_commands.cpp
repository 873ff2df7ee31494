/*
 * Applies the compact or expanded layout: with a known monitor, the size and position place_window
 * computes in physical pixels; without one, the base logical size, centred.
 */
#include "window_commands.hpp"

namespace corvane {

Status apply_window_layout(shell::WindowControl& window, bool expanded) {
  auto layout = expanded ? WindowLayout::expanded : WindowLayout::compact;
  auto base = base_window_size(layout);
  auto monitor = CORVANE_TRY(window.current_monitor());
  if (!monitor) {
    CORVANE_TRY_STATUS(window.set_logical_size(base.width, base.height));
    return window.center();
  }
  auto placement = place_window(layout, monitor->scale_factor, monitor->work_area);
  CORVANE_TRY_STATUS(window.set_physical_size(placement.width, placement.height));
  return window.set_physical_position(placement.x, placement.y);
}

}  // namespace corvane
