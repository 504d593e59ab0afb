// Where a telescoped closed form of a sum with symbolic bounds is the sum.
//
// Σ_{k=lo}^{hi} takes its terms at the integers of the half-open interval between lo and
// hi + 1 (below hi = lo − 1 the sum is the negated sum over hi+1..lo−1, whose terms are those
// of [hi + 1, lo)). A pole p of the term is among them exactly when one of lo − p and
// hi + 1 − p is positive and the other is not; for integer bounds that is
// (2(lo − p) − 1)·(2(hi − p) + 1) < 0. A family of poles at every k <= K (a gamma factor at
// its poles) is avoided when both ends lie above K, or when the range is empty.
//
// range_conditions decides these against the integer values that the parameters of the bounds
// may take (their domains: Positive from 1, NonNegative from 0, otherwise every integer, and
// the ambient sign facts), together with the divisors and gamma arguments of the closed form,
// which must not vanish or sit at a pole where a value is claimed. With one parameter in
// bounds that are affine with integer coefficients the admitted set is computed exactly and
// stated as bounds on the parameter and excluded points; otherwise each requirement becomes a
// side condition of its own (exact for integer bounds), dropped where the parameters' ranges
// prove it and refused where they refute it.
//
// The bounds of a sum whose index was shifted by a parameter (Σ_{k=1}^{4} t(k − 2a) read as
// Σ_{j=1−2a}^{4−2a} t(j)) hold symbols that may take any real value. Their terms lie at
// j = lo + i, and a pole p is a term exactly where lo + i − p = 0 for some i: with a range of a
// fixed number of terms each of these is a side condition of its own (lo + i − p ≠ 0, a ≠ 1/2 for
// 1 − 2a + 0 − 0), which is exact; otherwise the requirements above are stated in a form that
// keeps the pole out of the real interval [lo − 1/2, hi + 1/2] (or the reversed one), which
// suffices for real values and is exact for integer ones, and the parameters' ranges are read
// as real intervals.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "sum/gosper.hpp"

namespace talvoro {

class ExprPool;

// Integers where the term is undefined: `at` alone (reach 0), or every integer k <= at (reach
// −1) or k >= at (reach +1); a family with gaps is counted as if it had none, which can only
// exclude more. `what` describes the pole for a refusal ("k = 0 (a division by zero)").
struct RangePole {
  std::int64_t at = 0;
  std::int8_t reach = 0;
  std::string what;
};

struct RangeConditionInput {
  ExprId lo = 0, hi = 0;
  std::vector<RangePole> poles;
  IdList nonzero;     // divisors of the closed form that depend on the parameters
  IdList gamma_args;  // arguments u of its gamma-type factors (undefined where u is an integer <= 0)
  IdList real_symbols;  // symbols of the bounds that may take values other than integers
};

// The side conditions under which the closed form is the sum, or the refusal (E-SUM-003) when
// no admissible value of the parameters leaves one.
std::expected<std::vector<SideCondition>, SumError> range_conditions(const ExprPool& pool,
                                                                     const RangeConditionInput& in);

}  // namespace talvoro
