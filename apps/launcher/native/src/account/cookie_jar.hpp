#pragma once

// An RFC 6265 cookie jar (storage model of section 5.3, retrieval of 5.4)
// without a public-suffix list, and its saved form: a JSON array whose
// entries carry "raw_cookie", "path", "domain" and "expires".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/cookie_date.hpp"
#include "account/set_cookie.hpp"
#include "core/error.hpp"
#include "core/url.hpp"

namespace corvane {

enum class CookieDomainKind {
  // Sent back only to exactly this host.
  host_only,
  // Sent to this domain and its sub-domains.
  suffix,
  // The saved form knows these two; the jar never makes them and never sends them.
  not_present,
  empty,
};

struct CookieDomain {
  CookieDomainKind kind = CookieDomainKind::not_present;
  // "" for not_present and empty.
  std::string name;

  bool operator==(const CookieDomain&) const = default;
};

struct Cookie {
  // Name, value and attributes as the response gave them; written back as "raw_cookie".
  SetCookie received;
  std::string path;
  // False when the path is the default path of the request URL.
  bool path_from_attribute = false;
  CookieDomain domain;
  // No value for a session cookie.
  std::optional<Seconds> expires_at;

  bool expired(Seconds now) const { return expires_at && *expires_at <= now; }
};

class CookieJar {
 public:
  // Takes one Set-Cookie value received for `request_url`. False when the
  // jar refuses it (not a cookie, a Domain the host is not inside, no host).
  // An expiry at or before `now` removes the cookie it names.
  bool store(std::string_view set_cookie, const Url& request_url, Seconds now);

  // "a=1; b=2": the unexpired cookies for `request_url`, longer paths first,
  // then oldest first. "" when none goes.
  std::string cookie_header(const Url& request_url, Seconds now) const;

  // The compact saved form of the cookies still valid at `now`; "[]" when none is.
  Result<std::string> save(Seconds now) const;
  // Reads the saved form, leaving out the cookies that expired at or before
  // `now`; a later cookie of the same domain, path and name replaces an earlier one.
  static Result<CookieJar> load(std::string_view saved, Seconds now);

  // In creation order: a replaced cookie keeps the place of the one it replaced.
  const std::vector<Cookie>& cookies() const { return cookies_; }

 private:
  // Replaces the cookie of the same domain, path and name, or appends.
  void put(Cookie cookie);
  void remove_matching(const Cookie& cookie);

  std::vector<Cookie> cookies_;
};

}  // namespace corvane
