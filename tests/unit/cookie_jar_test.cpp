/*
 * Tests the cookie code: reading and writing cookie dates and RFC 3339 times, parsing Set-Cookie
 * text and rewriting it in one fixed attribute order, and the CookieJar. The jar stores cookies
 * from responses, builds Cookie headers for requests, and saves and loads itself as a JSON array.
 * Every test passes the fixed moment kNow explicitly to store, cookie_header, save and load, so
 * expiry outcomes never depend on the clock. Most tests are tables run in a loop under
 * SCOPED_TRACE, and several check that a written form reads back to the same text.
 */
#include "account/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_url.hpp"

namespace corvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-05-04T09:15:00Z: every test runs at this fixed moment.
const Seconds kNow = Seconds{sys_days{2026y / May / 4}} + 9h + 15min;

using testing::parsed;

// Renders an optional time for comparison: "none" when absent, "unwritable" when format_rfc3339
// cannot write it, otherwise its RFC 3339 text.
std::string time_text(std::optional<Seconds> time) {
  return time ? format_rfc3339(*time).value_or("unwritable") : "none";
}

TEST(CookieDate, ReadsTheSpellingsServersUse) {
  // A two-digit year of 70 reads as 1970 and 69 as 2069, 1601 is the earliest year accepted, and a
  // numeric zone after the time is ignored, so +0200 still yields 09:15:00Z. Impossible dates or
  // times, a missing time, an unknown month, a three-digit day and a five-digit year give none.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", "2021-06-09T10:18:14Z"},
      {"Wednesday, 09-Jun-21 10:18:14 GMT", "2021-06-09T10:18:14Z"},
      {"Wed Jun  9 10:18:14 2021", "2021-06-09T10:18:14Z"},
      {"9 jun 2021 1:2:3", "2021-06-09T01:02:03Z"},
      {"Thu, 01-Jan-70 00:00:00 GMT", "1970-01-01T00:00:00Z"},
      {"31 Dec 69 23:59:59", "2069-12-31T23:59:59Z"},
      {"01 Jan 1601 00:00:00", "1601-01-01T00:00:00Z"},
      {"29 Feb 2024 00:00:00", "2024-02-29T00:00:00Z"},
      {"Sun, 04 May 2031 09:15:00 +0200", "2031-05-04T09:15:00Z"},  // offsets are not part of it
      {"31 Dec 1600 23:59:59", "none"},
      {"29 Feb 2023 00:00:00", "none"},
      {"31 Apr 2024 00:00:00", "none"},
      {"09 Jun 2021 24:00:00", "none"},
      {"09 Jun 2021 10:60:00", "none"},
      {"09 Jun 2021", "none"},
      {"09 Jux 2021 10:18:14", "none"},
      {"009 Jun 2021 10:18:14", "none"},
      {"09 Jun 20211 10:18:14", "none"},
      {"", "none"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(time_text(parse_cookie_date(text)), expected);
  }
}

TEST(CookieDate, WritesHttpAndRfc3339Forms) {
  const Seconds time = Seconds{sys_days{2031y / May / 4}} + 9h + 15min;
  EXPECT_EQ(format_http_date(time), "Sun, 04 May 2031 09:15:00 GMT");
  EXPECT_EQ(format_rfc3339(time), "2031-05-04T09:15:00Z");
  // latest_writable_time is the last second of 9999; one second later the RFC 3339 writer gives
  // nullopt, and one second before earliest_writable_time the HTTP writer does too.
  EXPECT_EQ(format_rfc3339(latest_writable_time()), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(latest_writable_time() + 1s), std::nullopt);
  EXPECT_EQ(format_http_date(earliest_writable_time() - 1s), std::nullopt);
}

