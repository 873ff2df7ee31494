/*
 * Parses and orders semantic versions. parse_semantic_version splits off build metadata at the
 * first "+", then the pre-release at the first "-" of what is left, and needs exactly three plain
 * numbers before that; split_dots, the identifier checks and read_number serve every part.
 * compare_versions orders by the three numbers, then by pre-release, then by build, handing dotted
 * lists to compare_identifiers.
 */
#include "updater/update_version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace corvane::shell {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  auto allowed = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  };
  return !text.empty() && std::ranges::all_of(text, allowed);
}

std::optional<std::uint64_t> read_number(std::string_view text) {
  // Only "0" itself may start with a zero, so "07" fails. A number beyond the uint64 range makes
  // from_chars report an error, so it fails too.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// There is always at least one part: "" gives one empty part and "a..b" an empty middle part,
// which is_identifier then rejects.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// With the flag set, as for pre-release, an all-digit identifier such as "01" fails; build
// metadata keeps it.
bool valid_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  return std::ranges::all_of(split_dots(text), [&](std::string_view identifier) {
    if (!is_identifier(identifier)) return false;
    return !numbers_without_leading_zero || !is_digits(identifier) || read_number(identifier).has_value();
  });
}

// Numeric identifiers compare as numbers and before alphanumeric ones; a
// shorter list that is a prefix of a longer one comes first.
std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
  const auto left_parts = split_dots(left);
  const auto right_parts = split_dots(right);
  for (std::size_t index = 0; index < std::min(left_parts.size(), right_parts.size()); ++index) {
    const auto a = left_parts[index];
    const auto b = right_parts[index];
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
      // Longer digit strings are larger numbers once leading zeros are gone.
      const auto a_trimmed = a.substr(std::min(a.find_first_not_of('0'), a.size()));
      const auto b_trimmed = b.substr(std::min(b.find_first_not_of('0'), b.size()));
      if (auto order = a_trimmed.size() <=> b_trimmed.size(); order != 0) return order;
      if (auto order = a_trimmed.compare(b_trimmed) <=> 0; order != 0) return order;
    } else if (a_numeric != b_numeric) {
      return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto order = a.compare(b) <=> 0; order != 0) {
      return order;
    }
  }
  return left_parts.size() <=> right_parts.size();
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Cutting at "+" first keeps any "-" inside the build in the build: "1.0.0+b-5" has build "b-5"
  // and no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto numbers = split_dots(text);
  if (numbers.size() != 3) return std::nullopt;
  const auto major = read_number(numbers[0]);
  const auto minor = read_number(numbers[1]);
  const auto patch = read_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string_view without_leading_v(std::string_view text) {
  // A text that is empty or all "v" gives an empty view, which parse_semantic_version rejects.
  return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  // A release ranks above its own pre-releases: "1.0.0" is greater than "1.0.0-rc.1".
  if (left.pre_release.empty() != right.pre_release.empty())
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(left.pre_release, right.pre_release); order != 0) return order;
  // Here it is the other way round: "1.0.0+7" counts as newer than "1.0.0".
  if (left.build.empty() != right.build.empty())
    return left.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(left.build, right.build);
}

}  // namespace corvane::shell
