/*
 * Turns a request path on the shell's scheme into an embedded asset and its response headers. The
 * path is percent-decoded, its invalid UTF-8 is replaced, and it is made into a key. The key is
 * then tried with ".html", "/index.html" and finally the entry page until one decodes. For an HTML
 * response, each nonce placeholder in the body gets a fresh random nonce. The configured content
 * security policy is then parsed, its existing script-src and style-src directives gain those
 * nonces and the build's hashes, and it is written back as text.
 */
#include "shell/asset_protocol.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <vector>

namespace corvane::shell {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr std::string_view ascii_whitespace = " \t\n\r\f";
// 16 random bytes give a 24-character base64 nonce.
constexpr std::size_t nonce_bytes = 16;

// Returns -1 for any character that is not a hex digit.
int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// An escape that is not "%" and two hex digits stays as written.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Needs two characters after the '%', so a "%4" at the very end is copied unchanged. For
    // example, "a%2Fb" becomes "a/b".
    if (text[index] == '%' && index + 2 < text.size()) {
      int high = hex_value(text[index + 1]);
      int low = hex_value(text[index + 2]);
      if (high >= 0 && low >= 0) {
        // Any byte value can result, including ones that are not valid UTF-8; request_key repairs
        // those afterwards.
        bytes.push_back(static_cast<char>(high * 16 + low));
        index += 2;
        continue;
      }
    }
    bytes.push_back(text[index]);
  }
  return bytes;
}

// Each maximal ill-formed subsequence becomes one U+FFFD, the same as the web
// platform's decoder.
std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[index]);
    if (lead < 0x80) {
      text.push_back(bytes[index++]);
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // C0, C1 and F5 to FF can never start a sequence and fall to the else branch. E0, ED, F0 and
    // F4 narrow the first continuation byte to exclude overlong forms, surrogates and values above
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      text += replacement_character;
      ++index;
      continue;
    }
    std::size_t end = index + 1;
    bool complete = true;
    for (int seen = 0; seen < needed; ++seen, ++end) {
      if (end >= bytes.size()) {
        complete = false;
        break;
      }
      auto next = static_cast<unsigned char>(bytes[end]);
      if (next < lower || next > upper) {
        complete = false;
        break;
      }
      // Only the first continuation byte has a narrowed range.
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete) {
      text += bytes.substr(index, end - index);
    } else {
      text += replacement_character;
    }
    // For example, with E2 82 41, E2 needs two continuation bytes; 82 fits and 41 does not, so E2
    // 82 become one U+FFFD and 41 is read next as "A".
    index = end;  // an offending byte starts the next round
  }
  return text;
}

// Directive names are case-insensitive; `lower` is already lower case.
bool equal_ignoring_case(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char seen, char wanted) {
    // Only ASCII letters are folded.
    return wanted == (seen >= 'A' && seen <= 'Z' ? seen - 'A' + 'a' : seen);
  });
}

std::string_view trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(ascii_whitespace);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(ascii_whitespace);
  return text.substr(first, last - first + 1);
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  // For example, "default-src 'self';; script-src 'self'" yields two directives, and the empty
  // middle segment is skipped.
  while (!policy.empty()) {
    std::size_t end = policy.find(';');
    std::string_view text = trim(policy.substr(0, end));
    policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
    if (text.empty()) continue;

    Directive directive;
    while (!text.empty()) {
      // The first token is the name and the rest are sources, split on runs of ASCII whitespace.
      std::size_t token_end = text.find_first_of(ascii_whitespace);
      std::string_view token = text.substr(0, token_end);
      if (directive.name.empty()) {
        directive.name = token;
      } else {
        directive.sources.emplace_back(token);
      }
      text = trim(token_end == std::string_view::npos ? std::string_view{} : text.substr(token_end));
    }
    directives.push_back(std::move(directive));
  }
  return directives;
}

std::string serialize_policy(const std::vector<Directive>& directives) {
  std::string policy;
  for (const Directive& directive : directives) {
    // Directives are joined with "; " and sources with one space, so the configured spacing is not
    // kept.
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const std::string& source : directive.sources) {
      policy += ' ';
      policy += source;
    }
  }
  return policy;
}

