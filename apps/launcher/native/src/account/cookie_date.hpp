#pragma once

// The three date forms cookies meet: the lenient cookie-date of Set-Cookie
// Expires attributes (RFC 6265 section 5.1.1), the HTTP date the launcher
// writes back (RFC 7231 IMF-fixdate) and the RFC 3339 UTC time of the saved blob.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Seconds = std::chrono::sys_seconds;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the times a four-digit year can write.
Seconds earliest_writable_time();
Seconds latest_writable_time();

// No value when the text holds no valid date: every browser-style spelling
// ("Wed, 09 Jun 2021 10:18:14 GMT", "Wednesday, 09-Jun-21 10:18:14 GMT", ...)
// is accepted; years before 1601 and impossible dates are not.
std::optional<Seconds> parse_cookie_date(std::string_view text);

// "Sun, 06 Nov 1994 08:49:37 GMT". No value outside the four-digit years.
std::optional<std::string> format_http_date(Seconds time);

// "2031-05-04T09:15:00Z". No value outside the four-digit years.
std::optional<std::string> format_rfc3339(Seconds time);

// Any RFC 3339 date-time: lower-case "t"/"z", fractions of a second (dropped)
// and numeric offsets (converted to UTC) are accepted.
std::optional<Seconds> parse_rfc3339(std::string_view text);

}  // namespace corvane
