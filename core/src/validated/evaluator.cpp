/*
 * Computes a Taylor model of an expression over a box by walking the expression with an explicit
 * stack. A box first becomes a TmDomain, which holds the expansion point and radius of each
 * variable, the order, the precision and the memo of finished nodes. The evaluator then turns
 * leaves into models, combines children in sums, products and powers, and sends function arguments
 * to the rule found by name. Finished models are stored in the memo, and parents read them there
 * by pointer. An error or a work stop ends the walk at once, leaving the models finished so far in
 * the memo.
 */
#include "validated/evaluator.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "validated/rules.hpp"
#include "validated/rule_support.hpp"
#include "validated/scalar.hpp"
#include "validated/work.hpp"

namespace talvoro {

namespace {

// One value per rule rather than per name: "log" and "ln" share Log, so the 34 names below map to
// 33 rules.
enum class EvalRule : std::uint8_t {
  Exp, Log, Sin, Cos, Tan, Erf, Erfc, Abs, Sqrt, Asin, Acos, Atan, Sinh, Cosh, Tanh, Asinh, Acosh, Atanh,
  Dilog, Gamma, Digamma, Trigamma, FresnelS, FresnelC, BesselJ0, BesselJ1, LambertW, Ei, Li, Ci, Chi, Si, Shi
};

struct NamedRule {
  std::string_view name;
  EvalRule rule;
};

// The function names with a Taylor-model rule (one argument each).
constexpr NamedRule kRules[] = {
    {"exp", EvalRule::Exp},         {"log", EvalRule::Log},           {"ln", EvalRule::Log},
    {"sin", EvalRule::Sin},         {"cos", EvalRule::Cos},           {"tan", EvalRule::Tan},
    {"erf", EvalRule::Erf},         {"erfc", EvalRule::Erfc},         {"abs", EvalRule::Abs},
    {"sqrt", EvalRule::Sqrt},       {"asin", EvalRule::Asin},         {"acos", EvalRule::Acos},
    {"atan", EvalRule::Atan},       {"sinh", EvalRule::Sinh},         {"cosh", EvalRule::Cosh},
    {"tanh", EvalRule::Tanh},       {"asinh", EvalRule::Asinh},       {"acosh", EvalRule::Acosh},
    {"atanh", EvalRule::Atanh},     {"dilog", EvalRule::Dilog},       {"gamma", EvalRule::Gamma},
    {"digamma", EvalRule::Digamma}, {"trigamma", EvalRule::Trigamma}, {"fresnels", EvalRule::FresnelS},
    {"fresnelc", EvalRule::FresnelC}, {"bessel_j0", EvalRule::BesselJ0}, {"bessel_j1", EvalRule::BesselJ1},
    {"lambert_w", EvalRule::LambertW}, {"Ei", EvalRule::Ei},          {"li", EvalRule::Li},
    {"Ci", EvalRule::Ci},           {"Chi", EvalRule::Chi},           {"Si", EvalRule::Si},
    {"Shi", EvalRule::Shi},
};
// Adding or removing a name breaks the build until this count is changed with it.
static_assert(std::size(kRules) == 34);

// The match is exact and case-sensitive: "Ei" has a rule, "ei" has none.
std::optional<EvalRule> rule_of(std::string_view name) {
  for (const NamedRule& r : kRules)
    if (r.name == name) return r.rule;
  return std::nullopt;
}

// Related functions share one implementation selected by a flag, order or kind, such as sine and
// cosine through tm_sin_cos. The return after the switch serves only a value outside the
// enumeration.
TmResult apply_rule(EvalRule rule, const TaylorModel& g) {
  switch (rule) {
    case EvalRule::Exp: return tm_exp(g);
    case EvalRule::Log: return tm_log(g);
    case EvalRule::Sin: return tm_sin_cos(g, true);
    case EvalRule::Cos: return tm_sin_cos(g, false);
    case EvalRule::Tan: return tm_tan(g);
    case EvalRule::Erf: return tm_erf(g);
    case EvalRule::Erfc: return tm_erfc(g);
    case EvalRule::Abs: return tm_abs(g);
    case EvalRule::Sqrt: return tm_sqrt(g);
    case EvalRule::Asin: return tm_asin(g);
    case EvalRule::Acos: return tm_acos(g);
    case EvalRule::Atan: return tm_atan(g);
    case EvalRule::Sinh: return tm_sinh_cosh(g, true);
    case EvalRule::Cosh: return tm_sinh_cosh(g, false);
    case EvalRule::Tanh: return tm_tanh(g);
    case EvalRule::Asinh: return tm_asinh(g);
    case EvalRule::Acosh: return tm_acosh(g);
    case EvalRule::Atanh: return tm_atanh(g);
    case EvalRule::Dilog: return tm_dilog(g);
    case EvalRule::Gamma: return tm_gamma(g);
    case EvalRule::Digamma: return tm_digamma(g);
    case EvalRule::Trigamma: return tm_trigamma(g);
    case EvalRule::FresnelS: return tm_fresnel(g, true);
    case EvalRule::FresnelC: return tm_fresnel(g, false);
    case EvalRule::BesselJ0: return tm_bessel_j(g, 0);
    case EvalRule::BesselJ1: return tm_bessel_j(g, 1);
    case EvalRule::LambertW: return tm_lambert_w(g);
    case EvalRule::Ei: return tm_ei(g);
    case EvalRule::Li: return tm_li(g);
    case EvalRule::Ci: return tm_ci(g);
    case EvalRule::Chi: return tm_chi(g);
    case EvalRule::Si: return tm_expint_series(g, ExpintKind::Si);
    case EvalRule::Shi: return tm_expint_series(g, ExpintKind::Shi);
  }
  return std::unexpected(ValidatedError::unsupported("function"));
}

// The kind's numeric value is the index, so this list has to keep the order of PredicateKind.
std::string_view predicate_name(PredicateKind k) {
  static constexpr std::string_view names[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne", "And", "Or", "Not", "True", "False"};
  return names[static_cast<int>(k)];
}

// Gives "[3, 7]" for two ids and "[]" for none.
std::string id_list(std::span<const ExprId> ids) {
  std::string s = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
  return s + "]";
}

// The structural rendering of a node without a rule: its kind and its fields.
std::string node_debug(const ExprPool& pool, ExprId id) {
  // Children appear as bare ids and are not rendered in turn, so the text does not grow with the
  // depth of the expression. A piecewise node with one branch reads "Piecewise { branches: [(3,
  // 4)], default: 5 }".
  switch (pool.kind(id)) {
    case NodeKind::Piecewise: {
      std::string s = "Piecewise { branches: [";
      const std::size_t n = pool.piecewise_branch_count(id);
      for (std::size_t i = 0; i < n; ++i)
        s += fmt::format("{}({}, {})", i ? ", " : "", pool.piecewise_condition(id, i), pool.piecewise_value(id, i));
      return s + fmt::format("], default: {} }}", pool.piecewise_default(id));
    }
    case NodeKind::Predicate:
      return fmt::format("Predicate {{ kind: {}, args: {} }}", predicate_name(pool.predicate_kind(id)),
                         id_list(pool.args(id)));
    case NodeKind::Forall:
      return fmt::format("Forall {{ var: {}, body: {} }}", pool.binder_var(id), pool.binder_body(id));
    case NodeKind::Exists:
      return fmt::format("Exists {{ var: {}, body: {} }}", pool.binder_var(id), pool.binder_body(id));
    case NodeKind::BigO: return fmt::format("BigO {{ arg: {} }}", pool.big_o_arg(id));
    case NodeKind::RootSum:
      return fmt::format("RootSum {{ poly: {}, var: {}, body: {} }}", pool.root_sum_poly(id), pool.root_sum_var(id),
                         pool.root_sum_body(id));
    default: return fmt::format("node {}", id);
  }
}

}  // namespace

// Looks at the name only. The evaluator separately refuses a function node that does not have
// exactly one argument.
bool has_taylor_rule(std::string_view name) { return rule_of(name).has_value(); }

// The position of a side in the box becomes the index of its variable in the models, so vars, mids
// and radii have to grow together. A side with lo = hi is accepted.
std::expected<TmDomain, ValidatedError> tm_domain_from_box(const ExprPool& pool, std::span<const AxisInterval> box,
                                                           std::size_t order, std::uint32_t prec) {
  if (box.empty()) return std::unexpected(ValidatedError::invalid("the box must constrain at least one variable"));
  if (order < 1 || order > kMaxTaylorOrder)
    return std::unexpected(ValidatedError::invalid(fmt::format("Taylor order must be in 1..={}", kMaxTaylorOrder)));
  TmDomain d{{}, {}, {}, &pool, {}, order, prec};
  for (const AxisInterval& side : box) {
    // This has to come before the order test: mpfr_greater_p is false when an operand is NaN, so a
    // NaN end would pass as lo <= hi.
    if (!mpfr_number_p(side.lo.get()) || !mpfr_number_p(side.hi.get()))
      return std::unexpected(ValidatedError::invalid("box endpoints must be finite (improper domains are not supported)"));
    if (mpfr_greater_p(side.lo.get(), side.hi.get()))
      return std::unexpected(ValidatedError::invalid("box interval has lo > hi"));
    Ball b = ball_from_endpoints(side.lo.get(), side.hi.get(), prec);
    d.vars.push_back(side.var);
    d.mids.push_back(std::move(b.mid));
    d.radii.push_back(std::move(b.rad));
  }
  return d;
}

// Takes midpoint and radius unchanged, which avoids a conversion from endpoints. None of the
// checks of tm_domain_from_box are made here, so the caller has to supply finite values and an
// order in range.
TmDomain tm_domain_exact(const ExprPool& pool, ExprId var, BigFloat mid, BigFloat rad, std::size_t order,
                         std::uint32_t prec) {
  TmDomain d{{var}, {}, {}, &pool, {}, order, prec};
  d.mids.push_back(std::move(mid));
  d.radii.push_back(std::move(rad));
  return d;
}

namespace {

// One node on the evaluation stack.
struct Frame {
  // The frame is keyed by node id, which is also the key of the finished model in the memo.
  ExprId id;
  // Separates the first visit from later returns to the frame, so that the memo lookup and the
  // set-up in start happen once.
  bool started = false;
  // For a power this is also its state: 1 while the base is evaluated, 2 once the exponent has
  // been requested or found to be a literal, 3 when acc holds e log x.
  std::size_t next = 0;                // the next child to evaluate
  std::optional<TaylorModel> acc;      // the running sum or product, or e log x of a power
  // Points into the domain's memo. The base of a power is held this way while its exponent is
  // evaluated and adds entries, so the memo must keep the addresses of its entries across
  // insertions.
  const TaylorModel* arg = nullptr;    // the argument of a function or the base of a power (memoised)
};

// Serves one run over a borrowed domain. The explicit stack keeps deeply nested expressions from
// exhausting the call stack.
class Evaluator {
 public:
  explicit Evaluator(TmDomain& d) : d_(d), pool_(*d.pool), n_(d.vars.size()) {}

