// The per-thread cells of the integration engine.
//
// integrate_depth: the number of core_integrate calls active on the thread (0 when none runs);
//   a call that finds it at 0 is the outermost call, the only one that runs the branch-cut
//   check of its answer.
// tower_solve_passes: two counters that bound the exact linear algebra of the Risch tower code
//   over one whole integration. `open_scopes` counts the core_integrate calls that have passed
//   their first budget check and not yet returned; `passes` counts the elimination passes (the
//   ansatz checkpoints) spent since the outermost such call began. The outermost call resets
//   `passes`; nested calls and every subproblem share its allowance of kTowerSolvePassCap.
// log_part_mode: one byte read by the logarithmic part of rational integration when a factor of
//   degree two or more remains: 0 builds a RootSum freely, 1 only when the roots can be written
//   explicitly (the genus-zero substitutions of the algebraic integrator), any other value makes
//   the logarithmic part, and with it rational integration, give nothing (the table rules and
//   u-substitution set 2 around their inner integrations). Setters use LogPartModeScope, which
//   restores the previous value on every way out.
// root_sum_form: how the logarithmic part writes the part of a factor whose residues are the
//   roots of an irreducible polynomial of degree two or more: 0 as the Rothstein–Trager sum over
//   the residues ρ of ρ·log(g(x, ρ)); 1 and 2 (the definite integrals by the fundamental theorem
//   set them) in the real form where it is written out, else as a sum over the roots β of the
//   factor's part that those residues belong to of φ(β)·log(x − β) (1) or φ(β)·log(β − x) (2),
//   φ(β) the residue at β. Each logarithm of a linear polynomial leaves its principal branch only
//   at a real β, a pole of the integrand, while log(g(x, ρ)) of a g of higher degree crosses its
//   cut wherever g(x, ρ) passes the negative real axis. Form 2 has every logarithm real-positive
//   in size as x → −∞. Set through RootSumFormScope.
//
// The dispatcher maintains the first two through IntegrateDepthScope and TowerSolveScope; the
// tower solvers only call tower_solve_checkpoint. All of it is thread_local: no locks.
#pragma once

#include <cstdint>

namespace talvoro {

inline constexpr std::uint64_t kTowerSolvePassCap = 600;

struct TowerSolvePasses {
  std::uint64_t open_scopes = 0;
  std::uint64_t passes = 0;
};

std::uint64_t integrate_depth() noexcept;
TowerSolvePasses& tower_solve_passes() noexcept;
std::uint8_t log_part_mode() noexcept;
std::uint8_t root_sum_form() noexcept;

// One elimination pass (one ansatz checkpoint) of the Risch tower solvers: adds one to `passes`
// (saturating) and answers false, the solver's "no solution", when a scope is open and
// `passes` had already reached kTowerSolvePassCap, when cancellation is requested, or when
// budget_tick fails; the budget error itself is dropped.
bool tower_solve_checkpoint() noexcept;

// Raises integrate_depth for its lifetime; `outermost()` tells whether it found the depth at 0.
class IntegrateDepthScope {
 public:
  IntegrateDepthScope() noexcept;
  ~IntegrateDepthScope();
  IntegrateDepthScope(const IntegrateDepthScope&) = delete;
  IntegrateDepthScope& operator=(const IntegrateDepthScope&) = delete;
  bool outermost() const noexcept { return d0_ == 0; }
  std::uint64_t entry_depth() const noexcept { return d0_; }

 private:
  std::uint64_t d0_;
};

// Opens a solve scope: resets `passes` when no scope is open, counts itself in `open_scopes`
// and leaves on destruction (`passes` is not restored).
class TowerSolveScope {
 public:
  TowerSolveScope() noexcept;
  ~TowerSolveScope();
  TowerSolveScope(const TowerSolveScope&) = delete;
  TowerSolveScope& operator=(const TowerSolveScope&) = delete;
};

// Sets log_part_mode for its lifetime and restores the previous value.
class LogPartModeScope {
 public:
  explicit LogPartModeScope(std::uint8_t mode) noexcept;
  ~LogPartModeScope();
  LogPartModeScope(const LogPartModeScope&) = delete;
  LogPartModeScope& operator=(const LogPartModeScope&) = delete;

 private:
  std::uint8_t saved_;
};

// Sets root_sum_form for its lifetime and restores the previous value.
class RootSumFormScope {
 public:
  explicit RootSumFormScope(std::uint8_t form) noexcept;
  ~RootSumFormScope();
  RootSumFormScope(const RootSumFormScope&) = delete;
  RootSumFormScope& operator=(const RootSumFormScope&) = delete;

 private:
  std::uint8_t saved_;
};

}  // namespace talvoro
