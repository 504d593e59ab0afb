/*
 * Places probe points by mapping doubles through a + b·x, with an optional exponential, through
 * one shared helper.
 */
#include "prob/probe_points.hpp"

#include <mpfr.h>

namespace talvoro {

namespace {

// The product is formed in t before a is added: a = 1, b = 2, x = 3 gives 6, then 7, or e^7 with
// exp set. Results keep the input order.
std::vector<BigFloat> probe_affine(std::span<const double> values, const BigFloat& a, const BigFloat& b, bool exp) {
  std::vector<BigFloat> out;
  out.reserve(values.size());
  for (double x : values) {
    BigFloat t(kProbePointPrec);
    mpfr_set_d(t.get(), x, MPFR_RNDN);  // exact: 192 bits hold every double
    mpfr_mul(t.get(), b.get(), t.get(), MPFR_RNDN);
    mpfr_add(t.get(), a.get(), t.get(), MPFR_RNDN);
    if (exp) mpfr_exp(t.get(), t.get(), MPFR_RNDN);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::vector<BigFloat> affine_map_192(std::span<const double> values, const BigFloat& a, const BigFloat& b) {
  return probe_affine(values, a, b, false);
}

std::vector<BigFloat> exp_affine_map_192(std::span<const double> values, const BigFloat& a, const BigFloat& b) {
  return probe_affine(values, a, b, true);
}

}  // namespace talvoro
