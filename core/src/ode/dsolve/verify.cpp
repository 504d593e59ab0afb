#include "ode/dsolve/verify.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/cancel_expr.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/stop.hpp"
#include "series/series.hpp"

namespace talvoro {

// ---------------------------------------------------------------- sample evaluators

std::optional<double> sample_eval_real(const ExprPool& pool, ExprId expr, const RealBindings& bindings) {
  auto r = eval_f64_opt(expr, bindings, pool);
  if (!r) {
    ode_detail::note_stop(BudgetError(r.error()));
    return std::nullopt;
  }
  return *r;
}

std::optional<Cplx> sample_eval_complex(const ExprPool& pool, ExprId expr, const ComplexBindings& bindings) {
  ComplexMemo memo;
  auto r = eval_complex_rec(expr, pool, bindings, memo);
  if (r) return *r;
  const EvalError& e = r.error();
  if (const BudgetTimeError* stop = e.stop()) {
    ode_detail::note_stop(BudgetError(*stop));
    return std::nullopt;
  }
  // A pole (0 to a negative power) or an overflowing reciprocal is a non-finite value; every
  // other refusal (unknown function, unbound symbol, a point on a branch cut) cannot be
  // evaluated.
  if (e.is<EvalError::ZeroToNegativePower>() || e.is<EvalError::NonFinite>())
    return Cplx{std::numeric_limits<double>::infinity(), 0.0};
  return std::nullopt;
}

RealBindings sample_bindings(std::span<const ExprId> symbols, std::size_t offset, std::span<const double> values) {
  RealBindings b;
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < symbols.size(); ++i) b[symbols[i]] = values[(offset + i) % n];
  return b;
}

// ---------------------------------------------------------------- tallies

std::string SampleTally::text() const {
  if (unevaluable) return "residual contains a construct the sampler cannot evaluate";
  return fmt::format(
      "samples: {} agreeing, {} disagreeing, {} candidate blow-ups at a regular point, {} skipped (ODE singular), {} "
      "skipped (unknown construct)",
      agreeing, disagreeing, blow_ups, skipped_singular, skipped_unknown);
}

std::string ParameterSweepTally::text() const {
  return fmt::format("{}; {} parameter sets agreeing, {} with no resolved sample", samples.text(), sets_agreeing,
                     sets_unresolved);
}

// ---------------------------------------------------------------- parameters

IdList verification_parameters(const ExprPool& pool, const DsolveProblem& problem, std::span<const ExprId> exprs,
                               std::span<const ExprId> constants) {
  IdList found;
  for (ExprId e : exprs) collect_free_symbols(pool, e, found);
  absl::flat_hash_set<ExprId> excluded{problem.x, problem.y};
  for (ExprId d : problem.derivs) excluded.insert(d);
  for (ExprId c : constants) excluded.insert(c);
  std::vector<std::pair<std::string, ExprId>> keyed;
  for (ExprId s : found)
    if (!excluded.contains(s)) keyed.emplace_back(expr_text(pool, s), s);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  IdList out;
  for (const auto& [text, id] : keyed)
    if (out.empty() || out.back() != id) out.push_back(id);
  return out;
}

namespace {

bool verify_is_finite(const Cplx& z) { return std::isfinite(z.re) && std::isfinite(z.im); }
double verify_modulus(const Cplx& z) { return std::hypot(z.re, z.im); }

std::string parameter_list_text(const ExprPool& pool, const IdList& params) {
  if (params.empty()) return "(none: a complex-valued residual)";
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ", ";
    out += expr_text(pool, params[i]);
  }
  return out;
}

bool mentions_imaginary_unit(const ExprPool& pool, ExprId expr) {
  return any_node(pool, expr, [&](ExprId e) {
    return pool.kind(e) == NodeKind::Symbol && pool.symbol_name(e) == "I" && pool.symbol_commutative(e);
  });
}

// The problem with the bindings of one sample.
struct VerifyContext {
  const ExprPool& pool;
  const DsolveProblem& problem;
  const IdList& derivatives;  // D0 (the candidate), D1 … DK
};

// Whether F takes a finite real value at one of the probes above x.
bool ode_regular_at(const ExprPool& pool, const DsolveProblem& problem, const RealBindings& bindings, double x) {
  for (double c : kRegularityProbeValues) {
    RealBindings b = bindings;
    b[problem.x] = x;
    b[problem.y] = c;
    for (std::size_t i = 0; i < problem.derivs.size(); ++i) b[problem.derivs[i]] = c + 0.25 * static_cast<double>(i + 1);
    const std::optional<double> v = sample_eval_real(pool, problem.equation, b);
    if (v && std::isfinite(*v)) return true;
  }
  return false;
}

