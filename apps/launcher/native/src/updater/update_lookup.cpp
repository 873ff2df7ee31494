/*
 * Turns the configured feed endpoints into concrete addresses and asks each in turn for a release
 * description. endpoint_for fills the placeholders in one endpoint. look_up_release fetches each
 * filled address under one shared deadline, parses the first usable reply and compares its version
 * with the running one.
 */
#include "updater/update_lookup.hpp"

#include <array>
#include <utility>

namespace corvane::shell {

namespace {

// Keeps letters, digits and - . _ ~ and writes every other byte as %XX in upper-case hex; for
// example "1.2.3+build" becomes "1.2.3%2Bbuild".
std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 0xF];
    }
  }
  return encoded;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again and the loop ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A release description is a few hundred bytes; the cap only keeps a broken
// or hostile feed from filling memory.
constexpr std::uint64_t release_description_limit = 1024 * 1024;

}  // namespace

Result<Url> endpoint_for(const Url& endpoint, const SemanticVersion& current_version) {
  const std::array<std::pair<std::string_view, std::string>, 4> values{{
      {"current_version", percent_encode(current_version.to_string())},
      {"target", "darwin"},
      {"arch", "x86_64"},
      {"bundle_type", "app"},
  }};
  std::string address = endpoint.href();
  for (const auto& [name, value] : values) {
    replace_all(address, "{{" + std::string(name) + "}}", value);
    // href may carry the braces percent-encoded, so both spellings are replaced.
    replace_all(address, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return Url::parse(address);
}

Result<std::optional<FoundRelease>> look_up_release(const UpdaterSettings& settings,
                                                    const UpdateClientSettings& client,
                                                    const SemanticVersion& current_version,
                                                    std::chrono::steady_clock::time_point deadline) {
  // Holds the latest endpoint failure, which is reported only when no endpoint yields a release.
  std::optional<Error> remembered;
  std::optional<ReleaseDescription> release;
  for (const Url& endpoint : settings.endpoints) {
    auto address = endpoint_for(endpoint, current_version);
    if (!address) {
      remembered = std::move(address.error());
      continue;
    }
    auto reply = fetch_update_resource(client, UpdateRequest{*address, "application/json", deadline, {}, release_description_limit});
    if (!reply) {
      remembered = std::move(reply.error());
      continue;
    }
    // A 204 means the feed has nothing newer, and it ends the search at once.
    if (reply->status == 204) return std::nullopt;
    // A status outside 2xx skips this endpoint without replacing the remembered error.
    if (reply->status < 200 || reply->status > 299) continue;
    // Not JSON at all ends the search; JSON of the wrong shape tries the next endpoint.
    if (!nlohmann::json::accept(reply->body))
      return fail("error decoding response body: the update feed did not answer with JSON");
    auto description = read_release_description(reply->body);
    if (!description) {
      remembered = std::move(description.error());
      continue;
    }
    release = std::move(*description);
    break;
  }
  if (!release) {
    if (remembered) return fail(std::move(*remembered));
    return fail("Could not fetch a valid release JSON from the remote");
  }
  // A release equal to or older than the running version counts as nothing newer.
  if (compare_versions(release->version, current_version) <= 0) return std::nullopt;
  ReleaseEntry entry = CORVANE_TRY(choose_release_entry(*release));
  return FoundRelease{release->version.to_string(), std::move(release->notes), std::move(entry)};
}

}  // namespace corvane::shell
