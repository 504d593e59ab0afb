// Complex arithmetic on pairs of MPFR floats, for the numeric check of characteristic
// functions. A result has the precision of the real part of the first operand (complex_from_real
// keeps its argument's). The logarithm and every non-integer power refuse their branch cut (none)
// instead of choosing a side; integer powers take no logarithm, so a negative base works there.
// All operations round to nearest; overflow and underflow follow MPFR.
#pragma once

#include <optional>

#include "kernel/number.hpp"

namespace talvoro::prob {

struct ComplexFloat {
  BigFloat re;
  BigFloat im;
};

// (x, 0): x keeps its precision, the zero has 192 bits.
ComplexFloat complex_from_real(BigFloat x);
ComplexFloat complex_add(const ComplexFloat& a, const ComplexFloat& b);
// Each of the four products rounded to the result precision before the difference and the sum.
ComplexFloat complex_mul(const ComplexFloat& a, const ComplexFloat& b);
// e^re·(cos im, sin im).
ComplexFloat complex_exp(const ComplexFloat& z);
// (log |z|, atan2(im, re)); none at 0 and on the negative real axis (im exactly 0, re ≤ 0).
std::optional<ComplexFloat> complex_log(const ComplexFloat& z);
// z^w: a real integer exponent with |n| < 2^32 by repeated squaring (none for 0 to a negative
// power); any other exponent as exp(w·log z), none where the logarithm refuses.
std::optional<ComplexFloat> complex_pow(const ComplexFloat& z, const ComplexFloat& w);

}  // namespace talvoro::prob
