// The driver of the Fourier transform: entries, recursion over sums and products, the product
// rules (one-sided exponential, modulation) and the clean-up of results.
#include "transform/fourier.hpp"

#include <string>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "simplify/rule_support.hpp"
#include "transform/building_blocks.hpp"
#include "transform/side_conditions.hpp"

namespace talvoro {

namespace {

using FourierResult = std::expected<ExprId, FourierTransformError>;

// The root call has depth 0 and the test is depth > 32, so 33 nested levels are admitted. Terms of
// one sum share a level, so a wide sum costs no more depth than a narrow one.
constexpr unsigned kFourierMaxDepth = 32;

FourierResult fourier_no_rule(std::string m) { return std::unexpected(FourierTransformError::no_rule(std::move(m))); }
FourierResult fourier_stopped() { return fourier_no_rule(std::string(kTransformStoppedMessage)); }

constexpr std::string_view kOneSidedRejected = "θ(x)·g(x): g is not a recognised one-sided exponential";

// State of one transform run: the branches of the recursion share one sc and add their conditions
// to it. The pool and sc are held by reference and must outlive the call object.
struct FourierCall {
  const ExprPool& pool;
  ExprId x;
  ExprId xi;
  SideConditions& sc;

  FourierResult fourier_rec(ExprId f, unsigned depth);
  FourierResult fourier_product(const IdList& factors, unsigned depth);
  FourierResult one_sided(ExprId r);
};

FourierResult FourierCall::fourier_rec(ExprId f, unsigned depth) {
  if (!transform_checkpoint()) return fourier_stopped();
  if (depth > kFourierMaxDepth) return fourier_no_rule("recursion depth exceeded");
  // A constant c transforms to c·δ(ξ). This also ends the recursion when a product rule has used
  // up the x-dependent factors.
  if (!occurs_in(pool, f, x)) return mul(pool, {f, func1(pool, "diracdelta", xi)});
  if (auto l = fourier_lorentzian(pool, f, x, xi, sc)) return std::move(*l);
  switch (pool.kind(f)) {
    case NodeKind::Add: {
      IdList parts;
      for (ExprId t : pool.args(f)) {
        // By linearity the terms are transformed one by one; a term without a rule fails the whole
        // sum, so no partial result comes back.
        auto r = fourier_rec(t, depth + 1);
        if (!r) return r;
        parts.push_back(*r);
      }
      return add(pool, std::move(parts));
    }
    case NodeKind::Mul: {
      const auto a = pool.args(f);
      return fourier_product(IdList(a.begin(), a.end()), depth);
    }
    case NodeKind::Func:
      if (pool.arity(f) == 1) return fourier_function(pool, pool.func_name(f), pool.args(f)[0], x, xi, sc);
      break;
    default: break;
  }
  return fourier_no_rule(transform_text(pool, f));
}

// θ(x)·e^{−ax} → 1/(a + 2πiξ); r is what multiplies θ(x).
FourierResult FourierCall::one_sided(ExprId r) {
  // r must be a single exp node. If more than one x-dependent factor stands beside θ(x), r is a
  // product and is refused here.
  const auto u = func1_arg(pool, r, "exp");
  if (!u) return fourier_no_rule(std::string(kOneSidedRejected));
  const auto kc = affine_in(pool, *u, x);
  if (!kc) return fourier_no_rule("one-sided exp: non-affine");
  // A constant in the exponent is not split off: e^{−3x+b} has c = b and is refused.
  if (!is_int_literal(pool, kc->c, 0) || is_int_literal(pool, kc->k, 0))
    return fourier_no_rule(std::string(kOneSidedRejected));
  // For θ(x)·e^{−3x} the exponent gives k = −3, so −1·(−3) simplifies to a = 3 before its sign is
  // judged, and the result is (3 + 2πiξ)^(−1).
  const ExprId a = simplified(pool, neg_expr(pool, kc->k));
  if (auto ok = require_positive_rate(pool, a, "one-sided exponential θ(x)·e^{−a x}", sc); !ok)
    return std::unexpected(std::move(ok.error()));
  const ExprId two_pi_i_xi = mul(pool, {int_expr(pool, 2), simp::pi_symbol(pool), imaginary_unit(pool), xi});
  return recip_expr(pool, add(pool, {a, two_pi_i_xi}));
}

FourierResult FourierCall::fourier_product(const IdList& factors, unsigned depth) {
  const unsigned next = depth + 1;
  // Factors free of x go to k and are multiplied back at the end; the rules see d alone.
  // 3·a·θ(x)·e^{−x} gives k = [3, a] and d = [θ(x), e^{−x}].
  IdList k, d;
  for (ExprId f : factors) (occurs_in(pool, f, x) ? d : k).push_back(f);
  if (d.empty()) return fourier_rec(product_of(pool, std::move(k)), next);

  std::optional<ExprId> part;
  // One-sided exponential: θ(x) itself times an exponential.
  for (std::size_t i = 0; i < d.size() && !part; ++i) {
    const auto arg = func1_arg(pool, d[i], "heaviside");
    if (!arg || *arg != x) continue;
    const ExprId r = product_without(pool, d, i);
    // The empty product is 1, so θ(x) stands alone in d and is left to the later steps. With a
    // cofactor, a failure of one_sided is final and modulation is not tried.
    if (is_int_literal(pool, r, 1)) break;
    auto g = one_sided(r);
    if (!g) return g;
    part = *g;
  }
  // Modulation: F{e^{2πiνx}·h(x)}(ξ) = H(ξ − ν).
  if (!part) {
    for (std::size_t i = 0; i < d.size(); ++i) {
      const auto nu = modulation_frequency(pool, d[i], x);
      if (!nu) continue;
      // The rest of d is transformed first and then shifted. A lone e^{2πi·3x} leaves the product
      // 1, whose transform δ(ξ) becomes δ(ξ − 3). Further modulation factors are peeled off in the
      // recursion, one per level.
      auto g = fourier_rec(product_without(pool, d, i), next);
      if (!g) return g;
      const auto moved = subs_one(pool, *g, xi, simplified(pool, add(pool, {xi, neg_expr(pool, *nu)})));
      if (!moved) return fourier_stopped();
      part = *moved;
      break;
    }
  }
  if (!part) {
    // Two or more x-dependent factors that matched no rule are refused, and the message shows them
    // without the constants in k. A single one is transformed by itself.
    if (d.size() >= 2) return fourier_no_rule(transform_text(pool, product_of(pool, d)));
    auto g = fourier_rec(d[0], next);
    if (!g) return g;
    part = *g;
  }
  if (k.empty()) return *part;
  return mul(pool, {product_of(pool, std::move(k)), *part});
}

}  // namespace

// Looks for a literal −1 among the operands: −1·a·b gives a·b, while −2·a gives nothing.
std::optional<ExprId> strip_negation(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Mul) return std::nullopt;
  const auto ops = pool.args(e);
  const ExprId minus_one = int_expr(pool, -1);
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (ops[i] == minus_one) return product_without(pool, ops, i);
  return std::nullopt;
}

