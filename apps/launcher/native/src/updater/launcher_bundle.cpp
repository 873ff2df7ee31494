/*
 * Finds the folder a launcher update replaces, from the running executable's path, and checks that
 * an unpacked tree may take its place. An executable in Name.app/Contents/MacOS gives the .app
 * folder. Otherwise its own folder counts only when it holds the marker file with the expected
 * first line. check_new_bundle applies the same marker test to the new tree.
 */
#include "updater/launcher_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

namespace corvane::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view no_bundle = "Failed to determine updater package extract path.";

// An empty path or a root such as "/" is never a bundle.
bool is_whole_file_system(const fs::path& folder) { return folder.empty() || folder == folder.root_path(); }

// Opened without following a link or waiting on a FIFO planted in its place.
bool carries_marker(const fs::path& folder) {
  const int file = ::open((folder / bundle_marker_name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  struct stat status {};
  std::array<char, 64> buffer{};
  ssize_t length = -1;
  // Only a regular file is read, in one read of at most 64 bytes.
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) length = ::read(file, buffer.data(), buffer.size());
  ::close(file);
  if (length < 0) return false;
  const std::string_view content(buffer.data(), static_cast<std::size_t>(length));
  // With no line break, find gives npos and the whole read counts as the first line, so a marker
  // without a trailing newline still matches.
  return content.substr(0, content.find('\n')) == bundle_marker_text;
}

}  // namespace

Result<LauncherBundle> bundle_for_executable(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  // A bare name such as "launcher", or a one-name folder as in "bin/launcher", gives no bundle.
  if (executable.empty() || folder.empty() || !folder.has_parent_path()) return fail(std::string(no_bundle));
  // Only a folder named as an application is one: a launcher kept at
  // ~/Contents/MacOS/ would otherwise have the whole home folder replaced.
  const fs::path app = folder.parent_path().parent_path();
  // /Applications/Corvane.app/Contents/MacOS/corvane gives folder /Applications/Corvane.app and
  // executable Contents/MacOS/corvane.
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents" && app.extension() == ".app" &&
      !is_whole_file_system(app))
    return LauncherBundle{app, fs::path("Contents") / "MacOS" / executable.filename(), BundleKind::app_folder};
  if (is_whole_file_system(folder) || !carries_marker(folder)) return fail(std::string(no_bundle));
  return LauncherBundle{folder, executable.filename(), BundleKind::marked_folder};
}

Status check_new_bundle(const fs::path& tree, const LauncherBundle& bundle) {
  struct stat status {};
  const fs::path executable = tree / bundle.executable;
  // lstat makes a link in the executable's place fail, and at least one execute bit must be set.
  if (::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0)
    return fail("the update package holds no executable file at `" + bundle.executable.string() + "`");
  if (bundle.kind == BundleKind::marked_folder && !carries_marker(tree))
    return fail("the update package does not carry the launcher's `" + std::string(bundle_marker_name) + "` marker");
  return {};
}

}  // namespace corvane::shell
