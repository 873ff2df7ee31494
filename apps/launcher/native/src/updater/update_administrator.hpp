#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace corvane::shell {

// What the administrator road of a bundle replacement works with.
struct AdministratorMove {
  std::filesystem::path bundle;
  // Relative to the bundle.
  std::filesystem::path executable;
  // Length and lower-case hex SHA-256 of the package bytes whose signature held.
  std::uint64_t package_size = 0;
  std::string package_sha256;
  // Root's own folder beside the bundle; the command makes it.
  std::filesystem::path own_folder;
};

// The digest the command checks its copy of the package against.
std::string sha256_hex(std::span<const unsigned char> bytes);

// Where the command puts the old bundle while the new one moves in; it stays
// there only when it could be put neither back nor away.
std::filesystem::path administrator_moved_aside(const std::filesystem::path& own_folder);

// The shell command run as root, with the package on its standard input.
// Root trusts nothing a user can change. It acts only where nobody else can
// swap what it works on: the bundle's folder and every folder above it
// belong to root and nobody else may write them. There it makes its own
// folder, copies at most the package's length from its standard input (a
// regular file, never a pipe or device that could stall it or fill the
// disk), and unpacks that copy only when it hashes to the signed digest. The
// tree it moves in is root's, holds only files, folders and links, and has no
// set-uid, set-gid, group or other write bits. The old bundle goes aside and
// comes back on failure. Its status is that of the move: the clean-up after
// it cannot fail an update already in place.
std::string administrator_script(const AdministratorMove& move);

// The package as the command reads it: a file in memory only this process
// can reach, holding the signed bytes.
Result<UniqueFd> package_in_memory(std::span<const unsigned char> package);

// Runs `script` with `/bin/sh -c` through `program` (the system's
// authentication prompt, found on PATH), with `package` as its standard
// input and none of this process's other descriptors; true when it ran and
// succeeded.
bool run_as_administrator(const std::string& program, const std::string& script, const UniqueFd& package);

}  // namespace corvane::shell
