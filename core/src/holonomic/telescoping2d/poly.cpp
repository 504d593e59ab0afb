// Sparse polynomials of multi-sum telescoping (see poly.hpp).
#include "holonomic/telescoping2d/poly.hpp"

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

// A zero constant stores no term. The operations below keep to this form, so the zero polynomial
// has a single representation, which also carries no variable count.
TelPoly TelPoly::constant(const BigRat& c, std::size_t nvars) {
  TelPoly out;
  if (c.sign() != 0) out.terms.emplace(TelExpVec(nvars, 0), c);
  return out;
}

TelPoly TelPoly::var(std::size_t i, std::size_t nvars) {
  if (i >= nvars) fatal("TelPoly::var: variable index out of range");
  TelExpVec e(nvars, 0);
  e[i] = 1;
  TelPoly out;
  out.terms.emplace(std::move(e), BigRat::from_i64(1));
  return out;
}

// A failed emplace yields the existing term, whose coefficient is summed in place. A term that
// cancels is erased, so (x + 1) + (-x) leaves just 1.
TelPoly TelPoly::add(const TelPoly& a, const TelPoly& b) {
  TelPoly out = a;
  for (const auto& [e, c] : b.terms) {
    auto [it, inserted] = out.terms.emplace(e, c);
    if (inserted) continue;
    mpq_add(it->second.get(), it->second.get(), c.get());
    if (it->second.sign() == 0) out.terms.erase(it);
  }
  return out;
}

TelPoly TelPoly::neg(const TelPoly& a) {
  TelPoly out = a;
  for (auto& [e, c] : out.terms) mpq_neg(c.get(), c.get());
  return out;
}

// Zero is handled apart because multiplying through would leave terms with zero coefficients.
TelPoly TelPoly::scale(const TelPoly& a, const BigRat& c) {
  if (c.sign() == 0) return TelPoly{};
  TelPoly out = a;
  for (auto& [e, v] : out.terms) mpq_mul(v.get(), v.get(), c.get());
  return out;
}

// Adds the product of a range of terms with b into acc. Cancelled terms stay behind as zeros, as
// the x term does in (x + 1)(x - 1), so the caller must run drop_zeros before using acc.
void TelPoly::add_partial_product(TelPoly& acc, TermIter from, TermIter to, const TelPoly& b) {
  BigRat t;
  for (auto ia = from; ia != to; ++ia) {
    const auto& [ea, ca] = *ia;
    for (const auto& [eb, cb] : b.terms) {
      // The result has the length of the shorter exponent vector, so operands over different
      // variable counts would lose entries.
      TelExpVec e(std::min(ea.size(), eb.size()));
      for (std::size_t i = 0; i < e.size(); ++i) e[i] = ea[i] + eb[i];
      mpq_mul(t.get(), ca.get(), cb.get());
      auto [it, inserted] = acc.terms.emplace(std::move(e), t);
      if (!inserted) mpq_add(it->second.get(), it->second.get(), t.get());
    }
  }
}

void TelPoly::drop_zeros(TelPoly& a) {
  std::erase_if(a.terms, [](const auto& kv) { return kv.second.sign() == 0; });
}

TelPoly TelPoly::mul(const TelPoly& a, const TelPoly& b) {
  TelPoly out;
  if (a.is_zero() || b.is_zero()) return out;
  add_partial_product(out, a.terms.begin(), a.terms.end(), b);
  drop_zeros(out);
  return out;
}

// Square and multiply from the lowest bit: for e = 5, binary 101, the result collects a and then
// a^4. A zero base gives zero for every e, including 0.
TelPoly TelPoly::pow(const TelPoly& a, std::uint32_t e) {
  if (a.is_zero()) return TelPoly{};
  TelPoly result = constant(BigRat::from_i64(1), a.nvars()), square = a;
  for (std::uint32_t bits = e; bits != 0; bits >>= 1) {
    if (bits & 1u) result = mul(result, square);
    // The last bit needs no further square, which would be the largest product of all.
    if (bits > 1) square = mul(square, square);
  }
  return result;
}

