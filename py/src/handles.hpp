// The Python handles of pools and expressions: what every binding uses to recognise, create
// and read `ExprPool` and `Expr` objects.
//
// An `ExprPool` object is the one owner of a core pool (it holds the only long-lived
// shared_ptr; a long core call may hold a copy for its duration). An `Expr` object holds a
// strong reference to its `ExprPool` object and the id of a node in it, and never changes.
// Since nodes are never removed from a pool, a handle never dangles.
//
// Pool identity: two expressions belong to the same pool exactly when their pool objects are
// the same Python object. Two pool objects are always two pools, whatever their contents, and
// an id of one means nothing in the other. Every pool check rests on this rule.
//
// Every operation on a pool object only ever reads or interns (the core pool is safe for both
// from any thread), so the handles need no borrow bookkeeping: holding a reference to the
// pool object for the length of an operation is all the "shared borrow" there is.
//
// Everything here requires the interpreter lock.
#pragma once

#include <memory>
#include <span>

#include "bind/extract.hpp"
#include "bind/ref.hpp"
#include "kernel/expr.hpp"

namespace talvoro {
class ExprPool;
}

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// What an `ExprPool` object holds.
struct PoolState {
  PyObject* weakrefs = nullptr;  // the interpreter's weak-reference list of the object
  std::shared_ptr<ExprPool> core;
};

// What an `Expr` object holds; also the owning form of an extracted `Expr` argument (for
// lists, whose items may die with the list).
struct ExprHandle {
  PyRef pool;  // the ExprPool object
  ExprId id = 0;
  Py_hash_t hash = -1;  // the object's hash once computed (-1: not yet; no hash is -1)
};

// A borrowed `Expr` argument: valid while the `Expr` object it was read from lives (the call's
// arguments do for the call).
struct ExprView {
  PyObject* pool = nullptr;  // the ExprPool object
  ExprId id = 0;
  Borrowed pool_object() const noexcept { return Borrowed(pool); }
  const ExprPool& core() const noexcept;
};

// The classes, created on first use and kept for the process. Empty with the error pending
// when the interpreter cannot create them.
PyRef expr_pool_class();
PyRef expr_class();

// Exact class tests (neither class can be subclassed). False before the class exists, which
// is right: no object can be an instance of it then.
bool is_expr_pool(Borrowed obj) noexcept;
bool is_expr(Borrowed obj) noexcept;

// The core pool of an `ExprPool` object (`obj` must be one).
const ExprPool& core_pool(Borrowed pool_obj) noexcept;
// A second owner of that core pool, for work that runs with the interpreter lock released.
std::shared_ptr<ExprPool> shared_core_pool(Borrowed pool_obj) noexcept;
// The pool object and id of an `Expr` object (`obj` must be one).
ExprView expr_view(Borrowed expr_obj) noexcept;

// A literal zero: an Integer or Rational equal to zero, or a Float comparing equal to zero (not
// NaN). A symbol or a sum that happens to vanish is not one.
bool is_literal_zero(const ExprPool& pool, ExprId id);

// A new `ExprPool` object owning `core`.
PyRef new_pool_object(std::shared_ptr<ExprPool> core);
// A new `Expr` object for (pool object, id). Every result expression leaves the bindings
// through here; each call makes a new object, also when an equal handle exists.
PyRef wrap_expr(Borrowed pool_obj, ExprId id);
// The ids of extracted `Expr` arguments, in order.
IdList handle_ids(std::span<const ExprHandle> handles);
// A new list of new `Expr` objects, one per id, in order.
PyRef wrap_expr_list(Borrowed pool_obj, std::span<const ExprId> ids);

}  // namespace talvoro::py

namespace talvoro::bind {

// `Expr` arguments: "'{}' object cannot be converted to 'Expr'" for anything else.
template <>
struct FromPy<py::ExprView> {
  static bool extract(Borrowed obj, py::ExprView& out);
};
template <>
struct FromPy<py::ExprHandle> {
  static bool extract(Borrowed obj, py::ExprHandle& out);
};

}  // namespace talvoro::bind
