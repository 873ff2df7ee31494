/*
 * Hashes bytes with SHA-256 and writes the digest as lower-case hexadecimal, always 64 characters.
 * An origin's key is that hash of its serialised href.
 */
#include "core/account_key.hpp"

#include <openssl/sha.h>

#include <array>

namespace corvane {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    // The high nibble is written first, so the byte 0x3a becomes "3a".
    hex.push_back(hex_digits[byte >> 4]);
    hex.push_back(hex_digits[byte & 0x0f]);
  }
  return hex;
}

std::string account_key(const Url& origin) { return sha256_hex(origin.href()); }

}  // namespace corvane
