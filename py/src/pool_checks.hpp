// Pool checks and the depth guard that the bindings of every area share.
//
// Every check runs before the binding hands anything to the core, so a refused call interns
// nothing (apart from integers that an earlier argument of the same call converted; interning
// is idempotent). Pools are compared by the identity of their Python objects (handles.hpp).
//
// Refusals are PoolError E-POOL-001 raised through pool_error (error_conversion.hpp): the text
// is the message alone, beginning with "[E-POOL-001] ".
//
// Convention as in convert.hpp: false (or an empty PyRef) with a Python exception pending.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bind/ref.hpp"
#include "convert.hpp"
#include "handles.hpp"
#include "kernel/expr.hpp"

namespace talvoro::py {

// One labelled argument of check_same_pool, reporting the pools of the expressions it holds
// in order: an Expr its pool; an optional Expr its pool or nothing; the receiver pool object
// itself; a list of Expr the pool of each element; and, for arguments of other shapes (lists
// of pairs or records, objects of other classes that keep their pool), the pool objects the
// caller collected, in element and member order.
class PoolArg {
 public:
  PoolArg(std::string_view label, Borrowed pool_object) noexcept : label_(label), one_(pool_object.get()) {}
  PoolArg(std::string_view label, const ExprView& e) noexcept : label_(label), one_(e.pool) {}
  PoolArg(std::string_view label, const std::optional<ExprView>& e) noexcept
      : label_(label), one_(e ? e->pool : nullptr) {}
  PoolArg(std::string_view label, std::span<const ExprHandle> list) noexcept : label_(label), list_(list) {}
  PoolArg(std::string_view label, std::span<PyObject* const> pools) noexcept : label_(label), pools_(pools) {}

  std::string_view label() const noexcept { return label_; }

  // Calls f(pool object) for every pool reported, in order; stops when f returns false.
  template <class F>
  bool for_each_pool(F&& f) const {
    if (one_ != nullptr && !f(one_)) return false;
    for (const ExprHandle& h : list_)
      if (!f(h.pool.get())) return false;
    for (PyObject* p : pools_)
      if (p != nullptr && !f(p)) return false;
    return true;
  }

 private:
  std::string_view label_;
  PyObject* one_ = nullptr;
  std::span<const ExprHandle> list_;
  std::span<PyObject* const> pools_;
};

// The first pool reported becomes the reference; the first later pool that differs is
// refused with "[E-POOL-001] {function}(): {differing} belongs to a different ExprPool than
// {reference}", or "[E-POOL-001] {function}(): the elements of {label} belong to different
// ExprPools" when both descriptions are the same. Arguments that report nothing take no part.
bool check_same_pool(std::string_view function, std::span<const PoolArg> args);
inline bool check_same_pool(std::string_view function, std::initializer_list<PoolArg> args) {
  return check_same_pool(function, std::span<const PoolArg>(args.begin(), args.size()));
}

// How a label reads in a refusal: "self"/"slf" is "the pool it was called on", "self.*" and
// "slf.*" are "the receiver", any other label is `label` with its leading "r#" removed.
std::string describe_pool_arg(std::string_view label);

// `arg` as an Expr of `pool` ("'{}' object cannot be converted to 'Expr'" for anything else);
// an Expr of another pool is refused with "[E-POOL-001] {function}(): {name} belongs to a
// different ExprPool than the expression".
bool check_expr_in_pool(Borrowed arg, Borrowed pool, std::string_view function, std::string_view name, ExprView& out);

// An Expr of `pool`, or an integer of any size interned in it. An Expr of another pool:
// "[E-POOL-001] {name} belongs to a different ExprPool than the term"; anything else:
// TypeError "{name} must be an talvoro Expr or an int, got {type}".
bool expr_or_int_arg(Borrowed pool, Borrowed arg, std::string_view name, ExprId& out);

// The refusal of an Expr of another pool by the conversions below.
inline constexpr std::string_view kMixedPoolsMessage =
    "[E-POOL-001] expressions belong to different ExprPool instances; combine only symbols and values created "
    "from the same pool";

// An Expr of `pool`, a Python number (py_number_to_expr), or anything py_index_to_integer
// reads (so a numeric string is an integer, and any other object is its OverflowError).
bool expr_like_in_pool(Borrowed pool, Borrowed arg, ExprId& out);

// The operand of an arithmetic operator: an Expr of `pool`, or a Python number. NoNumber lets
// the operator return NotImplemented.
NumberOutcome number_operand_in_pool(Borrowed pool, Borrowed operand, ExprId& out);

// The ids of a constructor's extracted Expr list, all of which must come from `pool`:
// "[E-POOL-001] pool.{method}(): argument {index} belongs to a different ExprPool", with the
// constructor remediation.
bool pool_arg_ids(Borrowed pool, std::span<const ExprHandle> args, std::string_view method, IdList& out);

// Func {name, [x]} interned in x's pool: the one-argument application of the function
// constructors. Checks neither the name's arity nor the depth.
ExprView pool_func_node(std::string_view name, const ExprView& x);

// A bound or point of `pool` in the spelling of the infinities that every engine reads: each
// symbol named "∞" becomes pos_infinity (canonical_infinities), so that pool.symbol("∞") means
// +∞ to integrate_definite, the sums and products, limit and series alike, as it does to the
// limit engine. The walk is stopped only by a budget or cancellation: then the
// BudgetExceededError is raised and false returned.
bool canonical_bound(const ExprPool& pool, ExprId& id);

// The depth guard. A node deeper than the limit would overflow the stack of the engines that
// recurse over expressions; the check reads the depth recorded at interning, one slot read per
// id, and never walks the expression.
inline constexpr std::uint32_t kDepthLimit = 2048;
struct DepthRefusal {
  std::uint32_t depth;
  std::uint32_t limit;
  friend bool operator==(const DepthRefusal&, const DepthRefusal&) = default;
};
std::optional<DepthRefusal> check_depth(const ExprPool& pool, ExprId id);
// The refusal of the first id, in order, that fails.
std::optional<DepthRefusal> check_depth_all(const ExprPool& pool, std::span<const ExprId> ids);
// Raises the DepthLimitError (E-DEPTH-001) of a refusal.
PyRef raise_depth_refusal(const DepthRefusal& refusal);

// The depth guard of the bindings that check depth before a core call: the node `id` of the
// ExprPool object `pool_obj` passes when its depth is at most 2048; otherwise the
// DepthLimitError is raised and false returned.
bool guard_expr_depth(Borrowed pool_obj, ExprId id);
// The same for every id in order: the first refusal is raised and false returned.
bool guard_depth_all(const ExprPool& pool, std::span<const ExprId> ids);

}  // namespace talvoro::py
