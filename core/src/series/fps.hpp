// Lazy formal power series a_0 + a_1 x + a_2 x^2 + … over the rationals.
//
// A series is a coefficient rule and a memo. Every constructor and operation returns at once:
// the new series' rule refers to its operands, and no coefficient is computed until one is
// read. Reading coefficient n computes every missing coefficient below it first, in index
// order, each exactly once per series, and keeps them. Copies of an Fps share rule and memo, so
// a coefficient computed through one copy is visible through all; a derived series keeps its
// operands alive and fills their memos as it reads them.
//
// Thread confinement: reference counts and the memo's access state are plain counters. A
// series, and every series built from it, belongs to the thread that built it. A conflicting
// access to a memo (writing while it is read) is the fatal assertion
// "Fps memo: conflicting access".
//
// A series made from an expression (Fps::from_expr) refers to the expression pool and must not
// outlive it; its rule re-expands the expression in windows of growing order, and a window that
// fails reads as zeros while the series keeps the first failure (failure()). A window cut short
// by the budget or a cancellation is no failure: it parks the stop like every other read,
// leaves nothing behind, and the next read expands again.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ExprPool;

// The error of the formal power series (E-FPS-001 .. E-FPS-007), in variant order.
class FpsError {
 public:
  enum class Kind : std::uint8_t {
    SingularDenominator = 0,
    NotAnalytic = 1,
    NonRationalCoefficient = 2,
    NeedsZeroConstant = 3,
    NeedsUnitConstant = 4,
    NeedsNonZeroConstant = 5,
    SeriesFailed = 6,
  };

