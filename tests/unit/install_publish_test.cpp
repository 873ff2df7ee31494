/*
 * Drives publish end to end: it takes staging/archive.zip and the archive digest, unpacks the
 * members, writes install.json, moves the result to root/game-<slug> and removes the staging
 * folder whether it succeeds or fails. Each test builds a real archive with the fixture helpers
 * and may damage its bytes through a Patch before calling publish. Hostile names, disagreeing
 * central directories, link and device members, size lies and too many entries must all fail
 * without leaving anything under or beside the installs root. Accepted archives are checked file
 * by file for content, mode and record text. An injected DiskFlush records or fails each flush to
 * show which ones come before the commit rename.
 */
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "install/install.hpp"
#include "install_fixture.hpp"
#include "manifest/sha256_file.hpp"
#include "platform/disk_flush.hpp"

namespace corvane {
namespace {

using namespace corvane::testing;

// The same 12,884,901,888-byte budget as in the names tests; the budget cases below are offsets
// from it.
constexpr std::uint64_t twelve_gibibytes = 12884901888ull;
// Never hashed against the archive here: the tests expect this exact string, mixed case included,
// as archive_sha256 in every record.
const std::string archive_digest = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

class Publish : public ::testing::Test {
 protected:
  // create_directories also makes root, since staging sits inside it.
  void SetUp() override { fs::create_directories(staging); }

  fs::path archive() const { return staging / "archive.zip"; }
  fs::path game() const { return root / "game-star-miner"; }
  // Uses the default flush; the flush tests call publish themselves with a DiskFlush.
  Status run() { return publish(root, "star-miner", staging, archive_digest); }

  // Whatever the outcome, the staging folder is gone and nothing else exists
  // beside the installs root.
  void expect_only_in_root(const std::vector<std::string>& expected) {
    EXPECT_FALSE(fs::exists(staging));
    std::vector<std::string> found;
    // Iteration order is unspecified, but every caller expects at most one entry, so the
    // comparison cannot depend on it.
    for (const auto& entry : fs::directory_iterator(root)) found.push_back(entry.path().filename());
    EXPECT_EQ(found, expected);
    std::vector<std::string> beside;
    // Catches anything publish might create next to root instead of inside it.
    for (const auto& entry : fs::directory_iterator(temporary.path())) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"installs"});
  }

  // Members initialise in declaration order, so temporary must come first: root and staging are
  // built from its path.
  TemporaryFolder temporary;
  fs::path root = temporary.path() / "installs";
  fs::path staging = root / ".install-Ab3dE9";
};

// Applies a fault to an archive after libzip wrote it.
using Patch = std::function<void(const fs::path&)>;

using Records = std::vector<std::string>;

// [=] copies edit into the returned function, so edits built on the fly by set_first_record_field
// stay alive after this call returns.
Patch second_directory(SkippedBy skipped, const std::function<void(Records&)>& edit) {
  return [=](const fs::path& path) { append_second_directory(path, skipped, edit); };
}

void swap_entries(Records& records) { std::swap(records[0], records[1]); }

// Each name keeps its place but leads to the other member's data (names of
// five bytes).
void swap_data(Records& records) {
  swap_entries(records);
  // A central directory record has a 46-byte fixed part, so the name starts at byte 46. With
  // five-byte names, swapping bytes 46 to 50 back restores the original name order while each
  // record keeps the other member's sizes and offset.
  std::swap_ranges(records[0].begin() + 46, records[0].begin() + 51, records[1].begin() + 46);
}

// Writes value, width bytes wide, at offset in the first record. The cases use offsets 10, 20 and
// 24: the method, compressed size and uncompressed size of a central directory record.
std::function<void(Records&)> set_first_record_field(std::size_t offset, std::uint64_t value, int width) {
  return [=](Records& records) { put(records[0], offset, value, width); };
}

