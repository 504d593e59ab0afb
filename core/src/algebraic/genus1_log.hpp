// The logarithmic part of ∫ Σ cᵢ(x)·yⁱ dx on a genus-one curve y² = P(x), deg P ∈ {3, 4}.
//
// Hermite reduction on the curve splits off the algebraic part G; the remainder has simple poles
// whose residues, all rational here, form the residue divisor D = Σ rᵢ·(Pᵢ) (a certified complete
// list, else no answer). With L the common denominator of the residues, L·D has degree zero, and
// its class is the point S = Σ L·rᵢ·φ(Pᵢ) of a short Weierstrass model E reached by an
// isomorphism φ of the curve. An elementary antiderivative needs some multiple of D principal,
// so S of infinite order proves there is none. For S of order n, Miller's lines give a function
// f with divisor n·L·D, and the candidate is G + log(f)/(n·L); it is returned only once its
// derivative agrees with the integrand numerically at points of the real domain of P.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"

namespace talvoro {

class ExprPool;

struct Genus1LogOutcome {
  enum class Kind : std::uint8_t {
    Verified,    // antiderivative holds G + log(f)/(n·L), checked numerically
    NotTorsion,  // the residue divisor has infinite order: no elementary antiderivative
    NoAnswer,    // outside the handled scope, or the candidate failed the check
  };
  Kind kind = Kind::NoAnswer;
  ExprId antiderivative{};
  std::uint32_t order = 0;  // n when the divisor is torsion (Verified, or NoAnswer after a failed check)
};

// integrand = [c₀, c₁] (the coefficients of y⁰ and y¹); y is written sqrt(P(x)).
Genus1LogOutcome genus1_log_part(const RatUniPoly& P, const std::vector<RatFn>& integrand, ExprId x,
                                 const ExprPool& pool);
// F′ against Σ cᵢ·√P(s)ⁱ in f64 at s = 0.3, 1.4, 2.7, 3.6, 4.9 (relative 1e-6), skipping the s with
// P(s) ≤ 1e-6 (and at −0.7, −1.9, −3.3, 6.1, 8.2, then at points of the real domain of P, see
// sqrt_antiderivative_agrees); every remaining point must agree and at least two must remain.
bool check_genus1_log(ExprId F, const std::vector<RatFn>& integrand, const RatUniPoly& P, ExprId x,
                      const ExprPool& pool);
// Σ cᵢ·yⁱ as an expression: each numerator times its denominator^(−1) (unless 1) times y^i (i ≥ 1);
// the Integer 0 when every numerator is zero.
ExprId alg_element_to_expr(const std::vector<RatFn>& coeffs, ExprId y, ExprId x, const ExprPool& pool);

}  // namespace talvoro
