#include "assume/rational_range.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <flint/arb.h>
#include <flint/arf.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ball/arb_bridge.hpp"
#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/real_roots.hpp"

namespace talvoro {

namespace {

// Numerators and denominators up to this degree, integer powers up to this exponent.
constexpr slong kOprMaxDegree = 24;
constexpr std::int64_t kOprMaxPower = 16;
// Bisection steps spent separating isolating intervals, and narrowing one before its value is
// enclosed (its width then about 2^−kOprNarrowBits of its size).
constexpr int kOprMaxSeparationSteps = 4000;
constexpr int kOprNarrowBits = 160;
constexpr slong kOprBallPrec = 256;

// f = num/den over Q.
struct OprFrac {
  FlintQPoly num, den;
};

void opr_reduce(OprFrac& f) {
  FlintQPoly g;
  fmpq_poly_gcd(g.get(), f.num.get(), f.den.get());
  if (g.degree() > 0) {
    fmpq_poly_div(f.num.get(), f.num.get(), g.get());
    fmpq_poly_div(f.den.get(), f.den.get(), g.get());
  }
}

OprFrac opr_constant(const BigRat& q) {
  OprFrac f;
  fmpq_t c;
  fmpq_init(c);
  fmpq_set_mpq(c, q.get());
  fmpq_poly_set_fmpq(f.num.get(), c);
  fmpq_clear(c);
  fmpq_poly_one(f.den.get());
  return f;
}

bool opr_small(const OprFrac& f) { return f.num.degree() <= kOprMaxDegree && f.den.degree() <= kOprMaxDegree; }

// The fraction of e in the symbol a; none for anything but a, rational numbers and sums,
// products and integer powers of them (or beyond the degree bound, or after a stop).
std::optional<OprFrac> opr_read(const ExprPool& pool, ExprId e, ExprId a, int depth) {
  if (depth <= 0 || !checkpoint_or_park()) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Symbol: {
      if (e != a) return std::nullopt;
      OprFrac f;
      fmpq_poly_set_coeff_si(f.num.get(), 1, 1);
      fmpq_poly_one(f.den.get());
      return f;
    }
    case NodeKind::Integer: {
      BigRat q;
      const IntRef n = pool.integer(e);
      if (n.is_small()) mpq_set_si(q.get(), static_cast<long>(n.small_value()), 1);
      else mpq_set_z(q.get(), n.mpz());
      return opr_constant(q);
    }
    case NodeKind::Rational: return opr_constant(pool.rational(e));
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool sum = pool.kind(e) == NodeKind::Add;
      std::optional<OprFrac> acc;
      for (ExprId c : pool.args(e)) {
        auto t = opr_read(pool, c, a, depth - 1);
        if (!t) return std::nullopt;
        if (!acc) {
          acc = std::move(*t);
          continue;
        }
        OprFrac r;
        if (sum) {
          FlintQPoly x, y;
          fmpq_poly_mul(x.get(), acc->num.get(), t->den.get());
          fmpq_poly_mul(y.get(), t->num.get(), acc->den.get());
          fmpq_poly_add(r.num.get(), x.get(), y.get());
        } else {
          fmpq_poly_mul(r.num.get(), acc->num.get(), t->num.get());
        }
        fmpq_poly_mul(r.den.get(), acc->den.get(), t->den.get());
        opr_reduce(r);
        if (!opr_small(r)) return std::nullopt;
        acc = std::move(r);
      }
      if (!acc) return opr_constant(BigRat::from_i64(sum ? 0 : 1));
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId x = pool.pow_exp(e);
      if (pool.kind(x) != NodeKind::Integer || !pool.integer(x).fits_i64()) return std::nullopt;
      const std::int64_t n = pool.integer(x).to_i64();
      if (n > kOprMaxPower || n < -kOprMaxPower) return std::nullopt;
      auto b = opr_read(pool, pool.pow_base(e), a, depth - 1);
      if (!b) return std::nullopt;
      if (n < 0) {
        if (b->num.is_zero()) return std::nullopt;
        std::swap(b->num, b->den);
      }
      const auto m = static_cast<ulong>(n < 0 ? -n : n);
      OprFrac r;
      fmpq_poly_pow(r.num.get(), b->num.get(), m);
      fmpq_poly_pow(r.den.get(), b->den.get(), m);
      if (!opr_small(r)) return std::nullopt;
      return r;
    }
    default: return std::nullopt;
  }
}

