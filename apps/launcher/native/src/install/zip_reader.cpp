/*
 * Opens an archive with libzip through a custom source that reads the file by descriptor. On the
 * way, the source clears chosen bits: each member's UTF-8 flag and the version byte of each
 * Unicode path field found by read_central_directory. libzip then meets no UTF-8 flag and no
 * Unicode path field of a version it knows. open_archive builds that ArchiveView from the stored
 * entries, and check_same_entries afterwards holds libzip's directory against them member by
 * member. zip_reader_error maps libzip errors to this program's message prefixes.
 */
#include "install/zip_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {
namespace {

// Bits of one byte of the file that libzip reads as zero.
struct ClearedBits {
  std::uint64_t offset;
  unsigned char bits;

  // Ordering compares offset first, so sorting puts the list in offset order for clear_bits to
  // search.
  auto operator<=>(const ClearedBits&) const = default;
};

// The archive file as libzip reads it, with some bits cleared.
struct ArchiveView {
  int descriptor;
  std::uint64_t size;
  std::vector<ClearedBits> cleared;  // ascending by offset
  // The read cursor that SEEK and READ move; OPEN resets it to 0.
  std::uint64_t position = 0;
  // Kept for ZIP_SOURCE_ERROR, which copies it out to libzip.
  zip_error_t error{};
};

void clear_bits(const ArchiveView& view, char* data, std::uint64_t offset, std::uint64_t length) {
  // lower_bound finds the first cleared byte at or after `offset`, and the loop stops at the end
  // of this read. A 100-byte read at 1000 with a cleared byte at 1009 masks data[9].
  auto byte = std::ranges::lower_bound(view.cleared, offset, {}, &ClearedBits::offset);
  for (; byte != view.cleared.end() && byte->offset < offset + length; ++byte) {
    data[byte->offset - offset] = static_cast<char>(data[byte->offset - offset] & ~byte->bits);
  }
}

std::vector<ClearedBits> bits_to_clear(const std::vector<StoredEntry>& entries) {
  std::vector<ClearedBits> cleared;
  for (const StoredEntry& entry : entries) {
    // The UTF-8 flag is bit 3 of the flags' high byte.
    if (entry.flags & zip_utf8_flag) cleared.push_back({entry.flags_offset + 1, zip_utf8_flag >> 8});
    // Readers skip a Unicode path field of a version they do not know; 0 is none.
    for (const std::uint64_t version : entry.unicode_path_versions) cleared.push_back({version, 0xFF});
  }
  // Sorted so that clear_bits can binary-search it; zip_utf8_flag >> 8 is 0x08, the mask for byte
  // flags_offset + 1.
  std::ranges::sort(cleared);
  return cleared;
}

zip_int64_t read_view(ArchiveView& view, void* data, zip_uint64_t length) {
  // wanted is 0 once the position has reached or passed the end, so a read there returns 0 bytes.
  const std::uint64_t wanted = std::min<std::uint64_t>(length, view.size - std::min(view.size, view.position));
  ssize_t count = 0;
  do {
    count = ::pread(view.descriptor, data, wanted, static_cast<off_t>(view.position));
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    zip_error_set(&view.error, ZIP_ER_READ, errno);
    return -1;
  }
  // Bits are cleared over the bytes actually read, before the cursor moves past them.
  clear_bits(view, static_cast<char*>(data), view.position, static_cast<std::uint64_t>(count));
  view.position += static_cast<std::uint64_t>(count);
  return count;
}

zip_int64_t stat_view(ArchiveView& view, void* data, zip_uint64_t length) {
  // ZIP_SOURCE_GET_ARGS checks that length fits a zip_stat_t and sets the error when it does not;
  // only the size is reported as valid.
  auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &view.error);
  if (stat == nullptr) return -1;
  zip_stat_init(stat);
  stat->size = view.size;
  stat->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

zip_int64_t view_command(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& view = *static_cast<ArchiveView*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Each open starts reading from the beginning again.
      view.position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return read_view(view, data, length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return stat_view(view, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&view.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&view.error);
      // open_archive allocated the view and released it to the source, so FREE deletes it; nothing
      // may touch the view afterwards.
      delete &view;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t target = zip_source_seek_compute_offset(view.position, view.size, data, length, &view.error);
      if (target < 0) return -1;
      view.position = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(view.position);
    case ZIP_SOURCE_SUPPORTS:
      // Returning 0 to ACCEPT_EMPTY makes libzip refuse a zero-length file rather than treat it as
      // an empty archive.
      return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is no archive
    default:
      zip_error_set(&view.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// libzip reports an AES-encrypted member by the method inside its encryption
// field; the record itself says 99.
std::uint16_t recorded_method(const zip_stat_t& stat) {
  // 99 is the method the record stores for AES members; other methods compare as libzip reports
  // them.
  constexpr std::uint16_t winzip_aes_method = 99;
  switch (stat.encryption_method) {
    case ZIP_EM_AES_128:
    case ZIP_EM_AES_192:
    case ZIP_EM_AES_256:
      return winzip_aes_method;
    default:
      return stat.comp_method;
  }
}

// libzip turns each NUL byte of a name into a blank.
std::string name_as_libzip_reads(std::string name) {
  std::ranges::replace(name, '\0', ' ');
  return name;
}

Result<bool> is_same_entry(zip_t* archive, zip_uint64_t index, const StoredEntry& entry) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // ZIP_FL_ENC_RAW asks for the name bytes without conversion, so they can be compared with the
  // stored bytes.
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) return fail(zip_reader_error(zip_get_error(archive)));
  // Equal only when the name after the NUL-to-blank mapping, both sizes, the CRC and the recorded
  // method all match; a missing name counts as different.
  return stat.name != nullptr && std::string_view(stat.name) == name_as_libzip_reads(entry.name) &&
         stat.size == entry.size && stat.comp_size == entry.compressed_size && stat.crc == entry.crc &&
         recorded_method(stat) == entry.method;
}

}  // namespace

Error zip_reader_error(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  // Codes fall into checksum, password, unsupported and i/o messages. Anything else falls through
  // to a system error or to a generic invalid-archive message.
  switch (code) {
    case ZIP_ER_CRC:
      return Error::message("Invalid checksum");
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return Error::message("unsupported Zip archive: Password required to decrypt file");
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_OPNOTSUPP:
      return Error::message(std::string("unsupported Zip archive: ") + zip_error_strerror(error));
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_MEMORY:
      return Error::message(std::string("i/o error: ") + zip_error_strerror(error));
    default:
      break;
  }
  // A system error becomes an i/o message only when its errno is nonzero.
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    return Error::message("i/o error: " + Error::from_errno(zip_error_code_system(error)).outermost());
  }
  return Error::message(std::string("invalid Zip archive: ") + zip_error_strerror(error));
}

