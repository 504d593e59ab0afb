#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>
#include <limits>
#include <random>
#include <thread>

#include <flint/flint.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz_poly_factor.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/factor_checked.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_mpoly.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/gcd_unbalanced.hpp"
#include "flint/mat.hpp"
#include "flint/nmod.hpp"
#include "flint/nmod_steps.hpp"
#include "flint/qgcd.hpp"
#include "flint/qmat_solve.hpp"
#include "kernel/fatal.hpp"
#include "stopwatch.hpp"

namespace talvoro::flint_test {
namespace {

BigInt parse(const char* text) { return *BigInt::parse_decimal(text); }

TEST(FlintInt, ConversionsRoundTripAcrossTheWordBoundaries) {
  const char* values[] = {
      "0", "1", "-1",
      "4611686018427387903", "4611686018427387904", "-4611686018427387904", "-4611686018427387905",  // FLINT's small range
      "9223372036854775807", "-9223372036854775808",   // single word
      "9223372036854775808", "-9223372036854775809",   // limb array
      "18446744073709551615", "18446744073709551616", "-18446744073709551616",
      "-1606938044258990275541962092341162602522202993782792835301381",  // -2^200 - 5
  };
  for (const char* v : values) {
    const BigInt x = parse(v);
    const FlintInt f = integer_to_fmpz(x);
    EXPECT_EQ(fmpz_to_integer(f.get()).to_decimal(), v);
    char* text = fmpz_get_str(nullptr, 10, f.get());
    EXPECT_STREQ(text, v);
    flint_free(text);
  }
}

TEST(FlintInt, DecimalTextAndLog2) {
  FlintInt v;
  fmpz_set_si(v.get(), -123);
  std::string out = "x=";
  fmt_fmpz(v.get(), out);
  EXPECT_EQ(out, "x=-123");
  EXPECT_EQ(fmpz_to_decimal(FlintInt().get()), "0");

  EXPECT_EQ(integer_log2(BigInt(0)), 0.0);
  EXPECT_EQ(integer_log2(BigInt(1)), 0.0);
  EXPECT_EQ(integer_log2(BigInt(-8)), 3.0);
  BigInt p999, p1000;
  mpz_ui_pow_ui(p999.get(), 2, 999);    // 1000 bits: converted directly
  mpz_ui_pow_ui(p1000.get(), 2, 1000);  // 1001 bits: shifted first
  EXPECT_EQ(integer_log2(p999), 999.0);
  EXPECT_EQ(integer_log2(p1000), 1000.0);
  // 3·2^5000 + 1 is far beyond a double; its logarithm is 5000 + log2(3) to double accuracy.
  BigInt big;
  mpz_ui_pow_ui(big.get(), 2, 5000);
  mpz_mul_ui(big.get(), big.get(), 3);
  mpz_add_ui(big.get(), big.get(), 1);
  EXPECT_NEAR(integer_log2(big), 5000.0 + std::log2(3.0), 1e-9);
}

TEST(FlintInt, CopyAndMoveKeepValues) {
  FlintInt a = integer_to_fmpz(parse("-123456789012345678901234567890"));
  FlintInt b = a;
  FlintInt c = std::move(a);
  EXPECT_TRUE(fmpz_is_zero(a.get()));
  EXPECT_TRUE(fmpz_equal(b.get(), c.get()));
  a = c;
  EXPECT_TRUE(fmpz_equal(a.get(), b.get()));
}

TEST(FlintPoly, ZeroCopyAndMove) {
  FlintPoly p;
  EXPECT_EQ(p.length(), 0u);
  EXPECT_EQ(p.degree(), -1);
  EXPECT_TRUE(p.coefficient(0).is_zero());
  fmpz_poly_set_coeff_si(p.get(), 3, -7);
  fmpz_poly_set_coeff_si(p.get(), 0, 2);
  FlintPoly q = p;
  fmpz_poly_set_coeff_si(q.get(), 3, 0);  // the copy is independent; its length normalises
  EXPECT_EQ(q.degree(), 0);
  EXPECT_EQ(p.degree(), 3);
  EXPECT_EQ(p.coefficient(3), BigInt(-7));
  FlintPoly r = std::move(p);
  EXPECT_EQ(p.length(), 0u);
  EXPECT_EQ(r.length(), 4u);
  r = q;
  EXPECT_TRUE(fmpz_poly_equal(r.get(), q.get()));
}

FlintPoly poly(std::initializer_list<std::int64_t> c) {
  const std::vector<std::int64_t> v(c);
  return FlintPoly::from_i64s(v);
}

// The product of the factors to their multiplicities, times the content.
FlintPoly expand(const FlintPolyFactorization& f) {
  FlintPoly acc;
  fmpz_poly_set_fmpz(acc.get(), f.content.get());
  for (const auto& [g, e] : f.factors) fmpz_poly_mul(acc.get(), acc.get(), g.pow(e).get());
  return acc;
}

TEST(FlintPoly, ConstructionAndCoefficients) {
  const FlintPoly p = poly({5, 0, -3, 0, 0});
  EXPECT_EQ(p.degree(), 2);
  EXPECT_EQ(p.leading_coefficient(), BigInt(-3));
  EXPECT_TRUE(FlintPoly().leading_coefficient().is_zero());
  const std::vector<BigInt> big = {parse("-18446744073709551617"), BigInt(0), parse("340282366920938463463374607431768211456")};
  const FlintPoly q = FlintPoly::from_integers(big);
  for (std::size_t i = 0; i < big.size(); ++i) EXPECT_EQ(q.coefficient(i), big[i]);
  EXPECT_EQ(q.to_string(), "340282366920938463463374607431768211456*x^2-18446744073709551617");
  EXPECT_EQ(FlintPoly().to_string(), "0");

  FlintPoly r;
  EXPECT_THROW(r.set_coefficient((std::uint64_t{1} << 60) - 1, BigInt(1)), FatalAssertion);
  try {
    r.set_coefficient(std::uint64_t{1} << 62, BigInt(1));
  } catch (const FatalAssertion& e) {
    EXPECT_STREQ(e.what(), "coefficient index 4611686018427387904 is past the largest addressable polynomial length");
  }
}

TEST(FlintPoly, PowersAndTheirSizeCheck) {
  EXPECT_EQ(*poly({1, 1}).try_pow(3), poly({1, 3, 3, 1}));
  EXPECT_EQ(*poly({0, 0, 0, 2}).try_pow(5), []{ FlintPoly m; m.set_coefficient(15, BigInt(32)); return m; }());
  EXPECT_TRUE(FlintPoly().try_pow(5)->is_zero());
  EXPECT_EQ(*poly({3, -7, 2}).try_pow(0), poly({1}));
  EXPECT_EQ(*poly({3, -7, 2}).try_pow(1), poly({3, -7, 2}));
  // (x - 1)^7 against the binomial theorem.
  const FlintPoly p7 = *poly({-1, 1}).try_pow(7);
  for (unsigned k = 0; k <= 7; ++k) {
    BigInt b;
    mpz_bin_uiui(b.get(), 7, k);
    if ((7 - k) % 2 == 1) mpz_neg(b.get(), b.get());
    EXPECT_EQ(p7.coefficient(k), b);
  }

  // Coefficients summing to 2^40 raised to 2^26: 2^26 · 40 bits per coefficient is refused
  // before FLINT is asked.
  BigInt c;
  mpz_ui_pow_ui(c.get(), 2, 40);
  mpz_sub_ui(c.get(), c.get(), 1);
  const std::vector<BigInt> cs = {BigInt(1), c};
  EXPECT_FALSE(FlintPoly::from_integers(cs).try_pow(1u << 26));
  EXPECT_THROW((void)FlintPoly::from_integers(cs).pow(1u << 26), FatalAssertion);
  // (x + 1)^(2^31): a dense result of 2^31 coefficients needs 16 GiB for the array alone; a
  // budget of 1 MiB refuses it from the estimate.
  budget_push(Budget{.max_bytes = 1u << 20});
  EXPECT_FALSE(poly({1, 1}).try_pow(1u << 31));
  budget_pop();
}

TEST(FlintPoly, FactorisationInCanonicalOrder) {
  auto f = poly({-1, 0, 1}).factor();
  ASSERT_TRUE(f);
  EXPECT_EQ(fmpz_get_si(f->content.get()), 1);
  ASSERT_EQ(f->factors.size(), 2u);
  EXPECT_EQ(f->factors[0].first, poly({-1, 1}));
  EXPECT_EQ(f->factors[1].first, poly({1, 1}));

  f = poly({-2, 0, 2}).factor();
  EXPECT_EQ(fmpz_get_si(f->content.get()), 2);
  EXPECT_EQ(f->factors[0].first, poly({-1, 1}));

  // x^12 - 1: the cyclotomic factors by length, then from the leading coefficient down.
  f = poly({-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).factor();
  const FlintPoly expected[] = {poly({-1, 1}), poly({1, 1}),         poly({1, -1, 1}),
                                poly({1, 0, 1}), poly({1, 1, 1}), poly({1, 0, -1, 0, 1})};
  ASSERT_EQ(f->factors.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f->factors[i].first, expected[i]) << i;
    EXPECT_EQ(f->factors[i].second, 1u);
  }

  // -3 (x - 1)^2 (x^2 + 1)^3 (2x + 3): content -3 and the product restored.
  FlintPoly p = poly({-3});
  fmpz_poly_mul(p.get(), p.get(), poly({-1, 1}).pow(2).get());
  fmpz_poly_mul(p.get(), p.get(), poly({1, 0, 1}).pow(3).get());
  fmpz_poly_mul(p.get(), p.get(), poly({3, 2}).get());
  f = p.factor();
  EXPECT_EQ(fmpz_get_si(f->content.get()), -3);
  EXPECT_EQ(expand(*f), p);
  for (std::size_t i = 1; i < f->factors.size(); ++i)
    EXPECT_LE(compare_flint_poly(f->factors[i - 1].first, f->factors[i].first), 0);

  EXPECT_FALSE(FlintPoly().factor());
  const UniPoly zero = UniPoly::zero(4);
  EXPECT_EQ(FlintPoly::factor_with_content(zero).error(), FactorError::Kind::ZeroPolynomial);
  EXPECT_EQ(FlintPoly::factor_with_content(zero).error().message(), "cannot factor the zero polynomial");
  EXPECT_EQ(FlintPoly::factor_with_content(zero).error().code(), "E-POLY-008");
  auto u = FlintPoly::factor_with_content(UniPoly{poly({-2, 0, 2}), 9});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->content, BigInt(2));
  for (const auto& [g, e] : u->factors) EXPECT_EQ(g.var, 9u);
}

// FLINT's own factorisation in the canonical order: the reference for the checkpointed route.
FlintPolyFactorization flint_reference_factor(const FlintPoly& p) {
  FlintPolyFactorization out;
  fmpz_poly_factor_t f;
  fmpz_poly_factor_init(f);
  fmpz_poly_factor(f, p.get());
  fmpz_poly_factor_get_fmpz(out.content.get(), f);
  for (slong i = 0; i < f->num; ++i) {
    FlintPoly g;
    fmpz_poly_factor_get_fmpz_poly(g.get(), f, i);
    out.factors.emplace_back(std::move(g), static_cast<std::uint32_t>(f->exp[i]));
  }
  fmpz_poly_factor_clear(f);
  std::stable_sort(out.factors.begin(), out.factors.end(), [](const auto& x, const auto& y) {
    const int c = compare_flint_poly(x.first, y.first);
    return c != 0 ? c < 0 : x.second < y.second;
  });
  return out;
}

FlintPoly product_of(std::initializer_list<std::pair<FlintPoly, std::uint32_t>> parts) {
  FlintPoly acc = poly({1});
  for (const auto& [g, e] : parts) fmpz_poly_mul(acc.get(), acc.get(), g.pow(e).get());
  return acc;
}

// Beyond degree 64 or 1024-bit coefficients the factorisation runs step by step (squarefree
// split, distinct-degree patterns of three primes, equal-degree split, Hensel lifting and
// Zassenhaus or van Hoeij recombination); it must give exactly FLINT's factors.
TEST(FlintPoly, CheckpointedFactorisationAgreesWithFlint) {
  std::mt19937_64 rng(20240611);
  auto random_poly = [&](int degree, int height) {
    FlintPoly g;
    std::uniform_int_distribution<int> c(-height, height);
    for (int i = 0; i < degree; ++i) fmpz_poly_set_coeff_si(g.get(), i, c(rng));
    fmpz_poly_set_coeff_si(g.get(), degree, 1 + std::abs(c(rng)));
    if (fmpz_is_zero(g.get()->coeffs)) fmpz_poly_set_coeff_si(g.get(), 0, 1);
    return g;
  };
  std::vector<FlintPoly> cases;
  for (int trial = 0; trial < 12; ++trial) {
    FlintPoly p = poly({trial % 3 == 0 ? -6 : 1});
    std::uniform_int_distribution<int> count(2, 5), degree(1, 30), mult(1, 3);
    for (int k = count(rng); k > 0; --k) fmpz_poly_mul(p.get(), p.get(), random_poly(degree(rng), 20).pow(mult(rng)).get());
    if (trial % 4 == 1) fmpz_poly_shift_left(p.get(), p.get(), 3);
    if (p.degree() <= 64) fmpz_poly_mul(p.get(), p.get(), random_poly(70, 5).get());
    cases.push_back(std::move(p));
  }
  // Deflation: polynomials in x^3 and x^2.
  FlintPoly deflated;
  fmpz_poly_inflate(deflated.get(), product_of({{random_poly(20, 9), 1}, {random_poly(15, 9), 2}}).get(), 3);
  cases.push_back(deflated);
  fmpz_poly_inflate(deflated.get(), product_of({{poly({-1, 0, 0, 1}), 1}, {random_poly(40, 3), 1}}).get(), 2);
  cases.push_back(deflated);
  // x^200 + x + 1 has the factor x^2 + x + 1 (200 ≡ 2 mod 3); x^199 + x + 1 is irreducible.
  for (int n : {199, 200}) {
    FlintPoly t = poly({1, 1});
    fmpz_poly_set_coeff_si(t.get(), n, 1);
    cases.push_back(t);
  }
  // (x − 1)(x − 2)…(x − 70)(x² + 1): seventy local factors for every prime of good reduction,
  // recombined by van Hoeij's method.
  FlintPoly linear = poly({1, 0, 1});
  for (int i = 1; i <= 70; ++i) fmpz_poly_mul(linear.get(), linear.get(), poly({-i, 1}).get());
  cases.push_back(linear);
  // Coefficients of more than 1024 bits at small degree.
  FlintPoly wide = random_poly(6, 3);
  fmpz_poly_scalar_mul_2exp(wide.get(), wide.get(), 1100);
  fmpz_poly_set_coeff_si(wide.get(), 0, 7);
  cases.push_back(product_of({{wide, 2}, {random_poly(5, 4), 1}, {poly({5, 0, 1}), 1}}));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto mine = cases[i].factor();
    ASSERT_TRUE(mine) << i;
    const FlintPolyFactorization ref = flint_reference_factor(cases[i]);
    EXPECT_TRUE(fmpz_equal(mine->content.get(), ref.content.get())) << i;
    ASSERT_EQ(mine->factors.size(), ref.factors.size()) << i;
    for (std::size_t j = 0; j < ref.factors.size(); ++j) {
      EXPECT_EQ(mine->factors[j].first, ref.factors[j].first) << i << " " << j;
      EXPECT_EQ(mine->factors[j].second, ref.factors[j].second) << i << " " << j;
    }
    EXPECT_EQ(expand(*mine), cases[i]) << i;
  }
}