TEST_F(Publish, RefusesHostileArchivesAndLeavesNothingBehind) {
  const ZipMember readme{"readme.txt", "read me", 0100644};
  // Contents of one length, so that only the fields under test differ.
  const std::vector<ZipMember> fruit{{"a.txt", "apples"}, {"b.txt", "grapes"}};
  // libzip's text when its own consistency check rejects the archive, expected for every
  // second-directory case.
  const std::string inconsistent = "invalid Zip archive: Zip archive inconsistent";
  // Worked sizes: "code page 437 name too long" decodes to 1,000 + 13 × 2 = 1,026 UTF-8 bytes,
  // over 1,024. "past the budget" declares 5 + (limit − 4) = limit + 1 bytes. "at the budget"
  // declares exactly limit, passes the budget, and then fails because only one byte of data
  // exists.
  const struct {
    const char* label;
    std::vector<ZipMember> members;
    Patch patch;
    std::string message;
  } cases[] = {
      {"zip slip", {readme, {"../escape.txt", "x"}}, {}, "Unsafe ZIP path"},
      {"nested zip slip", {{"a/../../escape.txt", "x"}}, {}, "Unsafe ZIP path"},
      {"absolute name", {{"/tmp/escape.txt", "x"}}, {}, "Unsafe ZIP path"},
      {"drive name", {{"C:/escape.txt", "x"}}, {}, "Unsafe ZIP path"},
      {"backslash climb", {{"..\\escape.txt", "x"}}, {}, "Unsafe ZIP path"},
      {"dot dot alone", {{"..", "x"}}, {}, "Unsafe ZIP path"},
      {"reserved stem", {readme, {"docs/Con.txt", "x"}}, {}, "Unsafe ZIP path"},
      {"superscript device", {{"LPT\u00b9.log", "x"}}, {}, "Unsafe ZIP path"},
      {"name too long", {{std::string(1025, 'n'), "x"}}, {}, "Invalid ZIP path length"},
      // 1,013 stored bytes, but each code page 437 letter takes two in UTF-8.
      {"code page 437 name too long", {{std::string(1000, 'n') + std::string(13, '\x80'), "x"}}, {},
       "Invalid ZIP path length"},
      {"code page 437 control byte", {{"\x01\x80.txt", "x"}}, {}, "Unsafe ZIP path"},
      // libzip reads a NUL byte in a name as a blank.
      {"NUL in a name", {readme, {"a\x01" "b.txt", "x"}},
       [](const fs::path& path) { replace_bytes(path, "a\x01" "b.txt", std::string("a\0b.txt", 7)); },
       "Unsafe ZIP path"},
      {"NUL in a UTF-8 name", {{"d\u00e9j\u00e0\x01vu.txt", "x"}},
       [](const fs::path& path) {
         // 0x01 and NUL are one byte each, so the name keeps its length and every offset in the
         // archive stays valid. The flag then makes member 0's name read as UTF-8.
         replace_bytes(path, "d\u00e9j\u00e0\x01vu.txt", std::string("d\u00e9j\u00e0\0vu.txt", 13));
         set_utf8_flag(path, 0, true);
       },
       "Unsafe ZIP path"},
      {"case duplicate", {{"Data/\u00c4pfel.bin", "1"}, {"data/\u00e4PFEL.bin", "2"}}, {}, "Duplicate ZIP member"},
      {"folder and file of one name", {{"maps/", ""}, {"maps", "x"}}, {}, "Duplicate ZIP member"},
      {"file used as a folder", {{"maps", "x"}, {"maps/one", "x"}}, {}, "File exists (os error 17)"},
      {"symbolic link", {readme, {"link", "/etc/passwd", 0120777}}, {}, "ZIP links and special files are unsupported"},
      {"character device", {{"tty", "", 0020644}}, {}, "ZIP links and special files are unsupported"},
      {"pipe", {{"pipe", "", 0010644}}, {}, "ZIP links and special files are unsupported"},
      {"encrypted member", {{"secret.bin", "hidden", {}, ZIP_CM_STORE, true}}, {},
       "unsupported Zip archive: Password required to decrypt file"},
      {"checksum mismatch", {readme, {"data.bin", "hello world"}}, [](const fs::path& path) { corrupt_data(path, 1); },
       "Invalid checksum"},
      {"stored data longer than declared", {{"data.bin", "hello world"}},
       [](const fs::path& path) { declare_size(path, 0, 10); }, "ZIP member size mismatch"},
      {"stored data shorter than declared", {{"data.bin", "hello world"}},
       [](const fs::path& path) { declare_size(path, 0, 12); }, "ZIP member size mismatch"},
      {"deflated data longer than declared", {{"data.bin", std::string(4000, 'z'), {}, ZIP_CM_DEFLATE}},
       [](const fs::path& path) { declare_size(path, 0, 3999); }, "ZIP member size mismatch"},
      {"deflated data shorter than declared", {{"data.bin", std::string(4000, 'z'), {}, ZIP_CM_DEFLATE}},
       [](const fs::path& path) { declare_size(path, 0, 4001); }, "ZIP member size mismatch"},
      {"declared sizes past the budget", {{"a.bin", "12345"}, {"b.bin", "x", {}, ZIP_CM_DEFLATE}},
       [](const fs::path& path) { declare_size(path, 1, twelve_gibibytes - 4); }, "Expanded ZIP size limit"},
      // Exactly at the budget the member is written, and only then found short.
      {"declared sizes at the budget", {{"a.bin", "12345"}, {"b.bin", "x", {}, ZIP_CM_DEFLATE}},
       [](const fs::path& path) { declare_size(path, 1, twelve_gibibytes - 5); }, "ZIP member size mismatch"},
      // Names come from one central directory, data from the one libzip read.
      {"entries swapped in a second directory", fruit, second_directory(SkippedBy::disk_number, swap_entries),
       inconsistent},
      {"second directory behind an end record of other counts", fruit,
       second_directory(SkippedBy::entry_counts, swap_entries), inconsistent},
      {"data swapped under the same names", fruit, second_directory(SkippedBy::disk_number, swap_data),
       inconsistent},
      {"another size in a second directory", fruit,
       second_directory(SkippedBy::disk_number, set_first_record_field(24, 7, 4)), inconsistent},
      {"another compressed size in a second directory", fruit,
       second_directory(SkippedBy::disk_number, set_first_record_field(20, 7, 4)), inconsistent},
      {"another method in a second directory", fruit,
       second_directory(SkippedBy::disk_number, set_first_record_field(10, ZIP_CM_DEFLATE, 2)), inconsistent},
      {"no entries", {}, [](const fs::path& path) { write_empty_zip(path); }, "ZIP entry limit"},
      {"not an archive", {}, [](const fs::path& path) { write_file(path, "not a zip at all, just text"); },
       "invalid Zip archive: Not a zip archive"},
      {"no archive", {}, [](const fs::path& path) { fs::remove(path); }, "No such file or directory (os error 2)"},
  };
  for (const auto& [label, members, patch, message] : cases) {
    SCOPED_TRACE(label);
    // Recreated on every pass, because publish removes staging each time.
    fs::create_directories(staging);
    // Cases without members write no archive; their patch writes an empty archive, writes plain
    // text, or removes a path that does not exist.
    if (!members.empty()) write_zip(archive(), members);
    if (patch) patch(archive());
    auto published = run();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().to_string(), message);
    // Even after a partial unpack nothing may stay behind: neither the staging folder nor a game
    // folder.
    expect_only_in_root({});
  }
}

