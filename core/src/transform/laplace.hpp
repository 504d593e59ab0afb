// The unilateral Laplace transform L{f}(s) = ∫₀^∞ f(t)·e^{−st} dt and its inverse, both by
// table and recursion; neither integrates.
//
// Forward: sums, constant factors, t^n, exp/sin/cos/sinh/cosh of b·t, Heaviside and Dirac
// shifts, and the product theorems for e^{kt} (frequency shift), θ(t − a) (second shift) and
// t^n (frequency differentiation). The one hypothesis recorded is a shift a ≥ 0 that the input
// does not settle.
//
// Inverse: a proper rational function of s with linear poles of any order and irreducible
// quadratic poles of order 1 or 2, times constants and delays e^{−as} with a ≥ 0, by partial
// fractions over Q (over Q(parameters) when the input has parameters). Recorded hypotheses: a
// delay a ≥ 0, those of the parametric decomposition, and ω² ≠ 0, ω² > 0 for a symbolic
// under-damped quadratic pole.
//
// Both entries clear the calling thread's transform register (laplace_transform only after its
// same-variable check) and fill it on success. They tick the budget and poll cancellation at
// every recursion step, every derivative and every partial-fraction term; a stop is parked on
// the thread (budget/budget.hpp) and the call then fails (see transform_error.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "transform/transform_error.hpp"

namespace talvoro {

class ExprPool;

// A transform's value with the hypotheses it rests on.
struct TransformValue {
  ExprId value = 0;
  std::vector<Fact> facts;
};

// L{f}(s) for the time symbol t, simplified; SameVariable (register untouched) when t = s.
std::expected<ExprId, LaplaceTransformError> laplace_transform(const ExprPool& pool, ExprId f, ExprId t, ExprId s);
// The same on a fresh set of side conditions, returned with the value; the register is not
// touched and t = s is not checked.
std::expected<TransformValue, LaplaceTransformError> laplace_core(const ExprPool& pool, ExprId f, ExprId t, ExprId s);

// L⁻¹{F}(t) for the frequency symbol s, simplified; SameVariable (after clearing the register)
// when s = t.
std::expected<ExprId, LaplaceTransformError> inverse_laplace_transform(const ExprPool& pool, ExprId big_f,
                                                                       ExprId s, ExprId t);

// Building blocks of the inverse.
// The degree of e in s: s is 1, expressions free of s are 0, s^n (an Integer n ≥ 0) is n,
// products add; nothing for everything else, sums included.
std::optional<std::uint64_t> degree_in(const ExprPool& pool, ExprId e, ExprId s);
// c with term = c·s^k: the first factor s (k = 1) or s^k removed from a product.
std::optional<ExprId> coeff_of_power(const ExprPool& pool, ExprId term, ExprId s, std::uint64_t k);
// A square root read off the structure: of a non-negative rational whose numerator and
// denominator are perfect squares, of products factor by factor, and of b^k for an even k > 0
// (b^(k/2), no absolute value taken).
std::optional<ExprId> exact_sqrt(const ExprPool& pool, ExprId e);

}  // namespace talvoro
