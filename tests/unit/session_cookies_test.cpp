/*
 * Tests SessionCookies, a cookie jar whose clock the test controls. set_cookies takes Set-Cookie
 * values for a URL, and cookies builds the Cookie header for a URL, or nullopt when nothing
 * applies. session_blob writes session and unexpired cookies as JSON, and load rebuilds a jar from
 * such bytes. An unreadable blob gives an empty jar that still works. All jars from one fixture
 * share a clock, so advance() ages cookies already stored.
 */
#include "account/session_cookies.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parsed_url.hpp"

namespace corvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The sign-in instant is 2026-05-04 09:15:00 UTC. Max-Age=60 from here gives the 09:16:00 expiry
// written in the blob below.
const Seconds kSignIn = Seconds{sys_days{2026y / May / 4}} + 9h + 15min;

using testing::parsed;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A clock the test moves by hand.
class SessionCookiesTest : public ::testing::Test {
 protected:
  SessionCookies::Clock clock() {
    // The lambda holds its own copy of the shared pointer, so it sees every later advance() and
    // stays valid after the fixture changes it.
    return [now = now_] { return *now; };
  }
  void advance(seconds by) { *now_ += by; }

  std::shared_ptr<SessionCookies> fresh() { return std::make_shared<SessionCookies>(clock()); }
  std::shared_ptr<SessionCookies> load(std::string_view blob) {
    return SessionCookies::load(bytes_of(blob), clock());
  }

  const Url api_ = parsed("https://corv.games/api/me");

 private:
  std::shared_ptr<Seconds> now_ = std::make_shared<Seconds>(kSignIn);
};

// A value with a byte above 0x7e, or any control byte other than tab, is skipped alone, and other
// values in the same response are kept. "nonsense" has no name=value, and Domain=other.games does
// not match corv.games, so the jar refuses both.
TEST_F(SessionCookiesTest, SkipsValuesWithBytesOutsideVisibleAscii) {
  struct Case {
    std::string name;
    std::vector<std::string> values;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"byte 0x80", {"a=caf\x80", "b=2"}, "b=2"},
      {"byte 0xff after a good value", {"b=2", "a=\xff"}, "b=2"},
      {"UTF-8 text", {"a=caf\xc3\xa9"}, std::nullopt},
      {"control byte", {"a=1\x01"}, std::nullopt},
      {"DEL", {"a=1\x7f"}, std::nullopt},
      {"NUL", {std::string("a=1\0b", 5)}, std::nullopt},
      {"tab allowed", {"a=1\t2; Path=/"}, "a=1\t2"},
      {"jar-refused value among good ones", {"nonsense", "b=2; Domain=other.games", "c=3"}, "c=3"},
  };
  for (const auto& [name, values, header] : cases) {
    SCOPED_TRACE(name);
    auto session = fresh();
    session->set_cookies(values, api_);
    EXPECT_EQ(session->cookies(api_), header);
  }
}

// An empty jar gives nullopt rather than an empty header.
TEST_F(SessionCookiesTest, GivesNoHeaderWhenNothingGoesOrTheTextCannotBeOne) {
  EXPECT_EQ(fresh()->cookies(api_), std::nullopt);

  // Only a loaded blob can bring such text in; the request then goes without cookies.
  const auto with_raw = [](std::string_view raw) {
    // The JSON escapes let control bytes reach raw_cookie through load, which set_cookies would
    // have refused.
    return std::string(R"([{"raw_cookie":")") + std::string(raw) +
           R"(","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])";
  };
  EXPECT_EQ(load(with_raw("a=1\\u0001"))->cookies(api_), std::nullopt);
  EXPECT_EQ(load(with_raw("a=1\\u007f"))->cookies(api_), std::nullopt);
  EXPECT_EQ(load(with_raw("a=1\\n"))->cookies(api_), std::nullopt);
  EXPECT_EQ(load(with_raw("a=1\\t2"))->cookies(api_), "a=1\t2");
  // UTF-8 text from a loaded blob is sent as it is, while a header that would hold a control byte
  // other than tab is not sent.
  EXPECT_EQ(load(with_raw("a=caf\xc3\xa9"))->cookies(api_), "a=caf\xc3\xa9");
}

