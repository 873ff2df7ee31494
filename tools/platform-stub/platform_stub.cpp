/*
 * Runs an HTTP server on a loopback address that plays the platform's catalogue, sign-in, library,
 * download and launcher-update endpoints, with faults that a test or script can inject per path.
 * PlatformStub owns a State that holds the server, its listening thread and all mutable data
 * behind one mutex. start() builds the game archives, signs the optional update, binds, and then
 * listens on a background thread. Every route except the admin ones goes through api(), which logs
 * the request and applies the path's fault (hold, delay, replacement reply, extra cookies) around
 * or instead of the real handler. Holds, delays and archive stalls all wait on one condition
 * variable, which stop() and fault changes notify.
 */
#include "platform_stub.hpp"

#include "catalog.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace corvane::stub {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Size of each write for an archive held in memory; a stall point that falls inside a piece
// shortens that piece.
constexpr std::size_t archive_piece_size = 16 * 1024;
// Every piece of an archive on disk costs a read as well as a send.
constexpr std::size_t archive_file_piece_size = 256 * 1024;
constexpr std::size_t keep_alive_requests = 100'000;
// Thirty days in seconds (2,592,000), sent as the session cookie's Max-Age.
constexpr int session_lifetime_seconds = 30 * 24 * 60 * 60;

// What one "Allow" handed to the browser, waiting for its exchange.
struct Grant {
  std::string challenge;
  std::string state;
  // Kept as the exact text the query carried, because exchange compares the port as text.
  std::string port;
};

struct LibraryItem {
  std::string slug;
  std::string source;
  std::string granted_at;
};

struct Archive {
  // The bytes of a built archive; unused when `file` is set.
  std::string bytes;
  std::filesystem::path file;
  // Size of the stored bytes, before any length fault is applied.
  std::uint64_t size = 0;
  std::string sha256;
};

// Owns a POSIX descriptor and closes it on destruction; a negative value means no descriptor and
// is never closed. Copying is deleted, so one descriptor is never closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int value) : value_(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (value_ >= 0) ::close(value_);
  }
  int get() const { return value_; }

 private:
  int value_;
};

struct DigestFreer {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string errno_text(const std::filesystem::path& path) {
  return std::string(std::strerror(errno)) + ": " + path.string();
}

// Size and SHA-256 of an archive on disk, read in pieces.
std::expected<Archive, std::string> describe_archive_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno_text(path));
  std::unique_ptr<EVP_MD_CTX, DigestFreer> digest(EVP_MD_CTX_new());
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  std::vector<char> piece(archive_file_piece_size);
  Archive archive{{}, path, 0, {}};
  for (;;) {
    const ssize_t count = ::read(file.get(), piece.data(), piece.size());
    // A read interrupted by a signal is retried; any other error ends the description with the
    // file's path.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(errno_text(path));
    if (count == 0) break;
    EVP_DigestUpdate(digest.get(), piece.data(), static_cast<std::size_t>(count));
    archive.size += static_cast<std::uint64_t>(count);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes.data(), &length);
  // Two lowercase hex digits per digest byte, high nibble first, so a 32-byte SHA-256 gives 64
  // characters.
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned int index = 0; index < length; ++index) {
    archive.sha256.push_back(digits[bytes[index] >> 4]);
    archive.sha256.push_back(digits[bytes[index] & 0x0F]);
  }
  return archive;
}

