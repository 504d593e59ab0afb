// Real-root isolation: exact expected intervals for small cases, and for random and
// Mignotte-type polynomials an independent check against FLINT's ball root finder: every real
// root lies in exactly one returned interval, each interval holds exactly one, and no interval
// has a root as an endpoint unless it is that exact root.
#include <gmp.h>
#include <gtest/gtest.h>

#include <flint/arb.h>
#include <flint/fmpq.h>
#include <flint/arb_fmpz_poly.h>
#include <flint/fmpz_poly.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "poly/real_roots.hpp"
#include "poly/refine_root.hpp"
#include "test_support.hpp"

namespace talvoro::poly_real_roots_test {
namespace {

FlintPoly poly(std::initializer_list<long> c) {
  FlintPoly p;
  long i = 0;
  for (long v : c) fmpz_poly_set_coeff_si(p.get(), i++, v);
  return p;
}

FlintPoly product(std::initializer_list<FlintPoly> fs) {
  FlintPoly r = poly({1});
  for (const FlintPoly& f : fs) fmpz_poly_mul(r.get(), r.get(), f.get());
  return r;
}

using test_support::q;

std::string show(const std::vector<RationalInterval>& v) {
  std::string out;
  for (const auto& iv : v) {
    char* a = mpq_get_str(nullptr, 10, iv.lo.get());
    char* b = mpq_get_str(nullptr, 10, iv.hi.get());
    out += "[" + std::string(a) + ", " + std::string(b) + "] ";
    free(a);
    free(b);
  }
  return out;
}

// Independent check with FLINT's real root finder on the square-free part.
void check_against_balls(const FlintPoly& p, const std::vector<RationalInterval>& ivs) {
  FlintPoly s = p, dp, g;
  fmpz_poly_derivative(dp.get(), p.get());
  fmpz_poly_gcd(g.get(), p.get(), dp.get());
  if (g.degree() > 0) fmpz_poly_div(s.get(), p.get(), g.get());
  const slong n = s.degree();
  arb_ptr roots = _arb_vec_init(n);
  const slong k = arb_fmpz_poly_real_roots(roots, s.get(), 0, 256);
  ASSERT_EQ(static_cast<std::size_t>(k), ivs.size()) << show(ivs);
  arb_t lo, hi;
  arb_init(lo);
  arb_init(hi);
  for (slong i = 0; i < k; ++i) {
    int hits = 0;
    for (const auto& iv : ivs) {
      fmpq_t t;
      fmpq_init(t);
      fmpq_set_mpq(t, iv.lo.get());
      arb_set_fmpq(lo, t, 512);
      fmpq_set_mpq(t, iv.hi.get());
      arb_set_fmpq(hi, t, 512);
      fmpq_clear(t);
      if (iv.lo == iv.hi) {
        if (arb_contains(roots + i, lo)) ++hits;
        continue;
      }
      if (arb_le(lo, roots + i) && arb_le(roots + i, hi)) ++hits;
      else if (!(arb_lt(roots + i, lo) || arb_gt(roots + i, hi))) ADD_FAILURE() << "undecided containment";
    }
    EXPECT_EQ(hits, 1) << "root " << i << " in " << show(ivs);
  }
  arb_clear(lo);
  arb_clear(hi);
  _arb_vec_clear(roots, n);
  // Endpoints of non-degenerate intervals are not roots, and the sign changes across each.
  for (const auto& iv : ivs) {
    if (iv.lo == iv.hi) {
      EXPECT_EQ(int_poly_sign_at(s, iv.lo), 0);
      continue;
    }
    const int a = int_poly_sign_at(s, iv.lo), b = int_poly_sign_at(s, iv.hi);
    EXPECT_NE(a, 0) << show(ivs);
    EXPECT_NE(b, 0) << show(ivs);
    EXPECT_EQ(a, -b) << show(ivs);
  }
}

struct RealRootsCase {
  const char* name;
  FlintPoly p;
  std::vector<RationalInterval> expected;
};

TEST(RealRoots, ExactIntervals) {
  const std::vector<RealRootsCase> cases = {
      {"x^2-4", poly({-4, 0, 1}), {{q(-2), q(-2)}, {q(2), q(2)}}},
      {"-x^2+4", poly({4, 0, -1}), {{q(-2), q(-2)}, {q(2), q(2)}}},
      {"x^2-2", poly({-2, 0, 1}), {{q(-2), q(-1)}, {q(1), q(2)}}},
      {"x^3-x", poly({0, -1, 0, 1}), {{q(-1), q(-1)}, {q(0), q(0)}, {q(1), q(1)}}},
      {"(x-1)(x-3)(2x-1)", product({poly({-1, 1}), poly({-3, 1}), poly({-1, 2})}),
       {{q(1, 2), q(1, 2)}, {q(1), q(1)}, {q(3), q(3)}}},
      {"(3x-2)(5x-7)", product({poly({-2, 3}), poly({-7, 5})}), {{q(2, 3), q(2, 3)}, {q(7, 5), q(7, 5)}}},
      {"(x^2-2)^2(x-5)", product({poly({-2, 0, 1}), poly({-2, 0, 1}), poly({-5, 1})}),
       {{q(-2), q(-1)}, {q(1), q(2)}, {q(5), q(5)}}},
      {"x^5-3x+1", poly({1, -3, 0, 0, 0, 1}), {{q(-2), q(-1)}, {q(0), q(1)}, {q(1), q(2)}}},
      // The interval around sqrt(2) no longer ends at the root 1 reported on its own.
      {"(x-1)(x^2-2)", product({poly({-1, 1}), poly({-2, 0, 1})}),
       {{q(-2), q(-1)}, {q(1), q(1)}, {q(5, 4), q(3, 2)}}},
      {"x-600000", poly({-600000, 1}), {{q(600000), q(600000)}}},
      {"x-1048577", poly({-1048577, 1}), {{q(1048577), q(1048577)}}},
      {"x+1048577", poly({1048577, 1}), {{q(-1048577), q(-1048577)}}},
      {"7", poly({7}), {}},
  };
  for (const RealRootsCase& c : cases) {
    auto r = isolate_real_roots(c.p);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, c.expected) << c.name << ": " << show(*r);
  }
}

TEST(RealRoots, ZeroPolynomialIsAnError) {
  auto r = isolate_real_roots(FlintPoly());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "E-ROOT-002");
  EXPECT_EQ(r.error().message(), "zero polynomial has infinitely many roots (E-ROOT-002)");
  // Stored zero coefficients strip to the zero polynomial too.
  auto z = isolate_real_roots(std::vector<BigInt>{BigInt(0), BigInt(0)});
  ASSERT_FALSE(z.has_value());
  EXPECT_EQ(z.error().kind(), RealRootError::Kind::ZeroPolynomial);
}

