// The matrix module where Python does not reach: the zero test and its note, the dense rational
// polynomials, the Smith form over Q[x], integer matrices from nested rows, the fraction-free
// route of the inverse, Putzer's expansion with its gap oracle, the exponential's gate, and a
// stop at every checkpoint of the exact kernels of integer matrices.
#include <gmp.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <thread>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "matrix/normal_form.hpp"
#include "matrix/linalg.hpp"
#include "matrix/smith_qx.hpp"
#include "matrix/zero_test.hpp"
#include "flint/flint_poly.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/unipoly.hpp"
#include "primitive/primitive.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "stopwatch.hpp"
#include "test_support.hpp"

namespace talvoro {
// The fraction-free route (polydet.cpp).
std::optional<std::pair<ExprId, std::vector<ExprId>>> poly_det_and_minors_of(const Matrix& m, const ExprPool& pool,
                                                                            bool& singular);
}  // namespace talvoro

namespace talvoro::matrix_test {

namespace {

ExprId I(const ExprPool& p, std::int64_t v) { return p.intern_integer(v); }
ExprId Qr(const ExprPool& p, std::int64_t n, std::int64_t d) { return rational_to_expr(p, BigRat::from_i64(n, d)); }
ExprId sym(const ExprPool& p, const char* n, Domain d = Domain::Real) { return p.intern_symbol(n, d, true); }
ExprId fn(const ExprPool& p, const char* name, ExprId a) { return p.intern_func(name, std::array<ExprId, 1>{a}); }

RatUniPoly P(std::initializer_list<std::int64_t> c) { return RatUniPoly::trim(RatUniPoly::from_i64s(c)); }

Matrix M(std::vector<std::vector<ExprId>> rows) { return *Matrix::from_rows(std::move(rows)); }

// ---------------------------------------------------------------- zero test

TEST(ZeroTest, LiteralsStructureAndProbe) {
  ExprPool p;
  const ExprId x = sym(p, "x"), oo = sym(p, "oo");
  EXPECT_EQ(zero_test(p, I(p, 0)), ZeroTest::Zero);
  EXPECT_EQ(zero_test(p, I(p, -1)), ZeroTest::NonZero);
  EXPECT_EQ(zero_test(p, float_from_f64(p, 53, -0.0)), ZeroTest::Zero);
  EXPECT_EQ(zero_test(p, float_from_f64(p, 53, std::numeric_limits<double>::quiet_NaN())), ZeroTest::NonZero);
  EXPECT_EQ(zero_test(p, x), ZeroTest::NonZero);  // not the zero function
  EXPECT_EQ(zero_test_core(p, fn(p, "exp", x), 0), ZeroTest::NonZero);
  EXPECT_EQ(zero_test_core(p, fn(p, "exp", oo), 0), ZeroTest::Unknown);
  EXPECT_EQ(zero_test_core(p, mul(p, {I(p, 0), fn(p, "abs", x)}), 0), ZeroTest::Zero);
  EXPECT_EQ(zero_test_core(p, pow(p, x, I(p, -1)), 0), ZeroTest::NonZero);
  // x² − (x + 1)(x − 1) − 1 is zero only after expansion.
  const ExprId e = add(p, {pow(p, x, I(p, 2)), mul(p, {I(p, -1), add(p, {x, I(p, 1)}), add(p, {x, I(p, -1)})}), I(p, -1)});
  EXPECT_EQ(zero_test(p, e), ZeroTest::Zero);
  // sqrt(8)^3 − 16·sqrt(2) vanishes once the square roots become rational powers.
  EXPECT_EQ(rewrite_sqrt_powers(p, pow(p, fn(p, "sqrt", I(p, 8)), I(p, 3)), 0), pow(p, I(p, 8), Qr(p, 3, 2)));
  EXPECT_EQ(rewrite_sqrt_powers(p, pow(p, fn(p, "sqrt", x), I(p, 2)), 0), pow(p, fn(p, "sqrt", x), I(p, 2)));
  // |x| − x is zero at every positive sample and non-zero for x < 0: undecided.
  EXPECT_EQ(zero_test(p, add(p, {fn(p, "abs", x), mul(p, {I(p, -1), x})})), ZeroTest::Unknown);
  EXPECT_FALSE(may_contain_non_finite(p, add(p, {x, I(p, 1)}), 0));
  EXPECT_TRUE(may_contain_non_finite(p, add(p, {x, oo}), 0));
  const ExprId i_unit = p.intern_symbol("I", Domain::Complex, true);
  EXPECT_EQ(imaginary_unit_power(p, pow(p, i_unit, I(p, 2))), std::optional<ExprId>(I(p, 2)));
  EXPECT_EQ(imaginary_unit_power(p, pow(p, sym(p, "I"), I(p, 2))), std::nullopt);
}

TEST(ZeroTest, NoteSlotIsPerThreadAndTakenOnce) {
  ExprPool p;
  record_zero_test_note(p, sym(p, "a"), false);
  record_zero_test_note(p, sym(p, "b"), true);
  std::optional<ZeroTestNote> seen_elsewhere;
  std::thread([&] { seen_elsewhere = take_zero_test_note(); }).join();
  EXPECT_FALSE(seen_elsewhere);
  std::optional<ZeroTestNote> n = take_zero_test_note();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, "b");
  EXPECT_EQ(n->code(), "E-MAT-004");
  EXPECT_FALSE(take_zero_test_note());
  clear_zero_test_note();
  EXPECT_FALSE(take_zero_test_note());
}

// ---------------------------------------------------------------- dense rational polynomials

TEST(RatUniPolyOps, DivisionGcdAndSmallOperations) {
  auto [q, r] = RatUniPoly::div_rem(P({-1, 0, 1}), P({-1, 1}));
  EXPECT_TRUE(qpoly_eq(q, P({1, 1})) && r.empty());
  auto [q2, r2] = RatUniPoly::div_rem(P({1}), P({0, 1}));
  EXPECT_TRUE(q2.empty() && qpoly_eq(r2, P({1})));
  EXPECT_FALSE(RatUniPoly::try_exquo(P({0, 0, 1}), P({-1, 1})));
  EXPECT_FALSE(RatUniPoly::try_exquo(P({1}), RatUniPoly()));
  EXPECT_THROW(RatUniPoly::exquo(P({0, 0, 1}), P({-1, 1})), FatalAssertion);
  EXPECT_THROW(RatUniPoly::div_rem(P({1}), RatUniPoly()), FatalAssertion);
  // g = s·a + t·b with g monic, checked by multiplying out.
  for (auto [a, b] : {std::pair{P({-1, 0, 1}), P({-1, 1})}, std::pair{P({2, 2}), RatUniPoly()},
                      std::pair{P({6, 5, 1}), P({-4, 0, 1})}, std::pair{P({1, 0, 1}), P({0, 1, 3})}}) {
    RatUniPoly::Gcdex e = RatUniPoly::gcd(a, b);
    EXPECT_TRUE(qpoly_eq(RatUniPoly::add(RatUniPoly::mul(e.s, a), RatUniPoly::mul(e.t, b)), e.g));
    EXPECT_TRUE(e.g.coeffs().back().is_one());
    EXPECT_TRUE(RatUniPoly::try_exquo(a, e.g) && (b.empty() || RatUniPoly::try_exquo(b, e.g)));
  }
  RatUniPoly::Gcdex z = RatUniPoly::gcd(RatUniPoly(), RatUniPoly());
  EXPECT_TRUE(z.s.empty() && z.g.empty() && qpoly_eq(z.t, P({1})));
  EXPECT_EQ(rational_pow(BigRat::from_i64(2), -3), BigRat::from_i64(1, 8));
  EXPECT_EQ(rational_pow(BigRat(), 0), BigRat::from_i64(1));
  EXPECT_THROW(rational_pow(BigRat(), -1), FatalAssertion);
  EXPECT_TRUE(qpoly_eq(poly_scale_x(P({1, 1, 1}), BigRat::from_i64(2)), P({1, 2, 4})));
  EXPECT_EQ(RatUniPoly::degree(RatUniPoly()), -1);
  EXPECT_TRUE(RatUniPoly::has_odd_degree(RatUniPoly()));
  EXPECT_FALSE(RatUniPoly::has_odd_degree(P({1, 0, 1})));
  EXPECT_TRUE(RatUniPoly::vanishes_at(P({-1, 0, 1}), BigRat::from_i64(-1)));
  EXPECT_TRUE(RatUniPoly::scale(P({1, 2}), BigRat()).empty());
  EXPECT_FALSE(quotient_entry(BigInt(3), BigInt(5), {BigRat::from_i64(1), BigRat::from_i64(2)}, BigInt(2)));
  auto qe = quotient_entry(BigInt(3), BigInt(5), {BigRat::from_i64(1), BigRat::from_i64(2)}, BigInt(-7));
  ASSERT_TRUE(qe);
  EXPECT_EQ(qe->value, BigInt(-10));
  EXPECT_EQ(qe->first, BigRat::from_i64(2));
}

// ---------------------------------------------------------------- Smith form over Q[x]

std::vector<RatUniPoly> smith_diag(std::vector<std::vector<RatUniPoly>> rows) {
  const RatPolyMatrix s = smith_form_qx(*RatPolyMatrix::from_rows(std::move(rows)));
  std::vector<RatUniPoly> d;
  for (std::size_t i = 0; i < std::min(s.rows, s.cols); ++i) d.push_back(s.at(i, i));
  return d;
}

void expect_diag(const std::vector<RatUniPoly>& got, const std::vector<RatUniPoly>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(qpoly_eq(got[i], want[i])) << "entry " << i;
}

TEST(SmithQx, InvariantFactors) {
  expect_diag(smith_diag({{P({4, 2})}}), {P({2, 1})});
  expect_diag(smith_diag({{P({0, 1}), P({0, 0, 1}), P({1, 1})}}), {P({1})});
  expect_diag(smith_diag({{P({0, 1}), P({-1})}, {P({1}), P({0, 1})}}), {P({1}), P({1, 0, 1})});
  expect_diag(smith_diag({{P({0, 1}), {}}, {{}, P({1, 1})}}), {P({1}), P({0, 1, 1})});
  expect_diag(smith_diag({{P({0, 1}), {}, {}}, {{}, P({0, 0, 1}), {}}, {{}, {}, P({1, 1})}}),
              {P({1}), P({0, 1}), P({0, 0, 1, 1})});
  EXPECT_TRUE(smith_form_qx(*RatPolyMatrix::from_rows({{}, {}})).entries.empty());
}

TEST(SmithQx, SingularInputIsTotal) {
  // A zero first row and column used to leave a zero before a non-zero diagonal entry, and the
  // divisibility repair then divided by the zero polynomial.
  expect_diag(smith_diag({{{}, {}}, {{}, P({0, 1})}}), {P({0, 1}), {}});
  expect_diag(smith_diag({{{}, {}, {}}, {{}, P({0, 1}), {}}, {{}, {}, P({1, 1})}}), {P({1}), P({0, 1, 1}), {}});
  expect_diag(smith_diag({{{}}}), {{}});
}

// ---------------------------------------------------------------- integer matrices

using test_support::Z;

TEST(IntegerMatrices, NestedRows) {
  EXPECT_EQ(integer_matrix_from_nested({})->rows, 0u);
  auto e = integer_matrix_from_nested(Z({{}, {5}}));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "row 1 has 1 columns, expected 0");
  EXPECT_EQ(integer_matrix_from_nested(Z({{1, 2}, {3}})).error().code(), "E-NFM-001");
  EXPECT_EQ(integer_matrix_from_nested(Z({{}, {}}))->rows, 2u);
}

