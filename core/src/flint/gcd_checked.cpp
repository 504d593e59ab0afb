#include "flint/gcd_checked.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <numeric>
#include <vector>

#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_vec.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "flint/fit_length_polled.hpp"
#include "flint/flint_cost.hpp"
#include "flint/nmod_steps.hpp"

namespace talvoro {

namespace {

// Lengths below which a dense gcd is cheap whatever FLINT does with it.
constexpr double kCheapLength = 65536.0;
// Operands whose coefficients hold this many bits together are not cheap, whatever their span.
constexpr double kHeavyGcdBits = 8388608.0;
// The longest operand written densely modulo p for the sparse coprimality test, and the work
// (terms · log2 exponent · length², word operations) it may take.
constexpr std::uint64_t kShortModulusLength = 16384;
constexpr double kSparseTestWork = 2e9;

std::expected<void, BudgetError> gcd_poll() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto tick = budget_tick(); !tick) return std::unexpected(BudgetError(tick.error()));
  return {};
}

std::uint64_t to_bytes(double bytes) {
  return bytes >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
}

// FLINT's dense gcd of operands of `length` coefficients of `bits` bits: seconds and bytes,
// counted high. A modular gcd takes a word prime per 60 bits of the gcd's coefficients (taken
// to be as large as the operands'), each a half-gcd modulo p (about 2.5·10⁻⁶ s per coefficient)
// and a reduction of every coefficient, and its Chinese remaindering costs the length times
// the square of the number of primes word operations. Operands, images, the growing
// combination and FLINT's copies stay below eight times the operands' size.
//
// When the degree g of the gcd is known (from its image modulo a prime), the gcd modulo each
// prime costs what the remainder sequence from degree n down to g costs: measured with FLINT's
// half-gcd at n = 6 000 to 10⁶, about 1.6·10⁻⁸·m·log2(m)² + 2.5·10⁻⁸·n·log2(m) seconds for
// m = n − g (a tenth of a millisecond per prime for p and p' when p is a high power, where the
// sequence stops after a step or two), taken half as large again.
//
// Once the gcd modulo one prime has been taken (the coprimality test below), its measured time is
// the cost of each prime's half-gcd: the remainder sequence of structured operands is far shorter
// than the model's (x^10000 − 1 against x^15000 − 1: 0.1 s by the model, 7 ms taken), and the
// measurement is of this machine at this moment.
struct DenseGcdCost {
  double seconds;
  double bytes;
};

struct ImageGcdTime {
  std::optional<double> gcd_degree;    // the degree of the gcd modulo a prime
  std::optional<double> measured;      // the seconds that gcd took
};

DenseGcdCost dense_gcd_cost(double length, double bits, ImageGcdTime image = {}) {
  const double primes = (bits + 64.0) / 60.0 + 1.0;
  double per_gcd = 2.5e-6 * length;
  if (image.measured) {
    per_gcd = *image.measured;
  } else if (image.gcd_degree) {
    const double m = std::max(length - *image.gcd_degree, 1.0);
    const double lm = std::log2(m + 2.0);
    per_gcd = 1.5 * (1.6e-8 * m * lm * lm + 2.5e-8 * length * lm);
  }
  const double per_prime = per_gcd + 1e-9 * length * (bits / 64.0 + 1.0);
  return {primes * per_prime + 1e-9 * length * primes * primes + 1e-5, 8.0 * length * (bits / 8.0 + 24.0)};
}

// The dense gcd admitted: memory first (physical memory, the byte budget, the address space),
// then the time against the wall time left. An estimate from a measured image gcd is of this
// machine and this moment: it is admitted, as FLINT's factoriser is, while twice it still ends
// within the bound every budgeted call keeps (2·L + 100 ms, less 10 ms for the work after the
// call); a model's estimate, of the reference machine, the same way at this machine's speed
// (admit_reference_seconds).
std::expected<void, BudgetError> admit_dense_gcd(double length, double bits, ImageGcdTime image = {}) {
  const DenseGcdCost cost = dense_gcd_cost(length, bits, image);
  if (cost.bytes >= 1048576.0) {
    if (auto room = check_allocation(to_bytes(cost.bytes)); !room) return std::unexpected(room.error());
  }
  const auto to_ns = [](double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(seconds, 3.0e9)));
  };
  if (image.measured) {
    if (auto tick = check_wall_estimate(std::chrono::nanoseconds(0)); !tick) return std::unexpected(BudgetError(tick.error()));
    if (const std::optional<BudgetFrame> frame = budget_frame_snapshot(); frame && frame->wall_limit) {
      const double limit = std::chrono::duration<double>(*frame->wall_limit).count();
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame->start).count();
      // Refused, elapsed + 2·u passes 2·L + 90 ms: then elapsed + u passes L, as the error says.
      if (elapsed + 2.0 * cost.seconds > 2.0 * limit + 0.09)
        return std::unexpected(BudgetError(BudgetError::WallClock{*frame->wall_limit, to_ns(elapsed), to_ns(cost.seconds)}));
    }
    return {};
  }
  if (auto time = admit_reference_seconds(cost.seconds); !time) return std::unexpected(BudgetError(time.error()));
  return {};
}

// A word prime above 2^62 that divides none of the given integers (leading coefficients).
ulong prime_dividing_none(std::initializer_list<const fmpz*> values) {
  ulong p = UWORD(1) << 62;
  for (;;) {
    p = n_nextprime(p, 1);
    bool good = true;
    for (const fmpz* v : values) good = good && fmpz_fdiv_ui(v, p) != 0;
    if (good) return p;
  }
}

slong abs_bits(slong b) { return b < 0 ? -b : b; }

// The bits of q's largest coefficient, read in pieces on the work meter: a pass over 10⁷
// coefficients takes tens of milliseconds.
slong metered_max_bits(const fmpz_poly_struct* q) {
  constexpr slong kPiece = 4096;
  slong bits = 0;
  WorkMeter meter;
  for (slong i = 0; i < q->length; i += kPiece) {
    const slong len = std::min(kPiece, q->length - i);
    meter.step(static_cast<std::uint32_t>(len));
    bits = std::max(bits, abs_bits(_fmpz_vec_max_bits(q->coeffs + i, len)));
  }
  return bits;
}

// The content of q (non-negative), from its shortest non-zero coefficient on, so that the gcd is
// small from the first step: FLINT's content runs from the leading coefficient down, and on
// (3x − 1)^20000 + 3^20000 takes thousands of gcds of 30 000-bit numbers (two seconds) before
// it meets a short one. A coefficient at a time on the work meter; it stops at 1.
void metered_content(fmpz_t out, const fmpz_poly_struct* q) {
  fmpz_zero(out);
  slong shortest = -1;
  for (slong i = 0; i < q->length; ++i)
    if (!fmpz_is_zero(q->coeffs + i) && (shortest < 0 || fmpz_size(q->coeffs + i) < fmpz_size(q->coeffs + shortest)))
      shortest = i;
  if (shortest < 0) return;
  fmpz_abs(out, q->coeffs + shortest);
  WorkMeter meter;
  for (slong i = 0; i < q->length && !fmpz_is_one(out); ++i) {
    meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(q->coeffs + i) / 4, kPollUnits)));
    fmpz_gcd(out, out, q->coeffs + i);
  }
}

// --- One variable, dense ---------------------------------------------------------------------

// The image of q modulo the modulus of `out`, a coefficient at a time on the work meter: operands
// of long coefficients (20 000 of 30 000 bits) take tens of milliseconds to reduce.
void metered_image(nmod_poly_struct* out, const fmpz_poly_struct* q) {
  nmod_poly_fit_length(out, q->length);
  WorkMeter meter;
  for (slong i = 0; i < q->length; ++i) {
    meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(q->coeffs + i) / 4, kPollUnits)));
    out->coeffs[i] = fmpz_get_nmod(q->coeffs + i, out->mod);
  }
  out->length = q->length;
  _nmod_poly_normalise(out);
}

// The degree of gcd(a, b) modulo one good prime p (one that divides neither leading
// coefficient), for a and b non-zero of length at least 2, and the thread CPU seconds it took:
// degree 0 proves them coprime over Q, and any degree bounds that of their gcd over Q (a common
// factor keeps its degree modulo p). The time is about one prime's share of FLINT's modular
// gcd, which the dense gcd's admission reads.
//
// The remainder sequence runs one division at a time (a long quotient in halves, each a
// checkpoint: nmod_divrem_checked), with a checkpoint before each, while it is short: pairs whose degrees fall by much at each step (x^a − 1 against
// x^b − 1 follows Euclid's algorithm on a and b) end in a few divisions, and FLINT's half-gcd
// modulo each prime of its modular gcd then costs about as much, a tenth or less of the
// half-gcd of a generic pair of their length. A pair of a long operand and a short one ends its
// long part in the first division: what follows is the sequence of two short remainders. Past
// kFewEuclidSteps divisions the rest of the sequence is the gcd of the two remainders reached
// by half-gcds in steps (nmod_gcd_checked), a checkpoint at each; it takes about FLINT's time.
struct EuclidProbe {
  slong degree;
  double seconds;
  ulong prime = 0;             // the prime p
  std::vector<ulong> image;    // the monic gcd modulo p, constant term first
};

// The probe's result: the gcd modulo p made monic and kept.
EuclidProbe probe_result(const nmod_poly_struct* g, double seconds) {
  EuclidProbe out{nmod_poly_degree(g), seconds, g->mod.n, {}};
  if (g->length > 0) {
    const ulong inverse = n_invmod(g->coeffs[g->length - 1], g->mod.n);
    out.image.resize(static_cast<std::size_t>(g->length));
    _nmod_vec_scalar_mul_nmod(out.image.data(), g->coeffs, g->length, inverse, g->mod);
  }
  return out;
}

constexpr int kFewEuclidSteps = 32;

double gcd_thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::expected<EuclidProbe, BudgetError> image_gcd_probe(const fmpz_poly_struct* a, const fmpz_poly_struct* b) {
  const double start = gcd_thread_seconds();
  // The stepped division and gcd modulo p park a stop's error: the caller's parked error, if
  // any, is kept aside meanwhile and put back on the way out.
  struct KeepParked {
    std::optional<BudgetError> earlier = take_pending_budget_error();
    ~KeepParked() { pending_budget_error_slot() = std::move(earlier); }
  } keep;
  const auto parked_stop = [] {
    std::optional<BudgetError> parked = take_pending_budget_error();
    return parked ? *parked : BudgetError(BudgetError::Cancelled{});
  };
  const double longest = static_cast<double>(std::max(a->length, b->length));
  if (longest * 24.0 >= 1048576.0) {
    if (auto room = check_allocation(to_bytes(longest * 24.0)); !room) return std::unexpected(room.error());
  }
  if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
  const ulong p = prime_dividing_none({a->coeffs + a->length - 1, b->coeffs + b->length - 1});
  NmodPoly r0(p), r1(p), r2(p);
  metered_image(r0.p, a);
  metered_image(r1.p, b);
  if (nmod_poly_length(r0.p) < nmod_poly_length(r1.p)) nmod_poly_swap(r0.p, r1.p);
  for (int step = 0; !nmod_poly_is_zero(r1.p); ++step) {
    if (step > 0) {
      if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    }
    if (step == kFewEuclidSteps) {
      // The gcd of the remainders reached by half-gcds in steps, each a checkpoint.
      if (!nmod_gcd_checked(r2.p, r0.p, r1.p)) return std::unexpected(parked_stop());
      return probe_result(r2.p, gcd_thread_seconds() - start);
    }
    if (!nmod_divrem_checked(nullptr, r2.p, r0.p, r1.p)) return std::unexpected(parked_stop());
    nmod_poly_swap(r0.p, r1.p);
    nmod_poly_swap(r1.p, r2.p);
  }
  return probe_result(r0.p, gcd_thread_seconds() - start);
}