// Rewrites bottom-up and keeps one result per node in done, so a shared sub-expression is handled
// once. Operands must come before their parents in order, or done.at would throw.
ExprId fourier_normalise(const ExprPool& pool, ExprId e) {
  IdList order = postorder_list(pool, e);
  absl::flat_hash_map<ExprId, ExprId> done;
  done.reserve(order.size());
  const ExprId one = int_expr(pool, 1);
  const auto norm = [&](ExprId id) { return done.at(id); };
  for (ExprId id : order) {
    ExprId out = id;
    switch (pool.kind(id)) {
      case NodeKind::Add: {
        IdList terms;
        for (ExprId a : pool.args(id)) terms.push_back(norm(a));
        out = add(pool, std::move(terms));
        break;
      }
      case NodeKind::Mul: {
        // Factors that have become 1 are dropped, such as an exp(0) rewritten earlier in the walk;
        // if none is left, product_of gives 1.
        IdList kept;
        for (ExprId a : pool.args(id))
          if (norm(a) != one) kept.push_back(norm(a));
        out = product_of(pool, std::move(kept));
        break;
      }
      case NodeKind::Pow: {
        const ExprId b = norm(pool.pow_base(id));
        const ExprId k = pool.pow_exp(id);
        if (b == one) {
          out = one;
          break;
        }
        if (pool.kind(k) == NodeKind::Integer) {
          // An even power hides the sign: (−1·u)² becomes u² and (−1·u)^(−2) becomes u^(−2). An
          // exponent outside the int64 range fails fits_i64 and leaves the base as it is.
          const IntRef v = pool.integer(k);
          if (v.fits_i64() && v.to_i64() % 2 == 0)
            if (auto m = strip_negation(pool, b)) {
              // m is new: normalise it on its own (it is a product of normalised operands).
              out = pow(pool, fourier_normalise(pool, *m), k);
              break;
            }
        }
        out = pow(pool, b, k);
        break;
      }
      case NodeKind::Func: {
        const auto args = pool.args(id);
        const std::string_view name = pool.func_name(id);
        if (args.size() == 1 && name == "exp") {
          const ExprId a = norm(args[0]);
          out = a == int_expr(pool, 0) ? one : func1(pool, "exp", a);
          break;
        }
        if (args.size() == 1 && (name == "diracdelta" || name == "abs")) {
          const ExprId a = norm(args[0]);
          // Both functions are even, so δ(−1·x) becomes δ(x) and |−1·x| becomes |x|.
          const auto m = strip_negation(pool, a);
          const ExprId arg = m ? fourier_normalise(pool, *m) : a;
          out = pool.intern_func(name, std::span<const ExprId>(&arg, 1));
          break;
        }
        IdList na;
        for (ExprId a : args) na.push_back(norm(a));
        out = pool.intern_func(name, na);
        break;
      }
      default: break;
    }
    done.emplace(id, out);
  }
  return done.at(e);
}

