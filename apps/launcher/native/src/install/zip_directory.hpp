#pragma once

// An archive's central directory read byte for byte, beside libzip: libzip
// hands a member's name back with every NUL byte turned into a blank, so a
// name must be vetted from the bytes stored here. The other fields serve to
// hold this directory against the one libzip read.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace corvane {

// General purpose flag bit: the name (and comment) are declared UTF-8.
inline constexpr std::uint16_t zip_utf8_flag = 1u << 11;

struct StoredEntry {
  std::string name;            // exactly as stored, NUL bytes included
  std::uint16_t flags;         // general purpose flags
  std::uint64_t flags_offset;  // where in the file `flags` lie (little-endian)
  std::uint16_t method;        // compression method
  std::uint32_t crc;
  std::uint64_t compressed_size;  // sizes from the Zip64 field where the record defers to it
  std::uint64_t size;
  // Where in the file the version bytes of Unicode path fields lie: archivers
  // add such a field to name a member in UTF-8 beside its stored name.
  std::vector<std::uint64_t> unicode_path_versions;
};

// The entries of the archive in `descriptor`, in directory order. Archives
// with more than `max_entries` entries are not read; the messages begin
// "invalid Zip archive: ".
Result<std::vector<StoredEntry>> read_central_directory(int descriptor, std::uint64_t max_entries);

}  // namespace corvane