// The integer numerator of p with p = numerator/den.
FlintPoly opr_numerator(const FlintQPoly& p) {
  FlintPoly out;
  fmpq_poly_get_numerator(out.get(), p.get());
  return out;
}

int opr_sign_at(const FlintPoly& p, const BigRat& r) { return int_poly_sign_at(p, r); }

BigRat opr_mid(const BigRat& x, const BigRat& y) {
  BigRat m = x + y;
  mpq_div_2exp(m.get(), m.get(), 1);
  return m;
}

// A real zero of the square-free integer polynomial `sqf`, in [lo, hi] (a point when exact).
struct OprPoint {
  BigRat lo, hi;
  const FlintPoly* sqf = nullptr;
  bool pole = false;
  bool exact() const { return lo == hi; }
};

// Halves the interval of p, keeping the zero.
void opr_bisect(OprPoint& p) {
  if (p.exact()) return;
  const BigRat m = opr_mid(p.lo, p.hi);
  const int sm = opr_sign_at(*p.sqf, m);
  if (sm == 0) {
    p.lo = m;
    p.hi = m;
    return;
  }
  if (sm == opr_sign_at(*p.sqf, p.lo)) p.lo = m;
  else p.hi = m;
}

bool opr_disjoint(const OprPoint& a, const OprPoint& b) { return compare(a.hi, b.lo) < 0 || compare(b.hi, a.lo) < 0; }

// The points with pairwise disjoint intervals, none of which holds 0 unless it is the exact
// zero 0, sorted; false after too many steps or a stop.
bool opr_separate(std::vector<OprPoint>& pts, bool cut_at_zero) {
  const BigRat zero;
  int steps = 0;
  for (bool changed = true; changed;) {
    changed = false;
    std::sort(pts.begin(), pts.end(), [](const OprPoint& a, const OprPoint& b) { return compare(a.lo, b.lo) < 0; });
    for (std::size_t i = 0; i < pts.size(); ++i) {
      OprPoint& p = pts[i];
      while (cut_at_zero && !p.exact() && compare(p.lo, zero) <= 0 && compare(p.hi, zero) >= 0) {
        if (++steps > kOprMaxSeparationSteps || !checkpoint_or_park()) return false;
        opr_bisect(p);
        changed = true;
      }
      if (i + 1 < pts.size()) {
        OprPoint& q = pts[i + 1];
        while (!opr_disjoint(p, q)) {
          if (p.exact() && q.exact()) return false;  // one point of two polynomials: not expected
          if (++steps > kOprMaxSeparationSteps || !checkpoint_or_park()) return false;
          opr_bisect(p);
          opr_bisect(q);
          changed = true;
        }
      }
    }
  }
  return true;
}

// The zeros of the square-free part of p (p non-zero), appended to pts.
bool opr_zeros(const FlintPoly& sqf, bool pole, std::vector<OprPoint>& pts) {
  if (sqf.degree() < 1) return true;
  auto roots = isolate_real_roots(sqf);
  if (!roots) {
    if (const auto& stop = roots.error().budget_error()) pending_budget_error_slot() = *stop;
    return false;
  }
  for (RationalInterval& r : *roots) pts.push_back(OprPoint{std::move(r.lo), std::move(r.hi), &sqf, pole});
  return true;
}

FlintPoly opr_squarefree(const FlintPoly& p) {
  FlintPoly out;
  if (p.degree() < 1) return p;
  fmpz_poly_squarefree_part(out.get(), p.get());
  return out;
}

// A candidate end of the range: ±∞, an exact value, or a ball [lo, hi]; attained or a limit.
struct OprValue {
  int inf = 0;
  std::optional<BigRat> exact;
  BigFloat lo{128}, hi{128};
  bool attained = false;
};

OprValue opr_infinite(int sign) {
  OprValue v;
  v.inf = sign;
  return v;
}

OprValue opr_exact_value(BigRat q, bool attained) {
  OprValue v;
  mpfr_set_q(v.lo.get(), q.get(), MPFR_RNDD);
  mpfr_set_q(v.hi.get(), q.get(), MPFR_RNDU);
  v.exact = std::move(q);
  v.attained = attained;
  return v;
}

class OprFunction {
 public:
  OprFunction(FlintPoly n, FlintPoly d) : n_(std::move(n)), d_(std::move(d)) {}

