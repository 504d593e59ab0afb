// The exponential, logarithmic, sine and cosine integrals and their hyperbolic companions:
// origin-centred series composed with the argument model, plus gamma + ln x where the function
// has a logarithmic singularity at 0.
#include <fmt/format.h>

#include <vector>

#include "ball/temp_float.hpp"
#include "kernel/number.hpp"
#include "validated/rule_support.hpp"
#include "validated/rules.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

using detail::TempFloat;
using detail::working_prec;

namespace {

// Whether x^k occurs in the kind's series, and its sign.
int series_sign(ExpintKind kind, std::uint64_t k) {
  // A nonzero coefficient is this sign over k k!. Si takes odd powers with signs +, -, + at k = 1,
  // 3, 5; Ci takes even powers, with - at k = 2 and + at k = 4.
  switch (kind) {
    case ExpintKind::Ei: return 1;
    case ExpintKind::Si: return k % 2 == 0 ? 0 : (k % 4 == 1 ? 1 : -1);
    case ExpintKind::Ci: return k % 2 == 1 ? 0 : (k % 4 == 2 ? -1 : 1);
    case ExpintKind::Shi: return k % 2 == 0 ? 0 : 1;
    case ExpintKind::Chi: return k % 2 == 1 ? 0 : 1;
  }
  return 0;
}

}  // namespace

TmResult tm_expint_series(const TaylorModel& x, ExpintKind kind) {
  const std::uint32_t p = x.prec;
  const Ball R = tm_enclosure(x);
  if (R.is_nonfinite()) return std::unexpected(ValidatedError::not_finite("exponential-integral argument"));
  const BigFloat M = ball_mag_upper(R);
  BigFloat m53(53);
  mpfr_set(m53.get(), M.get(), MPFR_RNDN);
  const double m = mpfr_get_d(m53.get(), MPFR_RNDN);
  if (!std::isfinite(m)) return std::unexpected(ValidatedError::not_finite("exponential-integral argument enclosure"));
  const mpfr_prec_t w = working_prec(p, 32);
  // The stopping tolerance: max(e^m, 1) / 2^(p + 4), relative to the size of the function.
  TempFloat tau(w), r(w), d(w), t(w), kf(w);
  mpfr_set_d(tau, m, MPFR_RNDN);
  mpfr_exp(tau, tau, MPFR_RNDN);
  if (mpfr_cmp_ui(tau, 1) < 0) mpfr_set_ui(tau, 1, MPFR_RNDN);
  mpfr_div_2ui(tau, tau, static_cast<unsigned long>(p) + 4, MPFR_RNDN);
  mpfr_set(r, M.get(), MPFR_RNDN);
  mpfr_set_ui(d, 1, MPFR_RNDN);
  // Factorials are kept as exact integers, so the coefficients built from kF carry no accumulated
  // rounding.
  BigInt F(1), kF;
  const double gth = 2.0 * m + 2.0;
  std::vector<Ball> s;
  BigFloat T(p);
  bool stopped = false;
  // Past k >= 2m + 2 the terms M^k/(k k!) fall by more than half from one to the next, so
  // twice the first omitted term bounds the tail.
  for (std::uint64_t k = 1; k <= 257; ++k) {
    mpz_mul_ui(F.get(), F.get(), static_cast<unsigned long>(k));
    mpfr_mul(d, d, r, MPFR_RNDN);
    mpz_mul_ui(kF.get(), F.get(), static_cast<unsigned long>(k));
    mpfr_set_z(kf, kF.get(), MPFR_RNDN);
    mpfr_div(t, d, kf, MPFR_RNDN);
    if (!mpfr_number_p(t)) return std::unexpected(ValidatedError::not_finite("exponential-integral series term"));
    // Both conditions are needed: the size test ends the sum, and k >= 2m + 2 makes the doubling
    // valid. k > 1 guarantees at least one stored coefficient for the Horner loop; an argument of
    // exactly 0 stops at k = 2 with a zero tail.
    if (k > 1 && static_cast<double>(k) >= gth && mpfr_lessequal_p(t, tau)) {
      TempFloat T2(w), e(w);
      mpfr_mul_2ui(T2, t, 1, MPFR_RNDN);
      // The terms were computed with rounding to nearest, so the doubled term is enlarged by
      // 1/65536 of itself before it is rounded up to p bits.
      mpfr_div_2ui(e, T2, 16, MPFR_RNDN);
      mpfr_add(T2, T2, e, MPFR_RNDN);
      mpfr_set(T.get(), T2, MPFR_RNDU);
      stopped = true;
      break;
    }
    // At k = 257 only the stopping test may still succeed. A magnitude above 127.5 cannot meet it,
    // as 2m + 2 then exceeds 257.
    if (k == 257)
      return std::unexpected(ValidatedError::not_finite(fmt::format(
          "exponential-integral series over an argument enclosure of magnitude {:.3f}: the origin-centred "
          "expansion would need more than {} terms, and subdividing the box does not reduce |x|",
          m, 256)));
    const int sg = series_sign(kind, k);
    if (sg == 0) {
      // Absent powers are stored as zeros, so that s[k-1] always belongs to x^k.
      s.push_back(Ball::exact_zero(p));
    } else {
      // The fraction is exact until this conversion: for Si, k = 3 gives -1/(3 * 6) = -1/18.
      BigRat q(BigInt(sg), kF);
      s.push_back(ball_from_rational(q.get(), p));
    }
  }
  (void)stopped;
  const std::size_t Kc = s.size();
  TaylorModel acc = tm_constant(s[Kc - 1], x.nvars, x.order, p);
  // Horner's scheme from the highest power down. The series has no constant term, hence the extra
  // multiplication after the loop: three coefficients give ((s_3 x + s_2) x + s_1) x.
  for (std::size_t k = Kc - 1; k >= 1; --k) {
    acc = tm_mul(acc, x);
    acc = tm_add_ball(acc, s[k - 1]);
  }
  acc = tm_mul(acc, x);
  return tm_add(acc, tm_constant(ball_symmetric(T.get(), p), x.nvars, x.order, p));
}

