/*
 * Turns an expression and its ordered input symbols into a callable numeric function and runs it
 * at one point, over columns, or over columns split across the worker pool. Compilation first
 * refuses expressions with unbound symbols, then picks native code or the interpreter, whose own
 * last resort evaluates over copied nodes. The batch entry points check shapes first, and then
 * run_range hands each chunk to whichever backend the function holds. Per-thread state is limited
 * to a parked error, which links a failed compile to a later take, and a scratch buffer for
 * single-point runs.
 */
#include "jit/compiled_fn.hpp"

#include <atomic>
#include <limits>
#include <mutex>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "budget/cancel.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "kernel/worker_pool.hpp"
#include "numeric/services.hpp"

namespace talvoro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- per-thread state

struct ParkedSlot {
  std::optional<UnboundSymbolsError> error;
  bool busy = false;
};
thread_local ParkedSlot t_parked;

// Exclusive access to the thread's parked-error slot.
class ParkedAccess {
 public:
  // Two accesses alive at once on one thread end the process, so every holder must go out of scope
  // before other code on the thread touches the slot.
  ParkedAccess() {
    if (t_parked.busy) fatal("unbound-symbols slot accessed while in use");
    t_parked.busy = true;
  }
  ~ParkedAccess() { t_parked.busy = false; }
  std::optional<UnboundSymbolsError>& slot() { return t_parked.error; }
};

// The single-point scratch buffer of the interpreter, moved out for the length of a call.
thread_local std::vector<double> t_scratch;

// Cancellation is tested before the budget tick, so a cancelled run reports Cancelled even if its
// budget has run out as well.
std::expected<void, BudgetTimeError> checkpoint_now() {
  if (is_cancelled()) return std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
  return budget_tick();
}

}  // namespace

// ---------------------------------------------------------------- the fallback evaluator

std::expected<double, BudgetTimeError> FallbackEvaluator::operator()(std::span<const double> values) const {
  F64Bindings bindings;
  const std::size_t n = std::min(values.size(), symbol_ids_.size());
  for (std::size_t i = 0; i < n; ++i) bindings[symbol_ids_[i]] = values[i];
  F64Memo memo;
  auto v = eval_f64_into_memo(root_, bindings, node_table_, memo);
  // Two layers of failure: the outer error is a stop and must reach the caller, while an empty
  // inner optional only means the expression has no value here and becomes NaN.
  if (!v) return std::unexpected(v.error());
  return *v ? **v : kNaN;
}

// ---------------------------------------------------------------- compile_expr

std::string UnboundSymbolsError::message() const {
  std::string text = fmt::format(
      "cannot compile: the expression depends on symbol{} {} that the input list does not bind, so the compiled "
      "function would have no value at any point",
      names.size() == 1 ? "" : "s", fmt::join(names, ", "));
  if (!same_name.empty())
    text += fmt::format(" ({} appears in the input list, but as a different symbol: same name, different domain)",
                        fmt::join(same_name, ", "));
  return text;
}

std::optional<std::string_view> UnboundSymbolsError::remediation() const noexcept {
  return remediation_for_code("E-JIT-005");
}

std::optional<UnboundSymbolsError> take_unbound_symbols_error() {
  ParkedAccess access;
  std::optional<UnboundSymbolsError> out = std::move(access.slot());
  // Moving from an optional leaves it engaged, so without this reset a second take would return a
  // hollow error instead of nothing.
  access.slot().reset();
  return out;
}