TEST_F(SessionCookiesTest, BlobHoldsSessionAndUnexpiredCookies) {
  auto session = fresh();
  EXPECT_EQ(session->session_blob(), "[]");

  const std::vector<std::string> response = {"sid=abc; HttpOnly; Secure; Path=/",
                                             "short=1; Max-Age=60; Path=/"};
  session->set_cookies(response, api_);
  auto blob = session->session_blob();
  ASSERT_TRUE(blob);
  // The stored raw_cookie is rewritten with Max-Age after Path, and a Max-Age becomes an absolute
  // AtUtc time.
  EXPECT_EQ(*blob,
            R"([{"raw_cookie":"sid=abc; HttpOnly; Secure; Path=/","path":["/",true],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"},)"
            R"({"raw_cookie":"short=1; Path=/; Max-Age=60","path":["/",true],"domain":{"HostOnly":"corv.games"},"expires":{"AtUtc":"2026-05-04T09:16:00Z"}}])");

  // 60 seconds brings the clock exactly to 09:16:00, and the cookie is gone, so a cookie counts as
  // expired at its expiry instant.
  advance(60s);
  EXPECT_EQ(session->session_blob(),
            R"([{"raw_cookie":"sid=abc; HttpOnly; Secure; Path=/","path":["/",true],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])");
}

TEST_F(SessionCookiesTest, OnlyCookieExpiredASecondAgoGivesAnEmptyBlob) {
  auto session = fresh();
  const std::vector<std::string> response = {"sid=abc; Max-Age=10"};
  session->set_cookies(response, api_);
  advance(11s);
  EXPECT_EQ(session->session_blob(), "[]");
}

TEST_F(SessionCookiesTest, SignInSurvivesSaveAndLoad) {
  auto session = fresh();
  const std::vector<std::string> response = {
      "sid=abc; HttpOnly; Secure; Path=/; Domain=corv.games",
      "csrf=x1; SameSite=Strict; Max-Age=3600",
      "pref=dark; Expires=Sun, 04 May 2031 09:15:00 GMT; Path=/api",
      "part=1; Partitioned; Path=/",
      "cross=1; SameSite=None; Path=/",
  };
  session->set_cookies(response, api_);
  auto blob = session->session_blob();
  ASSERT_TRUE(blob);

  // After 24 hours csrf, with its 3600-second life, has expired. pref, with the longer path /api,
  // comes first in the header.
  advance(24h);  // the next start, a day later: csrf has expired by then
  auto restored = load(*blob);
  EXPECT_EQ(restored->cookies(parsed("https://corv.games/api/me")),
            "pref=dark; sid=abc; part=1; cross=1");
  // Only sid set a Domain, so only it reaches the www subdomain. The others stay host-only.
  EXPECT_EQ(restored->cookies(parsed("https://www.corv.games/")), "sid=abc");
  // Secure, Partitioned and SameSite=None cookies stay HTTPS-only across the restart.
  EXPECT_EQ(session->cookies(parsed("http://corv.games/api/x")), "pref=dark");
  EXPECT_EQ(restored->cookies(parsed("http://corv.games/api/x")), "pref=dark");

  auto saved_again = restored->session_blob();
  ASSERT_TRUE(saved_again);
  EXPECT_EQ(saved_again->find("csrf"), std::string::npos);
}

// One bad element discards the whole blob, even after a good cookie. Each case gives an empty jar
// rather than null.
TEST_F(SessionCookiesTest, UnreadableBlobsGiveAnEmptyJar) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"not JSON", "sid=abc"},
      {"empty", ""},
      {"element without expires",
       R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"HostOnly":"corv.games"}}])"},
      {"bad UTF-8",
       "[{\"raw_cookie\":\"a=\xff\",\"path\":[\"/\",false],\"domain\":{\"HostOnly\":\"corv.games\"},"
       "\"expires\":\"SessionEnd\"}]"},
      {"AtUtc not RFC 3339",
       R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":{"AtUtc":"May 4 2031"}}])"},
      {"good cookie before a bad one",
       R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"},[]])"},
  };
  for (const auto& [name, blob] : cases) {
    SCOPED_TRACE(name);
    auto session = load(blob);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->cookies(api_), std::nullopt);
    EXPECT_EQ(session->session_blob(), "[]");
    // The empty jar works like any other.
    const std::vector<std::string> response = {"sid=new"};
    session->set_cookies(response, api_);
    EXPECT_EQ(session->cookies(api_), "sid=new");
  }
}

// One cookie expired a second before sign-in and one expires a second after. After one second the
// clock reaches the second expiry, and the jar sends nothing.
TEST_F(SessionCookiesTest, LoadKeepsTheValidOfOneExpiredAndOneValid) {
  auto session = load(
      R"([{"raw_cookie":"old=1","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":{"AtUtc":"2026-05-04T09:14:59Z"}},)"
      R"({"raw_cookie":"sid=2","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":{"AtUtc":"2026-05-04T09:15:01Z"}}])");
  EXPECT_EQ(session->cookies(api_), "sid=2");
  advance(1s);
  EXPECT_EQ(session->cookies(api_), std::nullopt);
}

}  // namespace
}  // namespace corvane