// The body one request of an archive gets: the archive, cut or padded with
// zeros by the length fault.
class ServedArchive {
 public:
  // Each request opens its own descriptor, so concurrent downloads read with pread and never share
  // a file offset.
  static std::expected<std::shared_ptr<ServedArchive>, std::string> open(const Archive& archive,
                                                                         std::int64_t length_change) {
    int file = -1;
    if (!archive.file.empty()) {
      file = ::open(archive.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (file < 0) return std::unexpected(errno_text(archive.file));
    }
    // A 100-byte archive with +10 serves 110 bytes, and with -30 it serves 70. A change of -150 is
    // clamped to 0 so the unsigned size does not wrap.
    const std::uint64_t size =
        length_change >= 0 ? archive.size + static_cast<std::uint64_t>(length_change)
                           : archive.size - std::min(archive.size, static_cast<std::uint64_t>(-length_change));
    // Returned as a shared_ptr because the body provider lambdas copy it and run after the handler
    // has returned.
    return std::shared_ptr<ServedArchive>(new ServedArchive(archive, file, size));
  }

  std::uint64_t size() const { return size_; }
  std::size_t piece_size() const { return file_.get() >= 0 ? archive_file_piece_size : archive_piece_size; }

  // The bytes from `offset` to `end`, at most one piece; empty when the file cannot be read.
  std::string_view read(std::uint64_t offset, std::uint64_t end) {
    // The piece starts as zeros, and those zeros become the padding. For example, reading 96..110
    // of a 100-byte archive grown by 10 copies 4 real bytes and leaves 10 zeros.
    piece_.assign(static_cast<std::size_t>(end - offset), '\0');
    const std::uint64_t stored_end = std::min(end, archive_.size);
    if (offset >= stored_end) return piece_;
    const auto stored = static_cast<std::size_t>(stored_end - offset);
    if (file_.get() < 0) {
      std::copy_n(archive_.bytes.data() + offset, stored, piece_.data());
      return piece_;
    }
    for (std::size_t filled = 0; filled < stored;) {
      const ssize_t count = ::pread(file_.get(), piece_.data() + filled, stored - filled,
                                    static_cast<off_t>(offset + filled));
      if (count < 0 && errno == EINTR) continue;
      // A zero-byte read means the file is shorter than it was described. Returning empty makes
      // send_piece end the response.
      if (count <= 0) return {};
      filled += static_cast<std::size_t>(count);
    }
    return piece_;
  }

 private:
  ServedArchive(const Archive& archive, int file, std::uint64_t size) : archive_(archive), file_(file), size_(size) {}

  // Refers into State::archives, which is only read after start, so the reference stays valid for
  // the stub's lifetime.
  const Archive& archive_;
  FileDescriptor file_;
  std::uint64_t size_;
  std::string piece_;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_loopback_host(std::string_view host) {
  // Accepts localhost, ::1 and any address beginning with "127.".
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

void send_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& response, int status, std::string code, std::string message) {
  const Reply reply = Reply::error(status, std::move(code), std::move(message));
  response.status = reply.status;
  response.set_content(reply.body, reply.content_type);
}

void send_reply(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  response.set_content(reply.body, reply.content_type);
  if (!reply.location.empty()) response.set_header("Location", reply.location);
}

// The session token of the request's Cookie headers, if any.
std::string session_token(const httplib::Request& request) {
  // Splits each Cookie header on ';', drops leading spaces, and returns the value of the first
  // pair that begins with the cookie name and '='. For example, "a=1; name=tok" gives "tok".
  // Header names are matched without regard to case.
  const std::string prefix = std::string(session_cookie_name) + "=";
  for (const auto& [name, value] : request.headers) {
    if (!equal_ignoring_case(name, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      std::string_view pair = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      while (pair.starts_with(' ')) pair.remove_prefix(1);
      if (pair.starts_with(prefix)) return std::string(pair.substr(prefix.size()));
    }
  }
  return {};
}

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal int, so "12a" and the empty string both fail.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The three values the authorisation page and its "Allow" carry; the port must
// make a valid callback address.
std::optional<Grant> authorization_query(const httplib::Request& request) {
  // A missing parameter reads as an empty string, which the checks below reject.
  Grant grant{request.get_param_value("challenge"), request.get_param_value("state"),
              request.get_param_value("port")};
  const auto port = parse_int(grant.port);
  // A leading zero is refused so the port text stays in canonical form. "080" would parse as 80,
  // but the redirect uses the text and exchange compares it as text.
  if (grant.challenge.empty() || grant.state.empty() || !port || *port < 1 || *port > 65535 ||
      grant.port.starts_with('0'))
    return std::nullopt;
  return grant;
}

std::string authorization_page(const Grant& grant) {
  // Each value is percent-encoded and the pairs are joined with &amp; because the link sits inside
  // an HTML attribute.
  const std::string allow = "/api/auth/launcher/authorize/allow?challenge=" +
                            httplib::detail::encode_query_param(grant.challenge) +
                            "&amp;state=" + httplib::detail::encode_query_param(grant.state) +
                            "&amp;port=" + httplib::detail::encode_query_param(grant.port);
  const json user = demo_user();
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Sign in to Corvane</title></head><body>"
         "<h1>Sign in to the Corvane launcher</h1>"
         "<p>The launcher on this computer asks to sign in as " +
         user["name"].get<std::string>() + " (" + user["email"].get<std::string>() +
         ").</p><p><a id=\"allow\" href=\"" + allow + "\">Allow</a></p></body></html>\n";
}

}  // namespace

std::string LoggedRequest::header(std::string_view name) const {
  // Returns the first header whose name matches without regard to case. An empty result cannot
  // tell an empty header from a missing one; has_header does that.
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return value;
  return {};
}

bool LoggedRequest::has_header(std::string_view name) const {
  return std::ranges::any_of(headers, [name](const auto& header) { return equal_ignoring_case(header.first, name); });
}

// Holds everything the handlers share. Fields above the mutex are set before listening and only
// read afterwards. Fields below it change under the mutex while requests run.
struct PlatformStub::State {
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit State(Options given) : options(std::move(given)) {}

  const Options options;
  httplib::Server server;
  std::thread thread;
  // Set once listen_after_bind returns, so start() stops waiting even if the server loop never
  // ran.
  std::atomic<bool> listen_returned = false;
  int bound_port = 0;
  // Built once in start(), read-only afterwards.
  std::map<std::string, Archive, std::less<>> archives;
  std::optional<SignedRelease> release;
  std::string release_published_at;

  mutable std::mutex mutex;
  // One condition variable serves stopping, hold release and stall release, and each waiter
  // rechecks its own condition when woken.
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::set<std::string, std::less<>> sessions;
  std::map<std::string, Grant, std::less<>> grants;
  // A single library shared by every session, seeded with one purchased game.
  std::vector<LibraryItem> library = {{"harbor-lights", "purchase", "2025-11-02T18:30:00Z"}};
  std::map<std::string, Fault, std::less<>> faults;
  DownloadFaults download_faults;
  // Counts the times the download faults were set; a stall ends when it moves.
  std::uint64_t download_faults_set = 0;
  std::vector<LoggedRequest> log;

  std::string origin() const { return "http://" + options.host + ":" + std::to_string(bound_port); }

  // False when the stub is stopping meanwhile, so no reply keeps stop() waiting.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true only if stopping became true. A delay that runs its
    // full length therefore gives true, and a stop during it gives false.
    return !stopping_changed.wait_for(lock, duration, [this] { return stopping; });
  }

  // Like pause(), but new download faults end the wait early, so a flow can
  // hold an archive for as long as it needs and then let it go.
  bool stall(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    const std::uint64_t set_before = download_faults_set;
    // Ends on timeout, on stop, or when the counter moves. Only a stop makes the result false, so
    // a released or timed-out stall goes on sending.
    stopping_changed.wait_for(lock, duration, [&] { return stopping || download_faults_set != set_before; });
    return !stopping;
  }

  void replace_download_faults(DownloadFaults replacement) {
    // The caller holds the mutex; the counter bump and the notify wake any stall that is waiting.
    download_faults = std::move(replacement);
    ++download_faults_set;
    stopping_changed.notify_all();
  }

  bool signed_in(const httplib::Request& request) const {
    const std::string token = session_token(request);
    std::lock_guard lock(mutex);
    // A request without a session cookie is never signed in.
    return !token.empty() && sessions.contains(token);
  }

  bool owns(std::string_view slug) const {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(library, [slug](const LibraryItem& item) { return item.slug == slug; });
  }

  void record(const httplib::Request& request) {
    LoggedRequest logged{request.method, request.path, "", {}, request.body, request.remote_port};
    if (const std::size_t mark = request.target.find('?'); mark != std::string::npos)
      logged.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers) {
      // The server files the connection's addresses among the headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      logged.headers.emplace_back(name, value);
    }
    std::lock_guard lock(mutex);
    log.push_back(std::move(logged));
  }

