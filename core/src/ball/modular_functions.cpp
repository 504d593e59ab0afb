/*
 * Evaluates modular, theta and Weierstrass functions at a complex ball tau by passing arguments
 * through to FLINT-based kernels. The public functions at the end supply a function name and a
 * callable that computes the values at a given number of bits. One shared frame checks tau and the
 * requested precision, then either calls the callable once or hands it to the accuracy ladder.
 * Results travel as a vector of balls, from which single-valued functions take the front element,
 * and errors come back as a ThetaError.
 */
#include "ball/modular_functions.hpp"

#include <algorithm>
#include <string_view>

#include <flint/acb.h>
#include <flint/acb_modular.h>
#include <flint/arb.h>

#include "ball/acb.hpp"
#include "ball/acb_convert.hpp"

namespace talvoro {

namespace {

using ModValues = std::expected<std::vector<CBall>, ThetaError>;

// The shared frame: the half-plane test at tau's precision, the precision range, then one
// evaluation or the accuracy ladder.
ModValues modular_run(std::string_view function, const CBall& tau, Precision precision,
                      const ThetaEvaluation& values) {
  // Two failures are kept apart: the test itself may return an error, or it may run without
  // proving that tau lies in the half-plane. Both end the call before the precision is looked at,
  // so a bad tau is reported first.
  auto proved = check_upper_half_plane(tau);
  if (!proved) return std::unexpected(proved.error());
  if (!*proved) return std::unexpected(ThetaError::NotInUpperHalfPlane{function});
  // Both bounds are inclusive and apply to either kind of request. For an accuracy request this
  // limits the target, not the working precision w that the ladder passes to the callable.
  if (precision.bits < kThetaMinPrecision || precision.bits > kThetaMaxPrecision)
    return std::unexpected(ThetaError::PrecisionOutOfRange{precision.bits, kThetaMaxPrecision});
  if (precision.kind == Precision::Kind::Bits) return values(precision.bits);
  return evaluate_to_accuracy(function, precision.bits, values);
}

// Wraps a one-ball function as a one-element vector so that it can use the same frame, then moves
// that element out. Taking front() relies on a successful run returning the vector built here.
std::expected<CBall, ThetaError> modular_single(std::string_view function, const CBall& tau, Precision precision,
                                                const std::function<std::expected<CBall, ThetaError>(std::uint32_t)>& f) {
  auto r = modular_run(function, tau, precision, [&](std::uint32_t w) -> ModValues {
    auto v = f(w);
    if (!v) return std::unexpected(v.error());
    std::vector<CBall> out;
    out.push_back(std::move(*v));
    return out;
  });
  if (!r) return std::unexpected(r.error());
  return std::move(r->front());
}

// Takes the array by value so its balls can be moved, not copied, into the vector; N is fixed by
// the kernel called.
template <std::size_t N>
ModValues modular_array(std::expected<std::array<CBall, N>, ThetaError> a) {
  if (!a) return std::unexpected(a.error());
  return std::vector<CBall>(std::make_move_iterator(a->begin()), std::make_move_iterator(a->end()));
}

// G_{2k} = 2 zeta(2k) E_{2k}: the normalised series from FLINT's unnormalised ones.
ModValues modular_eisenstein_normalised(const CBall& tau, std::size_t count, std::uint32_t prec) {
  auto g = eisenstein_series_acb(tau, count, prec);
  if (!g) return g;
  std::vector<CBall> out;
  out.reserve(count);
  AcbValue v;
  arb_t zeta;
  // arb_t is a plain C type without a destructor, so every return after this point has to clear
  // it.
  arb_init(zeta);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto c = cball_to_acb(v.get(), (*g)[i]); !c) {
      arb_clear(zeta);
      return std::unexpected(c.error());
    }
    // Entry i has weight 2i + 4: i = 0 divides by 2 zeta(4), i = 1 by 2 zeta(6). Doubling by a
    // power-of-two shift is exact, so only zeta and the division add rounding error, which their
    // balls carry.
    arb_zeta_ui(zeta, static_cast<ulong>(2 * i + 4), prec);
    arb_mul_2exp_si(zeta, zeta, 1);
    acb_div_arb(v.get(), v.get(), zeta, prec);
    auto back = acb_to_cball(v.get(), prec);
    if (!back) {
      arb_clear(zeta);
      return std::unexpected(back.error());
    }
    out.push_back(std::move(*back));
  }
  arb_clear(zeta);
  return out;
}

