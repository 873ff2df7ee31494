#include "install/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "core/unique_fd.hpp"
#include "install/game_id.hpp"
#include "install/install_paths.hpp"
#include "install/zip_directory.hpp"
#include "install/zip_reader.hpp"
#include "manifest/sha256_file.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t max_entries = 20000;
constexpr std::size_t copy_block_size = 64 * 1024;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

bool is_folder(const fs::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Like `mkdir -p`: a path that exists as a folder is fine, one that exists as
// anything else is the system's error.
Status create_folders(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int code = errno;
  if (code == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    CORVANE_TRY_STATUS(create_folders(path.parent_path()));
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    code = errno;
  }
  if (is_folder(path)) return {};
  return fail_errno(code);
}

Status write_all(int descriptor, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(descriptor, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return {};
}

Result<ZipFile> open_entry(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_reader_error(zip_get_error(archive)));
  // libzip would try an empty password on some methods; an encrypted game is refused outright.
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
    return fail(zip_reader_error(ZIP_ER_NOPASSWD));
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return fail(zip_reader_error(zip_get_error(archive)));
  return ZipFile(file);
}

// Only Unix-made entries carry a file type; anything but a plain file or a
// folder (links, devices, pipes) could point the unpacking elsewhere.
Status check_entry_type(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
    return fail(zip_reader_error(zip_get_error(archive)));
  if (system != ZIP_OPSYS_UNIX && system != ZIP_OPSYS_OS_X) return {};
  const std::uint32_t type = (attributes >> 16) & S_IFMT;
  if (type != 0 && type != S_IFREG && type != S_IFDIR)
    return fail("ZIP links and special files are unsupported");
  return {};
}

Result<std::uint64_t> declared_size(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_reader_error(zip_get_error(archive)));
  return (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
}

// Streams at most size + 1 bytes: enough to see that the data is longer than
// declared without writing more than one byte too many.
Status copy_member(zip_file_t* member, int target, std::uint64_t size) {
  std::array<char, copy_block_size> buffer;
  const std::uint64_t limit = size + 1;
  std::uint64_t copied = 0;
  while (copied < limit) {
    const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), limit - copied);
    const zip_int64_t count = zip_fread(member, buffer.data(), wanted);
    if (count < 0) {
      zip_error_t* error = zip_file_get_error(member);
      // libzip checks the length itself once the data ends; that is a member
      // whose data is shorter than declared.
      if (zip_error_code_zip(error) == ZIP_ER_INCONS && copied < size) break;
      return fail(zip_reader_error(error));
    }
    if (count == 0) break;
    CORVANE_TRY_STATUS(write_all(target, buffer.data(), static_cast<std::size_t>(count)));
    copied += static_cast<std::uint64_t>(count);
  }
  if (copied != size) return fail("ZIP member size mismatch");
  return {};
}

Status unpack_file(zip_t* archive, zip_uint64_t index, zip_file_t* member, const fs::path& target,
                   std::uint64_t& unpacked_total) {
  const std::uint64_t size = CORVANE_TRY(declared_size(archive, index));
  CORVANE_TRY_STATUS(check_expanded_size(size, unpacked_total));
  if (!target.has_parent_path()) return fail("Missing parent");
  CORVANE_TRY_STATUS(create_folders(target.parent_path()));
  UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail_errno();
  CORVANE_TRY_STATUS(copy_member(member, file.get(), size));
  CORVANE_TRY_STATUS(file.close());
  unpacked_total += size;
  return {};
}

Status unpack_archive(const fs::path& archive_path, const fs::path& files) {
  // Declared before the archive, which reads through it until discarded.
  const UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return fail_errno();
  // A directory this cannot read is left for libzip to report in its own words.
  const auto directory = read_central_directory(file.get(), max_entries);
  const ZipArchive archive =
      CORVANE_TRY(open_archive(file.get(), directory ? *directory : std::vector<StoredEntry>{}));
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 1 || static_cast<std::uint64_t>(entries) > max_entries) return fail("ZIP entry limit");
  if (!directory) return fail(directory.error());
  CORVANE_TRY_STATUS(check_same_entries(archive.get(), *directory));

  std::unordered_set<std::string> seen;
  std::uint64_t unpacked_total = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(entries); ++index) {
    ZipFile member = CORVANE_TRY(open_entry(archive.get(), index));
    const MemberName name = CORVANE_TRY(vet_stored_name((*directory)[index].name));
    if (!seen.insert(case_key(name.path)).second) return fail("Duplicate ZIP member");
    const fs::path target = files / name.path;
    CORVANE_TRY_STATUS(check_entry_type(archive.get(), index));
    if (name.kind == MemberKind::folder) {
      CORVANE_TRY_STATUS(create_folders(target));
      continue;
    }
    CORVANE_TRY_STATUS(unpack_file(archive.get(), index, member.get(), target, unpacked_total));
  }
  return {};
}

