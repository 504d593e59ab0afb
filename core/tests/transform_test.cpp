// The integral transforms where Python does not reach: the decision procedures of the side
// conditions, the recognisers, the error types' prefix rules, the core register, the service
// fourier_transform_core and the parked stop.
#include <gtest/gtest.h>

#include <string>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "transform/building_blocks.hpp"
#include "transform/fourier.hpp"
#include "transform/laplace.hpp"
#include "transform/side_conditions.hpp"
#include "transform/transform_error.hpp"
#include "transform/ztransform.hpp"
#include "expr_builder.hpp"

namespace talvoro::transform_test {
namespace {

using test_support::ExprBuilder;

// Gives each test its own pool, short builders for expressions, and a clean start for the state
// that outlives a test: the side condition register, the parked budget error and the cancel
// request.
struct TransformFixture : ::testing::Test {
  // Taking the conditions is what empties the register; the returned list is dropped on purpose.
  void SetUp() override {
    take_transform_side_conditions();
    pending_budget_error_slot().reset();
  }
  // A failed ASSERT leaves a test before its own clear_cancel, and a request left standing would
  // stop the transforms of later tests.
  void TearDown() override {
    clear_cancel();
    pending_budget_error_slot().reset();
  }
  ExprBuilder b;
  // A reference into b, so b has to be declared first.
  ExprPool& pool = b.pool;
  ExprId sym(const char* name, Domain d = Domain::Real) { return pool.intern_symbol(name, d, true); }
  ExprId n(long v) { return expr_from_i64(pool, v); }
  ExprId q(long p, long d) { return rational_to_expr(pool, BigRat::from_i64(p, d)); }
  ExprId pi() { return pool.intern_symbol("pi", Domain::Real, true); }
  ExprId i() { return imaginary_unit(pool); }
  std::string text(ExprId e) { return fmt_expr(pool, e); }
  // Renders facts for comparison as text, such as "a > 0". Any kind other than NonZero and
  // Positive is written as NonNegative without reading the fact's domain, so it suits InDomain
  // facts of that domain alone.
  std::vector<std::string> texts(const std::vector<Fact>& facts) {
    std::vector<std::string> out;
    for (const Fact& f : facts) {
      std::string t = text(f.expr);
      t += f.kind == FactKind::NonZero ? " ≠ 0" : f.kind == FactKind::Positive ? " > 0" : " ∈ NonNegative";
      out.push_back(t);
    }
    return out;
  }
};

// ---------------------------------------------------------------- side conditions

TEST_F(TransformFixture, RegisterIsReplacedAndTakenOnce) {
  // The second record overwrites the first instead of adding to it, so one fact remains, and
  // taking it leaves the register empty.
  const ExprId x = sym("x");
  record_transform_side_conditions({Fact{FactKind::NonZero, Domain::Real, x}});
  record_transform_side_conditions({Fact{FactKind::Positive, Domain::Real, x}});
  const auto first = take_transform_side_conditions();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].kind, FactKind::Positive);
  EXPECT_TRUE(take_transform_side_conditions().empty());
}

TEST_F(TransformFixture, PushNonzeroRecordsIrreducibleFactorsThatDoNotHold) {
  const ExprId p = sym("p", Domain::Positive), pq = sym("pq", Domain::NonZero), x = sym("x");
  const ExprId ka = sym("ka"), ke = sym("ke");
  SideConditions sc;
  push_nonzero(pool, sc, n(3));
  push_nonzero(pool, sc, p);
  // 2·p·pq needs no condition: the number is not zero and both symbols are declared nonzero or
  // positive.
  push_nonzero(pool, sc, mul(pool, {p, pq, n(2)}));
  EXPECT_TRUE(sc.facts().empty());
  push_nonzero(pool, sc, x);
  // (ka − ke)(ka + ke) = ka² − ke² gives its two factors; x again adds nothing.
  push_nonzero(pool, sc, add(pool, {pow(pool, ka, n(2)), neg_expr(pool, pow(pool, ke, n(2)))}));
  push_nonzero(pool, sc, x);
  ASSERT_EQ(sc.facts().size(), 3u);
  EXPECT_EQ(sc.facts()[0].expr, x);
  // The order of the two factors is left open. Each must contain both symbols, and the check after
  // the loop makes sure they are not the same factor twice.
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(sc.facts()[k].kind, FactKind::NonZero);
    EXPECT_TRUE(occurs_in(pool, sc.facts()[k].expr, ka) && occurs_in(pool, sc.facts()[k].expr, ke));
  }
  EXPECT_NE(sc.facts()[1].expr, sc.facts()[2].expr);
  // Not a polynomial in its symbols: the expression itself, unfactored.
  SideConditions other;
  // exp(x) − 1 and x^-1 are not polynomials in x, so they are recorded whole, in the order pushed.
  const ExprId e = add(pool, {func1(pool, "exp", x), n(-1)});
  push_nonzero(pool, other, e);
  push_nonzero(pool, other, pow(pool, x, n(-1)));
  EXPECT_EQ(texts(other.facts()), (std::vector<std::string>{text(e) + " ≠ 0", "x^-1 ≠ 0"}));
}

