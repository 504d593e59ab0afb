// The q-Zeilberger field, the term parser, the support analysis, the search, the exact sums, the
// side conditions and the cyclotomic arithmetic of the specialisation.
#include <gtest/gtest.h>

#include "budget/cancel.hpp"
#include "holonomic/qzeil/cyclotomic.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro::holonomic_qzeil_test {
namespace {

// Gives each test its own pool, the symbols q, n and k, and short builders for terms. The order of
// the fields matters, because C++ initialises them as declared: the symbols are interned in
// `pool`, and `ctx` is built from the pool and all three symbols.
struct QzFixture {
  ExprPool pool;
  ExprId q = pool.intern_symbol("q", Domain::Real, true);
  ExprId n = pool.intern_symbol("n", Domain::Real, true);
  ExprId k = pool.intern_symbol("k", Domain::Real, true);
  QTermContext ctx{pool, q, n, k};
  ExprId num(std::int64_t v) { return expr_from_i64(pool, v); }
  ExprId rat(long a, long b) { return pool.intern_rational(BigRat::from_i64(a, b).get()); }
  ExprId fn(std::string_view name, std::vector<ExprId> args) { return pool.intern_func(name, args); }
  ExprId qbin(ExprId a, ExprId b) { return fn("qbinomial", {a, b}); }
  ExprId neg(ExprId e) { return mul(pool, {num(-1), e}); }
  // Parses at depth 0 and returns the error text. An accepted term gives a marker string instead,
  // so a wrong acceptance shows up as a readable mismatch and the error of a successful result is
  // never read.
  std::string refusal(ExprId e) {
    auto t = q_term_from_expr(e, ctx, 0);
    return t ? std::string("<accepted>") : t.error().message();
  }
};

// Coefficients run from the constant term upwards, so {0, 2} is 2q and {1, -1, -1, 1} is 1 − q −
// q^2 + q^3.
QxFrac qz_qpoly(std::initializer_list<std::int64_t> c) { return QxFrac::from_poly(RatUniPoly::from_i64s(c)); }

// --- The field -------------------------------------------------------------------------------

TEST(QZeilbergerField, NormalFormsAndMonomials) {
  // The arguments of `monomial` are the coefficients of n, of k and the constant in the exponent
  // of q. (1, 0, 0) is q^n and (0, 1, 0) is q^k, which is the polynomial variable z of the outer
  // field.
  const QxyzFrac qn = QxyzFrac::monomial(1, 0, 0), qk = QxyzFrac::monomial(0, 1, 0);
  EXPECT_EQ(qn, QxyzFrac::from_coeff(qn_power(1)));
  // z itself is stored as the coefficient list 0, 1, hence two entries and a denominator of one.
  EXPECT_EQ(qk.num.c.size(), 2u);
  EXPECT_EQ(qk.den, QxyPoly::one());
  // q^3 / (q^k)^2.
  const QxyzFrac m = QxyzFrac::monomial(0, -2, 3);
  // Only the power of q^k moves into the denominator, as z^2. The factor q^3 is a constant with
  // respect to z and stays in the numerator.
  EXPECT_EQ(m.num, QxyPoly::constant(qzeil_wrap_value(q_power(3))));
  EXPECT_EQ(QxyPoly::degree(m.den), 2);
  // Replacing k by k + 1 turns q^k into q·q^k, so a shift is a multiplication by a power of q. The
  // next check does the same for n with step −1, which multiplies q^n by q^(−1).
  EXPECT_EQ(QxyzFrac::shift_k(qk, 1), QxyzFrac::mul(QxyzFrac::from_qx(q_power(1)), qk));
  EXPECT_EQ(QxyFrac::shift_n(qn_power(1), -1), QxyFrac::mul(qn_power(1), qzeil_wrap_value(q_power(-1))));
  EXPECT_EQ(QxyzFrac::reduce(QxyPoly{}, QxyPoly::one()), QxyzFrac::zero());
  // `reduce` returns a plain value even over a zero denominator, and that denominator is still
  // zero in the result. The caller has to look for it, whereas `inv` below reports the zero by
  // returning nothing.
  const QxyzFrac over_zero = QxyzFrac::reduce(QxyPoly::one(), QxyPoly{});
  EXPECT_TRUE(QxyPoly::is_zero(over_zero.den));
  // c·z / d with c, d constants of Q(q)(q^n) becomes (c/d)·z / 1.
  QxyPoly cz;
  cz.c = {QxyFrac::zero(), qzeil_wrap_value(qz_qpoly({0, 2}))};
  // Here c = 2q and d = q^n, so the coefficient of z becomes 2q·q^(−n) and the denominator is
  // exactly one. Equality of fractions relies on such constant denominators being absorbed.
  const QxyzFrac r = QxyzFrac::reduce(cz, QxyPoly::constant(qn_power(1)));
  EXPECT_EQ(r.den, QxyPoly::one());
  EXPECT_EQ(r.num.c[1], QxyFrac::mul(qzeil_wrap_value(qz_qpoly({0, 2})), qn_power(-1)));
  // The zeroth power of zero is one by convention, while a negative power and the inverse of zero
  // have no value.
  EXPECT_EQ(*QxyzFrac::pow(QxyzFrac::zero(), 0), QxyzFrac::one());
  EXPECT_FALSE(QxyzFrac::pow(QxyzFrac::zero(), -1));
  EXPECT_FALSE(QxyzFrac::inv(QxyzFrac::zero()));
  EXPECT_TRUE(QxyPoly::is_zero(QxyPoly::gcd(QxyPoly{}, QxyPoly{})));
  // The gcd with zero is the other operand up to a unit. The factor q^(2n) is a unit of the
  // coefficient field, so it is dropped and z remains.
  EXPECT_EQ(QxyPoly::gcd(QxyPoly{}, QxyPoly::scale(qk.num, qn_power(2))), qk.num);
  // 1/(q^k − q^n) is undefined at n = k.
  const QxyzFrac pole = *QxyzFrac::inv(QxyzFrac::sub(qk, qn));
  // `eval` takes n first and then k. At (2, 2) the denominator is q^2 − q^2 = 0 and there is no
  // value; at (0, 1) it is q − 1. Swapping the arguments would give 1 − q and fail the next check.
  EXPECT_FALSE(QxyzFrac::eval(pole, 2, 2));
  EXPECT_EQ(*QxyzFrac::eval(pole, 0, 1), QxFrac::reduce(RatUniPoly::from_i64s({1}), RatUniPoly::from_i64s({-1, 1})));
}

// (x − a)(x − b)/((x − a)(x − c)) cancels in z over Q(q)(q^n).
TEST(QZeilbergerField, ReductionCancelsTheGcdInZ) {
  const QxyzFrac qk = QxyzFrac::monomial(0, 1, 0);
  const QxyzFrac a = QxyzFrac::sub(qk, QxyzFrac::monomial(1, 0, 0));  // q^k − q^n
  const QxyzFrac b = QxyzFrac::sub(qk, QxyzFrac::from_qx(q_power(2)));
  const QxyzFrac c = QxyzFrac::add(qk, QxyzFrac::one());
  // The common factor z − q^n has a coefficient that depends on q^n, so cancelling it needs a gcd
  // in z over the whole coefficient field. Comparing coefficients in q alone would not find it.
  const QxyzFrac f = *QxyzFrac::div(QxyzFrac::mul(a, b), QxyzFrac::mul(a, c));
  EXPECT_EQ(f, *QxyzFrac::div(b, c));
  EXPECT_EQ(QxyzFrac::sub(f, f), QxyzFrac::zero());
  // The gcd comes back with leading coefficient 1 in z, which is why it can be compared directly
  // with the numerator of a.
  EXPECT_EQ(QxyPoly::gcd(QxyzFrac::mul(a, b).num, QxyzFrac::mul(a, c).num), a.num);
}

TEST(QZeilbergerField, DivisionCeilingAndCancellation) {
  // A remainder coefficient storing 6001 rationals (a numerator of 5998 coefficients, its
  // denominator 1 and the denominator one of Q(q)(q^n)) is refused; 6000 is divided.
  auto coefficient_of_size = [](std::size_t size) {
    // The three rationals not in this vector are the denominator of the Q(q) value and the
    // numerator and denominator of the outer one. Size 6000 therefore uses 5997 coefficients. They
    // are all 1, so no leading zero can be trimmed and the count is exact.
    std::vector<BigRat> c(size - 3, BigRat::from_i64(1));
    return qzeil_wrap_value(QxFrac::from_poly(RatUniPoly(std::move(c))));
  };
  QxyPoly z;
  z.c = {QxyFrac::zero(), QxyFrac::one()};
  for (std::size_t size : {6000u, 6001u}) {
    // The trip is state shared between calls. It is cleared before each division so that the
    // checks below read the outcome of this size and not of an earlier one.
    qzeil_field_trip() = std::monostate{};
    QxyPoly a;
    a.c = {QxyFrac::zero(), coefficient_of_size(size)};
    auto qr = QxyPoly::divrem(a, z);
    // The ceiling is inclusive: 6000 divides and leaves no trip, while 6001 returns nothing and
    // leaves the offending size in the trip, the only place where the reason can be read.
    if (size == 6000) {
      ASSERT_TRUE(qr);
      EXPECT_TRUE(std::holds_alternative<std::monostate>(qzeil_field_trip()));
    } else {
      EXPECT_FALSE(qr);
      ASSERT_TRUE(std::holds_alternative<QzeilCeilingTrip>(qzeil_field_trip()));
      EXPECT_EQ(std::get<QzeilCeilingTrip>(qzeil_field_trip()).size, 6001u);
    }
  }
  // The ceiling trip from the loop is removed first, so that the trip read after the cancelled
  // division is the one that division recorded.
  qzeil_field_trip() = std::monostate{};
  request_cancel();
  // Dividing z by one is trivial and well below the ceiling, so the pending cancel is what makes
  // it fail.
  EXPECT_FALSE(QxyPoly::divrem(z, QxyPoly::one()));
  ASSERT_TRUE(std::holds_alternative<BudgetError>(qzeil_field_trip()));
  // The cancel request is withdrawn before the checkpoint is asked. The stop it still reports
  // comes from the recorded trip, which outlives the request.
  clear_cancel();
  auto stop = qzeil_checkpoint();
  ASSERT_TRUE(stop);
  const std::string msg = stop->message();
  // The error code in brackets is 14 characters long and must end the message.
  EXPECT_EQ(msg.substr(msg.size() - 14), "[E-BUDGET-003]");
  // The budget error is also left pending beside the returned message. It is taken here, and the
  // trip is reset below, so that tests running later in the same process do not meet them.
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-003");
  qzeil_field_trip() = std::monostate{};
}

TEST(QZeilbergerField, ShiftQuotients) {
  // (q; q)_k under k -> k + 1 is 1 − q^(k+1).
  const QPochFactor qqk{QAffine{0, 0, 1}, 1, QAffine{0, 1, 0}, 1};
  EXPECT_EQ(*qpoch_shift_quotient(qqk, 0, 1), *qpoch_one_minus(QAffine{0, 1, 1}));
  // (q^k; q^2)_n: the first argument shifts by 1, not a multiple of 2.
  auto odd = qpoch_shift_quotient(QPochFactor{QAffine{0, 1, 0}, 2, QAffine{1, 0, 0}, 1}, 1, 0);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(),
            "q-holonomic: unsupported: (q^u; q^2)_v shifts its first argument by 1, which q^2 does not divide: the "
            "quotient is an infinite product and is outside the class this module supports");
  // (q^(2k); q^2)_n under k -> k + 1: (1 − q^(2n+2k)) / (1 − q^(2k)).
  auto even = qpoch_shift_quotient(QPochFactor{QAffine{0, 2, 0}, 2, QAffine{1, 0, 0}, 1}, 2, 0);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, *QxyzFrac::div(*qpoch_one_minus(QAffine{2, 2, 0}), *qpoch_one_minus(QAffine{0, 2, 0})));
  // Each unit of length shift adds one explicit factor, so 64 is the last shift accepted and 65
  // the first refused.
  EXPECT_TRUE(qpoch_shift_quotient(qqk, 0, 64));
  EXPECT_EQ(qpoch_shift_quotient(qqk, 0, 65).error().message(),
            "q-holonomic: unsupported: a shift quotient would expand to 65 explicit factors (limit 64)");
  // The zero affine form would give 1 − q^0 = 0, which could not serve as a divisor, so it is
  // refused. The next check shows that a base step of 0 is refused even when nothing is shifted.
  EXPECT_EQ(qpoch_one_minus(QAffine{}).error().code(), "E-HOLO-020");
  EXPECT_EQ(qpoch_shift_quotient(QPochFactor{QAffine{0, 0, 1}, 0, QAffine{}, 1}, 0, 0).error().code(), "E-HOLO-023");
  // A quadratic exponent with A = 1/2 under k -> k + 1: (1/2 + D) is not integral.
  QTerm half;
  // The quotient exponent is (k + 1)^2/2 − k^2/2 = k + 1/2. Its constant part would need a square
  // root of q, which lies outside the field.
  half.exponent.kk = BigRat::from_i64(1, 2);
  EXPECT_EQ(q_term_k_ratio(half).error().message(),
            "q-holonomic: unsupported: the quadratic exponent of q leaves Q(q)(q^n)(q^k) under the k-shift: its "
            "quotient exponent 1\u00b7k + 0\u00b7n + 1/2 is not integral");
  // q^(n²): k-quotient 1, n-quotient q^(2s·n + s²).
  QTerm nn;
  nn.exponent.nn = BigRat::from_i64(1);
  EXPECT_EQ(*q_term_k_ratio(nn), QxyzFrac::one());
  // With a shift of 2 the exponent grows by (n + 2)^2 − n^2 = 4n + 4, hence the monomial (4, 0,
  // 4).
  EXPECT_EQ(*q_term_n_ratio(nn, 2), QxyzFrac::monomial(4, 0, 4));
  QTerm zero;
  zero.prefactor = QxyzFrac::zero();
  // A shift of 0 gives the ratio one even for the zero term, where forming the quotient would mean
  // dividing zero by zero.
  EXPECT_EQ(*q_term_n_ratio(zero, 0), QxyzFrac::one());
  EXPECT_EQ(*QxFrac::pow(QxFrac::zero(), 0), QxFrac::one());
  // Zero raised to 2 gives no value here, so a caller cannot count on getting zero back. The
  // exponent 1025 is refused too, although the base is only the constant 2.
  EXPECT_FALSE(QxFrac::pow(QxFrac::zero(), 2));
  EXPECT_FALSE(QxFrac::pow(qz_qpoly({2}), 1025));
  EXPECT_EQ(*QxFrac::pow(qz_qpoly({0, 1}), -2), q_power(-2));
}

