#include "poly/gcd_images.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include <flint/fmpz.h>
#include <flint/fmpz_mod.h>
#include <flint/nmod.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_cost.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

namespace gcd_images_detail {

// Extra points every recurrence must hold for beyond twice its length before the points stop.
constexpr std::uint64_t kSurplusPoints = 3;
// Univariate gcds of images of this many coefficients or more are admitted.
constexpr double kClockedLength = 8192;
// Divisions of the remainder sequence taken one at a time before a half-gcd finishes it, and the
// reference machine's time of one by a short quotient, per coefficient of the dividend and of the
// quotient (FLINT's basecase division).
constexpr int kEuclidSteps = 12;
constexpr double kShortDivisionSeconds = 6e-9;
// The largest prime factor of p − 1 that the discrete logarithms accept. FLINT's Pohlig-Hellman
// logarithm works through each prime factor q of p − 1 in about q/17 products, not √q: 20 ms a
// logarithm for q near 2^26 (one coefficient's logarithms ran 0.35 s without a checkpoint), 0.1 ms for q near
// 2^18. Primes above 2^30 whose p − 1 has no factor beyond 2^18 are common (about half of
// them near 2^30, one in 80 near 2^61, found in a few milliseconds).
constexpr std::uint64_t kLargestLogFactor = std::uint64_t{1} << 18;
// The reference machine's time of FLINT's root finding of a split polynomial of degree l over
// a word prime (measured 8 ms at l = 250, 0.33 s at l = 8000), admitted from this degree on.
double roots_seconds(double l) { return 4e-6 * l * std::log2(l + 2.0); }
constexpr slong kClockedRoots = 64;

class NPoly {
 public:
  explicit NPoly(ulong p) { nmod_poly_init(p_, p); }
  ~NPoly() { nmod_poly_clear(p_); }
  NPoly(const NPoly&) = delete;
  NPoly& operator=(const NPoly&) = delete;
  nmod_poly_struct* get() { return p_; }
  const nmod_poly_struct* get() const { return p_; }

 private:
  nmod_poly_t p_;
};

class BerlekampMassey {
 public:
  explicit BerlekampMassey(ulong p) { nmod_berlekamp_massey_init(b_, p); }
  ~BerlekampMassey() { nmod_berlekamp_massey_clear(b_); }
  BerlekampMassey(const BerlekampMassey&) = delete;
  BerlekampMassey& operator=(const BerlekampMassey&) = delete;
  nmod_berlekamp_massey_struct* get() { return b_; }

 private:
  nmod_berlekamp_massey_t b_;
};

class DiscreteLog {
 public:
  explicit DiscreteLog(std::uint64_t p) {
    fmpz_mod_discrete_log_pohlig_hellman_init(l_);
    fmpz_t q;
    fmpz_init_set_ui(q, p);
    fmpz_mod_discrete_log_pohlig_hellman_precompute_prime(l_, q);
    fmpz_clear(q);
  }
  ~DiscreteLog() { fmpz_mod_discrete_log_pohlig_hellman_clear(l_); }
  DiscreteLog(const DiscreteLog&) = delete;
  DiscreteLog& operator=(const DiscreteLog&) = delete;
  ulong root() { return fmpz_get_ui(fmpz_mod_discrete_log_pohlig_hellman_primitive_root(l_)); }
  // e in [0, p − 2] with root^e = y, y non-zero.
  ulong log(ulong y) {
    fmpz_t a, x;
    fmpz_init_set_ui(a, y);
    fmpz_init(x);
    fmpz_mod_discrete_log_pohlig_hellman_run(x, l_, a);
    const ulong out = fmpz_get_ui(x);
    fmpz_clear(a);
    fmpz_clear(x);
    return out;
  }

