/*
 * Produces the random and hashed strings of a browser sign-in. nonce draws 32 bytes from
 * getentropy and code_challenge hashes a verifier with SHA-256, and both pass their bytes through
 * url_safe_base64, which turns OpenSSL's standard Base64 into the URL-safe alphabet without
 * padding.
 */
#include "account/sign_in_proof.hpp"

#include <unistd.h>

#include <array>
#include <vector>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace corvane {

std::string url_safe_base64(std::span<const std::uint8_t> bytes) {
  // Holds 4 characters for each started 3-byte group plus the terminating NUL that EVP_EncodeBlock
  // writes; 32 bytes need 4*11+1 = 45.
  std::vector<unsigned char> encoded(4 * ((bytes.size() + 2) / 3) + 1);
  const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
  std::string text(encoded.begin(), encoded.begin() + length);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<std::string> nonce() {
  std::array<std::uint8_t, 32> bytes{};
  if (::getentropy(bytes.data(), bytes.size()) != 0) return fail("Secure random source unavailable");
  return url_safe_base64(bytes);
}

std::string code_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return url_safe_base64(digest);
}

}  // namespace corvane
