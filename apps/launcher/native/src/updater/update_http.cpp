/*
 * Fetches one updater resource over HTTP(S) with libcurl, following redirects by hand so that each
 * target is checked before anything is sent to it. fetch_update_resource keeps the chain of
 * addresses and calls perform once per address. perform builds a fresh easy handle whose header,
 * body and progress callbacks all write into one Exchange. receive_header records the status,
 * Location and Content-Length; receive_body caps a 2xx body and either keeps it or streams it;
 * watch_for_data aborts a transfer that has gone quiet. The request deadline spans the whole
 * chain, because each perform sizes its total time-out from what is left of it.
 */
#include "updater/update_http.hpp"

#include "core/curl_socket.hpp"
#include "core/http_client.hpp"
#include "core/http_status.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::shell {

namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Runs curl_global_init at most once per process, before the first easy handle is made, even when
// several threads fetch at the same time.
void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares header names byte by byte without regard to case, and checks lengths first: "Location"
// matches "location" but never "locations".
bool equals_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::ranges::equal(left, right, [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// Strips spaces, tabs, CR and LF from both ends, and text made only of blanks yields an empty
// view. Example: "  42\r\n" gives "42".
std::string_view trim_blanks(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// What one response carried, gathered by curl's callbacks.
struct Exchange {
  // Points at the caller's request, which outlives the transfer; streams_body and receive_body
  // read on_chunk and body_limit through it.
  const UpdateRequest* request = nullptr;
  // Parsed from each status line as headers arrive, then overwritten after the transfer by curl's
  // final response code.
  long status = 0;
  std::optional<std::string> location;
  std::optional<std::uint64_t> content_length;
  std::string body;
  std::uint64_t received = 0;  // bytes of a 2xx body, kept or handed over
  // Set by receive_body when it refuses a chunk, so perform can report the cap instead of curl's
  // plain write error.
  bool over_limit = false;
  // The read time-out counts from the last data that arrived.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  std::chrono::seconds read_timeout{0};

  // Only a 2xx body goes to on_chunk; without on_chunk the body is kept in body instead.
  bool streams_body() const { return request->on_chunk && status >= 200 && status <= 299; }
};

// curl calls this once per header line, CRLF included, and aborts the transfer unless the return
// value equals the line's length, so every path returns line.size().
std::size_t receive_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.last_data = std::chrono::steady_clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response head (after a 100 Continue, say): forget the previous one.
    exchange.location.reset();
    exchange.content_length.reset();
    // Example: "HTTP/1.1 200 OK\r\n" gives " 200 OK" from the first space on, trimmed to "200 OK";
    // from_chars reads 200 and stops at the space. A line with no space yields an empty code and
    // leaves status unchanged.
    const auto code = trim_blanks(line.substr(std::min(line.find(' '), line.size())));
    std::from_chars(code.data(), code.data() + code.size(), exchange.status);
    return line.size();
  }
  const auto colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the head, are accepted and ignored.
  if (colon == std::string_view::npos) return line.size();
  const auto name = line.substr(0, colon);
  const auto value = trim_blanks(line.substr(colon + 1));
  if (equals_ignoring_case(name, "location")) exchange.location = std::string(value);
  // A malformed value leaves content_length empty instead of failing the fetch.
  if (equals_ignoring_case(name, "content-length")) exchange.content_length = read_content_length(value);
  return line.size();
}

// curl calls this for each piece of body data; returning anything other than the piece's size
// makes curl stop with a write error.
std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.last_data = std::chrono::steady_clock::now();
  const std::string_view chunk(data, size * count);
  // Bodies of redirects and failures are read and dropped.
  if (exchange.status < 200 || exchange.status > 299) return chunk.size();
  // A body without a declared length is stopped here once it passes the cap,
  // before the excess reaches memory of ours or the caller's.
  const std::uint64_t limit = exchange.request->body_limit;
  // Example: with a cap of 1000, 900 bytes received and a 200-byte chunk, the total of 1100 is
  // over the cap, so no part of this chunk is kept or handed over.
  if (limit != 0 && exchange.received + chunk.size() > limit) {
    exchange.over_limit = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  // The count grows only for accepted chunks, so received never exceeds a nonzero cap.
  exchange.received += chunk.size();
  if (exchange.streams_body()) {
    exchange.request->on_chunk(chunk, exchange.content_length);
  } else {
    exchange.body.append(chunk);
  }
  return chunk.size();
}

// Ends a transfer that has waited longer than the read time-out for its next data.
int watch_for_data(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& exchange = *static_cast<const Exchange*>(user);
  // curl calls this progress callback periodically even while no bytes flow. Returning 1 aborts
  // the transfer with CURLE_ABORTED_BY_CALLBACK, which perform reports as a time-out.
  return std::chrono::steady_clock::now() - exchange.last_data >= exchange.read_timeout ? 1 : 0;
}

// Only these five codes count as redirects; 300 and 304 go back to the caller as ordinary replies.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Builds the transport error text. detail is curl's error buffer, and an empty one adds no part in
// parentheses.
std::unexpected<Error> transport_failure(const Url& url, CURLcode code, const char* detail) {
  std::string text = "error sending request for url (" + url.href() + "): " + curl_easy_strerror(code);
  if (detail[0] != '\0') text += " (" + std::string(detail) + ")";
  return fail(std::move(text));
}

// Runs one GET of url on a fresh easy handle and returns what it gathered, without following
// redirects. The handle and the header list are freed on every return by their unique_ptr
// deleters.
Result<Exchange> perform(const UpdateClientSettings& settings, const UpdateRequest& request, const Url& url) {
  EasyHandle easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("error building the HTTP client");
  // Rounded up, so a deadline 0.4 ms away still gives curl 1 ms. When no time is left the call
  // fails at once as a time-out, without connecting.
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(request.deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) return transport_failure(url, CURLE_OPERATION_TIMEDOUT, "");
  // curl counts whole milliseconds and may fire a millisecond early; a little
  // slack lets callers tell "the deadline passed" by the clock afterwards.
  constexpr auto deadline_slack = std::chrono::milliseconds(5);

  HeaderList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()), curl_slist_free_all);
  Exchange exchange;
  exchange.request = &request;
  // curl writes its detailed message here on failure; zeroed so that an unused buffer reads as
  // empty in transport_failure.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.href().c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent.c_str());
  // Our redirect rule checks every target before anything is sent to it.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // Whole seconds; watch_for_data compares the gap since last_data against this value.
  exchange.read_timeout = std::chrono::duration_cast<std::chrono::seconds>(settings.read_timeout);
  // curl delivers progress callbacks only when NOPROGRESS is off, so the read time-out depends on
  // this setting.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watch_for_data);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>((remaining + deadline_slack).count()));
  // Keeps curl from using signals for its time-outs, which is needed when transfers run on several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  open_sockets_close_on_exec(handle);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receive_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  // A declared length over the cap stops the transfer before the body.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK) {
    // An abort by the progress callback means the read time-out fired. The size error comes either
    // from curl's own check of a declared length or from receive_body refusing a chunk, which curl
    // reports as a write error; both become the same message.
    if (code == CURLE_ABORTED_BY_CALLBACK) return transport_failure(url, CURLE_OPERATION_TIMEDOUT, "");
    if (code == CURLE_FILESIZE_EXCEEDED || exchange.over_limit)
      return transport_failure(url, CURLE_FILESIZE_EXCEEDED, reply_larger_than(request.body_limit).c_str());
    return transport_failure(url, code, detail);
  }
  // The final response code replaces the one parsed from the headers.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.status);
  return exchange;
}

}  // namespace

