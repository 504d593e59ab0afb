// The hash-consed expression pool.
//
// Guarantees:
//  - Structurally equal nodes get one ExprId, whatever the threads; structural equality of two
//    expressions of one pool is equality of their ids.
//  - A stored node never changes, moves or disappears before the pool: a reference returned by
//    get() or slot() stays valid for the pool's life, and facts computed from an id can be
//    cached by id.
//  - Ids grow with creation, children before parents.
//  - intern() canonicalises only the node itself: a Rational with denominator 1 becomes an
//    Integer, a negative zero or sign-bit NaN Float becomes positive, an empty Add/Mul is the
//    Integer 0/1 and a one-child Add/Mul is its child. Flattening and ordering are the work of
//    the constructors in kernel/construct.hpp.
//
// Thread safety: every operation may be called from any thread. Interning an existing node
// takes no lock; storing a new node locks the one shard of the interning map that the node
// hashes to. Reading a node by id takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kernel/expr.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

// One stored entry of the node store. `filled` is set last, with release ordering, so a
// reader that sees it set (with acquire ordering) sees the whole entry.
struct PoolSlot {
  ExprNode node;
  std::uint32_t depth;         // 1 for leaves, one more than the deepest child; saturating
  bool commutative;            // every symbol reached (but a RootSum's bound variable) is commutative
  bool nonzero_hint;           // some symbol reached has domain Positive or NonZero
  bool has_non_finite;         // the symbol "∞" or an infinite or NaN float is reached
  std::atomic<bool> filled;
};

class ExprPool {
 public:
  ExprPool();
  ~ExprPool();
  ExprPool(const ExprPool&) = delete;
  ExprPool& operator=(const ExprPool&) = delete;

  // Returns the id of the stored node equal to `node`, storing it first if there is none.
  // Children named in the node must exist in this pool. Interning is an operation on a
  // shared pool (it only ever adds nodes), hence const.
  ExprId intern(ExprNode node) const;

  const PoolSlot& slot(ExprId id) const {
    const std::uint64_t j = static_cast<std::uint64_t>(id) + kFirstSegment;
    const int seg = 63 - __builtin_clzll(j) - kFirstSegmentLog2;
    const PoolSlot* base = segments_[seg].load(std::memory_order_acquire);
    if (base == nullptr) [[unlikely]] out_of_range();
    const PoolSlot& s = base[j - (kFirstSegment << seg)];
    if (!s.filled.load(std::memory_order_acquire)) [[unlikely]] out_of_range();
    return s;
  }
  const ExprNode& get(ExprId id) const { return slot(id).node; }
  ExprNode get_node_clone(ExprId id) const { return slot(id).node; }
  NodeKind kind(ExprId id) const { return kind_of(get(id)); }
  std::uint32_t depth(ExprId id) const { return slot(id).depth; }
  bool is_commutative(ExprId id) const { return slot(id).commutative; }
  bool has_non_finite(ExprId id) const { return slot(id).has_non_finite; }

  // Number of completely written entries. While other threads intern, an id below len() can
  // momentarily lack its entry (entries complete out of order).
  std::uint64_t len() const { return count_.load(std::memory_order_acquire); }

  // True when `id` names a completely written entry of this pool.
  bool contains(ExprId id) const noexcept;

  // The number of interning-map shards every pool of this process uses (4 to 64).
  static unsigned shard_count();

  static constexpr std::uint64_t kMaxNodes = 0xFFFFFFFFull;  // ids 0 .. 2^32 - 2

 private:
  struct Shard;
  static constexpr int kFirstSegmentLog2 = 5;
  static constexpr std::uint64_t kFirstSegment = 1u << kFirstSegmentLog2;
  static constexpr int kSegments = 28;  // 32 * (2^28 - 1) slots exceed 2^32

  [[noreturn]] static void out_of_range();
  PoolSlot* segment_for_write(int seg) const;
  std::uint64_t hash_node(const ExprNode& n) const;
  bool lookup(const Shard& sh, const ExprNode& n, std::uint32_t h32, ExprId& out) const;
  ExprId store(Shard& sh, ExprNode&& n, std::uint32_t h32) const;

  std::unique_ptr<Shard[]> shards_;  // mutated under their own locks
  std::uint64_t seed_;
  int shard_shift_;
  mutable std::atomic<PoolSlot*> segments_[kSegments];
  mutable std::atomic<std::uint64_t> next_pos_{0};
  mutable std::atomic<std::uint64_t> count_{0};
};

}  // namespace talvoro
