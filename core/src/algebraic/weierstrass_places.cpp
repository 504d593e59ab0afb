// Places of a genus-one curve on its Weierstrass model, and the order of the residue divisor
// there (see weierstrass_places.hpp). All arithmetic is exact.
#include "algebraic/weierstrass_places.hpp"

#include <gmp.h>

#include <algorithm>
#include <vector>

#include "kernel/fatal.hpp"
#include "poly/rational_roots.hpp"
#include "risch/algebraic_generator.hpp"

namespace talvoro {

namespace {

// A non-torsion point of the model is multiplied exactly only up to this count: the height of
// k·Q grows like k², so larger multiples cost memory without bound.
constexpr std::uint64_t kWplacesMaxFreeMultiple = 64;

BigRat wplaces_div(const BigRat& p, const BigRat& q) {
  if (q.sign() == 0) fatal("division by zero");
  BigRat r;
  mpq_div(r.get(), p.get(), q.get());
  return r;
}

TorsionVerdict wplaces_undecided() { return TorsionVerdict{TorsionVerdict::Kind::Undecided, 0}; }

}  // namespace

EllipticAffine weierstrass_map_point(const BigRat& a, const BigRat& b, const BigRat& x, const BigRat& y) {
  return EllipticAffine{a * x + wplaces_div(b, BigRat::from_i64(3)), a * y};
}

EllipticAffine weierstrass_map_point_scaled(const BigRat& x0, const BigRat& a, const BigRat& b, const BigRat& x,
                                            const BigRat& y) {
  // The division is fatal at x = x₀, so a caller has to rule that case out first, as map_place
  // does.
  const BigRat u = wplaces_div(BigRat::from_i64(1), x - x0);
  return weierstrass_map_point(a, b, u, y * u * u);
}

std::optional<EllipticAffine> map_place(const ModelMap& model, const PlaceResidue& place) {
  if (place.at_infinity) return std::nullopt;
  switch (model.kind) {
    case ModelMap::Kind::CubicModel:
      return weierstrass_map_point(model.a, model.b, place.x, place.y);
    case ModelMap::Kind::QuarticRootModel:
      if (place.x == model.x0) return std::nullopt;  // (x0, 0) is the identity of the model
      return weierstrass_map_point_scaled(model.x0, model.a, model.b, place.x, place.y);
    case ModelMap::Kind::QuarticPointModel: {
      if (!model.at_point) return std::nullopt;
      auto wv = map_point_to_cubic_model(*model.at_point, place.x, place.y);
      // Both places over the base point's x end here, since map_point_to_cubic_model gives nothing
      // for them. genus_one_model keeps the finite places of the divisor away from that x.
      if (!wv) return std::nullopt;
      return weierstrass_map_point(model.a, model.b, wv->first, wv->second);
    }
  }
  return std::nullopt;
}

std::expected<std::optional<BigRat>, BudgetError> qpoly_rational_root(const RatUniPoly& P0) {
  const RatUniPoly P = qpoly_trim(P0);
  const std::int64_t d = qpoly_degree(P);
  if (d < 1) return std::optional<BigRat>{};
  // This case must come before the divisor lists: every integer divides a zero constant term, so
  // there would be no finite list of numerators to try.
  if (P[0].sign() == 0) return std::optional<BigRat>{BigRat::from_i64(0)};
  // L is the least common multiple of the denominators and A = L·P has integer coefficients with
  // the same roots, which the rational root test needs. For x²/2 + 3x/4 + 1/4, L = 4 and A = 1, 3,
  // 2, constant first.
  BigInt L = BigInt::from_i64(1);
  for (std::int64_t i = 0; i <= d; ++i) mpz_lcm(L.get(), L.get(), mpq_denref(P[static_cast<std::size_t>(i)].get()));
  std::vector<BigInt> A(static_cast<std::size_t>(d) + 1);
  for (std::int64_t i = 0; i <= d; ++i) {
    const BigRat& c = P[static_cast<std::size_t>(i)];
    // Dividing L by the denominator before multiplying by the numerator keeps each step in
    // integers; the division is exact because L is a multiple of every denominator.
    mpz_divexact(A[static_cast<std::size_t>(i)].get(), L.get(), mpq_denref(c.get()));
    mpz_mul(A[static_cast<std::size_t>(i)].get(), A[static_cast<std::size_t>(i)].get(), mpq_numref(c.get()));
  }
  auto ps = positive_divisors(A.front());
  if (!ps) return std::unexpected(BudgetError(ps.error()));
  auto qs = positive_divisors(A.back());
  if (!qs) return std::unexpected(BudgetError(qs.error()));
  // A pair that is not in lowest terms, such as 2/2, repeats an earlier value at the cost of one
  // more evaluation but cannot change the answer. For A = 1, 3, 2 with p = q = 1, +1 gives 6 and
  // −1 gives 2 − 3 + 1 = 0, so −1 is returned.
  for (const BigInt& p : *ps) {
    for (const BigInt& q : *qs) {
      if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
      for (int sgn : {1, -1}) {
        BigInt num = p;
        if (sgn < 0) mpz_neg(num.get(), num.get());
        const BigRat r(num, q);
        // Horner from the leading coefficient down, on the integral multiple.
        BigRat v;
        for (std::int64_t i = d; i >= 0; --i) v = v * r + BigRat(A[static_cast<std::size_t>(i)]);
        if (v.sign() == 0) return std::optional<BigRat>{r};
      }
    }
  }
  return std::optional<BigRat>{};
}

std::optional<std::pair<BigRat, BigRat>> search_rational_point(const RatUniPoly& P0) {
  const RatUniPoly P = qpoly_trim(P0);
  if (qpoly_degree(P) != 4) return std::nullopt;
  for (std::int64_t q = 1; q <= 4; ++q) {
    for (std::int64_t p = -8; p <= 8; ++p) {
      const BigRat x = BigRat::from_i64(p, q);
      const BigRat v = qpoly_eval(P.span(), x);
      if (v.sign() <= 0) continue;  // roots are the rational root search's
      // The value must be the exact square of a rational. For x⁴ + 1 no p from −8 to −1 with q = 1
      // passes (8⁴ + 1 = 4097 is not a square), and p = 0 gives the point (0, 1).
      if (auto r = rational_sqrt_exact(v)) return std::pair{x, *r};
    }
  }
  return std::nullopt;
}

std::expected<std::optional<std::pair<BigRat, BigRat>>, BudgetError> search_rational_point_wide(
    const RatUniPoly& P, std::span<const PlaceResidue> places) {
  using Found = std::optional<std::pair<BigRat, BigRat>>;
  for (std::int64_t den = 1; den <= 4; ++den)
    for (std::int64_t num = 0; num <= 24; ++num)
      for (int sgn : {1, -1}) {
        // The poll comes before each candidate, also those skipped below, so a stop is noticed
        // even when no x is usable.
        if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
        const BigRat x = BigRat::from_i64(sgn * num, den);
        // A finite place over the chosen x would have no image under the map built from that
        // point, so the divisor could not be summed faithfully. Such an x is passed over and the
        // search goes on.
        if (std::any_of(places.begin(), places.end(),
                        [&](const PlaceResidue& pl) { return !pl.at_infinity && pl.x == x; }))
          continue;
        const BigRat v = qpoly_eval(P.span(), x);
        if (v.sign() <= 0) continue;
        if (auto r = rational_sqrt_exact(v)) return Found{std::pair{x, *r}};
      }
  return Found{};
}

std::expected<std::optional<GenusOneModel>, BudgetError> genus_one_model(const RatUniPoly& P0,
                                                                        std::span<const PlaceResidue> places,
                                                                        bool wide) {
  const RatUniPoly P = qpoly_trim(P0);
  const std::int64_t d = qpoly_degree(P);
  std::optional<GenusOneModel> none;
  if (d == 3) {
    auto w = curve_to_weierstrass(P);
    if (!w) return none;
    // The map takes the coefficients of x³ and x² of P itself, the a and b that
    // weierstrass_map_point expects; for the quartic with a root below they are those of the
    // transformed cubic R.
    return GenusOneModel{w->a, w->b, ModelMap{ModelMap::Kind::CubicModel, w->lead, w->shift, {}, {}}};
  }
  if (d != 4) return none;
  // The root is tried first because weierstrass_model_with_point needs y₀ ≠ 0 and both point
  // searches skip the zeros of P. An error is a budget stop and is passed on, while an empty
  // result just leads to the point search.
  auto root = qpoly_rational_root(P);
  if (!root) return std::unexpected(root.error());
  if (*root) {
    auto w = weierstrass_model_with_root(P, **root);
    if (!w) return none;
    return GenusOneModel{w->a, w->b, ModelMap{ModelMap::Kind::QuarticRootModel, w->lead, w->shift, **root, {}}};
  }
  auto pt = search_rational_point(P);
  // search_rational_point stops at its first hit and knows nothing of the divisor. When a finite
  // place lies over that x the point is dropped, and only the wide search can then supply another.
  if (pt && std::any_of(places.begin(), places.end(),
                        [&](const PlaceResidue& pl) { return !pl.at_infinity && pl.x == pt->first; }))
    pt.reset();
  if (!pt && wide) {
    auto w = search_rational_point_wide(P, places);
    if (!w) return std::unexpected(w.error());
    pt = std::move(*w);
  }
  if (!pt) return none;
  auto c = weierstrass_model_with_point(P, pt->first, pt->second);
  if (!c) return none;
  // The leading coefficient of this cubic is −8·y₀, not zero because y₀ ≠ 0, so the degree is 3
  // and an empty result means a singular model.
  auto w = curve_to_weierstrass(RatUniPoly(c->cubic));
  if (!w) return none;
  // The map's a and b are the coefficients of w³ and w² of the cubic.
  return GenusOneModel{w->a, w->b, ModelMap{ModelMap::Kind::QuarticPointModel, c->cubic[3], c->cubic[2], {}, *c}};
}

std::expected<std::optional<EllipticPoint>, BudgetError> model_weighted_sum(
    const BigRat& A, std::span<const std::pair<EllipticPoint, std::int64_t>> terms) {
  EllipticPoint S;
  for (const auto& [q, k] : terms) {
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    // The magnitude is formed in unsigned arithmetic because −k would overflow for the least int64
    // value, whose magnitude 2^63 still fits here. For k = −5 the wrapped subtraction gives 5, and
    // the sign is applied later by negating q.
    std::uint64_t count = k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
    if (count > kWplacesMaxFreeMultiple) {
      // A torsion point only needs its multiple modulo its order; a point of infinite order is not
      // multiplied this far.
      const auto order = ec_point_order(A, q);
      if (!order) return std::optional<EllipticPoint>{};
      // For a point of order 12 a multiple of 100 becomes 4, since 96·Q is the identity. The
      // reduction also holds for negative k, because −Q has the same order as Q.
      count %= *order;
    }
    S = ec_add(A, S, ec_mul(A, count, k < 0 ? ec_negate(q) : q));
  }
  return std::optional<EllipticPoint>{std::move(S)};
}

std::expected<TorsionVerdict, BudgetError> find_order_genus_one(const RatUniPoly& P,
                                                                std::span<const PlaceResidue> places) {
  // The places over ∞ of a quartic have no image under these maps.
  if (qpoly_degree(qpoly_trim(P)) == 4)
    for (const PlaceResidue& pl : places)
      if (pl.at_infinity && pl.residue.sign() != 0) return wplaces_undecided();
  auto model = genus_one_model(P, places);
  if (!model) return std::unexpected(model.error());
  if (!*model) return wplaces_undecided();
  const GenusOneModel& E = **model;
  // Integral multiplicities nᵢ = cᵢ·L and their gcd g.
  BigInt L = BigInt::from_i64(1);
  // L clears the denominators of the residues, and dividing by g below makes the multiples as
  // small as they can be. Residues 2/3 and −2/3 give L = 3, n = 2, −2 and g = 2, so the multiples
  // are 1 and −1.
  for (const PlaceResidue& pl : places) mpz_lcm(L.get(), L.get(), mpq_denref(pl.residue.get()));
  std::vector<BigInt> n(places.size());
  BigInt g = BigInt::from_i64(0);
  for (std::size_t i = 0; i < places.size(); ++i) {
    mpz_divexact(n[i].get(), L.get(), mpq_denref(places[i].residue.get()));
    mpz_mul(n[i].get(), n[i].get(), mpq_numref(places[i].residue.get()));
    mpz_gcd(g.get(), g.get(), n[i].get());
  }
  // g is 0 when there are no places or every residue is 0. The divisor is then trivial and has
  // order 1, and returning here avoids the division by g = 0 further down.
  if (g.is_zero()) return TorsionVerdict{TorsionVerdict::Kind::Torsion, 1};
  // S = Σ (nᵢ/g)·φ(placeᵢ), the image of the primitive integral multiple of the divisor.
  std::vector<std::pair<EllipticPoint, std::int64_t>> terms;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (auto stop = torsion_checkpoint()) return std::unexpected(*stop);
    auto Q = map_place(E.map, places[i]);
    if (!Q) continue;
    EllipticPoint q{std::move(*Q)};
    // This catches a place whose coordinates do not satisfy y² = P; the group law would give a
    // meaningless sum for it. Places of residue 0 are checked too, although their multiple is 0.
    if (!ec_contains_point(E.A, E.B, q)) return wplaces_undecided();
    BigInt k;
    mpz_divexact(k.get(), n[i].get(), g.get());
    // The multiples are passed on as 64-bit integers, so a larger one gives no verdict instead of
    // being cut off.
    if (!mpz_fits_slong_p(k.get())) return wplaces_undecided();
    terms.emplace_back(std::move(q), static_cast<std::int64_t>(mpz_get_si(k.get())));
  }
  auto sum = model_weighted_sum(E.A, terms);
  if (!sum) return std::unexpected(sum.error());
  // An empty sum says that a multiple was too large to form, which proves nothing about torsion,
  // so it must not become NotTorsion.
  if (!*sum) return wplaces_undecided();
  const EllipticPoint& S = **sum;
  if (auto m = ec_point_order(E.A, S)) return TorsionVerdict{TorsionVerdict::Kind::Torsion, *m};
  // This verdict is reached only with an exact sum S in hand for which ec_point_order finds no
  // order.
  return TorsionVerdict{TorsionVerdict::Kind::NotTorsion, 0};
}

}  // namespace talvoro
