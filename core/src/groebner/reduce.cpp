/*
 * Divides polynomials by a list of divisors until no divisor fits a remaining term, and uses that
 * to reduce a basis against itself. Divisors are prepared once in a table, with the leading term
 * split off. The working polynomial is a map keyed so that its last entry is the leading term; a
 * loop takes that entry out and either cancels it with a divisor or moves it to the remainder. One
 * loop works with rationals, one with integers to avoid fractions, and a slower one handles
 * exponent vectors of differing length. A budget stop in a loop discards the partial result.
 */
#include "groebner/reduce.hpp"

#include <gmp.h>

#include <algorithm>
#include <iterator>

#include "budget/release.hpp"
#include "kernel/fatal.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

// Sums in 64 bits, so that a total beyond 32 bits reaches the limit test instead of wrapping to a
// small number.
std::uint32_t checked_degree(const ExpVec& e) {
  std::uint64_t d = 0;
  for (std::uint32_t x : e) d += x;
  if (d > kMaxExponent) exponent_overflow_panic();
  return static_cast<std::uint32_t>(d);
}

std::uint32_t checked_total_degree(const GbPoly& p) {
  std::uint32_t best = 0;
  for (const auto& [e, c] : p.terms) best = std::max(best, checked_degree(e));
  return best;
}

// Builds a key whose comparison from the front gives the monomial order; with v set it is the key
// of the product m·v, without building that vector. Graded keys start with the total degree.
// GrevLex then stores complemented exponents from the last variable back: x²y gives [3, ~1, ~2]
// and xy² gives [3, ~2, ~1], and ~1 > ~2 makes x²y the larger. Entries beyond the shorter vector
// are cut off.
OrderKey order_key(MonomialOrder order, const ExpVec& m, const ExpVec* v) {
  const std::size_t n = v != nullptr ? std::min(m.size(), v->size()) : m.size();
  OrderKey key;
  key.resize(order == MonomialOrder::Lex ? n : n + 1);
  std::uint64_t d = 0;
  const std::size_t off = order == MonomialOrder::Lex ? 0 : 1;
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint64_t s = std::uint64_t{m[p]} + (v != nullptr ? (*v)[p] : 0u);
    if (s > kMaxExponent) exponent_overflow_panic();
    d += s;
    if (order == MonomialOrder::GrevLex)
      key[off + (n - 1 - p)] = ~static_cast<std::uint32_t>(s);
    else
      key[off + p] = static_cast<std::uint32_t>(s);
  }
  if (off == 1) {
    if (d > kMaxExponent) exponent_overflow_panic();
    key[0] = static_cast<std::uint32_t>(d);
  }
  return key;
}

// Inverse of order_key: the graded forms skip the degree in key[0], and GrevLex undoes both the
// complement and the reversal, reading entry p from key[n − p].
ExpVec key_to_monomial(MonomialOrder order, const OrderKey& key) {
  switch (order) {
    case MonomialOrder::Lex: return ExpVec(key.begin(), key.end());
    case MonomialOrder::GrLex:
      TALVORO_ASSERT(!key.empty(), "empty order key under a graded order");
      return ExpVec(key.begin() + 1, key.end());
    case MonomialOrder::GrevLex: {
      TALVORO_ASSERT(!key.empty(), "empty order key under a graded order");
      const std::size_t n = key.size() - 1;
      ExpVec m(n, 0);
      for (std::size_t p = 0; p < n; ++p) m[p] = ~key[n - p];
      return m;
    }
  }
  return {};
}

