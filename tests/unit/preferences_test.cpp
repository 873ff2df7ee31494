/*
 * Tests the launcher preferences, each an optional locale and an optional soundsOn flag. The file
 * is read from an object or a two-element array, with the locale as a string or a one-key map with
 * a null value. Any wrong part refuses the whole text. decode_preferences reports why a parsed
 * patch is refused. Writing is compact, with the locale first and absent fields left out.
 * PreferenceStore reads the file once at open and serves get() from memory. Each save merges a
 * patch into memory and rewrites the whole file, creating folders as needed. A failed save leaves
 * both memory and disk as they were.
 */
#include "preferences.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both fields absent. This is what a missing or refused file loads as, and it writes as "{}".
const Preferences none{};

// Unknown keys, even with nested values, are skipped, and null means absent. Only the exact
// lowercase names ru, en and uk are locales. A map locale must have exactly one key with a null
// value. The array form must have exactly two elements, and a repeated key or trailing text
// refuses the file.
TEST(PreferencesFile, ReadsLeniently) {
  const struct {
    const char* text;
    std::optional<Preferences> expected;  // nullopt: refused as a whole
  } cases[] = {
      {"{}", none},
      {R"({"locale":"uk","extra":[1,2]})", Preferences{Locale::uk, {}}},
      {R"({"locale":null,"soundsOn":true})", Preferences{{}, true}},
      {R"(["en",true])", Preferences{Locale::en, true}},
      {R"([null,false])", Preferences{{}, false}},
      {R"({"locale":{"ru":null}})", Preferences{Locale::ru, {}}},
      {R"([{"en":null},null])", Preferences{Locale::en, {}}},
      {" \n { \"soundsOn\" : false ,\t\"locale\" : \"en\" } \n", Preferences{Locale::en, false}},
      {R"({"other":{"deep":[null]},"soundsOn":true})", Preferences{{}, true}},
      {R"({"locale":"de"})", std::nullopt},
      {R"({"locale":"EN"})", std::nullopt},
      {R"({"locale":"uk","locale":"uk"})", std::nullopt},
      {"{} x", std::nullopt},
      {R"({"soundsOn":"true"})", std::nullopt},
      {R"({"soundsOn":1})", std::nullopt},
      {R"({"locale":{"en":1}})", std::nullopt},
      {R"({"locale":{"en":null,"ru":null}})", std::nullopt},
      {R"({"locale":{}})", std::nullopt},
      {R"({"locale":5})", std::nullopt},
      {R"(["en"])", std::nullopt},
      {R"(["en",true,null])", std::nullopt},
      {"[]", std::nullopt},
      {"\"en\"", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"{\"locale\":\"en\"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_preferences_file(text);
    if (expected) {
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      EXPECT_EQ(*parsed, *expected);
    } else {
      EXPECT_FALSE(parsed);
    }
  }
}

// Patches arrive as parsed JSON, so these reasons carry no line or column, unlike file errors.
TEST(PreferencesPatch, ExplainsWhyItIsRefused) {
  const struct {
    json patch;
    const char* reason;
  } cases[] = {
      {json{{"locale", "EN"}}, "unknown variant `EN`, expected one of `ru`, `en`, `uk`"},
      {json{{"soundsOn", "x"}}, "invalid type: string \"x\", expected a boolean"},
      {json{{"soundsOn", 0}}, "invalid type: integer `0`, expected a boolean"},
      {json{{"locale", 1.5}}, "invalid type: floating point `1.5`, expected enum Locale"},
      {json{{"locale", {{"de", nullptr}}}}, "unknown variant `de`, expected one of `ru`, `en`, `uk`"},
      {json{{"locale", {{"en", true}}}}, "invalid type: boolean `true`, expected unit variant"},
      {json{{"locale", json::object()}}, "invalid value: map, expected map with a single key"},
      {json::array({"en"}), "invalid length 1, expected struct Preferences with 2 elements"},
      {json::array({"en", true, false}), "invalid length 3, expected struct Preferences with 2 elements"},
      {json("en"), "invalid type: string \"en\", expected struct Preferences"},
      {json(nullptr), "invalid type: null, expected struct Preferences"},
  };
  for (const auto& [patch, reason] : cases) {
    SCOPED_TRACE(patch.dump());
    auto decoded = decode_preferences(patch);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), reason);
  }
}

// Each case is checked three ways: the exact text, the JSON value, and reading the text back to
// the same preferences.
TEST(PreferencesFile, WritesCompactlyLocaleFirst) {
  const struct {
    Preferences preferences;
    const char* text;
  } cases[] = {
      {none, "{}"},
      {Preferences{Locale::en, false}, R"({"locale":"en","soundsOn":false})"},
      {Preferences{{}, true}, R"({"soundsOn":true})"},
      {Preferences{Locale::ru, {}}, R"({"locale":"ru"})"},
      {Preferences{Locale::uk, true}, R"({"locale":"uk","soundsOn":true})"},
  };
  for (const auto& [preferences, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(serialize_preferences(preferences), text);
    EXPECT_EQ(to_json(preferences), json::parse(text));
    EXPECT_EQ(parse_preferences_file(text), preferences);
  }
}

// Each test gets its own folder from mkdtemp. The file sits in a "config" subfolder that does not
// exist until something writes there.
class PreferenceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "preferences-XXXXXX").string();
    // mkdtemp rewrites the trailing X's of the pattern in place, so the string then holds the
    // created folder's name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ / "config" / "launcher-preferences.json";
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& text) {
    fs::create_directories(path_.parent_path());
    // Binary mode keeps the test's text byte for byte.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  // Lists the file's folder. Tests use it to show that saving leaves no temporary or extra file
  // beside the preferences file.
  std::vector<std::string> names_beside() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      found.push_back(entry.path().filename());
    }
    return found;
  }

  fs::path folder_;
  fs::path path_;
};

