// The entry of the limit engine: the checks of the input before the recursion (parts free of
// the variable that are undefined, or 0 in disguise), the recursion itself, and the check of its
// value against doubles on both sides of the point.
#include "limit/limit.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "assume/structural.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "diff/diff.hpp"
#include "ball/cball.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "limit/evaluator.hpp"
#include "limit/gruntz.hpp"
#include "poly/cancel.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "primitive/primitive.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro {

// ---------------------------------------------------------------- the entry

// x/(atan a + atan(1/a) − π/2) is undefined wherever its part free of x is, and a substitution
// that multiplies that part by 0 would hide it.
std::optional<ExprId> doubtful_parameter_part(ExprId e, ExprId x, const ExprPool& pool) {
  std::optional<ExprId> found;
  bool stopped = false;
  // The parts that depend on x are gone into, right to left; one free of x is a candidate.
  preorder_walk(
      pool, e,
      [&](ExprId n) {
        if (limit_checkpoint(pool)) {
          stopped = true;
          return WalkStep::Stop;
        }
        const NodeKind k = pool.kind(n);
        if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return WalkStep::Skip;
        if (!occurs_in(pool, n, x)) {
          if (auto d = doubtful_denominator(n, pool)) found = *d;
          else if (auto f = doubtful_pole(n, pool)) found = *f;
          return found ? WalkStep::Stop : WalkStep::Skip;
        }
        // A factor free of x in a divisor that depends on x: (x·(atan a + atan(1/a) − π/2))⁻¹.
        if (k == NodeKind::Pow && pool.kind(pool.pow_base(n)) == NodeKind::Mul) {
          const bool negative = literal_exponent_sign(pool, pool.pow_exp(n)) < 0;
          for (ExprId c : pool.args(pool.pow_base(n))) {
            if (!negative || occurs_in(pool, c, x) || is_numeric_literal(pool, c)) continue;
            IdList symbols;
            collect_free_symbols(pool, c, symbols);
            if (symbols.empty()) continue;
            const ZeroEvidence z = zero_evidence(c, pool);
            if (z == ZeroEvidence::Zero || z == ZeroEvidence::Vanishing) {
              found = c;
              return WalkStep::Stop;
            }
          }
        }
        return WalkStep::Enter;
      },
      [&](ExprId n) { return std::views::reverse(pool.args(n)); });
  if (stopped) return std::nullopt;
  return found;
}

bool has_constant_singularity(ExprId e, ExprId x, const ExprPool& pool) {
  // A constant whose float value is 0 is only a candidate: e − 2.718281828459045 (2.35·10⁻¹⁶)
  // and 1/Γ(−9 + 10⁻³⁰) (about −3.6·10⁻²⁵) round to 0 but are no zeros. The shared decision
  // settles it by enclosures at rising precision; a constant it shows not to be 0 is defined
  // here. One proved 0, one no precision separates from 0 (which nothing may divide by), and
  // one without any finite enclosure stay singular.
  const auto zero_constant = [&](ExprId c) {
    const auto v = f64_value(c, pool);
    if (!v || *v != 0.0) return false;
    return decide_constant_zero(pool, c).kind != ConstantZero::NonZero;
  };
  const auto singular = [&](ExprId n) {
    if (pool.kind(n) == NodeKind::Pow) {
      const ExprId b = pool.pow_base(n);
      const ExprId q = pool.pow_exp(n);
      bool negative = false;
      if (pool.kind(q) == NodeKind::Integer) negative = pool.integer(q).sign() < 0;
      else if (pool.kind(q) == NodeKind::Rational) negative = pool.rational(q).sign() < 0;
      else if (!occurs_in(pool, q, x)) {
        const auto v = f64_value(q, pool);
        negative = v && *v < 0;
      }
      return negative && !occurs_in(pool, b, x) && zero_constant(b);
    }
    if (pool.kind(n) == NodeKind::Func && pool.func_name(n) == "log" && pool.arity(n) == 1) {
      const ExprId u = pool.args(n)[0];
      return !occurs_in(pool, u, x) && zero_constant(u);
    }
    return false;
  };
  // A zero decision cut short by a stop leaves the constant undecided: that is no singularity.
  return any_node(pool, e, singular) && !limit_checkpoint(pool);
}

