// Residues of B·y·dx on y² = P at every place, and the fixed-denominator Risch equation.
//
// At a finite place with x − x0 = t^e and y a Puiseux series in t, the residue of f·dx is
// e·[t^(−e)] f(x0 + t^e, y(t)); over ∞, with x = t^(−e), it is −e·[t^e] of the same expansion.
// Only places where y is rational are listed one by one; over the roots α of an irreducible pole
// factor m where y = ±√P(α) is irrational the residues are ρ0(α) ± ρ1(α)·β, kept as one family.
// Branch points need no entry: y is odd in the local parameter there, so B·y·dx has no t^(−1)
// term. The sum of all residues is zero for a complete divisor, which is the check made before a
// divisor is returned.
#include "algebraic/residue_divisor.hpp"

#include <gmp.h>

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "algebraic/place_series.hpp"
#include "algebraic/vanhoeij.hpp"
#include "ffield/function_field.hpp"
#include "integrate/integration_error.hpp"
#include "poly/rational_roots.hpp"
#include "risch/algebraic_generator.hpp"
#include "risch/field_poly.hpp"
#include "risch/linear_q.hpp"
#include "risch/number_field.hpp"
#include "risch/tower_ansatz.hpp"

namespace talvoro {

namespace {

// Divides through GMP, which aborts on a zero divisor. The callers therefore pass leading
// coefficients of trimmed non-zero polynomials, or the slope of a linear factor.
BigRat resdiv_quotient(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  return r;
}

// An absent exponent reads as zero. That holds just below the bound the series was truncated at;
// beyond it, absence means the term was not computed.
BigRat resdiv_coeff(const LocalSeries& s, std::int64_t k) {
  auto it = s.find(k);
  return it == s.end() ? BigRat() : it->second;
}

// Restores the LocalSeries rule that stored coefficients are non-zero, since sums and products can
// cancel to zero in place.
void resdiv_drop_zeros(LocalSeries& s) { std::erase_if(s, [](const auto& kv) { return kv.second.sign() == 0; }); }

// Starts from 0, so zero polynomials and an empty list give 0 and the orders derived from it stay
// positive.
std::int64_t resdiv_max_degree(const std::vector<RatFn>& coeffs, bool with_numerators) {
  std::int64_t m = 0;
  for (const RatFn& f : coeffs) {
    m = std::max(m, qpoly_degree(f.den));
    if (with_numerators) m = std::max(m, qpoly_degree(f.num));
  }
  return m;
}

bool resdiv_stopped() { return !integration_budget_check().has_value(); }

}  // namespace

// Merges b into a copy of a. A missing key is created as zero by the map, and terms that cancel
// are removed at the end.
LocalSeries series_add(const LocalSeries& a, const LocalSeries& b) {
  LocalSeries out = a;
  for (const auto& [k, c] : b) out[k] = out[k] + c;
  resdiv_drop_zeros(out);
  return out;
}

// The bound N cuts exponents of the product, not precision. If one factor starts at t^(−v) and the
// other was itself cut at t^N, the product is exact just below t^(N−v), so callers with poles need
// a larger N.
LocalSeries series_mul_trunc(const LocalSeries& a, const LocalSeries& b, std::int64_t N) {
  LocalSeries out;
  for (const auto& [i, ca] : a)
    for (const auto& [j, cb] : b) {
      if (i + j >= N) break;  // b is ordered by exponent
      out[i + j] = out[i + j] + ca * cb;
    }
  resdiv_drop_zeros(out);
  return out;
}

// Multiplies k times and truncates at each step, which keeps the intermediate series short. For k
// = 0 the result is the constant 1, also when a is empty.
LocalSeries series_pow_trunc(const LocalSeries& a, std::uint32_t k, std::int64_t N) {
  LocalSeries out{{0, BigRat::from_i64(1)}};
  for (std::uint32_t i = 0; i < k; ++i) out = series_mul_trunc(out, a, N);
  return out;
}

LocalSeries branch_series(const PuiseuxBranch& branch) {
  LocalSeries out;
  const BigRat e = BigRat::from_i64(static_cast<std::int64_t>(branch.ramification));
  for (const auto& [q, c] : branch.terms) {
    // Rescaling by the ramification clears the fractional exponents: with e = 2, a term c·(x −
    // x0)^(3/2) becomes c·t^3.
    const BigRat k = q * e;
    if (!k.is_integer() || !k.numerator().fits_i64()) continue;  // never: q·e is an integer
    out[k.numerator().to_i64()] = c;
  }
  resdiv_drop_zeros(out);
  return out;
}

LocalSeries poly_series_at_point(const RatUniPoly& p, const BigRat& x0, std::uint64_t e, std::int64_t N) {
  // The Taylor coefficients of p at x0 by repeated synthetic division.
  std::vector<BigRat> c(p.begin(), p.end());
  LocalSeries out;
  const auto ei = static_cast<std::int64_t>(e);
  for (std::size_t j = 0; j < c.size(); ++j) {
    // Pass j leaves c[j] equal to the j-th Taylor coefficient at x0. For p = x² and x0 = 3, the
    // first pass turns [0, 0, 1] into [9, 3, 1] and the second into [9, 6, 1], that is 9 + 6·t^e +
    // t^(2e).
    for (std::size_t i = c.size() - 1; i > j; --i) c[i - 1] = c[i - 1] + c[i] * x0;
    const std::int64_t k = ei * static_cast<std::int64_t>(j);
    // Exponents grow with j, so nothing after this one can fall below t^N, and the remaining
    // passes can be skipped.
    if (k >= N) break;
    if (c[j].sign() != 0) out[k] = c[j];
  }
  return out;
}

LocalSeries integrand_series_at_place(const std::vector<RatFn>& coeffs, const BigRat& x0, std::uint64_t e,
                                      std::int64_t N, const LocalSeries& y) {
  LocalSeries out;
  for (std::size_t k = 0; k < coeffs.size(); ++k) {
    // The index k is also the power of y, so zero coefficients are skipped in place and not
    // removed from the list beforehand.
    if (qpoly_is_zero(qpoly_trim(coeffs[k].num))) continue;
    auto r = vanhoeij_step(poly_series_at_point(coeffs[k].den, x0, e, N), N);
    if (!r) continue;
    const LocalSeries a = series_mul_trunc(poly_series_at_point(coeffs[k].num, x0, e, N), *r, N);
    out = series_add(out, series_mul_trunc(a, series_pow_trunc(y, static_cast<std::uint32_t>(k), N), N));
  }
  return out;
}

LocalSeries poly_series_at_infinity(const RatUniPoly& p, std::uint64_t e, std::int64_t N) {
  LocalSeries out;
  const auto ei = static_cast<std::int64_t>(e);
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Here x^i becomes t^(−e·i), so the exponent falls as i grows: x² + 1 with e = 1 gives t^(−2)
    // + 1. A term at or above N is skipped without ending the loop, because later ones may lie
    // below it.
    const std::int64_t k = -ei * static_cast<std::int64_t>(i);
    if (p[i].sign() == 0 || k >= N) continue;
    out[k] = out[k] + p[i];
  }
  resdiv_drop_zeros(out);
  return out;
}

