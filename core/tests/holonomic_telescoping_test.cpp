// Multi-sum creative telescoping: the sparse polynomials, the term analysis, the search with its
// probe, and the boundary analysis.
#include <gtest/gtest.h>

#include "budget/budget.hpp"
#include "holonomic/telescoping2d/boundary.hpp"
#include "holonomic/telescoping2d/search.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro::holonomic_telescoping_test {
namespace {

// Owns the pool for one test together with the symbols and small builders. `pool` has to stay the
// first field, because the initialisers of the symbols intern into it.
struct TelFixture {
  ExprPool pool;
  ExprId n = pool.intern_symbol("n", Domain::Real, true);
  ExprId j = pool.intern_symbol("j", Domain::Real, true);
  ExprId k = pool.intern_symbol("k", Domain::Real, true);
  ExprId x3 = pool.intern_symbol("x3", Domain::Real, true);
  ExprId num(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId rat(long a, long b) { return pool.intern_rational(BigRat::from_i64(a, b).get()); }
  ExprId fn(std::string_view name, std::vector<ExprId> args) { return pool.intern_func(name, args); }
  ExprId neg(ExprId e) { return mul(pool, {num(-1), e}); }
  ExprId inv(ExprId e) { return pow(pool, e, num(-1)); }
};

// Variable 0 is n and variable i is the i-th bound index, so the default of 3 variables means n
// and two indices. The count is part of how each polynomial is made and has to agree between
// operands.
TelPoly tf_var(std::size_t i, std::size_t nv = 3) { return TelPoly::var(i, nv); }
TelPoly tf_c(long c, std::size_t nv = 3) { return TelPoly::constant(BigRat::from_i64(c), nv); }

// --- Sparse polynomials ------------------------------------------------------------------------

TEST(TelPolyTest, Arithmetic) {
  EXPECT_TRUE(TelPoly::constant(BigRat(), 3).is_zero());
  // A default polynomial has no terms and still reads as the constant 0, while n further down is
  // no constant and gives nothing.
  EXPECT_EQ(*TelPoly::as_constant(TelPoly{}), BigRat());
  EXPECT_TRUE(TelPoly::add(tf_var(1), TelPoly::neg(tf_var(1))).is_zero());
  // The zero polynomial raised to 0 stays zero here, whereas a non-zero base gives 1. Code that
  // relies on p^0 = 1 must treat zero separately.
  EXPECT_TRUE(TelPoly::pow(TelPoly{}, 0).is_zero());
  EXPECT_EQ(TelPoly::pow(TelPoly::add(tf_var(1), tf_c(1)), 0), tf_c(1));
  const TelPoly n2 = TelPoly::mul(tf_var(0), tf_var(0));
  // The arguments are the variable and the step: n^2 under n -> n − 1 is n^2 − 2n + 1.
  EXPECT_EQ(TelPoly::shift(n2, 0, -1), TelPoly::add(TelPoly::add(n2, TelPoly::scale(tf_var(0), BigRat::from_i64(-2))), tf_c(1)));
  EXPECT_EQ(TelPoly::shift(n2, 0, 0), n2);
  EXPECT_EQ(TelPoly::substitute(TelPoly::mul(tf_var(0), tf_var(1)), 1, tf_c(3)), TelPoly::scale(tf_var(0), BigRat::from_i64(3)));
  EXPECT_FALSE(TelPoly::as_constant(tf_var(0)));
  // (x1 + 1)^5 by square-and-multiply against repeated products.
  const TelPoly b = TelPoly::add(tf_var(1), tf_c(1));
  TelPoly r = tf_c(1);
  for (int i = 0; i < 5; ++i) r = TelPoly::mul(r, b);
  EXPECT_EQ(TelPoly::pow(b, 5), r);
  const TelRatFn a{tf_var(0), tf_var(1)}, c{tf_var(1), tf_var(0)};
  // Fractions are compared through `equals`, so these checks do not depend on whether a product or
  // difference comes back reduced. Here n/x1 times x1/n has to equal one.
  EXPECT_TRUE(TelRatFn::equals(TelRatFn::mul(a, c), TelRatFn::one(3)));
  EXPECT_TRUE(TelRatFn::equals(TelRatFn::sub(a, a), TelRatFn::from_constant(BigRat(), 3)));
  EXPECT_FALSE(TelRatFn::inv(TelRatFn::from_constant(BigRat(), 3)));
  EXPECT_TRUE(TelRatFn::equals(*TelRatFn::pow(a, -2), TelRatFn{TelPoly::pow(tf_var(1), 2), TelPoly::pow(tf_var(0), 2)}));
}

TEST(TelPolyTest, ToExpr) {
  TelFixture f;
  // Variable 1 is printed as j and variable 2 as k, following the order of this array; n is passed
  // separately.
  const ExprId xs[] = {f.j, f.k};
  EXPECT_EQ(TelPoly::to_expr(TelPoly{}, f.pool, f.n, xs, 2), f.num(0));
  EXPECT_EQ(TelPoly::to_expr(TelPoly::add(tf_c(1), tf_var(1)), f.pool, f.n, xs, 2), add(f.pool, {f.num(1), f.j}));
  const TelPoly t = TelPoly::scale(TelPoly::mul(TelPoly::mul(tf_var(0), tf_var(0)), tf_var(2)), BigRat::from_i64(2));
  EXPECT_EQ(TelPoly::to_expr(t, f.pool, f.n, xs, 2), mul(f.pool, {f.num(2), pow(f.pool, f.n, f.num(2)), f.k}));
  EXPECT_EQ(TelPoly::to_expr(TelPoly::neg(tf_var(1)), f.pool, f.n, xs, 2), mul(f.pool, {f.num(-1), f.j}));
  EXPECT_EQ(TelRatFn::to_expr(TelRatFn{tf_var(0), tf_c(1)}, f.pool, f.n, xs, 2), f.n);
  // The expected value goes through the same `mul` and `pow` builders, so whatever they do with
  // the factor 1 happens on both sides of the comparison.
  EXPECT_EQ(TelRatFn::to_expr(TelRatFn{tf_c(1), TelPoly::add(tf_var(0), tf_c(1))}, f.pool, f.n, xs, 2),
            mul(f.pool, {f.num(1), f.inv(add(f.pool, {f.n, f.num(1)}))}));
}

// --- Term analysis ---------------------------------------------------------------------------

TEST(TelTerm, Shapes) {
  TelFixture f;
  const ExprId b1 = f.fn("binomial", {f.n, f.j});
  const ExprId b2 = f.fn("binomial", {f.j, f.k});
  const ExprId xs[] = {f.j, f.k};
  auto t = MdTerm::from_expr(f.pool, mul(f.pool, {b1, b2}), f.n, xs, 2, 0);
  ASSERT_TRUE(t);
  // Each binomial gives three gamma factors: binomial(n, j) is Γ(n + 1) / (Γ(j + 1) Γ(n − j + 1)).
  // The coefficients are listed for n, j and k, and the last number is the exponent.
  ASSERT_EQ(t->gamma_factors.size(), 6u);
  EXPECT_EQ(t->gamma_factors[0], (MdGammaFactor{{1, 0, 0}, BigRat::from_i64(1), 1}));
  EXPECT_EQ(t->gamma_factors[1], (MdGammaFactor{{0, 1, 0}, BigRat::from_i64(1), -1}));
  EXPECT_EQ(t->gamma_factors[2], (MdGammaFactor{{1, -1, 0}, BigRat::from_i64(1), -1}));
  // Γ(j + 1) occurs with exponent −1 from the first binomial and +1 from the second. Both entries
  // stay in the list, so cancelling them is not part of parsing.
  EXPECT_EQ(t->gamma_factors[3], (MdGammaFactor{{0, 1, 0}, BigRat::from_i64(1), 1}));
  EXPECT_EQ(t->gamma_factors[5], (MdGammaFactor{{0, 1, -1}, BigRat::from_i64(1), -1}));
  // 2^(n + j − 2k + 3): rational 8, z = (2, 1/4), w = 2.
  auto g = MdTerm::from_expr(f.pool, pow(f.pool, f.num(2), add(f.pool, {f.n, f.j, mul(f.pool, {f.num(-2), f.k}), f.num(3)})),
                             f.n, xs, 2, 0);
  ASSERT_TRUE(g);
  EXPECT_EQ(*TelPoly::as_constant(g->rational.num), BigRat::from_i64(8));
  // z holds the factor gained when one bound index steps by 1: 2 for j, and 2^(−2) = 1/4 for k.
  EXPECT_EQ(g->z, (std::vector<BigRat>{BigRat::from_i64(2), BigRat::from_i64(1, 4)}));
  EXPECT_EQ(g->w, BigRat::from_i64(2));
  // n among the indices reads as n.
  const ExprId with_n[] = {f.n};
  auto a = MdAffineForm::from_expr(f.pool, f.n, f.n, with_n, 1);
  ASSERT_TRUE(a);
  // The coefficient goes into slot 0, which belongs to n, and the slot of the index with the same
  // symbol stays 0, so n is not counted twice.
  EXPECT_EQ(a->coeffs, (std::vector<std::int64_t>{1, 0}));
  auto refused = MdTerm::from_expr(f.pool, pow(f.pool, f.fn("gamma", {f.n}), f.num(33)), f.n, xs, 2, 0);
  EXPECT_EQ(refused.error().message(),
            "telescoping2d: not a proper hypergeometric term: exponent 33 is outside the supported range (|e| <= 32)");
  // The coefficient 1/2 of n is refused although that of j is an integer: a step of n by 1 would
  // move the gamma argument by half a unit, which leaves no finite product.
  auto half = MdTerm::from_expr(f.pool, f.fn("gamma", {add(f.pool, {mul(f.pool, {f.n, f.rat(1, 2)}), f.j})}), f.n, xs, 2, 0);
  EXPECT_NE(half.error().message().find("is not integer-affine in the bound indices"), std::string::npos);
}

TEST(TelTerm, ShiftRatios) {
  TelFixture f;
  const ExprId xs[] = {f.j};
  EXPECT_TRUE(TelRatFn::equals(*MdTerm::shift_ratio(MdTerm::identity(1), 0, 0), TelRatFn::one(2)));
  auto big = MdTerm::from_expr(f.pool, f.fn("gamma", {add(f.pool, {mul(f.pool, {f.num(3), f.n}), f.j})}), f.n, xs, 1, 0);
  ASSERT_TRUE(big);
  // Shifting n by 200 moves 3n + j by 600, beyond the limit of 512. The limit applies to the shift
  // of the gamma argument and not to that of n.
  auto r600 = MdTerm::shift_ratio(*big, 0, 200);
  EXPECT_EQ(r600.error().message(), "telescoping2d: search exhausted: gamma argument shift 600 exceeds the supported limit of 512");
  // Without j the expanded product has a single variable, so 510 linear factors give at most 511
  // terms. The shift 3·170 = 510 is the largest multiple of 3 within the limit.
  auto single = MdTerm::from_expr(f.pool, f.fn("gamma", {mul(f.pool, {f.num(3), f.n})}), f.n, xs, 1, 0);
  auto r510 = MdTerm::shift_ratio(*single, 0, 170);
  ASSERT_TRUE(r510);
  EXPECT_EQ(r510->num.max_exponent(), 510u);
  EXPECT_EQ(r510->num.terms.size(), 510u);  // 3n·(3n + 1)·…·(3n + 509) has no constant term
  // Γ(n + 1) shifted by −1 in n contributes 1/n; a factor free of j contributes 1 to the j-ratio.
  auto fac = MdTerm::from_expr(f.pool, f.fn("factorial", {f.n}), f.n, xs, 1, 0);
  EXPECT_TRUE(TelRatFn::equals(*MdTerm::shift_ratio(*fac, 0, -1), TelRatFn{TelPoly::constant(BigRat::from_i64(1), 2), TelPoly::var(0, 2)}));
  EXPECT_TRUE(TelRatFn::equals(*MdTerm::shift_ratio(*fac, 1, 1), TelRatFn::one(2)));
}

// --- Search -----------------------------------------------------------------------------------

TEST(TelSearch, UnknownsAndCeilings) {
  // The arguments are the order, the number of indices, the degree of the a_i and the degree of
  // the certificates. The a_i need (2 + 1)·(2 + 1) = 9 unknowns, and each of the two certificates
  // (3 + 1)^(2 + 1) = 64, one exponent range for every variable including n.
  EXPECT_EQ(*telescoping_unknowns(2, 2, 2, 3), 9u + 2u * 64u);
  EXPECT_EQ(*telescoping_unknowns(1, 3, 0, 2), 2u + 3u * 81u);
  EXPECT_EQ(*telescoping_unknowns(1, 5, 0, 1), 2u + 5u * 64u);
  // The power overflows 64 bits, and the count is then absent instead of wrapping round to a small
  // number that would pass a size check.
  EXPECT_FALSE(telescoping_unknowns(1, 64, 0, UINT64_MAX - 1));
}

TEST(TelSearch, ArgumentChecksAndExhaustion) {
  TelFixture f;
  const ExprId term = f.fn("binomial", {f.n, f.j});
  Telescoping2dOpts opts;
  EXPECT_EQ(telescope2d_search(term, f.n, std::span<const ExprId>{}, f.pool, opts).error().message(),
            "telescoping2d: invalid input: at least one bound index is required");
  // The first list uses the outer index as a bound index and the second repeats j. Both are
  // rejected with the same code.
  const ExprId bad1[] = {f.n}, bad2[] = {f.j, f.j}, one[] = {f.j};
  EXPECT_EQ(telescope2d_search(term, f.n, bad1, f.pool, opts).error().code(), "E-HOLO-042");
  EXPECT_EQ(telescope2d_search(term, f.n, bad2, f.pool, opts).error().code(), "E-HOLO-042");
  Telescoping2dOpts zero{0, 1, 1};
  EXPECT_EQ(telescope2d_search(term, f.n, one, f.pool, zero).error().message(),
            "telescoping2d: invalid input: max_order must be at least 1");
  // binomial(n, j) summed over j: the certificate numerator over the fixed denominator
  // (j + 1)(n + 1 − j) is −j(j + 1), of degree 2 in j; with degree 1 the search is exhausted
  // without a ceiling note.
  Telescoping2dOpts tiny{1, 1, 1};
  const ExprId sq = term;
  EXPECT_EQ(telescope2d_search(sq, f.n, one, f.pool, tiny).error().message(),
            "telescoping2d: search exhausted: no verified 1-index certificate of order <= 1 was found for "
            "binomial(n, j) within a_degree <= 1 and certificate degree <= 1");
  auto found = telescope2d_search(sq, f.n, one, f.pool, opts);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->order, 1u);
  // A budget stop inside the search is the checkpoint's text, with the budget error parked.
  budget_push(Budget{.max_steps = 1});
  auto stopped = telescope2d_search(sq, f.n, one, f.pool, opts);
  // The budget is popped before the assertion. A failing ASSERT returns from the test at once and
  // would otherwise leave the one-step budget in force for later tests.
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message().rfind("telescoping2d: search exhausted: the multi-index telescoping search was stopped", 0), 0u);
  // The returned message describes the stopped search, and the budget error itself is fetched
  // separately. Taking it here keeps it from staying pending after the test.
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-002");
}

