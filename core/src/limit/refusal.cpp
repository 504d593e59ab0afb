// What a refused limit says: the texts of the refusals, the proof that an oscillating
// expression has no limit, and the explanation the outermost call gives when no method left a
// reason of its own.
//
// A refusal either proves that the limit does not exist (the sides differ, the expression
// oscillates, its modulus grows while its value is not real) or says what the methods could not
// decide (a sign, a coefficient that may be 0 in disguise, a part whose limit is unknown). A
// proof about the expression asked for reads "the limit does not exist: …"; one about another
// expression met on the way (a part, a derivative quotient) names that expression, since its
// limit failing to exist says nothing of the limit asked for.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kernel/arity.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

constexpr std::size_t kReasonTextCap = 160;

// A sink that keeps the first kReasonTextCap characters and then refuses more.
class CappedSink final : public TextSink {
 public:
  explicit CappedSink(std::string& out) : out_(out) {}
  bool write(std::string_view text) override {
    if (out_.size() + text.size() > kReasonTextCap) {
      out_.append(text.substr(0, kReasonTextCap - out_.size()));
      cut = true;
      return false;
    }
    out_.append(text);
    return true;
  }
  bool cut = false;

 private:
  std::string& out_;
};

ExprId rf_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

bool rf_infinite(const ExprPool& pool, ExprId v) { return is_pos_infinity(v, pool) || is_neg_infinity(v, pool); }

// Whether the limit value v is proved to be no 0: ±∞, a real number of known sign, or a
// complex constant whose difference from 0 is proved.
bool rf_nonzero_value(const ExprPool& pool, ExprId v) {
  if (rf_infinite(pool, v)) return true;
  const SignVerdict s = sign_under_assumptions(v, pool);
  if (s == Sign::Positive || s == Sign::Negative) return true;
  return complex_constants_equal(pool, v, expr_from_i64(pool, 0)) == false;
}

// A limit value that is a finite constant expression (free of the variable and of markers).
bool rf_finite_value(const ExprPool& pool, ExprId v, ExprId x) {
  return !rf_infinite(pool, v) && !occurs_in(pool, v, x) && is_marker_free(v, pool) && is_acceptable_limit_value(v, pool);
}

bool is_step_or_piecewise(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Piecewise) return true;
  if (pool.kind(id) != NodeKind::Func) return false;
  const std::string_view n = pool.func_name(id);
  return n == "floor" || n == "ceil" || n == "round" || n == "sign" || n == "heaviside" || n == "frac";
}

// u is continuous wherever it is defined and real-valued for real values of the variable: no
// step function, no piecewise part, no imaginary unit, no symbol of the complex domain.
bool continuous_real_argument(const ExprPool& pool, ExprId u) {
  return free_of_complex_parts(pool, u) && !any_node(pool, u, [&](ExprId id) { return is_step_or_piecewise(pool, id); });
}

// e read as A·f + B with A ≠ 0 and B free of f, both simplified; nothing when e is not of
// that form.
std::optional<std::pair<ExprId, ExprId>> linear_in(const ExprPool& pool, ExprId e, ExprId f) {
  const auto parts = linear_in_factor(pool, e, f);
  if (!parts || is_exact_zero(parts->first, pool)) return std::nullopt;
  return std::pair{rf_simplified(pool, parts->first), rf_simplified(pool, parts->second)};
}

// The applications sin(u), cos(u), floor(u) and ceil(u) of e whose argument holds x, each once,
// in a walk that enters sums, products, powers and applications (at most `cap` of them).
IdList oscillating_candidates(const ExprPool& pool, ExprId e, ExprId x, std::size_t cap) {
  IdList out;
  any_node(pool, e, [&](ExprId id) {
    if (pool.kind(id) == NodeKind::Func && pool.arity(id) == 1 && occurs_in(pool, id, x)) {
      const std::string_view n = pool.func_name(id);
      if (n == "sin" || n == "cos" || n == "floor" || n == "ceil") out.push_back(id);
    }
    return out.size() >= cap;
  });
  return out;
}

}  // namespace

// ---------------------------------------------------------------- texts

std::optional<LimitQuestion>& limit_question() noexcept {
  thread_local std::optional<LimitQuestion> q;
  return q;
}

bool& limit_explains_refusals() noexcept {
  thread_local bool explains = false;
  return explains;
}

