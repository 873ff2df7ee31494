#pragma once

// What one Set-Cookie header value says, read by the parsing algorithm of
// RFC 6265 section 5.2, and the fixed form in which the launcher writes it back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/cookie_date.hpp"

namespace corvane {

enum class SameSite { strict, lax, none };

struct SetCookie {
  std::string name;
  std::string value;
  bool http_only = false;
  std::optional<SameSite> same_site;
  bool partitioned = false;
  bool secure = false;
  // Only a path that starts with "/"; a Path attribute without one means the
  // default path, so it clears an earlier one.
  std::optional<std::string> path;
  // Lower-case, without its leading dot, never empty. A last Domain attribute
  // of only a dot leaves the cookie host-only, so it clears an earlier one.
  std::optional<std::string> domain;
  // Seconds as received, saturated at the ends of 64 bits.
  std::optional<std::int64_t> max_age;
  std::optional<Seconds> expires;

  bool operator==(const SetCookie&) const = default;
};

// No value when the text is not a cookie: no "=" before the first ";", or an
// empty name. Unknown attributes and attributes with unusable values are skipped.
std::optional<SetCookie> parse_set_cookie(std::string_view text);

// Browsers refuse these cookies on plain HTTP, so they are kept as Secure:
// the cookie then behaves the same before and after a save and load.
bool sent_only_over_https(const SetCookie& cookie);

// "name=value; HttpOnly; SameSite=Lax; Partitioned; Secure; Path=/; Domain=x;
// Max-Age=60; Expires=Sun, 06 Nov 1994 08:49:37 GMT", each attribute only
// when the cookie carries it.
std::string format_set_cookie(const SetCookie& cookie);

}  // namespace corvane
