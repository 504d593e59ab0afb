// Poles between ends that move with the one parameter of the integrand (or on a ray with one
// moving end). For a polynomial indicator between ends that are polynomials in the parameter the
// zeros on the interval are decided exactly, at one sample between consecutive critical values of
// the parameter and at each critical value; the conditions on the parameter that keep them off
// the interval are products of the signs of the critical factors. Other indicators are searched
// for along the moving interval, each value found confirmed on the integrand.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/qqbar.h>
#include <fmt/format.h>

#include "flint/factor_checked.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/build.hpp"
#include "integrate/definite.hpp"
#include "integrate/definite_param_types.hpp"
#include "integrate/verify.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/coeff.hpp"
#include "poly/real_roots.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

// Past degree 16 in x the discriminant (one FLINT call, which polls nothing) is formed only for
// a sparse indicator such as x¹⁷ − a² + 1/2.
bool parpole_sparse_enough(const ParpolePoly& P) {
  return P.degree(0) <= kParpoleMaxDegree || fmpq_mpoly_length(P.get(), P.ctx()) <= 6;
}

// An end of the interval of integration as a polynomial over [x, parameters] (x absent): its
// rational form with a constant denominator; nothing for any other end.
std::optional<ParpolePoly> parpole_end_polynomial(const ExprPool& pool, ExprId e, const IdList& vars,
                                                  const ParpoleCtx& ctx) {
  if (expansion_size_estimate(pool, e) > 1e6) return std::nullopt;
  auto rf = rational_function_from_expr(pool, e, vars);
  if (!rf || rf->second.size() != vars.size()) return std::nullopt;
  const MultiPoly& N = rf->first.numer;
  const MultiPoly& D = rf->first.denom;
  if (N.terms.size() > kParpoleMaxTerms || D.terms.size() != 1) return std::nullopt;
  for (auto x : D.terms.begin()->first)
    if (x != 0) return std::nullopt;
  const CoeffView den(D.terms.begin()->second);
  ParpolePoly out(ctx);
  std::vector<ulong> exp(vars.size(), 0);
  ParpoleFmpq c;
  fmpz_t d;
  fmpz_init(d);
  fmpz_set_mpz(d, den.get());
  for (const auto& [ex, coeff] : N.terms) {
    for (std::size_t i = 0; i < vars.size(); ++i) {
      exp[i] = i < ex.size() ? ex[i] : 0;
      if (exp[i] > static_cast<ulong>(kParpoleMaxDegree) || (i == 0 && exp[i] != 0)) {
        fmpz_clear(d);
        return std::nullopt;
      }
    }
    const CoeffView view(coeff);
    fmpz_t n;
    fmpz_init(n);
    fmpz_set_mpz(n, view.get());
    fmpq_set_fmpz_frac(c.v, n, d);
    fmpz_clear(n);
    fmpq_mpoly_set_coeff_fmpq_ui(out.get(), c.v, exp.data(), ctx.ctx);
  }
  fmpz_clear(d);
  return out;
}

// Poles of a polynomial B(x, a) between ends that move with the one parameter a: lo(a) and hi(a),
// polynomials in a (variable 1 of B's context), or absent for an infinite end. The zeros of
// B(·, a) strictly between the ends change in number only where one crosses an end (the
// numerator of B(E(a), a) vanishes), two meet (the discriminant in x), one escapes to infinity
// (the leading coefficient in x), or the ends cross each other; between those critical values
// one rational sample decides exactly. At a critical value itself the zeros on the interval may
// differ from those of both neighbouring stretches: a zero that touches an end without crossing
// it (the pole a² and the end 2a − 1 differ by (a − 1)², which never changes sign, so the pole
// sits on the end at a = 1 alone), or a pair of complex zeros that meet on the interval. Every
// admissible critical value is therefore decided too: a rational one like a sample, an irrational
// root ρ of an irreducible factor f of the critical polynomial exactly (parpole_algebraic_point).
// The values of a found with a zero strictly inside are listed in the order found.
enum class ParpoleStatus : std::uint8_t { Free, Pole, Unknown };

struct ParpoleCriticalPoint {
  RationalInterval where;  // a point for a rational critical value
  std::size_t factor = 0;  // the irreducible factor of the critical polynomial that vanishes there
  ParpoleStatus status = ParpoleStatus::Unknown;
};

