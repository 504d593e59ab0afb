// Complex-ball operations and the evaluations of the theta and modular functions on FLINT's
// complex balls (acb), for balls of this system.
//
// Every operation passes the gate of ball/arb_probe.hpp first: when the probe found FLINT's
// ball layout unusable it fails with BallAbiMismatch, so no FLINT ball routine ever runs on a
// mismatched library. Operands move into FLINT exactly (ExponentOutOfRange when they cannot)
// and results come back exactly at the requested precision; non-finite values enter as
// indeterminate balls and come back as the whole line.
//
// The complex-ball arithmetic (the `cball_flint_*` operations, pi and roots of unity) refuses
// a precision outside 2..=1048576 with PrecisionOutOfRange before touching its operands; the
// theta evaluations take their precision from callers that have checked it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ball/cball.hpp"
#include "ball/theta_error.hpp"
#include "kernel/number.hpp"

namespace talvoro {

inline constexpr std::uint32_t kMaxBallPrecision = 1048576;

// pi at prec bits (prec in 2..=1048576).
std::expected<Ball, ThetaError> ball_pi_flint(std::uint32_t prec);

std::expected<CBall, ThetaError> cball_flint_neg(const CBall& z, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_conj(const CBall& z, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_sqrt(const CBall& z, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_exp(const CBall& z, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_log(const CBall& z, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_add(const CBall& z, const CBall& w, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_sub(const CBall& z, const CBall& w, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_mul(const CBall& z, const CBall& w, std::uint32_t prec);
std::expected<CBall, ThetaError> cball_flint_div(const CBall& z, const CBall& w, std::uint32_t prec);
// pi on the real axis; the imaginary part exactly 0 at max(prec, 53) bits.
std::expected<CBall, ThetaError> cball_pi(std::uint32_t prec);
// exp(2 pi i / n), computed and returned at min(prec + 32, 1048576) bits; n = 0 is
// DimensionMismatch ("root of unity order", 1, 0).
std::expected<CBall, ThetaError> cball_root_of_unity(std::uint32_t n, std::uint32_t prec);

// The shared dispatchers of the operations above. Unary: 0 neg, 1 conj, 2 sqrt, 3 exp, 4 log;
// binary: 0 add, 1 sub, 2 mul, 3 div, 4 pow (real balls: the same binary kinds). They do not
// check the precision.
std::expected<CBall, ThetaError> acb_unop(int kind, const CBall& z, std::uint32_t prec);
std::expected<CBall, ThetaError> acb_binop(int kind, const CBall& z, const CBall& w, std::uint32_t prec);
std::expected<Ball, ThetaError> arb_binop(int kind, const Ball& a, const Ball& b, std::uint32_t prec);

// The principal value of the function `name` of the primitive registry at complex balls (its
// arguments in order), by FLINT's complex-ball routines: exp, log, sqrt, cbrt (the principal
// cube root), the circular, hyperbolic and inverse circular and hyperbolic functions, erf,
// erfc, gamma, digamma, trigamma, lambert_w (the principal branch), dilog, Ei, li, Si, Ci, Shi,
// Chi, fresnels and fresnelc (of sin(πt²/2) and cos(πt²/2)), bessel_j0, bessel_j1, EllipticK and
// EllipticE of the parameter m, EllipticE(φ, m), EllipticF(φ, m) and EllipticPi(n, φ, m), abs and
// arg (the principal argument, π on the negative reals), and atan2(y, x) of two real balls
// (imaginary parts exactly 0; FLINT's atan2(0, 0) = 0).
// Nothing for any other name or number of arguments, and where no finite enclosure results (a
// pole, a ball that meets a branch cut). An argument exactly on a branch cut (imaginary part
// exactly 0) takes FLINT's value there, which for the functions whose cut no side is continuous
// onto (Ei, li, Ci, Chi, the elliptic integrals, cbrt) need not be this system's.
std::optional<CBall> acb_named_function(std::string_view name, std::span<const CBall> args, std::uint32_t prec);

// --- evaluations for the theta and modular functions -------------------------------------------
// tau is a CBall, omega a row-major list of at least g^2 CBalls (checked by the callers).

// The Eisenstein series G_4, G_6, ... (count values).
std::expected<std::vector<CBall>, ThetaError> eisenstein_series_acb(const CBall& tau, std::size_t count,
                                                                     std::uint32_t prec);
// kind 0 wp, 1 wp', 2 zeta, 3 sigma (Weierstrass) at z for the lattice (1, tau).
std::expected<CBall, ThetaError> weierstrass_acb(int kind, const CBall& z, const CBall& tau, std::uint32_t prec);
// theta_1 .. theta_4 at (z, tau).
std::expected<std::array<CBall, 4>, ThetaError> jacobi_theta_acb(const CBall& z, const CBall& tau,
                                                                 std::uint32_t prec);
std::expected<std::array<CBall, 3>, ThetaError> weierstrass_roots_acb(const CBall& tau, std::uint32_t prec);
std::expected<std::array<CBall, 2>, ThetaError> weierstrass_invariants_acb(const CBall& tau, std::uint32_t prec);
// kind 0 eta, 1 j, 2 lambda, 3 Delta.
std::expected<CBall, ThetaError> modular_function_acb(int kind, const CBall& tau, std::uint32_t prec);

// The symplectic 2g x 2g integer matrix M (row-major) of FLINT's Siegel reduction and M.omega.
struct SiegelReduced {
  std::vector<BigInt> matrix;
  std::vector<CBall> transformed;
};
std::expected<SiegelReduced, ThetaError> siegel_reduce_acb(std::span<const CBall> omega, std::size_t g,
                                                           std::uint32_t prec);
std::expected<bool, ThetaError> siegel_is_reduced_acb(std::span<const CBall> omega, std::size_t g,
                                                      std::int64_t tol_exp, std::uint32_t prec);
// The 4^g values theta[a;b](z, omega) (or their squares) in FLINT's characteristic order;
// z has g entries.
std::expected<std::vector<CBall>, ThetaError> theta_all_acb(std::span<const CBall> z, std::span<const CBall> omega,
                                                            std::size_t g, bool squared, std::uint32_t prec);
// The value at one characteristic index ab < 4^g.
std::expected<CBall, ThetaError> theta_one_acb(std::span<const CBall> z, std::span<const CBall> omega,
                                               std::size_t g, std::uint64_t ab, std::uint32_t prec);

// Im tau certainly > 0 (false: not proved).
std::expected<bool, ThetaError> check_upper_half_plane(const CBall& tau);
// Im omega certainly positive definite: a Cholesky factor exists for every matrix of the ball
// (false: not proved).
std::expected<bool, ThetaError> check_siegel_upper_half_space(std::span<const CBall> omega, std::size_t g,
                                                              std::uint32_t prec);

// CBall::value_f64: the midpoints as doubles when the ball is finite and has at least
// `min_bits` of relative accuracy; Unbounded or AccuracyNotReached (labelled `label`) otherwise.
std::expected<std::pair<double, double>, ThetaError> cball_value_f64(const CBall& z, std::string_view label,
                                                                     std::uint32_t min_bits);

}  // namespace talvoro
