/*
 * Classifies expression nodes by kind and value and gathers facts from whole expression trees,
 * reading the pool without interning anything. Most tests look at one node and check its kind
 * before using the accessor that fits that kind. The tree searches either hand a test to any_node
 * or, for denominators, run their own stack loop fed by push_walk_children. Both searches for
 * negative powers share one exact sign test, so they agree on which exponents count.
 */
#include "kernel/expr_predicates.hpp"

#include <vector>

#include <absl/container/flat_hash_set.h>
#include <mpfr.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "kernel/pool.hpp"
#include "kernel/unicode_properties.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

namespace {

// The children the walkers descend into, pushed so that they pop in walk order.
void push_walk_children(const ExprPool& pool, ExprId id, std::vector<ExprId>& stack) {
  switch (pool.kind(id)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:  // base, then exponent
    case NodeKind::Func: {
      const auto a = pool.args(id);
      // The stack is last in, first out, so arguments a, b, c are pushed as c, b, a and a is
      // popped first. Pushing them forwards would reverse the order of the collected bases.
      for (auto it = a.rbegin(); it != a.rend(); ++it) stack.push_back(*it);
      return;
    }
    default: return;
  }
}

// A Float falls to the default, so x^(-1.0) is not treated as a denominator, while x^(-1) and
// x^(-1/2) are. is_negative_number adds the Float case on top.
bool is_negative_exact(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return pool.integer(id).sign() < 0;
    case NodeKind::Rational: return mpq_sgn(pool.rational(id).get()) < 0;
    default: return false;
  }
}

}  // namespace

std::optional<ExprId> simple_conjugate(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return id;
    case NodeKind::Func:
      if (pool.func_name(id) == "conjugate" && pool.arity(id) == 1) return pool.args(id)[0];
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool contains_sin_or_cos(const ExprPool& pool, ExprId id) {
  return any_node(pool, id, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Func) return false;
    const std::string_view name = pool.func_name(n);
    return name == "sin" || name == "cos";
  });
}

bool equals_one_numerically(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return pool.integer(id).is_one();
    case NodeKind::Rational: return mpq_cmp_ui(pool.rational(id).get(), 1, 1) == 0;
    // The value is rounded to a double before the comparison, so a 200-bit Float holding 1 +
    // 2^-100 counts as one. NaN compares unequal and gives false.
    case NodeKind::Float: return mpfr_get_d(pool.float_value(id).get(), MPFR_RNDN) == 1.0;
    default: return false;
  }
}

bool is_lowercase_symbol(const ExprPool& pool, ExprId id, bool enabled) {
  if (!enabled || pool.kind(id) != NodeKind::Symbol) return false;
  const std::string_view name = pool.symbol_name(id);
  std::size_t i = 0;
  // Only the first code point decides: "xY" passes and "Xy" does not. When no code point can be
  // read, the result is false.
  const std::optional<char32_t> c = utf8_next_code_point(name, i);
  // Below U+00AA only ASCII a to z is lower-case.
  return c && (*c < 0x80 ? (*c >= U'a' && *c <= U'z') : (*c >= 0xAA && is_lowercase_code_point(*c)));
}

bool is_small_integer_value(const ExprPool& pool, ExprId id, std::int32_t n) {
  if (pool.kind(id) != NodeKind::Integer) return false;
  const IntRef v = pool.integer(id);
  // The range test must come first, since a big integer may not fit in 64 bits. The comparison is
  // made in 64 bits, so 2^32 + 1 is not mistaken for 1.
  return v.fits_i64() && v.to_i64() == n;
}

bool is_positive_symbol(const ExprPool& pool, ExprId id) {
  return pool.kind(id) == NodeKind::Symbol && pool.symbol_domain(id) == Domain::Positive;
}

bool is_positive_exact_number(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return pool.integer(id).sign() > 0;
    case NodeKind::Rational: return mpq_sgn(pool.rational(id).get()) > 0;
    default: return false;
  }
}

