#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "primitive/primitive.hpp"
#include "numeric/complex_eval.hpp"
#include "series/constant_zero.hpp"
#include "series/exact_values.hpp"
#include "series/series_refusal.hpp"
#include "ball/cball.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro::series_test {
namespace {

TEST(ExactValues, CircularHyperbolicAndExpAtRationalMultiplesOfPi) {
  // Every function at qπ (or iqπ) for q = k/12, k = −30 … 30: where a value is written out, it
  // agrees with the complex double value of the application; it is written out exactly for the
  // denominators 1, 2, 3, 4 and 6 (tan and tanh off their poles).
  ExprPool pool;
  install_primitive_hooks();
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId I = imaginary_unit(pool);
  for (int k = -30; k <= 30; ++k) {
    const ExprId q = rational_to_expr(pool, BigRat::from_i64(k, 12));
    const bool exact_angle = k % 2 == 0 || k % 3 == 0;
    for (const char* name : {"sin", "cos", "tan", "sinh", "cosh", "tanh", "exp"}) {
      const std::string_view n(name);
      const bool imaginary = n != "sin" && n != "cos" && n != "tan";
      const ExprId arg = imaginary ? mul(pool, {q, pi, I}) : mul(pool, {q, pi});
      const ExprId f = pool.intern_func(n, std::span<const ExprId>(&arg, 1));
      const auto v = exact_value_at_rational_pi(pool, f);
      const std::complex<double> want = [&] {
        const std::complex<double> u = imaginary ? std::complex<double>(0, M_PI * k / 12) : M_PI * k / 12;
        if (n == "sin") return std::sin(u);
        if (n == "cos") return std::cos(u);
        if (n == "tan") return std::tan(u);
        if (n == "sinh") return std::sinh(u);
        if (n == "cosh") return std::cosh(u);
        if (n == "tanh") return std::tanh(u);
        return std::exp(u);
      }();
      const bool pole = (n == "tan" || n == "tanh") && (k % 12 == 6 || k % 12 == -6);
      EXPECT_EQ(v.has_value(), exact_angle && !pole) << name << " " << k << "/12";
      if (!v) continue;
      const auto got = eval_complex(*v, pool, ComplexBindings{});
      ASSERT_TRUE(got) << fmt_expr(pool, *v);
      EXPECT_NEAR(got->re, want.real(), 1e-12) << name << " " << k << "/12 " << fmt_expr(pool, *v);
      EXPECT_NEAR(got->im, want.imag(), 1e-12) << name << " " << k << "/12 " << fmt_expr(pool, *v);
    }
  }
  // exp(c + iqπ) = e^c·(cos qπ + i·sin qπ); sin and cos at iqπ and sinh at qπ are not algebraic.
  const ExprId third = rational_to_expr(pool, BigRat::from_i64(1, 3));
  const ExprId mixed = add(pool, {pool.intern_integer(std::int64_t{2}), mul(pool, {third, pi, I})});
  const auto e = exact_value_at_rational_pi(pool, pool.intern_func("exp", std::span<const ExprId>(&mixed, 1)));
  ASSERT_TRUE(e);
  const auto ev = eval_complex(*e, pool, ComplexBindings{});
  ASSERT_TRUE(ev);
  EXPECT_NEAR(ev->re, std::exp(2.0) / 2, 1e-12);
  EXPECT_NEAR(ev->im, std::exp(2.0) * std::sqrt(3.0) / 2, 1e-12);
  const ExprId iq = mul(pool, {third, pi, I}), rq = mul(pool, {third, pi});
  EXPECT_FALSE(exact_value_at_rational_pi(pool, pool.intern_func("sin", std::span<const ExprId>(&iq, 1))));
  EXPECT_FALSE(exact_value_at_rational_pi(pool, pool.intern_func("sinh", std::span<const ExprId>(&rq, 1))));
}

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

// Identities of circular, hyperbolic, exponential and logarithmic functions that the plain
// simplifier leaves standing: each is proved 0; the same expressions a little off (an angle,
// a coefficient or a constant changed) are proved non-zero by a witness, never taken for 0.
struct ZeroIdentity : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.intern_symbol("x", Domain::Real, true);
  ExprId y = pool.intern_symbol("y", Domain::Real, true);
  ExprId a = pool.intern_symbol("a", Domain::Positive, true);
  ExprId b = pool.intern_symbol("b", Domain::Positive, true);
  ZeroIdentity() { install_primitive_hooks(); }
  ExprId n(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId q(std::int64_t p, std::int64_t d) { return rational_to_expr(pool, BigRat::from_i64(p, d)); }
  ExprId f(std::string_view name, ExprId u) { return pool.intern_func(name, std::span<const ExprId>(&u, 1)); }
  ExprId neg(ExprId u) { return mul(pool, {n(-1), u}); }
  ExprId sq(ExprId u) { return pow(pool, u, n(2)); }
  ExprId sin(ExprId u) { return f("sin", u); }
  ExprId cos(ExprId u) { return f("cos", u); }
  ExprId k(std::int64_t c, ExprId u) { return mul(pool, {n(c), u}); }
};

TEST_F(ZeroIdentity, DisguisedZerosAreProvedAndNearMissesAreNot) {
  // Each pair: (an identically zero expression, a near miss of it).
  const std::vector<std::pair<ExprId, ExprId>> cases = {
      {add(pool, {sq(sin(x)), sq(cos(x)), n(-1)}), add(pool, {sq(sin(x)), sq(cos(x)), q(-99999, 100000)})},
      {add(pool, {sin(k(2, x)), neg(k(2, mul(pool, {sin(x), cos(x)})))}),
       add(pool, {sin(k(2, x)), neg(k(2, mul(pool, {sin(x), cos(add(pool, {x, q(1, 1000000)}))})))})},
      {add(pool, {cos(k(2, x)), neg(sq(cos(x))), sq(sin(x))}), add(pool, {cos(k(2, x)), neg(sq(cos(x)))})},
      {add(pool, {sin(k(3, x)), k(-3, sin(x)), k(4, pow(pool, sin(x), n(3)))}),
       add(pool, {sin(k(3, x)), k(-3, sin(x)), k(3, pow(pool, sin(x), n(3)))})},
      // sin(x + y) and cos(x/2)² by the addition and half-angle formulas
      {add(pool, {sin(add(pool, {x, y})), neg(mul(pool, {sin(x), cos(y)})), neg(mul(pool, {cos(x), sin(y)}))}),
       add(pool, {sin(add(pool, {x, y})), neg(mul(pool, {sin(x), cos(y)})), mul(pool, {cos(x), sin(y)})})},
      {add(pool, {sq(cos(mul(pool, {q(1, 2), x}))), mul(pool, {q(-1, 2), add(pool, {n(1), cos(x)})})}),
       add(pool, {sq(cos(mul(pool, {q(1, 3), x}))), mul(pool, {q(-1, 2), add(pool, {n(1), cos(x)})})})},
      // a constant angle: sin(x + 1) = sin x cos 1 + cos x sin 1
      {add(pool, {sin(add(pool, {x, n(1)})), neg(mul(pool, {sin(x), cos(n(1))})),
                  neg(mul(pool, {cos(x), sin(n(1))}))}),
       add(pool, {sin(add(pool, {x, n(1)})), neg(mul(pool, {sin(x), cos(n(1))})),
                  neg(mul(pool, {cos(x), sin(n(2))}))})},
      {add(pool, {mul(pool, {cos(x), f("tan", x)}), neg(sin(x))}),
       add(pool, {mul(pool, {sin(x), f("tan", x)}), neg(sin(x))})},
      {add(pool, {sq(f("cosh", x)), neg(sq(f("sinh", x))), n(-1)}),
       add(pool, {sq(f("cosh", x)), neg(sq(f("sinh", x)))})},
      {add(pool, {mul(pool, {f("exp", x), f("exp", neg(x))}), n(-1)}),
       add(pool, {mul(pool, {f("exp", x), f("exp", mul(pool, {q(-999, 1000), x}))}), n(-1)})},
      {add(pool, {f("exp", add(pool, {x, a})), neg(mul(pool, {f("exp", x), f("exp", a)}))}),
       add(pool, {f("exp", add(pool, {x, a})), neg(mul(pool, {f("exp", x), f("exp", b)}))})},
      {add(pool, {f("log", mul(pool, {a, b})), neg(f("log", a)), neg(f("log", b))}),
       add(pool, {f("log", mul(pool, {a, b})), neg(f("log", a)), neg(f("log", add(pool, {b, n(1)})))})},
      // a zero inside an argument: exp(sin 2x − 2 sin x cos x) − 1
      {add(pool, {f("exp", add(pool, {sin(k(2, x)), k(-2, mul(pool, {sin(x), cos(x)}))})), n(-1)}),
       add(pool, {f("exp", add(pool, {sin(k(2, x)), k(-1, mul(pool, {sin(x), cos(x)}))})), n(-1)})},
  };
  for (const auto& [zero, miss] : cases) {
    EXPECT_EQ(coefficient_zero_test(pool, zero), ZeroTest::Zero) << fmt_expr(pool, zero);
    EXPECT_EQ(coefficient_zero_test(pool, miss), ZeroTest::NonZero) << fmt_expr(pool, miss);
  }
  // 2 sin²x + cos 2x is the rational 1 in disguise; 2 sin²x + cos 3x is no rational.
  const auto one = disguised_rational(pool, add(pool, {k(2, sq(sin(x))), cos(k(2, x))}));
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->is_one());
  EXPECT_FALSE(disguised_rational(pool, add(pool, {k(2, sq(sin(x))), cos(k(3, x))})).has_value());
}

