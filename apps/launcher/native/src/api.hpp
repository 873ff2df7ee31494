#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/url.hpp"

namespace corvane {

enum class LocalAccess { refused, allowed };

// Addresses the launcher talks to: HTTPS with a host and no credentials or
// fragment; plain HTTP only to a loopback host where local use is allowed.
Status check_url(const Url& url, LocalAccess local);

// A platform slug: 3 to 40 bytes of a-z, 0-9 and '-', not starting or ending with '-'.
Status check_game_id(std::string_view id);

// "localhost", "127.0.0.1" and "[::1]" as the URL parser writes them.
bool is_loopback_host(std::string_view host);

// The platform API client.
class Api {
 public:
  // Builds the client for `base` from the saved sign-in, if any; sends nothing.
  static Result<Api> restore(Url base, std::optional<std::span<const std::uint8_t>> saved_cookies);

  const Url& base() const { return base_; }
  // Archives may come from the local platform only when the API itself is local.
  bool allow_local_download() const;

 private:
  explicit Api(Url base) : base_(std::move(base)) {}
  Url base_;
};

}  // namespace corvane
