// Logarithms of functions with divisor k·(P₊ − ∞) for pairs of conjugate places (see
// trager_pairs.hpp).
#include "algebraic/trager_pairs.hpp"

#include <gmp.h>

#include <vector>

#include "algebraic/genus1_log.hpp"
#include "algebraic/genus_zero.hpp"
#include "algebraic/integral_basis.hpp"
#include "budget/cancel.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "risch/algebraic_generator.hpp"
#include "risch/linear_q.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// The largest k tried per pair: the linear systems are k × (k + 1 − g).
constexpr std::uint64_t kTragerPairMaxK = 48;

std::optional<BudgetError> tpair_checkpoint() {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto ok = budget_tick(); !ok) return BudgetError(ok.error());
  return std::nullopt;
}

// Σ cᵢ·(X + shift)^i by Horner's rule.
RatUniPoly tpair_shifted(const RatUniPoly& c, const BigRat& shift) {
  // Shift a turns P(X) into P(a + t); shift −a takes a polynomial in t = X − a back to X.
  const RatUniPoly lin({shift, BigRat::from_i64(1)});
  RatUniPoly r;
  for (std::size_t i = c.size(); i-- > 0;) r = qpoly_add(qpoly_mul(r, lin), RatUniPoly::constant(c[i]));
  return qpoly_trim(r);
}

// b must be non-zero, since GMP traps on division by zero. Callers here divide by P(a), its
// kernel, a non-zero y, the leading coefficient of a linear polynomial, or a multiple of k.
BigRat tpair_div(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}

// One pair: P₊ = (a, s·√d) and the rational c with residue c·s·√d at P₊.
struct TpairPlace {
  BigRat a;
  BigRat c;
};

}  // namespace

