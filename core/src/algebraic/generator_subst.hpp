// The generator substitution and the algebra of one square root.
//
// generator_substitution integrates radicals of functions of one linear argument u = a + b·x
// (cos(x)·sqrt(1 + sin(x)), exp(x)·sqrt(1 + exp(2x)), sqrt(tan(x)^2 + 1)): it substitutes
// t = g(x) for a generator g of u (tan, sin, cos, their reciprocals, the hyperbolic
// counterparts, exp), reduces f(x) dx to h(t) dt, integrates h, substitutes back and accepts an
// antiderivative only after the numeric gate and the branch check.
//
// Beside it: square-root fractions (a + b·y)/d over y² = P, which put a candidate's square roots
// into one canonical form; the split of an integrand into A + B·r over one square root r; and
// the walkers that find leftover parameter symbols and root sums.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "kernel/expr.hpp"
#include "kernel/helpers.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"
#include "risch/tower_integrate.hpp"

namespace talvoro {

class ExprPool;

// --- Generator substitution ------------------------------------------------------------------

StrategyOutcome generator_substitution(const ExprPool& pool, ExprId f, ExprId x);
// tan(v) as sin(v)·cos(v)^−1 and tanh(v) as sinh(v)·cosh(v)^−1 wherever v depends on x.
ExprId split_tan_quotients(const ExprPool& pool, ExprId e, ExprId x);
// Whether a sqrt, cbrt or rational power has a radicand that depends on x and is no polynomial.
bool has_nonpolynomial_radical(const ExprPool& pool, ExprId e, ExprId x);
// Appends the distinct arguments depending on x of sin, cos, sinh, cosh and exp, pre-order.
void collect_generator_arguments(const ExprPool& pool, ExprId e, ExprId x, IdList& out);
// Inserts the names of sin, cos, sinh, cosh and exp applied to exactly u.
void collect_functions_of_argument(const ExprPool& pool, ExprId e, ExprId u, absl::flat_hash_set<std::string>& out);
// simplify(subs(e, t ↦ g)); nothing on a budget stop of the substitution.
std::optional<ExprId> back_substitute(const ExprPool& pool, ExprId e, ExprId t, ExprId g);

// --- Generator reduction ---------------------------------------------------------------------

enum class GeneratorKind : std::uint8_t {
  Tan,
  ReciprocalTan,
  Sin,
  ReciprocalSin,
  Cos,
  ReciprocalCos,
  Tanh,
  ReciprocalTanh,
  Sinh,
  ReciprocalSinh,
  Cosh,
  ReciprocalCosh,
  Exp,
};

// One reduction attempt: status 0 reduced, 1 reduced with the square root rewritten as
// W = A·sqrt(B)/D (branch_ratio = W/sqrt(R), sign_polynomial = A·D), 2 declined.
struct GeneratorReduction {
  std::uint8_t status = 2;
  ExprId branch_ratio = 0;
  bool radical_rewritten = false;
  ExprId sign_polynomial = 0;
  ExprId reduced_integrand = 0;
  ExprId generator = 0;
};

// Reduces f dx to h(t) dt with t = g(x) for the kind's generator of u = a + b·x (b ≠ 0), h0 the
// prepared integrand, and checks |h(g(x))·g′(x)| against |f| on the sample grid.
GeneratorReduction try_generator(const ExprPool& pool, ExprId h0, ExprId f, ExprId x, ExprId u, const BigRat& b,
                                 GeneratorKind kind, ExprId t);
// g′(x) (direction +1) or its reciprocal (−1) as a constant times powers of functions of u.
ExprId generator_derivative(const ExprPool& pool, GeneratorKind kind, ExprId u, const BigRat& b, int direction);
// For Exp: every exp(a′ + b′·x) with b′/b = k an integer written as exp(u)^k·exp(a′ − k·a).
ExprId align_exponentials(const ExprPool& pool, ExprId e, ExprId x, ExprId u, const BigRat& a, const BigRat& b);
// Even powers of the companion function replaced by powers of its square in t; nothing when x
// remains in any other way.
std::optional<ExprId> eliminate_variable(const ExprPool& pool, ExprId e, ExprId x, ExprId u, GeneratorKind kind,
                                         ExprId t);
// The square of the companion function in t; nothing for Exp.
std::optional<ExprId> companion_square(const ExprPool& pool, GeneratorKind kind, ExprId t);
// e with sqrt(R) replaced by W and R^(k/2) by W^k.
ExprId replace_sqrt_radical(const ExprPool& pool, ExprId e, ExprId R, ExprId W);

// --- Square-root fractions (a + b·y)/d over y² = P --------------------------------------------

struct SqrtFraction {
  RatUniPoly a, b, d;
};

// Every square root of P (sqrt or power 1/2 of an argument equal to P as a polynomial) as y.
ExprId replace_sqrt_of_poly(const ExprPool& pool, ExprId e, const RatUniPoly& P, ExprId x, ExprId y);
// Every maximal subexpression that is a square-root fraction written as A/D + B/D·y.
ExprId rewrite_as_sqrt_fraction(const ExprPool& pool, ExprId e, ExprId y, const RatUniPoly& P, ExprId x);
std::optional<SqrtFraction> to_sqrt_fraction(const ExprPool& pool, ExprId e, ExprId y, const RatUniPoly& P, ExprId x);
SqrtFraction sqrt_fraction_one();
SqrtFraction sqrt_fraction_mul(const SqrtFraction& u, const SqrtFraction& v, const RatUniPoly& P);
// u^n for −32 ≤ n ≤ 32; nothing past that, for a zero norm a² − b²·P of a negative power, or
// when a degree passes 64.
std::optional<SqrtFraction> sqrt_fraction_pow(const SqrtFraction& u, std::int64_t n, const RatUniPoly& P);
// Trimmed, the common factor of a, b, d cancelled, d monic.
SqrtFraction sqrt_fraction_normalize(SqrtFraction u);

// --- The split A + B·r over one square root r, r² = P -----------------------------------------

struct SqrtPair {
  ExprId a = 0;  // the part free of r
  ExprId b = 0;  // the coefficient of r
};

std::optional<SqrtPair> algebraic_integrand_rewrite(const ExprPool& pool, ExprId e, ExprId r, ExprId P);
SqrtPair radical_pair_mul(const ExprPool& pool, const SqrtPair& u, const SqrtPair& v, ExprId P);
// (A + B·r)^n by squaring; for n < 0 through the inverse. Nothing when that inverse would
// divide by an expression that simplifies to zero (A² − B²·P, or B·P when A is zero).
std::optional<SqrtPair> radical_pair_pow(const ExprPool& pool, const SqrtPair& u, std::int64_t n, ExprId P);

// --- Walkers ---------------------------------------------------------------------------------

// Whether a Symbol whose name begins with "$euler" or "$param" is reachable (Piecewise and the
// other structured kinds are not entered; RootSum is).
bool contains_parameter_symbol(const ExprPool& pool, ExprId e, IdSet& visited);
IdList children_marking_parameter_symbols(const ExprPool& pool, ExprId id, bool& mark);
IdList children_marking_root_sums(const ExprPool& pool, ExprId id, bool& mark);
// The search with the root-sum child function: whether a RootSum is reachable through sums,
// products, powers and function arguments.
bool search_marked_root_sum(const ExprPool& pool, ExprId e, IdSet& visited);

}  // namespace talvoro
