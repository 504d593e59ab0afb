#include "flint/flint_cost.hpp"
#include "poly/real_roots.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

#include <gmp.h>
#include <flint/arb.h>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "budget/release.hpp"
#include "flint/fit_length_polled.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/taylor_shift_steps.hpp"
#include "kernel/fatal.hpp"
#include "poly/closed_reading.hpp"
#include "poly/poly_alloc.hpp"
#include "poly/ratfn.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

// --- Error --------------------------------------------------------------------------------------

std::string RealRootError::message() const {
  switch (kind_) {
    case Kind::NotPolynomial: {
      const std::string text = conversion_->message();
      return std::string(conversion_refusal_prefix(text)) + text;
    }
    case Kind::ZeroPolynomial: return "zero polynomial has infinitely many roots (E-ROOT-002)";
    case Kind::Budget: return budget_->message();
    case Kind::NotIsolating: return "the interval holds no real root of the polynomial (E-ROOT-003)";
  }
  return {};
}

std::string_view RealRootError::code() const noexcept {
  switch (kind_) {
    case Kind::NotPolynomial: return "E-ROOT-001";
    case Kind::ZeroPolynomial: return "E-ROOT-002";
    case Kind::Budget: return budget_->code();
    case Kind::NotIsolating: return "E-ROOT-003";
  }
  return "E-ROOT-001";
}

std::optional<std::string_view> RealRootError::remediation() const noexcept {
  switch (kind_) {
    case Kind::NotPolynomial:
      return "ensure the input is a polynomial expression with integer coefficients in a single variable";
    case Kind::ZeroPolynomial: return "real_roots is only defined for non-zero polynomials";
    case Kind::Budget: return budget_->remediation();
    case Kind::NotIsolating: return "pass an interval that real_roots returned for this polynomial";
  }
  return std::nullopt;
}

namespace {

// --- Small FLINT helpers ---------------------------------------------------------------------------

class Fmpq {
 public:
  Fmpq() { flint_thread_guard(); fmpq_init(v_); }
  Fmpq(const Fmpq&) = delete;
  Fmpq& operator=(const Fmpq&) = delete;
  ~Fmpq() { fmpq_clear(v_); }
  fmpq* get() noexcept { return v_; }

 private:
  fmpq_t v_;
};

void set_fmpq(Fmpq& out, const BigRat& r) { fmpq_set_mpq(out.get(), r.get()); }

// The sign of q at u/v for v > 0 (v null: at the integer u), as the sign of the homogeneous
// value v^(N−1)·q(u/v) = Σ c_i·u^i·v^(N−1−i) for q padded with zero coefficients to a length N
// of L·2^m (the padding multiplies the value by a power of v, which keeps its sign), with blocks
// of L = kSignLeaf coefficients, or one block of the length of q when it is no longer: padding a
// short q to kSignLeaf would multiply its value by up to v^(kSignLeaf−2), and at the points of a
// bisection, whose denominators grow with each step, that factor is most of the work.
// Divide and conquer, as FLINT's evaluation does, but on the work meter: the blocks of L
// coefficients by Horner's rule, then each level joins neighbours, lo·v^len + u^len·hi. A
// checkpoint can come after every product, where FLINT's evaluation is one call: at degree
// 20 000 with 30 000-bit coefficients it is seconds.
constexpr slong kSignLeaf = 32;

int sign_homogeneous(const fmpz_poly_struct* q, const fmpz* u, const fmpz* v) {
  const slong n = q->length;
  if (n == 0) return 0;
  const auto units = [](std::size_t limbs) {
    return static_cast<std::uint32_t>(1 + std::min<std::size_t>(limbs / 4, kPollUnits));
  };
  WorkMeter meter;
  const slong leaf = std::min(kSignLeaf, n);
  slong blocks = 1;
  while (blocks * leaf < n) blocks *= 2;
  std::vector<FlintInt> vp;  // v^k for k < leaf
  if (v != nullptr) {
    vp.resize(static_cast<std::size_t>(leaf));
    fmpz_one(vp[0].get());
    for (slong k = 1; k < leaf; ++k) fmpz_mul(vp[k].get(), vp[k - 1].get(), v);
  }
  std::vector<FlintInt> vals(static_cast<std::size_t>(blocks));
  for (slong j = 0; j * leaf < n; ++j) {
    fmpz* h = vals[j].get();
    const slong a = j * leaf;
    for (slong i = std::min(leaf, n - a) - 1; i >= 0; --i) {
      fmpz_mul(h, h, u);
      const fmpz* c = q->coeffs + a + i;
      if (v != nullptr) fmpz_addmul(h, c, vp[leaf - 1 - i].get());
      else fmpz_add(h, h, c);
      meter.step(units(fmpz_size(h)));
    }
  }
  if (blocks == 1) return fmpz_sgn(vals[0].get());
  FlintInt U, V, t;
  fmpz_pow_ui(U.get(), u, static_cast<ulong>(leaf));
  if (v != nullptr) fmpz_pow_ui(V.get(), v, static_cast<ulong>(leaf));
  for (slong count = blocks; count > 1; count /= 2) {
    for (slong i = 0; i < count / 2; ++i) {
      fmpz* lo = vals[2 * i].get();
      const fmpz* hi = vals[2 * i + 1].get();
      fmpz_mul(t.get(), U.get(), hi);
      if (v != nullptr) fmpz_mul(lo, lo, V.get());
      fmpz_add(vals[i].get(), lo, t.get());
      meter.step(units(fmpz_size(vals[i].get()) + fmpz_size(U.get())));
    }
    if (count > 2) {
      fmpz_mul(U.get(), U.get(), U.get());
      if (v != nullptr) fmpz_mul(V.get(), V.get(), V.get());
      meter.step(units(fmpz_size(U.get()) + fmpz_size(V.get())));
    }
  }
  return fmpz_sgn(vals[0].get());
}

int sign_at(const fmpz_poly_struct* p, const BigRat& r) {
  FlintInt u, v;
  fmpz_set_mpz(u.get(), mpq_numref(r.get()));
  fmpz_set_mpz(v.get(), mpq_denref(r.get()));
  return sign_homogeneous(p, u.get(), fmpz_is_one(v.get()) ? nullptr : v.get());
}

BigRat ratio(const fmpz* num, const fmpz* den) {
  BigRat r;
  fmpz_get_mpz(mpq_numref(r.get()), num);
  fmpz_get_mpz(mpq_denref(r.get()), den);
  mpq_canonicalize(r.get());
  return r;
}

std::uint64_t sign_variations(const fmpz_poly_struct* q) {
  std::uint64_t v = 0;
  int last = 0;
  for (slong i = 0; i < q->length; ++i) {
    const int s = fmpz_sgn(q->coeffs + i);
    if (s == 0) continue;
    if (last != 0 && s != last) ++v;
    last = s;
  }
  return v;
}

void primitive_part(fmpz_poly_struct* q) {
  if (q->length == 0) return;
  FlintInt c;
  fmpz_poly_content(c.get(), q);
  if (!fmpz_is_one(c.get()) && !fmpz_is_zero(c.get())) fmpz_poly_scalar_divexact_fmpz(q, q, c.get());
}

// --- Descartes bisection on (0, ∞) -----------------------------------------------------------------

// A task: q, whose roots in (0, ∞) are the images under M(x) = (a·x + b)/(c·x + d) of the input's
// roots in the interval between b/d and a/c (unbounded above when c = 0).
struct Task {
  FlintPoly q;
  FlintInt a, b, c, d;
  bool must_split = false;
};

// Dense polynomials of this size and more that a scope still holds when it is left (a stop's
// return above all) are freed by the release thread: at 10⁷ coefficients the free is 10-20 ms on
// the stopped thread, after its last checkpoint.
constexpr std::uint64_t kRrReleaseLaterBytes = std::uint64_t{1} << 20;

// The words of q's coefficient array and the limbs of as many coefficients as long as its leading
// one.
std::uint64_t rr_poly_bytes(const FlintPoly& q) {
  const fmpz_poly_struct* r = q.get();
  if (r->length == 0) return 0;
  return static_cast<std::uint64_t>(r->length) * (8 + 8 * fmpz_size(r->coeffs + r->length - 1));
}

std::uint32_t rr_coefficient_units(const fmpz* c);

// out ← q (q(−x) with `flip_odd`), out's array made zero in polled pieces and the coefficients
// copied on the work meter. FLINT's copy is one pass that also makes the first touch of a fresh
// array's pages: the copies, the derivative and the reflection of a square-free part of degree
// 300 000 before its first task were 18 ms in one stretch. out is made zero first.
std::expected<void, BudgetError> rr_copy(FlintPoly& out, const fmpz_poly_struct* q, bool flip_odd = false) {
  fmpz_poly_struct* o = out.get();
  fmpz_poly_zero(o);
  if (auto room = fmpz_poly_fit_length_polled(o, q->length); !room) return room;
  WorkMeter meter;
  for (slong i = 0; i < q->length; ++i) {
    meter.step(rr_coefficient_units(q->coeffs + i));
    if (flip_odd && (i & 1) != 0) fmpz_neg(o->coeffs + i, q->coeffs + i);
    else fmpz_set(o->coeffs + i, q->coeffs + i);
  }
  _fmpz_poly_set_length(o, q->length);
  return {};
}

// out ← q′ in the same way: at degree 20 000 and 30 000-bit coefficients ((3x − 1)^20000) the
// pass is tens of milliseconds of work that a single FLINT call would run with no checkpoint.
std::expected<void, BudgetError> rr_derivative(FlintPoly& out, const fmpz_poly_struct* q) {
  fmpz_poly_struct* o = out.get();
  fmpz_poly_zero(o);
  if (q->length <= 1) return {};
  if (auto room = fmpz_poly_fit_length_polled(o, q->length - 1); !room) return room;
  WorkMeter meter;
  for (slong i = 1; i < q->length; ++i) {
    meter.step(rr_coefficient_units(q->coeffs + i));
    fmpz_mul_ui(o->coeffs + i - 1, q->coeffs + i, static_cast<ulong>(i));
  }
  _fmpz_poly_set_length(o, q->length - 1);
  _fmpz_poly_normalise(o);
  return {};
}

std::uint64_t rr_tasks_bytes(const std::vector<Task>& tasks) {
  std::uint64_t bytes = 0;
  for (const Task& t : tasks) bytes += rr_poly_bytes(t.q);
  return bytes;
}

// q(x + k) into `out` by FLINT's single call, which no checkpoint reaches. For degree n and
// coefficients of at most b bits the result's coefficients are below Σ|aᵢ|·(1 + |k|)^n, so of
// at most b + n·log2(1 + |k|) + log2(n + 1) bits; the call takes about 2.5 ns per result bit
// on a current core (3.6 s at degree 40000 and k = 1), and its Kronecker products hold the
// peak of a multiplication of that size (check_multiplication_peak). All is checked first: the Kronecker substitution packs the whole
// polynomial into one integer, so a result beyond the largest single integer computed here
// (check_bits_allocation) is refused — that also bounds the time the call holds up a
// cancellation, to a few seconds —, then the memory against the budget, the address space and
// physical memory, and the time, as the shift goes in polled pieces, only where it passes four
// times the wall time left (check_polled_estimate).
std::expected<void, BudgetError> taylor_shift_checked(fmpz_poly_struct* out, const fmpz_poly_struct* q,
                                                      const fmpz* k) {
  const double n = static_cast<double>(std::max<slong>(q->length, 1));
  const double coeff_bits = static_cast<double>(FLINT_ABS(fmpz_poly_max_bits(q))) +
                            (n - 1.0) * static_cast<double>(fmpz_bits(k) + 1) + std::log2(n + 1.0) + 1.0;
  const double result_bits = n * coeff_bits;
  if (result_bits > 1048576.0) {
    if (auto one = check_bits_allocation(static_cast<std::uint64_t>(std::min(result_bits, 1.8e19)), 1); !one)
      return std::unexpected(one.error());
    if (auto room = check_multiplication_peak(static_cast<std::uint64_t>(std::min(result_bits / 8.0, 1.8e18)));
        !room)
      return std::unexpected(room.error());
    const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(2.5e-9 * result_bits, 1e9)));
    if (auto time = check_polled_estimate(estimate); !time) return std::unexpected(BudgetError(time.error()));
  }
  // FLINT's shift in polled pieces: at degree 1 000 with 2 600-bit coefficients its one call is
  // 20 ms.
  if (out != q) fmpz_poly_set(out, q);
  fmpz_taylor_shift_divided_steps(out->coeffs, k, out->length);
  return {};
}

