/*
 * Runs a PlatformStub HTTP server and checks its replies over real connections: the JSON shapes of
 * catalog, game page, library and user, the browser sign-in with its challenge, verifier and
 * session cookie, and downloads whose description must match the served archive. It also checks
 * fault injection, which replaces, delays, holds or bends replies until cleared, both through the
 * C++ calls and the /__stub admin routes. The shape checkers has_shape, has_kind and
 * has_media_shape call each other recursively and report the first missing or mistyped key as a
 * test failure. The fixture starts a stub with the admin endpoint before each test and sends each
 * request through a fresh client. Tests that hold or stall a reply run it on a thread and poll the
 * request log before changing faults or stopping, since only those end the wait.
 */
#include "platform_stub.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

namespace corvane::stub {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The expected JSON type of one key; the composite kinds route to nested shape checks.
enum class Kind { string, number, boolean, strings, nullable_string, studio, media, nullable_media, medias, viewer };

// Declared ahead because has_shape and has_kind call each other.
bool has_kind(const json& value, Kind kind);

// Passes when every listed key exists with its kind; keys not listed are allowed. It stops at the
// first bad key and adds a failure naming it with at most 200 characters of the object. A
// non-object returns false without a message.
bool has_shape(const json& value, std::initializer_list<std::pair<const char*, Kind>> keys) {
  if (!value.is_object()) return false;
  for (const auto& [key, kind] : keys) {
    // contains is checked first because operator[] on a const json with a missing key is not
    // allowed.
    if (!value.contains(key) || !has_kind(value[key], kind)) {
      ADD_FAILURE() << "key `" << key << "` in " << value.dump().substr(0, 200);
      return false;
    }
  }
  return true;
}

// A media object needs string id, kind and status, width and height present as numbers or null,
// and an array of variants each with width, webp and avif. Failures in width, height, status or
// variants' presence return false without a message of their own.
bool has_media_shape(const json& value) {
  if (!has_shape(value, {{"id", Kind::string}, {"kind", Kind::string}, {"status", Kind::string}}) ||
      !(value.contains("width") && (value["width"].is_number() || value["width"].is_null())) ||
      !(value.contains("height") && (value["height"].is_number() || value["height"].is_null())) ||
      !value.contains("variants") || !value["variants"].is_array())
    return false;
  const std::string status = value["status"];
  // Any other status word makes the media invalid.
  if (status != "pending" && status != "ready" && status != "rejected") return false;
  // An empty variants array passes, since all_of over no items is true.
  return std::ranges::all_of(value["variants"], [](const json& variant) {
    return has_shape(variant, {{"width", Kind::number}, {"webp", Kind::string}, {"avif", Kind::string}});
  });
}

bool has_kind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::string: return value.is_string();
    case Kind::number: return value.is_number();
    case Kind::boolean: return value.is_boolean();
    case Kind::strings:
      // An empty array counts as a list of strings.
      return value.is_array() && std::ranges::all_of(value, [](const json& item) { return item.is_string(); });
    case Kind::nullable_string: return value.is_null() || value.is_string();
    case Kind::studio: return has_shape(value, {{"name", Kind::string}, {"slug", Kind::string}});
    case Kind::media: return has_media_shape(value);
    case Kind::nullable_media: return value.is_null() || has_media_shape(value);
    case Kind::medias: return value.is_array() && std::ranges::all_of(value, has_media_shape);
    case Kind::viewer:
      return has_shape(value, {{"owned", Kind::boolean}, {"wishlisted", Kind::boolean},
                               {"reviewed", Kind::boolean}, {"fromStudio", Kind::boolean}});
  }
  // Reached only for a value outside the enum.
  return false;
}

// Catalog items give covers as nullable URLs, while game pages give media objects.
bool is_catalog_item(const json& item) {
  return has_shape(item, {{"slug", Kind::string},          {"title", Kind::string},
                          {"shortDescription", Kind::string}, {"studio", Kind::studio},
                          {"ageRating", Kind::number},     {"releaseState", Kind::string},
                          {"tags", Kind::strings},         {"isFree", Kind::boolean},
                          {"reviewCount", Kind::number},   {"positiveCount", Kind::number},
                          {"publishedAt", Kind::nullable_string}, {"coverUrl", Kind::nullable_string},
                          {"coverLargeUrl", Kind::nullable_string}});
}

bool is_game_page(const json& page) {
  return has_shape(page, {{"slug", Kind::string},          {"title", Kind::string},
                          {"shortDescription", Kind::string}, {"description", Kind::string},
                          {"studio", Kind::studio},        {"ageRating", Kind::number},
                          {"descriptors", Kind::strings},  {"releaseState", Kind::string},
                          {"tags", Kind::strings},         {"isFree", Kind::boolean},
                          {"reviewCount", Kind::number},   {"positiveCount", Kind::number},
                          {"publishedAt", Kind::nullable_string}, {"platforms", Kind::strings},
                          {"cover", Kind::nullable_media}, {"screenshots", Kind::medias},
                          {"downloads", Kind::number},     {"viewer", Kind::viewer}});
}

bool is_library_entry(const json& entry) {
  return has_shape(entry, {{"slug", Kind::string},   {"title", Kind::string},
                           {"studio", Kind::studio}, {"source", Kind::string},
                           {"coverUrl", Kind::nullable_string}, {"grantedAt", Kind::string}});
}

