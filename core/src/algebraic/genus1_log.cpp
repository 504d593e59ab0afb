// The genus-one logarithmic part (see genus1_log.hpp).
#include "algebraic/genus1_log.hpp"

#include <gmp.h>

#include <cmath>
#include <optional>
#include <utility>

#include "algebraic/elliptic_curve.hpp"
#include "algebraic/integral_basis.hpp"
#include "algebraic/residue_divisor.hpp"
#include "algebraic/torsion_order.hpp"
#include "algebraic/weierstrass.hpp"
#include "algebraic/weierstrass_places.hpp"
#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "budget/cancel.hpp"
#include "ffield/function_field.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "risch/algebraic_generator.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

BigRat g1log_div(const BigRat& p, const BigRat& q) {
  BigRat r;
  mpq_div(r.get(), p.get(), q.get());  // callers never divide by zero
  return r;
}

// X and Y of the short model as expressions in x and y, for writing lines of the model back on
// the curve.
struct Genus1LineModel {
  ModelMap map;
  ExprId X{}, Y{};
};

ExprId g1log_const(const ExprPool& pool, const BigRat& c) { return rational_to_expr(pool, c); }

// X and Y of the model as expressions in x and y = sqrt(P).
void g1log_model_exprs(Genus1LineModel& m, ExprId x, ExprId y, const ExprPool& pool) {
  const ExprId third_shift = g1log_const(pool, g1log_div(m.map.b, BigRat::from_i64(3)));
  const ExprId lead = g1log_const(pool, m.map.a);
  ExprId first{}, second{};  // the model's coordinates before the short-form scaling
  switch (m.map.kind) {
    case ModelMap::Kind::CubicModel:
      first = x;
      second = y;
      break;
    case ModelMap::Kind::QuarticRootModel: {
      const ExprId e = add(pool, {x, g1log_const(pool, BigRat() - m.map.x0)});
      first = pow(pool, e, expr_from_i64(pool, -1));
      second = mul(pool, {y, pow(pool, e, expr_from_i64(pool, -2))});
      break;
    }
    case ModelMap::Kind::QuarticPointModel: {
      const CubicModelAtPoint& c = *m.map.at_point;
      const ExprId u = add(pool, {x, g1log_const(pool, BigRat() - c.x0)});
      // X = (y − y₀ − k·u)/u², W = 2·u·(X² − e₄) + 2·k·X − e₃.
      const ExprId w = mul(pool, {add(pool, {y, g1log_const(pool, BigRat() - c.y0),
                                             mul(pool, {g1log_const(pool, BigRat() - c.k), u})}),
                                  pow(pool, u, expr_from_i64(pool, -2))});
      const ExprId v = add(pool, {mul(pool, {expr_from_i64(pool, 2), u,
                                             add(pool, {pow(pool, w, expr_from_i64(pool, 2)),
                                                        g1log_const(pool, BigRat() - c.e4)})}),
                                  mul(pool, {g1log_const(pool, BigRat::from_i64(2) * c.k), w}),
                                  g1log_const(pool, BigRat() - c.e3)});
      first = w;
      second = v;
      break;
    }
  }
  m.X = add(pool, {mul(pool, {lead, first}), third_shift});
  m.Y = mul(pool, {lead, second});
}

// Y − λ·X − μ for a sloped line, X − c for a vertical one.
ExprId g1log_line(const Genus1LineModel& m, const EllipticLine& l, const ExprPool& pool) {
  if (!l.second) return add(pool, {m.X, g1log_const(pool, BigRat() - l.first)});
  return add(pool, {m.Y, mul(pool, {g1log_const(pool, BigRat() - l.first), m.X}),
                    g1log_const(pool, BigRat() - *l.second)});
}

ExprId g1log_product(const Genus1LineModel& m, const std::vector<EllipticLine>& lines, const ExprPool& pool) {
  if (lines.empty()) return expr_from_i64(pool, 1);
  IdList fs;
  for (const EllipticLine& l : lines) fs.push_back(g1log_line(m, l, pool));
  return mul(pool, fs);
}

}  // namespace

ExprId alg_element_to_expr(const std::vector<RatFn>& coeffs, ExprId y, ExprId x, const ExprPool& pool) {
  IdList terms;
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    if (qpoly_is_zero(coeffs[i].num)) continue;
    IdList fs{qpoly_to_expr(pool, coeffs[i].num, x)};
    if (!qpoly_eq(coeffs[i].den, qpoly_one()))
      fs.push_back(pow(pool, qpoly_to_expr(pool, coeffs[i].den, x), expr_from_i64(pool, -1)));
    if (i >= 1) fs.push_back(pow(pool, y, expr_from_i64(pool, static_cast<std::int64_t>(i))));
    terms.push_back(fs.size() == 1 ? fs[0] : mul(pool, fs));
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  return terms.size() == 1 ? terms[0] : add(pool, terms);
}