 private:
  fmpz_mod_discrete_log_pohlig_hellman_t l_;
};

// An operand at a point: (exponent of x1, value) with the exponents ascending and repeated
// exponents allowed (the terms of one exponent of x1 add up).
using PointValues = std::vector<std::pair<std::uint32_t, ulong>>;

// The dense polynomial in x1 of the values.
void dense_of_values(nmod_poly_struct* out, const PointValues& values) {
  nmod_poly_zero(out);
  for (const auto& [e, v] : values) {
    if (v == 0) continue;
    const ulong c = nmod_poly_get_coeff_ui(out, static_cast<slong>(e));
    nmod_poly_set_coeff_ui(out, static_cast<slong>(e), nmod_add(c, v, out->mod));
  }
}

// Whether one FLINT call estimated at `seconds` on the reference machine may run now: rescaled to
// the running machine, admitted while twice it ends within the bound every budgeted call keeps
// (2·L + 100 ms, less 10 ms). A checkpoint first; a refusal is parked on the thread.
bool admit_call(double seconds) {
  if (!interp_checkpoint()) return false;
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  if (!frame || !frame->wall_limit) return true;
  const double u = seconds * flint_speed_ratio();
  const double limit = std::chrono::duration<double>(*frame->wall_limit).count();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame->start).count();
  if (elapsed + 2.0 * u <= 2.0 * limit + 0.09) return true;
  const auto to_ns = [](double v) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(v, 3e9)));
  };
  pending_budget_error_slot() = BudgetError(BudgetError::WallClock{*frame->wall_limit, to_ns(elapsed), to_ns(u)});
  return false;
}

// The reference machine's times of FLINT's steps on polynomials of n coefficients modulo a word
// prime: a product modulo s (a squaring of the powering) about 2.6·10⁻⁸·n·log2(n) s, a division
// about twice a product, a half-gcd 2.5·10⁻⁸·n·log2(n)² s on dense operands.
double mulmod_seconds(double n) { return 2.6e-8 * n * std::log2(n + 2.0); }
double half_gcd_seconds(double n) {
  const double lg = std::log2(n + 2.0);
  return 2.5e-8 * n * lg * lg;
}

// x^e mod s (inverse: the inverse series of s reversed), one squaring at a time from the top bit
// of e, each polled and, past kClockedLength coefficients, admitted; false at a stop.
bool powmod_x_polled(nmod_poly_struct* out, ulong e, const nmod_poly_struct* s, const nmod_poly_struct* inverse) {
  const slong len = s->length;
  NPoly square(s->mod.n);
  nmod_poly_one(out);
  for (int bit = FLINT_BITS - 1; bit >= 0; --bit) {
    if (out->length > 1 || (out->length == 1 && out->coeffs[0] != 1)) {
      if (len >= kClockedLength ? !admit_call(mulmod_seconds(static_cast<double>(len))) : !interp_checkpoint())
        return false;
      nmod_poly_mulmod_preinv(square.get(), out, out, s, inverse);
      nmod_poly_swap(out, square.get());
    }
    if ((e >> bit) & 1) {
      nmod_poly_shift_left(out, out, 1);
      if (out->length >= len) nmod_poly_rem(out, out, s);
    }
  }
  return true;
}

// The values reduced modulo s (non-zero): each power of x1 at or past deg s by repeated squaring
// modulo s, never writing the operand densely; false at a stop (parked).
bool reduced_of_values(nmod_poly_struct* out, const PointValues& values, const nmod_poly_struct* s) {
  const slong len = s->length;
  NPoly reversed(s->mod.n), inverse(s->mod.n), power(s->mod.n);
  nmod_poly_reverse(reversed.get(), s, len);
  nmod_poly_inv_series(inverse.get(), reversed.get(), len);
  nmod_poly_zero(out);
  std::size_t i = 0;
  while (i < values.size()) {
    const std::uint32_t e = values[i].first;
    ulong v = 0;
    for (; i < values.size() && values[i].first == e; ++i) v = nmod_add(v, values[i].second, s->mod);
    if (v == 0) continue;
    if (static_cast<slong>(e) < len - 1) {
      const ulong c = nmod_poly_get_coeff_ui(out, static_cast<slong>(e));
      nmod_poly_set_coeff_ui(out, static_cast<slong>(e), nmod_add(c, v, s->mod));
      continue;
    }
    if (!powmod_x_polled(power.get(), e, s, inverse.get())) return false;
    nmod_poly_scalar_addmul_nmod(out, power.get(), v);
  }
  return true;
}