std::expected<void, BudgetError> root_pass_checkpoint();

// Sign of q(t) for an integer t.
int sign_at_int(const fmpz_poly_struct* q, const fmpz* t) { return sign_homogeneous(q, t, nullptr); }

// Before work on q that no checkpoint reaches, estimated at `ns_per_bit` for each of `bits` bits
// on the reference machine: a checkpoint, then the estimate at this machine's speed
// (admit_reference_seconds). Work below a million bit-steps is admitted at once.
std::expected<void, BudgetError> rr_admit(double bits, double ns_per_bit) {
  if (auto stop = root_pass_checkpoint(); !stop) return stop;
  if (bits < 1048576.0) return {};
  if (auto time = admit_reference_seconds(std::min(bits * ns_per_bit, 9e18) * 1e-9); !time)
    return std::unexpected(BudgetError(time.error()));
  return {};
}

// The bits of q's coefficients together (length times the largest, one pass when long).
double rr_bits(const fmpz_poly_struct* q) {
  // The largest coefficient read in pieces on the work meter: at degree 10⁷ the pass takes tens
  // of milliseconds.
  constexpr slong kPiece = 4096;
  slong bits = 0;
  WorkMeter meter;
  for (slong i = 0; i < q->length; i += kPiece) {
    const slong len = std::min(kPiece, q->length - i);
    meter.step(static_cast<std::uint32_t>(len));
    bits = std::max(bits, FLINT_ABS(_fmpz_vec_max_bits(q->coeffs + i, len)));
  }
  const double n = static_cast<double>(q->length);
  return n * (static_cast<double>(bits) + 64.0);
}

// Before `passes` passes over q (copies, derivatives, reading signs, the value at 1): measured
// at 4 to 11 ns per coefficient of a few bits, taken as 0.25 ns per bit with a word per
// coefficient.
std::expected<void, BudgetError> rr_admit_passes(const fmpz_poly_struct* q, double passes) {
  if (q->length < 65536) return root_pass_checkpoint();
  return rr_admit(passes * rr_bits(q), 0.25);
}

// The sign of q at the integer t, or at the rational r, after the admission of the exact value:
// about n·log2|t| + the bits of q bits, measured at 4 to 7 ns per bit at an integer and 20 to
// 120 ns per bit at a rational (FLINT's evaluation at a fraction keeps its numerator and
// denominator apart).
std::expected<int, BudgetError> rr_sign_at_int(const fmpz_poly_struct* q, const fmpz* t) {
  const double n = static_cast<double>(q->length);
  const double bits = q->length < 65536 ? n * static_cast<double>(fmpz_bits(t) + 64)
                                        : rr_bits(q) + n * static_cast<double>(fmpz_bits(t));
  if (auto ok = rr_admit(bits, 8.0); !ok) return std::unexpected(ok.error());
  return sign_at_int(q, t);
}

std::expected<int, BudgetError> rr_sign_at(const fmpz_poly_struct* q, const BigRat& r) {
  const double n = static_cast<double>(q->length);
  const double point = static_cast<double>(mpz_sizeinbase(mpq_numref(r.get()), 2) + mpz_sizeinbase(mpq_denref(r.get()), 2));
  const double bits = q->length < 65536 ? n * (point + 64.0) : rr_bits(q) + n * point;
  if (auto ok = rr_admit(bits, 120.0); !ok) return std::unexpected(ok.error());
  return sign_at(q, r);
}

