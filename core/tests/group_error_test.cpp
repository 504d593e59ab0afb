// The messages, codes and remediations of the permutation-group errors.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "group/group_error.hpp"

namespace talvoro::group_error_test {

// Builds errors with chosen payloads and compares their text and code with literal expectations,
// also requiring a remediation. Each error is then streamed, which must give the same text as its
// message. A last step streams into a sink that has already failed.
TEST(GroupErrorText, EveryVariant) {
  struct Row {
    GroupError e;
    std::string message;
    std::string code;
  };
  const std::string cyc = "n must be at least 1; there is no group of order 0";
  // The top point is printed as degree minus one. Degree 0 is the edge case: the expected text
  // stops at 0, where an unsigned subtraction would wrap to 18446744073709551615. The row with the
  // largest 64-bit values checks the other end. The 300-digit order fits no built-in integer, so
  // it is carried as text.
  const std::vector<Row> rows{
      {GroupError::NotAPermutation{3, "image of 1 is 5, which is not below 3"},
       "not a permutation of {0, …, 2}: image of 1 is 5, which is not below 3", "E-GRP-001"},
      {GroupError::DegreeMismatch{3, 4},
       "permutation degrees disagree: 3 and 4. Degrees are not padded automatically; use "
       "`Permutation::extend_degree` to embed the smaller one",
       "E-GRP-002"},
      {GroupError::PointOutOfRange{0, 0}, "point 0 is outside {0, …, 0} (degree 0); note that points are 0-based here",
       "E-GRP-003"},
      {GroupError::ElementCapExceeded{std::string(300, '7'), 1000000},
       "the group has order " + std::string(300, '7') +
           ", above the enumeration cap of 1000000; its order is known exactly but its elements will not be listed",
       "E-GRP-004"},
      {GroupError::ChainDegreeLimit{257, 256},
       "degree 257 exceeds the Schreier–Sims limit of 256: this chain stores an explicit transversal permutation per "
       "orbit point",
       "E-GRP-005"},
      {GroupError::NotAvailable{"cyclic", 0, "n must be at least 1; there is no group of order 0"},
       "cyclic(0) is not available: " + cyc, "E-GRP-006"},
      {GroupError::PointOutOfRange{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
       "point 18446744073709551615 is outside {0, …, 18446744073709551614} (degree 18446744073709551615); note that "
       "points are 0-based here",
       "E-GRP-003"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.e.message(), r.message);
    EXPECT_EQ(r.e.code(), r.code);
    EXPECT_TRUE(r.e.remediation().has_value());
    std::ostringstream out;
    out << r.e;
    EXPECT_EQ(out.str(), r.message);
  }
  // A failed sink stays failed and writes nothing.
  std::ostringstream bad;
  // Setting badbit by hand does not throw, because a stream's exception mask is empty by default.
  bad.setstate(std::ios::badbit);
  bad << rows[0].e;
  EXPECT_TRUE(bad.bad());
  EXPECT_TRUE(bad.str().empty());
}

}  // namespace talvoro::group_error_test
