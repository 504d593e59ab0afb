#include "limit/sign.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "assume/rational_range.hpp"
#include "assume/structural.hpp"
#include "ball/acb.hpp"
#include "ball/cball.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "numeric/eval_f64.hpp"
#include "primitive/primitive.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"
#include "simplify/rulesets.hpp"

namespace talvoro {

namespace {

bool is_int_value(const ExprPool& pool, ExprId e, std::int64_t v) {
  if (pool.kind(e) != NodeKind::Integer) return false;
  const IntRef n = pool.integer(e);
  return n.is_small() && n.small_value() == v;
}

bool is_exact_one(const ExprPool& pool, ExprId e) {
  if (is_int_value(pool, e, 1)) return true;
  return pool.kind(e) == NodeKind::Rational && pool.rational(e).is_one();
}

bool is_exact_zero_value(const ExprPool& pool, ExprId e) {
  if (is_int_value(pool, e, 0)) return true;
  return pool.kind(e) == NodeKind::Rational && pool.rational(e).sign() == 0;
}

// The inverse circular and hyperbolic functions at the rational arguments where their values
// are rational multiples of π: asin(±1/2) = ±π/6, asin(±1) = ±π/2, acos(q) = π/2 − asin(q),
// atan(±1) = ±π/4, and asin, atan, asinh, atanh at 0 and acosh at 1, which are 0. The simplifier
// leaves them standing, so that acos(0) − π/2, the value of acos(x) − π/2 at 0, would not read as
// 0 and its quotient by x as no 0/0.
std::optional<ExprId> special_inverse_value(const ExprPool& pool, ExprId n) {
  if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) return std::nullopt;
  const ExprId a = pool.args(n)[0];
  if (pool.kind(a) != NodeKind::Integer && pool.kind(a) != NodeKind::Rational) return std::nullopt;
  const std::optional<BigRat> q = expr_as_rational(pool, a);
  if (!q) return std::nullopt;
  const std::string_view name = pool.func_name(n);
  auto is = [&](std::int64_t num, std::int64_t den) { return *q == BigRat::from_i64(num, den); };
  auto pi_times = [&](std::int64_t num, std::int64_t den) {
    if (num == 0) return pool.intern_integer(std::int64_t{0});
    return mul(pool, {rational_to_expr(pool, BigRat::from_i64(num, den)), pool.intern_symbol("pi", Domain::Real, true)});
  };
  // asin at the table's points, in sixths of π
  std::optional<std::int64_t> sixths;
  if (is(0, 1)) sixths = 0;
  else if (is(1, 2)) sixths = 1;
  else if (is(-1, 2)) sixths = -1;
  else if (is(1, 1)) sixths = 3;
  else if (is(-1, 1)) sixths = -3;
  if (name == "asin" && sixths) return pi_times(*sixths, 6);
  if (name == "acos" && sixths) return pi_times(3 - *sixths, 6);
  if (name == "atan") {
    if (is(0, 1)) return pi_times(0, 1);
    if (is(1, 1)) return pi_times(1, 4);
    if (is(-1, 1)) return pi_times(-1, 4);
  }
  if ((name == "asinh" || name == "atanh") && is(0, 1)) return pi_times(0, 1);
  if (name == "acosh" && is(1, 1)) return pi_times(0, 1);
  return std::nullopt;
}

ExprId sign_simplified(ExprId e, const ExprPool& pool) {
  const ExprId s = simplify(e, pool).value;
  IdList nodes = postorder_list(pool, s);
  SubsMap values;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // (a checkpoint every 1024 nodes; on a stop the value stays as simplified, and the
    // caller's own checkpoint reports the stop)
    if ((i & 1023) == 1023 && (is_cancelled() || !budget_tick())) return s;
    if (const std::optional<ExprId> v = special_inverse_value(pool, nodes[i])) values.emplace(nodes[i], *v);
  }
  if (values.empty()) return s;
  const auto r = subs(pool, s, values);
  return r ? simplify(*r, pool).value : s;
}

std::optional<ExprId> func1(const ExprPool& pool, ExprId e, std::string_view name) {
  if (pool.kind(e) != NodeKind::Func || pool.arity(e) != 1 || pool.func_name(e) != name) return std::nullopt;
  return pool.args(e)[0];
}

bool searched(NodeKind k) {
  return k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Func || k == NodeKind::Pow;
}

// True as soon as `pred` holds for a part reached through sums, products, applications and
// both sides of powers.
template <class Pred>
bool search(ExprId e, const ExprPool& pool, Pred&& pred) {
  if (pred(e)) return true;
  if (!searched(pool.kind(e))) return false;
  for (ExprId c : pool.args(e))
    if (search(c, pool, pred)) return true;
  return false;
}

bool negative_integer(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).sign() < 0;
}

bool even_integer(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return false;
  const IntRef n = pool.integer(e);
  return n.is_small() ? n.small_value() % 2 == 0 : mpz_even_p(n.mpz());
}

// ---------------------------------------------------------------- signs by range