TEST_F(TransformFixture, PushPositiveOfEvenPowersAndDeclaredSymbols) {
  const ExprId x = sym("x"), c = sym("c", Domain::Complex), p = sym("p", Domain::Positive), r = sym("r", Domain::Positive);
  SideConditions sc;
  // For a real x, x² > 0 says the same as x ≠ 0, and so does x^-2 > 0. Both pushes reduce to one
  // NonZero fact, and the declared positive p adds none.
  push_positive(pool, sc, pow(pool, x, n(2)));
  push_positive(pool, sc, pow(pool, x, n(-2)));
  push_positive(pool, sc, p);
  EXPECT_EQ(texts(sc.facts()), (std::vector<std::string>{"x ≠ 0"}));
  SideConditions sc2;
  // The square of a complex number need not be positive (i² = −1), so the condition stays on c²
  // itself.
  push_positive(pool, sc2, pow(pool, c, n(2)));
  // The product of two positive symbols is recorded although it follows from their domains:
  // products are not analysed here. The repeated push adds nothing.
  push_positive(pool, sc2, mul(pool, {p, r}));
  push_positive(pool, sc2, mul(pool, {p, r}));
  // For NonZero the power is reduced to its base, so c² ≠ 0 becomes c ≠ 0, for a complex c as
  // well.
  push_nonzero(pool, sc2, pow(pool, c, n(2)));
  ASSERT_EQ(sc2.facts().size(), 3u);
  EXPECT_EQ(sc2.facts()[0], (Fact{FactKind::Positive, Domain::Real, pow(pool, c, n(2))}));
  EXPECT_EQ(sc2.facts()[1], (Fact{FactKind::Positive, Domain::Real, mul(pool, {p, r})}));
  EXPECT_EQ(sc2.facts()[2], (Fact{FactKind::NonZero, Domain::Real, c}));
}

