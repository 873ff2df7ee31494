/*
 * Downloads a game archive over HTTP or HTTPS with libcurl into a new .install-XXXXXX staging
 * folder and checks it while it streams. download_archive vets the metadata and URL, then one
 * Transfer drives a single curl_easy_perform. The header callback waits for the final head, checks
 * status and length, and only then creates the folder and archive.zip. The body callback counts,
 * writes and hashes each piece, and the progress callback enforces the no-data time-out. Callbacks
 * keep their error in failure_ and return a stop value; run reports that error first, then checks
 * size and digest and hands the folder over.
 */
#include "install/game_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "core/curl_socket.hpp"
#include "core/http_status.hpp"

namespace corvane {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Inclusive upper bound: a declared size of exactly 4'294'967'296 passes, one byte more is
// refused.
constexpr std::uint64_t largest_archive = 4'294'967'296;  // 4 GiB

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Six characters from 62 symbols; the bound sizeof alphabet - 2 leaves out the terminating NUL, so
// pick yields 0 to 61.
std::string random_suffix() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string suffix;
  for (int index = 0; index < 6; ++index) suffix.push_back(alphabet[pick(device)]);
  return suffix;
}

// mkdir, not create_directories, so EEXIST tells a collision apart and a new suffix is tried; the
// folder returned is always one this call created. Any other errno fails, naming the path.
Result<fs::path> create_staging_folder(const fs::path& installs_root) {
  std::error_code error;
  fs::create_directories(installs_root, error);
  if (error) return fail(Error::from_errno(error.value()));
  for (;;) {
    fs::path staging = installs_root / (".install-" + random_suffix());
    if (mkdir(staging.c_str(), 0777) == 0) return staging;
    if (errno != EEXIST)
      return fail(Error::from_errno().to_string() + " at path \"" + staging.string() + "\"");
  }
}

// Two lower-case digits per byte, high nibble first: byte 0xA7 becomes "a7", so a SHA-256 gives 64
// characters.
std::string hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int index = 0; index < size; ++index) {
    text.push_back(digits[bytes[index] >> 4]);
    text.push_back(digits[bytes[index] & 0x0f]);
  }
  return text;
}

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  // Strings of different lengths compare unequal; the declared digest may use either letter case.
  return std::ranges::equal(left, right, [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// One download: the checks that need the reply head, then the body stream.
class Transfer {
 public:
  Transfer(const Download& download, const fs::path& installs_root, const ProgressSink& progress,
           const DownloadLimits& limits)
      : download_(download), installs_root_(installs_root), progress_(progress), limits_(limits) {}
  // Removes the staging folder unless run has handed it over by clearing staging_.
  ~Transfer() { discard(); }

  Result<fs::path> run(const std::string& url);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  std::size_t take_header(std::string_view line);
  Status on_head_complete();
  Status on_chunk(const char* data, std::size_t size);
  void report(std::string phase);
  void discard();

  // Held by reference: a Transfer lives only inside download_archive, while the caller's objects
  // are alive.
  const Download& download_;
  const fs::path& installs_root_;
  const ProgressSink& progress_;
  const DownloadLimits& limits_;
  // Set by run to the easy handle it owns; the header callback reads the response code through it.
  CURL* handle_ = nullptr;

  // Decides whether a failure is worded as a request error or a body error.
  bool head_complete_ = false;
  std::optional<Error> failure_;  // why a callback stopped the transfer
  fs::path staging_;
  // -1 while no archive file is open; opened in on_head_complete, closed by run or discard.
  int archive_ = -1;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_{EVP_MD_CTX_new()};
  std::uint64_t received_ = 0;
  Clock::time_point last_report_;
  // Starts at construction, so the no-data limit also covers connecting and waiting for the head.
  Clock::time_point last_data_ = Clock::now();
};

// No exception may unwind through libcurl's C frames: each callback keeps its
// failure and tells libcurl to stop.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  try {
    // Returning anything other than the line length makes libcurl stop the transfer.
    return transfer->take_header(std::string_view(data, size * count));
  } catch (const std::exception& error) {
    transfer->failure_ = Error::message(error.what());
    return 0;
  }
}

