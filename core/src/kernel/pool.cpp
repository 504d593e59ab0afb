#include "kernel/pool.hpp"

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace talvoro {

void fatal(const std::string& what) { throw FatalAssertion(what); }

namespace {

// ------------------------------------------------------------------ hashing
// A seeded multiply-fold hash (the 128-bit "mum" mix): fast, and good enough that the top bits
// pick shards evenly and the low 32 bits probe the shard tables evenly.
inline std::uint64_t mum(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
constexpr std::uint64_t kP0 = 0xa0761d6478bd642full, kP1 = 0xe7037ed1a0b428dbull,
                        kP2 = 0x8ebc6af09c88c6e3ull;

struct Hasher {
  std::uint64_t h;
  void word(std::uint64_t v) { h = mum(h ^ v ^ kP0, kP1); }
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    word(n);
    while (n >= 8) {
      std::uint64_t v;
      std::memcpy(&v, b, 8);
      word(v);
      b += 8;
      n -= 8;
    }
    if (n > 0) {
      std::uint64_t v = 0;
      std::memcpy(&v, b, n);
      word(v ^ (static_cast<std::uint64_t>(n) << 56));
    }
  }
  void ids(const IdList& v) { bytes(v.data(), v.size() * sizeof(ExprId)); }
  void limbs(const mp_limb_t* d, std::size_t n) { bytes(d, n * sizeof(mp_limb_t)); }
  void mpz(mpz_srcptr z) {
    word(static_cast<std::uint64_t>(static_cast<std::int64_t>(z->_mp_size)));
    limbs(z->_mp_d, static_cast<std::size_t>(std::abs(z->_mp_size)));
  }
  std::uint64_t finish() const { return mum(h ^ kP2, kP1 ^ (h >> 29)); }
};

// ------------------------------------------------------------------ node equality
// Children are compared by id only: hash-consing makes that structural equality.
bool nodes_equal(const ExprNode& a, const ExprNode& b) {
  if (a.index() != b.index()) return false;
  switch (kind_of(a)) {
    case NodeKind::Symbol: {
      const auto& x = std::get<node::Symbol>(a);
      const auto& y = std::get<node::Symbol>(b);
      return x.commutative == y.commutative && x.domain == y.domain && x.name == y.name;
    }
    case NodeKind::Integer: return std::get<node::Integer>(a).value == std::get<node::Integer>(b).value;
    case NodeKind::Rational: return std::get<node::Rational>(a).value == std::get<node::Rational>(b).value;
    case NodeKind::Float: return std::get<node::Float>(a).value == std::get<node::Float>(b).value;
    case NodeKind::Add: return std::get<node::Add>(a).args == std::get<node::Add>(b).args;
    case NodeKind::Mul: return std::get<node::Mul>(a).args == std::get<node::Mul>(b).args;
    case NodeKind::Pow: {
      const auto& x = std::get<node::Pow>(a);
      const auto& y = std::get<node::Pow>(b);
      return x.base == y.base && x.exp == y.exp;
    }
    case NodeKind::Func: {
      const auto& x = std::get<node::Func>(a);
      const auto& y = std::get<node::Func>(b);
      return x.name == y.name && x.args == y.args;
    }
    case NodeKind::Piecewise: {
      const auto& x = std::get<node::Piecewise>(a);
      const auto& y = std::get<node::Piecewise>(b);
      return x.default_value == y.default_value && x.branches == y.branches;
    }
    case NodeKind::Predicate: {
      const auto& x = std::get<node::Predicate>(a);
      const auto& y = std::get<node::Predicate>(b);
      return x.kind == y.kind && x.args == y.args;
    }
    case NodeKind::Forall: {
      const auto& x = std::get<node::Forall>(a);
      const auto& y = std::get<node::Forall>(b);
      return x.var == y.var && x.body == y.body;
    }
    case NodeKind::Exists: {
      const auto& x = std::get<node::Exists>(a);
      const auto& y = std::get<node::Exists>(b);
      return x.var == y.var && x.body == y.body;
    }
    case NodeKind::BigO: return std::get<node::BigO>(a).arg == std::get<node::BigO>(b).arg;
    case NodeKind::RootSum: {
      const auto& x = std::get<node::RootSum>(a);
      const auto& y = std::get<node::RootSum>(b);
      return x.poly == y.poly && x.var == y.var && x.body == y.body;
    }
  }
  return false;
}

// ------------------------------------------------------------------ shard lock
// The write side of a shard: a spin lock in one word. It is held only while a new node is
// stored and its entry inserted, a few hundred nanoseconds; spinning (with a yield after a
// while) beats parking threads. The read side is optimistic and takes no lock at all; see
// ExprPool::Shard.
class SpinLock {
 public:
  void lock() {
    for (unsigned spins = 0;; ++spins) {
      if (!locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire))
        return;
      if (spins < 64)
        __builtin_ia32_pause();
      else
        sched_yield();
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

constexpr ExprId kEmpty = 0xFFFFFFFFu;

// A table entry packs (id, low 32 bits of the node hash) into one word, so readers see an
// entry completely or not at all.
inline std::uint64_t pack(ExprId id, std::uint32_t h32) { return (static_cast<std::uint64_t>(h32) << 32) | id; }
inline ExprId entry_id(std::uint64_t e) { return static_cast<ExprId>(e); }
inline std::uint32_t entry_hash(std::uint64_t e) { return static_cast<std::uint32_t>(e >> 32); }
constexpr std::uint64_t kEmptyEntry = kEmpty;  // id kEmpty, hash 0

unsigned compute_shard_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int c = CPU_COUNT(&set);
    if (c > 0) n = c;
  }
  if (n < 1) n = 1;
  unsigned s = 1;
  while (s < 4u * static_cast<unsigned long>(n) && s < 64) s <<= 1;
  if (s < 4) s = 4;
  if (s > 64) s = 64;
  return s;
}

std::uint64_t fresh_seed() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  const std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  const auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return mum(r ^ t, kP0 + counter.fetch_add(1, std::memory_order_relaxed));
}

std::uint32_t saturating_inc(std::uint32_t d) { return d == 0xFFFFFFFFu ? d : d + 1; }

}  // namespace

