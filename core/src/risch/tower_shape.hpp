// Structural tests that the Risch tower route makes before it builds any field: the radicals
// whose radicand lies over a transcendental tower, occurrence tests, and the shape tests that
// decide whether the exponential or the logarithmic case takes an integrand.
//
// The tower monomials themselves (exp(η) and log(η) nodes whose argument depends on x) are
// collected by collect_tower_monomials of integrate/expr_shape.hpp. Every walk here answers
// from a node alone, so each visits a node shared by several parents once per call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "integrate/expr_shape.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// A radical over the tower: radicand^(1/index) (2 for a square root, 3 for a cube root, the
// exponent's denominator for a rational power).
struct TowerRadical {
  std::int64_t index = 0;
  ExprId radicand = 0;
  friend bool operator==(const TowerRadical&, const TowerRadical&) = default;
};

// Appends the radicals of e whose radicand depends on x and holds a tower monomial: a power
// with a Rational exponent (denominator > 1) of such a base, sqrt(·) and cbrt(·) of such an
// argument. Sums and products are walked, a power's base (not its exponent); other function
// arguments are not searched. Repeats are appended as met.
void collect_tower_radicals(const ExprPool& pool, ExprId e, ExprId x, std::vector<TowerRadical>& out);
// The single distinct radical of e (equal index and radicand count as one); none for none or
// several.
std::optional<TowerRadical> unique_tower_radical(const ExprPool& pool, ExprId e, ExprId x);
// The radicand depends on x and holds a tower monomial.
bool radicand_over_tower(const ExprPool& pool, ExprId x, ExprId radicand);
// b occurs in a (a itself included), searched through every kind of node.
bool contains_subexpr(const ExprPool& pool, ExprId a, ExprId b);
// e does not contain x (x itself is not free of x); every kind of node is searched.
bool expr_free_of(const ExprPool& pool, ExprId e, ExprId x);
// The operands of a sum or product, [base, exponent] of a power, a function's arguments; empty
// for every other kind.
IdList children_of(const ExprPool& pool, ExprId e);

// --- Shape tests of the exponential and logarithmic cases ---------------------------------------

// The degree of e as a polynomial in x where a base free of x counts as degree 0 whatever its
// exponent (c^x has degree 0); none for anything else that depends on x.
std::optional<std::uint32_t> exp_shape_degree(const ExprPool& pool, ExprId e, ExprId x);
// (f1·…·fk)^n with n a small exact integer as [f1^n, …, fk^n] (pow_by_int); none otherwise.
std::optional<IdList> distribute_pow_over_mul(const ExprPool& pool, ExprId e);
// e holds sqrt(u) or u^(p/q) with u depending on x, found through sums, products and the bases
// of powers.
bool has_radical_of_var(const ExprPool& pool, ExprId e, ExprId x);
// Whether the exponential case of the tower integrator takes e: an exponential of a non-linear
// argument, or a linear exponential multiplied by something more than x, a constant or the
// plain power x^1 (x·exp(x) is left to the table rules).
bool matches_exp_case_shape(const ExprPool& pool, ExprId e, ExprId x);
// Whether the logarithmic case takes e: a power log(u)^k with k >= 2, or a product of a
// logarithm with a factor that depends on x and is not itself a logarithm.
bool matches_log_case_shape(const ExprPool& pool, ExprId e, ExprId x);

}  // namespace talvoro
