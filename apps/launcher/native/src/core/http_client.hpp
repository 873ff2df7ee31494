#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace corvane {

struct HttpRequest {
  std::string method = "GET";
  // Our own serialisation of the address: curl never parses or resolves it.
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::string> set_cookies;  // the Set-Cookie values, in order
  std::string body;
  // Set when the reply head came but reading the body then failed.
  std::optional<std::string> body_error;
};

// The failure of a reply whose body passed `limit` bytes.
std::string reply_larger_than(std::uint64_t limit);

// A client that reuses its connections across requests and threads; it never
// follows redirects and keeps no cookies of its own.
class HttpClient {
 public:
  struct Settings {
    std::chrono::milliseconds total_timeout{0};  // 0: none
    // The most bytes a reply body may hold; a longer one fails its request
    // rather than fill memory. 0: no cap.
    std::uint64_t body_limit = 0;
    // PEM certificates to trust in place of the system's. Only tests set it,
    // to reach a TLS peer of their own; the launcher keeps the system's.
    std::string certificate_authorities{};
  };

  static Result<std::unique_ptr<HttpClient>> create(Settings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole reply. A failure before the reply
  // head is the client's own message, without the request address.
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Shared;
  explicit HttpClient(Settings settings, std::unique_ptr<Shared> shared);

  Settings settings_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvane
