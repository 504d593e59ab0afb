#include "poly/coeff.hpp"

namespace talvoro {

namespace {

// A fresh heap GMP integer holding z.
__mpz_struct* new_mpz(mpz_srcptr z) {
  auto* p = new __mpz_struct;
  mpz_init_set(p, z);
  return p;
}

}  // namespace

void Coeff::release() noexcept {
  mpz_clear(big_);
  delete big_;
  big_ = nullptr;
}

void Coeff::normalise() noexcept {
  if (big_ != nullptr && mpz_fits_slong_p(big_)) {
    small_ = mpz_get_si(big_);
    release();
  }
}

void Coeff::set_mpz(mpz_srcptr z) {
  if (mpz_fits_slong_p(z)) {
    if (big_ != nullptr) release();
    small_ = mpz_get_si(z);
    return;
  }
  if (big_ != nullptr) mpz_set(big_, z);
  else big_ = new_mpz(z);
  small_ = 0;
}

BigInt Coeff::to_bigint() const {
  if (big_ == nullptr) return BigInt::from_i64(small_);
  BigInt out;
  mpz_set(out.get(), big_);
  return out;
}

std::string Coeff::to_decimal() const {
  if (big_ == nullptr) return std::to_string(small_);
  return to_bigint().to_decimal();
}

void Coeff::to_mpz(mpz_ptr out) const {
  if (big_ == nullptr) mpz_set_si(out, small_);
  else mpz_set(out, big_);
}

void Coeff::add(const Coeff& o) {
  if (big_ == nullptr && o.big_ == nullptr) {
    std::int64_t r;
    if (!__builtin_add_overflow(small_, o.small_, &r)) {
      small_ = r;
      return;
    }
  }
  mpz_t sum;
  mpz_init(sum);
  const CoeffView a(*this), b(o);
  mpz_add(sum, a.get(), b.get());
  set_mpz(sum);
  mpz_clear(sum);
}

void Coeff::sub(const Coeff& o) {
  if (big_ == nullptr && o.big_ == nullptr) {
    std::int64_t r;
    if (!__builtin_sub_overflow(small_, o.small_, &r)) {
      small_ = r;
      return;
    }
  }
  mpz_t diff;
  mpz_init(diff);
  const CoeffView a(*this), b(o);
  mpz_sub(diff, a.get(), b.get());
  set_mpz(diff);
  mpz_clear(diff);
}

void Coeff::neg() {
  if (big_ == nullptr && small_ != INT64_MIN) {
    small_ = -small_;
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
  if (a.big_ == nullptr && b.big_ == nullptr) {
    std::int64_t r;
    if (!__builtin_mul_overflow(a.small_, b.small_, &r)) return Coeff(r);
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
  if (a.big_ == nullptr && b.big_ == nullptr && big_ == nullptr) {
    std::int64_t p, r;
    if (!__builtin_mul_overflow(a.small_, b.small_, &p) && !__builtin_add_overflow(small_, p, &r)) {
      small_ = r;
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
  if (big_ == nullptr && k <= static_cast<std::uint64_t>(INT64_MAX)) {
    std::int64_t r;
    if (!__builtin_mul_overflow(small_, static_cast<std::int64_t>(k), &r)) {
      small_ = r;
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
  if (a.big_ == nullptr && d.fits_i64()) {
    const std::int64_t dv = d.to_i64();
    if (dv != -1 || a.small_ != INT64_MIN) return Coeff(a.small_ / dv);
  }
  mpz_t q;
  mpz_init(q);
  const CoeffView x(a);
  mpz_divexact(q, x.get(), d.get());
  Coeff out = from_mpz(q);
  mpz_clear(q);
  return out;
}

int compare(const Coeff& a, const Coeff& b) noexcept {
  if (a.big_ == nullptr && b.big_ == nullptr) return (a.small_ > b.small_) - (a.small_ < b.small_);
  const CoeffView x(a), y(b);
  const int c = mpz_cmp(x.get(), y.get());
  return (c > 0) - (c < 0);
}

}  // namespace talvoro
