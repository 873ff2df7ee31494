#pragma once

#include <filesystem>

namespace corvane::shell {

// The running executable's path as /proc told it when the program started,
// or empty when it could not be read. It is read at start because once an
// update or another launcher has replaced the file, /proc names a deleted
// file ("… (deleted)").
const std::filesystem::path& executable_at_start();

}  // namespace corvane::shell
