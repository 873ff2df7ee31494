#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "account/account_commands.hpp"
#include "account/api.hpp"
#include "platform/memory_secret_store.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// One received request as FakePlatform records it; a header that was not sent is recorded as an
// empty string.
struct Logged {
  std::string method;
  std::string target;  // path with the query as sent
  std::string origin;
  std::string locale;
  std::string body;
  std::string cookie;
};

// A platform stand-in on 127.0.0.1 whose replies each test chooses.
class FakePlatform {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakePlatform() {
    // Every request is logged before its handler is looked up, so requests with no handler still
    // appear in the log.
    auto route = [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::scoped_lock lock(mutex_);
        log_.push_back({request.method, request.target, request.get_header_value("Origin"),
                        request.get_header_value("X-Locale"), request.body, request.get_header_value("Cookie")});
      }
      // The handler is copied out under the lock and called after the lock is released, so a
      // running handler never holds the mutex that on() and log() need.
      Handler handler;
      {
        std::scoped_lock lock(mutex_);
        // The lookup uses the path without the query, so /api/catalog?page=3 reaches the handler
        // set for /api/catalog.
        auto found = handlers_.find(request.path);
        if (found != handlers_.end()) handler = found->second;
      }
      if (handler) return handler(request, response);
      // Any path with no handler gets a 404 whose body carries the NOT_FOUND code.
      response.status = 404;
      response.set_content(R"({"error":{"code":"NOT_FOUND"}})", "application/json");
    };
    // The pattern .* sends every GET and POST to the one route.
    server_.Get(".*", route);
    server_.Post(".*", route);
    // Binding to a free port before listening lets origin() be known before the server thread
    // starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakePlatform() {
    // stop() makes listen_after_bind return, so the join does not wait forever.
    server_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void on(const std::string& path, Handler handler) {
    std::scoped_lock lock(mutex_);
    handlers_[path] = std::move(handler);
  }
  void reply(const std::string& path, int status, std::string body) {
    on(path, [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      // An empty body leaves the reply with no content, as for a bare 204 or 401.
      if (!body.empty()) response.set_content(body, "application/json");
    });
  }
  // Answers a copy, so a test can read it while the server thread keeps appending.
  std::vector<Logged> log() {
    std::scoped_lock lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::scoped_lock lock(mutex_);
    log_.clear();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Logged> log_;
};

// The /api/me body that sign_in serves; session_command must give it back with the same text.
constexpr const char* demo_user = R"({"id":"u1","name":"Ada","email":"ada@corv.games","image":null})";

class ApiClient : public ::testing::Test {
 protected:
  ApiClient() {
    auto base = Url::parse(platform_.origin());
    auto api = Api::restore(*base, std::nullopt);
    launcher_ = std::make_unique<Launcher>(SessionVault("key", std::make_shared<MemorySecretStore>()),
                                           std::move(*api), "/nonexistent");
  }
  const Api& api() { return launcher_->api; }
  void sign_in() { platform_.reply("/api/me", 200, demo_user); }
  // Turns a result into text a test can compare: "<ok>" on success, otherwise the full error text.
  std::string error_text(const Result<json>& result) { return result ? "<ok>" : result.error().to_string(); }

  FakePlatform platform_;
  std::unique_ptr<Launcher> launcher_;
};

TEST_F(ApiClient, RefusesOtherOriginsAndLocalesBeforeSending) {
  // Another origin, a scheme-relative address, and localhost on the fake's own port are all
  // refused; localhost counts as a different origin from 127.0.0.1.
  const std::pair<std::string, std::string> addresses[] = {
      {"https://corv.games/api/me", "Unexpected API origin"},
      {"//corv.games/api/me", "Unexpected API origin"},
      {"http://localhost:" + platform_.origin().substr(platform_.origin().rfind(':') + 1) + "/api/me",
       "Unexpected API origin"},
  };
  for (const auto& [address, error] : addresses) {
    SCOPED_TRACE(address);
    auto reply = api().response(HttpMethod::get, address, std::nullopt, nullptr);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), error);
  }
  // Locales are refused unless they match exactly: uppercase, empty and padded codes fail, and so
  // does de, while other tests send en, uk and ru.
  for (std::string_view locale : {"EN", "de", "", "en "}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(error_text(api().localized_get("/api/library", locale)), "Invalid locale");
  }
  // The empty log proves that none of the refused calls sent anything.
  EXPECT_TRUE(platform_.log().empty());
}

