#include "solve/param_backsub.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "assume/assumptions.hpp"
#include "groebner/convert.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel.hpp"
#include "poly/cancel_expr.hpp"
#include "solve/probes.hpp"

namespace talvoro {

namespace {

// A step that could not be carried out: a stop (its error), or an exact operation refused by
// the size checks (no error: the caller falls back as for any undecided case).
struct PbsFail {
  std::optional<SolverError> stop;
};
template <class T>
using Pbs = std::expected<T, PbsFail>;

PbsFail pbs_fail() {
  if (auto c = solver_checkpoint(); !c) return PbsFail{std::move(c.error())};
  return PbsFail{};
}

// Polynomials above this many terms are not factored (FLINT's factorisation cannot be stopped).
constexpr std::size_t kPbsFactorTerms = 400;

void pbs_trim(ExpVec& e) {
  while (!e.empty() && e.back() == 0) e.pop_back();
}

// A polynomial over a prefix of `gens` read over all of them (exponent vectors carry no
// trailing zeros, so the terms stay valid).
void pbs_widen(MultiPoly& p, const IdList& gens) {
  TALVORO_ASSERT(p.vars.size() <= gens.size() && std::equal(p.vars.begin(), p.vars.end(), gens.begin()),
                 "tower generators extend");
  p.vars = gens;
}

RationalFunction pbs_widened(RationalFunction f, const IdList& gens) {
  pbs_widen(f.numer, gens);
  pbs_widen(f.denom, gens);
  return f;
}

RationalFunction pbs_poly(MultiPoly p) {
  MultiPoly one = MultiPoly::constant(p.vars, 1);
  return RationalFunction{std::move(p), std::move(one)};
}

RationalFunction pbs_integer(const IdList& gens, std::int64_t c) { return pbs_poly(MultiPoly::constant(gens, c)); }

template <class T>
Pbs<T> pbs_lift(std::expected<T, ConversionError> r) {
  if (!r) return std::unexpected(pbs_fail());
  return std::move(*r);
}

bool pbs_has_position(const MultiPoly& p, std::size_t from, std::size_t to) {
  for (const auto& [e, c] : p.terms)
    for (std::size_t j = from; j < to && j < e.size(); ++j)
      if (e[j] != 0) return true;
  return false;
}

// Whether p holds a root whose radicand depends on the parameters, directly or through the
// roots below it (the radicand of root i is over the parameters and the roots before i).
bool pbs_roots_use_params(const MultiPoly& p, const ParamTower& t) {
  std::vector<bool> uses(t.radicands.size(), false);
  for (std::size_t i = 0; i < t.radicands.size(); ++i) {
    const MultiPoly& r = t.radicands[i];
    uses[i] = pbs_has_position(r, 0, t.n_params);
    for (std::size_t j = 0; j < i && !uses[i]; ++j)
      uses[i] = uses[j] && pbs_has_position(r, t.n_params + j, t.n_params + j + 1);
  }
  for (std::size_t i = 0; i < uses.size(); ++i)
    if (uses[i] && pbs_has_position(p, t.n_params + i, t.n_params + i + 1)) return true;
  return false;
}

bool pbs_has_roots(const RationalFunction& f, const ParamTower& t) {
  const std::size_t n = t.gens.size();
  return pbs_has_position(f.numer, t.n_params, n) || pbs_has_position(f.denom, t.n_params, n);
}

// The normal form of p: every s_i^e (e >= 2) replaced by s_i^(e mod 2)·R_i^(e div 2), from the
// last root down (R_i holds only earlier generators, so each pass leaves the later ones alone).
Pbs<MultiPoly> pbs_reduce_poly(MultiPoly p, const ParamTower& t) {
  pbs_widen(p, t.gens);
  for (std::size_t i = t.radicands.size(); i-- > 0;) {
    const std::size_t pos = t.n_params + i;
    std::map<std::uint32_t, MultiPolyTerms> groups;  // by e div 2
    bool reducible = false;
    std::size_t seen = 0;
    for (const auto& [e, c] : p.terms) {
      if (++seen % 256 == 0)
        if (auto s = solver_checkpoint(); !s) return std::unexpected(PbsFail{std::move(s.error())});
      const std::uint32_t ex = pos < e.size() ? e[pos] : 0;
      ExpVec e2 = e;
      if (ex >= 2) {
        reducible = true;
        e2[pos] = ex % 2;
        pbs_trim(e2);
      }
      MultiPoly::add_term(groups[ex / 2], std::move(e2), c);
    }
    if (!reducible) continue;
    MultiPoly radicand = t.radicands[i];
    pbs_widen(radicand, t.gens);
    MultiPoly out{t.gens, {}};
    MultiPoly power = MultiPoly::constant(t.gens, 1);
    std::uint32_t at = 0;
    for (auto& [q, terms] : groups) {
      for (; at < q; ++at) {
        auto next = pbs_lift(MultiPoly::mul(power, radicand));
        if (!next) return std::unexpected(std::move(next.error()));
        power = std::move(*next);
      }
      auto part = pbs_lift(MultiPoly::mul(MultiPoly{t.gens, std::move(terms)}, power));
      if (!part) return std::unexpected(std::move(part.error()));
      out = MultiPoly::add(std::move(out), std::move(*part));
    }
    p = std::move(out);
  }
  return p;
}

// f with numerator and denominator in normal form, in lowest terms. A denominator whose normal
// form is zero is a value that does not exist: refused.
Pbs<RationalFunction> pbs_reduce(RationalFunction f, const ParamTower& t) {
  auto n = pbs_reduce_poly(std::move(f.numer), t);
  if (!n) return std::unexpected(std::move(n.error()));
  auto d = pbs_reduce_poly(std::move(f.denom), t);
  if (!d) return std::unexpected(std::move(d.error()));
  if (d->is_zero()) return std::unexpected(pbs_fail());
  auto c = pbs_lift(cancel_common_factor(std::move(*n), std::move(*d)));
  if (!c) return std::unexpected(std::move(c.error()));
  return RationalFunction{std::move(c->first), std::move(c->second)};
}

ExprId pbs_expr(const ExprPool& pool, const RationalFunction& f) {
  const ExprId n = MultiPoly::to_expr(f.numer, pool);
  if (f.is_polynomial()) return n;
  return expr_div(pool, n, MultiPoly::to_expr(f.denom, pool));
}

// Two fixed points of the parameters, rationals of no special shape, at which an algebraic
// function with roots is evaluated; a value away from zero at one of them proves the function
// not identically zero.
ExprId pbs_point_coordinate(const ExprPool& pool, std::size_t i, int which) {
  const std::int64_t num = (which == 0 ? 37 : 53) + 11 * static_cast<std::int64_t>(i);
  const std::int64_t den = (which == 0 ? 19 : 29) + 4 * static_cast<std::int64_t>(i);
  const BigRat q(BigInt::from_i64(i % 2 == 0 ? num : -num), BigInt::from_i64(den));
  return rational_to_expr(pool, q);
}

bool pbs_ball_away_from_zero(const ExprPool& pool, ExprId e) {
  CBallMemo memo;
  CBallValue b = cball_eval(pool, e, memo);
  return b && (!ball_contains_f64(b->re, 0.0) || !ball_contains_f64(b->im, 0.0));
}

// How many of the two points give e a value away from zero.
int pbs_nonzero_points(const ExprPool& pool, ExprId e, const ParamTower& t) {
  const std::span<const ExprId> params(t.gens.data(), t.n_params);
  int count = 0;
  for (int which = 0; which < 2; ++which) {
    IdList point;
    for (std::size_t i = 0; i < t.n_params; ++i) point.push_back(pbs_point_coordinate(pool, i, which));
    SubstMemo memo;
    if (pbs_ball_away_from_zero(pool, subst_values(pool, e, params, point, memo))) ++count;
  }
  return count;
}

// What is known of a reduced value: zero; a non-zero constant or a value of known sign; a
// function of the parameters that is not identically zero; or nothing proven. A value with
// roots and parameters is a function on branches of the roots: away from zero at one point it
// is not identically zero, which is what a leading coefficient needs (its side condition
// excludes the rest); a residue is called non-zero only when both points agree, since a
// residue that vanishes on one region of the branches and not on another is a solution there.
enum class PbsVerdict : std::uint8_t { Zero, NonZero, Generic, Doubt };

PbsVerdict pbs_decide(const ExprPool& pool, const RationalFunction& f, const ParamTower& t, int points_needed = 1) {
  if (f.is_zero()) return PbsVerdict::Zero;
  const bool roots = pbs_has_position(f.numer, t.n_params, t.gens.size());
  // A value in the roots alone still depends on the parameters when a radicand does: then it
  // is a function of the parameters, not a number that a ball can decide.
  const bool params = pbs_has_position(f.numer, 0, t.n_params) || (roots && pbs_roots_use_params(f.numer, t));
  if (!params && !roots) return PbsVerdict::NonZero;
  const ExprId e = MultiPoly::to_expr(f.numer, pool);
  if (!roots) {
    if (SignVerdict s = structural_sign(e, pool, 0); s && *s != Sign::Zero) return PbsVerdict::NonZero;
    return PbsVerdict::Generic;
  }
  if (!params) return pbs_ball_away_from_zero(pool, e) ? PbsVerdict::NonZero : PbsVerdict::Doubt;
  return pbs_nonzero_points(pool, e, t) >= points_needed ? PbsVerdict::Generic : PbsVerdict::Doubt;
}

// The condition "numerator of f ≠ 0", as one condition per distinct irreducible factor (their
// product is non-zero exactly when each is); the primitive numerator itself when it is too
// large to factor or FLINT declines.
void pbs_record_nonzero(const ExprPool& pool, const MultiPoly& numer) {
  auto record = [&](const MultiPoly& p) { record_nonzero_polynomial(pool, p); };
  if (numer.terms.size() <= kPbsFactorTerms)
    if (auto f = MultiPoly::factor_z(numer)) {
      for (const auto& [factor, multiplicity] : f->second) record(factor);
      return;
    }
  record(MultiPoly::primitive_part(numer));
}

void pbs_record_nonzero(const ExprPool& pool, const RationalFunction& f) { pbs_record_nonzero(pool, f.numer); }

struct PbsPartial {
  std::vector<std::optional<RationalFunction>> values;  // one per solve variable
  ParamTower tower;
};

// The coefficients, by the exponent of the solve variable v, of g with the assigned values of
// p substituted (every other solve variable of g must be assigned); with v = n_vars, the value
// of g itself as the single entry. g is first scaled to integer coefficients.
Pbs<std::vector<RationalFunction>> pbs_substitute(const GbPoly& g, std::size_t v, std::uint32_t degree,
                                                  const PbsPartial& p, std::size_t n_vars) {
  const IdList& gens = p.tower.gens;
  BigInt scale = BigInt::from_i64(1);
  for (const auto& [e, c] : g.terms) {
    const BigInt d = c.denominator();
    mpz_lcm(scale.get(), scale.get(), d.get());
  }
  std::vector<RationalFunction> out;
  for (std::uint32_t k = 0; k <= degree; ++k) out.push_back(pbs_poly(MultiPoly{gens, {}}));
  std::map<std::pair<std::size_t, std::uint32_t>, RationalFunction> powers;
  for (const auto& [e, c] : g.terms) {
    if (auto s = solver_checkpoint(); !s) return std::unexpected(PbsFail{std::move(s.error())});
    const std::uint32_t k = v < n_vars ? e[v] : 0;
    BigInt ci;
    mpz_divexact(ci.get(), scale.get(), c.denominator().get());
    mpz_mul(ci.get(), ci.get(), c.numerator().get());
    ExpVec pe(e.begin() + static_cast<std::ptrdiff_t>(n_vars), e.end());
    pbs_trim(pe);
    MultiPolyTerms mono;
    MultiPoly::add_term(mono, std::move(pe), Coeff(ci));
    RationalFunction term = pbs_poly(MultiPoly{gens, std::move(mono)});
    for (std::size_t j = 0; j < n_vars; ++j) {
      if (j == v || e[j] == 0) continue;
      TALVORO_ASSERT(p.values[j].has_value(), "substituted variables are assigned");
      auto it = powers.find({j, e[j]});
      if (it == powers.end()) {
        auto pw = pbs_lift(rational_function_pow(pbs_widened(*p.values[j], gens), e[j], gens));
        if (!pw) return std::unexpected(std::move(pw.error()));
        it = powers.emplace(std::make_pair(j, e[j]), std::move(*pw)).first;
      }
      auto m = pbs_lift(RationalFunction::mul(std::move(term), it->second));
      if (!m) return std::unexpected(std::move(m.error()));
      term = std::move(*m);
    }
    auto sum = pbs_lift(RationalFunction::add(std::move(out[k]), std::move(term)));
    if (!sum) return std::unexpected(std::move(sum.error()));
    out[k] = std::move(*sum);
  }
  for (RationalFunction& f : out) {
    auto r = pbs_reduce(std::move(f), p.tower);
    if (!r) return std::unexpected(std::move(r.error()));
    f = std::move(*r);
  }
  return out;
}

// The factors of positive degree of c_0 + c_1·v + … over Q(parameters), each as its
// coefficient list (polynomials in the parameters over the tower's generators), multiplicities
// dropped: the roots of the polynomial are the roots of these factors wherever its leading
// coefficient is non-zero. Only for coefficients without roots; none when FLINT declines.
std::optional<std::vector<std::vector<RationalFunction>>> pbs_factor(const std::vector<RationalFunction>& c,
                                                                     ExprId v_symbol, const ParamTower& t) {
  // The common denominator L; G = Σ numer_k·(L / denom_k)·v^k over [v, parameters…].
  MultiPoly l = MultiPoly::constant(t.gens, 1);
  for (const RationalFunction& f : c) {
    if (f.is_polynomial()) continue;
    auto g = MultiPoly::gcd(l, f.denom);
    if (!g) return std::nullopt;
    auto q = MultiPoly::divides(f.denom, *g);
    if (!q) return std::nullopt;
    auto next = MultiPoly::mul(l, *q);
    if (!next) return std::nullopt;
    l = std::move(*next);
  }
  IdList vars{v_symbol};
  vars.insert(vars.end(), t.gens.begin(), t.gens.end());
  MultiPolyTerms terms;
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (c[k].is_zero()) continue;
    auto q = MultiPoly::divides(l, c[k].denom);
    if (!q) return std::nullopt;
    auto scaled = MultiPoly::mul(c[k].numer, *q);
    if (!scaled) return std::nullopt;
    // A stop is reported by the caller's next checkpoint.
    if (!solver_checkpoint()) return std::nullopt;
    for (const auto& [e, coeff] : scaled->terms) {
      ExpVec shifted;
      shifted.push_back(static_cast<std::uint32_t>(k));
      for (std::uint32_t x : e) shifted.push_back(x);
      pbs_trim(shifted);
      MultiPoly::add_term(terms, std::move(shifted), coeff);
    }
  }
  if (terms.size() > kPbsFactorTerms) return std::nullopt;
  auto factored = MultiPoly::factor_z(MultiPoly{vars, std::move(terms)});
  if (!factored) return std::nullopt;
  std::vector<std::vector<RationalFunction>> out;
  for (const auto& [f, multiplicity] : factored->second) {
    std::uint32_t degree = 0;
    for (const auto& [e, coeff] : f.terms) degree = std::max(degree, e.empty() ? 0u : e[0]);
    if (degree == 0) continue;  // a factor in the parameters alone divides the leading coefficient
    std::vector<MultiPolyTerms> by(degree + 1);
    for (const auto& [e, coeff] : f.terms) {
      ExpVec rest;
      for (std::size_t j = 1; j < e.size(); ++j) rest.push_back(e[j]);
      pbs_trim(rest);
      MultiPoly::add_term(by[e.empty() ? 0 : e[0]], std::move(rest), coeff);
    }
    std::vector<RationalFunction> coeffs;
    for (MultiPolyTerms& b : by) coeffs.push_back(pbs_poly(MultiPoly{t.gens, std::move(b)}));
    out.push_back(std::move(coeffs));
  }
  return out;
}

// c = u^2·rest for a non-zero integer c, with the squares of the primes below 1000 (and c itself
// when it is a square) moved into u; rest keeps the sign of c.
std::pair<BigInt, BigInt> pbs_split_integer_square(const BigInt& c) {
  BigInt u = BigInt::from_i64(1), rest = c, q;
  if (mpz_perfect_square_p(rest.get())) {
    mpz_sqrt(u.get(), rest.get());
    return {std::move(u), BigInt::from_i64(1)};
  }
  for (unsigned long prime = 2; prime < 1000 && mpz_cmpabs_ui(rest.get(), 3) > 0; ++prime) {
    if (!mpz_probab_prime_p(BigInt::from_i64(static_cast<std::int64_t>(prime)).get(), 1)) continue;
    const unsigned long square = prime * prime;
    while (mpz_divisible_ui_p(rest.get(), square)) {
      mpz_divexact_ui(rest.get(), rest.get(), square);
      mpz_mul_ui(u.get(), u.get(), prime);
    }
  }
  return {std::move(u), std::move(rest)};
}

// r = u^2·rest with u and rest polynomials: the squares of the factorisation and of the integer
// content taken out, so that sqrt(r) = ±u·sqrt(rest).
std::pair<MultiPoly, MultiPoly> pbs_split_square(const MultiPoly& r) {
  const IdList& vars = r.vars;
  if (r.terms.size() <= kPbsFactorTerms)
    if (auto f = MultiPoly::factor_z(r)) {
      auto [iu, irest] = pbs_split_integer_square(f->first);
      MultiPoly u = MultiPoly::constant_integer(vars, iu), rest = MultiPoly::constant_integer(vars, irest);
      bool ok = true;
      for (const auto& [g, m] : f->second) {
        for (std::uint32_t i = 0; ok && i < m / 2; ++i) {
          auto next = MultiPoly::mul(u, g);
          if (next) u = std::move(*next);
          else ok = false;
        }
        if (ok && m % 2 == 1) {
          auto next = MultiPoly::mul(rest, g);
          if (next) rest = std::move(*next);
          else ok = false;
        }
      }
      if (ok) return {std::move(u), std::move(rest)};
    }
  return {MultiPoly::constant(vars, 1), r};
}

struct PbsRoot {
  RationalFunction value;
  ParamTower tower;
};

bool pbs_is_one(const MultiPoly& p) {
  return p.terms.size() == 1 && p.terms.begin()->first.empty() && p.terms.begin()->second.is_one();
}

// The roots of c_0 + c_1·v (+ c_2·v^2) over the tower; a quadratic with a discriminant that is
// not a square extends the tower by its root.
Pbs<std::vector<PbsRoot>> pbs_roots(const ExprPool& pool, std::vector<RationalFunction> c, const ParamTower& t) {
  std::vector<PbsRoot> out;
  auto finish = [&](Pbs<RationalFunction> r, const ParamTower& tower) -> std::optional<PbsFail> {
    if (!r) return std::move(r.error());
    auto reduced = pbs_reduce(std::move(*r), tower);
    if (!reduced) return std::move(reduced.error());
    out.push_back(PbsRoot{std::move(*reduced), tower});
    return std::nullopt;
  };
  for (RationalFunction& f : c) f = pbs_widened(std::move(f), t.gens);
  if (c.size() == 2) {
    if (auto e = finish(pbs_lift(RationalFunction::div(RationalFunction::neg(c[0]), c[1])), t)) return std::unexpected(*e);
    return out;
  }
  TALVORO_ASSERT(c.size() == 3, "degree 1 or 2");
  // D = c1^2 − 4·c2·c0; the roots (−c1 ± sqrt(D))/(2·c2).
  auto b2 = pbs_lift(RationalFunction::mul(c[1], c[1]));
  if (!b2) return std::unexpected(std::move(b2.error()));
  auto ac = pbs_lift(RationalFunction::mul(c[2], c[0]));
  if (!ac) return std::unexpected(std::move(ac.error()));
  auto ac4 = pbs_lift(RationalFunction::mul(std::move(*ac), pbs_integer(t.gens, 4)));
  if (!ac4) return std::unexpected(std::move(ac4.error()));
  auto d0 = pbs_lift(RationalFunction::sub(std::move(*b2), std::move(*ac4)));
  if (!d0) return std::unexpected(std::move(d0.error()));
  auto d = pbs_reduce(std::move(*d0), t);
  if (!d) return std::unexpected(std::move(d.error()));
  auto two_a = pbs_lift(RationalFunction::mul(c[2], pbs_integer(t.gens, 2)));
  if (!two_a) return std::unexpected(std::move(two_a.error()));
  const RationalFunction minus_b = RationalFunction::neg(c[1]);
  if (d->is_zero()) {
    if (auto e = finish(pbs_lift(RationalFunction::div(minus_b, *two_a)), t)) return std::unexpected(*e);
    return out;
  }
  // sqrt(N/M) = sqrt(N·M)/M, and N·M = u^2·rest.
  auto nm = pbs_lift(MultiPoly::mul(d->numer, d->denom));
  if (!nm) return std::unexpected(std::move(nm.error()));
  auto [u, rest] = pbs_split_square(*nm);
  ParamTower tower = t;
  MultiPoly root_numer = std::move(u);
  if (!pbs_is_one(rest)) {
    const ExprId radicand = MultiPoly::to_expr(rest, pool);
    const ExprId node = pool.intern_func("sqrt", std::span<const ExprId>(&radicand, 1));
    auto at = std::find(tower.gens.begin() + static_cast<std::ptrdiff_t>(tower.n_params), tower.gens.end(), node);
    const std::size_t pos = static_cast<std::size_t>(at - tower.gens.begin());
    if (at == tower.gens.end()) {
      tower.gens.push_back(node);
      tower.radicands.push_back(std::move(rest));
    }
    pbs_widen(root_numer, tower.gens);
    ExpVec e(pos + 1, 0);
    e[pos] = 1;
    MultiPolyTerms s;
    MultiPoly::add_term(s, std::move(e), Coeff(std::int64_t{1}));
    auto with_root = pbs_lift(MultiPoly::mul(root_numer, MultiPoly{tower.gens, std::move(s)}));
    if (!with_root) return std::unexpected(std::move(with_root.error()));
    root_numer = std::move(*with_root);
  }
  MultiPoly denom = d->denom;
  pbs_widen(denom, tower.gens);
  auto sq = pbs_lift(RationalFunction::div(pbs_poly(std::move(root_numer)), pbs_poly(std::move(denom))));
  if (!sq) return std::unexpected(std::move(sq.error()));
  const RationalFunction mb = pbs_widened(minus_b, tower.gens), ta = pbs_widened(*two_a, tower.gens);
  for (int sign = 0; sign < 2; ++sign) {
    auto top = pbs_lift(sign == 0 ? RationalFunction::add(mb, *sq) : RationalFunction::sub(mb, *sq));
    if (!top) return std::unexpected(std::move(top.error()));
    if (auto e = finish(pbs_lift(RationalFunction::div(std::move(*top), ta)), tower)) return std::unexpected(*e);
  }
  return out;
}

// The polynomial a partial solution solves in one step, after substitution.
struct PbsChoice {
  std::size_t var = 0;
  bool undecided = false;
  std::uint32_t degree = 0;                              // the largest degree of a factor
  std::vector<std::vector<RationalFunction>> factors;  // coefficient lists, degree 1 or 2
  RationalFunction lead;
};

enum class PbsScan : std::uint8_t { Choice, Refuted, Stuck };

struct PbsStepResult {
  PbsScan kind = PbsScan::Stuck;
  std::optional<PbsChoice> choice;
  std::optional<std::uint32_t> high;
};

// Chooses the polynomial of partial solution p for the next step: of the basis polynomials
// with exactly one open unknown, those whose substituted leading coefficient is decided come
// before those that need a side condition, then the smaller degree (after factoring), then
// the earlier one. A polynomial that reduces to a non-zero constant refutes p.
Pbs<PbsStepResult> pbs_scan(const ExprPool& pool, std::span<const GbPoly> basis, std::span<const ExprId> all_vars,
                            std::size_t n_vars, const PbsPartial& p) {
  PbsStepResult r;
  for (const GbPoly& g : basis) {
    if (auto s = solver_checkpoint(); !s) return std::unexpected(PbsFail{std::move(s.error())});
    std::optional<std::size_t> open;
    bool several = false;
    for (const auto& [e, c] : g.terms)
      for (std::size_t j = 0; j < n_vars && j < e.size(); ++j) {
        if (e[j] == 0 || p.values[j]) continue;
        if (open && *open != j) several = true;
        open = j;
      }
    if (!open || several) continue;
    std::uint32_t h = 0;
    for (const auto& [e, c] : g.terms) h = std::max(h, e[*open]);
    auto coeffs = pbs_substitute(g, *open, h, p, n_vars);
    if (!coeffs) {
      if (coeffs.error().stop) return std::unexpected(std::move(coeffs.error()));
      continue;
    }
    while (!coeffs->empty() && coeffs->back().is_zero()) coeffs->pop_back();
    if (coeffs->empty()) continue;  // g vanishes identically on p
    const PbsVerdict lead = pbs_decide(pool, coeffs->back(), p.tower);
    if (lead == PbsVerdict::Doubt) continue;
    if (coeffs->size() == 1) {
      // g reduces to a non-zero constant: no solution extends p (where that constant is non-zero).
      if (lead == PbsVerdict::Generic) pbs_record_nonzero(pool, coeffs->back());
      r.kind = PbsScan::Refuted;
      return r;
    }
    const bool undecided = lead == PbsVerdict::Generic;
    std::vector<std::vector<RationalFunction>> factors;
    bool factored = false;
    if (coeffs->size() > 2 && std::none_of(coeffs->begin(), coeffs->end(),
                                           [&](const RationalFunction& f) { return pbs_has_roots(f, p.tower); }))
      if (auto f = pbs_factor(*coeffs, all_vars[*open], p.tower)) {
        factors = std::move(*f);
        factored = true;
      }
    if (!factored) factors.push_back(*coeffs);
    std::uint32_t degree = 0;
    for (const auto& f : factors) degree = std::max(degree, static_cast<std::uint32_t>(f.size() - 1));
    if (degree > 2) {
      if (!r.high || degree < *r.high) r.high = degree;
      continue;
    }
    if (r.choice && (r.choice->undecided < undecided ||
                     (r.choice->undecided == undecided && r.choice->degree <= degree)))
      continue;
    r.choice = PbsChoice{*open, undecided, degree, std::move(factors), coeffs->back()};
  }
  r.kind = r.choice ? PbsScan::Choice : PbsScan::Stuck;
  return r;
}

}  // namespace

