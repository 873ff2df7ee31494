#pragma once

// What the loopback listener accepts from the browser and what it answers:
// plain functions over the bytes, so every rule can be checked by a table.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace corvane {

// A callback is read in chunks of this size, into a buffer that may not grow
// past the limit: a browser's callback is far smaller.
inline constexpr std::size_t callback_read_chunk = 1024;
inline constexpr std::size_t callback_size_limit = 16384;

// The request head is complete once the buffer holds a blank line.
bool holds_blank_line(std::string_view buffer);

// The sign-in code of a callback request that holds its blank line, or the
// reason it is refused ("Invalid callback host", "Invalid callback state", ...).
// `port` is the listener's port in decimal.
Result<std::string> callback_code(std::string_view request, std::string_view state, std::string_view port);

// The three answers the browser can get.
struct CallbackReply {
  std::string_view status;
  std::string_view body;
};
inline constexpr CallbackReply invalid_callback_reply{"400 Bad Request", "Invalid sign-in callback."};
inline constexpr CallbackReply sign_in_failed_reply{"400 Bad Request",
                                                    "Sign-in failed. Return to Corvane and try again."};
inline constexpr CallbackReply signed_in_reply{"200 OK", "Signed in. Return to Corvane. You can close this tab."};

// The whole HTTP/1.1 response: a fixed head that keeps the page from being
// cached, framed, sniffed or leaking a referrer, then the body.
std::string callback_response(CallbackReply reply);

}  // namespace corvane
