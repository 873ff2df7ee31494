#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/url_policy.hpp"
#include "install/download_record.hpp"

namespace corvane {

// One progress message of an install.
struct Progress {
  std::string phase;  // "Downloading" or "Installing"
  std::uint64_t received = 0;
  std::uint64_t total = 0;

  bool operator==(const Progress&) const = default;
};
nlohmann::ordered_json to_json(const Progress& progress);
using ProgressSink = std::function<void(const Progress&)>;

// Size from 1 byte to 4 GiB and a 64-digit hexadecimal digest, else
// "Invalid download metadata".
Status check_download_metadata(const Download& download);

struct DownloadLimits {
  std::chrono::milliseconds connect{20'000};
  std::chrono::seconds without_data{45};
  std::chrono::milliseconds progress_interval{75};
};

// Streams the archive into a fresh staging folder under `installs_root`,
// counting, hashing and reporting progress, and checks size and digest.
// Answers the staging folder, which then holds archive.zip; on failure no
// staging folder is left behind.
Result<std::filesystem::path> download_archive(const Download& download, LocalAccess local,
                                               const std::filesystem::path& installs_root,
                                               const ProgressSink& progress, const DownloadLimits& limits = {});

}  // namespace corvane
