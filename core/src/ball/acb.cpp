/*
 * Evaluates complex functions with FLINT's rigorous balls on behalf of this system's MPFR-based
 * balls. An evaluation passes flint_ball_gate, copies its operands into FLINT values, makes the
 * FLINT call and copies the result back; the first step that fails ends it with that step's error.
 * The scalar conversions at the top carry the vector and matrix ones, and the numbered dispatchers
 * serve the thin named operations further down. The precision range is tested in the arithmetic
 * wrappers, pi, the root of unity and the lookup by name, while the dispatchers and the theta and
 * modular evaluations take it as given. An unbounded FLINT result is usually a success that
 * returns the whole line; only the lookup by name turns it into an empty answer.
 */
#include "ball/acb.hpp"

#include <algorithm>

#include <flint/acb_elliptic.h>
#include <flint/acb_hypgeom.h>
#include <flint/acb_modular.h>
#include <flint/acb_theta.h>

#include "ball/acb_convert.hpp"
#include "ball/arb_bridge.hpp"
#include "ball/arb_probe.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

// The exchange range of exact moves between MPFR and FLINT.
constexpr long kMaxExchangeExponent = 1L << 28;
// This is 16777216 bits, sixteen times kMaxBallPrecision, so a midpoint rounded to a permitted
// precision stays well below it.
constexpr mp_bitcnt_t kMaxExchangeBits = mp_bitcnt_t{1} << 24;

std::expected<void, ThetaError> check_precision(std::uint32_t prec) {
  if (prec < 2 || prec > kMaxBallPrecision) return std::unexpected(ThetaError::PrecisionOutOfRange{prec, kMaxBallPrecision});
  return {};
}

// The ball is requested with at least 53 bits and then relabelled: p = 10 asks for 53 bits but
// reports 10, while p = 200 uses 200 for both.
Ball whole_line_at(std::uint32_t p) {
  Ball b = Ball::whole_line(std::max<std::uint32_t>(p, 53));
  b.prec = p;
  return b;
}

// An exact ball of the integer v with max(p, bits) bits, reporting precision p.
Ball exact_integer(unsigned long v, std::uint32_t p, std::uint32_t bits) {
  // The integer is exact only if w holds all its bits, because mpfr_set_ui would otherwise round
  // while the radius still claims 0. Callers pass 64 for a 32-bit order n and 53 for the constant
  // 0, which is enough even when p is as small as 2.
  const std::uint32_t w = std::max(p, bits);
  BigFloat m(w), r(w);
  mpfr_set_ui(m.get(), v, MPFR_RNDN);
  mpfr_set_zero(r.get(), 1);
  return Ball(std::move(m), std::move(r), p);
}

// A component entering FLINT: indeterminate when not finite, else exactly.
std::expected<void, ThetaError> component_to_arb(arb_t out, const Ball& b) {
  // This test has to come before ball_to_arb: a NaN or infinite midpoint is refused by mpfr_to_arf
  // and would be reported as an exponent error instead of entering as an unbounded ball.
  if (b.is_nonfinite()) {
    arb_indeterminate(out);
    return {};
  }
  if (!ball_to_arb(out, b)) return std::unexpected(ThetaError::ExponentOutOfRange{"midpoint or radius"});
  return {};
}

std::expected<void, ThetaError> omega_to_mat(AcbMat& out, std::span<const CBall> omega, std::size_t g) {
  // cballs_to_acb_mat indexes the span without a check of its own, so the size is asserted here.
  // The bound on g also keeps g * g and the later shifts by 2 * g small.
  TALVORO_ASSERT(g >= 1 && g <= 16 && omega.size() >= g * g, "period matrix: too few entries for its genus");
  return cballs_to_acb_mat(out, omega, g);
}

}  // namespace

// --- conversions -------------------------------------------------------------------------------

bool mpfr_to_arf(arf_t out, mpfr_srcptr x) {
  // Zero is handled first because an MPFR zero has no exponent to read below. Its sign is lost,
  // since FLINT has a single zero.
  if (mpfr_zero_p(x)) {
    arf_zero(out);
    return true;
  }
  if (!mpfr_number_p(x)) return false;
  // x = m 2^e with the integer m of prec(x) bits.
  const mpfr_prec_t bits = mpfr_get_prec(x);
  // MPFR scales the significand to [1/2, 1), so the exponent of the integer m is the MPFR exponent
  // minus the precision. For x = 1 at 53 bits the MPFR exponent is 1, which gives e = -52 and m =
  // 2^52.
  const long e = static_cast<long>(mpfr_get_exp(x)) - static_cast<long>(bits);
  if (static_cast<mp_bitcnt_t>(bits) > kMaxExchangeBits || e < -kMaxExchangeExponent || e > kMaxExchangeExponent)
    return false;
  arf_set_mpfr(out, x);
  return true;
}

