// The hash-consed expression pool.
//
// Guarantees:
//  - Structurally equal nodes get one ExprId, whatever the threads; structural equality of two
//    expressions of one pool is equality of their ids.
//  - A stored node never changes, moves or disappears before the pool: the spans, names and
//    number references returned by the accessors stay valid for the pool's life, and facts
//    computed from an id can be cached by id.
//  - Ids grow with creation, children before parents.
//  - intern() canonicalises only the node itself: a Rational with denominator 1 becomes an
//    Integer, a negative zero or sign-bit NaN Float becomes positive, an empty Add/Mul is the
//    Integer 0/1 and a one-child Add/Mul is its child. Flattening and ordering are the work of
//    the constructors in kernel/construct.hpp.
//
// Reading nodes: every node is read through the accessors below (kind, children as a span,
// names, number views, per-node facts); the storage layout is private to the kernel. The
// children of every kind are listed by args() in field order:
//   Add, Mul, Func, Predicate   their argument list;
//   Pow                         base, exponent;
//   Piecewise                   condition and value of each branch in order, then the default;
//   Forall, Exists              variable, body;
//   BigO                        its argument;
//   RootSum                     polynomial, variable, body.
// An accessor of one kind's fields applied to a node of another kind is the fatal assertion
// "ExprPool: node kind mismatch"; an id without a stored node is "ExprPool: ExprId out of
// range".
//
// Storage: each node is one 16-byte slot (kind, flags, depth, its 32-bit structural hash, and
// an 8-byte payload holding up to two children, an integer below 2^62 in magnitude, or a
// reference to the node's out-of-line data). Longer child lists live in per-shard arenas, big
// numbers in per-shard stores, symbol and function names in the process-wide interner.
//
// Thread safety: every operation may be called from any thread. Interning an existing node
// takes no lock and allocates nothing; storing a new node locks the one shard of the interning
// map that the node hashes to. Reading a node by id takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "kernel/expr.hpp"
#include "kernel/fatal.hpp"
#include "kernel/names.hpp"

namespace talvoro {

// A read-only view of a stored Integer: a small value held in the node itself, or a GMP
// integer owned by the pool. mpz() gives GMP access without copying; for a small value the
// GMP integer is built on this view's own storage, so the pointer is valid while the view is.
class IntRef {
 public:
  static IntRef small(std::int64_t v) noexcept { IntRef r; r.small_ = v; return r; }
  static IntRef big(mpz_srcptr z) noexcept { IntRef r; r.big_ = z; return r; }

  bool is_small() const noexcept { return big_ == nullptr; }
  // The value when is_small().
  std::int64_t small_value() const noexcept { return small_; }
  int sign() const noexcept { return big_ ? mpz_sgn(big_) : (small_ > 0) - (small_ < 0); }
  bool is_zero() const noexcept { return big_ == nullptr && small_ == 0; }
  bool is_one() const noexcept { return big_ == nullptr && small_ == 1; }
  bool fits_i64() const noexcept { return big_ == nullptr || mpz_fits_slong_p(big_); }
  std::int64_t to_i64() const noexcept { return big_ ? mpz_get_si(big_) : small_; }  // only when fits_i64()
  mpz_srcptr mpz() const noexcept;
  BigInt to_bigint() const;
  std::string to_decimal() const;
  std::size_t bit_length() const noexcept;

 private:
  IntRef() = default;
  std::int64_t small_ = 0;
  mpz_srcptr big_ = nullptr;
  mutable __mpz_struct scratch_{};
  mutable mp_limb_t limb_ = 0;
};

int compare(const IntRef& a, const IntRef& b) noexcept;

class ExprPool {
 public:
  ExprPool();
  ~ExprPool();
  ExprPool(const ExprPool&) = delete;
  ExprPool& operator=(const ExprPool&) = delete;

  // ------------------------------------------------------------------ interning
  // Interning is an operation on a shared pool (it only ever adds nodes), hence const.
  // Children named in a node must exist in this pool.

  // The id of the stored node equal to `node`, storing it first if there is none.
  ExprId intern(ExprNode node) const { return tallied(intern_untallied(std::move(node))); }