// Whether b divides a over the integers (len a ≥ len b ≥ 1), for a short quotient: its
// coefficients from the top by exact divisions, then a = q·b checked a coefficient at a time on
// the work meter. FLINT's test of (3x − 1)^20000 by (3x − 1)^19999 is one call of 0.1 s;
// longer quotients go to FLINT.
bool divides_checked(const fmpz_poly_struct* a, const fmpz_poly_struct* b) {
  constexpr slong kShortQuotient = 8;
  const slong la = a->length, lb = b->length;
  const slong lq = la - lb + 1;
  if (lq > kShortQuotient) {
    FlintPoly q;
    return fmpz_poly_divides(q.get(), a, b) != 0;
  }
  const fmpz* lead = b->coeffs + lb - 1;
  std::vector<FlintInt> q(static_cast<std::size_t>(lq));
  FlintInt acc, rem;
  // The coefficient of x^(lb − 1 + k) of a − q·b vanishes for k from lq − 1 down.
  for (slong k = lq - 1; k >= 0; --k) {
    fmpz_set(acc.get(), a->coeffs + lb - 1 + k);
    for (slong j = k + 1; j < lq && lb - 1 + k - j >= 0; ++j)
      fmpz_submul(acc.get(), q[static_cast<std::size_t>(j)].get(), b->coeffs + lb - 1 + k - j);
    fmpz_fdiv_qr(q[static_cast<std::size_t>(k)].get(), rem.get(), acc.get(), lead);
    if (!fmpz_is_zero(rem.get())) return false;
  }
  WorkMeter meter;
  for (slong i = 0; i < la; ++i) {
    meter.step(static_cast<std::uint32_t>(
        1 + std::min<std::size_t>(static_cast<std::size_t>(lq) * fmpz_size(a->coeffs + i) / 4, kPollUnits)));
    fmpz_set(acc.get(), a->coeffs + i);
    for (slong j = std::max<slong>(0, i - (lb - 1)); j < lq && j <= i; ++j)
      fmpz_submul(acc.get(), q[static_cast<std::size_t>(j)].get(), b->coeffs + i - j);
    if (!fmpz_is_zero(acc.get())) return false;
  }
  return true;
}

// The work of one step of the division below, its quotient coefficients times the divisor's
// length times the coefficients' words: a few milliseconds (the exact division of a length of
// 9 000 by one of 3 000, 60-bit coefficients, took 0.5 ns for each of these).
constexpr double kDivisionStepWork = 16777216.0;

// Whether g divides a over the integers, for g primitive of length at least 2 and a non-zero:
// first modulo one word prime that divides neither leading coefficient (a remainder there
// disproves it in a fraction of the exact work), then by long division from the top in steps of
// at most len g quotient coefficients (the blocks of FLINT's own division) and at most
// kDivisionStepWork, a checkpoint before each. The next kb quotient
// coefficients depend on the top kb + len g − 1 coefficients of the remainder only: their
// division by g, exact in its quotient (a primitive divisor of an integer polynomial has an
// integer quotient, Gauss's lemma), leaves a remainder below that part's last len g − 1 places,
// which takes its place. g divides a when nothing is left. FLINT's exact division is one call
// that polls nothing: a gcd of degree 1 500 proved against operands of degree 4 500 and 60-bit
// coefficients took 11 ms for each, and at degrees 3 000 and 9 000 the two took 44 ms; in the
// steps here the longest stretch is 7–11 ms at the larger size, and the gcd no slower.
std::expected<bool, BudgetError> divides_stepped(const fmpz_poly_struct* a, const fmpz_poly_struct* g) {
  const slong la = a->length, lg = g->length;
  if (la < lg) return false;
  {
    if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    const ulong p = prime_dividing_none({a->coeffs + la - 1, g->coeffs + lg - 1});
    NmodPoly ap(p), gp(p), rp(p);
    metered_image(ap.p, a);
    metered_image(gp.p, g);
    // The stepped division parks a stop's error: the caller's parked error, if any, is kept
    // aside meanwhile and put back on the way out.
    std::optional<BudgetError> earlier = take_pending_budget_error();
    const bool went_on = nmod_divrem_checked(nullptr, rp.p, ap.p, gp.p);
    std::optional<BudgetError> parked = take_pending_budget_error();
    pending_budget_error_slot() = std::move(earlier);
    if (!went_on) return std::unexpected(parked ? *parked : BudgetError(BudgetError::Cancelled{}));
    if (!nmod_poly_is_zero(rp.p)) return false;
  }
  const double words = static_cast<double>(std::max(metered_max_bits(a), metered_max_bits(g))) / 64.0 + 1.0;
  const slong step =
      std::max<slong>(1, std::min<slong>(lg, static_cast<slong>(kDivisionStepWork / (static_cast<double>(lg) * words))));
  // The remainder, a copy of a a coefficient at a time on the work meter.
  FlintPoly rem;
  fmpz_poly_fit_length(rem.get(), la);
  {
    WorkMeter meter;
    for (slong i = 0; i < la; ++i) {
      meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(a->coeffs + i) / 4, kPollUnits)));
      fmpz_set(rem.get()->coeffs + i, a->coeffs + i);
    }
  }
  _fmpz_poly_set_length(rem.get(), la);
  fmpz* r = rem.get()->coeffs;
  FlintPoly q_part, r_part;
  slong len = la;
  while (len >= lg) {
    if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    const slong kb = std::min(step, len - lg + 1);
    const slong part = kb + lg - 1, shift = len - part;
    fmpz_poly_fit_length(q_part.get(), kb);
    fmpz_poly_fit_length(r_part.get(), part);
    if (!_fmpz_poly_divrem(q_part.get()->coeffs, r_part.get()->coeffs, r + shift, part, g->coeffs, lg, 1)) return false;
    _fmpz_vec_swap(r + shift, r_part.get()->coeffs, lg - 1);
    _fmpz_vec_zero(r + shift + lg - 1, kb);
    len = shift + lg - 1;
    while (len > 0 && fmpz_is_zero(r + len - 1)) --len;
  }
  return len == 0;
}

