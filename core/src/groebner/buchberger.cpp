/*
 * Computes a Gröbner basis by Buchberger's algorithm, choosing pairs by sugar and dropping
 * needless ones by criteria. groebner_basis makes the inputs monic and adds them one at a time,
 * and update_pairs queues each new element's pairs and prunes older ones. The main loop takes a
 * pair off the heap and reduces its S-polynomial, in integers where the table allows it and with
 * rational coefficients otherwise; a nonzero remainder joins the basis and brings new pairs.
 * Basis, table, sugars and leading monomials share one index, by which pairs name their elements.
 * The finished basis is interreduced.
 */
#include "groebner/buchberger.hpp"

#include <gmp.h>

#include <algorithm>
#include <utility>

#include "budget/release.hpp"
#include "groebner/reduce.hpp"
#include "kernel/fatal.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

// The comparisons are reversed so that a max-heap has the smallest sugar on top, then the smallest
// degree, then the smallest lcm: a pair of sugar 5 is less than one of sugar 3. The last ties go
// the other way, the larger i and then the larger j coming out first; they make the order of pairs
// deterministic.
bool critical_pair_less(const CriticalPair& a, const CriticalPair& b, MonomialOrder order) noexcept {
  if (a.sugar != b.sugar) return a.sugar > b.sugar;
  if (a.degree != b.degree) return a.degree > b.degree;
  if (const int c = monomial_compare(order, a.lcm, b.lcm); c != 0) return c > 0;
  if (a.i != b.i) return a.i < b.i;
  return a.j < b.j;
}

namespace {

// The excess of the sugar over the degree of the leading monomial, 2 for sugar 5 and degree 3. The
// clamp at 0 keeps the unsigned difference from wrapping.
std::uint32_t buchberger_ecart(std::uint32_t sugar, const ExpVec& lm) {
  const std::uint32_t d = checked_degree(lm);
  return sugar > d ? sugar - d : 0;
}

ExpVec buchberger_lcm(const ExpVec& a, const ExpVec& b) {
  const std::size_t n = std::min(a.size(), b.size());
  ExpVec l(n, 0);
  for (std::size_t p = 0; p < n; ++p) l[p] = std::max(a[p], b[p]);
  return l;
}

// d divides c over their common length and differs from it.
bool buchberger_properly_divides(const ExpVec& d, const ExpVec& c) {
  const std::size_t n = std::min(d.size(), c.size());
  for (std::size_t p = 0; p < n; ++p)
    if (d[p] > c[p]) return false;
  return !(d == c);
}

// The cofactor l / lm. The subtraction is unchecked, so lm has to divide l; the callers pass an
// lcm that lm went into.
ExpVec buchberger_shift(const ExpVec& l, const ExpVec& lm) {
  const std::size_t n = std::min(l.size(), lm.size());
  ExpVec u(n, 0);
  for (std::size_t p = 0; p < n; ++p) u[p] = l[p] - lm[p];
  return u;
}

void buchberger_add_int(IntKeyedPoly& p, OrderKey&& key, const BigInt& c, const BigInt& mult, bool subtract) {
  BigInt prod;
  mpz_mul(prod.get(), c.get(), mult.get());
  if (subtract) mpz_neg(prod.get(), prod.get());
  // One lookup serves both insertion and addition. A sum that cancels is erased, so the map keeps
  // no zero terms; a fresh product is stored untested, so c and mult have to be nonzero.
  auto [it, inserted] = p.try_emplace(std::move(key));
  if (inserted) {
    it->second = std::move(prod);
    return;
  }
  mpz_add(it->second.get(), it->second.get(), prod.get());
  if (mpz_sgn(it->second.get()) == 0) p.erase(it);
}

}  // namespace

// Buchberger's product criterion: when the leading monomials share no variable, as x² and y do,
// the S-polynomial reduces to zero and no pair is needed. Such a pair is left out before the M
// criterion runs, so it cannot discard other candidates either.
std::optional<PairCandidate> pair_candidate(const std::vector<ExpVec>& leading_monomials,
                                            const std::vector<std::uint32_t>& sugars, const ExpVec& lm_k,
                                            std::size_t i) {
  const ExpVec& lm_i = leading_monomials[i];
  const std::size_t n = std::min(lm_i.size(), lm_k.size());
  bool shared = false;
  for (std::size_t p = 0; p < n && !shared; ++p) shared = lm_i[p] != 0 && lm_k[p] != 0;
  if (!shared) return std::nullopt;
  return PairCandidate{buchberger_lcm(lm_i, lm_k), i, buchberger_ecart(sugars[i], lm_i)};
}

// Pair (i, j) may go only if lm_k divides its lcm L and both lcm(i, k) and lcm(j, k) differ from
// L, since the pairs with k then cover it. For x²y and xy², L is x²y²: a new xy gives x²y and xy²,
// so the pair goes, while a new x² gives L again with xy², so it stays.
bool chain_criterion_keeps(const std::vector<ExpVec>& leading_monomials, const ExpVec& lm_k, std::size_t i,
                           std::size_t j) {
  const ExpVec L = buchberger_lcm(leading_monomials[i], leading_monomials[j]);
  const std::size_t n = std::min(lm_k.size(), L.size());
  for (std::size_t p = 0; p < n; ++p)
    if (lm_k[p] > L[p]) return true;
  if (buchberger_lcm(leading_monomials[i], lm_k) == L) return true;
  if (buchberger_lcm(leading_monomials[j], lm_k) == L) return true;
  return false;
}

// Element k has to be the newest, with its leading monomial and sugar already appended. Erasing
// and appending break the heap order of pairs, so the caller rebuilds the heap afterwards.
void update_pairs(const std::vector<ExpVec>& leading_monomials, const std::vector<std::uint32_t>& sugars,
                  std::vector<CriticalPair>& pairs, std::size_t k) {
  const ExpVec& lm_k = leading_monomials[k];
  const std::uint32_t ecart_k = buchberger_ecart(sugars[k], lm_k);
  std::vector<PairCandidate> cands;
  for (std::size_t i = 0; i < k; ++i)
    if (auto c = pair_candidate(leading_monomials, sugars, lm_k, i)) cands.push_back(std::move(*c));
  // M criterion: a candidate whose lcm is properly divided by another candidate's goes.
  std::vector<bool> discard(cands.size(), false);
  // Division has to be proper: candidates with equal lcms would otherwise discard each other and
  // both be lost.
  for (std::size_t c = 0; c < cands.size(); ++c)
    for (std::size_t d = 0; d < cands.size(); ++d)
      if (d != c && buchberger_properly_divides(cands[d].lcm, cands[c].lcm)) {
        discard[c] = true;
        break;
      }
  std::erase_if(pairs, [&](const CriticalPair& p) { return !chain_criterion_keeps(leading_monomials, lm_k, p.i, p.j); });
  for (std::size_t c = 0; c < cands.size(); ++c) {
    if (discard[c]) continue;
    CriticalPair p;
    p.degree = checked_degree(cands[c].lcm);
    // The sum is taken in 64 bits so that it cannot wrap before the range check. An lcm of degree
    // 4 with excesses 2 and 1 gets sugar 6.
    const std::uint64_t sugar = std::uint64_t{p.degree} + std::max(cands[c].ecart, ecart_k);
    if (sugar > kMaxExponent) exponent_overflow_panic();
    p.sugar = static_cast<std::uint32_t>(sugar);
    p.lcm = std::move(cands[c].lcm);
    p.i = cands[c].i;
    p.j = k;
    pairs.push_back(std::move(p));
  }
}

// Each polynomial is scaled to bring its leading term to the bare lcm, so the two cancel in the
// difference. For f = 2x²y + 1 and g = 3xy² + x the lcm is x²y², and f·y/2 − g·x/3 leaves y/2 −
// x²/3. A zero input gives zero.
GbPoly s_polynomial(const GbPoly& f, const GbPoly& g, MonomialOrder order) {
  if (f.is_zero() || g.is_zero()) {
    GbPoly z;
    z.n_vars = f.n_vars;
    return z;
  }
  auto ltf = GbPoly::leading_term(f, order);
  auto ltg = GbPoly::leading_term(g, order);
  const ExpVec l = buchberger_lcm(*ltf->first, *ltg->first);
  BigRat inv_f, inv_g;
  mpq_inv(inv_f.get(), ltf->second->get());
  mpq_inv(inv_g.get(), ltg->second->get());
  GbPoly a = GbPoly::mul_term(f, buchberger_shift(l, *ltf->first), inv_f);
  GbPoly b = GbPoly::mul_term(g, buchberger_shift(l, *ltg->first), inv_g);
  GbPoly s = GbPoly::add(a, GbPoly::neg(b));
  s.n_vars = f.n_vars;
  return s;
}