// The stepped route asked for at small degree too (the logarithmic part of rational
// integration factors its resultants so): the same factors as FLINT's one call, with the
// content and the multiplicities, for linear and repeated factors, powers of x, a content, a
// negative leading coefficient and irreducible inputs.
TEST(FlintPoly, SteppedFactorisationAtSmallDegreeAgreesWithFlint) {
  std::mt19937_64 rng(20261220);
  auto random_poly = [&](int degree, int height) {
    FlintPoly g;
    std::uniform_int_distribution<int> c(-height, height);
    for (int i = 0; i < degree; ++i) fmpz_poly_set_coeff_si(g.get(), i, c(rng));
    fmpz_poly_set_coeff_si(g.get(), degree, 1 + std::abs(c(rng)));
    return g;
  };
  std::vector<FlintPoly> cases = {poly({-3, 2}), poly({4, 0, -2}), poly({0, 0, 5}), poly({1, 1, 1}),
                                  product_of({{poly({-1, 1}), 3}, {poly({2, 1}), 1}})};
  for (int trial = 0; trial < 14; ++trial) {
    FlintPoly p = poly({trial % 3 == 0 ? -12 : 1});
    std::uniform_int_distribution<int> count(1, 4), degree(1, 12), mult(1, 3);
    for (int k = count(rng); k > 0 && p.degree() < 50; --k)
      fmpz_poly_mul(p.get(), p.get(), random_poly(degree(rng), trial < 7 ? 9 : 1 << 20).pow(mult(rng)).get());
    if (trial % 5 == 2) fmpz_poly_shift_left(p.get(), p.get(), 2);
    cases.push_back(std::move(p));
  }
  // Sixty linear factors: recombination of many local factors at degree 60.
  FlintPoly linear = poly({1});
  for (int i = 1; i <= 60; ++i) fmpz_poly_mul(linear.get(), linear.get(), poly({-3 * i + 1, 2}).get());
  cases.push_back(linear);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_LE(cases[i].degree(), 64) << i;
    PolyFactorList list;
    ASSERT_TRUE(factor_fmpz_poly_checked(list.f, cases[i].get(), false)) << i;
    FlintPolyFactorization mine;
    fmpz_poly_factor_get_fmpz(mine.content.get(), list.f);
    for (slong j = 0; j < list.count(); ++j) mine.factors.emplace_back(list.factor(j), static_cast<std::uint32_t>(list.f->exp[j]));
    std::stable_sort(mine.factors.begin(), mine.factors.end(), [](const auto& x, const auto& y) {
      const int c = compare_flint_poly(x.first, y.first);
      return c != 0 ? c < 0 : x.second < y.second;
    });
    const FlintPolyFactorization ref = flint_reference_factor(cases[i]);
    EXPECT_TRUE(fmpz_equal(mine.content.get(), ref.content.get())) << i;
    ASSERT_EQ(mine.factors.size(), ref.factors.size()) << i;
    for (std::size_t j = 0; j < ref.factors.size(); ++j) {
      EXPECT_EQ(mine.factors[j].first, ref.factors[j].first) << i << " " << j;
      EXPECT_EQ(mine.factors[j].second, ref.factors[j].second) << i << " " << j;
    }
  }
}

