#include "assume/real_range.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "assume/rational_range.hpp"
#include "ball/ball.hpp"
#include "ball/functions.hpp"
#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

constexpr std::uint32_t kRangePrec = 128;
constexpr int kRangeDepth = 64;
// Exact rational powers are formed up to this many bits; beyond, the rounded bound serves.
constexpr std::size_t kRangeExactBits = 4096;

enum class RangeDir : std::uint8_t { Down, Up };

mpfr_rnd_t range_rnd(RangeDir d) { return d == RangeDir::Down ? MPFR_RNDD : MPFR_RNDU; }

// A number taking part in the interval arithmetic: ±∞ (`inf` = ±1) or a finite bound, exact
// when `q` is set (and `f` is q rounded in the direction the bound was formed in), and whether
// the value is attained (`open` false) at this end.
struct RangeNum {
  int inf = 0;
  std::optional<BigRat> q;
  BigFloat f{kRangePrec};
  bool open = false;
};

RangeNum range_num_rat(const BigRat& q, RangeDir d, bool open) {
  RangeNum n;
  n.q = q;
  mpfr_set_q(n.f.get(), q.get(), range_rnd(d));
  n.open = open;
  return n;
}

RangeNum range_num_int(long v, bool open = false) {
  return range_num_rat(BigRat::from_i64(v), RangeDir::Down, open);
}

RangeNum range_num_inf(int sign) {
  RangeNum n;
  n.inf = sign;
  n.open = true;
  return n;
}

int range_num_sign(const RangeNum& n) {
  if (n.inf) return n.inf;
  if (n.q) return n.q->sign();
  return mpfr_sgn(n.f.get());
}

bool range_num_is_zero(const RangeNum& n) { return !n.inf && range_num_sign(n) == 0; }

int range_num_cmp(const RangeNum& a, const RangeNum& b) {
  if (a.inf || b.inf) return a.inf == b.inf ? 0 : (a.inf < b.inf ? -1 : 1);
  if (a.q && b.q) return compare(*a.q, *b.q);
  const int c = mpfr_cmp(a.f.get(), b.f.get());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

RangeNum range_num_neg(const RangeNum& a) {
  RangeNum n;
  n.inf = -a.inf;
  n.open = a.open;
  if (a.q) {
    BigRat q;
    mpq_neg(q.get(), a.q->get());
    n.q = std::move(q);
  }
  mpfr_neg(n.f.get(), a.f.get(), MPFR_RNDN);  // exact
  return n;
}

std::size_t range_rat_bits(const BigRat& q) {
  return mpz_sizeinbase(mpq_numref(q.get()), 2) + mpz_sizeinbase(mpq_denref(q.get()), 2);
}

// a + b for two ends of the same side (never ∞ − ∞).
RangeNum range_num_add(const RangeNum& a, const RangeNum& b, RangeDir d) {
  if (a.inf || b.inf) return range_num_inf(a.inf ? a.inf : b.inf);
  RangeNum n;
  n.open = a.open || b.open;
  if (a.q && b.q) {
    n.q = *a.q + *b.q;
    mpfr_set_q(n.f.get(), n.q->get(), range_rnd(d));
  } else {
    mpfr_add(n.f.get(), a.f.get(), b.f.get(), range_rnd(d));
  }
  return n;
}

// a·b at a corner of a product of intervals. 0·∞ is 0: the factor whose end is 0 makes the
// product 0 along that side of the box. A zero end that is attained makes the product's 0
// attained whatever the other factor does.
RangeNum range_num_mul(const RangeNum& a, const RangeNum& b, RangeDir d) {
  const bool za = range_num_is_zero(a), zb = range_num_is_zero(b);
  if (za || zb) {
    RangeNum n = range_num_int(0);
    n.open = (za ? a.open : true) && (zb ? b.open : true);
    return n;
  }
  if (a.inf || b.inf) return range_num_inf(range_num_sign(a) * range_num_sign(b));
  RangeNum n;
  n.open = a.open || b.open;
  if (a.q && b.q) {
    n.q = *a.q * *b.q;
    mpfr_set_q(n.f.get(), n.q->get(), range_rnd(d));
  } else {
    mpfr_mul(n.f.get(), a.f.get(), b.f.get(), range_rnd(d));
  }
  return n;
}

// 1/a for a finite non-zero a.
RangeNum range_num_recip(const RangeNum& a, RangeDir d) {
  RangeNum n;
  n.open = a.open;
  if (a.q) {
    BigRat q;
    mpq_inv(q.get(), a.q->get());
    n.q = std::move(q);
    mpfr_set_q(n.f.get(), n.q->get(), range_rnd(d));
  } else {
    mpfr_ui_div(n.f.get(), 1, a.f.get(), range_rnd(d));
  }
  return n;
}

// a^k for a finite a and k ≥ 1 (for an even k, a ≥ 0 or the caller passes |a|).
RangeNum range_num_pow(const RangeNum& a, unsigned long k, RangeDir d) {
  RangeNum n;
  n.open = a.open;
  if (a.q && range_rat_bits(*a.q) * k <= kRangeExactBits) {
    BigRat q;
    mpz_pow_ui(mpq_numref(q.get()), mpq_numref(a.q->get()), k);
    mpz_pow_ui(mpq_denref(q.get()), mpq_denref(a.q->get()), k);
    n.q = std::move(q);
    mpfr_set_q(n.f.get(), n.q->get(), range_rnd(d));
  } else {
    mpfr_pow_ui(n.f.get(), a.f.get(), k, range_rnd(d));
  }
  return n;
}

struct RangeIv {
  RangeNum lo, hi;  // lo.inf ∈ {0, −1}, hi.inf ∈ {0, 1}
  // The value is never 0 (a symbol of the non-zero domain, a product or power of such values):
  // an end at 0 is then open.
  bool nonzero = false;
};

RangeIv range_point_rat(const BigRat& q) { return RangeIv{range_num_rat(q, RangeDir::Down, false), range_num_rat(q, RangeDir::Up, false)}; }

RangeIv range_whole() { return RangeIv{range_num_inf(-1), range_num_inf(1)}; }

RangeIv range_add(const RangeIv& a, const RangeIv& b) {
  return RangeIv{range_num_add(a.lo, b.lo, RangeDir::Down), range_num_add(a.hi, b.hi, RangeDir::Up)};
}

RangeIv range_neg(const RangeIv& a) { return RangeIv{range_num_neg(a.hi), range_num_neg(a.lo), a.nonzero}; }

// The extreme of the candidates: the smallest (lowest = true) or largest; open only when every
// candidate equal to it is open.
RangeNum range_extreme(std::array<RangeNum, 4>& c, bool lowest) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < c.size(); ++i) {
    const int k = range_num_cmp(c[i], c[best]);
    if (lowest ? k < 0 : k > 0) best = i;
  }
  RangeNum out = c[best];
  for (const RangeNum& n : c)
    if (range_num_cmp(n, out) == 0) out.open = out.open && n.open;
  if (out.inf) out.open = true;
  return out;
}

