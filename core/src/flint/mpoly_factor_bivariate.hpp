// Factorisation of a squarefree primitive polynomial in two variables over the integers, in
// steps with a checkpoint before each (mpoly_factor_bivariate.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "flint/flint_mpoly.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

// A factorisation already known of the image q(x, α) over Z: its irreducible factors, distinct,
// their product q(x, α) up to a constant, of full degree in x.
struct BivariateImage {
  long alpha = 0;
  std::vector<FlintPoly> factors;
};

// The irreducible factors of q, a polynomial of the variables x and y of its context only
// (every other exponent 0), squarefree, with integer content 1, primitive with respect to x and
// of degree at least 2 in x; each factor of positive leading coefficient in FLINT's order, their
// product q. Nothing at a stop or a refused estimate (parked on the thread, as
// checkpoint_or_park does), and nothing, with nothing parked, where no point of y kept the image
// squarefree and of full degree among the points tried (the caller then takes another route).
// Where `image` is given its point and factors are taken instead of searching for a point.
std::optional<std::vector<FlintMPoly>> factor_bivariate_stepped(const FlintMPoly& q, std::size_t x, std::size_t y,
                                                                const BivariateImage* image = nullptr);

}  // namespace talvoro
