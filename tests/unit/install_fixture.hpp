#pragma once

// Helpers for the install tests: throwaway folders, archives written with
// libzip and patched afterwards where libzip would refuse to write the fault.

#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

namespace fs = std::filesystem;

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << contents;
}

inline unsigned file_mode(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// A 64-bit Mach-O header of the given file type, padded to `size` bytes.
inline std::string mach_o(std::uint32_t magic = 0xFEEDFACF, std::uint32_t file_type = 2,
                          std::size_t size = 96) {
  std::string bytes(size, '\0');
  for (int shift = 0; shift < 4; ++shift) {
    bytes[static_cast<std::size_t>(shift)] = static_cast<char>((magic >> (8 * shift)) & 0xFF);
    bytes[12 + static_cast<std::size_t>(shift)] = static_cast<char>((file_type >> (8 * shift)) & 0xFF);
  }
  for (std::size_t index = 64; index < size; ++index) bytes[index] = static_cast<char>(index * 7);
  return bytes;
}

struct ZipMember {
  std::string name;  // stored bytes; a trailing "/" makes a folder entry
  std::string data;
  // Full Unix mode with file type; when set the entry is marked as made on Unix.
  std::optional<std::uint32_t> unix_mode = std::nullopt;
  zip_int32_t method = ZIP_CM_STORE;
  bool encrypted = false;
};

inline void write_zip(const fs::path& path, const std::vector<ZipMember>& members) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const ZipMember& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << member.name << ": " << zip_strerror(archive);
    const auto entry = static_cast<zip_uint64_t>(index);
    ASSERT_EQ(zip_set_file_compression(archive, entry, member.method, 0), 0);
    if (member.unix_mode) {
      ASSERT_EQ(zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, *member.unix_mode << 16), 0);
    }
    if (member.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(archive, entry, ZIP_EM_AES_256, "secret"), 0) << zip_strerror(archive);
    }
  }
  // Written archives are closed explicitly: that is where libzip writes.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline void write_empty_zip(const fs::path& path) {
  // libzip deletes an archive left without entries, so the end record is written by hand.
  write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

inline std::uint32_t get32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int index = 3; index >= 0; --index) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(index)]);
  }
  return value;
}
inline std::uint16_t get16(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    static_cast<unsigned char>(bytes[offset + 1]) << 8);
}
inline void put(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
  for (int index = 0; index < width; ++index) {
    bytes[offset + static_cast<std::size_t>(index)] = static_cast<char>((value >> (8 * index)) & 0xFF);
  }
}
inline std::string encode(std::uint64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  put(bytes, 0, value, width);
  return bytes;
}

// Where the central directory starts and ends, from the end record (archives
// written here carry no comment).
struct CentralDirectory {
  std::size_t start;
  std::size_t end_record;
};
inline CentralDirectory central_directory(const std::string& bytes) {
  const std::size_t end_record = bytes.size() - 22;
  return {get32(bytes, end_record + 16), end_record};
}

inline std::size_t central_header(const std::string& bytes, std::size_t entry) {
  std::size_t offset = central_directory(bytes).start;
  for (std::size_t index = 0; index < entry; ++index) {
    offset += 46 + get16(bytes, offset + 28) + get16(bytes, offset + 30) + get16(bytes, offset + 32);
  }
  return offset;
}

// Appends an extra field (id, length and data) to the central directory
// record at `header`.
inline void insert_central_extra(std::string& bytes, std::size_t header, const std::string& field) {
  const std::size_t extra_at = header + 46 + get16(bytes, header + 28) + get16(bytes, header + 30);
  put(bytes, header + 30, get16(bytes, header + 30) + field.size(), 2);
  bytes.insert(extra_at, field);
  const std::size_t end_record = bytes.size() - 22;
  put(bytes, end_record + 12, get32(bytes, end_record + 12) + field.size(), 4);
}

// Declares another uncompressed size for one member, in its local header and
// in the central directory; sizes beyond 32 bits go into a Zip64 field that
// only the central directory carries, which is all the reader looks at.
inline void declare_size(const fs::path& path, std::size_t entry, std::uint64_t size) {
  std::string bytes = read_file(path);
  const std::size_t header = central_header(bytes, entry);
  const std::size_t local = get32(bytes, header + 42);
  if (size < 0xFFFFFFFFu) {
    put(bytes, header + 24, size, 4);
    put(bytes, local + 22, size, 4);
  } else {
    put(bytes, header + 24, 0xFFFFFFFFu, 4);
    insert_central_extra(bytes, header, encode(0x0001, 2) + encode(8, 2) + encode(size, 8));
  }
  write_file(path, bytes);
}

