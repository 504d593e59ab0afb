// Lean certificates of indefinite and definite integrals.
//
// ∫ f dx = F is certified by deriv F = f: the system's own differentiator gives the steps, and
// the derivative must be the very pool node that the simplifier makes of the integrand.
// ∫ f over [a, b] = F(b) − F(a) is certified by Mathlib's second fundamental theorem for interval
// integrals, with F and the two proofs it needs written from a fixed table of integrand shapes
// (cos, sin, exp of the variable or of a linear argument, positive powers, 1/(1 + x²), constant
// multiples and sums of these), independent of how the integral was found.
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "logic/lean.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// A Float does not count, so an integrand such as 0.5 * cos(x) with a Float coefficient finds no
// entry in the antiderivative table.
bool lean_exact_number(const ExprPool& pool, ExprId id) {
  const NodeKind k = pool.kind(id);
  return k == NodeKind::Integer || k == NodeKind::Rational;
}

// Accepts the value as an Integer or as a Rational with denominator 1. The range tests come before
// the conversions, so a number too large for the machine type compares unequal instead of being
// cut down to its low bits.
bool lean_is_integer_value(const ExprPool& pool, ExprId id, std::int64_t v) {
  if (pool.kind(id) == NodeKind::Integer) {
    const IntRef n = pool.integer(id);
    return n.fits_i64() && n.to_i64() == v;
  }
  if (pool.kind(id) == NodeKind::Rational) {
    const BigRat& q = pool.rational(id);
    return mpz_cmp_ui(mpq_denref(q.get()), 1) == 0 && mpz_fits_slong_p(mpq_numref(q.get())) &&
           mpz_get_si(mpq_numref(q.get())) == v;
  }
  return false;
}

bool lean_is_numeric_zero(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return pool.integer(id).is_zero();
  if (pool.kind(id) == NodeKind::Rational) return mpq_sgn(pool.rational(id).get()) == 0;
  return false;
}

// Stricter than lean_is_integer_value alone: the exponent has to be an Integer node, and a
// Rational equal to 2 is refused.
bool lean_is_square_of(const ExprPool& pool, ExprId id, ExprId x) {
  return pool.kind(id) == NodeKind::Pow && pool.pow_base(id) == x && lean_is_integer_value(pool, pool.pow_exp(id), 2) &&
         pool.kind(pool.pow_exp(id)) == NodeKind::Integer;
}

// ================================================================ the antiderivative table

enum class LeanBaseKind : std::uint8_t { Cos, Sin, Exp, Power, Arctan, LinearCos, LinearSin, LinearExp };

// One recognised integrand, passed from the classifiers to lean_base_antiderivative. Which of the
// other fields carry meaning depends on kind.
struct LeanBaseIntegrand {
  LeanBaseKind kind = LeanBaseKind::Power;
  // Power: the exponent of the integrand, at least 1.
  std::int64_t n = 1;
  // Arctan: true for 1 + x², false for x² + 1.
  bool one_first = true;
  // The linear kinds: the argument of the function. Arctan: the whole integrand. Other kinds leave
  // it 0 and do not read it.
  ExprId node = 0;
};

// The coefficient of x in u, read off the tree without arithmetic. For 2*x + 3 the number 3 is set
// aside and the recursion on 2*x returns the node 2. Only two-operand sums and products are read,
// and a bare x gives nothing, so callers test u == x first.
std::optional<ExprId> lean_linear_slope(const ExprPool& pool, ExprId u, ExprId x) {
  if (pool.kind(u) == NodeKind::Mul && pool.arity(u) == 2) {
    const ExprId a = pool.args(u)[0], b = pool.args(u)[1];
    if (a == x && lean_exact_number(pool, b)) return b;
    if (b == x && lean_exact_number(pool, a)) return a;
    return std::nullopt;
  }
  if (pool.kind(u) == NodeKind::Add && pool.arity(u) == 2) {
    const ExprId a = pool.args(u)[0], b = pool.args(u)[1];
    ExprId l = 0;
    if (lean_exact_number(pool, b)) l = a;
    else if (lean_exact_number(pool, a)) l = b;
    else return std::nullopt;
    // x + 3 has slope 1; the recursion would refuse the bare x.
    if (l == x) return expr_from_i64(pool, 1);
    return lean_linear_slope(pool, l, x);
  }
  return std::nullopt;
}

