#include "poly/rat_uni_poly.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gmp.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "flint/flint_int.hpp"
#include "flint/power_recurrence.hpp"
#include "flint/qgcd.hpp"
#include "poly/flint_qpoly.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// Length without the zeros at the top.
std::size_t effective_length(const std::vector<BigRat>& c) noexcept {
  std::size_t n = c.size();
  while (n > 0 && c[n - 1].sign() == 0) --n;
  return n;
}

void trim_in_place(std::vector<BigRat>& c) {
  c.resize(effective_length(c));
}

// Operand sizes from which the FLINT routines beat the schoolbook loops on GMP rationals.
constexpr std::size_t kFlintMulThreshold = 64;   // len a · len b
constexpr std::size_t kFlintDivThreshold = 8;    // both the divisor and the quotient length
// Both lengths from which a division by a monic integer polynomial takes Newton's route below.
constexpr std::size_t kNewtonDivThreshold = 64;

// An fmpz_poly view of the numerators of p (read only; p keeps them).
fmpz_poly_struct numerator_view(const fmpq_poly_struct* p, slong len) {
  return fmpz_poly_struct{p->coeffs, p->alloc, len};
}

// q = a quo b and r = a rem b for b monic with integer coefficients, by Newton's iteration:
// b's reversed inverse, the quotient as a product with it, the remainder as a ⌊low part⌋
// product, each a FLINT call of a few milliseconds with a poll between them (FLINT's division
// over Q of 555 coefficients of 1 400 bits by (x + 1)^300 was one call of 10-13 ms, and this
// route takes about 6). The numerators are divided over Z and a's denominator put back.
void qpoly_divrem_monic_integer(FlintQPoly& q, FlintQPoly& r, const FlintQPoly& a, const FlintQPoly& b) {
  WorkMeter meter;
  const slong na = a.length(), nb = b.length();
  const fmpz_poly_struct av = numerator_view(a.get(), na);
  const fmpz_poly_struct bv = numerator_view(b.get(), nb);
  fmpz_poly_t inv, quo, low, rem;
  fmpz_poly_init(inv);
  fmpz_poly_init(quo);
  fmpz_poly_init(low);
  fmpz_poly_init(rem);
  try {
    fmpz_poly_preinvert(inv, &bv);
    meter.step(kPollUnits);
    fmpz_poly_div_preinv(quo, &av, &bv, inv);
    meter.step(kPollUnits);
    fmpz_poly_mullow(low, quo, &bv, nb - 1);
    meter.step(kPollUnits);
    const fmpz_poly_struct a_low = numerator_view(a.get(), std::min(na, nb - 1));
    fmpz_poly_sub(rem, &a_low, low);
  } catch (...) {
    fmpz_poly_clear(inv);
    fmpz_poly_clear(quo);
    fmpz_poly_clear(low);
    fmpz_poly_clear(rem);
    throw;
  }
  fmpq_poly_set_fmpz_poly(q.get(), quo);
  fmpq_poly_set_fmpz_poly(r.get(), rem);
  fmpz_poly_clear(inv);
  fmpz_poly_clear(quo);
  fmpz_poly_clear(low);
  fmpz_poly_clear(rem);
  // Over a's denominator each of q and r is canonicalised, a gcd per coefficient at most.
  if (!fmpz_is_one(a.get()->den)) {
    fmpq_poly_scalar_div_fmpz(q.get(), q.get(), a.get()->den);
    meter.step(kPollUnits);
    fmpq_poly_scalar_div_fmpz(r.get(), r.get(), a.get()->den);
    meter.step(kPollUnits);
  }
}

}  // namespace

// --- Structure ----------------------------------------------------------------------------------

RatUniPoly RatUniPoly::from_i64s(std::initializer_list<std::int64_t> coeffs) {
  std::vector<BigRat> c;
  c.reserve(coeffs.size());
  for (std::int64_t v : coeffs) c.push_back(BigRat::from_i64(v));
  return RatUniPoly(std::move(c));
}

