#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"
#include "core/url_policy.hpp"

namespace corvane::shell {

// How every request of the self-update goes out: an 8 s connect time-out,
// 25 s at most without data, redirects followed only by our own rule, no cookies.
struct UpdateClientSettings {
  LocalAccess insecure_transport = LocalAccess::refused;
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::seconds read_timeout{25};
  std::string user_agent = "corvane-launcher-updater";
};

// At most this many addresses are requested in one fetch, the first included.
inline constexpr std::size_t max_update_fetch_addresses = 6;

struct UpdateRequest {
  Url url;
  std::string accept;
  // Covers connecting, redirects and the whole body.
  std::chrono::steady_clock::time_point deadline;
  // When set, a 2xx body is handed over chunk by chunk instead of kept; the
  // second argument is the announced size.
  std::function<void(std::string_view chunk, std::optional<std::uint64_t> total)> on_chunk;
  // The most bytes a 2xx reply body may hold, kept or handed over; a longer
  // one fails the fetch before its excess is kept or handed over. 0: no cap.
  std::uint64_t body_limit = 0;
};

struct UpdateReply {
  long status = 0;
  std::string reason;  // "Not Found"
  std::optional<std::uint64_t> content_length;
  std::string body;  // empty when on_chunk took it, or for a status outside 2xx
};

// One GET with the redirect rule applied by hand: a redirect is followed when
// no more than five were followed before and its target passes `check_url`.
// Transport failures read "error sending request for url (…)", a refused
// redirect "error following redirect for url (…)" over "Unsupported updater redirect".
Result<UpdateReply> fetch_update_resource(const UpdateClientSettings& settings, const UpdateRequest& request);

// A `Content-Length` value we trust: visible ASCII digits with at most one
// leading "+", fitting in 64 bits.
std::optional<std::uint64_t> read_content_length(std::string_view value);

// "Not Found" for 404; "" for codes without a registered phrase.
std::string_view canonical_reason(long status);

}  // namespace corvane::shell
