#include "limit/gruntz.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "assume/structural.hpp"
#include "limit/limit.hpp"
#include "limit/sign.hpp"
#include "numeric/complex_eval.hpp"
#include "poly/cancel_expr.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"
#include "simplify/rules.hpp"

namespace talvoro {

namespace {

std::uint32_t& depth_cell() noexcept {
  thread_local std::uint32_t depth = 0;
  return depth;
}

class DepthScope {
 public:
  DepthScope() noexcept : saved_(depth_cell()) { depth_cell() = saved_ + 1; }
  ~DepthScope() { depth_cell() = saved_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  std::uint32_t saved_;
};

using Map = absl::flat_hash_map<ExprId, ExprId>;

struct Candidate {
  ExprId node;
  ExprId arg;
  // The argument is c·v with v → ±∞ and a constant c whose sign is unknown (n^(k−1) moved up is
  // exp((k − 1)·y)): the exponential grows like exp(±v), or is 1 for c = 0, and ω^(c′) with
  // c′ = lim arg/ω_arg stands for it either way. Such a candidate takes part in the expansion but
  // never dominates another one, and ω is never taken from it.
  bool unknown_rate = false;
};

ExprId gz_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

ExprId gz_func1(const ExprPool& pool, std::string_view name, ExprId arg) {
  return pool.intern_func(name, std::span<const ExprId>(&arg, 1));
}

// e's node rebuilt over new children (Add, Mul, Pow or Func).
ExprId gz_rebuild(const ExprPool& pool, ExprId e, IdList kids) {
  switch (pool.kind(e)) {
    case NodeKind::Add: return add(pool, std::move(kids));
    case NodeKind::Mul: return mul(pool, std::move(kids));
    case NodeKind::Pow: return pow(pool, kids[0], kids[1]);
    default: return pool.intern(NodeKind::Func, kids, pool.head(e));
  }
}

bool is_zero_number(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return pool.integer(e).is_zero();
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e).sign() == 0;
  return false;
}

std::optional<BigRat> as_rational(const ExprPool& pool, ExprId e) { return expr_as_rational(pool, e); }

// The values of the sub-limits at +∞ found during the outermost gruntz_limit call of the
// thread, keyed by (expression, variable): the comparisons of growth ask for the same limits
// again and again (the arguments of nested exponentials, their ratios). Only values are kept, so
// a limit that one nesting level could not decide is tried again at the next.
struct GzLimitMemo {
  const ExprPool* pool = nullptr;
  struct Value {
    ExprId value;
    IdList divisors;  // what the value assumes non-zero, noted again on reuse
  };
  absl::flat_hash_map<std::pair<ExprId, ExprId>, Value> values;
};

GzLimitMemo*& gz_limit_memo_cell() noexcept {
  thread_local GzLimitMemo* memo = nullptr;
  return memo;
}

// Installs a fresh memo for the outermost call and removes it when that call ends.
class GzLimitMemoScope {
 public:
  explicit GzLimitMemoScope(const ExprPool& pool) {
    if (gz_limit_memo_cell() != nullptr) return;
    memo_.pool = &pool;
    gz_limit_memo_cell() = &memo_;
    owner_ = true;
  }
  ~GzLimitMemoScope() {
    if (owner_) gz_limit_memo_cell() = nullptr;
  }
  GzLimitMemoScope(const GzLimitMemoScope&) = delete;
  GzLimitMemoScope& operator=(const GzLimitMemoScope&) = delete;

