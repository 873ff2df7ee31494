// libFuzzer target over the two readers of outside input: Set-Cookie values
// (the first byte even) and saved blobs (the first byte odd). Besides not
// crashing, a jar must send the same cookies after a save and load, and a
// saved text must read back to itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "account/cookie_jar.hpp"
#include "account/session_cookies.hpp"

namespace {

using namespace corvane;
using namespace std::chrono;
using namespace std::chrono_literals;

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
  if (!loaded || loaded->save(kNow) != *saved) std::abort();
  for (const Url& url : urls()) {
    if (loaded->cookie_header(url, kNow) != jar.cookie_header(url, kNow)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  if (selector % 2 == 0) {
    // One Set-Cookie value per line, each for the next of the URLs.
    CookieJar jar;
    std::size_t url_index = selector / 2;
    while (true) {
      const auto line_end = input.find('\n');
      static_cast<void>(jar.store(input.substr(0, line_end), urls()[url_index++ % urls().size()], kNow));
      if (line_end == std::string_view::npos) break;
      input.remove_prefix(line_end + 1);
    }
    check_stable(jar);
  } else {
    if (auto jar = CookieJar::load(input, kNow)) check_stable(*jar);
    const std::span<const std::uint8_t> blob(data + 1, size - 1);
    auto session = SessionCookies::load(blob, [] { return kNow; });
    if (!session->session_blob()) std::abort();
  }
  return 0;
}
