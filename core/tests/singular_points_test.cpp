// The table of singular points: every function of the primitive registry has a row, and the
// components of the functions of several arguments vanish exactly on their divergences.
#include <gtest/gtest.h>

#include <string>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "primitive/primitive.hpp"
#include "series/series.hpp"

namespace talvoro::singular_points_test {

namespace {

TEST(SingularPointTable, EveryRegisteredFunctionHasARow) {
  for (const auto& [name, bits] : registry_entries_sorted(shared_registry()))
    EXPECT_TRUE(singular_table_has_row(name)) << name << " is registered but has no row in the table";
}

// F(π/2 | 1) = K(1), F(φ | 1) for every real |φ| ≥ π/2 (the path [0, φ] meets a zero of cos t,
// where the integrand sec t is not integrable: F(2π/3 | 1) = ∞), and Π(n; φ | m) with
// n·sin²φ = 1 diverge; the neighbours off those sets (F(±π/3 | 1) = ±atanh(sin(π/3)),
// Π(1/2; π/4 | 1/3), E(π/2 | 1) = 1) are defined.
TEST(SingularPointTable, ConstantsOnTheSetsOfEllipticFAndPiArePoles) {
  ExprPool pool;
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const auto q = [&](std::int64_t n, std::int64_t d) { return rational_to_expr(pool, BigRat::from_i64(n, d)); };
  const auto times_pi = [&](std::int64_t n, std::int64_t d) { return mul(pool, {q(n, d), pi}); };
  const auto f = [&](std::string_view name, IdList args) { return pool.intern_func(name, args); };
  const ExprId poles[] = {
      f("EllipticF", {times_pi(1, 2), q(1, 1)}),
      f("EllipticF", {times_pi(-3, 2), q(1, 1)}),
      f("EllipticF", {times_pi(2, 3), q(1, 1)}),
      f("EllipticF", {times_pi(-5, 4), q(1, 1)}),
      f("EllipticF", {q(2, 1), q(1, 1)}),
      f("EllipticPi", {q(1, 2), times_pi(3, 4), q(1, 1)}),
      f("EllipticPi", {q(1, 1), times_pi(1, 2), q(1, 2)}),
      f("EllipticPi", {q(2, 1), times_pi(1, 4), q(1, 3)}),
      f("EllipticPi", {q(4, 3), times_pi(2, 3), q(-2, 1)}),
      f("EllipticPi", {q(3, 1), times_pi(5, 2), q(1, 1)}),
  };
  for (ExprId e : poles) {
    const auto pole = constant_application_is_pole(pool, e);
    EXPECT_TRUE(pole && *pole) << fmt_expr(pool, e);
  }
  const ExprId defined[] = {
      f("EllipticF", {times_pi(1, 3), q(1, 1)}),
      f("EllipticF", {times_pi(-1, 3), q(1, 1)}),
      f("EllipticF", {q(3, 2), q(1, 1)}),
      f("EllipticF", {times_pi(2, 3), q(1, 2)}),
      f("EllipticF", {times_pi(1, 2), q(1, 2)}),
      f("EllipticPi", {q(1, 2), times_pi(1, 4), q(1, 3)}),
      f("EllipticE", {times_pi(1, 2), q(1, 1)}),
  };
  for (ExprId e : defined) {
    const auto pole = constant_application_is_pole(pool, e);
    EXPECT_FALSE(pole && *pole) << fmt_expr(pool, e);
  }
}

}  // namespace

}  // namespace talvoro::singular_points_test
