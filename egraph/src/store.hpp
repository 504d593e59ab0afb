// An append-only interning store: equal contents get the same index, indexes are handed out in
// order of first insertion from 0, and entries never move, change or disappear.
//
// Interning takes the store's lock for one hash lookup (and an append when the contents are
// new); the lock is a spin lock, since it is held for so short a time that a sleeping mutex
// would cost more than the lookup. Reading an entry takes no lock: entries live in chunks of doubling size that never
// move, and the index of an entry is only ever handed out after the entry is complete. A reader
// gets the index from an intern on its own thread or through the engine that stored it, both of
// which order the write before the read.
//
// The BigInt and BigRat stores of the process and the value store of every container sort are
// instances; the Value of a number or container is its index here.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "stop.hpp"

namespace talvoro::egraph {

template <class T, class Hash, class Eq>
class InternStore {
 public:
  InternStore() : index_(0, IndexHash{this}, IndexEq{this}) {}
  InternStore(const InternStore&) = delete;
  InternStore& operator=(const InternStore&) = delete;
  ~InternStore() {
    for (uint64_t i = 0; i < size_; ++i) slot(i)->~T();
    for (auto& c : chunks_) ::operator delete(c.load(std::memory_order_relaxed), std::align_val_t{alignof(T)});
  }

  // The index of `x`, inserting it when no equal entry exists.
  uint64_t intern(T&& x) {
    std::size_t h = Hash{}(x);
    StoreLock lock(locked_);
    probe_ = &x;
    probe_hash_ = h;
    auto it = index_.find(kProbe);
    probe_ = nullptr;
    if (it != index_.end()) return *it;
    uint64_t i = size_;
    T* dst = slot_for_append(i);
    new (dst) T(std::move(x));
    hashes_for_append(i) = h;
    ++size_;
    index_.insert(i);
    return i;
  }
  // The same for contents that are copied into the store only when they are new.
  uint64_t intern(const T& x) {
    std::size_t h = Hash{}(x);
    StoreLock lock(locked_);
    probe_ = &x;
    probe_hash_ = h;
    auto it = index_.find(kProbe);
    probe_ = nullptr;
    if (it != index_.end()) return *it;
    uint64_t i = size_;
    T* dst = slot_for_append(i);
    new (dst) T(x);
    hashes_for_append(i) = h;
    ++size_;
    index_.insert(i);
    return i;
  }

  // The entry at index i; a missing entry is a broken invariant.
  const T& get(uint64_t i) const {
    if (i >= size_.load(std::memory_order_acquire)) engine_stop("no entry found for the index of a stored value");
    return *const_cast<InternStore*>(this)->slot(i);
  }

  uint64_t size() const { return size_.load(std::memory_order_acquire); }

 private:
  static constexpr uint64_t kFirstChunk = 64;
  static constexpr uint64_t kProbe = ~uint64_t{0};

  static std::pair<unsigned, uint64_t> locate(uint64_t i) {
    uint64_t q = i / kFirstChunk + 1;
    unsigned chunk = static_cast<unsigned>(std::bit_width(q)) - 1;
    return {chunk, i - kFirstChunk * ((uint64_t{1} << chunk) - 1)};
  }

  T* slot(uint64_t i) {
    auto [c, off] = locate(i);
    return static_cast<T*>(chunks_[c].load(std::memory_order_acquire)) + off;
  }

  T* slot_for_append(uint64_t i) {
    auto [c, off] = locate(i);
    void* chunk = chunks_[c].load(std::memory_order_relaxed);
    if (chunk == nullptr) {
      chunk = ::operator new(sizeof(T) * (kFirstChunk << c), std::align_val_t{alignof(T)});
      chunks_[c].store(chunk, std::memory_order_release);
      hash_chunks_[c] = std::make_unique<std::size_t[]>(kFirstChunk << c);
    }
    return static_cast<T*>(chunk) + off;
  }

  std::size_t& hashes_for_append(uint64_t i) {
    auto [c, off] = locate(i);
    return hash_chunks_[c][off];
  }
  std::size_t stored_hash(uint64_t i) const {
    auto [c, off] = locate(i);
    return hash_chunks_[c][off];
  }

  // The index set holds entry indexes; kProbe stands for the contents being looked up.
  struct IndexHash {
    const InternStore* s;
    std::size_t operator()(uint64_t i) const { return i == kProbe ? s->probe_hash_ : s->stored_hash(i); }
  };
  struct IndexEq {
    const InternStore* s;
    bool operator()(uint64_t a, uint64_t b) const {
      if (a == b) return true;
      const T& x = a == kProbe ? *s->probe_ : *const_cast<InternStore*>(s)->slot(a);
      const T& y = b == kProbe ? *s->probe_ : *const_cast<InternStore*>(s)->slot(b);
      return Eq{}(x, y);
    }
  };

  // A test-and-test-and-set spin lock that yields the processor while it waits.
  class StoreLock {
   public:
    explicit StoreLock(std::atomic<bool>& flag) : flag_(flag) {
      for (;;) {
        if (!flag_.exchange(true, std::memory_order_acquire)) return;
        while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
      }
    }
    ~StoreLock() { flag_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool>& flag_;
  };

  std::atomic<bool> locked_{false};
  std::array<std::atomic<void*>, 58> chunks_{};
  std::array<std::unique_ptr<std::size_t[]>, 58> hash_chunks_{};
  std::atomic<uint64_t> size_{0};
  absl::flat_hash_set<uint64_t, IndexHash, IndexEq> index_;
  const T* probe_ = nullptr;
  std::size_t probe_hash_ = 0;
};

}  // namespace talvoro::egraph