namespace {

// The primitive integer multiple of r (integer coefficients, not zero) with the sign of its
// leading coefficient: the leading coefficient first, then the other terms in r's order.
GbResult<std::vector<BigInt>> buchberger_integer_form(const GbPoly& r, MonomialOrder order) {
  auto lt = GbPoly::leading_term(r, order);
  std::vector<BigInt> form;
  form.reserve(r.terms.size());
  std::size_t polled = 0;
  BigInt content;
  // content starts at 0, and gcd(0, a) is |a|, so the first term needs no special case. Once it
  // reaches 1 the remaining terms cannot change it.
  for (const auto& [m, c] : r.terms) {
    if (auto ok = gb_inner_poll(polled, mpz_size(mpq_numref(c.get()))); !ok) return std::unexpected(ok.error());
    mpz_gcd(content.get(), content.get(), mpq_numref(c.get()));
    if (mpz_cmp_ui(content.get(), 1) == 0) break;
  }
  // Giving the content the leading coefficient's sign makes the leading entry positive: −6x² + 4x
  // has content −2 and becomes 3, −2.
  if (mpz_sgn(mpq_numref(lt->second->get())) < 0) mpz_neg(content.get(), content.get());
  const auto push = [&](const BigRat& c) -> std::expected<void, BudgetError> {
    if (auto ok = gb_inner_poll(polled, mpz_size(mpq_numref(c.get()))); !ok) return std::unexpected(ok.error());
    BigInt v;
    mpz_divexact(v.get(), mpq_numref(c.get()), content.get());
    form.push_back(std::move(v));
    return {};
  };
  if (auto ok = push(*lt->second); !ok) return std::unexpected(ok.error());
  for (const auto& [m, c] : r.terms) {
    // The leading term is recognised by address, as lt points into r.terms; it is already at the
    // front of form.
    if (&m == lt->first) continue;
    if (auto ok = push(c); !ok) return std::unexpected(ok.error());
  }
  return form;
}

}  // namespace