std::expected<ParamBackSubOutcome, SolverError> param_back_substitute(const ExprPool& pool,
                                                                      std::span<const GbPoly> basis,
                                                                      std::span<const ExprId> all_vars,
                                                                      std::size_t n_vars) {
  const ParamBackSubOutcome not_triangular{BackSubOutcome::Kind::NotTriangular, {}};
  PbsPartial initial;
  initial.values.resize(n_vars);
  initial.tower.gens.assign(all_vars.begin() + static_cast<std::ptrdiff_t>(n_vars), all_vars.end());
  initial.tower.n_params = initial.tower.gens.size();
  std::vector<PbsPartial> work;
  work.push_back(std::move(initial));

  for (std::size_t step = 0; step < n_vars; ++step) {
    std::vector<PbsPartial> next;
    std::optional<std::uint64_t> too_high;
    for (const PbsPartial& p : work) {
      auto scan = pbs_scan(pool, basis, all_vars, n_vars, p);
      if (!scan) {
        if (scan.error().stop) return std::unexpected(std::move(*scan.error().stop));
        return not_triangular;
      }
      if (scan->kind == PbsScan::Refuted) continue;
      if (scan->kind == PbsScan::Stuck) {
        if (scan->high) {
          too_high = *scan->high;
          continue;
        }
        return not_triangular;
      }
      const PbsChoice& choice = *scan->choice;
      if (choice.undecided) pbs_record_nonzero(pool, choice.lead);
      for (const std::vector<RationalFunction>& factor : choice.factors) {
        auto roots = pbs_roots(pool, factor, p.tower);
        if (!roots) {
          if (roots.error().stop) return std::unexpected(std::move(*roots.error().stop));
          return not_triangular;
        }
        for (PbsRoot& root : *roots) {
          PbsPartial succ;
          succ.values = p.values;
          succ.values[choice.var] = std::move(root.value);
          succ.tower = std::move(root.tower);
          next.push_back(std::move(succ));
        }
      }
    }
    if (too_high) return std::unexpected(SolverError(SolverError::DegreeTooHigh{*too_high}));
    if (next.empty()) return ParamBackSubOutcome{BackSubOutcome::Kind::Inconsistent, {}};
    work = std::move(next);
  }

  ParamBackSubOutcome out;
  for (PbsPartial& p : work) {
    ParamCandidate c;
    for (std::size_t i = 0; i < n_vars; ++i) {
      TALVORO_ASSERT(p.values[i].has_value(), "all solve vars assigned");
      c.exact.push_back(pbs_widened(std::move(*p.values[i]), p.tower.gens));
      c.values.push_back(pbs_expr(pool, c.exact.back()));
    }
    c.tower = std::move(p.tower);
    // Distinct factors give distinct roots, but two branches may still meet.
    if (std::any_of(out.candidates.begin(), out.candidates.end(),
                    [&](const ParamCandidate& o) { return o.values == c.values; }))
      continue;
    out.candidates.push_back(std::move(c));
  }
  return out;
}

