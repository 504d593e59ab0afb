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
#include "algebraic/weierstrass.hpp"
#include "budget/budget.hpp"
#include "diff/diff.hpp"
#include "integrate/gate.hpp"
#include "budget/cancel.hpp"
#include "ffield/function_field.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/rational_roots.hpp"
#include "risch/algebraic_generator.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

BigRat g1log_div(const BigRat& p, const BigRat& q) {
  BigRat r;
  mpq_div(r.get(), p.get(), q.get());  // callers never divide by zero
  return r;
}

// The isomorphism of the curve onto its short model: the exact point map, and X, Y as expressions
// in x and y for writing lines of the model back on the curve.
struct Genus1ModelMap {
  enum class Kind : std::uint8_t { Cubic, QuarticRoot, QuarticPoint };
  Kind kind = Kind::Cubic;
  BigRat a, b;          // the model Y² = X³ + a·X + b
  BigRat lead, shift;   // of the cubic that is put into short form
  BigRat x0;            // the root (QuarticRoot) or the base point's x (QuarticPoint)
  std::optional<CubicModelAtPoint> at_point;
  ExprId X{}, Y{};
};

// The image of a finite curve point (x, y); nothing where the map is not defined by this formula.
std::optional<EllipticPoint> g1log_map_point(const Genus1ModelMap& m, const BigRat& x, const BigRat& y) {
  const BigRat third_shift = g1log_div(m.shift, BigRat::from_i64(3));
  switch (m.kind) {
    case Genus1ModelMap::Kind::Cubic:
      return EllipticPoint{EllipticAffine{m.lead * x + third_shift, m.lead * y}};
    case Genus1ModelMap::Kind::QuarticRoot: {
      const BigRat e = x - m.x0;
      if (e.sign() == 0) return EllipticPoint{};  // (x₀, 0) is the point at infinity of the model
      const BigRat t = g1log_div(BigRat::from_i64(1), e);
      return EllipticPoint{EllipticAffine{m.lead * t + third_shift, m.lead * y * t * t}};
    }
    case Genus1ModelMap::Kind::QuarticPoint: {
      auto xw = map_point_to_cubic_model(*m.at_point, x, y);
      if (!xw) return std::nullopt;
      return EllipticPoint{EllipticAffine{m.lead * xw->first + third_shift, m.lead * xw->second}};
    }
  }
  return std::nullopt;
}

ExprId g1log_const(const ExprPool& pool, const BigRat& c) { return rational_to_expr(pool, c); }

