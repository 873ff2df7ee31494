/*
 * Gives tests a private temporary folder, plus a helper that reads a whole file as bytes.
 * ScratchFolder creates its folder in the constructor and removes it, contents included, in the
 * destructor, so the object's lifetime bounds the files.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvane::testing {

// A fresh folder under the system's temporary folder (or `base`), removed
// with its contents.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "corvane-test",
                         const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, which is why the pattern is a mutable string; failure
    // throws, so a constructed object always holds a created folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    // Errors are ignored because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted because two copies would both remove the same folder.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps bytes such as a gzip package exact for comparisons.
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

}  // namespace corvane::testing
