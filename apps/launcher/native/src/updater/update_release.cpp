/*
 * Reads a release description from JSON text and picks the entry for this machine.
 * read_release_description parses the text while keeping positions, and RecordReader turns each
 * type or value problem into an error placed at the end of the offending JSON Pointer. A
 * description holds either a per-target platforms map or one top-level url and signature.
 * choose_release_entry then returns the shared entry or the first matching target key. A date-time
 * check and a UTF-8 character cut are exported beside them.
 */
#include "updater/update_release.hpp"

#include <charconv>
#include <regex>

#include "core/json_reader.hpp"

namespace corvane::shell {

namespace {

using Json = nlohmann::json;
using Pointer = Json::json_pointer;

// Reads one record of the document, placing every message where the reader stood.
class RecordReader {
 public:
  explicit RecordReader(const LocatedJson& document) : document_(document) {}

  // The message is placed where the value at pointer ends in the text.
  std::unexpected<Error> error_at(const Pointer& pointer, std::string_view message) const {
    return fail(describe_at(message, document_.end_of(pointer)));
  }

  std::unexpected<Error> invalid_type(const Pointer& pointer, std::string_view expected) const {
    return error_at(pointer, "invalid type: " + describe_json_value(document_.value.at(pointer)) +
                                 ", expected " + std::string(expected));
  }

  // An absent key and a JSON null both give no value; any other non-string is a type error.
  Result<std::optional<std::string>> optional_string(const Pointer& pointer) const {
    if (!document_.value.contains(pointer)) return std::nullopt;
    const Json& value = document_.value.at(pointer);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return invalid_type(pointer, "a string");
    return value.get<std::string>();
  }

  // Parses without a base, so a relative address is an error that carries the parser's outermost
  // message.
  Result<Url> absolute_url(const Pointer& pointer) const {
    const Json& value = document_.value.at(pointer);
    if (!value.is_string()) return invalid_type(pointer, "a string");
    auto url = Url::parse(value.get<std::string>());
    if (!url) return error_at(pointer, "invalid value: " + describe_json_value(value) + ", expected " +
                                           url.error().outermost());
    return std::move(*url);
  }

  // Both keys must be present. A null signature gets through optional_string and is then rejected
  // as not a string.
  Result<ReleaseEntry> entry(const Pointer& pointer) const {
    const Json& value = document_.value.at(pointer);
    if (!value.is_object()) return invalid_type(pointer, "struct ReleaseEntry");
    if (!value.contains("url")) return error_at(pointer, "missing field `url`");
    if (!value.contains("signature")) return error_at(pointer, "missing field `signature`");
    Url url = CORVANE_TRY(absolute_url(pointer / "url"));
    auto signature = CORVANE_TRY(optional_string(pointer / "signature"));
    if (!signature) return invalid_type(pointer / "signature", "a string");
    return ReleaseEntry{std::move(url), std::move(*signature)};
  }

  const LocatedJson& document() const { return document_; }