namespace {


// The integer form of the coefficients (leading first, then the tail): every coefficient
// times the lcm of the denominators, then divided by the gcd of all of them.
std::vector<BigInt> reduce_integer_form(const BigRat& lead, const std::vector<std::pair<ExpVec, BigRat>>& tail) {
  // For 2/3 and 4/5 the lcm is 15, the scaled values are 10 and 12, and dividing by their gcd 2
  // gives 5 and 6. Signs are kept, so the leading integer can be negative.
  BigInt lcm(1L);
  mpz_lcm(lcm.get(), lcm.get(), mpq_denref(lead.get()));
  for (const auto& [e, c] : tail) mpz_lcm(lcm.get(), lcm.get(), mpq_denref(c.get()));
  std::vector<BigInt> out;
  out.reserve(tail.size() + 1);
  auto scaled = [&](const BigRat& r) {
    BigInt v;
    mpz_divexact(v.get(), lcm.get(), mpq_denref(r.get()));
    mpz_mul(v.get(), v.get(), mpq_numref(r.get()));
    return v;
  };
  out.push_back(scaled(lead));
  for (const auto& [e, c] : tail) out.push_back(scaled(c));
  BigInt g;
  for (const BigInt& v : out) {
    mpz_gcd(g.get(), g.get(), v.get());
    if (mpz_cmp_ui(g.get(), 1) == 0) break;
  }
  if (mpz_sgn(g.get()) != 0 && mpz_cmp_ui(g.get(), 1) != 0)
    for (BigInt& v : out) mpz_divexact(v.get(), v.get(), g.get());
  return out;
}

// m − lm entry by entry over the common length.
ExpVec reduce_quotient_monomial(const ExpVec& m, const ExpVec& lm) {
  // Needs lm to divide m; otherwise the unsigned subtraction wraps.
  const std::size_t n = std::min(m.size(), lm.size());
  ExpVec q(n, 0);
  for (std::size_t p = 0; p < n; ++p) q[p] = m[p] - lm[p];
  return q;
}

// Subtracts t·c from the entry at key. An entry that reaches zero is erased, because the loops
// take the last entry as a real leading term and stop when the map is empty.
void reduce_sub_rat(RatKeyedPoly& p, OrderKey&& key, const BigRat& t, const BigRat& c) {
  BigRat prod;
  mpq_mul(prod.get(), t.get(), c.get());
  auto [it, inserted] = p.try_emplace(std::move(key));
  if (inserted) {
    mpq_neg(it->second.get(), prod.get());
    return;
  }
  mpq_sub(it->second.get(), it->second.get(), prod.get());
  if (mpq_sgn(it->second.get()) == 0) p.erase(it);
}

void reduce_sub_int(IntKeyedPoly& p, OrderKey&& key, const BigInt& t, const BigInt& b) {
  auto [it, inserted] = p.try_emplace(std::move(key));
  if (inserted) {
    mpz_mul(it->second.get(), t.get(), b.get());
    mpz_neg(it->second.get(), it->second.get());
    return;
  }
  mpz_submul(it->second.get(), t.get(), b.get());
  if (mpz_sgn(it->second.get()) == 0) p.erase(it);
}

GbPoly reduce_collect(std::vector<std::pair<ExpVec, BigRat>>& rem, std::size_t n_vars) {
  GbPoly out;
  out.n_vars = n_vars;
  for (auto& [m, c] : rem) out.terms.insert_or_assign(std::move(m), std::move(c));
  return out;
}

}  // namespace

std::optional<DivisorEntry> DivisorEntry::make(const GbPoly& g, MonomialOrder order, bool fraction_free,
                                               std::vector<BigInt>* integer_form) {
  auto lt = GbPoly::leading_term(g, order);
  if (!lt) return std::nullopt;
  DivisorEntry e;
  e.leading_monomial = *lt->first;
  e.leading_coeff = *lt->second;
  e.n = e.leading_monomial.size();
  e.n_vars = g.n_vars;
  e.tail.reserve(g.terms.size() - 1);
  for (const auto& [m, c] : g.terms) {
    // lt points into g.terms, so comparing addresses finds the leading term without comparing
    // exponents.
    if (&m == lt->first) continue;
    if (m.size() != e.n) e.uniform = false;
    e.tail.emplace_back(m, c);
  }
  if (e.uniform && fraction_free) {
    // A form handed in must list the leading coefficient first and then the tail in term order,
    // since after the erase below int_tail[i] is paired with tail[i]. It is moved from, so the
    // caller's vector is used up.
    std::vector<BigInt> form =
        integer_form ? std::move(*integer_form) : reduce_integer_form(e.leading_coeff, e.tail);
    e.int_leading = std::move(form[0]);
    form.erase(form.begin());
    e.int_tail = std::move(form);
  }
  e.degree = checked_degree(e.leading_monomial);
  e.monic = e.leading_coeff.is_one();
  return e;
}

GbPoly DivisorEntry::to_poly() const {
  GbPoly p;
  p.n_vars = n_vars;
  for (const auto& [m, c] : tail) p.terms.insert_or_assign(m, c);
  p.terms.insert_or_assign(leading_monomial, leading_coeff);
  return p;
}

DivisorTable DivisorTable::make(const std::vector<GbPoly>& basis, MonomialOrder order) {
  DivisorTable t;
  t.order = order;
  t.entries.reserve(basis.size());
  for (const GbPoly& g : basis) t.push(g);
  return t;
}

