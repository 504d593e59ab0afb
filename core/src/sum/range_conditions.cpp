// The conditions under which a closed form of a sum with symbolic bounds is the sum
// (range_conditions.hpp).
#include "sum/range_conditions.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "assume/assumptions.hpp"
#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// ---------------------------------------------------------------- sets of integers

constexpr std::int64_t kRcNegInf = INT64_MIN, kRcPosInf = INT64_MAX;
// Finite ends stay within ±2^62, so that a neighbour of an end never overflows; a set whose end
// would lie beyond is left to the general side conditions.
constexpr std::int64_t kRcLimit = std::int64_t{1} << 62;
// The most excluded points stated one by one.
constexpr std::uint64_t kRcMaxHoles = 16;

// Disjoint closed intervals in increasing order, no two adjacent; kRcNegInf and kRcPosInf stand
// for unbounded ends.
using RcSet = std::vector<std::pair<std::int64_t, std::int64_t>>;

RcSet rc_all() { return {{kRcNegInf, kRcPosInf}}; }

RcSet rc_normalised(RcSet s) {
  std::sort(s.begin(), s.end());
  RcSet out;
  for (const auto& [a, b] : s) {
    if (a > b) continue;
    if (!out.empty() && (out.back().second == kRcPosInf || a <= out.back().second + 1)) {
      out.back().second = std::max(out.back().second, b);
      continue;
    }
    out.emplace_back(a, b);
  }
  return out;
}

RcSet rc_intersect(const RcSet& x, const RcSet& y) {
  RcSet out;
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    const std::int64_t a = std::max(x[i].first, y[j].first), b = std::min(x[i].second, y[j].second);
    if (a <= b) out.emplace_back(a, b);
    if (x[i].second < y[j].second)
      ++i;
    else
      ++j;
  }
  return out;
}

RcSet rc_union(RcSet x, const RcSet& y) {
  x.insert(x.end(), y.begin(), y.end());
  return rc_normalised(std::move(x));
}

RcSet rc_complement(const RcSet& x) {
  RcSet out;
  std::int64_t start = kRcNegInf;
  for (const auto& [a, b] : x) {
    if (a != kRcNegInf && start <= a - 1) out.emplace_back(start, a - 1);
    if (b == kRcPosInf) return out;
    start = b + 1;
  }
  out.emplace_back(start, kRcPosInf);
  return out;
}

RcSet rc_minus(const RcSet& x, const RcSet& y) { return rc_intersect(x, rc_complement(y)); }

// The number of points, none when infinite.
std::optional<std::uint64_t> rc_count(const RcSet& s) {
  std::uint64_t n = 0;
  for (const auto& [a, b] : s) {
    if (a == kRcNegInf || b == kRcPosInf) return std::nullopt;
    n += static_cast<std::uint64_t>(b - a) + 1;
  }
  return n;
}

std::optional<std::int64_t> rc_bounded(const BigInt& v) {
  if (!v.fits_i64()) return std::nullopt;
  const std::int64_t x = v.to_i64();
  if (x <= -kRcLimit || x >= kRcLimit) return std::nullopt;
  return x;
}

// {n : a + b·n > 0}; none when its end lies beyond the limit.
std::optional<RcSet> rc_positive(const BigRat& a, const BigRat& b) {
  if (b.sign() == 0) return a.sign() > 0 ? rc_all() : RcSet{};
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  mpq_neg(r.get(), r.get());
  BigInt e;
  if (b.sign() > 0) {
    // n > r: n >= floor(r) + 1
    mpz_fdiv_q(e.get(), mpq_numref(r.get()), mpq_denref(r.get()));
    auto v = rc_bounded(e);
    if (!v) return std::nullopt;
    return RcSet{{*v + 1, kRcPosInf}};
  }
  mpz_cdiv_q(e.get(), mpq_numref(r.get()), mpq_denref(r.get()));
  auto v = rc_bounded(e);
  if (!v) return std::nullopt;
  return RcSet{{kRcNegInf, *v - 1}};
}

// ---------------------------------------------------------------- affine forms

// c0 + Σ c_i·x_i over the symbols x_i (sorted by id, no zero coefficient).
struct RcAffine {
  BigRat c0;
  std::vector<std::pair<ExprId, BigRat>> c;
};

