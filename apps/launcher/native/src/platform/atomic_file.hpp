#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace corvane {

// Replaces `target` with `contents` so that a reader sees the old file or the
// new one, never a partial one: the data goes into a fresh temporary file
// (".tmp" + six random letters or digits, mode 0600) in the target's folder,
// reaches the disk, and is renamed over the target. On failure the temporary
// file is gone and the target is untouched.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace corvane
