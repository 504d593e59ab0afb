#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "algebraic/torsion_order.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "ffield/mumford.hpp"
#include "ffield/mumford_modp.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro::algebraic_torsion_test {
namespace {

using Kind = TorsionVerdict::Kind;

BigRat tq(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }
RatUniPoly tpoly(std::initializer_list<std::int64_t> c) { return qpoly_trim(RatUniPoly::from_i64s(c)); }

RationalPlaceTerm tplace(std::int64_t x, std::int64_t y, BigRat c) { return RationalPlaceTerm{tq(x), tq(y), std::move(c), {}, false}; }
RationalPlaceTerm tinfinity(BigRat c) { return RationalPlaceTerm{tq(0), tq(0), std::move(c), {}, true}; }

TorsionVerdict tverdict(const RatUniPoly& f, const std::vector<RationalPlaceTerm>& places,
                        const std::vector<ConjugatePlaceTerm>& conj = {}, std::uint64_t n = 2) {
  auto v = divisor_torsion_order(n, f, places, conj);
  EXPECT_TRUE(v.has_value());
  return v.value_or(TorsionVerdict{});
}

// --- An independent model of the Jacobian of y² = F(x) over GF(p), genus 2, F monic of degree 5 ---

std::uint64_t tmod(std::int64_t a, std::uint64_t p) {
  const std::int64_t r = a % static_cast<std::int64_t>(p);
  return static_cast<std::uint64_t>(r < 0 ? r + static_cast<std::int64_t>(p) : r);
}

std::uint64_t teval(const FpPoly& f, std::uint64_t x, std::uint64_t p) {
  std::uint64_t r = 0;
  for (auto it = f.rbegin(); it != f.rend(); ++it) r = (r * x + *it) % p;
  return r;
}

// Every reduced pair (u, v): u = 1; u = x − a with v² = F(a); u = x² + c1·x + c0 with v linear and
// u | v² − F. Reduced pairs stand for the classes one-to-one, so this lists the group.
std::vector<FpMumford> tall_reduced_pairs(const FpPoly& F, std::uint64_t p) {
  auto norm = [](FpPoly a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
    return a;
  };
  std::vector<FpMumford> out{{FpPoly{1}, FpPoly{}}};
  for (std::uint64_t a = 0; a < p; ++a)
    for (std::uint64_t v = 0; v < p; ++v)
      if (v * v % p == teval(F, a, p)) out.push_back({FpPoly{(p - a) % p, 1}, norm(FpPoly{v})});
  for (std::uint64_t c0 = 0; c0 < p; ++c0)
    for (std::uint64_t c1 = 0; c1 < p; ++c1)
      for (std::uint64_t v0 = 0; v0 < p; ++v0)
        for (std::uint64_t v1 = 0; v1 < p; ++v1) {
          // w = v² − F, reduced modulo x² + c1 x + c0 from the top down.
          std::vector<std::uint64_t> w(6, 0);
          w[0] = v0 * v0 % p;
          w[1] = 2 * v0 * v1 % p;
          w[2] = v1 * v1 % p;
          for (std::size_t i = 0; i < F.size(); ++i) w[i] = (w[i] + p - F[i]) % p;
          for (std::size_t k = 5; k >= 2; --k) {
            const std::uint64_t t = w[k];
            w[k] = 0;
            w[k - 1] = (w[k - 1] + p - t * c1 % p) % p;
            w[k - 2] = (w[k - 2] + p - t * c0 % p) % p;
          }
          if (w[0] == 0 && w[1] == 0) out.push_back({FpPoly{c0, c1, 1}, norm(FpPoly{v0, v1})});
        }
  return out;
}

// #J(GF(p)) = (N1² + N2)/2 − p from the point counts over GF(p) and GF(p²), GF(p²) = GF(p)(√n) for
// a non-residue n; z ∈ GF(p²) is a square exactly when its norm is a square in GF(p).
std::uint64_t tjacobian_order_from_points(const FpPoly& F, std::uint64_t p) {
  auto chi = [p](std::uint64_t z) -> std::int64_t {
    if (z % p == 0) return 0;
    std::uint64_t r = 1, b = z % p;
    for (std::uint64_t e = (p - 1) / 2; e > 0; e >>= 1, b = b * b % p)
      if (e & 1) r = r * b % p;
    return r == 1 ? 1 : -1;
  };
  std::uint64_t n = 2;
  while (chi(n) != -1) ++n;
  std::int64_t N1 = 1, N2 = 1;  // one point over ∞
  for (std::uint64_t x = 0; x < p; ++x) N1 += 1 + chi(teval(F, x, p));
  for (std::uint64_t a = 0; a < p; ++a)
    for (std::uint64_t b = 0; b < p; ++b) {
      // F(a + b√n) by Horner in GF(p²).
      std::uint64_t ra = 0, rb = 0;
      for (auto it = F.rbegin(); it != F.rend(); ++it) {
        const std::uint64_t na = (ra * a + rb * b % p * n + *it) % p;
        const std::uint64_t nb = (ra * b + rb * a) % p;
        ra = na;
        rb = nb;
      }
      const std::uint64_t norm = (ra * ra % p + p - rb * rb % p * n % p) % p;
      N2 += (ra == 0 && rb == 0) ? 1 : 1 + chi(norm);
    }
  return static_cast<std::uint64_t>((N1 * N1 + N2) / 2 - static_cast<std::int64_t>(p));
}

bool tis_identity(const FpMumford& d) { return d.u == FpPoly{1} && d.v.empty(); }

TEST(AlgebraicTorsion, JacobianModPMatchesBruteForce) {
  // y² = x⁵ + 3x + 1 and y² = x⁵ − x + 2, squarefree modulo the primes below.
  const std::vector<std::pair<std::vector<std::int64_t>, std::uint64_t>> cases{
      {{1, 3, 0, 0, 0, 1}, 7}, {{1, 3, 0, 0, 0, 1}, 11}, {{2, -1, 0, 0, 0, 1}, 13}};
  for (const auto& [coeffs, p] : cases) {
    FpPoly F;
    for (std::int64_t c : coeffs) F.push_back(tmod(c, p));
    ASSERT_EQ(fp_poly_gcd_by_divrem(F, fp_poly_derivative(F, p), p), FpPoly{1});
    const FpCurve curve{F, p, 2};
    const auto group = tall_reduced_pairs(F, p);
    const std::uint64_t order = group.size();
    EXPECT_EQ(order, tjacobian_order_from_points(F, p)) << p;
    std::set<std::pair<FpPoly, FpPoly>> members;
    for (const auto& d : group) members.insert({d.u, d.v});
    const FpMumford id{FpPoly{1}, FpPoly{}};
    for (std::size_t i = 0; i < group.size(); ++i) {
      const FpMumford& d = group[i];
      const FpMumford sum_id = cantor_add_mod_p(curve, d, id);
      EXPECT_EQ(sum_id.u, d.u);
      EXPECT_EQ(sum_id.v, d.v);
      EXPECT_TRUE(tis_identity(cantor_add_mod_p(curve, d, fp_mumford_negate(p, d))));
      EXPECT_TRUE(tis_identity(fp_mumford_mul(curve, order, d)));
      // The order found by repeated addition kills d, divides #J, and no proper divisor kills d.
      const auto o = class_order_mod_p(curve, d);
      ASSERT_TRUE(o && o->found);
      EXPECT_EQ(order % o->order, 0u);
      EXPECT_TRUE(tis_identity(fp_mumford_mul(curve, o->order, d)));
      for (std::uint64_t q = 2; q <= o->order; ++q) {
        if (o->order % q == 0) {
          EXPECT_FALSE(tis_identity(fp_mumford_mul(curve, o->order / q, d)));
        }
      }
      // Closure, commutativity and associativity on a spread of triples.
      const FpMumford& e = group[(i * 7 + 3) % group.size()];
      const FpMumford& f = group[(i * 13 + 5) % group.size()];
      const FpMumford de = cantor_add_mod_p(curve, d, e);
      EXPECT_TRUE(members.count({de.u, de.v})) << p << " " << i;
      const FpMumford ed = cantor_add_mod_p(curve, e, d);
      EXPECT_EQ(de.u, ed.u);
      EXPECT_EQ(de.v, ed.v);
      const FpMumford l = cantor_add_mod_p(curve, de, f);
      const FpMumford r = cantor_add_mod_p(curve, d, cantor_add_mod_p(curve, e, f));
      EXPECT_EQ(l.u, r.u);
      EXPECT_EQ(l.v, r.v);
    }
  }
}

TEST(AlgebraicTorsion, OrderCandidateFromLocalOrders) {
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const std::vector<std::pair<Pairs, std::optional<std::uint64_t>>> cases{
      {{{3, 2}, {5, 2}}, 2},
      {{{3, 4}, {5, 2}}, std::nullopt},  // the exponents of 2 differ
      {{{3, 1}, {5, 3}}, 3},             // 3 is lost only at p = 3
      {{{3, 3}, {5, 1}}, std::nullopt},  // at p = 3 the exponent of 3 exceeds the common value 0
      {{{3, 6}, {5, 6}, {7, 6}}, 6},
      {{{3, 1}, {5, 1}}, 1},
  };
  for (const auto& [pairs, want] : cases) EXPECT_EQ(torsion_order_candidate(pairs), want);
}

TEST(AlgebraicTorsion, CandidateStepTruncatesAndTrims) {
  const std::vector<BigRat> a{tq(1), tq(0)}, b{tq(2), tq(0)}, c{tq(0), tq(3), tq(0), tq(0)};
  EXPECT_FALSE(torsion_candidate_step(BigInt::from_i64(5), a, b, c, true, BigInt::from_i64(4)));  // 4 div 5 = 0
  EXPECT_FALSE(torsion_candidate_step(BigInt::from_i64(-5), a, b, c, true, BigInt::from_i64(4)));
  const std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::int64_t>> quotients{
      {{7, 2}, 3}, {{-7, 2}, -3}, {{7, -2}, -3}, {{-7, -2}, 3}, {{6, 3}, 2}};
  for (const auto& [nd, want] : quotients) {
    auto r = torsion_candidate_step(BigInt::from_i64(nd.second), a, b, c, false, BigInt::from_i64(nd.first));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->q, BigInt::from_i64(want)) << nd.first << " div " << nd.second;
    EXPECT_EQ(r->first, (std::vector<BigRat>{tq(1)}));
    EXPECT_EQ(r->second, b);  // copied as it is
    EXPECT_EQ(r->third, (std::vector<BigRat>{tq(0), tq(3)}));
    EXPECT_FALSE(r->flag);
  }
}