// A closed range [lo, hi] of doubles (±∞ allowed) enclosing every value of an expression over
// the domains of its symbols. Every operation rounds outward: the double results of the libm
// functions are widened by two units in the last place on each side.
struct Range {
  double lo;
  double hi;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kRangeDepth = 24;

double down(double v) {
  if (std::isnan(v)) return -kInf;
  return std::nextafter(std::nextafter(v, -kInf), -kInf);
}
double up(double v) {
  if (std::isnan(v)) return kInf;
  return std::nextafter(std::nextafter(v, kInf), kInf);
}

// a·b for endpoints, rounded down or up: exact (and 0·∞ taken as 0, the endpoint ∞ never
// attained) when a factor is 0, so that a range ending at 0 keeps that end.
double product_down(double a, double b) { return a == 0 || b == 0 ? 0.0 : down(a * b); }
double product_up(double a, double b) { return a == 0 || b == 0 ? 0.0 : up(a * b); }
double sum_down(double a, double b) { return a == 0 ? b : b == 0 ? a : down(a + b); }
double sum_up(double a, double b) { return a == 0 ? b : b == 0 ? a : up(a + b); }

Range range_mul(const Range& a, const Range& b) {
  const double lo = std::min({product_down(a.lo, b.lo), product_down(a.lo, b.hi), product_down(a.hi, b.lo),
                              product_down(a.hi, b.hi)});
  const double hi = std::max({product_up(a.lo, b.lo), product_up(a.lo, b.hi), product_up(a.hi, b.lo),
                              product_up(a.hi, b.hi)});
  return Range{lo, hi};
}

std::optional<Range> range_powi(const Range& a, const IntRef& n) {
  if (!n.is_small()) return std::nullopt;
  const std::int64_t k = n.small_value();
  if (k == 0) return Range{1, 1};
  const bool even = k % 2 == 0;
  const std::int64_t m = k < 0 ? -k : k;
  if (m > 64) return std::nullopt;
  Range r{1, 1};
  if (even && a.lo < 0 && a.hi > 0) {
    // The square of a range across 0 starts at 0.
    const double big = std::max(-a.lo, a.hi);
    Range abs_range{0, big};
    for (std::int64_t i = 0; i < m; ++i) r = range_mul(r, abs_range);
    r.lo = 0;
  } else {
    for (std::int64_t i = 0; i < m; ++i) r = range_mul(r, a);
    if (even) r.lo = std::max(r.lo, 0.0);
  }
  if (k > 0) return r;
  // A reciprocal only of a range that keeps away from 0.
  if (!(r.lo > 0 || r.hi < 0)) return std::nullopt;
  return Range{down(1 / r.hi), up(1 / r.lo)};
}

std::optional<Range> range_of(ExprId e, const ExprPool& pool, int depth);

std::optional<Range> range_of_constant(ExprId e, const ExprPool& pool) {
  install_primitive_hooks();
  const auto ball = eval_ball(ball_env_new(128), e, pool);
  if (!ball || ball->is_nonfinite()) return std::nullopt;
  const BigFloat lo = ball_lower(*ball);
  const BigFloat hi = ball_upper(*ball);
  return Range{mpfr_get_d(lo.get(), MPFR_RNDD), mpfr_get_d(hi.get(), MPFR_RNDU)};
}

std::optional<Range> range_of_symbol(ExprId e, const ExprPool& pool) {
  Range r{-kInf, kInf};
  switch (pool.symbol_domain(e)) {
    case Domain::Complex: return std::nullopt;
    case Domain::Positive: case Domain::NonNegative: r.lo = 0; break;
    default: break;
  }
  // What the ambient assumptions say of its sign.
  if (const SignVerdict s = structural_sign(e, pool, 0)) {
    if (*s == Sign::Positive) r.lo = std::max(r.lo, 0.0);
    else if (*s == Sign::Negative) r.hi = std::min(r.hi, 0.0);
    else r = Range{0, 0};
  }
  return r;
}

std::optional<Range> range_of_function(ExprId e, const ExprPool& pool, int depth) {
  if (pool.arity(e) != 1) return std::nullopt;
  const std::string_view n = pool.func_name(e);
  const bool bounded = n == "sin" || n == "cos" || n == "tanh" || n == "erf";
  const auto a = range_of(pool.args(e)[0], pool, depth + 1);
  // Bounded functions of a real argument, whatever its range (sin(1/x), whose argument has no
  // range that a reciprocal of a range across 0 could give), and the monotone ones.
  if (bounded && (a || structurally_real(pool, pool.args(e)[0], kRangeDepth))) return Range{-1, 1};
  if (!a) return std::nullopt;
  if (n == "atan") return Range{down(std::atan(a->lo)), up(std::atan(a->hi))};
  if (n == "exp") return Range{std::max(0.0, down(std::exp(a->lo))), up(std::exp(a->hi))};
  if (n == "sinh") return Range{down(std::sinh(a->lo)), up(std::sinh(a->hi))};
  if (n == "cosh") {
    const double big = std::max(std::fabs(a->lo), std::fabs(a->hi));
    const double small = a->lo <= 0 && a->hi >= 0 ? 0.0 : std::min(std::fabs(a->lo), std::fabs(a->hi));
    return Range{std::max(1.0, down(std::cosh(small))), up(std::cosh(big))};
  }
  if (n == "abs") {
    const double big = std::max(std::fabs(a->lo), std::fabs(a->hi));
    const double small = a->lo <= 0 && a->hi >= 0 ? 0.0 : std::min(std::fabs(a->lo), std::fabs(a->hi));
    return Range{small, big};
  }
  if (n == "sqrt" && a->lo >= 0) return Range{std::max(0.0, down(std::sqrt(a->lo))), up(std::sqrt(a->hi))};
  if (n == "log" && a->lo > 0) return Range{down(std::log(a->lo)), up(std::log(a->hi))};
  return std::nullopt;
}

std::optional<Range> range_of(ExprId e, const ExprPool& pool, int depth) {
  if (depth > kRangeDepth) return std::nullopt;
  // A stop answers "unknown"; it stays parked for the limit computation to report.
  if (limit_checkpoint(pool)) return std::nullopt;
  if (occurs_in(pool, e, imaginary_unit(pool))) return std::nullopt;
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  if (symbols.empty()) return range_of_constant(e, pool);
  switch (pool.kind(e)) {
    case NodeKind::Symbol: return range_of_symbol(e, pool);
    case NodeKind::Add: {
      Range r{0, 0};
      for (ExprId c : pool.args(e)) {
        const auto t = range_of(c, pool, depth + 1);
        if (!t) return std::nullopt;
        r = Range{sum_down(r.lo, t->lo), sum_up(r.hi, t->hi)};
      }
      return r;
    }
    case NodeKind::Mul: {
      Range r{1, 1};
      for (ExprId c : pool.args(e)) {
        const auto t = range_of(c, pool, depth + 1);
        if (!t) return std::nullopt;
        r = range_mul(r, *t);
      }
      return r;
    }
    case NodeKind::Pow: {
      const auto b = range_of(pool.pow_base(e), pool, depth + 1);
      if (!b) return std::nullopt;
      const ExprId p = pool.pow_exp(e);
      if (pool.kind(p) == NodeKind::Integer) return range_powi(*b, pool.integer(p));
      // A real power of a non-negative base is monotone in the base.
      if (pool.kind(p) == NodeKind::Rational && b->lo >= 0) {
        const double q = mpq_get_d(pool.rational(p).get());
        if (q > 0) return Range{std::max(0.0, down(std::pow(b->lo, q))), up(std::pow(b->hi, q))};
        if (b->lo > 0) return Range{std::max(0.0, down(std::pow(b->hi, q))), up(std::pow(b->lo, q))};
      }
      return std::nullopt;
    }
    case NodeKind::Func: return range_of_function(e, pool, depth);
    default: return std::nullopt;
  }
}

SignVerdict sign_by_range(ExprId e, const ExprPool& pool, int depth);
SignVerdict sign_of_terms(std::span<const ExprId> terms, const ExprPool& pool, int depth);

bool is_pi_or_unit(const ExprPool& pool, ExprId f) {
  const ExprId b = pool.kind(f) == NodeKind::Pow ? pool.pow_base(f) : f;
  const std::string_view n = pool.symbol_name(b);
  return n == "pi" || n == "I";
}

// The sign of e for every value of its symbols in their domains: by the signs of the factors of
// a product and the base of a power, and otherwise by the range enclosing its values (bounded
// terms such as cos, sin and tanh in [−1, 1], squares ≥ 0, exp > 0).
SignVerdict sign_by_range(ExprId e, const ExprPool& pool, int depth) {
  if (depth > kRangeDepth) return std::nullopt;
  if (limit_checkpoint(pool)) return std::nullopt;
  if (auto s = structural_sign(e, pool, 0)) return s;
  if (pool.kind(e) == NodeKind::Mul) {
    bool negative = false, known = true;
    for (ExprId c : pool.args(e)) {
      const SignVerdict s = sign_by_range(c, pool, depth + 1);
      if (!s) {
        known = false;
        break;
      }
      if (*s == Sign::Zero) return Sign::Zero;
      negative ^= *s == Sign::Negative;
    }
    if (known) return negative ? Sign::Negative : Sign::Positive;
  } else if (pool.kind(e) == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Integer) {
    const SignVerdict s = sign_by_range(pool.pow_base(e), pool, depth + 1);
    const IntRef n = pool.integer(pool.pow_exp(e));
    const bool even = n.is_small() ? n.small_value() % 2 == 0 : mpz_even_p(n.mpz());
    if (s && *s != Sign::Zero) return even ? Sign::Positive : *s;
  }
  if (pool.kind(e) == NodeKind::Add) {
    if (auto s = sign_of_terms(pool.args(e), pool, depth)) return s;
    // An expanded product ((1 + x²)(3 + cos 2x) multiplied out): the terms grouped by their
    // monomial in the symbols, each group the monomial times the sum of the rest.
    absl::flat_hash_map<ExprId, IdList> groups;
    IdList order;
    for (ExprId c : pool.args(e)) {
      if (limit_checkpoint(pool)) return std::nullopt;
      IdList mono, rest;
      for (ExprId f : pool.kind(c) == NodeKind::Mul ? IdList(pool.args(c).begin(), pool.args(c).end()) : IdList{c}) {
        const bool symbol_power = pool.kind(f) == NodeKind::Symbol ||
                                  (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_base(f)) == NodeKind::Symbol &&
                                   pool.kind(pool.pow_exp(f)) == NodeKind::Integer);
        (symbol_power && !is_pi_or_unit(pool, f) ? mono : rest).push_back(f);
      }
      const ExprId m = mono.empty() ? pool.intern_integer(std::int64_t{1}) : mul(pool, std::move(mono));
      const ExprId r = rest.empty() ? pool.intern_integer(std::int64_t{1}) : mul(pool, std::move(rest));
      auto [it, fresh] = groups.try_emplace(m);
      if (fresh) order.push_back(m);
      it->second.push_back(r);
    }
    if (order.size() < pool.args(e).size()) {
      IdList grouped;
      for (ExprId m : order) {
        const IdList& r = groups[m];
        grouped.push_back(mul(pool, {m, r.size() == 1 ? r[0] : add(pool, IdList(r))}));
      }
      if (auto s = sign_of_terms(grouped, pool, depth)) return s;
    }
  }
  const auto r = range_of(e, pool, 0);
  if (!r) return std::nullopt;
  if (r->lo > 0) return Sign::Positive;
  if (r->hi < 0) return Sign::Negative;
  return std::nullopt;
}

