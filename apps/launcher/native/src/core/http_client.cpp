#include "core/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "core/curl_socket.hpp"

namespace corvane {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t index = 0; index < prefix.size(); ++index)
    if (std::tolower(static_cast<unsigned char>(text[index])) != std::tolower(static_cast<unsigned char>(prefix[index])))
      return false;
  return true;
}

// Where a reply body goes as it arrives. A declared length over the cap
// stops the transfer before the body (CURLOPT_MAXFILESIZE_LARGE); a body
// without one is stopped here once it passes the cap.
struct BodySink {
  std::string& body;
  std::uint64_t limit;  // 0: no cap
  bool over_limit = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink_pointer) {
  auto& sink = *static_cast<BodySink*>(sink_pointer);
  const std::size_t length = size * count;
  if (sink.limit != 0 && sink.body.size() + length > sink.limit) {
    sink.over_limit = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  sink.body.append(data, length);
  return length;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* response) {
  std::string_view line(data, size * count);
  constexpr std::string_view name = "set-cookie:";
  // Each status line opens another reply; only the last, the final reply,
  // may set cookies, never an interim 1xx or a proxy's answer to CONNECT.
  if (line.starts_with("HTTP/")) {
    static_cast<HttpResponse*>(response)->set_cookies.clear();
  } else if (starts_with_ignoring_case(line, name)) {
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    static_cast<HttpResponse*>(response)->set_cookies.emplace_back(line);
  }
  return size * count;
}

std::string transport_message(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

std::string reply_larger_than(std::uint64_t limit) {
  return "the reply is larger than " + std::to_string(limit) + " bytes";
}

// Name look-ups and TLS sessions live in the share handle. Connections may not:
// libcurl does not support one connection cache used by concurrent threads. So
// each pooled easy handle keeps its own connections, which survive the reset
// between requests; the pool hands out the handle used last, so requests one
// after another go over one connection, and concurrent ones open one each.
struct HttpClient::Shared {
  ShareHandle share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<EasyHandle> pool;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }

  EasyHandle take() {
    {
      std::scoped_lock guard(pool_mutex);
      if (!pool.empty()) {
        EasyHandle handle = std::move(pool.back());
        pool.pop_back();
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }
  void give_back(EasyHandle handle) {
    std::scoped_lock guard(pool_mutex);
    pool.push_back(std::move(handle));
  }
};

HttpClient::HttpClient(Settings settings, std::unique_ptr<Shared> shared)
    : settings_(settings), shared_(std::move(shared)) {}

HttpClient::~HttpClient() {
  // Easy handles go before the share handle they use.
  shared_->pool.clear();
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(Settings settings) {
  initialise_curl_once();
  auto shared = std::make_unique<Shared>();
  shared->share.reset(curl_share_init());
  if (!shared->share) return fail("cannot create the HTTP client");
  CURLSH* share = shared->share.get();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, shared.get());
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) return fail("cannot create the HTTP client");
  return std::unique_ptr<HttpClient>(new HttpClient(settings, std::move(shared)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  EasyHandle easy = shared_->take();
  if (!easy) return fail("cannot create an HTTP request");
  CURL* handle = easy.get();
  HttpResponse response;
  std::array<char, CURL_ERROR_SIZE> detail{};

  HeaderList headers;
  for (const auto& header : request.headers) headers.reset(curl_slist_append(headers.release(), header.c_str()));
  // curl would otherwise wait for a "100 Continue" before larger bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  curl_easy_setopt(handle, CURLOPT_SHARE, shared_->share.get());
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  open_sockets_close_on_exec(handle);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail.data());
  if (!settings_.certificate_authorities.empty()) {
    curl_blob authorities{settings_.certificate_authorities.data(), settings_.certificate_authorities.size(),
                          CURL_BLOB_NOCOPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &authorities);
  }
  BodySink body{response.body, settings_.body_limit};
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.body_limit));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &collect_header);
  // A proxy's tunnel reply is not the platform's and must not reach the jar.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);

  CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  // The handle keeps pointers into this call's buffers; none may outlive it.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  shared_->give_back(std::move(easy));
  if (code != CURLE_OK) {
    std::string message = code == CURLE_FILESIZE_EXCEEDED || body.over_limit ? reply_larger_than(settings_.body_limit)
                                                                              : transport_message(code, detail.data());
    if (response.status == 0) return fail(std::move(message));
    response.body_error = std::move(message);
  }
  return response;
}

}  // namespace corvane