bool ode_regular_at_complex(const ExprPool& pool, const DsolveProblem& problem, const ComplexBindings& bindings) {
  for (double c : kRegularityProbeValues) {
    ComplexBindings b = bindings;
    b[problem.y] = Cplx{c, 0.0};
    for (std::size_t i = 0; i < problem.derivs.size(); ++i)
      b[problem.derivs[i]] = Cplx{c + 0.25 * static_cast<double>(i + 1), 0.0};
    const std::optional<Cplx> v = sample_eval_complex(pool, problem.equation, b);
    if (v && verify_is_finite(*v)) return true;
  }
  return false;
}

// The size of the terms of e at a sample: the sums of the moduli of the terms of its sums, through
// products and positive integer powers, and the modulus of its value elsewhere (`modulus` gives
// the modulus of a sub-expression's value, or nothing). Rounding in evaluating e is relative to
// this size, whatever e's own value: a·y'' + b·y is as large as its larger term, and
// x²·(y'' + y) as x² times the larger of |y''| and |y|.
template <class Modulus>
std::optional<double> term_size(const ExprPool& pool, ExprId e, const Modulus& modulus) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool sum = pool.kind(e) == NodeKind::Add;
      double acc = sum ? 0.0 : 1.0;
      for (ExprId c : pool.args(e)) {
        const std::optional<double> v = term_size(pool, c, modulus);
        if (!v) return std::nullopt;
        acc = sum ? acc + *v : acc * *v;
      }
      return acc;
    }
    case NodeKind::Pow:
      if (pool.kind(pool.pow_exp(e)) == NodeKind::Integer && pool.integer(pool.pow_exp(e)).sign() > 0) {
        const std::optional<double> b = term_size(pool, pool.pow_base(e), modulus);
        const std::optional<double> n = sample_eval_real(pool, pool.pow_exp(e), RealBindings{});
        if (!b || !n) return std::nullopt;
        return std::pow(*b, *n);
      }
      return modulus(e);
    default: return modulus(e);
  }
}

// Whether a finite residual r agrees at a real sample: |r| ≤ 10⁻⁷·m, m the size of the terms of
// the equation (term_size) with the candidate and its derivatives put in. The residual of terms of size 10¹⁴ (y = x²⁰/… at x = 5, with a coefficient
// written as the float 3.0) carries rounding errors far above 10⁻⁶ however right the candidate
// is, and the residual of a candidate wrong by a tiny coefficient (C1 + C2·x for
// y'' + 10⁻¹²·y) is as large as that coefficient's term itself: no floor, absolute or in the size
// of the candidate, may accept it. Where a term has no value there, m is the largest of |D0| …
// |DK| instead.
bool real_residual_agrees(const VerifyContext& vc, double r, const RealBindings& b) {
  std::vector<double> dv;
  double m = 0.0;
  bool by_derivatives = false;
  for (ExprId d : vc.derivatives) {
    const std::optional<double> v = sample_eval_real(vc.pool, d, b);
    if (!v || !std::isfinite(*v)) {
      by_derivatives = true;
      break;
    }
    dv.push_back(*v);
    m = std::max(m, std::fabs(*v));
  }
  if (!by_derivatives && dv.size() == vc.problem.derivs.size() + 1) {
    RealBindings fb = b;
    fb[vc.problem.y] = dv[0];
    for (std::size_t k = 1; k < dv.size(); ++k) fb[vc.problem.derivs[k - 1]] = dv[k];
    const auto modulus = [&](ExprId e) -> std::optional<double> {
      const std::optional<double> v = sample_eval_real(vc.pool, e, fb);
      if (!v || !std::isfinite(*v)) return std::nullopt;
      return std::fabs(*v);
    };
    if (const std::optional<double> size = term_size(vc.pool, vc.problem.equation, modulus); size && std::isfinite(*size))
      m = *size;
  }
  return std::fabs(r) <= 1e-7 * m;
}

// The same scale in complex arithmetic, from the values dv of the candidate and its derivatives.
double complex_residual_scale(const VerifyContext& vc, const ComplexBindings& b,
                              const std::vector<std::optional<Cplx>>& dv) {
  double m = 0.0;
  bool all = dv.size() == vc.problem.derivs.size() + 1;
  for (const auto& v : dv) {
    if (!v || !verify_is_finite(*v)) {
      all = false;
      continue;
    }
    const double mod = verify_modulus(*v);
    if (!std::isnan(mod)) m = std::max(m, mod);
  }
  if (!all) return m;
  ComplexBindings fb = b;
  fb[vc.problem.y] = *dv[0];
  for (std::size_t k = 1; k < dv.size(); ++k) fb[vc.problem.derivs[k - 1]] = *dv[k];
  const auto modulus = [&](ExprId e) -> std::optional<double> {
    const std::optional<Cplx> v = sample_eval_complex(vc.pool, e, fb);
    if (!v || !verify_is_finite(*v)) return std::nullopt;
    return verify_modulus(*v);
  };
  const std::optional<double> size = term_size(vc.pool, vc.problem.equation, modulus);
  return size && std::isfinite(*size) ? *size : m;
}

