#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::stub {

// A reply that takes the place of a route's own.
struct Reply {
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  // Sent as the Location header when not empty.
  std::string location;

  // {"error":{"code":…,"message":…}}
  static Reply error(int status, std::string code, std::string message = "Injected fault");
  // Any body at all, empty or not JSON.
  static Reply raw(int status, std::string body, std::string content_type = "text/plain");
  static Reply redirect(std::string location, int status = 302);
};

// What happens to the requests of one path.
struct Fault {
  std::optional<Reply> reply;
  // The request waits until its path's fault no longer holds it (it was
  // removed or replaced), or the stub stops; then the delay and the reply follow.
  bool hold = false;
  // Waited before replying.
  std::chrono::milliseconds delay{0};
  // Raw Set-Cookie header values added to the reply, whichever reply it is.
  std::vector<std::string> set_cookies;
};

// The path of a fault that applies to every path without a fault of its own.
inline constexpr std::string_view any_path = "*";

enum class Framing { content_length, chunked };

// Faults of the download description and of the archive it points to. The
// archive's status and redirects are path faults of "/files/{id}.zip".
struct DownloadFaults {
  std::optional<std::uint64_t> declared_size;
  std::optional<std::string> declared_sha256;
  // Bytes appended to the served archive (positive) or cut from its end (negative).
  std::int64_t length_change = 0;
  // With a length, Content-Length is the length actually served.
  Framing framing = Framing::content_length;
  // The archive stops for `stall` once `stall_after` bytes have gone out, or
  // until the download faults are set again.
  std::optional<std::uint64_t> stall_after;
  std::chrono::milliseconds stall{0};
};

// The body of POST /__stub/faults, read.
struct FaultDocument {
  bool clear = false;
  // A path without a fault removes that path's fault.
  std::vector<std::pair<std::string, std::optional<Fault>>> paths;
  std::optional<DownloadFaults> download;
};

std::expected<FaultDocument, std::string> parse_fault_document(std::string_view text);

}  // namespace corvane::stub
