#pragma once

// Building blocks of the URL parser (core/url.cpp): the error texts,
// percent-encoding and host parsing. Not for use outside the URL code.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace corvane::url_detail {

// The failure texts of the parser; callers show them to the user unchanged.
namespace errors {
inline constexpr std::string_view empty_host = "empty host";
inline constexpr std::string_view invalid_domain = "invalid international domain name";
inline constexpr std::string_view invalid_port = "invalid port number";
inline constexpr std::string_view invalid_ipv4 = "invalid IPv4 address";
inline constexpr std::string_view invalid_ipv6 = "invalid IPv6 address";
inline constexpr std::string_view invalid_domain_character = "invalid domain character";
inline constexpr std::string_view relative_without_base = "relative URL without a base";
inline constexpr std::string_view relative_with_opaque_base =
    "relative URL with a cannot-be-a-base base";
}  // namespace errors

inline std::unexpected<Error> fail(std::string_view text) {
  return corvane::fail(std::string(text));
}

// A set of bytes that percent-encoding replaces by "%XX". Every set holds the
// C0 controls and every byte from 0x7F up, so a UTF-8 sequence is always
// encoded as a whole.
class PercentEncodeSet {
 public:
  static constexpr PercentEncodeSet c0_controls() {
    PercentEncodeSet set;
    for (unsigned byte = 0; byte < 0x20; ++byte) set.ascii_[byte] = true;
    return set;
  }
  constexpr PercentEncodeSet with(std::string_view extra) const {
    PercentEncodeSet set = *this;
    for (char byte : extra) set.ascii_[static_cast<unsigned char>(byte)] = true;
    return set;
  }
  constexpr bool contains(unsigned char byte) const { return byte >= 0x7F || ascii_[byte]; }

 private:
  std::array<bool, 0x80> ascii_{};
};

inline constexpr PercentEncodeSet c0_control_set = PercentEncodeSet::c0_controls();
inline constexpr PercentEncodeSet fragment_set = c0_control_set.with(" \"<>`");
inline constexpr PercentEncodeSet query_set = c0_control_set.with(" \"#<>");
inline constexpr PercentEncodeSet special_query_set = query_set.with("'");
inline constexpr PercentEncodeSet path_set = query_set.with("?`{}");
inline constexpr PercentEncodeSet userinfo_set = path_set.with("/:;=@[\\]^|");
inline constexpr PercentEncodeSet component_set = userinfo_set.with("$%&+,");
inline constexpr PercentEncodeSet form_urlencoded_set = component_set.with("!'()~");

// Appends `bytes` to `out`, each byte of `set` as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes, const PercentEncodeSet& set);
// Replaces every "%XX" (two hex digits) by its byte; any other "%" stays.
std::string percent_decode(std::string_view text);
// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
std::u32string utf8_to_utf32(std::string_view valid_utf8);
std::string utf32_to_utf8(std::u32string_view text);

bool is_ascii_alpha(int c);
bool is_ascii_digit(int c);
bool is_ascii_hex_digit(int c);
char ascii_lower(char c);

enum class HostKind {
  special,     // http, https, ws, wss, ftp, file: domains, IPv4 and IPv6
  non_special  // any other scheme: an opaque host or IPv6
};

// Parses a non-empty host as written between "//" (or "@") and the port or
// path, and returns its serialised form.
Result<std::string> parse_host(std::string_view input, HostKind kind);

// Punycode (RFC 3492) of one label, without the "xn--" prefix; no value for
// input that is not Punycode, on overflow, or beyond 4096 code points.
std::optional<std::u32string> punycode_decode(std::string_view encoded);
std::optional<std::string> punycode_encode(std::u32string_view label);

// The ASCII form of a percent-decoded domain (valid UTF-8): per label, ASCII
// labels lower-cased, the others through IDNA (UTS #46 non-transitional).
// Fails with errors::invalid_domain.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace corvane::url_detail
