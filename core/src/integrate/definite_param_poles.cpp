// Poles that parameters put into a fixed interval of integration, located exactly.
//
// An integrand with parameters has poles that move with them: 1/(x − 2a) has its pole at 2a,
// inside [5, 6] for 5/2 ≤ a ≤ 3, where the integral diverges, while log|6 − 2a| − log|5 − 2a|
// would be returned for every a. The poles of a negative power of B are the real zeros in x of B,
// a polynomial in x and the parameters; whether one lies in [lo, hi] for an admissible value of
// a parameter a is decided exactly. For fixed a the zeros of B(·, a) in [lo, hi] change in number
// only where a zero crosses an end (B(lo, a) = 0 or B(hi, a) = 0), two zeros meet (the
// discriminant in x vanishes) or one escapes to infinity (the leading coefficient in x
// vanishes). Between those critical values of a the count is that of one rational sample; at a
// rational critical value it is counted exactly. A zero at an irrational critical value that no
// neighbouring stretch holds is a double zero touching the interval from outside the real line,
// which lies on the curve B = ∂B/∂x = 0: where the resultant in a of the two has no root in
// [lo, hi], there is none. Several parameters are taken one at a time with the others set to
// sample values, and shown free of poles by a range enclosure of B over the box.
//
// A value of the parameters with a zero inside is checked by the blow-up scan of the integrand
// at those values, which decides the pole exactly (a zero cancelled by the numerator is none),
// and the refusal is that of the parameter probe at that value.
#include <algorithm>
#include <cmath>
#include <memory>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <fmt/format.h>
#include <mpfr.h>

#include "assume/assumptions.hpp"
#include "assume/real_range.hpp"
#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/coeff.hpp"
#include "poly/real_roots.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// Sizes beyond which the exact analysis is not attempted (the sampled probe still runs).
constexpr slong kParpoleMaxDegree = 16;
constexpr std::size_t kParpoleMaxTerms = 256;

struct ParpoleCtx {
  fmpq_mpoly_ctx_t ctx;
  explicit ParpoleCtx(slong n) { fmpq_mpoly_ctx_init(ctx, n, ORD_LEX); }
  ~ParpoleCtx() { fmpq_mpoly_ctx_clear(ctx); }
  ParpoleCtx(const ParpoleCtx&) = delete;
  ParpoleCtx& operator=(const ParpoleCtx&) = delete;
};

class ParpolePoly {
 public:
  explicit ParpolePoly(const ParpoleCtx& c) : ctx_(c.ctx) { fmpq_mpoly_init(p_, ctx_); }
  ParpolePoly(const ParpolePoly& o) : ctx_(o.ctx_) {
    fmpq_mpoly_init(p_, ctx_);
    fmpq_mpoly_set(p_, o.p_, ctx_);
  }
  ParpolePoly& operator=(const ParpolePoly&) = delete;
  ~ParpolePoly() { fmpq_mpoly_clear(p_, ctx_); }
  fmpq_mpoly_struct* get() { return p_; }
  const fmpq_mpoly_struct* get() const { return p_; }
  const fmpq_mpoly_ctx_struct* ctx() const { return ctx_; }
  slong degree(slong var) const { return fmpq_mpoly_degree_si(p_, var, ctx_); }
  bool is_zero() const { return fmpq_mpoly_is_zero(p_, ctx_) != 0; }

 private:
  const fmpq_mpoly_ctx_struct* ctx_;
  fmpq_mpoly_t p_;
};

struct ParpoleQPoly {
  fmpq_poly_t p;
  ParpoleQPoly() { fmpq_poly_init(p); }
  ~ParpoleQPoly() { fmpq_poly_clear(p); }
  ParpoleQPoly(const ParpoleQPoly&) = delete;
  ParpoleQPoly& operator=(const ParpoleQPoly&) = delete;
};

struct ParpoleFmpq {
  fmpq_t v;
  ParpoleFmpq() { fmpq_init(v); }
  explicit ParpoleFmpq(const BigRat& q) {
    fmpq_init(v);
    fmpq_set_mpq(v, q.get());
  }
  ~ParpoleFmpq() { fmpq_clear(v); }
  ParpoleFmpq(const ParpoleFmpq&) = delete;
  ParpoleFmpq& operator=(const ParpoleFmpq&) = delete;
};

// The f64 nearest to q (mpq_get_d truncates: 27/10 would read 2.6999999999999997).
double parpole_f64(const BigRat& q) {
  mpfr_t t;
  mpfr_init2(t, 64);
  mpfr_set_q(t, q.get(), MPFR_RNDN);
  const double v = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return v;
}

