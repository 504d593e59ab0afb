/*
 * Splits ideals over the rationals into primary components with their primes, and computes
 * radicals, by case analysis on a Gröbner basis. The public entry points check the generators,
 * clear the thread's refusal slot, compute a basis and hand it to a recursive splitter, which
 * tries the direct classes, then splits by saturation and by coprime factors, and finally
 * certifies or refuses. The radical tries the classes with a direct formula first and otherwise
 * intersects the primes the splitter found. Budget stops travel up as Stopped, while a refusal is
 * a Failed error plus an entry in the thread-local slot.
 */
#include "groebner/primary.hpp"

#include <gmp.h>

#include <algorithm>
#include <numeric>

#include "flint/flint_poly.hpp"
#include "groebner/fglm.hpp"
#include "groebner/ideal.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

// ---------------------------------------------------------------- errors and refusals

const BudgetError* PrimaryDecompositionError::budget_error() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return &s->error;
  return nullptr;
}

// The case numbers are positions in Variant, so the order of its alternatives, these cases and the
// ones in code() have to change together. A budget stop speaks with the budget error's own text.
std::string PrimaryDecompositionError::message() const {
  switch (v_.index()) {
    case 0: return "ideal generators must be non-empty";
    case 1: return "inconsistent n_vars across generators";
    case 2: return "primary decomposition exceeded recursion depth";
    case 3: return std::get<Failed>(v_).message;
    default: return std::get<Stopped>(v_).error.message();
  }
}

std::string_view PrimaryDecompositionError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-IDEAL-001";
    case 1: return "E-IDEAL-002";
    case 2: return "E-IDEAL-003";
    case 3: return "E-IDEAL-004";
    default: return std::get<Stopped>(v_).error.code();
  }
}

std::optional<std::string_view> PrimaryDecompositionError::remediation() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return s->error.remediation();
  return remediation_for_code(code());
}