// The precision of the result comes from the value and not from the caller, which is what makes
// the move exact.
std::optional<BigFloat> arf_to_mpfr(const arf_t x) {
  if (arf_is_zero(x)) {
    BigFloat z(2);
    mpfr_set_zero(z.get(), 1);
    return z;
  }
  // arf_is_special is also true for zero, so the zero branch above must stay ahead of it; what is
  // left here is infinity and NaN.
  if (arf_is_special(x)) return std::nullopt;
  FlintInt m, e;
  arf_get_fmpz_2exp(m.get(), e.get(), x);  // m odd
  // An odd m carries no trailing zeros, so bits is the smallest width that holds the value: 12 = 3
  // * 2^2 gives 2 bits and e = 2. The exponent tested here can therefore differ from the one in
  // mpfr_to_arf, where 1 at 53 bits has e = -52 and here it has e = 0.
  const mp_bitcnt_t bits = fmpz_bits(m.get());
  if (bits > kMaxExchangeBits || fmpz_cmp_si(e.get(), -kMaxExchangeExponent) < 0 ||
      fmpz_cmp_si(e.get(), kMaxExchangeExponent) > 0)
    return std::nullopt;
  // A power of two has m = 1 or -1 and needs a single bit; the width is raised to 2, the same as
  // for zero above.
  BigFloat r(static_cast<std::uint32_t>(std::max<mp_bitcnt_t>(bits, 2)));
  arf_get_mpfr(r.get(), x, MPFR_RNDN);  // exact: the mantissa fits, the exponent is in range
  return r;
}

std::optional<BigFloat> arb_rad_to_mpfr(const arb_t x) {
  detail::ArfValue r;
  // A FLINT radius is a short magnitude of its own type. It goes through an arf, which holds it
  // exactly, so that arf_to_mpfr can apply the same range test as for midpoints.
  arf_set_mag(r, arb_radref(x));
  return arf_to_mpfr(r);
}

bool ball_to_arb(arb_t out, const Ball& b) {
  if (!mpfr_to_arf(arb_midref(out), b.mid.get())) return false;
  // The old radius must be cleared before the error is added, since arb_add_error_arf enlarges
  // whatever radius is already there. After a false return, out may be partly written and must not
  // be used.
  mag_zero(arb_radref(out));
  if (b.rad.is_zero()) return true;
  // mpfr_to_arf refuses infinities, so an infinite radius is dealt with first. The midpoint just
  // stored is given up, as it says nothing about an unbounded ball.
  if (b.rad.is_inf()) {
    arb_indeterminate(out);
    return true;
  }
  detail::ArfValue r;
  if (!mpfr_to_arf(r, b.rad.get())) return false;
  arf_abs(r, r);
  arb_add_error_arf(out, r);  // rounds the radius up into FLINT's magnitude
  return true;
}

// p only labels the result: midpoint and radius keep the bits FLINT produced and are not rounded
// again. An exact 1/2, for example, gets a 2-bit midpoint in a ball that reports p. A non-finite x
// is a success that yields the whole line; the errors are for finite values beyond the exchange
// range.
std::expected<Ball, ThetaError> arb_to_ball(const arb_t x, std::uint32_t p) {
  if (!arb_is_finite(x)) return whole_line_at(p);
  auto mid = arf_to_mpfr(arb_midref(x));
  if (!mid) return std::unexpected(ThetaError::ExponentOutOfRange{"midpoint"});
  auto rad = arb_rad_to_mpfr(x);
  if (!rad) return std::unexpected(ThetaError::ExponentOutOfRange{"radius"});
  mpfr_abs(rad->get(), rad->get(), MPFR_RNDN);
  return Ball(std::move(*mid), std::move(*rad), p);
}

std::expected<void, ThetaError> cball_to_acb(acb_t out, const CBall& z) {
  // The real part is written first, so an error from the imaginary part leaves out half filled;
  // callers give up the value in that case.
  if (auto r = component_to_arb(acb_realref(out), z.re); !r) return r;
  return component_to_arb(acb_imagref(out), z.im);
}