TEST(CookieDate, ReadsRfc3339DateTimesOnly) {
  // Only full date-times with a zone are read; lowercase t and z are accepted and a fraction is
  // truncated. Offsets are applied, so 11:15+02:00 and 23:15-10:00 on the day before both become
  // 09:15Z. A missing zone, a space separator, short fields, an impossible date, hour 24, an empty
  // fraction, an offset without a colon, trailing text and the HTTP form all give none.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2031-05-04T09:15:00Z", "2031-05-04T09:15:00Z"},
      {"2031-05-04t09:15:00z", "2031-05-04T09:15:00Z"},
      {"2031-05-04T09:15:00.999Z", "2031-05-04T09:15:00Z"},
      {"2031-05-04T11:15:00+02:00", "2031-05-04T09:15:00Z"},
      {"2031-05-03T23:15:00-10:00", "2031-05-04T09:15:00Z"},
      {"2031-05-04T09:15:00", "none"},
      {"2031-05-04 09:15:00Z", "none"},
      {"31-05-04T09:15:00Z", "none"},
      {"2031-5-04T09:15:00Z", "none"},
      {"2031-02-30T09:15:00Z", "none"},
      {"2031-05-04T24:00:00Z", "none"},
      {"2031-05-04T09:15:00.Z", "none"},
      {"2031-05-04T09:15:00+0200", "none"},
      {"2031-05-04T09:15:00Z ", "none"},
      {"Sun, 04 May 2031 09:15:00 GMT", "none"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(time_text(parse_rfc3339(text)), expected);
  }
}

// Parsing and the fixed written form together: the written form shows every
// attribute the parser kept, in the order the saved blob needs.
TEST(SetCookie, ParsesAndRewritesInTheFixedForm) {
  // The written form puts name=value first, then HttpOnly, SameSite, Partitioned, Secure, Path,
  // Domain, Max-Age and Expires. Spaces around name and value are trimmed, a value may contain
  // '=', and the domain is lowercased and loses its leading dot; Partitioned and SameSite=None
  // both add Secure.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a=b", "a=b"},
      {" a = b c ;", "a=b c"},
      {"a=", "a="},
      {"a=b=c", "a=b=c"},
      {"a=b; Max-Age=60; Secure; path=/x; SAMESITE=strict; httponly; Domain=.Corv.Games; "
       "expires=Sun, 04-May-2031 09:15:00 GMT",
       "a=b; HttpOnly; SameSite=Strict; Secure; Path=/x; Domain=corv.games; Max-Age=60; "
       "Expires=Sun, 04 May 2031 09:15:00 GMT"},
      {"a=b; Partitioned", "a=b; Partitioned; Secure"},
      {"a=b; SameSite=None", "a=b; SameSite=None; Secure"},
      {"a=b; SameSite=Lax; SameSite=Bogus", "a=b; SameSite=Lax"},
      {"a=b; Secure=no", "a=b; Secure"},
      {"a=b; Path=relative", "a=b"},
      {"a=b; Path=/one; Path=two", "a=b"},
      {"a=b; Path=", "a=b"},
      {"a=b; Domain=corv.games; Domain=", "a=b; Domain=corv.games"},
      {"a=b; Domain=corv.games; Domain=.", "a=b"},
      {"a=b; Max-Age=12x", "a=b"},
      {"a=b; Max-Age=+5", "a=b"},
      {"a=b; Max-Age=-", "a=b"},
      {"a=b; Max-Age=-1", "a=b; Max-Age=-1"},
      {"a=b; Max-Age=99999999999999999999999", "a=b; Max-Age=9223372036854775807"},
      {"a=b; Expires=tomorrow", "a=b"},
      {"a=b; Unknown=1; ;;", "a=b"},
  };
  // An unknown SameSite value is ignored, and a Path that is empty or lacks a leading '/' removes
  // the path, even after a valid one. An empty Domain keeps the earlier domain while "." removes
  // it. Max-Age must be an optional '-' then digits, and it saturates at the int64 maximum.
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(text);
    const auto cookie = parse_set_cookie(text);
    ASSERT_TRUE(cookie);
    EXPECT_EQ(format_set_cookie(*cookie), written);
    // Rewriting is a fixed point: parsing the written text again gives the same written text.
    const auto again = parse_set_cookie(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(format_set_cookie(*again), written) << "the written form reads back the same";
  }
}

TEST(SetCookie, RefusesTextsThatAreNoCookie) {
  // Refused: text with no '=', an empty name even after trimming, a leading ';', and a first pair
  // without '=' even when a later pair has one.
  for (const std::string_view text : {"", "ab", "=b", " =b", "; a=b", "ab; c=d"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_set_cookie(text), std::nullopt);
  }
}

