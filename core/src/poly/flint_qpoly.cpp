#include "poly/flint_qpoly.hpp"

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

std::optional<FlintQPoly> FlintQPoly::convert(std::span<const BigRat> c, std::size_t n, bool polled) {
  FlintQPoly out;
  while (n > 0 && c[n - 1].sign() == 0) --n;
  if (n == 0) return out;
  // Numerators over the lcm of the denominators, canonicalised once.
  BigInt l(1);
  // Unpolled, the conversion meters its coefficients (a unit each and one per eight limbs).
  WorkMeter meter;
  for (std::size_t i = 0; i < n; ++i) {
    if (polled && qpoly_pass_stopped(i)) return std::nullopt;
    if (!polled) meter.step(static_cast<std::uint32_t>(1 + mpz_size(mpq_numref(c[i].get())) / 8));
    if (c[i].sign() != 0) mpz_lcm(l.get(), l.get(), mpq_denref(c[i].get()));
  }
  fmpq_poly_fit_length(out.p_, static_cast<slong>(n));
  BigInt t;
  for (std::size_t i = 0; i < n; ++i) {
    if (polled && qpoly_pass_stopped(i)) return std::nullopt;
    if (!polled) meter.step(static_cast<std::uint32_t>(1 + mpz_size(mpq_numref(c[i].get())) / 8));
    mpz_divexact(t.get(), l.get(), mpq_denref(c[i].get()));
    mpz_mul(t.get(), t.get(), mpq_numref(c[i].get()));
    fmpz_set_mpz(out.p_->coeffs + i, t.get());
  }
  fmpz_set_mpz(out.p_->den, l.get());
  _fmpq_poly_set_length(out.p_, static_cast<slong>(n));
  _fmpq_poly_normalise(out.p_);
  fmpq_poly_canonicalise(out.p_);
  return out;
}

RatUniPoly FlintQPoly::to_rat_uni_poly() const {
  const slong n = fmpq_poly_length(p_);
  std::vector<BigRat> out(static_cast<std::size_t>(n));
  // Each coefficient is brought to lowest terms by a gcd with the common denominator: a unit of
  // work and one per four limbs.
  WorkMeter meter;
  for (slong i = 0; i < n; ++i) {
    meter.step(static_cast<std::uint32_t>(1 + (fmpz_size(p_->coeffs + i) + fmpz_size(p_->den)) / 4));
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