 private:
  GzLimitMemo memo_;
  bool owner_ = false;
};

std::expected<ExprId, LimitError> limit_at_infinity(const ExprPool& pool, ExprId e, ExprId x) {
  GzLimitMemo* memo = gz_limit_memo_cell();
  if (memo != nullptr && memo->pool == &pool)
    if (auto it = memo->values.find({e, x}); it != memo->values.end()) {
      renote_divisors(it->second.divisors, pool);
      return it->second.value;
    }
  const std::size_t noted_before = noted_divisor_count();
  auto r = limit(e, x, pos_infinity(pool), LimitDirection::TwoSided, pool);
  memo = gz_limit_memo_cell();
  if (r && memo != nullptr && memo->pool == &pool)
    memo->values.emplace(std::pair{e, x}, GzLimitMemo::Value{*r, noted_divisors_since(noted_before)});
  return r;
}

// c^p simplified, with 1^p written as 1: the principal power exp(p·log 1) is 1 for every p,
// and the simplifier leaves 1^p alone when p is not a number. A leading coefficient 1 raised to
// a symbolic power must still cancel against the 1 of another term.
ExprId gz_power(const ExprPool& pool, ExprId c, ExprId p) {
  if (pool.kind(c) == NodeKind::Integer && pool.integer(c).is_one()) return c;
  return gz_simplified(pool, pow(pool, c, p));
}

ExprId quotient(const ExprPool& pool, ExprId a, ExprId b) {
  return gz_simplified(pool, mul(pool, {a, pow(pool, b, expr_from_i64(pool, -1))}));
}

ExprId gz_canonical_form(const ExprPool& pool, ExprId e);

// Whether u is c·v with c free of x and v tending to ±∞: the shape of an argument whose limit
// is unknown only because the sign of c is. v is taken from the first term of u (its factors
// that depend on x), c as the cancelled quotient u/v: (2 − (k + 1))·y has the rate 1 − k.
bool has_unknown_rate(const ExprPool& pool, ExprId u, ExprId x) {
  const ExprId first = pool.kind(u) == NodeKind::Add ? pool.args(u)[0] : u;
  IdList factors;
  if (pool.kind(first) == NodeKind::Mul) {
    for (ExprId f : pool.args(first))
      if (contains_subexpr_rec(pool, f, x)) factors.push_back(f);
  } else if (contains_subexpr_rec(pool, first, x)) {
    factors.push_back(first);
  }
  if (factors.empty()) return false;
  const ExprId v = factors.size() == 1 ? factors[0] : gz_simplified(pool, mul(pool, std::move(factors)));
  if (contains_subexpr_rec(pool, gz_canonical_form(pool, quotient(pool, u, v)), x)) return false;
  auto l = limit_at_infinity(pool, v, x);
  return l && (is_limit_pos_infinity(pool, *l) || is_limit_neg_infinity(pool, *l));
}

// Pre-order walk collecting exp(u) whose argument depends on x and tends to ±∞, or is a multiple
// of such a quantity by a constant of unknown sign. Returns false when the limit of another
// argument could not be found: that exponential may grow faster than every candidate, and
// treating it as a constant of the expansion in ω would be unsound.
bool collect_exponentials(const ExprPool& pool, ExprId root, ExprId x, std::vector<Candidate>& out) {
  return preorder_walk(pool, root, [&](ExprId e) {
    if (pool.kind(e) != NodeKind::Func || pool.func_name(e) != "exp" || pool.arity(e) != 1) return WalkStep::Enter;
    const ExprId u = pool.args(e)[0];
    if (!contains_subexpr_rec(pool, u, x)) return WalkStep::Enter;
    auto l = limit_at_infinity(pool, u, x);
    if (l) {
      if (is_limit_pos_infinity(pool, *l) || is_limit_neg_infinity(pool, *l)) out.push_back({e, u});
    } else if (l.error().is<LimitError::NotComputable>() && has_unknown_rate(pool, u, x)) {
      out.push_back({e, u, true});
    } else {
      return WalkStep::Stop;
    }
    return WalkStep::Enter;
  });
}

std::optional<int> sign_at_infinity(const ExprPool& pool, ExprId coeff, ExprId x) {
  auto l = limit_at_infinity(pool, coeff, x);
  if (l) {
    const SignVerdict s = sign_hint(*l, pool);
    if (s == Sign::Positive) return 1;
    if (s == Sign::Negative) return -1;
    if (is_zero_number(pool, *l)) {
      auto l2 = limit_at_infinity(pool, gz_simplified(pool, pow(pool, coeff, expr_from_i64(pool, -1))), x);
      if (l2 && is_limit_pos_infinity(pool, *l2)) return 1;
      if (l2 && is_limit_neg_infinity(pool, *l2)) return -1;
    }
  }
  const SignVerdict s = sign_hint(coeff, pool);
  if (s == Sign::Positive) return 1;
  if (s == Sign::Negative) return -1;
  return std::nullopt;
}

// log n for a positive integer literal n as Σ k_p·log p over its prime factors below 1000,
// with log of the cofactor left over; log(p/q) = log p − log q. With these logarithms written
// alike, rates such as log(3/2) and log 2 − log 3 meet in one fraction.
void gz_log_of_positive_integer(const ExprPool& pool, const BigInt& n, IdList& terms, bool negate) {
  BigInt rest = n;
  const ExprId sign = expr_from_i64(pool, negate ? -1 : 1);
  for (unsigned long p = 2; p < 1000 && mpz_cmp_ui(rest.get(), 1) > 0; ++p) {
    std::int64_t k = 0;
    while (mpz_divisible_ui_p(rest.get(), p)) {
      mpz_divexact_ui(rest.get(), rest.get(), p);
      ++k;
    }
    if (k > 0)
      terms.push_back(mul(pool, {expr_from_i64(pool, negate ? -k : k),
                                 gz_func1(pool, "log", expr_from_i64(pool, static_cast<std::int64_t>(p)))}));
  }
  if (mpz_cmp_ui(rest.get(), 1) > 0) terms.push_back(mul(pool, {sign, gz_func1(pool, "log", integer_to_expr(pool, rest))}));
}

ExprId gz_split_rational_logs(const ExprPool& pool, ExprId e, Map& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
  ExprId out;
  const auto q = k == NodeKind::Func && pool.func_name(e) == "log" && pool.arity(e) == 1
                     ? as_rational(pool, pool.args(e)[0]) : std::nullopt;
  if (q && q->sign() > 0) {
    IdList terms;
    BigInt num, den;
    mpz_set(num.get(), mpq_numref(q->get()));
    mpz_set(den.get(), mpq_denref(q->get()));
    gz_log_of_positive_integer(pool, num, terms, false);
    gz_log_of_positive_integer(pool, den, terms, true);
    out = terms.empty() ? expr_from_i64(pool, 0) : add(pool, std::move(terms));
  } else {
    IdList kids;
    for (ExprId c : pool.args(e)) kids.push_back(gz_split_rational_logs(pool, c, memo));
    out = gz_rebuild(pool, e, std::move(kids));
  }
  memo.emplace(e, out);
  return out;
}

// e with the logarithms of rationals split into logarithms of primes, brought to one cancelled
// fraction over its generators (x, log 2, √2, e, …); e itself when the fraction cannot be
// formed. gz_canonical_constant keeps that form only when it is a number (√2/(−√2) is −1).
ExprId gz_canonical_form(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer || pool.kind(e) == NodeKind::Rational) return e;
  Map memo;
  const ExprId split = gz_split_rational_logs(pool, e, memo);
  auto c = cancel(pool, split, IdList{});
  if (!c) return e;
  return gz_simplified(pool, *c);
}

ExprId gz_canonical_constant(const ExprPool& pool, ExprId e) {
  const ExprId r = gz_canonical_form(pool, e);
  return as_rational(pool, r) ? r : e;
}

// The sign of a real constant: exact when it is a number or cancels to one, else from its ball
// enclosure; nothing when that cannot tell.
std::optional<int> gz_constant_sign(const ExprPool& pool, ExprId e) {
  const ExprId simple = gz_simplified(pool, e);
  const ExprId form = gz_canonical_form(pool, simple);
  if (auto q = as_rational(pool, form)) return q->sign();
  // With parameters the fraction shows what the sum hides: a difference of exponents such as
  // (−1 − k)/k − (−2 − k)/k, of unknown sign term by term, is 1/k.
  for (const ExprId c : {simple, form}) {
    if (const SignVerdict s = sign_under_assumptions(c, pool))
      return *s == Sign::Positive ? 1 : *s == Sign::Negative ? -1 : 0;
  }
  return std::nullopt;
}

// c·ω^q, the leading term of an expression as ω → 0+ (q a real constant).
struct LeadingTerm {
  ExprId coeff;
  ExprId exponent;
};

// The lcm of the denominators of the rational exponents of ω in e (1 when all are integers, or
// when an exponent of ω is not a number).
std::uint64_t gruntz_omega_denominator_lcm(const ExprPool& pool, ExprId e, ExprId omega) {
  std::uint64_t l = 1;
  const bool whole = preorder_walk(pool, e, [&](ExprId id) {
    if (pool.kind(id) != NodeKind::Pow || pool.pow_base(id) != omega) return WalkStep::Enter;
    if (auto q = as_rational(pool, pool.pow_exp(id))) {
      const unsigned long d = mpz_fits_ulong_p(mpq_denref(q->get())) ? mpz_get_ui(mpq_denref(q->get())) : 0;
      if (d == 0 || d > 64) return WalkStep::Stop;
      l = std::lcm(l, std::uint64_t{d});
      if (l > 64) return WalkStep::Stop;
    }
    return WalkStep::Skip;
  });
  return whole ? l : 1;
}

// The leading term c·ω^q of e1 as ω → 0+, read off a monomial or the series in ω. Rational
// exponents (two MRV exponentials whose arguments grow in the ratio 1 : 2 give ω and ω^(1/2))
// are made integral by ω = w^L with L the lcm of their denominators; only the sign of q is
// kept.
std::optional<LeadingTerm> gz_leading_term_by_series(const ExprPool& pool, ExprId e1, ExprId omega) {
  if (auto m = gruntz_detail::split_monomial(pool, e1, omega)) {
    return LeadingTerm{m->coeff, rational_to_expr(pool, std::move(m->exponent))};
  }
  // The series is taken in a fresh symbol w with ω = w^L: x, which ω depends on, is then a
  // constant of the expansion.
  const ExprId var = pool.intern_symbol("__gz_w", Domain::Positive, true);
  const std::uint64_t l = gruntz_omega_denominator_lcm(pool, e1, omega);
  Map to_w;
  to_w[omega] = l > 1 ? gz_simplified(pool, pow(pool, var, expr_from_i64(pool, static_cast<std::int64_t>(l)))) : var;
  // ω tends to 0 from above only: a function whose argument reaches its branch cut is expanded
  // on the branch seen from that side (atan(2i − ω) → −π/2 − atan(1/(2i)), not atan(2i)).
  const std::function<bool()> stop = [&] { return limit_checkpoint(pool).has_value(); };
  const auto body = branch_seen_from_side(pool, gruntz_detail::rewrite_by_map(pool, e1, to_w, var), var,
                                          expr_from_i64(pool, 0), 1, stop);
  if (!body) return std::nullopt;
  // The expansion by derivatives grows fast with the order where exp and log nest (the
  // derivatives of 1/(ω·(1 − exp(−2·log y·log(1 + ω⁴)))) up to the ninth hold tens of millions
  // of operands): it gets a quarter of the computation's room, and where it stops short of a
  // term the expansion term by term (leading_term) takes over.
  std::optional<std::uint64_t> nodes = node_count_plus(pool, kLimitGrowthCap / 4);
  if (const auto outer = series_node_ceiling()) nodes = std::min(*nodes, *outer);
  SeriesCeilingScope room(nodes, memory_bytes_plus(pool, kLimitGrowthBytes / 4));
  auto ser = series_expand(pool, *body, var, expr_from_i64(pool, 0), kGruntzSeriesOrder);
  if (!ser) return std::nullopt;
  // The expansion stands for the function only when none of its coefficients is an
  // indeterminate form: a function at its pole in a term that vanishes at the point
  // (ω·digamma(−1 + ω²) is 1/ω + …) leaves 0·digamma(−1), folded to 0, in the constant term
  // and the pole in the later ones; a constant term read from such an expansion is no leading
  // term.
  if (first_indeterminate(pool, ser->coeffs)) return std::nullopt;
  for (std::size_t i = 0; i < ser->coeffs.size(); ++i) {
    const ExprId s = fold_exp_of_log(pool, gz_simplified(pool, ser->coeffs[i]));
    if (is_zero_number(pool, s)) continue;
    // A leading coefficient that is itself an indeterminate form (log 0, 1/0, tan at a pole)
    // says nothing about the limit.
    if (has_singular_form(pool, s) || has_nonfinite_value(pool, s) || has_constant_pole(s, pool)) return std::nullopt;
    if (contains_subexpr_rec(pool, s, var)) return std::nullopt;
    return LeadingTerm{s, rational_to_expr(pool, BigRat::from_i64(ser->valuation + static_cast<std::int64_t>(i),
                                                                  static_cast<std::int64_t>(l)))};
  }
  return std::nullopt;
}

// exp(q·log c) (q rational, c closed) written as c^q, which the principal logarithm makes an
// identity for every c ≠ 0: (3^x + 5^x)^(1/x) ends as exp(log 5) and is reported as 5. Other
// nodes are returned as they are.
ExprId gz_fold_exp_node(const ExprPool& pool, ExprId v) {
  if (pool.kind(v) != NodeKind::Func || pool.func_name(v) != "exp" || pool.arity(v) != 1) return v;
  const ExprId arg = pool.args(v)[0];
  ExprId q = expr_from_i64(pool, 1), lg = arg;
  if (pool.kind(arg) == NodeKind::Mul && pool.arity(arg) == 2) {
    // (the factors stand in the order of their ids, the number first or second)
    const auto f = pool.args(arg);
    const auto is_number = [&](ExprId n) {
      return pool.kind(n) == NodeKind::Integer || pool.kind(n) == NodeKind::Rational;
    };
    const int at = is_number(f[0]) ? 0 : is_number(f[1]) ? 1 : -1;
    if (at < 0) return v;
    q = f[at];
    lg = f[1 - at];
  }
  if (pool.kind(lg) != NodeKind::Func || pool.func_name(lg) != "log" || pool.arity(lg) != 1) return v;
  const ExprId c = pool.args(lg)[0];
  if (!is_closed_constant(c, pool)) return v;
  return gz_simplified(pool, pow(pool, c, q));
}

// v with every exp(q·log c) below it folded by gz_fold_exp_node.
ExprId gz_fold_exp_rec(const ExprPool& pool, ExprId v, Map& memo) {
  if (auto it = memo.find(v); it != memo.end()) return it->second;
  const NodeKind k = pool.kind(v);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return v;
  IdList kids;
  bool changed = false;
  for (ExprId c : pool.args(v)) {
    kids.push_back(gz_fold_exp_rec(pool, c, memo));
    changed = changed || kids.back() != c;
  }
  ExprId out = changed ? gz_simplified(pool, gz_rebuild(pool, v, std::move(kids))) : v;
  out = gz_fold_exp_node(pool, out);
  memo.emplace(v, out);
  return out;
}

// A truncated expansion in ω with real exponents: Σ c_k·ω^(e_k) + O(ω^bound). The exponents
// are constants (numbers, logarithms of numbers, e, …) in increasing order and are compared by
// exact simplification of their difference and a ball enclosure of its sign; the coefficients
// are free of ω (they may depend on x through less rapidly varying terms). No bound means the
// sum is exact. Two exponentials whose arguments grow in an irrational ratio (2^x and 3^x, or
// exp(e·u) beside exp(u)) leave ω^c with c irrational, which an expansion in integral or
// rational powers cannot hold.
struct GzTerm {
  ExprId exponent;
  ExprId coeff;
};

struct GzSeries {
  std::vector<GzTerm> terms;
  std::optional<ExprId> bound;
};

// Builds GzSeries of the nodes of an expression rewritten in ω, with `order` terms in every
// expansion of exp, log and powers. A step that cannot be done (an exponent whose sign stays
// unknown, exp of a term that grows like a negative power of ω, log or a fractional power of a
// leading coefficient that is not positive) fails: the caller declines. A budget or
// cancellation stop is kept in `stop`.
class GzSeriesBuilder {
 public:
  GzSeriesBuilder(const ExprPool& pool, ExprId omega, ExprId omega_arg, ExprId x, std::uint32_t order)
      : pool_(pool), omega_(omega), omega_arg_(omega_arg), x_(x), order_(order) {}

