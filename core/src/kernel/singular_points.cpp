#include "kernel/singular_points.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/construct.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

constexpr std::array<SingularPoint, 1> kAtZero{{{0, 0}}};
constexpr std::array<SingularPoint, 1> kAtOne{{{1, 0}}};
constexpr std::array<SingularPoint, 2> kAtPlusMinusOne{{{1, 0}, {-1, 0}}};
constexpr std::array<SingularPoint, 2> kAtPlusMinusI{{{0, 1}, {0, -1}}};

struct SingularRow {
  std::string_view name;
  SingularSet set;
  std::span<const SingularPoint> points;
};

// Every function of one argument with a singular point in the finite plane.
//   log: log|u| → −∞ at 0;  Ei, Ci, Chi: a term log u at 0;  li u = Ei(log u): log|log u| at 1;
//   EllipticK: −½·log(1 − m) at 1;  atanh: ±½·log(1 ∓ u) at ±1;  atan u = −i·atanh(i·u): ±i;
//   Γ, ψ, ψ′: poles at 0, −1, −2, …;  tan, sec: the zeros of cos;  cot, csc: those of sin;
//   tanh, sech: those of cosh;  coth, csch: those of sinh.
constexpr std::array<SingularRow, 20> kSingularTable{{
    {"log", SingularSet::Points, kAtZero},
    {"ln", SingularSet::Points, kAtZero},
    {"Ei", SingularSet::Points, kAtZero},
    {"Ci", SingularSet::Points, kAtZero},
    {"Chi", SingularSet::Points, kAtZero},
    {"li", SingularSet::Points, kAtOne},
    {"EllipticK", SingularSet::Points, kAtOne},
    {"atanh", SingularSet::Points, kAtPlusMinusOne},
    {"atan", SingularSet::Points, kAtPlusMinusI},
    {"gamma", SingularSet::NonPositiveIntegers, {}},
    {"digamma", SingularSet::NonPositiveIntegers, {}},
    {"trigamma", SingularSet::NonPositiveIntegers, {}},
    {"tan", SingularSet::OddHalfPiMultiples, {}},
    {"sec", SingularSet::OddHalfPiMultiples, {}},
    {"cot", SingularSet::PiMultiples, {}},
    {"csc", SingularSet::PiMultiples, {}},
    {"tanh", SingularSet::OddHalfIPiMultiples, {}},
    {"sech", SingularSet::OddHalfIPiMultiples, {}},
    {"coth", SingularSet::IPiMultiples, {}},
    {"csch", SingularSet::IPiMultiples, {}},
}};

// The functions of the primitive registry with no singular point in the finite plane: entire ones
// (sin, exp, erf, Si, Shi, the Fresnel integrals, J₀, J₁), ones whose branch points keep a finite
// value (√ at 0, asin and acos at ±1, asinh at ±i, acosh at ±1, Lambert W at −1/e, the
// dilogarithm at 1, E(m) and E(φ | m) where m·sin²φ = 1), the piecewise ones (abs, sign,
// heaviside, floor, ceil, round, min, max, re, im, arg, conjugate, and atan2, bounded, with the
// value 0 at the origin as the C library gives it, which is no limit of its neighbours: see
// side_value_divisors), and diracdelta, a distribution with no
// pointwise value to lose.
constexpr std::array<std::string_view, 35> kRegularFunctions{{
    "sin",      "cos",      "exp",        "sqrt",       "sinh",      "cosh",  "asin",      "acos",  "asinh",
    "acosh",    "erf",      "erfc",       "EllipticE",  "abs",       "sign",  "heaviside", "floor", "ceil",
    "round",    "min",      "max",        "diracdelta", "lambert_w", "bessel_j0", "bessel_j1", "conjugate",
    "re",       "im",       "arg",        "Si",         "Shi",       "fresnels", "fresnelc", "dilog",
    "atan2",
}};

// The functions of several arguments with singular points (singular_components gives their sets).
constexpr std::array<std::string_view, 2> kSeveralArgumentSingular{{"EllipticF", "EllipticPi"}};

const SingularRow* singular_row(std::string_view name) {
  for (const SingularRow& r : kSingularTable)
    if (r.name == name) return &r;
  return nullptr;
}

ExprId singular_point_expr(const ExprPool& pool, SingularPoint p) {
  const ExprId re = expr_from_i64(pool, p.re);
  if (p.im == 0) return re;
  const ExprId im = mul(pool, {expr_from_i64(pool, p.im), imaginary_unit(pool)});
  return p.re == 0 ? im : add(pool, {re, im});
}

}  // namespace

