// Content, primitive part, gcd and factorisation of MultiPoly.
#include <utility>

#include "budget/poll.hpp"
#include "kernel/fatal.hpp"
#include "poly/multipoly.hpp"
#include "poly/multipoly_flint.hpp"

namespace talvoro {

namespace {

// A polynomial without variables still gets a context of one variable, so a plain constant goes
// through the same conversion as the rest.
FlintMPolyCtx context_for(const MultiPoly& p) { return FlintMPolyCtx::make(p.vars.empty() ? 1 : p.vars.size()); }

using Factored = std::pair<BigInt, MultiPolyFactorList>;

// The factorisation of p: FLINT's constant and the factors in canonical order. Absent (with
// the reason FlintFailure) when FLINT fails or its constant is not an integer; `strict` makes
// a factor that does not convert back fatal (the E-POLY-004 assertion) instead of absent.
std::expected<Factored, FactorError> factor_impl(const MultiPoly& p, bool strict) {
  if (p.terms.empty()) return std::unexpected(FactorError::zero_polynomial());
  const FlintMPolyCtx ctx = context_for(p);
  const FlintMPoly fp = multipoly_terms_to_flint(p.terms, ctx);
  FlintMPolyFactor f(ctx);
  // The constant is read only after factoring has succeeded. The result stores it as a BigInt, so
  // a denominator other than 1 cannot be represented.
  if (!f.factor(fp) || fmpz_cmp_ui(f.constant_den(), 1) != 0) return std::unexpected(FactorError::flint_failure());
  Factored out{fmpz_to_integer(f.constant()), {}};
  for (std::uint64_t i : f.canonical_order()) {
    const std::int64_t e = f.exponent(i);
    // Checked before the exponent is narrowed to 32 bits below.
    if (e < 0 || e > static_cast<std::int64_t>(kMaxExponent)) exponent_overflow_panic();
    auto t = flint_mpoly_to_sparse(f.base(i));
    if (!t) {
      if (strict) exponent_overflow_panic();
      return std::unexpected(FactorError::flint_failure());
    }
    out.second.emplace_back(MultiPoly{p.vars, std::move(*t)}, static_cast<std::uint32_t>(e));
  }
  return out;
}

}  // namespace

// Folds the coefficients into a running gcd that starts at 0, since gcd(0, c) is |c|: 6 and -9
// give 6, then 3. The result is never negative, and a polynomial without terms gives 0.
BigInt MultiPoly::integer_content(const MultiPoly& p) {
  BigInt g;
  WorkMeter meter;
  for (const auto& [e, c] : p.terms) {
    const CoeffView v(c);
    meter.step(static_cast<std::uint32_t>(1 + mpz_size(v.get()) / 8));
    mpz_gcd(g.get(), g.get(), v.get());
    if (mpz_cmp_ui(g.get(), 1) == 0) break;  // the gcd cannot fall below 1
  }
  return g;
}

// The content carries no sign, so signs stay: -4x + 6 has content 2 and becomes -2x + 3. The zero
// polynomial is returned as it is, because the division asserts a nonzero divisor.
MultiPoly MultiPoly::primitive_part(const MultiPoly& p) {
  const BigInt c = integer_content(p);
  if (c.is_zero()) return p;
  return div_exact_integer(p, c);
}

// The caller must pass a d that divides every coefficient, since the division is exact and leaves
// no remainder to report. Keys are copied in their existing order, which is what append_sorted
// requires.
MultiPoly MultiPoly::div_exact_integer(const MultiPoly& p, const BigInt& d) {
  TALVORO_ASSERT(!d.is_zero(), "MultiPoly::div_exact_integer: division by zero");
  MultiPoly out{p.vars, {}};
  out.terms.reserve(p.terms.size());
  WorkMeter meter;
  for (const auto& [e, c] : p.terms) {
    meter.step(static_cast<std::uint32_t>(1 + mpz_size(CoeffView(c).get()) / 8));
    out.terms.append_sorted(e, Coeff::divexact(c, d));
  }
  return out;
}

// Exponents are matched to variables by position, so both operands must share one variable list. A
// zero operand yields no result.
std::optional<MultiPoly> MultiPoly::gcd(const MultiPoly& a, const MultiPoly& b) {
  if (!same_vars(a, b)) return std::nullopt;
  if (a.terms.empty() || b.terms.empty()) return std::nullopt;
  // Both size estimates come before either conversion, as the conversions allocate the packed
  // copies.
  if (!multipoly_flint_copy_fits(a.terms, a.vars.size()) || !multipoly_flint_copy_fits(b.terms, a.vars.size()))
    return std::nullopt;
  const FlintMPolyCtx ctx = context_for(a);
  const FlintMPoly fa = multipoly_terms_to_flint(a.terms, ctx);
  const FlintMPoly fb = multipoly_terms_to_flint(b.terms, ctx);
  auto g = FlintMPoly::gcd(fa, fb);
  if (!g) return std::nullopt;
  auto t = flint_mpoly_to_sparse(*g);
  if (!t) return std::nullopt;
  MultiPoly out{a.vars, std::move(*t)};
  // Fixes the sign by the greatest monomial, the last entry of the map: -2x + 4 would become 2x -
  // 4.
  if (!out.terms.empty() && out.terms.rbegin()->second.sign() < 0) out = neg(std::move(out));
  return out;
}

// Drops the reason for a failure; the zero polynomial and a FLINT failure both come back as an
// empty result.
std::optional<std::pair<BigInt, MultiPolyFactorList>> MultiPoly::factor_z(const MultiPoly& p) {
  auto r = factor_impl(p, false);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::expected<std::pair<BigInt, MultiPolyFactorList>, FactorError> MultiPoly::factor_flint(const MultiPoly& p) {
  return factor_impl(p, true);
}

}  // namespace talvoro
