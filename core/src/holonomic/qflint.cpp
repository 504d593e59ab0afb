#include "holonomic/qflint.hpp"

#include "budget/poll.hpp"

namespace talvoro::holo_flint {

void load(QPoly& out, const RatUniPoly& p) {
  std::size_t n = p.size();
  while (n > 0 && p[n - 1].sign() == 0) --n;
  if (n == 0) {
    fmpq_poly_zero(out.get());
    return;
  }
  // The lcm L of the denominators: L·c_i are integers whose content is prime to L, so the
  // result is already canonical.
  // Metered: a unit per coefficient and one per eight limbs of it, each pass.
  WorkMeter meter;
  BigInt l(1);
  for (std::size_t i = 0; i < n; ++i) {
    meter.step(static_cast<std::uint32_t>(1 + mpz_size(mpq_numref(p[i].get())) / 8));
    if (!p[i].is_integer()) mpz_lcm(l.get(), l.get(), mpq_denref(p[i].get()));
  }
  fmpq_poly_fit_length(out.get(), static_cast<slong>(n));
  const bool unit = mpz_cmp_ui(l.get(), 1) == 0;
  BigInt t;
  for (std::size_t i = 0; i < n; ++i) {
    meter.step(static_cast<std::uint32_t>(1 + mpz_size(mpq_numref(p[i].get())) / 8));
    if (unit) {
      fmpz_set_mpz(out.get()->coeffs + i, mpq_numref(p[i].get()));
      continue;
    }
    mpz_divexact(t.get(), l.get(), mpq_denref(p[i].get()));
    mpz_mul(t.get(), t.get(), mpq_numref(p[i].get()));
    fmpz_set_mpz(out.get()->coeffs + i, t.get());
  }
  fmpz_set_mpz(out.get()->den, l.get());
  _fmpq_poly_set_length(out.get(), static_cast<slong>(n));
}

RatUniPoly unload(const QPoly& p) {
  const slong n = p.length();
  std::vector<BigRat> out(static_cast<std::size_t>(n));
  const bool unit = fmpz_is_one(p.get()->den) != 0;
  // Each coefficient is brought to lowest terms by a gcd with the common denominator: a unit of
  // work and one per four limbs.
  WorkMeter meter;
  for (slong i = 0; i < n; ++i) {
    meter.step(static_cast<std::uint32_t>(1 + (fmpz_size(p.get()->coeffs + i) + (unit ? 0 : fmpz_size(p.get()->den))) / 4));
    mpq_ptr q = out[static_cast<std::size_t>(i)].get();
    fmpz_get_mpz(mpq_numref(q), p.get()->coeffs + i);
    if (unit) continue;
    fmpz_get_mpz(mpq_denref(q), p.get()->den);
    mpq_canonicalize(q);
  }
  return RatUniPoly(std::move(out));
}

void load_z(ZPoly& out, std::span<const BigInt> a) {
  std::size_t n = a.size();
  while (n > 0 && a[n - 1].sign() == 0) --n;
  fmpz_poly_fit_length(out.get(), static_cast<slong>(n));
  for (std::size_t i = 0; i < n; ++i) fmpz_set_mpz(out.get()->coeffs + i, a[i].get());
  _fmpz_poly_set_length(out.get(), static_cast<slong>(n));
}

ZxPoly unload_z(const fmpz_poly_struct* p) {
  const slong n = fmpz_poly_length(p);
  ZxPoly out(static_cast<std::size_t>(n));
  for (slong i = 0; i < n; ++i) fmpz_get_mpz(out[static_cast<std::size_t>(i)].get(), p->coeffs + i);
  return out;
}

std::uint64_t operand_size_z(const fmpz_poly_struct* p) noexcept {
  std::uint64_t s = 0;
  const slong n = fmpz_poly_length(p);
  for (slong i = 0; i < n; ++i) {
    const std::uint64_t b = fmpz_bits(p->coeffs + i) + 1;
    s = (s > UINT64_MAX - b) ? UINT64_MAX : s + b;
  }
  return s;
}

std::uint64_t operand_size_mpoly(const fmpz_mpoly_struct* p, const fmpz_mpoly_ctx_struct*) noexcept {
  std::uint64_t s = 0;
  for (slong i = 0; i < p->length; ++i) {
    const std::uint64_t b = fmpz_bits(p->coeffs + i) + 1;
    s = (s > UINT64_MAX - b) ? UINT64_MAX : s + b;
  }
  return s;
}

namespace {

// The operand size of the primitive part of a non-zero integer coefficient vector.
std::uint64_t holo_primitive_size(const fmpz* c, slong n) {
  FlintInt content;
  _fmpz_vec_content(content.get(), c, n);
  if (fmpz_is_one(content.get())) {
    std::uint64_t s = 0;
    for (slong i = 0; i < n; ++i) {
      const std::uint64_t b = fmpz_bits(c + i) + 1;
      s = (s > UINT64_MAX - b) ? UINT64_MAX : s + b;
    }
    return s;
  }
  FlintInt q;
  std::uint64_t s = 0;
  for (slong i = 0; i < n; ++i) {
    fmpz_divexact(q.get(), c + i, content.get());
    const std::uint64_t b = fmpz_bits(q.get()) + 1;
    s = (s > UINT64_MAX - b) ? UINT64_MAX : s + b;
  }
  return s;
}

void holo_make_monic(QPoly& g) {
  if (!g.is_zero()) fmpq_poly_make_monic(g.get(), g.get());
}

}  // namespace

void guarded_gcd(QPoly& g, const QPoly& a, const QPoly& b) {
  if (a.is_zero()) {
    fmpq_poly_set(g.get(), b.get());
    holo_make_monic(g);
    return;
  }
  if (b.is_zero()) {
    fmpq_poly_set(g.get(), a.get());
    holo_make_monic(g);
    return;
  }
  if (a.length() < 2 || b.length() < 2) {
    fmpq_poly_one(g.get());
    return;
  }
  // The integer gcd of the cleared numerators: an entry check, then one guarded step over the
  // primitive parts (only when the guard is armed).
  if (qfield_guard_counter().has_value()) {
    if (!qfield_entry_check()) {
      fmpq_poly_one(g.get());
      return;
    }
    std::uint64_t size = holo_primitive_size(a.get()->coeffs, a.length());
    const std::uint64_t sb = holo_primitive_size(b.get()->coeffs, b.length());
    size = (size > UINT64_MAX - sb) ? UINT64_MAX : size + sb;
    if (!qfield_guard(size)) {
      fmpq_poly_one(g.get());
      return;
    }
  }
  fmpq_poly_gcd(g.get(), a.get(), b.get());
}

}  // namespace talvoro::holo_flint
