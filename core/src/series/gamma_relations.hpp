// Products of Γ at rational points reduced by the classical identities: the recurrence
// Γ(z + 1) = z·Γ(z), the reflection formula Γ(z)·Γ(1 − z) = π / sin(πz), Γ(1/2) = √π, and Gauss's
// multiplication formula Γ(z)·Γ(z + 1/m)···Γ(z + (m − 1)/m) = (2π)^((m − 1)/2)·m^(1/2 − mz)·Γ(mz)
// (the duplication formula for m = 2).
//
// With q the common denominator of the points, write Γ(a/q) for 0 < a < q as the unknowns: every
// formula above says that a product of integer powers of them is a number written with π,
// rational powers of primes and integer powers of sin(πa/q), all positive. The exponent vectors
// of these formulas span a lattice; a product of Γ values is reduced to the unique representative
// of its exponent vector modulo that lattice (read off the lattice's Hermite normal form), the
// formulas used on the way collected into the exact coefficient. Two products that the formulas
// prove equal up to such a coefficient thus reach the same Γ monomial: Γ(1/4)·Γ(3/4) reaches 1
// with the coefficient π/sin(π/4), Γ(1/6) reaches 2^(−1/3)·(3/π)^(1/2)·Γ(1/3)². Products the
// formulas do not relate (Γ(1/4)² beside π) keep distinct monomials.
#pragma once

#include <optional>

#include <absl/container/flat_hash_map.h>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The closed constant c as Σ coefficient·monomial with distinct reduced Γ monomials: every closed
// product, power and sum in c is rewritten bottom-up with its Γ values at rational points reduced
// as above (the terms of a sum with the same monomial taken together), and the coefficients of
// the top-level sum are returned, each free of Γ at rational points at its top level. c is 0
// where every coefficient is, since a nonzero combination of distinct monomials is not proved
// 0 by anything here (the callers decide the coefficients and nothing else). The powers of π and
// of primes in the products (√2, 2^(1/2), √π·π^(−1/2)) are written in one form, each prime to a
// power in [0, 1) beside a rational factor, so that terms equal as numbers are equal as written;
// a constant with no Γ at a rational point is rewritten for that alone where it holds a root or
// a fractional power. Nothing where c holds neither, where the common denominator of the points
// passes 48, or where a point lies more than 512 past (0, 1).
std::optional<IdList> gamma_relation_coefficients(const ExprPool& pool, ExprId c);

// Which nodes of `order` (every node after its children) are closed: built of numbers, π and i.
absl::flat_hash_map<ExprId, bool> closed_constant_nodes(const ExprPool& pool, const IdList& order);

// The sum, product, power or function application n over the operands args (n itself where they
// are its own): one step of the bottom-up rewrites of a constant.
ExprId closed_node_over(const ExprPool& pool, ExprId n, const IdList& args);

}  // namespace talvoro
