#pragma once

// The install record `install.json` kept in every game folder.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace corvane {

struct Record {
  std::string slug;
  std::string platform;
  std::optional<std::string> entry;
  std::optional<std::string> entry_sha256;
  std::string archive_sha256;

  bool operator==(const Record&) const = default;
};

// Compact JSON with the five keys in declaration order; an absent value is null.
std::string serialize_record(const Record& record);

// Accepts the object form (unknown keys ignored, no key twice; `entry` and
// `entry_sha256` may be null or missing) and the five values as an array.
// Messages read like "missing field `slug` at line 1 column 2".
Result<Record> parse_record(std::string_view text);

}  // namespace corvane