TmResult taylor_log_checked(const TaylorModel& x, std::string_view name) {
  const BigFloat lo = ball_lower(tm_enclosure(x));
  // A NaN end passes this test and is left for tm_log to refuse.
  if (!lo.is_nan() && mpfr_sgn(lo.get()) <= 0)
    return std::unexpected(ValidatedError::domain(fmt::format("{}(x) is complex for x \u2264 0", name)));
  return tm_log(x);
}

namespace {

TmResult gamma_log_plus_series(const TaylorModel& x, std::string_view name, ExpintKind kind) {
  const Ball gamma = euler_gamma_ball(x.prec);
  // The logarithm comes first, so a range reaching 0 is refused before the series is summed. At x
  // = 1, Ci is 0.5772 + 0 - 1/4 + 1/96 - ..., about 0.337.
  TRY_ASSIGN(L, taylor_log_checked(x, name));
  const TaylorModel A = tm_add_ball(L, gamma);
  TRY_ASSIGN(S, tm_expint_series(x, kind));
  return tm_add(A, S);
}

}  // namespace

TmResult tm_ci(const TaylorModel& x) { return gamma_log_plus_series(x, "Ci", ExpintKind::Ci); }
TmResult tm_chi(const TaylorModel& x) { return gamma_log_plus_series(x, "Chi", ExpintKind::Chi); }

TmResult tm_ei(const TaylorModel& x) {
  const Ball gamma = euler_gamma_ball(x.prec);
  const Ball R = tm_enclosure(x);
  const BigFloat lo = ball_lower(R);
  std::optional<TmResult> L;
  if (!lo.is_nan() && mpfr_sgn(lo.get()) > 0) {
    L = tm_log(x);
  } else {
    const BigFloat hi = ball_upper(R);
    if (hi.is_nan() || mpfr_sgn(hi.get()) >= 0)
      return std::unexpected(ValidatedError::domain(fmt::format("{} has a logarithmic singularity the box straddles", "Ei")));
    // For a wholly negative range the singular part is ln|x|, so the logarithm takes -x while the
    // series below still takes x with its sign. A range that touches 0 has been refused by then.
    L = tm_log(tm_neg(x));
  }
  if (!*L) return std::unexpected(L->error());
  const TaylorModel A = tm_add_ball(**L, gamma);
  TRY_ASSIGN(S, tm_expint_series(x, ExpintKind::Ei));
  return tm_add(A, S);
}

TmResult tm_li(const TaylorModel& x) {
  const Ball R = tm_enclosure(x);
  const BigFloat lo = ball_lower(R), hi = ball_upper(R);
  if (!lo.is_nan() && mpfr_sgn(lo.get()) <= 0)
    return std::unexpected(ValidatedError::domain("li(x) is complex for x < 0"));
  // ln x vanishes at x = 1, where Ei is singular, so a range containing or touching 1 is refused
  // here with a message that names li.
  if (!lo.is_nan() && mpfr_cmp_ui(lo.get(), 1) <= 0 && !hi.is_nan() && mpfr_cmp_ui(hi.get(), 1) >= 0)
    return std::unexpected(ValidatedError::domain("li has a logarithmic singularity at x = 1 that the box straddles"));
  TRY_ASSIGN(L, tm_log(x));
  // li(x) = Ei(ln x): x = 2 becomes Ei(0.693), about 1.045. For a range inside (0, 1) the
  // logarithm is negative, and tm_ei takes its branch for negative arguments.
  return tm_ei(L);
}

}  // namespace talvoro