// The kind code has to agree with the numbering in modular_function_acb; the Weierstrass codes
// below are a separate numbering that also starts at 0.
std::expected<CBall, ThetaError> modular_scalar(int kind, std::string_view function, const CBall& tau,
                                                Precision precision) {
  return modular_single(function, tau, precision, [&](std::uint32_t w) { return modular_function_acb(kind, tau, w); });
}

std::expected<CBall, ThetaError> modular_weierstrass(int kind, std::string_view function, const CBall& z,
                                                     const CBall& tau, Precision precision) {
  return modular_single(function, tau, precision, [&](std::uint32_t w) { return weierstrass_acb(kind, z, tau, w); });
}

}  // namespace

std::expected<CBall, ThetaError> dedekind_eta(const CBall& tau, Precision p) { return modular_scalar(0, "eta", tau, p); }
std::expected<CBall, ThetaError> j_invariant(const CBall& tau, Precision p) { return modular_scalar(1, "j", tau, p); }
std::expected<CBall, ThetaError> modular_lambda(const CBall& tau, Precision p) {
  return modular_scalar(2, "lambda", tau, p);
}
std::expected<CBall, ThetaError> modular_discriminant(const CBall& tau, Precision p) {
  return modular_scalar(3, "Delta", tau, p);
}

std::expected<std::vector<CBall>, ThetaError> eisenstein_series(const CBall& tau, std::size_t count, Precision p) {
  // An empty request succeeds before the frame runs, so neither tau nor the precision is checked.
  if (count == 0) return std::vector<CBall>{};
  return modular_run("Eisenstein series", tau, p,
                     [&](std::uint32_t w) { return modular_eisenstein_normalised(tau, count, w); });
}

std::expected<std::vector<CBall>, ThetaError> jacobi_theta(const CBall& z, const CBall& tau, Precision p) {
  return modular_run("Jacobi theta", tau, p, [&](std::uint32_t w) { return modular_array(jacobi_theta_acb(z, tau, w)); });
}

std::expected<std::vector<CBall>, ThetaError> jacobi_theta_null(const CBall& tau, Precision p) {
  const std::uint32_t zp = tau.re.prec;
  // The zero's midpoint and radius get at least 64 bits of storage, while the ball keeps tau's
  // precision: for tau at 32 bits, the storage is 64 and the ball's precision 32.
  const std::uint32_t bits = std::max<std::uint32_t>(64, zp);
  const CBall zero{Ball(BigFloat::zero(bits), BigFloat::zero(bits), zp), Ball(BigFloat::zero(bits), BigFloat::zero(bits), zp)};
  return jacobi_theta(zero, tau, p);
}

std::expected<CBall, ThetaError> weierstrass_p(const CBall& z, const CBall& tau, Precision p) {
  return modular_weierstrass(0, "weierstrass_p", z, tau, p);
}
std::expected<CBall, ThetaError> weierstrass_p_prime(const CBall& z, const CBall& tau, Precision p) {
  return modular_weierstrass(1, "weierstrass_p_prime", z, tau, p);
}
std::expected<CBall, ThetaError> weierstrass_zeta(const CBall& z, const CBall& tau, Precision p) {
  return modular_weierstrass(2, "weierstrass_zeta", z, tau, p);
}
std::expected<CBall, ThetaError> weierstrass_sigma(const CBall& z, const CBall& tau, Precision p) {
  return modular_weierstrass(3, "weierstrass_sigma", z, tau, p);
}

std::expected<std::vector<CBall>, ThetaError> weierstrass_invariants(const CBall& tau, Precision p) {
  return modular_run("weierstrass_invariants", tau, p,
                     [&](std::uint32_t w) { return modular_array(weierstrass_invariants_acb(tau, w)); });
}

std::expected<std::vector<CBall>, ThetaError> weierstrass_roots(const CBall& tau, Precision p) {
  return modular_run("weierstrass_roots", tau, p,
                     [&](std::uint32_t w) { return modular_array(weierstrass_roots_acb(tau, w)); });
}

}  // namespace talvoro