bool check_genus1_log(ExprId F, const std::vector<RatFn>& integrand, const RatUniPoly& P, ExprId x,
                      const ExprPool& pool) {
  auto d = diff(F, x, pool);
  if (!d) return false;
  const ExprId dF = simplify(d->value, pool).value;
  const auto horner = [](const RatUniPoly& p, double s) {
    double v = 0;
    for (std::size_t i = p.size(); i-- > 0;) v = v * s + mpq_get_d(p[i].get());
    return v;
  };
  int agreed = 0;
  for (double s : {0.3, 1.4, 2.7, 3.6, 4.9}) {
    const double p = horner(P, s);
    if (!(p > 1e-6)) continue;
    const auto got = gate_eval_f64(pool, dF, x, s);
    if (!got) return false;
    double want = 0, ypow = 1;
    for (const RatFn& c : integrand) {
      want += horner(c.num, s) / horner(c.den, s) * ypow;
      ypow *= std::sqrt(p);
    }
    if (!std::isfinite(*got) || !std::isfinite(want) || std::fabs(*got - want) > (std::fabs(want) + 1) * 1e-6)
      return false;
    ++agreed;
  }
  return agreed >= 2;
}

Genus1LogOutcome genus1_log_part(const RatUniPoly& P0, const std::vector<RatFn>& integrand, ExprId x,
                                 const ExprPool& pool) {
  const Genus1LogOutcome none{};
  const RatUniPoly P = qpoly_trim(P0);
  const std::int64_t d = qpoly_degree(P);
  if (d != 3 && d != 4) return none;
  if (auto g = curve_genus_superelliptic(2, P); !g || *g != 1) return none;
  auto herm = hermite_reduce_curve(2, P, integrand);
  if (!herm) return none;
  std::vector<RatFn> rem = herm->r;
  rem.resize(2, ratfn_from_i64(0));
  // The residues of the remainder are those of the integrand; the divisor must be certified
  // complete and rational for either verdict.
  auto div = residue_divisor(P, rem);
  if (!div || !div->algebraic_families.empty()) return none;

  // The class of the divisor decides first: only a torsion divisor has a logarithm to build.
  auto verdict = find_order(P, div->rational_places);
  if (!verdict || verdict->kind == TorsionVerdict::Kind::Undecided) return none;
  if (verdict->kind == TorsionVerdict::Kind::NotTorsion) return Genus1LogOutcome{Genus1LogOutcome::Kind::NotTorsion, {}, 0};
  auto model = genus_one_model(P, div->rational_places);
  if (!model || !*model) return none;
  const GenusOneModel& E = **model;

  // L·D as weighted points of the model.
  BigInt L = BigInt::from_i64(1);
  for (const PlaceResidue& pl : div->rational_places) {
    BigInt den = pl.residue.denominator();
    mpz_lcm(L.get(), L.get(), den.get());
  }
  std::vector<std::pair<EllipticPoint, std::int64_t>> terms;
  for (const PlaceResidue& pl : div->rational_places) {
    if (is_cancelled() || !budget_tick()) return none;
    const BigRat kr = pl.residue * BigRat(L);
    const BigInt k = kr.numerator();
    if (!mpz_fits_slong_p(k.get())) return none;
    EllipticPoint q;
    if (auto img = map_place(E.map, pl)) q = std::move(*img);
    if (!ec_contains_point(E.A, E.B, q)) return none;
    terms.emplace_back(std::move(q), static_cast<std::int64_t>(mpz_get_si(k.get())));
  }
  auto S = model_weighted_sum(E.A, terms);
  if (!S || !*S) return none;
  const auto n = ec_point_order(E.A, **S);
  if (!n) return none;

  // Miller's function with divisor n·L·D.
  for (auto& [q, k] : terms) {
    std::int64_t nk = 0;
    if (__builtin_mul_overflow(k, static_cast<std::int64_t>(*n), &nk)) return none;
    k = nk;
  }
  auto lines = ec_principal_function(E.A, terms);
  if (!lines) return none;
  const ExprId y = integ::fn1(pool, "sqrt", qpoly_to_expr(pool, P, x));
  Genus1LineModel m{E.map, {}, {}};
  g1log_model_exprs(m, x, y, pool);
  ExprId f = g1log_product(m, lines->numerator, pool);
  if (!lines->denominator.empty())
    f = mul(pool, {f, pow(pool, g1log_product(m, lines->denominator, pool), expr_from_i64(pool, -1))});
  // log(f²)/(2·n·L): real wherever f is, with the derivative of log(f)/(n·L).
  BigInt nL = L;
  mpz_mul_ui(nL.get(), nL.get(), 2 * std::uint64_t{*n});
  const ExprId log_term = mul(pool, {g1log_const(pool, BigRat(BigInt::from_i64(1), nL)),
                                     integ::fn1(pool, "log", pow(pool, f, expr_from_i64(pool, 2)))});
  const ExprId F = simplify(add(pool, {alg_element_to_expr(herm->g, y, x, pool), log_term}), pool).value;
  if (!check_genus1_log(F, integrand, P, x, pool)) return Genus1LogOutcome{Genus1LogOutcome::Kind::NoAnswer, {}, *n};
  return Genus1LogOutcome{Genus1LogOutcome::Kind::Verified, F, *n};
}

}  // namespace talvoro
