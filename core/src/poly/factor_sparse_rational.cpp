// Factorisation of GbPoly over the rationals through FLINT's multivariate factoriser.
#include <vector>

#include "flint/flint_mpoly.hpp"
#include "poly/exponent.hpp"
#include "poly/gbpoly.hpp"
#include "poly/multipoly_flint.hpp"

namespace talvoro {

// Clears the denominators, factors the integer polynomial and returns monic non-constant factors
// with their multiplicities. Constants are dropped, so the product of the returned powers equals p
// only up to a rational factor. The zero polynomial, one without variables and a failed
// factorisation give nullopt.
std::optional<std::vector<std::pair<GbPoly, std::uint32_t>>> factor_sparse_rational(const GbPoly& p,
                                                                                     MonomialOrder order) {
  if (p.n_vars == 0 || p.terms.empty()) return std::nullopt;
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(p.n_vars);

  // One integer polynomial: every coefficient times the lcm of the denominators.
  BigInt lcm(1L);
  for (const auto& [e, c] : p.terms) mpz_lcm(lcm.get(), lcm.get(), mpq_denref(c.get()));
  FlintMPoly a(ctx);
  std::vector<ulong> exp(p.n_vars);
  BigInt scaled;
  for (const auto& [e, c] : p.terms) {
    // exp is reused for each term, so entries past the end of a short vector must be reset to 0.
    for (std::size_t i = 0; i < p.n_vars; ++i) exp[i] = i < e.size() ? e[i] : 0;
    // With the lcm 6, the coefficient 2/3 becomes 6/3 · 2 = 4; the division is exact because each
    // denominator divides the lcm.
    mpz_divexact(scaled.get(), lcm.get(), mpq_denref(c.get()));
    mpz_mul(scaled.get(), scaled.get(), mpq_numref(c.get()));
    const FlintInt v = integer_to_fmpz(scaled);
    fmpz_mpoly_push_term_fmpz_ui(a.get(), v.get(), exp.data(), ctx.get());
  }
  // Pushing does not sort, and FLINT expects terms in its own monomial order.
  a.normalize();

  FlintMPolyFactor f(ctx);
  if (!f.factor(a) || fmpz_cmp_ui(f.constant_den(), 1) != 0) return std::nullopt;
  std::vector<std::pair<GbPoly, std::uint32_t>> out;
  for (std::uint64_t i : f.canonical_order()) {
    auto t = flint_mpoly_to_sparse(f.base(i));
    if (!t) exponent_overflow_panic();
    GbPoly g;
    g.n_vars = p.n_vars;
    bool constant = true;
    for (const auto& [e, c] : *t) {
      // The keys of g get the full length n_vars, however short the converted vector is.
      ExpVec padded(p.n_vars, 0);
      for (std::size_t j = 0; j < e.size() && j < p.n_vars; ++j) {
        padded[j] = e[j];
        if (e[j] != 0) constant = false;
      }
      g.terms.emplace(std::move(padded), BigRat(c.to_bigint()));
    }
    const std::int64_t exponent = f.exponent(i);
    if (exponent < 0 || exponent > static_cast<std::int64_t>(kMaxExponent)) exponent_overflow_panic();
    if (!constant) out.emplace_back(GbPoly::make_monic(g, order), static_cast<std::uint32_t>(exponent));
  }
  return out;
}

}  // namespace talvoro
