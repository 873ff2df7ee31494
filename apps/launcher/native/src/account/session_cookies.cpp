/*
 * Puts a mutex and an injectable clock around one CookieJar. `set_cookies` filters the incoming
 * values and stores them, `cookies` builds the request header and withholds any header that holds
 * control bytes, and `session_blob` saves the jar. Each call reads the clock before taking the
 * lock. `load` builds a session from a saved blob and falls back to an empty jar.
 */
#include "account/session_cookies.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace corvane {
namespace {

// Only bytes 0x20–0x7E and tab pass, so any byte of 0x80 or above refuses the whole value.
bool is_visible_ascii_or_tab(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

// A header value may hold any byte but these; such a request goes without cookies.
bool is_control_byte(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

}  // namespace

Seconds SessionCookies::system_now() {
  // Floored to whole seconds, to match the second-precision `Seconds` that expiries use.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

SessionCookies::SessionCookies(Clock clock) : clock_(std::move(clock)) {}

SessionCookies::SessionCookies(CookieJar jar, Clock clock)
    : jar_(std::move(jar)), clock_(std::move(clock)) {}

void SessionCookies::set_cookies(std::span<const std::string> set_cookie_values,
                                 const Url& request_url) {
  // Read once, so every value of one response is judged against the same `now`.
  const Seconds now = clock_();
  std::lock_guard lock(mutex_);
  for (const std::string& value : set_cookie_values) {
    if (!std::all_of(value.begin(), value.end(), is_visible_ascii_or_tab)) continue;
    // A refused value is none of the caller's business: the response goes on as usual.
    static_cast<void>(jar_.store(value, request_url, now));
  }
}

std::optional<std::string> SessionCookies::cookies(const Url& request_url) const {
  const Seconds now = clock_();
  std::string header;
  {
    std::lock_guard lock(mutex_);
    header = jar_.cookie_header(request_url, now);
  }
  // An empty header gives no value, so the request carries no empty Cookie header.
  if (header.empty() || std::any_of(header.begin(), header.end(), is_control_byte)) {
    return std::nullopt;
  }
  return header;
}

Result<std::string> SessionCookies::session_blob() const {
  const Seconds now = clock_();
  std::lock_guard lock(mutex_);
  return jar_.save(now);
}

std::shared_ptr<SessionCookies> SessionCookies::load(std::span<const std::uint8_t> blob,
                                                     Clock clock) {
  const std::string_view text(reinterpret_cast<const char*>(blob.data()), blob.size());
  auto jar = CookieJar::load(text, clock());
  // Any load failure, whether bad JSON or one bad entry, discards the whole blob.
  if (!jar) return std::make_shared<SessionCookies>(std::move(clock));
  // std::make_shared cannot reach the private constructor, so `new` is used here.
  return std::shared_ptr<SessionCookies>(new SessionCookies(std::move(*jar), std::move(clock)));
}

}  // namespace corvane