std::expected<std::optional<UnboundSymbolsError>, BudgetTimeError> check_unbound_symbols(
    ExprId root, std::span<const ExprId> inputs, const ExprPool& pool) {
  IdMap<bool> input_symbols;
  absl::flat_hash_set<std::string_view> input_names;
  for (const ExprId id : inputs) {
    if (pool.kind(id) != NodeKind::Symbol) continue;
    input_symbols[id] = true;
    input_names.insert(pool.symbol_name(id));
  }
  // Scopes: each binds one symbol and points to its parent (kNoScope at the top).
  constexpr std::uint32_t kNoScope = 0xFFFFFFFFu;
  // Scopes form a tree linked by index into a vector that only grows, so indices held on the stack
  // stay valid when it reallocates. Sibling quantifiers share their parent's chain without copying
  // it.
  struct Scope {
    ExprId var;
    std::uint32_t parent;
  };
  std::vector<Scope> scopes;
  // The key includes the scope because one shared node can be bound in one place and free in
  // another. In a sum of x and a Forall over x, the node x is visited once with no scope, where it
  // is free, and once under scope 0, where it is bound.
  absl::flat_hash_set<std::pair<ExprId, std::uint32_t>> seen;
  std::vector<std::pair<ExprId, std::uint32_t>> stack{{root, kNoScope}};
  std::vector<std::string> names;
  absl::flat_hash_set<std::string_view> name_set;
  detail::WalkCheckpoint checkpoint;
  while (!stack.empty()) {
    const auto [id, scope] = stack.back();
    stack.pop_back();
    // Pairs are marked when popped, not when pushed, so the same pair may sit on the stack twice;
    // the repeat is dropped here before it costs a checkpoint step.
    if (!seen.emplace(id, scope).second) continue;
    if (!checkpoint.step()) return std::unexpected(checkpoint.take_stop());
    if (input_symbols.contains(id)) continue;
    const NodeKind k = pool.kind(id);
    const std::span<const ExprId> args = pool.args(id);
    switch (k) {
      case NodeKind::Symbol: {
        const std::string_view name = pool.symbol_name(id);
        // The constant is recognised by name alone, so any symbol called pi passes.
        if (name == "pi") break;
        bool bound = false;
        // Climbs from the innermost scope outwards and compares ids, not names: a quantified
        // symbol does not bind another symbol that merely shares its name.
        for (std::uint32_t s = scope; s != kNoScope && !bound; s = scopes[s].parent) bound = scopes[s].var == id;
        // Distinct symbols with equal names are reported once. The error needs owned strings,
        // while the set can work on views of the pool's names.
        if (!bound && name_set.insert(name).second) names.emplace_back(name);
        break;
      }
      case NodeKind::Forall:
      case NodeKind::Exists:
        // The bound variable goes into the scope and is never pushed as a node, so a binder by
        // itself is not reported as unbound. Only the body is walked, under the new scope.
        scopes.push_back({args[0], scope});
        stack.emplace_back(args[1], static_cast<std::uint32_t>(scopes.size() - 1));
        break;
      case NodeKind::RootSum: {
        // Both args[0] and args[2] are walked with args[1] bound. Pushing args[2] first makes
        // args[0] come off the stack first.
        scopes.push_back({args[1], scope});
        const auto inner = static_cast<std::uint32_t>(scopes.size() - 1);
        stack.emplace_back(args[2], inner);
        stack.emplace_back(args[0], inner);
        break;
      }
      default:
        // Pushed in reverse so that children are popped left to right, which fixes the order of
        // names in the message: for operands a, b the stack receives b then a, and a is reported
        // first.
        for (std::size_t i = args.size(); i-- > 0;) stack.emplace_back(args[i], scope);
    }
  }
  if (names.empty()) return std::optional<UnboundSymbolsError>();
  UnboundSymbolsError e;
  // An input symbol itself was skipped during the walk, so a name found in both places must belong
  // to a different symbol. This has to run before names is moved away below.
  for (const std::string& n : names)
    if (input_names.contains(n)) e.same_name.push_back(n);
  e.names = std::move(names);
  return std::optional<UnboundSymbolsError>(std::move(e));
}