// Recognises (1 + x²)^(-1) and gives true, or (x² + 1)^(-1) and gives false; anything else, such
// as 1 + 4*x², gives nothing. The order is kept because the Lean proofs have to follow the sum as
// it is written.
std::optional<bool> lean_arctan_order(const ExprPool& pool, ExprId node, ExprId x) {
  if (pool.kind(node) != NodeKind::Pow || pool.kind(pool.pow_exp(node)) != NodeKind::Integer ||
      !lean_is_integer_value(pool, pool.pow_exp(node), -1))
    return std::nullopt;
  const ExprId s = pool.pow_base(node);
  if (pool.kind(s) != NodeKind::Add || pool.arity(s) != 2) return std::nullopt;
  const ExprId p = pool.args(s)[0], q = pool.args(s)[1];
  if (lean_is_integer_value(pool, p, 1) && lean_is_square_of(pool, q, x)) return true;
  if (lean_is_integer_value(pool, q, 1) && lean_is_square_of(pool, p, x)) return false;
  return std::nullopt;
}

// Asks for both a derivative proof and a readable slope, because lean_linear_antiderivative
// fetches both again and treats a missing one as fatal. A zero slope is refused since the
// antiderivative divides by it.
std::optional<LeanBaseIntegrand> lean_classify_linear(const ExprPool& pool, std::string_view name, ExprId u, ExprId x) {
  if (!linear_deriv_proof(u, x, pool)) return std::nullopt;
  const std::optional<ExprId> slope = u == x ? std::optional<ExprId>(expr_from_i64(pool, 1)) : lean_linear_slope(pool, u, x);
  if (!slope || lean_is_numeric_zero(pool, *slope)) return std::nullopt;
  LeanBaseIntegrand b;
  b.node = u;
  if (name == "sin") b.kind = LeanBaseKind::LinearSin;
  else if (name == "cos") b.kind = LeanBaseKind::LinearCos;
  else if (name == "exp") b.kind = LeanBaseKind::LinearExp;
  else return std::nullopt;
  return b;
}

// Matches a single integrand without coefficient: x, x^n, or sin, cos and exp of x or of a linear
// argument. It never returns Arctan, which callers test separately.
std::optional<LeanBaseIntegrand> lean_classify_base(const ExprPool& pool, ExprId node, ExprId x) {
  if (node == x) return LeanBaseIntegrand{LeanBaseKind::Power, 1, true, 0};
  if (pool.kind(node) == NodeKind::Pow && pool.pow_base(node) == x && pool.kind(pool.pow_exp(node)) == NodeKind::Integer) {
    const IntRef n = pool.integer(pool.pow_exp(node));
    // The table's antiderivative is x^(n+1)/(n+1) with a natural-number exponent. Exponents of 0
    // and below are left out; at n = -1 the divisor would be 0.
    if (n.fits_i64() && n.to_i64() >= 1) return LeanBaseIntegrand{LeanBaseKind::Power, n.to_i64(), true, 0};
    return std::nullopt;
  }
  if (pool.kind(node) == NodeKind::Func && pool.arity(node) == 1) {
    const ExprId u = pool.args(node)[0];
    const std::string_view name = pool.func_name(node);
    if (u != x) return lean_classify_linear(pool, name, u, x);
    if (name == "sin") return LeanBaseIntegrand{LeanBaseKind::Sin, 1, true, 0};
    if (name == "cos") return LeanBaseIntegrand{LeanBaseKind::Cos, 1, true, 0};
    if (name == "exp") return LeanBaseIntegrand{LeanBaseKind::Exp, 1, true, 0};
  }
  return std::nullopt;
}

