/*
 * Turns polynomial equations into triangular sets, each holding at most one polynomial per main
 * variable. Equations become polynomials, a lex Groebner basis is computed from them, one
 * polynomial per main variable is picked out of it, and the result is split along the factors of
 * its polynomial in the last variable. Since picking discards generators, every resulting chain is
 * then tested for generating an ideal that contains the whole basis. A chain that fails refuses
 * the whole call, and the details are left in a thread-local slot for the caller to collect.
 */
#include "solve/regular_chains.hpp"

#include <gmp.h>

#include <utility>

#include "flint/flint_poly.hpp"
#include "groebner/basis.hpp"
#include "groebner/convert.hpp"
#include "kernel/pool.hpp"
#include "poly/poly_alloc.hpp"

namespace talvoro {

namespace {

// The refusal behind the latest triangularize call on this thread, kept beside the returned error,
// which carries only its message text. Each call clears it on entry, so a stale refusal is not
// mistaken for a new one.
thread_local std::optional<TriangularizeRefusal> t_triangularize_refusal;

std::unexpected<SolverError> chains_stopped(const BudgetError& e) {
  return std::unexpected(SolverError(SolverError::Stopped{e}));
}

// The main variable (the smallest slot with a non-zero exponent) and the degree there; none
// for a constant.
std::optional<std::pair<std::size_t, std::uint32_t>> chains_main_variable(const GbPoly& p) {
  std::optional<std::size_t> m;
  for (const auto& [e, c] : p.terms)
    for (std::size_t i = 0; i < e.size(); ++i)
      if (e[i] != 0) {
        if (!m || i < *m) m = i;
        // Slots are scanned upwards, so the first non-zero exponent is already the smallest slot
        // of this term.
        break;
      }
  if (!m) return std::nullopt;
  // The degree is taken over all terms: x0²·x1 + x1³ gives slot 0 with degree 2.
  std::uint32_t d = 0;
  for (const auto& [e, c] : p.terms) d = std::max(d, e[*m]);
  return std::pair<std::size_t, std::uint32_t>(*m, d);
}

// Constants and the zero polynomial pass too, having no exponent in an earlier slot.
bool chains_is_univariate_in_last(const GbPoly& p, std::size_t n) {
  for (const auto& [e, c] : p.terms)
    for (std::size_t i = 0; i + 1 < n && i < e.size(); ++i)
      if (e[i] != 0) return false;
  return true;
}

// The integer multiple of the univariate polynomial p (in the last slot) by the lcm of its
// denominators, densely, constant term first, zero coefficients dropped from the top.
std::expected<std::vector<BigInt>, SolverError> chains_integer_coefficients(const GbPoly& p, std::size_t n) {
  std::uint32_t deg = 0;
  for (const auto& [e, c] : p.terms) deg = std::max(deg, e[n - 1]);
  // The dense vector is sized by the degree, not the number of terms, so a single term of huge
  // degree must be checked before the allocation.
  if (auto ok = precheck_poly_alloc(std::uint64_t{deg} + 1); !ok)
    return std::unexpected(SolverError(SolverError::NotPolynomial{"triangularize factorization: " + ok.error().message()}));
  BigInt l(1L);
  for (const auto& [e, c] : p.terms) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> coeffs(std::size_t{deg} + 1);
  for (const auto& [e, c] : p.terms) {
    BigInt& k = coeffs[e[n - 1]];
    // Exact division is valid because l is a multiple of every denominator.
    mpz_divexact(k.get(), l.get(), mpq_denref(c.get()));
    mpz_mul(k.get(), k.get(), mpq_numref(c.get()));
  }
  while (coeffs.size() > 1 && coeffs.back().is_zero()) coeffs.pop_back();
  return coeffs;
}

// One chain per distinct irreducible factor of the chain's polynomial in the last variable,
// when it has at least two; [chain] otherwise.
std::expected<std::vector<RegularChain>, SolverError> chains_split(RegularChain chain) {
  const std::size_t n = chain.n_vars;
  std::optional<std::size_t> uni;
  for (std::size_t i = 0; i < chain.polys.size(); ++i)
    if (chains_is_univariate_in_last(chain.polys[i], n)) {
      uni = i;
      break;
    }
  std::vector<RegularChain> out;
  if (!uni) {
    out.push_back(std::move(chain));
    return out;
  }
  auto coeffs = chains_integer_coefficients(chain.polys[*uni], n);
  if (!coeffs) return std::unexpected(std::move(coeffs.error()));
  const UniPoly u{FlintPoly::from_integers(*coeffs), ExprId{0}};  // the variable plays no part here
  const UniPoly s = FlintPoly::squarefree_part(u);
  // Below degree 2 there is nothing to split, and the chain keeps its own polynomial with its
  // multiplicity: (x − 1)² is not replaced by x − 1.
  if (s.degree() < 2) {
    out.push_back(std::move(chain));
    return out;
  }
  auto f = FlintPoly::factor_with_content(s);
  if (!f)
    return std::unexpected(SolverError(SolverError::NotPolynomial{"triangularize factorization: " + f.error().message()}));
  std::size_t positive = 0;
  for (const auto& [q, m] : f->factors)
    if (q.degree() > 0) ++positive;
  if (positive < 2) {
    out.push_back(std::move(chain));
    return out;
  }
  for (const auto& [q, m] : f->factors) {
    if (q.degree() <= 0) continue;
    GbPoly g;
    g.n_vars = n;
    for (std::int64_t k = 0; k <= q.degree(); ++k) {
      BigInt c = q.poly.coefficient(static_cast<std::uint64_t>(k));
      if (c.is_zero()) continue;
      ExpVec e(n, 0);
      e[n - 1] = static_cast<std::uint32_t>(k);
      g.terms.emplace(std::move(e), BigRat(c));
    }
    // Every component copies the other polynomials and replaces only this one, so x² − 1 yields
    // two chains, one with x − 1 and one with x + 1.
    RegularChain component = chain;
    component.polys[*uni] = GbPoly::make_monic(g, MonomialOrder::Lex);
    out.push_back(std::move(component));
  }
  return out;
}

}  // namespace

std::string TriangularizeRefusal::message() const {
  return "triangularize: the " + std::to_string(basis_len) +
         " lex basis generators do not extract to a triangular set — the " + std::to_string(chain_len) +
         "-polynomial chain does not generate an ideal containing them, so it cuts out a larger variety than the "
         "input system; refusing rather than returning an under-determined chain";
}

std::optional<std::string_view> TriangularizeRefusal::remediation() const noexcept {
  return "this ideal needs a splitting triangular decomposition (Lazard–Kalkbrener on the initials), which is not "
         "implemented; use GroebnerBasis::compute or primary_decomposition instead";
}

std::optional<TriangularizeRefusal> take_triangularize_refusal() {
  std::optional<TriangularizeRefusal> out = t_triangularize_refusal;
  t_triangularize_refusal.reset();
  return out;
}

// For each main variable the polynomial of lowest degree in it wins, the earlier one on a tie;
// constants are skipped. The chain comes out in ascending order of main variable, and a variable
// without a polynomial leaves no entry, so it can be shorter than n_vars.
RegularChain extract_triangular_set(std::span<const GbPoly> polys, std::size_t n_vars, MonomialOrder order) {
  std::vector<std::optional<std::pair<GbPoly, std::uint32_t>>> slots(n_vars);
  for (const GbPoly& p : polys) {
    auto mv = chains_main_variable(p);
    if (!mv || mv->first >= n_vars) continue;
    auto& slot = slots[mv->first];
    if (!slot || mv->second < slot->second) slot.emplace(GbPoly::make_monic(p, order), mv->second);
  }
  RegularChain chain;
  chain.n_vars = n_vars;
  for (auto& s : slots)
    if (s) chain.polys.push_back(std::move(s->first));
  return chain;
}

std::expected<std::vector<RegularChain>, SolverError> triangularize(const ExprPool& pool,
                                                                    std::span<const ExprId> equations,
                                                                    std::span<const ExprId> vars) {
  t_triangularize_refusal.reset();
  // The helpers below index the last variable, so an empty list must return here.
  if (vars.empty()) return std::vector<RegularChain>{};
  std::vector<GbPoly> polys;
  for (ExprId e : equations) {
    auto p = expr_to_gbpoly_vars(pool, e, vars);
    if (!p) return std::unexpected(solver_error_from_conversion(p.error()));
    polys.push_back(std::move(*p));
  }
  auto basis = GroebnerBasis::compute_lex(std::move(polys));
  if (!basis) return chains_stopped(basis.error());
  const std::vector<GbPoly>& g = basis->generators;
  // A lone constant generator means the ideal is the whole ring: no solutions, hence no chains.
  // The exponents are checked because a lone term such as x is no constant.
  if (g.size() == 1 && g[0].terms.size() == 1) {
    const auto lt = GbPoly::leading_term(g[0], MonomialOrder::Lex);
    bool constant = true;
    for (std::uint32_t x : *lt->first) constant = constant && x == 0;
    if (constant) return std::vector<RegularChain>{};
  }
  auto components = chains_split(extract_triangular_set(g, vars.size(), MonomialOrder::Lex));
  if (!components) return components;
  for (const RegularChain& k : *components) {
    if (auto t = solver_checkpoint(); !t) return std::unexpected(std::move(t.error()));
    bool fails = false;
    // An empty chain generates the zero ideal, which contains no generator that has terms.
    if (k.polys.empty()) {
      for (const GbPoly& p : g) fails = fails || !p.terms.empty();
    } else {
      // Membership is decided against a Groebner basis, which the chain's own polynomials need not
      // form. For the generators x², x·y, y² the chain keeps x·y and y²; x² is not in their ideal,
      // so the call is refused.
      auto kb = GroebnerBasis::compute_lex(k.polys);
      if (!kb) return chains_stopped(kb.error());
      for (const GbPoly& p : g) {
        auto in = GroebnerBasis::contains(*kb, p);
        if (!in) return chains_stopped(in.error());
        if (!*in) {
          fails = true;
          break;
        }
      }
    }
    if (fails) {
      TriangularizeRefusal r{g.size(), k.polys.size()};
      t_triangularize_refusal = r;
      return std::unexpected(SolverError(SolverError::NotPolynomial{r.message()}));
    }
  }
  return components;
}

}  // namespace talvoro
