#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/sync.hpp"
#include "core/url.hpp"
#include "shell/app_config.hpp"
#include "shell/channel.hpp"
#include "updater/update_bundle.hpp"
#include "updater/update_http.hpp"
#include "updater/update_signature.hpp"

namespace corvane {

// An update found by the last check, kept for the install that may follow.
struct PendingUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  Url download_url;
  std::string signature;  // Base64 of the minisign signature file
  std::string pubkey;     // Base64 of the minisign public-key file
  shell::SignedVersionRule signed_version_rule = shell::SignedVersionRule::optional;
  shell::UpdateClientSettings client;
  // Set by the install, which bounds the whole download by it.
  std::optional<std::chrono::seconds> download_time_limit;
  // Fixed when the check found the update.
  shell::LauncherBundle bundle;
  shell::BundlePlace place;
};

// The self-update state; the lock is held across a whole check and a whole install.
struct LauncherUpdater {
  FairMutex pending_lock;
  std::optional<PendingUpdate> pending_update;
};

// Where the running launcher lives and how its bundle is replaced.
struct UpdateHost {
  std::filesystem::path executable;
  shell::BundlePlace place;

  // The running process: its executable as it was at start, and the
  // system's folders and checks.
  static UpdateHost current();
};

// The largest update package the install accepts. The launcher's own package
// is well under 20 MiB, and the whole package is held in memory before its
// signature can be checked: the bound keeps an endless or hostile reply from
// filling it.
inline constexpr std::uint64_t update_package_limit = 128ull * 1024 * 1024;

// A command's answer: its JSON result, or the error text the page shows.
// Keys keep the order they were written in, as the page reads them.
using UpdateAnswer = std::expected<nlohmann::ordered_json, std::string>;

// `check_launcher_update`: {"status":"unconfigured"|"current"} or
// {"status":"available","version","currentVersion","notes"}; keeps the found update.
UpdateAnswer check_launcher_update(LauncherUpdater& updater, const shell::AppConfig& config,
                                   const UpdateHost& host = UpdateHost::current());

// `install_launcher_update`: downloads the pending update with progress on
// `events`, checks its signature, replaces the bundle and asks for a restart.
// Answers null.
UpdateAnswer install_launcher_update(LauncherUpdater& updater, shell::Channel events,
                                     std::function<void()> request_restart);

}  // namespace corvane