LocalSeries ratfn_series_at_infinity(const RatFn& f, std::uint64_t e, std::int64_t N) {
  auto r = vanhoeij_step(poly_series_at_infinity(f.den, e, N), N);
  if (!r) return {};
  return series_mul_trunc(poly_series_at_infinity(f.num, e, N), *r, N);
}

std::optional<std::vector<PlaceResidue>> rational_place_residues(std::uint64_t n, const RatUniPoly& P,
                                                                 const std::vector<RatFn>& coeffs) {
  std::vector<PlaceResidue> out;
  // An empty list means there are no residues to report, while nothing at all means the search
  // could not be completed.
  if (n <= 1) return out;
  // The curve is passed as y^n − P(x) = 0, one term per monomial with the x exponent, the y
  // exponent and the coefficient, hence the negated coefficients of P.
  std::vector<CurveTerm> terms{CurveTerm{0, static_cast<std::uint32_t>(n), BigRat::from_i64(1)}};
  for (std::size_t i = 0; i < P.size(); ++i)
    if (P[i].sign() != 0) terms.push_back(CurveTerm{static_cast<std::uint32_t>(i), 0, BigRat() - P[i]});
  std::vector<BigRat> cands;
  // Candidates are the rational roots of P, where branches can meet, and of the denominators,
  // where the integrand can have poles. At other finite points y and the coefficients are regular,
  // so there is no residue.
  auto add_roots = [&](const RatUniPoly& p) {
    auto r = rational_roots(qpoly_trim(p).span());
    if (!r) return false;
    cands.insert(cands.end(), r->begin(), r->end());
    return true;
  };
  if (!add_roots(P)) return std::nullopt;
  for (const RatFn& f : coeffs)
    if (!add_roots(f.den)) return std::nullopt;
  std::sort(cands.begin(), cands.end(), [](const BigRat& a, const BigRat& b) { return compare(a, b) < 0; });
  // A root shared by P and a denominator must be visited once; a repeat would enter its residue
  // twice and spoil the sum checked in residue_divisor. Sorting first makes equal roots adjacent.
  cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
  // Poles consume leading terms of the expansion of y, so the order grows with the denominator
  // degrees. Numerators do not raise the order of a finite pole and are left out.
  const std::int64_t order = static_cast<std::int64_t>(n) + resdiv_max_degree(coeffs, false) + 3;
  for (const BigRat& x0 : cands) {
    if (resdiv_stopped()) return std::nullopt;
    auto branches = newton_puiseux_expand_at(terms, x0, static_cast<std::uint32_t>(order));
    if (!branches) return std::nullopt;
    PlaceBranchWalk walk;
    for (std::size_t b = 0; b < branches->size(); ++b) {
      const PuiseuxBranch& br = (*branches)[b];
      // The conjugate branches of a ramified point belong to one place, so the walk yields a value
      // for the first of them and the others are skipped. That value is the ramification e. The
      // walk is created anew for each x0.
      const auto first = walk.first_of_place(br);
      if (!first) continue;
      const std::uint64_t e = *first;
      const auto ei = static_cast<std::int64_t>(e);
      const LocalSeries S = integrand_series_at_place(coeffs, x0, e, 2 * ei + 4, branch_series(br));
      // From x − x0 = t^e follows dx = e·t^(e−1) dt, which moves the wanted coefficient from
      // t^(−1) to t^(−e). For 1/(x − x0) with e = 2 the series is t^(−2) and the residue is 2.
      const BigRat residue = BigRat::from_i64(ei) * resdiv_coeff(S, -ei);
      if (residue.sign() == 0) continue;
      PlaceResidue pr;
      for (const auto& [q, c] : br.terms)
        if (q.sign() == 0) pr.y = c;
      pr.x = x0;
      pr.residue = residue;
      // This is the index in the full list of branches, so it can skip numbers where branches were
      // passed over.
      pr.branch = b;
      pr.ramification = e;
      out.push_back(std::move(pr));
    }
  }
  return out;
}

