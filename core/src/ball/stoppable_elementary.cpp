#include "ball/stoppable_elementary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <flint/acb.h>
#include <flint/arb.h>

#include "ball/acb.hpp"
#include "ball/acb_convert.hpp"
#include "ball/arb_bridge.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

namespace {

// Subtrees of the splitting with at least this many terms end with a checkpoint.
constexpr ulong kBitburstCheckTerms = 8;
// The argument is divided by 2^s until it is below 2^-kBitburstReduceBits, and the result
// squared s times.
constexpr slong kBitburstReduceBits = 12;
// Length in bits of the first piece of the bit-burst decomposition; each further piece is
// twice as long as the one before.
constexpr slong kBitburstFirstPiece = 64;
// Midpoints of magnitude 2^kBitburstMaxExponent or more are left to FLINT (their exponential
// is outside the exchange range anyway).
constexpr slong kBitburstMaxExponent = 32;
// Newton's iteration for the logarithm starts from FLINT's logarithm at this precision.
constexpr slong kBitburstLogStart = 4096;

std::expected<void, BudgetError> bitburst_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return std::unexpected(BudgetError(t.error()));
  return check_frame_memory();
}

class BitburstMag {
 public:
  BitburstMag() noexcept { mag_init(v_); }
  BitburstMag(const BitburstMag&) = delete;
  BitburstMag& operator=(const BitburstMag&) = delete;
  ~BitburstMag() { mag_clear(v_); }
  mag_ptr get() noexcept { return v_; }

 private:
  mag_t v_;
};

// The series sum_{k >= 1} prod_{j = 1..k} x / j for x = num / 2^w, or x = i num / 2^w.
// The powers num^n are shared: a balanced splitting has at most two subtree lengths per level,
// so one power per length replaces a product per subtree.
struct BitburstSeries {
  const fmpz* num;
  ulong w;
  bool imaginary;
  std::map<ulong, FlintInt> powers;

  const fmpz* power(ulong n) {
    auto [it, fresh] = powers.try_emplace(n);
    if (fresh) fmpz_pow_ui(it->second.get(), num, n);
    return it->second.get();
  }
};

// The terms k in [a, b) of the series above, relative to the term a - 1, as integers:
// Q = a (a + 1) ... (b - 1) and T = tre + i tim with
// sum_{k=a}^{b-1} prod_{j=a}^{k} x / j = T / (Q 2^(w (b - a))); the numerator's product
// P = num^(b - a) (times i^(b - a) when imaginary) comes from BitburstSeries::power.
struct BitburstSplit {
  FlintInt q, tre, tim;
};

// (re, im) <- i^turns (re, im).
void bitburst_rotate(fmpz* re, fmpz* im, ulong turns) {
  switch (turns % 4) {
    case 1: fmpz_swap(re, im); fmpz_neg(re, re); break;
    case 2: fmpz_neg(re, re); fmpz_neg(im, im); break;
    case 3: fmpz_swap(re, im); fmpz_neg(im, im); break;
    default: break;
  }
}