  std::optional<LimitError> stop;

  std::optional<GzSeries> of(ExprId e) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    auto r = build(e);
    if (r) memo_.emplace(e, *r);
    return r;
  }

 private:
  static constexpr std::size_t kMaxTerms = 24;

  const ExprPool& pool_;
  ExprId omega_, omega_arg_, x_;
  std::uint32_t order_;
  absl::flat_hash_map<ExprId, GzSeries> memo_;

  ExprId num(std::int64_t v) const { return expr_from_i64(pool_, v); }
  ExprId plus(ExprId a, ExprId b) const { return gz_simplified(pool_, add(pool_, {a, b})); }
  ExprId times(ExprId a, ExprId b) const { return gz_simplified(pool_, mul(pool_, {a, b})); }

  bool poll() {
    if (stop) return false;
    stop = limit_checkpoint(pool_);
    return !stop;
  }

  // The sign of a − b: −1, 0 or 1; nothing when it cannot be decided.
  std::optional<int> cmp(ExprId a, ExprId b) const {
    if (a == b) return 0;
    auto qa = as_rational(pool_, a), qb = as_rational(pool_, b);
    if (qa && qb) return mpq_cmp(qa->get(), qb->get()) < 0 ? -1 : (mpq_equal(qa->get(), qb->get()) ? 0 : 1);
    const ExprId d = gz_simplified(pool_, add(pool_, {a, mul(pool_, {num(-1), b})}));
    if (is_zero_number(pool_, d)) return 0;
    if (contains_subexpr_rec(pool_, d, x_)) return std::nullopt;
    return gz_constant_sign(pool_, d);
  }

  std::optional<ExprId> min_of(std::optional<ExprId> a, std::optional<ExprId> b) const {
    if (!a) return b;
    if (!b) return a;
    auto c = cmp(*a, *b);
    if (!c) return std::nullopt;
    return *c <= 0 ? a : b;
  }

