// Typed extraction of Python arguments.
//
// FromPy<T>::extract(obj, out) converts `obj` into `out` and returns true, or returns false with
// a Python exception pending. Args::get (bind/function.hpp) prefixes a TypeError with the
// parameter's name; other exception classes pass unchanged. The conversions and their errors:
//
//   Borrowed        any object, as given
//   bool            exactly True or False; else "'{}' object cannot be converted to 'PyBool'"
//   std::int64_t    the interpreter's integer protocol (__index__), its own TypeError/OverflowError
//   std::uint64_t   the same, unsigned: a negative value or one of 2^64 or more raises the
//                   interpreter's OverflowError
//   std::uint32_t   read as a signed 64-bit integer first; OverflowError "number too small to fit
//                   in target type" below 0, "number too large to fit in target type" above
//                   2^32 - 1 (beyond the signed 64-bit range the interpreter's own OverflowError)
//   double          the interpreter's float protocol (__float__, __index__)
//   std::string_view / std::string   a str, as UTF-8; else "... cannot be converted to 'PyString'".
//                   The view stays valid while the object lives (the call's arguments do).
//   std::vector<T>  any sequence but str, item by item; a str raises "Can't extract `str` to
//                   `Vec`", a non-sequence "... cannot be converted to 'Sequence'"
//
// Instances of the module's own classes are extracted through bind/instance.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bind/error.hpp"
#include "bind/ref.hpp"

namespace talvoro::bind {

template <class T>
struct FromPy;  // specialised per extracted type

template <class T>
bool from_py(Borrowed obj, T& out) {
  return FromPy<T>::extract(obj, out);
}

template <>
struct FromPy<Borrowed> {
  static bool extract(Borrowed obj, Borrowed& out) noexcept {
    out = obj;
    return true;
  }
};

template <>
struct FromPy<bool> {
  static bool extract(Borrowed obj, bool& out) {
    if (obj.get() == Py_True) {
      out = true;
    } else if (obj.get() == Py_False) {
      out = false;
    } else {
      raise_conversion_error(obj, "PyBool");
      return false;
    }
    return true;
  }
};

template <>
struct FromPy<std::int64_t> {
  static bool extract(Borrowed obj, std::int64_t& out) noexcept {
    const long long v = PyLong_AsLongLong(obj.get());
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
  }
};

template <>
struct FromPy<std::uint64_t> {
  static bool extract(Borrowed obj, std::uint64_t& out) noexcept;
};

template <>
struct FromPy<std::uint32_t> {
  static bool extract(Borrowed obj, std::uint32_t& out) noexcept;
};

template <>
struct FromPy<double> {
  static bool extract(Borrowed obj, double& out) noexcept {
    const double v = PyFloat_AsDouble(obj.get());
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
  }
};

template <>
struct FromPy<std::string_view> {
  static bool extract(Borrowed obj, std::string_view& out);
};

template <>
struct FromPy<std::string> {
  static bool extract(Borrowed obj, std::string& out) {
    std::string_view v;
    if (!FromPy<std::string_view>::extract(obj, v)) return false;
    out.assign(v);
    return true;
  }
};

// Checks that `obj` can be read as a list (any sequence but str) and returns its length, or
// -1 with the layer's TypeError pending.
Py_ssize_t sequence_length_for_list(Borrowed obj);

template <class T>
struct FromPy<std::vector<T>> {
  // An item may be made on demand by the sequence and die with our reference to it, so items
  // are kept as values or owning references, never as borrowed handles or views.
  static_assert(!std::is_same_v<T, Borrowed> && !std::is_same_v<T, std::string_view>,
                "extract std::vector<PyRef> or std::vector<std::string>");
  static bool extract(Borrowed obj, std::vector<T>& out) {
    const Py_ssize_t n = sequence_length_for_list(obj);
    if (n < 0) return false;
    std::vector<T> items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyRef item = PyRef::steal(PySequence_GetItem(obj.get(), i));
      if (!item) return false;
      T value{};
      if (!FromPy<T>::extract(item.borrow(), value)) return false;
      items.push_back(std::move(value));
    }
    out = std::move(items);
    return true;
  }
};

template <>
struct FromPy<PyRef> {
  static bool extract(Borrowed obj, PyRef& out) noexcept {
    out = obj.ref();
    return true;
  }
};

// A tuple of exactly `n` items: "... cannot be converted to 'PyTuple'" for another type, a
// TypeError "expected a tuple of length {n}, got one of length {m}" for another length (a
// tuple of the wrong shape is the wrong type of argument).
// The items are borrowed from the tuple.
bool extract_tuple(Borrowed obj, Py_ssize_t n, Borrowed* items);

}  // namespace talvoro::bind