  // For x + 2 the sum's frame starts with acc = 0 and pushes x. The model of x comes back through
  // ret, is absorbed, and the same happens for 2. When no child is left, complete hands over acc
  // and the frame is popped. The ret left when the stack runs empty is the root's model.
  std::expected<const TaylorModel*, ValidatedError> run(ExprId root) {
    stack_.push_back(Frame{root});
    const TaylorModel* ret = nullptr;
    while (!stack_.empty()) {
      // A stop inside a rule or a product shows here, before its model is used or memoised.
      if (!work_units(1)) return std::unexpected(work_stop_error());
      // This reference dies as soon as the stack grows or the frame is popped, which is why each
      // push below is followed by continue.
      Frame& f = stack_.back();
      if (!f.started) {
        // A subexpression that occurs several times is evaluated once. The memo belongs to the
        // domain, so later evaluations on the same domain reuse it too.
        if (!d_.memo.empty())
          if (auto it = d_.memo.find(f.id); it != d_.memo.end()) {
            ret = &it->second;
            stack_.pop_back();
            continue;
          }
        f.started = true;
        auto leaf = start(f);
        // The stop is tested before the result is looked at, so it takes precedence over an error
        // or a model produced while stopping.
        if (work_stopped()) return std::unexpected(work_stop_error());
        if (!leaf) return std::unexpected(std::move(leaf.error()));
        // Two levels are unpacked here: the outer one reports failure, and an empty inner one
        // means that the node has children to evaluate.
        if (*leaf) {
          ret = finish_node(f.id, std::move(**leaf));
          stack_.pop_back();
          continue;
        }
      }
      // ret carries the model of the child that has just finished. It is cleared after use,
      // otherwise the next pass would add or multiply the same child again.
      if (ret) {
        auto ok = absorb(f, *ret);
        ret = nullptr;
        if (!ok) return std::unexpected(std::move(ok.error()));
      }
      if (auto child = next_child(f)) {
        stack_.push_back(Frame{*child});
        continue;
      }
      auto done = complete(f);
      if (work_stopped()) return std::unexpected(work_stop_error());
      if (!done) return std::unexpected(std::move(done.error()));
      // The id is copied first because popping destroys the frame that f refers to.
      const ExprId id = f.id;
      stack_.pop_back();
      ret = finish_node(id, std::move(*done));
    }
    if (work_stopped()) return std::unexpected(work_stop_error());
    return ret;
  }

