// Truncated Taylor and Laurent expansion.
//
// series_expand is the one expansion engine of the library: formal power series, the Puiseux
// expander, the Gruntz procedure, the asymptotic expansion at infinity and the sign oracles of
// the limit core call it directly. `series` wraps it for the Python function of that name: it
// sets the work ceiling and the refusal record, retries a Laurent expansion whose valuation
// dropped, refuses indeterminate coefficients and appends the O-term.
//
// Routes, tried in this order: the exact truncated-power-series route (series/tps.hpp), the
// valuation route for products of powers, the quotient route for fractions, and under all of
// them the differentiation loop, which forms coefficient k as the k-th derivative at the point
// over k! without re-simplifying the derivatives themselves.
//
// Work bounds. The differentiation loop polls cancellation and ticks the thread's budget before
// every coefficient after the first; while the thread's series ceiling is set it also stops
// once the pool's node count passes it. A stopped expansion returns the coefficients formed so
// far together with the reason (SeriesCoeffs::stopped); inside `series` the stop is recorded as
// the thread's SeriesRefusal and `series` refuses rather than return a shorter series.
//
// Per-thread state: the series node ceiling (set by `series`, the Puiseux expansion and the
// limit engine for the duration of their calls), the in-series flag and the recorded refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "series/series_error.hpp"
#include "series/series_refusal.hpp"

