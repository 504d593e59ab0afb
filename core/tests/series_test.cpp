#include <gtest/gtest.h>

#include "series/series_refusal.hpp"

namespace talvoro::series_test {
namespace {

TEST(SeriesRefusal, StoppedNamesItsReason) {
  const SeriesRefusal ceiling = SeriesRefusal::stopped(3, 10);
  EXPECT_EQ(ceiling.code(), "E-SERIES-003");
  EXPECT_EQ(ceiling.message(),
            "series expansion stopped after 3 of 10 Taylor coefficients (internal work ceiling); refusing to return "
            "a shorter series labelled with the requested order, which would understate the O(.) remainder");

  const SeriesRefusal budget = SeriesRefusal::stopped(2, 8, BudgetTimeError::Steps{50, 51});
  EXPECT_EQ(budget.code(), "E-SERIES-003");
  EXPECT_TRUE(budget.message().starts_with(
      "series expansion stopped after 2 of 8 Taylor coefficients (budget: budget exceeded: step limit 50 reached "
      "(51 steps taken)); refusing"))
      << budget.message();
  EXPECT_NE(SeriesRefusal::stopped(0, 4, BudgetTimeError::Cancelled{}).message().find(
                "(budget: budget: operation was cancelled)"),
            std::string::npos);
}

TEST(SeriesRefusal, IndeterminateNamesTheCoefficient) {
  const SeriesRefusal r = SeriesRefusal::indeterminate(0, 6);
  EXPECT_EQ(r.code(), "E-SERIES-004");
  EXPECT_TRUE(r.message().starts_with("coefficient 0 of 6 is an indeterminate form (0/0, 1/0, log(0) or similar)"))
      << r.message();
  EXPECT_TRUE(r.remediation().has_value());
}

}  // namespace
}  // namespace talvoro::series_test
