#pragma once

#include <string>
#include <string_view>

namespace corvane::shell {

// The name of the page's message handler for calls.
inline constexpr std::string_view bridge_handler_name = "corvane";
// The page function that receives channel payloads.
inline constexpr std::string_view channel_delivery_function = "__corvaneDeliver";
// The page function that settles a call with its answer.
inline constexpr std::string_view answer_delivery_function = "__corvaneAnswer";

// The page-side API injected at document start into the window `label`:
// the in-shell flag, the label, `invoke`, channels and the drag-region marker.
std::string bridge_script(std::string_view label);

}  // namespace corvane::shell