// Gives error.code of a JSON error body, or "" for any other body. Parsing with exceptions off
// turns bad JSON into a discarded value instead of throwing. The result must hold a response,
// since it is dereferenced unchecked.
std::string error_code(const httplib::Result& result) {
  const json body = json::parse(result->body, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
}

// Collects every Set-Cookie header in order, since the header multimap can hold several.
std::vector<std::string> set_cookies(const httplib::Result& result) {
  std::vector<std::string> values;
  const auto [first, last] = result->headers.equal_range("Set-Cookie");
  for (auto header = first; header != last; ++header) values.push_back(header->second);
  return values;
}

// A Fault whose only change is the reply; all other members keep their defaults.
Fault replying(Reply reply) {
  Fault fault;
  fault.reply = std::move(reply);
  return fault;
}

// Lets a case table set a few DownloadFaults members inline through a lambda while the rest stay
// default.
DownloadFaults download_faults(const std::function<void(DownloadFaults&)>& change) {
  DownloadFaults faults;
  change(faults);
  return faults;
}

// Parses what follows the first '?'; with no '?', find gives npos, npos + 1 wraps to 0 and the
// whole string is parsed.
httplib::Params query_of(const std::string& location) {
  httplib::Params params;
  httplib::detail::parse_query_text(location.substr(location.find('?') + 1), params);
  return params;
}

class PlatformStubTest : public ::testing::Test {
 protected:
  // Each test gets a started server; if starting fails the test stops with the start error.
  void SetUp() override {
    const auto started = stub.start();
    ASSERT_TRUE(started) << started.error();
  }

  httplib::Client client() const {
    // A new client for each request, aimed at the stub's origin.
    httplib::Client client(stub.origin());
    // Queries in these tests are already encoded; the client would encode "+" again.
    client.set_url_encode(false);
    return client;
  }

  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) const {
    return client().Get(path, headers);
  }

  httplib::Result post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) const {
    return client().Post(path, headers, body, "application/json");
  }

  json get_json(const std::string& path, const httplib::Headers& headers = {}) const {
    const auto result = get(path, headers);
    if (!result) {
      ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
      return json();
    }
    EXPECT_EQ(result->status, 200) << path << ": " << result->body;
    return json::parse(result->body, nullptr, false);
  }

  // Makes a session directly in the stub and returns its cookie pair, skipping the browser
  // sign-in.
  httplib::Headers signed_in() { return {{"Cookie", stub.create_session()}}; }

  // Runs the authorisation page's "Allow" and gives the code from the callback address.
  std::string allow(const std::string& challenge, const std::string& state, const std::string& port) const {
    // Only state is encoded; challenge and port go in as given.
    const auto result = get("/api/auth/launcher/authorize/allow?challenge=" + challenge + "&state=" +
                            httplib::detail::encode_query_param(state) + "&port=" + port);
    EXPECT_EQ(result->status, 302);
    // Expects a redirect and returns its code parameter; the find result is dereferenced
    // unchecked, so a Location without code is undefined behaviour.
    return query_of(result->get_header_value("Location")).find("code")->second;
  }

  static Options with_admin_endpoint() {
    Options options;
    options.admin_endpoint = true;
    return options;
  }

  // Built with the admin endpoint on, so the /__stub routes exist in every fixture test.
  PlatformStub stub{with_admin_endpoint()};
};

TEST_F(PlatformStubTest, MeAnswersTheUserOnlyWithASession) {
  const auto signed_out = get("/api/me");
  EXPECT_EQ(signed_out->status, 401);
  EXPECT_EQ(error_code(signed_out), "UNAUTHORIZED");
  // An unknown session id is refused just like no cookie.
  EXPECT_EQ(get("/api/me", {{"Cookie", "corvane_session=unknown"}})->status, 401);

  // The session is found among other cookies in the same header.
  const json user = get_json("/api/me", {{"Cookie", "theme=dark; " + stub.create_session()}});
  EXPECT_TRUE(has_shape(user, {{"id", Kind::string}, {"name", Kind::string}, {"email", Kind::string},
                               {"image", Kind::nullable_string}}));
}

TEST_F(PlatformStubTest, CatalogPagesSearchesAndRefusals) {
  struct Case {
    const char* name;
    std::string query;
    std::size_t items;
    bool has_more;
  };
  // Page 3 holds 12 items with hasMore false, so at 12 per page the catalog has 36 games. "of+ec"
  // relies on "+" reaching the server unencoded and being read as a space.
  const Case cases[] = {
      {"first page", "page=1&sort=popular&q=", 12, true},
      {"last full page", "page=3&sort=new&q=", 12, false},
      {"past the end", "page=4&sort=top&q=", 0, false},
      {"search ignores case", "page=1&sort=popular&q=EMBER", 1, false},
      {"search with a space", "page=1&sort=top&q=of+ec", 1, false},
      {"no match", "page=1&sort=popular&q=zzz", 0, false},
  };
  for (const auto& [name, query, items, has_more] : cases) {
    SCOPED_TRACE(name);
    const json page = get_json("/api/catalog?" + query);
    EXPECT_TRUE(has_shape(page, {{"page", Kind::number}, {"hasMore", Kind::boolean}}));
    ASSERT_TRUE(page["items"].is_array());
    EXPECT_EQ(page["items"].size(), items);
    EXPECT_EQ(page["hasMore"], has_more);
    for (const json& item : page["items"]) EXPECT_TRUE(is_catalog_item(item));
  }
  // The search for "ember" matches only ember-tide.
  EXPECT_EQ(get_json("/api/catalog?page=1&sort=popular&q=ember")["items"][0]["slug"], "ember-tide");

  // page must be a positive number and sort must be lower case; each refusal is a 400 with
  // INVALID_QUERY.
  for (const std::string query : {"page=0&sort=new&q=", "page=x&sort=new&q=", "page=1&sort=NEW&q="}) {
    SCOPED_TRACE(query);
    const auto refused = get("/api/catalog?" + query);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(error_code(refused), "INVALID_QUERY");
  }
}