// The real sweep of an explicit residual: one pass without parameters, one per parameter set
// with them; three constant sets, five values of x each.
SampleTally residual_tally_real(const VerifyContext& vc, ExprId r1, const IdList& params,
                                std::span<const ExprId> constants) {
  SampleTally t;
  const std::size_t passes = params.empty() ? 1 : 6;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    const RealBindings pass_bindings = sample_bindings(params, 0, kParameterSampleSets[pass]);
    for (const auto& cset : kConstantSampleSets) {
      RealBindings b = pass_bindings;
      for (std::size_t k = 0; k < constants.size(); ++k) b[constants[k]] = cset[k % 5];
      for (double x : kXSamples) {
        if (!ode_detail::checkpoint()) return t;
        b[vc.problem.x] = x;
        const std::optional<double> r = sample_eval_real(vc.pool, r1, b);
        if (!r) {
          t.unevaluable = true;
          return t;
        }
        if (std::isfinite(*r)) {
          (real_residual_agrees(vc, *r, b) ? t.agreeing : t.disagreeing) += 1;
          continue;
        }
        RealBindings regular_b = pass_bindings;
        if (!ode_regular_at(vc.pool, vc.problem, regular_b, x)) {
          ++t.skipped_singular;
          continue;
        }
        std::vector<double> dv;
        bool decided = false;
        for (ExprId d : vc.derivatives) {
          const std::optional<double> v = sample_eval_real(vc.pool, d, b);
          if (!v) {
            ++t.skipped_unknown;
            decided = true;
            break;
          }
          if (!std::isfinite(*v)) {
            ++t.blow_ups;
            decided = true;
            break;
          }
          dv.push_back(*v);
        }
        if (decided) continue;
        RealBindings fb = pass_bindings;
        fb[vc.problem.x] = x;
        fb[vc.problem.y] = dv[0];
        for (std::size_t k = 1; k < dv.size(); ++k) fb[vc.problem.derivs[k - 1]] = dv[k];
        const std::optional<double> f = sample_eval_real(vc.pool, vc.problem.equation, fb);
        if (!f || !std::isfinite(*f)) {
          ++t.skipped_singular;
          continue;
        }
        (real_residual_agrees(vc, *f, b) ? t.agreeing : t.disagreeing) += 1;
      }
    }
  }
  return t;
}

// The complex sweep of an explicit residual over the parameter sets (one pass without
// parameters: the six sets would repeat the same samples and count one agreement six times).
ParameterSweepTally residual_sweep_complex(const VerifyContext& vc, ExprId r1, const IdList& params,
                                           std::span<const ExprId> constants) {
  ParameterSweepTally s;
  SampleTally& t = s.samples;
  const std::size_t passes = params.empty() ? 1 : 6;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    ComplexBindings b;
    for (std::size_t k = 0; k < params.size(); ++k) b[params[k]] = Cplx{kParameterSampleSets[pass][k % 5], 0.0};
    const std::uint64_t agreeing_at_start = t.agreeing;
    for (const auto& cset : kConstantSampleSets) {
      for (std::size_t k = 0; k < constants.size(); ++k) b[constants[k]] = Cplx{cset[k % 5], 0.0};
      for (double x : kXSamples) {
        if (!ode_detail::checkpoint()) return s;
        b[vc.problem.x] = Cplx{x, 0.0};
        const std::optional<Cplx> r = sample_eval_complex(vc.pool, r1, b);
        if (!r) {
          t.unevaluable = true;
          return s;
        }
        // The candidate and its derivatives at the sample: the scale of the tolerance, and
        // the values that judge a sample whose residual blew up.
        std::vector<std::optional<Cplx>> dv;
        for (ExprId d : vc.derivatives) dv.push_back(sample_eval_complex(vc.pool, d, b));
        const double tol = 1e-7 * complex_residual_scale(vc, b, dv);
        if (verify_is_finite(*r)) {
          (verify_modulus(*r) <= tol ? t.agreeing : t.disagreeing) += 1;
          continue;
        }
        if (!ode_regular_at_complex(vc.pool, vc.problem, b)) {
          ++t.skipped_singular;
          continue;
        }
        bool decided = false;
        for (const auto& v : dv) {
          if (!v) {
            ++t.skipped_unknown;
            decided = true;
            break;
          }
          if (!verify_is_finite(*v)) {
            ++t.blow_ups;
            decided = true;
            break;
          }
        }
        if (decided) continue;
        ComplexBindings fb = b;
        fb[vc.problem.y] = *dv[0];
        for (std::size_t k = 1; k < dv.size(); ++k) fb[vc.problem.derivs[k - 1]] = *dv[k];
        const std::optional<Cplx> f = sample_eval_complex(vc.pool, vc.problem.equation, fb);
        if (!f || !verify_is_finite(*f)) {
          ++t.skipped_singular;
          continue;
        }
        (verify_modulus(*f) <= tol ? t.agreeing : t.disagreeing) += 1;
      }
    }
    if (t.agreeing > agreeing_at_start) ++s.sets_agreeing;
    else if (t.disagreeing == 0 && t.blow_ups == 0) ++s.sets_unresolved;
  }
  return s;
}

