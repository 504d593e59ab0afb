// Compiled functions: an expression and an ordered list of input symbols turned into a
// numeric function of n_inputs f64 arguments, called at one point or over many.
//
// Three backends: native code (jit/native.hpp), the evaluation program
// (numeric/program.hpp), and, for what the program cannot hold (piecewise expressions,
// predicates, quantifiers, BigO, root sums), the fallback evaluator over copies of the
// expression's nodes. compile_expr chooses by mode and size; a failure of native code
// generation silently gives the program instead. The only compile error is an expression that
// depends on a symbol the inputs do not bind (E-JIT-005); a stop of the thread's budget or of
// cancellation met on the walks is returned as such (inside a BudgetStopScope a wall-clock or
// cancellation stop throws BudgetStop, as in the evaluators: numeric/eval_common.hpp).
//
// Calls report no mathematical errors: a point where the expression has no value gives NaN.
// A wrong number of values or columns and columns of the wrong length are refused before any
// code runs (CallError::Shape, with the texts below); batch loops poll cancellation between
// chunks of 2048 points (and the sequential ones tick the caller's budget there).
//
// A CompiledFn is immutable and shared by atomically counted handles; any number of threads may
// call it at once. Its native code is freed with its last handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "jit/native.hpp"
#include "kernel/expr.hpp"
#include "numeric/eval_f64.hpp"
#include "numeric/program.hpp"

namespace talvoro {

class ExprPool;

enum class CompileMode : std::uint8_t { Interpret = 0, Compile = 1, Auto = 2 };

struct CompileOptions {
  std::optional<std::uint64_t> expected_evals;
  CompileMode mode = CompileMode::Auto;
  friend bool operator==(const CompileOptions&, const CompileOptions&) = default;
};

// The fallback backend: the input symbols, copies of the expression's nodes and the root.
// Evaluates without the pool: fresh bindings (input i -> value i, the later duplicate winning;
// inputs beyond `values` stay unbound, values beyond the inputs are ignored) and a fresh memo per
// call; NaN where the expression has no value.
class FallbackEvaluator {
 public:
  FallbackEvaluator(IdList symbol_ids, NodeSnapshot node_table, ExprId root)
      : symbol_ids_(std::move(symbol_ids)), node_table_(std::move(node_table)), root_(root) {}
  std::expected<double, BudgetTimeError> operator()(std::span<const double> values) const;
  const NodeSnapshot& node_table() const noexcept { return node_table_; }

 private:
  IdList symbol_ids_;
  NodeSnapshot node_table_;
  ExprId root_;
};

struct CompiledFn {
  struct Native {
    NativeCode code;
  };
  struct Boxed {
    FallbackEvaluator evaluator;
  };
  struct Interpreter {
    EvalProgram program;
  };
  std::variant<Native, Boxed, Interpreter> backend;
  std::size_t n_inputs = 0;
  bool native = false;
};

using CompiledFnRef = std::shared_ptr<const CompiledFn>;

// The refusal of an expression that depends on symbols the inputs do not bind (E-JIT-005).
struct UnboundSymbolsError {
  std::vector<std::string> names;      // each name once
  std::vector<std::string> same_name;  // the names that equal an input symbol's name
  std::string message() const;
  std::string_view code() const noexcept { return "E-JIT-005"; }
  std::optional<std::string_view> remediation() const noexcept;
};

// The failure of compile_expr: the unbound-symbols JitError (whose UnboundSymbolsError is parked
// on the thread), or a stop.
class CompileFailure {
 public:
  CompileFailure(JitError e) : v_(std::move(e)) {}         // NOLINT
  CompileFailure(BudgetTimeError e) : v_(std::move(e)) {}  // NOLINT
  const JitError* jit_error() const noexcept { return std::get_if<JitError>(&v_); }
  const BudgetTimeError* stop() const noexcept { return std::get_if<BudgetTimeError>(&v_); }