TEST_F(PlatformStubTest, CatalogSortsEveryGameInItsOrder) {
  // Follows pages from 1 until hasMore is false and joins their items into one array.
  const auto all_items = [this](const std::string& sort) {
    json items = json::array();
    for (int page = 1;; ++page) {
      const json reply = get_json("/api/catalog?page=" + std::to_string(page) + "&sort=" + sort + "&q=");
      for (const json& item : reply["items"]) items.push_back(item);
      if (!reply["hasMore"]) return items;
    }
  };
  using Order = std::function<bool(const json&, const json&)>;
  // Each sort is paired with a check that two neighbours are in order; "popular" accepts any
  // order, so only its completeness and uniqueness are tested.
  const std::pair<std::string, Order> orders[] = {
      {"popular", [](const json&, const json&) { return true; }},
      {"top",
       [](const json& a, const json& b) {
         // Compares positive ratios by cross-multiplying, which avoids dividing by a zero review
         // count: 9/10 may come before 3/4 since 9*4=36 >= 3*10=30. A game with no reviews gives 0
         // >= 0 on either side, so it may sit anywhere.
         return a["positiveCount"].get<long long>() * b["reviewCount"].get<long long>() >=
                b["positiveCount"].get<long long>() * a["reviewCount"].get<long long>();
       }},
      {"new",
       [](const json& a, const json& b) {
         // Newest first with unpublished games last: anything may precede a null, a null may not
         // precede a date, and two dates compare as text.
         return b["publishedAt"].is_null() || (a["publishedAt"].is_string() && a["publishedAt"] >= b["publishedAt"]);
       }},
  };
  for (const auto& [sort, in_order] : orders) {
    SCOPED_TRACE(sort);
    const json items = all_items(sort);
    std::set<std::string> slugs;
    for (const json& item : items) slugs.insert(item["slug"].get<std::string>());
    // Equal counts mean no game repeats across pages.
    EXPECT_EQ(slugs.size(), items.size());
    EXPECT_GE(items.size(), 30u);
    for (std::size_t index = 1; index < items.size(); ++index)
      EXPECT_TRUE(in_order(items[index - 1], items[index])) << items[index]["slug"];
  }
}

TEST_F(PlatformStubTest, TextsFollowTheLocaleHeader) {
  // An empty locale falls back to the English text.
  const std::pair<std::string, std::string> cases[] = {
      {"en", " from "}, {"ru", " от студии "}, {"uk", " від студії "}, {"", " from "}};
  for (const auto& [locale, phrase] : cases) {
    SCOPED_TRACE(locale);
    const httplib::Headers headers = {{"X-Locale", locale}};
    const json item = get_json("/api/catalog?page=1&sort=new&q=ember", headers)["items"][0];
    EXPECT_NE(item["shortDescription"].get<std::string>().find(phrase), std::string::npos);
    const json page = get_json("/api/games/ember-tide", headers);
    // The game page gives the same localised short description as the catalog.
    EXPECT_EQ(page["shortDescription"], item["shortDescription"]);
  }
}

TEST_F(PlatformStubTest, GamePagesHaveTheInterfaceShape) {
  const json page = get_json("/api/games/ember-tide");
  EXPECT_TRUE(is_game_page(page));
  EXPECT_FALSE(page["cover"]["variants"].empty());
  EXPECT_FALSE(page["viewer"]["owned"]);

  // This game has no cover art, yet its page keeps the full shape with a null cover.
  const json without_art = get_json("/api/games/tin-soldiers-of-vey");
  EXPECT_TRUE(is_game_page(without_art));
  EXPECT_TRUE(without_art["cover"].is_null());

  // A session from create_session already owns this game.
  EXPECT_TRUE(get_json("/api/games/harbor-lights", signed_in())["viewer"]["owned"]);

  const auto unknown = get("/api/games/no-such-game");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(error_code(unknown), "GAME_NOT_FOUND");
}

TEST_F(PlatformStubTest, ClaimAddsFreeGamesToTheLibrary) {
  EXPECT_EQ(get("/api/library")->status, 401);
  EXPECT_EQ(post("/api/games/ember-tide/claim", "{}")->status, 401);

  const httplib::Headers session = signed_in();
  const auto slugs = [&] {
    std::vector<std::string> owned;
    for (const json& entry : get_json("/api/library", session)) {
      EXPECT_TRUE(is_library_entry(entry));
      owned.push_back(entry["slug"]);
    }
    return owned;
  };
  // A new session's library starts with this single game.
  EXPECT_EQ(slugs(), std::vector<std::string>{"harbor-lights"});

  // Claiming twice succeeds both times with an empty object, and the library still gains the game
  // only once, after the game already owned.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto claimed = post("/api/games/ember-tide/claim", "{}", session);
    EXPECT_EQ(claimed->status, 200);
    EXPECT_EQ(json::parse(claimed->body), json::object());
  }
  EXPECT_EQ(slugs(), (std::vector<std::string>{"harbor-lights", "ember-tide"}));

  // A paid game cannot be claimed and is refused with 403 NOT_FREE.
  const auto paid = post("/api/games/paper-comets/claim", "{}", session);
  EXPECT_EQ(paid->status, 403);
  EXPECT_EQ(error_code(paid), "NOT_FREE");
  EXPECT_EQ(error_code(post("/api/games/no-such-game/claim", "{}", session)), "GAME_NOT_FOUND");
}

