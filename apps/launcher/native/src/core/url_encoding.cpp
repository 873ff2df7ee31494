/*
 * Byte-level helpers for the URL parser: percent-encoding against a PercentEncodeSet,
 * percent-decoding, repair of invalid UTF-8, and conversion between UTF-8 and UTF-32. The
 * form_urlencoded serialiser is built on these helpers. to_valid_utf8 and utf8_to_utf32 both step
 * through text with next_utf8_sequence, but utf8_to_utf32 uses only its lengths, so its input
 * should already have passed through to_valid_utf8.
 */
#include "core/url.hpp"
#include "core/url_parts.hpp"

namespace corvane {
namespace url_detail {
namespace {

// Upper-case digits, so byte 0xE9 is written as "%E9".
constexpr char hex_digits[] = "0123456789ABCDEF";

// Gives -1 for a non-hex character, so a caller can test a digit and read its value with one call.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-8 sequence at the start of `bytes`: its length and whether it is
// valid. An invalid one spans the bytes that a decoder replaces by one U+FFFD
// (the lead byte and the continuation bytes that fitted so far).
struct Utf8Sequence {
  // Never zero, because at least the lead byte is counted, so loops that remove this many bytes
  // always advance.
  std::size_t length;
  bool valid;
};

// bytes must not be empty, since bytes[0] is read unchecked. For example, a truncated "\xE2\x82"
// yields {2, false}, which becomes one replacement for both bytes.
Utf8Sequence next_utf8_sequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0, C1 and F5 upwards, like bare continuation bytes, fall to the invalid branch and count as
  // one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t index = 1; index < length; ++index) {
    if (index >= bytes.size()) return {index, false};
    const auto byte = static_cast<unsigned char>(bytes[index]);
    // Only the second byte has the narrowed range; later bytes take any value from 0x80 to 0xBF.
    if (byte < (index == 1 ? low : 0x80) || byte > (index == 1 ? high : 0xBF)) return {index, false};
  }
  return {length, true};
}

}  // namespace

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// The range test stops values outside ASCII, including negative ones, from being narrowed to a
// char.
bool is_ascii_hex_digit(int c) { return c >= 0 && c < 0x80 && hex_value(static_cast<char>(c)) >= 0; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void percent_encode_append(std::string& out, std::string_view bytes, const PercentEncodeSet& set) {
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (set.contains(byte)) {
      out += '%';
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    // A "%" without two hex digits after it is copied as it is, so "%zz" and a trailing "%4"
    // survive unchanged.
    if (text[index] == '%' && index + 2 < text.size() && hex_value(text[index + 1]) >= 0 &&
        hex_value(text[index + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[index + 1]) * 16 + hex_value(text[index + 2]));
      index += 2;
    } else {
      out += text[index];
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto [length, valid] = next_utf8_sequence(bytes);
    if (valid) {
      out.append(bytes.substr(0, length));
    } else {
      // One U+FFFD per invalid sequence, as next_utf8_sequence measures it.
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(length);
  }
  return out;
}

std::u32string utf8_to_utf32(std::string_view valid_utf8) {
  std::u32string out;
  while (!valid_utf8.empty()) {
    const std::size_t length = next_utf8_sequence(valid_utf8).length;
    const auto lead = static_cast<unsigned char>(valid_utf8[0]);
    // The lead byte keeps 7 - length payload bits, using mask 0x1F, 0x0F or 0x07. Each
    // continuation byte then adds six more bits.
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t index = 1; index < length; ++index)
      code_point = (code_point << 6) | (static_cast<unsigned char>(valid_utf8[index]) & 0x3F);
    out += code_point;
    valid_utf8.remove_prefix(length);
  }
  return out;
}

// The byte count is chosen by magnitude alone; surrogates and values above U+10FFFF are not
// checked.
std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  const auto append = [&](char32_t bits) { out += static_cast<char>(bits); };
  for (char32_t c : text) {
    if (c < 0x80) {
      append(c);
    } else if (c < 0x800) {
      append(0xC0 | (c >> 6));
      append(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      append(0xE0 | (c >> 12));
      append(0x80 | ((c >> 6) & 0x3F));
      append(0x80 | (c & 0x3F));
    } else {
      append(0xF0 | (c >> 18));
      append(0x80 | ((c >> 12) & 0x3F));
      append(0x80 | ((c >> 6) & 0x3F));
      append(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace url_detail

// Joins the pairs as name=value separated by "&". Each side is first made valid UTF-8, spaces
// become "+", and the form set is percent-encoded, so a literal "+" becomes "%2B". An empty vector
// gives an empty string.
std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto append_encoded = [](std::string& out, std::string_view text) {
    for (char c : text) {
      if (c == ' ') {
        out += '+';
      } else {
        // Each byte is handled on its own so that the space test can run per byte.
        url_detail::percent_encode_append(out, std::string_view(&c, 1), url_detail::form_urlencoded_set);
      }
    }
  };
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    append_encoded(out, url_detail::to_valid_utf8(name));
    out += '=';
    append_encoded(out, url_detail::to_valid_utf8(value));
  }
  return out;
}

}  // namespace corvane
