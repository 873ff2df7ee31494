#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

// One embedded file: its key ("/" + path inside the interface's build output)
// and one complete Brotli stream of its bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

enum class HashKind { script, style };

// A ready content-security-policy source expression such as "'sha256-…'".
struct PolicyHash {
  HashKind kind;
  std::string_view source;
};

struct PageHashes {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

// The table the build generates. Entries and pages are sorted by key bytes so
// that lookup is a binary search over static data.
struct AssetTable {
  std::span<const EmbeddedAsset> entries;
  std::span<const PolicyHash> global_hashes;
  std::span<const PageHashes> page_hashes;
};

// The interface's build output, generated when the launcher is built.
extern const AssetTable embedded_assets;

// The entry whose key equals `key` byte for byte; nothing is normalised.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// The file's bytes, or nothing when the stream does not decode completely:
// a damaged entry must never be served in part.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// The global hashes followed by those of the page `key`.
std::vector<PolicyHash> find_hashes(const AssetTable& table, std::string_view key);

}  // namespace corvane::shell
