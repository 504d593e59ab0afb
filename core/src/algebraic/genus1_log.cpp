// The genus-one logarithmic part (see genus1_log.hpp).
#include "algebraic/genus1_log.hpp"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include "algebraic/coates_log.hpp"
#include "algebraic/elliptic_curve.hpp"
#include "algebraic/integral_basis.hpp"
#include "algebraic/place_series.hpp"
#include "algebraic/vanhoeij.hpp"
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

// A coordinate's value at a place from its Laurent series in the local parameter: nothing when it
// has a pole there.
std::optional<BigRat> g1log_series_value(const PlaceSeries& s) {
  if (!s.empty() && s.begin()->first < 0) return std::nullopt;
  auto it = s.find(0);
  return it == s.end() ? BigRat() : it->second;
}

// The image on the model of a place over ∞ of the quartic: y along the place's branch is a Laurent
// series in t = 1/x (the reciprocal of the branch of v = 1/y), and the model's coordinates, rational
// in x and y, are expanded along it. The series below T are exact when the branch is exact below
// T + 4 (y has a pole of order 2); a coordinate with a pole gives the point at infinity.
std::optional<EllipticPoint> g1log_map_infinity_place(const ModelMap& m, const PuiseuxBranch& br,
                                                      std::int64_t T) {
  if (br.ramification != 1 || m.kind == ModelMap::Kind::CubicModel) return std::nullopt;
  if (br.remainder_order && compare(*br.remainder_order, BigRat::from_i64(T + 4)) < 0) return std::nullopt;
  auto v = puiseux_terms_to_series(br.terms, 1);
  if (!v || v->empty()) return std::nullopt;
  auto y = vanhoeij_step(*v, T);
  if (!y) return std::nullopt;
  const auto linear = [](const BigRat& c0, const BigRat& c1) { return RatUniPoly(std::vector<BigRat>{c0, c1}); };
  const auto constant = [](const BigRat& c) { return c.sign() == 0 ? PlaceSeries{} : PlaceSeries{{0, c}}; };
  const auto scaled = [](const PlaceSeries& s, const BigRat& c) {
    PlaceSeries out;
    if (c.sign() != 0)
      for (const auto& [k, v] : s) out[k] = v * c;
    return out;
  };
  PlaceSeries first, second;
  if (m.kind == ModelMap::Kind::QuarticRootModel) {
    // 1/(x − x₀) and y/(x − x₀)².
    first = ratfn_series_at_infinity(RatFn{qpoly_one(), linear(BigRat() - m.x0, BigRat::from_i64(1))}, 1, T);
    second = series_mul_trunc(*y, series_mul_trunc(first, first, T), T);
  } else {
    const CubicModelAtPoint& c = *m.at_point;
    // e = x − x₀, w = (y − y₀ − k·e)/e², v = 2·e·(w² − e₄) + 2·k·w − e₃.
    const PlaceSeries e = series_add(PlaceSeries{{-1, BigRat::from_i64(1)}}, constant(BigRat() - c.x0));
    const RatUniPoly e1 = linear(BigRat() - c.x0, BigRat::from_i64(1));
    const PlaceSeries inv_e2 = ratfn_series_at_infinity(RatFn{qpoly_one(), qpoly_mul(e1, e1)}, 1, T);
    const PlaceSeries num = series_add(series_add(*y, constant(BigRat() - c.y0)), scaled(e, BigRat() - c.k));
    first = series_mul_trunc(num, inv_e2, T);
    const PlaceSeries w2 = series_add(series_mul_trunc(first, first, T), constant(BigRat() - c.e4));
    second = series_add(series_add(scaled(series_mul_trunc(e, w2, T), BigRat::from_i64(2)),
                                   scaled(first, BigRat::from_i64(2) * c.k)),
                        constant(BigRat() - c.e3));
  }
  auto X = g1log_series_value(first);
  auto W = g1log_series_value(second);
  if (!X || !W) return EllipticPoint{};
  return EllipticPoint{weierstrass_map_point(m.a, m.b, *X, *W)};
}

