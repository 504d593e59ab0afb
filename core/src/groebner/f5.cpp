#include "groebner/f5.hpp"

#include <gmp.h>

#include <algorithm>
#include <iterator>
#include <queue>

#include "groebner/buchberger.hpp"
#include "groebner/reduce.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

namespace {

struct F5Pair {
  Signature signature;
  std::size_t i = 0, j = 0;
  std::uint32_t degree = 0;
};

// The min-heap order: (signature degree, signature monomial lexicographically, index).
struct F5PairLater {
  bool operator()(const F5Pair& a, const F5Pair& b) const {
    if (a.degree != b.degree) return a.degree > b.degree;
    const int c = monomial_compare(MonomialOrder::Lex, a.signature.monomial, b.signature.monomial);
    if (c != 0) return c > 0;
    return a.signature.index > b.signature.index;
  }
};

ExpVec f5_add_checked(const ExpVec& a, const ExpVec& b) {
  const std::size_t n = std::min(a.size(), b.size());
  ExpVec s(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint64_t v = std::uint64_t{a[p]} + b[p];
    if (v > kMaxExponent) exponent_overflow_panic();
    s[p] = static_cast<std::uint32_t>(v);
  }
  return s;
}

bool f5_divides_same_length(const ExpVec& d, const ExpVec& m) {
  if (d.size() != m.size()) return false;
  for (std::size_t p = 0; p < m.size(); ++p)
    if (d[p] > m[p]) return false;
  return true;
}

}  // namespace

int signature_compare(const Signature& a, const Signature& b) {
  const int c = monomial_compare(MonomialOrder::Lex, a.monomial, b.monomial);
  if (c != 0) return c;
  return a.index < b.index ? -1 : (a.index > b.index ? 1 : 0);
}

std::optional<Signature> spair_signature(const LabelledPoly& a, const LabelledPoly& b, MonomialOrder order) {
  auto ta = GbPoly::leading_monomial(a.poly, order);
  auto tb = GbPoly::leading_monomial(b.poly, order);
  if (!ta || !tb) return std::nullopt;
  const std::size_t n = std::min(ta->size(), tb->size());
  ExpVec ma(n, 0), mb(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t l = std::max((*ta)[p], (*tb)[p]);
    ma[p] = l - (*ta)[p];
    mb[p] = l - (*tb)[p];
  }
  Signature sa{f5_add_checked(ma, a.signature.monomial), a.signature.index};
  Signature sb{f5_add_checked(mb, b.signature.monomial), b.signature.index};
  return signature_compare(sb, sa) > 0 ? sb : sa;
}

