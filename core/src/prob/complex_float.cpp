/*
 * Builds complex arithmetic out of real MPFR operations on separate real and imaginary parts. Each
 * operation writes into freshly made floats, so an operand may also be the variable that receives
 * the result, as the squaring loop does. Powers split into two paths: a real integer exponent of
 * moderate size goes through repeated multiplication, and the rest goes through logarithm, product
 * and exponential. An empty result from the logarithm is passed on by the power.
 */
#include "prob/complex_float.hpp"

#include <mpfr.h>

#include <cstdint>

namespace talvoro::prob {

namespace {

constexpr std::uint32_t kComplexZeroPrec = 192;

ComplexFloat complex_at(std::uint32_t p) { return {BigFloat(p), BigFloat(p)}; }

ComplexFloat complex_one(std::uint32_t p) {
  ComplexFloat r = complex_at(p);
  mpfr_set_ui(r.re.get(), 1, MPFR_RNDN);
  mpfr_set_zero(r.im.get(), 1);
  return r;
}

// z^n for n ≥ 1 by repeated squaring, at p bits.
ComplexFloat complex_pow_positive(const ComplexFloat& z, std::uint64_t n, std::uint32_t p) {
  ComplexFloat result = complex_one(p);
  ComplexFloat base{BigFloat::copy_of(z.re.get(), p), BigFloat::copy_of(z.im.get(), p)};
  while (n > 0) {
    if ((n & 1) != 0) result = complex_mul(result, base);
    n >>= 1;
    // Squaring is skipped once no bits remain, which saves the largest and costliest product. For
    // n = 5 (binary 101) the result takes z, then base runs through z^2 and z^4, and the result
    // becomes z·z^4 = z^5.
    if (n > 0) base = complex_mul(base, base);
  }
  return result;
}

}  // namespace

ComplexFloat complex_from_real(BigFloat x) {
  BigFloat zero(kComplexZeroPrec);
  mpfr_set_zero(zero.get(), 1);
  return {std::move(x), std::move(zero)};
}

ComplexFloat complex_add(const ComplexFloat& a, const ComplexFloat& b) {
  ComplexFloat r = complex_at(a.re.prec());
  mpfr_add(r.re.get(), a.re.get(), b.re.get(), MPFR_RNDN);
  mpfr_add(r.im.get(), a.im.get(), b.im.get(), MPFR_RNDN);
  return r;
}

ComplexFloat complex_mul(const ComplexFloat& a, const ComplexFloat& b) {
  const std::uint32_t p = a.re.prec();
  ComplexFloat r = complex_at(p);
  BigFloat ac(p), bd(p), ad(p), bc(p);
  mpfr_mul(ac.get(), a.re.get(), b.re.get(), MPFR_RNDN);
  mpfr_mul(bd.get(), a.im.get(), b.im.get(), MPFR_RNDN);
  mpfr_mul(ad.get(), a.re.get(), b.im.get(), MPFR_RNDN);
  mpfr_mul(bc.get(), a.im.get(), b.re.get(), MPFR_RNDN);
  mpfr_sub(r.re.get(), ac.get(), bd.get(), MPFR_RNDN);
  mpfr_add(r.im.get(), ad.get(), bc.get(), MPFR_RNDN);
  return r;
}

ComplexFloat complex_exp(const ComplexFloat& z) {
  const std::uint32_t p = z.re.prec();
  BigFloat scale(p), c(z.im.prec()), s(z.im.prec());
  mpfr_exp(scale.get(), z.re.get(), MPFR_RNDN);
  mpfr_sin_cos(s.get(), c.get(), z.im.get(), MPFR_RNDN);
  ComplexFloat r = complex_at(p);
  mpfr_set(r.re.get(), c.get(), MPFR_RNDN);
  mpfr_set(r.im.get(), s.get(), MPFR_RNDN);
  mpfr_mul(r.re.get(), r.re.get(), scale.get(), MPFR_RNDN);
  mpfr_mul(r.im.get(), r.im.get(), scale.get(), MPFR_RNDN);
  return r;
}

std::optional<ComplexFloat> complex_log(const ComplexFloat& z) {
  // mpfr_cmp_ui returns 0 for a NaN, which would pass the ≤ 0 test, so NaN is excluded explicitly
  // and flows into the result instead of being reported as the branch cut.
  if (mpfr_zero_p(z.im.get()) && mpfr_cmp_ui(z.re.get(), 0) <= 0 && !mpfr_nan_p(z.re.get())) return std::nullopt;
  const std::uint32_t p = z.re.prec();
  BigFloat a(p), b(p), angle(z.im.prec());
  mpfr_sqr(a.get(), z.re.get(), MPFR_RNDN);
  mpfr_sqr(b.get(), z.im.get(), MPFR_RNDN);
  mpfr_add(a.get(), a.get(), b.get(), MPFR_RNDN);
  mpfr_sqrt(a.get(), a.get(), MPFR_RNDN);
  ComplexFloat r = complex_at(p);
  mpfr_log(r.re.get(), a.get(), MPFR_RNDN);
  mpfr_atan2(angle.get(), z.im.get(), z.re.get(), MPFR_RNDN);
  mpfr_set(r.im.get(), angle.get(), MPFR_RNDN);
  return r;
}

std::optional<ComplexFloat> complex_pow(const ComplexFloat& z, const ComplexFloat& w) {
  const std::uint32_t p = z.re.prec();
  const bool integer_exponent = mpfr_zero_p(w.im.get()) && mpfr_integer_p(w.re.get()) &&
                                mpfr_cmpabs_ui(w.re.get(), 4294967295UL) <= 0;
  if (integer_exponent) {
    const long n = mpfr_get_si(w.re.get(), MPFR_RNDN);
    // Answered before z is looked at, so 0^0 is 1 here.
    if (n == 0) return complex_one(p);
    const std::uint64_t m = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
    ComplexFloat r = complex_pow_positive(z, m, p);
    if (n > 0) return r;
    // A negative power is the reciprocal of the positive one, taken as conj(r)/|r|². For z = 2i
    // and n = -1, r = 2i, d = 4 and the result is -i/2.
    BigFloat d(p), t(p);
    mpfr_sqr(d.get(), r.re.get(), MPFR_RNDN);
    mpfr_sqr(t.get(), r.im.get(), MPFR_RNDN);
    mpfr_add(d.get(), d.get(), t.get(), MPFR_RNDN);
    if (mpfr_zero_p(d.get())) return std::nullopt;
    ComplexFloat inv = complex_at(p);
    mpfr_div(inv.re.get(), r.re.get(), d.get(), MPFR_RNDN);
    mpfr_div(inv.im.get(), r.im.get(), d.get(), MPFR_RNDN);
    mpfr_neg(inv.im.get(), inv.im.get(), MPFR_RNDN);
    return inv;
  }
  std::optional<ComplexFloat> L = complex_log(z);
  if (!L) return std::nullopt;
  return complex_exp(complex_mul(w, *L));
}

}  // namespace talvoro::prob
