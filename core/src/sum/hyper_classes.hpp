// A sum of hypergeometric terms brought to one hypergeometric term per class.
//
// Two hypergeometric terms are similar when their quotient is a rational function of k: Γ(k + 2)
// and Γ(k + 1), whose quotient is k + 1, or 2^(k + 1)/(k + 4) and 2^k/(k + 3). Each part of a sum
// is read as c^k·Π Γ(a·k + b)^e times a cofactor that is rational in k (constants and parameters
// included), and two parts are of one class exactly when they have the same c and, for every
// slope a and residue of b modulo 1, the same total exponent of the gamma factors. The parts of a
// class are rewritten over one common hypergeometric factor H (Γ(a·k + b + n) = Γ(a·k + b)·
// (a·k + b)(a·k + b + 1)⋯(a·k + b + n − 1), c^(αk + β) = c^β·(c^α)^k) and their cofactors added
// up, so that the class is the single term H·F with F rational in k.
//
// Terms of different classes are linearly independent over the rational functions, and the
// difference T(k + 1) − T(k) of a hypergeometric T is of T's class; so a sum has an antidifference
// that is a sum of hypergeometric terms exactly when every class term has one, and that
// antidifference is the sum of theirs.
#pragma once

#include <optional>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// One summand of a class term: factor·term, with `factor` free of k (a product of parameters,
// or 1) and `term` = H·r·P(k)/Q(k) with a rational r and integer polynomials P and Q, a form the
// term-ratio walk reads.
struct HyperClassTerm {
  ExprId factor;
  ExprId term;
};

// The class terms H·F of t, one per class whose cofactors do not add up to zero, in the order
// their classes are first met; F grouped by the products of parameters in its numerator
// (c·(k + 1) + 2c²/(k + 3) gives c·H·(k + 1) and c²·H·2/(k + 3)) when its denominator is free of
// them, else H·F as it is. None when a part of t is not read as such a term (a function other
// than Γ of k, a gamma argument that is not a·k + b with a positive integer a and a rational b,
// a power c^(e(k)) whose base is not a rational constant or whose exponent is not affine in k,
// more than a few hundred parts once products are multiplied out), or after a stop (parked).
std::optional<std::vector<HyperClassTerm>> hypergeometric_class_terms(const ExprPool& pool, ExprId t, ExprId k);

}  // namespace talvoro
