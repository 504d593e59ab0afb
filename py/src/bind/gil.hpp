// The interpreter lock.
//
// GilRelease   releases the lock for a scope (long core calls) and takes it back at the end,
//              also when the scope is left by an exception. Inside the scope no Python object
//              may be touched: extract everything first, convert results afterwards.
// GilEnsure    takes the lock for a scope when the calling thread does not hold it (converters
//              that may run on any thread); a no-op cost-wise when it is already held.
// AnyThreadRef an owning reference that may be dropped on a thread without the lock: the
//              release is then deferred and applied at the next entry into the module
//              (EntryScope, run by every entry guard).
#pragma once

#include <atomic>
#include <utility>

#include "bind/ref.hpp"

namespace talvoro::bind {

class GilRelease {
 public:
  GilRelease() noexcept : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Runs f() with the interpreter lock released and returns its result.
template <class F>
decltype(auto) without_gil(F&& f) {
  GilRelease released;
  return std::forward<F>(f)();
}

class GilEnsure {
 public:
  GilEnsure() noexcept : state_(PyGILState_Ensure()) {}
  ~GilEnsure() { PyGILState_Release(state_); }
  GilEnsure(const GilEnsure&) = delete;
  GilEnsure& operator=(const GilEnsure&) = delete;

 private:
  PyGILState_STATE state_;
};

namespace detail {
extern std::atomic<bool> g_deferred_pending;
void apply_deferred_decrefs() noexcept;
void enter_module() noexcept;
void leave_module() noexcept;
}  // namespace detail

// Gives up one reference to `obj` now when this thread holds the interpreter lock, otherwise
// queues it for the next EntryScope. Safe on any thread, including at thread exit.
void decref_any_thread(PyObject* obj) noexcept;

// Run at every entry from the interpreter (the entry guards do it): applies the deferred
// reference releases (one relaxed load when there are none). The outermost entry of a thread,
// when it ends, gives back the memory its work left cached (release_finished_work_memory); an
// entry made from inside another (a Python callback the library calls) may run while a FLINT
// call of the outer one is in progress, and leaves it.
struct EntryScope {
  EntryScope() noexcept {
    detail::enter_module();
    if (detail::g_deferred_pending.load(std::memory_order_relaxed)) [[unlikely]]
      detail::apply_deferred_decrefs();
  }
  ~EntryScope() { detail::leave_module(); }
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;
};

class AnyThreadRef {
 public:
  AnyThreadRef() noexcept = default;
  explicit AnyThreadRef(PyRef r) noexcept : p_(r.release()) {}
  AnyThreadRef(AnyThreadRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  AnyThreadRef& operator=(AnyThreadRef&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  AnyThreadRef(const AnyThreadRef&) = delete;
  AnyThreadRef& operator=(const AnyThreadRef&) = delete;
  ~AnyThreadRef() {
    if (p_ != nullptr) decref_any_thread(p_);
  }

  // Only with the interpreter lock held.
  Borrowed borrow() const noexcept { return Borrowed(p_); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

}  // namespace talvoro::bind
