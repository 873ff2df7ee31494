// Domain to ASCII with libidn2, label by label.
//
// Browsers apply UTS #46 non-transitional processing without the STD3, hyphen
// and DNS length checks. libidn2 differs from that in three ways, each met here:
// - Its non-transitional mode adds the IDNA2008 rules: it refuses symbols such
//   as "☃". Its transitional mode has the browsers' rules but maps the four
//   deviation characters (ß, ς, ZWJ, ZWNJ), so it gives the browsers' answer
//   exactly for the labels without them.
// - It refuses a "-" at the start or end of a label, or in its third and fourth
//   place, and a label that mixes a symbol with ß or ς. Such a label is mapped
//   in parts split at "-", "ß" and "ς", which map to themselves and across
//   which no normalisation reaches, and then encoded here.
// - Its Punycode decoder refuses some A-labels ("xn--…") that browsers take.
//   Those are decoded here and accepted when their Unicode form is one that
//   mapping leaves unchanged.
// Labels longer than 63 bytes in their A-label form stay refused (browsers
// take them).

#include <idn2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/url_parts.hpp"

namespace corvane::url_detail {
namespace {

struct Idn2Free {
  void operator()(char* text) const { idn2_free(text); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

constexpr std::string_view ace_prefix = "xn--";

// The ways of writing the label separator that UTS #46 maps to ".".
constexpr std::array<std::string_view, 4> label_separators = {
    ".", "\xE3\x80\x82" /* U+3002 */, "\xEF\xBC\x8E" /* U+FF0E */, "\xEF\xBD\xA1" /* U+FF61 */};

// Characters that transitional processing maps away: ß, ς, ZWJ, ZWNJ.
constexpr std::array<std::string_view, 4> deviation_characters = {
    "\xC3\x9F", "\xCF\x82", "\xE2\x80\x8D", "\xE2\x80\x8C"};

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii(std::u32string_view text) {
  return std::ranges::all_of(text, [](char32_t c) { return c < 0x80; });
}

struct Found {
  std::size_t position;  // the text's size when there is none
  std::size_t length;
};

// The first occurrence in `text` of any of `candidates`.
template <std::size_t count>
Found find_first(std::string_view text, const std::array<std::string_view, count>& candidates) {
  for (std::size_t position = 0; position < text.size(); ++position) {
    for (std::string_view candidate : candidates) {
      if (text.substr(position).starts_with(candidate)) return {position, candidate.size()};
    }
  }
  return {text.size(), 0};
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= ace_prefix.size() && ascii_lowercase(label.substr(0, ace_prefix.size())) == ace_prefix;
}

bool has_deviation_character(std::string_view label) {
  return std::ranges::any_of(deviation_characters,
                             [&](std::string_view deviation) { return label.find(deviation) != label.npos; });
}

std::optional<std::string> idn2_lookup(const std::string& label, int mode) {
  char* output = nullptr;
  // The round trip check would refuse ASCII punctuation such as "'", which
  // browsers keep in a label.
  const int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                    reinterpret_cast<std::uint8_t**>(&output),
                                    IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP | mode);
  const Idn2String owned(output);
  if (status != IDN2_OK) return std::nullopt;
  return std::string(owned.get());
}

// A Unicode label (valid UTF-8) through libidn2, as described at the top.
std::optional<std::string> lookup(const std::string& label) {
  if (auto ascii = idn2_lookup(label, IDN2_NONTRANSITIONAL)) return ascii;
  if (has_deviation_character(label)) return std::nullopt;
  return idn2_lookup(label, IDN2_TRANSITIONAL);
}

// The mapped Unicode form of a label that libidn2 has turned into ASCII.
std::optional<std::u32string> to_unicode(std::string_view ascii) {
  if (ascii.starts_with(ace_prefix)) return punycode_decode(ascii.substr(ace_prefix.size()));
  return utf8_to_utf32(ascii);
}

// Characters that map to themselves and stop normalisation: "-", "ß", "ς".
constexpr std::array<std::string_view, 3> inert_characters = {"-", "\xC3\x9F", "\xCF\x82"};

std::optional<std::string> encode_label(std::u32string_view unicode) {
  if (is_ascii(unicode)) return utf32_to_utf8(unicode);
  const std::optional<std::string> encoded = punycode_encode(unicode);
  if (!encoded) return std::nullopt;
  return std::string(ace_prefix) + *encoded;
}

// A label that libidn2 refuses as a whole, mapped part by part.
std::optional<std::string> lookup_in_parts(std::string_view label) {
  std::u32string mapped;
  for (;;) {
    const auto [position, length] = find_first(label, inert_characters);
    const std::string part(label.substr(0, position));
    if (!part.empty()) {
      const std::optional<std::string> ascii = is_ascii(part) ? ascii_lowercase(part) : lookup(part);
      if (!ascii) return std::nullopt;
      const std::optional<std::u32string> unicode = to_unicode(*ascii);
      if (!unicode) return std::nullopt;
      mapped += *unicode;
    }
    if (position == label.size()) break;
    mapped += utf8_to_utf32(label.substr(position, length));
    label.remove_prefix(position + length);
  }
  return encode_label(mapped);
}

Result<std::string> unicode_label_to_ascii(std::string_view label) {
  if (auto ascii = lookup(std::string(label))) return *ascii;
  if (find_first(label, inert_characters).length > 0) {
    if (auto ascii = lookup_in_parts(label)) return *ascii;
  }
  return fail(errors::invalid_domain);
}

// An A-label stands when it decodes to a Unicode label that mapping leaves
// unchanged. It is kept as written (in lower case).
Result<std::string> check_ace_label(std::string_view label) {
  std::string lowered = ascii_lowercase(label);
  const std::optional<std::u32string> unicode = punycode_decode(std::string_view(lowered).substr(ace_prefix.size()));
  if (!unicode || unicode->empty()) return fail(errors::invalid_domain);
  if (is_ascii(*unicode)) return lowered;
  const Result<std::string> mapped = unicode_label_to_ascii(utf32_to_utf8(*unicode));
  if (!mapped || *mapped != encode_label(*unicode)) return fail(errors::invalid_domain);
  return lowered;
}

Result<std::string> label_to_ascii(std::string_view label) {
  const bool ascii = is_ascii(label);
  if (starts_with_ace_prefix(label)) {
    if (!ascii) return fail(errors::invalid_domain);
    return check_ace_label(label);
  }
  if (ascii) return ascii_lowercase(label);
  return unicode_label_to_ascii(label);
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  for (;;) {
    const auto [position, length] = find_first(domain, label_separators);
    out += CORVANE_TRY(label_to_ascii(domain.substr(0, position)));
    if (position == domain.size()) return out;
    out += '.';
    domain.remove_prefix(position + length);
  }
}

}  // namespace corvane::url_detail
