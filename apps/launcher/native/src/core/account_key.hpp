#pragma once

#include <string>
#include <string_view>

#include "core/url.hpp"

namespace corvane {

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Names this origin's saved sign-in and installs folder: the SHA-256 of the
// origin's serialised URL, so spellings that normalise alike share one key.
std::string account_key(const Url& origin);

}  // namespace corvane
