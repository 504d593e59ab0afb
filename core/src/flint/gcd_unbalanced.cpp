#include "flint/gcd_unbalanced.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_vec.h>
#include <flint/ulong_extras.h>

#include "budget/cancel.hpp"
#include "flint/binomial_gcd.hpp"
#include "flint/fit_length_polled.hpp"
#include "flint/flint_cost.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/nmod_steps.hpp"

namespace talvoro {

namespace {

// Past its power of x, an operand shorter than this is left to the dense gcd.
constexpr slong kUbLongLength = 65536;
// The short operand is written densely modulo p up to this length.
constexpr slong kUbShortLength = 16384;

std::expected<void, BudgetError> ub_poll() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto tick = budget_tick(); !tick) return std::unexpected(BudgetError(tick.error()));
  return {};
}

std::chrono::nanoseconds ub_nanoseconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(seconds, 3.0e9)));
}

std::uint64_t ub_bytes(double bytes) { return bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes); }

// out, fresh, made of length n with every coefficient zero, in polled pieces: the first touch of
// the pages of a long result costs about 20 ns a coefficient (a gcd of degree 8·10⁶ spends 0.17 s
// there), which FLINT's setting of the leading coefficient or its calloc (64 MB in 79 ms over a
// reused free block of the heap) does in one pass. The caller sets a non-zero leading coefficient.
std::expected<void, BudgetError> ub_zero_of_length(fmpz_poly_struct* out, slong n) {
  if (auto room = fmpz_poly_fit_length_polled(out, n); !room) return room;
  _fmpz_poly_set_length(out, n);
  return {};
}

// The least exponent with a non-zero coefficient (0 for the zero polynomial).
slong ub_valuation(const fmpz_poly_struct* q) {
  slong v = 0;
  while (v < q->length && fmpz_is_zero(q->coeffs + v)) ++v;
  return v < q->length ? v : 0;
}

// The next word prime after p that divides neither a nor b.
ulong ub_next_prime(ulong p, const fmpz* a, const fmpz* b) {
  for (;;) {
    p = n_nextprime(p, 1);
    if (fmpz_fdiv_ui(a, p) != 0 && fmpz_fdiv_ui(b, p) != 0) return p;
  }
}

// The coefficients from `shift` on, modulo the modulus of `out`.
void ub_dense_image(nmod_poly_struct* out, const fmpz_poly_struct* s, slong shift) {
  const slong len = s->length - shift;
  nmod_poly_fit_length(out, len);
  _fmpz_vec_get_nmod_vec(out->coeffs, s->coeffs + shift, len, out->mod);
  _nmod_poly_set_length(out, len);
  _nmod_poly_normalise(out);
}

// Gaps between successive exponents up to this are crossed by shifting and reducing, one
// multiply-subtract pass over s per step, instead of a product modulo s.
constexpr std::uint64_t kUbShiftGap = 16;

// r = Σ c·x^(e − shift) mod s over F_p, for s of degree at least 1 whose reversal has the
// inverse series sinv (as the products modulo s need it). The power of x is carried from one
// term to the next: x^e' = x^e·x^(e' − e), so a run of close exponents costs little more than
// one term. Each term is a checkpoint.
std::expected<void, BudgetError> ub_reduce(nmod_poly_struct* r, const SparseUniTerms& l, std::uint64_t shift,
                                           const nmod_poly_struct* s, const nmod_poly_struct* sinv) {
  const ulong p = s->mod.n;
  const slong degree = nmod_poly_degree(s);
  const ulong lc_inv = n_invmod(s->coeffs[degree], p);
  NmodPoly power(p), step(p), term(p);
  nmod_poly_zero(r);
  std::uint64_t at = 0;  // power = x^at mod s
  nmod_poly_one(power.p);
  for (const auto& [e, c] : l) {
    if (auto poll = ub_poll(); !poll) return poll;
    const std::uint64_t k = e - shift, gap = k - at;
    if (gap <= kUbShiftGap) {
      for (std::uint64_t i = 0; i < gap; ++i) {
        nmod_poly_shift_left(power.p, power.p, 1);
        if (nmod_poly_degree(power.p) == degree) {
          // power −= (its leading coefficient / lc(s))·s
          const ulong q = n_mulmod2_preinv(power.p->coeffs[degree], lc_inv, p, power.p->mod.ninv);
          _nmod_vec_scalar_addmul_nmod(power.p->coeffs, s->coeffs, degree + 1, nmod_neg(q, power.p->mod), power.p->mod);
          _nmod_poly_normalise(power.p);
        }
      }
    } else if (at == 0) {
      nmod_poly_powmod_x_ui_preinv(power.p, k, s, sinv);
    } else {
      nmod_poly_powmod_x_ui_preinv(step.p, gap, s, sinv);
      nmod_poly_mulmod_preinv(power.p, power.p, step.p, s, sinv);
    }
    at = k;
    nmod_poly_scalar_mul_nmod(term.p, power.p, fmpz_fdiv_ui(c.get(), p));
    nmod_poly_add(r, r, term.p);
  }
  return {};
}

