/*
 * Tests run_setup: the state it registers, the paths it derives from the API origin and the user's
 * home, the origins it refuses and their error texts, and that a failing secret store does not
 * stop it. ScratchHome points HOME at a fresh temporary folder and unsets the XDG variables for
 * each test, then restores them, so expected paths can be built from the scratch path.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/account_key.hpp"
#include "launcher.hpp"
#include "platform/memory_secret_store.hpp"
#include "preferences.hpp"

namespace corvane {
namespace {

// Points the per-user folders at a scratch home for one test.
class ScratchHome {
 public:
  ScratchHome() {
    char pattern[] = "/tmp/startup-home-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array rather than
    // a literal.
    home_ = mkdtemp(pattern);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    setenv("HOME", home_.c_str(), 1);
    // With the XDG variables gone, the expected config and data folders below come from HOME
    // alone.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  ~ScratchHome() {
    // All three are unset first so a variable that was unset before the test ends unset again, and
    // only saved ones are set back.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(home_);
  }
  const std::filesystem::path& path() const { return home_; }

 private:
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(Setup, DefaultOriginNamesTheInstallsFolderAndRegistersBothStates) {
  ScratchHome home;
  shell::StateRegistry state;
  auto store = std::make_shared<MemorySecretStore>();
  ASSERT_TRUE(run_setup(state, std::nullopt, store));
  auto launcher = state.find<Launcher>();
  ASSERT_TRUE(launcher);
  // The key hashes the origin with its trailing slash, the same text the API base reports as its
  // href.
  const std::string key = sha256_hex(std::string(default_api_origin) + "/");
  EXPECT_EQ(launcher->vault_account.account, key);
  EXPECT_EQ(launcher->installs_root,
            home.path() / ".local/share/games.corv.launcher/installs" / key);
  EXPECT_EQ(launcher->api.base().href(), std::string(default_api_origin) + "/");
  auto preferences = state.find<PreferenceStore>();
  ASSERT_TRUE(preferences);
  EXPECT_EQ(preferences->path(), home.path() / ".config/games.corv.launcher/launcher-preferences.json");
  // Nothing is created at start-up.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// Each origin must be absolute, HTTPS, and have no path or query, not even an empty "?"; a refusal
// leaves no Launcher registered.
TEST(Setup, RefusedOriginsStopTheStartWithTheirOwnText) {
  ScratchHome home;
  const std::pair<std::string, std::string> cases[] = {
      {"", "relative URL without a base"},
      {"corv.games", "relative URL without a base"},
      {"https://corv.games/api", "API address must be an origin"},
      {"https://corv.games/?", "API address must be an origin"},
      {"http://corv.games", "HTTPS required"},
  };
  for (const auto& [api_url, error] : cases) {
    SCOPED_TRACE(api_url);
    shell::StateRegistry state;
    auto started = run_setup(state, api_url, std::make_shared<MemorySecretStore>());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().to_string(), error);
    EXPECT_FALSE(state.find<Launcher>());
  }
}

TEST(Setup, AFailingSecretStoreMeansSignedOut) {
  ScratchHome home;
  shell::StateRegistry state;
  auto store = std::make_shared<MemorySecretStore>();
  store->fail_with("the keyring is locked");
  EXPECT_TRUE(run_setup(state, "http://127.0.0.1:9", store));
  EXPECT_TRUE(state.find<Launcher>());
}

TEST(Setup, WithoutAHomeFolderThePathIsUnknown) {
  ScratchHome home;
  // A relative HOME cannot anchor the per-user folders, so setup fails with "unknown path";
  // ScratchHome still restores the real value afterwards.
  setenv("HOME", "relative/home", 1);
  shell::StateRegistry state;
  auto started = run_setup(state, std::nullopt, std::make_shared<MemorySecretStore>());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(), "unknown path");
}

}  // namespace
}  // namespace corvane