// gcd(a, b) over the integers for a and b of length at least 2 with non-zero constant terms, by
// images modulo word primes, a checkpoint for each and the gcd modulo each in steps
// (nmod_gcd_checked), as FLINT's modular gcd takes it: with l = gcd(lc A, lc B) of the primitive
// parts A and B, the gcd modulo each prime that divides neither leading coefficient, made to
// lead with l, is combined by Chinese remaindering over the primes whose image has the least
// degree seen (at most `bound`, the probe's); once a prime leaves the combination unchanged,
// its primitive part G dividing A and B is the gcd (G divides the gcd, and deg G is at least
// its degree). Times the gcd of the contents. When the bound is deg B the first test is whether
// B divides A, as FLINT's gcd makes it.
std::expected<FlintPoly, BudgetError> modular_gcd_stepped(const fmpz_poly_struct* a, const fmpz_poly_struct* b,
                                                          const EuclidProbe& probe) {
  const slong bound = probe.degree;
  FlintInt ca, cb, c;
  metered_content(ca.get(), a);
  metered_content(cb.get(), b);
  fmpz_gcd(c.get(), ca.get(), cb.get());
  // The primitive parts, a coefficient at a time on the work meter, with positive leading
  // coefficients.
  const auto primitive = [](const fmpz_poly_struct* q, const fmpz* content) {
    FlintPoly out;
    fmpz_poly_fit_length(out.get(), q->length);
    const bool negate = fmpz_sgn(q->coeffs + q->length - 1) < 0;
    WorkMeter meter;
    for (slong i = 0; i < q->length; ++i) {
      meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(q->coeffs + i) / 4, kPollUnits)));
      fmpz_divexact(out.get()->coeffs + i, q->coeffs + i, content);
      if (negate) fmpz_neg(out.get()->coeffs + i, out.get()->coeffs + i);
    }
    _fmpz_poly_set_length(out.get(), q->length);
    return out;
  };
  // An operand that is primitive with a positive leading coefficient is read in place: copies
  // of operands of 75 MB (coefficients of 30 000 bits) cost their writing and, after a stop,
  // their freeing.
  const auto is_primitive = [](const fmpz_poly_struct* q, const fmpz* content) {
    return fmpz_is_one(content) && fmpz_sgn(q->coeffs + q->length - 1) > 0;
  };
  std::optional<FlintPoly> copy_a, copy_b;
  if (!is_primitive(a, ca.get())) copy_a.emplace(primitive(a, ca.get()));
  if (!is_primitive(b, cb.get())) copy_b.emplace(primitive(b, cb.get()));
  const fmpz_poly_struct* pA = copy_a ? copy_a->get() : a;
  const fmpz_poly_struct* pB = copy_b ? copy_b->get() : b;
  if (pA->length < pB->length) std::swap(pA, pB);
  // The gcd g times the content c, a coefficient at a time on the work meter. A primitive copy
  // made above is handed over, not copied: at degree 20 000 with 30 000-bit coefficients
  // ((3x − 1)^20000 against its derivative) FLINT's scalar product is a copy of 75 MB, 0.13 s
  // in one call even when c is 1.
  const auto times_content = [&](const fmpz_poly_struct* g) {
    FlintPoly out;
    const bool own_a = copy_a && g == copy_a->get(), own_b = copy_b && g == copy_b->get();
    if (own_a || own_b) {
      out = std::move(own_a ? *copy_a : *copy_b);
    } else {
      fmpz_poly_fit_length(out.get(), g->length);
      WorkMeter meter;
      for (slong i = 0; i < g->length; ++i) {
        meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(g->coeffs + i) / 4, kPollUnits)));
        fmpz_set(out.get()->coeffs + i, g->coeffs + i);
      }
      _fmpz_poly_set_length(out.get(), g->length);
    }
    if (!fmpz_is_one(c.get())) {
      WorkMeter meter;
      fmpz_poly_struct* o = out.get();
      for (slong i = 0; i < o->length; ++i) {
        meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(o->coeffs + i) / 4, kPollUnits)));
        fmpz_mul(o->coeffs + i, o->coeffs + i, c.get());
      }
    }
    return out;
  };
  if (bound == pB->length - 1) {
    if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    if (divides_checked(pA, pB)) return times_content(pB);
  }
  FlintInt l, modulus;
  fmpz_gcd(l.get(), pA->coeffs + pA->length - 1, pB->coeffs + pB->length - 1);
  fmpz_one(modulus.get());
  FlintPoly H, next;
  slong degree = bound;
  // The probe's prime first, whose gcd is known (the same monic gcd as the primitive parts'
  // modulo it, which divides neither leading coefficient), then the primes after it.
  ulong p = probe.prime;
  for (bool first = true;; first = false) {
    if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    if (!first) p = n_nextprime(p, 1);
    if (fmpz_fdiv_ui(pA->coeffs + pA->length - 1, p) == 0 || fmpz_fdiv_ui(pB->coeffs + pB->length - 1, p) == 0)
      continue;
    NmodPoly g(p);
    if (first) {
      nmod_poly_fit_length(g.p, static_cast<slong>(probe.image.size()));
      std::copy(probe.image.begin(), probe.image.end(), g.p->coeffs);
      g.p->length = static_cast<slong>(probe.image.size());
    } else {
      NmodPoly ap(p), bp(p);
      metered_image(ap.p, pA);
      metered_image(bp.p, pB);
      if (!nmod_gcd_checked(g.p, ap.p, bp.p)) {
        std::optional<BudgetError> parked = take_pending_budget_error();
        return std::unexpected(parked ? *parked : BudgetError(BudgetError::Cancelled{}));
      }
    }
    const slong d = nmod_poly_degree(g.p);
    if (d == 0) {
      FlintPoly one;
      fmpz_poly_set_fmpz(one.get(), c.get());
      return one;
    }
    if (d > degree) continue;  // a prime dividing a resultant of the cofactors
    if (d < degree) {
      degree = d;
      fmpz_poly_zero(H.get());
      fmpz_one(modulus.get());
    }
    nmod_poly_scalar_mul_nmod(g.p, g.p, fmpz_fdiv_ui(l.get(), p));
    fmpz_poly_CRT_ui(next.get(), H.get(), modulus.get(), g.p, 1);
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
    if (fmpz_poly_equal(next.get(), H.get())) {
      FlintPoly G;
      fmpz_poly_primitive_part(G.get(), H.get());
      auto divides_b = divides_stepped(pB, G.get());
      if (!divides_b) return std::unexpected(divides_b.error());
      if (*divides_b) {
        auto divides_a = divides_stepped(pA, G.get());
        if (!divides_a) return std::unexpected(divides_a.error());
        if (*divides_a) return times_content(G.get());
      }
    }
    std::swap(H, next);
  }
}