RatUniPoly RatUniPoly::constant(BigRat c) {
  if (c.sign() == 0) return RatUniPoly();
  std::vector<BigRat> v;
  v.push_back(std::move(c));
  return RatUniPoly(std::move(v));
}

RatUniPoly RatUniPoly::x() { return from_i64s({0, 1}); }

RatUniPoly qpoly_one() { return RatUniPoly::from_i64s({1}); }

RatUniPoly qpoly_trim(RatUniPoly p) {
  trim_in_place(p.coeffs());
  return p;
}

std::int64_t qpoly_degree(const RatUniPoly& p) noexcept {
  return static_cast<std::int64_t>(effective_length(p.coeffs())) - 1;
}

bool qpoly_is_zero(const RatUniPoly& p) noexcept { return effective_length(p.coeffs()) == 0; }

bool qpoly_eq(const RatUniPoly& a, const RatUniPoly& b) {
  const std::size_t na = effective_length(a.coeffs());
  if (na != effective_length(b.coeffs())) return false;
  for (std::size_t i = 0; i < na; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

BigRat qpoly_coeff(const RatUniPoly& p, std::int64_t i) {
  if (i < 0 || static_cast<std::uint64_t>(i) >= p.size()) return BigRat();
  return p[static_cast<std::size_t>(i)];
}

// --- Arithmetic ---------------------------------------------------------------------------------

namespace {

// The work of one coefficient of mpq arithmetic: a unit, and one per four limbs, since each
// result is brought to lowest terms by a gcd. The passes below meter their coefficients, so that
// a chain of them over polynomials of thousands of coefficients of thousands of bits polls the
// budget as it goes.
std::uint32_t qpoly_units(const BigRat& c) {
  return static_cast<std::uint32_t>(1 + (mpz_size(mpq_numref(c.get())) + mpz_size(mpq_denref(c.get()))) / 4);
}

}  // namespace

RatUniPoly qpoly_add(const RatUniPoly& a, const RatUniPoly& b) {
  std::vector<BigRat> r(std::max(a.size(), b.size()));
  WorkMeter meter;
  for (std::size_t i = 0; i < a.size(); ++i) {
    meter.step(qpoly_units(a[i]));
    mpq_add(r[i].get(), r[i].get(), a[i].get());
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    meter.step(qpoly_units(b[i]));
    mpq_add(r[i].get(), r[i].get(), b[i].get());
  }
  trim_in_place(r);
  return RatUniPoly(std::move(r));
}

RatUniPoly qpoly_sub(const RatUniPoly& a, const RatUniPoly& b) {
  std::vector<BigRat> r(std::max(a.size(), b.size()));
  WorkMeter meter;
  for (std::size_t i = 0; i < a.size(); ++i) {
    meter.step(qpoly_units(a[i]));
    mpq_add(r[i].get(), r[i].get(), a[i].get());
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    meter.step(qpoly_units(b[i]));
    mpq_sub(r[i].get(), r[i].get(), b[i].get());
  }
  trim_in_place(r);
  return RatUniPoly(std::move(r));
}

RatUniPoly qpoly_scale(const RatUniPoly& p, const BigRat& c) {
  const std::size_t n = effective_length(p.coeffs());
  if (c.sign() == 0 || n == 0) return RatUniPoly();
  std::vector<BigRat> r(n);
  WorkMeter meter;
  for (std::size_t i = 0; i < n; ++i) {
    meter.step(qpoly_units(p[i]));
    mpq_mul(r[i].get(), p[i].get(), c.get());
  }
  return RatUniPoly(std::move(r));
}

RatUniPoly qpoly_mul(const RatUniPoly& a, const RatUniPoly& b) {
  const std::size_t na = effective_length(a.coeffs());
  const std::size_t nb = effective_length(b.coeffs());
  if (na == 0 || nb == 0) return RatUniPoly();
  WorkMeter meter;
  if (na * nb >= kFlintMulThreshold && na > 1 && nb > 1) {
    // (the conversions meter their coefficients; the product is one FLINT call after them)
    const FlintQPoly fa = FlintQPoly::from_coeffs(a.span(), na);
    const FlintQPoly fb = FlintQPoly::from_coeffs(b.span(), nb);
    FlintQPoly fr;
    fmpq_poly_mul(fr.get(), fa.get(), fb.get());
    return fr.to_rat_uni_poly();
  }
  std::vector<BigRat> r(na + nb - 1);
  BigRat t;
  for (std::size_t i = 0; i < na; ++i) {
    if (a[i].sign() == 0) continue;
    for (std::size_t j = 0; j < nb; ++j) {
      meter.step(qpoly_units(a[i]) + qpoly_units(b[j]));
      mpq_mul(t.get(), a[i].get(), b[j].get());
      mpq_add(r[i + j].get(), r[i + j].get(), t.get());
    }
  }
  trim_in_place(r);
  return RatUniPoly(std::move(r));
}

QPolyDivRem qpoly_divrem(const RatUniPoly& a, const RatUniPoly& b) {
  const std::size_t nb = effective_length(b.coeffs());
  if (nb == 0) fatal("qpoly_divrem: division by the zero polynomial");
  const std::size_t na = effective_length(a.coeffs());
  if (na == 0) return {};
  if (na < nb) return {RatUniPoly(), qpoly_trim(a)};
  if (nb >= kFlintDivThreshold && na - nb + 1 >= kFlintDivThreshold) {
    const FlintQPoly fa = FlintQPoly::from_coeffs(a.span(), na);
    const FlintQPoly fb = FlintQPoly::from_coeffs(b.span(), nb);
    FlintQPoly fq, fr;
    if (nb >= kNewtonDivThreshold && na - nb + 1 >= kNewtonDivThreshold && fmpz_is_one(fb.get()->den) &&
        fmpz_is_one(fb.get()->coeffs + nb - 1))
      qpoly_divrem_monic_integer(fq, fr, fa, fb);
    else
      fmpq_poly_divrem(fq.get(), fr.get(), fa.get(), fb.get());
    return {fq.to_rat_uni_poly(), fr.to_rat_uni_poly()};
  }
  const std::size_t d = nb - 1;
  std::vector<BigRat> r(a.coeffs().begin(), a.coeffs().begin() + static_cast<std::ptrdiff_t>(na));
  std::vector<BigRat> q(na - d);
  BigRat inv_lc;
  mpq_inv(inv_lc.get(), b[d].get());
  BigRat c, t;
  // Each step of the long division is a pass of rational products over the divisor, metered as
  // the products are (coefficients of thousands of bits take milliseconds a pass).
  WorkMeter meter;
  while (!r.empty() && r.size() - 1 >= d) {
    const std::size_t m = r.size() - 1;
    mpq_mul(c.get(), r[m].get(), inv_lc.get());
    mpq_add(q[m - d].get(), q[m - d].get(), c.get());
    for (std::size_t j = 0; j < d; ++j) {
      meter.step(qpoly_units(c) + qpoly_units(b[j]));
      mpq_mul(t.get(), c.get(), b[j].get());
      mpq_sub(r[m - d + j].get(), r[m - d + j].get(), t.get());
    }
    mpq_set_ui(r[m].get(), 0, 1);  // cancelled exactly by construction
    trim_in_place(r);
  }
  trim_in_place(q);
  return {RatUniPoly(std::move(q)), RatUniPoly(std::move(r))};
}

std::optional<QPolyDivRem> qpoly_divrem_checked(const RatUniPoly& a, const RatUniPoly& b) {
  const std::size_t nb = effective_length(b.coeffs());
  if (nb == 0) fatal("qpoly_divrem: division by the zero polynomial");
  const std::size_t na = effective_length(a.coeffs());
  if (is_cancelled() || !budget_tick()) return std::nullopt;
  if (na < nb) return QPolyDivRem{RatUniPoly(), qpoly_trim(a)};
  // Blocks of the quotient, each a division of the top of the remainder by b: the quotient's
  // coefficients grow by about the bits of b's leading coefficient per degree, so that a quotient
  // of a few thousand terms takes seconds in one uninterruptible call of FLINT's.
  const std::size_t block = std::max<std::size_t>(nb, 32);
  if (na - nb + 1 <= 2 * block) return qpoly_divrem(a, b);
  std::vector<BigRat> r(a.coeffs().begin(), a.coeffs().begin() + static_cast<std::ptrdiff_t>(na));
  std::vector<BigRat> q(na - nb + 1);
  const FlintQPoly fb = FlintQPoly::from_coeffs(b.span(), nb);
  const auto read = [](const FlintQPoly& p, slong i, BigRat& out) {
    fmpz_get_mpz(mpq_numref(out.get()), p.get()->coeffs + i);
    fmpz_get_mpz(mpq_denref(out.get()), p.get()->den);
    mpq_canonicalize(out.get());
  };
  std::size_t top = na;  // r[0, top) is the remainder so far
  while (top >= nb) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    const std::size_t kq = std::min(block, top - nb + 1);
    const std::size_t s = top - (nb - 1 + kq);
    // r = r_low + x^s·T and T = Qb·b + Rb: the quotient gains x^s·Qb, and Rb replaces T.
    const FlintQPoly T = FlintQPoly::from_coeffs(std::span<const BigRat>(r).subspan(s, top - s), top - s);
    FlintQPoly qb, rb;
    fmpq_poly_divrem(qb.get(), rb.get(), T.get(), fb.get());
    for (slong i = 0; i < fmpq_poly_length(qb.get()); ++i) read(qb, i, q[s + static_cast<std::size_t>(i)]);
    for (std::size_t i = s; i < top; ++i) mpq_set_ui(r[i].get(), 0, 1);
    for (slong i = 0; i < fmpq_poly_length(rb.get()); ++i) read(rb, i, r[s + static_cast<std::size_t>(i)]);
    top = s + static_cast<std::size_t>(fmpq_poly_length(rb.get()));
    while (top > 0 && r[top - 1].sign() == 0) --top;
  }
  r.resize(top);
  trim_in_place(q);
  return QPolyDivRem{RatUniPoly(std::move(q)), RatUniPoly(std::move(r))};
}

RatUniPoly qpoly_quo(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_divrem(a, b).quo; }
RatUniPoly qpoly_rem(const RatUniPoly& a, const RatUniPoly& b) { return qpoly_divrem(a, b).rem; }

RatUniPoly qpoly_monic(const RatUniPoly& p) {
  const std::size_t n = effective_length(p.coeffs());
  if (n == 0) return RatUniPoly();
  if (p[n - 1].is_one()) return qpoly_trim(p);
  BigRat inv;
  mpq_inv(inv.get(), p[n - 1].get());
  return qpoly_scale(p, inv);
}

RatUniPoly qpoly_pow(const RatUniPoly& p, std::uint32_t k) {
  RatUniPoly acc = qpoly_one();
  for (std::uint32_t i = 0; i < k; ++i) acc = qpoly_mul(acc, p);
  return acc;
}

std::optional<RatUniPoly> qpoly_pow_capped(const RatUniPoly& p, std::uint32_t e) {
  const std::int64_t deg = qpoly_degree(p);
  const std::uint64_t n = deg < 1 ? 1 : static_cast<std::uint64_t>(deg);
  if (static_cast<std::uint64_t>(e) > 8192 / n) return std::nullopt;  // n·e > 8192
  // One poll and one tick per factor of the power, as e multiplications would take; the power
  // itself is then formed by FLINT's repeated squaring.
  for (std::uint32_t i = 0; i < e; ++i) {
    if (is_cancelled()) return std::nullopt;
    if (!budget_tick()) return std::nullopt;
  }
  const std::size_t len = effective_length(p.coeffs());
  if (e == 0) return qpoly_one();
  if (len == 0) return RatUniPoly();
  const FlintQPoly fp = FlintQPoly::from_coeffs(p.span(), len);
  FlintQPoly fr;
  fmpq_poly_pow_metered(fr.get(), fp.get(), e);
  return fr.to_rat_uni_poly();
}

RatUniPoly qpoly_gcd(const RatUniPoly& a, const RatUniPoly& b) {
  return RatUniPoly(qpoly_gcd(a.span(), b.span()));
}

std::optional<RatUniPoly> qpoly_gcd_guarded(const RatUniPoly& a, const RatUniPoly& b) {
  if (is_cancelled()) return std::nullopt;
  if (!budget_tick()) return std::nullopt;
  return qpoly_gcd(a, b);
}

bool qpoly_pass_stopped(std::size_t i) {
  return i % kQPolyPollStride == kQPolyPollStride - 1 && (is_cancelled() || budget_wall_elapsed());
}

namespace {

// The coefficients a stopped pass has made: up to millions of GMP rationals, two blocks each
// (40 ms of frees at 10^6), handed to the release thread so that the stop is reported at once.
// 64 bytes a coefficient.
std::nullopt_t qpoly_pass_drop(std::vector<BigRat>& made) {
  const std::uint64_t bytes = std::uint64_t{64} * made.size();
  if (bytes >= (std::uint64_t{64} << 12)) release_later(std::move(made), bytes);
  return std::nullopt;
}

}  // namespace

std::optional<RatUniPoly> qpoly_scale_polled(const RatUniPoly& p, const BigRat& c) {
  const std::size_t n = effective_length(p.coeffs());
  if (c.sign() == 0 || n == 0) return RatUniPoly();
  std::vector<BigRat> r;
  r.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (qpoly_pass_stopped(i)) return qpoly_pass_drop(r);
    mpq_mul(r.emplace_back().get(), p[i].get(), c.get());
  }
  return RatUniPoly(std::move(r));
}