TEST_F(Publish, UnpacksFilesWithTheirOwnModesWritesTheRecordAndCommits) {
  // A fixed umask makes the expected modes below exact. It is restored before the first ASSERT, so
  // a failure cannot leave it changed.
  const mode_t previous = ::umask(027);
  const std::string entry = mach_o();
  write_zip(archive(), {
                           {"game-macos", entry, 0100644},
                           {"assets/", "", 040700},
                           {"assets/level.dat", std::string(70000, 'L'), 0100600, ZIP_CM_DEFLATE},
                           {"deep/er/note.txt", "no folder entries above me"},
                           {"tools/run.sh", "#!/bin/sh\n", 0100777},
                           {"caf\xe9.txt", "code page 437 name"},
                       });
  auto published = run();
  ::umask(previous);
  ASSERT_TRUE(published) << published.error().to_string();

  expect_only_in_root({"game-star-miner"});
  const fs::path files = game() / "files";
  // The entry digest is taken from the unpacked file, so the record is checked against what
  // actually reached disk.
  const std::string entry_digest = sha256_file(files / "game-macos")->sha256;
  // Exact text: key order and the lack of spaces are part of the expected record.
  EXPECT_EQ(read_file(game() / "install.json"),
            "{\"slug\":\"star-miner\",\"platform\":\"macos\",\"entry\":\"game-macos\",\"entry_sha256\":\"" +
                entry_digest + "\",\"archive_sha256\":\"" + archive_digest + "\"}");
  EXPECT_EQ(read_file(files / "game-macos"), entry);
  EXPECT_EQ(read_file(files / "assets/level.dat"), std::string(70000, 'L'));
  EXPECT_EQ(read_file(files / "deep/er/note.txt"), "no folder entries above me");
  // The stored 0xE9 byte is not valid UTF-8, so the name is read as code page 437 and becomes the
  // letter expected here, not é.
  EXPECT_EQ(read_file(files / "caf\u0398.txt"), "code page 437 name");
  // Stored modes are not kept. With umask 027, files come out 0640 (0666 masked) even when stored
  // as 0600 or 0777. Folders come out 0750 whether stored as 0700 or made implicitly, and only the
  // recognised entry gets 0755.
  const struct {
    const char* path;
    unsigned mode;
  } modes[] = {
      {"game-macos", 0755}, {"assets", 0750}, {"assets/level.dat", 0640}, {"deep", 0750},
      {"deep/er", 0750},    {"tools/run.sh", 0640},
  };
  for (const auto& [path, mode] : modes) {
    SCOPED_TRACE(path);
    EXPECT_EQ(file_mode(files / path), mode);
  }
}

