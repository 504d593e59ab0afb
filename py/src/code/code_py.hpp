// The coding unit of the module: the classes `LinearCode`, `WeightEnumerator` and
// `DelsarteBound`, the functions on Krawtchouk polynomials and code-size bounds, the unit's
// error converter and its registration.
#pragma once

#include <vector>

#include "bind/ref.hpp"
#include "code/linear_code.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

// A CodingError instance; a budget stop parked on the thread is raised instead as a
// BudgetExceededError. Takes the interpreter lock when the caller does not hold it.
PyRef coding_pyerr(const CodingError& err);

bool register_coding(Borrowed module);

// A new list of convert(item) for every item; null with the error pending when a conversion
// fails. Shared by the coding and stabilizer units.
template <class T, class F>
PyRef code_list_to_py(const std::vector<T>& v, F&& convert) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyRef e = convert(v[i]);
    if (!e) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return list;
}

}  // namespace talvoro::py