namespace {

// The applications of functions that are not built in (a user's f, or ζ and polylog, of which
// this system knows no values) to arguments with no symbol but π and i, outermost first: each is
// a number, but one that no enclosure reaches.
IdList unknown_closed_applications(const ExprPool& pool, ExprId e) {
  IdList out;
  preorder_walk(pool, e, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Func || known_function_arity(pool.func_name(n))) return WalkStep::Enter;
    const IdList symbols = free_symbols(pool, n);
    if (!std::all_of(symbols.begin(), symbols.end(),
                     [&](ExprId s) { return pool.symbol_name(s) == "pi" || is_imaginary_unit(pool, s); }))
      return WalkStep::Enter;
    out.push_back(n);
    return WalkStep::Skip;
  });
  return out;
}

}  // namespace

std::expected<ExprId, LimitError> limit_explained(ExprId e, ExprId x, ExprId a, LimitDirection direction,
                                                  const ExprPool& pool) {
  // The flag is given back however the limit ends (a budget stop unwinds it).
  struct ExplainScope {
    bool& flag = limit_explains_refusals();
    const bool saved = flag;
    ExplainScope() { flag = true; }
    ~ExplainScope() { flag = saved; }
  } scope;
  // An unknown function at closed arguments (ζ(3), f(2)) is a constant of unknown value, as f(a)
  // is for a parameter a: each stands in the computation for a parameter named as it is written,
  // and is written back into the value and the conditions it holds under. x + f(2) at 1 is
  // 1 + f(2), as x + f(a) is 1 + f(a); the numeric checks, which have no value for f(2), then
  // probe at generic values of it as they do for f(a).
  IdList unknown = unknown_closed_applications(pool, e);
  for (ExprId u : unknown_closed_applications(pool, a))
    if (std::find(unknown.begin(), unknown.end(), u) == unknown.end()) unknown.push_back(u);
  if (unknown.empty()) return limit(e, x, a, direction, pool);
  SubsMap in, back;
  for (ExprId u : unknown) {
    const ExprId stand_in = pool.intern_symbol(fmt_expr(pool, u), Domain::Complex, true);
    if (stand_in == x || occurs_in(pool, e, stand_in) || occurs_in(pool, a, stand_in))
      return limit(e, x, a, direction, pool);
    in.emplace(u, stand_in);
    back.emplace(stand_in, u);
  }
  auto e_in = subs(pool, e, in), a_in = subs(pool, a, in);
  if (!e_in || !a_in) return limit(e, x, a, direction, pool);
  auto r = limit(*e_in, x, *a_in, direction, pool);
  IdList divisors = noted_divisors(pool);
  clear_noted_divisors();
  for (ExprId& d : divisors)
    if (auto written = subs(pool, d, back)) d = *written;
  renote_divisors(divisors, pool);
  if (!r) return r;
  auto value = subs(pool, *r, back);
  if (!value) return std::unexpected(LimitError(LimitError::RefinementDepth{}));
  return *value;
}

std::string limit_text(const ExprPool& pool, ExprId e) {
  std::string out;
  CappedSink sink(out);
  (void)fmt_expr(pool, e, sink);
  if (sink.cut) out += "...";
  return out;
}

std::string approach_text(const ExprPool& pool, ExprId x, ExprId a, LimitDirection d) {
  std::string point;
  if (is_pos_infinity(a, pool)) point = "\u221e";
  else if (is_neg_infinity(a, pool)) point = "-\u221e";
  else point = limit_text(pool, a) + (d == LimitDirection::Plus ? "+" : d == LimitDirection::Minus ? "-" : "");
  return fmt::format("{} -> {}", limit_text(pool, x), point);
}

bool mentions_marker(std::string_view text) { return text.find("__") != std::string_view::npos; }

LimitError no_limit_error(const ExprPool& pool, ExprId e, ExprId x, ExprId a, LimitDirection d, std::string_view why) {
  const auto& q = limit_question();
  const bool at_infinity = is_pos_infinity(a, pool) || is_neg_infinity(a, pool);
  // A one-sided limit that does not exist leaves no two-sided one either.
  if (q && q->e == e && q->x == x && q->a == a && (at_infinity || q->d == d || q->d == LimitDirection::TwoSided))
    return LimitError(LimitError::NotComputable{fmt::format("the limit does not exist: {}", why), true});
  return LimitError::not_computable(
      fmt::format("{} has no limit as {}: {}", limit_text(pool, e), approach_text(pool, x, a, d), why));
}

