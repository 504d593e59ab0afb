/*
 * Holds the helpers through which rules read and build nodes. Tests look at a node's kind before
 * reading its payload, since the payload accessors are specific to a kind, and builders return
 * interned ids from the pool. The operand checkpoint links long rule loops to the engine's stop
 * request.
 */
#include "simplify/rule_support.hpp"

#include <algorithm>

#include "kernel/construct.hpp"
#include "simplify/engine.hpp"

namespace talvoro::simp {

ExprId rational_node(const ExprPool& pool, const BigRat& q) { return pool.intern_rational(q.get()); }
ExprId number_node(const ExprPool& pool, const BigRat& q) { return pool.intern_rational(q.get()); }

// The term 1 is tested first, so c = 1 with term 1 gives the number 1. A zero coefficient has no
// case of its own and is passed to mul as a factor.
ExprId scale_term(const ExprPool& pool, const BigRat& c, ExprId term) {
  if (is_one_int(pool, term)) return number_node(pool, c);
  if (c.is_one()) return term;
  return mul(pool, {number_node(pool, c), term});
}

bool fold_operand_checkpoint(std::size_t i) {
  // The stop request is polled only at i = 63, 127, 191 and so on, so a loop over fewer than 64
  // operands never polls it.
  if ((i & 63) != 63 || !engine_stop_requested()) return true;
  mark_node_loop_stop();
  return false;
}

bool is_int(const ExprPool& pool, ExprId id, std::int64_t v) {
  if (pool.kind(id) != NodeKind::Integer) return false;
  const IntRef n = pool.integer(id);
  // small_value is read only when the integer is in small form; any other integer counts as
  // different from v.
  return n.is_small() && n.small_value() == v;
}

bool is_exact_number(const ExprPool& pool, ExprId id) {
  const NodeKind k = pool.kind(id);
  return k == NodeKind::Integer || k == NodeKind::Rational;
}

// The caller must pass an exact number: every kind but Integer is read as a Rational.
BigRat exact_value(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) {
    BigRat q;
    mpq_set_z(q.get(), pool.integer(id).mpz());
    return q;
  }
  return pool.rational(id);
}

// True for 0^(-1) and 0^(-1/2); false for 0^x, where the sign of the exponent is not known from
// the node.
bool is_zero_reciprocal(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Pow) return false;
  if (!is_zero_int(pool, pool.pow_base(id))) return false;
  const ExprId e = pool.pow_exp(id);
  switch (pool.kind(e)) {
    case NodeKind::Integer: return pool.integer(e).sign() < 0;
    case NodeKind::Rational: return pool.rational(e).sign() < 0;
    default: return false;
  }
}

std::optional<ExprId> func1(const ExprPool& pool, ExprId id, std::string_view name) {
  if (pool.kind(id) != NodeKind::Func) return std::nullopt;
  const auto a = pool.args(id);
  if (a.size() != 1 || pool.func_name(id) != name) return std::nullopt;
  return a[0];
}

ExprId pi_symbol(const ExprPool& pool) { return pool.intern_symbol("pi", Domain::Real, true); }

ExprId func_of(const ExprPool& pool, std::string_view name, ExprId arg) {
  const ExprId args[1] = {arg};
  return pool.intern_func(name, args);
}

// Duplicates are kept. Equal ids are indistinguishable, so both sorts give the same sequence.
void sort_ids(std::vector<ExprId>& ids) {
  if (ids.size() <= 20) {
    for (std::size_t i = 1; i < ids.size(); ++i) {
      const ExprId v = ids[i];
      std::size_t j = i;
      while (j > 0 && ids[j - 1] > v) {
        ids[j] = ids[j - 1];
        --j;
      }
      ids[j] = v;
    }
  } else {
    std::sort(ids.begin(), ids.end());
  }
}

}  // namespace talvoro::simp