// An exponent e with every positive root of q at least 2^e: 1/2^E for Kioustelidis' bound 2^E on
// the positive roots of the reversed polynomial, 2·max over its coefficients a_i of sign opposite
// to the leading a_n of (|a_i|/a_n)^(1/(n−i)). |a_i|/a_n < 2^(bits a_i − bits a_n + 1). None
// when the reversed polynomial has no such coefficient (no positive root).
std::optional<slong> positive_root_lower_exponent(const fmpz_poly_struct* q) {
  // Reversed: coefficient i of the reversal is q's coefficient n − i.
  const slong n = q->length - 1;
  if (n < 1) return std::nullopt;
  const fmpz* lead = q->coeffs + 0;
  const int lead_sign = fmpz_sgn(lead);
  if (lead_sign == 0) return std::nullopt;
  const slong lead_bits = static_cast<slong>(fmpz_bits(lead));
  std::optional<slong> top;
  for (slong i = 0; i < n; ++i) {
    const fmpz* c = q->coeffs + (n - i);
    if (fmpz_sgn(c) != -lead_sign) continue;
    const slong num = static_cast<slong>(fmpz_bits(c)) - lead_bits + 1;
    const slong den = n - i;
    const slong e = num >= 0 ? (num + den - 1) / den : -((-num) / den);  // ⌈num/den⌉
    if (!top || e > *top) top = e;
  }
  if (!top) return std::nullopt;
  return -(*top + 1);
}

// The checkpoint of the loops below whose steps evaluate the polynomial exactly at points of
// growing size: probes at powers of 2, bisections.
std::expected<void, BudgetError> root_pass_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto tick = budget_tick(); !tick) return std::unexpected(BudgetError(tick.error()));
  return {};
}

// A k >= 1 such that q has no root in (0, k], found by doubling and halving probes (the first
// probe where q leaves the sign of q(0) bounds the search), or 0 when no shift is taken. q(0) != 0
// here.
std::expected<void, BudgetError> lower_bound_shift(const fmpz_poly_struct* q, std::uint64_t variations, bool unbounded,
                                                   FlintInt& k_out) {
  fmpz_zero(k_out.get());
  // Roots far from 0 (a root near 0 of the input becomes one near 2^40 after x → 1/(x + 1)) are
  // reached in one shift by a proved lower bound, where probes of bounded reach would take one
  // unit step per task.
  if (std::optional<slong> e = positive_root_lower_exponent(q); e && *e >= 1) {
    fmpz_one(k_out.get());
    fmpz_mul_2exp(k_out.get(), k_out.get(), static_cast<ulong>(*e));
    return {};
  }
  const int s0 = fmpz_sgn(q->coeffs + 0);
  FlintInt one;
  fmpz_one(one.get());
  auto at_one = rr_sign_at_int(q, one.get());
  if (!at_one) return std::unexpected(at_one.error());
  if (*at_one != s0) return {};
  // Beyond the Cauchy bound 1 + max|c_i / c_n| < 2^(bits(max|c_i|) - bits(|c_n|) + 2) the sign
  // of q is that of its leading coefficient, so probing further tells nothing new.
  slong max_bits = 0;
  for (slong i = 0; i + 1 < q->length; ++i) max_bits = std::max(max_bits, static_cast<slong>(fmpz_bits(q->coeffs + i)));
  const slong lc_bits = static_cast<slong>(fmpz_bits(q->coeffs + q->length - 1));
  // Probes are cheap only at small points; past 2^19 they pay only for the task of the
  // unbounded interval (c = 0), where a root far out would otherwise cost one bisection per unit
  // step towards it.
  slong limit_exp = std::max<slong>(1, max_bits - lc_bits + 3);
  if (!unbounded) limit_exp = std::min<slong>(limit_exp, 19);

  FlintInt lo, hi, t;
  fmpz_one(lo.get());
  bool found = false;
  for (slong e = 1; e <= limit_exp; ++e) {
    if (auto stop = root_pass_checkpoint(); !stop) return stop;
    fmpz_one(t.get());
    fmpz_mul_2exp(t.get(), t.get(), static_cast<ulong>(e));
    auto at_t = rr_sign_at_int(q, t.get());
    if (!at_t) return std::unexpected(at_t.error());
    if (*at_t == s0) {
      fmpz_set(lo.get(), t.get());
    } else {
      fmpz_set(hi.get(), t.get());
      found = true;
      break;
    }
  }
  if (!found) return {};
  FlintInt mid, diff;
  for (;;) {
    fmpz_sub(diff.get(), hi.get(), lo.get());
    if (fmpz_cmp_ui(diff.get(), 1) <= 0) break;
    if (auto stop = root_pass_checkpoint(); !stop) return stop;
    fmpz_fdiv_q_2exp(diff.get(), diff.get(), 1);
    fmpz_add(mid.get(), lo.get(), diff.get());
    auto at_mid = rr_sign_at_int(q, mid.get());
    if (!at_mid) return std::unexpected(at_mid.error());
    if (*at_mid == s0)
      fmpz_set(lo.get(), mid.get());
    else
      fmpz_set(hi.get(), mid.get());
  }
  FlintInt k;
  fmpz_set(k.get(), lo.get());
  if (variations >= 3) {
    // Confirm that (0, k) is root-free: w(x) = x^(n-1)·q(k/x) has its roots at k/r, and the
    // roots r of q in (0, k) are those of w in (1, ∞); none when w(x + 1) has no sign change.
    const slong n = q->length;
    FlintPoly w, w1;
    FlintInt kp;
    for (;;) {
      if (fmpz_is_zero(k.get())) return {};
      // w's coefficients grow by log2 k bits a step: about one pass over q with k^n on top.
      if (auto stop = rr_admit(rr_bits(q) + static_cast<double>(n) * static_cast<double>(n) *
                                                static_cast<double>(fmpz_bits(k.get())) / 2.0,
                               0.5);
          !stop)
        return stop;
      fmpz_poly_zero(w.get());
      fmpz_one(kp.get());
      FlintInt ci;
      for (slong i = 0; i < n; ++i) {
        fmpz_mul(ci.get(), q->coeffs + i, kp.get());
        fmpz_poly_set_coeff_fmpz(w.get(), n - 1 - i, ci.get());
        fmpz_mul(kp.get(), kp.get(), k.get());
      }
      if (sign_variations(w.get()) == 0) break;
      if (auto r = taylor_shift_checked(w1.get(), w.get(), one.get()); !r) return r;
      if (sign_variations(w1.get()) == 0) break;
      fmpz_fdiv_q_2exp(k.get(), k.get(), 1);
    }
  }
  fmpz_set(k_out.get(), k.get());
  return {};
}