// ------------------------------------------------------------------ shards
// One shard of the interning map, padded to its own 128 bytes so that shards never share a
// cache line. Its open-addressing table stores only (id, 32-bit hash) entries, never nodes;
// growing it rehashes from the stored hashes without touching the node store.
//
// Readers take no lock and write nothing shared, so hits on existing nodes scale with the
// number of threads. This is sound because the structure only grows:
//  - a writer (holding the shard's lock) fills an empty entry with one atomic store, after
//    the node's slot is filled, so a reader that sees an entry sees a complete node;
//  - growth builds a new table and publishes it with one pointer store; the old table is
//    never written again and is kept until the pool is destroyed (the retired tables add up
//    to less than the live one), so a reader still probing it is safe;
//  - nodes never change, so a match found by a reader is correct whatever happened since;
//    a reader that finds nothing (possibly because it read a stale table) retries under the
//    shard's lock before storing, which is the second lookup that makes equal nodes interned
//    at the same moment get one id;
//  - a table is at most 70% full, so a probe always meets an empty entry.
struct alignas(128) ExprPool::Shard {
  struct Table {
    std::uint32_t mask;
    std::atomic<std::uint64_t> entries[1];  // mask + 1 of them

    static Table* make(std::uint32_t cap) {
      void* mem = std::malloc(sizeof(Table) + sizeof(std::atomic<std::uint64_t>) * (cap - 1));
      if (!mem) throw std::bad_alloc();
      Table* t = static_cast<Table*>(mem);
      t->mask = cap - 1;
      for (std::uint32_t i = 0; i < cap; ++i) new (&t->entries[i]) std::atomic<std::uint64_t>(kEmptyEntry);
      return t;
    }
  };

  SpinLock lock;
  std::atomic<Table*> table{nullptr};
  std::uint32_t used = 0;              // guarded by lock
  std::vector<Table*> retired;         // older tables, kept for late readers; guarded by lock

  ~Shard() {
    std::free(table.load(std::memory_order_relaxed));
    for (Table* t : retired) std::free(t);
  }