// --- The parser --------------------------------------------------------------------------------

TEST(QZeilbergerParser, RefusalTexts) {
  QzFixture f;
  struct Row {
    ExprId e;
    const char* text;
  };
  // Each row is compared with the complete message. The 0^k node is interned directly, so the
  // parser sees it as it stands. In the last row u is an integer multiple of n, so it is the size
  // of the coefficient that gets it refused, under the same text as a fractional one.
  const Row rows[] = {
      {f.n, "q-holonomic: not a q-hypergeometric term: n is not a q-hypergeometric factor"},
      {pow(f.pool, f.q, f.num(40)),
       "q-holonomic: not a q-hypergeometric term: exponent 40 is outside the supported range (|e| <= 32)"},
      {pow(f.pool, f.q, pow(f.pool, f.k, f.num(3))),
       "q-holonomic: not a q-hypergeometric term: q^(k^3) needs an exponent that is a polynomial of degree <= 2 in n "
       "and k"},
      {f.pool.intern(node::Pow{f.num(0), f.k}), "q-holonomic: not a q-hypergeometric term: zero raised to a symbolic power"},
      {pow(f.pool, add(f.pool, {f.num(1), f.q}), mul(f.pool, {f.k, f.rat(1, 2)})),
       "q-holonomic: not a q-hypergeometric term: the exponent (k * 1/2) is not integer-affine in n and k"},
      {f.fn("qbinomial", {f.n, f.k, f.num(1)}),
       "q-holonomic: not a q-hypergeometric term: qbinomial/3 is not a q-hypergeometric factor; supported heads are "
       "qpochhammer(u, d, v) and qbinomial(N, K)"},
      {f.fn("qpochhammer", {f.num(1), f.num(0), f.k}),
       "q-holonomic: invalid input: qpochhammer(u, d, v): the base step d must be at least 1"},
      {f.fn("qpochhammer", {f.num(1), float_from_f64(f.pool, 53, 2.0), f.k}),
       "q-holonomic: not a q-hypergeometric term: qpochhammer(u, d, v): d must be a positive integer literal"},
      {f.fn("qpochhammer", {f.num(1), f.num(1), mul(f.pool, {f.k, f.rat(1, 2)})}),
       "q-holonomic: not a q-hypergeometric term: qpochhammer(u, d, v): v must be integer-affine in n and k"},
      {f.fn("qpochhammer", {mul(f.pool, {f.num(1048577), f.n}), f.num(1), f.k}),
       "q-holonomic: not a q-hypergeometric term: qpochhammer(u, d, v): u must be integer-affine in n and k"},
  };
  for (const Row& r : rows) EXPECT_EQ(f.refusal(r.e), r.text) << fmt_expr(f.pool, r.e);
  // The last argument is the current nesting depth. A bare q parses at 64 and is refused at 65,
  // which pins the limit without building a deep expression.
  EXPECT_EQ(q_term_from_expr(f.q, f.ctx, 65).error().message(),
            "q-holonomic: not a q-hypergeometric term: expression nests deeper than the parser supports");
  EXPECT_TRUE(q_term_from_expr(f.q, f.ctx, 64));
}

TEST(QZeilbergerParser, Shapes) {
  QzFixture f;
  // True when the whole expression went into the rational prefactor, leaving no q-Pochhammer
  // factor and a zero quadratic exponent. A refused term also gives false.
  auto prefactor_only = [&](ExprId e) {
    auto t = q_term_from_expr(e, f.ctx, 0);
    return t && t->factors.empty() && t->exponent == QuadExponent{};
  };
  EXPECT_TRUE(prefactor_only(f.q));
  EXPECT_TRUE(prefactor_only(mul(f.pool, {pow(f.pool, f.q, f.n), pow(f.pool, f.q, f.k)})));
  // 32 is the largest literal exponent accepted; the refusal table above uses 40.
  EXPECT_TRUE(prefactor_only(pow(f.pool, f.q, f.num(32))));
  // q^(1/2) is not an element of Q(q), so it cannot join the prefactor and is kept as the constant
  // part of the exponent instead.
  auto half = q_term_from_expr(pow(f.pool, f.q, f.rat(1, 2)), f.ctx, 0);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->exponent.c, BigRat::from_i64(1, 2));
  // q^(k(k−1)/2): the pool writes the halving as a power of 2 with exponent −1.
  const ExprId tri = mul(f.pool, {f.k, add(f.pool, {f.k, f.num(-1)}), pow(f.pool, f.num(2), f.num(-1))});
  auto t = q_term_from_expr(pow(f.pool, f.q, tri), f.ctx, 0);
  ASSERT_TRUE(t) << t.error().message();
  // k(k − 1)/2 expands to k^2/2 − k/2, so the two coefficients are 1/2 and −1/2. Neither is an
  // integer, yet the term is accepted; integrality is only asked of the shift quotient.
  EXPECT_EQ(t->exponent.kk, BigRat::from_i64(1, 2));
  EXPECT_EQ(t->exponent.k, BigRat::from_i64(-1, 2));
  // 2^(n + 3k + 1) splits by variable: each step of k multiplies by z = 2^3 = 8, each step of n by
  // w = 2, and the constant part of the exponent leaves 2 in the prefactor.
  auto e2 = q_term_from_expr(pow(f.pool, f.num(2), add(f.pool, {f.n, mul(f.pool, {f.num(3), f.k}), f.num(1)})), f.ctx, 0);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->z, qz_qpoly({8}));
  EXPECT_EQ(e2->w, qz_qpoly({2}));
  EXPECT_EQ(e2->prefactor, QxyzFrac::from_qx(qz_qpoly({2})));
  auto qb = q_term_from_expr(f.qbin(f.n, f.k), f.ctx, 0);
  ASSERT_TRUE(qb);
  // [n; k]_q is (q; q)_n / ((q; q)_k (q; q)_(n−k)). The last factor checked here is the one of
  // length n − k with exponent −1.
  ASSERT_EQ(qb->factors.size(), 3u);
  EXPECT_EQ(qb->factors[2], (QPochFactor{QAffine{0, 0, 1}, 1, QAffine{1, -1, 0}, -1}));
  auto inv2 = q_term_from_expr(pow(f.pool, f.fn("qpochhammer", {f.num(1), f.num(1), f.k}), f.num(-2)), f.ctx, 0);
  ASSERT_TRUE(inv2);
  EXPECT_EQ(inv2->factors[0].e, -2);
  // A zeroth power keeps its factor with exponent 0 instead of dropping it, so code that walks the
  // factor list has to accept e = 0.
  auto zero_power = q_term_from_power(f.fn("qpochhammer", {f.num(1), f.num(1), f.k}), f.num(0), f.ctx, 0);
  ASSERT_TRUE(zero_power);
  EXPECT_EQ(zero_power->factors[0].e, 0);
}