// Appends the isolating intervals of the roots of p in (0, ∞) (and [0, 0] when p(0) = 0).
std::expected<void, BudgetError> isolate_positive_roots(const FlintPoly& p, std::vector<RationalInterval>& out,
                                                        std::uint64_t& tasks_done) {
  std::vector<Task> stack;
  ReleaseWhenLarge stack_at_exit(stack, kRrReleaseLaterBytes, rr_tasks_bytes);
  {
    Task t;
    if (auto copy = rr_copy(t.q, p.get()); !copy) return copy;
    fmpz_one(t.a.get());
    fmpz_one(t.d.get());
    stack.push_back(std::move(t));
  }
  FlintInt one;
  fmpz_one(one.get());
  const BigRat half(BigInt(1L), BigInt(2L));
  FlintPoly x_minus_one;
  fmpz_poly_set_coeff_si(x_minus_one.get(), 0, -1);
  fmpz_poly_set_coeff_si(x_minus_one.get(), 1, 1);

  while (!stack.empty()) {
    if (tasks_done >= kRealRootTaskCap)
      return std::unexpected(BudgetError(BudgetError::Steps{kRealRootTaskCap, tasks_done}));
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto tick = budget_tick(); !tick) return std::unexpected(BudgetError(tick.error()));
    ++tasks_done;

    Task task = std::move(stack.back());
    stack.pop_back();
    ReleaseWhenLarge task_at_exit(task.q, kRrReleaseLaterBytes, rr_poly_bytes);
    fmpz_poly_struct* q = task.q.get();
    if (q->length == 0) continue;
    // The task reads q a few times before its shifts (the value at 1, the sign changes, a
    // division by x − 1, the primitive parts): admitted as four passes.
    if (auto r = rr_admit_passes(q, 4); !r) return r;

    // A root at x = 0 of the task is the point b/d.
    if (fmpz_is_zero(q->coeffs + 0)) {
      const BigRat r = ratio(task.b.get(), task.d.get());
      out.push_back({r, r});
      fmpz_poly_shift_right(q, q, 1);
      if (q->length > 0) {
        task.must_split = true;
        stack.push_back(std::move(task));
      }
      continue;
    }
    // A root at x = 1 is the point (a + b)/(c + d).
    auto at_one = rr_sign_at_int(q, one.get());
    if (!at_one) return std::unexpected(at_one.error());
    if (*at_one == 0) {
      FlintInt num, den;
      fmpz_add(num.get(), task.a.get(), task.b.get());
      fmpz_add(den.get(), task.c.get(), task.d.get());
      const BigRat r = ratio(num.get(), den.get());
      out.push_back({r, r});
      fmpz_poly_div(q, q, x_minus_one.get());
      if (q->length > 0) {
        task.must_split = true;
        stack.push_back(std::move(task));
      }
      continue;
    }

    const std::uint64_t v = sign_variations(q);
    if (v == 0) continue;
    if (v == 1 && !task.must_split && !fmpz_is_zero(task.c.get())) {
      BigRat e0 = ratio(task.b.get(), task.d.get());
      BigRat e1 = ratio(task.a.get(), task.c.get());
      if (compare(e0, e1) > 0) std::swap(e0, e1);
      out.push_back({std::move(e0), std::move(e1)});
      continue;
    }
    // One variation and no root at 0 or 1 (an unbounded interval: c = 0): exactly one root in
    // (0, ∞), which is simple. The bisection's children have at most one variation between them
    // (Descartes' bound does not grow under subdivision) and an odd number in the child that
    // holds the root, so the other child has none. The sign of q(1) tells which: in (0, 1), the
    // child (0, 1) is the interval between M(0) and M(1) with one variation, which is reported
    // as it is (or as its exact root when q(1/2) = 0, its own root at 1), and no shift is needed
    // at all; in (1, ∞), the child (0, 1) is not formed.
    const bool one_root = v == 1 && !task.must_split;
    const bool root_beyond_one = one_root && *at_one == fmpz_sgn(q->coeffs + 0);
    if (one_root && !root_beyond_one) {
      FlintInt num, den;
      fmpz_add(num.get(), task.a.get(), task.b.get());
      fmpz_add(den.get(), task.c.get(), task.d.get());
      auto at_half = rr_sign_at(q, half);
      if (!at_half) return std::unexpected(at_half.error());
      if (*at_half == 0) {
        // M(1/2) = (a + 2b)/(c + 2d).
        fmpz_add(num.get(), num.get(), task.b.get());
        fmpz_add(den.get(), den.get(), task.d.get());
        const BigRat r = ratio(num.get(), den.get());
        out.push_back({r, r});
        continue;
      }
      BigRat e0 = ratio(task.b.get(), task.d.get());
      BigRat e1 = ratio(num.get(), den.get());
      if (compare(e0, e1) > 0) std::swap(e0, e1);
      out.push_back({std::move(e0), std::move(e1)});
      continue;
    }
    task.must_split = false;

    FlintInt k;
    if (auto r = lower_bound_shift(q, v, fmpz_is_zero(task.c.get()), k); !r) return r;
    if (!fmpz_is_zero(k.get())) {
      if (auto r = taylor_shift_checked(q, q, k.get()); !r) return r;
      primitive_part(q);
      fmpz_addmul(task.b.get(), task.a.get(), k.get());
      fmpz_addmul(task.d.get(), task.c.get(), k.get());
      if (q->length > 0) stack.push_back(std::move(task));
      continue;
    }

    // Bisection at x = 1: (1, ∞) through x → x + 1, (0, 1) through x → 1/(x + 1).
    Task right;
    if (auto r = taylor_shift_checked(right.q.get(), q, one.get()); !r) return r;
    primitive_part(right.q.get());
    fmpz_set(right.a.get(), task.a.get());
    fmpz_add(right.b.get(), task.a.get(), task.b.get());
    fmpz_set(right.c.get(), task.c.get());
    fmpz_add(right.d.get(), task.c.get(), task.d.get());

    if (root_beyond_one) {
      if (right.q.length() > 0) stack.push_back(std::move(right));
      continue;
    }
    Task left;
    fmpz_poly_reverse(left.q.get(), q, q->length);
    if (auto r = taylor_shift_checked(left.q.get(), left.q.get(), one.get()); !r) return r;
    primitive_part(left.q.get());
    fmpz_set(left.a.get(), task.b.get());
    fmpz_add(left.b.get(), task.a.get(), task.b.get());
    fmpz_set(left.c.get(), task.d.get());
    fmpz_add(left.d.get(), task.c.get(), task.d.get());

    if (right.q.length() > 0) stack.push_back(std::move(right));
    if (left.q.length() > 0) stack.push_back(std::move(left));
  }
  return {};
}

// --- Post-processing ----------------------------------------------------------------------------


BigRat midpoint(const BigRat& a, const BigRat& b) {
  BigRat m;
  mpq_add(m.get(), a.get(), b.get());
  mpq_div_2exp(m.get(), m.get(), 1);
  return m;
}

// Makes an interval whose endpoint is a root of s (a root reported on its own, met exactly by
// the subdivision) hold its one interior root with endpoints that are not roots, or turns it into
// the exact root when a bisection point hits it. s is square-free, so at a root endpoint the sign
// just inside the interval is the sign of s' there (at lo) or its negation (at hi).
std::expected<void, BudgetError> move_endpoints_off_roots(const FlintPoly& s, const FlintPoly& ds,
                                                          RationalInterval& iv) {
  if (iv.lo == iv.hi) return {};
  auto lo_sign = rr_sign_at(s.get(), iv.lo);
  if (!lo_sign) return std::unexpected(lo_sign.error());
  auto hi_sign = rr_sign_at(s.get(), iv.hi);
  if (!hi_sign) return std::unexpected(hi_sign.error());
  int at_lo = *lo_sign, at_hi = *hi_sign;
  if (at_lo != 0 && at_hi != 0) return {};
  int inside_lo = at_lo;
  if (at_lo == 0) {
    auto d_sign = rr_sign_at(ds.get(), iv.lo);
    if (!d_sign) return std::unexpected(d_sign.error());
    inside_lo = *d_sign;
  }
  while (at_lo == 0 || at_hi == 0) {
    if (auto stop = root_pass_checkpoint(); !stop) return stop;
    BigRat m = midpoint(iv.lo, iv.hi);
    auto m_sign = rr_sign_at(s.get(), m);
    if (!m_sign) return std::unexpected(m_sign.error());
    const int at_m = *m_sign;
    if (at_m == 0) {
      iv.lo = m;
      iv.hi = std::move(m);
      return {};
    }
    if (at_m == inside_lo) {
      iv.lo = std::move(m);
      at_lo = at_m;
    } else {
      iv.hi = std::move(m);
      at_hi = at_m;
    }
  }
  return {};
}

// Turns an interval around a rational root into that root: every rational root of s is j/L with
// L its leading coefficient, so after bisecting below width 1/L at most two candidates remain.
std::expected<void, BudgetError> exact_root_pass(const FlintPoly& s, RationalInterval& iv) {
  if (iv.lo == iv.hi) return {};
  const fmpz* lc = s.get()->coeffs + s.get()->length - 1;
  if (fmpz_bits(lc) > 128) return {};
  auto lo_sign = rr_sign_at(s.get(), iv.lo);
  if (!lo_sign) return std::unexpected(lo_sign.error());
  auto hi_sign = rr_sign_at(s.get(), iv.hi);
  if (!hi_sign) return std::unexpected(hi_sign.error());
  const int s_lo = *lo_sign, s_hi = *hi_sign;
  if (s_lo == 0 || s_hi == 0 || s_lo == s_hi) return {};
  BigInt l;
  fmpz_get_mpz(l.get(), lc);
  mpz_abs(l.get(), l.get());
  BigRat eps(BigInt(1), l);
  BigRat lo = iv.lo, hi = iv.hi, width;
  for (int step = 0; step < 512; ++step) {
    mpq_sub(width.get(), hi.get(), lo.get());
    if (compare(width, eps) < 0) break;
    if (auto stop = root_pass_checkpoint(); !stop) return stop;
    BigRat m = midpoint(lo, hi);
    auto m_sign = rr_sign_at(s.get(), m);
    if (!m_sign) return std::unexpected(m_sign.error());
    const int at_m = *m_sign;
    if (at_m == 0) {
      iv.lo = m;
      iv.hi = std::move(m);
      return {};
    }
    if (at_m == s_lo)
      lo = std::move(m);
    else
      hi = std::move(m);
  }
  // Candidates j/L with ceil(lo·L) <= j <= floor(hi·L).
  BigInt j, j_end;
  BigRat t;
  mpq_mul(t.get(), lo.get(), BigRat(l).get());
  mpz_cdiv_q(j.get(), mpq_numref(t.get()), mpq_denref(t.get()));
  mpq_mul(t.get(), hi.get(), BigRat(l).get());
  mpz_fdiv_q(j_end.get(), mpq_numref(t.get()), mpq_denref(t.get()));
  for (; mpz_cmp(j.get(), j_end.get()) <= 0; mpz_add_ui(j.get(), j.get(), 1)) {
    BigRat cand(j, l);
    auto c_sign = rr_sign_at(s.get(), cand);
    if (!c_sign) return std::unexpected(c_sign.error());
    if (*c_sign == 0) {
      iv.lo = cand;
      iv.hi = std::move(cand);
      return {};
    }
  }
  return {};
}

}  // namespace

