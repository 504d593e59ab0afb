/*
 * Runs Buchberger's algorithm with coefficients in the field of rational functions of the
 * parameters, and answers questions about the resulting basis. Generators are made monic and
 * joined by critical pairs, each S-polynomial is reduced by the normal form, and non-zero
 * remainders enter the basis until no pair is left. Along the way the polynomials that must not
 * vanish collect in one raw list, which is factored at the end into the conditions of the basis.
 * Membership, ideal comparison and elimination build on the same normal form, while specialisation
 * first tests the conditions at the point. Budget stops travel outwards as error values and
 * partial results are dropped.
 */
#include "groebner/parametric.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "groebner/basis.hpp"
#include "groebner/buchberger.hpp"
#include "groebner/reduce.hpp"
#include "kernel/error.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

// ---------------------------------------------------------------- errors

const BudgetError* ParamGroebnerError::budget_error() const noexcept {
  // The pointer refers into this error object, so it must not outlive it.
  if (const auto* s = std::get_if<Stopped>(&v_)) return &s->error;
  return nullptr;
}

std::string ParamGroebnerError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NoGenerators>) {
          return "a parametric Gröbner basis needs at least one generator";
        } else if constexpr (std::is_same_v<T, ShapeMismatch>) {
          return "generator shape mismatch: expected " + std::to_string(v.expected_vars) + " variables and " +
                 std::to_string(v.expected_params) + " parameters, got " + std::to_string(v.got_vars) + " and " +
                 std::to_string(v.got_params);
        } else if constexpr (std::is_same_v<T, WrongValueCount>) {
          return "specialisation needs one value per parameter: expected " + std::to_string(v.expected) + ", got " +
                 std::to_string(v.got);
        } else if constexpr (std::is_same_v<T, OnDegeneracyLocus>) {
          return "parameter point is on the degeneracy locus: " + std::to_string(v.vanishing.size()) +
                 " of the basis's conditions vanish there, so this basis does not describe that point";
        } else {
          return v.error.message();
        }
      },
      v_);
}

// The case numbers are the positions of the alternatives in Variant, so reordering or inserting an
// alternative there changes the codes reported here. A stop passes on the code of its own budget
// error.
std::string_view ParamGroebnerError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-PARAMGB-001";
    case 1: return "E-PARAMGB-002";
    case 2: return "E-PARAMGB-003";
    case 3: return "E-PARAMGB-004";
    default: return std::get<Stopped>(v_).error.code();
  }
}

std::optional<std::string_view> ParamGroebnerError::remediation() const noexcept {
  if (const auto* s = std::get_if<Stopped>(&v_)) return s->error.remediation();
  return remediation_for_code(code());
}