// Multiplies the divisor Σ n_i·((x_i, y_i) − ∞) out over Q on the monic model of y² = f (f of odd
// degree, leading coefficient 1 here) and reports whether k·D is the identity.
bool tkills_over_q(const RatUniPoly& f, std::uint64_t g, const std::vector<std::pair<std::pair<BigRat, BigRat>, std::int64_t>>& pts,
                   std::uint64_t k) {
  const MonicCurve curve{f, g};
  MumfordPair acc{RatUniPoly::from_i64s({1}), RatUniPoly{}};
  for (const auto& [xy, n] : pts) {
    MumfordPair t = *mumford_mul(curve, static_cast<std::uint64_t>(n < 0 ? -n : n), mumford_of_place(xy.first, xy.second));
    acc = cantor_add(curve, acc, n < 0 ? mumford_negate(t) : t);
  }
  const MumfordPair r = *mumford_mul(curve, k, acc);
  return qpoly_degree(r.u) == 0;
}

TEST(AlgebraicTorsion, DivisorOrdersOnOddModels) {
  const RatUniPoly x5mx = tpoly({0, -1, 0, 0, 0, 1});  // y² = x⁵ − x
  // (0, 0) is a Weierstrass point: 2·((0,0) − ∞) = div(x). Any positive multiple normalises to 1.
  for (const BigRat& c : {tq(1), tq(1, 2), tq(3)})
    EXPECT_EQ(tverdict(x5mx, {tplace(0, 0, c)}), (TorsionVerdict{Kind::Torsion, 2}));
  // Two Weierstrass points with coefficients 2 and 4 normalise to 1 and 2: (0,0) − ∞ is the class.
  EXPECT_EQ(tverdict(x5mx, {tplace(0, 0, tq(2)), tplace(1, 0, tq(4))}), (TorsionVerdict{Kind::Torsion, 2}));

  // y² = x⁵ + 1: y − 1 = x⁵/(y + 1) vanishes to order 5 at (0, 1), so 5·((0,1) − ∞) is principal.
  const RatUniPoly x5p1 = tpoly({1, 0, 0, 0, 0, 1});
  EXPECT_EQ(tverdict(x5p1, {tplace(0, 1, tq(1))}), (TorsionVerdict{Kind::Torsion, 5}));
  // (0,1) − (0,−1) = 2·((0,1) − ∞) − div(x): order 5 as well; the ∞ coefficient is not read.
  EXPECT_EQ(tverdict(x5p1, {tplace(0, 1, tq(1)), tplace(0, -1, tq(-1)), tinfinity(tq(0))}),
            (TorsionVerdict{Kind::Torsion, 5}));
  for (std::uint64_t k = 1; k < 5; ++k) EXPECT_FALSE(tkills_over_q(x5p1, 2, {{{tq(0), tq(1)}, 1}}, k));
  EXPECT_TRUE(tkills_over_q(x5p1, 2, {{{tq(0), tq(1)}, 1}}, 5));
  // (0,1) + (0,−1) − 2∞ = div(x): the trivial class.
  EXPECT_EQ(tverdict(x5p1, {tplace(0, 1, tq(1)), tplace(0, -1, tq(1)), tinfinity(tq(-2))}),
            (TorsionVerdict{Kind::Torsion, 1}));

  // y² = x⁵ − x + 1: (1, 1) − (0, 1) has no multiple up to 40 that is principal, and the orders
  // modulo the primes contradict any finite order.
  const RatUniPoly g2 = tpoly({1, -1, 0, 0, 0, 1});
  EXPECT_EQ(tverdict(g2, {tplace(1, 1, tq(1)), tplace(0, 1, tq(-1))}).kind, Kind::NotTorsion);
  for (std::uint64_t k = 1; k <= 40; ++k)
    EXPECT_FALSE(tkills_over_q(g2, 2, {{{tq(1), tq(1)}, 1}, {{tq(0), tq(1)}, -1}}, k)) << k;

  // A non-monic model: y² = 4x⁵ + 4 is y² = x⁵ + 1 with y doubled, so (0, 2) has order 5.
  EXPECT_EQ(tverdict(tpoly({4, 0, 0, 0, 0, 4}), {tplace(0, 2, tq(1))}), (TorsionVerdict{Kind::Torsion, 5}));
}