// Terms all ≥ 0 (or all ≤ 0) by their ranges or signs, one of them strictly: a² + b with b > 0.
SignVerdict sign_of_terms(std::span<const ExprId> terms, const ExprPool& pool, int depth) {
  {
    bool nonneg = true, nonpos = true, strict_pos = false, strict_neg = false;
    for (ExprId c : terms) {
      auto r = range_of(c, pool, depth + 1);
      if (!r) {
        // A product of factors of known signs has the sign of their product.
        const SignVerdict sc = sign_by_range(c, pool, depth + 1);
        if (sc == Sign::Positive) r = Range{0, kInf};
        else if (sc == Sign::Negative) r = Range{-kInf, 0};
      }
      if (!r) {
        nonneg = nonpos = false;
        break;
      }
      nonneg = nonneg && r->lo >= 0;
      nonpos = nonpos && r->hi <= 0;
      if (!strict_pos && nonneg && r->lo <= 0) strict_pos = sign_by_range(c, pool, depth + 1) == Sign::Positive;
      if (!strict_neg && nonpos && r->hi >= 0) strict_neg = sign_by_range(c, pool, depth + 1) == Sign::Negative;
      strict_pos = strict_pos || r->lo > 0;
      strict_neg = strict_neg || r->hi < 0;
    }
    if (nonneg && strict_pos) return Sign::Positive;
    if (nonpos && strict_neg) return Sign::Negative;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<double, double>> value_range(ExprId e, const ExprPool& pool) {
  const auto r = range_of(e, pool, 0);
  if (!r || std::isnan(r->lo) || std::isnan(r->hi)) return std::nullopt;
  return std::pair{r->lo, r->hi};
}

std::optional<double> f64_value(ExprId e, const ExprPool& pool, std::optional<std::pair<ExprId, double>> binding) {
  F64Bindings b;
  if (binding) b.emplace(binding->first, binding->second);
  F64Memo memo;
  auto r = eval_f64_memo(e, b, pool, memo);
  if (!r) return std::nullopt;
  return *r;
}

SignVerdict sign_under_assumptions(ExprId e, const ExprPool& pool) {
  if (auto s = structural_sign(e, pool, 0)) return s;
  // A constant's sign from an enclosure that excludes 0: a rounded f64 cannot tell
  // sqrt(2)^2 − 2 from a small positive number.
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  // With parameters: the sign that holds for all their values, read off the signs of factors
  // and the range of the values over the parameters' domains.
  if (!symbols.empty()) {
    if (const SignVerdict s = sign_by_range(e, pool, 0)) return s;
    // The ranges above take each occurrence of a parameter apart (r² + r + 1 as the sum of
    // [0, ∞), (−∞, ∞) and 1); a rational function of one parameter has its exact range
    // (r² + r + 1 ≥ 3/4), and a sign that holds over all of it holds for every value.
    if (const std::optional<int> s = one_parameter_sign(pool, e)) return *s > 0 ? Sign::Positive : Sign::Negative;
    return std::nullopt;
  }
  const std::optional<int> s = real_constant_sign(pool, e);
  if (!s) return std::nullopt;
  return *s > 0 ? Sign::Positive : *s < 0 ? Sign::Negative : Sign::Zero;
}

SignVerdict sign_hint(ExprId e, const ExprPool& pool) {
  if (auto s = sign_under_assumptions(e, pool)) return s;
  // An even power is non-negative only for a real base: (i)^2 = −1; and positive only for a
  // base that is not 0 in disguise: (sin 2a − 2 sin a cos a)^2 is 0.
  if (pool.kind(e) == NodeKind::Pow && even_integer(pool, pool.pow_exp(e)) &&
      structurally_real(pool, pool.pow_base(e), 24)) {
    const ZeroEvidence z = zero_evidence(pool.pow_base(e), pool);
    if (z == ZeroEvidence::Zero) return Sign::Zero;
    if (z != ZeroEvidence::Vanishing) {
      // A base with parameters that one of their values makes 0 (b in b²) leaves the square
      // positive only where it is not 0: a limit read through this sign holds there.
      if (!nonzero_for_every_parameter_value(pool.pow_base(e), pool)) note_expansion_divisor(pool.pow_base(e), pool);
      return Sign::Positive;
    }
  }
  return std::nullopt;
}

namespace {

// 0 itself, or a constant that is 0 in another form (√0, |0|, sin 0).
bool zero_constant_base(ExprId b, const ExprPool& pool) {
  if (is_int_value(pool, b, 0)) return true;
  return pool.kind(b) == NodeKind::Func && is_closed_constant(b, pool) && is_zero_value(b, pool);
}

}  // namespace

bool simplifies_to_one(ExprId e, const ExprPool& pool) { return is_exact_one(pool, sign_simplified(e, pool)); }

namespace {

// Whether e holds more than numbers: a symbol or a function application, whose identities
// (1 − sin²a − cos²a, log(ab) − log a − log b, exp(a)·exp(−a) − 1, (a + 1)² − a² − 2a − 1) the
// plain simplifier may leave standing.
bool holds_non_literal(ExprId e, const ExprPool& pool) {
  return search(e, pool, [&](ExprId n) { return pool.kind(n) == NodeKind::Symbol || pool.kind(n) == NodeKind::Func; });
}

// Whether e vanishes identically by an identity the plain simplifier does not apply: a numeric
// screen at two generic values of its symbols, and the coefficient zero test (the trigonometric
// and log/exp rule sets, the angle parametrisation) as the proof for an expression that passes
// it.
bool is_hidden_zero(ExprId e, const ExprPool& pool) {
  if (!holds_non_literal(e, pool)) return false;
  if (!passes_zero_screen(pool, e)) return false;
  return coefficient_zero_test(pool, e) == ZeroTest::Zero;
}

}  // namespace

bool is_zero_value(ExprId e, const ExprPool& pool) {
  const ExprId s = sign_simplified(e, pool);
  if (is_exact_zero_value(pool, s)) return true;
  // 0^p with Re p > 0 (0^(1 + i), 0^a for a > 0), which the simplifier leaves standing: a
  // division by it is a division by 0.
  if (pool.kind(s) == NodeKind::Pow && zero_constant_base(pool.pow_base(s), pool) &&
      real_part_shown_positive(pool.pow_exp(s), pool))
    return true;
  // A product of constants with such a factor and otherwise defined factors (c·0^(3 + 2i), the
  // value of c·x^(3 + 2i) at 0): a division by it is a division by 0 as well.
  const auto free_of_symbols = [&](ExprId v) {
    IdList symbols;
    collect_free_symbols(pool, v, symbols);
    return symbols.empty();
  };
  if (pool.kind(s) == NodeKind::Mul && free_of_symbols(s)) {
    bool vanishing = false, defined = true;
    for (ExprId f : pool.args(s)) {
      if (pool.kind(f) == NodeKind::Pow && zero_constant_base(pool.pow_base(f), pool) &&
          real_part_shown_positive(pool.pow_exp(f), pool))
        vanishing = true;
      else if (has_zero_power_pole(f, pool) || has_zero_division(f, pool) || !complex_constant_defined(f, pool))
        defined = false;
    }
    if (vanishing && defined) return true;
  }
  for (std::string_view n : {"sinh", "sin", "tan"})
    if (auto a = func1(pool, s, n)) return is_zero_value(*a, pool);
  // A constant that simplification leaves standing but whose enclosure is exactly 0: a function
  // at a zero of its own that the simplifier has no value for (erf(0), atanh(0), Si(0)).
  IdList symbols;
  collect_free_symbols(pool, s, symbols);
  if (symbols.empty() && sign_under_assumptions(s, pool) == Sign::Zero) return true;
  // An algebraic number in a form the simplifier leaves standing (2 + (i·√2)², √2² − 2).
  if (symbols.empty() && zero_by_root_reduction(pool, s)) return true;
  // A value holding the imaginary unit (1/2 − i·√3/2 + exp(2iπ/3)) is 0 when both its parts are.
  if (const ExprId i = imaginary_unit(pool); occurs_in(pool, s, i))
    if (const auto parts = constant_real_imaginary(pool, s);
        parts && !occurs_in(pool, parts->first, i) && !occurs_in(pool, parts->second, i))
      return is_zero_value(parts->first, pool) && is_zero_value(parts->second, pool);
  return is_hidden_zero(s, pool);
}

ZeroEvidence zero_evidence(ExprId e, const ExprPool& pool) {
  // A number is decided by its enclosures at rising precision first: its float values say
  // nothing of log e − 1 + 10⁻⁵⁰, which they show as 0.
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  if (symbols.empty()) {
    const ConstantZeroVerdict z = decide_constant_zero(pool, e);
    if (z.kind == ConstantZero::NonZero) return ZeroEvidence::NonZero;
    if (z.kind == ConstantZero::Zero) return ZeroEvidence::Zero;
  }
  if (is_zero_value(e, pool)) return ZeroEvidence::Zero;
  switch (coefficient_zero_test(pool, e)) {
    case ZeroTest::Zero: return ZeroEvidence::Zero;
    case ZeroTest::NonZero: return ZeroEvidence::NonZero;
    case ZeroTest::Unknown: break;
  }
  const auto v = generic_point_values(pool, e);
  if (!v) {
    // A value holding the imaginary unit (sinh(iπ/2) − i, 1 + exp(iπ)) is 0 exactly when its
    // real and imaginary parts are, and each part has real values to test.
    if (!occurs_in(pool, e, imaginary_unit(pool))) return ZeroEvidence::Unevaluated;
    const auto parts = constant_real_imaginary(pool, e);
    if (parts && !occurs_in(pool, parts->first, imaginary_unit(pool)) &&
        !occurs_in(pool, parts->second, imaginary_unit(pool))) {
      const ZeroEvidence re = zero_evidence(parts->first, pool), im = zero_evidence(parts->second, pool);
      if (re == ZeroEvidence::NonZero || im == ZeroEvidence::NonZero) return ZeroEvidence::NonZero;
      if (re == ZeroEvidence::Zero && im == ZeroEvidence::Zero) return ZeroEvidence::Zero;
      if (re != ZeroEvidence::Unevaluated && im != ZeroEvidence::Unevaluated) return ZeroEvidence::Vanishing;
    }
    // Parts that cannot be written out (√(i/2 − 2)): the complex float values at generic points.
    const auto moduli = complex_generic_moduli(e, pool);
    if (!moduli) return ZeroEvidence::Unevaluated;
    return (*moduli)[0] <= 1e-9 && (*moduli)[1] <= 1e-9 ? ZeroEvidence::Vanishing : ZeroEvidence::NonZero;
  }
  return vanishes_at_generic_points(*v) ? ZeroEvidence::Vanishing : ZeroEvidence::NonZero;
}

bool is_polynomial_in(ExprId e, ExprId x, const ExprPool& pool) {
  if (e == x) return true;
  switch (pool.kind(e)) {
    case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return true;
    case NodeKind::Add: case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!is_polynomial_in(c, x, pool)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId n = pool.pow_exp(e);
      return pool.kind(n) == NodeKind::Integer && pool.integer(n).sign() >= 0 && is_polynomial_in(pool.pow_base(e), x, pool);
    }
    default: return false;
  }
}

bool has_other_symbol(ExprId e, ExprId x, const ExprPool& pool) {
  return search(e, pool, [&](ExprId n) { return pool.kind(n) == NodeKind::Symbol && n != x; });
}

bool is_closed_constant(ExprId e, const ExprPool& pool) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return true;
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Func: case NodeKind::Pow:
      for (ExprId c : pool.args(e))
        if (!is_closed_constant(c, pool)) return false;
      return true;
    default: return false;
  }
}

