// The Unicode and LaTeX displays of expressions.
//
// Unlike the plain display (kernel/display.hpp) these printers decide parentheses by operator
// precedence, write subtraction and division, pull numeric coefficients to the front of
// products, move factors with negative integer exponents into a denominator, and translate
// Greek symbol names and well-known function names. Both follow one design and differ only
// in the texts they write.
//
// They read the pool without locks and keep no state or memo: a shared subexpression is
// rendered again at each occurrence, and the recursion is one level per node, so callers that
// take expressions from outside bound their depth first.
#pragma once

#include <string>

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

}  // namespace talvoro