// Takes x_i out of each term and multiplies the rest by the matching power of v. In x0*x1^2,
// putting 3 for x1 gives 9*x0. The polynomial v needs as many variables as a, since mul keeps only
// the shorter length.
TelPoly TelPoly::substitute(const TelPoly& a, std::size_t i, const TelPoly& v) {
  if (a.is_zero()) return TelPoly{};
  const std::size_t nv = a.nvars();
  if (i >= nv) fatal("TelPoly::substitute: variable index out of range");
  std::map<std::uint32_t, TelPoly> powers;
  // Exponent 0 is seeded with 1 because pow returns zero for a zero v, which would drop the terms
  // free of x_i.
  powers.emplace(0, constant(BigRat::from_i64(1), nv));
  TelPoly out;
  for (const auto& [e, c] : a.terms) {
    const std::uint32_t k = e[i];
    auto it = powers.find(k);
    if (it == powers.end()) it = powers.emplace(k, pow(v, k)).first;
    TelExpVec rest = e;
    rest[i] = 0;
    TelPoly mono;
    mono.terms.emplace(std::move(rest), c);
    out = add(out, mul(mono, it->second));
  }
  return out;
}

// Substitutes x_i + s for x_i, so x^2 shifted by 1 becomes x^2 + 2x + 1.
TelPoly TelPoly::shift(const TelPoly& a, std::size_t i, std::int64_t s) {
  if (s == 0 || a.is_zero()) return a;
  const std::size_t nv = a.nvars();
  return substitute(a, i, add(var(i, nv), constant(BigRat::from_i64(s), nv)));
}

// The zero polynomial counts as the constant 0, so callers must test the value and not just its
// presence.
std::optional<BigRat> TelPoly::as_constant(const TelPoly& a) {
  if (a.is_zero()) return BigRat();
  if (a.terms.size() != 1) return std::nullopt;
  const auto& [e, c] = *a.terms.begin();
  for (std::uint32_t x : e)
    if (x != 0) return std::nullopt;
  return c;
}

std::uint32_t TelPoly::max_exponent() const noexcept {
  std::uint32_t m = 0;
  for (const auto& [e, c] : terms)
    for (std::uint32_t x : e) m = std::max(m, x);
  return m;
}

ExprId TelPoly::to_expr(const TelPoly& a, const ExprPool& pool, ExprId n, std::span<const ExprId> xs, std::size_t m) {
  if (a.is_zero()) return expr_from_i64(pool, 0);
  IdList terms;
  for (const auto& [e, c] : a.terms) {
    if (e.size() < m + 1) fatal("TelPoly::to_expr: exponent vector shorter than the variables");
    bool all_zero = true;
    for (std::uint32_t x : e) all_zero = all_zero && x == 0;
    IdList factors;
    // A coefficient of 1 is left out, except in the constant term, which would otherwise have no
    // factor.
    if (!c.is_one() || all_zero) factors.push_back(rational_to_expr(pool, c));
    for (std::size_t t = 0; t <= m; ++t) {
      if (e[t] == 0) continue;
      const ExprId v = t == 0 ? n : xs[t - 1];
      // The qualified name is needed because a plain pow here would find the member function.
      factors.push_back(e[t] == 1 ? v : talvoro::pow(pool, v, expr_from_i64(pool, e[t])));
    }
    terms.push_back(factors.size() == 1 ? factors[0] : talvoro::mul(pool, std::move(factors)));
  }
  return terms.size() == 1 ? terms[0] : talvoro::add(pool, std::move(terms));
}

// --- Fractions ---------------------------------------------------------------------------------

TelRatFn TelRatFn::from_constant(const BigRat& c, std::size_t nvars) {
  return TelRatFn{TelPoly::constant(c, nvars), TelPoly::constant(BigRat::from_i64(1), nvars)};
}

