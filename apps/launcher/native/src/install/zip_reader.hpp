#pragma once

// libzip as the archive reader of an install: its handles, its messages, and
// the archive opened the way an install needs it.

#include <zip.h>

#include <memory>
#include <vector>

#include "core/error.hpp"
#include "install/zip_directory.hpp"

namespace corvane {

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// The reader's messages: "invalid Zip archive: ", "unsupported Zip archive: "
// or "i/o error: " and libzip's reason; "Invalid checksum" for a CRC mismatch.
Error zip_reader_error(zip_error_t* error);
Error zip_reader_error(int code);

// Opens the archive in `descriptor`, which must stay open as long as the
// archive. libzip refuses a whole archive when one name flagged UTF-8 is not
// valid UTF-8, where an install decodes that name by code page 437 instead;
// as names are taken from `entries`, libzip reads the archive with their
// UTF-8 flags cleared, and with their Unicode path fields voided so that it
// too names each member by its stored bytes.
Result<ZipArchive> open_archive(int descriptor, const std::vector<StoredEntry>& entries);

// An archive can hold more than one central directory, and libzip may read
// another one than `entries` come from. An install takes names from
// `entries` and data from libzip, so the archive is refused unless each of
// libzip's entries has the name, sizes, CRC and method of its peer there.
Status check_same_entries(zip_t* archive, const std::vector<StoredEntry>& entries);

}  // namespace corvane