// Looks for U + V·w with a zero of order k at P₊ and its only pole, of order at most k, at ∞,
// trying k upwards so that the first hit is the smallest. None means no such k up to max_k or an
// unsuitable P or a; only a budget stop is an error.
std::expected<std::optional<TragerPairFunction>, BudgetError> trager_pair_function(const RatUniPoly& P0,
                                                                                   const BigRat& a,
                                                                                   std::uint64_t max_k) {
  const RatUniPoly P = qpoly_trim(P0);
  const std::int64_t deg = qpoly_degree(P);
  // Odd degree gives a single place at infinity, which the pole count below relies on.
  if (deg < 3 || deg % 2 == 0) return std::nullopt;
  const std::uint64_t g = static_cast<std::uint64_t>(deg - 1) / 2;
  const BigRat v = qpoly_eval(P.span(), a);
  // At a root of P the two places P₊ and P₋ coincide, and v is a divisor below.
  if (v.sign() == 0) return std::nullopt;
  TragerPairFunction out;
  out.d = squarefree_kernel(v);
  // Splits P(a) as d·s²: with v = 12 and d = 3 the quotient is 4 and s = 2. Taking s ≥ 0 fixes
  // which of the two places is P₊.
  auto s = rational_sqrt_exact(tpair_div(v, BigRat(out.d)));
  if (!s) return std::nullopt;
  out.s = s->sign() < 0 ? BigRat() - *s : *s;
  // Q(t) = P(a + t)/P(a) and w = sqrt(Q) with w(0) = 1: 2·w_n = Q_n − Σ_{0<i<n} w_i·w_(n−i).
  RatUniPoly Q = qpoly_scale(tpair_shifted(P, a), tpair_div(BigRat::from_i64(1), v));
  std::vector<BigRat> w(max_k);
  for (std::uint64_t n = 0; n < max_k; ++n) {
    if (auto stop = tpair_checkpoint()) return std::unexpected(*stop);
    if (n == 0) {
      w[0] = BigRat::from_i64(1);
      continue;
    }
    // For Q = 1 + 4t this yields w = 1 + 2t − 2t² + 4t³ + …: w_2 = (0 − 2·2)/2 = −2.
    BigRat acc = qpoly_coeff(Q, static_cast<std::int64_t>(n));
    for (std::uint64_t i = 1; i < n; ++i) acc = acc - w[i] * w[n - i];
    mpq_div_2exp(acc.get(), acc.get(), 1);
    w[n] = std::move(acc);
  }
  // Unknowns u_0 … u_du, v_1 … v_dv (v_0 = 1: a solution with V(a) = 0 would also vanish at P₋,
  // more zeros than poles); equation n is the coefficient of tⁿ of U + V·w.
  for (std::uint64_t k = 2 * g + 1; k <= max_k; ++k) {
    if (auto stop = tpair_checkpoint()) return std::unexpected(*stop);
    // At ∞, X has a pole of order 2 and y one of order 2g + 1, hence 2·du ≤ k and 2·dv + 2g + 1 ≤
    // k. For g = 1 and k = 5 this gives du = 2, dv = 1: four unknowns against five equations.
    const std::uint64_t du = k / 2, dv = (k - 2 * g - 1) / 2;
    const std::size_t cols = du + 1 + dv;
    QMatrixRows rows(k, std::vector<BigRat>(cols));
    std::vector<BigRat> rhs(k);
    for (std::uint64_t n = 0; n < k; ++n) {
      if (n <= du) rows[n][n] = BigRat::from_i64(1);
      for (std::uint64_t i = 1; i <= dv && i <= n; ++i) rows[n][du + i] = w[n - i];
      // The fixed v_0 = 1 contributes w_n to equation n, which moves to the right side.
      rhs[n] = BigRat() - w[n];
    }
    auto sol = rde_linear_solve(std::move(rows), std::move(rhs), cols);
    if (!sol) continue;
    RatUniPoly Ut(std::vector<BigRat>(sol->begin(), sol->begin() + static_cast<std::ptrdiff_t>(du + 1)));
    std::vector<BigRat> vt{BigRat::from_i64(1)};
    vt.insert(vt.end(), sol->begin() + static_cast<std::ptrdiff_t>(du + 1), sol->end());
    const BigRat back = BigRat() - a;
    out.k = k;
    out.U = tpair_shifted(qpoly_trim(Ut), back);
    out.V = tpair_shifted(qpoly_trim(RatUniPoly(std::move(vt))), back);
    return out;
  }
  return std::nullopt;
}