// A zero polynomial still takes a slot, an empty one, so that table indices stay equal to basis
// indices; interreduce and its skip index rely on that.
void DivisorTable::push(const GbPoly& g, std::vector<BigInt>* integer_form) {
  entries.push_back(DivisorEntry::make(g, order, fraction_free, integer_form));
  n_vars.push_back(g.n_vars);
}

bool DivisorTable::uniform_of_length(std::size_t n, bool skip, std::size_t skip_index) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (skip && i == skip_index) continue;
    const auto& e = entries[i];
    if (e && (!e->uniform || e->leading_monomial.size() != n)) return false;
  }
  return true;
}

std::optional<std::size_t> find_divisor(const DivisorTable& table, const ExpVec& m, std::uint64_t d,
                                        std::size_t start, bool skip, std::size_t skip_index) {
  const std::size_t n_entries = table.entries.size();
  const bool graded = table.order != MonomialOrder::Lex;
  for (std::size_t r = 0; r < n_entries; ++r) {
    // The search begins at start, the divisor that worked last, and wraps around: with 4 entries
    // and start 2 the order is 2, 3, 0, 1. An empty table never reaches the modulo.
    const std::size_t idx = (start + r) % n_entries;
    if (skip && idx == skip_index) continue;
    const auto& e = table.entries[idx];
    if (!e) continue;
    // A divisor of higher total degree cannot divide m. Under Lex the reduction loops pass 0 for
    // d, so the test has to stay limited to graded orders.
    if (graded && e->degree > d) continue;
    const std::size_t l = std::min(e->leading_monomial.size(), m.size());
    bool divides = true;
    for (std::size_t p = 0; p < l; ++p)
      if (m[p] < e->leading_monomial[p]) {
        divides = false;
        break;
      }
    if (divides) return idx;
  }
  return std::nullopt;
}

GbResult<GbPoly> reduce_keyed(RatKeyedPoly p, const DivisorTable& table, std::size_t n_vars, bool skip,
                              std::size_t skip_index) {
  const MonomialOrder order = table.order;
  std::size_t start = 0;
  std::vector<std::pair<ExpVec, BigRat>> rem;
  std::size_t polled = 0;
  while (!p.empty()) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    // Taking the leading term out of the map already cancels it, so below only the divisor's tail
    // is subtracted. Those products come before the removed term in the order, so it cannot
    // reappear.
    auto node = p.extract(std::prev(p.end()));
    const OrderKey& key = node.key();
    BigRat c = std::move(node.mapped());
    const std::uint64_t d = order == MonomialOrder::Lex ? 0 : key[0];
    ExpVec m = key_to_monomial(order, key);
    auto idx = find_divisor(table, m, d, start, skip, skip_index);
    if (!idx) {
      rem.emplace_back(std::move(m), std::move(c));
      continue;
    }
    const DivisorEntry& e = *table.entries[*idx];
    if (!e.monic) mpq_div(c.get(), c.get(), e.leading_coeff.get());
    const ExpVec q = reduce_quotient_monomial(m, e.leading_monomial);
    for (const auto& [te, t] : e.tail) {
      // The poll is charged with the limbs of the operands, so a few huge coefficients count like
      // many small ones.
      if (auto ok = gb_inner_poll(polled, mpz_size(mpq_numref(t.get())) + mpz_size(mpq_numref(c.get())) +
                                              mpz_size(mpq_denref(c.get())));
          !ok)
        return std::unexpected(ok.error());
      reduce_sub_rat(p, order_key(order, te, &q), t, c);
    }
    start = *idx;
  }
  return reduce_collect(rem, n_vars);
}

