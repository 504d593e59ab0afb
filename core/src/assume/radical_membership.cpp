#include "assume/radical_membership.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <absl/container/flat_hash_map.h>

#include <flint/acb.h>
#include <flint/arb.h>
#include <flint/arb_poly.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/real_roots.hpp"

namespace talvoro {

namespace radical_membership_impl {
namespace {

// Working bounds: radicals, degrees of the numerators and denominators of the coefficients,
// integer powers, the summed degree of the critical polynomials, the dimension of the algebra
// whose characteristic polynomial proves a zero, the precision of the ball evaluations, and
// the bisection steps that separate isolating intervals.
constexpr int kMaxRadicals = 4;
constexpr slong kMaxDegree = 64;
constexpr std::int64_t kMaxPower = 16;
constexpr slong kMaxCriticalDegree = 512;
constexpr slong kMaxAlgebra = 64;
constexpr slong kStartPrec = 64;
constexpr slong kMaxPrec = 4096;
constexpr int kMaxSeparationSteps = 4000;
constexpr int kReadDepth = 64;

// ---- Q(a): fractions num/den, den monic, in lowest terms ------------------------------------

struct Frac {
  FlintQPoly num, den;
  Frac() { fmpq_poly_one(den.get()); }
};

void frac_normalize(Frac& f) {
  if (f.num.is_zero()) {
    fmpq_poly_one(f.den.get());
    return;
  }
  FlintQPoly g;
  fmpq_poly_gcd(g.get(), f.num.get(), f.den.get());
  if (g.degree() > 0) {
    fmpq_poly_div(f.num.get(), f.num.get(), g.get());
    fmpq_poly_div(f.den.get(), f.den.get(), g.get());
  }
  fmpq_t lc;
  fmpq_init(lc);
  fmpq_poly_get_coeff_fmpq(lc, f.den.get(), f.den.degree());
  fmpq_poly_scalar_div_fmpq(f.num.get(), f.num.get(), lc);
  fmpq_poly_scalar_div_fmpq(f.den.get(), f.den.get(), lc);
  fmpq_clear(lc);
}

Frac frac_rational(const BigRat& q) {
  Frac f;
  fmpq_t c;
  fmpq_init(c);
  fmpq_set_mpq(c, q.get());
  fmpq_poly_set_fmpq(f.num.get(), c);
  fmpq_clear(c);
  return f;
}

Frac frac_variable() {
  Frac f;
  fmpq_poly_set_coeff_si(f.num.get(), 1, 1);
  return f;
}

bool frac_zero(const Frac& f) { return f.num.is_zero(); }
bool frac_small(const Frac& f) { return f.num.degree() <= kMaxDegree && f.den.degree() <= kMaxDegree; }
bool frac_equal(const Frac& f, const Frac& g) {
  return fmpq_poly_equal(f.num.get(), g.num.get()) && fmpq_poly_equal(f.den.get(), g.den.get());
}

Frac frac_add(const Frac& f, const Frac& g) {
  Frac r;
  if (fmpq_poly_equal(f.den.get(), g.den.get())) {
    fmpq_poly_add(r.num.get(), f.num.get(), g.num.get());
    fmpq_poly_set(r.den.get(), f.den.get());
  } else {
    FlintQPoly x, y;
    fmpq_poly_mul(x.get(), f.num.get(), g.den.get());
    fmpq_poly_mul(y.get(), g.num.get(), f.den.get());
    fmpq_poly_add(r.num.get(), x.get(), y.get());
    fmpq_poly_mul(r.den.get(), f.den.get(), g.den.get());
  }
  frac_normalize(r);
  return r;
}

Frac frac_neg(const Frac& f) {
  Frac r = f;
  fmpq_poly_neg(r.num.get(), r.num.get());
  return r;
}

Frac frac_mul(const Frac& f, const Frac& g) {
  Frac r;
  fmpq_poly_mul(r.num.get(), f.num.get(), g.num.get());
  fmpq_poly_mul(r.den.get(), f.den.get(), g.den.get());
  frac_normalize(r);
  return r;
}

// 1/f for a non-zero f.
Frac frac_inv(const Frac& f) {
  Frac r;
  fmpq_poly_set(r.num.get(), f.den.get());
  fmpq_poly_set(r.den.get(), f.num.get());
  frac_normalize(r);
  return r;
}

// The primitive integer polynomial with the roots of p (p non-zero), leading coefficient > 0.
FlintPoly integer_part(const FlintQPoly& p) {
  FlintPoly out;
  fmpq_poly_get_numerator(out.get(), p.get());
  fmpz_poly_primitive_part(out.get(), out.get());
  if (fmpz_sgn(fmpz_poly_lead(out.get())) < 0) fmpz_poly_neg(out.get(), out.get());
  return out;
}

// ---- Q(a)(y_1, …, y_k) with y_j² = r_j: an element is the list of its coefficients c_T ------
// of y^T = Π_{j∈T} y_j over the subsets T (bit masks) of the radicals.

struct Elt {
  std::vector<Frac> c;
};

Elt elt_zero(int k) { return Elt{std::vector<Frac>(std::size_t{1} << k)}; }

Elt elt_scalar(Frac f, int k) {
  Elt e = elt_zero(k);
  e.c[0] = std::move(f);
  return e;
}

bool elt_is_zero(const Elt& e) {
  return std::all_of(e.c.begin(), e.c.end(), [](const Frac& f) { return frac_zero(f); });
}

// The number of radicals that e's coefficients range over.
int elt_k(const Elt& e) { return static_cast<int>(std::countr_zero(e.c.size())); }

bool elt_small(const Elt& e) { return std::all_of(e.c.begin(), e.c.end(), frac_small); }

// The element with the radicals of `mask` set to 0 (their terms dropped).
Elt elt_without(const Elt& e, std::uint32_t mask) {
  Elt r = e;
  for (std::size_t t = 0; t < r.c.size(); ++t)
    if (t & mask) r.c[t] = Frac();
  return r;
}

// The conjugate y_j ↦ −y_j for the radicals of `mask`.
Elt elt_conj(const Elt& e, std::uint32_t mask) {
  Elt r = e;
  for (std::size_t t = 0; t < r.c.size(); ++t)
    if (std::popcount(static_cast<std::uint32_t>(t) & mask) % 2 == 1) r.c[t] = frac_neg(r.c[t]);
  return r;
}

Elt elt_sub(const Elt& x, const Elt& y) {
  Elt r = x;
  for (std::size_t t = 0; t < r.c.size(); ++t)
    if (!frac_zero(y.c[t])) r.c[t] = frac_add(r.c[t], frac_neg(y.c[t]));
  return r;
}

class Tower {
 public:
  int k() const { return static_cast<int>(r_.size()); }
  const std::vector<Frac>& radicands() const { return r_; }