namespace {

thread_local std::optional<IdealRefusal> t_last_ideal_refusal;

constexpr std::string_view kPrimaryCeilingText =
    "the irreducible decomposition of this monomial ideal exceeded the component ceiling; refusing rather than "
    "returning a truncated intersection that is not equal to the input ideal";
constexpr std::string_view kPrimaryPrincipalText =
    "multivariate factorization failed: FLINT could not factor the generator of a principal ideal over ℤ";
constexpr std::string_view kPrimaryShapeText =
    "cannot certify a primary decomposition of this ideal: it splits no further and is not one of the classes "
    "whose primarity can be established (monomial, principal, or a shape-position zero-dimensional basis). "
    "Refusing rather than reporting the ideal itself as a primary component with an unjustified associated prime";
constexpr std::string_view kRadicalRefusalText =
    "cannot certify √I for this ideal: it is neither monomial nor principal nor zero-dimensional, and no primary "
    "decomposition of it could be certified either. The general radical needs Gianni–Trager–Zacharias or a "
    "characteristic-set method, which is not implemented — refusing rather than returning I unchanged as though it "
    "were already radical";

PrimaryDecompositionError primary_stopped(const BudgetError& e) {
  return PrimaryDecompositionError(PrimaryDecompositionError::Stopped{e});
}

PrimaryDecompositionError primary_failed(std::string_view text) {
  return PrimaryDecompositionError(PrimaryDecompositionError::Failed{std::string(text)});
}

// Records the refusal in the slot and returns the same text as an error. Failures built with
// primary_failed alone leave the slot untouched, which is how a factoring failure differs from a
// refusal.
PrimaryDecompositionError primary_refuse(std::string_view text, RefusalKind kind) {
  set_ideal_refusal(std::string(text), kind);
  return primary_failed(text);
}

IdealResult<GroebnerBasis> primary_gb(std::vector<GbPoly> polys, MonomialOrder order) {
  auto g = GroebnerBasis::compute(std::move(polys), order);
  if (!g) return std::unexpected(primary_stopped(g.error()));
  return std::move(*g);
}

IdealResult<bool> primary_equal(const GroebnerBasis& a, const GroebnerBasis& b) {
  auto r = ideals_equal(a, b);
  if (!r) return std::unexpected(primary_stopped(r.error()));
  return *r;
}

// An ideal lies in another exactly when each of its generators does, so the first miss settles the
// answer. An empty generator list is the zero ideal and is contained in anything.
IdealResult<bool> primary_contained(const GroebnerBasis& small, const GroebnerBasis& big) {
  for (const GbPoly& g : small.generators) {
    auto in = GroebnerBasis::contains(big, g);
    if (!in) return std::unexpected(primary_stopped(in.error()));
    if (!*in) return false;
  }
  return true;
}

bool primary_nvars_consistent(const std::vector<GbPoly>& gens) {
  for (const GbPoly& g : gens)
    if (g.n_vars != gens.front().n_vars) return false;
  return true;
}

std::size_t primary_nvars(const GroebnerBasis& g, std::size_t fallback) {
  return g.generators.empty() ? fallback : g.generators.front().n_vars;
}

// Every term of p lies in x_v alone (vectors of length n).
bool primary_univariate_in(const GbPoly& p, std::size_t v, std::size_t n) {
  // Zero has no terms and would pass the loop below, yet it is no eliminant. A nonzero constant
  // does pass, so decompose_ideal and radical_of_special_ideal rule out constants before they ask.
  if (p.is_zero()) return false;
  for (const auto& [e, c] : p.terms) {
    if (e.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (i != v && e[i] != 0) return false;
  }
  return true;
}

// Coefficients by power of x_v, with gaps left at zero: x³ − 2 becomes [−2, 0, 0, 1]. The other
// exponents are ignored, so p must already be known to use x_v alone; otherwise two terms could
// land in one slot.
std::vector<BigRat> primary_dense(const GbPoly& p, std::size_t v) {
  std::vector<BigRat> dense;
  for (const auto& [e, c] : p.terms) {
    const std::uint32_t d = e[v];
    if (dense.size() <= d) dense.resize(d + 1);
    dense[d] = c;
  }
  return dense;
}

// The way back from dense coefficients to slot v of exponent vectors of length n. With monic set,
// each coefficient is divided by the leading one, so 2x² + 3 becomes x² + 3/2.
GbPoly primary_from_dense(const FlintPoly& q, std::size_t v, std::size_t n, bool monic) {
  GbPoly out;
  out.n_vars = n;
  const std::int64_t d = q.degree();
  const BigInt lead = q.leading_coefficient();
  for (std::int64_t i = 0; i <= d; ++i) {
    BigInt c = q.coefficient(static_cast<std::uint64_t>(i));
    if (c.is_zero()) continue;
    ExpVec e(n, 0);
    e[v] = static_cast<std::uint32_t>(i);
    out.terms.emplace(std::move(e), monic ? BigRat(c, lead) : BigRat(c));
  }
  return out;
}

}  // namespace

void set_ideal_refusal(std::string message, RefusalKind kind) {
  t_last_ideal_refusal = IdealRefusal{std::move(message), kind};
}

std::optional<IdealRefusal> take_ideal_refusal() {
  // Moving from an optional leaves it engaged, so the reset is what empties the slot and keeps a
  // refusal from being reported twice.
  std::optional<IdealRefusal> out = std::move(t_last_ideal_refusal);
  t_last_ideal_refusal.reset();
  return out;
}

// ---------------------------------------------------------------- monomial ideals

GbResult<bool> monomial_irreducible_decomposition(std::vector<ExpVec> generators, std::size_t n,
                                                  std::vector<std::vector<ExpVec>>& out) {
  if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
  // A call that runs to its end adds at least one component, so with 256 already present this one
  // would pass the ceiling; exactly 256 are still accepted. On false, out holds a partial list
  // that is no answer.
  if (out.size() >= kMonomialComponentCeiling) return false;
  std::sort(generators.begin(), generators.end());
  // Duplicates have to go before the divisibility pass: two equal generators divide each other,
  // and both would be dropped.
  generators.erase(std::unique(generators.begin(), generators.end()), generators.end());
  std::vector<ExpVec> minimal;
  for (std::size_t g = 0; g < generators.size(); ++g) {
    bool dropped = false;
    for (std::size_t h = 0; h < generators.size() && !dropped; ++h) {
      if (h == g) continue;
      const ExpVec& a = generators[h];
      const ExpVec& b = generators[g];
      const std::size_t l = std::min(a.size(), b.size());
      bool divides = true;
      for (std::size_t i = 0; i < l; ++i)
        if (a[i] > b[i]) divides = false;
      dropped = divides;
    }
    if (!dropped) minimal.push_back(generators[g]);
  }
  std::size_t j = minimal.size();
  for (std::size_t k = 0; k < minimal.size(); ++k) {
    std::size_t support = 0;
    for (std::uint32_t x : minimal[k]) support += x != 0;
    if (support >= 2) {
      j = k;
      break;
    }
  }
  if (j == minimal.size()) {
    out.push_back(std::move(minimal));
    return true;
  }
  const ExpVec g = minimal[j];
  std::size_t i = g.size();
  for (std::size_t p = 0; p < g.size(); ++p)
    if (g[p] != 0) {
      i = p;
      break;
    }
  TALVORO_ASSERT(i < g.size(), "a generator with ≥2 variables has support");
  // With g = x_i^a · r and r free of x_i, the ideal is the intersection of the one with x_i^a in
  // place of g and the one with r in place of g. For (x², xy, y²) the split of xy gives (x, y²)
  // and (x², y). The replaced generator has fewer variables in each branch, so the recursion ends.
  std::vector<ExpVec> first = minimal;
  first[j] = ExpVec(n, 0);
  first[j][i] = g[i];
  std::vector<ExpVec> second = std::move(minimal);
  second[j][i] = 0;
  auto r = monomial_irreducible_decomposition(std::move(first), n, out);
  if (!r || !*r) return r;
  return monomial_irreducible_decomposition(std::move(second), n, out);
}

// ---------------------------------------------------------------- univariate splits and shape position

IdealResult<std::vector<std::pair<GbPoly, std::uint32_t>>> split_univariate_factors(GbPoly p, std::size_t v,
                                                                                    std::size_t n) {
  bool ok = v < n;
  for (const auto& [e, c] : p.terms) {
    if (!ok) break;
    if (e.size() != n) ok = false;
    for (std::size_t i = 0; i < e.size() && ok; ++i)
      if (i != v && e[i] != 0) ok = false;
  }
  if (!ok) return std::unexpected(primary_failed("internal: expected a univariate polynomial in the requested variable"));
  auto model = integer_model(primary_dense(p, v));
  if (!model)
    return std::unexpected(primary_failed("univariate factorization failed: could not build an integer model of the eliminant"));
  auto fac = FlintPoly::from_integers(*model).factor();
  if (!fac) return std::unexpected(primary_failed("univariate factorization failed: FLINT could not factor a generator over ℤ"));
  std::vector<std::pair<GbPoly, std::uint32_t>> out;
  // Constant factors are units over ℚ and are left out. For 2x² − 2 the result is x − 1 and x + 1,
  // each with multiplicity 1.
  for (const auto& [q, e] : fac->factors)
    if (q.degree() >= 1) out.emplace_back(primary_from_dense(q, v, n, true), e);
  return out;
}

IdealResult<std::optional<PrimaryComponent>> shape_position_component(const std::vector<GbPoly>& generators,
                                                                      std::size_t n, MonomialOrder order) {
  using Out = std::optional<PrimaryComponent>;
  // The shape is one polynomial in the last variable, plus one generator for each earlier variable
  // that is linear in it and otherwise uses the last variable alone; that takes exactly n
  // generators. An empty optional means the shape does not fit, not that the ideal fails to be
  // primary.
  if (n == 0 || generators.size() != n) return Out();
  for (const GbPoly& g : generators)
    if (g.is_zero()) return Out();
  const std::size_t last = n - 1;
  std::optional<std::size_t> uni;
  for (std::size_t k = 0; k < generators.size(); ++k)
    if (primary_univariate_in(generators[k], last, n)) {
      if (uni) return Out();
      uni = k;
    }
  if (!uni) return Out();
  std::vector<std::size_t> positions;
  std::vector<GbPoly> linear;
  for (std::size_t k = 0; k < generators.size(); ++k) {
    if (k == *uni) continue;
    std::optional<std::size_t> y;
    for (const auto& [e, c] : generators[k].terms) {
      if (e.size() != n) return Out();
      std::size_t nonzero = 0, at = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (e[i] != 0) {
          ++nonzero;
          at = i;
        }
      // The single linear term names the variable this generator solves for. Constants and powers
      // of the last variable may accompany it; a mixed term, a higher power of an earlier variable
      // or a second linear term breaks the shape.
      if (nonzero == 1 && at != last && e[at] == 1) {
        if (y) return Out();
        y = at;
        continue;
      }
      if (nonzero == 0 || (nonzero == 1 && at == last)) continue;
      return Out();
    }
    if (!y) return Out();
    positions.push_back(*y);
    linear.push_back(generators[k]);
  }
  // Positions that sort to 0, 1, …, n − 2 mean each earlier variable is solved for exactly once.
  // With n = 3, positions 0 and 0 fail at the second entry.
  std::sort(positions.begin(), positions.end());
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (positions[i] != i) return Out();
  auto factors = split_univariate_factors(generators[*uni], last, n);
  if (!factors) return std::unexpected(factors.error());
  if (factors->size() != 1) return Out();
  auto primary = primary_gb(generators, order);
  if (!primary) return std::unexpected(primary.error());
  linear.push_back((*factors)[0].first);
  auto prime = primary_gb(std::move(linear), order);
  if (!prime) return std::unexpected(prime.error());
  return Out(PrimaryComponent{std::move(*primary), std::move(*prime)});
}

// ---------------------------------------------------------------- the case analysis

IdealResult<std::vector<PrimaryComponent>> decompose_ideal(GroebnerBasis G, MonomialOrder order, std::size_t depth) {
  using Out = std::vector<PrimaryComponent>;
  if (depth > kMaxDecompositionDepth)
    return std::unexpected(PrimaryDecompositionError(PrimaryDecompositionError::RecursionDepthExceeded{}));
  if (auto ok = gb_checkpoint(); !ok) return std::unexpected(primary_stopped(ok.error()));
  // The unit ideal has no primary components, so an empty list is a result and not an error.
  if (has_nonzero_constant(G.generators)) return Out{};
  const bool all_zero =
      std::all_of(G.generators.begin(), G.generators.end(), [](const GbPoly& g) { return g.is_zero(); });
  // The zero ideal is prime, since a polynomial ring over a field is a domain, and serves as its
  // own associated prime. The test also holds for an empty basis, so below this point there is a
  // generator to read n from.
  if (all_zero) {
    GroebnerBasis copy = G;
    return Out{PrimaryComponent{std::move(copy), std::move(G)}};
  }
  const std::size_t n = primary_nvars(G, 0);
  const std::size_t k = G.generators.size();
  if (auto mono = monomial_exponents(G.generators)) {
    std::vector<std::vector<ExpVec>> comps;
    auto r = monomial_irreducible_decomposition(std::move(*mono), n, comps);
    if (!r) return std::unexpected(primary_stopped(r.error()));
    if (!*r) return std::unexpected(primary_refuse(kPrimaryCeilingText, RefusalKind::PrimaryDecomposition));
    Out out;
    for (const std::vector<ExpVec>& C : comps) {
      std::vector<GbPoly> q, p;
      for (const ExpVec& e : C) {
        q.push_back(gbpoly_unit_monomial(e));
        ExpVec s = e;
        // Capping exponents at 1 turns a pure-power component into its prime: (x², y³) gives (x,
        // y).
        for (std::uint32_t& x : s) x = std::min<std::uint32_t>(x, 1);
        p.push_back(gbpoly_unit_monomial(s));
      }
      auto Q = primary_gb(std::move(q), order);
      if (!Q) return std::unexpected(Q.error());
      auto P = primary_gb(std::move(p), order);
      if (!P) return std::unexpected(P.error());
      out.push_back({std::move(*Q), std::move(*P)});
    }
    return out;
  }
  // A principal ideal splits along the irreducible factors of its generator by unique
  // factorisation: x²y + x² = x²(y + 1) gives (x²) with prime (x), and (y + 1) as its own prime.
  if (k == 1) {
    auto fac = factor_sparse_rational(G.generators[0], order);
    if (!fac || fac->empty())
      return std::unexpected(primary_refuse(kPrimaryPrincipalText, RefusalKind::PrimaryDecomposition));
    Out out;
    for (const auto& [f, e] : *fac) {
      auto Q = primary_gb({gbpoly_pow(f, e)}, order);
      if (!Q) return std::unexpected(Q.error());
      auto P = primary_gb({f}, order);
      if (!P) return std::unexpected(P.error());
      out.push_back({std::move(*Q), std::move(*P)});
    }
    return out;
  }
  if (n >= 1) {
    // Saturation splits: I = (I : x_w^∞) ∩ (I + (x_w)) when the intersection checks out.
    for (std::size_t w = 0; w < n; ++w) {
      std::vector<GbPoly> aux;
      for (const GbPoly& g : G.generators) aux.push_back(prepend_variable(g));
      // Adds a new variable t in slot 0 and the generator 1 − t·x_w, which makes x_w invertible.
      // The old variables move up by one, hence tx[w + 1]. Basis elements without t lie in I :
      // x_w^∞ and are brought back to n variables below.
      GbPoly one_minus = GbPoly::constant(BigRat::from_i64(1), n + 1);
      ExpVec tx(n + 1, 0);
      tx[0] = 1;
      tx[w + 1] = 1;
      one_minus = GbPoly::add(one_minus, GbPoly::monomial(std::move(tx), BigRat::from_i64(-1)));
      aux.push_back(std::move(one_minus));
      auto A = groebner_basis(std::move(aux), order);
      if (!A) return std::unexpected(primary_stopped(A.error()));
      std::vector<GbPoly> free;
      for (const GbPoly& g : *A) {
        bool uses_t = false;
        for (const auto& [e, c] : g.terms) uses_t = uses_t || (!e.empty() && e[0] != 0);
        if (!uses_t) free.push_back(drop_first_variable(g));
      }
      auto S = primary_gb(std::move(free), order);
      if (!S) return std::unexpected(S.error());
      std::vector<GbPoly> jg = G.generators;
      jg.push_back(gbpoly_variable(n, w));
      auto J = primary_gb(std::move(jg), order);
      if (!J) return std::unexpected(J.error());
      // A part that is the whole ring adds nothing to an intersection, so nothing would be split.
      if (has_nonzero_constant(S->generators) || has_nonzero_constant(J->generators)) continue;
      // Both parts must differ from I, or the recursion would get the same ideal again and run
      // into the depth limit.
      auto s_eq = primary_equal(*S, G);
      if (!s_eq) return std::unexpected(s_eq.error());
      if (*s_eq) continue;
      auto j_eq = primary_equal(*J, G);
      if (!j_eq) return std::unexpected(j_eq.error());
      if (*j_eq) continue;
      // The identity holds in general for a high enough power of x_w, but can fail with x_w
      // itself, so it is tested. For (x²y) and x the parts would be (y) and (x), whose
      // intersection (xy) is larger than the ideal; such a w is skipped.
      auto K = ideal_intersection(S->generators, J->generators, order);
      if (!K) return std::unexpected(primary_stopped(K.error()));
      auto k_eq = primary_equal(*K, G);
      if (!k_eq) return std::unexpected(k_eq.error());
      if (!*k_eq) continue;
      auto left = decompose_ideal(std::move(*S), order, depth + 1);
      if (!left) return left;
      auto right = decompose_ideal(std::move(*J), order, depth + 1);
      if (!right) return right;
      for (PrimaryComponent& c : *right) left->push_back(std::move(c));
      return left;
    }
    // CRT splits on a univariate generator with coprime factors.
    for (std::size_t v = 0; v < n; ++v) {
      const GbPoly* uni = nullptr;
      for (const GbPoly& g : G.generators)
        if (primary_univariate_in(g, v, n)) {
          uni = &g;
          break;
        }
      if (uni == nullptr) continue;
      auto factors = split_univariate_factors(*uni, v, n);
      if (!factors) return std::unexpected(factors.error());
      if (factors->size() < 2) continue;
      Out out;
      for (const auto& [f, e] : *factors) {
        std::vector<GbPoly> gens = G.generators;
        gens.push_back(gbpoly_pow(f, e));
        auto B = primary_gb(std::move(gens), order);
        if (!B) return std::unexpected(B.error());
        auto part = decompose_ideal(std::move(*B), order, depth + 1);
        if (!part) return part;
        for (PrimaryComponent& c : *part) out.push_back(std::move(c));
      }
      return out;
    }
  }
  auto shape = shape_position_component(G.generators, n, order);
  if (!shape) return std::unexpected(shape.error());
  if (*shape) return Out{std::move(**shape)};
  // Primary by its radical: when √I is prime (a shape-position prime), I is primary.
  auto J = radical_of_special_ideal(G, order);
  if (!J) return std::unexpected(primary_stopped(J.error()));
  if (*J) {
    auto C = shape_position_component((*J)->generators, n, order);
    if (!C) return std::unexpected(C.error());
    if (*C) {
      // Equality of the two fields means the radical's eliminant is irreducible. The quotient by
      // the radical is then a field, so the radical is maximal, and an ideal with a maximal
      // radical is primary; a prime that is not maximal would not be enough.
      auto prime = primary_equal((*C)->primary, (*C)->associated_prime);
      if (!prime) return std::unexpected(prime.error());
      if (*prime) return Out{PrimaryComponent{std::move(G), std::move(**J)}};
    }
  }
  return std::unexpected(primary_refuse(kPrimaryShapeText, RefusalKind::PrimaryDecomposition));
}

IdealResult<std::vector<PrimaryComponent>> primary_decomposition(std::vector<GbPoly> generators, MonomialOrder order) {
  if (generators.empty()) return std::unexpected(PrimaryDecompositionError(PrimaryDecompositionError::EmptyGenerators{}));
  if (!primary_nvars_consistent(generators))
    return std::unexpected(PrimaryDecompositionError(PrimaryDecompositionError::InconsistentVariables{}));
  // Empties the slot so that a refusal left by an earlier call on this thread is not read as this
  // call's.
  take_ideal_refusal();
  auto G = primary_gb(std::move(generators), order);
  if (!G) return std::unexpected(G.error());
  if (has_nonzero_constant(G->generators)) return std::vector<PrimaryComponent>{};
  auto comps = decompose_ideal(std::move(*G), order, 0);
  if (!comps) return comps;
  std::vector<PrimaryComponent>& list = *comps;
  // Drops later components equal to an earlier one, with equality tested as containment both ways.
  // The index stays put after an erase because the next element has moved into its place.
  for (std::size_t i = 1; i < list.size();) {
    bool dup = false;
    for (std::size_t j = 0; j < i && !dup; ++j) {
      auto a = primary_contained(list[i].primary, list[j].primary);
      if (!a) return std::unexpected(a.error());
      if (!*a) continue;
      auto b = primary_contained(list[j].primary, list[i].primary);
      if (!b) return std::unexpected(b.error());
      dup = *b;
    }
    if (dup)
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  // A component that contains another one does not change the intersection, so (x, y) goes when
  // (x) is present. Components that merely share a prime stay separate: (x, y²) and (x², y) both
  // remain, though each has the prime (x, y).
  for (std::size_t i = 0; i < list.size();) {
    bool redundant = false;
    for (std::size_t m = 0; m < list.size() && !redundant; ++m) {
      if (m == i) continue;
      auto c = primary_contained(list[m].primary, list[i].primary);
      if (!c) return std::unexpected(c.error());
      redundant = *c;
    }
    if (redundant)
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  return comps;
}

// ---------------------------------------------------------------- radicals

GbResult<std::optional<GroebnerBasis>> radical_of_special_ideal(const GroebnerBasis& G, MonomialOrder order) {
  using Out = std::optional<GroebnerBasis>;
  const std::size_t n = primary_nvars(G, 0);
  const bool all_zero =
      std::all_of(G.generators.begin(), G.generators.end(), [](const GbPoly& g) { return g.is_zero(); });
  if (all_zero || has_nonzero_constant(G.generators)) return Out(G);
  if (auto mono = monomial_exponents(G.generators)) {
    std::vector<GbPoly> support;
    for (ExpVec e : *mono) {
      for (std::uint32_t& x : e) x = std::min<std::uint32_t>(x, 1);
      support.push_back(gbpoly_unit_monomial(e));
    }
    auto r = GroebnerBasis::compute(std::move(support), order);
    if (!r) return std::unexpected(r.error());
    return Out(std::move(*r));
  }
  if (G.generators.size() == 1) {
    auto fac = factor_sparse_rational(G.generators[0], order);
    if (!fac) return Out();
    // The product of the distinct irreducible factors, each taken once, generates the radical:
    // x²(y + 1) becomes x(y + 1).
    GbPoly prod = GbPoly::constant(BigRat::from_i64(1), n);
    for (const auto& [f, e] : *fac) prod = GbPoly::mul(prod, f);
    auto r = GroebnerBasis::compute({std::move(prod)}, order);
    if (!r) return std::unexpected(r.error());
    return Out(std::move(*r));
  }
  if (n == 0) return Out();
  {
    // Being zero-dimensional does not depend on the order, so the test uses a GrevLex basis
    // whatever the caller's order is. Past it, each variable is known to have a nonzero polynomial
    // in I ∩ k[x_i].
    auto H = groebner_basis(G.generators, MonomialOrder::GrevLex);
    if (!H) return std::unexpected(H.error());
    if (!is_zero_dimensional(*H, n)) return Out();
  }
  // Seidenberg: √I = I + (sqfree(p_0), …, sqfree(p_{n−1})) with p_i ∈ I ∩ k[x_i].
  std::vector<GbPoly> X = G.generators;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    std::optional<GbPoly> p;
    for (const GbPoly& g : G.generators)
      if (primary_univariate_in(g, i, n)) {
        p = g;
        break;
      }
    if (!p) {
      // No generator is in x_i alone, so x_i moves to the last position and a Lex basis eliminates
      // the others. With n = 3 and i = 0, perm is {1, 2, 0}. The eliminant found in the last slot
      // is then written back to slot i.
      std::vector<std::size_t> perm;
      for (std::size_t j = 0; j < n; ++j)
        if (j != i) perm.push_back(j);
      perm.push_back(i);
      std::vector<GbPoly> moved;
      for (const GbPoly& g : G.generators) moved.push_back(remap_variables(g, perm, n));
      auto lex = groebner_basis(std::move(moved), MonomialOrder::Lex);
      if (!lex) return std::unexpected(lex.error());
      for (const GbPoly& g : *lex)
        if (primary_univariate_in(g, n - 1, n)) {
          GbPoly back;
          back.n_vars = n;
          for (const auto& [e, c] : g.terms) {
            ExpVec v(n, 0);
            v[i] = e[n - 1];
            back.terms.insert_or_assign(std::move(v), c);
          }
          p = std::move(back);
          break;
        }
      if (!p) return Out();
    }
    auto model = integer_model(primary_dense(*p, i));
    if (!model) return Out();
    const FlintPoly m = FlintPoly::from_integers(*model);
    // In characteristic 0, dividing m by gcd(m, m′) leaves each irreducible factor once. For (x −
    // 1)²(x + 2) the derivative is 3(x − 1)(x + 1), the gcd is x − 1 and the quotient is (x − 1)(x
    // + 2).
    const FlintPoly g = FlintPoly::gcd(m, m.derivative());
    const FlintPoly s = FlintPoly::divide(m, g);
    X.push_back(GbPoly::make_monic(primary_from_dense(s, i, n, false), order));
  }
  auto r = GroebnerBasis::compute(std::move(X), order);
  if (!r) return std::unexpected(r.error());
  return Out(std::move(*r));
}

IdealResult<GroebnerBasis> radical(std::vector<GbPoly> generators, MonomialOrder order) {
  if (generators.empty()) return std::unexpected(PrimaryDecompositionError(PrimaryDecompositionError::EmptyGenerators{}));
  if (!primary_nvars_consistent(generators))
    return std::unexpected(PrimaryDecompositionError(PrimaryDecompositionError::InconsistentVariables{}));
  take_ideal_refusal();
  auto G = primary_gb(std::move(generators), order);
  if (!G) return std::unexpected(G.error());
  auto special = radical_of_special_ideal(*G, order);
  if (!special) return std::unexpected(primary_stopped(special.error()));
  if (*special) return std::move(**special);
  auto comps = decompose_ideal(*G, order, 0);
  if (!comps) {
    // A budget stop is passed on as it is. Any other failure, the depth limit included, becomes a
    // refusal of kind Radical, which overwrites the one decompose_ideal may have left in the slot.
    if (const BudgetError* stop = comps.error().budget_error()) return std::unexpected(primary_stopped(*stop));
    return std::unexpected(primary_refuse(kRadicalRefusalText, RefusalKind::Radical));
  }
  if (comps->empty()) return std::move(*G);
  GroebnerBasis P = std::move((*comps)[0].associated_prime);
  for (std::size_t c = 1; c < comps->size(); ++c) {
    auto K = ideal_intersection(P.generators, (*comps)[c].associated_prime.generators, order);
    if (!K) return std::unexpected(primary_stopped(K.error()));
    P = std::move(*K);
  }
  return P;
}

}  // namespace talvoro