// One Set-Cookie text and the URL of the response that carried it.
struct Response {
  std::string_view set_cookie;
  std::string_view url;
};

// Responses are stored in order at kNow; header is the expected Cookie header for request_url, and
// empty means nothing is sent.
struct RetrievalCase {
  std::string_view name;
  std::vector<Response> responses;
  std::string_view request_url;
  std::string_view header;
};

TEST(CookieJar, StoresAndSendsByTheDomainPathAndSchemeRules) {
  // Host-only cookies go to their exact host. A Domain cookie goes to that domain and its
  // sub-domains, compared without case but not to look-alikes such as notcorv.games. It is refused
  // unless the response host is that domain or lies under it, and an IP address is accepted only
  // as its own domain.
  const RetrievalCase cases[] = {
      {"host-only to its host", {{"a=1", "https://corv.games/"}}, "https://corv.games/x", "a=1"},
      {"host-only not to sub-domains", {{"a=1", "https://corv.games/"}}, "https://api.corv.games/", ""},
      {"domain to itself", {{"a=1; Domain=corv.games", "https://api.corv.games/"}}, "https://corv.games/", "a=1"},
      {"domain to sub-domains", {{"a=1; Domain=.CORV.games", "https://corv.games/"}}, "https://www.api.corv.games/", "a=1"},
      {"domain not to look-alikes", {{"a=1; Domain=corv.games", "https://corv.games/"}}, "https://notcorv.games/", ""},
      {"foreign domain refused", {{"a=1; Domain=other.games", "https://corv.games/"}}, "https://other.games/", ""},
      {"sub-domain of the host refused", {{"a=1; Domain=api.corv.games", "https://corv.games/"}}, "https://api.corv.games/", ""},
      {"IP address with a suffix refused", {{"a=1; Domain=0.0.1", "http://127.0.0.1/"}}, "http://127.0.0.1/", ""},
      {"IP address as its own domain", {{"a=1; Domain=127.0.0.1", "http://127.0.0.1/"}}, "http://127.0.0.1/", "a=1"},
      {"Secure to https", {{"a=1; Secure", "http://corv.games/"}}, "https://corv.games/", "a=1"},
      {"Secure not to http", {{"a=1; Secure", "https://corv.games/"}}, "http://corv.games/", ""},
      {"SameSite=None not to http", {{"a=1; SameSite=None", "https://corv.games/"}}, "http://corv.games/", ""},
      {"HttpOnly to http", {{"a=1; HttpOnly", "https://corv.games/"}}, "http://corv.games/", "a=1"},
      {"HttpOnly not to other schemes", {{"a=1; HttpOnly", "https://corv.games/"}}, "ws://corv.games/", ""},
      {"plain cookie to other schemes", {{"a=1", "https://corv.games/"}}, "ws://corv.games/", "a=1"},
      {"path to itself", {{"a=1; Path=/docs", "https://corv.games/"}}, "https://corv.games/docs", "a=1"},
      {"path to children", {{"a=1; Path=/docs", "https://corv.games/"}}, "https://corv.games/docs/web", "a=1"},
      {"path not to siblings", {{"a=1; Path=/docs", "https://corv.games/"}}, "https://corv.games/docsets", ""},
      {"path not to parents", {{"a=1; Path=/docs/", "https://corv.games/"}}, "https://corv.games/docs", ""},
      {"path is case-sensitive", {{"a=1; Path=/docs", "https://corv.games/"}}, "https://corv.games/Docs", ""},
      {"default path from the request", {{"a=1", "https://corv.games/api/v1/me?x=/y"}}, "https://corv.games/api/v1/x", "a=1"},
      {"default path not above it", {{"a=1", "https://corv.games/api/v1/me"}}, "https://corv.games/api", ""},
      {"default path of a top-level file", {{"a=1", "https://corv.games/me"}}, "https://corv.games/", "a=1"},
      {"longer paths first, then oldest",
       {{"a=1", "https://corv.games/"}, {"b=2; Path=/x/y", "https://corv.games/"},
        {"c=3; Path=/x", "https://corv.games/"}, {"d=4", "https://corv.games/"}},
       "https://corv.games/x/y/z", "b=2; c=3; a=1; d=4"},
      {"replacement keeps the place",
       {{"a=1", "https://corv.games/"}, {"b=2", "https://corv.games/"}, {"a=3", "https://corv.games/"}},
       "https://corv.games/", "a=3; b=2"},
      {"host-only and domain cookie share a slot",
       {{"a=1", "https://corv.games/"}, {"a=2; Domain=corv.games", "https://corv.games/"}},
       "https://corv.games/", "a=2"},
      {"same name on another path is another cookie",
       {{"a=1; Path=/", "https://corv.games/"}, {"a=2; Path=/x", "https://corv.games/"}},
       "https://corv.games/x", "a=2; a=1"},
      {"Max-Age=0 deletes",
       {{"a=1", "https://corv.games/"}, {"b=2", "https://corv.games/"}, {"a=; Max-Age=0", "https://corv.games/"}},
       "https://corv.games/", "b=2"},
      {"negative Max-Age deletes",
       {{"a=1", "https://corv.games/"}, {"a=1; Max-Age=-5", "https://corv.games/"}},
       "https://corv.games/", ""},
      {"Expires in the past deletes",
       {{"a=1", "https://corv.games/"}, {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "https://corv.games/"}},
       "https://corv.games/", ""},
      {"deletion needs the same path",
       {{"a=1", "https://corv.games/"}, {"a=; Max-Age=0; Path=/x", "https://corv.games/"}},
       "https://corv.games/", "a=1"},
      {"Max-Age wins over a past Expires",
       {{"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60", "https://corv.games/"}},
       "https://corv.games/", "a=1"},
      {"a negative Max-Age wins over a future Expires",
       {{"a=1; Max-Age=-1; Expires=Sun, 04 May 2031 09:15:00 GMT", "https://corv.games/"}},
       "https://corv.games/", ""},
      {"rejected text changes nothing",
       {{"a=1", "https://corv.games/"}, {"a", "https://corv.games/"}, {"=2", "https://corv.games/"}},
       "https://corv.games/", "a=1"},
  };
  // Secure and SameSite=None cookies are stored from http but sent only over https; HttpOnly ones
  // go to http and https but not ws, where plain cookies still go. A path matches itself and paths
  // below it at a '/' boundary, case-sensitively. The default path is the response path up to its
  // last '/', query excluded: /api/v1/me?x=/y gives /api/v1, and /me gives /.
  for (const auto& [name, responses, request_url, header] : cases) {
    SCOPED_TRACE(name);
    CookieJar jar;
    // The header lists longer paths first, then older cookies. A cookie with the same name, domain
    // and path replaces the old one in its creation place, host-only or not, while another path
    // makes a second cookie. Max-Age of 0 or below, or a past Expires, deletes the matching
    // cookie, with Max-Age taking precedence over Expires either way.
    for (const auto& [set_cookie, url] : responses) {
      // Store results are discarded because some cases are refused on purpose; only the resulting
      // header is checked.
      static_cast<void>(jar.store(set_cookie, parsed(url), kNow));
    }
    EXPECT_EQ(jar.cookie_header(parsed(request_url), kNow), header);
  }
}

