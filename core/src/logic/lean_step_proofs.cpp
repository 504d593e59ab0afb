// The tactics that prove one step of a derivation in Lean: rewrite steps (an equation of the
// step's before and after) and differentiation steps (deriv of before equals after).
//
// Rewrite steps are proved by the rule's tactic, refined by recognisers of the steps whose
// equation needs a hypothesis over ℝ (a cancelled factor x * x⁻¹ = 1 needs x ≠ 0) or that would
// drop a denominator. Differentiation steps are proved by Mathlib's derivative lemmas: a fixed
// tactic per simple rule, HasDerivAt terms built from the expression's shape for the chain,
// product and quotient cases, and a bounded simp lemma list for sums of elementary terms.
// A step outside these shapes gets no proof, and its certificate is withheld.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/helpers.hpp"
#include "kernel/node_shape.hpp"
#include "kernel/pool.hpp"
#include "logic/lean.hpp"
#include "series/service_routines.hpp"

namespace talvoro {

namespace {

// ================================================================ shared small tests

bool lean_is_numeric(const ExprPool& pool, ExprId id) {
  // Float is left out, so the term builders below do not take a floating-point coefficient or
  // addend for a constant.
  const NodeKind k = pool.kind(id);
  return k == NodeKind::Integer || k == NodeKind::Rational;
}

// Gives nullopt for integers beyond 64 bits as well. Comparing the result with -1 therefore needs
// no separate check for a missing value.
std::optional<std::int64_t> lean_integer_value(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(id);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

// The single argument of a Func of exactly one argument.
std::optional<ExprId> lean_unary_arg(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) != NodeKind::Func || pool.arity(id) != 1) return std::nullopt;
  return pool.args(id)[0];
}

// The comparison is between an optional and an id, so a node that is not a one-argument function
// gives false.
bool lean_is_func_of_var(const ExprPool& pool, ExprId id, ExprId v) { return lean_unary_arg(pool, id) == v; }

bool lean_is_trig_exp_name(std::string_view name) { return name == "sin" || name == "cos" || name == "exp"; }

// Any name other than sin and cos falls through to the exp lemma, so callers must first check the
// name with lean_is_trig_exp_name.
std::string_view lean_has_deriv_lemma(std::string_view name) {
  if (name == "sin") return "Real.hasDerivAt_sin";
  if (name == "cos") return "Real.hasDerivAt_cos";
  return "Real.hasDerivAt_exp";
}

std::string lean_var_name(const ExprPool& pool, ExprId v) { return lean_name(symbol_name_or_x(pool, v)); }

// (base, exponent) of an integer power, (node, 1) for everything else.
std::pair<ExprId, std::int64_t> lean_split_integer_power(const ExprPool& pool, ExprId id) {
  if (auto p = pow_integer_exponent(pool, id)) return *p;
  return {id, 1};
}

// ================================================================ rewrite steps

std::optional<std::pair<ExprId, std::int64_t>> lean_cancel_power_pair(const ExprPool& pool, ExprId before, ExprId after) {
  // Recognises b^e1 * b^e2 = b^(e1+e2) and returns the base with the summed exponent. For x^3 *
  // x⁻¹ the sum is 2 and after must be x^2; for x * x⁻¹ the sum is 0 and after must be 1.
  if (pool.kind(before) != NodeKind::Mul || pool.arity(before) != 2) return std::nullopt;
  const auto [b1, e1] = lean_split_integer_power(pool, pool.args(before)[0]);
  const auto [b2, e2] = lean_split_integer_power(pool, pool.args(before)[1]);
  // With two non-negative exponents nothing is cancelled and the equation holds at zero too, so no
  // hypothesis is needed and the step is left to the later cases.
  if (b1 != b2 || (e1 >= 0 && e2 >= 0)) return std::nullopt;
  std::int64_t s = 0;
  // Two large exponents of the same sign could leave the 64-bit range; such a pair is treated as
  // unmatched.
  if (__builtin_add_overflow(e1, e2, &s)) return std::nullopt;
  bool matches = false;
  // The expected result is built in the pool and compared by id. An exponent of 1 may appear as
  // the bare base or as what pow builds for it, so both are accepted.
  if (s == 0) matches = after == expr_from_i64(pool, 1);
  else if (s == 1) matches = after == b1 || after == pow(pool, b1, expr_from_i64(pool, 1));
  else matches = after == pow(pool, b1, expr_from_i64(pool, s));
  if (!matches) return std::nullopt;
  return std::make_pair(b1, s);
}

// Returns c for (c⁻¹)⁻¹. It looks only at the left side; the caller checks that the step really
// ends in c.
std::optional<ExprId> lean_double_inverse_base(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Pow || lean_integer_value(pool, pool.pow_exp(e)) != -1) return std::nullopt;
  const ExprId inner = pool.pow_base(e);
  if (pool.kind(inner) != NodeKind::Pow || lean_integer_value(pool, pool.pow_exp(inner)) != -1) return std::nullopt;
  return pool.pow_base(inner);
}

using LeanExponentProfile = std::map<ExprId, std::vector<std::int64_t>>;

