/*
 * Tests replace_file_atomically in a fresh temporary folder per test. A successful write must
 * leave only the target, holding the new bytes with owner read/write mode even if the old file was
 * more open. A failed write must report the OS error text, naming the temporary path when creating
 * that file failed, and must leave no stray file behind.
 */
#include "platform/atomic_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string
    // passed through data().
    std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Lists the folder's entries by name, so tests can assert that no temporary file was left
  // behind.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename());
    return found;
  }

  fs::path folder_;
};

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

fs::perms permissions(const fs::path& path) { return fs::status(path).permissions(); }

TEST_F(AtomicFile, CreatesAndReplacesWithOwnerOnlyMode) {
  const fs::path target = folder_ / "file.json";
  ASSERT_TRUE(replace_file_atomically(target, "first"));
  EXPECT_EQ(read_file(target), "first");

  // A file the user had opened up is replaced, not rewritten in place, so it
  // ends with the fresh file's mode.
  fs::permissions(target, fs::perms::all);
  ASSERT_TRUE(replace_file_atomically(target, std::string(100000, 'x')));
  EXPECT_EQ(read_file(target), std::string(100000, 'x'));
  EXPECT_EQ(permissions(target), fs::perms::owner_read | fs::perms::owner_write);
  // Only the target remains; the temporary file was renamed onto it rather than left beside it.
  EXPECT_THAT(names(), ::testing::ElementsAre("file.json"));
}

TEST_F(AtomicFile, RenameOntoAFolderFailsAndLeavesNothingBehind) {
  const fs::path target = folder_ / "taken";
  // A non-empty directory at the target makes the final rename fail, and the test expects that
  // error text unchanged.
  fs::create_directory(target);
  fs::create_directory(target / "inside");

  auto replaced = replace_file_atomically(target, "data");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().to_string(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The directory survives intact and the temporary file was removed after the failed rename.
  EXPECT_THAT(names(), ::testing::ElementsAre("taken"));
}

TEST_F(AtomicFile, TemporaryFileErrorNamesItsPath) {
  const fs::path missing = folder_ / "missing";
  // The parent folder does not exist, so creating the temporary file fails first. The error names
  // that file's path: the parent, then "/.tmp" and a random suffix.
  auto replaced = replace_file_atomically(missing / "file.json", "data");
  ASSERT_FALSE(replaced);
  const std::string expected_prefix =
      "No such file or directory (os error 2) at path \"" + missing.string() + "/.tmp";
  const std::string message = replaced.error().to_string();
  EXPECT_THAT(message, ::testing::StartsWith(expected_prefix));
  // Six letters or digits, then the closing quote.
  const std::string rest = message.substr(expected_prefix.size());
  EXPECT_THAT(rest, ::testing::MatchesRegex("[A-Za-z0-9]{6}\""));
  // A failed write must not create the missing parent either.
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace corvane
