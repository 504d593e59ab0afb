// The poles that parameters move, as the zeros of indicators: the sources of those poles in an
// integrand (the bases of its negative powers, and cos u, sin u or sinh u for tan u, sec u,
// cot u, csc u, coth u and csch u), an indicator as a polynomial over x and the parameters (a
// transcendental one brought to a polynomial where its inverse folds), a range enclosure that
// shows an indicator free of zeros, the values a parameter may take, and where the real zeros of a
// univariate polynomial lie against an interval. Shared by the analyses of a fixed interval
// (definite_param_poles.cpp), of moving ends (definite_param_moving.cpp) and of an interval both
// of whose ends move (definite_param_window.cpp).
#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <mpfr.h>

#include "assume/assumptions.hpp"
#include "assume/real_range.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_param_types.hpp"
#include "kernel/helpers.hpp"
#include "kernel/walk.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/coeff.hpp"
#include "poly/real_roots.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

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
                                              const ParpoleCtx& ctx, slong max_x_degree) {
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
      if (exp[i] > static_cast<ulong>(i == 0 ? max_x_degree : kParpoleMaxDegree)) return std::nullopt;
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

namespace {

// Whether q lies above the lower end (strictly) or below the upper end; an infinite end holds every q.
bool parpole_above(const BigRat& q, const ParpoleEnd& lo) { return !lo || compare(q, *lo) > 0; }

bool parpole_below(const BigRat& q, const ParpoleEnd& hi) { return !hi || compare(q, *hi) < 0; }

}  // namespace

// An isolating interval of a root of a square-free p halved until it lies within (lo, hi) or
// outside [lo, hi] (an irrational root is neither end; at most 200 halvings).
RationalInterval parpole_refine(const FlintPoly& p, RationalInterval iv, const ParpoleEnd& lo, const ParpoleEnd& hi) {
  const BigRat half = BigRat::from_i64(1, 2);
  for (int i = 0; i < 200 && !(iv.lo == iv.hi); ++i) {
    const bool in = parpole_above(iv.lo, lo) && parpole_below(iv.hi, hi);
    const bool out = (lo && compare(iv.hi, *lo) < 0) || (hi && compare(iv.lo, *hi) > 0);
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

// The real roots of p in disjoint isolating intervals with room between neighbours; p becomes
// its squarefree part, on which the intervals may be refined further. The error says why not.
std::expected<std::vector<RationalInterval>, std::string> parpole_separated_roots(FlintPoly& p) {
  FlintPoly g = FlintPoly::gcd(p, p.derivative());
  if (g.degree() >= 1) p = FlintPoly::divide(p, g);
  auto r = isolate_real_roots(p);
  if (!r) return std::unexpected(std::string("the real roots of its critical polynomial could not be isolated"));
  std::vector<RationalInterval> roots = std::move(*r);
  for (std::size_t i = 0; i + 1 < roots.size(); ++i) {
    for (int it = 0; it < 200 && compare(roots[i].hi, roots[i + 1].lo) >= 0; ++it) {
      parpole_halve(p, roots[i]);
      parpole_halve(p, roots[i + 1]);
    }
    if (compare(roots[i].hi, roots[i + 1].lo) >= 0)
      return std::unexpected(std::string("its critical values could not be separated"));
  }
  return roots;
}

ParpoleWhere parpole_zeros_on(const FlintPoly& p, const ParpoleEnd& lo, const ParpoleEnd& hi) {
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
      if (parpole_above(iv.lo, lo) && parpole_below(iv.lo, hi)) return ParpoleWhere::Inside;
      if ((lo && compare(iv.lo, *lo) == 0) || (hi && compare(iv.lo, *hi) == 0)) at_end = true;
      continue;
    }
    if (parpole_above(iv.lo, lo) && parpole_below(iv.hi, hi)) return ParpoleWhere::Inside;
    if (!((lo && compare(iv.hi, *lo) < 0) || (hi && compare(iv.lo, *hi) > 0))) return ParpoleWhere::Unknown;
  }
  return at_end ? ParpoleWhere::AtEnd : ParpoleWhere::None;
}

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

// B(·, a) at the rational a as an integer polynomial in x.
std::optional<FlintPoly> parpole_at(const ParpolePoly& B, slong var, const BigRat& a) {
  ParpolePoly s(B);
  ParpoleFmpq av(a);
  if (!fmpq_mpoly_evaluate_one_fmpq(s.get(), B.get(), var, av.v, B.ctx())) return std::nullopt;
  return parpole_univariate(s, 0);
}

// The closed interval [lo, hi] as a range of x; a missing end is infinite (and open).
RealRange parpole_interval(const ParpoleEnd& lo, const ParpoleEnd& hi) {
  RealRange xr;
  for (auto [end, q] : {std::pair{&xr.lo, &lo}, std::pair{&xr.hi, &hi}}) {
    if (!*q) {
      end->infinite = true;
      end->open = true;
      continue;
    }
    end->infinite = false;
    end->open = false;
    end->exact = **q;
    end->bound = BigFloat(128);
    mpfr_set_q(end->bound.get(), (*q)->get(), end == &xr.lo ? MPFR_RNDD : MPFR_RNDU);
  }
  return xr;
}

// Whether real_range of B with x ranging over [lo, hi] leaves out 0: then B has no zero there for
// any admissible value of the parameters.
bool parpole_range_excludes_zero(const ExprPool& pool, ExprId B, ExprId x, const ParpoleEnd& lo, const ParpoleEnd& hi) {
  const GivenRange given[1] = {GivenRange{x, parpole_interval(lo, hi)}};
  auto r = real_range_given(pool, B, given);
  if (!r) return false;
  const auto positive_end = [](const RangeEnd& e, int want) {
    if (e.infinite) return false;
    const int s = e.exact ? e.exact->sign() : mpfr_sgn(e.bound.get());
    return s == want || (s == 0 && e.open);
  };
  return positive_end(r->lo, 1) || positive_end(r->hi, -1);
}

std::vector<ParpoleSource> parpole_sources(const ExprPool& pool, ExprId r, ExprId x) {
  std::vector<ParpoleSource> out;
  IdList nodes = postorder_list(pool, r);
  const auto add_source = [&](ExprId n, ExprId indicator, bool power) {
    if (std::none_of(out.begin(), out.end(), [&](const ParpoleSource& s) { return s.indicator == indicator; }))
      out.push_back(ParpoleSource{n, indicator, power});
  };
  for (ExprId n : nodes) {
    if (pool.kind(n) == NodeKind::Pow && pool.kind(pool.pow_exp(n)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(n)).sign() < 0 && occurs_in(pool, pool.pow_base(n), x)) {
      add_source(n, pool.pow_base(n), true);
      continue;
    }
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1 || !occurs_in(pool, pool.args(n)[0], x)) continue;
    const std::string_view name = pool.func_name(n);
    const ExprId u = pool.args(n)[0];
    if (name == "tan" || name == "sec") add_source(n, fn1(pool, "cos", u), false);
    else if (name == "cot" || name == "csc") add_source(n, fn1(pool, "sin", u), false);
    else if (name == "coth" || name == "csch") add_source(n, fn1(pool, "sinh", u), false);
  }
  return out;
}