// --- Support ----------------------------------------------------------------------------------

TEST(QZeilbergerSupport, WindowsAndReasons) {
  QzFixture f;
  const QTerm qb = *q_term_from_expr(f.qbin(f.n, f.k), f.ctx, 0);
  // The second argument is the shift in n. Bounds are stored as slope and intercept in n, so the
  // window 0 <= k <= n reads as (0, 0) and (1, 0), and a shift of 2 moves the upper bound to (1,
  // 2).
  const QSupport s0 = q_term_support(qb, 0, 0);
  EXPECT_TRUE(s0.finite);
  EXPECT_TRUE(s0.reason.empty());
  EXPECT_EQ(*s0.lo, (SupportBound{BigRat(), BigRat()}));
  EXPECT_EQ(*s0.hi, (SupportBound{BigRat::from_i64(1), BigRat()}));
  EXPECT_EQ(*q_term_support(qb, 2, 0).hi, (SupportBound{BigRat::from_i64(1), BigRat::from_i64(2)}));
  // A singular prefactor is recorded, and the support is still computed.
  QTerm sing = qb;
  // 1/(1 − q^k) is singular at k = 0, inside the window. The term is therefore not finite, but
  // both bounds are still reported.
  sing.prefactor = *QxyzFrac::inv(*qpoch_one_minus(QAffine{0, 1, 0}));
  const QSupport ss = q_term_support(sing, 0, 0);
  EXPECT_FALSE(ss.finite);
  EXPECT_EQ(ss.reason, "the rational prefactor may be singular at an integer k (its denominator is not a monomial in q^n, q^k)");
  EXPECT_TRUE(ss.hi && ss.lo);
  // (q; q)_(k−n) may be infinite where k − n <= −1 with n >= 0.
  QTerm kn;
  // At n = 1, k = 0 the length is −1 and the value is 1/(1 − q^0), which is infinite. One such
  // point is enough to lose finiteness.
  kn.factors = {QPochFactor{QAffine{0, 0, 1}, 1, QAffine{-1, 1, 0}, 1}};
  EXPECT_EQ(q_term_support(kn, 0, 0).reason,
            "the factor (q^(0n+0k+1); q^1)_(-1n+1k+0)^1 may be infinite at an integer k, so the summand is not "
            "everywhere finite");
  // (q^(−k); q)_(2k): vanishes for k >= 1, not at k = 0; the lower side is abandoned.
  QTerm neg;
  // For k = 1 the product is (1 − q^(−1))(1 − q^0) = 0, while for k = 0 it is empty and equals 1.
  // So k = 0 belongs to the support and the upper bound is 0, not −1.
  neg.factors = {QPochFactor{QAffine{0, -1, 0}, 1, QAffine{0, 2, 0}, 1}};
  const QSupport sn = q_term_support(neg, 0, 0);
  EXPECT_EQ(*sn.hi, (SupportBound{BigRat(), BigRat()}));
  EXPECT_FALSE(sn.lower_established);
  // (q; q^2)_k^(−1) never vanishes nor blows up; (q^n; q^2)_k is irregular.
  EXPECT_TRUE(std::holds_alternative<QNever>(qpoch_zero_constraints(QAffine{0, 0, 1}, 2, QAffine{0, 1, 0})));
  EXPECT_TRUE(std::holds_alternative<QIrregular>(qpoch_zero_constraints(QAffine{1, 0, 0}, 2, QAffine{0, 1, 0})));
  QTerm none;
  const QSupport sx = q_term_support(none, 0, 0);
  // Being finite and having an established support are separate facts. The empty term is finite
  // everywhere and still carries a reason, because nothing bounds k.
  EXPECT_TRUE(sx.finite);
  EXPECT_EQ(sx.reason, "no factor forces the summand to vanish for all large k, so its support in k was not established");
  // Bounds of different slopes keep the first; equal slopes keep the smaller intercept.
  const SupportBound a{BigRat::from_i64(1), BigRat::from_i64(3)}, b{BigRat::from_i64(2), BigRat::from_i64(1)},
      c{BigRat::from_i64(1), BigRat::from_i64(1)};
  // n + 3 and 2n + 1 cross at n = 2, so neither is smaller for all n and the first is kept. n + 1
  // is below n + 3 throughout and replaces it.
  EXPECT_EQ(*support_bound_pick(a, b, true), a);
  EXPECT_EQ(*support_bound_pick(a, c, true), c);
}

