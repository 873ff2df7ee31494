/*
 * Turns the JSON body of the fault endpoint into a FaultDocument, checking each field's type and
 * failing with a message that names the field. Each reader returns std::expected, so the first bad
 * field ends the parse and its error is passed back up unchanged. parse_fault_document adds the
 * path in front of a path's errors. The Reply factories defined here build both the replies that
 * faults send and the stub's own error responses.
 */
#include "faults.hpp"

#include <nlohmann/json.hpp>

namespace corvane::stub {
namespace {

using nlohmann::json;

template <typename T>
using Parsed = std::expected<T, std::string>;

// Lets a reader return its error message directly as the failed Parsed value, whatever type the
// success would have been.
std::unexpected<std::string> invalid(std::string what) { return std::unexpected(std::move(what)); }

// An absent key yields the fallback, so "message" may be left out. A present key of another type,
// such as 5, is an error and does not fall back.
Parsed<std::string> string_at(const json& object, const char* key, std::string fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_string()) return invalid(std::string("`") + key + "` must be a string");
  return found->get<std::string>();
}

// Only non-negative JSON integers pass: {"delayMs":250} gives 250, while -5 or 2.5 fail. An absent
// key gives an empty optional, which callers read as zero or as no override.
Parsed<std::optional<std::uint64_t>> count_at(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::optional<std::uint64_t>();
  if (!found->is_number_unsigned()) return invalid(std::string("`") + key + "` must be a whole number");
  return std::optional(found->get<std::uint64_t>());
}

// The keys present choose the reply kind: "code" makes a JSON error reply, otherwise "location"
// makes a redirect, otherwise a raw body. So {"status":503,"code":"DOWN"} sends the error envelope
// with the default message.
Parsed<Reply> read_reply(const json& object) {
  if (!object.is_object()) return invalid("`reply` must be an object");
  const auto status = object.find("status");
  // The range is checked on the JSON value before it is read as an int, so 42 or 700 fail here.
  if (status == object.end() || !status->is_number_integer() || *status < 100 || *status > 599)
    return invalid("`reply.status` must be a status code");
  const int code = status->get<int>();
  if (object.contains("code")) {
    auto error_code = string_at(object, "code", "");
    auto message = string_at(object, "message", "Injected fault");
    if (!error_code) return std::unexpected(error_code.error());
    if (!message) return std::unexpected(message.error());
    return Reply::error(code, *error_code, *message);
  }
  if (object.contains("location")) {
    auto location = string_at(object, "location", "");
    if (!location) return std::unexpected(location.error());
    return Reply::redirect(*location, code);
  }
  auto body = string_at(object, "body", "");
  auto content_type = string_at(object, "contentType", "text/plain");
  if (!body) return std::unexpected(body.error());
  if (!content_type) return std::unexpected(content_type.error());
  return Reply::raw(code, *body, *content_type);
}

// Every field is optional. An empty object gives a fault with no reply, no hold, no delay and no
// cookies.
Parsed<Fault> read_fault(const json& object) {
  if (!object.is_object()) return invalid("a path's fault must be an object or null");
  Fault fault;
  if (const auto reply = object.find("reply"); reply != object.end()) {
    auto read = read_reply(*reply);
    if (!read) return std::unexpected(read.error());
    fault.reply = std::move(*read);
  }
  if (const auto hold = object.find("hold"); hold != object.end()) {
    if (!hold->is_boolean()) return invalid("`hold` must be true or false");
    fault.hold = hold->get<bool>();
  }
  auto delay = count_at(object, "delayMs");
  if (!delay) return std::unexpected(delay.error());
  // An absent delayMs becomes zero milliseconds, which the stub treats as no pause.
  fault.delay = std::chrono::milliseconds(delay->value_or(0));
  if (const auto cookies = object.find("setCookies"); cookies != object.end()) {
    if (!cookies->is_array()) return invalid("`setCookies` must be an array of strings");
    for (const json& cookie : *cookies) {
      if (!cookie.is_string()) return invalid("`setCookies` must be an array of strings");
      fault.set_cookies.push_back(cookie.get<std::string>());
    }
  }
  return fault;
}

// Only the fields present change from their defaults. Leaving out "chunked" keeps Content-Length
// framing, and leaving out "stallAfter" means no stall.
Parsed<DownloadFaults> read_download(const json& object) {
  if (!object.is_object()) return invalid("`download` must be an object");
  DownloadFaults faults;
  auto declared_size = count_at(object, "declaredSize");
  auto stall_after = count_at(object, "stallAfter");
  auto stall = count_at(object, "stallMs");
  if (!declared_size) return std::unexpected(declared_size.error());
  if (!stall_after) return std::unexpected(stall_after.error());
  if (!stall) return std::unexpected(stall.error());
  faults.declared_size = *declared_size;
  faults.stall_after = *stall_after;
  faults.stall = std::chrono::milliseconds(stall->value_or(0));
  if (object.contains("declaredSha256")) {
    auto sha256 = string_at(object, "declaredSha256", "");
    if (!sha256) return std::unexpected(sha256.error());
    faults.declared_sha256 = *sha256;
  }
  if (const auto change = object.find("lengthChange"); change != object.end()) {
    if (!change->is_number_integer()) return invalid("`lengthChange` must be a whole number");
    faults.length_change = change->get<std::int64_t>();
  }
  if (const auto chunked = object.find("chunked"); chunked != object.end()) {
    if (!chunked->is_boolean()) return invalid("`chunked` must be true or false");
    faults.framing = chunked->get<bool>() ? Framing::chunked : Framing::content_length;
  }
  return faults;
}

}  // namespace

Reply Reply::error(int status, std::string code, std::string message) {
  const json body = {{"error", {{"code", std::move(code)}, {"message", std::move(message)}}}};
  return Reply{status, body.dump(), "application/json", ""};
}

Reply Reply::raw(int status, std::string body, std::string content_type) {
  return Reply{status, std::move(body), std::move(content_type), ""};
}

Reply Reply::redirect(std::string location, int status) {
  return Reply{status, "", "text/plain", std::move(location)};
}

std::expected<FaultDocument, std::string> parse_fault_document(std::string_view text) {
  // With exceptions off, malformed text parses to a discarded value, which fails the object check.
  // So bad JSON and a non-object body both get this message.
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (!document.is_object()) return invalid("the body must be a JSON object");
  FaultDocument read;
  if (const auto clear = document.find("clear"); clear != document.end()) {
    if (!clear->is_boolean()) return invalid("`clear` must be true or false");
    read.clear = clear->get<bool>();
  }
  if (const auto paths = document.find("paths"); paths != document.end()) {
    if (!paths->is_object()) return invalid("`paths` must be an object");
    for (const auto& [path, value] : paths->items()) {
      // A null value is kept as an empty optional, so the stub removes that path's fault instead
      // of setting one.
      if (value.is_null()) {
        read.paths.emplace_back(path, std::nullopt);
        continue;
      }
      auto fault = read_fault(value);
      // The path goes in front of the reader's message, e.g. "/api/me: `hold` must be true or
      // false".
      if (!fault) return std::unexpected(path + ": " + fault.error());
      read.paths.emplace_back(path, std::move(*fault));
    }
  }
  if (const auto download = document.find("download"); download != document.end()) {
    auto faults = read_download(*download);
    if (!faults) return std::unexpected(faults.error());
    read.download = std::move(*faults);
  }
  return read;
}

}  // namespace corvane::stub