std::optional<InfinityResidueData> infinity_residue_data(const RatUniPoly& P0, const std::vector<RatFn>& coeffs) {
  const RatUniPoly P = qpoly_trim(P0);
  const std::int64_t d = qpoly_degree(P);
  if (d < 1) return std::nullopt;
  // The formulas below cover a0 + a1·y. A non-zero coefficient of y² or higher is refused, not
  // reduced by y² = P.
  for (std::size_t i = 2; i < coeffs.size(); ++i)
    if (!qpoly_is_zero(qpoly_trim(coeffs[i].num))) return std::nullopt;
  // With m the largest degree, a1 can start at t^(−m), which costs m orders of precision. The
  // remaining d/2 + m + 4 still lies above the exponent d/2 + 1 read below.
  const std::int64_t N = d / 2 + (coeffs.empty() ? 4 : 2 * resdiv_max_degree(coeffs, true) + 4);
  const RatFn zero = ratfn_from_i64(0);
  const RatFn& a0 = coeffs.size() > 0 ? coeffs[0] : zero;
  const RatFn& a1 = coeffs.size() > 1 ? coeffs[1] : zero;
  // With x = 1/t, dx = −t^(−2) dt, so the residue at an unramified place is minus the coefficient
  // of t. For a0 = 1/x this gives r = 1 and the residue −1.
  const BigRat r = resdiv_coeff(ratfn_series_at_infinity(a0, 1, N), 1);
  const BigRat lc = P[static_cast<std::size_t>(d)];
  InfinityResidueData out;
  out.c2 = lc;
  if (d % 2 != 0) {
    // The single place has ramification 2, which doubles the residue of a0. The y part is odd in
    // the local parameter and adds nothing, so c1 stays zero. For dx/x on y² = x this is −2,
    // balancing the residue 2 at x = 0.
    out.c0 = BigRat::from_i64(-2) * r;
    return out;
  }
  // √(t^d·P(1/t)/lc) = Y(t), Y(0) = 1, coefficient by coefficient.
  std::vector<BigRat> q(static_cast<std::size_t>(d) + 1);
  for (std::int64_t i = 0; i <= d; ++i) q[static_cast<std::size_t>(i)] = resdiv_quotient(P[static_cast<std::size_t>(d - i)], lc);
  if (!q[0].is_one()) return std::nullopt;
  std::vector<BigRat> Y(static_cast<std::size_t>(std::max<std::int64_t>(N, 1)));
  Y[0] = BigRat::from_i64(1);
  // Comparing coefficients in Y² = q gives 2·Y[J] = q[J] − Σ Y[k]·Y[J−k] for 0 < k < J. For P = x²
  // + 2x, q = 1 + 2t, so Y[1] = 1 and Y[2] = (0 − 1)/2 = −1/2.
  for (std::int64_t J = 1; J < N; ++J) {
    BigRat s = J <= d ? q[static_cast<std::size_t>(J)] : BigRat();
    for (std::int64_t k = 1; k < J; ++k) s = s - Y[static_cast<std::size_t>(k)] * Y[static_cast<std::size_t>(J - k)];
    Y[static_cast<std::size_t>(J)] = s * BigRat::from_i64(1, 2);
  }
  LocalSeries Ys;
  for (std::size_t J = 0; J < Y.size(); ++J)
    if (Y[J].sign() != 0) Ys[static_cast<std::int64_t>(J)] = Y[J];
  // Since y = ±√lc·t^(−d/2)·Y, the coefficient of t in a1·y sits at t^(d/2+1) in a1·Y. The factor
  // √lc is left out, so c1 stays rational even when lc is not a square.
  const LocalSeries B = series_mul_trunc(ratfn_series_at_infinity(a1, 1, N), Ys, d / 2 + 2);
  out.c0 = BigRat() - r;
  out.c1 = BigRat() - resdiv_coeff(B, d / 2 + 1);
  out.two_places = true;
  return out;
}

