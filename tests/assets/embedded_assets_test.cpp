/*
 * Checks a generated asset table against the fixture directory on disk. Every regular file must be
 * found under its key and decompress to its bytes on disk. The table must hold no other entries
 * and must be sorted by key. Pages must list the hashes of their inline script and style code, and
 * a raw file must keep its exact bytes.
 */
#include "shell/asset_table.hpp"

#include <openssl/evp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::fixture {
extern const shell::AssetTable assets;
extern const std::span<const unsigned char> raw_bytes;
}  // namespace corvane::fixture

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
const fs::path fixture_dir = CORVANE_FIXTURE_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream contents;
  contents << stream.rdbuf();
  return std::move(contents).str();
}

// Returns a policy source such as 'sha256-<Base64>'. A 32-byte digest encodes to 44 characters
// plus a NUL, which fits in the 64-byte buffer.
std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

TEST(EmbeddedAssets, EveryFileIsStoredUnderItsKey) {
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fixture_dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // For example, fixture_dir/docs/index.html gets the key "/docs/index.html", with forward
    // slashes on every platform.
    std::string key = "/" + entry.path().lexically_relative(fixture_dir).generic_string();
    SCOPED_TRACE(key);
    const EmbeddedAsset* asset = find_asset(fixture::assets, key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(decompress(*asset), read_file(entry.path()));
  }
  // Equal counts, together with the lookups above, mean that the table holds no entry without a
  // file.
  EXPECT_EQ(fixture::assets.entries.size(), files);
  EXPECT_TRUE(std::is_sorted(fixture::assets.entries.begin(), fixture::assets.entries.end(),
                             [](const EmbeddedAsset& left, const EmbeddedAsset& right) { return left.key < right.key; }));
}

TEST(EmbeddedAssets, PagesListTheHashesOfTheirInlineCode) {
  EXPECT_TRUE(fixture::assets.global_hashes.empty());
  auto hashes_of = [](std::string_view key) {
    std::vector<std::pair<HashKind, std::string>> found;
    for (const PolicyHash& hash : find_hashes(fixture::assets, key)) found.emplace_back(hash.kind, hash.source);
    return found;
  };
  // The script hash comes before the style hash.
  EXPECT_EQ(hashes_of("/index.html"),
            (std::vector<std::pair<HashKind, std::string>>{
                {HashKind::script, sha256_source("window.fixture = \"inline\";")},
                {HashKind::style, sha256_source("#root { color: grey; }")},
            }));
  EXPECT_TRUE(hashes_of("/docs/index.html").empty());
  // The table holds exactly two page entries.
  ASSERT_EQ(fixture::assets.page_hashes.size(), 2u);
}

TEST(EmbeddedAssets, RawFileKeepsItsBytes) {
  std::string expected = read_file(fixture_dir / "every-byte.bin");
  // The raw bytes must equal every-byte.bin byte for byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixture::raw_bytes.data()), fixture::raw_bytes.size()),
            expected);
}

}  // namespace
}  // namespace corvane::shell
