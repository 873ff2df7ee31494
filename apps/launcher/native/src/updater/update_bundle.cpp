#include "updater/update_bundle.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "updater/update_administrator.hpp"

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

constexpr std::string_view other_device = "temp directory is not on the same mount point as the app";

Result<dev_t> device_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail_errno();
  return status.st_dev;
}

bool on_device(const fs::path& path, dev_t device) {
  if (path.empty()) return false;
  const auto found = device_of(path);
  return found && *found == device;
}

// Our own unpacking and swap must not cross devices, or the swap could not be
// atomic.
Result<fs::path> work_place_for(const fs::path& bundle, const BundlePlace& place) {
  const dev_t bundle_device = CORVANE_TRY(device_of(bundle));
  if (on_device(place.temporary_folder, bundle_device)) return place.temporary_folder;
  if (on_device(bundle.parent_path(), bundle_device)) return bundle.parent_path();
  return fail(std::string(other_device));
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

// The temporary folders of one replacement of our own.
struct WorkFolders {
  fs::path backup;
  fs::path new_bundle;

  // Where the old bundle goes while the new one moves in.
  fs::path moved_aside() const { return backup / moved_aside_name; }
  void remove() const {
    remove_quietly(backup);
    remove_quietly(new_bundle);
  }
};

Result<WorkFolders> make_work_folders(const fs::path& bundle, const BundlePlace& place) {
  const fs::path where = CORVANE_TRY(work_place_for(bundle, place));
  WorkFolders work;
  work.backup = CORVANE_TRY(make_unique_folder(where, ".corvane-update-backup"));
  auto new_bundle = make_unique_folder(where, ".corvane-update-new");
  if (!new_bundle) {
    remove_quietly(work.backup);
    return fail(std::move(new_bundle.error()));
  }
  work.new_bundle = std::move(*new_bundle);
  return work;
}

enum class MoveOutcome { done, failed_in_place, failed_moved_aside };

struct Moved {
  MoveOutcome outcome;
  int error = 0;
};

// Without the swap (a file system that cannot exchange): the bundle is moved
// aside, the new one into its place, and the old one back if that fails.
Moved move_into_place(const fs::path& bundle, const WorkFolders& work) {
  if (const int error = rename_path(bundle, work.moved_aside()); error != 0) return {MoveOutcome::failed_in_place, error};
  if (const int error = rename_path(work.new_bundle, bundle); error != 0) {
    if (rename_path(work.moved_aside(), bundle) != 0) return {MoveOutcome::failed_moved_aside, error};
    return {MoveOutcome::failed_in_place, error};
  }
  return {MoveOutcome::done};
}

Moved swap_into_place(const fs::path& bundle, const WorkFolders& work) {
  const int error = rename_path(work.new_bundle, bundle, RENAME_EXCHANGE);
  if (error == 0) return {MoveOutcome::done};
  // Missing permission is the answer in a folder the user may write (a
  // bundle of someone else's there, a sticky folder): see replace_bundle.
  if (is_permission_error(error)) return {MoveOutcome::failed_in_place, error};
  return move_into_place(bundle, work);
}

// "Corvane.app" -> "Corvane (previous version).app".
fs::path previous_version_name(const fs::path& bundle) {
  return bundle.stem().string() + " (previous version)" + bundle.extension().string();
}

// The old bundle, left at `moved_aside` when the new one could not take its
// place nor the old one return, is kept where the player can find it rather
// than deleted with the work folders. Answers where it is now.
fs::path keep_previous(const fs::path& bundle, const fs::path& moved_aside) {
  const fs::path name = previous_version_name(bundle);
  std::vector<fs::path> places{bundle.parent_path() / name};
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') places.push_back(fs::path(home) / name);
  for (const auto& place : places) {
    // Never over something already there.
    if (rename_path(moved_aside, place, RENAME_NOREPLACE) == 0) return place;
  }
  return moved_aside;
}

Error previous_left_at(const fs::path& place) {
  return Error::message("failed to install the update and to restore the previous app, which was left at " +
                        place.string());
}

// After a failure: the bundle path holds a bundle again, or the old one is kept.
Error settle_failure(const fs::path& bundle, const WorkFolders& work, Error failure) {
  if (exists_without_following(bundle)) {
    work.remove();
    return failure;
  }
  const fs::path left_at = keep_previous(bundle, work.moved_aside());
  remove_quietly(work.new_bundle);
  if (left_at.parent_path() != work.backup) remove_quietly(work.backup);
  return previous_left_at(left_at);
}

void touch(const fs::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

// The new bundle is unpacked beside the old one and swapped in.
Status replace_ourselves(const LauncherBundle& bundle, std::span<const unsigned char> package,
                         const BundlePlace& place) {
  WorkFolders work = CORVANE_TRY(make_work_folders(bundle.folder, place));
  // Nothing outside the work folders changes until the package is whole on
  // disk and holds a launcher that can start.
  Status prepared = unpack_update_package(package, work.new_bundle);
  if (prepared && ::chmod(work.new_bundle.c_str(), 0755) != 0) prepared = fail_errno();
  if (prepared) prepared = check_new_bundle(work.new_bundle, bundle);
  if (!prepared) {
    work.remove();
    return prepared;
  }

  const Moved moved = swap_into_place(bundle.folder, work);
  switch (moved.outcome) {
    case MoveOutcome::done:
      touch(bundle.folder);
      // After a swap the old bundle sits in the new-bundle folder.
      work.remove();
      return {};
    case MoveOutcome::failed_in_place:
      work.remove();
      return fail_errno(moved.error);
    case MoveOutcome::failed_moved_aside:
      break;
  }
  return fail(settle_failure(bundle.folder, work, Error::from_errno(moved.error)));
}

// Unpacked here first, so that a package without a launcher is refused
// before anyone is asked for a password; root unpacks its own copy anyway.
// Without a temporary folder of ours to do it in, root's check alone stands.
Status check_before_asking(const LauncherBundle& bundle, std::span<const unsigned char> package,
                           const fs::path& temporary_folder) {
  if (temporary_folder.empty()) return {};
  const auto folder = make_unique_folder(temporary_folder, ".corvane-update-check");
  if (!folder) return {};
  Status checked = unpack_update_package(package, *folder);
  if (checked) checked = check_new_bundle(*folder, bundle);
  remove_quietly(*folder);
  return checked;
}

// A fresh name for root's folder beside the bundle. Should it be taken after
// all, the command stops before touching anything.
Result<fs::path> administrator_folder_for(const fs::path& bundle) {
  unsigned char random[6];
  if (::getentropy(random, sizeof random) != 0) return fail_errno();
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return bundle.parent_path() / (std::string(".corvane-update-admin-") + hex);
}

constexpr std::string_view administrator_failed = "Failed to move the new app into place";

// Root's command reads paths through the shell and its tools, where a control
// character can make one path read as another; no launcher's folder needs one.
bool holds_control_character(const fs::path& path) {
  return std::ranges::any_of(path.native(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

Status replace_as_administrator(const LauncherBundle& bundle, std::span<const unsigned char> package,
                                const BundlePlace& place) {
  if (holds_control_character(bundle.folder)) return fail(std::string(administrator_failed));
  // Root's moves beside the bundle must stay renames on one device.
  const dev_t bundle_device = CORVANE_TRY(device_of(bundle.folder));
  if (!on_device(bundle.folder.parent_path(), bundle_device)) return fail(std::string(other_device));
  CORVANE_TRY_STATUS(check_before_asking(bundle, package, place.temporary_folder));
  const UniqueFd input = CORVANE_TRY(package_in_memory(package));
  const fs::path own_folder = CORVANE_TRY(administrator_folder_for(bundle.folder));
  const AdministratorMove move{bundle.folder, bundle.executable, package.size(), sha256_hex(package), own_folder};
  if (run_as_administrator(place.administrator_program, administrator_script(move), input)) return {};
  if (exists_without_following(bundle.folder)) return fail(std::string(administrator_failed));
  return fail(previous_left_at(keep_previous(bundle.folder, administrator_moved_aside(own_folder))));
}

}  // namespace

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

Status replace_bundle(const LauncherBundle& bundle, std::span<const unsigned char> package, const BundlePlace& place) {
  // Root is asked only where the user could not make the move at all. In a
  // folder the user may write, root would work where the user can swap what
  // it works on.
  if (place.may_write && !place.may_write(bundle.folder.parent_path()))
    return replace_as_administrator(bundle, package, place);
  return replace_ourselves(bundle, package, place);
}

}  // namespace corvane::shell
