/*
 * Tests the HTTP client against peers on 127.0.0.1. The peers are an httplib TLS origin reached
 * through a hand-written CONNECT proxy, a raw-socket peer that sends an interim 103 before its
 * final reply, and an httplib server that records each request's client port. ScriptedPeer accepts
 * on its own thread and runs a serve function per connection on a further thread. Closing the
 * write end of its stop pipe wakes the accept loop and every relay poll at once. The fixtures
 * start their servers in the constructor, wait until they run, and stop and join them on
 * destruction.
 */
#include "core/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Builds a default HttpRequest with only the URL set.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// ---------------------------------------------------------------------------
// A throwaway certificate for the host corv.test, its own authority.

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Holds a P-256 key and a certificate signed with that same key, so the certificate is its own
// issuer and its PEM can be handed to a client as the certificate authority.
struct TestCertificate {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::unique_ptr<X509, CertificateDeleter> certificate;

  static TestCertificate for_host(const std::string& host) {
    TestCertificate made;
    made.key.reset(EVP_EC_gen("P-256"));
    made.certificate.reset(X509_new());
    X509* certificate = made.certificate.get();
    // Version value 2 means X.509 v3, which the subjectAltName extension below needs.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from one hour (3600 s) in the past to 24 hours ahead, so a small clock difference does
    // not put the test before notBefore.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, made.key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                               -1, 0);
    // Issuer set to the subject name makes the certificate self-issued.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // Hostname checks read the DNS subjectAltName, so the host goes there as "DNS:" plus the host.
    // No configuration database is needed because issuer and subject are both this certificate.
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, ("DNS:" + host).c_str());
    X509_add_ext(certificate, names, -1);
    X509_EXTENSION_free(names);
    // Signing comes last because any field or extension changed afterwards would no longer match
    // the signature.
    X509_sign(certificate, made.key.get(), EVP_sha256());
    return made;
  }

  // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
  // before the BIO is freed.
  std::string pem() const {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(memory);
    return text;
  }
};

// ---------------------------------------------------------------------------
// Plain sockets for the peers that httplib cannot play.

class Descriptor {
 public:
  // Owns one descriptor, with -1 meaning none. A move leaves -1 behind so exactly one owner closes
  // it.
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The self-check stops a self-move from closing the descriptor it would then keep.
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Port 0 lets bind choose a free port. Both the port and the address are put in network byte
// order.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Returns a descriptor holding -1 when connect fails, and callers test that with get() < 0.
Descriptor connect_to(std::uint16_t port) {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(port);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) socket.reset();
  return socket;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a closed
// peer into a false return instead of SIGPIPE.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A request head, up to and with its blank line; empty when the peer went away.
std::string read_head(int fd) {
  // Reads one byte at a time so nothing past the blank line is consumed. Any bytes that follow
  // stay in the socket for relay.
  std::string head;
  char byte;
  while (!head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &byte, 1, 0) != 1) return {};
    head += byte;
  }
  return head;
}

// A peer on 127.0.0.1 that hands each connection to `serve` on its own thread
// and ends them all when it goes.
class ScriptedPeer {
 public:
  using Serve = std::function<void(int connection, int stop)>;

  // Binds loopback port 0 and reads the chosen port back with getsockname. The stop pipe exists
  // before the acceptor thread starts, since accept_loop and every serve call poll its read end.
  explicit ScriptedPeer(Serve serve) : serve_(std::move(serve)) {
    listener_ = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 16);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) == 0) {
      stop_read_ = Descriptor(pipe_ends[0]);
      stop_write_ = Descriptor(pipe_ends[1]);
    }
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // The acceptor is joined first, so connections_ no longer grows when it is walked and each
  // connection thread is joined.
  ~ScriptedPeer() {
    stop_write_.reset();  // every poll on the read end wakes up
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Waits on the listener and the stop pipe together. Any event on the pipe, including the hangup
  // after the write end closes, ends the loop, and so does a poll error. A failed accept is
  // skipped.
  void accept_loop() {
    while (true) {
      pollfd watched[] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 || watched[1].revents != 0) return;
      int accepted = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) continue;
      // The shared_ptr captured by the lambda closes the accepted descriptor when the thread's
      // function object is destroyed, after serve returns.
      connections_.emplace_back([this, connection = std::make_shared<Descriptor>(accepted)] {
        serve_(connection->get(), stop_read_.get());
      });
    }
  }

  Serve serve_;
  Descriptor listener_;
  Descriptor stop_read_;
  Descriptor stop_write_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// Copies bytes both ways until either side closes or the peer stops.