TEST_F(TransformFixture, InDomainNonNegativeAndTheDecisionProcedures) {
  const ExprId a = sym("a"), nn = sym("nn", Domain::NonNegative), p = sym("p", Domain::Positive);
  SideConditions sc;
  // 0, 3/2, nn and p are already known to be nonnegative. The plain real a is not, and its second
  // push is a duplicate.
  for (ExprId e : {n(0), q(3, 2), nn, p, a, a})
    push_side_condition(pool, sc, Fact{FactKind::InDomain, Domain::NonNegative, e});
  EXPECT_EQ(texts(sc.facts()), (std::vector<std::string>{"a ∈ NonNegative"}));
  EXPECT_FALSE(fact_holds(pool, Fact{FactKind::InDomain, Domain::NonNegative, q(-1, 2)}));
  // False means "not established", not "refuted": 1 is real, yet this fact is not confirmed.
  EXPECT_FALSE(fact_holds(pool, Fact{FactKind::InDomain, Domain::Real, n(1)}));

  EXPECT_TRUE(is_provably_negative(pool, n(-3)));
  // The minus sign in front of a declared positive symbol is enough for a proof; in front of a
  // merely real one it is not, since −a is positive for a = −1.
  EXPECT_TRUE(is_provably_negative(pool, neg_expr(pool, p)));
  EXPECT_FALSE(is_provably_negative(pool, neg_expr(pool, a)));
  EXPECT_FALSE(is_provably_negative(pool, n(0)));

  // The structural test is deliberately narrow in what it accepts: exp(a) and 1 + pi are positive
  // for real a, but functions and sums are refused.
  EXPECT_FALSE(is_structurally_positive(pool, func1(pool, "exp", a)));
  EXPECT_FALSE(is_structurally_positive(pool, add(pool, {n(1), pi()})));
  EXPECT_TRUE(is_structurally_positive(pool, mul(pool, {n(2), pow(pool, pi(), q(1, 2))})));
  EXPECT_TRUE(is_structurally_positive(pool, float_from_f64(pool, 53, 0.25)));
  // The symbol pi stands for the constant only with the Real domain; the same name declared
  // Complex is another symbol.
  EXPECT_FALSE(is_structurally_positive(pool, pool.intern_symbol("pi", Domain::Complex, true)));
  EXPECT_FALSE(is_structurally_positive(pool, pow(pool, pi(), a)));

  const ExprId c = sym("c", Domain::Complex);
  // Sums, products and integer powers of real parts are accepted.
  EXPECT_TRUE(is_real_expr(pool, add(pool, {mul(pool, {a, p}), pow(pool, a, n(-3)), q(1, 2)})));
  EXPECT_FALSE(is_real_expr(pool, add(pool, {a, c})));
  // A square root of a real symbol can be imaginary, as for a = −1. The sine below is real but is
  // refused all the same, because functions are not looked into.
  EXPECT_FALSE(is_real_expr(pool, pow(pool, a, q(1, 2))));
  EXPECT_FALSE(is_real_expr(pool, func1(pool, "sin", a)));

  // facts_entail: Positive only by the fact itself; NonZero through −e, powers and products.
  const std::vector<Fact> facts{Fact{FactKind::Positive, Domain::Real, a}, Fact{FactKind::NonZero, Domain::Real, p}};
  EXPECT_TRUE(facts_entail(pool, facts, a, FactKind::Positive));
  // The declared domain of p is not consulted for Positive; the list says just p ≠ 0.
  EXPECT_FALSE(facts_entail(pool, facts, p, FactKind::Positive));
  EXPECT_TRUE(facts_entail(pool, facts, neg_expr(pool, a), FactKind::NonZero));
  // A product is nonzero when each factor is: −2 is a nonzero number, a^-3 follows from a > 0, and
  // p is listed.
  EXPECT_TRUE(facts_entail(pool, facts, mul(pool, {n(-2), pow(pool, a, n(-3)), p}), FactKind::NonZero));
  EXPECT_FALSE(facts_entail(pool, facts, pow(pool, a, q(1, 2)), FactKind::NonZero));
  // One factor without a fact, here c, is enough to lose the conclusion.
  EXPECT_FALSE(facts_entail(pool, facts, mul(pool, {a, c}), FactKind::NonZero));
  EXPECT_FALSE(facts_entail(pool, facts, mul(pool, {a, n(0)}), FactKind::NonZero));
  // fact_holds works without a list and uses the declared domains: p is positive, so p·p^5 is
  // nonzero.
  EXPECT_TRUE(fact_holds(pool, Fact{FactKind::NonZero, Domain::Real, mul(pool, {p, pow(pool, p, n(5))})}));
  EXPECT_FALSE(fact_holds(pool, Fact{FactKind::NonZero, Domain::Real, n(0)}));
  EXPECT_TRUE(fact_holds(pool, Fact{FactKind::Positive, Domain::Real, q(1, 7)}));
  // For Positive, by contrast, a product is not resolved into its factors.
  EXPECT_FALSE(fact_holds(pool, Fact{FactKind::Positive, Domain::Real, mul(pool, {p, p})}));
}

// ---------------------------------------------------------------- recognisers

TEST_F(TransformFixture, AffineAndMonomialRecognisers) {
  const ExprId x = sym("x"), y = sym("y");
  // Splits an expression into k·x + c with k and c free of x. The ids can be compared directly
  // because building the same expression again in one pool yields the same id.
  const auto a1 = affine_in(pool, add(pool, {mul(pool, {n(3), x}), n(1)}), x);
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->k, n(3));
  EXPECT_EQ(a1->c, n(1));
  const auto a2 = affine_in(pool, mul(pool, {x, y}), x);
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->k, y);
  EXPECT_EQ(a2->c, n(0));
  // An expression without x still matches, with k = 0, so a match alone does not show that x
  // occurs.
  const auto a3 = affine_in(pool, y, x);
  ASSERT_TRUE(a3);
  EXPECT_EQ(a3->k, n(0));
  EXPECT_EQ(a3->c, y);
  // Two x terms: the coefficients are summed unsimplified.
  const auto a4 = affine_in(pool, add(pool, {x, mul(pool, {y, x}), y}), x);
  ASSERT_TRUE(a4);
  EXPECT_EQ(a4->k, add(pool, {n(1), y}));
  EXPECT_FALSE(affine_in(pool, pow(pool, x, n(2)), x));
  EXPECT_FALSE(affine_in(pool, func1(pool, "sin", x), x));
  EXPECT_FALSE(affine_in(pool, add(pool, {pow(pool, x, n(2)), x}), x));
  // x·x is refused even when written as a product: after one x is taken out, the coefficient still
  // contains x.
  EXPECT_FALSE(affine_in(pool, mul(pool, {x, x}), x));
  // monomial_coefficient with key x²: the first occurrence, the rest free of x.
  const ExprId x2 = pow(pool, x, n(2));
  EXPECT_EQ(monomial_coefficient(pool, mul(pool, {n(5), x2, y}), x2, x), mul(pool, {n(5), y}));
  // With x² taken out of x²·x the remainder is x, which is not a constant coefficient.
  EXPECT_FALSE(monomial_coefficient(pool, mul(pool, {x2, x}), x2, x));
}

