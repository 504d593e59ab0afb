/*
 * Does exact arithmetic on polynomials whose coefficients are fractions of integer polynomials in
 * parameters. ParamPoly holds those integer polynomials, ParamCoeff pairs two of them as numerator
 * and denominator, and ParametricGbPoly maps exponent vectors to such fractions. Gcds, polynomial
 * division and factoring convert to FLINT and back, in a context built for the call. Zero is the
 * empty term map, so operations drop cancelled terms, and sums and products take their parameter
 * count from the first operand, which the second has to share.
 */
#include "groebner/param.hpp"

#include <gmp.h>

#include <algorithm>
#include <utility>

#include "flint/flint_mpoly.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

namespace {

// One lasting zero lets leading_coefficient return a reference even for an empty polynomial.
const BigInt& param_zero_integer() {
  static const BigInt z;
  return z;
}

FlintMPoly param_to_flint(const ParamPoly& a, const FlintMPolyCtx& ctx) {
  FlintMPoly f(ctx);
  std::vector<ulong> exp(a.n_params);
  for (const auto& [e, c] : a.terms) {
    // Exponent vectors shorter than n_params are padded with zeros, since FLINT reads one exponent
    // per variable.
    for (std::size_t i = 0; i < a.n_params; ++i) exp[i] = i < e.size() ? e[i] : 0;
    const FlintInt v = integer_to_fmpz(c);
    fmpz_mpoly_push_term_fmpz_ui(f.get(), v.get(), exp.data(), ctx.get());
  }
  // Pushing appends terms without sorting them, so the polynomial has to be normalised before
  // FLINT computes with it.
  f.normalize();
  return f;
}

ParamPoly param_from_flint(const FlintMPoly& f, std::uint64_t n_params) {
  auto raw = f.terms();
  if (!raw) exponent_overflow_panic();
  ParamPoly out;
  out.n_params = n_params;
  for (const auto& [e, c] : *raw) {
    ExpVec v(n_params, 0);
    for (std::size_t i = 0; i < e.size() && i < n_params; ++i) {
      // FLINT exponents may be wider than the 32 bits stored here, so the range is checked before
      // narrowing.
      if (e[i] > kMaxExponent) exponent_overflow_panic();
      v[i] = static_cast<std::uint32_t>(e[i]);
    }
    out.terms.insert_or_assign(std::move(v), c);
  }
  return out;
}

BigInt param_abs_gcd(const BigInt& a, const BigInt& b) {
  BigInt g;
  mpz_gcd(g.get(), a.get(), b.get());
  return g;
}

// The sum of two term maps, cancelled terms removed.
template <class Map, class AddInto>
Map param_merge(const Map& a, const Map& b, AddInto add_into) {
  // add_into updates the stored value in place and returns true when it has become zero. The loop
  // walks b and not out, so erasing from out does not disturb it.
  Map out = a;
  for (const auto& [e, c] : b) {
    auto [it, inserted] = out.try_emplace(e, c);
    if (inserted) continue;
    if (add_into(it->second, c)) out.erase(it);
  }
  return out;
}

}  // namespace

bool ParamPoly::is_constant() const noexcept {
  // Zero has no terms and is therefore not constant here; callers that need to treat it as one
  // test is_zero separately.
  if (terms.size() != 1) return false;
  for (std::uint32_t x : terms.begin()->first)
    if (x != 0) return false;
  return true;
}

bool ParamPoly::is_one() const noexcept { return is_constant() && mpz_cmp_ui(terms.begin()->second.get(), 1) == 0; }

const BigInt& ParamPoly::leading_coefficient() const {
  // The last map entry is the leading term, and its sign is the one that the normalising functions
  // below make positive.
  return terms.empty() ? param_zero_integer() : std::prev(terms.end())->second;
}

ParamPoly ParamPoly::constant(const BigInt& c, std::uint64_t n) {
  ParamPoly p;
  p.n_params = n;
  if (!c.is_zero()) p.terms.emplace(ExpVec(n, 0), c);
  return p;
}