bool tally_accepts(const SampleTally& t, std::uint64_t needed) {
  return !t.unevaluable && t.disagreeing == 0 && t.blow_ups == 0 && t.agreeing >= needed;
}

std::unexpected<DsolveError> verify_stop() { return std::unexpected(DsolveError::stopped(ode_detail::noted_stop())); }

// Square roots of positive rationals in one form: sqrt(q) becomes q^(1/2), (q^(1/2))^n becomes
// q^⌊n/2⌋, times q^(1/2) when n is odd, and q^(k/2) becomes q^⌊k/2⌋·q^(1/2) (identities for
// every q > 0 that the simplifier does not apply); cosh and sinh become exponentials. `changed`
// records whether anything was rewritten.
ExprId radical_powers_reduced(const ExprPool& pool, ExprId e, absl::flat_hash_map<ExprId, ExprId>& memo,
                              bool& changed, int depth) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  auto positive_rational = [&](ExprId q) {
    const NodeKind k = pool.kind(q);
    if (k == NodeKind::Integer) return pool.integer(q).sign() > 0;
    return k == NodeKind::Rational && pool.rational(q).sign() > 0;
  };
  const BigRat half = BigRat::from_i64(1, 2);
  // q when r is q^(1/2) or sqrt(q) for a positive rational q, else 0.
  auto root_base = [&](ExprId r) -> ExprId {
    if (pool.kind(r) == NodeKind::Pow && positive_rational(pool.pow_base(r)) &&
        pool.kind(pool.pow_exp(r)) == NodeKind::Rational && pool.rational(pool.pow_exp(r)) == half)
      return pool.pow_base(r);
    if (pool.kind(r) == NodeKind::Func && pool.func_name(r) == "sqrt" && pool.arity(r) == 1 &&
        positive_rational(pool.args(r)[0]))
      return pool.args(r)[0];
    return 0;
  };
  auto rebuilt_args = [&](IdList& args) {
    bool any = false;
    for (ExprId a : pool.args(e)) {
      args.push_back(radical_powers_reduced(pool, a, memo, changed, depth + 1));
      any = any || args.back() != a;
    }
    return any;
  };
  ExprId out = e;
  const NodeKind kind = pool.kind(e);
  if (depth > 200 || !ode_detail::checkpoint()) {
    out = e;
  } else if (kind == NodeKind::Add || kind == NodeKind::Mul) {
    IdList args;
    if (rebuilt_args(args)) out = kind == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
  } else if (kind == NodeKind::Func && root_base(e)) {
    out = pow(pool, root_base(e), rational_to_expr(pool, half));  // sqrt(q) = q^(1/2)
    changed = true;
  } else if (kind == NodeKind::Func) {
    IdList args;
    if (rebuilt_args(args)) out = pool.intern_func(pool.func_name(e), args);
    if (args.size() == 1 && (pool.func_name(e) == "cosh" || pool.func_name(e) == "sinh")) {
      // cosh(u), sinh(u) = (e^u ± e^(−u))/2, the arguments simplified so that they meet the
      // exponentials of the rest of the residual
      const ExprId plus = func1(pool, "exp", expand_simplify(pool, args[0]));
      const ExprId minus = func1(pool, "exp", expand_simplify(pool, neg_node(pool, args[0])));
      const ExprId second = pool.func_name(e) == "cosh" ? minus : neg_node(pool, minus);
      out = mul(pool, {rational_to_expr(pool, half), add(pool, {plus, second})});
      changed = true;
    }
  } else if (kind == NodeKind::Pow) {
    const ExprId base = pool.pow_base(e);
    const ExprId ex = pool.pow_exp(e);
    const ExprId q = root_base(base);
    if (q && pool.kind(ex) == NodeKind::Integer && pool.integer(ex).fits_i64()) {
      // (√q)^n = q^⌊n/2⌋·(√q)^(n mod 2)
      const std::int64_t n = pool.integer(ex).to_i64();
      const std::int64_t whole = n >= 0 ? n / 2 : -((1 - n) / 2);
      IdList f{pow(pool, q, expr_from_i64(pool, whole))};
      if (n - 2 * whole == 1) f.push_back(base);
      out = mul(pool, std::move(f));
      changed = true;
    } else if (positive_rational(base) && pool.kind(ex) == NodeKind::Rational &&
               pool.rational(ex).denominator() == BigInt(2) && !(pool.rational(ex) == half)) {
      // q^(k/2) = q^⌊k/2⌋·q^(1/2) for odd k
      const BigInt k = pool.rational(ex).numerator();
      BigInt whole;
      mpz_fdiv_q_ui(whole.get(), k.get(), 2);
      out = mul(pool, {pow(pool, base, integer_to_expr(pool, whole)), pow(pool, base, rational_to_expr(pool, half))});
      changed = true;
    } else {
      const ExprId b2 = radical_powers_reduced(pool, base, memo, changed, depth + 1);
      const ExprId e2 = radical_powers_reduced(pool, ex, memo, changed, depth + 1);
      if (b2 != base || e2 != ex) out = pow(pool, b2, e2);
    }
  }
  memo.emplace(e, out);
  return out;
}

