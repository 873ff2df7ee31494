#pragma once

#include "shell/window_control.hpp"

namespace corvane::testing {

// A window on no monitor whose operations all succeed, for commands whose
// window does not matter to the test.
class NullWindow final : public shell::WindowControl {
 public:
  const std::string& label() const override { return label_; }
  Result<std::optional<shell::MonitorInfo>> current_monitor() override { return std::nullopt; }
  Status set_logical_size(std::uint32_t, std::uint32_t) override { return {}; }
  Status set_physical_size(std::uint32_t, std::uint32_t) override { return {}; }
  Status set_physical_position(std::int32_t, std::int32_t) override { return {}; }
  Status center() override { return {}; }
  Status unminimize() override { return {}; }
  Status focus() override { return {}; }
  Status minimize() override { return {}; }
  Status close() override { return {}; }
  Status start_dragging() override { return {}; }

 private:
  std::string label_ = "main";
};

}  // namespace corvane::testing