  // Sorts, merges equal exponents, drops zero coefficients and everything at or past the bound,
  // and keeps at most kMaxTerms terms (the first one dropped becomes the bound).
  bool normalize(GzSeries& s) {
    std::vector<GzTerm> out;
    for (const GzTerm& t : s.terms) {
      if (!poll()) return false;
      std::size_t pos = out.size();
      bool merged = false;
      for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = cmp(t.exponent, out[i].exponent);
        if (!c) return false;
        if (*c == 0) {
          out[i].coeff = plus(out[i].coeff, t.coeff);
          merged = true;
          break;
        }
        if (*c < 0) {
          pos = i;
          break;
        }
      }
      if (!merged) out.insert(out.begin() + static_cast<std::ptrdiff_t>(pos), t);
    }
    std::vector<GzTerm> kept;
    for (GzTerm& t : out) {
      if (is_zero_number(pool_, t.coeff)) continue;
      // A closed coefficient that simplification leaves but whose enclosure cannot tell from
      // 0 may be a hidden zero: taking it as a leading coefficient could be wrong.
      if (is_closed_constant(t.coeff, pool_) && !sign_under_assumptions(t.coeff, pool_)) return false;
      if (s.bound) {
        auto c = cmp(t.exponent, *s.bound);
        if (!c) return false;
        if (*c >= 0) break;
      }
      if (kept.size() == kMaxTerms) {
        s.bound = t.exponent;
        break;
      }
      kept.push_back(t);
    }
    s.terms = std::move(kept);
    return true;
  }

  // The least exponent the series can hold: its first term's, else its bound (absent for an
  // exact zero).
  static std::optional<ExprId> valuation(const GzSeries& s) {
    if (!s.terms.empty()) return s.terms[0].exponent;
    return s.bound;
  }

  static bool is_exact_zero(const GzSeries& s) { return s.terms.empty() && !s.bound; }

  GzSeries constant(ExprId c) const {
    GzSeries s;
    if (!is_zero_number(pool_, c)) s.terms.push_back({num(0), c});
    return s;
  }

  std::optional<GzSeries> sum(const GzSeries& a, const GzSeries& b) {
    GzSeries s;
    s.terms = a.terms;
    s.terms.insert(s.terms.end(), b.terms.begin(), b.terms.end());
    if (a.bound || b.bound) {
      s.bound = min_of(a.bound, b.bound);
      if (!s.bound) return std::nullopt;
    }
    if (!normalize(s)) return std::nullopt;
    return s;
  }

  std::optional<GzSeries> product(const GzSeries& a, const GzSeries& b) {
    if (is_exact_zero(a) || is_exact_zero(b)) return GzSeries{};
    GzSeries s;
    for (const GzTerm& p : a.terms)
      for (const GzTerm& q : b.terms) {
        if (!poll()) return std::nullopt;
        s.terms.push_back({plus(p.exponent, q.exponent), times(p.coeff, q.coeff)});
      }
    // The error of a times b is of order ω^(bound(a) + valuation(b)), and alike.
    std::optional<ExprId> bound;
    if (a.bound) bound = plus(*a.bound, *valuation(b));
    if (b.bound) {
      bound = min_of(bound, plus(*b.bound, *valuation(a)));
      if (!bound) return std::nullopt;
    }
    s.bound = bound;
    if (!normalize(s)) return std::nullopt;
    return s;
  }

  std::optional<GzSeries> scaled(const GzSeries& a, ExprId coeff, ExprId shift) {
    GzSeries s;
    for (const GzTerm& t : a.terms) s.terms.push_back({plus(t.exponent, shift), times(t.coeff, coeff)});
    if (a.bound) s.bound = plus(*a.bound, shift);
    if (!normalize(s)) return std::nullopt;
    return s;
  }

  // Σ_{k=0}^{order} coeff(k)·r^k + O(ω^((order+1)·valuation(r))), for r of positive valuation.
  template <class Coeff>
  std::optional<GzSeries> power_sum(const GzSeries& r, Coeff&& coeff) {
    if (is_exact_zero(r)) return constant(coeff(0));
    GzSeries acc = constant(coeff(0));
    GzSeries rk = constant(num(1));
    for (std::uint32_t k = 1; k <= order_; ++k) {
      auto next = product(rk, r);
      if (!next) return std::nullopt;
      rk = std::move(*next);
      auto term = scaled(rk, coeff(k), num(0));
      if (!term) return std::nullopt;
      auto s = sum(acc, *term);
      if (!s) return std::nullopt;
      acc = std::move(*s);
    }
    GzSeries tail;
    tail.bound = times(num(static_cast<std::int64_t>(order_) + 1), *valuation(r));
    return sum(acc, tail);
  }

  // s = c·ω^e·(1 + r): the leading term and r, whose valuation is positive.
  struct Split {
    ExprId coeff, exponent;
    GzSeries rest;
  };
  std::optional<Split> split(const GzSeries& s) {
    if (s.terms.empty()) return std::nullopt;
    const GzTerm lead = s.terms[0];
    const ExprId inv = gz_simplified(pool_, pow(pool_, lead.coeff, num(-1)));
    const ExprId neg = gz_simplified(pool_, mul(pool_, {num(-1), lead.exponent}));
    GzSeries r;
    r.terms.assign(s.terms.begin() + 1, s.terms.end());
    r.bound = s.bound;
    auto rest = scaled(r, inv, neg);
    if (!rest) return std::nullopt;
    return Split{lead.coeff, lead.exponent, std::move(*rest)};
  }

  std::optional<int> sign_of(ExprId c) const { return sign_at_infinity(pool_, c, x_); }

  // s^p for p free of ω and x.
  std::optional<GzSeries> power(const GzSeries& s, ExprId p) {
    auto ip = pool_.kind(p) == NodeKind::Integer && pool_.integer(p).fits_i64()
                  ? std::optional<std::int64_t>(pool_.integer(p).to_i64()) : std::nullopt;
    if (ip && *ip == 0) return constant(num(1));
    if (ip && *ip > 0 && *ip <= 8) {
      GzSeries acc = s;
      for (std::int64_t k = 1; k < *ip; ++k) {
        auto next = product(acc, s);
        if (!next) return std::nullopt;
        acc = std::move(*next);
      }
      return acc;
    }
    if (contains_subexpr_rec(pool_, p, x_)) return std::nullopt;
    auto sp = split(s);
    if (!sp) return std::nullopt;
    // (c·ω^e)^p = c^p·ω^(e·p) needs c > 0 unless p is an integer, and a real p unless e = 0:
    // the exponents of the series are real.
    if (!ip) {
      auto sg = sign_of(sp->coeff);
      if (!sg || *sg < 0) return std::nullopt;
      if (!is_zero_number(pool_, sp->exponent) && constant_is_real(p, pool_) != true) return std::nullopt;
    }
    auto binom = [&, b = num(1)](std::uint32_t k) mutable {
      if (k > 0)
        b = gz_simplified(pool_, mul(pool_, {b, add(pool_, {p, num(-static_cast<std::int64_t>(k) + 1)}),
                                             pow(pool_, num(static_cast<std::int64_t>(k)), num(-1))}));
      return b;
    };
    auto body = power_sum(sp->rest, binom);
    if (!body) return std::nullopt;
    return scaled(*body, gz_power(pool_, sp->coeff, p), times(sp->exponent, p));
  }

  std::optional<GzSeries> exp_of(const GzSeries& s) {
    // exp of a part that grows like a negative power of ω is not an expansion in ω.
    if (s.bound) {
      auto c = cmp(*s.bound, num(0));
      if (!c || *c <= 0) return std::nullopt;
    }
    ExprId c0 = num(0);
    GzSeries r;
    r.bound = s.bound;
    for (const GzTerm& t : s.terms) {
      auto c = cmp(t.exponent, num(0));
      if (!c || *c < 0) return std::nullopt;
      if (*c == 0) c0 = t.coeff;
      else r.terms.push_back(t);
    }
    ExprId fact = num(1);
    auto body = power_sum(r, [&](std::uint32_t k) {
      if (k > 0) fact = times(fact, num(static_cast<std::int64_t>(k)));
      return gz_simplified(pool_, pow(pool_, fact, num(-1)));
    });
    if (!body) return std::nullopt;
    // exp(c0) as a product over the terms of c0, so that exp(q·log c) becomes c^q and a
    // coefficient such as exp(log 3) − 3 is seen to vanish.
    IdList factors;
    for (ExprId t : pool_.kind(c0) == NodeKind::Add ? IdList(pool_.args(c0).begin(), pool_.args(c0).end()) : IdList{c0})
      factors.push_back(gz_fold_exp_node(pool_, gz_simplified(pool_, gz_func1(pool_, "exp", t))));
    return scaled(*body, gz_simplified(pool_, mul(pool_, std::move(factors))), num(0));
  }

  std::optional<GzSeries> log_of(const GzSeries& s) {
    auto sp = split(s);
    if (!sp) return std::nullopt;
    auto sg = sign_of(sp->coeff);
    if (!sg || *sg < 0) return std::nullopt;
    // log(c·ω^e·(1 + r)) = log c + e·log ω + log(1 + r), log ω = ω's argument.
    const ExprId head = plus(gz_func1(pool_, "log", sp->coeff), times(sp->exponent, omega_arg_));
    auto body = power_sum(sp->rest, [&](std::uint32_t k) {
      if (k == 0) return num(0);
      return rational_to_expr(pool_, BigRat::from_i64(k % 2 == 1 ? 1 : -1, static_cast<std::int64_t>(k)));
    });
    if (!body) return std::nullopt;
    return sum(*body, constant(head));
  }

  std::optional<GzSeries> build(ExprId e) {
    if (!poll()) return std::nullopt;
    if (e == omega_) return GzSeries{{GzTerm{num(1), num(1)}}, std::nullopt};
    if (!contains_subexpr_rec(pool_, e, omega_)) return constant(e);
    const NodeKind k = pool_.kind(e);
    if (k == NodeKind::Add || k == NodeKind::Mul) {
      std::optional<GzSeries> acc;
      for (ExprId c : pool_.args(e)) {
        auto s = of(c);
        if (!s) return std::nullopt;
        if (!acc) acc = std::move(*s);
        else acc = k == NodeKind::Add ? sum(*acc, *s) : product(*acc, *s);
        if (!acc) return std::nullopt;
      }
      return acc;
    }
    if (k == NodeKind::Pow) {
      const ExprId b = pool_.pow_base(e), p = pool_.pow_exp(e);
      if (contains_subexpr_rec(pool_, p, omega_) || contains_subexpr_rec(pool_, p, x_)) return std::nullopt;
      // Exponents of ω stay real: ω^c with c not real is exp(c·log ω), whose argument turns.
      if (b == omega_) {
        if (constant_is_real(p, pool_) != true) return std::nullopt;
        return GzSeries{{GzTerm{p, num(1)}}, std::nullopt};
      }
      auto s = of(b);
      if (!s) return std::nullopt;
      return power(*s, p);
    }
    if (k == NodeKind::Func && pool_.arity(e) == 1) {
      const std::string_view name = pool_.func_name(e);
      auto s = of(pool_.args(e)[0]);
      if (!s) return std::nullopt;
      if (name == "exp") return exp_of(*s);
      if (name == "log") return log_of(*s);
      if (name == "sqrt") return power(*s, pow(pool_, num(2), num(-1)));
    }
    return std::nullopt;
  }
};

// The leading term of e1 as ω → 0+ from the expansion with real exponents, taken again with
// more terms while everything it holds cancels (where the monomial and the series in ω, which
// the caller tries first, gave none). A budget or cancellation stop met on the way is stored
// in `stop`.
std::optional<LeadingTerm> leading_term(const ExprPool& pool, ExprId e1, ExprId omega, ExprId omega_arg, ExprId x,
                                        std::optional<LimitError>& stop) {
  for (std::uint32_t order : {4u, 8u}) {
    GzSeriesBuilder builder(pool, omega, omega_arg, x, order);
    auto s = builder.of(e1);
    if (builder.stop) {
      stop = builder.stop;
      return std::nullopt;
    }
    if (!s) return std::nullopt;
    // A leading coefficient that vanishes once its logarithms of rationals are split and it is
    // brought to one fraction is dropped (it is an exact zero the simplifier left).
    for (const GzTerm& term : s->terms)
      if (!is_zero_number(pool, gz_canonical_form(pool, term.coeff))) return LeadingTerm{term.coeff, term.exponent};
    if (!s->bound) return std::nullopt;  // an exact zero: the caller's other routes decide
  }
  return std::nullopt;
}