// FLINT's heuristic gcd, which FLINT's own gcd tries first on operands of small coefficients:
// both evaluated at a power of two, the integer gcd of the values (GMP's, subquadratic), and the
// gcd read back from its digits and proved by exact division; it fails (false) when that proof
// fails. One call that polls nothing, so it is admitted as FLINT's factoriser is
// (admit_flint_call): while an upper estimate, at this machine's speed, still ends within the
// bound every budgeted call keeps. The integer gcd of N-bit values costs about M(N)·log N plus
// the divisions that prove the candidate. Timed at lengths 5·10^4 to 2.9·10^6 on binomials times
// small factors, dense operands of 3 to 5 bits with and without a common cubic factor, and
// sparse operands of 20 terms with and without a small common factor (each time divided by the
// speed read beside it), it took 2·10⁻¹⁰ (binomials) to 2.5·10⁻⁹ s per n·log2(n)²·(bits + 8)/10
// (sparse operands with a common factor, which the proof divides densely): the median estimate
// is 10⁻⁹ of those, with a spread of 3. The earlier estimate, 10⁻⁸·n·log2(n) at this machine's
// speed admitted against the limit itself, was up to six times low: sparse operands of length
// 4·10^5 admitted under 200 ms took 0.83 s, and of length 10^6 under 1 s 3.7 s, on an idle
// machine. Tried only on coefficients of at most kHeuristicBits bits, within the limits it was
// measured at, and only when admitted: nothing (and no time spent) otherwise; the checkpointed
// probe below then comes first.
constexpr double kHeuristicBits = 16.0;

std::optional<FlintPoly> heuristic_gcd(const fmpz_poly_struct* a, const fmpz_poly_struct* b, double length, double bits,
                                       bool& tried) {
  tried = false;
  if (bits > kHeuristicBits) return std::nullopt;
  const double lg = std::log2(length + 2.0);
  FlintCallEstimate estimate;
  estimate.seconds = 1e-9 * length * lg * lg * (bits + 8.0) / 10.0;
  estimate.spread = 3.0;
  // Two values of n·(2·bits + 16) bits and their gcd and cofactors, a few times over.
  estimate.bytes = 8.0 * length * (2.0 * bits + 16.0) / 8.0;
  if (!admit_flint_call(estimate)) return std::nullopt;
  tried = true;
  FlintPoly out;
  if (!fmpz_poly_gcd_heuristic(out.get(), a, b)) return std::nullopt;
  return out;
}

// --- Several variables -------------------------------------------------------------------------

// What FLINT's gcd writes densely: per variable, the span of its exponents in each operand over
// the gcd of all exponent differences from each operand's least exponent.
struct MpolyShape {
  std::vector<ulong> min_a, min_b, max_a, max_b, stride;
  double dense_length = 0;  // the largest deflated span, plus one
  slong var = -1;           // the only variable either operand holds, when there is one
};

std::expected<MpolyShape, BudgetError> mpoly_shape(const fmpz_mpoly_struct* a, const fmpz_mpoly_struct* b,
                                                   const fmpz_mpoly_ctx_struct* ctx) {
  const std::size_t n = static_cast<std::size_t>(ctx->minfo->nvars);
  MpolyShape s;
  s.min_a.assign(n, std::numeric_limits<ulong>::max());
  s.min_b = s.min_a;
  s.max_a.assign(n, 0);
  s.max_b = s.max_a;
  s.stride.assign(n, 0);
  std::vector<ulong> e(n);
  const auto scan = [&](const fmpz_mpoly_struct* p, std::vector<ulong>& lo, std::vector<ulong>& hi)
      -> std::expected<void, BudgetError> {
    for (slong i = 0; i < p->length; ++i) {
      if (i % 1024 == 0) {
        if (auto poll = gcd_poll(); !poll) return poll;
      }
      fmpz_mpoly_get_term_exp_ui(e.data(), p, i, ctx);
      for (std::size_t v = 0; v < n; ++v) {
        lo[v] = std::min(lo[v], e[v]);
        hi[v] = std::max(hi[v], e[v]);
      }
    }
    return {};
  };
  if (auto r = scan(a, s.min_a, s.max_a); !r) return std::unexpected(r.error());
  if (auto r = scan(b, s.min_b, s.max_b); !r) return std::unexpected(r.error());
  const auto strides = [&](const fmpz_mpoly_struct* p, const std::vector<ulong>& lo) -> std::expected<void, BudgetError> {
    for (slong i = 0; i < p->length; ++i) {
      if (i % 1024 == 0) {
        if (auto poll = gcd_poll(); !poll) return poll;
      }
      fmpz_mpoly_get_term_exp_ui(e.data(), p, i, ctx);
      for (std::size_t v = 0; v < n; ++v) s.stride[v] = std::gcd(s.stride[v], e[v] - lo[v]);
    }
    return {};
  };
  if (auto r = strides(a, s.min_a); !r) return std::unexpected(r.error());
  if (auto r = strides(b, s.min_b); !r) return std::unexpected(r.error());
  std::size_t present = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const ulong step = std::max<ulong>(s.stride[v], 1);
    const double span = static_cast<double>(std::max((s.max_a[v] - s.min_a[v]) / step, (s.max_b[v] - s.min_b[v]) / step));
    s.dense_length = std::max(s.dense_length, span + 1.0);
    if (s.max_a[v] != 0 || s.max_b[v] != 0) {
      ++present;
      s.var = static_cast<slong>(v);
    }
  }
  if (present != 1) s.var = -1;
  return s;
}

// The content of the coefficients, positive.
FlintInt mpoly_content(const fmpz_mpoly_struct* p) {
  FlintInt c;
  _fmpz_vec_content(c.get(), p->coeffs, p->length);
  return c;
}

