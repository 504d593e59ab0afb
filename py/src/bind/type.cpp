#include "bind/type.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <structmember.h>

#include "kernel/fatal.hpp"

namespace talvoro::bind {

namespace {
// The interpreter keeps pointing into a class's method and member tables for as long as the
// class lives, which is for good: the tables are kept here and never freed.
std::deque<std::vector<PyMethodDef>>& method_tables() {
  static auto* tables = new std::deque<std::vector<PyMethodDef>>();
  return *tables;
}
// The "builtins."-qualified names of classes declared without a module (see create_class).
std::deque<std::string>& qualified_names() {
  static auto* names = new std::deque<std::string>();
  return *names;
}
std::deque<std::vector<PyMemberDef>>& member_tables() {
  static auto* tables = new std::deque<std::vector<PyMemberDef>>();
  return *tables;
}
}  // namespace

PyObject* no_constructor_new(PyTypeObject*, PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

PyRef create_class(const ClassSpec& spec) {
  std::vector<PyType_Slot> slots(spec.slots.begin(), spec.slots.end());
  bool has_new = false;
  for (const PyType_Slot& s : slots) has_new = has_new || s.slot == Py_tp_new;
  if (!has_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(&no_constructor_new)});
  if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  if (!spec.methods.empty()) {
    std::vector<PyMethodDef>& defs = method_tables().emplace_back(spec.methods.size() + 1, PyMethodDef{});
    for (std::size_t i = 0; i < spec.methods.size(); ++i) {
      spec.methods[i].prepare();
      defs[i] = spec.methods[i].def;
    }
    slots.push_back({Py_tp_methods, defs.data()});
  }
  if (spec.weaklist_offset != 0) {
    std::vector<PyMemberDef>& members = member_tables().emplace_back(2, PyMemberDef{});
    members[0] = PyMemberDef{const_cast<char*>("__weaklistoffset__"), T_PYSSIZET, spec.weaklist_offset, READONLY, nullptr};
    slots.push_back({Py_tp_members, members.data()});
  }
  slots.push_back({0, nullptr});
  // A name without a module makes the interpreter warn (DeprecationWarning "builtin type ...
  // has no __module__ attribute", an import error under -W error). Such a class is created as
  // "builtins.<name>", which sets __module__ to "builtins" as the plain name would, and then
  // gets the plain name back as tp_name, the name the interpreter's own messages show.
  const bool bare = std::string_view(spec.name).find('.') == std::string_view::npos;
  const char* creation_name = spec.name;
  if (bare) creation_name = qualified_names().emplace_back(std::string("builtins.") + spec.name).c_str();
  PyType_Spec type_spec{creation_name, spec.basicsize, 0, spec.flags, slots.data()};
  PyRef type = PyRef::steal(PyType_FromSpec(&type_spec));
  if (type && bare) reinterpret_cast<PyTypeObject*>(type.get())->tp_name = spec.name;
  // A docstring that is only a signature line gives __doc__ None, as for built-in types
  // (the interpreter would store the empty rest).
  if (type && spec.doc != nullptr) {
    const std::string_view doc(spec.doc);
    const std::size_t end = doc.find(")\n--\n\n");
    if (end != std::string_view::npos && end + 6 == doc.size() &&
        PyObject_SetAttrString(type.get(), "__doc__", Py_None) < 0)
      return {};
  }
  return type;
}

PyRef TypeCell::get(const ClassSpec& spec) {
  if (type_ == nullptr) {
    PyRef created = create_class(spec);
    if (!created) return {};
    // Creating the class may run Python code, during which another thread can fill the cell;
    // the class stored first stays.
    if (type_ == nullptr) type_ = reinterpret_cast<PyTypeObject*>(created.release());
  }
  return PyRef::from_borrowed(reinterpret_cast<PyObject*>(type_));
}

PyRef ExceptionCell::get(const char* dotted_name, PyRef (*base)(), const char* doc) {
  if (type_ == nullptr) {
    // The base first: creating it may fail fatally, and it must exist before its subclasses.
    PyRef base_class = base();
    PyRef created = PyRef::steal(PyErr_NewExceptionWithDoc(dotted_name, doc, base_class.get(), nullptr));
    if (!created) {
      std::string why = pending_exception_text();
      PyErr_Clear();
      fatal("Failed to initialize new exception type. " + why);
    }
    if (type_ == nullptr) type_ = created.release();
  }
  return PyRef::from_borrowed(type_);
}

}  // namespace talvoro::bind
