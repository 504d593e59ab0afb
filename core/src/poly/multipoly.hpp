// MultiPoly: the sparse multivariate polynomial with arbitrary-precision integer coefficients.
//
// A MultiPoly is a variable list (any ExprIds of the caller's pool; position i of every
// exponent vector belongs to vars[i]) and a term map from exponent vectors to integer
// coefficients (MultiPolyTerms, a sorted array; Coeff keeps 63-bit values in place).
//
// Invariants (checked by is_canonical, asserted in debug builds):
//   - no stored coefficient is zero; the zero polynomial has no terms;
//   - exponent vectors carry no trailing zero entries (the constant term has the empty vector)
//     and are never longer than the variable list;
//   - every term's total degree is at most 4294967295.
// The map orders vectors entry by entry, a proper prefix first: the lexicographic order of
// monomials with vars[0] most significant, iterated upward (constant term first, the greatest
// monomial last).
//
// Operations that combine two polynomials require equal variable lists (same ids in the same
// order); the arithmetic asserts it ("MultiPoly arithmetic requires both operands to share the
// same variable list"), so callers that may see different lists test same_vars first. Results
// take the variable list of the first operand. A MultiPoly owns everything it holds; copies
// are deep. It carries no pool.
//
// Large products and powers, gcds, exact divisions and factorisations are computed by FLINT
// (fmpz_mpoly) in a context made for the one operation; small products stay in the direct loop.
// No operation ticks the budget; products and powers are bounded by their size checks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/conversion_error.hpp"
#include "poly/coeff.hpp"
#include "poly/exponent.hpp"
#include "flint/factor_error.hpp"
#include "poly/multipoly_terms.hpp"

namespace talvoro {

class ExprPool;
class FlintPoly;

struct MultiPoly;
using MultiPolyFactorList = std::vector<std::pair<MultiPoly, std::uint32_t>>;

struct MultiPoly {
  IdList vars;
  MultiPolyTerms terms;

  bool is_zero() const noexcept { return terms.empty(); }
  // The invariants above.
  bool is_canonical() const;

  // ------------------------------------------------------------ term maps
  // Used by the expression conversion and the simplifier's polynomial expansion.

  // The sum of two term maps, both consumed (a merge of the two sorted arrays).
  static MultiPolyTerms add_terms(MultiPolyTerms a, MultiPolyTerms b);
  // a + b, or a - b when `subtract`, of two term maps read in place.
  static MultiPolyTerms merge_terms(const MultiPolyTerms& a, const MultiPolyTerms& b, bool subtract);
  // The sum of many term maps at once (one sort of all their terms), for long sums.
  static MultiPolyTerms sum_terms(std::vector<MultiPolyTerms> parts);
  // Adds c·x^e into `acc` (e trimmed), removing an entry that becomes zero. An insertion
  // inside the array: for single terms, not for building large maps.
  static void add_term(MultiPolyTerms& acc, ExpVec e, Coeff c);
  // The product; DegreeTooLarge when an exponent or a total degree leaves 32 bits, or when
  // check_product_size refuses it. Fewer than 128 term pairs are multiplied directly, larger
  // products by FLINT.
  static std::expected<MultiPolyTerms, ConversionError> mul_terms(const MultiPolyTerms& a, const MultiPolyTerms& b);
  static std::expected<MultiPolyTerms, ConversionError> mul_terms_direct(const MultiPolyTerms& a,
                                                                         const MultiPolyTerms& b);
  // Whether a·b may be formed: the estimated result must fit the coefficient-size cap, and the
  // peak of the multiplication memory and the thread's budget (check_product_allocation).
  // DegreeTooLarge otherwise, the budget's refusal kept in the thread's refused-allocation slot
  // (budget/budget.hpp). mul_terms checks first.
  static std::expected<void, ConversionError> check_product_size(const MultiPolyTerms& a, const MultiPolyTerms& b);
  // Whether p^n may be formed, by the same measure. DegreeTooLarge otherwise, the refusal kept
  // as for products.
  static std::expected<void, ConversionError> check_power_size(const MultiPolyTerms& p, std::uint32_t n);
  // p^n after check_power_size, by FLINT or by repeated squaring; p^0 = 1 (also for p = 0).
  static std::expected<MultiPolyTerms, ConversionError> pow(const MultiPolyTerms& p, std::uint32_t n);
  static std::expected<MultiPolyTerms, ConversionError> pow_by_squaring(const MultiPolyTerms& p, std::uint32_t n);

  // ------------------------------------------------------------ polynomials