TEST(IntegerMatrices, SimplifiedDiagonal) {
  ExprPool p;
  const ExprId x = sym(p, "x");
  const Matrix m = M({{add(p, {x, x}), I(p, 1)}, {I(p, 2), mul(p, {I(p, 3), I(p, 4)})}});
  const std::vector<ExprId> d = simplified_diagonal(m, 0, 2, p);
  EXPECT_EQ(fmt_expr(p, d[0]), "(x * 2)");
  EXPECT_EQ(d[1], I(p, 12));
}

// ---------------------------------------------------------------- exact values

TEST(RationalValue, PowersAreSizeCheckedBeforeTheyAreComputed) {
  ExprPool p;
  EXPECT_EQ(rational_value(p, pow(p, Qr(p, 2, 3), I(p, 3))), BigRat::from_i64(8, 27));
  EXPECT_EQ(rational_value(p, pow(p, I(p, 0), I(p, 0))), BigRat::from_i64(1));
  EXPECT_FALSE(rational_value(p, pow(p, I(p, 2), I(p, -1))));
  // 3^(2^31 − 1) has about 3.4·10⁹ bits: refused at once instead of computed.
  const test_support::Stopwatch watch;
  EXPECT_FALSE(rational_value(p, pow(p, I(p, 3), I(p, 2147483647))));
  EXPECT_LT(watch.busy(), std::chrono::seconds(2));
  EXPECT_EQ(rational_value(p, pow(p, I(p, -1), I(p, 2147483647))), BigRat::from_i64(-1));
}

