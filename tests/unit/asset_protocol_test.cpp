/*
 * Exercises serve_asset. It turns a path supplied by the page into a key, looks that key up in a
 * compressed asset table, decompresses the entry and falls back to /index.html when anything
 * fails. For pages it builds a Content-Security-Policy from configured text plus the table's
 * hashes and freshly drawn nonces. Tables come from TestAssetTable, and nonces come from fake
 * sources that either count or fail, so a test can assert which nonce text was substituted and how
 * many were drawn. Path decoding, content types and the real random nonce source are tested on
 * their own through request_key, content_type_for and RandomNonceSource.
 */
#include "shell/asset_protocol.hpp"

#include "asset_test_table.hpp"

#include <glib.h>
#include <openssl/evp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace corvane::shell {
namespace {

using testing::brotli_compress;
using testing::TestAssetTable;

// The policy every test serves with. The expected strings below show that script-src and style-src
// are the directives that grow with hashes and nonces.
constexpr std::string_view configured_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
    "font-src 'self'; connect-src corvane-ipc:; object-src 'none'; base-uri 'none'; form-action 'none'";

const std::string entry_page = "<!doctype html><html lang=\"ru\"><div id=\"root\"></div></html>";
const std::string script_bundle = "console.log('launcher')";
// The bytes contain a zero, so the length is passed explicitly; without it the constructor would
// stop at the first zero byte.
const std::string picture("RIFF\0\0\0\0WEBP\xff\x00", 14);

// Issues "n1", "n2" and so on, and counts them, so tests can check both the substituted text and
// the number drawn.
class CountingNonces final : public NonceSource {
 public:
  Result<std::string> next_nonce() override { return "n" + std::to_string(++issued); }
  int issued = 0;
};

// Fails every draw, to show that a response needing a nonce fails while other assets are still
// served.
class FailingNonces final : public NonceSource {
 public:
  Result<std::string> next_nonce() override { return fail("no entropy"); }
};

// Only the three add_page keys count as pages, which is what gives them a policy. /broken.js loses
// its last three compressed bytes, so decompressing it fails and the request falls back to the
// entry page.
TestAssetTable launcher_assets() {
  TestAssetTable assets;
  assets.add("/index.html", entry_page);
  assets.add("/assets/index-x.js", script_bundle);
  assets.add("/sign-in-lock.webp", picture);
  assets.add("/games/index.html", "games folder page");
  assets.add("/about.html", "about page");
  assets.add("/games/cover.jpg", "jpeg bytes");
  std::string damaged = brotli_compress("a script that must never be served in part");
  damaged.resize(damaged.size() - 3);
  assets.add_compressed("/broken.js", damaged);
  assets.add_page("/index.html");
  assets.add_page("/games/index.html");
  assets.add_page("/about.html");
  return assets;
}

TEST(AssetProtocol, ServesTheRequestedFileOrFallsBack) {
  struct Case {
    const char* path;
    const char* key;
    const char* content_type;
    bool page;
  };
  // Each row is the request, the key actually served, its content type and whether it is a page.
  // Lookup is case sensitive, so /assets/Index-x.js falls back. Escapes such as %2F and %2D decode
  // in either hex case. One trailing slash is dropped. /about and /games reach about.html and
  // games/index.html. Invalid escapes or bytes, /about// and the damaged script all fall back to
  // /index.html.
  const Case cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/index", "/index.html", "text/html", true},
      {"/nope", "/index.html", "text/html", true},
      {"/assets/Index-x.js", "/index.html", "text/html", true},
      {"/assets/missing.js", "/index.html", "text/html", true},
      {"/assets/index-x.js", "/assets/index-x.js", "text/javascript", false},
      {"/assets/index-x.js/", "/assets/index-x.js", "text/javascript", false},
      {"/assets%2Findex-x.js", "/assets/index-x.js", "text/javascript", false},
      {"/sign%2Din%2Dlock.webp", "/sign-in-lock.webp", "image/webp", false},
      {"/sign%2din%2dlock.webp", "/sign-in-lock.webp", "image/webp", false},
      {"/games/cover.jpg", "/games/cover.jpg", "image/jpeg", false},
      {"/games/", "/games/index.html", "text/html", true},
      {"/games", "/games/index.html", "text/html", true},
      {"/about", "/about.html", "text/html", true},
      {"/about/", "/about.html", "text/html", true},
      {"/about//", "/index.html", "text/html", true},
      {"/%zz", "/index.html", "text/html", true},
      {"/%FF%FE", "/index.html", "text/html", true},
      {"/broken.js", "/index.html", "text/html", true},
  };
  TestAssetTable assets = launcher_assets();
  CountingNonces nonces;
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string("request \"") + row.path + "\"");
    Result<ServedAsset> served = serve_asset(assets.table(), row.path, configured_policy, nonces);
    ASSERT_TRUE(served) << served.error().to_string();
    EXPECT_EQ(served->key, row.key);
    EXPECT_EQ(served->content_type, row.content_type);
    // A policy is present exactly when the served key is a page.
    EXPECT_EQ(served->content_security_policy.has_value(), row.page);
    const EmbeddedAsset* asset = find_asset(assets.table(), row.key);
    ASSERT_NE(asset, nullptr);
    // For fallback rows the body is the whole decompressed entry page, never a partial or empty
    // body.
    EXPECT_EQ(served->body, decompress(*asset));
  }
  // None of these pages holds a nonce placeholder, so the nonce source is never consulted.
  EXPECT_EQ(nonces.issued, 0);
}

