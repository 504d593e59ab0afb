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
//
// The interval may be a ray: its infinite end crosses no zero, so only the finite end, the
// discriminant and the leading coefficient give critical values. The poles of tan u, 1/sin u,
// 1/(eˣ − a), 1/(cos x − a), 1/log(x/a) and of polynomials beyond the sizes above are zeros of
// transcendental functions of the parameters: where the indicator is one-to-one in u and its
// inverse folds (eˣ − e^(a + 1/2)), the zeros are a polynomial's again; where a range enclosure,
// or the integer values of an integer parameter's part, excludes a zero, there is none; otherwise
// the parameter's values are searched at points of the interval for sign changes of the
// indicator, and each candidate is confirmed on the integrand with the parameters set to a
// nearby rational. A search that finds none proves nothing, and the refusal says so.
//
// This file holds the analysis of a fixed interval; definite_param_types.hpp names the files of
// the other parts (the indicators and their zeros, the search of the parameters' values, moving
// ends, intervals both of whose ends move, values at which an integral's value is not defined)
// and holds what they share.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmp.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpz_poly.h>
#include <fmt/format.h>
#include <mpfr.h>

#include "assume/real_range.hpp"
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
#include "series/constant_zero.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

namespace {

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

// The decision for one parameter (the variable `var` of B's context; every other parameter is
// already replaced by a value), B normalised.
ParpoleVerdict parpole_one_parameter(const ParpolePoly& B, slong var, const ParpoleDomain& dom, const ParpoleEnd& lo,
                                     const ParpoleEnd& hi) {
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
  for (const ParpoleEnd* end : {&lo, &hi}) {
    if (!*end) continue;
    ParpolePoly e(B);
    ParpoleFmpq ev(**end);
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
    auto r = parpole_separated_roots(all);
    if (!r) {
      out.unsettled = r.error();
      return out;
    }
    roots = std::move(*r);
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
  for (RationalInterval& iv : roots) {
    if (dom.integer && !(iv.lo == iv.hi)) {
      // The stretches' samples lie between isolating intervals, so the integers inside one (3 in
      // [2, 4] around √8) are none of them: each is counted exactly here, the interval first
      // narrowed until it holds at most one. The critical value itself is no integer.
      mpz_t first, last;
      mpz_inits(first, last, nullptr);
      const auto integers_in = [&] {
        mpz_cdiv_q(first, mpq_numref(iv.lo.get()), mpq_denref(iv.lo.get()));
        mpz_fdiv_q(last, mpq_numref(iv.hi.get()), mpq_denref(iv.hi.get()));
      };
      integers_in();
      for (int it = 0; it < 200 && mpz_cmp(first, last) < 0; ++it) {
        parpole_halve(all, iv);
        integers_in();
      }
      const bool one_at_most = mpz_cmp(first, last) >= 0;
      BigRat k;
      mpq_set_z(k.get(), first);
      const bool has_integer = mpz_cmp(first, last) == 0;
      mpz_clears(first, last, nullptr);
      if (!one_at_most) {
        unsettled_point = true;
        continue;
      }
      if (!has_integer || !dom.admits(k)) continue;
      auto p = parpole_at(B, var, k);
      if (!p) continue;
      switch (parpole_zeros_on(*p, lo, hi)) {
        case ParpoleWhere::Inside: out.inside.push_back(k); break;
        case ParpoleWhere::AtEnd: out.at_end.push_back(k); break;
        case ParpoleWhere::Unknown: unsettled_point = true; break;
        case ParpoleWhere::None: break;
      }
      continue;
    }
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
    // On a ray the points 1/2, 1, 2 and 4 past its end.
    const BigRat w = lo && hi ? *hi - *lo : BigRat::from_i64(lo ? 1 : -1);
    const BigRat from = lo ? *lo : *hi;
    for (const auto& [n, d] : lo && hi ? std::vector<std::pair<int, int>>{{1, 2}, {1, 4}, {3, 4}, {1, 3}, {2, 3}}
                                       : std::vector<std::pair<int, int>>{{1, 2}, {1, 1}, {2, 1}, {4, 1}}) {
      const BigRat m = from + w * BigRat::from_i64(n, d);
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

// Whether B = A(x) + C, with A free of the parameters and C a polynomial in integer parameters
// that takes only the values t + s·n (n an integer: C − t has integer coefficients times s), has no
// zero with x in [lo, hi]: −(A(x) + t)/s, enclosed over the interval, holds no integer.
// sin x − a·b with integers a, b has none on [1, 3/2], where sin x lies in [0.84, 0.998].
bool parpole_integer_gap(const ExprPool& pool, ExprId B, ExprId x, const IdList& params,
                         const std::vector<ParpoleDomain>& domains, const ParpoleEnd& lo, const ParpoleEnd& hi) {
  if (!lo || !hi) return false;
  IdList a_terms, c_terms;
  IdList terms;
  if (pool.kind(B) == NodeKind::Add) terms.assign(pool.args(B).begin(), pool.args(B).end());
  else terms.push_back(B);
  for (ExprId term : terms) {
    const bool has_x = occurs_in(pool, term, x);
    const bool has_p = std::any_of(params.begin(), params.end(), [&](ExprId p) { return occurs_in(pool, term, p); });
    if (has_x && has_p) return false;
    (has_x ? a_terms : c_terms).push_back(term);
  }
  if (a_terms.empty() || c_terms.empty()) return false;
  const ExprId C = sum_or_single(pool, c_terms);
  IdList cparams;
  collect_free_parameters(pool, C, x, cparams);
  if (cparams.empty()) return false;
  for (ExprId p : cparams) {
    const auto it = std::find(params.begin(), params.end(), p);
    if (it == params.end() || !domains[static_cast<std::size_t>(it - params.begin())].integer) return false;
  }
  // C must be a polynomial in the integer parameters themselves: another generator (sin(a + 1/2))
  // takes values that are no integers.
  auto rf = rational_function_from_expr(pool, C, cparams);
  if (!rf || rf->second.size() != cparams.size()) return false;
  const MultiPoly& N = rf->first.numer;
  const MultiPoly& D = rf->first.denom;
  const auto constant_exponent = [](const auto& e) { return std::all_of(e.begin(), e.end(), [](auto v) { return v == 0; }); };
  if (D.terms.size() != 1 || !constant_exponent(D.terms.begin()->first)) return false;
  mpz_t g, n0;
  mpz_init(g);
  mpz_init(n0);
  for (const auto& [e, coeff] : N.terms) {
    const CoeffView view(coeff);
    if (constant_exponent(e)) mpz_set(n0, view.get());
    else mpz_gcd(g, g, view.get());
  }
  BigRat t, s;
  {
    const CoeffView dv(D.terms.begin()->second);
    mpq_set_num(t.get(), n0);
    mpq_set_den(t.get(), dv.get());
    mpq_canonicalize(t.get());
    mpq_set_num(s.get(), g);
    mpq_set_den(s.get(), dv.get());
    mpq_canonicalize(s.get());
  }
  mpz_clear(g);
  mpz_clear(n0);
  if (s.sign() == 0) return false;
  // The enclosure of A over [lo, hi].
  const GivenRange given[1] = {GivenRange{x, parpole_interval(lo, hi)}};
  auto r = real_range_given(pool, sum_or_single(pool, a_terms), given);
  if (!r || r->lo.infinite || r->hi.infinite) return false;
  for (const RangeEnd* end : {&r->lo, &r->hi})
    if (!end->exact && !float_is_writable_exactly(end->bound.get())) return false;
  const auto end_value = [](const RangeEnd& e) {
    if (e.exact) return *e.exact;
    BigRat q;
    mpfr_get_q(q.get(), e.bound.get());
    return q;
  };
  // y = −(A + t)/s over the enclosure [Alo, Ahi].
  BigRat y1 = (end_value(r->lo) + t) * BigRat::from_i64(-1), y2 = (end_value(r->hi) + t) * BigRat::from_i64(-1);
  mpq_div(y1.get(), y1.get(), s.get());
  mpq_div(y2.get(), y2.get(), s.get());
  if (compare(y1, y2) > 0) std::swap(y1, y2);
  mpz_t lo_int, hi_int;
  mpz_init(lo_int);
  mpz_init(hi_int);
  mpz_cdiv_q(lo_int, mpq_numref(y1.get()), mpq_denref(y1.get()));
  mpz_fdiv_q(hi_int, mpq_numref(y2.get()), mpq_denref(y2.get()));
  const bool gap = mpz_cmp(lo_int, hi_int) > 0;
  mpz_clear(lo_int);
  mpz_clear(hi_int);
  return gap;
}

// Sample values for the parameters held fixed while another one is decided.
std::vector<BigRat> parpole_slice_values(const ParpoleDomain& d) {
  std::vector<BigRat> out;
  for (const BigRat& v : {BigRat::from_i64(1), BigRat::from_i64(0), BigRat::from_i64(2), BigRat::from_i64(-1),
                          BigRat::from_i64(1, 2)})
    if (d.admits(v)) out.push_back(v);
  return out;
}

// B = u₁·x + P + K with u₁ a rational, P the terms that hold parameters and K the terms free of
// them, a real constant that is no rational: (u₁·x + P, K/u₁), so that B at x is u₁·y + P at
// y = x + K/u₁. Nothing for any other B.
std::optional<std::pair<ExprId, ExprId>> parpole_shifted_linear(const ExprPool& pool, ExprId B, ExprId x) {
  const auto lin = poles_linear_parts(pool, B, x);
  if (!lin) return std::nullopt;
  const auto u1 = expr_as_rational(pool, simplify(lin->first, pool).value);
  if (!u1 || u1->sign() == 0) return std::nullopt;
  const ExprId u0 = simplify(lin->second, pool).value;
  IdList terms, with, without;
  if (pool.kind(u0) == NodeKind::Add) terms.assign(pool.args(u0).begin(), pool.args(u0).end());
  else terms.push_back(u0);
  for (ExprId term : terms) {
    IdList free;
    collect_free_parameters(pool, term, x, free);
    (free.empty() ? without : with).push_back(term);
  }
  if (with.empty() || without.empty()) return std::nullopt;
  const ExprId K = simplify(sum_or_single(pool, without), pool).value;
  if (expr_as_rational(pool, K) || constant_is_real_by_enclosure(pool, K) != true) return std::nullopt;
  const ExprId lead = simplify(add_of(pool, {mul_of(pool, {lin->first, x}), sum_or_single(pool, with)}), pool).value;
  return std::pair{lead, simplify(mul_of(pool, {K, pow_int(pool, lin->first, -1)}), pool).value};
}

}  // namespace

std::expected<std::optional<std::string>, IntegrationError> parameter_pole_check(const ExprPool& pool, ExprId r,
                                                                                 ExprId x, ExprId a, ExprId b,
                                                                                 double lo, double hi) {
  IdList params;
  collect_free_parameters(pool, r, x, params);
  if (params.empty() || params.size() > 4 || !(lo < hi) || (std::isinf(lo) && std::isinf(hi))) return std::nullopt;
  for (ExprId p : params)
    if (pool.kind(p) != NodeKind::Symbol) return std::nullopt;
  // The ends as rationals: exactly where they are rational, or closed constants that the shared
  // zero decision proves equal to a simple rational (3·cos i/cosh 1), else their f64 values
  // widened by a few units in the last place (an irrational end is no zero's exact place), the
  // end itself kept in `exact` to place candidate poles against by enclosures; nothing for an
  // infinite end.
  const auto end_of = [&](ExprId e, double v, int outward, ExprId* exact) -> ParpoleEnd {
    if (std::isinf(v)) return std::nullopt;
    const ExprId se = simplify(e, pool).value;
    if (auto q = expr_as_rational(pool, se)) return *q;
    for (std::int64_t den = 1; den <= 64; ++den) {
      const double num = std::round(v * static_cast<double>(den));
      if (!(std::fabs(num) < 1e12) || std::fabs(num / static_cast<double>(den) - v) > 1e-12 * (1 + std::fabs(v)))
        continue;
      const BigRat q = BigRat::from_i64(static_cast<std::int64_t>(num), den);
      const ExprId d = simplify(add_of(pool, {se, neg(pool, rational_to_expr(pool, q))}), pool).value;
      if (decide_constant_zero(pool, d).kind == ConstantZero::Zero) return q;
      break;
    }
    if (exact) *exact = se;
    BigRat q;
    mpq_set_d(q.get(), v + outward * 1e-12 * (1 + std::fabs(v)));
    return q;
  };
  const auto av = bound_value_f64(pool, a), bv = bound_value_f64(pool, b);
  const bool a_low = av.value_or(lo) <= bv.value_or(hi);
  const ExprId e_lo = a_low ? a : b, e_hi = a_low ? b : a;
  ExprId lo_exact = 0, hi_exact = 0;
  const ParpoleEnd qlo = end_of(e_lo, lo, -1, &lo_exact), qhi = end_of(e_hi, hi, 1, &hi_exact);
  // Values of the parameters that the exact analysis places on the interval only as its ends are
  // widened: unless a witness is confirmed on the integrand, they leave the question open.
  bool widened_witness = false;
  ExprId widened_base = 0;

  std::vector<ParpoleDomain> domains;
  for (ExprId p : params) domains.push_back(parpole_domain(pool, p));
  IdList vars{x};
  vars.insert(vars.end(), params.begin(), params.end());
  ParpoleCtx ctx(static_cast<slong>(vars.size()));
  const std::string shown = fmt::format("[{}, {}]", plain_f64(lo), plain_f64(hi));

  std::vector<ParpoleWitness> inside, at_end;
  std::string unsettled;
  ExprId unsettled_base = 0;
  for (const ParpoleSource& src : parpole_sources(pool, r, x)) {
    if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
    const ExprId B = src.indicator;
    IdList own;
    collect_free_parameters(pool, B, x, own);
    if (own.empty()) continue;  // the exact pole check and the scan see these
    if (parpole_range_excludes_zero(pool, B, x, qlo, qhi)) continue;
    if (parpole_integer_gap(pool, B, x, params, domains, qlo, qhi)) continue;
    // A transcendental indicator whose zeros are a polynomial's goes the polynomial way.
    const std::optional<ExprId> lin =
        src.power && parpole_polynomial(pool, B, vars, ctx) ? std::nullopt : parpole_linearized(pool, B, x);
    std::optional<ParpolePoly> poly =
        lin ? parpole_polynomial(pool, *lin, vars, ctx) : src.power ? parpole_polynomial(pool, B, vars, ctx) : std::nullopt;
    // B = u₁·x + P(params) + K with u₁ rational and K a real constant that is no rational (a pole
    // at 2a + π): B(x) = u₁·(x + K/u₁) + P, whose zeros in x + K/u₁ are those of the polynomial
    // u₁·y + P over the interval moved by K/u₁. The moved ends are often rationals again
    // ([π − 13/6, π + 1/3] moved by −π), and the analysis exact.
    ParpoleEnd slo = qlo, shi = qhi;
    bool shifted = false, shifted_widened = false;
    if (!poly && src.power)
      if (const auto sh = parpole_shifted_linear(pool, B, x)) {
        ExprId sl = 0, shx = 0;
        const auto sv = real_constant_f64(pool, sh->second);
        if (sv)
          if (auto moved = parpole_polynomial(pool, sh->first, vars, ctx)) poly.emplace(*moved);
        if (poly) {
          slo = std::isinf(lo) ? ParpoleEnd{} : end_of(add_of(pool, {e_lo, sh->second}), lo + *sv, -1, &sl);
          shi = std::isinf(hi) ? ParpoleEnd{} : end_of(add_of(pool, {e_hi, sh->second}), hi + *sv, 1, &shx);
          shifted = true;
          shifted_widened = sl != 0 || shx != 0;
        }
      }
    if (poly && poly->degree(0) < 1) continue;
    if (poly && !parpole_normalise(*poly)) continue;
    const bool source_widened = poly && (shifted ? shifted_widened : (lo_exact != 0 || hi_exact != 0));
    bool settled = true;
    std::string why;
    // Each parameter of B in turn, the others at sample values.
    for (std::size_t i = 0; i < params.size() && inside.empty(); ++i) {
      const slong var = static_cast<slong>(i) + 1;
      if (poly ? poly->degree(var) < 1 : !occurs_in(pool, B, params[i])) continue;
      const auto involved = [&](std::size_t j) {
        return poly ? poly->degree(static_cast<slong>(j) + 1) >= 1 : occurs_in(pool, B, params[j]);
      };
      std::vector<std::vector<BigRat>> fixings{{}};
      for (std::size_t j = 0; j < params.size(); ++j) {
        if (j == i || !involved(j)) continue;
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
        std::vector<std::pair<ExprId, BigRat>> held;
        std::size_t k = 0;
        for (std::size_t j = 0; j < params.size(); ++j) {
          if (j == i || !involved(j)) continue;
          held.emplace_back(params[j], fix[k]);
          ++k;
        }
        const auto witness = [&](const BigRat& value, bool in) {
          ParpoleWitness w{held, in};
          w.values.emplace_back(params[i], value);
          return w;
        };
        if (poly) {
          ParpolePoly slice(*poly);
          bool ok = true;
          for (const auto& [p, v] : held) {
            const auto j = static_cast<slong>(std::find(params.begin(), params.end(), p) - params.begin()) + 1;
            ParpoleFmpq fv(v);
            ok = ok && fmpq_mpoly_evaluate_one_fmpq(slice.get(), slice.get(), j, fv.v, ctx.ctx) != 0;
          }
          if (!ok || !parpole_normalise(slice)) {
            settled = false;
            continue;
          }
          const ParpoleVerdict v = parpole_one_parameter(slice, var, domains[i], slo, shi);
          if (source_widened && (!v.inside.empty() || !v.at_end.empty())) {
            widened_witness = true;
            widened_base = B;
          }
          for (const BigRat& q : v.inside) inside.push_back(witness(q, true));
          for (const BigRat& q : v.at_end) at_end.push_back(witness(q, false));
          if (!v.none && v.inside.empty() && v.at_end.empty()) {
            settled = false;
            if (why.empty()) why = v.unsettled;
          }
        } else {
          // Zeros that are no polynomial's: searched for, each candidate confirmed on the
          // integrand itself.
          ParpoleProgram prog(pool, B, vars);
          if (!prog.ok()) {
            settled = false;
            if (why.empty()) why = "it could not be evaluated in floating point";
            continue;
          }
          F64Bindings bound;
          for (const auto& [p, v] : held) {
            const auto j = static_cast<std::size_t>(std::find(params.begin(), params.end(), p) - params.begin()) + 1;
            prog.set(j, parpole_f64(v));
            bound[p] = parpole_f64(v);
          }
          for (std::size_t j = 0; j < params.size(); ++j)
            if (j != i && !bound.contains(params[j])) {
              const std::vector<BigRat> vals = parpole_slice_values(domains[j]);
              bound[params[j]] = parpole_f64(vals.empty() ? BigRat::from_i64(1) : vals.front());
            }
          const ParpoleFound found =
              parpole_search(prog, i + 1, domains[i], [&](double) { return std::optional(std::pair{lo, hi}); },
                             [&](const BigRat& q) {
                F64Bindings with = bound;
                with[params[i]] = parpole_f64(q);
                return parpole_pole_inside(pool, r, x, lo, hi, with, shown).has_value();
              });
          if (found.stopped)
            if (auto ck = integration_budget_check(); !ck) return std::unexpected(integration_budget_decline(ck.error()));
          for (const BigRat& q : found.inside) inside.push_back(witness(q, true));
          for (const BigRat& q : found.at_end) at_end.push_back(witness(q, false));
          // No zero found is no proof of none.
          settled = false;
          if (why.empty()) {
            const bool polynomial = src.power && rational_function_from_expr(pool, B, vars).has_value();
            why = fmt::format(
                "{}; a search over the values of the parameters found none on the interval that the integrand "
                "confirms as a pole, and no range enclosure excludes one",
                polynomial ? fmt::format("it is a polynomial beyond the {} degrees in x and {} terms that the exact "
                                         "analysis of its zeros takes",
                                         kParpoleMaxDegree, kParpoleMaxTerms)
                           : std::string("its zeros in x are not those of a polynomial"));
          }
        }
        if (!inside.empty()) break;
      }
      // With the other parameters held, a slice without zeros proves nothing of the others.
      if (params.size() > 1 && fixings.size() > 0 && !(fixings.size() == 1 && fixings[0].empty())) settled = false;
    }
    // A witness found by the search but not confirmed below proves nothing either: the source
    // stays unsettled whatever witnesses it left.
    if (!settled && unsettled.empty()) {
      unsettled = why.empty() ? "no value of the other parameters with a zero there was found, and no range enclosure "
                                "excludes one"
                              : why;
      unsettled_base = B;
    }
  }
  // Every witness is checked on the integrand itself: at those values its blow-up scan, or for a
  // zero at an end the exact pole check, must find the pole (a zero of a denominator that the
  // numerator cancels is none).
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
    auto exact = parpole_exact_pole_inside(pool, r, x, values_of(w), qlo, qhi, lo, hi, lo_exact, hi_exact);
    if (!exact) return std::unexpected(std::move(exact.error()));
    if (*exact) return parameter_probe_refusal(pool, params, bind, **exact, shown);
    if (auto found = parpole_pole_inside(pool, r, x, lo, hi, bind, shown))
      return parameter_probe_refusal(pool, params, bind, *found, shown);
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
    for (const auto& [end, lower] : {std::pair{&qlo, true}, std::pair{&qhi, false}}) {
      if (!*end) continue;
      const ExprId closed = lower ? lo_exact : hi_exact;
      const ExprId c = closed != 0 ? closed : rational_to_expr(pool, **end);
      auto pole = pole_at_end(pool, rb, x, c, lower);
      if (!pole) return std::unexpected(std::move(pole.error()));
      if (*pole)
        return parameter_probe_refusal(pool, params, bindings_of(w),
                                       pole_inside_interval_text(pool, x, fmt_expr(pool, c), lo, hi), shown);
    }
  }
  // A zero found within the rounding of an end that is a closed constant but no rational, and
  // placed neither inside nor at that end exactly: the analysis of the widened interval proves
  // nothing of the interval itself.
  if (widened_witness && unsettled.empty()) {
    unsettled = "a value of the parameters puts it within the rounding of an end that is no rational number, and no "
                "enclosure placed it inside the interval, at its end or outside it";
    unsettled_base = widened_base;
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