namespace {

ParamGroebnerError parametric_stopped(const BudgetError& e) { return ParamGroebnerError(ParamGroebnerError::Stopped{e}); }

// The starting sugar of a basis element, which is its largest total degree over all terms and not
// only the degree of the leading one. A polynomial without terms gives 0.
std::uint32_t parametric_total_degree(const ParametricGbPoly& p) {
  std::uint32_t best = 0;
  for (const auto& [e, c] : p.terms) best = std::max(best, checked_degree(e));
  return best;
}

// The cofactor monomial l / lm. Nothing is checked here: lm must divide l, which callers ensure by
// a divisibility test or by taking l as a least common multiple. For l = (2,3) and lm = (1,3) the
// result is (1,0).
ExpVec parametric_shift(const ExpVec& l, const ExpVec& lm) {
  const std::size_t n = std::min(l.size(), lm.size());
  ExpVec u(n, 0);
  for (std::size_t p = 0; p < n; ++p) u[p] = l[p] - lm[p];
  return u;
}

// h − (terms of g times x^m·q), in place.
void parametric_subtract_multiple(ParametricGbPoly& h, const ParametricGbPoly& g, const ExpVec& m,
                                  const ParamCoeff& q) {
  // h and g must be different objects, because inserting into h.terms or erasing from it
  // invalidates iterators of that map.
  for (const auto& [f, a] : g.terms) {
    auto key = exponents_add_checked(f, m);
    // An overflowing exponent does not come back as an error value; this call has to end the
    // computation, since key is dereferenced right after it.
    if (!key) exponent_overflow_panic();
    ParamCoeff t = ParamCoeff::neg(ParamCoeff::mul(a, q));
    // t is passed as an lvalue, so it is still intact for the addition below when the key already
    // exists.
    auto [it, inserted] = h.terms.try_emplace(std::move(*key), t);
    if (inserted) {
      // Zero coefficients are never left in the map: is_zero() only looks at whether terms is
      // empty, and a stored zero could be taken for the leading term.
      if (it->second.is_zero()) h.terms.erase(it);
      continue;
    }
    it->second = ParamCoeff::add(it->second, t);
    if (it->second.is_zero()) h.terms.erase(it);
  }
}

// The normal form with one divisor slot left out (skip = divisors.size(): none).
GbResult<ParametricGbPoly> parametric_nf_skip(const ParametricGbPoly& p, const std::vector<ParametricGbPoly>& divisors,
                                              MonomialOrder order, std::vector<ParamPoly>& conditions,
                                              std::size_t skip) {
  // Leading data is computed once per divisor, since the divisors do not change during the
  // reduction. The skipped slot and divisors without a leading monomial keep an empty lms entry,
  // and the search below passes over them.
  const std::size_t u = divisors.size();
  std::vector<std::optional<ExpVec>> lms(u);
  std::vector<std::optional<ParamCoeff>> lcs(u);
  std::vector<std::uint64_t> degs(u, 0);
  for (std::size_t i = 0; i < u; ++i) {
    if (i == skip) continue;
    lms[i] = ParametricGbPoly::leading_monomial(divisors[i], order);
    lcs[i] = ParametricGbPoly::leading_coefficient(divisors[i], order);
    if (lms[i]) degs[i] = checked_degree(*lms[i]);
  }
  // A monomial of larger total degree cannot divide a smaller one, so under the orders other than
  // Lex a degree comparison rejects many divisors before the exponents are compared. Under Lex the
  // test is left out and d stays 0.
  const bool graded = order != MonomialOrder::Lex;
  ParametricGbPoly h = p;
  ParametricGbPoly r = ParametricGbPoly::zero(p.n_vars, p.n_params);
  // The search begins at the divisor used last and wraps around: with three divisors and start = 2
  // it tries 2, 0, 1. When the divisors are not a Gröbner basis, the remainder can depend on this
  // order.
  std::size_t start = 0;
  // At the top of each round h + r equals p minus a combination of the divisors. Each round
  // removes the leading term of h, either by cancelling it or by moving it to r, and adds only
  // smaller monomials, so the loop ends.
  while (!h.is_zero()) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    const ExpVec e = *ParametricGbPoly::leading_monomial(h, order);
    const ParamCoeff c = h.terms.find(e)->second;
    const std::uint64_t d = graded ? checked_degree(e) : 0;
    bool used = false;
    for (std::size_t s = 0; s < u && !used; ++s) {
      const std::size_t idx = (start + s) % u;
      if (idx == skip || !lms[idx]) continue;
      const ExpVec& lm = *lms[idx];
      if (graded && d < degs[idx]) continue;
      if (lm.size() != e.size()) continue;
      bool divides = true;
      for (std::size_t k = 0; k < e.size(); ++k)
        if (lm[k] > e[k]) {
          divides = false;
          break;
        }
      if (!divides) continue;
      const ParamCoeff& lc = *lcs[idx];
      // Dividing by lc assumes that its numerator and denominator do not vanish. For lc = a/(b+1)
      // both a and b+1 are recorded; for lc = 2 nothing is, as constants are dropped. Monic
      // divisors add no conditions.
      if (!lc.is_one()) {
        push_condition(conditions, lc.num);
        push_condition(conditions, lc.den);
      }
      auto q = ParamCoeff::checked_div(c, lc);
      if (!q) continue;
      // With q = c/lc the leading term of the shifted divisor is exactly c at e, so the term at e
      // cancels and is erased from h.
      parametric_subtract_multiple(h, divisors[idx], parametric_shift(e, lm), *q);
      start = idx;
      used = true;
    }
    if (!used) {
      // No divisor applies to e, so its term is final. Later rounds work on smaller monomials
      // only, so the key cannot turn up again in r.
      auto node = h.terms.extract(e);
      r.terms.insert(std::move(node));
    }
  }
  return r;
}

