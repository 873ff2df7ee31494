#include "shell/running_executable.hpp"

namespace corvane::shell {

const std::filesystem::path& executable_at_start() {
  static const std::filesystem::path recorded = [] {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
  }();
  return recorded;
}

namespace {

// Read while the program starts, before anything could have replaced the file.
[[maybe_unused]] const std::filesystem::path& read_at_start = executable_at_start();

}  // namespace

}  // namespace corvane::shell