// The polynomial of the expression over [x, parameters] (its numerator once it is brought to one
// fraction: a denominator in the parameters only changes no zero in x); nothing when it is not
// a rational function of those symbols or exceeds the sizes of the analysis.
std::optional<ParpolePoly> parpole_polynomial(const ExprPool& pool, ExprId B, const IdList& vars,
                                              const ParpoleCtx& ctx) {
  if (expansion_size_estimate(pool, B) > 1e6) return std::nullopt;
  auto rf = rational_function_from_expr(pool, B, vars);
  if (!rf || rf->second.size() != vars.size()) return std::nullopt;
  const MultiPoly& N = rf->first.numer;
  if (N.terms.size() > kParpoleMaxTerms) return std::nullopt;
  ParpolePoly out(ctx);
  std::vector<ulong> exp(vars.size(), 0);
  ParpoleFmpq c;
  for (const auto& [e, coeff] : N.terms) {
    for (std::size_t i = 0; i < vars.size(); ++i) {
      exp[i] = i < e.size() ? e[i] : 0;
      if (exp[i] > static_cast<ulong>(kParpoleMaxDegree)) return std::nullopt;
    }
    const CoeffView view(coeff);
    fmpz_set_mpz(fmpq_numref(c.v), view.get());
    fmpz_one(fmpq_denref(c.v));
    fmpq_mpoly_set_coeff_fmpq_ui(out.get(), c.v, exp.data(), ctx.ctx);
  }
  return out;
}

// B without its content in the parameters and without repeated factors in x: the same zeros in x
// for every value of the parameters at which B(·, a) is not identically zero.
bool parpole_normalise(ParpolePoly& B) {
  const fmpq_mpoly_ctx_struct* ctx = B.ctx();
  slong xvar[1] = {0};
  ParpolePoly g(B);
  if (!fmpq_mpoly_content_vars(g.get(), B.get(), xvar, 1, ctx)) return false;
  if (!g.is_zero() && !fmpq_mpoly_divides(B.get(), B.get(), g.get(), ctx)) return false;
  ParpolePoly d(B), h(B);
  fmpq_mpoly_derivative(d.get(), B.get(), 0, ctx);
  if (!fmpq_mpoly_gcd(h.get(), B.get(), d.get(), ctx)) return false;
  if (h.degree(0) > 0 && !fmpq_mpoly_divides(B.get(), B.get(), h.get(), ctx)) return false;
  return true;
}

// A polynomial of B's context that involves only the variable `var`, as an integer polynomial
// (the numerator of its rational form); nothing when another variable occurs.
std::optional<FlintPoly> parpole_univariate(const ParpolePoly& P, slong var) {
  ParpoleQPoly q;
  if (!fmpq_mpoly_get_fmpq_poly(q.p, P.get(), var, P.ctx())) return std::nullopt;
  FlintPoly out;
  fmpq_poly_get_numerator(out.get(), q.p);
  return out;
}

int parpole_sign_at(const FlintPoly& p, const BigRat& q) {
  ParpoleFmpq a(q), v;
  fmpz_poly_evaluate_fmpq(v.v, p.get(), a.v);
  return fmpq_sgn(v.v);
}

// An isolating interval of a root of a square-free p halved until it lies within (lo, hi) or
// outside [lo, hi] (an irrational root is neither end; at most 200 halvings).
RationalInterval parpole_refine(const FlintPoly& p, RationalInterval iv, const BigRat& lo, const BigRat& hi) {
  const BigRat half = BigRat::from_i64(1, 2);
  for (int i = 0; i < 200 && !(iv.lo == iv.hi); ++i) {
    const bool in = compare(iv.lo, lo) > 0 && compare(iv.hi, hi) < 0;
    const bool out = compare(iv.hi, lo) < 0 || compare(iv.lo, hi) > 0;
    if (in || out) break;
    BigRat mid = (iv.lo + iv.hi) * half;
    const int sl = parpole_sign_at(p, iv.lo), sm = parpole_sign_at(p, mid);
    if (sm == 0) return RationalInterval{mid, mid};
    (sm == sl ? iv.lo : iv.hi) = std::move(mid);
  }
  return iv;
}

// The half of an isolating interval of a root of the square-free p that holds the root.
void parpole_halve(const FlintPoly& p, RationalInterval& iv) {
  if (iv.lo == iv.hi) return;
  BigRat mid = (iv.lo + iv.hi) * BigRat::from_i64(1, 2);
  const int sl = parpole_sign_at(p, iv.lo), sm = parpole_sign_at(p, mid);
  if (sm == 0) iv = RationalInterval{mid, mid};
  else (sm == sl ? iv.lo : iv.hi) = std::move(mid);
}

