#pragma once

// The folder the archive targets unpack into: one per process, below TMPDIR,
// emptied after every input.

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

namespace corvane::fuzz {

namespace fs = std::filesystem;

inline const fs::path& scratch_folder() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return path;
}

// The names in `folder`; none when it does not exist.
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    names.insert(entry->path().filename().string());
  }
  return names;
}

// Removes `path` whatever modes an archive gave the folders below it.
inline void remove_tree(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    for (const auto& name : names_in(path)) remove_tree(path / name);
  }
  fs::remove(path, error);
}

}  // namespace corvane::fuzz