TEST(RealRoots, LeadingCoefficientBeyond128BitsKeepsTheInterval) {
  FlintPoly big, small;
  fmpz_poly_set_coeff_si(big.get(), 0, -1);
  fmpz_poly_set_coeff_si(small.get(), 0, -1);
  fmpz_t c;
  fmpz_init(c);
  fmpz_one(c);
  fmpz_mul_2exp(c, c, 129);
  fmpz_poly_set_coeff_fmpz(big.get(), 1, c);
  fmpz_one(c);
  fmpz_mul_2exp(c, c, 100);
  fmpz_poly_set_coeff_fmpz(small.get(), 1, c);
  fmpz_clear(c);
  auto rb = isolate_real_roots(big);
  ASSERT_TRUE(rb.has_value());
  ASSERT_EQ(rb->size(), 1u);
  EXPECT_EQ((*rb)[0], (RationalInterval{q(0), q(1)}));
  auto rs = isolate_real_roots(small);
  ASSERT_TRUE(rs.has_value());
  BigInt two100;
  mpz_ui_pow_ui(two100.get(), 2, 100);
  const BigRat r(BigInt(1), two100);
  EXPECT_EQ(*rs, (std::vector<RationalInterval>{{r, r}}));
}

TEST(RealRoots, RandomPolynomialsAgreeWithBallRoots) {
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<long> coef(-20, 20);
  std::uniform_int_distribution<long> deg(1, 12);
  for (int trial = 0; trial < 150; ++trial) {
    FlintPoly p;
    const long d = deg(rng);
    for (long i = 0; i <= d; ++i) fmpz_poly_set_coeff_si(p.get(), i, coef(rng));
    if (p.degree() < 1) continue;
    // Mix in repeated and rational roots now and then.
    if (trial % 3 == 0) fmpz_poly_mul(p.get(), p.get(), poly({-3, 2}).get());
    if (trial % 5 == 0) fmpz_poly_mul(p.get(), p.get(), product({poly({1, 1}), poly({1, 1})}).get());
    auto r = isolate_real_roots(p);
    ASSERT_TRUE(r.has_value());
    SCOPED_TRACE(trial);
    check_against_balls(p, *r);
  }
}