TEST(AlgebraicTorsion, EvenModelsMoveARootToInfinity) {
  // y² = x⁶ + x: (x + 1) and x have divisors 2·(−1,0) − ∞₁ − ∞₂ and 2·(0,0) − ∞₁ − ∞₂, so the
  // class of (−1,0) − (0,0) has order 2; with the root 0 sent to ∞ the divisor (−1,0) alone is it.
  const RatUniPoly f = tpoly({0, 1, 0, 0, 0, 0, 1});
  EXPECT_EQ(tverdict(f, {tplace(-1, 0, tq(1))}), (TorsionVerdict{Kind::Torsion, 2}));
  // Both rational roots are points of the divisor: no root is left to move.
  EXPECT_EQ(tverdict(f, {tplace(-1, 0, tq(1)), tplace(0, 0, tq(-1))}).kind, Kind::Undecided);
  // A non-zero coefficient over ∞ on an even model, and a conjugate term.
  EXPECT_EQ(tverdict(f, {tplace(-1, 0, tq(1)), tinfinity(tq(-1))}).kind, Kind::Undecided);
  ConjugatePlaceTerm c{tpoly({1, 0, 1}), tpoly({0, 1}), RatUniPoly{}, BigInt::from_i64(1), true};
  EXPECT_EQ(tverdict(f, {}, {c}).kind, Kind::Undecided);

  // y² = x − 28x⁶ with the root 0 sent to ∞ is Y² = X⁵ − 28, X = 1/x, Y = y/x³: the point
  // (1/2, 1/4) goes to (2, 2). A point over the moved root, and a non-root, give nothing.
  const RatUniPoly k = tpoly({0, 1, 0, 0, 0, 0, -28});
  const std::vector<TorsionPoint> kp{{tq(1, 2), tq(1, 4), BigInt::from_i64(3)}};
  auto m = move_root_to_infinity(k, tq(0), kp);
  ASSERT_TRUE(m);
  EXPECT_TRUE(qpoly_eq(m->H, tpoly({-28, 0, 0, 0, 0, 1})));
  ASSERT_EQ(m->points.size(), 1u);
  EXPECT_EQ(m->points[0].x, tq(2));
  EXPECT_EQ(m->points[0].y, tq(2));
  EXPECT_EQ(m->points[0].n, BigInt::from_i64(3));
  EXPECT_FALSE(move_root_to_infinity(k, tq(0), std::vector<TorsionPoint>{{tq(0), tq(0), BigInt::from_i64(1)}}));
  EXPECT_FALSE(move_root_to_infinity(k, tq(5), kp));
}

