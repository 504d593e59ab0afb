// The plain text display of expressions: one line, every sum and product in its own
// parentheses, no precedence, no reordering, no simplification. It is the one way every
// core message shows an expression, so it writes straight into its output without building
// intermediate strings (only power operands and float values go through temporaries).
//
// The display reads the pool without locks and keeps no state; it walks the expression as a
// tree (a shared subexpression is written at each occurrence), with a stack of its own in
// place of recursion, so any depth displays on any thread. Its output can still be
// exponentially larger than the pool: fmt_expr_checked is the display under the thread's
// budget, for callers that display expressions taken from outside.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The failure of a text sink. Carries nothing: the sink knows why it failed.
struct SinkError {};

using FmtResult = std::expected<void, SinkError>;

// A destination for text: appends, and reports when it can take no more.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Appends `text`; false when the write failed. Nothing is written after a failed write.
  virtual bool write(std::string_view text) = 0;
};

// A sink appending to a string; it never fails.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) noexcept : out_(&out) {}
  bool write(std::string_view text) override {
    out_->append(text);
    return true;
  }

 private:
  std::string* out_;
};

// Writes the plain text of `id` into `sink`; stops and returns the failure at the first
// write that fails (what was written before stays in the sink).
FmtResult fmt_expr(const ExprPool& pool, ExprId id, TextSink& sink);
// Appends the plain text of `id` to `out`. Every 16 KiB of text polls the thread's budget and,
// inside a BudgetStopScope, throws BudgetStop past its wall clock or on cancellation
// (budget/poll.hpp): the text of a huge expression in a message is long work like any other. A
// shorter text never polls.
void fmt_expr(const ExprPool& pool, ExprId id, std::string& out);
// The plain text of `id`, polled as above.
std::string fmt_expr(const ExprPool& pool, ExprId id);
// The plain text of `id` under the calling thread's budget: the walk polls cancellation, ticks
// the budget and counts the text against the innermost frame's byte limit after every 1024
// nodes and every 64 KiB of text (kernel/print_meter.hpp), and stops with the failing check's
// error. A display that small never reaches a check.
std::expected<std::string, BudgetError> fmt_expr_checked(const ExprPool& pool, ExprId id);

// The plain text of `id` as an operand of "^": wrapped in parentheses when the node is a
// Rational, Pow, Piecewise, Predicate, Forall, Exists, BigO or RootSum.
std::string fmt_pow_operand(const ExprPool& pool, ExprId id);

// The decimal text of a floating value: MPFR's shortest round-trip digit count for the
// value's precision, rounded to nearest, trailing zeros kept, positional when the decimal
// exponent lies within the digits and "d.ddd" "e" exponent otherwise; a finite value always
// shows a "." or an exponent ("2.0000000000000000", "1.0000000000000000e17"). Zero is "0.0",
// NaN "NaN", infinities "inf" and "-inf".
FmtResult fmt_float_literal(mpfr_srcptr value, TextSink& sink);
std::string fmt_float_literal(mpfr_srcptr value);

// The decimal text that fmt_float_literal completes: the same digits, but an integral value
// whose exponent places the point after the last digit is left without ".0" ("100" at 7 bits,
// "10000000000000000" for 10^16 at 53 bits) and zero is "0" or "-0". Node listings show this
// text, so that a reader sees MPFR's digits unchanged.
std::string float_decimal_text(mpfr_srcptr value);

// The symbol of a predicate kind: "<", "≤", ">", "≥", "=", "≠", "∧", "∨", "¬", "True", "False".
std::string_view predicate_kind_symbol(PredicateKind kind) noexcept;
FmtResult fmt_predicate_kind(PredicateKind kind, TextSink& sink);

// An integer constant in SMT-LIB 2 form: the decimal digits, or "(- digits)" when negative.
std::string smtlib_int_literal(const BigInt& value);

}  // namespace talvoro