// Collects the pairs, builds one logarithm or arctangent for each, adds the Hermite part and
// returns the sum only if the final check accepts it. A divisor not made wholly of such pairs
// gives none.
std::expected<std::optional<ExprId>, BudgetError> trager_pairs_log_part(const RatUniPoly& P0, const RatFn& B,
                                                                       const ResidueDivisor& div, ExprId y, ExprId x,
                                                                       const ExprPool& pool) {
  const RatUniPoly P = qpoly_trim(P0);
  if (qpoly_degree(P) < 3 || qpoly_degree(P) % 2 == 0) return std::nullopt;
  std::vector<TpairPlace> pairs;
  // A rational place (x0, y0) with y0 > 0 is P₊ with d = 1 and s = y0; its partner (x0, −y0)
  // must carry the opposite residue.
  std::size_t partners = 0;
  for (const PlaceResidue& p : div.rational_places) {
    if (auto stop = tpair_checkpoint()) return std::unexpected(*stop);
    if (p.at_infinity || p.ramification != 1 || p.y.sign() == 0) return std::nullopt;
    if (p.y.sign() < 0) {
      ++partners;
      continue;
    }
    bool found = false;
    for (const PlaceResidue& q : div.rational_places)
      if (!q.at_infinity && q.x == p.x && q.y == BigRat() - p.y && q.residue == BigRat() - p.residue) found = true;
    if (!found) return std::nullopt;
    // Dividing by y makes c·s the residue when d = 1: residue 3 at y = 2 gives c = 3/2, s = 2.
    pairs.push_back(TpairPlace{p.x, tpair_div(p.residue, p.y)});
  }
  // Catches a place with negative y that has no positive partner: points (1, 2), (1, −2), (3, −1)
  // give one pair but two partners. This must come before the families are added, as they lengthen
  // pairs.
  if (partners != pairs.size()) return std::nullopt;
  for (const AlgebraicPlaceFamily& f : div.algebraic_families) {
    const RatUniPoly m = qpoly_trim(f.min_poly);
    // Only families over a rational x whose residue is a pure multiple of y have opposite residues
    // at P₊ and P₋.
    if (f.degree != 1 || qpoly_degree(m) != 1 || !qpoly_is_zero(qpoly_trim(f.residue_rational_part)))
      return std::nullopt;
    pairs.push_back(TpairPlace{BigRat() - tpair_div(m[0], m[1]), qpoly_coeff(f.residue_y_part, 0)});
  }
  if (pairs.empty()) return std::nullopt;
  const std::vector<RatFn> integrand{ratfn_from_i64(0), B};
  IdList terms;
  // When the reduction gives nothing the algebraic term is simply left out, and the check at the
  // end decides.
  if (auto herm = hermite_reduce_curve(2, P, integrand)) terms.push_back(alg_element_to_expr(herm->g, y, x, pool));
  for (const TpairPlace& pl : pairs) {
    auto fn = trager_pair_function(P, pl.a, kTragerPairMaxK);
    if (!fn) return std::unexpected(fn.error());
    // One pair without a function abandons the whole answer, since a sum lacking its residue would
    // be incomplete.
    if (!*fn) return std::nullopt;
    const TragerPairFunction& h = **fn;
    BigInt absd = h.d;
    mpz_abs(absd.get(), absd.get());
    const ExprId r = absd == BigInt::from_i64(1) ? expr_from_i64(pool, 1)
                                                 : integ::fn1(pool, "sqrt", integer_to_expr(pool, absd));
    const ExprId sU = mul(pool, {rational_to_expr(pool, h.s), r, qpoly_to_expr(pool, h.U, x)});
    const ExprId Vy = mul(pool, {qpoly_to_expr(pool, h.V, x), y});
    const BigRat cs = pl.c * h.s;
    const BigRat kq{BigInt::from_i64(static_cast<std::int64_t>(h.k))};
    // The sign of d decides whether the residues are real, giving a logarithm, or imaginary,
    // giving an arctangent. Squaring the ratio keeps the logarithm real where the ratio is
    // negative and accounts for 2k in place of k: c·s = 3, k = 3 gives the factor 1/2.
    if (h.d.sign() > 0) {
      // (ρ/2k)·log((g/g^σ)²), ρ = c·s·√d.
      const ExprId ratio = mul(pool, {add(pool, {Vy, sU}), integ::recip(pool, add(pool, {Vy, integ::neg(pool, sU)}))});
      terms.push_back(mul(pool, {rational_to_expr(pool, tpair_div(cs, kq + kq)), r,
                                 integ::fn1(pool, "log", integ::pow_int(pool, ratio, 2))}));
    } else {
      // √d = i·r: (ρ/k)·log(g/g^σ) = (c·s·i·r/k)·2i·arg(V·y + i·s·r·U).
      const ExprId t = mul(pool, {sU, integ::recip(pool, Vy)});
      terms.push_back(mul(pool, {rational_to_expr(pool, BigRat() - tpair_div(cs + cs, kq)), r, integ::fn1(pool, "atan", t)}));
    }
  }
  const ExprId F = simplify(integ::sum_or_single(pool, terms), pool).value;
  // Matching residues settle only the logarithmic poles; a differential without residues may
  // remain, so the candidate is tested against the integrand itself.
  if (!check_genus1_log(F, integrand, P, x, pool)) return std::nullopt;
  return F;
}

}  // namespace talvoro