bool point_may_be_complex(ExprId a, const ExprPool& pool) {
  if (is_pos_infinity(a, pool) || is_neg_infinity(a, pool)) return false;
  return constant_is_real(a, pool) != true;
}

LimitError complex_pole_error(const ExprPool& pool, ExprId e, ExprId x, ExprId a, LimitDirection d,
                              std::int64_t order) {
  const std::string pole = order > 0 ? fmt::format("a pole of order {} at {}", order, limit_text(pool, a))
                                     : fmt::format("a pole at {}", limit_text(pool, a));
  if (constant_is_real(a, pool) == false)
    return no_limit_error(
        pool, e, x, a, d,
        fmt::format("it has {}, a point off the real axis, where a pole has no sign: its modulus grows without bound "
                    "while the phase of its values turns with the direction from which {} approaches",
                    pole, limit_text(pool, x)));
  return LimitError::not_computable(
      fmt::format("{} has {}, and whether that point is real is not decided: off the real axis a pole has no sign",
                  limit_text(pool, e), pole));
}

LimitError differing_sides_error(const ExprPool& pool, ExprId above, ExprId below) {
  const bool inf_above = rf_infinite(pool, above), inf_below = rf_infinite(pool, below);
  bool differ = inf_above != inf_below || (inf_above && inf_below && above != below);
  if (!inf_above && !inf_below) differ = complex_constants_equal(pool, above, below) == false;
  const std::string sides =
      fmt::format("the limit from above is {} and the limit from below is {}", limit_text(pool, above),
                  limit_text(pool, below));
  if (differ) return LimitError::two_sided_pole(sides + ", which differ");
  return LimitError::not_computable(sides + ", and they could not be shown equal");
}

// ---------------------------------------------------------------- oscillation

LimitOutcome limit_by_oscillation(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool,
                                  std::uint32_t depth) {
  const bool at_infinity = is_pos_infinity(a, pool) || is_neg_infinity(a, pool);
  // Two-sided at a finite point: an expression that oscillates on one side has no two-sided
  // limit; each side is tried.
  if (!at_infinity && d == LimitDirection::TwoSided) {
    for (LimitDirection side : {LimitDirection::Plus, LimitDirection::Minus}) {
      const LimitOutcome o = limit_by_oscillation(e, x, a, side, pool, depth);
      if (!std::holds_alternative<Declined>(o)) {
        // A value of one side is no two-sided limit; only the refusals carry over.
        if (std::holds_alternative<ExprId>(o)) return Declined{};
        const LimitError& err = std::get<LimitError>(o);
        if (err.is<LimitError::RefinementDepth>()) return err;
        // The side's proof is a proof for the two-sided limit too.
        if (const auto* n = std::get_if<LimitError::NotComputable>(&err.value()); n && !n->reason.empty()) return err;
      }
    }
    return Declined{};
  }
  auto sub_limit = [&](ExprId u) { return limit_rec(rf_simplified(pool, u), x, a, d, pool, depth + 1); };
  for (ExprId f : oscillating_candidates(pool, e, x, 4)) {
    if (auto stop = limit_checkpoint(pool)) return *stop;
    const ExprId u = pool.args(f)[0];
    if (!continuous_real_argument(pool, u)) continue;
    const auto split = linear_in(pool, e, f);
    if (!split) continue;
    const auto lu = sub_limit(u);
    if (!lu) {
      if (lu.error().is<LimitError::RefinementDepth>()) return lu.error();
      continue;
    }
    if (!rf_infinite(pool, *lu)) continue;
    const auto [coef, rest] = *split;
    const std::string_view name = pool.func_name(f);
    const std::string approach = approach_text(pool, x, a, d);
    if (name == "sin" || name == "cos") {
      // e = A·sin(u) + B with u → ±∞ continuously: sin(u) is 0 and ±1 on points tending to the
      // limit point, where e tends to lim B and to lim B ± lim A; these differ when lim A ≠ 0
      // (and e is unbounded along the second points when lim A is infinite).
      const auto la = sub_limit(coef);
      if (!la) {
        if (la.error().is<LimitError::RefinementDepth>()) return la.error();
        continue;
      }
      const auto lb = sub_limit(rest);
      if (!lb) {
        if (lb.error().is<LimitError::RefinementDepth>()) return lb.error();
        continue;
      }
      if (!rf_finite_value(pool, *lb, x) ||
          !(rf_infinite(pool, *la) || (!occurs_in(pool, *la, x) && is_marker_free(*la, pool))) ||
          !rf_nonzero_value(pool, *la))
        continue;
      std::string why = fmt::format("{} oscillates between -1 and 1 as {}", limit_text(pool, f), approach);
      if (rf_infinite(pool, *la))
        why += fmt::format(", and its factor {} grows without bound", limit_text(pool, coef));
      return no_limit_error(pool, e, x, a, d, why);
    }
    // e = A·floor(u) + B with A a non-zero real constant: e = (B + A·u) − A·(u − floor(u)), and
    // the fractional part u − floor(u) is 0 where u is an integer and 1/2 where it is a half
    // integer, values u passes through without end. ceil(u) − u is 0 and 1/2 there too.
    if (occurs_in(pool, coef, x)) continue;
    const SignVerdict sc = sign_under_assumptions(coef, pool);
    if (sc != Sign::Positive && sc != Sign::Negative) continue;
    const auto lb = sub_limit(add(pool, {rest, mul(pool, {coef, u})}));
    if (!lb) {
      if (lb.error().is<LimitError::RefinementDepth>()) return lb.error();
      continue;
    }
    if (!rf_finite_value(pool, *lb, x)) continue;
    const std::string part =
        name == "floor" ? fmt::format("the fractional part {} - floor({})", limit_text(pool, u), limit_text(pool, u))
                        : fmt::format("ceil({}) - {}", limit_text(pool, u), limit_text(pool, u));
    return no_limit_error(
        pool, e, x, a, d,
        fmt::format("{} is 0 where {} is an integer and 1/2 where it is a half-integer, and it passes through both "
                    "without end as {}",
                    part, limit_text(pool, u), approach));
  }
  return Declined{};
}

