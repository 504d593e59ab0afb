// Torsion order of divisor classes on hyperelliptic curves by reduction modulo primes (see
// torsion_order.hpp).
#include "algebraic/torsion_order.hpp"

#include <gmp.h>

#include <algorithm>

#include "algebraic/weierstrass_places.hpp"
#include "budget/cancel.hpp"
#include "ffield/function_field.hpp"
#include "ffield/mumford.hpp"
#include "ffield/mumford_modp.hpp"
#include "kernel/fatal.hpp"
#include "poly/rational_roots.hpp"

namespace talvoro {

namespace {

// The search runs over odd primes up to 199 and stops after four that yield an order. With fewer
// than two there is no verdict.
constexpr std::uint64_t kTorsionLastPrime = 199;
constexpr std::size_t kTorsionPrimesWanted = 4;
constexpr std::size_t kTorsionPrimesNeeded = 2;

TorsionVerdict torsion_undecided() { return TorsionVerdict{TorsionVerdict::Kind::Undecided, 0}; }
TorsionVerdict torsion_not() { return TorsionVerdict{TorsionVerdict::Kind::NotTorsion, 0}; }
TorsionVerdict torsion_of(std::uint32_t n) { return TorsionVerdict{TorsionVerdict::Kind::Torsion, n}; }

// Trial division by odd numbers, which is cheap here because the loop below calls it for values up
// to 199 at most. The prime 2 is excluded, as the model Y² = F(X) needs an odd characteristic.
bool torsion_is_odd_prime(std::uint64_t n) {
  if (n < 3 || n % 2 == 0) return false;
  for (std::uint64_t d = 3; d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

// The product is formed in 128 bits, so it cannot overflow for 64-bit operands.
std::uint64_t torsion_mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % p);
}

// Square-and-multiply over the bits of e. For e = 5 the result takes up a and then a⁴, skipping
// a². Exponent 0 gives 1, including for a = 0, and modulus 1 gives 0.
std::uint64_t torsion_powmod(std::uint64_t a, std::uint64_t e, std::uint64_t p) {
  std::uint64_t r = 1 % p;
  while (e > 0) {
    if (e & 1) r = torsion_mulmod(r, a, p);
    a = torsion_mulmod(a, a, p);
    e >>= 1;
  }
  return r;
}

// Horner's rule over GF(p); the empty polynomial is 0.
std::uint64_t torsion_fp_eval(const FpPoly& a, std::uint64_t x, std::uint64_t p) {
  std::uint64_t r = 0;
  for (auto it = a.rbegin(); it != a.rend(); ++it) r = (torsion_mulmod(r, x, p) + *it) % p;
  return r;
}

// |n| as a u64, or none beyond 2^64 − 1.
std::optional<std::uint64_t> torsion_abs_u64(const BigInt& n) {
  // The size test ignores the sign and comes first, because mpz_get_ui would silently keep just
  // the low bits of a larger number.
  if (mpz_sizeinbase(n.get(), 2) > 64) return std::nullopt;
  mpz_t a;
  mpz_init(a);
  mpz_abs(a, n.get());
  const std::uint64_t lo = mpz_get_ui(a);  // unsigned long is 64 bits on the supported targets
  mpz_clear(a);
  return lo;
}

// Adds |n|·P (negated for n < 0) to the accumulator over GF(p).
void torsion_add_scaled_mod_p(const FpCurve& curve, FpMumford& acc, std::uint64_t x, std::uint64_t y, std::uint64_t k,
                              bool negative) {
  if (k == 0) return;
  FpMumford t = fp_mumford_mul(curve, k, fp_mumford_of_point(curve.p, x, y));
  if (negative) t = fp_mumford_negate(curve.p, t);
  acc = cantor_add_mod_p(curve, acc, t);
}

// The reduced class of the divisor modulo p on the monic model, or none when p does not reduce
// it faithfully. A budget stop is returned as the error.
std::expected<std::optional<FpMumford>, BudgetError> torsion_reduce_divisor(
    const FpCurve& curve, std::uint64_t lc, std::span<const TorsionPoint> points,
    std::span<const ConjugatePlaceTerm> conjugates) {
  // The points move to the monic model by X = lc·x and Y = lc^g·y. For y² = 2x⁵ with g = 2 this is
  // X = 2x and Y = 4y, and Y² = 32x⁵ = X⁵.
  const std::uint64_t p = curve.p;
  const std::uint64_t lcg = torsion_powmod(lc, curve.genus, p);
  // The pair (1, 0) is the zero class, the neutral element for the additions that follow.
  FpMumford acc{FpPoly{1}, FpPoly{}};
  for (const TorsionPoint& pt : points) {
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    auto xr = rational_mod_p(pt.x, p);
    auto yr = rational_mod_p(pt.y, p);
    // A coordinate whose denominator is divisible by p has no residue, so this prime is given up;
    // the caller goes on to the next one.
    if (!xr || !yr) return std::optional<FpMumford>{};
    const std::uint64_t X = torsion_mulmod(*xr, lc, p);
    const std::uint64_t Y = torsion_mulmod(*yr, lcg, p);
    // The image must satisfy the reduced curve equation; otherwise it represents no point and the
    // prime is not used.
    if (torsion_mulmod(Y, Y, p) != torsion_fp_eval(curve.f, X, p)) return std::optional<FpMumford>{};
    auto k = torsion_abs_u64(pt.n);
    if (!k) return std::optional<FpMumford>{};
    torsion_add_scaled_mod_p(curve, acc, X, Y, *k, pt.n.sign() < 0);
  }
  for (const ConjugatePlaceTerm& term : conjugates) {
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    auto mr = qpoly_mod_p(term.m, p);
    const std::int64_t dm = qpoly_degree(term.m);
    // The leading coefficient of m has to survive modulo p, or some of its roots would be lost in
    // the reduction.
    if (!mr || dm < 1 || static_cast<std::int64_t>(mr->size()) - 1 != dm) return std::optional<FpMumford>{};
    std::vector<std::uint64_t> roots;
    for (std::uint64_t t = 0; t < p; ++t)
      if (torsion_fp_eval(*mr, t, p) == 0) roots.push_back(t);
    // The conjugates can be handled in GF(p) only if m has as many distinct roots there as its
    // degree. For m = x² − 2, p = 7 works with the roots 3 and 4, while p = 5 has none and is
    // refused.
    if (static_cast<std::int64_t>(roots.size()) != dm) return std::optional<FpMumford>{};
    auto k = torsion_abs_u64(term.multiplicity);
    if (!k) return std::optional<FpMumford>{};
    if (*k == 0) continue;
    auto Xr = qpoly_mod_p(term.X, p);
    auto Yr = qpoly_mod_p(term.Y, p);
    if (!Xr || !Yr) return std::optional<FpMumford>{};
    // With all_roots set, the whole conjugate set is added with the same multiplicity. Otherwise
    // the smallest root in GF(p) stands for the chosen conjugate, because the search above goes
    // upwards.
    const std::size_t used = term.all_roots ? roots.size() : 1;
    for (std::size_t i = 0; i < used; ++i) {
      if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
      const std::uint64_t X = torsion_mulmod(torsion_fp_eval(*Xr, roots[i], p), lc, p);
      const std::uint64_t Y = torsion_mulmod(torsion_fp_eval(*Yr, roots[i], p), lcg, p);
      if (torsion_mulmod(Y, Y, p) != torsion_fp_eval(curve.f, X, p)) return std::optional<FpMumford>{};
      torsion_add_scaled_mod_p(curve, acc, X, Y, *k, term.multiplicity.sign() < 0);
    }
  }
  return std::optional<FpMumford>{std::move(acc)};
}

// Confirms N·D = 0 over Q on the monic model Y² = F_Q(X), X = lc·x, Y = lc^g·y.
std::expected<TorsionVerdict, BudgetError> torsion_confirm_over_q(const RatUniPoly& f, std::uint64_t g,
                                                                  std::span<const TorsionPoint> points,
                                                                  std::uint64_t N) {
  const std::int64_t d = qpoly_degree(f);
  const BigRat lc = f.coeffs()[static_cast<std::size_t>(d)];
  std::vector<BigRat> F(static_cast<std::size_t>(d) + 1);
  // Coefficient i is scaled by lc^(d−1−i). The top one is set to 1 directly, since its power would
  // be lc^(−1). For 2x⁵ + 3x the linear coefficient becomes 3·2³ = 24, so F = X⁵ + 24X.
  for (std::int64_t i = 0; i < d; ++i) F[static_cast<std::size_t>(i)] = f.coeffs()[static_cast<std::size_t>(i)] * rational_pow(lc, d - 1 - i);
  F[static_cast<std::size_t>(d)] = BigRat::from_i64(1);
  const MonicCurve curve{qpoly_trim(RatUniPoly(std::move(F))), g};
  const BigRat lcg = rational_pow(lc, static_cast<std::int64_t>(g));
  MumfordPair acc{RatUniPoly::from_i64s({1}), RatUniPoly{}};
  for (const TorsionPoint& pt : points) {
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    const BigRat X = pt.x * lc;
    const BigRat Y = pt.y * lcg;
    // Exact arithmetic needs a point that lies on the curve over Q. If one does not, the result is
    // undecided and not a statement about torsion.
    if (!(Y * Y == qpoly_eval(curve.poly.span(), X))) return torsion_undecided();
    auto k = torsion_abs_u64(pt.n);
    if (!k) return torsion_undecided();
    if (*k == 0) continue;
    auto t = mumford_mul(curve, *k, mumford_of_place(X, Y));
    if (!t) return std::unexpected(t.error());
    acc = cantor_add(curve, acc, pt.n.sign() < 0 ? mumford_negate(*t) : *t);
  }
  // The points are summed first and the sum is multiplied by N once, instead of scaling each
  // multiplicity by N.
  auto r = mumford_mul(curve, N, acc);
  if (!r) return std::unexpected(r.error());
  // An empty u is no reduced class at all: no verdict rests on it.
  if (r->u.coeffs().empty()) return torsion_undecided();
  // A constant u is the zero class, so N·D = 0. The narrowing to 32 bits relies on the range test
  // the caller makes before this call.
  return qpoly_degree(r->u) == 0 ? torsion_of(static_cast<std::uint32_t>(N)) : torsion_not();
}

}  // namespace

// Cancellation is tested before a budget tick is spent. Callers return the error at once, so a
// stop is never mistaken for a mathematical verdict.
std::optional<BudgetError> torsion_checkpoint() {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto ok = budget_tick(); !ok) return BudgetError(ok.error());
  return std::nullopt;
}