std::optional<RatUniPoly> qpoly_monic_polled(const RatUniPoly& p) {
  const std::size_t n = effective_length(p.coeffs());
  if (n == 0) return RatUniPoly();
  if (p[n - 1].is_one()) {
    std::vector<BigRat> r;
    r.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (qpoly_pass_stopped(i)) return qpoly_pass_drop(r);
      r.push_back(p[i]);
    }
    return RatUniPoly(std::move(r));
  }
  BigRat inv;
  mpq_inv(inv.get(), p[n - 1].get());
  return qpoly_scale_polled(p, inv);
}

std::optional<RatUniPoly> qpoly_gcd_polled(const RatUniPoly& a, const RatUniPoly& b) {
  const std::size_t na = effective_length(a.coeffs());
  const std::size_t nb = effective_length(b.coeffs());
  if (nb == 0) return qpoly_monic_polled(a);
  if (na == 0) return qpoly_monic_polled(b);
  if (na == 1 || nb == 1) return qpoly_one();
  auto fa = FlintQPoly::from_coeffs_polled(a.span(), na);
  if (!fa) return std::nullopt;
  auto fb = FlintQPoly::from_coeffs_polled(b.span(), nb);
  if (!fb) return std::nullopt;
  FlintQPoly g;
  fmpq_poly_gcd(g.get(), fa->get(), fb->get());  // monic
  return g.to_rat_uni_poly_polled();
}

