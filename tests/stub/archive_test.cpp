/*
 * Checks the zip bytes made by build_game_archive and build_archive by reopening them from memory
 * with libzip and reading each member's Unix mode and content back. open_archive wraps a
 * read-only, consistency-checked archive over the caller's string. read_member finds an entry by
 * name, adds a test failure when it is absent or unreadable, and returns its mode and bytes. The
 * tests compare these against what was built, and compare whole builds for repeatability.
 */
#include "archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <vector>

namespace corvane::stub {
namespace {

// Deleter for ZipArchive; zip_discard closes an archive without writing changes back, which suits
// read-only use.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ArchiveCloser>;

// Opens archive bytes for reading; the bytes must outlive the archive.
ZipArchive open_archive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 freep argument means libzip never frees the buffer, so the string keeps ownership and
  // must stay alive while the archive is in use.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return nullptr;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  // If opening fails, the source is still owned here and must be freed; on success the archive
  // owns it and zip_discard frees it later. A null archive gives an empty ZipArchive.
  if (archive == nullptr) zip_source_free(source);
  return ZipArchive(archive);
}

struct Member {
  std::uint32_t mode = 0;
  std::string bytes;
};

Member read_member(zip_t* archive, const std::string& name) {
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  EXPECT_GE(index, 0) << name;
  // A missing name returns mode 0 and empty bytes, so the caller's comparisons fail instead of
  // reading an invalid index.
  if (index < 0) return {};
  Member member;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, &system, &attributes);
  EXPECT_EQ(system, ZIP_OPSYS_UNIX) << name;
  // For entries made on Unix the mode sits in the upper 16 bits of the external attributes, e.g.
  // 0x81ED0000 >> 16 gives 0x81ED, which is S_IFREG | 0755.
  member.mode = attributes >> 16;
  zip_stat_t stat;
  zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat);
  // Sized from the stat so a single zip_fread can fill it; a directory entry has size 0 and stays
  // empty.
  member.bytes.resize(stat.size);
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  EXPECT_NE(file, nullptr) << name;
  if (file == nullptr) return member;
  EXPECT_EQ(zip_fread(file, member.bytes.data(), member.bytes.size()), static_cast<zip_int64_t>(stat.size));
  zip_fclose(file);
  return member;
}

// Joins four bytes starting at offset, lowest byte first, e.g. bytes 07 00 00 01 give 0x01000007;
// the caller must make sure offset + 4 fits in the string.
std::uint32_t little_endian_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

TEST(GameArchive, HoldsAnExecutableMachOEntryAndContent) {
  const auto bytes = build_game_archive("ember-tide");
  ASSERT_TRUE(bytes) << bytes.error();
  const ZipArchive archive = open_archive(*bytes);
  ASSERT_TRUE(archive);

  const Member entry = read_member(archive.get(), "game-macos");
  EXPECT_EQ(entry.mode, S_IFREG | 0755);
  // At least 64 bytes, so the reads at offsets 4 and 12 stay inside the string.
  ASSERT_GE(entry.bytes.size(), 64u);
  EXPECT_EQ(entry.bytes.substr(0, 4), "\xCF\xFA\xED\xFE");
  EXPECT_EQ(little_endian_at(entry.bytes, 4), 0x01000007u);
  EXPECT_EQ(little_endian_at(entry.bytes, 12), 2u);

  // A name ending in "/" is read back as a directory with its own permission bits.
  EXPECT_EQ(read_member(archive.get(), "data/").mode, S_IFDIR | 0755);
  EXPECT_EQ(read_member(archive.get(), "README.txt").bytes, "Thanks for playing ember-tide.\n");
}

TEST(GameArchive, IsTheSameOnEveryBuildAndDiffersBetweenGames) {
  // Whole results are compared, so building twice must give byte-identical archives.
  EXPECT_EQ(build_game_archive("ember-tide"), build_game_archive("ember-tide"));
  EXPECT_NE(build_game_archive("ember-tide"), build_game_archive("night-ferry"));
}

TEST(BuildArchive, KeepsNamesBytesAndModes) {
  // A symlink entry carries its target as its bytes and its type in the mode: 0120777 is S_IFLNK |
  // 0777.
  const std::vector<ArchiveEntry> entries = {
      {"folder/", "", 0700},
      {"folder/plain.txt", "plain", 0600},
      {"folder/tool", "#!/bin/sh\n", 0755},
      {"link", "folder/plain.txt", 0120777},
      {"empty", "", 0644},
  };
  const auto bytes = build_archive(entries);
  ASSERT_TRUE(bytes) << bytes.error();
  const ZipArchive archive = open_archive(*bytes);
  ASSERT_TRUE(archive);
  // The count must match exactly, so the builder adds no entries of its own.
  ASSERT_EQ(zip_get_num_entries(archive.get(), 0), static_cast<zip_int64_t>(entries.size()));

  const std::vector<std::uint32_t> expected_modes = {S_IFDIR | 0700, S_IFREG | 0600, S_IFREG | 0755,
                                                     S_IFLNK | 0777, S_IFREG | 0644};
  for (std::size_t index = 0; index < entries.size(); ++index) {
    SCOPED_TRACE(entries[index].name);
    // Names come back at the same indexes, so entries are written in list order.
    EXPECT_STREQ(zip_get_name(archive.get(), index, 0), entries[index].name.c_str());
    const Member member = read_member(archive.get(), entries[index].name);
    EXPECT_EQ(member.mode, expected_modes[index]);
    EXPECT_EQ(member.bytes, entries[index].bytes);
  }
}

}  // namespace
}  // namespace corvane::stub