// ---------------------------------------------------------------- the outermost explanation

namespace {

// The functions whose expansion at a point of the argument holds a logarithm (Ei(u) = γ +
// log|u| + …, and alike), and that point.
std::optional<std::int64_t> logarithmic_point(std::string_view name) {
  if (name == "Ei" || name == "Ci" || name == "Chi") return 0;
  if (name == "li") return 1;
  return std::nullopt;
}

// The first function of x in e whose argument tends to its logarithmic point: a text naming it.
std::optional<std::string> logarithmic_term(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool) {
  if (is_pos_infinity(a, pool) || is_neg_infinity(a, pool)) return std::nullopt;
  std::optional<ExprId> found;
  any_node(pool, e, [&](ExprId id) {
    if (pool.kind(id) != NodeKind::Func || pool.arity(id) != 1 || !occurs_in(pool, id, x)) return false;
    const auto at = logarithmic_point(pool.func_name(id));
    if (!at) return false;
    const ExprId v = value_at(pool.args(id)[0], x, a, pool);
    if (occurs_in(pool, v, x) || !is_zero_value(add(pool, {v, expr_from_i64(pool, -*at)}), pool)) return false;
    found = id;
    return true;
  });
  if (!found) return std::nullopt;
  return fmt::format("the expansion of {} as {} has a logarithmic term, which the series methods here do not take",
                     limit_text(pool, *found), approach_text(pool, x, a, d));
}

// A sum of the parameters alone (free of x) in e that vanishes numerically at sample points
// without a proof either way: whether it is 0 in disguise decides which terms lead.
std::optional<std::string> vanishing_parameter_sum(ExprId e, ExprId x, const ExprPool& pool) {
  std::optional<ExprId> vanishing;
  any_node(pool, e, [&](ExprId id) {
    if (pool.kind(id) != NodeKind::Add || occurs_in(pool, id, x) || !has_other_symbol(id, x, pool)) return false;
    if (zero_evidence(id, pool) != ZeroEvidence::Vanishing) return false;
    vanishing = id;
    return true;
  });
  if (!vanishing) return std::nullopt;
  return fmt::format(
      "the quantity {}, free of the variable, vanishes numerically at sample points without a proof that it is 0 or "
      "not, and the limit depends on which",
      limit_text(pool, *vanishing));
}

// What e at the point shows: a function with a logarithmic term there, a divisor that may be 0
// in disguise (whether the point is a pole is then what nothing decided), or a sum of the
// parameters that may be.
std::optional<std::string> point_explanation(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool) {
  if (auto why = logarithmic_term(e, x, a, d, pool)) return why;
  if (is_pos_infinity(a, pool) || is_neg_infinity(a, pool)) return vanishing_parameter_sum(e, x, pool);
  const ExprId v = value_at(e, x, a, pool);
  if (!occurs_in(pool, v, x))
    if (const auto divisor = doubtful_denominator(v, pool))
      return fmt::format(
          "at the point the expression divides by {}, which vanishes numerically at sample points without a proof "
          "that it is not 0",
          limit_text(pool, *divisor));
  // A divisor whose expansion at the point starts with a coefficient that may be 0 in disguise:
  // the order of the pole is what nothing decided.
  for (ExprId f : product_factors(e, pool)) {
    if (limit_checkpoint(pool)) return std::nullopt;
    if (pool.kind(f) != NodeKind::Pow || !occurs_in(pool, pool.pow_base(f), x)) continue;
    const ExprId p = pool.pow_exp(f);
    if (pool.kind(p) != NodeKind::Integer || pool.integer(p).sign() >= 0) continue;
    const auto s = series_expand(pool, pool.pow_base(f), x, a, 4);
    if (!s) continue;
    for (std::size_t i = 0; i < s->coeffs.size(); ++i) {
      const ExprId c = s->coeffs[i];
      if (is_zero_value(c, pool)) continue;
      const ZeroEvidence z = zero_evidence(c, pool);
      if (z == ZeroEvidence::Vanishing || (z == ZeroEvidence::Unevaluated && complex_vanishing_without_proof(c, pool)))
        return fmt::format(
            "the first coefficient {} of the expansion of the divisor {} vanishes numerically at sample points without "
            "a proof that it is 0 or not, so the order of the pole is not decided",
            limit_text(pool, c), limit_text(pool, pool.pow_base(f)));
      break;
    }
  }
  return vanishing_parameter_sum(e, x, pool);
}

// The form the limits of the operands of e make when no method combined them: "∞ - ∞", "0·∞",
// "1^∞", "0^0", "∞^0", or nothing.
std::optional<std::string_view> indeterminate_form(ExprId e, const IdList& limits, const ExprPool& pool) {
  auto zero = [&](ExprId v) { return !rf_infinite(pool, v) && is_zero_value(v, pool); };
  const NodeKind k = pool.kind(e);
  if (k == NodeKind::Add) {
    bool plus = false, minus = false;
    for (ExprId v : limits) {
      plus = plus || is_pos_infinity(v, pool);
      minus = minus || is_neg_infinity(v, pool);
    }
    if (plus && minus) return "\u221e - \u221e";
  } else if (k == NodeKind::Mul) {
    bool inf = false, nil = false;
    for (ExprId v : limits) {
      inf = inf || rf_infinite(pool, v);
      nil = nil || zero(v);
    }
    if (inf && nil) return "0\u00b7\u221e";
  } else if (k == NodeKind::Pow && limits.size() == 2) {
    const ExprId b = limits[0], p = limits[1];
    if (simplifies_to_one(b, pool) && rf_infinite(pool, p)) return "1^\u221e";
    if (zero(b) && zero(p)) return "0^0";
    if (is_pos_infinity(b, pool) && zero(p)) return "\u221e^0";
  }
  return std::nullopt;
}

// What the parts of e say: the first operand (of a sum, a product, a power or a function)
// whose limit was not found, or the indeterminate form their limits make.
std::optional<std::string> parts_explanation(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool) {
  constexpr std::size_t kMaxParts = 8;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return std::nullopt;
  const auto args = pool.args(e);
  if (args.size() > kMaxParts) return std::nullopt;
  const std::string approach = approach_text(pool, x, a, d);
  IdList limits;
  for (ExprId c : args) {
    if (!occurs_in(pool, c, x)) {
      limits.push_back(c);
      continue;
    }
    const auto l = limit(c, x, a, d, pool);
    if (!l) {
      if (l.error().is<LimitError::RefinementDepth>()) return std::nullopt;
      std::string why = l.error().reason();
      const std::string what = k == NodeKind::Func ? "the argument" : "the part";
      if (why.empty() || mentions_marker(why)) why = point_explanation(c, x, a, d, pool).value_or("");
      if (why.empty())
        return fmt::format("the limit of {} {} as {} could not be computed", what, limit_text(pool, c), approach);
      return fmt::format("the limit of {} {} as {} could not be computed ({})", what, limit_text(pool, c), approach, why);
    }
    limits.push_back(*l);
  }
  if (k == NodeKind::Func && limits.size() > 1) {
    // A function of several arguments whose arguments reach its singular set: that is the point
    // no rule gives the limit at (EllipticPi(n; φ | m) where n·sin²φ = 1), for a point with
    // parameters whatever their values are.
    std::string at;
    for (ExprId l : limits) at += (at.empty() ? "" : ", ") + limit_text(pool, l);
    const ExprId f = simplify(pool.intern(NodeKind::Func, limits, pool.head(e)), pool).value;
    IdList symbols;
    collect_free_symbols(pool, f, symbols);
    const bool singular = pool.kind(f) == NodeKind::Func &&
                          (symbols.empty() ? constant_application_is_pole(pool, f) == true : on_singular_component(f, pool));
    if (singular)
      return fmt::format("the arguments of {} tend to ({}), a point of its singular set{}, where no rule here gives its "
                         "limit",
                         pool.func_name(e), at, symbols.empty() ? "" : " for every value of the parameters");
    return fmt::format("the arguments of {} tend to ({}), where no rule here gives its limit", pool.func_name(e), at);
  }
  if (k == NodeKind::Func)
    return fmt::format("the argument of {} tends to {}, where no rule here gives its limit", pool.func_name(e),
                       limit_text(pool, limits[0]));
  if (auto form = indeterminate_form(e, limits, pool))
    return fmt::format("its parts make the indeterminate form {}, which no method here resolved", *form);
  return std::nullopt;
}

}  // namespace

