#pragma once

// The secrets of one browser sign-in: random nonces and the proof-key
// challenge (RFC 7636, S256) that lets the browser carry a hash of the
// verifier instead of the verifier itself.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace corvane {

// URL-safe Base64 (A-Z a-z 0-9 - _) without padding.
std::string url_safe_base64(std::span<const std::uint8_t> bytes);

// 32 bytes of system entropy as 43 URL-safe characters; fails with
// "Secure random source unavailable".
Result<std::string> nonce();

// The S256 challenge of a verifier: URL-safe Base64 of its SHA-256.
std::string code_challenge(std::string_view verifier);

}  // namespace corvane