RcAffine rc_add(const RcAffine& a, const RcAffine& b) {
  RcAffine out{a.c0 + b.c0, a.c};
  for (const auto& [x, v] : b.c) {
    auto it = std::find_if(out.c.begin(), out.c.end(), [&](const auto& e) { return e.first == x; });
    if (it == out.c.end())
      out.c.emplace_back(x, v);
    else
      it->second = it->second + v;
  }
  std::erase_if(out.c, [](const auto& e) { return e.second.sign() == 0; });
  std::sort(out.c.begin(), out.c.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  return out;
}

RcAffine rc_scale(const RcAffine& a, const BigRat& s) {
  if (s.sign() == 0) return RcAffine{};
  RcAffine out{a.c0 * s, a.c};
  for (auto& e : out.c) e.second = e.second * s;
  return out;
}

RcAffine rc_const(const BigRat& v) { return RcAffine{v, {}}; }

// e as an affine form with rational coefficients in its symbols; none for anything else.
std::optional<RcAffine> rc_affine(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return rc_const(*expr_as_rational(pool, e));
    case NodeKind::Symbol:
      if (pool.symbol_name(e) == "pi" || is_imaginary_unit(pool, e)) return std::nullopt;
      return RcAffine{BigRat(), {{e, BigRat::from_i64(1)}}};
    case NodeKind::Add: {
      RcAffine acc;
      for (ExprId c : pool.args(e)) {
        auto a = rc_affine(pool, c);
        if (!a) return std::nullopt;
        acc = rc_add(acc, *a);
      }
      return acc;
    }
    case NodeKind::Mul: {
      BigRat scale = BigRat::from_i64(1);
      std::optional<RcAffine> inner;
      for (ExprId c : pool.args(e)) {
        auto a = rc_affine(pool, c);
        if (!a) return std::nullopt;
        if (a->c.empty()) {
          scale = scale * a->c0;
          continue;
        }
        if (inner) return std::nullopt;
        inner = std::move(*a);
      }
      return inner ? rc_scale(*inner, scale) : rc_const(scale);
    }
    default: return std::nullopt;
  }
}

BigRat rc_coefficient(const RcAffine& a, ExprId x) {
  for (const auto& [y, v] : a.c)
    if (y == x) return v;
  return BigRat();
}

bool rc_integral(const RcAffine& a) {
  return a.c0.is_integer() && std::all_of(a.c.begin(), a.c.end(), [](const auto& e) { return e.second.is_integer(); });
}

// ---------------------------------------------------------------- the parameters' values

// The integers a parameter may be, from its domain and the ambient sign facts.
RcSet rc_admissible(const ExprPool& pool, ExprId x) {
  RcSet s = rc_all();
  switch (pool.symbol_domain(x)) {
    case Domain::Positive: s = {{1, kRcPosInf}}; break;
    case Domain::NonNegative: s = {{0, kRcPosInf}}; break;
    case Domain::NonZero: s = {{kRcNegInf, -1}, {1, kRcPosInf}}; break;
    default: break;
  }
  if (const auto v = with_ambient_facts(pool, x)) {
    if (*v == Sign::Positive) s = rc_intersect(s, {{1, kRcPosInf}});
    if (*v == Sign::Negative) s = rc_intersect(s, {{kRcNegInf, -1}});
    if (*v == Sign::Zero) s = rc_intersect(s, {{0, 0}});
  }
  return s;
}

enum class RcSign : std::uint8_t { Positive, NonPositive, Unknown };

// The sign of a form that is not affine, from its structure and the symbols' domains.
RcSign rc_structural_sign(const ExprPool& pool, ExprId e) {
  const SignVerdict v = structural_sign(e, pool, 0);
  if (!v) return RcSign::Unknown;
  return *v == Sign::Positive ? RcSign::Positive : RcSign::NonPositive;
}

// Whether the integer-valued form e (a, when affine) is > 0 at every admissible point, <= 0 at
// every one, or neither is proved: an affine form by its least and greatest values over the box
// of the parameters' ranges, any other by its structure.
RcSign rc_sign(const ExprPool& pool, ExprId e, const std::optional<RcAffine>& a) {
  if (!a) return rc_structural_sign(pool, e);
  BigRat low = a->c0, high = a->c0;
  bool low_finite = true, high_finite = true;
  for (const auto& [x, v] : a->c) {
    const RcSet s = rc_admissible(pool, x);
    if (s.empty()) return RcSign::Unknown;  // domains and facts that admit no integer decide nothing
    const std::int64_t l = s.front().first, u = s.back().second;
    // The form grows with x for v > 0: its least value takes x's least value.
    const std::int64_t at_low = v.sign() > 0 ? l : u, at_high = v.sign() > 0 ? u : l;
    if (at_low == kRcNegInf || at_low == kRcPosInf)
      low_finite = false;
    else
      low = low + v * BigRat::from_i64(at_low);
    if (at_high == kRcNegInf || at_high == kRcPosInf)
      high_finite = false;
    else
      high = high + v * BigRat::from_i64(at_high);
  }
  if (low_finite && low.sign() > 0) return RcSign::Positive;
  if (high_finite && high.sign() <= 0) return RcSign::NonPositive;
  return RcSign::Unknown;
}

