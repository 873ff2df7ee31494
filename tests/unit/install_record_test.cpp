/*
 * Checks the install record's JSON form and the file digest helper. serialize_record writes all
 * five keys compactly in a fixed order, with null for an absent entry or entry hash. parse_record
 * accepts the object form in any key order, skipping unknown keys, or a five-element array. Its
 * refusals name the field or value and give a line and column. sha256_file must give the lowercase
 * hex SHA-256 and byte size of a file read whole, and must report open and read failures as a
 * chain of messages.
 */
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string>

#include "install/install_record.hpp"
#include "install_fixture.hpp"
#include "manifest/sha256_file.hpp"

namespace corvane {
namespace {

using namespace corvane::testing;

// 64 characters, the length of a hex SHA-256 digest, so both hash fields can be filled with values
// of a plausible length.
const std::string sixty_four(64, 'a');

TEST(InstallRecord, WritesFiveKeysCompactInOrder) {
  // The archive digest differs from the entry digest in its first character, so a swap of the two
  // fields would fail the comparison.
  EXPECT_EQ(serialize_record({"star-miner", "macos", "game-macos", sixty_four, "B" + sixty_four.substr(1)}),
            "{\"slug\":\"star-miner\",\"platform\":\"macos\",\"entry\":\"game-macos\",\"entry_sha256\":\"" +
                sixty_four + "\",\"archive_sha256\":\"B" + sixty_four.substr(1) + "\"}");
  // Absent optional fields are written as explicit nulls rather than left out, so the output
  // always has all five keys.
  EXPECT_EQ(serialize_record({"star-miner", "macos", std::nullopt, std::nullopt, sixty_four}),
            "{\"slug\":\"star-miner\",\"platform\":\"macos\",\"entry\":null,\"entry_sha256\":null,"
            "\"archive_sha256\":\"" + sixty_four + "\"}");
}

// Both forms must parse to equal records. Surrounding whitespace, unknown keys with nested values,
// omitted optional keys, explicit nulls and a trailing newline after the array are all accepted.
TEST(InstallRecord, ReadsObjectAndArrayForms) {
  const Record full{"star-miner", "macos", "game-macos", "e", "d"};
  const Record bare{"star-miner", "macos", std::nullopt, std::nullopt, "d"};
  const struct {
    const char* text;
    Record expected;
  } cases[] = {
      {R"({"slug":"star-miner","platform":"macos","entry":"game-macos","entry_sha256":"e","archive_sha256":"d"})", full},
      {R"( {"archive_sha256":"d", "extra":{"x":[1]}, "platform":"macos", "slug":"star-miner"} )", bare},
      {R"({"slug":"star-miner","platform":"macos","entry":null,"entry_sha256":null,"archive_sha256":"d"})", bare},
      {R"(["star-miner","macos","game-macos","e","d"])", full},
      {"[\"star-miner\",\"macos\",null,null,\"d\"]\n", bare},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto record = parse_record(text);
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_EQ(*record, expected);
  }
}

// Positions are 1-based columns. A missing field is placed on the closing brace: the first text is
// 41 bytes long, and its `}` is column 41. A duplicate is placed on the colon after the repeated
// key: in the fourth text that colon is column 11. Unknown keys are refused when repeated, too. A
// wrong-length array is placed on its `]`, at column 23 for four elements and column 31 for six,
// so the whole array is read before the length is judged.
TEST(InstallRecord, RefusesWithPlacedMessages) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"platform":"macos","archive_sha256":"d"})", "missing field `slug` at line 1 column 41"},
      {"{\"slug\":\"s\",\n\"platform\":\"macos\"}", "missing field `archive_sha256` at line 2 column 19"},
      {R"({"slug":"s","slug":"t","platform":"macos","archive_sha256":"d"})", "duplicate field `slug` at line 1 column 19"},
      {R"({"x":1,"x":2,"slug":"s","platform":"macos","archive_sha256":"d"})", "duplicate field `x` at line 1 column 11"},
      // The first wrong value in the text is reported, not the first in key order.
      {R"({"platform":7,"slug":false,"archive_sha256":"d"})", "invalid type: integer `7`, expected a string at line 1 column 13"},
      {R"({"slug":"s","platform":"macos","entry":5,"archive_sha256":"d"})", "invalid type: integer `5`, expected a string at line 1 column 40"},
      {R"({"slug":null,"platform":"macos","archive_sha256":"d"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"(["s","macos",null,null])", "invalid length 4, expected struct Record with 5 elements at line 1 column 23"},
      {R"(["s","macos",null,null,"d","x"])", "invalid length 6, expected struct Record with 5 elements at line 1 column 31"},
      {R"("record")", "invalid type: string \"record\", expected struct Record at line 1 column 8"},
      {R"({"slug":"s","platform":"macos","archive_sha256":"d"} x)", "trailing characters at line 1 column 54"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto record = parse_record(text);
    // Stops the case if the text was accepted, because error() is only meaningful on a failed
    // result.
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().to_string(), message);
  }
}

// The large file is 2 MiB plus 3 bytes, an odd length, so it cannot end on a whole power-of-two
// block and its last read is short.
TEST(FileDigest, HashesWholeFilesInBlocks) {
  TemporaryFolder temporary;
  std::string large(1024 * 1024 * 2 + 3, '\0');
  // The byte pattern repeats every 251 bytes and does not line up with power-of-two offsets, so a
  // block read twice or skipped changes the digest.
  for (std::size_t index = 0; index < large.size(); ++index) large[index] = static_cast<char>(index * 31 % 251);
  unsigned char expected_large[SHA256_DIGEST_LENGTH];
  // The expected digest comes from a one-shot OpenSSL hash of the whole buffer, independent of
  // sha256_file's block reading.
  SHA256(reinterpret_cast<const unsigned char*>(large.data()), large.size(), expected_large);
  std::string large_hex;
  // Builds lowercase hex with the high nibble first, the form sha256_file must return.
  for (unsigned char byte : expected_large) {
    static constexpr char digits[] = "0123456789abcdef";
    large_hex += digits[byte >> 4];
    large_hex += digits[byte & 15];
  }
  // The empty and "abc" digests are the standard SHA-256 test values. The empty case also shows a
  // zero-byte file gives a digest and size 0 rather than an error.
  const struct {
    const char* label;
    std::string contents;
    std::string sha256;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks and a bit", large, large_hex},
  };
  for (const auto& [label, contents, sha256] : cases) {
    SCOPED_TRACE(label);
    const fs::path path = temporary.path() / label;
    write_file(path, contents);
    auto digest = sha256_file(path);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->sha256, sha256);
    EXPECT_EQ(digest->size, contents.size());
  }
}

// An open failure gives two messages, the context with the path and then the OS error text with
// its number.
TEST(FileDigest, ReportsOpenAndReadFailures) {
  TemporaryFolder temporary;
  const fs::path missing = temporary.path() / "missing";
  auto unopened = sha256_file(missing);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().messages,
            (std::vector<std::string>{"cannot open " + missing.string(), "No such file or directory (os error 2)"}));
  // Opening the folder itself yields only the OS message, with no "cannot open" line, so this
  // failure must come after the open step.
  auto unread = sha256_file(temporary.path());
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().messages, std::vector<std::string>{"Is a directory (os error 21)"});
}

}  // namespace
}  // namespace corvane