std::expected<void, BudgetError> bitburst_split(BitburstSplit& out, BitburstSeries& s, ulong a, ulong b) {
  if (b - a == 1) {
    fmpz_set_ui(out.q.get(), a);
    if (s.imaginary) {
      fmpz_zero(out.tre.get());
      fmpz_set(out.tim.get(), s.num);
    } else {
      fmpz_set(out.tre.get(), s.num);
    }
    return {};
  }
  const ulong m = a + (b - a) / 2;
  BitburstSplit right;
  if (auto r = bitburst_split(out, s, a, m); !r) return r;
  if (auto r = bitburst_split(right, s, m, b); !r) return r;
  if (b - a >= kBitburstCheckTerms)
    if (auto c = bitburst_checkpoint(); !c) return c;
  // T = T1 Q2 2^(w n2) + P1 T2, where P1 carries the phase i^(m - a).
  const ulong shift = s.w * (b - m);
  fmpz_mul(out.tre.get(), out.tre.get(), right.q.get());
  fmpz_mul_2exp(out.tre.get(), out.tre.get(), shift);
  const fmpz* p1 = s.power(m - a);
  fmpz_mul(right.tre.get(), right.tre.get(), p1);
  if (s.imaginary) {
    fmpz_mul(out.tim.get(), out.tim.get(), right.q.get());
    fmpz_mul_2exp(out.tim.get(), out.tim.get(), shift);
    fmpz_mul(right.tim.get(), right.tim.get(), p1);
    bitburst_rotate(right.tre.get(), right.tim.get(), m - a);
    fmpz_add(out.tim.get(), out.tim.get(), right.tim.get());
  }
  fmpz_add(out.tre.get(), out.tre.get(), right.tre.get());
  if (b - a >= kBitburstCheckTerms)
    if (auto c = bitburst_checkpoint(); !c) return c;
  fmpz_mul(out.q.get(), out.q.get(), right.q.get());
  return {};
}

// The number N of terms x^k / k!, k < N, after which the rest is below 2^-(wp + 2), for
// |x| < 2^log2_x with log2_x < 0.
ulong bitburst_term_count(slong log2_x, slong wp) {
  double lg = 0.0;
  for (ulong k = 1;; ++k) {
    lg += static_cast<double>(log2_x) - std::log2(static_cast<double>(k));
    if (lg < -static_cast<double>(wp) - 2.0) return k;
  }
}

// res <- exp(x) (or exp(i x) when imaginary) for x = num / 2^w, |x| < 1/2, at wp bits: the
// Taylor sum of N terms by binary splitting, plus the bound of the rest in the radii.
std::expected<void, BudgetError> bitburst_exp_piece(acb_t res, const fmpz_t num, ulong w, bool imaginary, slong wp) {
  const slong log2_x = static_cast<slong>(fmpz_bits(num)) - static_cast<slong>(w);
  const ulong n = bitburst_term_count(log2_x, wp);
  acb_one(res);
  if (n >= 2) {
    BitburstSplit sum;
    BitburstSeries series{num, w, imaginary, {}};
    if (auto r = bitburst_split(sum, series, 1, n); !r) return r;
    detail::ArbValue inv, t;
    arb_set_round_fmpz(inv, sum.q.get(), wp);
    arb_mul_2exp_si(inv, inv, static_cast<slong>(w * (n - 1)));
    arb_inv(inv, inv, wp);
    if (auto c = bitburst_checkpoint(); !c) return c;
    arb_set_round_fmpz(t, sum.tre.get(), wp);
    arb_mul(t, t, inv, wp);
    arb_add(acb_realref(res), acb_realref(res), t, wp);
    if (imaginary) {
      if (auto c = bitburst_checkpoint(); !c) return c;
      arb_set_round_fmpz(t, sum.tim.get(), wp);
      arb_mul(acb_imagref(res), t, inv, wp);
    }
  }
  BitburstMag x, tail;
  mag_set_fmpz(x.get(), num);
  mag_mul_2exp_si(x.get(), x.get(), -static_cast<slong>(w));
  mag_exp_tail(tail.get(), x.get(), n);
  arb_add_error_mag(acb_realref(res), tail.get());
  if (imaginary) arb_add_error_mag(acb_imagref(res), tail.get());
  return {};
}

// The largest exponent e with |x| < 2^e over the non-zero parts, or nullopt when both are 0.
std::optional<slong> bitburst_magnitude(const arf_t re, const arf_t im) {
  std::optional<slong> e;
  for (const arf_struct* v : {re, im})
    if (!arf_is_zero(v)) e = std::max(e.value_or(WORD_MIN), arf_abs_bound_lt_2exp_si(v));
  return e;
}