// ---------------------------------------------------------------- the verdicts

struct RcContext {
  const ExprPool& pool;
  const RangeConditionInput& in;
  std::string range;    // "lo..hi"
  std::string params;   // "n", "m and n"
};

SumError rc_stopped() { return SumError::not_gosper_summable(); }

SumError rc_refuse_one(const RcContext& c, const RangePole& p) {
  return SumError::bound_substitution("the summand is undefined at " + p.what + ", which lies in the summation range " +
                                      c.range + " for every admissible integer value of " + c.params +
                                      ", so the sum has no value for any of them");
}

SumError rc_refuse_many(const RcContext& c, const std::vector<std::string>& what) {
  std::string list;
  for (const std::string& w : what) list += (list.empty() ? "" : "; ") + w;
  return SumError::bound_substitution("for every admissible integer value of " + c.params + " the summation range " +
                                      c.range + " holds a point where the summand is undefined (" + list +
                                      "), so the sum has no value for any of them");
}

SumError rc_refuse_closed_form(const RcContext& c) {
  return SumError::bound_substitution("the telescoped closed form divides by zero or holds a function at its pole at "
                                      "every admissible integer value of " + c.params +
                                      " for which no term of the summation range " + c.range + " is undefined");
}

void rc_push(std::vector<SideCondition>& out, FactKind kind, ExprId e) {
  const SideCondition f{kind, Domain::Real, e};
  if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
}

