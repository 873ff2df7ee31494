/*
 * Checks which strings check_game_id accepts as a game ID: lowercase letters, digits and inner
 * hyphens, 3 to 40 characters long. Uppercase, underscores, spaces, slashes, empty text and
 * leading or trailing hyphens are all rejected with the same message.
 */
#include "install/game_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace corvane {
namespace {

TEST(GameId, AcceptsPlatformSlugsOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"abc", true},          {"star-fox-64", true},     {std::string(40, 'a'), true},
      {"ab", false},          {std::string(41, 'a'), false}, {"-abc", false},
      {"abc-", false},        {"Abc", false},            {"ab_c", false},
      {"ab c", false},        {"", false},               {"abc/", false},
  };
  for (const auto& [id, valid] : cases) {
    SCOPED_TRACE(id);
    auto checked = check_game_id(id);
    EXPECT_EQ(bool(checked), valid);
    // Every kind of rejection shares one message, so the reason is not exposed.
    if (!valid) {
      EXPECT_EQ(checked.error().to_string(), "Invalid game ID");
    }
  }
}

}  // namespace
}  // namespace corvane
