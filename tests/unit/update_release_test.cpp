#include "updater/update_release.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::shell {
namespace {

TEST(UpdateRelease, ChecksPublicationDates) {
  // The feed decides how many fraction digits it sends; a regular expression
  // engine that recurses per character must not meet them all.
  const std::string long_fraction(1'000'000, '7');
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"2026-05-01T12:00:00Z", true},
      {"2024-02-29 23:59:60.5+02:00", true},
      {"2026-05-01t12:00:00.000001z", true},
      {"2026-05-01T12:00:00." + long_fraction + "-11:30", true},
      {"2026-05-01T12:00:00." + long_fraction, false},
      {"2026-05-01T12:00:00." + long_fraction + "x", false},
      {"2026-05-01T12:00:00.Z", false},
      {"2026-02-30T10:00:00Z", false},
      {"2023-02-29T10:00:00Z", false},
      {"2026-05-01T24:00:00Z", false},
      {"2026-05-01T12:00:00+24:00", false},
      {"2026-05-01", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(is_rfc3339_date_time(text), valid);
  }
}

}  // namespace
}  // namespace corvane::shell