// One parameter x, bounds lo = L.c0 + L.c1·x and hi likewise with integer coefficients: the
// admitted values are computed as a set and stated as bounds on x and excluded points. None when
// an end lies beyond the limit or the set has more holes than are stated one by one.
std::optional<std::expected<std::vector<SideCondition>, SumError>> rc_one_parameter(const RcContext& c, ExprId x,
                                                                                    const RcAffine& lo,
                                                                                    const RcAffine& hi) {
  const ExprPool& pool = c.pool;
  using Result = std::expected<std::vector<SideCondition>, SumError>;
  const BigRat la = lo.c0, lb = rc_coefficient(lo, x), ha = hi.c0, hb = rc_coefficient(hi, x);
  const BigRat one = BigRat::from_i64(1);
  const auto pos = rc_positive;  // {x : a + b·x > 0}
  // The values where the range is empty: lo = hi + 1.
  RcSet empty_range;
  {
    const BigRat a = la - ha - one, b = lb - hb;
    if (b.sign() == 0) {
      if (a.sign() == 0) empty_range = rc_all();
    } else {
      BigRat r;
      mpq_div(r.get(), a.get(), b.get());
      mpq_neg(r.get(), r.get());
      if (r.is_integer())
        if (auto v = rc_bounded(r.numerator())) empty_range = {{*v, *v}};
    }
  }
  const RcSet adm = rc_admissible(pool, x);
  RcSet good = adm;
  std::vector<std::string> culprits;
  for (const RangePole& p : c.in.poles) {
    if (!checkpoint_or_park()) return Result(std::unexpected(rc_stopped()));
    const BigRat at = BigRat::from_i64(p.at);
    std::optional<RcSet> s1, s2, s3, s4;
    RcSet avoid;
    if (p.reach == 0) {
      // lo − p and hi + 1 − p both positive, or both not.
      s1 = pos(la - at, lb), s2 = pos(ha + one - at, hb);
      s3 = pos(one - la + at, BigRat() - lb), s4 = pos(at - ha, BigRat() - hb);
      if (!s1 || !s2 || !s3 || !s4) return std::nullopt;
      avoid = rc_union(rc_intersect(*s1, *s2), rc_intersect(*s3, *s4));
    } else {
      // Every k <= at: both ends above it; every k >= at: both at or below it; or no term.
      if (p.reach < 0)
        s1 = pos(la - at, lb), s2 = pos(ha + one - at, hb);
      else
        s1 = pos(at + one - la, BigRat() - lb), s2 = pos(at - ha, BigRat() - hb);
      if (!s1 || !s2) return std::nullopt;
      avoid = rc_union(rc_intersect(*s1, *s2), empty_range);
    }
    if (rc_intersect(adm, avoid).empty()) return Result(std::unexpected(rc_refuse_one(c, p)));
    RcSet next = rc_intersect(good, avoid);
    if (next != good) culprits.push_back(p.what);
    good = std::move(next);
    if (good.empty()) return Result(std::unexpected(rc_refuse_many(c, culprits)));
  }
  std::vector<SideCondition> extra;
  // The closed form's divisors: their integer zeros are excluded.
  for (ExprId b : c.in.nonzero) {
    if (!checkpoint_or_park()) return Result(std::unexpected(rc_stopped()));
    if (!occurs_in(pool, b, x)) continue;
    auto u = unipoly::from_symbolic_cleared(pool, b, x);
    if (!u) {
      rc_push(extra, FactKind::NonZero, b);
      continue;
    }
    if (u->degree() < 1) continue;
    auto f = FlintPoly::factor_with_content(*u);
    if (!f) {
      rc_push(extra, FactKind::NonZero, b);
      continue;
    }
    for (const auto& [factor, multiplicity] : f->factors) {
      if (factor.degree() != 1) continue;
      const BigInt c0 = factor.poly.coefficient(0), c1 = factor.poly.coefficient(1);
      BigInt q, rem, neg;
      mpz_neg(neg.get(), c0.get());
      mpz_tdiv_qr(q.get(), rem.get(), neg.get(), c1.get());
      if (!rem.is_zero()) continue;
      if (auto v = rc_bounded(q))
        good = rc_minus(good, {{*v, *v}});
      else
        rc_push(extra, FactKind::NonZero, b);
    }
  }
  // Its gamma-type factors: the argument must be positive (for an argument with integer
  // coefficients exactly where it is no pole).
  for (ExprId a : c.in.gamma_args) {
    if (!checkpoint_or_park()) return Result(std::unexpected(rc_stopped()));
    if (!occurs_in(pool, a, x)) continue;
    const auto af = rc_affine(pool, a);
    std::optional<RcSet> s;
    if (af && af->c.size() == 1 && af->c[0].first == x) s = pos(af->c0, af->c[0].second);
    if (s)
      good = rc_intersect(good, *s);
    else
      rc_push(extra, FactKind::Positive, a);
  }
  if (good.empty()) return Result(std::unexpected(rc_refuse_closed_form(c)));
  std::vector<SideCondition> out;
  if (good != adm) {
    const RcSet hull{{good.front().first, good.back().second}};
    const RcSet holes = rc_minus(rc_intersect(adm, hull), good);
    const auto count = rc_count(holes);
    if (!count || *count > kRcMaxHoles) return std::nullopt;
    const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
    auto shifted = [&](std::int64_t v) {  // x − v
      return simplify(add(pool, {x, mul(pool, {pool.intern_integer(v), minus_one})}), pool).value;
    };
    // x >= first: x − (first − 1) > 0; x <= last: (last + 1) − x > 0.
    if (good.front().first > adm.front().first) rc_push(out, FactKind::Positive, shifted(good.front().first - 1));
    if (good.back().second < adm.back().second) {
      const ExprId above = add(pool, {pool.intern_integer(good.back().second + 1), mul(pool, {x, minus_one})});
      rc_push(out, FactKind::Positive, simplify(above, pool).value);
    }
    for (const auto& [a, b] : holes)
      for (std::int64_t v = a; v <= b; ++v) rc_push(out, FactKind::NonZero, shifted(v));
  }
  for (const SideCondition& f : extra) rc_push(out, f.kind, f.expr);
  return Result(std::move(out));
}