  // The index of the radical √r, registered when new; none beyond kMaxRadicals.
  std::optional<int> index(const Frac& r) {
    for (std::size_t j = 0; j < r_.size(); ++j)
      if (frac_equal(r_[j], r)) return static_cast<int>(j);
    if (static_cast<int>(r_.size()) >= kMaxRadicals) return std::nullopt;
    r_.push_back(r);
    return static_cast<int>(r_.size()) - 1;
  }

  std::optional<int> find(const Frac& r) const {
    for (std::size_t j = 0; j < r_.size(); ++j)
      if (frac_equal(r_[j], r)) return static_cast<int>(j);
    return std::nullopt;
  }

  // x·y, reducing y_j² to r_j; none beyond the degree bounds or after a stop.
  std::optional<Elt> mul(const Elt& x, const Elt& y) const {
    Elt out = elt_zero(elt_k(x));
    for (std::size_t s = 0; s < x.c.size(); ++s) {
      if (frac_zero(x.c[s])) continue;
      if (!checkpoint_or_park()) return std::nullopt;
      for (std::size_t t = 0; t < y.c.size(); ++t) {
        if (frac_zero(y.c[t])) continue;
        Frac p = frac_mul(x.c[s], y.c[t]);
        for (std::uint32_t both = static_cast<std::uint32_t>(s & t); both != 0; both &= both - 1)
          p = frac_mul(p, r_[static_cast<std::size_t>(std::countr_zero(both))]);
        Frac& slot = out.c[s ^ t];
        slot = frac_add(slot, p);
      }
    }
    if (!elt_small(out)) return std::nullopt;
    return out;
  }

  // The norm: the product of the 2^k conjugates, a fraction in a (x·x̄_j is free of y_j).
  std::optional<Frac> norm(const Elt& x) const {
    Elt e = x;
    for (int j = 0; j < elt_k(x); ++j) {
      auto p = mul(e, elt_conj(e, std::uint32_t{1} << j));
      if (!p) return std::nullopt;
      e = std::move(*p);
    }
    return e.c[0];
  }

  // 1/x = (the product of the conjugates met on the way)/norm; none when the norm is 0.
  std::optional<Elt> inverse(const Elt& x) const {
    Elt e = x, acc = elt_scalar(frac_rational(BigRat::from_i64(1)), elt_k(x));
    for (int j = 0; j < elt_k(x); ++j) {
      const Elt g = elt_conj(e, std::uint32_t{1} << j);
      auto a = mul(acc, g);
      auto p = mul(e, g);
      if (!a || !p) return std::nullopt;
      acc = std::move(*a);
      e = std::move(*p);
    }
    if (frac_zero(e.c[0])) return std::nullopt;
    const Frac inv = frac_inv(e.c[0]);
    for (Frac& f : acc.c)
      if (!frac_zero(f)) f = frac_mul(f, inv);
    if (!elt_small(acc)) return std::nullopt;
    return acc;
  }

  std::optional<Elt> power(const Elt& x, std::int64_t n) const {
    Elt base = x;
    if (n < 0) {
      auto inv = inverse(x);
      if (!inv) return std::nullopt;
      base = std::move(*inv);
      n = -n;
    }
    Elt out = elt_scalar(frac_rational(BigRat::from_i64(1)), elt_k(x));
    for (; n > 0; n >>= 1) {
      if (n & 1) {
        auto p = mul(out, base);
        if (!p) return std::nullopt;
        out = std::move(*p);
      }
      if (n > 1) {
        auto sq = mul(base, base);
        if (!sq) return std::nullopt;
        base = std::move(*sq);
      }
    }
    return out;
  }

 private:
  std::vector<Frac> r_;
};

// ---- Reading the expression -----------------------------------------------------------------

// Reads e as an element of Q(a)(√r_1, …): first the radicands (rational functions of a), then
// the element. Every divisor met (the base of a negative power) is kept: e is undefined where
// one of them vanishes.
class Reader {
 public:
  Reader(const ExprPool& pool, ExprId a) : pool_(pool), a_(a) {}

  // Registers the radicands below e; false for a shape outside the class.
  bool collect(ExprId e, int depth) {
    if (depth <= 0 || !checkpoint_or_park()) return false;
    switch (pool_.kind(e)) {
      case NodeKind::Integer: case NodeKind::Rational: return true;
      case NodeKind::Symbol:
        if (e == a_) return true;
        if (is_imaginary_unit(pool_, e)) return tower_.index(frac_rational(BigRat::from_i64(-1))).has_value();
        return false;
      case NodeKind::Add: case NodeKind::Mul:
        for (ExprId c : pool_.args(e))
          if (!collect(c, depth - 1)) return false;
        return true;
      case NodeKind::Pow: {
        if (half_power(e)) return register_radicand(pool_.pow_base(e), depth);
        return integer_power(e).has_value() && collect(pool_.pow_base(e), depth - 1);
      }
      case NodeKind::Func:
        if (pool_.func_name(e) == "sqrt" && pool_.arity(e) == 1) return register_radicand(pool_.args(e)[0], depth);
        return false;
      default: return false;
    }
  }

