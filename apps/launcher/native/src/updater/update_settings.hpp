#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/url.hpp"
#include "core/url_policy.hpp"

namespace corvane::shell {

// The "updater" section of the compiled-in configuration.
struct UpdaterSettings {
  std::vector<Url> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  // `dangerousInsecureTransportProtocol`: plain HTTP to a loopback host is allowed.
  LocalAccess insecure_transport = LocalAccess::refused;
  bool require_signed_version = false;
};

// Reads the section; without the insecure-transport flag every endpoint must be HTTPS.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json& section);

// The section names no feed or no key, so this build cannot update itself.
bool is_unconfigured(const UpdaterSettings& settings);

}  // namespace corvane::shell