GbResult<std::vector<GbPoly>> groebner_basis(std::vector<GbPoly> polys, MonomialOrder order) {
  std::vector<GbPoly> basis;
  basis.reserve(2 * polys.size());
  for (GbPoly& p : polys)
    if (!p.is_zero()) basis.push_back(GbPoly::make_monic(p, order));
  if (basis.empty()) return basis;
  std::vector<GbPoly> inputs = std::move(basis);
  basis.clear();
  basis.reserve(2 * inputs.size());

  std::vector<std::uint32_t> sugars;
  std::vector<ExpVec> lms;
  sugars.reserve(2 * inputs.size());
  lms.reserve(2 * inputs.size());
  DivisorTable table;
  table.order = order;
  table.fraction_free = true;
  std::vector<CriticalPair> pairs;
  // What a stop leaves to free, the table and the basis, goes to the release thread when large
  // (the basis is moved on to the interreduction on the way out otherwise).
  ReleaseWhenLarge table_at_exit(table, kGbReleaseLaterBytes, divisor_table_bytes);
  ReleaseWhenLarge basis_at_exit(basis, kGbReleaseLaterBytes, gb_polys_bytes);

  // Extends all four arrays together, which keeps their indices equal. The sugar starts afresh
  // from the polynomial's total degree and is not inherited from the pair. p is moved last, after
  // the other steps have read it.
  auto append = [&](GbPoly p, std::vector<BigInt>* integer_form = nullptr) {
    sugars.push_back(checked_total_degree(p));
    lms.push_back(*GbPoly::leading_monomial(p, order));
    table.push(p, integer_form);
    basis.push_back(std::move(p));
  };
  for (GbPoly& p : inputs) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    append(std::move(p));
    update_pairs(lms, sugars, pairs, basis.size() - 1);
  }
  std::make_heap(pairs.begin(), pairs.end(), CriticalPairLess{order});

  while (!pairs.empty()) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    std::pop_heap(pairs.begin(), pairs.end(), CriticalPairLess{order});
    const CriticalPair pair = std::move(pairs.back());
    pairs.pop_back();
    const auto& ei = table.entries[pair.i];
    const auto& ej = table.entries[pair.j];
    GbPoly rem;
    bool integral = false;  // rem has integer coefficients
    if (ei && ej) {
      if (ei->uniform && ej->uniform && table.uniform_of_length(ei->leading_monomial.size(), false, 0)) {
        const ExpVec l = buchberger_lcm(ei->leading_monomial, ej->leading_monomial);
        const ExpVec ui = buchberger_shift(l, ei->leading_monomial);
        const ExpVec uj = buchberger_shift(l, ej->leading_monomial);
        // Cross-multiplying by the cofactors avoids fractions: leading coefficients 4 and 6 have
        // gcd 2, so ai = 2, aj = 3, and both leading terms become 12. They cancel by construction,
        // so only the tails are combined below.
        BigInt g, ai, aj;
        mpz_gcd(g.get(), ei->int_leading.get(), ej->int_leading.get());
        mpz_divexact(ai.get(), ei->int_leading.get(), g.get());
        mpz_divexact(aj.get(), ej->int_leading.get(), g.get());
        // The S-polynomial's terms are products of coefficients of thousands of digits: polled
        // as the reduction's own steps are.
        IntKeyedPoly s;
        std::size_t polled = 0;
        for (std::size_t t = 0; t < ei->tail.size(); ++t) {
          const BigInt& c = (*ei->int_tail)[t];
          if (auto ok = gb_inner_poll(polled, mpz_size(c.get()) + mpz_size(aj.get())); !ok)
            return std::unexpected(ok.error());
          buchberger_add_int(s, order_key(order, ei->tail[t].first, &ui), c, aj, false);
        }
        for (std::size_t t = 0; t < ej->tail.size(); ++t) {
          const BigInt& c = (*ej->int_tail)[t];
          if (auto ok = gb_inner_poll(polled, mpz_size(c.get()) + mpz_size(ai.get())); !ok)
            return std::unexpected(ok.error());
          buchberger_add_int(s, order_key(order, ej->tail[t].first, &uj), c, ai, true);
        }
        auto r = reduce_fraction_free(std::move(s), table, ei->n_vars, false, 0);
        if (!r) return std::unexpected(r.error());
        rem = std::move(*r);
        integral = true;
      } else {
        std::vector<GbPoly> divisors;
        divisors.reserve(table.entries.size());
        for (std::size_t t = 0; t < table.entries.size(); ++t) {
          if (table.entries[t]) {
            divisors.push_back(table.entries[t]->to_poly());
          } else {
            // A zero polynomial holds the place of an empty entry, so positions in divisors match
            // those in the table.
            GbPoly z;
            z.n_vars = table.n_vars[t];
            divisors.push_back(std::move(z));
          }
        }
        auto r = reduce_by_polys(s_polynomial(ei->to_poly(), ej->to_poly(), order), divisors, order);
        if (!r) return std::unexpected(r.error());
        rem = std::move(*r);
      }
    }
    // A zero remainder adds nothing to the ideal's leading monomials. A pair with an empty table
    // entry also ends here, its rem never having been filled.
    if (rem.is_zero()) continue;
    auto monic = make_monic_checked(rem, order);
    if (!monic) return std::unexpected(monic.error());
    if (integral) {
      // The divisor's primitive integer form from the integer remainder, polled: rebuilt from
      // the monic form's fractions it takes a multiplication of numbers the size of the leading
      // coefficient for every term (20 ms for a remainder of thousands of digits).
      auto form = buchberger_integer_form(rem, order);
      if (!form) return std::unexpected(form.error());
      append(std::move(*monic), &*form);
    } else {
      append(std::move(*monic));
    }
    update_pairs(lms, sugars, pairs, basis.size() - 1);
    std::make_heap(pairs.begin(), pairs.end(), CriticalPairLess{order});
  }
  // The loop only ever appends, so elements made redundant by later ones are still present until
  // this step.
  return interreduce(std::move(basis), order);
}

}  // namespace talvoro
