#include "account/sign_in_callback.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <glib.h>

#include "core/url.hpp"

namespace corvane {

namespace {

constexpr std::string_view request_line_start = "GET ";
constexpr std::string_view request_line_end = " HTTP/1.1";
constexpr std::string_view callback_path = "/launcher/callback?";

// GLib refuses NUL bytes, which are valid UTF-8, so each run between them is
// checked on its own.
Status check_utf8(std::string_view bytes) {
  std::size_t start = 0;
  // Looping while `start <= size` also checks the last run, even an empty one. "ab\0" checks "ab"
  // and then "". The final `start = size+1` ends the loop, and the error offset counts from the
  // start of the whole buffer.
  while (start <= bytes.size()) {
    std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    const gchar* stop = nullptr;
    if (!g_utf8_validate_len(bytes.data() + start, end - start, &stop))
      return fail("invalid utf-8 sequence at byte " + std::to_string(stop - bytes.data()));
    start = end + 1;
  }
  return {};
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // Only a "\r" directly before "\n" is stripped; a last line without a newline keeps its "\r".
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // At least one line is always returned, so `lines.front()` is safe even for an empty request.
    if (newline == std::string_view::npos) return lines;
    text.remove_prefix(newline + 1);
  }
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view white_space = " \t\r\n\v\f";
  auto first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(white_space) - first + 1);
}

bool is_host_line(std::string_view line, std::string_view expected_host) {
  auto colon = line.find(':');
  // The name must be exactly four characters, with no space before the colon, and is compared
  // case-insensitively with "host".
  if (colon != 4) return false;
  bool named_host = std::ranges::equal(line.substr(0, 4), std::string_view("host"),
                                       [](char a, char b) { return g_ascii_tolower(a) == b; });
  // The trimmed value must equal the expected host exactly, so "localhost:port" or another port
  // fails.
  return named_host && trim(line.substr(colon + 1)) == expected_host;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space and "%XX" a byte; a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

// application/x-www-form-urlencoded pairs; empty sequences between "&" are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view sequence = query.substr(0, amp);
    // The rest is cut off before the empty check, so "a=1&&b=2" skips the middle without looping
    // forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (sequence.empty()) continue;
    auto equals = sequence.find('=');
    std::string_view name = sequence.substr(0, equals);
    // A name without "=" gets an empty value.
    std::string_view value = equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool holds_blank_line(std::string_view buffer) { return buffer.find("\r\n\r\n") != std::string_view::npos; }

Result<std::string> callback_code(std::string_view request, std::string_view state, std::string_view port) {
  CORVANE_TRY_STATUS(check_utf8(request));

  auto lines = split_lines(request);
  std::string_view request_line = lines.front();
  // "GET /launcher/callback?state=s&code=c HTTP/1.1" gives the target
  // "/launcher/callback?state=s&code=c".
  if (request_line.size() < request_line_start.size() + request_line_end.size() ||
      !request_line.starts_with(request_line_start) || !request_line.ends_with(request_line_end))
    return fail("Invalid callback");
  std::string_view target = request_line.substr(
      request_line_start.size(), request_line.size() - request_line_start.size() - request_line_end.size());

  const std::string host = "127.0.0.1:" + std::string(port);
  // Every line after the request line is scanned, and any one of them may match.
  if (std::none_of(lines.begin() + 1, lines.end(), [&](std::string_view line) { return is_host_line(line, host); }))
    return fail("Invalid callback host");

  if (!target.starts_with(callback_path)) return fail("Invalid callback path");

  // Prefixing scheme and host lets Url::parse split off the query.
  Url url = CORVANE_TRY(Url::parse("http://" + host + std::string(target)));
  auto pairs = form_pairs(url.query().value_or(""));

  auto keyed = [&](std::string_view key) {
    return std::ranges::count_if(pairs, [&](const auto& pair) { return pair.first == key; });
  };
  auto find = [&](std::string_view key) {
    return std::ranges::find_if(pairs, [&](const auto& pair) { return pair.first == key; });
  };
  // A doubled "state" is refused too: the callback must name one attempt, once.
  if (pairs.size() != 2 || keyed("state") != 1 || find("state")->second != state)
    return fail("Invalid callback state");

  auto code = find("code");
  if (code == pairs.end()) return fail("Missing sign-in code");
  // Exactly 43 characters, drawn only from A–Z, a–z, 0–9, "-" and "_".
  if (code->second.size() != 43 || !std::ranges::all_of(code->second, is_code_character))
    return fail("Invalid sign-in code");
  return code->second;
}

std::string callback_response(CallbackReply reply) {
  std::string response = "HTTP/1.1 " + std::string(reply.status) + "\r\n";
  response += "Content-Type: text/plain; charset=utf-8\r\n";
  // Counts the bytes of the body, which is written unchanged after the blank line.
  response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  response += "Cache-Control: no-store\r\n";
  response += "Referrer-Policy: no-referrer\r\n";
  response += "X-Content-Type-Options: nosniff\r\n";
  response += "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n";
  response += "Connection: close\r\n\r\n";
  response += reply.body;
  return response;
}

}  // namespace corvane
