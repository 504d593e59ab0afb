#include "poly/zeroth_power.hpp"

#include <vector>

#include <absl/container/flat_hash_set.h>

#include "budget/budget.hpp"
#include "kernel/helpers.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

namespace {

// Whether the value of the number node e exists and is positive (a base b with b^e defined for
// every e).
bool positive_number(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return pool.integer(e).sign() > 0;
    case NodeKind::Rational: return pool.rational(e).sign() > 0;
    default: return false;
  }
}

}  // namespace

bool zeroth_power_is_one(const ExprPool& pool, ExprId base) {
  // Each node once, through the operands; a checkpoint every 4096 nodes.
  const auto defined_node = [&](ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Integer:
      case NodeKind::Rational: return true;
      case NodeKind::Float:
        if (mpfr_number_p(pool.float_value(e).get()) == 0) return false;
        return true;
      case NodeKind::Symbol:
        if (is_non_finite_symbol(pool, e)) return false;
        return true;
      case NodeKind::Add:
      case NodeKind::Mul:
        return true;
      case NodeKind::Pow: {
        // b^n for n = 0, 1, 2, … and b^(p/q) for p/q > 0 have a value wherever b has one
        // (0^(p/q) = 0); c^u for a positive number c wherever u has one (c^u = e^(u·log c)).
        // Negative and symbolic exponents of other bases are undefined where the base is 0.
        const ExprId b = pool.pow_base(e), n = pool.pow_exp(e);
        const NodeKind nk = pool.kind(n);
        const bool exponent_safe = (nk == NodeKind::Integer && pool.integer(n).sign() >= 0) ||
                                   (nk == NodeKind::Rational && pool.rational(n).sign() > 0);
        if (!exponent_safe && !positive_number(pool, b)) return false;
        return true;
      }
      case NodeKind::Func: {
        // A function of the singular-point table with no singular set: its value exists for
        // every argument (entire functions, and those whose branch points keep a finite value).
        const std::string_view name = pool.func_name(e);
        const auto args = pool.args(e);
        if (!singular_table_has_row(name) || !singular_components(pool, name, args).empty()) return false;
        return true;
      }
      default: return false;
    }
  };
  ExprWalk walk(pool);
  return walk.preorder(base, [&](ExprId e) {
    if (walk.visited_count() % 4096 == 0 && !checkpoint_or_park()) return WalkStep::Stop;
    return defined_node(e) ? WalkStep::Enter : WalkStep::Stop;
  });
}

}  // namespace talvoro
