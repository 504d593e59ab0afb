// Newton–Puiseux expansion of the branches of a plane curve F(x, y) = 0 at a vertical line.
//
// The branches y = Σ a_k·(x − x0)^(e_k) with rational exponents e_k >= 0, rational coefficients
// and y finite at x0 are produced to a requested order N: the Newton polygon of the curve gives
// the leading exponent μ of each branch, the rational roots of its edge polynomial the leading
// coefficient c, and the substitution y = x^μ·(c + y₁) the curve of the rest. Branches whose
// coefficients leave Q are not followed. All arithmetic is exact.
//
// The recursion is capped at 65 levels below the top: a branch cut there is reported with the
// order it really reached (the exponent of the next term is at least that), which may be below
// N. Every level ticks the thread's budget and polls cancellation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// One term c·x^i·y^j of F; terms with equal exponents add, zero coefficients are ignored.
struct CurveTerm {
  std::uint32_t x_exp = 0;
  std::uint32_t y_exp = 0;
  BigRat coeff;
};

struct PuiseuxBranch {
  // (exponent, coefficient), exponents strictly ascending and >= 0, coefficients non-zero.
  std::vector<std::pair<BigRat, BigRat>> terms;
  // The lcm of the exponents' denominators; 1 without terms.
  std::uint64_t ramification = 1;
  // The branch is Σ terms + O(x^order); absent when the branch is exactly the finite sum.
  std::optional<BigRat> remainder_order;
  friend bool operator==(const PuiseuxBranch&, const PuiseuxBranch&) = default;
};

// The rational branches at x = 0, truncated below the exponent `order`.
std::expected<std::vector<PuiseuxBranch>, BudgetTimeError> newton_puiseux_expand(std::span<const CurveTerm> terms,
                                                                                  std::uint32_t order);
// The same about x = point, in powers of (x − point).
std::expected<std::vector<PuiseuxBranch>, BudgetTimeError> newton_puiseux_expand_at(
    std::span<const CurveTerm> terms, const BigRat& point, std::uint32_t order);

}  // namespace talvoro