// ---------------------------------------------------------------- fraction-free route

TEST(PolyDet, DeterminantAndMinorsOverFlint) {
  ExprPool p;
  const ExprId x = sym(p, "x"), y = sym(p, "y");
  bool singular = false;
  // diag(x, 1, 1, 1): det x, minor (0, 0) = 1, minor (1, 1) = x, off-diagonal minors 0.
  Matrix d = M({{x, I(p, 0), I(p, 0), I(p, 0)}, {I(p, 0), I(p, 1), I(p, 0), I(p, 0)},
                {I(p, 0), I(p, 0), I(p, 1), I(p, 0)}, {I(p, 0), I(p, 0), I(p, 0), I(p, 1)}});
  auto r = poly_det_and_minors_of(d, p, singular);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, x);
  EXPECT_EQ(r->second[0], I(p, 1));
  EXPECT_EQ(r->second[5], x);
  EXPECT_EQ(r->second[1], I(p, 0));
  // A zero first column is singular; sin(x) or a Float entry is not a polynomial.
  Matrix z = d;
  for (std::size_t i = 0; i < 4; ++i) z.entries[i * 4] = I(p, 0);
  z.entries[5] = x;
  EXPECT_FALSE(poly_det_and_minors_of(z, p, singular));
  EXPECT_TRUE(singular);
  Matrix s = d;
  s.entries[0] = fn(p, "sin", x);
  EXPECT_FALSE(poly_det_and_minors_of(s, p, singular));
  EXPECT_FALSE(singular);
  // A row swap and denominators: the determinant agrees with the masked expansion.
  Matrix w = M({{I(p, 0), mul(p, {Qr(p, 1, 2), x}), Qr(p, 1, 3), I(p, 0)}, {y, I(p, 1), x, I(p, 0)},
                {I(p, 1), y, I(p, 0), x}, {x, I(p, 0), I(p, 1), y}});
  auto rw = poly_det_and_minors_of(w, p, singular);
  ASSERT_TRUE(rw);
  const ExprId diff = simplify_expanded(add(p, {rw->first, mul(p, {I(p, -1), *Matrix::det(w, p)})}), p).value;
  EXPECT_EQ(zero_test(p, diff), ZeroTest::Zero);
  MinorMemo memo(w, p);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      const ExprId md = Matrix::minor_det(w, i, j, memo, p);
      const ExprId dd = simplify_expanded(add(p, {rw->second[i * 4 + j], mul(p, {I(p, -1), md})}), p).value;
      EXPECT_EQ(zero_test(p, dd), ZeroTest::Zero) << i << "," << j;
    }
  // The expansion estimate refuses (x + y)^4 everywhere (weight 16) and accepts (x + y)^3.
  const ExprId s3 = pow(p, add(p, {x, y}), I(p, 3)), s4 = pow(p, add(p, {x, y}), I(p, 4));
  Matrix e3 = M({{s3, s3, s3, s3}, {s3, s3, s3, s3}, {s3, s3, s3, s3}, {s3, s3, s3, s3}});
  Matrix e4 = M({{s4, s4, s4, s4}, {s4, s4, s4, s4}, {s4, s4, s4, s4}, {s4, s4, s4, s4}});
  poly_det_and_minors_of(e3, p, singular);
  EXPECT_TRUE(singular);  // accepted, and its equal rows make it singular
  EXPECT_FALSE(poly_det_and_minors_of(e4, p, singular));
  EXPECT_FALSE(singular);  // refused before any elimination
}

