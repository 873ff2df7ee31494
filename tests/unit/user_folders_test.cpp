/*
 * Checks how config_folder and local_data_folder build folders from HOME, XDG_CONFIG_HOME and
 * XDG_DATA_HOME. Each test sets or clears these through ScopedVariable, so the process environment
 * is put back when it ends. An absolute XDG base wins. Otherwise the folder falls under HOME, and
 * an identifier, the default or one that is passed in, names the last component.
 */
#include "platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane {
namespace {

// Sets or unsets one variable for a test and puts the old value back.
class ScopedVariable {
 public:
  // The old value is read before anything changes, and a null value unsets the variable. name_
  // keeps only the pointer, so the name must outlive the object, as the string literals used here
  // do.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  // Puts back the saved value, or unsets the variable if it had none before.
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copying is deleted so each change is undone exactly once.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserFolders, FollowTheXdgBases) {
  const struct {
    const char* name;
    const char* home;
    const char* config_home;
    const char* data_home;
    const char* config;
    const char* data;
  } cases[] = {
      {"defaults under home", "/home/ada", nullptr, nullptr, "/home/ada/.config/games.corv.launcher",
       "/home/ada/.local/share/games.corv.launcher"},
      {"absolute XDG bases win", "/home/ada", "/xdg/config", "/xdg/data",
       "/xdg/config/games.corv.launcher", "/xdg/data/games.corv.launcher"},
      {"relative XDG bases are ignored", "/home/ada", "config", "data",
       "/home/ada/.config/games.corv.launcher", "/home/ada/.local/share/games.corv.launcher"},
      {"empty XDG bases are ignored", "/home/ada", "", "", "/home/ada/.config/games.corv.launcher",
       "/home/ada/.local/share/games.corv.launcher"},
      {"XDG bases need no home", "relative", "/xdg/config", "/xdg/data",
       "/xdg/config/games.corv.launcher", "/xdg/data/games.corv.launcher"},
  };
  // The three ScopedVariables last one iteration, so each case starts from the environment the
  // test began with. A relative or empty XDG base falls back to HOME, and an absolute base works
  // even when HOME is relative.
  for (const auto& [name, home, config_home, data_home, config, data] : cases) {
    SCOPED_TRACE(name);
    ScopedVariable home_variable("HOME", home);
    ScopedVariable config_variable("XDG_CONFIG_HOME", config_home);
    ScopedVariable data_variable("XDG_DATA_HOME", data_home);
    auto config_path = config_folder();
    auto data_path = local_data_folder();
    ASSERT_TRUE(config_path) << config_path.error().to_string();
    ASSERT_TRUE(data_path) << data_path.error().to_string();
    EXPECT_EQ(config_path->string(), config);
    EXPECT_EQ(data_path->string(), data);
  }
}

TEST(UserFolders, IdentifierNamesTheFolder) {
  ScopedVariable home("HOME", "/home/ada");
  ScopedVariable config_home("XDG_CONFIG_HOME", nullptr);
  // The identifier passed in replaces the default as the last path component.
  EXPECT_EQ(config_folder("other.app")->string(), "/home/ada/.config/other.app");
}

// A relative HOME with no XDG base makes both lookups fail with "unknown path" rather than give a
// relative folder.
TEST(UserFolders, RelativeHomeIsUnknownPath) {
  ScopedVariable home("HOME", "some/where");
  ScopedVariable config_home("XDG_CONFIG_HOME", nullptr);
  ScopedVariable data_home("XDG_DATA_HOME", nullptr);
  auto config = config_folder();
  auto data = local_data_folder();
  ASSERT_FALSE(config);
  ASSERT_FALSE(data);
  EXPECT_EQ(config.error().to_string(), "unknown path");
  EXPECT_EQ(data.error().to_string(), "unknown path");
}

TEST(UserFolders, UnsetHomeFallsBackToTheAccount) {
  ScopedVariable home("HOME", nullptr);
  ScopedVariable config_home("XDG_CONFIG_HOME", nullptr);
  auto config = config_folder();
  // The account database of a build machine may name no home at all.
  if (!config) {
    EXPECT_EQ(config.error().to_string(), "unknown path");
    return;
  }
  // When a home is found, the folder must be absolute and end in the default identifier.
  EXPECT_TRUE(config->is_absolute());
  EXPECT_EQ(config->filename(), "games.corv.launcher");
}

}  // namespace
}  // namespace corvane