TEST_F(ZeroIdentity, IdentitiesOfElementaryFunctionsTheSimplifierLeavesProveZeros) {
  // Circular functions of inverse circular ones, quarter turns, log(c·u) for c > 0 and √(u²) for
  // a real u: each zero is proved, and each near miss (a sign, a branch or a domain changed, where
  // the identity fails) is not taken for 0.
  const ExprId z = pool.intern_symbol("z", Domain::Complex, true);
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId one = n(1);
  auto fn = [&](std::string_view name, ExprId u) { return f(name, u); };
  auto inv = [&](ExprId u) { return pow(pool, u, n(-1)); };
  auto root = [&](ExprId u) { return f("sqrt", u); };
  const std::vector<std::pair<ExprId, ExprId>> cases = {
      // (1 + x²)·sin²(atan(1/x)) = 1, where n·sin²φ of EllipticPi(1 + x²; atan(1/x) | m) is 1
      {add(pool, {one, neg(mul(pool, {add(pool, {one, sq(x)}), sq(sin(fn("atan", inv(x))))}))}),
       add(pool, {one, neg(mul(pool, {add(pool, {one, sq(x)}), sq(sin(fn("atan", x)))}))})},
      {add(pool, {sq(cos(fn("asin", x))), sq(x), n(-1)}), add(pool, {cos(fn("asin", x)), sq(x), n(-1)})},
      {add(pool, {mul(pool, {x, fn("tan", fn("acos", x))}), neg(root(add(pool, {one, neg(sq(x))})))}),
       add(pool, {mul(pool, {x, fn("tan", fn("acos", x))}), root(add(pool, {one, neg(sq(x))}))})},
      {add(pool, {sin(add(pool, {mul(pool, {q(1, 2), pi}), neg(x)})), neg(cos(x))}),
       add(pool, {sin(add(pool, {mul(pool, {q(1, 3), pi}), neg(x)})), neg(cos(x))})},
      {add(pool, {cos(add(pool, {x, mul(pool, {q(3, 2), pi})})), neg(sin(x))}),
       add(pool, {cos(add(pool, {x, mul(pool, {q(3, 2), pi})})), sin(x)})},
      {add(pool, {fn("tan", add(pool, {x, mul(pool, {q(1, 2), pi})})), mul(pool, {cos(x), inv(sin(x))})}),
       add(pool, {fn("tan", add(pool, {x, mul(pool, {q(1, 2), pi})})), fn("tan", x)})},
      // log(2z) = log 2 + log z for every complex z ≠ 0; log(−2z) = log(−2) + log z fails at z = i
      {add(pool, {fn("log", k(2, z)), neg(fn("log", n(2))), neg(fn("log", z))}),
       add(pool, {fn("log", k(-2, z)), neg(fn("log", n(-2))), neg(fn("log", z))})},
      // √(x²) = |x| for a real x; at z = i, √(z²) = i and |z| = 1
      {add(pool, {root(sq(x)), neg(fn("abs", x))}), add(pool, {root(sq(z)), neg(fn("abs", z))})},
  };
  for (const auto& [zero, miss] : cases) {
    EXPECT_EQ(coefficient_zero_test(pool, zero), ZeroTest::Zero) << fmt_expr(pool, zero);
    EXPECT_NE(coefficient_zero_test(pool, miss), ZeroTest::Zero) << fmt_expr(pool, miss);
  }
}