// The monic gcd of two operands given by their values at a point; [0] when an operand marked
// long is to be reduced modulo another that vanishes there, or when the gcd is refused.
FpPoly gcd_of_values(const PointValues& f, const PointValues& g, bool long_f, bool long_g, ulong p) {
  NPoly a(p), b(p), h(p);
  if (long_f || long_g) {
    const PointValues& short_values = long_f ? g : f;
    const PointValues& long_values = long_f ? f : g;
    // The short operand written densely and the inverse series of its reversal (Newton's
    // iteration, a few products of its length) are one unpolled stretch; of a short operand of
    // millions of coefficients (tall in x1 too, a Kronecker plan's main variable) it ran 0.3 to
    // 1.3 s past budgets of 50 to 200 ms. Admitted first by its estimate.
    if (!short_values.empty()) {
      const double n = static_cast<double>(short_values.back().first) + 1.0;
      if (n >= kClockedLength && !admit_call(4e-9 * n + 3.0 * mulmod_seconds(n))) return FpPoly{0};
    }
    dense_of_values(a.get(), short_values);
    if (a.get()->length == 0) return FpPoly{0};
    if (!reduced_of_values(b.get(), long_values, a.get())) return FpPoly{0};
  } else {
    dense_of_values(a.get(), f);
    dense_of_values(b.get(), g);
  }
  if (std::max(a.get()->length, b.get()->length) >= kClockedLength) {
    // Remainders one division at a time (each a product's time) while they halve the length;
    // the half-gcd of the rest admitted.
    nmod_poly_struct* x = a.get();
    nmod_poly_struct* y = b.get();
    if (x->length < y->length) std::swap(x, y);
    NPoly r(p);
    while (y->length >= kClockedLength && 2 * y->length <= x->length) {
      if (!admit_call(2.0 * mulmod_seconds(static_cast<double>(x->length)))) return FpPoly{0};
      nmod_poly_rem(r.get(), x, y);
      nmod_poly_swap(x, r.get());
      std::swap(x, y);
    }
    // Images that share a factor of nearly their degree (the common factor of a tall gcd, at most
    // points) end their remainder sequence after a few divisions, each but the first by a short
    // quotient: 42 857 of 48 559 in x, 16 such gcds in 0.18 s where a half-gcd's estimate is 0.3 s
    // each. A few divisions go first, each admitted by its own cost: a product's time, or about
    // the length times the quotient's for a short one; their waste where the sequence goes on
    // is a small part of the half-gcd that finishes it.
    for (int step = 0; step < kEuclidSteps && y->length >= kClockedLength; ++step) {
      const double quotient = static_cast<double>(x->length - y->length + 1);
      const double n = static_cast<double>(x->length);
      if (!admit_call(std::min(2.0 * mulmod_seconds(n), kShortDivisionSeconds * n * quotient))) return FpPoly{0};
      nmod_poly_rem(r.get(), x, y);
      nmod_poly_swap(x, r.get());
      std::swap(x, y);
    }
    // x, y now hold the pair to finish (in a and b, in some order); a y this much shorter than
    // x costs one division more.
    if (y->length >= kClockedLength) {
      if (!admit_call(half_gcd_seconds(static_cast<double>(y->length)) +
                      2.0 * mulmod_seconds(static_cast<double>(x->length))))
        return FpPoly{0};
    } else if (x->length >= kClockedLength) {
      if (!admit_call(2.0 * mulmod_seconds(static_cast<double>(x->length)))) return FpPoly{0};
    }
  }
  nmod_poly_gcd(h.get(), a.get(), b.get());
  if (h.get()->length == 0) return FpPoly{0};
  nmod_poly_make_monic(h.get(), h.get());
  return FpPoly(h.get()->coeffs, h.get()->coeffs + h.get()->length);
}

// The values of poly's terms at a point of x2 … xn (entries past the point count as 0).
PointValues values_at(const MultiPolyFp& poly, std::span<const std::uint64_t> point, nmod_t mod) {
  PointValues out;
  out.reserve(poly.terms.size());
  for (const auto& [e, c] : poly.terms) {
    ulong t = c % mod.n;
    for (std::size_t j = 1; j < e.size() && t != 0; ++j) {
      if (e[j] == 0) continue;
      const ulong v = j - 1 < point.size() ? point[j - 1] % mod.n : 0;
      t = nmod_mul(t, nmod_pow_ui(v, e[j], mod), mod);
    }
    out.emplace_back(e.empty() ? 0 : e[0], t);
  }
  return out;
}