// Each case must still install, with entry and entry_sha256 null in the record.
TEST_F(Publish, OnlyANative64BitExecutableBecomesTheEntry) {
  const struct {
    const char* label;
    std::vector<ZipMember> members;
  } cases[] = {
      {"no game-macos", {{"readme.txt", "x"}}},
      {"script", {{"game-macos", "#!/bin/sh\necho hi\n" + std::string(64, ' ')}}},
      {"universal binary", {{"game-macos", mach_o(0xBEBAFECA)}}},
      {"32-bit Mach-O", {{"game-macos", mach_o(0xFEEDFACE)}}},
      {"64-bit library", {{"game-macos", mach_o(0xFEEDFACF, 6)}}},
      {"header cut short", {{"game-macos", mach_o().substr(0, 63)}}},
      {"folder of that name", {{"game-macos/", ""}, {"game-macos/x", "x"}}},
      {"entry deeper down", {{"bin/game-macos", mach_o()}}},
  };
  for (const auto& [label, members] : cases) {
    SCOPED_TRACE(label);
    fs::create_directories(staging);
    write_zip(archive(), members);
    // umask 022, so a game-macos that is not the entry shows the plain file mode 0644.
    const mode_t previous = ::umask(022);
    auto published = run();
    ::umask(previous);
    ASSERT_TRUE(published) << published.error().to_string();
    EXPECT_EQ(read_file(game() / "install.json"),
              "{\"slug\":\"star-miner\",\"platform\":\"macos\",\"entry\":null,\"entry_sha256\":null,"
              "\"archive_sha256\":\"" + archive_digest + "\"}");
    // Only some cases unpack a regular game-macos; where one exists, it must not gain execute
    // bits.
    if (fs::is_regular_file(game() / "files/game-macos")) {
      EXPECT_EQ(file_mode(game() / "files/game-macos"), 0644u);
    }
    // Removed before the next case, since publish fails against a non-empty game folder, as the
    // next test shows.
    fs::remove_all(game());
  }
}

