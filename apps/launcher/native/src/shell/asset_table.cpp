/*
 * Answers lookups in the build-generated asset table: binary searches over its sorted static
 * entries and page hash lists, and Brotli decoding of an entry that yields all of its bytes or
 * nothing. decompress feeds the stored stream in fixed chunks and rejects a truncated stream, one
 * with trailing bytes, or one that fails to decode. find_hashes merges the global policy hashes
 * with one page's own.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace corvane::shell {
namespace {

using DecoderHandle = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

constexpr std::size_t working_buffer_size = 4096;

template <typename Entry>
const Entry* find_by_key(std::span<const Entry> sorted, std::string_view key) {
  // The span must be sorted by key under <. lower_bound returns the first entry not before key,
  // which is a match only if it is equal.
  auto found = std::lower_bound(sorted.begin(), sorted.end(), key,
                                [](const Entry& entry, std::string_view wanted) { return entry.key < wanted; });
  if (found == sorted.end() || found->key != key) return nullptr;
  return &*found;
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  return find_by_key(table.entries, key);
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  DecoderHandle decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string output;
  output.reserve(asset.compressed.size());
  std::array<std::uint8_t, working_buffer_size> output_buffer;
  std::span<const unsigned char> remaining = asset.compressed;
  // Starts at zero so the first round loads the first chunk.
  std::size_t available_in = 0;
  const std::uint8_t* next_in = remaining.data();

  while (true) {
    // The input is already in memory; it is handed over one working buffer's worth at a time.
    if (available_in == 0 && !remaining.empty()) {
      next_in = remaining.data();
      // A 10000-byte stream, for example, is handed over as 4096, 4096 and 1808 bytes.
      available_in = std::min(remaining.size(), working_buffer_size);
      remaining = remaining.subspan(available_in);
    }
    std::size_t available_out = output_buffer.size();
    std::uint8_t* next_out = output_buffer.data();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Whatever the decoder produced this round is appended before its result is judged.
    output.append(reinterpret_cast<const char*>(output_buffer.data()), output_buffer.size() - available_out);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build stored.
        if (available_in != 0 || !remaining.empty()) return std::nullopt;
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (remaining.empty()) return std::nullopt;  // truncated stream
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The output buffer was full; the next round hands it back empty with the same input still
        // pending.
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::vector<PolicyHash> find_hashes(const AssetTable& table, std::string_view key) {
  // Global hashes come first, then the page's own; a key without a page entry gets only the global
  // ones.
  std::vector<PolicyHash> hashes(table.global_hashes.begin(), table.global_hashes.end());
  if (const PageHashes* page = find_by_key(table.page_hashes, key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace corvane::shell
