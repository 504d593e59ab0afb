// Modular forms and elliptic functions of one variable over complex balls: Klein's j,
// Dedekind's eta, the modular lambda, the discriminant, the normalised Eisenstein series
// (E_4 = 1 + 240q + ...), the four Jacobi theta functions (q = exp(pi i tau), w = exp(pi i z))
// and the Weierstrass functions of the lattice Z + tau Z.
//
// Every operation checks, in this order: Im tau certainly positive at tau's own precision
// (NotInUpperHalfPlane with the operation's name), then the requested precision (2..=1048576),
// then evaluates once at a fixed precision or up to a relative accuracy (evaluate_to_accuracy).
// Values carry the working precision that produced them.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "ball/cball.hpp"
#include "ball/riemann_theta.hpp"
#include "ball/theta_error.hpp"

namespace talvoro {

std::expected<CBall, ThetaError> j_invariant(const CBall& tau, Precision precision);
std::expected<CBall, ThetaError> dedekind_eta(const CBall& tau, Precision precision);
std::expected<CBall, ThetaError> modular_lambda(const CBall& tau, Precision precision);
std::expected<CBall, ThetaError> modular_discriminant(const CBall& tau, Precision precision);
// E_4, E_6, ..., E_{2 count + 2}; the empty list for count 0, before any check.
std::expected<std::vector<CBall>, ThetaError> eisenstein_series(const CBall& tau, std::size_t count,
                                                                Precision precision);
// [theta_1, theta_2, theta_3, theta_4] at (z, tau), and at z = 0.
std::expected<std::vector<CBall>, ThetaError> jacobi_theta(const CBall& z, const CBall& tau, Precision precision);
std::expected<std::vector<CBall>, ThetaError> jacobi_theta_null(const CBall& tau, Precision precision);
std::expected<CBall, ThetaError> weierstrass_p(const CBall& z, const CBall& tau, Precision precision);
std::expected<CBall, ThetaError> weierstrass_p_prime(const CBall& z, const CBall& tau, Precision precision);
std::expected<CBall, ThetaError> weierstrass_zeta(const CBall& z, const CBall& tau, Precision precision);
std::expected<CBall, ThetaError> weierstrass_sigma(const CBall& z, const CBall& tau, Precision precision);
// (g2, g3) with wp'^2 = 4 wp^3 - g2 wp - g3, and the roots (e1, e2, e3) of 4x^3 - g2 x - g3.
std::expected<std::vector<CBall>, ThetaError> weierstrass_invariants(const CBall& tau, Precision precision);
std::expected<std::vector<CBall>, ThetaError> weierstrass_roots(const CBall& tau, Precision precision);

}  // namespace talvoro