// Any parameters: each requirement is a side condition of its own, exact for integer bounds,
// left out where the parameters' ranges prove it and refused where they refute it.
std::expected<std::vector<SideCondition>, SumError> rc_general(const RcContext& c, const std::optional<RcAffine>& lo,
                                                               const std::optional<RcAffine>& hi) {
  const ExprPool& pool = c.pool;
  std::vector<SideCondition> out;
  const BigRat one = BigRat::from_i64(1);
  // e + v as an expression and, where e is affine, a form.
  auto shifted = [&](ExprId e, const std::optional<RcAffine>& a, const BigRat& v) {
    std::optional<RcAffine> f;
    if (a) f = rc_add(*a, rc_const(v));
    return std::make_pair(simplify(add(pool, {e, rational_to_expr(pool, v)}), pool).value, f);
  };
  auto negated = [&](ExprId e, const std::optional<RcAffine>& a, const BigRat& v) {  // v − e
    std::optional<RcAffine> f;
    if (a) f = rc_add(rc_scale(*a, BigRat::from_i64(-1)), rc_const(v));
    return std::make_pair(
        simplify(add(pool, {rational_to_expr(pool, v), mul(pool, {e, pool.intern_integer(std::int64_t{-1})})}), pool)
            .value,
        f);
  };
  for (const RangePole& p : c.in.poles) {
    if (!checkpoint_or_park()) return std::unexpected(rc_stopped());
    const BigRat at = BigRat::from_i64(p.at), minus_at = BigRat() - at;
    if (p.reach == 0) {
      const auto a = shifted(c.in.lo, lo, minus_at);        // lo − p
      const auto b = shifted(c.in.hi, hi, one + minus_at);  // hi + 1 − p
      const RcSign sa = rc_sign(pool, a.first, a.second), sb = rc_sign(pool, b.first, b.second);
      if (sa != RcSign::Unknown && sb != RcSign::Unknown) {
        if (sa != sb) return std::unexpected(rc_refuse_one(c, p));
        continue;
      }
      if (sa != RcSign::Unknown) {
        // Then hi + 1 − p must have the same sign: b > 0, or p − hi > 0.
        rc_push(out, FactKind::Positive, sa == RcSign::Positive ? b.first : negated(c.in.hi, hi, at).first);
        continue;
      }
      if (sb != RcSign::Unknown) {
        rc_push(out, FactKind::Positive, sb == RcSign::Positive ? a.first : negated(c.in.lo, lo, one + at).first);
        continue;
      }
      // (2(lo − p) − 1)·(2(hi − p) + 1) > 0.
      const ExprId two = pool.intern_integer(std::int64_t{2}), minus_one = pool.intern_integer(std::int64_t{-1});
      auto odd = [&](ExprId e) { return simplify(add(pool, {mul(pool, {two, e}), minus_one}), pool).value; };
      rc_push(out, FactKind::Positive, mul(pool, {odd(a.first), odd(b.first)}));
      continue;
    }
    // Both ends above every pole k <= p (or at or below every pole k >= p); an empty range,
    // which needs neither, is given up with them.
    const auto a = p.reach < 0 ? shifted(c.in.lo, lo, minus_at) : negated(c.in.lo, lo, one + at);
    const auto b = p.reach < 0 ? shifted(c.in.hi, hi, one + minus_at) : negated(c.in.hi, hi, at);
    const RcSign sa = rc_sign(pool, a.first, a.second), sb = rc_sign(pool, b.first, b.second);
    if (sa == RcSign::NonPositive || sb == RcSign::NonPositive) return std::unexpected(rc_refuse_one(c, p));
    if (sa == RcSign::Unknown) rc_push(out, FactKind::Positive, a.first);
    if (sb == RcSign::Unknown) rc_push(out, FactKind::Positive, b.first);
  }
  for (ExprId b : c.in.nonzero) {
    if (!checkpoint_or_park()) return std::unexpected(rc_stopped());
    const auto f = rc_affine(pool, b);
    std::optional<RcAffine> g;
    if (f) g = rc_scale(*f, BigRat::from_i64(-1));
    const ExprId minus_b = mul(pool, {b, pool.intern_integer(std::int64_t{-1})});
    if (rc_sign(pool, b, f) == RcSign::Positive || rc_sign(pool, minus_b, g) == RcSign::Positive) continue;
    rc_push(out, FactKind::NonZero, b);
  }
  for (ExprId a : c.in.gamma_args) {
    if (rc_sign(pool, a, rc_affine(pool, a)) == RcSign::Positive) continue;
    rc_push(out, FactKind::Positive, a);
  }
  return out;
}

}  // namespace

std::expected<std::vector<SideCondition>, SumError> range_conditions(const ExprPool& pool,
                                                                     const RangeConditionInput& in) {
  OrderedIdSet symbols;
  collect_symbols_into(pool, in.lo, symbols);
  collect_symbols_into(pool, in.hi, symbols);
  if (symbols.empty()) return std::vector<SideCondition>{};
  RcContext c{pool, in, fmt_expr(pool, in.lo) + ".." + fmt_expr(pool, in.hi), {}};
  std::size_t i = 0;
  for (ExprId s : symbols) {
    if (i > 0) c.params += ++i == symbols.size() ? " and " : ", ";
    else ++i;
    c.params += pool.symbol_name(s);
  }
  const auto lo = rc_affine(pool, in.lo), hi = rc_affine(pool, in.hi);
  if (symbols.size() == 1 && lo && hi && rc_integral(*lo) && rc_integral(*hi))
    if (auto r = rc_one_parameter(c, *symbols.begin(), *lo, *hi)) return std::move(*r);
  return rc_general(c, lo, hi);
}

}  // namespace talvoro