GbPoly parametric_permute_plain(const GbPoly& f, const std::vector<std::size_t>& perm) {
  GbPoly g;
  g.n_vars = perm.size();
  for (const auto& [e, c] : f.terms) {
    ExpVec m(perm.size(), 0);
    for (std::size_t p = 0; p < perm.size(); ++p) m[p] = perm[p] < e.size() ? e[perm[p]] : 0;
    g.terms.insert_or_assign(std::move(m), c);
  }
  return g;
}

// Slot p of the result takes the exponent of slot perm[p]. With perm = (2,0,1) the vector (5,6,7)
// becomes (7,5,6), and permuting with the inverse (1,2,0) restores it. perm must be a permutation
// of the slots, otherwise different terms could fall on one key and overwrite each other.
ParametricGbPoly parametric_permute(const ParametricGbPoly& f, const std::vector<std::size_t>& perm) {
  ParametricGbPoly g = ParametricGbPoly::zero(perm.size(), f.n_params);
  for (const auto& [e, c] : f.terms) {
    ExpVec m(perm.size(), 0);
    for (std::size_t p = 0; p < perm.size(); ++p) m[p] = perm[p] < e.size() ? e[perm[p]] : 0;
    g.terms.insert_or_assign(std::move(m), c);
  }
  return g;
}

