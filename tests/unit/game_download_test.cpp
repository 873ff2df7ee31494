/*
 * Drives download_archive against an httplib server on a free loopback port, run on its own thread
 * for the life of each ArchiveServer. Each test gets a fresh temporary folder, and the install
 * root inside it is left uncreated, so a test can tell whether the download made it. A callback
 * records every Progress report. The cases cover metadata and URL checks that must fail before any
 * disk or network work, and faults in status, length, digest or timing that must leave no staging
 * folder. One case also checks that the address stays out of a connection error.
 */
#include "install/game_download.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <filesystem>
#include <thread>

#include "core/account_key.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves one archive whose reply each test shapes.
class ArchiveServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The handler is registered before binding, and bind_to_any_port picks a free port on 127.0.0.1.
  // The loop waits for the listening thread, so url() is reachable once the constructor returns.
  explicit ArchiveServer(Handler handler) {
    server_.Get("/files/game.zip", std::move(handler));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() must come before join(): listen_after_bind only returns after a stop, so joining first
  // would block forever.
  ~ArchiveServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/files/game.zip"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Body of every good reply; describe's default size of 1000 and its default digest both match it.
const std::string archive_bytes(1000, 'z');

class GameDownload : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. root_ is only a
  // path here and is not created.
  void SetUp() override {
    char pattern[] = "/tmp/download-XXXXXX";
    scratch_ = mkdtemp(pattern);
    root_ = scratch_ / "installs" / "key";
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // An empty digest stands for the correct SHA-256 of archive_bytes; tests pass their own to test
  // malformed or differently cased digests.
  Download describe(const std::string& url, std::uint64_t size = 1000, std::string digest = "") {
    return Download{url, size, digest.empty() ? sha256_hex(archive_bytes) : digest};
  }
  Result<fs::path> download(const Download& description, LocalAccess local = LocalAccess::allowed,
                            DownloadLimits limits = {}) {
    return download_archive(description, local, root_, [this](const Progress& p) { messages_.push_back(p); },
                            limits);
  }
  std::string error_of(const Result<fs::path>& result) { return result ? "<ok>" : result.error().to_string(); }
  // A failed download may create the root, but it must remove its own ".install-" folder, so an
  // absent or empty root counts as clean.
  bool leaves_no_staging() {
    if (!fs::exists(root_)) return true;
    return fs::is_empty(root_);
  }

  fs::path scratch_;
  fs::path root_;
  std::vector<Progress> messages_;
};

TEST_F(GameDownload, OneChunkReportsFirstLastAndInstalling) {
  ArchiveServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content(archive_bytes, "application/zip");
  });
  // The digest is upper-cased and still accepted, so hex comparison ignores case.
  auto uppercase = sha256_hex(archive_bytes);
  std::ranges::transform(uppercase, uppercase.begin(), ::toupper);
  auto staging = download(describe(server.url(), 1000, uppercase));
  ASSERT_TRUE(staging) << staging.error().to_string();
  EXPECT_EQ(messages_, (std::vector<Progress>{{"Downloading", 0, 1000}, {"Downloading", 1000, 1000},
                                              {"Installing", 1000, 1000}}));
  EXPECT_EQ(staging->parent_path(), root_);
  EXPECT_TRUE(staging->filename().string().starts_with(".install-"));
  EXPECT_EQ(fs::file_size(*staging / "archive.zip"), 1000u);
  EXPECT_EQ(to_json(messages_.front()).dump(), R"({"phase":"Downloading","received":0,"total":1000})");
}

