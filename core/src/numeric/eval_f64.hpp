// f64 evaluation of expressions under symbol bindings, memoised over the DAG.
//
// One evaluator reads the pool; its twin reads a NodeSnapshot (copies of the nodes), for the
// fallback backend of compiled functions, which outlives nothing of the pool. Values are
// present or absent: a free symbol without a binding (other than "pi"), an unsupported node
// kind, an unregistered function, a wrong argument count and a primitive without an f64 rule
// make the value absent; IEEE infinities and NaN are values. Only eval_expr_f64 tells an
// absent value from a non-finite one.
//
// Every shared subexpression is evaluated once per memo (absent results are not stored).
// The walks use an explicit stack, so the depth of an expression is bounded by memory only,
// on any thread. They tick the thread's budget and poll cancellation every 1024 nodes, and count
// every node on the thread's work meter (numeric/eval_common.hpp): a stop is returned in place
// of the value, except that inside a BudgetStopScope a wall-clock or cancellation stop throws
// BudgetStop.
//
// Predicates are three-valued. A relation reads its first two operands, `Not` its first; a
// predicate with fewer operands than its kind reads is undecided.
#pragma once

#include <expected>
#include <optional>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "numeric/eval_common.hpp"

namespace talvoro {

class ExprPool;

// The value of `id`; reads the pool, fills `memo`.
std::expected<std::optional<double>, BudgetTimeError> eval_f64_memo(ExprId id, const F64Bindings& bindings,
                                                                    const ExprPool& pool, F64Memo& memo);

// The truth of `id`: a decided constant predicate first (eval_const_predicate), then the
// relations on their f64 operands (a NaN makes every relation false but Ne), And, Or, Not,
// True, False; undecided for a node that is not a predicate.
std::expected<Truth, BudgetTimeError> eval_predicate_f64(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                                                         F64Memo& memo);

// The failure of eval_expr_f64.
struct F64EvalFailure {
  // OutOfRange: a finite value beyond the range of doubles (eval_expr_f64_wide only).
  enum class Kind : std::uint8_t { NotEvaluable = 0, NonFinite = 1, Stopped = 2, OutOfRange = 3 };
  Kind kind;
  std::optional<BudgetTimeError> stop;  // for Stopped
};

// One evaluation with a fresh memo: the finite value, NotEvaluable when absent, NonFinite for an
// infinity or NaN, Stopped with the budget's stop.
std::expected<double, F64EvalFailure> eval_expr_f64(ExprId id, const F64Bindings& bindings, const ExprPool& pool);

// eval_expr_f64 where the doubles stay in range. Where an intermediate value leaves it (an
// infinity or NaN, or an underflow: a subnormal value, or 0 from a product, power, function or
// literal that is not 0 — sinh(800)/cosh(800), log(e¹⁰⁰⁰), 10⁴⁰⁰/10³⁹⁹, cosh(1000) − sinh(1000)),
// the value is enclosed in balls with MPFR's exponent range at rising precision, the bindings
// taken as the exact numbers they are, until every point of the enclosure rounds to the same
// double, which is the result. OutOfRange when the enclosure lies beyond the largest double.
// Where the balls give no such enclosure (a pole, a function without balls, a bound NaN) the
// double evaluation's own outcome stands; a stop inside the balls is parked in the thread's
// pending budget slot (budget/budget.hpp) and reported as Stopped without a time error.
std::expected<double, F64EvalFailure> eval_expr_f64_wide(ExprId id, const F64Bindings& bindings, const ExprPool& pool);

// One evaluation with a fresh memo and no finiteness test.
std::expected<std::optional<double>, BudgetTimeError> eval_f64_opt(ExprId id, const F64Bindings& bindings,
                                                                   const ExprPool& pool);

// Copies of the nodes reachable from a root, for evaluation without the pool.
class NodeSnapshot {
 public:
  struct Entry {
    ExprNode node;
    IdList children;  // the node's children in the pool's field order (ExprPool::args)
  };
  // Adds a copy of the node `id` of `pool`; a second insert of an id keeps the first copy.
  void insert(const ExprPool& pool, ExprId id);
  const Entry* find(ExprId id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  bool contains(ExprId id) const { return nodes_.contains(id); }
  std::size_t size() const noexcept { return nodes_.size(); }

 private:
  IdMap<Entry> nodes_;
};

// The twin of eval_f64_memo over a snapshot: a missing id has no value; Symbol to Piecewise
// follow the pool rules (a Piecewise condition by eval_relation_snapshot), and Predicate,
// Forall, Exists, BigO and RootSum give absent.
std::expected<std::optional<double>, BudgetTimeError> eval_f64_into_memo(ExprId id, const F64Bindings& bindings,
                                                                         const NodeSnapshot& snapshot, F64Memo& memo);
// The truth of a predicate of the snapshot, without the constant pre-decision; a node missing
// or not a Predicate is undecided.
std::expected<Truth, BudgetTimeError> eval_relation_snapshot(ExprId id, const NodeSnapshot& snapshot,
                                                             const F64Bindings& bindings, F64Memo& memo);
// A comparison operand inside eval_relation_snapshot: as eval_f64_into_memo, but a Piecewise
// operand has no value.
std::expected<std::optional<double>, BudgetTimeError> eval_operand_snapshot(ExprId id, const NodeSnapshot& snapshot,
                                                                            const F64Bindings& bindings, F64Memo& memo);

// The nodes reachable from `root` through operand_ids (children of Add and Mul, base and
// exponent of Pow, arguments of Func, the inner expression of BigO), each once, every node
// after its operands and the operands first to last; the root last.
std::expected<IdList, BudgetTimeError> topo_order(ExprId root, const ExprPool& pool);

}  // namespace talvoro