  // The element of e; none outside the class or beyond the bounds.
  std::optional<Elt> read(ExprId e, int depth) { return read_in(e, depth, tower_.k()); }

  const Tower& tower() const { return tower_; }
  const std::vector<Elt>& divisors() const { return divisors_; }

 private:
  bool register_radicand(ExprId r, int depth) {
    auto f = read_in(r, depth - 1, 0);
    if (!f) return false;
    const Frac& q = f->c[0];
    // √(s²) of a rational constant s is |s|: no radical.
    if (rational_square_root(q)) return true;
    return tower_.index(q).has_value();
  }

  // √q for a constant q ≥ 0 whose numerator and denominator are squares.
  static std::optional<BigRat> rational_square_root(const Frac& q) {
    if (q.num.degree() > 0 || q.den.degree() > 0) return std::nullopt;
    fmpq_t c;
    fmpq_init(c);
    fmpq_poly_get_coeff_fmpq(c, q.num.get(), 0);
    std::optional<BigRat> out;
    if (fmpq_sgn(c) >= 0 && fmpz_is_square(fmpq_numref(c)) && fmpz_is_square(fmpq_denref(c))) {
      fmpz_sqrt(fmpq_numref(c), fmpq_numref(c));
      fmpz_sqrt(fmpq_denref(c), fmpq_denref(c));
      BigRat r;
      fmpq_get_mpq(r.get(), c);
      out = std::move(r);
    }
    fmpq_clear(c);
    return out;
  }

  // p for an exponent p/2 with p odd, |p| ≤ 2·kMaxPower.
  std::optional<std::int64_t> half_power(ExprId e) const {
    const ExprId x = pool_.pow_exp(e);
    if (pool_.kind(x) != NodeKind::Rational) return std::nullopt;
    const BigRat& q = pool_.rational(x);
    if (mpz_cmp_ui(mpq_denref(q.get()), 2) != 0 || !mpz_fits_slong_p(mpq_numref(q.get()))) return std::nullopt;
    const long p = mpz_get_si(mpq_numref(q.get()));
    if (p > 2 * kMaxPower || p < -2 * kMaxPower) return std::nullopt;
    return p;
  }

  std::optional<std::int64_t> integer_power(ExprId e) const {
    const ExprId x = pool_.pow_exp(e);
    if (pool_.kind(x) != NodeKind::Integer || !pool_.integer(x).fits_i64()) return std::nullopt;
    const std::int64_t n = pool_.integer(x).to_i64();
    if (n > kMaxPower || n < -kMaxPower) return std::nullopt;
    return n;
  }

  Elt pad(const Elt& e) const {
    Elt out = elt_zero(tower_.k());
    for (std::size_t t = 0; t < e.c.size(); ++t) out.c[t] = e.c[t];
    return out;
  }

  // The element of e with coefficients over the first `k` radicals (k = 0: a rational
  // function, radicals refused).
  std::optional<Elt> read_in(ExprId e, int depth, int k) {
    if (depth <= 0 || !checkpoint_or_park()) return std::nullopt;
    const auto key = std::pair(e, k);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    std::optional<Elt> out = step(e, depth, k);
    if (out && !elt_small(*out)) out.reset();
    memo_.emplace(key, out);
    return out;
  }

  // The radical √q as an element, or the rational |s| when q = s².
  std::optional<Elt> radical(const Frac& q, int k) {
    if (auto s = rational_square_root(q)) return elt_scalar(frac_rational(*s), k);
    if (k == 0) return std::nullopt;
    const auto j = tower_.find(q);
    if (!j) return std::nullopt;
    Elt out = elt_zero(k);
    out.c[std::size_t{1} << *j] = frac_rational(BigRat::from_i64(1));
    return out;
  }

  std::optional<Elt> step(ExprId e, int depth, int k) {
    switch (pool_.kind(e)) {
      case NodeKind::Integer: {
        BigRat q;
        const IntRef n = pool_.integer(e);
        if (n.is_small()) mpq_set_si(q.get(), static_cast<long>(n.small_value()), 1);
        else mpq_set_z(q.get(), n.mpz());
        return elt_scalar(frac_rational(q), k);
      }
      case NodeKind::Rational: return elt_scalar(frac_rational(pool_.rational(e)), k);
      case NodeKind::Symbol:
        if (e == a_) return elt_scalar(frac_variable(), k);
        if (is_imaginary_unit(pool_, e)) return radical(frac_rational(BigRat::from_i64(-1)), k);
        return std::nullopt;
      case NodeKind::Add: case NodeKind::Mul: {
        const bool sum = pool_.kind(e) == NodeKind::Add;
        std::optional<Elt> acc;
        for (ExprId c : pool_.args(e)) {
          auto t = read_in(c, depth - 1, k);
          if (!t) return std::nullopt;
          if (!acc) {
            acc = std::move(*t);
            continue;
          }
          if (sum) {
            for (std::size_t i = 0; i < acc->c.size(); ++i)
              if (!frac_zero(t->c[i])) acc->c[i] = frac_add(acc->c[i], t->c[i]);
          } else {
            acc = tower_.mul(*acc, *t);
            if (!acc) return std::nullopt;
          }
        }
        if (!acc) return elt_scalar(frac_rational(BigRat::from_i64(sum ? 0 : 1)), k);
        return acc;
      }
      case NodeKind::Pow: {
        if (auto p = half_power(e)) {
          // r^(p/2) = r^((p − 1)/2)·√r on the principal branch.
          auto r = read_in(pool_.pow_base(e), depth - 1, 0);
          if (!r) return std::nullopt;
          auto y = radical(r->c[0], k);
          if (!y) return std::nullopt;
          const std::int64_t n = (*p - 1) / 2;
          if (n < 0) divisors_.push_back(pad(*r));
          auto rn = tower_.power(elt_scalar(r->c[0], k), n);
          if (!rn) return std::nullopt;
          return tower_.mul(*rn, *y);
        }
        const auto n = integer_power(e);
        if (!n) return std::nullopt;
        auto b = read_in(pool_.pow_base(e), depth - 1, k);
        if (!b) return std::nullopt;
        if (*n < 0) divisors_.push_back(pad(*b));
        return tower_.power(*b, *n);
      }
      case NodeKind::Func: {
        if (pool_.func_name(e) != "sqrt" || pool_.arity(e) != 1) return std::nullopt;
        auto r = read_in(pool_.args(e)[0], depth - 1, 0);
        if (!r) return std::nullopt;
        return radical(r->c[0], k);
      }
      default: return std::nullopt;
    }
  }

