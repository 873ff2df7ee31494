#include "account/browser_login.hpp"

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "account/sign_in_callback.hpp"
#include "account/sign_in_proof.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel channel.
constexpr auto cancel_check_interval = std::chrono::milliseconds(50);
// How long a closed reply waits for the browser to finish sending, so that
// unread bytes do not turn the close into a reset that loses the reply.
constexpr auto drain_limit = std::chrono::milliseconds(250);

class Socket {
 public:
  explicit Socket(int descriptor) : descriptor_(descriptor) {}
  Socket(Socket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  // Closing a socket reports nothing worth acting on.
  ~Socket() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

enum class Interruption { cancelled, timed_out };

// The attempt's whole wait: its deadline and the cancel channel. Once either
// has ended the wait, it stays ended.
class Watch {
 public:
  Watch(OneShotReceiver<void>& cancel, Clock::duration limit) : cancel_(cancel), deadline_(Clock::now() + limit) {}

  enum class Wake { readable, expired, interrupted };

  // Waits until `socket` has input (or its peer closed), until `until`, or
  // until the attempt is cancelled or out of time.
  Result<Wake> readable(int socket, Clock::time_point until) {
    while (true) {
      if (check()) return Wake::interrupted;
      const auto now = Clock::now();
      if (now >= until) return Wake::expired;
      auto slice = std::min({until - now, deadline_ - now, Clock::duration(cancel_check_interval)});
      pollfd watched{.fd = socket, .events = POLLIN, .revents = 0};
      int ready = ::poll(&watched, 1, milliseconds_rounded_up(slice));
      if (ready < 0 && errno != EINTR) return fail_errno();
      if (ready > 0) return Wake::readable;
    }
  }

  // Whether the attempt has been cancelled or run out of time.
  std::optional<Interruption> check() {
    if (!interruption_) {
      if (cancel_.poll().status != ReceiveStatus::timed_out)
        interruption_ = Interruption::cancelled;
      else if (Clock::now() >= deadline_)
        interruption_ = Interruption::timed_out;
    }
    return interruption_;
  }

 private:
  static int milliseconds_rounded_up(Clock::duration span) {
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    // A negative time-out would make poll() wait for ever.
    return static_cast<int>(std::max<decltype(milliseconds)>(milliseconds, 0));
  }

  OneShotReceiver<void>& cancel_;
  Clock::time_point deadline_;
  std::optional<Interruption> interruption_;
};

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Write errors are ignored: the browser's page is a courtesy, the outcome
// does not depend on it.
void reply(const Socket& connection, CallbackReply answer) {
  send_all(connection.get(), callback_response(answer));
  ::shutdown(connection.get(), SHUT_WR);
  const auto until = Clock::now() + drain_limit;
  char discarded[callback_read_chunk];
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    pollfd watched{.fd = connection.get(), .events = POLLIN, .revents = 0};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) return;
    if (::recv(connection.get(), discarded, sizeof discarded, 0) <= 0) return;
  }
}

// Either order when both are ready, so neither is favoured.
bool cancel_checked_first() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(generator);
}

Error timed_out() { return Error::message("deadline has elapsed").context("Sign-in timed out. Try again."); }

enum class AttemptEnd { signed_in, cancelled };

class Attempt {
 public:
  static Result<Attempt> create() {
    auto listener = CORVANE_TRY(with_context(listen_on_loopback(), "Cannot open local sign-in callback"));
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail_errno();
    std::string port = std::to_string(ntohs(address.sin_port));
    std::string state = CORVANE_TRY(nonce());
    std::string verifier = CORVANE_TRY(nonce());
    return Attempt(std::move(listener), std::move(state), std::move(verifier), std::move(port));
  }

  // The authorisation page, carrying the verifier's challenge but never the verifier.
  Result<Url> browser_url(const Url& origin) const {
    std::string query = form_urlencoded({{"challenge", code_challenge(verifier_)}, {"state", state_}, {"port", port_}});
    return Url::parse("/api/auth/launcher/authorize?" + query, origin);
  }

  // Serves connections one at a time until a valid callback has been
  // exchanged, the attempt is cancelled or its time is up.
  Result<AttemptEnd> finish(std::shared_ptr<const Api> api, Watch& watch, const SignInLimits& limits) && {
    while (true) {
      auto wake = CORVANE_TRY(watch.readable(listener_.get(), Clock::time_point::max()));
      if (wake == Watch::Wake::interrupted) return interrupted(*watch.check());
      Socket connection(CORVANE_TRY(accept_connection()));
      auto code = read_code(connection, watch, Clock::now() + limits.per_connection);
      if (auto stop = watch.check()) return interrupted(*stop);
      if (!code) {
        // The reason stays here: a stray or hostile request learns nothing.
        reply(connection, invalid_callback_reply);
        continue;
      }
      auto exchanged = exchange_aside(api, *code);
      // Whatever ends the wait meanwhile wins: the exchange is abandoned and
      // the connection goes unanswered.
      while (exchanged.wait_for(cancel_check_interval) != std::future_status::ready)
        if (auto stop = watch.check()) return interrupted(*stop);
      if (auto stop = watch.check()) return interrupted(*stop);
      Status signed_in = exchanged.get();
      reply(connection, signed_in ? signed_in_reply : sign_in_failed_reply);
      CORVANE_TRY_STATUS(signed_in);
      return AttemptEnd::signed_in;
    }
  }

