#include "flint/factor_checked.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>
#include <flint/ulong_extras.h>

#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/nmod_steps.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

using FcStop = std::optional<BudgetError>;

// Degree and coefficient size up to which fmpz_poly_factor runs whole: a few milliseconds.
constexpr slong kFcDirectDegree = 64;
constexpr slong kFcDirectBits = 1024;
// Local factors beyond which the recombination is van Hoeij's (FLINT's own choice).
constexpr slong kFcVanHoeijCutoff = 8;
// Primes of good reduction compared before one is kept (FLINT's own number).
constexpr int kFcPrimes = 3;

// --- Checkpoints and estimates ----------------------------------------------------------------

FcStop fc_poll() {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto t = budget_tick(); !t) return BudgetError(t.error());
  if (auto m = check_memory(); !m) return m.error();
  return std::nullopt;
}

std::uint64_t fc_bytes(double bytes) {
  return bytes >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
}

// Before one FLINT call that no checkpoint reaches, estimated at `seconds` and at `bytes` of
// working memory: the memory checks (from 1 MiB on), then a checkpoint and the wall limit.
FcStop fc_admit(double seconds, double bytes) {
  if (bytes >= 1048576.0) {
    if (auto room = check_allocation(fc_bytes(bytes)); !room) return room.error();
  }
  const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::min(seconds, 3.0e9)));
  if (auto t = check_wall_estimate(estimate); !t) return BudgetError(t.error());
  return std::nullopt;
}

// The (half-)gcd of two polynomials of length n modulo a word-size prime: about 2.5·10⁻⁶·n s,
// measured with a margin for a shared machine; its working memory a few dozen words per
// coefficient.
double fc_gcd_seconds(slong n) { return 2.5e-6 * static_cast<double>(n) + 1e-5; }
double fc_nmod_bytes(slong n) { return 256.0 * static_cast<double>(n); }

// The stop of a modular step that answered false: the budget error it parked.
BudgetError fc_parked() {
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return *parked;
  return BudgetError(BudgetError::Cancelled{});
}

// --- Owned FLINT values -------------------------------------------------------------------------

class FcPrune {
 public:
  explicit FcPrune(slong degree) {
    zassenhaus_prune_init(z_);
    zassenhaus_prune_set_degree(z_, degree);
  }
  FcPrune(const FcPrune&) = delete;
  FcPrune& operator=(const FcPrune&) = delete;
  ~FcPrune() { zassenhaus_prune_clear(z_); }
  zassenhaus_prune_struct* get() noexcept { return z_; }

 private:
  zassenhaus_prune_t z_;
};

// --- Factorisation over the integers ---------------------------------------------------------------

// Bits of the largest coefficient of f.
slong fc_max_bits(const fmpz_poly_struct* f) {
  const slong b = _fmpz_vec_max_bits(f->coeffs, f->length);
  return b < 0 ? -b : b;
}

// The distinct-degree factorisation of f modulo one prime: the monic parts, the degree of the
// irreducible factors of each, and their number.
struct FcLocal {
  ulong p = 0;
  NmodFactorList parts;
  std::vector<slong> degrees;
  slong count = 0;
};

