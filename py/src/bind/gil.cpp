#include "bind/gil.hpp"

#include <mutex>
#include <new>
#include <vector>

#include "budget/memory.hpp"

namespace talvoro::bind {

namespace detail {

std::atomic<bool> g_deferred_pending{false};

namespace {
std::mutex g_deferred_mutex;
// Intentionally leaked: a thread may queue references while the process exits.
std::vector<PyObject*>& deferred() {
  static auto* v = new std::vector<PyObject*>();
  return *v;
}
}  // namespace

void apply_deferred_decrefs() noexcept {
  std::vector<PyObject*> batch;
  {
    std::lock_guard lock(g_deferred_mutex);
    batch.swap(deferred());
    g_deferred_pending.store(false, std::memory_order_relaxed);
  }
  // Releasing may run arbitrary Python code (__del__), which may itself queue more.
  for (PyObject* o : batch) Py_DECREF(o);
}

namespace {
// The depth of the calling thread's entries into the module.
thread_local unsigned t_entry_depth = 0;
}  // namespace

void enter_module() noexcept {
  if (t_entry_depth++ == 0) {
    prepare_thread_caches();
    forget_allocation_failure();
  }
}

void leave_module() noexcept {
  // The entry guards leave the interpreter lock held, and a failed call's exception pending.
  if (--t_entry_depth == 0 && finished_work_memory_pending()) [[unlikely]]
    release_finished_work_memory(PyErr_Occurred() != nullptr);
}

}  // namespace detail

namespace {

// Whether the calling thread holds the interpreter lock: the thread state that runs now is this
// thread's own. (PyGILState_Check cannot answer this: once any sub-interpreter has been created
// it answers yes on every thread.)
bool this_thread_holds_gil() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  PyThreadState* running = PyThreadState_GetUnchecked();
#else
  PyThreadState* running = _PyThreadState_UncheckedGet();
#endif
  return running != nullptr && running == PyGILState_GetThisThreadState();
}

}  // namespace

void decref_any_thread(PyObject* obj) noexcept {
  if (!Py_IsInitialized()) return;  // the interpreter is gone: nothing left to release into
  if (this_thread_holds_gil()) {
    Py_DECREF(obj);
    return;
  }
  std::lock_guard lock(detail::g_deferred_mutex);
  try {
    detail::deferred().push_back(obj);
    detail::g_deferred_pending.store(true, std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
    // Keeping one reference too many leaks the object; it never frees it early.
  }
}

}  // namespace talvoro::bind