// Maps each non-numeric base of a product to its exponents in ascending order, so front() is the
// most negative power. x * y * x⁻¹ gives x: [-1, 1] and y: [1].
LeanExponentProfile lean_exponent_profile(const ExprPool& pool, ExprId e) {
  LeanExponentProfile profile;
  for (ExprId f : mul_factors(pool, e)) {
    const auto [base, exp] = lean_split_integer_power(pool, f);
    const NodeKind k = pool.kind(base);
    // Numeric bases never vanish the way a symbol can, so they take no part in the comparison of
    // denominators.
    if (k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float) continue;
    profile[base].push_back(exp);
  }
  for (auto& [base, exps] : profile) std::sort(exps.begin(), exps.end());
  return profile;
}

// False when rewriting `before` into `after` drops a denominator: a base with a negative power
// in before whose denominator power shrank or vanished without a new denominator appearing.
bool lean_keeps_denominators(const ExprPool& pool, ExprId before, ExprId after) {
  // Shorter products are not examined here; the two-factor cancellation has its own recogniser,
  // lean_cancel_power_pair, which runs earlier.
  if (mul_factors(pool, before).size() < 3) return true;
  const LeanExponentProfile p = lean_exponent_profile(pool, before);
  const LeanExponentProfile q = lean_exponent_profile(pool, after);
  // Example: x * y * x⁻¹ rewritten to y. The base x has m = -1, is absent from the result, and y
  // brings no negative power, so the answer is false.
  for (const auto& [base, exps] : p) {
    const std::int64_t m = exps.front();
    if (m >= 0) continue;
    // The result is purely numeric, so the denominator has nowhere to have gone.
    if (q.empty()) return false;
    if (auto it = q.find(base); it != q.end()) {
      // x⁻² turned into x⁻¹ fails because -2 < -1; keeping the power or making it more negative
      // passes.
      if (m < it->second.front()) return false;
      continue;
    }
    bool new_denominator = false;
    // A base may leave the product if its denominator moved into a new base, as when x⁻¹ * y⁻¹
    // becomes (x * y)⁻¹. Only bases absent from before count as new.
    for (const auto& [qb, qe] : q) new_denominator = new_denominator || (!p.contains(qb) && qe.front() < 0);
    if (!new_denominator) return false;
  }
  return true;
}

// All or nothing: one condition that is not positivity of a plain symbol rejects the whole list.
// The names keep the order of the conditions, which lean_positivity_proof relies on.
std::optional<std::vector<std::string>> lean_positive_symbol_names(std::span<const SideCondition> conditions,
                                                                   const ExprPool& pool) {
  std::vector<std::string> names;
  for (const SideCondition& c : conditions) {
    if (c.kind != FactKind::Positive || pool.kind(c.expr) != NodeKind::Symbol) return std::nullopt;
    names.push_back(lean_name(pool.symbol_name(c.expr)));
  }
  return names;
}

// The proofs refer to hypotheses named h plus the symbol name, so they work only under the binders
// that rewrite_step_proof builds from the same list. The number of names must fit the rule,
// otherwise there is no proof.
std::optional<std::string> lean_positivity_proof(std::string_view rule, const std::vector<std::string>& n) {
  if (n.size() == 1) {
    if (rule == "abs_of_positive") return fmt::format("by rw [abs_of_pos h{}]", n[0]);
    if (rule == "exp_of_log") return fmt::format("by rw [Real.exp_log h{}]", n[0]);
  }
  if (n.size() == 2) {
    // Treats x / y as x * y⁻¹, so the second name must be the divisor. With x and y, log_mul
    // receives hx for the first factor and hy through inv_ne_zero for the second; log_inv then
    // gives -log y and ring closes the goal.
    if (rule == "log_of_quotient")
      return fmt::format("by rw [Real.log_mul (ne_of_gt h{}) (inv_ne_zero (ne_of_gt h{})), Real.log_inv]; ring", n[0], n[1]);
    if (rule == "sum_of_logs" || rule == "log_of_product" || rule == "log_of_product_positive")
      return fmt::format("by rw [Real.log_mul (ne_of_gt h{}) (ne_of_gt h{})]", n[0], n[1]);
  }
  return std::nullopt;
}

// Looks a rule up by name alone, without seeing the expressions, so any condition on the shape
// must have been checked before this call.
std::string_view lean_rule_tactic(std::string_view rule) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"mul_one", "by simp [mul_one]"},
      {"pow_one", "by simp [pow_one]"},
      {"add_zero", "by simp [add_zero]"},
      {"mul_zero", "by simp [mul_zero]"},
      {"pow_zero", "by simp [pow_zero]"},
      {"sin_neg", "by simp [Real.sin_neg]"},
      {"cos_neg", "by simp [Real.cos_neg]"},
      {"log_of_exp", "by simp [Real.log_exp]"},
      {"log_of_pow", "by simp [Real.log_pow]"},
      {"tan_expand", "by rw [Real.tan_eq_sin_div_cos, div_eq_mul_inv]"},
      {"product_of_exps", "by simp only [← Real.exp_add]"},
      {"sin_sq_plus_cos_sq", "by simp [Real.sin_sq_add_cos_sq, Real.cos_sq_add_sin_sq]"},
  };
  static constexpr std::string_view kRing[] = {
      "sum_rule",      "const_fold",          "power_rule",        "expand_mul",        "flatten_mul",
      "flatten_add",   "constant_rule",       "canonical_order",   "collect_add_terms", "expand_polynomial",
      "collect_mul_factors", "constant_multiple_rule",
  };
  // These rules have no unconditional tactic. Those on log, exp and abs get a real proof from
  // lean_positivity_proof when their symbols are known to be positive; what still arrives here is
  // marked with sorry, and the caller then returns no proof.
  static constexpr std::string_view kSorry[] = {
      "int_sin",   "int_cos",     "int_exp",        "log_rule",        "exp_of_log",
      "sum_of_logs", "log_of_product", "abs_of_positive", "log_of_quotient", "log_of_product_positive",
  };
  for (const auto& [r, t] : kTable)
    if (r == rule) return t;
  for (std::string_view r : kRing)
    if (r == rule) return "by ring";
  for (std::string_view r : kSorry)
    if (r == rule) return "by sorry";
  // Unlisted rules get a general attempt; whether it closes the goal is decided by Lean, not here.
  return "by ring_nf; simp";
}