struct ParpoleMovingVerdict {
  std::vector<BigRat> inside;
  // One admissible sample per stretch between critical values with whether it keeps the zeros
  // out, and the admissible critical values with their status; `settled` when every sample was
  // decided. `factors` are the irreducible factors of the square-free critical polynomial.
  std::vector<std::pair<BigRat, bool>> samples;
  std::vector<ParpoleCriticalPoint> points;
  bool settled = false;
  std::vector<FlintPoly> factors;
};

// Whether f divides g (every root of f is one of g).
bool parpole_divides(const FlintPoly& f, const FlintPoly& g) {
  if (g.is_zero()) return true;
  FlintPoly q;
  return fmpz_poly_divides(q.get(), g.get(), f.get()) != 0;
}

struct ParpoleQqbars {
  qqbar_ptr v;
  slong n;
  explicit ParpoleQqbars(slong len) : v(_qqbar_vec_init(len)), n(len) {}
  ~ParpoleQqbars() { _qqbar_vec_clear(v, n); }
  ParpoleQqbars(const ParpoleQqbars&) = delete;
  ParpoleQqbars& operator=(const ParpoleQqbars&) = delete;
};

// The real roots of the square-free p as exact algebraic numbers, in ascending order (indices
// into `roots`); nothing past the degree that is taken here.
std::optional<std::vector<slong>> parpole_real_algebraic_roots(const FlintPoly& p, ParpoleQqbars& roots) {
  if (p.degree() < 1 || p.degree() > 32 || roots.n != p.degree()) return std::nullopt;
  qqbar_roots_fmpz_poly(roots.v, p.get(), 0);
  std::vector<slong> real;
  for (slong i = 0; i < roots.n; ++i)
    if (qqbar_is_real(roots.v + i)) real.push_back(i);
  std::sort(real.begin(), real.end(), [&](slong i, slong j) { return qqbar_cmp_re(roots.v + i, roots.v + j) < 0; });
  return real;
}

// Whether B(·, ρ) has a zero on the closed interval between the ends at ρ that the neighbouring
// stretches do not have, for ρ the real root of rank `rank` (ascending) of the irreducible f of
// degree at least 2 whose two neighbouring stretches keep every zero off the interval. Zeros move
// continuously with a, so the only ones that can be on the interval at ρ alone are a zero on an
// end (f divides the numerator of B(E(a), a) for an end E) and a multiple zero ξ of B(·, ρ)
// where complex zeros meet (f divides the discriminant). ξ is a common root of Res_a(B, f) and
// Res_a(∂B/∂x, f); each real such root between the ends at ρ is tested exactly in the real
// algebraic numbers: B(ξ, ρ) = ∂B/∂x(ξ, ρ) = 0. Unknown past the sizes taken here.
ParpoleStatus parpole_algebraic_point(const ParpolePoly& B, const std::optional<ParpolePoly>& lo,
                                      const std::optional<ParpolePoly>& hi, const FlintPoly& f, std::size_t rank,
                                      const std::vector<FlintPoly>& end_values, const std::optional<FlintPoly>& disc) {
  for (const FlintPoly& e : end_values)
    if (parpole_divides(f, e)) return ParpoleStatus::Pole;
  if (!disc || !parpole_divides(f, *disc)) return ParpoleStatus::Free;
  if (f.degree() > 8 || B.degree(0) > 8 || B.degree(1) > 8) return ParpoleStatus::Unknown;
  const fmpq_mpoly_ctx_struct* ctx = B.ctx();
  ParpolePoly F(B), Bx(B), r1(B), r2(B);
  {
    ParpoleQPoly q;
    fmpq_poly_set_fmpz_poly(q.p, f.get());
    fmpq_mpoly_set_fmpq_poly(F.get(), q.p, 1, ctx);
  }
  fmpq_mpoly_derivative(Bx.get(), B.get(), 0, ctx);
  if (!fmpq_mpoly_resultant(r1.get(), B.get(), F.get(), 1, ctx) ||
      !fmpq_mpoly_resultant(r2.get(), Bx.get(), F.get(), 1, ctx))
    return ParpoleStatus::Unknown;
  auto u1 = parpole_univariate(r1, 0), u2 = parpole_univariate(r2, 0);
  if (!u1 || !u2 || u1->is_zero() || u2->is_zero()) return ParpoleStatus::Unknown;
  FlintPoly g = FlintPoly::gcd(*u1, *u2);
  if (g.degree() < 1) return ParpoleStatus::Free;
  if (FlintPoly d = FlintPoly::gcd(g, g.derivative()); d.degree() >= 1) g = FlintPoly::divide(g, d);
  if (!integration_budget_check()) return ParpoleStatus::Unknown;
  ParpoleQqbars rho_all(f.degree()), xi_all(g.degree());
  auto rho_real = parpole_real_algebraic_roots(f, rho_all);
  auto xi_real = parpole_real_algebraic_roots(g, xi_all);
  if (!rho_real || !xi_real || rank >= rho_real->size()) return ParpoleStatus::Unknown;
  const qqbar_struct* rho = rho_all.v + (*rho_real)[rank];
  // The ends at ρ.
  ParpoleQqbars ends(2);
  bool has_end[2] = {false, false};
  for (int k = 0; k < 2; ++k) {
    const std::optional<ParpolePoly>& e = k == 0 ? lo : hi;
    if (!e) continue;
    ParpoleQPoly q;
    if (!fmpq_mpoly_get_fmpq_poly(q.p, e->get(), 1, ctx)) return ParpoleStatus::Unknown;
    qqbar_evaluate_fmpq_poly(ends.v + k, q.p, rho);
    has_end[k] = true;
  }
  if (has_end[0] && has_end[1] && qqbar_cmp_re(ends.v, ends.v + 1) > 0) qqbar_swap(ends.v, ends.v + 1);
  ParpoleQqbars point(2), value(1);
  qqbar_set(point.v + 1, rho);
  for (slong i : *xi_real) {
    const qqbar_struct* xi = xi_all.v + i;
    if ((has_end[0] && qqbar_cmp_re(xi, ends.v) < 0) || (has_end[1] && qqbar_cmp_re(xi, ends.v + 1) > 0)) continue;
    qqbar_set(point.v, xi);
    bool zero = true;
    const ParpolePoly* both[2] = {&B, &Bx};
    for (const ParpolePoly* P : both) {
      if (!qqbar_evaluate_fmpz_mpoly(value.v, P->get()->zpoly, point.v, 256, 1 << 16, ctx->zctx))
        return ParpoleStatus::Unknown;
      zero = zero && qqbar_is_zero(value.v);
    }
    if (zero) return ParpoleStatus::Pole;
  }
  return ParpoleStatus::Free;
}

