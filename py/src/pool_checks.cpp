/*
 * Guards the boundary between Python arguments and core expression ids: it confirms that operands
 * belong to the expected pool, turns plain numbers into expressions of that pool, and refuses
 * expressions nested too deeply. Pools are compared by the identity of their Python object, and an
 * id may be used only after that comparison, since it is meaningful in its own pool alone. The
 * bool functions report failure as false with a Python exception raised, whereas check_depth and
 * check_depth_all merely return the refusal and leave raising it to the caller.
 */
#include "pool_checks.hpp"

#include <fmt/format.h>

#include "bind/error.hpp"
#include "derived_result.hpp"
#include "error_conversion.hpp"
#include "budget/budget.hpp"
#include "exceptions.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro::py {

// Turns an argument label into words for an error message: "self" names the pool itself, "self.x"
// the receiver, and "r#type" becomes `type` in backquotes.
std::string describe_pool_arg(std::string_view label) {
  if (label == "self" || label == "slf") return "the pool it was called on";
  if (label.starts_with("self.") || label.starts_with("slf.")) return "the receiver";
  while (label.starts_with("r#")) label.remove_prefix(2);
  return fmt::format("`{}`", label);
}

// The first pool met becomes the reference for all later ones, and arguments that yield no pool
// pass. With poly from one pool and var from another, real_roots reports that `var` belongs to a
// different ExprPool than `poly`.
bool check_same_pool(std::string_view function, std::span<const PoolArg> args) {
  PyObject* reference = nullptr;
  std::string_view reference_label;
  std::string_view differing_label;
  bool differs = false;
  for (const PoolArg& arg : args) {
    arg.for_each_pool([&](PyObject* pool) {
      if (reference == nullptr) {
        reference = pool;
        reference_label = arg.label();
        return true;
      }
      if (pool == reference) return true;
      differs = true;
      differing_label = arg.label();
      return false;
    });
    // Stopping here keeps the first mismatch as the one reported; a later argument would otherwise
    // overwrite its label.
    if (differs) break;
  }
  if (!differs) return true;
  const std::string first = describe_pool_arg(differing_label);
  const std::string second = describe_pool_arg(reference_label);
  // Equal descriptions mean that the clash lies within one argument, such as a list of mixed
  // expressions, or between two parts of the receiver. Saying that something differs from itself
  // would be confusing, so the elements are blamed instead.
  const std::string sentence = first != second
                                   ? fmt::format("{} belongs to a different ExprPool than {}", first, second)
                                   : fmt::format("the elements of {} belong to different ExprPools", first);
  bind::raise_instance(pool_error(fmt::format("[E-POOL-001] {}(): {}", function, sentence)));
  return false;
}

// out is filled before the pools are compared, so it holds a foreign expression after a mismatch.
// Use it only when the result is true.
bool check_expr_in_pool(Borrowed arg, Borrowed pool, std::string_view function, std::string_view name, ExprView& out) {
  if (!bind::from_py(arg, out)) return false;
  if (out.pool == pool.get()) return true;
  bind::raise_instance(pool_error(
      fmt::format("[E-POOL-001] {}(): {} belongs to a different ExprPool than the expression", function, name)));
  return false;
}

bool expr_or_int_arg(Borrowed pool, Borrowed arg, std::string_view name, ExprId& out) {
  if (is_expr(arg)) {
    const ExprView e = expr_view(arg);
    if (e.pool == pool.get()) {
      out = e.id;
      return true;
    }
    bind::raise_instance(pool_error(fmt::format("[E-POOL-001] {} belongs to a different ExprPool than the term", name)));
    return false;
  }
  BigInt n;
  if (!py_int_to_integer(arg, n)) {
    // Only a TypeError is replaced by the message naming the parameter. Other failures stay
    // pending unchanged, so that they are not disguised as a wrong type.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    PyRef type_text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(arg.get()))));
    if (!type_text) return false;
    // A string_view need not end in a null byte, so the name is converted with its length before
    // being passed to the format call. For a str argument the message ends in "got <class 'str'>".
    PyRef name_text = bind::new_str(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!name_text) return false;
    PyRef message =
        PyRef::steal(PyUnicode_FromFormat("%U must be an talvoro Expr or an int, got %U", name_text.get(), type_text.get()));
    // If building the message failed, that failure is already pending and is left in place.
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return false;
  }
  out = integer_to_expr(core_pool(pool), std::move(n));
  return true;
}