bool is_marker_free(ExprId e, const ExprPool& pool) {
  return !search(e, pool, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Symbol) return false;
    const std::string_view name = pool.symbol_name(n);
    return name == "∞" || (name.size() > 4 && name.starts_with("__lt_"));
  });
}

bool has_zero_division(ExprId e, const ExprPool& pool) {
  return search(e, pool, [&](ExprId n) {
    return pool.kind(n) == NodeKind::Pow && negative_integer(pool, pool.pow_exp(n)) &&
           is_zero_value(pool.pow_base(n), pool);
  });
}

bool real_part_shown_positive(ExprId p, const ExprPool& pool) {
  if (pool.kind(p) == NodeKind::Integer) return pool.integer(p).sign() > 0;
  if (pool.kind(p) == NodeKind::Rational) return pool.rational(p).sign() > 0;
  ExprId re = p;
  if (occurs_in(pool, p, imaginary_unit(pool))) {
    // p = re + i·im is the split into real and imaginary parts only when im is real too: with b
    // complex, Re(1 + i·b) = 1 − Im b.
    const auto parts = split_at_imaginary_unit(p, pool);
    if (!parts || constant_is_real(parts->second, pool) != true) return false;
    re = parts->first;
  }
  return constant_is_real(re, pool) == true && sign_hint(re, pool) == Sign::Positive;
}


