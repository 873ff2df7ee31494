/*
 * Tests the stub platform's launcher update feed from end to end. With no release configured, the
 * feed answers 204. With a release, it serves JSON naming the version, a download address and a
 * base64 signature. The SignedUpdateFeed fixture makes a fresh key pair and a gzipped tar of a
 * one-file app bundle in its own scratch folder during SetUp, so each test starts with its own key
 * and package. Tests then start a PlatformStub that offers that package, fetch from it over HTTP,
 * check the signature with the minisign tool, and run the launcher's own check and install against
 * the stub.
 */
#include "platform_stub.hpp"
#include "shell/channel.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvane::stub {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using corvane::testing::ScratchFolder;
using corvane::testing::read_file;
using corvane::testing::run_program;

// Missing parent folders are created first, so a deep path such as the bundle executable can be
// written into a fresh scratch folder; the file is truncated and written in binary mode.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string decode_base64(std::string_view text) {
  // Every 4 input characters decode to at most 3 bytes, so the buffer fits the whole text; 8
  // characters give a 6-byte buffer.
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // A negative length means the text was not valid base64, and an empty string is answered.
  if (length < 0) return {};
  // The decoder counts the padding as zero bytes.
  const auto padding = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// Without update_release in the options the stub has no release, so the feed must answer 204 with
// an empty body rather than a document.
TEST(UpdateFeed, HasNothingNewerWithoutARelease) {
  PlatformStub stub;
  ASSERT_TRUE(stub.start());
  const auto feed = httplib::Client(stub.origin()).Get("/media/launcher/latest.json");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 204);
  EXPECT_EQ(feed->body, "");
}

class SignedUpdateFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key pair is written into this test's scratch folder; -W asks for a secret key without a
    // password, so later signing needs no prompt.
    ASSERT_EQ(run_program({"minisign", "-G", "-W", "-p", public_key().string(), "-s", secret_key().string()}), 0);
    // The executable's text "version 0.2.0" lets the install test tell the new bundle from the
    // older installed one.
    write_file(scratch.path() / "release" / bundle_executable, "version 0.2.0");
    ASSERT_EQ(run_program({"tar", "-czf", package().string(), "-C", (scratch.path() / "release").string(), "Corvane.app"}),
              0);
  }

  static constexpr std::string_view bundle_executable = "Corvane.app/Contents/MacOS/corvane-launcher";

  fs::path public_key() const { return scratch.path() / "update.pub"; }
  fs::path secret_key() const { return scratch.path() / "update.key"; }
  fs::path package() const { return scratch.path() / "Corvane.app.tar.gz"; }

  // Offers version 0.2.0 from package(), signed with secret_key(); both exist only after SetUp has
  // run.
  Options offering_the_release() const {
    Options options;
    options.update_release = UpdateRelease{"0.2.0", package(), secret_key()};
    return options;
  }

  // Whether the minisign tool accepts `signature_file` for `bytes`.
  bool verifies(std::string_view bytes, const fs::path& signature_file) const {
    // Every call writes to the same file name, so each call overwrites the message of the one
    // before.
    const fs::path message = scratch.path() / "downloaded.tar.gz";
    write_file(message, bytes);
    return run_program({"minisign", "-V", "-q", "-p", public_key().string(), "-m", message.string(), "-x",
                        signature_file.string()}) == 0;
  }

  ScratchFolder scratch;
};

