/*
 * Parses a Set-Cookie value by splitting it at its first ";" into the name=value pair and the
 * attribute list. Each attribute goes to `apply_attribute`, which overwrites fields, so the last
 * usable attribute of each kind wins. `format_set_cookie` writes the fields back in one fixed
 * order, and `sent_only_over_https` decides both that form's Secure flag and the jar's scheme
 * check.
 */
#include "account/set_cookie.hpp"

#include <limits>

namespace corvane {
namespace {

bool is_whitespace(char character) { return character == ' ' || character == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII-only, so bytes outside A–Z, including non-ASCII ones, pass unchanged.
char to_lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& character : lowered) character = to_lower(character);
  return lowered;
}

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    if (to_lower(left[index]) != to_lower(right[index])) return false;
  }
  return true;
}

// Digits with an optional leading "-"; anything else makes the attribute void.
std::optional<std::int64_t> parse_max_age(std::string_view text) {
  // "-" alone and "+5" give no value, and "-5" gives -5.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto limit = std::numeric_limits<std::int64_t>::max();
  std::int64_t magnitude = 0;
  for (const char character : text) {
    if (character < '0' || character > '9') return std::nullopt;
    const int digit = character - '0';
    // Saturates rather than overflowing: "99999999999999999999" ends at the int64 maximum, because
    // once magnitude passes (limit-digit)/10, multiplying by 10 would overflow.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  // Negating the maximum is representable, so the negative side stops at -(2^63-1).
  return negative ? -magnitude : magnitude;
}

std::optional<SameSite> parse_same_site(std::string_view text) {
  if (equals_ignoring_case(text, "strict")) return SameSite::strict;
  if (equals_ignoring_case(text, "lax")) return SameSite::lax;
  if (equals_ignoring_case(text, "none")) return SameSite::none;
  return std::nullopt;
}

std::string_view same_site_name(SameSite same_site) {
  switch (same_site) {
    case SameSite::strict:
      return "Strict";
    case SameSite::lax:
      return "Lax";
    case SameSite::none:
      return "None";
  }
  return "";
}

// Unknown names do nothing. An unusable Expires, Max-Age or SameSite value keeps the earlier
// value, while an unusable Path clears it.
void apply_attribute(SetCookie& cookie, std::string_view name, std::string_view value) {
  if (equals_ignoring_case(name, "expires")) {
    if (auto date = parse_cookie_date(value)) cookie.expires = *date;
  } else if (equals_ignoring_case(name, "max-age")) {
    if (auto seconds = parse_max_age(value)) cookie.max_age = *seconds;
  } else if (equals_ignoring_case(name, "domain")) {
    // An empty Domain is ignored entirely; a lone "." clears an earlier Domain.
    // "Domain=.Example.COM" becomes "example.com".
    if (value.empty()) return;
    if (value.front() == '.') value.remove_prefix(1);
    if (value.empty()) {
      cookie.domain.reset();
    } else {
      cookie.domain = lower_case(value);
    }
  } else if (equals_ignoring_case(name, "path")) {
    if (value.empty() || value.front() != '/') {
      cookie.path.reset();
    } else {
      cookie.path = std::string(value);
    }
  } else if (equals_ignoring_case(name, "secure")) {
    // Secure, HttpOnly and Partitioned ignore any value they are given.
    cookie.secure = true;
  } else if (equals_ignoring_case(name, "httponly")) {
    cookie.http_only = true;
  } else if (equals_ignoring_case(name, "samesite")) {
    if (auto same_site = parse_same_site(value)) cookie.same_site = *same_site;
  } else if (equals_ignoring_case(name, "partitioned")) {
    cookie.partitioned = true;
  }
}

}  // namespace

std::optional<SetCookie> parse_set_cookie(std::string_view text) {
  // Only the first ";" ends the pair, and the name stops at the first "=": "a=b=c" gives name "a"
  // and value "b=c".
  const auto pair_end = text.find(';');
  const auto pair = text.substr(0, pair_end);
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  SetCookie cookie;
  cookie.name = trim(pair.substr(0, equals));
  cookie.value = trim(pair.substr(equals + 1));
  // An empty name is refused, but an empty value is kept: "a=" gives value "".
  if (cookie.name.empty()) return std::nullopt;

  if (pair_end == std::string_view::npos) return cookie;
  auto attributes = text.substr(pair_end + 1);
  while (true) {
    const auto attribute_end = attributes.find(';');
    const auto attribute = attributes.substr(0, attribute_end);
    const auto attribute_equals = attribute.find('=');
    // An attribute without "=" gets an empty value. Empty segments such as ";;" give an empty name
    // that matches nothing.
    apply_attribute(cookie, trim(attribute.substr(0, attribute_equals)),
                    attribute_equals == std::string_view::npos
                        ? std::string_view{}
                        : trim(attribute.substr(attribute_equals + 1)));
    if (attribute_end == std::string_view::npos) break;
    attributes.remove_prefix(attribute_end + 1);
  }
  return cookie;
}

bool sent_only_over_https(const SetCookie& cookie) {
  return cookie.secure || cookie.partitioned || cookie.same_site == SameSite::none;
}

std::string format_set_cookie(const SetCookie& cookie) {
  // The order of attributes is fixed whatever the input order was.
  std::string text = cookie.name + "=" + cookie.value;
  if (cookie.http_only) text += "; HttpOnly";
  if (cookie.same_site) {
    text += "; SameSite=";
    text += same_site_name(*cookie.same_site);
  }
  if (cookie.partitioned) text += "; Partitioned";
  // Secure is written whenever any of the three flags holds, so reparsing sets `secure` even if
  // the original lacked it.
  if (sent_only_over_https(cookie)) text += "; Secure";
  if (cookie.path) text += "; Path=" + *cookie.path;
  if (cookie.domain) text += "; Domain=" + *cookie.domain;
  if (cookie.max_age) text += "; Max-Age=" + std::to_string(*cookie.max_age);
  if (cookie.expires) {
    // Expires is left out when the date cannot be written.
    if (auto date = format_http_date(*cookie.expires)) text += "; Expires=" + *date;
  }
  return text;
}

}  // namespace corvane
