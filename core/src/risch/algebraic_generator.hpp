// The algebraic constant that generates a number field K = Q(α) in which the Risch code
// integrates integrands with integer radicals.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

struct AlgebraicGenerator {
  // α = √d (d > 1, not a square), minimal polynomial x² − d; `radical` is the node of √d.
  struct Sqrt {
    ExprId radical;
    std::int64_t d;
  };
  // α = √p + √q (1 < p < q, neither a square).
  struct SqrtSum {
    ExprId sqrt_p;
    ExprId sqrt_q;
    std::int64_t p;
    std::int64_t q;
  };
  // α = u^(1/n) (n >= 2, u > 1 not a perfect n-th power).
  struct NthRoot {
    std::uint32_t n;
    ExprId radical;
    std::int64_t u;
  };
  std::variant<Sqrt, SqrtSum, NthRoot> value;

  const Sqrt* as_sqrt() const noexcept { return std::get_if<Sqrt>(&value); }
};

// The non-negative rational square root of q in lowest terms when q >= 0 and both its
// numerator and denominator are perfect squares; none otherwise (negative q included).
std::optional<BigRat> rational_sqrt_exact(const BigRat& q);

}  // namespace talvoro
