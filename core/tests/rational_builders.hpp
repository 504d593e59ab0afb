// Short builders of exact polynomials, rationals and rational functions for tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"

namespace talvoro::test_support {

// Coefficients constant term first, trailing zeros trimmed.
inline RatUniPoly qp(std::initializer_list<std::int64_t> cs) { return qpoly_trim(RatUniPoly::from_i64s(cs)); }
inline BigRat q(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }
inline RatFn rf(const RatUniPoly& n, const RatUniPoly& d) { return ratfn_new(n, d); }

}  // namespace talvoro::test_support
