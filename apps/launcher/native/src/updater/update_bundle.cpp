#include "updater/update_bundle.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<dev_t> device_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail_errno();
  return status.st_dev;
}

// How the new bundle gets into the bundle's place.
enum class Road { swap, administrator };

struct WorkPlace {
  fs::path folder;
  Road road;
};

bool on_device(const fs::path& path, dev_t device) {
  if (path.empty()) return false;
  const auto found = device_of(path);
  return found && *found == device;
}

// Our own unpacking and swap must not cross devices, or the swap could not be
// atomic. A parent that is not ours to write rules out our own swap anyway:
// the administrator copies the tree over from wherever it was unpacked.
Result<WorkPlace> work_place_for(const fs::path& bundle, const BundlePlace& place) {
  const dev_t bundle_device = CORVANE_TRY(device_of(bundle));
  const fs::path parent = bundle.parent_path();
  if (on_device(place.temporary_folder, bundle_device)) return WorkPlace{place.temporary_folder, Road::swap};
  if (!on_device(parent, bundle_device)) return fail("temp directory is not on the same mount point as the app");
  if (!place.temporary_folder.empty() && place.may_write && !place.may_write(parent))
    return WorkPlace{place.temporary_folder, Road::administrator};
  return WorkPlace{parent, Road::swap};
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
  Road road = Road::swap;
  fs::path backup;
  fs::path new_bundle;
  // Root's own folder beside the bundle, made by the administrator command.
  fs::path administrator;

  // Where the old bundle goes while the new one moves in.
  fs::path moved_aside() const {
    return road == Road::swap ? backup / moved_aside_name : administrator_moved_aside(administrator);
  }
  void remove() const {
    remove_quietly(backup);
    remove_quietly(new_bundle);
  }
};

// The new-bundle folder ".corvane-update-new-Ab12Cd" gives root's folder
// ".corvane-update-admin-Ab12Cd" beside the bundle. Should that name be taken
// after all, the command stops before touching anything.
fs::path administrator_folder_for(const fs::path& bundle, const fs::path& new_bundle) {
  const std::string name = new_bundle.filename().string();
  return bundle.parent_path() / (".corvane-update-admin-" + name.substr(name.rfind('-') + 1));
}

Result<WorkFolders> make_work_folders(const fs::path& bundle, const BundlePlace& place) {
  const WorkPlace where = CORVANE_TRY(work_place_for(bundle, place));
  WorkFolders work;
  work.road = where.road;
  work.backup = CORVANE_TRY(make_unique_folder(where.folder, ".corvane-update-backup"));
  auto new_bundle = make_unique_folder(where.folder, ".corvane-update-new");
  if (!new_bundle) {
    remove_quietly(work.backup);
    return fail(std::move(new_bundle.error()));
  }
  work.new_bundle = std::move(*new_bundle);
  work.administrator = administrator_folder_for(bundle, work.new_bundle);
  return work;
}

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
  if (work.road == Road::administrator) return {MoveOutcome::needs_administrator, EACCES};
  if (place.may_write && !place.may_write(bundle.parent_path())) return {MoveOutcome::needs_administrator, EACCES};
  const int error = rename_path(work.new_bundle, bundle, RENAME_EXCHANGE);
  if (error == 0) return {MoveOutcome::done};
  if (is_permission_error(error)) return {MoveOutcome::needs_administrator, error};
  return move_into_place(bundle, work);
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
  if (left_at.parent_path() != work.backup) remove_quietly(work.backup);
  return Error::message("failed to install the update and to restore the previous app, which was left at " +
                        left_at.string());
}

void touch(const fs::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

Status write_new_file(const fs::path& path, std::span<const unsigned char> bytes) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) return fail_errno();
  while (!bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      ::close(file);
      return fail_errno(error);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (::close(file) != 0) return fail_errno();
  return {};
}

std::string sha256_hex(std::span<const unsigned char> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The administrator road. Root unpacks its own copy of the package rather
// than taking over the tree unpacked here, which the user may change.
Status move_in_as_administrator(const LauncherBundle& bundle, std::span<const unsigned char> package,
                                WorkFolders& work, const BundlePlace& place) {
  work.road = Road::administrator;
  const fs::path package_file = work.backup / "package.tar.gz";
  if (auto written = write_new_file(package_file, package); !written) {
    work.remove();
    return written;
  }
  const AdministratorMove move{bundle.folder, bundle.executable, package_file, sha256_hex(package),
                               work.administrator};
  if (!run_as_administrator(place.administrator_program, administrator_script(move)))
    return fail(settle_failure(bundle.folder, work, Error::message("Failed to move the new app into place")));
  touch(bundle.folder);
  work.remove();
  return {};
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

  const Moved moved = swap_into_place(bundle.folder, work, place);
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
      return fail(settle_failure(bundle.folder, work, Error::from_errno(moved.error)));
    case MoveOutcome::needs_administrator:
      break;
  }
  return move_in_as_administrator(bundle, package, work, place);
}

}  // namespace corvane::shell