TEST_F(TransformFixture, QuadraticInX) {
  const ExprId x = sym("x"), a = sym("a");
  // −(x − 1)²/2 + a·x: the square is expanded term by term.
  const ExprId sq = pow(pool, add(pool, {x, n(-1)}), n(2));
  // Expanded, this is −x²/2 + (a + 1)·x − 1/2, which gives the three coefficients checked below.
  const auto qp = quadratic_in_x(pool, add(pool, {mul(pool, {q(-1, 2), sq}), mul(pool, {a, x})}), x);
  ASSERT_TRUE(qp);
  // The coefficients come back as unsimplified sums, so they are simplified before the comparison.
  EXPECT_EQ(simplified(pool, qp->a2), q(-1, 2));
  // Simplifying the difference to 0 keeps the check independent of the order in which a + 1 is
  // written.
  EXPECT_EQ(simplified(pool, add(pool, {qp->a1, neg_expr(pool, add(pool, {a, n(1)}))})), n(0));
  EXPECT_EQ(simplified(pool, qp->a0), q(-1, 2));
  // x² − x² has no quadratic part; two squares in one term, a square times x, sin x: none.
  EXPECT_FALSE(quadratic_in_x(pool, b.sum({pow(pool, x, n(2)), mul(pool, {n(-1), pow(pool, x, n(2))})}), x));
  // The first product has degree four and the second degree three, so neither can be a quadratic.
  EXPECT_FALSE(quadratic_in_x(pool, mul(pool, {sq, pow(pool, add(pool, {x, n(2)}), n(2))}), x));
  EXPECT_FALSE(quadratic_in_x(pool, mul(pool, {sq, x}), x));
  EXPECT_FALSE(quadratic_in_x(pool, func1(pool, "sin", x), x));
}

TEST_F(TransformFixture, ModulationFrequencyReadsOperandsAsTheyStand) {
  const ExprId x = sym("x");
  // Every case is the exponential of one product, and the expected answer is the factor left
  // beside 2, pi, i and x.
  const auto modulation = [&](IdList ops) { return modulation_frequency(pool, func1(pool, "exp", b.prod(ops)), x); };
  EXPECT_EQ(modulation({n(2), pi(), i(), n(3), x}), n(3));
  EXPECT_EQ(modulation({n(-1), n(2), pi(), i(), x}), n(-1));
  // With nothing left over the frequency is 1, not a failed match.
  EXPECT_EQ(modulation({n(2), pi(), i(), x}), n(1));
  // The operand 2 must be present as such: 4 is not split into 2·2, and −2 is not read as −1 times
  // 2, although −1 and 2 as separate operands match above.
  EXPECT_FALSE(modulation({n(4), pi(), i(), x}));
  EXPECT_FALSE(modulation({n(-2), pi(), i(), x}));
  // The second i would remain in the frequency, which is refused.
  EXPECT_FALSE(modulation({n(2), pi(), i(), i(), x}));
  EXPECT_FALSE(modulation({n(2), pool.intern_symbol("pi", Domain::Complex, true), i(), x}));
  // The exponent has to be a product; the added 1 makes it a sum, and no constant factor e is
  // split off.
  EXPECT_FALSE(modulation_frequency(pool, func1(pool, "exp", add(pool, {b.prod({n(2), pi(), i(), x}), n(1)})), x));
}