std::expected<CBall, ThetaError> acb_to_cball(const acb_t z, std::uint32_t p) {
  // One unbounded component makes both come back as whole lines, even if the other is finite. On
  // the way in, cball_to_acb treats the two components separately.
  if (!acb_is_finite(z)) return CBall{whole_line_at(p), whole_line_at(p)};
  auto re = arb_to_ball(acb_realref(z), p);
  if (!re) return std::unexpected(re.error());
  auto im = arb_to_ball(acb_imagref(z), p);
  if (!im) return std::unexpected(im.error());
  return CBall{std::move(*re), std::move(*im)};
}

std::expected<void, ThetaError> cballs_to_acb_vec(AcbVec& out, std::span<const CBall> zs) {
  // out may be longer than zs, and its remaining entries then keep their earlier values.
  TALVORO_ASSERT(out.size() >= zs.size(), "acb vector shorter than its values");
  for (std::size_t i = 0; i < zs.size(); ++i)
    if (auto r = cball_to_acb(out.get() + i, zs[i]); !r) return r;
  return {};
}

// Entries are row-major: for g = 3, row 1 and column 2 come from index 5. The caller must ensure g
// * g entries and an out of at least g by g; omega_to_mat asserts the first.
std::expected<void, ThetaError> cballs_to_acb_mat(AcbMat& out, std::span<const CBall> entries, std::size_t g) {
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = 0; j < g; ++j)
      if (auto r = cball_to_acb(acb_mat_entry(out.get(), i, j), entries[i * g + j]); !r) return r;
  return {};
}

// v must point to n consecutive values. The first one that cannot be converted discards the whole
// list, so a caller never gets a partial result.
std::expected<std::vector<CBall>, ThetaError> acb_vec_to_cballs(acb_srcptr v, std::size_t n, std::uint32_t p) {
  std::vector<CBall> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto z = acb_to_cball(v + i, p);
    if (!z) return std::unexpected(z.error());
    out.push_back(std::move(*z));
  }
  return out;
}

std::expected<void, ThetaError> flint_ball_gate() {
  const auto& probe = probe_ball_layout();
  if (!probe) return std::unexpected(ThetaError::BallAbiMismatch{probe.error()});
  // This runs on each successful pass and not just on the first, so a thread that arrives later
  // goes through it as well. It comes after the probe, whose failure returns before it.
  flint_thread_guard();
  return {};
}

// --- complex-ball arithmetic --------------------------------------------------------------------

std::expected<CBall, ThetaError> acb_unop(int kind, const CBall& z, std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue a, r;
  if (auto c = cball_to_acb(a.get(), z); !c) return std::unexpected(c.error());
  const slong p = prec;
  switch (kind) {
    // Negation and conjugation take no precision because they are exact: the midpoint keeps its
    // width even where that exceeds prec, and only the label becomes prec.
    case 0: acb_neg(r.get(), a.get()); break;
    case 1: acb_conj(r.get(), a.get()); break;
    case 2: acb_sqrt(r.get(), a.get(), p); break;
    case 3: acb_exp(r.get(), a.get(), p); break;
    // A ball that contains 0 has no bounded logarithm, so this case succeeds with the whole line
    // and no error.
    case 4: acb_log(r.get(), a.get(), p); break;
    default: TALVORO_ASSERT(false, "acb_unop: unknown operation");
  }
  return acb_to_cball(r.get(), prec);
}

std::expected<CBall, ThetaError> acb_binop(int kind, const CBall& z, const CBall& w, std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue a, b, r;
  if (auto c = cball_to_acb(a.get(), z); !c) return std::unexpected(c.error());
  if (auto c = cball_to_acb(b.get(), w); !c) return std::unexpected(c.error());
  const slong p = prec;
  switch (kind) {
    case 0: acb_add(r.get(), a.get(), b.get(), p); break;
    case 1: acb_sub(r.get(), a.get(), b.get(), p); break;
    case 2: acb_mul(r.get(), a.get(), b.get(), p); break;
    // A divisor that contains 0 gives an unbounded quotient, which the conversion at the end
    // returns as the whole line.
    case 3: acb_div(r.get(), a.get(), b.get(), p); break;
    case 4: acb_pow(r.get(), a.get(), b.get(), p); break;
    default: TALVORO_ASSERT(false, "acb_binop: unknown operation");
  }
  return acb_to_cball(r.get(), prec);
}

