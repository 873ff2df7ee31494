#pragma once

// The rules an archive member's name must pass before anything is written for
// it: plain values in, a verdict out.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace corvane {

// Everything an install may unpack, summed over the declared member sizes.
inline constexpr std::uint64_t expanded_size_limit = 12ull * 1024 * 1024 * 1024;
inline constexpr std::size_t max_member_path_length = 1024;

enum class MemberKind { file, folder };

struct MemberName {
  std::string path;  // without the trailing "/" of a folder
  MemberKind kind;
};

// A stored name as text: its bytes when they are valid UTF-8, else each byte
// read as code page 437 (what old archivers write).
std::string decode_member_name(std::string_view stored);

// Length and component rules ("Invalid ZIP path length", "Unsafe ZIP path").
Result<MemberName> vet_member_name(std::string_view decoded);

// Names equal under this key would land on one file of a case-insensitive
// volume.
std::string case_key(std::string_view path);

// "Expanded ZIP size limit" when `size` more bytes would pass the limit.
Status check_expanded_size(std::uint64_t size, std::uint64_t unpacked_total);

}  // namespace corvane
