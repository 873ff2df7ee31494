#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "core/error.hpp"

namespace corvane::shell {

// The bundle an update replaces. A launcher installed as
// <Bundle>/Contents/MacOS/<executable> replaces <Bundle>; any other layout
// (a plain folder such as /opt/corvane/corvane-launcher) replaces the folder
// that holds the executable. The executable keeps its path inside the bundle,
// so the restart runs the new one from the path recorded at start.
Result<std::filesystem::path> bundle_for_executable(const std::filesystem::path& executable);

// The operating-system services the replacement relies on, as seams for tests.
// The system's temporary folder with links resolved (the unpacker refuses to
// write through links anywhere on its path), or empty when there is none.
std::filesystem::path system_temporary_folder();

struct BundlePlace {
  // Empty when the system has none; the bundle's own parent is used then.
  std::filesystem::path temporary_folder = system_temporary_folder();
  // "May this process create and remove entries in this folder?" Asked before
  // touching the bundle's parent; the kernel's EACCES/EPERM count as "no" as
  // well. Tests running as root, whom permission bits do not stop, answer "no"
  // here to take the administrator road.
  std::function<bool(const std::filesystem::path& folder)> may_write;
  // Runs a shell command with administrator rights; found on PATH.
  std::string administrator_program = "pkexec";

  static BundlePlace system();
};

// Unpacks a tar.gz package into `destination`, dropping the first component
// of every entry; an entry climbing out with ".." fails the unpacking.
Status unpack_update_package(std::span<const unsigned char> package, const std::filesystem::path& destination);

// Replaces the bundle with the package's content: unpacked beside it on the
// same device, then swapped in atomically, or moved with administrator rights
// when the bundle's folder is not ours to write.
Status replace_bundle(const std::filesystem::path& bundle, std::span<const unsigned char> package,
                      const BundlePlace& place);

// The administrator command: every path single-quoted for the shell.
std::string quote_for_shell(std::string_view text);

}  // namespace corvane::shell