// ================================================================ differentiation steps

struct LeanDerivCtx {
  const ExprPool& pool;
  // Compared by id throughout; any other symbol counts as a constant.
  ExprId v;
  std::string x;  // the variable's name as Lean text
};

// Accepts what the simp lemma lists can differentiate: sums and products of constants,
// non-negative integer powers of the variable, and listed functions applied to the bare variable.
// x^2 * sin(x) passes, sin(2x) does not, since the lists hold no chain rule. allow_log_sqrt admits
// the two functions that need a positive variable.
bool lean_is_smooth_in_var(const LeanDerivCtx& c, ExprId e, bool allow_log_sqrt) {
  const ExprPool& pool = c.pool;
  switch (pool.kind(e)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return true;
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e))
        if (!lean_is_smooth_in_var(c, a, allow_log_sqrt)) return false;
      return true;
    case NodeKind::Pow: {
      const std::optional<std::int64_t> n = lean_integer_value(pool, pool.pow_exp(e));
      // A missing exponent value, such as a symbolic or rational one, fails the test as a negative
      // one does.
      return pool.pow_base(e) == c.v && n && *n >= 0;
    }
    case NodeKind::Func: {
      if (!lean_is_func_of_var(pool, e, c.v)) return false;
      const std::string_view f = pool.func_name(e);
      if (f == "sin" || f == "cos" || f == "exp" || f == "sinh" || f == "cosh") return true;
      return allow_log_sqrt && (f == "sqrt" || f == "log");
    }
    default: return false;
  }
}

// Accepts sums and products of constants, symbols and negative integer powers of the variable.
// Explicit non-negative powers and functions are refused, so x⁻² + 3 passes and x⁻² + x^2 does
// not.
bool lean_is_inverse_power_form(const LeanDerivCtx& c, ExprId e, bool& saw_negative_power) {
  const ExprPool& pool = c.pool;
  switch (pool.kind(e)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return true;
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId a : pool.args(e))
        if (!lean_is_inverse_power_form(c, a, saw_negative_power)) return false;
      return true;
    case NodeKind::Pow: {
      const std::optional<std::int64_t> n = lean_integer_value(pool, pool.pow_exp(e));
      if (pool.pow_base(e) != c.v || !n || *n >= 0) return false;
      // Set as soon as one negative power is met, even if a later sibling fails, so the flag means
      // something only together with a true result.
      saw_negative_power = true;
      return true;
    }
    default: return false;
  }
}

// Exponents 0 and 1 are left out; x^3 gives hasDerivAt_pow 3 x.
std::optional<std::string> lean_var_power_term(const LeanDerivCtx& c, ExprId u) {
  if (c.pool.kind(u) != NodeKind::Pow || c.pool.pow_base(u) != c.v) return std::nullopt;
  const std::optional<std::int64_t> n = lean_integer_value(c.pool, c.pool.pow_exp(u));
  if (!n || *n <= 1) return std::nullopt;
  return fmt::format("hasDerivAt_pow {} {}", *n, c.x);
}

// The constant stays on the side where it stands: mul_const for v * k, const_mul for k * v. The
// lemma's function must look like the printed expression for the later rw to find it. For v * v
// the candidate constant is v itself, which is not numeric, so there is no term.
std::optional<std::string> lean_scaled_var_term(const LeanDerivCtx& c, ExprId p, ExprId q) {
  ExprId k = 0;
  if (p == c.v) k = q;
  else if (q == c.v) k = p;
  else return std::nullopt;
  if (!lean_is_numeric(c.pool, k)) return std::nullopt;
  return fmt::format("(hasDerivAt_id' {}).{} {}", c.x, p == c.v ? "mul_const" : "const_mul", lean_term(c.pool, k));
}

// The HasDerivAt term of one summand of a linear sum: v itself or a two-factor product c·v.
std::optional<std::string> lean_summand_term(const LeanDerivCtx& c, ExprId p) {
  if (p == c.v) return "hasDerivAt_id' " + c.x;
  if (c.pool.kind(p) == NodeKind::Mul && c.pool.arity(p) == 2)
    return lean_scaled_var_term(c, c.pool.args(p)[0], c.pool.args(p)[1]);
  return std::nullopt;
}

