#include "account/api.hpp"

#include <gtest/gtest.h>

#include "core/account_key.hpp"

namespace corvane {
namespace {

Url parsed(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

TEST(CheckUrl, AcceptsHttpsAndLoopbackHttpOnlyWhereAllowed) {
  struct Case {
    std::string url;
    std::string strict;  // allow_local false: "" = accepted, else the error
    std::string local;   // allow_local true
  };
  const Case cases[] = {
      {"https://corv.games/a.png", "", ""},
      {"https://corv.games/a.png#", "Invalid URL", "Invalid URL"},
      {"https://corv.games/a.png#top", "Invalid URL", "Invalid URL"},
      {"https://player@corv.games/", "Invalid URL", "Invalid URL"},
      {"https://:secret@corv.games/", "Invalid URL", "Invalid URL"},
      {"mailto:player@corv.games", "Invalid URL", "Invalid URL"},
      {"http://localhost:8080/", "HTTPS required", ""},
      {"http://127.0.0.1/", "HTTPS required", ""},
      {"http://127.1/", "HTTPS required", ""},
      {"http://0x7f.0.0.1:9/", "HTTPS required", ""},
      {"http://LOCALHOST/", "HTTPS required", ""},
      {"http://[::1]:3000/", "HTTPS required", ""},
      {"http://[0:0::1]/", "HTTPS required", ""},
      {"http://corv.games/", "HTTPS required", "HTTPS required"},
      {"http://127.0.0.2/", "HTTPS required", "HTTPS required"},
      {"ftp://corv.games/", "HTTPS required", "HTTPS required"},
  };
  for (const auto& [text, strict, local] : cases) {
    SCOPED_TRACE(text);
    Url url = parsed(text);
    auto strict_result = check_url(url, LocalAccess::refused);
    auto local_result = check_url(url, LocalAccess::allowed);
    EXPECT_EQ(strict_result ? "" : strict_result.error().to_string(), strict);
    EXPECT_EQ(local_result ? "" : local_result.error().to_string(), local);
  }
}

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
    if (!valid) {
      EXPECT_EQ(checked.error().to_string(), "Invalid game ID");
    }
  }
}

TEST(ApiRestore, TakesOnlyOrigins) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://corv.games", ""},
      {"https://corv.games/", ""},
      {"http://127.0.0.1:8080", ""},
      {"https://corv.games/api", "API address must be an origin"},
      {"https://corv.games/?", "API address must be an origin"},
      {"https://corv.games/?a=1", "API address must be an origin"},
      {"https://corv.games/#", "Invalid URL"},
      {"https://player:pw@corv.games/", "Invalid URL"},
      {"http://corv.games/", "HTTPS required"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto api = Api::restore(parsed(text), std::nullopt);
    EXPECT_EQ(api ? "" : api.error().to_string(), error);
  }
}

TEST(ApiRestore, LocalDownloadsFollowTheApiHost) {
  EXPECT_TRUE(Api::restore(parsed("http://localhost:9000"), std::nullopt)->allow_local_download());
  EXPECT_TRUE(Api::restore(parsed("https://[::1]"), std::nullopt)->allow_local_download());
  EXPECT_FALSE(Api::restore(parsed("https://corv.games"), std::nullopt)->allow_local_download());
}

TEST(AccountKey, IsTheSha256OfTheNormalisedOrigin) {
  const std::string key = account_key(parsed("https://corv.games/"));
  EXPECT_EQ(key, sha256_hex("https://corv.games/"));
  EXPECT_EQ(key.size(), 64u);
  for (std::string_view spelling : {"https://corv.games", "https://CORV.Games/", "HTTPS://corv.games:443",
                                    "https://corv.games:443/"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(account_key(parsed(spelling)), key);
  }
  EXPECT_NE(account_key(parsed("https://corv.games:8443/")), key);
  EXPECT_NE(account_key(parsed("http://127.0.0.1:8080/")), account_key(parsed("http://127.0.0.1:8081/")));
}

}  // namespace
}  // namespace corvane