std::optional<std::uint64_t> torsion_order_candidate(std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  return reconstruct_order(pairs);
}

std::expected<TorsionVerdict, BudgetError> torsion_order_odd_model(const RatUniPoly& f0,
                                                                   std::span<const TorsionPoint> points,
                                                                   std::span<const ConjugatePlaceTerm> conjugates) {
  const RatUniPoly f = qpoly_trim(f0);
  const std::int64_t d = qpoly_degree(f);
  // An odd degree of at least 5 gives a single place at infinity and genus g = (d − 1)/2 ≥ 2;
  // degree 5 gives g = 2.
  if (d < 5 || d % 2 == 0) return torsion_undecided();
  const std::uint64_t g = static_cast<std::uint64_t>(d - 1) / 2;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint64_t p = 3; p <= kTorsionLastPrime && pairs.size() < kTorsionPrimesWanted; p += 2) {
    if (!torsion_is_odd_prime(p)) continue;
    auto fr = qpoly_mod_p(f, p);
    // The prime is skipped if a coefficient has no residue or the degree drops, because the curve
    // modulo p would then have another shape than the one over Q.
    if (!fr || static_cast<std::int64_t>(fr->size()) - 1 != d) continue;
    const std::uint64_t lcr = fr->back();
    // The monic model F(X) = lc^(d−1)·f(X/lc).
    FpPoly F(fr->size());
    for (std::int64_t i = 0; i < d; ++i)
      F[static_cast<std::size_t>(i)] =
          torsion_mulmod((*fr)[static_cast<std::size_t>(i)], torsion_powmod(lcr, static_cast<std::uint64_t>(d - 1 - i), p), p);
    F[static_cast<std::size_t>(d)] = 1;
    if (fp_poly_gcd_by_divrem(F, fp_poly_derivative(F, p), p) != FpPoly{1}) continue;  // bad reduction
    const FpCurve curve{F, p, g};
    auto D = torsion_reduce_divisor(curve, lcr, points, conjugates);
    // An error is a budget or cancellation stop and ends the computation, whereas an empty result
    // just rules out this prime.
    if (!D) return std::unexpected(D.error());
    if (!*D) continue;
    auto order = class_order_mod_p(curve, **D);
    if (!order) return std::unexpected(order.error());
    // A prime whose order search finds nothing does not count towards the primes wanted, so the
    // loop continues with larger ones.
    if (order->found) pairs.emplace_back(p, order->order);
  }
  if (pairs.size() < kTorsionPrimesNeeded) return torsion_undecided();
  const auto N = torsion_order_candidate(pairs);
  // The orders from different primes fit no common candidate, which is taken as proof that the
  // class has infinite order.
  if (!N) return torsion_not();
  // The verdict stores a 32-bit order, so larger candidates are left undecided before the casts
  // below.
  if (*N == 0 || *N >= (std::uint64_t{1} << 32)) return torsion_undecided();
  if (!conjugates.empty()) {
    // Without exact arithmetic on the conjugate points only two cases are sure: a divisor
    // supported on Weierstrass points (2-torsion in every reduction and over Q alike), and a
    // trivial class.
    const bool weierstrass = std::all_of(points.begin(), points.end(), [](const TorsionPoint& t) { return t.y.sign() == 0; }) &&
                             std::all_of(conjugates.begin(), conjugates.end(),
                                         [](const ConjugatePlaceTerm& c) { return qpoly_is_zero(c.Y); });
    if (weierstrass) return torsion_of(static_cast<std::uint32_t>(*N));
    return *N == 1 ? torsion_of(1) : torsion_undecided();
  }
  // Agreement modulo a few primes is just evidence; the exact computation over Q decides when the
  // divisor has rational points alone.
  return torsion_confirm_over_q(f, g, points, *N);
}