// ---------------------------------------------------------------- Putzer and the gate

TEST(Putzer, ConfluentAndDistinctGaps) {
  ExprPool p;
  std::vector<ExprId> gaps;
  GapOracle oracle(gaps);
  const Matrix n = M({{I(p, 0), I(p, 1)}, {I(p, 0), I(p, 0)}});
  auto e = putzer_exp(n, {I(p, 0), I(p, 0)}, I(p, 1), oracle, p);
  ASSERT_TRUE(e);
  EXPECT_EQ(matrix_text(*e, p), "[[1, 1], [0, 1]]");
  EXPECT_TRUE(gaps.empty());
  EXPECT_FALSE(putzer_exp(n, {}, I(p, 1), oracle, p));
  const ExprId a = sym(p, "a"), b = sym(p, "b"), t = sym(p, "t");
  const Matrix m = M({{a, I(p, 1)}, {I(p, 0), b}});
  auto g = putzer_exp(m, {a, b}, t, oracle, p);
  ASSERT_TRUE(g);
  EXPECT_EQ(gaps.size(), 1u);  // a − b, divided by once and recorded once
  EXPECT_FALSE(verify_matrix_exp(m, *putzer_exp(m, {a, b}, I(p, 1), oracle, p), p));
  // A triple eigenvalue: r₃ = t²/2·e^{μt}, so entry (0, 2) of a Jordan block is t²/2·e^{μt}.
  const ExprId mu = sym(p, "mu");
  const Matrix j = M({{mu, I(p, 1), I(p, 0)}, {I(p, 0), mu, I(p, 1)}, {I(p, 0), I(p, 0), mu}});
  gaps.clear();
  auto ej = putzer_exp(j, {mu, mu, mu}, t, oracle, p);
  ASSERT_TRUE(ej);
  const ExprId want = mul(p, {Qr(p, 1, 2), pow(p, t, I(p, 2)), fn(p, "exp", mul(p, {mu, t}))});
  EXPECT_EQ(zero_test(p, add(p, {ej->at(0, 2), mul(p, {I(p, -1), want})})), ZeroTest::Zero);
  EXPECT_TRUE(gaps.empty());
}

