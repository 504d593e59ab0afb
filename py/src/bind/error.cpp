/*
 * Turns failures into pending Python exceptions, whether they start as a message, a Python error
 * to reword or a C++ exception in flight. C++ exceptions go through one function that rethrows and
 * sorts them by type, reaching the fatal-assertion class and the budget raiser through file-level
 * pointers. Both pointers should be set before the first failure: the class is cached with the
 * base known when it is created, and without a raiser a budget refusal becomes MemoryError.
 */
#include "bind/error.hpp"

#include <exception>
#include <new>

#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "kernel/fatal.hpp"

namespace talvoro::bind {

PyRef raise_instance(PyRef exc) noexcept {
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return {};
}

PyRef raise_error(PyObject* type, std::string_view text) noexcept {
  PyRef msg = new_str(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (msg) PyErr_SetObject(type, msg.get());
  return {};
}

std::string type_qualname(Borrowed obj) {
  PyRef name = PyRef::steal(PyType_GetQualName(obj.type()));
  const char* utf8 = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  // A name that cannot be read or encoded gives the placeholder; its error is cleared so that the
  // caller can raise its own.
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return utf8;
}

PyRef raise_error_with_str(PyObject* type, const char* prefix, Borrowed text) noexcept {
  PyRef message = PyRef::steal(PyUnicode_FromFormat("%s%U", prefix, text.get()));
  if (message) PyErr_SetObject(type, message.get());
  return {};
}

PyRef raise_conversion_error(Borrowed obj, std::string_view target) noexcept {
  try {
    return raise_type_error(fmt::format("'{}' object cannot be converted to '{}'", type_qualname(obj), target));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return {};
  }
}

void prefix_argument_error(const char* name) noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  // The class pointers are compared, so a subclass is restored untouched, as is the case of
  // nothing pending, where all three are null.
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, tb);
    return;
  }
  // The fetched value may still be a bare argument; str() and the cause lookup below need a real
  // instance.
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef old_type = PyRef::steal(type);
  PyRef old = PyRef::steal(value);
  PyRef old_tb = PyRef::steal(tb);
  PyRef text = old ? PyRef::steal(PyObject_Str(old.get())) : PyRef();
  if (!text) {
    // Keep the original error rather than lose the failure entirely.
    PyErr_Clear();
    PyErr_Restore(old_type.release(), old.release(), old_tb.release());
    return;
  }
  PyRef msg = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  PyRef exc = msg ? PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, msg.get())) : PyRef();
  if (!exc) return;  // MemoryError is pending
  if (PyObject* cause = PyException_GetCause(old.get())) PyException_SetCause(exc.get(), cause);  // steals
  // PyErr_Restore takes over the references passed to it, hence the new one to the class. The old
  // traceback is not carried over.
  PyErr_Restore(PyRef::from_borrowed(PyExc_TypeError).release(), exc.release(), nullptr);
}

std::string pending_exception_text() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string out;
  if (value != nullptr) {
    PyRef s = PyRef::steal(PyObject_Str(value));
    const char* utf8 = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
    if (utf8 != nullptr) out = utf8;
    // A failing str() leaves an error of its own, which is dropped before the original is
    // restored; the text then stays empty.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
  return out;
}

namespace {

// Set during module start-up under the interpreter lock, read under it.
PyObject* g_fatal_assertion_base = nullptr;
BudgetRefusalRaiser g_budget_refusal_raiser = nullptr;

}  // namespace

// No reference is taken, so the caller has to keep `base` alive until the class has been created.
void set_fatal_assertion_base(PyObject* base) noexcept { g_fatal_assertion_base = base; }

void set_budget_refusal_raiser(BudgetRefusalRaiser raiser) noexcept { g_budget_refusal_raiser = raiser; }

PyObject* fatal_assertion_type() noexcept {
  // Filled once under the interpreter lock and never released.
  static PyObject* cell = nullptr;
  if (cell == nullptr) {
    PyObject* t = PyErr_NewExceptionWithDoc(
        "talvoro.FatalAssertionError",
        "An internal invariant of talvoro was found broken. The operation was abandoned; the "
        "process and the module stay usable, but the failure is a defect worth reporting.",
        g_fatal_assertion_base != nullptr ? g_fatal_assertion_base : PyExc_Exception, nullptr);
    // A failed creation is not cached: this call falls back to SystemError and the next one tries
    // again.
    if (t == nullptr) {
      PyErr_Clear();
      return PyExc_SystemError;
    }
    // Creating the class can run other Python code, which may have filled the cell meanwhile. The
    // first class is kept, so that `except` clauses go on matching one class.
    if (cell == nullptr) {
      cell = t;
    } else {
      Py_DECREF(t);
    }
  }
  return cell;
}

void raise_fatal_assertion(std::string_view text) noexcept {
  PyObject* type = fatal_assertion_type();
  raise_error(type, text);
}

void raise_from_current_cpp_exception() noexcept {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it. They are tried
    // in order, so std::exception has to stay behind types derived from it, such as
    // std::bad_alloc.
    throw;
  } catch (const std::bad_alloc&) {
    // Under an address-space limit, the refusal of the limit (the work met it): with the figures
    // of the failure of operator new, or those of now where the allocation failed elsewhere (the
    // pools map their blocks themselves).
    std::optional<AllocationFailure> failure = take_allocation_failure();
    // Without a recorded failure the current limit is probed; if there is none, `failure` stays
    // empty and plain MemoryError results. When the mapped size is unknown, the limit itself is
    // reported in its place.
    if (!failure) {
      if (const std::optional<std::uint64_t> limit = probe_rlimit_as()) {
        failure = AllocationFailure{*limit, mapped_bytes().value_or(*limit), allocation_reserve_bytes()};
      }
    }
    if (failure && g_budget_refusal_raiser != nullptr) {
      g_budget_refusal_raiser(BudgetError(BudgetError::AddressSpace{failure->limit, failure->mapped, failure->reserve}));
    } else {
      PyErr_NoMemory();
    }
  } catch (const BudgetRefusal& e) {
    if (g_budget_refusal_raiser != nullptr) {
      g_budget_refusal_raiser(e.error());
    } else {
      PyErr_NoMemory();
    }
  } catch (const FatalAssertion& e) {
    raise_fatal_assertion(e.what());
  } catch (const std::exception& e) {
    PyRef msg = PyRef::steal(PyUnicode_FromFormat("unexpected C++ exception: %s", e.what()));
    if (msg) PyErr_SetObject(fatal_assertion_type(), msg.get());
  } catch (...) {
    raise_fatal_assertion("unexpected C++ exception of unknown type");
  }
}

}  // namespace talvoro::bind