ParpoleMovingVerdict parpole_moving_ends(const ParpolePoly& B, const std::optional<ParpolePoly>& lo,
                                         const std::optional<ParpolePoly>& hi, const ParpoleDomain& dom) {
  ParpoleMovingVerdict out;
  const fmpq_mpoly_ctx_struct* ctx = B.ctx();
  const slong dx = B.degree(0);
  if (dx < 1) {
    out.settled = true;
    return out;
  }
  FlintPoly all;
  fmpz_poly_one(all.get());
  // The critical polynomial of P (a polynomial in a alone) joins `all`; nothing when it is not one.
  const auto add_critical = [&](const ParpolePoly& P) -> std::optional<FlintPoly> {
    if (P.is_zero()) return std::nullopt;
    auto u = parpole_univariate(P, 1);
    if (!u) return std::nullopt;
    if (u->degree() >= 1) fmpz_poly_mul(all.get(), all.get(), u->get());
    return u;
  };
  std::vector<FlintPoly> end_values;
  std::optional<FlintPoly> disc_u;
  for (const std::optional<ParpolePoly>* end : {&lo, &hi}) {
    if (!*end) continue;
    ParpolePoly e(B), a(B);
    fmpq_mpoly_gen(a.get(), 1, ctx);
    fmpq_mpoly_struct* subst[2] = {const_cast<fmpq_mpoly_struct*>((*end)->get()), a.get()};
    if (!fmpq_mpoly_compose_fmpq_mpoly(e.get(), B.get(), subst, ctx, ctx)) return out;
    // A pole on an end for every value of a is the end-point check's to see.
    if (e.is_zero()) return out;
    auto u = add_critical(e);
    if (!u) return out;
    end_values.push_back(std::move(*u));
  }
  if (lo && hi) {
    ParpolePoly w(B);
    fmpq_mpoly_sub(w.get(), hi->get(), lo->get(), ctx);
    if (!w.is_zero() && !add_critical(w)) return out;
  }
  {
    ParpolePoly lc(B);
    slong xs[1] = {0};
    ulong es[1] = {static_cast<ulong>(dx)};
    fmpq_mpoly_get_coeff_vars_ui(lc.get(), B.get(), xs, es, 1, ctx);
    if (!add_critical(lc)) return out;
  }
  if (dx >= 2) {
    ParpolePoly disc(B);
    if (!fmpq_mpoly_discriminant(disc.get(), B.get(), 0, ctx)) return out;
    disc_u = add_critical(disc);
    if (!disc_u) return out;
  }
  // Rational ends of the parameter's domain are critical values too.
  for (const std::optional<BigRat>* q : {&dom.lo, &dom.hi}) {
    if (!*q) continue;
    FlintPoly t;
    fmpz_t n;
    fmpz_init(n);
    fmpz_set_mpz(n, mpq_denref((*q)->get()));
    fmpz_poly_set_coeff_fmpz(t.get(), 1, n);
    fmpz_set_mpz(n, mpq_numref((*q)->get()));
    fmpz_neg(n, n);
    fmpz_poly_set_coeff_fmpz(t.get(), 0, n);
    fmpz_clear(n);
    fmpz_poly_mul(all.get(), all.get(), t.get());
  }
  if (dom.exclude_zero) {
    FlintPoly t;
    fmpz_poly_set_coeff_si(t.get(), 1, 1);
    fmpz_poly_mul(all.get(), all.get(), t.get());
  }
  std::vector<RationalInterval> roots;
  if (all.degree() >= 1) {
    auto r = parpole_separated_roots(all);
    if (!r) return out;
    roots = std::move(*r);
    PolyFactorList fl;
    if (!factor_fmpz_poly_checked(fl.f, all.get())) return out;
    for (slong i = 0; i < fl.f->num; ++i) {
      FlintPoly f;
      fmpz_poly_set(f.get(), fl.f->p + i);
      if (f.degree() >= 1) out.factors.push_back(std::move(f));
    }
  }
  bool unsettled = false;
  // The zeros of B(·, s) against the ends at s; nothing where s is not admissible.
  const auto decide = [&](const BigRat& s) -> std::optional<ParpoleStatus> {
    if (!dom.admits(s)) return std::nullopt;
    auto p = parpole_at(B, 1, s);
    if (!p) return ParpoleStatus::Unknown;
    ParpoleEnd l, h;
    for (auto [end, q] : {std::pair{&lo, &l}, std::pair{&hi, &h}}) {
      if (!*end) continue;
      ParpoleFmpq sv(s), v;
      ParpolePoly at(B);
      if (!fmpq_mpoly_evaluate_one_fmpq(at.get(), (*end)->get(), 1, sv.v, ctx) || !fmpq_mpoly_is_fmpq(at.get(), ctx))
        return ParpoleStatus::Unknown;
      fmpq_mpoly_get_fmpq(v.v, at.get(), ctx);
      BigRat r;
      fmpq_get_mpq(r.get(), v.v);
      *q = std::move(r);
    }
    if (l && h && compare(*l, *h) > 0) std::swap(l, h);
    // Ends that meet: an interval of no length, whose integral is 0 unless a zero sits there.
    if (l && h && compare(*l, *h) == 0) return parpole_sign_at(*p, *l) == 0 ? ParpoleStatus::Pole : ParpoleStatus::Free;
    switch (parpole_zeros_on(*p, l, h)) {
      case ParpoleWhere::Inside:
        out.inside.push_back(s);
        return ParpoleStatus::Pole;
      case ParpoleWhere::Unknown: return ParpoleStatus::Unknown;
      // A zero on an end is a pole there (unless the numerator cancels it, which the condition
      // does not see): that value is kept out.
      case ParpoleWhere::AtEnd: return ParpoleStatus::Pole;
      case ParpoleWhere::None: return ParpoleStatus::Free;
    }
    return ParpoleStatus::Unknown;
  };
  const auto sample = [&](const BigRat& s) {
    const auto st = decide(s);
    if (!st) return;
    if (*st == ParpoleStatus::Unknown) unsettled = true;
    else out.samples.emplace_back(s, *st == ParpoleStatus::Free);
  };
  for (std::size_t i = 0; i <= roots.size(); ++i) {
    if (!integration_budget_check()) return out;
    std::optional<BigRat> u, v;
    if (i > 0) u = roots[i - 1].hi;
    if (i < roots.size()) v = roots[i].lo;
    if (dom.integer) {
      // The first integer of the stretch (the count is the same at all of them).
      mpz_t z;
      mpz_init(z);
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
      if (!v || compare(c, *v) < 0) sample(c);
    } else {
      sample(parpole_decimal_between(u, v));
    }
  }
  // The critical values: each with the factor it is a root of and its rank among that factor's
  // real roots.
  std::vector<std::size_t> seen(out.factors.size(), 0);
  for (RationalInterval& iv : roots) {
    if (!integration_budget_check()) return out;
    std::optional<std::size_t> factor;
    for (std::size_t j = 0; j < out.factors.size() && !factor; ++j) {
      const FlintPoly& f = out.factors[j];
      if (iv.lo == iv.hi ? parpole_sign_at(f, iv.lo) == 0 : parpole_sign_at(f, iv.lo) * parpole_sign_at(f, iv.hi) < 0)
        factor = j;
    }
    if (!factor) return out;
    const std::size_t rank = seen[*factor]++;
    if (iv.lo == iv.hi) {
      if (const auto st = decide(iv.lo)) out.points.push_back(ParpoleCriticalPoint{iv, *factor, *st});
      continue;
    }
    if (dom.integer) {
      // The integers inside an isolating interval lie between the stretches' samples.
      for (int it = 0; it < 200 && compare(iv.hi - iv.lo, BigRat::from_i64(1, 2)) > 0; ++it) parpole_halve(all, iv);
      mpz_t k;
      mpz_init(k);
      mpz_cdiv_q(k, mpq_numref(iv.lo.get()), mpq_denref(iv.lo.get()));
      BigRat c;
      mpq_set_z(c.get(), k);
      mpz_clear(k);
      if (compare(c, iv.hi) <= 0) sample(c);
      continue;
    }
    if ((dom.lo && compare(iv.hi, *dom.lo) <= 0) || (dom.hi && compare(iv.lo, *dom.hi) >= 0)) continue;
    out.points.push_back(ParpoleCriticalPoint{
        iv, *factor, parpole_algebraic_point(B, lo, hi, out.factors[*factor], rank, end_values, disc_u)});
  }
  out.settled = !unsettled;
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, IntegrationError> moving_parameter_pole_check(const ExprPool& pool,
                                                                                        ExprId r, ExprId x, ExprId a,
                                                                                        ExprId b) {
  IdList params, own;
  collect_free_parameters(pool, r, x, own);
  collect_free_parameters(pool, r, x, params);
  collect_free_parameters(pool, a, x, params);
  collect_free_parameters(pool, b, x, params);
  if (own.empty() || params.size() != 1 || pool.kind(params[0]) != NodeKind::Symbol) return std::nullopt;
  const ExprId p = params[0];
  const ParpoleDomain dom = parpole_domain(pool, p);
  // The ends at a value of p: an infinite one stays infinite, a moving one is evaluated.
  const IdList inputs{p};
  const auto end_program = [&](ExprId e) -> std::optional<double> {
    const ExprId s = simplify(e, pool).value;
    if (s == pos_infinity(pool)) return INFINITY;
    if (is_infinite_bound(pool, s)) return -INFINITY;
    return std::nullopt;
  };
  const std::optional<double> a_inf = end_program(a), b_inf = end_program(b);
  ParpoleProgram pa(pool, a, inputs), pb(pool, b, inputs);
  if ((!a_inf && !pa.ok()) || (!b_inf && !pb.ok()) || (a_inf && b_inf)) return std::nullopt;
  const ParpoleInterval interval = [&](double pv) -> std::optional<std::pair<double, double>> {
    std::optional<double> va = a_inf, vb = b_inf;
    if (!va) {
      pa.set(0, pv);
      va = pa.run();
    }
    if (!vb) {
      pb.set(0, pv);
      vb = pb.run();
    }
    if (!va || !vb) return std::nullopt;
    const double lo = std::min(*va, *vb), hi = std::max(*va, *vb);
    // A ray is no empty interval (its width is not measured against the infinite end).
    if (std::isnan(lo) || std::isnan(hi)) return std::nullopt;
    if (std::isfinite(lo) && std::isfinite(hi) && !(hi - lo > 1e-9 * (1 + std::fabs(lo) + std::fabs(hi))))
      return std::nullopt;
    if (!std::isfinite(lo) && !std::isfinite(hi)) return std::nullopt;
    return std::pair{lo, hi};
  };
  const std::string shown = fmt::format("[{}, {}]", a_inf ? (*a_inf > 0 ? "∞" : "-∞") : fmt_expr(pool, a),
                                        b_inf ? (*b_inf > 0 ? "∞" : "-∞") : fmt_expr(pool, b));
  std::optional<std::string> finding;
  F64Bindings at;
  // Poles of a polynomial indicator between ends that are polynomials in p, decided exactly at
  // one sample between consecutive critical values of p (x¹⁶/(x¹⁷ − a² + 1/2) on [2, a + 1/2]
  // has its pole inside for a ≥ 362.04…, which no search grid reaches); a value with a pole
  // inside is confirmed on the integrand itself.
  const IdList vars{x, p};
  ParpoleCtx ctx(2);
  std::optional<ParpolePoly> elo, ehi;
  bool ends_polynomial = true;
  // A ray's finite end is its lower end toward +∞ and its upper end toward −∞.
  for (auto [e, inf, other_inf] : {std::tuple{a, a_inf, b_inf}, std::tuple{b, b_inf, a_inf}}) {
    if (inf) continue;
    auto ep = parpole_end_polynomial(pool, e, vars, ctx);
    if (!ep) ends_polynomial = false;
    else (other_inf ? (*other_inf > 0 ? elo : ehi) : (e == a ? elo : ehi)).emplace(*ep);
  }
  for (const ParpoleSource& src : ends_polynomial ? parpole_sources(pool, r, x) : std::vector<ParpoleSource>{}) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (!src.power) continue;
    // One parameter keeps the discriminant small enough for degrees in x up to 24.
    std::optional<ParpolePoly> poly = parpole_polynomial(pool, src.indicator, vars, ctx, 24);
    if (!poly || poly->degree(0) < 1 || !parpole_sparse_enough(*poly) || !parpole_normalise(*poly)) continue;
    const ParpoleMovingVerdict v = parpole_moving_ends(*poly, elo, ehi, dom);
    for (std::size_t k = 0; k < v.inside.size() && k < 4; ++k) {
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      const BigRat& q = v.inside[k];
      const SubsMap m{{p, rational_to_expr(pool, q)}};
      std::optional<BigRat> qa, qb;
      for (auto [e, inf, slot] : {std::tuple{a, a_inf, &qa}, std::tuple{b, b_inf, &qb}}) {
        if (inf) continue;
        auto eb = subs(pool, e, m);
        if (!eb) return std::unexpected(integration_budget_decline(eb.error()));
        *slot = expr_as_rational(pool, simplify(*eb, pool).value);
        if (!*slot) break;
      }
      if ((!a_inf && !qa) || (!b_inf && !qb)) continue;
      const bool a_low = a_inf ? *a_inf < 0 : b_inf ? *b_inf > 0 : compare(*qa, *qb) <= 0;
      const ParpoleEnd lo = a_low ? qa : qb, hi = a_low ? qb : qa;
      const double flo = lo ? parpole_f64(*lo) : -INFINITY, fhi = hi ? parpole_f64(*hi) : INFINITY;
      auto f = parpole_exact_pole_inside(pool, r, x, {{p, q}}, lo, hi, flo, fhi);
      if (!f) return std::unexpected(std::move(f.error()));
      if (!*f) f = parpole_pole_inside(pool, r, x, flo, fhi, F64Bindings{{p, parpole_f64(q)}},
                                       fmt::format("[{}, {}]", plain_f64(flo), plain_f64(fhi)));
      if (*f) return parameter_probe_refusal(pool, params, F64Bindings{{p, parpole_f64(q)}}, **f, shown);
    }
  }
  for (const ParpoleSource& src : parpole_sources(pool, r, x)) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    ParpoleProgram prog(pool, src.indicator, IdList{x, p});
    if (!prog.ok()) continue;
    const ParpoleFound found = parpole_search(prog, 1, dom, interval, [&](const BigRat& q) {
      const double pv = parpole_f64(q);
      auto iv = interval(pv);
      if (!iv) return false;
      F64Bindings with{{p, pv}};
      const std::string stretch =
          std::isfinite(iv->first) && std::isfinite(iv->second)
              ? fmt::format("[{}, {}]", plain_f64(iv->first), plain_f64(iv->second))
              : fmt::format("[{}, {}]", plain_f64(iv->first), plain_f64(iv->second));
      auto f = parpole_pole_inside(pool, r, x, iv->first, iv->second, with, stretch);
      if (!f) return false;
      finding = std::move(f);
      at = with;
      return true;
    });
    if (found.stopped)
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (finding) return parameter_probe_refusal(pool, params, at, *finding, shown);
    // A zero of the indicator at an end at an admissible value of p (e^x/(e^x + a − 1)² on
    // [−1, a] at a = 0, whose pole sits at the moving end x = 0), checked on the integrand at
    // that value.
    for (const BigRat& q : found.at_end) {
      if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
      const double pv = parpole_f64(q);
      const auto iv = interval(pv);
      if (!iv) continue;
      const SubsMap m{{p, rational_to_expr(pool, q)}};
      auto rb = subs(pool, r, m);
      if (!rb) return std::unexpected(integration_budget_decline(rb.error()));
      const ExprId rs = simplify(*rb, pool).value;
      for (const ExprId end : {a, b}) {
        if (is_infinite_bound(pool, end) || simplify(end, pool).value == pos_infinity(pool)) continue;
        auto eb = subs(pool, end, m);
        if (!eb) return std::unexpected(integration_budget_decline(eb.error()));
        const ExprId c = simplify(*eb, pool).value;
        const auto cv = bound_value_f64(pool, c);
        if (!cv) continue;
        const bool lower = std::fabs(*cv - iv->first) <= std::fabs(*cv - iv->second);
        auto pole = pole_at_end(pool, rs, x, c, lower);
        if (!pole) return std::unexpected(std::move(pole.error()));
        if (*pole)
          return parameter_probe_refusal(pool, params, F64Bindings{{p, pv}},
                                         pole_inside_interval_text(pool, x, fmt_expr(pool, c), iv->first, iv->second),
                                         shown);
      }
    }
  }
  return std::nullopt;
}