// For a and b in the one variable `var`, after dividing each by its least power of it: true
// when they are proved coprime over Q by the test modulo one prime, with the short operand
// written densely and the long one reduced modulo it term by term. False when the test does
// not apply (both long, or too much work) or finds a common factor modulo p.
std::expected<bool, BudgetError> sparse_coprime(const fmpz_mpoly_struct* a, const fmpz_mpoly_struct* b,
                                                const fmpz_mpoly_ctx_struct* ctx, const MpolyShape& s) {
  const std::size_t v = static_cast<std::size_t>(s.var);
  const ulong deg_a = s.max_a[v] - s.min_a[v], deg_b = s.max_b[v] - s.min_b[v];
  const bool a_short = deg_a <= deg_b;
  const fmpz_mpoly_struct* shrt = a_short ? a : b;
  const fmpz_mpoly_struct* lng = a_short ? b : a;
  const ulong shift_short = a_short ? s.min_a[v] : s.min_b[v];
  const ulong shift_long = a_short ? s.min_b[v] : s.min_a[v];
  const ulong deg_short = std::min(deg_a, deg_b), deg_long = std::max(deg_a, deg_b);
  if (deg_short == 0) return true;  // a constant times a power of the variable
  if (deg_short >= kShortModulusLength) return false;
  const double work = static_cast<double>(lng->length) * (std::log2(static_cast<double>(deg_long) + 1.0) + 1.0) *
                      static_cast<double>(deg_short) * static_cast<double>(deg_short);
  if (work > kSparseTestWork) return false;
  // FLINT keeps the terms in descending order: term 0 holds the leading coefficient.
  const ulong p = prime_dividing_none({shrt->coeffs, lng->coeffs});
  std::vector<ulong> e(static_cast<std::size_t>(ctx->minfo->nvars));
  NmodPoly modulus(p), rem(p), x(p), power(p), g(p);
  for (slong i = 0; i < shrt->length; ++i) {
    fmpz_mpoly_get_term_exp_ui(e.data(), shrt, i, ctx);
    nmod_poly_set_coeff_ui(modulus.p, static_cast<slong>(e[v] - shift_short), fmpz_fdiv_ui(shrt->coeffs + i, p));
  }
  nmod_poly_set_coeff_ui(x.p, 1, 1);
  for (slong i = 0; i < lng->length; ++i) {
    if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    fmpz_mpoly_get_term_exp_ui(e.data(), lng, i, ctx);
    nmod_poly_powmod_ui_binexp(power.p, x.p, e[v] - shift_long, modulus.p);
    nmod_poly_scalar_mul_nmod(power.p, power.p, fmpz_fdiv_ui(lng->coeffs + i, p));
    nmod_poly_add(rem.p, rem.p, power.p);
  }
  nmod_poly_gcd(g.p, modulus.p, rem.p);
  return nmod_poly_degree(g.p) == 0;
}

}  // namespace

namespace {

// gcd(a, b) for a and b in the one variable `var` of a long deflated span: a = x^ma·A(x^s) and
// b = x^mb·B(x^s), A and B free of x, so gcd(a, b) = x^min(ma, mb)·gcd(A, B)(x^s), its content
// and positive leading coefficient as FLINT's. The dense gcd of A and B goes through gcd_checked,
// admitted as FLINT's gcd in one variable is, which tries the heuristic gcd and measures a prime's
// remainder sequence first; FLINT's multivariate gcd of such operands reaches the same dense gcd
// with none of those admissions (0.05 s taken against 2 s by the dense model alone at degree 4·10^5).
std::expected<std::optional<FlintMPoly>, BudgetError> univariate_gcd(const FlintMPoly& fa, const FlintMPoly& fb,
                                                                     const MpolyShape& s) {
  const fmpz_mpoly_ctx_struct* ctx = fa.ctx().get();
  const fmpz_mpoly_struct* a = fa.get();
  const fmpz_mpoly_struct* b = fb.get();
  const std::size_t v = static_cast<std::size_t>(s.var);
  const ulong step = std::max<ulong>(s.stride[v], 1);
  const double bits = static_cast<double>(std::max(abs_bits(fmpz_mpoly_max_bits(a)), abs_bits(fmpz_mpoly_max_bits(b))));
  // FLINT's dense gcd of this length must fit, as in admit_dense_gcd, before the operands are
  // written densely (a write that no checkpoint reaches: a few nanoseconds per coefficient).
  if (auto room = check_allocation(to_bytes(dense_gcd_cost(s.dense_length, bits).bytes)); !room)
    return std::unexpected(room.error());
  if (auto time = admit_reference_seconds(std::min(5e-9 * s.dense_length * (bits / 64.0 + 1.0), 3.0e9)); !time)
    return std::unexpected(BudgetError(time.error()));
  std::vector<ulong> e(static_cast<std::size_t>(ctx->minfo->nvars));
  const auto dense = [&](const fmpz_mpoly_struct* p, ulong low) -> std::expected<FlintPoly, BudgetError> {
    FlintPoly out;
    for (slong i = 0; i < p->length; ++i) {
      if (i % 1024 == 0) {
        if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
      }
      fmpz_mpoly_get_term_exp_ui(e.data(), p, i, ctx);
      fmpz_poly_set_coeff_fmpz(out.get(), static_cast<slong>((e[v] - low) / step), p->coeffs + i);
    }
    return out;
  };
  auto da = dense(a, s.min_a[v]);
  if (!da) return std::unexpected(da.error());
  auto db = dense(b, s.min_b[v]);
  if (!db) return std::unexpected(db.error());
  auto h = gcd_checked(*da, *db);
  if (!h) return std::unexpected(h.error());
  // Pushed from the highest power down, the order FLINT keeps them in.
  FlintMPoly out(fa.ctx());
  std::fill(e.begin(), e.end(), 0);
  const ulong shift = std::min(s.min_a[v], s.min_b[v]);
  const fmpz_poly_struct* ph = h->get();
  for (slong i = ph->length - 1; i >= 0; --i) {
    if (i % 1024 == 0) {
      if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    }
    if (fmpz_is_zero(ph->coeffs + i)) continue;
    e[v] = shift + static_cast<ulong>(i) * step;
    fmpz_mpoly_push_term_fmpz_ui(out.get(), ph->coeffs + i, e.data(), ctx);
  }
  return std::optional<FlintMPoly>(std::move(out));
}

}  // namespace

std::expected<slong, BudgetError> gcd_degree_modulo_a_prime(const fmpz_poly_struct* a, const fmpz_poly_struct* b) {
  auto probe = image_gcd_probe(a, b);
  if (!probe) return std::unexpected(probe.error());
  return probe->degree;
}