// A term on the Kronecker points: its value at the j-th point is cur·β^j.
struct Walker {
  std::uint32_t x1 = 0;
  ulong cur = 0;
  ulong beta = 1;
};

std::vector<Walker> walkers_of(const MultiPolyFp& poly, std::span<const ulong> shifts, std::span<const ulong> bases,
                               nmod_t mod) {
  std::vector<Walker> out;
  out.reserve(poly.terms.size());
  for (const auto& [e, c] : poly.terms) {
    Walker w{e.empty() ? 0u : e[0], c % mod.n, 1};
    for (std::size_t j = 1; j < e.size(); ++j) {
      if (e[j] == 0) continue;
      w.cur = nmod_mul(w.cur, nmod_pow_ui(shifts[j - 1], e[j], mod), mod);
      w.beta = nmod_mul(w.beta, nmod_pow_ui(bases[j - 1], e[j], mod), mod);
    }
    out.push_back(w);
  }
  return out;
}

// The values at the current point, and every walker moved to the next one.
PointValues step(std::vector<Walker>& walkers, nmod_t mod) {
  PointValues out;
  out.reserve(walkers.size());
  for (Walker& w : walkers) {
    out.emplace_back(w.x1, w.cur);
    w.cur = nmod_mul(w.cur, w.beta, mod);
  }
  return out;
}

ulong sum_of(const PointValues& v, nmod_t mod) {
  ulong s = 0;
  for (const auto& [e, c] : v) s = nmod_add(s, c, mod);
  return s;
}

// The terms (exponent in the Kronecker range, coefficient c' at the shifted points) of a
// sequence a_0, a_1, … whose minimal polynomial is v (degree L, its roots the β of the terms);
// nothing when v does not split into L distinct roots of F_p of logarithm below `span`, or at a
// stop (parked on the thread). The root finding is admitted by its estimate, and every
// logarithm is a checkpoint.
std::optional<std::vector<std::pair<ulong, ulong>>> terms_of_sequence(const nmod_poly_struct* v,
                                                                      std::span<const ulong> a, DiscreteLog& logs,
                                                                      std::uint64_t span, nmod_t mod) {
  const slong l = v->length - 1;
  if (l <= 0) return std::vector<std::pair<ulong, ulong>>{};
  if (l >= kClockedRoots ? !admit_call(roots_seconds(static_cast<double>(l))) : !interp_checkpoint())
    return std::nullopt;
  NPoly monic(mod.n);
  nmod_poly_make_monic(monic.get(), v);
  nmod_poly_factor_t roots;
  nmod_poly_factor_init(roots);
  nmod_poly_roots(roots, monic.get(), 0);
  std::vector<ulong> betas;
  for (slong i = 0; i < roots->num; ++i) {
    const nmod_poly_struct* r = roots->p + i;
    if (r->length != 2) continue;
    // x − β, monic.
    betas.push_back(nmod_neg(r->coeffs[0], mod));
  }
  nmod_poly_factor_clear(roots);
  if (static_cast<slong>(betas.size()) != l) return std::nullopt;
  std::vector<std::pair<ulong, ulong>> out;
  out.reserve(betas.size());
  std::vector<ulong> q(static_cast<std::size_t>(l));
  const ulong* m = monic.get()->coeffs;
  for (ulong beta : betas) {
    if (beta == 0 || !interp_checkpoint()) return std::nullopt;
    const ulong k = logs.log(beta);
    if (k >= span) return std::nullopt;
    // q = monic / (x − β) by synthetic division, from the top.
    q[static_cast<std::size_t>(l - 1)] = 1;
    for (slong j = l - 1; j > 0; --j)
      q[static_cast<std::size_t>(j - 1)] = nmod_add(m[j], nmod_mul(beta, q[static_cast<std::size_t>(j)], mod), mod);
    ulong num = 0, den = 0;
    for (slong j = l - 1; j >= 0; --j) {
      num = nmod_add(num, nmod_mul(q[static_cast<std::size_t>(j)], a[static_cast<std::size_t>(j)], mod), mod);
      den = nmod_add(nmod_mul(den, beta, mod), q[static_cast<std::size_t>(j)], mod);
    }
    if (den == 0) return std::nullopt;
    const ulong c = nmod_mul(num, nmod_inv(den, mod), mod);
    if (c == 0) return std::nullopt;
    out.emplace_back(k, c);
  }
  return out;
}

}  // namespace gcd_images_detail