  // Called with the lock held.
  void insert(std::uint64_t e) {
    Table* t = table.load(std::memory_order_relaxed);
    if ((std::uint64_t{used} + 1) * 10 > (std::uint64_t{t->mask} + 1) * 7) t = grow(t);
    std::uint32_t i = entry_hash(e) & t->mask;
    while (t->entries[i].load(std::memory_order_relaxed) != kEmptyEntry) i = (i + 1) & t->mask;
    t->entries[i].store(e, std::memory_order_release);
    ++used;
  }

 private:
  Table* grow(Table* old) {
    Table* t = Table::make((old->mask + 1) * 2);
    for (std::uint32_t k = 0; k <= old->mask; ++k) {
      const std::uint64_t e = old->entries[k].load(std::memory_order_relaxed);
      if (e == kEmptyEntry) continue;
      std::uint32_t i = entry_hash(e) & t->mask;
      while (t->entries[i].load(std::memory_order_relaxed) != kEmptyEntry) i = (i + 1) & t->mask;
      t->entries[i].store(e, std::memory_order_relaxed);
    }
    retired.push_back(old);
    table.store(t, std::memory_order_release);
    return t;
  }
};

unsigned ExprPool::shard_count() {
  static const unsigned s = compute_shard_count();
  return s;
}

ExprPool::ExprPool() : seed_(fresh_seed()) {
  const unsigned s = shard_count();
  shards_ = std::make_unique<Shard[]>(s);
  for (unsigned i = 0; i < s; ++i) shards_[i].table.store(Shard::Table::make(16), std::memory_order_relaxed);
  shard_shift_ = 64 - std::countr_zero(s);
  for (auto& seg : segments_) seg.store(nullptr, std::memory_order_relaxed);
}

ExprPool::~ExprPool() {
  const std::uint64_t n = next_pos_.load(std::memory_order_acquire);
  for (int seg = 0; seg < kSegments; ++seg) {
    PoolSlot* base = segments_[seg].load(std::memory_order_acquire);
    if (!base) continue;
    const std::uint64_t first = (kFirstSegment << seg) - kFirstSegment;
    const std::uint64_t size = kFirstSegment << seg;
    for (std::uint64_t k = 0; k < size && first + k < n; ++k)
      if (base[k].filled.load(std::memory_order_relaxed)) base[k].~PoolSlot();
    std::free(base);
  }
}

void ExprPool::out_of_range() { fatal("ExprPool: ExprId out of range"); }

bool ExprPool::contains(ExprId id) const noexcept {
  const std::uint64_t j = static_cast<std::uint64_t>(id) + kFirstSegment;
  const int seg = 63 - __builtin_clzll(j) - kFirstSegmentLog2;
  const PoolSlot* base = segments_[seg].load(std::memory_order_acquire);
  return base != nullptr && base[j - (kFirstSegment << seg)].filled.load(std::memory_order_acquire);
}

// Segment storage is zero-filled, so every slot's `filled` mark reads false until its entry
// is constructed and published. Large segments come from fresh zero pages and cost nothing
// until they are touched.
PoolSlot* ExprPool::segment_for_write(int seg) const {
  PoolSlot* base = segments_[seg].load(std::memory_order_acquire);
  if (base) return base;
  void* mem = std::calloc(kFirstSegment << seg, sizeof(PoolSlot));
  if (!mem) throw std::bad_alloc();
  PoolSlot* fresh = static_cast<PoolSlot*>(mem);
  if (segments_[seg].compare_exchange_strong(base, fresh, std::memory_order_acq_rel)) return fresh;
  std::free(mem);
  return base;
}