// The expression σ·f(p) of an integer polynomial f.
ExprId parpole_poly_expr(const ExprPool& pool, const FlintPoly& f, ExprId p, int sigma) {
  IdList terms;
  for (slong k = 0; k <= f.degree(); ++k) {
    fmpz_t co;
    fmpz_init(co);
    fmpz_poly_get_coeff_fmpz(co, f.get(), k);
    if (sigma < 0) fmpz_neg(co, co);
    BigRat q;
    fmpz_get_mpz(mpq_numref(q.get()), co);
    fmpz_clear(co);
    if (q.sign() == 0) continue;
    terms.push_back(k == 0 ? rational_to_expr(pool, q)
                           : product_or_single(pool, IdList{rational_to_expr(pool, q), pow_int(pool, p, k)}));
  }
  return sum_or_single(pool, terms);
}

namespace {

// The conditions on p that describe the values a verdict of parpole_moving_ends keeps free of
// zeros: σ·Π_{i∈T} f_i(p) > 0 over a smallest set T of the irreducible critical factors, with the
// sign σ, that is positive on exactly the free stretches; then f_j(p)² > 0 for each factor f_j
// with a root where that product is positive but the critical value itself has a zero on the
// interval, or was not settled. A critical value where the product vanishes or is negative is
// left out by it, whatever its own status. Nothing when no such product exists.
std::optional<std::vector<SideCondition>> parpole_moving_condition(const ExprPool& pool, ExprId p,
                                                                   const ParpoleMovingVerdict& v) {
  const std::size_t k = v.factors.size();
  if (k > 12) return std::nullopt;
  std::vector<std::vector<int>> signs(v.samples.size(), std::vector<int>(k, 0));
  for (std::size_t s = 0; s < v.samples.size(); ++s)
    for (std::size_t i = 0; i < k; ++i) signs[s][i] = parpole_sign_at(v.factors[i], v.samples[s].first);
  std::optional<std::pair<unsigned, int>> pick;  // (T as a bit set, σ)
  for (std::size_t size = 0; size <= k && !pick; ++size) {
    if (!integration_budget_check()) return std::nullopt;
    for (unsigned mask = 0; mask < (1u << k) && !pick; ++mask) {
      if (static_cast<std::size_t>(__builtin_popcount(mask)) != size) continue;
      for (const int sigma : {1, -1}) {
        bool ok = true;
        for (std::size_t s = 0; s < v.samples.size() && ok; ++s) {
          int sg = sigma;
          for (std::size_t i = 0; i < k; ++i)
            if (mask & (1u << i)) sg *= signs[s][i];
          ok = v.samples[s].second ? sg > 0 : sg <= 0;
        }
        if (ok) {
          pick = std::pair{mask, sigma};
          break;
        }
      }
    }
  }
  if (!pick) return std::nullopt;
  const auto [mask, sigma] = *pick;
  // The sign of the product at each critical value outside T: that of its isolating interval's
  // ends, where no other critical factor vanishes.
  std::vector<char> exclude(k, 0);
  for (const ParpoleCriticalPoint& pt : v.points) {
    if (pt.status == ParpoleStatus::Free || (mask & (1u << pt.factor))) continue;
    int sg = sigma;
    for (std::size_t i = 0; i < k; ++i)
      if (mask & (1u << i)) sg *= parpole_sign_at(v.factors[i], pt.where.lo);
    if (sg > 0) exclude[pt.factor] = 1;
  }
  std::vector<SideCondition> out;
  if (mask != 0) {
    IdList factors;
    for (std::size_t i = 0; i < k; ++i)
      if (mask & (1u << i)) factors.push_back(parpole_poly_expr(pool, v.factors[i], p, factors.empty() ? sigma : 1));
    out.push_back(SideCondition{FactKind::Positive, Domain::Real, simplify(product_or_single(pool, factors), pool).value});
  }
  for (std::size_t j = 0; j < k; ++j)
    if (exclude[j])
      out.push_back(SideCondition{FactKind::Positive, Domain::Real,
                                  simplify(pow_int(pool, parpole_poly_expr(pool, v.factors[j], p, 1), 2), pool).value});
  return out;
}

}  // namespace

