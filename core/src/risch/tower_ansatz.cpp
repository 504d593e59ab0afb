/*
 * Searches for y in K with D(y) + f·y = g by undetermined coefficients, and provides arithmetic
 * for radical extensions of K. ansatz_search takes trial denominators built from f and g, applies
 * the left-hand side to a finite basis over each, and has texpr_coefficient_equations turn the
 * match with g into a linear system over Q. A solution of that system is put back into the
 * equation before it is returned. The exponential and logarithmic entry points share this code and
 * differ only in the derivation they pass in.
 */
#include "risch/tower_ansatz.hpp"

#include <algorithm>
#include <utility>

#include "integrate/thread_state.hpp"
#include "risch/alg_field.hpp"

namespace talvoro {

namespace {

TExpr ansatz_zero() { return texpr_from_ratfn(ratfn_from_i64(0)); }
TExpr ansatz_one() { return texpr_from_ratfn(ratfn_from_i64(1)); }

TExpr ansatz_rational(const BigRat& c) { return texpr_from_ratfn(ratfn_new(RatUniPoly::constant(c), qpoly_one())); }

// c·x^k·t for a reduced t: x^k is a unit of Q(x), so the denominator stays as it is.
TExpr ansatz_times_xpower(const TExpr& t, std::uint32_t k, std::int64_t c) {
  std::vector<BigRat> xk(static_cast<std::size_t>(k) + 1);
  xk[k] = BigRat::from_i64(c);
  return TExpr{ratfnpoly_scale(t.num, ratfn_new(RatUniPoly(std::move(xk)), qpoly_one())), t.den};
}

std::optional<TExpr> ansatz_search(detail::TexprDerivation d, const RatFn& w, const TExpr& f, const TExpr& g,
                                   bool use_hint, std::size_t hint) {
  if (!tower_solve_checkpoint()) return std::nullopt;
  const std::vector<TExpr> cands = ansatz_denominator_candidates(f, g);
  // b is the highest power of x tried. Without a hint there are 4·6 = 24 unknowns per candidate; a
  // hint of 48 or more gives 4·49 = 196, which caps the size of the linear system.
  const std::uint32_t b = use_hint ? static_cast<std::uint32_t>(std::clamp<std::size_t>(hint, 5, 48)) : 5;
  for (std::size_t k = 0; k < cands.size(); ++k) {
    const TExpr& cand = cands[k];
    if (!tower_solve_checkpoint()) return std::nullopt;
    // A candidate met earlier in the list gives the same system, which had no solution.
    if (std::find(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(k), cand) !=
        cands.begin() + static_cast<std::ptrdiff_t>(k))
      continue;
    // Candidates are products of nonzero denominators, so this swap cannot produce a zero
    // denominator.
    const TExpr inv = texpr_new(cand.den, cand.num);
    // The two lists run in parallel: images[n] is the left-hand side applied to basis[n], and
    // unknown n of the system is the coefficient of both.
    std::vector<TExpr> basis, images;
    bool stopped = false;
    for (std::uint32_t i = 0; i < 4 && !stopped; ++i) {
      // y = x^j·z with z = t^i/cand: D(y) + f·y = x^j·(D(z) + f·z) + j·x^(j−1)·z, as D(x) = 1.
      // One derivative per power of t, then products with units of Q(x), which keep the form
      // reduced.
      // x·a + j·z is formed over L = lcm(den a, den z), once for every j.
      const TExpr z = texpr_mul(texpr_monomial(i, 0, BigRat::from_i64(1)), inv);
      const TExpr a = texpr_add(d(w, z), texpr_mul(f, z));
      const RatFnPoly L = fpoly_lcm_ratfn(a.den, z.den);
      const RatFnPoly xa = fpoly_mul_ratfn(ansatz_times_xpower(a, 1, 1).num, fpoly_divrem_ratfn(L, a.den).quo);
      const RatFnPoly zl = fpoly_mul_ratfn(z.num, fpoly_divrem_ratfn(L, z.den).quo);
      for (std::uint32_t j = 0; j <= b; ++j) {
        if (!tower_solve_checkpoint()) {
          stopped = true;
          break;
        }
        TExpr y = ansatz_times_xpower(z, j, 1);
        // Example with f = 0 and z = 1: a is 0 and L is 1, so for j = 2 the inner sum is 2 and the
        // factor x^1 makes it 2x, the derivative of x^2.
        images.push_back(j == 0 ? a
                                : ansatz_times_xpower(texpr_new(fpoly_add_ratfn(xa, ratfnpoly_scale(zl, ratfn_from_i64(j))), L),
                                                      j - 1, 1));
        basis.push_back(std::move(y));
      }
    }
    // After a stop the basis is incomplete, so no system is built from it.
    if (stopped) continue;
    std::optional<AnsatzEquations> eqs = texpr_coefficient_equations(images, g);
    if (!eqs) continue;
    std::optional<std::vector<BigRat>> c = solve_linear_system_q(std::move(eqs->rows), std::move(eqs->rhs), basis.size());
    if (!c) continue;
    TExpr y = ansatz_zero();
    for (std::size_t k = 0; k < basis.size(); ++k)
      if ((*c)[k].sign() != 0) y = texpr_add(y, texpr_mul(ansatz_rational((*c)[k]), basis[k]));
    // The equation is checked exactly in K, so a y that does not satisfy it is never returned and
    // the search moves on to the next candidate.
    if (texpr_eq(texpr_add(d(w, y), texpr_mul(f, y)), g)) return y;
  }
  return std::nullopt;
}

std::int64_t ansatz_ratfn_xdegree(const RatFn& r) { return std::max(qpoly_degree(r.num), qpoly_degree(r.den)); }

}  // namespace

// --- Building blocks -------------------------------------------------------------------------

RatUniPoly qpoly_lcm(const RatUniPoly& a, const RatUniPoly& b) {
  // A zero argument is passed over rather than making the result zero, which also keeps the
  // division by the gcd away from two zero inputs.
  if (qpoly_is_zero(a)) return b;
  if (qpoly_is_zero(b)) return a;
  return qpoly_quo(qpoly_mul(a, b), qpoly_gcd(a, b));
}

// Returns l·den, where l clears the x-denominators of all coefficients. Multiplying t by it leaves
// a polynomial in both x and t. For (1/x)/(t + 1/x), l is x and the result is x·t + 1.
TExpr texpr_full_denominator(const TExpr& t) {
  RatUniPoly l = qpoly_one();
  for (const RatFnPoly* p : {&t.num, &t.den})
    for (const RatFn& c : *p) l = qpoly_lcm(l, c.den);
  return texpr_new(ratfnpoly_scale(t.den, ratfn_from_qpoly(l)), RatFnPoly{ratfn_from_i64(1)});
}

std::vector<TExpr> ansatz_denominator_candidates(const TExpr& f, const TExpr& g) {
  const TExpr df = texpr_full_denominator(f), dg = texpr_full_denominator(g);
  const TExpr dg2 = texpr_mul(dg, dg);
  std::vector<TExpr> all{ansatz_one(), dg, df, texpr_mul(dg, df), dg2, texpr_mul(dg2, df),
                         texpr_mul(dg, texpr_mul(df, df))};
  std::vector<TExpr> out;
  // Only equal neighbours are dropped here; ansatz_search skips the other repeats. If df is 1 and
  // dg is not, the seven products shrink to 1, dg, 1, dg, dg2, dg, of which the search tries 1, dg
  // and dg2.
  for (TExpr& c : all)
    if (out.empty() || !(out.back() == c)) out.push_back(std::move(c));
  return out;
}

// Builds q·x^j·t^i; i = 2, j = 1, q = 3 gives the numerator [0, 0, 3x]. A zero q is trimmed by
// texpr_new to the zero element.
TExpr texpr_monomial(std::uint32_t i, std::uint32_t j, const BigRat& q) {
  std::vector<BigRat> xj(static_cast<std::size_t>(j) + 1);
  xj[j] = q;
  RatFnPoly num(i, ratfn_from_i64(0));
  num.push_back(ratfn_new(RatUniPoly(std::move(xj)), qpoly_one()));
  return texpr_new(std::move(num), RatFnPoly{ratfn_from_i64(1)});
}

// Writes Σ c_k·images[k] = g as one row per pair of a t-power and an x-power, with column k for
// images[k]. For images x·t and 1 and g = 2x·t + 3, the rows are [0, 1] = 3, [0, 0] = 0 and [1, 0]
// = 2, so c = (2, 3). None means that a checkpoint stopped the work.
std::optional<AnsatzEquations> texpr_coefficient_equations(std::span<const TExpr> images, const TExpr& g) {
  // The images of a basis x^j·y mostly share their denominators (x^j is a unit of Q(x)): each
  // distinct (monic) denominator enters the lcm once and is divided out of it once.
  std::vector<const RatFnPoly*> dens;
  // Returns dens.size() for a denominator not yet listed. The list holds pointers into images,
  // which must stay in place until the numerators are formed.
  const auto den_index = [&dens](const RatFnPoly& den) {
    return static_cast<std::size_t>(
        std::find_if(dens.begin(), dens.end(), [&den](const RatFnPoly* d) { return *d == den; }) - dens.begin());
  };
  RatFnPoly c{ratfn_from_i64(1)};
  for (const TExpr& t : images) {
    if (!tower_solve_checkpoint()) return std::nullopt;
    if (den_index(t.den) < dens.size()) continue;
    dens.push_back(&t.den);
    c = fpoly_lcm_ratfn(c, t.den);
  }
  c = fpoly_lcm_ratfn(c, g.den);
  std::vector<RatFnPoly> cofactors;
  cofactors.reserve(dens.size());
  for (const RatFnPoly* den : dens) cofactors.push_back(fpoly_divrem_ratfn(c, *den).quo);
  std::vector<RatFnPoly> nums;
  nums.reserve(images.size());
  std::size_t d = 0;
  for (const TExpr& t : images) {
    nums.push_back(fpoly_mul_ratfn(t.num, cofactors[den_index(t.den)]));
    d = std::max(d, nums.back().size());
  }
  // Over the common denominator c the equation holds exactly when the numerators agree, so
  // denominators play no further part.
  const RatFnPoly gn = fpoly_mul_ratfn(g.num, fpoly_divrem_ratfn(c, g.den).quo);
  d = std::max(d, gn.size());
  AnsatzEquations out;
  const RatFn zero = ratfn_from_i64(0);
  for (std::size_t p = 0; p < d; ++p) {
    if (!tower_solve_checkpoint()) return std::nullopt;
    // Polynomials shorter than d read as zero above their top, so every image has a column in each
    // row.
    auto coeff_of = [&](const RatFnPoly& poly) -> const RatFn& { return p < poly.size() ? poly[p] : zero; };
    // Clear the x-denominators of this t-power once with their lcm.
    RatUniPoly l = qpoly_one();
    for (const RatFnPoly& nk : nums) l = qpoly_lcm(l, coeff_of(nk).den);
    // l must cover g as well: multiplying both sides by the same nonzero l keeps the solutions,
    // and each quotient below is then exact.
    l = qpoly_lcm(l, coeff_of(gn).den);
    std::vector<RatUniPoly> xs;
    xs.reserve(nums.size());
    std::size_t e = 0;
    for (const RatFnPoly& nk : nums) {
      const RatFn& r = coeff_of(nk);
      xs.push_back(qpoly_mul(r.num, qpoly_quo(l, r.den)));
      e = std::max(e, xs.back().size());
    }
    const RatFn& s = coeff_of(gn);
    const RatUniPoly ns = qpoly_mul(s.num, qpoly_quo(l, s.den));
    e = std::max(e, ns.size());
    for (std::size_t q = 0; q < e; ++q) {
      std::vector<BigRat> row;
      row.reserve(xs.size());
      for (const RatUniPoly& v : xs) row.push_back(qpoly_coeff(v, static_cast<std::int64_t>(q)));
      out.rows.push_back(std::move(row));
      out.rhs.push_back(qpoly_coeff(ns, static_cast<std::int64_t>(q)));
    }
  }
  return out;
}

// Matches vectors component by component. The same unknowns serve all k components, so their rows
// are simply stacked into one system. Vectors shorter than k count as zero in the rest, and
// components from k on are ignored.
std::optional<AnsatzEquations> texpr_vector_coefficient_equations(const std::vector<std::vector<TExpr>>& images,
                                                                   const std::vector<TExpr>& rhs, std::size_t k) {
  AnsatzEquations out;
  for (std::size_t comp = 0; comp < k; ++comp) {
    std::vector<TExpr> column;
    column.reserve(images.size());
    for (const auto& im : images) column.push_back(comp < im.size() ? im[comp] : ansatz_zero());
    const TExpr s = comp < rhs.size() ? rhs[comp] : ansatz_zero();
    std::optional<AnsatzEquations> e = texpr_coefficient_equations(column, s);
    if (!e) return std::nullopt;
    for (auto& r : e->rows) out.rows.push_back(std::move(r));
    for (auto& v : e->rhs) out.rhs.push_back(std::move(v));
  }
  return out;
}

std::int64_t texpr_xdegree(const TExpr& t) {
  std::int64_t x = -1;
  for (const RatFnPoly* p : {&t.num, &t.den})
    for (const RatFn& c : *p) x = std::max(x, ansatz_ratfn_xdegree(c));
  return x;
}

// Adds a margin of 2 to the larger x-degree of f and g; a negative extra counts as 0. Degrees 3
// and 1 with extra = 2 give 3 + 2 + 2 = 7.
std::int64_t ansatz_xdegree_bound(const TExpr& f, const TExpr& g, std::int64_t extra) {
  const std::int64_t x = std::max(texpr_xdegree(f), texpr_xdegree(g));
  return std::max<std::int64_t>(0, x) + std::max<std::int64_t>(0, extra) + 2;
}

// --- Derivations in K and K(y) ---------------------------------------------------------------

namespace detail {

std::optional<TExpr> texpr_log_derivative_with(TexprDerivation d, const RatFn& w, const TExpr& u) {
  // Zero has no logarithmic derivative, and swapping its parts below would be a fatal zero
  // denominator.
  if (texpr_is_zero(u)) return std::nullopt;
  return texpr_mul(d(w, u), texpr_new(u.den, u.num));
}

// Here v lists the coefficients of 1, y, y^2 and so on, with y^n = u. From y'/y = u'/(n·u), the
// term v_i·y^i has the derivative (v_i' + (i/n)·(u'/u)·v_i)·y^i, so components do not mix. For n =
// 2, u = x and v = [0, 1] this gives 1/(2x) in entry 1, the derivative of the square root of x.
std::optional<std::vector<TExpr>> radical_derivative_with(TexprDerivation d, const RatFn& w, const TExpr& u,
                                                          std::int64_t n, const std::vector<TExpr>& v) {
  std::optional<TExpr> ld = texpr_log_derivative_with(d, w, u);
  if (!ld) return std::nullopt;
  // The result has exactly n entries, padded with zeros or cut off; an n of 0 or below gives an
  // empty vector.
  const std::size_t nn = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::vector<TExpr> out(nn, ansatz_zero());
  for (std::size_t i = 0; i < v.size() && i < nn; ++i) {
    TExpr dv = d(w, v[i]);
    if (i > 0) {
      const TExpr ratio =
          texpr_from_ratfn(ratfn_new(RatUniPoly::from_i64s({static_cast<std::int64_t>(i)}), RatUniPoly::from_i64s({n})));
      dv = texpr_add(dv, texpr_mul(texpr_mul(ratio, *ld), v[i]));
    }
    out[i] = std::move(dv);
  }
  return out;
}

}  // namespace detail

std::optional<TExpr> texpr_log_derivative_exp(const RatFn& w, const TExpr& u) {
  return detail::texpr_log_derivative_with(&texpr_derivative_exp, w, u);
}

std::optional<TExpr> texpr_log_derivative_log(const RatFn& w, const TExpr& u) {
  return detail::texpr_log_derivative_with(&texpr_derivative_log, w, u);
}

std::optional<std::vector<TExpr>> radical_derivative_exp(const RatFn& w, const TExpr& u, std::int64_t n,
                                                         const std::vector<TExpr>& v) {
  return detail::radical_derivative_with(&texpr_derivative_exp, w, u, n, v);
}

std::optional<std::vector<TExpr>> radical_derivative_log(const RatFn& w, const TExpr& u, std::int64_t n,
                                                         const std::vector<TExpr>& v) {
  return detail::radical_derivative_with(&texpr_derivative_log, w, u, n, v);
}

std::vector<TExpr> radical_mul(const TExpr& u, std::size_t n, const std::vector<TExpr>& a, const std::vector<TExpr>& b) {
  // An empty vector stands for zero. Leaving early also keeps the size computed below from
  // wrapping around when both are empty.
  if (a.empty() || b.empty()) return std::vector<TExpr>(n, ansatz_zero());
  std::vector<TExpr> c(a.size() + b.size() - 1, ansatz_zero());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) c[i + j] = texpr_add(c[i + j], texpr_mul(a[i], b[j]));
  if (c.size() < n) c.resize(n, ansatz_zero());
  // y^n = u, folded from the top down.
  for (std::size_t k = c.size(); k-- > n;) {
    if (texpr_is_zero(c[k])) continue;
    c[k - n] = texpr_add(c[k - n], texpr_mul(c[k], u));
    c[k] = ansatz_zero();
  }
  c.resize(n);
  return c;
}

// --- The solvers -----------------------------------------------------------------------------

std::optional<TExpr> tower_rde_ansatz_exp(const RatFn& w, const TExpr& f, const TExpr& g, bool use_hint,
                                          std::size_t hint) {
  // None does not prove that the equation has no solution in K: only numerators up to t^3 and x^b
  // over the listed denominators are tried, and a stop also ends in none.
  return ansatz_search(&texpr_derivative_exp, w, f, g, use_hint, hint);
}

std::optional<TExpr> tower_rde_ansatz_log(const RatFn& w, const TExpr& f, const TExpr& g, bool use_hint,
                                          std::size_t hint) {
  return ansatz_search(&texpr_derivative_log, w, f, g, use_hint, hint);
}

}  // namespace talvoro