GbResult<GbPoly> reduce_fraction_free(IntKeyedPoly p, const DivisorTable& table, std::size_t n_vars, bool skip,
                                      std::size_t skip_index) {
  const MonomialOrder order = table.order;
  std::size_t start = 0;
  unsigned scalings = 0;
  std::vector<std::pair<ExpVec, BigInt>> rem;
  BigInt g, a, b;
  std::size_t polled = 0;
  while (!p.empty()) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    auto node = p.extract(std::prev(p.end()));
    const OrderKey& key = node.key();
    BigInt& c = node.mapped();
    const std::uint64_t d = order == MonomialOrder::Lex ? 0 : key[0];
    ExpVec m = key_to_monomial(order, key);
    auto idx = find_divisor(table, m, d, start, skip, skip_index);
    if (!idx) {
      rem.emplace_back(std::move(m), std::move(c));
      continue;
    }
    const DivisorEntry& e = *table.entries[*idx];
    TALVORO_ASSERT(e.int_tail.has_value(), "fraction-free divisor");
    // Cancels without fractions: for c = 6 and a divisor's leading coefficient 4, g = 2, a = 2 and
    // b = 3, and 2·6 − 3·4 = 0. The result is therefore the remainder up to a nonzero constant
    // factor, which interreduce removes by making it monic.
    mpz_gcd(g.get(), c.get(), e.int_leading.get());
    mpz_divexact(a.get(), e.int_leading.get(), g.get());
    mpz_divexact(b.get(), c.get(), g.get());
    // The terms still in p and those already in rem must take the same factor, or the result would
    // no longer be proportional to the true remainder. A factor of −1 goes through here too.
    if (mpz_cmp_ui(a.get(), 1) != 0) {
      for (auto& [k, v] : p) {
        if (auto ok = gb_inner_poll(polled, mpz_size(v.get()) + mpz_size(a.get())); !ok) return std::unexpected(ok.error());
        mpz_mul(v.get(), v.get(), a.get());
      }
      for (auto& [k, v] : rem) {
        if (auto ok = gb_inner_poll(polled, mpz_size(v.get()) + mpz_size(a.get())); !ok) return std::unexpected(ok.error());
        mpz_mul(v.get(), v.get(), a.get());
      }
      ++scalings;
    }
    const ExpVec q = reduce_quotient_monomial(m, e.leading_monomial);
    const std::size_t nt = std::min(e.tail.size(), e.int_tail->size());
    for (std::size_t i = 0; i < nt; ++i) {
      // A product of the tail's coefficient by the multiplier b, counted by both operands (a
      // small coefficient times a b of tens of thousands of limbs is no small operation).
      if (auto ok = gb_inner_poll(polled, mpz_size((*e.int_tail)[i].get()) + mpz_size(b.get())); !ok)
        return std::unexpected(ok.error());
      reduce_sub_int(p, order_key(order, e.tail[i].first, &q), (*e.int_tail)[i], b);
    }
    if (scalings >= 2) {
      // Lazy content removal: only after the second scaling since the last removal.
      BigInt content;
      // A common factor has to divide both maps, so the gcd runs over p and then rem and stops at
      // 1. With 6 and 10 in p and 15 in rem it goes from 2 to 1, and nothing is divided.
      for (const auto& [k, v] : p) {
        if (auto ok = gb_inner_poll(polled, mpz_size(v.get())); !ok) return std::unexpected(ok.error());
        mpz_gcd(content.get(), content.get(), v.get());
        if (mpz_cmp_ui(content.get(), 1) == 0) break;
      }
      if (mpz_cmp_ui(content.get(), 1) != 0)
        for (const auto& [k, v] : rem) {
          if (auto ok = gb_inner_poll(polled, mpz_size(v.get())); !ok) return std::unexpected(ok.error());
          mpz_gcd(content.get(), content.get(), v.get());
          if (mpz_cmp_ui(content.get(), 1) == 0) break;
        }
      if (mpz_sgn(content.get()) != 0 && mpz_cmp_ui(content.get(), 1) != 0) {
        for (auto& [k, v] : rem) {
          if (auto ok = gb_inner_poll(polled, mpz_size(v.get())); !ok) return std::unexpected(ok.error());
          mpz_divexact(v.get(), v.get(), content.get());
        }
        for (auto& [k, v] : p) {
          if (auto ok = gb_inner_poll(polled, mpz_size(v.get())); !ok) return std::unexpected(ok.error());
          mpz_divexact(v.get(), v.get(), content.get());
        }
      }
      scalings = 0;
    }
    start = *idx;
  }
  // The remainder's integers move into the rationals (denominator 1), polled: thousands of
  // terms of thousands of digits each.
  GbPoly out;
  out.n_vars = n_vars;
  for (auto& [m, c] : rem) {
    if (auto ok = gb_inner_poll(polled, mpz_size(c.get())); !ok) return std::unexpected(ok.error());
    BigRat q;
    // Swapping hands over the limbs without copying them; with denominator 1 the rational is
    // already in canonical form.
    mpz_swap(mpq_numref(q.get()), c.get());
    out.terms.insert_or_assign(std::move(m), std::move(q));
  }
  return out;
}