bool has_zero_power_pole(ExprId e, const ExprPool& pool) {
  return search(e, pool, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Pow || !zero_constant_base(pool.pow_base(n), pool)) return false;
    const ExprId p = pool.pow_exp(n);
    if (pool.kind(p) == NodeKind::Integer || pool.kind(p) == NodeKind::Float) return negative_integer(pool, p);
    if (pool.kind(p) == NodeKind::Rational) return pool.rational(p).sign() < 0;
    // 0^p for another exponent is 0 only when Re p > 0: 0^i, 0^(−a) and 0^k for k of unknown
    // sign are no value.
    return !real_part_shown_positive(p, pool);
  });
}

bool has_fractional_power(ExprId e, const ExprPool& pool) {
  return search(e, pool, [&](ExprId n) {
    if (pool.kind(n) == NodeKind::Pow) return pool.kind(pool.pow_exp(n)) == NodeKind::Rational;
    if (pool.kind(n) != NodeKind::Func) return false;
    const std::string_view name = pool.func_name(n);
    return name == "sqrt" || name == "cbrt";
  });
}

const SpecialLimitRow* special_limit_row(std::string_view name) {
  static constexpr SpecialLimitRow kRows[] = {
      {"Si", 7, 8},       {"Ci", 1, 0},       {"Ei", 9, 1},        {"li", 9, 0},      {"erf", 2, 3},
      {"erfc", 1, 4},     {"Shi", 9, 10},     {"Chi", 9, 0},       {"fresnels", 5, 6}, {"fresnelc", 5, 6},
      {"atan", 7, 8},     {"asinh", 9, 10},   {"acosh", 9, 0},     {"gamma", 9, 0},   {"digamma", 9, 0},
      {"heaviside", 2, 1}, {"sign", 2, 3},    {"floor", 9, 10},    {"ceil", 9, 10},
  };
  for (const SpecialLimitRow& row : kRows)
    if (row.name == name) return &row;
  return nullptr;
}

