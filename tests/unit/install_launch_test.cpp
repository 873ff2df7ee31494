#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"
#include "core/url.hpp"
#include "install/install.hpp"
#include "install/install_commands.hpp"
#include "install_fixture.hpp"
#include "manifest/sha256_file.hpp"
#include "platform/memory_secret_store.hpp"
#include "platform/process.hpp"

namespace corvane {
namespace {

using namespace corvane::testing;

// 64 characters, the length of a hex SHA-256 digest. short-digest drops one character to make 63,
// and its record is then refused as a mismatch.
const std::string archive_digest(64, 'c');

// Polls for a condition the test cannot wait on directly (a process started
// elsewhere); the limit is generous, a pass usually takes milliseconds.
template <typename Condition>
bool eventually(Condition condition) {
  // The condition is checked once more after the deadline, so one that turned true during the last
  // sleep still counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A program that does run on this host. The tests expect it to append "started as <name>" to
// launches.txt in its working folder and exit 0.
const fs::path stand_in_game = CORVANE_STAND_IN_GAME;

// Callers check is_open() before passing the descriptor on.
UniqueFd open_program(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// Compares device and inode, so it tells whether an open descriptor still refers to the file the
// path names now; a rename over the path makes it false.
bool same_file(int descriptor, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(descriptor, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

class InstalledGames : public ::testing::Test {
 protected:
  fs::path game(const std::string& id) const { return root / ("game-" + id); }

  // A game folder as an install leaves it, with a native entry point.
  fs::path install(const std::string& id) {
    // The recorded digest is taken right after writing the entry point, so any later change to the
    // file is what launch has to catch.
    const fs::path entry = game(id) / "files/game-macos";
    write_file(entry, mach_o());
    fs::permissions(entry, fs::perms(0755));
    write_record(id, {id, "macos", "game-macos", sha256_file(entry)->sha256, archive_digest});
    return entry;
  }
  void write_record(const std::string& id, const Record& record) {
    write_file(game(id) / "install.json", serialize_record(record));
  }
  // A record of exactly `size` bytes, filled with an unknown key.
  void write_record_of_size(const std::string& id, std::size_t size) {
    // Drops the closing brace and adds a pad string sized so the file is exactly size bytes: head,
    // then size - head.size() - 2 'p's, then the two closing characters. For example, a 100-byte
    // head and size 4095 give 3993 'p's. size must be at least head.size() + 2.
    const std::string text = serialize_record({id, "macos", std::nullopt, std::nullopt, archive_digest});
    const std::string head = text.substr(0, text.size() - 1) + ",\"pad\":\"";
    write_file(game(id) / "install.json", head + std::string(size - head.size() - 2, 'p') + "\"}");
  }

  TemporaryFolder temporary;
  fs::path root = temporary.path() / "installs";
};

// Every way a game folder can be wrong, shared by the list and the launch.
class BrokenGames : public InstalledGames {
 protected:
  void SetUp() override {
    install("star-miner");
    // 4095 bytes is accepted while 4096 (too-large) is refused. exact-fit has no entry point, so
    // it lists as not playable.
    write_record_of_size("exact-fit", 4095);
    fs::create_directories(game("exact-fit") / "files");
    install("no-entry");
    // Rewrites the record without entry point or digest, leaving the file in place.
    write_record("no-entry", {"no-entry", "macos", std::nullopt, std::nullopt, archive_digest});
    // The checked file is replaced by a script after its digest was recorded.
    write_file(install("swapped") , "#!/bin/sh\necho not the game\n");
    const fs::path edited = install("edited");
    std::string bytes = read_file(edited);
    // Flips one bit outside the magic and file-type bytes, so the file still lists as playable but
    // its digest no longer matches.
    bytes[80] = static_cast<char>(bytes[80] ^ 1);
    write_file(edited, bytes);
    fs::remove(install("deleted"));
    const fs::path upper = install("upper-digest");
    // The right digest in upper case lists as playable yet launches as changed, so the digest
    // comparison is exact on lower-case hex.
    std::string digest = sha256_file(upper)->sha256;
    std::ranges::transform(digest, digest.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    write_record("upper-digest", {"upper-digest", "macos", "game-macos", digest, archive_digest});
    // Upper-case letters fail the ID check, and list leaves this folder out.
    install("Bad-Id");
    fs::create_directories(game("no-record") / "files");
    install("too-large");
    write_record_of_size("too-large", 4096);
    install("other-slug");
    // The record names another game, which launch reports as a mismatch.
    write_record("other-slug", {"star-miner", "macos", std::nullopt, std::nullopt, archive_digest});
    install("other-platform");
    write_record("other-platform", {"other-platform", "windows", std::nullopt, std::nullopt, archive_digest});
    install("short-digest");
    write_record("short-digest", {"short-digest", "macos", std::nullopt, std::nullopt, archive_digest.substr(1)});
    install("twice");
    // A repeated key is refused by the record parser, which reports the key and its position.
    write_file(game("twice") / "install.json",
               R"({"slug":"twice","slug":"twice","platform":"macos","archive_sha256":")" + archive_digest + "\"}");
    install("no-files");
    fs::remove_all(game("no-files") / "files");
    install("file-files");
    fs::remove_all(game("file-files") / "files");
    // files becomes a regular file instead of a folder.
    write_file(game("file-files") / "files", "x");
    install("fifo-record");
    fs::remove(game("fifo-record") / "install.json");
    // A FIFO in place of install.json is reported as an invalid record.
    ASSERT_EQ(::mkfifo((game("fifo-record") / "install.json").c_str(), 0600), 0);
    fs::remove(install("fifo-entry"));
    // A FIFO with mode 0700 in place of the entry point launches as changed and lists as not
    // playable.
    ASSERT_EQ(::mkfifo((game("fifo-entry") / "files/game-macos").c_str(), 0700), 0);
    // A symlink to a valid game folder is refused by launch and skipped by list.
    fs::create_directory_symlink(game("star-miner"), game("linked"));
    // A plain file, an empty ID and a dot-prefixed folder: none of them appears in the list.
    write_file(game("plain"), "x");
    fs::create_directories(root / "game-");
    fs::create_directories(root / ".install-Ab3dE9/install/files");
  }
};

// With no installs folder at all, list succeeds with an empty result.
TEST_F(InstalledGames, NoInstallsRootIsAnEmptyList) {
  auto games = list(root);
  ASSERT_TRUE(games) << games.error().to_string();
  EXPECT_TRUE(games->empty());
}

TEST_F(BrokenGames, ListHoldsOnlyGamesWhoseRecordPasses) {
  auto games = list(root);
  ASSERT_TRUE(games) << games.error().to_string();
  // Sorted by slug so the comparison does not depend on the order list returns.
  std::ranges::sort(*games, {}, &Installed::slug);
  // `playable` looks at the record and the file kind only; the launch checks the rest.
  const std::vector<Installed> expected{
      {"deleted", false},    {"edited", true},     {"exact-fit", false},    {"fifo-entry", false},
      {"no-entry", false},   {"star-miner", true}, {"swapped", true},       {"upper-digest", true},
  };
  EXPECT_EQ(*games, expected);
}

TEST_F(BrokenGames, LaunchNamesWhatIsWrong) {
  std::vector<fs::path> started;
  // Records each name and checks that the working folder is the entry's parent and that the
  // descriptor is the named file. It returns a fake pid without starting anything.
  const ProcessStarter starter = [&](const OpenProgram& program, const fs::path& working) -> Result<pid_t> {
    started.push_back(program.name);
    EXPECT_EQ(working, program.name.parent_path());
    EXPECT_TRUE(same_file(program.descriptor, program.name));
    return 4242;
  };
  const std::string changed = "Game executable changed. Launch refused";
  const struct {
    const char* id;
    std::string message;
  } cases[] = {
      {"Bad-Id", "Invalid game ID"},
      {"ghost", "No such file or directory (os error 2)"},
      {"linked", "Invalid installation directory"},
      {"plain", "Invalid installation directory"},
      {"no-record", "Invalid installation record"},
      {"fifo-record", "Invalid installation record"},
      {"too-large", "Invalid installation record"},
      {"twice", "duplicate field `slug` at line 1 column 23"},
      {"other-slug", "Installation record mismatch"},
      {"other-platform", "Installation record mismatch"},
      {"short-digest", "Installation record mismatch"},
      {"no-files", "No such file or directory (os error 2)"},
      {"file-files", "Invalid game directory"},
      {"no-entry", "No supported entry point"},
      {"exact-fit", "No supported entry point"},
      {"swapped", changed},
      {"edited", changed},
      {"deleted", changed},
      {"upper-digest", changed},
      {"fifo-entry", changed},
  };
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(id);
    auto launched = launch(root, id, starter);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().to_string(), message);
  }
  // No refused case reached the starter, so every check runs before a process starts.
  EXPECT_TRUE(started.empty());

  auto launched = launch(root, "star-miner", starter);
  ASSERT_TRUE(launched) << launched.error().to_string();
  EXPECT_EQ(*launched, 4242);
  EXPECT_EQ(started, std::vector<fs::path>{game("star-miner") / "files/game-macos"});
}

// Without an injected starter the Mac entry point really is executed, and this host returns
// ENOEXEC (os error 8).
TEST_F(InstalledGames, AMacEntryPointCannotExecuteOnThisHost) {
  install("star-miner");
  auto launched = launch(root, "star-miner");
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().to_string(), "Could not start game: Exec format error (os error 8)");
}

TEST_F(InstalledGames, WhatStartsIsTheFileThatWasChecked) {
  const fs::path entry = install("star-miner");
  // Once the checks passed, a program that does run here takes the entry
  // point's place; starting by path would run it.
  const fs::path swap_in = temporary.path() / "swap-in";
  fs::copy_file(stand_in_game, swap_in);
  const ProcessStarter swap_then_start = [&](const OpenProgram& program, const fs::path& working) {
    fs::rename(swap_in, entry);
    return start_process(program, working);
  };
  auto launched = launch(root, "star-miner", swap_then_start);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().to_string(), "Could not start game: Exec format error (os error 8)");
  EXPECT_FALSE(fs::exists(entry.parent_path() / "launches.txt"));
}

TEST(ProcessStart, RunsInItsWorkingFolderOrReportsTheSystemError) {
  TemporaryFolder temporary;
  const fs::path working = temporary.path() / "work";
  fs::create_directories(working);
  const UniqueFd program = open_program(stand_in_game);
  ASSERT_TRUE(program.is_open());
  // The name need not exist: the program runs from the descriptor and reports the name it was
  // given.
  auto started = start_process({program.get(), "/games/star-miner"}, working);
  ASSERT_TRUE(started) << started.error().to_string();
  int status = 0;
  ASSERT_EQ(::waitpid(*started, &status, 0), *started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(working / "launches.txt"), "started as /games/star-miner\n");

  // A script's interpreter, like a binfmt handler, reads the program through
  // the started descriptor, so that one must survive the exec.
  const fs::path script = temporary.path() / "script";
  write_file(script, "#!/bin/sh\necho script ran >> launches.txt\n");
  fs::permissions(script, fs::perms(0755));
  const UniqueFd script_program = open_program(script);
  ASSERT_TRUE(script_program.is_open());
  auto script_started = start_process({script_program.get(), script}, working);
  ASSERT_TRUE(script_started) << script_started.error().to_string();
  ASSERT_EQ(::waitpid(*script_started, &status, 0), *script_started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The script appends, so the file shows both starts in order.
  EXPECT_EQ(read_file(working / "launches.txt"), "started as /games/star-miner\nscript ran\n");

  const fs::path not_executable = temporary.path() / "data";
  write_file(not_executable, "x");
  const fs::path mac_program = temporary.path() / "mac";
  write_file(mac_program, mach_o());
  fs::permissions(mac_program, fs::perms(0755));
  const struct {
    const char* label;
    fs::path program;
    fs::path working;
    const char* message;
  } failures[] = {
      {"no such folder", stand_in_game, temporary.path() / "missing", "No such file or directory (os error 2)"},
      {"not executable", not_executable, working, "Permission denied (os error 13)"},
      {"foreign executable", mac_program, working, "Exec format error (os error 8)"},
  };
  // Each failure is the system error text with its errno: ENOENT for a missing working folder,
  // EACCES for a file without execute permission and ENOEXEC for a Mach-O program.
  for (const auto& [label, path, folder, message] : failures) {
    SCOPED_TRACE(label);
    const UniqueFd opened = open_program(path);
    ASSERT_TRUE(opened.is_open());
    auto failed = start_process({opened.get(), path}, folder);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), message);
  }
}

class GameCommands : public InstalledGames {
 protected:
  GameCommands()
      : launcher(SessionVault("account", std::make_shared<MemorySecretStore>()),
                 *Api::restore(*Url::parse("http://127.0.0.1:9"), std::nullopt), root) {}

