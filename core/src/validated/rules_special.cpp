// The rules of atanh, the dilogarithm, gamma, digamma, trigamma, the Fresnel integrals, the
// Bessel functions J0 and J1 and the principal branch of Lambert W.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ball/functions.hpp"
#include "kernel/number.hpp"
#include "primitive/special.hpp"
#include "validated/coefficients.hpp"
#include "validated/rule_support.hpp"
#include "validated/rules.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

using detail::lower_of;
using detail::positive_number;
using detail::rule_finish;
using detail::rule_prep;
using detail::RulePrep;
using detail::upper_of;

namespace {

Ball special_k(double k, std::uint32_t p) { return ball_from_f64(p, k); }
Ball special_one(std::uint32_t p) { return Ball::exact_one(p); }
Ball exact(const BigFloat& v, std::uint32_t p) {
  Ball b = Ball::exact_zero(p);
  b.mid = v;
  return b;
}
// upper(finish(T * P)) with P the exact ball of |R|^(N+1).
BigFloat bound_times_power(const RulePrep& r, const Ball& T) {
  // T bounds the Taylor coefficient of order N + 1 over the range, so the upper end of the product
  // bounds the Lagrange remainder. range_power_bound raises to n + 1 itself, so r.n is passed
  // without adding one.
  return upper_of(ball_mul(T, exact(range_power_bound(r.n, r.p, r.R), r.p)));
}
bool finite_value(const BigFloat& v) { return mpfr_number_p(v.get()) != 0; }

// Keeps the smallest finite candidate; the first of equal candidates stays.
void keep_smaller(std::optional<BigFloat>& best, BigFloat cand) {
  // An infinite or NaN candidate is dropped before the comparison, so best, once set, is finite,
  // and an empty best means that no radius gave a usable bound.
  if (!finite_value(cand)) return;
  if (!best || mpfr_less_p(cand.get(), best->get())) best = std::move(cand);
}

BigFloat mpfr_value(double v, std::uint32_t p) { return BigFloat::from_f64(p, v); }

}  // namespace

// --- atanh -----------------------------------------------------------------------------------------