// Gives one member a Unicode path field naming it `name`, valid only while
// the member's CRC-32 is that of its stored name (as when its data is the name).
inline void add_unicode_path(const fs::path& path, std::size_t entry, const std::string& name) {
  std::string bytes = read_file(path);
  const std::size_t header = central_header(bytes, entry);
  const std::string data = encode(1, 1) + bytes.substr(header + 16, 4) + name;
  insert_central_extra(bytes, header, encode(0x7075, 2) + encode(data.size(), 2) + data);
  write_file(path, bytes);
}

// The central directory's records, one string each.
inline std::vector<std::string> central_records(const std::string& bytes) {
  std::vector<std::string> records;
  const auto [start, end_record] = central_directory(bytes);
  for (std::size_t at = start; at < end_record;) {
    const std::size_t size = 46 + get16(bytes, at + 28) + get16(bytes, at + 30) + get16(bytes, at + 32);
    records.push_back(bytes.substr(at, size));
    at += size;
  }
  return records;
}

// What in an end record makes libzip pass it over, where other readers take it.
enum class SkippedBy { disk_number, entry_counts };

// Appends a second central directory, the records of the first as `edit`
// leaves them, and an end record for it. libzip keeps the first end record it
// can use and skips this one; readers that take the last end record read the
// second directory.
inline void append_second_directory(const fs::path& path, SkippedBy skipped,
                                    const std::function<void(std::vector<std::string>&)>& edit) {
  const std::string bytes = read_file(path);
  std::vector<std::string> records = central_records(bytes);
  edit(records);
  std::string directory;
  for (const std::string& record : records) directory += record;
  const std::size_t disk = skipped == SkippedBy::disk_number ? 1 : 0;
  const std::size_t on_this_disk = records.size() + (skipped == SkippedBy::entry_counts ? 1 : 0);
  const std::string end_record = std::string("PK\x05\x06", 4) + encode(disk, 2) + encode(disk, 2) +
                                 encode(on_this_disk, 2) + encode(records.size(), 2) +
                                 encode(directory.size(), 4) + encode(bytes.size(), 4) + encode(0, 2);
  write_file(path, bytes + directory + end_record);
}

// Replaces every occurrence of `from` in the archive's bytes by `to`, of the
// same length: a name as libzip would not write it.
inline void replace_bytes(const fs::path& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = read_file(path);
  std::size_t found = 0;
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++found) {
    bytes.replace(at, to.size(), to);
  }
  ASSERT_GT(found, 0u) << "not in the archive: " << from;
  write_file(path, bytes);
}

// Sets or clears the flag that declares a member's name UTF-8, in the
// central directory and in the local header.
inline void set_utf8_flag(const fs::path& path, std::size_t entry, bool utf8) {
  constexpr std::uint16_t flag = 1u << 11;
  std::string bytes = read_file(path);
  const std::size_t header = central_header(bytes, entry);
  const std::size_t local = get32(bytes, header + 42);
  for (const std::size_t flags : {header + 8, local + 6}) {
    const std::uint16_t value = get16(bytes, flags);
    put(bytes, flags, utf8 ? (value | flag) : (value & ~flag), 2);
  }
  write_file(path, bytes);
}

// Appends an archive comment (the archive must have none yet).
inline void append_comment(const fs::path& path, const std::string& comment) {
  std::string bytes = read_file(path);
  put(bytes, central_directory(bytes).end_record + 20, comment.size(), 2);
  write_file(path, bytes + comment);
}

// Moves the directory's place and size into Zip64 end records, as archivers
// do for archives past the 32-bit limits.
inline void add_zip64_end(const fs::path& path) {
  std::string bytes = read_file(path);
  const std::size_t end = central_directory(bytes).end_record;
  const std::uint64_t entries = get16(bytes, end + 10);
  const std::string record = std::string("PK\x06\x06", 4) + encode(44, 8) + encode(45, 2) + encode(45, 2) +
                             encode(0, 4) + encode(0, 4) + encode(entries, 8) + encode(entries, 8) +
                             encode(get32(bytes, end + 12), 8) + encode(get32(bytes, end + 16), 8);
  const std::string locator = std::string("PK\x06\x07", 4) + encode(0, 4) + encode(end, 8) + encode(1, 4);
  put(bytes, end + 8, 0xFFFF, 2);
  put(bytes, end + 10, 0xFFFF, 2);
  put(bytes, end + 12, 0xFFFFFFFFu, 4);
  put(bytes, end + 16, 0xFFFFFFFFu, 4);
  bytes.insert(end, record + locator);
  write_file(path, bytes);
}

// Flips one byte of a stored member's data, leaving every header intact.
inline void corrupt_data(const fs::path& path, std::size_t entry) {
  std::string bytes = read_file(path);
  const std::size_t local = get32(bytes, central_header(bytes, entry) + 42);
  const std::size_t data = local + 30 + get16(bytes, local + 26) + get16(bytes, local + 28);
  bytes[data] = static_cast<char>(bytes[data] ^ 0x20);
  write_file(path, bytes);
}

}  // namespace corvane::testing