  explicit FpsError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}
  static FpsError series_failed(std::string text) { return FpsError(Kind::SeriesFailed, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // The payload of SeriesFailed.
  const std::string& text() const noexcept { return text_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const FpsError&, const FpsError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

namespace fps_detail {
struct Memo;
struct Status;
}  // namespace fps_detail

// The coefficients a_0 .. a_(n-1) already computed for the series whose rule is running. The
// view reads the memo by index, so it stays valid while the memo grows.
class FpsPrefix {
 public:
  FpsPrefix(const fps_detail::Memo& memo, std::uint64_t n) noexcept : memo_(&memo), n_(n) {}
  std::uint64_t size() const noexcept { return n_; }
  // A copy of a_i, i < size().
  BigRat operator[](std::uint64_t i) const;

 private:
  const fps_detail::Memo* memo_;
  std::uint64_t n_;
};

// a_n from n and the prefix a_0 .. a_(n-1) of the same series. Rules never fail; a rule whose
// work grows with n polls the budget (checkpoint_or_park) and, on a stop, returns any value:
// a value computed while a stop is parked is never kept.
using CoeffRule = std::function<BigRat(std::uint64_t n, const FpsPrefix& prefix)>;

class Fps {
 public:
  // The general constructor: a series with this rule and an empty memo.
  static Fps from_fn(CoeffRule rule);

  static Fps x();
  static Fps zero();
  static Fps constant(BigRat c);
  // The polynomial with these coefficients (ascending); zero beyond them.
  static Fps from_coeffs(std::vector<BigRat> coeffs);
  // p(x)/q(x); SingularDenominator when q is empty or q_0 = 0.
  static std::expected<Fps, FpsError> from_rational(std::vector<BigRat> num, std::vector<BigRat> den);
  static Fps exp_series();
  static Fps sin_series();
  static Fps cos_series();
  static Fps atan_series();
  static Fps log1p_series();
  // (1 + x)^alpha.
  static Fps binomial_series(BigRat alpha);

  static Fps add(const Fps& f, const Fps& g);
  static Fps sub(const Fps& f, const Fps& g);
  static Fps mul(const Fps& f, const Fps& g);
  static Fps scale(const Fps& f, BigRat c);
  // f·(1/g); NeedsNonZeroConstant when g_0 = 0.
  static std::expected<Fps, FpsError> div(const Fps& f, const Fps& g);
  // NeedsNonZeroConstant when f_0 = 0.
  static std::expected<Fps, FpsError> inverse(const Fps& f);
  // f(g(x)); NeedsZeroConstant when g_0 ≠ 0.
  static std::expected<Fps, FpsError> compose(const Fps& f, const Fps& g);
  // The compositional inverse by Lagrange inversion; NeedsZeroConstant when f_0 ≠ 0, then
  // NeedsNonZeroConstant when f_1 = 0.
  static std::expected<Fps, FpsError> revert(const Fps& f);
  static Fps derivative(const Fps& f);
  // The antiderivative with constant term 0.
  static Fps integral(const Fps& f);
  // x^k·f.
  static Fps shift(const Fps& f, std::uint64_t k);

  // The series of expr in var about 0 (see series/fps.hpp's header note); the probe at order 1
  // reports NotAnalytic, NonRationalCoefficient or SeriesFailed.
  static std::expected<Fps, FpsError> from_expr(const ExprPool& pool, ExprId expr, ExprId var);
  // The sum of a_i·var^i for i < order with a_i ≠ 0 (the number alone for i = 0, times var for
  // i = 1, times var^i otherwise) and BigO(var^order), interned without simplification.
  static ExprId to_expr(const Fps& f, const ExprPool& pool, ExprId var, std::uint32_t order);

  // a_n (a copy) and a_0 .. a_(n-1). Every coefficient computed is a checkpoint. A budget stop
  // or cancellation parks its error in the thread's slot (pending_budget_error_slot) and the read
  // answers zeros from there on, keeping none of them: a caller under a budget empties the slot
  // before reading and takes it after. An error parked before the read is left in place.
  // compose, revert and inverse answer SeriesFailed when a stop cuts short the read of the
  // coefficients they check.
  BigRat coeff(std::uint64_t n) const;
  std::vector<BigRat> coeffs(std::uint64_t n) const;

  // The first failure of an expression series' refills; nothing for every other series.
  std::optional<FpsError> failure() const;

  Fps(const Fps&) = default;
  Fps(Fps&&) noexcept = default;
  Fps& operator=(const Fps&) = default;
  Fps& operator=(Fps&&) noexcept = default;
  ~Fps();

 private:
  struct Rule;
  Fps(std::shared_ptr<const Rule> rule, std::shared_ptr<fps_detail::Memo> memo,
      std::shared_ptr<fps_detail::Status> status);

  std::shared_ptr<const Rule> rule_;
  std::shared_ptr<fps_detail::Memo> memo_;
  std::shared_ptr<fps_detail::Status> status_;
};

// The rules of the series solver of linear ODEs, for y = x^r·Σ c_n x^n, each divided by x^r;
// c_n reads 0 beyond the vector. Exact: r + n first, then the other factor, then c_n.
CoeffRule ode_rule_x_dy(std::vector<BigRat> c, BigRat r);           // (r + n)·c_n
CoeffRule ode_rule_2x_dy_minus_y(std::vector<BigRat> c, BigRat r);  // (2(r + n) − 1)·c_n
CoeffRule ode_rule_x2_d2y(std::vector<BigRat> c, BigRat r);         // (r + n)(r + n − 1)·c_n

// The exact value of a small constant expression: numbers, sums, products, powers with an
// exponent Integer in the signed 32-bit range, and exp, cos, cosh at 0 (1), sin, tan, sinh,
// tanh, atan, asin, asinh at 0 (0), log and ln at 1 (0); nothing for anything else.
std::optional<BigRat> expr_to_rational(const ExprPool& pool, ExprId e);

// The Taylor coefficients of x^0 .. x^(order-1) of expr in var about 0, each simplified and
// read by expr_to_rational: NotAnalytic for a negative valuation, NonRationalCoefficient,
// SeriesFailed for a failed or stopped expansion (a budget stop is also parked on the thread,
// budget/budget.hpp's pending slot).
std::expected<std::vector<BigRat>, FpsError> taylor_rational_coeffs(const ExprPool& pool, ExprId expr, ExprId var,
                                                                    std::uint32_t order);

}  // namespace talvoro
