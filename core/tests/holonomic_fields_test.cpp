// The coefficient tower of the holonomic algorithms: Q(x), polynomials over it, Q(x)(y), the
// bivariate integer gcd, the guard, the expression readers and builders, and the service routines.
#include <gtest/gtest.h>

#include <random>

#include "algebraic/coates.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "holonomic/qfield.hpp"
#include "holonomic/services.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"

namespace talvoro::holonomic_fields_test {
namespace {

// Pins exact results of the arithmetic stack under the holonomic algorithms, mostly by comparing
// normal forms with literal expected values. The small hf_ builders turn coefficient lists, lowest
// degree first, into rationals, polynomials over Q or Z, fractions in x, and polynomials in y over
// those fractions. The tests climb in that order: fractions in x and the gcds beneath them, then
// polynomials and fractions in y, then the readers that turn pool expressions into these types,
// and finally a few service routines. The guard tests share state that outlives a single call, a
// step counter, a recorded trip and the cancel flag, so a scope object has to put it back before
// the next test runs.
BigRat hf_q(long n, long d = 1) { return BigRat::from_i64(n, d); }
RatUniPoly hf_p(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c); }
RatUniPoly hf_pr(std::initializer_list<BigRat> c) { return RatUniPoly(std::vector<BigRat>(c)); }
// Goes through reduce, so an expected value written with this helper is already in lowest terms
// with a monic denominator and can be compared member by member.
QxFrac hf_f(RatUniPoly n, RatUniPoly d) { return QxFrac::reduce(std::move(n), std::move(d)); }
// Keeps the list exactly as given, with no trimming, so a test can pass a trailing zero on
// purpose.
ZxPoly hf_z(std::initializer_list<long> c) {
  ZxPoly out;
  for (long v : c) out.emplace_back(v);
  return out;
}
// A polynomial over Q(x) from integer coefficient polynomials over 1.
QxPoly hf_qp(std::initializer_list<RatUniPoly> c) {
  QxPoly out;
  for (const RatUniPoly& p : c) out.c.push_back(QxFrac::from_poly(p));
  // Trimming drops zero coefficients at the top, so a list ending in an empty polynomial still
  // gives the normal form that equality needs.
  return QxPoly::trim(std::move(out));
}

// --- Q(x) --------------------------------------------------------------------------------------

TEST(HolonomicQx, NormalFormsAndArithmetic) {
  EXPECT_EQ(QxFrac::reduce(hf_p({2, 2}), hf_p({4, 4})), QxFrac::from_rational(hf_q(1, 2)));
  // Zero has the single form 0/1 whatever denominator it came with; here 0/(5x + 1) loses its 5x +
  // 1.
  EXPECT_EQ(QxFrac::reduce(RatUniPoly(), hf_p({1, 5})), QxFrac::zero());
  EXPECT_EQ(QxFrac::zero().den, hf_p({1}));
  const QxFrac x_over = hf_f(hf_p({0, 1}), hf_p({1, 1}));  // x/(x+1)
  EXPECT_EQ(QxFrac::add(x_over, hf_f(hf_p({1}), hf_p({1, 1}))), QxFrac::one());
  EXPECT_EQ(QxFrac::add(hf_f(hf_p({1}), hf_p({0, 1})), hf_f(hf_p({1}), hf_p({1, 1}))),
            hf_f(hf_p({1, 2}), hf_p({0, 1, 1})));
  EXPECT_EQ(QxFrac::mul(x_over, hf_f(hf_p({1, 1}), hf_p({0, 1}))), QxFrac::one());
  EXPECT_EQ(QxFrac::sub(x_over, x_over), QxFrac::zero());
  EXPECT_FALSE(QxFrac::div(x_over, QxFrac::zero()));
  // 1/(x − 1) has a pole at 1, so evaluation returns empty instead of a value.
  EXPECT_FALSE(QxFrac::eval(hf_f(hf_p({1}), hf_p({-1, 1})), hf_q(1)));
  EXPECT_EQ(*QxFrac::eval(hf_f(hf_p({0, 1}), hf_p({-2, 1})), hf_q(3)), hf_q(3));
  // The shift substitutes x + 1 for x, which turns 1/x into 1/(x + 1).
  EXPECT_EQ(QxFrac::shift_x(hf_f(hf_p({1}), hf_p({0, 1})), 1), hf_f(hf_p({1}), hf_p({1, 1})));
  EXPECT_EQ(QxFrac::shift_x(x_over, 0), x_over);
  // The denominator is monic: (3x)/(2x + 4) = (3/2)x / (x + 2).
  const QxFrac m = hf_f(hf_p({0, 3}), hf_p({4, 2}));
  EXPECT_EQ(m.den, hf_p({2, 1}));
  EXPECT_EQ(m.num, hf_pr({hf_q(0), hf_q(3, 2)}));
}

// The FLINT-based arithmetic against the schoolbook RatFn of the Risch fields, on random data.
TEST(HolonomicQx, ArithmeticAgreesWithRatFn) {
  // The fixed seed repeats the same sequence on every run, so a failing trial can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coef(-4, 4), len(1, 4);
  auto random_poly = [&](bool nonzero) {
    for (;;) {
      std::vector<BigRat> c;
      const int n = len(rng);
      // The second draw gives the denominator: coef + 4 lies in 0..8, so the remainder plus 1 is
      // 1, 2 or 3. A draw of 1 gives 5 % 3 + 1 = 3.
      for (int i = 0; i < n; ++i) c.push_back(hf_q(coef(rng), 1 + (coef(rng) + 4) % 3));
      RatUniPoly p = qpoly_trim(RatUniPoly(std::move(c)));
      // An all-zero draw trims to the empty polynomial. That is a valid numerator but not a
      // denominator, so the loop draws again when a nonzero result was asked for.
      if (!nonzero || !p.empty()) return p;
    }
  };
  for (int trial = 0; trial < 200; ++trial) {
    const RatUniPoly an = random_poly(false), ad = random_poly(true), bn = random_poly(false), bd = random_poly(true);
    const QxFrac a = QxFrac::reduce(an, ad), b = QxFrac::reduce(bn, bd);
    const RatFn ra = ratfn_new(an, ad), rb = ratfn_new(bn, bd);
    const RatFn sum = ratfn_add(ra, rb), prod = ratfn_mul(ra, rb);
    const QxFrac s = QxFrac::add(a, b), p = QxFrac::mul(a, b);
    // Numerator and denominator are compared separately, so both implementations must agree on the
    // normal form and not merely on the value.
    EXPECT_EQ(s.num, sum.num);
    EXPECT_EQ(s.den, sum.den);
    EXPECT_EQ(p.num, prod.num);
    EXPECT_EQ(p.den, prod.den);
    EXPECT_EQ(QxFrac::add_plain(a, b), s);
  }
}

// The two gcds normalise differently: over Q the result is monic, over Z it keeps the common
// integer content and gets a positive leading coefficient.
TEST(HolonomicQx, GcdLayer) {
  EXPECT_EQ(qx_gcd(RatUniPoly(), hf_p({4, 2})), hf_p({2, 1}));
  EXPECT_TRUE(qx_gcd(RatUniPoly(), RatUniPoly()).empty());
  EXPECT_EQ(qx_gcd(hf_p({3}), hf_p({0, 1})), hf_p({1}));
  // The gcd with zero is the other operand up to sign: −2x − 4 comes back as 2x + 4, with its
  // content 2 still there.
  EXPECT_EQ(zx_gcd({}, hf_z({-4, -2})), hf_z({4, 2}));
  // The contents 6 and 4 contribute gcd 2 and the shared primitive part is x + 1, which gives 2x +
  // 2.
  EXPECT_EQ(zx_gcd(hf_z({6, 6}), hf_z({4, 4})), hf_z({2, 2}));
  EXPECT_EQ(zx_gcd(hf_z({0, 2}), hf_z({3})), hf_z({1}));
  // The content 2 is divided out and the sign follows the leading coefficient: −4x^2 − 6 becomes
  // 2x^2 + 3.
  EXPECT_EQ(zx_primitive_part(hf_z({-6, 0, -4})), hf_z({3, 0, 2}));
  // The least common denominator of 1/2 and 1/3 is 6, and 6 · (1/2 + x/3) = 3 + 2x.
  EXPECT_EQ(qx_clear_denominators(hf_pr({hf_q(1, 2), hf_q(1, 3)})), hf_z({3, 2}));
  auto [a, b] = qx_cancel_common(hf_p({-1, 0, 1}), hf_p({1, 1}));
  EXPECT_EQ(a, hf_p({-1, 1}));
  EXPECT_EQ(b, hf_p({1}));
  // One coefficient that does not divide, here 3 by 2, refuses the whole division; a zero divisor
  // is refused as well.
  EXPECT_FALSE(divide_all_exact(hf_z({2, 3}), BigInt(2)));
  EXPECT_FALSE(divide_all_exact(hf_z({2, 4}), BigInt(0)));
  EXPECT_EQ(*divide_all_exact(hf_z({2, 4, 0}), BigInt(2)), hf_z({1, 2}));
  // Each coefficient counts its bit length plus one, so a zero still costs 1: 0 gives 1, 1 gives 2
  // and −3 gives 3.
  EXPECT_EQ(operand_size(hf_z({0, 1, -3})), 1u + 2u + 3u);
}

// Arms the guard for a test and takes the trip afterwards.
struct HfGuardScope {
  // Members are destroyed after the destructor body has run, so the trip is taken while the guard
  // is still armed. Clearing the cancel flag there keeps a cancellation requested in one test from
  // reaching later ones.
  QFieldGuardArm arm;
  ~HfGuardScope() {
    take_qfield_trip();
    clear_cancel();
  }
};

// Needs a state with no guard armed, hence the ASSERT before the loop. Unguarded gcds must neither
// create a counter nor record a trip.
TEST(HolonomicQx, GuardOffCountsNothing) {
  ASSERT_FALSE(qfield_guard_counter());
  for (int i = 0; i < 50; ++i) (void)qx_gcd(hf_p({1, 1}), hf_p({-1, 0, 1}));
  EXPECT_FALSE(qfield_guard_counter());
  EXPECT_FALSE(qfield_tripped());
}

TEST(HolonomicQx, GuardStepTripIsSticky) {
  HfGuardScope scope;
  *qfield_guard_counter() = kQFieldMaxGuardSteps;
  // The counter already stands at its maximum, so the first step of this gcd goes over it. The
  // true gcd is x + 1, but a tripped gcd answers 1, which still divides both operands, so callers
  // cancel less and remain exact.
  EXPECT_EQ(zx_gcd(hf_z({1, 1}), hf_z({-1, 0, 1})), hf_z({1}));
  ASSERT_TRUE(std::holds_alternative<QFieldStepTrip>(qfield_trip()));
  EXPECT_EQ(std::get<QFieldStepTrip>(qfield_trip()).count, kQFieldMaxGuardSteps + 1);
  // Every later step refuses at once, without counting; the arithmetic stays exact.
  const std::uint64_t before = *qfield_guard_counter();
  // Both fractions are built after the trip, when reduce can no longer find common factors. They
  // are in lowest terms as written, so that does not change them.
  const QxFrac a = hf_f(hf_p({0, 1}), hf_p({1, 1})), b = hf_f(hf_p({1}), hf_p({1, 1}));
  const QxFrac s = QxFrac::add(a, b);
  EXPECT_EQ(*qfield_guard_counter(), before);
  EXPECT_EQ(*QxFrac::eval(s, hf_q(5)), hf_q(1));  // (x + 1)/(x + 1), not cancelled
  EXPECT_EQ(qx_gcd(hf_p({1, 1}), hf_p({-1, 0, 1})), hf_p({1}));
}

TEST(HolonomicQx, GuardOperandSizeTrip) {
  // A = x^2 + c and B = x + 1: operand sizes (bits(c) + 1) + 1 + 2 and 2 + 2.
  auto with_bits = [](unsigned long bits) {
    BigInt c;
    // Sets the top bit and then adds 1, giving an odd number of exactly the requested bit length
    // for the large lengths used here.
    mpz_setbit(c.get(), bits - 1);
    mpz_add_ui(c.get(), c.get(), 1);
    return ZxPoly{c, BigInt(0), BigInt(1)};
  };
  {
    HfGuardScope scope;
    // The sizes of both operands are added: 1048570 + 1 + 2 for A and 4 for B make 1048577, the
    // smallest total that trips.
    EXPECT_EQ(zx_gcd(with_bits(1048569), hf_z({1, 1})), hf_z({1}));
    ASSERT_TRUE(std::holds_alternative<QFieldOperandTrip>(qfield_trip()));
    EXPECT_EQ(std::get<QFieldOperandTrip>(qfield_trip()).size, 1048577u);
  }
  {
    // A fresh scope is needed because a trip is sticky. With one bit less the total is 1048576,
    // which is still accepted, so the two blocks pin both sides of the limit.
    HfGuardScope scope;
    (void)zx_gcd(with_bits(1048568), hf_z({1, 1}));
    EXPECT_FALSE(qfield_tripped());
  }
}

TEST(HolonomicQx, GuardRecordsCancellation) {
  HfGuardScope scope;
  request_cancel();
  // The pending cancel is noticed inside the gcd, which records it as a trip and answers 1 in
  // place of x + 1. No error is returned to the caller, so the trip has to be read separately.
  EXPECT_EQ(qx_gcd(hf_p({1, 1}), hf_p({-1, 0, 1})), hf_p({1}));
  ASSERT_TRUE(std::holds_alternative<BudgetError>(qfield_trip()));
  EXPECT_EQ(std::get<BudgetError>(qfield_trip()).code(), "E-BUDGET-003");
  const QxFrac p = QxFrac::mul(hf_f(hf_p({-1, 0, 1}), hf_p({1})), hf_f(hf_p({1}), hf_p({1, 1})));
  EXPECT_EQ(*QxFrac::eval(p, hf_q(4)), hf_q(3));  // (x^2 − 1)/(x + 1), correct though not reduced
  EXPECT_EQ(p.den, hf_p({1, 1}));
}

TEST(HolonomicQx, SharedOperations) {
  const std::vector<QxFrac> vals{QxFrac::from_rational(hf_q(1, 2)), hf_f(hf_p({1, 1}), hf_p({0, -1, 1})),
                                 QxFrac::from_poly(hf_p({0, 1}))};
  // The values are 1/2, (x + 1)/(x^2 − x) and x. They are multiplied by one common factor, 2(x^2 −
  // x), which clears integer denominators too and keeps their ratios.
  const std::vector<RatUniPoly> out = lcm_denominators(vals);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], hf_p({0, -1, 1}));
  EXPECT_EQ(out[1], hf_p({2, 2}));
  EXPECT_EQ(out[2], hf_p({0, 0, -2, 2}));
  std::vector<RatUniPoly> polys{hf_pr({hf_q(-2, 3)}), hf_pr({hf_q(0), hf_q(-4, 3)})};
  // The whole list is divided by one shared factor, here −2/3, so −2/3 and −(4/3)x become 1 and
  // 2x. Scaling the entries separately would lose the ratio between them.
  normalize_integer_content(polys);
  EXPECT_EQ(polys[0], hf_p({1}));
  EXPECT_EQ(polys[1], hf_p({0, 2}));
  EXPECT_EQ(QxPoly::monomial(0), QxPoly::one());
  EXPECT_EQ(QxPoly::monomial(3).c.size(), 4u);
  EXPECT_EQ(*QxFrac::div(QxFrac::zero(), QxFrac::one()), QxFrac::zero());
  const std::int64_t idx[] = {1, 2, 3};
  EXPECT_EQ(signed_values_at(idx, {{0.0, 1}, {0.0, -1}}, 10).size(), 2u);
  EXPECT_EQ(rational_text(hf_q(-3, 4)), "-3/4");
  EXPECT_EQ(rational_text(hf_q(5)), "5");
}

// --- Polynomials over Q(x) and Q(x)(y) ----------------------------------------------------------

TEST(HolonomicQxPoly, GcdLcmDivision) {
  const QxPoly zero{};
  EXPECT_TRUE(QxPoly::is_zero(QxPoly::gcd(zero, zero)));
  // The result is monic in y: 2x·y + 2x becomes y + 1, because the factor 2x is a unit in Q(x).
  EXPECT_EQ(QxPoly::gcd(zero, hf_qp({hf_p({0, 2}), hf_p({0, 2})})), hf_qp({hf_p({1}), hf_p({1})}));
  // A nonzero constant such as 5 is a unit, so the gcd is 1 and not 5.
  EXPECT_EQ(QxPoly::gcd(hf_qp({RatUniPoly(), hf_p({0, 1})}), hf_qp({hf_p({5})})), QxPoly::one());
  QxPoly a = hf_qp({hf_p({-1}), RatUniPoly(), hf_p({1})});  // y^2 − 1
  QxPoly b{{hf_f(hf_p({1}), hf_p({0, 1})), hf_f(hf_p({1}), hf_p({0, 1}))}};  // (1/x)·y + 1/x
  EXPECT_EQ(QxPoly::gcd(a, b), hf_qp({hf_p({1}), hf_p({1})}));
  EXPECT_EQ(QxPoly::lcm(QxPoly::y(), hf_qp({hf_p({1}), hf_p({1})})), hf_qp({RatUniPoly(), hf_p({1}), hf_p({1})}));
  EXPECT_TRUE(QxPoly::is_zero(QxPoly::lcm(zero, a)));
  EXPECT_FALSE(QxPoly::div_rem(a, zero));
  // y^2 divided by 2y + 2 gives y/2 − 1/2 with remainder 1, since (2y + 2)(y/2 − 1/2) = y^2 − 1.
  // The divisor need not be monic.
  auto qr = QxPoly::div_rem(hf_qp({RatUniPoly(), RatUniPoly(), hf_p({1})}), hf_qp({hf_p({2}), hf_p({2})}));
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->first, (QxPoly{{QxFrac::from_rational(hf_q(-1, 2)), QxFrac::from_rational(hf_q(1, 2))}}));
  EXPECT_EQ(qr->second, hf_qp({hf_p({1})}));
  EXPECT_EQ(QxPoly::shift(hf_qp({RatUniPoly(), RatUniPoly(), hf_p({1})}), 1), hf_qp({hf_p({1}), hf_p({2}), hf_p({1})}));
  QxPoly padded = hf_qp({hf_p({1}), hf_p({2})});
  // Pushing a zero on top deliberately breaks the trimmed form; lead_coeff must look past it and
  // return 2.
  padded.c.push_back(QxFrac::zero());
  EXPECT_EQ(QxPoly::lead_coeff(padded), QxFrac::from_rational(hf_q(2)));
  // The constant coefficient 1/(x − 1) has a pole at x = 1, and one such pole refuses the whole
  // list, although the other coefficient has a value there.
  EXPECT_FALSE(QxPoly::coeff_values_at(QxPoly{{hf_f(hf_p({1}), hf_p({-1, 1})), QxFrac::from_poly(hf_p({0, 1}))}}, hf_q(1), 1));
  // The last argument is the highest power wanted, so x + y at x = 2 is padded with zeros to four
  // values.
  EXPECT_EQ(*QxPoly::coeff_values_at(hf_qp({hf_p({0, 1}), hf_p({1})}), hf_q(2), 3),
            (std::vector<BigRat>{hf_q(2), hf_q(1), hf_q(0), hf_q(0)}));
  EXPECT_TRUE(QxPoly::sub(a, a).c.empty());
}

TEST(HolonomicQxy, ReduceAndOperations) {
  const QxPoly ym1 = hf_qp({hf_p({-1}), hf_p({1})}), yp1 = hf_qp({hf_p({1}), hf_p({1})});
  EXPECT_EQ(QxyFrac::reduce(hf_qp({hf_p({-1}), RatUniPoly(), hf_p({1})}), ym1), (QxyFrac{yp1, QxPoly::one()}));
  // (2x)y / (xy + x): the gcd x has degree 0 in y; the monic step divides it out.
  const QxyFrac r = QxyFrac::reduce(hf_qp({RatUniPoly(), hf_p({0, 2})}), hf_qp({hf_p({0, 1}), hf_p({0, 1})}));
  EXPECT_EQ(r, (QxyFrac{hf_qp({RatUniPoly(), hf_p({2})}), yp1}));
  // Reducing over a zero denominator does not fail here: the result keeps the zero denominator,
  // which a caller can test for.
  const QxyFrac p_over_0 = QxyFrac::reduce(yp1, QxPoly{});
  EXPECT_TRUE(QxPoly::is_zero(p_over_0.den));
  EXPECT_EQ(QxyFrac::reduce(QxPoly{}, yp1), QxyFrac::zero());
  // Built with braces, so reduce is not run; the pair 1 and y must already be coprime with a monic
  // denominator for the comparisons to hold.
  const QxyFrac inv_y{QxPoly::one(), QxPoly::y()};
  EXPECT_EQ(QxyFrac::add(inv_y, QxyFrac::neg(inv_y)), QxyFrac::zero());
  EXPECT_EQ(QxyFrac::sub(r, r), QxyFrac::zero());
  EXPECT_FALSE(QxyFrac::div(r, QxyFrac::zero()));
  EXPECT_FALSE(QxyFrac::pow(QxyFrac::zero(), -1));
  EXPECT_EQ(*QxyFrac::pow(QxyFrac::zero(), 0), QxyFrac::one());
  EXPECT_EQ(*QxyFrac::pow(QxyFrac::from_poly(QxPoly::y()), -2), (QxyFrac{QxPoly::one(), QxPoly::monomial(2)}));
  EXPECT_EQ(QxyFrac::shift_y(inv_y, 1), (QxyFrac{QxPoly::one(), yp1}));
  // The result is a plain polynomial, so the denominator has to cancel completely: 1/(y + 1) times
  // y + 1 leaves 1.
  EXPECT_EQ(QxyFrac::mul_to_poly(QxyFrac{QxPoly::one(), yp1}, QxyFrac::from_poly(yp1)), QxPoly::one());
}

TEST(HolonomicZxy, IntegerFormsAndGcd) {
  // The parts satisfy original = scale · coeffs / den_lcm. For x/2 the integer form is x over 1,
  // and the 1/2 moves into scale.
  const QxPolyIntForm f1 = qxpoly_int_form(std::vector<QxFrac>{hf_f(hf_p({0, 1}), hf_p({2}))});
  EXPECT_EQ(f1.coeffs, (ZxyPoly{hf_z({0, 1})}));
  EXPECT_EQ(f1.den_lcm, hf_p({1}));
  EXPECT_EQ(f1.scale, hf_q(1, 2));
  const QxPolyIntForm f2 =
      qxpoly_int_form(std::vector<QxFrac>{hf_f(hf_p({1}), hf_p({1, 1})), hf_f(hf_p({1}), hf_p({0, 1}))});
  // With common denominator x^2 + x, the coefficient 1/(x + 1) becomes x and 1/x becomes x + 1.
  EXPECT_EQ(f2.coeffs, (ZxyPoly{hf_z({0, 1}), hf_z({1, 1})}));
  EXPECT_EQ(f2.den_lcm, hf_p({0, 1, 1}));
  EXPECT_EQ(f2.scale, hf_q(1));
  // An all-zero input gives empty coefficients, and scale stays 1 so that it remains a usable
  // nonzero factor.
  const QxPolyIntForm f0 = qxpoly_int_form(std::vector<QxFrac>{QxFrac::zero(), QxFrac::zero()});
  EXPECT_TRUE(f0.coeffs.empty());
  EXPECT_EQ(f0.scale, hf_q(1));
  // gcd(x·y + x, x·y^2 + x·y) = x·y + x.
  const ZxyPoly a{hf_z({0, 1}), hf_z({0, 1})}, b{ZxPoly{}, hf_z({0, 1}), hf_z({0, 1})};
  EXPECT_EQ(zxy_gcd(a, b), a);
  const ZxyPoly neg{hf_z({-3}), hf_z({0, -1})};
  // Unlike zx_gcd, the bivariate gcd with zero returns the other operand with its sign untouched,
  // so −x·y − 3 stays negative.
  EXPECT_EQ(zxy_gcd(ZxyPoly{}, neg), neg);
  EXPECT_EQ(zxy_gcd(ZxyPoly{hf_z({1}), hf_z({2})}, ZxyPoly{hf_z({3}), hf_z({1})}), zxy_one());
  EXPECT_EQ(*zxy_exquo(b, a), (ZxyPoly{ZxPoly{}, hf_z({1})}));
  EXPECT_EQ(*zx_exquo(hf_z({-1, 0, 1}), hf_z({1, 1})), hf_z({-1, 1}));
  // Exact division refuses instead of leaving a remainder: x^2 + 1 is not a multiple of 2x, and x
  // has lower degree than x^2.
  EXPECT_FALSE(zx_exquo(hf_z({1, 0, 1}), hf_z({0, 2})));
  EXPECT_FALSE(zx_exquo(hf_z({0, 1}), hf_z({0, 0, 1})));
  EXPECT_EQ(zx_pow(hf_z({1, 1}), 0), hf_z({1}));
  EXPECT_EQ(zx_pow(hf_z({1, 1}), 3), hf_z({1, 3, 3, 1}));
  // The content is taken over the coefficients in x: x·y + x has content x and primitive part y +
  // 1.
  EXPECT_EQ(zxy_content(a), hf_z({0, 1}));
  EXPECT_EQ(zxy_primitive_part(a), (ZxyPoly{hf_z({1}), hf_z({1})}));
}

// --- Expression readers and builders ----------------------------------------------------------

struct HfPool {
  // Must stay the first member, because members are initialised in declaration order and the
  // symbols below are interned in this pool.
  ExprPool pool;
  ExprId n = pool.intern_symbol("n", Domain::Real, true);
  ExprId k = pool.intern_symbol("k", Domain::Real, true);
  ExprId a = pool.intern_symbol("a", Domain::Real, true);
  ExprId num(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId fn(std::string_view name, std::vector<ExprId> args) { return pool.intern_func(name, args); }
  // Returns the refusal message, or a marker text when the term is accepted, so an unexpected
  // acceptance shows up as an ordinary string mismatch.
  std::string refusal(ExprId e) {
    auto t = HyperTerm::from_expr(pool, e, n, k, 0);
    return t ? std::string("<accepted>") : t.error().message;
  }
};

TEST(HolonomicReaders, HyperTermRefusalTexts) {
  HfPool p;
  const ExprId two = p.num(2);
  struct Row {
    ExprId e;
    const char* text;
  };
  const Row rows[] = {
      {pow(p.pool, p.n, p.num(33)), "exponent 33 is outside the supported range (|e| \u2264 32)"},
      {pow(p.pool, p.num(0), p.num(-1)), "exponent -1 is outside the supported range (|e| \u2264 32)"},
      {pow(p.pool, two, p.num(40)), "exponent 40 is outside the supported range (|e| \u2264 32)"},
      {pow(p.pool, two, p.num(10000000000)), "exponential factor exponent exceeds the supported limit"},
      {pow(p.pool, two, p.pool.intern_rational(BigRat::from_i64(1, 2).get())),
       "constant part of an exponential exponent must be an integer"},
      {pow(p.pool, p.n, p.k), "power with symbolic exponent needs a rational base, got n"},
      {pow(p.pool, p.num(0), p.k), "0 raised to a symbolic power"},
      {p.fn("gamma", {mul(p.pool, {p.n, p.k})}), "gamma argument (n * k) is not integer-affine in the two indices"},
      {p.fn("gamma", {p.n, p.k}),
       "function `gamma/2` is not part of the proper hypergeometric class (supported: gamma, factorial, binomial, "
       "pochhammer)"},
      {p.fn("exp", {p.n}),
       "function `exp/1` is not part of the proper hypergeometric class (supported: gamma, factorial, binomial, "
       "pochhammer)"},
  };
  for (const Row& r : rows) EXPECT_EQ(p.refusal(r.e), r.text) << fmt_expr(p.pool, r.e);
  // 10^30 does not fit in 64 bits and gets its own message, whereas 10^10 in the table fits and is
  // refused by the limit on exponential factors.
  BigInt huge;
  mpz_ui_pow_ui(huge.get(), 10, 30);
  EXPECT_EQ(p.refusal(pow(p.pool, two, integer_to_expr(p.pool, huge))), "exponent too large");
  const std::string unsupported = p.refusal(mul(p.pool, {p.a, p.fn("binomial", {p.n, p.k})}));
  // A result of 0 from rfind with start position 0 is a prefix test, so the rest of the node dump
  // is left open.
  EXPECT_EQ(unsupported.rfind("unsupported node Symbol { name: \"a\"", 0), 0u) << unsupported;
}

TEST(HolonomicReaders, HyperTermShapes) {
  HfPool p;
  auto t = HyperTerm::from_expr(p.pool, p.fn("binomial", {p.n, p.k}), p.n, p.k, 0);
  ASSERT_TRUE(t);
  // binomial(n, k) is read as Γ(n + 1) / (Γ(k + 1) Γ(n − k + 1)). Each factor lists the n
  // coefficient, the k coefficient, the constant and the exponent.
  ASSERT_EQ(t->gamma_factors.size(), 3u);
  EXPECT_EQ(t->gamma_factors[0], (GammaFactor{1, 0, hf_q(1), 1}));
  EXPECT_EQ(t->gamma_factors[1], (GammaFactor{0, 1, hf_q(1), -1}));
  EXPECT_EQ(t->gamma_factors[2], (GammaFactor{1, -1, hf_q(1), -1}));
  // k_ratio of binomial(n, k) is (n − k)/(k + 1).
  auto kr = HyperTerm::k_ratio(*t);
  ASSERT_TRUE(kr);
  auto expected = QxyFrac::from_expr(p.pool, mul(p.pool, {add(p.pool, {p.n, mul(p.pool, {p.num(-1), p.k})}),
                                                      pow(p.pool, add(p.pool, {p.k, p.num(1)}), p.num(-1))}),
                                     p.n, p.k, 0);
  EXPECT_EQ(*kr, *expected);
  auto f2 = HyperTerm::from_expr(p.pool, pow(p.pool, p.fn("factorial", {p.n}), p.num(2)), p.n, p.k, 0);
  ASSERT_TRUE(f2);
  ASSERT_EQ(f2->gamma_factors.size(), 1u);
  // The square doubles the exponent of the one factor instead of adding a second copy.
  EXPECT_EQ(f2->gamma_factors[0], (GammaFactor{1, 0, hf_q(1), 2}));
  auto ex = HyperTerm::from_expr(
      p.pool, pow(p.pool, p.num(3), add(p.pool, {mul(p.pool, {p.num(2), p.n}), mul(p.pool, {p.num(-1), p.k}), p.num(5)})),
      p.n, p.k, 0);
  ASSERT_TRUE(ex);
  // 3^(2n − k + 5) splits into z^k · w^n times a constant: z = 3^(−1), w = 3^2 = 9, and 3^5 = 243
  // goes into the rational part.
  EXPECT_EQ(ex->z, hf_q(1, 3));
  EXPECT_EQ(ex->w, hf_q(9));
  EXPECT_EQ(ex->rational, (QxyFrac{QxPoly::constant(QxFrac::from_rational(hf_q(243))), QxPoly::one()}));
  // A k-coefficient of 600 in a gamma argument exceeds the shift limit.
  HyperTerm big;
  // The factor is added by hand, past the reader, so the refusal comes from k_ratio itself:
  // raising k by 1 moves the gamma argument by 600.
  big.gamma_factors.push_back(GammaFactor{0, 600, hf_q(0), 1});
  auto refused = HyperTerm::k_ratio(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "gamma argument shift 600 exceeds the supported limit of 512");
  EXPECT_EQ(refused.error().kind, TermRefusalKind::LimitExceeded);
  // The depth limits: 64 nested inversions read, 65 not; a term reader restarts at every level.
  ExprId e = p.n;
  for (int i = 0; i < 64; ++i) e = pow(p.pool, e, p.num(-1));
  EXPECT_TRUE(QxyFrac::from_expr(p.pool, e, p.n, p.k, 0));
  EXPECT_FALSE(QxyFrac::from_expr(p.pool, pow(p.pool, e, p.num(-1)), p.n, p.k, 0));
  EXPECT_TRUE(HyperTerm::from_expr(p.pool, pow(p.pool, e, p.num(-1)), p.n, p.k, 0));
}

TEST(HolonomicReaders, AffineFormsConstantsAndPowers) {
  HfPool p;
  auto af = AffineForm::from_expr(p.pool, add(p.pool, {mul(p.pool, {p.num(2), p.n}), mul(p.pool, {p.num(3), p.k}),
                                                        p.pool.intern_rational(BigRat::from_i64(1, 2).get())}),
                                  p.n, p.k);
  ASSERT_TRUE(af);
  EXPECT_EQ(af->a, 2);
  EXPECT_EQ(af->b, 3);
  EXPECT_EQ(af->c, hf_q(1, 2));
  EXPECT_FALSE(AffineForm::from_expr(p.pool, mul(p.pool, {p.n, p.k}), p.n, p.k));
  // A constant term of 1/2 is accepted, but n · 2^(−1) would give n the coefficient 1/2, and that
  // is refused.
  EXPECT_FALSE(AffineForm::from_expr(p.pool, mul(p.pool, {p.n, pow(p.pool, p.num(2), p.num(-1))}), p.n, p.k));
  // With x and y the same symbol it reads as y.
  auto same = AffineForm::from_expr(p.pool, p.n, p.n, p.n);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->b, 1);
  EXPECT_EQ(*rational_constant_value(p.pool, pow(p.pool, p.num(2), p.num(-3)), 0), hf_q(1, 8));
  EXPECT_FALSE(rational_constant_value(p.pool, p.n, 0));
  EXPECT_EQ(*rational_pow_checked(hf_q(0), 0), hf_q(1));
  EXPECT_EQ(rational_pow_checked(hf_q(0), -1).error().message, "zero base raised to a negative power");
  // The limit is inclusive: 1024 is accepted and 1025 is the first exponent refused.
  EXPECT_EQ(rational_pow_checked(hf_q(2), 1025).error().message, "exponential factor exponent exceeds the supported limit");
  EXPECT_TRUE(rational_pow_checked(hf_q(2), 1024));
  // A coefficient of 1 is not written and a zero term is left out, but −1 is spelled out as -1*n.
  EXPECT_EQ(affine_n_display(1, -3), "n - 3");
  EXPECT_EQ(affine_n_display(0, -3), "-3");
  EXPECT_EQ(affine_n_display(2, 0), "2*n");
  EXPECT_EQ(affine_n_display(-1, 2), "-1*n + 2");
}

TEST(HolonomicReaders, Builders) {
  HfPool p;
  EXPECT_EQ(fmt_expr(p.pool, QxFrac::to_expr(p.pool, p.n, QxFrac::zero())), "0");
  const ExprId one_plus = QxFrac::to_expr(p.pool, p.n, QxFrac::from_poly(hf_p({1, 0, 1})));
  // Comparing ids works because nodes are interned, so equal structure means an equal id. The zero
  // coefficient of x produces no term in the sum.
  EXPECT_EQ(one_plus, add(p.pool, {p.num(1), mul(p.pool, {p.num(1), pow(p.pool, p.n, p.num(2))})}));
  EXPECT_EQ(p.pool.kind(QxFrac::to_expr(p.pool, p.n, QxFrac::from_rational(hf_q(1, 2)))), NodeKind::Rational);
  const QxyFrac f{QxPoly::y(), hf_qp({hf_p({0, 1})})};
  const ExprId e = QxyFrac::to_expr(p.pool, p.n, p.k, f);
  auto back = QxyFrac::from_expr(p.pool, e, p.n, p.k, 0);
  ASSERT_TRUE(back);
  // y/x is not in normal form, as its denominator x has degree 0 in y; reading it back gives
  // (1/x)·y over 1. The comparison is therefore with the reduced form and not with f.
  EXPECT_EQ(*back, QxyFrac::reduce(f.num, f.den));
}