TEST_F(ApiClient, SendsOriginAndLocaleAndCompactBodies) {
  platform_.reply("/api/library", 200, "[]");
  platform_.reply("/api/games/abc/claim", 200, "{}");
  ASSERT_TRUE(api().localized_get("/api/library", "uk"));
  // nlohmann::json keeps object keys sorted, so b then a goes out as the compact {"a":null,"b":1}.
  ASSERT_TRUE(api().post("/api/games/abc/claim", json{{"b", 1}, {"a", nullptr}}));
  auto log = platform_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].origin, platform_.origin());
  EXPECT_EQ(log[0].locale, "uk");
  EXPECT_EQ(log[1].origin, platform_.origin());
  // The post carries the Origin header but no locale.
  EXPECT_EQ(log[1].locale, "");
  EXPECT_EQ(log[1].body, R"({"a":null,"b":1})");
}

TEST_F(ApiClient, ErrorRepliesCarryTheirUsableCode) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // error.code is used when it is a string of uppercase letters and underscores, up to 80 long, or
  // empty; digits, hyphens, lowercase, numbers, null and 81 letters give REQUEST_FAILED. A
  // top-level code is used only when error.code is absent.
  const Case cases[] = {
      {404, R"({"error":{"code":"GAME_NOT_FOUND"}})", "Corvane 404 (GAME_NOT_FOUND)"},
      {400, R"({"code":"TOP_LEVEL"})", "Corvane 400 (TOP_LEVEL)"},
      {400, R"({"error":{"code":null},"code":"TOP_LEVEL"})", "Corvane 400 (REQUEST_FAILED)"},
      {400, R"({"error":{"code":"lower"}})", "Corvane 400 (REQUEST_FAILED)"},
      {400, R"({"error":{"code":"CODE_1"}})", "Corvane 400 (REQUEST_FAILED)"},
      {400, R"({"error":{"code":"A-B"}})", "Corvane 400 (REQUEST_FAILED)"},
      {400, "{\"error\":{\"code\":\"" + std::string(81, 'A') + "\"}}", "Corvane 400 (REQUEST_FAILED)"},
      {400, "{\"error\":{\"code\":\"" + std::string(80, 'A') + "\"}}", "Corvane 400 (" + std::string(80, 'A') + ")"},
      {400, R"({"error":{"code":42}})", "Corvane 400 (REQUEST_FAILED)"},
      {400, R"({"error":{"code":""}})", "Corvane 400 ()"},
      {500, "", "Corvane 500 (REQUEST_FAILED)"},
      {500, "<html>oops</html>", "Corvane 500 (REQUEST_FAILED)"},
      {302, R"({"error":{"code":"MOVED"}})", "Corvane 302 (MOVED)"},
  };
  for (const auto& [status, body, error] : cases) {
    SCOPED_TRACE(body);
    platform_.reply("/api/library", status, body);
    EXPECT_EQ(error_text(api().localized_get("/api/library", "en")), error);
  }
}

TEST_F(ApiClient, RedirectsAreNeverFollowed) {
  platform_.on("/api/library", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/api/elsewhere", 302);
  });
  platform_.reply("/api/elsewhere", 200, "[]");
  // The 302 comes back as an error, and /api/elsewhere is never asked for, as the single log entry
  // shows.
  EXPECT_EQ(error_text(api().localized_get("/api/library", "en")), "Corvane 302 (REQUEST_FAILED)");
  EXPECT_EQ(platform_.log().size(), 1u);
}

