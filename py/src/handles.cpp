#include "handles.hpp"

#include <fmt/format.h>

#include "bind/function.hpp"
#include "bind/type.hpp"
#include "convert.hpp"
#include "derived_result.hpp"
#include "kernel/pool.hpp"

namespace talvoro::py {

// The class descriptions live with the classes' methods.
const bind::ClassSpec& expr_pool_class_spec();
const bind::ClassSpec& expr_class_spec();

namespace {

bind::TypeCell g_pool_class;
bind::TypeCell g_expr_class;

}  // namespace

PyRef expr_pool_class() { return g_pool_class.get(expr_pool_class_spec()); }
PyRef expr_class() { return g_expr_class.get(expr_class_spec()); }

bool is_expr_pool(Borrowed obj) noexcept {
  PyTypeObject* t = g_pool_class.type();
  return t != nullptr && Py_IS_TYPE(obj.get(), t);
}

bool is_expr(Borrowed obj) noexcept {
  PyTypeObject* t = g_expr_class.type();
  return t != nullptr && Py_IS_TYPE(obj.get(), t);
}

const ExprPool& core_pool(Borrowed pool_obj) noexcept {
  return *bind::instance_value<PoolState>(pool_obj.get()).core;
}

std::shared_ptr<ExprPool> shared_core_pool(Borrowed pool_obj) noexcept {
  return bind::instance_value<PoolState>(pool_obj.get()).core;
}

const ExprPool& ExprView::core() const noexcept { return core_pool(pool_object()); }

ExprView expr_view(Borrowed expr_obj) noexcept {
  const ExprHandle& h = bind::instance_value<ExprHandle>(expr_obj.get());
  return ExprView{h.pool.get(), h.id};
}

PyRef new_pool_object(std::shared_ptr<ExprPool> core) {
  PyRef cls = expr_pool_class();
  if (!cls) return {};
  return bind::new_instance(reinterpret_cast<PyTypeObject*>(cls.get()), PoolState{nullptr, std::move(core)});
}

PyRef wrap_expr(Borrowed pool_obj, ExprId id) {
  PyTypeObject* t = g_expr_class.type();
  PyRef cls;
  if (t == nullptr) {
    cls = expr_class();
    if (!cls) return {};
    t = reinterpret_cast<PyTypeObject*>(cls.get());
  }
  return bind::new_instance(t, ExprHandle{pool_obj.ref(), id});
}

IdList handle_ids(std::span<const ExprHandle> handles) {
  IdList ids;
  ids.reserve(handles.size());
  for (const ExprHandle& h : handles) ids.push_back(h.id);
  return ids;
}

PyRef wrap_expr_list(Borrowed pool_obj, std::span<const ExprId> ids) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyRef e = wrap_expr(pool_obj, ids[i]);
    if (!e) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return list;
}

}  // namespace talvoro::py

namespace talvoro::py {
namespace {

// The pool object an argument gives: an Expr's or a DerivedResult's pool, a pool itself, or the
// first such item of a list, tuple or dict (keys, then values) given as the argument, looked for
// through at most kNesting levels of containers (piecewise branches are a list of pairs).
constexpr int kNesting = 3;

PyObject* pool_of_argument(Borrowed obj, int levels) noexcept {
  if (is_expr(obj)) return expr_view(obj).pool;
  if (is_expr_pool(obj)) return obj.get();
  if (is_derived_result(obj)) return derived_record(obj).pool.get();
  if (levels == 0) return nullptr;
  PyObject* o = obj.get();
  if (PyList_Check(o) || PyTuple_Check(o)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    for (Py_ssize_t i = 0; i < n; ++i)
      if (PyObject* p = pool_of_argument(Borrowed(items[i]), levels - 1)) return p;
  } else if (PyDict_Check(o)) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (PyObject* p = pool_of_argument(Borrowed(key), levels - 1)) return p;
      if (PyObject* p = pool_of_argument(Borrowed(value), levels - 1)) return p;
    }
  }
  return nullptr;
}