  BigRat at(const BigRat& r) const {
    fmpq_t x, vn, vd;
    fmpq_init(x);
    fmpq_init(vn);
    fmpq_init(vd);
    fmpq_set_mpq(x, r.get());
    fmpz_poly_evaluate_fmpq(vn, n_.get(), x);
    fmpz_poly_evaluate_fmpq(vd, d_.get(), x);
    fmpq_div(vn, vn, vd);
    BigRat out;
    fmpq_get_mpq(out.get(), vn);
    fmpq_clear(x);
    fmpq_clear(vn);
    fmpq_clear(vd);
    return out;
  }

  // f at the zero of p: exact at a rational zero, else over the narrowed interval by balls.
  std::optional<OprValue> at_point(OprPoint p) const {
    if (p.exact()) return opr_exact_value(at(p.lo), true);
    // Narrow the interval to about 2^−kOprNarrowBits of its width.
    for (int i = 0; i < kOprNarrowBits && !p.exact(); ++i) {
      if (!checkpoint_or_park()) return std::nullopt;
      opr_bisect(p);
    }
    if (p.exact()) return opr_exact_value(at(p.lo), true);
    detail::ArbValue x, lo, hi, vn, vd;
    fmpq_t q;
    fmpq_init(q);
    fmpq_set_mpq(q, p.lo.get());
    arb_set_fmpq(lo, q, kOprBallPrec);
    fmpq_set_mpq(q, p.hi.get());
    arb_set_fmpq(hi, q, kOprBallPrec);
    fmpq_clear(q);
    arb_union(x, lo, hi, kOprBallPrec);
    horner(vn, n_, x);
    horner(vd, d_, x);
    arb_div(vn, vn, vd, kOprBallPrec);
    if (!arb_is_finite(vn)) return std::nullopt;
    OprValue v;
    arf_t bound;
    arf_init(bound);
    arb_get_lbound_arf(bound, vn, kOprBallPrec);
    arf_get_mpfr(v.lo.get(), bound, MPFR_RNDD);
    arb_get_ubound_arf(bound, vn, kOprBallPrec);
    arf_get_mpfr(v.hi.get(), bound, MPFR_RNDU);
    arf_clear(bound);
    v.attained = true;
    return v;
  }

  const FlintPoly& num() const { return n_; }
  const FlintPoly& den() const { return d_; }

 private:
  static void horner(arb_ptr out, const FlintPoly& p, arb_srcptr x) {
    arb_zero(out);
    detail::ArbValue c;
    for (slong i = fmpz_poly_degree(p.get()); i >= 0; --i) {
      arb_mul(out, out, x, kOprBallPrec);
      arb_set_fmpz(c, p.get()->coeffs + i);
      arb_add(out, out, c, kOprBallPrec);
    }
  }

  FlintPoly n_, d_;
};

// An end of a segment: ±∞, a special point (pole or critical), or the domain's end 0.
struct OprEnd {
  enum class Kind : std::uint8_t { NegInf, PosInf, Point, Zero } kind;
  const OprPoint* point = nullptr;
};

RangeEnd opr_range_end(const OprValue& v, bool lower) {
  RangeEnd e;
  e.infinite = v.inf != 0;
  e.open = e.infinite || !v.attained;
  if (e.infinite) return e;
  e.exact = v.exact;
  mpfr_set(e.bound.get(), lower ? v.lo.get() : v.hi.get(), lower ? MPFR_RNDD : MPFR_RNDU);
  return e;
}

}  // namespace