// The places over ∞ of the quartic y² = P with their residues and images on the model, from the
// branches over ∞; the residues must be those of the certified divisor.
std::optional<std::vector<std::pair<PlaceResidue, EllipticPoint>>> g1log_infinity_places(
    const ModelMap& m, const RatUniPoly& P, const std::vector<RatFn>& rem, const ResidueDivisor& div) {
  auto places = infinity_place_residues(2, P, rem);
  if (!places) return std::nullopt;
  std::vector<BigRat> want, got;
  for (const PlaceResidue& pl : div.rational_places)
    if (pl.at_infinity) want.push_back(pl.residue);
  for (const PlaceResidue& pl : *places) got.push_back(pl.residue);
  const auto less = [](const BigRat& a, const BigRat& b) { return compare(a, b) < 0; };
  std::sort(want.begin(), want.end(), less);
  std::sort(got.begin(), got.end(), less);
  if (want != got) return std::nullopt;
  if (places->empty()) return std::vector<std::pair<PlaceResidue, EllipticPoint>>{};
  const std::int32_t order = infinity_residue_order(2, P, rem);
  auto branches = branches_at_infinity(2, P, order);
  if (!branches) return std::nullopt;
  std::vector<std::pair<PlaceResidue, EllipticPoint>> out;
  for (PlaceResidue& pl : *places) {
    if (pl.branch >= branches->size()) return std::nullopt;
    auto img = g1log_map_infinity_place(m, (*branches)[pl.branch], std::int64_t{order} - 4);
    if (!img) return std::nullopt;
    out.emplace_back(std::move(pl), std::move(*img));
  }
  return out;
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
  static constexpr double kPoints[] = {0.3, 1.4, 2.7, 3.6, 4.9, -0.7, -1.9, -3.3, 6.1, 8.2};
  return sqrt_antiderivative_agrees(F, integrand, P, x, pool, kPoints);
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

  // The class of the divisor decides first: only a torsion divisor has a logarithm to build. Where
  // the order search stays undecided on a quartic (a residue at a place over ∞, or no small
  // rational point away from the divisor) the class is decided below: the places over ∞ are
  // carried onto the model along their branches, and the model may go through a larger point.
  auto verdict = find_order(P, div->rational_places);
  if (!verdict) return none;
  if (verdict->kind == TorsionVerdict::Kind::NotTorsion) return Genus1LogOutcome{Genus1LogOutcome::Kind::NotTorsion, {}, 0};
  const bool undecided = verdict->kind == TorsionVerdict::Kind::Undecided;
  if (undecided && d != 4) return none;
  auto model = genus_one_model(P, div->rational_places, undecided);
  if (!model || !*model) return none;
  const GenusOneModel& E = **model;

  // The places with their images: finite ones by the model's map, those over ∞ of a quartic along
  // their branches, the single place over ∞ of a cubic is the model's point at infinity.
  std::vector<std::pair<PlaceResidue, EllipticPoint>> places;
  for (const PlaceResidue& pl : div->rational_places) {
    if (is_cancelled() || !budget_tick()) return none;
    if (pl.at_infinity) {
      if (d == 3) places.emplace_back(pl, EllipticPoint{});
      continue;
    }
    // No image: the place of a quartic's root, the identity of the model.
    EllipticPoint img;
    if (auto q = map_place(E.map, pl)) img = std::move(*q);
    places.emplace_back(pl, std::move(img));
  }
  if (d == 4) {
    auto inf = g1log_infinity_places(E.map, P, rem, *div);
    if (!inf) return none;
    places.insert(places.end(), std::make_move_iterator(inf->begin()), std::make_move_iterator(inf->end()));
  }

  // L·D as weighted points of the model.
  BigInt L = BigInt::from_i64(1);
  for (const auto& [pl, q] : places) {
    BigInt den = pl.residue.denominator();
    mpz_lcm(L.get(), L.get(), den.get());
  }
  std::vector<std::pair<EllipticPoint, std::int64_t>> terms;
  for (auto& [pl, q] : places) {
    if (is_cancelled() || !budget_tick()) return none;
    const BigRat kr = pl.residue * BigRat(L);
    const BigInt k = kr.numerator();
    if (!mpz_fits_slong_p(k.get())) return none;
    if (!ec_contains_point(E.A, E.B, q)) return none;
    terms.emplace_back(std::move(q), static_cast<std::int64_t>(mpz_get_si(k.get())));
  }
  auto S = model_weighted_sum(E.A, terms);
  if (!S || !*S) return none;
  const auto n = ec_point_order(E.A, **S);
  if (!n) return Genus1LogOutcome{Genus1LogOutcome::Kind::NotTorsion, {}, 0};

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
