// Rational parametrisation of genus-zero radicals: the strategies of the algebraic integrator
// for rational functions of x and one radical whose curve has genus zero.
//
//   integrate_genus0_parametrize      y^n = (u1·x + u0)/(w1·x + w0): the root itself is a
//                                     parameter, x = (u0 − w0·s^n)/(w1·s^n − u1)
//   integrate_arcsin_quadratic        sqrt(R), R = a·x² + b·x + c with a < 0, when the integrand
//                                     is a polynomial in w = x − x_c times dθ (w = A·sin θ)
//   integrate_genus0_euler            Euler's first (a a square) or second (c a square)
//                                     substitution for sqrt(R)
//   integrate_genus0_euler_general    the first substitution with a symbol for sqrt(a), a > 0
//   integrate_genus0_euler_conic_point the line of slope t through a rational point of y² = R
//
// The substituting strategies hand the rational integrand in the parameter to core_integrate
// (with the rational logarithmic part limited to explicit roots), substitute back and accept
// the answer only after the numeric check of verify_on_real_domain. Every refusal is a
// decline; a budget stop of the nested integration is passed up as the strategy's failure.
//
// The shared operations below: the single radical of an integrand, exact square roots of
// rationals, the substitution of a parametrisation into an integrand, and the finishing and
// verification of a candidate.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "integrate/gate.hpp"
#include "kernel/expr.hpp"
#include "kernel/helpers.hpp"
#include "kernel/number.hpp"
#include "risch/tower_integrate.hpp"