// i has to be below n, as e has exactly n entries.
ParamPoly ParamPoly::generator(std::size_t i, std::uint64_t n) {
  ParamPoly p;
  p.n_params = n;
  ExpVec e(n, 0);
  e[i] = 1;
  p.terms.emplace(std::move(e), BigInt(1L));
  return p;
}

ParamPoly ParamPoly::add(const ParamPoly& a, const ParamPoly& b) {
  ParamPoly out;
  out.n_params = a.n_params;
  out.terms = param_merge(a.terms, b.terms, [](BigInt& x, const BigInt& y) {
    mpz_add(x.get(), x.get(), y.get());
    return x.is_zero();
  });
  return out;
}

ParamPoly ParamPoly::neg(const ParamPoly& a) {
  ParamPoly out = a;
  for (auto& [e, c] : out.terms) mpz_neg(c.get(), c.get());
  return out;
}

ParamPoly ParamPoly::mul(const ParamPoly& a, const ParamPoly& b) {
  ParamPoly out;
  out.n_params = a.n_params;
  BigInt prod;
  for (const auto& [ea, ca] : a.terms)
    for (const auto& [eb, cb] : b.terms) {
      auto e = exponents_add_checked(ea, eb);
      if (!e) exponent_overflow_panic();
      mpz_mul(prod.get(), ca.get(), cb.get());
      // A new entry starts at zero and gathers products. In (a + 1)(a - 1) the entry for a
      // receives -1 and +1 and becomes zero.
      auto [it, inserted] = out.terms.try_emplace(std::move(*e));
      mpz_add(it->second.get(), it->second.get(), prod.get());
    }
  // Zeros are swept only after all products are in, because a cancelled entry may still receive
  // further ones.
  for (auto it = out.terms.begin(); it != out.terms.end();) it = it->second.is_zero() ? out.terms.erase(it) : std::next(it);
  return out;
}

BigInt ParamPoly::content(const ParamPoly& a) {
  // The gcd starts at zero and is never negative, so the zero polynomial has content 0; once it
  // reaches 1 no further coefficient can change it.
  BigInt g;
  for (const auto& [e, c] : a.terms) {
    mpz_gcd(g.get(), g.get(), c.get());
    if (mpz_cmp_ui(g.get(), 1) == 0) break;
  }
  return g;
}

ParamPoly ParamPoly::primitive_part(const ParamPoly& a) {
  if (a.is_zero()) return a;
  BigInt g = content(a);
  // Dividing by a negated content also makes the leading coefficient positive: -4a + 6 has content
  // 2, is divided by -2 and becomes 2a - 3.
  if (a.leading_coefficient().sign() < 0) mpz_neg(g.get(), g.get());
  ParamPoly out = a;
  for (auto& [e, c] : out.terms) mpz_divexact(c.get(), c.get(), g.get());
  return out;
}

BigRat ParamPoly::evaluate(const ParamPoly& a, std::span<const BigRat> values) {
  BigRat sum, term, power;
  for (const auto& [e, c] : a.terms) {
    mpq_set_z(term.get(), c.get());
    bool zero = false;
    for (std::size_t i = 0; i < e.size() && !zero; ++i) {
      if (e[i] == 0) continue;
      // A parameter without a value counts as zero, which removes each term that contains it. Zero
      // exponents are skipped beforehand, so a zero value does not affect terms free of that
      // parameter.
      if (i >= values.size() || values[i].sign() == 0) {
        zero = true;
        break;
      }
      // Powers of a fraction in lowest terms stay in lowest terms, so numerator and denominator
      // can be raised separately without canonicalising.
      mpz_pow_ui(mpq_numref(power.get()), mpq_numref(values[i].get()), e[i]);
      mpz_pow_ui(mpq_denref(power.get()), mpq_denref(values[i].get()), e[i]);
      mpq_mul(term.get(), term.get(), power.get());
    }
    if (!zero) mpq_add(sum.get(), sum.get(), term.get());
  }
  return sum;
}

