/*
 * Test helpers that build an AssetTable in memory. brotli_compress produces entries at the
 * encoder's highest quality. TestAssetTable collects files, global hashes and per-page hash lists,
 * then table() assembles a table whose pieces live in the helper's own members. A table therefore
 * stays usable only while its helper lives, and each call to table() rebuilds it from the current
 * contents.
 */
#pragma once

#include "shell/asset_table.hpp"

#include <brotli/encode.h>

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell::testing {

inline std::string brotli_compress(std::string_view bytes) {
  // The buffer is sized to Brotli's worst case plus slack. size goes in as the room available and
  // comes back as the bytes written, so the string is trimmed afterwards.
  std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = compressed.size();
  // Takes quality 11, a 22-bit window and generic mode, in the order BrotliEncoderCompress
  // expects.
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(compressed.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  compressed.resize(size);
  return compressed;
}

// An in-memory table of the shape the build generates.
class TestAssetTable {
 public:
  void add(const std::string& key, std::string_view bytes) { add_compressed(key, brotli_compress(bytes)); }
  void add_compressed(const std::string& key, std::string compressed) { files_[key] = std::move(compressed); }
  void add_global_hash(HashKind kind, std::string source) { global_sources_.push_back({kind, std::move(source)}); }
  void add_page(const std::string& key, std::vector<std::pair<HashKind, std::string>> hashes = {}) {
    page_sources_[key] = std::move(hashes);
  }

  // Clears and refills every backing vector on each call, so a table fetched before later adds
  // does not see them. page_lists_ is filled completely before pages_ is built from it. Both loops
  // walk page_sources_ in the same key order, so index pairs each key with its own list.
  const AssetTable& table() {
    entries_.clear();
    for (const auto& [key, compressed] : files_) {
      entries_.push_back({key, {reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()}});
    }
    global_ = to_hashes(global_sources_);
    page_lists_.clear();
    for (const auto& [key, sources] : page_sources_) page_lists_.push_back(to_hashes(sources));
    pages_.clear();
    std::size_t index = 0;
    for (const auto& [key, sources] : page_sources_) pages_.push_back({key, page_lists_[index++]});
    table_ = {entries_, global_, pages_};
    return table_;
  }

 private:
  static std::vector<PolicyHash> to_hashes(const std::vector<std::pair<HashKind, std::string>>& sources) {
    std::vector<PolicyHash> hashes;
    for (const auto& [kind, source] : sources) hashes.push_back({kind, source});
    return hashes;
  }

  // std::map keeps keys in byte order, the order the table requires.
  std::map<std::string, std::string> files_;
  std::vector<std::pair<HashKind, std::string>> global_sources_;
  std::map<std::string, std::vector<std::pair<HashKind, std::string>>> page_sources_;
  // Backing storage for table_: entries_ views the strings held in files_, and pages_ is built
  // from page_lists_.
  std::vector<EmbeddedAsset> entries_;
  std::vector<PolicyHash> global_;
  std::vector<std::vector<PolicyHash>> page_lists_;
  std::vector<PageHashes> pages_;
  AssetTable table_;
};

}  // namespace corvane::shell::testing