// Substitutes x = r + 1/t, which sends the root r to infinity and turns an even degree d into the
// odd degree d − 1. The second coordinate becomes y/(x − r)^(d/2), and the multiplicities are
// carried over unchanged.
std::optional<OddModel> move_root_to_infinity(const RatUniPoly& f0, const BigRat& r, std::span<const TorsionPoint> points) {
  const RatUniPoly f = qpoly_trim(f0);
  const std::int64_t d = qpoly_degree(f);
  if (d < 2 || d % 2 != 0) return std::nullopt;
  // h(X) = f(X + r), accumulated from the powers of X + r.
  const RatUniPoly shift = poly_x_minus(BigRat::from_i64(0) - r);
  RatUniPoly power = RatUniPoly::from_i64s({1});
  RatUniPoly h;
  for (std::int64_t i = 0; i <= d; ++i) {
    // A stop ends the expansion; the caller's next checkpoint reports it.
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const BigRat& c = f.coeffs()[static_cast<std::size_t>(i)];
    if (c.sign() != 0) h = qpoly_add(h, qpoly_scale(power, c));
    power = qpoly_mul(power, shift);
  }
  std::vector<BigRat> H(static_cast<std::size_t>(d) + 1);
  // Reversing the coefficients gives H(t) = t^d·h(1/t). For f = x⁶ − 1 and r = 1, h has no
  // constant term and starts with 6X, so H = 6t⁵ + 15t⁴ + 20t³ + 15t² + 6t + 1.
  for (std::int64_t k = 0; k <= d; ++k) H[static_cast<std::size_t>(k)] = qpoly_coeff(h, d - k);
  OddModel out{qpoly_trim(RatUniPoly(std::move(H))), {}};
  if (qpoly_degree(out.H) != d - 1) return std::nullopt;  // r is not a simple root
  for (const TorsionPoint& pt : points) {
    const BigRat t = pt.x - r;
    // A point above r itself would land at infinity and has no affine image.
    if (t.sign() == 0) return std::nullopt;
    const BigRat inv = rational_pow(t, -1);
    out.points.push_back(TorsionPoint{inv, pt.y * rational_pow(inv, d / 2), pt.n});
  }
  return out;
}

