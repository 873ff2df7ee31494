/*
 * Writes and reads the install record. serialize_record emits a compact object. parse_record runs
 * the strict located parser, then accepts either an object or a five-element array. Both forms
 * decode into DecodedFields, whose slots follow record_fields. Every error message carries the
 * line and column where the offending value ends in the text.
 */
#include "install/install_record.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;
using Pointer = Json::json_pointer;

// text must be a string; optional_text may also be null or, in the object form, absent.
enum class FieldKind { text, optional_text };

struct FieldRule {
  std::string_view key;
  FieldKind kind;
};

// Declaration order: the key order on disk and the element order of the array form.
constexpr std::array<FieldRule, 5> record_fields{{
    {"slug", FieldKind::text},
    {"platform", FieldKind::text},
    {"entry", FieldKind::optional_text},
    {"entry_sha256", FieldKind::optional_text},
    {"archive_sha256", FieldKind::text},
}};

// One slot per rule, indexed like record_fields. A slot stays empty only when an optional field is
// null or absent.
struct DecodedFields {
  std::array<std::optional<std::string>, record_fields.size()> values;
};

std::unexpected<Error> located_failure(const std::string& message, const LocatedJson& document,
                                       const Pointer& pointer) {
  // Errors point at the place in the text where the value at `pointer` ends; the empty pointer
  // stands for the whole document.
  return fail(describe_at(message, document.end_of(pointer)));
}

Result<std::optional<std::string>> decode_field(const FieldRule& rule, const Json& value,
                                                const LocatedJson& document, const Pointer& pointer) {
  // Any string passes for either kind, the empty string included. Null passes only for optional
  // fields; numbers, booleans, arrays and objects always fail.
  if (value.is_string()) return value.get<std::string>();
  if (rule.kind == FieldKind::optional_text && value.is_null()) return std::nullopt;
  return located_failure("invalid type: " + describe_json_value(value) + ", expected a string",
                         document, pointer);
}

bool before(const TextLocation& left, const TextLocation& right) {
  return left.line != right.line ? left.line < right.line : left.column < right.column;
}

// A field-by-field reader meets the fields in the order the text gives them,
// so the first wrong value in the text is the one reported.
Result<DecodedFields> decode_object(const LocatedJson& document) {
  std::vector<std::size_t> present;
  for (std::size_t index = 0; index < record_fields.size(); ++index) {
    if (document.value.contains(record_fields[index].key)) present.push_back(index);
  }
  auto pointer_of = [](std::size_t index) { return Pointer("/" + std::string(record_fields[index].key)); };
  // Present fields are sorted by where their values end in the text. With {"platform": 1, "slug":
  // 2}, the platform error is reported even though slug comes first in record_fields.
  std::ranges::sort(present, [&](std::size_t left, std::size_t right) {
    return before(document.end_of(pointer_of(left)), document.end_of(pointer_of(right)));
  });
  DecodedFields fields;
  for (std::size_t index : present) {
    const FieldRule& rule = record_fields[index];
    fields.values[index] = CORVANE_TRY(
        decode_field(rule, document.value.at(rule.key), document, pointer_of(index)));
  }
  // Missing required fields are checked only after every present value has decoded, so a wrong
  // type is reported before a missing field. The location given is the end of the whole document.
  for (std::size_t index = 0; index < record_fields.size(); ++index) {
    const FieldRule& rule = record_fields[index];
    if (rule.kind == FieldKind::text && !document.value.contains(rule.key)) {
      return located_failure("missing field `" + std::string(rule.key) + "`", document, Pointer());
    }
  }
  return fields;
}

Result<DecodedFields> decode_array(const LocatedJson& document) {
  const Json& values = document.value;
  DecodedFields fields;
  // Elements decode in position order, at most five. In a six-element array a bad type among the
  // first five is reported before the length, and the sixth is never read.
  for (std::size_t index = 0; index < record_fields.size() && index < values.size(); ++index) {
    fields.values[index] = CORVANE_TRY(decode_field(record_fields[index], values[index], document,
                                                    Pointer("/" + std::to_string(index))));
  }
  // For a four-element array of strings, all four decode first and then the length error is
  // returned.
  if (values.size() != record_fields.size()) {
    return located_failure("invalid length " + std::to_string(values.size()) +
                               ", expected struct Record with 5 elements",
                           document, Pointer());
  }
  return fields;
}

}  // namespace

std::string serialize_record(const Record& record) {
  auto optional_text = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps insertion order, so the keys appear as slug, platform, entry, entry_sha256,
  // archive_sha256, and dump() without an indent gives one line.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["slug"] = record.slug;
  value["platform"] = record.platform;
  value["entry"] = optional_text(record.entry);
  value["entry_sha256"] = optional_text(record.entry_sha256);
  value["archive_sha256"] = record.archive_sha256;
  return value.dump();
}

Result<Record> parse_record(std::string_view text) {
  const LocatedJson document = CORVANE_TRY(parse_strict_json_located(text));
  DecodedFields fields;
  // Any value other than an object or an array, such as a bare string or a number, fails at the
  // document's location.
  if (document.value.is_object()) {
    fields = CORVANE_TRY(decode_object(document));
  } else if (document.value.is_array()) {
    fields = CORVANE_TRY(decode_array(document));
  } else {
    return located_failure("invalid type: " + describe_json_value(document.value) +
                               ", expected struct Record",
                           document, Pointer());
  }
  auto& values = fields.values;
  // Slots 0, 1 and 4 are required text and are filled whenever decoding succeeded, so these
  // dereferences never meet an empty optional.
  return Record{*std::move(values[0]), *std::move(values[1]), std::move(values[2]),
                std::move(values[3]), *std::move(values[4])};
}

}  // namespace corvane