// Exact expansion of a residual into a polynomial over its generators, with rational
// coefficients: a monomial is a sorted list of (generator, exponent), and a generator √q of a
// positive rational q never has an exponent above 1 (√q² = q is applied at every product).
// Generators are the symbols, the function applications and the powers with an exponent that
// is not an integer; exponentials met in one monomial are one, e^u·e^v = e^(u+v). A Float, or a
// negative power of anything but a number, ends the expansion.
class GeneratorExpansion {
 public:
  using Mono = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  using Poly = std::map<Mono, BigRat>;

  explicit GeneratorExpansion(const ExprPool& pool) : pool_(pool) {}

  std::optional<Poly> expand(ExprId e, int depth) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    if (depth > 200 || !ode_detail::checkpoint()) return std::nullopt;
    std::optional<Poly> out;
    switch (pool_.kind(e)) {
      case NodeKind::Integer: out = constant(BigRat(pool_.integer(e).to_bigint())); break;
      case NodeKind::Rational: out = constant(pool_.rational(e)); break;
      case NodeKind::Float: return std::nullopt;
      case NodeKind::Add: {
        Poly sum;
        for (ExprId a : pool_.args(e)) {
          std::optional<Poly> t = expand(a, depth + 1);
          if (!t) return std::nullopt;
          for (auto& [m, c] : *t) accumulate(sum, m, c);
        }
        out = std::move(sum);
        break;
      }
      case NodeKind::Mul: {
        Poly product = constant(BigRat::from_i64(1));
        for (ExprId a : pool_.args(e)) {
          std::optional<Poly> t = expand(a, depth + 1);
          if (!t) return std::nullopt;
          std::optional<Poly> p = multiply(product, *t);
          if (!p) return std::nullopt;
          product = std::move(*p);
        }
        out = std::move(product);
        break;
      }
      case NodeKind::Pow: {
        const ExprId ex = pool_.pow_exp(e);
        if (pool_.kind(ex) != NodeKind::Integer) {
          out = generator(e);
          break;
        }
        if (!pool_.integer(ex).fits_i64()) return std::nullopt;
        const std::int64_t n = pool_.integer(ex).to_i64();
        std::optional<Poly> base = expand(pool_.pow_base(e), depth + 1);
        if (!base) return std::nullopt;
        if (n < 0) {
          // Only a number has a reciprocal here.
          if (base->size() != 1 || !base->begin()->first.empty() || base->begin()->second.sign() == 0)
            return std::nullopt;
          BigRat inv;
          mpq_inv(inv.get(), base->begin()->second.get());
          base = constant(inv);
        }
        Poly power = constant(BigRat::from_i64(1));
        for (std::int64_t k = n < 0 ? -n : n; k > 0; --k) {
          std::optional<Poly> p = multiply(power, *base);
          if (!p) return std::nullopt;
          power = std::move(*p);
        }
        out = std::move(power);
        break;
      }
      default: out = generator(e); break;
    }
    memo_.emplace(e, *out);
    return out;
  }

 private:
  static Poly constant(const BigRat& c) {
    Poly p;
    if (c.sign() != 0) p.emplace(Mono{}, c);
    return p;
  }

  static void accumulate(Poly& p, const Mono& m, const BigRat& c) {
    auto [it, fresh] = p.try_emplace(m, c);
    if (fresh) return;
    it->second = it->second + c;
    if (it->second.sign() == 0) p.erase(it);
  }

  std::uint32_t generator_index(ExprId g) {
    auto [it, fresh] = index_.try_emplace(g, static_cast<std::uint32_t>(square_.size()));
    if (fresh) {
      // √q for a positive rational q: its square.
      std::optional<BigRat> sq;
      const BigRat half = BigRat::from_i64(1, 2);
      if (pool_.kind(g) == NodeKind::Pow && pool_.kind(pool_.pow_exp(g)) == NodeKind::Rational &&
          pool_.rational(pool_.pow_exp(g)) == half) {
        const ExprId q = pool_.pow_base(g);
        if (pool_.kind(q) == NodeKind::Integer && pool_.integer(q).sign() > 0) sq = BigRat(pool_.integer(q).to_bigint());
        else if (pool_.kind(q) == NodeKind::Rational && pool_.rational(q).sign() > 0) sq = pool_.rational(q);
      }
      square_.push_back(std::move(sq));
      const bool is_exp = pool_.kind(g) == NodeKind::Func && pool_.func_name(g) == "exp" && pool_.arity(g) == 1;
      exp_arg_.push_back(is_exp ? pool_.args(g)[0] : 0);
    }
    return it->second;
  }

  Poly generator(ExprId g) {
    Poly p;
    p.emplace(Mono{{generator_index(g), 1}}, BigRat::from_i64(1));
    return p;
  }

  // A monomial with two exponentials, or a power of one, has them as one: e^u·e^v = e^(u+v).
  bool merge_exponentials(Mono& m) {
    IdList args;
    Mono rest;
    for (const auto& [g, n] : m) {
      if (!exp_arg_[g]) {
        rest.emplace_back(g, n);
        continue;
      }
      for (std::uint32_t k = 0; k < n; ++k) args.push_back(exp_arg_[g]);
    }
    if (args.size() < 2) return true;
    if (!ode_detail::checkpoint()) return false;
    const ExprId sum = expand_simplify(pool_, add(pool_, args));
    if (!(pool_.kind(sum) == NodeKind::Integer && pool_.integer(sum).sign() == 0)) {
      const std::uint32_t g = generator_index(func1(pool_, "exp", sum));
      rest.emplace_back(g, 1);
      std::sort(rest.begin(), rest.end());
    }
    m = std::move(rest);
    return true;
  }

  std::optional<Poly> multiply(const Poly& a, const Poly& b) {
    if (auto grow = check_list_growth(a.size() * b.size(), 64); !grow) {
      ode_detail::note_stop(grow.error());
      return std::nullopt;
    }
    Poly out;
    for (const auto& [ma, ca] : a) {
      if (!ode_detail::checkpoint()) return std::nullopt;
      for (const auto& [mb, cb] : b) {
        Mono m;
        BigRat c = ca * cb;
        std::size_t i = 0, j = 0;
        auto push = [&](std::uint32_t g, std::uint32_t n) {
          if (square_[g]) {
            for (std::uint32_t k = 0; k < n / 2; ++k) c = c * *square_[g];
            n %= 2;
          }
          if (n) m.emplace_back(g, n);
        };
        bool exps = false;
        auto note = [&](std::uint32_t g, std::uint32_t n) {
          exps = exps || (exp_arg_[g] && (n > 1 || !m.empty()));
          push(g, n);
        };
        while (i < ma.size() || j < mb.size()) {
          if (j == mb.size() || (i < ma.size() && ma[i].first < mb[j].first)) note(ma[i].first, ma[i].second), ++i;
          else if (i == ma.size() || mb[j].first < ma[i].first) note(mb[j].first, mb[j].second), ++j;
          else note(ma[i].first, ma[i].second + mb[j].second), ++i, ++j;
        }
        if (exps && !merge_exponentials(m)) return std::nullopt;
        accumulate(out, m, c);
      }
    }
    return out;
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, Poly> memo_;
  absl::flat_hash_map<ExprId, std::uint32_t> index_;
  std::vector<std::optional<BigRat>> square_;
  std::vector<ExprId> exp_arg_;  // the argument of an exponential generator, 0 for the others
};

