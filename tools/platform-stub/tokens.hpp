#pragma once

#include <string>
#include <string_view>

namespace corvane::stub {

// URL-safe Base64 without padding.
std::string base64url(std::string_view bytes);
// Standard Base64, for data: addresses.
std::string base64(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// The proof-key challenge that belongs to a verifier: base64url(SHA-256(verifier)).
std::string challenge_for(std::string_view verifier);
// 32 random bytes as 43 URL-safe characters: sign-in codes and session tokens.
std::string random_token();

}  // namespace corvane::stub
