/*
 * Keeps the cookies of one session in a vector and moves them between three forms: Set-Cookie
 * values coming in, Cookie headers going out and a saved JSON array. `store` parses a value,
 * settles its domain, path and expiry, and then either replaces or appends through `put` or
 * removes the matching cookie. `cookie_header` filters the vector by host, path, expiry and
 * scheme, and orders the result by path length. `save` and `load` turn the vector into four-key
 * entries and back; both drop expired cookies. `load` also goes through `put`, so each domain,
 * path and name slot holds at most one cookie.
 */
#include "account/cookie_jar.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"

namespace corvane {
namespace {

using Json = nlohmann::json;
// The saved form fixes the order of the keys, which nlohmann::json would sort.
using OrderedJson = nlohmann::ordered_json;

// A leading "[" marks an IPv6 literal, and a host of only digits and dots is IPv4. An empty host
// also counts as an address, because all_of is true on an empty range.
bool is_ip_address(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  // The URL parser turns every all-numeric host into a dotted IPv4 address.
  return std::all_of(host.begin(), host.end(),
                     [](char character) { return character == '.' || (character >= '0' && character <= '9'); });
}

// Identical strings match. Otherwise the host must end with the domain on a label boundary. For
// "a.example.com" against "example.com" the sizes are 13 and 11, the byte at 13-11-1=1 is ".", so
// it matches; for "badexample.com" that byte is "d". An IP host matches only exactly.
bool domain_matches(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return !is_ip_address(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// The cookie path must be a prefix that ends on a segment boundary: "/docs" matches "/docs" and
// "/docs/x" but not "/docsx", while "/docs/" matches "/docs/x".
bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (!request_path.starts_with(cookie_path)) return false;
  return request_path.size() == cookie_path.size() || cookie_path.ends_with('/') ||
         request_path[cookie_path.size()] == '/';
}

// Cuts the request path at its last slash: "/a/b/c" gives "/a/b", and "/a", "" or a path without a
// leading "/" gives "/".
std::string default_path(std::string_view request_path) {
  const auto last_slash = request_path.rfind('/');
  if (!request_path.starts_with('/') || last_slash == 0) return "/";
  return std::string(request_path.substr(0, last_slash));
}

bool sends_to(const CookieDomain& domain, std::string_view host) {
  switch (domain.kind) {
    case CookieDomainKind::host_only:
      return host == domain.name;
    case CookieDomainKind::suffix:
      return domain_matches(host, domain.name);
    case CookieDomainKind::not_present:
    case CookieDomainKind::empty:
      return false;
  }
  return false;
}

// A cookie's identity is its domain name, path and cookie name, compared case-sensitively. The
// domain kind is not compared, so a host-only and a suffix cookie with the same name string share
// a slot.
bool same_slot(const Cookie& left, const Cookie& right) {
  return left.domain.name == right.domain.name && left.path == right.path &&
         left.received.name == right.received.name;
}

// Max-Age takes precedence over Expires. An expiry the saved form could not
// write is pulled in to its last second, so a generous Max-Age never makes
// the sign-in unsavable.
std::optional<Seconds> expiry_of(const SetCookie& received, Seconds now) {
  // A Max-Age of zero or less gives the earliest writable time, which is at or before any
  // realistic `now`, so `store` treats the cookie as expired and removes its slot. Comparing
  // against `room` before adding also keeps `now` plus a 64-bit Max-Age from overflowing: with a
  // room of 100 seconds, a Max-Age of 100 gives the latest time and 99 gives now+99.
  if (received.max_age) {
    if (*received.max_age <= 0) return earliest_writable_time();
    const auto room = latest_writable_time() - now;
    if (*received.max_age >= room.count()) return latest_writable_time();
    return now + std::chrono::seconds{*received.max_age};
  }
  // Without Max-Age the parsed Expires is used; when that is absent too, the cookie is a session
  // cookie.
  return received.expires;
}

Result<OrderedJson> saved_domain(const CookieDomain& domain) {
  switch (domain.kind) {
    case CookieDomainKind::host_only:
      return OrderedJson{{"HostOnly", domain.name}};
    case CookieDomainKind::suffix:
      return OrderedJson{{"Suffix", domain.name}};
    case CookieDomainKind::not_present:
      return OrderedJson("NotPresent");
    case CookieDomainKind::empty:
      return OrderedJson("Empty");
  }
  // Reached only for a value outside the enumerators.
  return fail("unknown cookie domain");
}

Result<OrderedJson> saved_expiry(const Cookie& cookie) {
  if (!cookie.expires_at) return OrderedJson("SessionEnd");
  const auto text = format_rfc3339(*cookie.expires_at);
  if (!text) return fail("cookie expiry outside the years 0001 to 9999");
  return OrderedJson{{"AtUtc", *text}};
}

// "raw_cookie" is the received SetCookie rewritten by format_set_cookie, not the original header
// text. The jar's own path, its attribute flag, the domain and the expiry are saved beside it.
Result<OrderedJson> saved_cookie(const Cookie& cookie) {
  OrderedJson entry = OrderedJson::object();
  entry["raw_cookie"] = format_set_cookie(cookie.received);
  entry["path"] = OrderedJson::array({cookie.path, cookie.path_from_attribute});
  entry["domain"] = CORVANE_TRY(saved_domain(cookie.domain));
  entry["expires"] = CORVANE_TRY(saved_expiry(cookie));
  return entry;
}

// The one-key object form {"Tag": "text"}.
std::optional<std::pair<std::string, std::string>> tagged_text(const Json& value) {
  // Only an object with exactly one key and a string value qualifies.
  if (!value.is_object() || value.size() != 1 || !value.begin().value().is_string()) {
    return std::nullopt;
  }
  return std::pair{value.begin().key(), value.begin().value().get<std::string>()};
}

Result<CookieDomain> read_domain(const Json& value) {
  // The names are taken as stored, neither lower-cased nor checked against any host.
  if (value == "NotPresent") return CookieDomain{CookieDomainKind::not_present, ""};
  if (value == "Empty") return CookieDomain{CookieDomainKind::empty, ""};
  const auto tagged = tagged_text(value);
  if (tagged && tagged->first == "HostOnly") {
    return CookieDomain{CookieDomainKind::host_only, tagged->second};
  }
  if (tagged && tagged->first == "Suffix") return CookieDomain{CookieDomainKind::suffix, tagged->second};
  return fail("invalid cookie domain");
}

Result<std::optional<Seconds>> read_expiry(const Json& value) {
  if (value == "SessionEnd") return std::optional<Seconds>{};
  const auto tagged = tagged_text(value);
  if (!tagged || tagged->first != "AtUtc") return fail("invalid cookie expiry");
  const auto time = parse_rfc3339(tagged->second);
  if (!time) return fail("cookie expiry is not an RFC 3339 time");
  // An offset can carry a time past the year 9999, which could not be saved again.
  return std::optional<Seconds>{std::min(*time, latest_writable_time())};
}

// Extra keys are ignored. The path, domain and expiry come from the saved fields rather than being
// derived again from the raw cookie's attributes.
Result<Cookie> read_cookie(const Json& entry) {
  if (!entry.is_object()) return fail("cookie is not an object");
  for (const char* key : {"raw_cookie", "path", "domain", "expires"}) {
    if (!entry.contains(key)) return fail(std::string("missing field `") + key + "`");
  }
  // The key check above has to come first, because nlohmann's const operator[] on a missing key is
  // undefined.
  const Json& raw = entry["raw_cookie"];
  const Json& path = entry["path"];
  if (!raw.is_string()) return fail("raw_cookie is not a string");
  if (!path.is_array() || path.size() != 2 || !path[0].is_string() || !path[1].is_boolean()) {
    return fail("invalid cookie path");
  }
  auto received = parse_set_cookie(raw.get<std::string>());
  if (!received) return fail("raw_cookie is not a cookie");
  Cookie cookie;
  cookie.received = std::move(*received);
  cookie.path = path[0].get<std::string>();
  cookie.path_from_attribute = path[1].get<bool>();
  cookie.domain = CORVANE_TRY(read_domain(entry["domain"]));
  cookie.expires_at = CORVANE_TRY(read_expiry(entry["expires"]));
  return cookie;
}

}  // namespace

// The Domain attribute must domain-match the request host. From "a.example.com",
// Domain=example.com becomes a suffix cookie and Domain=other.com is refused. An IP host accepts
// only a Domain equal to itself.
bool CookieJar::store(std::string_view set_cookie, const Url& request_url, Seconds now) {
  auto received = parse_set_cookie(set_cookie);
  const auto host = request_url.host();
  if (!received || !host || host->empty()) return false;

  Cookie cookie;
  if (received->domain) {
    if (!domain_matches(*host, *received->domain)) return false;
    cookie.domain = {CookieDomainKind::suffix, *received->domain};
  } else {
    cookie.domain = {CookieDomainKind::host_only, std::string(*host)};
  }
  cookie.path_from_attribute = received->path.has_value();
  cookie.path = received->path ? *received->path : default_path(request_url.path());
  cookie.expires_at = expiry_of(*received, now);
  // Moved last, because every step above reads from `received`.
  cookie.received = std::move(*received);

  // An already-expired cookie, such as one with Max-Age=0, deletes its slot, stores nothing and
  // still counts as accepted.
  if (cookie.expired(now)) {
    remove_matching(cookie);
  } else {
    put(std::move(cookie));
  }
  return true;
}

std::string CookieJar::cookie_header(const Url& request_url, Seconds now) const {
  const auto host = request_url.host();
  if (!host) return {};
  // Cookies sent only over HTTPS (Secure, Partitioned or SameSite=None) need "https"; HttpOnly
  // cookies need "http" or "https".
  const bool secure_scheme = request_url.scheme() == "https";
  const bool http_scheme = secure_scheme || request_url.scheme() == "http";

  std::vector<const Cookie*> chosen;
  for (const Cookie& cookie : cookies_) {
    if (!sends_to(cookie.domain, *host) || !path_matches(request_url.path(), cookie.path) ||
        cookie.expired(now) || (sent_only_over_https(cookie.received) && !secure_scheme) ||
        (cookie.received.http_only && !http_scheme)) {
      continue;
    }
    chosen.push_back(&cookie);
  }
  // The sort is stable, so cookies with paths of equal length keep their vector order, which is
  // creation order. A "/a/b" cookie goes before "/a", and two "/" cookies stay in the order they
  // were stored.
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* left, const Cookie* right) {
    return left->path.size() > right->path.size();
  });