// Used for the factor beside a constant, so that 3 * (1 + x²)^(-1) is found as well as 3 * cos(x).
std::optional<LeanBaseIntegrand> lean_classify_base_or_arctan(const ExprPool& pool, ExprId node, ExprId x) {
  if (auto order = lean_arctan_order(pool, node, x)) return LeanBaseIntegrand{LeanBaseKind::Arctan, 1, *order, node};
  return lean_classify_base(pool, node, x);
}

std::string lean_replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Moving past the inserted text keeps a replacement that itself contains `from` from being
    // replaced again without end. `from` must not be empty, as an empty one matches at every
    // position.
    pos += to.size();
  }
  return text;
}

// Builds F for sin, cos or exp of a linear u, dividing by the slope to undo the chain rule. For
// cos(2*x + 3) the proof is that of sin(u), with derivative cos(u) * 2, followed by div_const 2,
// and F is sin(u) / 2. Call it only with a pair that lean_classify_linear accepted.
LeanAntiderivative lean_linear_antiderivative(const ExprPool& pool, LeanBaseKind kind, ExprId u, ExprId x,
                                              std::string_view name) {
  const std::optional<std::string> p = linear_deriv_proof(u, x, pool);
  if (!p) fatal("classified linear inner");
  const std::optional<ExprId> s = u == x ? std::optional<ExprId>(expr_from_i64(pool, 1)) : lean_linear_slope(pool, u, x);
  if (!s) fatal("classified linear slope");
  const std::string slope = lean_term(pool, *s);
  const std::string inner = lean_term(pool, u);
  const bool slope_is_one = lean_is_integer_value(pool, *s, 1);
  LeanAntiderivative r;
  std::string fn;
  switch (kind) {
    case LeanBaseKind::LinearCos: r.deriv_proof = fmt::format("({0}).sin", *p), fn = "Real.sin"; break;
    // The derivative of cos(u) carries a minus sign, so both the proof and F are negated.
    case LeanBaseKind::LinearSin: r.deriv_proof = fmt::format("(({0}).cos).neg", *p), fn = "-Real.cos"; break;
    default: r.deriv_proof = fmt::format("({0}).exp", *p), fn = "Real.exp"; break;
  }
  // With slope 1 the division is left out here and in antiderivative_at alike; the two must agree,
  // since the proof has to be about the very F that is printed.
  if (!slope_is_one) r.deriv_proof = fmt::format("({0}).div_const ({1})", r.deriv_proof, slope);
  r.integrable_proof = "((by continuity) : Continuous _).intervalIntegrable _ _";
  const std::string var_text = fmt::format("({} : ℝ)", name);
  // The closure outlives this call and so holds copies. At the variable itself the argument is
  // used as printed; at a bound, each "(x : ℝ)" in the printed argument is replaced by the bound
  // in parentheses. This depends on lean_term writing the variable in exactly that form.
  r.antiderivative_at = [fn, inner, slope, slope_is_one, var_text, var = std::string(name)](std::string_view t) {
    const std::string at = t == var ? inner : lean_replace_all(inner, var_text, "(" + std::string(t) + ")");
    if (slope_is_one) return fmt::format("{0} ({1})", fn, at);
    return fmt::format("({0} ({1})) / ({2})", fn, at, slope);
  };
  return r;
}

