/*
 * Builds ZIP archives wholly in memory with libzip, and a sample game's build archive from a slug.
 * build_archive opens an archive over a growable memory source, adds each entry through add_entry
 * with a fixed time stamp and Unix attributes, closes it so libzip writes the bytes, then reads
 * them back with read_source. unique_ptr deleters release the source and the archive on every
 * early return.
 */
#include "archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <vector>

namespace corvane::stub {
namespace {

// Discarding rather than closing, so an archive abandoned on an error path is freed without
// writing anything.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFreer {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipArchive = std::unique_ptr<zip_t, ArchiveCloser>;
using ZipSource = std::unique_ptr<zip_source_t, SourceFreer>;

// 2025-01-01 12:00:00 in MS-DOS form.
constexpr zip_uint16_t fixed_dos_time = 12 << 11;
// MS-DOS dates pack the year counted from 1980 into bits 9 to 15, the month into bits 5 to 8 and
// the day into bits 0 to 4.
constexpr zip_uint16_t fixed_dos_date = ((2025 - 1980) << 9) | (1 << 5) | 1;

std::unexpected<std::string> archive_error(zip_t* archive) {
  return std::unexpected(std::string(zip_error_strerror(zip_get_error(archive))));
}

// Adds file-type bits only when the caller gave none: "data/" with 0755 becomes 040755 and
// "README.txt" with 0644 becomes 0100644, while a link's 0120777 passes through unchanged.
std::uint32_t full_mode(const ArchiveEntry& entry) {
  if ((entry.mode & S_IFMT) != 0) return entry.mode;
  const bool folder = entry.name.ends_with('/');
  return entry.mode | (folder ? S_IFDIR : S_IFREG);
}

std::expected<void, std::string> add_entry(zip_t* archive, const ArchiveEntry& entry) {
  zip_int64_t index = -1;
  if (entry.name.ends_with('/')) {
    index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_GUESS);
  } else {
    // The archive reads the bytes only when it is closed; `entry` outlives that.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (source == nullptr) return archive_error(archive);
    index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
    // libzip takes ownership of the source only when the add succeeds, so a failed add must free
    // it here.
    if (index < 0) zip_source_free(source);
  }
  if (index < 0) return archive_error(archive);
  const auto member = static_cast<zip_uint64_t>(index);
  // The Unix mode goes in the upper 16 bits of the external attributes, where unzip tools read it
  // for ZIP_OPSYS_UNIX entries.
  if (zip_file_set_dostime(archive, member, fixed_dos_time, fixed_dos_date, 0) != 0 ||
      zip_file_set_external_attributes(archive, member, 0, ZIP_OPSYS_UNIX, full_mode(entry) << 16) != 0)
    return archive_error(archive);
  return {};
}

std::expected<std::string, std::string> read_source(zip_source_t* source) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0 || zip_source_open(source) != 0)
    return std::unexpected(std::string(zip_error_strerror(zip_source_error(source))));
  // The stat taken before opening gives the finished archive's size, so one read must fill the
  // buffer exactly.
  std::string bytes(stat.size, '\0');
  const zip_int64_t read = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
    return std::unexpected(std::string("short read of the written archive"));
  return bytes;
}

}  // namespace

std::expected<std::string, std::string> build_archive(std::span<const ArchiveEntry> entries) {
  zip_error_t error;
  zip_error_init(&error);
  ZipSource memory(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!memory) return std::unexpected(std::string(zip_error_strerror(&error)));
  ZipArchive archive(zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error));
  if (!archive) return std::unexpected(std::string(zip_error_strerror(&error)));
  // The open archive now owns one reference; ours keeps the bytes readable after the close.
  zip_source_keep(memory.get());

  for (const ArchiveEntry& entry : entries) {
    if (auto added = add_entry(archive.get(), entry); !added) return std::unexpected(added.error());
  }
  // On failure the archive is still open and the deleter discards it; on success zip_close has
  // freed it, so release stops a second free.
  if (zip_close(archive.get()) != 0) return archive_error(archive.get());
  archive.release();
  return read_source(memory.get());
}

std::string macho_executable(std::string_view seed) {
  constexpr std::size_t size = 4096;
  std::string bytes(size, '\0');
  auto put_u32 = [&bytes](std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put_u32(0, 0xFEEDFACF);   // 64-bit magic, little-endian
  put_u32(4, 0x01000007);   // x86-64
  put_u32(8, 3);            // all x86-64 subtypes
  put_u32(12, 2);           // an executable
  const std::size_t tail = size - seed.size();
  bytes.replace(tail, seed.size(), seed);
  return bytes;
}

std::expected<std::string, std::string> build_game_archive(std::string_view slug) {
  const std::string name(slug);
  std::string level;
  // Each byte is (i * 31 + slug length) mod 256, e.g. i = 1 and length 10 give 41, so slugs of
  // equal length share level data.
  for (std::size_t i = 0; i < 2048; ++i) level.push_back(static_cast<char>((i * 31 + name.size()) & 0xFF));
  const std::vector<ArchiveEntry> entries = {
      {"game-macos", macho_executable(name), 0755},
      {"README.txt", "Thanks for playing " + name + ".\n", 0644},
      {"data/", "", 0755},
      {"data/level-1.dat", level, 0644},
      {"data/strings.json", R"({"game":")" + name + R"("})" "\n", 0644},
  };
  return build_archive(entries);
}

}  // namespace corvane::stub
