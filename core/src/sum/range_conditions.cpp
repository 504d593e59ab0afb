// The conditions under which a closed form of a sum with symbolic bounds is the sum
// (range_conditions.hpp).
#include "sum/range_conditions.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <tuple>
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

// The closed real interval of the values of a parameter that may be no integer: from its domain
// (Positive and NonNegative both from 0) and the ambient sign facts; kRcNegInf and kRcPosInf
// for open ends.
std::pair<std::int64_t, std::int64_t> rc_real_hull(const ExprPool& pool, ExprId x) {
  std::int64_t l = kRcNegInf, u = kRcPosInf;
  const Domain d = pool.symbol_domain(x);
  if (d == Domain::Positive || d == Domain::NonNegative) l = 0;
  if (const auto v = with_ambient_facts(pool, x)) {
    if (*v == Sign::Positive || *v == Sign::Zero) l = 0;
    if (*v == Sign::Negative || *v == Sign::Zero) u = 0;
  }
  return {l, u};
}

// Whether the form e (a, when affine) is > 0 at every admissible point, <= 0 at every one, or
// neither is proved: an affine form by its least and greatest values over the box of the
// parameters' ranges (integers for the parameters of the bounds, real intervals for those in
// `real`), any other by its structure.
RcSign rc_sign(const ExprPool& pool, ExprId e, const std::optional<RcAffine>& a, const IdList& real = {}) {
  if (!a) return rc_structural_sign(pool, e);
  BigRat low = a->c0, high = a->c0;
  bool low_finite = true, high_finite = true;
  for (const auto& [x, v] : a->c) {
    std::int64_t l = 0, u = 0;
    if (std::find(real.begin(), real.end(), x) != real.end()) {
      std::tie(l, u) = rc_real_hull(pool, x);
    } else {
      const RcSet s = rc_admissible(pool, x);
      if (s.empty()) return RcSign::Unknown;  // domains and facts that admit no integer decide nothing
      l = s.front().first, u = s.back().second;
    }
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

// The expression of an affine form, scaled so that its first symbol has the coefficient 1 when
// `monic` (a − 1/2 for 1 − 2a: the same condition ≠ 0).
ExprId rc_affine_expr(const ExprPool& pool, RcAffine a, bool monic) {
  if (monic && !a.c.empty()) {
    BigRat inv;
    mpq_inv(inv.get(), a.c.front().second.get());
    a = rc_scale(a, inv);
  }
  IdList terms;
  for (const auto& [x, v] : a.c) terms.push_back(v.is_one() ? x : mul(pool, {rational_to_expr(pool, v), x}));
  if (a.c0.sign() != 0 || terms.empty()) terms.push_back(rational_to_expr(pool, a.c0));
  return simplify(terms.size() == 1 ? terms[0] : add(pool, terms), pool).value;
}

// b ≠ 0 for a polynomial b in one symbol x, stated per irreducible factor over Q: x − r ≠ 0 for
// each rational zero r, the factor ≠ 0 for the others. False (nothing stated) when b is no such
// polynomial.
bool rc_push_factors(const ExprPool& pool, std::vector<SideCondition>& out, ExprId b) {
  const IdList symbols = free_symbols(pool, b);
  if (symbols.size() != 1) return false;
  const ExprId x = symbols.front();
  auto u = unipoly::from_symbolic_cleared(pool, b, x);
  if (!u || u->degree() < 1) return false;
  auto f = FlintPoly::factor_with_content(*u);
  if (!f) return false;
  std::vector<SideCondition> found;
  for (const auto& [factor, multiplicity] : f->factors) {
    if (!checkpoint_or_park()) return false;
    if (factor.degree() < 1) continue;
    if (factor.degree() == 1) {
      // c1·x + c0 = 0 at x = −c0/c1: the form x + c0/c1.
      const BigRat shift(factor.poly.coefficient(0), factor.poly.coefficient(1));
      RcAffine e{shift, {{x, BigRat::from_i64(1)}}};
      found.push_back(SideCondition{FactKind::NonZero, Domain::Real, rc_affine_expr(pool, e, false)});
      continue;
    }
    found.push_back(SideCondition{FactKind::NonZero, Domain::Real, unipoly::to_expr(factor, pool)});
  }
  for (const SideCondition& s : found) rc_push(out, s.kind, s.expr);
  return true;
}

bool rc_mentions(const ExprPool& pool, ExprId e, const IdList& symbols) {
  return std::any_of(symbols.begin(), symbols.end(), [&](ExprId x) { return occurs_in(pool, e, x); });
}

SumError rc_refuse_undecided(const RcContext& c, const RangePole& p, ExprId offset) {
  return SumError::bound_substitution(
      "whether a term of the summation range " + c.range + " is undefined is not decided: the summand is undefined at " +
      p.what + ", which lies between the bounds for every admissible value of " + c.params +
      ", and is a term of the range exactly where " + fmt_expr(c.pool, offset) +
      " is an integer, which the parameters' domains leave open");
}

// The most side conditions stated one by one for the terms of a range with a fixed number of
// terms whose bounds hold a parameter that may be no integer.
constexpr std::int64_t kRcMaxTermConditions = 64;

// Bounds holding such a parameter with hi − lo a fixed integer: a pole p that is one point is a
// term exactly where j − p = 0 for one of the terms j = lo + i (i = 0 .. hi − lo; below
// hi = lo − 1 the terms hi + 1 + i of the negated sum), and each j − p ≠ 0 is a side condition
// of its own, which is exact whatever values the parameters take. None when the number of terms
// is not fixed or the conditions would be too many; the refusal when a term is the pole itself.
std::optional<std::expected<std::vector<SideCondition>, SumError>> rc_fixed_width_terms(
    const RcContext& c, const std::optional<RcAffine>& lo, const std::optional<RcAffine>& hi) {
  using Result = std::expected<std::vector<SideCondition>, SumError>;
  if (!lo || !hi) return std::nullopt;
  const RcAffine width = rc_add(*hi, rc_scale(*lo, BigRat::from_i64(-1)));
  if (!width.c.empty() || !width.c0.is_integer()) return std::nullopt;
  const auto w = rc_bounded(width.c0.numerator());
  if (!w) return std::nullopt;
  const RcAffine first = *w >= -1 ? *lo : rc_add(*hi, rc_const(BigRat::from_i64(1)));
  const std::int64_t count = *w >= -1 ? *w + 1 : -*w - 1;
  const auto points = static_cast<std::int64_t>(
      std::count_if(c.in.poles.begin(), c.in.poles.end(), [](const RangePole& p) { return p.reach == 0; }));
  if (points > 0 && count > kRcMaxTermConditions / points) return std::nullopt;
  std::vector<SideCondition> out;
  for (const RangePole& p : c.in.poles) {
    if (p.reach != 0) continue;
    for (std::int64_t i = 0; i < count; ++i) {
      if (!checkpoint_or_park()) return Result(std::unexpected(rc_stopped()));
      const RcAffine e = rc_add(first, rc_const(BigRat::from_i64(i) - BigRat::from_i64(p.at)));
      if (e.c.empty()) {
        if (e.c0.sign() == 0) return Result(std::unexpected(rc_refuse_one(c, p)));
        continue;
      }
      // Left out where the parameters' ranges keep it off 0 (a > 0 and j − p = a + 1/2).
      const ExprId ex = rc_affine_expr(c.pool, e, false);
      const RcAffine minus_e = rc_scale(e, BigRat::from_i64(-1));
      if (rc_sign(c.pool, ex, e, c.in.real_symbols) == RcSign::Positive ||
          rc_sign(c.pool, rc_affine_expr(c.pool, minus_e, false), minus_e, c.in.real_symbols) == RcSign::Positive)
        continue;
      rc_push(out, FactKind::NonZero, rc_affine_expr(c.pool, e, true));
    }
  }
  return Result(std::move(out));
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
  const IdList& real = c.in.real_symbols;
  std::vector<SideCondition> out;
  const BigRat one = BigRat::from_i64(1);
  // With parameters that may be no integer, the poles that are one point each are read term by
  // term where the range has a fixed number of terms.
  bool points_stated = false;
  if (!real.empty())
    if (auto terms = rc_fixed_width_terms(c, lo, hi)) {
      if (!*terms) return std::unexpected(std::move(terms->error()));
      out = std::move(**terms);
      points_stated = true;
    }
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
      if (points_stated) continue;
      const auto a = shifted(c.in.lo, lo, minus_at);        // lo − p
      const auto b = shifted(c.in.hi, hi, one + minus_at);  // hi + 1 − p
      const RcSign sa = rc_sign(pool, a.first, a.second, real), sb = rc_sign(pool, b.first, b.second, real);
      if (sa != RcSign::Unknown && sb != RcSign::Unknown) {
        // Between the bounds: a term for every value when the bounds are integers, and where
        // lo − p is an integer otherwise.
        if (sa != sb)
          return std::unexpected(rc_mentions(pool, a.first, real) ? rc_refuse_undecided(c, p, a.first)
                                                                  : rc_refuse_one(c, p));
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
    const RcSign sa = rc_sign(pool, a.first, a.second, real), sb = rc_sign(pool, b.first, b.second, real);
    if (sa == RcSign::NonPositive || sb == RcSign::NonPositive) {
      const ExprId offset = sa == RcSign::NonPositive ? a.first : b.first;
      return std::unexpected(rc_mentions(pool, offset, real) ? rc_refuse_undecided(c, p, offset)
                                                             : rc_refuse_one(c, p));
    }
    if (sa == RcSign::Unknown) rc_push(out, FactKind::Positive, a.first);
    if (sb == RcSign::Unknown) rc_push(out, FactKind::Positive, b.first);
  }
  for (ExprId b : c.in.nonzero) {
    if (!checkpoint_or_park()) return std::unexpected(rc_stopped());
    const auto f = rc_affine(pool, b);
    std::optional<RcAffine> g;
    if (f) g = rc_scale(*f, BigRat::from_i64(-1));
    const ExprId minus_b = mul(pool, {b, pool.intern_integer(std::int64_t{-1})});
    if (rc_sign(pool, b, f, real) == RcSign::Positive || rc_sign(pool, minus_b, g, real) == RcSign::Positive) continue;
    if (!real.empty() && rc_push_factors(pool, out, b)) continue;
    rc_push(out, FactKind::NonZero, b);
  }
  for (ExprId a : c.in.gamma_args) {
    if (rc_sign(pool, a, rc_affine(pool, a), real) == RcSign::Positive) continue;
    rc_push(out, FactKind::Positive, a);
  }
  return out;
}

}  // namespace

std::expected<std::vector<SideCondition>, SumError> range_conditions(const ExprPool& pool,
                                                                     const RangeConditionInput& in) {
  // The parameters are the symbols of the bounds but π and i, which are numbers: a bound π is
  // the number it is (not an integer parameter), and the range has no condition of its own.
  OrderedIdSet written;
  collect_symbols_into(pool, in.lo, written);
  collect_symbols_into(pool, in.hi, written);
  OrderedIdSet symbols;
  for (ExprId s : written)
    if (pool.symbol_name(s) != "pi" && !is_imaginary_unit(pool, s)) symbols.insert(s);
  if (symbols.empty()) return std::vector<SideCondition>{};
  RcContext c{pool, in, fmt_expr(pool, in.lo) + ".." + fmt_expr(pool, in.hi), {}};
  std::size_t i = 0;
  for (ExprId s : symbols) {
    if (i > 0) c.params += ++i == symbols.size() ? " and " : ", ";
    else ++i;
    c.params += pool.symbol_name(s);
  }
  const auto lo = rc_affine(pool, in.lo), hi = rc_affine(pool, in.hi);
  const bool all_integers = std::none_of(symbols.begin(), symbols.end(), [&](ExprId x) {
    return std::find(in.real_symbols.begin(), in.real_symbols.end(), x) != in.real_symbols.end();
  });
  if (all_integers && symbols.size() == 1 && lo && hi && rc_integral(*lo) && rc_integral(*hi))
    if (auto r = rc_one_parameter(c, *symbols.begin(), *lo, *hi)) return std::move(*r);
  return rc_general(c, lo, hi);
}

}  // namespace talvoro
