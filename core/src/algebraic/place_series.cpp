// Truncated series at places and residues over ∞ (see place_series.hpp).
//
// Over ∞ the curve y^n = P(x), d = deg P, is written in u = 1/x, v = 1/y: multiplying
// v^n·(y^n − P(x)) = 0 by u^d gives u^d·v^n·P(1/u) − u^d = 0, whose branches at u = 0 are the
// places over x = ∞. With u = t^e, x = t^(−e) and dx = −e·t^(−e−1) dt, so the residue of f·dx
// there is −e·[t^e] f(t^(−e), y(t)).
#include "algebraic/place_series.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "algebraic/residue_divisor.hpp"
#include "algebraic/vanhoeij.hpp"
#include "budget/cancel.hpp"
#include "risch/algebraic_generator.hpp"

namespace talvoro {

namespace {

// Besides asking for cancellation this takes a budget tick, so it belongs once in each unit of
// work.
bool plseries_stopped() { return is_cancelled() || !budget_tick(); }

// Cancelled terms have to leave the map, because series_along_branch recognises a zero denominator
// by its series being empty.
void plseries_drop_zeros(PlaceSeries& s) { std::erase_if(s, [](const auto& kv) { return kv.second.sign() == 0; }); }

BigRat plseries_coeff(const PlaceSeries& s, std::int64_t k) {
  auto it = s.find(k);
  return it == s.end() ? BigRat() : it->second;
}

// Starting from 0 keeps the result non-negative even when there are no coefficients.
std::int64_t plseries_max_degree(const std::vector<RatFn>& coeffs) {
  std::int64_t g = 0;
  for (const RatFn& f : coeffs) g = std::max({g, qpoly_degree(f.num), qpoly_degree(f.den)});
  return g;
}

}  // namespace

std::optional<std::uint64_t> PlaceBranchWalk::first_of_place(const PuiseuxBranch& br) {
  const std::uint64_t e = std::max<std::uint64_t>(br.ramification, 1);
  // The count before the increment is a multiple of e exactly at the start of a run: for e = 2 the
  // branches numbered 0, 2, 4 are used and 1, 3 are passed over. Every branch of the list must
  // therefore be shown to the same walk once, in list order.
  if (seen_[e]++ % e != 0) return std::nullopt;
  return e;
}

// Expands p_k·(a + t^r)^k as the sum over ε of p_k·C(k, ε)·a^(k−ε)·t^(ε·r). For p = x^2, a = 3, r
// = 1, B = 2 this keeps 9 + 6t and drops t^2.
std::optional<PlaceSeries> poly_series_at_place(std::span<const BigRat> p, const BigRat& a, std::int64_t r,
                                                std::int64_t B) {
  PlaceSeries out;
  if (p.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (p[k].sign() == 0) continue;
    if (plseries_stopped()) return std::nullopt;
    for (std::size_t eps = 0; eps <= k; ++eps) {
      std::int64_t f = 0;
      if (__builtin_mul_overflow(static_cast<std::int64_t>(eps), r, &f)) return std::nullopt;
      // Stopping early is right for r > 0, where the exponents rise with ε. For r < 0 they fall
      // from 0, so they stay below a positive B.
      if (f >= B) break;
      BigRat term = p[k] * BigRat(binomial_integer(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(eps)));
      // For a = 0 the loop leaves a non-zero term just at ε = k, where it makes no turn and the
      // power counts as 1.
      for (std::size_t j = 0; j < k - eps; ++j) term = term * a;
      if (term.sign() != 0) out[f] = out[f] + term;
    }
  }
  plseries_drop_zeros(out);
  return out;
}

// Each c_i is expanded as numerator times reciprocal of the denominator, then multiplied by Y^i. A
// failed expansion abandons the whole sum, since a partial one would look like a valid series.
std::optional<PlaceSeries> series_along_branch(const std::vector<RatFn>& c, const BigRat& a, std::int64_t r,
                                               std::int64_t B, const PlaceSeries& Y) {
  PlaceSeries acc;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (qpoly_is_zero(c[i].num)) continue;
    if (i > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto N = poly_series_at_place(c[i].num.span(), a, r, B);
    auto D = poly_series_at_place(c[i].den.span(), a, r, B);
    if (!N || !D) return std::nullopt;
    if (D->empty()) continue;  // the reciprocal of the zero series is absent
    auto R = vanhoeij_step(*D, B);
    if (!R) return std::nullopt;  // refused or stopped
    const PlaceSeries Q = series_mul_trunc(*N, *R, B);
    acc = series_add(acc, series_mul_trunc(Q, series_pow_trunc(Y, static_cast<std::uint32_t>(i), B), B));
  }
  return acc;
}

std::optional<PlaceSeries> puiseux_terms_to_series(std::span<const std::pair<BigRat, BigRat>> terms,
                                                   std::int64_t e) {
  PlaceSeries out;
  const BigRat es = BigRat::from_i64(e);
  for (const auto& [q, c] : terms) {
    // Multiplying by e clears the fractional exponents: q = 3/2 with e = 2 is stored at t^3.
    const BigRat k = q * es;
    if (!k.is_integer() || !k.numerator().fits_i64()) return std::nullopt;
    out[k.numerator().to_i64()] = c;
  }
  return out;
}

bool any_factor_fails_square_test(std::vector<MonicFactor> factors, std::span<const BigRat> P) {
  for (MonicFactor& f : factors) {
    if (f.degree != 1) return true;
    // The root of the monic factor x + c is −c, and an empty coefficient list means the root 0.
    // For x + 2 and P = x^2, ρ = −2 and P(ρ) = 4 is a square, so the factor passes.
    const BigRat rho = f.coeffs.empty() ? BigRat() : BigRat() - f.coeffs[0];
    if (!rational_sqrt_exact(qpoly_eval(P, rho))) return true;
  }
  return false;
}

std::expected<std::vector<PuiseuxBranch>, BudgetTimeError> branches_at_infinity(std::uint64_t n,
                                                                                 const RatUniPoly& P0,
                                                                                 std::int32_t order) {
  const RatUniPoly P = qpoly_trim(P0);
  if (P.empty()) return std::vector<PuiseuxBranch>{};
  const auto d = static_cast<std::size_t>(qpoly_degree(P));
  if (n > std::numeric_limits<std::uint32_t>::max() || d > std::numeric_limits<std::uint32_t>::max())
    return std::vector<PuiseuxBranch>{};  // no curve of that size is expanded here
  std::vector<CurveTerm> terms;
  // A term p_i·x^i of P becomes p_i·u^(d−i)·v^n. For n = 2 and P = x^2 + 1 the finished list is
  // v^2 + u^2·v^2 − u^2.
  for (std::size_t i = 0; i < P.size(); ++i)
    if (P[i].sign() != 0)
      terms.push_back(CurveTerm{static_cast<std::uint32_t>(d - i), static_cast<std::uint32_t>(n), P[i]});
  terms.push_back(CurveTerm{static_cast<std::uint32_t>(d), 0, BigRat::from_i64(-1)});
  return newton_puiseux_expand(terms, static_cast<std::uint32_t>(std::max<std::int32_t>(order, 0)));
}

std::int32_t infinity_residue_order(std::uint64_t n, const RatUniPoly& P, const std::vector<RatFn>& coeffs) {
  const std::int64_t d = std::max<std::int64_t>(qpoly_degree(qpoly_trim(P)), 0);
  const std::int64_t g = plseries_max_degree(coeffs);
  // The cap on n keeps the cast and the sum in range before the final clamp to 32 bits. For y^2 =
  // x^2 + 1 and the integrand y/(x^2 + 1), g = n = d = 2 and the order is 10.
  const std::int64_t o = g + static_cast<std::int64_t>(std::min<std::uint64_t>(n, 1u << 30)) + d + 4;
  return static_cast<std::int32_t>(std::min<std::int64_t>(o, std::numeric_limits<std::int32_t>::max()));
}

// Takes one branch per place, inverts v to get y, sums a_k·y^k as a series in t and reads off one
// coefficient. For y^2 = x^2 + 1 and dx/y, the two places have e = 1 and series beginning t and
// −t, so the residues are −1 and 1.
std::optional<std::vector<PlaceResidue>> infinity_place_residues(std::uint64_t n, const RatUniPoly& P0,
                                                                 const std::vector<RatFn>& coeffs) {
  const RatUniPoly P = qpoly_trim(P0);
  const std::int64_t d = std::max<std::int64_t>(qpoly_degree(P), 0);
  auto branches = branches_at_infinity(n, P, infinity_residue_order(n, P, coeffs));
  if (!branches) return std::nullopt;
  std::vector<PlaceResidue> out;
  PlaceBranchWalk walk;
  for (std::size_t b = 0; b < branches->size(); ++b) {
    if (plseries_stopped()) return std::nullopt;
    const PuiseuxBranch& br = (*branches)[b];
    // The walk is asked before any branch is skipped for another reason; otherwise its count would
    // lose step with the places.
    const auto first = walk.first_of_place(br);
    if (!first) continue;
    const std::uint64_t e = *first;
    if (e > (1u << 20)) return std::nullopt;  // T below would not fit
    const auto ei = static_cast<std::int64_t>(e);
    // T exceeds e, so the coefficient of t^e read below lies within the kept range; e = 1 and d =
    // 2 give T = 14.
    const std::int64_t T = ei * (2 * d + 2) + 8;
    const PlaceSeries v = branch_series(br);
    if (v.empty()) continue;  // v = 0 is no branch over ∞
    auto Y = vanhoeij_step(v, T);
    if (!Y) return std::nullopt;  // refused or stopped: the list would be incomplete
    PlaceSeries S;
    for (std::size_t k = 0; k < coeffs.size(); ++k) {
      if (qpoly_is_zero(qpoly_trim(coeffs[k].num))) continue;
      if (k > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      S = series_add(S, series_mul_trunc(ratfn_series_at_infinity(coeffs[k], e, T),
                                         series_pow_trunc(*Y, static_cast<std::uint32_t>(k), T), T));
    }
    const BigRat residue = BigRat::from_i64(-ei) * plseries_coeff(S, ei);
    if (residue.sign() == 0) continue;
    PlaceResidue pr;
    pr.residue = residue;
    // b counts the skipped branches too, so it indexes the full list from branches_at_infinity.
    pr.branch = b;
    pr.ramification = e;
    pr.at_infinity = true;
    out.push_back(std::move(pr));
  }
  return out;
}

}  // namespace talvoro
