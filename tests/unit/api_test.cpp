/*
 * Checks that Api::restore accepts only bare origins, with a trailing '/' allowed and plain HTTP
 * accepted only for the loopback hosts in these cases, and that such hosts turn on local
 * downloads. It also checks that account_key is the SHA-256 hex of one normalised spelling of an
 * origin, so equivalent spellings share a key while a different port gives a different key.
 */
#include "account/api.hpp"

#include <gtest/gtest.h>

#include "core/account_key.hpp"
#include "parsed_url.hpp"

namespace corvane {
namespace {

using testing::parsed;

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
    // An empty expected text means restore must succeed. Otherwise the error text must match
    // exactly: a path or an empty or filled query gives the origin error, while a fragment or user
    // info is refused earlier as an invalid URL.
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
  // The normalised form has a lowercase scheme and host, no default port and a trailing slash; its
  // hex digest is 64 characters.
  EXPECT_EQ(key, sha256_hex("https://corv.games/"));
  EXPECT_EQ(key.size(), 64u);
  for (std::string_view spelling : {"https://corv.games", "https://CORV.Games/", "HTTPS://corv.games:443",
                                    "https://corv.games:443/"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(account_key(parsed(spelling)), key);
  }
  // A non-default port is part of the key, so 8443 differs from the implied 443, and two loopback
  // ports differ from each other.
  EXPECT_NE(account_key(parsed("https://corv.games:8443/")), key);
  EXPECT_NE(account_key(parsed("http://127.0.0.1:8080/")), account_key(parsed("http://127.0.0.1:8081/")));
}

}  // namespace
}  // namespace corvane