std::expected<Ball, ThetaError> arb_binop(int kind, const Ball& x, const Ball& y, std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  detail::ArbValue a, b, r;
  if (auto c = component_to_arb(a, x); !c) return std::unexpected(c.error());
  if (auto c = component_to_arb(b, y); !c) return std::unexpected(c.error());
  const slong p = prec;
  switch (kind) {
    case 0: arb_add(r, a, b, p); break;
    case 1: arb_sub(r, a, b, p); break;
    case 2: arb_mul(r, a, b, p); break;
    case 3: arb_div(r, a, b, p); break;
    // The real power has no value for a negative base with a non-integer exponent and becomes the
    // whole line, whereas kind 4 of acb_binop can answer with a complex number.
    case 4: arb_pow(r, a, b, p); break;
    default: TALVORO_ASSERT(false, "arb_binop: unknown operation");
  }
  return arb_to_ball(r, prec);
}

std::optional<CBall> acb_named_function(std::string_view name, std::span<const CBall> args, std::uint32_t prec) {
  // The upper limit on the arguments matches the array a[3] filled below. Precision is tested here
  // because this function does not go through checked, and the reason for a refusal is not passed
  // on.
  if (prec < 2 || prec > kMaxBallPrecision || args.empty() || args.size() > 3) return std::nullopt;
  if (!flint_ball_gate()) return std::nullopt;
  AcbValue a[3], r;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!cball_to_acb(a[i].get(), args[i])) return std::nullopt;
  const slong p = prec;
  acb_srcptr z = a[0].get();
  acb_ptr out = r.get();
  bool known = true;
  if (args.size() == 1) {
    using Unary = void (*)(acb_t, const acb_t, slong);
    // Only functions of the uniform shape (result, argument, precision) fit this table. Those that
    // need an order, a branch, a flag or a second output are handled one by one below.
    static constexpr std::pair<std::string_view, Unary> kUnary[] = {
        {"exp", acb_exp},      {"log", acb_log},      {"sqrt", acb_sqrt},           {"sin", acb_sin},
        {"cos", acb_cos},      {"tan", acb_tan},      {"sinh", acb_sinh},           {"cosh", acb_cosh},
        {"tanh", acb_tanh},    {"asin", acb_asin},    {"acos", acb_acos},           {"atan", acb_atan},
        {"asinh", acb_asinh},  {"acosh", acb_acosh},  {"atanh", acb_atanh},         {"erf", acb_hypgeom_erf},
        {"erfc", acb_hypgeom_erfc}, {"gamma", acb_gamma}, {"digamma", acb_digamma}, {"Ei", acb_hypgeom_ei},
        {"Si", acb_hypgeom_si}, {"Ci", acb_hypgeom_ci}, {"Shi", acb_hypgeom_shi},   {"Chi", acb_hypgeom_chi},
        {"EllipticK", acb_elliptic_k}, {"EllipticE", acb_elliptic_e}, {"dilog", acb_hypgeom_dilog},
    };
    const auto it = std::find_if(std::begin(kUnary), std::end(kUnary), [&](const auto& f) { return f.first == name; });
    if (it != std::end(kUnary)) {
      it->second(out, z, p);
    } else if (name == "cbrt") {
      // The principal root is the one on the branch of the logarithm: for -8 it is 1 + i√3, not
      // -2.
      acb_root_ui(out, z, 3, p);
    } else if (name == "abs") {
      acb_abs(acb_realref(out), z, p);
      // A real-valued result gets an imaginary part of exactly 0, so it can be passed on to atan2,
      // which refuses anything else.
      arb_zero(acb_imagref(out));
    } else if (name == "arg") {
      // The principal argument in (−π, π]: π on the negative real axis (acb_arg of an exact
      // negative number), and an enclosure of both sides for a ball across it.
      acb_arg(acb_realref(out), z, p);
      arb_zero(acb_imagref(out));
    } else if (name == "trigamma") {
      AcbValue one;
      acb_one(one.get());
      acb_polygamma(out, one.get(), z, p);
    } else if (name == "lambert_w") {
      FlintInt k;
      // k is the branch index and is left at its initial value, the principal branch.
      acb_lambertw(out, z, k.get(), 0, p);
    } else if (name == "li") {
      // The flag 0 selects li itself and not the offset form li(z) - li(2).
      acb_hypgeom_li(out, z, 0, p);
    } else if (name == "fresnels" || name == "fresnelc") {
      // One FLINT call computes S and C together, in this order of outputs. The unwanted one goes
      // to other, and the flag 1 selects the form with π/2 in the integrand.
      AcbValue other;
      if (name == "fresnels") acb_hypgeom_fresnel(out, other.get(), z, 1, p);
      else acb_hypgeom_fresnel(other.get(), out, z, 1, p);
    } else if (name == "bessel_j0" || name == "bessel_j1") {
      AcbValue nu;
      acb_set_ui(nu.get(), name == "bessel_j0" ? 0 : 1);
      acb_hypgeom_bessel_j(out, nu.get(), z, p);
    } else {
      known = false;
    }
  } else if (args.size() == 2 && name == "atan2") {
    // atan2(y, x) of real numbers only (imaginary parts exactly 0): the angle of (x, y) in
    // (−π, π], with atan2(0, x) = π for x < 0 and FLINT's atan2(0, 0) = 0, the C library's.
    if (!arb_is_zero(acb_imagref(z)) || !arb_is_zero(acb_imagref(a[1].get()))) return std::nullopt;
    arb_atan2(acb_realref(out), acb_realref(z), acb_realref(a[1].get()), p);
    arb_zero(acb_imagref(out));
  } else if (args.size() == 2 && name == "EllipticF") {
    // The flag 0 means that the angle is taken in radians as given; 1 would multiply it by π
    // first.
    acb_elliptic_f(out, z, a[1].get(), 0, p);
  } else if (args.size() == 2 && name == "EllipticE") {
    // EllipticE is told apart by the number of arguments: with one it is the complete integral
    // from the table, with two the incomplete one here.
    acb_elliptic_e_inc(out, z, a[1].get(), 0, p);
  } else if (args.size() == 3 && name == "EllipticPi") {
    acb_elliptic_pi_inc(out, z, a[1].get(), a[2].get(), 0, p);
  } else {
    known = false;
  }
  // Finiteness must be tested before acb_to_cball, which would turn an unbounded value into the
  // whole line and report success. Thus log at 0 gives nothing here, while acb_unop returns the
  // whole line for it.
  if (!known || !acb_is_finite(out)) return std::nullopt;
  auto v = acb_to_cball(out, prec);
  if (!v) return std::nullopt;
  return std::move(*v);
}