  // The caller holds the mutex.
  const Fault* current_fault(const std::string& path) const {
    // A fault on the exact path wins over "*"; "*" applies only to paths that have no fault of
    // their own.
    if (const auto found = faults.find(path); found != faults.end()) return &found->second;
    if (const auto found = faults.find(any_path); found != faults.end()) return &found->second;
    return nullptr;
  }

  Fault fault_for(const std::string& path) const {
    std::lock_guard lock(mutex);
    const Fault* fault = current_fault(path);
    // Returns a copy so the caller can use the fault after the lock is released. With no fault it
    // returns a default Fault, which does nothing.
    return fault ? *fault : Fault{};
  }

  // False when the stub is stopping meanwhile. A flow holds a path's requests
  // for as long as it needs and lets them go by changing the path's fault.
  bool hold(const std::string& path) {
    std::unique_lock lock(mutex);
    // The condition is rechecked on each wake. Replacing the fault with one that still holds keeps
    // the request waiting. A request held by "*" is let go once its own path gets a fault that
    // does not hold.
    stopping_changed.wait(lock, [&] {
      const Fault* fault = current_fault(path);
      return stopping || !fault || !fault->hold;
    });
    return !stopping;
  }

  // The caller holds the mutex.
  void path_faults_changed() { stopping_changed.notify_all(); }