TEST_F(TransformFixture, ZRecognisers) {
  const ExprId z = sym("z"), w = sym("w");
  const ExprId cw = func1(pool, "cos", w), sw = func1(pool, "sin", w);
  // The denominator z² − 2z·cos w + 1, matched as z² + p·z + q with p = −2·cos w and q = 1.
  const ExprId d = add(pool, {pow(pool, z, n(2)), mul(pool, {n(-2), z, cw}), n(1)});
  const auto pq = monic_quadratic_in(pool, d, z);
  ASSERT_TRUE(pq);
  EXPECT_EQ(pq->first, mul(pool, {n(-2), cw}));
  EXPECT_EQ(pq->second, n(1));
  // A leading coefficient 2 is refused rather than divided out. The sum z² + z² + 1 below is the
  // same case, with the 2 spread over two terms.
  EXPECT_FALSE(monic_quadratic_in(pool, add(pool, {mul(pool, {n(2), pow(pool, z, n(2))}), n(1)}), z));
  EXPECT_FALSE(monic_quadratic_in(pool, b.sum({pow(pool, z, n(2)), pow(pool, z, n(2)), n(1)}), z));
  EXPECT_FALSE(monic_quadratic_in(pool, add(pool, {pow(pool, z, n(3)), n(1)}), z));
  // A leading coefficient that only simplifies to 1 counts.
  EXPECT_TRUE(monic_quadratic_in(pool, add(pool, {mul(pool, {q(1, 2), n(2), pow(pool, z, n(2))}), z}), z));

  // The pair holds the coefficients of z² and of z, in that order.
  const auto pn = quadratic_numerator(pool, add(pool, {mul(pool, {n(3), pow(pool, z, n(2))}), mul(pool, {w, z})}), z);
  ASSERT_TRUE(pn);
  EXPECT_EQ(pn->first, n(3));
  EXPECT_EQ(pn->second, w);
  // A numerator has no place for a constant term, so z + 1 does not match.
  EXPECT_FALSE(quadratic_numerator(pool, add(pool, {z, n(1)}), z));

  // Takes one z and one sin w out of the product and returns what is left, 1 if nothing is.
  EXPECT_EQ(match_factors(pool, mul(pool, {n(3), z, sw}), z, sw, z), n(3));
  EXPECT_EQ(match_factors(pool, mul(pool, {z, sw}), z, sw, z), n(1));
  // The second z would be left in the coefficient, which has to be free of z.
  EXPECT_FALSE(match_factors(pool, mul(pool, {z, z, sw}), z, sw, z));
  EXPECT_FALSE(match_factors(pool, mul(pool, {z, cw}), z, sw, z));

  EXPECT_EQ(z_degree(pool, add(pool, {pow(pool, z, n(2)), mul(pool, {n(3), z}), w}), z), 2u);
  // (z + 1)² is not expanded, so no degree is found even though it is a polynomial.
  EXPECT_FALSE(z_degree(pool, add(pool, {pow(pool, add(pool, {z, n(1)}), n(2)), n(1)}), z));
  // Anything free of z has degree 0, whatever function it contains. That differs from an empty
  // result, which means no degree could be read.
  EXPECT_EQ(z_degree(pool, func1(pool, "sin", w), z), 0u);
}

TEST_F(TransformFixture, InverseLaplaceBuildingBlocks) {
  const ExprId s = sym("s"), a = sym("a");
  // The exponents of repeated factors add up: s³·s has degree 4.
  EXPECT_EQ(degree_in(pool, mul(pool, {a, pow(pool, s, n(3)), s}), s), 4u);
  // Reads a single monomial, so a sum is refused, and so is a negative power.
  EXPECT_FALSE(degree_in(pool, add(pool, {s, n(1)}), s));
  EXPECT_FALSE(degree_in(pool, pow(pool, s, n(-1)), s));
  EXPECT_EQ(coeff_of_power(pool, mul(pool, {n(2), a, pow(pool, s, n(2))}), s, 2), mul(pool, {n(2), a}));
  EXPECT_EQ(coeff_of_power(pool, s, s, 1), n(1));
  // Another degree gives no result, not a coefficient of 0: a·s has degree 1 and 2 was asked for.
  EXPECT_FALSE(coeff_of_power(pool, mul(pool, {a, s}), s, 2));
  EXPECT_EQ(exact_sqrt(pool, q(9, 4)), q(3, 2));
  // Numerator and denominator must both be perfect squares; 9 is one, but 2 is not.
  EXPECT_FALSE(exact_sqrt(pool, q(2, 9)));
  EXPECT_FALSE(exact_sqrt(pool, n(-4)));
  // The root carries no absolute value, so its sign is not fixed: for a = −3 it is −6, whose
  // square is still 36. Callers may rely on the square, not on the sign.
  EXPECT_EQ(exact_sqrt(pool, mul(pool, {n(4), pow(pool, a, n(2))})), mul(pool, {n(2), a}));
  EXPECT_EQ(exact_sqrt(pool, pow(pool, a, n(6))), pow(pool, a, n(3)));
  // An odd exponent, including the plain symbol below with exponent 1, has no root without
  // fractional powers.
  EXPECT_FALSE(exact_sqrt(pool, pow(pool, a, n(3))));
  EXPECT_FALSE(exact_sqrt(pool, a));
}