Error zip_reader_error(int code) {
  zip_error_t error;
  // Wraps a bare code in a zip_error_t so that both overloads share one mapping; the temporary is
  // finished before returning.
  zip_error_init_with_code(&error, code);
  Error result = zip_reader_error(&error);
  zip_error_fini(&error);
  return result;
}

Result<ZipArchive> open_archive(int descriptor, const std::vector<StoredEntry>& entries) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) return fail_errno();
  auto view = std::make_unique<ArchiveView>();
  view->descriptor = descriptor;
  view->size = static_cast<std::uint64_t>(status.st_size);
  // The bits to clear come from the entries read by read_central_directory, so that read must come
  // first.
  view->cleared = bits_to_clear(entries);
  zip_error_init(&view->error);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(view_command, view.get(), &error);
  if (source == nullptr) {
    Error failure = zip_reader_error(&error);
    zip_error_fini(&error);
    return fail(std::move(failure));
  }
  // Once zip_source_function_create has succeeded, the source owns the view and deletes it on
  // ZIP_SOURCE_FREE.
  view.release();  // the source frees it
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // The source is still ours when opening fails, so freeing it here also frees the view.
    zip_source_free(source);
    Error failure = zip_reader_error(&error);
    zip_error_fini(&error);
    return fail(std::move(failure));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

Status check_same_entries(zip_t* archive, const std::vector<StoredEntry>& entries) {
  // A differing entry count fails before any member is compared.
  if (static_cast<std::uint64_t>(zip_get_num_entries(archive, 0)) != entries.size()) {
    return fail("invalid Zip archive: central directory entry count mismatch");
  }
  for (zip_uint64_t index = 0; index < entries.size(); ++index) {
    // Members are compared by index, so both directories must list them in the same order; any
    // difference is reported as libzip's inconsistency error.
    if (!CORVANE_TRY(is_same_entry(archive, index, entries[index]))) return fail(zip_reader_error(ZIP_ER_INCONS));
  }
  return {};
}

}  // namespace corvane
