#pragma once

#include <filesystem>
#include <string>

namespace corvane::shell {

// What the administrator road of a bundle replacement works with.
struct AdministratorMove {
  std::filesystem::path bundle;
  // Relative to the bundle.
  std::filesystem::path executable;
  // The new tree as this process unpacked it: the user's, and the user may still change it.
  std::filesystem::path unpacked;
  // Root's own folder beside the bundle; the command makes it.
  std::filesystem::path own_folder;
};

// Where the command puts the old bundle while the new one moves in; it stays
// there only when it could be put neither back nor away.
std::filesystem::path administrator_moved_aside(const std::filesystem::path& own_folder);

// The shell command run as root. It acts only on its own copy of the tree,
// given to root with no group or other write bits and checked for the
// executable, then moves the bundle aside and the copy in, putting the old
// bundle back on failure. Its status is that of the move: the clean-up after
// it cannot fail an update that is already in place.
std::string administrator_script(const AdministratorMove& move);

// Runs `script` with `/bin/sh -c` through `program` (the system's
// authentication prompt, found on PATH); true when it ran and succeeded.
bool run_as_administrator(const std::string& program, const std::string& script);

}  // namespace corvane::shell
