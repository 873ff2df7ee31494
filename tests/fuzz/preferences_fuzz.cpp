// libFuzzer target over the preferences file reader. What reads must survive
// the launcher's own writing and the page's JSON form unchanged.

#include "fuzz/fuzz_support.hpp"
#include "preferences.hpp"

using namespace corvane;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto preferences = parse_preferences_file(fuzz::as_text(data, size));
  if (!preferences) return 0;
  const auto from_file = parse_preferences_file(serialize_preferences(*preferences));
  require(from_file && *from_file == *preferences, "written preferences read back as themselves");
  const auto from_page = decode_preferences(to_json(*preferences));
  require(from_page && *from_page == *preferences, "answered preferences decode as themselves");
  return 0;
}