  // Stands in for the API client's account check, and notes that the
  // command held the read lock of `api` meanwhile.
  SessionCheck session(bool signed_in) {
    return [this, signed_in]() -> Status {
      ++session_checks;
      EXPECT_FALSE(launcher.api_lock.try_lock()) << "the read lock is not held";
      if (!signed_in) return fail("Sign in to continue");
      return {};
    };
  }

  // True only when nothing holds api_lock. It unlocks at once so the check leaves the lock free.
  bool api_lock_free() {
    if (!launcher.api_lock.try_lock()) return false;
    launcher.api_lock.unlock();
    return true;
  }

  Launcher launcher;
  int session_checks = 0;
};

// Each call runs the session check first, the signed-out one included, so three calls make three
// checks. An empty root gives an empty JSON array.
TEST_F(GameCommands, InstalledAsksForTheAccountThenLists) {
  auto signed_out = installed_command(launcher, session(false));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().to_string(), "Sign in to continue");

  auto nothing = installed_command(launcher, session(true));
  ASSERT_TRUE(nothing) << nothing.error().to_string();
  EXPECT_EQ(*nothing, nlohmann::json::array());

  install("star-miner");
  auto games = installed_command(launcher, session(true));
  ASSERT_TRUE(games) << games.error().to_string();
  EXPECT_EQ(*games, nlohmann::ordered_json::parse(R"([{"slug":"star-miner","playable":true}])"));
  EXPECT_EQ(session_checks, 3);
  EXPECT_TRUE(api_lock_free());
}

