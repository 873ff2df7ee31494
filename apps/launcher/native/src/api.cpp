/*
 * Checks the addresses and game IDs the launcher accepts and builds the API client for a base
 * origin. A loopback host is the only case where plain HTTP passes, and the same loopback test
 * decides whether archives may come from a local platform.
 */
#include "api.hpp"

#include <algorithm>

namespace corvane {

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

Status check_url(const Url& url, LocalAccess local) {
  // A URL is refused before its scheme is looked at if it has no host, a non-empty user name, any
  // password or any fragment.
  if (!url.host() || !url.username().empty() || url.password() || url.fragment())
    return fail("Invalid URL");
  if (url.scheme() == "https") return {};
  if (local == LocalAccess::allowed && url.scheme() == "http" && is_loopback_host(*url.host())) return {};
  return fail("HTTPS required");
}

Status check_game_id(std::string_view id) {
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (id.size() < 3 || id.size() > 40 || id.front() == '-' || id.back() == '-' ||
      !std::ranges::all_of(id, allowed))
    return fail("Invalid game ID");
  return {};
}

Result<Api> Api::restore(Url base, std::optional<std::span<const std::uint8_t>> saved_cookies) {
  CORVANE_TRY_STATUS(check_url(base, LocalAccess::allowed));
  if (base.path() != "/" || base.query()) return fail("API address must be an origin");
  // The cookie session and the HTTP client join the API client with the account commands.
  (void)saved_cookies;
  return Api(std::move(base));
}

// A base without a host compares as "" and so never counts as loopback.
bool Api::allow_local_download() const { return is_loopback_host(base_.host().value_or("")); }

}  // namespace corvane
