// Numeric integration of an explicit first-order system y' = f(t, y) over [t_start, t_end] in
// f64: the classical fixed-step fourth-order Runge–Kutta method and the adaptive Dormand–Prince
// 5(4) pair with error control. The trajectory holds the start point and every accepted step,
// the last one ending exactly at t_end; there is no interpolation to an output grid.
//
// The vector field is compiled once per call (OdeVectorField): native code when the host can
// generate it, else the evaluation program, both over the inputs (t, y_0, …, y_(n−1)) and with
// the subexpressions shared between right-hand sides computed once per evaluation. A
// right-hand side that neither can evaluate (a symbol other than the time and state variables,
// a piecewise expression, a function without an f64 rule) is refused before the first step; a
// non-finite value ends the integration at the evaluation that produced it.
//
// Every step (every attempt of the adaptive method) ticks the thread's budget and polls
// cancellation; a stop is NumericOdeError::Stopped, never a partial trajectory.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ode/ode_error.hpp"
#include "ode/ode_system.hpp"

namespace talvoro {

class ExprPool;

struct Rk4Opts {
  double h = 0.01;
  std::uint64_t max_steps = 1000000;
};

struct Rk45Opts {
  double h_init = 0.01;
  double h_min = 1e-12;
  double h_max = 1.0;
  double rtol = 1e-6;
  double atol = 1e-9;
  std::uint64_t max_steps = 1000000;  // accepted steps
};

// The sampled solution: time i is t[i] and its state vector the `dim` values from y[i·dim].
struct OdeTrajectory {
  std::vector<double> t;
  std::vector<double> y;
  std::size_t dim = 0;

  std::size_t size() const noexcept { return t.size(); }
  std::span<const double> state(std::size_t i) const { return {y.data() + i * dim, dim}; }
};

// f(t, y) of a system, compiled once. Belongs to one thread at a time (it keeps its input and
// slot buffers).
class OdeVectorField {
 public:
  // UnboundSymbol with the text of the first right-hand side, in order, that cannot be
  // evaluated; Stopped on a budget stop or cancellation met while compiling.
  static std::expected<OdeVectorField, NumericOdeError> compile(const ODE& ode, const ExprPool& pool);

  OdeVectorField(OdeVectorField&&) noexcept;
  OdeVectorField& operator=(OdeVectorField&&) noexcept;
  ~OdeVectorField();

  std::size_t dim() const noexcept { return dim_; }
  bool native() const noexcept;
  // The n values of f(t, y) into out (y and out hold n values). No check of the values.
  void eval(double t, const double* y, double* out);

 private:
  struct Backend;
  OdeVectorField(std::size_t dim, std::unique_ptr<Backend> backend);
  std::size_t dim_ = 0;
  std::unique_ptr<Backend> backend_;
};

// The checks on the options that both integrators make before any step: a NaN or infinite
// step, h_min above h_max, a NaN, infinite or negative tolerance. The text names the argument.
std::optional<std::string> rk4_option_error(const Rk4Opts& opts);
std::optional<std::string> rk45_option_error(const Rk45Opts& opts);

// Before any step, in this order: NoStateVariables, InitialConditionLength, InvalidInterval
// (t_start not below t_end, a NaN bound included), InvalidOption (a non-finite initial value,
// then the options); MaxStepsExceeded for
// max_steps 0; then the compilation of the vector field (UnboundSymbol). A step is
// min(h, t_end − t); MaxStepsExceeded when max_steps steps do not reach t_end (a zero or
// negative h never does).
std::expected<OdeTrajectory, NumericOdeError> integrate_rk4(const ODE& ode, std::span<const double> y0,
                                                            const Rk4Opts& opts, const ExprPool& pool, double t_start,
                                                            double t_end);

// The checks as integrate_rk4, then StepSizeTooSmall when min(h_init, t_end − t_start) is below
// h_min. An attempt is accepted when the error norm (root mean square of the local error over
// atol + rtol·max(|y_i|, |y5_i|)) is at most 1; a rejected attempt of at most 2·h_min, and an
// accepted step that does not advance t, are StepSizeTooSmall. The next step is the last one
// times 0.9·err^(−1/5), that factor kept within [0.1, 10], then kept within [h_min, h_max].
std::expected<OdeTrajectory, NumericOdeError> integrate_rk45(const ODE& ode, std::span<const double> y0,
                                                             const Rk45Opts& opts, const ExprPool& pool, double t_start,
                                                             double t_end);

// f(t, y) once: the vector field compiled and evaluated; NonFinite "f({t}) = {v}" for the first
// non-finite value.
std::expected<std::vector<double>, NumericOdeError> eval_rhs(const ODE& ode, std::span<const double> y,
                                                             const ExprPool& pool, double t);

// The shortest decimal text that reads back to v, without an exponent; "NaN", "inf", "-inf".
std::string f64_plain_text(double v);

}  // namespace talvoro
