// The algebraic constant that generates a number field K = Q(α) in which the Risch code
// integrates integrands with integer radicals.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"
#include "risch/number_field.hpp"

namespace talvoro {

struct AlgebraicGenerator {
  // α = √d (d > 1, not a square), minimal polynomial x² − d; `radical` is the node of √d.
  struct Sqrt {
    ExprId radical;
    std::int64_t d;
  };
  // α = √p + √q (1 < p < q, neither a square).
  struct SqrtSum {
    ExprId sqrt_p;
    ExprId sqrt_q;
    std::int64_t p;
    std::int64_t q;
  };
  // α = u^(1/n) (n >= 2, u > 1 not a perfect n-th power).
  struct NthRoot {
    std::uint32_t n;
    ExprId radical;
    std::int64_t u;
  };
  std::variant<Sqrt, SqrtSum, NthRoot> value;

  const Sqrt* as_sqrt() const noexcept { return std::get_if<Sqrt>(&value); }
};

class ExprPool;

// Which element of K a radical node of the expression stands for.
struct RadicalImage {
  ExprId node;
  RatUniPoly elem;
};

// The minimal polynomial of the generator with the images of its radical nodes.
struct GeneratorField {
  RatUniPoly minpoly;
  std::vector<RadicalImage> images;
};

// A fraction of polynomials in x over K, never reduced here.
struct NfFraction {
  NfPoly num;
  NfPoly den;
};

// The generator that covers the integer radicals of e: one square root √d (Sqrt), two square
// roots √p, √q with p·q no square (SqrtSum), or one root u^(1/m) (a power with exponent 1/m, or
// cbrt) with u no d-th power for any divisor d > 1 of m (NthRoot). Repeated radicands count
// once (the first node kept); every other combination, and radicands too large for the
// generator's 64-bit arithmetic, give none.
std::optional<AlgebraicGenerator> collect_integer_radicals(const ExprPool& pool, ExprId e);
// Appends (d, node) for every sqrt(d) with d an Integer > 1 that is no square, in walk order,
// with repeats; the argument of such a square root is not searched.
void collect_sqrt_radicands(const ExprPool& pool, ExprId e, std::vector<std::pair<std::int64_t, ExprId>>& out);
// The minimal polynomial of α and the image of every radical node of the generator.
GeneratorField generator_minpoly(const AlgebraicGenerator& g);
// The number field of the generator; none when FLINT does not confirm the polynomial
// irreducible (which the construction of the generators rules out).
std::optional<NfCtx> generator_field(const GeneratorField& gf);
// e as a fraction over K: x, the image nodes, 64-bit Integers, Rationals, sums, products and
// powers with an Integer exponent below 2^32 in magnitude; none for anything else, for a
// negative power of zero, or when a power's work is refused.
std::optional<NfFraction> expr_to_nfpoly(const ExprPool& pool, ExprId e, ExprId x, const std::vector<RadicalImage>& images,
                                         const NfCtx& k);
// e as a polynomial over K (negative powers only of non-zero constants).
std::optional<NfPoly> expr_to_generator_nfpoly(const ExprPool& pool, ExprId e, ExprId x,
                                               const std::vector<RadicalImage>& images, const NfCtx& k);
// The two conversions for K = Q(√n) with α the node of √n.
std::optional<NfPoly> expr_to_sqrt_nfpoly(const ExprPool& pool, ExprId e, ExprId x, ExprId alpha, const NfCtx& k);
std::optional<NfFraction> expr_to_sqrt_nf_fraction(const ExprPool& pool, ExprId e, ExprId x, ExprId alpha,
                                                   const NfCtx& k);
// (N_a·D_b + N_b·D_a)/(D_a·D_b).
NfFraction nf_fraction_add(const NfCtx& k, const NfFraction& a, const NfFraction& b);
// Elements of K as expressions in the radicals.
ExprId sqrt_elem_closed_form(const ExprPool& pool, const RatUniPoly& c, ExprId r);
ExprId nf_elem_closed_form(const ExprPool& pool, const RatUniPoly& c, const AlgebraicGenerator& g);
ExprId nfpoly_to_expr(const ExprPool& pool, const NfPoly& p, ExprId x, const AlgebraicGenerator& g);
ExprId nf_fraction_to_expr(const ExprPool& pool, const NfPoly& n, const NfPoly& d, ExprId x, const AlgebraicGenerator& g);
ExprId sqrt_nfpoly_to_expr(const ExprPool& pool, const NfPoly& p, ExprId x, ExprId alpha);
ExprId sqrt_nf_fraction_to_expr(const ExprPool& pool, const NfPoly& n, const NfPoly& d, ExprId x, ExprId alpha);

bool is_perfect_square(std::int64_t v);
// v = i^m for some integer i >= 1.
bool is_perfect_power(std::int64_t v, std::uint32_t m);

// The non-negative rational square root of q in lowest terms when q >= 0 and both its
// numerator and denominator are perfect squares; none otherwise (negative q included).
std::optional<BigRat> rational_sqrt_exact(const BigRat& q);

}  // namespace talvoro