RangeIv range_mul(const RangeIv& a, const RangeIv& b) {
  std::array<RangeNum, 4> lo{range_num_mul(a.lo, b.lo, RangeDir::Down), range_num_mul(a.lo, b.hi, RangeDir::Down),
                             range_num_mul(a.hi, b.lo, RangeDir::Down), range_num_mul(a.hi, b.hi, RangeDir::Down)};
  std::array<RangeNum, 4> hi{range_num_mul(a.lo, b.lo, RangeDir::Up), range_num_mul(a.lo, b.hi, RangeDir::Up),
                             range_num_mul(a.hi, b.lo, RangeDir::Up), range_num_mul(a.hi, b.hi, RangeDir::Up)};
  return RangeIv{range_extreme(lo, true), range_extreme(hi, false), a.nonzero && b.nonzero};
}

// 1/a over the points of a where it is defined; none where a is 0 throughout.
std::optional<RangeIv> range_recip(const RangeIv& a) {
  const int sl = range_num_sign(a.lo), sh = range_num_sign(a.hi);
  if (sl == 0 && sh == 0) return std::nullopt;
  if (sl >= 0) {  // a ≥ 0, and the point 0 (where 1/a is undefined) left out
    RangeIv out;
    out.nonzero = true;
    out.lo = a.hi.inf ? range_num_int(0, true) : range_num_recip(a.hi, RangeDir::Down);
    out.hi = sl == 0 ? range_num_inf(1) : range_num_recip(a.lo, RangeDir::Up);
    return out;
  }
  if (sh <= 0) {
    RangeIv out;
    out.nonzero = true;
    out.lo = sh == 0 ? range_num_inf(-1) : range_num_recip(a.hi, RangeDir::Down);
    out.hi = a.lo.inf ? range_num_int(0, true) : range_num_recip(a.lo, RangeDir::Up);
    return out;
  }
  RangeIv out = range_whole();
  out.nonzero = true;
  return out;
}

RangeIv range_abs(const RangeIv& a) {
  if (range_num_sign(a.lo) >= 0) return a;
  if (range_num_sign(a.hi) <= 0) return range_neg(a);
  RangeNum m = range_num_cmp(range_num_neg(a.lo), a.hi) > 0 ? range_num_neg(a.lo) : a.hi;
  return RangeIv{range_num_int(0, a.nonzero), std::move(m), a.nonzero};
}

// a^k for an integer k.
std::optional<RangeIv> range_pow_int(const RangeIv& a, long k) {
  if (k == 0) return range_point_rat(BigRat::from_i64(1));
  if (k < 0) {
    auto p = range_pow_int(a, -k);
    if (!p) return std::nullopt;
    return range_recip(*p);
  }
  const auto uk = static_cast<unsigned long>(k);
  const auto up = [&](const RangeNum& n, RangeDir d) { return n.inf ? range_num_inf(n.inf) : range_num_pow(n, uk, d); };
  if (k % 2 == 1) return RangeIv{up(a.lo, RangeDir::Down), up(a.hi, RangeDir::Up), a.nonzero};
  const RangeIv m = range_abs(a);
  return RangeIv{up(m.lo, RangeDir::Down), up(m.hi, RangeDir::Up), a.nonzero};
}

RangeNum range_num_float(BigFloat f, bool open) {
  RangeNum n;
  n.f = std::move(f);
  n.open = open;
  return n;
}

// f at one finite end of its argument's range, rounded in d; exact at the points where f takes
// a known rational value.
using RangeMpfrFn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

RangeNum range_apply_at(const RangeNum& x, RangeDir d, RangeMpfrFn fn) {
  BigFloat v(kRangePrec);
  fn(v.get(), x.f.get(), range_rnd(d));
  return range_num_float(std::move(v), x.open);
}

// An increasing function applied to a range, given its limits toward the ends of its domain:
// `at_lo` replaces an infinite (or domain-boundary) lower end, `at_hi` an upper one.
struct RangeIncreasing {
  RangeMpfrFn fn;
  // The exact value at the points where it is known, or nothing.
  std::optional<BigRat> (*exact)(const BigRat&) = nullptr;
};

RangeNum range_inc_end(const RangeNum& x, RangeDir d, const RangeIncreasing& f, const RangeNum& at_inf) {
  if (x.inf) return at_inf;
  if (x.q && f.exact)
    if (auto e = f.exact(*x.q)) return range_num_rat(*e, d, x.open);
  return range_apply_at(x, d, f.fn);
}

std::optional<BigRat> range_exact_odd(const BigRat& q) {
  if (q.sign() == 0) return BigRat();
  return std::nullopt;
}

std::optional<BigRat> range_exact_exp(const BigRat& q) {
  if (q.sign() == 0) return BigRat::from_i64(1);
  return std::nullopt;
}

std::optional<BigRat> range_exact_log(const BigRat& q) {
  if (q.is_one()) return BigRat();
  return std::nullopt;
}

RangeNum range_half_pi(RangeDir d, int sign, bool open) {
  BigFloat v(kRangePrec);
  mpfr_const_pi(v.get(), sign > 0 ? range_rnd(d) : range_rnd(d == RangeDir::Down ? RangeDir::Up : RangeDir::Down));
  mpfr_div_2ui(v.get(), v.get(), 1, MPFR_RNDN);
  if (sign < 0) mpfr_neg(v.get(), v.get(), MPFR_RNDN);
  return range_num_float(std::move(v), open);
}