FpPoly nmod_image_gcd(const MultiPolyFp& f, const MultiPolyFp& g, std::span<const std::uint64_t> point, bool long_f,
                      bool long_g) {
  using namespace gcd_images_detail;
  nmod_t mod;
  nmod_init(&mod, f.modulus);
  return gcd_of_values(values_at(f, point, mod), values_at(g, point, mod), long_f, long_g, f.modulus);
}

std::optional<std::uint64_t> kronecker_span(std::span<const std::uint32_t> tail_bounds) {
  unsigned __int128 span = 1;
  for (std::uint32_t b : tail_bounds) {
    span *= static_cast<unsigned __int128>(b) + 1;
    if (span >= (static_cast<unsigned __int128>(1) << 62)) return std::nullopt;
  }
  return static_cast<std::uint64_t>(span);
}

bool kronecker_prime_suits(std::uint64_t p, std::uint64_t span) {
  if (p < 3 || p - 1 <= span || !n_is_prime(p)) return false;
  n_factor_t factors;
  n_factor_init(&factors);
  n_factor(&factors, p - 1, 1);
  for (int i = 0; i < factors.num; ++i)
    if (factors.p[i] > gcd_images_detail::kLargestLogFactor) return false;
  return true;
}

std::expected<std::pair<MultiPolyFp, std::int64_t>, KroneckerImageFailure> kronecker_gcd_image(
    const KroneckerImageRequest& request) {
  using namespace gcd_images_detail;
  const auto failed = std::unexpected(KroneckerImageFailure::Failed);
  const MultiPolyFp& f = *request.f;
  const MultiPolyFp& g = *request.g;
  const ulong p = f.modulus;
  const std::size_t m = request.tail_bounds.size();
  const std::optional<std::uint64_t> span = kronecker_span(request.tail_bounds);
  if (!span || p - 1 <= *span) return failed;
  nmod_t mod;
  nmod_init(&mod, p);
  DiscreteLog logs(p);
  const ulong omega = logs.root();
  // Weights, bases ω^(K_i) and shifts ρ_i.
  std::vector<std::uint64_t> weights(m);
  std::vector<ulong> bases(m);
  std::uint64_t weight = 1;
  for (std::size_t i = 0; i < m; ++i) {
    weights[i] = weight;
    bases[i] = nmod_pow_ui(omega, weight, mod);
    weight *= std::uint64_t{request.tail_bounds[i]} + 1;
  }
  std::uint64_t state = (p * 0x9E3779B97F4A7C15ull) ^ (request.seed + 0x2545F4914F6CDD1Dull);
  if (state == 0) state = 0x9E3779B97F4A7C15ull;
  const std::vector<std::uint64_t> shifts = random_nonzero_residues(state, m, p);
  std::vector<Walker> wf = walkers_of(f, shifts, bases, mod), wg = walkers_of(g, shifts, bases, mod),
                      wgamma = walkers_of(*request.gamma, shifts, bases, mod);

  const std::uint64_t cap = 2 * std::max<std::uint64_t>(request.max_terms, 1) + kSurplusPoints;
  std::int64_t degree = -1;
  std::vector<std::vector<ulong>> sequences;                    // per coefficient of x1
  std::vector<std::unique_ptr<BerlekampMassey>> recurrences;  // made at a coefficient's first non-zero value
  for (std::uint64_t n = 0;; ++n) {
    if (!interp_checkpoint()) return std::unexpected(KroneckerImageFailure::Stopped);
    if (n >= cap) return failed;
    const PointValues vf = step(wf, mod), vg = step(wg, mod), vgamma = step(wgamma, mod);
    const ulong gamma = sum_of(vgamma, mod);
    if (gamma == 0) return failed;
    const FpPoly h = gcd_of_values(vf, vg, request.long_f, request.long_g, p);
    if (pending_budget_error_slot()) return std::unexpected(KroneckerImageFailure::Stopped);
    const std::int64_t d = fp_poly_degree(h);
    if (d < 0) return failed;
    if (n == 0) {
      degree = d;
      sequences.assign(static_cast<std::size_t>(d) + 1, {});
      recurrences.resize(static_cast<std::size_t>(d) + 1);
    } else if (d != degree) {
      // A point where the images share more than the gcd (or where a degree drops): these
      // points cannot all be images of one polynomial.
      return failed;
    }
    bool closed = true;
    for (std::size_t k = 0; k < sequences.size(); ++k) {
      const ulong v = nmod_mul(h[k], gamma, mod);
      sequences[k].push_back(v);
      if (!recurrences[k]) {
        if (v == 0) continue;
        recurrences[k] = std::make_unique<BerlekampMassey>(p);
        nmod_berlekamp_massey_add_zeros(recurrences[k]->get(), static_cast<slong>(n));
      }
      nmod_berlekamp_massey_add_point(recurrences[k]->get(), v);
      nmod_berlekamp_massey_reduce(recurrences[k]->get());
      const slong l = nmod_berlekamp_massey_V_poly(recurrences[k]->get())->length - 1;
      if (n + 1 < 2 * static_cast<std::uint64_t>(std::max<slong>(l, 1)) + kSurplusPoints) closed = false;
    }
    if (closed) break;
  }

  MultiPolyFp image;
  image.vars = f.vars;
  image.modulus = p;
  // 1/ρ^e for the unshifting, per term.
  std::vector<ulong> inverse_shifts(m);
  for (std::size_t i = 0; i < m; ++i) inverse_shifts[i] = nmod_inv(shifts[i], mod);
  for (std::size_t k = 0; k < sequences.size(); ++k) {
    if (!recurrences[k]) continue;
    if (!interp_checkpoint()) return std::unexpected(KroneckerImageFailure::Stopped);
    auto terms = terms_of_sequence(nmod_berlekamp_massey_V_poly(recurrences[k]->get()), sequences[k], logs, *span, mod);
    if (pending_budget_error_slot()) return std::unexpected(KroneckerImageFailure::Stopped);
    if (!terms) return failed;
    for (const auto& [kron, c] : *terms) {
      ExpVec e;
      e.push_back(static_cast<std::uint32_t>(k));
      ulong coefficient = c;
      for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t x = (kron / weights[i]) % (std::uint64_t{request.tail_bounds[i]} + 1);
        e.push_back(static_cast<std::uint32_t>(x));
        if (x != 0) coefficient = nmod_mul(coefficient, nmod_pow_ui(inverse_shifts[i], x, mod), mod);
      }
      trim_exponents(e);
      image.terms.emplace(std::move(e), coefficient);
    }
  }

  // The image at one more random point, against a gcd taken there.
  const std::vector<std::uint64_t> point = random_nonzero_residues(state, m, p);
  const PointValues vgamma = values_at(*request.gamma, point, mod);
  const ulong gamma = sum_of(vgamma, mod);
  if (gamma != 0) {
    const FpPoly h =
        gcd_of_values(values_at(f, point, mod), values_at(g, point, mod), request.long_f, request.long_g, p);
    if (pending_budget_error_slot()) return std::unexpected(KroneckerImageFailure::Stopped);
    if (fp_poly_degree(h) != degree) return failed;
    std::vector<ulong> expected(h.size());
    for (std::size_t k = 0; k < h.size(); ++k) expected[k] = nmod_mul(h[k], gamma, mod);
    for (const auto& [e, v] : values_at(image, point, mod))
      expected[e] = nmod_sub(expected[e], v, mod);
    for (ulong r : expected)
      if (r != 0) return failed;
  }
  return std::pair{std::move(image), degree};
}

}  // namespace talvoro
