#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace corvane::stub {

// One member of a ZIP archive. A name ending in "/" is a folder. `mode` is a
// Unix mode; without file-type bits it gets a regular file's or a folder's
// type from the name, so tests can also write links (0120777) and the like.
struct ArchiveEntry {
  std::string name;
  std::string bytes;
  std::uint32_t mode = 0644;
};

// The archive's bytes, or libzip's error text. Every member carries the same
// fixed time stamp, so equal entries always give equal bytes.
std::expected<std::string, std::string> build_archive(std::span<const ArchiveEntry> entries);

// A stand-in for a 64-bit x86-64 Mach-O executable: a valid header and
// padding, with `seed` mixed into the tail so every game's entry differs.
std::string macho_executable(std::string_view seed);

// The build archive of one game: `game-macos` (mode 0755), a folder
// and a few content files.
std::expected<std::string, std::string> build_game_archive(std::string_view slug);

}  // namespace corvane::stub