TEST(QZeilbergerSupport, ValuesAndBoundTexts) {
  EXPECT_EQ(affine_bound_text(BigRat::from_i64(2), BigRat::from_i64(-1)), "2*n - 1");
  EXPECT_EQ(affine_bound_text(BigRat::from_i64(1, 2), BigRat()), "1/2*n");
  EXPECT_EQ(affine_bound_text(BigRat::from_i64(-1), BigRat::from_i64(3)), "-n + 3");
  EXPECT_EQ(affine_bound_text(BigRat(), BigRat()), "0");
  // At n = 3 the bound n/2 is 3/2, which rounds down to 1 and up to 2.
  EXPECT_EQ(*affine_bound_floor(BigRat::from_i64(1, 2), BigRat(), 3), 1);
  EXPECT_EQ(*affine_bound_ceil(BigRat::from_i64(1, 2), BigRat(), 3), 2);
  EXPECT_EQ(qpochhammer_value(5, 1, 0)->value, QxFrac::one());
  // The arguments are u, d and v. For (−1, 1, 3) the exponents are −1, 0 and 1, and 1 − q^0 makes
  // the product zero. In the next check a length of −3 places the exponents 1, 0 and −1 in the
  // denominator, so the same factor becomes a pole.
  EXPECT_EQ(qpochhammer_value(-1, 1, 3)->value, QxFrac::zero());
  EXPECT_EQ(qpochhammer_value(2, 1, -3)->kind, QPochValue::Kind::Pole);
  // A length of 4097 is answered with the kind Undefined inside a successful result, so callers
  // must look at the kind and not only at whether the call succeeded.
  EXPECT_EQ(qpochhammer_value(1, 1, 4097)->kind, QPochValue::Kind::Undefined);
  // (q; q)_2 = (1 − q)(1 − q^2).
  EXPECT_EQ(qpochhammer_value(1, 1, 2)->value, QxFrac::from_poly(RatUniPoly::from_i64s({1, -1, -1, 1})));
  // A dense power of q that no memory can hold is refused before it is formed.
  auto huge = q_pow(INT64_MAX);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().code(), "E-BUDGET-006");
}

