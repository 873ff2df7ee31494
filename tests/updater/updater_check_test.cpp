/*
 * Checks check_launcher_update, and install_launcher_update's refusal, against a local FeedServer.
 * It covers which configurations send nothing, how feed replies become answers, endpoint order and
 * placeholders, redirect, time and size limits, version ordering and locking. Each check gets a
 * fresh LauncherUpdater, an AppConfig at version 0.1.5 and an UpdateHost whose executable sits in
 * a bundle layout under a scratch folder. An answer is JSON whose status is unconfigured, current
 * or available, or else an error string. Wherever the tests compare it, updater.pending_update is
 * set exactly when the answer is available.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "updater/update_release.hpp"
#include "updater/update_version.hpp"
#include "updater/updater.hpp"
#include "updater_test_support.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test::FeedServer;
using test::ScratchFolder;

// The checks here stop before any package is fetched; this key only has to be non-blank for the
// section to count as configured.
constexpr std::string_view pubkey_placeholder = "dW50cnVzdGVkIGNvbW1lbnQ=";

// Every check runs as version 0.1.5, the version the cases below compare against.
shell::AppConfig config_with(json plugins) {
  shell::AppConfig config;
  config.version = "0.1.5";
  config.plugins = std::move(plugins);
  return config;
}

// A section aimed at the local feed. The insecure-transport flag is set because the feed's URL is
// plain HTTP, which the first test shows is refused without it. requireSignedVersion is also on.
json loopback_section(const std::string& endpoint) {
  return json{{"endpoints", {endpoint}},
              {"pubkey", pubkey_placeholder},
              {"dangerousInsecureTransportProtocol", true},
              {"requireSignedVersion", true}};
}

// The executable lies in an app bundle layout under the scratch folder; this helper does not
// create the file.
UpdateHost scratch_host(const ScratchFolder& scratch) {
  return UpdateHost{scratch.path() / "Corvane.app" / "Contents" / "MacOS" / "corvane-launcher",
                    shell::BundlePlace::system()};
}

// Flattens a result so one string comparison covers both outcomes: the answer's compact JSON, or
// "error: " followed by the message.
std::string answer_text(const UpdateAnswer& answer) {
  return answer ? answer->dump() : "error: " + answer.error();
}

TEST(UpdaterCheck, UnconfiguredOrUnreadableSectionsSendNothing) {
  FeedServer feed;
  feed.start();
  const std::string endpoint = feed.url("/media/launcher/latest.json");
  const struct {
    const char* name;
    json plugins;
    std::string expected;
  } cases[] = {
      {"no updater section", json::object(), R"({"status":"unconfigured"})"},
      {"empty endpoint list", {{"updater", {{"endpoints", json::array()}, {"pubkey", pubkey_placeholder}}}},
       R"({"status":"unconfigured"})"},
      {"key of spaces", {{"updater", {{"endpoints", {"https://corv.games/latest.json"}}, {"pubkey", " \t\u3000 "}}}},
       R"({"status":"unconfigured"})"},
      {"no pubkey", {{"updater", {{"endpoints", {"https://corv.games/latest.json"}}}}},
       "error: missing field `pubkey`"},
      {"plain endpoint without the insecure flag",
       {{"updater", {{"endpoints", {endpoint}}, {"pubkey", pubkey_placeholder}}}},
       "error: The configured updater endpoint must use a secure protocol like `https`."},
      {"endpoint with a fragment",
       {{"updater", {{"endpoints", {"https://corv.games/latest.json#"}}, {"pubkey", pubkey_placeholder}}}},
       "error: Invalid URL"},
      {"plain endpoint off loopback",
       {{"updater", {{"endpoints", {"http://example.com/latest.json"}},
                     {"pubkey", pubkey_placeholder},
                     {"dangerousInsecureTransportProtocol", true}}}},
       "error: HTTPS required"},
  };
  // A key made only of white space, including a full-width space, counts as unconfigured. A
  // missing key, an endpoint with a fragment and plain HTTP to a non-loopback host are errors, the
  // last even with the insecure flag.
  ScratchFolder scratch;
  for (const auto& [name, plugins, expected] : cases) {
    SCOPED_TRACE(name);
    LauncherUpdater updater;
    EXPECT_EQ(answer_text(check_launcher_update(updater, config_with(plugins), scratch_host(scratch))), expected);
    EXPECT_FALSE(updater.pending_update);
  }
  // No case reached the feed, so each of these configurations is settled before any request is
  // sent.
  EXPECT_EQ(feed.requests(), 0);
}

TEST(UpdaterCheck, AnswersFromTheFeed) {
  // notes_1500 alternates "a" and the two-byte UTF-8 "é": 1500 characters in 2250 bytes. The
  // answer must carry its first 1000 characters, so notes are cut by characters, not bytes.
  const std::string notes_1500 = [] {
    std::string text;
    for (int index = 0; index < 1500; ++index) text += index % 2 ? "é" : "a";
    return text;
  }();
  const std::string notes_1000 = notes_1500.substr(0, 1500);  // 500 × "aé" = 1500 bytes = 1000 characters
  const std::string package_url = "https://corv.games/media/launcher/corvane-1.tar.gz";
  // Adds a platforms object holding only the darwin-x86_64-app entry, which the error case below
  // names first among the fallbacks.
  auto release = [&](json fields) {
    fields["platforms"] = {{"darwin-x86_64-app", {{"url", package_url}, {"signature", "c2ln"}}}};
    return fields.dump();
  };
  // A release is current unless its version is above 0.1.5. A pre-release of 0.1.5 is lower,
  // leading v's are dropped, and "name" serves when "version" is missing. Build metadata counts as
  // higher, as the UpdateVersion test also requires. With a platforms object, darwin-x86_64-app is
  // tried, then darwin-x86_64, and the top-level url and signature are ignored. Parse errors give
  // the JSON line and column, and an impossible calendar date fails as not RFC 3339.
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {"no content", 204, "", R"({"status":"current"})"},
      {"same version", 200, release({{"version", "0.1.5"}}), R"({"status":"current"})"},
      {"lower version", 200, release({{"version", "0.1.4"}}), R"({"status":"current"})"},
      {"pre-release of the same version", 200, release({{"version", "0.1.5-rc.1"}}), R"({"status":"current"})"},
      {"same version behind v", 200, release({{"version", "vv0.1.5"}}), R"({"status":"current"})"},
      {"newer behind v, as name", 200, release({{"name", "v1.4.0"}, {"notes", "Faster start"}}),
       R"({"status":"available","version":"1.4.0","currentVersion":"0.1.5","notes":"Faster start"})"},
      {"same version with build metadata", 200, release({{"version", "0.1.5+build.7"}, {"notes", nullptr}}),
       R"({"status":"available","version":"0.1.5+build.7","currentVersion":"0.1.5","notes":null})"},
      {"long notes", 200, release({{"version", "0.2.0"}, {"notes", notes_1500}, {"pub_date", "2026-05-01T12:00:00.5+02:00"}}),
       R"({"status":"available","version":"0.2.0","currentVersion":"0.1.5","notes":)" + json(notes_1000).dump() + "}"},
      {"second target key, top-level entry ignored", 200,
       json{{"version", "0.2.0"}, {"url", "https://x.invalid/"}, {"signature", "x"},
            {"platforms", {{"linux-x86_64", {{"url", "https://x.invalid/"}, {"signature", "x"}}},
                           {"darwin-x86_64", {{"url", package_url}, {"signature", "c2ln"}}}}}}.dump(),
       R"({"status":"available","version":"0.2.0","currentVersion":"0.1.5","notes":null})"},
      {"one entry for every target", 200,
       json{{"version", "0.2.0"}, {"url", package_url}, {"signature", "c2ln"}}.dump(),
       R"({"status":"available","version":"0.2.0","currentVersion":"0.1.5","notes":null})"},
      {"only other targets", 200,
       json{{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", package_url}, {"signature", "x"}}}}}}.dump(),
       "error:  None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the "
       "response `platforms` object"},
      {"plain package address", 200,
       json{{"version", "0.2.0"}, {"url", "http://example.com/p.tar.gz"}, {"signature", "x"}}.dump(),
       "error: HTTPS required"},
      {"not found", 404, "{}", "error: Could not fetch a valid release JSON from the remote"},
      {"missing version", 200, R"({"notes":"x","url":"https://a.b/","signature":"s"})",
       "error: missing field `version` at line 1 column 50"},
      {"duplicate key", 200, R"({"version":"0.2.0","version":"0.3.0"})",
       "error: duplicate field `version` at line 1 column 29"},
      {"duplicate key inside an entry", 200,
       R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"https://a.b/","url":"https://a.b/"}}})",
       "error: duplicate field `url` at line 1 column 76"},
      {"version that is not semantic", 200, R"({"version":"1.4","url":"https://a.b/","signature":"s"})",
       "error: invalid semantic version `1.4` at line 1 column 16"},
      {"pub_date not RFC 3339", 200,
       R"({"version":"0.2.0","pub_date":"2026-02-30T10:00:00Z","url":"https://a.b/","signature":"s"})",
       "error: invalid value: string \"2026-02-30T10:00:00Z\", expected an RFC 3339 date-time at line 1 column 52"},
      {"no url", 200, R"({"version":"0.2.0","signature":"s"})",
       "error: the `url` field was not set on the updater response"},
      {"no signature", 200, R"({"version":"0.2.0","url":"https://a.b/"})",
       "error: the `signature` field was not set on the updater response"},
      {"entry without a signature", 200, R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"https://a.b/"}}})",
       "error: missing field `signature` at line 1 column 70"},
      {"not JSON", 200, "<html>",
       "error: error decoding response body: the update feed did not answer with JSON"},
  };
  ScratchFolder scratch;
  for (const auto& [name, status, body, expected] : cases) {
    SCOPED_TRACE(name);
    FeedServer feed;
    std::string accept;
    // Records the Accept header to check that the request asks for JSON, and sends no body with
    // 204.
    feed.server.Get("/media/launcher/latest.json", [&](const httplib::Request& request, httplib::Response& response) {
      accept = request.get_header_value("Accept");
      response.status = status;
      if (status != 204) response.set_content(body, "application/json");
    });
    feed.start();
    LauncherUpdater updater;
    const auto config = config_with({{"updater", loopback_section(feed.url("/media/launcher/latest.json"))}});
    EXPECT_EQ(answer_text(check_launcher_update(updater, config, scratch_host(scratch))), expected);
    EXPECT_EQ(accept, "application/json");
    // pending_update must be set exactly when the answer says available.
    EXPECT_EQ(updater.pending_update.has_value(), expected.find("available") != std::string::npos);
  }
}

TEST(UpdaterCheck, TriesEndpointsInOrderAndFillsPlaceholders) {
  FeedServer feed;
  std::vector<std::string> asked;
  feed.server.Get(R"(/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
    asked.push_back(request.target);
    if (request.path == "/broken") return response.set_content("{\"notes\":1}", "application/json");
    if (request.path == "/missing") return void(response.status = 500);
    response.set_content(R"({"version":"0.2.0","url":"https://a.b/p.tar.gz","signature":"s"})", "application/json");
  });
  feed.start();
  // Endpoints are tried in order until one gives a usable release: a 500 moves on, and so does a
  // reply that is not a valid release. The third endpoint's placeholders fill as darwin, x86_64,
  // app and 0.1.5, and asked records each target with its query.
  json section = loopback_section(feed.url("/missing"));
  section["endpoints"] = {feed.url("/missing"), feed.url("/broken"),
                          feed.url("/feed/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}")};
  LauncherUpdater updater;
  ScratchFolder scratch;
  const auto answer = check_launcher_update(updater, config_with({{"updater", section}}), scratch_host(scratch));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "available");
  EXPECT_EQ(asked, (std::vector<std::string>{"/missing", "/broken", "/feed/darwin/x86_64/app?v=0.1.5"}));
}

TEST(UpdaterCheck, AFailedOrEmptyCheckLeavesNothingPending) {
  FeedServer feed;
  // Atomic because the handler reads it on the server's thread while the test changes it.
  std::atomic<int> status{200};
  feed.server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.status = status.load();
    response.set_content(R"({"version":"0.2.0","url":"https://a.b/p.tar.gz","signature":"s"})", "application/json");
  });
  feed.start();
  const auto config = config_with({{"updater", loopback_section(feed.url("/latest.json"))}});
  ScratchFolder scratch;
  // After an available answer, a later check that fails with 500 or finds nothing with 204 must
  // drop the pending update. Install then refuses without contacting the feed, which the unchanged
  // request count shows.
  for (const int later_status : {500, 204}) {
    SCOPED_TRACE(later_status);
    LauncherUpdater updater;
    status = 200;
    ASSERT_EQ((*check_launcher_update(updater, config, scratch_host(scratch)))["status"], "available");
    status = later_status;
    // A 204 check must succeed, while a 500 check may succeed or fail.
    ASSERT_TRUE(check_launcher_update(updater, config, scratch_host(scratch)) || later_status != 204);
    const int before = feed.requests();
    shell::Channel events(std::make_shared<test::RecordingSink>(), 0);
    EXPECT_EQ(answer_text(install_launcher_update(updater, events, [] {})), "error: Check for an update first");
    EXPECT_EQ(feed.requests(), before);
  }
}

TEST(UpdaterCheck, FollowsFiveRedirectsOnlyToAllowedAddresses) {
  FeedServer feed;
  // /hop/N/M redirects to /hop/N+1/M until N reaches M, so /hop/0/5 takes five redirects and
  // /hop/0/6 takes six. An error names the URL whose redirect was refused: /hop/5/6 for the sixth
  // hop, and /to-plain for the redirect to a plain HTTP address.
  feed.server.Get(R"(/hop/(\d+)/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    const int hop = std::stoi(request.matches[1]);
    const int hops = std::stoi(request.matches[2]);
    if (hop < hops)
      return response.set_redirect("/hop/" + std::to_string(hop + 1) + "/" + std::to_string(hops), 302);
    response.set_content(R"({"version":"0.2.0","url":"https://a.b/p.tar.gz","signature":"s"})", "application/json");
  });
  feed.server.Get("/to-plain", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://example.com/latest.json", 307);
  });
  feed.start();
  const struct {
    const char* name;
    std::string endpoint;
    std::string expected;
  } cases[] = {
      {"five redirects", feed.url("/hop/0/5"), "available"},
      {"six redirects", feed.url("/hop/0/6"), "error: error following redirect for url (" + feed.url("/hop/5/6") + ")"},
      {"redirect to plain HTTP", feed.url("/to-plain"),
       "error: error following redirect for url (" + feed.url("/to-plain") + ")"},
  };
  ScratchFolder scratch;
  for (const auto& [name, endpoint, expected] : cases) {
    SCOPED_TRACE(name);
    LauncherUpdater updater;
    const auto answer = check_launcher_update(updater, config_with({{"updater", loopback_section(endpoint)}}),
                                              scratch_host(scratch));
    EXPECT_EQ(answer ? (*answer)["status"].get<std::string>() : "error: " + answer.error(), expected);
  }
}

TEST(UpdaterCheck, AFeedSlowerThanEightSecondsTimesOut) {
  FeedServer feed;
  std::atomic<bool> finished{false};
  feed.server.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    // Dribbles a byte a second: never idle for the read time-out, slower than the whole bound.
    response.set_chunked_content_provider("application/json", [&](std::size_t offset, httplib::DataSink& sink) {
      // offset counts bytes already sent, so a byte goes out each second for offsets 0 to 30,
      // about 31 seconds in all, well past the eight-second bound. Setting finished ends it
      // sooner.
      if (finished || offset > 30) return sink.done(), true;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return sink.write(" ", 1);
    });
  });
  feed.start();
  LauncherUpdater updater;
  ScratchFolder scratch;
  const auto answer = check_launcher_update(updater, config_with({{"updater", loopback_section(feed.url("/slow"))}}),
                                            scratch_host(scratch));
  // Lets the provider finish, so the server's thread stops without dribbling out the rest.
  finished = true;
  // The request never goes idle, so only a limit on the whole check can end it.
  EXPECT_EQ(answer_text(answer), "error: Update check timed out");
}

TEST(UpdaterCheck, FeedRepliesLargerThanTheCapAreRefused) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  const std::string release = R"({"version":"0.2.0","url":"https://a.b/p.tar.gz","signature":"s"})";
  FeedServer feed;
  // White space before the release: valid JSON of any length.
  feed.server.Get(R"(/(declared|chunked)/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    const std::size_t padding = std::stoul(request.matches[2]);
    if (request.matches[1] == "declared") return response.set_content(std::string(padding, ' ') + release, "application/json");
    response.set_chunked_content_provider("application/json", [&, padding](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= padding) {
        sink.write(release.data(), release.size());
        sink.done();
        return true;
      }
      const std::string chunk(std::min<std::size_t>(64 * 1024, padding - offset), ' ');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  feed.start();
  const auto too_large = [&](const std::string& path) {
    return "error: error sending request for url (" + feed.url(path) +
           "): Maximum file size exceeded (the reply is larger than 1048576 bytes)";
  };
  // almost makes padding plus release exactly 1048576 bytes, which must be accepted; over is one
  // byte more and must be refused, with the cap in the message.
  const std::string almost = std::to_string(mebibyte - release.size());
  const std::string over = std::to_string(mebibyte - release.size() + 1);
  const std::pair<std::string, std::string> cases[] = {
      {"/declared/" + almost, "available"},
      {"/chunked/" + almost, "available"},
      {"/declared/" + over, too_large("/declared/" + over)},
      {"/chunked/" + over, too_large("/chunked/" + over)},
  };
  ScratchFolder scratch;
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    LauncherUpdater updater;
    const auto answer = check_launcher_update(updater, config_with({{"updater", loopback_section(feed.url(path))}}),
                                              scratch_host(scratch));
    EXPECT_EQ(answer ? (*answer)["status"].get<std::string>() : "error: " + answer.error(), expected);
  }
}

TEST(UpdateVersion, OrdersAsSemanticVersions) {
  const struct {
    const char* lower;
    const char* higher;
  } cases[] = {
      {"0.1.5", "0.1.6"},          {"0.9.9", "0.10.0"},           {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},     {"1.0.0", "1.0.0+1"},          {"1.0.0+1", "1.0.0+2"},
  };
  for (const auto& [lower, higher] : cases) {
    SCOPED_TRACE(std::string(lower) + " < " + higher);
    const auto a = shell::parse_semantic_version(lower);
    const auto b = shell::parse_semantic_version(higher);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(shell::compare_versions(*a, *b) < 0);
    EXPECT_TRUE(shell::compare_versions(*b, *a) > 0);
  }
  for (const char* invalid : {"1.4", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b", "a.b.c", ""}) {
    SCOPED_TRACE(invalid);
    EXPECT_FALSE(shell::parse_semantic_version(invalid));
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// While the test holds pending_lock, a check with no updater section still waits on it. queued()
// is polled for up to 30 seconds until the check is waiting; it must not answer before the lock is
// released, and must answer after.
TEST(UpdaterCheck, WaitsForTheInstallationHoldingTheUpdate) {
  LauncherUpdater updater;
  test::ScratchFolder scratch;
  std::unique_lock held(updater.pending_lock);
  std::atomic<bool> answered{false};
  std::thread check([&] {
    (void)check_launcher_update(updater, config_with(json::object()), scratch_host(scratch));
    answered = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (updater.pending_lock.queued() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(updater.pending_lock.queued(), 1u);
  EXPECT_FALSE(answered);
  held.unlock();
  check.join();
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace corvane
