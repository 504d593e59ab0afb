// Releasing large structures on a thread of the library's own.
//
// Work that a budget stops unwinds to the caller, and everything the work built is destroyed on
// the way: the terms of a large polynomial, the rows of a system, hundreds of thousands of GMP
// integers, each one a free of its own. No checkpoint can stand inside that unwinding (the stop
// has been taken already), so the caller would wait for tens of milliseconds of frees after its
// budget ran out. Structures handed to release_later are destroyed instead by one background
// thread of the library, and the stopped call returns at once.
//
// The memory still goes back promptly:
//   - the release thread starts on the first hand-over and frees as soon as it is given work;
//   - bytes waiting to be freed are capped (an eighth of the address-space limit in force, else
//     1 GiB): past the cap, the calling thread frees the structure itself;
//   - wait_for_pending_releases, which the allocation paths call when memory runs short (a failed
//     allocation, the allocator's free memory reclaimed near the address-space limit) and which
//     anyone may call, returns once everything handed over before it has been freed;
//   - at the process's exit the thread frees what is left and is joined; in the child of a fork
//     (where the thread does not exist) what was queued is freed by the next release thread, or
//     at the exit.
// Where the thread cannot be started (no room for its stack), the caller frees at once.
//
// What may be handed over: values whose destruction only frees memory (containers of GMP or FLINT
// integers, FLINT polynomials). FLINT lets another thread clear an fmpz: an integer of a page
// block of another thread is cleared and counted in the block's atomic count, never put on the
// releasing thread's list.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace talvoro {

// A structure waiting for the release thread; its destructor frees what it holds.
class PendingRelease {
 public:
  PendingRelease() = default;
  PendingRelease(const PendingRelease&) = delete;
  PendingRelease& operator=(const PendingRelease&) = delete;
  virtual ~PendingRelease() = default;

 private:
  friend struct ReleaseQueueAccess;
  PendingRelease* next_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Hands `item` (about `bytes` bytes of memory) to the release thread, or destroys it before
// returning where the thread cannot take it (not started, the cap reached, the process exiting).
void release_later(std::unique_ptr<PendingRelease> item, std::uint64_t bytes) noexcept;

// The same for a value moved in: a type-erased box of it is what the thread destroys. Where the
// box cannot be allocated the value is left to the caller, whose scope destroys it as before.
template <class T>
  requires(!std::is_reference_v<T>)
void release_later(T&& value, std::uint64_t bytes) noexcept {
  struct Box final : PendingRelease {
    T held;
    explicit Box(T&& v) noexcept : held(std::move(v)) {}
  };
  static_assert(std::is_nothrow_move_constructible_v<T>);
  Box* box = new (std::nothrow) Box(std::move(value));
  if (box != nullptr) release_later(std::unique_ptr<PendingRelease>(box), bytes);
}

// Hands *value to the release thread when the scope is left by an exception (a budget's stop
// unwinding the work): a guard for a structure that the unwinding would otherwise free on the
// stopped thread; nothing for a null `value`. `bytes(*value)` is its size to report.
template <class T, class Bytes>
class ReleaseOnUnwind {
 public:
  ReleaseOnUnwind(T* value, Bytes bytes) noexcept
      : value_(value), bytes_(std::move(bytes)), exceptions_(std::uncaught_exceptions()) {}
  ReleaseOnUnwind(const ReleaseOnUnwind&) = delete;
  ReleaseOnUnwind& operator=(const ReleaseOnUnwind&) = delete;
  ~ReleaseOnUnwind() {
    if (value_ != nullptr && std::uncaught_exceptions() > exceptions_) [[unlikely]] {
      const std::uint64_t bytes = bytes_(*value_);
      release_later(std::move(*value_), bytes);
    }
  }

 private:
  T* value_;
  Bytes bytes_;
  int exceptions_;
};

// Hands *value to the release thread when the scope is left in any way and it still holds at
// least `least` bytes (`bytes(*value)`): for the large intermediate results of a routine that
// returns early at a stop, whose frees would otherwise follow the stop on the calling thread.
template <class T, class Bytes>
class ReleaseWhenLarge {
 public:
  ReleaseWhenLarge(T& value, std::uint64_t least, Bytes bytes) noexcept
      : value_(value), least_(least), bytes_(std::move(bytes)) {}
  ReleaseWhenLarge(const ReleaseWhenLarge&) = delete;
  ReleaseWhenLarge& operator=(const ReleaseWhenLarge&) = delete;
  ~ReleaseWhenLarge() {
    if (const std::uint64_t bytes = bytes_(value_); bytes >= least_) release_later(std::move(value_), bytes);
  }

 private:
  T& value_;
  std::uint64_t least_;
  Bytes bytes_;
};

// Waits until everything handed over before the call has been freed (at once when nothing is
// pending; on the release thread itself, nothing is waited for). Returns whether anything was
// pending.
bool wait_for_pending_releases() noexcept;

// Has the release thread give the allocator's free memory back to the system (a trim) once it has
// freed what was handed over before; the trim is awaited by wait_for_pending_releases like a
// free. Where the thread cannot take the request, the caller trims before returning.
void trim_after_pending_releases() noexcept;

// Bytes handed over and not yet freed.
std::uint64_t pending_release_bytes() noexcept;

}  // namespace talvoro