TEST(CookieJar, StoreTellsWhichValuesItRefused) {
  CookieJar jar;
  const Url url = parsed("https://corv.games/");
  // store reports true for a deletion too; false means the text was refused and the jar kept as it
  // was.
  EXPECT_TRUE(jar.store("a=1", url, kNow));
  EXPECT_TRUE(jar.store("a=1; Max-Age=0", url, kNow));
  EXPECT_FALSE(jar.store("a=1; Domain=other.games", url, kNow));
  EXPECT_FALSE(jar.store("no value", url, kNow));
}

TEST(CookieJar, ExpiryComesFromMaxAgeBeforeExpires) {
  // Max-Age counts from kNow, so 3600 gives 10:15 the same day and overrides Expires. An
  // unreadable Max-Age falls back to Expires, and an expiry beyond the writable range is held at
  // the last second of 9999.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a=1", "none"},
      {"a=1; Expires=Sun, 04 May 2031 09:15:00 GMT", "2031-05-04T09:15:00Z"},
      {"a=1; Expires=Sun, 04 May 2031 09:15:00 GMT; Max-Age=3600", "2026-05-04T10:15:00Z"},
      {"a=1; Max-Age=3600; Expires=bogus", "2026-05-04T10:15:00Z"},
      {"a=1; Max-Age=bogus; Expires=Sun, 04 May 2031 09:15:00 GMT", "2031-05-04T09:15:00Z"},
      {"a=1; Max-Age=9223372036854775807", "9999-12-31T23:59:59Z"},
  };
  for (const auto& [set_cookie, expiry] : cases) {
    SCOPED_TRACE(set_cookie);
    CookieJar jar;
    ASSERT_TRUE(jar.store(set_cookie, parsed("https://corv.games/"), kNow));
    ASSERT_EQ(jar.cookies().size(), 1u);
    EXPECT_EQ(time_text(jar.cookies()[0].expires_at), expiry);
  }
}

