// Sample points of the one- and two-variable decompositions: one rational in every open cell
// (between consecutive roots and beyond the outermost ones, by a root bound) and the rational
// roots themselves.
//
// Two variables: the cells of the outer variable x come from the projection of the distinct
// irreducible factors in y of the body's polynomials. Projecting the polynomials themselves would
// be wrong whenever one is not square-free or two share a factor: the discriminant or resultant
// then vanishes identically and hides the boundaries of the cells.
#include <algorithm>
#include <cmath>
#include <utility>

#include <absl/container/btree_set.h>

#include "budget/budget.hpp"
#include "cad/cad_checkpoint.hpp"
#include "cad/cad_internal.hpp"
#include "flint/gcd_checked.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

BigRat rational_midpoint(const BigRat& a, const BigRat& b) {
  BigRat m = a + b;
  mpq_div_2exp(m.get(), m.get(), 1);
  return m;
}

BigRat root_bound(const UniPoly& p) {
  if (p.poly.length() == 0 || p.degree() <= 0) return BigRat::from_i64(1);
  const std::uint64_t n = static_cast<std::uint64_t>(p.degree());
  BigInt s, c;
  for (std::uint64_t i = 0; i < n; ++i) {
    c = p.poly.coefficient(i);
    mpz_abs(c.get(), c.get());
    mpz_add(s.get(), s.get(), c.get());
  }
  BigInt lead = p.poly.leading_coefficient();
  mpz_abs(lead.get(), lead.get());
  return BigRat(s, lead) + BigRat::from_i64(2);
}

std::expected<UniPoly, CadError> cad_squarefree_part(const UniPoly& u) {
  auto s = FlintPoly::squarefree_part_checked(u);
  if (!s) return std::unexpected(CadError(s.error()));
  return std::move(*s);
}

std::expected<UniPoly, CadError> squarefree_lcm(ExprId x, const std::vector<UniPoly>& polys) {
  if (polys.empty()) return UniPoly{FlintPoly::from_i64s(std::vector<std::int64_t>{1}), x};
  FlintPoly acc = polys[0].poly;
  for (std::size_t i = 1; i < polys.size(); ++i) {
    // lcm(a, b) = a · (b / gcd(a, b)).
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    auto g = gcd_checked(acc, polys[i].poly);
    if (!g) return std::unexpected(CadError(g.error()));
    auto q = divide_exact_checked(polys[i].poly, *g);
    if (!q) return std::unexpected(CadError(q.error()));
    const fmpz_poly_struct *a = acc.get(), *b = q->get();
    const double bits = static_cast<double>(FLINT_ABS(fmpz_poly_max_bits(a)) + FLINT_ABS(fmpz_poly_max_bits(b))) +
                        std::log2(static_cast<double>(std::max<slong>(std::min(a->length, b->length), 1))) + 1.0;
    const double bytes = static_cast<double>(a->length + b->length) * (bits / 8.0 + 8.0);
    if (auto room = check_product_allocation(static_cast<std::uint64_t>(std::min(bytes, 1.8e19))); !room)
      return std::unexpected(CadError(room.error()));
    fmpz_poly_mul(acc.get(), acc.get(), q->get());
  }
  return cad_squarefree_part(UniPoly{std::move(acc), x});
}

namespace {

// Appends the polynomials in x of the expressions, zero ones left out; integer coefficients
// only, or any rational ones multiplied through by their common denominator (`cleared`).
// A power or product estimated past the memory or the wall time left is refused by the
// conversion as too large; the refusal kept in the scope names the budget's reason, which is the
// true one, and is the error.
std::expected<void, CadError> cad_append_polys(const ExprPool& pool, std::span<const ExprId> exprs, ExprId x,
                                               bool cleared, std::vector<UniPoly>& out) {
  RefusedAllocationScope refusals;
  for (ExprId e : exprs) {
    auto u = cleared ? unipoly::from_symbolic_cleared(pool, e, x) : unipoly::from_symbolic(pool, e, x);
    if (!u) {
      if (const std::optional<BudgetError>& refused = refused_allocation()) return std::unexpected(CadError(*refused));
      return std::unexpected(CadError(std::move(u.error())));
    }
    if (!u->is_zero()) out.push_back(std::move(*u));
  }
  return {};
}

}  // namespace