bool contains_special_limit_function(ExprId e, const ExprPool& pool) {
  return search(e, pool, [&](ExprId n) {
    return pool.kind(n) == NodeKind::Func && special_limit_row(pool.func_name(n)) != nullptr;
  });
}

bool has_essential_singularity_at(ExprId e, ExprId x, ExprId a, const ExprPool& pool) {
  SubsMap m;
  m.emplace(x, a);
  return search(e, pool, [&](ExprId n) {
    if (pool.kind(n) != NodeKind::Func) return false;
    const std::string_view name = pool.func_name(n);
    if (name != "Ei" && name != "gamma" && name != "exp") return false;
    for (ExprId arg : pool.args(n)) {
      auto s = subs(pool, arg, m);
      if (s && has_zero_division(*s, pool)) return true;
    }
    return false;
  });
}

bool is_structurally_positive(ExprId e, const ExprPool& pool) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return pool.integer(e).sign() > 0;
    case NodeKind::Rational: return pool.rational(e).sign() > 0;
    case NodeKind::Mul:
      for (ExprId c : pool.args(e))
        if (!is_structurally_positive(c, pool)) return false;
      return true;
    case NodeKind::Pow:
      return even_integer(pool, pool.pow_exp(e)) || is_structurally_positive(pool.pow_base(e), pool);
    case NodeKind::Func: {
      const std::string_view n = pool.func_name(e);
      return n == "exp" || n == "cosh";
    }
    default: return false;
  }
}