// With /index.html missing, or its stream cut short, the fallback has nothing to serve, so both
// the root and an unknown path must fail.
TEST(AssetProtocol, FailsWhenEvenTheEntryPageCannotBeServed) {
  TestAssetTable without_entry;
  without_entry.add("/assets/index-x.js", script_bundle);
  TestAssetTable damaged_entry;
  std::string damaged = brotli_compress(entry_page);
  damaged_entry.add_compressed("/index.html", damaged.substr(0, damaged.size() - 2));

  for (TestAssetTable* assets : {&without_entry, &damaged_entry}) {
    for (const char* path : {"/", "/nope"}) {
      SCOPED_TRACE(path);
      CountingNonces nonces;
      EXPECT_FALSE(serve_asset(assets->table(), path, configured_policy, nonces));
    }
  }
}

// With no table hashes and no placeholders, the configured policy passes through unchanged and the
// body is the page as stored.
TEST(AssetProtocol, EntryPagePolicyIsTheConfiguredText) {
  TestAssetTable assets = launcher_assets();
  CountingNonces nonces;
  Result<ServedAsset> served = serve_asset(assets.table(), "/", configured_policy, nonces);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_security_policy, configured_policy);
  EXPECT_EQ(served->body, entry_page);
}

// For each directive the global hashes come first, then the page's own hashes, then one nonce per
// placeholder occurrence. Script placeholders are filled before style ones, so the two script tags
// get n1 and n2 and the style tag between them gets n3. The hash of /other.html must not appear.
TEST(AssetProtocol, PolicyCarriesHashesAndFreshNonces) {
  TestAssetTable assets;
  assets.add("/index.html",
             "<script nonce=\"__CORVANE_SCRIPT_NONCE__\">a()</script>"
             "<style nonce=\"__CORVANE_STYLE_NONCE__\">p{}</style>"
             "<script nonce=\"__CORVANE_SCRIPT_NONCE__\">b()</script>");
  assets.add("/other.html", "other");
  assets.add_global_hash(HashKind::script, "'sha256-global'");
  assets.add_page("/index.html", {{HashKind::script, "'sha256-page-script'"}, {HashKind::style, "'sha256-page-style'"}});
  assets.add_page("/other.html", {{HashKind::script, "'sha256-other'"}});
  CountingNonces nonces;

  Result<ServedAsset> served = serve_asset(assets.table(), "/", configured_policy, nonces);
  ASSERT_TRUE(served) << served.error().to_string();
  EXPECT_EQ(served->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-global' 'sha256-page-script' 'nonce-n1' 'nonce-n2'; "
            "style-src 'self' 'unsafe-inline' 'sha256-page-style' 'nonce-n3'; img-src 'self' https: data:; "
            "font-src 'self'; connect-src corvane-ipc:; object-src 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(served->body,
            "<script nonce=\"n1\">a()</script><style nonce=\"n3\">p{}</style><script nonce=\"n2\">b()</script>");

  // Every response gets nonces of its own.
  Result<ServedAsset> again = serve_asset(assets.table(), "/index.html", configured_policy, nonces);
  ASSERT_TRUE(again);
  EXPECT_NE(again->body.find("nonce=\"n4\""), std::string::npos);
  // Three nonces per response and two responses make six draws; the second response starts at n4.
  EXPECT_EQ(nonces.issued, 6);
}

// Leading whitespace, empty directives between semicolons and runs of spaces or tabs are dropped,
// and directives are rejoined with "; ". Script-Src still takes the script hash and keeps its own
// spelling. The style placeholder adds nothing, because no style-src directive exists to grow.
TEST(AssetProtocol, PolicyTextIsNormalisedAndOnlyExistingDirectivesGrow) {
  TestAssetTable assets;
  assets.add("/index.html", "<style nonce=\"__CORVANE_STYLE_NONCE__\"></style>");
  assets.add_global_hash(HashKind::script, "'sha256-global'");
  CountingNonces nonces;
  Result<ServedAsset> served =
      serve_asset(assets.table(), "/", " default-src\t'self'  ;; Script-Src 'self' ;img-src data: ;", nonces);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_security_policy, "default-src 'self'; Script-Src 'self' 'sha256-global'; img-src data:");
}