std::expected<FlintPoly, BudgetError> gcd_checked(const FlintPoly& a, const FlintPoly& b) {
  const fmpz_poly_struct* pa = a.get();
  const fmpz_poly_struct* pb = b.get();
  // FLINT divides out each operand's power of x first.
  const auto stripped = [](const fmpz_poly_struct* q) {
    slong v = 0;
    while (v < q->length && fmpz_is_zero(q->coeffs + v)) ++v;
    return q->length - v;
  };
  // gcd(x^u·A, x^v·B) = x^min(u, v)·gcd(A, B) for A(0), B(0) ≠ 0, as FLINT's gcd takes it: the
  // coprimality test below then reads A and B, which a common power of x no longer makes look
  // alike (x^5659·(2x^94341 − …) and its derivative share x^5658 modulo every prime, and FLINT's
  // modular gcd of length 10^5 followed, a quarter of a second in one call).
  if (pa->length > 0 && pb->length > 0) {
    const slong va = pa->length - stripped(pa), vb = pb->length - stripped(pb);
    if (va > 0 || vb > 0) {
      // The copies' arrays made zero in polled pieces (fit_length_polled.hpp).
      const auto shifted = [](const fmpz_poly_struct* q, slong v) -> std::expected<FlintPoly, BudgetError> {
        FlintPoly out;
        if (auto room = fmpz_poly_fit_length_polled(out.get(), q->length - v); !room)
          return std::unexpected(room.error());
        WorkMeter meter;
        for (slong i = v; i < q->length; ++i) {
          meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(q->coeffs + i) / 4, kPollUnits)));
          fmpz_set(out.get()->coeffs + (i - v), q->coeffs + i);
        }
        _fmpz_poly_set_length(out.get(), q->length - v);
        return out;
      };
      auto sa = shifted(pa, va);
      if (!sa) return std::unexpected(sa.error());
      auto sb = shifted(pb, vb);
      if (!sb) return std::unexpected(sb.error());
      auto g = gcd_checked(*sa, *sb);
      if (!g) return g;
      fmpz_poly_shift_left(g->get(), g->get(), std::min(va, vb));
      return g;
    }
  }
  const double length = static_cast<double>(std::max(stripped(pa), stripped(pb)));
  // The test modulo one prime below holds images of 24 words per coefficient; past a MiB of them
  // (and so past a millisecond of work whatever the coefficients' size) their room is checked
  // before the coefficients are read, a scan that takes a tenth of a second at 10^8 of them.
  const bool tested = pa->length >= 2 && pb->length >= 2;
  if (const double bytes = 8.0 * length * 24.0; tested && bytes >= 1048576.0) {
    if (auto room = check_allocation(to_bytes(bytes)); !room) return std::unexpected(room.error());
  }
  const double bits = static_cast<double>(std::max(metered_max_bits(pa), metered_max_bits(pb)));
  FlintPoly out;
  bool heuristic_failed = false;
  if (dense_gcd_cost(length, bits).seconds > 1e-3 && tested) {
    // FLINT's heuristic gcd first, as FLINT's own gcd takes it, when it is admitted: on
    // structured operands (binomials times small factors) it takes a fifth of the modular gcd
    // and of the remainder sequence the probe below runs.
    if (auto h = heuristic_gcd(pa, pb, length, bits, heuristic_failed)) return std::move(*h);
    if (auto poll = gcd_poll(); !poll) return std::unexpected(poll.error());
    // The gcd modulo one prime, checkpointed, which also times one prime's share of the modular
    // gcd.
    auto probe = image_gcd_probe(pa, pb);
    if (!probe) return std::unexpected(probe.error());
    const slong degree = probe->degree;
    // FLINT's half-gcd of the same sequence took up to 1.2 times the probe's time (x^a − 1
    // against x^b − 1, a and b from 10^4 to 3.5·10^6), and its whole gcd over the integers at
    // most 0.6 times; a quarter's room.
    const std::optional<double> measured = 1.25 * probe->seconds;
    if (degree == 0) {
      FlintInt ca;
      metered_content(ca.get(), pa);
      if (!fmpz_is_one(ca.get())) {
        FlintInt cb;
        metered_content(cb.get(), pb);
        fmpz_gcd(ca.get(), ca.get(), cb.get());
      }
      fmpz_poly_set_fmpz(out.get(), ca.get());
      return out;
    }
    // The image's degree bounds the gcd's, which FLINT's remainder sequences stop at; the
    // powers of x that FLINT divides out first are no part of it.
    const double stripped_degree = static_cast<double>(
        std::max<slong>(0, degree - std::min(pa->length - stripped(pa), pb->length - stripped(pb))));
    // Under a wall budget, the gcd by images modulo primes in steps (the powers of x are divided
    // out above, so the probe's image is the operands' own), whose memory is FLINT's: it stops
    // within milliseconds where FLINT's modular gcd runs 50–100 ms in one call at length 4500,
    // and takes 1.5 to 2 times as long (bench/stoppable_kernels_bench). Without one, FLINT's.
    // Operands of small coefficients whose heuristic gcd was not tried (not admitted) keep
    // FLINT's gcd, which tries it first: on a long sparse operand of 1-bit coefficients against
    // a short one it answers in 4 ms where the images take 20.
    // Whatever the budget, when the probe's degree is that of the shorter operand: its first
    // test, whether that operand divides the other, answers (3x − 1)^20000 against its
    // derivative in 1.4 s, where FLINT's gcd takes 120 s.
    const std::optional<BudgetFrame> frame = budget_frame_snapshot();
    const bool divisor_degree = degree == std::min(pa->length, pb->length) - 1;
    if (((frame && frame->wall_limit && (bits > kHeuristicBits || heuristic_failed)) || divisor_degree) &&
        pa->length - stripped(pa) == 0 && pb->length - stripped(pb) == 0) {
      const double bytes = dense_gcd_cost(length, bits).bytes;
      if (bytes >= 1048576.0) {
        if (auto room = check_allocation(to_bytes(bytes)); !room) return std::unexpected(room.error());
      }
      return modular_gcd_stepped(pa, pb, *probe);
    }
    if (auto room = admit_dense_gcd(length, bits, ImageGcdTime{stripped_degree, measured}); !room)
      return std::unexpected(room.error());
  }
  // After a failed heuristic the modular gcd, which FLINT's gcd would reach after trying it again.
  if (heuristic_failed)
    fmpz_poly_gcd_modular(out.get(), pa, pb);
  else
    fmpz_poly_gcd(out.get(), pa, pb);
  return out;
}