// Each case fills three texts that must fit together: deriv_proof shows that the function written
// by antiderivative_at has the integrand as its derivative, and integrable_proof gets
// integrability from the integrand's continuity.
LeanAntiderivative lean_base_antiderivative(const ExprPool& pool, const LeanBaseIntegrand& base, ExprId x,
                                            std::string_view name) {
  LeanAntiderivative r;
  const std::string xs(name);
  switch (base.kind) {
    case LeanBaseKind::Cos:
      r.deriv_proof = "Real.hasDerivAt_sin " + xs;
      r.antiderivative_at = [](std::string_view t) { return fmt::format("Real.sin ({})", t); };
      r.integrable_proof = "Real.continuous_cos.intervalIntegrable _ _";
      break;
    case LeanBaseKind::Sin:
      r.deriv_proof = fmt::format("(Real.hasDerivAt_cos {}).neg", xs);
      r.antiderivative_at = [](std::string_view t) { return fmt::format("-Real.cos ({})", t); };
      r.integrable_proof = "Real.continuous_sin.intervalIntegrable _ _";
      break;
    case LeanBaseKind::Exp:
      r.deriv_proof = "Real.hasDerivAt_exp " + xs;
      r.antiderivative_at = [](std::string_view t) { return fmt::format("Real.exp ({})", t); };
      r.integrable_proof = "Real.continuous_exp.intervalIntegrable _ _";
      break;
    case LeanBaseKind::Power: {
      // The sum is taken in unsigned 64-bit arithmetic, where the largest int64 exponent plus one
      // still fits. For x^3, m is 4: the proof is (hasDerivAt_pow 4 x).div_const 4 and F(t) is (t)
      // ^ (4 : ℕ) / (4).
      const std::string m = std::to_string(static_cast<std::uint64_t>(base.n) + 1);
      r.deriv_proof = fmt::format("(hasDerivAt_pow {} {}).div_const {}", m, xs, m);
      r.antiderivative_at = [m](std::string_view t) { return fmt::format("({}) ^ ({} : ℕ) / ({})", t, m, m); };
      // For n = 1 the integrand is the identity function, so its continuity comes from
      // continuous_id and not from the power lemma.
      r.integrable_proof = base.n == 1 ? std::string("continuous_id.intervalIntegrable _ _")
                                       : fmt::format("(continuous_pow {}).intervalIntegrable _ _", base.n);
      break;
    }
    case LeanBaseKind::Arctan:
      // Continuity of the inverse needs a denominator that is never zero. Both branches prove it
      // positive as one plus a square, with the summands and the positivity lemma in the
      // integrand's own order.
      if (base.one_first) {
        r.deriv_proof = "Real.hasDerivAt_arctan' " + xs;
        r.integrable_proof =
            "((continuous_const.add (continuous_pow 2)).inv₀ (fun t => (add_pos_of_pos_of_nonneg zero_lt_one "
            "(sq_nonneg t)).ne')).intervalIntegrable _ _";
      } else {
        // Mathlib states this derivative with 1 + x². The show fixes the goal in the order x² + 1,
        // and simpa with add_comm closes the gap.
        r.deriv_proof = fmt::format("(show HasDerivAt Real.arctan {} {} by simpa [add_comm] using Real.hasDerivAt_arctan' {})",
                                    lean_term(pool, base.node), xs, xs);
        r.integrable_proof =
            "(((continuous_pow 2).add continuous_const).inv₀ (fun t => (add_pos_of_nonneg_of_pos (sq_nonneg t) "
            "zero_lt_one).ne')).intervalIntegrable _ _";
      }
      r.antiderivative_at = [](std::string_view t) { return fmt::format("Real.arctan ({})", t); };
      break;
    // The three linear kinds end here; base.node is then the argument of the function, not the
    // integrand.
    default: return lean_linear_antiderivative(pool, base.kind, base.node, x, name);
  }
  return r;
}

// ================================================================ the integral certificate

bool lean_shape_ok(const ExprPool& pool, ExprId node, ExprId x, bool in_product) {
  // Decides which antiderivatives the derivative certificate is tried for. in_product turns true
  // below a product and bars sums there: x*sin(x) + x^2 passes, x*(x + 1) does not. Powers are
  // limited to integer powers of x itself. The walk recurses once per level, so
  // antiderivative_shape_ok checks the depth first.
  switch (pool.kind(node)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return true;
    case NodeKind::Add:
      if (in_product) return false;
      for (ExprId a : pool.args(node))
        if (!lean_shape_ok(pool, a, x, false)) return false;
      return true;
    case NodeKind::Mul:
      for (ExprId a : pool.args(node))
        if (!lean_shape_ok(pool, a, x, true)) return false;
      return true;
    case NodeKind::Pow: return pool.pow_base(node) == x && pool.kind(pool.pow_exp(node)) == NodeKind::Integer;
    case NodeKind::Func: {
      if (pool.arity(node) != 1) return false;
      const std::string_view f = pool.func_name(node);
      const ExprId u = pool.args(node)[0];
      // log and atan are taken of the bare variable only, while sin, cos and exp may have a linear
      // argument.
      if (f == "log" || f == "atan") return u == x;
      if (f == "sin" || f == "cos" || f == "exp") return linear_deriv_proof(u, x, pool).has_value();
      return false;
    }
    default: return false;
  }
}