namespace talvoro {

class ExprPool;

// --- Radicals of the integrand and substitution of a parametrisation -------------------------

// A radical (index, radicand): index 2 for sqrt, 3 for cbrt, q for a power with exponent p/q.
struct RadicalPair {
  std::int64_t index = 0;
  ExprId radicand = 0;
  friend bool operator==(const RadicalPair&, const RadicalPair&) = default;
};

// Appends, pre-order, the pair of every Pow with a Rational exponent p/q (q ≥ 2) whose base
// depends on x, and of every one-argument sqrt and cbrt whose argument does; the radicand found
// is not searched further, nor is any exponent or the argument of another function.
void collect_radical_pairs(const ExprPool& pool, ExprId e, ExprId x, std::vector<RadicalPair>& out);
// The single distinct pair of e, or nothing.
std::optional<RadicalPair> unique_radical(const ExprPool& pool, ExprId e, ExprId x);
// The non-negative rational whose square is q (0 for 0), or nothing.
std::optional<BigRat> rational_square_root(const BigRat& q);
// Whether u, as a rational function of x that is not constant, equals num/den: num_u·den and
// num·den_u agree coefficient by coefficient.
bool equals_radicand(const ExprPool& pool, ExprId u, std::span<const BigRat> num, std::span<const BigRat> den,
                     ExprId x);

// The substitution family: e rewritten in the new variable, x replaced by xt and every power
// of the radicand (whose numerator list is `num`) by the member's value; nothing when something
// depends on x otherwise. substitute_euler writes R^(p/q) as y^(2p/q); substitute_euler_scaled
// as σ^k·w^k (k = 2p/q) and distributes integer powers; substitute_param writes R^(p/q), R the
// rational function num/den, as s^(p·n/q) and also accepts cbrt.
std::optional<ExprId> substitute_euler(const ExprPool& pool, ExprId e, ExprId x, std::span<const BigRat> num, ExprId y,
                                       ExprId xt);
std::optional<ExprId> substitute_euler_scaled(const ExprPool& pool, ExprId e, ExprId x, std::span<const BigRat> num,
                                              ExprId sigma, ExprId w, ExprId xt);
std::optional<ExprId> substitute_param(const ExprPool& pool, ExprId e, ExprId x, std::span<const BigRat> num,
                                       std::span<const BigRat> den, std::int64_t n, ExprId s, ExprId xs);
// e^n with the power distributed over the factors of a product and folded into an integer
// power: n = 1 gives e, Mul(f_i) gives Mul(f_i^n), Pow(b, m) with an Integer m gives b^(m·n).
ExprId distribute_int_power(const ExprPool& pool, ExprId e, const BigInt& n);

// --- Finishing and verification --------------------------------------------------------------

// e with every one-argument cbrt(u) written as u′^(1/3).
ExprId cbrt_as_power(const ExprPool& pool, ExprId e);
// The point test of the check: R finite and > 0.001, f finite with |f| < 1e6 (f64 at x = t).
bool real_domain_point(const ExprPool& pool, ExprId f, ExprId R, ExprId x, double t);
// The sample points and certification intervals of the check: for the half-width 6, then 60,
// the grid of 481 points is split into runs of passing points; the three longest runs (equal
// lengths in scan order) give the points at k·J/5 (k = 1..4) and the interval from J/6 to
// J − 1 − J/6 when wider than four grid steps. The first half-width with four points wins,
// else the one with the most points.
struct RealDomainSamples {
  std::vector<double> points;
  std::vector<std::pair<double, double>> intervals;
  std::vector<std::size_t> run_lengths;  // of the (at most three) runs used, longest first
  double half_width = 0;
};
RealDomainSamples real_domain_samples(const ExprPool& pool, ExprId f, ExprId R, ExprId x);
// The verification options of every algebraic strategy: interval certification attempted
// (Taylor order 6, tolerance 1e-7, at most 16 subdivisions and 2 boxes, 96 bits), relative
// tolerance 1e-7 per sample point, the symbolic residual first and no e-graph; the strategies
// differ only in how many agreeing sample points they ask for.
GateOptions algebraic_gate_options(std::uint64_t min_samples);
// The sample record with its validity test replaced.
GateSamples with_sample_filter(GateSamples samples, std::function<bool(double)> test);
// Accepts F as an antiderivative of f by the numeric gate on the runs of a grid (over [−6, 6],
// else [−60, 60]) where the radicand exceeds 0.001 and |f| stays below 1e6. F holding a
// parameter symbol of the parametrisations is rejected at once.
bool verify_on_real_domain(const ExprPool& pool, ExprId F, ExprId f, ExprId R, ExprId x);
// The candidate with its square roots of R written canonically as (a + b·sqrt(P))/d and
// simplified, when that form verifies; otherwise the unrewritten candidate and its verdict.
std::pair<bool, ExprId> finish_and_verify(const ExprPool& pool, ExprId F, ExprId f, ExprId R, ExprId x);

// --- The strategies ---------------------------------------------------------------------------

// p·v + q as Add(Mul(p, v), q).
ExprId linear_in(const ExprPool& pool, ExprId v, const BigRat& p, const BigRat& q);

StrategyOutcome integrate_genus0_parametrize(const ExprPool& pool, ExprId f, ExprId x);
StrategyOutcome integrate_genus0_euler(const ExprPool& pool, ExprId f, ExprId x);
StrategyOutcome integrate_genus0_euler_general(const ExprPool& pool, ExprId f, ExprId x);
StrategyOutcome integrate_genus0_euler_conic_point(const ExprPool& pool, ExprId f, ExprId x);
StrategyOutcome integrate_arcsin_quadratic(const ExprPool& pool, ExprId f, ExprId x);

// ∫ g dt term by term, each term's factors free of t kept outside and the rest integrated as a
// rational function of t; nothing when a term is no such function or its integral fails. A
// budget stop of the nested integration is the error.
std::expected<std::optional<ExprId>, IntegrationError> integrate_termwise(const ExprPool& pool, ExprId g, ExprId t);

// A rational point (x0, y0) of y² = a·x² + b·x + c (D = b² − 4ac): the root of R when D is a
// square, else the first point with x0 = p/q (q = 1..12, p = −144..144) where R is a positive
// square; nothing otherwise.
std::optional<std::pair<BigRat, BigRat>> find_conic_point(const BigRat& a, const BigRat& b, const BigRat& c,
                                                          const BigRat& D);

// Σ coeff_k·w^k with coefficients free of w.
using PowerTerms = std::map<std::uint64_t, ExprId>;
// e with every s^(2k) (an Integer exponent) replaced by Q^k.
ExprId reduce_even_powers(const ExprPool& pool, ExprId e, ExprId s, ExprId Q);
std::optional<PowerTerms> power_terms(const ExprPool& pool, ExprId e, ExprId w);
PowerTerms multiply_power_terms(const ExprPool& pool, const PowerTerms& left, const PowerTerms& right);
// Σ coeff_k·I_k with I_k = ∫ w^k/sqrt(A² − w²) dw by the reduction formula.
ExprId arcsin_antiderivative(const ExprPool& pool, const PowerTerms& terms, ExprId w, ExprId s, const BigRat& amp2);

}  // namespace talvoro