TEST_F(ApiClient, SuccessWithoutTheExpectedBodyIsAnUnexpectedResponse) {
  // A 204 where a JSON body is needed counts as an unexpected response, and so does a 200 with
  // trailing text, a leading byte order mark or truncated JSON.
  platform_.reply("/api/games/abc/claim", 204, "");
  EXPECT_TRUE(error_text(api().post("/api/games/abc/claim", json::object())).starts_with("Unexpected API response: "));
  for (std::string body : {"[1,2] x", "\xEF\xBB\xBF[]", "{\"a\":"}) {
    SCOPED_TRACE(body);
    platform_.reply("/api/library", 200, body);
    EXPECT_TRUE(error_text(api().localized_get("/api/library", "en")).starts_with("Unexpected API response: "));
  }
}

// `size` bytes of white space and then "[]": valid JSON of any length.
void send_padded_array(httplib::Response& response, std::size_t size, bool declare_length) {
  // With a declared length the whole string goes out at once; otherwise the chunked provider
  // streams it with no length known in advance.
  if (declare_length) return response.set_content(std::string(size, ' ') + "[]", "application/json");
  response.set_chunked_content_provider("application/json", [size](std::size_t offset, httplib::DataSink& sink) {
    // Once offset reaches size, the closing [] is written and the stream ends, so the body is
    // always size bytes of spaces plus 2.
    if (offset >= size) {
      sink.write("[]", 2);
      sink.done();
      return true;
    }
    static const std::string padding(64 * 1024, ' ');
    // Writes at most 64 KiB per call, or whatever is left; 3 MiB takes 48 full chunks before the
    // [].
    return sink.write(padding.data(), std::min(padding.size(), size - offset));
  });
}

TEST_F(ApiClient, RepliesLargerThanTheCapAreRefused) {
  // The cap named in the expected text, 4194304 bytes, is 4 MiB, so 3 MiB passes and 5 MiB fails,
  // whether the length is declared or streamed.
  constexpr std::size_t mebibyte = 1024 * 1024;
  const struct {
    const char* name;
    std::size_t size;
    bool declare_length;
    std::string error;
  } cases[] = {
      {"3 MiB with its length", 3 * mebibyte, true, "<ok>"},
      {"3 MiB in chunks", 3 * mebibyte, false, "<ok>"},
      {"5 MiB with its length", 5 * mebibyte, true, "Unexpected API response: the reply is larger than 4194304 bytes"},
      {"5 MiB in chunks", 5 * mebibyte, false, "Unexpected API response: the reply is larger than 4194304 bytes"},
  };
  for (const auto& [name, size, declare_length, error] : cases) {
    SCOPED_TRACE(name);
    // size and declare_length are captured by reference; the handler only runs during this
    // iteration's request, while they are still alive.
    platform_.on("/api/library", [&](const httplib::Request&, httplib::Response& response) {
      send_padded_array(response, size, declare_length);
    });
    EXPECT_EQ(error_text(api().localized_get("/api/library", "en")), error);
  }
}

TEST_F(ApiClient, UnreachablePlatformReadsWithoutTheAddress) {
  auto closed = Api::restore(*Url::parse("http://127.0.0.1:9"), std::nullopt);
  auto reply = closed->localized_get("/api/library", "en");
  ASSERT_FALSE(reply);
  // The outermost error text is fixed, and the request address must not appear anywhere in the
  // full error text.
  EXPECT_EQ(reply.error().outermost(), "Cannot reach Corvane");
  EXPECT_EQ(reply.error().to_string().find("http://127.0.0.1:9/api/library"), std::string::npos)
      << reply.error().to_string();
}

TEST_F(ApiClient, MeReadsTheUserAndItsAvatar) {
  // A 401 means signed out: me() succeeds with an empty value, even when the body is not JSON.
  platform_.reply("/api/me", 401, "not even json");
  auto nobody = api().me();
  ASSERT_TRUE(nobody);
  EXPECT_FALSE(*nobody);

  // Any other failing status stays an error.
  platform_.reply("/api/me", 403, "");
  EXPECT_EQ(api().me().error().to_string(), "Corvane 403 (REQUEST_FAILED)");

  platform_.reply("/api/me", 200, R"({"id":"u1","name":"Ada","image":null})");
  auto missing = api().me();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("Unexpected API response: missing field `email`"))
      << missing.error().to_string();

  // An array with the fields in order is also read as a user.
  platform_.reply("/api/me", 200, R"(["u1","Ada","ada@corv.games","/avatars/u1.png"])");
  auto user = api().me();
  ASSERT_TRUE(user && *user);
  EXPECT_EQ(to_json(**user).dump(), R"({"id":"u1","name":"Ada","email":"ada@corv.games","image":null})");
}

