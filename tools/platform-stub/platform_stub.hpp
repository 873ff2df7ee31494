#pragma once

#include "archive.hpp"
#include "faults.hpp"
#include "tokens.hpp"
#include "update_feed.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::stub {

struct Options {
  // Only loopback addresses: the platform stands in for a remote service in tests and the demo.
  std::string host = "127.0.0.1";
  // 0 lets the system choose a free port.
  std::uint16_t port = 0;
  // Serves POST /__stub/faults, so scripts can switch faults.
  bool admin_endpoint = false;
  // Offered by GET /media/launcher/latest.json, signed at start; without one the feed has nothing newer (204).
  std::optional<UpdateRelease> update_release;
  // Archives on disk served as the archive of a game slug, in place of a built
  // one. They are read as they are sent, so a large archive costs no memory.
  std::map<std::string, std::filesystem::path> archive_files;
};

// One request as it arrived.
struct LoggedRequest {
  std::string method;
  std::string path;
  // The raw query, without "?".
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Requests with the same client port came over one connection.
  int client_port = 0;

  // The first value of a header whose name matches in any case; empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

inline constexpr std::string_view session_cookie_name = "corvane_session";

// The platform's HTTP API with seeded demo content, on a loopback port.
class PlatformStub {
 public:
  explicit PlatformStub(Options options = {});
  ~PlatformStub();
  PlatformStub(const PlatformStub&) = delete;
  PlatformStub& operator=(const PlatformStub&) = delete;

  // Builds the game archives, signs the update package, binds and starts serving on a thread of its own.
  std::expected<void, std::string> start();
  // Ends delays and stalls in progress and waits for the server to finish.
  void stop();
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;

  std::vector<LoggedRequest> requests() const;
  void clear_requests();

  // `path` is matched exactly against the request path, or is `any_path`.
  void set_fault(std::string path, Fault fault);
  void clear_fault(const std::string& path);
  void set_download_faults(DownloadFaults faults);
  // Removes the path faults and the download faults.
  void clear_faults();

  // Signs the demo user in without the browser: the "name=value" pair for a Cookie header.
  std::string create_session();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::stub