// One addend must be numeric and the other v or a multiple of it. For 2 * x + 1 the term is the
// const_mul of 2 followed by add_const 1, for 1 + 2 * x it ends in const_add. Two numbers give
// nothing, because neither is a summand containing v.
std::optional<std::string> lean_sum_deriv_term(const LeanDerivCtx& c, ExprId p, ExprId q) {
  if (lean_is_numeric(c.pool, q)) {
    auto s = lean_summand_term(c, p);
    if (!s) return std::nullopt;
    return fmt::format("({}).add_const {}", *s, lean_term(c.pool, q));
  }
  if (lean_is_numeric(c.pool, p)) {
    auto s = lean_summand_term(c, q);
    if (!s) return std::nullopt;
    return fmt::format("({}).const_add {}", *s, lean_term(c.pool, p));
  }
  return std::nullopt;
}

// The linear case goes first; a power such as in 3 * x^2 is not the bare variable, so it falls
// through to the power cases below.
std::optional<std::string> lean_product_deriv_term(const LeanDerivCtx& c, ExprId p, ExprId q) {
  if (auto s = lean_scaled_var_term(c, p, q)) return s;
  if (auto t = lean_var_power_term(c, p); t && lean_is_numeric(c.pool, q))
    return fmt::format("({}).mul_const {}", *t, lean_term(c.pool, q));
  if (auto t = lean_var_power_term(c, q); t && lean_is_numeric(c.pool, p))
    return fmt::format("({}).const_mul {}", *t, lean_term(c.pool, p));
  return std::nullopt;
}

// Supplies the derivative of the inner function for the chain rule. A bare power such as x^2 is
// not covered here, so derivative_step_proof tries lean_var_power_term before it; x^2 + 1 is
// covered by neither.
std::optional<std::string> lean_inner_derivative_term(const LeanDerivCtx& c, ExprId u) {
  const ExprPool& pool = c.pool;
  if (pool.kind(u) == NodeKind::Add && pool.arity(u) == 2) return lean_sum_deriv_term(c, pool.args(u)[0], pool.args(u)[1]);
  if (pool.kind(u) == NodeKind::Mul && pool.arity(u) == 2)
    return lean_product_deriv_term(c, pool.args(u)[0], pool.args(u)[1]);
  if (lean_is_func_of_var(pool, u, c.v) && lean_is_trig_exp_name(pool.func_name(u)))
    return fmt::format("{} {}", lean_has_deriv_lemma(pool.func_name(u)), c.x);
  return std::nullopt;
}

// Narrower than lean_inner_derivative_term: no powers and no functions, but the bare variable is
// accepted.
std::optional<std::string> lean_linear_deriv(const LeanDerivCtx& c, ExprId u) {
  const ExprPool& pool = c.pool;
  if (u == c.v) return "hasDerivAt_id' " + c.x;
  if (pool.kind(u) == NodeKind::Mul && pool.arity(u) == 2) return lean_scaled_var_term(c, pool.args(u)[0], pool.args(u)[1]);
  if (pool.kind(u) == NodeKind::Add && pool.arity(u) == 2) return lean_sum_deriv_term(c, pool.args(u)[0], pool.args(u)[1]);
  return std::nullopt;
}

// Builds x^(-k) as the k-th power of the inverse: x⁻³ takes the derivative of x⁻¹ and applies pow
// 3. An empty result tells the caller to try another shape.
LeanStepProof lean_negative_power_proof(const LeanDerivCtx& c, ExprId b) {
  if (c.pool.kind(b) != NodeKind::Pow || c.pool.pow_base(b) != c.v) return {};
  const std::optional<std::int64_t> n = lean_integer_value(c.pool, c.pool.pow_exp(b));
  // The smallest 64-bit value has no positive counterpart, so negating it below would overflow.
  if (!n || *n >= 0 || *n == std::numeric_limits<std::int64_t>::min()) return {};
  const std::int64_t k = -*n;
  LeanStepProof p;
  // The hypothesis must be called hx, the name both proof texts use, and hasDerivAt_inv cannot be
  // applied without it.
  p.binders = fmt::format("({0} : ℝ) (hx : {0} ≠ 0)", c.x);
  p.proof = k == 1 ? std::string("by\n    have h := (hasDerivAt_inv hx).deriv\n    rw [h]\n    field_simp [hx]\n    try ring")
                   : fmt::format("by\n    have hinv := hasDerivAt_inv hx\n    rw [(hinv.pow {}).deriv]\n    field_simp [hx]\n    try ring", k);
  return p;
}

// Covers sin, cos or exp of the variable raised to n >= 2 or to -1. Other exponents, such as -2,
// leave the proof empty.
LeanStepProof lean_power_of_trig_proof(const LeanDerivCtx& c, ExprId b) {
  const auto ip = pow_integer_exponent(c.pool, b);
  if (!ip) return {};
  const auto [f, n] = *ip;
  if (!lean_is_func_of_var(c.pool, f, c.v)) return {};
  const std::string_view name = c.pool.func_name(f);
  if (!lean_is_trig_exp_name(name)) return {};
  const std::string_view lemma = lean_has_deriv_lemma(name);
  LeanStepProof p;
  if (n >= 2) {
    // The pow lemma leaves the exponent as a natural number cast to ℝ; push_cast turns it into a
    // plain numeral so that ring can compare both sides.
    p.proof = fmt::format("by\n    have hf := {} {}\n    rw [(hf.pow {}).deriv]\n    push_cast\n    ring", lemma, c.x, n);
  } else if (n == -1) {
    p.binders = fmt::format("({0} : ℝ) (hne : Real.{1} {0} ≠ 0)", c.x, name);
    p.proof = fmt::format("by\n    have hf := {} {}\n    rw [(hf.inv hne).deriv]\n    ring", lemma, c.x);
  }
  return p;
}