GbResult<std::vector<GbPoly>> compute_f5(std::vector<GbPoly> generators, MonomialOrder order) {
  std::vector<LabelledPoly> basis;
  std::vector<DivisorEntry> entries;  // the basis polynomials, preprocessed for top reduction
  // Every signature is a dense monomial of the ring, one 32-bit exponent per variable: a ring
  // of many variables makes each one large, and a pair of the queue holds one.
  const std::uint64_t signature_bytes =
      generators.empty() ? 0 : 4 * static_cast<std::uint64_t>(generators[0].n_vars) + 64;
  auto signatures_fit = [&](std::uint64_t count) -> std::expected<void, BudgetError> {
    const std::uint64_t bytes = signature_bytes > ~std::uint64_t{0} / std::max<std::uint64_t>(count, 1)
                                    ? ~std::uint64_t{0}
                                    : signature_bytes * count;
    if (bytes < (std::uint64_t{1} << 20)) return {};
    return check_allocation(bytes);
  };
  // The basis and its divisor entries copy every term of the generators (a dense monomial too),
  // and every generator gets a signature.
  std::uint64_t terms = 0;
  for (const GbPoly& g : generators) terms += g.terms.size();
  if (auto room = signatures_fit(2 * terms + generators.size()); !room) return std::unexpected(room.error());
  for (std::size_t k = 0; k < generators.size(); ++k) {
    if (generators[k].is_zero()) continue;
    GbPoly m = GbPoly::make_monic(generators[k], order);
    const std::size_t nv = m.n_vars;
    basis.push_back({Signature{ExpVec(nv, 0), k}, std::move(m)});
  }
  if (basis.empty()) return std::vector<GbPoly>{};
  for (const LabelledPoly& lp : basis) entries.push_back(*DivisorEntry::make(lp.poly, order, false));

  std::priority_queue<F5Pair, std::vector<F5Pair>, F5PairLater> queue;
  // One candidate pair, a checkpoint: the pairs are as many as the square of the basis.
  auto make_pair = [&](std::size_t i, std::size_t j) -> std::expected<void, BudgetError> {
    if (auto ok = gb_checkpoint(); !ok) return ok;
    const ExpVec& a = entries[i].leading_monomial;
    const ExpVec& b = entries[j].leading_monomial;
    const std::size_t n = std::min(a.size(), b.size());
    bool shared = false;
    for (std::size_t p = 0; p < n && !shared; ++p) shared = a[p] != 0 && b[p] != 0;
    if (!shared) return {};
    if (auto room = signatures_fit(1); !room) return room;
    Signature s = *spair_signature(basis[i], basis[j], order);
    const std::uint32_t d = checked_degree(s.monomial);
    queue.push(F5Pair{std::move(s), i, j, d});
    return {};
  };
  for (std::size_t i = 0; i < basis.size(); ++i)
    for (std::size_t j = i + 1; j < basis.size(); ++j)
      if (auto ok = make_pair(i, j); !ok) return std::unexpected(ok.error());

  while (!queue.empty()) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    const F5Pair pair = queue.top();
    queue.pop();
    const GbPoly s = s_polynomial(basis[pair.i].poly, basis[pair.j].poly, order);
    if (s.is_zero()) continue;
    RatKeyedPoly r;
    for (const auto& [e, c] : s.terms) r.emplace(order_key(order, e), c);
    const std::size_t n_vars = s.n_vars;
    // Top reduction, first under the signature test (a reducer whose multiplied signature is
    // strictly below the pair's), then on without it: a remainder blocked only by the
    // signature test would otherwise enter the basis with a reducible leading monomial, and
    // the leading ideal would not have to grow with every new entry.
    for (int phase = 0; phase < 2 && !r.empty(); ++phase) {
      while (!r.empty()) {
        if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
        auto lead = std::prev(r.end());
        const ExpVec t = key_to_monomial(order, lead->first);
        std::size_t found = entries.size();
        for (std::size_t q = 0; q < entries.size(); ++q) {
          if (!f5_divides_same_length(entries[q].leading_monomial, t)) continue;
          if (phase == 0) {
            ExpVec mult(t.size(), 0);
            for (std::size_t p = 0; p < t.size(); ++p) mult[p] = t[p] - entries[q].leading_monomial[p];
            const Signature sq{f5_add_checked(mult, basis[q].signature.monomial), basis[q].signature.index};
            if (signature_compare(sq, pair.signature) >= 0) continue;
          }
          found = q;
          break;
        }
        if (found == entries.size()) break;
        const DivisorEntry& e = entries[found];
        BigRat c = lead->second;  // reducers are monic
        ExpVec u(t.size(), 0);
        for (std::size_t p = 0; p < t.size(); ++p) u[p] = t[p] - e.leading_monomial[p];
        r.erase(lead);
        BigRat prod;
        for (const auto& [te, tc] : e.tail) {
          mpq_mul(prod.get(), tc.get(), c.get());
          auto [it, inserted] = r.try_emplace(order_key(order, te, &u));
          if (inserted) {
            mpq_neg(it->second.get(), prod.get());
          } else {
            mpq_sub(it->second.get(), it->second.get(), prod.get());
            if (it->second.sign() == 0) r.erase(it);
          }
        }
      }
    }
    if (r.empty()) continue;
    GbPoly rp;
    rp.n_vars = n_vars;
    for (const auto& [k, c] : r) rp.terms.insert_or_assign(key_to_monomial(order, k), c);
    rp = GbPoly::make_monic(rp, order);
    entries.push_back(*DivisorEntry::make(rp, order, false));
    basis.push_back({pair.signature, std::move(rp)});
    const std::size_t n = basis.size() - 1;
    for (std::size_t i = 0; i < n; ++i)
      if (auto ok = make_pair(i, n); !ok) return std::unexpected(ok.error());
  }
  std::vector<GbPoly> polys;
  polys.reserve(basis.size());
  for (LabelledPoly& lp : basis) polys.push_back(std::move(lp.poly));
  return interreduce(std::move(polys), order);
}

}  // namespace talvoro