  // The same, from a view of the node, for every kind with children: `args` lists the
  // children in the order args() reports them, and `head` is the function name's NameId for
  // Func and the PredicateKind for Predicate (0 otherwise). Nothing is allocated when the
  // node exists. Pow, Forall, Exists, BigO and RootSum need exactly 2, 2, 2, 1 and 3
  // children, a Piecewise an odd number; otherwise the fatal "ExprPool: malformed node".
  ExprId intern(NodeKind kind, std::span<const ExprId> args, std::uint32_t head = 0) const {
    return tallied(intern_untallied(kind, args, head));
  }

  ExprId intern_symbol(std::string_view name, Domain domain, bool commutative) const {
    return tallied(intern_symbol_untallied(name, domain, commutative));
  }
  ExprId intern_integer(std::int64_t v) const { return tallied(intern_integer_untallied(v)); }
  ExprId intern_integer(mpz_srcptr v) const { return tallied(intern_integer_untallied(v)); }
  // A Rational that is an integer becomes the Integer.
  ExprId intern_rational(mpq_srcptr v) const { return tallied(intern_rational_untallied(v)); }
  ExprId intern_float(const BigFloat& v) const { return tallied(intern_float_untallied(v)); }
  ExprId intern_func(std::string_view name, std::span<const ExprId> args) const {
    return intern(NodeKind::Func, args, intern_name(name));
  }

  // ------------------------------------------------------------------ reading
  NodeKind kind(ExprId id) const { return static_cast<NodeKind>(meta(id) & kKindMask); }
  // The children in field order (see the header comment); empty for Symbol and numbers.
  std::span<const ExprId> args(ExprId id) const;
  std::size_t arity(ExprId id) const { return args(id).size(); }

  // Symbol
  NameId symbol_name_id(ExprId id) const;
  std::string_view symbol_name(ExprId id) const { return name_text(symbol_name_id(id)); }
  Domain symbol_domain(ExprId id) const;
  bool symbol_commutative(ExprId id) const;
  // Func: the interned name.
  NameId head(ExprId id) const;
  std::string_view func_name(ExprId id) const { return name_text(head(id)); }
  // Predicate
  PredicateKind predicate_kind(ExprId id) const;
  // Numbers
  IntRef integer(ExprId id) const;
  const BigRat& rational(ExprId id) const;
  const BigFloat& float_value(ExprId id) const;
  // Fixed fields, by name.
  ExprId pow_base(ExprId id) const { return fixed(id, NodeKind::Pow, 0); }
  ExprId pow_exp(ExprId id) const { return fixed(id, NodeKind::Pow, 1); }
  ExprId binder_var(ExprId id) const { return binder(id, 0); }   // Forall, Exists
  ExprId binder_body(ExprId id) const { return binder(id, 1); }  // Forall, Exists
  ExprId big_o_arg(ExprId id) const { return fixed(id, NodeKind::BigO, 0); }
  // A RootSum keeps its three children out of line, like a Piecewise.
  ExprId root_sum_poly(ExprId id) const { return root_sum_arg(id, 0); }
  ExprId root_sum_var(ExprId id) const { return root_sum_arg(id, 1); }
  ExprId root_sum_body(ExprId id) const { return root_sum_arg(id, 2); }
  std::size_t piecewise_branch_count(ExprId id) const;
  ExprId piecewise_condition(ExprId id, std::size_t i) const { return piecewise_args(id)[2 * i]; }
  ExprId piecewise_value(ExprId id, std::size_t i) const { return piecewise_args(id)[2 * i + 1]; }
  ExprId piecewise_default(ExprId id) const { return piecewise_args(id).back(); }

  // An owned copy of the node (texts, lists and numbers copied).
  ExprNode get_node_clone(ExprId id) const;

  // ------------------------------------------------------------------ per-node facts
  // 1 for leaves, one more than the deepest child (a RootSum's variable excepted); saturating
  // at 2^32 - 1.
  std::uint32_t depth(ExprId id) const { return depth_of(id, meta(id)); }
  // Every symbol reached (but a RootSum's bound variable) is commutative.
  bool is_commutative(ExprId id) const { return (meta(id) & kCommutative) != 0; }
  // Some symbol reached has domain Positive or NonZero.
  bool nonzero_hint(ExprId id) const { return (meta(id) & kNonzeroHint) != 0; }
  // The symbol "∞" or an infinite or NaN float is reached.
  bool has_non_finite(ExprId id) const { return (meta(id) & kNonFinite) != 0; }
  // The node's structural hash (seeded per pool; equal nodes of one pool have equal hashes).
  std::uint32_t hash(ExprId id) const {
    const Slot& s = slot(id);
    if (s.meta.load(std::memory_order_acquire) == 0) [[unlikely]] out_of_range();
    return s.hash;
  }