 private:
  std::variant<JitError, BudgetTimeError> v_;
};

std::expected<CompiledFnRef, CompileFailure> compile_expr(ExprId root, std::span<const ExprId> inputs,
                                                          const ExprPool& pool, const CompileOptions& options);

// Whether every integer exponent of a power below root is exactly an f64, as native code needs
// (it receives exponents as f64; the program evaluates the others exactly).
std::expected<bool, BudgetTimeError> native_exponents_exact(ExprId root, const ExprPool& pool);

// The UnboundSymbolsError parked by the thread's latest failed compile_expr, taken out.
std::optional<UnboundSymbolsError> take_unbound_symbols_error();

// Nothing, or the unbound symbols of `root` with `inputs`: every Symbol reached through every
// kind of child that is not an input symbol, not "pi" and not bound by an enclosing Forall,
// Exists or RootSum.
std::expected<std::optional<UnboundSymbolsError>, BudgetTimeError> check_unbound_symbols(
    ExprId root, std::span<const ExprId> inputs, const ExprPool& pool);

// The number of distinct nodes reachable from the roots through the children of Add and Mul,
// base and exponent of Pow, the arguments of Func and the inner expression of BigO, the roots
// included.
std::expected<std::size_t, BudgetTimeError> dag_node_count(std::span<const ExprId> roots, const ExprPool& pool);
inline std::expected<std::size_t, BudgetTimeError> dag_node_count(ExprId root, const ExprPool& pool) {
  return dag_node_count(std::span<const ExprId>(&root, 1), pool);
}

// The register allocator places a function in one call that no budget or cancellation reaches,
// and its time grows faster than the size (about 0.1 s at 6 000 nodes, 5 s at 160 000): the
// callers that choose their backend give larger DAGs to the interpreter or the evaluation
// program, whose builds checkpoint.
inline constexpr std::size_t kStoppableNativeMaxNodes = 8192;

// The interpreter backend: the evaluation program, or the fallback evaluator when no program
// can be built.
std::expected<CompiledFn, BudgetTimeError> build_interpreter_fn(ExprId root, std::span<const ExprId> inputs,
                                                                const ExprPool& pool);

// A refused call: the shape of its arguments ("expected {} inputs, got {}", "expected {} input
// arrays, got {}", "all input arrays must have the same length", "inputs_flat length {} !=
// n_inputs({}) * n_points({})"), or a stop of the budget or of cancellation.
class CallError {
 public:
  static CallError shape(std::string text) { return CallError(std::move(text)); }
  CallError(BudgetTimeError stop) : v_(std::move(stop)) {}  // NOLINT
  const std::string* shape_text() const noexcept { return std::get_if<std::string>(&v_); }
  const BudgetTimeError* stop() const noexcept { return std::get_if<BudgetTimeError>(&v_); }

 private:
  explicit CallError(std::string text) : v_(std::move(text)) {}
  std::variant<std::string, BudgetTimeError> v_;
};

inline constexpr std::size_t kBatchChunk = 2048;

std::expected<double, CallError> compiled_fn_call(const CompiledFn& f, std::span<const double> inputs);
// Column j holds input j of every point; every column as long as `out`.
std::expected<void, CallError> compiled_fn_call_batch(const CompiledFn& f, std::span<const std::span<const double>> columns,
                                                      std::span<double> out);
// Column-major inputs: input j of point i at flat[j * n_points + i].
std::expected<void, CallError> compiled_fn_call_flat(const CompiledFn& f, std::span<const double> flat,
                                                     std::span<double> out, std::size_t n_points);
// As compiled_fn_call_batch, in chunks of 2048 points on the process-wide worker pool.
std::expected<void, CallError> compiled_fn_call_batch_par(const CompiledFn& f,
                                                          std::span<const std::span<const double>> columns,
                                                          std::span<double> out);

// The one-variable evaluator that numeric sampling uses: the program of the expression with the
// variable as its first input and every other valued symbol after it, or, when no program can
// be built, the bindings of the other symbols. Belongs to one thread at a time.
struct UnivariateEvaluator {
  struct ProgramMode {
    EvalProgram program;
    std::vector<double> input_values;  // the variable's entry is overwritten at each call
    std::vector<double> slots;         // a copy of the program's initial_slots
  };
  struct BindingsMode {
    F64Bindings bindings;
  };
  const ExprPool* pool = nullptr;
  ExprId root = 0;
  ExprId var = 0;
  std::variant<ProgramMode, BindingsMode> mode;
  bool busy = false;
};

// The value of the root with the variable at x; absent where it has none.
std::expected<std::optional<double>, BudgetTimeError> univariate_eval_at(UnivariateEvaluator& e, double x);

}  // namespace talvoro