// res <- exp(re + i im) for exact finite re, im below 2^kBitburstMaxExponent, at prec bits.
std::expected<void, BudgetError> bitburst_exp_point(acb_t res, const arf_t re, const arf_t im, slong prec) {
  acb_one(res);
  const std::optional<slong> mag = bitburst_magnitude(re, im);
  if (!mag) return {};
  // exp(x) = exp(x / 2^s)^(2^s) with |x / 2^s| < 2^-kBitburstReduceBits; the s squarings cost
  // s bits, which the working precision adds.
  const slong s = std::max<slong>(0, *mag + kBitburstReduceBits);
  const slong wp = prec + s + 2 * static_cast<slong>(FLINT_BIT_COUNT(static_cast<ulong>(prec))) + 24;
  bool truncated = false;
  for (int part = 0; part < 2; ++part) {
    const arf_struct* v = part == 0 ? re : im;
    if (arf_is_zero(v)) continue;
    // x / 2^s = F / 2^wp + delta with |delta| < 2^-wp.
    FlintInt f, digits, piece;
    detail::ArfValue scaled;
    arf_mul_2exp_si(scaled, v, wp - s);
    truncated |= arf_get_fmpz(f.get(), scaled, ARF_RND_DOWN) != 0;
    const bool negative = fmpz_sgn(f.get()) < 0;
    fmpz_abs(digits.get(), f.get());
    // Pieces of growing length: the bits of F / 2^wp after the binary point in (lo, hi].
    AcbValue factor;
    for (slong lo = 0, hi = kBitburstFirstPiece; lo < wp; lo = hi, hi = std::min(2 * hi, wp)) {
      fmpz_fdiv_q_2exp(piece.get(), digits.get(), static_cast<ulong>(wp - hi));
      fmpz_fdiv_r_2exp(piece.get(), piece.get(), static_cast<ulong>(hi - lo));
      if (fmpz_is_zero(piece.get())) continue;
      if (negative) fmpz_neg(piece.get(), piece.get());
      if (auto r = bitburst_exp_piece(factor.get(), piece.get(), static_cast<ulong>(hi), part == 1, wp); !r) return r;
      acb_mul(res, res, factor.get(), wp);
      if (auto c = bitburst_checkpoint(); !c) return c;
    }
  }
  if (truncated) {
    // exp(delta) for the complex delta of both truncations, |delta| < 2^(1 - wp): within
    // 2^(2 - wp) of 1 in each part.
    AcbValue near_one;
    acb_one(near_one.get());
    mag_set_ui_2exp_si(arb_radref(acb_realref(near_one.get())), 1, 2 - wp);
    if (!arf_is_zero(im)) mag_set_ui_2exp_si(arb_radref(acb_imagref(near_one.get())), 1, 2 - wp);
    acb_mul(res, res, near_one.get(), wp);
  }
  for (slong i = 0; i < s; ++i) {
    if (auto c = bitburst_checkpoint(); !c) return c;
    acb_sqr(res, res, wp);
  }
  acb_set_round(res, res, prec);
  return {};
}

std::expected<CBall, BallFunctionError> bitburst_theta(std::expected<CBall, ThetaError> r) {
  if (!r) return std::unexpected(BallFunctionError(r.error()));
  return std::move(*r);
}

std::expected<CBall, BallFunctionError> bitburst_result(const acb_t r, std::uint32_t prec) {
  return bitburst_theta(acb_to_cball(r, prec));
}

