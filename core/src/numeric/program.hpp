// The evaluation program: the straight-line form of one expression for repeated f64
// evaluation.
//
// Slots 0 .. n_inputs - 1 hold the inputs in the order of the caller's input list; every
// further slot belongs to one node of the DAG, created in the post-order in which the build
// completes nodes (operands first to last), so two builds of the same expression and inputs
// give identical programs. Constants are folded into `initial_slots`; a run executes only the
// arithmetic of the expression and allocates nothing unless a call has more than eight
// operands.
//
// A built program is immutable and may be run by any number of threads at once, each with its
// own slot buffer. It holds no reference to the pool it was built from; its function handles
// point into the process-wide primitive registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "numeric/f64_rules.hpp"
#include "numeric/services.hpp"

namespace talvoro {

class ExprPool;

enum class EvalOp : std::uint32_t { Add2 = 0, AddN = 1, Mul2 = 2, MulN = 3, Pow = 4, Call1 = 5, CallN = 6 };

inline constexpr std::uint32_t kNoExactExponent = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxSlot = 4294967294u;

struct EvalInstr {
  EvalOp op = EvalOp::AddN;
  std::uint32_t dst = 0;
  // Add2, Mul2, Pow: the two operand slots (base, exponent). Call1: the operand slot in `a`.
  // AddN, MulN, CallN: the run start in `a` and the run count in `b`.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  // Pow: the index of the exponent's exact copy in `exact_exponents` (kNoExactExponent for
  // none), and the exponent of the small-power rule when it is an Integer -1 to 3.
  std::uint32_t exponent_index = kNoExactExponent;
  std::int8_t small_exponent = kNoSmallExponent;
  // Call1, CallN.
  PrimitiveF64 function;
};

struct EvalProgram {
  std::vector<double> initial_slots;
  std::vector<EvalInstr> instrs;
  std::vector<std::uint32_t> args;
  std::vector<ExprNode> exact_exponents;  // copies of Integer and Rational exponent nodes
  std::size_t n_inputs = 0;
  std::uint32_t output_slot = 0;
  // A free symbol that is not an input, or an unregistered function: every run is absent.
  bool unsupported = false;

  std::size_t slot_count() const noexcept { return initial_slots.size(); }
};

// The program of `root` with `inputs` in slots 0 .. n - 1 (an input that is not a Symbol keeps
// its slot but is never read; of two equal inputs the later one is read). Absent when the DAG
// reachable through sums, products, powers and function arguments holds a Piecewise,
// Predicate, Forall, Exists, BigO or RootSum node, or would exceed a 32-bit limit. The walk
// ticks the thread's budget and polls cancellation: a stop is returned in place of the program,
// except that inside a BudgetStopScope a wall-clock or cancellation stop throws BudgetStop
// (numeric/eval_common.hpp).
std::expected<std::optional<EvalProgram>, BudgetTimeError> build_program(ExprId root, std::span<const ExprId> inputs,
                                                                         const ExprPool& pool);

// The program of several expressions over one input list, for vector-valued functions: one
// walk of their joint DAG, one slot per distinct node, so a subexpression that several roots
// share is computed once per run. outputs[k] is the slot of roots[k]. Absent and stopped as
// build_program.
struct VectorProgram {
  EvalProgram program;
  std::vector<std::uint32_t> outputs;
};
std::expected<std::optional<VectorProgram>, BudgetTimeError> build_vector_program(std::span<const ExprId> roots,
                                                                                 std::span<const ExprId> inputs,
                                                                                 const ExprPool& pool);

// Runs the program over `slots` (at least slot_count() long, holding initial_slots with the
// inputs written over slots 0 .. n_inputs - 1). Absent when the program is unsupported or a
// function has no value for its operands; non-finite values flow through. A run counts its
// instructions on the thread's work meter, which throws BudgetStop past the budget inside a
// BudgetStopScope (budget/poll.hpp): a run has no channel for stops, and a caller's loop of runs
// is polled.
// vector_program_run, program_run_batch and program_fix_inputs (which leaves the program as it
// was when stopped) do the same.
std::optional<double> program_run(const EvalProgram& program, std::span<double> slots);

// Specialises a program for runs in which only inputs 0 .. n_varying - 1 change: the others
// hold `inputs` (as many as the program's inputs), and every instruction that reads no varying
// input, directly or through another, is run once here, its value written into initial_slots
// and the instruction dropped. program_run then gives the same values as before with the same
// inputs, doing only the arithmetic that depends on the varying ones; where a dropped
// instruction has no value every run would be absent, and the program becomes unsupported.
void program_fix_inputs(EvalProgram& program, std::span<const double> inputs, std::size_t n_varying);

// For each i < out.size(): row (row_offset + i) of the columns (column j holds input j) is
// evaluated and its value, or NaN when absent, written to out[i]. One scratch buffer serves
// all rows. Columns shorter than row_offset + out.size(), or more columns than slots, are the
// fatal assertion "program_run_batch: columns do not cover the rows".
// Runs a vector program over `slots` (as program_run) and writes the value of root k to out[k]
// (out as long as the root list). A function without a value for its operands gives NaN to
// its node and to what depends on it; false, with nothing written, when the program is
// unsupported.
bool vector_program_run(const VectorProgram& program, std::span<double> slots, std::span<double> out);

void program_run_batch(const EvalProgram& program, std::span<const double* const> columns, std::size_t column_length,
                       std::span<double> out, std::size_t row_offset);

}  // namespace talvoro