namespace {

// The innermost application or power in e free of x and of every symbol but π and i that is
// not defined: a function at one of its poles or singular points (tan(π/2), tanh(iπ/2), Γ(−1),
// Ei(0)), the logarithm of 0 or a negative power of 0 in disguise (1/sin π). An expression
// holding one is defined nowhere, whatever a factor beside it makes of the limit it would have.
std::optional<ExprId> undefined_constant_part(ExprId e, ExprId x, const ExprPool& pool) {
  IdList order = postorder_list(pool, e);
  for (const ExprId n : order) {
    if (limit_checkpoint(pool)) return std::nullopt;
    const NodeKind k = pool.kind(n);
    if ((k != NodeKind::Func && k != NodeKind::Pow) || occurs_in(pool, n, x)) continue;
    IdList symbols;
    collect_free_symbols(pool, n, symbols);
    // A stop inside the test (an enclosure cut short) reads as a singular form: no verdict then.
    if (symbols.empty() && has_singular_form(pool, n)) return limit_checkpoint(pool) ? std::nullopt : std::optional<ExprId>(n);
  }
  return std::nullopt;
}

struct SideEstimate {
  bool ok = false;
  double value = 0;
  double err = 0;
};

SideEstimate numeric_side_estimate(double p, double s, ExprId e, ExprId x, const ExprPool& pool) {
  static constexpr double kH[] = {0.1, 0.01, 0.001, 0.0001};
  std::vector<double> kept;
  for (double h : kH) {
    const double xs = p + s * h;
    const auto y = f64_value(e, pool, std::pair{x, xs});
    if (!y || !std::isfinite(*y)) continue;
    BallEnv env = ball_env_new(53);
    ball_env_bind(env, x, ball_from_f64(53, xs));
    if (const auto b = eval_ball(env, e, pool)) {
      const double m = mpfr_get_d(b->mid.get(), MPFR_RNDN);
      const double r = mpfr_get_d(b->rad.get(), MPFR_RNDU);
      if (std::isfinite(m) && std::isfinite(r) && r > (std::fabs(m) + 1) * 1e-7) continue;
    }
    kept.push_back(*y);
  }
  SideEstimate out;
  if (kept.size() < 3) return out;
  const double last = kept.back();
  const double d = std::fabs(last - kept[kept.size() - 2]);
  if (d <= (std::fabs(last) + 1) * 0.01) out = SideEstimate{true, last, d};
  return out;
}

bool probe_side_suspicious(double s, ExprId e, ExprId x, double p, std::optional<double> l, const ExprPool& pool) {
  if (!l || !std::isfinite(*l)) return false;
  const auto f1 = f64_value(e, pool, std::pair{x, p + s * 0.01});
  const auto f2 = f64_value(e, pool, std::pair{x, p + s * 0.0001});
  if (!f1 || !f2 || !std::isfinite(*f1) || !std::isfinite(*f2)) return false;
  return std::fabs(*f2 - *l) > 0.75 * std::fabs(*f1 - *l);
}

// Step 7: what the numeric behaviour near the point says of v. Refused: v is no value (it
// divides by 0, it is not defined) or the side asked lies outside the expression's domain.
// Disagrees: the double-precision probes and side estimates do not bear v out, which the ball
// probes may still confirm. Agrees: nothing speaks against v.
enum class DoubleCheck : std::uint8_t { Refused, Disagrees, Agrees };

DoubleCheck double_precision_check(ExprId e, ExprId x, ExprId a, LimitDirection d, ExprId v, const ExprPool& pool) {
  // A value that divides by 0 is no value, complex or not.
  if (has_zero_division(v, pool) || has_zero_power_pole(v, pool)) return DoubleCheck::Refused;
  // A complex limit of an expression with the imaginary unit (log(−1 + i·x) → log(−1)) has no
  // real value to check.
  if (!is_acceptable_limit_value(v, pool) &&
      !(may_take_complex_values(e, x, pool) && complex_constant_defined(v, pool)))
    return DoubleCheck::Refused;
  // (read from the expression as it is: its floats below may hold the imaginary unit)
  const bool complex_values = may_take_complex_values(e, x, pool);
  const bool unprobed = is_polynomial_in(e, x, pool) || has_other_symbol(e, x, pool);
  // The closed constants of the expression, the point and the value enter the floats below by
  // their enclosures, not piece by piece: log 3 + log 2 + log(1/3) − log 2 + 3⁻¹⁴⁹ rounds to
  // 0, 10⁻¹⁶ or −10⁻¹⁶ by the order of its terms, which is the order their nodes were made in,
  // so that the same question was confirmed in one process and refused in another.
  e = constants_as_floats(pool, e);
  a = constants_as_floats(pool, a);
  v = constants_as_floats(pool, v);
  // A side on which the real evaluation fails everywhere is outside the domain, unless the
  // values there are complex ones (√(−x³) for x > 0), which a real evaluation cannot show.
  if (one_sided_domain_violation(e, x, a, d, pool) && !complex_values) return DoubleCheck::Refused;
  if (unprobed) return DoubleCheck::Agrees;
  // Values at 10^-1 … 10^-4 from the point show nothing of a part that varies on the scale of
  // log log(1/h) or slower (2.2 at h = 10^-4): the quotients of iterated logarithms that come
  // to their values on the scale of log log log x move away from them there, at 0 as at +∞,
  // where no such values are read.
  if (nested_log_depth(e, x, pool) >= 2) return DoubleCheck::Agrees;
  const auto p = f64_value(a, pool);
  if (!p || !std::isfinite(*p)) return DoubleCheck::Agrees;
  const auto l = f64_value(v, pool);
  const bool lv_ok = l && std::isfinite(*l);
  bool suspicious = false;
  if (d == LimitDirection::Plus) suspicious = probe_side_suspicious(1, e, x, *p, l, pool);
  else if (d == LimitDirection::Minus) suspicious = probe_side_suspicious(-1, e, x, *p, l, pool);
  else suspicious = probe_side_suspicious(-1, e, x, *p, l, pool) || probe_side_suspicious(1, e, x, *p, l, pool);
  if (!suspicious) {
    if (d != LimitDirection::TwoSided || lv_ok) return DoubleCheck::Agrees;
    const auto fm = f64_value(e, pool, std::pair{x, *p - 0.0001});
    const auto fp = f64_value(e, pool, std::pair{x, *p + 0.0001});
    if (!(fm && fp && std::isfinite(*fm) && std::isfinite(*fp) &&
          std::fabs(*fm - *fp) > (std::max(std::fabs(*fm), std::fabs(*fp)) + 1) * 1e-6))
      return DoubleCheck::Agrees;
  }
  const SideEstimate left = numeric_side_estimate(*p, -1, e, x, pool);
  const SideEstimate right = numeric_side_estimate(*p, 1, e, x, pool);
  if (d == LimitDirection::TwoSided && left.ok && right.ok &&
      std::fabs(left.value - right.value) > 20 * (left.err + right.err) + 1e-6)
    return DoubleCheck::Disagrees;
  if (!lv_ok) return DoubleCheck::Agrees;
  auto agrees = [&](const SideEstimate& s) {
    return !s.ok || std::fabs(s.value - *l) <= 20 * s.err + (std::fabs(*l) + 1) * 1e-6;
  };
  if (d != LimitDirection::Plus && !agrees(left)) return DoubleCheck::Disagrees;
  if (d != LimitDirection::Minus && !agrees(right)) return DoubleCheck::Disagrees;
  return DoubleCheck::Agrees;
}

}  // namespace

