// Algebraic function fields L = Q(x)[y]/(q), q a polynomial in y with coefficients in Q(x),
// and their elements.
//
// An element is a polynomial in y over Q(x) (risch/field_poly.hpp) of degree below deg q,
// reduced modulo q. The field record stores q and y' = −q_x/q_y reduced modulo q, which makes
// L a differential field extending d/dx. Nothing tests q for irreducibility: a q with a
// repeated factor is refused when its constructor finds no inverse of q_y modulo q (the fatal
// "q is separable (squarefree, char 0): q_y is invertible mod q"), and a reducible q makes
// some elements non-invertible (algfn_pow answers none for them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "poly/rat_uni_poly.hpp"
#include "risch/field_poly.hpp"

namespace talvoro {

struct AlgFnField {
  RatFnPoly q;   // the defining polynomial, coefficient of y^i at index i, trimmed, as given
  RatFnPoly dy;  // y', reduced modulo q
};

// The field of y^n = f: q = y^n − f.
AlgFnField algfn_field_new(std::uint64_t n, const RatUniPoly& f);
// The field of q = Σ V[i]·y^i (each V[i] a polynomial in x, taken as V[i]/1), q kept as given.
AlgFnField algfn_generator_derivative(std::span<const RatUniPoly> v);
// The same field with dy left empty, for products, reductions and traces alone.
AlgFnField algfn_field_without_derivative(std::span<const RatUniPoly> v);

// The element n.
RatFnPoly algfn_from_i64(const AlgFnField& field, std::int64_t n);
// a·b reduced modulo q.
RatFnPoly algfn_mul(const AlgFnField& field, const RatFnPoly& a, const RatFnPoly& b);
// −a reduced modulo q.
RatFnPoly algfn_neg(const AlgFnField& field, const RatFnPoly& a);
// a^n by repeated squaring (a negative n inverts a first); none when n < 0 and a has no
// inverse modulo q, and when cancellation or the budget stops one of the squarings (each is
// preceded by a poll and a tick).
std::optional<RatFnPoly> algfn_pow(const AlgFnField& field, const RatFnPoly& a, std::int64_t n);
// a + b reduced modulo q.
RatFnPoly algfn_add(const AlgFnField& field, const RatFnPoly& a, const RatFnPoly& b);
// The element r.
RatFnPoly algfn_from_ratfn(const AlgFnField& field, RatFn r);
// The generator y as [0, 1] (not reduced).
RatFnPoly algfn_generator();
// d/dx of Σ a_i·y^i: Σ a_i'·y^i + (Σ i·a_i·y^(i−1))·y', reduced modulo q.
RatFnPoly algfn_derivative(const AlgFnField& field, const RatFnPoly& a);
// Equal after the zeros at the top are dropped.
bool algfn_eq(const AlgFnField& field, const RatFnPoly& a, const RatFnPoly& b);

// a·b over their monic gcd (leading coefficient lc a · lc b); the other operand when one is
// zero.
RatFnPoly fpoly_lcm_ratfn(const RatFnPoly& a, const RatFnPoly& b);

}  // namespace talvoro