std::vector<std::pair<RatUniPoly, std::uint64_t>> pole_factors(const RatUniPoly& D0) {
  const RatUniPoly D = qpoly_trim(D0);
  std::vector<std::pair<RatUniPoly, std::uint64_t>> out;
  for (const MonicFactor& f : monic_irreducible_factors(D.span())) out.emplace_back(RatUniPoly(f.coeffs), f.degree);
  // The factor x is added separately when the constant term is zero. Multiplicities are not
  // recorded: x²·(x² + 1) gives x² + 1 and then x.
  if (!D.empty() && D[0].sign() == 0) out.emplace_back(RatUniPoly::x(), 1);
  return out;
}

RatUniPoly denominator_or_one(const RatFn& f) {
  // A zero coefficient has no poles whatever denominator it carries, so that denominator must not
  // enter the common one.
  if (qpoly_is_zero(qpoly_trim(f.num))) return qpoly_one();
  return f.den;
}

bool has_irrational_pole_place(const std::vector<std::pair<RatUniPoly, std::uint64_t>>& factors, const RatUniPoly& P) {
  std::vector<MonicFactor> monic;  // pole_factors' factors are monic already
  for (const auto& [m, k] : factors) monic.push_back(MonicFactor{std::vector<BigRat>(m.begin(), m.end()), k});
  return any_factor_fails_square_test(std::move(monic), P.span());
}