ExprId lean_infinity(const ExprPool& pool) { return pos_infinity(pool); }

// Guards the numeric form of the log certificate, where positivity of the bounds is left to
// norm_num. Zero, negative numbers and Floats are refused.
bool lean_positive_number(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return pool.integer(id).sign() > 0;
  if (pool.kind(id) == NodeKind::Rational) return mpq_sgn(pool.rational(id).get()) > 0;
  return false;
}

// Preamble for integrands from the antiderivative table; the log certificate has its own below.
constexpr std::string_view kLeanHeaderInterval =
    "import Mathlib.Tactic\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Deriv\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.ArctanDeriv\n"
    "import Mathlib.Analysis.SpecialFunctions.ExpDeriv\n"
    "import Mathlib.Analysis.Calculus.Deriv.Pow\n"
    "import Mathlib.MeasureTheory.Integral.IntervalIntegral\n"
    "import Mathlib.MeasureTheory.Integral.FundThmCalculus\n"
    "\n"
    "open Real\n"
    "\n";

// Adds the modules behind the log proof, for the integrability of log and the derivative of x *
// log x, and leaves out the arctan one.
constexpr std::string_view kLeanHeaderIntervalLog =
    "import Mathlib.Tactic\n"
    "import Mathlib.Analysis.SpecialFunctions.Trigonometric.Deriv\n"
    "import Mathlib.Analysis.SpecialFunctions.ExpDeriv\n"
    "import Mathlib.Analysis.Calculus.Deriv.Pow\n"
    "import Mathlib.MeasureTheory.Integral.IntervalIntegral\n"
    "import Mathlib.MeasureTheory.Integral.FundThmCalculus\n"
    "import Mathlib.Analysis.SpecialFunctions.Integrals\n"
    "import Mathlib.Analysis.SpecialFunctions.Log.NegMulLog\n"
    "\n"
    "open Real\n"
    "\n";

