// Verified Puiseux expansion: a truncated sum of c·h^e in h = var − point with exact rational
// exponents (fractional and negative allowed) and an O(h^order) remainder.
//
// puiseux_series expands the expression node by node (every analytic piece first offered to
// series_expand; sums, products, rational powers by the binomial series and functions by
// composition otherwise), then releases the expansion only after it is confirmed: exactly, where
// the ramification index e ≥ 2 allows, by comparing the series raised to e with an independent
// expansion of the e-th power, and numerically, always, by measuring the decay of the residual
// of every prefix at sample points approaching the point from above. An expansion that cannot be
// confirmed is withheld with an error, never returned with a caveat. Logarithmic terms,
// essential singularities and ramification indices above 8 are refused.
//
// Work: 50,000 new pool nodes per expansion (the thread's series ceiling and Puiseux ceiling are
// set for the call and restored on every exit), the thread's budget and the cancellation flag,
// checked by every loop of the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/btree_map.h>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "series/series_error.hpp"

namespace talvoro {

class ExprPool;

enum class NoExpansionReason : std::uint8_t {
  LogTerm = 0,
  PoleUnderHead = 1,
  RamificationTooLarge = 2,
  UnsupportedShape = 3,
  IndeterminateCoefficient = 4,
};

enum class WithheldReason : std::uint8_t {
  ResidualDoesNotDecay = 0,
  NothingMeasured = 1,
  PowerCheckDisagreed = 2,
};

class PuiseuxError {
 public:
  struct InvalidOrder {
    friend bool operator==(const InvalidOrder&, const InvalidOrder&) = default;
  };
  struct SeriesFailure {
    std::string text;
    friend bool operator==(const SeriesFailure&, const SeriesFailure&) = default;
  };
  struct NoExpansion {
    NoExpansionReason reason;
    friend bool operator==(const NoExpansion&, const NoExpansion&) = default;
  };
  // A time-budget stop, or (no budget) the node ceiling.
  struct Stopped {
    std::optional<BudgetTimeError> budget;
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  struct Withheld {
    WithheldReason reason;
    friend bool operator==(const Withheld&, const Withheld&) = default;
  };
  using Variant = std::variant<InvalidOrder, SeriesFailure, NoExpansion, Stopped, Withheld>;

  PuiseuxError(Variant v) : v_(std::move(v)) {}
  static PuiseuxError node_ceiling() { return PuiseuxError(Stopped{std::nullopt}); }
  static PuiseuxError no_expansion(NoExpansionReason r) { return PuiseuxError(NoExpansion{r}); }
  static PuiseuxError withheld(WithheldReason r) { return PuiseuxError(Withheld{r}); }

  const Variant& value() const noexcept { return v_; }
  // The time-budget error of a Stopped error, when it carries one.
  const BudgetTimeError* budget_stop() const noexcept {
    const auto* s = std::get_if<Stopped>(&v_);
    return s && s->budget ? &*s->budget : nullptr;
  }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const PuiseuxError&, const PuiseuxError&) = default;

 private:
  Variant v_;
};

// The order of exact rationals, for exponent maps.
struct RatLess {
  bool operator()(const BigRat& a, const BigRat& b) const noexcept { return compare(a, b) < 0; }
};

// The working series: terms by ascending exponent (no literal zero coefficient) and the
// exclusive truncation exponent; the expanded function is the sum of the terms plus terms of
// exponent ≥ trunc.
struct PuiseuxSeries {
  absl::btree_map<BigRat, ExprId, RatLess> terms;
  BigRat trunc;
};

struct PuiseuxExpansion {
  std::vector<std::pair<BigRat, ExprId>> terms;  // ascending exponents, every term below the order
  std::uint64_t rungs = 0;
  std::uint64_t conclusive_rungs = 0;
  double worst_margin = 0;
  bool power_check_passed = false;
  BigRat remainder_order;
  std::uint64_t ramification = 1;
  ExprId h = 0;     // var − point
  ExprId expr = 0;  // Σ c·h^e + O(h^order)
};

inline constexpr std::uint64_t kMaxRamification = 8;
inline constexpr std::uint64_t kPuiseuxMaxNewNodes = 50000;

std::expected<PuiseuxExpansion, PuiseuxError> puiseux_series(const ExprPool& pool, ExprId expr, ExprId var,
                                                             ExprId point, std::uint32_t order);

// The failure of a series-engine step as a Puiseux error: an order failure becomes a stop
// (Cancelled when the flag is set, else the failure of one more budget tick, else the node
// ceiling); a differentiation failure becomes SeriesFailure with its display text.
PuiseuxError diff_error_fmt(const SeriesError& e);
// A derivative as the result of an expansion step: on success the cancellation flag is polled
// and the budget ticked (a stop is returned as Stopped); a DiffError becomes SeriesFailure with
// its display text.
std::expected<ExprId, PuiseuxError> diff_error_fmt(const std::expected<ExprId, DiffError>& derivative);

// ---------------------------------------------------------------- the series type

namespace puiseux {

// The thread's Puiseux node ceiling (set for one expansion).
std::uint64_t node_ceiling() noexcept;
void set_node_ceiling(std::uint64_t c) noexcept;

PuiseuxSeries constant_series(const ExprPool& pool, ExprId c, BigRat trunc);
void truncate(PuiseuxSeries& s, const BigRat& q);
BigRat valuation(const PuiseuxSeries& s);
void add_term(const ExprPool& pool, PuiseuxSeries& s, const BigRat& e, ExprId c);
PuiseuxSeries series_add(const ExprPool& pool, const PuiseuxSeries& a, const PuiseuxSeries& b);
PuiseuxSeries series_mul(const ExprPool& pool, const PuiseuxSeries& a, const PuiseuxSeries& b);
std::expected<PuiseuxSeries, PuiseuxError> series_pow(const ExprPool& pool, const PuiseuxSeries& s, const BigRat& r,
                                                      const BigRat& q);
// Removes, in place, every value within ε·max(|x|, 1) (ε = 2^−52, equality included) of the value
// kept before it, x being the value under test; the first value is always kept, and a NaN is
// never close to anything. Kept values keep their order.
void dedup_near_equal(std::vector<double>& values);
// Cancellation, a budget tick, the node ceiling; the first that fails is a Stopped error.
std::optional<PuiseuxError> work_check(const ExprPool& pool);

// The expression builders.
ExprId h_power(const ExprPool& pool, ExprId h, const BigRat& r);
ExprId rational_power(const ExprPool& pool, ExprId a, const BigRat& r);
ExprId distribute_power(const ExprPool& pool, ExprId a, const BigRat& r);
// The exact value of an Integer, a Rational or a finite Float.
std::optional<BigRat> exact_rational(const ExprPool& pool, ExprId id);
BigInt ceil_rational(const BigRat& q);

// The expander (about h = 0) and its Taylor route; a decline of the route is nothing.
std::expected<PuiseuxSeries, PuiseuxError> puiseux_expand(const ExprPool& pool, ExprId e, ExprId h, const BigRat& q,
                                                          std::uint32_t depth);
std::expected<std::optional<PuiseuxSeries>, PuiseuxError> taylor_route(const ExprPool& pool, ExprId e, ExprId h,
                                                                       const BigRat& q);

}  // namespace puiseux

}  // namespace talvoro