std::vector<AlgebraicPlaceFamily> algebraic_place_residues(std::uint64_t n, const RatUniPoly& P0,
                                                           const std::vector<RatFn>& coeffs) {
  std::vector<AlgebraicPlaceFamily> out;
  if (n != 2) return out;
  const RatUniPoly P = qpoly_trim(P0);
  const RatFn zero = ratfn_from_i64(0);
  const RatFn& a0 = coeffs.size() > 0 ? coeffs[0] : zero;
  const RatFn& a1 = coeffs.size() > 1 ? coeffs[1] : zero;
  const RatUniPoly den0 = denominator_or_one(a0), den1 = denominator_or_one(a1);
  const RatUniPoly D = qpoly_lcm(den0, den1);
  if (qpoly_degree(D) < 1) return out;
  const RatUniPoly dD = qpoly_derivative(D);
  // The quotient by D' used below gives residues at simple poles, so a repeated factor yields no
  // families. residue_divisor itself declines such a denominator when irrational places are
  // involved.
  if (qpoly_degree(qpoly_gcd(D, dD)) >= 1) return out;
  const RatUniPoly A0 = qpoly_mul(a0.num, qpoly_quo(D, den0)), A1 = qpoly_mul(a1.num, qpoly_quo(D, den1));
  for (const auto& [m, k] : pole_factors(D)) {
    if (resdiv_stopped()) return out;
    if (qpoly_degree(qpoly_gcd(m, P)) >= 1) continue;
    // At a rational root where P is a square, both places are already listed by
    // rational_place_residues. With m = x − 3 and P = x + 1, P(3) = 4 is skipped, while P = x + 2
    // gives 5 and a family.
    if (k == 1 && rational_sqrt_exact(qpoly_eval(P.span(), BigRat() - resdiv_quotient(m[0], m[1])))) continue;
    // At a simple root α the residue of A/D is A(α)/D'(α), computed for all roots of m at once
    // modulo m. For 1/(x² − 2), D' = 2x has the inverse x/4, so ρ0 = x/4.
    auto inv = qpoly_invmod(qpoly_rem(dD, m), m);
    auto K = nf_ctx_new(m);
    if (!inv || !K) continue;
    out.push_back(AlgebraicPlaceFamily{m, nf_mul(*K, qpoly_rem(A0, m), *inv), nf_mul(*K, qpoly_rem(A1, m), *inv), k});
  }
  return out;
}