// x^(p/r) of x ≥ 0 at one end, p ≥ 1, r ≥ 2 (increasing).
RangeNum range_root_pow(const RangeNum& x, unsigned long p, unsigned long r, RangeDir d) {
  if (x.inf) return range_num_inf(1);
  if (range_num_is_zero(x)) return range_num_int(0, x.open);
  if (x.q && x.q->is_one()) return range_num_int(1, x.open);
  BigFloat v(kRangePrec);
  mpfr_rootn_ui(v.get(), x.f.get(), r, range_rnd(d));
  mpfr_pow_ui(v.get(), v.get(), p, range_rnd(d));
  return range_num_float(std::move(v), x.open);
}

std::optional<RangeIv> range_pow_rational(const RangeIv& a, const BigRat& e) {
  // A negative base has a complex principal power.
  if (range_num_sign(a.lo) < 0) return std::nullopt;
  if (!mpz_fits_slong_p(mpq_numref(e.get())) || !mpz_fits_ulong_p(mpq_denref(e.get()))) return std::nullopt;
  const long p = mpz_get_si(mpq_numref(e.get()));
  const unsigned long r = mpz_get_ui(mpq_denref(e.get()));
  if (p < 0) {
    auto pos = range_pow_rational(a, BigRat::from_i64(-p, static_cast<std::int64_t>(r)));
    if (!pos) return std::nullopt;
    return range_recip(*pos);
  }
  const auto up = static_cast<unsigned long>(p);
  return RangeIv{range_root_pow(a.lo, up, r, RangeDir::Down), range_root_pow(a.hi, up, r, RangeDir::Up), a.nonzero};
}

std::optional<RangeIv> range_exp(const RangeIv& a) {
  static const RangeIncreasing f{&mpfr_exp, &range_exact_exp};
  return RangeIv{range_inc_end(a.lo, RangeDir::Down, f, range_num_int(0, true)),
                 range_inc_end(a.hi, RangeDir::Up, f, range_num_inf(1))};
}

std::optional<RangeIv> range_log(const RangeIv& a) {
  if (range_num_sign(a.lo) < 0) return std::nullopt;
  if (range_num_sign(a.hi) == 0) return std::nullopt;
  static const RangeIncreasing f{&mpfr_log, &range_exact_log};
  RangeIv out;
  out.lo = range_num_is_zero(a.lo) ? range_num_inf(-1) : range_inc_end(a.lo, RangeDir::Down, f, range_num_inf(-1));
  out.hi = range_inc_end(a.hi, RangeDir::Up, f, range_num_inf(1));
  return out;
}

// An increasing odd function on the whole line with limits ±lim (infinite when `lim` is absent).
RangeIv range_odd_increasing(const RangeIv& a, RangeMpfrFn fn, const std::optional<BigRat>& lim) {
  const RangeIncreasing f{fn, &range_exact_odd};
  const RangeNum neg = lim ? range_num_rat(BigRat() - *lim, RangeDir::Down, true) : range_num_inf(-1);
  const RangeNum pos = lim ? range_num_rat(*lim, RangeDir::Up, true) : range_num_inf(1);
  return RangeIv{range_inc_end(a.lo, RangeDir::Down, f, neg), range_inc_end(a.hi, RangeDir::Up, f, pos), a.nonzero};
}

// a within [lo, hi] (as numbers; a's open ends may sit on them).
bool range_within(const RangeIv& a, long lo, long hi) {
  return range_num_cmp(a.lo, range_num_int(lo)) >= 0 && range_num_cmp(a.hi, range_num_int(hi)) <= 0;
}

// A real function applied to a finite range through its ball enclosure (closed ends), cut to
// [clip_lo, clip_hi] when given.
std::optional<RangeIv> range_by_ball(const RangeIv& a, Ball (*fn)(const Ball&)) {
  if (a.lo.inf || a.hi.inf) return std::nullopt;
  const Ball b = ball_from_interval(a.lo.f.get(), a.hi.f.get(), kRangePrec);
  const Ball v = fn(b);
  if (v.is_nonfinite()) return std::nullopt;
  return RangeIv{range_num_float(ball_lower(v), false), range_num_float(ball_upper(v), false)};
}

RangeIv range_clip(RangeIv a, long lo, long hi) {
  if (range_num_cmp(a.lo, range_num_int(lo)) < 0) a.lo = range_num_int(lo);
  if (range_num_cmp(a.hi, range_num_int(hi)) > 0) a.hi = range_num_int(hi);
  return a;
}

// sin or cos over a finite range shorter than a period: the largest of the values at its ends,
// or 1 where a maximum of the function may lie inside, and likewise for the smallest; the values
// at the ends are enclosed by balls, and exact at 0 (sin 0 = 0, cos 0 = 1). The ball enclosure
// of sin over [−2, 0] as one ball reaches above 0, while its values there are ≤ 0. The ends are
// taken closed (a superset).
std::optional<RangeIv> range_sin_cos_by_ends(const RangeIv& a, bool sine) {
  if (a.lo.inf || a.hi.inf) return std::nullopt;
  const double lo = mpfr_get_d(a.lo.f.get(), MPFR_RNDD), hi = mpfr_get_d(a.hi.f.get(), MPFR_RNDU);
  if (!(std::fabs(lo) < 1e6 && std::fabs(hi) < 1e6 && hi - lo < 6)) return std::nullopt;
  const Ball pi = ball_pi(kRangePrec);
  // Whether a point off + 2kπ may lie in [lo, hi] (off a multiple of π/2).
  const auto may_hold = [&](double off_halves) {
    const double off = off_halves * 1.5707963267948966;
    const double k0 = std::floor((lo - off) / 6.283185307179586);
    for (double k = k0 - 1; k <= k0 + 2; ++k) {
      Ball c = ball_mul(pi, ball_from_f64(kRangePrec, off_halves / 2 + 2 * k));
      if (mpfr_cmp(ball_upper(c).get(), a.lo.f.get()) >= 0 && mpfr_cmp(ball_lower(c).get(), a.hi.f.get()) <= 0)
        return true;
    }
    return false;
  };
  // The enclosure of the function at an end, as its lower and upper RangeNum.
  const auto at = [&](const RangeNum& e) {
    if (mpfr_zero_p(e.f.get())) return std::pair{range_num_int(sine ? 0 : 1), range_num_int(sine ? 0 : 1)};
    const Ball v = (sine ? ball_sin : ball_cos)(ball_exact_point(e.f.get()));
    return std::pair{range_num_float(ball_lower(v), false), range_num_float(ball_upper(v), false)};
  };
  const auto [llo, lhi] = at(a.lo);
  const auto [hlo, hhi] = at(a.hi);
  // Maxima at π/2 + 2kπ (sin) or 2kπ (cos); minima at −π/2 + 2kπ or π + 2kπ.
  RangeIv out;
  out.hi = may_hold(sine ? 1 : 0) ? range_num_int(1) : (range_num_cmp(lhi, hhi) >= 0 ? lhi : hhi);
  out.lo = may_hold(sine ? -1 : 2) ? range_num_int(-1) : (range_num_cmp(llo, hlo) <= 0 ? llo : hlo);
  return range_clip(out, -1, 1);
}