std::optional<ExprId> lean_inverse_base(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Pow && lean_integer_value(pool, pool.pow_exp(e)) == -1) return pool.pow_base(e);
  return std::nullopt;
}

// A closed simp list keeps the search bounded. The differentiableAt lemmas are there because
// deriv_add and deriv_mul have differentiability side goals; the discharge depth of 8 allows for
// nested sums and products. The text holds single braces, so it is copied as it is and must not be
// used as a format string.
constexpr std::string_view kLeanSmoothTactic =
    "by\n    simp (config := { maxDischargeDepth := 8 }) only [deriv_add, deriv_mul, deriv_pow, deriv_const, "
    "deriv_id'', Real.deriv_sin, Real.deriv_cos, Real.deriv_exp, Real.deriv_sinh, Real.deriv_cosh, "
    "differentiableAt_pow, differentiableAt_id', differentiableAt_const, Real.differentiableAt_sin, "
    "Real.differentiableAt_cos, Real.differentiableAt_exp, Real.differentiableAt_sinh, Real.differentiableAt_cosh, "
    "DifferentiableAt.add, DifferentiableAt.mul, DifferentiableAt.pow]\n    try ring";

// Differs from the smooth list by the inverse lemmas, which use hx : x ≠ 0. Whoever emits this
// tactic must also emit that binder.
constexpr std::string_view kLeanInverseTactic =
    "by\n    simp (config := { maxDischargeDepth := 8 }) only [deriv_add, deriv_mul, deriv_pow, deriv_pow'', "
    "deriv_const, deriv_id'', deriv_inv, differentiableAt_pow, differentiableAt_id', differentiableAt_const, "
    "DifferentiableAt.add, DifferentiableAt.mul, DifferentiableAt.pow, differentiableAt_inv.mpr hx]\n    field_simp "
    "[hx]\n    try ring";

// Here hx means 0 < x, and hx.ne' extracts x ≠ 0 from it for the log and sqrt lemmas. The closing
// steps are wrapped in try because an earlier one may already have finished the goal.
constexpr std::string_view kLeanLogSqrtTactic =
    "by\n    simp (config := { maxDischargeDepth := 8 }) only [deriv_add, deriv_mul, deriv_pow, deriv_const, "
    "deriv_id'', Real.deriv_sin, Real.deriv_cos, Real.deriv_exp, Real.deriv_sinh, Real.deriv_cosh, "
    "(Real.hasDerivAt_log hx.ne').deriv, (Real.hasDerivAt_sqrt hx.ne').deriv, differentiableAt_pow, "
    "differentiableAt_id', differentiableAt_const, Real.differentiableAt_sin, Real.differentiableAt_cos, "
    "Real.differentiableAt_exp, Real.differentiableAt_sinh, Real.differentiableAt_cosh, Real.differentiableAt_log "
    "hx.ne', (Real.hasDerivAt_sqrt hx.ne').differentiableAt, DifferentiableAt.add, DifferentiableAt.mul, "
    "DifferentiableAt.pow]\n    try field_simp [hx.ne']\n    try ring\n    try tauto";

// A format template: {0} is the variable name, so a literal Lean brace added here would have to be
// doubled. Mathlib gives the derivative as 1 / cos², and the two auxiliary equations turn that
// into 1 + tan². It expects hne : cos x ≠ 0 from the binders.
constexpr std::string_view kLeanTanTemplate =
    "by\n    have hderiv := (Real.hasDerivAt_tan hne).deriv\n"
    "    have hinv : (1 + Real.tan {0} ^ 2)⁻¹ = Real.cos {0} ^ 2 := Real.inv_one_add_tan_sq hne\n"
    "    have hsq : 1 + Real.tan {0} ^ 2 = (Real.cos {0} ^ 2)⁻¹ := by rw [← hinv, inv_inv]\n"
    "    rw [hderiv, one_div, hsq]\n    ring";

// cosh is positive everywhere, so the non-zero fact is proved inside the text and no binder is
// needed. The quotient rule leaves (cosh² - sinh²) / cosh², whose numerator is 1.
constexpr std::string_view kLeanTanhTemplate =
    "by\n    have hne : Real.cosh {0} ≠ 0 := (Real.cosh_pos {0}).ne'\n"
    "    simp only [Real.tanh_eq_sinh_div_cosh]\n"
    "    have hderiv := ((Real.hasDerivAt_sinh {0}).div (Real.hasDerivAt_cosh {0}) hne).deriv\n"
    "    rw [hderiv]\n    field_simp [hne]\n    simp [pow_two, sub_eq_add_neg, Real.cosh_sq_sub_sinh_sq]";

