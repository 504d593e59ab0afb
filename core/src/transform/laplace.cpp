// The forward Laplace transform by table and recursion.
#include "transform/laplace.hpp"

#include <string>
#include <utility>

#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "transform/building_blocks.hpp"
#include "transform/side_conditions.hpp"

namespace talvoro {

namespace {

using LaplaceResult = std::expected<ExprId, LaplaceTransformError>;

// The outermost call has depth 0, and a call at depth 33 is refused. This bounds the mutual
// recursion of laplace_rec and laplace_product.
constexpr unsigned kLaplaceMaxDepth = 32;

LaplaceResult laplace_no_rule(std::string m) { return std::unexpected(LaplaceTransformError::no_rule(std::move(m))); }
LaplaceResult laplace_stopped() { return laplace_no_rule(std::string(kTransformStoppedMessage)); }

struct LaplaceCall {
  const ExprPool& pool;
  ExprId t;
  ExprId s;
  SideConditions& sc;

  LaplaceResult laplace_rec(ExprId f, unsigned depth);
  LaplaceResult laplace_function(std::string_view name, ExprId arg);
  LaplaceResult laplace_product(ExprId g, unsigned depth);

  // exp(−a·s), the factor of a shift by a.
  ExprId shift_factor(ExprId a) { return func1(pool, "exp", simplified(pool, neg_expr(pool, mul(pool, {a, s})))); }
};

// Dispatches on the shape of f and returns a largely unsimplified result, which laplace_core
// simplifies once at the end. A failure in any part is passed up unchanged.
LaplaceResult LaplaceCall::laplace_rec(ExprId f, unsigned depth) {
  if (!transform_checkpoint()) return laplace_stopped();
  if (depth > kLaplaceMaxDepth) return laplace_no_rule("recursion depth exceeded");
  // Anything free of t counts as a constant, so the cases below can rely on t occurring in f.
  if (!occurs_in(pool, f, t)) return mul(pool, {f, recip_expr(pool, s)});
  if (f == t) return recip_expr(pool, pow(pool, s, int_expr(pool, 2)));
  switch (pool.kind(f)) {
    case NodeKind::Add: {
      IdList parts;
      for (ExprId term : pool.args(f)) {
        auto r = laplace_rec(term, depth + 1);
        if (!r) return r;
        parts.push_back(*r);
      }
      return add(pool, std::move(parts));
    }
    case NodeKind::Mul: {
      IdList k, d;
      // Constant factors are pulled out first, so the product rules see only factors that contain
      // t. That group cannot be empty, because f itself contains t.
      for (ExprId factor : pool.args(f)) (occurs_in(pool, factor, t) ? d : k).push_back(factor);
      auto g = laplace_product(product_of(pool, std::move(d)), depth);
      if (!g) return g;
      if (k.empty()) return *g;
      return mul(pool, {product_of(pool, std::move(k)), *g});
    }
    case NodeKind::Pow: {
      // Only powers of t itself are tabulated; (t + 1)² leaves the switch and ends in the no-rule
      // error.
      if (pool.pow_base(f) != t) break;
      const auto n = small_nonneg_int(pool, pool.pow_exp(f));
      if (!n) return laplace_no_rule("t^e with non-integer exponent: " + transform_text(pool, f));
      // n!/s^(n+1)
      const auto fact = factorial_expr(pool, *n);
      if (!fact) return laplace_stopped();
      // The exponent n + 1 is formed as a big integer so that it cannot wrap. For t³ the result is
      // 6/s⁴.
      BigInt n1 = BigInt::from_u64(*n);
      mpz_add_ui(n1.get(), n1.get(), 1);
      return mul(pool, {*fact, recip_expr(pool, pow(pool, s, integer_to_expr(pool, std::move(n1))))});
    }
    case NodeKind::Func:
      if (pool.arity(f) == 1) return laplace_function(pool.func_name(f), pool.args(f)[0]);
      break;
    default: break;
  }
  return laplace_no_rule(transform_text(pool, f));
}

// Table lookup for a function of one argument, read as k·t + c; an argument that is not affine in
// t has no entry.
LaplaceResult LaplaceCall::laplace_function(std::string_view name, ExprId arg) {
  const std::string nm(name);
  const auto kc = affine_in(pool, arg, t);
  if (name == "exp") {
    if (!kc) return laplace_no_rule("exp of non-affine argument: " + transform_text(pool, arg));
    // The offset must be the literal 0; a symbolic offset is refused as well, even if it could
    // turn out to be zero.
    if (!is_int_literal(pool, kc->c, 0)) return laplace_no_rule("exp(a t + b): nonzero constant offset");
    return recip_expr(pool, add(pool, {s, neg_expr(pool, kc->k)}));
  }
  if (name == "sin" || name == "cos" || name == "sinh" || name == "cosh") {
    if (!kc) return laplace_no_rule(nm + " of non-affine argument: " + transform_text(pool, arg));
    if (!is_int_literal(pool, kc->c, 0) || is_int_literal(pool, kc->k, 0))
      return laplace_no_rule(nm + "(b t): argument must be a nonzero multiple of t");
    const ExprId k = kc->k;
    // b² without squaring a square root: (x^(1/2))² is x.
    ExprId b2;
    if (pool.kind(k) == NodeKind::Pow && pool.pow_exp(k) == rational_to_expr(pool, BigRat::from_i64(1, 2)))
      b2 = pool.pow_base(k);
    else
      b2 = simplified(pool, pow(pool, k, int_expr(pool, 2)));
    const bool hyperbolic = name == "sinh" || name == "cosh";
    // The sign of b² separates the two families: sin(2t) gives 2/(s² + 4) and sinh(2t) gives 2/(s²
    // − 4).
    const ExprId den = recip_expr(pool, add(pool, {pow(pool, s, int_expr(pool, 2)), hyperbolic ? neg_expr(pool, b2) : b2}));
    const ExprId num = (name == "sin" || name == "sinh") ? k : s;
    return mul(pool, {num, den});
  }
  if (name == "heaviside" || name == "diracdelta") {
    if (!kc) return laplace_no_rule(nm + " of non-affine argument: " + transform_text(pool, arg));
    if (!is_int_literal(pool, kc->k, 1)) return laplace_no_rule(nm + "(c·t − a): coefficient of t must be 1");
    // The argument is t − a, so a = −c: heaviside(t − 3) has c = −3, a = 3 and gives e^{−3s}/s.
    const ExprId a = simplified(pool, neg_expr(pool, kc->c));
    // A returned text means that a ≥ 0 is refuted and ends the lookup. A shift that stays
    // undecided is recorded in sc, and the result rests on it.
    if (auto refuted = check_unilateral_shift(pool, a, sc)) return laplace_no_rule(std::move(*refuted));
    const ExprId p = shift_factor(a);
    return name == "heaviside" ? mul(pool, {p, recip_expr(pool, s)}) : p;
  }
  return laplace_no_rule(nm + "(...)");
}

// Tries three theorems in a fixed order. The first factor that fits is removed, the rest goes back
// to laplace_rec, and the theorem is applied to the transform that returns, so further special
// factors are handled deeper in the recursion.
LaplaceResult LaplaceCall::laplace_product(ExprId g, unsigned depth) {
  const IdList factors = factor_list(pool, g);

  // 1. Frequency shift: L{e^{kt}·h(t)}(s) = H(s − k).
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const auto u = func1_arg(pool, factors[i], "exp");
    if (!u) continue;
    const auto kc = affine_in(pool, *u, t);
    // An exponential with an offset or a non-affine argument is passed over, not refused, so that
    // another factor can still match.
    if (!kc || !is_int_literal(pool, kc->c, 0) || is_int_literal(pool, kc->k, 0)) continue;
    auto r = laplace_rec(product_without(pool, factors, i), depth + 1);
    if (!r) return r;
    const ExprId shifted = simplified(pool, add(pool, {s, neg_expr(pool, kc->k)}));
    // The shift is applied to the finished transform of the rest. In 5·exp(2t) the rest is 1,
    // whose transform 1/s becomes 1/(s − 2).
    const auto out = subs_one(pool, *r, s, shifted);
    if (!out) return laplace_stopped();
    return *out;
  }