void relay(int one, int other, int stop) {
  // Forwards up to 16 KiB at a time from whichever side is readable, written whole to the other
  // side. A closed side raises POLLHUP, its recv returns 0 and the relay ends.
  char buffer[16 * 1024];
  while (true) {
    pollfd watched[] = {{one, POLLIN, 0}, {other, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0 || watched[2].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      if (watched[side].revents == 0) continue;
      ssize_t received = ::recv(watched[side].fd, buffer, sizeof buffer, 0);
      if (received <= 0 || !write_all(watched[1 - side].fd, std::string_view(buffer, received))) return;
    }
  }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // Saves the old value before changing it, and a null value unsets the variable. name_ keeps the
  // caller's pointer, so the name must outlive the object.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The platform over TLS as corv.test, reached only through a proxy that
// plants a cookie of its own in the reply to CONNECT.
class BehindProxy : public ::testing::Test {
 protected:
  // Members are built in declaration order: the certificate before origin_, which takes its
  // certificate and key. proxy_ is declared last, so it is destroyed first and its tunnel threads
  // are joined while mutex_ and tunnel_requests_ still exist.
  BehindProxy()
      : certificate_(TestCertificate::for_host("corv.test")),
        origin_(certificate_.certificate.get(), certificate_.key.get()),
        proxy_([this](int client, int stop) { tunnel(client, stop); }) {
    origin_.Get("/api/me", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie", "session=from-origin; Path=/");
      response.set_content("{}", "application/json");
    });
    // bind_to_any_port returns the chosen port. The wait below holds the constructor until the
    // listening thread reports the server running.
    origin_port_ = origin_.bind_to_any_port("127.0.0.1");
    origin_thread_ = std::thread([this] { origin_.listen_after_bind(); });
    while (!origin_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Stops and joins the origin inside the body. proxy_ is destroyed after this, and its destructor
  // wakes every relay through the stop pipe.
  ~BehindProxy() override {
    origin_.stop();
    origin_thread_.join();
  }

  std::string proxy_address() const { return "http://127.0.0.1:" + std::to_string(proxy_.port()); }
  std::string authority() const { return certificate_.pem(); }
  // Returns a copy under the lock because tunnel threads append concurrently.
  std::vector<std::string> tunnel_requests() {
    std::scoped_lock lock(mutex_);
    return tunnel_requests_;
  }

 private:
  // Records the request line of every head, rejected ones included. Only a CONNECT to
  // corv.test:443 with a reachable origin gets a 200, which carries the proxy's own Set-Cookie,
  // and bytes are then relayed. Any other request is dropped without a reply.
  void tunnel(int client, int stop) {
    std::string head = read_head(client);
    {
      std::scoped_lock lock(mutex_);
      // For an empty head find gives npos and substr(0, npos) stays empty, so a client that
      // vanished is recorded as "".
      tunnel_requests_.push_back(head.substr(0, head.find("\r\n")));
    }
    Descriptor origin = connect_to(static_cast<std::uint16_t>(origin_port_));
    if (!head.starts_with("CONNECT corv.test:443 ") || origin.get() < 0) return;
    if (!write_all(client, "HTTP/1.1 200 Connection established\r\n"
                           "Set-Cookie: planted=by-proxy; Path=/\r\n\r\n"))
      return;
    relay(client, origin.get(), stop);
  }

  TestCertificate certificate_;
  httplib::SSLServer origin_;
  int origin_port_ = 0;
  std::thread origin_thread_;
  std::mutex mutex_;
  std::vector<std::string> tunnel_requests_;
  ScriptedPeer proxy_;
};

// The upper-case and no_proxy variants are cleared so only https_proxy decides the route. The
// client trusts the test certificate as its authority, so it can verify corv.test through the
// tunnel. The cookie planted in the CONNECT reply must not reach set_cookies, and exactly one
// tunnel must be requested.
TEST_F(BehindProxy, OnlyTheFinalReplySetsCookies) {
  ScopedVariable proxy("https_proxy", proxy_address().c_str());
  ScopedVariable upper_proxy("HTTPS_PROXY", nullptr);
  ScopedVariable no_proxy("no_proxy", nullptr);
  ScopedVariable upper_no_proxy("NO_PROXY", nullptr);
  auto client = HttpClient::create({.total_timeout = 30s, .certificate_authorities = authority()});
  ASSERT_TRUE(client);

  auto reply = (*client)->send(get("https://corv.test/api/me"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->set_cookies, std::vector<std::string>{"session=from-origin; Path=/"});
  EXPECT_EQ(tunnel_requests(), std::vector<std::string>{"CONNECT corv.test:443 HTTP/1.1"})
      << "the request went through the proxy's tunnel";
}

// One write sends a 103 with its own Set-Cookie and then the final 200. The client must keep only
// the final status, body and cookie. Content-Length 2 bounds the body to "{}".
TEST(InterimReplies, SetNoCookies) {
  ScriptedPeer platform([](int connection, int) {
    // An empty head means the client left before sending, so nothing is answered.
    if (read_head(connection).empty()) return;
    (void)write_all(connection,
                    "HTTP/1.1 103 Early Hints\r\nSet-Cookie: early=1\r\nLink: </app.css>; rel=preload\r\n\r\n"
                    "HTTP/1.1 200 OK\r\nSet-Cookie: final=1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  });
  auto client = HttpClient::create({.total_timeout = 30s});
  ASSERT_TRUE(client);
  auto reply = (*client)->send(get("http://127.0.0.1:" + std::to_string(platform.port()) + "/api/me"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{}");
  EXPECT_EQ(reply->set_cookies, std::vector<std::string>{"final=1"});
}

// Which client connection each request came over, told apart by client port.
class ConnectionCounter {
 public:
  // A high keep-alive limit keeps the server from ending a connection during the runs of 20 or 25
  // requests, so a new connection reflects the client's choice.
  ConnectionCounter() {
    server_.set_keep_alive_max_count(1000);
    server_.Get("/api/me", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::scoped_lock lock(mutex_);
        // The client's source port identifies its connection: requests over one kept connection
        // share a port.
        ports_.push_back(request.remote_port);
      }
      response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ConnectionCounter() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/me"; }
  // The distinct connections of the requests since the last call.
  std::set<int> take_connections() {
    std::scoped_lock lock(mutex_);
    // Duplicates collapse in the set. For example, 20 requests over one connection give a set of
    // size 1.
    std::set<int> connections(ports_.begin(), ports_.end());
    ports_.clear();
    return connections;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> ports_;
};

// Twenty sequential requests must share one connection. Four threads sending 25 each may use at
// most four, and the first connection must be among them. A final quiet run of 20 must use one
// connection from the busy spell.
TEST(HttpClientConnections, AreReusedOneAfterAnotherAndAcrossThreads) {
  ConnectionCounter platform;
  auto client = HttpClient::create({.total_timeout = 30s});
  ASSERT_TRUE(client);
  auto send_all = [&](int count) {
    for (int index = 0; index < count; ++index) {
      auto reply = (*client)->send(get(platform.url()));
      ASSERT_TRUE(reply && reply->status == 200);
    }
  };

  send_all(20);
  const std::set<int> first = platform.take_connections();
  EXPECT_EQ(first.size(), 1u) << "requests one after another share a connection";

  constexpr int threads = 4;
  {
    // jthreads join when the block ends, so every concurrent request has finished before the ports
    // are taken.
    std::vector<std::jthread> senders;
    for (int index = 0; index < threads; ++index) senders.emplace_back([&] { send_all(25); });
  }
  const std::set<int> concurrent = platform.take_connections();
  EXPECT_LE(concurrent.size(), static_cast<std::size_t>(threads)) << "at most one connection per concurrent sender";
  EXPECT_TRUE(concurrent.contains(*first.begin())) << "the first connection was kept";

  send_all(20);
  const std::set<int> after = platform.take_connections();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(concurrent.contains(*after.begin())) << "a connection of the busy spell served the quiet one";
}

// This process's descriptors of connections to 127.0.0.1:`port`.
std::vector<int> connections_to(int port) {
  // Keeps each descriptor whose peer is IPv4 with the given port; getpeername fails for
  // non-sockets and unconnected sockets. The server's accepted sockets in this process have the
  // client's port as peer, so only the client side matches.
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found.push_back(descriptor);
  }
  return found;
}

// A kept connection would otherwise stay open in every program the launcher
// starts: a game, the administrator prompt, the restarted launcher.
TEST(HttpClientConnections, AreClosedOnExec) {
  // After one request the client still holds its connection open, and every such descriptor must
  // carry FD_CLOEXEC.
  ConnectionCounter platform;
  auto client = HttpClient::create({.total_timeout = 30s});
  ASSERT_TRUE(client);
  auto reply = (*client)->send(get(platform.url()));
  ASSERT_TRUE(reply && reply->status == 200);
  const std::vector<int> kept = connections_to(platform.port());
  ASSERT_FALSE(kept.empty());
  for (const int descriptor : kept) {
    SCOPED_TRACE(descriptor);
    EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
  }
}

}  // namespace
}  // namespace corvane