TEST_F(TransformFixture, FourierNormaliseAndStripNegation) {
  const ExprId u = sym("u");
  // Removes the factor −1 and keeps the rest in order. A factor −2 is not split, so the next case
  // has nothing to strip.
  EXPECT_EQ(strip_negation(pool, mul(pool, {n(-1), u, n(3)})), mul(pool, {u, n(3)}));
  EXPECT_FALSE(strip_negation(pool, mul(pool, {n(-2), u})));
  // The sign can be dropped because the delta, the absolute value and even powers are even
  // functions.
  EXPECT_EQ(fourier_normalise(pool, func1(pool, "diracdelta", mul(pool, {n(-1), u}))), func1(pool, "diracdelta", u));
  EXPECT_EQ(fourier_normalise(pool, func1(pool, "abs", mul(pool, {n(-1), u}))), func1(pool, "abs", u));
  EXPECT_EQ(fourier_normalise(pool, pow(pool, mul(pool, {n(-1), u}), n(4))), pow(pool, u, n(4)));
  // An odd power would change sign, so the expression comes back as it was.
  EXPECT_EQ(fourier_normalise(pool, pow(pool, mul(pool, {n(-1), u}), n(3))), pow(pool, mul(pool, {n(-1), u}), n(3)));
  // exp(0) becomes 1 and factors of 1 vanish, which leaves the bare u.
  EXPECT_EQ(fourier_normalise(pool, b.prod({func1(pool, "exp", n(0)), u, n(1)})), u);
  EXPECT_EQ(fourier_normalise(pool, pow(pool, n(1), u)), n(1));
}

// ---------------------------------------------------------------- errors

TEST_F(TransformFixture, LaplaceErrorPrefixIsThirtyOneBytes) {
  // The length counts the space after the colon, and the cases below depend on it.
  ASSERT_EQ(kUnilateralRefutedPrefix.size(), 31u);
  const auto depth = LaplaceTransformError::no_rule("recursion depth exceeded");
  EXPECT_EQ(depth.message(), "laplace_transform: no rule for recursion depth exceeded");
  EXPECT_EQ(depth.code(), "E-TRANSFORM-001");
  // The prefix changes two things: the code becomes 004 and the words "no rule for" drop out of
  // the message.
  const auto refuted = LaplaceTransformError::no_rule("unilateral hypothesis refuted: shift");
  EXPECT_EQ(refuted.message(), "laplace_transform: unilateral hypothesis refuted: shift");
  EXPECT_EQ(refuted.code(), "E-TRANSFORM-004");
  // The prefix alone is enough; no reason has to follow it.
  EXPECT_EQ(LaplaceTransformError::no_rule("unilateral hypothesis refuted: ").code(), "E-TRANSFORM-004");
  // Without the final space this is 30 bytes, one short, so it is treated as ordinary text.
  const auto short_prefix = LaplaceTransformError::no_rule("unilateral hypothesis refuted:");
  EXPECT_EQ(short_prefix.code(), "E-TRANSFORM-001");
  EXPECT_EQ(short_prefix.message(), "laplace_transform: no rule for unilateral hypothesis refuted:");
  // The rule holds for the inverse direction too, which keeps its own name at the front of the
  // message.
  const auto advance = LaplaceTransformError::cannot_invert("unilateral hypothesis refuted: advance");
  EXPECT_EQ(advance.message(), "inverse_laplace_transform: unilateral hypothesis refuted: advance");
  EXPECT_EQ(advance.code(), "E-TRANSFORM-004");
  const auto apart_failed = LaplaceTransformError::cannot_invert("apart failed: apart: zero denominator");
  EXPECT_EQ(apart_failed.message(), "inverse_laplace_transform: cannot invert apart failed: apart: zero denominator");
  EXPECT_EQ(apart_failed.code(), "E-TRANSFORM-002");
  EXPECT_EQ(LaplaceTransformError::same_variable().code(), "E-TRANSFORM-003");
  EXPECT_EQ(*LaplaceTransformError::same_variable().remediation(),
            "pass distinct symbols for the time and frequency variables");
  EXPECT_EQ(refuted.remediation(), remediation_for_code("E-TRANSFORM-004"));
}

