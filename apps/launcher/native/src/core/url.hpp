#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace corvane {

namespace url_detail {

// The parts of a parsed URL as the URL Standard's URL record keeps them, each
// already in serialised (percent-encoded, normalised) form.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  // Serialised host: a domain, "1.2.3.4", "[::1]", an opaque host, or "" (for
  // "file:///x" and "foo:///x"). No value when the URL has no host at all.
  std::optional<std::string> host;
  // No value when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port;
  // The path of a hierarchical URL, one item per segment.
  std::vector<std::string> path_segments;
  // The path of a URL such as "mailto:x" or "javascript:y", which has no
  // segments and cannot serve as a base; path_segments is then empty.
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

}  // namespace url_detail

// An absolute URL, parsed and serialised as the WHATWG URL Standard specifies
// (the same results as browsers and Node's URL). A Url that exists is valid.
class Url {
 public:
  // Fails with the parser's description, for example "relative URL without a
  // base" for "" or "example.com", "invalid port number" or "empty host".
  static Result<Url> parse(std::string_view input);
  // Resolves `input` (a full URL, a path, "?query", "//host/path", ...) against `base`.
  static Result<Url> parse(std::string_view input, const Url& base);

  // The whole URL, e.g. "https://example.com/a?b#c".
  const std::string& href() const { return href_; }
  std::string_view scheme() const { return record_.scheme; }
  // "" when there is none.
  std::string_view username() const { return record_.username; }
  // No value when there is none (an empty password is none).
  std::optional<std::string_view> password() const;
  // Serialised host without the port: "example.com", "127.0.0.1", "[::1]";
  // "" for "file:///x"; no value when the URL has no host ("mailto:x").
  std::optional<std::string_view> host() const;
  // No value when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return record_.port; }
  // The port, else the scheme's default port; no value for schemes without one.
  std::optional<std::uint16_t> port_or_known_default() const;
  // Serialised path: "/" for "https://example.com", "x" for "mailto:x".
  std::string_view path() const { return path_; }
  // Without the "?": "" for a bare "?", no value when there is no query.
  std::optional<std::string_view> query() const;
  // Without the "#": "" for a bare "#", no value when there is no fragment.
  std::optional<std::string_view> fragment() const;
  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // ASCII serialisation of the origin: "https://example.com", with ":port"
  // only for a non-default port; "null" for an opaque origin (file, mailto, ...).
  std::string origin() const;
  // Equal origins (scheme, host, port). Opaque origins equal nothing.
  bool same_origin(const Url& other) const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  explicit Url(url_detail::Record record);

  struct TupleOrigin {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    bool operator==(const TupleOrigin&) const = default;
  };
  std::optional<TupleOrigin> tuple_origin() const;

  url_detail::Record record_;
  std::string path_;
  std::string href_;
};

// The application/x-www-form-urlencoded serialisation of name/value pairs,
// "a=b&q=x+y": bytes other than ASCII alphanumerics and "*-._" are
// percent-encoded, a space becomes "+".
std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace corvane
