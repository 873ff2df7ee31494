#pragma once

#include "core/error.hpp"
#include "shell/window_control.hpp"

namespace corvane {

// Gives the window the compact or the expanded layout, fitted to the work
// area of its monitor and centred on it. A failing window operation ends the
// command with its own text (the error's outermost message); earlier steps stay.
Status apply_window_layout(shell::WindowControl& window, bool expanded);

}  // namespace corvane