RangeEnd range_end_of(const RangeNum& n) {
  RangeEnd e;
  e.infinite = n.inf != 0;
  e.open = n.open || e.infinite;
  e.exact = n.q;
  mpfr_set(e.bound.get(), n.f.get(), MPFR_RNDN);
  return e;
}

int range_end_sign(const RangeEnd& e, int inf_sign) {
  if (e.infinite) return inf_sign;
  if (e.exact) return e.exact->sign();
  return mpfr_sgn(e.bound.get());
}

RangeNum range_num_of(const RangeEnd& e, int inf_sign) {
  if (e.infinite) return range_num_inf(inf_sign);
  RangeNum n;
  n.q = e.exact;
  n.open = e.open;
  mpfr_set(n.f.get(), e.bound.get(), MPFR_RNDN);
  return n;
}

RangeIv range_iv_of(const RealRange& r) { return RangeIv{range_num_of(r.lo, -1), range_num_of(r.hi, 1)}; }

// The larger lower end (lowest = false) or the smaller upper end; on a tie open when either is.
RangeNum range_tighter(const RangeNum& a, const RangeNum& b, bool upper) {
  const int c = range_num_cmp(a, b);
  if (c == 0) {
    RangeNum out = a;
    out.open = a.open || b.open;
    return out;
  }
  return (c > 0) != upper ? a : b;
}

class RangeWalk {
 public:
  explicit RangeWalk(const ExprPool& pool) : pool_(pool) {}

  // The subexpression id takes its values in r.
  void give(ExprId id, RangeIv r) { memo_.insert_or_assign(id, std::move(r)); }

  std::optional<RangeIv> run(ExprId id, int depth) {
    if (depth <= 0) return std::nullopt;
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    std::optional<RangeIv> out;
    if (checkpoint_or_park()) out = step(id, depth);
    if (out) refine(id, *out);
    memo_.emplace(id, out);
    return out;
  }

 private:
  // The enclosure narrowed where more is known: by the exact range of a rational function of one
  // parameter that occurs more than once (where the interval arithmetic counts its occurrences
  // as independent values: a/(a² + 1) encloses as (−∞, ∞), its range is [−1/2, 1/2]), and with
  // an end at 0 opened for a value that is never 0.
  void refine(ExprId id, RangeIv& r) {
    const NodeKind kind = pool_.kind(id);
    if ((kind == NodeKind::Add || kind == NodeKind::Mul || kind == NodeKind::Pow) && repeated_symbol(id)) {
      // Constant terms or factors (π/2, atan(3)) are enclosed apart: the rest is then a rational
      // function of the parameter, its range exact.
      IdList constants, rest;
      if (kind != NodeKind::Pow)
        for (ExprId c : pool_.args(id)) (constant(c) ? constants : rest).push_back(c);
      std::optional<RangeIv> e;
      if (constants.empty() || rest.empty()) {
        if (auto exact = exact_range(id)) e = iv_of(*exact);
      } else {
        const ExprId part = rest.size() == 1 ? rest[0] : kind == NodeKind::Add ? add(pool_, rest) : mul(pool_, rest);
        if (auto exact = exact_range(part)) {
          e = iv_of(*exact);
          for (ExprId c : constants) {
            auto cr = run(c, kRangeDepth);
            if (!cr) {
              e.reset();
              break;
            }
            e = kind == NodeKind::Add ? range_add(*e, *cr) : range_mul(*e, *cr);
          }
        }
      }
      if (e) {
        RangeIv both{range_tighter(r.lo, e->lo, false), range_tighter(r.hi, e->hi, true), r.nonzero || e->nonzero};
        const int c = range_num_cmp(both.lo, both.hi);
        if (c < 0 || (c == 0 && !both.lo.open && !both.hi.open)) r = std::move(both);
      }
    }
    if (r.nonzero) {
      if (range_num_is_zero(r.lo)) r.lo.open = true;
      if (range_num_is_zero(r.hi)) r.hi.open = true;
    }
  }

  // The exact range of a rational function of one parameter a, or of one with a square root of
  // w = κ·a + μ (a real root: the walk enclosed it). Written through c ≥ 0 as root_of_linear
  // writes b = √w and a, it is a rational function of c whose range holds that over the domain
  // of a (exactly, or over a little more where √μ is irrational, which the enclosure of the walk
  // narrows). √(3a)/(a² + 1) over a ≥ 0 encloses as [0, ∞); as b/(b⁴/9 + 1) over b ≥ 0 its range
  // is [0, (3/4)·3^(1/4)].
  std::optional<OneParameterRange> exact_range(ExprId e) {
    if (auto exact = one_parameter_range(pool_, e)) return exact;
    ExprId root{}, a{};
    BigRat kappa, mu;
    if (!one_root_of_linear(e, root, a, kappa, mu)) return std::nullopt;
    const RootOfLinear through_c = root_of_linear(pool_, pool_.symbol_domain(a), kappa, mu);
    const auto without_root = subs(pool_, e, SubsMap{{root, through_c.root_value}});
    if (!without_root) return std::nullopt;
    const auto in_c = subs(pool_, *without_root, SubsMap{{a, through_c.a_value}});
    if (!in_c) return std::nullopt;
    return one_parameter_range(pool_, *in_c);
  }