  // ------------------------------------------------------------------ the pool as a whole
  // Number of completely written entries. While other threads intern, an id below len() can
  // momentarily lack its entry (entries complete out of order).
  std::uint64_t len() const;

  // True when `id` names a completely written entry of this pool.
  bool contains(ExprId id) const noexcept;

  // Bytes this pool holds: node slots, interning tables, child arenas and number stores
  // (the limbs of big numbers are GMP's and counted there).
  std::uint64_t memory_bytes() const noexcept;

  // The number of interning-map shards every pool of this process uses (4 to 64).
  static unsigned shard_count();

  static constexpr std::uint64_t kMaxNodes = 0xFFFFFFFFull;  // ids 0 .. 2^32 - 2

  // ------------------------------------------------------------------ interning tallies
  // While an InternTally is open on a thread, every node that thread interns in the pool is
  // counted once, whether it was stored then or found already stored, with the bytes it holds:
  // the size of a computation measured by what it builds, whatever earlier work left in the
  // pool (the node count grows only by the nodes that were not there yet, so that the same
  // computation measures less the second time). Tallies of one thread nest; the innermost
  // counts, and an outer one sees nothing of what an inner one counted.
  class InternTally {
   public:
    explicit InternTally(const ExprPool& pool);
    ~InternTally();
    InternTally(const InternTally&) = delete;
    InternTally& operator=(const InternTally&) = delete;
    std::uint64_t nodes() const noexcept { return nodes_; }
    std::uint64_t bytes() const noexcept { return bytes_; }

   private:
    friend class ExprPool;
    struct Seen;
    const ExprPool& pool_;
    InternTally* outer_;  // the thread's tally open before this one
    std::unique_ptr<Seen> seen_;
    std::uint64_t nodes_ = 0;
    std::uint64_t bytes_ = 0;
  };
  // The calling thread's innermost open tally in this pool, or null.
  const InternTally* open_tally() const noexcept;

 private:
  // A node just interned, counted by the calling thread's open tally (when there is one).
  ExprId tallied(ExprId id) const {
    if (open_tallies_.load(std::memory_order_relaxed) != 0) [[unlikely]] note_interned(id);
    return id;
  }
  void note_interned(ExprId id) const;
  ExprId intern_untallied(ExprNode node) const;
  ExprId intern_untallied(NodeKind kind, std::span<const ExprId> args, std::uint32_t head) const;
  ExprId intern_symbol_untallied(std::string_view name, Domain domain, bool commutative) const;
  ExprId intern_integer_untallied(std::int64_t v) const;
  ExprId intern_integer_untallied(mpz_srcptr v) const;
  ExprId intern_rational_untallied(mpq_srcptr v) const;
  ExprId intern_float_untallied(const BigFloat& v) const;

  // One stored node. `meta` is written last, with release ordering; it is never 0 once
  // written (depth >= 1), so 0 marks a slot not yet (completely) written.
  struct Slot {
    std::atomic<std::uint32_t> meta;
    std::uint32_t hash;
    ExprId w[2];  // the payload: two ids, a tagged small integer, or a pointer
  };
  static_assert(sizeof(Slot) == 16);

  // meta: kind (4 bits) | flags (4 bits) | depth (24 bits)
  static constexpr std::uint32_t kKindMask = 0xF;
  static constexpr std::uint32_t kCommutative = 1u << 4;
  static constexpr std::uint32_t kNonzeroHint = 1u << 5;
  static constexpr std::uint32_t kNonFinite = 1u << 6;
  static constexpr std::uint32_t kOutOfLine = 1u << 7;  // the payload points to the child list
  static constexpr int kDepthShift = 8;
  static constexpr std::uint32_t kDepthOverflow = 0xFFFFFF;

