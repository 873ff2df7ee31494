#pragma once

#include "core/error.hpp"
#include "shell/asset_table.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// A page marks where it needs a nonce with these texts; each occurrence is
// replaced by a fresh nonce that the page's policy then allows.
inline constexpr std::string_view script_nonce_placeholder = "__CORVANE_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__CORVANE_STYLE_NONCE__";

// Where nonces come from; tests substitute a predictable source.
class NonceSource {
 public:
  virtual ~NonceSource() = default;
  // A new base64 nonce value, without the "'nonce-" wrapping.
  virtual Result<std::string> next_nonce() = 0;
};

class RandomNonceSource final : public NonceSource {
 public:
  Result<std::string> next_nonce() override;
};

struct ServedAsset {
  std::string key;
  std::string body;
  std::string content_type;
  // Only pages carry a policy.
  std::optional<std::string> content_security_policy;
};

// Answers a request on the shell's own scheme. `request_path` is the URI path
// ("/assets/x.js"), query and fragment already removed. Paths that are not in
// the table get the entry page; the request fails only when even that cannot
// be served.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                std::string_view configured_policy, NonceSource& nonces);

// The first key tried for a request path.
std::string request_key(std::string_view request_path);

std::string_view content_type_for(std::string_view key);

}  // namespace corvane::shell