// --- The search and the driver ------------------------------------------------------------------

std::vector<std::pair<std::uint64_t, std::uint64_t>> qz_plan(std::uint64_t mo, std::uint64_t md, bool minimal) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  qzeil_walk_plan(mo, md, minimal, [&](std::uint64_t j, std::uint64_t d) {
    out.emplace_back(j, d);
    return true;
  });
  return out;
}

TEST(QZeilbergerSearch, PlanOrder) {
  // Orders 1 to 3 with degrees 0 to 6 make 3·7 = 21 pairs. Order 2 already starts after (1, 3),
  // before order 1 has used its degrees 4 to 6.
  const auto cheap = qz_plan(3, 6, false);
  ASSERT_EQ(cheap.size(), 21u);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> head{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {1, 4}, {2, 1}};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), cheap.begin()));
  EXPECT_EQ(cheap.back(), std::make_pair(std::uint64_t{3}, std::uint64_t{6}));
  const auto minimal = qz_plan(3, 6, true);
  ASSERT_EQ(minimal.size(), 21u);
  // The minimal plan uses up all seven degrees of order 1 before it tries order 2. That is what
  // lets a hit at order 2 be called minimal within the bounds.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(minimal[static_cast<std::size_t>(i)].first, 1u);
  // Every pair once, whatever the bounds.
  for (auto [mo, md] : {std::pair<std::uint64_t, std::uint64_t>{1, 9}, {5, 0}, {4, 2}}) {
    auto p = qz_plan(mo, md, false);
    // Once the pairs are sorted, duplicates would be neighbours, so the right count and no equal
    // neighbours show that nothing is repeated. Bounds (4, 2) give 4·3 = 12 pairs.
    std::sort(p.begin(), p.end());
    EXPECT_EQ(p.size(), mo * (md + 1));
    EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end());
  }
}

TEST(QZeilbergerSearch, ProbeAccountingAndMinimality) {
  QzFixture f;
  // Σ_k [n; k]_q satisfies an order-2 recurrence, found at (2, 0) after (1, 0) … (1, 3).
  auto c = q_zeilberger(f.qbin(f.n, f.k), f.q, f.n, f.k, f.pool, QZeilbergerOpts{});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->order, 2u);
  EXPECT_EQ(c->probes, 5u);
  // Order 1 was tried only up to degree 3 before the hit at (2, 0), so nothing is claimed about
  // minimality.
  EXPECT_FALSE(c->order_is_minimal);
  QZeilbergerOpts minimal;
  minimal.minimal = true;
  auto m = q_zeilberger(f.qbin(f.n, f.k), f.q, f.n, f.k, f.pool, minimal);
  ASSERT_TRUE(m);
  // Seven probes of order 1 and then (2, 0) make 8, three more than the default plan needs for the
  // same sum.
  EXPECT_EQ(m->probes, 8u);
  EXPECT_TRUE(m->order_is_minimal);
  ASSERT_EQ(m->derivation.size(), 1u);
  EXPECT_EQ(m->derivation[0].rule, "q_zeilberger_certificate");
  // The coefficients are primitive integer polynomials with a positive top coefficient of a_J.
  const QxFrac& top = m->coeff_polys.back().c.back();
  EXPECT_GT(top.num.coeffs().back().sign(), 0);
}

