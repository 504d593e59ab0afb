#include "exceptions.hpp"

#include "bind/type.hpp"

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

}  // namespace talvoro::py
