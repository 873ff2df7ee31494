#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "updater/update_http.hpp"
#include "updater/update_release.hpp"
#include "updater/update_settings.hpp"

namespace corvane::shell {

// A release newer than the running launcher, with the entry for this machine.
struct FoundRelease {
  std::string version;          // canonical form
  std::optional<std::string> notes;
  ReleaseEntry entry;
};

// Asks the endpoints in order for a release description and decides whether
// it is newer than `current_version`. No value: the feed offers nothing newer.
Result<std::optional<FoundRelease>> look_up_release(const UpdaterSettings& settings,
                                                    const UpdateClientSettings& client,
                                                    const SemanticVersion& current_version,
                                                    std::chrono::steady_clock::time_point deadline);

// The endpoint with its placeholders ("{{current_version}}", "{{target}}",
// "{{arch}}", "{{bundle_type}}", plain or percent-encoded) filled in.
Result<Url> endpoint_for(const Url& endpoint, const SemanticVersion& current_version);

}  // namespace corvane::shell
