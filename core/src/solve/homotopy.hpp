// Real solutions of square polynomial systems by homotopy continuation.
//
// homotopy_solve converts the equations, chooses a start system whose solutions are known
// (the total-degree system x_i^{d_i} = 1, or for two sparse equations in two variables the
// polyhedral cells of their Newton polygons, solve/polyhedral.hpp), follows every start point
// from t = 0 to t = 1 with a predictor-corrector tracker in f64, keeps the end points that are
// real, polishes them by Newton's method, merges duplicates and certifies each survivor
// (Smale's alpha test, confirmed by a Krawczyk test in arb balls) with ball enclosures. Only
// real solutions are returned; an end point with a non-negligible imaginary part is dropped,
// and so is a solution whose enclosure lies outside the domain of one of its unknowns.
//
// The answer is complete only for a system with finitely many solutions. When the distinct
// regular end points fall short of the number of start points, a Groebner basis decides: an
// inconsistent system has no solution, and a system whose solutions form a curve or more is
// refused (PositiveDimensional) instead of being answered by the few points that happened to
// be reached. For a finite solution set the regular roots are compared with the number of
// solutions counted with multiplicity (the dimension of the quotient ring): when they agree,
// every solution is regular and among the end points. Otherwise some solution is singular (a
// multiple root, where paths arrive slowly and off the real line, and Newton's method and the alpha
// test fail), and the real solutions are computed exactly from the basis instead
// (solve/real_points.hpp), each with enclosures proved by real-root isolation; the route is refused
// (SingularSolutions) only when that computation cannot complete. The polyhedral start is used only
// when both polynomials have a constant term (the mixed area then bounds every isolated solution,
// also those with a zero coordinate) and is kept only when its cells reach as many distinct regular
// roots as the mixed area; otherwise the total-degree start decides.
//
// Work is bounded by max_bezout_paths paths (refused before any tracking) of at most
// max_tracker_steps + 1 step attempts each; every path and every step also ticks the thread's
// budget and polls cancellation, and a stop ends the call with the Stopped error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ball/ball.hpp"
#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::uint64_t kDefaultGammaSeed = 31415926535897ULL;

struct HomotopyOpts {
  std::optional<std::uint64_t> gamma_angle_seed = kDefaultGammaSeed;  // absent acts as the default
  std::uint64_t max_tracker_steps = 50000;  // step attempts allowed on one path
  double dt_initial = 0.02;                 // first step in t, and the largest ever taken
  double dt_min = 1e-8;                     // a step halved below this makes the path fail
  double corrector_tol = 1e-10;             // residual under which the corrector stops
  double refine_tol = 1e-12;                // residual under which the real refinement stops
  std::uint64_t max_newton_iters = 48;      // per corrector run and per refinement
  double dedup_tol = 1e-5;                  // distance under which two real end points are one
  std::uint64_t max_bezout_paths = 20000;   // largest number of paths tracked
  std::uint32_t certify_prec_bits = 128;    // precision of the enclosures and the Krawczyk test (≥ 2)
};

// One real solution; owns its values.
struct CertifiedSolution {
  std::vector<double> coordinates;  // in the order of the variables
  std::optional<double> smale_alpha;  // absent when the Jacobian at the point is singular
  double max_residual = 0.0;
  // Smale's alpha is below 0.125 and a Krawczyk test at certify_prec_bits proved exactly one
  // root in the box of radius max(1e-12, 2β) about the point.
  bool smale_certified = false;
  // The enclosures provably hold a solution: the Krawczyk box of a certified point, or the balls
  // of the exact route, which also encloses singular solutions (smale_certified false there).
  bool enclosures_certified = false;
  std::vector<Ball> enclosures;  // one per coordinate; radius 1e-6 (no claim) when not certified
};

class HomotopyError {
 public:
  struct Solver {
    SolverError error;
  };
  struct BezoutBudget {
    std::uint64_t paths;
  };
  struct SingularJacobian {};
  struct TrackerFailed {
    std::string_view reason;  // "corrector", "max_tracker_steps", "no continuation path reached t = 1"
  };
  // The solutions of the system are not isolated: it has a component of positive dimension.
  struct PositiveDimensional {};
  // The system has singular (multiple) solutions, which continuation cannot certify, and their
  // exact computation could not complete for the reason given.
  struct SingularSolutions {
    std::string_view reason;
  };
  using Variant =
      std::variant<Solver, BezoutBudget, SingularJacobian, TrackerFailed, PositiveDimensional, SingularSolutions>;

  HomotopyError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  // The carried solver error's stop, if any.
  const BudgetError* budget_error() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

// The solutions sorted lexicographically by their coordinates. Callers pass at least one
// equation and one variable; certify_prec_bits must be at least 2 (a fatal assertion otherwise).
std::expected<std::vector<CertifiedSolution>, HomotopyError> homotopy_solve(const ExprPool& pool,
                                                                            std::span<const ExprId> equations,
                                                                            std::span<const ExprId> vars,
                                                                            const HomotopyOpts& opts);

// The largest exponent sum over the terms; 0 for the zero polynomial.
std::uint32_t gbpoly_total_degree(const GbPoly& p);
// The product of the total degrees (the zero polynomial counts 1, a non-zero constant 0),
// saturating at 2^64 − 1; 1 for no polynomial.
std::uint64_t bezout_number(std::span<const GbPoly> polys);

}  // namespace talvoro
