// Riemann–Roch spaces L(D) = {f : div(f) + D >= 0} ∪ {0} of divisors on rational places of an
// imaginary hyperelliptic function field, and the local expansions at rational places they are
// built from.
//
// L(D) is computed by exact linear algebra over Q: candidate numerators x^i and x^j·y bounded by
// the pole order at infinity over one denominator h(x) that clears the poles at the finite
// places, vanishing conditions at the finite places turned into linear equations through local
// expansions, and the nullspace of that system. The result is tested against Riemann's
// inequality and the Riemann–Roch theorem before it is returned; sizes are capped at 4096
// unknowns, 4096 equations and a denominator of degree 4096.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "ffield/divisor.hpp"
#include "ffield/ff_element.hpp"
#include "ffield/funcfield_util.hpp"

namespace talvoro {

struct RiemannRochSpace {
  Divisor divisor;
  std::vector<FunctionFieldElement> basis;
  std::size_t dimension() const noexcept { return basis.size(); }
};

std::expected<RiemannRochSpace, FunctionFieldFailure> riemann_roch(const Divisor& d);

// The expansions (X, Y) of x and y in a local parameter at a finite place, k >= 1 terms:
// t = x − α at an ordinary place, t = y at a branch place. Withheld at infinity and at a
// branch point where a'(α) = 0.
std::expected<std::pair<RatSeries, RatSeries>, FunctionFieldError> local_expansion(const RatUniPoly& a,
                                                                                  const Place& place, std::size_t k);
// [f^0, f^1, ...] truncated to n terms, max(count, 1) of them.
std::vector<RatSeries> series_powers(const RatSeries& f, std::size_t count, std::size_t n);
// y(t)² = a(x(t)) mod t^k, else Withheld.
std::expected<void, FunctionFieldError> check_local_expansion(const RatUniPoly& a, const Place& place,
                                                              const RatSeries& x, const RatSeries& y,
                                                              const std::vector<RatSeries>& powers, std::size_t k);
// X^j·Y for j in [first, end).
std::vector<RatSeries> y_monomial_series(const std::vector<RatSeries>& powers, const RatSeries& y, std::size_t first,
                                         std::size_t end, std::size_t n);

}  // namespace talvoro