std::expected<std::optional<std::vector<IdList>>, SolverError> verify_param_candidates(
    const ExprPool& pool, const std::vector<ParamCandidate>& candidates, std::span<const GbPoly> numerators,
    std::span<const GbPoly> guards, std::size_t n_vars) {
  bool doubt = false;
  std::vector<IdList> result;
  for (const ParamCandidate& cand : candidates) {
    if (auto s = solver_checkpoint(); !s) return std::unexpected(std::move(s.error()));
    PbsPartial at;
    for (const RationalFunction& v : cand.exact) at.values.emplace_back(v);
    at.tower = cand.tower;
    // The value of a polynomial of the system at the candidate, decided.
    auto verdict_of = [&](const GbPoly& g) -> std::expected<PbsVerdict, SolverError> {
      auto v = pbs_substitute(g, n_vars, 0, at, n_vars);
      if (!v) {
        if (v.error().stop) return std::unexpected(std::move(*v.error().stop));
        return PbsVerdict::Doubt;
      }
      return pbs_decide(pool, v->front(), at.tower, 2);
    };
    bool keep = true;
    for (const GbPoly& eq : numerators) {
      auto v = verdict_of(eq);
      if (!v) return std::unexpected(std::move(v.error()));
      if (*v == PbsVerdict::Zero) continue;
      // A residue that is not zero, or not provably zero: no solution for generic parameters.
      if (*v == PbsVerdict::Doubt) doubt = true;
      keep = false;
      break;
    }
    if (!keep) continue;
    std::vector<RationalFunction> pending;
    for (const GbPoly& guard : guards) {
      auto v = pbs_substitute(guard, n_vars, 0, at, n_vars);
      if (!v) {
        if (v.error().stop) return std::unexpected(std::move(*v.error().stop));
        doubt = true;
        keep = false;
        break;
      }
      const PbsVerdict verdict = pbs_decide(pool, v->front(), at.tower);
      if (verdict == PbsVerdict::NonZero) continue;
      if (verdict == PbsVerdict::Generic) {
        pending.push_back(std::move(v->front()));
        continue;
      }
      // The equation as written is undefined at the candidate (or may be).
      if (verdict == PbsVerdict::Doubt) doubt = true;
      keep = false;
      break;
    }
    if (!keep) continue;
    for (const RationalFunction& f : pending) pbs_record_nonzero(pool, f);
    result.push_back(cand.values);
  }
  // A list is returned only when it is complete: a candidate dropped for doubt may be a solution.
  if (doubt) return std::optional<std::vector<IdList>>();
  return std::optional<std::vector<IdList>>(std::move(result));
}

