#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"
#include "updater/update_version.hpp"

namespace corvane::shell {

// Where one build of a release is downloaded from, and its minisign signature
// (Base64 of the whole signature file).
struct ReleaseEntry {
  Url url;
  std::string signature;
};

// The release description an update feed serves.
struct ReleaseDescription {
  SemanticVersion version;
  std::optional<std::string> notes;
  // Either the per-target map or one entry for every target.
  std::optional<std::map<std::string, ReleaseEntry>> platforms;
  std::optional<ReleaseEntry> every_target;
};

// Reads the JSON text of a release description. A key given twice, a missing
// version, a `pub_date` that is not RFC 3339 or a missing package address or
// signature are errors that name the place in the text.
Result<ReleaseDescription> read_release_description(std::string_view text);

// Target keys this build looks for, most specific first.
inline constexpr std::string_view update_target_keys[] = {"darwin-x86_64-app", "darwin-x86_64"};

// The entry for this machine: the first target key the release serves.
Result<ReleaseEntry> choose_release_entry(const ReleaseDescription& release);

// An RFC 3339 date-time such as "2024-05-01T12:00:00Z" or "...+02:00".
bool is_rfc3339_date_time(std::string_view text);

// The first `limit` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

}  // namespace corvane::shell
