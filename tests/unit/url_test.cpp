/*
 * Checks the URL parser and the form encoder against tables of cases. Generated cases compare
 * every component of each parsed URL and its serialisation. Hand-written tables fix error
 * messages, places where the parser departs from Node, default ports, special schemes, origin
 * comparison and normalisation. Most loops parse through the helper parse, which parses an
 * optional base first and then the input against it. Each loop wraps its checks in SCOPED_TRACE
 * with text from describe, so a failure names the input and base. A seeded random test checks that
 * anything accepted parses back from its href to the same href.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using namespace std::string_view_literals;

// Fields that are optional compare nullopt, meaning the component is absent, separately from an
// empty string, so an empty password or query differs from none at all.
struct Expected {
  std::string_view href;
  std::string_view origin;
  std::string_view username;
  std::optional<std::string_view> password;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// A generated parse case: the input is parsed alone when base is nullopt, otherwise against the
// parsed base.
struct UrlCase {
  std::string_view input;
  std::optional<std::string_view> base;
  std::optional<Expected> expected;  // none: the parse fails
};

// A generated form-encoding case: the name and value pairs in order, and the exact string
// form_urlencoded must give for them.
struct FormCase {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view expected;
};

// url_cases and form_urlencoded_cases, generated from Node.
#include "url_cases.inc"

// The base is parsed on its own first, so a base that fails is reported with its own error behind
// a prefix rather than as a failure of the input. With no base the input must stand alone.
Result<Url> parse(std::string_view input, std::optional<std::string_view> base) {
  if (!base) return Url::parse(input);
  const Result<Url> base_url = Url::parse(*base);
  if (!base_url) return fail("base does not parse: " + base_url.error().to_string());
  return Url::parse(input, *base_url);
}

// Builds the trace text, for example input "y" against "mailto:x", leaving out the base part when
// there is none.
std::string describe(std::string_view input, std::optional<std::string_view> base) {
  std::string text = "input \"" + std::string(input) + "\"";
  if (base) text += " against \"" + std::string(*base) + "\"";
  return text;
}

TEST(Url, MatchesNodeOnHandPickedCases) {
  for (const auto& [input, base, expected] : url_cases) {
    SCOPED_TRACE(describe(input, base));
    const Result<Url> url = parse(input, base);
    // A case with no expected row must fail to parse.
    if (!expected) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    // ASSERT ends the test at the first unexpected failure, so the accessors below only run on a
    // URL that parsed.
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(url->href(), expected->href);
    EXPECT_EQ(url->origin(), expected->origin);
    EXPECT_EQ(url->username(), expected->username);
    // Comparing optionals checks presence as well as text, so an empty password and an absent one
    // are told apart.
    EXPECT_EQ(url->password(), expected->password);
    EXPECT_EQ(url->host(), expected->host);
    EXPECT_EQ(url->port(), expected->port);
    EXPECT_EQ(url->path(), expected->path);
    EXPECT_EQ(url->query(), expected->query);
    EXPECT_EQ(url->fragment(), expected->fragment);
  }
}

// Each expected href is parsed again with no base, so it must be absolute and serialise to itself;
// this makes serialising idempotent across all generated cases that succeed.
TEST(Url, ParsingTheSerialisationGivesItBack) {
  for (const auto& [input, base, expected] : url_cases) {
    if (!expected) continue;
    SCOPED_TRACE(describe(input, base));
    const Result<Url> again = Url::parse(expected->href);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->href(), expected->href);
  }
}

// Empty input, a bare host and an absolute path all count as relative, so they fail for want of a
// base. A host whose last label reads as a number, as in foo.09, is taken as IPv4 and fails as
// such.
TEST(Url, FailuresSayWhatIsWrong) {
  const struct {
    std::string_view input;
    std::optional<std::string_view> base;
    std::string_view error;
  } cases[] = {
      {"", std::nullopt, "relative URL without a base"},
      {"example.com", std::nullopt, "relative URL without a base"},
      {"/api/me", std::nullopt, "relative URL without a base"},
      {"y", "mailto:x", "relative URL with a cannot-be-a-base base"},
      {"https://exa mple.com", std::nullopt, "invalid domain character"},
      {"http://a%00b", std::nullopt, "invalid domain character"},
      {"foo://a b/", std::nullopt, "invalid domain character"},
      {"http://[::1", std::nullopt, "invalid IPv6 address"},
      {"http://[1::2::3]", std::nullopt, "invalid IPv6 address"},
      {"http://1.2.3.4.5", std::nullopt, "invalid IPv4 address"},
      {"http://256.256.256.256", std::nullopt, "invalid IPv4 address"},
      {"http://foo.09", std::nullopt, "invalid IPv4 address"},
      {"http://h:99999", std::nullopt, "invalid port number"},
      {"http://h:8a", std::nullopt, "invalid port number"},
      {"http://", std::nullopt, "empty host"},
      {"http://user@/", std::nullopt, "empty host"},
      {"https://%C2%AD/", std::nullopt, "empty host"},
      {"https://xn--a.com", std::nullopt, "invalid international domain name"},
      {"https://a\u200db.com", std::nullopt, "invalid international domain name"},
  };
  // Each input must fail, and error().to_string() must match the message exactly.
  for (const auto& [input, base, error] : cases) {
    SCOPED_TRACE(describe(input, base));
    const Result<Url> url = parse(input, base);
    ASSERT_FALSE(url) << "parsed as " << url->href();
    EXPECT_EQ(url.error().to_string(), error);
  }
}

// Node's URL (ada) departs from the URL Standard on these; we follow the Standard.
TEST(Url, FollowsTheStandardWhereNodeDoesNot) {
  const struct {
    std::string_view input;
    std::string_view href;
  } cases[] = {
      {"foo://h/..", "foo://h/"},
      {"foo:/..", "foo:/"},
      {"http://h/x/.a/.#", "http://h/x/.a/#"},
      {"ftp://h//.6/api/.?x", "ftp://h//.6/api/?x"},
      {"http://h/a/.x/../", "http://h/a/"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(describe(input, std::nullopt));
    const Result<Url> url = Url::parse(input);
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(url->href(), href);
  }
}

// port_or_known_default gives the written port if there is one, else the scheme's default, so
// https gives 443 and https with :8443 gives 8443. It gives nullopt for file, for foo without a
// port and for mailto. The table marks http, https, ws, wss, ftp and file as special, and foo and
// mailto as not.
TEST(Url, DefaultPortsAndSpecialSchemes) {
  const struct {
    std::string_view input;
    std::optional<std::uint16_t> port_or_default;
    bool special;
  } cases[] = {
      {"http://h/", 80, true},         {"https://h/", 443, true},   {"https://h:8443/", 8443, true},
      {"ws://h/", 80, true},           {"wss://h/", 443, true},     {"ftp://h/", 21, true},
      {"file:///x", std::nullopt, true}, {"foo://h/", std::nullopt, false}, {"foo://h:7/", 7, false},
      {"mailto:x", std::nullopt, false},
  };
  for (const auto& [input, port_or_default, special] : cases) {
    SCOPED_TRACE(describe(input, std::nullopt));
    const Result<Url> url = Url::parse(input);
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(url->port_or_known_default(), port_or_default);
    EXPECT_EQ(url->is_special(), special);
  }
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool same;
  } cases[] = {
      {"https://example.com/", "https://EXAMPLE.com:443/api/me?x#y", true},
      {"https://user:pw@example.com/", "https://example.com/", true},
      {"http://127.1:8080/", "http://127.0.0.1:8080/x", true},
      {"http://[0:0::1]/", "http://[::1]:80/", true},
      {"https://example.com/", "http://example.com/", false},
      {"https://example.com/", "https://example.com:8443/", false},
      {"https://example.com/", "https://www.example.com/", false},
      {"http://h:80/", "ws://h:80/", false},
      {"blob:https://example.com/uuid", "https://example.com/", true},
      {"file:///x", "file:///x", false},
      {"foo://h/", "foo://h/", false},
      {"mailto:x", "mailto:x", false},
  };
  for (const auto& [a, b, same] : cases) {
    SCOPED_TRACE(std::string(a) + " and " + std::string(b));
    const Result<Url> first = Url::parse(a);
    const Result<Url> second = Url::parse(b);
    ASSERT_TRUE(first && second);
    // Both directions are checked, so same_origin must be symmetric.
    EXPECT_EQ(first->same_origin(*second), same);
    EXPECT_EQ(second->same_origin(*first), same);
  }
}

// Upper case, a written default port, a leading zero in the port, surrounding spaces and an inner
// tab all vanish in parsing. So every form serialises to one href ending in the root path, and to
// one origin without it.
TEST(Url, OriginsWrittenDifferentlySerialiseAlike) {
  const std::string_view forms[] = {"https://Corv.Games", "https://corv.games/", "HTTPS://CORV.GAMES:443",
                                    "https://corv.games:0443/", " https://corv.games\t/ "};
  for (std::string_view form : forms) {
    SCOPED_TRACE(describe(form, std::nullopt));
    const Result<Url> url = Url::parse(form);
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(url->href(), "https://corv.games/");
    EXPECT_EQ(url->origin(), "https://corv.games");
  }
}

// Each generated pair list must encode to exactly the string Node's URLSearchParams produced; the
// trace shows that string.
TEST(FormUrlencoded, MatchesUrlSearchParams) {
  for (const auto& [pairs, expected] : form_urlencoded_cases) {
    SCOPED_TRACE(std::string(expected));
    EXPECT_EQ(form_urlencoded(pairs), expected);
  }
}

// Random URL-ish text: the parser never crashes, and whatever it accepts
// serialises to a URL that parses back to itself.
TEST(Url, RandomInputParsesOrFailsCleanly) {
  // Prefixes and pieces mix so the inputs reach scheme, authority, host and path parsing with
  // dots, separators, brackets, percent escapes, control bytes and raw non-ASCII bytes.
  constexpr std::string_view prefixes[] = {"", "http://", "https://", "https:", "ws://", "foo://", "file:///"};
  constexpr std::string_view pieces[] = {
      "a",  "B",   "0",   "9",    "x",  ".",   "..",     "/",      "\\",  ":",    "@",     "?",      "#",
      "[",  "]",   "%",   "%2e",  "%zz", "%C3", "%00",   " ",      "\t",  "\x01", "\x7f",  "\xC3\xBC", "\xFF",
      "\xE2\x98\x83", "xn--", "-", "0x", "::", "1.2", "\xE3\x80\x82", "\xC3\x9F", "'", "\"", "<", "^", "|"};
  // The base carries credentials, a non-default port, a query and a fragment, so relative inputs
  // can inherit each of them.
  const Result<Url> base = Url::parse("https://user:pw@example.com:8443/a/b?q#f");
  ASSERT_TRUE(base);
  // A fixed seed gives the same 20000 inputs on every run, so a failure reproduces; the standard
  // fixes std::mt19937's output sequence.
  std::mt19937 random(20261216);
  for (int round = 0; round < 20000; ++round) {
    std::string input(prefixes[random() % std::size(prefixes)]);
    // Zero to 23 pieces follow the prefix, so a bare prefix, including the empty one, is also
    // tried.
    const auto length = random() % 24;
    for (unsigned index = 0; index < length; ++index) input += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(describe(input, std::nullopt));
    // Even rounds parse the input alone and odd rounds parse it against the base.
    const Result<Url> url = round % 2 == 0 ? Url::parse(input) : Url::parse(input, *base);
    if (!url) continue;
    // The href is parsed with no base: anything accepted must serialise to an absolute URL that
    // comes back unchanged.
    const Result<Url> again = Url::parse(url->href());
    ASSERT_TRUE(again) << url->href() << ": " << again.error().to_string();
    ASSERT_EQ(again->href(), url->href());
  }
}

}  // namespace
}  // namespace corvane
