#include "poly/cancel.hpp"

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"

namespace talvoro {

namespace {

bool is_constant_one(const MultiPoly& p) {
  return p.terms.size() == 1 && p.terms.begin()->first.empty() && p.terms.begin()->second.is_one();
}

}  // namespace

std::expected<std::pair<MultiPoly, MultiPoly>, ConversionError> cancel_common_factor(MultiPoly n, MultiPoly d) {
  if (d.terms.empty()) return std::unexpected(ConversionError::denominator_is_zero());
  // Over the denominator 1 every fraction is in lowest terms already; the gcds below would only
  // copy the numerator into FLINT twice to find that out.
  if (is_constant_one(d)) return std::pair{std::move(n), std::move(d)};

  // The common integer content first, so that FLINT's gcd works on smaller coefficients.
  BigInt g;
  mpz_gcd(g.get(), MultiPoly::integer_content(n).get(), MultiPoly::integer_content(d).get());
  if (mpz_cmp_ui(g.get(), 1) > 0) {
    n = MultiPoly::div_exact_integer(n, g);
    d = MultiPoly::div_exact_integer(d, g);
  }

  // A gcd refused by its size or time check (FLINT's gcd of a sparse x^(10^9) + 1 is dense)
  // ends the cancellation: a fraction left unreduced would pass for one in lowest terms. The
  // scope keeps the refusal for the caller's scope.
  RefusedAllocationScope refusals;
  bool reduced = false;
  std::optional<MultiPoly> common = MultiPoly::gcd(n, d);
  if (!common && refused_allocation()) return std::unexpected(ConversionError::degree_too_large());
  if (common && !is_constant_one(*common)) {
    auto nq = MultiPoly::divides(n, *common);
    auto dq = MultiPoly::divides(d, *common);
    if (nq && dq) {
      n = std::move(*nq);
      d = std::move(*dq);
      reduced = true;
    }
  }
  if (!reduced && !(common && is_constant_one(*common))) {
    // The multivariate route gave nothing (a zero numerator, a FLINT failure) or a gcd that did
    // not divide: polynomials in the first variable alone get FLINT's univariate gcd. (A gcd of
    // 1 is final: FLINT's gcds are exact.)
    auto u = MultiPoly::to_flint_poly(n);
    auto v = u ? MultiPoly::to_flint_poly(d) : std::nullopt;
    if (u && v) {
      auto h = gcd_checked(*u, *v);
      if (!h) {
        note_refused_allocation(h.error());
        return std::unexpected(ConversionError::degree_too_large());
      }
      if (h->degree() > 0) {
        n = MultiPoly::from_flint_poly(FlintPoly::divide(*u, *h), std::move(n.vars));
        d = MultiPoly::from_flint_poly(FlintPoly::divide(*v, *h), std::move(d.vars));
      }
    }
  }

  if (!d.terms.empty() && d.terms.rbegin()->second.sign() < 0) {
    n = MultiPoly::neg(std::move(n));
    d = MultiPoly::neg(std::move(d));
  }
  return std::pair{std::move(n), std::move(d)};
}

std::expected<std::pair<MultiPoly, MultiPoly>, ConversionError> cancel_polynomial_fraction(const ExprPool& pool,
                                                                                           ExprId numerator,
                                                                                           ExprId denominator,
                                                                                           IdList vars) {
  auto n = MultiPoly::from_expr(pool, numerator, vars);
  if (!n) return std::unexpected(n.error());
  auto d = MultiPoly::from_expr(pool, denominator, std::move(vars));
  if (!d) return std::unexpected(d.error());
  return cancel_common_factor(std::move(*n), std::move(*d));
}

}  // namespace talvoro