Result limit(ExprId e, ExprId x, ExprId a, LimitDirection direction, const ExprPool& pool) {
  install_primitive_hooks();
  auto& active = active_limit_slot();
  const bool outermost = !active.has_value();
  const bool saved_memory_check = series_checks_frame_memory();
  // The computation's work is what it interns, counted by a tally of its own: the nodes the
  // pool gains would count only those no earlier work left there, and the same question would
  // be refused as the first of a process and answered when asked again.
  std::optional<ExprPool::InternTally> tally;
  if (outermost) {
    tally.emplace(pool);
    active = work_nodes(pool);
    limit_start_bytes() = work_bytes(pool);
    limit_pending_budget_error().reset();
    clear_limit_blocker();
    clear_noted_divisors();
    clear_limit_memo();
    set_series_checks_frame_memory(true);
  }
  const std::optional<std::uint64_t> saved_cap = series_node_ceiling();
  const std::optional<std::uint64_t> saved_byte_cap = series_byte_ceiling();
  // The thread's limit state is given back however the call ends: a refusal that unwinds it (the
  // address space running out under a rewrite) left the outermost call's start behind, and every
  // later limit on the thread measured its growth from there and refused at once.
  struct Restore {
    std::optional<std::uint64_t>& active;
    bool outermost, saved_memory_check;
    std::optional<std::uint64_t> saved_cap, saved_byte_cap;
    ~Restore() {
      set_series_node_ceiling(saved_cap);
      set_series_byte_ceiling(saved_byte_cap);
      if (outermost) {
        active.reset();
        clear_limit_memo();
        set_series_checks_frame_memory(saved_memory_check);
      }
    }
  } restore{active, outermost, saved_memory_check, saved_cap, saved_byte_cap};
  set_series_node_ceiling(*active > ~std::uint64_t{0} - kLimitGrowthCap ? ~std::uint64_t{0} : *active + kLimitGrowthCap);
  const std::uint64_t start_bytes = limit_start_bytes();
  const std::uint64_t byte_cap =
      start_bytes > ~std::uint64_t{0} - kLimitGrowthBytes ? ~std::uint64_t{0} : start_bytes + kLimitGrowthBytes;
  // (a ceiling from outside the computation is in the pool's measure, not the tally's)
  set_series_byte_ceiling(saved_byte_cap && !outermost ? std::min(*saved_byte_cap, byte_cap) : byte_cap);

  // The input as written, the ambient values of symbols put in but nothing collected: where a
  // number in it is undefined, so is the expression.
  ExprId as_written = e;
  // 3. Values the ambient assumptions fix for symbols.
  bool has_frame = false;
  for (const AmbientFrame& f : ambient_frames()) has_frame = has_frame || f.pool == &pool;
  if (has_frame) {
    SubsMap m;
    for (const auto& [sym, val] : ambient_symbol_values(pool))
      if (sym != x) m.insert_or_assign(sym, val);
    if (!m.empty()) {
      auto s = subs(pool, e, m);
      if (s) {
        as_written = *s;
        e = lim_simplified(*s, pool);
      }
    }
  }

  // The point is read with its closed constants written as the numbers they are, as integrals
  // and sums read their ends: atan2(0, −1)/2 is π/2, where tan has its pole, and
  // (1 + √2)(√2 − 1) − 1 is 0, where log x has its branch point; the rules recognise those
  // points only so written. The expression is read so below, once its undefined parts have
  // been looked for as written.
  if (outermost) {
    const ExprId read = constants_as_numbers(pool, a);
    if (read != a) a = lim_simplified(read, pool);
  }

  Result result = std::unexpected(LimitError(LimitError::NotComputable{}));
  auto not_confirmed = [&](ExprId v) -> Result {
    return std::unexpected(LimitError::not_computable(fmt::format(
        "the value found, {}, is not confirmed by the values of the expression near the point", limit_text(pool, v))));
  };
  // What the numeric cross-check below probes: the function asked about, or what its step
  // functions settle to. Zeros in disguise cleared from it change no value.
  ExprId probed = e;
  // A number that is not defined makes the expression defined nowhere: it is looked for in the
  // input as written, before zeros in disguise are dropped and like terms collected, which would
  // take x·(Γ(−1) − Γ(−1)) for 0 and x^(Γ(0) − Γ(0)) for 1.
  std::optional<LimitError> stop;
  std::optional<UndefinedConstant> undefined_as_written;
  if (outermost) {
    undefined_as_written = undefined_constant_as_written(pool, as_written, x);
    // Or near the point only: Γ(−9 + atan x + atan(1/x) − π/2) has no value for any x > 0.
    if (!undefined_as_written) undefined_as_written = undefined_near_point(pool, as_written, x, a);
    if (auto c = limit_checkpoint(pool)) {
      stop = *c;
      undefined_as_written.reset();
    }
  }
  // Or on a side of the point only, through the principal branch of its powers: x·Γ(−2 +
  // √x·√(1/x) − 1) is x·Γ(−2) for every x > 0, and x·log(√x·√(1/x) − 1) is x·log(−2) below 0.
  std::optional<std::string> undefined_side_by_powers;
  if (outermost && !stop && !undefined_as_written && !is_pos_infinity(a, pool) && !is_neg_infinity(a, pool)) {
    for (const int side : {1, -1}) {
      if ((side > 0 && direction == LimitDirection::Minus) || (side < 0 && direction == LimitDirection::Plus)) continue;
      undefined_side_by_powers = undefined_on_side_by_powers(as_written, x, a, side, pool, 0);
      if (undefined_side_by_powers) break;
    }
    if (auto c = limit_checkpoint(pool)) stop = *c;
    // (the refusal, before any step that works on the expression)
    else if (undefined_side_by_powers) stop = LimitError::not_computable(*undefined_side_by_powers);
  }
  // The closed constants of a defined expression are the numbers they are: sin x/(x −
  // atan2(0, −1)) at π is sin x/(x − π) there.
  if (outermost && !stop && !undefined_as_written) {
    // (not simplified again: √((x² + 1)²) is x² + 1 only for a real x, and the point may be i)
    e = probed = constants_as_numbers(pool, e);
    if (auto c = limit_checkpoint(pool)) stop = *c;
  }
  // Zeros in disguise leave the input first, so that every step sees the true leading terms.
  if (outermost && !stop && !undefined_as_written) {
    if (auto cleared = drop_hidden_zeros(e, x, pool)) e = *cleared;
    else stop = cleared.error();
  }
  // Sums over the roots of a polynomial at ±∞ by their logarithmic asymptote, before any step
  // substitutes ∞ into their bodies.
  if (!stop && (is_pos_infinity(a, pool) || is_neg_infinity(a, pool))) {
    if (auto r = root_sums_at_infinity(e, x, is_pos_infinity(a, pool), pool)) {
      if (*r != e) e = lim_simplified(*r, pool);
    } else {
      stop = r.error();
    }
  }
  // Logarithms and powers of exponentials of a non-real exponent on their principal branch.
  if (!stop) {
    if (auto principal = principal_exp_forms(e, x, a, direction, pool)) e = *principal;
    else stop = principal.error();
  }
  // Logarithms of powers of one base over that base, then exp(q·log w) as the power w^q.
  if (!stop)
    if (const ExprId based = limit_logarithms_over_common_bases(e, x, pool); based != e) e = lim_simplified(based, pool);
  if (!stop)
    if (const ExprId powers = limit_logarithms_out_of_exponentials(e, x, pool); powers != e) e = lim_simplified(powers, pool);
  // Step functions and piecewise expressions settle to what e equals on the side of approach
  // before anything else, so that the numeric cross-check below probes that expression: e itself
  // may jump anywhere between the probes and the point (floor(10⁸·x) at 0). Where the two sides
  // settle differently, each side is a limit of its own.
  std::optional<SettledSides> sides;
  if (!stop) {
    if (auto settled = settle_step_parts(e, x, a, direction, pool, 0)) sides = *settled;
    else stop = settled.error();
  }
  if (sides && sides->above == sides->below) {
    e = probed = sides->above;
    sides.reset();
  }
  if (outermost) limit_question() = LimitQuestion{e, x, a, direction};
  // A part free of x that is not defined makes the expression defined nowhere: that is decided
  // before the sides of a step part are taken apart, whose limits are inner computations.
  if (stop) {
    result = std::unexpected(*stop);
  } else if (undefined_as_written) {
    result = std::unexpected(LimitError::not_computable(
        fmt::format("{} holds {}: the expression is defined at no point near {}", limit_text(pool, as_written),
                    undefined_constant_text(pool, *undefined_as_written), limit_text(pool, a))));
  } else if (outermost && has_constant_singularity(e, x, pool)) {
    result = std::unexpected(LimitError::not_computable(fmt::format(
        "{} holds a part free of {} that is not defined (the logarithm or a negative power of a number that is 0, or "
        "that no enclosure separates from 0)",
        limit_text(pool, e), limit_text(pool, x))));
  } else if (const std::optional<ExprId> undefined = outermost ? undefined_constant_part(e, x, pool) : std::nullopt) {
    result = std::unexpected(LimitError::not_computable(fmt::format(
        "{} holds {}, which is not defined ({}): the expression is defined at no point near {}", limit_text(pool, e),
        limit_text(pool, *undefined),
        pool.kind(*undefined) == NodeKind::Func && pool.func_name(*undefined) != "log"
            ? "a function at one of its singular points"
            : "a division by, or the logarithm of, a number that is 0",
        limit_text(pool, a))));
  } else if (const std::optional<ExprId> doubtful = outermost ? doubtful_parameter_part(e, x, pool) : std::nullopt) {
    result = std::unexpected(LimitError::not_computable(fmt::format(
        "{} holds a part free of {} that divides by, or is a function at a singular point of, {}, which vanishes "
        "numerically at sample points without a proof that it is not 0",
        limit_text(pool, e), limit_text(pool, x), limit_text(pool, *doubtful))));
  } else if (sides) {
    // What e settles to on one side may hold a number that is not defined: x·Γ(−2 + |x| − x) is
    // x·Γ(−2) above 0, defined at no point there, so there is no two-sided limit whatever the
    // other side does. The sides' limits are inner computations, which do not look for such
    // numbers; they are looked for here.
    std::optional<std::string> undefined_side;
    if (outermost)
      for (const auto& [side, where] : {std::pair{sides->above, "above"}, std::pair{sides->below, "below"}}) {
        std::optional<std::string> why;
        if (has_constant_singularity(side, x, pool))
          why = "a part that is not defined (the logarithm or a negative power of a number that is 0, or that no "
                "enclosure separates from 0)";
        else if (const std::optional<ExprId> u = undefined_constant_part(side, x, pool))
          why = fmt::format("{}, which is not defined ({})", limit_text(pool, *u),
                            pool.kind(*u) == NodeKind::Func && pool.func_name(*u) != "log"
                                ? "a function at one of its singular points"
                                : "a division by, or the logarithm of, a number that is 0");
        if (!why) continue;
        undefined_side = fmt::format("just {0} {1} the expression is {2}, which holds {3}: it is defined at no point "
                                     "just {0} {1}",
                                     where, limit_text(pool, a), limit_text(pool, side), *why);
        break;
      }
    if (undefined_side) {
      result = std::unexpected(LimitError::not_computable(*undefined_side));
    } else {
      result = limit(sides->above, x, a, LimitDirection::Plus, pool);
    }
    if (result) {
      const Result below = limit(sides->below, x, a, LimitDirection::Minus, pool);
      if (!below) result = below;
      else if (!same_limit_value(*result, *below, pool))
        result = std::unexpected(differing_sides_error(pool, *result, *below));
    }
    // The parts free of x hold for every x or for none (x·log|x| + x·Γ(a) is nowhere defined at
    // a = 0): the value holds where they are defined.
    if (result && outermost) note_parameter_divisors(e, x, pool);
    // The sides were taken by calls nested in this one, which leave the last numeric check to
    // the outermost call: the value is held against what the expression settles to on each side
    // (its step functions may jump anywhere between the probes and the point).
    if (result && outermost) {
      const IdList conditions = noted_divisors_since(0);
      for (const auto& [side, toward] :
           {std::pair{sides->above, LimitDirection::Plus}, std::pair{sides->below, LimitDirection::Minus}}) {
        const NetFinding finding = probe_limit_value(side, x, a, toward, *result, conditions, pool);
        if (finding.kind != NetFinding::Kind::Contradicted && finding.kind != NetFinding::Kind::Unconfirmed) continue;
        clear_limit_blocker();
        result = std::unexpected(LimitError::not_computable(
            fmt::format("the value found, {}, is {} by the values of the expression near the point: {}",
                        limit_text(pool, *result),
                        finding.kind == NetFinding::Kind::Contradicted ? "contradicted" : "not confirmed",
                        finding.reason)));
        break;
      }
    }
  } else {
    result = limit_rec(e, x, a, direction, pool, 0);
    if (result) {
      ExprId v = lim_simplified(normalize_limit_value(lim_simplified(*result, pool), pool), pool);
      // The powers of π in one form: √π·π⁻¹/2 is π^(−1/2)/2.
      if (const ExprId powers = constants_pi_power_forms(pool, v); powers != v) v = lim_simplified(powers, pool);
      // exp(q·log c) as c^q: the logarithms written over a common base leave such a value
      // (exp(−8·log 7) for (1/2401)^2), which is the number 1/5764801.
      if (const ExprId folded = fold_exp_of_log(pool, v); folded != v) v = lim_simplified(folded, pool);
      if (auto q = disguised_rational(pool, v)) v = rational_to_expr(pool, std::move(*q));
      // An algebraic number in the form its roots reduce to: the value 2 + (i·√2)² is 0, and
      // (i·√2)⁻¹ is −i·√2/2.
      if (is_number_value(v, pool)) v = reduce_root_powers(pool, v);
      if (const auto d = doubtful_denominator(v, pool))
        result = std::unexpected(LimitError::not_computable(fmt::format(
            "the value found divides by {}, which vanishes numerically at sample points without a proof that it is "
            "not 0",
            limit_text(pool, *d))));
      else if (const DoubleCheck check = double_precision_check(probed, x, a, direction, v, pool);
               check == DoubleCheck::Refused) {
        result = not_confirmed(v);
      } else {
        // The value is held against rigorous values ever closer to the point: at the outermost
        // call always, with the side conditions of v, whose zeros the parameter samples avoid;
        // in any call where the double-precision probes disagree, which may not refuse a value
        // that the ball values confirm (x^(1/1000) at 0+ is still 0.84 at 2^-256).
        const std::size_t noted = noted_divisor_count();
        note_parameter_divisors(v, x, pool);
        // The parts free of x hold for every x or for none: x/a + 1 and x·Γ(a) + 1 are defined
        // nowhere at a = 0, whatever factor of x multiplies them.
        if (outermost) note_parameter_divisors(e, x, pool);
        const bool disagrees = check == DoubleCheck::Disagrees;
        NetFinding finding;
        if (outermost || disagrees) {
          const IdList conditions = noted_divisors_since(0);
          finding = probe_limit_value(probed, x, a, direction, v, conditions, pool, disagrees);
        }
        if (finding.kind == NetFinding::Kind::Contradicted || finding.kind == NetFinding::Kind::Unconfirmed) {
          drop_noted_divisors_after(noted);
          // What the numbers show is the reason, not a sign a strategy could not decide.
          if (outermost) clear_limit_blocker();
          result = std::unexpected(LimitError::not_computable(fmt::format(
              "the value found, {}, is {} by the values of the expression near the point: {}", limit_text(pool, v),
              finding.kind == NetFinding::Kind::Contradicted ? "contradicted" : "not confirmed", finding.reason)));
        } else if (disagrees && finding.kind != NetFinding::Kind::Confirmed) {
          drop_noted_divisors_after(noted);
          result = not_confirmed(v);
        } else {
          result = v;
        }
      }
    }
    // Whatever the outcome, a stop met on the way (or now) turns it into RefinementDepth.
    if (limit_pending_budget_error() || growth_exceeded(pool)) {
      result = std::unexpected(LimitError(LimitError::RefinementDepth{}));
    } else if (is_cancelled()) {
      limit_pending_budget_error() = BudgetError(BudgetError::Cancelled{});
      result = std::unexpected(LimitError(LimitError::RefinementDepth{}));
    } else if (auto t = budget_tick(); !t) {
      limit_pending_budget_error() = BudgetError(t.error());
      result = std::unexpected(LimitError(LimitError::RefinementDepth{}));
    }
  }
  if (outermost) {
    // A refusal without a reason of its own (or with one about the methods' working variables)
    // is explained for a caller that reports it; one that proves the limit does not exist
    // depends on no sign.
    if (!result && limit_explains_refusals()) result = explained_refusal(result.error(), e, x, a, direction, pool);
    // A proof that there is no limit (a two-sided pole, sides that differ, an oscillation) read
    // through quantities with parameters that were assumed non-zero holds only where they are
    // not 0: 1/(x·(x + r)) has a simple pole at 0 for r ≠ 0, but tends to +∞ at r = 0. Whether
    // there is a limit then depends on the parameter, which the refusal names.
    if (!result) {
      const auto* n = std::get_if<LimitError::NotComputable>(&result.error().value());
      const IdList conditions = noted_divisors(pool);
      if ((result.error().is<LimitError::TwoSidedPole>() || (n && n->no_limit)) && !conditions.empty()) {
        clear_limit_blocker();
        note_limit_blocker(pool, conditions.front(), x);
        if (limit_blocker_snapshot()) {
          const std::string& why = result.error().reason();
          result = std::unexpected(LimitError::not_computable(
              fmt::format("whether the limit exists depends on whether {} is 0: where it is not, {}",
                          limit_text(pool, conditions.front()), why.empty() ? result.error().message() : why)));
        }
      }
    }
    if (!result && result.error().is<LimitError::NotComputable>() &&
        (result.error().reason().empty() || mentions_marker(result.error().reason())))
      result = std::unexpected(LimitError::not_computable(fmt::format(
          "no method here decided the limit of {} as {}", limit_text(pool, e), approach_text(pool, x, a, direction))));
    if (!result && result.error().is<LimitError::TwoSidedPole>() && mentions_marker(result.error().reason()))
      result = std::unexpected(LimitError::two_sided_pole());
    if (!result)
      if (const auto* n = std::get_if<LimitError::NotComputable>(&result.error().value()); n && n->no_limit)
        clear_limit_blocker();
    limit_question().reset();
  }
  return result;
}

}  // namespace talvoro
