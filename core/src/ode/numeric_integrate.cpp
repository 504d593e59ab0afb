/*
 * Integrates a first-order system y' = f(t, y) numerically, with fixed-step RK4 or adaptive
 * Dormand–Prince, and evaluates f at a single point. Both integrators validate their arguments
 * first and only then compile the right-hand sides into a vector field, which runs as native code
 * or as an interpreted program. Each step polls cancellation and the budget, evaluates its stages
 * through `ode_stage`, which turns a non-finite value into an error, and appends the new point to
 * a trajectory builder. Errors return at once, and the points gathered so far are dropped. A
 * compiled field owns scratch buffers that evaluation overwrites, so one field must not be
 * evaluated from two threads at the same time.
 */
#include "ode/numeric_integrate.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <Eigen/Core>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "jit/compiled_fn.hpp"
#include "jit/native.hpp"
#include "kernel/display.hpp"
#include "kernel/pool.hpp"
#include "numeric/program.hpp"

namespace talvoro {

// ---------------------------------------------------------------- the vector field

struct OdeVectorField::Backend {
  std::vector<double> inputs;  // (t, y_0, …, y_(n−1)) for the native entry
  // `compile` fills exactly one of `native` and `program`. `eval` tests `native` first and
  // otherwise dereferences `program` without a check, so a backend with neither must not reach it.
  std::optional<NativeVectorCode> native;
  std::optional<VectorProgram> program;
  std::vector<double> slots;  // the program's slot buffer
};

OdeVectorField::OdeVectorField(std::size_t dim, std::unique_ptr<Backend> backend)
    : dim_(dim), backend_(std::move(backend)) {}
// The moves and the destructor are defaulted here because `unique_ptr` needs the complete
// `Backend` to destroy it. A moved-from field holds a null `backend_`, which `native` and `eval`
// dereference, so it may only be destroyed or assigned to.
OdeVectorField::OdeVectorField(OdeVectorField&&) noexcept = default;
OdeVectorField& OdeVectorField::operator=(OdeVectorField&&) noexcept = default;
OdeVectorField::~OdeVectorField() = default;

bool OdeVectorField::native() const noexcept { return backend_->native.has_value(); }

// Both `y` and `out` must point to `dim_` doubles. Time goes to position 0 and the state to
// positions 1 to `dim_`, the order in which `compile` lists the inputs. Nothing is checked for
// infinities or NaN here; `ode_stage` does that.
void OdeVectorField::eval(double t, const double* y, double* out) {
  Backend& b = *backend_;
  if (b.native) {
    b.inputs[0] = t;
    std::copy(y, y + dim_, b.inputs.begin() + 1);
    b.native->entry(b.inputs.data(), out);
    return;
  }
  // The instructions write only the slots of composite nodes, so the constants and inputs of
  // the buffer stay valid from one run to the next.
  b.slots[0] = t;
  std::copy(y, y + dim_, b.slots.begin() + 1);
  vector_program_run(*b.program, b.slots, std::span<double>(out, dim_));
}

namespace {

NumericOdeError vector_field_stop(const BudgetTimeError& e) { return NumericOdeError::stopped(BudgetError(e)); }

// The message holds the display text of the whole right-hand side, not of the node inside it that
// could not be evaluated.
NumericOdeError vector_field_refusal(const ExprPool& pool, ExprId rhs) {
  return NumericOdeError(NumericOdeError::Kind::UnboundSymbol, fmt_expr(pool, rhs));
}

// The first right-hand side, in order, that the evaluation program cannot evaluate.
std::expected<std::optional<ExprId>, BudgetTimeError> first_unevaluable_rhs(const ODE& ode, const IdList& inputs,
                                                                           const ExprPool& pool) {
  // Builds a separate program for each right-hand side until one fails. `compile` comes here only
  // after the joint program was refused, so a system that compiles never pays for this second
  // pass.
  for (const ExprId r : ode.rhs) {
    auto p = build_program(r, inputs, pool);
    if (!p) return std::unexpected(p.error());
    if (!*p || (*p)->unsupported) return std::optional<ExprId>(r);
  }
  return std::optional<ExprId>();
}

}  // namespace

// Needs one right-hand side per state variable: `dim_` and the native input buffer are sized from
// `rhs`, while the input list is built from `state_vars`. A generator refusal leads to the
// interpreted program, whereas a budget stop or a cancellation is returned as an error.
std::expected<OdeVectorField, NumericOdeError> OdeVectorField::compile(const ODE& ode, const ExprPool& pool) {
  const std::size_t n = ode.rhs.size();
  IdList inputs;
  inputs.reserve(n + 1);
  inputs.push_back(ode.time_var);
  inputs.insert(inputs.end(), ode.state_vars.begin(), ode.state_vars.end());
  auto backend = std::make_unique<Backend>();

  // Native code when every power's exponent is an exact f64, the DAG is small enough for the
  // register allocator to finish promptly, and the generator takes every node; otherwise the
  // program.
  auto count = dag_node_count(ode.rhs, pool);
  if (!count) return std::unexpected(vector_field_stop(count.error()));
  // The size test comes first, so that a system too large for native code skips the exponent walk
  // altogether.
  bool exact = *count <= kStoppableNativeMaxNodes;
  for (const ExprId r : ode.rhs) {
    if (!exact) break;
    auto e = native_exponents_exact(r, pool);
    if (!e) return std::unexpected(vector_field_stop(e.error()));
    if (!*e) {
      exact = false;
      break;
    }
  }
  if (exact) {
    auto code = jit_compile_vector(ode.rhs, inputs, pool);
    if (code) {
      backend->inputs.assign(n + 1, 0.0);
      backend->native = std::move(*code);
      return OdeVectorField(n, std::move(backend));
    }
    // The generator's own error is not inspected, and it may have given up because of a stop.
    // Polling here keeps a cancelled or exhausted run from going on to build the program.
    if (is_cancelled()) return std::unexpected(NumericOdeError::stopped(BudgetError(BudgetError::Cancelled{})));
    if (auto tick = budget_tick(); !tick) return std::unexpected(vector_field_stop(tick.error()));
  }
  auto program = build_vector_program(ode.rhs, inputs, pool);
  if (!program) return std::unexpected(vector_field_stop(program.error()));
  if (!*program || (*program)->program.unsupported) {
    auto culprit = first_unevaluable_rhs(ode, inputs, pool);
    if (!culprit) return std::unexpected(vector_field_stop(culprit.error()));
    // A joint program can be absent only by a 32-bit limit that no single right-hand side
    // reaches; the first one stands for the system then.
    return std::unexpected(vector_field_refusal(pool, culprit->value_or(ode.rhs.front())));
  }
  // The slots must be copied before the next line moves the program away. They carry the constants
  // that the instructions read and never write.
  backend->slots = (*program)->program.initial_slots;
  backend->program = std::move(**program);
  return OdeVectorField(n, std::move(backend));
}

// ---------------------------------------------------------------- shared pieces

std::string f64_plain_text(double v) {
  // NaN is written without its sign. Finite values never use an exponent: 1e-7 gives "0.0000001".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The fixed form of the shortest round trip: at most 309 integer digits, or 324 fraction digits.
  char buf[400];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

using OdeVec = Eigen::VectorXd;

std::optional<std::string> ode_finite_option(const char* name, double v) {
  if (std::isfinite(v)) return std::nullopt;
  return fmt::format("{} must be a finite number, got {}", name, f64_plain_text(v));
}

// Zero passes, so either tolerance can be switched off. The `isfinite` test comes first and also
// rejects NaN.
std::optional<std::string> ode_tolerance_option(const char* name, double v) {
  if (std::isfinite(v) && v >= 0) return std::nullopt;
  return fmt::format("{} must be a finite non-negative number, got {}", name, f64_plain_text(v));
}

// The checks both integrators make before their options: the system, y0 and the interval.
std::optional<NumericOdeError> ode_integration_precheck(const ODE& ode, std::span<const double> y0, double t_start,
                                                        double t_end) {
  // The order decides which error is reported when several apply: an empty system, then a wrong
  // length of `y0`, then the interval. Equal bounds are refused too, so both integrators enter
  // their loop with `t_end` beyond `t`.
  const std::size_t n = ode.state_vars.size();
  if (n == 0) return NumericOdeError(NumericOdeError::Kind::NoStateVariables);
  if (y0.size() != n) return NumericOdeError::initial_condition_length(y0.size(), n);
  // Also true for a NaN bound: no step could ever be taken.
  if (!(t_start < t_end)) return NumericOdeError(NumericOdeError::Kind::InvalidInterval);
  return std::nullopt;
}

// A non-finite initial value would make every error estimate NaN (the adaptive method would
// then report a collapsed step) or be carried along silently.
std::optional<std::string> ode_initial_value_error(std::span<const double> y0) {
  for (std::size_t i = 0; i < y0.size(); ++i)
    if (!std::isfinite(y0[i])) return fmt::format("y0[{}] must be a finite number, got {}", i, f64_plain_text(y0[i]));
  return std::nullopt;
}

// One checkpoint per step: cancellation, then the budget.
std::optional<NumericOdeError> ode_step_checkpoint() {
  // When both have happened, the stop is reported as a cancellation and not as a budget stop.
  if (is_cancelled()) return NumericOdeError::stopped(BudgetError(BudgetError::Cancelled{}));
  if (auto tick = budget_tick(); !tick) return NumericOdeError::stopped(BudgetError(tick.error()));
  return std::nullopt;
}

// The trajectory under construction; its growth is checked against the allocation limits.
class OdeTrajectoryBuilder {
 public:
  OdeTrajectoryBuilder(double t0, const OdeVec& y0) {
    // `dim` has to be set before the first `append`, which uses it to compute the size of the
    // state storage.
    traj_.dim = static_cast<std::size_t>(y0.size());
    (void)append(t0, y0);
  }

  std::optional<NumericOdeError> append(double t, const OdeVec& y) {
    // Capacity starts at 64 points and doubles. With `dim` = 3 the first request is 64 * (3 + 1) *
    // 8 = 2048 bytes. The check precedes both reservations, so a refusal leaves the trajectory as
    // it was. States lie one after another in `y`, point i starting at index i * `dim`.
    if (traj_.t.size() == traj_.t.capacity()) {
      const std::size_t cap = std::max<std::size_t>(64, 2 * traj_.t.capacity());
      const std::uint64_t bytes = static_cast<std::uint64_t>(cap) * (traj_.dim + 1) * sizeof(double);
      if (auto ok = check_allocation(bytes); !ok) return NumericOdeError::stopped(ok.error());
      traj_.t.reserve(cap);
      traj_.y.reserve(cap * traj_.dim);
    }
    traj_.t.push_back(t);
    traj_.y.insert(traj_.y.end(), y.data(), y.data() + y.size());
    return std::nullopt;
  }

  // Moves the trajectory out, so it must be the last call on the builder.
  OdeTrajectory take() { return std::move(traj_); }

 private:
  OdeTrajectory traj_;
};

// f(t, y) into k, with the first non-finite value reported.
std::optional<NumericOdeError> ode_stage(OdeVectorField& f, double t, const OdeVec& y, OdeVec& k) {
  // `k` must already have the field's dimension, because `eval` writes through the raw pointer and
  // cannot resize it. Callers return on an error before the stage is mixed into a later one.
  f.eval(t, y.data(), k.data());
  for (Eigen::Index i = 0; i < k.size(); ++i)
    if (!std::isfinite(k[i]))
      return NumericOdeError(NumericOdeError::Kind::NonFinite,
                             fmt::format("f({}) = {}", f64_plain_text(t), f64_plain_text(k[i])));
  return std::nullopt;
}

// min(a, b) where a NaN operand is ignored.
double ode_min_ignoring_nan(double a, double b) {
  // `std::min` alone would return its first argument whenever either one is NaN, making the result
  // depend on argument order. Two NaN operands still give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

std::optional<std::string> rk4_option_error(const Rk4Opts& opts) { return ode_finite_option("h", opts.h); }

std::optional<std::string> rk45_option_error(const Rk45Opts& opts) {
  if (auto e = ode_finite_option("h_init", opts.h_init)) return e;
  if (auto e = ode_finite_option("h_min", opts.h_min)) return e;
  if (auto e = ode_finite_option("h_max", opts.h_max)) return e;
  // `integrate_rk45` passes these limits to `std::clamp`, whose behaviour is undefined when the
  // lower one exceeds the upper. Both are known to be finite by now, so the comparison cannot be
  // defeated by a NaN. Equal limits are accepted and fix the step after the first attempt.
  if (opts.h_min > opts.h_max)
    return fmt::format("h_min ({}) must not be larger than h_max ({})", f64_plain_text(opts.h_min),
                       f64_plain_text(opts.h_max));
  if (auto e = ode_tolerance_option("rtol", opts.rtol)) return e;
  return ode_tolerance_option("atol", opts.atol);
}

// ---------------------------------------------------------------- RK4

std::expected<OdeTrajectory, NumericOdeError> integrate_rk4(const ODE& ode, std::span<const double> y0,
                                                            const Rk4Opts& opts, const ExprPool& pool, double t_start,
                                                            double t_end) {
  if (auto e = ode_integration_precheck(ode, y0, t_start, t_end)) return std::unexpected(*e);
  // The second check runs only if the first found nothing, and `e` is reused for its message. A
  // bad initial value is therefore reported ahead of a bad option.
  if (auto e = ode_initial_value_error(y0); e || (e = rk4_option_error(opts)))
    return std::unexpected(NumericOdeError(NumericOdeError::Kind::InvalidOption, *e));
  // The loop compares `step` with the limit only after a step is complete, and `step` starts at 1,
  // so a limit of zero has to be caught here.
  if (opts.max_steps == 0) return std::unexpected(NumericOdeError(NumericOdeError::Kind::MaxStepsExceeded));
  auto field = OdeVectorField::compile(ode, pool);
  if (!field) return std::unexpected(field.error());
  OdeVectorField& f = *field;

  const Eigen::Index n = static_cast<Eigen::Index>(y0.size());
  OdeVec y = Eigen::Map<const OdeVec>(y0.data(), n);
  OdeVec k1(n), k2(n), k3(n), k4(n), tmp(n);
  double t = t_start;
  OdeTrajectoryBuilder traj(t, y);
  for (std::uint64_t step = 1;; ++step) {
    if (auto e = ode_step_checkpoint()) return std::unexpected(*e);
    if (auto e = ode_stage(f, t, y, k1)) return std::unexpected(*e);
    // The last step is cut to end at `t_end`. From 0 to 1 with `h` = 0.375 the steps are 0.375,
    // 0.375 and 0.25.
    const double hs = ode_min_ignoring_nan(opts.h, t_end - t);
    const double half = hs / 2;
    tmp = y + half * k1;
    if (auto e = ode_stage(f, t + half, tmp, k2)) return std::unexpected(*e);
    tmp = y + half * k2;
    if (auto e = ode_stage(f, t + half, tmp, k3)) return std::unexpected(*e);
    tmp = y + hs * k3;
    if (auto e = ode_stage(f, t + hs, tmp, k4)) return std::unexpected(*e);
    t = t + hs;
    // `y` may change only now, since every stage above starts from the old state.
    y += (hs / 6) * (k1 + 2 * k2 + 2 * k3 + k4);
    if (auto e = traj.append(t, y)) return std::unexpected(*e);
    // Tested before the step limit, so a run that reaches `t_end` on exactly its last permitted
    // step succeeds.
    if (!(t_end > t)) return traj.take();
    if (step == opts.max_steps) return std::unexpected(NumericOdeError(NumericOdeError::Kind::MaxStepsExceeded));
  }
}

// ---------------------------------------------------------------- Dormand–Prince 5(4)

namespace {

// The Dormand–Prince tableau: nodes c, stage weights a, the fifth-order weights b (b2 = b7 =
// 0) and the error weights e = b − b̂ of the embedded fourth-order solution.
constexpr double kDpC2 = 1.0 / 5, kDpC3 = 3.0 / 10, kDpC4 = 4.0 / 5, kDpC5 = 8.0 / 9;
constexpr double kDpA21 = 1.0 / 5;
// Each row of stage weights sums to its node, which helps when checking an edit: here 3/40 + 9/40
// = 12/40 = 3/10 = `kDpC3`.
constexpr double kDpA31 = 3.0 / 40, kDpA32 = 9.0 / 40;
constexpr double kDpA41 = 44.0 / 45, kDpA42 = -56.0 / 15, kDpA43 = 32.0 / 9;
constexpr double kDpA51 = 19372.0 / 6561, kDpA52 = -25360.0 / 2187, kDpA53 = 64448.0 / 6561, kDpA54 = -212.0 / 729;
constexpr double kDpA61 = 9017.0 / 3168, kDpA62 = -355.0 / 33, kDpA63 = 46732.0 / 5247, kDpA64 = 49.0 / 176,
                 kDpA65 = -5103.0 / 18656;
// These weights are also the last row of the tableau, so the fifth-order result is the very point
// at which the seventh stage is evaluated. Reusing `k7` as the next `k1` depends on that.
constexpr double kDpB1 = 35.0 / 384, kDpB3 = 500.0 / 1113, kDpB4 = 125.0 / 192, kDpB5 = -2187.0 / 6784,
                 kDpB6 = 11.0 / 84;
// The error weights sum to zero because both solutions have weights summing to one. A constant `f`
// thus gives an error estimate of zero up to rounding.
constexpr double kDpE1 = 71.0 / 57600, kDpE3 = -71.0 / 16695, kDpE4 = 71.0 / 1920, kDpE5 = -17253.0 / 339200,
                 kDpE6 = 22.0 / 525, kDpE7 = -1.0 / 40;

}  // namespace

std::expected<OdeTrajectory, NumericOdeError> integrate_rk45(const ODE& ode, std::span<const double> y0,
                                                             const Rk45Opts& opts, const ExprPool& pool,
                                                             double t_start, double t_end) {
  if (auto e = ode_integration_precheck(ode, y0, t_start, t_end)) return std::unexpected(*e);
  if (auto e = ode_initial_value_error(y0); e || (e = rk45_option_error(opts)))
    return std::unexpected(NumericOdeError(NumericOdeError::Kind::InvalidOption, *e));
  double h = ode_min_ignoring_nan(opts.h_init, t_end - t_start);
  if (opts.max_steps == 0) return std::unexpected(NumericOdeError(NumericOdeError::Kind::MaxStepsExceeded));
  // `h` is already cut to the interval, so an interval shorter than `h_min` is refused before
  // anything is compiled: length 0.5 with `h_min` = 0.6 ends here.
  if (h < opts.h_min) return std::unexpected(NumericOdeError(NumericOdeError::Kind::StepSizeTooSmall));
  auto field = OdeVectorField::compile(ode, pool);
  if (!field) return std::unexpected(field.error());
  OdeVectorField& f = *field;

  const Eigen::Index n = static_cast<Eigen::Index>(y0.size());
  OdeVec y = Eigen::Map<const OdeVec>(y0.data(), n);
  OdeVec k1(n), k2(n), k3(n), k4(n), k5(n), k6(n), k7(n), tmp(n), y5(n), err_vec(n);
  double t = t_start;
  OdeTrajectoryBuilder traj(t, y);
  // Rejected attempts do not count towards `max_steps`. They cannot go on for ever, since each one
  // either shrinks the step or ends the run.
  std::uint64_t accepted = 0;
  // k1 of an attempt is f(t, y); after an accepted step it equals the last attempt's k7,
  // which was evaluated at exactly the new (t, y) (first same as last).
  bool have_k1 = false;
  while (t_end > t) {
    if (accepted >= opts.max_steps) return std::unexpected(NumericOdeError(NumericOdeError::Kind::MaxStepsExceeded));
    if (h < opts.h_min) return std::unexpected(NumericOdeError(NumericOdeError::Kind::StepSizeTooSmall));
    if (auto e = ode_step_checkpoint()) return std::unexpected(*e);
    // The lower limit was tested on `h`, not on `hs`, so the final step to `t_end` may be shorter
    // than `h_min`.
    const double hs = ode_min_ignoring_nan(h, t_end - t);
    // A rejected attempt leaves `t`, `y` and `k1` untouched, so this evaluation happens once per
    // run and every attempt then costs six more.
    if (!have_k1) {
      if (auto e = ode_stage(f, t, y, k1)) return std::unexpected(*e);
      have_k1 = true;
    }
    tmp = y + hs * (kDpA21 * k1);
    if (auto e = ode_stage(f, t + kDpC2 * hs, tmp, k2)) return std::unexpected(*e);
    tmp = y + hs * (kDpA31 * k1 + kDpA32 * k2);
    if (auto e = ode_stage(f, t + kDpC3 * hs, tmp, k3)) return std::unexpected(*e);
    tmp = y + hs * (kDpA41 * k1 + kDpA42 * k2 + kDpA43 * k3);
    if (auto e = ode_stage(f, t + kDpC4 * hs, tmp, k4)) return std::unexpected(*e);
    tmp = y + hs * (kDpA51 * k1 + kDpA52 * k2 + kDpA53 * k3 + kDpA54 * k4);
    if (auto e = ode_stage(f, t + kDpC5 * hs, tmp, k5)) return std::unexpected(*e);
    tmp = y + hs * (kDpA61 * k1 + kDpA62 * k2 + kDpA63 * k3 + kDpA64 * k4 + kDpA65 * k5);
    if (auto e = ode_stage(f, t + hs, tmp, k6)) return std::unexpected(*e);
    // The fifth-order solution is the one carried forward; the fourth-order one enters only
    // through the error estimate.
    y5 = y + hs * (kDpB1 * k1 + kDpB3 * k3 + kDpB4 * k4 + kDpB5 * k5 + kDpB6 * k6);
    const double t_next = t + hs;
    if (auto e = ode_stage(f, t_next, y5, k7)) return std::unexpected(*e);

    err_vec = hs * (kDpE1 * k1 + kDpE3 * k3 + kDpE4 * k4 + kDpE5 * k5 + kDpE6 * k6 + kDpE7 * k7);
    double sum = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
      const double a = std::fabs(y[i]);
      const double b = std::fabs(y5[i]);
      // The scale uses the larger magnitude of the old and new values. With `atol` = 1e-6, `rtol`
      // = 1e-3 and a component going from 2 to -3, it is 1e-6 + 0.003 = 0.003001.
      const double sc = opts.atol + opts.rtol * (std::isnan(b) ? a : std::max(a, b));
      const double e = err_vec[i] / sc;
      sum += e * e;
    }
    // The norm is a root mean square, so one component may exceed its tolerance if others make up
    // for it: scaled errors 0.6 and 1.2 give sqrt(1.8 / 2), about 0.95, and the step is accepted.
    const double ms = sum / static_cast<double>(n);
    const double err = std::sqrt(ms);
    if (err <= 1) {
      // A step below the resolution of t would be accepted again and again without progress.
      if (!(t_next > t)) return std::unexpected(NumericOdeError(NumericOdeError::Kind::StepSizeTooSmall));
      // Swapping exchanges buffers instead of copying. `y`, `t` and `k1` must advance together, or
      // `k1` would no longer be `f` at the current point; the old values left in `y5` and `k7` are
      // overwritten by the next attempt.
      y.swap(y5);
      t = t_next;
      k1.swap(k7);
      ++accepted;
      if (auto e = traj.append(t, y)) return std::unexpected(*e);
    } else if (hs <= 2 * opts.h_min) {
      // The step cannot shrink any further: accepting it would ignore the error control.
      return std::unexpected(NumericOdeError(NumericOdeError::Kind::StepSizeTooSmall));
    }
    // An error of 1 gives 0.9 and an error of 32 gives 0.9 * 0.5 = 0.45, within bounds of 0.1 and
    // 10. A NaN error fails the acceptance test above, and `std::max` then returns its first
    // argument, so the step shrinks by 0.1. Keep that argument order.
    const double factor = ms == 0 ? 10.0 : std::min(10.0, std::max(0.1, 0.9 * std::pow(err, -0.2)));
    // The factor scales `hs`, the step actually tried, which can be shorter than `h` near `t_end`.
    h = std::clamp(factor * hs, opts.h_min, opts.h_max);
  }
  return traj.take();
}

std::expected<std::vector<double>, NumericOdeError> eval_rhs(const ODE& ode, std::span<const double> y,
                                                             const ExprPool& pool, double t) {
  const std::size_t n = ode.state_vars.size();
  if (n == 0) return std::unexpected(NumericOdeError(NumericOdeError::Kind::NoStateVariables));
  if (y.size() != n) return std::unexpected(NumericOdeError::initial_condition_length(y.size(), n));
  // The system is compiled anew on every call, so repeated evaluation is cheaper through one
  // `OdeVectorField`. Unlike the integrators, this function does not test `y` or `t` for
  // finiteness; only a non-finite result is an error.
  auto field = OdeVectorField::compile(ode, pool);
  if (!field) return std::unexpected(field.error());
  const OdeVec yv = Eigen::Map<const OdeVec>(y.data(), static_cast<Eigen::Index>(n));
  OdeVec k(static_cast<Eigen::Index>(n));
  if (auto e = ode_stage(*field, t, yv, k)) return std::unexpected(*e);
  return std::vector<double>(k.data(), k.data() + k.size());
}

}  // namespace talvoro