TEST_F(GameDownload, MetadataAndAddressAreCheckedFirst) {
  struct Case {
    Download download;
    LocalAccess local;
    std::string error;
  };
  const std::string digest = sha256_hex(archive_bytes);
  // Sizes of 0 and 2^32 + 1, a digest one hex digit short or long, or holding a non-hex "g", fail
  // as metadata. A relative URL, plain http, or a URL with a fragment fails as an address. Plain
  // http fails to loopback when local access is refused and to a public host even when it is
  // allowed.
  const Case cases[] = {
      {{"https://cdn.corv.games/a.zip", 0, digest}, LocalAccess::refused, "Invalid download metadata"},
      {{"https://cdn.corv.games/a.zip", 4'294'967'297, digest}, LocalAccess::refused, "Invalid download metadata"},
      {{"https://cdn.corv.games/a.zip", 1, digest.substr(1)}, LocalAccess::refused, "Invalid download metadata"},
      {{"https://cdn.corv.games/a.zip", 1, digest + "0"}, LocalAccess::refused, "Invalid download metadata"},
      {{"https://cdn.corv.games/a.zip", 1, "g" + digest.substr(1)}, LocalAccess::refused, "Invalid download metadata"},
      {{"a.zip", 1, digest}, LocalAccess::refused, "relative URL without a base"},
      {{"http://127.0.0.1:9/a.zip", 1, digest}, LocalAccess::refused, "HTTPS required"},
      {{"http://cdn.corv.games/a.zip", 1, digest}, LocalAccess::allowed, "HTTPS required"},
      {{"https://cdn.corv.games/a.zip#x", 1, digest}, LocalAccess::refused, "Invalid URL"},
  };
  for (const auto& [description, local, error] : cases) {
    SCOPED_TRACE(description.url + " " + std::to_string(description.size));
    EXPECT_EQ(error_of(download(description, local)), error);
  }
  // 4,294,967,296 is 2^32 and passes even with an empty URL, so the upper size bound is inclusive
  // and the metadata check does not look at the URL.
  EXPECT_TRUE(check_download_metadata({"", 4'294'967'296, digest}));
  // Every case above fails before the install root is created.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(GameDownload, FaultsEndTheInstallAndLeaveNoStagingFolder) {
  struct Case {
    std::string name;
    ArchiveServer::Handler reply;
    std::string error;
    bool root_created;
  };
  // Status and Content-Length faults are seen from headers alone and never create the root; a
  // 1001-byte declared body fails there. Chunked bodies with no length are only caught while
  // streaming (1005 bytes, or 999), and a wrong digest only after all 1000 bytes, so these create
  // the root but must still remove staging.
  const Case cases[] = {
      {"not found", [](auto&, auto& r) { r.status = 404; }, "Build download returned 404 Not Found", false},
      {"redirect", [](auto&, auto& r) { r.set_redirect("/elsewhere", 302); }, "Build download returned 302 Found",
       false},
      {"partial content", [](auto&, auto& r) { r.status = 206; r.set_content(archive_bytes, "application/zip"); },
       "Build download returned 206 Partial Content", false},
      {"odd status", [](auto&, auto& r) { r.status = 299; }, "Build download returned 299 <unknown status code>",
       false},
      {"declared longer", [](auto&, auto& r) { r.set_content(archive_bytes + "z", "application/zip"); },
       "Build size mismatch", false},
      {"longer without length",
       [](auto&, auto& r) {
         r.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
           std::string body = archive_bytes + "extra";
           sink.write(body.data(), body.size());
           sink.done();
           return true;
         });
       },
       "Build exceeds declared size", true},
      {"shorter without length",
       [](auto&, auto& r) {
         r.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
           sink.write(archive_bytes.data(), 999);
           sink.done();
           return true;
         });
       },
       "Incomplete download", true},
      {"wrong digest", [](auto&, auto& r) { r.set_content(std::string(1000, 'y'), "application/zip"); },
       "Build SHA-256 mismatch", true},
  };
  for (const auto& [name, reply, error, root_created] : cases) {
    SCOPED_TRACE(name);
    ArchiveServer server(reply);
    EXPECT_EQ(error_of(download(describe(server.url()))), error);
    // root_created records whether the fault was caught before the staging folder was made.
    EXPECT_EQ(fs::exists(root_), root_created);
    EXPECT_TRUE(leaves_no_staging());
  }
}

TEST_F(GameDownload, ASilentServerEndsWithTheBodyError) {
  ArchiveServer server([](const httplib::Request&, httplib::Response& response) {
    // The reply declares 1000 bytes, sends 10, then stalls for 3s, longer than the 1s without_data
    // limit set below, so the client gives up mid-body.
    response.set_content_provider(1000, "application/zip", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) sink.write(archive_bytes.data(), 10);
      std::this_thread::sleep_for(3s);
      // Returning false ends the provider, so the declared body is never finished.
      return false;
    });
  });
  DownloadLimits limits;
  limits.without_data = 1s;
  auto result = download(describe(server.url()), LocalAccess::allowed, limits);
  EXPECT_TRUE(error_of(result).starts_with("error decoding response body: ")) << error_of(result);
  EXPECT_TRUE(leaves_no_staging());
}

TEST_F(GameDownload, UnreachableServerHidesTheAddress) {
  // Default access is allowed, so plain http to loopback passes the address check. The request to
  // port 9 then fails, and the message must not contain the file name.
  auto result = download(describe("http://127.0.0.1:9/files/secret-build.zip"));
  EXPECT_TRUE(error_of(result).starts_with("Build download failed: error sending request: ")) << error_of(result);
  EXPECT_EQ(error_of(result).find("secret-build"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_));
}

}  // namespace
}  // namespace corvane
