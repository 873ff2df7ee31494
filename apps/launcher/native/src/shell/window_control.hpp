#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "shell/window_layout.hpp"

namespace corvane::shell {

struct MonitorInfo {
  double scale_factor = 1.0;
  WorkArea work_area;  // physical pixels
};

// The window operations commands use. Main thread only.
class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual const std::string& label() const = 0;
  // nullopt when the window is on no monitor.
  virtual Result<std::optional<MonitorInfo>> current_monitor() = 0;
  virtual Status set_logical_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Status set_physical_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Status set_physical_position(std::int32_t x, std::int32_t y) = 0;
  virtual Status center() = 0;
  virtual Status unminimize() = 0;
  virtual Status focus() = 0;
  virtual Status minimize() = 0;
  virtual Status close() = 0;
  virtual Status start_dragging() = 0;
};

}  // namespace corvane::shell