TmResult tm_atanh(const TaylorModel& g) {
  // The coefficients come from atanh x = (log(1 + x) - log(1 - x))/2. Two remainder bounds then
  // compete: one from the derivative over the whole range, one from summing both logarithm series
  // about x0.
  TRY_ASSIGN(r, rule_prep(g, "atanh"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  // t and s are lower bounds of 1 - x and 1 + x over the enclosure. Both must be positive because
  // their powers stand in denominators below.
  const BigFloat t = lower_of(ball_sub(special_one(p), Ball(r.X)));
  const BigFloat s = lower_of(ball_add(special_one(p), r.X));
  if (!positive_number(t) || !positive_number(s))
    return std::unexpected(ValidatedError::domain("atanh of an argument whose enclosure leaves or touches (-1, 1)"));
  const Ball A = ball_sub(special_one(p), Ball(r.X0));
  const Ball Bp = ball_add(special_one(p), r.X0);
  auto a0 = ball_atanh(r.X0);
  if (!a0) return std::unexpected(ValidatedError::domain("atanh expansion point is outside (-1, 1)"));
  std::vector<Ball> a;
  a.reserve(N + 1);
  a.push_back(std::move(*a0));
  for (std::size_t k = 1; k <= N; ++k) {
    const auto e = static_cast<std::int64_t>(k);
    TRY_ASSIGN(q1, ball_div_checked(special_one(p), ball_powi(A, e)));
    TRY_ASSIGN(q2, ball_div_checked(special_one(p), ball_powi(Bp, e)));
    // The coefficient is (A^-k - (-1)^k Bp^-k)/(2k), hence the sum for odd k and the difference
    // for even k. At x0 = 0.5 and k = 1 this gives (2 + 2/3)/2 = 4/3, which is 1/(1 - 0.25).
    Ball S = k % 2 == 1 ? ball_add(q1, q2) : ball_sub(std::move(q1), std::move(q2));
    TRY_ASSIGN(c, ball_div_checked(std::move(S), special_k(2.0 * static_cast<double>(k), p)));
    a.push_back(std::move(c));
  }
  const auto e1 = static_cast<std::int64_t>(N + 1);
  TRY_ASSIGN(l1, ball_div_checked(special_one(p), ball_powi(ball_from_float(t.get(), p), e1)));
  TRY_ASSIGN(l2, ball_div_checked(special_one(p), ball_powi(ball_from_float(s.get(), p), e1)));
  TRY_ASSIGN(L, ball_div_checked(ball_add(l1, l2), special_k(2.0 * static_cast<double>(N + 1), p)));
  // B1 is the same formula at order N + 1 with the smallest distances t and s, where both powers
  // are largest, and with a plus sign so that it holds for either parity.
  BigFloat B1 = bound_times_power(r, L);
  const BigFloat M = ball_mag_upper(r.R);
  const BigFloat al = ball_lower_finished(A), bl = ball_lower_finished(Bp);
  // B2 is half the sum of (|R|/A)^k/k and (|R|/Bp)^k/k from order N + 1 on. The lower ends of A
  // and Bp keep the ratios on the large side; a ratio not shown below 1 leaves T1 or T2 empty, and
  // B1 stands alone.
  auto T1 = log_series_tail_bound(M.get(), al.get(), N + 1, p);
  auto T2 = log_series_tail_bound(M.get(), bl.get(), N + 1, p);
  std::optional<BigFloat> B2;
  if (T1 && T2) {
    auto h = ball_div(ball_add(ball_from_float(T1->get(), p), ball_from_float(T2->get(), p)), special_k(2.0, p));
    if (h) B2 = upper_of(*h);
  }
  const BigFloat B = tighter_bound(std::move(B1), std::move(B2));
  return rule_finish(r, a, B.get(), "atanh");
}

// --- dilogarithm -------------------------------------------------------------------------------------

TmResult tm_dilog(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "dilog"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  if (r.X.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("dilog argument"));
  const BigFloat lo = lower_of(r.X), hi = upper_of(r.X);
  BigFloat gap(p);
  mpfr_ui_sub(gap.get(), 1, hi.get(), MPFR_RNDN);
  if (!positive_number(gap))
    return std::unexpected(ValidatedError::domain(
        "dilog of an argument whose enclosure reaches the branch point at 1 (the cut runs along [1, \u221e))"));
  auto a0 = dilog_ball_at(r.x0.get(), p);
  if (!a0) return std::unexpected(ValidatedError::domain("dilog expansion point past the branch point 1"));
  std::vector<Ball> a;
  a.reserve(N + 1);
  a.push_back(std::move(*a0));
  if (N >= 1) {
    TRY_ASSIGN(gk, dilog_derivative_coefficients(r.X0, N, p));
    for (std::size_t k = 1; k <= N; ++k) {
      // gk[k - 1] is the coefficient of order k - 1 of the derivative, so integrating term by term
      // divides it by k to give the coefficient of order k.
      TRY_ASSIGN(c, ball_div_checked(gk[k - 1], special_k(static_cast<double>(k), p)));
      a.push_back(std::move(c));
    }
  }
  const BigFloat dc = upper_of(ball_sub(special_one(p), Ball(r.X0)));
  const BigFloat mR = ball_mag_upper(r.R);
  std::optional<BigFloat> best1, best2;
  // Cauchy's estimate holds for each radius whose disc stays clear of 1. A large radius shrinks
  // 1/rho^N but brings the disc near 1, where the logarithm in the derivative grows, so several
  // are tried and the smallest result is kept.
  for (double phi : {0.5, 0.75, 0.9, 0.99}) {
    BigFloat rho(p);
    mpfr_mul_d(rho.get(), gap.get(), phi, MPFR_RNDN);
    if (positive_number(rho)) {
      if (auto Kd = dilog_disc_bound(lo.get(), hi.get(), rho.get(), p)) {
        // Kd bounds the derivative of the dilogarithm, not the function, so Cauchy's estimate is
        // taken at order N, and dividing by N + 1 turns it into a bound of the coefficient of
        // order N + 1.
        auto T = ball_div(std::move(*Kd), ball_mul(ball_powi(ball_from_float(rho.get(), p), static_cast<std::int64_t>(N)),
                                                   count_ball(N + 1, p)));
        if (T) keep_smaller(best1, bound_times_power(r, *T));
      }
    }
    BigFloat rho2(p);
    mpfr_mul_d(rho2.get(), dc.get(), phi, MPFR_RNDN);
    if (positive_number(rho2)) {
      if (auto Kc = dilog_disc_bound(r.x0.get(), r.x0.get(), rho2.get(), p)) {
        // Around x0 alone the coefficient of order k is at most Kc rho2/rho2^k, the factor 1/k
        // being dropped, and these are summed from N + 1. There is no candidate unless |R| is
        // shown to be below rho2.
        auto cand = geometric_tail_bound(ball_mul(*Kc, ball_from_float(rho2.get(), p)), mR.get(), rho2.get(), N + 1, p);
        if (cand) keep_smaller(best2, std::move(*cand));
      }
    }
  }
  if (!best1) return std::unexpected(ValidatedError::not_finite("dilog remainder bound"));
  const BigFloat B = tighter_bound(std::move(*best1), std::move(best2));
  return rule_finish(r, a, B.get(), "dilog");
}

// --- gamma, digamma, trigamma ------------------------------------------------------------------------

TmResult tm_gamma(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "gamma"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  const BigFloat lo = lower_of(r.X), hi = upper_of(r.X);
  if (!positive_number(lo))
    return std::unexpected(ValidatedError::domain(
        "gamma of an argument whose enclosure reaches 0 or below (poles sit at every non-positive integer)"));
  // s_k = psi^(k)(c)/k! = (-1)^(k+1) zeta(k + 1, c) for k >= 1.
  std::vector<Ball> s;
  s.reserve(N);
  s.push_back(digamma_at(r.x0.get(), p));
  // z[0] holds order 2, so zeta(k + 1, c) is z[k - 1] and the highest order read is N. The floor
  // of 2 keeps the request non-empty for N below 2.
  TRY_ASSIGN(z, hurwitz_zeta_values(r.X0, std::max<std::size_t>(N, 2), p));
  for (std::size_t k = 1; k < N; ++k) s.push_back(k % 2 == 1 ? z[k - 1] : Ball(z[k - 1]).neg());
  // Gamma' = Gamma psi: (m + 1) d_{m+1} = sum_j s_j d_{m-j}.
  std::vector<Ball> d;
  d.reserve(N + 1);
  d.push_back(gamma_at(r.x0.get(), p));
  for (std::size_t m = 0; m < N; ++m) {
    Ball sum = Ball::exact_zero(p);
    // For m = 0 this gives d_1 = s_0 d_0, that is Gamma psi, and for m = 1 it gives d_2 = (s_0 d_1
    // + s_1 d_0)/2. Each d needs all those before it, so m must run upward.
    for (std::size_t j = 0; j <= m; ++j) sum = ball_add_owned(std::move(sum), ball_mul(s[j], d[m - j]));
    TRY_ASSIGN(next, ball_div_checked(std::move(sum), count_ball(m + 1, p)));
    d.push_back(std::move(next));
  }
  const BigFloat M = ball_mag_upper(r.R);
  std::optional<BigFloat> best;
  // Both kinds of bound share one best here: Cauchy's estimate over the whole range and the tail
  // about x0. The radii stay below lo or x0 to keep off the pole at 0. Fractions near 1 make Gamma
  // large at the left edge, small ones make rho^-(N+1) large.
  for (double phi : {0.99, 0.9, 0.75, 0.5, 0.25, 0.1}) {
    BigFloat rho(p);
    mpfr_mul_d(rho.get(), lo.get(), phi, MPFR_RNDN);
    if (auto G = gamma_disc_bound(lo.get(), hi.get(), rho.get(), p)) {
      auto T = ball_div(std::move(*G), ball_powi(ball_from_float(rho.get(), p), static_cast<std::int64_t>(N + 1)));
      if (T) keep_smaller(best, bound_times_power(r, *T));
    }
    BigFloat rho2(p);
    mpfr_mul_d(rho2.get(), r.x0.get(), phi, MPFR_RNDN);
    if (auto G2 = gamma_disc_bound(r.x0.get(), r.x0.get(), rho2.get(), p)) {
      if (auto cand = geometric_tail_bound(*G2, M.get(), rho2.get(), N + 1, p)) keep_smaller(best, std::move(*cand));
    }
  }
  if (!best) return std::unexpected(ValidatedError::not_finite("gamma remainder bound"));
  return rule_finish(r, d, best->get(), "gamma");
}

TmResult tm_digamma(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "digamma"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  const BigFloat lo = lower_of(r.X);
  if (!positive_number(lo))
    return std::unexpected(ValidatedError::domain(
        "digamma of an argument whose enclosure reaches 0 or below (poles sit at every non-positive integer)"));
  std::vector<Ball> a;
  a.reserve(N + 1);
  a.push_back(digamma_at(r.x0.get(), p));
  if (N >= 1) {
    TRY_ASSIGN(v, hurwitz_zeta_values(r.X0, N + 1, p));
    // The coefficient of order k >= 1 is (-1)^(k+1) zeta(k + 1, c), and v[k - 1] holds that zeta
    // value, so even orders are negated.
    for (std::size_t k = 1; k <= N; ++k) a.push_back(k % 2 == 1 ? v[k - 1] : Ball(v[k - 1]).neg());
  }
  // zeta(N + 2, xi) <= xi^-(N+2) + xi^-(N+1)/(N + 1) for xi >= lo.
  const Ball Lb = ball_from_float(lo.get(), p);
  TRY_ASSIGN(t1, ball_div_checked(special_one(p), ball_powi(Lb, static_cast<std::int64_t>(N + 2))));
  TRY_ASSIGN(t2, ball_div_checked(special_one(p), ball_mul(count_ball(N + 1, p), ball_powi(Lb, static_cast<std::int64_t>(N + 1)))));
  BigFloat B1 = bound_times_power(r, ball_add(t1, t2));
  std::optional<BigFloat> B2;
  auto k1 = ball_div(special_one(p), Ball(r.X0));
  auto k2 = ball_div(special_one(p), count_ball(N + 1, p));
  if (k1 && k2) {
    const BigFloat rho = ball_lower_finished(r.X0);
    const BigFloat mR = ball_mag_upper(r.R);
    // For k >= N + 1 the coefficient is at most rho^-k (1/c + 1/k), and 1/k is at most 1/(N + 1).
    // So k1 + k2 is a constant factor and the tail is geometric with ratio |R|/rho.
    B2 = geometric_tail_bound(ball_add(*k1, *k2), mR.get(), rho.get(), N + 1, p);
  }
  const BigFloat B = tighter_bound(std::move(B1), std::move(B2));
  return rule_finish(r, a, B.get(), "digamma");
}

TmResult tm_trigamma(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "trigamma"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  const BigFloat lo = lower_of(r.X);
  if (!positive_number(lo))
    return std::unexpected(ValidatedError::domain(
        "trigamma of an argument whose enclosure reaches 0 or below (double poles sit at every non-positive "
        "integer)"));
  TRY_ASSIGN(v, hurwitz_zeta_values(r.X0, N + 2, p));
  std::vector<Ball> a;
  a.reserve(N + 1);
  for (std::size_t k = 0; k <= N; ++k) {
    // The k-th derivative of trigamma over k! is (-1)^k (k + 1) zeta(k + 2, c), so here v[k] holds
    // order k + 2 and odd orders change sign, the reverse of digamma.
    Ball c = ball_mul(count_ball(k + 1, p), v[k]);
    a.push_back(k % 2 == 1 ? std::move(c).neg() : std::move(c));
  }
  const Ball Lb = ball_from_float(lo.get(), p);
  TRY_ASSIGN(t1, ball_div_checked(special_one(p), ball_powi(Lb, static_cast<std::int64_t>(N + 3))));
  TRY_ASSIGN(t2, ball_div_checked(special_one(p), ball_mul(ball_powi(Lb, static_cast<std::int64_t>(N + 2)), count_ball(N + 2, p))));
  // The coefficient of order N + 1 has size (N + 2) zeta(N + 3, xi), with zeta bounded by
  // lo^-(N+3) + lo^-(N+2)/(N + 2) as in digamma.
  const Ball Z = ball_mul(ball_add(t1, t2), count_ball(N + 2, p));
  const BigFloat B = bound_times_power(r, Z);
  return rule_finish(r, a, B.get(), "trigamma");
}

// --- Fresnel integrals -------------------------------------------------------------------------------

TmResult tm_fresnel(const TaylorModel& g, bool select_s) {
  TRY_ASSIGN(r, rule_prep(g, "Fresnel"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  if (r.X.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("Fresnel argument"));
  auto sc = fresnel_eval(r.x0, p);
  if (!sc) return std::unexpected(ValidatedError::not_finite("Fresnel expansion point"));
  std::vector<Ball> a;
  a.reserve(N + 1);
  a.push_back(select_s ? std::move(sc->first) : std::move(sc->second));
  if (N >= 1) {
    // sigma_k, kappa_k: the k-th derivatives of sin(pi x^2/2) and cos(pi x^2/2) at x0, from
    // sigma' = pi x kappa and kappa' = -pi x sigma by Leibniz's rule.
    const Ball pi = pi_ball(p);
    const Ball theta = ball_mul(ball_mul(ball_mul(r.X0, r.X0), pi), special_k(0.5, p));
    std::vector<Ball> sg{ball_sin(theta)}, kp{ball_cos(theta)};
    // Each pass appends one entry to both lists, which end with N entries. That is enough, since
    // the coefficient of order k + 1 is the k-th derivative of the integrand over (k + 1)!. For N
    // = 1 the loop does not run.
    for (std::size_t k = 0; k + 2 <= N; ++k) {
      Ball A = ball_mul(r.X0, kp[k]);
      Ball Bs = ball_mul(r.X0, sg[k]);
      // The factor x has derivative 1 and then 0, so Leibniz's rule leaves two terms: (x
      // kappa)^(k) = x kappa_k + k kappa_(k-1).
      if (k >= 1) {
        A = ball_add_owned(std::move(A), ball_mul(count_ball(k, p), kp[k - 1]));
        Bs = ball_add_owned(std::move(Bs), ball_mul(count_ball(k, p), sg[k - 1]));
      }
      sg.push_back(ball_mul(pi, A));
      kp.push_back(ball_mul(pi, Bs).neg());
    }
    for (std::size_t k = 0; k < N; ++k) {
      TRY_ASSIGN(c, ball_div_checked(select_s ? sg[k] : kp[k], factorial_ball(static_cast<std::uint32_t>(k + 1), p)));
      a.push_back(std::move(c));
    }
  }
  const BigFloat Mx = ball_mag_upper(r.X);
  double h = mpfr_get_d(Mx.get(), MPFR_RNDN);
  if (!(h > 0)) h = 0;
  std::vector<double> radii{0.125, 0.25, 0.5, 1.0, 2.0, 4.0};
  // This radius minimises exp(pi h rho)/rho^N, the main part of the bound; N = 10 and h = 4 give
  // about 0.8. A double is enough because the integrand is entire, so Cauchy's estimate holds at
  // any positive radius.
  if (N >= 1 && h > 0) radii.push_back(static_cast<double>(N) / (h * 3.141592653589793));
  const BigFloat P = range_power_bound(N, p, r.R);
  const BigFloat mR = ball_mag_upper(r.R);
  BigFloat ax0(p);
  mpfr_abs(ax0.get(), r.x0.get(), MPFR_RNDN);
  std::optional<BigFloat> cauchy, tail;
  for (double rd : radii) {
    if (!(rd > 0) || !std::isfinite(rd)) continue;
    const BigFloat rho = mpfr_value(rd, p);
    const Ball rb = ball_from_float(rho.get(), p);
    auto Q = ball_div(fresnel_disc_bound(Mx.get(), rho.get(), p),
                      ball_mul(ball_powi(rb, static_cast<std::int64_t>(N)), count_ball(N + 1, p)));
    if (Q) keep_smaller(cauchy, upper_of(ball_mul(*Q, exact(P, p))));
    const Ball Kc = ball_mul(fresnel_disc_bound(ax0.get(), rho.get(), p), rb);
    if (auto t = geometric_tail_bound(Kc, mR.get(), rho.get(), N + 1, p)) keep_smaller(tail, std::move(*t));
  }
  if (!cauchy) return std::unexpected(ValidatedError::not_finite("Fresnel remainder bound"));
  const BigFloat B = tighter_bound(std::move(*cauchy), std::move(tail));
  return rule_finish(r, a, B.get(), "Fresnel");
}

// --- Bessel J0, J1 -------------------------------------------------------------------------------------

TmResult tm_bessel_j(const TaylorModel& g, int index) {
  TRY_ASSIGN(r, rule_prep(g, "bessel"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  if (r.X.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("bessel argument"));
  const auto Ns = static_cast<std::int64_t>(N);
  std::vector<Ball> v;
  v.reserve(2 * N + 1);
  // v[j] holds J of order index + j - N, so the orders index - N to index + N are evaluated once
  // and shared by all k. Negative orders occur.
  for (std::int64_t j = 0; j <= 2 * Ns; ++j) v.push_back(bessel_j_at(index + j - Ns, r.x0.get(), p));
  // J_n^(k) = 2^-k sum_i (-1)^i binomial(k, i) J_{n-k+2i}.
  std::vector<Ball> a;
  a.reserve(N + 1);
  for (std::size_t k = 0; k <= N; ++k) {
    Ball sum = Ball::exact_zero(p);
    for (std::size_t i = 0; i <= k; ++i) {
      BigInt bin;
      mpz_bin_uiui(bin.get(), k, i);
      BigFloat bf(p);
      const int t = mpfr_set_z(bf.get(), bin.get(), MPFR_RNDN);
      // Order index - k + 2i lies at N - k + 2i, which stays within 0 to 2N because i <= k <= N.
      // For index 0 and k = 1 the sum is J_-1 - J_1 = -2 J_1, and dk = 2 gives -J_1, the
      // derivative of J_0.
      Ball term = ball_mul(ball_from_mpfr(std::move(bf), t != 0, p), v[N - k + 2 * i]);
      sum = i % 2 == 0 ? ball_add_owned(std::move(sum), std::move(term)) : ball_sub(std::move(sum), std::move(term));
    }
    BigInt dk;
    mpz_fac_ui(dk.get(), k);
    mpz_mul_2exp(dk.get(), dk.get(), k);
    BigFloat df(p);
    const int t = mpfr_set_z(df.get(), dk.get(), MPFR_RNDN);
    TRY_ASSIGN(c, ball_div_checked(std::move(sum), ball_from_mpfr(std::move(df), t != 0, p)));
    a.push_back(std::move(c));
  }
  // On the real line |J_n| <= 1 for integer n, and the formula above is a signed average of 2^k
  // such values, so a derivative of any order is at most 1 in size and the coefficient at most
  // 1/(N + 1)!.
  TRY_ASSIGN(F, ball_div_checked(special_one(p), factorial_ball(static_cast<std::uint32_t>(N + 1), p)));
  const BigFloat B = bound_times_power(r, F);
  return rule_finish(r, a, B.get(), "bessel");
}

// --- Lambert W ---------------------------------------------------------------------------------------

namespace {

using IntPoly = std::vector<BigInt>;

// p_1 = 1, p_{j+1} = -(j w + 3j - 1) p_j + (1 + w) p_j', so that
// W^(d) = e^(-d W) p_d(W) / (1 + W)^(2d - 1).
std::vector<IntPoly> lambert_w_polynomials(std::size_t count) {
  std::vector<IntPoly> ps;
  ps.reserve(count);
  ps.push_back(IntPoly{BigInt(1)});
  for (std::size_t j = 1; j < count; ++j) {
    const IntPoly& pj = ps.back();
    // The factor j w + 3j - 1 raises the degree by one, hence the extra slot. For j = 1, p_1 = 1
    // gives next = {-2, -1}, that is p_2 = -(w + 2); j = 2 then gives p_3 = 2w^2 + 8w + 9.
    IntPoly next(pj.size() + 1);
    BigInt t;
    for (std::size_t l = 0; l < pj.size(); ++l) {
      if (l >= 1) {
        mpz_mul_ui(t.get(), pj[l].get(), l);
        mpz_add(next[l - 1].get(), next[l - 1].get(), t.get());
        mpz_add(next[l].get(), next[l].get(), t.get());
      }
      mpz_submul_ui(next[l].get(), pj[l].get(), 3 * j - 1);
      mpz_submul_ui(next[l + 1].get(), pj[l].get(), j);
    }
    while (next.size() > 1 && next.back().is_zero()) next.pop_back();
    ps.push_back(std::move(next));
  }
  return ps;
}

Ball int_ball(const BigInt& v, std::uint32_t p) {
  BigFloat f(p);
  const int t = mpfr_set_z(f.get(), v.get(), MPFR_RNDN);
  return ball_from_mpfr(std::move(f), t != 0, p);
}

}  // namespace

TmResult tm_lambert_w(const TaylorModel& g) {
  TRY_ASSIGN(r, rule_prep(g, "lambert_w"));
  const std::uint32_t p = r.p;
  const std::size_t N = r.n;
  if (r.X.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("lambert_w argument"));
  auto WX = ball_lambert_w(r.X);
  if (!WX) return std::unexpected(lambert_w_domain_error());
  const BigFloat L = lower_of(*WX), U = upper_of(*WX);
  // The derivatives carry powers of 1/(1 + W), so the lower end L must lie strictly above -1, and
  // the lower end of the ball 1 + L has to prove it.
  if (!positive_number(lower_of(ball_add(ball_from_float(L.get(), p), special_one(p))))) return std::unexpected(lambert_w_domain_error());
  auto Wc = ball_lambert_w(r.X0);
  if (!Wc) return std::unexpected(lambert_w_domain_error());
  const std::vector<IntPoly> ps = lambert_w_polynomials(N + 1);
  std::vector<Ball> a;
  a.reserve(N + 1);
  a.push_back(*Wc);
  const Ball E = ball_exp(Ball(*Wc).neg());
  const Ball A = ball_add(ball_from_f64(p, 1.0), *Wc);
  for (std::size_t d = 1; d <= N; ++d) {
    Ball Pd = Ball::exact_zero(p);
    for (std::size_t j = 0; j < ps[d - 1].size(); ++j)
      Pd = ball_add_owned(std::move(Pd), ball_mul(int_ball(ps[d - 1][j], p), ball_powi(*Wc, static_cast<std::int64_t>(j))));
    TRY_ASSIGN(c, ball_div_checked(ball_mul(ball_powi(E, static_cast<std::int64_t>(d)), Pd),
                                   ball_mul(ball_powi(A, static_cast<std::int64_t>(2 * d - 1)),
                                            factorial_ball(static_cast<std::uint32_t>(d), p))));
    a.push_back(std::move(c));
  }
  // The (N+1)-th derivative over the range of W, piece by piece.
  const IntPoly& pn = ps[N];
  const BigFloat width = upper_of(ball_sub(ball_from_float(U.get(), p), ball_from_float(L.get(), p)));
  std::vector<BigFloat> t;
  t.reserve(49);
  // Neighbouring pieces share a point, and the first and last points are L and U themselves, so
  // the 48 pieces cover the range.
  for (std::uint32_t k = 0; k <= 48; ++k) t.push_back(subdivision_point(k, L.get(), U.get(), width.get(), p));
  Ball running = ball_from_f64(p, 0.0);
  for (std::size_t k = 0; k < 48; ++k) {
    // On a very narrow range rounding can put neighbouring points out of order. lo must be the
    // smaller one, since the exponential and the power are evaluated there.
    const bool ordered = mpfr_lessequal_p(t[k].get(), t[k + 1].get());
    const BigFloat& lo = ordered ? t[k] : t[k + 1];
    const BigFloat& hi = ordered ? t[k + 1] : t[k];
    const Ball Bk = ball_from_endpoints(lo.get(), hi.get(), p);
    const BigFloat mB = ball_mag_upper(Bk);
    const Ball mBb = ball_from_float(mB.get(), p);
    // S1 is the triangle bound, the sum of |c_i| |w|^i; S2 evaluates the signed polynomial by
    // Horner's rule on the ball, which keeps cancellation but can widen. Both bound |p_(N+1)| on
    // the piece, so the smaller is used.
    Ball S1 = Ball::exact_zero(p);
    for (std::size_t i = 0; i < pn.size(); ++i) {
      BigInt av = pn[i];
      mpz_abs(av.get(), av.get());
      S1 = ball_add_owned(std::move(S1), ball_mul(int_ball(av, p), ball_powi(mBb, static_cast<std::int64_t>(i))));
    }
    Ball S2 = Ball::exact_zero(p);
    for (std::size_t i = pn.size(); i-- > 0;) S2 = ball_add_owned(ball_mul(S2, Bk), int_ball(pn[i], p));
    const BigFloat m1 = ball_mag_upper(S1), m2 = ball_mag_upper(S2);
    const Ball Z = ball_symmetric(mpfr_less_p(m2.get(), m1.get()) ? m2.get() : m1.get(), p);
    const Ball lb = ball_from_float(lo.get(), p);
    // e^(-(N+1) w) and 1/(1 + w)^(2N+1) both fall as w grows above -1, so their values at the
    // lower end bound them on the piece. The exponent is 2d - 1 for d = N + 1.
    const Ball G = ball_mul(ball_exp(ball_mul(lb, count_ball(N + 1, p)).neg()), Z);
    TRY_ASSIGN(Q, ball_div_checked(G, ball_mul(ball_powi(ball_add(special_one(p), lb), static_cast<std::int64_t>(2 * N + 1)),
                                               factorial_ball(static_cast<std::uint32_t>(N + 1), p))));
    const BigFloat mq = ball_mag_upper(Q), mr = ball_mag_upper(running);
    if (mpfr_greater_p(mq.get(), mr.get())) running = ball_symmetric(mq.get(), p);
  }
  const BigFloat B = bound_times_power(r, running);
  return rule_finish(r, a, B.get(), "lambert_w");
}

}  // namespace talvoro
