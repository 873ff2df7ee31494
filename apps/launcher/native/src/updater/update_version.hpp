#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// A semantic version (major.minor.patch, optional pre-release after "-",
// optional build metadata after "+"), as releases and the running launcher name themselves.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // "" when there is none
  std::string build;        // "" when there is none

  // Canonical form, e.g. "1.4.0-beta.2+7".
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

// Strict: no leading zeros in numbers, no empty identifiers.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Release names are often written "v1.4.0"; any number of leading "v" goes.
std::string_view without_leading_v(std::string_view text);

// Semantic-version precedence; build metadata, which precedence ignores,
// breaks the remaining ties so that a rebuild can still count as newer.
std::strong_ordering compare_versions(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace corvane::shell