// y <- a logarithm of the exact non-zero x at prec bits, enclosed: the one within a hair of
// FLINT's principal logarithm at the starting precision (the caller checks which branch).
std::expected<void, BudgetError> bitburst_log_point(acb_t y, const acb_t x, slong prec) {
  const slong wp = prec + 2 * static_cast<slong>(FLINT_BIT_COUNT(static_cast<ulong>(prec))) + 24;
  // Newton's iteration y <- y + 2 (x - e^y) / (x + e^y) triples the correct bits per step:
  // precisions wp, wp / 3 + 64, ... down to the start.
  std::vector<slong> steps{wp};
  while (steps.back() > kBitburstLogStart) steps.push_back(steps.back() / 3 + 64);
  AcbValue guess, power, num, den, u;
  acb_log(guess.get(), x, steps.back());
  acb_get_mid(guess.get(), guess.get());
  for (std::size_t i = steps.size() - 1; i-- > 0;) {
    const slong p = steps[i];
    acb_set_round(guess.get(), guess.get(), p);
    if (auto r = bitburst_exp_point(power.get(), arb_midref(acb_realref(guess.get())),
                                    arb_midref(acb_imagref(guess.get())), p + 16);
        !r)
      return r;
    acb_sub(num.get(), x, power.get(), p + 16);
    acb_add(den.get(), x, power.get(), p + 16);
    acb_div(u.get(), num.get(), den.get(), p + 16);
    if (i > 0) {
      acb_get_mid(u.get(), u.get());
      acb_mul_2exp_si(u.get(), u.get(), 1);
      acb_add(guess.get(), guess.get(), u.get(), p);
      acb_get_mid(guess.get(), guess.get());
      continue;
    }
    // x = e^guess (1 + u) / (1 - u), so log x = guess + 2 atanh(u) with the ball u: atanh(u) =
    // sum u^(2k+1) / (2k+1), the rest after K terms at most |u|^(2K+1) / (1 - |u|^2).
    BitburstMag um, u2, tail;
    acb_get_mag(um.get(), u.get());
    if (mag_cmp_2exp_si(um.get(), -2) >= 0) {
      acb_indeterminate(y);  // Newton did not converge: not expected for an exact x != 0
      return {};
    }
    AcbValue sum, term, usq, q;
    acb_set(sum.get(), u.get());
    acb_mul(usq.get(), u.get(), u.get(), wp);
    acb_set(term.get(), u.get());
    ulong k = 1;
    mag_mul(u2.get(), um.get(), um.get());
    for (;; ++k) {
      BitburstMag next;
      mag_pow_ui(next.get(), um.get(), 2 * k + 1);
      if (mag_cmp_2exp_si(next.get(), -wp - 2) < 0) break;
      if (auto c = bitburst_checkpoint(); !c) return c;
      acb_mul(term.get(), term.get(), usq.get(), wp);
      acb_div_ui(q.get(), term.get(), 2 * k + 1, wp);
      acb_add(sum.get(), sum.get(), q.get(), wp);
    }
    mag_geom_series(tail.get(), u2.get(), k);
    mag_mul(tail.get(), tail.get(), um.get());
    arb_add_error_mag(acb_realref(sum.get()), tail.get());
    if (!arb_is_zero(acb_imagref(sum.get()))) arb_add_error_mag(acb_imagref(sum.get()), tail.get());
    acb_mul_2exp_si(sum.get(), sum.get(), 1);
    acb_add(y, sum.get(), guess.get(), wp);
  }
  acb_set_round(y, y, prec);
  return {};
}

std::expected<void, ThetaError> bitburst_check_precision(std::uint32_t prec) {
  if (prec < 2 || prec > kMaxBallPrecision) return std::unexpected(ThetaError::PrecisionOutOfRange{prec, kMaxBallPrecision});
  return {};
}

}  // namespace

