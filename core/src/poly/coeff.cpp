/*
 * Keeps a coefficient in one tagged word and moves it between the in-place form and an owned GMP
 * integer. Arithmetic first tries 64-bit machine operations on in-place operands; where these do
 * not serve, it works in a temporary GMP integer and stores the result through set_mpz or
 * from_mpz. The setters choose the form by range, so a result that shrinks back into the 63-bit
 * range returns in place, which equality by word relies on.
 */
#include "poly/coeff.hpp"

namespace talvoro {

namespace {

// A fresh heap GMP integer holding z; its address is even (an mpz is word-aligned).
__mpz_struct* coeff_new_mpz(mpz_srcptr z) {
  auto* p = new __mpz_struct;
  mpz_init_set(p, z);
  return p;
}

// Whether z lies in the in-place range of a Coeff.
bool coeff_mpz_fits_small(mpz_srcptr z) {
  // mpz_get_si gives only the low bits of a value too large for a long, so this test must come
  // first.
  if (!mpz_fits_slong_p(z)) return false;
  const long v = mpz_get_si(z);
  return v >= Coeff::kSmallMin && v <= Coeff::kSmallMax;
}

}  // namespace

void Coeff::release() noexcept {
  __mpz_struct* p = big();
  mpz_clear(p);
  delete p;
  // Zero is an in-place value, so a later setter or the destructor finds nothing left to free.
  w_ = 0;
}

void Coeff::normalise() noexcept {
  if (!is_small() && coeff_mpz_fits_small(big())) {
    const std::int64_t v = mpz_get_si(big());
    release();
    w_ = encode(v);
  }
}

void Coeff::set_big_si(std::int64_t v) {
  mpz_t z;
  mpz_init_set_si(z, static_cast<long>(v));
  set_mpz(z);
  mpz_clear(z);
}

void Coeff::set_si(std::int64_t v) {
  if (fits_small(v)) {
    if (!is_small()) release();
    w_ = encode(v);
  } else {
    set_big_si(v);
  }
}

void Coeff::set_mpz(mpz_srcptr z) {
  if (coeff_mpz_fits_small(z)) {
    // The value is read before release, so z may be the very integer this coefficient owns.
    const std::int64_t v = mpz_get_si(z);
    if (!is_small()) release();
    w_ = encode(v);
    return;
  }
  // An integer already owned is overwritten and keeps its allocation; an in-place coefficient
  // needs a fresh one, tagged with the low bit 1.
  if (!is_small()) mpz_set(big(), z);
  else w_ = reinterpret_cast<std::uint64_t>(coeff_new_mpz(z)) | 1;
}

Coeff Coeff::take_mpz(mpz_ptr z) {
  Coeff c;
  if (coeff_mpz_fits_small(z)) {
    c.w_ = encode(mpz_get_si(z));
    // z ends as 0 on this path too, so the caller sees one outcome for either form.
    mpz_set_ui(z, 0);
    return c;
  }
  // z gets the fresh integer's state, 0 (with no limbs allocated).
  auto* p = new __mpz_struct;
  mpz_init(p);
  mpz_swap(p, z);
  c.w_ = reinterpret_cast<std::uint64_t>(p) | 1;
  return c;
}

BigInt Coeff::to_bigint() const {
  if (is_small()) return BigInt::from_i64(small_value());
  BigInt out;
  mpz_set(out.get(), big());
  return out;
}

std::string Coeff::to_decimal() const {
  if (is_small()) return std::to_string(small_value());
  return to_bigint().to_decimal();
}

void Coeff::to_mpz(mpz_ptr out) const {
  if (is_small()) mpz_set_si(out, static_cast<long>(small_value()));
  else mpz_set(out, big());
}

// The sum or difference of two in-place values lies within 64 bits; the product of two may
// not and is checked.
void Coeff::add_general(const Coeff& o) {
  if (is_small() && o.is_small()) {
    // For example, (2^62 − 1) + 1 = 2^62 fits 64 bits but not the in-place range, and set_si moves
    // it to GMP form.
    set_si(small_value() + o.small_value());
    return;
  }
  mpz_t sum;
  mpz_init(sum);
  // The views borrow the operands' storage, so this coefficient changes only once the sum is
  // complete; o may be this coefficient itself.
  const CoeffView a(*this), b(o);
  mpz_add(sum, a.get(), b.get());
  set_mpz(sum);
  mpz_clear(sum);
}

void Coeff::sub_general(const Coeff& o) {
  if (is_small() && o.is_small()) {
    set_si(small_value() - o.small_value());
    return;
  }
  mpz_t diff;
  mpz_init(diff);
  const CoeffView a(*this), b(o);
  mpz_sub(diff, a.get(), b.get());
  set_mpz(diff);
  mpz_clear(diff);
}

void Coeff::neg() {
  if (is_small()) {
    // The range is lopsided: negating −2^62 gives 2^62, which needs GMP form, and negating that
    // comes back in place through set_mpz.
    set_si(-small_value());
    return;
  }
  mpz_t v;
  mpz_init(v);
  to_mpz(v);
  mpz_neg(v, v);
  set_mpz(v);
  mpz_clear(v);
}

Coeff Coeff::product(const Coeff& a, const Coeff& b) {
  if (a.is_small() && b.is_small()) {
    std::int64_t r;
    // A product such as 2^31 · 2^31 = 2^62 passes this check, and the constructor then puts it in
    // GMP form.
    if (!__builtin_mul_overflow(a.small_value(), b.small_value(), &r)) return Coeff(r);
  }
  mpz_t p;
  mpz_init(p);
  const CoeffView x(a), y(b);
  mpz_mul(p, x.get(), y.get());
  Coeff out = from_mpz(p);
  mpz_clear(p);
  return out;
}

void Coeff::addmul(const Coeff& a, const Coeff& b) {
  if (a.is_small() && b.is_small() && is_small()) {
    std::int64_t p, r;
    // Nothing is stored until both steps succeed, so an overflow in either can restart from the
    // unchanged value below.
    if (!__builtin_mul_overflow(a.small_value(), b.small_value(), &p) &&
        !__builtin_add_overflow(small_value(), p, &r)) {
      set_si(r);
      return;
    }
  }
  mpz_t acc;
  mpz_init(acc);
  to_mpz(acc);
  const CoeffView x(a), y(b);
  mpz_addmul(acc, x.get(), y.get());
  set_mpz(acc);
  mpz_clear(acc);
}

void Coeff::mul_ui(std::uint64_t k) {
  // A larger k would turn negative in the signed cast.
  if (is_small() && k <= static_cast<std::uint64_t>(INT64_MAX)) {
    std::int64_t r;
    if (!__builtin_mul_overflow(small_value(), static_cast<std::int64_t>(k), &r)) {
      set_si(r);
      return;
    }
  }
  mpz_t v;
  mpz_init(v);
  to_mpz(v);
  mpz_mul_ui(v, v, k);
  set_mpz(v);
  mpz_clear(v);
}

Coeff Coeff::divexact(const Coeff& a, const BigInt& d) {
  // An in-place dividend has |a| < 2^62, so the quotient cannot overflow.
  if (a.is_small() && d.fits_i64()) return Coeff(a.small_value() / d.to_i64());
  mpz_t q;
  mpz_init(q);
  const CoeffView x(a);
  mpz_divexact(q, x.get(), d.get());
  Coeff out = from_mpz(q);
  mpz_clear(q);
  return out;
}

int compare(const Coeff& a, const Coeff& b) noexcept {
  if (a.is_small() && b.is_small()) {
    const std::int64_t x = a.small_value(), y = b.small_value();
    return (x > y) - (x < y);
  }
  const CoeffView x(a), y(b);
  const int c = mpz_cmp(x.get(), y.get());
  // mpz_cmp promises only a sign, so it is reduced to −1, 0 or 1 like the in-place path.
  return (c > 0) - (c < 0);
}

}  // namespace talvoro