Status write_new_file(const fs::path& path, std::string_view contents) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail_errno();
  CORVANE_TRY_STATUS(write_all(file.get(), contents.data(), contents.size()));
  return file.close();
}

Result<Record> fingerprint_entry(const fs::path& files, std::string_view id,
                                 std::string_view archive_sha256) {
  Record record{std::string(id), "macos", std::nullopt, std::nullopt, std::string(archive_sha256)};
  const UniqueFd entry = open_without_following(files / native_entry_name);
  if (!entry.is_open() || !native_entry(entry.get())) return record;
  record.entry_sha256 = CORVANE_TRY(descriptor_sha256(entry.get()));
  record.entry = std::string(native_entry_name);
  if (::fchmod(entry.get(), 0755) != 0) return fail_errno();
  return record;
}

Result<UniqueFd> open_folder(const fs::path& path) {
  UniqueFd opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.is_open()) return fail_errno();
  return opened;
}

Status build_and_commit(const fs::path& installs_root, std::string_view id, const fs::path& staging,
                        std::string_view archive_sha256, const DiskFlush& flush) {
  const fs::path install = staging / "install";
  const fs::path files = install / "files";
  CORVANE_TRY_STATUS(create_folders(files));
  // Opened before unpacking: the flush then also reports write-back errors
  // that the system met while the files were being written.
  const UniqueFd install_folder = CORVANE_TRY(open_folder(install));
  CORVANE_TRY_STATUS(unpack_archive(staging / "archive.zip", files));
  const Record record = CORVANE_TRY(fingerprint_entry(files, id, archive_sha256));
  CORVANE_TRY_STATUS(write_new_file(install / "install.json", serialize_record(record)));
  // Without this a power cut after the rename could leave a game folder
  // whose record is empty, which blocks installing the game again. One flush
  // of the file system reaches every unpacked file, the record and every
  // folder entry; a flush per file costs a disk cache flush each, minutes for
  // a game of many thousand files.
  CORVANE_TRY_STATUS(flush(install_folder.get(), FlushScope::file_system));
  const fs::path game = CORVANE_TRY(folder(installs_root, id));
  if (::rename(install.c_str(), game.c_str()) != 0) {
    return fail(Error::from_errno().context("Could not commit installation"));
  }
  // Makes the rename itself durable. The game folder is complete already, so
  // a failure is not reported: a power cut could at worst undo the commit,
  // leaving the game not installed rather than half installed.
  if (auto root = open_folder(installs_root)) (void)flush(root->get(), FlushScope::file);
  return {};
}

Result<std::string> digest_or_error(std::expected<FileDigest, DigestError> digest) {
  if (digest) return std::move(digest->sha256);
  const auto& messages = digest.error().messages;
  Error error = Error::message(messages.back());
  for (auto outer = messages.rbegin() + 1; outer != messages.rend(); ++outer) {
    error = std::move(error).context(*outer);
  }
  return fail(std::move(error));
}

}  // namespace

Result<fs::path> folder(const fs::path& installs_root, std::string_view id) {
  CORVANE_TRY_STATUS(check_game_id(id));
  return installs_root / ("game-" + std::string(id));
}

Status publish(const fs::path& installs_root, std::string_view id, const fs::path& staging,
               std::string_view archive_sha256, const DiskFlush& flush) {
  Status result = build_and_commit(installs_root, id, staging, archive_sha256, flush);
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  return result;
}

bool native_entry(int descriptor) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::array<unsigned char, 64> header;
  std::size_t filled = 0;
  while (filled < header.size()) {
    const ssize_t count =
        ::pread(descriptor, header.data() + filled, header.size() - filled, static_cast<off_t>(filled));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    filled += static_cast<std::size_t>(count);
  }
  auto little_endian = [&](std::size_t offset) {
    return static_cast<std::uint32_t>(header[offset]) | static_cast<std::uint32_t>(header[offset + 1]) << 8 |
           static_cast<std::uint32_t>(header[offset + 2]) << 16 |
           static_cast<std::uint32_t>(header[offset + 3]) << 24;
  };
  constexpr std::uint32_t mach_o_64_magic = 0xFEEDFACF;
  constexpr std::uint32_t executable_file_type = 2;
  return little_endian(0) == mach_o_64_magic && little_endian(12) == executable_file_type;
}

Result<std::string> descriptor_sha256(int descriptor) { return digest_or_error(sha256_descriptor(descriptor)); }

}  // namespace corvane