// A cookie set by a reply is saved in the session_cookies blob, and an Api restored from that blob
// sends only session=abc123 back, without the attributes.
TEST_F(ApiClient, CookiesOfRepliesSurviveTheSavedSignIn) {
  platform_.on("/api/auth/launcher/exchange", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "session=abc123; Path=/; HttpOnly; SameSite=Lax");
    response.set_content("{}", "application/json");
  });
  sign_in();
  ASSERT_TRUE(api().post("/api/auth/launcher/exchange", json::object()));
  auto blob = api().session_cookies();
  ASSERT_TRUE(blob);
  auto restored = Api::restore(*Url::parse(platform_.origin()),
                               std::span(reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()));
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->me());
  EXPECT_EQ(platform_.log().back().cookie, "session=abc123");

  // A damaged blob still restores, but as an Api with no cookies.
  const std::string damaged = "[{\"raw_cookie\":";
  auto signed_out = Api::restore(*Url::parse(platform_.origin()),
                                 std::span(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size()));
  ASSERT_TRUE(signed_out);
  ASSERT_TRUE(signed_out->me());
  EXPECT_EQ(platform_.log().back().cookie, "");
}

TEST(AvatarAddress, KeepsHttpsImagesOnly) {
  auto https_origin = *Url::parse("https://corv.games/");
  auto local_origin = *Url::parse("http://127.0.0.1:8080/");
  struct Case {
    const Url* base;
    std::optional<std::string> image;
    std::optional<std::string> kept;
  };
  // Relative and scheme-relative images resolve against an https base. Plain http, fragments, user
  // info, malformed hosts, any image under an http base, and a missing image all give nothing.
  const Case cases[] = {
      {&https_origin, "https://cdn.corv.games/a.png", "https://cdn.corv.games/a.png"},
      {&https_origin, "/avatars/a.png", "https://corv.games/avatars/a.png"},
      {&https_origin, "//cdn.corv.games/a.png", "https://cdn.corv.games/a.png"},
      {&https_origin, "http://cdn.corv.games/a.png", std::nullopt},
      {&https_origin, "https://cdn.corv.games/a.png#x", std::nullopt},
      {&https_origin, "https://user@cdn.corv.games/a.png", std::nullopt},
      {&https_origin, "https://[bad/a.png", std::nullopt},
      {&local_origin, "/avatars/a.png", std::nullopt},
      {&https_origin, std::nullopt, std::nullopt},
  };
  for (const auto& [base, image, kept] : cases) {
    SCOPED_TRACE(image.value_or("<none>"));
    EXPECT_EQ(avatar_address(*base, image), kept);
  }
}

TEST_F(ApiClient, CatalogChecksItsQueryBeforeAnyRequest) {
  sign_in();
  struct Case {
    std::uint16_t page;
    std::string query;
    std::string sort;
  };
  // Page 0 or 501, an 81-character query, a sort with the wrong case and an empty sort are all
  // refused before the sign-in request.
  const Case refused[] = {
      {0, "", "popular"}, {501, "", "popular"}, {1, std::string(81, 'a'), "top"}, {1, "", "Popular"}, {1, "", ""},
  };
  for (const auto& [page, query, sort] : refused) {
    SCOPED_TRACE(std::to_string(page) + " " + sort);
    EXPECT_EQ(error_text(catalog_command(*launcher_, page, query, sort, "en")), "Invalid catalog query");
  }
  EXPECT_TRUE(platform_.log().empty());
}