  // e holds exactly one square root (sqrt(w) or w^(1/2), however often), of w = κ·a + μ with
  // rationals κ ≠ 0 and μ, and no free symbol but a (and π).
  bool one_root_of_linear(ExprId e, ExprId& root, ExprId& a, BigRat& kappa, BigRat& mu) {
    IdList roots;
    int left = 4096;
    bool other = false;
    const auto walk = [&](auto&& self, ExprId n) -> void {
      if (other || --left < 0) {
        other = true;
        return;
      }
      switch (pool_.kind(n)) {
        case NodeKind::Func:
          if (pool_.func_name(n) == "sqrt" && pool_.arity(n) == 1) {
            if (std::find(roots.begin(), roots.end(), n) == roots.end()) roots.push_back(n);
            return;
          }
          other = true;  // another function: not a rational function of the root
          return;
        case NodeKind::Add: case NodeKind::Mul:
          for (ExprId c : pool_.args(n)) self(self, c);
          return;
        case NodeKind::Pow: {
          const ExprId ex = pool_.pow_exp(n);
          if (pool_.kind(ex) == NodeKind::Rational && pool_.rational(ex) == BigRat::from_i64(1, 2)) {
            if (std::find(roots.begin(), roots.end(), n) == roots.end()) roots.push_back(n);
            return;
          }
          self(self, pool_.pow_base(n));
          return;
        }
        default: return;
      }
    };
    walk(walk, e);
    if (other || roots.size() != 1) return false;
    root = roots[0];
    const ExprId w = pool_.kind(root) == NodeKind::Func ? pool_.args(root)[0] : pool_.pow_base(root);
    IdList symbols;
    collect_free_symbols(pool_, e, symbols);
    std::erase_if(symbols, [&](ExprId s) { return pool_.symbol_name(s) == "pi"; });
    if (symbols.size() != 1) return false;
    a = symbols[0];
    kappa = BigRat();
    mu = BigRat();
    // A rational number, or a small integer power of one (2^−1 in a·(−1)·2^−1).
    const auto rational_of = [&](ExprId n, BigRat& q) {
      ExprId base = n;
      long k = 1;
      if (pool_.kind(n) == NodeKind::Pow && pool_.kind(pool_.pow_exp(n)) == NodeKind::Integer &&
          pool_.integer(pool_.pow_exp(n)).fits_i64()) {
        const std::int64_t e = pool_.integer(pool_.pow_exp(n)).to_i64();
        if (e < -64 || e > 64) return false;
        base = pool_.pow_base(n);
        k = static_cast<long>(e);
      }
      if (pool_.kind(base) == NodeKind::Integer) q = BigRat(pool_.integer(base).to_bigint());
      else if (pool_.kind(base) == NodeKind::Rational) q = pool_.rational(base);
      else return false;
      if (k == 1) return true;
      if (q.sign() == 0 && k < 0) return false;
      BigRat p = BigRat::from_i64(1);
      for (long i = 0; i < (k < 0 ? -k : k); ++i) p = p * q;
      if (k < 0) mpq_inv(p.get(), p.get());
      q = p;
      return true;
    };
    const auto term = [&](ExprId t) {
      BigRat q;
      if (rational_of(t, q)) {
        mu = mu + q;
        return true;
      }
      if (t == a) {
        kappa = kappa + BigRat::from_i64(1);
        return true;
      }
      // A product of a with rational factors.
      if (pool_.kind(t) != NodeKind::Mul) return false;
      BigRat factor = BigRat::from_i64(1);
      int seen = 0;
      for (ExprId f : pool_.args(t)) {
        if (f == a) {
          ++seen;
          continue;
        }
        if (!rational_of(f, q)) return false;
        factor = factor * q;
      }
      if (seen != 1) return false;
      kappa = kappa + factor;
      return true;
    };
    if (pool_.kind(w) == NodeKind::Add) {
      for (ExprId t : pool_.args(w))
        if (!term(t)) return false;
    } else if (!term(w)) {
      return false;
    }
    return kappa.sign() != 0;
  }

  static RangeIv iv_of(const OneParameterRange& exact) {
    return RangeIv{range_num_of(exact.range.lo, -1), range_num_of(exact.range.hi, 1), exact.nonzero};
  }

  // e holds no symbol but π.
  bool constant(ExprId e) {
    IdList symbols;
    collect_free_symbols(pool_, e, symbols);
    return std::all_of(symbols.begin(), symbols.end(), [&](ExprId s) { return pool_.symbol_name(s) == "pi"; });
  }

  // Some symbol occurs at least twice in the tree of id (counted along every path).
  bool repeated_symbol(ExprId id) {
    absl::flat_hash_map<ExprId, int> seen;
    int budget = 4096;
    bool found = false;
    const auto walk = [&](auto&& self, ExprId e) -> void {
      if (found || --budget < 0) return;
      switch (pool_.kind(e)) {
        case NodeKind::Symbol:
          if (pool_.symbol_name(e) != "pi" && ++seen[e] >= 2) found = true;
          return;
        case NodeKind::Add: case NodeKind::Mul: case NodeKind::Func:
          for (ExprId c : pool_.args(e)) self(self, c);
          return;
        case NodeKind::Pow:
          self(self, pool_.pow_base(e));
          self(self, pool_.pow_exp(e));
          return;
        default: return;
      }
    };
    walk(walk, id);
    return found;
  }

  std::optional<RangeIv> symbol(ExprId id) {
    const std::string_view name = pool_.symbol_name(id);
    if (name == "pi") {
      BigFloat lo(kRangePrec), hi(kRangePrec);
      mpfr_const_pi(lo.get(), MPFR_RNDD);
      mpfr_const_pi(hi.get(), MPFR_RNDU);
      return RangeIv{range_num_float(std::move(lo), false), range_num_float(std::move(hi), false)};
    }
    if (name == "\u221e" || is_imaginary_unit(pool_, id)) return std::nullopt;
    switch (pool_.symbol_domain(id)) {
      case Domain::Real: case Domain::Integer: return range_whole();
      case Domain::NonZero: {
        RangeIv r = range_whole();
        r.nonzero = true;
        return r;
      }
      case Domain::Positive: return RangeIv{range_num_int(0, true), range_num_inf(1)};
      case Domain::NonNegative: return RangeIv{range_num_int(0), range_num_inf(1)};
      default: return std::nullopt;
    }
  }

