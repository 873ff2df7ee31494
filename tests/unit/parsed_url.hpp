#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/url.hpp"

namespace corvane::testing {

// A URL a test writes out itself; one that does not parse fails the test.
inline Url parsed(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

}  // namespace corvane::testing
