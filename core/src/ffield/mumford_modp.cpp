/*
 * Carries the divisor-class arithmetic over to a prime field F_p with one-word coefficients, and
 * combines class orders found at several primes into a single order. Rational data is first
 * reduced mod p, which fails where p divides a denominator; class_order_mod_p then adds a class to
 * itself until the identity appears, and reconstruct_order merges the results. Polynomials are
 * vectors, lowest degree first, with residues below p and no trailing zeros, the empty vector
 * being zero. The general helpers work on these vectors directly, while cantor_add_mod_p converts
 * to FLINT polynomials and back. Inverses are taken throughout, so p must be prime.
 */
#include "ffield/mumford_modp.hpp"

#include <algorithm>
#include <cmath>

#include <flint/nmod_poly.h>

#include "budget/cancel.hpp"
#include "ffield/finite_field_flint.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// The product of two 64-bit residues can need 128 bits before it is reduced.
std::uint64_t fpm_mul(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) % p);
}
// For p near 2^64 the sum can wrap; s < a detects that, and subtracting p wraps back to the right
// residue. With p = 2^64 − 59 and a = b = p − 1, s is 2^64 − 120 and the result 2^64 − 61 = p − 2.
std::uint64_t fpm_add(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  const std::uint64_t s = a + b;
  return (s < a || s >= p) ? s - p : s;
}
// Forming p − b first keeps the value in range: mod 7, 2 − 5 becomes 2 + 2 = 4.
std::uint64_t fpm_sub(std::uint64_t a, std::uint64_t b, std::uint64_t p) { return a >= b ? a - b : a + (p - b); }

// The degree and leading-coefficient reads elsewhere rely on this trimming, since they take the
// last element as nonzero.
FpPoly fpm_norm(FpPoly a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
  return a;
}

// The zero polynomial gets degree −1, below that of any constant.
std::int64_t fpm_deg(const FpPoly& a) { return static_cast<std::int64_t>(a.size()) - 1; }

