/*
 * Reads a ZIP central directory straight from a file descriptor with pread. read_central_directory
 * gets the directory's place from locate_directory, which scans the file's last bytes for the end
 * record and follows a Zip64 locator when one sits right before it. It then walks the directory
 * entry by entry, bounding every read by the directory's declared end. parse_entry decodes each
 * fixed 46-byte header, and read_extra_fields fills in deferred Zip64 sizes and notes where
 * Unicode path field versions lie. Damage is reported with the "invalid Zip archive: " prefix, and
 * read failures as i/o errors.
 */
#include "install/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

namespace corvane {
namespace {

constexpr std::string_view end_signature{"PK\x05\x06", 4};
constexpr std::string_view zip64_locator_signature{"PK\x06\x07", 4};
constexpr std::string_view zip64_end_signature{"PK\x06\x06", 4};
constexpr std::string_view entry_signature{"PK\x01\x02", 4};
// Fixed sizes: the end record without its comment, the Zip64 locator, the fixed part of the Zip64
// end record, and a directory entry header without its name, extra fields and comment.
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t entry_header_size = 46;
constexpr std::size_t max_comment_size = 0xFFFF;
constexpr std::size_t extra_field_header_size = 4;
constexpr std::uint64_t zip64_field_id = 0x0001;
constexpr std::uint64_t unicode_path_field_id = 0x7075;
// A 32-bit size holding this value means the real size sits in the Zip64 extra field.
constexpr std::uint64_t deferred_to_zip64 = 0xFFFFFFFF;

std::unexpected<Error> damaged(std::string_view reason) {
  return fail("invalid Zip archive: " + std::string(reason));
}

// Loops because pread may return fewer bytes than asked. EINTR retries, and a zero read before
// `length` bytes are filled means the file is shorter than the records claim.
Result<std::string> read_at(int descriptor, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t count =
        ::pread(descriptor, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail("i/o error: " + Error::from_errno().outermost());
    if (count == 0) return damaged("unexpected end of file");
    filled += static_cast<std::size_t>(count);
  }
  return bytes;
}

// Builds the value from the highest byte down, so the bytes 01 02 at width 2 give 0x0201.
std::uint64_t little_endian(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t index = width; index-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + index]);
  }
  return value;
}

struct DirectoryPlace {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t entries;
  std::uint64_t limit;  // where the end records begin: the directory must end before
};

// The end record is searched from the back, as its comment may be up to
// 64 KiB long; one whose comment reaches exactly to the end of the file wins
// over one that merely fits (a comment may itself hold the signature).
Result<std::uint64_t> find_end_record(std::string_view tail, std::uint64_t tail_offset) {
  // Scans backwards from the last place an end record can start. The first exact match returns at
  // once; the first fitting candidate met, which is the one nearest the end, is kept as the
  // fallback.
  std::optional<std::size_t> fitting;
  for (std::size_t at = tail.size() - end_size + 1; at-- > 0;) {
    if (tail.substr(at, 4) != end_signature) continue;
    // The comment length is held in the end record's last two bytes. A record sitting at the very
    // end with comment length 0 has 0 bytes available and matches exactly.
    const std::size_t comment = little_endian(tail, at + 20, 2);
    const std::size_t available = tail.size() - at - end_size;
    if (comment == available) return tail_offset + at;
    if (comment < available && !fitting) fitting = at;
  }
  if (fitting) return tail_offset + *fitting;
  return damaged("end of central directory not found");
}

Result<DirectoryPlace> locate_directory(int descriptor, std::uint64_t file_size) {
  if (file_size < end_size) return damaged("end of central directory not found");
  // At most 22 + 65535 bytes are read, enough for an end record with the longest comment; a
  // smaller file is read whole.
  const std::size_t tail_size = std::min<std::uint64_t>(file_size, end_size + max_comment_size);
  const std::uint64_t tail_offset = file_size - tail_size;
  const std::string tail = CORVANE_TRY(read_at(descriptor, tail_offset, tail_size));
  const std::uint64_t end = CORVANE_TRY(find_end_record(tail, tail_offset));
  const std::string_view record = std::string_view(tail).substr(end - tail_offset, end_size);
  // The end record gives the directory offset at byte 16, its size at 12 and the total entry count
  // at 10; limit is the end record's own offset.
  DirectoryPlace place{little_endian(record, 16, 4), little_endian(record, 12, 4), little_endian(record, 10, 2),
                       end};
  // A Zip64 locator right before the end record points at the record that
  // holds the wide values.
  if (end < zip64_locator_size) return place;
  // The locator occupies the 20 bytes that end where the end record begins; an end record fewer
  // than 20 bytes from the file start returns above without one.
  const std::string locator = CORVANE_TRY(read_at(descriptor, end - zip64_locator_size, zip64_locator_size));
  if (std::string_view(locator).substr(0, 4) != zip64_locator_signature) return place;
  // Byte 8 of the locator holds the Zip64 end record's offset, which must not lie after the
  // locator's start. From here on the limit is that record's offset, so the directory must end
  // before it.
  const std::uint64_t zip64_end = little_endian(locator, 8, 8);
  if (zip64_end > end - zip64_locator_size) return damaged("Zip64 end of central directory out of bounds");
  const std::string wide = CORVANE_TRY(read_at(descriptor, zip64_end, zip64_end_size));
  if (std::string_view(wide).substr(0, 4) != zip64_end_signature) {
    return damaged("Zip64 end of central directory not found");
  }
  // In the Zip64 end record the entry total is at 32, the directory size at 40 and the directory
  // offset at 48.
  return DirectoryPlace{little_endian(wide, 48, 8), little_endian(wide, 40, 8), little_endian(wide, 32, 8),
                        zip64_end};
}