std::expected<CBall, BallFunctionError> cball_exp_stoppable(const CBall& z, std::uint32_t prec) {
  if (auto c = bitburst_check_precision(prec); !c) return std::unexpected(BallFunctionError(c.error()));
  if (prec < kStoppableBallPrecision) return bitburst_theta(acb_unop(3, z, prec));
  if (auto g = flint_ball_gate(); !g) return std::unexpected(BallFunctionError(g.error()));
  AcbValue a, r;
  if (auto c = cball_to_acb(a.get(), z); !c) return std::unexpected(BallFunctionError(c.error()));
  const std::optional<slong> mag =
      bitburst_magnitude(arb_midref(acb_realref(a.get())), arb_midref(acb_imagref(a.get())));
  if (!acb_is_finite(a.get()) || (mag && *mag >= kBitburstMaxExponent)) return bitburst_theta(acb_unop(3, z, prec));
  if (auto c = bitburst_checkpoint(); !c) return std::unexpected(BallFunctionError(c.error()));
  const slong p = prec;
  if (auto e = bitburst_exp_point(r.get(), arb_midref(acb_realref(a.get())), arb_midref(acb_imagref(a.get())), p); !e)
    return std::unexpected(BallFunctionError(e.error()));
  // |exp(z) - exp(m)| <= |exp(m)| (exp(|z - m|) - 1), |z - m| <= rad_re + rad_im.
  BitburstMag rad, err;
  mag_add(rad.get(), arb_radref(acb_realref(a.get())), arb_radref(acb_imagref(a.get())));
  if (!mag_is_zero(rad.get())) {
    mag_expm1(rad.get(), rad.get());
    acb_get_mag(err.get(), r.get());
    mag_mul(err.get(), err.get(), rad.get());
    arb_add_error_mag(acb_realref(r.get()), err.get());
    if (!arb_is_zero(acb_imagref(a.get()))) arb_add_error_mag(acb_imagref(r.get()), err.get());
  }
  return bitburst_result(r.get(), prec);
}

std::expected<CBall, BallFunctionError> cball_log_stoppable(const CBall& z, std::uint32_t prec) {
  if (auto c = bitburst_check_precision(prec); !c) return std::unexpected(BallFunctionError(c.error()));
  if (prec < kStoppableBallPrecision) return bitburst_theta(acb_unop(4, z, prec));
  if (auto g = flint_ball_gate(); !g) return std::unexpected(BallFunctionError(g.error()));
  AcbValue a, m, r;
  if (auto c = cball_to_acb(a.get(), z); !c) return std::unexpected(BallFunctionError(c.error()));
  // |log z - log m| <= -log(1 - rad / |m|) <= rad / (|m| - rad) for z within rad of m,
  // rad < |m|; a ball that reaches 0 (or is not finite) is FLINT's.
  BitburstMag rad, low, err;
  mag_add(rad.get(), arb_radref(acb_realref(a.get())), arb_radref(acb_imagref(a.get())));
  acb_get_mid(m.get(), a.get());
  acb_get_mag_lower(low.get(), m.get());
  if (!acb_is_finite(a.get()) || mag_cmp(rad.get(), low.get()) >= 0) return bitburst_theta(acb_unop(4, z, prec));
  const bool real_axis = arb_is_zero(acb_imagref(a.get()));
  if (real_axis && !arb_is_positive(acb_realref(a.get()))) return bitburst_theta(acb_unop(4, z, prec));
  if (auto c = bitburst_checkpoint(); !c) return std::unexpected(BallFunctionError(c.error()));
  if (auto e = bitburst_log_point(r.get(), m.get(), prec); !e) return std::unexpected(BallFunctionError(e.error()));
  if (real_axis) {
    arb_zero(acb_imagref(r.get()));  // the logarithm of a positive number is real
  } else {
    // The result holds a logarithm of m; it is the principal one when its imaginary part lies
    // within (-pi, pi), which a 64-bit pi decides away from the negative axis.
    detail::ArbValue pi, im_abs;
    arb_const_pi(pi, 64);
    arb_abs(im_abs, acb_imagref(r.get()));
    if (!arb_lt(im_abs, pi)) return bitburst_theta(acb_unop(4, z, prec));
  }
  if (!mag_is_zero(rad.get())) {
    mag_sub_lower(low.get(), low.get(), rad.get());
    mag_div(err.get(), rad.get(), low.get());
    arb_add_error_mag(acb_realref(r.get()), err.get());
    if (!real_axis) arb_add_error_mag(acb_imagref(r.get()), err.get());
  }
  return bitburst_result(r.get(), prec);
}

}  // namespace talvoro
