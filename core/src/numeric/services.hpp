// The services of other areas that the numeric evaluators call, behind one narrow interface:
// the exact-to-f64 conversions and the exact-exponent power of the kernel's constant
// evaluation, its constant predicate test, and the f64 values of the primitive registry.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>
#include <string_view>

#include <gmp.h>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "numeric/eval_common.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

class ExprPool;

// The nearest f64 of an integer, ties to even, infinities beyond the range.
double integer_f64_nearest(mpz_srcptr z);
// True when the integer equals an f64 exactly.
bool integer_f64_exact(mpz_srcptr z);

// pow(b, e) for a power whose exponent value e is not below 2^53 in magnitude (or NaN): with
// an exact integer exponent n (nullptr for none) the sign of a negative finite base follows
// the parity of n, which e may have lost; without one it is the C library's pow(b, e).
double pow_with_exact_exponent(mpz_srcptr n, double b, double e);

// The truth of a predicate node decided from the expression alone (undecided for every other
// node).
Truth constant_predicate_truth(const ExprPool& pool, ExprId id);

// A function of the primitive registry as the evaluators hold it: stateless and alive for the
// process.
struct PrimitiveF64 {
  const void* primitive = nullptr;
  // The primitive's f64 value of the arguments, without an arity test; absent when it has no
  // value there.
  std::optional<double> operator()(std::span<const double> args) const;
};

// The registered function of that name, or absent.
std::optional<PrimitiveF64> find_primitive_f64(std::string_view name);

// The f64 value of a function application by name: the arity test of the name, the lookup and
// the primitive's value; absent when any of them fails.
std::optional<double> call_function_f64(std::string_view name, std::span<const double> args);

// The integer coefficients, constant term first, of `poly` as a univariate polynomial in `var`
// with its rational coefficients' denominators cleared; absent when it is not a polynomial in
// `var` with rational coefficients.
std::optional<std::vector<BigInt>> cleared_integer_coefficients(const ExprPool& pool, ExprId poly, ExprId var);

// The integer coefficients, constant term first, of `expr` as a univariate polynomial in `var`
// (none for the zero polynomial), or the conversion's refusal.
std::expected<std::vector<BigInt>, ConversionError> integer_polynomial_coefficients(const ExprPool& pool, ExprId expr,
                                                                                   ExprId var);

// `expr` as a univariate integer polynomial in `var` rebuilt in Horner form a0 + var (a1 + ...).
std::expected<ExprId, ConversionError> horner_form(const ExprPool& pool, ExprId expr, ExprId var);

}  // namespace talvoro
