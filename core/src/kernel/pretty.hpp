// The Unicode and LaTeX displays of expressions.
//
// Unlike the plain display (kernel/display.hpp) these printers decide parentheses by operator
// precedence, write subtraction and division, pull numeric coefficients to the front of
// products, move factors with negative integer exponents into a denominator, and translate
// Greek symbol names and well-known function names. Both follow one design and differ only
// in the texts they write.
//
// They read the pool without locks and keep no state or memo: a shared subexpression is
// rendered again at each occurrence. They walk the expression with stacks of their own in
// place of recursion, so any depth renders on any thread; the output can still be
// exponentially larger than the pool, and the _checked variants render under the thread's
// budget for callers that display expressions taken from outside.
#pragma once

#include <expected>
#include <string>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// A rendered text with the precedence of its outermost operator (higher binds tighter):
// quantifiers 2, Or 4, And 6, relations 8, Not 9, sums 10, products and fraction-like numbers
// 20, negative plain numbers 25, powers 30, atoms and applications 100.
struct Rendered {
  std::string text;
  int prec;
};

Rendered latex_render(const ExprPool& pool, ExprId id);
Rendered unicode_render(const ExprPool& pool, ExprId id);

std::string to_latex(const ExprPool& pool, ExprId id);
std::string to_unicode(const ExprPool& pool, ExprId id);

// The same texts under the calling thread's budget: the walk polls cancellation, ticks the
// budget and counts the text it holds against the innermost frame's byte limit after every
// 1024 nodes and every 64 KiB of text, and before a long number is converted
// (kernel/print_meter.hpp); it stops with the failing check's error. A display that small
// never reaches a check.
std::expected<std::string, BudgetError> to_latex_checked(const ExprPool& pool, ExprId id);
std::expected<std::string, BudgetError> to_unicode_checked(const ExprPool& pool, ExprId id);

}  // namespace talvoro