// A non-empty game folder already exists, so the final rename fails with ENOTEMPTY (39 on Linux).
// publish must leave that folder as it was while still removing staging.
TEST_F(Publish, AFailedCommitLeavesTheExistingFolderAlone) {
  write_file(game() / "keep.txt", "mine");
  write_zip(archive(), {{"readme.txt", "x"}});
  auto published = run();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().to_string(), "Could not commit installation: Directory not empty (os error 39)");
  expect_only_in_root({"game-star-miner"});
  EXPECT_EQ(read_file(game() / "keep.txt"), "mine");
}

TEST_F(Publish, NamesDecodeByTheirBytesWhateverTheirUtf8Flag) {
  write_zip(archive(), {
                           {"caf\x82-flagged.txt", "1"},
                           {"caf\x82.txt", "2"},
                           {"na\u00efve-flagged.txt", "3"},
                           {"r\u00e9sum\u00e9.txt", "4"},
                           {"caf\x82-renamed.txt", "caf\x82-renamed.txt"},
                       });
  // Old archivers flag code page 437 names as UTF-8, others leave UTF-8 names unflagged.
  set_utf8_flag(archive(), 0, true);
  set_utf8_flag(archive(), 1, false);
  set_utf8_flag(archive(), 2, true);
  set_utf8_flag(archive(), 3, false);
  // Some add a Unicode path field, which may spell a name otherwise.
  add_unicode_path(archive(), 4, "elsewhere.txt");
  // Member 4 carries a Unicode path extra field naming elsewhere.txt; the checks below expect it
  // ignored in favour of the stored bytes.
  auto published = run();
  ASSERT_TRUE(published) << published.error().to_string();
  const fs::path files = game() / "files";
  EXPECT_EQ(read_file(files / "caf\u00e9-flagged.txt"), "1");
  EXPECT_EQ(read_file(files / "caf\u00e9.txt"), "2");
  EXPECT_EQ(read_file(files / "na\u00efve-flagged.txt"), "3");
  EXPECT_EQ(read_file(files / "r\u00e9sum\u00e9.txt"), "4");
  // The content equals the raw name bytes, which identifies this file as member 4.
  EXPECT_EQ(read_file(files / "caf\u00e9-renamed.txt"), "caf\x82-renamed.txt");
  EXPECT_FALSE(fs::exists(files / "elsewhere.txt"));
}

TEST_F(Publish, ArchivesWithACommentOrZip64EndRecordsUnpack) {
  const struct {
    const char* label;
    Patch patch;
  } cases[] = {
      {"archive comment", [](const fs::path& path) { append_comment(path, "made by hand"); }},
      {"Zip64 end records", [](const fs::path& path) { add_zip64_end(path); }},
      {"both", [](const fs::path& path) {
         // The Zip64 records go in first, so the comment, when added, comes after them at the very
         // end.
         add_zip64_end(path);
         append_comment(path, std::string(300, 'c'));
       }},
  };
  for (const auto& [label, patch] : cases) {
    SCOPED_TRACE(label);
    fs::create_directories(staging);
    // The archive is rewritten on each pass, because the patch changes it in place and publish
    // removes staging.
    write_zip(archive(), {{"levels/", ""}, {"levels/\u00e9t\u00e9.dat", "summer"}, {"readme.txt", "hi"}});
    patch(archive());
    auto published = run();
    ASSERT_TRUE(published) << published.error().to_string();
    EXPECT_EQ(read_file(game() / "files/levels/\u00e9t\u00e9.dat"), "summer");
    EXPECT_EQ(read_file(game() / "files/readme.txt"), "hi");
    fs::remove_all(game());
  }
}

// What a flush found when it ran: its target, and how far the install was.
struct SeenFlush {
  fs::path target;
  FlushScope scope;
  // Whether the game folder already existed when the flush ran, that is, whether the commit rename
  // had happened.
  bool committed;
  // The text of install.json under staging/install at flush time; in the expected trace it is
  // empty once staging is gone.
  std::string record;

  bool operator==(const SeenFlush&) const = default;
};