  // 2. Second shift: L{θ(t − a)·h(t)} = e^{−as}·L{h(t + a)}.
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const auto u = func1_arg(pool, factors[i], "heaviside");
    if (!u) continue;
    const auto kc = affine_in(pool, *u, t);
    if (!kc || !is_int_literal(pool, kc->k, 1)) continue;
    const ExprId a = simplified(pool, neg_expr(pool, kc->c));
    if (auto refuted = check_unilateral_shift(pool, a, sc)) return laplace_no_rule(std::move(*refuted));
    const ExprId p = shift_factor(a);
    const ExprId m = product_without(pool, factors, i);
    if (is_int_literal(pool, m, 1)) return mul(pool, {p, recip_expr(pool, s)});
    // The step is moved to the origin by replacing t with t + a in the rest. For θ(t − 2)·t the
    // rest becomes t + 2, which gives e^{−2s}·(1/s² + 2/s).
    const auto moved = subs_one(pool, m, t, simplified(pool, add(pool, {t, a})));
    if (!moved) return laplace_stopped();
    auto r = laplace_rec(simplified(pool, *moved), depth + 1);
    if (!r) return r;
    return mul(pool, {p, *r});
  }

  // 3. Frequency differentiation: L{tⁿ·h(t)} = (−1)ⁿ·Hⁿ(s).
  for (std::size_t i = 0; i < factors.size(); ++i) {
    std::uint64_t n = 0;
    if (factors[i] == t) {
      n = 1;
    } else if (pool.kind(factors[i]) == NodeKind::Pow && pool.pow_base(factors[i]) == t) {
      const auto e = small_nonneg_int(pool, pool.pow_exp(factors[i]));
      // An exponent of 0 would remove a factor without any differentiation to do, and other
      // unsuitable exponents do not fit the theorem, so both are skipped.
      if (!e || *e == 0) continue;
      n = *e;
    } else {
      continue;
    }
    auto r = laplace_rec(product_without(pool, factors, i), depth + 1);
    if (!r) return r;
    ExprId acc = *r;
    // Differentiates the transform of the rest n times. For t·sin(2t), 2/(s² + 4) becomes −4s/(s²
    // + 4)², and the odd n flips the sign to 4s/(s² + 4)².
    for (std::uint64_t j = 0; j < n; ++j) {
      if (!transform_checkpoint()) return laplace_stopped();
      auto d = diff(acc, s, pool);
      if (!d) {
        // A derivative that was stopped is reported as a stop and its error parked, so it is not
        // mistaken for a missing rule.
        if (const auto* stop = std::get_if<DiffError::Stopped>(&d.error().value())) {
          if (!transform_stop_parked()) pending_budget_error_slot() = stop->error;
          return laplace_stopped();
        }
        return laplace_no_rule("frequency-diff failed");
      }
      acc = d->value;
    }
    return mul(pool, {int_expr(pool, n % 2 == 1 ? -1 : 1), acc});
  }

