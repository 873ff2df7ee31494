#pragma once

// One owned file descriptor.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/error.hpp"

namespace corvane {

class UniqueFd {
 public:
  explicit UniqueFd(int value) : value_(value) {}
  UniqueFd(UniqueFd&& other) noexcept : value_(other.release()) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  // A written file reaches this only on a failure path, whose error is
  // already being reported; anything else here was opened for reading.
  ~UniqueFd() {
    if (value_ >= 0) ::close(value_);
  }
  int get() const { return value_; }
  bool is_open() const { return value_ >= 0; }
  int release() { return std::exchange(value_, -1); }

  // Closing a written file can report a late write error, so it is checked.
  Status close() {
    if (::close(release()) != 0 && errno != EINTR) return fail_errno();
    return {};
  }

 private:
  int value_;
};

// Opens `path` for reading without following a link in its last component
// and without waiting for the writer of a pipe; errno tells why it is not
// open.
inline UniqueFd open_without_following(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

}  // namespace corvane
