/*
 * Implements the order-dependent lookup of leading terms and the ring arithmetic on sparse
 * rational polynomials. Results are built as new polynomials, and the operations drop cancelled
 * terms, so an empty map means zero. The map's own order is lexicographic, so a leading term under
 * a caller's order is found by a scan, on which the leading monomial, leading coefficient and
 * monic form rest. Exponent overflow in a product ends in a panic, not a wrapped exponent.
 */
#include "poly/gbpoly.hpp"

#include "poly/exponent.hpp"

namespace talvoro {

namespace {

// Summed in 64 bits, since 32-bit entries could wrap a 32-bit total.
std::uint64_t degree(const ExpVec& v) {
  std::uint64_t s = 0;
  for (std::uint32_t x : v) s += x;
  return s;
}

int lex(const ExpVec& a, const ExpVec& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

void add_into(absl::btree_map<ExpVec, BigRat>& t, const ExpVec& e, const BigRat& c) {
  auto [it, inserted] = t.try_emplace(e, c);
  // A new entry is not tested for zero, so c must be non-zero on entry.
  if (inserted) return;
  mpq_add(it->second.get(), it->second.get(), c.get());
  if (it->second.sign() == 0) t.erase(it);
}

}  // namespace

int monomial_compare(MonomialOrder order, const ExpVec& a, const ExpVec& b) {
  switch (order) {
    case MonomialOrder::Lex: return lex(a, b);
    case MonomialOrder::GrLex: {
      const std::uint64_t da = degree(a), db = degree(b);
      if (da != db) return da < db ? -1 : 1;
      return lex(a, b);
    }
    case MonomialOrder::GrevLex: {
      const std::uint64_t da = degree(a), db = degree(b);
      if (da != db) return da < db ? -1 : 1;
      // With equal degrees, [1,0,1] against [0,2,0] differs first at the last entry, 1 against 0,
      // so the first vector is the smaller.
      std::size_t i = a.size(), j = b.size();
      while (i > 0 && j > 0) {
        --i;
        --j;
        if (a[i] != b[j]) return a[i] < b[j] ? 1 : -1;
      }
      return 0;
    }
  }
  return 0;
}

// The pointers refer into p.terms and hold only while p lives and its map is unchanged.
std::optional<std::pair<const ExpVec*, const BigRat*>> GbPoly::leading_term(const GbPoly& p, MonomialOrder order) {
  const ExpVec* best = nullptr;
  const BigRat* coeff = nullptr;
  for (const auto& [e, c] : p.terms) {
    if (best == nullptr || monomial_compare(order, *best, e) <= 0) {
      best = &e;
      coeff = &c;
    }
  }
  if (best == nullptr) return std::nullopt;
  return std::pair{best, coeff};
}

std::optional<ExpVec> GbPoly::leading_monomial(const GbPoly& p, MonomialOrder order) {
  auto t = leading_term(p, order);
  if (!t) return std::nullopt;
  return *t->first;
}

std::optional<BigRat> GbPoly::leading_coeff(const GbPoly& p, MonomialOrder order) {
  auto t = leading_term(p, order);
  if (!t) return std::nullopt;
  return *t->second;
}

GbPoly GbPoly::make_monic(const GbPoly& p, MonomialOrder order) {
  auto lc = leading_coeff(p, order);
  if (!lc) return p;
  BigRat inv;
  // The inverse exists because stored coefficients are non-zero: 2x + 4 is scaled by 1/2 to x + 2.
  mpq_inv(inv.get(), lc->get());
  return scale(p, inv);
}

GbPoly GbPoly::add(const GbPoly& a, const GbPoly& b) {
  GbPoly out = a;
  for (const auto& [e, c] : b.terms) add_into(out.terms, e, c);
  return out;
}

GbPoly GbPoly::mul(const GbPoly& a, const GbPoly& b) {
  GbPoly out;
  out.n_vars = a.n_vars;
  BigRat c;
  for (const auto& [ea, ca] : a.terms) {
    for (const auto& [eb, cb] : b.terms) {
      auto e = exponents_add_checked(ea, eb);
      if (!e) exponent_overflow_panic();
      mpq_mul(c.get(), ca.get(), cb.get());
      auto [it, inserted] = out.terms.try_emplace(std::move(*e), c);
      if (!inserted) mpq_add(it->second.get(), it->second.get(), c.get());
    }
  }
  // Sums may pass through zero while products accumulate, so zeros go once at the end: in (x +
  // 1)(x − 1) the x terms −1 and 1 cancel here.
  absl::erase_if(out.terms, [](const auto& kv) { return kv.second.sign() == 0; });
  return out;
}

GbPoly GbPoly::neg(const GbPoly& p) { return scale(p, BigRat::from_i64(-1)); }

GbPoly GbPoly::scale(const GbPoly& p, const BigRat& k) {
  GbPoly out;
  out.n_vars = p.n_vars;
  if (k.sign() == 0) return out;
  // Keys arrive in map order, so the end hint fits, and non-zero factors give no zero product.
  for (const auto& [e, c] : p.terms) out.terms.emplace_hint(out.terms.end(), e, c * k);
  return out;
}

GbPoly GbPoly::mul_term(const GbPoly& p, const ExpVec& m, const BigRat& k) {
  GbPoly out;
  out.n_vars = p.n_vars;
  std::vector<std::pair<ExpVec, BigRat>> moved;
  moved.reserve(p.terms.size());
  for (const auto& [e, c] : p.terms) {
    ExpVec ne = e;
    const std::size_t common = std::min(e.size(), m.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < ne.size(); ++i) {
      // The 64-bit sum cannot wrap before the limit check. Entries of m beyond e's length are
      // ignored.
      std::uint64_t v = ne[i];
      if (i < common) v += m[i];
      if (v > kMaxExponent) exponent_overflow_panic();
      ne[i] = static_cast<std::uint32_t>(v);
      total += v;
    }
    // Entries can each fit while their sum does not, so the total degree is checked separately.
    if (total > kMaxExponent) exponent_overflow_panic();
    moved.emplace_back(std::move(ne), c * k);
  }
  // Adding the same m keeps the lexicographic order of equal-length vectors; sort anyway, for
  // vectors of other lengths.
  std::sort(moved.begin(), moved.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& [e, c] : moved) {
    if (c.sign() == 0) continue;
    out.terms.emplace_hint(out.terms.end(), std::move(e), std::move(c));
  }
  return out;
}

GbPoly GbPoly::constant(const BigRat& c, std::size_t n_vars) {
  GbPoly out;
  out.n_vars = n_vars;
  if (c.sign() != 0) out.terms.emplace(ExpVec(n_vars, 0), c);
  return out;
}

GbPoly GbPoly::monomial(ExpVec e, const BigRat& c) {
  GbPoly out;
  // The size must be read before e is moved into the map.
  out.n_vars = e.size();
  if (c.sign() != 0) out.terms.emplace(std::move(e), c);
  return out;
}

}  // namespace talvoro
