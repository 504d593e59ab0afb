// Element-wise maps that place the probe points of the numeric verification of distributions:
// a + b·x and exp(a + b·x) at 192 bits for every double x.
#pragma once

#include <span>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

inline constexpr std::uint32_t kProbePointPrec = 192;

// For each x in order: t = x exactly at 192 bits, t = b·t rounded to nearest, t = a + t rounded
// to nearest (two roundings, not a fused operation). MPFR's special values pass through.
std::vector<BigFloat> affine_map_192(std::span<const double> values, const BigFloat& a, const BigFloat& b);
// The same, followed by t = exp(t) rounded to nearest.
std::vector<BigFloat> exp_affine_map_192(std::span<const double> values, const BigFloat& a, const BigFloat& b);

}  // namespace talvoro
