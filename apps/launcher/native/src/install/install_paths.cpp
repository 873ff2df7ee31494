/*
 * Turns an archive member's stored name into text and decides whether it may be unpacked.
 * decode_member_name yields UTF-8. vet_member_name then splits the name at each slash and runs
 * every component through is_safe_component, which works on the code points from code_points.
 * case_key folds a whole path to lower case so that names colliding on a case-insensitive volume
 * can be spotted, and check_expanded_size keeps a running total under expanded_size_limit. Every
 * case mapping here goes through GLib's per-character functions, so no rule depends on the locale.
 */
#include "install/install_paths.hpp"

#include <glib.h>

#include <array>
#include <vector>

namespace corvane {
namespace {

// Bytes 0x80-0xFF of code page 437; the lower half is ASCII.
constexpr std::array<gunichar, 128> cp437_upper_half{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// g_unichar_to_utf8 writes at most six bytes and returns how many it wrote; only those are
// appended, with no terminator.
void append_utf8(std::string& text, gunichar character) {
  char encoded[6];
  const gint length = g_unichar_to_utf8(character, encoded);
  text.append(encoded, static_cast<std::size_t>(length));
}

// `text` must be valid UTF-8.
std::vector<gunichar> code_points(std::string_view text) {
  std::vector<gunichar> characters;
  const char* cursor = text.data();
  const char* end = cursor + text.size();
  // Each step advances by the length of the sequence its lead byte announces, so "aé" (three
  // bytes) yields two code points.
  while (cursor < end) {
    characters.push_back(g_utf8_get_char(cursor));
    cursor = g_utf8_next_char(cursor);
  }
  return characters;
}

// Unicode White_Space: GLib's test leaves out U+000B and U+0085.
bool is_white_space(gunichar character) {
  return g_unichar_isspace(character) || character == 0x0B || character == 0x85;
}

bool is_forbidden(gunichar character) {
  // C0 controls and the range 0x7F-0x9F (DEL and the C1 controls) are refused outright; after that
  // only the eight listed characters are. A slash never reaches here, because vet_member_name
  // splits on it first.
  if (character < 0x20 || (character >= 0x7F && character <= 0x9F)) return true;
  constexpr std::u32string_view forbidden = U"\\:<>|\"?*";
  return forbidden.find(static_cast<char32_t>(character)) != std::u32string_view::npos;
}

// ASCII digits plus superscript one, two and three count as the number after a COM or LPT stem.
bool is_com_or_lpt_number(gunichar character) {
  return (character >= '0' && character <= '9') || character == 0x00B9 || character == 0x00B2 ||
         character == 0x00B3;
}

// Windows still maps these stems to devices whatever extension follows, so a
// game unpacked there (or copied there later) could not hold such a file.
bool is_reserved_stem(const std::vector<gunichar>& component) {
  // The stem ends at the first dot and loses trailing white space. For example, "con .txt" stops
  // at index 4, drops the blank to 3, and gives the stem "CON".
  std::size_t stem_end = 0;
  while (stem_end < component.size() && component[stem_end] != '.') ++stem_end;
  while (stem_end > 0 && is_white_space(component[stem_end - 1])) --stem_end;
  // Per character and locale-free: a Turkish locale must not turn "conin$" away from CONIN$.
  std::u32string stem;
  for (std::size_t index = 0; index < stem_end; ++index) {
    stem += static_cast<char32_t>(g_unichar_toupper(component[index]));
  }
  for (std::u32string_view device : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"}) {
    if (stem == device) return true;
  }
  // Only exactly four characters match: "com1" and "LPT²" are reserved, while "com10" and "com"
  // are not.
  return stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT")) &&
         is_com_or_lpt_number(stem[3]);
}

bool is_safe_component(std::string_view component) {
  // An empty component comes from a leading slash, from two slashes in a row, or from "//" once
  // its folder slash is gone.
  if (component.empty()) return false;
  const std::vector<gunichar> characters = code_points(component);
  // characters.back() is safe below, because a non-empty valid UTF-8 component yields at least one
  // code point.
  if (is_reserved_stem(characters)) return false;
  if (characters.back() == ' ' || characters.back() == '.') return false;
  for (gunichar character : characters) {
    if (is_forbidden(character)) return false;
  }
  return true;
}

}  // namespace

std::string decode_member_name(std::string_view stored) {
  // Valid UTF-8 is kept byte for byte. Otherwise every byte is mapped on its own, so a name mixing
  // UTF-8 with other bytes is read wholly as code page 437; ASCII bytes map to themselves either
  // way.
  if (g_utf8_validate_len(stored.data(), stored.size(), nullptr)) return std::string(stored);
  std::string text;
  for (unsigned char byte : stored) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // byte - 0x80 lies in 0-127 for every byte that reaches here, so it always indexes inside
      // the table.
      append_utf8(text, cp437_upper_half[byte - 0x80]);
    }
  }
  return text;
}

Result<MemberName> vet_member_name(std::string_view decoded) {
  MemberName name{std::string(decoded), MemberKind::file};
  // Only one trailing slash is removed, so "a//" keeps "a/" and then fails on its empty last
  // component.
  if (name.path.ends_with('/')) {
    name.path.pop_back();
    name.kind = MemberKind::folder;
  }
  // The length is counted in bytes of the decoded text, after the folder slash has been removed.
  if (name.path.empty() || name.path.size() > max_member_path_length) {
    return fail("Invalid ZIP path length");
  }
  std::string_view rest = name.path;
  // substr with npos takes the rest, so the final component is vetted before the loop breaks;
  // "a/b" checks "a" and then "b".
  for (;;) {
    const auto slash = rest.find('/');
    if (!is_safe_component(rest.substr(0, slash))) return fail("Unsafe ZIP path");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return name;
}

std::string case_key(std::string_view path) {
  std::string key;
  // Per character rather than g_utf8_strdown, which follows the user's locale.
  for (gunichar character : code_points(path)) append_utf8(key, g_unichar_tolower(character));
  return key;
}

Status check_expanded_size(std::uint64_t size, std::uint64_t unpacked_total) {
  // The test is written as a subtraction so that size + unpacked_total cannot overflow; it needs
  // unpacked_total to be at most the limit. With 2 GiB already unpacked, exactly 10 GiB more still
  // passes.
  if (size > expanded_size_limit - unpacked_total) return fail("Expanded ZIP size limit");
  return {};
}

}  // namespace corvane
