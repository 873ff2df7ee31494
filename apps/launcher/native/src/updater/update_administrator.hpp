#pragma once

#include <filesystem>
#include <string>

namespace corvane::shell {

// What the administrator road of a bundle replacement works with.
struct AdministratorMove {
  std::filesystem::path bundle;
  // Relative to the bundle.
  std::filesystem::path executable;
  // The package as this process received it, in a folder of the user's.
  std::filesystem::path package;
  // Lower-case hex SHA-256 of the package bytes whose signature held.
  std::string package_sha256;
  // Root's own folder beside the bundle; the command makes it.
  std::filesystem::path own_folder;
};

// Where the command puts the old bundle while the new one moves in; it stays
// there only when it could be put neither back nor away.
std::filesystem::path administrator_moved_aside(const std::filesystem::path& own_folder);

// The shell command run as root. Everything this process leaves on disk is
// the user's to change until the prompt is answered, so the command works only
// on its own copy of the package, checked against the digest of the signed
// bytes, and unpacks that into its own folder: owned by root, no group or
// other write bits, the executable in place. Then it moves the bundle aside
// and the new one in, putting the old one back on failure. Its status is that
// of the move: the clean-up after it cannot fail an update already in place.
std::string administrator_script(const AdministratorMove& move);

// Runs `script` with `/bin/sh -c` through `program` (the system's
// authentication prompt, found on PATH); true when it ran and succeeded.
bool run_as_administrator(const std::string& program, const std::string& script);

}  // namespace corvane::shell