// The condition on the one parameter p under which no pole of r lies on an interval whose ends
// move with p (or a ray with one moving end), where every pole is a zero of a polynomial
// indicator and the ends are polynomials in p. The admissible values with a zero on the
// interval form a union of stretches between critical values and of single critical values
// (see parpole_moving_ends); parpole_moving_condition states them: (2x + φ)/(x² + φx + 1)² with
// φ = (1 − a)/2 on (−∞, 2a − 1] diverges exactly for a ≥ 5, 5 − a > 0 keeps it out;
// x¹⁶/(x¹⁷ − a² + 1/2) on [2, a + 1/2] needs 2¹⁷ − a² + 1/2 > 0; 3/((x − a²)(x² + 1)) on
// (−∞, 2a − 1] has its pole on the end at a = 1 alone, (a − 1)² > 0 keeps it out. Nothing when
// some pole is of another kind, a verdict is unsettled, no admissible value is free, or no
// product of signs describes the free values (the search that follows then refuses at a value
// with a pole inside).
std::expected<WindowPoles, IntegrationError> moving_pole_conditions(const ExprPool& pool, ExprId r, ExprId x,
                                                                    ExprId a, ExprId b) {
  WindowPoles out;
  IdList params, own;
  collect_free_parameters(pool, r, x, own);
  collect_free_parameters(pool, r, x, params);
  collect_free_parameters(pool, a, x, params);
  collect_free_parameters(pool, b, x, params);
  if (own.empty() || params.size() != 1 || pool.kind(params[0]) != NodeKind::Symbol) return out;
  const ExprId p = params[0];
  const ParpoleDomain dom = parpole_domain(pool, p);
  if (dom.complex) return out;
  const IdList vars{x, p};
  ParpoleCtx ctx(2);
  std::optional<ParpolePoly> elo, ehi;
  const ExprId sa = simplify(a, pool).value, sb = simplify(b, pool).value;
  const auto infinite = [&](ExprId s) { return s == pos_infinity(pool) || is_infinite_bound(pool, s); };
  if (infinite(sa) && infinite(sb)) return out;
  // A ray's finite end is its lower end toward +∞ and its upper end toward −∞, whichever way the
  // integral is written.
  for (auto [e, other] : {std::pair{sa, sb}, std::pair{sb, sa}}) {
    if (infinite(e)) continue;
    auto ep = parpole_end_polynomial(pool, e, vars, ctx);
    if (!ep) return out;
    const bool lower = infinite(other) ? other == pos_infinity(pool) : e == sa;
    (lower ? elo : ehi).emplace(*ep);
  }
  std::vector<SideCondition> conds;
  IdList covered;
  for (const ParpoleSource& src : parpole_sources(pool, r, x)) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (!src.power) return out;
    std::optional<ParpolePoly> poly = parpole_polynomial(pool, src.indicator, vars, ctx, 24);
    if (!poly || !parpole_sparse_enough(*poly) || !parpole_normalise(*poly)) return out;
    covered.push_back(src.indicator);
    if (poly->degree(0) < 1) continue;
    // A lower end above the upper one: the orientation is the caller's, the interval the same.
    ParpoleMovingVerdict v = parpole_moving_ends(*poly, elo, ehi, dom);
    if (!v.settled) return out;
    if (std::none_of(v.samples.begin(), v.samples.end(), [](const auto& s) { return s.second; })) return out;
    auto found = parpole_moving_condition(pool, p, v);
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    if (!found) return out;
    for (SideCondition& c : *found)
      if (std::find(conds.begin(), conds.end(), c) == conds.end()) conds.push_back(std::move(c));
  }
  out.conditions = std::move(conds);
  out.covered = std::move(covered);
  return out;
}

}  // namespace talvoro::integ