namespace {

// The nodes reachable through operand edges (the children of Add, Mul, Pow, Func, BigO), each
// once; f(id) returns false to stop early.
template <class F>
std::expected<void, BudgetTimeError> for_each_operand_node(std::span<const ExprId> roots, const ExprPool& pool, F&& f) {
  IdMap<bool> seen;
  std::vector<ExprId> stack;
  // Nodes are marked when pushed, so each enters the stack at most once and repeated roots are
  // visited once.
  for (const ExprId root : roots)
    if (seen.try_emplace(root, true).second) stack.push_back(root);
  detail::WalkCheckpoint checkpoint;
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!checkpoint.step()) return std::unexpected(checkpoint.take_stop());
    // An early stop by f returns success, just like a full walk; a caller that needs to know the
    // difference must keep its own flag, as native_exponents_exact does.
    if (!f(id)) return {};
    switch (pool.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
      case NodeKind::BigO:
        for (const ExprId c : pool.args(id))
          if (seen.try_emplace(c, true).second) stack.push_back(c);
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

std::expected<std::size_t, BudgetTimeError> dag_node_count(std::span<const ExprId> roots, const ExprPool& pool) {
  std::size_t n = 0;
  auto r = for_each_operand_node(roots, pool, [&](ExprId) {
    ++n;
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return n;
}

std::expected<CompiledFn, BudgetTimeError> build_interpreter_fn(ExprId root, std::span<const ExprId> inputs,
                                                                const ExprPool& pool) {
  auto program = build_program(root, inputs, pool);
  if (!program) return std::unexpected(program.error());
  // An empty optional, unlike an error, means that no program can represent the expression, and
  // control goes on to the snapshot.
  if (*program) {
    CompiledFn f{CompiledFn::Interpreter{std::move(**program)}, inputs.size(), false};
    return f;
  }
  // The snapshot follows every child a value or a condition needs; quantifiers, BigO and root
  // sums are copied without their contents, which the evaluator never reads.
  NodeSnapshot snap;
  std::vector<ExprId> stack{root};
  detail::WalkCheckpoint checkpoint;
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    // A node can be pushed by several parents before it is copied, so the test is repeated here.
    if (snap.contains(id)) continue;
    if (!checkpoint.step()) return std::unexpected(checkpoint.take_stop());
    snap.insert(pool, id);
    switch (pool.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func:
      case NodeKind::Piecewise:
      case NodeKind::Predicate:
        for (const ExprId c : pool.args(id))
          if (!snap.contains(c)) stack.push_back(c);
        break;
      default:
        break;
    }
  }
  // All inputs are kept, even those that are not symbols, so that position i in this list still
  // matches value i of a call.
  IdList ids(inputs.begin(), inputs.end());
  return CompiledFn{CompiledFn::Boxed{FallbackEvaluator(std::move(ids), std::move(snap), root)}, inputs.size(), false};
}

std::expected<bool, BudgetTimeError> native_exponents_exact(ExprId root, const ExprPool& pool) {
  // Native code receives exponents as f64: an exact integer exponent that f64 cannot hold
  // keeps the program, which evaluates it exactly.
  bool representable = true;
  // Returning the flag ends the walk at the first exponent that does not fit, so a later one that
  // fits cannot overwrite a false result. For example, 9007199254740992 (2^53) fits an f64, but
  // 9007199254740993 does not. Exponents that are not integer literals leave the flag as it was.
  auto walk = for_each_operand_node(std::span<const ExprId>(&root, 1), pool, [&](ExprId id) {
    if (pool.kind(id) != NodeKind::Pow) return true;
    const ExprId e = pool.pow_exp(id);
    if (pool.kind(e) == NodeKind::Integer) {
      const IntRef n = pool.integer(e);
      representable = integer_f64_exact(n.mpz());
    } else if (pool.kind(e) == NodeKind::Rational && pool.rational(e).is_integer()) {
      representable = integer_f64_exact(mpq_numref(pool.rational(e).get()));
    }
    return representable;
  });
  if (!walk) return std::unexpected(walk.error());
  return representable;
}

std::expected<CompiledFnRef, CompileFailure> compile_expr(ExprId root, std::span<const ExprId> inputs,
                                                          const ExprPool& pool, const CompileOptions& options) {
  {
    // Clears any error left by an earlier compile, so that a later take sees only this call's. The
    // braces end this access before the one taken on failure below; overlapping them would be
    // fatal.
    ParkedAccess access;
    access.slot().reset();
  }
  auto unbound = check_unbound_symbols(root, inputs, pool);
  if (!unbound) return std::unexpected(CompileFailure(unbound.error()));
  if (*unbound) {
    // The message is built before the error is moved into the slot, since it reads the names.
    JitError e(JitError::Kind::UnsupportedNode, (*unbound)->message());
    ParkedAccess access;
    access.slot() = std::move(**unbound);
    return std::unexpected(CompileFailure(std::move(e)));
  }

  bool try_native = options.mode == CompileMode::Compile;
  // Size limits first, then expected use, then size again. With 9000 nodes native code is ruled
  // out whatever the expected count; with 40 nodes it is chosen for 20 expected evaluations but
  // not when no count is given; with 65 nodes it is chosen even for 5. An explicit Compile mode
  // skips all of this, including the node limit.
  if (options.mode == CompileMode::Auto) {
    auto count = dag_node_count(root, pool);
    if (!count) return std::unexpected(CompileFailure(count.error()));
    if (*count > kStoppableNativeMaxNodes) try_native = false;
    else if (options.expected_evals && *options.expected_evals >= 17) try_native = true;
    else try_native = *count > 64;
  }
  if (try_native) {
    auto exact = native_exponents_exact(root, pool);
    if (!exact) return std::unexpected(CompileFailure(exact.error()));
    const bool representable = *exact;
    if (representable) {
      // The JitError is dropped and control falls through to the interpreter. A stop met inside
      // jit_compile also arrives as a JitError, so it takes the same path.
      auto code = jit_compile(root, inputs, pool);
      if (code) {
        auto f = std::make_shared<CompiledFn>();
        f->backend = CompiledFn::Native{std::move(*code)};
        f->n_inputs = inputs.size();
        f->native = true;
        return CompiledFnRef(std::move(f));
      }
    }
  }
  auto f = build_interpreter_fn(root, inputs, pool);
  if (!f) return std::unexpected(CompileFailure(f.error()));
  return CompiledFnRef(std::make_shared<CompiledFn>(std::move(*f)));
}

// ---------------------------------------------------------------- calls

namespace {

double run_interpreter_point(const EvalProgram& p, std::span<const double> inputs) {
  // While the buffer is moved out, a nested call on this thread finds an empty vector and makes
  // its own copy instead of overwriting this one.
  std::vector<double> buf = std::move(t_scratch);
  // Matching sizes allow reuse without allocating, even if another program used the buffer last,
  // because every slot is overwritten. The inputs then go over the leading slots, so this copy
  // must come first.
  if (buf.size() == p.initial_slots.size()) std::copy(p.initial_slots.begin(), p.initial_slots.end(), buf.begin());
  else buf = p.initial_slots;
  std::copy(inputs.begin(), inputs.end(), buf.begin());
  const std::optional<double> v = program_run(p, buf);
  t_scratch = std::move(buf);
  return v ? *v : kNaN;
}

// Evaluates points [begin, end) of the columns into out[begin, end).
using PointerTable = absl::InlinedVector<const double*, 8>;
using Row = absl::InlinedVector<double, 8>;

// The caller supplies table and row, each with one entry per input, so that a sequential batch
// allocates them once for all its chunks.
std::expected<void, BudgetTimeError> run_range(const CompiledFn& f, std::span<const std::span<const double>> columns,
                                               std::span<double> out, std::size_t begin, std::size_t end,
                                               PointerTable& table, Row& row) {
  if (begin >= end) return {};
  if (const auto* in = std::get_if<CompiledFn::Interpreter>(&f.backend)) {
    // The program takes whole columns plus the offset begin, whereas native code counts from zero
    // and needs pointers already advanced. For the chunk [2048, 4096), the program gets the column
    // starts and begin = 2048; native code gets starts + 2048 and a count of 2048. Shifting in
    // both ways would read the wrong points.
    for (std::size_t j = 0; j < columns.size(); ++j) table[j] = columns[j].data();
    program_run_batch(in->program, std::span<const double* const>(table.data(), table.size()), out.size(),
                      out.subspan(begin, end - begin), begin);
    return {};
  }
  if (const auto* nat = std::get_if<CompiledFn::Native>(&f.backend)) {
    for (std::size_t j = 0; j < columns.size(); ++j) table[j] = columns[j].data() + begin;
    nat->code.bulk(table.data(), static_cast<std::int64_t>(f.n_inputs), out.data() + begin,
                   static_cast<std::int64_t>(end - begin));
    return {};
  }
  const FallbackEvaluator& ev = std::get<CompiledFn::Boxed>(f.backend).evaluator;
  for (std::size_t i = begin; i < end; ++i) {
    for (std::size_t j = 0; j < columns.size(); ++j) row[j] = columns[j][i];
    auto v = ev(std::span<const double>(row.data(), row.size()));
    // A stop leaves the points before i already written to out, and the rest of the range
    // untouched.
    if (!v) return std::unexpected(v.error());
    out[i] = *v;
  }
  return {};
}

std::optional<CallError> check_columns(const CompiledFn& f, std::span<const std::span<const double>> columns,
                                       std::size_t n) {
  if (columns.size() != f.n_inputs)
    return CallError::shape(fmt::format("expected {} input arrays, got {}", f.n_inputs, columns.size()));
  for (const auto& c : columns)
    if (c.size() != n) return CallError::shape("all input arrays must have the same length");
  return std::nullopt;
}

}  // namespace

std::expected<double, CallError> compiled_fn_call(const CompiledFn& f, std::span<const double> inputs) {
  // Must come before any backend runs: the native scalar entry reads inputs at fixed offsets and
  // never looks at the count it is passed.
  if (inputs.size() != f.n_inputs)
    return std::unexpected(CallError::shape(fmt::format("expected {} inputs, got {}", f.n_inputs, inputs.size())));
  if (const auto* nat = std::get_if<CompiledFn::Native>(&f.backend))
    return nat->code.scalar(inputs.data(), static_cast<std::int64_t>(inputs.size()));
  if (const auto* in = std::get_if<CompiledFn::Interpreter>(&f.backend))
    return run_interpreter_point(in->program, inputs);
  auto v = std::get<CompiledFn::Boxed>(f.backend).evaluator(inputs);
  if (!v) return std::unexpected(CallError(v.error()));
  return *v;
}

std::expected<void, CallError> compiled_fn_call_batch(const CompiledFn& f,
                                                      std::span<const std::span<const double>> columns,
                                                      std::span<double> out) {
  if (auto e = check_columns(f, columns, out.size())) return std::unexpected(*e);
  PointerTable table(columns.size());
  Row row(f.n_inputs);
  for (std::size_t begin = 0; begin < out.size(); begin += kBatchChunk) {
    // The first chunk runs without polling, so a batch of up to 2048 points makes no checkpoint
    // here. For 5000 points the chunks start at 0, 2048 and 4096, with polls before the last two.
    if (begin > 0)
      if (auto c = checkpoint_now(); !c) return std::unexpected(CallError(c.error()));
    const std::size_t end = std::min(out.size(), begin + kBatchChunk);
    if (auto r = run_range(f, columns, out, begin, end, table, row); !r) return std::unexpected(CallError(r.error()));
  }
  return {};
}

std::expected<void, CallError> compiled_fn_call_flat(const CompiledFn& f, std::span<const double> flat,
                                                     std::span<double> out, std::size_t n_points) {
  // Dividing avoids a product that wraps, and the zero test guards the division. With a 64-bit
  // size, 2 inputs and 2^63 points would multiply to 0 and match an empty flat array; here 2
  // exceeds the quotient 1 and the call is refused.
  const bool overflow = n_points != 0 && f.n_inputs > std::numeric_limits<std::size_t>::max() / n_points;
  if (overflow || flat.size() != f.n_inputs * n_points)
    return std::unexpected(CallError::shape(
        fmt::format("inputs_flat length {} != n_inputs({}) * n_points({})", flat.size(), f.n_inputs, n_points)));
  if (out.size() != n_points) return std::unexpected(CallError::shape("all input arrays must have the same length"));
  std::vector<std::span<const double>> columns(f.n_inputs);
  // With 2 inputs and 3 points, column 0 is flat[0..3) and column 1 is flat[3..6).
  for (std::size_t j = 0; j < f.n_inputs; ++j) columns[j] = flat.subspan(j * n_points, n_points);
  return compiled_fn_call_batch(f, columns, out);
}

std::expected<void, CallError> compiled_fn_call_batch_par(const CompiledFn& f,
                                                          std::span<const std::span<const double>> columns,
                                                          std::span<double> out) {
  if (auto e = check_columns(f, columns, out.size())) return std::unexpected(*e);
  std::atomic<bool> stopped{false};
  std::mutex stop_lock;
  std::optional<BudgetTimeError> stop;
  auto body = [&](std::size_t begin, std::size_t end) {
    // Relaxed order is enough because the flag only saves work; the error itself is protected by
    // the mutex. Skipped chunks leave their part of out unwritten.
    if (stopped.load(std::memory_order_relaxed)) return;
    std::expected<void, BudgetTimeError> r;
    if (is_cancelled()) {
      r = std::unexpected(BudgetTimeError(BudgetTimeError::Cancelled{}));
    } else {
      // Local to the chunk, since bodies may run at the same time and would otherwise overwrite
      // each other's pointers and rows.
      PointerTable table(columns.size());
      Row row(f.n_inputs);
      r = run_range(f, columns, out, begin, end, table, row);
    }
    if (!r) {
      std::lock_guard<std::mutex> g(stop_lock);
      // The first stop recorded is the one reported; later ones from other chunks are discarded.
      if (!stop) stop = r.error();
      stopped.store(true, std::memory_order_relaxed);
    }
  };
  parallel_chunks(out.size(), kBatchChunk, body);
  // Reading stop without the lock requires that parallel_chunks has finished every body before
  // returning, as do the references that body holds to these locals.
  if (stop) return std::unexpected(CallError(*stop));
  return {};
}

// ---------------------------------------------------------------- one-variable evaluation

std::expected<std::optional<double>, BudgetTimeError> univariate_eval_at(UnivariateEvaluator& e, double x) {
  if (e.busy) fatal("UnivariateEvaluator used while in use");
  e.busy = true;
  // Clears the flag on every way out, including an exception, so that a stopped evaluation does
  // not leave the evaluator permanently busy.
  struct Release {
    bool& b;
    ~Release() { b = false; }
  } release{e.busy};
  if (auto* pm = std::get_if<UnivariateEvaluator::ProgramMode>(&e.mode)) {
    // These checks protect the two writes below: entry 0 must exist, and the copy must not run
    // past the end of slots.
    if (pm->input_values.empty() || pm->slots.size() < pm->program.n_inputs ||
        pm->input_values.size() != pm->program.n_inputs)
      fatal("UnivariateEvaluator: inputs do not match the program");
    pm->input_values[0] = x;
    std::copy(pm->input_values.begin(), pm->input_values.end(), pm->slots.begin());
    return program_run(pm->program, pm->slots);
  }
  auto& bm = std::get<UnivariateEvaluator::BindingsMode>(e.mode);
  bm.bindings[e.var] = x;
  // Memoised values depend on x, so the memo must be new at each call; the bindings of the other
  // symbols are kept. A missing value is returned as absent here, not turned into NaN.
  F64Memo memo;
  return eval_f64_memo(e.root, bm.bindings, *e.pool, memo);
}

}  // namespace talvoro
