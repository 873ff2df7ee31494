#include "updater/update_bundle.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace corvane::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view moved_aside_name = "current_app";

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }

}  // namespace

fs::path system_temporary_folder() {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) return {};
  fs::path resolved = fs::canonical(folder, error);
  return error ? fs::path() : resolved;
}

namespace {

Result<dev_t> device_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail_errno();
  return status.st_dev;
}

// Unpacking and the swap must not cross devices, or the swap could not be atomic.
Result<fs::path> work_place_for(const fs::path& bundle, const BundlePlace& place) {
  const dev_t bundle_device = CORVANE_TRY(device_of(bundle));
  if (!place.temporary_folder.empty())
    if (auto device = device_of(place.temporary_folder); device && *device == bundle_device)
      return place.temporary_folder;
  if (auto device = device_of(bundle.parent_path()); device && *device == bundle_device) return bundle.parent_path();
  return fail("temp directory is not on the same mount point as the app");
}

Result<fs::path> make_unique_folder(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail_errno();
  return fs::path(pattern);
}

bool exists_without_following(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

int rename_path(const fs::path& from, const fs::path& to, unsigned flags = 0) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

// The temporary folders of one replacement.
struct WorkFolders {
  fs::path backup;
  fs::path new_bundle;

  fs::path moved_aside() const { return backup / moved_aside_name; }
  void remove() const {
    remove_quietly(backup);
    remove_quietly(new_bundle);
  }
};

enum class MoveOutcome { done, needs_administrator, failed_in_place, failed_moved_aside };

struct Moved {
  MoveOutcome outcome;
  int error = 0;
};

// Without the swap (a file system that cannot exchange): the bundle is moved
// aside, the new one into its place, and the old one back if that fails.
Moved move_into_place(const fs::path& bundle, const WorkFolders& work) {
  if (const int error = rename_path(bundle, work.moved_aside()); error != 0)
    return {is_permission_error(error) ? MoveOutcome::needs_administrator : MoveOutcome::failed_in_place, error};
  if (const int error = rename_path(work.new_bundle, bundle); error != 0) {
    if (rename_path(work.moved_aside(), bundle) != 0) return {MoveOutcome::failed_moved_aside, error};
    return {is_permission_error(error) ? MoveOutcome::needs_administrator : MoveOutcome::failed_in_place, error};
  }
  return {MoveOutcome::done};
}

Moved swap_into_place(const fs::path& bundle, const WorkFolders& work, const BundlePlace& place) {
  if (place.may_write && !place.may_write(bundle.parent_path())) return {MoveOutcome::needs_administrator, EACCES};
  const int error = rename_path(work.new_bundle, bundle, RENAME_EXCHANGE);
  if (error == 0) return {MoveOutcome::done};
  if (is_permission_error(error)) return {MoveOutcome::needs_administrator, error};
  return move_into_place(bundle, work);
}

// The same moves as one shell command run with administrator rights. There is
// no command-line tool for an atomic exchange on this system, so this road
// moves the bundle aside and the new one in, putting the old one back on failure.
std::string administrator_script(const fs::path& bundle, const WorkFolders& work) {
  const auto bundle_path = quote_for_shell(bundle.string());
  const auto aside = quote_for_shell(work.moved_aside().string());
  return "mv -T -- " + bundle_path + " " + aside + " || exit 1; " +
         "if ! mv -T -- " + quote_for_shell(work.new_bundle.string()) + " " + bundle_path + "; then mv -T -- " +
         aside + " " + bundle_path + "; exit 1; fi; rm -rf -- " + quote_for_shell(work.backup.string());
}

bool run_as_administrator(const std::string& program, const std::string& script) {
  std::vector<std::string> arguments{program, "/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "Corvane.app" -> "Corvane (previous version).app".
fs::path previous_version_name(const fs::path& bundle) {
  return bundle.stem().string() + " (previous version)" + bundle.extension().string();
}

// After a failure: the bundle path holds a bundle again, or the old bundle is
// kept somewhere the player can find it rather than deleted with the work folders.
Error settle_failure(const fs::path& bundle, const WorkFolders& work, Error failure) {
  if (exists_without_following(bundle)) {
    work.remove();
    return failure;
  }
  fs::path left_at = work.moved_aside();
  const fs::path name = previous_version_name(bundle);
  std::vector<fs::path> places{bundle.parent_path() / name};
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') places.push_back(fs::path(home) / name);
  for (const auto& place : places) {
    // Never over something already there.
    if (rename_path(left_at, place, RENAME_NOREPLACE) == 0) {
      left_at = place;
      break;
    }
  }
  remove_quietly(work.new_bundle);
  if (left_at != work.moved_aside()) remove_quietly(work.backup);
  return Error::message("failed to install the update and to restore the previous app, which was left at " +
                        left_at.string());
}

void touch(const fs::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

}  // namespace

Result<fs::path> bundle_for_executable(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (executable.empty() || folder.empty() || !folder.has_parent_path())
    return fail("Failed to determine updater package extract path.");
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
    const fs::path bundle = folder.parent_path().parent_path();
    if (bundle.empty() || bundle == bundle.root_path()) return fail("Failed to determine updater package extract path.");
    return bundle;
  }
  return folder;
}

BundlePlace BundlePlace::system() {
  BundlePlace place;
  place.may_write = [](const fs::path& folder) { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0; };
  return place;
}

std::string quote_for_shell(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

Status replace_bundle(const fs::path& bundle, std::span<const unsigned char> package, const BundlePlace& place) {
  const fs::path work_place = CORVANE_TRY(work_place_for(bundle, place));
  WorkFolders work;
  work.backup = CORVANE_TRY(make_unique_folder(work_place, ".corvane-update-backup"));
  auto new_bundle = make_unique_folder(work_place, ".corvane-update-new");
  if (!new_bundle) {
    remove_quietly(work.backup);
    return fail(std::move(new_bundle.error()));
  }
  work.new_bundle = std::move(*new_bundle);

  // Nothing outside the work folders changes until the package is whole on disk.
  if (auto unpacked = unpack_update_package(package, work.new_bundle); !unpacked) {
    work.remove();
    return unpacked;
  }
  if (::chmod(work.new_bundle.c_str(), 0755) != 0) {
    const int error = errno;
    work.remove();
    return fail_errno(error);
  }

  const Moved moved = swap_into_place(bundle, work, place);
  switch (moved.outcome) {
    case MoveOutcome::done:
      touch(bundle);
      // After a swap the old bundle sits in the new-bundle folder.
      work.remove();
      return {};
    case MoveOutcome::failed_in_place:
      work.remove();
      return fail_errno(moved.error);
    case MoveOutcome::failed_moved_aside:
      return fail(settle_failure(bundle, work, Error::from_errno(moved.error)));
    case MoveOutcome::needs_administrator:
      break;
  }
  if (!run_as_administrator(place.administrator_program, administrator_script(bundle, work)))
    return fail(settle_failure(bundle, work, Error::message("Failed to move the new app into place")));
  touch(bundle);
  work.remove();
  return {};
}

}  // namespace corvane::shell