std::optional<ResidueDivisor> residue_divisor(const RatUniPoly& P0, const std::vector<RatFn>& coeffs) {
  const RatUniPoly P = qpoly_trim(P0);
  if (qpoly_degree(P) < 1 || qpoly_degree(qpoly_gcd(P, qpoly_derivative(P))) >= 1) return std::nullopt;
  const RatFn zero = ratfn_from_i64(0);
  const RatFn& a0 = coeffs.size() > 0 ? coeffs[0] : zero;
  const RatFn& a1 = coeffs.size() > 1 ? coeffs[1] : zero;
  const RatUniPoly d0 = denominator_or_one(a0), d1 = denominator_or_one(a1);
  // A pole of a0 over a root of P can leave a residue at the branch point, and the families leave
  // out factors shared with P, so this case is declined.
  if (qpoly_degree(qpoly_gcd(d0, P)) >= 1) return std::nullopt;
  const RatUniPoly D0 = qpoly_lcm(d0, d1);
  RatUniPoly D = D0;
  // Repeats because one division removes a shared factor once: with P = x, D = x³ needs three
  // rounds to reach a constant.
  for (RatUniPoly g = qpoly_gcd(D, P); qpoly_degree(g) >= 1; g = qpoly_gcd(D, P)) D = qpoly_quo(D, g);
  if (qpoly_degree(D) >= 1 && has_irrational_pole_place(pole_factors(D), P) &&
      qpoly_degree(qpoly_gcd(D0, qpoly_derivative(D0))) >= 1)
    return std::nullopt;
  auto I = infinity_residue_data(P, coeffs);
  if (!I) return std::nullopt;
  BigRat s;
  // The root of lc is needed just when c1 is non-zero. If it is irrational, the residues over ∞
  // are too, and the record cannot hold them.
  if (I->c1.sign() != 0) {
    auto r = rational_sqrt_exact(I->c2);
    if (!r) return std::nullopt;
    s = *r;
  }
  auto L = rational_place_residues(2, P, coeffs);
  if (!L) return std::nullopt;
  if (I->c0.sign() != 0 || I->c1.sign() != 0) {
    auto place = [&](const BigRat& residue, std::uint64_t branch, std::uint64_t ram) {
      if (residue.sign() == 0) return;
      PlaceResidue pr;
      pr.residue = residue;
      pr.branch = branch;
      pr.ramification = ram;
      pr.at_infinity = true;
      L->push_back(std::move(pr));
    };
    if (!I->two_places) {
      place(I->c0, 0, 2);
    } else {
      place(I->c0 + s * I->c1, 0, 1);
      place(I->c0 - s * I->c1, 1, 1);
    }
  }
  std::vector<AlgebraicPlaceFamily> M = algebraic_place_residues(2, P, coeffs);
  BigRat T;
  for (const PlaceResidue& pr : *L) T = T + pr.residue;
  for (const AlgebraicPlaceFamily& fam : M) {
    auto K = nf_ctx_new(fam.min_poly);
    if (!K) return std::nullopt;
    // The two places over α have residues ρ0(α) ± ρ1(α)·β, whose sum is 2·ρ0(α). The trace then
    // adds this over the roots of m, so the irrational parts cancel and T stays rational.
    T = T + BigRat::from_i64(2) * nf_trace(*K, fam.residue_rational_part);
  }
  if (T.sign() != 0) return std::nullopt;
  return ResidueDivisor{std::move(*L), std::move(M)};
}