  const ExprPool& pool_;
  ExprId a_;
  Tower tower_;
  std::vector<Elt> divisors_;
  absl::flat_hash_map<std::pair<ExprId, int>, std::optional<Elt>> memo_;
};

// ---- Real points ----------------------------------------------------------------------------

// A real root of the irreducible integer polynomial `m`, in [lo, hi] (a point when exact).
struct Point {
  BigRat lo, hi;
  const FlintPoly* m = nullptr;
  bool exact() const { return lo == hi; }
};

BigRat midpoint(const BigRat& x, const BigRat& y) {
  BigRat s = x + y;
  mpq_div_2exp(s.get(), s.get(), 1);
  return s;
}

void bisect(Point& p) {
  if (p.exact()) return;
  const BigRat mid = midpoint(p.lo, p.hi);
  const int sm = int_poly_sign_at(*p.m, mid);
  if (sm == 0) {
    p.lo = mid;
    p.hi = mid;
    return;
  }
  if (sm == int_poly_sign_at(*p.m, p.lo)) p.lo = mid;
  else p.hi = mid;
}

// Sorted, pairwise disjoint, and (with `cut`) each either the exact point 0 or clear of 0.
bool separate(std::vector<Point>& pts, bool cut) {
  const BigRat zero;
  int steps = 0;
  for (bool changed = true; changed;) {
    changed = false;
    std::sort(pts.begin(), pts.end(), [](const Point& x, const Point& y) { return compare(x.lo, y.lo) < 0; });
    for (std::size_t i = 0; i < pts.size(); ++i) {
      Point& p = pts[i];
      while (cut && !p.exact() && compare(p.lo, zero) <= 0 && compare(p.hi, zero) >= 0) {
        if (++steps > kMaxSeparationSteps || !checkpoint_or_park()) return false;
        bisect(p);
        changed = true;
      }
      if (i + 1 < pts.size()) {
        Point& q = pts[i + 1];
        while (!(compare(p.hi, q.lo) < 0 || compare(q.hi, p.lo) < 0)) {
          if (p.exact() && q.exact()) return false;  // distinct irreducible factors share no root
          if (++steps > kMaxSeparationSteps || !checkpoint_or_park()) return false;
          bisect(p);
          bisect(q);
          changed = true;
        }
      }
    }
  }
  return true;
}

bool divides(const FlintPoly& m, const FlintPoly& p) {
  if (p.degree() < m.degree()) return false;
  FlintPoly g;
  fmpz_poly_gcd(g.get(), m.get(), p.get());
  return g.degree() == m.degree();
}

// ---- Ball evaluation ------------------------------------------------------------------------

class AcbValue {
 public:
  AcbValue() { acb_init(v_); }
  AcbValue(const AcbValue&) = delete;
  AcbValue& operator=(const AcbValue&) = delete;
  ~AcbValue() { acb_clear(v_); }
  operator acb_ptr() { return v_; }
  operator acb_srcptr() const { return v_; }

 private:
  acb_t v_;
};

class ArbBall {
 public:
  ArbBall() { arb_init(v_); }
  ArbBall(const ArbBall&) = delete;
  ArbBall& operator=(const ArbBall&) = delete;
  ~ArbBall() { arb_clear(v_); }
  operator arb_ptr() { return v_; }
  operator arb_srcptr() const { return v_; }

 private:
  arb_t v_;
};

void arb_of_rational(arb_ptr out, const BigRat& q, slong prec) {
  fmpq_t c;
  fmpq_init(c);
  fmpq_set_mpq(c, q.get());
  arb_set_fmpq(out, c, prec);
  fmpq_clear(c);
}

// Where an element is evaluated: a rational point (exactly, but for the square roots) or a
// real algebraic point (its interval narrowed as the precision asks).
class Site {
 public:
  explicit Site(BigRat q) : q_(std::move(q)) {}
  explicit Site(Point* p) : point_(p) {}

  // f at the site, in a ball; false where the ball of its denominator holds 0 (at a point
  // where it is not 0, a higher precision separates it) or after a stop.
  bool frac(arb_ptr out, const Frac& f, slong prec) {
    if (!point_ || point_->exact()) {
      const BigRat& q = point_ ? point_->lo : q_;
      fmpq_t x, vn, vd;
      fmpq_init(x);
      fmpq_init(vn);
      fmpq_init(vd);
      fmpq_set_mpq(x, q.get());
      fmpq_poly_evaluate_fmpq(vn, f.num.get(), x);
      fmpq_poly_evaluate_fmpq(vd, f.den.get(), x);
      const bool ok = !fmpq_is_zero(vd);
      if (ok) {
        fmpq_div(vn, vn, vd);
        arb_set_fmpq(out, vn, prec);
      }
      fmpq_clear(x);
      fmpq_clear(vn);
      fmpq_clear(vd);
      return ok;
    }
    if (!narrow(prec)) return false;
    ArbBall x, vn, vd;
    ball(x, prec);
    arb_poly_t p;
    arb_poly_init(p);
    arb_poly_set_fmpq_poly(p, f.num.get(), prec);
    arb_poly_evaluate(vn, p, x, prec);
    arb_poly_set_fmpq_poly(p, f.den.get(), prec);
    arb_poly_evaluate(vd, p, x, prec);
    arb_poly_clear(p);
    if (arb_contains_zero(vd)) return false;
    arb_div(out, vn, vd, prec);
    return true;
  }

