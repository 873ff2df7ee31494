/*
 * Drives the launcher's browser sign-in end to end against a fake platform HTTP server on
 * 127.0.0.1. The launcher opens an authorisation address carrying challenge, state and port. A
 * played browser gets a code from the platform and calls back to the launcher's loopback listener.
 * The launcher then exchanges the code and its verifier for a session cookie, saves the cookies in
 * an in-memory secret store and posts window focusing to a test main loop. Further tests cover
 * hostile callbacks, time limits, cancellation and its handle slot, opener and store failures,
 * sign-out against the client lock, command dispatch and the xdg-open wrapper.
 */
#include "account/browser_login.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "account/account_commands.hpp"
#include "account/sign_in_callback.hpp"
#include "account/sign_in_proof.hpp"
#include "account/sign_out.hpp"
#include "commands.hpp"
#include "platform/memory_secret_store.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The /api/me body for a granted cookie; session() is compared against this text byte for byte.
constexpr const char* demo_user = R"({"id":"u1","name":"Ada","email":"ada@corv.games","image":null})";
// The cookie a successful exchange sets; /api/me and the sign-out tests look for this text inside
// the Cookie header.
constexpr const char* session_cookie = "corvane_session=granted";
// Generous bound for waits on other threads; never a measure of speed.
constexpr auto patience = 30s;

// Splits a query on '&' and '=' without percent-decoding. A later duplicate key overwrites an
// earlier one, and a pair with no '=' maps its whole text as both key and value.
std::map<std::string, std::string> query_pairs(std::string_view query) {
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto equals = pair.find('=');
    pairs[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return pairs;
}

// The platform's side of sign-in on 127.0.0.1: it grants a code for the
// challenge the browser brought, and a session for that code with the
// verifier whose hash the challenge is.
class FakePlatform {
 public:
  // Port 0 takes any free port. A fixed port lets a test bring a stopped platform back at the same
  // origin.
  explicit FakePlatform(int port = 0) {
    // One request per connection, so stopping never waits for an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    server_.Post("/api/auth/launcher/exchange", [this](const httplib::Request& request, httplib::Response& response) {
      exchange(request, response);
    });
    // The authorisation page and its "Allow" link, for a browser that is a real process.
    server_.Get("/api/auth/launcher/authorize", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<a href=\"allow\">Allow</a>", "text/html");
    });
    // Records a grant under a fresh code, then redirects to the launcher's loopback callback with
    // the state and code, as a consenting page would.
    server_.Get("/api/auth/launcher/authorize/allow", [this](const httplib::Request& request, httplib::Response& response) {
      std::string callback_port = request.get_param_value("port");
      std::string state = request.get_param_value("state");
      std::string code = grant(request.get_param_value("challenge"), state, callback_port);
      response.set_redirect("http://127.0.0.1:" + callback_port + "/launcher/callback?state=" + state + "&code=" + code, 302);
    });
    // Answers 401 unless the session cookie is present, which is how session() tells signed-in
    // from signed-out.
    server_.Get("/api/me", [](const httplib::Request& request, httplib::Response& response) {
      if (request.get_header_value("Cookie").find(session_cookie) == std::string::npos) {
        response.status = 401;
        return;
      }
      response.set_content(demo_user, "application/json");
    });
    // Records the Cookie header and wakes waiters, then blocks while hold_sign_out_ is set, so a
    // test can act while the launcher is in the middle of signing out.
    server_.Post("/api/auth/sign-out", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::unique_lock lock(mutex_);
        sign_out_cookies_.push_back(request.get_header_value("Cookie"));
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_sign_out_; });
      }
      response.set_content("{}", "application/json");
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = port;
      EXPECT_TRUE(server_.bind_to_port("127.0.0.1", port));
    }
    // The server listens on its own thread; the constructor spins until it is running, so the
    // first request cannot race the listener.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakePlatform() { stop(); }
  // The holds are released first; otherwise a handler blocked on one would keep server_.stop() and
  // the join waiting forever.
  void stop() {
    release_sign_out();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // What the authorisation page would remember: the grant for this challenge.
  std::string grant(const std::string& challenge, const std::string& state, const std::string& port) {
    std::scoped_lock lock(mutex_);
    std::string code = *nonce();
    grants_[code] = {challenge, state, port};
    return code;
  }
  void refuse_exchanges() {
    std::scoped_lock lock(mutex_);
    refuse_ = true;
  }
  // Returns a copy taken under the lock, because handler threads append to the list concurrently.
  std::vector<std::string> verifiers() {
    std::scoped_lock lock(mutex_);
    return verifiers_;
  }
  void hold_sign_out() {
    std::scoped_lock lock(mutex_);
    hold_sign_out_ = true;
  }
  // Clears both holds, so it also lets a held exchange go on.
  void release_sign_out() {
    std::scoped_lock lock(mutex_);
    hold_sign_out_ = false;
    hold_exchanges_ = false;
    changed_.notify_all();
  }
  void hold_exchanges() {
    std::scoped_lock lock(mutex_);
    hold_exchanges_ = true;
  }
  // True once any exchange has reached the handler, even one still held; false after the 30-second
  // bound.
  bool wait_for_exchange() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return exchanges_started_ > 0; });
  }
  // Waits until a sign-out request has arrived; its Cookie header.
  std::string sign_out_arrived() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [this] { return !sign_out_cookies_.empty(); });
    return sign_out_cookies_.empty() ? "<none>" : sign_out_cookies_.back();
  }

 private:
  struct Grant {
    std::string challenge, state, port;
  };

  // The start is counted and announced before the hold is honoured, so wait_for_exchange sees a
  // held exchange. The body must be a JSON object of exactly four members and must equal its own
  // compact dump, which nlohmann writes with sorted keys. The verifier must hash to the stored
  // challenge, and state and port must equal the stored strings. The verifier is recorded before
  // any check, and the grant is erased on any attempt, so a code works once.
  void exchange(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    ++exchanges_started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_exchanges_; });
    auto body = json::parse(request.body, nullptr, false);
    bool granted = false;
    if (body.is_object() && body.size() == 4 && body["verifier"].is_string()) {
      auto verifier = body["verifier"].get<std::string>();
      verifiers_.push_back(verifier);
      auto found = grants_.find(body.value("code", ""));
      granted = !refuse_ && found != grants_.end() && request.body == body.dump() &&
                code_challenge(verifier) == found->second.challenge && body["state"] == found->second.state &&
                body["port"] == found->second.port;
      if (found != grants_.end()) grants_.erase(found);
    }
    if (!granted) {
      response.status = 400;
      response.set_content(R"({"error":{"code":"INVALID_GRANT"}})", "application/json");
      return;
    }
    response.set_header("Set-Cookie", std::string(session_cookie) + "; Path=/; HttpOnly");
    response.set_content("{}", "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  // One condition variable serves every wait; each waiter rechecks its own predicate after waking.
  std::condition_variable changed_;
  std::map<std::string, Grant> grants_;
  std::vector<std::string> verifiers_;
  std::vector<std::string> sign_out_cookies_;
  bool refuse_ = false;
  bool hold_sign_out_ = false;
  bool hold_exchanges_ = false;
  int exchanges_started_ = 0;
};