// x^3000 + x + 1: every step of the factorisation is a checkpoint, so a step limit, a
// cancellation or a wall limit stops it with its own error, parked for the caller.
TEST(FlintPoly, CheckpointedFactorisationStopsAtTheBudget) {
  FlintPoly p = poly({1, 1});
  fmpz_poly_set_coeff_si(p.get(), 3000, 1);
  pending_budget_error_slot().reset();
  budget_push(Budget{.max_steps = 50});
  EXPECT_FALSE(p.factor());
  budget_pop();
  ASSERT_TRUE(pending_budget_error_slot());
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-002");

  request_cancel();
  EXPECT_FALSE(p.factor());
  clear_cancel();
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-003");

  const test_support::Stopwatch watch;
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(20)});
  EXPECT_FALSE(p.factor());
  const auto elapsed = watch.busy();
  budget_pop();
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-001");
  EXPECT_LT(elapsed, test_support::stop_bound(std::chrono::milliseconds(20)));

  // Memory is asked before each step: x^200000 + x + 1 is squarefree modulo a prime at once, and
  // its distinct-degree split modulo that prime alone is estimated at about 3 GB, beyond a byte
  // budget of 256 MiB.
  FlintPoly huge = poly({1, 1});
  fmpz_poly_set_coeff_si(huge.get(), 200000, 1);
  budget_push(Budget{.max_bytes = std::uint64_t{1} << 28});
  EXPECT_FALSE(huge.factor());
  budget_pop();
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-004");
}

TEST(FlintPoly, DivisionGcdAndSquarefreePart) {
  const FlintPoly a = poly({1, 2, 3, 4});
  const FlintPoly b = poly({5, 0, 2});
  const FlintPolyPseudoDivision r = FlintPoly::pseudo_divrem(a, b);
  // lc(b)^d · a = q·b + r with deg r < deg b.
  FlintPoly lhs = a, rhs;
  FlintInt lc;
  fmpz_pow_ui(lc.get(), b.leading_coefficient_fmpz().get(), r.d);
  fmpz_poly_scalar_mul_fmpz(lhs.get(), lhs.get(), lc.get());
  fmpz_poly_mul(rhs.get(), r.quotient.get(), b.get());
  fmpz_poly_add(rhs.get(), rhs.get(), r.remainder.get());
  EXPECT_EQ(lhs, rhs);
  EXPECT_LT(r.remainder.degree(), b.degree());
  EXPECT_THROW(FlintPoly::pseudo_divrem(a, FlintPoly()), FatalAssertion);
  EXPECT_THROW(FlintPoly::divide(a, FlintPoly()), FatalAssertion);
  EXPECT_EQ(FlintPoly::divide(poly({-1, 0, 1}), poly({1, 1})), poly({-1, 1}));

  EXPECT_EQ(FlintPoly::gcd(poly({-4, 0, 4}), poly({2, 2})), poly({2, 2}));
  EXPECT_EQ(FlintPoly::gcd(poly({-4, 0, 4}), poly({-2, -2})), poly({2, 2}));
  EXPECT_TRUE(FlintPoly::gcd(FlintPoly(), FlintPoly()).is_zero());

  EXPECT_EQ(FlintPoly::squarefree_part(UniPoly{poly({1, -1, -1, 1}), 3}).poly, poly({-1, 0, 1}));
  EXPECT_EQ(FlintPoly::squarefree_part(UniPoly{poly({2, 0, 2}), 3}).poly, poly({2, 0, 2}));
  EXPECT_EQ(FlintPoly::squarefree_part(UniPoly{poly({7}), 3}).poly, poly({7}));
  // (x - 2)^3 (x + 1)^2 x: every factor once.
  FlintPoly p = poly({-2, 1}).pow(3);
  fmpz_poly_mul(p.get(), p.get(), poly({1, 1}).pow(2).get());
  fmpz_poly_mul(p.get(), p.get(), poly({0, 1}).get());
  FlintPoly sf = poly({-2, 1});
  fmpz_poly_mul(sf.get(), sf.get(), poly({1, 1}).get());
  fmpz_poly_mul(sf.get(), sf.get(), poly({0, 1}).get());
  EXPECT_EQ(FlintPoly::squarefree_part(UniPoly{p, 0}).poly, sf);

  EXPECT_EQ(poly({1, 0, 2}).eval_rational(BigRat::from_i64(1, 2)), BigRat::from_i64(3, 2));
  EXPECT_EQ(poly({-5, 3, 0, 1}).eval_rational(BigRat::from_i64(-2, 3)), BigRat::from_i64(-197, 27));
  EXPECT_EQ(FlintPoly().eval_rational(BigRat::from_i64(7)), BigRat());
}

// Random pairs across the length where the checked gcd first tries one prime: coprime pairs,
// pairs with a common factor, and large coefficients, each against FLINT's own gcd.
TEST(GcdChecked, AgreesWithFlintsGcd) {
  FlintRandom rng;
  for (int round = 0; round < 24; ++round) {
    const slong len = round % 3 == 0 ? 40 : 1500 + 200 * round;
    const flint_bitcnt_t bits = round % 2 == 0 ? 8 : 300;
    FlintPoly a, b, g, expected;
    fmpz_poly_randtest_not_zero(a.get(), rng.state, len, bits);
    fmpz_poly_randtest_not_zero(b.get(), rng.state, len, bits);
    if (round % 4 == 1) {
      fmpz_poly_randtest_not_zero(g.get(), rng.state, len / 3 + 2, bits);
      fmpz_poly_mul(a.get(), a.get(), g.get());
      fmpz_poly_mul(b.get(), b.get(), g.get());
    }
    if (round % 5 == 2) fmpz_poly_scalar_mul_si(a.get(), a.get(), 6), fmpz_poly_scalar_mul_si(b.get(), b.get(), -4);
    fmpz_poly_gcd(expected.get(), a.get(), b.get());
    auto got = gcd_checked(a, b);
    ASSERT_TRUE(got) << round;
    EXPECT_TRUE(*got == expected) << round;
  }
}

// Under a wall budget the gcd goes by images modulo primes in steps: random pairs with and
// without common factors, small and large coefficients (several primes), contents, a divisor
// of the other operand (the first test) and its power against its derivative, each against
// FLINT's gcd; and a short budget stops it with the wall clock's error.
TEST(GcdChecked, StepsUnderAWallBudgetAgreeWithFlint) {
  FlintRandom rng;
  std::vector<std::pair<FlintPoly, FlintPoly>> pairs;
  for (int round = 0; round < 12; ++round) {
    const slong len = 1200 + 400 * round;
    const flint_bitcnt_t bits = round % 3 == 0 ? 400 : (round % 3 == 1 ? 30 : 3);
    FlintPoly a, b, g;
    fmpz_poly_randtest_not_zero(a.get(), rng.state, len, bits);
    fmpz_poly_randtest_not_zero(b.get(), rng.state, len, bits);
    fmpz_poly_set_coeff_si(a.get(), 0, 1 + round);  // no power of x
    fmpz_poly_set_coeff_si(b.get(), 0, -3 - round);
    if (round % 2 == 1) {
      fmpz_poly_randtest_not_zero(g.get(), rng.state, len / 2, bits);
      fmpz_poly_set_coeff_si(g.get(), 0, 7);
      fmpz_poly_mul(a.get(), a.get(), g.get());
      fmpz_poly_mul(b.get(), b.get(), g.get());
    }
    if (round % 4 == 2) fmpz_poly_scalar_mul_si(a.get(), a.get(), 12), fmpz_poly_scalar_mul_si(b.get(), b.get(), -18);
    if (round == 5) fmpz_poly_mul(a.get(), a.get(), b.get());  // b divides a
    pairs.emplace_back(std::move(a), std::move(b));
  }
  {
    FlintPoly a, b;
    fmpz_poly_set_coeff_si(a.get(), 0, -1);
    fmpz_poly_set_coeff_si(a.get(), 1, 3);
    fmpz_poly_pow(a.get(), a.get(), 3000);
    fmpz_poly_derivative(b.get(), a.get());
    pairs.emplace_back(std::move(a), std::move(b));
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [a, b] = pairs[i];
    FlintPoly expected;
    fmpz_poly_gcd(expected.get(), a.get(), b.get());
    budget_push(Budget{.wall_limit = std::chrono::seconds(60)});
    auto got = gcd_checked(a, b);
    budget_pop();
    ASSERT_TRUE(got) << i;
    EXPECT_TRUE(*got == expected) << i;
  }
  // The power against its derivative without a budget too: the divisor's test answers.
  {
    const auto& [a, b] = pairs.back();
    FlintPoly expected;
    fmpz_poly_gcd(expected.get(), a.get(), b.get());
    auto got = gcd_checked(a, b);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == expected);
  }
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(2)});
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto stopped = gcd_checked(pairs[11].first, pairs[11].second);
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-001");
}

// Operands with powers of x, which the checked gcd divides out before it reads them: each power
// in either operand or both, with and without a common factor, and the quotient by a gcd that
// is a monomial c·x^k, against FLINT's gcd and division.
TEST(GcdChecked, PowersOfXAndMonomialQuotients) {
  FlintRandom rng;
  struct Case {
    slong va, vb, len, common;  // the powers of x, the cofactors' length, the common factor's (0: none)
  };
  const Case cases[] = {{3, 0, 2000, 0}, {0, 7, 2000, 0}, {5, 9, 3000, 40}, {1200, 1100, 900, 0},
                        {2, 2, 40, 3},   {6000, 1, 1500, 0}, {0, 0, 1, 0}};
  for (const Case& c : cases) {
    FlintPoly a, b, g, expected;
    fmpz_poly_randtest_not_zero(a.get(), rng.state, c.len, 40);
    fmpz_poly_randtest_not_zero(b.get(), rng.state, c.len, 40);
    if (c.common > 0) {
      fmpz_poly_randtest_not_zero(g.get(), rng.state, c.common, 40);
      fmpz_poly_mul(a.get(), a.get(), g.get());
      fmpz_poly_mul(b.get(), b.get(), g.get());
    }
    fmpz_poly_scalar_mul_si(a.get(), a.get(), 6);
    fmpz_poly_scalar_mul_si(b.get(), b.get(), -10);
    fmpz_poly_shift_left(a.get(), a.get(), c.va);
    fmpz_poly_shift_left(b.get(), b.get(), c.vb);
    fmpz_poly_gcd(expected.get(), a.get(), b.get());
    auto got = gcd_checked(a, b);
    ASSERT_TRUE(got) << c.va << " " << c.vb;
    EXPECT_TRUE(*got == expected) << c.va << " " << c.vb << " " << c.len;
    // The quotient by the monomial −6·x^va, exact, against FLINT's division.
    FlintPoly m, q;
    fmpz_poly_set_coeff_si(m.get(), c.va, -6);
    fmpz_poly_div(q.get(), a.get(), m.get());
    auto mine = divide_exact_checked(a, m);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(*mine == q) << c.va;
    FlintPoly back;
    fmpz_poly_mul(back.get(), mine->get(), m.get());
    EXPECT_TRUE(back == a) << c.va;
  }
}

FlintMPoly mpoly_of(const FlintMPolyCtx& ctx, std::initializer_list<std::pair<std::int64_t, ulong>> terms) {
  FlintMPoly p(ctx);
  for (const auto& [c, e] : terms) {
    FlintMPoly t(ctx);
    FlintInt v;
    fmpz_set_si(v.get(), c);
    const ulong exps[1] = {e};
    fmpz_mpoly_set_coeff_fmpz_ui(t.get(), v.get(), exps, ctx.get());
    fmpz_mpoly_add(p.get(), p.get(), t.get(), ctx.get());
  }
  return p;
}

TEST(GcdChecked, SparseUnivariateGcdsWithoutTheDenseForm) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(1);
  const ulong big = 1000000000;
  // 6x^3·(x^(10^9) + 1) and 4x^4·(x + 1): x + 1 does not divide x^(10^9) + 1 (its value at -1
  // is 2), so the gcd is 2x^3, found without writing 10^9 coefficients.
  const FlintMPoly a = mpoly_of(ctx, {{6, big + 3}, {6, 3}});
  const FlintMPoly b = mpoly_of(ctx, {{4, 5}, {4, 4}});
  auto g = mpoly_gcd_checked(a, b);
  ASSERT_TRUE(g && *g);
  EXPECT_TRUE(fmpz_mpoly_equal((*g)->get(), mpoly_of(ctx, {{2, 3}}).get(), ctx.get()));
  // Lengths FLINT still writes densely in a moment: the test's answers match its gcds, a common
  // factor included (x^2 + 1 divides x^70002 + 1).
  for (const auto& [long_one, short_one] :
       {std::pair{mpoly_of(ctx, {{1, 70000}, {1, 0}}), mpoly_of(ctx, {{1, 2}, {1, 0}})},
        std::pair{mpoly_of(ctx, {{3, 70002}, {3, 0}}), mpoly_of(ctx, {{1, 2}, {1, 0}})},
        std::pair{mpoly_of(ctx, {{1, 90001}, {-5, 7}, {2, 0}}), mpoly_of(ctx, {{2, 5}, {-3, 1}, {7, 0}})}}) {
    FlintMPoly expected(ctx);
    ASSERT_TRUE(fmpz_mpoly_gcd(expected.get(), long_one.get(), short_one.get(), ctx.get()));
    auto got = mpoly_gcd_checked(long_one, short_one);
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE(fmpz_mpoly_equal((*got)->get(), expected.get(), ctx.get()));
  }
}

TEST(GcdChecked, RefusesDenseWorkBeyondTheBudgetOrTheMachine) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(1);
  // x + 1 divides x^(10^9 + 1) + 1: no coprimality to prove, and the dense form is beyond memory.
  const FlintMPoly a = mpoly_of(ctx, {{1, 1000000001}, {1, 0}});
  const FlintMPoly b = mpoly_of(ctx, {{1, 1}, {1, 0}});
  auto g = mpoly_gcd_checked(a, b);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().code() == "E-BUDGET-005" || g.error().code() == "E-BUDGET-006") << g.error().code();
  // FlintMPoly::gcd keeps the refusal for the caller's scope.
  {
    RefusedAllocationScope scope;
    EXPECT_FALSE(FlintMPoly::gcd(a, b));
    ASSERT_TRUE(refused_allocation());
  }
  // Degree 10^7 fits the machine but not 100 ms, nor 64 MiB. The call is refused by its estimate
  // at once or stopped by the clock at a checkpoint: a budgeted call keeps working at most twice its
  // budget and 100 ms, whatever else the machine runs.
  const FlintMPoly c = mpoly_of(ctx, {{1, 10000001}, {1, 0}});
  const test_support::Stopwatch watch;
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(100)});
  auto timed = mpoly_gcd_checked(c, b);
  EXPECT_LT(watch.busy(), test_support::stop_bound(std::chrono::milliseconds(100)));
  budget_pop();
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().code(), "E-BUDGET-001");
  budget_push(Budget{.max_bytes = std::uint64_t{64} << 20});
  auto held = mpoly_gcd_checked(c, b);
  budget_pop();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code(), "E-BUDGET-004");
}

// A long sparse operand (a few terms up to degree 300 000, times a common factor or not) and a
// short dense one, with powers of x and integer contents on either side: the reduction of the
// long one term by term and the Chinese remaindering of its images give FLINT's gcd.
TEST(GcdUnbalanced, AgreesWithFlintsGcd) {
  FlintRandom rng;
  std::mt19937_64 gen(7);
  for (int round = 0; round < 16; ++round) {
    FlintPoly sparse, dense, common, expected;
    const int terms = 2 + round % 4;
    for (int t = 0; t < terms; ++t) {
      const ulong e = t == 0 ? 70000 + gen() % 230000 : gen() % 70000;
      fmpz_poly_set_coeff_si(sparse.get(), static_cast<slong>(e), static_cast<slong>(gen() % 19) - 9 + (t == 0 ? 20 : 0));
    }
    fmpz_poly_randtest_not_zero(dense.get(), rng.state, 20 + 37 * round, round % 2 == 0 ? 6 : 90);
    if (round % 3 != 2) {
      // x^k ± 1 factors (cyclotomic products) and a random one.
      const slong k = 1 + round % 5;
      fmpz_poly_set_coeff_si(common.get(), k, 1);
      fmpz_poly_set_coeff_si(common.get(), 0, round % 2 == 0 ? -1 : 1);
      if (round % 3 == 1) {
        // A random factor, its leading coefficient rarely ±1 and its roots anywhere.
        FlintPoly r;
        fmpz_poly_randtest_not_zero(r.get(), rng.state, 4, 5);
        fmpz_poly_mul(common.get(), common.get(), r.get());
      }
      fmpz_poly_mul(sparse.get(), sparse.get(), common.get());
      fmpz_poly_mul(dense.get(), dense.get(), common.get());
    }
    if (round % 4 == 1) fmpz_poly_shift_left(sparse.get(), sparse.get(), 3), fmpz_poly_shift_left(dense.get(), dense.get(), 2);
    if (round % 5 == 2) fmpz_poly_scalar_mul_si(sparse.get(), sparse.get(), 6), fmpz_poly_scalar_mul_si(dense.get(), dense.get(), -4);
    fmpz_poly_gcd(expected.get(), sparse.get(), dense.get());
    auto got = round % 2 == 0 ? gcd_unbalanced_checked(sparse, dense) : gcd_unbalanced_checked(dense, sparse);
    ASSERT_TRUE(got) << round;
    EXPECT_TRUE(*got == expected) << round << ": " << got->to_string() << " vs " << expected.to_string();
    // From the terms alone, with exact remainders (over Q when the leading coefficient is not
    // ±1): the primitive part of the gcd without its power of x.
    SparseUniTerms sparse_terms;
    for (slong i = 0; i < sparse.get()->length; ++i) {
      if (fmpz_is_zero(sparse.get()->coeffs + i)) continue;
      FlintInt c;
      fmpz_set(c.get(), sparse.get()->coeffs + i);
      sparse_terms.emplace_back(static_cast<std::uint64_t>(i), std::move(c));
    }
    FlintPoly primitive;
    fmpz_poly_primitive_part(primitive.get(), expected.get());
    slong v = 0;
    while (fmpz_is_zero(primitive.get()->coeffs + v)) ++v;
    fmpz_poly_shift_right(primitive.get(), primitive.get(), v);
    auto from_terms = sparse_dense_primitive_gcd(sparse_terms, dense);
    ASSERT_TRUE(from_terms && *from_terms) << round;
    EXPECT_TRUE(**from_terms == primitive) << round << ": " << (*from_terms)->to_string();
  }
}

TEST(GcdUnbalanced, ReducesTheLongOperandWithinTheBudget) {
  // x^(10^7) + 1 and a dense polynomial of degree 2000: coprime, proved by one prime in a few
  // milliseconds where the dense gcd takes seconds; with a wall limit of 200 ms too (a machine too
  // slow or busy for that is stopped by the clock once the 200 ms have passed, never before).
  FlintRandom rng;
  FlintPoly sparse, dense;
  fmpz_poly_set_coeff_si(sparse.get(), 10000000, 1);
  fmpz_poly_set_coeff_si(sparse.get(), 0, 1);
  fmpz_poly_randtest_not_zero(dense.get(), rng.state, 2001, 40);
  fmpz_poly_set_coeff_si(dense.get(), 2000, 3);
  const test_support::Stopwatch watch;
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(200)});
  auto g = gcd_unbalanced_checked(sparse, dense);
  budget_pop();
  if (!g && g.error().code() == "E-BUDGET-001" && watch.wall() >= std::chrono::milliseconds(200))
    g = gcd_unbalanced_checked(sparse, dense);
  ASSERT_TRUE(g) << g.error().message();
  FlintPoly one;
  fmpz_poly_one(one.get());
  EXPECT_TRUE(*g == one) << g->to_string();
  // A cancelled call stops at its next term.
  request_cancel();
  auto stopped = gcd_unbalanced_checked(sparse, dense);
  clear_cancel();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-003");
}

TEST(UniPoly, OperationsKeepOrRefuseVariables) {
  const UniPoly a{poly({-1, 0, 1}), 1};
  const UniPoly b{poly({1, 1}), 1};
  const UniPoly c{poly({1, 1}), 2};
  EXPECT_EQ(UniPoly::gcd(a, b)->poly, poly({1, 1}));
  EXPECT_FALSE(UniPoly::gcd(a, c));
  EXPECT_FALSE(UniPoly::gcd(UniPoly{poly({3}), 1}, UniPoly{poly({3}), 2}));
  const auto d = UniPoly::pseudo_divrem(a, b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->quotient.poly, poly({-1, 1}));
  EXPECT_TRUE(d->remainder.is_zero());
  EXPECT_EQ(d->quotient.var, 1u);
  EXPECT_FALSE(UniPoly::pseudo_divrem(a, c));
  EXPECT_EQ(a.derivative().poly, poly({0, 2}));
  EXPECT_TRUE(UniPoly::zero(5).is_zero());
  EXPECT_EQ(UniPoly::zero(5).degree(), -1);
}

std::vector<BigRat> rats(std::initializer_list<std::pair<long, long>> v) {
  std::vector<BigRat> out;
  for (auto [n, d] : v) out.push_back(BigRat::from_i64(n, d));
  return out;
}

TEST(QPolyGcd, MonicGcdOverTheRationals) {
  EXPECT_TRUE(qpoly_gcd(rats({{0, 1}, {0, 1}}), rats({{0, 1}})).empty());
  EXPECT_EQ(qpoly_gcd(rats({{1, 2}, {1, 1}}), rats({{0, 1}, {0, 1}, {0, 1}})), rats({{1, 2}, {1, 1}}));
  EXPECT_EQ(qpoly_gcd(rats({{-1, 1}, {0, 1}, {1, 1}}), rats({{2, 1}, {2, 1}})), rats({{1, 1}, {1, 1}}));
  EXPECT_EQ(qpoly_gcd(rats({{3, 1}}), rats({{1, 1}, {1, 1}})), rats({{1, 1}}));
  // (x/2 - 1/3)(x + 5) and (3x/4 - 1/2)(x - 7): the common factor is x - 2/3.
  EXPECT_EQ(qpoly_gcd(rats({{-5, 3}, {13, 6}, {1, 2}}), rats({{7, 2}, {-23, 4}, {3, 4}})), rats({{-2, 3}, {1, 1}}));
  EXPECT_EQ(qpoly_gcd(rats({{2, 3}, {0, 1}, {4, 1}, {0, 1}}), {}), rats({{1, 6}, {0, 1}, {1, 1}}));
}

// unit · Π f^e over F_p, by schoolbook multiplication.
std::vector<std::uint64_t> expand_mod(const ModularFactorization& f) {
  const std::uint64_t p = f.modulus;
  std::vector<std::uint64_t> acc = {f.unit};
  for (const auto& [g, e] : f.factors)
    for (std::uint32_t k = 0; k < e; ++k) {
      std::vector<std::uint64_t> next(acc.size() + g.size() - 1, 0);
      for (std::size_t i = 0; i < acc.size(); ++i)
        for (std::size_t j = 0; j < g.size(); ++j)
          next[i + j] = static_cast<std::uint64_t>((next[i + j] + static_cast<unsigned __int128>(acc[i]) * g[j]) % p);
      acc = std::move(next);
    }
  return acc;
}

using ModFactors = std::vector<std::pair<std::vector<std::uint64_t>, std::uint32_t>>;

TEST(FactorModP, SmallCasesInCanonicalOrder) {
  struct Case {
    std::vector<std::int64_t> coefficients;
    std::uint64_t p;
    std::uint64_t unit;
    ModFactors factors;
  };
  const Case cases[] = {
      {{1, 0, 1}, 2, 1, {{{1, 1}, 2}}},
      {{-1, 0, 1}, 5, 1, {{{1, 1}, 1}, {{4, 1}, 1}}},
      {{-1, 0, 1}, 7, 1, {{{1, 1}, 1}, {{6, 1}, 1}}},
      {{2, 4}, 3, 1, {{{2, 1}, 1}}},
      {{6, 0, 3, 0}, 7, 3, {{{2, 0, 1}, 1}}},
  };
  for (const Case& c : cases) {
    const auto f = factor_univariate_mod_p(c.coefficients, c.p);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->unit, c.unit);
    EXPECT_EQ(f->modulus, c.p);
    EXPECT_EQ(f->factors, c.factors);
  }
  for (std::uint64_t p : {0ull, 1ull, 9ull, 4294967297ull}) {
    const auto f = factor_univariate_mod_p(std::vector<std::int64_t>{1, 1}, p);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "modulus must be a prime p ≥ 2");
  }
  EXPECT_EQ(factor_univariate_mod_p(std::vector<std::int64_t>{3, 6}, 3).error(), FactorError::zero_polynomial());
  EXPECT_EQ(factor_univariate_mod_p(std::vector<std::int64_t>{7, 14}, 7).error().code(), "E-POLY-008");
  EXPECT_EQ(factor_univariate_mod_p({}, 3).error(), FactorError::zero_polynomial());
}

TEST(FactorModP, FactorsMultiplyBackAndAreSorted) {
  // Extreme words reduce without overflow; the factors restore the reduced input.
  const std::uint64_t p = 18446744073709551557ull;
  const std::vector<std::int64_t> c = {std::numeric_limits<std::int64_t>::min(), -1, 0, 5,
                                       std::numeric_limits<std::int64_t>::max(), 1, -3};
  const auto f = factor_univariate_mod_p(c, p);
  ASSERT_TRUE(f);
  std::vector<std::uint64_t> reduced;
  for (std::int64_t v : c) {
    const std::uint64_t m = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    reduced.push_back(v < 0 && m % p != 0 ? p - m % p : m % p);
  }
  EXPECT_EQ(expand_mod(*f), reduced);
  // (x + 1)^3 (x^2 + 1)^2 x modulo 3, where x^2 + 1 is irreducible.
  const auto g = factor_univariate_mod_p(std::vector<std::int64_t>{0, 1, 3, 5, 7, 7, 5, 3, 1}, 3);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->factors, (ModFactors{{{0, 1}, 1}, {{1, 1}, 3}, {{1, 0, 1}, 2}}));
  EXPECT_EQ(expand_mod(*g), (std::vector<std::uint64_t>{0, 1, 0, 2, 1, 1, 2, 0, 1}));
}

TEST(FactorModP, BudgetRefusalIsParked) {
  pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
  ASSERT_TRUE(factor_univariate_mod_p(std::vector<std::int64_t>{1, 1}, 5));
  EXPECT_FALSE(pending_budget_error_slot());  // emptied on entry
  budget_push(Budget{.max_bytes = 1000});
  const std::vector<std::int64_t> c(100, 1);
  const auto f = factor_univariate_mod_p(c, 101);
  budget_pop();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), FactorError::flint_failure());
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->code(), "E-BUDGET-004");
}

// A random polynomial of length `len` modulo p (len 0: zero), monic when asked.
void random_nmod(nmod_poly_t out, std::mt19937_64& rng, slong len, bool monic) {
  nmod_poly_zero(out);
  const std::uint64_t p = out->mod.n;
  for (slong i = 0; i < len; ++i) nmod_poly_set_coeff_ui(out, i, rng() % p);
  if (len > 0 && (monic || nmod_poly_get_coeff_ui(out, len - 1) == 0)) nmod_poly_set_coeff_ui(out, len - 1, 1);
}

// One Hensel step in pieces against FLINT's one call of each half: random coprime monic g, h
// modulo primes from 2 to a word, f = g·h + p·(noise of degree below deg g·h), the cofactors
// from the extended gcd modulo p; then a chain of steps p → p² → p⁴ → p⁸ → p⁹ (the last with
// p1 < p0), each taken by both and compared, in place as the lifting tree calls them (G on g, A
// on a). The lifts also satisfy the congruences they promise.
TEST(FlintPoly, SteppedHenselStepAgreesWithFlint) {
  struct Case {
    std::uint64_t p;
    slong dg, dh;
  };
  const Case cases[] = {{2, 1, 1},    {3, 5, 2},     {5, 1, 40},    {101, 12, 12},
                        {1000003, 30, 7}, {1000003, 200, 190}, {4611686018427388039ull, 60, 90},
                        {65537, 390, 388}};
  std::mt19937_64 rng(8128);
  for (const Case& c : cases) {
    NmodPoly gm(c.p), hm(c.p), d(c.p), s(c.p), t(c.p);
    do {
      random_nmod(gm.p, rng, c.dg + 1, true);
      random_nmod(hm.p, rng, c.dh + 1, true);
      nmod_poly_xgcd(d.p, s.p, t.p, gm.p, hm.p);
    } while (nmod_poly_degree(d.p) != 0);
    FlintPoly f, noise;
    FlintInt p;
    fmpz_set_ui(p.get(), c.p);
    // Ours and FLINT's state: factors g, h and cofactors a, b.
    FlintPoly g[2], h[2], a[2], b[2];
    for (int k = 0; k < 2; ++k) {
      fmpz_poly_set_nmod_poly(g[k].get(), gm.p);
      fmpz_poly_set_nmod_poly(h[k].get(), hm.p);
      fmpz_poly_set_nmod_poly(a[k].get(), s.p);
      fmpz_poly_set_nmod_poly(b[k].get(), t.p);
    }
    fmpz_poly_mul(f.get(), g[0].get(), h[0].get());
    for (slong i = 0; i < c.dg + c.dh; ++i) fmpz_poly_set_coeff_si(noise.get(), i, static_cast<slong>(rng() % 2001) - 1000);
    fmpz_poly_scalar_mul_fmpz(noise.get(), noise.get(), p.get());
    fmpz_poly_add(f.get(), f.get(), noise.get());
    const slong chain[][2] = {{1, 1}, {2, 2}, {4, 4}, {8, 1}};
    for (const auto& [e0, e1] : chain) {
      FlintInt p0, p1, P;
      fmpz_pow_ui(p0.get(), p.get(), static_cast<ulong>(e0));
      fmpz_pow_ui(p1.get(), p.get(), static_cast<ulong>(e1));
      fmpz_mul(P.get(), p0.get(), p1.get());
      FlintPoly fP;
      fmpz_poly_scalar_mod_fmpz(fP.get(), f.get(), P.get());
      fmpz_poly_hensel_lift_without_inverse(g[1].get(), h[1].get(), fP.get(), g[1].get(), h[1].get(), a[1].get(), b[1].get(),
                                            p0.get(), p1.get());
      fmpz_poly_hensel_lift_only_inverse(a[1].get(), b[1].get(), g[1].get(), h[1].get(), a[1].get(), b[1].get(),
                                         p0.get(), p1.get());
      ASSERT_TRUE(hensel_lift_factors_checked(g[0].get(), h[0].get(), fP.get(), g[0].get(), h[0].get(), a[0].get(),
                                              b[0].get(), p0.get(), p1.get()));
      ASSERT_TRUE(hensel_lift_cofactors_checked(a[0].get(), b[0].get(), g[0].get(), h[0].get(), a[0].get(), b[0].get(),
                                                p0.get(), p1.get()));
      EXPECT_EQ(g[0], g[1]) << c.p << " " << c.dg << " " << e0;
      EXPECT_EQ(h[0], h[1]) << c.p << " " << c.dh << " " << e0;
      EXPECT_EQ(a[0], a[1]) << c.p << " " << e0;
      EXPECT_EQ(b[0], b[1]) << c.p << " " << e0;
      // f ≡ G·H and A·G + B·H ≡ 1 modulo P.
      FlintPoly x, y;
      fmpz_poly_mul(x.get(), g[0].get(), h[0].get());
      fmpz_poly_sub(x.get(), x.get(), fP.get());
      fmpz_poly_scalar_mod_fmpz(x.get(), x.get(), P.get());
      EXPECT_TRUE(fmpz_poly_is_zero(x.get())) << c.p << " " << e0;
      fmpz_poly_mul(x.get(), a[0].get(), g[0].get());
      fmpz_poly_mul(y.get(), b[0].get(), h[0].get());
      fmpz_poly_add(x.get(), x.get(), y.get());
      fmpz_poly_scalar_mod_fmpz(x.get(), x.get(), P.get());
      EXPECT_TRUE(fmpz_poly_is_one(x.get())) << c.p << " " << e0;
    }
  }
  // A step stops at a checkpoint inside it: three ticks allowed, more are taken.
  NmodPoly gm(65537), hm(65537), d(65537), s(65537), t(65537);
  do {
    random_nmod(gm.p, rng, 200, true);
    random_nmod(hm.p, rng, 200, true);
    nmod_poly_xgcd(d.p, s.p, t.p, gm.p, hm.p);
  } while (nmod_poly_degree(d.p) != 0);
  FlintPoly g, h, a, b, f;
  fmpz_poly_set_nmod_poly(g.get(), gm.p);
  fmpz_poly_set_nmod_poly(h.get(), hm.p);
  fmpz_poly_set_nmod_poly(a.get(), s.p);
  fmpz_poly_set_nmod_poly(b.get(), t.p);
  fmpz_poly_mul(f.get(), g.get(), h.get());
  FlintInt p;
  fmpz_set_ui(p.get(), 65537);
  budget_push(Budget{.max_steps = 3});
  const auto stopped = hensel_lift_factors_checked(g.get(), h.get(), f.get(), g.get(), h.get(), a.get(), b.get(), p.get(), p.get());
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");
}

// The gcd in half-gcd steps against FLINT's single call: operands g·a and g·b with a common
// factor g of each length, long enough for the steps on the leading coefficients (above 1024),
// unbalanced (a division first), equal in length, one dividing the other, zero and constant
// operands, moduli from 2 to the largest prime below 2^64.
TEST(NmodGcdChecked, AgreesWithFlintsGcd) {
  struct Case {
    std::uint64_t p;
    slong common, a, b;  // lengths of g and of the cofactors (0: the zero polynomial)
  };
  const Case cases[] = {
      {1000003, 0, 0, 0},       {1000003, 1, 0, 5000},   {1000003, 1, 3000, 1},  {1000003, 1, 1, 1},
      {1000003, 1, 6000, 5999}, {1000003, 1, 4000, 4000}, {1000003, 1, 9000, 200}, {1000003, 2000, 2500, 1},
      {1000003, 500, 5000, 4000}, {1000003, 3000, 2000, 2100}, {1000003, 1025, 2, 1}, {1000003, 7000, 1, 1},
      {2, 1, 5000, 4999},        {2, 1500, 3000, 2900},   {3, 400, 4100, 4100},   {65537, 2, 1023, 1024},
      {2305843009213693951ull, 800, 3000, 2999}, {18446744073709551557ull, 1200, 2600, 1800},
  };
  std::mt19937_64 rng(7331);
  for (const Case& c : cases) {
    NmodPoly g(c.p), a(c.p), b(c.p), mine(c.p), theirs(c.p);
    random_nmod(g.p, rng, c.common, false);
    random_nmod(a.p, rng, c.a, false);
    random_nmod(b.p, rng, c.b, false);
    nmod_poly_mul(a.p, a.p, g.p);
    nmod_poly_mul(b.p, b.p, g.p);
    nmod_poly_gcd(theirs.p, a.p, b.p);
    ASSERT_TRUE(nmod_gcd_checked(mine.p, a.p, b.p)) << c.p << " " << c.a;
    EXPECT_TRUE(nmod_poly_equal(mine.p, theirs.p)) << c.p << " " << c.common << " " << c.a << " " << c.b;
    // The result may be one of the operands.
    nmod_poly_set(mine.p, b.p);
    ASSERT_TRUE(nmod_gcd_checked(mine.p, a.p, mine.p));
    EXPECT_TRUE(nmod_poly_equal(mine.p, theirs.p)) << c.p << " " << c.a << " aliased";
  }
}

// Long operands, where the half-gcds recurse over several levels and the products go in pieces
// (lengths past 32 768): the gcd against FLINT's, and against the common factor itself, which
// the random cofactors almost surely leave as the whole gcd; a product in pieces against
// FLINT's product.
TEST(NmodGcdChecked, LongOperandsAgreeWithFlint) {
  struct Case {
    std::uint64_t p;
    slong common, a, b;
  };
  const Case cases[] = {
      {4611686018427388039ull, 1, 40000, 39999}, {4611686018427388039ull, 30000, 50000, 49000},
      {4611686018427388039ull, 70000, 2, 1},     {1000003, 5, 90000, 45000},
      {1000003, 20000, 20000, 1},                {2, 1, 40000, 39999},
      {18446744073709551557ull, 45000, 30000, 29990},
  };
  std::mt19937_64 rng(2718);
  for (const Case& c : cases) {
    NmodPoly g(c.p), a(c.p), b(c.p), mine(c.p), theirs(c.p);
    random_nmod(g.p, rng, c.common, true);
    random_nmod(a.p, rng, c.a, false);
    random_nmod(b.p, rng, c.b, false);
    nmod_poly_mul(a.p, a.p, g.p);
    nmod_poly_mul(b.p, b.p, g.p);
    nmod_poly_gcd(theirs.p, a.p, b.p);
    ASSERT_TRUE(nmod_gcd_checked(mine.p, a.p, b.p)) << c.p << " " << c.a;
    EXPECT_TRUE(nmod_poly_equal(mine.p, theirs.p)) << c.p << " " << c.common << " " << c.a << " " << c.b;
    if (c.p > 1000003) EXPECT_EQ(nmod_poly_length(mine.p), c.common) << c.p << " " << c.common;
    ASSERT_TRUE(nmod_gcd_checked(mine.p, mine.p, a.p));  // aliased with the first operand
    EXPECT_TRUE(nmod_poly_equal(mine.p, theirs.p)) << c.p << " " << c.common << " aliased";
  }
}

// The division in steps against FLINT's divrem: quotients short (from the top coefficients at
// once) and long (in halves), divisors shorter and longer than the quotient, operands below
// and above the length of one product piece, a divisor longer than the dividend, and the
// results written over the operands; q·b + r = a checked as well.
TEST(NmodDivremChecked, AgreesWithFlint) {
  struct Case {
    std::uint64_t p;
    slong a, b;
  };
  const Case cases[] = {
      {4611686018427388039ull, 100000, 99999}, {4611686018427388039ull, 100000, 90000},
      {4611686018427388039ull, 100000, 40000}, {4611686018427388039ull, 100000, 7},
      {4611686018427388039ull, 70000, 1},      {1000003, 50000, 16000},
      {1000003, 3000, 2000},                   {2, 80000, 30000},
      {1000003, 20000, 40000},                 {18446744073709551557ull, 65000, 64000},
      // Copies and zeroed products longer than one polled run (65 536 words), several runs.
      {1000003, 300000, 5},
      {4611686018427388039ull, 262145, 131073},
      // Short operands with a long quotient or a long divisor: divided in steps, not whole.
      {4611686018427388039ull, 32000, 700},    {4611686018427388039ull, 20000, 12000},
      {1000003, 32000, 100},                   {2, 30000, 29000},
      {4611686018427388039ull, 3000, 1025},
  };
  std::mt19937_64 rng(1414);
  for (const Case& c : cases) {
    NmodPoly a(c.p), b(c.p), q(c.p), r(c.p), fq(c.p), fr(c.p), check(c.p);
    random_nmod(a.p, rng, c.a, false);
    random_nmod(b.p, rng, c.b, false);
    nmod_poly_divrem(fq.p, fr.p, a.p, b.p);
    ASSERT_TRUE(nmod_divrem_checked(q.p, r.p, a.p, b.p)) << c.a << " " << c.b;
    EXPECT_TRUE(nmod_poly_equal(q.p, fq.p)) << c.p << " " << c.a << " " << c.b;
    EXPECT_TRUE(nmod_poly_equal(r.p, fr.p)) << c.p << " " << c.a << " " << c.b;
    nmod_poly_mul(check.p, q.p, b.p);
    nmod_poly_add(check.p, check.p, r.p);
    EXPECT_TRUE(nmod_poly_equal(check.p, a.p)) << c.a << " " << c.b;
    // The remainder alone, written over the dividend.
    nmod_poly_set(r.p, a.p);
    ASSERT_TRUE(nmod_divrem_checked(nullptr, r.p, r.p, b.p));
    EXPECT_TRUE(nmod_poly_equal(r.p, fr.p)) << c.a << " " << c.b << " aliased";
  }
}

// The long division stops at its checkpoints (the polled copies and zeroings among them) with
// the budget's own error, parked; the remainder's target is left for the caller to discard.
TEST(NmodDivremChecked, StopsAtTheBudget) {
  std::mt19937_64 rng(6);
  NmodPoly a(1000003), b(1000003), q(1000003), r(1000003);
  random_nmod(a.p, rng, 300000, true);
  random_nmod(b.p, rng, 100000, false);
  for (const std::uint64_t steps : {1u, 2u, 5u}) {
    pending_budget_error_slot().reset();
    budget_push(Budget{.max_steps = steps});
    EXPECT_FALSE(nmod_divrem_checked(q.p, r.p, a.p, b.p)) << steps;
    budget_pop();
    EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-002") << steps;
  }
}

// Each half-gcd step is a checkpoint: a step limit and a cancellation stop the gcd of two
// operands of length 20 000 with their own errors, parked.
TEST(NmodGcdChecked, StopsAtTheBudget) {
  std::mt19937_64 rng(5);
  NmodPoly a(1000003), b(1000003), g(1000003);
  random_nmod(a.p, rng, 20000, true);
  random_nmod(b.p, rng, 19999, false);
  pending_budget_error_slot().reset();
  budget_push(Budget{.max_steps = 3});
  EXPECT_FALSE(nmod_gcd_checked(g.p, a.p, b.p));
  budget_pop();
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-002");
  request_cancel();
  EXPECT_FALSE(nmod_gcd_checked(g.p, a.p, b.p));
  clear_cancel();
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-003");
}

// An owned FLINT rational matrix for the tests of the stepped solve.
struct QMat {
  fmpq_mat_t m;
  QMat(slong r, slong c) { fmpq_mat_init(m, r, c); }
  QMat(const QMat&) = delete;
  QMat& operator=(const QMat&) = delete;
  ~QMat() { fmpq_mat_clear(m); }
};

// A random rational of about `bits` bits over a denominator below `den` (1: an integer); zero
// with probability `zeros`.
void random_fmpq(fmpq* q, std::mt19937_64& rng, int bits, ulong den, double zeros) {
  if (std::uniform_real_distribution<double>(0, 1)(rng) < zeros) {
    fmpq_zero(q);
    return;
  }
  fmpz_zero(fmpq_numref(q));
  for (int w = 0; w < (bits + 63) / 64; ++w) {
    fmpz_mul_2exp(fmpq_numref(q), fmpq_numref(q), 64);
    fmpz_add_ui(fmpq_numref(q), fmpq_numref(q), rng());
  }
  fmpz_fdiv_q_2exp(fmpq_numref(q), fmpq_numref(q), static_cast<ulong>(64 * ((bits + 63) / 64) - bits));
  if (rng() & 1) fmpz_neg(fmpq_numref(q), fmpq_numref(q));
  fmpz_set_ui(fmpq_denref(q), den <= 1 ? 1 : 1 + rng() % den);
  fmpq_canonicalise(q);
}

// The stepped solve gives the exact solution (a·x = b, checked by multiplying back, and FLINT's
// solve), on both of its ways (elimination up to order 15, p-adic lifting above), and calls a
// singular matrix singular.
TEST(QMatSolveStepped, SolvesExactlyOrFindsTheMatrixSingular) {
  struct Case {
    const char* name;
    slong n, k;
    int bits;
    ulong den;
    double zeros;
    enum { Random, Singular, Permuted, SmallSolution } shape;
  };
  const Case cases[] = {
      {"order 1", 1, 1, 40, 7, 0, Case::Random},
      {"order 4 huge entries", 4, 1, 3000, 1, 0, Case::Random},
      {"order 9 sparse, pivots swapped", 9, 2, 80, 100, 0.4, Case::Random},
      {"order 15 (last of the elimination)", 15, 1, 200, 50, 0, Case::Random},
      {"order 16 (first of the lifting)", 16, 1, 200, 50, 0, Case::Random},
      {"order 30 three right-hand sides", 30, 3, 100, 9, 0, Case::Random},
      {"order 24 huge entries", 24, 1, 1500, 1, 0, Case::Random},
      {"order 40 small solution", 40, 1, 30, 1, 0, Case::SmallSolution},
      {"order 10 permutation", 10, 1, 60, 1, 0, Case::Permuted},
      {"order 20 permutation", 20, 1, 60, 1, 0, Case::Permuted},
      {"order 6 singular", 6, 1, 50, 5, 0, Case::Singular},
      {"order 25 singular", 25, 1, 50, 5, 0, Case::Singular},
      {"order 3 zero matrix", 3, 1, 0, 1, 1.0, Case::Singular},
  };
  std::mt19937_64 rng(83);
  for (const Case& c : cases) {
    QMat a(c.n, c.n), b(c.n, c.k), x(c.n, c.k), check(c.n, c.k), theirs(c.n, c.k);
    for (slong i = 0; i < c.n; ++i)
      for (slong j = 0; j < c.n; ++j) random_fmpq(fmpq_mat_entry(a.m, i, j), rng, c.bits, c.den, c.zeros);
    if (c.shape == Case::Permuted) {
      fmpq_mat_zero(a.m);
      for (slong i = 0; i < c.n; ++i) fmpq_set_si(fmpq_mat_entry(a.m, i, (i * 7 + 3) % c.n), i % 2 ? -1 : 1, 1);
    }
    if (c.shape == Case::Singular && c.n > 1) {
      // The last row is the sum of the first two.
      for (slong j = 0; j < c.n; ++j)
        fmpq_add(fmpq_mat_entry(a.m, c.n - 1, j), fmpq_mat_entry(a.m, 0, j), fmpq_mat_entry(a.m, 1, j));
    }
    if (c.shape == Case::SmallSolution) {
      // b = a·s for a solution s of small integers: found at one of the first reconstructions.
      QMat s(c.n, c.k);
      for (slong i = 0; i < c.n; ++i)
        for (slong j = 0; j < c.k; ++j) fmpq_set_si(fmpq_mat_entry(s.m, i, j), static_cast<slong>(rng() % 7) - 3, 1);
      fmpq_mat_mul(b.m, a.m, s.m);
    } else {
      for (slong i = 0; i < c.n; ++i)
        for (slong j = 0; j < c.k; ++j) random_fmpq(fmpq_mat_entry(b.m, i, j), rng, c.bits + 8, c.den, 0);
    }
    const QMatSolve r = qmat_solve_stepped(x.m, a.m, b.m);
    if (c.shape == Case::Singular) {
      EXPECT_EQ(r, QMatSolve::Singular) << c.name;
      continue;
    }
    ASSERT_EQ(r, QMatSolve::Solved) << c.name;
    fmpq_mat_mul(check.m, a.m, x.m);
    EXPECT_TRUE(fmpq_mat_equal(check.m, b.m)) << c.name;
    ASSERT_TRUE(fmpq_mat_solve(theirs.m, a.m, b.m)) << c.name;
    EXPECT_TRUE(fmpq_mat_equal(x.m, theirs.m)) << c.name;
    // The solution may overwrite the right-hand side.
    QMat bb(c.n, c.k);
    fmpq_mat_set(bb.m, b.m);
    ASSERT_EQ(qmat_solve_stepped(bb.m, a.m, bb.m), QMatSolve::Solved) << c.name;
    EXPECT_TRUE(fmpq_mat_equal(bb.m, theirs.m)) << c.name << " aliased";
  }
  // A zero right-hand side has the zero solution.
  QMat a(18, 18), z(18, 1), x(18, 1);
  for (slong i = 0; i < 18; ++i)
    for (slong j = 0; j < 18; ++j) random_fmpq(fmpq_mat_entry(a.m, i, j), rng, 50, 3, 0);
  ASSERT_EQ(qmat_solve_stepped(x.m, a.m, z.m), QMatSolve::Solved);
  EXPECT_TRUE(fmpq_mat_is_zero(x.m));
}

// Each pivot, lifting step and reconstructed entry is a checkpoint: a step limit and a
// cancellation stop both ways with their own errors, parked.
TEST(QMatSolveStepped, StopsAtTheBudget) {
  std::mt19937_64 rng(84);
  for (slong n : {12, 40}) {
    QMat a(n, n), b(n, 1), x(n, 1);
    for (slong i = 0; i < n; ++i) {
      for (slong j = 0; j < n; ++j) random_fmpq(fmpq_mat_entry(a.m, i, j), rng, 400, 1000, 0);
      random_fmpq(fmpq_mat_entry(b.m, i, 0), rng, 400, 1000, 0);
    }
    pending_budget_error_slot().reset();
    budget_push(Budget{.max_steps = 5});
    EXPECT_EQ(qmat_solve_stepped(x.m, a.m, b.m), QMatSolve::Stopped) << n;
    budget_pop();
    EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-002") << n;
    request_cancel();
    EXPECT_EQ(qmat_solve_stepped(x.m, a.m, b.m), QMatSolve::Stopped) << n;
    clear_cancel();
    EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-003") << n;
  }
}

IntegerMatrix matrix(std::uint64_t rows, std::uint64_t cols, std::initializer_list<long> values) {
  IntegerMatrix m = IntegerMatrix::zeros(rows, cols);
  std::size_t i = 0;
  for (long v : values) m.entries[i++] = BigInt(v);
  return m;
}

IntegerMatrix multiply(const IntegerMatrix& a, const IntegerMatrix& b) {
  IntegerMatrix c = IntegerMatrix::zeros(a.rows, b.cols);
  for (std::uint64_t i = 0; i < a.rows; ++i)
    for (std::uint64_t j = 0; j < b.cols; ++j)
      for (std::uint64_t k = 0; k < a.cols; ++k) mpz_addmul(c.at(i, j).get(), a.at(i, k).get(), b.at(k, j).get());
  return c;
}

TEST(IntegerMatrix, NormalForms) {
  auto [h0, u0] = IntegerMatrix::zeros(0, 3).hnf_with_transform();
  EXPECT_EQ(h0.rows, 0u);
  EXPECT_EQ(h0.cols, 3u);
  EXPECT_EQ(u0, IntegerMatrix::identity(0));
  auto [h1, u1] = IntegerMatrix::zeros(2, 0).hnf_with_transform();
  EXPECT_EQ(h1.rows, 2u);
  EXPECT_EQ(h1.cols, 0u);
  EXPECT_EQ(u1, IntegerMatrix::identity(2));
  EXPECT_TRUE(IntegerMatrix::zeros(0, 2).snf_diagonal().empty());
  EXPECT_EQ(matrix(2, 2, {2, 4, 6, 8}).snf_diagonal(), (std::vector<BigInt>{BigInt(2), BigInt(4)}));

  // H = U·A with U unimodular, H upper triangular with positive pivots.
  const IntegerMatrix a = matrix(3, 4, {4, -6, 10, 3, 2, 8, -1, 7, 6, 2, 9, 10});
  auto [h, u] = a.hnf_with_transform();
  EXPECT_EQ(multiply(u, a), h);
  EXPECT_EQ(a.hnf(), h);
  FlintMat fu = u.to_fmpz_mat();
  FlintInt det;
  fmpz_mat_det(det.get(), fu.get());
  EXPECT_TRUE(fmpz_is_pm1(det.get()));
  for (std::uint64_t i = 1; i < h.rows; ++i)
    for (std::uint64_t j = 0; j < i; ++j) EXPECT_TRUE(h.at(i, j).is_zero());

  // Row 2 = row 0 + row 1: rank 2, and R/den is the echelon form of the rows.
  const FlintRref r = matrix(3, 3, {1, 2, 3, 4, 5, 6, 5, 7, 9}).to_fmpz_mat().rref();
  EXPECT_EQ(r.rank, 2);
  EXPECT_EQ(IntegerMatrix::from_fmpz_mat(r.r), [&] {
    IntegerMatrix e = matrix(3, 3, {1, 0, -1, 0, 1, 2, 0, 0, 0});
    for (BigInt& v : e.entries) mpz_mul(v.get(), v.get(), fmpz_to_integer(r.den.get()).get());
    return e;
  }());

  // Entries beyond a word cross unchanged.
  FlintMat m(2, 2);
  const BigInt values[] = {parse("9223372036854775808"), parse("-9223372036854775808"), parse("18446744073709551617"),
                           parse("-1180591620717411303424")};
  for (int k = 0; k < 4; ++k) m.set(k / 2, k % 2, values[k]);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(m.get(k / 2, k % 2), values[k]);
  EXPECT_THROW(m.set(2, 0, BigInt(1)), FatalAssertion);
  EXPECT_THROW(FlintMat(std::uint64_t{1} << 63, 1), FatalAssertion);
}

// FLINT keeps its registry of cleanup functions per thread, so a function registered on a
// thread runs exactly when that thread's FLINT caches are released.
std::atomic<int> g_cleanups{0};
void count_cleanup() { ++g_cleanups; }

TEST(FlintThreadGuard, ReleasesCachesOnceAtThreadExit) {
  g_cleanups = 0;
  std::thread([] {
    flint_register_cleanup_function(count_cleanup);
    FlintPoly a;
    FlintInt b;
    FlintPoly c;
  }).join();
  EXPECT_EQ(g_cleanups.load(), 1);

  // A thread that creates no FLINT object gets no guard. What a guard would have done is
  // recorded by a thread_local constructed first, hence destroyed last; it then releases the
  // thread's registry of cleanup functions, which nothing else would free.
  g_cleanups = 0;
  int cleanups_at_exit = -1;
  std::thread([&cleanups_at_exit] {
    struct ReleaseLast {
      int& seen;
      ~ReleaseLast() {
        seen = g_cleanups.load();
        flint_cleanup();
      }
    };
    thread_local ReleaseLast last{cleanups_at_exit};
    flint_register_cleanup_function(count_cleanup);
  }).join();
  EXPECT_EQ(cleanups_at_exit, 0);
}

}  // namespace
}  // namespace talvoro::flint_test
