// libFuzzer target over the release description an update feed serves: the
// reader, the choice of this machine's entry and the version it announces.

#include "fuzz/fuzz_support.hpp"
#include "updater/update_release.hpp"

using namespace corvane;
using namespace corvane::shell;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto release = read_release_description(fuzz::as_text(data, size));
  if (!release) {
    static_cast<void>(release.error().to_string());
    return 0;
  }
  const auto& version = release->version;
  const auto version_text = version.to_string();
  const auto reread = parse_semantic_version(version_text);
  require(reread && *reread == version, "an announced version reads back from its text");
  require(compare_versions(version, *reread) == 0, "a version ranks level with itself");
  if (release->notes) static_cast<void>(first_characters(*release->notes, 20));
  if (auto entry = choose_release_entry(*release)) {
    const auto url = Url::parse(entry->url.href());
    require(url && url->href() == entry->url.href(), "a package address reads back as itself");
  }
  return 0;
}
