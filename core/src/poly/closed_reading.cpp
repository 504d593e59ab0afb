#include "poly/closed_reading.hpp"

#include <atomic>
#include <vector>

#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

namespace {

std::atomic<ClosedConstantReading> g_closed_constant_reading{nullptr};

// Whether e holds a part that the reading may write otherwise: a function application, π or i,
// a power whose exponent is no integer (a root), or a node of another kind. An expression of
// symbols, numbers, sums, products and integer powers is read as it is written, and the
// polynomials of the callers (large ones among them) are such expressions: they are passed over
// in one walk.
bool may_hold_closed_forms(const ExprPool& pool, ExprId e) {
  return any_node(
      pool, e,
      [&](ExprId n) {
        switch (pool.kind(n)) {
          case NodeKind::Integer:
          case NodeKind::Rational:
          case NodeKind::Add:
          case NodeKind::Mul: return false;
          case NodeKind::Symbol: return pool.symbol_name(n) == "pi" || is_imaginary_unit(pool, n);
          case NodeKind::Pow: return pool.kind(pool.pow_exp(n)) != NodeKind::Integer;
          default: return true;
        }
      },
      WalkInto::Bases);
}

}  // namespace

void set_closed_constant_reading(ClosedConstantReading reading) noexcept { g_closed_constant_reading.store(reading); }

ExprId read_closed_constants(const ExprPool& pool, ExprId e) {
  const ClosedConstantReading reading = g_closed_constant_reading.load();
  if (reading == nullptr || !may_hold_closed_forms(pool, e)) return e;
  return reading(pool, e);
}

}  // namespace talvoro
