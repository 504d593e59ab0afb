// The set of values of one real parameter at which an algebraic expression in it lies in a real
// domain, decided exactly.
//
// e is built from one symbol a (of the domain Real, Positive, NonNegative or NonZero), rational
// numbers, sums, products, integer powers, and square roots of rational functions of a (sqrt(r),
// r^(p/2) with p odd, i = √−1): an element of the field Q(a)(√r₁, …, √r_k). The question is the
// set S of admissible a at which e is defined and real, and positive, non-negative or non-zero
// as asked.
//
// Write e = Σ c_T(a)·y^T over the subsets T of the radicals y_j = √r_j (divisions are cleared by
// the conjugates: 1/F = F̄/(F·F̄) with F·F̄ free of y_j). Its norm N(e), the product of its 2^k
// conjugates y_j ↦ ±y_j, is a rational function of a that vanishes wherever e does. On an open
// interval free of the real zeros and poles of every r_j, every denominator's norm, N(e), and
// N(e − ē) (ē the conjugate that flips the radicals that are imaginary there: e − ē = 2i·Im e),
// every radical is real or purely imaginary throughout, e is continuous, non-zero, and either
// non-real throughout or real of one sign: one rational test point decides the interval, by a
// ball evaluation that cannot meet 0. At each of those real algebraic points α (a root of an
// irreducible factor m of the product of those polynomials) the value is decided exactly: the
// values of an element W at α are among the eigenvalues of multiplication by W in the algebra
// Q[a]/(m)[y]/(y_j² − r_j); when its characteristic polynomial t^l·Q(t) has Q(0) ≠ 0, every
// non-zero one has modulus at least |Q(0)|/(|Q(0)| + max|Q_i|) (Cauchy's bound on the roots of
// the reversed polynomial), so a ball of W(α) below that bound proves W(α) = 0, and one that
// excludes 0 proves the opposite.
//
// S is then a finite union of intervals and points: empty, the whole domain, or neither.
//
// a may also occur as |a| alone: over a non-negative a that is a; over a real (non-zero) a, e is
// a function of t = |a|, which ranges over t ≥ 0 (t > 0), and S is empty or whole exactly when
// the set of such t is.
#pragma once

#include <cstdint>
#include <optional>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

enum class ParameterSet : std::uint8_t {
  Empty = 0,    // no admissible parameter value puts e in the domain
  Whole = 1,    // every admissible value does (and e is defined at each)
  Neither = 2,  // some do and some do not, or a point could not be decided
};

// S for e and the real domain d (Real, Positive, NonNegative, NonZero: a real non-zero value);
// nothing when e is not of the shape above (no parameter or more than one, a function other
// than the square root, a nested radical, degrees beyond the working bounds), when its radicals
// are dependent (a norm vanishes identically although the element does not), or after a stop
// (parked on the thread).
std::optional<ParameterSet> one_parameter_membership(const ExprPool& pool, ExprId e, Domain d);

}  // namespace talvoro