// The returned views refer to string literals, so they stay valid after the storage behind the
// argument is gone.
std::optional<std::string_view> elem_fn_egraph_name(std::string_view name) {
  if (name == "sin") return "Sin";
  if (name == "cos") return "Cos";
  if (name == "exp") return "Exp";
  if (name == "log") return "Log";
  if (name == "sqrt") return "Sqrt";
  return std::nullopt;
}

bool is_egraph_head(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow: return true;
    case NodeKind::Func: {
      if (pool.arity(id) != 1) return false;
      const std::string_view name = pool.func_name(id);
      if (elem_fn_egraph_name(name)) return true;
      if (name.empty()) return false;
      for (const char ch : name) {
        // Explicit ranges keep the test independent of the locale, and bytes of multi-byte UTF-8
        // characters fall outside them. For example, "f_1" passes and "f'" fails.
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) return false;
      }
      return true;
    }
    default: return false;
  }
}

bool is_negative_number(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Float) {
    const BigFloat& f = pool.float_value(id);
    // NaN is excluded first because mpfr_sgn returns 0 for it and also raises MPFR's range-error
    // flag. Negative zero has sign 0 and gives false; negative infinity gives true.
    return !f.is_nan() && mpfr_sgn(f.get()) < 0;
  }
  return is_negative_exact(pool, id);
}

int quick_zero_class(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return pool.integer(id).is_zero() ? 0 : 1;
    case NodeKind::Float: return mpfr_zero_p(pool.float_value(id).get()) ? 0 : 1;
    case NodeKind::Rational:
    // A Symbol gets 1 because it is not literally zero, which does not prove that its value is
    // non-zero.
    case NodeKind::Symbol: return 1;
    default: return 2;
  }
}

bool collect_denominator_bases(const ExprPool& pool, ExprId id, IdList& out) {
  constexpr std::uint32_t kNodesPerCheck = 1024;
  std::vector<ExprId> stack{id};
  std::uint32_t until_check = kNodesPerCheck;
  while (!stack.empty()) {
    // The first poll comes at the 1024th popped node, so smaller walks finish without one. Shared
    // nodes are walked again at each occurrence, so the steps can far outnumber the distinct
    // nodes.
    if (--until_check == 0) {
      until_check = kNodesPerCheck;
      if (!checkpoint_or_park()) return false;
    }
    const ExprId n = stack.back();
    stack.pop_back();
    // The walk goes on below a match, so (x^(-1) + 1)^(-2) yields the sum first and then x.
    if (pool.kind(n) == NodeKind::Pow && is_negative_exact(pool, pool.pow_exp(n))) out.push_back(pool.pow_base(n));
    push_walk_children(pool, n, stack);
  }
  return true;
}

bool has_zero_to_negative_power(const ExprPool& pool, ExprId id) {
  return any_node(pool, id, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Pow) return false;
    const ExprId b = pool.pow_base(n);
    // The kind test guards the integer access. Only an exact zero base matches: 0^(-1/2) does, a
    // Float zero base does not.
    return pool.kind(b) == NodeKind::Integer && pool.integer(b).is_zero() && is_negative_exact(pool, pool.pow_exp(n));
  });
}

std::optional<IdList> as_mul_factors(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Mul) return std::nullopt;
  const auto a = pool.args(id);
  // The ids are copied into a list the caller owns. A Mul nested inside stays a single factor.
  return IdList(a.begin(), a.end());
}

std::string symbol_name_or_x(const ExprPool& pool, ExprId id) {
  return pool.kind(id) == NodeKind::Symbol ? std::string(pool.symbol_name(id)) : std::string("x");
}

std::string symbol_name_or_empty(const ExprPool& pool, ExprId id) {
  return pool.kind(id) == NodeKind::Symbol ? std::string(pool.symbol_name(id)) : std::string();
}

}  // namespace talvoro