 private:
  // The interval of the point made narrower than 2^−prec.
  bool narrow(slong prec) {
    for (;;) {
      if (point_->exact()) return true;
      BigRat w = point_->hi - point_->lo;
      mpq_mul_2exp(w.get(), w.get(), static_cast<mp_bitcnt_t>(prec));
      if (mpz_cmp(mpq_numref(w.get()), mpq_denref(w.get())) <= 0) return true;
      if (!checkpoint_or_park()) return false;
      bisect(*point_);
    }
  }

  void ball(arb_ptr out, slong prec) {
    ArbBall lo, hi;
    arb_of_rational(lo, point_->lo, prec + 16);
    arb_of_rational(hi, point_->hi, prec + 16);
    arb_union(out, lo, hi, prec + 16);
  }

  BigRat q_;
  Point* point_ = nullptr;
};

// The radicals at a site: which are 0 (zero mask), which negative (imaginary), the rest positive.
struct RadicalSigns {
  std::uint32_t zero = 0, negative = 0;
};

// w at the site in a complex ball; false after a failed evaluation.
bool eval_elt(acb_ptr out, const Elt& w, Site& site, const std::vector<Frac>& r, const RadicalSigns& s, slong prec) {
  const int k = static_cast<int>(r.size());
  std::vector<AcbValue> y(static_cast<std::size_t>(k));
  ArbBall v;
  for (int j = 0; j < k; ++j) {
    const std::uint32_t bit = std::uint32_t{1} << j;
    acb_zero(y[static_cast<std::size_t>(j)]);
    if (s.zero & bit) continue;
    bool used = false;
    for (std::size_t t = 0; t < w.c.size() && !used; ++t) used = (t & bit) && !frac_zero(w.c[t]);
    if (!used) continue;
    if (!site.frac(v, r[static_cast<std::size_t>(j)], prec)) return false;
    arb_abs(v, v);
    arb_sqrtpos(v, v, prec);
    const acb_ptr yj = y[static_cast<std::size_t>(j)];
    arb_set((s.negative & bit) ? acb_imagref(yj) : acb_realref(yj), v);
  }
  acb_zero(out);
  AcbValue term;
  for (std::size_t t = 0; t < w.c.size(); ++t) {
    if (frac_zero(w.c[t]) || (t & s.zero)) continue;
    if (!site.frac(v, w.c[t], prec)) return false;
    acb_set_arb(term, v);
    for (std::uint32_t bits = static_cast<std::uint32_t>(t); bits != 0; bits &= bits - 1)
      acb_mul(term, term, y[static_cast<std::size_t>(std::countr_zero(bits))], prec);
    acb_add(out, out, term, prec);
  }
  return true;
}

// ---- The decision ---------------------------------------------------------------------------

enum class Target : std::uint8_t { Real, Positive, NonNegative, NonZero };

class Decider {
 public:
  Decider(const Tower& tower, Elt value, std::vector<Elt> divisors, Target target)
      : r_(tower.radicands()), tower_(tower), value_(std::move(value)), divisors_(std::move(divisors)),
        target_(target) {}

  std::optional<ParameterSet> run(Domain dom) {
    if (!critical_points(dom == Domain::Positive || dom == Domain::NonNegative || dom == Domain::NonZero))
      return std::nullopt;
    // The admissible values as a sequence of points and open gaps between them.
    bool any_in = false, all_in = true, undecided = false;
    const auto note = [&](std::optional<bool> in) {
      if (!in) {
        undecided = true;
        all_in = false;
        return;
      }
      if (*in) any_in = true;
      else all_in = false;
    };
    const BigRat zero;
    const auto walk = [&](bool from_zero, bool to_zero) -> bool {
      std::optional<BigRat> left;
      if (from_zero) left = zero;
      for (Point& p : points_) {
        const bool inside = (!from_zero || p.lo.sign() > 0) && (!to_zero || p.hi.sign() < 0);
        if (!inside) continue;
        if (!checkpoint_or_park()) return false;
        note(gap_in(left, p.lo));
        note(point_in(p));
        left = p.hi;
      }
      std::optional<BigRat> right;
      if (to_zero) right = zero;
      note(gap_in(left, right));
      return true;
    };
    switch (dom) {
      case Domain::Real:
        if (!walk(false, false)) return std::nullopt;
        break;
      case Domain::Positive:
        if (!walk(true, false)) return std::nullopt;
        break;
      case Domain::NonNegative: {
        Point origin{zero, zero, &linear_};
        note(point_in(origin));
        if (!walk(true, false)) return std::nullopt;
        break;
      }
      case Domain::NonZero:
        if (!walk(false, true) || !walk(true, false)) return std::nullopt;
        break;
      default: return std::nullopt;
    }
    if (pending_budget_error_slot()) return std::nullopt;
    if (!undecided && !any_in) return ParameterSet::Empty;
    if (!undecided && all_in) return ParameterSet::Whole;
    return ParameterSet::Neither;
  }

