#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_reader.hpp"

namespace corvane {

// Reads one record of named fields from strict JSON text, as an object (other
// keys ignored, none given twice) or as an array of the fields in order. The
// messages name what was expected and where: "missing field `email` at line 1
// column 40", "invalid type: integer `5`, expected a string at line 1 column 9".
class RecordReader {
 public:
  static Result<RecordReader> open(std::string_view text, std::string record_name,
                                   std::vector<std::string> field_names);

  Result<std::string> text(std::string_view field) const;
  Result<std::optional<std::string>> optional_text(std::string_view field) const;
  Result<std::uint64_t> unsigned_number(std::string_view field) const;

 private:
  RecordReader(LocatedJson document, std::string record_name, std::vector<std::string> field_names)
      : document_(std::move(document)), record_name_(std::move(record_name)), field_names_(std::move(field_names)) {}

  // The field's value, or nullopt when the record lacks it.
  std::optional<std::pair<const nlohmann::json*, nlohmann::json::json_pointer>> find(std::string_view field) const;
  Error missing(std::string_view field) const;
  Error mismatch(const nlohmann::json::json_pointer& at, const nlohmann::json& value, std::string_view expected) const;

  LocatedJson document_;
  std::string record_name_;
  std::vector<std::string> field_names_;
};

}  // namespace corvane