TEST(CookieJar, ExpiredCookiesAreNotSent) {
  CookieJar jar;
  const Url url = parsed("https://corv.games/");
  ASSERT_TRUE(jar.store("a=1; Max-Age=60", url, kNow));
  // Expiry is exclusive: at kNow + 60s a Max-Age=60 cookie counts as expired, while one second
  // earlier it is still sent.
  EXPECT_EQ(jar.cookie_header(url, kNow + 59s), "a=1");
  EXPECT_EQ(jar.cookie_header(url, kNow + 60s), "");
}

// set_cookies are stored from request_url at kNow, and saved is the exact JSON text save must
// produce.
struct SavedCase {
  std::string_view name;
  std::vector<std::string_view> set_cookies;
  std::string_view request_url;
  std::string_view saved;
};

TEST(CookieJar, SavesInTheFixedForm) {
  // Each element holds the rewritten Set-Cookie text and the path, with a flag that is true when a
  // Path attribute gave it and false for a default path. It also holds the domain as HostOnly or
  // Suffix and the expiry as SessionEnd or an AtUtc time fixed at store, with Max-Age winning over
  // Expires.
  const SavedCase cases[] = {
      {"empty jar", {}, "https://corv.games/", "[]"},
      {"host-only session cookie",
       {"sid=abc123"},
       "https://corv.games/api/me",
       R"([{"raw_cookie":"sid=abc123","path":["/api",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])"},
      {"domain cookie with every attribute",
       {"sid=abc; Secure; HttpOnly; SameSite=Lax; Path=/; Domain=.Corv.Games; Max-Age=3600; "
        "Expires=Sun, 04 May 2031 09:15:00 GMT"},
       "https://api.corv.games/auth",
       R"([{"raw_cookie":"sid=abc; HttpOnly; SameSite=Lax; Secure; Path=/; Domain=corv.games; Max-Age=3600; Expires=Sun, 04 May 2031 09:15:00 GMT","path":["/",true],"domain":{"Suffix":"corv.games"},"expires":{"AtUtc":"2026-05-04T10:15:00Z"}}])"},
      {"persistent cookie from Expires",
       {"pref=dark; expires=Sunday, 04-May-31 09:15:00 GMT"},
       "https://corv.games/",
       R"([{"raw_cookie":"pref=dark; Expires=Sun, 04 May 2031 09:15:00 GMT","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":{"AtUtc":"2031-05-04T09:15:00Z"}}])"},
      {"Partitioned is written with Secure",
       {"p=1; Partitioned; SameSite=Strict"},
       "https://corv.games/",
       R"([{"raw_cookie":"p=1; SameSite=Strict; Partitioned; Secure","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])"},
      {"SameSite=None is written with Secure",
       {"n=1; samesite=none; path=/games"},
       "https://corv.games/",
       R"([{"raw_cookie":"n=1; SameSite=None; Secure; Path=/games","path":["/games",true],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])"},
      {"expiry past the year 9999",
       {"long=1; Max-Age=999999999999"},
       "http://127.0.0.1:8080/",
       R"([{"raw_cookie":"long=1; Max-Age=999999999999","path":["/",false],"domain":{"HostOnly":"127.0.0.1"},"expires":{"AtUtc":"9999-12-31T23:59:59Z"}}])"},
      {"characters JSON escapes",
       {"q=\"a\\b\"\tc"},
       "https://corv.games/",
       R"([{"raw_cookie":"q=\"a\\b\"\tc","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])"},
      {"creation order, replacement in place",
       {"a=1", "b=2; Max-Age=60", "a=3"},
       "https://corv.games/",
       R"([{"raw_cookie":"a=3","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"},)"
       R"({"raw_cookie":"b=2; Max-Age=60","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":{"AtUtc":"2026-05-04T09:16:00Z"}}])"},
  };
  for (const auto& [name, set_cookies, request_url, saved] : cases) {
    SCOPED_TRACE(name);
    CookieJar jar;
    for (const auto set_cookie : set_cookies) {
      ASSERT_TRUE(jar.store(set_cookie, parsed(request_url), kNow));
    }
    auto text = jar.save(kNow);
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, saved);
    // Loading and saving again must reproduce the text exactly, so order, escaping and expiry
    // survive the round trip.
    auto loaded = CookieJar::load(*text, kNow);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->save(kNow), *text) << "saving a loaded jar gives the same text";
  }
}