namespace {

// The precision is tested before op runs, so a bad precision is reported even if the gate would
// fail too. op is called at once and not kept, which lets the callers capture their operands by
// reference.
template <class Op>
std::expected<CBall, ThetaError> checked(std::uint32_t prec, Op op) {
  if (auto c = check_precision(prec); !c) return std::unexpected(c.error());
  return op();
}

}  // namespace

// The number passed by each wrapper is a case label in acb_unop, or in acb_binop for the
// two-operand ones, and must change together with that switch.
std::expected<CBall, ThetaError> cball_flint_neg(const CBall& z, std::uint32_t prec) {
  return checked(prec, [&] { return acb_unop(0, z, prec); });
}
std::expected<CBall, ThetaError> cball_flint_conj(const CBall& z, std::uint32_t prec) {
  return checked(prec, [&] { return acb_unop(1, z, prec); });
}
std::expected<CBall, ThetaError> cball_flint_sqrt(const CBall& z, std::uint32_t prec) {
  return checked(prec, [&] { return acb_unop(2, z, prec); });
}
std::expected<CBall, ThetaError> cball_flint_exp(const CBall& z, std::uint32_t prec) {
  return checked(prec, [&] { return acb_unop(3, z, prec); });
}
std::expected<CBall, ThetaError> cball_flint_log(const CBall& z, std::uint32_t prec) {
  return checked(prec, [&] { return acb_unop(4, z, prec); });
}
std::expected<CBall, ThetaError> cball_flint_add(const CBall& z, const CBall& w, std::uint32_t prec) {
  return checked(prec, [&] { return acb_binop(0, z, w, prec); });
}
std::expected<CBall, ThetaError> cball_flint_sub(const CBall& z, const CBall& w, std::uint32_t prec) {
  return checked(prec, [&] { return acb_binop(1, z, w, prec); });
}
std::expected<CBall, ThetaError> cball_flint_mul(const CBall& z, const CBall& w, std::uint32_t prec) {
  return checked(prec, [&] { return acb_binop(2, z, w, prec); });
}
std::expected<CBall, ThetaError> cball_flint_div(const CBall& z, const CBall& w, std::uint32_t prec) {
  return checked(prec, [&] { return acb_binop(3, z, w, prec); });
}

std::expected<Ball, ThetaError> ball_pi_flint(std::uint32_t prec) {
  if (auto c = check_precision(prec); !c) return std::unexpected(c.error());
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  detail::ArbValue pi;
  arb_const_pi(pi, prec);
  return arb_to_ball(pi, prec);
}

std::expected<CBall, ThetaError> cball_pi(std::uint32_t prec) {
  auto re = ball_pi_flint(prec);
  // ball_pi_flint has already checked the precision and passed the gate, so its error is simply
  // handed on.
  if (!re) return std::unexpected(re.error());
  return CBall{std::move(*re), exact_integer(0, prec, 53)};
}

