/*
 * Tests the asset table's primitives directly. decompress expands an entry's Brotli stream and
 * yields nullopt for any damaged stream. find_asset matches keys byte for byte. find_hashes
 * returns the table's global policy hashes followed by one page's own hashes. Entries are real
 * Brotli output built with the shared test table helper.
 */
#include "shell/asset_table.hpp"

#include "asset_test_table.hpp"

#include <gtest/gtest.h>

#include <random>

namespace corvane::shell {
namespace {

using testing::brotli_compress;
using testing::TestAssetTable;

// Wraps compressed bytes as a single entry under a fixed key. The byte view points into the
// caller's string, so that string must outlive the entry.
EmbeddedAsset asset_of(const std::string& compressed) {
  return {"/file", {reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()}};
}

// Larger than a working buffer and far larger than its compressed form, so the
// output buffer has to grow many times.
std::string large_text() {
  std::mt19937 generator(7);
  std::string text;
  while (text.size() < 60'000) text += "line " + std::to_string(generator() % 50) + " of the fixture\n";
  return text;
}

TEST(AssetTable, DecompressRestoresTheBytes) {
  // Covers the empty input, a single byte, the large text that needs many output buffers, and
  // binary bytes with a zero and 0xff, whose explicit length keeps the zero.
  const std::string inputs[] = {"", "x", large_text(), std::string("\0\xff\x01binary", 9)};
  for (const std::string& input : inputs) {
    SCOPED_TRACE("input of " + std::to_string(input.size()) + " bytes");
    std::string compressed = brotli_compress(input);
    EXPECT_EQ(decompress(asset_of(compressed)), input);
  }
}

TEST(AssetTable, DamagedStreamsAreNotFound) {
  std::string good = brotli_compress(large_text());
  // A stream that is cut short, one followed by extra bytes, text that is not Brotli and an empty
  // input all give nullopt, never a partly decoded body.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"bytes after the end of the stream", good + "tail"},
      {"not Brotli at all", "<!doctype html>"},
      {"empty", ""},
  };
  for (const auto& [name, compressed] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decompress(asset_of(compressed)), std::nullopt);
  }
}

TEST(AssetTable, LookupMatchesExactKeyBytes) {
  TestAssetTable assets;
  for (const char* key : {"/a", "/assets/index-x.js", "/b.html", "/index.html", "/Z"}) assets.add(key, key);
  const AssetTable& table = assets.table();

  for (const char* key : {"/a", "/assets/index-x.js", "/b.html", "/index.html", "/Z"}) {
    SCOPED_TRACE(key);
    const EmbeddedAsset* found = find_asset(table, key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, key);
  }
  // A wrong case, a missing or extra character, a trailing slash or a missing leading slash each
  // miss, and the empty key and "/" are not entries.
  for (const char* key : {"", "/", "/A", "/z", "/index.htm", "/index.html/", "index.html", "/assets/Index-x.js"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(find_asset(table, key), nullptr);
  }
  // An empty table finds nothing and needs no special case from the caller.
  EXPECT_EQ(find_asset(AssetTable{}, "/index.html"), nullptr);
}

TEST(AssetTable, HashLookupPutsTheGlobalListFirst) {
  TestAssetTable assets;
  assets.add_global_hash(HashKind::script, "'sha256-global'");
  assets.add_page("/index.html", {{HashKind::style, "'sha256-style'"}, {HashKind::script, "'sha256-script'"}});
  assets.add_page("/other.html", {{HashKind::script, "'sha256-other'"}});
  const AssetTable& table = assets.table();

  auto sources = [&](std::string_view key) {
    std::vector<std::string_view> found;
    for (const PolicyHash& hash : find_hashes(table, key)) found.push_back(hash.source);
    return found;
  };
  // The global list comes first, then the page's hashes in the order the page listed them, style
  // before script here.
  EXPECT_EQ(sources("/index.html"),
            (std::vector<std::string_view>{"'sha256-global'", "'sha256-style'", "'sha256-script'"}));
  // A key with no page entry still gets the global list alone.
  EXPECT_EQ(sources("/nothing.html"), (std::vector<std::string_view>{"'sha256-global'"}));
}

}  // namespace
}  // namespace corvane::shell