TEST(TelSearch, PairMatchesTheMultiIndexSearch) {
  TelFixture f;
  const ExprId term = mul(f.pool, {f.fn("binomial", {f.n, f.j}), f.fn("binomial", {f.j, f.k})});
  const ExprId xs[] = {f.j, f.k};
  auto md = telescope2d_search(term, f.n, xs, f.pool, Telescoping2dOpts{});
  auto pair = telescope2d_search_pair(term, f.n, f.j, f.k, f.pool, Telescoping2dOpts{});
  ASSERT_TRUE(md && pair);
  // Both searches intern into the same pool, so equal expressions have equal ids and can be
  // compared directly. The first certificate belongs to j and the second to k, in the order of
  // `xs`.
  EXPECT_EQ(md->coeffs, pair->coeffs);
  EXPECT_EQ(md->order, pair->order);
  EXPECT_EQ(md->certs[0], pair->cert1);
  EXPECT_EQ(md->certs[1], pair->cert2);
}

// --- Boundary analysis --------------------------------------------------------------------------

std::string tf_reason(const TelBoundaryVerdict& v) {
  if (const auto* u = std::get_if<TelBoundaryUndecided>(&v)) return u->reason;
  return std::string(tel_boundary_status_text(v));
}

TEST(TelBoundary, Limits) {
  TelFixture f;
  const ExprId xs[] = {f.j, f.k};
  // Both certificates are zero, so nothing in them can spoil a face, and the answers below depend
  // on the limits alone.
  const ExprId certs[] = {f.num(0), f.num(0)};
  const ExprId term = f.fn("binomial", {f.j, f.k});
  // Varies the limits of j and keeps those of k at 0..3, so each refusal can be traced to the
  // first pair.
  auto status = [&](ExprId lo, ExprId hi) {
    const std::pair<ExprId, ExprId> lims[] = {{lo, hi}, {f.num(0), f.num(3)}};
    return tf_reason(boundary_status_md(certs, term, f.n, xs, lims, f.pool));
  };
  EXPECT_EQ(status(f.num(0), f.n),
            "limit n depends on n or on a bound index; this module only supports constant (n-independent) rectangular "
            "ranges \u2014 see the module docs");
  EXPECT_EQ(status(f.k, f.num(3)).rfind("limit k depends on n or on a bound index", 0), 0u);
  EXPECT_EQ(status(f.rat(3, 2), f.num(3)), "limit 3/2 is not an integer");
  // Three kinds of limit get three texts: affine but dependent on an index, constant but
  // fractional, and not affine at all.
  EXPECT_EQ(status(pow(f.pool, f.n, f.num(2)), f.num(3)),
            "limit n^2 is not an integer-affine expression in n and the bound indices");
  const std::pair<ExprId, ExprId> three[] = {{f.num(0), f.num(1)}, {f.num(0), f.num(1)}, {f.num(0), f.num(1)}};
  EXPECT_EQ(tf_reason(boundary_status_md(certs, term, f.n, xs, three, f.pool)), "2 bound indices were supplied but 3 limit pairs");
  const std::pair<ExprId, ExprId> two[] = {{f.num(0), f.num(1)}, {f.num(0), f.num(1)}};
  // The span covers only the first of the two certificates, which gives a count mismatch while the
  // limits are in order.
  EXPECT_EQ(tf_reason(boundary_status_md(std::span<const ExprId>(certs, 1), term, f.n, xs, two, f.pool)),
            "result carries 1 certificates but 2 bound indices were supplied");
  // With no certificates, indices or limits all the counts agree, so the call gets as far as
  // parsing the term, and the message of the parser is embedded in the reason.
  EXPECT_EQ(tf_reason(boundary_status_md({}, term, f.n, {}, {}, f.pool)),
            "term does not re-parse as proper hypergeometric: telescoping2d: invalid input: at least one bound index is "
            "required");
}

