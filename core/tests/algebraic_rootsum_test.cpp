// Root sums written out: each expansion evaluated against the sum of the body over the roots
// computed in complex floating point, the double-root and failure cases, the real-part rule's
// refusal of a non-real constant, and the clean-up passes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "algebraic/rootsum_expand.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "canonical_builder.hpp"

namespace talvoro::algebraic_rootsum_test {

namespace {

using Cx = std::complex<double>;

struct AlgebraicRootSum : ::testing::Test, test_support::CanonicalBuilder {
  ExprId r = pool.intern_symbol("r", Domain::Complex, true);
  ExprId root_sum(ExprId poly, ExprId body) { return pool.intern(NodeKind::RootSum, std::array{poly, r, body}); }
};

}  // namespace

TEST_F(AlgebraicRootSum, ExpansionsEqualTheSumOverTheRoots) {
  // body(r) = r·log(x − r) + r²/(x − r): sums, products, powers and log, as the integrators
  // write them; the truth is Σ body over the complex roots, principal log.
  const ExprId body = sum({prod({r, f1("log", sum({x, prod({n(-1), r})}))}), prod({pw(r, 2), pw(sum({x, prod({n(-1), r})}), -1)})});
  auto truth = [](const std::vector<Cx>& roots, double t) {
    Cx s = 0;
    for (Cx z : roots) s += z * std::log(Cx(t) - z) + z * z / (Cx(t) - z);
    return s;
  };
  const double s2 = std::sqrt(2.0), h = std::sqrt(0.5);
  struct Row {
    const char* label;
    ExprId poly;
    std::vector<Cx> roots;
  };
  const Row rows[] = {
      {"r^2 - 2", sum({pw(r, 2), n(-2)}), {s2, -s2}},
      {"r^2 + 1", sum({pw(r, 2), n(1)}), {Cx(0, 1), Cx(0, -1)}},
      {"r^3 - r", sum({pw(r, 3), prod({n(-1), r})}), {0, 1, -1}},
      {"r^2 + r + 1", sum({pw(r, 2), r, n(1)}), {Cx(-0.5, std::sqrt(0.75)), Cx(-0.5, -std::sqrt(0.75))}},
      // biquadratic: the pairs' discriminants are surds, their signs come from balls
      {"r^4 + 1", sum({pw(r, 4), n(1)}), {Cx(h, h), Cx(h, -h), Cx(-h, h), Cx(-h, -h)}},
      {"r^4 - 10r^2 + 1", sum({pw(r, 4), prod({n(-10), pw(r, 2)}), n(1)}),
       {std::sqrt(2.0) + std::sqrt(3.0), std::sqrt(2.0) - std::sqrt(3.0), -std::sqrt(2.0) + std::sqrt(3.0),
        -std::sqrt(2.0) - std::sqrt(3.0)}},
  };
  for (const Row& row : rows) {
    auto e = rootsum_expand(pool, root_sum(row.poly, body));
    ASSERT_TRUE(e) << row.label;
    for (double t : {4.5, 6.25, 9.0}) {
      auto got = gate_eval_f64(pool, *e, x, t);
      ASSERT_TRUE(got) << row.label << ": " << fmt_expr(pool, *e);
      const Cx want = truth(row.roots, t);
      EXPECT_NEAR(want.imag(), 0, 1e-9) << row.label;
      EXPECT_NEAR(*got, want.real(), 1e-9 * (std::fabs(want.real()) + 1)) << row.label << " at " << t;
    }
  }
}

TEST_F(AlgebraicRootSum, DoubleRootsConstantsAndFailures) {
  const ExprId body = f1("log", sum({x, prod({n(-1), r})}));
  // (r − 1)²: 2·log(x − 1)
  auto d = rootsum_expand(pool, root_sum(sum({pw(r, 2), prod({n(-2), r}), n(1)}), body));
  ASSERT_TRUE(d);
  EXPECT_NEAR(*gate_eval_f64(pool, *d, x, 3.0), 2 * std::log(2.0), 1e-12);
  EXPECT_EQ(rootsum_expand(pool, root_sum(n(5), body)), std::optional<ExprId>(n(0)));
  EXPECT_FALSE(rootsum_expand(pool, root_sum(sum({pw(r, 3), n(-2)}), body)));  // cube roots of 2
  EXPECT_FALSE(rootsum_expand(pool, root_sum(sum({pw(r, 2), x}), body)));      // not over Q
  // a root sum inside the body is not expanded
  EXPECT_FALSE(rootsum_expand(pool, root_sum(sum({pw(r, 2), n(-2)}), sum({body, root_sum(pw(r, 2), r)}))));
  // without a root sum the input comes back as it is, unsimplified
  const ExprId plain = sum({x, x});
  EXPECT_EQ(rootsum_expand(pool, plain), std::optional<ExprId>(plain));
  // a complex pair whose body holds the imaginary unit: its real part is not the symbolic one
  const ExprId I = imaginary_unit(pool);
  EXPECT_FALSE(rootsum_expand(pool, root_sum(sum({pw(r, 2), n(1)}), prod({I, body}))));
  EXPECT_FALSE(rootsum_expand(pool, root_sum(sum({pw(r, 2), n(1)}), prod({f1("sqrt", n(-3)), body}))));
  // functions other than log of the root on a complex pair
  EXPECT_FALSE(rootsum_expand(pool, root_sum(sum({pw(r, 2), n(1)}), f1("sin", r))));
}

TEST_F(AlgebraicRootSum, PairsAreSplitByTheExactSignOfTheirDiscriminant) {
  // r² + 2r + 1 ∓ 2·10⁻¹⁸: roots −1 ± √2·10⁻⁹ (real) or −1 ± i·√2·10⁻⁹, a discriminant of
  // ±8·10⁻¹⁸, far below any float tolerance. Σ 1/(r + 1)² is +10¹⁸ for the real pair and −10¹⁸
  // for the complex one; a pair taken for a double root at −1 would divide by zero.
  const ExprId body = pw(sum({r, n(1)}), -2);
  const std::int64_t e18 = 1000000000000000000;
  for (const auto& [c0, want] : {std::pair{q(e18 - 2, e18), 1e18}, std::pair{q(e18 + 2, e18), -1e18}}) {
    auto e = rootsum_expand(pool, root_sum(sum({pw(r, 2), prod({n(2), r}), c0}), body));
    ASSERT_TRUE(e) << want;
    auto got = gate_eval_f64(pool, *e, x, 1.0);
    ASSERT_TRUE(got) << fmt_expr(pool, *e);
    EXPECT_NEAR(*got, want, 1e-6 * std::fabs(want)) << fmt_expr(pool, *e);
  }
}

TEST_F(AlgebraicRootSum, CleanUpPasses) {
  const ExprId s = f1("sqrt", x);
  struct Row {
    long k;
    ExprId want;
  };
  const Row rows[] = {{5, prod({pw(x, 2), s})}, {2, pw(x, 1)}, {-2, pw(x, -1)}, {-3, prod({pw(x, -2), s})}};
  for (const Row& row : rows) EXPECT_EQ(fold_sqrt_powers(pow(pool, s, n(row.k)), pool), row.want) << row.k;
  EXPECT_EQ(fold_sqrt_powers(pow(pool, s, n(-1)), pool), pow(pool, s, n(-1)));
  const ExprId a = pool.intern_symbol("a", Domain::Real, true), b = pool.intern_symbol("b", Domain::Real, true);
  const ExprId ab = pool.intern(NodeKind::Mul, std::array{n(2), a, b}), ba = pool.intern(NodeKind::Mul, std::array{n(3), b, a}),
               ab5 = pool.intern(NodeKind::Mul, std::array{n(-5), a, b});
  EXPECT_EQ(merge_like_terms(pool.intern(NodeKind::Add, std::array{ab, ba, ab5}), pool), n(0));
  EXPECT_EQ(merge_like_terms(pool.intern(NodeKind::Add, std::array{n(3), q(1, 2)}), pool),
            mul(pool, {q(7, 2), n(1)}));
  EXPECT_FALSE(complex_pow_parts({x, n(1)}, 65, pool));
  EXPECT_FALSE(complex_pow_parts({x, n(1)}, -65, pool));
  // (1 + 2i)^-2 = (−3 − 4i)/25
  auto p = complex_pow_parts({n(1), n(2)}, -2, pool);
  ASSERT_TRUE(p);
  EXPECT_NEAR(*gate_eval_f64(pool, p->first, x, 0), -3.0 / 25, 1e-15);
  EXPECT_NEAR(*gate_eval_f64(pool, p->second, x, 0), -4.0 / 25, 1e-15);
}

}  // namespace talvoro::algebraic_rootsum_test