// Where the zeros of a univariate polynomial lie relative to [lo, hi]: strictly inside, only at an
// end, or nowhere on it. Unknown when the isolation fails.
enum class ParpoleWhere : std::uint8_t { Inside, AtEnd, None, Unknown };

ParpoleWhere parpole_zeros_on(const FlintPoly& p, const BigRat& lo, const BigRat& hi) {
  if (p.degree() < 1) return ParpoleWhere::None;
  auto roots = isolate_real_roots(p);
  if (!roots) return ParpoleWhere::Unknown;
  FlintPoly sq = p;
  {
    FlintPoly d = p.derivative();
    FlintPoly g = FlintPoly::gcd(p, d);
    if (g.degree() >= 1) sq = FlintPoly::divide(p, g);
  }
  bool at_end = false;
  for (const RationalInterval& iv0 : *roots) {
    const RationalInterval iv = parpole_refine(sq, iv0, lo, hi);
    if (iv.lo == iv.hi) {
      const int cl = compare(iv.lo, lo), ch = compare(iv.lo, hi);
      if (cl > 0 && ch < 0) return ParpoleWhere::Inside;
      if (cl == 0 || ch == 0) at_end = true;
      continue;
    }
    if (compare(iv.lo, lo) > 0 && compare(iv.hi, hi) < 0) return ParpoleWhere::Inside;
    if (!(compare(iv.hi, lo) < 0 || compare(iv.lo, hi) > 0)) return ParpoleWhere::Unknown;
  }
  return at_end ? ParpoleWhere::AtEnd : ParpoleWhere::None;
}

// The values a parameter may take: an interval of the line (ends open or closed, absent when
// infinite), the integers of it, or the line itself standing in for the complex plane (which
// holds the real values, so a real value with a pole inside counts, but no range shows there is
// none).
struct ParpoleDomain {
  std::optional<BigRat> lo, hi;
  bool lo_open = true, hi_open = true;
  bool integer = false;
  bool complex = false;
  bool exclude_zero = false;

  bool admits(const BigRat& v) const {
    if (lo && (compare(v, *lo) < 0 || (lo_open && compare(v, *lo) == 0))) return false;
    if (hi && (compare(v, *hi) > 0 || (hi_open && compare(v, *hi) == 0))) return false;
    if (exclude_zero && v.sign() == 0) return false;
    if (integer && !v.is_integer()) return false;
    return true;
  }
};

ParpoleDomain parpole_domain(const ExprPool& pool, ExprId p) {
  ParpoleDomain d;
  switch (pool.symbol_domain(p)) {
    case Domain::Positive: d.lo = BigRat::from_i64(0); break;
    case Domain::NonNegative:
      d.lo = BigRat::from_i64(0);
      d.lo_open = false;
      break;
    case Domain::NonZero: d.exclude_zero = true; break;
    case Domain::Integer: d.integer = true; break;
    case Domain::Complex: d.complex = true; break;
    default: break;
  }
  // What the ambient assumptions say of the sign of p.
  if (!d.complex)
    if (const SignVerdict s = with_ambient_facts(pool, p)) {
      const BigRat zero = BigRat::from_i64(0);
      if (*s == Sign::Positive && !(d.lo && d.lo->sign() >= 0 && d.lo_open)) {
        d.lo = zero;
        d.lo_open = true;
      } else if (*s == Sign::Negative) {
        d.hi = zero;
        d.hi_open = true;
      } else if (*s == Sign::Zero) {
        d.lo = zero;
        d.hi = zero;
        d.lo_open = d.hi_open = false;
      }
    }
  return d;
}

