/*
 * Turns a grevlex Groebner basis into a lex one by visiting monomials from the smallest up and
 * testing each normal form for linear dependence on the earlier ones. The staircase supplies the
 * columns, IncrementalEchelon holds the independent vectors, and the combination it returns for a
 * dependent one becomes the tail of a new basis element. The echelon's independent vectors, B and
 * reduced_B share their indices, so they have to grow together. Stops and budget errors leave as
 * unexpected values, whereas an empty optional means that no answer was reached within the bounds.
 */
#include "groebner/fglm.hpp"

#include <gmp.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <set>

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include "budget/budget.hpp"
#include "groebner/reduce.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

namespace {

bool fglm_is_pure_power(const ExpVec& m, std::size_t i) {
  // A zero exponent is refused here, so the monomial 1 counts as a power of no variable; {0, 3}
  // passes for i = 1 only.
  if (i >= m.size() || m[i] == 0) return false;
  for (std::size_t p = 0; p < m.size(); ++p)
    if (p != i && m[p] != 0) return false;
  return true;
}

// A leading monomial divides m when it is not longer than m and no exponent exceeds m's.
bool fglm_divides(const ExpVec& lm, const ExpVec& m) {
  // This test also keeps m[p] in range in the loop below.
  if (lm.size() > m.size()) return false;
  for (std::size_t p = 0; p < lm.size(); ++p)
    if (lm[p] > m[p]) return false;
  return true;
}

// std::priority_queue keeps its greatest element on top, so the reversed comparison makes the
// smallest monomial come out first.
struct FglmLexGreater {
  bool operator()(const ExpVec& a, const ExpVec& b) const { return b < a; }
};

}  // namespace