// --- Service routines -------------------------------------------------------------------------

TEST(HolonomicServices, LowerOrdersIncomplete) {
  const std::uint64_t full[] = {3, 3, 2}, gap[] = {3, 1, 3};
  QOrderRange empty{1, 1};
  // An empty range has nothing to check, so it is not incomplete.
  EXPECT_FALSE(qzeil_lower_orders_incomplete(empty, full, 2));
  QOrderRange r1{1, 3};
  EXPECT_FALSE(qzeil_lower_orders_incomplete(r1, full, 2));
  EXPECT_EQ(r1.start, 3u);
  QOrderRange r2{1, 4};
  EXPECT_TRUE(qzeil_lower_orders_incomplete(r2, full, 2));
  // The first two entries, 3 and 3, pass and the third, 2, does not. start ends just past the
  // order that was found incomplete.
  EXPECT_EQ(r2.start, 4u);
  QOrderRange r3{1, 4};
  EXPECT_TRUE(qzeil_lower_orders_incomplete(r3, gap, 2));
  // The scan stops at the 1 in second place, so start is 3 and the last order is left for a later
  // call.
  EXPECT_EQ(r3.start, 3u);
}

TEST(HolonomicServices, MumfordComposePoint) {
  // On y^2 = x^5 − x + 1: (0, 1), then (1, 1), then (−1, −1).
  CoatesDivisor d;
  d.f = std::make_shared<const RatUniPoly>(hf_p({1, -1, 0, 0, 0, 1}));
  // Starting from a default divisor, the first point (0, 1) gives u = x and v = 1.
  ASSERT_TRUE(mumford_compose_point(d, hf_q(0), hf_q(1)));
  EXPECT_EQ(d.u, hf_p({0, 1}));
  EXPECT_EQ(d.v, hf_p({1}));
  ASSERT_TRUE(mumford_compose_point(d, hf_q(1), hf_q(1)));
  EXPECT_EQ(d.u, hf_p({0, -1, 1}));
  EXPECT_EQ(d.v, hf_p({1}));
  ASSERT_TRUE(mumford_compose_point(d, hf_q(-1), hf_q(-1)));
  EXPECT_EQ(d.u, hf_p({0, -1, 0, 1}));
  // The old v is corrected by a multiple of the old u, which keeps its values at 0 and 1. At −1
  // the old u is 2 and v must drop from 1 to −1, so v = 1 − (x^2 − x), and u gains the factor x +
  // 1.
  EXPECT_EQ(d.v, hf_p({1, 1, -1}));
  // Mumford form kept: u divides v^2 − f.
  EXPECT_TRUE(RatUniPoly::try_exquo(qpoly_sub(qpoly_mul(d.v, d.v), *d.f), d.u));
  // On y^2 = x^5 + x + 1 the point (0, 1) again takes the tangent step.
  CoatesDivisor t;
  t.f = std::make_shared<const RatUniPoly>(hf_p({1, 1, 0, 0, 0, 1}));
  t.u = hf_p({0, 1});
  t.v = hf_p({1});
  ASSERT_TRUE(mumford_compose_point(t, hf_q(0), hf_q(1)));
  EXPECT_EQ(t.u, hf_p({0, 0, 1}));
  // Doubling the point needs the tangent slope f'(0) / (2 · 1) = 1/2, so v = 1 + x/2 and u becomes
  // x^2.
  EXPECT_EQ(t.v, hf_pr({hf_q(1), hf_q(1, 2)}));
  EXPECT_TRUE(RatUniPoly::try_exquo(qpoly_sub(qpoly_mul(t.v, t.v), *t.f), t.u));
  // A point (a, 0) where u vanishes is refused and leaves the divisor alone.
  CoatesDivisor z;
  z.f = std::make_shared<const RatUniPoly>(hf_p({0, -1, 0, 0, 0, 1}));
  z.u = hf_p({0, 1});
  const CoatesDivisor before = z;
  // Here the tangent slope would need a division by 2 · 0.
  EXPECT_FALSE(mumford_compose_point(z, hf_q(0), hf_q(0)));
  EXPECT_EQ(z.u, before.u);
  EXPECT_EQ(z.v, before.v);
}

