/*
 * Runs the install_game, installed and launch_game commands end to end against a local platform
 * stub, through dispatch_command and a Launcher built on a restored, signed-in Api whose installs
 * root sits in a fresh temporary folder for each test. RecordingPage keeps the progress payloads
 * an install delivers, behind a mutex, so a test can read them once the answer is in. call() turns
 * each command's answer callback into a future, so a test can block on one install or run two at
 * once. Most tests end by listing the installs root: a finished install must leave only its game
 * folder, and a failed one must leave nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <future>
#include <mutex>

#include "commands.hpp"
#include "core/account_key.hpp"
#include "launcher.hpp"
#include "platform/memory_secret_store.hpp"
#include "platform_stub.hpp"
#include "support/null_window.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordingPage final : public shell::PageSink {
 public:
  // Each payload is turned into plain json, so comparing it with a json literal does not depend on
  // the order its keys were inserted in.
  void deliver(std::uint32_t, nlohmann::ordered_json payload) override {
    std::scoped_lock lock(mutex_);
    payloads_.push_back(json(std::move(payload)));
  }
  // Returns a copy taken under the lock, so the caller can walk it while other deliveries may
  // still come in.
  std::vector<json> payloads() {
    std::scoped_lock lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> payloads_;
};


constexpr const char* game = "ember-tide";

class InstallGame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform_.start());
    // mkdtemp fills in the XXXXXX of the pattern in place and returns it, giving each test a
    // folder of its own.
    char pattern[] = "/tmp/install-game-XXXXXX";
    scratch_ = mkdtemp(pattern);
    // The installs root itself is not created here; leftovers() allows for it not existing.
    installs_ = scratch_ / "installs" / "key";
    // A signed-in client, as a restored sign-in would give.
    std::string cookie = platform_.create_session();
    std::string blob = json::array({{{"raw_cookie", cookie + "; Path=/"},
                                     {"path", {"/", true}},
                                     {"domain", {{"HostOnly", "127.0.0.1"}}},
                                     {"expires", "SessionEnd"}}})
                           .dump();
    auto api = Api::restore(*Url::parse(platform_.origin()),
                            std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    // The vault keeps its secrets in memory, so these tests never touch a keyring.
    state_.manage(std::make_shared<Launcher>(SessionVault("key", std::make_shared<MemorySecretStore>()),
                                             std::move(*api), installs_));
  }
  // Removing the whole scratch folder also takes away any game a test installed.
  void TearDown() override { fs::remove_all(scratch_); }

  std::future<shell::CommandAnswer> call(std::string_view name, json args, std::shared_ptr<RecordingPage> page = {}) {
    // The promise is shared with the callback, so it stays alive until the answer arrives, even
    // after call() has returned.
    auto answered = std::make_shared<std::promise<shell::CommandAnswer>>();
    auto future = answered->get_future();
    // No page is given for commands that report no progress; the last member is a callable that
    // does nothing.
    shell::CallContext context{state_, window_, page, [] {}};
    // dispatch_command must accept the call; the answer itself only comes through the callback.
    EXPECT_TRUE(dispatch_command(name, args, context, [answered](shell::CommandAnswer a) {
      answered->set_value(std::move(a));
    }));
    return future;
  }
  std::string install(std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>()) {
    auto answer = call("install_game", {{"id", game}, {"updates", "__CHANNEL__:7"}}, page).get();
    // A success answers JSON null, which dumps as "null", so every test can compare a single
    // string whether the install worked or not.
    return answer ? answer->dump() : answer.error();
  }
  // Only committed games and nothing else stay in the installs root.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    // The root may not exist yet, for example when every install so far has failed; the list is
    // then empty.
    if (fs::exists(installs_))
      for (const auto& entry : fs::directory_iterator(installs_)) names.push_back(entry.path().filename());
    return names;
  }

  stub::PlatformStub platform_;
  fs::path scratch_;
  fs::path installs_;
  shell::StateRegistry state_;
  testing::NullWindow window_;
};

TEST_F(InstallGame, InstallsReportsProgressListsAndTriesToStart) {
  auto page = std::make_shared<RecordingPage>();
  ASSERT_EQ(install(page), "null");

  auto payloads = page->payloads();
  // At least the first download report, the last download report, the Installing report and the
  // end marker.
  ASSERT_GE(payloads.size(), 4u);
  // The end marker carries its own index, one less than the number of payloads.
  EXPECT_EQ(payloads.back(), (json{{"index", payloads.size() - 1}, {"end", true}}));
  const json first = payloads.front().at("message");
  // The total is read from the first report, because the archive's size is the stub's to choose.
  const std::uint64_t size = first.at("total");
  EXPECT_EQ(first, (json{{"phase", "Downloading"}, {"received", 0}, {"total", size}}));
  EXPECT_EQ(payloads[payloads.size() - 3].at("message"),
            (json{{"phase", "Downloading"}, {"received", size}, {"total", size}}));
  EXPECT_EQ(payloads[payloads.size() - 2].at("message"),
            (json{{"phase", "Installing"}, {"received", size}, {"total", size}}));
  // Every payload before the end marker carries its position, counting from 0.
  for (std::size_t index = 0; index + 1 < payloads.size(); ++index) EXPECT_EQ(payloads[index].at("index"), index);

  const fs::path folder = installs_ / (std::string("game-") + game);
  EXPECT_EQ(leftovers(), std::vector<std::string>{folder.filename()});
  json record = json::parse(std::ifstream(folder / "install.json"));
  EXPECT_EQ(record.at("slug"), game);
  EXPECT_EQ(record.at("platform"), "macos");
  EXPECT_EQ(record.at("entry"), "game-macos");
  struct stat entry {};
  ASSERT_EQ(stat((folder / "files" / "game-macos").c_str(), &entry), 0);
  // Only the permission bits are compared: the installed entry must be executable, 0755.
  EXPECT_EQ(entry.st_mode & 07777, 0755u);

  auto installed = call("installed", json::object()).get();
  ASSERT_TRUE(installed) << installed.error();
  // The listing holds exactly this game, marked playable.
  EXPECT_EQ(installed->dump(), std::string(R"([{"slug":")") + game + R"(","playable":true}])");

  // A macOS build cannot execute here; the system says so.
  auto launched = call("launch_game", {{"id", game}}).get();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Could not start game: Exec format error (os error 8)");
}

TEST_F(InstallGame, ASecondInstallWaitsForTheFirstThenFindsItInstalled) {
  // Stalling each download for 300 ms keeps the first install running while the second call
  // arrives.
  platform_.set_download_faults({.stall_after = 1, .stall = std::chrono::milliseconds(300)});
  auto first = call("install_game", {{"id", game}, {"updates", "__CHANNEL__:1"}});
  auto second = call("install_game", {{"id", game}, {"updates", "__CHANNEL__:2"}});
  // Either may take the install lock first; the other waits and finds the game there.
  std::vector<shell::CommandAnswer> answers{first.get(), second.get()};
  // false sorts before true, so answers[0] is the refused install and answers[1] the one that ran,
  // whichever call each came from.
  std::ranges::sort(answers, {}, [](const shell::CommandAnswer& answer) { return answer.has_value(); });
  ASSERT_FALSE(answers[0]);
  EXPECT_EQ(answers[0].error(), "Already installed");
  EXPECT_TRUE(answers[1]) << answers[1].error();
}

TEST_F(InstallGame, DownloadFaultsLeaveNoStagingFolder) {
  struct Case {
    std::string name;
    stub::DownloadFaults download;
    std::optional<stub::Reply> archive_reply;
    std::string error;
  };
  const Case cases[] = {
      {"declared size", {.declared_size = 5}, std::nullopt, "Build size mismatch"},
      {"declared digest", {.declared_sha256 = std::string(64, 'a')}, std::nullopt, "Build SHA-256 mismatch"},
      {"longer with length", {.length_change = 7}, std::nullopt, "Build size mismatch"},
      {"longer chunked", {.length_change = 7, .framing = stub::Framing::chunked}, std::nullopt,
       "Build exceeds declared size"},
      {"shorter chunked", {.length_change = -7, .framing = stub::Framing::chunked}, std::nullopt,
       "Incomplete download"},
      {"not found", {}, stub::Reply::error(404, "GONE"), "Build download returned 404 Not Found"},
      {"redirect", {}, stub::Reply::redirect("/files/other.zip"), "Build download returned 302 Found"},
      {"bad metadata", {.declared_size = 0}, std::nullopt, "Invalid download metadata"},
  };
  for (const auto& [name, download, archive_reply, error] : cases) {
    SCOPED_TRACE(name);
    // Clearing first keeps one case's fault from carrying into the next.
    platform_.clear_faults();
    platform_.set_download_faults(download);
    if (archive_reply) platform_.set_fault(std::string("/files/") + game + ".zip", stub::Fault{.reply = archive_reply});
    EXPECT_EQ(install(), error);
    // front() is only evaluated when the check fails, and then it names the first thing left
    // behind.
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  }
}

TEST_F(InstallGame, AlreadyInstalledAndInvalidIdsSendNothing) {
  fs::create_directories(installs_);
  // A plain file with the game folder's name is enough for the game to count as installed.
  std::ofstream(installs_ / (std::string("game-") + game)) << "not a folder";
  // With the request log cleared, neither refusal below, already installed or an ID with upper
  // case and an underscore, may reach the platform.
  platform_.clear_requests();
  EXPECT_EQ(install(), "Already installed");
  auto invalid = call("install_game", {{"id", "Ember_Tide"}, {"updates", "__CHANNEL__:3"}}).get();
  EXPECT_EQ(invalid.error(), "Invalid game ID");
  EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace
}  // namespace corvane
