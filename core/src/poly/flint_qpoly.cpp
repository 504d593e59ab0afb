#include "poly/flint_qpoly.hpp"

#include <algorithm>

#include <gmp.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

FlintQPoly::FlintQPoly() {
  flint_thread_guard();
  fmpq_poly_init(p_);
}

FlintQPoly::FlintQPoly(const FlintQPoly& o) {
  flint_thread_guard();
  fmpq_poly_init(p_);
  fmpq_poly_set(p_, o.p_);
}

FlintQPoly::FlintQPoly(FlintQPoly&& o) noexcept {
  fmpq_poly_init(p_);
  fmpq_poly_swap(p_, o.p_);
}

FlintQPoly& FlintQPoly::operator=(const FlintQPoly& o) {
  fmpq_poly_set(p_, o.p_);
  return *this;
}

FlintQPoly& FlintQPoly::operator=(FlintQPoly&& o) noexcept {
  fmpq_poly_swap(p_, o.p_);
  return *this;
}

FlintQPoly FlintQPoly::from_coeffs(std::span<const BigRat> c, std::size_t n) { return *convert(c, n, false); }

FlintQPoly FlintQPoly::from(const RatUniPoly& p) { return from_coeffs(p.span(), p.size()); }

std::optional<FlintQPoly> FlintQPoly::from_coeffs_polled(std::span<const BigRat> c, std::size_t n) {
  return convert(c, n, true);
}

namespace {

// The work of bringing c over the common denominator l: a gcd of the denominators and a product
// with the numerator, two units per limb of the three.
std::uint32_t conversion_units(const BigRat& c, const BigInt& l) {
  const std::size_t limbs = mpz_size(mpq_numref(c.get())) + mpz_size(mpq_denref(c.get())) + mpz_size(l.get());
  return static_cast<std::uint32_t>(1 + std::min<std::size_t>(2 * limbs, kPollUnits));
}

}  // namespace

std::optional<FlintQPoly> FlintQPoly::convert(std::span<const BigRat> c, std::size_t n, bool polled) {
  FlintQPoly out;
  while (n > 0 && c[n - 1].sign() == 0) --n;
  if (n == 0) return out;
  // Numerators over the lcm of the denominators, canonicalised once.
  BigInt l(1);
  // Unpolled, the conversion meters its coefficients: the lcm is a gcd with the denominator so
  // far and the product below a pass over the numerator (a gcd of two numbers of 24 limbs takes
  // about 17 µs: two units per limb keep a poll within a millisecond or so).
  WorkMeter meter;
  for (std::size_t i = 0; i < n; ++i) {
    if (polled && qpoly_pass_stopped(i)) return std::nullopt;
    if (!polled) meter.step(conversion_units(c[i], l));
    if (c[i].sign() != 0) mpz_lcm(l.get(), l.get(), mpq_denref(c[i].get()));
  }
  fmpq_poly_fit_length(out.p_, static_cast<slong>(n));
  BigInt t;
  for (std::size_t i = 0; i < n; ++i) {
    if (polled && qpoly_pass_stopped(i)) return std::nullopt;
    if (!polled) meter.step(conversion_units(c[i], l));
    mpz_divexact(t.get(), l.get(), mpq_denref(c[i].get()));
    mpz_mul(t.get(), t.get(), mpq_numref(c[i].get()));
    fmpz_set_mpz(out.p_->coeffs + i, t.get());
  }
  fmpz_set_mpz(out.p_->den, l.get());
  _fmpq_poly_set_length(out.p_, static_cast<slong>(n));
  _fmpq_poly_normalise(out.p_);
  // The content of the numerators against the denominator, up to a gcd per coefficient, is
  // counted once it is done.
  const std::size_t den_limbs = mpz_size(l.get());
  fmpq_poly_canonicalise(out.p_);
  if (!polled && !fmpz_is_one(out.p_->den))
    meter.step(static_cast<std::uint32_t>(std::min<std::size_t>(n * (1 + 2 * den_limbs), kPollUnits)));
  return out;
}

RatUniPoly FlintQPoly::to_rat_uni_poly() const {
  const slong n = fmpq_poly_length(p_);
  std::vector<BigRat> out(static_cast<std::size_t>(n));
  // Each coefficient is brought to lowest terms by a gcd with the common denominator, counted as
  // in the conversion from rationals above: two units per limb of the two.
  WorkMeter meter;
  const bool integral = fmpz_is_one(p_->den) != 0;
  for (slong i = 0; i < n; ++i) {
    meter.step(static_cast<std::uint32_t>(
        1 + std::min<std::size_t>(2 * (fmpz_size(p_->coeffs + i) + (integral ? 0 : fmpz_size(p_->den))), kPollUnits)));
    mpq_ptr q = out[static_cast<std::size_t>(i)].get();
    fmpz_get_mpz(mpq_numref(q), p_->coeffs + i);
    fmpz_get_mpz(mpq_denref(q), p_->den);
    mpq_canonicalize(q);
  }
  return RatUniPoly(std::move(out));
}

std::optional<RatUniPoly> FlintQPoly::to_rat_uni_poly_polled() const {
  const auto n = static_cast<std::size_t>(fmpq_poly_length(p_));
  std::vector<BigRat> out;
  out.reserve(n);
  // A poll every 4 096 units of work, a unit per coefficient and per eight limbs of it: the
  // coefficients of a power of degree 12 000 have thousands of limbs each.
  const bool integral = fmpz_is_one(p_->den) != 0;
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < n; ++i) {
    units += 1 + fmpz_size(p_->coeffs + i) / 8;
    if (units >= 4096) {
      units = 0;
      if (is_cancelled() || budget_wall_elapsed()) {
        // Up to millions of GMP rationals made so far, two blocks each (80 ms of frees at
        // 10^6): the release thread frees them, and the stop is reported at once.
        const std::uint64_t bytes = std::uint64_t{64} * out.size();
        release_later(std::move(out), bytes);
        return std::nullopt;
      }
    }
    mpq_ptr q = out.emplace_back().get();
    fmpz_get_mpz(mpq_numref(q), p_->coeffs + i);
    // Over the denominator 1 each coefficient is an integer, in lowest terms as it stands.
    if (integral) continue;
    fmpz_get_mpz(mpq_denref(q), p_->den);
    mpq_canonicalize(q);
  }
  return RatUniPoly(std::move(out));
}

}  // namespace talvoro