TEST(QZeilbergerSearch, RefusalsAndExhaustion) {
  QzFixture f;
  auto same = q_zeilberger(f.qbin(f.n, f.k), f.q, f.n, f.n, f.pool, QZeilbergerOpts{});
  EXPECT_EQ(same.error().message(),
            "q-holonomic: invalid input: q, the outer index n and the summation index k must be three distinct symbols");
  QZeilbergerOpts zero;
  zero.max_order = 0;
  // Both the term and the bounds are unacceptable here, and the error is the one for the term. The
  // bounds message appears only in the next check, where the term parses.
  EXPECT_EQ(q_zeilberger(f.n, f.q, f.n, f.k, f.pool, zero).error().code(), "E-HOLO-020");
  EXPECT_EQ(q_zeilberger(f.qbin(f.n, f.k), f.q, f.n, f.k, f.pool, zero).error().message(),
            "q-holonomic: invalid input: max_order and max_degree must both be at least 1");
  QZeilbergerOpts small;
  small.max_order = 1;
  small.max_degree = 1;
  EXPECT_EQ(q_zeilberger(f.qbin(f.n, f.k), f.q, f.n, f.k, f.pool, small).error().message(),
            "q-holonomic: search exhausted: no verified q-recurrence of order <= 1 with certificate degree <= 1 in q^k "
            "was found");
  // A geometric base (1 + q)^1024 in k makes every operand of the search pass the guard's
  // operand-size ceiling: every probe is refused, and the message says so.
  const ExprId big = pow(f.pool, pow(f.pool, add(f.pool, {f.num(1), f.q}), f.num(32)), f.num(32));
  QZeilbergerOpts wide;
  wide.max_order = 1;
  wide.max_degree = 2;
  const std::string refused =
      q_zeilberger(mul(f.pool, {pow(f.pool, big, f.k), f.qbin(f.n, f.k)}), f.q, f.n, f.k, f.pool, wide).error().message();
  // This note separates a search in which probes were refused from one that tried every
  // combination and found nothing, as with the small bounds above.
  EXPECT_NE(refused.find("(at least one (order, degree) combination within these bounds was refused"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("MAX_SYSTEM_CELLS = 4000"), std::string::npos);
}

TEST(QZeilbergerSearch, UnknownVerdictAndSums) {
  QzFixture f;
  // Σ_k q^(n·k)/(q; q)_k: a first-order recurrence, but the support in k is unbounded above.
  const ExprId term = mul(f.pool, {pow(f.pool, f.q, mul(f.pool, {f.n, f.k})),
                                   pow(f.pool, f.fn("qpochhammer", {f.num(1), f.num(1), f.k}), f.num(-1))});
  auto c = q_zeilberger(term, f.q, f.n, f.k, f.pool, QZeilbergerOpts{});
  ASSERT_TRUE(c) << c.error().message();
  // 1/(q; q)_k vanishes for negative k, so only the upper side is open. The recurrence is still
  // returned; what is lost is the conclusion that it holds for the sum.
  ASSERT_TRUE(std::holds_alternative<QBoundaryUnknown>(c->boundary));
  EXPECT_EQ(std::get<QBoundaryUnknown>(c->boundary).reason,
            "at the n-shift 0, no factor forces the summand to vanish for all large k, so its support in k was not "
            "established");
  // Without a bounded window there is no finite sum to add up, so the exact evaluation is refused
  // even for the single value n = 2.
  EXPECT_EQ(q_sum_at(c->term, 2, 0).error().code(), "E-HOLO-024");
  auto sp = specialize_at_root_of_unity(*c, 3, 1);
  ASSERT_TRUE(sp);
  // Specialising succeeds as a call but reports the status Unknown, and its reason carries the
  // generic one along. The comparison with `rfind(..., 0)` tests for a prefix.
  EXPECT_EQ(sp->status, QRootOfUnitySpecialization::Status::Unknown);
  EXPECT_EQ(sp->reason.rfind("the generic boundary verdict is already \"unknown\", so there is no proved Q(q) "
                             "recurrence for the sum to specialise: at the n-shift 0",
                             0),
            0u);
  const auto sc = q_boundary_side_conditions(c->boundary);
  ASSERT_EQ(sc.size(), 2u);
  EXPECT_EQ(sc[0].substr(sc[0].size() - 16), "and nothing more");
}

TEST(QZeilbergerSearch, SideConditionTexts) {
  // The verdict holds an optional pair of window texts and the first n it covers. Without a window
  // there are two conditions; with one, a third states which finite sum stands for the sum over
  // all k.
  const auto two = q_boundary_side_conditions(QBoundaryVanishes{std::nullopt, -3});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[0].find("for every integer n >= -3 at which"), std::string::npos);
  const auto three = q_boundary_side_conditions(QBoundaryVanishes{std::make_pair("0", "n"), 0});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2],
            "the sum over all integer k is the finite sum over 0 <= k <= n, where the summand was proved to vanish "
            "outside that window");
}

