// Set-Cookie values and saved blobs come from outside the launcher; neither
// may crash it. A cheap, deterministic stand-in for the fuzzer that every
// build runs, under the sanitizers too.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "account/cookie_jar.hpp"
#include "account/session_cookies.hpp"

namespace corvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed instant passed as "now" everywhere, so expiry decisions are the same in every round and
// every run.
const Seconds kNow = Seconds{sys_days{2026y / May / 4}} + 9h + 15min;

// The seeds cover flags, Domain and Path, Max-Age together with Expires, the older dash date form,
// Partitioned, an immediate removal, an overflowing Max-Age, and a quoted value with an
// upper-case, dot-led domain.
const std::vector<std::string> kSetCookieSeeds = {
    "sid=abc123; HttpOnly; Secure; Path=/; Domain=corv.games",
    "a=1; Max-Age=3600; Expires=Sun, 04 May 2031 09:15:00 GMT",
    "pref=dark; expires=Wednesday, 09-Jun-21 10:18:14 GMT; SameSite=Lax",
    "p=1; Partitioned; SameSite=None; path=/api",
    "gone=; Max-Age=0",
    "long=1; Max-Age=99999999999999999999",
    "x=\"quoted\"; Domain=.API.corv.games; Path=/a/b",
};

// Spliced in at random: separators, attribute heads, date pieces, key pieces of the saved JSON
// form, escape sequences, a NUL byte and single bytes that are not valid UTF-8 alone.
const std::vector<std::string> kFragments = {
    ";", "=", " ", "\t", ".", "/", "-", ":", ",", "\"", "\\", "{", "}", "[", "]",
    "; Max-Age=", "; Expires=", "; Domain=", "; Path=/", "; Secure", "; HttpOnly",
    "; SameSite=", "; Partitioned", "GMT", "Jan", "1601", "99", "23:59:59", "-1",
    "\"AtUtc\":", "\"SessionEnd\"", "{\"HostOnly\":", "{\"Suffix\":", "\"NotPresent\"",
    "9999-12-31T23:59:59Z", "0000-01-01T00:00:00-23:59", "\\u0000", "\\ud800", "true",
    std::string(1, '\0'), "\x7f", "\x80", "\xc3\xa9", "\xff",
};

// Hosts differ in name, loopback IPv4 with a port, IPv6 and scheme, so domain and path matching
// are exercised on each.
const std::vector<std::string_view> kUrls = {
    "https://corv.games/api/me", "http://127.0.0.1:8080/", "https://api.corv.games/a/b/c",
    "http://[::1]/x", "ws://corv.games/",
};

class Mutator {
 public:
  // A fixed seed makes every round repeat exactly, so a failing round number is enough to
  // reproduce it.
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  std::size_t below(std::size_t bound) {
    // Returns a value in [0, bound); every caller passes a bound of at least 1.
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  std::string mutated(std::string text) {
    // Each call applies 1 to 4 edits.
    const std::size_t steps = 1 + below(4);
    for (std::size_t step = 0; step < steps; ++step) {
      // Positions run from 0 to size inclusive, so an insert may append; an erase there removes
      // nothing.
      const std::size_t at = below(text.size() + 1);
      switch (below(4)) {
        case 0:
          text.insert(at, 1, static_cast<char>(below(256)));
          break;
        case 1:
          text.insert(at, kFragments[below(kFragments.size())]);
          break;
        case 2:
          // std::string clips the count to what remains, and a count of 0 leaves the text as it
          // was.
          text.erase(at, below(8));
          break;
        default:
          // Copies up to 15 characters of the text into itself; a start equal to size yields an
          // empty slice.
          text.insert(at, text.substr(below(text.size() + 1), below(16)));
          break;
      }
    }
    return text;
  }

 private:
  std::mt19937 random_;
};

// Wraps any index, such as a round number, onto the list: 7 maps to entry 2. Each entry is assumed
// to parse.
Url url_at(std::size_t index) { return *Url::parse(kUrls[index % kUrls.size()]); }

// What a jar sends must not change by saving and loading it, and a saved
// text must read back to itself.
void expect_stable_across_save_and_load(const CookieJar& jar) {
  auto saved = jar.save(kNow);
  if (!saved) return;  // text that is not UTF-8, which only the jar itself accepts
  auto loaded = CookieJar::load(*saved, kNow);
  ASSERT_TRUE(loaded) << *saved << ": " << loaded.error().to_string();
  // A loaded jar must save to the very same text, making the saved form a fixed point.
  EXPECT_EQ(loaded->save(kNow), *saved);
  for (std::size_t index = 0; index < kUrls.size(); ++index) {
    EXPECT_EQ(loaded->cookie_header(url_at(index), kNow), jar.cookie_header(url_at(index), kNow))
        << *saved;
  }
}

TEST(CookieRandomInput, MutatedSetCookieValuesKeepTheJarConsistent) {
  Mutator mutator(20260504);
  for (int round = 0; round < 10000; ++round) {
    SCOPED_TRACE(round);
    CookieJar jar;
    const std::size_t values = 1 + mutator.below(3);
    for (std::size_t value = 0; value < values; ++value) {
      const auto text = mutator.mutated(kSetCookieSeeds[mutator.below(kSetCookieSeeds.size())]);
      // Rejected values are expected and ignored; only the jar's consistency afterwards is
      // checked.
      static_cast<void>(jar.store(text, url_at(mutator.below(kUrls.size())), kNow));
    }
    expect_stable_across_save_and_load(jar);
    // Stops at the first failing round rather than repeating thousands of similar failures.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(CookieRandomInput, MutatedBlobsLoadOrGiveAnEmptyJar) {
  Mutator mutator(4052026);
  std::vector<std::string> seeds;
  {
    CookieJar jar;
    for (std::size_t index = 0; index < kSetCookieSeeds.size(); ++index) {
      // Seed i is stored under URL i mod 5, so the last two seeds reuse the first two hosts.
      static_cast<void>(jar.store(kSetCookieSeeds[index], url_at(index), kNow));
    }
    seeds.push_back(*jar.save(kNow));
    // A hand-written blob in another JSON shape, with a path pair, a NotPresent domain and an
    // offset expiry time.
    seeds.push_back(
        R"([{"raw_cookie":"a=1","path":["/",false],"domain":"NotPresent","expires":{"AtUtc":"2031-05-04T11:15:00+02:00"}}])");
  }
  for (int round = 0; round < 10000; ++round) {
    SCOPED_TRACE(round);
    const auto blob = mutator.mutated(seeds[mutator.below(seeds.size())]);
    auto loaded = CookieJar::load(blob, kNow);
    if (loaded) expect_stable_across_save_and_load(*loaded);

    const std::vector<std::uint8_t> bytes(blob.begin(), blob.end());
    // Any bytes, valid or not, must give a non-null session object.
    auto session = SessionCookies::load(bytes, [] { return kNow; });
    ASSERT_NE(session, nullptr);
    // The round number picks a URL through url_at's wrap-around; the result is discarded because
    // only the absence of a crash is checked.
    static_cast<void>(session->cookies(url_at(round)));
    EXPECT_TRUE(session->session_blob());
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace corvane
