// The guard that stands at every entry from the interpreter into the module.
//
// guarded(body) runs `body` with the interpreter lock held (the caller's state), first applying
// deferred reference releases, and makes sure nothing unwinds into the interpreter:
//   - a body returning PyRef gives the C API's result: the new reference, or null with the
//     Python exception the body left pending (core errors are converted by the body with the
//     converters of errors.hpp and raised with raise_instance);
//   - a body returning an integer (slots such as tp_init, sq_length, tp_hash) gives that value;
//     -1 reports the pending exception as the C API expects;
//   - a body returning void (tp_dealloc, finalisers) has a C++ exception reported as unraisable;
//   - a thread without room for its thread-local data runs nothing (prepare_thread_storage):
//     MemoryError;
//   - a C++ exception leaving the body becomes a Python exception: MemoryError for bad_alloc,
//     the fatal-assertion exception (a BaseException) for talvoro::FatalAssertion and anything else,
//     the budget error it carries for talvoro::BudgetRefusal (and so for the BudgetStop of a poll of
//     the core, which the guard's BudgetStopScope lets unwind).
#pragma once

#include <type_traits>
#include <utility>

#include "bind/error.hpp"
#include "bind/gil.hpp"
#include "bind/ref.hpp"
#include "budget/memory.hpp"
#include "budget/poll.hpp"

namespace talvoro::bind {

template <class F>
auto guarded(F&& body) noexcept {
  using R = std::invoke_result_t<F&&>;
  // The thread's blocks of thread-local data first: everything below uses them, and the C
  // library ends the process where it cannot make one. Without room even for them nothing of the
  // module may run: the interpreter's MemoryError is raised through the C API alone.
  if (!prepare_thread_storage()) [[unlikely]] {
    PyErr_NoMemory();
    if constexpr (std::is_same_v<R, PyRef>) {
      return static_cast<PyObject*>(nullptr);
    } else if constexpr (std::is_void_v<R>) {
      PyErr_WriteUnraisable(nullptr);
      return;
    } else {
      return static_cast<R>(-1);
    }
  }
  EntryScope entry;
  // The guard reports a budget stop that unwinds the body (a BudgetRefusal): the core's polls may
  // throw one (budget/poll.hpp).
  BudgetStopScope stops;
  if constexpr (std::is_same_v<R, PyRef>) {
    try {
      return std::forward<F>(body)().release();
    } catch (...) {
      raise_from_current_cpp_exception();
      return static_cast<PyObject*>(nullptr);
    }
  } else if constexpr (std::is_void_v<R>) {
    try {
      std::forward<F>(body)();
    } catch (...) {
      raise_from_current_cpp_exception();
      PyErr_WriteUnraisable(nullptr);
    }
  } else {
    static_assert(std::is_integral_v<R>, "an entry body returns PyRef, an integer status or void");
    try {
      return std::forward<F>(body)();
    } catch (...) {
      raise_from_current_cpp_exception();
      return static_cast<R>(-1);
    }
  }
}

// A getter of a PyGetSetDef table and a one-argument slot (tp_repr, nb_negative, ...) that call
// Get on the borrowed object under the guard.
template <PyRef (*Get)(Borrowed)>
PyObject* getter_slot(PyObject* self, void*) noexcept {
  return guarded([&] { return Get(Borrowed(self)); });
}
template <PyRef (*F)(Borrowed)>
PyObject* unary_slot(PyObject* self) noexcept {
  return guarded([&] { return F(Borrowed(self)); });
}

}  // namespace talvoro::bind
