// Logarithm-exponential rules (log(exp(x)) = x for real x, exponential products and integer
// powers of exp) and the products of the Pauli matrices and of orthogonal Clifford generators.
#include <array>
#include <vector>

#include "kernel/construct.hpp"
#include "simplify/rule_fns.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro::simp {

namespace {

// A rational whose value is whole counts too, but a float such as 2.0 does not.
bool is_integer_number(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return true;
  return pool.kind(id) == NodeKind::Rational && pool.rational(id).is_integer();
}

// False means "not known", not "zero or negative": a product of two positive symbols also gives
// false.
bool is_known_positive(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Symbol: return pool.symbol_domain(id) == Domain::Positive;
    case NodeKind::Integer: return pool.integer(id).sign() > 0;
    case NodeKind::Rational: return pool.rational(id).sign() > 0;
    case NodeKind::Float: {
      const BigFloat& f = pool.float_value(id);
      // The sign bit is clear for +0 and can be clear for a NaN, so both are excluded before it is
      // read.
      return !f.is_nan() && !f.is_zero() && !f.sign_bit();
    }
    default: return false;
  }
}

bool is_known_nonnegative(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Symbol: {
      const Domain d = pool.symbol_domain(id);
      return d == Domain::Positive || d == Domain::NonNegative;
    }
    case NodeKind::Integer: return pool.integer(id).sign() >= 0;
    case NodeKind::Rational: return pool.rational(id).sign() >= 0;
    case NodeKind::Float: {
      const BigFloat& f = pool.float_value(id);
      // Zero is accepted before the sign bit is looked at, so −0 counts as nonnegative.
      return f.is_zero() || (!f.is_nan() && !f.sign_bit());
    }
    default: return false;
  }
}

// Decides by structure alone, going down through the operands. False means only that realness was
// not established, and log_of_exp then leaves its node as it is. The imaginary unit is a symbol of
// complex domain, so an expression such as ImagUnit·x is rejected at that leaf.
bool is_real_valued(const ExprPool& pool, ExprId id) {
  switch (pool.kind(id)) {
    case NodeKind::Symbol: return pool.symbol_domain(id) != Domain::Complex;
    case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return true;
    case NodeKind::Pow: {
      const ExprId b = pool.pow_base(id);
      const ExprId e = pool.pow_exp(id);
      if (!is_real_valued(pool, b) || !is_real_valued(pool, e)) return false;
      // A real base and exponent are not enough: (−1)^(1/2) is imaginary. Either the exponent is
      // an integer or the base must be known not to be negative, so x^(1/2) passes for a positive
      // symbol x but not for one that is merely real.
      return is_integer_number(pool, e) || is_known_nonnegative(pool, b);
    }
    case NodeKind::Func: {
      const std::string_view n = pool.func_name(id);
      const auto a = pool.args(id);
      // The logarithm needs a strictly positive argument, while the square root below also admits
      // zero.
      if (n == "ln" || n == "log") return a.size() == 1 && is_known_positive(pool, a[0]);
      if (n == "sqrt") return a.size() == 1 && is_known_nonnegative(pool, a[0]);
      // These leave the real line for some real arguments, as asin(2) does, so they are rejected
      // whatever their argument is.
      static constexpr std::string_view kComplexValued[] = {"asin",   "acos",   "acosh",   "atanh",
                                                            "arcsin", "arccos", "arccosh", "arctanh"};
      for (std::string_view c : kComplexValued)
        if (n == c) return false;
      break;
    }
    case NodeKind::RootSum: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Piecewise: case NodeKind::Predicate: break;
  }
  // What arrives here is real when each operand is; a node without operands passes.
  for (ExprId c : pool.args(id))
    if (!is_real_valued(pool, c)) return false;
  return true;
}

// Builds the symbol with the commutative flag off, which pauli_index requires, so a result can
// take part in a later product. The view has length 2 and leaves out the terminator.
ExprId pauli_symbol(const ExprPool& pool, char which) {
  const char name[3] = {'s', which, '\0'};
  return pool.intern_symbol(std::string_view(name, 2), Domain::Complex, false);
}

bool noncommutative_symbol(const ExprPool& pool, ExprId id) {
  return pool.kind(id) == NodeKind::Symbol && !pool.symbol_commutative(id);
}

// A non-commutative generator squared: sz·sz made sz^2 by collect_mul_factors.
std::optional<ExprId> squared_generator(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Pow || !is_int(pool, pool.pow_exp(id), 2)) return std::nullopt;
  const ExprId b = pool.pow_base(id);
  if (!noncommutative_symbol(pool, b)) return std::nullopt;
  return b;
}

}  // namespace

// Needs a real x because the principal logarithm brings the imaginary part back into (−π, π]: for
// x = 2πi, log(exp(x)) is 0, not x.
MaybeRewrite log_of_exp(ExprId id, const ExprPool& pool) {
  const auto u = func1(pool, id, "log");
  if (!u) return std::nullopt;
  const auto x = func1(pool, *u, "exp");
  if (!x || !is_real_valued(pool, *x)) return std::nullopt;
  return one_step("log_of_exp", id, *x);
}