TEST(RealRoots, MignotteAndCloseRoots) {
  // x^n - 2(a x - 1)^2: two roots within about 2·a^(-(n+2)/2) of 1/a.
  for (long n : {7L, 12L, 25L}) {
    FlintPoly m = product({poly({-1, 10}), poly({-1, 10})});
    fmpz_poly_scalar_mul_si(m.get(), m.get(), -2);
    fmpz_poly_set_coeff_si(m.get(), n, 1);
    auto r = isolate_real_roots(m);
    ASSERT_TRUE(r.has_value());
    SCOPED_TRACE(n);
    check_against_balls(m, *r);
  }
  // Roots 1/1000 + k/10^6 for k = 1..5.
  FlintPoly close = poly({1});
  for (long k = 1; k <= 5; ++k) fmpz_poly_mul(close.get(), close.get(), poly({-(1000 + k), 1000000}).get());
  auto r = isolate_real_roots(close);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 5u);
  for (long k = 1; k <= 5; ++k) EXPECT_EQ((*r)[k - 1].lo, q(1000 + k, 1000000));
}

class RealRootsBudget : public ::testing::Test {
 protected:
  void TearDown() override {
    while (budget_pop() > 0) {
    }
    clear_cancel();
  }
};

TEST_F(RealRootsBudget, StepLimitAndCancellationStopTheSearch) {
  FlintPoly p = poly({1, -3, 0, 0, 0, 1});
  Budget b;
  b.max_steps = 2;
  budget_push(b);
  auto r = isolate_real_roots(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), RealRootError::Kind::Budget);
  EXPECT_EQ(r.error().code(), "E-BUDGET-002");
  budget_pop();
  request_cancel();
  auto c = isolate_real_roots(p);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().code(), "E-BUDGET-003");
}

}  // namespace
}  // namespace talvoro::poly_real_roots_test