// A proof that a residual is zero: expanded over its generators (x, the constants, the
// parameters, every function application and every power with a non-integer exponent; powers
// of sums expanded whatever their size, which the simplifier's expansion limit leaves alone),
// with each generator √q of a positive rational q reduced by √q² = q, no term is left. The
// expansion is admitted by its size estimate first; a refusal, an expression outside the
// expansion or any surviving term proves nothing.
bool vanishes_over_generators(const ExprPool& pool, ExprId r) {
  absl::flat_hash_map<ExprId, ExprId> memo;
  bool changed = false;
  const ExprId e = radical_powers_reduced(pool, r, memo, changed, 0);
  const double bytes = expansion_size_estimate(pool, e);
  if (!(bytes < 64.0 * 1024 * 1024) || !check_allocation(static_cast<std::uint64_t>(bytes))) return false;
  GeneratorExpansion expansion(pool);
  std::optional<GeneratorExpansion::Poly> p = expansion.expand(e, 0);
  return p && p->empty() && ode_detail::checkpoint();
}

}  // namespace

// ---------------------------------------------------------------- explicit candidates

std::expected<void, DsolveError> verify_explicit_solution(const ExprPool& pool, const DsolveProblem& problem,
                                                          ExprId y_expr, std::span<const ExprId> constants) {
  IdList derivatives{y_expr};
  for (std::size_t k = 0; k < problem.derivs.size(); ++k) {
    auto d = diff_for_dsolve(pool, derivatives.back(), problem.x);
    if (!d) return std::unexpected(std::move(d.error()));
    derivatives.push_back(*d);
  }
  ExprId r = substitute_simplified(pool, problem.equation, problem.y, derivatives[0]);
  for (std::size_t k = 0; k < problem.derivs.size(); ++k)
    r = substitute_simplified(pool, r, problem.derivs[k], derivatives[k + 1]);
  const ExprId r1 = expand_simplify(pool, r);
  if (is_integer_zero(pool, r1) || is_integer_zero(pool, simplify_value(pool, r1))) return {};
  if (!ode_detail::checkpoint()) return verify_stop();
  if (vanishes_over_generators(pool, r1)) return {};
  if (!ode_detail::checkpoint()) return verify_stop();

  const VerifyContext vc{pool, problem, derivatives};
  const IdList params = verification_parameters(pool, problem, std::array<ExprId, 1>{r1}, constants);
  if (params.empty() && !mentions_imaginary_unit(pool, r1)) {
    const SampleTally t = residual_tally_real(vc, r1, params, constants);
    if (ode_detail::stop_noted()) return verify_stop();
    if (tally_accepts(t, 6)) return {};
    return std::unexpected(DsolveError::candidate_failed("residual did not reduce to zero (" + t.text() +
                                                         "): " + expr_text(pool, r1)));
  }
  const ParameterSweepTally s = residual_sweep_complex(vc, r1, params, constants);
  if (ode_detail::stop_noted()) return verify_stop();
  // Two agreeing parameter sets are asked for only when there are parameters to vary.
  if (tally_accepts(s.samples, 12) && (params.empty() || s.sets_agreeing >= 2)) return {};
  if (s.samples.disagreeing != 0 || s.samples.blow_ups != 0)
    return std::unexpected(DsolveError::candidate_failed("residual did not reduce to zero over the parameters " +
                                                         parameter_list_text(pool, params) + " (" + s.text() +
                                                         "): " + expr_text(pool, r1)));
  const SampleTally t = residual_tally_real(vc, r1, params, constants);
  if (ode_detail::stop_noted()) return verify_stop();
  if (tally_accepts(t, 6)) return {};
  return std::unexpected(DsolveError::candidate_failed(
      "residual did not reduce to zero over the parameters " + parameter_list_text(pool, params) + " (over ℂ: " +
      s.text() + "; over ℝ: " + t.text() + "): " + expr_text(pool, r1)));
}