SingularPoints function_singular_points(std::string_view name) {
  const SingularRow* r = singular_row(name);
  if (r == nullptr) return {};
  return SingularPoints{r->set, r->points};
}

IdList singular_point_divisors(const ExprPool& pool, std::string_view name, ExprId u) {
  const SingularPoints s = function_singular_points(name);
  const std::span<const ExprId> arg(&u, 1);
  switch (s.set) {
    case SingularSet::None:
      return {};
    case SingularSet::Points: {
      IdList out;
      for (SingularPoint p : s.points) {
        const ExprId c = singular_point_expr(pool, p);
        out.push_back(p.re == 0 && p.im == 0 ? u : add(pool, {u, mul(pool, {expr_from_i64(pool, -1), c})}));
      }
      return out;
    }
    case SingularSet::NonPositiveIntegers:
      return {pow(pool, pool.intern_func("gamma", arg), expr_from_i64(pool, -1))};
    case SingularSet::OddHalfPiMultiples:
      return {pool.intern_func("cos", arg)};
    case SingularSet::PiMultiples:
      return {pool.intern_func("sin", arg)};
    case SingularSet::OddHalfIPiMultiples:
      return {pool.intern_func("cosh", arg)};
    case SingularSet::IPiMultiples:
      return {pool.intern_func("sinh", arg)};
  }
  return {};
}

bool singular_table_has_row(std::string_view name) {
  const auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
  return singular_row(name) != nullptr || in(kRegularFunctions) || in(kSeveralArgumentSingular);
}

std::vector<IdList> singular_components(const ExprPool& pool, std::string_view name, std::span<const ExprId> args) {
  std::vector<IdList> out;
  if (args.size() == 1) {
    for (ExprId d : singular_point_divisors(pool, name, args[0])) out.push_back(IdList{d});
    return out;
  }
  const ExprId minus_one = expr_from_i64(pool, -1);
  // F(φ | m) = ∫₀^φ dt/√(1 − m·sin²t) diverges where 1 − m·sin²t has a double zero on the path:
  // m·sin²t = 1 and m·sin 2t = 0, that is m = 1 with cos t = 0. At m = 1 the integrand is sec t,
  // so F(φ | 1) = atanh(sin φ) is finite only for |φ| < π/2: every real φ from π/2 on puts a zero
  // of cos t on [0, φ] (F(2π/3 | 1) = ∞, F(π/2 | 1) = K(1) = ∞), and the quasi-periodicity
  // F(φ + π | m) = F(φ | m) + 2K(m) carries that to |Re φ| ≥ π/2. Two components say so: m − 1
  // with cos φ (the points themselves, the condition a value at a parameter carries), and m − 1
  // with 2·max(0, π/2 − |φ|) = π/2 − |φ| + |π/2 − |φ||, which vanishes exactly where |φ| ≥ π/2 (a
  // modulus of φ at least π/2 covers |Re φ| ≥ π/2; a few complex φ beyond it are kept off too).
  // A simple zero (m·sin²t = 1 elsewhere) leaves an integrable inverse square root, a finite value.
  const ExprId half_pi = mul(pool, {rational_to_expr(pool, BigRat::from_i64(1, 2)),
                                    pool.intern_symbol("pi", Domain::Real, true)});
  const auto first_kind = [&](ExprId phi, ExprId m) {
    const ExprId modulus = pool.intern_func("abs", std::span<const ExprId>(&phi, 1));
    const ExprId room = add(pool, {half_pi, mul(pool, {minus_one, modulus})});
    const ExprId past_half_pi = add(pool, {room, pool.intern_func("abs", std::span<const ExprId>(&room, 1))});
    const ExprId m_minus_one = add(pool, {m, minus_one});
    return std::array<IdList, 2>{IdList{pool.intern_func("cos", std::span<const ExprId>(&phi, 1)), m_minus_one},
                                 IdList{past_half_pi, m_minus_one}};
  };
  if (name == "EllipticF" && args.size() == 2) {
    for (IdList& c : first_kind(args[0], args[1])) out.push_back(std::move(c));
  } else if (name == "EllipticPi" && args.size() == 3) {
    // Π(n; φ | m) = ∫₀^φ dt/((1 − n·sin²t)·√(1 − m·sin²t)): a simple pole of the integrand at the
    // end t = φ where n·sin²φ = 1 gives a logarithmic divergence (Π(1 | m) = ∞); and the
    // divergence of F where m = 1 and |φ| ≥ π/2.
    const ExprId phi = args[1];
    const ExprId s2 = pow(pool, pool.intern_func("sin", std::span<const ExprId>(&phi, 1)), expr_from_i64(pool, 2));
    out.push_back(IdList{add(pool, {expr_from_i64(pool, 1), mul(pool, {minus_one, args[0], s2})})});
    for (IdList& c : first_kind(phi, args[2])) out.push_back(std::move(c));
  }
  return out;
}

