// Two-variable limits f(x, y) → ? as (x, y) → (a, b), by three stages at the origin of the
// shifted variables u = x − a, v = y − b: the value at a regular point confirmed on three rings
// of samples; one-variable limits along ten curves (two different values prove that the limit
// does not exist); and, when three or more paths agree on a rational function, a polar test on
// shrinking circles. A value is claimed only after a numeric check, non-existence only from two
// computed path limits that differ; everything else is undecided. Never fails.
#pragma once

#include <string>
#include <variant>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct PathResult {
  std::string description;
  ExprId value = 0;
  double value_numeric = 0;
};

struct BivariateLimit {
  struct Value {
    ExprId value;
  };
  struct Dne {
    PathResult path_a;
    PathResult path_b;
  };
  struct Undecided {};
  std::variant<Value, Dne, Undecided> result;
};

BivariateLimit bivariate_limit(const ExprPool& pool, ExprId f, ExprId x, ExprId y, ExprId a, ExprId b);

}  // namespace talvoro
