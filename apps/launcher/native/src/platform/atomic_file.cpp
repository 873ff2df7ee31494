#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

namespace corvane {
namespace {

constexpr std::string_view name_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t random_name_length = 6;
// Collisions of six random characters are rare; the bound only stops a loop
// on a folder that answers EEXIST for everything.
constexpr int creation_attempts = 100;

Result<std::string> random_name() {
  constexpr std::size_t length = 4 + random_name_length;
  std::string name = ".tmp";
  while (name.size() < length) {
    std::array<unsigned char, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) return fail_errno();
    for (unsigned char byte : bytes) {
      // 248 = 4 × 62: rejecting the rest keeps every character equally likely.
      if (byte < 248 && name.size() < length) name += name_characters[byte % name_characters.size()];
    }
  }
  return name;
}

struct TemporaryFile {
  int descriptor;
  std::filesystem::path path;
};

Result<TemporaryFile> create_temporary_file(const std::filesystem::path& folder) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = folder / CORVANE_TRY(random_name());
    const int descriptor = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor >= 0) return TemporaryFile{descriptor, std::move(path)};
    const int code = errno;
    if (code == EEXIST && attempt + 1 < creation_attempts) continue;
    return fail(Error::from_errno(code).outermost() + " at path \"" + path.string() + "\"");
  }
}

Status write_all(int descriptor, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(descriptor, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Everything between creating the temporary file and the rename; the caller
// removes the file when this fails. The descriptor is closed on every path.
Status fill_and_close(int descriptor, std::string_view contents) {
  Status filled = write_all(descriptor, contents);
  if (filled && ::fsync(descriptor) != 0) filled = fail_errno();
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried; a reported error still means the data may be lost.
  if (::close(descriptor) != 0 && filled) filled = fail_errno();
  return filled;
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  TemporaryFile temporary = CORVANE_TRY(create_temporary_file(folder));

  Status replaced = fill_and_close(temporary.descriptor, contents);
  if (replaced && std::rename(temporary.path.c_str(), target.c_str()) != 0) replaced = fail_errno();
  if (!replaced) ::unlink(temporary.path.c_str());
  return replaced;
}

}  // namespace corvane