std::optional<ExprId> positive_part_room(const ExprPool& pool, ExprId d) {
  if (pool.kind(d) != NodeKind::Add) return std::nullopt;
  const auto terms = pool.args(d);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const ExprId t = terms[i];
    if (pool.kind(t) != NodeKind::Func || pool.func_name(t) != "abs" || pool.arity(t) != 1) continue;
    const ExprId room = pool.args(t)[0];
    IdList rest;
    for (std::size_t j = 0; j < terms.size(); ++j)
      if (j != i) rest.push_back(terms[j]);
    if (rest.size() == 1 ? rest[0] == room : false) return room;
    if (pool.kind(room) != NodeKind::Add || pool.args(room).size() != rest.size()) continue;
    IdList inner(pool.args(room).begin(), pool.args(room).end());
    std::sort(inner.begin(), inner.end());
    std::sort(rest.begin(), rest.end());
    if (inner == rest) return room;
  }
  return std::nullopt;
}

IdList side_value_divisors(const ExprPool& pool, std::string_view name, std::span<const ExprId> args) {
  // li u = Ei(log u): at u = 0 the value is 0, but log u → −∞ + iπ as u → 0⁻, so li u → iπ there.
  if (name == "li" && args.size() == 1) return {args[0]};
  // atan2(u, v), the angle of v + i·u, jumps from π to −π across u = 0 where v < 0, and takes
  // every angle next to the origin, where its value is the C library's 0 (atan2(x, 0) → π/2 as
  // x → 0⁺). u ≠ 0 keeps (u, v) off both. Where u is the number 0, u tends to 0 along the way
  // and the side it comes from settles the cut (atan2(0⁺, v) = π = atan2(0, v) for v < 0); only
  // the origin is left, which v ≠ 0 keeps off. A positive number v keeps off both.
  // arg u = atan2(Im u, Re u) likewise: 0 at u = 0, where arg x → π as x → 0⁻. Its cut along
  // the negative reals, crossed only off the real line, is the cut analysis's business.
  if (name == "arg" && args.size() == 1) return {args[0]};
  if (name == "atan2" && args.size() == 2) {
    const auto number_sign = [&](ExprId e) -> std::optional<int> {
      if (pool.kind(e) == NodeKind::Integer) return pool.integer(e).sign();
      if (pool.kind(e) == NodeKind::Rational) return pool.rational(e).sign();
      return std::nullopt;
    };
    if (number_sign(args[0]) == 0) return {args[1]};
    if (const std::optional<int> s = number_sign(args[1]); s && *s > 0) return {};
    return {args[0]};
  }
  return {};
}

std::optional<std::pair<ExprId, double>> nearest_real_singular_point(const ExprPool& pool, const SingularPoints& set,
                                                                     double v) {
  if (!std::isfinite(v)) return std::nullopt;
  switch (set.set) {
    case SingularSet::Points: {
      std::optional<SingularPoint> best;
      for (SingularPoint p : set.points)
        if (p.im == 0 && (!best || std::fabs(v - p.re) < std::fabs(v - best->re))) best = p;
      if (!best) return std::nullopt;
      return std::pair{expr_from_i64(pool, best->re), static_cast<double>(best->re)};
    }
    case SingularSet::NonPositiveIntegers: {
      const double k = std::min(0.0, std::nearbyint(v));
      if (std::fabs(k) > 1e6) return std::nullopt;
      return std::pair{expr_from_i64(pool, static_cast<std::int64_t>(k)), k};
    }
    case SingularSet::OddHalfPiMultiples:
    case SingularSet::PiMultiples: {
      const bool half = set.set == SingularSet::OddHalfPiMultiples;
      const double shift = half ? M_PI / 2 : 0.0;
      const double k = std::nearbyint((v - shift) / M_PI);
      if (std::fabs(k) > 1e6) return std::nullopt;
      const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
      // (k + 1/2)·π or k·π, written as one multiple of π.
      const BigRat q = half ? BigRat::from_i64(2 * static_cast<std::int64_t>(k) + 1, 2)
                            : BigRat::from_i64(static_cast<std::int64_t>(k), 1);
      const ExprId c = q.sign() == 0 ? expr_from_i64(pool, 0) : mul(pool, {rational_to_expr(pool, q), pi});
      return std::pair{c, shift + k * M_PI};
    }
    case SingularSet::None:
    case SingularSet::OddHalfIPiMultiples:
    case SingularSet::IPiMultiples:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace talvoro