namespace talvoro {

class ExprPool;

// Why an expansion stopped early: a budget or cancellation stop, or (no budget) the series
// node ceiling.
struct SeriesStop {
  std::optional<BudgetTimeError> budget;
  friend bool operator==(const SeriesStop&, const SeriesStop&) = default;
};

// The result of series_expand. Entry k of `coeffs` is the coefficient of h^(valuation + k); the
// list may be empty and its entries may be the Integer 0. `h` is var itself when the point is
// the Integer 0, var^-1 at an infinite point, else var + (-1)·point. `stopped` is set when the
// differentiation loop stopped before forming every coefficient asked for (the list is then
// shorter).
struct SeriesCoeffs {
  std::vector<ExprId> coeffs;
  std::int32_t valuation = 0;
  ExprId h = 0;
  std::optional<SeriesStop> stopped;
};

// The work ceiling of `series` and of a Puiseux expansion, in new pool nodes.
inline constexpr std::uint64_t kSeriesMaxNewNodes = 50000;
// and in bytes the pool grows by: a node may hold any number of operands.
inline constexpr std::uint64_t kSeriesMaxNewBytes = std::uint64_t{128} << 20;

// The coefficients of expr in var about point, exponents below `order` (for a negative
// valuation fewer than order - valuation entries). Order 0 is SeriesError::Order before
// anything is interned; only differentiation errors fail otherwise. At +∞ or −∞ (the symbol
// of pos_infinity and its product with -1) the expansion is in 1/var: the coefficients are
// those of expr with var = 1/h about h = 0, and h is var^-1.
std::expected<SeriesCoeffs, SeriesError> series_expand(const ExprPool& pool, ExprId expr, ExprId var, ExprId point,
                                                       std::uint32_t order);

// The expansion as one expression: the terms plus BigO(h^order); at an infinite point each
// power of h = var^-1 is written as the power var^-k, so the remainder is BigO(var^-order).
// SeriesError::Order means order 0 (nothing recorded) or a refusal recorded on the thread
// (take_series_refusal).
std::expected<ExprId, SeriesError> series(const ExprPool& pool, ExprId expr, ExprId var, ExprId point,
                                          std::uint32_t order);

// The refusal recorded by the last `series` call on this thread; leaves the slot empty.
std::optional<SeriesRefusal> take_series_refusal();

// The coefficient tests: a coefficient is indeterminate when it has a singular form or a value
// that is NaN or infinite. A singular form is log of a value that may be 0, a value that may be
// 0 to a negative power (a negative number, or a constant enclosed below 0 such as -pi), an
// application of a function to constants at its pole (constant_application_is_pole), or the
// point at infinity. A constant (no symbol but pi) may be 0 when every enclosure of it up to
// 1024 bits contains 0: sin(pi) is no number to divide by, whatever its float value; any other
// expression only when its float value is exactly 0.
bool has_singular_form(const ExprPool& pool, ExprId e);
// The innermost application or power in e, free of x (when given) and of every symbol but π and
// the imaginary unit, that has a singular form: a function at one of its singular points (Γ(−1),
// tan(π/2), li(1)), the logarithm or a negative power of a number that is 0 (1/(cos(π/3) − 1/2)).
// An expression holding one is defined at no point. Nothing when there is none, or on a budget
// or cancellation stop (which the caller's next checkpoint reports).
std::optional<ExprId> first_undefined_constant(const ExprPool& pool, ExprId e, std::optional<ExprId> x);
// A number, free of x (when given) and of every symbol but π and the imaginary unit, that makes
// an expression defined nowhere, looked for in the expression as written, before like terms are
// collected or anything is divided out: x·(Γ(−1) − Γ(−1)) holds Γ(−1) and is defined nowhere,
// though its terms collect to 0. Three kinds are found, in this order:
//  - an undefined part of e itself (first_undefined_constant);
//  - a function or power whose arguments are numbers however they are written, at a singular
//    point: Γ(−9 + 0·x) is Γ(−9) and ψ(x − x) is ψ(0) for every x at which 0·x and x − x are
//    defined (and 0·Γ(−9 + 0·x) multiplies no number); the part is given as that number;
//  - a function of several arguments with a component of its singular set whose quantities are
//    all 0 whatever its other arguments are (Π(2; π/4 | a + x), Π(n; π/2 | 1), and F(r² + 2 | 1),
//    whose φ lies in the region |φ| ≥ π/2 of F at m = 1 for every r): the part is given as
//    written;
//  - a constant factor of a divisor that depends on x and that is 0, or that no enclosure up to
//    1024 bits separates from 0, in real or in complex balls ((x·(Γ(1/2)² − π))⁻¹,
//    (h·(1 + e^(iπ)))⁻¹): the quotient divides by 0 wherever it is read, however the part in x
//    behaves.
// Nothing on a budget or cancellation stop, which the caller's next checkpoint reports: a test cut
// short by one decides nothing.
struct UndefinedConstant {
  ExprId part;           // the undefined application or power, or the vanishing factor
  bool divisor = false;  // part is a vanishing factor of a divisor
};
std::optional<UndefinedConstant> undefined_constant_as_written(const ExprPool& pool, ExprId e,
                                                               std::optional<ExprId> x);
// A part of e that is defined nowhere near the finite real point c, though it is somewhere: a
// function with a singular point, or a power, whose arguments are numbers on a neighbourhood of
// c, at a singular point (Γ(−9 + atan x + atan(1/x) − π/2) near x = 1, where the argument is −9
// for every x > 0; tan(π/2 + atan(tan x) − x) near 0), or a function of several arguments with
// a component of its singular set whose quantities are all 0 there. An argument counts as a
// number near c when it is analytic at c, its derivative in x is proved 0, and its value at c
// is that number: it is then that number on an interval around c. Given as the number it is
// (Γ(−9)), or as written for a component. For an expression that passed
// undefined_constant_as_written: the arguments that are numbers everywhere are its question.
// Nothing when there is none, when c is not such a point, or on a budget or cancellation stop.
std::optional<UndefinedConstant> undefined_near_point(const ExprPool& pool, ExprId e, ExprId x, ExprId c);
// e with the arguments of its functions and powers that are numbers however they are written
// replaced by those numbers (F(π/3 + 0·x | 1) is F(π/3 | 1), Γ(x·x⁻¹/2) is Γ(1/2)): the part is
// then the constant it is, and the methods take it for one. Each argument keeps its value
// wherever the part is defined. For an expression that passed undefined_constant_as_written.
ExprId constant_arguments_folded(const ExprPool& pool, ExprId e);
// "Γ(0), which is not defined (a function at one of its singular points)" and alike: what a
// refusal says of the part found.
std::string undefined_constant_text(const ExprPool& pool, const UndefinedConstant& u);
// For an application of a function to constants: true when its argument may be one of the
// function's singular points (gamma, digamma and trigamma at 0, −1, −2, …; Ei, Ci and Chi at
// 0; li and EllipticK at 1; atanh at ±1, atan at ±i; tan at the odd multiples of π/2 and tanh
// at those of iπ/2, which has no real enclosure), or when its value has no finite, narrow
// enclosure however fine the precision
// (a pole such as tan(pi/2), which a float evaluation may still show as a large finite
// number); false when an enclosure settles it; nothing when the function has no enclosure there
// at all (heaviside(0)) or e is no application.
std::optional<bool> constant_application_is_pole(const ExprPool& pool, ExprId e);
bool has_nonfinite_value(const ExprPool& pool, ExprId e);
// The index of the first indeterminate coefficient.
std::optional<std::size_t> first_indeterminate(const ExprPool& pool, std::span<const ExprId> coeffs);
// The Integer 0 exactly.
bool is_integer_zero(const ExprPool& pool, ExprId e);
// var when point is the Integer 0, else add([var, mul([-1, point])]).
ExprId series_offset(const ExprPool& pool, ExprId var, ExprId point);

// 1/x as an exact number for a non-zero Integer or Rational; otherwise simplify(x^(-1)).
ExprId reciprocal_coeff(const ExprPool& pool, ExprId x);
// The Integer 1 for no factors, the factor itself for one, else their interned product.
ExprId product_of(const ExprPool& pool, std::span<const ExprId> factors);
// The sum of the terms c_k·h^(v + k) for the non-zero coefficients with exponent below `order`
// (h for exponent 1, the Integer 1 for 0, Pow(h, e) otherwise), each an unsimplified product,
// followed by BigO(Pow(h, order)).
ExprId build_series_expr(const ExprPool& pool, std::span<const ExprId> coeffs, std::int32_t valuation, ExprId h,
                         std::uint32_t order);

// ---------------------------------------------------------------- the thread's series state

// The node count beyond which expansion work stops on this thread (none: no ceiling), in the
// measure of work_nodes (kernel/pool.hpp): the nodes an open interning tally counted, or the
// pool's node count.
std::optional<std::uint64_t> series_node_ceiling() noexcept;
void set_series_node_ceiling(std::optional<std::uint64_t> ceiling) noexcept;

// While set (the limit and series_solve set it), expansion work on this thread also stops, as at
// the node ceiling, where check_memory refuses: once the tracked bytes held since the budget's
// push (the pools' nodes included) pass its max_bytes, or near the address-space limit. The
// refusal is kept in the thread's refused-allocation slot (budget/budget.hpp).
bool series_checks_frame_memory() noexcept;
void set_series_checks_frame_memory(bool on) noexcept;

// The bytes beyond which expansion work stops on this thread, beside the node ceiling (none: no
// byte ceiling), in the measure of work_bytes.
std::optional<std::uint64_t> series_byte_ceiling() noexcept;
void set_series_byte_ceiling(std::optional<std::uint64_t> ceiling) noexcept;

// Sets the thread's series node ceiling for its lifetime and, when `bytes` is given, lowers the
// byte ceiling to it (a lower one already in force stays); restores both at the end.
class SeriesCeilingScope {
 public:
  explicit SeriesCeilingScope(std::optional<std::uint64_t> ceiling,
                              std::optional<std::uint64_t> bytes = std::nullopt) noexcept;
  ~SeriesCeilingScope();
  SeriesCeilingScope(const SeriesCeilingScope&) = delete;
  SeriesCeilingScope& operator=(const SeriesCeilingScope&) = delete;

 private:
  std::optional<std::uint64_t> saved_;
  std::optional<std::uint64_t> saved_bytes_;
};

// work_nodes(pool) + n, saturating at the largest 64-bit value.
std::uint64_t node_count_plus(const ExprPool& pool, std::uint64_t n) noexcept;
// work_bytes(pool) + n, saturating likewise.
std::uint64_t memory_bytes_plus(const ExprPool& pool, std::uint64_t n) noexcept;

}  // namespace talvoro