TEST(TelBoundary, DefinednessAndFaces) {
  TelFixture f;
  const ExprId x1[] = {f.j};
  // Runs the analysis for one index. Reasons name it x1 and not j, so the expected texts below do
  // the same.
  auto status1 = [&](ExprId cert, ExprId term, long lo, long hi) {
    const ExprId c[] = {cert};
    const std::pair<ExprId, ExprId> lims[] = {{f.num(lo), f.num(hi)}};
    return tf_reason(boundary_status_md(c, term, f.n, x1, lims, f.pool));
  };
  // One index has two faces, at lo and at hi + 1. The far face lies outside the summation range
  // but must be defined as well.
  const std::string undefined =
      "the summand was not shown to be defined at every integer point of the box and its 2 boundary faces: ";
  const std::string tail =
      ". S(n) has no value at such a point, and a face through one is not the zero function but a zero times an "
      "infinity, so no recurrence for the sum follows from the certificate";
  // n is not restricted to positive values: n = 0 with x1 = 0 already gives Γ(0).
  EXPECT_EQ(status1(f.num(0), f.fn("gamma", {add(f.pool, {f.n, f.j})}), 0, 4),
            undefined + "its factor gamma(n + x1)^1 has a non-positive integer argument \u2014 a pole of gamma \u2014 "
                        "somewhere on the box" + tail);
  const ExprId g = f.fn("gamma", {add(f.pool, {f.j, f.num(1)})});
  // On 0..4 and the face at 5 the arguments of Γ(x1 + 1) run from 1 to 6, so there is no pole.
  // Starting at −1 adds Γ(0), and a zero certificate does not make up for it.
  EXPECT_EQ(status1(f.num(0), g, 0, 4), "vanishes");
  EXPECT_EQ(status1(f.num(0), g, -1, 4).rfind(undefined + "its factor gamma(x1 + 1)^1", 0), 0u);
  EXPECT_EQ(status1(f.num(0), f.inv(add(f.pool, {f.j, f.num(-3)})), 0, 5),
            undefined + "its rational prefactor divides by zero at x1 = 3, for every n" + tail);
  // At x1 = 0 the denominator is n, which has a zero at n = 0. Since it is not a constant, the
  // point counts as undecided.
  EXPECT_EQ(status1(f.num(0), f.inv(add(f.pool, {f.n, f.neg(f.j)})), 0, 5),
            undefined + "its rational prefactor's denominator at x1 = 0 still depends on n, so it was not shown to be "
                        "non-zero at every integer n" + tail);
  // The scan: an extended box of exactly 200000 points is scanned, one of 200001 is refused.
  const ExprId odd = f.inv(add(f.pool, {mul(f.pool, {f.num(2), f.j}), f.num(1)}));
  // The range 0..199998 has 199999 points and the far face adds one, which makes exactly 200000.
  // The denominator 2·x1 + 1 is odd, so the scan finds no zero and the size alone decides between
  // the two results.
  EXPECT_EQ(status1(f.num(0), odd, 0, 199998), "vanishes");
  EXPECT_EQ(status1(f.num(0), odd, 0, 199999),
            undefined + "its rational prefactor has a non-constant denominator and the box has more than 200000 integer "
                        "points, more than this analysis will scan for a zero of it" + tail);
  // A range with hi = lo − 2 skips the definedness checks.
  EXPECT_EQ(status1(f.num(0), f.inv(add(f.pool, {f.j, f.num(-3)})), 5, 3), "vanishes");
  // 1/(Γ(x1 + 1)·Γ(6 − x1)) over 0..5: the far face has a reciprocal-gamma zero, the near one
  // needs the certificate's numerator to vanish there.
  const ExprId recip = f.inv(mul(f.pool, {g, f.fn("gamma", {add(f.pool, {f.num(6), f.neg(f.j)})})}));
  // The far face is at x1 = 6, where 1/Γ(0) is zero. The near face at 0 has the value
  // 1/(Γ(1)·Γ(6)) = 1/120, so it vanishes only through the certificate: 1 leaves it standing and j
  // removes it.
  EXPECT_EQ(status1(f.num(1), recip, 0, 5),
            "boundary face at x1 = lo was not provably zero by the (deliberately conservative) pointwise criterion this "
            "module implements");
  EXPECT_EQ(status1(f.j, recip, 0, 5), "vanishes");
}