TEST_F(PlatformStubTest, BrowserSignInRoadEndsWithASession) {
  const std::string verifier = random_token();
  // The test client decodes Location headers, so a state that needs no encoding keeps this exact.
  const std::string state = random_token();
  const std::string port = "49152";

  // The challenge is derived from the verifier; only the verifier goes to the exchange later.
  const auto page = get("/api/auth/launcher/authorize?challenge=" + challenge_for(verifier) +
                        "&state=" + httplib::detail::encode_query_param(state) + "&port=" + port);
  ASSERT_EQ(page->status, 200);
  std::smatch link;
  // The Allow link is taken from the page's HTML, where its "&" separators are escaped as "&amp;"
  // and must be turned back before the request.
  ASSERT_TRUE(std::regex_search(page->body, link, std::regex(R"re(<a id="allow" href="([^"]+)">Allow</a>)re")));
  const std::string allow_path = std::regex_replace(link[1].str(), std::regex("&amp;"), "&");

  const auto allowed = get(allow_path);
  ASSERT_EQ(allowed->status, 302);
  const std::string location = allowed->get_header_value("Location");
  // The browser is sent to the loopback callback on the port given at the start.
  EXPECT_TRUE(location.starts_with("http://127.0.0.1:49152/launcher/callback?")) << location;
  const httplib::Params callback = query_of(location);
  // The callback carries exactly state and code.
  ASSERT_EQ(callback.size(), 2u);
  EXPECT_EQ(callback.find("state")->second, state);
  const std::string code = callback.find("code")->second;
  // The code is 43 characters from the URL-safe alphabet.
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Za-z0-9_-]{43}"))) << code;

  // The exchange must repeat the code, port and state and send the verifier behind the challenge.
  const json exchange = {{"code", code}, {"port", port}, {"state", state}, {"verifier", verifier}};
  const auto exchanged = post("/api/auth/launcher/exchange", exchange.dump());
  ASSERT_EQ(exchanged->status, 200);
  EXPECT_EQ(json::parse(exchanged->body), json::object());
  const auto cookies = set_cookies(exchanged);
  ASSERT_EQ(cookies.size(), 1u);
  // One session cookie, HttpOnly, SameSite=Lax and with a positive lifetime.
  EXPECT_TRUE(std::regex_match(cookies[0], std::regex("corvane_session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=[1-9][0-9]*; "
                                                      "HttpOnly; SameSite=Lax")))
      << cookies[0];
  // Only the name=value part before the first ';' goes into the Cookie header.
  const httplib::Headers session = {{"Cookie", cookies[0].substr(0, cookies[0].find(';'))}};
  EXPECT_EQ(get_json("/api/me", session)["name"], "Demo Player");

  const auto signed_out = post("/api/auth/sign-out", "{}", session);
  EXPECT_EQ(signed_out->status, 200);
  EXPECT_EQ(json::parse(signed_out->body), json::object());
  // Sign-out clears the cookie with an empty value and Max-Age=0, and the session no longer works
  // afterwards.
  EXPECT_EQ(set_cookies(signed_out), std::vector<std::string>{"corvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"});
  EXPECT_EQ(get("/api/me", session)->status, 401);
}

TEST_F(PlatformStubTest, ExchangeRefusesAnythingButTheRightGrant) {
  const std::string verifier = random_token();
  const std::string challenge = challenge_for(verifier);
  struct Case {
    const char* name;
    std::function<void(json&)> change;
  };
  // Each case spoils one part of an otherwise right body; every one must be refused the same way
  // and set no cookie.
  const Case cases[] = {
      {"wrong verifier", [](json& body) { body["verifier"] = random_token(); }},
      {"wrong state", [](json& body) { body["state"] = "other"; }},
      {"wrong port", [](json& body) { body["port"] = "49153"; }},
      {"unknown code", [](json& body) { body["code"] = random_token(); }},
      {"missing verifier", [](json& body) { body.erase("verifier"); }},
      {"verifier as a number", [](json& body) { body["verifier"] = 7; }},
      {"not JSON", [](json& body) { body = "{"; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    // A fresh code for each case, so no refusal can come from a code spent by an earlier case.
    json body = {{"code", allow(challenge, "state", "49152")}, {"port", "49152"}, {"state", "state"},
                 {"verifier", verifier}};
    change(body);
    // The "not JSON" case turns the body into the string "{", which is sent raw, since dumping it
    // would give a quoted string.
    const auto refused = post("/api/auth/launcher/exchange", body.is_string() ? body.get<std::string>() : body.dump());
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(error_code(refused), "INVALID_GRANT");
    EXPECT_TRUE(set_cookies(refused).empty());
  }

  // A code is spent by its first exchange, whether that one was right or not.
  const json right = {{"code", allow(challenge, "state", "49152")}, {"port", "49152"}, {"state", "state"},
                      {"verifier", verifier}};
  EXPECT_EQ(post("/api/auth/launcher/exchange", right.dump())->status, 200);
  // The same code used a second time is refused.
  EXPECT_EQ(post("/api/auth/launcher/exchange", right.dump())->status, 400);
  json guessed = right;
  guessed["code"] = allow(challenge, "state", "49152");
  // Here the wrong verifier comes first, so the right one sent next with the same code is refused
  // too.
  guessed["verifier"] = "wrong";
  EXPECT_EQ(post("/api/auth/launcher/exchange", guessed.dump())->status, 400);
  guessed["verifier"] = verifier;
  EXPECT_EQ(post("/api/auth/launcher/exchange", guessed.dump())->status, 400);
}

TEST_F(PlatformStubTest, AuthorizationNeedsItsThreeValues) {
  // Each query leaves out one of the three values or gives a port outside 1 to 65535 or not wholly
  // digits; the authorization page and its Allow step refuse them alike.
  for (const std::string query : {"state=s&port=5000", "challenge=c&port=5000", "challenge=c&state=s",
                                  "challenge=c&state=s&port=0", "challenge=c&state=s&port=65536",
                                  "challenge=c&state=s&port=50x"}) {
    SCOPED_TRACE(query);
    for (const std::string path : {"/api/auth/launcher/authorize?", "/api/auth/launcher/authorize/allow?"})
      EXPECT_EQ(error_code(get(path + query)), "INVALID_REQUEST");
  }
}

TEST_F(PlatformStubTest, DownloadDescribesTheServedArchive) {
  // The download description needs a session; an unknown platform gives BUILD_NOT_FOUND and an
  // unknown game GAME_NOT_FOUND.
  EXPECT_EQ(get("/api/games/ember-tide/download?platform=macos")->status, 401);
  const httplib::Headers session = signed_in();
  EXPECT_EQ(error_code(get("/api/games/ember-tide/download?platform=windows", session)), "BUILD_NOT_FOUND");
  EXPECT_EQ(error_code(get("/api/games/no-such-game/download?platform=macos", session)), "GAME_NOT_FOUND");

  const json download = get_json("/api/games/ember-tide/download?platform=macos", session);
  // The URL is absolute, on the stub's own origin.
  EXPECT_EQ(download["url"], stub.origin() + "/files/ember-tide.zip");
  const auto archive = get("/files/ember-tide.zip");
  ASSERT_EQ(archive->status, 200);
  EXPECT_EQ(archive->get_header_value("Content-Type"), "application/zip");
  // The declared size and digest must match the bytes served, and those bytes must equal a fresh
  // build of the game's archive.
  EXPECT_EQ(download["size"], archive->body.size());
  EXPECT_EQ(download["sha256"], sha256_hex(archive->body));
  EXPECT_EQ(archive->body, build_game_archive("ember-tide").value());
}

TEST_F(PlatformStubTest, PathFaultsReplaceRepliesUntilCleared) {
  struct Case {
    const char* name;
    std::string path;
    Fault fault;
    int status;
    std::string body;
    std::string location;
  };
  // Each case names the path to fault, the fault, and the status, body and Location it must give.
  // Reply::error without a message gives "Injected fault", and any_path covers every address.
  const Case cases[] = {
      {"error code", "/api/me", replying(Reply::error(503, "MAINTENANCE", "Back soon")), 503,
       R"({"error":{"code":"MAINTENANCE","message":"Back soon"}})", ""},
      {"non-JSON body", "/api/catalog", replying(Reply::raw(200, "<html>oops</html>", "text/html")), 200,
       "<html>oops</html>", ""},
      {"empty body", "/api/games/ember-tide/claim", replying(Reply::raw(204, "")), 204, "", ""},
      {"redirect", "/api/library", replying(Reply::redirect("https://elsewhere.example/")), 302, "",
       "https://elsewhere.example/"},
      {"archive status", "/files/ember-tide.zip", replying(Reply::error(404, "NOT_FOUND")), 404,
       R"({"error":{"code":"NOT_FOUND","message":"Injected fault"}})", ""},
      {"archive redirect", "/files/ember-tide.zip", replying(Reply::redirect("http://127.0.0.1:1/a.zip", 307)),
       307, "", "http://127.0.0.1:1/a.zip"},
      {"every path", std::string(any_path), replying(Reply::error(500, "DOWN")), 500,
       R"({"error":{"code":"DOWN","message":"Injected fault"}})", ""},
  };
  const httplib::Headers session = signed_in();
  for (const auto& [name, path, fault, status, body, location] : cases) {
    SCOPED_TRACE(name);
    // The catch-all case is sent to an address with no route of its own.
    const std::string target = path == any_path ? "/api/anything" : path;
    // Claim routes need a POST; the session goes with every request, so the normal status is the
    // signed-in one.
    const auto send = [&] { return target.ends_with("/claim") ? post(target, "{}", session) : get(target, session); };
    // Taken before the fault, to check that clearing it brings back exactly this status.
    const int normal_status = send()->status;

    stub.set_fault(path, fault);
    const auto faulty = send();
    EXPECT_EQ(faulty->status, status);
    EXPECT_EQ(faulty->body, body);
    // get_header_value gives "" when there is no Location, which the cases expect for
    // non-redirects.
    EXPECT_EQ(faulty->get_header_value("Location"), location);

    stub.clear_fault(path);
    EXPECT_EQ(send()->status, normal_status);
  }
}

// A delay and extra cookies alone leave status and body unchanged; the cookie strings are passed
// through as given, even a malformed one.
TEST_F(PlatformStubTest, DelaysAndExtraCookiesKeepTheReply) {
  Fault fault;
  fault.delay = 20ms;
  fault.set_cookies = {"a=1; Path=/", "broken cookie"};
  stub.set_fault(std::string(any_path), fault);
  const auto result = get("/api/games/ember-tide");
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(is_game_page(json::parse(result->body)));
  EXPECT_EQ(set_cookies(result), (std::vector<std::string>{"a=1; Path=/", "broken cookie"}));

  stub.clear_faults();
  // clear_faults also removes the catch-all fault.
  EXPECT_TRUE(set_cookies(get("/api/games/ember-tide")).empty());
}

TEST_F(PlatformStubTest, DownloadFaultsBendTheDescriptionOrTheBody) {
  const httplib::Headers session = signed_in();
  const std::string archive = build_game_archive("night-ferry").value();
  const std::string digest = sha256_hex(archive);
  struct Case {
    const char* name;
    DownloadFaults faults;
    std::uint64_t declared_size;
    std::string declared_sha256;
    std::size_t served;
    bool content_length;
  };
  const std::string zeros(64, '0');
  // Size and digest faults change only the description; length changes pad or cut the body while
  // Content-Length follows the bytes really sent; chunked framing sends no Content-Length; a stall
  // pauses after 100 bytes and then finishes.
  const Case cases[] = {
      {"declared size wrong", download_faults([](auto& f) { f.declared_size = 12; }), 12, digest, archive.size(), true},
      {"declared digest wrong", download_faults([&](auto& f) { f.declared_sha256 = zeros; }), archive.size(), zeros, archive.size(), true},
      {"longer with a length", download_faults([](auto& f) { f.length_change = 7; }), archive.size(), digest, archive.size() + 7, true},
      {"shorter with a length", download_faults([](auto& f) { f.length_change = -7; }), archive.size(), digest, archive.size() - 7, true},
      {"longer chunked", download_faults([](auto& f) { f.length_change = 7; f.framing = Framing::chunked; }), archive.size(), digest,
       archive.size() + 7, false},
      {"shorter chunked", download_faults([](auto& f) { f.length_change = -7; f.framing = Framing::chunked; }), archive.size(), digest,
       archive.size() - 7, false},
      {"stall", download_faults([](auto& f) { f.stall_after = 100; f.stall = 20ms; }), archive.size(), digest, archive.size(), true},
      {"stall chunked",
       download_faults([](auto& f) { f.framing = Framing::chunked; f.stall_after = 100; f.stall = 20ms; }), archive.size(), digest,
       archive.size(), false},
  };
  for (const auto& [name, faults, declared_size, declared_sha256, served, content_length] : cases) {
    SCOPED_TRACE(name);
    stub.set_download_faults(faults);
    const json download = get_json("/api/games/night-ferry/download?platform=macos", session);
    EXPECT_EQ(download["size"], declared_size);
    EXPECT_EQ(download["sha256"], declared_sha256);

    const auto body = get("/files/night-ferry.zip");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    EXPECT_EQ(body->body.size(), served);
    // The first 100 bytes match in every case, so changes happen only at the end of the body.
    EXPECT_EQ(body->body.substr(0, 100), archive.substr(0, 100));
    EXPECT_EQ(body->has_header("Content-Length"), content_length);
    if (content_length) {
      EXPECT_EQ(body->get_header_value("Content-Length"), std::to_string(served));
    }
  }
}

TEST_F(PlatformStubTest, StopEndsAStalledDownload) {
  // A ten-minute stall after the first 100 bytes; only stopping the stub can end it within the
  // test.
  stub.set_download_faults(download_faults([](auto& f) { f.stall_after = 100; f.stall = 10min; }));
  std::thread download([this] { get("/files/ember-tide.zip"); });
  // Bounded wait for the request to arrive; the stall itself would outlast the test.
  for (int attempt = 0; attempt < 2000 && stub.requests().empty(); ++attempt) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(stub.requests().size(), 1u);
  stub.stop();
  // The join returns only because stop ended the stalled reply.
  download.join();
}

TEST_F(PlatformStubTest, NewDownloadFaultsEndAStall) {
  stub.set_download_faults(download_faults([](auto& f) { f.stall_after = 100; f.stall = 10min; }));
  std::size_t received = 0;
  std::thread download([this, &received] { received = get("/files/ember-tide.zip")->body.size(); });
  // Bounded wait for the request to arrive; the stall itself would outlast the test.
  for (int attempt = 0; attempt < 2000 && stub.requests().empty(); ++attempt) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(stub.requests().size(), 1u);
  // Posting new, empty download faults through the admin route ends the stall.
  ASSERT_EQ(post("/__stub/faults", R"({"download":{}})")->status, 200);
  download.join();
  // After the stall ends, the rest of the body is still served in full.
  EXPECT_EQ(received, build_game_archive("ember-tide")->size());
}

// Bounded wait for a request to arrive; a hold itself would outlast the test.
void await_requests(const PlatformStub& stub, std::size_t count) {
  for (int attempt = 0; attempt < 2000 && stub.requests().size() < count; ++attempt) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(stub.requests().size(), count);
}

TEST_F(PlatformStubTest, AHeldRequestGoesOnOnceItsPathsFaultChanges) {
  ASSERT_EQ(post("/__stub/faults", R"({"paths":{"/api/catalog":{"hold":true}}})")->status, 200);
  int status = 0;
  // Sent without q; the request is held by its path's fault.
  std::thread request([this, &status] { status = get("/api/catalog?page=1&sort=new")->status; });
  await_requests(stub, 1);
  // Changing this path's fault releases the held request.
  ASSERT_EQ(post("/__stub/faults", R"({"paths":{"/api/catalog":{"reply":{"status":503,"code":"DOWN"}}}})")->status, 200);
  request.join();
  // The reply is the one of the fault that held it.
  EXPECT_EQ(status, 200);
}

TEST_F(PlatformStubTest, StopEndsAHeldRequest) {
  Fault held;
  held.hold = true;
  stub.set_fault("/api/me", held);
  std::thread request([this] { get("/api/me"); });
  await_requests(stub, 1);
  // Stopping the stub ends the held request, so the join can return.
  stub.stop();
  request.join();
}

// Larger than a few pieces, with a tail that ends inside one, so piece edges get crossed.
std::string archive_file_bytes() {
  std::string bytes;
  // 700 KiB plus 123 bytes, with values that shift along the file so a misplaced piece shows as a
  // mismatch; e.g. index 1000 gives (131000 + 1) & 0xFF = 185.
  for (std::size_t index = 0; index < 700 * 1024 + 123; ++index)
    bytes.push_back(static_cast<char>((index * 131 + index / 997) & 0xFF));
  return bytes;
}

TEST(PlatformStubArchiveFile, ServesAFileAsAGamesArchiveWithTheDownloadFaults) {
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/stub-archive-file-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const std::filesystem::path path = folder / "large.zip";
  const std::string bytes = archive_file_bytes();
  std::ofstream(path, std::ios::binary) << bytes;

  Options options;
  // Both slugs serve the same file, so ember-tide's built archive is replaced by it.
  options.archive_files = {{"ember-tide", path}, {"big-game", path}};
  PlatformStub stub(options);
  const auto started = stub.start();
  ASSERT_TRUE(started) << started.error();
  httplib::Client client(stub.origin());
  const httplib::Headers session = {{"Cookie", stub.create_session()}};

  struct Case {
    const char* name;
    DownloadFaults faults;
    std::string served;
    bool content_length;
  };
  const Case cases[] = {
      {"as it is", download_faults([](auto&) {}), bytes, true},
      {"longer", download_faults([](auto& f) { f.length_change = 7; }), bytes + std::string(7, '\0'), true},
      {"shorter chunked", download_faults([](auto& f) { f.length_change = -7; f.framing = Framing::chunked; }),
       bytes.substr(0, bytes.size() - 7), false},
      {"stall", download_faults([](auto& f) { f.stall_after = 300 * 1024; f.stall = 20ms; }), bytes, true},
  };
  for (const auto& [name, faults, served, content_length] : cases) {
    for (const std::string slug : {"ember-tide", "big-game"}) {
      SCOPED_TRACE(std::string(name) + " " + slug);
      stub.set_download_faults(faults);
      const auto described = client.Get("/api/games/" + slug + "/download?platform=macos", session);
      ASSERT_TRUE(described);
      const json download = json::parse(described->body, nullptr, false);
      EXPECT_EQ(download["url"], stub.origin() + "/files/" + slug + ".zip");
      // The description gives the file's own size and digest, since these cases set no declared
      // values.
      EXPECT_EQ(download["size"], bytes.size());
      EXPECT_EQ(download["sha256"], sha256_hex(bytes));

      const auto body = client.Get("/files/" + slug + ".zip");
      ASSERT_TRUE(body);
      EXPECT_EQ(body->status, 200);
      // Compared with == so a mismatch prints sizes rather than the whole file.
      EXPECT_TRUE(body->body == served) << body->body.size() << " bytes of " << served.size();
      EXPECT_EQ(body->has_header("Content-Length"), content_length);
    }
  }
  stub.stop();
  std::filesystem::remove_all(folder);
}

TEST(PlatformStubArchiveFile, AMissingFileStopsTheStart) {
  Options options;
  options.archive_files = {{"ember-tide", "/nonexistent/corvane/archive.zip"}};
  PlatformStub stub(options);
  const auto started = stub.start();
  ASSERT_FALSE(started);
  // The start error names the slug whose file could not be used.
  EXPECT_NE(started.error().find("ember-tide"), std::string::npos) << started.error();
}

// One reply read off a raw connection: the head, then Content-Length bytes.
std::optional<std::string> read_reply(int socket_fd, std::string& pending) {
  // Appends up to 4096 received bytes to pending; returns false once the peer closes or recv
  // fails.
  auto fill = [&]() {
    char buffer[4096];
    const ssize_t count = ::recv(socket_fd, buffer, sizeof buffer, 0);
    if (count > 0) pending.append(buffer, static_cast<std::size_t>(count));
    return count > 0;
  };
  std::size_t head_end;
  // Reads until the blank line that ends the head.
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  const std::string head = pending.substr(0, head_end);
  const std::size_t length_at = head.find("Content-Length: ");
  // A reply without Content-Length, such as a chunked one, is not handled and gives nullopt.
  if (length_at == std::string::npos) return std::nullopt;
  // 16 is the length of "Content-Length: "; stoul stops at the "\r" after the digits.
  const std::size_t length = std::stoul(head.substr(length_at + 16));
  while (pending.size() < head_end + 4 + length)
    if (!fill()) return std::nullopt;
  // Drops this reply and keeps any bytes of the next one in pending for the following call.
  pending.erase(0, head_end + 4 + length);
  return head;
}

// Fifty requests on one raw socket must all be answered, none with Connection: close.
TEST_F(PlatformStubTest, KeepsAConnectionForManyRequests) {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(stub.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string pending;
  const std::string request = "GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int index = 0; index < 50; ++index) {
    SCOPED_TRACE(index);
    // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE.
    ASSERT_EQ(::send(socket_fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const auto head = read_reply(socket_fd, pending);
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->starts_with("HTTP/1.1 401")) << *head;
    EXPECT_EQ(head->find("Connection: close"), std::string::npos) << *head;
  }
  ::close(socket_fd);
}

TEST_F(PlatformStubTest, RequestLogKeepsWhatArrived) {
  get("/api/catalog?page=2&sort=top&q=a+b",
      {{"Origin", "http://127.0.0.1:1"}, {"X-Locale", "uk"}, {"Cookie", "corvane_session=x"}});
  post("/api/games/ember-tide/claim", "{}");

  // Both requests are logged even though neither had a session.
  const std::vector<LoggedRequest> requests = stub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/catalog");
  // The query is kept raw, "+" included.
  EXPECT_EQ(requests[0].query, "page=2&sort=top&q=a+b");
  // Header lookup ignores case.
  EXPECT_EQ(requests[0].header("origin"), "http://127.0.0.1:1");
  EXPECT_EQ(requests[0].header("X-Locale"), "uk");
  EXPECT_EQ(requests[0].header("Cookie"), "corvane_session=x");
  // REMOTE_ADDR, which the server library adds to request headers itself, is not kept in the log.
  EXPECT_FALSE(requests[0].has_header("REMOTE_ADDR"));
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/api/games/ember-tide/claim");
  EXPECT_EQ(requests[1].body, "{}");
  // The post helper sends every body as application/json.
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");

  stub.clear_requests();
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(PlatformStubTest, AdminEndpointSwitchesFaults) {
  const httplib::Headers session = signed_in();
  // Admin format: a paths map of faults, each with a reply of status plus code, body or location,
  // and optional setCookies, and a download object with declaredSize, declaredSha256, chunked and
  // lengthChange.
  const json faults = {
      {"paths",
       {{"/api/me", {{"reply", {{"status", 503}, {"code", "DOWN"}}}, {"setCookies", {"x=1"}}}},
        {"/api/library", {{"reply", {{"status", 200}, {"body", ""}}}}},
        {"/files/ember-tide.zip", {{"reply", {{"status", 302}, {"location", "http://127.0.0.1:1/"}}}}}}},
      {"download", {{"declaredSize", 5}, {"declaredSha256", "abc"}, {"chunked", true}, {"lengthChange", -1}}}};
  ASSERT_EQ(post("/__stub/faults", faults.dump())->status, 200);

  const auto me = get("/api/me", session);
  EXPECT_EQ(me->status, 503);
  EXPECT_EQ(error_code(me), "DOWN");
  EXPECT_EQ(set_cookies(me), std::vector<std::string>{"x=1"});
  EXPECT_EQ(get("/api/library", session)->body, "");
  EXPECT_EQ(get("/files/ember-tide.zip")->get_header_value("Location"), "http://127.0.0.1:1/");
  // The night-ferry archive follows the download faults: chunked without Content-Length and one
  // byte short.
  const auto body = get("/files/night-ferry.zip");
  EXPECT_FALSE(body->has_header("Content-Length"));
  EXPECT_EQ(body->body.size() + 1, build_game_archive("night-ferry")->size());
  const json download = get_json("/api/games/ember-tide/download?platform=macos", session);
  EXPECT_EQ(download["size"], 5);
  EXPECT_EQ(download["sha256"], "abc");

  // A null fault for one path clears only that path; /api/me keeps its fault.
  ASSERT_EQ(post("/__stub/faults", R"({"paths":{"/api/library":null}})")->status, 200);
  EXPECT_EQ(get("/api/library", session)->body.front(), '[');
  EXPECT_EQ(get("/api/me", session)->status, 503);

  // A redirect of every path leaves the switch itself reachable.
  ASSERT_EQ(post("/__stub/faults", R"({"paths":{"*":{"reply":{"status":302,"location":"http://127.0.0.1:1/"}}}})")->status,
            200);
  // clear:true removes every fault, the download ones included.
  ASSERT_EQ(post("/__stub/faults", R"({"clear":true})")->status, 200);
  EXPECT_EQ(get("/api/me", session)->status, 200);
  EXPECT_EQ(get_json("/api/games/ember-tide/download?platform=macos", session)["size"],
            build_game_archive("ember-tide")->size());

  // Refused bodies: not JSON, not an object, a mistyped value or a negative delay.
  for (const std::string refused : {"not json", "[]", R"({"clear":1})", R"({"paths":{"/x":{"reply":{"status":"x"}}}})",
                                    R"({"paths":{"/x":{"delayMs":-1}}})", R"({"paths":{"/x":{"hold":1}}})",
                                    R"({"download":{"chunked":"yes"}})"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(error_code(post("/__stub/faults", refused)), "INVALID_FAULTS");
  }
}

TEST_F(PlatformStubTest, AdminEndpointListsTheRequestsThatArrived) {
  get("/api/catalog?page=2&sort=new");
  // This admin request is left out of the list, and so is the listing request itself.
  post("/__stub/faults", "{}");
  get("/api/me");
  // Each listed request gives only its method, path and raw query.
  const json expected = json::array({{{"method", "GET"}, {"path", "/api/catalog"}, {"query", "page=2&sort=new"}},
                                     {{"method", "GET"}, {"path", "/api/me"}, {"query", ""}}});
  EXPECT_EQ(get_json("/__stub/requests"), expected);
}

TEST_F(PlatformStubTest, UnknownAddressesAreNotFound) {
  // An address with no route gives 404 with the NOT_FOUND code in a JSON error body.
  const auto result = get("/api/nothing-here");
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(error_code(result), "NOT_FOUND");
}

}  // namespace
}  // namespace corvane::stub