namespace {

// The work units of a pass over the coefficient c (budget/poll.hpp): one, and one per four limbs.
std::uint32_t rr_coefficient_units(const fmpz* c) {
  return static_cast<std::uint32_t>(1 + std::min<std::size_t>(fmpz_size(c) / 4, kPollUnits));
}

// Frees q's coefficients on the work meter, leaving q zero: at degree 20 000 with 30 000-bit
// coefficients the freeing of a polynomial is milliseconds that its destructor would spend in
// one stretch.
void rr_release(FlintPoly& q) {
  fmpz_poly_struct* r = q.get();
  WorkMeter meter;
  for (slong i = r->length - 1; i >= 0; --i) {
    meter.step(rr_coefficient_units(r->coeffs + i));
    fmpz_zero(r->coeffs + i);
    r->length = i;
  }
}

// The square-free part p / gcd(p, p') of the non-constant p, primitive, with a positive leading
// coefficient: the same real roots, each simple. The gcd and the division are admitted first
// (gcd_checked.hpp): a squarefree p is proved so modulo one prime.
std::expected<FlintPoly, BudgetError> real_roots_squarefree_part(const FlintPoly& input) {
  // The derivative, a coefficient at a time on the work meter (rr_derivative). The gcd and the
  // quotient read the input itself (the gcd takes no sign), so that a copy of it is made only
  // when it is its own square-free part: a dense input of length 10^7 is 80 MB to write and,
  // after a stop, to free.
  if (auto r = rr_admit_passes(input.get(), 3); !r) return std::unexpected(r.error());
  const fmpz_poly_struct* in = input.get();
  const slong n = in->length;
  FlintPoly dp;
  ReleaseWhenLarge dp_at_exit(dp, kRrReleaseLaterBytes, rr_poly_bytes);
  if (auto d = rr_derivative(dp, in); !d) return std::unexpected(d.error());
  auto g = gcd_checked(input, dp);
  if (!g) return std::unexpected(g.error());
  ReleaseWhenLarge g_at_exit(*g, kRrReleaseLaterBytes, rr_poly_bytes);
  if (g->degree() < 1) {
    // The input, with its sign flipped to a positive leading coefficient.
    rr_release(dp);
    const bool flip = fmpz_sgn(in->coeffs + n - 1) < 0;
    FlintPoly p;
    WorkMeter meter;
    if (auto room = fmpz_poly_fit_length_polled(p.get(), n); !room) return std::unexpected(room.error());
    for (slong i = 0; i < n; ++i) {
      meter.step(rr_coefficient_units(in->coeffs + i));
      if (flip) fmpz_neg(p.get()->coeffs + i, in->coeffs + i);
      else fmpz_set(p.get()->coeffs + i, in->coeffs + i);
    }
    _fmpz_poly_set_length(p.get(), n);
    return p;
  }
  auto s = divide_exact_checked(input, *g);
  if (!s) return std::unexpected(s.error());
  ReleaseWhenLarge s_at_exit(*s, kRrReleaseLaterBytes, rr_poly_bytes);
  primitive_part(s->get());
  if (fmpz_sgn(s->get()->coeffs + s->get()->length - 1) < 0) fmpz_poly_neg(s->get(), s->get());
  rr_release(*g);
  rr_release(dp);
  return std::move(*s);
}

// Sign changes of the Sturm sequence at r, zeros skipped.
std::expected<std::uint64_t, BudgetError> real_roots_sturm_variations(const std::vector<FlintPoly>& seq,
                                                                      const BigRat& r) {
  std::uint64_t v = 0;
  int last = 0;
  for (const FlintPoly& f : seq) {
    auto f_sign = rr_sign_at(f.get(), r);
    if (!f_sign) return std::unexpected(f_sign.error());
    const int sg = *f_sign;
    if (sg == 0) continue;
    if (last != 0 && sg != last) ++v;
    last = sg;
  }
  return v;
}

}  // namespace

std::expected<std::uint64_t, BudgetError> count_real_roots_in(const FlintPoly& p, const BigRat& lo,
                                                              const BigRat& hi) {
  if (p.degree() < 1) return 0;
  // Sturm's theorem on the square-free part s: the sequence s, s', −rem(s_{k−1}, s_k), … kept
  // primitive. The pseudo-remainder is lc(s_k)^δ · rem, so its sign is corrected by the sign of
  // lc(s_k)^δ; dividing by the positive content keeps every sign.
  std::vector<FlintPoly> seq;
  auto squarefree = real_roots_squarefree_part(p);
  if (!squarefree) return std::unexpected(squarefree.error());
  seq.push_back(std::move(*squarefree));
  FlintPoly d;
  fmpz_poly_derivative(d.get(), seq.back().get());
  primitive_part(d.get());
  seq.push_back(std::move(d));
  while (seq.back().degree() >= 1) {
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto tick = budget_tick(); !tick) return std::unexpected(BudgetError(tick.error()));
    const FlintPoly& a = seq[seq.size() - 2];
    const FlintPoly& b = seq.back();
    FlintPoly r;
    ulong delta = 0;
    fmpz_poly_pseudo_rem(r.get(), &delta, a.get(), b.get());
    if (r.length() == 0) break;
    const bool lc_negative = fmpz_sgn(b.get()->coeffs + b.get()->length - 1) < 0;
    if (!(lc_negative && (delta % 2 == 1))) fmpz_poly_neg(r.get(), r.get());
    primitive_part(r.get());
    seq.push_back(std::move(r));
  }
  auto v_lo = real_roots_sturm_variations(seq, lo);
  if (!v_lo) return v_lo;
  auto v_hi = real_roots_sturm_variations(seq, hi);
  if (!v_hi) return v_hi;
  return *v_lo > *v_hi ? *v_lo - *v_hi : 0;
}

int int_poly_sign_at(const FlintPoly& p, const BigRat& r) { return sign_at(p.get(), r); }

double interval_hi_f64(const RationalInterval& iv) { return mpq_get_d(iv.hi.get()); }

