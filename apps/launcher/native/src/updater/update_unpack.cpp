#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "updater/update_bundle.hpp"

namespace corvane::shell {

namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::unexpected<Error> archive_failure(archive* handle) {
  const char* text = archive_error_string(handle);
  return fail(text != nullptr ? text : "cannot read the update package");
}

// The entry's path inside the bundle: its first component dropped. No value
// for the top-level folder itself.
Result<std::optional<std::filesystem::path>> path_inside_bundle(std::string_view entry_path) {
  std::filesystem::path inside;
  bool first = true;
  for (const auto& component : std::filesystem::path(entry_path).relative_path()) {
    if (first) {
      first = false;
      continue;
    }
    if (component == "..") return fail("the update package entry `" + std::string(entry_path) + "` leaves the bundle");
    if (component.empty() || component == ".") continue;
    inside /= component;
  }
  if (inside.empty()) return std::nullopt;
  return inside;
}

std::unexpected<Error> not_a_file_folder_or_link(std::string_view name) {
  return fail("the update package entry `" + std::string(name) + "` is not a file, folder or link");
}

// Device nodes, pipes and sockets have no place in an application; made by
// root, a device node would open the disk it names to whoever can reach it.
Status check_entry_type(archive_entry* entry, std::string_view name) {
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK) return {};
  return not_a_file_folder_or_link(name);
}

Status copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK) return archive_failure(reader);
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return archive_failure(writer);
  }
}

}  // namespace

Status unpack_update_package(std::span<const unsigned char> package, const std::filesystem::path& destination) {
  ArchiveReader reader(archive_read_new(), archive_read_free);
  ArchiveWriter writer(archive_write_disk_new(), archive_write_free);
  if (!reader || !writer) return fail("cannot read the update package");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // libarchive's own guards stay on behind our path rule: no writing through
  // symbolic links, no ".." steps. (Every path it gets is absolute: ours,
  // under the destination.)
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return archive_failure(reader.get());

  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return archive_failure(reader.get());
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return fail("the update package holds an entry without a name");
    const auto inside = CORVANE_TRY(path_inside_bundle(name));
    if (!inside) continue;
    // A tar hard link records no file type of its own: it is a second name
    // for an entry already unpacked, whose type was checked then. One that
    // carries data, as pax allows, is no mere name: root's tar skips the
    // size of a hard link and reads that data as further entries, so the
    // tree root would install is not the one checked here.
    if (const char* link = archive_entry_hardlink(entry)) {
      if (archive_entry_size(entry) > 0) return not_a_file_folder_or_link(name);
      const auto link_inside = CORVANE_TRY(path_inside_bundle(link));
      if (!link_inside) return fail("the update package links to its own top-level folder");
      archive_entry_set_hardlink(entry, (destination / *link_inside).c_str());
    } else {
      CORVANE_TRY_STATUS(check_entry_type(entry, name));
    }
    // A launcher has no business raising anyone's rights; when root unpacks
    // it, a set-uid file would do just that.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));
    archive_entry_set_pathname(entry, (destination / *inside).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return archive_failure(writer.get());
    if (archive_entry_size(entry) > 0) CORVANE_TRY_STATUS(copy_data(reader.get(), writer.get()));
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return archive_failure(writer.get());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return archive_failure(writer.get());
  return {};
}

}  // namespace corvane::shell
