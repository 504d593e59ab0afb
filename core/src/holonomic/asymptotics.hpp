// Growth laws of P-recursive sequences: from Σ_{i=0..J} p_i(n)·u(n+i) = 0 the Poincaré–Perron
// theorem gives u(n) ~ C·ρⁿ·n^α, ρ the dominant root of the characteristic polynomial
// χ(t) = Σ_i [n^D]p_i·tⁱ and α = −χ₁(ρ)/(ρ·χ′(ρ)) with χ₁(t) = Σ_i [n^(D−1)]p_i·tⁱ. ρ and α are
// derived (exactly when ρ is rational); the connection constant C depends on the initial terms
// and is fitted numerically from the exact terms, with its drift and a numeric gate. Degenerate
// cases are verdicts with explanations, never errors; only malformed input is an error.
//
// The exact forward run and the sampling poll cancellation and tick the thread's budget (every
// 1024 terms); a stop ends the call with the error parked on the thread (budget/budget.hpp),
// which the binding raises.
#pragma once

#include <complex>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "series/asymptotic.hpp"
#include "series/asymptotic_common.hpp"

namespace talvoro {

class ExprPool;

struct AsymptoticsVerdict {
  enum class Kind : std::uint8_t {
    SingleDominantRoot = 0,
    EqualModulusRoots = 1,
    RepeatedDominantRoot = 2,
    DegenerateLeadingCoefficient = 3,
    EventuallyZero = 4,
  };
  Kind kind = Kind::SingleDominantRoot;
  double modulus = 0;          // EqualModulusRoots
  std::uint64_t count = 0;     // EqualModulusRoots
  std::uint64_t multiplicity = 0;  // RepeatedDominantRoot
  std::uint64_t chi_degree = 0;    // DegenerateLeadingCoefficient
  std::uint64_t order = 0;         // DegenerateLeadingCoefficient
  std::int64_t zero_from = 0;      // EventuallyZero
};

struct CharRoot {
  double re = 0, im = 0, modulus = 0;
  std::uint64_t multiplicity = 1;
};

struct ConnectionFit {
  double connection_constant = 0;
  std::uint64_t fitted_at = 0;
  double refit_constant = 0;
  std::uint64_t refit_at = 0;
  double drift = 0;
  bool converged = false;
};

struct RecurrenceAsymptotics {
  std::optional<double> growth_rate;
  std::optional<double> polynomial_exponent;
  AsymptoticsVerdict verdict;
  std::vector<BigRat> char_poly;      // χ, constant term first
  std::vector<BigRat> char_poly_sub;  // χ₁; empty when D = 0
  std::vector<CharRoot> roots;
  std::vector<std::int64_t> singular_indices;
  std::uint64_t order = 0;
  std::uint64_t coefficient_degree = 0;
  std::optional<BigRat> growth_rate_exact;
  std::optional<BigRat> polynomial_exponent_exact;
  bool singular_indices_complete = true;
  std::vector<Hypothesis> hypotheses;
  std::vector<VerificationRow> verification;
  std::vector<std::string> derivation;
  std::optional<ExprId> leading_term;
  std::optional<ConnectionFit> fit;
  ExprId n = 0;
  std::optional<bool> follows_dominant_root;
};

std::expected<RecurrenceAsymptotics, AsymptoticError> recurrence_asymptotics(const ExprPool& pool,
                                                                             std::span<const ExprId> coeffs, ExprId n,
                                                                             std::span<const BigRat> terms,
                                                                             std::int64_t start);
std::string asymptotics_verdict_reason(const AsymptoticsVerdict& v);
std::string_view asymptotics_verdict_name(const AsymptoticsVerdict& v) noexcept;
std::optional<double> max_relative_error(const RecurrenceAsymptotics& r);
// The record in the report shape of the asymptotics family (method "poincare-perron").
AsymptoticReport to_asymptotic_report(const RecurrenceAsymptotics& r);

}  // namespace talvoro