// Works on plain polynomials and looks up the leading terms anew at each step, which is slower but
// copes with exponent vectors of different lengths. As in the keyed loops, the search resumes at
// the divisor that worked last.
GbResult<GbPoly> reduce_by_polys(const GbPoly& p, const std::vector<GbPoly>& divisors, MonomialOrder order) {
  GbPoly P = p;
  GbPoly R;
  R.n_vars = p.n_vars;
  std::size_t h = 0;
  const std::size_t n = divisors.size();
  const bool graded = order != MonomialOrder::Lex;
  while (!P.is_zero()) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    auto lt = GbPoly::leading_term(P, order);
    const ExpVec m = *lt->first;
    const BigRat c = *lt->second;
    const std::uint64_t E = graded ? checked_degree(m) : 0;
    bool reduced = false;
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t idx = (h + r) % n;
      const GbPoly& g = divisors[idx];
      auto glt = GbPoly::leading_term(g, order);
      if (!glt) continue;
      const ExpVec& lm = *glt->first;
      if (graded && checked_degree(lm) > E) continue;
      // A leading monomial of another length than m is passed over, since divisibility is compared
      // position by position.
      if (lm.size() != m.size()) continue;
      bool divides = true;
      for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i] < lm[i]) {
          divides = false;
          break;
        }
      if (!divides) continue;
      BigRat t;
      mpq_div(t.get(), c.get(), glt->second->get());
      P = GbPoly::add(P, GbPoly::neg(GbPoly::mul_term(g, reduce_quotient_monomial(m, lm), t)));
      h = idx;
      reduced = true;
      break;
    }
    if (!reduced) {
      R.terms.insert_or_assign(m, c);
      P.terms.erase(m);
    }
  }
  return R;
}

GbResult<GbPoly> normal_form_with_table(const DivisorTable& table, const GbPoly& p, bool skip,
                                        std::size_t skip_index) {
  if (p.is_zero()) {
    GbPoly z;
    z.n_vars = p.n_vars;
    return z;
  }
  const std::size_t n = p.terms.begin()->first.size();
  bool uniform = true;
  for (const auto& [e, c] : p.terms)
    if (e.size() != n) {
      uniform = false;
      break;
    }
  // The keyed loops cut vectors to the common length, so mixed lengths would distort monomials.
  // Such input goes to reduce_by_polys, with the divisors rebuilt from the table.
  if (uniform && table.uniform_of_length(n, skip, skip_index)) {
    RatKeyedPoly keyed;
    for (const auto& [e, c] : p.terms) keyed.emplace(order_key(table.order, e), c);
    return reduce_keyed(std::move(keyed), table, p.n_vars, skip, skip_index);
  }
  std::vector<GbPoly> divisors;
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    if (skip && i == skip_index) continue;
    if (table.entries[i]) {
      divisors.push_back(table.entries[i]->to_poly());
    } else {
      GbPoly z;
      z.n_vars = table.n_vars[i];
      divisors.push_back(std::move(z));
    }
  }
  return reduce_by_polys(p, divisors, table.order);
}

// Builds a table for this one call. To reduce many polynomials by one basis, build the table once
// and call normal_form_with_table.
GbResult<GbPoly> normal_form(const GbPoly& p, const std::vector<GbPoly>& basis, MonomialOrder order) {
  return normal_form_with_table(DivisorTable::make(basis, order), p);
}

namespace {

// An estimate from the limb counts plus a fixed share: 1/3 has one limb in each part and counts as
// 32 + 16 = 48.
std::uint64_t rat_bytes(const BigRat& c) {
  return 32 + 8 * static_cast<std::uint64_t>(mpz_size(mpq_numref(c.get())) + mpz_size(mpq_denref(c.get())));
}

}  // namespace

// Counts the integer tail as well as the rational one, as an entry can hold both. The total is the
// size measure for the release guard in interreduce.
std::uint64_t divisor_table_bytes(const DivisorTable& table) {
  std::uint64_t bytes = 0;
  for (const auto& e : table.entries) {
    if (!e) continue;
    bytes += 64 + rat_bytes(e->leading_coeff);
    for (const auto& [m, c] : e->tail) bytes += 8 * m.size() + rat_bytes(c);
    if (e->int_tail)
      for (const BigInt& c : *e->int_tail) bytes += 16 + 8 * static_cast<std::uint64_t>(mpz_size(c.get()));
  }
  return bytes;
}

std::uint64_t gb_polys_bytes(const std::vector<GbPoly>& polys) {
  std::uint64_t bytes = 0;
  for (const GbPoly& p : polys)
    for (const auto& [m, c] : p.terms) bytes += 8 * m.size() + rat_bytes(c);
  return bytes;
}