std::expected<TorsionVerdict, BudgetError> divisor_torsion_order(std::uint64_t n, const RatUniPoly& f0,
                                                                 std::span<const RationalPlaceTerm> places,
                                                                 std::span<const ConjugatePlaceTerm> conjugates) {
  if (n != 2) return torsion_undecided();
  const RatUniPoly f = qpoly_trim(f0);
  const std::int64_t d = qpoly_degree(f);
  if (d < 5) return torsion_undecided();
  // Integral multiplicities a_i = c_i·L, then divided by their gcd G.
  BigInt L = BigInt::from_i64(1);
  // L clears the denominators of the finite places. Coefficients 2/3 and 4/3 give L = 3,
  // multiplicities 2 and 4, and G = 2, so the divisor that is tested has the coprime
  // multiplicities 1 and 2.
  for (const RationalPlaceTerm& t : places) {
    if (t.at_infinity) continue;
    mpz_lcm(L.get(), L.get(), mpq_denref(t.coefficient.get()));
  }
  std::vector<BigInt> a;
  std::vector<BigInt> b;
  // Starting at 0 works because gcd(0, v) = |v|. G is still 0 at the end exactly when no finite
  // place and no conjugate term has a nonzero multiplicity.
  BigInt G = BigInt::from_i64(0);
  for (const RationalPlaceTerm& t : places) {
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    if (t.at_infinity) continue;
    BigInt v;
    mpz_divexact(v.get(), L.get(), mpq_denref(t.coefficient.get()));
    mpz_mul(v.get(), v.get(), mpq_numref(t.coefficient.get()));
    mpz_gcd(G.get(), G.get(), v.get());
    a.push_back(std::move(v));
  }
  for (const ConjugatePlaceTerm& c : conjugates) {
    BigInt v;
    // The conjugate terms are scaled by the same L, so their weights relative to the rational
    // places stay as they were.
    mpz_mul(v.get(), c.multiplicity.get(), L.get());
    mpz_gcd(G.get(), G.get(), v.get());
    b.push_back(std::move(v));
  }
  if (G.is_zero()) return torsion_undecided();
  std::vector<TorsionPoint> points;
  // a has no entries for places at infinity, so it needs its own index; both loops skip those
  // places in the same order.
  std::size_t ai = 0;
  for (const RationalPlaceTerm& t : places) {
    if (t.at_infinity) continue;
    BigInt v = std::move(a[ai++]);
    mpz_divexact(v.get(), v.get(), G.get());
    if (!v.is_zero()) points.push_back(TorsionPoint{t.x, t.y, std::move(v)});
  }
  std::vector<ConjugatePlaceTerm> conj;
  for (std::size_t j = 0; j < conjugates.size(); ++j) {
    // G divides b_j, so the truncating quotient of the candidate step is exact.
    const ConjugatePlaceTerm& t = conjugates[j];
    auto step = torsion_candidate_step(G, t.m.coeffs(), t.X.coeffs(), t.Y.coeffs(), t.all_roots, b[j]);
    // A term with multiplicity zero gives no record and is dropped from the divisor.
    if (!step) continue;
    conj.push_back(ConjugatePlaceTerm{RatUniPoly(std::move(step->first)), RatUniPoly(std::move(step->second)),
                                      RatUniPoly(std::move(step->third)), std::move(step->q), step->flag});
  }
  if (points.empty() && conj.empty()) return torsion_undecided();
  if (d % 2 == 1) return torsion_order_odd_model(f, points, conj);
  // Even degree: two places over ∞. A rational root r of f moves to ∞ and gives an odd model;
  // it must not be the x of a point of the divisor, whose image would be at ∞.
  if (!conj.empty()) return torsion_undecided();
  // Moving a root of f turns the two old places at infinity into affine points, which this method
  // does not build, so the divisor must not involve them.
  for (const RationalPlaceTerm& t : places)
    if (t.at_infinity && t.coefficient.sign() != 0) return torsion_undecided();
  auto roots = rational_roots(f.span());
  if (!roots) return std::unexpected(BudgetError(roots.error()));
  for (const BigRat& r : *roots) {
    // A root that is also the x of a point in the divisor is passed over in favour of the next
    // one. The first root left decides the outcome; later roots are not tried if its model fails.
    const bool used = std::any_of(points.begin(), points.end(), [&](const TorsionPoint& t) { return t.x == r; });
    if (used) continue;
    auto model = move_root_to_infinity(f, r, points);
    // The move returns nothing both for a stop and for an unsuitable root, so the stop has to be
    // tested before the missing model is read as undecided.
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    if (!model) return torsion_undecided();
    return torsion_order_odd_model(model->H, model->points, {});
  }
  return torsion_undecided();
}