 private:
  // The irreducible factors of every polynomial whose real roots may change the answer, and
  // their real roots.
  bool critical_points(bool cut) {
    fmpz_poly_set_coeff_si(linear_.get(), 1, 1);
    std::vector<FlintPoly> polys;
    const auto add = [&](const Frac& f, bool numerator) {
      if (numerator && f.num.degree() > 0) polys.push_back(integer_part(f.num));
      if (f.den.degree() > 0) polys.push_back(integer_part(f.den));
    };
    for (const Frac& r : r_) add(r, true);
    for (const Elt& d : divisors_) {
      auto n = tower_.norm(d);
      if (!n || frac_zero(*n)) return false;
      add(*n, true);
    }
    for (const Frac& c : value_.c) add(c, false);
    if (!elt_is_zero(value_)) {
      auto n = tower_.norm(value_);
      if (!n || frac_zero(*n)) return false;  // dependent radicals
      add(*n, true);
    }
    // Where the radicals that are imaginary change (the roots of the radicands), the imaginary
    // part of the value is a different element: the norm of each that occurs.
    if (!r_.empty()) {
      std::vector<BigRat> tests;
      if (!radicand_test_points(tests)) return false;
      std::vector<std::uint32_t> masks;
      for (const BigRat& q : tests) {
        const std::uint32_t neg = negative_at(q);
        if (neg != 0 && std::find(masks.begin(), masks.end(), neg) == masks.end()) masks.push_back(neg);
      }
      for (std::uint32_t neg : masks) {
        const Elt im = elt_sub(value_, elt_conj(value_, neg));
        if (elt_is_zero(im)) continue;
        auto n = tower_.norm(im);
        if (!n || frac_zero(*n)) return false;
        add(*n, true);
      }
    }
    // Their irreducible factors, once each.
    slong total = 0;
    for (const FlintPoly& p : polys) {
      if (!checkpoint_or_park()) return false;
      auto f = p.factor();
      if (!f) return false;
      for (auto& [m, e] : f->factors) {
        (void)e;
        if (m.degree() < 1) continue;
        FlintPoly g = std::move(m);
        if (fmpz_sgn(fmpz_poly_lead(g.get())) < 0) fmpz_poly_neg(g.get(), g.get());
        if (std::any_of(factors_.begin(), factors_.end(), [&](const FlintPoly& h) { return h == g; })) continue;
        total += g.degree();
        if (total > kMaxCriticalDegree) return false;
        factors_.push_back(std::move(g));
      }
    }
    for (const FlintPoly& m : factors_) {
      auto roots = isolate_real_roots(m);
      if (!roots) {
        if (const auto& stop = roots.error().budget_error()) pending_budget_error_slot() = *stop;
        return false;
      }
      for (RationalInterval& iv : *roots) points_.push_back(Point{std::move(iv.lo), std::move(iv.hi), &m});
    }
    return separate(points_, cut);
  }

  // One rational point in each open interval between the real roots of the radicands.
  bool radicand_test_points(std::vector<BigRat>& out) {
    FlintPoly prod;
    fmpz_poly_one(prod.get());
    for (const Frac& r : r_) {
      for (const FlintQPoly* p : {&r.num, &r.den})
        if (p->degree() > 0) fmpz_poly_mul(prod.get(), prod.get(), integer_part(*p).get());
    }
    if (prod.degree() > kMaxCriticalDegree) return false;
    if (prod.degree() < 1) {
      out.push_back(BigRat());
      return true;
    }
    FlintPoly sqf;
    fmpz_poly_squarefree_part(sqf.get(), prod.get());
    auto roots = isolate_real_roots(sqf);
    if (!roots) {
      if (const auto& stop = roots.error().budget_error()) pending_budget_error_slot() = *stop;
      return false;
    }
    std::vector<Point> pts;
    for (RationalInterval& iv : *roots) pts.push_back(Point{std::move(iv.lo), std::move(iv.hi), &sqf});
    if (!separate(pts, false)) return false;
    const BigRat one = BigRat::from_i64(1);
    out.push_back(pts.empty() ? BigRat() : pts.front().lo - one);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) out.push_back(midpoint(pts[i].hi, pts[i + 1].lo));
    if (!pts.empty()) out.push_back(pts.back().hi + one);
    return true;
  }

  // The radicals with a negative radicand at the rational q (not a root or pole of any).
  std::uint32_t negative_at(const BigRat& q) const {
    std::uint32_t mask = 0;
    for (std::size_t j = 0; j < r_.size(); ++j) {
      const int sn = fmpq_poly_sign_at(r_[j].num, q), sd = fmpq_poly_sign_at(r_[j].den, q);
      if (sn * sd < 0) mask |= std::uint32_t{1} << j;
    }
    return mask;
  }

  static int fmpq_poly_sign_at(const FlintQPoly& p, const BigRat& q) {
    fmpq_t x, v;
    fmpq_init(x);
    fmpq_init(v);
    fmpq_set_mpq(x, q.get());
    fmpq_poly_evaluate_fmpq(v, p.get(), x);
    const int s = fmpq_sgn(v);
    fmpq_clear(x);
    fmpq_clear(v);
    return s;
  }

  // Whether the value lies in the target at the admissible points of the open interval
  // (left, right) (an absent end is infinite), which holds no critical point.
  std::optional<bool> gap_in(const std::optional<BigRat>& left, const std::optional<BigRat>& right) {
    BigRat q;
    const BigRat one = BigRat::from_i64(1);
    if (left && right) q = midpoint(*left, *right);
    else if (left) q = *left + one;
    else if (right) q = *right - one;
    RadicalSigns s;
    s.negative = negative_at(q);
    // Non-real throughout when its imaginary part is a non-zero element: its zeros are critical.
    if (s.negative != 0 && !elt_is_zero(elt_sub(value_, elt_conj(value_, s.negative)))) return false;
    if (target_ == Target::Real) return true;
    if (elt_is_zero(value_)) return target_ == Target::NonNegative;
    if (target_ == Target::NonZero) return true;
    Site site(q);
    const std::optional<int> sign = real_sign(value_, site, s);
    if (!sign) return std::nullopt;
    return *sign > 0;
  }

  // The sign of the real part of w at the site, once a ball separates it from 0.
  std::optional<int> real_sign(const Elt& w, Site& site, const RadicalSigns& s) {
    AcbValue v;
    for (slong prec = kStartPrec; prec <= kMaxPrec; prec *= 2) {
      if (!checkpoint_or_park()) return std::nullopt;
      if (!eval_elt(v, w, site, r_, s, prec)) continue;  // a denominator's ball still holds 0
      const acb_srcptr z = v;
      if (arb_is_positive(acb_realref(z))) return 1;
      if (arb_is_negative(acb_realref(z))) return -1;
    }
    return std::nullopt;
  }