 private:
  Attempt(Socket listener, std::string state, std::string verifier, std::string port)
      : listener_(std::move(listener)), state_(std::move(state)), verifier_(std::move(verifier)), port_(std::move(port)) {}

  static Result<Socket> listen_on_loopback() {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return fail_errno();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail_errno();
    if (::listen(listener.get(), SOMAXCONN) != 0) return fail_errno();
    return listener;
  }

  Result<int> accept_connection() const {
    while (true) {
      int connection = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) return connection;
      if (errno != EINTR) return fail_errno();
    }
  }

  static Result<AttemptEnd> interrupted(Interruption interruption) {
    if (interruption == Interruption::cancelled) return AttemptEnd::cancelled;
    return fail(timed_out());
  }

  // The code of one callback, read within `until`; any failure is a reason
  // to refuse this connection only.
  Result<std::string> read_code(const Socket& connection, Watch& watch, Clock::time_point until) const {
    std::string buffer;
    char chunk[callback_read_chunk];
    while (!holds_blank_line(buffer)) {
      if (buffer.size() >= callback_size_limit) return fail("Invalid callback");
      auto wake = CORVANE_TRY(watch.readable(connection.get(), until));
      if (wake == Watch::Wake::expired) return fail("Sign-in callback took too long");
      if (wake == Watch::Wake::interrupted) return fail("Sign-in wait ended");
      const std::size_t room = std::min(sizeof chunk, callback_size_limit - buffer.size());
      ssize_t received = ::recv(connection.get(), chunk, room, 0);
      if (received < 0 && errno == EINTR) continue;
      if (received < 0) return fail_errno();
      if (received == 0) return fail("Invalid callback");
      buffer.append(chunk, static_cast<std::size_t>(received));
    }
    return callback_code(buffer, state_, port_);
  }

  // The exchange and the account check run on a thread of their own that
  // owns all it uses, so that a cancel or the time limit can abandon them.
  std::future<Status> exchange_aside(std::shared_ptr<const Api> api, const std::string& code) const {
    // nlohmann::json keeps keys sorted, which is the order the platform expects.
    nlohmann::json body = {{"code", code}, {"port", port_}, {"state", state_}, {"verifier", verifier_}};
    std::packaged_task<Status()> work([api = std::move(api), body = std::move(body)]() -> Status {
      CORVANE_TRY(api->post("/api/auth/launcher/exchange", body));
      auto user = CORVANE_TRY(api->me());
      if (!user) return fail("Sign in to continue");
      return {};
    });
    auto result = work.get_future();
    std::thread(std::move(work)).detach();
    return result;
  }

  Socket listener_;
  std::string state_;
  std::string verifier_;
  std::string port_;
};

// Everything after the slot was taken; the caller empties the slot again.
Status sign_in_with_slot(Launcher& launcher, shell::WindowControl& window, const SignInServices& services,
                         OneShotReceiver<void>& cancel) {
  Url origin = [&] {
    std::shared_lock lock(launcher.api_lock);
    return launcher.api.base();
  }();
  auto fresh = std::make_shared<Api>(CORVANE_TRY(Api::restore(std::move(origin), std::nullopt)));
  {
    // The listener lives only for this block: once the wait is over the port
    // is closed, and a late redirect finds nobody.
    Attempt attempt = CORVANE_TRY(Attempt::create());
    Url address = CORVANE_TRY(attempt.browser_url(fresh->base()));
    CORVANE_TRY_STATUS(services.browser.open(address.href()));
    Watch watch(cancel, services.limits.whole_wait);
    auto finished = std::move(attempt).finish(fresh, watch, services.limits);
    if (finished && *finished == AttemptEnd::cancelled) return {};
    if (cancel_checked_first() && watch.check() == Interruption::cancelled) return {};
    if (!finished) return fail(std::move(finished.error()));
  }

  Status saved;
  {
    std::unique_lock lock(launcher.api_lock);
    auto blob = fresh->session_cookies();
    if (!blob) {
      saved = fail(std::move(blob.error()));
    } else {
      saved = launcher.vault_account.save(
          std::span(reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()));
    }
    launcher.api = std::move(*fresh);
  }

  services.run_on_main_thread([window = &window] {
    (void)window->unminimize();
    (void)window->focus();
  });
  return with_context(std::move(saved), "Cannot save launcher sign-in");
}

}  // namespace

Status browser_sign_in(Launcher& launcher, shell::WindowControl& window, const SignInServices& services) {
  auto [sender, receiver] = make_one_shot<void>();
  {
    std::scoped_lock lock(launcher.sign_in_cancel_lock);
    if (launcher.sign_in_cancel) return fail("Sign-in already in progress");
    launcher.sign_in_cancel.emplace(std::move(sender));
  }
  Status outcome = sign_in_with_slot(launcher, window, services, receiver);
  {
    std::scoped_lock lock(launcher.sign_in_cancel_lock);
    // A cancel may have emptied the slot and a newer sign-in filled it since:
    // that one's handle is not ours to drop.
    if (launcher.sign_in_cancel && same_channel(*launcher.sign_in_cancel, receiver)) launcher.sign_in_cancel.reset();
  }
  return outcome;
}

void cancel_sign_in(Launcher& launcher) {
  std::optional<OneShotSender<void>> running;
  {
    std::scoped_lock lock(launcher.sign_in_cancel_lock);
    running = std::exchange(launcher.sign_in_cancel, std::nullopt);
  }
  if (running) std::move(*running).send();
}

}  // namespace corvane