TEST(ExpGate, RefusesAWrongCandidateAndSkipsWhatItCannotEvaluate) {
  ExprPool p;
  const Matrix n = M({{I(p, 0), I(p, 1)}, {I(p, 0), I(p, 0)}});
  EXPECT_FALSE(verify_matrix_exp(n, M({{I(p, 1), I(p, 1)}, {I(p, 0), I(p, 1)}}), p));
  std::optional<std::string> r = verify_matrix_exp(n, M({{I(p, 1), Qr(p, 101, 100)}, {I(p, 0), I(p, 1)}}), p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rfind("the closed-form e^A disagrees with e^A computed by scaling and squaring: at entry (0, 1) the "
                     "closed form is 1.01 + 0i and the independent value is 1 + 0i (matrix norm 2.010000).",
                     0),
            0u);
  // Nothing evaluates (an unknown function): accepted; shapes that differ: accepted.
  const Matrix u = M({{p.intern_func("mystery", std::array<ExprId, 1>{I(p, 1)})}});
  EXPECT_FALSE(verify_matrix_exp(u, M({{I(p, 5)}}), p));
  EXPECT_FALSE(verify_matrix_exp(n, M({{I(p, 5)}}), p));
  EXPECT_FALSE(verify_matrix_exp(Matrix{}, Matrix{}, p));
}

TEST(MatrixExp, BudgetStopIsParkedNotAnUndecidedRefusal) {
  ExprPool p;
  std::vector<std::vector<ExprId>> rows(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[i].push_back(sym(p, ("e" + std::to_string(i) + std::to_string(j)).c_str()));
  const Matrix m = M(rows);
  budget_push(Budget{.max_steps = 4});
  auto r = rref(m, p);
  budget_pop();
  ASSERT_FALSE(r);
  ASSERT_TRUE(pending_budget_error_slot());
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-002");
  clear_zero_test_note();
}

// ---------------------------------------------------------------- exact kernels, stopped anywhere

// rows × cols seeded integers below 2^bits in absolute value; of rank `rank` (a product of
// random factors of that inner size) when it is less than both dimensions.
Matrix integer_matrix(const ExprPool& p, std::size_t rows, std::size_t cols, unsigned bits, std::size_t rank,
                      unsigned long seed) {
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, seed);
  const auto draw = [&](unsigned b) {
    BigInt v;
    mpz_urandomb(v.get(), state, b);
    if (mpz_tstbit(v.get(), 0)) mpz_neg(v.get(), v.get());
    return v;
  };
  const std::size_t inner = std::min({rank, rows, cols});
  const bool deficient = inner < std::min(rows, cols);
  std::vector<std::vector<BigInt>> left(rows), right(inner);
  if (deficient) {
    for (auto& r : left)
      for (std::size_t k = 0; k < inner; ++k) r.push_back(draw(bits / 2 + 1));
    for (auto& r : right)
      for (std::size_t j = 0; j < cols; ++j) r.push_back(draw(bits / 2 + 1));
  }
  std::vector<std::vector<ExprId>> out(rows);
  BigInt t;
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      BigInt v;
      if (deficient) {
        for (std::size_t k = 0; k < inner; ++k) mpz_addmul(v.get(), left[i][k].get(), right[k][j].get());
      } else {
        v = draw(bits);
      }
      out[i].push_back(p.intern_integer(v.get()));
    }
  gmp_randclear(state);
  return M(std::move(out));
}