  std::optional<RangeIv> number(ExprId id) {
    switch (pool_.kind(id)) {
      case NodeKind::Integer: {
        BigRat q;
        const IntRef n = pool_.integer(id);
        if (n.is_small()) mpq_set_si(q.get(), static_cast<long>(n.small_value()), 1);
        else mpq_set_z(q.get(), n.mpz());
        return range_point_rat(q);
      }
      case NodeKind::Rational: return range_point_rat(pool_.rational(id));
      default: {
        const BigFloat& f = pool_.float_value(id);
        if (!float_is_writable_exactly(f.get())) return std::nullopt;
        BigRat q;
        mpfr_get_q(q.get(), f.get());
        return range_point_rat(q);
      }
    }
  }

  std::optional<RangeIv> power(ExprId id, int depth) {
    const ExprId e = pool_.pow_exp(id);
    auto base = run(pool_.pow_base(id), depth - 1);
    if (!base) return std::nullopt;
    if (pool_.kind(e) == NodeKind::Integer) {
      const IntRef n = pool_.integer(e);
      if (!n.fits_i64()) return std::nullopt;
      const std::int64_t k = n.to_i64();
      if (k > (1 << 20) || k < -(1 << 20)) return std::nullopt;
      return range_pow_int(*base, static_cast<long>(k));
    }
    if (pool_.kind(e) == NodeKind::Rational) return range_pow_rational(*base, pool_.rational(e));
    // b^y = e^(y·log b) for b > 0.
    if (!(range_num_sign(base->lo) > 0 || (range_num_is_zero(base->lo) && base->lo.open))) return std::nullopt;
    auto ex = run(e, depth - 1);
    if (!ex) return std::nullopt;
    auto lg = range_log(*base);
    if (!lg) return std::nullopt;
    return range_exp(range_mul(*ex, *lg));
  }

  std::optional<RangeIv> function(ExprId id, int depth) {
    if (pool_.arity(id) != 1) return std::nullopt;
    const std::string_view name = pool_.func_name(id);
    auto a = run(pool_.args(id)[0], depth - 1);
    if (!a) return std::nullopt;
    if (name == "exp") return range_exp(*a);
    if (name == "log" || name == "ln") return range_log(*a);
    if (name == "sqrt") return range_pow_rational(*a, BigRat::from_i64(1, 2));
    if (name == "cbrt") return range_odd_increasing(*a, &mpfr_cbrt, std::nullopt);
    if (name == "abs") return range_abs(*a);
    if (name == "sinh") return range_odd_increasing(*a, &mpfr_sinh, std::nullopt);
    if (name == "asinh") return range_odd_increasing(*a, &mpfr_asinh, std::nullopt);
    if (name == "tanh") return range_odd_increasing(*a, &mpfr_tanh, BigRat::from_i64(1));
    if (name == "erf") return range_odd_increasing(*a, &mpfr_erf, BigRat::from_i64(1));
    if (name == "atan") {
      static const RangeIncreasing f{&mpfr_atan, &range_exact_odd};
      return RangeIv{range_inc_end(a->lo, RangeDir::Down, f, range_half_pi(RangeDir::Down, -1, true)),
                     range_inc_end(a->hi, RangeDir::Up, f, range_half_pi(RangeDir::Up, 1, true)), a->nonzero};
    }
    if (name == "asin") {
      if (!range_within(*a, -1, 1)) return std::nullopt;
      static const RangeIncreasing f{&mpfr_asin, &range_exact_odd};
      return RangeIv{range_inc_end(a->lo, RangeDir::Down, f, range_num_inf(-1)),
                     range_inc_end(a->hi, RangeDir::Up, f, range_num_inf(1))};
    }
    if (name == "acos") {
      // Decreasing: acos(hi) ≤ acos(x) ≤ acos(lo).
      if (!range_within(*a, -1, 1)) return std::nullopt;
      const auto at = [&](const RangeNum& x, RangeDir d) {
        if (x.q && x.q->is_one()) return range_num_int(0, x.open);
        return range_apply_at(x, d, &mpfr_acos);
      };
      return RangeIv{at(a->hi, RangeDir::Down), at(a->lo, RangeDir::Up)};
    }
    if (name == "atanh") {
      if (!range_within(*a, -1, 1)) return std::nullopt;
      static const RangeIncreasing f{&mpfr_atanh, &range_exact_odd};
      const auto end = [&](const RangeNum& x, RangeDir d, int sign) {
        if (range_num_cmp(x, range_num_int(sign)) == 0) return range_num_inf(sign);
        return range_inc_end(x, d, f, range_num_inf(sign));
      };
      return RangeIv{end(a->lo, RangeDir::Down, -1), end(a->hi, RangeDir::Up, 1)};
    }
    if (name == "acosh") {
      if (range_num_cmp(a->lo, range_num_int(1)) < 0) return std::nullopt;
      const auto at = [&](const RangeNum& x, RangeDir d) {
        if (x.inf) return range_num_inf(1);
        if (x.q && x.q->is_one()) return range_num_int(0, x.open);
        return range_apply_at(x, d, &mpfr_acosh);
      };
      return RangeIv{at(a->lo, RangeDir::Down), at(a->hi, RangeDir::Up)};
    }
    if (name == "cosh") {
      // Even and increasing on [0, ∞).
      const RangeIv m = range_abs(*a);
      static const RangeIncreasing f{&mpfr_cosh, &range_exact_exp};
      return RangeIv{range_inc_end(m.lo, RangeDir::Down, f, range_num_inf(1)),
                     range_inc_end(m.hi, RangeDir::Up, f, range_num_inf(1))};
    }
    if (name == "sin" || name == "cos") {
      if (auto m = range_sin_cos_by_ends(*a, name == "sin")) return *m;
      if (auto b = range_by_ball(*a, name == "sin" ? &ball_sin : &ball_cos)) return range_clip(*b, -1, 1);
      return RangeIv{range_num_int(-1), range_num_int(1)};
    }
    if (name == "tan") {
      if (!a->lo.inf && !a->hi.inf) {
        const Ball b = ball_from_interval(a->lo.f.get(), a->hi.f.get(), kRangePrec);
        if (auto v = ball_tan(b); v && !v->is_nonfinite())
          return RangeIv{range_num_float(ball_lower(*v), false), range_num_float(ball_upper(*v), false)};
      }
      return range_whole();
    }
    return std::nullopt;
  }