std::expected<std::vector<RationalInterval>, RealRootError> isolate_real_roots(const FlintPoly& input) {
  if (input.length() == 0) return std::unexpected(RealRootError::zero_polynomial());
  if (input.length() == 1) return std::vector<RationalInterval>{};

  auto squarefree = real_roots_squarefree_part(input);
  if (!squarefree) return std::unexpected(RealRootError::budget(squarefree.error()));
  FlintPoly s = std::move(*squarefree);
  ReleaseWhenLarge s_at_exit(s, kRrReleaseLaterBytes, rr_poly_bytes);
  // Copies of s and s', the reflection x → −x and the first task's copy on each side.
  if (auto r = rr_admit_passes(s.get(), 6); !r) return std::unexpected(RealRootError::budget(r.error()));
  FlintPoly s_full;
  ReleaseWhenLarge s_full_at_exit(s_full, kRrReleaseLaterBytes, rr_poly_bytes);
  if (auto r = rr_copy(s_full, s.get()); !r) return std::unexpected(RealRootError::budget(r.error()));
  FlintPoly ds_full;
  ReleaseWhenLarge ds_full_at_exit(ds_full, kRrReleaseLaterBytes, rr_poly_bytes);
  if (auto r = rr_derivative(ds_full, s_full.get()); !r) return std::unexpected(RealRootError::budget(r.error()));

  std::vector<RationalInterval> out;
  if (fmpz_is_zero(s.get()->coeffs + 0)) {
    out.push_back({BigRat(), BigRat()});
    fmpz_poly_shift_right(s.get(), s.get(), 1);
  }
  std::uint64_t tasks = 0;
  if (s.degree() >= 1) {
    if (auto r = isolate_positive_roots(s, out, tasks); !r) return std::unexpected(RealRootError::budget(r.error()));
    FlintPoly neg;
    ReleaseWhenLarge neg_at_exit(neg, kRrReleaseLaterBytes, rr_poly_bytes);
    if (auto r = rr_copy(neg, s.get(), true); !r) return std::unexpected(RealRootError::budget(r.error()));
    std::vector<RationalInterval> negative;
    if (auto r = isolate_positive_roots(neg, negative, tasks); !r)
      return std::unexpected(RealRootError::budget(r.error()));
    for (RationalInterval& iv : negative) {
      BigRat lo, hi;
      mpq_neg(lo.get(), iv.hi.get());
      mpq_neg(hi.get(), iv.lo.get());
      out.push_back({std::move(lo), std::move(hi)});
    }
  }

  for (RationalInterval& iv : out) {
    if (auto r = root_pass_checkpoint(); !r) return std::unexpected(RealRootError::budget(r.error()));
    if (auto r = move_endpoints_off_roots(s_full, ds_full, iv); !r) return std::unexpected(RealRootError::budget(r.error()));
    if (auto r = exact_root_pass(s_full, iv); !r) return std::unexpected(RealRootError::budget(r.error()));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RationalInterval& a, const RationalInterval& b) { return compare(a.lo, b.lo) < 0; });
  return out;
}

std::expected<std::vector<RationalInterval>, RealRootError> isolate_real_roots(const std::vector<BigInt>& coeffs) {
  FlintPoly p;
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    if (coeffs[i].is_zero()) continue;
    FlintInt c = integer_to_fmpz(coeffs[i]);
    fmpz_poly_set_coeff_fmpz(p.get(), static_cast<slong>(i), c.get());
  }
  return isolate_real_roots(p);
}

// --- Binomials and trinomials of large degree ----------------------------------------------------
//
// a·x^n + b·x^m + c (n > m > 0, b possibly 0, a·c ≠ 0) of a degree whose dense form would be
// large is isolated without it: its real roots are found from the shape, signs are read from
// Arb balls of the few terms at rational points, and exact rational roots are decided by
// arithmetic on the coefficients alone.
//
// Rational roots: a root u/v in lowest terms with |u/v| ≠ 1 satisfies a·u^n + b·u^m·v^(n−m) +
// c·v^n = 0, so u^m | c and v^(n−m) | a; with |u| ≥ 2 then m ≤ log2|c|, with v ≥ 2 then
// n − m ≤ log2|a|, and the remaining cases bound n: an integer root (v = 1, |u| ≥ 2) has
// 2^n ≤ |b|·|u|^m + |c| ≤ (|b| + 1)·|c|, and u = ±1, v ≥ 2 gives v^m ≤ |a| + |b|, so
// n ≤ log2|a| + log2(|a| + |b|). Above the sum of these bounds the only rational roots
// possible are ±1, which are tested exactly; every other rational point is not a root, so its
// sign is decided by balls of growing precision.