FpPoly fpm_add_poly(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly out(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = fpm_add(i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0, p);
  // Leading terms may cancel: mod 5, (x + 1) + 4x leaves the constant 1.
  return fpm_norm(std::move(out));
}

FpPoly fpm_sub_poly(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly out(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = fpm_sub(i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0, p);
  return fpm_norm(std::move(out));
}

FpPoly fpm_neg_poly(const FpPoly& a, std::uint64_t p) {
  FpPoly out = a;
  // Zero is kept apart because p − 0 = p is not a valid residue.
  for (auto& c : out) c = c == 0 ? 0 : p - c;
  return fpm_norm(std::move(out));
}

FpPoly fpm_scale(const FpPoly& a, std::uint64_t c, std::uint64_t p) {
  FpPoly out = a;
  for (auto& x : out) x = fpm_mul(x, c, p);
  return fpm_norm(std::move(out));
}

FpPoly fpm_rem(const FpPoly& a, const FpPoly& b, std::uint64_t p) { return fp_poly_divrem(a, b, p).second; }
FpPoly fpm_quo(const FpPoly& a, const FpPoly& b, std::uint64_t p) { return fp_poly_divrem(a, b, p).first; }

// The exponent of l in n, for l ≥ 2: 12 and 2 give 2. The n != 0 test stops zero, which every l
// divides, from looping forever.
std::uint64_t fpm_valuation(std::uint64_t n, std::uint64_t l) {
  std::uint64_t v = 0;
  while (n != 0 && n % l == 0) {
    n /= l;
    ++v;
  }
  return v;
}

}  // namespace

// mpz_fdiv_ui returns a nonnegative remainder for negative numerators too. For −3/2 mod 7 the
// numerator is 4 and the inverse of 2 is 4, giving 16 mod 7 = 2; indeed 2·2 ≡ −3.
std::optional<std::uint64_t> rational_mod_p(const BigRat& q, std::uint64_t p) {
  const std::uint64_t den = mpz_fdiv_ui(mpq_denref(q.get()), p);
  if (den == 0) return std::nullopt;
  const std::uint64_t num = mpz_fdiv_ui(mpq_numref(q.get()), p);
  return fpm_mul(num, fp_inv(den, p), p);
}

// One coefficient without a residue voids the whole reduction. If p divides the leading numerator,
// the result has a lower degree than the input, which a caller can tell by its size.
std::optional<FpPoly> qpoly_mod_p(const RatUniPoly& a, std::uint64_t p) {
  FpPoly out;
  out.reserve(a.size());
  for (const BigRat& c : a) {
    auto r = rational_mod_p(c, p);
    if (!r) return std::nullopt;
    out.push_back(*r);
  }
  return fpm_norm(std::move(out));
}

FpPoly fp_poly_mul(const FpPoly& a0, const FpPoly& b0, std::uint64_t p) {
  const FpPoly a = fpm_norm(a0), b = fpm_norm(b0);
  if (a.empty() || b.empty()) return {};
  FpPoly out(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = fpm_add(out[i + j], fpm_mul(a[i], b[j], p), p);
  }
  return fpm_norm(std::move(out));
}

FpPoly fp_poly_derivative(const FpPoly& a, std::uint64_t p) {
  if (a.size() < 2) return {};
  FpPoly out(a.size() - 1);
  // Exponents divisible by p contribute nothing, so x³ mod 3 has the zero derivative.
  for (std::size_t i = 1; i < a.size(); ++i) out[i - 1] = fpm_mul(i % p, a[i], p);
  return fpm_norm(std::move(out));
}

// Long division; each round cancels the top term of r, so r shrinks and the loop ends. Mod 7, x² +
// 1 by 2x + 1: the inverse of 2 is 4, the first t is 4 and leaves 3x + 1, the next t is 5 and
// leaves 3, so the quotient is 4x + 5 and the remainder 3. A zero divisor is fatal.
std::pair<FpPoly, FpPoly> fp_poly_divrem(const FpPoly& a, const FpPoly& b0, std::uint64_t p) {
  const FpPoly b = fpm_norm(b0);
  if (b.empty()) fatal("fp_poly_divrem: division by the zero polynomial");
  const std::uint64_t inv = fp_inv(b.back(), p);
  FpPoly r = fpm_norm(a);
  if (fpm_deg(r) < fpm_deg(b)) return {FpPoly{}, std::move(r)};
  FpPoly q(static_cast<std::size_t>(fpm_deg(r) - fpm_deg(b) + 1), 0);
  while (!r.empty() && fpm_deg(r) >= fpm_deg(b)) {
    const std::uint64_t t = fpm_mul(r.back(), inv, p);
    const std::size_t shift = static_cast<std::size_t>(fpm_deg(r) - fpm_deg(b));
    q[shift] = t;
    for (std::size_t j = 0; j < b.size(); ++j) r[shift + j] = fpm_sub(r[shift + j], fpm_mul(t, b[j], p), p);
    r = fpm_norm(std::move(r));
  }
  return {fpm_norm(std::move(q)), std::move(r)};
}

std::pair<FpPoly, std::uint64_t> fp_poly_monic_lc(const FpPoly& a0, std::uint64_t p) {
  FpPoly a = fpm_norm(a0);
  // A leading coefficient of 0 marks the zero polynomial, and fp_poly_xgcd tests for it.
  if (a.empty()) return {FpPoly{}, 0};
  const std::uint64_t lc = a.back();
  return {fpm_scale(a, fp_inv(lc, p), p), lc};
}

// If a has the lower degree, the first round merely swaps the two. Two zero inputs give the zero
// polynomial.
FpPoly fp_poly_gcd_by_divrem(const FpPoly& a0, const FpPoly& b0, std::uint64_t p) {
  FpPoly a = fpm_norm(a0), b = fpm_norm(b0);
  while (!b.empty()) {
    FpPoly r = fpm_rem(a, b, p);
    a = std::move(b);
    b = std::move(r);
  }
  return fp_poly_monic_lc(a, p).first;
}

// Keeps r0 = s0·a + t0·b in each round, then scales the gcd and both cofactors by the same inverse
// so that the identity survives. Two zero inputs return an empty result.
FpXgcd fp_poly_xgcd(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly r0 = fpm_norm(a), r1 = fpm_norm(b);
  FpPoly s0{1}, s1, t0, t1{1};
  while (!r1.empty()) {
    auto [q, r2] = fp_poly_divrem(r0, r1, p);
    FpPoly s2 = fpm_sub_poly(s0, fp_poly_mul(q, s1, p), p);
    FpPoly t2 = fpm_sub_poly(t0, fp_poly_mul(q, t1, p), p);
    r0 = std::move(r1);
    r1 = std::move(r2);
    s0 = std::move(s1);
    s1 = std::move(s2);
    t0 = std::move(t1);
    t1 = std::move(t2);
  }
  auto [g, lc] = fp_poly_monic_lc(r0, p);
  if (lc == 0) return {};
  const std::uint64_t inv = fp_inv(lc, p);
  return FpXgcd{std::move(g), fpm_scale(fpm_norm(s0), inv, p), fpm_scale(fpm_norm(t0), inv, p)};
}

// Takes x and y below p. For p = 7 and x = 3, u is {4, 1}, that is X − 3; y = 0 must give the
// empty vector, as {0} would be untrimmed.
FpMumford fp_mumford_of_point(std::uint64_t p, std::uint64_t x, std::uint64_t y) {
  return FpMumford{FpPoly{x == 0 ? 0 : p - x, 1}, y == 0 ? FpPoly{} : FpPoly{y}};
}

namespace {

void fpm_flint_load(nmod_poly_struct* out, const FpPoly& a) {
  // Space has to be reserved before the raw writes. The coefficients are copied without reduction,
  // so they must already lie below the modulus.
  nmod_poly_fit_length(out, static_cast<slong>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i) out->coeffs[i] = a[i];
  out->length = static_cast<slong>(a.size());
  _nmod_poly_normalise(out);
}

// FLINT keeps the top coefficient nonzero, so the copied vector is already trimmed.
FpPoly fpm_flint_store(const nmod_poly_struct* a) {
  return FpPoly(a->coeffs, a->coeffs + a->length);
}

}  // namespace

// Composition and reduction on FLINT's word-size polynomials: the gcd d of u1, u2 and v1 + v2 with
// its cofactors, u = u1·u2/d², v = (s1·u1·v2 + s2·u2·v1 + s3·(v1·v2 + F))/d mod u, then the
// reduction steps u ← (F − v²)/u, v ← −v mod u while deg u > g.
FpMumford cantor_add_mod_p(const FpCurve& c, const FpMumford& d1, const FpMumford& d2) {
  const std::uint64_t p = c.p;
  NmodPoly F(p), u1(p), v1(p), u2(p), v2(p), g1(p), e1(p), e2(p), w(p), d(p), c1(p), c2(p), t(p), t2(p), n(p),
      u(p), v(p);
  fpm_flint_load(F.get(), c.f);
  fpm_flint_load(u1.get(), d1.u);
  fpm_flint_load(v1.get(), d1.v);
  fpm_flint_load(u2.get(), d2.u);
  fpm_flint_load(v2.get(), d2.v);
  nmod_poly_xgcd(g1.get(), e1.get(), e2.get(), u1.get(), u2.get());
  nmod_poly_add(w.get(), v1.get(), v2.get());
  // With g1 = e1·u1 + e2·u2 and d = c1·g1 + c2·w, the cofactors s1, s2, s3 are c1·e1, c1·e2 and
  // c2.
  nmod_poly_xgcd(d.get(), c1.get(), c2.get(), g1.get(), w.get());
  // d is zero only when u1, u2 and v1 + v2 all are; the divisions by d² and d below need it
  // nonzero.
  if (nmod_poly_is_zero(d.get())) fatal("cantor_add_mod_p: a zero first polynomial");
  nmod_poly_mul(t.get(), u1.get(), u2.get());
  nmod_poly_mul(t2.get(), d.get(), d.get());
  nmod_poly_div(u.get(), t.get(), t2.get());
  nmod_poly_make_monic(u.get(), u.get());
  // n = c1·e1·u1·v2 + c1·e2·u2·v1 + c2·(v1·v2 + F)
  nmod_poly_mul(n.get(), c1.get(), e1.get());
  nmod_poly_mul(n.get(), n.get(), u1.get());
  nmod_poly_mul(n.get(), n.get(), v2.get());
  nmod_poly_mul(t.get(), c1.get(), e2.get());
  nmod_poly_mul(t.get(), t.get(), u2.get());
  nmod_poly_mul(t.get(), t.get(), v1.get());
  nmod_poly_add(n.get(), n.get(), t.get());
  nmod_poly_mul(t.get(), v1.get(), v2.get());
  nmod_poly_add(t.get(), t.get(), F.get());
  nmod_poly_mul(t.get(), t.get(), c2.get());
  nmod_poly_add(n.get(), n.get(), t.get());
  nmod_poly_div(n.get(), n.get(), d.get());
  // v starts as zero and stays so when u is constant, which is the form of the identity.
  if (nmod_poly_degree(u.get()) > 0) nmod_poly_rem(v.get(), n.get(), u.get());
  while (!nmod_poly_is_zero(u.get()) && nmod_poly_degree(u.get()) > static_cast<slong>(c.genus)) {
    nmod_poly_mul(t.get(), v.get(), v.get());
    nmod_poly_sub(t.get(), F.get(), t.get());
    nmod_poly_div(t2.get(), t.get(), u.get());
    if (nmod_poly_is_zero(t2.get()))
      nmod_poly_zero(u.get());  // a zero u ends the reduction (and stands for nothing)
    else
      nmod_poly_make_monic(u.get(), t2.get());
    // By now u is the new polynomial and v still the old one; the negative goes through t and is
    // reduced by the new u.
    nmod_poly_neg(t.get(), v.get());
    if (nmod_poly_degree(u.get()) > 0)
      nmod_poly_rem(v.get(), t.get(), u.get());
    else
      nmod_poly_zero(v.get());
  }
  if (nmod_poly_degree(u.get()) <= 0) nmod_poly_zero(v.get());
  return FpMumford{fpm_flint_store(u.get()), fpm_flint_store(v.get())};
}

// Binary double-and-add: for n = 6, b runs through D, 2D, 4D and r collects 2D, then 6D; n = 0
// returns (1, 0). Coefficients stay one word wide, so the doublings need no size estimate as they
// do over Q.
FpMumford fp_mumford_mul(const FpCurve& c, std::uint64_t n, const FpMumford& d) {
  FpMumford r{FpPoly{1}, FpPoly{}};
  FpMumford b = d;
  while (n > 0) {
    if (n & 1) r = cantor_add_mod_p(c, r, b);
    b = cantor_add_mod_p(c, b, b);
    n >>= 1;
  }
  return r;
}

// A nonzero v needs a nonzero u here, because the remainder is a division by u.
FpMumford fp_mumford_negate(std::uint64_t p, const FpMumford& d) {
  FpPoly w = fpm_neg_poly(d.v, p);
  if (!w.empty()) w = fpm_rem(w, d.u, p);
  return FpMumford{d.u, std::move(w)};
}

// Walks r = i·d one addition at a time, so the first identity met gives the exact order, at a cost
// linear in that order. Reaching the limit returns a false flag with 0, while cancellation or a
// failed tick returns an error.
std::expected<LocalOrder, BudgetError> class_order_mod_p(const FpCurve& c, const FpMumford& d) {
  if (fpm_deg(fpm_norm(d.u)) == 0) return LocalOrder{true, 1};
  // Hasse–Weil: #J(F_p) <= (√p + 1)^(2g).
  const double bound = std::ceil(std::pow(std::sqrt(static_cast<double>(c.p)) + 1.0, 2.0 * static_cast<double>(c.genus)));
  constexpr double kTwo64 = 18446744073709551616.0;
  // The order cannot exceed the group's size: for p = 7 and genus 1 the bound is ⌈13.29⌉ = 14 and
  // the limit 18. Converting a double of 2^64 or more would be undefined, so a larger bound is
  // replaced by a fixed cap of 2^26 steps.
  const std::uint64_t limit =
      bound < kTwo64 ? static_cast<std::uint64_t>(bound) + 4 : std::uint64_t{1} << 26;
  FpMumford r = d;
  for (std::uint64_t i = 1;; ++i) {
    if (!r.u.empty() && fpm_deg(fpm_norm(r.u)) == 0) return LocalOrder{true, i};
    if (i >= limit) return LocalOrder{false, 0};
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
    r = cantor_add_mod_p(c, r, d);
  }
}

// For each prime l dividing some n, the power of l must agree over all entries with p ≠ l; an
// entry with p = l may show less but not more. From (3, 2), (5, 6), (7, 6) come 2¹ and 3¹, so 6;
// (5, 6) with (7, 2) disagree on 3 and give nothing. An empty input gives 1.
std::optional<std::uint64_t> reconstruct_order(std::span<const std::pair<std::uint64_t, std::uint64_t>> local) {
  std::vector<std::uint64_t> primes;
  for (const auto& [p, n] : local) {
    std::uint64_t m = n;
    // Trial division; l <= m / l avoids overflow in l·l. For 12, l = 2 leaves m = 3, and what
    // remains above 1 is prime and is added after the loop.
    for (std::uint64_t l = 2; m > 1 && l <= m / l; ++l) {
      if (m % l != 0) continue;
      if (std::find(primes.begin(), primes.end(), l) == primes.end()) primes.push_back(l);
      while (m % l == 0) m /= l;
    }
    if (m > 1 && std::find(primes.begin(), primes.end(), m) == primes.end()) primes.push_back(m);
  }
  std::uint64_t result = 1;
  for (const std::uint64_t l : primes) {
    std::optional<std::uint64_t> common;
    for (const auto& [p, n] : local) {
      if (p == l) continue;
      const std::uint64_t v = fpm_valuation(n, l);
      if (common && *common != v) return std::nullopt;
      common = v;
    }
    if (!common) continue;  // seen only at p = ℓ: contributes nothing
    for (const auto& [p, n] : local)
      if (p == l && fpm_valuation(n, l) > *common) return std::nullopt;
    // A product beyond 64 bits counts as no answer instead of wrapping.
    for (std::uint64_t i = 0; i < *common; ++i)
      if (__builtin_mul_overflow(result, l, &result)) return std::nullopt;
  }
  return result;
}

}  // namespace talvoro
