/*
 * Turns strict JSON text into one record and answers typed questions about its fields, wording
 * each failure with a line and column. open parses the text, keeping where each value ends, and
 * checks the record's shape once. Each getter then calls find, which maps a field name to its
 * value and JSON pointer for both object and array records. Errors are placed by missing at the
 * record's end or by mismatch at the offending value's end.
 */
#include "core/record_reader.hpp"

#include <algorithm>

namespace corvane {

using nlohmann::json;

Result<RecordReader> RecordReader::open(std::string_view text, std::string record_name,
                                        std::vector<std::string> field_names) {
  auto document = CORVANE_TRY(parse_strict_json_located(text));
  const json& value = document.value;
  TextLocation end = document.end_of(json::json_pointer());
  // An array must hold exactly one element per field name, so that find can index by a name's
  // position; [1,2] for three names fails as "invalid length 2, expected ... with 3 elements".
  if (value.is_array() && value.size() != field_names.size())
    return fail(describe_at("invalid length " + std::to_string(value.size()) + ", expected " + record_name +
                                " with " + std::to_string(field_names.size()) + " elements",
                            end));
  if (!value.is_object() && !value.is_array())
    return fail(describe_at("invalid type: " + describe_json_value(value) + ", expected " + record_name, end));
  return RecordReader(std::move(document), std::move(record_name), std::move(field_names));
}

std::optional<std::pair<const json*, json::json_pointer>> RecordReader::find(std::string_view field) const {
  const json& value = document_.value;
  if (value.is_object()) {
    auto found = value.find(field);
    if (found == value.end()) return std::nullopt;
    return std::pair{&*found, json::json_pointer() / std::string(field)};
  }
  // In an array record a field is the element at its name's position in field_names_.
  auto position = std::ranges::find(field_names_, field) - field_names_.begin();
  return std::pair{&value[static_cast<std::size_t>(position)], json::json_pointer() / static_cast<std::size_t>(position)};
}

Error RecordReader::missing(std::string_view field) const {
  // A missing field is placed at the end of the whole record, on its closing brace or bracket.
  return Error::message(
      describe_at("missing field `" + std::string(field) + "`", document_.end_of(json::json_pointer())));
}

Error RecordReader::mismatch(const json::json_pointer& at, const json& value, std::string_view expected) const {
  return Error::message(describe_at(
      "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected), document_.end_of(at)));
}

Result<std::string> RecordReader::text(std::string_view field) const {
  auto found = find(field);
  if (!found) return fail(missing(field));
  const auto& [value, at] = *found;
  if (!value->is_string()) return fail(mismatch(at, *value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> RecordReader::optional_text(std::string_view field) const {
  auto found = find(field);
  // An absent field and an explicit null both read as no text; any other non-string is still a
  // type error.
  if (!found || found->first->is_null()) return std::optional<std::string>();
  const auto& [value, at] = *found;
  if (!value->is_string()) return fail(mismatch(at, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> RecordReader::unsigned_number(std::string_view field) const {
  auto found = find(field);
  if (!found) return fail(missing(field));
  const auto& [value, at] = *found;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // nlohmann stores non-negative integers as unsigned, so a signed one here is negative: -5
  // reports "invalid value: integer `-5`, expected u64" rather than a type error.
  if (value->is_number_integer())
    return fail(Error::message(describe_at("invalid value: " + describe_json_value(*value) + ", expected u64",
                                           document_.end_of(at))));
  return fail(mismatch(at, *value, "u64"));
}

}  // namespace corvane
