/*
 * Builds ideal operations on top of Groebner bases, together with small polynomial helpers that
 * rewrite exponent vectors. Intersection lifts both generator lists into a ring with an extra
 * first variable, eliminates it, and maps the survivors back. The helpers return new polynomials
 * and leave their arguments untouched.
 */
#include "groebner/ideal.hpp"

#include <gmp.h>

#include <utility>

#include "kernel/fatal.hpp"

namespace talvoro {

GbResult<GroebnerBasis> ideal_intersection(const std::vector<GbPoly>& a, const std::vector<GbPoly>& b,
                                           MonomialOrder order) {
  std::vector<GbPoly> gens;
  gens.reserve(a.size() + b.size());
  for (const GbPoly& g : a) gens.push_back(mul_by_first_variable(prepend_variable(g)));
  for (const GbPoly& g : b) {
    const GbPoly lifted = prepend_variable(g);
    // This is (t - 1)·g; the sign differs from (1 - t)·g, but the ideal generated is the same.
    gens.push_back(GbPoly::add(mul_by_first_variable(lifted), GbPoly::neg(lifted)));
  }
  auto G = groebner_basis(std::move(gens), order);
  if (!G) return std::unexpected(G.error());
  std::vector<GbPoly> kept;
  // Under an order that eliminates t, the basis elements free of t generate the intersection, so
  // the others are discarded.
  for (const GbPoly& g : *G) {
    bool uses_t = false;
    for (const auto& [e, c] : g.terms)
      if (!e.empty() && e[0] != 0) uses_t = true;
    if (!uses_t) kept.push_back(drop_first_variable(g));
  }
  return GroebnerBasis::compute(std::move(kept), order);
}

GbResult<bool> ideals_equal(const GroebnerBasis& a, const GroebnerBasis& b) {
  for (const GbPoly& g : a.generators) {
    auto in = GroebnerBasis::contains(b, g);
    // A failed membership test and a negative answer both end the comparison at once.
    if (!in || !*in) return in;
  }
  for (const GbPoly& g : b.generators) {
    auto in = GroebnerBasis::contains(a, g);
    if (!in || !*in) return in;
  }
  return true;
}

bool has_nonzero_constant(const std::vector<GbPoly>& polys) {
  for (const GbPoly& p : polys) {
    if (p.terms.size() != 1) continue;
    const auto& [e, c] = *p.terms.begin();
    bool constant = true;
    for (std::uint32_t x : e) constant = constant && x == 0;
    if (constant && c.sign() != 0) return true;
  }
  return false;
}

std::optional<std::vector<ExpVec>> monomial_exponents(const std::vector<GbPoly>& polys) {
  std::vector<ExpVec> out;
  for (const GbPoly& p : polys) {
    if (p.is_zero()) continue;
    if (p.terms.size() > 1) return std::nullopt;
    out.push_back(p.terms.begin()->first);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Signs are kept, since the lcm and gcd are not negative: (2/3, -4/3, 0) loses its last entry,
// becomes (2, -4) with lcm 3, and ends as (1, -2).
std::optional<std::vector<BigInt>> integer_model(std::span<const BigRat> coefficients) {
  std::size_t top = coefficients.size();
  while (top > 0 && coefficients[top - 1].sign() == 0) --top;
  if (top == 0) return std::nullopt;
  BigInt lcm(1L);
  for (std::size_t i = 0; i < top; ++i) mpz_lcm(lcm.get(), lcm.get(), mpq_denref(coefficients[i].get()));
  std::vector<BigInt> out(top);
  // Starts at zero, and gcd(0, x) is |x|, so the first entry needs no special case.
  BigInt g;
  for (std::size_t i = 0; i < top; ++i) {
    mpz_divexact(out[i].get(), lcm.get(), mpq_denref(coefficients[i].get()));
    mpz_mul(out[i].get(), out[i].get(), mpq_numref(coefficients[i].get()));
    mpz_gcd(g.get(), g.get(), out[i].get());
  }
  if (mpz_cmp_ui(g.get(), 2) >= 0)
    for (BigInt& v : out) mpz_divexact(v.get(), v.get(), g.get());
  return out;
}

GbPoly gbpoly_pow(const GbPoly& f, std::uint32_t e) {
  // An exponent of zero gives 1, even for a zero f.
  GbPoly r = GbPoly::constant(BigRat::from_i64(1), f.n_vars);
  for (std::uint32_t k = 0; k < e; ++k) r = GbPoly::mul(r, f);
  return r;
}

GbPoly gbpoly_variable(std::size_t n, std::size_t i) {
  TALVORO_ASSERT(i < n, "index out of range: variable " + std::to_string(i) + " of " + std::to_string(n));
  ExpVec e(n, 0);
  e[i] = 1;
  return GbPoly::monomial(std::move(e), BigRat::from_i64(1));
}

GbPoly gbpoly_unit_monomial(const ExpVec& e) { return GbPoly::monomial(e, BigRat::from_i64(1)); }

// With perm = {1, 0} and m = 2, {3, 5} becomes {5, 3}. Coefficients are assigned, not summed, so
// perm has to keep distinct exponent vectors of f distinct.
GbPoly remap_variables(const GbPoly& f, std::span<const std::size_t> perm, std::size_t m) {
  GbPoly g;
  g.n_vars = m;
  for (const auto& [e, c] : f.terms) {
    ExpVec v(m, 0);
    for (std::size_t p = 0; p < m && p < perm.size(); ++p) v[p] = perm[p] < e.size() ? e[perm[p]] : 0;
    g.terms.insert_or_assign(std::move(v), c);
  }
  return g;
}

GbPoly prepend_variable(const GbPoly& f) {
  GbPoly g;
  g.n_vars = f.n_vars + 1;
  for (const auto& [e, c] : f.terms) {
    ExpVec v(e.size() + 1, 0);
    for (std::size_t p = 0; p < e.size(); ++p) v[p + 1] = e[p];
    g.terms.insert_or_assign(std::move(v), c);
  }
  return g;
}

// Terms that contain the first variable are left out, not projected, so the result is f with that
// variable set to zero.
GbPoly drop_first_variable(const GbPoly& f) {
  GbPoly g;
  if (f.n_vars == 0) return g;
  g.n_vars = f.n_vars - 1;
  for (const auto& [e, c] : f.terms) {
    if (e.size() != f.n_vars || e[0] != 0) continue;
    g.terms.insert_or_assign(ExpVec(e.begin() + 1, e.end()), c);
  }
  return g;
}

GbPoly mul_by_first_variable(const GbPoly& f) {
  GbPoly g;
  g.n_vars = f.n_vars;
  for (const auto& [e, c] : f.terms) {
    ExpVec v = e;
    if (!v.empty()) v[0] += 1;
    // Raising the same slot in each vector keeps distinct terms distinct, so nothing has to be
    // merged.
    g.terms.insert_or_assign(std::move(v), c);
  }
  return g;
}

}  // namespace talvoro
