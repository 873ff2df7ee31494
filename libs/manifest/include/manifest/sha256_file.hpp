#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

// The library stands apart from the launcher's error type, so its failure is
// the bare message chain, outermost first; callers wrap it as they like.
struct DigestError {
  std::vector<std::string> messages;
};

// Reads the file in 1 MiB blocks. An open failure reads
// "cannot open {path}" then the system's "<description> (os error N)"; a read
// failure is the system's message alone.
std::expected<FileDigest, DigestError> sha256_file(const std::filesystem::path& path);

// The same over a file already open, read from its start whatever the
// descriptor's offset; a read failure is the system's message alone.
std::expected<FileDigest, DigestError> sha256_descriptor(int descriptor);

}  // namespace corvane