bool parameter_only_conditions(const ExprPool& pool, std::span<const GbPoly> basis, std::span<const ExprId> all_vars,
                               std::size_t n_vars) {
  const GbPoly* best = nullptr;
  for (const GbPoly& g : basis) {
    // A stop is reported by the next checkpoint of the solver.
    if (!solver_checkpoint()) return false;
    bool free_of_unknowns = true;
    bool constant = true;
    for (const auto& [e, c] : g.terms)
      for (std::size_t j = 0; j < e.size(); ++j) {
        if (e[j] == 0) continue;
        constant = false;
        if (j < n_vars) free_of_unknowns = false;
      }
    if (!free_of_unknowns || constant) continue;
    if (!best || g.terms.size() < best->terms.size()) best = &g;
  }
  if (!best) return false;
  PbsPartial none;
  none.tower.gens.assign(all_vars.begin() + static_cast<std::ptrdiff_t>(n_vars), all_vars.end());
  none.tower.n_params = none.tower.gens.size();
  none.values.resize(n_vars);
  if (auto v = pbs_substitute(*best, n_vars, 0, none, n_vars))
    pbs_record_nonzero(pool, v->front());
  else
    for (const GbPoly& g : basis)
      if (&g == best)
        if (std::optional<ExprId> e = gbpoly_to_expr(g, all_vars, pool)) record_side_condition(*e);
  return true;
}

void record_nonzero_polynomial(const ExprPool& pool, const MultiPoly& p) {
  // A factor of known sign (a positive parameter) is non-zero already.
  const ExprId e = MultiPoly::to_expr(p, pool);
  if (SignVerdict s = structural_sign(e, pool, 0); s && *s != Sign::Zero) return;
  record_side_condition(e);
}

void record_nonzero_factors(const ExprPool& pool, const MultiPoly& p) {
  if (MultiPoly::total_degree(p) == 0) return;
  pbs_record_nonzero(pool, p);
}

}  // namespace talvoro