std::optional<RatUniPoly> qpoly_quo_polled(const RatUniPoly& a, const RatUniPoly& b) {
  const std::size_t nb = effective_length(b.coeffs());
  if (nb == 0) fatal("qpoly_quo_polled: division by the zero polynomial");
  const std::size_t na = effective_length(a.coeffs());
  if (na < nb) return RatUniPoly();
  auto fa = FlintQPoly::from_coeffs_polled(a.span(), na);
  if (!fa) return std::nullopt;
  auto fb = FlintQPoly::from_coeffs_polled(b.span(), nb);
  if (!fb) return std::nullopt;
  FlintQPoly q;
  fmpq_poly_div(q.get(), fa->get(), fb->get());
  return q.to_rat_uni_poly_polled();
}

// --- Calculus and evaluation ------------------------------------------------------------------

BigRat qpoly_eval(std::span<const BigRat> coeffs, const BigRat& t) {
  BigRat acc;
  for (std::size_t i = coeffs.size(); i-- > 0;) {
    mpq_mul(acc.get(), acc.get(), t.get());
    mpq_add(acc.get(), acc.get(), coeffs[i].get());
  }
  return acc;
}

RatUniPoly qpoly_derivative(const RatUniPoly& p) {
  const std::size_t n = effective_length(p.coeffs());
  if (n <= 1) return RatUniPoly();
  std::vector<BigRat> r(n - 1);
  BigRat k;
  WorkMeter meter;
  for (std::size_t i = 1; i < n; ++i) {
    meter.step(qpoly_units(p[i]));
    mpq_set_ui(k.get(), static_cast<unsigned long>(i), 1);
    mpq_mul(r[i - 1].get(), p[i].get(), k.get());
  }
  trim_in_place(r);
  return RatUniPoly(std::move(r));
}