  static MultiPoly constant(IdList vars, std::int64_t c);
  // The constant c of any size over `vars`; the zero polynomial for c = 0.
  static MultiPoly constant_integer(IdList vars, BigInt c);
  // c·t^e·q: every exponent vector of q added to e position by position (e may be longer than
  // the vectors of q but not than the variable list) and every coefficient multiplied by c. The
  // zero polynomial for c = 0; absent when an exponent or a total degree would leave 32 bits.
  static std::optional<MultiPoly> mul_term(const MultiPoly& q, const BigInt& c, const ExpVec& e);
  static bool same_vars(const MultiPoly& a, const MultiPoly& b) noexcept { return a.vars == b.vars; }
  static MultiPoly add(MultiPoly a, MultiPoly b);
  static MultiPoly sub(MultiPoly a, MultiPoly b);
  // a + b and a - b of operands left as they are: one merge that copies each term it keeps
  // once, instead of copying both operands first.
  static MultiPoly sum_of(const MultiPoly& a, const MultiPoly& b);
  static MultiPoly difference_of(const MultiPoly& a, const MultiPoly& b);
  static MultiPoly neg(MultiPoly a);
  static std::expected<MultiPoly, ConversionError> mul(const MultiPoly& a, const MultiPoly& b);
  static std::optional<MultiPoly> mul_owned(MultiPoly a, MultiPoly b);
  // The largest total degree of a term, 0 for the zero polynomial.
  static std::uint32_t total_degree(const MultiPoly& a);
  // The partial derivative with respect to the variable at position i.
  static MultiPoly derivative(const MultiPoly& a, std::size_t i);

  // ------------------------------------------------------------ content, gcd, factorisation

  // The non-negative gcd of the coefficients; 0 for the zero polynomial.
  static BigInt integer_content(const MultiPoly& p);
  // p divided by its content (signs kept); the zero polynomial is copied.
  static MultiPoly primitive_part(const MultiPoly& p);
  // Every coefficient divided exactly by d; d must be non-zero and divide every coefficient.
  static MultiPoly div_exact_integer(const MultiPoly& p, const BigInt& d);
  // FLINT's gcd over a's variable list, its greatest term made positive; absent when the
  // variable lists differ, either operand is zero, FLINT's copy of an operand is refused
  // (multipoly_flint_copy_fits), or FLINT fails.
  static std::optional<MultiPoly> gcd(const MultiPoly& a, const MultiPoly& b);
  // FLINT's factorisation: (constant, factors in canonical order); absent for zero or failure.
  static std::optional<std::pair<BigInt, MultiPolyFactorList>> factor_z(const MultiPoly& p);
  // The same with the errors "cannot factor the zero polynomial" and "polynomial factorization
  // failed internally (FLINT)".
  static std::expected<std::pair<BigInt, MultiPolyFactorList>, FactorError> factor_flint(const MultiPoly& p);
  // The exact quotient a / b over a's variable list; absent when b does not divide a, or when
  // FLINT's copy of an operand is refused (multipoly_flint_copy_fits).
  static std::optional<MultiPoly> divides(const MultiPoly& a, const MultiPoly& b);
  // The polynomial as a dense univariate polynomial in its first variable; absent when a term
  // involves another variable or the allocation pre-check refuses the degree.
  static std::optional<FlintPoly> to_flint_poly(const MultiPoly& p);
  static MultiPoly from_flint_poly(const FlintPoly& q, IdList vars);

  // ------------------------------------------------------------ expressions

  // The polynomial of `expr` over exactly `vars`, or the first ConversionError of a
  // depth-first, left-to-right walk. Shared sums, products and powers are converted once.
  static std::expected<MultiPoly, ConversionError> from_expr(const ExprPool& pool, ExprId expr, IdList vars);
  // The expression: terms in map order, each the product of its coefficient (left out when 1)
  // and its variable powers, summed with the pool's add; the Integer 0 for zero.
  static ExprId to_expr(const MultiPoly& p, const ExprPool& pool);
  // to_expr with a checkpoint (checkpoint_or_park) every 4096 terms; none when one stopped it,
  // its error parked on the thread.
  static std::optional<ExprId> to_expr_polled(const MultiPoly& p, const ExprPool& pool);
  // The same for a polynomial that is no longer needed: each coefficient is released once it is
  // read, inside the polled loop, and the terms before the sum is formed, so that no unpolled
  // pass frees hundreds of thousands of them when p dies. p is left in no particular state.
  static std::optional<ExprId> to_expr_polled(MultiPoly&& p, const ExprPool& pool);
};

// The text "1 - 2xy + x^2": terms in map order, variables named by their symbols in `pool`
// (a variable that is not a symbol, or a position beyond the list, as "x" and its position).
std::string multipoly_display(const MultiPoly& p, const ExprPool& pool);
// The same text with every variable named "x" and its position: "1 - 2x0x1 + x0^2".
std::string multipoly_display_positional(const MultiPoly& p);

// The canonical sum-of-products form of a polynomial expression over `vars`: the expression
// converted into a MultiPoly (products expanded, like terms collected) and back; nothing else
// is simplified. The conversion's error when `expr` is not a polynomial over `vars`.
std::expected<ExprId, ConversionError> poly_normal(const ExprPool& pool, ExprId expr, IdList vars);

// log2 of the sum of the absolute values of the coefficients; 0 for a zero sum.
double coeff_abs_sum_log2(const MultiPolyTerms& t);

}  // namespace talvoro
