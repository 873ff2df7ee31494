#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace corvane {

// A place in a text as people count it: lines from 1; the column is the
// number of bytes read on that line so far, so it names the last byte read.
struct TextLocation {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const TextLocation&) const = default;
};

// The location reached after reading the first `consumed` bytes of `text`.
TextLocation location_after(std::string_view text, std::size_t consumed);

// "{message} at line {line} column {column}", the form of every reader message.
std::string describe_at(std::string_view message, TextLocation location);

// How a reader message names a value of the wrong kind: "integer `5`",
// "string \"x\"", "map", ...
std::string describe_json_value(const nlohmann::json& value);

// A parsed document that still knows where each of its values ends, so that a
// record reader can place "missing field `x`" on the closing brace and
// "invalid type: ..." on the offending value.
struct LocatedJson {
  nlohmann::json value;

  // Line 1 column 0 for a pointer that names no value.
  TextLocation end_of(const nlohmann::json::json_pointer& pointer) const;

  // Filled in by the reader, one place per value, the whole document first.
  // A value is found from its parent's place and its key or index, so the
  // places take room in proportion to the text however deeply it nests.
  std::size_t add_place(std::optional<std::size_t> parent, std::string key_or_index);
  void set_end(std::size_t place, TextLocation end) { ends_[place] = end; }

 private:
  std::optional<std::size_t> place_of(const nlohmann::json::json_pointer& pointer) const;

  std::vector<TextLocation> ends_;
  std::map<std::pair<std::size_t, std::string>, std::size_t> children_;
};

// Strict JSON: a key given twice in one object and anything but whitespace
// after the value are errors, which nlohmann's own parser lets through.
// Errors read like "duplicate field `locale` at line 1 column 25".
Result<nlohmann::json> parse_strict_json(std::string_view text);
Result<LocatedJson> parse_strict_json_located(std::string_view text);

}  // namespace corvane