  struct Shard;
  struct Key;
  // Where a key is looked for in the interning map: the entry's tag and key word, and the
  // position hash (shard, probe start, the node's structural hash).
  struct Probe {
    std::uint32_t tag = 0;
    std::uint32_t first = 0;
    std::uint64_t pos = 0;
  };
  static constexpr int kFirstSegmentLog2 = 5;
  static constexpr std::uint64_t kFirstSegment = 1u << kFirstSegmentLog2;
  static constexpr int kSegments = 28;  // 32 * (2^28 - 1) slots exceed 2^32

  const Slot& slot(ExprId id) const {
    const std::uint64_t j = static_cast<std::uint64_t>(id) + kFirstSegment;
    const int seg = 63 - __builtin_clzll(j) - kFirstSegmentLog2;
    const Slot* base = segments_[seg].load(std::memory_order_acquire);
    if (base == nullptr) [[unlikely]] out_of_range();
    return base[j - (kFirstSegment << seg)];
  }
  std::uint32_t meta(ExprId id) const {
    const std::uint32_t m = slot(id).meta.load(std::memory_order_acquire);
    if (m == 0) [[unlikely]] out_of_range();
    return m;
  }
  const Slot& checked(ExprId id, NodeKind k) const {
    const Slot& s = slot(id);
    const std::uint32_t m = s.meta.load(std::memory_order_acquire);
    if (m == 0) [[unlikely]] out_of_range();
    if ((m & kKindMask) != static_cast<std::uint32_t>(k)) [[unlikely]] kind_mismatch();
    return s;
  }
  ExprId fixed(ExprId id, NodeKind k, int i) const { return checked(id, k).w[i]; }
  ExprId binder(ExprId id, int i) const;
  ExprId root_sum_arg(ExprId id, int i) const {
    checked(id, NodeKind::RootSum);
    return args(id)[static_cast<std::size_t>(i)];
  }
  std::span<const ExprId> piecewise_args(ExprId id) const;
  std::uint32_t deep_depth(ExprId id) const;
  std::uint32_t depth_of(ExprId id, std::uint32_t m) const {
    const std::uint32_t d = m >> kDepthShift;
    return d != kDepthOverflow ? d : deep_depth(id);
  }

  [[noreturn]] static void out_of_range();
  [[noreturn]] static void kind_mismatch();
  [[noreturn]] static void malformed();
  Slot* segment_for_write(int seg) const;
  ExprId intern_key(const Key& k) const;
  Probe inline_probe(std::uint32_t kind, std::uint64_t word) const;
  bool find_inline(std::uint32_t kind, std::uint64_t word, Probe& p, ExprId& out) const;
  ExprId insert_inline(const Key& k, std::uint64_t word, const Probe& p) const;
  ExprId intern_general(NodeKind kind, std::span<const ExprId> args, std::uint32_t head) const;
  bool equal(const Slot& s, std::uint32_t m, const Key& k) const;
  template <class Confirm>
  static bool probe_table(const Shard& sh, const Probe& p, Confirm&& confirm, ExprId& out);
  bool lookup(const Shard& sh, const Key& k, const Probe& p, ExprId& out) const;
  bool lookup_inline(const Shard& sh, std::uint32_t kind, std::uint64_t word, const Probe& p, ExprId& out) const;
  ExprId store(Shard& sh, const Key& k, const Probe& p) const;
  ExprId intern_big_integer(mpz_srcptr v) const;

  std::unique_ptr<Shard[]> shards_;  // mutated under their own locks
  std::uint64_t seed_;
  int shard_shift_;
  mutable std::atomic<Slot*> segments_[kSegments];
  mutable std::atomic<std::uint64_t> next_pos_{0};
  mutable std::atomic<std::uint32_t> open_tallies_{0};  // tallies open on any thread
  std::uint64_t base_bytes_ = 0;  // the pool object and its shards, set at construction
  struct DeepDepths;
  std::unique_ptr<DeepDepths> deep_;  // depths of 2^24 - 1 and more, by id
};

// The measures that work ceilings are set in and compared against: the nodes and bytes the
// calling thread's open tally in `pool` has counted, or, with none open, the pool's node count
// and bytes.
std::uint64_t work_nodes(const ExprPool& pool) noexcept;
std::uint64_t work_bytes(const ExprPool& pool) noexcept;

}  // namespace talvoro