// Zassenhaus's algorithm for a primitive squarefree f of positive leading coefficient and
// length at least 5, appending its irreducible factors with multiplicity `exp` to `out`. Of
// three primes of good reduction, the one with the fewest local factors is kept (the last of
// equals); the degree patterns of all three prune the degrees a factor over ℤ can have, which
// may prove f irreducible before anything is lifted.
FcStop fc_zassenhaus(fmpz_poly_factor_struct* out, slong exp, const fmpz_poly_struct* f) {
  const slong len = f->length;
  const slong d = len - 1;
  FcPrune prune(d);
  std::unique_ptr<FcLocal> best;
  ulong p = 2;
  for (int good = 0; good < kFcPrimes; p = n_nextprime(p, 0)) {
    if (auto e = fc_admit(fc_gcd_seconds(len), fc_nmod_bytes(len))) return e;
    NmodPoly t(p);
    fmpz_poly_get_nmod_poly(t.p, f);
    if (t.p->length != len || t.p->coeffs[0] == 0) continue;
    NmodPoly dt(p), g(p);
    nmod_poly_derivative(dt.p, t.p);
    nmod_poly_gcd(g.p, t.p, dt.p);
    if (!nmod_poly_is_one(g.p)) continue;
    ++good;
    nmod_poly_make_monic(t.p, t.p);
    if (auto e = fc_admit(0.0, nmod_distinct_degree_bytes(static_cast<std::uint64_t>(d)))) return e;
    auto local = std::make_unique<FcLocal>();
    local->p = p;
    if (!nmod_distinct_degree_split(local->parts.f, local->degrees, t.p)) return fc_parked();
    zassenhaus_prune_start_add_factors(prune.get());
    for (slong i = 0; i < local->parts.f->num; ++i) {
      const slong k = local->degrees[static_cast<std::size_t>(i)];
      const slong c = nmod_poly_degree(local->parts.f->p + i) / k;
      local->count += c;
      for (slong j = 0; j < c; ++j) zassenhaus_prune_add_factor(prune.get(), k, 1);
    }
    zassenhaus_prune_end_add_factors(prune.get());
    if (!best || local->count <= best->count) best = std::move(local);
    if (best->count == 1 || zassenhaus_prune_must_be_irreducible(prune.get())) break;
  }
  if (best->count == 1 || zassenhaus_prune_must_be_irreducible(prune.get())) {
    fmpz_poly_factor_insert(out, f, exp);
    return std::nullopt;
  }

  // The local factors of the prime kept: each distinct-degree part split by equal degree.
  NmodFactorList local_factors;
  {
    FlintRandom random;
    for (slong i = 0; i < best->parts.f->num; ++i) {
      if (!nmod_equal_degree_split(local_factors.f, best->parts.f->p + i,
                                   best->degrees[static_cast<std::size_t>(i)], random.state))
        return fc_parked();
    }
  }

  // Lifting to p^a beyond twice the leading coefficient times Mignotte's bound on the
  // coefficients of a factor: work and memory grow with w = d·log2(p^a) bits, 4 bytes per bit
  // held at the peak. Measured at degrees 200 to 4 000 with coefficients of 8 to 60 000 bits
  // (products of random polynomials, ∏(x − i) + c):
  //   the lifting tree, about 6·10⁻⁸ s per bit (a quarter more per level of it);
  //   Zassenhaus's recombination, at most 2^(r−1) candidate products, each a trial division
  //   of about d·b bits (b the bits of f's coefficients): about 5·10⁻¹⁰ s per bit of those;
  //   van Hoeij's recombination (r above the cutoff), with its own lifting and the bounds on
  //   the coefficients of logarithmic derivatives: 0.7·10⁻⁷ to 7.7·10⁻⁷ s per bit of w, the
  //   larger figures for large coefficients, many local factors or p = 2; taken as 3·10⁻⁷
  //   (twice that for p = 2), within a factor of about two of every measurement.
  FlintInt bound;
  fmpz_poly_factor_mignotte(bound.get(), f);
  fmpz_mul(bound.get(), bound.get(), f->coeffs + d);
  fmpz_abs(bound.get(), bound.get());
  fmpz_mul_ui(bound.get(), bound.get(), 2);
  fmpz_add_ui(bound.get(), bound.get(), 1);
  const slong a = fmpz_clog_ui(bound.get(), best->p);
  const double work = static_cast<double>(d) * static_cast<double>(a) * std::log2(static_cast<double>(best->p));
  if (best->count > kFcVanHoeijCutoff) {
    const double per_bit = best->p == 2 ? 6e-7 : 3e-7;
    if (auto e = fc_admit(per_bit * work + 0.01, 4.0 * work)) return e;
    fmpz_poly_factor_van_hoeij(out, local_factors.f, f, exp, best->p);
    return std::nullopt;
  }
  const double levels = std::ceil(std::log2(static_cast<double>(best->count)));
  const double trials = std::exp2(static_cast<double>(best->count - 1));
  const double division_bits = static_cast<double>(d) * static_cast<double>(fc_max_bits(f) + 64);
  if (auto e = fc_admit(6e-8 * work * (1.0 + levels / 4.0) + 5e-10 * trials * division_bits + 0.01, 4.0 * work))
    return e;
  PolyFactorList lifted;
  fmpz_poly_hensel_lift_once(lifted.f, f, local_factors.f, a);
  if (auto e = fc_poll()) return e;
  FlintInt modulus;
  fmpz_set_ui(modulus.get(), best->p);
  fmpz_pow_ui(modulus.get(), modulus.get(), static_cast<ulong>(a));
  fmpz_poly_factor_zassenhaus_recombination_with_prune(out, lifted.f, f, modulus.get(), exp, prune.get());
  return std::nullopt;
}