bool is_log_of(ExprId e, ExprId x, const ExprPool& pool) {
  const auto a = func1(pool, e, "log");
  return a && *a == x;
}

bool is_acceptable_limit_value(ExprId e, const ExprPool& pool) {
  if (has_zero_power_pole(e, pool) || has_zero_division(e, pool)) return false;
  if (is_pos_infinity(e, pool) || is_neg_infinity(e, pool)) return true;
  // A value holding a part that is not defined (1/sin(pi), tan(pi/2), log(0)) is no limit.
  if (has_singular_form(pool, e)) return false;
  if (!is_closed_constant(e, pool)) return true;
  const auto v = f64_value(e, pool);
  if (v && std::isfinite(*v)) return true;
  // Beyond a double (exp(1000), 200·gamma(200)) or next to a pole (Γ(−9 + 10⁻³⁰), whose float
  // value is NaN), a finite enclosure in real or complex balls at some precision makes it a
  // value; so it does for the functions the real evaluators leave out (K(1/2)).
  return constant_has_finite_enclosure(pool, e);
}

ExprId neg_infinity(const ExprPool& pool) { return mul(pool, {pool.intern_integer(std::int64_t{-1}), pos_infinity(pool)}); }

ExprId half_pi(const ExprPool& pool) {
  return mul(pool, {pool.intern_symbol("pi", Domain::Real, true), rational_to_expr(pool, BigRat::from_i64(1, 2))});
}

ExprId divide(ExprId a, ExprId b, const ExprPool& pool) {
  return sign_simplified(mul(pool, {a, pow(pool, b, pool.intern_integer(std::int64_t{-1}))}), pool);
}

ExprId value_at(ExprId e, ExprId x, ExprId a, const ExprPool& pool) {
  SubsMap m;
  m.emplace(x, a);
  auto s = subs(pool, e, m);
  return normalize_limit_value(sign_simplified(s ? *s : e, pool), pool);
}

