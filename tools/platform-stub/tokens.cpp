/*
 * Encodes bytes as standard or URL-safe Base64, hashes them with SHA-256 and draws random tokens,
 * all through OpenSSL. base64url is built on base64, challenge_for hashes to raw digest bytes and
 * then applies base64url, and random_token encodes 32 random bytes the same way.
 */
#include "tokens.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace corvane::stub {

std::string base64(std::string_view bytes) {
  // Room for 4 characters per started group of 3 bytes: 5 bytes need 4 * 2 = 8.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string base64url(std::string_view bytes) {
  // Padding is dropped first: one byte gives four characters ending "==", which become two.
  std::string text = base64(bytes);
  while (text.ends_with('=')) text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

namespace {
std::string sha256(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}
}  // namespace

std::string sha256_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  // The digest is 32 raw bytes; each becomes two lowercase hex digits, high nibble first, so 0xA7
  // gives "a7" and the whole text is 64 characters.
  for (const unsigned char byte : sha256(bytes)) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  return hex;
}

std::string challenge_for(std::string_view verifier) { return base64url(sha256(verifier)); }

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  // A test server without randomness cannot hand out sessions at all.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes");
  // 32 bytes encode to 44 Base64 characters ending in one "=", which base64url trims to 43.
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace corvane::stub