  httplib::Server::Handler api(Handler handler) {
    // Requests are recorded first so that held and faulted requests still appear in the log. The
    // fault is the copy read on arrival, so a hold released by a new fault still applies the old
    // fault's delay and reply. Returning early on stop leaves the response untouched.
    return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
      record(request);
      const Fault fault = fault_for(request.path);
      if (fault.hold && !hold(request.path)) return;
      if (fault.delay > 0ms && !pause(fault.delay)) return;
      if (fault.reply)
        send_reply(response, *fault.reply);
      else
        handler(request, response);
      // Cookies are added after either reply, the injected one or the handler's.
      for (const std::string& cookie : fault.set_cookies) response.headers.emplace("Set-Cookie", cookie);
    };
  }

  void route_get(const std::string& pattern, Handler handler) { server.Get(pattern, api(std::move(handler))); }
  void route_post(const std::string& pattern, Handler handler) { server.Post(pattern, api(std::move(handler))); }

  void add_routes() {
    route_get("/api/me", [this](const auto& request, auto& response) { me(request, response); });
    route_get("/api/catalog", [this](const auto& request, auto& response) { catalog(request, response); });
    route_get("/api/library", [this](const auto& request, auto& response) { library_list(request, response); });
    route_get(R"(/api/games/([^/]+))", [this](const auto& request, auto& response) { game(request, response); });
    route_post(R"(/api/games/([^/]+)/claim)", [this](const auto& request, auto& response) { claim(request, response); });
    route_get(R"(/api/games/([^/]+)/download)",
              [this](const auto& request, auto& response) { download(request, response); });
    route_get("/api/auth/launcher/authorize",
              [this](const auto& request, auto& response) { authorize(request, response); });
    route_get("/api/auth/launcher/authorize/allow",
              [this](const auto& request, auto& response) { allow(request, response); });
    route_post("/api/auth/launcher/exchange",
               [this](const auto& request, auto& response) { exchange(request, response); });
    route_post("/api/auth/sign-out", [this](const auto& request, auto& response) { sign_out(request, response); });
    route_get(R"(/files/([^/]+)\.zip)", [this](const auto& request, auto& response) { archive(request, response); });
    route_get("/media/launcher/latest.json",
              [this](const auto& request, auto& response) { update_feed(request, response); });
    route_get(R"(/media/launcher/([^/]+))",
              [this](const auto& request, auto& response) { update_package(request, response); });
    if (options.admin_endpoint) {
      // Outside the fault machinery, so a fault on every path can still be switched off.
      server.Post("/__stub/faults", [this](const auto& request, auto& response) { set_faults(request, response); });
      // A flow outside the process counts what the launcher asked for.
      server.Get("/__stub/requests", [this](const auto&, auto& response) { list_requests(response); });
    }
    // The catch-all patterns are registered after the real routes so those match first. Wrapping
    // them in api() puts unknown addresses under faults and the log too.
    const Handler unknown = [](const httplib::Request&, httplib::Response& response) {
      send_error(response, 404, "NOT_FOUND", "No such address");
    };
    server.Get(".*", api(unknown));
    server.Post(".*", api(unknown));
    server.Put(".*", api(unknown));
    server.Patch(".*", api(unknown));
    server.Delete(".*", api(unknown));
  }

  void me(const httplib::Request& request, httplib::Response& response) {
    if (!signed_in(request)) return send_error(response, 401, "UNAUTHORIZED", "Sign in required");
    send_json(response, 200, demo_user());
  }

  void catalog(const httplib::Request& request, httplib::Response& response) {
    // A missing page means 1 and a missing sort means popular. "page=0", "page=x" or an unknown
    // sort give 400. A missing q or X-Locale reads as an empty string.
    const auto page = request.has_param("page") ? parse_int(request.get_param_value("page")) : 1;
    const auto sort = request.has_param("sort") ? parse_sort(request.get_param_value("sort")) : Sort::popular;
    if (!page || *page < 1 || !sort) return send_error(response, 400, "INVALID_QUERY", "Invalid catalog query");
    send_json(response, 200,
              catalog_page(*page, *sort, request.get_param_value("q"), request.get_header_value("X-Locale")));
  }

  void game(const httplib::Request& request, httplib::Response& response) {
    const Game* found = find_game(request.matches[1].str());
    if (found == nullptr) return send_error(response, 404, "GAME_NOT_FOUND", "Game not found");
    // The library is shared, so any valid session sees the game as owned once it is in it.
    const bool owned = signed_in(request) && owns(found->slug);
    send_json(response, 200, game_page(*found, request.get_header_value("X-Locale"), owned));
  }

  void library_list(const httplib::Request& request, httplib::Response& response) {
    if (!signed_in(request)) return send_error(response, 401, "UNAUTHORIZED", "Sign in required");
    json entries = json::array();
    // The lock stays held while entries are built, so a concurrent claim cannot change the list
    // mid-way.
    std::lock_guard lock(mutex);
    for (const LibraryItem& item : library)
      entries.push_back(library_entry(*find_game(item.slug), item.source, item.granted_at));
    send_json(response, 200, entries);
  }

  void claim(const httplib::Request& request, httplib::Response& response) {
    if (!signed_in(request)) return send_error(response, 401, "UNAUTHORIZED", "Sign in required");
    const Game* found = find_game(request.matches[1].str());
    if (found == nullptr) return send_error(response, 404, "GAME_NOT_FOUND", "Game not found");
    if (!found->free) return send_error(response, 403, "NOT_FREE", "This game is not free");
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    {
      std::lock_guard lock(mutex);
      const bool owned =
          std::ranges::any_of(library, [found](const LibraryItem& item) { return item.slug == found->slug; });
      // Claiming a game that is already owned leaves the first entry as it is and still replies
      // 200.
      if (!owned) library.push_back({found->slug, "claim", utc_timestamp(now)});
    }
    send_json(response, 200, json::object());
  }

  void download(const httplib::Request& request, httplib::Response& response) {
    if (!signed_in(request)) return send_error(response, 401, "UNAUTHORIZED", "Sign in required");
    const std::string slug = request.matches[1].str();
    // Looks the slug up in the archives rather than the catalogue, so only slugs that have an
    // archive can be downloaded.
    const auto built = archives.find(slug);
    if (built == archives.end()) return send_error(response, 404, "GAME_NOT_FOUND", "Game not found");
    // Only the "macos" platform has a build; any other value, or none, gives 404.
    if (request.get_param_value("platform") != "macos")
      return send_error(response, 404, "BUILD_NOT_FOUND", "No build for this platform");
    DownloadFaults faulty;
    {
      std::lock_guard lock(mutex);
      faulty = download_faults;
    }
    // Declared size and digest faults replace the real values in this description only. The
    // archive route still serves whatever ServedArchive produces.
    send_json(response, 200,
              {{"url", origin() + "/files/" + slug + ".zip"},
               {"size", faulty.declared_size.value_or(built->second.size)},
               {"sha256", faulty.declared_sha256.value_or(built->second.sha256)}});
  }

  void authorize(const httplib::Request& request, httplib::Response& response) {
    const auto grant = authorization_query(request);
    if (!grant) return send_error(response, 400, "INVALID_REQUEST", "Invalid sign-in request");
    response.set_content(authorization_page(*grant), "text/html; charset=utf-8");
  }

  void allow(const httplib::Request& request, httplib::Response& response) {
    const auto grant = authorization_query(request);
    if (!grant) return send_error(response, 400, "INVALID_REQUEST", "Invalid sign-in request");
    const std::string code = random_token();
    {
      std::lock_guard lock(mutex);
      // The code maps to this grant until one exchange attempt consumes it.
      grants.emplace(code, *grant);
    }
    // Sends the browser to the launcher's local callback on the grant's port, carrying the state
    // back along with the new code.
    response.set_redirect("http://127.0.0.1:" + grant->port + "/launcher/callback?state=" +
                              httplib::detail::encode_query_param(grant->state) + "&code=" + code,
                          302);
  }

  void exchange(const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    // Missing keys, non-string values and a body that is not JSON all read as an empty string.
    const auto text = [&body](const char* key) {
      return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                                             : std::string();
    };
    std::optional<Grant> grant;
    {
      std::lock_guard lock(mutex);
      // A code is good for one attempt, right or wrong, so a verifier cannot be guessed at.
      if (const auto found = grants.find(text("code")); found != grants.end()) {
        grant = found->second;
        grants.erase(found);
      }
    }
    // All of these must match what authorize stored: port and state as text, and challenge_for of
    // the verifier equal to the stored challenge.
    if (!grant || text("port") != grant->port || text("state") != grant->state ||
        challenge_for(text("verifier")) != grant->challenge)
      return send_error(response, 400, "INVALID_GRANT", "Invalid sign-in code");
    const std::string token = random_token();
    {
      std::lock_guard lock(mutex);
      sessions.insert(token);
    }
    // The cookie covers the whole site for thirty days and is marked HttpOnly.
    response.headers.emplace("Set-Cookie", std::string(session_cookie_name) + "=" + token +
                                               "; Path=/; Max-Age=" + std::to_string(session_lifetime_seconds) +
                                               "; HttpOnly; SameSite=Lax");
    send_json(response, 200, json::object());
  }

  void sign_out(const httplib::Request& request, httplib::Response& response) {
    const std::string token = session_token(request);
    {
      std::lock_guard lock(mutex);
      // Erasing an unknown or empty token changes nothing; the reply always expires the cookie and
      // returns 200.
      sessions.erase(token);
    }
    response.headers.emplace("Set-Cookie",
                             std::string(session_cookie_name) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    send_json(response, 200, json::object());
  }

  void archive(const httplib::Request& request, httplib::Response& response) {
    const auto built = archives.find(request.matches[1].str());
    if (built == archives.end()) return send_error(response, 404, "NOT_FOUND", "No such address");
    DownloadFaults faulty;
    {
      std::lock_guard lock(mutex);
      faulty = download_faults;
    }
    // The length fault and framing are fixed when the request starts; later changes affect only
    // the next request. A new set of download faults still ends a stall through the counter.
    auto opened = ServedArchive::open(built->second, faulty.length_change);
    if (!opened) return send_error(response, 500, "ARCHIVE_UNREADABLE", opened.error());
    std::shared_ptr<ServedArchive> body = std::move(*opened);

    response.status = 200;
    if (faulty.framing == Framing::content_length) {
      // Content-Length is body->size(), the length after the length fault, so a cut archive
      // arrives as a complete but shorter response.
      response.set_content_provider(body->size(), "application/zip",
                                    [this, body, faulty](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return send_piece(*body, offset, faulty, sink);
                                    });
    } else {
      // Chunked framing sends no length; the body ends when send_piece calls done().
      response.set_chunked_content_provider("application/zip",
                                            [this, body, faulty](std::size_t offset, httplib::DataSink& sink) {
                                              return send_piece(*body, offset, faulty, sink);
                                            });
    }
  }

  std::string package_name() const { return "corvane-launcher-" + release->version + ".tar.gz"; }

  void update_feed(const httplib::Request&, httplib::Response& response) {
    // A 204 with no body means no update is on offer.
    if (!release) {
      response.status = 204;
      return;
    }
    response.set_content(release_description(*release, origin() + "/media/launcher/" + package_name(),
                                             release_published_at),
                         "application/json");
  }

  void update_package(const httplib::Request& request, httplib::Response& response) {
    // Only the exact name of the current package is served, with the release's bytes as given.
    if (!release || request.matches[1].str() != package_name())
      return send_error(response, 404, "NOT_FOUND", "No such address");
    response.set_content(release->package, "application/gzip");
  }

  // Writes the next piece of the archive from `offset`, stopping once at the stall point.
  bool send_piece(ServedArchive& body, std::uint64_t offset, const DownloadFaults& faulty, httplib::DataSink& sink) {
    // With 16 KiB pieces and stallAfter 20000, the first piece is 0..16384 and the second is cut
    // to 16384..20000. The next call starts at 20000 and stalls before sending anything.
    std::uint64_t end = std::min(body.size(), offset + body.piece_size());
    if (faulty.stall_after) {
      const std::uint64_t stall_at = *faulty.stall_after;
      // The stall happens once, because every later call starts past stall_at. A stop during the
      // stall returns false and ends the response.
      if (offset == stall_at && !stall(faulty.stall)) return false;
      if (offset < stall_at) end = std::min(end, stall_at);
    }
    // The end is checked after the stall, so a stallAfter equal to the served size stalls before
    // the body finishes.
    if (offset >= body.size()) {
      sink.done();
      return true;
    }
    const std::string_view piece = body.read(offset, end);
    // An unreadable file or a failed write returns false, which ends the response.
    return !piece.empty() && sink.write(piece.data(), piece.size());
  }

  void set_faults(const httplib::Request& request, httplib::Response& response) {
    auto document = parse_fault_document(request.body);
    if (!document) return send_error(response, 400, "INVALID_FAULTS", document.error());
    {
      std::lock_guard lock(mutex);
      // Clearing runs before the document's paths and download faults are applied, so
      // {"clear":true,"paths":{…}} starts from nothing. All of it happens under one lock, so no
      // request sees a half-applied document.
      if (document->clear) {
        faults.clear();
        replace_download_faults({});
      }
      for (auto& [path, fault] : document->paths) {
        if (fault)
          faults.insert_or_assign(path, std::move(*fault));
        else
          faults.erase(path);
      }
      // Held requests are woken even when the document changed no paths; each one rechecks its own
      // fault.
      path_faults_changed();
      if (document->download) replace_download_faults(std::move(*document->download));
    }
    send_json(response, 200, json::object());
  }

  void list_requests(httplib::Response& response) const {
    json listed = json::array();
    std::lock_guard lock(mutex);
    for (const LoggedRequest& logged : log)
      listed.push_back({{"method", logged.method}, {"path", logged.path}, {"query", logged.query}});
    send_json(response, 200, listed);
  }

  std::expected<void, std::string> build_archives() {
    for (const Game& game : seeded_games()) {
      // Every catalogue game gets a built archive first. archive_files then replace those by slug
      // with files on disk, or add slugs of their own.
      auto bytes = build_game_archive(game.slug);
      if (!bytes) return std::unexpected("Cannot build the archive of " + game.slug + ": " + bytes.error());
      const std::string digest = sha256_hex(*bytes);
      const std::uint64_t size = bytes->size();
      archives.emplace(game.slug, Archive{std::move(*bytes), {}, size, digest});
    }
    for (const auto& [slug, path] : options.archive_files) {
      auto described = describe_archive_file(path);
      if (!described) return std::unexpected("Cannot read the archive of " + slug + ": " + described.error());
      archives.insert_or_assign(slug, std::move(*described));
    }
    return {};
  }

  std::expected<void, std::string> sign_update_release() {
    if (!options.update_release) return {};
    auto signed_release = sign_release(*options.update_release);
    if (!signed_release) return std::unexpected("Cannot offer the launcher update: " + signed_release.error());
    release = std::move(*signed_release);
    // The update's publication time is the moment the stub started.
    release_published_at = utc_timestamp(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    return {};
  }

  std::expected<void, std::string> bind() {
    // Any host that is not a loopback name is refused before binding.
    if (!is_loopback_host(options.host)) return std::unexpected("Not a loopback address: " + options.host);
    // A reply goes out as head and body in two writes; with Nagle's algorithm
    // the body waits for the client's delayed acknowledgement, some 40 ms a request.
    server.set_tcp_nodelay(true);
    // Like a real platform, keep a client's connection for more than five requests.
    server.set_keep_alive_max_count(keep_alive_requests);
    if (options.port == 0) {
      // Port 0 lets the system choose one; the chosen port is kept for origin() and port().
      bound_port = server.bind_to_any_port(options.host);
      if (bound_port <= 0) return std::unexpected("Cannot listen on " + options.host);
    } else {
      if (!server.bind_to_port(options.host, options.port))
        return std::unexpected("Cannot listen on " + options.host + ":" + std::to_string(options.port));
      bound_port = options.port;
    }
    return {};
  }
};

PlatformStub::PlatformStub(Options options) : state_(std::make_unique<State>(std::move(options))) {}

PlatformStub::~PlatformStub() { stop(); }

std::expected<void, std::string> PlatformStub::start() {
  // The order matters: archives and the release must exist before any handler can run, and routes
  // are added only after the bind succeeds.
  if (auto built = state_->build_archives(); !built) return built;
  if (auto signed_release = state_->sign_update_release(); !signed_release) return signed_release;
  if (auto bound = state_->bind(); !bound) return bound;
  state_->add_routes();
  // The thread holds a raw State pointer. stop(), which the destructor also calls, joins the
  // thread before State is freed.
  state_->thread = std::thread([state = state_.get()] {
    state->server.listen_after_bind();
    state->listen_returned = true;
  });
  // The server ignores stop() until its loop runs; the socket already listens, so this is brief.
  while (!state_->server.is_running() && !state_->listen_returned) std::this_thread::sleep_for(1ms);
  return {};
}

void PlatformStub::stop() {
  {
    std::lock_guard lock(state_->mutex);
    // stopping is set under the mutex so a waiter cannot check its condition and then miss the
    // notify.
    state_->stopping = true;
  }
  state_->stopping_changed.notify_all();
  state_->server.stop();
  // The joinable check lets stop() run again from the destructor after an explicit stop, or run
  // when start() never made a thread.
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t PlatformStub::port() const { return static_cast<std::uint16_t>(state_->bound_port); }

std::string PlatformStub::origin() const { return state_->origin(); }

std::vector<LoggedRequest> PlatformStub::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can inspect it while requests keep arriving.
  return state_->log;
}

void PlatformStub::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

void PlatformStub::set_fault(std::string path, Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.insert_or_assign(std::move(path), std::move(fault));
  // Wakes held requests so they can recheck the new fault.
  state_->path_faults_changed();
}

void PlatformStub::clear_fault(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->faults.erase(path);
  state_->path_faults_changed();
}

void PlatformStub::set_download_faults(DownloadFaults faults) {
  std::lock_guard lock(state_->mutex);
  state_->replace_download_faults(std::move(faults));
}

void PlatformStub::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
  state_->path_faults_changed();
  // Wakes holds and bumps the download counter, so every held request and stalled archive is
  // released.
  state_->replace_download_faults({});
}

std::string PlatformStub::create_session() {
  const std::string token = random_token();
  std::lock_guard lock(state_->mutex);
  state_->sessions.insert(token);
  // Returns a ready "name=token" pair for a Cookie header, so a test can act as signed in without
  // going through the browser flow.
  return std::string(session_cookie_name) + "=" + token;
}

}  // namespace corvane::stub