TEST_F(Publish, EverythingStagedReachesTheDiskBeforeTheCommit) {
  write_zip(archive(), {{"game-macos", mach_o(), 0100644}, {"assets/level.dat", "level"}});
  // canonical, because /proc/self/fd links give resolved paths and the temporary folder may sit
  // behind a symbolic link.
  const fs::path real_root = fs::canonical(root);
  std::vector<SeenFlush> seen;
  const DiskFlush watch = [&](int descriptor, FlushScope scope) -> Status {
    // A Linux-only lookup of what the descriptor refers to.
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor));
    seen.push_back({target, scope, fs::exists(game()), read_file(staging / "install/install.json")});
    // Passes through to the real flush, so the files really reach the disk while being observed.
    return flush_to_disk(descriptor, scope);
  };
  auto published = publish(root, "star-miner", staging, archive_digest, watch);
  ASSERT_TRUE(published) << published.error().to_string();
  const std::string record = read_file(game() / "install.json");
  ASSERT_FALSE(record.empty());
  // The file system's flush covers the unpacked files and folders as well as the record.
  const std::vector<SeenFlush> expected{
      {real_root / ".install-Ab3dE9/install", FlushScope::file_system, false, record},
      {real_root, FlushScope::file, true, ""},
  };
  // Exactly two flushes, in this order. First the staged install folder with file-system scope,
  // while the record is already complete and before the rename. Then root as a file after the
  // rename, so the new directory entry reaches disk.
  EXPECT_EQ(seen, expected);
}

// A flush failing before the rename fails the install and removes everything. One failing after
// the rename is not reported, since the install is already in place.
TEST_F(Publish, AFlushFailsTheInstallOnlyBeforeTheCommit) {
  const struct {
    const char* label;
    FlushScope failing;
    bool installs;
  } cases[] = {
      {"staged tree", FlushScope::file_system, false},
      {"installs folder after the rename", FlushScope::file, true},
  };
  for (const auto& [label, failing, installs] : cases) {
    SCOPED_TRACE(label);
    fs::create_directories(staging);
    write_zip(archive(), {{"readme.txt", "x"}});
    // Other scopes succeed without flushing anything.
    const DiskFlush broken = [failing](int, FlushScope scope) -> Status {
      // EIO, which reads as "Input/output error (os error 5)".
      if (scope == failing) return fail_errno(EIO);
      return {};
    };
    auto published = publish(root, "star-miner", staging, archive_digest, broken);
    if (installs) {
      ASSERT_TRUE(published) << published.error().to_string();
      expect_only_in_root({"game-star-miner"});
      fs::remove_all(game());
    } else {
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error().to_string(), "Input/output error (os error 5)");
      expect_only_in_root({});
    }
  }
}

// The slug is refused, and staging still goes.
TEST_F(Publish, AnInvalidIdIsRefusedAndTheStagingFolderRemoved) {
  write_zip(archive(), {{"readme.txt", "x"}});
  auto published = publish(root, "../star", staging, archive_digest);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().to_string(), "Invalid game ID");
  expect_only_in_root({});
}

// Folder-only members keep the archive small. index / 200 gives 100 folders of 200 members each,
// so member 19,999 lands in d99/19999 and the 20,001st member would open d100.
TEST_F(Publish, EntryCountLimitIsTwentyThousand) {
  for (const std::size_t count : {std::size_t{20000}, std::size_t{20001}}) {
    SCOPED_TRACE(count);
    fs::create_directories(staging);
    std::vector<ZipMember> members;
    members.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
      members.push_back({"d" + std::to_string(index / 200) + "/" + std::to_string(index) + "/", ""});
    }
    write_zip(archive(), members);
    auto published = run();
    if (count == 20000) {
      ASSERT_TRUE(published) << published.error().to_string();
      EXPECT_TRUE(fs::is_directory(game() / "files/d99/19999"));
      fs::remove_all(game());
    } else {
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error().to_string(), "ZIP entry limit");
    }
    // Both passes end empty: the successful one removes its game folder first.
    expect_only_in_root({});
  }
}

}  // namespace
}  // namespace corvane