std::uint64_t ExprPool::hash_node(const ExprNode& n) const {
  Hasher h{seed_ ^ (static_cast<std::uint64_t>(n.index()) * kP2)};
  switch (kind_of(n)) {
    case NodeKind::Symbol: {
      const auto& s = std::get<node::Symbol>(n);
      h.word(static_cast<std::uint64_t>(s.domain) | (static_cast<std::uint64_t>(s.commutative) << 8));
      h.bytes(s.name.data(), s.name.size());
      break;
    }
    case NodeKind::Integer: h.mpz(std::get<node::Integer>(n).value.get()); break;
    case NodeKind::Rational: {
      const auto* q = std::get<node::Rational>(n).value.get();
      h.mpz(mpq_numref(q));
      h.mpz(mpq_denref(q));
      break;
    }
    case NodeKind::Float: {
      // By precision and class: a NaN or a zero by class alone (no sign), an infinity with its
      // sign, a regular value by sign, exponent and significand.
      const auto& f = std::get<node::Float>(n).value;
      mpfr_srcptr v = f.get();
      h.word(f.prec());
      if (mpfr_nan_p(v)) {
        h.word(1);
      } else if (mpfr_zero_p(v)) {
        h.word(2);
      } else if (mpfr_inf_p(v)) {
        h.word(3 + (mpfr_signbit(v) ? 1 : 0));
      } else {
        h.word(5 + (mpfr_signbit(v) ? 1 : 0));
        h.word(static_cast<std::uint64_t>(mpfr_get_exp(v)));
        const std::size_t nlimbs = (static_cast<std::size_t>(mpfr_get_prec(v)) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
        h.limbs(v->_mpfr_d, nlimbs);
      }
      break;
    }
    case NodeKind::Add: h.ids(std::get<node::Add>(n).args); break;
    case NodeKind::Mul: h.ids(std::get<node::Mul>(n).args); break;
    case NodeKind::Pow: {
      const auto& p = std::get<node::Pow>(n);
      h.word((static_cast<std::uint64_t>(p.base) << 32) | p.exp);
      break;
    }
    case NodeKind::Func: {
      const auto& f = std::get<node::Func>(n);
      h.bytes(f.name.data(), f.name.size());
      h.ids(f.args);
      break;
    }
    case NodeKind::Piecewise: {
      const auto& p = std::get<node::Piecewise>(n);
      h.word(p.branches.size());
      for (const auto& [c, v] : p.branches) h.word((static_cast<std::uint64_t>(c) << 32) | v);
      h.word(p.default_value);
      break;
    }
    case NodeKind::Predicate: {
      const auto& p = std::get<node::Predicate>(n);
      h.word(static_cast<std::uint64_t>(p.kind));
      h.ids(p.args);
      break;
    }
    case NodeKind::Forall: {
      const auto& q = std::get<node::Forall>(n);
      h.word((static_cast<std::uint64_t>(q.var) << 32) | q.body);
      break;
    }
    case NodeKind::Exists: {
      const auto& q = std::get<node::Exists>(n);
      h.word((static_cast<std::uint64_t>(q.var) << 32) | q.body);
      break;
    }
    case NodeKind::BigO: h.word(std::get<node::BigO>(n).arg); break;
    case NodeKind::RootSum: {
      const auto& r = std::get<node::RootSum>(n);
      h.word((static_cast<std::uint64_t>(r.poly) << 32) | r.var);
      h.word(r.body);
      break;
    }
  }
  return h.finish();
}

bool ExprPool::lookup(const Shard& sh, const ExprNode& n, std::uint32_t h32, ExprId& out) const {
  const Shard::Table* t = sh.table.load(std::memory_order_acquire);
  std::uint32_t i = h32 & t->mask;
  for (;;) {
    const std::uint64_t e = t->entries[i].load(std::memory_order_acquire);
    if (e == kEmptyEntry) return false;
    if (entry_hash(e) == h32 && nodes_equal(get(entry_id(e)), n)) {
      out = entry_id(e);
      return true;
    }
    i = (i + 1) & t->mask;
  }
}

namespace {

struct Derived {
  std::uint32_t depth = 1;
  bool commutative = true;
  bool nonzero_hint = false;
  bool has_non_finite = false;
};

// Folds one child into the derived facts: depth and commutativity only when `structural`
// (a RootSum's bound variable takes part in the two hints but not in depth or commutativity).
inline void absorb(Derived& d, const PoolSlot& c, bool structural) {
  if (structural) {
    d.depth = std::max(d.depth, saturating_inc(c.depth));
    d.commutative = d.commutative && c.commutative;
  }
  d.nonzero_hint = d.nonzero_hint || c.nonzero_hint;
  d.has_non_finite = d.has_non_finite || c.has_non_finite;
}

}  // namespace

ExprId ExprPool::store(Shard& sh, ExprNode&& n, std::uint32_t h32) const {
  Derived d;
  switch (kind_of(n)) {
    case NodeKind::Symbol: {
      const auto& s = std::get<node::Symbol>(n);
      d.commutative = s.commutative;
      d.nonzero_hint = s.domain == Domain::Positive || s.domain == Domain::NonZero;
      d.has_non_finite = s.name == "\xE2\x88\x9E";  // "∞"
      break;
    }
    case NodeKind::Integer: case NodeKind::Rational: break;
    case NodeKind::Float: {
      const auto& f = std::get<node::Float>(n).value;
      d.has_non_finite = f.is_nan() || f.is_inf();
      break;
    }
    case NodeKind::RootSum: {
      const auto& r = std::get<node::RootSum>(n);
      absorb(d, slot(r.poly), true);
      absorb(d, slot(r.var), false);
      absorb(d, slot(r.body), true);
      break;
    }
    default:
      for_each_child(n, [&](ExprId c) { absorb(d, slot(c), true); });
      break;
  }

  const std::uint64_t pos = next_pos_.fetch_add(1, std::memory_order_relaxed);
  if (pos >= kMaxNodes) {
    next_pos_.fetch_sub(1, std::memory_order_relaxed);
    fatal("ExprPool: more than 2^32 - 1 nodes");
  }
  const std::uint64_t j = pos + kFirstSegment;
  const int seg = 63 - __builtin_clzll(j) - kFirstSegmentLog2;
  const std::uint64_t off = j - (kFirstSegment << seg);
  PoolSlot* base = segment_for_write(seg);
  // Allocate the next segment once this one is half full, so appends rarely wait for memory.
  if (off == (kFirstSegment << seg) / 2 && seg + 1 < kSegments) segment_for_write(seg + 1);

  PoolSlot* s = &base[off];
  // The slot's memory is zero: constructing it writes `filled` = false again, then publishes.
  new (s) PoolSlot{std::move(n), d.depth, d.commutative, d.nonzero_hint, d.has_non_finite, {false}};
  s->filled.store(true, std::memory_order_release);
  count_.fetch_add(1, std::memory_order_acq_rel);

  const auto id = static_cast<ExprId>(pos);
  sh.insert(pack(id, h32));
  return id;
}

ExprId ExprPool::intern(ExprNode n) const {
  // Step 1: the canonical forms of the node itself.
  switch (kind_of(n)) {
    case NodeKind::Rational: {
      auto& q = std::get<node::Rational>(n).value;
      if (q.is_integer()) n = node::Integer{q.numerator()};
      break;
    }
    case NodeKind::Float: {
      auto& f = std::get<node::Float>(n).value;
      if ((f.is_zero() || f.is_nan()) && f.sign_bit()) mpfr_setsign(f.get(), f.get(), 0, MPFR_RNDN);
      break;
    }
    case NodeKind::Add: {
      auto& a = std::get<node::Add>(n).args;
      if (a.empty()) return intern(node::Integer{BigInt(0)});
      if (a.size() == 1) {
        const ExprId only = a[0];
        slot(only);  // the child must exist
        return only;
      }
      break;
    }
    case NodeKind::Mul: {
      auto& a = std::get<node::Mul>(n).args;
      if (a.empty()) return intern(node::Integer{BigInt(1)});
      if (a.size() == 1) {
        const ExprId only = a[0];
        slot(only);
        return only;
      }
      break;
    }
    default: break;
  }

  const std::uint64_t h = hash_node(n);
  const auto h32 = static_cast<std::uint32_t>(h);
  Shard& sh = shards_[h >> shard_shift_];
  ExprId found;
  if (lookup(sh, n, h32, found)) return found;  // the common case: an existing node, no lock
  std::lock_guard<SpinLock> g(sh.lock);
  if (lookup(sh, n, h32, found)) return found;
  return store(sh, std::move(n), h32);
}

}  // namespace talvoro
