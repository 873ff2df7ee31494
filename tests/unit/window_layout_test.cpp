/*
 * Checks place_window, which sizes a compact or expanded window for a display scale and centres it
 * on a work area. From the expected values, a work area reads as x, y, width, height and a
 * placement as width, height, x, y. Compact is 416 by 440 at scale 1 and expanded is 1280 by 760.
 * Each is scaled and rounded, capped at the area less a margin of 24 times the scale, never below
 * one pixel. The window is then centred, with half the leftover rounded down.
 */
#include "shell/window_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

// Limits of the coordinate types, used to show sizes and positions saturating instead of wrapping
// round.
constexpr std::uint32_t max_size = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t max_position = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t min_position = std::numeric_limits<std::int32_t>::min();

TEST(WindowLayout, PlacesTheWindowOnTheWorkArea) {
  const struct {
    const char* name;
    WindowLayout layout;
    double scale;
    WorkArea area;
    WindowPlacement expected;
  } cases[] = {
      {"compact fits at scale 1", WindowLayout::compact, 1, {0, 25, 1440, 875}, {416, 440, 512, 242}},
      {"expanded fits at scale 2", WindowLayout::expanded, 2, {0, 50, 2880, 1750}, {2560, 1520, 160, 165}},
      {"expanded shrinks by a scaled margin", WindowLayout::expanded, 2, {0, 50, 2560, 1550},
       {2512, 1502, 24, 74}},
      {"expanded shrinks at scale 1", WindowLayout::expanded, 1, {0, 25, 1280, 775}, {1256, 751, 12, 37}},
      // 25.5 → 26 margin, 441.999 → 442, 467.5 → 468: halves go away from zero.
      {"fractional scale rounds", WindowLayout::compact, 1.0625, {0, 0, 2000, 2000}, {442, 468, 779, 766}},
      {"fractional margin rounds", WindowLayout::compact, 1.0625, {0, 0, 460, 490}, {434, 464, 13, 13}},
      {"large monitor never enlarges", WindowLayout::expanded, 1, {100, -200, 5120, 2880},
       {1280, 760, 2020, 860}},
      {"odd leftover rounds down", WindowLayout::compact, 1, {0, 0, 1441, 875}, {416, 440, 512, 217}},
      {"negative origin", WindowLayout::compact, 1, {-1440, -900, 1440, 900}, {416, 440, -928, -670}},
      {"area equal to margin leaves one pixel", WindowLayout::compact, 1, {0, 0, 24, 900},
       {1, 440, 11, 230}},
      {"area below margin leaves one pixel", WindowLayout::compact, 2, {10, 10, 800, 30},
       {752, 1, 34, 24}},
      // A zero-size axis still gets one pixel; its centre lies half a pixel
      // before the origin and rounds down.
      {"zero-size area", WindowLayout::compact, 1, {5, 5, 0, 0}, {1, 1, 4, 4}},
      {"non-finite scale counts as 1", WindowLayout::compact, std::nan(""), {0, 25, 1440, 875},
       {416, 440, 512, 242}},
      {"infinite scale counts as 1", WindowLayout::compact, INFINITY, {0, 25, 1440, 875},
       {416, 440, 512, 242}},
      {"zero scale counts as 1", WindowLayout::compact, 0, {0, 25, 1440, 875}, {416, 440, 512, 242}},
      {"negative scale counts as 1", WindowLayout::compact, -2, {0, 25, 1440, 875}, {416, 440, 512, 242}},
      {"huge scale saturates the size", WindowLayout::expanded, 1e7, {0, 0, max_size, max_size},
       {4054967295, 4054967295, 120000000, 120000000}},
      {"position saturates at the coordinate limit", WindowLayout::compact, 1,
       {max_position, min_position, max_size, max_size},
       {416, 440, max_position, min_position + static_cast<std::int32_t>((max_size - 440) / 2)}},
  };
  // A traced case, compact at scale 1: x is 0 + (1440 − 416) / 2 = 512 and y is 25 + (875 − 440) /
  // 2 = 242.5, rounded down to 242. At scale 1e7 the size is capped at 4294967295 − 24e7 =
  // 4054967295, which leaves 120000000 on each side. A scale that is NaN, infinite, zero or
  // negative acts as 1.
  for (const auto& [name, layout, scale, area, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(place_window(layout, scale, area), expected);
  }
}

}  // namespace
}  // namespace corvane
