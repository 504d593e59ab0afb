// Classes and exception classes of the module.
//
// A class is described once by a ClassSpec and created from it with PyType_FromSpec on first
// use, through its TypeCell (one per class, filled once per process under the interpreter
// lock, never released). A class whose spec has no Py_tp_new slot gets the layer's default
// constructor, which raises TypeError "No constructor defined".
//
// Instances that carry C++ state lay it out as Instance<T>: the object header followed by one
// value of type T, constructed by new_instance and destroyed by instance_dealloc<T> (put
// {Py_tp_dealloc, instance_dealloc<T>} among the class's slots). extract_instance checks the
// class and yields the value, or raises "'{}' object cannot be converted to '{}'".
//
// Exception classes are made by PyErr_NewExceptionWithDoc through an ExceptionCell, whose
// failure to create is a fatal assertion (an exception class must exist to report anything).
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "bind/error.hpp"
#include "bind/function.hpp"
#include "bind/ref.hpp"

namespace talvoro::bind {

struct ClassSpec {
  // The dotted name: "talvoro.Foo" gives __module__ "talvoro"; a name without a dot gives
  // __module__ "builtins" (without the interpreter's deprecation warning for such names).
  // Must outlive the class (a string literal).
  const char* name = nullptr;
  // The class docstring; "Name(args)\n--\n\n" alone gives a constructor text signature and no
  // docstring (__doc__ None).
  const char* doc = nullptr;
  int basicsize = static_cast<int>(sizeof(PyObject));
  unsigned flags = Py_TPFLAGS_DEFAULT;
  std::span<Function> methods = {};
  std::span<const PyType_Slot> slots = {};  // further slots, without the terminating {0, nullptr}
  // When the instance keeps a weak-reference list (a PyObject* initialised to null), its offset.
  Py_ssize_t weaklist_offset = 0;
};

// The TypeError of classes without a constructor.
PyObject* no_constructor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// A new class from `spec`; empty with the Python error pending on failure. The method table
// and member table built for it are kept for the process.
PyRef create_class(const ClassSpec& spec);

class TypeCell {
 public:
  // A new reference to the class, created from `spec` on the first call.
  PyRef get(const ClassSpec& spec);
  // The class once created, else null. Borrowed: the cell keeps it for the process.
  PyTypeObject* type() const noexcept { return type_; }

 private:
  PyTypeObject* type_ = nullptr;
};

class ExceptionCell {
 public:
  // A new reference to the class "dotted_name" derived from the class that `base` returns (no
  // docstring when `doc` is null), created on the first call; `base` is only called then.
  // Failure to create it is the fatal assertion "Failed to initialize new exception type."
  // followed by the Python error.
  PyRef get(const char* dotted_name, PyRef (*base)(), const char* doc = nullptr);
  PyObject* type() const noexcept { return type_; }

 private:
  PyObject* type_ = nullptr;
};

template <class T>
struct Instance {
  PyObject ob_base;
  T value;
};

template <class T>
T& instance_value(PyObject* obj) noexcept {
  return reinterpret_cast<Instance<T>*>(obj)->value;
}

// A new instance of `type` (a class laid out as Instance<T>) holding `value`.
template <class T>
PyRef new_instance(PyTypeObject* type, T&& value) {
  static_assert(std::is_nothrow_move_constructible_v<std::remove_cvref_t<T>>);
  using V = std::remove_cvref_t<T>;
  PyObject* obj = type->tp_alloc(type, 0);
  if (obj == nullptr) return {};
  new (&instance_value<V>(obj)) V(std::forward<T>(value));
  return PyRef::steal(obj);
}

template <class T>
void instance_dealloc(PyObject* obj) noexcept {
  PyTypeObject* type = Py_TYPE(obj);
  if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(obj);
  if (type->tp_weaklistoffset != 0) PyObject_ClearWeakRefs(obj);
  instance_value<T>(obj).~T();
  type->tp_free(obj);
  Py_DECREF(type);  // instances of heap types own a reference to their class
}

// The T held by `obj` when it is an instance of the cell's class (or of a subclass); else the
// conversion error naming `class_name` and false.
template <class T>
bool extract_instance(Borrowed obj, const TypeCell& cell, const char* class_name, T*& out) {
  PyTypeObject* type = cell.type();
  if (type != nullptr && PyObject_TypeCheck(obj.get(), type)) {
    out = &instance_value<T>(obj.get());
    return true;
  }
  raise_conversion_error(obj, class_name);
  return false;
}

}  // namespace talvoro::bind