// Tries the shapes from the weakest hypothesis to the strongest: none for x^2 + sin(x), x ≠ 0 for
// x⁻¹ + 1, 0 < x for log(x) + x^2. A mixture such as x⁻¹ + sin(x) fits none of them and gets an
// empty proof.
LeanStepProof lean_smooth_proof(const LeanDerivCtx& c, ExprId b) {
  LeanStepProof p;
  if (lean_is_smooth_in_var(c, b, false)) {
    p.proof = std::string(kLeanSmoothTactic);
    return p;
  }
  bool saw = false;
  if (lean_is_inverse_power_form(c, b, saw) && saw) {
    p.binders = fmt::format("({0} : ℝ) (hx : {0} ≠ 0)", c.x);
    p.proof = std::string(kLeanInverseTactic);
    return p;
  }
  if (lean_is_smooth_in_var(c, b, true)) {
    p.binders = fmt::format("({0} : ℝ) (hx : 0 < {0})", c.x);
    p.proof = std::string(kLeanLogSqrtTactic);
  }
  return p;
}

// A rule without a fixed tactic leaves the proof unset, which callers read as no proof.
LeanStepProof lean_fixed(std::string_view rule) {
  LeanStepProof p;
  if (auto t = derivative_tactic_by_rule(rule)) p.proof = std::move(*t);
  return p;
}

// Tries the quotient of two elementary functions first, then a constant times a function of a
// linear argument, and last the general simp lists. A product that fails one shape goes on to the
// next.
LeanStepProof lean_product_rule_proof(const LeanDerivCtx& c, ExprId b) {
  const ExprPool& pool = c.pool;
  // (i) f / g for f, g among sin, cos, exp of the variable.
  if (pool.kind(b) == NodeKind::Mul && pool.arity(b) == 2) {
    const ExprId first = pool.args(b)[0], second = pool.args(b)[1];
    std::optional<ExprId> g;
    ExprId f = 0;
    bool inverse_second = true;
    // The assignment inside the condition is intended: g receives the base of the inverted factor.
    // If both factors are inverses the second is chosen, and f, being a power and not a function,
    // then fails the test below.
    if ((g = lean_inverse_base(pool, second))) {
      f = first;
    } else if ((g = lean_inverse_base(pool, first))) {
      f = second;
      inverse_second = false;
    }
    if (g && lean_is_func_of_var(pool, f, c.v) && lean_is_func_of_var(pool, *g, c.v) &&
        lean_is_trig_exp_name(pool.func_name(f)) && lean_is_trig_exp_name(pool.func_name(*g))) {
      LeanStepProof p;
      // Only the denominator needs a non-zero hypothesis.
      p.binders = fmt::format("({0} : ℝ) (hne : Real.{1} {0} ≠ 0)", c.x, pool.func_name(*g));
      // The product is formed in the stored order, hf.mul hg for f * g⁻¹ and hg.mul hf for g⁻¹ *
      // f, because rw has to find exactly that function in the goal.
      p.proof = fmt::format(
          "by\n    have hf := {0} {1}\n    have hg := ({2} {1}).inv hne\n    rw [({3}).deriv]\n    field_simp [hne]\n"
          "    try ring",
          lean_has_deriv_lemma(pool.func_name(f)), c.x, lean_has_deriv_lemma(pool.func_name(*g)),
          inverse_second ? "hf.mul hg" : "hg.mul hf");
      return p;
    }
    // (ii) a constant times sin, cos or exp of a linear argument.
    ExprId k = 0, h = 0;
    bool k_first = false;
    if (lean_is_numeric(pool, first)) k = first, h = second, k_first = true;
    else if (lean_is_numeric(pool, second)) k = second, h = first;
    // h stays 0 unless one of the factors is numeric.
    if (h != 0) {
      // A bare variable is left to the simp lists, which already handle 3 * sin(x). For 3 * sin(2
      // * x) the inner term is the const_mul of 2, and the proof rewrites with hg.sin followed by
      // const_mul 3.
      if (auto u = lean_unary_arg(pool, h); u && *u != c.v && lean_is_trig_exp_name(pool.func_name(h))) {
        if (auto t = lean_linear_deriv(c, *u)) {
          LeanStepProof p;
          const std::string m = fmt::format("{} {}", k_first ? "const_mul" : "mul_const", lean_term(pool, k));
          p.proof = fmt::format("by\n    have hg := {}\n    rw [((hg.{}).{}).deriv]\n    try push_cast\n    ring", *t,
                                pool.func_name(h), m);
          return p;
        }
      }
    }
  }
  // (iii)
  return lean_smooth_proof(c, b);
}

}  // namespace

// Returns a HasDerivAt term to be placed inside a proof, not a complete tactic.
std::optional<std::string> linear_deriv_proof(ExprId u, ExprId var, const ExprPool& pool) {
  const LeanDerivCtx c{pool, var, lean_var_name(pool, var)};
  return lean_linear_deriv(c, u);
}

