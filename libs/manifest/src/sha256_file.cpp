/*
 * Computes the SHA-256 and byte length of a file, either by path or over a descriptor the caller
 * already holds. The path form opens the file, hands its descriptor to the descriptor form and
 * closes it afterwards. The descriptor form reads in fixed blocks with positioned reads. Every
 * failure comes back as a DigestError whose message chain runs outermost first.
 */
#include "manifest/sha256_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace corvane {
namespace {

constexpr std::size_t block_size = 1024 * 1024;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Closes the wrapped descriptor when it goes out of scope, so sha256_file closes its file on every
// return from the hashing. Copying is deleted so that the descriptor is closed only once.
class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Read-only: closing cannot lose data, so its result does not matter.
  ~Descriptor() { ::close(value_); }
  int get() const { return value_; }

 private:
  int value_;
};

// Builds "<description> (os error N)", using the GNU form of strerror_r, which returns the text to
// use.
std::string system_message(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

std::unexpected<DigestError> failure(std::vector<std::string> messages) {
  return std::unexpected(DigestError{std::move(messages)});
}

// Writes each byte as two lower-case digits, high nibble first; for example, 0xa3 becomes "a3".
std::string to_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int index = 0; index < length; ++index) {
    text += digits[bytes[index] >> 4];
    text += digits[bytes[index] & 0x0f];
  }
  return text;
}

}  // namespace

std::expected<FileDigest, DigestError> sha256_file(const std::filesystem::path& path) {
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) {
    // errno is saved before the message strings are built, since building them could overwrite it.
    const int code = errno;
    return failure({"cannot open " + path.string(), system_message(code)});
  }
  Descriptor file(opened);
  return sha256_descriptor(file.get());
}

std::expected<FileDigest, DigestError> sha256_descriptor(int descriptor) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return failure({"SHA-256 is unavailable"});
  }
  auto buffer = std::make_unique<unsigned char[]>(block_size);  // zero-filled
  FileDigest digest;
  for (;;) {
    // The offset is the byte count hashed so far. The descriptor's own offset therefore stays
    // untouched, and hashing starts at byte zero. For example, a 2.5 MiB file is read as 1 MiB, 1
    // MiB, 0.5 MiB and then 0 bytes, which ends the loop.
    const ssize_t count = ::pread(descriptor, buffer.get(), block_size, static_cast<off_t>(digest.size));
    if (count < 0) {
      // A read interrupted by a signal is retried at the same offset.
      if (errno == EINTR) continue;
      return failure({system_message(errno)});
    }
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(count));
    digest.size += static_cast<std::uint64_t>(count);
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), value, &length);
  digest.sha256 = to_hex(value, length);
  return digest;
}

}  // namespace corvane