// Each catalog call asks /api/me first, then sends page, sort and finally the form-encoded query.
// The 80 two-byte characters are accepted although 81 ASCII letters are not, so the limit counts
// characters.
TEST_F(ApiClient, CatalogSendsTheFormEncodedQueryLast) {
  sign_in();
  platform_.reply("/api/catalog", 200, R"({"page":1,"items":[],"hasMore":false})");
  std::string cyrillic;
  for (int index = 0; index < 80; ++index) cyrillic += "ж";
  const std::pair<std::string, std::string> cases[] = {
      {"", "/api/catalog?page=3&sort=new&q="},
      {"fox & hound", "/api/catalog?page=3&sort=new&q=fox+%26+hound"},
      {cyrillic, "/api/catalog?page=3&sort=new&q=" + [&] {
         std::string encoded;
         for (int index = 0; index < 80; ++index) encoded += "%D0%B6";
         return encoded;
       }()},
  };
  for (const auto& [query, target] : cases) {
    SCOPED_TRACE(query);
    platform_.clear_log();
    auto page = catalog_command(*launcher_, 3, query, "new", "ru");
    ASSERT_TRUE(page) << page.error().to_string();
    auto log = platform_.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/api/me");
    EXPECT_EQ(log[1].target, target);
    EXPECT_EQ(log[1].locale, "ru");
  }
}

// Sign-in is checked before the locale: with /api/me at 401 the bad locale xx is never reported,
// and once signed in only /api/me is requested before the locale error.
TEST_F(ApiClient, CatalogAndGameNeedASignIn) {
  platform_.reply("/api/me", 401, "");
  EXPECT_EQ(error_text(catalog_command(*launcher_, 1, "", "top", "xx")), "Sign in to continue");
  EXPECT_EQ(error_text(game_command(*launcher_, "star-fox", "en")), "Sign in to continue");
  sign_in();
  platform_.clear_log();
  EXPECT_EQ(error_text(catalog_command(*launcher_, 1, "", "top", "xx")), "Invalid locale");
  ASSERT_EQ(platform_.log().size(), 1u);
  EXPECT_EQ(platform_.log()[0].target, "/api/me");
}

// Uppercase or underscore ids, and ids starting and ending with a hyphen, are refused before any
// request.
TEST_F(ApiClient, InvalidGameIdsSendNothing) {
  EXPECT_EQ(error_text(game_command(*launcher_, "Star_Fox", "en")), "Invalid game ID");
  EXPECT_EQ(error_text(claim_command(*launcher_, "-x-")), "Invalid game ID");
  EXPECT_TRUE(platform_.log().empty());
}

// These commands skip the /api/me check, so the platform's own 401 becomes the error; the claim is
// a POST with body {}.
TEST_F(ApiClient, LibraryAndClaimLeaveTheSignInToThePlatform) {
  platform_.reply("/api/library", 401, R"({"error":{"code":"UNAUTHENTICATED"}})");
  platform_.reply("/api/games/star-fox/claim", 401, "");
  EXPECT_EQ(error_text(library_command(*launcher_, "en")), "Corvane 401 (UNAUTHENTICATED)");
  EXPECT_EQ(error_text(claim_command(*launcher_, "star-fox")), "Corvane 401 (REQUEST_FAILED)");
  auto log = platform_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, "{}");
}

// A 401 from /api/me gives null, a 200 gives the user, and any other failure gives an error.
TEST_F(ApiClient, SessionAnswersNullOrTheUserOrTheError) {
  platform_.reply("/api/me", 401, "");
  EXPECT_EQ(session_command(*launcher_).value(), json(nullptr));
  sign_in();
  EXPECT_EQ(session_command(*launcher_).value().dump(), demo_user);
  platform_.reply("/api/me", 500, "");
  EXPECT_EQ(error_text(session_command(*launcher_)), "Corvane 500 (REQUEST_FAILED)");
}

TEST_F(ApiClient, PassedThroughRepliesHaveSortedKeys) {
  sign_in();
  // Keys come back sorted at every level, and with the duplicate key n the later value wins; the
  // long number a2 only has to parse.
  platform_.reply("/api/games/star-fox", 200, R"({"title":"Star Fox","a":{"z":1,"b":2},"a2":123456789012345678901234567890,"n":1,"n":2})");
  auto page = game_command(*launcher_, "star-fox", "en");
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->dump().substr(0, 24), R"({"a":{"b":2,"z":1},"a2":)");
  EXPECT_EQ(page->at("n"), 2);
}

}  // namespace
}  // namespace corvane