// Whether the logarithm of A, of leading coefficient c, splits into log c and the rest: A is
// real, c is positive, or c lies off the real axis.
bool gz_log_split_holds(const ExprPool& pool, ExprId a, ExprId c) {
  if (structurally_real(pool, a, 32)) return true;
  if (sign_under_assumptions(c, pool) == SignVerdict(Sign::Positive)) return true;
  // A number off the real axis by however little (−10⁻⁵⁹·i + log(−1) − iπ) is shown so by its
  // enclosures; a float says so only of a clear imaginary part.
  IdList symbols;
  collect_free_symbols(pool, c, symbols);
  if (symbols.empty()) return constant_is_real_by_enclosure(pool, c) == false;
  const auto v = eval_complex(c, pool, ComplexBindings{});
  return v && std::isfinite(v->re) && std::isfinite(v->im) && std::fabs(v->im) > 1e-9 * (1.0 + std::fabs(v->re));
}

// For a negative c, the side of the real axis that 1 + r = scaled lies on as ω → 0+: +1 above,
// −1 below, read off the imaginary part of the leading term of r; nothing when c is not shown
// negative, r has no leading term, or the imaginary part of that term is 0 or of unknown sign.
std::optional<int> gz_side_of_one_plus(const ExprPool& pool, ExprId scaled, ExprId c, ExprId omega) {
  if (sign_under_assumptions(c, pool) != SignVerdict(Sign::Negative)) return std::nullopt;
  const ExprId r = gz_simplified(pool, add(pool, {scaled, expr_from_i64(pool, -1)}));
  const auto lt = gz_leading_term_by_series(pool, r, omega);
  if (!lt) return std::nullopt;
  if (sign_under_assumptions(lt->exponent, pool) != SignVerdict(Sign::Positive)) return std::nullopt;
  const auto parts = split_at_imaginary_unit(simplify_expanded(lt->coeff, pool).value, pool);
  if (!parts) return std::nullopt;
  const SignVerdict s = sign_under_assumptions(gz_simplified(pool, parts->second), pool);
  if (s == SignVerdict(Sign::Positive)) return 1;
  if (s == SignVerdict(Sign::Negative)) return -1;
  return std::nullopt;
}

// e with every log(A) whose argument depends on ω written as log c + q·log ω + log(A/(c·ω^q)),
// c·ω^q the leading term of A and log ω = ω_arg: the last logarithm tends to log 1 and has a
// series in ω, where log(A) had none. Inner logarithms are written first. Nothing when the
// leading term of an argument cannot be found.
std::optional<ExprId> gruntz_expand_logs(const ExprPool& pool, ExprId e, ExprId omega, ExprId omega_arg, Map& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (e == omega || !contains_subexpr_rec(pool, e, omega)) return e;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
  IdList kids;
  for (ExprId c : pool.args(e)) {
    auto r = gruntz_expand_logs(pool, c, omega, omega_arg, memo);
    if (!r) return std::nullopt;
    kids.push_back(*r);
  }
  ExprId out;
  if (k == NodeKind::Func && pool.func_name(e) == "log" && kids.size() == 1 && contains_subexpr_rec(pool, kids[0], omega)) {
    const ExprId a = gz_simplified(pool, kids[0]);
    auto lt = gz_leading_term_by_series(pool, a, omega);
    if (!lt) return std::nullopt;
    const ExprId q = lt->exponent;
    // Expanded, so that the powers of ω in A cancel against ω^(−q) term by term.
    const ExprId scaled = simplify_expanded(
        mul(pool, {a, pow(pool, lt->coeff, expr_from_i64(pool, -1)), pow(pool, omega, mul(pool, {expr_from_i64(pool, -1), q}))}),
        pool).value;
    // log(c·ω^q·(1 + r)) = log c + q·log ω + log(1 + r) needs arg c + arg(1 + r) in (−π, π].
    // With r → 0 that holds for every c off the negative reals, and for any real c when A is
    // real (r is then real). For a negative c beside a complex A, the side of the real axis
    // that 1 + r lies on decides: below it, A lies above the cut and log c = log(−c) + iπ;
    // above it, A lies below the cut and its logarithm is log(−c) − iπ + … (log(−x − i) at +∞
    // is log x − iπ). The side is read off the leading term of r; where that is real, or its
    // imaginary part has no known sign, no split is made.
    // The branch of log c as log(−c) + turn·iπ for a negative c, or log c itself (turn 0).
    int turn = 0;
    if (structurally_real(pool, a, 32) && sign_under_assumptions(lt->coeff, pool) == SignVerdict(Sign::Negative)) {
      turn = 1;  // A real and negative: log A = log|A| + iπ.
    } else if (!gz_log_split_holds(pool, a, lt->coeff)) {
      const std::optional<int> above = gz_side_of_one_plus(pool, scaled, lt->coeff, omega);
      if (!above) return std::nullopt;
      turn = *above > 0 ? -1 : 1;
    }
    const ExprId log_c =
        turn == 0 ? gz_func1(pool, "log", lt->coeff)
                  : add(pool, {gz_func1(pool, "log", mul(pool, {expr_from_i64(pool, -1), lt->coeff})),
                               mul(pool, {expr_from_i64(pool, turn), imaginary_unit(pool),
                                          pool.intern_symbol("pi", Domain::Real, true)})});
    out = add(pool, {log_c, mul(pool, {q, omega_arg}), gz_func1(pool, "log", scaled)});
  } else {
    out = gz_rebuild(pool, e, std::move(kids));
  }
  out = gz_simplified(pool, out);
  memo.emplace(e, out);
  return out;
}

// e with the argument u of every exp(u) that depends on x, is a sum and would expand to at most
// 64 terms, multiplied out and collected; e itself when nothing changes.
ExprId gz_exp_arguments_expanded(const ExprPool& pool, ExprId e, ExprId x) {
  constexpr std::uint64_t kMaxTerms = 64;
  const ExprId out = map_nodes_bottom_up(
      e, pool, [&](ExprId n) { return contains_subexpr_rec(pool, n, x); },
      [&](ExprId n) {
        if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || pool.func_name(n) != "exp") return n;
        const ExprId u = pool.args(n)[0];
        if (pool.kind(u) != NodeKind::Add || term_count_estimate(pool, u) > kMaxTerms) return n;
        const ExprId expanded = simplify_expanded(u, pool).value;
        return expanded == u ? n : gz_func1(pool, "exp", expanded);
      });
  return out == e ? e : gz_simplified(pool, out);
}

// The rewrite of the MRV candidates through ω: exp(a) ↦ exp(a − c·ω_arg)·ω^c, c = lim a/ω_arg,
// the cofactor's argument rewritten by the same map. A cofactor's argument holds only
// candidates nested inside it, so the candidates are rewritten from the smallest up and each
// cofactor sees the complete images (cofactors included) of the candidates it contains.
std::expected<ExprId, LimitError> rewrite_in_omega(const ExprPool& pool, ExprId e0, const std::vector<Candidate>& mrv,
                                                   ExprId omega, ExprId omega_arg, ExprId x) {
  std::vector<Candidate> order = mrv;
  std::stable_sort(order.begin(), order.end(),
                   [&](const Candidate& a, const Candidate& b) { return pool.depth(a.node) < pool.depth(b.node); });
  Map map;
  for (const Candidate& cand : order) {
    if (cand.node == omega) {
      map[cand.node] = omega;
      continue;
    }
    ExprId c = expr_from_i64(pool, 1);
    if (cand.arg != omega_arg) {
      auto l = limit_at_infinity(pool, quotient(pool, cand.arg, omega_arg), x);
      if (!l) return std::unexpected(l.error());
      // Members of the MRV set grow alike: the ratio of their arguments tends to a non-zero
      // constant. Anything else (a comparison that was left undecided) leaves no power of ω
      // for the candidate.
      if (is_zero_number(pool, *l) || is_limit_pos_infinity(pool, *l) || is_limit_neg_infinity(pool, *l) ||
          contains_subexpr_rec(pool, *l, x))
        return std::unexpected(LimitError(LimitError::NotComputable{}));
      c = is_closed_constant(*l, pool) ? gz_canonical_constant(pool, *l) : *l;
    }
    const ExprId power = gz_simplified(pool, pow(pool, omega, c));
    const ExprId rest =
        cand.arg == omega_arg
            ? expr_from_i64(pool, 0)
            : gz_simplified(pool, add(pool, {cand.arg, mul(pool, {expr_from_i64(pool, -1), c, omega_arg})}));
    if (is_zero_number(pool, rest) || is_zero_number(pool, gz_canonical_form(pool, rest))) {
      map[cand.node] = power;
      continue;
    }
    const ExprId rest_rw = gruntz_detail::rewrite_by_map(pool, rest, map, omega);
    const ExprId cofactor = gz_simplified(pool, pool.intern_func("exp", std::span<const ExprId>(&rest_rw, 1)));
    map[cand.node] = gz_simplified(pool, mul(pool, {cofactor, power}));
  }
  return gruntz_detail::rewrite_by_map(pool, e0, map, omega);
}


