// Arithmetic over F_p, Ben-Or/Tiwari and Zippel interpolation, the gcd images and the sparse
// modular gcd, where the Python functions do not reach (oracles in C++, the F_p routines).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "budget/budget.hpp"
#include "expr_builder.hpp"
#include "kernel/fatal.hpp"
#include "poly/fp_arith.hpp"
#include "poly/gcd_sparse.hpp"
#include "poly/multipoly.hpp"
#include "poly/sparse_interp.hpp"

namespace talvoro::sparse_interp_test {
namespace {

using test_support::ExprBuilder;

// Covers the extremes of word-sized arithmetic: a modulus just below 2^64, exponent zero, the
// smallest prime 2, and modulus 0, which must raise FatalAssertion instead of dividing by zero.
TEST(FpArith, WordsAndGenerators) {
  // Both operands equal p itself, since ~0ull − 58 is 2^64 − 59. The operands are thus unreduced,
  // and their product needs 128 bits before it is reduced to 0.
  EXPECT_EQ(fp_mul(~0ull - 58, ~0ull - 58, 18446744073709551557ull), 0u);  // p − 0 = p − 0
  EXPECT_EQ(fp_inv(3, 7), 5u);
  EXPECT_EQ(fp_pow(3, 0, 7), 1u);
  // The expected value is the smallest generator. For p = 7 that is 3, because 2 has order 3 (2,
  // 4, 1) and does not reach every non-zero residue.
  for (auto [p, g] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {2, 1}, {3, 2}, {5, 2}, {7, 3}, {997, 7}, {1009, 11}, {32749, 2}, {1000003, 2}})
    EXPECT_EQ(primitive_root(p), g) << p;
  EXPECT_THROW((void)fp_mul(1, 1, 0), FatalAssertion);
  // The state is passed in and advanced in place. Equal starting states must give equal draws and
  // also end equal, so that later draws stay reproducible. The small modulus 3 makes it very
  // likely that a stray zero would show among 50 draws.
  std::uint64_t s1 = 42, s2 = 42;
  auto a = random_nonzero_residues(s1, 50, 3);
  auto b = random_nonzero_residues(s2, 50, 3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(s1, s2);
  for (auto v : a) EXPECT_NE(v, 0u);
}

// Coefficients run from the constant term upwards, so {3, 1} is 3 + x, and the zero polynomial
// comes back as {0}, not as an empty list.
TEST(FpArith, DensePolynomials) {
  // A zero divisor gives an empty result whether it is spelled {0} or {}.
  EXPECT_FALSE(fp_poly_long_div({1, 2}, {0}, 7));
  EXPECT_FALSE(fp_poly_long_div({1, 2}, {}, 7));
  auto qr = fp_poly_long_div({3, 1}, {1, 0, 1}, 7);
  EXPECT_EQ(qr->first, FpPoly{0});
  EXPECT_EQ(qr->second, (FpPoly{3, 1}));
  EXPECT_EQ(fp_poly_gcd({0}, {0}, 7), FpPoly{0});
  // A gcd is made monic even when one input is zero. For 2 + 4x over F_7 the inverse of 4 is 2, so
  // the result is 4 + 8x = 4 + x.
  EXPECT_EQ(fp_poly_gcd({2, 4}, {0}, 7), (FpPoly{4, 1}));
  EXPECT_EQ(fp_poly_monic({0, 0}, 7), FpPoly{0});
  EXPECT_EQ(fp_poly_monic({2, 4}, 7), (FpPoly{4, 1}));
  EXPECT_EQ(fp_poly_powmod({3, 1}, 0, {1, 1, 1}, 7), FpPoly{1});
  // Modulo a non-zero constant every polynomial is congruent to zero, so the power collapses to
  // {0}.
  EXPECT_EQ(fp_poly_powmod({3, 1}, 5, {4}, 7), FpPoly{0});
}

TEST(FpArith, RootsAndLogs) {
  // These steps stop at a stop parked earlier in the same computation; an engine empties the
  // slot when it starts, and a test that calls the steps directly does the same.
  pending_budget_error_slot().reset();
  std::uint64_t state = 99;
  std::vector<std::uint64_t> roots;
  // 3 + x vanishes at −3, which is 4 in F_7. The same state variable runs on through the later
  // root searches of this test.
  EXPECT_TRUE(fp_poly_roots({3, 1}, 7, state, roots));
  EXPECT_EQ(roots, std::vector<std::uint64_t>{4});
  roots.clear();
  EXPECT_TRUE(fp_poly_roots({0, 1}, 7, state, roots));
  EXPECT_EQ(roots, std::vector<std::uint64_t>{0});
  roots.clear();
  EXPECT_TRUE(fp_poly_roots({1, 0, 1}, 7, state, roots));  // x² + 1 is irreducible over F_7
  // A true return with no roots means the search finished and found none. That differs from the
  // false return below, where the search gives no answer.
  EXPECT_TRUE(roots.empty());
  // (x − 1)(x − 2)(x − 5)(x − 900) over F_1009: every root once.
  const std::uint64_t p = 1009;
  FpPoly f{1};
  for (std::uint64_t r : {1, 2, 5, 900}) {
    // Multiplies f by (x − r): each f[i] moves up one place and r·f[i] is subtracted where it was.
    // From {1}, r = 1 gives {1008, 1}, and r = 2 then gives {2, 1006, 1}, which is x² − 3x + 2.
    FpPoly g(f.size() + 1, 0);
    for (std::size_t i = 0; i < f.size(); ++i) {
      g[i + 1] = fp_add(g[i + 1], f[i], p);
      g[i] = fp_sub(g[i], fp_mul(f[i], r, p), p);
    }
    f = g;
  }
  roots.clear();
  EXPECT_TRUE(fp_poly_roots(f, p, state, roots));
  // The multiset ignores the order in which roots are found but still counts repeats, so a root
  // reported twice fails.
  EXPECT_EQ(std::multiset<std::uint64_t>(roots.begin(), roots.end()), (std::multiset<std::uint64_t>{1, 2, 5, 900}));
  // An irreducible quadratic over a large prime: no split, no exhaustive search.
  roots.clear();
  EXPECT_FALSE(fp_poly_roots({1, 0, 1}, 1000000007, state, roots));  // ≡ 3 mod 4: −1 is a non-residue
  EXPECT_EQ(discrete_log(7, 1, 997), 0u);
  // No power of 7 is 0 modulo 997, so zero has no logarithm.
  EXPECT_FALSE(discrete_log(7, 0, 997));
  // Checks the logarithm by raising 7 to it, so the test needs no hard-coded exponent.
  EXPECT_EQ(fp_pow(7, *discrete_log(7, 628, 997), 997), 628u);
}

TEST(FpArith, DenseInterpolation) {
  // Entry i of the input is the value at x = i + 1, and each resulting term is a (coefficient,
  // exponent) pair.
  EXPECT_EQ(fp_dense_interpolate({5}, 7), (FpTermList{{5, 0}}));
  EXPECT_TRUE(fp_dense_interpolate({0}, 7).empty());
  // 3 + 2x³ at x = 1 … 5 over F_101.
  std::vector<std::uint64_t> v;
  for (std::uint64_t x = 1; x <= 5; ++x) v.push_back((3 + 2 * x * x * x) % 101);
  // The values are 5, 19, 57, 30, 51. Five nodes fix a polynomial of degree up to 4, and zero
  // coefficients are left out of the list.
  EXPECT_EQ(fp_dense_interpolate(v, 101), (FpTermList{{3, 0}, {2, 3}}));
  EXPECT_TRUE(fp_dense_interpolate({1, 2, 3}, 2).empty());  // nodes 1, 2 ≡ 0, 3 ≡ 1 coincide
}

TEST(BenOrTiwari, CallsAndOrder) {
  // These steps stop at a stop parked earlier in the same computation; an engine empties the
  // slot when it starts, and a test that calls the steps directly does the same.
  pending_budget_error_slot().reset();
  std::vector<std::uint64_t> calls;
  const std::uint64_t p = 997;
  UniOracle f = [&](std::uint64_t x) {
    // Records each query, so the test pins the evaluation points and their order as well as the
    // result.
    calls.push_back(x);
    return (fp_pow(x, 100, p) + 3 * fp_pow(x, 17, p) + 5) % p;
  };
  std::uint64_t state = p * 6364136223846793005ull;
  auto r = ben_or_tiwari(f, 3, p, 7, state);
  ASSERT_TRUE(r);
  // A bound of T = 3 takes 2T = 6 queries at successive powers of the generator 7, starting from
  // 7^0. For example 7^4 = 2401, which is 407 modulo 997.
  EXPECT_EQ(calls, (std::vector<std::uint64_t>{1, 7, 49, 343, 407, 855}));
  // The terms are not sorted by exponent. They follow the residues 7^e modulo 997, which are 1,
  // 646 and 716 for e = 0, 100 and 17.
  EXPECT_EQ(*r, (FpTermList{{5, 0}, {1, 100}, {3, 17}}));
  calls.clear();
  auto checked = sparse_interp_univariate(f, 3, p);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, *r);
}

TEST(BenOrTiwari, ValidationAndFreshPointCheck) {
  int calls = 0;
  UniOracle zero = [&](std::uint64_t) {
    ++calls;
    return 0;
  };
  // A term bound of zero leaves only the zero polynomial, so the answer comes without a query. The
  // prime 2 passes here because 2 > 2·0.
  EXPECT_TRUE(sparse_interp_univariate(zero, 0, 2)->empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(sparse_interp_univariate(zero, 1, 4).error(), SparseInterpError::invalid_prime(4));
  auto small = sparse_interp_univariate(zero, 3, 5).error();
  EXPECT_EQ(small.message(), "prime 5 is too small for term_bound 3: need prime > 2·T = 6");
  // Both refusals above must come before the oracle is first asked.
  EXPECT_EQ(calls, 0);
  // 7 is the smallest prime that satisfies prime > 2·3.
  EXPECT_TRUE(sparse_interp_univariate(zero, 3, 7)->empty());
  UniOracle seven = [](std::uint64_t) { return 7; };
  EXPECT_EQ(*sparse_interp_univariate(seven, 2, 101), (FpTermList{{7, 0}}));
  // Six terms against a bound of two: never a wrong list.
  UniOracle six = [](std::uint64_t x) {
    std::uint64_t v = 0;
    for (std::uint64_t e : {0, 3, 9, 20, 31, 40}) v = fp_add(v, fp_pow(x, e, 1009), 1009);
    return v;
  };
  EXPECT_FALSE(sparse_interp_univariate(six, 2, 1009));
  // x^996 + 1 over F_997 agrees with 2 away from 0: the check at 0 refuses the constant.
  UniOracle alias = [](std::uint64_t x) { return (fp_pow(x, 996, 997) + 1) % 997; };
  // By Fermat x^996 is 1 for every non-zero x, so the oracle returns 2 there and 1 at zero.
  EXPECT_EQ(sparse_interp_univariate(alias, 2, 997).error().code(), "E-INTERP-003");
}

TEST(Zippel, ExamplesAndDeterminism) {
  const std::uint64_t p = 1009;
  int calls = 0;
  InterpOracle xy3 = [&](std::span<const std::uint64_t> q) {
    ++calls;
    return (fp_mul(q[0], q[1], p) + 3) % p;
  };
  auto r = zippel_interpolate(xy3, {10, 11}, 4, 3, p, 0);
  ASSERT_TRUE(r);
  // The constant term has the empty exponent vector as its key. The ids 10 and 11 only label the
  // variables; the oracle receives its coordinates by position.
  EXPECT_EQ(r->terms, (std::map<ExpVec, std::uint64_t>{{ExpVec{}, 3}, {ExpVec{1, 1}, 1}}));
  EXPECT_EQ(r->vars, (IdList{10, 11}));
  std::vector<std::vector<std::uint64_t>> seq_a, seq_b;
  auto recorder = [&](std::vector<std::vector<std::uint64_t>>& out) {
    return InterpOracle([&out](std::span<const std::uint64_t> q) {
      // The span is only a view of the caller's point, so its coordinates are copied to outlast
      // the call.
      out.emplace_back(q.begin(), q.end());
      return (q[0] * q[0] % 1009 + q[1]) % 1009;
    });
  };
  auto a = zippel_interpolate(recorder(seq_a), {1, 2}, 3, 4, p, 0);
  auto b = zippel_interpolate(recorder(seq_b), {1, 2}, 3, 4, p, 16045690984503098046ull);
  EXPECT_EQ(a->terms, b->terms);
  // Seed 0 and the large seed must lead to the same queries in the same order, not merely to equal
  // polynomials.
  EXPECT_EQ(seq_a, seq_b);

  EXPECT_EQ(zippel_interpolate(xy3, {1}, 4, 3, 9, 0).error(), SparseInterpError::invalid_prime(9));
  calls = 0;
  EXPECT_EQ(zippel_interpolate(xy3, {1, 2}, 4, 3, 7, 0).error().message(),
            "prime 7 is too small for term_bound 4: need prime > 2·T = 8");
  EXPECT_EQ(calls, 0);

  InterpOracle zero = [](std::span<const std::uint64_t>) { return 0; };
  EXPECT_TRUE(zippel_interpolate(zero, {1, 2, 3}, 3, 3, p, 5)->terms.empty());
  // With no variables the oracle is asked at the empty point. It returns 42 only there, so a query
  // with coordinates would show up as a wrong constant.
  InterpOracle none = [](std::span<const std::uint64_t> q) { return q.empty() ? 42 : 0; };
  EXPECT_EQ(zippel_interpolate(none, {}, 1, 1, p, 5)->terms, (std::map<ExpVec, std::uint64_t>{{ExpVec{}, 42}}));
  // x·y² + y in (x, y, z): keys without trailing zeros.
  InterpOracle xyz = [&](std::span<const std::uint64_t> q) {
    return (fp_mul(q[0], fp_mul(q[1], q[1], p), p) + q[1]) % p;
  };
  EXPECT_EQ(zippel_interpolate(xyz, {1, 2, 3}, 4, 3, p, 7)->terms,
            (std::map<ExpVec, std::uint64_t>{{ExpVec{0, 1}, 1}, {ExpVec{1, 2}, 1}}));
}

TEST(Zippel, SparseFirstVariableAndRefusals) {
  const std::uint64_t p = 1009;
  InterpOracle x40 = [&](std::span<const std::uint64_t> q) { return (fp_pow(q[0], 40, p) + fp_mul(2, q[1], p)) % p; };
  auto r = zippel_interpolate(x40, {1, 2}, 3, 50, p, 3);  // D > T: Ben-Or/Tiwari for x
  ASSERT_TRUE(r);
  EXPECT_EQ(r->terms, (std::map<ExpVec, std::uint64_t>{{ExpVec{0, 1}, 2}, {ExpVec{40}, 1}}));
  // More terms than the bound: an error after six attempts, never a result.
  InterpOracle many = [&](std::span<const std::uint64_t> q) {
    std::uint64_t v = 0;
    // Eight powers of x, plus the y added below, make nine terms against a bound of two.
    for (std::uint64_t e = 0; e < 8; ++e) v = fp_add(v, fp_pow(q[0], e, p), p);
    return fp_add(v, q[1], p);
  };
  EXPECT_FALSE(zippel_interpolate(many, {1, 2}, 2, 9, p, 1));
  // A degree bound that exponents modulo p − 1 cannot resolve on the sparse route.
  InterpOracle alias = [](std::span<const std::uint64_t> q) { return fp_pow(q[0], 13, 13); };
  // Over F_13, x^13 equals x at every point, so exponents 1 and 13 cannot be told apart by values.
  // With a degree bound of 20 the call must refuse rather than pick one.
  EXPECT_EQ(zippel_interpolate(alias, {1}, 1, 20, 13, 1).error().code(), "E-INTERP-003");
}

// ---------------------------------------------------------------- gcd images and the gcd

MultiPolyFp fp_poly(std::uint64_t p, std::initializer_list<std::pair<ExpVec, std::uint64_t>> ts) {
  // Terms are stored as given, with no reduction modulo p and no trimming of keys. Callers
  // therefore pass residues below p, such as 6 for −1 modulo 7, and exponent vectors without
  // trailing zeros.
  MultiPolyFp f;
  f.vars = {1, 2, 3};
  f.modulus = p;
  for (const auto& [e, c] : ts) f.terms.emplace(e, c);
  return f;
}

TEST(GcdImages, SparseEvaluation) {
  const std::vector<std::uint64_t> three{3}, ones{1, 1}, one{1};
  EXPECT_EQ(fp_sparse_eval(fp_poly(7, {}), three), FpPoly{0});
  // The first variable stays symbolic and the values replace the following ones: x²y + 1 at y = 3
  // becomes 3x² + 1.
  EXPECT_EQ(fp_sparse_eval(fp_poly(7, {{{2, 1}, 1}, {{}, 1}}), three), (FpPoly{1, 0, 3}));
  // x²y + 6x²z at y = z = 1 sums to 7x², which vanishes modulo 7. The cancelled leading
  // coefficient must be trimmed down to {0}.
  EXPECT_EQ(fp_sparse_eval(fp_poly(7, {{{2, 1}, 1}, {{2, 0, 1}, 6}}), ones), FpPoly{0});
  // Only y is given a value here. The expected x, not 2x, means that the term xz, whose z has no
  // value, contributes nothing.
  EXPECT_EQ(fp_sparse_eval(fp_poly(7, {{{1, 0, 1}, 1}, {{1}, 1}}), one), (FpPoly{0, 1}));
  const MultiPolyFp f = fp_poly(7, {{{2}, 1}, {{}, 6}});  // x² − 1
  const MultiPolyFp g = fp_poly(7, {{{1}, 1}, {{}, 6}});  // x − 1
  // The gcd is x − 1, with coefficients {6, 1}. Degree 1 selects the 1, and degree 3 lies past the
  // end and reads as 0.
  EXPECT_EQ(gcd_image_coefficient(f, g, 7, 1)(one), 1u);
  EXPECT_EQ(gcd_image_coefficient(f, g, 7, 3)(one), 0u);
}

TEST(SparseGcd, ErrorsDisplayAndCodes) {
  // The wrapper puts its own prefix before the inner message, and its code depends on which kind
  // of error it holds.
  SparseGcdError a(SparseInterpError::singular_vandermonde());
  EXPECT_EQ(a.message(), "interpolation step failed: Vandermonde system is singular; try a different seed or a larger prime");
  EXPECT_EQ(a.code(), "E-INTERP-011");
  SparseGcdError b(ModularError::no_images());
  EXPECT_EQ(b.message(), "CRT lifting failed: CRT lifting requires at least one modular image");
  EXPECT_EQ(b.code(), "E-INTERP-012");
}

TEST(SparseGcd, SmallExamples) {
  ExprBuilder eb;
  const ExprId x = eb.sym("x"), y = eb.sym("y");
  auto mp = [&](ExprId e, IdList v) { return *MultiPoly::from_expr(eb.pool, e, v); };
  const ExprId xm1 = eb.sum({x, eb.num(-1)}), xp1 = eb.sum({x, eb.num(1)}), xpy = eb.sum({x, y});
  auto r = sparse_gcd(mp(eb.prod({xm1, xpy}), {x, y}), mp(eb.prod({xp1, xpy}), {x, y}), 4, 3, 0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(multipoly_display(*r, eb.pool), "y + x");
  const ExprId lin = eb.sum({eb.prod({eb.num(2), x}), eb.num(3)});
  // The common factor 2x + 3 is not monic. A gcd modulo a prime is fixed only up to a constant
  // factor, so this case checks that the leading coefficient 2 is recovered over the integers.
  auto u = sparse_gcd(mp(eb.prod({lin, xp1}), {x}), mp(eb.prod({lin, xm1}), {x}), 4, 3, 0);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(multipoly_display(*u, eb.pool), "3 + 2x");
}

TEST(SparseGcd, AgreesWithFlintOnRandomInputs) {
  // gcd(a·c, b·c) against FLINT's gcd for random sparse a, b, c in three variables.
  ExprBuilder eb;
  const IdList vars{eb.sym("x"), eb.sym("y"), eb.sym("z")};
  std::mt19937_64 rng(3);
  auto random_poly = [&](int terms) {
    MultiPoly p{vars, {}};
    std::uniform_int_distribution<int> c(-9, 9), e(0, 3);
    // Terms with equal exponents are merged, so a polynomial can have fewer terms than requested
    // or even cancel to zero. The casts are needed because a braced list does not allow narrowing
    // from int.
    for (int i = 0; i < terms; ++i) MultiPoly::add_term(p.terms, ExpVec{static_cast<std::uint32_t>(e(rng)), static_cast<std::uint32_t>(e(rng)), static_cast<std::uint32_t>(e(rng))}, BigInt(static_cast<long>(c(rng))));
    return p;
  };
  for (int round = 0; round < 12; ++round) {
    const MultiPoly a = random_poly(4), b = random_poly(4), c = random_poly(3);
    // Zero inputs are skipped, which also keeps the expected gcd non-zero, so its last term can be
    // read below.
    if (a.is_zero() || b.is_zero() || c.is_zero()) continue;
    const MultiPoly f = *MultiPoly::mul(a, c), g = *MultiPoly::mul(b, c);
    // Exponents in f and g reach at most 3 + 3 = 6 per variable. The round number serves as the
    // seed, so a failing round can be repeated.
    auto sparse = sparse_gcd(f, g, 40, 12, round);
    ASSERT_TRUE(sparse) << sparse.error().message() << " round " << round << "\nf = " << multipoly_display(f, eb.pool) << "\ng = " << multipoly_display(g, eb.pool) << "\nc = " << multipoly_display(c, eb.pool);
    // A gcd over the integers is unique only up to sign, and the comparison is made without its
    // integer content. The expected value is therefore made primitive and its last term in key
    // order positive: −2x + 4 becomes −x + 2, then x − 2.
    MultiPoly expected = MultiPoly::primitive_part(*MultiPoly::gcd(f, g));
    if (expected.terms.rbegin()->second.sign() < 0) expected = MultiPoly::neg(expected);
    EXPECT_EQ(sparse->terms, expected.terms) << "round " << round;
  }
}

}  // namespace
}  // namespace talvoro::sparse_interp_test