  std::optional<RangeIv> step(ExprId id, int depth) {
    switch (pool_.kind(id)) {
      case NodeKind::Symbol: return symbol(id);
      case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return number(id);
      case NodeKind::Add: case NodeKind::Mul: {
        const bool sum = pool_.kind(id) == NodeKind::Add;
        std::optional<RangeIv> acc;
        for (ExprId c : pool_.args(id)) {
          auto r = run(c, depth - 1);
          if (!r) return std::nullopt;
          acc = !acc ? std::move(*r) : sum ? range_add(*acc, *r) : range_mul(*acc, *r);
        }
        if (!acc) return range_point_rat(BigRat::from_i64(sum ? 0 : 1));
        return acc;
      }
      case NodeKind::Pow: return power(id, depth);
      case NodeKind::Func: return function(id, depth);
      default: return std::nullopt;
    }
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, std::optional<RangeIv>> memo_;
};


}  // namespace

RangeEnd::RangeEnd() : bound(kRangePrec) {}

std::optional<RealRange> real_range_given(const ExprPool& pool, ExprId e, std::span<const GivenRange> given) {
  RangeWalk walk(pool);
  for (const GivenRange& g : given) walk.give(g.expr, range_iv_of(g.range));
  auto r = walk.run(e, kRangeDepth);
  if (!r) return std::nullopt;
  return RealRange{range_end_of(r->lo), range_end_of(r->hi)};
}

std::optional<RealRange> real_range(const ExprPool& pool, ExprId e) { return real_range_given(pool, e, {}); }

RootOfLinear root_of_linear(const ExprPool& pool, Domain domain_of_a, const BigRat& kappa, const BigRat& mu) {
  RootOfLinear out;
  const ExprId c = pool.intern_symbol("\u27e8\u221aradicand\u27e9", Domain::NonNegative, true);
  out.root_value = c;
  const bool nonnegative_a = domain_of_a == Domain::NonNegative || domain_of_a == Domain::Positive;
  if (nonnegative_a && mu.sign() > 0) {
    // ⌊√(n·d·4^16)⌋/(d·2^16) ≤ √μ < (⌊√(n·d·4^16)⌋ + 1)/(d·2^16) for μ = n/d, exact when μ is a
    // square.
    BigInt scaled;
    mpz_mul(scaled.get(), mpq_numref(mu.get()), mpq_denref(mu.get()));
    mpz_mul_2exp(scaled.get(), scaled.get(), 32);
    BigInt rem;
    mpz_sqrtrem(scaled.get(), rem.get(), scaled.get());
    BigInt den;
    mpz_mul_2exp(den.get(), mpq_denref(mu.get()), 16);
    const bool square = mpz_sgn(rem.get()) == 0;
    const BigRat lower(scaled, den);
    BigInt next(scaled);
    if (!square) mpz_add_ui(next.get(), next.get(), 1);
    const BigRat upper(next, den);
    const ExprId one_plus_c = add(pool, {pool.intern_integer(std::int64_t{1}), c});
    if (kappa.sign() > 0) {
      out.root_value = add(pool, {rational_to_expr(pool, lower), c});
    } else if (square && domain_of_a == Domain::Positive) {
      out.root_value = mul(pool, {rational_to_expr(pool, upper), c, pow(pool, one_plus_c, pool.intern_integer(std::int64_t{-1}))});
    } else {
      out.root_value = mul(pool, {rational_to_expr(pool, upper), pool.intern_integer(std::int64_t{4}), c,
                                  pow(pool, one_plus_c, pool.intern_integer(std::int64_t{-2}))});
    }
  } else if (nonnegative_a && mu.sign() == 0 && kappa.sign() < 0) {
    // w = κ·a ≤ 0: real at a = 0 alone, where the root is 0.
    out.root_value = pool.intern_integer(std::int64_t{0});
  }
  BigRat inv_kappa;
  mpq_inv(inv_kappa.get(), kappa.get());
  out.a_value = mul(pool, {rational_to_expr(pool, inv_kappa),
                           add(pool, {pow(pool, out.root_value, pool.intern_integer(std::int64_t{2})),
                                      rational_to_expr(pool, BigRat() - mu)})});
  return out;
}

std::optional<RealRange> range_intersection(const RealRange& a, const RealRange& b) {
  const RangeIv x = range_iv_of(a), y = range_iv_of(b);
  RangeIv r{range_tighter(x.lo, y.lo, false), range_tighter(x.hi, y.hi, true)};
  const int c = range_num_cmp(r.lo, r.hi);
  if (c > 0 || (c == 0 && (r.lo.open || r.hi.open))) return std::nullopt;
  return RealRange{range_end_of(r.lo), range_end_of(r.hi)};
}

RangeTruth range_truth(const ExprPool& pool, const Fact& fact) { return range_truth_given(pool, fact, {}); }

RangeTruth range_truth_given(const ExprPool& pool, const Fact& fact, std::span<const GivenRange> given) {
  Domain d = Domain::Real;
  switch (fact.kind) {
    case FactKind::NonZero: d = Domain::NonZero; break;
    case FactKind::Positive: d = Domain::Positive; break;
    case FactKind::InDomain: d = fact.domain; break;
  }
  if (d != Domain::Real && d != Domain::Positive && d != Domain::NonNegative && d != Domain::NonZero)
    return RangeTruth::Unknown;
  const std::optional<RealRange> r = real_range_given(pool, fact.expr, given);
  if (!r) return RangeTruth::Unknown;
  const int sl = range_end_sign(r->lo, -1), sh = range_end_sign(r->hi, 1);
  // Every value > 0, ≥ 0, < 0, ≤ 0; the values all 0.
  const bool positive = sl > 0 || (sl == 0 && r->lo.open);
  const bool nonnegative = sl >= 0;
  const bool negative = sh < 0 || (sh == 0 && r->hi.open);
  const bool nonpositive = sh <= 0;
  switch (d) {
    case Domain::Real: return RangeTruth::True;
    case Domain::Positive: return positive ? RangeTruth::True : nonpositive ? RangeTruth::False : RangeTruth::Unknown;
    case Domain::NonNegative: return nonnegative ? RangeTruth::True : negative ? RangeTruth::False : RangeTruth::Unknown;
    default:
      if (positive || negative) return RangeTruth::True;
      return sl == 0 && sh == 0 && !r->lo.open && !r->hi.open ? RangeTruth::False : RangeTruth::Unknown;
  }
}

namespace {

// e = c·t + d with constants c ≠ 0 and d (no free symbols) and one part t that holds them: the
// terms of a sum that have free symbols are all t times a constant. Nothing otherwise.
struct RangeLinearPart {
  ExprId t, c, d;
};

bool range_constant(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  return std::all_of(symbols.begin(), symbols.end(), [&](ExprId s) { return pool.symbol_name(s) == "pi"; });
}

std::optional<RangeLinearPart> range_linear_part(const ExprPool& pool, ExprId e) {
  std::span<const ExprId> terms(&e, 1);
  if (pool.kind(e) == NodeKind::Add) terms = pool.args(e);
  std::optional<ExprId> t;
  IdList cs, ds;
  for (ExprId term : terms) {
    if (range_constant(pool, term)) {
      ds.push_back(term);
      continue;
    }
    // term = (constant factors)·u, with u the one factor that is not constant.
    std::span<const ExprId> factors(&term, 1);
    if (pool.kind(term) == NodeKind::Mul) factors = pool.args(term);
    IdList k;
    std::optional<ExprId> u;
    for (ExprId f : factors) {
      if (range_constant(pool, f)) k.push_back(f);
      else if (u) return std::nullopt;
      else u = f;
    }
    if (!u || (t && *t != *u)) return std::nullopt;
    t = u;
    cs.push_back(k.empty() ? pool.intern_integer(std::int64_t{1}) : k.size() == 1 ? k[0] : mul(pool, k));
  }
  if (!t) return std::nullopt;
  const ExprId c = cs.size() == 1 ? cs[0] : add(pool, cs);
  const ExprId d = ds.empty() ? pool.intern_integer(std::int64_t{0}) : ds.size() == 1 ? ds[0] : add(pool, ds);
  return RangeLinearPart{*t, c, d};
}

// The range of t that c·t + d > 0 (strict) or ≥ 0 gives, when the sign of c is known.
std::optional<GivenRange> range_bound_of(const ExprPool& pool, const Fact& f) {
  const bool strict = f.kind == FactKind::Positive || (f.kind == FactKind::InDomain && f.domain == Domain::Positive);
  if (!strict && !(f.kind == FactKind::InDomain && f.domain == Domain::NonNegative)) return std::nullopt;
  const std::optional<RangeLinearPart> lin = range_linear_part(pool, f.expr);
  if (!lin) return std::nullopt;
  const std::optional<RealRange> c = real_range(pool, lin->c);
  if (!c) return std::nullopt;
  const int sc = !c->lo.infinite && (c->lo.exact ? c->lo.exact->sign() : mpfr_sgn(c->lo.bound.get())) > 0    ? 1
                 : !c->hi.infinite && (c->hi.exact ? c->hi.exact->sign() : mpfr_sgn(c->hi.bound.get())) < 0 ? -1
                                                                                                           : 0;
  if (sc == 0) return std::nullopt;
  // t > −d/c for c > 0, t < −d/c for c < 0.
  const ExprId beta = mul(pool, {pool.intern_integer(std::int64_t{-1}), lin->d, pow(pool, lin->c, pool.intern_integer(std::int64_t{-1}))});
  const std::optional<RealRange> b = real_range(pool, beta);
  if (!b) return std::nullopt;
  RealRange r;
  if (sc > 0) {
    r.lo = b->lo;
    r.lo.open = strict || r.lo.infinite;
  } else {
    r.hi = b->hi;
    r.hi.open = strict || r.hi.infinite;
  }
  return GivenRange{lin->t, std::move(r)};
}

bool range_same_expr_implies(const Fact& strong, const Fact& weak) {
  if (strong.expr != weak.expr) return false;
  const bool positive = strong.kind == FactKind::Positive ||
                        (strong.kind == FactKind::InDomain && strong.domain == Domain::Positive);
  if (!positive) return false;
  return weak.kind == FactKind::NonZero ||
         (weak.kind == FactKind::InDomain && (weak.domain == Domain::NonNegative || weak.domain == Domain::NonZero ||
                                              weak.domain == Domain::Real));
}

}  // namespace

std::vector<Fact> range_prune_implied(const ExprPool& pool, std::vector<Fact> facts) {
  std::vector<bool> dropped(facts.size(), false);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    std::vector<GivenRange> given;
    bool implied = false;
    for (std::size_t j = 0; j < facts.size() && !implied; ++j) {
      if (j == i || dropped[j]) continue;
      if (range_same_expr_implies(facts[j], facts[i])) implied = true;
      else if (std::optional<GivenRange> g = range_bound_of(pool, facts[j])) {
        // Two bounds of the same part narrow it together.
        auto it = std::find_if(given.begin(), given.end(), [&](const GivenRange& h) { return h.expr == g->expr; });
        if (it == given.end()) given.push_back(std::move(*g));
        else if (std::optional<RealRange> both = range_intersection(it->range, g->range)) it->range = std::move(*both);
      }
    }
    if (!implied && !given.empty()) implied = range_truth_given(pool, facts[i], given) == RangeTruth::True;
    dropped[i] = implied;
  }
  std::vector<Fact> out;
  for (std::size_t i = 0; i < facts.size(); ++i)
    if (!dropped[i]) out.push_back(std::move(facts[i]));
  return out;
}

}  // namespace talvoro