// Whether g is squarefree modulo one of a few word-size primes that do not divide its leading
// coefficient: true proves g squarefree over ℚ; false says only that no prime tried showed it
// (a square factor, or primes that divide the discriminant). None on a budget stop, parked.
std::optional<bool> fc_squarefree_mod_p(const fmpz_poly_struct* g) {
  const slong len = g->length;
  ulong p = n_nextprime(UWORD(1) << 62, 1);
  for (int tried = 0; tried < kFcPrimes; ++tried, p = n_nextprime(p, 1)) {
    if (auto e = fc_admit(3.0 * fc_gcd_seconds(len), fc_nmod_bytes(len))) {
      pending_budget_error_slot() = *e;
      return std::nullopt;
    }
    NmodPoly t(p);
    fmpz_poly_get_nmod_poly(t.p, g);
    if (t.p->length != len) continue;
    NmodPoly dt(p), h(p);
    nmod_poly_derivative(dt.p, t.p);
    nmod_poly_gcd(h.p, t.p, dt.p);
    if (nmod_poly_is_one(h.p)) return true;
  }
  return false;
}

// The irreducible factors of a primitive squarefree f of positive leading coefficient, with
// multiplicity `exp`, by its length: linear, quadratic and cubic ones by FLINT's closed forms.
FcStop fc_squarefree_part(fmpz_poly_factor_struct* out, slong exp, const fmpz_poly_struct* f) {
  const slong len = f->length;
  if (len <= 2) {
    if (len == 2) fmpz_poly_factor_insert(out, f, exp);
    return std::nullopt;
  }
  if (len <= 4) {
    // The discriminant or the cubic's resolvent: a few products of the coefficients.
    const double bits = static_cast<double>(fc_max_bits(f));
    if (auto e = fc_admit(1e-8 * bits, 64.0 * bits)) return e;
    if (len == 3) _fmpz_poly_factor_quadratic(out, f, exp);
    else _fmpz_poly_factor_cubic(out, f, exp);
    return std::nullopt;
  }
  return fc_zassenhaus(out, exp, f);
}