bool is_zero_dimensional(const std::vector<GbPoly>& basis, std::size_t n) {
  if (n == 0) return true;
  if (basis.empty()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    bool found = false;
    for (const GbPoly& g : basis) {
      // An element without a leading monomial is passed over and proves nothing for any variable.
      auto lm = GbPoly::leading_monomial(g, MonomialOrder::GrevLex);
      if (lm && fglm_is_pure_power(*lm, i)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::expected<std::optional<std::vector<ExpVec>>, BudgetError> standard_monomials(const std::vector<GbPoly>& basis,
                                                                                  std::size_t n, std::uint64_t limit,
                                                                                  std::uint32_t max_degree) {
  std::vector<ExpVec> leading;
  for (const GbPoly& g : basis)
    if (auto lm = GbPoly::leading_monomial(g, MonomialOrder::GrevLex)) leading.push_back(std::move(*lm));
  auto standard = [&](const ExpVec& m) {
    return std::none_of(leading.begin(), leading.end(), [&](const ExpVec& lm) { return fglm_divides(lm, m); });
  };
  std::vector<ExpVec> out;
  const ExpVec one(n, 0);
  // A constant in the basis divides 1, which gives an empty list rather than none.
  if (!standard(one)) return std::optional<std::vector<ExpVec>>(std::move(out));
  absl::btree_set<ExpVec> seen{one};
  out.push_back(one);
  // The list is its own work queue: monomials appended below are expanded later in this loop. It
  // goes by index because push_back may move the elements.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (exponent_sum(out[i]) >= max_degree) return std::optional<std::vector<ExpVec>>();
    for (std::size_t l = 0; l < n; ++l) {
      ExpVec next = out[i];
      next[l] += 1;
      // The same monomial is reached along several paths, as x·y from x and from y, and seen lets
      // it in once.
      if (seen.contains(next) || !standard(next)) continue;
      // The limit is tested only when a further monomial turns up, so a staircase of exactly that
      // size still succeeds.
      if (out.size() >= limit) return std::optional<std::vector<ExpVec>>();
      // Each monomial is stored twice, in seen and in out, hence the factor two.
      if (auto room = check_list_growth(out.size() + 1, 2 * (sizeof(ExpVec) + n * sizeof(std::uint32_t))); !room)
        return std::unexpected(std::move(room.error()));
      seen.insert(next);
      out.push_back(std::move(next));
    }
  }
  return std::optional<std::vector<ExpVec>>(std::move(out));
}

std::optional<std::vector<ExpVec>> staircase_monomials(const std::vector<GbPoly>& basis, std::size_t n) {
  auto found = standard_monomials(basis, n, std::numeric_limits<std::uint64_t>::max(), 50);
  // A budget error and a passed degree bound both end as nullopt, so callers cannot tell them
  // apart.
  if (!found || !*found) return std::nullopt;
  std::vector<ExpVec> stairs = std::move(**found);
  std::sort(stairs.begin(), stairs.end(),
            [](const ExpVec& a, const ExpVec& b) { return monomial_compare(MonomialOrder::GrevLex, a, b) < 0; });
  return stairs;
}

// v needs one entry per column. For example, (2, 4) is stored as row (1, 2) with combination
// (1/2), and (1, 3) as row (0, 1) with combination (-1/2, 1). Then (4, 10) takes 4 times the first
// row and 2 times the second, nothing remains, and the result is (1, 2).
GbResult<std::optional<std::vector<BigRat>>> IncrementalEchelon::insert(std::vector<BigRat> v) {
  std::vector<BigRat> t(rows.size());
  BigRat prod;
  // The rationals of the rows grow to thousands of digits: polled within the rows. A product of
  // rationals cancels the cross gcds of its operands, whose cost grows with the product of their
  // sizes (a multiplier of hundreds of words against entries of as many took 20 ms between polls
  // weighted by the entries' sizes alone), so each operation counts that product.
  const auto rat_limbs = [](const BigRat& q) {
    return mpz_size(mpq_numref(q.get())) + mpz_size(mpq_denref(q.get()));
  };
  std::size_t polled = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Taken by copy, since the loop below clears this entry while the multiplier is still needed.
    // Rows go in insertion order: a later row is zero at earlier pivots, so a cleared entry stays
    // cleared.
    const BigRat f = v[pivots[k]];
    if (f.sign() == 0) continue;
    const std::size_t f_limbs = rat_limbs(f);
    for (std::size_t c = 0; c < columns; ++c) {
      if (rows[k][c].sign() == 0) continue;
      const std::size_t limbs = f_limbs * rat_limbs(rows[k][c]) + rat_limbs(v[c]);
      // The reduction touches only local values, so returning at a poll leaves rows, pivots and
      // combinations as they were.
      if (auto ok = gb_inner_poll(polled, limbs); !ok) return std::unexpected(ok.error());
      mpq_mul(prod.get(), f.get(), rows[k][c].get());
      mpq_sub(v[c].get(), v[c].get(), prod.get());
    }
    t[k] = f;
  }
  // The combination of the earlier independent vectors that the subtracted rows amount to.
  std::vector<BigRat> sum(independent);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (t[k].sign() == 0) continue;
    const std::size_t t_limbs = rat_limbs(t[k]);
    // Row k was stored when fewer vectors were known, so its combination is shorter than sum and
    // the missing entries count as zero.
    for (std::size_t j = 0; j < combinations[k].size() && j < independent; ++j) {
      if (auto ok = gb_inner_poll(polled, t_limbs * rat_limbs(combinations[k][j]) + rat_limbs(sum[j])); !ok)
        return std::unexpected(ok.error());
      mpq_mul(prod.get(), t[k].get(), combinations[k][j].get());
      mpq_add(sum[j].get(), sum[j].get(), prod.get());
    }
  }
  std::size_t pivot = columns;
  for (std::size_t c = 0; c < columns; ++c)
    if (v[c].sign() != 0) {
      pivot = c;
      break;
    }
  if (pivot == columns) return std::optional<std::vector<BigRat>>(std::move(sum));
  // Also a copy, because the loop divides v[pivot] itself and would otherwise change the divisor
  // midway.
  const BigRat p = v[pivot];
  for (BigRat& x : v)
    if (x.sign() != 0) mpq_div(x.get(), x.get(), p.get());
  // The new row is (v - sum over the earlier vectors) / p, which gives -sum[j] / p for those and 1
  // / p for v itself.
  std::vector<BigRat> comb(independent + 1);
  for (std::size_t j = 0; j < independent; ++j) {
    mpq_neg(comb[j].get(), sum[j].get());
    mpq_div(comb[j].get(), comb[j].get(), p.get());
  }
  mpq_inv(comb[independent].get(), p.get());
  rows.push_back(std::move(v));
  pivots.push_back(pivot);
  combinations.push_back(std::move(comb));
  ++independent;
  return std::optional<std::vector<BigRat>>();
}

// For {y^2 - x, x^2 - 1} with x in slot 0, the monomials 1, y, y^2 and y^3 are independent; y^4
// reduces to 1 and gives y^4 - 1, then x gives x - y^2, and x·y is skipped as a multiple of x.
GbResult<std::optional<std::vector<GbPoly>>> fglm_grevlex_to_lex(const std::vector<GbPoly>& G, std::size_t n) {
  using Out = std::optional<std::vector<GbPoly>>;
  // With at most one variable both orders agree, so G is handed back unchanged.
  if (n <= 1) return Out(G);
  auto stairs = staircase_monomials(G, n);
  if (!stairs) return Out();
  const std::size_t D = stairs->size();
  if (D == 0) return Out(std::vector<GbPoly>{GbPoly::constant(BigRat::from_i64(1), n)});
  absl::btree_map<ExpVec, std::size_t> column;
  for (std::size_t c = 0; c < D; ++c) column.emplace((*stairs)[c], c);
  auto coordinates = [&](const GbPoly& p) {
    std::vector<BigRat> v(D);
    // Terms off the staircase have no column and are ignored; a full normal form has none.
    for (const auto& [e, c] : p.terms)
      if (auto it = column.find(e); it != column.end()) v[it->second] = c;
    return v;
  };

  IncrementalEchelon ech;
  ech.columns = D;
  // Every candidate is x_l·b for a monomial b of B, recorded when it is queued: its normal form
  // is that of x_l·NF(b), a polynomial on the staircase and its border, so no candidate is ever
  // reduced from the monomial itself (x_n^D from scratch swells the rationals on the way).
  std::map<ExpVec, std::pair<std::size_t, std::size_t>> queued;
  std::priority_queue<ExpVec, std::vector<ExpVec>, FglmLexGreater> queue;
  std::vector<ExpVec> B, L;
  std::vector<GbPoly> fresh, reduced_B;

  const ExpVec one(n, 0);
  queued.emplace(one, std::make_pair(std::size_t{0}, std::size_t{0}));
  auto first = ech.insert(coordinates(GbPoly::constant(BigRat::from_i64(1), n)));
  if (!first) return std::unexpected(first.error());
  if (*first) return Out(std::vector<GbPoly>{GbPoly::constant(BigRat::from_i64(1), n)});
  const DivisorTable table = DivisorTable::make(G, MonomialOrder::GrevLex);
  {
    auto nf_one = normal_form_with_table(table, GbPoly::constant(BigRat::from_i64(1), n));
    if (!nf_one) return std::unexpected(nf_one.error());
    B.push_back(one);
    reduced_B.push_back(std::move(*nf_one));
  }
  auto push_candidate = [&](ExpVec m, std::size_t l, std::size_t from) {
    // The map keeps its entries after a monomial is popped, so none is queued twice and the first
    // recorded origin stays.
    if (queued.emplace(m, std::make_pair(l, from)).second) queue.push(std::move(m));
  };
  for (std::size_t l = 0; l < n; ++l) {
    ExpVec e(n, 0);
    e[l] = 1;
    push_candidate(std::move(e), l, 0);
  }
  const std::size_t limit = D * (n + 2) + 200;
  std::size_t counter = 0;
  while (true) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    if (queue.empty()) {
      // Fewer than D independent monomials means the quotient was not spanned, so no basis is
      // claimed.
      if (B.size() < D) return Out();
      auto r = interreduce(std::move(fresh), MonomialOrder::Lex);
      if (!r) return std::unexpected(r.error());
      return Out(std::move(*r));
    }
    ExpVec m = queue.top();
    queue.pop();
    // A candidate that became a multiple of a new leading monomial after it was queued gives
    // only a redundant basis element (interreduction would remove it again, at the price of
    // reducing it): it is passed over.
    bool redundant = false;
    for (const ExpVec& lm : L)
      if (fglm_divides(lm, m)) {
        redundant = true;
        break;
      }
    if (redundant) continue;
    if (++counter > limit) return Out();
    // The origin index is valid because candidates are queued only after their source has entered
    // reduced_B.
    const auto [var, from] = queued.at(m);
    ExpVec step(n, 0);
    step[var] = 1;
    auto nf = normal_form_with_table(table, GbPoly::mul_term(reduced_B[from], step, BigRat::from_i64(1)));
    if (!nf) return std::unexpected(nf.error());
    auto inserted = ech.insert(coordinates(*nf));
    if (!inserted) return std::unexpected(inserted.error());
    auto& dep = *inserted;
    if (!dep) {
      const std::size_t index = B.size();
      B.push_back(m);
      reduced_B.push_back(std::move(*nf));
      for (std::size_t l = 0; l < n; ++l) {
        ExpVec next = m;
        next[l] += 1;
        bool blocked = false;
        // This spares the queue known multiples, but L may still grow before a candidate is
        // popped, so the test after the pop remains necessary.
        for (const ExpVec& lm : L)
          if (fglm_divides(lm, next)) {
            blocked = true;
            break;
          }
        if (!blocked) push_candidate(std::move(next), l, index);
      }
      continue;
    }
    // The monomials in B were popped earlier and are smaller than m, so m is the lex leading
    // monomial of g, with coefficient 1.
    GbPoly g = GbPoly::monomial(m, BigRat::from_i64(1));
    for (std::size_t j = 0; j < dep->size() && j < B.size(); ++j) {
      if ((*dep)[j].sign() == 0) continue;
      BigRat neg;
      mpq_neg(neg.get(), (*dep)[j].get());
      g = GbPoly::add(g, GbPoly::monomial(B[j], neg));
    }
    L.push_back(std::move(m));
    fresh.push_back(std::move(g));
  }
}

}  // namespace talvoro
