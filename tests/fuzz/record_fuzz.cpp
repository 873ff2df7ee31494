// libFuzzer target over the strict record readers: the install record read
// back from each game folder, and the platform's account and download
// records. A record that reads must read back the same from the form the
// launcher writes.

#include "account/api.hpp"
#include "fuzz/fuzz_support.hpp"
#include "install/download_record.hpp"
#include "install/install_record.hpp"

using namespace corvane;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  if (auto record = parse_record(text)) {
    const auto again = parse_record(serialize_record(*record));
    require(again && *again == *record, "a written install record reads back as itself");
  } else {
    static_cast<void>(record.error().to_string());
  }

  if (auto user = read_user(text)) {
    const auto again = read_user(to_json(*user).dump());
    require(again && *again == *user, "an account answered to the page reads back as itself");
    static const Url base = *Url::parse("https://corv.games/");
    if (auto avatar = avatar_address(base, user->image)) {
      const auto url = Url::parse(*avatar);
      require(url && url->scheme() == "https", "an avatar address is an HTTPS address");
    }
  }

  static_cast<void>(read_download(text));
  return 0;
}