std::expected<CBall, ThetaError> cball_root_of_unity(std::uint32_t n, std::uint32_t prec) {
  if (auto c = check_precision(prec); !c) return std::unexpected(c.error());
  if (n == 0) return std::unexpected(ThetaError::DimensionMismatch{"root of unity order", 1, 0});
  // The 32 guard bits absorb the roundings of the steps below: prec = 53 works at 85 bits. Near
  // the limit fewer are left, 16 at 1048560 and none at 1048576. The sum cannot wrap, because
  // check_precision has bounded prec.
  const std::uint32_t c = std::min(prec + 32, kMaxBallPrecision);
  auto pi = ball_pi_flint(c);
  if (!pi) return std::unexpected(pi.error());
  // The angle is built as 2π and then divided by n. Both integers are exact, so the width of theta
  // comes from pi and the two roundings. For n = 4 it encloses π/2, and the result encloses i with
  // a real part that is a small ball around 0.
  auto two_pi = arb_binop(2, *pi, exact_integer(2, c, 64), c);
  if (!two_pi) return std::unexpected(two_pi.error());
  auto theta = arb_binop(3, *two_pi, exact_integer(n, c, 64), c);
  if (!theta) return std::unexpected(theta.error());
  // The dispatcher is called directly because c is already known to be in range. The result keeps
  // c bits and is not cut back to prec.
  return acb_unop(3, CBall{exact_integer(0, c, 53), std::move(*theta)}, c);
}

// --- theta and modular evaluations ------------------------------------------------------------

std::expected<std::vector<CBall>, ThetaError> eisenstein_series_acb(const CBall& tau, std::size_t count,
                                                                     std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue t;
  if (auto c = cball_to_acb(t.get(), tau); !c) return std::unexpected(c.error());
  // The vector needs exactly as many slots as FLINT writes: count = 3 yields G_4, G_6 and G_8.
  AcbVec r(count);
  acb_modular_eisenstein(r.get(), t.get(), static_cast<slong>(count), prec);
  return acb_vec_to_cballs(r.get(), count, prec);
}

std::expected<CBall, ThetaError> weierstrass_acb(int kind, const CBall& z, const CBall& tau, std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue a, t, r;
  if (auto c = cball_to_acb(a.get(), z); !c) return std::unexpected(c.error());
  if (auto c = cball_to_acb(t.get(), tau); !c) return std::unexpected(c.error());
  switch (kind) {
    // At a lattice point ℘, ℘' and zeta have poles, so kinds 0 to 2 return the whole line there;
    // sigma is entire and has a zero instead.
    case 0: acb_elliptic_p(r.get(), a.get(), t.get(), prec); break;
    case 1: acb_elliptic_p_prime(r.get(), a.get(), t.get(), prec); break;
    case 2: acb_elliptic_zeta(r.get(), a.get(), t.get(), prec); break;
    case 3: acb_elliptic_sigma(r.get(), a.get(), t.get(), prec); break;
    default: TALVORO_ASSERT(false, "weierstrass_acb: unknown function");
  }
  return acb_to_cball(r.get(), prec);
}

namespace {

template <std::size_t N>
std::expected<std::array<CBall, N>, ThetaError> to_array(std::array<AcbValue, N>& v, std::uint32_t prec) {
  std::vector<CBall> out;
  for (AcbValue& x : v) {
    auto z = acb_to_cball(x.get(), prec);
    if (!z) return std::unexpected(z.error());
    out.push_back(std::move(*z));
  }
  // The array is built in one step by expanding the indices, so CBall needs no default
  // constructor; N = 4 expands to out[0] to out[3]. The loop has already returned on a failure, so
  // out holds N values here.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CBall, N>{std::move(out[I])...};
  }(std::make_index_sequence<N>{});
}

}  // namespace

std::expected<std::array<CBall, 4>, ThetaError> jacobi_theta_acb(const CBall& z, const CBall& tau,
                                                                 std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue a, t;
  if (auto c = cball_to_acb(a.get(), z); !c) return std::unexpected(c.error());
  if (auto c = cball_to_acb(t.get(), tau); !c) return std::unexpected(c.error());
  std::array<AcbValue, 4> th;
  // FLINT's theta functions take z through exp(πiz). Adding 1 to z thus leaves theta_3 and theta_4
  // unchanged and flips the sign of theta_1 and theta_2.
  acb_modular_theta(th[0].get(), th[1].get(), th[2].get(), th[3].get(), a.get(), t.get(), prec);
  return to_array(th, prec);
}