TEST(HolonomicServices, ComposeAffineAndModularArithmetic) {
  // The arguments are the slope and then the constant: x^2 at 2x + 1 is 4x^2 + 4x + 1.
  EXPECT_EQ(RatUniPoly::compose_affine(hf_p({0, 0, 1}), hf_q(2), hf_q(1)), hf_p({1, 4, 4}));
  EXPECT_TRUE(RatUniPoly::compose_affine(RatUniPoly(), hf_q(2), hf_q(1)).empty());
  const RatUniPoly phi4 = hf_p({1, 0, 1});
  EXPECT_EQ(RatUniPoly::mul_mod(phi4, hf_p({0, 1}), hf_p({0, 1})), hf_p({-1}));
  EXPECT_TRUE(RatUniPoly::mul_mod(phi4, RatUniPoly(), hf_p({0, 1})).empty());
  // An operand may have the degree of the modulus: x^2 + 1 is reduced and gives zero.
  EXPECT_EQ(RatUniPoly::add_mod(phi4, hf_p({0, 0, 1}), hf_p({1})), RatUniPoly());
  const auto inv = RatUniPoly::inv_mod(phi4, hf_p({1, 1}));
  ASSERT_TRUE(inv);
  // The inverse of x + 1 modulo x^2 + 1 is (1 − x)/2, because (1 + x)(1 − x)/2 = (1 − x^2)/2 and
  // x^2 = −1.
  EXPECT_EQ(RatUniPoly::mul_mod(phi4, *inv, hf_p({1, 1})), hf_p({1}));
  // x + 1 divides the modulus x^2 − 1, so no inverse exists and the result is empty.
  EXPECT_FALSE(RatUniPoly::inv_mod(hf_p({-1, 0, 1}), hf_p({1, 1})));
}

}  // namespace
}  // namespace talvoro::holonomic_fields_test