  // Whether w vanishes at the point (the radicals of s.zero being 0 there): a ball that
  // excludes 0 says no; one within the least modulus of the non-zero eigenvalues of
  // multiplication by w says yes.
  std::optional<bool> zero_at(const Elt& w, Point& p, const RadicalSigns& s) {
    const Elt wz = elt_without(w, s.zero);
    if (elt_is_zero(wz)) return true;
    Site site(&p);
    AcbValue v;
    for (slong prec = kStartPrec; prec <= 2 * kStartPrec; prec *= 2) {
      if (!checkpoint_or_park()) return std::nullopt;
      if (!eval_elt(v, wz, site, r_, s, prec)) continue;
      if (!acb_contains_zero(v)) return false;
    }
    FlintQPoly chi;
    if (!char_poly(chi, wz, *p.m, s.zero)) return std::nullopt;
    const slong n = chi.degree();
    slong low = 0;
    fmpq_t c, lowest, top;
    fmpq_init(c);
    fmpq_init(lowest);
    fmpq_init(top);
    for (; low <= n; ++low) {
      fmpq_poly_get_coeff_fmpq(c, chi.get(), low);
      if (!fmpq_is_zero(c)) break;
    }
    std::optional<bool> out;
    if (low == 0) out = false;  // no eigenvalue is 0
    else if (low == n) out = true;  // every eigenvalue is 0
    else {
      // |λ| ≥ |q_l|/(|q_l| + max_{i>l} |q_i|) for every non-zero eigenvalue λ.
      fmpq_abs(lowest, c);
      for (slong i = low + 1; i <= n; ++i) {
        fmpq_poly_get_coeff_fmpq(c, chi.get(), i);
        fmpq_abs(c, c);
        if (fmpq_cmp(c, top) > 0) fmpq_set(top, c);
      }
      fmpq_add(top, top, lowest);
      fmpq_div(lowest, lowest, top);
      ArbBall bound, mod;
      for (slong prec = kStartPrec; prec <= kMaxPrec && !out; prec *= 2) {
        if (!checkpoint_or_park()) break;
        if (!eval_elt(v, wz, site, r_, s, prec)) continue;
        if (!acb_contains_zero(v)) {
          out = false;
          break;
        }
        arb_set_fmpq(bound, lowest, prec);
        acb_abs(mod, v, prec);
        if (arb_lt(mod, bound)) out = true;
      }
    }
    fmpq_clear(c);
    fmpq_clear(lowest);
    fmpq_clear(top);
    return out;
  }

  // The characteristic polynomial of multiplication by w on Q[a]/(m)[y_J]/(y_j² − r_j), J the
  // radicals outside `zero`; false when a coefficient's denominator vanishes at a root of m or
  // the dimension is beyond the bound.
  bool char_poly(FlintQPoly& out, const Elt& w, const FlintPoly& m, std::uint32_t zero) {
    const slong deg = m.degree();
    std::vector<int> live;  // radical j → its bit in the compressed masks, or −1
    std::vector<int> bit_of(r_.size(), -1);
    for (std::size_t j = 0; j < r_.size(); ++j)
      if (!(zero & (std::uint32_t{1} << j))) {
        bit_of[j] = static_cast<int>(live.size());
        live.push_back(static_cast<int>(j));
      }
    const std::size_t blocks = std::size_t{1} << live.size();
    const slong dim = deg * static_cast<slong>(blocks);
    if (dim > kMaxAlgebra) return false;
    FlintQPoly mq;
    fmpq_poly_set_fmpz_poly(mq.get(), m.get());
    // f mod m, its denominator inverted modulo m.
    const auto reduce = [&](const Frac& f, FlintQPoly& res) {
      FlintQPoly g, inv, t;
      fmpq_poly_xgcd(g.get(), inv.get(), t.get(), f.den.get(), mq.get());
      if (g.degree() != 0) return false;
      fmpq_poly_mul(res.get(), f.num.get(), inv.get());
      fmpq_poly_rem(res.get(), res.get(), mq.get());
      return true;
    };
    std::vector<FlintQPoly> radicand(live.size());
    for (std::size_t i = 0; i < live.size(); ++i)
      if (!reduce(r_[static_cast<std::size_t>(live[i])], radicand[i])) return false;
    std::vector<std::pair<std::size_t, FlintQPoly>> terms;  // compressed mask, coefficient mod m
    for (std::size_t t = 0; t < w.c.size(); ++t) {
      if (frac_zero(w.c[t]) || (t & zero)) continue;
      std::size_t mask = 0;
      for (std::size_t j = 0; j < r_.size(); ++j)
        if (t & (std::size_t{1} << j)) mask |= std::size_t{1} << bit_of[j];
      FlintQPoly c;
      if (!reduce(w.c[t], c)) return false;
      terms.emplace_back(mask, std::move(c));
    }
    fmpq_mat_t mat;
    fmpq_mat_init(mat, dim, dim);
    FlintQPoly prod;
    fmpq_t coeff;
    fmpq_init(coeff);
    bool ok = true;
    for (std::size_t s = 0; s < blocks && ok; ++s) {
      for (slong i = 0; i < deg && ok; ++i) {
        if (!checkpoint_or_park()) {
          ok = false;
          break;
        }
        const slong col = static_cast<slong>(s) * deg + i;
        for (const auto& [t, c] : terms) {
          fmpq_poly_shift_left(prod.get(), c.get(), i);
          for (std::size_t both = s & t; both != 0; both &= both - 1)
            fmpq_poly_mul(prod.get(), prod.get(), radicand[static_cast<std::size_t>(std::countr_zero(both))].get());
          fmpq_poly_rem(prod.get(), prod.get(), mq.get());
          const slong row0 = static_cast<slong>(s ^ t) * deg;
          for (slong l = 0; l <= prod.degree(); ++l) {
            fmpq_poly_get_coeff_fmpq(coeff, prod.get(), l);
            fmpq_add(fmpq_mat_entry(mat, row0 + l, col), fmpq_mat_entry(mat, row0 + l, col), coeff);
          }
        }
      }
    }
    if (ok) fmpq_mat_charpoly(out.get(), mat);
    fmpq_clear(coeff);
    fmpq_mat_clear(mat);
    return ok;
  }

