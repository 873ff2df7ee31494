/*
 * Tests the parser that takes the sign-in code from the raw bytes of a loopback callback request,
 * the three fixed HTTP replies, and the proof-key helpers. A table pairs request bytes with either
 * "code <value>" or the exact error text, so each row fixes which rule rejects that input. A
 * random-mutation test checks that damaged requests either fail or give exactly the real code. The
 * proof tests check the challenge against a known example, unpadded url-safe base64, and the
 * length, alphabet and freshness of nonces.
 */
#include "account/sign_in_callback.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "account/sign_in_proof.hpp"

namespace corvane {
namespace {

// Both values are 43 characters, the length nonce() produces; the 42- and 44-character rows below
// rely on code being exactly 43.
const std::string state = "S0me-State_of-exactly-43-characters-0123456";
const std::string code = "C0de-Code_of-exactly-43-characters-abcdefgh";
// Must match the port in the Host headers built by request(); the "other port" row changes only
// this number.
const std::string port = "48213";

// Each header in headers carries its own CRLF, and one more CRLF ends the head; passing "" leaves
// no header before the blank line.
std::string request(std::string_view line, std::string_view headers = "Host: 127.0.0.1:48213\r\n") {
  return std::string(line) + "\r\n" + std::string(headers) + "\r\n";
}

// The query is placed after the only accepted path, so rows that change only the query test the
// state and code rules.
std::string get(std::string_view query) { return "GET /launcher/callback?" + std::string(query) + " HTTP/1.1"; }

// Folds a Result into one string so success and every failure compare with one EXPECT_EQ; the
// "code " prefix keeps a returned code from matching an error text.
std::string outcome(const Result<std::string>& result) { return result ? "code " + *result : result.error().to_string(); }

TEST(SignInCallback, ChecksInOrderWithTheirReasons) {
  const std::string valid_query = "state=" + state + "&code=" + code;
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // In the invalid UTF-8 row the offset is the request line length plus 2 for its CRLF plus 8 for
  // "X-Name: ", which lands on the 0xff byte. The NUL row gives the view an explicit length of 34
  // (11 for the X-Name line, 23 for the Host line) so the text after the NUL is kept. "GET
  // HTTP/1.1" is 12 bytes and fails the line rule, while "GET  HTTP/1.1" passes it and fails on
  // the path.
  const Case cases[] = {
      {"valid", request(get(valid_query)), "code " + code},
      {"pairs in the other order", request(get("code=" + code + "&state=" + state)), "code " + code},
      {"capital header name, spaced value", request(get(valid_query), "HOST:   127.0.0.1:48213 \t\r\n"), "code " + code},
      {"bare LF lines", get(valid_query) + "\nHost: 127.0.0.1:48213\n\r\n\r\n", "code " + code},
      {"host after the blank line", request(get(valid_query), "") + "Host: 127.0.0.1:48213\r\n", "code " + code},
      {"percent-encoded key", request(get("%73tate=" + state + "&code=" + code)), "code " + code},
      {"empty sequences skipped", request(get("&state=" + state + "&&code=" + code + "&")), "code " + code},
      {"invalid UTF-8", request(get(valid_query), "X-Name: \xff\r\nHost: 127.0.0.1:48213\r\n"),
       "invalid utf-8 sequence at byte " + std::to_string(get(valid_query).size() + 10)},
      {"NUL is valid UTF-8", request(get(valid_query), std::string_view("X-Name: \0\r\nHost: 127.0.0.1:48213\r\n", 34)), "code " + code},
      {"HTTP/1.0", request("GET /launcher/callback?" + valid_query + " HTTP/1.0"), "Invalid callback"},
      {"POST", request("POST /launcher/callback?" + valid_query + " HTTP/1.1"), "Invalid callback"},
      {"lower-case method", request("get /launcher/callback?" + valid_query + " HTTP/1.1"), "Invalid callback"},
      {"twelve-byte request line", request("GET HTTP/1.1"), "Invalid callback"},
      {"empty target passes the line rule", request("GET  HTTP/1.1"), "Invalid callback path"},
      {"no host", request(get(valid_query), "X-Host: 127.0.0.1:48213\r\n"), "Invalid callback host"},
      {"localhost", request(get(valid_query), "Host: localhost:48213\r\n"), "Invalid callback host"},
      {"other port", request(get(valid_query), "Host: 127.0.0.1:48214\r\n"), "Invalid callback host"},
      {"host without port", request(get(valid_query), "Host: 127.0.0.1\r\n"), "Invalid callback host"},
      {"name with space", request(get(valid_query), "Host : 127.0.0.1:48213\r\n"), "Invalid callback host"},
      {"other path", request("GET /launcher/callbacks?" + valid_query + " HTTP/1.1"), "Invalid callback path"},
      {"no query mark", request("GET /launcher/callback HTTP/1.1"), "Invalid callback path"},
      {"empty query", request(get("")), "Invalid callback state"},
      {"third pair", request(get(valid_query + "&x=1")), "Invalid callback state"},
      {"foreign state", request(get("state=" + code + "&code=" + code)), "Invalid callback state"},
      {"doubled state", request(get("state=" + state + "&state=" + state)), "Invalid callback state"},
      {"doubled state with code", request(get("state=" + state + "&code=" + code + "&state=" + state)),
       "Invalid callback state"},
      {"no code", request(get("state=" + state + "&other=" + code)), "Missing sign-in code"},
      {"42-character code", request(get("state=" + state + "&code=" + code.substr(1))), "Invalid sign-in code"},
      {"44-character code", request(get("state=" + state + "&code=" + code + "A")), "Invalid sign-in code"},
      {"code with plus", request(get("state=" + state + "&code=" + code.substr(1) + "+")), "Invalid sign-in code"},
      {"code with escape", request(get("state=" + state + "&code=" + code.substr(1) + "%2B")), "Invalid sign-in code"},
  };
  for (const auto& [name, bytes, expected] : cases) {
    // Names the row in any failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(callback_code(bytes, state, port)), expected);
  }
}

// The fixed seed makes every run overwrite the same four bytes per round, so a failure can be
// reproduced.
TEST(SignInCallback, RandomBytesNeverPassOrCrash) {
  std::mt19937 random(20240611);
  const std::string valid = request(get("state=" + state + "&code=" + code));
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = valid;
    for (int change = 0; change < 4; ++change)
      bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
    auto result = callback_code(bytes, state, port);
    // A changed request may still be accepted, but then only with the real code; streaming the
    // bytes shows which input broke that rule.
    if (result) EXPECT_EQ(*result, code) << bytes;
  }
}

// Only CRLF CRLF counts: two bare LFs, or a final CR without its LF, do not. The "bare LF lines"
// row above still ends in \r\n\r\n.
TEST(SignInCallback, BlankLineEndsTheHead) {
  EXPECT_TRUE(holds_blank_line("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(holds_blank_line("\r\n\r\nrest"));
  EXPECT_FALSE(holds_blank_line("GET / HTTP/1.1\n\n"));
  EXPECT_FALSE(holds_blank_line("GET / HTTP/1.1\r\n\r"));
}

TEST(SignInCallback, RepliesAreFixedBytes) {
  // Content-Length is the body's byte count: "Invalid sign-in callback." is 7+1+7+1+9 = 25 bytes.
  auto head = [](std::string_view status, std::string_view length) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           std::string(length) +
           "\r\n"
           "Cache-Control: no-store\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
           "Connection: close\r\n"
           "\r\n";
  };
  EXPECT_EQ(callback_response(invalid_callback_reply), head("400 Bad Request", "25") + "Invalid sign-in callback.");
  EXPECT_EQ(callback_response(sign_in_failed_reply),
            head("400 Bad Request", "48") + "Sign-in failed. Return to Corvane and try again.");
  EXPECT_EQ(callback_response(signed_in_reply),
            head("200 OK", "53") + "Signed in. Return to Corvane. You can close this tab.");
}

TEST(SignInProof, ChallengeMatchesTheProofKeyExample) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInProof, Base64IsUrlSafeWithoutPadding) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // 0xfb is 11111011; its first six bits are 62, which url-safe base64 writes as '-', and the
  // remaining 11 padded with zeros is 48, 'w'. The "-_-_" row shows 62 and 63 as '-' and '_', and
  // "YWJjZA" shows no '=' padding.
  const Case cases[] = {
      {{}, ""}, {{0xfb}, "-w"}, {{0xfb, 0xff}, "-_8"}, {{0xfb, 0xff, 0xbf}, "-_-_"}, {{'a', 'b', 'c', 'd'}, "YWJjZA"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(url_safe_base64(bytes), text);
  }
}

TEST(SignInProof, NoncesAreFreshUrlSafeAnd43Long) {
  std::set<std::string> seen;
  for (int round = 0; round < 64; ++round) {
    auto value = nonce();
    ASSERT_TRUE(value);
    // 43 is the unpadded base64 length of 32 bytes: 256 bits in 6-bit groups round up to 43.
    EXPECT_EQ(value->size(), 43u);
    EXPECT_EQ(value->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(*value);
  }
  // 64 distinct values from 64 calls means no nonce repeated.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace corvane