 private:
  std::size_t order() const { return d_.order; }
  std::uint32_t prec() const { return d_.prec; }

  // The model moves into the memo and the caller gets its address there, so nothing is copied on
  // the way to the parent.
  const TaylorModel* finish_node(ExprId id, TaylorModel m) {
    auto [it, fresh] = d_.memo.insert_or_assign(id, std::move(m));
    return &it->second;
  }

  TaylorModel constant(Ball b) const { return tm_constant(std::move(b), n_, order(), prec()); }

  // A leaf's model, or nothing for a node with children (whose accumulator is set up here).
  std::expected<std::optional<TaylorModel>, ValidatedError> start(Frame& f) {
    const ExprId id = f.id;
    const std::uint32_t p = prec();
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: {
        // Box variables are matched by id before the name is considered, so a variable called pi
        // that has a side in the box is treated as a variable and not as the constant.
        for (std::size_t i = 0; i < n_; ++i)
          if (d_.vars[i] == id) return tm_variable(i, d_.mids[i].get(), d_.radii[i].get(), n_, order(), p);
        const std::string_view name = pool_.symbol_name(id);
        if (name == "pi") return constant(pi_ball(p));
        return std::unexpected(ValidatedError::unbound(std::string(name)));
      }
      case NodeKind::Integer: {
        const IntRef z = pool_.integer(id);
        BigFloat v(p);
        // MPFR returns a nonzero ternary value when the result was rounded, and that flag tells
        // the ball whether the midpoint is exact. At 128 bits 2^128 is exact, while 2^128 + 1
        // needs 129 bits and is flagged.
        const int t = z.is_small() ? mpfr_set_si(v.get(), static_cast<long>(z.small_value()), MPFR_RNDN)
                                   : mpfr_set_z(v.get(), z.mpz(), MPFR_RNDN);
        return constant(ball_from_mpfr(std::move(v), t != 0, p));
      }
      case NodeKind::Rational: return constant(ball_from_rational(pool_.rational(id).get(), p));
      // A float literal is enclosed around its own value, whatever its precision.
      case NodeKind::Float: return constant(ball_from_float(pool_.float_value(id).get(), p));
      // The accumulator starts at the neutral element, so a sum without terms gives 0 and, below,
      // a product without factors gives 1.
      case NodeKind::Add: f.acc = tm_zero(n_, order(), p); return std::nullopt;
      case NodeKind::Mul: f.acc = constant(Ball::exact_one(p)); return std::nullopt;
      case NodeKind::Pow: return std::nullopt;
      case NodeKind::Func: {
        const std::size_t k = pool_.args(id).size();
        // The argument count is refused before any argument is evaluated. An unknown name is
        // reported only in complete, after its argument, so for nested unknown functions the
        // innermost is named.
        if (k != 1)
          return std::unexpected(ValidatedError::unsupported(fmt::format("function `{}` with {} arguments", pool_.func_name(id), k)));
        return std::nullopt;
      }
      default: return std::unexpected(ValidatedError::unsupported("expression node " + node_debug(pool_, id)));
    }
  }

