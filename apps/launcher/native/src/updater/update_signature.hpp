#pragma once

#include <span>
#include <string_view>

#include "core/error.hpp"

namespace corvane::shell {

enum class SignedVersionRule { optional, required };

// Checks a package against a minisign signature, both algorithms ("Ed" over
// the bytes, "ED" over their BLAKE2b-512 digest), and the version the
// signature's trusted comment vouches for against the announced one.
// `signature_base64` and `public_key_base64` are Base64 of whole minisign files.
Status verify_update_signature(std::span<const unsigned char> package, std::string_view signature_base64,
                               std::string_view public_key_base64, std::string_view announced_version,
                               SignedVersionRule rule);

// The part of the check that reads only the trusted comment.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                            SignedVersionRule rule);

}  // namespace corvane::shell