// The rate c of a term k·exp(c·x) (k and c free of x, k possibly absent), or nothing.
std::optional<std::pair<ExprId, ExprId>> gz_exp_rate(const ExprPool& pool, ExprId t, ExprId x) {
  IdList factors;
  if (pool.kind(t) == NodeKind::Mul) {
    const auto a = pool.args(t);
    factors.assign(a.begin(), a.end());
  } else {
    factors.push_back(t);
  }
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    if (!contains_subexpr_rec(pool, factors[i], x)) continue;
    const ExprId f = factors[i];
    if (at || pool.kind(f) != NodeKind::Func || pool.func_name(f) != "exp" || pool.arity(f) != 1) return std::nullopt;
    at = i;
  }
  if (!at) return std::nullopt;
  const ExprId v = pool.args(factors[*at])[0];
  ExprId rate;
  if (v == x) {
    rate = expr_from_i64(pool, 1);
  } else if (pool.kind(v) == NodeKind::Mul) {
    IdList rest;
    bool seen = false;
    for (ExprId c : pool.args(v)) {
      if (c == x && !seen) seen = true;
      else if (contains_subexpr_rec(pool, c, x)) return std::nullopt;
      else rest.push_back(c);
    }
    if (!seen) return std::nullopt;
    rate = mul(pool, rest);
  } else {
    return std::nullopt;
  }
  factors.erase(factors.begin() + static_cast<std::ptrdiff_t>(*at));
  return std::pair{mul(pool, factors), rate};
}

// log(A) for A = Σ k_j·exp(c_j·x) with constant k_j, c_j and a largest rate c > 0 among them:
// c·x + log(Σ k_j·exp((c_j − c)·x)). Both sides agree wherever A > 0; the right side keeps
// only the decaying exponentials, so exponentials whose rates have an irrational ratio (3^x and
// 5^x) no longer meet in one comparability class. Nothing for any other A.
std::optional<ExprId> gz_log_of_exp_sum(const ExprPool& pool, ExprId a, ExprId x) {
  constexpr std::nullopt_t plain = std::nullopt;
  if (pool.kind(a) != NodeKind::Add) return plain;
  std::vector<std::pair<ExprId, ExprId>> terms;
  for (ExprId t : pool.args(a)) {
    auto r = gz_exp_rate(pool, t, x);
    if (!r) return plain;
    terms.push_back(*r);
  }
  const ExprId minus_one = expr_from_i64(pool, -1);
  std::size_t top = 0;
  for (std::size_t j = 1; j < terms.size(); ++j)
    if (sign_under_assumptions(add(pool, {terms[j].second, mul(pool, {minus_one, terms[top].second})}), pool) ==
        Sign::Positive)
      top = j;
  const ExprId c = terms[top].second;
  if (sign_under_assumptions(c, pool) != Sign::Positive) return plain;
  IdList rest;
  for (const auto& [k, cj] : terms) {
    if (cj == c) {
      rest.push_back(k);
      continue;
    }
    const ExprId d = add(pool, {cj, mul(pool, {minus_one, c})});
    if (sign_under_assumptions(d, pool) != Sign::Negative) return plain;  // the order must be certain
    rest.push_back(mul(pool, {k, gz_func1(pool, "exp", mul(pool, {d, x}))}));
  }
  return add(pool, {mul(pool, {c, x}), gz_func1(pool, "log", add(pool, rest))});
}

// e with the exponentials that hide in other shapes written out, so that the comparison of
// growth sees them: sinh, cosh and tanh of an argument that depends on x through exp, asinh
// as a logarithm, and b^g with an exponent g that depends on x as exp(g·log b). Parts free of x are kept.
ExprId gruntz_exp_form(const ExprPool& pool, ExprId e, ExprId x, Map& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (!contains_subexpr_rec(pool, e, x)) return e;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
  IdList kids;
  for (ExprId c : pool.args(e)) kids.push_back(gruntz_exp_form(pool, c, x, memo));
  const ExprId one = expr_from_i64(pool, 1), minus_one = expr_from_i64(pool, -1);
  const ExprId half = pow(pool, expr_from_i64(pool, 2), minus_one);
  ExprId out;
  const std::string_view name = k == NodeKind::Func ? pool.func_name(e) : std::string_view{};
  if (k == NodeKind::Pow && contains_subexpr_rec(pool, kids[1], x)) {
    // log of a rational base written over the logarithms of primes: 3^x·9^(−x/2) is then
    // exp(x·log 3)·exp(−x·log 3), whose arguments cancel.
    ExprId log_base = gz_func1(pool, "log", kids[0]);
    if (auto q = as_rational(pool, kids[0]); q && q->sign() > 0) {
      Map split_memo;
      log_base = gz_split_rational_logs(pool, log_base, split_memo);
    }
    log_base = gz_log_of_exp_sum(pool, kids[0], x).value_or(log_base);
    out = gz_func1(pool, "exp", mul(pool, {kids[1], log_base}));
  } else if (auto split = k == NodeKind::Func && kids.size() == 1 && name == "log"
                              ? gz_log_of_exp_sum(pool, kids[0], x) : std::nullopt) {
    out = *split;
  } else if (k == NodeKind::Func && kids.size() == 1 && (name == "sinh" || name == "cosh" || name == "tanh")) {
    const ExprId u = kids[0];
    const ExprId ep = gz_func1(pool, "exp", u), em = gz_func1(pool, "exp", mul(pool, {minus_one, u}));
    if (name == "sinh") {
      out = mul(pool, {half, add(pool, {ep, mul(pool, {minus_one, em})})});
    } else if (name == "cosh") {
      out = mul(pool, {half, add(pool, {ep, em})});
    } else {
      const ExprId e2 = gz_func1(pool, "exp", mul(pool, {expr_from_i64(pool, 2), u}));
      out = mul(pool, {add(pool, {e2, minus_one}), pow(pool, add(pool, {e2, one}), minus_one)});
    }
  } else if (k == NodeKind::Func && kids.size() == 1 && name == "asinh") {
    // asinh u = log(u + √(u² + 1)) for every real u.
    const ExprId u = kids[0];
    out = gz_func1(pool, "log",
                   add(pool, {u, gz_func1(pool, "sqrt", add(pool, {pow(pool, u, expr_from_i64(pool, 2)), one}))}));
  } else {
    out = gz_rebuild(pool, e, std::move(kids));
  }
  memo.emplace(e, out);
  return out;
}

// Whether v is real for real values of its real symbols, proved from its structure: besides
// what structurally_real shows, logarithms and roots of non-negative arguments.
bool gz_real(const ExprPool& pool, ExprId v, int depth) {
  if (depth <= 0) return false;
  if (structurally_real(pool, v, depth)) return true;
  switch (pool.kind(v)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(v))
        if (!gz_real(pool, c, depth - 1)) return false;
      return true;
    case NodeKind::Pow: {
      const ExprId b = pool.pow_base(v), p = pool.pow_exp(v);
      if (!gz_real(pool, b, depth - 1) || !gz_real(pool, p, depth - 1)) return false;
      return pool.kind(p) == NodeKind::Integer || structurally_nonnegative(pool, b, depth - 1);
    }
    case NodeKind::Func: {
      if (pool.arity(v) != 1) return false;
      const std::string_view name = pool.func_name(v);
      const ExprId u = pool.args(v)[0];
      if (!gz_real(pool, u, depth - 1)) return false;
      if (name == "log" || name == "sqrt") return structurally_nonnegative(pool, u, depth - 1);
      return name == "exp" || name == "sin" || name == "cos" || name == "tan" || name == "sinh" || name == "cosh" ||
             name == "tanh" || name == "atan" || name == "erf" || name == "abs" || name == "cbrt";
    }
    default: return false;
  }
}

// e with x replaced by exp(y), one move up the scale: log(exp(v)) becomes v, and powers and
// roots of exp(v) become exp(c·v), so that logarithms of x turn into y and powers of x into
// exponentials the comparison of growth can rank.
ExprId gruntz_move_up(const ExprPool& pool, ExprId e, ExprId x, ExprId y, Map& memo) {
  if (e == x) return gz_func1(pool, "exp", y);
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  if (!contains_subexpr_rec(pool, e, x)) return e;
  const NodeKind k = pool.kind(e);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return e;
  IdList kids;
  for (ExprId c : pool.args(e)) kids.push_back(gruntz_move_up(pool, c, x, y, memo));
  auto exp_argument = [&](ExprId v) -> std::optional<ExprId> {
    if (pool.kind(v) == NodeKind::Func && pool.func_name(v) == "exp" && pool.arity(v) == 1) return pool.args(v)[0];
    return std::nullopt;
  };
  const std::string_view name = k == NodeKind::Func ? pool.func_name(e) : std::string_view{};
  auto v = k == NodeKind::Pow || (k == NodeKind::Func && kids.size() == 1) ? exp_argument(kids[0]) : std::nullopt;
  // log(exp(v)) = v and exp(v)^p = exp(v·p) hold for a real v (and the latter for an integer p
  // whatever v is); for a v that is not real the principal logarithm may differ from v by a
  // multiple of 2πi, and the node is moved up as it stands.
  if (v && !gz_real(pool, *v, 32) && !(k == NodeKind::Pow && pool.kind(kids[1]) == NodeKind::Integer))
    v.reset();
  ExprId out;
  if (v && k == NodeKind::Pow) out = gz_func1(pool, "exp", mul(pool, {*v, kids[1]}));
  else if (v && name == "log") out = *v;
  else if (v && (name == "sqrt" || name == "cbrt"))
    out = gz_func1(pool, "exp", mul(pool, {*v, pow(pool, expr_from_i64(pool, name == "sqrt" ? 2 : 3), expr_from_i64(pool, -1))}));
  else out = gz_rebuild(pool, e, std::move(kids));
  memo.emplace(e, out);
  return out;
}

