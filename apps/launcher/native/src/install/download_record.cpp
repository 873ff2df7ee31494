/*
 * Reads a Download from text field by field with RecordReader, opened on the names url, size and
 * sha256; a failing step ends the read with its error.
 */
#include "install/download_record.hpp"

#include "core/record_reader.hpp"

namespace corvane {

Result<Download> read_download(std::string_view text) {
  auto reader = CORVANE_TRY(RecordReader::open(text, "struct Download", {"url", "size", "sha256"}));
  Download download;
  download.url = CORVANE_TRY(reader.text("url"));
  download.size = CORVANE_TRY(reader.unsigned_number("size"));
  download.sha256 = CORVANE_TRY(reader.text("sha256"));
  return download;
}

}  // namespace corvane
