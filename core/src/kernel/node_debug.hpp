// The structural debug text of a node, as diagnostics quote a node they cannot handle:
//   Symbol { name: "x", domain: Real, commutative: true }
//   Integer(42)   Rational(1/3)   Float(2.5000000000000000)   Add([ExprId(1), ExprId(2)])
//   Pow { base: ExprId(1), exp: ExprId(2) }   Func { name: "gamma", args: [ExprId(1)] }
//   Piecewise { branches: [(ExprId(3), ExprId(4))], default: ExprId(5) }
//   Predicate { kind: Lt, args: [ExprId(1), ExprId(2)] }   Forall { var: ExprId(1), body: ExprId(2) }
//   BigO(ExprId(3))   RootSum { poly: ExprId(1), var: ExprId(2), body: ExprId(3) }
// Children are written by id; texts in double quotes with '"' and '\' escaped.
#pragma once

#include <string>
#include <string_view>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

std::string fmt_node_debug(const ExprNode& node);
// Text as a debug string literal: in double quotes, with '"', '\\', line breaks, tabs, NUL and
// other control characters escaped ("\\u{7f}" form).
std::string debug_quoted(std::string_view t);
std::string fmt_node_debug(const ExprPool& pool, ExprId id);
// "ExprId(7)".
std::string fmt_expr_id_debug(ExprId id);

}  // namespace talvoro