// The rational with the fewest decimal digits strictly inside (u, v) (either end absent for an
// unbounded side), nearest to the middle among those; an integer next to the finite end of an
// unbounded stretch.
BigRat parpole_decimal_between(const std::optional<BigRat>& u, const std::optional<BigRat>& v) {
  if (!u && !v) return BigRat::from_i64(0);
  if (!u || !v) {
    const BigRat& e = u ? *u : *v;
    mpz_t z;
    mpz_init(z);
    if (u) mpz_fdiv_q(z, mpq_numref(e.get()), mpq_denref(e.get()));
    else mpz_cdiv_q(z, mpq_numref(e.get()), mpq_denref(e.get()));
    u ? mpz_add_ui(z, z, 1) : mpz_sub_ui(z, z, 1);
    BigRat out;
    mpq_set_z(out.get(), z);
    mpz_clear(z);
    return out;
  }
  const BigRat mid = (*u + *v) * BigRat::from_i64(1, 2);
  mpz_t scale, lo_n, hi_n, best;
  mpz_inits(scale, lo_n, hi_n, best, nullptr);
  mpz_set_ui(scale, 1);
  std::optional<BigRat> out;
  for (int digits = 0; digits < 40 && !out; ++digits) {
    // The multiples k/10^digits with u < k/10^digits < v: k from floor(u·10^d) + 1 to ceil(v·10^d) − 1.
    BigRat us = *u, vs = *v;
    mpz_mul(mpq_numref(us.get()), mpq_numref(us.get()), scale);
    mpq_canonicalize(us.get());
    mpz_mul(mpq_numref(vs.get()), mpq_numref(vs.get()), scale);
    mpq_canonicalize(vs.get());
    mpz_fdiv_q(lo_n, mpq_numref(us.get()), mpq_denref(us.get()));
    mpz_add_ui(lo_n, lo_n, 1);
    mpz_cdiv_q(hi_n, mpq_numref(vs.get()), mpq_denref(vs.get()));
    mpz_sub_ui(hi_n, hi_n, 1);
    if (mpz_cmp(lo_n, hi_n) <= 0) {
      // The multiple nearest to the middle.
      BigRat ms = mid;
      mpz_mul(mpq_numref(ms.get()), mpq_numref(ms.get()), scale);
      mpq_canonicalize(ms.get());
      mpz_fdiv_q(best, mpq_numref(ms.get()), mpq_denref(ms.get()));
      if (mpz_cmp(best, lo_n) < 0) mpz_set(best, lo_n);
      if (mpz_cmp(best, hi_n) > 0) mpz_set(best, hi_n);
      BigRat r;
      mpq_set_num(r.get(), best);
      mpq_set_den(r.get(), scale);
      mpq_canonicalize(r.get());
      out = std::move(r);
    }
    mpz_mul_ui(scale, scale, 10);
  }
  mpz_clears(scale, lo_n, hi_n, best, nullptr);
  if (out) return *out;
  return mid;
}

// A value of the parameters, exact, and where B(·, value) has its zero: strictly inside, or at an
// end of [lo, hi].
struct ParpoleWitness {
  std::vector<std::pair<ExprId, BigRat>> values;
  bool inside = true;
};

// The outcome for one parameter: the values with a zero on [lo, hi] that were found (the first
// ones strictly inside), whether none exists (proved), or neither was settled.
struct ParpoleVerdict {
  std::vector<BigRat> inside, at_end;
  bool none = false;
  std::string unsettled;  // why neither was shown
};

// B(·, a) at the rational a as an integer polynomial in x.
std::optional<FlintPoly> parpole_at(const ParpolePoly& B, slong var, const BigRat& a) {
  ParpolePoly s(B);
  ParpoleFmpq av(a);
  if (!fmpq_mpoly_evaluate_one_fmpq(s.get(), B.get(), var, av.v, B.ctx())) return std::nullopt;
  return parpole_univariate(s, 0);
}