// Certifies ∫ log x = F(b) - F(a) with F = x*log x - x, which needs both bounds positive. The
// bounds are either two positive exact numbers or two symbols assumed positive; a mixed pair such
// as 1 and b gives the empty text.
std::string lean_log_integral_certificate(const ExprPool& pool, ExprId f, ExprId x, ExprId a, ExprId b) {
  const bool numeric = lean_positive_number(pool, a) && lean_positive_number(pool, b);
  const std::string n = lean_name(symbol_name_or_x(pool, x));
  std::string binders, hyps, hb = "hb";
  if (numeric) {
    // For numbers, ha and hb are proved inside the proof. For symbols they are hypotheses in the
    // binders, so the statement itself carries the assumption 0 < a, 0 < b.
    hyps = fmt::format("  have ha : (0 : ℝ) < {0} := by norm_num\n  have hb : (0 : ℝ) < {1} := by norm_num\n",
                       lean_term(pool, a), lean_term(pool, b));
  } else {
    if (pool.kind(a) != NodeKind::Symbol || pool.kind(b) != NodeKind::Symbol) return {};
    const std::string p = lean_name(pool.symbol_name(a)), q = lean_name(pool.symbol_name(b));
    // A bound named like the integration variable would be the same name bound twice with two
    // meanings, so no certificate is given.
    if (symbol_name_or_x(pool, x) == pool.symbol_name(a) || symbol_name_or_x(pool, x) == pool.symbol_name(b)) return {};
    // From a to a there is one symbol: it is bound once with the single hypothesis ha, which then
    // also serves where hb is expected.
    if (pool.symbol_name(a) != pool.symbol_name(b)) {
      binders = fmt::format("({0} : ℝ) ({1} : ℝ) (ha : 0 < {0}) (hb : 0 < {1}) ", p, q);
    } else {
      binders = fmt::format("({0} : ℝ) (ha : 0 < {0}) ", p);
      hb = "ha";
    }
  }
  const std::string A = lean_term(pool, a), B = lean_term(pool, b), I = lean_term(pool, f);
  const std::string fx = fmt::format("({0}) * Real.log ({0}) - ({0})", n);
  // The upper bound comes first, F(b) - F(a), so B is argument 0 and A argument 1.
  const std::string v = fmt::format("(({0}) * Real.log ({0}) - ({0})) - (({1}) * Real.log ({1}) - ({1}))", B, A);
  std::string text(kLeanHeaderIntervalLog);
  text += fmt::format(
      "-- ∫ {0} in {1}..{2}, {3} = F {2} - F {1}   (F = fun {0} => {4})\n"
      "-- certified via the second FTC for interval integrals, under 0 < a and 0 < b:\n"
      "--   intervalIntegral.integral_eq_sub_of_hasDerivAt (deriv F = f on uIcc) (IntervalIntegrable f)\n"
      "-- IntervalIntegrable log needs 0 ∉ uIcc a b (intervalIntegrable_log + Set.not_mem_uIcc_of_lt).\n",
      n, A, B, I, fx);
  // hyps stands directly after "by", because the later lines use ha and hb. Every x in uIcc a b is
  // at least min a b, which lt_min shows to be positive; that gives x ≠ 0 for the derivative of x
  // * log x, and the same two facts keep 0 out of the interval for integrability.
  text += fmt::format(
      "example {0}: ∫ {1} in ({2})..({3}), {4} = {5} := by\n"
      "{6}  have hderiv : ∀ {1} ∈ Set.uIcc ({2}) ({3}),\n"
      "      HasDerivAt (fun ({1} : ℝ) => {7}) ({4}) {1} := by\n"
      "    intro {1} hx\n"
      "    have hxpos : (0 : ℝ) < {1} := lt_of_lt_of_le (lt_min ha {8}) hx.1\n"
      "    simpa using (hasDerivAt_mul_log hxpos.ne').sub (hasDerivAt_id {1})\n"
      "  have hint : IntervalIntegrable (fun ({1} : ℝ) => {4}) MeasureTheory.volume ({2}) ({3}) :=\n"
      "    intervalIntegral.intervalIntegrable_log (Set.not_mem_uIcc_of_lt ha {8})\n"
      "  exact intervalIntegral.integral_eq_sub_of_hasDerivAt hderiv hint\n",
      binders, n, A, B, I, v, hyps, fx, hb);
  if (mentions_sorry_or_admit(text)) return {};
  return text;
}

}  // namespace

// The depth test has to come before the recursive shape walk, whose call depth follows the
// expression.
bool antiderivative_shape_ok(const ExprPool& pool, ExprId node, ExprId var, bool in_product) {
  if (pool.depth(node) > kLeanMaxDepth) return false;
  return lean_shape_ok(pool, node, var, in_product);
}

