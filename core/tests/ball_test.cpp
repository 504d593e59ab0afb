#include <gtest/gtest.h>

#include "ball/arb_probe.hpp"

namespace talvoro {
namespace {

TEST(ArbProbe, SucceedsOnceAndKeepsItsOutcome) {
  const auto& first = probe_ball_layout();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(&first, &probe_ball_layout());
  EXPECT_TRUE(arb_backend_available());
}

}  // namespace
}  // namespace talvoro