// A pre-order walk over the distinct nodes of root that depend on x. visit(e, stack) pushes
// the children it wants walked and may end the walk with a verdict, which is returned.
template <class Visit>
std::optional<bool> gz_walk_dependent(const ExprPool& pool, ExprId root, ExprId x, Visit&& visit) {
  std::optional<bool> verdict;
  IdList wanted;
  ExprWalk walk(pool);
  walk.preorder(
      root,
      [&](ExprId e) {
        wanted.clear();
        if (!contains_subexpr_rec(pool, e, x)) return WalkStep::Skip;
        verdict = visit(e, wanted);
        return verdict ? WalkStep::Stop : WalkStep::Enter;
      },
      [&](ExprId) -> const IdList& { return wanted; });
  return verdict;
}

// True when e holds, depending on x, a logarithm or a power of x with a non-integer exponent:
// the shapes in which x itself is the most rapidly varying term.
bool gruntz_has_log_scale(const ExprPool& pool, ExprId root, ExprId x) {
  return gz_walk_dependent(pool, root, x, [&](ExprId e, IdList& stack) -> std::optional<bool> {
    const NodeKind k = pool.kind(e);
    if (k == NodeKind::Func) {
      const std::string_view name = pool.func_name(e);
      if (name == "log" || name == "sqrt" || name == "cbrt") return true;
    }
    if (k == NodeKind::Pow && pool.kind(pool.pow_exp(e)) != NodeKind::Integer) return true;
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func)
      for (ExprId c : pool.args(e)) stack.push_back(c);
    return std::nullopt;
  }).has_value();
}

// True when every function of e that depends on x is exp, log or a square or cube root, or has
// arguments with finite limits, and no exponent depends on x: the exp-log shape the comparison
// of exponentials relies on. A function such as sinh(x) hides exponential growth from the MRV
// set, and b^x is an exponential in disguise. A root is a power with a constant exponent: it
// keeps its argument in the same comparability class, so only the argument needs checking.
bool exp_log_shape(const ExprPool& pool, ExprId root, ExprId x) {
  return !gz_walk_dependent(pool, root, x, [&](ExprId e, IdList& stack) -> std::optional<bool> {
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e)) stack.push_back(c);
        break;
      case NodeKind::Pow:
        if (contains_subexpr_rec(pool, pool.pow_exp(e), x)) return false;
        stack.push_back(pool.pow_base(e));
        break;
      case NodeKind::Func: {
        const std::string_view name = pool.func_name(e);
        const auto args = pool.args(e);
        if ((name == "exp" || name == "log" || name == "sqrt" || name == "cbrt") && args.size() == 1) {
          stack.push_back(args[0]);
          break;
        }
        for (ExprId a : args) {
          if (!contains_subexpr_rec(pool, a, x)) continue;
          auto l = limit_at_infinity(pool, a, x);
          if (!l || is_limit_pos_infinity(pool, *l) || is_limit_neg_infinity(pool, *l)) return false;
        }
        break;
      }
      default:
        break;
    }
    return std::nullopt;
  }).has_value();
}

}  // namespace

std::uint32_t gruntz_depth() noexcept { return depth_cell(); }

ExprId fold_exp_of_log(const ExprPool& pool, ExprId v) {
  Map memo;
  return gz_fold_exp_rec(pool, v, memo);
}


bool contains_subexpr_rec(const ExprPool& pool, ExprId e, ExprId target) {
  return any_node(pool, e, [&](ExprId id) { return id == target; });
}

namespace gruntz_detail {

ExprId rewrite_by_map(const ExprPool& pool, ExprId e, const Map& map, ExprId omega) {
  Map memo;
  // An explicit post-order walk: a node is rebuilt once its children are done.
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{e, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ExprId id = f.id;
    if (memo.contains(id)) {
      stack.pop_back();
      continue;
    }
    if (auto it = map.find(id); it != map.end()) {
      memo.emplace(id, it->second);
      stack.pop_back();
      continue;
    }
    const NodeKind k = pool.kind(id);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      memo.emplace(id, id);
      stack.pop_back();
      continue;
    }
    if (!f.expanded) {
      f.expanded = true;
      for (ExprId c : pool.args(id))
        if (!memo.contains(c)) stack.push_back({c, false});
      continue;
    }
    stack.pop_back();
    const auto args = pool.args(id);
    IdList kids;
    kids.reserve(args.size());
    for (ExprId c : args) kids.push_back(memo.at(c));
    ExprId out;
    switch (k) {
      case NodeKind::Add: out = gz_simplified(pool, add(pool, std::move(kids))); break;
      case NodeKind::Mul: out = gz_simplified(pool, mul(pool, std::move(kids))); break;
      case NodeKind::Pow: {
        const ExprId b = kids[0], p = kids[1];
        // (ω^c)^p = ω^(c·p) for an integer p, and for every p when c is real (ω^c is then
        // positive); ω^c with c not real is exp(c·log ω), whose argument Im c·log ω turns without
        // bound: (ω^(−2i))^(i/2) is exp((i/2)·Log exp(2i·|log ω|)), no power of ω.
        if (pool.kind(b) == NodeKind::Pow &&
            (pool.kind(p) == NodeKind::Integer ||
             (pool.pow_base(b) == omega && constant_is_real(pool.pow_exp(b), pool) == true))) {
          const ExprId merged = gz_simplified(pool, mul(pool, {pool.pow_exp(b), p}));
          out = gz_simplified(pool, pow(pool, pool.pow_base(b), merged));
        } else {
          out = gz_simplified(pool, pow(pool, b, p));
        }
        break;
      }
      default: out = gz_simplified(pool, pool.intern(NodeKind::Func, kids, pool.head(id))); break;
    }
    memo.emplace(id, out);
  }
  return memo.at(e);
}

