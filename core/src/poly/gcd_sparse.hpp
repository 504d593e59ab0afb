// The sparse modular gcd of two MultiPoly over one variable list.
//
// The gcd is seen as a polynomial in the first variable x1 whose coefficients are polynomials in
// x2 … xn. For each word prime p, the coefficients of the image gcd mod p are interpolated by
// Zippel's algorithm from an oracle that takes univariate gcds of the two inputs evaluated at
// points of x2 … xn; the images of several primes are lifted by the Chinese remainder theorem.
//
// The images are normalised so that they are images of one polynomial with integer
// coefficients: at every point the monic univariate gcd is multiplied by the value of
// γ = gcd(lc_x1(f), lc_x1(g)), which the leading coefficient of the true gcd divides. A prime
// whose image has a larger degree in x1 than another's is unlucky and its image is discarded.
// The lifted candidate, made primitive, must divide both inputs; when it does not (after a few
// more primes), FLINT's multivariate gcd gives the answer.
//
// Before any algorithm the operands' shape is read (gcd_sparse.cpp, structure before
// algorithms): the monomial content min(x^a, x^b) is taken out, and a monomial operand, two
// integer multiples of one polynomial, or an operand that divides the other (a sparse division
// polled at every quotient term and bounded in its work) settle the gcd whatever the degrees.
// Operands of high degree in x1, which the modular algorithm writes densely at every point, go
// to FLINT's gcd when it is estimated much cheaper and is admitted (its time, from the box of
// the deflated degrees and the operands' density, against the wall budget left; its memory).
//
// Operands of huge degree in a variable (x^(10^9) + 1) are never written densely in it: the
// main variable is then one of low degree in both, the tall ones are only evaluated at points
// of F_p, and contents and leading coefficients are gcds of fewer variables taken the same way
// (gcd_sparse.cpp, the tall route); in one variable, a binomial ±(x^n ± 1) reduces the other
// operand term by term (Euclid's algorithm on the exponents for two such binomials). What still
// needs a dense form ends with the budget error of its refused size or time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "modular/modular.hpp"
#include "poly/fp_arith.hpp"
#include "poly/multipoly.hpp"
#include "poly/sparse_interp.hpp"

namespace talvoro {

class SparseGcdError {
 public:
  struct IncompatibleVariables {
    friend bool operator==(const IncompatibleVariables&, const IncompatibleVariables&) = default;
  };
  using Variant = std::variant<IncompatibleVariables, SparseInterpError, ModularError>;

  SparseGcdError(IncompatibleVariables v) noexcept : v_(v) {}       // NOLINT: E-INTERP-010
  SparseGcdError(SparseInterpError e) noexcept : v_(e) {}           // NOLINT: E-INTERP-011
  SparseGcdError(ModularError e) noexcept : v_(e) {}                // NOLINT: E-INTERP-012

  const Variant& value() const noexcept { return v_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

// The dense polynomial in x1 of `poly` with x2, x3, … replaced by the point's entries (0 for
// entries the point lacks), over the polynomial's modulus.
FpPoly fp_sparse_eval(const MultiPolyFp& poly, std::span<const std::uint64_t> point);

// The oracle of the coefficient of x1^k in the monic gcd of f_p and g_p evaluated at a point of
// x2 … xn (0 when the gcd has degree below k). f_p and g_p must outlive it.
InterpOracle gcd_image_coefficient(const MultiPolyFp& f_p, const MultiPolyFp& g_p, std::uint64_t p, std::size_t k);

// The primitive gcd of f and g with a positive coefficient at its greatest monomial. term_bound
// bounds the number of terms of the gcd, degree_bound its degree in each of x2 … xn.
std::expected<MultiPoly, SparseGcdError> sparse_gcd(const MultiPoly& f, const MultiPoly& g, std::uint64_t term_bound,
                                                    std::uint32_t degree_bound, std::uint64_t seed);

// The gcd of f and g (one variable list, neither zero) as MultiPoly::gcd gives it: the gcd of
// their integer contents included, positive at its greatest monomial; by the route sparse_gcd
// takes for operands of huge degree in a variable, which writes no dense form in it. For
// MultiPoly's gcd when FLINT's refused its dense work. Budget stops and refused sizes are
// parked on the thread (pending_budget_error_slot).
std::expected<MultiPoly, SparseGcdError> gcd_without_dense_forms(const MultiPoly& f, const MultiPoly& g);

// The gcd of f and g (one variable list, neither zero) as MultiPoly::gcd gives it (the gcd of
// their integer contents included, positive at its greatest monomial), for MultiPoly.gcd: the
// monomial content, a monomial operand, proportional operands and an operand that divides the
// other settled first; FLINT's gcd when its estimate admits it (its time against the wall budget
// left, its memory); else the route of operands of huge degree above, which polls the budget.
// Budget stops and refused sizes are parked on the thread (pending_budget_error_slot).
std::expected<MultiPoly, SparseGcdError> multipoly_gcd(const MultiPoly& f, const MultiPoly& g);

// a / b exactly over Z for polynomials a and b in one and the same variable x alone (b not
// constant), by sparse division from the top, term by term with checkpoints, so that a quotient
// of few terms is never written densely ((x^(2^26) − 1)/(x^32 − 1) has 2^21 terms, not 2^26;
// x^(10^9)·(x + 1)/(x + 1) one). NotApplicable for other operands; Inexact when b does not
// divide a; Stopped at a budget stop (parked on the thread) or when the quotient's memory has no
// room (the refusal kept in the refused-allocation slot). Each quotient term costs the terms of b.
struct SparseDivision {
  enum class Outcome { NotApplicable, Exact, Inexact, Stopped };
  Outcome outcome;
  MultiPoly quotient;
};
SparseDivision divide_univariate_sparse(const MultiPoly& a, const MultiPoly& b);

// Whether p has a variable of degree 65536 or more, which FLINT's gcd would write densely and
// which the sparse gcd keeps out of every dense form.
bool has_tall_variable(const MultiPoly& p);

// Whether FLINT's gcd of f and g is small enough to be taken at once, without the structural
// tests and the admission of multipoly_gcd: dense images estimated under a millisecond at the
// reference speed, no tall variable. A sum of many small fractions takes one such gcd per
// addition, which those tests would make several times as costly; any other pair goes through
// multipoly_gcd, whose FLINT calls are admitted against the budget.
bool flint_gcd_is_small(const MultiPoly& f, const MultiPoly& g);

}  // namespace talvoro