std::expected<TransformValue, FourierTransformError> fourier_transform_core(const ExprPool& pool, ExprId f, ExprId x,
                                                                            ExprId xi) {
  if (x == xi) return std::unexpected(FourierTransformError::same_variable());
  // A stop left by an earlier run on this thread would make the first checkpoint fail, so the slot
  // is emptied before the recursion starts.
  pending_budget_error_slot().reset();
  SideConditions sc;
  FourierCall call{pool, x, xi, sc};
  auto r = call.fourier_rec(f, 0);
  if (!r) return std::unexpected(std::move(r.error()));
  const ExprId value = fourier_normalise(pool, simplified(pool, *r));
  // Must come after simplified(), which returns no sign of a stop; without this test a
  // half-simplified value would pass as a success.
  if (!transform_checkpoint()) return std::unexpected(FourierTransformError::no_rule(std::string(kTransformStoppedMessage)));
  return TransformValue{value, sc.take()};
}

// Uses f(x) = F{g}(−x): the forward transform runs from ξ to x, then x is replaced by −x. For g =
// 1 this gives δ(x), then δ(−1·x), which fourier_normalise turns back into δ(x). The facts of the
// forward run are kept unchanged.
std::expected<TransformValue, FourierTransformError> inverse_fourier_core(const ExprPool& pool, ExprId g, ExprId xi,
                                                                          ExprId x) {
  if (xi == x) return std::unexpected(FourierTransformError::same_variable());
  auto forward = fourier_transform_core(pool, g, xi, x);
  if (!forward) return forward;
  const auto flipped = subs_one(pool, forward->value, x, neg_expr(pool, x));
  if (!flipped) return std::unexpected(FourierTransformError::no_rule(std::string(kTransformStoppedMessage)));
  forward->value = fourier_normalise(pool, simplified(pool, *flipped));
  if (!transform_checkpoint()) return std::unexpected(FourierTransformError::no_rule(std::string(kTransformStoppedMessage)));
  return forward;
}

std::expected<ExprId, FourierTransformError> fourier_transform(const ExprPool& pool, ExprId f, ExprId x, ExprId xi) {
  // Recording an empty set first keeps the facts of an earlier call from standing as the result of
  // one that fails.
  record_transform_side_conditions({});
  // Equal variables skip the symbol check so that the core answers same_variable for them.
  if (x != xi) {
    if (auto refusal = transform_variable_refusal(pool, x, "space"))
      return std::unexpected(FourierTransformError::no_rule(std::move(*refusal)));
  }
  auto r = fourier_transform_core(pool, f, x, xi);
  if (!r) return std::unexpected(std::move(r.error()));
  record_transform_side_conditions(std::move(r->facts));
  return r->value;
}

// Here ξ is the variable integrated over, so it is the one that must be a symbol. Facts are
// recorded after success, as in the forward entry.
std::expected<ExprId, FourierTransformError> inverse_fourier_transform(const ExprPool& pool, ExprId g, ExprId xi,
                                                                       ExprId x) {
  record_transform_side_conditions({});
  if (xi != x) {
    if (auto refusal = transform_variable_refusal(pool, xi, "frequency"))
      return std::unexpected(FourierTransformError::no_rule(std::move(*refusal)));
  }
  auto r = inverse_fourier_core(pool, g, xi, x);
  if (!r) return std::unexpected(std::move(r.error()));
  record_transform_side_conditions(std::move(r->facts));
  return r->value;
}

}  // namespace talvoro