// Replaces every occurrence of `placeholder` in `body` by its own fresh nonce
// and returns the matching source expressions.
Result<std::vector<std::string>> insert_nonces(std::string& body, std::string_view placeholder,
                                               NonceSource& nonces) {
  std::vector<std::string> sources;
  std::size_t position = body.find(placeholder);
  // The search resumes after the inserted nonce, so the nonce text itself is never rescanned.
  while (position != std::string::npos) {
    std::string nonce = CORVANE_TRY(nonces.next_nonce());
    body.replace(position, placeholder.size(), nonce);
    sources.push_back("'nonce-" + nonce + "'");
    position = body.find(placeholder, position + nonce.size());
  }
  return sources;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name, std::span<const PolicyHash> hashes,
                      HashKind kind, std::vector<std::string> nonce_sources) {
  // The first directive with a matching name is extended; any later duplicate is left as it is.
  auto directive = std::find_if(directives.begin(), directives.end(),
                                [&](const Directive& candidate) { return equal_ignoring_case(candidate.name, name); });
  // Adding a directive the policy lacks would replace its default-src fallback; there is nothing to extend.
  if (directive == directives.end()) return;
  for (const PolicyHash& hash : hashes) {
    // Only hashes of the directive's kind are added, so style hashes go to style-src alone.
    if (hash.kind == kind) directive->sources.emplace_back(hash.source);
  }
  for (std::string& source : nonce_sources) directive->sources.push_back(std::move(source));
}

Status apply_page_policy(const AssetTable& table, std::string_view configured_policy, NonceSource& nonces,
                         ServedAsset& served) {
  // Script placeholders are replaced before style ones, and both rewrite the body in place.
  std::vector<std::string> script_nonces =
      CORVANE_TRY(insert_nonces(served.body, script_nonce_placeholder, nonces));
  std::vector<std::string> style_nonces = CORVANE_TRY(insert_nonces(served.body, style_nonce_placeholder, nonces));
  // Hashes are looked up by the key actually served, such as /settings.html, not by the request
  // path.
  std::vector<PolicyHash> hashes = find_hashes(table, served.key);

  std::vector<Directive> directives = parse_policy(configured_policy);
  extend_directive(directives, "script-src", hashes, HashKind::script, std::move(script_nonces));
  extend_directive(directives, "style-src", hashes, HashKind::style, std::move(style_nonces));
  // The configured policy is parsed again for each page, so nonces never carry over between
  // responses.
  served.content_security_policy = serialize_policy(directives);
  return {};
}

std::optional<ServedAsset> load(const AssetTable& table, const std::string& key) {
  const EmbeddedAsset* asset = find_asset(table, key);
  if (asset == nullptr) return std::nullopt;
  // An entry that fails to decode counts as missing, so serve_asset goes on to its next candidate.
  std::optional<std::string> body = decompress(*asset);
  if (!body) return std::nullopt;
  // The type follows the candidate key, so a fallback to /index.html is served as text/html.
  return ServedAsset{key, std::move(*body), std::string(content_type_for(key)), std::nullopt};
}

}  // namespace

Result<std::string> RandomNonceSource::next_nonce() {
  std::array<unsigned char, nonce_bytes> random;
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return fail("the random number generator failed");
  }
  // Base64 of 16 bytes takes 4 * 6 = 24 characters. The extra byte holds the terminating NUL that
  // EVP_EncodeBlock writes, and the returned length excludes it.
  std::array<unsigned char, 4 * ((nonce_bytes + 2) / 3) + 1> encoded;
  int length = EVP_EncodeBlock(encoded.data(), random.data(), static_cast<int>(random.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

std::string request_key(std::string_view request_path) {
  // One trailing slash is dropped before decoding, so /assets/ and /assets give the same key.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = replace_invalid_utf8(percent_decode(request_path));
  // An empty path, as from "/", means the entry page.
  if (path.empty()) path = "index.html";
  // For example, "/assets/x.js" becomes "assets/x.js" and then "/assets/x.js". Only one leading
  // slash is removed before one is put back.
  if (path.starts_with('/')) path.erase(0, 1);
  return "/" + path;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  // Case-sensitive like the ".html" test for the policy, so a file served as a
  // page always carries one.
  for (const auto& [extension, type] : types) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                std::string_view configured_policy, NonceSource& nonces) {
  std::string key = request_key(request_path);
  // For example, /settings tries /settings, /settings.html, /settings/index.html and then
  // /index.html.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<ServedAsset> served = load(table, candidate);
    if (!served) continue;
    // Only HTML candidates get nonces and a policy, tested case-sensitively like content_type_for.
    if (candidate.ends_with(".html")) {
      // A policy failure returns this error with the candidate named, instead of trying the next
      // candidate.
      CORVANE_TRY_STATUS(with_context(apply_page_policy(table, configured_policy, nonces, *served),
                                      "Cannot make the policy of " + candidate));
    }
    return std::move(*served);
  }
  return fail("no embedded asset for " + key);
}

}  // namespace corvane::shell