TEST_F(TransformFixture, FourierAndZErrorPrefixRules) {
  ASSERT_EQ(kConvergenceRefutedPrefix.size(), 32u);
  // The same rule as for Laplace with a prefix of 32 bytes, again including the final space.
  const auto exact = FourierTransformError::no_rule("convergence hypothesis refuted: ");
  EXPECT_EQ(fourier_error_code(exact), "E-TRANSFORM-013");
  EXPECT_EQ(exact.message(), "fourier_transform: convergence hypothesis refuted: ");
  const auto short_prefix = FourierTransformError::no_rule("convergence hypothesis refuted:");
  EXPECT_EQ(fourier_error_code(short_prefix), "E-TRANSFORM-011");
  EXPECT_EQ(short_prefix.message(), "fourier_transform: no rule for convergence hypothesis refuted:");
  EXPECT_EQ(FourierTransformError::same_variable().message(),
            "fourier_transform: space and frequency variables must differ");
  EXPECT_EQ(fourier_error_remediation(FourierTransformError::same_variable()),
            "pass distinct symbols for the space and frequency variables");
  // The sink writes into out, so the string has to be declared before it and read after the call.
  std::string out;
  StringSink sink(out);
  fourier_error_fmt(FourierTransformError::no_rule("recursion depth exceeded"), sink);
  EXPECT_EQ(out, "fourier_transform: no rule for recursion depth exceeded");

  EXPECT_EQ(ZTransformError::no_rule("recursion depth exceeded").message(),
            "z_transform: no rule for recursion depth exceeded");
  EXPECT_EQ(ztransform_error_code(ZTransformError::cannot_invert("x")), "E-TRANSFORM-102");
  EXPECT_EQ(ZTransformError::same_variable().message(), "z_transform: index and frequency variables must differ");
  EXPECT_EQ(ztransform_error_code(ZTransformError::same_variable()), "E-TRANSFORM-103");
  EXPECT_FALSE(ztransform_error_remediation(ZTransformError::no_rule("x")).empty());
}

// ---------------------------------------------------------------- entries

TEST_F(TransformFixture, LaplaceSameVariableLeavesTheCoreRegister) {
  const ExprId t = sym("t"), s = sym("s"), a = sym("a");
  // Shifting the step by a requires a ≥ 0, which this successful call leaves in the register.
  ASSERT_TRUE(laplace_transform(pool, func1(pool, "heaviside", add(pool, {t, neg_expr(pool, a)})), t, s));
  // Equal variables are refused before the register is touched, so the condition of the previous
  // call is still there to be taken.
  const auto r = laplace_transform(pool, t, t, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-TRANSFORM-003");
  EXPECT_EQ(texts(take_transform_side_conditions()), (std::vector<std::string>{"a ∈ NonNegative"}));
  // The inverse clears the register before its check.
  record_transform_side_conditions({Fact{FactKind::NonZero, Domain::Real, a}});
  EXPECT_FALSE(inverse_laplace_transform(pool, s, s, s));
  EXPECT_TRUE(take_transform_side_conditions().empty());
}

TEST_F(TransformFixture, FourierCoreIsAServiceThatLeavesTheRegister) {
  const ExprId x = sym("x"), xi = sym("xi"), a = sym("a");
  // A marker: if the core wrote to the register or cleared it, x ≠ 0 would not be found below.
  record_transform_side_conditions({Fact{FactKind::NonZero, Domain::Real, x}});
  // θ(x)·e^{−ax} → 1/(a + 2πiξ) with a > 0 returned, not recorded.
  const ExprId f = mul(pool, {func1(pool, "heaviside", x), func1(pool, "exp", mul(pool, {n(-1), a, x}))});
  const auto r = fourier_transform_core(pool, f, x, xi);
  ASSERT_TRUE(r);
  EXPECT_EQ(texts(r->facts), (std::vector<std::string>{"a > 0"}));
  EXPECT_TRUE(occurs_in(pool, r->value, xi));
  EXPECT_EQ(texts(take_transform_side_conditions()), (std::vector<std::string>{"x ≠ 0"}));
  // Equal variables are refused by the core itself, not just by the entry that wraps it.
  const auto same = fourier_transform_core(pool, f, x, x);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().code(), "E-TRANSFORM-012");
  // The entries record what the core returns.
  ASSERT_TRUE(fourier_transform(pool, f, x, xi));
  EXPECT_EQ(texts(take_transform_side_conditions()), (std::vector<std::string>{"a > 0"}));
}

