/*
 * Client for the platform API, bound to one origin. restore checks that the base is a bare origin
 * and builds an HTTP client with a 30-second total limit and a 4 MiB reply limit. Every call goes
 * through response, which refuses other origins, adds the Origin header, an optional locale, a
 * JSON body and the jar's cookies, and stores any cookies the reply sets. decode_json and
 * decode_record turn a reply into JSON or a typed record and map any non-2xx status to
 * platform_error. me treats 401 as signed out.
 */
#include "account/api.hpp"

#include <algorithm>
#include <chrono>

#include "core/record_reader.hpp"
#include "core/url_policy.hpp"

namespace corvane {

namespace {

using nlohmann::json;

constexpr auto request_time_limit = std::chrono::seconds(30);
// Far above any page of the catalogue or the library, far below what would
// strain the launcher when a broken or hostile server sends without end.
constexpr std::uint64_t reply_size_limit = 4 * 1024 * 1024;

// "QUOTA_EXCEEDED" is kept; "bad-code", a number or 81 capitals fall back to REQUEST_FAILED.
bool is_usable_code(const json& code) {
  if (!code.is_string()) return false;
  const auto& text = code.get_ref<const std::string&>();
  return text.size() <= 80 && std::ranges::all_of(text, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string error_code(std::string_view body) {
  // A body that is not JSON becomes null, so no code is found.
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) parsed = nullptr;
  const json* code = nullptr;
  // The top-level code counts only when there is no /error/code at all.
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
      parsed["error"].contains("code"))
    code = &parsed["error"]["code"];
  else if (parsed.is_object() && parsed.contains("code"))
    code = &parsed["code"];
  // Example: {"error":{"code":5},"code":"X"} yields REQUEST_FAILED, because an /error/code exists
  // and is not usable.
  return code != nullptr && is_usable_code(*code) ? code->get<std::string>() : "REQUEST_FAILED";
}

bool is_success(long status) { return status >= 200 && status <= 299; }

Error unexpected_response(std::string message) {
  return Error::message(std::move(message)).context("Unexpected API response");
}

// The transport's message must not carry the request address.
std::string without_address(std::string message, const std::string& address) {
  // Each search starts again at the front, so text that the erase joins into a new copy of the
  // address is removed as well.
  for (auto at = message.find(address); at != std::string::npos; at = message.find(address))
    message.erase(at, address.size());
  return message;
}

}  // namespace

nlohmann::ordered_json to_json(const User& user) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = user.id;
  object["name"] = user.name;
  object["email"] = user.email;
  // A missing image is written as an explicit null, so the "image" key is always present.
  object["image"] = user.image ? nlohmann::ordered_json(*user.image) : nlohmann::ordered_json(nullptr);
  return object;
}

Result<User> read_user(std::string_view text) {
  auto reader = CORVANE_TRY(RecordReader::open(text, "struct User", {"id", "name", "email", "image"}));
  User user;
  user.id = CORVANE_TRY(reader.text("id"));
  user.name = CORVANE_TRY(reader.text("name"));
  user.email = CORVANE_TRY(reader.text("email"));
  user.image = CORVANE_TRY(reader.optional_text("image"));
  return user;
}

Error platform_error(long status, std::string_view body) {
  return Error::message("Corvane " + std::to_string(status) + " (" + error_code(body) + ")");
}

Result<Api> Api::restore(Url base, std::optional<std::span<const std::uint8_t>> saved_cookies) {
  CORVANE_TRY_STATUS(check_url(base, LocalAccess::allowed));
  if (base.path() != "/" || base.query()) return fail("API address must be an origin");
  // Without a saved sign-in the client starts with an empty jar.
  auto cookies = saved_cookies ? SessionCookies::load(*saved_cookies) : std::make_shared<SessionCookies>();
  auto client = CORVANE_TRY(HttpClient::create({.total_timeout = request_time_limit, .body_limit = reply_size_limit}));
  return Api(std::move(base), std::shared_ptr<HttpClient>(std::move(client)), std::move(cookies));
}

bool Api::allow_local_download() const { return is_loopback_host(base_.host().value_or("")); }