// Gives the distinct non-constant factors as primitive parts, without multiplicities or the
// constant factor. Zero and constants have none.
std::vector<ParamPoly> ParamPoly::irreducible_factors(const ParamPoly& a) {
  if (a.is_zero() || a.is_constant()) return {};
  if (a.n_params == 0) return {primitive_part(a)};
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(a.n_params);
  const FlintMPoly f = param_to_flint(a, ctx);
  FlintMPolyFactor fac(ctx);
  // When factoring fails, the whole primitive part is returned as a single factor, so a list of
  // one is no proof of irreducibility.
  if (!fac.factor(f)) return {primitive_part(a)};
  std::vector<ParamPoly> out;
  for (std::uint64_t i : fac.canonical_order()) {
    ParamPoly b = param_from_flint(fac.base(i), a.n_params);
    if (b.is_zero() || b.is_constant()) continue;
    out.push_back(primitive_part(b));
  }
  if (out.empty()) return {primitive_part(a)};
  return out;
}

// Terms are compared from the smallest exponent vector up, first by exponents and then by
// coefficient. A polynomial whose terms are a prefix of the other's comes first, and the parameter
// count only breaks a full tie.
int param_poly_compare(const ParamPoly& a, const ParamPoly& b) {
  auto ia = a.terms.begin(), ib = b.terms.begin();
  for (; ia != a.terms.end() && ib != b.terms.end(); ++ia, ++ib) {
    if (ia->first < ib->first) return -1;
    if (ib->first < ia->first) return 1;
    const int c = compare(ia->second, ib->second);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (ia != a.terms.end()) return 1;
  if (ib != b.terms.end()) return -1;
  return a.n_params < b.n_params ? -1 : (a.n_params > b.n_params ? 1 : 0);
}

ParamPoly int_mpoly_gcd(const ParamPoly& a, const ParamPoly& b) {
  // With a zero operand the integer content is not kept: 0 and 6a give a.
  if (a.is_zero()) return ParamPoly::primitive_part(b);
  if (b.is_zero()) return ParamPoly::primitive_part(a);
  // Two constants need only an integer gcd, which avoids setting up a FLINT context.
  if (a.is_constant() && b.is_constant())
    return ParamPoly::constant(param_abs_gcd(a.terms.begin()->second, b.terms.begin()->second), a.n_params);
  if (a.n_params == 0)
    return ParamPoly::constant(param_abs_gcd(ParamPoly::content(a), ParamPoly::content(b)), a.n_params);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(a.n_params);
  auto g = FlintMPoly::gcd(param_to_flint(a, ctx), param_to_flint(b, ctx));
  // A failed gcd is reported as 1, so callers cancel nothing and the value of their fraction is
  // unchanged.
  if (!g) return ParamPoly::constant(BigInt(1L), a.n_params);
  ParamPoly out = param_from_flint(*g, a.n_params);
  if (out.is_zero()) return ParamPoly::constant(BigInt(1L), a.n_params);
  if (out.leading_coefficient().sign() < 0) out = ParamPoly::neg(out);
  return out;
}

// None stands for a zero divisor, a division that leaves a remainder, and a failed FLINT call
// alike.
std::optional<ParamPoly> int_mpoly_divexact(const ParamPoly& a, const ParamPoly& b) {
  if (b.is_zero()) return std::nullopt;
  if (a.is_zero()) return ParamPoly::constant(BigInt(), a.n_params);
  if (b.is_constant()) {
    const BigInt& c = b.terms.begin()->second;
    if (mpz_cmp_ui(c.get(), 1) == 0) return a;
    ParamPoly out = a;
    for (auto& [e, v] : out.terms) {
      // mpz_divexact is only correct for exact quotients, so each coefficient is tested first.
      // Dividing 6a + 4 by 4 gives none because of the 6, and the partly divided copy is dropped.
      if (!mpz_divisible_p(v.get(), c.get())) return std::nullopt;
      mpz_divexact(v.get(), v.get(), c.get());
    }
    return out;
  }
  if (a.n_params == 0) return std::nullopt;
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(a.n_params);
  auto q = FlintMPoly::divides(param_to_flint(a, ctx), param_to_flint(b, ctx));
  if (!q) return std::nullopt;
  return param_from_flint(*q, a.n_params);
}

std::pair<ParamPoly, ParamPoly> ParamPoly::cancel_common(const ParamPoly& a, const ParamPoly& b) {
  if (a.is_one() || b.is_one()) return {a, b};
  const ParamPoly g = int_mpoly_gcd(a, b);
  if (g.is_one()) return {a, b};
  auto qa = int_mpoly_divexact(a, g);
  auto qb = int_mpoly_divexact(b, g);
  // Both quotients are required, since dividing only one side would change the ratio a / b.
  if (!qa || !qb) return {a, b};
  return {std::move(*qa), std::move(*qb)};
}

ParamCoeff ParamCoeff::one(std::uint64_t n) {
  return {ParamPoly::constant(BigInt(1L), n), ParamPoly::constant(BigInt(1L), n)};
}

ParamCoeff ParamCoeff::zero(std::uint64_t n) { return {ParamPoly::constant(BigInt(), n), ParamPoly::constant(BigInt(1L), n)}; }

ParamCoeff ParamCoeff::from_numerator(ParamPoly p) {
  const std::uint64_t n = p.n_params;
  return {std::move(p), ParamPoly::constant(BigInt(1L), n)};
}

ParamCoeff ParamCoeff::from_rational(const BigRat& q, std::uint64_t n) {
  return {ParamPoly::constant(q.numerator(), n), ParamPoly::constant(q.denominator(), n)};
}

ParamCoeff ParamCoeff::normalize_sign(ParamPoly num, ParamPoly den) {
  // Negating both parts keeps the value and gives each fraction a denominator with a positive
  // leading coefficient; 1 / -a becomes -1 / a.
  if (!den.is_zero() && den.leading_coefficient().sign() < 0) {
    num = ParamPoly::neg(num);
    den = ParamPoly::neg(den);
  }
  return {std::move(num), std::move(den)};
}

// For 2a / -4 the gcd is 2, the quotients are a and -2, and the sign step gives -a / 2. If a
// quotient is missing, the uncancelled pair is used, which has the same value.
ParamCoeff ParamCoeff::reduce(ParamPoly num, ParamPoly den) {
  if (num.is_zero()) return zero(den.n_params);
  const ParamPoly g = int_mpoly_gcd(num, den);
  if (g.is_one()) return normalize_sign(std::move(num), std::move(den));
  auto qn = int_mpoly_divexact(num, g);
  auto qd = int_mpoly_divexact(den, g);
  if (!qn || !qd) return normalize_sign(std::move(num), std::move(den));
  return normalize_sign(std::move(*qn), std::move(*qd));
}

// Works with the gcd of the denominators to keep intermediate polynomials small. For 1/6 + 1/3, g
// = 3 leaves cofactors 2 and 1, the numerator is 1 + 2 = 3 over 6, h = 3, and the result is 1/2.
ParamCoeff ParamCoeff::add(const ParamCoeff& a, const ParamCoeff& b) {
  if (a.is_zero()) return b;
  if (b.is_zero()) return a;
  if (a.den.is_one() && b.den.is_one()) return from_numerator(ParamPoly::add(a.num, b.num));
  if (a.den == b.den) return reduce(ParamPoly::add(a.num, b.num), a.den);
  const ParamPoly g = int_mpoly_gcd(a.den, b.den);
  // With coprime denominators and both fractions in lowest terms, the sum is in lowest terms too,
  // so no further gcd is taken.
  if (g.is_one()) {
    ParamPoly n = ParamPoly::add(ParamPoly::mul(a.num, b.den), ParamPoly::mul(b.num, a.den));
    if (n.is_zero()) return zero(a.num.n_params);
    return normalize_sign(std::move(n), ParamPoly::mul(a.den, b.den));
  }
  auto ap = int_mpoly_divexact(a.den, g);
  auto bp = int_mpoly_divexact(b.den, g);
  // The plain cross-multiplied sum takes over when a cofactor is missing.
  if (!ap || !bp)
    return reduce(ParamPoly::add(ParamPoly::mul(a.num, b.den), ParamPoly::mul(b.num, a.den)),
                  ParamPoly::mul(a.den, b.den));
  ParamPoly n = ParamPoly::add(ParamPoly::mul(a.num, *bp), ParamPoly::mul(b.num, *ap));
  if (n.is_zero()) return zero(a.num.n_params);
  ParamPoly l = ParamPoly::mul(a.den, *bp);
  // For operands in lowest terms, a factor shared by n and l can only come from g, so the gcd is
  // taken with g rather than the larger l.
  const ParamPoly h = int_mpoly_gcd(n, g);
  if (h.is_one()) return normalize_sign(std::move(n), std::move(l));
  auto nn = int_mpoly_divexact(n, h);
  auto ll = int_mpoly_divexact(l, h);
  if (nn && ll) return reduce(std::move(*nn), std::move(*ll));
  return normalize_sign(std::move(n), std::move(l));
}

ParamCoeff ParamCoeff::mul(const ParamCoeff& a, const ParamCoeff& b) {
  if (a.is_zero() || b.is_zero()) return zero(a.num.n_params);
  if (a.den.is_one() && b.den.is_one()) return from_numerator(ParamPoly::mul(a.num, b.num));
  // Each numerator is cancelled against the other denominator before multiplying, which keeps the
  // products small. In (2/a)·(a/3) the two a's cancel and 2/3 remains.
  auto [an, bd] = ParamPoly::cancel_common(a.num, b.den);
  auto [bn, ad] = ParamPoly::cancel_common(b.num, a.den);
  return normalize_sign(ParamPoly::mul(an, bn), ParamPoly::mul(bd, ad));
}

ParamCoeff ParamCoeff::neg(const ParamCoeff& a) { return {ParamPoly::neg(a.num), a.den}; }

std::optional<ParamCoeff> ParamCoeff::inv(const ParamCoeff& a) {
  if (a.is_zero()) return std::nullopt;
  // The old numerator becomes the denominator, so its sign may have to move: -a / 2 inverts to -2
  // / a.
  return normalize_sign(a.den, a.num);
}

std::optional<ParamCoeff> ParamCoeff::checked_div(const ParamCoeff& a, const ParamCoeff& b) {
  if (b.is_zero()) return std::nullopt;
  return mul(a, normalize_sign(b.den, b.num));
}

std::optional<BigRat> ParamCoeff::evaluate(const ParamCoeff& a, std::span<const BigRat> values) {
  const BigRat d = ParamPoly::evaluate(a.den, values);
  // A denominator that vanishes at these values leaves the coefficient undefined there, which is
  // reported as none.
  if (d.sign() == 0) return std::nullopt;
  BigRat n = ParamPoly::evaluate(a.num, values);
  mpq_div(n.get(), n.get(), d.get());
  return n;
}

ParametricGbPoly ParametricGbPoly::zero(std::uint64_t n_vars, std::uint64_t n_params) {
  ParametricGbPoly p;
  p.n_vars = n_vars;
  p.n_params = n_params;
  return p;
}

ParametricGbPoly ParametricGbPoly::constant(ParamCoeff c, std::uint64_t n_vars) {
  // The parameter count comes from the numerator, even when c is zero and no term is stored.
  ParametricGbPoly p = zero(n_vars, c.num.n_params);
  if (!c.is_zero()) p.terms.emplace(ExpVec(n_vars, 0), std::move(c));
  return p;
}

ParametricGbPoly ParametricGbPoly::add(const ParametricGbPoly& a, const ParametricGbPoly& b) {
  ParametricGbPoly out = zero(a.n_vars, a.n_params);
  out.terms = param_merge(a.terms, b.terms, [](ParamCoeff& x, const ParamCoeff& y) {
    x = ParamCoeff::add(x, y);
    return x.is_zero();
  });
  return out;
}

ParametricGbPoly ParametricGbPoly::neg(const ParametricGbPoly& a) {
  ParametricGbPoly out = a;
  for (auto& [e, c] : out.terms) c = ParamCoeff::neg(c);
  return out;
}

ParametricGbPoly ParametricGbPoly::mul(const ParametricGbPoly& a, const ParametricGbPoly& b) {
  ParametricGbPoly out = zero(a.n_vars, a.n_params);
  if (a.is_zero() || b.is_zero()) return out;
  for (const auto& [ea, ca] : a.terms)
    for (const auto& [eb, cb] : b.terms) {
      auto e = exponents_add_checked(ea, eb);
      if (!e) exponent_overflow_panic();
      // The zero put in first carries denominator 1, so the fraction is valid before anything is
      // added to it.
      auto [it, inserted] = out.terms.try_emplace(std::move(*e), ParamCoeff::zero(a.n_params));
      it->second = ParamCoeff::add(it->second, ParamCoeff::mul(ca, cb));
    }
  for (auto it = out.terms.begin(); it != out.terms.end();) it = it->second.is_zero() ? out.terms.erase(it) : std::next(it);
  return out;
}

ParametricGbPoly ParametricGbPoly::mul_term(const ParametricGbPoly& p, const ExpVec& m, const ParamCoeff& k) {
  ParametricGbPoly out = zero(p.n_vars, p.n_params);
  for (const auto& [e, c] : p.terms) {
    auto s = exponents_add_checked(e, m);
    if (!s) exponent_overflow_panic();
    ParamCoeff v = ParamCoeff::mul(c, k);
    // Adding m to distinct exponent vectors keeps them distinct, so no two products meet and plain
    // assignment is enough. A zero k gives an empty result.
    if (!v.is_zero()) out.terms.insert_or_assign(std::move(*s), std::move(v));
  }
  return out;
}

std::optional<ExpVec> ParametricGbPoly::leading_monomial(const ParametricGbPoly& p, MonomialOrder order) {
  const ExpVec* best = nullptr;
  for (const auto& [e, c] : p.terms)
    if (best == nullptr || monomial_compare(order, *best, e) <= 0) best = &e;
  if (best == nullptr) return std::nullopt;
  return *best;
}

// Selects by the same comparison as leading_monomial, ties included, so the two functions describe
// the same term; change them together.
std::optional<ParamCoeff> ParametricGbPoly::leading_coefficient(const ParametricGbPoly& p, MonomialOrder order) {
  const ExpVec* best = nullptr;
  const ParamCoeff* coeff = nullptr;
  for (const auto& [e, c] : p.terms)
    if (best == nullptr || monomial_compare(order, *best, e) <= 0) {
      best = &e;
      coeff = &c;
    }
  if (coeff == nullptr) return std::nullopt;
  return *coeff;
}

std::optional<ParamCoeff> ParametricGbPoly::as_constant(const ParametricGbPoly& p) {
  // Zero has no term to read a coefficient from, so it is answered separately with an explicit
  // zero.
  if (p.is_zero()) return ParamCoeff::zero(p.n_params);
  if (p.terms.size() != 1) return std::nullopt;
  for (std::uint32_t x : p.terms.begin()->first)
    if (x != 0) return std::nullopt;
  return p.terms.begin()->second;
}

std::optional<GbPoly> ParametricGbPoly::specialize(const ParametricGbPoly& p, std::span<const BigRat> values) {
  GbPoly out;
  out.n_vars = p.n_vars;
  for (const auto& [e, c] : p.terms) {
    auto v = ParamCoeff::evaluate(c, values);
    // One undefined coefficient makes the whole specialisation fail, even if the others are fine.
    if (!v) return std::nullopt;
    // Coefficients that vanish at these values are dropped, so the result may have a smaller
    // leading monomial than p.
    if (v->sign() == 0) continue;
    out.terms.insert_or_assign(e, std::move(*v));
  }
  return out;
}

ParametricGbPoly ParametricGbPoly::extend_vars(const ParametricGbPoly& p, std::uint64_t k) {
  if (k == 0) return p;
  ParametricGbPoly out = zero(p.n_vars + k, p.n_params);
  for (const auto& [e, c] : p.terms) {
    ExpVec w = e;
    // New variables go after the existing ones with exponent zero, so the positions of the old
    // variables do not change.
    w.resize(e.size() + k, 0);
    out.terms.insert_or_assign(std::move(w), c);
  }
  return out;
}

}  // namespace talvoro
