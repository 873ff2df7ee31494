#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "updater/launcher_bundle.hpp"

namespace corvane::shell {

// The operating-system services the replacement relies on, as seams for tests.
// The system's temporary folder with links resolved (the unpacker refuses to
// write through links anywhere on its path), or empty when there is none.
std::filesystem::path system_temporary_folder();

struct BundlePlace {
  // Empty when the system has none; the bundle's own parent is used then.
  std::filesystem::path temporary_folder = system_temporary_folder();
  // "May this process create and remove entries in this folder?" Asked of
  // the bundle's parent before anything else: only a "no" takes the
  // administrator road. Tests running as root, whom permission bits do not
  // stop, answer "no" here to take it.
  std::function<bool(const std::filesystem::path& folder)> may_write;
  // Runs a shell command with administrator rights; found on PATH.
  std::string administrator_program = "pkexec";

  static BundlePlace system();
};

// Unpacks a tar.gz package into `destination`, dropping the first component
// of every entry; an entry climbing out with "..", one that is no file,
// folder or link, or a hard link carrying data fails the unpacking. Set-uid
// and set-gid bits are dropped.
Status unpack_update_package(std::span<const unsigned char> package, const std::filesystem::path& destination);

// Replaces the bundle with the package's content: unpacked beside it on the
// same device, then swapped in atomically, or unpacked and moved in anew with
// administrator rights when the bundle's folder is not ours to write. Where it
// is ours, the system's refusal of the swap is the answer. The old bundle
// stays unless the new one holds the launcher (check_new_bundle).
Status replace_bundle(const LauncherBundle& bundle, std::span<const unsigned char> package,
                      const BundlePlace& place);

// The administrator command: every path single-quoted for the shell.
std::string quote_for_shell(std::string_view text);

}  // namespace corvane::shell