TEST(TelBoundary, ReasonTexts) {
  const std::string d3[] = {"x = 0..1", "y = 0..2", "z = 0..3"};
  // Each index contributes two faces, so three indices give the 6 in the text, and the same number
  // 3 appears as the fold of the sum.
  EXPECT_EQ(boundary_reason_md(TelBoundaryVanishes{}, d3, 3),
            "all 6 boundary faces for x = 0..1, y = 0..2, z = 0..3 were proved to vanish identically (pointwise, which is "
            "sufficient but not necessary), so the homogeneous recurrence sum_i a_i(n)*S(n+i) = 0 holds for the 3-fold "
            "sum");
  // The number stored in a non-zero verdict is the n at which the boundary was found not to
  // vanish, and it is quoted in the text as the witness.
  EXPECT_EQ(boundary_reason_md(TelBoundaryNonzero{7}, d3, 3), "the boundary does not vanish; b(7) != 0 was checked exactly");
  // The undecided text embeds its reason in parentheses and says that nothing follows for the sum,
  // so an undecided boundary cannot be read as a proved recurrence.
  EXPECT_EQ(boundary_reason_2d(TelBoundaryUndecided{"why"}, "j = 0..1", "k = 0..2"),
            "the 2-D boundary for j = 0..1, k = 0..2 could not be decided (why); the certificate proves the telescoping "
            "identity in (j,k) and NOTHING follows about sum_j sum_k F(n,j,k) until this is discharged independently");
}

}  // namespace
}  // namespace talvoro::holonomic_telescoping_test
