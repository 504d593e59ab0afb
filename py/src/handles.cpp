#include "handles.hpp"

#include "bind/type.hpp"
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

namespace talvoro::bind {

bool FromPy<py::ExprView>::extract(Borrowed obj, py::ExprView& out) {
  if (!py::is_expr(obj)) {
    raise_conversion_error(obj, "Expr");
    return false;
  }
  out = py::expr_view(obj);
  return true;
}

bool FromPy<py::ExprHandle>::extract(Borrowed obj, py::ExprHandle& out) {
  if (!py::is_expr(obj)) {
    raise_conversion_error(obj, "Expr");
    return false;
  }
  const py::ExprView v = py::expr_view(obj);
  out = py::ExprHandle{PyRef::from_borrowed(v.pool), v.id};
  return true;
}

}  // namespace talvoro::bind
