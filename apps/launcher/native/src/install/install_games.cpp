// Reading installed games back: the record gate, the list and the launch.

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "core/unique_fd.hpp"
#include "install/install.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_record_size = 4095;
constexpr std::string_view game_folder_prefix = "game-";

struct DirectoryClose {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryClose>;

Result<struct stat> examine_without_following(const fs::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return fail_errno();
  return status;
}

// Reads at most `limit` + 1 bytes: a record that grew past the limit after
// it was examined is still refused without reading it all.
Result<std::string> read_record_text(int descriptor, std::size_t limit) {
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail_errno();
    if (count == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(count));
    if (text.size() > limit) break;
  }
  if (text.size() > limit) return fail("Invalid installation record");
  return text;
}

Result<Record> load_record(const fs::path& game) {
  const fs::path path = game / "install.json";
  auto examined = examine_without_following(path);
  if (!examined || !S_ISREG(examined->st_mode)) return fail("Invalid installation record");
  // What was examined may have been swapped since, for a link or a pipe
  // whose opening would wait for a writer while the caller holds `api`: only
  // the opened file counts from here on.
  const UniqueFd file = open_without_following(path);
  if (!file.is_open()) return fail_errno();
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return fail_errno();
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > max_record_size)
    return fail("Invalid installation record");
  const std::string text = CORVANE_TRY(read_record_text(file.get(), max_record_size));
  return parse_record(text);
}

bool is_plain_file(const fs::path& path) {
  auto status = examine_without_following(path);
  return status && S_ISREG(status->st_mode);
}

}  // namespace

Result<InstalledRecord> read_record(const fs::path& installs_root, std::string_view id) {
  const fs::path game = CORVANE_TRY(folder(installs_root, id));
  const struct stat game_status = CORVANE_TRY(examine_without_following(game));
  if (!S_ISDIR(game_status.st_mode)) return fail("Invalid installation directory");
  Record record = CORVANE_TRY(load_record(game));
  if (record.slug != id || record.platform != "macos" || record.archive_sha256.size() != 64)
    return fail("Installation record mismatch");
  const fs::path files = game / "files";
  const struct stat files_status = CORVANE_TRY(examine_without_following(files));
  if (!S_ISDIR(files_status.st_mode)) return fail("Invalid game directory");
  return InstalledRecord{std::move(record), files};
}

Result<std::vector<Installed>> list(const fs::path& installs_root) {
  struct stat root_status;
  if (::stat(installs_root.c_str(), &root_status) != 0) return std::vector<Installed>{};
  Directory directory(::opendir(installs_root.c_str()));
  if (!directory) return fail_errno();

  std::vector<Installed> games;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return fail_errno();
      break;
    }
    const std::string_view name = entry->d_name;
    if (!g_utf8_validate_len(name.data(), name.size(), nullptr) || name.size() <= 4 ||
        !name.starts_with(game_folder_prefix)) {
      continue;
    }
    const std::string_view id = name.substr(game_folder_prefix.size());
    auto installed = read_record(installs_root, id);
    if (!installed) continue;
    // The entry point itself is checked only at launch; listing stays cheap.
    const bool playable = installed->record.entry == native_entry_name &&
                          is_plain_file(installed->files / native_entry_name);
    games.push_back(Installed{std::string(id), playable});
  }
  return games;
}

Result<pid_t> launch(const fs::path& installs_root, std::string_view id, const ProcessStarter& start) {
  const InstalledRecord installed = CORVANE_TRY(read_record(installs_root, id));
  if (installed.record.entry != native_entry_name) return fail("No supported entry point");
  const fs::path entry = installed.files / native_entry_name;
  // One descriptor for the check, the digest and the start: a file swapped
  // in at the path meanwhile is never what runs.
  const UniqueFd program = open_without_following(entry);
  if (!program.is_open() || !native_entry(program.get())) return fail("Game executable changed. Launch refused");
  const std::string digest = CORVANE_TRY(descriptor_sha256(program.get()));
  // Compared exactly: the record was written with lower-case digits.
  if (installed.record.entry_sha256 != digest) return fail("Game executable changed. Launch refused");
  return with_context(start(OpenProgram{program.get(), entry}, installed.files), "Could not start game");
}

}  // namespace corvane