// These tactics depend on the rule name only and assume the expression is already in the simple
// form, with the function applied to the bare variable; derivative_step_proof checks this before
// using those for functions and powers.
std::optional<std::string> derivative_tactic_by_rule(std::string_view rule) {
  if (rule == "diff_sin") return "by simp [Real.deriv_sin, one_mul, mul_one]";
  if (rule == "diff_cos") return "by simp [Real.deriv_cos, one_mul, mul_one]";
  if (rule == "diff_exp") return "by simp [Real.deriv_exp, one_mul, mul_one]";
  if (rule == "diff_log") return "by simp [Real.deriv_log, one_mul, mul_one]";
  if (rule == "diff_const" || rule == "power_rule_n0") return "by simp [deriv_const]";
  if (rule == "diff_identity") return "by simp [deriv_id]";
  // The trailing ring is under try because simp alone may already close the goal.
  if (rule == "power_rule" || rule == "power_rule_n1") return "by simp [deriv_pow, deriv_mul]; try ring";
  if (rule == "sum_rule" || rule == "product_rule" || rule == "diff_univariate_poly") return std::string(kLeanSmoothTactic);
  return std::nullopt;
}

LeanStepProof smooth_term_derivative_proof(ExprId expr, ExprId var, const ExprPool& pool) {
  // The shape tests recurse into the expression, so the depth is limited before they run.
  if (pool.depth(expr) > kLeanMaxDepth) return {};
  const LeanDerivCtx c{pool, var, lean_var_name(pool, var)};
  return lean_smooth_proof(c, expr);
}

// Dispatches on the rule name but checks the shape of before in each special branch, since one
// rule can cover both plain and composed arguments. The result carries the tactic and, where the
// derivative needs it, the binders with its hypothesis.
LeanStepProof derivative_step_proof(const RewriteStep& step, ExprId var, const ExprPool& pool) {
  const ExprId b = step.before;
  if (pool.depth(b) > kLeanMaxDepth) return {};
  const LeanDerivCtx c{pool, var, lean_var_name(pool, var)};
  const std::string_view r = step.rule;
  if (r == "diff_sin" || r == "diff_cos" || r == "diff_exp") {
    const std::optional<ExprId> u = lean_unary_arg(pool, b);
    if (!u) return {};
    // A bare variable needs no chain rule, so the fixed tactic is enough.
    if (*u == var) return lean_fixed(r);
    std::optional<std::string> t = lean_var_power_term(c, *u);
    if (!t) t = lean_inner_derivative_term(c, *u);
    if (!t) return {};
    LeanStepProof p;
    // Dropping the five characters of "diff_" leaves sin, cos or exp, which is also the name of
    // the HasDerivAt method. For sin(x^2), hg is hasDerivAt_pow 2 x and the rewrite uses
    // (hg.sin).deriv.
    p.proof = fmt::format("by\n    have hg := {}\n    rw [(hg.{}).deriv]\n    try push_cast\n    ring", *t, r.substr(5));
    return p;
  }
  // No positivity binder is added: Mathlib's Real.deriv_log holds for every real number, because
  // it defines the logarithm and the inverse at 0 as well.
  if (r == "diff_log") return lean_is_func_of_var(pool, b, var) ? lean_fixed(r) : LeanStepProof{};
  if (r == "sum_rule" || r == "diff_univariate_poly") return lean_smooth_proof(c, b);
  if (r == "diff_sqrt") {
    if (!lean_is_func_of_var(pool, b, var)) return {};
    LeanStepProof p;
    // Unlike the logarithm, the square root lemma needs x ≠ 0, taken here from 0 < x.
    p.binders = fmt::format("({0} : ℝ) (hx : 0 < {0})", c.x);
    p.proof = "by\n    have h := (Real.hasDerivAt_sqrt hx.ne').deriv\n    rw [h]\n    ring";
    return p;
  }
  if (r == "power_rule" || r == "power_rule_n0" || r == "power_rule_n1") {
    // The smoothness test on a power of the variable amounts to an integer exponent >= 0, so x^3
    // takes the fixed tactic. Under power_rule, x⁻³ goes on to lean_negative_power_proof and
    // sin(x)^3 to lean_power_of_trig_proof.
    if (pool.kind(b) == NodeKind::Pow && pool.pow_base(b) == var && lean_is_smooth_in_var(c, b, false)) return lean_fixed(r);
    if (r != "power_rule") return {};
    LeanStepProof p = lean_negative_power_proof(c, b);
    // An unset proof means the shape did not fit, so the next one is tried.
    if (p.proof) return p;
    return lean_power_of_trig_proof(c, b);
  }
  if (r == "product_rule") return lean_product_rule_proof(c, b);
  if (r == "diff_primitive_registry") {
    if (!lean_is_func_of_var(pool, b, var)) return {};
    const std::string_view f = pool.func_name(b);
    LeanStepProof p;
    if (f == "tan") {
      p.binders = fmt::format("({0} : ℝ) (hne : Real.cos {0} ≠ 0)", c.x);
      p.proof = fmt::format(fmt::runtime(kLeanTanTemplate), c.x);
    } else if (f == "sinh") {
      p.proof = "by simp [Real.deriv_sinh, one_mul, mul_one]";
    } else if (f == "cosh") {
      p.proof = "by simp [Real.deriv_cosh, one_mul, mul_one]";
    } else if (f == "atan") {
      // The primed lemma states the derivative as (1 + x^2)⁻¹; that denominator is never zero, so
      // no hypothesis is needed.
      p.proof = fmt::format("by\n    rw [(Real.hasDerivAt_arctan' {}).deriv]\n    ring", c.x);
    } else if (f == "asin") {
      // The arcsine lemma asks for x ≠ -1 and x ≠ 1; hx.1.ne' and hx.2.ne derive them from the two
      // strict bounds.
      p.binders = fmt::format("({0} : ℝ) (hx : -1 < {0} ∧ {0} < 1)", c.x);
      p.proof = "by\n    have hderiv := (Real.hasDerivAt_arcsin hx.1.ne' hx.2.ne).deriv\n    rw [hderiv, one_div]\n    ring";
    } else if (f == "tanh") {
      p.proof = fmt::format(fmt::runtime(kLeanTanhTemplate), c.x);
    }
    // A function name not listed above arrives here with the proof still unset.
    return p;
  }
  return lean_fixed(r);
}