// The decision for one parameter (the variable `var` of B's context; every other parameter is
// already replaced by a value), B normalised.
ParpoleVerdict parpole_one_parameter(const ParpolePoly& B, slong var, const ParpoleDomain& dom, const BigRat& lo,
                                     const BigRat& hi) {
  ParpoleVerdict out;
  const fmpq_mpoly_ctx_struct* ctx = B.ctx();
  const slong dx = B.degree(0);
  if (dx < 1) {
    out.none = true;
    return out;
  }
  // The critical polynomials in a.
  std::vector<FlintPoly> critical;
  std::vector<char> crossing;  // B(lo, a) and B(hi, a): a zero at an end of the interval
  const auto add_critical = [&](const ParpolePoly& P, bool at_end) {
    if (P.is_zero()) return false;
    auto u = parpole_univariate(P, var);
    if (!u) return false;
    if (u->degree() >= 1) {
      critical.push_back(std::move(*u));
      crossing.push_back(at_end ? 1 : 0);
    }
    return true;
  };
  for (const BigRat* end : {&lo, &hi}) {
    ParpolePoly e(B);
    ParpoleFmpq ev(*end);
    if (!fmpq_mpoly_evaluate_one_fmpq(e.get(), B.get(), 0, ev.v, ctx)) {
      out.unsettled = "its value at an end of the interval could not be formed";
      return out;
    }
    if (e.is_zero()) {
      // A zero at the end for every value of the parameter.
      for (const BigRat& v : {BigRat::from_i64(1), BigRat::from_i64(2), BigRat::from_i64(0), BigRat::from_i64(-1)})
        if (dom.admits(v)) {
          out.at_end.push_back(v);
          break;
        }
      if (out.at_end.empty()) out.unsettled = "it vanishes at an end of the interval";
      return out;
    }
    add_critical(e, true);
  }
  {
    ParpolePoly lc(B);
    slong xs[1] = {0};
    ulong es[1] = {static_cast<ulong>(dx)};
    fmpq_mpoly_get_coeff_vars_ui(lc.get(), B.get(), xs, es, 1, ctx);
    if (!add_critical(lc, false)) {
      out.unsettled = "its leading coefficient in x is no polynomial in the parameter";
      return out;
    }
  }
  if (dx >= 2) {
    ParpolePoly disc(B);
    if (!fmpq_mpoly_discriminant(disc.get(), B.get(), 0, ctx) || !add_critical(disc, false)) {
      out.unsettled = "its discriminant in x could not be formed";
      return out;
    }
  }
  // The ends of the parameter's interval are critical values too.
  FlintPoly all;
  fmpz_poly_one(all.get());
  for (const FlintPoly& c : critical) fmpz_poly_mul(all.get(), all.get(), c.get());
  if ((dom.lo && dom.lo->sign() == 0) || (dom.hi && dom.hi->sign() == 0) || dom.exclude_zero) {
    FlintPoly t;
    fmpz_poly_set_coeff_si(t.get(), 1, 1);
    fmpz_poly_mul(all.get(), all.get(), t.get());
  }
  std::vector<RationalInterval> roots;
  if (all.degree() >= 1) {
    FlintPoly d = all.derivative();
    FlintPoly g = FlintPoly::gcd(all, d);
    if (g.degree() >= 1) all = FlintPoly::divide(all, g);
    auto r = isolate_real_roots(all);
    if (!r) {
      out.unsettled = "the real roots of its critical polynomial could not be isolated";
      return out;
    }
    roots = std::move(*r);
    // Disjoint with room between neighbours.
    for (std::size_t i = 0; i + 1 < roots.size(); ++i) {
      for (int it = 0; it < 200 && compare(roots[i].hi, roots[i + 1].lo) >= 0; ++it) {
        parpole_halve(all, roots[i]);
        parpole_halve(all, roots[i + 1]);
      }
      if (compare(roots[i].hi, roots[i + 1].lo) >= 0) {
        out.unsettled = "its critical values could not be separated";
        return out;
      }
    }
  }
  // The stretches between the critical values, one rational sample each (an integer one for an
  // integer parameter).
  const auto cell_sample = [&](const std::optional<BigRat>& u, const std::optional<BigRat>& v) -> std::optional<BigRat> {
    if (dom.integer) {
      mpz_t z;
      mpz_init(z);
      std::optional<BigRat> r;
      BigRat c;
      if (u) {
        mpz_fdiv_q(z, mpq_numref(u->get()), mpq_denref(u->get()));
        mpz_add_ui(z, z, 1);
      } else if (v) {
        mpz_cdiv_q(z, mpq_numref(v->get()), mpq_denref(v->get()));
        mpz_sub_ui(z, z, 1);
      }
      mpq_set_z(c.get(), z);
      mpz_clear(z);
      if (!v || compare(c, *v) < 0) r = std::move(c);
      return r;
    }
    return parpole_decimal_between(u, v);
  };
  bool unsettled_point = false;
  for (std::size_t i = 0; i <= roots.size(); ++i) {
    if (!integration_budget_check()) {
      out.unsettled = "the budget stopped the analysis";
      return out;
    }
    std::optional<BigRat> u, v;
    if (i > 0) u = roots[i - 1].hi;
    if (i < roots.size()) v = roots[i].lo;
    auto s = cell_sample(u, v);
    if (!s || !dom.admits(*s)) continue;
    auto p = parpole_at(B, var, *s);
    if (!p) continue;
    switch (parpole_zeros_on(*p, lo, hi)) {
      case ParpoleWhere::Inside: out.inside.push_back(*s); break;
      case ParpoleWhere::AtEnd: out.at_end.push_back(*s); break;
      case ParpoleWhere::Unknown: unsettled_point = true; break;
      case ParpoleWhere::None: break;
    }
  }
  // The critical values themselves: a rational one exactly; an irrational one is remembered.
  bool irrational_critical = false;
  for (const RationalInterval& iv : roots) {
    if (iv.lo == iv.hi) {
      if (!dom.admits(iv.lo)) continue;
      auto p = parpole_at(B, var, iv.lo);
      if (!p) continue;
      switch (parpole_zeros_on(*p, lo, hi)) {
        case ParpoleWhere::Inside: out.inside.push_back(iv.lo); break;
        case ParpoleWhere::AtEnd: out.at_end.push_back(iv.lo); break;
        case ParpoleWhere::Unknown: unsettled_point = true; break;
        case ParpoleWhere::None: break;
      }
      continue;
    }
    if (dom.integer || (dom.lo && compare(iv.hi, *dom.lo) <= 0) || (dom.hi && compare(iv.lo, *dom.hi) >= 0)) continue;
    irrational_critical = true;
  }
  if (!out.inside.empty()) {
    // A value that puts the zero at a simple point of the interval reads best: the rational
    // roots a of B(m, a) for m at the middle and the quarters, where they are admissible.
    std::vector<BigRat> targets;
    const BigRat w = hi - lo;
    for (const auto& [n, d] : {std::pair{1, 2}, std::pair{1, 4}, std::pair{3, 4}, std::pair{1, 3}, std::pair{2, 3}}) {
      const BigRat m = lo + w * BigRat::from_i64(n, d);
      ParpolePoly e(B);
      ParpoleFmpq mv(m);
      if (!fmpq_mpoly_evaluate_one_fmpq(e.get(), B.get(), 0, mv.v, ctx)) continue;
      auto u = parpole_univariate(e, var);
      if (!u || u->degree() < 1) continue;
      auto r = isolate_real_roots(*u);
      if (!r) continue;
      for (const RationalInterval& iv : *r)
        if (iv.lo == iv.hi && dom.admits(iv.lo)) targets.push_back(iv.lo);
    }
    out.inside.insert(out.inside.begin(), targets.begin(), targets.end());
    // Non-negative values first, and among them those with a finite decimal expansion (2.75, not
    // 11/3), otherwise in the order found.
    const auto rank = [](const BigRat& q) {
      mpz_t d;
      mpz_init_set(d, mpq_denref(q.get()));
      for (unsigned f : {2u, 5u})
        while (mpz_divisible_ui_p(d, f)) mpz_divexact_ui(d, d, f);
      const bool decimal = mpz_cmp_ui(d, 1) == 0;
      mpz_clear(d);
      return (q.sign() >= 0 ? 0 : 2) + (decimal ? 0 : 1);
    };
    std::stable_sort(out.inside.begin(), out.inside.end(),
                     [&](const BigRat& p, const BigRat& q) { return rank(p) < rank(q); });
  }
  if (!out.inside.empty() || !out.at_end.empty()) return out;
  if (unsettled_point) {
    out.unsettled = "the zeros at one value of the parameter could not be placed";
    return out;
  }
  if (irrational_critical) {
    // No stretch holds a zero. At an irrational critical value ρ a zero on [lo, hi] that the
    // neighbouring stretches do not hold is one at an end, where ρ is a root of B(lo, a) or
    // B(hi, a), or a multiple zero of B(·, ρ), whose x is a root of Res_a(B, ∂B/∂x).
    for (std::size_t k = 0; k < critical.size(); ++k) {
      if (!crossing[k]) continue;
      auto r = isolate_real_roots(critical[k]);
      if (!r) {
        out.unsettled = "the real roots of its value at an end could not be isolated";
        return out;
      }
      for (const RationalInterval& iv : *r)
        if (!(iv.lo == iv.hi) && !((dom.lo && compare(iv.hi, *dom.lo) <= 0) || (dom.hi && compare(iv.lo, *dom.hi) >= 0))) {
          out.unsettled = fmt::format(
              "it vanishes at an end of the interval at an irrational value of the parameter in [{}, {}]",
              plain_f64(parpole_f64(iv.lo)), plain_f64(parpole_f64(iv.hi)));
          return out;
        }
    }
    ParpolePoly bx(B), res(B);
    fmpq_mpoly_derivative(bx.get(), B.get(), 0, ctx);
    if (!fmpq_mpoly_resultant(res.get(), B.get(), bx.get(), var, ctx) || res.is_zero()) {
      out.unsettled = "the resultant that locates its multiple zeros could not be formed";
      return out;
    }
    auto rx = parpole_univariate(res, 0);
    if (!rx) {
      out.unsettled = "the resultant that locates its multiple zeros is no polynomial in x";
      return out;
    }
    if (parpole_zeros_on(*rx, lo, hi) != ParpoleWhere::None) {
      out.unsettled = "it may have a multiple zero on the interval at an irrational value of the parameter";
      return out;
    }
  }
  if (dom.complex) {
    out.unsettled = "the parameter is complex, and only its real values were examined";
    return out;
  }
  out.none = true;
  return out;
}