TEST_F(ZeroIdentity, ElementaryIdentitiesKeepTheValueOnThePrincipalBranches) {
  // The algebraic forms of the nine compositions f(g(w)) agree with the functions themselves, in
  // the complex balls of the principal branches, at points on every side of the cuts of asin and
  // acos, on those cuts (w real beyond ±1), and off the cuts of atan.
  const ExprId z = pool.intern_symbol("z", Domain::Complex, true);
  const ExprId i = imaginary_unit(pool);
  // (re, im) as tenths
  const std::array<std::int64_t, 2> points[] = {{3, 2}, {25, -3}, {-30, 2}, {4, 17}, {-6, -24}, {17, 0}, {-22, 0}, {8, -1}};
  IdList forms;
  for (const char* o : {"sin", "cos", "tan"})
    for (const char* g : {"asin", "acos", "atan"}) forms.push_back(f(o, f(g, z)));
  for (const ExprId e : forms) {
    const ExprId w = elementary_identities_written_out(pool, e);
    ASSERT_NE(w, e) << fmt_expr(pool, e);
    for (const auto& [re, im] : points) {
      const ExprId at = add(pool, {q(re, 10), mul(pool, {q(im, 10), i})});
      const auto value = [&](ExprId v) {
        const auto r = subs(pool, v, SubsMap{{z, at}});
        return r ? constant_complex_value(pool, *r, 128) : std::nullopt;
      };
      const auto want = value(e), got = value(w);
      ASSERT_TRUE(want && got) << fmt_expr(pool, e) << " at " << fmt_expr(pool, at);
      const auto mid = [](const CBall& b) {
        return std::complex<double>(mpfr_get_d(b.re.mid.get(), MPFR_RNDN), mpfr_get_d(b.im.mid.get(), MPFR_RNDN));
      };
      EXPECT_LT(std::abs(mid(*got) - mid(*want)), 1e-12 * (1 + std::abs(mid(*want))))
          << fmt_expr(pool, e) << " at " << fmt_expr(pool, at) << " as " << fmt_expr(pool, w);
    }
  }
}

