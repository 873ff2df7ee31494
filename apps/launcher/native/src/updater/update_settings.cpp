/*
 * Validates the updater section of the configuration JSON into UpdaterSettings.
 * read_updater_settings checks each field's type, reads endpoints as URLs along with two optional
 * flags, then refuses any non-HTTPS endpoint unless the insecure-transport flag is set.
 * is_unconfigured then tells whether the result names both a feed and a key.
 */
#include "updater/update_settings.hpp"

#include <glib.h>

#include "core/json_reader.hpp"

namespace corvane::shell {

namespace {

using Json = nlohmann::json;

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

// An absent flag reads as false; a present value that is not a boolean is an error.
Result<bool> read_flag(const Json& section, const char* key) {
  if (!section.contains(key)) return false;
  const Json& value = section.at(key);
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::vector<Url>> read_endpoints(const Json& section) {
  std::vector<Url> endpoints;
  // An absent list reads as empty, which is_unconfigured later reports as not configured.
  if (!section.contains("endpoints")) return endpoints;
  const Json& list = section.at("endpoints");
  if (!list.is_array()) return invalid_type(list, "a sequence");
  for (const Json& entry : list) {
    if (!entry.is_string()) return invalid_type(entry, "a string");
    auto url = Url::parse(entry.get<std::string>());
    // The first bad entry fails the whole list.
    if (!url) return fail("invalid value: " + describe_json_value(entry) + ", expected " + url.error().outermost());
    endpoints.push_back(std::move(*url));
  }
  return endpoints;
}

// Trims white space as Unicode defines it, not only ASCII blanks.
std::string_view trim_white_space(std::string_view text) {
  // GLib leaves out the two that Unicode also counts as white space.
  auto is_space = [](gunichar character) {
    return g_unichar_isspace(character) || character == 0x85 || character == 0x0B;
  };
  const char* start = text.data();
  const char* end = text.data() + text.size();
  // Invalid UTF-8 is returned untrimmed, so a non-empty invalid key still counts as present.
  if (!g_utf8_validate(start, static_cast<gssize>(text.size()), nullptr)) return text;
  while (start < end && is_space(g_utf8_get_char(start))) start = g_utf8_next_char(start);
  while (end > start) {
    // Steps back one whole character; null means nothing comes before end.
    const char* previous = g_utf8_find_prev_char(start, end);
    if (previous == nullptr || !is_space(g_utf8_get_char(previous))) break;
    end = previous;
  }
  return {start, static_cast<std::size_t>(end - start)};
}

}  // namespace

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& section) {
  if (!section.is_object()) return invalid_type(section, "struct Config");
  UpdaterSettings settings;
  settings.endpoints = CORVANE_TRY(read_endpoints(section));
  if (!section.contains("pubkey")) return fail("missing field `pubkey`");
  if (!section.at("pubkey").is_string()) return invalid_type(section.at("pubkey"), "a string");
  settings.pubkey = section.at("pubkey").get<std::string>();
  const bool insecure = CORVANE_TRY(read_flag(section, "dangerousInsecureTransportProtocol"));
  settings.insecure_transport = insecure ? LocalAccess::allowed : LocalAccess::refused;
  settings.require_signed_version = CORVANE_TRY(read_flag(section, "requireSignedVersion"));
  // The scheme check runs after every field is read, so a type error is reported before a scheme
  // error.
  if (!insecure) {
    for (const Url& endpoint : settings.endpoints) {
      if (endpoint.scheme() != "https")
        return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return settings;
}

bool is_unconfigured(const UpdaterSettings& settings) {
  // A key made only of white space, such as " \n", counts as missing.
  return settings.endpoints.empty() || trim_white_space(settings.pubkey).empty();
}

}  // namespace corvane::shell
