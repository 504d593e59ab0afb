// Adding a name to the module: the attribute and its entry in `__all__`. Kept apart from the
// module's entry point so that every area's registration (and the test-only module) can link it.
#include "module.hpp"

#include "bind/error.hpp"
#include "kernel/fatal.hpp"

namespace talvoro::py {

bool add_to_module(Borrowed module, Borrowed name, PyRef object) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module.get(), "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module.get(), "__all__", all.get()) < 0) return false;
  } else if (!PyList_Check(all.get())) {
    bind::raise_type_error("the module's __all__ must be a list");
    return false;
  }
  if (PyList_Append(all.get(), name.get()) < 0) {
    PyErr_Clear();
    fatal("could not append __name__ to __all__");
  }
  return PyObject_SetAttr(module.get(), name.get(), object.get()) == 0;
}

bool add_to_module(Borrowed module, const char* name, PyRef object) {
  PyRef name_obj = bind::new_str(name);
  return name_obj && add_to_module(module, name_obj, std::move(object));
}

}  // namespace talvoro::py
