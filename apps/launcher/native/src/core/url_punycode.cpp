// Punycode (RFC 3492), the encoding of a Unicode label after "xn--".
// libidn2 has one inside but does not export it, and its decoder refuses the
// ASCII punctuation that browsers allow in labels.

#include <limits>

#include "core/url_parts.hpp"

namespace corvane::url_detail {
namespace {

// These are the Bootstring parameters for Punycode. adapt, threshold and both coders share them,
// so the encoder and decoder agree only while they stay unchanged.
constexpr std::uint32_t base = 36;
constexpr std::uint32_t t_min = 1;
constexpr std::uint32_t t_max = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 0x80;
constexpr std::uint32_t max_int = std::numeric_limits<std::uint32_t>::max();
// Both directions take time quadratic in the length; no real label comes near.
constexpr std::size_t longest_label = 4096;

// Computes the bias from the last delta. The delta is divided by damp after the first code point
// and halved afterwards, then raised by delta / points. It is then divided by base - t_min while
// it stays above 455.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((base - t_min) * t_max) / 2) {
    delta /= base - t_min;
    k += base;
  }
  return k + (base - t_min + 1) * delta / (delta + skew);
}

// Clamps k - bias into [t_min, t_max]; with bias 72, k = 36 gives 1 and k = 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return t_min;
  if (k >= bias + t_max) return t_max;
  return k - bias;
}

// Letters in either case map to 0 to 25, and digits map to 26 to 35.
std::optional<std::uint32_t> digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  return std::nullopt;
}

char digit_char(std::uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

bool is_scalar_value(std::uint32_t code_point) {
  return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::string_view encoded) {
  if (encoded.size() > longest_label) return std::nullopt;
  std::u32string output;
  // Everything before the last "-" is copied as it is. Unlike RFC 3492, a
  // "-" in front of nothing is taken as the delimiter too, as browsers do.
  const std::size_t delimiter = encoded.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (char c : encoded.substr(0, delimiter)) {
      // The basic part must be ASCII; any other byte is refused.
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      output += static_cast<char32_t>(c);
    }
    in = delimiter + 1;
  }
  std::uint32_t n = initial_n;
  std::uint32_t bias = initial_bias;
  std::uint32_t i = 0;
  while (in < encoded.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = base;; k += base) {
      // The input ended inside a variable-length number.
      if (in >= encoded.size()) return std::nullopt;
      const std::optional<std::uint32_t> digit = digit_value(encoded[in++]);
      if (!digit || *digit > (max_int - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > max_int / (base - t)) return std::nullopt;
      w *= base - t;
    }
    // Each decoded code point adds one slot, so n advances by i / length and i % length is the
    // insert position.
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > max_int - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Surrogates and values above U+10FFFF are refused.
    if (!is_scalar_value(n)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    // The next insertion counts from just after this one.
    ++i;
  }
  return output;
}

std::optional<std::string> punycode_encode(std::u32string_view label) {
  if (label.size() > longest_label) return std::nullopt;
  std::string output;
  for (char32_t c : label) {
    if (c < 0x80) output += static_cast<char>(c);
  }
  const auto basic_count = static_cast<std::uint32_t>(output.size());
  // The delimiter is written only when there are basic code points.
  if (basic_count > 0) output += '-';
  std::uint32_t n = initial_n;
  std::uint32_t delta = 0;
  std::uint32_t bias = initial_bias;
  for (std::uint32_t handled = basic_count; handled < label.size();) {
    std::uint32_t next = max_int;  // the smallest code point not yet handled
    for (char32_t c : label) {
      if (c >= n && c < next) next = c;
    }
    // delta grows by next - n for each of the handled + 1 positions; the check refuses any growth
    // past 2^32 - 1.
    if (next - n > (max_int - delta) / (handled + 1)) return std::nullopt;
    delta += (next - n) * (handled + 1);
    n = next;
    for (char32_t c : label) {
      // Each smaller code point passed raises delta by one; a wrap to zero means overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      // For example, "ü" alone gives delta 124. With bias 72 the thresholds are 1, 1 and 26, which
      // emit the digits 19, 3 and 0, written "tda".
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output += digit_char(t + (q - t) % (base - t));
        q = (q - t) / (base - t);
      }
      output += digit_char(q);
      // first_time holds only for the first non-basic code point written.
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    // Steps past the current n before the next smallest code point is sought.
    ++delta;
    ++n;
  }
  return output;
}

}  // namespace corvane::url_detail