std::expected<std::array<CBall, 3>, ThetaError> weierstrass_roots_acb(const CBall& tau, std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue t;
  if (auto c = cball_to_acb(t.get(), tau); !c) return std::unexpected(c.error());
  std::array<AcbValue, 3> e;
  // These are the roots of 4t³ - g2 t - g3, with g2 and g3 as returned by
  // weierstrass_invariants_acb, so their sum is 0.
  acb_elliptic_roots(e[0].get(), e[1].get(), e[2].get(), t.get(), prec);
  return to_array(e, prec);
}

std::expected<std::array<CBall, 2>, ThetaError> weierstrass_invariants_acb(const CBall& tau, std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue t;
  if (auto c = cball_to_acb(t.get(), tau); !c) return std::unexpected(c.error());
  std::array<AcbValue, 2> gs;
  // The outputs are g2 = 60 G_4 and g3 = 140 G_6, consistent with the values of
  // eisenstein_series_acb.
  acb_elliptic_invariants(gs[0].get(), gs[1].get(), t.get(), prec);
  return to_array(gs, prec);
}

std::expected<CBall, ThetaError> modular_function_acb(int kind, const CBall& tau, std::uint32_t prec) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue t, r;
  if (auto c = cball_to_acb(t.get(), tau); !c) return std::unexpected(c.error());
  switch (kind) {
    case 0: acb_modular_eta(r.get(), t.get(), prec); break;
    // j is normalized so that j(i) = 1728, and Delta below is eta^24 without the factor (2π)^12
    // used in some texts.
    case 1: acb_modular_j(r.get(), t.get(), prec); break;
    case 2: acb_modular_lambda(r.get(), t.get(), prec); break;
    case 3: acb_modular_delta(r.get(), t.get(), prec); break;
    default: TALVORO_ASSERT(false, "modular_function_acb: unknown function");
  }
  return acb_to_cball(r.get(), prec);
}

std::expected<SiegelReduced, ThetaError> siegel_reduce_acb(std::span<const CBall> omega, std::size_t g,
                                                           std::uint32_t prec) {
  if (auto gate = flint_ball_gate(); !gate) return std::unexpected(gate.error());
  AcbMat tau(g, g);
  if (auto c = omega_to_mat(tau, omega, g); !c) return std::unexpected(c.error());
  FmpzMat m(2 * g, 2 * g);
  acb_siegel_reduce(m.get(), tau.get(), prec);
  AcbMat w(g, g);
  // The image is computed with balls from the original tau and the integer matrix just found, so
  // it encloses M.omega whatever approximations led to the choice of M.
  acb_siegel_transform(w.get(), m.get(), tau.get(), prec);
  SiegelReduced out;
  // The matrix has (2g)² entries: g = 2 gives 16 integers here and 4 balls in transformed.
  out.matrix.reserve(4 * g * g);
  for (std::size_t i = 0; i < 2 * g; ++i)
    for (std::size_t j = 0; j < 2 * g; ++j) out.matrix.push_back(fmpz_to_integer(fmpz_mat_entry(m.get(), i, j)));
  out.transformed.reserve(g * g);
  for (std::size_t i = 0; i < g; ++i)
    for (std::size_t j = 0; j < g; ++j) {
      auto z = acb_to_cball(acb_mat_entry(w.get(), i, j), prec);
      if (!z) return std::unexpected(z.error());
      out.transformed.push_back(std::move(*z));
    }
  return out;
}

std::expected<bool, ThetaError> siegel_is_reduced_acb(std::span<const CBall> omega, std::size_t g,
                                                      std::int64_t tol_exp, std::uint32_t prec) {
  if (auto gate = flint_ball_gate(); !gate) return std::unexpected(gate.error());
  AcbMat tau(g, g);
  if (auto c = omega_to_mat(tau, omega, g); !c) return std::unexpected(c.error());
  // tol_exp is a binary exponent: -10 allows a tolerance of 2^-10. False means that reduction was
  // not proved at this precision, not that omega is certainly unreduced.
  return acb_siegel_is_reduced(tau.get(), static_cast<slong>(tol_exp), prec) != 0;
}

namespace {

// The argument vector z (g entries) and the period matrix of a genus-g theta evaluation.
std::expected<void, ThetaError> theta_arguments(AcbVec& zs, AcbMat& tau, std::span<const CBall> z,
                                                std::span<const CBall> omega, std::size_t g) {
  // z may hold more than g entries; only the first g are used. zs must already have room for g
  // values.
  TALVORO_ASSERT(z.size() >= g, "theta argument z: too few entries for its genus");
  if (auto c = cballs_to_acb_vec(zs, z.first(g)); !c) return c;
  return omega_to_mat(tau, omega, g);
}

}  // namespace