namespace {

struct SparseTri {
  std::uint64_t n = 0, m = 0;  // m = 0: a binomial a·x^n + c
  BigInt a, b, c;
};

// The binomial or trinomial x^(−low)·Σ terms, with low the least exponent of the terms (two or
// three of them).
SparseTri sparse_tri_of(const std::map<std::uint32_t, BigInt>& terms) {
  const std::uint64_t low = terms.begin()->first;
  SparseTri f;
  f.n = terms.rbegin()->first - low;
  f.a = terms.rbegin()->second;
  f.c = terms.begin()->second;
  if (terms.size() == 3) {
    f.m = std::next(terms.begin())->first - low;
    f.b = std::next(terms.begin())->second;
  }
  return f;
}

// Bits of |z| (0 for 0).
std::uint64_t rr_zbits(const BigInt& z) { return z.is_zero() ? 0 : mpz_sizeinbase(z.get(), 2); }

// The exponent above which ±1 are the only rational roots of f.
std::uint64_t sparse_rational_root_bound(const SparseTri& f) {
  const std::uint64_t ba = rr_zbits(f.a), bb = rr_zbits(f.b), bc = rr_zbits(f.c);
  return 2 * ba + 2 * bb + 2 * bc + 8;
}

// f(1) (or f(−1) when `minus`) exactly.
int sparse_sign_at_unit(const SparseTri& f, bool minus) {
  BigInt s;
  const auto add = [&](const BigInt& coef, std::uint64_t e) {
    if (minus && (e % 2 == 1)) mpz_sub(s.get(), s.get(), coef.get());
    else mpz_add(s.get(), s.get(), coef.get());
  };
  add(f.a, f.n);
  if (f.m != 0) add(f.b, f.m);
  add(f.c, 0);
  return s.sign();
}

// The sign of f at the rational t > 0, t ≠ 1 (not a root, see above), from balls whose precision
// doubles until zero is excluded; a checkpoint before each.
std::expected<int, BudgetError> sparse_sign_at(const SparseTri& f, const BigRat& t) {
  if (t == BigRat(BigInt(1L))) return sparse_sign_at_unit(f, false);
  const slong point_bits = static_cast<slong>(mpz_sizeinbase(mpq_numref(t.get()), 2) + mpz_sizeinbase(mpq_denref(t.get()), 2));
  for (slong prec = 96 + 2 * point_bits; prec <= (slong{1} << 20); prec *= 2) {
    if (auto stop = root_pass_checkpoint(); !stop) return std::unexpected(stop.error());
    fmpq_t tq;
    fmpq_init(tq);
    fmpq_set_mpq(tq, t.get());
    arb_t x, acc, term;
    arb_init(x);
    arb_init(acc);
    arb_init(term);
    arb_set_fmpq(x, tq, prec);
    FlintInt z;
    const auto add_term = [&](const BigInt& coef, std::uint64_t e) {
      arb_pow_ui(term, x, e, prec);
      fmpz_set_mpz(z.get(), coef.get());
      arb_mul_fmpz(term, term, z.get(), prec);
      arb_add(acc, acc, term, prec);
    };
    add_term(f.a, f.n);
    if (f.m != 0) add_term(f.b, f.m);
    fmpz_set_mpz(z.get(), f.c.get());
    arb_add_fmpz(acc, acc, z.get(), prec);
    const int sign = arb_is_positive(acc) ? 1 : arb_is_negative(acc) ? -1 : 0;
    arb_clear(x);
    arb_clear(acc);
    arb_clear(term);
    fmpq_clear(tq);
    if (sign != 0) return sign;
  }
  return std::unexpected(BudgetError(BudgetError::Steps{std::uint64_t{1} << 20, std::uint64_t{1} << 20}));
}

// A rational lower and upper end of the ball `v` (radius widened by a unit in the last place).
void ball_ends(const arb_t v, BigRat& lo, BigRat& hi) {
  arf_t l, h;
  arf_init(l);
  arf_init(h);
  arb_get_lbound_arf(l, v, 2 * arb_rel_accuracy_bits(v) + 64);
  arb_get_ubound_arf(h, v, 2 * arb_rel_accuracy_bits(v) + 64);
  fmpq_t q;
  fmpq_init(q);
  arf_get_fmpq(q, l);
  fmpq_get_mpq(lo.get(), q);
  arf_get_fmpq(q, h);
  fmpq_get_mpq(hi.get(), q);
  fmpq_clear(q);
  arf_clear(l);
  arf_clear(h);
}

// An enclosure [lo, hi] with 0 < lo of r^(1/k), r > 0 rational, to about `prec` bits.
void sparse_root_enclosure(const BigRat& r, std::uint64_t k, slong prec, BigRat& lo, BigRat& hi) {
  fmpq_t rq;
  fmpq_init(rq);
  fmpq_set_mpq(rq, r.get());
  arb_t v;
  arb_init(v);
  arb_set_fmpq(v, rq, prec);
  arb_root_ui(v, v, k, prec);
  ball_ends(v, lo, hi);
  arb_clear(v);
  fmpq_clear(rq);
}

// Narrows [lo, hi] (signs s_lo ≠ s_hi at its ends, one root inside) by bisection until its width
// is below 2^-48 of its lower end, or to the exact root 1.
std::expected<RationalInterval, BudgetError> sparse_narrow(const SparseTri& f, BigRat lo, BigRat hi, int s_lo) {
  for (int step = 0; step < 4096; ++step) {
    BigRat width;
    mpq_sub(width.get(), hi.get(), lo.get());
    if (lo.sign() > 0) {
      BigRat scaled;
      mpq_div_2exp(scaled.get(), lo.get(), 48);
      if (compare(width, scaled) <= 0) break;
    }
    BigRat mid = midpoint(lo, hi);
    auto s = sparse_sign_at(f, mid);
    if (!s) return std::unexpected(s.error());
    if (*s == 0) return RationalInterval{mid, mid};
    if (*s == s_lo) lo = std::move(mid);
    else hi = std::move(mid);
  }
  return RationalInterval{std::move(lo), std::move(hi)};
}

// Appends the roots of f in (0, ∞).
std::expected<void, BudgetError> sparse_positive_roots(const SparseTri& f, std::vector<RationalInterval>& out) {
  const int sa = f.a.sign(), sb = f.b.sign(), sc = f.c.sign();
  const BigRat one(BigInt(1L));
  const int at_one = sparse_sign_at_unit(f, false);
  // Every positive root is below 1 + max(|b|, |c|)/|a| (Cauchy); 2 + that is a point above them.
  BigInt big;
  mpz_abs(big.get(), f.b.get());
  if (mpz_cmpabs(f.c.get(), big.get()) > 0) mpz_abs(big.get(), f.c.get());
  mpz_add_ui(big.get(), big.get(), 2);
  const BigRat upper(big);
  if (f.m == 0) {
    if (sa == sc) return {};
    if (at_one == 0) {
      out.push_back({one, one});
      return {};
    }
    BigRat r;
    BigRat num(f.c), den(f.a);
    mpq_div(r.get(), num.get(), den.get());
    mpq_neg(r.get(), r.get());
    BigRat lo, hi;
    sparse_root_enclosure(r, f.n, 128, lo, hi);
    out.push_back({std::move(lo), std::move(hi)});
    return {};
  }
  if (sa == sb) {
    // f' = x^(m−1)·(n·a·x^(n−m) + m·b) keeps one sign: f is monotone, one root when f(0) = c
    // and the leading sign differ.
    if (sa == sc) return {};
    if (at_one == 0) {
      out.push_back({one, one});
      return {};
    }
    auto r = sparse_narrow(f, BigRat(), upper, sc);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
    return {};
  }
  // One critical point x* = B^(1/(n − m)), B = −m·b/(n·a) > 0: f is monotone on (0, x*) and on
  // (x*, ∞), and f(x*) = c + b·(n − m)/n·x*^m.
  const std::uint64_t d = f.n - f.m;
  BigRat B;
  {
    BigInt num, den;
    mpz_mul_ui(num.get(), f.b.get(), f.m);
    mpz_neg(num.get(), num.get());
    mpz_mul_ui(den.get(), f.a.get(), f.n);
    B = BigRat(num, den);
  }
  // f(x*) = 0 exactly when x*^m = A, A = −c·n/(b·(n − m)), that is B^m = A^(n − m): with
  // g = gcd(m, n − m), B = C^q and A = C^p (p = m/g, q = (n − m)/g) for a rational C > 0.
  bool critical_zero = false;
  {
    BigInt num, den;
    mpz_mul_ui(num.get(), f.c.get(), f.n);
    mpz_neg(num.get(), num.get());
    mpz_mul_ui(den.get(), f.b.get(), d);
    const BigRat A(num, den);
    if (A.sign() > 0) {
      const std::uint64_t g = std::gcd(f.m, d);
      const std::uint64_t p = f.m / g, q = d / g;
      const std::uint64_t bbits = std::max(mpz_sizeinbase(mpq_numref(B.get()), 2), mpz_sizeinbase(mpq_denref(B.get()), 2));
      BigRat C;
      bool has_root = false;
      if (B == one) {
        C = one;
        has_root = true;
      } else if (q < bbits + 1) {
        BigInt rn, rd;
        if (mpz_root(rn.get(), mpq_numref(B.get()), q) != 0 && mpz_root(rd.get(), mpq_denref(B.get()), q) != 0) {
          C = BigRat(rn, rd);
          has_root = true;
        }
      }
      if (has_root) {
        if (C == one) {
          critical_zero = A == one;
        } else {
          const std::uint64_t abits = mpz_sizeinbase(mpq_numref(A.get()), 2) + mpz_sizeinbase(mpq_denref(A.get()), 2);
          if (p <= abits + 1) {
            BigRat Cp;
            mpz_pow_ui(mpq_numref(Cp.get()), mpq_numref(C.get()), p);
            mpz_pow_ui(mpq_denref(Cp.get()), mpq_denref(C.get()), p);
            critical_zero = Cp == A;
          }
        }
      }
    }
  }
  if (critical_zero) {
    // A double root at x*, and by Descartes' bound (two sign changes at most) no other.
    if (B == one) {
      out.push_back({one, one});
      return {};
    }
    BigRat lo, hi;
    sparse_root_enclosure(B, d, 128, lo, hi);
    out.push_back({std::move(lo), std::move(hi)});
    return {};
  }
  // A rational point x̃ near x* where f has the sign of f(x*): f keeps that sign between x̃ and
  // x*, so x̃ separates the root below x* from the one above.
  BigRat sep;
  int s_star = 0;
  // The ball of f over an enclosure [lo, hi] of x*, at doubling precision until it excludes 0
  // (f(x*) ≠ 0 here): then f has that sign on all of [lo, hi], and lo is such a point.
  for (slong prec = 128; prec <= (slong{1} << 20); prec *= 2) {
    if (auto stop = root_pass_checkpoint(); !stop) return stop;
    BigRat lo, hi;
    sparse_root_enclosure(B, d, prec, lo, hi);
    arb_t x, t1, t2, acc;
    arb_init(x);
    arb_init(t1);
    arb_init(t2);
    arb_init(acc);
    fmpq_t lq, hq;
    fmpq_init(lq);
    fmpq_init(hq);
    fmpq_set_mpq(lq, lo.get());
    fmpq_set_mpq(hq, hi.get());
    arb_set_fmpq(t1, lq, prec);
    arb_set_fmpq(t2, hq, prec);
    arb_union(x, t1, t2, prec);
    FlintInt z;
    arb_pow_ui(t1, x, f.n, prec);
    fmpz_set_mpz(z.get(), f.a.get());
    arb_mul_fmpz(acc, t1, z.get(), prec);
    arb_pow_ui(t1, x, f.m, prec);
    fmpz_set_mpz(z.get(), f.b.get());
    arb_mul_fmpz(t1, t1, z.get(), prec);
    arb_add(acc, acc, t1, prec);
    fmpz_set_mpz(z.get(), f.c.get());
    arb_add_fmpz(acc, acc, z.get(), prec);
    const int whole = arb_is_positive(acc) ? 1 : arb_is_negative(acc) ? -1 : 0;
    arb_clear(x);
    arb_clear(t1);
    arb_clear(t2);
    arb_clear(acc);
    fmpq_clear(lq);
    fmpq_clear(hq);
    if (whole != 0) {
      s_star = whole;
      sep = std::move(lo);
      break;
    }
  }
  if (s_star == 0) return std::unexpected(BudgetError(BudgetError::Steps{std::uint64_t{1} << 20, std::uint64_t{1} << 20}));
  if (s_star != sc) {
    if (at_one == 0 && compare(one, sep) < 0) {
      out.push_back({one, one});
    } else {
      auto r = sparse_narrow(f, BigRat(), sep, sc);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
  }
  if (s_star != sa) {
    if (at_one == 0 && compare(one, sep) > 0) {
      out.push_back({one, one});
    } else {
      auto r = sparse_narrow(f, sep, upper, s_star);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
  }
  return {};
}

// The real roots of a polynomial given by at most three terms (exponent → coefficient) when
// its degree is large, or none when another route suits it better.
std::optional<std::expected<std::vector<RationalInterval>, RealRootError>> sparse_real_roots(
    const std::map<std::uint32_t, BigInt>& terms) {
  if (terms.size() < 2 || terms.size() > 3) return std::nullopt;
  const std::uint64_t low = terms.begin()->first;
  SparseTri f = sparse_tri_of(terms);
  if (f.n < 4096 || f.n <= sparse_rational_root_bound(f)) return std::nullopt;
  std::vector<RationalInterval> out;
  if (low > 0) out.push_back({BigRat(), BigRat()});
  if (auto r = sparse_positive_roots(f, out); !r) return std::unexpected(RealRootError::budget(r.error()));
  SparseTri g = f;  // f(−x)
  if (g.n % 2 == 1) mpz_neg(g.a.get(), g.a.get());
  if (g.m % 2 == 1) mpz_neg(g.b.get(), g.b.get());
  std::vector<RationalInterval> negative;
  if (auto r = sparse_positive_roots(g, negative); !r) return std::unexpected(RealRootError::budget(r.error()));
  for (RationalInterval& iv : negative) {
    BigRat lo, hi;
    mpq_neg(lo.get(), iv.hi.get());
    mpq_neg(hi.get(), iv.lo.get());
    out.push_back({std::move(lo), std::move(hi)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RationalInterval& a, const RationalInterval& b) { return compare(a.lo, b.lo) < 0; });
  return out;
}

}  // namespace

namespace {

// Whether the terms of a polynomial of large degree are two or three that the sparse isolation
// takes (sparse_real_roots).
bool rr_sparse_shape(const std::map<std::uint32_t, BigInt>& terms) {
  if (terms.size() < 2 || terms.size() > 3) return false;
  const SparseTri f = sparse_tri_of(terms);
  return f.n >= 4096 && f.n > sparse_rational_root_bound(f);
}

// Degrees from which a polynomial of few terms is written densely from its terms, and the most
// terms per coefficient of its dense form that counts as few.
constexpr std::uint32_t kRrFewTermsDegree = 65536;
constexpr std::uint64_t kRrFewTermsRatio = 16;

// The dense form of a polynomial given by few terms of large degree. The coefficient array is
// made zero in polled pieces (the allocator zeroes a block it reuses in one pass, and the first
// touch of its pages is 10 to 20 ns a coefficient) and the terms are written into it: the dense
// conversion of the expression makes passes over the whole array (the zeros of each power, the
// sums), a tenth of a second at degree 10⁷ with no checkpoint.
std::expected<FlintPoly, RealRootError> rr_dense_of_terms(const std::map<std::uint32_t, BigInt>& terms) {
  const std::uint64_t n = std::uint64_t{terms.rbegin()->first} + 1;
  if (auto ok = precheck_poly_alloc(n); !ok) {
    if (const std::optional<BudgetError>& refused = refused_allocation()) return std::unexpected(RealRootError::budget(*refused));
    return std::unexpected(RealRootError::not_polynomial(std::move(ok.error())));
  }
  FlintPoly f;
  if (auto room = fmpz_poly_fit_length_polled(f.get(), static_cast<slong>(n)); !room)
    return std::unexpected(RealRootError::budget(room.error()));
  WorkMeter meter;
  for (const auto& [k, c] : terms) {
    meter.step(static_cast<std::uint32_t>(1 + std::min<std::size_t>(mpz_size(c.get()) / 4, kPollUnits)));
    fmpz_set_mpz(f.get()->coeffs + k, c.get());
  }
  _fmpz_poly_set_length(f.get(), static_cast<slong>(n));
  _fmpz_poly_normalise(f.get());
  return f;
}

}  // namespace

std::optional<std::map<std::uint32_t, BigInt>> sparse_root_terms(const ExprPool& pool, ExprId e, ExprId x) {
  std::optional<std::uint32_t> deg = poly_degree_in(pool, e, x);
  if (!deg || *deg < 4096) return std::nullopt;
  auto terms = unipoly::sparse_cleared(pool, e, x);
  if (!terms || !rr_sparse_shape(terms->terms)) return std::nullopt;
  return std::move(terms->terms);
}

std::expected<int, BudgetError> sparse_terms_sign_at(const std::map<std::uint32_t, BigInt>& terms, const BigRat& r) {
  if (r.sign() == 0) return terms.begin()->first == 0 ? terms.begin()->second.sign() : 0;
  BigRat mag;
  mpq_abs(mag.get(), r.get());
  if (mag == BigRat(BigInt(1L))) {
    BigInt sum;
    for (const auto& [e, c] : terms) {
      if (r.sign() < 0 && e % 2 == 1) mpz_sub(sum.get(), sum.get(), c.get());
      else mpz_add(sum.get(), sum.get(), c.get());
    }
    return sum.sign();
  }
  // x^low·f(x) with f(0) ≠ 0: the sign of x^low times that of f, which is not 0 at r.
  const std::uint64_t low = terms.begin()->first;
  SparseTri f = sparse_tri_of(terms);
  const bool negative = r.sign() < 0;
  if (negative) {
    if (f.n % 2 == 1) mpz_neg(f.a.get(), f.a.get());
    if (f.m % 2 == 1) mpz_neg(f.b.get(), f.b.get());
  }
  auto s = sparse_sign_at(f, mag);
  if (!s) return s;
  return negative && low % 2 == 1 ? -*s : *s;
}

std::expected<std::vector<RationalInterval>, RealRootError> sparse_terms_real_roots(
    const std::map<std::uint32_t, BigInt>& terms) {
  auto r = sparse_real_roots(terms);
  if (!r) return std::vector<RationalInterval>{};
  return std::move(*r);
}

std::expected<std::vector<RationalInterval>, RealRootError> real_roots_of_expr(const ExprPool& pool, ExprId e,
                                                                               ExprId x) {
  // A power estimated past the memory or the wall time left is refused by the conversion as
  // too large; the refusal kept in the scope names the budget's reason, which is the true one.
  RefusedAllocationScope refusals;
  // Coefficients written as closed forms are the numbers they are: x² − 4·(e^(iπ) + 2) is x² − 4.
  pending_budget_error_slot().reset();
  e = read_closed_constants(pool, e);
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return std::unexpected(RealRootError::budget(*parked));
  // A polynomial of large degree with at most three terms is isolated from its terms, and one
  // of a few more is written densely from them.
  if (std::optional<std::uint32_t> deg = poly_degree_in(pool, e, x); deg && *deg >= 4096) {
    if (auto terms = unipoly::sparse_cleared(pool, e, x)) {
      if (rr_sparse_shape(terms->terms))
        if (auto sparse = sparse_real_roots(terms->terms)) return std::move(*sparse);
      if (*deg >= kRrFewTermsDegree && !terms->terms.empty() && terms->terms.size() * kRrFewTermsRatio <= *deg) {
        auto dense = rr_dense_of_terms(terms->terms);
        if (!dense) return std::unexpected(std::move(dense.error()));
        ReleaseWhenLarge dense_at_exit(*dense, kRrReleaseLaterBytes, rr_poly_bytes);
        return isolate_real_roots(*dense);
      }
    }
  }
  auto u = unipoly::from_symbolic_cleared(pool, e, x);
  if (!u) {
    if (const std::optional<BudgetError>& refused = refused_allocation())
      return std::unexpected(RealRootError::budget(*refused));
    return std::unexpected(RealRootError::not_polynomial(std::move(u.error())));
  }
  // The input freed on the work meter once the roots are found (75 MB for (x − 1/3)^20000), by
  // the release thread after a stop.
  ReleaseWhenLarge input_at_exit(u->poly, kRrReleaseLaterBytes, rr_poly_bytes);
  auto rr = isolate_real_roots(u->poly);
  if (rr) rr_release(u->poly);
  return rr;
}

}  // namespace talvoro