// Only a response that needs a nonce fails; the script asset, which has no policy, is still served
// from the same failing source.
TEST(AssetProtocol, NonceFailureFailsThePage) {
  TestAssetTable assets;
  assets.add("/index.html", "<script nonce=\"__CORVANE_SCRIPT_NONCE__\"></script>");
  assets.add("/app.js", script_bundle);
  FailingNonces nonces;
  EXPECT_FALSE(serve_asset(assets.table(), "/", configured_policy, nonces));
  EXPECT_TRUE(serve_asset(assets.table(), "/app.js", configured_policy, nonces));
}

// request_key adds a missing leading slash and strips exactly one trailing slash before decoding,
// so /%2F keeps both slashes. It decodes escapes in either hex case and keeps malformed ones as
// literal text, so /%%41 becomes /%A. Each invalid byte becomes U+FFFD: a cut-short sequence gives
// one, while the overlong, surrogate and above-range forms give one per byte. %00 becomes a real
// NUL, and both "" and "/" map to /index.html.
TEST(AssetProtocol, RequestPathsBecomeKeys) {
  using namespace std::literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/x", "/x"},
      {"x", "/x"},
      {"/x/", "/x"},
      {"//x/", "//x"},
      {"/%2F", "//"},
      {"/a%20b", "/a b"},
      {"/%e2%82%ac", "/\u20ac"},
      {"/%4", "/%4"},
      {"/%zz%", "/%zz%"},
      {"/%%41", "/%A"},
      {"/%00", "/\0"sv},
      {"/%FF", "/\uFFFD"},
      {"/%E2%82", "/\uFFFD"},
      {"/%E2%82x", "/\uFFFDx"},
      {"/%C0%AF", "/\uFFFD\uFFFD"},
      {"/%ED%A0%80", "/\uFFFD\uFFFD\uFFFD"},
      {"/%F4%90%80%80", "/\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"/%F0%9F%8E%AE", "/\U0001F3AE"},
  };
  for (const auto& [path, key] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(request_key(path), key);
  }
}

// Request paths come from the page; whatever they hold, a request gets a
// well-formed key and, with the entry page present, an answer.
TEST(AssetProtocol, RandomPathsAlwaysGetAnAnswer) {
  // Slashes, percent signs, hex digits in both cases and bytes above 0x7f make random paths full
  // of malformed escapes and invalid sequences.
  static constexpr std::string_view alphabet = "/%.-aZ09EFfC8\xc3\xa9\xff\x00";
  TestAssetTable assets = launcher_assets();
  // The fixed seed keeps every run's paths the same, so a failure reproduces.
  std::mt19937 generator(20240531);
  for (int round = 0; round < 2000; ++round) {
    std::string path;
    // Lengths run from 0 to 11, so the empty path is among the inputs.
    std::size_t length = generator() % 12;
    for (std::size_t index = 0; index < length; ++index) path.push_back(alphabet[generator() % alphabet.size()]);
    SCOPED_TRACE(::testing::PrintToString(path));

    std::string key = request_key(path);
    EXPECT_TRUE(key.starts_with('/'));
    std::string without_nul = key;  // GLib refuses NUL, which is valid UTF-8
    std::replace(without_nul.begin(), without_nul.end(), '\0', ' ');
    EXPECT_TRUE(g_utf8_validate_len(without_nul.data(), without_nul.size(), nullptr));
    CountingNonces nonces;
    EXPECT_TRUE(serve_asset(assets.table(), path, configured_policy, nonces));
  }
}

// Extension matching is case sensitive: .HTML and unlisted extensions such as .woff and a bare
// LICENSE fall to application/octet-stream, while .jpg and .jpeg share image/jpeg.
TEST(AssetProtocol, ContentTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},        {"/a.js", "text/javascript"},   {"/a.css", "text/css"},
      {"/a.svg", "image/svg+xml"},         {"/a.webp", "image/webp"},      {"/a.png", "image/png"},
      {"/a.jpg", "image/jpeg"},            {"/a.jpeg", "image/jpeg"},      {"/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},     {"/favicon.ico", "image/x-icon"}, {"/a.woff", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"}, {"/a.HTML", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(content_type_for(key), type);
  }
}

// Two draws from the real source must differ, and the first must be valid base64.
TEST(AssetProtocol, RandomNoncesAreFreshBase64) {
  RandomNonceSource nonces;
  Result<std::string> first = nonces.next_nonce();
  Result<std::string> second = nonces.next_nonce();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // EVP_DecodeBlock writes three bytes per four input characters, padding included, so the buffer
  // only has to fit that.
  unsigned char decoded[32];
  EXPECT_EQ(EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(first->data()),
                            static_cast<int>(first->size())),
            18);  // 16 random bytes, padded to a multiple of three
}

}  // namespace
}  // namespace corvane::shell