// X and Y of the model as expressions in x and y = sqrt(P).
void g1log_model_exprs(Genus1ModelMap& m, ExprId x, ExprId y, const ExprPool& pool) {
  const ExprId third_shift = g1log_const(pool, g1log_div(m.shift, BigRat::from_i64(3)));
  const ExprId lead = g1log_const(pool, m.lead);
  ExprId first{}, second{};  // the model's coordinates before the short-form scaling
  switch (m.kind) {
    case Genus1ModelMap::Kind::Cubic:
      first = x;
      second = y;
      break;
    case Genus1ModelMap::Kind::QuarticRoot: {
      const ExprId e = add(pool, {x, g1log_const(pool, BigRat() - m.x0)});
      first = pow(pool, e, expr_from_i64(pool, -1));
      second = mul(pool, {y, pow(pool, e, expr_from_i64(pool, -2))});
      break;
    }
    case Genus1ModelMap::Kind::QuarticPoint: {
      const CubicModelAtPoint& c = *m.at_point;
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
ExprId g1log_line(const Genus1ModelMap& m, const EllipticLine& l, const ExprPool& pool) {
  if (!l.second) return add(pool, {m.X, g1log_const(pool, BigRat() - l.first)});
  return add(pool, {m.Y, mul(pool, {g1log_const(pool, BigRat() - l.first), m.X}),
                    g1log_const(pool, BigRat() - *l.second)});
}

ExprId g1log_product(const Genus1ModelMap& m, const std::vector<EllipticLine>& lines, const ExprPool& pool) {
  if (lines.empty()) return expr_from_i64(pool, 1);
  IdList fs;
  for (const EllipticLine& l : lines) fs.push_back(g1log_line(m, l, pool));
  return mul(pool, fs);
}

// A rational point (x₀, y₀), y₀ ≠ 0, of y² = P among small numerators and denominators, away
// from the x of every place in `avoid`.
std::optional<std::pair<BigRat, BigRat>> g1log_search_point(const RatUniPoly& P, const std::vector<BigRat>& avoid) {
  for (std::int64_t den = 1; den <= 4; ++den) {
    for (std::int64_t num = 0; num <= 24; ++num) {
      for (int sgn : {1, -1}) {
        if (is_cancelled() || !budget_tick()) return std::nullopt;
        const BigRat xv = BigRat::from_i64(sgn * num, den);
        bool bad = false;
        for (const BigRat& a : avoid) bad = bad || a == xv;
        if (bad) continue;
        const BigRat v = qpoly_eval(P.span(), xv);
        if (v.sign() <= 0) continue;
        if (auto r = rational_sqrt_exact(v)) return std::pair{xv, *r};
      }
    }
  }
  return std::nullopt;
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
std::optional<EllipticPoint> g1log_map_infinity_place(const Genus1ModelMap& m, const PuiseuxBranch& br,
                                                      std::int64_t T) {
  if (br.ramification != 1 || m.kind == Genus1ModelMap::Kind::Cubic) return std::nullopt;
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
  if (m.kind == Genus1ModelMap::Kind::QuarticRoot) {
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
  const BigRat third_shift = g1log_div(m.shift, BigRat::from_i64(3));
  return EllipticPoint{EllipticAffine{m.lead * *X + third_shift, m.lead * *W}};
}

// The places over ∞ of the quartic y² = P with their residues and images on the model, from the
// branches over ∞; the residues must be those of the certified divisor.
std::optional<std::vector<std::pair<PlaceResidue, EllipticPoint>>> g1log_infinity_places(
    const Genus1ModelMap& m, const RatUniPoly& P, const std::vector<RatFn>& rem, const ResidueDivisor& div) {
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

  Genus1ModelMap m;
  if (d == 3) {
    auto w = curve_to_weierstrass(P);
    if (!w) return none;
    m = Genus1ModelMap{Genus1ModelMap::Kind::Cubic, w->a, w->b, w->lead, w->shift, {}, {}, {}, {}};
  } else {
    auto roots = rational_roots(P.span());
    if (!roots) return none;
    if (!roots->empty()) {
      const BigRat x0 = (*roots)[0];
      auto w = weierstrass_model_with_root(P, x0);
      if (!w) return none;
      m = Genus1ModelMap{Genus1ModelMap::Kind::QuarticRoot, w->a, w->b, w->lead, w->shift, x0, {}, {}, {}};
    } else {
      std::vector<BigRat> avoid;
      for (const PlaceResidue& pl : div->rational_places)
        if (!pl.at_infinity) avoid.push_back(pl.x);
      auto pt = g1log_search_point(P, avoid);
      if (!pt) return none;
      auto c = weierstrass_model_with_point(P, pt->first, pt->second);
      if (!c) return none;
      auto w = curve_to_weierstrass(RatUniPoly(c->cubic));
      if (!w) return none;
      m = Genus1ModelMap{Genus1ModelMap::Kind::QuarticPoint, w->a, w->b, w->lead, w->shift, pt->first, c, {}, {}};
    }
  }

  // The places with their images: finite ones by the model's map, those over ∞ of a quartic along
  // their branches, the single place over ∞ of a cubic is the model's point at infinity.
  std::vector<std::pair<PlaceResidue, EllipticPoint>> places;
  for (const PlaceResidue& pl : div->rational_places) {
    if (is_cancelled() || !budget_tick()) return none;
    if (pl.at_infinity) {
      if (d == 3) places.emplace_back(pl, EllipticPoint{});
      continue;
    }
    auto img = g1log_map_point(m, pl.x, pl.y);
    if (!img) return none;
    places.emplace_back(pl, std::move(*img));
  }
  if (d == 4) {
    auto inf = g1log_infinity_places(m, P, rem, *div);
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
    if (!ec_contains_point(m.a, m.b, q)) return none;
    terms.emplace_back(std::move(q), static_cast<std::int64_t>(mpz_get_si(k.get())));
  }
  EllipticPoint S;
  for (const auto& [q, k] : terms) {
    if (is_cancelled() || !budget_tick()) return none;
    const std::uint64_t mag = k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
    S = ec_add(m.a, S, ec_mul(m.a, mag, k < 0 ? ec_negate(q) : q));
  }
  const auto n = ec_point_order(m.a, S);
  if (!n) return Genus1LogOutcome{Genus1LogOutcome::Kind::NotTorsion, {}, 0};

  // Miller's function with divisor n·L·D.
  for (auto& [q, k] : terms) {
    std::int64_t nk = 0;
    if (__builtin_mul_overflow(k, static_cast<std::int64_t>(*n), &nk)) return none;
    k = nk;
  }
  auto lines = ec_principal_function(m.a, terms);
  if (!lines) return none;
  const ExprId y = integ::fn1(pool, "sqrt", qpoly_to_expr(pool, P, x));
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
