#include "exceptions.hpp"

#include "bind/error.hpp"
#include "bind/type.hpp"
#include "budget/budget.hpp"
#include "error_conversion.hpp"
#include "kernel/fatal.hpp"

namespace talvoro::py {

PyRef value_error_class() { return PyRef::from_borrowed(PyExc_ValueError); }

// One cell per class, filled on the accessor's first call.
#define TALVORO_DEFINE_EXCEPTION_ACCESSOR(ACCESSOR, NAME, BASE) \
  PyRef ACCESSOR() {                                             \
    static bind::ExceptionCell cell;                             \
    return cell.get("talvoro.Py" NAME, &BASE);                   \
  }
TALVORO_EXCEPTION_CLASSES(TALVORO_DEFINE_EXCEPTION_ACCESSOR)
#undef TALVORO_DEFINE_EXCEPTION_ACCESSOR

PyRef py_fatal_assertion_error_type() {
  // The base class lives for the process (its accessor keeps it), so the borrowed pointer stays
  // valid.
  bind::set_fatal_assertion_base(py_talvoro_error_type().get());
  bind::set_budget_refusal_raiser([](const BudgetError& e) noexcept {
    // The raiser runs where nothing may unwind (the boundary's conversion of a refusal): the
    // conversion's own failures, a message or an instance that finds no memory, are reported here.
    try {
      bind::raise_instance(budget_error_to_pyerr(py_budget_exceeded_error_type().borrow(), e));
    } catch (const FatalAssertion& failure) {
      bind::raise_fatal_assertion(failure.what());
    } catch (...) {
      PyErr_NoMemory();
    }
  });
  return PyRef::from_borrowed(bind::fatal_assertion_type());
}

}  // namespace talvoro::py