// ---------------------------------------------------------------- implicit relations

namespace {

struct RelationSweep {
  const ExprPool& pool;
  const DsolveProblem& problem;
  ExprId v;
  ExprId slope;
  ExprId gy;
  IdList terms;  // the terms of F with y' replaced by the slope field: the scale of the tolerance
};

void classify_relation_sample(const RelationSweep& rs, const RealBindings& b, double val, SampleTally& t) {
  double tol = 1e-6;
  double largest = 0.0;
  bool all_finite = true;
  for (ExprId term : rs.terms) {
    const std::optional<double> tv = sample_eval_real(rs.pool, term, b);
    if (!tv || !std::isfinite(*tv)) {
      all_finite = false;
      break;
    }
    largest = std::max(largest, std::fabs(*tv));
  }
  if (all_finite) tol = 1e-6 * (1.0 + largest);
  (std::fabs(val) <= tol ? t.agreeing : t.disagreeing) += 1;
}

SampleTally relation_tally(const RelationSweep& rs, std::span<const ExprId> constants) {
  const ExprPool& pool = rs.pool;
  const DsolveProblem& problem = rs.problem;
  SampleTally t;
  const IdList params =
      verification_parameters(pool, problem, std::array<ExprId, 3>{problem.equation, rs.v, rs.slope}, constants);
  // One pass without parameters: six identical passes would count every agreement six times.
  const std::size_t passes = params.empty() ? 1 : 6;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    const RealBindings pass_bindings = sample_bindings(params, 0, kParameterSampleSets[pass]);
    for (double x : kXSamples)
      for (double y : kYSamples) {
        if (!ode_detail::checkpoint()) return t;
        RealBindings b = pass_bindings;
        b[problem.x] = x;
        b[problem.y] = y;
        const std::optional<double> val = sample_eval_real(pool, rs.v, b);
        if (!val) {
          t.unevaluable = true;
          return t;
        }
        if (std::isfinite(*val)) {
          classify_relation_sample(rs, b, *val, t);
          continue;
        }
        if (!ode_regular_at(pool, problem, pass_bindings, x)) {
          ++t.skipped_singular;
          continue;
        }
        const std::optional<double> g = sample_eval_real(pool, rs.gy, b);
        const std::optional<double> s = sample_eval_real(pool, rs.slope, b);
        if (!g || !s) {
          ++t.skipped_unknown;
          continue;
        }
        if (!std::isfinite(*g) || std::fabs(*g) <= 1e-12 || !std::isfinite(*s)) {
          ++t.skipped_singular;
          continue;
        }
        RealBindings fb = b;
        fb[problem.derivs[0]] = *s;
        const std::optional<double> f = sample_eval_real(pool, problem.equation, fb);
        if (!f || !std::isfinite(*f)) {
          ++t.skipped_singular;
          continue;
        }
        classify_relation_sample(rs, b, *f, t);
      }
  }
  return t;
}

}  // namespace