RatUniPoly qpoly_antiderivative(const RatUniPoly& p) {
  const std::size_t n = effective_length(p.coeffs());
  if (n == 0) return RatUniPoly();
  std::vector<BigRat> r(n + 1);
  BigRat k;
  // Each division by i + 1 is a gcd with the coefficient's numerator: metered by its size.
  WorkMeter meter;
  for (std::size_t i = 0; i < n; ++i) {
    meter.step(qpoly_units(p[i]));
    mpq_set_ui(k.get(), static_cast<unsigned long>(i + 1), 1);
    mpq_div(r[i + 1].get(), p[i].get(), k.get());
  }
  trim_in_place(r);
  return RatUniPoly(std::move(r));
}

// --- Conversions --------------------------------------------------------------------------------

namespace {

// Exponents beyond this are refused by the conversions before anything is allocated: a dense
// polynomial of degree 2^26 or a rational power of that many factors is out of reach anyway.
constexpr std::uint64_t kMaxConversionExponent = std::uint64_t{1} << 26;

std::optional<std::int64_t> integer_i64(const ExprPool& pool, ExprId e) {
  const IntRef v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

// base^n exactly; none for 0 to a negative power and for powers whose size is out of reach.
std::optional<BigRat> rational_power(const BigRat& base, std::int64_t n) {
  const std::uint64_t m = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  BigRat r = BigRat::from_i64(1);
  if (m == 0) return r;
  if (base.sign() == 0) {
    if (n < 0) return std::nullopt;
    return BigRat();
  }
  if (mpz_cmpabs_ui(mpq_numref(base.get()), 1) == 0 && mpz_cmp_ui(mpq_denref(base.get()), 1) == 0) {
    if (base.sign() < 0 && (m & 1)) mpq_neg(r.get(), r.get());
    return r;  // (±1)^n, its own inverse
  }
  if (m > kMaxConversionExponent) return std::nullopt;
  const std::uint64_t bits =
      std::max(mpz_sizeinbase(mpq_numref(base.get()), 2), mpz_sizeinbase(mpq_denref(base.get()), 2));
  if (!check_bits_allocation(bits * m, 2)) return std::nullopt;
  mpz_pow_ui(mpq_numref(r.get()), mpq_numref(base.get()), static_cast<unsigned long>(m));
  mpz_pow_ui(mpq_denref(r.get()), mpq_denref(base.get()), static_cast<unsigned long>(m));
  if (n < 0) mpq_inv(r.get(), r.get());
  return r;
}

}  // namespace

std::optional<BigRat> eval_rational_const(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      const auto v = integer_i64(pool, e);
      if (!v) return std::nullopt;
      return BigRat::from_i64(*v);
    }
    case NodeKind::Rational: return pool.rational(e);
    case NodeKind::Mul: {
      BigRat acc = BigRat::from_i64(1);
      for (ExprId f : pool.args(e)) {
        auto v = eval_rational_const(pool, f);
        if (!v) return std::nullopt;
        mpq_mul(acc.get(), acc.get(), v->get());
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const auto n = integer_i64(pool, ex);
      if (!n) return std::nullopt;
      auto b = eval_rational_const(pool, pool.pow_base(e));
      if (!b) return std::nullopt;
      return rational_power(*b, *n);
    }
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> eval_small_int(const ExprPool& pool, ExprId e, std::int32_t nesting) {
  if (nesting <= 0) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Integer: return integer_i64(pool, e);
    case NodeKind::Add: {
      std::int64_t acc = 0;
      for (ExprId t : pool.args(e)) {
        const auto v = eval_small_int(pool, t, nesting - 1);
        if (!v || __builtin_add_overflow(acc, *v, &acc)) return std::nullopt;
      }
      return acc;
    }
    case NodeKind::Mul: {
      std::int64_t acc = 1;
      for (ExprId t : pool.args(e)) {
        const auto v = eval_small_int(pool, t, nesting - 1);
        if (!v || __builtin_mul_overflow(acc, *v, &acc)) return std::nullopt;
      }
      return acc;
    }
    case NodeKind::Pow: {
      const auto b = eval_small_int(pool, pool.pow_base(e), nesting - 1);
      if (!b) return std::nullopt;
      const auto n = eval_small_int(pool, pool.pow_exp(e), nesting - 1);
      if (!n || *n < 0 || *n > 32) return std::nullopt;
      std::int64_t result = 1, base = *b;
      for (std::int64_t k = *n; k > 0; k >>= 1) {
        if (k & 1)
          if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
        if (k > 1)
          if (__builtin_mul_overflow(base, base, &base)) return std::nullopt;
      }
      return result;
    }
    default: return std::nullopt;
  }
}

namespace {

void grow(RatUniPoly& acc, std::size_t len) {
  if (acc.size() < len) acc.coeffs().resize(len);
}

}  // namespace

namespace {

// Whether acc may grow to `len` coefficients. Growth to a mebibyte or more is checked against the
// budget's memory and the address space first; below that, or within the length acc has, nothing
// is allocated worth a check, which under an address-space limit reads the process's mapped size
// (microseconds: for each term of a dense sum of 2 000 terms it was 7 ms of the conversion).
bool qpoly_growth_fits(const RatUniPoly& acc, std::uint64_t len) {
  if (len <= acc.size() || len * sizeof(BigRat) < (std::uint64_t{1} << 20)) return true;
  return check_allocation(len * sizeof(BigRat)).has_value();
}

}  // namespace

bool expr_to_qpoly_untrimmed(const ExprPool& pool, ExprId e, ExprId x, RatUniPoly& acc) {
  if (e == x) {
    grow(acc, 2);
    mpq_add(acc[1].get(), acc[1].get(), BigRat::from_i64(1).get());
    return true;
  }
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      const auto v = integer_i64(pool, e);
      if (!v) return false;
      grow(acc, 1);
      mpq_add(acc[0].get(), acc[0].get(), BigRat::from_i64(*v).get());
      return true;
    }
    case NodeKind::Rational:
      grow(acc, 1);
      mpq_add(acc[0].get(), acc[0].get(), pool.rational(e).get());
      return true;
    case NodeKind::Add:
      for (ExprId t : pool.args(e))
        if (!expr_to_qpoly_untrimmed(pool, t, x, acc)) return false;
      return true;
    case NodeKind::Mul: {
      BigRat k = BigRat::from_i64(1);
      std::optional<ExprId> with_x;
      for (ExprId f : pool.args(e)) {
        if (occurs_in(pool, f, x)) {
          if (with_x) return false;  // a product of several factors in x is not multiplied out
          with_x = f;
          continue;
        }
        const auto v = eval_rational_const(pool, f);
        if (!v) return false;
        mpq_mul(k.get(), k.get(), v->get());
      }
      if (!with_x) {
        grow(acc, 1);
        mpq_add(acc[0].get(), acc[0].get(), k.get());
        return true;
      }
      // k·x^n goes straight into coefficient n: a dense sum of such terms would otherwise build
      // and add a polynomial of length n for each of them, quadratic in its length.
      if (*with_x == x || (pool.kind(*with_x) == NodeKind::Pow && pool.pow_base(*with_x) == x)) {
        std::uint64_t n = 1;
        if (*with_x != x) {
          const auto e = eval_small_int(pool, pool.pow_exp(*with_x), 8);
          if (!e || *e < 0) return false;
          n = static_cast<std::uint64_t>(*e);
          if (n + 1 > kMaxConversionExponent || !qpoly_growth_fits(acc, n + 1)) return false;
        }
        grow(acc, static_cast<std::size_t>(n + 1));
        mpq_add(acc[n].get(), acc[n].get(), k.get());
        return true;
      }
      RatUniPoly s;
      if (!expr_to_qpoly_untrimmed(pool, *with_x, x, s)) return false;
      grow(acc, s.size());
      BigRat t;
      for (std::size_t j = 0; j < s.size(); ++j) {
        mpq_mul(t.get(), k.get(), s[j].get());
        mpq_add(acc[j].get(), acc[j].get(), t.get());
      }
      return true;
    }
    case NodeKind::Pow:
      if (pool.pow_base(e) == x) {
        const auto n = eval_small_int(pool, pool.pow_exp(e), 8);
        if (!n || *n < 0) return false;
        const auto len = static_cast<std::uint64_t>(*n) + 1;
        if (len > kMaxConversionExponent || !qpoly_growth_fits(acc, len)) return false;
        grow(acc, static_cast<std::size_t>(len));
        mpq_add(acc[len - 1].get(), acc[len - 1].get(), BigRat::from_i64(1).get());
        return true;
      }
      [[fallthrough]];
    default: {
      if (occurs_in(pool, e, x)) return false;
      const auto v = eval_rational_const(pool, e);
      if (!v) return false;
      grow(acc, 1);
      mpq_add(acc[0].get(), acc[0].get(), v->get());
      return true;
    }
  }
}

std::optional<RatUniPoly> expr_to_qpoly(const ExprPool& pool, ExprId e, ExprId x) {
  RatUniPoly acc;
  if (!expr_to_qpoly_untrimmed(pool, e, x, acc)) return std::nullopt;
  return qpoly_trim(std::move(acc));
}

ExprId qpoly_to_expr(const ExprPool& pool, const RatUniPoly& p, ExprId x) {
  const std::size_t n = effective_length(p.coeffs());
  if (n == 0) return expr_from_i64(pool, 0);
  IdList terms;
  // Interning a coefficient hashes and copies it: a unit per term and per few limbs.
  WorkMeter meter;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i].sign() == 0) continue;
    meter.step(qpoly_units(p[i]));
    terms.push_back(qpoly_term_to_expr(pool, p[i], i, x));
  }
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

ExprId qpoly_term_to_expr(const ExprPool& pool, const BigRat& c, std::uint64_t i, ExprId x) {
  const ExprId k = rational_to_expr(pool, c);
  if (i == 0) return k;
  const ExprId power = i == 1 ? x : pow(pool, x, expr_from_i64(pool, static_cast<std::int64_t>(i)));
  return c.is_one() ? power : mul(pool, {k, power});
}

}  // namespace talvoro
