#include <gtest/gtest.h>

#include "kernel/fatal.hpp"

namespace talvoro::fatal_test {
namespace {

// A broken invariant unwinds with its text in every build; the debug checks only in builds
// configured with TALVORO_DEBUG_CHECKS (the sanitizer build of the test command is one), and
// elsewhere their condition is not even evaluated.
TEST(FatalAssertion, CarriesItsTextInEveryBuild) {
  EXPECT_NO_THROW(TALVORO_ASSERT(1 + 1 == 2, "arithmetic holds"));
  try {
    TALVORO_ASSERT(1 + 1 == 3, "arithmetic is broken");
    FAIL() << "no FatalAssertion";
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "arithmetic is broken");
  }
}

TEST(FatalAssertion, DebugChecksRunOnlyWhenConfigured) {
  int evaluated = 0;
#ifdef TALVORO_DEBUG_CHECKS
  EXPECT_THROW(TALVORO_DEBUG_ASSERT(++evaluated == 0, "checked"), FatalAssertion);
  EXPECT_EQ(evaluated, 1);
#else
  TALVORO_DEBUG_ASSERT(++evaluated == 0, "not checked");
  EXPECT_EQ(evaluated, 0);
#endif
}

}  // namespace
}  // namespace talvoro::fatal_test