// Each round performs one GET, then either returns the reply or appends the checked target and
// loops. requested holds every address asked for, so a size of 6 means five redirects have already
// been followed.
Result<UpdateReply> fetch_update_resource(const UpdateClientSettings& settings, const UpdateRequest& request) {
  initialise_curl_once();
  std::vector<Url> requested{request.url};
  for (;;) {
    // Taken again each round because push_back may move the vector's elements.
    const Url& current = requested.back();
    Exchange exchange = CORVANE_TRY(perform(settings, request, current));
    // A redirect status without a Location header falls through and is returned as an ordinary
    // reply.
    if (is_redirect(exchange.status) && exchange.location) {
      // A relative target resolves against the address that sent the redirect.
      auto target = Url::parse(*exchange.location, current);
      // Example: with the limit of 6, a sixth redirect is refused because requested already holds
      // six addresses.
      const bool allowed = requested.size() < max_update_fetch_addresses && target &&
                           check_url(*target, settings.insecure_transport).has_value();
      if (!allowed) {
        return fail(Error::message("Unsupported updater redirect")
                        .context("error following redirect for url (" + current.href() + ")"));
      }
      requested.push_back(std::move(*target));
      continue;
    }
    UpdateReply reply;
    reply.status = exchange.status;
    // The registered phrase, not the server's own words, goes into messages.
    reply.reason = std::string(reason_phrase(exchange.status));
    reply.content_length = exchange.content_length;
    reply.body = std::move(exchange.body);
    return reply;
  }
}

// Example: "+1024" gives 1024. "", "+", "-1", "1 0" and "++1" give no value, and so does a number
// too large for 64 bits, which from_chars reports as out of range.
std::optional<std::uint64_t> read_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}


}  // namespace corvane::shell