// Differentiates F, simplifies the integrand, and only if both end in the same node prints the
// differentiation log as the proof. The shape test runs first, so unsuitable antiderivatives cost
// no differentiation.
std::string lean_integral_certificate(const ExprPool& pool, ExprId antiderivative, ExprId integrand, ExprId var) {
  if (pool.depth(integrand) > kLeanMaxDepth || !antiderivative_shape_ok(pool, antiderivative, var, false)) return {};
  std::expected<Derivation, DiffError> d = diff(antiderivative, var, pool);
  if (!d) {
    // A stop by budget or cancellation is parked on the thread so that it can still be raised; the
    // other differentiation errors just mean no certificate.
    if (const auto* stop = std::get_if<DiffError::Stopped>(&d.error().value())) pending_budget_error_slot() = stop->error;
    return {};
  }
  const SimplifyResult s = simplify(integrand, pool);
  // Compares node ids, not mathematical values: a derivative that equals the integrand but is
  // written differently gives no certificate.
  if (d->value != s.value) return {};
  const std::string t = lean_from_derivation(d->log, d->value, true, var, pool);
  if (t.empty()) return {};
  const std::string fx = lean_term(pool, integrand), name = lean_name(symbol_name_or_x(pool, var)),
                    big_f = lean_term(pool, antiderivative);
  const std::string header = fmt::format(
      "-- ∫ {0} d{1} = {2}\n-- certified via the FTC derivative relation: deriv (fun {1} => {2}) {1} = {0}\n", fx, name,
      big_f);
  std::string out;
  // Places the comment after the imports and before the first example. An empty log has no step
  // marker, so the comment then goes at the end.
  if (const std::size_t p = t.find("-- Step 1"); p != std::string::npos) out = t.substr(0, p) + header + t.substr(p);
  else out = t + header;
  // lean_from_derivation scanned only its own text; the added comment brings in the integrand and
  // the antiderivative, which need the same check.
  if (mentions_sorry_or_admit(out)) return {};
  return out;
}

// Tries arctan, then a single base integrand, then a constant times a base, then a sum term by
// term. A constant on its own is in none of these, so x + 5 as a whole gives nothing. Sums
// recurse, and the caller keeps f within kLeanMaxDepth.
std::optional<LeanAntiderivative> lean_antiderivative(const ExprPool& pool, ExprId f, ExprId var, std::string_view name) {
  if (auto order = lean_arctan_order(pool, f, var))
    return lean_base_antiderivative(pool, LeanBaseIntegrand{LeanBaseKind::Arctan, 1, *order, f}, var, name);
  if (auto base = lean_classify_base(pool, f, var)) return lean_base_antiderivative(pool, *base, var, name);
  if (pool.kind(f) == NodeKind::Mul && pool.arity(f) == 2) {
    const ExprId c0 = pool.args(f)[0], c1 = pool.args(f)[1];
    const bool const_mul = lean_exact_number(pool, c0);
    if (!const_mul && !lean_exact_number(pool, c1)) return std::nullopt;
    const ExprId c = const_mul ? c0 : c1, base_node = const_mul ? c1 : c0;
    // The other factor must itself be a base integrand; there is no recursion here, so a constant
    // times a sum is refused.
    const std::optional<LeanBaseIntegrand> base = lean_classify_base_or_arctan(pool, base_node, var);
    if (!base) return std::nullopt;
    LeanAntiderivative b = lean_base_antiderivative(pool, *base, var, name);
    const std::string k = lean_term(pool, c);
    LeanAntiderivative r;
    // The constant stays on the side where the integrand has it: 3 * cos(x) uses const_mul and
    // cos(x) * 3 uses mul_const, in the proofs and in F, so the stated derivative has the
    // integrand's shape.
    const char* method = const_mul ? "const_mul" : "mul_const";
    r.deriv_proof = fmt::format("({0}).{1} ({2})", b.deriv_proof, method, k);
    r.integrable_proof = fmt::format("({0}).{1} ({2})", b.integrable_proof, method, k);
    r.antiderivative_at = [k, at = std::move(b.antiderivative_at), const_mul](std::string_view t) {
      return const_mul ? fmt::format("({0}) * ({1})", k, at(t)) : fmt::format("({0}) * ({1})", at(t), k);
    };
    return r;
  }
  if (pool.kind(f) == NodeKind::Add && pool.arity(f) >= 2) {
    std::optional<LeanAntiderivative> acc;
    // Folds from the left, so for three terms the proof is ((p1).add (p2)).add (p3) and F is
    // grouped the same way. One term without an antiderivative refuses the whole sum.
    for (ExprId term : pool.args(f)) {
      std::optional<LeanAntiderivative> r = lean_antiderivative(pool, term, var, name);
      if (!r) return std::nullopt;
      if (!acc) {
        acc = std::move(r);
        continue;
      }
      LeanAntiderivative sum;
      sum.deriv_proof = fmt::format("({0}).add ({1})", acc->deriv_proof, r->deriv_proof);
      sum.integrable_proof = fmt::format("({0}).add ({1})", acc->integrable_proof, r->integrable_proof);
      // Both closures are moved out of acc and r, so this must come after their proof texts were
      // read and before acc is overwritten.
      sum.antiderivative_at = [left = std::move(acc->antiderivative_at), right = std::move(r->antiderivative_at)](
                                  std::string_view t) { return fmt::format("({0}) + ({1})", left(t), right(t)); };
      acc = std::move(sum);
    }
    return acc;
  }
  return std::nullopt;
}