  // Advances f.next as it hands out a child, so a call is not repeatable. An empty result means
  // that the node is ready for complete.
  std::optional<ExprId> next_child(Frame& f) {
    const ExprId id = f.id;
    switch (pool_.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        const auto args = pool_.args(id);
        if (f.next < args.size()) return args[f.next++];
        return std::nullopt;
      }
      case NodeKind::Pow: {
        if (f.next == 0) {
          ++f.next;
          return pool_.pow_base(id);
        }
        if (f.next == 1) {
          ++f.next;
          const ExprId e = pool_.pow_exp(id);
          const NodeKind k = pool_.kind(e);
          // Literal exponents get no model of their own; complete reads their value from the pool.
          // This keeps x^2 off the logarithm path, so its base may be negative or contain zero.
          if (k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float) return std::nullopt;
          return e;
        }
        return std::nullopt;
      }
      case NodeKind::Func:
        if (f.next == 0) {
          ++f.next;
          return pool_.args(id)[0];
        }
        return std::nullopt;
      default: return std::nullopt;
    }
  }

  // Combines a child's model into the frame.
  std::expected<void, ValidatedError> absorb(Frame& f, const TaylorModel& child) {
    // Children arrive in the order in which next_child requested them, and f.next tells the base
    // of a power from its exponent.
    switch (pool_.kind(f.id)) {
      case NodeKind::Add: f.acc = tm_add(*f.acc, child); break;
      case NodeKind::Mul: f.acc = tm_mul(*f.acc, child); break;
      case NodeKind::Pow:
        if (f.next == 1) {
          f.arg = &child;  // the base
        } else {
          // A non-constant exponent: exp(e log x).
          auto l = tm_log(*f.arg);
          if (!l) return std::unexpected(std::move(l.error()));
          f.acc = tm_mul(*l, child);
          f.next = 3;  // marks the product e log x as ready for exp
        }
        break;
      case NodeKind::Func: f.arg = &child; break;
      default: break;
    }
    return {};
  }