TEST_F(ZeroIdentity, RandomAngleSumsExpandToZero) {
  // sin and cos of random combinations p·x + r·y + s (p, r, s small rationals) minus their
  // expansions by the addition formulas into sin and cos of the single terms: always 0; the same
  // with one expanded term's sign flipped: never 0.
  std::mt19937 rng(20240617);
  std::uniform_int_distribution<int> num(-4, 4), den(1, 3);
  auto rational = [&] {
    int p = num(rng);
    return q(p == 0 ? 1 : p, den(rng));
  };
  for (int round = 0; round < 24; ++round) {
    const ExprId u = mul(pool, {rational(), x});
    const ExprId v = add(pool, {mul(pool, {rational(), y}), rational()});
    const bool sine = round % 2 == 0;
    const ExprId whole = sine ? sin(add(pool, {u, v})) : cos(add(pool, {u, v}));
    const ExprId first = sine ? mul(pool, {sin(u), cos(v)}) : mul(pool, {cos(u), cos(v)});
    const ExprId second = sine ? mul(pool, {cos(u), sin(v)}) : neg(mul(pool, {sin(u), sin(v)}));
    const ExprId zero = add(pool, {whole, neg(first), neg(second)});
    const ExprId miss = add(pool, {whole, neg(first), second});
    EXPECT_EQ(coefficient_zero_test(pool, zero), ZeroTest::Zero) << fmt_expr(pool, zero);
    EXPECT_NE(coefficient_zero_test(pool, miss), ZeroTest::Zero) << fmt_expr(pool, miss);
  }
}