// True as soon as one term has a non-zero exponent in one of the slots. Slots beyond the end of
// the exponent vector count as unused.
bool parametric_uses_slots(const ParametricGbPoly& g, const std::set<std::uint64_t>& slots) {
  for (const auto& [e, c] : g.terms)
    for (std::uint64_t s : slots)
      if (s < e.size() && e[s] != 0) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- building blocks

void push_condition(std::vector<ParamPoly>& conditions, const ParamPoly& q) {
  // A non-zero constant vanishes at no point and so restricts nothing. Repeated polynomials are
  // accepted here and merged in finalize_conditions.
  if (q.is_zero() || q.is_constant()) return;
  conditions.push_back(q);
}

// A product vanishes exactly where one of its factors does, so replacing the recorded polynomials
// by their irreducible factors keeps the same locus. For example a²b and 3a together give just b
// and a, in that order, because key (0,1) sorts before (1,0).
std::vector<ParamPoly> finalize_conditions(const std::vector<ParamPoly>& raw) {
  auto less = [](const ParamPoly& a, const ParamPoly& b) { return param_poly_compare(a, b) < 0; };
  std::set<ParamPoly, decltype(less)> set(less);
  for (const ParamPoly& q : raw)
    for (ParamPoly& f : ParamPoly::irreducible_factors(q)) set.insert(std::move(f));
  return {set.begin(), set.end()};
}

ParametricGbPoly ParametricGbPoly::make_monic(const ParametricGbPoly& p, MonomialOrder order,
                                              std::vector<ParamPoly>& conditions) {
  auto lc = leading_coefficient(p, order);
  // The zero polynomial has no leading coefficient and is returned as it is; a polynomial that is
  // already monic records nothing.
  if (!lc || lc->is_one()) return p;
  push_condition(conditions, lc->num);
  push_condition(conditions, lc->den);
  // Numerator and denominator already have no common factor, so swapping them gives the inverse
  // without another gcd; only the sign has to be moved. For lc = -a/2 the swap gives 2/(-a), which
  // becomes -2/a.
  const ParamCoeff inverse = ParamCoeff::normalize_sign(lc->den, lc->num);
  ParametricGbPoly out = p;
  for (auto& [e, c] : out.terms) c = ParamCoeff::mul(c, inverse);
  return out;
}

GbResult<ParametricGbPoly> parametric_normal_form(const ParametricGbPoly& p,
                                                  const std::vector<ParametricGbPoly>& divisors,
                                                  MonomialOrder order, std::vector<ParamPoly>& conditions) {
  return parametric_nf_skip(p, divisors, order, conditions, divisors.size());
}

std::expected<ParametricGroebnerBasis, ParamGroebnerError> parametric_groebner_basis(
    std::vector<ParametricGbPoly> generators, MonomialOrder order) {
  // The first generator sets the expected shape, so an empty list has no shape to work with and is
  // refused.
  if (generators.empty()) return std::unexpected(ParamGroebnerError(ParamGroebnerError::NoGenerators{}));
  const std::uint64_t n = generators.front().n_vars, m = generators.front().n_params;
  for (const ParametricGbPoly& g : generators)
    if (g.n_vars != n || g.n_params != m)
      return std::unexpected(ParamGroebnerError(ParamGroebnerError::ShapeMismatch{n, m, g.n_vars, g.n_params}));
  // Denominators of the input are recorded first: at a point where one of them vanishes the input
  // system itself has no value.
  std::vector<ParamPoly> raw;
  for (const ParametricGbPoly& g : generators)
    for (const auto& [e, c] : g.terms)
      if (!c.den.is_constant()) raw.push_back(c.den);
  ParametricGroebnerBasis out;
  // The input is kept as given, before zero generators are dropped and the others made monic,
  // because specialize_verified compares against it.
  out.input = generators;
  out.n_vars = n;
  out.n_params = m;
  out.order = order;

  std::vector<ParametricGbPoly> basis;
  basis.reserve(2 * generators.size());
  std::vector<std::uint32_t> sugars;
  std::vector<ExpVec> lms;
  std::vector<CriticalPair> pairs;
  for (ParametricGbPoly& g : generators) {
    // If all generators are zero, the basis stays empty and the result describes the zero ideal.
    if (g.is_zero()) continue;
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(parametric_stopped(ok.error()));
    ParametricGbPoly monic = ParametricGbPoly::make_monic(g, order, raw);
    // basis, sugars and lms run in parallel by index. All three must hold the new element before
    // update_pairs is called with its index.
    sugars.push_back(parametric_total_degree(monic));
    lms.push_back(*ParametricGbPoly::leading_monomial(monic, order));
    basis.push_back(std::move(monic));
    update_pairs(lms, sugars, pairs, basis.size() - 1);
  }
  if (!basis.empty()) {
    std::make_heap(pairs.begin(), pairs.end(), CriticalPairLess{order});
    while (!pairs.empty()) {
      if (auto ok = gb_checkpoint(); !ok) return std::unexpected(parametric_stopped(ok.error()));
      // pop_heap moves the chosen pair to the back of the vector, from where it is taken. It
      // requires heap order, which therefore has to be restored after every change to pairs.
      std::pop_heap(pairs.begin(), pairs.end(), CriticalPairLess{order});
      const CriticalPair pair = std::move(pairs.back());
      pairs.pop_back();
      // These references point into basis and become invalid when the push_back at the end of the
      // round reallocates it, so they may be used only before that.
      const ParametricGbPoly& gi = basis[pair.i];
      const ParametricGbPoly& gj = basis[pair.j];
      const ExpVec lm_i = *ParametricGbPoly::leading_monomial(gi, order);
      const ExpVec lm_j = *ParametricGbPoly::leading_monomial(gj, order);
      const ParamCoeff lc_i = *ParametricGbPoly::leading_coefficient(gi, order);
      const ParamCoeff lc_j = *ParametricGbPoly::leading_coefficient(gj, order);
      const std::size_t cn = std::min(lm_i.size(), lm_j.size());
      ExpVec l(cn, 0);
      // l is the least common multiple of the leading monomials. For (2,1) and (1,3) it is (2,3),
      // so gi is shifted by (0,2) and gj by (1,0).
      for (std::size_t p = 0; p < cn; ++p) l[p] = std::max(lm_i[p], lm_j[p]);
      const ParamCoeff one = ParamCoeff::one(gi.n_params);
      // Elements enter the basis monic, so normally nothing is recorded here. A leading
      // coefficient equal to 1 can still fail is_one() when its fraction was left uncancelled; the
      // extra conditions then only make the list stricter.
      for (const ParamCoeff* lc : {&lc_i, &lc_j})
        if (!lc->is_one()) {
          push_condition(raw, lc->num);
          push_condition(raw, lc->den);
        }
      auto si = ParamCoeff::checked_div(one, lc_i);
      auto sj = ParamCoeff::checked_div(one, lc_j);
      ParametricGbPoly s = ParametricGbPoly::zero(gi.n_vars, gi.n_params);
      if (si && sj) {
        // Both multiples have coefficient 1 at l, so the subtraction cancels the leading terms and
        // leaves the S-polynomial.
        s = ParametricGbPoly::mul_term(gi, parametric_shift(l, lm_i), *si);
        parametric_subtract_multiple(s, gj, parametric_shift(l, lm_j), *sj);
      }
      auto r = parametric_normal_form(s, basis, order, raw);
      if (!r) return std::unexpected(parametric_stopped(r.error()));
      // A zero remainder means the pair adds nothing new. A non-zero one has a leading monomial
      // that no basis element divides, so the set of leading monomials really grows, which can
      // happen only finitely often.
      if (r->is_zero()) continue;
      ParametricGbPoly monic = ParametricGbPoly::make_monic(*r, order, raw);
      sugars.push_back(parametric_total_degree(monic));
      lms.push_back(*ParametricGbPoly::leading_monomial(monic, order));
      basis.push_back(std::move(monic));
      update_pairs(lms, sugars, pairs, basis.size() - 1);
      std::make_heap(pairs.begin(), pairs.end(), CriticalPairLess{order});
    }
    // Final pass: each element reduced modulo all the others, in their current form.
    std::size_t k = 0;
    // k stays in place after an erase because the next element slides into that slot. An element
    // whose leading monomial is divisible by another's reduces to zero and goes: of x² and x only
    // x is left. For the others the leading term stays and the tail is reduced. sugars and lms are
    // not kept in step from here on.
    while (k < basis.size()) {
      auto r = parametric_nf_skip(basis[k], basis, order, raw, k);
      if (!r) return std::unexpected(parametric_stopped(r.error()));
      if (!r->is_zero()) {
        basis[k] = ParametricGbPoly::make_monic(*r, order, raw);
        ++k;
      } else {
        basis.erase(basis.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
  }
  out.generators = std::move(basis);
  // This comes last because the final pass can still add to raw.
  out.conditions = finalize_conditions(raw);
  return out;
}

// ---------------------------------------------------------------- operations on a basis

GbResult<ParametricGbPoly> ParametricGroebnerBasis::reduce(const ParametricGroebnerBasis& basis,
                                                           const ParametricGbPoly& p) {
  std::vector<ParamPoly> scratch;
  return parametric_normal_form(p, basis.generators, basis.order, scratch);
}

// A zero remainder decides membership because the generators form a Gröbner basis under
// basis.order. The answer holds over the field of rational functions, not necessarily at each
// parameter point.
GbResult<bool> ParametricGroebnerBasis::contains(const ParametricGroebnerBasis& basis, const ParametricGbPoly& p) {
  auto r = reduce(basis, p);
  if (!r) return std::unexpected(r.error());
  return r->is_zero();
}

GbResult<bool> ParametricGroebnerBasis::contains_ideal(const ParametricGroebnerBasis& a,
                                                       const ParametricGroebnerBasis& b) {
  if (a.n_vars != b.n_vars || a.n_params != b.n_params) return false;
  // Only the generators and the order of a are used for the reductions, so the two bases may have
  // different orders. If b has no generators the answer is true.
  for (const ParametricGbPoly& g : b.generators) {
    auto in = contains(a, g);
    if (!in) return std::unexpected(in.error());
    if (!*in) return false;
  }
  return true;
}

GbResult<bool> ParametricGroebnerBasis::equals_ideal(const ParametricGroebnerBasis& a,
                                                     const ParametricGroebnerBasis& b) {
  auto ab = contains_ideal(a, b);
  // An error and a plain false both end the comparison here, without the cost of the second
  // inclusion.
  if (!ab || !*ab) return ab;
  return contains_ideal(b, a);
}

// The length of the point is not checked here; parameters without a value count as 0. A basis
// without conditions is regular everywhere.
bool ParametricGroebnerBasis::is_regular_at(const ParametricGroebnerBasis& basis, std::span<const BigRat> point) {
  for (const ParamPoly& c : basis.conditions)
    if (ParamPoly::evaluate(c, point).sign() == 0) return false;
  return true;
}

std::vector<ParamPoly> ParametricGroebnerBasis::vanishing_conditions(const ParametricGroebnerBasis& basis,
                                                                     std::span<const BigRat> point) {
  std::vector<ParamPoly> out;
  for (const ParamPoly& c : basis.conditions)
    if (ParamPoly::evaluate(c, point).sign() == 0) out.push_back(c);
  return out;
}

ParametricGroebnerBasis ParametricGroebnerBasis::extend_vars(const ParametricGroebnerBasis& basis,
                                                             std::uint64_t k) {
  ParametricGroebnerBasis out = basis;
  if (k == 0) return out;
  for (ParametricGbPoly& g : out.generators) g = ParametricGbPoly::extend_vars(g, k);
  // The input has to grow together with the generators, as specialize_verified compares the two in
  // one ring. Conditions involve only parameters, and eliminated slots keep their indices because
  // new variables are appended at the end.
  for (ParametricGbPoly& g : out.input) g = ParametricGbPoly::extend_vars(g, k);
  out.n_vars += k;
  return out;
}

std::expected<ParametricGroebnerBasis, ParamGroebnerError> ParametricGroebnerBasis::eliminate(
    const ParametricGroebnerBasis& basis, const std::vector<std::uint64_t>& slots) {
  const std::set<std::uint64_t> set(slots.begin(), slots.end());
  std::vector<std::size_t> as_size(slots.begin(), slots.end());
  ParametricGroebnerBasis out = basis;
  // Eliminated slots add up over repeated calls while input stays the original system, so
  // specialize_verified can repeat the whole elimination at a point.
  out.eliminated.insert(out.eliminated.end(), slots.begin(), slots.end());
  out.generators.clear();
  // When the slots lead in a lex order, the generators free of them already form a basis of the
  // elimination ideal, so no new computation and no new conditions are needed. An empty slot list
  // keeps all generators.
  if (slots.empty() || (basis.order == MonomialOrder::Lex && elimination_slots_lead(as_size))) {
    for (const ParametricGbPoly& g : basis.generators)
      if (!parametric_uses_slots(g, set)) out.generators.push_back(g);
    return out;
  }
  if (basis.generators.empty()) return out;
  const std::size_t n = basis.n_vars;
  // The eliminated slots move to the front, the rest follow in their old order. For n = 3 and slot
  // 2, perm is (2,0,1), k is 1 and inverse is (1,2,0). The set removes duplicates, and slots not
  // below n are ignored.
  std::vector<std::size_t> perm;
  for (std::uint64_t s : set)
    if (s < n) perm.push_back(s);
  const std::size_t k = perm.size();
  for (std::size_t s = 0; s < n; ++s)
    if (!set.contains(s)) perm.push_back(s);
  std::vector<std::size_t> inverse(n);
  for (std::size_t p = 0; p < n; ++p) inverse[perm[p]] = p;
  std::vector<ParametricGbPoly> moved;
  for (const ParametricGbPoly& g : basis.generators) moved.push_back(parametric_permute(g, perm));
  auto lex = parametric_groebner_basis(std::move(moved), MonomialOrder::Lex);
  if (!lex) return std::unexpected(lex.error());
  // After the permutation the eliminated variables are slots 0 to k-1. Generators that avoid them
  // are moved back to the original numbering.
  std::set<std::uint64_t> leading;
  for (std::size_t i = 0; i < k; ++i) leading.insert(i);
  std::vector<ParametricGbPoly> free;
  for (const ParametricGbPoly& g : lex->generators)
    if (!parametric_uses_slots(g, leading)) free.push_back(parametric_permute(g, inverse));
  // The result rests on the given basis, on the lex run and on the final run, so the conditions of
  // all of them must hold.
  std::vector<ParamPoly> all = basis.conditions;
  all.insert(all.end(), lex->conditions.begin(), lex->conditions.end());
  // If no generator is free of the slots, the elimination ideal is zero and the generators stay
  // empty; an empty list would be refused by parametric_groebner_basis. Otherwise a second run is
  // needed, since the kept generators are a basis for the permuted lex order and not for
  // basis.order.
  if (!free.empty()) {
    auto again = parametric_groebner_basis(std::move(free), basis.order);
    if (!again) return std::unexpected(again.error());
    out.generators = std::move(again->generators);
    all.insert(all.end(), again->conditions.begin(), again->conditions.end());
  }
  out.conditions = finalize_conditions(all);
  return out;
}

std::expected<std::vector<GbPoly>, ParamGroebnerError> ParametricGroebnerBasis::specialize(
    const ParametricGroebnerBasis& basis, std::span<const BigRat> point) {
  // Checked before anything is evaluated, because a point that is too short would otherwise be
  // filled up with zeros.
  if (point.size() != basis.n_params)
    return std::unexpected(ParamGroebnerError(ParamGroebnerError::WrongValueCount{basis.n_params, point.size()}));
  std::vector<ParamPoly> vanishing = vanishing_conditions(basis, point);
  if (!vanishing.empty())
    return std::unexpected(ParamGroebnerError(ParamGroebnerError::OnDegeneracyLocus{std::move(vanishing)}));
  std::vector<GbPoly> out;
  for (const ParametricGbPoly& g : basis.generators) {
    auto s = ParametricGbPoly::specialize(g, point);
    if (!s) {
      // A coefficient can also have a pole here. The error then lists the vanishing denominators
      // as they stand, unfactored and possibly repeated, and not entries of the conditions.
      std::vector<ParamPoly> poles;
      for (const auto& [e, c] : g.terms)
        if (ParamPoly::evaluate(c.den, point).sign() == 0) poles.push_back(c.den);
      return std::unexpected(ParamGroebnerError(ParamGroebnerError::OnDegeneracyLocus{std::move(poles)}));
    }
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<std::vector<GbPoly>, ParamGroebnerError> ParametricGroebnerBasis::specialize_verified(
    const ParametricGroebnerBasis& basis, std::span<const BigRat> point) {
  if (point.size() != basis.n_params)
    return std::unexpected(ParamGroebnerError(ParamGroebnerError::WrongValueCount{basis.n_params, point.size()}));
  std::vector<ParamPoly> V = vanishing_conditions(basis, point);
  // Off the locus no comparison is needed. On it the generators may still be right: the input a·x,
  // x gives the generator x with condition a, and at a = 0 both the generator and the remaining
  // input are x, so the point is accepted.
  if (V.empty()) return specialize(basis, point);
  auto refuse = [&] { return std::unexpected(ParamGroebnerError(ParamGroebnerError::OnDegeneracyLocus{V})); };
  std::vector<GbPoly> S;
  for (const ParametricGbPoly& g : basis.generators) {
    auto s = ParametricGbPoly::specialize(g, point);
    if (!s) return refuse();
    S.push_back(std::move(*s));
  }
  std::vector<GbPoly> inputs;
  for (const ParametricGbPoly& g : basis.input) {
    auto s = ParametricGbPoly::specialize(g, point);
    if (!s) return refuse();
    if (!s->is_zero()) inputs.push_back(std::move(*s));
  }
  // When every input vanishes at the point there is no system left to compare with, and the point
  // is refused.
  if (inputs.empty()) return refuse();
  std::vector<GbPoly> reference;
  if (basis.eliminated.empty()) {
    auto G = groebner_basis(inputs, basis.order);
    if (!G) return std::unexpected(parametric_stopped(G.error()));
    reference = std::move(*G);
  } else {
    // The elimination ideal of the specialised system, whatever the order: keeping the
    // generators of a non-lex basis that avoid the slots would give a smaller ideal.
    std::vector<std::size_t> slots(basis.eliminated.begin(), basis.eliminated.end());
    auto free = elimination_generators(inputs, basis.n_vars, slots);
    if (!free) return std::unexpected(parametric_stopped(free.error()));
    auto G = groebner_basis(std::move(*free), basis.order);
    if (!G) return std::unexpected(parametric_stopped(G.error()));
    reference = std::move(*G);
  }
  const GroebnerBasis G{reference, basis.order};
  // Equality of the ideals is shown by two inclusions. First each specialised generator must lie
  // in the reference ideal.
  for (const GbPoly& s : S) {
    auto in = GroebnerBasis::contains(G, s);
    if (!in) return std::unexpected(parametric_stopped(in.error()));
    if (!*in) return refuse();
  }
  // The reverse inclusion needs a fresh basis computed from S, because on the locus the
  // specialised generators need not form a Gröbner basis any more.
  auto G2 = GroebnerBasis::compute(S, basis.order);
  if (!G2) return std::unexpected(parametric_stopped(G2.error()));
  for (const GbPoly& g : reference) {
    auto in = GroebnerBasis::contains(*G2, g);
    if (!in) return std::unexpected(parametric_stopped(in.error()));
    if (!*in) return refuse();
  }
  // S itself is returned, not the basis computed from it. What has been checked is that it
  // generates the right ideal.
  return S;
}

}  // namespace talvoro
