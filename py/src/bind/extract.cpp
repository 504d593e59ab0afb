/*
 * Converts Python integers, strings, sequences and tuples for C++ callers, leaving a Python
 * exception pending on failure. Outputs are written only after the last check has passed. Text and
 * tuple items are handed out as views and borrowed references into the argument, so they must not
 * outlive it.
 */
#include "bind/extract.hpp"

#include <limits>

#include <fmt/format.h>

namespace talvoro::bind {

bool FromPy<std::uint64_t>::extract(Borrowed obj, std::uint64_t& out) noexcept {
  if (PyLong_Check(obj.get())) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(obj.get());
    // The error value 2^64 - 1 is also a valid result, so only a pending exception tells the two
    // apart.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
  }
  // PyLong_AsUnsignedLongLong accepts only int objects, so anything else goes through __index__
  // first.
  PyRef index = PyRef::steal(PyNumber_Index(obj.get()));
  if (!index) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool FromPy<std::uint32_t>::extract(Borrowed obj, std::uint32_t& out) noexcept {
  const long long v = PyLong_AsLongLong(obj.get());
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < 0) {
    raise_overflow_error("number too small to fit in target type");
    return false;
  }
  if (v > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
    raise_overflow_error("number too large to fit in target type");
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool FromPy<std::string_view>::extract(Borrowed obj, std::string_view& out) {
  if (!PyUnicode_Check(obj.get())) {
    raise_conversion_error(obj, "PyString");
    return false;
  }
  Py_ssize_t n = 0;
  // The UTF-8 form is cached inside the str object, which is what keeps the view valid without a
  // copy.
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj.get(), &n);
  if (utf8 == nullptr) return false;  // lone surrogates: the interpreter's UnicodeEncodeError
  out = std::string_view(utf8, static_cast<std::size_t>(n));
  return true;
}

Py_ssize_t sequence_length_for_list(Borrowed obj) {
  // A str would pass the sequence check below, so it is refused first.
  if (PyUnicode_Check(obj.get())) {
    raise_type_error("Can't extract `str` to `Vec`");
    return -1;
  }
  if (!PySequence_Check(obj.get())) {
    raise_conversion_error(obj, "Sequence");
    return -1;
  }
  // May itself return -1, with the error of a failing __len__ pending.
  return PySequence_Size(obj.get());
}

bool extract_tuple(Borrowed obj, Py_ssize_t n, Borrowed* items) {
  if (!PyTuple_Check(obj.get())) {
    raise_conversion_error(obj, "PyTuple");
    return false;
  }
  const Py_ssize_t m = PyTuple_GET_SIZE(obj.get());
  if (m != n) {
    raise_type_error(fmt::format("expected a tuple of length {}, got one of length {}", n, m));
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) items[i] = Borrowed(PyTuple_GET_ITEM(obj.get(), i));
  return true;
}

}  // namespace talvoro::bind