SqrtRdeOutcome sqrt_rde(const RatUniPoly& P0, const RatUniPoly& N0, const RatUniPoly& D0) {
  // NoSolution is a proof that no rational b exists; Declined says nothing about it. Early exits
  // must keep the two apart.
  const SqrtRdeOutcome declined{}, none{SqrtRdeOutcome::Kind::NoSolution, {}, {}};
  const RatUniPoly P = qpoly_trim(P0);
  if (qpoly_degree(P) < 1) return declined;
  const RatUniPoly dP = qpoly_derivative(P);
  if (qpoly_degree(qpoly_gcd(P, dP)) >= 1) return declined;
  const RatUniPoly N = qpoly_trim(N0), D = qpoly_trim(D0);
  if (D.empty()) return declined;
  if (N.empty()) return {SqrtRdeOutcome::Kind::Solved, {}, qpoly_one()};
  const RatUniPoly G = qpoly_gcd(N, D);
  const RatUniPoly N1 = qpoly_quo(N, G), D1 = qpoly_quo(D, G);
  const BigRat lam = D1[D1.size() - 1];
  const RatUniPoly N2 = qpoly_scale(N1, resdiv_quotient(BigRat::from_i64(1), lam)), D2 = qpoly_monic(D1);
  // Differentiation raises the order of a pole by one, so b may have order k − 1 where N/D has
  // order k. The gcd with the derivative gives just that: (x − 1)³ yields (x − 1)².
  const RatUniPoly Q = qpoly_degree(D2) >= 1 ? qpoly_gcd(D2, qpoly_derivative(D2)) : qpoly_one();
  const std::int64_t t = qpoly_degree(Q);
  const RatUniPoly two_p = qpoly_scale(P, BigRat::from_i64(2));
  // Multiplying the equation for b = V/Q by 2P·Q² gives L(V) = 2P·Q²·N/D. The left side is a
  // polynomial for polynomial V, so a remainder here proves there is no solution.
  const QPolyDivRem T = qpoly_divrem(qpoly_mul(qpoly_mul(two_p, qpoly_mul(Q, Q)), N2), D2);
  if (!qpoly_is_zero(qpoly_trim(T.rem))) return none;
  // The leading terms of L(V) can cancel just for deg V = t − deg P/2, which is below t. Otherwise
  // deg V follows from the right side, and the larger value covers both. For P = x and N/D = 1 the
  // bound is 1, with V = 2x/3.
  const std::int64_t n = std::max(qpoly_degree(T.quo) - t - (qpoly_degree(P) - 1), t);
  if (n > 512) return declined;
  const RatUniPoly dQ = qpoly_derivative(Q);
  // L(V) = 2P·(V'Q − VQ') + P'·V·Q.
  auto op = [&](const RatUniPoly& V) {
    return qpoly_trim(qpoly_add(qpoly_mul(two_p, qpoly_sub(qpoly_mul(qpoly_derivative(V), Q), qpoly_mul(V, dQ))),
                                qpoly_mul(dP, qpoly_mul(V, Q))));
  };
  std::vector<RatUniPoly> cols;
  std::int64_t rows = qpoly_degree(T.quo);
  for (std::int64_t i = 0; i <= n; ++i) {
    if (resdiv_stopped()) return declined;
    std::vector<BigRat> mono(static_cast<std::size_t>(i) + 1);
    mono.back() = BigRat::from_i64(1);
    // L is linear, so column i is L(x^i) and the unknowns are the coefficients of V.
    cols.push_back(op(RatUniPoly(std::move(mono))));
    // The row count also covers the degree of the right side, so a term no column reaches becomes
    // an unsolvable row and is not lost.
    rows = std::max(rows, qpoly_degree(cols.back()));
  }
  ++rows;
  QMatrixRows A(static_cast<std::size_t>(rows), std::vector<BigRat>(cols.size()));
  std::vector<BigRat> rhs(static_cast<std::size_t>(rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    const auto ru = static_cast<std::size_t>(r);
    for (std::size_t c = 0; c < cols.size(); ++c)
      if (ru < cols[c].size()) A[ru][c] = cols[c][ru];
    if (ru < T.quo.size()) rhs[ru] = T.quo[ru];
  }
  auto sol = rde_linear_solve(std::move(A), std::move(rhs), cols.size());
  // The degree bound and Q cover the possible solutions, so an inconsistent system is a proof and
  // not a failed attempt.
  if (!sol) return none;
  const RatUniPoly V = qpoly_trim(RatUniPoly(std::move(*sol)));
  if (!qpoly_eq(op(V), qpoly_trim(T.quo))) return declined;
  return {SqrtRdeOutcome::Kind::Solved, V, Q};
}

std::string curve_description(const RatUniPoly& P) {
  const std::int64_t d = qpoly_degree(qpoly_trim(P));
  if (auto g = curve_genus_superelliptic(2, P)) return fmt::format("on y² = P, deg P = {} squarefree ⇒ genus {}", d, *g);
  return fmt::format(
      "on y² = P, deg P = {}, genus not determined (P is not squarefree, so ⌊(deg P − 1)/2⌋ does not describe the "
      "normalised curve)",
      d);
}

}  // namespace talvoro
