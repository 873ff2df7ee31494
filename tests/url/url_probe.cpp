// Reads one JSON request per line, {"input": "...", "base": "..." or null},
// and prints one JSON line per request: the parts of the parsed URL, or
// {"failure": true, "error": "..."}. The differential test compares them with
// Node's URL.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/url.hpp"

namespace {

using corvane::Result;
using corvane::Url;
using nlohmann::json;

json optional_text(std::optional<std::string_view> text) {
  return text ? json(std::string(*text)) : json(nullptr);
}

json describe(const Url& url) {
  return {
      {"href", url.href()},
      {"origin", url.origin()},
      {"username", std::string(url.username())},
      {"password", optional_text(url.password())},
      {"host", optional_text(url.host())},
      {"port", url.port() ? json(*url.port()) : json(nullptr)},
      {"pathname", std::string(url.path())},
      {"query", optional_text(url.query())},
      {"fragment", optional_text(url.fragment())},
  };
}

Result<Url> parse(const std::string& input, const json& base) {
  if (base.is_null()) return Url::parse(input);
  const Url base_url = CORVANE_TRY(Url::parse(base.get<std::string>()));
  return Url::parse(input, base_url);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const json request = json::parse(line, nullptr, /*allow_exceptions=*/false);
    const bool valid = request.is_object() && request.contains("input") && request["input"].is_string() &&
                       (!request.contains("base") || request["base"].is_null() || request["base"].is_string());
    if (!valid) {
      std::cerr << "url_probe: not a request: " << line << '\n';
      return 2;
    }
    const Result<Url> url = parse(request["input"].get<std::string>(), request.value("base", json(nullptr)));
    const json answer = url ? describe(*url) : json{{"failure", true}, {"error", url.error().to_string()}};
    std::cout << answer.dump() << '\n';
  }
  return 0;
}
