#pragma once

// Installed games on disk: unpacking a verified archive into a game folder,
// reading the folders back, and starting a game.
//
// Layout of the installs root:
//   game-<id>/install.json      the Record
//   game-<id>/files/...         the unpacked archive (entry point files/game-macos)
//   .install-XXXXXX/            one staging folder per install in progress:
//       archive.zip, and install/ (the future game folder)

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "install/install_record.hpp"
#include "platform/process.hpp"

namespace corvane {

inline constexpr std::string_view native_entry_name = "game-macos";

// The game folder for `id`: installs root + "game-" + id; "Invalid game ID"
// when the id breaks the platform's rule.
Result<std::filesystem::path> folder(const std::filesystem::path& installs_root, std::string_view id);

// Unpacks `staging`/archive.zip into `staging`/install/files, writes the
// record and renames `staging`/install to the game folder. Takes over the
// staging folder: it is gone when this returns, whatever the outcome.
// `archive_sha256` is recorded exactly as given.
Status publish(const std::filesystem::path& installs_root, std::string_view id,
               const std::filesystem::path& staging, std::string_view archive_sha256);

// True for a regular file (not a link) whose header says 64-bit Mach-O
// executable; every failure is false.
bool native_entry(const std::filesystem::path& path);

// SHA-256 of a file's content as 64 lower-case hexadecimal digits.
Result<std::string> file_sha256(const std::filesystem::path& path);

struct Installed {
  std::string slug;
  bool playable = false;

  bool operator==(const Installed&) const = default;
};

struct InstalledRecord {
  Record record;
  std::filesystem::path files;
};

// The record of the game folder for `id` and the path of its `files`,
// after every check a launch relies on.
Result<InstalledRecord> read_record(const std::filesystem::path& installs_root, std::string_view id);

// The games under the installs root, in the order the file system gives
// them; a folder whose record does not pass read_record is left out. No
// installs root yet is an empty list.
Result<std::vector<Installed>> list(const std::filesystem::path& installs_root);

// Re-checks the record and the entry point's digest, then starts the entry
// point in its `files` folder through `start`.
Result<pid_t> launch(const std::filesystem::path& installs_root, std::string_view id,
                     const ProcessStarter& start = start_process);

}  // namespace corvane