// A Zip64 field holds the sizes the record marks as deferred, in this order.
void read_zip64_sizes(std::string_view field, StoredEntry& entry) {
  // Each deferred size takes the next eight bytes. A field too short for one leaves that size at
  // 0xFFFFFFFF and stops; with both sizes deferred, bytes 0-7 are the size and bytes 8-15 the
  // compressed size.
  std::size_t at = 0;
  for (std::uint64_t* size : {&entry.size, &entry.compressed_size}) {
    if (*size != deferred_to_zip64) continue;
    if (field.size() - at < 8) return;
    *size = little_endian(field, at, 8);
    at += 8;
  }
}

// `fields` are the entry's extra fields, which lie at `offset` in the file.
// Only the first Zip64 field counts, as in libzip; a field cut short ends the
// walk.
void read_extra_fields(std::string_view fields, std::uint64_t offset, StoredEntry& entry) {
  bool zip64_read = false;
  std::size_t at = 0;
  // Each field is a two-byte id and a two-byte length followed by that many data bytes; trailing
  // bytes too few for a header are ignored.
  while (fields.size() - at >= extra_field_header_size) {
    const std::uint64_t id = little_endian(fields, at, 2);
    const std::size_t length = little_endian(fields, at + 2, 2);
    const std::size_t data_at = at + extra_field_header_size;
    if (fields.size() - data_at < length) return;
    if (id == zip64_field_id && !zip64_read) {
      read_zip64_sizes(fields.substr(data_at, length), entry);
      zip64_read = true;
    }
    // Each non-empty Unicode path field is noted by the file offset of its first data byte, which
    // is its version.
    if (id == unicode_path_field_id && length > 0) entry.unicode_path_versions.push_back(offset + data_at);
    at = data_at + length;
  }
}

StoredEntry parse_entry(std::string_view header, std::string_view name_and_extra, std::uint64_t offset) {
  // Header layout used: flags at 8, method at 10, CRC at 16, compressed size at 20, size at 24,
  // name length at 28.
  const std::size_t name_size = little_endian(header, 28, 2);
  StoredEntry entry{.name = std::string(name_and_extra.substr(0, name_size)),
                    .flags = static_cast<std::uint16_t>(little_endian(header, 8, 2)),
                    .flags_offset = offset + 8,
                    .method = static_cast<std::uint16_t>(little_endian(header, 10, 2)),
                    .crc = static_cast<std::uint32_t>(little_endian(header, 16, 4)),
                    .compressed_size = little_endian(header, 20, 4),
                    .size = little_endian(header, 24, 4),
                    .unicode_path_versions = {}};
  // The extra fields start right after the 46-byte header and the name, which fixes their offset
  // in the file.
  read_extra_fields(name_and_extra.substr(name_size), offset + entry_header_size + name_size, entry);
  return entry;
}

}  // namespace

Result<std::vector<StoredEntry>> read_central_directory(int descriptor, std::uint64_t max_entries) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) return fail("i/o error: " + Error::from_errno().outermost());
  const DirectoryPlace place = CORVANE_TRY(locate_directory(descriptor, static_cast<std::uint64_t>(status.st_size)));
  // A huge declared entry count is refused before any memory is reserved for it.
  if (place.entries > max_entries) return damaged("too many entries");
  // Written as subtractions so that offset + size cannot overflow; the directory must lie wholly
  // before `limit`.
  if (place.offset > place.limit || place.size > place.limit - place.offset) {
    return damaged("central directory out of bounds");
  }

  const std::uint64_t directory_end = place.offset + place.size;
  std::vector<StoredEntry> entries;
  entries.reserve(place.entries);
  std::uint64_t offset = place.offset;
  for (std::uint64_t index = 0; index < place.entries; ++index) {
    // Each entry must fit in what remains of the declared directory: first its fixed header, then
    // its full size with name, extra fields and comment.
    if (directory_end - offset < entry_header_size) return damaged("central directory entry out of bounds");
    const std::string header = CORVANE_TRY(read_at(descriptor, offset, entry_header_size));
    if (std::string_view(header).substr(0, 4) != entry_signature) return damaged("central directory entry damaged");
    const std::uint64_t name_and_extra_size = little_endian(header, 28, 2) + little_endian(header, 30, 2);
    // The comment length at 32 counts toward the step to the next entry, but the comment itself is
    // never read.
    const std::uint64_t entry_size = entry_header_size + name_and_extra_size + little_endian(header, 32, 2);
    if (directory_end - offset < entry_size) return damaged("central directory entry out of bounds");
    const std::string name_and_extra =
        CORVANE_TRY(read_at(descriptor, offset + entry_header_size, name_and_extra_size));
    entries.push_back(parse_entry(header, name_and_extra, offset));
    offset += entry_size;
  }
  return entries;
}

}  // namespace corvane