// The monic gcd modulo p of l / x^v(l) and s / x^shift (s non-zero at x^shift and beyond it of
// degree at least 1).
std::expected<void, BudgetError> ub_image(nmod_poly_struct* g, const SparseUniTerms& l, const fmpz_poly_struct* s,
                                          slong shift, ulong p) {
  NmodPoly sp(p), rev(p), sinv(p), r(p);
  ub_dense_image(sp.p, s, shift);
  const slong len = nmod_poly_length(sp.p);
  nmod_poly_reverse(rev.p, sp.p, len);
  nmod_poly_inv_series(sinv.p, rev.p, len);
  if (auto red = ub_reduce(r.p, l, l.front().first, sp.p, sinv.p); !red) return red;
  nmod_poly_gcd(g, sp.p, r.p);
  return {};
}

// x^e mod h over Z for h with leading coefficient ±1, by repeated squaring; false when a
// coefficient passes `cap` bits on the way.
bool ub_xpow_mod(FlintPoly& out, std::uint64_t e, const FlintPoly& h, flint_bitcnt_t cap) {
  FlintPoly base, tmp;
  fmpz_poly_set_coeff_ui(base.get(), 1, 1);
  fmpz_poly_rem(tmp.get(), base.get(), h.get());
  base = std::move(tmp);
  fmpz_poly_one(out.get());
  for (; e != 0; e >>= 1) {
    if (e & 1) {
      fmpz_poly_mul(tmp.get(), out.get(), base.get());
      fmpz_poly_rem(out.get(), tmp.get(), h.get());
      if (static_cast<flint_bitcnt_t>(std::abs(fmpz_poly_max_bits(out.get()))) > cap) return false;
    }
    if (e > 1) {
      fmpz_poly_sqr(tmp.get(), base.get());
      fmpz_poly_rem(base.get(), tmp.get(), h.get());
      if (static_cast<flint_bitcnt_t>(std::abs(fmpz_poly_max_bits(base.get()))) > cap) return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::optional<bool>, BudgetError> sparse_remainder_vanishes(const SparseUniTerms& l, const FlintPoly& h) {
  const fmpz* lc = h.get()->coeffs + h.get()->length - 1;
  if (!fmpz_is_pm1(lc)) return std::optional<bool>{};
  const slong dh = h.get()->length - 1;
  const flint_bitcnt_t cap = 4 * (static_cast<flint_bitcnt_t>(std::abs(fmpz_poly_max_bits(h.get()))) + 64);
  FlintPoly power, step, sum, tmp;
  fmpz_poly_one(power.get());
  std::uint64_t at = 0;  // power = x^at mod h
  for (const auto& [e, c] : l) {
    if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
    const std::uint64_t gap = e - at;
    if (gap <= kUbShiftGap) {
      for (std::uint64_t i = 0; i < gap; ++i) {
        fmpz_poly_shift_left(power.get(), power.get(), 1);
        if (power.get()->length - 1 == dh) {
          fmpz_poly_rem(tmp.get(), power.get(), h.get());
          power = std::move(tmp);
        }
      }
    } else {
      if (!ub_xpow_mod(step, gap, h, cap)) return std::optional<bool>{};
      fmpz_poly_mul(tmp.get(), power.get(), step.get());
      fmpz_poly_rem(power.get(), tmp.get(), h.get());
    }
    if (static_cast<flint_bitcnt_t>(std::abs(fmpz_poly_max_bits(power.get()))) > cap) return std::optional<bool>{};
    at = e;
    fmpz_poly_scalar_addmul_fmpz(sum.get(), power.get(), c.get());
  }
  return std::optional<bool>{fmpz_poly_is_zero(sum.get()) != 0};
}

namespace {

// The primitive part with a positive leading coefficient.
FlintPoly ub_primitive(const FlintPoly& h) {
  FlintPoly out;
  fmpz_poly_primitive_part(out.get(), h.get());
  return out;
}

// The primitive gcd, with a positive leading coefficient, of l / x^v(l) (the terms, with at least
// two) and s / x^vs (of degree at least 1), by Brown's modular gcd on images of least degree,
// each scaled by γ = gcd(lc l, lc s), which the leading coefficient of the gcd divides.
// Coefficients of γ·G/lc(G), G a factor of s, stay below |γ|·2^deg(s)·‖s‖₂ (Mignotte). A
// candidate is taken when the lift repeats or passes that bound; it is the gcd once it divides s
// exactly and `divides_long` proves that it divides l. Nothing when no candidate is proved.
using UbDividesLong = std::function<std::expected<bool, BudgetError>(const FlintPoly&)>;

std::expected<std::optional<FlintPoly>, BudgetError> ub_modular_gcd(const SparseUniTerms& terms,
                                                                   const fmpz_poly_struct* sp, slong vs,
                                                                   const UbDividesLong& divides_long) {
  FlintPoly one;
  fmpz_poly_one(one.get());
  const slong short_len = sp->length - vs;
  const fmpz* lc_l = terms.back().second.get();
  const fmpz* lc_s = sp->coeffs + sp->length - 1;
  FlintInt gamma, norm;
  fmpz_gcd(gamma.get(), lc_l, lc_s);
  fmpz_poly_2norm(norm.get(), sp);
  const double bound_bits =
      static_cast<double>(fmpz_bits(gamma.get()) + fmpz_bits(norm.get())) + static_cast<double>(short_len) + 2.0;
  const int most_primes = static_cast<int>(bound_bits / 60.0) + 4;
  ulong p = UWORD(1) << 62;
  FlintPoly lifted, checked;
  FlintInt modulus;
  slong best = -1;
  for (int round = 0; round < 3; ++round) {
    fmpz_one(modulus.get());
    fmpz_poly_zero(lifted.get());
    best = -1;
    for (int count = 0; count < most_primes; ++count) {
      p = ub_next_prime(p, lc_l, lc_s);
      NmodPoly g(p);
      if (auto image = ub_image(g.p, terms, sp, vs, p); !image) return std::unexpected(image.error());
      const slong d = nmod_poly_degree(g.p);
      if (d == 0) return std::optional<FlintPoly>(std::move(one));
      // An image of larger degree comes from an unlucky prime; a smaller one shows that every
      // image kept so far was unlucky.
      if (best >= 0 && d > best) continue;
      if (best < 0 || d < best) {
        best = d;
        fmpz_one(modulus.get());
        fmpz_poly_zero(lifted.get());
      }
      nmod_poly_scalar_mul_nmod(g.p, g.p, fmpz_fdiv_ui(gamma.get(), p));
      FlintPoly next;
      fmpz_poly_CRT_ui(next.get(), lifted.get(), modulus.get(), g.p, 1);
      const bool stable = !fmpz_is_one(modulus.get()) && next == lifted;
      lifted = std::move(next);
      fmpz_mul_ui(modulus.get(), modulus.get(), p);
      if (!stable && static_cast<double>(fmpz_bits(modulus.get())) <= bound_bits) continue;
      FlintPoly h = ub_primitive(lifted);
      // The gcd of s / x^v(s) does not vanish at 0 (a prime dividing its constant term can add a
      // factor x to an image, which the caller's power of x would count twice).
      if (h == checked || h.is_zero() || fmpz_is_zero(h.get()->coeffs)) continue;
      checked = h;
      FlintPoly q;
      if (!fmpz_poly_divides(q.get(), sp, h.get())) continue;
      auto long_ok = divides_long(h);
      if (!long_ok) return std::unexpected(long_ok.error());
      if (*long_ok) return std::optional<FlintPoly>(std::move(h));
      if (static_cast<double>(fmpz_bits(modulus.get())) > bound_bits) break;
    }
  }
  return std::optional<FlintPoly>{};
}

}  // namespace

double sparse_reduction_seconds(const SparseUniTerms& terms, std::uint64_t short_degree) {
  // A product modulo s of degree d and its reduction cost about three products of length d,
  // some 4 ns·d·log2(d) each; every bit of the gap to the previous exponent takes one squaring
  // and about half a product by x (a shift). A short gap is a few passes over s instead.
  const double d = static_cast<double>(std::max<std::uint64_t>(short_degree, 1));
  const double product = 4e-9 * 3.0 * d * (std::log2(d) + 1.0);
  double seconds = 0;
  std::uint64_t at = terms.empty() ? 0 : terms.front().first;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::uint64_t gap = i == 0 ? 0 : terms[i].first - at;
    at = terms[i].first;
    if (i > 0 && gap <= kUbShiftGap) seconds += 2e-9 * static_cast<double>(gap) * d;
    else seconds += (std::log2(static_cast<double>(i == 0 ? at : gap) + 1.0) + 2.0) * product;
  }
  // The gcd modulo p of two polynomials of degree d, a half-gcd.
  return seconds + 2e-8 * d * std::log2(d + 1.0) * std::log2(d + 1.0);
}

std::expected<bool, BudgetError> sparse_reduction_coprime(const SparseUniTerms& l, const FlintPoly& s) {
  const fmpz_poly_struct* ps = s.get();
  const slong vs = ub_valuation(ps);
  if (l.size() <= 1 || ps->length - vs <= 1) return true;  // a monomial is a unit once x is divided out
  const std::uint64_t degree = static_cast<std::uint64_t>(ps->length - vs - 1);
  if (auto time = admit_reference_seconds(sparse_reduction_seconds(l, degree)); !time)
    return std::unexpected(BudgetError(time.error()));
  const ulong p = ub_next_prime(UWORD(1) << 62, l.back().second.get(), ps->coeffs + ps->length - 1);
  NmodPoly g(p);
  if (auto image = ub_image(g.p, l, ps, vs, p); !image) return std::unexpected(image.error());
  return nmod_poly_degree(g.p) == 0;
}

namespace {

// An owned FLINT polynomial over Q, for this file's exact remainders.
struct UbQPoly {
  fmpq_poly_t p;
  UbQPoly() { flint_thread_guard(); fmpq_poly_init(p); }
  ~UbQPoly() { fmpq_poly_clear(p); }
  UbQPoly(const UbQPoly&) = delete;
  UbQPoly& operator=(const UbQPoly&) = delete;
};

// Bits of the largest numerator and of the denominator.
double ub_q_bits(const fmpq_poly_struct* a) {
  return static_cast<double>(std::abs(_fmpz_vec_max_bits(a->coeffs, a->length))) + static_cast<double>(fmpz_bits(a->den));
}

// out = a·b mod h over Q, the product admitted first. Its result has about len(h) coefficients
// of the two operands' bits together (and a denominator of that size); FLINT's products of
// integer polynomials peak at about eleven times their result (Kronecker substitution into one
// integer product and its FFT). Measured, with the remainder by h: about 0.7 ns per bit of the
// smaller operand counted twice, and 0.1 ns per bit of the larger, per coefficient of h.
std::expected<void, BudgetError> ub_q_mulmod(fmpq_poly_struct* out, const fmpq_poly_struct* a, const fmpq_poly_struct* b,
                                             const fmpq_poly_struct* h) {
  const double ba = ub_q_bits(a), bb = ub_q_bits(b), len = static_cast<double>(h->length + 1);
  const double bits = len * (ba + bb);
  if (bits >= 8.0 * 1048576.0) {
    if (auto room = check_allocation(ub_bytes(12.0 * bits / 8.0)); !room) return std::unexpected(room.error());
    const double seconds = len * (1.4e-9 * std::min(ba, bb) + 1e-10 * std::max(ba, bb));
    if (auto time = admit_reference_seconds(seconds); !time) return std::unexpected(BudgetError(time.error()));
  }
  UbQPoly product;
  fmpq_poly_mul(product.p, a, b);
  fmpq_poly_rem(out, product.p, h);
  return {};
}

}  // namespace

std::expected<bool, BudgetError> sparse_remainder_vanishes_over_q(const SparseUniTerms& l, const FlintPoly& h) {
  UbQPoly modulus, power, step, base, sum, term;
  fmpq_poly_set_fmpz_poly(modulus.p, h.get());
  fmpq_poly_one(power.p);
  std::uint64_t at = 0;  // power = x^at mod h
  for (const auto& [e, c] : l) {
    if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
    std::uint64_t gap = e - at;
    // x^gap mod h by repeated squaring, every product admitted.
    fmpq_poly_zero(base.p);
    fmpq_poly_set_coeff_si(base.p, 1, 1);
    fmpq_poly_rem(base.p, base.p, modulus.p);
    fmpq_poly_one(step.p);
    for (; gap != 0; gap >>= 1) {
      if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
      if (gap & 1) {
        if (auto r = ub_q_mulmod(step.p, step.p, base.p, modulus.p); !r) return std::unexpected(r.error());
      }
      if (gap > 1) {
        if (auto r = ub_q_mulmod(base.p, base.p, base.p, modulus.p); !r) return std::unexpected(r.error());
      }
    }
    if (auto r = ub_q_mulmod(power.p, power.p, step.p, modulus.p); !r) return std::unexpected(r.error());
    at = e;
    fmpq_poly_scalar_mul_fmpz(term.p, power.p, c.get());
    fmpq_poly_add(sum.p, sum.p, term.p);
  }
  return fmpq_poly_is_zero(sum.p) != 0;
}

std::expected<std::optional<FlintPoly>, BudgetError> sparse_dense_primitive_gcd(const SparseUniTerms& l,
                                                                                const FlintPoly& s) {
  FlintPoly one;
  fmpz_poly_one(one.get());
  const fmpz_poly_struct* sp = s.get();
  const slong vs = ub_valuation(sp);
  if (l.size() <= 1 || sp->length - vs <= 1) return std::optional<FlintPoly>(std::move(one));
  if (auto time = admit_reference_seconds(sparse_reduction_seconds(l, static_cast<std::uint64_t>(sp->length - vs - 1)));
      !time)
    return std::unexpected(BudgetError(time.error()));
  // The terms of l / x^v(l): a common factor found is proved against them.
  SparseUniTerms stripped;
  for (const auto& [e, c] : l) {
    FlintInt v;
    fmpz_set(v.get(), c.get());
    stripped.emplace_back(e - l.front().first, std::move(v));
  }
  return ub_modular_gcd(l, sp, vs, [&](const FlintPoly& h) -> std::expected<bool, BudgetError> {
    auto monic = sparse_remainder_vanishes(stripped, h);
    if (!monic) return std::unexpected(monic.error());
    if (*monic) return **monic;
    return sparse_remainder_vanishes_over_q(stripped, h);
  });
}

namespace {

// Primes at most for the quotient of a dense dividend: about 3 800 bits of its coefficients.
constexpr int kUbQuotientPrimes = 64;

// Whether h (primitive, of degree at least 1) divides the dense l over Z, by the quotient modulo
// word primes that do not divide lc(h). A prime at which h does not divide l proves that h does
// not divide l (l = h·q over Z stays so modulo every prime). Where it divides, the quotients are
// lifted by Chinese remaindering; once one more prime leaves the lift unchanged, the one exact
// product h·q = l proves the division (by Gauss's lemma, q = l/h is an integer polynomial when h
// is primitive and divides l). The quotient of a common factor times a sparse cofactor has small
// coefficients and settles after two primes, where the exact remainder over Q of a long operand
// grows by about log2 |lc h| bits per degree. Nothing when the lift has not settled within
// kUbQuotientPrimes primes or its memory is refused. Each prime is a checkpoint, its division
// admitted first by its estimate against the wall time left.
std::expected<std::optional<bool>, BudgetError> ub_dense_divides(const fmpz_poly_struct* l, const fmpz_poly_struct* h) {
  const slong n = l->length, dh = h->length - 1;
  if (dh < 1 || n == 0) return std::optional<bool>{};
  if (n <= dh) return std::optional<bool>(false);
  const fmpz* lc = h->coeffs + dh;
  const double len = static_cast<double>(n);
  const double words = static_cast<double>(std::abs(_fmpz_vec_max_bits(l->coeffs, n))) / 64.0 + 1.0;
  FlintPoly q, next, product;
  FlintInt modulus;
  fmpz_one(modulus.get());
  ulong p = UWORD(1) << 62;
  for (int k = 0; k < kUbQuotientPrimes; ++k) {
    if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
    // The lift holds k + 1 words per coefficient; the images and the product check about as
    // much as the dividend.
    const double bytes = 8.0 * len * (static_cast<double>(k) + 4.0 + 2.0 * words);
    if (bytes >= 1048576.0 && !check_allocation(ub_bytes(bytes))) return std::optional<bool>{};
    // Reducing the coefficients, a division of length n (Newton's: a few products of length n,
    // 1.2·10⁻⁸·n·log2 n seconds) and the lift's pass over n coefficients of k words.
    const double seconds =
        len * (1e-9 * words + 1.2e-8 * std::log2(len + 2.0) + 2e-9 * (static_cast<double>(k) + 1.0));
    if (auto time = admit_reference_seconds(seconds); !time) return std::unexpected(BudgetError(time.error()));
    p = ub_next_prime(p, lc, lc);
    NmodPoly lp(p), hp(p), qp(p), rp(p);
    fmpz_poly_get_nmod_poly(lp.p, l);
    fmpz_poly_get_nmod_poly(hp.p, h);
    nmod_poly_divrem(qp.p, rp.p, lp.p, hp.p);
    if (!nmod_poly_is_zero(rp.p)) return std::optional<bool>(false);
    fmpz_poly_CRT_ui(next.get(), q.get(), modulus.get(), qp.p, 1);
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
    const bool stable = k > 0 && next == q;
    q = std::move(next);
    if (!stable) continue;
    fmpz_poly_mul(product.get(), h, q.get());
    if (fmpz_poly_equal(product.get(), l)) return std::optional<bool>(true);
  }
  return std::optional<bool>{};
}

}  // namespace

namespace {

// Whether q (non-zero) is c1·x^(v + n) + c0·x^v with n ≥ 1, v its valuation: the scan between the
// two ends stops at the first other non-zero coefficient, with a poll every 2^16.
std::expected<bool, BudgetError> ub_is_binomial(const fmpz_poly_struct* q, slong v) {
  if (q->length - 1 <= v) return false;
  for (slong i = v + 1; i + 1 < q->length; ++i) {
    if ((i - v) % 65536 == 0) {
      if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
    }
    if (!fmpz_is_zero(q->coeffs + i)) return false;
  }
  return true;
}

// gcd(a, b) for two binomials c1·x^(v + n) + c0·x^v, as fmpz_poly_gcd gives it: the gcd of the
// contents times x^min(v) times the closed form of the primitive gcd (binomial_pair_gcd: x^g − u,
// g = gcd(n_a, n_b), written d·x^g − n for u = n/d, or 1). Nothing when a or b is no such binomial.
std::expected<std::optional<FlintPoly>, BudgetError> ub_binomial_gcd(const fmpz_poly_struct* pa,
                                                                      const fmpz_poly_struct* pb) {
  const slong va = ub_valuation(pa), vb = ub_valuation(pb);
  for (const auto& [q, v] : {std::pair{pa, va}, std::pair{pb, vb}}) {
    auto binomial = ub_is_binomial(q, v);
    if (!binomial) return std::unexpected(binomial.error());
    if (!*binomial) return std::optional<FlintPoly>();
  }
  const auto root = [](const fmpz_poly_struct* q, slong v) {  // −c0/c1
    BigRat r;
    fmpz_get_mpz(mpq_numref(r.get()), q->coeffs + v);
    fmpz_get_mpz(mpq_denref(r.get()), q->coeffs + q->length - 1);
    mpz_neg(mpq_numref(r.get()), mpq_numref(r.get()));
    mpq_canonicalize(r.get());
    return r;
  };
  const auto h = binomial_pair_gcd(static_cast<std::uint64_t>(pa->length - 1 - va), root(pa, va),
                                   static_cast<std::uint64_t>(pb->length - 1 - vb), root(pb, vb));
  FlintInt content, cb;
  fmpz_gcd(content.get(), pa->coeffs + va, pa->coeffs + pa->length - 1);
  fmpz_gcd(cb.get(), pb->coeffs + vb, pb->coeffs + pb->length - 1);
  fmpz_gcd(content.get(), content.get(), cb.get());
  FlintPoly out;
  const slong shift = std::min(va, vb);
  if (!h) {
    if (auto zero = ub_zero_of_length(out.get(), shift + 1); !zero) return std::unexpected(zero.error());
    fmpz_set(out.get()->coeffs + shift, content.get());
    return std::optional<FlintPoly>(std::move(out));
  }
  FlintInt n, d;
  fmpz_set_mpz(n.get(), mpq_numref(h->root.get()));
  fmpz_set_mpz(d.get(), mpq_denref(h->root.get()));
  fmpz_neg(n.get(), n.get());
  fmpz_mul(n.get(), n.get(), content.get());
  fmpz_mul(d.get(), d.get(), content.get());
  const slong top = shift + static_cast<slong>(h->degree);
  if (auto zero = ub_zero_of_length(out.get(), top + 1); !zero) return std::unexpected(zero.error());
  fmpz_set(out.get()->coeffs + top, d.get());
  fmpz_set(out.get()->coeffs + shift, n.get());
  return std::optional<FlintPoly>(std::move(out));
}

}  // namespace

namespace {

// The greatest degree of the cofactor c in c·(h·x^n + l) that cofactor_binomial_primitive_gcd
// takes: its gcds and products of such cofactors are dense and unpolled, well below a millisecond.
constexpr std::uint64_t kUbCofactorDegree = 1024;

// t / x^v(t) = c·(h·x^n + l) with c primitive, positive at its leading coefficient and of degree
// below n, and h, l non-zero integers.
struct UbCofactorBinomial {
  FlintPoly c;
  std::uint64_t n = 0;
  FlintInt h, l;
};

// The shape of t (terms ascending, non-zero coefficients), read off its terms: c·l fills the
// lower half and c·h·x^n the upper one, the same exponents n apart with coefficients in the one
// ratio h/l. Nothing for any other t, or a cofactor of degree above kUbCofactorDegree.
std::optional<UbCofactorBinomial> ub_cofactor_binomial(const SparseUniTerms& t) {
  if (t.size() < 2 || t.size() % 2 != 0) return std::nullopt;
  const std::size_t k = t.size() / 2;
  const std::uint64_t v = t.front().first;
  if (t[k - 1].first - v > kUbCofactorDegree) return std::nullopt;
  const fmpz* l0 = t.front().second.get();
  const fmpz* h0 = t[k].second.get();
  FlintInt lhs, rhs;
  for (std::size_t i = 0; i < k; ++i) {
    if (t[k + i].first - t[k].first != t[i].first - v) return std::nullopt;
    // Coefficients in one ratio: H_i·L_0 = L_i·H_0.
    fmpz_mul(lhs.get(), t[k + i].second.get(), l0);
    fmpz_mul(rhs.get(), t[i].second.get(), h0);
    if (!fmpz_equal(lhs.get(), rhs.get())) return std::nullopt;
  }
  UbCofactorBinomial out;
  out.n = t[k].first - v;
  for (std::size_t i = 0; i < k; ++i) fmpz_poly_set_coeff_fmpz(out.c.get(), static_cast<slong>(t[i].first - v), t[i].second.get());
  FlintPoly primitive;
  fmpz_poly_primitive_part(primitive.get(), out.c.get());  // positive leading coefficient
  out.c = std::move(primitive);
  // h = H_0/c(0) and l = L_0/c(0), integers by Gauss's lemma (c is primitive).
  const fmpz* c0 = out.c.get()->coeffs;
  if (!fmpz_divisible(h0, c0) || !fmpz_divisible(l0, c0)) return std::nullopt;
  fmpz_divexact(out.h.get(), h0, c0);
  fmpz_divexact(out.l.get(), l0, c0);
  return out;
}

// The terms of h·x^n + l.
SparseUniTerms ub_binomial_terms(const FlintInt& l, std::uint64_t n, const FlintInt& h) {
  SparseUniTerms out;
  out.emplace_back(0, l);
  out.emplace_back(n, h);
  return out;
}

// The primitive gcd of the binomial b (terms ascending, from x^0) and c (c(0) ≠ 0); nothing
// when it is not proved.
std::expected<std::optional<FlintPoly>, BudgetError> ub_gcd_with_binomial(const SparseUniTerms& b, const FlintPoly& c) {
  if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
  if (c.degree() <= 0) {
    FlintPoly one;
    fmpz_poly_one(one.get());
    return std::optional<FlintPoly>(std::move(one));
  }
  return sparse_dense_primitive_gcd(b, c);
}

// a / d for d dividing a exactly (both primitive, small); nothing when it does not.
std::optional<FlintPoly> ub_exact_quotient(const FlintPoly& a, const FlintPoly& d) {
  FlintPoly q;
  if (!fmpz_poly_divides(q.get(), a.get(), d.get())) return std::nullopt;
  return q;
}

}  // namespace

std::expected<std::optional<SparseUniTerms>, BudgetError> cofactor_binomial_primitive_gcd(const SparseUniTerms& f,
                                                                                         const SparseUniTerms& g) {
  const auto sf = ub_cofactor_binomial(f);
  if (!sf) return std::optional<SparseUniTerms>();
  const auto sg = ub_cofactor_binomial(g);
  if (!sg) return std::optional<SparseUniTerms>();
  // F = h·x^n + l = h·(x^n − r), r = −l/h; B = gcd(F, G) = x^d − u, written den(u)·x^d − num(u).
  const auto root = [](const UbCofactorBinomial& s) {
    BigRat r;
    fmpz_get_mpz(mpq_numref(r.get()), s.l.get());
    fmpz_get_mpz(mpq_denref(r.get()), s.h.get());
    mpz_neg(mpq_numref(r.get()), mpq_numref(r.get()));
    mpq_canonicalize(r.get());
    return r;
  };
  const std::optional<BinomialGcd> common = binomial_pair_gcd(sf->n, root(*sf), sg->n, root(*sg));
  SparseUniTerms b;
  if (common) {
    FlintInt num, den;
    fmpz_set_mpz(num.get(), mpq_numref(common->root.get()));
    fmpz_neg(num.get(), num.get());
    fmpz_set_mpz(den.get(), mpq_denref(common->root.get()));
    b = ub_binomial_terms(num, common->degree, den);
  }
  // gcd(c_g, P) = gcd(c_g, F)/gcd(c_g, B): F is squarefree, so both are products of distinct
  // irreducible factors of F, and those of B are among those of gcd(c_g, F).
  const auto part = [&](const FlintPoly& c, const UbCofactorBinomial& other)
      -> std::expected<std::optional<FlintPoly>, BudgetError> {
    auto with_other = ub_gcd_with_binomial(ub_binomial_terms(other.l, other.n, other.h), c);
    if (!with_other || !*with_other || !common) return with_other;
    auto with_b = ub_gcd_with_binomial(b, c);
    if (!with_b || !*with_b) return with_b;
    return ub_exact_quotient(**with_other, **with_b);
  };
  auto pg = part(sg->c, *sf);  // gcd(c_g, P)
  if (!pg || !*pg) return pg ? std::expected<std::optional<SparseUniTerms>, BudgetError>(std::optional<SparseUniTerms>())
                             : std::unexpected(pg.error());
  auto qf = part(sf->c, *sg);  // gcd(c_f, Q)
  if (!qf || !*qf) return qf ? std::expected<std::optional<SparseUniTerms>, BudgetError>(std::optional<SparseUniTerms>())
                             : std::unexpected(qf.error());
  if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
  // e = gcd(c_f·gcd(c_g, P), c_g·gcd(c_f, Q)): of degree at most 2·kUbCofactorDegree.
  FlintPoly left, right, e;
  fmpz_poly_mul(left.get(), sf->c.get(), (*pg)->get());
  fmpz_poly_mul(right.get(), sg->c.get(), (*qf)->get());
  fmpz_poly_gcd(e.get(), left.get(), right.get());
  fmpz_poly_primitive_part(e.get(), e.get());
  // B·e, both primitive with positive leading coefficients, and so is their product (Gauss).
  SparseUniTerms out;
  const fmpz_poly_struct* pe = e.get();
  if (!common) {
    for (slong i = 0; i < pe->length; ++i) {
      if (fmpz_is_zero(pe->coeffs + i)) continue;
      FlintInt c;
      fmpz_set(c.get(), pe->coeffs + i);
      out.emplace_back(static_cast<std::uint64_t>(i), std::move(c));
    }
    return std::optional<SparseUniTerms>(std::move(out));
  }
  const std::uint64_t d = b.back().first;
  if (d <= static_cast<std::uint64_t>(pe->length)) {
    // The two halves overlap: a product of small dense polynomials.
    FlintPoly dense, product;
    for (const auto& [k, c] : b) fmpz_poly_set_coeff_fmpz(dense.get(), static_cast<slong>(k), c.get());
    fmpz_poly_mul(product.get(), dense.get(), e.get());
    for (slong i = 0; i < product.get()->length; ++i) {
      if (fmpz_is_zero(product.get()->coeffs + i)) continue;
      FlintInt c;
      fmpz_set(c.get(), product.get()->coeffs + i);
      out.emplace_back(static_cast<std::uint64_t>(i), std::move(c));
    }
    return std::optional<SparseUniTerms>(std::move(out));
  }
  for (const auto& [k, bc] : b) {
    for (slong i = 0; i < pe->length; ++i) {
      if (fmpz_is_zero(pe->coeffs + i)) continue;
      FlintInt c;
      fmpz_mul(c.get(), pe->coeffs + i, bc.get());
      out.emplace_back(k + static_cast<std::uint64_t>(i), std::move(c));
    }
  }
  return std::optional<SparseUniTerms>(std::move(out));
}

namespace {

// The non-zero terms of q from x^v(q) on, or nothing once they pass `most`; a poll every 2^16
// coefficients.
std::expected<std::optional<SparseUniTerms>, BudgetError> ub_few_terms(const fmpz_poly_struct* q, std::size_t most) {
  SparseUniTerms out;
  for (slong i = 0; i < q->length; ++i) {
    if (i % 65536 == 65535) {
      if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
    }
    if (fmpz_is_zero(q->coeffs + i)) continue;
    if (out.size() == most) return std::optional<SparseUniTerms>();
    FlintInt c;
    fmpz_set(c.get(), q->coeffs + i);
    out.emplace_back(static_cast<std::uint64_t>(i), std::move(c));
  }
  return std::optional<SparseUniTerms>(std::move(out));
}

}  // namespace

std::expected<FlintPoly, BudgetError> gcd_unbalanced_checked(const FlintPoly& a, const FlintPoly& b) {
  const fmpz_poly_struct* pa = a.get();
  const fmpz_poly_struct* pb = b.get();
  if (pa->length == 0 || pb->length == 0) return gcd_checked(a, b);
  // Two binomials: Euclid's algorithm on the exponents, in closed form, whatever the degrees.
  if (auto h = ub_binomial_gcd(pa, pb); !h) return std::unexpected(h.error());
  else if (*h) return std::move(**h);
  const slong va = ub_valuation(pa), vb = ub_valuation(pb);
  const bool a_long = pa->length - va >= pb->length - vb;
  const fmpz_poly_struct* lp = a_long ? pa : pb;
  const fmpz_poly_struct* sp = a_long ? pb : pa;
  const slong vl = a_long ? va : vb, vs = a_long ? vb : va;
  const slong long_len = lp->length - vl, short_len = sp->length - vs;
  // Binomials times cofactors of low degree, both: the gcd from the binomials' closed form and
  // gcds of the cofactors, without a dense gcd of the long operands.
  if (long_len >= kUbLongLength) {
    const std::size_t most = 2 * (kUbCofactorDegree + 1);
    auto ta = ub_few_terms(pa, most);
    if (!ta) return std::unexpected(ta.error());
    auto tb = *ta ? ub_few_terms(pb, most) : std::expected<std::optional<SparseUniTerms>, BudgetError>();
    if (!tb) return std::unexpected(tb.error());
    if (*ta && *tb) {
      auto h = cofactor_binomial_primitive_gcd(**ta, **tb);
      if (!h) return std::unexpected(h.error());
      if (*h) {
        // The gcd of the contents, from the terms.
        FlintInt content;
        for (const SparseUniTerms* t : {&**ta, &**tb})
          for (const auto& [e, c] : *t) fmpz_gcd(content.get(), content.get(), c.get());
        FlintPoly out;
        const slong shift = std::min(va, vb);
        if (auto zero = ub_zero_of_length(out.get(), static_cast<slong>((*h)->back().first) + shift + 1); !zero)
          return std::unexpected(zero.error());
        for (const auto& [e, c] : **h) fmpz_mul(out.get()->coeffs + static_cast<slong>(e) + shift, c.get(), content.get());
        _fmpz_poly_normalise(out.get());
        return out;
      }
    }
  }
  if (long_len < kUbLongLength || short_len > kUbShortLength) return gcd_checked(a, b);

  // The terms of the long operand, when the reduction of them all modulo the short one costs
  // less than the dense gcd's reduction of the whole length at one prime (about 10 ns per
  // coefficient and bit of its length's logarithm).
  SparseUniTerms terms;
  const std::size_t most = static_cast<std::size_t>(long_len / 16);
  for (slong i = vl; i < lp->length; ++i) {
    if ((i - vl) % 65536 == 0) {
      if (auto poll = ub_poll(); !poll) return std::unexpected(poll.error());
    }
    if (fmpz_is_zero(lp->coeffs + i)) continue;
    if (terms.size() == most) return gcd_checked(a, b);
    FlintInt c;
    fmpz_set(c.get(), lp->coeffs + i);
    terms.emplace_back(static_cast<std::uint64_t>(i), std::move(c));
  }
  const double dense_seconds = 1e-8 * static_cast<double>(long_len) * std::log2(static_cast<double>(long_len));
  if (sparse_reduction_seconds(terms, static_cast<std::uint64_t>(short_len - 1)) > dense_seconds) return gcd_checked(a, b);

  // gcd = gcd of the contents · gcd of the primitive parts · the common power of x.
  FlintInt content;
  fmpz_poly_content(content.get(), sp);
  for (const auto& [e, c] : terms) fmpz_gcd(content.get(), content.get(), c.get());
  const slong shift = std::min(va, vb);
  const auto finish = [&](const FlintPoly& primitive) {
    FlintPoly out;
    fmpz_poly_scalar_mul_fmpz(out.get(), primitive.get(), content.get());
    fmpz_poly_shift_left(out.get(), out.get(), shift);
    return out;
  };
  FlintPoly one;
  fmpz_poly_one(one.get());
  if (short_len == 1) return finish(one);

  // A candidate is proved to divide l by its exact remainder, never by FLINT's division, whose
  // quotient by a polynomial that does not divide l grows without bound.
  // The long operand is dense here: its quotient by the candidate modulo primes comes before
  // the exact remainder over Q.
  auto primitive = ub_modular_gcd(terms, sp, vs, [&](const FlintPoly& h) -> std::expected<bool, BudgetError> {
    auto sparse_ok = sparse_remainder_vanishes(terms, h);
    if (!sparse_ok) return std::unexpected(sparse_ok.error());
    if (*sparse_ok) return **sparse_ok;
    auto dense_ok = ub_dense_divides(lp, h.get());
    if (!dense_ok) return std::unexpected(dense_ok.error());
    if (*dense_ok) return **dense_ok;
    return sparse_remainder_vanishes_over_q(terms, h);
  });
  if (!primitive) return std::unexpected(primitive.error());
  if (*primitive) return finish(**primitive);
  return gcd_checked(a, b);
}

}  // namespace talvoro