std::optional<OneParameterRange> one_parameter_range(const ExprPool& pool, ExprId e) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  std::erase_if(symbols, [&](ExprId s) { return pool.symbol_name(s) == "pi"; });
  if (symbols.size() != 1) return std::nullopt;
  const ExprId a = symbols[0];
  const Domain dom = pool.symbol_domain(a);
  if (dom != Domain::Real && dom != Domain::Integer && dom != Domain::Positive && dom != Domain::NonNegative &&
      dom != Domain::NonZero)
    return std::nullopt;
  auto frac = opr_read(pool, e, a, 64);
  if (!frac || frac->den.is_zero()) return std::nullopt;
  // f = N/D with integer polynomials, D's leading coefficient positive.
  FlintPoly n = opr_numerator(frac->num), d = opr_numerator(frac->den);
  fmpz_poly_scalar_mul_fmpz(n.get(), n.get(), fmpq_poly_denref(frac->den.get()));
  fmpz_poly_scalar_mul_fmpz(d.get(), d.get(), fmpq_poly_denref(frac->num.get()));
  if (fmpz_sgn(fmpz_poly_lead(d.get())) < 0) {
    fmpz_poly_neg(n.get(), n.get());
    fmpz_poly_neg(d.get(), d.get());
  }
  const OprFunction f(std::move(n), std::move(d));
  const bool cut = dom == Domain::Positive || dom == Domain::NonNegative || dom == Domain::NonZero;
  // f' = P/D² with P = N'D − ND'; the critical points are the zeros of P that are not poles.
  FlintPoly dn, dd, p, t;
  fmpz_poly_derivative(dn.get(), f.num().get());
  fmpz_poly_derivative(dd.get(), f.den().get());
  fmpz_poly_mul(p.get(), dn.get(), f.den().get());
  fmpz_poly_mul(t.get(), f.num().get(), dd.get());
  fmpz_poly_sub(p.get(), p.get(), t.get());
  OneParameterRange out;
  if (p.is_zero()) {
    // A constant (N = c·D).
    const BigRat c = f.at(BigRat());
    out.range.lo = opr_range_end(opr_exact_value(c, true), true);
    out.range.hi = opr_range_end(opr_exact_value(c, true), false);
    out.nonzero = c.sign() != 0;
    return out;
  }
  FlintPoly pc = p;
  for (;;) {
    FlintPoly g;
    fmpz_poly_gcd(g.get(), pc.get(), f.den().get());
    if (g.degree() < 1) break;
    fmpz_poly_div(pc.get(), pc.get(), g.get());
  }
  const FlintPoly sqf_pc = opr_squarefree(pc), sqf_d = opr_squarefree(f.den()), sqf_n = opr_squarefree(f.num());
  std::vector<OprPoint> pts;
  if (!opr_zeros(sqf_d, true, pts) || !opr_zeros(sqf_pc, false, pts)) return std::nullopt;
  if (!opr_separate(pts, cut)) return std::nullopt;
  // The domain's pieces: (−∞, ∞), (0, ∞), [0, ∞), or (−∞, 0) and (0, ∞).
  struct Piece {
    bool from_zero, to_zero, closed_zero;
  };
  std::vector<Piece> pieces;
  if (!cut) pieces.push_back({false, false, false});
  if (dom == Domain::NonZero) pieces.push_back({false, true, false});
  if (cut) pieces.push_back({true, false, dom == Domain::NonNegative});
  const BigRat zero;
  const OprPoint* pole_at_zero = nullptr;
  for (const OprPoint& q : pts)
    if (q.exact() && q.lo.sign() == 0 && q.pole) pole_at_zero = &q;
  const auto sign_p = [&](const BigRat& x) { return int_poly_sign_at(p, x); };
  std::vector<OprValue> values;
  for (const Piece& piece : pieces) {
    std::vector<OprEnd> ends;
    ends.push_back(OprEnd{piece.from_zero ? OprEnd::Kind::Zero : OprEnd::Kind::NegInf, nullptr});
    for (const OprPoint& q : pts) {
      const bool inside = (!piece.from_zero || q.lo.sign() > 0) && (!piece.to_zero || q.hi.sign() < 0);
      if (inside) ends.push_back(OprEnd{OprEnd::Kind::Point, &q});
    }
    ends.push_back(OprEnd{piece.to_zero ? OprEnd::Kind::Zero : OprEnd::Kind::PosInf, nullptr});
    for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
      if (!checkpoint_or_park()) return std::nullopt;
      const OprEnd& l = ends[i];
      const OprEnd& r = ends[i + 1];
      // A test point strictly inside the segment, and the direction of f there.
      const auto left_bound = [&]() -> std::optional<BigRat> {
        if (l.kind == OprEnd::Kind::Point) return l.point->hi;
        if (l.kind == OprEnd::Kind::Zero) return zero;
        return std::nullopt;
      }();
      const auto right_bound = [&]() -> std::optional<BigRat> {
        if (r.kind == OprEnd::Kind::Point) return r.point->lo;
        if (r.kind == OprEnd::Kind::Zero) return zero;
        return std::nullopt;
      }();
      BigRat test;
      if (left_bound && right_bound) test = opr_mid(*left_bound, *right_bound);
      else if (left_bound) test = *left_bound + BigRat::from_i64(1);
      else if (right_bound) test = *right_bound - BigRat::from_i64(1);
      const int s = sign_p(test);
      if (s == 0) return std::nullopt;  // not expected: every zero of P is a pole or a point
      // The value or limit at one end; `left` for the segment's left end.
      const auto end_value = [&](const OprEnd& end, bool left) -> std::optional<OprValue> {
        // Toward a pole, or toward ±∞ with deg N > deg D, f runs to ±∞ in its direction.
        const int toward = left ? -s : s;
        switch (end.kind) {
          case OprEnd::Kind::NegInf:
          case OprEnd::Kind::PosInf: {
            const slong dn_ = f.num().degree(), dd_ = f.den().degree();
            if (dn_ > dd_) return opr_infinite(toward);
            if (dn_ < dd_) return opr_exact_value(BigRat(), false);
            BigRat q(f.num().leading_coefficient(), f.den().leading_coefficient());
            return opr_exact_value(std::move(q), false);
          }
          case OprEnd::Kind::Zero:
            if (pole_at_zero) return opr_infinite(toward);
            return opr_exact_value(f.at(zero), piece.closed_zero);
          case OprEnd::Kind::Point:
            if (end.point->pole) return opr_infinite(toward);
            return f.at_point(*end.point);
        }
        return std::nullopt;
      };
      auto lv = end_value(l, true), rv = end_value(r, false);
      if (!lv || !rv) return std::nullopt;
      values.push_back(std::move(*lv));
      values.push_back(std::move(*rv));
    }
  }
  // The hull: the least lower bound and the largest upper bound, open unless attained there.
  const auto lower_cmp = [](const OprValue& x, const OprValue& y) {
    if (x.inf || y.inf) return x.inf == y.inf ? 0 : (x.inf < y.inf ? -1 : 1);
    if (x.exact && y.exact) return compare(*x.exact, *y.exact);
    const int c = mpfr_cmp(x.lo.get(), y.lo.get());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  const auto upper_cmp = [](const OprValue& x, const OprValue& y) {
    if (x.inf || y.inf) return x.inf == y.inf ? 0 : (x.inf < y.inf ? -1 : 1);
    if (x.exact && y.exact) return compare(*x.exact, *y.exact);
    const int c = mpfr_cmp(x.hi.get(), y.hi.get());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  if (values.empty()) return std::nullopt;
  std::size_t lo = 0, hi = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (lower_cmp(values[i], values[lo]) < 0) lo = i;
    if (upper_cmp(values[i], values[hi]) > 0) hi = i;
  }
  OprValue vlo = values[lo], vhi = values[hi];
  for (const OprValue& v : values) {
    if (lower_cmp(v, vlo) == 0 && v.attained) vlo.attained = true;
    if (upper_cmp(v, vhi) == 0 && v.attained) vhi.attained = true;
  }
  out.range.lo = opr_range_end(vlo, true);
  out.range.hi = opr_range_end(vhi, false);
  // f = 0 somewhere in the domain: a zero of N there.
  std::vector<OprPoint> zeros;
  if (!opr_zeros(sqf_n, false, zeros) || !opr_separate(zeros, cut)) return std::nullopt;
  out.nonzero = std::none_of(zeros.begin(), zeros.end(), [&](const OprPoint& z) {
    switch (dom) {
      case Domain::Positive: return z.lo.sign() > 0;
      case Domain::NonNegative: return z.lo.sign() >= 0;
      case Domain::NonZero: return z.lo.sign() != 0 || !z.exact();
      default: return true;
    }
  });
  return out;
}

std::optional<int> one_parameter_sign(const ExprPool& pool, ExprId e) {
  const std::optional<OneParameterRange> r = one_parameter_range(pool, e);
  if (!r) return std::nullopt;
  const auto end_sign = [](const RangeEnd& end) { return end.exact ? end.exact->sign() : mpfr_sgn(end.bound.get()); };
  const RangeEnd &lo = r->range.lo, &hi = r->range.hi;
  if (!lo.infinite && (end_sign(lo) > 0 || (end_sign(lo) == 0 && lo.open))) return 1;
  if (!hi.infinite && (end_sign(hi) < 0 || (end_sign(hi) == 0 && hi.open))) return -1;
  return std::nullopt;
}

}  // namespace talvoro