  // Whether the value is defined and lies in the target at the point.
  std::optional<bool> point_in(Point& p) {
    const FlintPoly& m = *p.m;
    RadicalSigns s;
    for (std::size_t j = 0; j < r_.size(); ++j) {
      const Frac& r = r_[j];
      if (r.den.degree() > 0 && divides(m, integer_part(r.den))) return false;  // a pole of the radicand
      if (r.num.degree() > 0 && divides(m, integer_part(r.num))) s.zero |= std::uint32_t{1} << j;
    }
    // The signs of the other radicands, non-zero there.
    for (std::size_t j = 0; j < r_.size(); ++j) {
      const std::uint32_t bit = std::uint32_t{1} << j;
      if (s.zero & bit) continue;
      Site site(&p);
      ArbBall v;
      std::optional<int> sign;
      for (slong prec = kStartPrec; prec <= kMaxPrec && !sign; prec *= 2) {
        if (!checkpoint_or_park()) return std::nullopt;
        if (!site.frac(v, r_[j], prec)) continue;
        if (arb_is_positive(v)) sign = 1;
        else if (arb_is_negative(v)) sign = -1;
      }
      if (!sign) return std::nullopt;
      if (*sign < 0) s.negative |= bit;
    }
    // Defined: every divisor non-zero there (its coefficients finite).
    const auto finite = [&](const Elt& w) {
      for (std::size_t t = 0; t < w.c.size(); ++t)
        if (!frac_zero(w.c[t]) && !(t & s.zero) && w.c[t].den.degree() > 0 && divides(m, integer_part(w.c[t].den)))
          return false;
      return true;
    };
    for (const Elt& d : divisors_) {
      if (!finite(d)) return std::nullopt;
      const auto z = zero_at(d, p, s);
      if (!z) return std::nullopt;
      if (*z) return false;
    }
    if (!finite(value_)) return std::nullopt;
    const Elt v = elt_without(value_, s.zero);
    if (s.negative != 0) {
      const Elt im = elt_sub(v, elt_conj(v, s.negative));
      if (!elt_is_zero(im)) {
        const auto z = zero_at(im, p, s);
        if (!z) return std::nullopt;
        if (!*z) return false;  // not real
      }
    }
    if (target_ == Target::Real) return true;
    const auto z = zero_at(v, p, s);
    if (!z) return std::nullopt;
    if (*z) return target_ == Target::NonNegative;
    if (target_ == Target::NonZero) return true;
    Site site(&p);
    const std::optional<int> sign = real_sign(v, site, s);
    if (!sign) return std::nullopt;
    return *sign > 0;
  }

  const std::vector<Frac>& r_;
  const Tower& tower_;
  Elt value_;
  std::vector<Elt> divisors_;
  Target target_;
  std::vector<FlintPoly> factors_;
  std::vector<Point> points_;
  FlintPoly linear_;  // a, the polynomial of the point 0
};

}  // namespace
}  // namespace radical_membership_impl

std::optional<ParameterSet> one_parameter_membership(const ExprPool& pool, ExprId e, Domain d) {
  using namespace radical_membership_impl;
  Target target;
  switch (d) {
    case Domain::Real: target = Target::Real; break;
    case Domain::Positive: target = Target::Positive; break;
    case Domain::NonNegative: target = Target::NonNegative; break;
    case Domain::NonZero: target = Target::NonZero; break;
    default: return std::nullopt;
  }
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  if (symbols.size() != 1) return std::nullopt;
  const ExprId a = symbols[0];
  const Domain dom = pool.symbol_domain(a);
  if (dom != Domain::Real && dom != Domain::Positive && dom != Domain::NonNegative && dom != Domain::NonZero)
    return std::nullopt;
  // |a| is a itself over a non-negative a. Over a real or non-zero a, a value in which the
  // parameter occurs only as |a| is a function of t = |a|, which takes exactly the values t ≥ 0
  // (t > 0 for a ≠ 0): the set of parameter values that put it in d is empty, or all of them,
  // exactly when that of t is.
  {
    const ExprId abs_a = pool.intern_func("abs", std::span<const ExprId>(&a, 1));
    const bool nonnegative = dom == Domain::Positive || dom == Domain::NonNegative;
    const ExprId t = nonnegative ? a
                                 : pool.intern_symbol("\u27e8|" + std::string(pool.symbol_name(a)) + "|\u27e9",
                                                      dom == Domain::Real ? Domain::NonNegative : Domain::Positive, true);
    if (const auto in_t = subs(pool, e, SubsMap{{abs_a, t}}); in_t && *in_t != e) {
      IdList left;
      collect_free_symbols(pool, *in_t, left);
      if (left.size() == 1 && left[0] == t) return one_parameter_membership(pool, *in_t, d);
    }
  }
  Reader reader(pool, a);
  if (!reader.collect(e, kReadDepth)) return std::nullopt;
  auto value = reader.read(e, kReadDepth);
  if (!value) return std::nullopt;
  // Divisors read before every radical was known have fewer coefficients: pad them.
  std::vector<Elt> divisors;
  for (const Elt& dv : reader.divisors()) {
    Elt full = elt_zero(reader.tower().k());
    for (std::size_t t = 0; t < dv.c.size() && t < full.c.size(); ++t) full.c[t] = dv.c[t];
    divisors.push_back(std::move(full));
  }
  Decider decider(reader.tower(), std::move(*value), std::move(divisors), target);
  return decider.run(dom);
}

}  // namespace talvoro