// Reduces each element by the others in one pass, makes it monic and writes it back at once, so
// later elements are divided by the new form. With x > y, {x, x + y} becomes {y, x + y} and then
// {y, x}. Of two equal elements the first reduces to zero and is removed.
GbResult<std::vector<GbPoly>> interreduce(std::vector<GbPoly> basis, MonomialOrder order) {
  DivisorTable t;
  t.order = order;
  t.fraction_free = true;
  // A stop leaves the table and the basis to free: on the release thread when large.
  ReleaseWhenLarge table_at_exit(t, kGbReleaseLaterBytes, divisor_table_bytes);
  ReleaseWhenLarge basis_at_exit(basis, kGbReleaseLaterBytes, gb_polys_bytes);
  for (const GbPoly& g : basis) t.push(g);
  std::size_t h = 0;
  while (h < basis.size()) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    const GbPoly& g = basis[h];
    GbPoly r;
    r.n_vars = g.n_vars;
    if (!g.is_zero()) {
      const std::size_t n = g.terms.begin()->first.size();
      bool uniform = true;
      for (const auto& [e, c] : g.terms)
        if (e.size() != n) uniform = false;
      GbResult<GbPoly> red;
      if (uniform && t.uniform_of_length(n, true, h)) {
        // Clears denominators and divides out the content before the integer loop. The constant
        // factor this brings in does not matter, since the remainder is made monic below.
        BigInt lcm(1L);
        std::size_t polled = 0;
        for (const auto& [e, c] : g.terms) {
          if (auto ok = gb_inner_poll(polled, mpz_size(mpq_denref(c.get()))); !ok) return std::unexpected(ok.error());
          mpz_lcm(lcm.get(), lcm.get(), mpq_denref(c.get()));
        }
        IntKeyedPoly keyed;
        BigInt content;
        for (const auto& [e, c] : g.terms) {
          if (auto ok = gb_inner_poll(polled, mpz_size(lcm.get())); !ok) return std::unexpected(ok.error());
          BigInt v;
          mpz_divexact(v.get(), lcm.get(), mpq_denref(c.get()));
          mpz_mul(v.get(), v.get(), mpq_numref(c.get()));
          if (mpz_cmp_ui(content.get(), 1) != 0) mpz_gcd(content.get(), content.get(), v.get());
          keyed.emplace(order_key(order, e), std::move(v));
        }
        if (mpz_sgn(content.get()) != 0 && mpz_cmp_ui(content.get(), 1) != 0)
          for (auto& [k, v] : keyed) {
            if (auto ok = gb_inner_poll(polled, mpz_size(v.get())); !ok) return std::unexpected(ok.error());
            mpz_divexact(v.get(), v.get(), content.get());
          }
        red = reduce_fraction_free(std::move(keyed), t, g.n_vars, true, h);
      } else {
        red = normal_form_with_table(t, g, true, h);
      }
      if (!red) return std::unexpected(red.error());
      r = std::move(*red);
    }
    if (!r.is_zero()) {
      auto monic = make_monic_checked(r, order);
      if (!monic) return std::unexpected(monic.error());
      r = std::move(*monic);
      // The table entry has to be replaced together with the basis element; otherwise later
      // elements would still be divided by the unreduced form.
      t.entries[h] = DivisorEntry::make(r, order, true);
      t.n_vars[h] = r.n_vars;
      basis[h] = std::move(r);
      ++h;
    } else {
      // The three lists lose the same index, which keeps table and basis aligned. h stays, because
      // the next element has moved into its place.
      basis.erase(basis.begin() + static_cast<std::ptrdiff_t>(h));
      t.entries.erase(t.entries.begin() + static_cast<std::ptrdiff_t>(h));
      t.n_vars.erase(t.n_vars.begin() + static_cast<std::ptrdiff_t>(h));
    }
  }
  return basis;
}

GbResult<GbPoly> make_monic_checked(const GbPoly& p, MonomialOrder order) {
  auto lc = GbPoly::leading_coeff(p, order);
  if (!lc) return p;
  BigRat inv;
  mpq_inv(inv.get(), lc->get());
  GbPoly out;
  out.n_vars = p.n_vars;
  for (const auto& [e, c] : p.terms) {
    if (auto ok = gb_checkpoint(); !ok) return std::unexpected(ok.error());
    // The terms arrive in the map's own order, so the hint at the end spares each insertion a
    // search.
    out.terms.emplace_hint(out.terms.end(), e, c * inv);
  }
  return out;
}

}  // namespace talvoro