std::expected<FlintPoly, BudgetError> divide_exact_checked(const FlintPoly& a, const FlintPoly& b) {
  // By a monomial c·x^k (a gcd that is a power of x times its content): a shift and exact
  // divisions by c, a coefficient at a time on the work meter; FLINT's division runs as a
  // division by a polynomial of degree k (63 ms at degree 10^5 and k = 5658).
  if (const fmpz_poly_struct* pb = b.get(); pb->length > 1 && _fmpz_vec_is_zero(pb->coeffs, pb->length - 1)) {
    const fmpz_poly_struct* pa = a.get();
    const slong k = pb->length - 1;
    const fmpz* c = pb->coeffs + k;
    FlintPoly out;
    if (pa->length <= k) return out;
    fmpz_poly_fit_length(out.get(), pa->length - k);
    WorkMeter meter;
    for (slong i = k; i < pa->length; ++i) {
      meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(pa->coeffs + i) / 4, kPollUnits)));
      fmpz_divexact(out.get()->coeffs + (i - k), pa->coeffs + i, c);
    }
    _fmpz_poly_set_length(out.get(), pa->length - k);
    _fmpz_poly_normalise(out.get());
    return out;
  }
  const double n = static_cast<double>(a.length());
  const double q = n - static_cast<double>(b.length()) + 1.0;
  const double words = static_cast<double>(abs_bits(fmpz_poly_max_bits(a.get()))) / 64.0 + 1.0;
  if (n * words >= 65536.0) {
    const double seconds = 1e-9 * words * std::min(q * n, 64.0 * n * std::log2(n + 2.0));
    if (auto room = check_allocation(to_bytes(32.0 * n * words * 8.0)); !room) return std::unexpected(room.error());
    if (auto time = admit_reference_seconds(std::min(seconds, 3e9)); !time) return std::unexpected(BudgetError(time.error()));
  }
  return FlintPoly::divide(a, b);
}

std::expected<std::optional<FlintMPoly>, BudgetError> mpoly_gcd_checked(const FlintMPoly& a, const FlintMPoly& b) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const fmpz_mpoly_struct* pa = a.get();
  const fmpz_mpoly_struct* pb = b.get();
  FlintMPoly out(a.ctx());
  // Degrees first (FLINT reads them from the packed exponents): every variable below the cheap
  // length needs nothing more.
  bool cheap = fmpz_mpoly_degrees_fit_si(pa, ctx) && fmpz_mpoly_degrees_fit_si(pb, ctx);
  if (cheap && pa->length > 0 && pb->length > 0) {
    std::vector<slong> da(static_cast<std::size_t>(ctx->minfo->nvars)), db(da.size());
    fmpz_mpoly_degrees_si(da.data(), pa, ctx);
    fmpz_mpoly_degrees_si(db.data(), pb, ctx);
    for (std::size_t v = 0; v < da.size(); ++v) cheap = cheap && static_cast<double>(std::max(da[v], db[v])) < kCheapLength;
  }
  // Coefficients of many bits make the gcd of a short span long as well: (x + 1)^10000 against
  // (x + 2)^2 is 12 MB of coefficients and 40 to 80 ms in FLINT's one call. In one variable such
  // operands take the route of the long spans below: the test modulo one prime, then the stepped
  // gcd.
  bool heavy = false;
  if (cheap && pa->length > 0 && pb->length > 0) {
    const double bits = static_cast<double>(pa->length) * static_cast<double>(abs_bits(fmpz_mpoly_max_bits(pa))) +
                        static_cast<double>(pb->length) * static_cast<double>(abs_bits(fmpz_mpoly_max_bits(pb)));
    heavy = bits >= kHeavyGcdBits;
  }
  if ((!cheap || heavy) && pa->length > 0 && pb->length > 0) {
    if (!fmpz_mpoly_degrees_fit_si(pa, ctx) || !fmpz_mpoly_degrees_fit_si(pb, ctx)) {
      // Exponents beyond 63 bits: no dense form of them fits anywhere.
      return std::unexpected(BudgetError(BudgetError::ResultTooLarge{std::numeric_limits<std::uint64_t>::max(),
                                                                     probe_physical_memory().value_or(0)}));
    }
    auto shape = mpoly_shape(pa, pb, ctx);
    if (!shape) return std::unexpected(shape.error());
    if (shape->dense_length >= kCheapLength || (heavy && shape->var >= 0)) {
      if (shape->var >= 0) {
        auto coprime = sparse_coprime(pa, pb, ctx, *shape);
        if (!coprime) return std::unexpected(coprime.error());
        if (*coprime) {
          // gcd = gcd of the contents times the common power of the variable.
          FlintInt c = mpoly_content(pa);
          fmpz_gcd(c.get(), c.get(), mpoly_content(pb).get());
          std::vector<ulong> e(static_cast<std::size_t>(ctx->minfo->nvars), 0);
          const std::size_t v = static_cast<std::size_t>(shape->var);
          e[v] = std::min(shape->min_a[v], shape->min_b[v]);
          fmpz_mpoly_set_coeff_fmpz_ui(out.get(), c.get(), e.data(), ctx);
          return std::optional<FlintMPoly>(std::move(out));
        }
        return univariate_gcd(a, b, *shape);
      }
      const double bits =
          static_cast<double>(std::max(abs_bits(fmpz_mpoly_max_bits(pa)), abs_bits(fmpz_mpoly_max_bits(pb))));
      if (auto room = admit_dense_gcd(shape->dense_length, bits); !room) return std::unexpected(room.error());
      // In several variables FLINT's half-gcds of the univariate images take more than the
      // dense univariate gcd: (x^(2^24) + 1)·A(x, z) against (x^(2^24) + 1)·B(x, z) asked for
      // 2.95 GB at once beside its images, and FLINT ends the process when that fails.
      if (shape->var < 0) {
        const double bytes = mpoly_gcd_working_bytes(shape->dense_length, bits);
        if (auto room = check_allocation(to_bytes(bytes)); !room) return std::unexpected(room.error());
      }
    }
  }
  if (!fmpz_mpoly_gcd(out.get(), pa, pb, ctx)) return std::optional<FlintMPoly>();
  return std::optional<FlintMPoly>(std::move(out));
}

}  // namespace talvoro
