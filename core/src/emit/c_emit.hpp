// C source emission: expressions as C99 functions of double parameters, built from arithmetic,
// the conditional operator and the C maths library (pow, fabs, copysign, fmin, fmax, atan2, the
// one-argument functions below, NAN and INFINITY). No #include line is written; the text does
// not depend on the machine that writes it.
//
//   c_emit_horner  a univariate integer polynomial in Horner form, "double f(double x)";
//   c_emit_expr    any supported expression, "double f(double a, double b, ...)";
//   c_emit_vec     several expressions written to out[0], out[1], ..., "void f(..., double *out)".
//
// Every node becomes text once per call. A text of at least 25 bytes that does not begin with
// "(" and holds a character other than letters, digits, "-", "." and "_" (a function call, in
// practice) is hoisted into a local "double _tN = ...;" that every later use shares. Sums and
// products print their operands in the pool's order; the power rule writes x^2 as (x * x) and
// x^3 as (x * x * x), as the f64 evaluators compute them, so the compiled text gives their bits.
//
// Names (the function's, the parameters') must be C identifiers: a letter or "_", then
// letters, digits or "_" (Unicode letters count); anything else is refused with "not a C
// identifier: {}". The walks tick the thread's budget and poll cancellation (inside a
// BudgetStopScope a wall-clock or cancellation stop throws BudgetStop, as in the evaluators:
// numeric/eval_common.hpp), and texts that grow beyond the machine's memory are refused as budget
// errors.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

class ExprPool;

class CEmitError {
 public:
  enum class Kind : std::uint8_t {
    NoMathEquivalent = 0,  // the function name
    NodeNotSupported = 1,  // a description
    SymbolNotListed = 2,   // the symbol name
    NotAnIdentifier = 3,   // the name
  };
  CEmitError(Kind kind, std::string payload) : v_(Plain{kind, std::move(payload)}) {}
  CEmitError(BudgetError e) : v_(std::move(e)) {}  // NOLINT: a stop or a refused allocation

  // The budget error of a stop or refusal, else null.
  const BudgetError* budget() const noexcept { return std::get_if<BudgetError>(&v_); }
  Kind kind() const noexcept { return std::get<Plain>(v_).kind; }
  const std::string& payload() const noexcept { return std::get<Plain>(v_).payload; }

  // "function '{}' has no C math.h equivalent", "expression node not supported in C emission:
  // {}", "symbol '{}' is not listed in the vars/var_names parameter", "not a C identifier: {}".
  std::string message() const;

 private:
  struct Plain {
    Kind kind;
    std::string payload;
  };
  std::variant<Plain, BudgetError> v_;
};

// The C text of one f64: NAN, INFINITY, -INFINITY; plain decimal with the fewest digits that
// read back exactly (and a digit after the point) for 0 and 1e-4 <= |x| < 1e16; otherwise the
// same digits in scientific form ("1e16", "1.5e-7", "1.2676506002282294e30").
std::string c_float_literal(double x);

using HornerEmitError = std::variant<ConversionError, CEmitError>;

std::expected<std::string, HornerEmitError> c_emit_horner(ExprId expr, ExprId var, std::string_view var_name,
                                                          std::string_view fn_name, const ExprPool& pool);

// `vars` and `var_names` have the same length (a mismatch is the fatal assertion "vars and
// var_names must have the same length"); a later duplicate var takes the later name.
std::expected<std::string, CEmitError> c_emit_expr(ExprId expr, std::span<const ExprId> vars,
                                                   std::span<const std::string> var_names, std::string_view fn_name,
                                                   const ExprPool& pool);

std::expected<std::string, CEmitError> c_emit_vec(std::span<const ExprId> exprs, std::span<const ExprId> vars,
                                                  std::span<const std::string> var_names, std::string_view fn_name,
                                                  const ExprPool& pool);

}  // namespace talvoro