std::size_t Transfer::take_header(std::string_view line) {
  last_data_ = Clock::now();
  // After "HTTP/1.1 100 Continue" and its blank line, the next status line resets the flag so the
  // real head is still checked.
  if (line.starts_with("HTTP/")) head_complete_ = false;  // a new head (after 1xx)
  if ((line == "\r\n" || line == "\n") && !head_complete_) {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers and a proxy's tunnel reply come before the real head.
    if (status == 0 || status / 100 == 1) return line.size();
    // Set before the check, so run does not call on_head_complete a second time and a later
    // time-out is worded as a body error.
    head_complete_ = true;
    if (auto checked = on_head_complete(); !checked) {
      failure_ = checked.error();
      return 0;
    }
  }
  return line.size();
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* transfer = static_cast<Transfer*>(self);
  try {
    transfer->last_data_ = Clock::now();
    if (auto written = transfer->on_chunk(data, size * count); !written) {
      transfer->failure_ = written.error();
      // Stops libcurl; run then reports failure_ rather than libcurl's generic write error.
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (const std::exception& error) {
    transfer->failure_ = Error::message(error.what());
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// The read time-out is how long we wait for the next piece of data, however
// slowly the pieces before it came.
int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(self);
  // Returning 0 lets the transfer continue; with without_data at 45 s, the first call 45 s after
  // the last header line or body piece aborts it.
  if (Clock::now() - transfer->last_data_ < transfer->limits_.without_data) return 0;
  std::string cause = "operation timed out: no data for " +
                      std::to_string(transfer->limits_.without_data.count()) + " seconds";
  transfer->failure_ = transfer->head_complete_
                           ? Error::message(cause).context("error decoding response body")
                           : Error::message(cause).context("error sending request").context("Build download failed");
  // A non-zero return makes libcurl abort the transfer.
  return 1;
}

Status Transfer::on_head_complete() {
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 3xx ends here too, as does a 206.
  if (status != 200) return fail("Build download returned " + status_with_reason(status));
  curl_off_t length = -1;
  curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Length -1 means the reply gave none; the size is then enforced per piece and again at the end.
  if (length >= 0 && static_cast<std::uint64_t>(length) != download_.size) return fail("Build size mismatch");

  // The folder is made only after the head passes, so a refused reply leaves nothing on disk.
  staging_ = CORVANE_TRY(create_staging_folder(installs_root_));
  archive_ = ::open((staging_ / "archive.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (archive_ < 0) return fail_errno();
  EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
  // First report, with received at 0.
  report("Downloading");
  return {};
}

Status Transfer::on_chunk(const char* data, std::size_t size) {
  received_ += size;
  // Checked before writing: with 1000 declared, a piece taking the count to 1024 fails and the
  // file never holds more than the declared size.
  if (received_ > download_.size) return fail("Build exceeds declared size");
  // ::write may store only part of the piece; the loop continues from where it stopped.
  for (std::size_t written = 0; written < size;) {
    ssize_t result = ::write(archive_, data + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) return fail_errno();
    written += static_cast<std::size_t>(result);
  }
  EVP_DigestUpdate(digest_.get(), data, size);
  // Reports at most once per progress_interval, but the last byte is always reported so the sink
  // sees received equal to total.
  if (Clock::now() - last_report_ >= limits_.progress_interval || received_ == download_.size)
    report("Downloading");
  return {};
}

void Transfer::report(std::string phase) {
  last_report_ = Clock::now();
  progress_(Progress{std::move(phase), received_, download_.size});
}

void Transfer::discard() {
  // Closed before removal so nothing holds the archive open.
  if (archive_ >= 0) ::close(archive_);
  archive_ = -1;
  if (!staging_.empty()) {
    std::error_code ignored;
    fs::remove_all(staging_, ignored);
    staging_.clear();
  }
}

Result<fs::path> Transfer::run(const std::string& url) {
  // Freed when run returns; callbacks use handle_ only during curl_easy_perform.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(Error::message("cannot create the download client").context("builder error"));
  handle_ = easy.get();
  // libcurl writes its detailed message here on failure.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  // Only the URL that passed check_url is fetched.
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  open_sockets_close_on_exec(handle_);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  // Needed for libcurl to call on_progress at all.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Larger pieces mean fewer writes and hash updates per archive.
  curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);

  CURLcode code = curl_easy_perform(handle_);
  // A callback's stop shows up as a generic libcurl code, so the kept error comes first.
  if (failure_) return fail(std::move(*failure_));
  if (code != CURLE_OK) {
    // The message must not show the archive address.
    std::string cause = detail[0] != '\0' ? detail : curl_easy_strerror(code);
    // Removes every occurrence of the URL, searching again after each erase.
    for (auto at = cause.find(url); at != std::string::npos; at = cause.find(url)) cause.erase(at, url.size());
    if (!head_complete_)
      return fail(Error::message(cause).context("error sending request").context("Build download failed"));
    return fail(Error::message(cause).context("error decoding response body"));
  }
  if (!head_complete_) CORVANE_TRY_STATUS(on_head_complete());  // an empty reply has no body callback

  // Taken out of archive_ first, so discard never closes the same descriptor again.
  int archive = std::exchange(archive_, -1);
  if (::close(archive) != 0) return fail_errno();
  // With 1000 declared and a connection that closes cleanly after 900 bytes, this fails.
  if (received_ != download_.size) return fail("Incomplete download");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(digest_.get(), digest, &digest_size);
  if (!equal_ignoring_ascii_case(hex(digest, digest_size), download_.sha256)) return fail("Build SHA-256 mismatch");
  report("Installing");
  // Clearing staging_ keeps the destructor from removing the folder the caller now owns.
  return std::exchange(staging_, fs::path());
}

}  // namespace

nlohmann::ordered_json to_json(const Progress& progress) {
  // ordered_json keeps the keys in the order phase, received, total.
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["phase"] = progress.phase;
  message["received"] = progress.received;
  message["total"] = progress.total;
  return message;
}

Status check_download_metadata(const Download& download) {
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // A size of 0 fails; the digest must be exactly 64 hexadecimal digits in either case.
  if (download.size < 1 || download.size > largest_archive || download.sha256.size() != 64 ||
      !std::ranges::all_of(download.sha256, is_hex))
    return fail("Invalid download metadata");
  return {};
}

Result<fs::path> download_archive(const Download& download, LocalAccess local, const fs::path& installs_root,
                                  const ProgressSink& progress, const DownloadLimits& limits) {
  // Metadata and URL policy are checked before any network or disk work.
  CORVANE_TRY_STATUS(check_download_metadata(download));
  auto url = CORVANE_TRY(Url::parse(download.url));
  CORVANE_TRY_STATUS(check_url(url, local));
  Transfer transfer(download, installs_root, progress, limits);
  return transfer.run(url.href());
}

}  // namespace corvane
