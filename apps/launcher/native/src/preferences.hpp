#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace corvane {

enum class Locale { ru, en, uk };

// "ru", "en", "uk": the only accepted spellings.
std::string_view locale_text(Locale locale);
std::optional<Locale> locale_from_text(std::string_view text);

// A preference that was never set stays absent; nothing is defaulted here.
struct Preferences {
  std::optional<Locale> locale;
  std::optional<bool> sounds_on;
  bool operator==(const Preferences&) const = default;
};

inline constexpr std::string_view preferences_file_name = "launcher-preferences.json";

// Reads a value in the file's form: an object with the optional keys "locale"
// and "soundsOn" (other keys skipped, null meaning absent), or the two values
// as an array. A language may also be written as {"en":null}. The error is a
// reason such as "unknown variant `EN`, expected one of `ru`, `en`, `uk`",
// which the dispatcher puts into its "invalid args" answer for a patch.
Result<Preferences> decode_preferences(const nlohmann::json& value);

// The whole file's text: strict JSON (no key twice, nothing after the value)
// holding a value as decode_preferences reads it.
Result<Preferences> parse_preferences_file(std::string_view text);

// The JSON form answered by get_preferences; absent fields are left out.
nlohmann::json to_json(const Preferences& preferences);

// The file's text: compact, "locale" before "soundsOn", no final newline;
// "{}" when both are absent.
std::string serialize_preferences(const Preferences& preferences);

// Preferences kept in memory and in one file. The value in memory changes
// only once the file holding it has replaced the old one.
class PreferenceStore {
 public:
  // Never fails: a missing, unreadable or undecodable file gives empty
  // preferences, and the file stays as it is until the next save.
  static PreferenceStore open(std::filesystem::path path);

  // Moving hands over the value; only move a store nobody else uses yet.
  PreferenceStore(PreferenceStore&& other) noexcept;
  PreferenceStore& operator=(PreferenceStore&&) = delete;

  Preferences get() const;

  // Sets the fields that `patch` sets (a patch never removes one) and
  // rewrites the whole file. On failure memory and disk are unchanged.
  Status save(const Preferences& patch);

  const std::filesystem::path& path() const { return path_; }

 private:
  PreferenceStore(std::filesystem::path path, Preferences current);

  std::filesystem::path path_;
  // Held across a whole save, so memory and the file never disagree.
  mutable std::mutex mutex_;
  Preferences current_;
};

}  // namespace corvane