TEST(AlgebraicTorsion, ConjugateTermsAndUndecidedInputs) {
  const RatUniPoly x5mx = tpoly({0, -1, 0, 0, 0, 1});
  // The Weierstrass points (±i, 0): each e − ∞ has order 2, and so has their sum (the 2-torsion
  // is (Z/2)⁴, spanned by the e − ∞ of the five finite roots with the one relation
  // Σ (e − ∞) = div(y)). All five together: the trivial class.
  ConjugatePlaceTerm both{tpoly({1, 0, 1}), tpoly({0, 1}), RatUniPoly{}, BigInt::from_i64(1), true};
  EXPECT_EQ(tverdict(x5mx, {}, {both}), (TorsionVerdict{Kind::Torsion, 2}));
  ConjugatePlaceTerm one = both;
  one.all_roots = false;
  EXPECT_EQ(tverdict(x5mx, {}, {one}), (TorsionVerdict{Kind::Torsion, 2}));
  EXPECT_EQ(tverdict(x5mx, {tplace(0, 0, tq(1)), tplace(1, 0, tq(1)), tplace(-1, 0, tq(1))}, {both}),
            (TorsionVerdict{Kind::Torsion, 1}));
  // Normalisation by the gcd drops a term of multiplicity 0 (its points, off the curve, would
  // leave no usable prime) and scales 3 down to 1.
  ConjugatePlaceTerm thrice = both;
  thrice.multiplicity = BigInt::from_i64(3);
  const ConjugatePlaceTerm off_curve{tpoly({-7, 1}), tpoly({0, 1}), tpoly({1}), BigInt::from_i64(0), true};
  EXPECT_EQ(tverdict(x5mx, {}, {thrice, off_curve}), (TorsionVerdict{Kind::Torsion, 2}));
  // Points off the Weierstrass locus beside a conjugate term: a candidate above 1 is not confirmed.
  const RatUniPoly x5p1 = tpoly({1, 0, 0, 0, 0, 1});
  EXPECT_EQ(tverdict(x5p1, {tplace(0, 1, tq(1))}, {ConjugatePlaceTerm{tpoly({1, 1}), tpoly({0, 1}), RatUniPoly{},
                                                                       BigInt::from_i64(2), true}})
                .kind,
            Kind::Undecided);

  const std::vector<std::pair<TorsionVerdict, const char*>> undecided{
      {tverdict(x5mx, {tplace(0, 0, tq(1))}, {}, 3), "n = 3"},
      {tverdict(tpoly({1, 0, 0, 1}), {tplace(0, 1, tq(1))}), "genus 1 (cubic)"},
      {tverdict(tpoly({1, 0, 0, 0, 1}), {tplace(0, 1, tq(1))}), "genus 1 (quartic)"},
      {tverdict(RatUniPoly{}, {tplace(0, 0, tq(1))}), "zero f"},
      {tverdict(x5mx, {tplace(0, 0, tq(0))}), "zero coefficient"},
      {tverdict(x5mx, {tinfinity(tq(1))}), "only a place over ∞"},
  };
  for (const auto& [v, what] : undecided) EXPECT_EQ(v.kind, Kind::Undecided) << what;

  // A multiplicity of 2⁶⁴ leaves no usable prime.
  BigInt two64 = BigInt::from_u64(std::uint64_t{1} << 63);
  RationalPlaceTerm big = tplace(0, 0, BigRat(two64) + BigRat(two64));
  EXPECT_EQ(tverdict(x5mx, {big, tplace(1, 0, tq(1))}).kind, Kind::Undecided);
  // A coefficient whose denominator every odd prime up to 199 divides.
  BigRat den = tq(1);
  for (std::int64_t p = 3; p <= 199; p += 2) {
    bool prime = true;
    for (std::int64_t d = 3; d * d <= p; d += 2) prime = prime && p % d != 0;
    if (prime) den = den * tq(1, p);
  }
  RatUniPoly f = x5mx;
  f.coeffs()[1] = tq(0) - den;  // y² = x⁵ − d·x still has (0, 0)
  EXPECT_EQ(tverdict(f, {tplace(0, 0, tq(1))}).kind, Kind::Undecided);
}