std::expected<std::vector<CBall>, ThetaError> theta_all_acb(std::span<const CBall> z, std::span<const CBall> omega,
                                                            std::size_t g, bool squared, std::uint32_t prec) {
  if (auto gate = flint_ball_gate(); !gate) return std::unexpected(gate.error());
  // The genus is asserted before the vector and the matrix are sized from it; the check in
  // omega_to_mat would come after those allocations.
  TALVORO_ASSERT(g >= 1 && g <= 16, "theta genus out of range");
  AcbVec zs(g);
  AcbMat tau(g, g);
  if (auto c = theta_arguments(zs, tau, z, omega, g); !c) return std::unexpected(c.error());
  // There are 4^g characteristics: 16 for g = 2, but 2^32 for g = 16, so memory grows steeply with
  // the genus.
  const std::size_t n = std::size_t{1} << (2 * g);
  AcbVec th(n);
  acb_theta_all(th.get(), zs.get(), tau.get(), squared ? 1 : 0, prec);
  return acb_vec_to_cballs(th.get(), n, prec);
}

std::expected<CBall, ThetaError> theta_one_acb(std::span<const CBall> z, std::span<const CBall> omega,
                                               std::size_t g, std::uint64_t ab, std::uint32_t prec) {
  if (auto gate = flint_ball_gate(); !gate) return std::unexpected(gate.error());
  // The test of g comes first so that the shift is evaluated only for a valid genus. The high g
  // bits of ab are a and the low g bits are b: for g = 1, ab = 2 means a = 1, b = 0, the same
  // index as in theta_all_acb.
  TALVORO_ASSERT(g >= 1 && g <= 16 && ab < (std::uint64_t{1} << (2 * g)), "theta characteristic out of range");
  AcbVec zs(g);
  AcbMat tau(g, g);
  if (auto c = theta_arguments(zs, tau, z, omega, g); !c) return std::unexpected(c.error());
  AcbVec th(1);
  acb_theta_one(th.get(), zs.get(), tau.get(), static_cast<ulong>(ab), prec);
  return acb_to_cball(th.get(), prec);
}

std::expected<bool, ThetaError> check_upper_half_plane(const CBall& tau) {
  if (auto g = flint_ball_gate(); !g) return std::unexpected(g.error());
  AcbValue t;
  if (auto c = cball_to_acb(t.get(), tau); !c) return std::unexpected(c.error());
  // The whole ball must lie above 0: an imaginary part of 0.5 ± 0.6 gives false although its
  // midpoint is positive. No precision is needed, as nothing is computed.
  return arb_is_positive(acb_imagref(t.get())) != 0;
}

std::expected<bool, ThetaError> check_siegel_upper_half_space(std::span<const CBall> omega, std::size_t g,
                                                              std::uint32_t prec) {
  if (auto gate = flint_ball_gate(); !gate) return std::unexpected(gate.error());
  AcbMat tau(g, g);
  if (auto c = omega_to_mat(tau, omega, g); !c) return std::unexpected(c.error());
  ArbMat im(g, g), chol(g, g);
  acb_mat_get_imag(im.get(), tau.get());
  // The factor itself is discarded and only its existence counts. arb_mat_cho reads the lower
  // triangle, so the answer relies on omega being symmetric. A higher prec can turn false into
  // true when rounding was the obstacle.
  return arb_mat_cho(chol.get(), im.get(), prec) != 0;
}

std::expected<std::pair<double, double>, ThetaError> cball_value_f64(const CBall& z, std::string_view label,
                                                                     std::uint32_t min_bits) {
  if (z.is_indeterminate()) return std::unexpected(ThetaError::Unbounded{label});
  const std::int64_t acc = z.rel_accuracy_bits();
  // The accuracy is a signed count, so min_bits is widened to the same signed type; in an unsigned
  // comparison a negative accuracy would pass as a huge one.
  if (acc < static_cast<std::int64_t>(min_bits))
    return std::unexpected(ThetaError::AccuracyNotReached{label, acc, min_bits, z.re.prec});
  // Only the midpoints are returned, rounded to doubles, and the radii are dropped. A midpoint
  // beyond the range of a double, such as 2^2000, becomes infinity.
  return std::pair<double, double>(mpfr_get_d(z.re.mid.get(), MPFR_RNDN), mpfr_get_d(z.im.mid.get(), MPFR_RNDN));
}

}  // namespace talvoro