TEST(CookieJar, SavesOnlyCookiesThatHaveNotExpired) {
  CookieJar jar;
  const Url url = parsed("https://corv.games/");
  // At kNow + 10s the Max-Age=10 cookie has reached its expiry and is left out, while the session
  // cookie stays.
  ASSERT_TRUE(jar.store("short=1; Max-Age=10", url, kNow));
  ASSERT_TRUE(jar.store("session=1", url, kNow));
  EXPECT_EQ(jar.save(kNow + 10s),
            R"([{"raw_cookie":"session=1","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])");
}

// Texts that are not UTF-8 can reach the jar only through its own callers,
// never through the session (which filters them); the writer's refusal is an error.
TEST(CookieJar, SaveFailsOnTextThatIsNotUtf8) {
  CookieJar jar;
  ASSERT_TRUE(jar.store("a=\xff", parsed("https://corv.games/"), kNow));
  EXPECT_FALSE(jar.save(kNow));
}

// Builds one saved element by pasting JSON fragments in unescaped, so callers pass domain, expires
// and path already as JSON text; path defaults to ["/",false].
std::string entry(std::string_view raw, std::string_view domain, std::string_view expires,
                  std::string_view path = R"(["/",false])") {
  return std::string(R"({"raw_cookie":")") + std::string(raw) + R"(","path":)" + std::string(path) +
         R"(,"domain":)" + std::string(domain) + R"(,"expires":)" + std::string(expires) + "}";
}

// JSON fragments for a host-only corv.games domain and a session expiry, shared by the load
// tables.
constexpr std::string_view kHost = R"({"HostOnly":"corv.games"})";
constexpr std::string_view kSession = R"("SessionEnd")";

TEST(CookieJar, LoadsTheSavedFormLeniently) {
  struct Case {
    std::string name;
    std::string saved;
    std::string header;  // for https://corv.games/x/y
  };
  // Path and domain come from their JSON keys, Secure and HttpOnly from the raw text, and a saved
  // expiry is kept as read. An expiry equal to kNow is dropped, while 10:15:01+01:00 is 09:15:01Z,
  // one second after kNow, so that cookie stays. A later duplicate replaces the earlier one in its
  // slot unless it has already expired. NotPresent and Empty domains load but never match.
  const Case cases[] = {
      {"empty array with whitespace", " [ ]\n\t", ""},
      {"other keys ignored",
       R"([{"extra":1,"raw_cookie":"a=1","expires":"SessionEnd","domain":{"HostOnly":"corv.games"},"path":["/",false],"more":[]}])",
       "a=1"},
      {"path and domain from their keys, not from the text",
       "[" + entry("a=1; Path=/elsewhere; Domain=other.games", R"({"Suffix":"corv.games"})", kSession, R"(["/x",true])") + "]",
       "a=1"},
      {"Secure and HttpOnly from the text",
       "[" + entry("a=1; Secure; HttpOnly", kHost, kSession) + "]", "a=1"},
      {"NotPresent and Empty read but never sent",
       "[" + entry("a=1", R"("NotPresent")", kSession) + "," + entry("b=1", R"("Empty")", kSession) + "]", ""},
      {"expiry read, not recomputed from Max-Age",
       "[" + entry("a=1; Max-Age=1", kHost, R"({"AtUtc":"2026-05-04T09:15:01Z"})") + "]", "a=1"},
      {"expiry at this second dropped",
       "[" + entry("a=1", kHost, R"({"AtUtc":"2026-05-04T09:15:00Z"})") + "," + entry("b=2", kHost, kSession) + "]",
       "b=2"},
      {"expiry with an offset",
       "[" + entry("a=1", kHost, R"({"AtUtc":"2026-05-04T10:15:01+01:00"})") + "]", "a=1"},
      {"expiry past the year 9999 kept at its end",
       "[" + entry("a=1", kHost, R"({"AtUtc":"9999-12-31T23:59:59-01:00"})") + "]", "a=1"},
      {"later duplicate replaces earlier",
       "[" + entry("a=1", kHost, kSession) + "," + entry("b=2", kHost, kSession) + "," + entry("a=3", kHost, kSession) + "]",
       "a=3; b=2"},
      {"expired duplicate leaves the earlier one",
       "[" + entry("a=1", kHost, kSession) + "," + entry("a=3", kHost, R"({"AtUtc":"2020-01-01T00:00:00Z"})") + "]",
       "a=1"},
  };
  for (const auto& [name, saved, header] : cases) {
    SCOPED_TRACE(name);
    auto jar = CookieJar::load(saved, kNow);
    ASSERT_TRUE(jar) << jar.error().to_string();
    EXPECT_EQ(jar->cookie_header(parsed("https://corv.games/x/y"), kNow), header);
    EXPECT_TRUE(jar->save(kNow)) << "a loaded jar can always be saved again";
  }
}

TEST(CookieJar, RefusesBlobsOfAnotherForm) {
  // Loading is strict about structure: a single bad element among valid ones, a duplicate key or
  // text after the array refuses the whole blob.
  const std::pair<std::string, std::string> cases[] = {
      {"not JSON", "sid=abc"},
      {"empty", ""},
      {"not an array", R"({"raw_cookie":"a=1"})"},
      {"text after the array", "[] []"},
      {"element not an object", "[1]"},
      {"missing expires", R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"HostOnly":"corv.games"}}])"},
      {"missing raw_cookie", R"([{"path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])"},
      {"duplicate key", R"([{"raw_cookie":"a=1","raw_cookie":"b=1","path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])"},
      {"raw_cookie not a cookie", "[" + entry("novalue", kHost, kSession) + "]"},
      {"raw_cookie not a string", R"([{"raw_cookie":5,"path":["/",false],"domain":{"HostOnly":"corv.games"},"expires":"SessionEnd"}])"},
      {"path of one item", "[" + entry("a=1", kHost, kSession, R"(["/"])") + "]"},
      {"path flag not a boolean", "[" + entry("a=1", kHost, kSession, R"(["/",0])") + "]"},
      {"path not a string", "[" + entry("a=1", kHost, kSession, R"([1,false])") + "]"},
      {"unknown domain form", "[" + entry("a=1", R"({"Exact":"corv.games"})", kSession) + "]"},
      {"domain with two tags", "[" + entry("a=1", R"({"HostOnly":"a","Suffix":"b"})", kSession) + "]"},
      {"domain name not a string", "[" + entry("a=1", R"({"HostOnly":1})", kSession) + "]"},
      {"unknown expiry form", "[" + entry("a=1", kHost, R"("Never")") + "]"},
      {"AtUtc not RFC 3339", "[" + entry("a=1", kHost, R"({"AtUtc":"2031-05-04 09:15:00"})") + "]"},
      {"AtUtc a number", "[" + entry("a=1", kHost, R"({"AtUtc":1967000000})") + "]"},
      {"bad UTF-8", "[" + entry("a=\xc3\x28", kHost, kSession) + "]"},
      {"one bad element among good ones", "[" + entry("a=1", kHost, kSession) + ",{}]"},
  };
  for (const auto& [name, saved] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(CookieJar::load(saved, kNow));
  }
}

}  // namespace
}  // namespace corvane