// The pool of the call being served: the receiver's, else that of the first argument that
// gives one.
PyObject* pool_of_current_call() noexcept {
  const bind::CallFrame* frame = bind::current_call();
  if (frame == nullptr) return nullptr;
  if (frame->self != nullptr)
    if (PyObject* p = pool_of_argument(Borrowed(frame->self), 0)) return p;
  for (std::size_t i = 0; i < frame->count; ++i)
    if (frame->slots[i] != nullptr)
      if (PyObject* p = pool_of_argument(Borrowed(frame->slots[i]), kNesting)) return p;
  return nullptr;
}

// The parameters that name variables rather than values.
bool is_variable_parameter(std::string_view name) noexcept {
  for (std::string_view v : {"var", "vars", "variables", "time_var", "x_vec", "k"})
    if (name == v) return true;
  return false;
}

// 1 when `obj` is an exact Python number that stands for an expression: an int (not a bool) or
// a fractions.Fraction; 0 when not; -1 with an exception pending.
int is_exact_python_number(Borrowed obj) {
  PyObject* o = obj.get();
  if (PyBool_Check(o)) return 0;
  if (PyLong_Check(o)) return 1;
  if (PyFloat_Check(o) || PyComplex_Check(o) || PyUnicode_Check(o)) return 0;
  PyRef module = PyRef::steal(PyImport_ImportModule("fractions"));
  if (!module) return -1;
  PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), "Fraction"));
  if (!cls) return -1;
  return PyObject_IsInstance(o, cls.get());
}

// An int or Fraction given where an expression is expected, made in the call's pool: the new
// Expr object, or an empty reference with the error pending (the usual conversion TypeError for
// any other object, or when nothing in the call names a pool).
PyRef exact_number_as_expr(Borrowed obj) {
  const int exact = is_exact_python_number(obj);
  if (exact < 0) return {};
  if (exact == 0) {
    bind::raise_conversion_error(obj, "Expr");
    return {};
  }
  // The pool's own methods build nodes from expressions of that pool and take numbers only as
  // pool.integer(...) / pool.rational(...), which say which node is meant.
  const bind::CallFrame* frame = bind::current_call();
  if (frame != nullptr && frame->self != nullptr && is_expr_pool(Borrowed(frame->self))) {
    bind::raise_conversion_error(obj, "Expr");
    return {};
  }
  // A number is never a variable: the variable of a derivative, integral, sum or limit stays a
  // symbol (or an expression) given as such.
  if (frame != nullptr && is_variable_parameter(frame->param)) {
    bind::raise_conversion_error(obj, "Expr");
    return {};
  }
  PyObject* pool = pool_of_current_call();
  if (pool == nullptr) {
    bind::raise_type_error(fmt::format(
        "'{}' object cannot be converted to 'Expr': no other argument of this call is an expression, so "
        "there is no pool to make the number in; pass pool.integer(...) or pool.rational(...)",
        Py_TYPE(obj.get())->tp_name));
    return {};
  }
  ExprId id = 0;
  switch (py_number_to_expr(core_pool(Borrowed(pool)), obj, id)) {
    case NumberOutcome::Number: break;
    case NumberOutcome::Error: return {};
    case NumberOutcome::NoNumber: bind::raise_conversion_error(obj, "Expr"); return {};
  }
  return wrap_expr(Borrowed(pool), id);
}

}  // namespace
}  // namespace talvoro::py

namespace talvoro::bind {

// An Expr, or an int / Fraction standing for the number in the pool of the call's expressions.
bool FromPy<py::ExprView>::extract(Borrowed obj, py::ExprView& out) {
  if (py::is_expr(obj)) {
    out = py::expr_view(obj);
    return true;
  }
  PyRef made = py::exact_number_as_expr(obj);
  if (!made) return false;
  out = py::expr_view(made.borrow());
  if (CallFrame* frame = current_call()) frame->keep.push_back(std::move(made));  // alive for the call
  return true;
}

bool FromPy<py::ExprHandle>::extract(Borrowed obj, py::ExprHandle& out) {
  if (py::is_expr(obj)) {
    const py::ExprView v = py::expr_view(obj);
    out = py::ExprHandle{PyRef::from_borrowed(v.pool), v.id};
    return true;
  }
  PyRef made = py::exact_number_as_expr(obj);
  if (!made) return false;
  const py::ExprView v = py::expr_view(made.borrow());
  out = py::ExprHandle{PyRef::from_borrowed(v.pool), v.id};
  return true;
}

}  // namespace talvoro::bind
