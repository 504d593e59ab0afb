#include "flint/cyclotomic_rem.hpp"

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"

namespace talvoro {

namespace {

// A checkpoint every this many coefficients of a pass (a pass over 10^6 small coefficients is a
// few milliseconds).
constexpr std::uint64_t kPassStride = 4096;

class PassPoll {
 public:
  bool operator()() { return ++count_ % kPassStride != 0 || checkpoint_or_park(); }

 private:
  std::uint64_t count_ = 0;
};

// a ← a mod (y^d − 1): each coefficient at j ≥ d added into the one at j mod d.
bool fold_polled(fmpz_poly_t a, std::uint64_t d) {
  const auto D = static_cast<slong>(d);
  const slong len = a->length;
  if (len <= D) return true;
  fmpz* c = a->coeffs;
  PassPoll poll;
  for (slong j = D; j < len; ++j) {
    if (!poll()) return false;
    fmpz_add(c + j % D, c + j % D, c + j);
    fmpz_zero(c + j);
  }
  _fmpz_poly_set_length(a, D);
  _fmpz_poly_normalise(a);
  return true;
}

// The square-free divisors of d's radical with their Möbius values: e = d/s for s a product of
// distinct primes of d, μ(d/e) = (−1)^(number of primes in s).
void binomial_exponents(std::uint64_t d, std::vector<std::uint64_t>& plus, std::vector<std::uint64_t>& minus) {
  n_factor_t fac;
  n_factor_init(&fac);
  if (d > 1) n_factor(&fac, d, 1);
  const int k = fac.num;
  for (std::uint64_t subset = 0; subset < (std::uint64_t{1} << k); ++subset) {
    std::uint64_t e = d;
    int count = 0;
    for (int i = 0; i < k; ++i)
      if (subset >> i & 1) {
        e /= fac.p[i];
        ++count;
      }
    (count % 2 == 0 ? plus : minus).push_back(e);
  }
}

}  // namespace

bool fmpz_poly_mul_binomial_polled(fmpz_poly_t a, std::uint64_t e) {
  const slong len = a->length;
  if (len == 0) return true;
  const auto E = static_cast<slong>(e);
  fmpz_poly_fit_length(a, len + E);
  fmpz* c = a->coeffs;
  // Coefficients past the length need not be zero in FLINT's storage.
  _fmpz_vec_zero(c + len, E);
  // From the top: the coefficient at i becomes c_(i−e) − c_i (those beyond the length are 0).
  PassPoll poll;
  for (slong i = len + E - 1; i >= 0; --i) {
    if (!poll()) {
      _fmpz_poly_set_length(a, len + E);
      return false;
    }
    if (i >= E) fmpz_sub(c + i, c + i - E, c + i);
    else fmpz_neg(c + i, c + i);
  }
  _fmpz_poly_set_length(a, len + E);
  _fmpz_poly_normalise(a);
  return true;
}

bool fmpz_poly_div_binomial_polled(fmpz_poly_t a, std::uint64_t e) {
  const slong len = a->length;
  const auto E = static_cast<slong>(e);
  if (len <= E) {
    fmpz_poly_zero(a);
    return true;
  }
  const slong n = len - E;
  fmpz* c = a->coeffs;
  // a = s·(y^e − 1) gives a_i = s_(i−e) − s_i, so s_i = s_(i−e) − a_i from the bottom up.
  PassPoll poll;
  for (slong i = 0; i < n; ++i) {
    if (!poll()) return false;
    if (i >= E) fmpz_sub(c + i, c + i - E, c + i);
    else fmpz_neg(c + i, c + i);
  }
  _fmpz_vec_zero(c + n, E);
  _fmpz_poly_set_length(a, n);
  _fmpz_poly_normalise(a);
  return true;
}

CyclotomicModulus::CyclotomicModulus(std::uint64_t d) : d_(d) {
  std::vector<std::uint64_t> plus, minus;
  binomial_exponents(d, plus, minus);
  phi_numer_ = plus;
  times_ = minus;
  for (std::uint64_t e : plus)
    if (e != d) over_.push_back(e);
  // φ(d) = Σ μ(d/e)·e.
  std::int64_t phi = 0;
  for (std::uint64_t e : plus) phi += static_cast<std::int64_t>(e);
  for (std::uint64_t e : minus) phi -= static_cast<std::int64_t>(e);
  degree_ = static_cast<std::uint64_t>(phi);
}

bool CyclotomicModulus::rem(fmpz_poly_t r, const fmpz_poly_t a) const {
  if (r != a) fmpz_poly_set(r, a);
  if (r->length <= static_cast<slong>(degree_)) return true;
  // R·C = A·C mod (y^d − 1), then R = R·C/C; C's factors are multiplied in before its divisors
  // are divided out, so that every quotient is exact.
  for (std::uint64_t e : times_)
    if (!fmpz_poly_mul_binomial_polled(r, e)) return false;
  for (std::uint64_t e : over_)
    if (!fmpz_poly_div_binomial_polled(r, e)) return false;
  if (!fold_polled(r, d_)) return false;
  for (std::uint64_t e : over_)
    if (!fmpz_poly_mul_binomial_polled(r, e)) return false;
  for (std::uint64_t e : times_)
    if (!fmpz_poly_div_binomial_polled(r, e)) return false;
  return true;
}

bool CyclotomicModulus::build(fmpz_poly_t out) const {
  fmpz_poly_one(out);
  for (std::uint64_t e : phi_numer_)
    if (!fmpz_poly_mul_binomial_polled(out, e)) return false;
  for (std::uint64_t e : times_)
    if (!fmpz_poly_div_binomial_polled(out, e)) return false;
  return true;
}

bool cyclotomic_order(std::uint64_t& d, const fmpz_poly_t phi, std::uint64_t multiple) {
  d = 0;
  const slong len = phi->length;
  if (len < 2 || multiple == 0 || !fmpz_is_one(phi->coeffs + len - 1)) return true;
  const auto delta = static_cast<std::uint64_t>(len - 1);
  n_factor_t fac;
  n_factor_init(&fac);
  if (multiple > 1) n_factor(&fac, multiple, 1);
  // The divisors of `multiple` by their exponent vectors, with φ and μ of each.
  std::vector<int> exps(static_cast<std::size_t>(fac.num), 0);
  for (;;) {
    if (!checkpoint_or_park()) return false;
    std::uint64_t e = 1, phi_e = 1;
    int mu = 1;
    for (int i = 0; i < fac.num; ++i) {
      if (exps[i] == 0) continue;
      std::uint64_t pk = 1;
      for (int j = 0; j < exps[i]; ++j) pk *= fac.p[i];
      e *= pk;
      phi_e *= pk / fac.p[i] * (fac.p[i] - 1);
      mu = exps[i] == 1 ? -mu : 0;
    }
    // Φ_e has degree φ(e) and the coefficient −μ(e) below its leading one.
    if (phi_e == delta && fmpz_cmp_si(phi->coeffs + len - 2, -mu) == 0) {
      fmpz_poly_t candidate;
      fmpz_poly_init(candidate);
      const bool built = CyclotomicModulus(e).build(candidate);
      const bool equal = built && fmpz_poly_equal(candidate, phi);
      fmpz_poly_clear(candidate);
      if (!built) return false;
      if (equal) {
        d = e;
        return true;
      }
    }
    int i = 0;
    while (i < fac.num && exps[i] == static_cast<int>(fac.exp[i])) exps[i++] = 0;
    if (i == fac.num) return true;
    ++exps[i];
  }
}

}  // namespace talvoro