  // A lone factor such as the sin(3t) of 5·sin(3t) goes back to the table. A product that matched
  // no theorem must fail here, because laplace_rec would hand the same product straight back.
  if (pool.kind(g) != NodeKind::Mul) return laplace_rec(g, depth + 1);
  return laplace_no_rule(transform_text(pool, g));
}

}  // namespace

std::expected<TransformValue, LaplaceTransformError> laplace_core(const ExprPool& pool, ExprId f, ExprId t, ExprId s) {
  pending_budget_error_slot().reset();
  SideConditions sc;
  LaplaceCall call{pool, t, s, sc};
  auto r = call.laplace_rec(f, 0);
  if (!r) return std::unexpected(std::move(r.error()));
  const ExprId value = simplified(pool, *r);
  // Checked after simplification too, so that a stop raised late does not let an unfinished value
  // pass as a result.
  if (!transform_checkpoint()) return std::unexpected(LaplaceTransformError::no_rule(std::string(kTransformStoppedMessage)));
  return TransformValue{value, sc.take()};
}

std::expected<ExprId, LaplaceTransformError> laplace_transform(const ExprPool& pool, ExprId f, ExprId t, ExprId s) {
  if (t == s) return std::unexpected(LaplaceTransformError::same_variable());
  record_transform_side_conditions({});
  if (auto refusal = transform_variable_refusal(pool, t, "time"))
    return std::unexpected(LaplaceTransformError::no_rule(std::move(*refusal)));
  auto r = laplace_core(pool, f, t, s);
  if (!r) return std::unexpected(std::move(r.error()));
  // The register is filled only on success; after any later failure than the same-variable one it
  // stays empty, as cleared above.
  record_transform_side_conditions(std::move(r->facts));
  return r->value;
}

}  // namespace talvoro