  // Runs once per node with children, after the last of them was absorbed. Sums and products are
  // already finished in acc, while powers and functions apply their rule here.
  TmResult complete(Frame& f) {
    const ExprId id = f.id;
    switch (pool_.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul: return std::move(*f.acc);
      case NodeKind::Pow: {
        if (f.next == 3) return tm_exp(*f.acc);
        const ExprId e = pool_.pow_exp(id);
        switch (pool_.kind(e)) {
          case NodeKind::Integer: {
            const IntRef z = pool_.integer(e);
            // The first positive exponent refused is 2^63 = 9223372036854775808.
            if (!z.fits_i64()) return std::unexpected(ValidatedError::unsupported("integer exponent does not fit in i64"));
            return tm_powi(*f.arg, z.to_i64());
          }
          // The exponent is passed as a ball because a value such as 1/3 has no exact binary form.
          // A float exponent takes the same real-power route even when its value is whole, as with
          // 2.0.
          case NodeKind::Rational: return tm_pow_real(*f.arg, ball_from_rational(pool_.rational(e).get(), prec()));
          case NodeKind::Float: return tm_pow_real(*f.arg, ball_from_float(pool_.float_value(e).get(), prec()));
          default: break;
        }
        // Not reached in a normal walk: a non-literal exponent sets f.next to 3 in absorb and
        // returns above.
        TALVORO_ASSERT(false, "power exponent evaluated");
        return std::unexpected(ValidatedError::unsupported("power"));
      }
      case NodeKind::Func: {
        const std::string_view name = pool_.func_name(id);
        const auto rule = rule_of(name);
        if (!rule) return std::unexpected(ValidatedError::unsupported(fmt::format("function `{}`", name)));
        return apply_rule(*rule, *f.arg);
      }
      default: return std::unexpected(ValidatedError::unsupported("expression node " + node_debug(pool_, id)));
    }
  }

  TmDomain& d_;
  const ExprPool& pool_;
  // The number of box variables. Every model built here is created with this count, so models of
  // different nodes can be combined.
  std::size_t n_;
  std::vector<Frame> stack_;
};

}  // namespace

// The returned pointer refers to an entry of domain.memo, so the domain has to outlive its use.
std::expected<const TaylorModel*, ValidatedError> tm_eval_in_place(TmDomain& domain, ExprId id) {
  ValidatedCall call;
  return call.finish(Evaluator(domain).run(id));
}

// Copies the model out of the memo, so the result remains usable after the domain is gone, while
// the memo entry stays for later calls.
std::expected<TaylorModel, ValidatedError> tm_eval(TmDomain& domain, ExprId id) {
  auto m = tm_eval_in_place(domain, id);
  if (!m) return std::unexpected(std::move(m.error()));
  return **m;
}

}  // namespace talvoro
