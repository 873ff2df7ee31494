#pragma once

// The cookie session of one Api: the jar its HTTP client reads before each
// request and fills from each response, and the blob that keeps the sign-in
// between runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "account/cookie_jar.hpp"
#include "core/error.hpp"
#include "core/url.hpp"

namespace corvane {

class SessionCookies {
 public:
  // Tests move time by hand instead of sleeping past an expiry.
  using Clock = std::function<Seconds()>;
  static Seconds system_now();

  // An empty jar.
  explicit SessionCookies(Clock clock = system_now);

  // The Set-Cookie values of one response. Values with bytes other than
  // visible ASCII and tab, and values the jar refuses, are skipped silently.
  void set_cookies(std::span<const std::string> set_cookie_values, const Url& request_url);

  // The Cookie header for a request; no value when nothing goes, or when the
  // cookies cannot form a header value.
  std::optional<std::string> cookies(const Url& request_url) const;

  // The saved cookie blob: the cookies that have not expired, "[]" for none.
  Result<std::string> session_blob() const;

  // Never fails: a blob that cannot be read gives an empty jar, so the
  // player starts signed out.
  static std::shared_ptr<SessionCookies> load(std::span<const std::uint8_t> blob,
                                              Clock clock = system_now);

 private:
  SessionCookies(CookieJar jar, Clock clock);

  mutable std::mutex mutex_;
  CookieJar jar_;
  Clock clock_;
};

}  // namespace corvane