// Whether real_range of B with x ranging over [lo, hi] leaves out 0: then B has no zero there for
// any admissible value of the parameters.
bool parpole_range_excludes_zero(const ExprPool& pool, ExprId B, ExprId x, const BigRat& lo, const BigRat& hi) {
  RealRange xr;
  for (auto [end, q] : {std::pair{&xr.lo, &lo}, std::pair{&xr.hi, &hi}}) {
    end->infinite = false;
    end->open = false;
    end->exact = *q;
    end->bound = BigFloat(128);
    mpfr_set_q(end->bound.get(), q->get(), end == &xr.lo ? MPFR_RNDD : MPFR_RNDU);
  }
  const GivenRange given[1] = {GivenRange{x, xr}};
  auto r = real_range_given(pool, B, given);
  if (!r) return false;
  const auto positive_end = [](const RangeEnd& e, int want) {
    if (e.infinite) return false;
    const int s = e.exact ? e.exact->sign() : mpfr_sgn(e.bound.get());
    return s == want || (s == 0 && e.open);
  };
  return positive_end(r->lo, 1) || positive_end(r->hi, -1);
}

// The bases B of negative integer powers of r in which x occurs, each once.
IdList parpole_denominators(const ExprPool& pool, ExprId r, ExprId x) {
  IdList out;
  IdSet visited;
  IdList nodes;
  postorder_nodes(pool, r, visited, nodes);
  for (ExprId n : nodes)
    if (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(n)).sign() < 0 && occurs_in(pool, pool.pow_base(n), x) &&
        std::find(out.begin(), out.end(), pool.pow_base(n)) == out.end())
      out.push_back(pool.pow_base(n));
  return out;
}

