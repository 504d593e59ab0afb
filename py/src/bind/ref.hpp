// References to Python objects.
//
// PyRef owns one strong reference and gives it back when it goes out of scope; Borrowed names
// an object whose reference somebody else holds for at least as long as the handle is used.
// Binding code never calls Py_INCREF/Py_DECREF itself: it steals new references into PyRef
// (PyRef::steal), takes a reference of its own from a borrowed one (Borrowed::ref or
// PyRef::from_borrowed), and hands a reference back to the interpreter with PyRef::release.
//
// Error convention of the whole layer: an empty PyRef returned by a binding function means
// that a Python exception is pending on the current thread (the C API's null result).
//
// Both types must only be created, copied and destroyed with the interpreter lock held.
// Values that may be dropped on a thread without the lock (for example inside core work that
// runs with the lock released) hold an AnyThreadRef instead (bind/gil.hpp).
#pragma once

#include <string_view>

#include <utility>

#include "bind/python.hpp"

namespace talvoro::bind {

class PyRef;

// A non-owning handle. Cheap to copy; explicit to make from a raw pointer so that every place
// where a borrowed pointer enters C++ code is visible.
class Borrowed {
 public:
  constexpr Borrowed() noexcept = default;
  constexpr explicit Borrowed(PyObject* p) noexcept : p_(p) {}
  inline Borrowed(const PyRef& r) noexcept;  // NOLINT: a PyRef can always be lent

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  PyTypeObject* type() const noexcept { return Py_TYPE(p_); }
  bool is_none() const noexcept { return p_ == Py_None; }

  // A new strong reference to the same object.
  inline PyRef ref() const noexcept;

  friend bool operator==(Borrowed a, Borrowed b) noexcept { return a.p_ == b.p_; }

 private:
  PyObject* p_ = nullptr;
};

class PyRef {
 public:
  constexpr PyRef() noexcept = default;
  // Takes over a new reference (the result of a C API call returning one); null stays empty.
  static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
  // Takes a reference of its own to an object held elsewhere.
  static PyRef from_borrowed(PyObject* p) noexcept {
    Py_XINCREF(p);
    return PyRef(p);
  }
  static PyRef none() noexcept { return from_borrowed(Py_None); }

  PyRef(const PyRef& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  PyRef(PyRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PyRef& operator=(const PyRef& o) noexcept {
    PyRef(o).swap(*this);
    return *this;
  }
  PyRef& operator=(PyRef&& o) noexcept {
    PyRef(std::move(o)).swap(*this);
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }

  void swap(PyRef& o) noexcept { std::swap(p_, o.p_); }
  void reset() noexcept { PyRef().swap(*this); }

  PyObject* get() const noexcept { return p_; }
  Borrowed borrow() const noexcept { return Borrowed(p_); }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives the reference to the caller (typically the interpreter, as a call's result).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }

 private:
  explicit PyRef(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

inline Borrowed::Borrowed(const PyRef& r) noexcept : p_(r.get()) {}
inline PyRef Borrowed::ref() const noexcept { return PyRef::from_borrowed(p_); }

// Small constructors of common values; each returns an empty PyRef with the error set on failure.
inline PyRef new_str(const char* s) noexcept { return PyRef::steal(PyUnicode_FromString(s)); }
inline PyRef new_str(const char* s, Py_ssize_t n) noexcept {
  return PyRef::steal(PyUnicode_FromStringAndSize(s, n));
}
inline PyRef new_str(std::string_view s) noexcept {
  return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
// The NotImplemented singleton as a new reference, the answer of a binary slot to an operand
// it does not take.
inline PyObject* not_implemented() noexcept { return Py_NewRef(Py_NotImplemented); }
inline PyRef new_bool(bool b) noexcept { return PyRef::from_borrowed(b ? Py_True : Py_False); }
inline PyRef new_int(long long v) noexcept { return PyRef::steal(PyLong_FromLongLong(v)); }
inline PyRef new_uint(unsigned long long v) noexcept {
  return PyRef::steal(PyLong_FromUnsignedLongLong(v));
}

}  // namespace talvoro::bind