// --- Cyclotomic arithmetic and the specialisation ---------------------------------------------------

TEST(QZeilbergerCyclotomic, PolynomialsValuationsAndSpecialisation) {
  EXPECT_EQ(cyclotomic_poly(1), RatUniPoly::from_i64s({-1, 1}));
  // Order 0 is answered like order 1 instead of failing, so a caller that must reject 0 has to do
  // so itself.
  EXPECT_EQ(cyclotomic_poly(0), cyclotomic_poly(1));
  EXPECT_EQ(cyclotomic_poly(2), RatUniPoly::from_i64s({1, 1}));
  EXPECT_EQ(cyclotomic_poly(6), RatUniPoly::from_i64s({1, -1, 1}));
  EXPECT_EQ(cyclotomic_poly(12), RatUniPoly::from_i64s({1, 0, -1, 0, 1}));
  EXPECT_EQ(RatUniPoly::degree(cyclotomic_poly(15)), 8);
  EXPECT_EQ(RatUniPoly::degree(cyclotomic_poly(512)), 256);
  const RatUniPoly phi2 = cyclotomic_poly(2);
  auto frac = [](std::initializer_list<std::int64_t> n, std::initializer_list<std::int64_t> d) {
    return QxFrac::reduce(RatUniPoly::from_i64s(n), RatUniPoly::from_i64s(d));
  };
  EXPECT_EQ(*cyclotomic_valuation(phi2, frac({1, 1}, {0, 1})), 1);
  // q + 2q^2 + q^3 = q(1 + q)^2, so 1 + q divides it twice. A factor in the denominator counts
  // negatively, and zero has no valuation at all.
  EXPECT_EQ(*cyclotomic_valuation(phi2, frac({0, 1, 2, 1}, {1})), 2);
  EXPECT_EQ(*cyclotomic_valuation(phi2, frac({1}, {1, 1})), -1);
  EXPECT_FALSE(cyclotomic_valuation(phi2, QxFrac::zero()));
  // A value that vanishes at the root is a present result holding the empty polynomial, while a
  // pole gives no result. Callers must keep the two apart.
  EXPECT_TRUE(cyclotomic_specialize(phi2, frac({1, 1}, {1, -1}))->empty());
  EXPECT_FALSE(cyclotomic_specialize(phi2, frac({1}, {1, 1})));
  // Modulo 1 + q the variable is −1, so (2 + q)/(q − 2) becomes 1/(−3).
  EXPECT_EQ(*cyclotomic_specialize(phi2, frac({2, 1}, {-2, 1})), RatUniPoly::constant(BigRat::from_i64(-1, 3)));
}

TEST(QZeilbergerCyclotomic, SpecialisationOfAGaussianSum) {
  QzFixture f;
  auto c = q_zeilberger(f.qbin(f.n, f.k), f.q, f.n, f.k, f.pool, QZeilbergerOpts{});
  ASSERT_TRUE(c);
  // The second argument is the order of the root and the third is n. Orders 1 to 512 are accepted;
  // 0 and 513 are refused here, and 512 itself is used at the end of the test.
  EXPECT_EQ(specialize_at_root_of_unity(*c, 0, 3).error().message(),
            "q-holonomic: invalid input: the order of the root of unity must be between 1 and 512, got 0");
  EXPECT_EQ(specialize_at_root_of_unity(*c, 513, 3).error().code(), "E-HOLO-023");
  EXPECT_EQ(specialize_at_root_of_unity(*c, 2, -1).error().message(),
            "q-holonomic: invalid input: the boundary verdict covers n >= 0, so it cannot be specialised at n = -1");
  // At ζ_2 the term [2; 1]_q = 1 + q vanishes: it counts as non-zero in Q(q) but not in the
  // effective support.
  auto s = specialize_at_root_of_unity(*c, 2, 2);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->status, QRootOfUnitySpecialization::Status::Specializes);
  EXPECT_EQ(s->nonzero_terms, 3u);
  // At q = −1 the three terms for n = 2 are 1, 0 and 1, so k = 1 drops out and the support has a
  // gap in the middle.
  EXPECT_EQ(s->effective_support, (std::vector<std::int64_t>{0, 2}));
  const auto lines = specialization_side_conditions(*s);
  bool shrink = false;
  // The message is looked for by its prefix among all lines, so its position in the list does not
  // matter.
  for (const std::string& l : lines) shrink = shrink || l.rfind("the support shrank under specialisation: 1 of the 3", 0) == 0;
  EXPECT_TRUE(shrink);
  EXPECT_TRUE(specialize_at_root_of_unity(*c, 512, 0));
}

}  // namespace
}  // namespace talvoro::holonomic_qzeil_test
