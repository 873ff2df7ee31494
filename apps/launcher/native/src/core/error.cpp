/*
 * Builds and renders Error chains. A new Error starts as a chain of one message, context puts
 * outer messages in front of it, and to_string joins the chain starting from the outermost
 * message.
 */
#include "core/error.hpp"

#include <cstring>

namespace corvane {

Error Error::message(std::string text) { return Error(std::move(text)); }

Error Error::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  return Error(std::string(description) + " (os error " + std::to_string(code) + ")");
}

Error Error::context(std::string outer) && {
  // Inserted at the front so that the newest context prints first, for example "Cannot reach
  // Corvane: timeout".
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

std::string Error::to_string() const {
  std::string joined;
  for (std::size_t index = 0; index < chain_.size(); ++index) {
    // The separator goes only between messages, so a chain of one message prints unchanged.
    if (index > 0) joined += ": ";
    joined += chain_[index];
  }
  return joined;
}

}  // namespace corvane
