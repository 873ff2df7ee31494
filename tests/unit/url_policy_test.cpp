#include "core/url_policy.hpp"

#include <gtest/gtest.h>

#include "parsed_url.hpp"

namespace corvane {
namespace {

using testing::parsed;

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
    // Each text is parsed once and the same Url is checked in both modes, so the two columns
    // differ only by LocalAccess.
    Url url = parsed(text);
    auto strict_result = check_url(url, LocalAccess::refused);
    auto local_result = check_url(url, LocalAccess::allowed);
    // An empty string stands for success, letting one column hold either outcome.
    EXPECT_EQ(strict_result ? "" : strict_result.error().to_string(), strict);
    EXPECT_EQ(local_result ? "" : local_result.error().to_string(), local);
  }
}

}  // namespace
}  // namespace corvane