// Opening reads only, so a missing file creates neither the file nor its folder.
TEST_F(PreferenceStoreTest, MissingFileGivesEmptyPreferences) {
  const auto store = PreferenceStore::open(path_);
  EXPECT_EQ(to_json(store.get()), json::object());
  EXPECT_FALSE(fs::exists(path_.parent_path()));
}

// A duplicate key refuses the file, so memory starts empty but the damaged text stays until a
// save. The save then writes only the patch, since there was nothing to merge with.
TEST_F(PreferenceStoreTest, DamagedFileLoadsEmptyAndStaysUntilSaved) {
  write(R"({"locale":"uk","locale":"en"})");
  auto store = PreferenceStore::open(path_);
  EXPECT_EQ(store.get(), none);
  EXPECT_EQ(read(), R"({"locale":"uk","locale":"en"})");

  ASSERT_TRUE(store.save(Preferences{{}, true}));
  EXPECT_EQ(read(), R"({"soundsOn":true})");
}

TEST_F(PreferenceStoreTest, SaveMergesAndWritesTheWholeFile) {
  write(R"({"locale":"uk"})");
  auto store = PreferenceStore::open(path_);
  ASSERT_EQ(store.get(), (Preferences{Locale::uk, {}}));

  // The patch {soundsOn:false} merged over {locale:uk} gives both fields, and the file is
  // rewritten from the merged value.
  ASSERT_TRUE(store.save(Preferences{{}, false}));
  EXPECT_EQ(read(), R"({"locale":"uk","soundsOn":false})");
  EXPECT_EQ(to_json(store.get()), json::parse(R"({"locale":"uk","soundsOn":false})"));

  // A patch sets fields, never removes them; an empty one still rewrites.
  fs::remove(path_);
  // A null locale decodes to an absent field, which keeps the remembered uk. The file, deleted
  // just before, is written again from memory.
  ASSERT_TRUE(store.save(*decode_preferences(json{{"locale", nullptr}})));
  EXPECT_EQ(read(), R"({"locale":"uk","soundsOn":false})");

  ASSERT_TRUE(store.save(Preferences{Locale::en, {}}));
  EXPECT_EQ(read(), R"({"locale":"en","soundsOn":false})");
  // The file ends up readable and writable by its owner only.
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(names_beside(), ::testing::ElementsAre("launcher-preferences.json"));
}

TEST_F(PreferenceStoreTest, FirstSaveCreatesTheMissingFolders) {
  path_ = folder_ / "a" / "b" / "launcher-preferences.json";
  auto store = PreferenceStore::open(path_);
  ASSERT_TRUE(store.save(none));
  EXPECT_EQ(read(), "{}");
  // 0777 as limited by the file-creation mask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(folder_ / "a").permissions(), static_cast<fs::perms>(0777 & ~mask));
}

// The file's path is turned into a non-empty folder after loading, so the write must fail on it
// without removing the folder or its contents.
TEST_F(PreferenceStoreTest, FailedSaveChangesNeitherMemoryNorDisk) {
  write(R"({"locale":"ru"})");
  auto store = PreferenceStore::open(path_);
  fs::remove(path_);
  fs::create_directory(path_);
  fs::create_directory(path_ / "kept");

  auto saved = store.save(Preferences{Locale::en, true});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "Is a directory (os error 21)");
  EXPECT_EQ(store.get(), (Preferences{Locale::ru, {}}));
  EXPECT_TRUE(fs::is_directory(path_ / "kept"));
  EXPECT_THAT(names_beside(), ::testing::ElementsAre("launcher-preferences.json"));
}

// The parent of this path is a regular file, so creating the folder fails with the OS's own error.
// Nothing was read, so memory is empty, and the real file keeps its "{}".
TEST_F(PreferenceStoreTest, FolderThatCannotBeCreatedIsTheFileSystemsError) {
  write("{}");
  auto store = PreferenceStore::open(path_ / "launcher-preferences.json");
  auto saved = store.save(Preferences{Locale::en, {}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "Not a directory (os error 20)");
  EXPECT_EQ(store.get(), none);
  EXPECT_EQ(read(), "{}");
}

// Neither path names a file inside a folder, so save refuses with its own message before touching
// the disk.
TEST(PreferenceStore, PathWithoutFolderIsInvalid) {
  for (const char* path : {"", "/"}) {
    SCOPED_TRACE(path);
    auto store = PreferenceStore::open(path);
    auto saved = store.save(Preferences{Locale::en, {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "Invalid preferences path");
    EXPECT_EQ(store.get(), none);
  }
}

// Memory and file stay in step when saves and reads overlap.
TEST_F(PreferenceStoreTest, OverlappingSavesKeepMemoryAndFileTogether) {
  auto store = PreferenceStore::open(path_);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&store, thread] {
      for (int round = 0; round < 25; ++round) {
        const bool on = (thread + round) % 2 == 0;
        EXPECT_TRUE(store.save(Preferences{thread % 2 == 0 ? Locale::en : Locale::uk, on}));
        (void)store.get();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read(), serialize_preferences(store.get()));
  EXPECT_THAT(names_beside(), ::testing::ElementsAre("launcher-preferences.json"));
}

}  // namespace
}  // namespace corvane
