// RatPoly: the exact sparse polynomial of the positivity certificates.
//
// Exposes FLINT types: include it only from the cad module's .cpp files and the bindings that
// read certificates.
//
// A RatPoly has n variables (entry i of an exponent vector belongs to variable i of the caller's
// list) and an ordered map from exponent vectors to rational coefficients (fmpq).
//
// Invariants of every value:
//   - no stored coefficient is zero; the zero polynomial has no terms;
//   - the key order is lexicographic with the first variable most significant, a proper prefix
//     before its extensions: in (x, y) the ascending order is 1, y, y², x, x·y, x².
// Equal polynomials therefore have equal term sequences, and every text built from one is
// reproducible. Arithmetic and the searches iterate in ascending key order; the display, the
// Lean text and the expression walk the terms in descending order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include "flint/flint_rat.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// An exponent vector: one unsigned 32-bit exponent per variable.
using SosExponents = absl::InlinedVector<std::uint32_t, 6>;

struct RatPoly {
  std::size_t n = 0;
  absl::btree_map<SosExponents, FlintRat> terms;

  bool is_zero() const noexcept { return terms.empty(); }
  friend bool operator==(const RatPoly&, const RatPoly&) = default;
};

RatPoly ratpoly_constant(std::size_t n, const FlintRat& c);
RatPoly ratpoly_monomial(std::size_t n, SosExponents e, const FlintRat& c);
// x₁² + … + x_n²; zero for n = 0.
RatPoly ratpoly_sum_of_variable_squares(std::size_t n);
// p += c·x^e.
void ratpoly_add_term(RatPoly& p, SosExponents e, const FlintRat& c);
RatPoly ratpoly_add(const RatPoly& a, const RatPoly& b);
RatPoly ratpoly_sub(const RatPoly& a, const RatPoly& b);
// c·p (the zero polynomial for c = 0).
RatPoly ratpoly_scale(const RatPoly& p, const FlintRat& c);
// a·b with a's n; nothing when an exponent or a total degree would leave 32 bits.
std::optional<RatPoly> ratpoly_mul(const RatPoly& a, const RatPoly& b);
// ratpoly_mul with overflow as the fatal "polynomial exponent overflow" assertion.
RatPoly ratpoly_mul_or_die(const RatPoly& a, const RatPoly& b);
// p^k by square-and-multiply from the constant 1; overflow is the same fatal assertion.
RatPoly ratpoly_pow(const RatPoly& p, std::uint32_t k);
std::optional<FlintRat> ratpoly_as_constant(const RatPoly& p);
std::uint32_t ratpoly_total_degree(const RatPoly& p);
std::optional<std::uint32_t> ratpoly_homogeneous_degree(const RatPoly& p);
std::uint32_t ratpoly_degree_in(const RatPoly& p, std::size_t i);
FlintRat ratpoly_coeff(const RatPoly& p, const SosExponents& e);
FlintRat ratpoly_eval(const RatPoly& p, std::span<const FlintRat> point);

// "x^2 + -2*x*y + y^2": terms in descending order joined by " + ", "0" for zero.
std::string ratpoly_display(const RatPoly& p, std::span<const std::string> names);
// "((x : ℝ) ^ (2 : ℕ) + …)", "(0 : ℝ)" for zero.
std::string ratpoly_to_lean(const RatPoly& p, std::span<const std::string> names);
ExprId ratpoly_to_expr(const RatPoly& p, std::span<const ExprId> vars, const ExprPool& pool);

// The polynomial of an expression in exactly the variables `vars`, or the refusal's text. The
// walk visits every distinct node once and polls the budget; a stop parks its error on the
// thread and ends with the refusal text "stopped by the budget or by cancellation".
std::expected<RatPoly, std::string> ratpoly_from_expr(const ExprPool& pool, ExprId id, std::span<const ExprId> vars);

// "n" or "n/d", a negative value with a leading "-".
std::string rational_text(const FlintRat& q);
// "(n : ℝ)", or "((n : ℝ) / (d : ℝ))" with the signed numerator.
void append_rational_lean(std::string& out, const FlintRat& q);
ExprId rational_to_expr(const ExprPool& pool, const FlintRat& q);

}  // namespace talvoro