// Algebraic numbers at the points limits ask about (i√2, e^(2πi/3), e^(iπ/4), (1 + i√7)/2,
// Gaussian rationals) in the unexpanded powers a substitution leaves: the value of the minimal
// polynomial there is proved 0, a near miss is not, and the reduction keeps the value of random
// polynomials in the point (compared in complex double precision).
TEST_F(ZeroIdentity, PowersOfRootsAndOfTheImaginaryUnitReduce) {
  const ExprId i = imaginary_unit(pool);
  auto root = [&](std::int64_t v) { return f("sqrt", n(v)); };
  auto value = [&](ExprId e) {
    const auto z = eval_complex(e, pool, ComplexBindings{});
    EXPECT_TRUE(z.has_value()) << fmt_expr(pool, e);
    return z ? std::complex<double>(z->re, z->im) : std::complex<double>(NAN, NAN);
  };
  // (c, its real part, its norm): c is a root of t² − 2·re·t + norm.
  const std::vector<std::array<ExprId, 3>> points = {
      {mul(pool, {i, root(2)}), n(0), n(2)},
      {mul(pool, {q(1, 2), add(pool, {n(1), mul(pool, {i, root(7)})})}), q(1, 2), n(2)},
      {add(pool, {q(-1, 2), mul(pool, {i, root(3), q(1, 2)})}), q(-1, 2), n(1)},
      {add(pool, {mul(pool, {root(2), q(1, 2)}), mul(pool, {i, root(2), q(1, 2)})}), mul(pool, {root(2), q(1, 2)}), n(1)},
      {add(pool, {q(1, 2), mul(pool, {i, q(-3, 2)})}), q(1, 2), q(5, 2)},
  };
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> coefficient(-3, 3);
  for (const auto& [c, re, norm] : points) {
    // c² − 2·re·c + norm and its square, unsimplified
    const ExprId quad = add(pool, {sq(c), mul(pool, {n(-2), re, c}), norm});
    for (ExprId zero : {quad, sq(quad)}) {
      EXPECT_TRUE(zero_by_root_reduction(pool, zero)) << fmt_expr(pool, zero);
      EXPECT_EQ(coefficient_zero_test(pool, zero), ZeroTest::Zero) << fmt_expr(pool, zero);
    }
    const ExprId miss = add(pool, {quad, q(1, 1000)});
    EXPECT_FALSE(zero_by_root_reduction(pool, miss)) << fmt_expr(pool, miss);
    for (int round = 0; round < 6; ++round) {
      IdList terms;
      for (std::int64_t k = 0; k <= 6; ++k) terms.push_back(mul(pool, {n(coefficient(rng)), pow(pool, c, n(k))}));
      terms.push_back(pow(pool, c, n(-1 - round % 3)));
      const ExprId e = add(pool, std::move(terms));
      const ExprId r = reduce_root_powers(pool, e);
      EXPECT_LT(std::abs(value(r) - value(e)), 1e-9 * (1 + std::abs(value(e)))) << fmt_expr(pool, e);
    }
  }
  // (i·√2)⁻¹ = −i·√2/2, and a root of a root's power: (2^(1/3))⁷ = 4·2^(1/3).
  const ExprId inv = reduce_root_powers(pool, pow(pool, mul(pool, {i, root(2)}), n(-1)));
  EXPECT_LT(std::abs(value(inv) - std::complex<double>(0, -std::sqrt(0.5))), 1e-12) << fmt_expr(pool, inv);
  const ExprId cube = pow(pool, pow(pool, n(2), q(1, 3)), n(7));
  EXPECT_EQ(reduce_root_powers(pool, cube), simplify_expanded(mul(pool, {n(4), pow(pool, n(2), q(1, 3))}), pool).value);
}

// Closed constants that are 0 only by exp and log inverting each other, or once a product of
// sums with roots is multiplied out: no enclosure separates them from 0, and the decision proves
// them 0; the same numbers moved by 10⁻³⁰⁰, or with the logarithm off its principal branch, are
// told from 0 by their enclosures.
TEST_F(ZeroIdentity, InversePairsOfExpAndLogAndProductsOfRootSumsAreDecided) {
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId i = imaginary_unit(pool);
  auto root = [&](std::int64_t v) { return f("sqrt", n(v)); };
  const ExprId tiny = pow(pool, n(10), n(-300));
  const ExprId one_two_i = add(pool, {n(1), k(2, i)});
  const std::vector<ExprId> zeros = {
      add(pool, {f("log", f("exp", n(2))), n(-2)}),
      add(pool, {mul(pool, {f("exp", f("log", n(3))), q(1, 3)}), n(-1)}),
      add(pool, {f("exp", f("log", n(-2))), n(2)}),
      add(pool, {f("log", f("exp", pi)), neg(pi)}),
      add(pool, {f("log", f("exp", one_two_i)), neg(one_two_i)}),
      add(pool, {mul(pool, {add(pool, {n(1), root(2)}), add(pool, {root(2), n(-1)})}), n(-1)}),
      add(pool, {mul(pool, {q(-3, 2), add(pool, {n(1), root(2)}), add(pool, {root(2), n(-1)})}), q(3, 2)}),
      add(pool, {mul(pool, {add(pool, {n(2), root(3)}), add(pool, {n(2), neg(root(3))})}), n(-1)}),
  };
  for (ExprId z : zeros) {
    EXPECT_EQ(decide_constant_zero(pool, z).kind, ConstantZero::Zero) << fmt_expr(pool, z);
    const ExprId moved = add(pool, {z, tiny});
    EXPECT_EQ(decide_constant_zero(pool, moved).kind, ConstantZero::NonZero) << fmt_expr(pool, moved);
  }
  // log(e^(3πi)) is log(−1) = πi, not 3πi
  const ExprId turn = mul(pool, {n(3), pi, i});
  const ExprId branch = add(pool, {f("log", f("exp", turn)), neg(turn)});
  EXPECT_EQ(decide_constant_zero(pool, branch).kind, ConstantZero::NonZero) << fmt_expr(pool, branch);
}

}  // namespace
}  // namespace talvoro::series_test
