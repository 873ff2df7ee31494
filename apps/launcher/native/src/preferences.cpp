/*
 * Reads preferences from JSON, in object or array form, and writes them back with a fixed key
 * order. PreferenceStore loads the file once and accepts any read or decode failure as empty
 * preferences. On save it merges the patch into a copy and replaces the whole file atomically.
 * Memory is updated only after that, all under one mutex.
 */
#include "preferences.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/json_reader.hpp"
#include "platform/atomic_file.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;

// This one table serves both locale_text and locale_from_text. A Locale with no row here gives an
// empty view from locale_text and can never be decoded.
constexpr std::array<std::pair<Locale, std::string_view>, 3> locale_texts{{
    {Locale::ru, "ru"},
    {Locale::en, "en"},
    {Locale::uk, "uk"},
}};

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

// The match is exact and case-sensitive, so "EN" fails with the unknown-variant message.
Result<Locale> decode_variant_name(const std::string& name) {
  if (auto locale = locale_from_text(name)) return *locale;
  return fail("unknown variant `" + name + "`, expected one of `ru`, `en`, `uk`");
}

// A language is its text, or an object naming it with a null value.
Result<std::optional<Locale>> decode_locale(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return CORVANE_TRY(decode_variant_name(value.get<std::string>()));
  if (!value.is_object()) return invalid_type(value, "enum Locale");
  // {"en":null} is accepted, while {"en":null,"ru":null} fails here. {"en":1} passes this check
  // but fails below as not a unit variant.
  if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
  const auto entry = value.begin();
  Locale locale = CORVANE_TRY(decode_variant_name(entry.key()));
  if (!entry.value().is_null()) return invalid_type(entry.value(), "unit variant");
  return locale;
}

Result<std::optional<bool>> decode_sounds_on(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// The locale is decoded first, so when both fields are bad, the locale's error is the one
// reported.
Result<Preferences> decode_fields(const Json& locale, const Json& sounds_on) {
  Preferences preferences;
  preferences.locale = CORVANE_TRY(decode_locale(locale));
  preferences.sounds_on = CORVANE_TRY(decode_sounds_on(sounds_on));
  return preferences;
}

// Only fields the patch sets are copied. For example, current {ru, true} with patch {absent,
// false} gives {ru, false}.
Preferences merge(Preferences current, const Preferences& patch) {
  if (patch.locale) current.locale = patch.locale;
  if (patch.sounds_on) current.sounds_on = patch.sounds_on;
  return current;
}

// Plain reads rather than a stream: a stream throws when the path names a
// folder, and loading must never fail.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 is end of file and a negative count is a real error. The descriptor is closed
    // on both paths, and an error throws away the text read so far.
    if (count <= 0) {
      ::close(descriptor);
      if (count < 0) return std::nullopt;
      return text;
    }
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace

std::string_view locale_text(Locale locale) {
  for (const auto& [value, text] : locale_texts) {
    if (value == locale) return text;
  }
  return {};
}

std::optional<Locale> locale_from_text(std::string_view text) {
  for (const auto& [value, candidate] : locale_texts) {
    if (candidate == text) return value;
  }
  return std::nullopt;
}

Result<Preferences> decode_preferences(const nlohmann::json& value) {
  // A default-constructed json is null, so a missing key decodes exactly like an explicit null.
  static const Json absent;
  if (value.is_object()) {
    const auto locale = value.find("locale");
    const auto sounds_on = value.find("soundsOn");
    return decode_fields(locale == value.end() ? absent : *locale,
                         sounds_on == value.end() ? absent : *sounds_on);
  }
  if (value.is_array()) {
    // The array form is positional, [locale, soundsOn]; ["en", true] decodes, while ["en"] fails
    // with "invalid length 1".
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct Preferences with 2 elements");
    }
    return decode_fields(value[0], value[1]);
  }
  // Any other type, such as a number or a string, is rejected as a whole.
  return invalid_type(value, "struct Preferences");
}

Result<Preferences> parse_preferences_file(std::string_view text) {
  return decode_preferences(CORVANE_TRY(parse_strict_json(text)));
}

nlohmann::json to_json(const Preferences& preferences) {
  Json value = Json::object();
  if (preferences.locale) value["locale"] = locale_text(*preferences.locale);
  if (preferences.sounds_on) value["soundsOn"] = *preferences.sounds_on;
  return value;
}

std::string serialize_preferences(const Preferences& preferences) {
  // Ordered explicitly: the file's key order is part of its form.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  if (preferences.locale) value["locale"] = locale_text(*preferences.locale);
  if (preferences.sounds_on) value["soundsOn"] = *preferences.sounds_on;
  return value.dump();
}

PreferenceStore::PreferenceStore(std::filesystem::path path, Preferences current)
    : path_(std::move(path)), current_(current) {}

// The value is copied through other.get(), under the other store's lock. The new store has its own
// fresh mutex.
PreferenceStore::PreferenceStore(PreferenceStore&& other) noexcept
    : path_(std::move(other.path_)), current_(other.get()) {}

PreferenceStore PreferenceStore::open(std::filesystem::path path) {
  Preferences loaded;
  if (auto text = read_whole_file(path)) {
    // A decode error is dropped here, which leaves the loaded preferences empty.
    if (auto decoded = parse_preferences_file(*text)) loaded = *decoded;
  }
  return PreferenceStore(std::move(path), loaded);
}

Preferences PreferenceStore::get() const {
  std::lock_guard lock(mutex_);
  return current_;
}

Status PreferenceStore::save(const Preferences& patch) {
  std::lock_guard lock(mutex_);
  // The merge works on a copy; current_ keeps the old value until the file has been replaced.
  const Preferences merged = merge(current_, patch);

  // A bare file name lives in the working folder; only an empty path or a
  // root has no folder to write into.
  if (!path_.has_relative_path()) return fail("Invalid preferences path");
  // "prefs.json" has an empty parent, so no folder is made. For "/a/b/c.json" the folders "/a/b"
  // are created when missing.
  const std::filesystem::path folder = path_.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail_errno(error.value());
  }
  // On failure this returns before current_ is assigned, so memory still matches the old file.
  CORVANE_TRY_STATUS(replace_file_atomically(path_, serialize_preferences(merged)));
  current_ = merged;
  return {};
}

}  // namespace corvane