std::expected<void, DsolveError> verify_implicit_relation(const ExprPool& pool, const DsolveProblem& problem,
                                                          ExprId relation, std::span<const ExprId> constants) {
  if (problem.derivs.size() != 1)
    return std::unexpected(DsolveError::candidate_failed("implicit solutions are only verified for first-order equations"));
  if (!involves(pool, relation, problem.y))
    return std::unexpected(DsolveError::candidate_failed("implicit relation does not depend on y"));
  const bool has_constant = std::any_of(constants.begin(), constants.end(),
                                        [&](ExprId c) { return involves(pool, relation, c); });
  if (!has_constant)
    return std::unexpected(DsolveError::candidate_failed(
        "implicit relation carries no integration constant, so it is not a general solution"));
  auto gx = diff_for_dsolve(pool, relation, problem.x);
  if (!gx) return std::unexpected(std::move(gx.error()));
  auto gy = diff_for_dsolve(pool, relation, problem.y);
  if (!gy) return std::unexpected(std::move(gy.error()));
  if (is_zero_expanded(pool, *gy))
    return std::unexpected(DsolveError::candidate_failed("∂G/∂y is identically zero: the relation defines no slope field"));
  for (ExprId c : constants)
    if (involves(pool, *gx, c) || involves(pool, *gy, c))
      return std::unexpected(DsolveError::candidate_failed(
          "the slope field −Gx/Gy still mentions an integration constant, so the relation cannot be checked off its "
          "own level sets"));
  const ExprId slope = divide_expanded(pool, expand_simplify(pool, neg_node(pool, *gx)), *gy);
  const ExprId e = substitute_simplified(pool, problem.equation, problem.derivs[0], slope);
  const ExprId v = expand_simplify(pool, e);
  if (is_integer_zero(pool, v) || is_integer_zero(pool, simplify_value(pool, v))) return {};
  if (!ode_detail::checkpoint()) return verify_stop();
  RelationSweep rs{pool, problem, v, slope, *gy, {}};
  rs.terms = pool.kind(e) == NodeKind::Add ? IdList(pool.args(e).begin(), pool.args(e).end()) : IdList{e};
  const SampleTally t = relation_tally(rs, constants);
  if (ode_detail::stop_noted()) return verify_stop();
  if (tally_accepts(t, 6)) return {};
  return std::unexpected(DsolveError::candidate_failed("implicit relation did not reduce to zero (" + t.text() +
                                                       "): " + expr_text(pool, v)));
}

}  // namespace talvoro