std::optional<Monomial> split_monomial(const ExprPool& pool, ExprId t, ExprId omega) {
  if (t == omega) return Monomial{expr_from_i64(pool, 1), BigRat::from_i64(1)};
  switch (pool.kind(t)) {
    case NodeKind::Mul: {
      IdList coeffs;
      BigRat q;
      bool any = false;
      for (ExprId f : pool.args(t)) {
        if (auto m = split_monomial(pool, f, omega)) {
          any = true;
          mpq_add(q.get(), q.get(), m->exponent.get());
          if (!(pool.kind(m->coeff) == NodeKind::Integer && pool.integer(m->coeff).is_one())) coeffs.push_back(m->coeff);
        } else {
          // A factor that still depends on ω is not a constant of the monomial: the series in ω
          // must decide.
          if (contains_subexpr_rec(pool, f, omega)) return std::nullopt;
          coeffs.push_back(f);
        }
      }
      if (!any) return std::nullopt;
      ExprId c;
      if (coeffs.empty()) c = expr_from_i64(pool, 1);
      else if (coeffs.size() == 1) c = coeffs[0];
      else c = gz_simplified(pool, mul(pool, std::move(coeffs)));
      return Monomial{c, std::move(q)};
    }
    case NodeKind::Pow: {
      auto p = as_rational(pool, pool.pow_exp(t));
      if (!p) return std::nullopt;
      const ExprId b = pool.pow_base(t);
      if (b == omega) return Monomial{expr_from_i64(pool, 1), std::move(*p)};
      auto inner = split_monomial(pool, b, omega);
      if (!inner) return std::nullopt;
      return Monomial{gz_power(pool, inner->coeff, pool.pow_exp(t)), inner->exponent * *p};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace gruntz_detail

LimitOutcome gruntz_limit(const ExprPool& pool, ExprId e, ExprId x) {
  if (depth_cell() >= kGruntzMaxDepth) return Declined{};
  if (auto stop = limit_checkpoint(pool)) return *stop;
  DepthScope depth;
  GzLimitMemoScope memo_scope(pool);

  SimplifyConfig config;
  config.max_iterations = 100;
  config.expand = false;
  ExprId e0 = run_rules(e, pool, gruntz_rules(), config).value;
  {
    Map memo;
    const ExprId written = gruntz_exp_form(pool, e0, x, memo);
    if (written != e0) e0 = run_rules(written, pool, gruntz_rules(), config).value;
  }
  if (!exp_log_shape(pool, e0, x)) return Declined{};
  // The arguments of exponentials multiplied out where they are small sums: terms that cancel
  // (10·y·log y against 2·log y·(5·y + log(1 + e^(−4y)))) must be gone before the comparison
  // and the expansion in ω, where together they would stand as a part no test sees to be 0
  // (a constant term of 1 − exp(…) that is 0 in disguise).
  e0 = gz_exp_arguments_expanded(pool, e0, x);

  std::vector<Candidate> all;
  if (!collect_exponentials(pool, e0, x, all)) return Declined{};
  std::vector<Candidate> list;
  {
    IdSet seen;
    for (const Candidate& c : all)
      if (seen.insert(c.node).second) list.push_back(c);
  }
  // Move up: x → exp(y) (y positive, as x is near +∞, so log(exp(y)) is y), and compare again;
  // the logarithms of x become y. The nesting counter bounds the moves.
  auto move_up = [&]() -> std::optional<LimitOutcome> {
    const ExprId y = pool.intern_symbol("__gz_up", Domain::Positive, true);
    Map memo;
    const ExprId up = gz_simplified(pool, gruntz_move_up(pool, e0, x, y, memo));
    if (up == e0) return std::nullopt;
    auto l = limit_at_infinity(pool, up, y);
    if (l) return LimitOutcome(*l);
    if (l.error().is<LimitError::RefinementDepth>()) return LimitOutcome(l.error());
    return std::nullopt;
  };
  if (list.empty() && gruntz_has_log_scale(pool, e0, x)) {
    // x itself is the most rapidly varying term.
    if (auto r = move_up()) return *r;
  }
  if (list.empty()) {
    if (e0 != e) {
      auto l = limit_at_infinity(pool, e0, x);
      if (!l) return l.error();
      return *l;
    }
    return Declined{};
  }

  // The MRV set: a candidate is dominated when its argument is o(the argument of another).
  std::vector<bool> dominated(list.size(), false);
  if (list.size() > 1) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (dominated[k]) continue;
      for (std::size_t l = 0; l < list.size() && !dominated[k]; ++l) {
        if (l == k || list[l].unknown_rate) continue;
        if (auto stop = limit_checkpoint(pool)) return *stop;
        if (list[k].arg == list[l].arg) continue;
        auto r = limit_at_infinity(pool, quotient(pool, list[k].arg, list[l].arg), x);
        if (r && is_zero_number(pool, *r)) dominated[k] = true;
      }
    }
  }
  std::vector<Candidate> mrv;
  for (std::size_t k = 0; k < list.size(); ++k)
    if (!dominated[k]) mrv.push_back(list[k]);
  if (mrv.empty()) return Declined{};
  // x itself (exp(log x)) takes part in the comparison: when the argument u of an MRV
  // exponential does not outgrow log x (exp(log log x) is log x), x is at least as rapidly
  // varying, and treating it as a constant of the expansion in ω would be unsound. Then move
  // up, or decline.
  {
    // u/x with a non-zero limit settles it at once (|u| grows like x at least); only
    // arguments that are o(x) are compared with log x, which needs a move up of its own.
    const ExprId log_x = gz_func1(pool, "log", x);
    bool x_dominated = false;
    // Cheapest first: an exponential of k·x (k constant) anywhere in the expression bounds the
    // growth of the MRV arguments from below by a multiple of x.
    // A candidate of unknown rate may be the constant exp(0): it bounds nothing from below.
    for (const Candidate& c : list) {
      if (c.unknown_rate) continue;
      if (!contains_subexpr_rec(pool, quotient(pool, c.arg, x), x)) {
        x_dominated = true;
        break;
      }
    }
    for (ExprId scale : {x, log_x}) {
      if (x_dominated) break;
      for (const Candidate& c : mrv) {
        if (c.unknown_rate) continue;
        if (auto stop = limit_checkpoint(pool)) return *stop;
        auto r = limit_at_infinity(pool, quotient(pool, c.arg, scale), x);
        if (!r && r.error().is<LimitError::RefinementDepth>()) return r.error();
        if (!r && scale == x) continue;
        if (!r) return Declined{};
        if (scale == x ? !is_zero_number(pool, *r)
                       : is_limit_pos_infinity(pool, *r) || is_limit_neg_infinity(pool, *r)) {
          x_dominated = true;
          break;
        }
      }
      if (x_dominated) break;
    }
    if (!x_dominated) {
      if (auto r = move_up()) return *r;
      return Declined{};
    }
  }

  // ω is taken from the innermost MRV exponentials, those that hold no other member of the set:
  // the cofactor exp(a − c·ω_arg) of a member then holds only members nested inside it, each
  // rewritten before it. (With ω = exp(−x/(1 + exp(−x))), the cofactor of exp(−x) would hold
  // exp(−x) again.) One whose argument tends to −∞ is ω itself, else ω = exp(−a) for the first.
  std::vector<Candidate> innermost;
  for (const Candidate& c : mrv) {
    bool holds_other = false;
    for (const Candidate& o : mrv)
      if (o.node != c.node && contains_subexpr_rec(pool, c.arg, o.node)) holds_other = true;
    if (!holds_other) innermost.push_back(c);
  }
  if (innermost.empty()) return Declined{};
  ExprId omega = 0, omega_arg = 0;
  bool found = false;
  for (const Candidate& c : innermost) {
    if (c.unknown_rate) continue;
    auto l = limit_at_infinity(pool, c.arg, x);
    if (!l) return l.error();
    if (is_limit_neg_infinity(pool, *l)) {
      omega = c.node;
      omega_arg = c.arg;
      found = true;
      break;
    }
  }
  if (!found) {
    const auto known =
        std::find_if(innermost.begin(), innermost.end(), [](const Candidate& c) { return !c.unknown_rate; });
    if (known == innermost.end()) return Declined{};
    omega_arg = gz_simplified(pool, mul(pool, {expr_from_i64(pool, -1), known->arg}));
    omega = gz_simplified(pool, pool.intern_func("exp", std::span<const ExprId>(&omega_arg, 1)));
  }

  auto e1 = rewrite_in_omega(pool, e0, mrv, omega, omega_arg, x);
  if (!e1) return Declined{};
  // Every member of the set must be gone, or the expansion would take it for a constant.
  for (const Candidate& c : mrv)
    if (c.node != omega && contains_subexpr_rec(pool, *e1, c.node)) return Declined{};
  auto lt = gz_leading_term_by_series(pool, *e1, omega);
  if (!lt) {
    Map memo;
    auto e2 = gruntz_expand_logs(pool, *e1, omega, omega_arg, memo);
    if (e2 && *e2 != *e1) lt = gz_leading_term_by_series(pool, *e2, omega);
  }
  std::optional<LimitError> stop;
  if (!lt) lt = leading_term(pool, *e1, omega, omega_arg, x, stop);
  if (stop) return *stop;
  if (!lt) return Declined{};
  // The exponent is a real constant; its sign comes from its ball enclosure when it is not a number.
  const std::optional<int> lead_sign = gz_constant_sign(pool, lt->exponent);
  if (!lead_sign) return Declined{};
  // A leading coefficient that divides by a zero in disguise (atan a + atan(1/a) − π/2) is no
  // coefficient: the term it stands for is not there, and the true leading term is another.
  if (const auto divisor = doubtful_denominator(lt->coeff, pool))
    return LimitError::not_computable(fmt::format(
        "the leading coefficient of the expansion at infinity divides by {}, which vanishes numerically at sample "
        "points without a proof that it is not 0",
        limit_text(pool, *divisor)));
  // The expansion divided by the leading coefficients of its divisors to reach this term.
  note_parameter_divisors(lt->coeff, x, pool);
  if (*lead_sign > 0) return expr_from_i64(pool, 0);
  if (*lead_sign == 0) {
    auto l = limit_at_infinity(pool, lt->coeff, x);
    if (!l) return l.error();
    return fold_exp_of_log(pool, *l);
  }
  auto s = sign_at_infinity(pool, lt->coeff, x);
  if (!s) {
    note_limit_blocker(pool, lt->coeff, x);
    return Declined{};
  }
  // ±∞ only for values that are real: the expansion in ω reads the growing real part and drops
  // the bounded rest, which may be an imaginary constant (log x at −∞ is log|x| + iπ).
  if (may_take_complex_values(e, x, pool) && !values_real_near(e, x, pos_infinity(pool), LimitDirection::TwoSided, pool))
    return Declined{};
  return signed_infinity(pool, *s);
}

}  // namespace talvoro