// One request to the loopback listener as raw bytes; the whole reply.
std::string send_raw(const std::string& port, const std::string& bytes, bool stay_silent = false) {
  int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // "<refused>" marks a failed connect, distinct from the empty reply of a listener that closed
  // without answering.
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(connection);
    return "<refused>";
  }
  // MSG_NOSIGNAL keeps a listener that already hung up from raising SIGPIPE in the test process.
  // Staying silent leaves the listener waiting for bytes that never come.
  if (!stay_silent) ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  char chunk[4096];
  // Reads until the peer closes or errors, so this call blocks until the listener ends the
  // connection.
  for (ssize_t got; (got = ::recv(connection, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, got);
  ::close(connection);
  return reply;
}

// A closed listener refuses the connect at once. An open one is reached and read until it hangs
// up, so this call may wait out the listener's own limit.
bool port_is_open(const std::string& port) { return send_raw(port, "") != "<refused>"; }

// What the browser sees of the authorisation address.
struct Authorization {
  std::string url;
  std::string path;
  std::vector<std::string> keys;
  std::string challenge, state, port;
};

// Keeps the query keys in the order they appear, so a test can require exactly challenge, state
// and port in that order. An address that does not parse leaves everything but url empty.
Authorization read_authorization(const std::string& url) {
  Authorization seen;
  seen.url = url;
  auto parsed = Url::parse(url);
  if (!parsed) return seen;
  seen.path = std::string(parsed->path());
  std::string_view query = parsed->query().value_or("");
  for (std::string_view rest = query; !rest.empty();) {
    auto amp = rest.find('&');
    seen.keys.emplace_back(rest.substr(0, rest.find('=')));
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
  }
  auto pairs = query_pairs(query);
  seen.challenge = pairs["challenge"];
  seen.state = pairs["state"];
  seen.port = pairs["port"];
  return seen;
}

std::string callback_request(const Authorization& seen, const std::string& code) {
  return "GET /launcher/callback?state=" + seen.state + "&code=" + code +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + seen.port + "\r\nUser-Agent: test\r\n\r\n";
}

// Plays the player's browser on a thread of its own, as a real browser is
// another process: `act` gets what the launcher asked to open.
class PlayedBrowser final : public BrowserOpener {
 public:
  using Act = std::function<void(const Authorization&)>;
  explicit PlayedBrowser(Act act = {}) : act_(std::move(act)) {}
  ~PlayedBrowser() override { join(); }

  // Records what was asked and wakes wait_opened, then runs act on a new thread so open returns at
  // once. Those threads are joined in join() or the destructor.
  Status open(const std::string& url) override {
    Authorization seen = read_authorization(url);
    {
      std::scoped_lock lock(mutex_);
      opened_.push_back(seen);
    }
    opened_signal_.notify_all();
    // seen is captured by value, because the thread outlives this call.
    if (act_) players_.emplace_back([this, seen] { act_(seen); });
    return {};
  }
  // Waits for the launcher to ask for a page.
  Authorization wait_opened() {
    std::unique_lock lock(mutex_);
    opened_signal_.wait_for(lock, patience, [this] { return !opened_.empty(); });
    // An empty Authorization after the patience bound lets a test fail on its checks instead of
    // hanging.
    return opened_.empty() ? Authorization{} : opened_.back();
  }
  // Waits for every act thread, so what they wrote into captured test variables can be read
  // afterwards.
  void join() {
    for (auto& player : players_)
      if (player.joinable()) player.join();
  }

 private:
  Act act_;
  std::mutex mutex_;
  std::condition_variable opened_signal_;
  std::vector<Authorization> opened_;
  std::vector<std::thread> players_;
};

class BrowserOpenerFailing final : public BrowserOpener {
 public:
  Status open(const std::string&) override { return fail("Cannot start xdg-open: No such file or directory (os error 2)"); }
};

// Stands for any step of a sign-in that throws, such as a thread that cannot start.
class BrowserOpenerThrowing final : public BrowserOpener {
 public:
  Status open(const std::string&) override {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  }
};

// The main loop stand-in: posted work waits until the test runs it.
struct MainLoop {
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  // Each post is queued under the lock, and nothing posted runs until run().
  MainThreadRunner runner() {
    return [this](std::function<void()> work) {
      std::scoped_lock lock(mutex);
      posted.push_back(std::move(work));
    };
  }
  // Runs and clears everything queued and returns the count, so tests can assert that window work
  // was posted once or not at all. Work runs with the lock held, so posted work must not post
  // again.
  std::size_t run() {
    std::scoped_lock lock(mutex);
    std::size_t count = posted.size();
    for (auto& work : posted) work();
    posted.clear();
    return count;
  }
};

// Records every window operation by name, so tests can check which ran, in what order, and that
// none ran before the main loop did.
class RecordingWindow final : public shell::WindowControl {
 public:
  std::vector<std::string> operations;
  const std::string& label() const override { return label_; }
  Result<std::optional<shell::MonitorInfo>> current_monitor() override { return std::nullopt; }
  Status set_logical_size(std::uint32_t, std::uint32_t) override { return record("logical size"); }
  Status set_physical_size(std::uint32_t, std::uint32_t) override { return record("size"); }
  Status set_physical_position(std::int32_t, std::int32_t) override { return record("position"); }
  Status center() override { return record("center"); }
  Status unminimize() override {
    record("unminimize");
    return fail("not minimised");  // a refusal must not keep the focus away
  }
  Status focus() override { return record("focus"); }
  Status minimize() override { return record("minimize"); }
  Status close() override { return record("close"); }
  Status start_dragging() override { return record("drag"); }

 private:
  Status record(std::string operation) {
    operations.push_back(std::move(operation));
    return {};
  }
  std::string label_ = "main";
};

// "<ok>" on success and the error text otherwise, so each expectation compares a single string.
std::string text_of(const Status& status) { return status ? "<ok>" : status.error().to_string(); }

class BrowserSignIn : public ::testing::Test {
 protected:
  // Each test gets its own platform on a free port and a launcher for that origin, keeping its
  // secret in store_ under "account-key".
  BrowserSignIn() { launcher_ = make_launcher(platform_.origin()); }

  std::unique_ptr<Launcher> make_launcher(const std::string& origin) {
    auto api = Api::restore(*Url::parse(origin), std::nullopt);
    return std::make_unique<Launcher>(SessionVault("account-key", store_), std::move(*api), "/nonexistent");
  }

  // Runs sign-in on the calling thread; any window work it posts waits in main_loop_.
  Status sign_in(BrowserOpener& browser, SignInLimits limits = {}) {
    return browser_sign_in(*launcher_, window_, {browser, main_loop_.runner(), limits});
  }
  // browser is captured by reference, so it must outlive the returned future.
  std::future<Status> sign_in_async(BrowserOpener& browser, SignInLimits limits = {}) {
    return std::async(std::launch::async, [this, &browser, limits] { return sign_in(browser, limits); });
  }

  // Reads the saved bytes straight from the store, bypassing the launcher.
  std::optional<SecretBytes> saved() { return *store_->find(SessionVault::service, "account-key"); }
  std::string session() {
    auto answer = session_command(*launcher_);
    return answer ? answer->dump() : answer.error().to_string();
  }

  // The consenting browser: the platform grants a code for its challenge and
  // the browser brings it back to the listener.
  PlayedBrowser::Act consenting(std::string* reply = nullptr) {
    return [this, reply](const Authorization& seen) {
      std::string code = platform_.grant(seen.challenge, seen.state, seen.port);
      std::string answer = send_raw(seen.port, callback_request(seen, code));
      if (reply) *reply = answer;
      callbacks_.push_back(callback_request(seen, code));
    };
  }

  // platform_ is declared first, so its origin exists before the constructor builds launcher_, and
  // it is destroyed after the launcher.
  FakePlatform platform_;
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  std::unique_ptr<Launcher> launcher_;
  RecordingWindow window_;
  MainLoop main_loop_;
  std::vector<std::string> callbacks_;
};

TEST_F(BrowserSignIn, ConsentingBrowserSignsInSavesAndBringsTheWindowForward) {
  std::string reply;
  PlayedBrowser browser(consenting(&reply));
  EXPECT_EQ(session(), "null");

  ASSERT_EQ(text_of(sign_in(browser)), "<ok>");
  browser.join();

  // The opened address must target the platform's authorize path and carry exactly challenge,
  // state and port, in that order, with challenge and state 43 characters each.
  Authorization seen = browser.wait_opened();
  EXPECT_TRUE(seen.url.starts_with(platform_.origin() + "/api/auth/launcher/authorize?")) << seen.url;
  EXPECT_EQ(seen.keys, (std::vector<std::string>{"challenge", "state", "port"}));
  EXPECT_EQ(seen.challenge.size(), 43u);
  EXPECT_EQ(seen.state.size(), 43u);
  EXPECT_EQ(reply, callback_response(signed_in_reply));

  EXPECT_EQ(session(), demo_user);
  auto blob = launcher_->api.session_cookies();
  ASSERT_TRUE(blob);
  // The saved secret is exactly the client's serialised cookies.
  EXPECT_EQ(saved(), SecretBytes(blob->begin(), blob->end()));

  // The verifier went to the platform only.
  auto verifiers = platform_.verifiers();
  ASSERT_EQ(verifiers.size(), 1u);
  EXPECT_EQ(verifiers[0].size(), 43u);
  EXPECT_EQ(seen.url.find(verifiers[0]), std::string::npos);
  ASSERT_EQ(callbacks_.size(), 1u);
  EXPECT_EQ(callbacks_[0].find(verifiers[0]), std::string::npos);

  // No window call happens until the loop runs its single posted task: unminimize, then focus,
  // even though unminimize fails.
  EXPECT_TRUE(window_.operations.empty()) << "window touched off the main loop";
  EXPECT_EQ(main_loop_.run(), 1u);
  EXPECT_EQ(window_.operations, (std::vector<std::string>{"unminimize", "focus"}));
  // Once sign-in returns, the callback listener is closed and the cancel slot is empty.
  EXPECT_FALSE(port_is_open(seen.port));
  EXPECT_FALSE(launcher_->sign_in_cancel);
}

TEST_F(BrowserSignIn, StandInBrowserSignsInAsAProcess) {
  const std::filesystem::path stand_in = CORVANE_STAND_IN_BROWSER;
  // The opener starts a real separate program whose path comes from the build, so the round trip
  // crosses process boundaries.
  XdgBrowserOpener browser(stand_in.lexically_normal().string());
  EXPECT_EQ(text_of(sign_in(browser, {.whole_wait = patience, .per_connection = 2s})), "<ok>");
  EXPECT_EQ(session(), demo_user);
}

// Twelve malformed or mismatched callbacks go to the listener before the valid one. Each must get
// the invalid-callback reply while the listener keeps accepting, so the valid request that follows
// still signs in.
TEST_F(BrowserSignIn, HostileCallbacksAreRefusedAndTheListenerGoesOn) {
  std::vector<std::pair<std::string, std::string>> replies;
  PlayedBrowser browser([&](const Authorization& seen) {
    const std::string host = "Host: 127.0.0.1:" + seen.port + "\r\n";
    const std::string code = platform_.grant(seen.challenge, seen.state, seen.port);
    auto line = [&](std::string_view query) { return "GET /launcher/callback?" + std::string(query) + " HTTP/1.1\r\n"; };
    const std::string valid = "state=" + seen.state + "&code=" + code;
    // Any port other than the listener's, with 65535 wrapping to 1.
    const std::string other_port = std::to_string(std::stoi(seen.port) == 65535 ? 1 : std::stoi(seen.port) + 1);
    const std::pair<std::string, std::string> hostile[] = {
        {"wrong host", line(valid) + "Host: 127.0.0.1:" + other_port + "\r\n\r\n"},
        {"localhost host", line(valid) + "Host: localhost:" + seen.port + "\r\n\r\n"},
        {"HTTP/1.0", "GET /launcher/callback?" + valid + " HTTP/1.0\r\n" + host + "\r\n"},
        {"POST", "POST /launcher/callback?" + valid + " HTTP/1.1\r\n" + host + "\r\n"},
        {"16385 bytes without a blank line", (line(valid) + host + "X-Fill: ").append(16385, 'x').substr(0, 16385)},
        {"silence", ""},
        {"third pair", line(valid + "&extra=1") + host + "\r\n"},
        {"foreign state", line("state=" + *nonce() + "&code=" + code) + host + "\r\n"},
        {"doubled state", line("state=" + seen.state + "&state=" + seen.state) + host + "\r\n"},
        {"missing code", line("state=" + seen.state + "&other=" + code) + host + "\r\n"},
        {"42-character code", line("state=" + seen.state + "&code=" + code.substr(1)) + host + "\r\n"},
        {"invalid UTF-8", line(valid) + host + "X-Name: \xc3\x28\r\n\r\n"},
    };
    for (const auto& [name, bytes] : hostile)
      replies.emplace_back(name, send_raw(seen.port, bytes, /*stay_silent=*/bytes.empty()));
    replies.emplace_back("valid", send_raw(seen.port, line(valid) + host + "\r\n"));
  });

  // The short per-connection limit keeps the silent connection from holding up the run.
  ASSERT_EQ(text_of(sign_in(browser, {.whole_wait = patience, .per_connection = 200ms})), "<ok>");
  browser.join();
  // Twelve hostile replies plus the valid one make thirteen.
  ASSERT_EQ(replies.size(), 13u);
  for (std::size_t row = 0; row + 1 < replies.size(); ++row) {
    SCOPED_TRACE(replies[row].first);
    EXPECT_EQ(replies[row].second, callback_response(invalid_callback_reply));
  }
  EXPECT_EQ(replies.back().second, callback_response(signed_in_reply));
  EXPECT_EQ(session(), demo_user);
}

// A refused exchange returns the platform's error, and the browser gets the failure page. No
// session, no saved secret and no window task result, and the slot is emptied.
TEST_F(BrowserSignIn, RefusedExchangeFailsAndKeepsTheOldClient) {
  platform_.refuse_exchanges();
  std::string reply;
  PlayedBrowser browser(consenting(&reply));
  EXPECT_EQ(text_of(sign_in(browser)), "Corvane 400 (INVALID_GRANT)");
  browser.join();
  EXPECT_EQ(reply, callback_response(sign_in_failed_reply));
  EXPECT_EQ(session(), "null");
  EXPECT_FALSE(saved());
  EXPECT_EQ(main_loop_.run(), 0u);
  EXPECT_FALSE(launcher_->sign_in_cancel);
}

// With no act, the browser never calls back, so the first sign-in waits until cancelled. A second
// concurrent sign-in is refused at once without stopping the first, and cancel makes the first
// return success with nothing saved.
TEST_F(BrowserSignIn, CancelAnswersAtOnceAndChangesNothing) {
  PlayedBrowser browser;
  auto running = sign_in_async(browser);
  Authorization seen = browser.wait_opened();

  EXPECT_EQ(text_of(sign_in(browser)), "Sign-in already in progress");
  ASSERT_EQ(running.wait_for(0s), std::future_status::timeout) << "a second sign-in stopped the first";

  cancel_sign_in(*launcher_);
  ASSERT_EQ(running.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(text_of(running.get()), "<ok>");
  EXPECT_FALSE(port_is_open(seen.port));
  EXPECT_EQ(session(), "null");
  EXPECT_FALSE(saved());
  EXPECT_EQ(main_loop_.run(), 0u);
  EXPECT_FALSE(launcher_->sign_in_cancel);

  cancel_sign_in(*launcher_);  // nothing running: nothing happens
  EXPECT_FALSE(launcher_->sign_in_cancel);
}

// The exchange is held at the platform after it starts. Cancelling must return without waiting for
// it, and the browser's reply is empty because the listener closed without answering.
TEST_F(BrowserSignIn, CancelDuringTheExchangeAbandonsIt) {
  platform_.hold_exchanges();
  std::string reply = "<not sent>";
  PlayedBrowser browser(consenting(&reply));
  auto running = sign_in_async(browser);
  ASSERT_TRUE(platform_.wait_for_exchange());
  cancel_sign_in(*launcher_);
  ASSERT_EQ(running.wait_for(patience), std::future_status::ready) << "the cancel waited for the exchange";
  EXPECT_EQ(text_of(running.get()), "<ok>");
  EXPECT_EQ(session(), "null");
  EXPECT_FALSE(saved());
  platform_.release_sign_out();  // lets the abandoned exchange end
  browser.join();
  EXPECT_EQ(reply, "");
}

TEST_F(BrowserSignIn, EndingSignInLeavesANewerSignInsHandleAlone) {
  PlayedBrowser first_browser;
  auto first = sign_in_async(first_browser);
  first_browser.wait_opened();
  // The cancelled call sees the cancel only at its next look at the channel,
  // by which time the newer call has stored its own handle.
  cancel_sign_in(*launcher_);
  PlayedBrowser second_browser;
  auto second = sign_in_async(second_browser);
  second_browser.wait_opened();
  ASSERT_EQ(first.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(text_of(first.get()), "<ok>");
  {
    std::scoped_lock lock(launcher_->sign_in_cancel_lock);
    // Read under sign_in_cancel_lock, the lock that guards the slot.
    EXPECT_TRUE(launcher_->sign_in_cancel) << "the cancelled call dropped the newer call's handle";
  }
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  cancel_sign_in(*launcher_);
  ASSERT_EQ(second.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(text_of(second.get()), "<ok>");
}

// Without a callback the 300 ms whole wait runs out first, and the listener is closed afterwards.
TEST_F(BrowserSignIn, TimesOutOverTheWholeWait) {
  PlayedBrowser browser;
  EXPECT_EQ(text_of(sign_in(browser, {.whole_wait = 300ms, .per_connection = 2s})),
            "Sign-in timed out. Try again.: deadline has elapsed");
  EXPECT_FALSE(port_is_open(browser.wait_opened().port));
  EXPECT_EQ(session(), "null");
  EXPECT_FALSE(launcher_->sign_in_cancel);
}

// The silent connection is still being read when the whole wait ends, so the listener must close
// it unanswered rather than wait out the long per-connection limit.
TEST_F(BrowserSignIn, ATimeOutWhileAConnectionIsReadClosesItUnanswered) {
  std::string reply = "<not sent>";
  PlayedBrowser browser([&](const Authorization& seen) { reply = send_raw(seen.port, "", /*stay_silent=*/true); });
  EXPECT_EQ(text_of(sign_in(browser, {.whole_wait = 300ms, .per_connection = patience})),
            "Sign-in timed out. Try again.: deadline has elapsed");
  browser.join();
  EXPECT_EQ(reply, "");
}

// The store refuses the write, so sign-in reports the save error, yet the session stays live for
// this run and one window task is still posted.
TEST_F(BrowserSignIn, RefusedSecretStoreWriteStillSignsInForThisRun) {
  store_->fail_with("The keyring is locked");
  PlayedBrowser browser(consenting());
  EXPECT_EQ(text_of(sign_in(browser)), "Cannot save launcher sign-in: The keyring is locked");
  store_->fail_with(std::nullopt);
  EXPECT_EQ(session(), demo_user);
  EXPECT_FALSE(saved());
  EXPECT_EQ(main_loop_.run(), 1u);
}

TEST_F(BrowserSignIn, BrowserThatCannotOpenEndsTheAttempt) {
  BrowserOpenerFailing browser;
  EXPECT_EQ(text_of(sign_in(browser)), "Cannot start xdg-open: No such file or directory (os error 2)");
  EXPECT_FALSE(launcher_->sign_in_cancel);
}

// The throw escapes browser_sign_in, yet the cancel slot is still emptied, so the next sign-in is
// not refused as already in progress.
TEST_F(BrowserSignIn, AnExceptionStillEmptiesTheSlotForTheNextSignIn) {
  BrowserOpenerThrowing throwing;
  EXPECT_THROW((void)sign_in(throwing), std::system_error);
  EXPECT_FALSE(launcher_->sign_in_cancel);
  PlayedBrowser browser(consenting());
  EXPECT_EQ(text_of(sign_in(browser)), "<ok>");
  EXPECT_EQ(session(), demo_user);
}

class SignOut : public BrowserSignIn {
 protected:
  void signed_in() {
    PlayedBrowser browser(consenting());
    ASSERT_EQ(text_of(sign_in(browser)), "<ok>");
    ASSERT_EQ(session(), demo_user);
    ASSERT_TRUE(saved());
  }
};

// Sign-out sends the cookies held before the client is swapped. A second call has none, so its
// request arrives with no Cookie header, which reads as the empty string.
TEST_F(SignOut, ForgetsTheSessionAndTellsThePlatformWithTheOldCookies) {
  signed_in();
  EXPECT_EQ(text_of(sign_out(*launcher_)), "<ok>");
  EXPECT_NE(platform_.sign_out_arrived().find(session_cookie), std::string::npos);
  EXPECT_EQ(session(), "null");
  EXPECT_FALSE(saved());

  // Again: nothing to delete, and no cookies to send.
  EXPECT_EQ(text_of(sign_out(*launcher_)), "<ok>");
  EXPECT_EQ(platform_.sign_out_arrived(), "");
}

// With the platform stopped, sign-out reports that it could not reach it but still deletes the
// saved secret. The platform brought back on the same port then shows the client in memory has no
// session either.
TEST_F(SignOut, UnreachablePlatformStillSignsOutLocally) {
  signed_in();
  const int port = platform_.port();
  platform_.stop();
  Status answer = sign_out(*launcher_);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().to_string().starts_with("Cannot reach Corvane: ")) << answer.error().to_string();
  EXPECT_FALSE(saved());

  FakePlatform back(port);
  EXPECT_EQ(session(), "null");
}

// The store refuses the delete and the error is reported, but the client was already swapped, so
// session() is null while the secret remains.
TEST_F(SignOut, RefusedSecretStoreDeleteIsReportedAfterTheSwap) {
  signed_in();
  store_->fail_with("The keyring is locked");
  EXPECT_EQ(text_of(sign_out(*launcher_)), "Cannot clear saved launcher sign-in: The keyring is locked");
  store_->fail_with(std::nullopt);
  EXPECT_EQ(session(), "null");
  EXPECT_TRUE(saved());
}

// The platform holds the sign-out request while sign-out holds api_lock. The session query queues
// on the lock, polled through queued(), and once the lock is released it runs on the fresh client
// and sees null.
TEST_F(SignOut, SessionAskedDuringTheRequestWaitsAndIsSignedOut) {
  signed_in();
  platform_.hold_sign_out();
  auto signing_out = std::async(std::launch::async, [this] { return sign_out(*launcher_); });
  ASSERT_NE(platform_.sign_out_arrived(), "<none>");
  auto asked = std::async(std::launch::async, [this] { return session(); });
  for (auto waited = 0ms; launcher_->api_lock.queued() == 0 && waited < patience; waited += 1ms)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout);
  platform_.release_sign_out();
  EXPECT_EQ(text_of(signing_out.get()), "<ok>");
  EXPECT_EQ(asked.get(), "null");
}

// A held shared lock keeps sign-out waiting for exclusive access. A reader that arrives after it
// queues behind it instead of joining the current reader, so that later reader sees the signed-out
// client.
TEST_F(SignOut, WaitsForAReaderAndHoldsBackLaterReaders) {
  signed_in();
  std::shared_lock reader(launcher_->api_lock);
  auto signing_out = std::async(std::launch::async, [this] { return sign_out(*launcher_); });
  for (auto waited = 0ms; launcher_->api_lock.queued() < 1 && waited < patience; waited += 1ms)
    std::this_thread::sleep_for(1ms);
  auto later_reader = std::async(std::launch::async, [this] { return session(); });
  for (auto waited = 0ms; launcher_->api_lock.queued() < 2 && waited < patience; waited += 1ms)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(signing_out.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(saved()) << "signed out while a reader held the client";
  reader.unlock();
  EXPECT_EQ(text_of(signing_out.get()), "<ok>");
  EXPECT_EQ(later_reader.get(), "null");  // it ran after the sign-out, on the fresh client
}

// Calls go through dispatch_command with a launcher pointed at loopback port 9, which the sign_out
// row expects to be unreachable.
TEST(SignInCommands, AnswerThroughTheDispatcher) {
  shell::StateRegistry state;
  auto unreachable = Api::restore(*Url::parse("http://127.0.0.1:9"), std::nullopt);
  auto launcher = std::make_shared<Launcher>(SessionVault("key", std::make_shared<MemorySecretStore>()),
                                             std::move(*unreachable), "/nonexistent");
  state.manage(launcher);
  RecordingWindow window;
  auto call = [&](std::string_view name) {
    auto answered = std::make_shared<std::promise<shell::CommandAnswer>>();
    auto future = answered->get_future();
    shell::CallContext context{state, window, nullptr, [] {}};
    EXPECT_TRUE(dispatch_command(name, json::object(), context,
                                 [answered](shell::CommandAnswer answer) { answered->set_value(std::move(answer)); }));
    auto answer = future.get();
    return answer ? answer->dump() : "error: " + answer.error();
  };

  EXPECT_EQ(call("cancel_sign_in"), "null");
  // A hand-filled slot stands for a sign-in already running, so browser_sign_in is refused and
  // cancel_sign_in then empties the slot.
  launcher->sign_in_cancel.emplace(make_one_shot<void>().first);
  EXPECT_EQ(call("browser_sign_in"), "error: Sign-in already in progress");
  EXPECT_EQ(call("cancel_sign_in"), "null");
  EXPECT_FALSE(launcher->sign_in_cancel);
  EXPECT_TRUE(call("sign_out").starts_with("error: Cannot reach Corvane: "));
}

TEST(XdgBrowserOpener, PassesTheAddressAsOneArgumentWithoutAShell) {
  auto folder = std::filesystem::temp_directory_path() / ("opener-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto script = folder / "xdg-open";
  auto seen = folder / "seen";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << (folder / "partial").string() << "'\nmv '"
        << (folder / "partial").string() << "' '" << seen.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string address = "http://127.0.0.1:1/a?b=1&c=$(touch%20x);d=`e`";
  ASSERT_EQ(text_of(XdgBrowserOpener(script.string()).open(address)), "<ok>");
  // The script may still be running when open returns, so the test polls for the renamed file.
  for (auto waited = 0ms; !std::filesystem::exists(seen) && waited < patience; waited += 5ms)
    std::this_thread::sleep_for(5ms);
  std::ifstream in(seen);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "1|" + address + "|");

  // A missing program is reported with its own path and the OS error text.
  EXPECT_EQ(text_of(XdgBrowserOpener((folder / "missing").string()).open(address)),
            "Cannot start " + (folder / "missing").string() + ": No such file or directory (os error 2)");
  // xdg-open's own "no way to open this" comes back at once instead of a long wait.
  EXPECT_EQ(text_of(XdgBrowserOpener("false").open(address)), "false could not open the browser (exit status 1)");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvane
