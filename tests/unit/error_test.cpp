/*
 * Checks that a failing Result gains context through with_context and CORVANE_TRY, and renders it
 * outermost message first, joined by ": ". Also checks that an errno value renders as the system
 * message followed by its OS error number.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

Result<int> inner(bool ok) {
  if (!ok) return fail("connection refused");
  return 41;
}

Result<int> outer(bool ok) {
  // CORVANE_TRY returns the wrapped error from outer at once, so value + 1 runs only on success,
  // turning 41 into 42.
  int value = CORVANE_TRY(with_context(inner(ok), "Cannot reach Corvane"));
  return value + 1;
}

TEST(Error, ChainJoinsOutermostFirst) {
  auto failed = outer(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Cannot reach Corvane: connection refused");
  EXPECT_EQ(failed.error().outermost(), "Cannot reach Corvane");
  EXPECT_EQ(outer(true).value(), 42);
}

TEST(Error, OsErrorsCarryTheirNumber) {
  EXPECT_EQ(Error::from_errno(ENOENT).to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::from_errno(ENOEXEC).to_string(), "Exec format error (os error 8)");
}

}  // namespace
}  // namespace corvane