// The coefficients of a matrix polynomial in its fresh variable, as text.
std::string coefficients_text(const ExprPool& p, ExprId poly, ExprId var) {
  auto u = unipoly::from_symbolic_cleared(p, poly, var);
  return u ? u->poly.to_string() : std::string("not a polynomial");
}

// Each kernel under a step budget that stops it at its k-th checkpoint, for k growing until it
// answers: every stop unwinds (the images, lifts and partial recombinations held at that moment
// are released; the leak checker of the sanitizer build sees any that is not) and parks the step
// error, and the first answer is the unbudgeted one. The matrices take every route: the
// determinant from a lifted divisor (order 64, 4-bit entries) and from primes alone (200-bit
// entries), the inverse from the images of many primes, the reduced form of a rank-deficient
// matrix certified with lifting (one non-pivot column) and with images (five), and the minimal
// polynomial proved on Krylov generators (a degree below the order).
TEST(ExactKernels, AStopAtAnyCheckpointUnwindsAndTheAnswerIsTheUnbudgetedOne) {
  ExprPool p;
  struct Case {
    const char* name;
    Matrix m;
    std::function<std::string(const Matrix&)> run;  // the answer's text, or "" after a stop
  };
  const auto det = [&](const Matrix& m) {
    auto r = Matrix::det(m, p);
    return r ? fmt_expr(p, *r) : std::string();
  };
  const auto inv = [&](const Matrix& m) {
    auto r = inverse(m, p);
    return r ? matrix_text(*r, p) : std::string();
  };
  const auto reduced = [&](const Matrix& m) {
    auto r = rref(m, p);
    return r ? matrix_text(r->matrix, p) : std::string();
  };
  const auto charpoly = [&](const Matrix& m) {
    auto r = characteristic_polynomial(m, p);
    return r ? coefficients_text(p, r->first, r->second) : std::string();
  };
  const auto minpoly = [&](const Matrix& m) {
    auto r = minimal_polynomial(m, p);
    return r ? coefficients_text(p, r->first, r->second) : std::string();
  };
  std::vector<std::vector<ExprId>> blocks(9, std::vector<ExprId>(9, I(p, 0)));
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      if (i / 3 == j / 3) blocks[i][j] = I(p, (i - j + 3) % 3 + 2 * (i % 3 == 0));
  std::vector<Case> cases = {
      {"det, lifted divisor", integer_matrix(p, 64, 64, 4, 64, 1), det},
      {"det, primes", integer_matrix(p, 12, 12, 200, 12, 2), det},
      {"inverse", integer_matrix(p, 12, 12, 200, 12, 3), inv},
      {"rref, one non-pivot column", integer_matrix(p, 30, 30, 40, 29, 4), reduced},
      {"rref, five", integer_matrix(p, 14, 14, 40, 9, 5), reduced},
      {"charpoly", integer_matrix(p, 10, 10, 100, 10, 6), charpoly},
      {"minpoly below the order", M(blocks), minpoly},
  };
  for (const Case& c : cases) {
    const std::string want = c.run(c.m);
    ASSERT_FALSE(want.empty()) << c.name;
    bool answered = false;
    for (std::uint64_t steps = 1; !answered; steps += steps / 4 + 1) {
      ASSERT_LT(steps, 1u << 20) << c.name;
      budget_push(Budget{.max_steps = steps});
      const std::string got = c.run(c.m);
      budget_pop();
      if (got.empty()) {
        std::optional<BudgetError> parked = take_pending_budget_error();
        ASSERT_TRUE(parked) << c.name << " at " << steps;
        EXPECT_EQ(parked->code(), "E-BUDGET-002") << c.name << " at " << steps;
      } else {
        EXPECT_EQ(got, want) << c.name << " at " << steps;
        EXPECT_FALSE(pending_budget_error_slot()) << c.name;
        answered = true;
      }
    }
  }
  clear_zero_test_note();
}

}  // namespace
}  // namespace talvoro::matrix_test
