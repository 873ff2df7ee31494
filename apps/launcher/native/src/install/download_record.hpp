#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace corvane {

// Where a game build can be downloaded, with its size and digest.
struct Download {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};
Result<Download> read_download(std::string_view text);

}  // namespace corvane
