#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/session_cookies.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/url.hpp"
#include "install/download_record.hpp"

namespace corvane {

// The signed-in account as the platform describes it.
struct User {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> image;

  bool operator==(const User&) const = default;
};
nlohmann::ordered_json to_json(const User& user);
Result<User> read_user(std::string_view text);

// The avatar as the interface may show it: resolved against the API origin,
// HTTPS only, otherwise none.
std::optional<std::string> avatar_address(const Url& base, const std::optional<std::string>& image);

enum class HttpMethod { get, post };

// "Corvane {status} ({code})" for a reply outside 2xx; the code is taken from
// the error body only when it is a short text of capitals and underscores.
Error platform_error(long status, std::string_view body);

// The platform API client: one origin, one connection pool, one cookie jar.
class Api {
 public:
  // Builds the client for `base` from the saved sign-in, if any; sends nothing.
  // A saved sign-in that cannot be read leaves the client signed out.
  static Result<Api> restore(Url base, std::optional<std::span<const std::uint8_t>> saved_cookies);

  const Url& base() const { return base_; }
  // Archives may come from the local platform only when the API itself is local.
  bool allow_local_download() const;

  // One request to the API origin, answered with any status.
  Result<HttpResponse> response(HttpMethod method, std::string_view address, std::optional<std::string_view> locale,
                                const nlohmann::json* body) const;
  Result<nlohmann::json> decode_json(const HttpResponse& reply) const;

  Result<Download> get_download(std::string_view address) const;
  Result<nlohmann::json> localized_get(std::string_view address, std::string_view locale) const;
  Result<nlohmann::json> post(std::string_view address, const nlohmann::json& body) const;
  // No user when the platform answers 401.
  Result<std::optional<User>> me() const;
  Result<User> require_session() const;

  // The saved form of the cookies, for the secret store.
  Result<std::string> session_cookies() const;

 private:
  Api(Url base, std::shared_ptr<HttpClient> client, std::shared_ptr<SessionCookies> cookies)
      : base_(std::move(base)), client_(std::move(client)), cookies_(std::move(cookies)) {}

  template <typename T, typename Reader>
  Result<T> decode_record(const HttpResponse& reply, Reader read) const;

  Url base_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<SessionCookies> cookies_;
};

}  // namespace corvane
