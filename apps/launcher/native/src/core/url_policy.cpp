/*
 * Admission rule for URLs: the URL must have a host and carry no username, password or fragment.
 * https always passes; http passes only for a loopback host when local access is allowed.
 */
#include "core/url_policy.hpp"

namespace corvane {

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

Status check_url(const Url& url, LocalAccess local) {
  if (!url.host() || !url.username().empty() || url.password() || url.fragment()) return fail("Invalid URL");
  if (url.scheme() == "https") return {};
  if (local == LocalAccess::allowed && url.scheme() == "http" && is_loopback_host(*url.host())) return {};
  return fail("HTTPS required");
}

}  // namespace corvane