TelRatFn TelRatFn::one(std::size_t nvars) { return from_constant(BigRat::from_i64(1), nvars); }

// Fractions are not reduced: a/d + b/d comes out over d^2. Equality therefore cannot compare parts
// and has to cross-multiply.
TelRatFn TelRatFn::add(const TelRatFn& a, const TelRatFn& b) {
  return TelRatFn{TelPoly::add(TelPoly::mul(a.num, b.den), TelPoly::mul(b.num, a.den)), TelPoly::mul(a.den, b.den)};
}

TelRatFn TelRatFn::sub(const TelRatFn& a, const TelRatFn& b) { return add(a, TelRatFn{TelPoly::neg(b.num), b.den}); }

TelRatFn TelRatFn::mul(const TelRatFn& a, const TelRatFn& b) {
  return TelRatFn{TelPoly::mul(a.num, b.num), TelPoly::mul(a.den, b.den)};
}

// Swaps the two parts, and refuses a zero numerator because it would become the denominator.
std::optional<TelRatFn> TelRatFn::inv(const TelRatFn& a) {
  if (a.num.is_zero()) return std::nullopt;
  return TelRatFn{a.den, a.num};
}

std::optional<TelRatFn> TelRatFn::div(const TelRatFn& a, const TelRatFn& b) {
  auto bi = inv(b);
  if (!bi) return std::nullopt;
  return mul(a, *bi);
}

std::optional<TelRatFn> TelRatFn::pow(const TelRatFn& a, std::int32_t e) {
  // The larger count is taken because a zero numerator has no exponent vector to read it from.
  if (e == 0) return one(std::max(a.num.nvars(), a.den.nvars()));
  TelRatFn base = a;
  std::uint32_t k = static_cast<std::uint32_t>(e);
  if (e < 0) {
    auto i = inv(a);
    if (!i) return std::nullopt;
    base = std::move(*i);
    // Negating in unsigned arithmetic handles the smallest 32-bit value, giving 2^31 where signed
    // negation would overflow.
    k = 0u - static_cast<std::uint32_t>(e);
  }
  return TelRatFn{TelPoly::pow(base.num, k), TelPoly::pow(base.den, k)};
}

bool TelRatFn::equals(const TelRatFn& a, const TelRatFn& b) {
  return TelPoly::sub(TelPoly::mul(a.num, b.den), TelPoly::mul(b.num, a.den)).is_zero();
}

ExprId TelRatFn::to_expr(const TelRatFn& f, const ExprPool& pool, ExprId n, std::span<const ExprId> xs, std::size_t m) {
  const ExprId num = TelPoly::to_expr(f.num, pool, n, xs, m);
  auto c = TelPoly::as_constant(f.den);
  // Only a denominator equal to 1 is dropped; another constant, such as 2, is still written as a
  // power of -1.
  if (c && c->is_one() && !f.den.is_zero()) return num;
  return talvoro::mul(pool, {num, talvoro::pow(pool, TelPoly::to_expr(f.den, pool, n, xs, m), expr_from_i64(pool, -1))});
}

std::vector<TelPoly> tel_triple_products(std::span<const TelPoly> a, std::span<const TelPoly> b,
                                         std::span<const TelPoly> c) {
  if (a.size() != b.size() || a.size() != c.size()) fatal("tel_triple_products: lists of unequal length");
  std::vector<TelPoly> out;
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(TelPoly::mul(TelPoly::mul(a[i], b[i]), c[i]));
  return out;
}

// Unequal lengths are fatal, as in tel_triple_products, so no entry is dropped silently.
std::vector<TelRatFn> tel_pair_up(std::span<const TelPoly> a, std::span<const TelPoly> b) {
  if (a.size() != b.size()) fatal("tel_pair_up: lists of unequal length");
  std::vector<TelRatFn> out;
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(TelRatFn{a[i], b[i]});
  return out;
}

}  // namespace talvoro