// Sample values for the parameters held fixed while another one is decided.
std::vector<BigRat> parpole_slice_values(const ParpoleDomain& d) {
  std::vector<BigRat> out;
  for (const BigRat& v : {BigRat::from_i64(1), BigRat::from_i64(0), BigRat::from_i64(2), BigRat::from_i64(-1),
                          BigRat::from_i64(1, 2)})
    if (d.admits(v)) out.push_back(v);
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, IntegrationError> parameter_pole_check(const ExprPool& pool, ExprId r,
                                                                                 ExprId x, ExprId a, ExprId b,
                                                                                 double lo, double hi) {
  IdList params;
  collect_free_parameters(pool, r, x, params);
  if (params.empty() || params.size() > 4 || !(lo < hi) || !std::isfinite(hi - lo)) return std::nullopt;
  for (ExprId p : params)
    if (pool.kind(p) != NodeKind::Symbol) return std::nullopt;
  // The ends as rationals: exactly where they are rational, else their f64 values widened by a
  // few units in the last place (an irrational end is no zero's exact place).
  const auto end_of = [&](ExprId e, double v, int outward) {
    if (auto q = expr_as_rational(pool, simplify(e, pool).value)) return *q;
    BigRat q;
    mpq_set_d(q.get(), v + outward * 1e-12 * (1 + std::fabs(v)));
    return q;
  };
  const bool a_low = finite_value_f64(pool, a).value_or(lo) <= finite_value_f64(pool, b).value_or(hi);
  const BigRat qlo = end_of(a_low ? a : b, lo, -1), qhi = end_of(a_low ? b : a, hi, 1);

  std::vector<ParpoleDomain> domains;
  for (ExprId p : params) domains.push_back(parpole_domain(pool, p));
  IdList vars{x};
  vars.insert(vars.end(), params.begin(), params.end());
  ParpoleCtx ctx(static_cast<slong>(vars.size()));

  std::vector<ParpoleWitness> inside, at_end;
  std::string unsettled;
  ExprId unsettled_base = 0;
  for (ExprId B : parpole_denominators(pool, r, x)) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    IdList own;
    collect_free_parameters(pool, B, x, own);
    if (own.empty()) continue;  // the exact pole check and the scan see these
    if (parpole_range_excludes_zero(pool, B, x, qlo, qhi)) continue;
    auto poly = parpole_polynomial(pool, B, vars, ctx);
    if (!poly || poly->degree(0) < 1) continue;
    if (!parpole_normalise(*poly)) continue;
    bool settled = true;
    std::string why;
    // Each parameter of B in turn, the others at sample values.
    for (std::size_t i = 0; i < params.size() && inside.empty(); ++i) {
      const slong var = static_cast<slong>(i) + 1;
      if (poly->degree(var) < 1) continue;
      std::vector<std::vector<BigRat>> fixings{{}};
      for (std::size_t j = 0; j < params.size(); ++j) {
        if (j == i || poly->degree(static_cast<slong>(j) + 1) < 1) continue;
        std::vector<std::vector<BigRat>> next;
        const std::vector<BigRat> vals = parpole_slice_values(domains[j]);
        for (const auto& f : fixings)
          for (const BigRat& v : vals) {
            if (next.size() >= 16) break;
            auto g = f;
            g.push_back(v);
            next.push_back(std::move(g));
          }
        fixings = std::move(next);
      }
      for (const auto& fix : fixings) {
        if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
        ParpolePoly slice(*poly);
        std::vector<std::pair<ExprId, BigRat>> held;
        std::size_t k = 0;
        bool ok = true;
        for (std::size_t j = 0; j < params.size() && ok; ++j) {
          if (j == i || poly->degree(static_cast<slong>(j) + 1) < 1) continue;
          ParpoleFmpq v(fix[k]);
          ok = fmpq_mpoly_evaluate_one_fmpq(slice.get(), slice.get(), static_cast<slong>(j) + 1, v.v, ctx.ctx) != 0;
          held.emplace_back(params[j], fix[k]);
          ++k;
        }
        if (!ok || !parpole_normalise(slice)) {
          settled = false;
          continue;
        }
        const ParpoleVerdict v = parpole_one_parameter(slice, var, domains[i], qlo, qhi);
        const auto witness = [&](const BigRat& value, bool in) {
          ParpoleWitness w{held, in};
          w.values.emplace_back(params[i], value);
          return w;
        };
        for (const BigRat& q : v.inside) inside.push_back(witness(q, true));
        for (const BigRat& q : v.at_end) at_end.push_back(witness(q, false));
        if (!v.none && v.inside.empty() && v.at_end.empty()) {
          settled = false;
          if (why.empty()) why = v.unsettled;
        }
        if (!inside.empty()) break;
      }
      // With the other parameters held, a slice without zeros proves nothing of the others.
      if (params.size() > 1 && fixings.size() > 0 && !(fixings.size() == 1 && fixings[0].empty())) settled = false;
    }
    if (!settled && inside.empty() && at_end.empty() && unsettled.empty()) {
      unsettled = why.empty() ? "no value of the other parameters with a zero there was found, and no range enclosure "
                                "excludes one"
                              : why;
      unsettled_base = B;
    }
  }
  // Every witness is checked on the integrand itself: at those values its blow-up scan, or for a
  // zero at an end the exact pole check, must find the pole (a zero of a denominator that the
  // numerator cancels is none).
  const std::string shown = fmt::format("[{}, {}]", plain_f64(lo), plain_f64(hi));
  // The parameters that B did not involve take a value their domain admits.
  const auto values_of = [&](const ParpoleWitness& w) {
    std::vector<std::pair<ExprId, BigRat>> out = w.values;
    for (std::size_t i = 0; i < params.size(); ++i)
      if (std::none_of(out.begin(), out.end(), [&](const auto& pv) { return pv.first == params[i]; })) {
        const std::vector<BigRat> vals = parpole_slice_values(domains[i]);
        out.emplace_back(params[i], vals.empty() ? BigRat::from_i64(1) : vals.front());
      }
    return out;
  };
  const auto bindings_of = [&](const ParpoleWitness& w) {
    F64Bindings out;
    for (const auto& [p, q] : values_of(w)) out[p] = parpole_f64(q);
    return out;
  };
  for (const ParpoleWitness& w : inside) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    const F64Bindings bind = bindings_of(w);
    if (auto found = integrand_blowup_find(pool, r, x, lo, hi, bind))
      return parameter_probe_refusal(pool, params, bind, found->text, shown);
  }
  // A zero at an end: the integrand at those values has a pole there when (x − c)·r does not tend
  // to 0 from inside the interval.
  for (const ParpoleWitness& w : at_end) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    SubsMap m;
    for (const auto& [p, q] : values_of(w)) m[p] = rational_to_expr(pool, q);
    auto bound = subs(pool, r, m);
    if (!bound) return std::unexpected(integration_budget_decline(bound.error()));
    const ExprId rb = simplify(*bound, pool).value;
    for (const auto& [end, from_above] : {std::pair{&qlo, true}, std::pair{&qhi, false}}) {
      const ExprId c = rational_to_expr(pool, *end);
      const BlowupVerdict v = integrand_pole_at(pool, rb, x, c, !from_above, from_above);
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      if (v.kind == BlowupVerdict::Kind::Pole)
        return parameter_probe_refusal(pool, params, bindings_of(w),
                                       pole_inside_interval_text(pool, x, fmt_expr(pool, c), lo, hi), shown);
    }
  }
  if (!unsettled.empty())
    return fmt::format(
        "the integrand has a pole where {} = 0, which moves with {}, and whether it lies in the interval of "
        "integration {} for a value of {} that the domains allow was not established ({}); the answer would be "
        "returned for every value of {}, so it is refused rather than stated without the side condition that keeps "
        "the pole outside {}",
        fmt_expr(pool, unsettled_base), parameter_names(pool, params), shown, parameter_names(pool, params),
        unsettled, parameter_names(pool, params), shown);
  return std::nullopt;
}

}  // namespace talvoro::integ