TEST_F(TransformFixture, ZTransformNeverTouchesTheRegister) {
  // The index symbol is called nn because n is the fixture's integer builder; its printed name is
  // still n.
  const ExprId nn = sym("n"), z = sym("z"), c = sym("c");
  record_transform_side_conditions({Fact{FactKind::NonZero, Domain::Real, c}});
  ASSERT_TRUE(z_transform(pool, pow(pool, c, nn), nn, z));
  // A failing call is tried as well as a successful one, since either could have cleared the
  // register.
  EXPECT_FALSE(z_transform(pool, func1(pool, "tan", nn), nn, z));
  EXPECT_EQ(take_transform_side_conditions().size(), 1u);
  // The transform of c^n is the geometric rule's result after simplification, so both sides are
  // simplified forms.
  EXPECT_EQ(z_transform(pool, pow(pool, c, nn), nn, z).value(), simplified(pool, geometric_z(pool, c, z)));
}

TEST_F(TransformFixture, ACancellationIsParkedAndTheCallFails) {
  const ExprId t = sym("t"), s = sym("s"), x = sym("x"), xi = sym("xi");
  // The request stays in force until clear_cancel, so it stops the calls in the loop as well.
  request_cancel();
  const auto lt = laplace_transform(pool, t, t, s);
  ASSERT_FALSE(lt);
  // The transform's own error carries just a fixed text; the actual cause, with its code, waits in
  // the pending slot.
  EXPECT_EQ(lt.error().detail(), kTransformStoppedMessage);
  // Taking the error empties the slot, so the next one found there must come from a later call.
  auto parked = take_pending_budget_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->code(), "E-BUDGET-003");
  EXPECT_TRUE(take_transform_side_conditions().empty());
  // Runs the Fourier core, the inverse Laplace transform and the inverse z-transform in turn under
  // the same request.
  for (int k = 0; k < 3; ++k) {
    const bool failed = k == 0   ? !fourier_transform_core(pool, func1(pool, "diracdelta", x), x, xi)
                        : k == 1 ? !inverse_laplace_transform(pool, recip_expr(pool, s), s, t)
                                 : !inverse_z_transform(pool, s, s, t);
    EXPECT_TRUE(failed);
    // For the inverse z-transform just the failure is checked; the slot is not read.
    if (k < 2) {
      EXPECT_TRUE(take_pending_budget_error());
    }
  }
  clear_cancel();
  // With the request withdrawn the same call succeeds and parks nothing, so the stop leaves no
  // lasting effect.
  EXPECT_TRUE(laplace_transform(pool, t, t, s));
  EXPECT_FALSE(take_pending_budget_error());
}

TEST_F(TransformFixture, RecursionDepthIsCountedPerSumAndProductStep) {
  const ExprId x = sym("x"), xi = sym("xi"), nn = sym("n"), z = sym("z");
  // A sum nested 40 levels deep through products: each level is one sum and one product step.
  ExprId f = x;
  // Level k wraps the last expression as k-symbol·(f + 1). The symbols differ so that no two
  // levels share a factor, and 40 levels make 80 steps.
  for (int k = 0; k < 40; ++k) f = b.prod({sym(("k" + std::to_string(k)).c_str()), b.sum({f, n(1)})});
  const auto fr = fourier_transform_core(pool, f, x, xi);
  ASSERT_FALSE(fr);
  EXPECT_EQ(fr.error().message(), "fourier_transform: no rule for recursion depth exceeded");
  ExprId g = nn;
  // The same nesting around the index symbol, because the z-transform has a depth limit of its own
  // to report under its own name.
  for (int k = 0; k < 40; ++k) g = b.prod({sym(("m" + std::to_string(k)).c_str()), b.sum({g, n(1)})});
  const auto zr = z_transform(pool, g, nn, z);
  ASSERT_FALSE(zr);
  EXPECT_EQ(zr.error().message(), "z_transform: no rule for recursion depth exceeded");
}

}  // namespace
}  // namespace talvoro::transform_test