 private:
  const LocatedJson& document_;
};

// A leading v is dropped before parsing, so "v1.4.0" and "1.4.0" read the same.
Result<SemanticVersion> read_version(const RecordReader& reader, const Pointer& pointer) {
  const Json& value = reader.document().value.at(pointer);
  if (!value.is_string()) return reader.invalid_type(pointer, "a semantic version");
  const auto text = value.get<std::string>();
  auto version = parse_semantic_version(without_leading_v(text));
  if (!version) return reader.error_at(pointer, "invalid semantic version `" + text + "`");
  return std::move(*version);
}

Result<ReleaseDescription> read_release(const RecordReader& reader) {
  const Json& root = reader.document().value;
  const Pointer top;
  if (!root.is_object()) return reader.invalid_type(top, "struct ReleaseDescription");

  ReleaseDescription release;
  // `name` stands in for `version`; giving both is giving the version twice.
  if (root.contains("version") && root.contains("name")) return reader.error_at(top, "duplicate field `version`");
  if (!root.contains("version") && !root.contains("name")) return reader.error_at(top, "missing field `version`");
  // Example: {"name": "1.4.0"} takes its version from /name.
  release.version = CORVANE_TRY(read_version(reader, Pointer(root.contains("version") ? "/version" : "/name")));
  release.notes = CORVANE_TRY(reader.optional_string(Pointer("/notes")));
  // pub_date is only checked, never kept; an absent or null date passes.
  if (auto date = CORVANE_TRY(reader.optional_string(Pointer("/pub_date"))); date && !is_rfc3339_date_time(*date))
    return reader.error_at(Pointer("/pub_date"), "invalid value: string \"" + *date + "\", expected an RFC 3339 date-time");

  // When platforms is present, the top-level url and signature are not read at all.
  if (root.contains("platforms")) {
    const Pointer platforms("/platforms");
    if (!root.at("platforms").is_object()) return reader.invalid_type(platforms, "a map");
    std::map<std::string, ReleaseEntry> entries;
    // A malformed entry fails the whole description, with an error at that entry's own position.
    for (const auto& [key, value] : root.at("platforms").items())
      entries.emplace(key, CORVANE_TRY(reader.entry(platforms / key)));
    release.platforms = std::move(entries);
    return release;
  }
  // These two failures carry no position in the text.
  if (!root.contains("url")) return fail("the `url` field was not set on the updater response");
  Url url = CORVANE_TRY(reader.absolute_url(Pointer("/url")));
  auto signature = CORVANE_TRY(reader.optional_string(Pointer("/signature")));
  if (!signature) return fail("the `signature` field was not set on the updater response");
  release.every_target = ReleaseEntry{std::move(url), std::move(*signature)};
  return release;
}

// Reads length digits starting at position. The regex has already shaped the text; a failed parse
// would leave 0.
int number_at(std::string_view text, std::size_t position, std::size_t length) {
  int value = 0;
  std::from_chars(text.data() + position, text.data() + position + length, value);
  return value;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

Result<ReleaseDescription> read_release_description(std::string_view text) {
  const LocatedJson document = CORVANE_TRY(parse_strict_json_located(text));
  return read_release(RecordReader(document));
}

// A set every_target is returned before any key is tried. Otherwise keys are looked up in
// update_target_keys order, so "darwin-x86_64-app" wins over "darwin-x86_64".
Result<ReleaseEntry> choose_release_entry(const ReleaseDescription& release) {
  for (const auto key : update_target_keys) {
    if (release.every_target) return *release.every_target;
    if (release.platforms) {
      if (auto found = release.platforms->find(std::string(key)); found != release.platforms->end())
        return found->second;
    }
  }
  std::string tried;
  // Builds the list of tried keys, "darwin-x86_64-app", "darwin-x86_64", for the message.
  for (const auto key : update_target_keys) tried += (tried.empty() ? "\"" : ", \"") + std::string(key) + "\"";
  return fail(" None of the fallback platforms `[" + tried + "]` were found in the response `platforms` object");
}

bool is_rfc3339_date_time(std::string_view text) {
  static const std::regex shape(R"(^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}([Zz]|[+-]\d{2}:\d{2})$)");
  // libstdc++'s regex engine recurses once per repeated character, so a long
  // run of fraction digits would overflow the stack: they are checked apart.
  std::string without_fraction(text);
  // Position 19 is just past "YYYY-MM-DDTHH:MM:SS". Example: "2024-05-01T12:00:00.123Z" has ".123"
  // erased, leaving "2024-05-01T12:00:00Z" for the regex.
  if (constexpr std::size_t fraction_start = 19;
      without_fraction.size() > fraction_start && without_fraction[fraction_start] == '.') {
    const auto digits_end = without_fraction.find_first_not_of("0123456789", fraction_start + 1);
    // A dot with no digits after it is rejected, and so are digits that run to the end with no
    // zone.
    if (digits_end == fraction_start + 1 || digits_end == std::string::npos) return false;
    without_fraction.erase(fraction_start, digits_end - fraction_start);
  }
  if (!std::regex_match(without_fraction, shape)) return false;
  // The fields are read from text, whose first 19 characters match those of without_fraction.
  const int year = number_at(text, 0, 4);
  const int month = number_at(text, 5, 2);
  const int day = number_at(text, 8, 2);
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // February gains a day in leap years: 2024-02-29 passes, while 2100-02-29 fails because 2100 is
  // divisible by 100 but not by 400.
  if (day > month_days[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0)) return false;
  // A second of 60 is accepted, which allows leap seconds.
  if (number_at(text, 11, 2) > 23 || number_at(text, 14, 2) > 59 || number_at(text, 17, 2) > 60) return false;
  // The search starts at 19, past the date's hyphens. Fraction digits hold no sign, so it finds
  // the offset's sign; "Z" gives npos and skips the offset check.
  const auto zone = text.find_first_of("+-", 19);
  if (zone != std::string_view::npos &&
      (number_at(text, zone + 1, 2) > 23 || number_at(text, zone + 4, 2) > 59))
    return false;
  return true;
}

// Counts lead bytes and cuts just before the lead byte of the character at index limit. Example:
// "héllo" with limit 2 returns "hé", cut before the first l; limit 0 returns "".
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80 && characters++ == limit)
      return std::string(text.substr(0, index));
  }
  return std::string(text);
}

}  // namespace corvane::shell
