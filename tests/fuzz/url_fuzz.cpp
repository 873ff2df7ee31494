// libFuzzer target over the URL parser, alone and resolving against a base
// (the first byte picks which). Whatever parses must serialise to an address
// that parses back to itself: the launcher hands that text to libcurl and
// compares origins by it.

#include <algorithm>

#include "core/url.hpp"
#include "core/url_policy.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace corvane;
using fuzz::require;

namespace {

const std::vector<Url>& bases() {
  static const std::vector<Url> parsed = [] {
    std::vector<Url> list;
    for (const auto text : {"https://corv.games/api/me?x=1#top", "http://127.0.0.1:8080/a/b/",
                            "http://[::1]:9/", "file:///C:/games/x", "sc://opaque.host/p/q", "ws://corv.games"}) {
      list.push_back(*Url::parse(text));
    }
    return list;
  }();
  return parsed;
}

bool is_form_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("*-._%+=&").find(c) != std::string_view::npos;
}

void check_parsed(const Url& url) {
  const auto again = Url::parse(url.href());
  require(again.has_value(), "a URL's serialisation parses");
  require(again->href() == url.href(), "a URL's serialisation parses back to itself");
  const std::string origin = url.origin();
  if (origin != "null") {
    require(url.same_origin(*again), "a URL has the origin of its own serialisation");
    const auto from_origin = Url::parse(origin);
    require(from_origin && from_origin->origin() == origin, "an origin parses back to itself");
  }
  static_cast<void>(url.port_or_known_default());
  static_cast<void>(check_url(url, LocalAccess::allowed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t choice = data[0] % (bases().size() + 1);
  const std::string_view input = fuzz::as_text(data + 1, size - 1);

  auto url = choice == 0 ? Url::parse(input) : Url::parse(input, bases()[choice - 1]);
  if (url) check_parsed(*url);

  const std::string form = form_urlencoded({{std::string(input), std::string(input)}});
  require(std::ranges::all_of(form, is_form_byte), "a form body holds only its safe bytes");
  return 0;
}