std::expected<std::vector<RationalInterval>, CadError> cad_lift(std::span<const ExprId> polys, ExprId v,
                                                                const ExprPool& pool) {
  std::vector<UniPoly> converted;
  if (auto r = cad_append_polys(pool, polys, v, false, converted); !r) return std::unexpected(std::move(r.error()));
  auto lcm = squarefree_lcm(v, converted);
  if (!lcm) return std::unexpected(std::move(lcm.error()));
  const UniPoly& p = *lcm;
  auto roots = isolate_real_roots(p.poly);
  if (!roots) return std::unexpected(CadError(std::move(roots.error())));
  return std::move(*roots);
}

namespace {

// Breakpoints −B, every isolating end (refined ends too when asked), B; ascending, distinct.
std::vector<BigRat> cad_breakpoints(const BigRat& bound, const std::vector<RationalInterval>& roots,
                                    const std::vector<RationalInterval>& refined) {
  std::vector<BigRat> pts;
  BigRat neg = bound;
  mpq_neg(neg.get(), neg.get());
  pts.push_back(std::move(neg));
  for (std::size_t i = 0; i < roots.size(); ++i) {
    pts.push_back(roots[i].lo);
    pts.push_back(roots[i].hi);
    if (i < refined.size()) {
      pts.push_back(refined[i].lo);
      pts.push_back(refined[i].hi);
    }
  }
  pts.push_back(bound);
  std::sort(pts.begin(), pts.end(), [](const BigRat& a, const BigRat& b) { return compare(a, b) < 0; });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  return pts;
}

struct CadRatLess {
  bool operator()(const BigRat& a, const BigRat& b) const { return compare(a, b) < 0; }
};
using CadSampleSet = absl::btree_set<BigRat, CadRatLess>;

// Bisection of an isolating interval of P, at most 60 halvings, stopping at a root met exactly.
std::expected<RationalInterval, CadError> cad_refine(const UniPoly& p, RationalInterval iv) {
  const int p_lo = int_poly_sign_at(p.poly, iv.lo), p_hi = int_poly_sign_at(p.poly, iv.hi);
  if (p_lo == 0 && p_hi == 0) return iv;
  const bool rising = p_lo != 0 ? p_lo < 0 : p_hi > 0;
  for (int step = 0; step < 60; ++step) {
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    BigRat m = rational_midpoint(iv.lo, iv.hi);
    const int pm = int_poly_sign_at(p.poly, m);
    if (pm == 0) {
      iv.lo = m;
      iv.hi = std::move(m);
      break;
    }
    if ((pm > 0) == rising) iv.hi = std::move(m);
    else iv.lo = std::move(m);
  }
  return iv;
}

}  // namespace

std::expected<std::vector<BigRat>, CadError> univariate_sample_set(const ExprPool& pool, ExprId x, const Formula& f,
                                                                   const IdList& atoms) {
  std::vector<UniPoly> converted;
  if (auto r = cad_append_polys(pool, atoms, x, true, converted); !r) return std::unexpected(std::move(r.error()));
  auto lcm = squarefree_lcm(x, converted);
  if (!lcm) return std::unexpected(std::move(lcm.error()));
  const UniPoly& p = *lcm;
  const BigRat bound = root_bound(p);
  auto roots = isolate_real_roots(p.poly);
  if (!roots) return std::unexpected(CadError(std::move(roots.error())));
  std::vector<RationalInterval> refined;
  for (const RationalInterval& iv : *roots) {
    auto r = cad_refine(p, iv);
    if (!r) return std::unexpected(std::move(r.error()));
    refined.push_back(std::move(*r));
  }
  const std::vector<BigRat> pts = cad_breakpoints(bound, *roots, refined);
  CadSampleSet set(pts.begin(), pts.end());
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) set.insert(rational_midpoint(pts[i], pts[i + 1]));
  auto sampling = root_sampling_polys(pool, f, x);
  if (!sampling) return std::unexpected(std::move(sampling.error()));
  for (const UniPoly& g : *sampling) {
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    auto sg = cad_squarefree_part(g);
    if (!sg) return std::unexpected(std::move(sg.error()));
    auto r = isolate_real_roots(sg->poly);
    if (!r) return std::unexpected(CadError(std::move(r.error())));
    for (const RationalInterval& iv : *r) set.insert(rational_midpoint(iv.lo, iv.hi));
  }
  return std::vector<BigRat>(set.begin(), set.end());
}

