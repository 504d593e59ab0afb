// The exponential and logarithmic cases of the Risch tower integrator and the exponential
// Risch differential equation with its coefficient domains.
//
// An integrand over its outermost monomial t is split into a polynomial (logarithmic case) or
// a Laurent polynomial (exponential case) in t with coefficients free of t. The logarithmic
// case integrates from the top degree down (logarithmic derivatives, integration by parts) and
// may prove non-elementarity through Bronstein's equation (18); the exponential case solves
// one Risch differential equation y' + k·η'·y = a per term a·t^k over Q[x], Q(x), number
// fields, Q(x)(√p), radicals, composita and nested square roots.
//
// Outcomes: an antiderivative, NonElementary (a proof) or NotImplemented (a decline; one that
// begins with "[[budget]]" is a budget stop, passed up as such). Steps are appended to the log
// the caller lends; steps of a worker that later failed stay in it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "integrate/expr_shape.hpp"
#include "integrate/integration_error.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"
#include "poly/rat_uni_poly.hpp"
#include "poly/ratfn.hpp"
#include "risch/alg_field.hpp"

namespace talvoro {

class ExprPool;

using TowerResult = std::expected<ExprId, IntegrationError>;

// --- Logarithmic case --------------------------------------------------------------------------

TowerResult integrate_log_tower(const ExprPool& pool, ExprId f, const TowerMonomial& level, ExprId x,
                                DerivationLog& steps);
// ∫ Σ c_k·t^k for t = log(u), from the top degree down (one budget tick and poll per degree).
TowerResult integrate_log_poly(const ExprPool& pool, std::vector<ExprId> coeffs, ExprId t, ExprId u, ExprId x,
                               DerivationLog& steps);
// The constant r with d = r·u'/u; none when there is none.
std::optional<ExprId> log_derivative_multiple(const ExprPool& pool, ExprId d, ExprId u, ExprId x);
TowerResult log_arg_derivative(const ExprPool& pool, ExprId u, ExprId x);

enum class BaseMode : std::uint8_t { Plain, FreeOfT };
// ∫ h dx for a coefficient free of t: rules, rational integration, the two number-field
// integrators, then the whole engine (guarded against re-entering the same triple).
TowerResult integrate_base(const ExprPool& pool, ExprId h, ExprId t, ExprId x, DerivationLog& steps, BaseMode mode);
std::optional<ExprId> radical_field_rde_integrate(const ExprPool& pool, ExprId h, ExprId x);
std::optional<ExprId> radical_field_rational_integrate(const ExprPool& pool, ExprId h, ExprId x);

// --- Exponential case ---------------------------------------------------------------------------

struct LaurentTerm {
  ExprId coeff;
  std::int64_t exponent;
};
struct GeneratorSplit {
  ExprId remainder;
  std::vector<LaurentTerm> terms;  // ascending exponents, one per exponent, none 0
};
GeneratorSplit split_by_generator_powers(const ExprPool& pool, ExprId f, ExprId g);
struct GeneratorPower {
  ExprId coeff;
  std::int64_t exponent;
};
std::optional<GeneratorPower> match_generator_power(const ExprPool& pool, ExprId term, ExprId g);

TowerResult integrate_exp_tower(const ExprPool& pool, ExprId f, const TowerMonomial& level, ExprId x,
                                DerivationLog& steps);
TowerResult integrate_exp_rational_eta(const ExprPool& pool, ExprId f0, std::span<const LaurentTerm> terms, ExprId eta,
                                       ExprId t, RatUniPoly num, RatUniPoly den, ExprId x, DerivationLog& steps);
TowerResult integrate_exp_transcendental_eta(const ExprPool& pool, ExprId f0, std::span<const LaurentTerm> terms,
                                             ExprId eta, ExprId t, ExprId eta_prime, ExprId x, DerivationLog& steps);
// The NonElementary verdict of a simple pole of the coefficient in the inner exponential θ, or
// nothing when the criterion does not apply.
std::optional<IntegrationError> simple_pole_criterion(const ExprPool& pool, ExprId c, ExprId xp, ExprId theta, ExprId x);

struct CascadeOutcome {
  enum class Kind : std::uint8_t { Solved, NoLaurentSolution, NotApplicable };
  Kind kind = Kind::NotApplicable;
  ExprId y = 0;                            // Solved
  std::optional<IntegrationError> error;  // NoLaurentSolution
};
CascadeOutcome lower_tower_laurent_cascade(const ExprPool& pool, ExprId c, ExprId xp, std::int64_t k, ExprId theta,
                                           ExprId x);
void accumulate_power_coefficient(const ExprPool& pool, std::int64_t j, ExprId v, std::map<std::int64_t, ExprId>& m);
enum class ResidualVerdict : std::uint8_t { Zero, NonZero, Undecided };
ResidualVerdict residual_zero_test(const ExprPool& pool, ExprId r, ExprId x);

// --- The exponential Risch differential equation -------------------------------------------------

struct ExpRdeContext {
  ExprId eta;
  ExprId t;
  ExprId x;
  const ExprPool& pool;
  DerivationLog& log;
};

TowerResult solve_exp_rde_term(ExprId a, std::int64_t k, const RatUniPoly& eta_prime, ExprId eta_prime_expr,
                               ExpRdeContext& ctx);
IntegrationError exp_rde_no_solution(const ExprPool& pool, std::int64_t k, ExprId eta_prime_expr, ExprId a, ExprId eta);
// Path 5: a1 a polynomial in one logarithm; none when the path does not apply.
std::optional<TowerResult> exp_rde_poly_in_log(ExprId a1, ExprId a, std::int64_t k, const RatUniPoly& eta_prime,
                                               ExprId c0, ExprId tk, ExpRdeContext& ctx);

// The workers of the last path, with the nine inputs in the order the term solver passes them.
struct ExpRdeWorkerInput {
  ExprId f;                       // the factor of the coefficient that depends on x
  std::int64_t k;
  const RatUniPoly& eta_prime;
  ExprId e;                       // exp(η)^k
  ExprId c;                       // the constant factor
  ExprId a;                       // the coefficient as the caller received it
  ExprId x;
  const ExprPool& pool;
  DerivationLog& log;
};
struct ExpRdeWorkerOutcome {
  enum class Kind : std::uint8_t { Declined, Solved, Failed };
  Kind kind = Kind::Declined;
  ExprId value = 0;
  std::optional<IntegrationError> error;
  static ExpRdeWorkerOutcome declined() { return {}; }
  static ExpRdeWorkerOutcome solved(ExprId v) { return {Kind::Solved, v, std::nullopt}; }
  static ExpRdeWorkerOutcome failed(IntegrationError e) { return {Kind::Failed, 0, std::move(e)}; }
};
ExpRdeWorkerOutcome risch_exp_sqrt_poly(const ExpRdeWorkerInput& in);
ExpRdeWorkerOutcome risch_exp_radical_poly(const ExpRdeWorkerInput& in);
ExpRdeWorkerOutcome risch_exp_compositum_poly(const ExpRdeWorkerInput& in);
ExpRdeWorkerOutcome risch_exp_nested_radical_poly(const ExpRdeWorkerInput& in);

// --- Q(x)(√p) as A + B·√p ------------------------------------------------------------------------

struct SqrtExtElem {
  RatUniPoly a_num, a_den, b_num, b_den;
};
struct PolySqrt {
  RatUniPoly radicand;
  ExprId node;
};
void collect_poly_sqrts(const ExprPool& pool, ExprId e, ExprId x, std::vector<PolySqrt>& out);
SqrtExtElem sqrt_ext_one();
SqrtExtElem sqrt_ext_radical();
SqrtExtElem sqrt_ext_mul(const SqrtExtElem& u, const SqrtExtElem& v, const RatUniPoly& p);
std::optional<SqrtExtElem> sqrt_ext_pow(const SqrtExtElem& u, std::int64_t n, const RatUniPoly& p);
std::optional<SqrtExtElem> expr_to_sqrt_ext(const ExprPool& pool, ExprId e, ExprId r, const RatUniPoly& p, ExprId x);

// --- Polynomial radicals P^(1/n) and their fields -------------------------------------------------

struct PolyRadical {
  std::int64_t index;
  RatUniPoly radicand;
};
void collect_poly_radicals(const ExprPool& pool, ExprId e, ExprId x, std::vector<PolyRadical>& out);
// The single distinct radical of e (index and trimmed radicand equal count as one).
std::optional<PolyRadical> unique_poly_radical(const ExprPool& pool, ExprId e, ExprId x);
// e as an element of Q(x)(y), y^n = P; none when e is not a rational expression in x and
// P^(1/n).
std::optional<RatFnPoly> expr_to_algfn(const ExprPool& pool, ExprId e, std::int64_t n, const RatUniPoly& p,
                                       const AlgFnField& field, ExprId x);

// Square roots of two polynomials: √a in the field of Y = √a + √b.
RatFnPoly sqrt_in_compositum(const RatUniPoly& a, const RatUniPoly& b);
void collect_poly_sqrt_radicands(const ExprPool& pool, ExprId e, ExprId x, std::vector<RatUniPoly>& out);
struct NestedRadical {
  RatUniPoly a, b;  // √(A + √B)
};
std::optional<NestedRadical> parse_nested_radicand(const ExprPool& pool, ExprId e, ExprId x);
void collect_nested_radicals(const ExprPool& pool, ExprId e, ExprId x, std::vector<NestedRadical>& out);

}  // namespace talvoro