TEST_F(SignedUpdateFeed, OffersTheVersionAndThePackageSignedForIt) {
  PlatformStub stub(offering_the_release());
  const auto started = stub.start();
  ASSERT_TRUE(started) << started.error();
  httplib::Client client(stub.origin());

  const auto feed = client.Get("/media/launcher/latest.json");
  ASSERT_TRUE(feed);
  ASSERT_EQ(feed->status, 200);
  EXPECT_EQ(feed->get_header_value("Content-Type"), "application/json");
  const json release = json::parse(feed->body);
  EXPECT_EQ(release["version"], "0.2.0");
  EXPECT_TRUE(release["notes"].is_string());
  // Requires an RFC 3339 style timestamp with optional fractional seconds and either Z or a
  // numeric offset.
  EXPECT_TRUE(std::regex_match(release["pub_date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))")))
      << release["pub_date"];
  const json entry = release["platforms"]["darwin-x86_64-app"];
  const std::string url = entry["url"];
  const std::string prefix = stub.origin() + "/media/launcher/";
  // The download must sit under the feed's own folder on the stub's origin and be a .tar.gz.
  ASSERT_TRUE(url.starts_with(prefix) && url.ends_with(".tar.gz")) << url;

  // The origin is cut off so the same client requests only the path.
  const auto download = client.Get(url.substr(stub.origin().size()));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, read_file(package()));
  // Only the offered package is served; any other name in the same folder gets 404.
  EXPECT_EQ(client.Get("/media/launcher/other.tar.gz")->status, 404);

  // The signature field holds a whole signature file in base64; it is written out so the minisign
  // tool can read it.
  const std::string signature = decode_base64(entry["signature"].get<std::string>());
  const fs::path signature_file = scratch.path() / "downloaded.tar.gz.minisig";
  write_file(signature_file, signature);
  // The trusted comment must carry the version, tying the signature to 0.2.0.
  EXPECT_NE(signature.find("\ntrusted comment: version:0.2.0\n"), std::string::npos) << signature;
  EXPECT_TRUE(verifies(download->body, signature_file));
  std::string changed = download->body;
  // Flipping one bit of byte 10 must make verification fail, which shows the signature covers the
  // package bytes.
  changed[10] ^= 1;
  EXPECT_FALSE(verifies(changed, signature_file));
}

// Drops every delivered message; it exists only to build the Channel that install_launcher_update
// takes.
class IgnoredPage : public shell::PageSink {
 public:
  void deliver(std::uint32_t, nlohmann::ordered_json) override {}
};

TEST_F(SignedUpdateFeed, TheLauncherFindsAndInstallsTheRelease) {
  PlatformStub stub(offering_the_release());
  ASSERT_TRUE(stub.start());
  const fs::path executable = scratch.path() / "installed" / bundle_executable;
  // An older bundle stands at the installed place; the install passes only if this file ends up
  // with the package's contents.
  write_file(executable, "version 0.1.5");

  shell::AppConfig config;
  config.version = "0.1.5";
  // The updater plugin config points at the stub's plain-HTTP feed and carries the public key file
  // in base64.
  config.plugins = {{"updater",
                     {{"endpoints", {stub.origin() + "/media/launcher/latest.json"}},
                      {"pubkey", base64(read_file(public_key()))},
                      {"dangerousInsecureTransportProtocol", true},
                      {"requireSignedVersion", true}}}};
  shell::BundlePlace place = shell::BundlePlace::system();
  // The temporary folder is the scratch folder, so anything put there is removed with it when the
  // test ends.
  place.temporary_folder = scratch.path();
  LauncherUpdater updater;

  // The config's version 0.1.5 is older than the feed's 0.2.0, so the check must report
  // "available" with the new version.
  const auto checked = check_launcher_update(updater, config, UpdateHost{executable, place});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["status"], "available");
  EXPECT_EQ((*checked)["version"], "0.2.0");
  bool restart_requested = false;
  // The restart callback only records that it was called.
  const auto installed = install_launcher_update(updater, shell::Channel(std::make_shared<IgnoredPage>(), 0),
                                                 [&] { restart_requested = true; });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(restart_requested);
  EXPECT_EQ(read_file(executable), "version 0.2.0");
}

TEST_F(SignedUpdateFeed, StartFailsWithoutThePackageOrTheKey) {
  // Each case breaks one input of start(): one is a missing package, the other a missing secret
  // key. Both must fail with the same error prefix.
  const std::pair<const char*, UpdateRelease> cases[] = {
      {"no package", {"0.2.0", scratch.path() / "missing.tar.gz", secret_key()}},
      {"no key", {"0.2.0", package(), scratch.path() / "missing.key"}},
  };
  for (const auto& [name, release] : cases) {
    SCOPED_TRACE(name);
    Options options;
    options.update_release = release;
    PlatformStub stub(options);
    const auto started = stub.start();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Cannot offer the launcher update")) << started.error();
  }
}

}  // namespace
}  // namespace corvane::stub
