/*
 * Checks how a logarithmic part with algebraic residues is decided on curves y² = P(x). Places and
 * their residue vectors are reduced to components with integer multiplicities, each component goes
 * to a torsion test, and the answers are combined into one verdict and order. Most of the
 * reduction tests swap in a scripted torsion test, so they need no real curve; later ones run the
 * real test on known curves. The pair functions are verified by an exact polynomial identity
 * instead of stored results, and the last test covers early stops by step budget and by
 * cancellation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmp.h>

#include "algebraic/trager_log.hpp"
#include "algebraic/trager_pairs.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro::algebraic_trager_test {
namespace {

using Kind = TorsionVerdict::Kind;

BigRat rq(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }
// Coefficients run from the constant term upwards, so {-2, 0, 1} is x² − 2.
RatUniPoly rpoly(std::initializer_list<std::int64_t> c) { return qpoly_trim(RatUniPoly::from_i64s(c)); }
ResidueVector rvec(std::initializer_list<BigRat> c) { return ResidueVector(c); }
// The parameters are x, then y, but the initializer takes y first. Swapping them would turn the
// point (0, 1) of y² = x⁵ − x + 1 into (1, 0), which is not on that curve.
PlaceResidue rplace(std::int64_t x, std::int64_t y) { return PlaceResidue{rq(y), rq(x), rq(1), 0, 1, false}; }

// The torsion test of a case: records every component it is asked about and answers from a list.
struct RecordingTest {
  std::vector<TorsionVerdict> answers;
  std::vector<TragerComponent> asked;
  TragerTorsionTest fn() {
    // The lambda captures this, so the RecordingTest must stay alive and in place while the
    // returned function is in use.
    return [this](const TragerComponent& c) -> std::expected<TorsionVerdict, BudgetError> {
      asked.push_back(c);
      // The push comes first, so question k reads answer k counted from zero. If more components
      // are asked about than answers exist, at() throws instead of reading past the end.
      return answers.at(asked.size() - 1);
    };
  }
};

// Prints integers without a denominator, as "2", and fractions as "3/4"; the expected component
// tables rely on this form.
std::string rstr(const BigRat& q) {
  char* p = mpq_get_str(nullptr, 10, q.get());
  std::string out(p);
  void (*release)(void*, std::size_t) = nullptr;
  // With a null buffer GMP allocates the string through its current allocator, so it must go back
  // through the matching free function, which also takes the block size: the string length plus
  // the terminator.
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(p, out.size() + 1);
  return out;
}

// Rational places come before conjugate ones, the same order as the rows of the expected tables.
std::vector<std::string> multiplicities(const TragerComponent& c) {
  std::vector<std::string> out;
  for (const RationalPlaceTerm& t : c.rational) out.push_back(rstr(t.coefficient));
  for (const ConjugatePlaceTerm& t : c.conjugate) out.push_back(rstr(BigRat(t.multiplicity)));
  return out;
}

const TorsionVerdict kTorsion1{Kind::Torsion, 1};

TEST(AlgebraicTrager, ReductionSplitsTheResiduesIntoIntegerComponents) {
  struct Case {
    const char* what;
    std::size_t rational_places;
    std::vector<ResidueVector> vectors;  // rational places' first, then one conjugate place's
    std::uint64_t dim;
    TragerVerdict want;
    std::vector<std::vector<std::string>> components;
  };
  // With 1/2 and 3/4 the least common scale is 4, which gives 2 and 3. Proportional vectors such
  // as (1,1) and (2,2) share one component. Entries past dim are ignored and absent ones count as
  // zero. Residues that are all zero give verdict 0 with order 1 and no question asked, while an
  // empty list of places gives verdict 2.
  const std::vector<Case> cases{
      {"no residues", 0, {}, 1, {2, 1}, {}},
      {"dim 0", 2, {rvec({rq(1)}), rvec({rq(2)})}, 0, {0, 1}, {}},
      {"all zero", 2, {rvec({rq(0)}), rvec({})}, 2, {0, 1}, {}},
      {"1 and 2", 2, {rvec({rq(1)}), rvec({rq(2)})}, 1, {0, 1}, {{"1", "2"}}},
      {"1/2 and 3/4", 2, {rvec({rq(1, 2)}), rvec({rq(3, 4)})}, 1, {0, 1}, {{"2", "3"}}},
      {"(1,0) and (0,1)", 2, {rvec({rq(1), rq(0)}), rvec({rq(0), rq(1)})}, 2, {0, 1}, {{"1", "0"}, {"0", "1"}}},
      {"(1,1) and (2,2)", 2, {rvec({rq(1), rq(1)}), rvec({rq(2), rq(2)})}, 2, {0, 1}, {{"1", "2"}}},
      {"longer than dim", 2, {rvec({rq(1), rq(5)}), rvec({rq(2)})}, 1, {0, 1}, {{"1", "2"}}},
      {"shorter than dim", 2, {rvec({rq(1)}), rvec({rq(0), rq(1)})}, 2, {0, 1}, {{"1", "0"}, {"0", "1"}}},
      // A conjugate place takes the row after the rational places; the coordinates are the
      // unreduced entries at the pivot columns: (2, 1) and (4, −1/3), scaled by 1 and by 3.
      {"with a conjugate place", 1, {rvec({rq(2), rq(4)}), rvec({rq(1), rq(-1, 3)})}, 2, {0, 1},
       {{"2", "1"}, {"12", "-1"}}},
  };
  for (const Case& c : cases) {
    std::vector<PlaceResidue> rp;
    std::vector<ResidueVector> rv, cv;
    std::vector<ConjugatePlace> cp;
    for (std::size_t i = 0; i < c.vectors.size(); ++i) {
      if (i < c.rational_places) {
        rp.push_back(rplace(static_cast<std::int64_t>(i), 1));
        rv.push_back(c.vectors[i]);
      } else {
        // The same place over the roots of x² − 2 serves every conjugate entry, because the
        // scripted test never reads its coordinates.
        cp.push_back(ConjugatePlace{rpoly({-2, 0, 1}), rpoly({0, 1}), rpoly({1}), BigInt(), false});
        cv.push_back(c.vectors[i]);
      }
    }
    // Four answers exceed the two components the largest case expects, so a surplus component
    // shows up as a count mismatch below. Order 1 leaves the combined order at 1.
    RecordingTest rec{std::vector<TorsionVerdict>(4, kTorsion1), {}};
    EXPECT_EQ(trager_log_part_with(rp, rv, cp, cv, c.dim, rec.fn()), c.want) << c.what;
    ASSERT_EQ(rec.asked.size(), c.components.size()) << c.what;
    for (std::size_t k = 0; k < rec.asked.size(); ++k) EXPECT_EQ(multiplicities(rec.asked[k]), c.components[k]) << c.what;
    for (const TragerComponent& comp : rec.asked)
      for (const ConjugatePlaceTerm& t : comp.conjugate) EXPECT_FALSE(t.all_roots) << c.what;
  }
}

// Order 0 marks input that was rejected, in contrast to the order 1 of an undecided verdict on
// matching lists.
TEST(AlgebraicTrager, MismatchedListsAreUndecidedWithoutATest) {
  RecordingTest rec{{kTorsion1}, {}};
  const std::vector<PlaceResidue> three{rplace(0, 1), rplace(1, 1), rplace(2, 1)};
  EXPECT_EQ(trager_log_part_with(three, {rvec({rq(1)}), rvec({rq(-1)})}, {}, {}, 1, rec.fn()), (TragerVerdict{2, 0}));
  const std::vector<ConjugatePlace> one{ConjugatePlace{rpoly({-2, 0, 1}), rpoly({0, 1}), rpoly({1}), BigInt(), false}};
  EXPECT_EQ(trager_log_part_with({}, {}, one, {}, 1, rec.fn()), (TragerVerdict{2, 0}));
  EXPECT_TRUE(rec.asked.empty());
  EXPECT_FALSE(trager_components(three, {rvec({rq(1)})}, {}, {}, 1));
}

TEST(AlgebraicTrager, ComponentsRebuildEveryResidue) {
  // Residue i = Σ_k (multiplicity_ik / L_k)·basis_k exactly, the basis rows carry 1 at their own
  // pivot and 0 at the others, and L_k is the least scale (gcd(L_k, multiplicities) = 1).
  std::vector<PlaceResidue> rp;
  std::vector<ResidueVector> rv;
  std::uint64_t seed = 12345;
  const auto next = [&seed](std::int64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The high bits are used because the low bits of a generator modulo 2^64 repeat with short
    // periods. The shift leaves 31 bits, so the cast cannot turn negative.
    return static_cast<std::int64_t>((seed >> 33) % static_cast<std::uint64_t>(m));
  };
  for (int i = 0; i < 9; ++i) {
    rp.push_back(rplace(i, 1));
    ResidueVector v;
    for (int j = 0; j < 5; ++j) v.push_back(rq(next(11) - 5, next(6) + 1));
    if (i % 3 == 2) v[4] = rq(0), v[2] = v[0] + v[1];  // keep the rank below the width
    rv.push_back(std::move(v));
  }
  auto comps = trager_components(rp, rv, {}, {}, 5);
  ASSERT_TRUE(comps);
  ASSERT_FALSE(comps->empty());
  for (std::size_t k = 0; k < comps->size(); ++k) {
    const TragerComponent& c = (*comps)[k];
    for (std::size_t l = 0; l < comps->size(); ++l)
      EXPECT_EQ(c.basis[(*comps)[l].pivot], rq(k == l ? 1 : 0));
    // A scale of 8 for 1/2 and 3/4 would give 4 and 6, and the gcd of all three would be 2; a gcd
    // of 1 rules out such a common factor.
    BigInt g = c.scale;
    for (const RationalPlaceTerm& t : c.rational) mpz_gcd(g.get(), g.get(), mpq_numref(t.coefficient.get()));
    EXPECT_EQ(g, BigInt::from_i64(1));
  }
  for (std::size_t i = 0; i < rv.size(); ++i)
    for (std::size_t j = 0; j < 5; ++j) {
      BigRat sum;
      for (const TragerComponent& c : *comps) {
        BigRat coord;
        mpq_div(coord.get(), c.rational[i].coefficient.get(), BigRat(c.scale).get());
        sum = sum + coord * c.basis[j];
      }
      EXPECT_EQ(sum, rv[i][j]) << i << "," << j;
    }
}

TEST(AlgebraicTrager, OrdersCombineByTheirLeastCommonMultiple) {
  const std::vector<PlaceResidue> rp{rplace(0, 1), rplace(1, 1)};
  const std::vector<ResidueVector> rv{rvec({rq(1), rq(0)}), rvec({rq(0), rq(1)})};
  struct Case {
    std::vector<TorsionVerdict> answers;
    TragerVerdict want;
    std::size_t asked;
  };
  // The orders 65536 and 65537 are coprime, so their least common multiple is 4295032832, just
  // above the unsigned 32-bit range, and the verdict must be undecided. The asked counts pin the
  // early exit: the first answer other than torsion settles the verdict, even when a later one
  // would be a proof.
  const std::vector<Case> cases{
      {{{Kind::Torsion, 4}, {Kind::Torsion, 6}}, {0, 12}, 2},
      {{{Kind::Torsion, 65536}, {Kind::Torsion, 65537}}, {2, 1}, 2},
      {{{Kind::NotTorsion, 0}, {Kind::Undecided, 0}}, {1, 1}, 1},
      {{{Kind::Undecided, 0}, {Kind::NotTorsion, 0}}, {2, 1}, 1},
      {{{Kind::Torsion, 3}, {Kind::NotTorsion, 0}}, {1, 1}, 2},
  };
  for (const Case& c : cases) {
    RecordingTest rec{c.answers, {}};
    EXPECT_EQ(trager_log_part_with(rp, rv, {}, {}, 2, rec.fn()), c.want);
    EXPECT_EQ(rec.asked.size(), c.asked);
  }
}

TEST(AlgebraicTrager, VerdictsOfTheTorsionTestOnGenusTwoCurves) {
  // y² = x⁵ − x: residues ±√−1 at the Weierstrass points (±i, 0). The component (i, 0) − (−i, 0)
  // is not principal, and twice it is div((x − i)/(x + i)): order 2.
  const RatUniPoly x5mx = rpoly({0, -1, 0, 0, 0, 1});
  // Each place is given by the polynomial θ² + 1, then x and y as polynomials in θ. The residue
  // vectors are coordinates on 1 and θ, so (0, 1) and (0, −1) yield one component with
  // multiplicities 1 and −1.
  const std::vector<ConjugatePlace> weier{
      ConjugatePlace{rpoly({1, 0, 1}), rpoly({0, 1}), RatUniPoly{}, BigInt(), false},
      ConjugatePlace{rpoly({1, 0, 1}), rpoly({0, -1}), RatUniPoly{}, BigInt(), false}};
  EXPECT_EQ(trager_log_part(2, x5mx, {}, {}, weier, {rvec({rq(0), rq(1)}), rvec({rq(0), rq(-1)})}, 2),
            (TragerVerdict{0, 2}));
  // y² = x⁵ − x + 1: (1, 1) − (0, 1) has infinite order (its multiples up to 40 are checked over Q
  // in the torsion tests); as the rational component beside any other it is a proof.
  const RatUniPoly f = rpoly({1, -1, 0, 0, 0, 1});
  EXPECT_EQ(trager_log_part(2, f, {rplace(1, 1), rplace(0, 1)}, {rvec({rq(1)}), rvec({rq(-1)})}, {}, {}, 1),
            (TragerVerdict{1, 1}));
  // Genus one is outside the torsion test: undecided.
  EXPECT_EQ(trager_log_part(2, rpoly({1, 0, 0, 1}), {rplace(0, 1), rplace(0, -1)}, {rvec({rq(1)}), rvec({rq(-1)})}, {},
                            {}, 1)
                .verdict,
            2u);
}

TEST(AlgebraicTrager, PairFunctionsSatisfyTheirNormEquation) {
  // g = V·y + s·√d·U with divisor k·(a, s·√d) − k·∞ means g·g^σ = V²·P − d·s²·U² vanishes only
  // over x = a: it is c·(x − a)^k.
  struct Case {
    const char* what;
    RatUniPoly P;
    std::int64_t a;
    std::uint64_t k;
    std::int64_t d;
  };
  const RatUniPoly U = rpoly({1, 1});
  // Builds P = d·U² + tail, so y − √d·U has norm P − d·U² = tail. With tail x⁵ the norm vanishes
  // only at x = 0, to order 5, which gives the expected k without a search.
  const auto dU2 = [&](std::int64_t d, const RatUniPoly& tail) {
    return qpoly_add(qpoly_scale(qpoly_mul(U, U), rq(d)), tail);
  };
  const std::vector<Case> cases{
      {"2(1+x)² + x⁵", dU2(2, rpoly({0, 0, 0, 0, 0, 1})), 0, 5, 2},
      {"2(1+x)² + x³", dU2(2, rpoly({0, 0, 0, 1})), 0, 3, 2},
      {"−2(1+x)² + x⁵", dU2(-2, rpoly({0, 0, 0, 0, 0, 1})), 0, 5, -2},
      // (2, 3) has order 6 on y² = x³ + 1.
      {"x³ + 1 at (2, 3)", rpoly({1, 0, 0, 1}), 2, 6, 1},
  };
  for (const Case& c : cases) {
    auto fn = trager_pair_function(c.P, rq(c.a), 48);
    // There are two layers: the outer result fails when the computation is stopped, the inner one
    // is empty when no function was found.
    ASSERT_TRUE(fn) << c.what;
    ASSERT_TRUE(*fn) << c.what;
    const TragerPairFunction& h = **fn;
    EXPECT_EQ(h.k, c.k) << c.what;
    EXPECT_EQ(h.d, BigInt::from_i64(c.d)) << c.what;
    const RatUniPoly norm = qpoly_sub(qpoly_mul(qpoly_mul(h.V, h.V), c.P),
                                      qpoly_scale(qpoly_mul(h.U, h.U), BigRat(h.d) * h.s * h.s));
    const RatUniPoly xa = qpoly_pow(rpoly({-c.a, 1}), static_cast<std::uint32_t>(h.k));
    // Fixing the degree first makes the index k below valid and its coefficient nonzero; that
    // coefficient is the free constant c.
    ASSERT_EQ(qpoly_degree(norm), static_cast<std::int64_t>(h.k)) << c.what;
    EXPECT_TRUE(qpoly_eq(norm, qpoly_scale(xa, norm[static_cast<std::size_t>(h.k)]))) << c.what;
  }
  // (3, 5) has infinite order on y² = x³ − 2; even degree and a root of P are outside.
  auto none = trager_pair_function(rpoly({-2, 0, 0, 1}), rq(3), 48);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*trager_pair_function(rpoly({1, 1, 0, 0, 1}), rq(0), 48));
  EXPECT_FALSE(*trager_pair_function(rpoly({-1, 0, 0, 1}), rq(1), 48));
}

TEST(AlgebraicTrager, StopsOfTheBudgetAreReturned) {
  budget_push(Budget{.max_steps = 3});
  auto stopped = trager_pair_function(rpoly({-2, 0, 0, 1}), rq(3), 48);
  // The pop comes before the assertions because a failing ASSERT returns at once and would leave
  // the budget in force for later tests. The cancel request is cleared early for the same reason.
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");
  request_cancel();
  auto cancelled = trager_pair_function(rpoly({-2, 0, 0, 1}), rq(3), 48);
  clear_cancel();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), "E-BUDGET-003");
}

}  // namespace
}  // namespace talvoro::algebraic_trager_test