std::optional<TorsionCandidateRecord> torsion_candidate_step(const BigInt& d, const std::vector<BigRat>& first,
                                                             const std::vector<BigRat>& second,
                                                             const std::vector<BigRat>& third, bool flag,
                                                             const BigInt& N) {
  if (d.is_zero()) fatal("torsion_candidate_step: division by zero");
  BigInt q;
  mpz_tdiv_q(q.get(), N.get(), d.get());
  // Truncation makes q zero whenever |N| < |d|, so a candidate with such a multiplicity is
  // discarded. With d = 3, N = 2 gives nothing and N = −6 gives q = −2.
  if (q.is_zero()) return std::nullopt;
  auto trimmed = [](std::vector<BigRat> v) {
    while (!v.empty() && v.back().sign() == 0) v.pop_back();
    return v;
  };
  return TorsionCandidateRecord{trimmed(first), second, trimmed(third), flag, std::move(q)};
}

// Settles the simple cases first and passes the rest on by genus: genus 1 to its own method,
// higher genus to divisor_torsion_order with the residues as coefficients.
std::expected<TorsionVerdict, BudgetError> find_order(const RatUniPoly& P, std::span<const PlaceResidue> places) {
  BigRat sum;
  bool any = false;
  for (const PlaceResidue& pl : places) {
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    sum = sum + pl.residue;
    any = any || pl.residue.sign() != 0;
  }
  // A principal divisor has degree zero, and so do its multiples, so residues with a nonzero sum
  // do not describe a class whose order could be asked for.
  if (sum.sign() != 0) return torsion_undecided();
  // With no nonzero residue the divisor is zero, which is the trivial class of order 1. This holds
  // for any genus, so the genus is not needed yet.
  if (!any) return torsion_of(1);
  const auto g = curve_genus_superelliptic(2, P);
  if (!g) return torsion_undecided();
  // On a curve of genus 0 a divisor of degree zero is principal, and the sum test above has
  // established degree zero.
  if (*g == 0) return torsion_of(1);
  if (*g == 1) return find_order_genus_one(P, places);
  std::vector<RationalPlaceTerm> terms;
  terms.reserve(places.size());
  for (const PlaceResidue& pl : places) terms.push_back(RationalPlaceTerm{pl.x, pl.y, pl.residue, {}, pl.at_infinity});
  return divisor_torsion_order(2, P, terms, {});
}

}  // namespace talvoro