MaybeRewrite product_of_exps(ExprId id, const ExprPool& pool) {
  // exp(A)·exp(B) = exp(A + B) needs A and B to commute.
  if (pool.kind(id) != NodeKind::Mul || pool.arity(id) < 2 || !pool.is_commutative(id)) return std::nullopt;
  IdList xs;
  IdList others;
  for (ExprId f : pool.args(id)) {
    if (auto x = func1(pool, f, "exp")) xs.push_back(*x);
    else others.push_back(f);
  }
  // One exponential alone has nothing to merge with. With two, exp(a)·y·exp(b) becomes y·exp(a +
  // b).
  if (xs.size() < 2) return std::nullopt;
  const ExprId e = func_of(pool, "exp", add(pool, std::move(xs)));
  ExprId r = e;
  if (!others.empty()) {
    others.push_back(e);
    r = mul(pool, std::move(others));
  }
  if (r == id) return std::nullopt;
  return one_step("product_of_exps", id, r);
}

// Holds for integer exponents only, for instance exp(x)^3 = exp(3·x). With exponent 1/2 and x =
// 2πi the left side is 1, but exp(πi) is −1.
MaybeRewrite pow_of_exp(ExprId id, const ExprPool& pool) {
  if (pool.kind(id) != NodeKind::Pow) return std::nullopt;
  const ExprId n = pool.pow_exp(id);
  if (!is_integer_number(pool, n)) return std::nullopt;
  const auto x = func1(pool, pool.pow_base(id), "exp");
  if (!x) return std::nullopt;
  const ExprId r = func_of(pool, "exp", mul(pool, {n, *x}));
  if (r == id) return std::nullopt;
  return one_step("pow_of_exp", id, r);
}

// Handles two shapes, a squared generator and a product of exactly two; longer products are
// declined. The index is 0, 1, 2 for sx, sy, sz and −1 for anything else, including a commutative
// symbol with one of these names.
MaybeRewrite pauli_algebra(ExprId id, const ExprPool& pool) {
  auto pauli_index = [&](ExprId s) -> int {
    if (!noncommutative_symbol(pool, s)) return -1;
    const std::string_view n = pool.symbol_name(s);
    if (n.size() != 2 || n[0] != 's') return -1;
    return n[1] == 'x' ? 0 : n[1] == 'y' ? 1 : n[1] == 'z' ? 2 : -1;
  };
  if (auto g = squared_generator(pool, id); g && pauli_index(*g) >= 0)
    return one_step("pauli_algebra", id, int_node(pool, 1));
  if (pool.kind(id) != NodeKind::Mul || pool.arity(id) != 2) return std::nullopt;
  const auto f = pool.args(id);
  const int p = pauli_index(f[0]);
  const int q = pauli_index(f[1]);
  if (p < 0 || q < 0) return std::nullopt;
  ExprId r;
  if (p == q) {
    r = int_node(pool, 1);
  } else {
    // σ_p σ_q = i ε_pqr σ_r.
    const int third = 3 - p - q;
    // Tells whether q follows p in the cycle x, y, z; the added 3 keeps the left side of % from
    // going negative. For sx·sy, p = 0 and q = 1 give 1 and third = 2, so the result is i·sz. For
    // sy·sx the value is 2, so the result is −i·sz.
    const bool cyclic = (q - p + 3) % 3 == 1;
    const ExprId i = pool.intern_symbol("ImagUnit", Domain::Complex, true);
    const ExprId s = pauli_symbol(pool, "xyz"[third]);
    r = cyclic ? mul(pool, {i, s}) : mul(pool, {int_node(pool, -1), i, s});
  }
  if (r == id) return std::nullopt;
  return one_step("pauli_algebra", id, r);
}

// Here 0 marks a symbol that is no generator, unlike the −1 of pauli_algebra. Both generators
// square to 1.
MaybeRewrite clifford_orthogonal(ExprId id, const ExprPool& pool) {
  auto generator = [&](ExprId s) -> int {
    if (!noncommutative_symbol(pool, s)) return 0;
    const std::string_view n = pool.symbol_name(s);
    if (n == "cliff_e1") return 1;
    if (n == "cliff_e2") return 2;
    return 0;
  };
  if (auto g = squared_generator(pool, id); g && generator(*g) != 0)
    return one_step("clifford_orthogonal", id, int_node(pool, 1));
  if (pool.kind(id) != NodeKind::Mul || pool.arity(id) != 2) return std::nullopt;
  const auto f = pool.args(id);
  const int p = generator(f[0]);
  const int q = generator(f[1]);
  if (p == 0 || q == 0) return std::nullopt;
  ExprId r;
  // Only one of the two mixed orders is rewritten; swapping both would turn each result back into
  // the other without end.
  if (p == q) r = int_node(pool, 1);
  else if (p == 1) r = mul(pool, {int_node(pool, -1), f[1], f[0]});  // e1·e2 = −e2·e1
  else return std::nullopt;                                          // e2·e1 is the normal order
  if (r == id) return std::nullopt;
  return one_step("clifford_orthogonal", id, r);
}

}  // namespace talvoro::simp
