// The algebraic integrator where Python does not reach: the radical walkers and the substitution
// family, the conic point search, the sample runs of the real-domain check, square-root
// fractions and the A + B·r split, the parameter and root-sum walkers, the generator reduction,
// the power split of the pull-back, the constant recogniser and numeric roots, and the real cube
// root.
#include <gtest/gtest.h>

#include <cmath>

#include "algebraic/generator_subst.hpp"
#include "algebraic/numeric_constants.hpp"
#include "algebraic/parametrize.hpp"
#include "algebraic/pullback.hpp"
#include "algebraic/subst.hpp"
#include "ball/functions.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "primitive/primitive.hpp"
#include "simplify/engine.hpp"
#include "canonical_builder.hpp"

namespace talvoro::algebraic_subst_test {

namespace {

struct AlgebraicSubst : ::testing::Test, test_support::CanonicalBuilder {
  ExprId t = pool.intern_symbol("t", Domain::Real, true);
  ExprId integ_recip(ExprId e) { return pow(pool, e, n(-1)); }
  ExprId simp(ExprId e) { return simplify(e, pool).value; }
  std::vector<BigRat> qs(std::initializer_list<std::int64_t> c) { return RatUniPoly::from_i64s(c).coeffs(); }
  double at(ExprId e, ExprId v, double p) { return *gate_eval_f64(pool, e, v, p); }
  // Whether two expressions agree in f64 at a few points of v.
  bool same_values(ExprId a, ExprId b, ExprId v, std::initializer_list<double> points) {
    for (double p : points) {
      const double va = at(a, v, p), vb = at(b, v, p);
      if (!(std::fabs(va - vb) <= 1e-10 * (std::fabs(vb) + 1))) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------- radicals and substitution

TEST_F(AlgebraicSubst, UniqueRadicalAndRationalSquareRoots) {
  const ExprId R = sum({pw(x, 2), n(1)});
  const ExprId both = sum({prod({x, f1("sqrt", R)}), pow(pool, R, q(3, 2))});
  EXPECT_EQ(unique_radical(pool, both, x), (RadicalPair{2, R}));
  EXPECT_FALSE(unique_radical(pool, sum({f1("sqrt", x), f1("cbrt", x)}), x));
  EXPECT_FALSE(unique_radical(pool, prod({f1("sqrt", n(2)), x}), x));
  EXPECT_FALSE(unique_radical(pool, f1("sin", f1("sqrt", x)), x));
  EXPECT_EQ(unique_radical(pool, pow(pool, sum({x, n(1)}), q(1, 4)), x), (RadicalPair{4, sum({x, n(1)})}));
  EXPECT_FALSE(unique_radical(pool, pow(pool, n(2), f1("sqrt", x)), x));
  EXPECT_FALSE(unique_radical(pool, prod({pow(pool, x, q(1, 3)), f1("sqrt", x)}), x));

  EXPECT_EQ(*rational_square_root(BigRat::from_i64(9, 4)), BigRat::from_i64(3, 2));
  EXPECT_FALSE(rational_square_root(BigRat::from_i64(2)));
  EXPECT_FALSE(rational_square_root(BigRat::from_i64(-4)));
  EXPECT_EQ(*rational_square_root(BigRat()), BigRat());

  const std::vector<BigRat> one = qs({1});
  EXPECT_TRUE(equals_radicand(pool, prod({sum({x, n(1)}), sum({x, n(-1)})}), qs({-1, 0, 1}), one, x));
  EXPECT_FALSE(equals_radicand(pool, n(3), qs({3}), one, x));
}

TEST_F(AlgebraicSubst, SubstitutionFamily) {
  const ExprId R = sum({pw(x, 2), n(1)});
  const std::vector<BigRat> num = qs({1, 0, 1}), den = qs({1});
  const ExprId y = t, xt = sum({t, n(1)});
  // sqrt(R)^3: the base becomes y^1, the power stays as written.
  EXPECT_EQ(*substitute_euler(pool, pw(f1("sqrt", R), 3), x, num, y, xt), pw(pw(y, 1), 3));
  EXPECT_EQ(*substitute_euler(pool, pow(pool, R, q(-1, 2)), x, num, y, xt), pw(y, -1));
  EXPECT_FALSE(substitute_euler(pool, pow(pool, R, q(1, 3)), x, num, y, xt));
  EXPECT_FALSE(substitute_euler(pool, prod({f1("log", x), f1("sqrt", R)}), x, num, y, xt));
  EXPECT_EQ(*substitute_euler(pool, sum({x, n(5)}), x, num, y, xt), sum({xt, n(5)}));
  // (x·sqrt(R))² distributes over the rewritten product.
  const ExprId sigma = pool.intern_symbol("s", Domain::Real, true), w = pool.intern_symbol("w", Domain::Real, true);
  const ExprId scaled = *substitute_euler_scaled(pool, pw(prod({x, f1("sqrt", R)}), 2), x, num, sigma, w, xt);
  EXPECT_EQ(scaled, prod({pw(xt, 2), pw(sigma, 2), pw(w, 2)}));
  // Parameter: cbrt(R)² with n = 3 is (s^1)², sqrt(R) fails; with n = 2 sqrt(R) is s^1.
  const ExprId s = pool.intern_symbol("$param_s$", Domain::Real, true);
  const std::vector<BigRat> lin = qs({1, 1});
  const ExprId xp1 = sum({x, n(1)});
  EXPECT_EQ(*substitute_param(pool, pw(f1("cbrt", xp1), 2), x, lin, den, 3, s, xt), pw(pw(s, 1), 2));
  EXPECT_FALSE(substitute_param(pool, f1("sqrt", xp1), x, lin, den, 3, s, xt));
  EXPECT_EQ(*substitute_param(pool, f1("sqrt", xp1), x, lin, den, 2, s, xt), pw(s, 1));
  // distribute_int_power: n = 1 unchanged, a power of a power folds its exponent.
  EXPECT_EQ(distribute_int_power(pool, prod({x, t}), BigInt(1)), prod({x, t}));
  EXPECT_EQ(distribute_int_power(pool, pw(x, 3), BigInt(-2)), pw(x, -6));
}

TEST_F(AlgebraicSubst, ConicPoints) {
  // y² = 3 − 2x²: D = 24 is no square; the search meets p = −1, q = 1 first (v = 1).
  auto p = find_conic_point(BigRat::from_i64(-2), BigRat(), BigRat::from_i64(3), BigRat::from_i64(24));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, BigRat::from_i64(-1));
  EXPECT_EQ(p->second, BigRat::from_i64(1));
  // A square discriminant gives the root of R: x² − 3x + 2 = 0 at x = 2 (s = 1).
  auto r = find_conic_point(BigRat::from_i64(1), BigRat::from_i64(-3), BigRat::from_i64(2), BigRat::from_i64(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, BigRat::from_i64(2));
  EXPECT_EQ(r->second, BigRat());
  // −x² − 1 is negative everywhere: no point.
  EXPECT_FALSE(find_conic_point(BigRat::from_i64(-1), BigRat(), BigRat::from_i64(-1), BigRat::from_i64(-4)));
  // Every point found lies on the conic.
  for (auto [a, b, c] : {std::tuple{3, 1, 5}, std::tuple{-5, 2, 7}, std::tuple{2, 0, 7}}) {
    const BigRat A = BigRat::from_i64(a), B = BigRat::from_i64(b), C = BigRat::from_i64(c);
    auto pt = find_conic_point(A, B, C, B * B - BigRat::from_i64(4) * A * C);
    ASSERT_TRUE(pt) << a << " " << b << " " << c;
    EXPECT_EQ(pt->second * pt->second, A * pt->first * pt->first + B * pt->first + C);
  }
}

// ---------------------------------------------------------------- verification on the real domain

TEST_F(AlgebraicSubst, RealDomainRunsAndSamples) {
  const ExprId R = sum({n(1), prod({n(-1), pw(x, 2)})});
  const ExprId f = integ_recip(R);
  RealDomainSamples s = real_domain_samples(pool, f, R, x);
  EXPECT_EQ(s.half_width, 6.0);
  ASSERT_EQ(s.run_lengths, std::vector<std::size_t>{79});
  EXPECT_EQ(s.points.size(), 4u);
  EXPECT_EQ(s.intervals.size(), 1u);
  for (double p : s.points) EXPECT_LT(std::fabs(p), 1.0);
  // A pole of the integrand at 0 splits the line into two runs of 240 points.
  RealDomainSamples split = real_domain_samples(pool, integ_recip(x), sum({pw(x, 2), n(1)}), x);
  EXPECT_EQ(split.run_lengths, (std::vector<std::size_t>{240, 240}));
  EXPECT_EQ(split.points.size(), 8u);
  // A radicand positive on fewer than three points of either grid gives no sample.
  const ExprId spike = sum({q(1, 100000), prod({n(-1), pw(x, 2)})});
  EXPECT_LT(real_domain_samples(pool, n(1), spike, x).points.size(), 2u);
  EXPECT_FALSE(verify_on_real_domain(pool, x, n(1), spike, x));
  // asin is accepted against 1/sqrt(1 − x²); a leftover parameter symbol is rejected unseen.
  EXPECT_TRUE(verify_on_real_domain(pool, f1("asin", x), integ_recip(f1("sqrt", R)), R, x));
  const ExprId et = pool.intern_symbol("$euler_t$", Domain::Real, true);
  EXPECT_FALSE(verify_on_real_domain(pool, sum({f1("asin", x), prod({n(0), et})}), integ_recip(f1("sqrt", R)), R, x));
  EXPECT_EQ(cbrt_as_power(pool, f1("cbrt", f1("cbrt", x))), pow(pool, pow(pool, x, q(1, 3)), q(1, 3)));
}

// ---------------------------------------------------------------- square-root fractions

TEST_F(AlgebraicSubst, SqrtFractions) {
  const RatUniPoly P = RatUniPoly::from_i64s({1, 0, 1});
  const ExprId y = f1("sqrt", sum({n(1), pw(x, 2)}));
  const auto frac = [&](ExprId e) { return to_sqrt_fraction(pool, e, y, P, x); };
  const auto is = [](const std::optional<SqrtFraction>& f, std::initializer_list<std::int64_t> a,
                     std::initializer_list<std::int64_t> b, std::initializer_list<std::int64_t> d) {
    return f && qpoly_eq(f->a, RatUniPoly::from_i64s(a)) && qpoly_eq(f->b, RatUniPoly::from_i64s(b)) &&
           qpoly_eq(f->d, RatUniPoly::from_i64s(d));
  };
  EXPECT_TRUE(is(frac(pw(y, 3)), {}, {1, 0, 1}, {1}));
  EXPECT_TRUE(is(frac(pw(y, -1)), {}, {1}, {1, 0, 1}));
  EXPECT_TRUE(is(frac(pw(sum({n(1), y}), 2)), {2, 0, 1}, {2}, {1}));
  EXPECT_TRUE(is(frac(integ_recip(sum({n(1), y}))), {-1}, {1}, {0, 0, 1}));
  EXPECT_FALSE(frac(pw(y, 40)));
  EXPECT_FALSE(frac(f1("sin", y)));
  EXPECT_FALSE(frac(prod({pool.intern_symbol("c", Domain::Real, true), y})));
  // A zero norm has no inverse: (x + y)^−1 over y² = x².
  const RatUniPoly P2 = RatUniPoly::from_i64s({0, 0, 1});
  EXPECT_FALSE(sqrt_fraction_pow(SqrtFraction{RatUniPoly::from_i64s({0, 1}), qpoly_one(), qpoly_one()}, -1, P2));
  // y alone is written out and folds back under simplification.
  EXPECT_EQ(simp(rewrite_as_sqrt_fraction(pool, y, y, P, x)), y);
  // sin(y)·y is rebuilt from its factors, each y written out.
  const ExprId yy = rewrite_as_sqrt_fraction(pool, prod({f1("sin", y), y}), y, P, x);
  EXPECT_TRUE(same_values(yy, prod({f1("sin", y), y}), x, {0.3, 1.7}));
  // replace_sqrt_of_poly: sqrt(x² + 1) and (x² + 1)^(1/2) become y; other roots stay.
  const ExprId Y = pool.intern_symbol("Y", Domain::Real, true);
  const ExprId R = sum({pw(x, 2), n(1)});
  EXPECT_EQ(replace_sqrt_of_poly(pool, f1("sqrt", R), P, x, Y), Y);
  EXPECT_EQ(replace_sqrt_of_poly(pool, pow(pool, R, q(1, 2)), P, x, Y), Y);
  const ExprId other = f1("sqrt", sum({prod({n(2), pw(x, 2)}), n(2)}));
  EXPECT_EQ(replace_sqrt_of_poly(pool, other, P, x, Y), other);
  EXPECT_EQ(replace_sqrt_of_poly(pool, pow(pool, R, q(3, 2)), P, x, Y), pow(pool, R, q(3, 2)));
  const ExprId nested = f1("sqrt", f1("sqrt", R));
  EXPECT_EQ(replace_sqrt_of_poly(pool, nested, P, x, Y), nested);
}

TEST_F(AlgebraicSubst, SplitOverOneSquareRoot) {
  const ExprId P = sum({pw(x, 2), n(1)});
  const ExprId r = f1("sqrt", P);
  auto pair = [&](ExprId e) { return algebraic_integrand_rewrite(pool, e, r, P); };
  auto A = [&](ExprId e) { return simp(pair(e)->a); };
  auto B = [&](ExprId e) { return simp(pair(e)->b); };
  EXPECT_EQ(pair(r)->a, n(0));
  EXPECT_EQ(pair(r)->b, n(1));
  EXPECT_EQ(pair(prod({n(3), x}))->a, prod({n(3), x}));
  EXPECT_EQ(pair(pw(r, 3))->b, pw(P, 1));
  EXPECT_EQ(pair(pw(r, 4))->a, pw(P, 2));
  EXPECT_EQ(pair(pw(r, 0))->a, n(1));
  EXPECT_EQ(pair(pw(r, -1))->b, pw(prod({n(1), P}), -1));
  // (x + r)(x − r) = x² − P; 1/(1 + r) = (1 − r)/(1 − P).
  EXPECT_EQ(B(prod({sum({x, r}), sum({x, prod({n(-1), r})})})), n(0));
  EXPECT_TRUE(same_values(A(prod({sum({x, r}), sum({x, prod({n(-1), r})})})), n(-1), x, {0.3, 2.1}));
  const ExprId inv = integ_recip(sum({n(1), r}));
  EXPECT_TRUE(same_values(A(inv), integ_recip(sum({n(1), prod({n(-1), P})})), x, {0.3, 2.1}));
  EXPECT_TRUE(same_values(B(inv), prod({n(-1), integ_recip(sum({n(1), prod({n(-1), P})}))}), x, {0.3, 2.1}));
  EXPECT_FALSE(pair(pow(pool, r, q(1, 2))));
  EXPECT_FALSE(pair(f1("sqrt", r)));
  EXPECT_FALSE(pair(f1("sin", r)));
  EXPECT_FALSE(pair(pow(pool, x, r)));
  // A power whose inverse would divide by zero gives nothing: over r² = x², (x + r)^−1 has
  // A² − B²·P = 0, and (0·r)^−1 has B·P = 0.
  const ExprId P2 = pw(x, 2), r2 = f1("sqrt", P2);
  EXPECT_FALSE(algebraic_integrand_rewrite(pool, integ_recip(sum({x, r2})), r2, P2));
  EXPECT_FALSE(radical_pair_pow(pool, SqrtPair{n(0), n(0)}, -2, P2));
}

TEST_F(AlgebraicSubst, ParameterAndRootSumWalkers) {
  const auto found = [&](ExprId e) {
    IdSet v;
    return contains_parameter_symbol(pool, e, v);
  };
  for (const char* name : {"$euler_t$", "$euler_sqrt_a$", "$param_s$"})
    EXPECT_TRUE(found(sum({x, f1("sin", pool.intern_symbol(name, Domain::Real, true))}))) << name;
  for (const char* name : {"$subst_u$", "$gensubst_t$", "$eule", "$param"})
    EXPECT_EQ(found(pool.intern_symbol(name, Domain::Real, true)), std::string_view(name) == "$param") << name;
  const ExprId et = pool.intern_symbol("$euler_t$", Domain::Real, true);
  EXPECT_FALSE(found(piecewise(pool, {{pred_lt(pool, x, n(0)), et}}, n(1))));
  const ExprId z = pool.intern_symbol("z", Domain::Real, true);
  const ExprId rs = pool.intern(NodeKind::RootSum, std::array{sum({pw(z, 2), n(1)}), z, prod({z, et})});
  EXPECT_TRUE(found(rs));
  EXPECT_TRUE(contains_root_sum(pool, f1("log", pw(sum({x, rs}), 2))));
  EXPECT_FALSE(contains_root_sum(pool, piecewise(pool, {{pred_lt(pool, x, n(0)), rs}}, n(1))));
  // A shared subexpression is visited once: a product of 60 nested squares stays linear.
  ExprId deep = x;
  for (int i = 0; i < 60; ++i) deep = prod({deep, deep});
  EXPECT_FALSE(found(deep));
  // The grid of the substitutions.
  const std::vector<double> g = sample_grid();
  ASSERT_EQ(g.size(), 165u);
  EXPECT_EQ(g.front(), -6.0);
  EXPECT_NEAR(g.back(), 5.9884, 1e-3);
}

// ---------------------------------------------------------------- generator reduction

TEST_F(AlgebraicSubst, GeneratorReduction) {
  const ExprId sx = f1("sin", x), cx = f1("cos", x);
  const ExprId g = pool.intern_symbol("$gensubst_t$", Domain::Real, true);
  const BigRat one = BigRat::from_i64(1);
  // cos(x)·sqrt(1 + sin(x)): Sin reduces to sqrt(1 + t), status 0; Tan leaves cos(x) inside.
  const ExprId f = prod({cx, f1("sqrt", sum({n(1), sx}))});
  GeneratorReduction s = try_generator(pool, f, f, x, x, one, GeneratorKind::Sin, g);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.reduced_integrand, f1("sqrt", sum({n(1), g})));
  EXPECT_EQ(s.generator, sx);
  for (GeneratorKind k : {GeneratorKind::Tan, GeneratorKind::ReciprocalTan, GeneratorKind::Cos})
    EXPECT_EQ(try_generator(pool, f, f, x, x, one, k, g).status, 2);
  // A radicand t²(1 + t)/(2 − t): A = t, B = (1 + t)(2 − t), D = 2 − t, status 1, and the
  // rewritten root differs from sqrt(R) by a sign (A·D > 0 on 0 < t < 2).
  const ExprId inner = prod({pw(sx, 2), sum({n(1), sx}), integ_recip(sum({n(2), prod({n(-1), sx})}))});
  const ExprId f2 = prod({cx, f1("sqrt", inner)});
  GeneratorReduction r = try_generator(pool, f2, f2, x, x, one, GeneratorKind::Sin, g);
  ASSERT_EQ(r.status, 1);
  EXPECT_TRUE(r.radical_rewritten);
  EXPECT_TRUE(same_values(r.sign_polynomial, prod({g, sum({n(2), prod({n(-1), g})})}), g, {0.3, -0.6}));
  EXPECT_NEAR(at(r.branch_ratio, g, 0.5), 1.0, 1e-12);
  EXPECT_NEAR(at(r.branch_ratio, g, -0.5), -1.0, 1e-12);
  // Two square roots decline.
  const ExprId f3 = prod({cx, f1("sqrt", sx), f1("sqrt", sum({n(1), sx}))});
  EXPECT_EQ(try_generator(pool, f3, f3, x, x, one, GeneratorKind::Sin, g).status, 2);
  // Companion powers under Sin: cos² → (1 − t²)^1, cos³ and cos alone give nothing.
  const ExprId cs = *companion_square(pool, GeneratorKind::Sin, g);
  EXPECT_EQ(*eliminate_variable(pool, pw(cx, 2), x, x, GeneratorKind::Sin, g), pw(cs, 1));
  EXPECT_FALSE(eliminate_variable(pool, pw(cx, 3), x, x, GeneratorKind::Sin, g));
  EXPECT_FALSE(eliminate_variable(pool, cx, x, x, GeneratorKind::Sin, g));
  EXPECT_EQ(*eliminate_variable(pool, pw(prod({g, cx}), 2), x, x, GeneratorKind::Sin, g), prod({pw(g, 2), pw(cs, 1)}));
  EXPECT_FALSE(companion_square(pool, GeneratorKind::Exp, g));
  // Exponentials against u = 2x + 1: exp(4x) = exp(2x + 1)²·exp(−2); exp(3x) stays.
  const ExprId u = sum({prod({n(2), x}), n(1)});
  const ExprId e4 = f1("exp", prod({n(4), x})), e3 = f1("exp", prod({n(3), x}));
  EXPECT_EQ(align_exponentials(pool, e4, x, u, one, BigRat::from_i64(2)), prod({pw(f1("exp", u), 2), f1("exp", n(-2))}));
  EXPECT_EQ(align_exponentials(pool, e3, x, u, one, BigRat::from_i64(2)), e3);
  // g′ and its reciprocal for ReciprocalSin: −b·cos(u)·sin(u)^−2 and −(1/b)·cos(u)^−1·sin(u)².
  const ExprId d = generator_derivative(pool, GeneratorKind::ReciprocalSin, x, BigRat::from_i64(3), +1);
  EXPECT_EQ(d, prod({n(-3), cx, pw(sx, -2)}));
  EXPECT_EQ(generator_derivative(pool, GeneratorKind::ReciprocalSin, x, BigRat::from_i64(3), -1),
            prod({q(-1, 3), pw(cx, -1), pw(sx, 2)}));
  // The walkers of the strategy.
  EXPECT_FALSE(has_nonpolynomial_radical(pool, prod({f1("sqrt", sum({pw(x, 2), n(1)})), sx}), x));
  EXPECT_TRUE(has_nonpolynomial_radical(pool, f1("sqrt", sum({n(1), f1("sin", pw(x, 2))})), x));
  IdList args;
  collect_generator_arguments(pool, prod({f1("sin", x), f1("exp", x), f1("cos", sum({prod({n(2), x}), n(1)}))}), x, args);
  EXPECT_EQ(args, (IdList{x, sum({prod({n(2), x}), n(1)})}));
  EXPECT_EQ(split_tan_quotients(pool, f1("tan", x), x), prod({sx, pw(cx, -1)}));
  EXPECT_EQ(split_tan_quotients(pool, f1("tan", n(2)), x), f1("tan", n(2)));
}

// ---------------------------------------------------------------- power pull-back

TEST_F(AlgebraicSubst, PowerSplit) {
  const ExprId u = pool.intern_symbol("$pullback_u$", Domain::Real, true);
  auto s = split_power_factor(pool, prod({pw(x, 3), f1("sqrt", sum({pw(x, 2), n(1)}))}), x, u, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->k, 1);
  EXPECT_EQ(simp(s->e), simp(prod({u, f1("sqrt", sum({u, n(1)}))})));
  // A sum splits only with one leftover power for all its terms.
  EXPECT_FALSE(split_power_factor(pool, sum({pw(x, 2), n(1)}), x, u, 3));
  EXPECT_EQ(split_power_factor(pool, sum({pw(x, 2), n(1)}), x, u, 2)->k, 0);
  EXPECT_EQ(split_power_factor(pool, pw(x, 5), x, u, 6)->k, 5);
  EXPECT_FALSE(split_power_factor(pool, f1("sin", x), x, u, 2));
  EXPECT_FALSE(split_power_factor(pool, pow(pool, x, n(INT64_MAX)), x, u, 2) &&
               split_power_factor(pool, prod({pow(pool, x, n(INT64_MAX)), pow(pool, x, n(INT64_MAX))}), x, u, 2));
  for (auto [a, b, qq, r] : {std::tuple{7, 2, 3, 1}, std::tuple{-7, 2, -4, 1}, std::tuple{-6, 3, -2, 0},
                             std::tuple{0, 5, 0, 0}, std::tuple{-1, 12, -1, 11}}) {
    EXPECT_EQ(floor_divmod(a, b), (std::pair<std::int64_t, std::int64_t>{qq, r})) << a << "/" << b;
  }
  // Nothing without a radical of x, and nothing in the bound variable itself.
  EXPECT_EQ(power_pullback(pool, prod({x, sum({pw(x, 2), n(1)})}), x).kind, StrategyOutcome::Kind::Declined);
  EXPECT_EQ(power_pullback(pool, prod({f1("sqrt", n(2)), x}), x).kind, StrategyOutcome::Kind::Declined);
  EXPECT_EQ(power_pullback(pool, f1("sqrt", sum({u, n(1)})), u).kind, StrategyOutcome::Kind::Declined);
}

// ---------------------------------------------------------------- constants and numeric roots

TEST_F(AlgebraicSubst, ConstantRecognition) {
  const auto rc = [&](double v) { return fmt_expr(pool, recognize_constant(pool, v)); };
  EXPECT_EQ(recognize_constant(pool, 3.0), n(3));
  EXPECT_EQ(rc(3000000000.0), "3000000000");
  EXPECT_EQ(rc(1e16), "10000000000000000");
  EXPECT_EQ(recognize_constant(pool, 0.1), q(1, 10));
  EXPECT_EQ(recognize_constant(pool, -0.75), q(-3, 4));
  EXPECT_NE(recognize_constant(pool, 1.0 / 4097), q(1, 4097));
  EXPECT_EQ(recognize_constant(pool, std::sqrt(2.0)), f1("sqrt", n(2)));
  EXPECT_EQ(recognize_constant(pool, -3 * std::sqrt(5.0) / 7), prod({q(-3, 7), f1("sqrt", n(5))}));
  EXPECT_EQ(recognize_constant(pool, std::pow(2.0, 0.25)), pow(pool, n(2), q(1, 4)));
  EXPECT_EQ(recognize_constant(pool, 1 / std::pow(2.0, 0.25)), pow(pool, n(2), q(-1, 4)));
  EXPECT_EQ(recognize_constant(pool, 1 + std::sqrt(2.0)), sum({n(1), f1("sqrt", n(2))}));
  EXPECT_EQ(recognize_constant(pool, (1 + std::sqrt(3.0)) / 2), sum({q(1, 2), prod({q(1, 2), f1("sqrt", n(3))})}));
  EXPECT_EQ(recognize_constant(pool, std::sqrt(2.0) + std::sqrt(3.0)), sum({f1("sqrt", n(2)), f1("sqrt", n(3))}));
  const ExprId pi = recognize_constant(pool, M_PI);
  ASSERT_EQ(pool.kind(pi), NodeKind::Rational);
  EXPECT_EQ(mpz_cmp_ui(mpq_denref(pool.rational(pi).get()), 1ul << 48), 0);
  for (double v : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(recognize_constant(pool, v), n(0));

  EXPECT_NEAR(*const_eval_f64(pool, prod({pow(pool, n(2), q(1, 2)), n(3)})), 4.242640687119285, 1e-15);
  EXPECT_FALSE(const_eval_f64(pool, sum({x, n(1)})));
  EXPECT_FALSE(const_eval_f64(pool, f1("sin", n(1))));

  auto roots = durand_kerner_roots({-1, 0, 1});
  ASSERT_TRUE(roots && roots->size() == 2);
  NumericRoots nr = classify_numeric_roots(*roots);
  ASSERT_EQ(nr.reals.size(), 2u);
  EXPECT_NEAR(std::fabs(nr.reals[0]) + std::fabs(nr.reals[1]), 2.0, 1e-12);
  EXPECT_TRUE(durand_kerner_roots({5})->empty());
  EXPECT_FALSE(durand_kerner_roots({}));
  NumericRoots c = classify_numeric_roots({{1, 1e-9}, {2, 3}, {2, -3}, {5, 1}});
  EXPECT_EQ(c.reals, std::vector<double>{1});
  ASSERT_EQ(c.pairs.size(), 1u);
  EXPECT_EQ(c.pairs[0], (std::pair<double, double>{2, 3}));
  // x⁴ + 1: two conjugate pairs at (±1 ± i)/√2.
  NumericRoots q4 = classify_numeric_roots(*durand_kerner_roots({1, 0, 0, 0, 1}));
  EXPECT_TRUE(q4.reals.empty());
  ASSERT_EQ(q4.pairs.size(), 2u);
  for (auto [re, im] : q4.pairs) EXPECT_NEAR(re * re + im * im, 1.0, 1e-12);
}

// ---------------------------------------------------------------- the real cube root

TEST_F(AlgebraicSubst, RealCubeRoot) {
  const ExprId c = f1("cbrt", sum({pw(x, 3), n(-2)}));
  // d/dx cbrt(x³ − 2) = x²·cbrt(x³ − 2)^−2, also where the argument is negative.
  auto d = diff(c, x, pool);
  ASSERT_TRUE(d);
  for (double p : {-2.5, -1.1, 0.3, 1.9}) {
    const double u = p * p * p - 2;
    EXPECT_NEAR(at(d->value, x, p), p * p / std::pow(std::cbrt(u), 2), 1e-12) << p;
  }
  EXPECT_EQ(at(f1("cbrt", n(-8)), x, 0), -2.0);
  EXPECT_EQ(simp(f1("cbrt", n(-27))), n(-3));
  EXPECT_EQ(simp(f1("cbrt", q(-27, 8))), q(-3, 2));
  EXPECT_EQ(simp(f1("cbrt", pw(x, 6))), pw(x, 2));
  EXPECT_EQ(simp(f1("cbrt", n(2))), f1("cbrt", n(2)));
  // The ball of cbrt on [−8.1, −7.9] encloses the real roots of its ends.
  const Ball b = ball_cbrt(ball_from_interval(BigFloat::from_f64(64, -8.1).get(), BigFloat::from_f64(64, -7.9).get(), 64));
  EXPECT_TRUE(ball_encloses_f64(b, -2.0) && ball_encloses_f64(b, std::cbrt(-8.09)) && ball_encloses_f64(b, std::cbrt(-7.91)));
  EXPECT_FALSE(ball_contains_f64(b, -2.02));
  EXPECT_TRUE(ball_encloses_f64(ball_cbrt(ball_from_f64(64, 27.0)), 3.0));
  // cbrt is no registered primitive: the fifty stay as they are.
  EXPECT_EQ(PrimitiveRegistry::build(false).size(), 50u);
  EXPECT_TRUE(find_primitive("cbrt"));
}

}  // namespace

}  // namespace talvoro::algebraic_subst_test