std::vector<ExprId> product_factors(ExprId e, const ExprPool& pool) {
  if (pool.kind(e) != NodeKind::Mul) return {e};
  std::vector<ExprId> out;
  for (ExprId f : pool.args(e)) {
    auto inner = product_factors(f, pool);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

std::pair<ExprId, ExprId> numerator_denominator(ExprId e, const ExprPool& pool) {
  IdList num;
  IdList den;
  for (ExprId f : product_factors(e, pool)) {
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer) {
      const IntRef k = pool.integer(pool.pow_exp(f));
      if (k.is_zero()) {
        num.push_back(pool.intern_integer(std::int64_t{1}));
        continue;
      }
      if (k.sign() < 0 && k.is_small() && k.small_value() >= -4294967295ll) {
        den.push_back(pow(pool, pool.pow_base(f), pool.intern_integer(-k.small_value())));
        continue;
      }
    }
    num.push_back(f);
  }
  auto side = [&](IdList& l) {
    if (l.empty()) return pool.intern_integer(std::int64_t{1});
    if (l.size() == 1) return l[0];
    return mul(pool, std::move(l));
  };
  return {side(num), side(den)};
}

std::optional<double> linear_coefficient(ExprId e, ExprId x, const ExprPool& pool) {
  if (e == x) return 1.0;
  if (!occurs_in(pool, e, x)) return std::nullopt;
  auto finite = [&](ExprId c) -> std::optional<double> {
    auto v = f64_value(c, pool);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  };
  if (pool.kind(e) == NodeKind::Add) {
    std::optional<double> slope;
    for (ExprId c : pool.args(e)) {
      if (occurs_in(pool, c, x)) {
        if (slope) return std::nullopt;
        slope = linear_coefficient(c, x, pool);
        if (!slope) return std::nullopt;
      } else if (!finite(c)) {
        return std::nullopt;
      }
    }
    return slope;
  }
  if (pool.kind(e) == NodeKind::Mul) {
    bool seen_x = false;
    double product = 1.0;
    for (ExprId c : pool.args(e)) {
      if (c == x && !seen_x) {
        seen_x = true;
        continue;
      }
      if (occurs_in(pool, c, x)) return std::nullopt;
      auto v = finite(c);
      if (!v) return std::nullopt;
      product *= *v;
    }
    if (!seen_x || product == 0 || !std::isfinite(product)) return std::nullopt;
    return product;
  }
  return std::nullopt;
}

ExprId normalize_limit_value(ExprId e, const ExprPool& pool) {
  const ExprId s = sign_simplified(e, pool);
  switch (pool.kind(s)) {
    case NodeKind::Add: case NodeKind::Mul: {
      IdList ops;
      for (ExprId c : pool.args(s)) ops.push_back(normalize_limit_value(c, pool));
      return sign_simplified(pool.kind(s) == NodeKind::Add ? add(pool, std::move(ops)) : mul(pool, std::move(ops)), pool);
    }
    case NodeKind::Pow: {
      const ExprId nb = normalize_limit_value(pool.pow_base(s), pool);
      const ExprId np = normalize_limit_value(pool.pow_exp(s), pool);
      if (simplifies_to_one(nb, pool) && !has_zero_division(np, pool) && !is_pos_infinity(np, pool) &&
          !is_neg_infinity(np, pool))
        return pool.intern_integer(std::int64_t{1});
      // 0^p with Re p > 0 (0^(1/2), 0^(1 + 2i), 0^a for a > 0) is 0.
      if (zero_constant_base(nb, pool) && is_marker_free(np, pool) && real_part_shown_positive(np, pool))
        return pool.intern_integer(std::int64_t{0});
      return sign_simplified(pow(pool, nb, np), pool);
    }
    case NodeKind::Func: {
      const auto args = pool.args(s);
      if (args.size() == 1) {
        const ExprId na = normalize_limit_value(args[0], pool);
        const std::string_view name = pool.func_name(s);
        if (is_zero_value(na, pool)) {
          if (name == "sinh" || name == "sin" || name == "tan") return pool.intern_integer(std::int64_t{0});
          if (name == "cosh" || name == "cos" || name == "exp") return pool.intern_integer(std::int64_t{1});
        }
        const ExprId one[1] = {na};
        return sign_simplified(pool.intern(NodeKind::Func, one, pool.head(s)), pool);
      }
      IdList na;
      for (ExprId a : args) na.push_back(normalize_limit_value(a, pool));
      return sign_simplified(pool.intern(NodeKind::Func, na, pool.head(s)), pool);
    }
    default: return s;
  }
}

bool one_sided_domain_violation(ExprId e, ExprId x, ExprId a, LimitDirection d, const ExprPool& pool) {
  if (d == LimitDirection::TwoSided) return false;
  const double s = d == LimitDirection::Plus ? 1.0 : -1.0;
  if (is_polynomial_in(e, x, pool) || has_other_symbol(e, x, pool)) return false;
  const auto p = f64_value(a, pool);
  if (!p || !std::isfinite(*p)) return false;
  static constexpr double kH[] = {0.1, 0.01, 0.001, 0.0001};
  install_primitive_hooks();
  for (double h : kH) {
    const auto v = f64_value(e, pool, std::pair{x, *p + s * h});
    if (!v || !std::isnan(*v)) return false;
    // A NaN of doubles that overflowed (e^(e^10)/e^(e^10) is ∞/∞) is no point outside the
    // domain: a ball, whose exponent range holds e^(e^10), has a finite value there.
    BallEnv env = ball_env_new(64);
    ball_env_bind(env, x, ball_from_f64(64, *p + s * h));
    if (const auto b = eval_ball(env, e, pool); b && !b->is_nonfinite()) return false;
  }
  for (double h : kH) {
    const auto v = f64_value(e, pool, std::pair{x, *p - s * h});
    if (v && std::isfinite(*v)) return true;
  }
  return false;
}

}  // namespace talvoro
