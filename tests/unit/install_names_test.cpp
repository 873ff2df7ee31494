/*
 * Checks the archive-member name rules in isolation. vet_member_name accepts or refuses a raw name
 * with an exact error text and reports whether it is a folder or a file. decode_member_name turns
 * stored name bytes into UTF-8, case_key gives names that differ only by letter case the same key,
 * and check_expanded_size keeps a running total of unpacked bytes under a fixed budget. Every
 * table-driven test traces each row, so a failure names the row that caused it.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "install/install_paths.hpp"

namespace corvane {
namespace {

// The table fixes the length limit at 1,024 bytes: 1,024 letters pass, 1,025 fail, and 1,024
// letters plus a slash still pass, so one trailing slash is not counted. Both "" and "/" report a
// length error rather than an unsafe path.
TEST(MemberNames, PassOrFailByLengthAndComponents) {
  const std::string long_name(1024, 'a');
  const struct {
    std::string name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"game-macos", nullptr},
      {"a/", nullptr},
      {"assets/level 1/map.dat", nullptr},
      {long_name, nullptr},
      {long_name + "/", nullptr},
      {long_name + "a", "Invalid ZIP path length"},
      {"", "Invalid ZIP path length"},
      {"/", "Invalid ZIP path length"},
      {"a//", "Unsafe ZIP path"},
      {"/etc/passwd", "Unsafe ZIP path"},
      {"a//b", "Unsafe ZIP path"},
      {"../escape", "Unsafe ZIP path"},
      {"a/../../escape", "Unsafe ZIP path"},
      {"a/./b", "Unsafe ZIP path"},
      {".", "Unsafe ZIP path"},
      {"name.", "Unsafe ZIP path"},
      {"name /x", "Unsafe ZIP path"},
      {".hidden", nullptr},
      {"C:/escape", "Unsafe ZIP path"},
      {"C:\\escape", "Unsafe ZIP path"},
      {"a\\..\\b", "Unsafe ZIP path"},
      {"a<b", "Unsafe ZIP path"}, {"a>b", "Unsafe ZIP path"}, {"a|b", "Unsafe ZIP path"},
      {"a\"b", "Unsafe ZIP path"}, {"a?b", "Unsafe ZIP path"}, {"a*b", "Unsafe ZIP path"},
      {"a\x1f", "Unsafe ZIP path"}, {"a\x7f", "Unsafe ZIP path"}, {"a\u0085b", "Unsafe ZIP path"},
      {"a\u009fb", "Unsafe ZIP path"}, {"a\u00a0b", nullptr},
      // Device names, whatever the case and whatever follows the first dot.
      {"con", "Unsafe ZIP path"}, {"docs/CoN.txt", "Unsafe ZIP path"}, {"aux.tar.gz", "Unsafe ZIP path"},
      {"PRN", "Unsafe ZIP path"}, {"nul", "Unsafe ZIP path"}, {"conin$", "Unsafe ZIP path"},
      {"CONOUT$.log", "Unsafe ZIP path"}, {"com0", "Unsafe ZIP path"}, {"Com9.x", "Unsafe ZIP path"},
      {"lpt1", "Unsafe ZIP path"}, {"com\u00b9", "Unsafe ZIP path"}, {"lpt\u00b2.txt", "Unsafe ZIP path"},
      {"LPT\u00b3", "Unsafe ZIP path"}, {"con  .txt", "Unsafe ZIP path"}, {"nul\u3000.txt", "Unsafe ZIP path"},
      // Unicode upper-casing (a dotless i is an I) and Unicode white space.
      {"con\u0131n$", "Unsafe ZIP path"}, {"aux\u2003", "Unsafe ZIP path"}, {"c\u00f6n", nullptr},
      {"console", nullptr}, {"com10", nullptr}, {"lpt", nullptr}, {"aux2", nullptr},
      {"com\u2074", nullptr}, {"con_", nullptr}, {"x.con", nullptr},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    auto vetted = vet_member_name(name);
    if (error == nullptr) {
      // Printing the error text shows which rule refused a name that was expected to pass.
      ASSERT_TRUE(vetted) << vetted.error().to_string();
    } else {
      // ASSERT rather than EXPECT, so error() is never read from a successful result.
      ASSERT_FALSE(vetted);
      EXPECT_EQ(vetted.error().to_string(), error);
    }
  }
}

TEST(MemberNames, FolderKindComesFromOneTrailingSlash) {
  auto folder = vet_member_name("a/b/");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path, "a/b");
  EXPECT_EQ(folder->kind, MemberKind::folder);
  auto file = vet_member_name("a/b");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, MemberKind::file);
}

TEST(MemberNames, DecodeUtf8AsIsAndOtherwiseCodePage437) {
  EXPECT_EQ(decode_member_name("caf\u00e9/\u00fc"), "caf\u00e9/\u00fc");
  // The whole upper half against the system's converter; the lower half stays ASCII.
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    // The leading 0x80 byte alone is never valid UTF-8, so every two-byte name here must take the
    // code page 437 route. The second byte runs over all 256 values, NUL included.
    const std::string stored{static_cast<char>(0x80), static_cast<char>(byte)};
    gsize written = 0;
    // GLib's own CP437 table is the reference. A null result means the system lacks the converter,
    // and the ASSERT stops before the null pointer reaches std::string.
    gchar* expected = g_convert(stored.data(), 2, "UTF-8", "CP437", nullptr, &written, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(decode_member_name(stored), std::string(expected, written));
    g_free(expected);
  }
}

TEST(MemberNames, CaseKeyFoldsUnicodeLetters) {
  const struct {
    const char* left;
    const char* right;
    bool same;
  } cases[] = {
      {"Data/File.TXT", "data/file.txt", true},
      {"\u00c4rger/\u03a9", "\u00e4rger/\u03c9", true},
      {"\u0416", "\u0436", true},
      {"a", "b", false},
      {"a/b", "a-b", false},
  };
  for (const auto& [left, right, same] : cases) {
    SCOPED_TRACE(std::string(left) + " vs " + right);
    // Only equality of the two keys is tested, never their exact content.
    EXPECT_EQ(case_key(left) == case_key(right), same);
  }
}

TEST(MemberNames, ExpandedSizeBudgetIsTwelveGibibytes) {
  constexpr std::uint64_t limit = 12884901888ull;
  const struct {
    std::uint64_t size;
    std::uint64_t total;
    bool passes;
  } cases[] = {
      {limit, 0, true}, {limit + 1, 0, false}, {5, limit - 5, true},
      {6, limit - 5, false}, {0, limit, true}, {UINT64_MAX, 1, false},
  };
  for (const auto& [size, total, passes] : cases) {
    SCOPED_TRACE(std::to_string(size) + " after " + std::to_string(total));
    // Worked cases: 5 after limit − 5 lands exactly on 12,884,901,888 and passes, while 6 after it
    // is one byte over. UINT64_MAX after 1 would wrap to 0 in a plain sum, so refusing it shows
    // the check does not overflow.
    auto checked = check_expanded_size(size, total);
    EXPECT_EQ(checked.has_value(), passes);
    if (!checked) {
      EXPECT_EQ(checked.error().to_string(), "Expanded ZIP size limit");
    }
  }
}

}  // namespace
}  // namespace corvane