// The factorisation of g with g(0) ≠ 0 and length at least 2. With `deflate`, g = h(x^m) for
// the largest m is factored through h: each irreducible factor of h gives h_i(x^m), factored in
// turn without deflation.
FcStop fc_factor_shifted(fmpz_poly_factor_struct* out, const fmpz_poly_struct* g, bool deflate) {
  const slong len = g->length;
  const double bits = static_cast<double>(fc_max_bits(g));
  const ulong m = deflate ? fmpz_poly_deflation(g) : 1;
  if (m > 1) {
    FlintPoly h;
    fmpz_poly_deflate(h.get(), g, m);
    PolyFactorList inner;
    if (auto e = fc_factor_shifted(inner.f, h.get(), true)) return e;
    fmpz_set(&out->c, &inner.f->c);
    for (slong i = 0; i < inner.f->num; ++i) {
      if (auto e = fc_poll()) return e;
      FlintPoly inflated;
      fmpz_poly_inflate(inflated.get(), inner.f->p + i, m);
      PolyFactorList part;
      if (auto e = fc_factor_shifted(part.f, inflated.get(), false)) return e;
      for (slong j = 0; j < part.f->num; ++j)
        fmpz_poly_factor_insert(out, part.f->p + j, part.f->exp[j] * inner.f->exp[i]);
    }
    return std::nullopt;
  }
  // A polynomial squarefree modulo a prime that does not divide its leading coefficient is
  // squarefree (its discriminant is not zero modulo p): it is its own squarefree part, after
  // its signed content.
  if (std::optional<bool> squarefree = fc_squarefree_mod_p(g); !squarefree) {
    return fc_parked();
  } else if (*squarefree) {
    fmpz_poly_content(&out->c, g);
    if (fmpz_sgn(g->coeffs + (len - 1)) < 0) fmpz_neg(&out->c, &out->c);
    FlintPoly primitive;
    fmpz_poly_scalar_divexact_fmpz(primitive.get(), g, &out->c);
    return fc_squarefree_part(out, 1, primitive.get());
  }
  // The squarefree decomposition: gcds over ℤ of polynomials of g's size, about 6·10⁻⁶ s per
  // coefficient and 64 bits, measured on products a²·b of random polynomials of degree 500 to
  // 2 000 (heuristic gcds pack the polynomial into one integer).
  const double n = static_cast<double>(len);
  if (auto e = fc_admit(6e-6 * n * (1.0 + bits / 64.0), 32.0 * n * (bits / 8.0 + 16.0))) return e;
  PolyFactorList sq;
  fmpz_poly_factor_squarefree(sq.f, g);
  fmpz_set(&out->c, &sq.f->c);
  for (slong j = 0; j < sq.f->num; ++j) {
    if (auto e = fc_poll()) return e;
    if (auto e = fc_squarefree_part(out, sq.f->exp[j], sq.f->p + j)) return e;
  }
  return std::nullopt;
}

}  // namespace

FlintPoly PolyFactorList::factor(slong i) const {
  if (i < 0 || i >= f->num)
    fatal("factor index " + std::to_string(i) + " out of range (len " + std::to_string(f->num) + ")");
  FlintPoly out;
  fmpz_poly_factor_get_fmpz_poly(out.get(), f, i);
  return out;
}

std::expected<void, BudgetError> factor_fmpz_poly_checked(fmpz_poly_factor_struct* out, const fmpz_poly_struct* g) {
  flint_thread_guard();
  const slong len = g->length;
  if (len == 0) {
    fmpz_zero(&out->c);
    return {};
  }
  if (len == 1) {
    fmpz_set(&out->c, g->coeffs);
    return {};
  }
  if (len - 1 <= kFcDirectDegree && fc_max_bits(g) <= kFcDirectBits) {
    fmpz_poly_factor(out, g);
    return {};
  }
  if (auto e = fc_poll()) return std::unexpected(*e);
  // x^k first, then the rest, whose constant term is not zero.
  slong k = 0;
  while (fmpz_is_zero(g->coeffs + k)) ++k;
  FlintPoly shifted;
  fmpz_poly_shift_right(shifted.get(), g, k);
  if (shifted.get()->length == 1) {
    fmpz_set(&out->c, shifted.get()->coeffs);
  } else if (shifted.get()->length == 2) {
    fmpz_poly_content(&out->c, shifted.get());
    if (fmpz_sgn(shifted.get()->coeffs + 1) < 0) fmpz_neg(&out->c, &out->c);
    FlintPoly primitive;
    fmpz_poly_scalar_divexact_fmpz(primitive.get(), shifted.get(), &out->c);
    fmpz_poly_factor_insert(out, primitive.get(), 1);
  } else if (auto e = fc_factor_shifted(out, shifted.get(), true)) {
    return std::unexpected(*e);
  }
  if (k > 0) {
    FlintPoly x;
    fmpz_poly_set_coeff_ui(x.get(), 1, 1);
    fmpz_poly_factor_insert(out, x.get(), k);
  }
  return {};
}

}  // namespace talvoro
