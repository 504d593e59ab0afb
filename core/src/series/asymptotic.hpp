// Asymptotic expansions: at +∞ on the power scale (asymptotic_expand), of coefficients of
// rational generating functions by singularity analysis (coefficient_asymptotics), and of sums
// by the Euler–Maclaurin formula (euler_maclaurin). Every answer passes a numeric gate before it
// is returned, and the two report-producing operations list what was fitted numerically as an
// assumed hypothesis. No state is kept between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "diff/diff.hpp"
#include "kernel/expr.hpp"
#include "series/asymptotic_common.hpp"

namespace talvoro {

class ExprPool;

class AsymptoticError {
 public:
  struct NTerms {
    friend bool operator==(const NTerms&, const NTerms&) = default;
  };
  struct SeriesAtInfinity {
    friend bool operator==(const SeriesAtInfinity&, const SeriesAtInfinity&) = default;
  };
  struct Diff {
    DiffError error;
    friend bool operator==(const Diff&, const Diff&) = default;
  };
  struct NumericGate {
    friend bool operator==(const NumericGate&, const NumericGate&) = default;
  };
  struct UnsupportedScale {
    friend bool operator==(const UnsupportedScale&, const UnsupportedScale&) = default;
  };
  using Variant = std::variant<NTerms, SeriesAtInfinity, Diff, NumericGate, UnsupportedScale>;

  AsymptoticError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const AsymptoticError&, const AsymptoticError&) = default;

 private:
  Variant v_;
};

// The first n_terms terms of f as x → +∞, most significant first (at least one).
std::expected<std::vector<ExprId>, AsymptoticError> asymptotic_expand(const ExprPool& pool, ExprId f, ExprId x,
                                                                      std::uint64_t n_terms);

// The terms c·x^e of f at +∞ from the expansion of f(1/t) at t = 0, by descending e; a failed
// split or a failed or stopped expansion is SeriesAtInfinity (a budget stop is also parked on
// the thread's pending slot, budget/budget.hpp).
std::expected<std::vector<std::pair<std::int64_t, ExprId>>, AsymptoticError> expand_at_infinity(const ExprPool& pool,
                                                                                              ExprId f, ExprId x,
                                                                                              std::uint32_t order);

// g(t) = t^k·h(t) with h built from parts regular at t = 0; nothing when g does not split so.
// (t itself gives (1, 1); an expression free of t gives (0, the simplified expression).)
std::optional<std::pair<std::int64_t, ExprId>> asymptotic_series_at_infinity(const ExprPool& pool, ExprId g, ExprId t);

// The longest prefix of `terms` that the gate at x = 100, 10^4, 10^6 accepts.
std::vector<ExprId> numeric_o_gate(const ExprPool& pool, ExprId f, ExprId x, const std::vector<ExprId>& terms);

// e simplified, with sin, tan, sinh, tanh of an argument folding to 0 replaced by 0 and cos,
// exp, cosh of one by 1.
ExprId fold_at_zero(const ExprPool& pool, ExprId e);

// The growth of [z^n] gf for a rational gf from its unique real pole of smallest modulus.
std::expected<AsymptoticReport, AsymptoticError> coefficient_asymptotics(const ExprPool& pool, ExprId gf, ExprId z,
                                                                         ExprId n);
// x rounded to 12 decimal places as an exact number node (the Integer 0 for a non-finite x).
ExprId float_to_rational_expr(const ExprPool& pool, double x);

// The expansion of Σ_{k=a}^{n} f(k) as n → ∞ by the Euler–Maclaurin formula with
// `corrections` (at most 8) Bernoulli terms and a numerically fitted constant.
std::expected<AsymptoticReport, AsymptoticError> euler_maclaurin(const ExprPool& pool, ExprId f, ExprId k,
                                                                 std::int64_t a, ExprId n, std::uint64_t corrections);
// x rounded to 13 decimal places as an exact number node (the Integer 0 for a non-finite x).
ExprId rational_from_f64(const ExprPool& pool, double x);
// The most terms one direct sum of euler_maclaurin adds up.
inline constexpr std::uint64_t kEulerMaclaurinMaxTerms = std::uint64_t{1} << 20;

// The antiderivative that Euler–Maclaurin summation asks of the integration engine (which
// registers it at start-up); without one every summand is UnsupportedScale.
struct IntegrationRefusal {};
using CoreIntegrateHook = std::expected<ExprId, IntegrationRefusal> (*)(const ExprPool& pool, ExprId integrand,
                                                                       ExprId var);
void set_core_integrate_hook(CoreIntegrateHook hook) noexcept;

}  // namespace talvoro