// A malformed ID fails before any session check, and an installed game still needs a signed-in
// session. A missing game is reported only after the check, and the starter is never reached.
TEST_F(GameCommands, LaunchChecksTheIdBeforeTheAccount) {
  install("star-miner");
  int starts = 0;
  const ProcessStarter never = [&](const OpenProgram&, const fs::path&) -> Result<pid_t> {
    ++starts;
    return fail("started");
  };
  const struct {
    const char* id;
    bool signed_in;
    const char* message;
    int session_checks;
  } cases[] = {
      {"Star-Miner", false, "Invalid game ID", 0},
      {"star-miner", false, "Sign in to continue", 1},
      {"ghost", true, "No such file or directory (os error 2)", 1},
  };
  for (const auto& [id, signed_in, message, checks] : cases) {
    SCOPED_TRACE(id);
    session_checks = 0;
    auto launched = launch_game_command(launcher, id, session(signed_in), never);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().to_string(), message);
    EXPECT_EQ(session_checks, checks);
  }
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(api_lock_free());
}

TEST_F(GameCommands, EachLaunchStartsOneMoreProcess) {
  install("star-miner");
  // The Mac entry point cannot run here, so the stand-in takes its place at
  // the process start; everything before it is the real launch.
  const UniqueFd stand_in = open_program(stand_in_game);
  ASSERT_TRUE(stand_in.is_open());
  const fs::path entry = game("star-miner") / "files/game-macos";
  std::vector<pid_t> started;
  const ProcessStarter starter = [&](const OpenProgram& program, const fs::path& working) -> Result<pid_t> {
    EXPECT_EQ(program.name, entry);
    EXPECT_TRUE(same_file(program.descriptor, entry));
    EXPECT_FALSE(launcher.api_lock.try_lock()) << "the read lock is not held";
    auto pid = start_process({stand_in.get(), program.name}, working);
    if (pid) started.push_back(*pid);
    return pid;
  };
  for (int launch_number = 0; launch_number < 2; ++launch_number) {
    auto launched = launch_game_command(launcher, "star-miner", session(true), starter);
    ASSERT_TRUE(launched) << launched.error().to_string();
  }
  ASSERT_EQ(started.size(), 2u);
  EXPECT_NE(started[0], started[1]);
  const fs::path log = game("star-miner") / "files/launches.txt";
  const std::string line = "started as " + entry.string() + "\n";
  // The command returns without waiting for the game, so the log is polled until both starts have
  // written their line.
  EXPECT_TRUE(eventually([&] { return read_file(log) == line + line; })) << read_file(log);
  // The waiters reap the games: once they have, the pids are no children of ours.
  for (pid_t pid : started) {
    // kill with signal 0 only tests that the pid exists, and it fails once the process has been
    // reaped.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << pid;
  }
  EXPECT_TRUE(api_lock_free());
}

}  // namespace
}  // namespace corvane
