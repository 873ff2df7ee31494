// libFuzzer target over the two readers of outside input: Set-Cookie values
// (the first byte even) and saved blobs (the first byte odd). Besides not
// crashing, a jar must send the same cookies after a save and load, a saved
// text must read back to itself, and no Cookie header may carry a byte that
// could end the header line.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/cookie_jar.hpp"
#include "account/session_cookies.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace corvane;
using namespace std::chrono;
using namespace std::chrono_literals;
using fuzz::require;

const Seconds kNow = Seconds{sys_days{2026y / May / 4}} + 9h + 15min;

const std::vector<Url>& urls() {
  static const std::vector<Url> parsed = [] {
    std::vector<Url> list;
    for (const auto text : {"https://corv.games/api/me", "http://127.0.0.1:8080/",
                            "https://api.corv.games/a/b/c", "http://[::1]/x", "ws://corv.games/"}) {
      list.push_back(*Url::parse(text));
    }
    return list;
  }();
  return parsed;
}

void check_stable(const CookieJar& jar) {
  auto saved = jar.save(kNow);
  if (!saved) return;  // text that is not UTF-8, which only the jar itself accepts
  auto loaded = CookieJar::load(*saved, kNow);
  require(loaded && loaded->save(kNow) == *saved, "a saved jar reads back to the same text");
  for (const Url& url : urls()) {
    require(loaded->cookie_header(url, kNow) == jar.cookie_header(url, kNow),
            "a jar sends the same cookies after a save and load");
  }
}

bool is_control_byte(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

void check_headers(const SessionCookies& session) {
  for (const Url& url : urls()) {
    const auto header = session.cookies(url);
    require(!header || std::ranges::none_of(*header, is_control_byte), "a Cookie header holds no control byte");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  if (selector % 2 == 0) {
    // One Set-Cookie value per line, each for the next of the URLs; the
    // session takes them as one response's headers.
    CookieJar jar;
    SessionCookies session([] { return kNow; });
    std::size_t url_index = selector / 2;
    while (true) {
      const auto line_end = input.find('\n');
      const Url& url = urls()[url_index++ % urls().size()];
      static_cast<void>(jar.store(input.substr(0, line_end), url, kNow));
      session.set_cookies(std::vector{std::string(input.substr(0, line_end))}, url);
      if (line_end == std::string_view::npos) break;
      input.remove_prefix(line_end + 1);
    }
    check_stable(jar);
    check_headers(session);
  } else {
    if (auto jar = CookieJar::load(input, kNow)) check_stable(*jar);
    const std::span<const std::uint8_t> blob(data + 1, size - 1);
    auto session = SessionCookies::load(blob, [] { return kNow; });
    require(session->session_blob().has_value(), "a loaded session can be saved again");
    check_headers(*session);
  }
  return 0;
}