std::expected<ExprId, LimitError> explained_refusal(const LimitError& err, ExprId e, ExprId x, ExprId a,
                                                    LimitDirection d, const ExprPool& pool) {
  const bool not_computable = err.is<LimitError::NotComputable>();
  if (!not_computable && !err.is<LimitError::TwoSidedPole>()) return std::unexpected(err);
  const std::string& reason = err.reason();
  // A reason that names a working variable of the methods (t = 1/x at ∞) speaks of an
  // expression the caller never wrote; an empty one says nothing. Either is explained anew.
  if (!reason.empty() && !mentions_marker(reason)) return std::unexpected(err);
  if (!not_computable && reason.empty()) return std::unexpected(err);  // a pole of the leading term
  const LimitError plain =
      not_computable ? LimitError::not_computable() : LimitError(LimitError::TwoSidedPole{});
  const bool had_blocker = limit_blocker_snapshot().has_value();
  auto finish = [&](std::expected<ExprId, LimitError> r) -> std::expected<ExprId, LimitError> {
    // Signs met while explaining are not what the limit asked for depends on.
    if (!had_blocker) clear_limit_blocker();
    // A stop met while explaining ends the computation as any stop does.
    if (limit_pending_budget_error()) return std::unexpected(LimitError::refinement_depth());
    return r;
  };
  const bool at_infinity = is_pos_infinity(a, pool) || is_neg_infinity(a, pool);
  // Two-sided at a finite point: the one-sided limits, which either differ (no limit), agree
  // (the limit), or say why one of them was not found.
  if (!at_infinity && d == LimitDirection::TwoSided) {
    const auto above = limit(e, x, a, LimitDirection::Plus, pool);
    if (above) {
      const auto below = limit(e, x, a, LimitDirection::Minus, pool);
      if (below) {
        if (same_limit_value(*above, *below, pool)) return finish(*above);
        return finish(std::unexpected(differing_sides_error(pool, *above, *below)));
      }
      if (!below.error().reason().empty() && !mentions_marker(below.error().reason()))
        return finish(std::unexpected(below.error()));
    } else if (!above.error().reason().empty() && !mentions_marker(above.error().reason())) {
      return finish(std::unexpected(above.error()));
    }
    if (limit_pending_budget_error()) return finish(std::unexpected(err));
  }
  if (!not_computable) return finish(std::unexpected(plain));
  if (auto why = point_explanation(e, x, a, d, pool)) return finish(std::unexpected(LimitError::not_computable(*why)));
  if (auto why = parts_explanation(e, x, a, d, pool)) return finish(std::unexpected(LimitError::not_computable(*why)));
  return finish(std::unexpected(LimitError::not_computable(
      fmt::format("no method here decided the limit of {} as {}", limit_text(pool, e), approach_text(pool, x, a, d)))));
}

}  // namespace talvoro