namespace talvoro::poly_real_roots_test {
namespace {

// The exact rational ends of a finite ball.
std::pair<BigRat, BigRat> ball_ends(const Ball& b) {
  BigRat m, r, lo, hi;
  mpfr_get_q(m.get(), b.mid.get());
  mpfr_get_q(r.get(), b.rad.get());
  mpq_sub(lo.get(), m.get(), r.get());
  mpq_add(hi.get(), m.get(), r.get());
  return {lo, hi};
}

// lo^2 <= 2 <= hi^2 with 0 < lo: the ball holds √2.
bool holds_sqrt2(const Ball& b) {
  auto [lo, hi] = ball_ends(b);
  const BigRat two = BigRat::from_i64(2);
  return lo.sign() > 0 && compare(lo * lo, two) <= 0 && compare(hi * hi, two) >= 0;
}

// The radius is below 2^-bits.
bool narrower_than(const Ball& b, long bits) { return mpfr_cmp_ui_2exp(b.rad.get(), 1, -bits) < 0; }

TEST(RefineRoot, EnclosesTheRootAtTheRequestedPrecision) {
  const FlintPoly p = poly({-2, 0, 1});
  const RationalInterval iv{q(1), q(2)};
  for (std::uint32_t prec : {10u, 53u, 200u, 1000u, 3000u}) {
    SCOPED_TRACE(prec);
    const Ball b = refine_root_interval(p, iv, prec).value();
    const std::uint32_t eff = std::max(prec, 53u);
    EXPECT_EQ(b.prec, eff);
    EXPECT_EQ(mpfr_get_prec(b.mid.get()), static_cast<mpfr_prec_t>(eff));
    EXPECT_TRUE(holds_sqrt2(b));
    EXPECT_TRUE(narrower_than(b, static_cast<long>(eff) - 2));
  }
  // The double midpoint at 53 bits is within one unit in the last place of √2.
  EXPECT_NEAR(mpfr_get_d(refine_root_interval(p, iv, 53)->mid.get(), MPFR_RNDN), 1.4142135623730951, 2.3e-16);
}

TEST(RefineRoot, IntervalsFromIsolationRefineToTheirOwnRoot) {
  // (x − 1)(x² − 2): the interval around √2 refines to √2, never to the root 1.
  const FlintPoly p = product({poly({-1, 1}), poly({-2, 0, 1})});
  auto ivs = isolate_real_roots(p);
  ASSERT_TRUE(ivs.has_value());
  ASSERT_EQ(ivs->size(), 3u);
  const Ball b = refine_root_interval(p, (*ivs)[2], 128).value();
  EXPECT_TRUE(holds_sqrt2(b));
  EXPECT_TRUE(narrower_than(b, 120));
}

TEST(RefineRoot, ExactPointsAndSameSignEnds) {
  const Ball two = refine_root_interval(poly({-4, 0, 1}), {q(2), q(2)}, 53).value();
  EXPECT_EQ(mpfr_cmp_ui(two.mid.get(), 2), 0);
  EXPECT_TRUE(mpfr_zero_p(two.rad.get()));
  // A point that is not a double: a positive radius below one unit in the last place.
  const Ball third = refine_root_interval(poly({-1, 3}), {q(1, 3), q(1, 3)}, 53).value();
  EXPECT_EQ(mpfr_get_d(third.mid.get(), MPFR_RNDN), static_cast<double>(1.0L / 3));
  EXPECT_GT(mpfr_sgn(third.rad.get()), 0);
  EXPECT_TRUE(narrower_than(third, 54));
  auto [lo, hi] = ball_ends(third);
  EXPECT_LE(compare(lo, q(1, 3)), 0);
  EXPECT_GE(compare(hi, q(1, 3)), 0);
  // (x² − 2)² has the same sign at 1 and 2: the ball covers [1, 2].
  const Ball sq = refine_root_interval(product({poly({-2, 0, 1}), poly({-2, 0, 1})}), {q(1), q(2)}, 53).value();
  auto [slo, shi] = ball_ends(sq);
  EXPECT_LE(compare(slo, q(1)), 0);
  EXPECT_GE(compare(shi, q(2)), 0);
  EXPECT_EQ(interval_hi_f64({q(1, 3), q(2, 3)}), static_cast<double>(2.0L / 3));
}

TEST(RefineRoot, IntervalsHoldingNoRootOfThePolynomialAreRefused) {
  // Intervals of x² − 2 handed to polynomials without a root there: x² + 1 has no real root,
  // (x − 3)² none in [1, 2], x³ − 2x (roots 0, ±√2) has two in [−2, 2] but none in [1/2, 1],
  // and a point that is not a root is no root either.
  struct RefineRefusal {
    FlintPoly p;
    RationalInterval iv;
  };
  const std::vector<RefineRefusal> refused = {
      {poly({1, 0, 1}), {q(1), q(2)}},
      {product({poly({-3, 1}), poly({-3, 1})}), {q(1), q(2)}},
      {poly({0, -2, 0, 1}), {q(1, 2), q(1)}},
      {poly({-4, 0, 1}), {q(3, 2), q(3, 2)}},
  };
  for (const RefineRefusal& c : refused) {
    auto b = refine_root_interval(c.p, c.iv, 53);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().kind(), RealRootError::Kind::NotIsolating);
    EXPECT_EQ(b.error().code(), "E-ROOT-003");
  }
  // Intervals that do hold roots are kept: x³ − 2x on [−2, 2] has three roots and ends of opposite
  // sign, and bisects to one of them; the Sturm counts match the roots 0, ±√2 and √2 (double).
  auto three = refine_root_interval(poly({0, -2, 0, 1}), {q(-2), q(2)}, 53);
  ASSERT_TRUE(three.has_value());
  auto count = count_real_roots_in(poly({0, -2, 0, 1}), q(-2), q(2));
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(count_real_roots_in(product({poly({-2, 0, 1}), poly({-2, 0, 1})}), q(1), q(2)).value(), 1u);
  EXPECT_EQ(count_real_roots_in(poly({1, 0, 1}), q(-5), q(5)).value(), 0u);
}

TEST(RealRoots, SignsAtRationalsMatchExactEvaluation) {
  // Seeded random integer polynomials of every length from 1 to 100 (one block of Horner's rule,
  // exactly one, several, and a last one cut short) at rationals u/v whose numerators and
  // denominators reach hundreds of bits, as the points of a long bisection do: the sign is that
  // of FLINT's exact value q(u/v), and 0 at a root put there by a factor v·x − u.
  std::mt19937_64 rng(98041);
  std::uniform_int_distribution<long> coeff(-1000, 1000);
  for (long len = 1; len <= 100; ++len) {
    for (int trial = 0; trial < 3; ++trial) {
      FlintPoly p;
      for (long i = 0; i < len; ++i) fmpz_poly_set_coeff_si(p.get(), i, coeff(rng));
      if (p.degree() < 0) fmpz_poly_set_coeff_si(p.get(), 0, 1);
      FlintInt u, v;
      fmpz_set_si(u.get(), coeff(rng));
      fmpz_set_ui(v.get(), 1 + static_cast<ulong>(rng() % 999));
      const int bits = static_cast<int>(rng() % 400);
      fmpz_mul_2exp(u.get(), u.get(), static_cast<ulong>(bits));
      fmpz_add_ui(u.get(), u.get(), 1);
      fmpz_mul_2exp(v.get(), v.get(), static_cast<ulong>(bits));
      if (trial == 2) {
        // v·x − u as a factor: q(u/v) = 0.
        FlintPoly f;
        fmpz_poly_set_coeff_fmpz(f.get(), 1, v.get());
        fmpz_neg(u.get(), u.get());
        fmpz_poly_set_coeff_fmpz(f.get(), 0, u.get());
        fmpz_neg(u.get(), u.get());
        fmpz_poly_mul(p.get(), p.get(), f.get());
      }
      BigRat r;
      fmpz_get_mpz(mpq_numref(r.get()), u.get());
      fmpz_get_mpz(mpq_denref(r.get()), v.get());
      mpq_canonicalize(r.get());
      fmpq_t at, value;
      fmpq_init(at);
      fmpq_init(value);
      fmpq_set_mpq(at, r.get());
      fmpz_poly_evaluate_fmpq(value, p.get(), at);
      EXPECT_EQ(int_poly_sign_at(p, r), fmpq_sgn(value)) << "length " << p.length() << ", trial " << trial;
      if (trial == 2) EXPECT_EQ(fmpq_sgn(value), 0);
      fmpq_clear(at);
      fmpq_clear(value);
    }
  }
}

}  // namespace
}  // namespace talvoro::poly_real_roots_test