// An indicator with the same real zeros in x as B for every value of the parameters, whose
// zeros are those of a polynomial where B's are not: for B = P + Q·g(u) with u = u₁x + u₀ and
// g one-to-one on the real line (exp, log, sinh, tanh; cosh up to sign), g(u) = c holds exactly
// where u = θ for θ = g⁻¹(c), when θ has a closed form: c = g(w) gives θ = w (eˣ − e^(a + 1/2)
// vanishes where x = a + 1/2), log u = c gives u = e^c (log(x/(a² + 1/4)) vanishes where
// x/(a² + 1/4) = 1), and a number c whose inverse folds (e^u = 1 at u = 0). Then u − θ, or
// u² − θ² for cosh, is the indicator; nothing otherwise.
std::optional<ExprId> parpole_linearized(const ExprPool& pool, ExprId B, ExprId x) {
  const auto form = indicator_inverse_form(pool, B, x);
  if (!form) return std::nullopt;
  const std::string_view g = form->g;
  if (g != "exp" && g != "log" && g != "sinh" && g != "tanh" && g != "cosh") return std::nullopt;
  ExprId theta = 0;
  if (pool.kind(form->c) == NodeKind::Func && pool.arity(form->c) == 1 && pool.func_name(form->c) == g) {
    theta = pool.args(form->c)[0];
  } else if (g == "log") {
    theta = pool.kind(form->c) == NodeKind::Func && pool.arity(form->c) == 1 && pool.func_name(form->c) == "log"
                ? pool.args(form->c)[0]
                : simplify(fn1(pool, "exp", form->c), pool).value;
  } else {
    // A number whose inverse folds to a rational; anything else keeps its transcendental value.
    if (!expr_as_rational(pool, form->c)) return std::nullopt;
    const char* inverse = g == "exp" ? "log" : g == "sinh" ? "asinh" : g == "tanh" ? "atanh" : "acosh";
    theta = simplify(fn1(pool, inverse, form->c), pool).value;
    if (!expr_as_rational(pool, theta)) return std::nullopt;
  }
  const ExprId u = add_of(pool, {mul_of(pool, {form->u1, x}), form->u0});
  const ExprId gap = g == "cosh" ? add_of(pool, {pow_int(pool, u, 2), neg(pool, pow_int(pool, theta, 2))})
                                 : add_of(pool, {u, neg(pool, theta)});
  return simplify(gap, pool).value;
}

}  // namespace talvoro::integ