  std::string header;
  for (const Cookie* cookie : chosen) {
    if (!header.empty()) header += "; ";
    // Names and values are joined exactly as received, with no quoting.
    header += cookie->received.name + "=" + cookie->received.value;
  }
  return header;
}

Result<std::string> CookieJar::save(Seconds now) const {
  OrderedJson saved = OrderedJson::array();
  for (const Cookie& cookie : cookies_) {
    if (cookie.expired(now)) continue;
    // One cookie that cannot be written fails the whole save.
    saved.push_back(CORVANE_TRY(saved_cookie(cookie)));
  }
  try {
    return saved.dump();
  } catch (const nlohmann::json::exception& error) {
    // Only text that is not UTF-8 gets here.
    return fail(error.what());
  }
}

// One malformed entry fails the whole load; only expired entries are skipped quietly. A later
// duplicate takes the place of the earlier one in the vector.
Result<CookieJar> CookieJar::load(std::string_view saved, Seconds now) {
  const Json document = CORVANE_TRY(parse_strict_json(saved));
  if (!document.is_array()) return fail("saved cookies are not an array");
  CookieJar jar;
  for (const Json& entry : document) {
    Cookie cookie = CORVANE_TRY(read_cookie(entry));
    if (!cookie.expired(now)) jar.put(std::move(cookie));
  }
  return jar;
}

void CookieJar::put(Cookie cookie) {
  // A linear search; replacing in place is what keeps creation order for `cookie_header`'s
  // tie-break.
  const auto existing = std::find_if(cookies_.begin(), cookies_.end(),
                                     [&](const Cookie& stored) { return same_slot(stored, cookie); });
  if (existing != cookies_.end()) {
    *existing = std::move(cookie);
  } else {
    cookies_.push_back(std::move(cookie));
  }
}

void CookieJar::remove_matching(const Cookie& cookie) {
  std::erase_if(cookies_, [&](const Cookie& stored) { return same_slot(stored, cookie); });
}

}  // namespace corvane