TEST(AlgebraicTorsion, StopsAreReturnedNotTurnedIntoVerdicts) {
  const RatUniPoly x5p1 = tpoly({1, 0, 0, 0, 0, 1});
  const std::vector<RationalPlaceTerm> places{tplace(0, 1, tq(1))};
  budget_push(Budget{.max_steps = 3});
  auto stopped = divisor_torsion_order(2, x5p1, places, {});
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");
  request_cancel();
  auto cancelled = divisor_torsion_order(2, x5p1, places, {});
  clear_cancel();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), "E-BUDGET-003");
}

TEST(AlgebraicTorsion, OrderSearchModPTicksEveryAddition) {
  // y² = x⁵ + 3x + 1 modulo p = 2⁶¹ − 1: the Hasse–Weil bound (√p + 1)⁴ is far past 2⁶⁴, so
  // the search runs to its own cap of 2²⁶ additions unless the budget or a cancellation ends it.
  const std::uint64_t p = (std::uint64_t{1} << 61) - 1;
  const FpCurve curve{FpPoly{1, 3, 0, 0, 0, 1}, p, 2};
  const FpMumford d = fp_mumford_of_point(p, 0, 1);
  budget_push(Budget{.max_steps = 200});
  auto stopped = class_order_mod_p(curve, d);
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");
  request_cancel();
  auto cancelled = class_order_mod_p(curve, d);
  clear_cancel();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), "E-BUDGET-003");
  // Modulo 7 the same point has a small order, found without a stop.
  const FpCurve small{FpPoly{1, 3, 0, 0, 0, 1}, 7, 2};
  auto found = class_order_mod_p(small, fp_mumford_of_point(7, 0, 1));
  ASSERT_TRUE(found && found->found);
  EXPECT_TRUE(tis_identity(fp_mumford_mul(small, found->order, fp_mumford_of_point(7, 0, 1))));
}

