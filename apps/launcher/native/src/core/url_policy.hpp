#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"

namespace corvane {

enum class LocalAccess { refused, allowed };

// Addresses the launcher talks to: HTTPS with a host and no credentials or
// fragment; plain HTTP only to a loopback host where local use is allowed.
Status check_url(const Url& url, LocalAccess local);

// "localhost", "127.0.0.1" and "[::1]" as the URL parser writes them.
bool is_loopback_host(std::string_view host);

}  // namespace corvane