// Tries an expression first, then a derived result, then a number, and last an integer. The first
// two carry a pool and must match; numbers have none and are created in the given pool.
bool expr_like_in_pool(Borrowed pool, Borrowed arg, ExprId& out) {
  if (is_expr(arg)) {
    const ExprView e = expr_view(arg);
    if (e.pool == pool.get()) {
      out = e.id;
      return true;
    }
    bind::raise_instance(pool_error(kMixedPoolsMessage));
    return false;
  }
  if (is_derived_result(arg)) {  // stands for its value
    const DerivedRecord& r = derived_record(arg);
    if (r.pool.get() == pool.get()) {
      out = r.value;
      return true;
    }
    bind::raise_instance(pool_error(kMixedPoolsMessage));
    return false;
  }
  const ExprPool& core = core_pool(pool);
  switch (py_number_to_expr(core, arg, out)) {
    case NumberOutcome::Number: return true;
    case NumberOutcome::Error: return false;
    case NumberOutcome::NoNumber: break;
  }
  // Reached only when the number conversion did not recognise the operand, so this attempt alone
  // decides the outcome.
  return intern_py_integer(core, arg, out);
}

// Unlike expr_like_in_pool, this has no branch for derived results and hands NoNumber back to the
// caller, who can then treat the operand in another way.
NumberOutcome number_operand_in_pool(Borrowed pool, Borrowed operand, ExprId& out) {
  if (is_expr(operand)) {
    const ExprView e = expr_view(operand);
    if (e.pool == pool.get()) {
      out = e.id;
      return NumberOutcome::Number;
    }
    bind::raise_instance(pool_error(kMixedPoolsMessage));
    return NumberOutcome::Error;
  }
  return py_number_to_expr(core_pool(pool), operand, out);
}

// Ids are gathered in a local list and moved to out at the end, so a mismatch leaves out
// untouched. The position in the message counts from zero.
bool pool_arg_ids(Borrowed pool, std::span<const ExprHandle> args, std::string_view method, IdList& out) {
  IdList ids;
  ids.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].pool.get() != pool.get()) {
      bind::raise_instance(pool_error(fmt::format("[E-POOL-001] pool.{}(): argument {} belongs to a different ExprPool", method, i),
                                      kPoolRemediationConstructor));
      return false;
    }
    ids.push_back(args[i].id);
  }
  out = std::move(ids);
  return true;
}

// The argument's id and the new node share x's pool by construction, so no pool check is needed.
// The single id is passed as a span of length one.
ExprView pool_func_node(std::string_view name, const ExprView& x) {
  const ExprId id = x.core().intern_func(name, std::span<const ExprId>(&x.id, 1));
  return ExprView{x.pool, id};
}

std::optional<DepthRefusal> check_depth(const ExprPool& pool, ExprId id) {
  const std::uint32_t depth = pool.depth(id);
  // The limit itself is still allowed; refusal starts at one level above it.
  if (depth <= kDepthLimit) return std::nullopt;
  return DepthRefusal{depth, kDepthLimit};
}

// Returns the first refusal in order, and accepts an empty span.
std::optional<DepthRefusal> check_depth_all(const ExprPool& pool, std::span<const ExprId> ids) {
  for (ExprId id : ids)
    if (auto r = check_depth(pool, id)) return r;
  return std::nullopt;
}

PyRef raise_depth_refusal(const DepthRefusal& refusal) {
  return bind::raise_instance(depth_error_to_pyerr(refusal.depth, refusal.limit));
}

// Combines check and raise for callers that work with a bool; the empty reference from
// raise_depth_refusal is not needed here.
bool guard_expr_depth(Borrowed pool_obj, ExprId id) {
  if (std::optional<DepthRefusal> refusal = check_depth(core_pool(pool_obj), id)) {
    raise_depth_refusal(*refusal);
    return false;
  }
  return true;
}

bool guard_depth_all(const ExprPool& pool, std::span<const ExprId> ids) {
  if (std::optional<DepthRefusal> refusal = check_depth_all(pool, ids)) {
    raise_depth_refusal(*refusal);
    return false;
  }
  return true;
}

// Replaces id in place, but only on success. On a budget stop the caller's id keeps its old value
// and the budget exception is raised.
bool canonical_bound(const ExprPool& pool, ExprId& id) {
  auto r = canonical_infinities(pool, id);
  if (!r) {
    bind::raise_instance(budget_time_error_to_pyerr(py_budget_exceeded_error_type(), r.error()));
    return false;
  }
  id = *r;
  return true;
}

}  // namespace talvoro::py