TEST(AlgebraicTorsion, FindOrderOnResidueDivisors) {
  auto place = [](std::int64_t x, std::int64_t y, std::int64_t r, bool inf = false) {
    PlaceResidue p;
    p.x = tq(x);
    p.y = tq(y);
    p.residue = tq(r);
    p.at_infinity = inf;
    return p;
  };
  auto kind = [](const RatUniPoly& P, std::vector<PlaceResidue> pl) { return find_order(P, pl).value(); };
  const RatUniPoly x5p1 = tpoly({1, 0, 0, 0, 0, 1});
  EXPECT_EQ(kind(x5p1, {place(0, 1, 5), place(0, -1, -5)}), (TorsionVerdict{Kind::Torsion, 5}));
  EXPECT_EQ(kind(x5p1, {}), (TorsionVerdict{Kind::Torsion, 1}));
  EXPECT_EQ(kind(x5p1, {place(0, 1, 1)}).kind, Kind::Undecided);  // residues not summing to 0
  EXPECT_EQ(kind(tpoly({1, 0, 1}), {place(0, 1, 1), place(0, -1, -1)}), (TorsionVerdict{Kind::Torsion, 1}));  // genus 0
  // genus 1: (0, 1) − (0, −1) is 2·(0, 1) on y² = x³ + 1, where (0, 1) has order 3.
  EXPECT_EQ(kind(tpoly({1, 0, 0, 1}), {place(0, 1, 1), place(0, -1, -1)}), (TorsionVerdict{Kind::Torsion, 3}));
  EXPECT_EQ(kind(tpoly({1, -1, 0, 0, 0, 1}), {place(1, 1, 1), place(0, 1, -1)}).kind, Kind::NotTorsion);
}

}  // namespace
}  // namespace talvoro::algebraic_torsion_test