namespace {

// The polynomial of an atom difference over (x, y) with its denominators cleared.
std::expected<MultiPoly, CadError> cad_bivariate(const ExprPool& pool, ExprId e, const IdList& xy) {
  auto direct = MultiPoly::from_expr(pool, e, xy);
  if (direct) return std::move(*direct);
  if (direct.error().kind() != ConversionError::Kind::NonIntegerCoefficient)
    return std::unexpected(CadError(std::move(direct.error())));
  auto nd = cancel_num_den(pool, e, xy);
  if (!nd) return std::unexpected(CadError(std::move(nd.error())));
  if (pool.kind(nd->second) != NodeKind::Integer) return std::unexpected(CadError(std::move(direct.error())));
  auto num = MultiPoly::from_expr(pool, nd->first, xy);
  if (!num) return std::unexpected(CadError(std::move(num.error())));
  return std::move(*num);
}

bool cad_involves(const MultiPoly& p, std::size_t var) {
  for (const auto& [e, c] : p.terms)
    if (e.size() > var && e[var] != 0) return true;
  return false;
}

}  // namespace

std::expected<OuterSamples, CadError> outer_sample_points(const ExprPool& pool, ExprId x, ExprId y, const Formula& f) {
  const OrderedIdSet syms = formula_symbols(f, pool);
  for (ExprId s : syms)
    if (s != x && s != y)
      return std::unexpected(
          CadError::message("quantifier-free body may only reference the two bound variables (constants allowed)"));
  auto atoms = atom_polynomials(pool, f);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  IdList ay, ax;
  for (ExprId a : *atoms) {
    OrderedIdSet s;
    collect_symbols_into(pool, a, s);
    (s.contains(y) ? ay : ax).push_back(a);
  }
  // The distinct irreducible factors (up to sign) of the polynomials in y: those in y are
  // projected, those in x alone bound cells of x directly.
  const IdList xy{x, y};
  std::vector<MultiPoly> factors_y;
  IdList factor_x;
  for (ExprId a : ay) {
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    auto p = cad_bivariate(pool, a, xy);
    if (!p) return std::unexpected(std::move(p.error()));
    if (p->is_zero()) continue;
    auto fac = MultiPoly::factor_z(*p);
    if (!fac) return std::unexpected(CadError(ConversionError::degree_too_large()));
    for (auto& [q, mult] : fac->second) {
      if (!cad_involves(q, 1)) {
        factor_x.push_back(MultiPoly::to_expr(q, pool));
        continue;
      }
      bool repeated = false;
      for (const MultiPoly& seen : factors_y)
        if (seen.terms == q.terms || MultiPoly::neg(seen).terms == q.terms) repeated = true;
      if (!repeated) factors_y.push_back(std::move(q));
    }
  }
  IdList project;
  for (const MultiPoly& q : factors_y) project.push_back(MultiPoly::to_expr(q, pool));
  auto proj = cad_project(project, y, pool);
  if (!proj) return std::unexpected(std::move(proj.error()));
  std::vector<UniPoly> converted;
  for (const IdList* list : {&*proj, &factor_x, &ax})
    if (auto r = cad_append_polys(pool, *list, x, true, converted); !r) return std::unexpected(std::move(r.error()));
  auto lcm = squarefree_lcm(x, converted);
  if (!lcm) return std::unexpected(std::move(lcm.error()));
  const UniPoly& p = *lcm;
  const BigRat bound = root_bound(p);
  auto roots = isolate_real_roots(p.poly);
  if (!roots) return std::unexpected(CadError(std::move(roots.error())));
  const std::vector<BigRat> pts = cad_breakpoints(bound, *roots, {});
  CadSampleSet set;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) set.insert(rational_midpoint(pts[i], pts[i + 1]));
  OuterSamples out;
  for (const RationalInterval& iv : *roots) {
    if (iv.lo == iv.hi) set.insert(iv.lo);
    else out.irrational = true;
  }
  out.samples.assign(set.begin(), set.end());
  return out;
}

}  // namespace talvoro