bool contains_infinity(const ExprPool& pool, ExprId node) {
  // Below node, through sums, products, calls and powers.
  const ExprId inf = lean_infinity(pool);
  // The infinity symbol itself gives false, which is why lean_definite_integral_certificate also
  // compares each bound with it.
  return node != inf && any_node(pool, node, [&](ExprId e) { return e == inf; });
}

// Infinite bounds are refused first, since the theorem used is about an interval between two real
// numbers, and then expressions too deep to print. What remains goes to the log certificate or to
// the antiderivative table.
std::string lean_definite_integral_certificate(const ExprPool& pool, ExprId f, ExprId var, ExprId a, ExprId b) {
  const ExprId inf = lean_infinity(pool);
  for (ExprId bound : {a, b})
    if (bound == inf || contains_infinity(pool, bound)) return {};
  for (ExprId e : {f, a, b})
    if (pool.depth(e) > kLeanMaxDepth) return {};
  // log of the bare variable branches off before the table, which has no entry for it: its proof
  // needs positive bounds, while the table's proofs hold on all of ℝ.
  if (pool.kind(f) == NodeKind::Func && pool.func_name(f) == "log" && pool.arity(f) == 1 && pool.args(f)[0] == var)
    return lean_log_integral_certificate(pool, f, var, a, b);
  const std::string n = lean_name(symbol_name_or_x(pool, var));
  const std::optional<LeanAntiderivative> r = lean_antiderivative(pool, f, var, n);
  if (!r) return {};
  const std::string A = lean_term(pool, a), B = lean_term(pool, b), I = lean_term(pool, f);
  // Passing the bare name n gives the body of F for the lambda; passing the printed bounds gives
  // its two values.
  const std::string fx = r->antiderivative_at(n), fb = r->antiderivative_at(B), fa = r->antiderivative_at(A);
  const std::string v = fmt::format("({0}) - ({1})", fb, fa);
  std::string text(kLeanHeaderInterval);
  text += fmt::format(
      "-- ∫ {0} in {1}..{2}, {3} = F {2} - F {1}   (F = fun {0} => {4})\n"
      "-- certified via the second FTC for interval integrals:\n"
      "--   intervalIntegral.integral_eq_sub_of_hasDerivAt (deriv F = f on uIcc) (IntervalIntegrable f)\n",
      n, A, B, I, fx);
  // The membership hypothesis is dropped with "_" because the table's derivatives hold at every
  // point. simpa brings the derivative from the proof into the integrand's form: for sin it turns
  // -(-sin x) into sin x.
  text += fmt::format(
      "example : ∫ {0} in ({1})..({2}), {3} = {4} := by\n"
      "  have hderiv : ∀ {0} ∈ Set.uIcc ({1}) ({2}),\n"
      "      HasDerivAt (fun ({0} : ℝ) => {5}) ({3}) {0} := by\n"
      "    intro {0} _\n"
      "    simpa using {6}\n"
      "  have hint : IntervalIntegrable (fun ({0} : ℝ) => {3}) MeasureTheory.volume ({1}) ({2}) :=\n"
      "    {7}\n"
      "  exact intervalIntegral.integral_eq_sub_of_hasDerivAt hderiv hint\n",
      n, A, B, I, v, fx, r->deriv_proof, r->integrable_proof);
  if (mentions_sorry_or_admit(text)) return {};
  return text;
}

}  // namespace talvoro