// The numbered cases run in order, and several of them end the search even without a proof. The
// rule's generic tactic comes last because it knows nothing of the hypotheses the earlier cases
// look for.
LeanStepProof rewrite_step_proof(const RewriteStep& step, const ExprPool& pool) {
  const ExprId before = step.before, after = step.after;
  if (pool.depth(before) > kLeanMaxDepth || pool.depth(after) > kLeanMaxDepth) return {};
  const std::string_view rule = step.rule;
  LeanStepProof p;
  // 1. sin(2u) = 2 sin u cos u.
  if (rule == "sin_double_angle") {
    // The step is expected to start from the product 2 * sin(u) * cos(u), and u is read from the
    // first sin factor. mul_comm turns u * 2 into 2 * u, the form in which Real.sin_two_mul
    // applies. If before is no product, the step gets no proof.
    if (pool.kind(before) == NodeKind::Mul) {
      for (ExprId f : pool.args(before)) {
        if (pool.kind(f) == NodeKind::Func && pool.func_name(f) == "sin" && pool.arity(f) == 1) {
          p.proof = fmt::format("by rw [mul_comm ({} : ℝ) (2 : ℝ), Real.sin_two_mul]; ring", lean_term(pool, pool.args(f)[0]));
          return p;
        }
      }
    }
    return p;
  }
  // 2. c^a * c^b with a negative exponent: the cancelled base must be non-zero.
  if (auto pair = lean_cancel_power_pair(pool, before, after)) {
    const auto [c, s] = *pair;
    // The non-zero hypothesis can be stated for a symbol or for sin, cos or exp of a symbol. x *
    // x⁻¹ = 1 gets the binders (x : ℝ) (hne : x ≠ 0).
    if (pool.kind(c) == NodeKind::Symbol) {
      const std::string v = lean_name(pool.symbol_name(c));
      p.binders = fmt::format("({} : ℝ) (hne : {} ≠ 0)", v, v);
    } else if (auto fs = unary_symbol_application(pool, c); fs && lean_is_trig_exp_name(fs->first)) {
      const std::string v = lean_name(fs->second);
      p.binders = fmt::format("({} : ℝ) (hne : Real.{} {} ≠ 0)", v, fs->first, v);
    } else {
      // Stops here, so that the equation does not reach a generic tactic without its hypothesis.
      return p;
    }
    // With s = 0 both sides are 1 once the base is cancelled; otherwise powers remain, as in x^3 *
    // x⁻¹ = x^2, and ring compares them.
    p.proof = s == 0 ? "by field_simp [hne]" : "by\n    field_simp [hne]\n    ring";
    return p;
  }
  // 3. (c⁻¹)⁻¹ = c.
  if (auto c = lean_double_inverse_base(pool, before); c && (after == *c || after == pow(pool, *c, expr_from_i64(pool, 1)))) {
    // Needs no hypothesis, because Mathlib defines 0⁻¹ as 0 and the equation therefore holds at
    // zero too.
    p.proof = "by simp [inv_inv]";
    return p;
  }
  // 4. No denominator may disappear from a product.
  if (!lean_keeps_denominators(pool, before, after)) return p;
  // 5. Logarithm and absolute-value rules under positive symbols.
  if (!step.side_conditions.empty()) {
    // If the conditions or the rule do not fit, control falls through to the rule's own tactic.
    if (auto names = lean_positive_symbol_names(step.side_conditions, pool)) {
      if (auto proof = lean_positivity_proof(rule, *names)) {
        std::string binders;
        // Variables are bound before the hypotheses that mention them: for x and y the text is (x
        // : ℝ) (y : ℝ) (hx : 0 < x) (hy : 0 < y).
        for (const std::string& n : *names) binders += (binders.empty() ? "" : " ") + fmt::format("({} : ℝ)", n);
        for (const std::string& n : *names) binders += fmt::format(" (h{0} : 0 < {0})", n);
        p.binders = std::move(binders);
        p.proof = std::move(*proof);
        return p;
      }
    }
  }
  // 6. The rule's own tactic.
  const std::string_view tactic = lean_rule_tactic(rule);
  // A tactic containing sorry is dropped, which leaves the proof unset.
  if (tactic.find("sorry") == std::string_view::npos) p.proof = std::string(tactic);
  return p;
}

}  // namespace talvoro
