// Hyperelliptic function fields Q(x)[y]/(f), f = c2·y² + c1(x)·y + c0(x), kept in the
// normalised model Y² = a(x) with a square-free of positive degree and integral coefficients
// with square-free content; and FunctionFieldError, the error of every function-field
// operation (places, divisors, classes, elements, Riemann–Roch spaces).
//
// A FunctionField is a plain value: every divisor, class and element carries its own copy, and
// two copies are the same curve exactly when their a(x) coincide. The record keeps how the
// input y was rewritten: Y = k·(2·c2·y + c1(x)) / b(x). The model is imaginary when deg a is odd
// (one place at infinity, the base point of divisor classes) and real when it is even.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class FunctionFieldError {
 public:
  struct UnsupportedModel { std::string reason; };
  struct EvenDegreeModel {
    std::uint64_t degree;
    std::uint64_t genus;
    std::string_view operation;
  };
  struct NonRationalPlace { std::string detail; };
  struct NotOnCurve { std::string x, y; };
  struct NonZeroDegree { std::string degree; };
  struct OrderUndecided { std::string reason; };
  struct InfiniteOrder {};
  struct ZeroFunction {};
  struct CurveMismatch { std::string lhs, rhs; };
  struct TooLarge { std::string detail; };
  struct Withheld { std::string detail; };
  using Variant = std::variant<UnsupportedModel, EvenDegreeModel, NonRationalPlace, NotOnCurve, NonZeroDegree,
                               OrderUndecided, InfiniteOrder, ZeroFunction, CurveMismatch, TooLarge, Withheld>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  FunctionFieldError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: every variant is an error

  const Variant& value() const noexcept { return v_; }
  std::string message() const;
  std::string_view code() const noexcept;  // "E-FFLD-001" ... "E-FFLD-011"
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

// The failure of the function-field operations that also stop on the thread's budget or on
// cancellation (class multiples and orders, Riemann–Roch spaces): a FunctionFieldError, or the
// BudgetError that stopped the computation (never a verdict).
class FunctionFieldFailure {
 public:
  FunctionFieldFailure(FunctionFieldError e) : v_(std::move(e)) {}  // NOLINT
  FunctionFieldFailure(BudgetError e) : v_(std::move(e)) {}         // NOLINT
  const std::variant<FunctionFieldError, BudgetError>& value() const noexcept { return v_; }
  const FunctionFieldError* field_error() const noexcept { return std::get_if<FunctionFieldError>(&v_); }
  const BudgetError* budget_error() const noexcept { return std::get_if<BudgetError>(&v_); }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  std::variant<FunctionFieldError, BudgetError> v_;
};

class FunctionField {
 public:
  // From the y-coefficients c0, c1, c2, ... of f (lowest power of y first).
  static std::expected<FunctionField, FunctionFieldError> create(std::span<const RatUniPoly> ycoeffs);
  // The curve y² = a(x).
  static std::expected<FunctionField, FunctionFieldError> hyperelliptic(const RatUniPoly& a);
  // The model of the discriminant D = c1² − 4·c2·c0 with the input's c2 and c1.
  static std::expected<FunctionField, FunctionFieldError> normalise_model(const RatUniPoly& d, const BigRat& c2,
                                                                          const RatUniPoly& c1);

  const RatUniPoly& curve() const noexcept { return a_; }
  std::uint64_t genus() const noexcept { return genus_; }
  std::uint64_t degree() const noexcept { return static_cast<std::uint64_t>(qpoly_degree(a_)); }
  bool is_imaginary() const noexcept { return degree() % 2 == 1; }
  const RatUniPoly& c1() const noexcept { return c1_; }
  const RatUniPoly& b() const noexcept { return b_; }
  const BigRat& c2() const noexcept { return c2_; }
  const BigRat& scale() const noexcept { return k_; }
  // True when the input needed no rewriting.
  bool normalisation_is_identity() const;
  // EvenDegreeModel naming `operation` when deg a is even.
  std::expected<void, FunctionFieldError> require_odd_degree(std::string_view operation) const;
  bool is_branch_point(const BigRat& x) const;
  bool same_curve(const FunctionField& o) const { return qpoly_eq(a_, o.a_); }
  // "y² = x^3 + -1·x".
  std::string fmt() const;
  // "Y = y (identity)" or the formula of the rewriting.
  std::string normalisation_fmt() const;

 private:
  FunctionField() = default;
  RatUniPoly a_;
  RatUniPoly c1_;
  RatUniPoly b_;
  BigRat c2_;
  BigRat k_;
  std::uint64_t genus_ = 0;
  bool from_a_alone_ = false;
};

// Nothing when both fields have the same a(x), else CurveMismatch with both texts.
std::expected<void, FunctionFieldError> check_same_function_field(const FunctionField& a, const FunctionField& b);
// y² = a(x) exactly (a by Horner's rule).
bool curve_has_point(const RatUniPoly& a, const BigRat& x, const BigRat& y);
// The genus of y^n = P(x) for P square-free of positive degree; nothing otherwise.
std::optional<std::uint64_t> curve_genus_superelliptic(std::uint64_t n, const RatUniPoly& p);
// The hyperelliptic model y² = a(x) of the coefficient list of a (lowest degree first).
std::expected<FunctionField, FunctionFieldError> hyperelliptic_model(std::span<const BigRat> a);

}  // namespace talvoro