Result<HttpResponse> Api::response(HttpMethod method, std::string_view address, std::optional<std::string_view> locale,
                                   const json* body) const {
  Url target = CORVANE_TRY(Url::parse(address, base_));
  // An absolute address on another host is refused before anything is sent, so cookies and the
  // Origin header go only to the base origin.
  if (!target.same_origin(base_)) return fail("Unexpected API origin");
  HttpRequest request;
  request.method = method == HttpMethod::post ? "POST" : "GET";
  request.url = target.href();
  request.headers.push_back("Origin: " + base_.origin());
  if (locale) {
    // Only these three locales may become a header value.
    if (*locale != "ru" && *locale != "en" && *locale != "uk") return fail("Invalid locale");
    request.headers.push_back("X-Locale: " + std::string(*locale));
  }
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type: application/json");
    request.body = body->dump();
  }
  if (auto cookie = cookies_->cookies(target)) request.headers.push_back("Cookie: " + *cookie);

  auto sent = client_->send(request);
  if (!sent)
    return fail(Error::message(without_address(sent.error().to_string(), request.url)).context("Cannot reach Corvane"));
  // The reply's cookies land in the jar whatever the status.
  if (!sent->set_cookies.empty()) cookies_->set_cookies(sent->set_cookies, target);
  return std::move(*sent);
}

Result<json> Api::decode_json(const HttpResponse& reply) const {
  // The status is checked first, so a non-2xx reply reports its status even when its body could
  // not be read; the code then falls back to REQUEST_FAILED.
  if (!is_success(reply.status)) return fail(platform_error(reply.status, reply.body_error ? "" : reply.body));
  if (reply.body_error) return fail(unexpected_response(*reply.body_error));
  // A leading UTF-8 byte-order mark is refused, with the same message a parser gives for a bad
  // first character.
  if (reply.body.starts_with("\xEF\xBB\xBF")) return fail(unexpected_response("expected value at line 1 column 1"));
  json value = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // If the strict parser accepts what nlohmann::json refused, the generic "invalid JSON" is
    // used.
    auto strict = parse_strict_json(reply.body);  // for its placed message
    return fail(unexpected_response(strict ? "invalid JSON" : strict.error().to_string()));
  }
  return value;
}

template <typename T, typename Reader>
Result<T> Api::decode_record(const HttpResponse& reply, Reader read) const {
  if (!is_success(reply.status)) return fail(platform_error(reply.status, reply.body_error ? "" : reply.body));
  if (reply.body_error) return fail(unexpected_response(*reply.body_error));
  auto record = read(reply.body);
  if (!record) return fail(unexpected_response(record.error().to_string()));
  return std::move(*record);
}

Result<Download> Api::get_download(std::string_view address) const {
  auto reply = CORVANE_TRY(response(HttpMethod::get, address, std::nullopt, nullptr));
  return decode_record<Download>(reply, read_download);
}

Result<json> Api::localized_get(std::string_view address, std::string_view locale) const {
  auto reply = CORVANE_TRY(response(HttpMethod::get, address, locale, nullptr));
  return decode_json(reply);
}

Result<json> Api::post(std::string_view address, const json& body) const {
  auto reply = CORVANE_TRY(response(HttpMethod::post, address, std::nullopt, &body));
  return decode_json(reply);
}

std::optional<std::string> avatar_address(const Url& base, const std::optional<std::string>& image) {
  if (!image) return std::nullopt;
  auto resolved = Url::parse(*image, base);
  // "/avatars/1.png" resolves against the API origin; an http address, or one that check_url
  // refuses under LocalAccess::refused, gives no avatar.
  if (!resolved || resolved->scheme() != "https" || !check_url(*resolved, LocalAccess::refused)) return std::nullopt;
  return resolved->href();
}

Result<std::optional<User>> Api::me() const {
  auto reply = CORVANE_TRY(response(HttpMethod::get, "/api/me", std::nullopt, nullptr));
  // 401 is handled before decoding, so it means signed out and not an error.
  if (reply.status == 401) return std::optional<User>();
  auto user = CORVANE_TRY(decode_record<User>(reply, read_user));
  // The server's image is replaced by the resolved HTTPS address, or by none.
  user.image = avatar_address(base_, user.image);
  return std::optional<User>(std::move(user));
}

Result<User> Api::require_session() const {
  auto user = CORVANE_TRY(me());
  if (!user) return fail("Sign in to continue");
  return std::move(*user);
}

Result<std::string> Api::session_cookies() const { return cookies_->session_blob(); }

}  // namespace corvane
