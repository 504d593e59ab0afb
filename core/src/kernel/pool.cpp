#include "kernel/pool.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "budget/memory.hpp"
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace talvoro {

void fatal(const std::string& what) { throw FatalAssertion(what); }

// ------------------------------------------------------------------ IntRef

mpz_srcptr IntRef::mpz() const noexcept {
  if (big_) return big_;
  // A small value has magnitude below 2^62: one limb.
  limb_ = static_cast<mp_limb_t>(small_ < 0 ? -static_cast<unsigned long>(small_) : static_cast<unsigned long>(small_));
  return mpz_roinit_n(&scratch_, &limb_, small_ < 0 ? -1 : (small_ > 0 ? 1 : 0));
}

BigInt IntRef::to_bigint() const {
  if (big_) {
    BigInt r;
    mpz_set(r.get(), big_);
    return r;
  }
  return BigInt::from_i64(small_);
}

std::string IntRef::to_decimal() const {
  if (big_) {
    std::string s(mpz_sizeinbase(big_, 10) + 2, '\0');
    mpz_get_str(s.data(), 10, big_);
    s.resize(std::strlen(s.c_str()));
    return s;
  }
  return std::to_string(small_);
}

std::size_t IntRef::bit_length() const noexcept {
  if (big_) return mpz_sgn(big_) == 0 ? 0 : mpz_sizeinbase(big_, 2);
  const std::uint64_t m = small_ < 0 ? -static_cast<std::uint64_t>(small_) : static_cast<std::uint64_t>(small_);
  return static_cast<std::size_t>(std::bit_width(m));
}

int compare(const IntRef& a, const IntRef& b) noexcept {
  if (a.is_small() && b.is_small())
    return (a.small_value() > b.small_value()) - (a.small_value() < b.small_value());
  const int c = mpz_cmp(a.mpz(), b.mpz());
  return (c > 0) - (c < 0);
}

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
  void limbs(const mp_limb_t* d, std::size_t n) { bytes(d, n * sizeof(mp_limb_t)); }
  void mpz(mpz_srcptr z) {
    word(static_cast<std::uint64_t>(static_cast<std::int64_t>(z->_mp_size)));
    limbs(z->_mp_d, static_cast<std::size_t>(std::abs(z->_mp_size)));
  }
  std::uint64_t finish() const { return mum(h ^ kP2, kP1 ^ (h >> 29)); }
};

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

constexpr ExprId kNoId = 0xFFFFFFFFu;
constexpr std::int64_t kReportChunk = 64 * 1024;

// A table entry is three 32-bit words: a tag, a second key word and the id + 1 (0 = empty).
// The tag always has its top bit set (so a zero tag, fresh or returned memory, never matches),
// the node's kind in bits 26-29, and in bit 30 the exact mark. An entry whose tag carries the
// exact mark holds the whole key of a node kept in its slot: the second word is the low half of
// the slot's payload word and the tag's low 26 bits are a bijection (for the given kind and low
// half) of the high half, which then must be small. So a matching exact entry is the node, and
// a hit needs no read of the slot; any other entry holds 58 bits of the key's hash and a match
// is confirmed against the slot.
constexpr std::uint32_t kTagPresent = 1u << 31;
constexpr std::uint32_t kTagExact = 1u << 30;
constexpr int kTagKindShift = 26;
constexpr std::uint32_t kTagLow = (1u << kTagKindShift) - 1;

// Entries sit five to a cache line ("bucket"), field by field. An entry goes to the first
// bucket from its home bucket that has an empty cell, so a lookup reads one line in the usual
// case, compares the five cells without branching on each, and stops at a bucket with an
// empty cell.
constexpr int kBucketCells = 5;
struct alignas(64) InternBucket {
  std::atomic<std::uint32_t> tag[kBucketCells];
  std::atomic<std::uint32_t> first[kBucketCells];
  std::atomic<std::uint32_t> ref[kBucketCells];
  std::uint32_t unused;
};
static_assert(sizeof(InternBucket) == 64 && kBucketCells == 5);

// The cells among the first four of `k` whose tag and key word match, as bits 0-3. The cells
// are read as plain words: a stale or torn read only misses or adds a candidate, and every
// candidate is read again with ordering before it is taken.
inline unsigned intern_match4(const InternBucket& k, std::uint32_t tag, std::uint32_t first) {
#ifdef __SSE2__
  const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k.tag[0]));
  const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k.first[0]));
  const __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(tags, _mm_set1_epi32(static_cast<int>(tag))),
                                   _mm_cmpeq_epi32(firsts, _mm_set1_epi32(static_cast<int>(first))));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(eq)));
#else
  unsigned match = 0;
  for (int j = 0; j < 4; ++j)
    match |= static_cast<unsigned>((k.tag[j].load(std::memory_order_relaxed) == tag) &
                                   (k.first[j].load(std::memory_order_relaxed) == first))
             << j;
  return match;
#endif
}

// Where the entry (tag, first) lives: its top bits pick the shard, its low 32 bits the home
// bucket (and are the node's structural hash). One multiply-fold of the seeded pair mixes
// every bit of both words into both ends; a table grows from its entries alone.
inline std::uint64_t intern_position(std::uint64_t seed, std::uint32_t tag, std::uint32_t first) {
  return mum(((static_cast<std::uint64_t>(tag) << 32) | first) ^ seed, kP1);
}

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

// Small integers are stored in the payload word as (v << 1) | 1; pointers have a clear low bit.
constexpr std::int64_t kSmallLimit = std::int64_t{1} << 62;  // |v| < 2^62 is small
inline bool fits_small(mpz_srcptr z) { return mpz_sizeinbase(z, 2) <= 62; }
inline std::uint64_t tag_small(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) | 1u; }
inline std::int64_t untag_small(std::uint64_t w) { return static_cast<std::int64_t>(w) >> 1; }

// Fresh zero pages for the large arrays (node segments, interning tables). They are probed at
// random, so huge pages are asked for where the system grants them on request: a 4 KiB page
// per probe would cost a TLB miss on almost every lookup in a large pool.
void* map_zeroed(std::size_t bytes) {
  void* mem = allocation_fault_injected() ? MAP_FAILED
                                          : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (bytes >= (std::size_t{2} << 20)) madvise(mem, bytes, MADV_HUGEPAGE);
#endif
  return mem;
}

std::size_t page_bytes() {
  static const std::size_t p = [] {
    const long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<std::size_t>(v) : std::size_t{4096};
  }();
  return p;
}

}  // namespace

// ------------------------------------------------------------------ the key of a lookup
// A node to be interned, as a view: nothing in it is owned, so a lookup that hits allocates
// nothing.
struct ExprPool::Key {
  NodeKind kind;
  std::uint32_t head = 0;                 // Symbol: NameId; Func: NameId; Predicate: its kind
  std::uint32_t aux = 0;                  // Symbol: domain | commutative << 8
  std::span<const ExprId> args{};         // compound kinds
  std::int64_t small = 0;                 // Integer below 2^62 in magnitude (when z is null)
  mpz_srcptr z = nullptr;                 // a big Integer
  mpq_srcptr q = nullptr;                 // Rational
  const BigFloat* f = nullptr;            // Float
};

// ------------------------------------------------------------------ shards
// One shard of the interning map, padded to its own cache lines. Its open-addressing table
// stores only (tag, key word, id) entries, never nodes; growing it places them again from what
// they hold, without touching the node store. The shard also owns the out-of-line child lists and
// the big numbers of the nodes it stores; both are written only under its lock.
//
// Readers take no lock and write nothing shared, so hits on existing nodes scale with the
// number of threads. This is sound because the structure only grows:
//  - a writer (holding the shard's lock) writes an empty entry's tag and key word, then its id
//    with a release store, after the node's slot is written; a reader loads the id first
//    (acquire), so a reader that sees an id sees its entry and a complete node;
//  - growth builds a new table and publishes it with one pointer store. The old table is
//    never written again; its memory is returned to the system but its address range stays
//    mapped until the pool dies, so a reader still probing it reads either its old entries
//    or zeros. Pages are returned whole and only where entries start and end on page
//    boundaries, and a reader loads the id, the key word and the tag in that order: an entry
//    that is zeroed while it is read shows an empty id or a zero tag, which matches nothing;
//  - nodes never change, so a match found by a reader is correct whatever happened since;
//    a reader that finds nothing (possibly because it read a stale or returned table) looks
//    again under the shard's lock before storing, which is the second lookup that makes equal
//    nodes interned at the same moment get one id;
//  - a table is at most 70% full, so a probe always meets an empty entry.
struct alignas(128) ExprPool::Shard {
  struct Table {
    std::uint32_t buckets;  // any count: the home bucket is found by a multiply-shift
    std::uint32_t mapped;   // allocated with mmap (else an aligned heap block)
    InternBucket bucket[1];  // `buckets` of them, from byte 64: page boundaries are bucket boundaries

    std::uint64_t cells() const { return std::uint64_t{buckets} * kBucketCells; }
    std::uint32_t home(std::uint64_t pos) const {
      return static_cast<std::uint32_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos)) * buckets) >> 32);
    }
    std::uint32_t next(std::uint32_t b) const { return b + 1 == buckets ? 0 : b + 1; }

    static std::size_t size_for(std::uint32_t buckets) { return offsetof(Table, bucket) + sizeof(InternBucket) * std::size_t{buckets}; }
    // A table of at least `cells` cells.
    static Table* make(std::uint64_t cells) {
      const auto buckets = static_cast<std::uint32_t>((cells + kBucketCells - 1) / kBucketCells);
      const std::size_t bytes = size_for(buckets);
      void* mem;
      bool mapped = bytes >= 64 * 1024;
      if (mapped) {
        mem = map_zeroed(bytes);
      } else {
        mem = allocation_fault_injected()
                  ? nullptr
                  : std::aligned_alloc(alignof(Table), (bytes + alignof(Table) - 1) / alignof(Table) * alignof(Table));
        if (!mem) throw std::bad_alloc();
        std::memset(mem, 0, bytes);
      }
      Table* t = static_cast<Table*>(mem);
      t->buckets = buckets;
      t->mapped = mapped;
      return t;
    }
    static void destroy(Table* t) {
      if (t->mapped)
        munmap(t, size_for(t->buckets));
      else
        std::free(t);
    }
    // Gives the entries' memory back to the system; the range stays mapped and reads as zero.
    // Pages are returned whole, and every page boundary is a bucket boundary.
    static std::size_t release(Table* t) {
      if (!t->mapped) return 0;
      const std::size_t page = page_bytes();
      auto* lo = reinterpret_cast<char*>(t) + page;  // keep the first page: the header is there
      auto* hi = reinterpret_cast<char*>(t) + (size_for(t->buckets) / page) * page;
      if (hi <= lo) return 0;
      madvise(lo, static_cast<std::size_t>(hi - lo), MADV_DONTNEED);
      return static_cast<std::size_t>(hi - lo);
    }
  };

  SpinLock lock;
  std::atomic<Table*> table{nullptr};
  std::uint32_t used = 0;              // guarded by lock
  // Nodes stored through this shard and bytes it holds (its tables, child lists and numbers,
  // and the slots of its nodes): written only under the lock, read by anybody. Keeping them
  // per shard spares a contended atomic increment per new node.
  std::atomic<std::uint64_t> nodes{0};
  std::atomic<std::int64_t> bytes{0};
  std::int64_t reported = 0;  // the part of `bytes` reported to the process's memory account; under lock
  void add(std::atomic<std::int64_t>& c, std::int64_t n) { c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  std::vector<Table*> retired;         // older tables, kept mapped for late readers; guarded by lock

  // Out-of-line child lists: bump allocation in chunks that are never moved or freed before
  // the pool.
  std::vector<void*> chunks;
  char* cur = nullptr;
  std::size_t left = 0;
  std::size_t next_chunk = 4096;

  std::deque<BigInt> ints;
  std::deque<BigRat> rats;
  std::deque<BigFloat> floats;

  ~Shard() {
    if (Table* t = table.load(std::memory_order_relaxed)) Table::destroy(t);
    for (Table* t : retired) Table::destroy(t);
    for (void* c : chunks) std::free(c);
  }

  // Called with the lock held; returns the change in bytes held (a grown table, less the
  // memory of the table it replaces when that could be returned). `seed` is the pool's.
  std::int64_t insert(std::uint64_t seed, std::uint32_t tag, std::uint32_t first, ExprId id) {
    std::int64_t delta = 0;
    Table* t = table.load(std::memory_order_relaxed);
    if ((std::uint64_t{used} + 1) * 5 > t->cells() * 4) {
      t = grow(t, seed);
      delta = static_cast<std::int64_t>(Table::size_for(t->buckets)) -
              static_cast<std::int64_t>(Table::release(retired.back()));
    }
    put(t, intern_position(seed, tag, first), tag, first, id + 1, std::memory_order_release);
    ++used;
    return delta;
  }

  // `words` 32-bit words, 8-byte aligned; called with the lock held. Adds the bytes taken
  // from the system to `bytes`.
  std::uint32_t* alloc_words(std::size_t words, std::uint64_t& bytes) {
    const std::size_t need = (words * sizeof(std::uint32_t) + 7) & ~std::size_t{7};
    if (need > next_chunk / 4) {
      void* own = allocation_fault_injected() ? nullptr : std::malloc(need);
      if (!own) throw std::bad_alloc();
      chunks.push_back(own);
      bytes += need;
      return static_cast<std::uint32_t*>(own);
    }
    if (left < need) {
      void* c = allocation_fault_injected() ? nullptr : std::malloc(next_chunk);
      if (!c) throw std::bad_alloc();
      chunks.push_back(c);
      bytes += next_chunk;
      cur = static_cast<char*>(c);
      left = next_chunk;
      if (next_chunk < (std::size_t{1} << 20)) next_chunk *= 2;
    }
    auto* p = reinterpret_cast<std::uint32_t*>(cur);
    cur += need;
    left -= need;
    return p;
  }

 private:
  // Writes the entry into the first empty cell from its home bucket; the id last, with `order`.
  static void put(Table* t, std::uint64_t pos, std::uint32_t tag, std::uint32_t first, std::uint32_t ref,
                  std::memory_order order) {
    for (std::uint32_t b = t->home(pos);; b = t->next(b)) {
      InternBucket& k = t->bucket[b];
      for (int j = 0; j < kBucketCells; ++j) {
        if (k.ref[j].load(std::memory_order_relaxed) != 0) continue;
        k.tag[j].store(tag, std::memory_order_relaxed);
        k.first[j].store(first, std::memory_order_relaxed);
        k.ref[j].store(ref, order);
        return;
      }
    }
  }

  // A table half as large again: at most 80% and at least about 53% of its cells are used,
  // which keeps the map's bytes per node in a narrow band.
  Table* grow(Table* old, std::uint64_t seed) {
    Table* t = Table::make(old->cells() + old->cells() / 2);
    for (std::uint32_t b = 0; b < old->buckets; ++b) {
      const InternBucket& k = old->bucket[b];
      for (int j = 0; j < kBucketCells; ++j) {
        const std::uint32_t ref = k.ref[j].load(std::memory_order_relaxed);
        if (ref == 0) continue;
        const std::uint32_t tag = k.tag[j].load(std::memory_order_relaxed);
        const std::uint32_t first = k.first[j].load(std::memory_order_relaxed);
        put(t, intern_position(seed, tag, first), tag, first, ref, std::memory_order_relaxed);
      }
    }
    retired.push_back(old);
    table.store(t, std::memory_order_release);
    return t;
  }
};

struct ExprPool::DeepDepths {
  std::mutex lock;
  absl::flat_hash_map<ExprId, std::uint32_t> depth;
};

unsigned ExprPool::shard_count() {
  static const unsigned s = compute_shard_count();
  return s;
}

ExprPool::ExprPool() : seed_(fresh_seed()), deep_(std::make_unique<DeepDepths>()) {
  const unsigned s = shard_count();
  shards_ = std::make_unique<Shard[]>(s);
  for (unsigned i = 0; i < s; ++i) shards_[i].table.store(Shard::Table::make(16), std::memory_order_relaxed);
  shard_shift_ = 64 - std::countr_zero(s);
  for (auto& seg : segments_) seg.store(nullptr, std::memory_order_relaxed);
  base_bytes_ = sizeof(ExprPool) + s * (sizeof(Shard) + Shard::Table::size_for(16));
  note_structure_bytes(static_cast<std::int64_t>(base_bytes_));
}

namespace {
constexpr std::size_t kMappedSegmentBytes = 64 * 1024;  // larger segments are mapped, smaller ones calloc'd
}

ExprPool::~ExprPool() {
  std::int64_t reported = static_cast<std::int64_t>(base_bytes_);
  for (unsigned i = 0, e = shard_count(); i < e; ++i) reported += shards_[i].reported;
  note_structure_bytes(-reported);
  for (int seg = 0; seg < kSegments; ++seg) {
    Slot* base = segments_[seg].load(std::memory_order_acquire);
    if (base == nullptr) continue;
    const std::size_t bytes = (kFirstSegment << seg) * sizeof(Slot);
    if (bytes >= kMappedSegmentBytes)
      munmap(base, bytes);
    else
      std::free(base);
  }
}

void ExprPool::out_of_range() { fatal("ExprPool: ExprId out of range"); }
void ExprPool::kind_mismatch() { fatal("ExprPool: node kind mismatch"); }
void ExprPool::malformed() { fatal("ExprPool: malformed node"); }

std::uint64_t ExprPool::len() const {
  std::uint64_t n = 0;
  for (unsigned i = 0, e = shard_count(); i < e; ++i) n += shards_[i].nodes.load(std::memory_order_acquire);
  return n;
}

std::uint64_t ExprPool::memory_bytes() const noexcept {
  std::int64_t n = static_cast<std::int64_t>(base_bytes_);
  for (unsigned i = 0, e = shard_count(); i < e; ++i) n += shards_[i].bytes.load(std::memory_order_relaxed);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

bool ExprPool::contains(ExprId id) const noexcept {
  const std::uint64_t j = static_cast<std::uint64_t>(id) + kFirstSegment;
  const int seg = 63 - __builtin_clzll(j) - kFirstSegmentLog2;
  const Slot* base = segments_[seg].load(std::memory_order_acquire);
  return base != nullptr && base[j - (kFirstSegment << seg)].meta.load(std::memory_order_acquire) != 0;
}

// Segment storage is zero-filled, so every slot's meta word reads 0 (not written) until the
// node is published. Large segments come from fresh zero pages and cost nothing until they
// are touched.
ExprPool::Slot* ExprPool::segment_for_write(int seg) const {
  Slot* base = segments_[seg].load(std::memory_order_acquire);
  if (base) return base;
  const std::size_t bytes = (kFirstSegment << seg) * sizeof(Slot);
  void* mem;
  if (bytes >= kMappedSegmentBytes) {
    mem = map_zeroed(bytes);
  } else {
    mem = allocation_fault_injected() ? nullptr : std::calloc(kFirstSegment << seg, sizeof(Slot));
    if (!mem) throw std::bad_alloc();
  }
  Slot* fresh = static_cast<Slot*>(mem);
  if (segments_[seg].compare_exchange_strong(base, fresh, std::memory_order_acq_rel)) return fresh;
  if (bytes >= kMappedSegmentBytes)
    munmap(mem, bytes);
  else
    std::free(mem);
  return base;
}

// ------------------------------------------------------------------ reading

namespace {
template <class T>
const T* payload_ptr(const ExprId* w) {
  std::uint64_t v;
  std::memcpy(&v, w, sizeof v);
  return reinterpret_cast<const T*>(v);
}
inline std::uint64_t payload_word(const ExprId* w) {
  std::uint64_t v;
  std::memcpy(&v, w, sizeof v);
  return v;
}
}  // namespace

std::span<const ExprId> ExprPool::args(ExprId id) const {
  const Slot& s = slot(id);
  const std::uint32_t m = s.meta.load(std::memory_order_acquire);
  if (m == 0) [[unlikely]] out_of_range();
  if (m & kOutOfLine) {
    const std::uint32_t* block = payload_ptr<std::uint32_t>(s.w);
    return {block + 2, block[0]};
  }
  switch (static_cast<NodeKind>(m & kKindMask)) {
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Forall: case NodeKind::Exists:
      return {s.w, 2};
    case NodeKind::BigO:
      return {s.w, 1};
    case NodeKind::Func: case NodeKind::Predicate:
      return {s.w, s.w[0] == kNoId ? 0u : 1u};
    default:
      return {};
  }
}

NameId ExprPool::symbol_name_id(ExprId id) const { return checked(id, NodeKind::Symbol).w[0]; }
Domain ExprPool::symbol_domain(ExprId id) const {
  return static_cast<Domain>(checked(id, NodeKind::Symbol).w[1] & 0xFF);
}
bool ExprPool::symbol_commutative(ExprId id) const { return (checked(id, NodeKind::Symbol).w[1] >> 8) & 1; }

NameId ExprPool::head(ExprId id) const {
  const Slot& s = checked(id, NodeKind::Func);
  if (s.meta.load(std::memory_order_relaxed) & kOutOfLine) return payload_ptr<std::uint32_t>(s.w)[1];
  return s.w[1];
}

PredicateKind ExprPool::predicate_kind(ExprId id) const {
  const Slot& s = checked(id, NodeKind::Predicate);
  if (s.meta.load(std::memory_order_relaxed) & kOutOfLine)
    return static_cast<PredicateKind>(payload_ptr<std::uint32_t>(s.w)[1]);
  return static_cast<PredicateKind>(s.w[1]);
}

IntRef ExprPool::integer(ExprId id) const {
  const std::uint64_t w = payload_word(checked(id, NodeKind::Integer).w);
  if (w & 1u) return IntRef::small(untag_small(w));
  return IntRef::big(reinterpret_cast<const BigInt*>(w)->get());
}

const BigRat& ExprPool::rational(ExprId id) const { return *payload_ptr<BigRat>(checked(id, NodeKind::Rational).w); }
const BigFloat& ExprPool::float_value(ExprId id) const {
  return *payload_ptr<BigFloat>(checked(id, NodeKind::Float).w);
}

ExprId ExprPool::binder(ExprId id, int i) const {
  const NodeKind k = kind(id);
  if (k != NodeKind::Forall && k != NodeKind::Exists) kind_mismatch();
  return slot(id).w[i];
}

std::span<const ExprId> ExprPool::piecewise_args(ExprId id) const {
  const Slot& s = checked(id, NodeKind::Piecewise);
  const std::uint32_t* block = payload_ptr<std::uint32_t>(s.w);
  return {block + 2, block[0]};
}

std::size_t ExprPool::piecewise_branch_count(ExprId id) const { return piecewise_args(id).size() / 2; }

std::uint32_t ExprPool::deep_depth(ExprId id) const {
  std::lock_guard<std::mutex> g(deep_->lock);
  const auto it = deep_->depth.find(id);
  return it != deep_->depth.end() ? it->second : kDepthOverflow;
}

ExprNode ExprPool::get_node_clone(ExprId id) const {
  const auto a = args(id);
  switch (kind(id)) {
    case NodeKind::Symbol:
      return node::Symbol{std::string(symbol_name(id)), symbol_domain(id), symbol_commutative(id)};
    case NodeKind::Integer: return node::Integer{integer(id).to_bigint()};
    case NodeKind::Rational: return node::Rational{rational(id)};
    case NodeKind::Float: return node::Float{float_value(id)};
    case NodeKind::Add: return node::Add{IdList(a.begin(), a.end())};
    case NodeKind::Mul: return node::Mul{IdList(a.begin(), a.end())};
    case NodeKind::Pow: return node::Pow{a[0], a[1]};
    case NodeKind::Func: return node::Func{std::string(func_name(id)), IdList(a.begin(), a.end())};
    case NodeKind::Piecewise: {
      node::Piecewise p;
      for (std::size_t i = 0; i + 1 < a.size(); i += 2) p.branches.emplace_back(a[i], a[i + 1]);
      p.default_value = a.back();
      return p;
    }
    case NodeKind::Predicate: return node::Predicate{predicate_kind(id), IdList(a.begin(), a.end())};
    case NodeKind::Forall: return node::Forall{a[0], a[1]};
    case NodeKind::Exists: return node::Exists{a[0], a[1]};
    case NodeKind::BigO: return node::BigO{a[0]};
    case NodeKind::RootSum: return node::RootSum{a[0], a[1], a[2]};
  }
  out_of_range();
}

// ------------------------------------------------------------------ interning

bool ExprPool::equal(const Slot& s, std::uint32_t m, const Key& k) const {
  if ((m & kKindMask) != static_cast<std::uint32_t>(k.kind)) return false;
  switch (k.kind) {
    case NodeKind::Symbol: return s.w[0] == k.head && s.w[1] == k.aux;
    case NodeKind::Integer: {
      const std::uint64_t w = payload_word(s.w);
      if (k.z == nullptr) return w == tag_small(k.small);
      return (w & 1u) == 0 && mpz_cmp(reinterpret_cast<const BigInt*>(w)->get(), k.z) == 0;
    }
    case NodeKind::Rational: return mpq_equal(payload_ptr<BigRat>(s.w)->get(), k.q) != 0;
    case NodeKind::Float: return *payload_ptr<BigFloat>(s.w) == *k.f;
    default: break;
  }
  std::span<const ExprId> have;
  std::uint32_t head = 0;
  if (m & kOutOfLine) {
    const std::uint32_t* block = payload_ptr<std::uint32_t>(s.w);
    have = {block + 2, block[0]};
    head = block[1];
  } else {
    switch (k.kind) {
      case NodeKind::Func: case NodeKind::Predicate:
        have = {s.w, s.w[0] == kNoId ? 0u : 1u};
        head = s.w[1];
        break;
      case NodeKind::BigO: have = {s.w, 1}; break;
      default: have = {s.w, 2}; break;
    }
  }
  return head == k.head && have.size() == k.args.size() && std::equal(have.begin(), have.end(), k.args.begin());
}

// The fast path of nodes held entirely in their slot (symbols, small integers, and nodes of at
// most two children): the node is its kind and its 8-byte payload word. An exact entry that
// matches is the node; any other candidate is checked by two word comparisons. An out-of-line
// node never matches: its kind bits carry the out-of-line mark; a big integer's payload is a
// pointer, whose low bit is clear, while a small integer's word has it set.
// Probes the shard's table for `p` and returns the first entry that matches it and that
// `confirm(id, exact)` accepts. Cells are compared without a branch each; a matching cell's id
// is loaded with acquire ordering and its tag and key word read again after it, so a cell
// being written, or zeroed in a returned table, is never taken for another.
template <class Confirm>
inline bool ExprPool::probe_table(const Shard& sh, const Probe& p, Confirm&& confirm, ExprId& out) {
  const Shard::Table* t = sh.table.load(std::memory_order_acquire);
  const std::uint32_t tag = p.tag, first = p.first;
  for (std::uint32_t b = t->home(p.pos);; b = t->next(b)) {
    const InternBucket& k = t->bucket[b];
    unsigned match = intern_match4(k, tag, first);
    match |= static_cast<unsigned>((k.tag[4].load(std::memory_order_relaxed) == tag) &
                                   (k.first[4].load(std::memory_order_relaxed) == first))
             << 4;
    while (match != 0) {
      const int j = std::countr_zero(match);
      match &= match - 1;
      const std::uint32_t ref = k.ref[j].load(std::memory_order_acquire);
      if (ref == 0 || k.first[j].load(std::memory_order_acquire) != first ||
          k.tag[j].load(std::memory_order_acquire) != tag)
        continue;
      if (confirm(ref - 1)) {
        out = ref - 1;
        return true;
      }
    }
    bool full = true;
    for (int j = 0; j < kBucketCells; ++j) full &= k.ref[j].load(std::memory_order_relaxed) != 0;
    if (!full) return false;
  }
}

// The fast path of nodes held entirely in their slot (symbols, small integers, and nodes of at
// most two children): the node is its kind and its 8-byte payload word. An exact entry that
// matches is the node; any other candidate is checked by two word comparisons. An out-of-line
// node never matches: its kind bits carry the out-of-line mark; a big integer's payload is a
// pointer, whose low bit is clear, while a small integer's word has it set.
inline bool ExprPool::lookup_inline(const Shard& sh, std::uint32_t kind, std::uint64_t word, const Probe& p,
                                    ExprId& out) const {
  const bool exact = (p.tag & kTagExact) != 0;
  return probe_table(
      sh, p,
      [&](ExprId id) {
        if (exact) return true;
        const Slot& s = slot(id);
        return (s.meta.load(std::memory_order_acquire) & (kKindMask | kOutOfLine)) == kind && payload_word(s.w) == word;
      },
      out);
}

bool ExprPool::lookup(const Shard& sh, const Key& k, const Probe& p, ExprId& out) const {
  return probe_table(
      sh, p,
      [&](ExprId id) {
        const Slot& s = slot(id);
        return equal(s, s.meta.load(std::memory_order_acquire), k);
      },
      out);
}

ExprId ExprPool::store(Shard& sh, const Key& k, const Probe& p) const {
  // Derived facts first: a missing child fails before anything is taken.
  std::uint64_t depth = 1;
  std::uint32_t flags = kCommutative;
  auto absorb = [&](ExprId c, bool structural) {
    const std::uint32_t cm = meta(c);
    if (structural) {
      depth = std::max<std::uint64_t>(depth, std::uint64_t{depth_of(c, cm)} + 1);
      if (!(cm & kCommutative)) flags &= ~kCommutative;
    }
    flags |= cm & (kNonzeroHint | kNonFinite);
  };
  std::uint64_t new_bytes = sizeof(Slot);
  std::uint64_t payload = 0;
  bool out_of_line = false;
  switch (k.kind) {
    case NodeKind::Symbol: {
      const auto domain = static_cast<Domain>(k.aux & 0xFF);
      if (!((k.aux >> 8) & 1)) flags &= ~kCommutative;
      if (domain == Domain::Positive || domain == Domain::NonZero) flags |= kNonzeroHint;
      if (name_text(k.head) == "\xE2\x88\x9E") flags |= kNonFinite;  // "∞"
      payload = (std::uint64_t{k.aux} << 32) | k.head;
      break;
    }
    case NodeKind::Integer:
      if (k.z == nullptr) {
        payload = tag_small(k.small);
      } else {
        sh.ints.emplace_back();
        mpz_set(sh.ints.back().get(), k.z);
        payload = reinterpret_cast<std::uint64_t>(&sh.ints.back());
        new_bytes += sizeof(BigInt);
      }
      break;
    case NodeKind::Rational:
      sh.rats.emplace_back();
      mpq_set(sh.rats.back().get(), k.q);
      payload = reinterpret_cast<std::uint64_t>(&sh.rats.back());
      new_bytes += sizeof(BigRat);
      break;
    case NodeKind::Float: {
      sh.floats.push_back(*k.f);
      BigFloat& f = sh.floats.back();
      if ((f.is_zero() || f.is_nan()) && f.sign_bit()) mpfr_setsign(f.get(), f.get(), 0, MPFR_RNDN);
      if (f.is_nan() || f.is_inf()) flags |= kNonFinite;
      payload = reinterpret_cast<std::uint64_t>(&f);
      new_bytes += sizeof(BigFloat);
      break;
    }
    default: {
      if (k.kind == NodeKind::RootSum) {
        absorb(k.args[0], true);
        absorb(k.args[1], false);
        absorb(k.args[2], true);
      } else {
        for (ExprId c : k.args) absorb(c, true);
      }
      const std::size_t n = k.args.size();
      switch (k.kind) {
        case NodeKind::Add: case NodeKind::Mul: out_of_line = n != 2; break;
        case NodeKind::Func: case NodeKind::Predicate: out_of_line = n > 1; break;
        case NodeKind::Piecewise: case NodeKind::RootSum: out_of_line = true; break;
        default: break;
      }
      if (out_of_line) {
        std::uint32_t* block = sh.alloc_words(n + 2, new_bytes);
        block[0] = static_cast<std::uint32_t>(n);
        block[1] = k.head;
        std::copy(k.args.begin(), k.args.end(), block + 2);
        payload = reinterpret_cast<std::uint64_t>(block);
      } else if (k.kind == NodeKind::Func || k.kind == NodeKind::Predicate) {
        payload = (std::uint64_t{k.head} << 32) | (n == 1 ? k.args[0] : kNoId);
      } else if (n == 1) {
        payload = k.args[0];
      } else {
        payload = (std::uint64_t{k.args[1]} << 32) | k.args[0];
      }
      break;
    }
  }

  const std::uint64_t pos = next_pos_.fetch_add(1, std::memory_order_relaxed);
  if (pos >= kMaxNodes) {
    next_pos_.fetch_sub(1, std::memory_order_relaxed);
    fatal("ExprPool: more than 2^32 - 1 nodes");
  }
  const std::uint64_t j = pos + kFirstSegment;
  const int seg = 63 - __builtin_clzll(j) - kFirstSegmentLog2;
  const std::uint64_t off = j - (kFirstSegment << seg);
  Slot* base = segment_for_write(seg);
  // Allocate the next segment once this one is half full, so appends rarely wait for memory.
  if (off == (kFirstSegment << seg) / 2 && seg + 1 < kSegments) segment_for_write(seg + 1);

  const auto id = static_cast<ExprId>(pos);
  const std::uint64_t d = std::min<std::uint64_t>(depth, 0xFFFFFFFFull);
  if (d >= kDepthOverflow) {
    std::lock_guard<std::mutex> g(deep_->lock);
    deep_->depth[id] = static_cast<std::uint32_t>(d);
  }
  const std::uint32_t m = static_cast<std::uint32_t>(k.kind) | flags | (out_of_line ? kOutOfLine : 0u) |
                          (static_cast<std::uint32_t>(std::min<std::uint64_t>(d, kDepthOverflow)) << kDepthShift);
  Slot* s = &base[off];
  s->hash = static_cast<std::uint32_t>(p.pos);
  std::memcpy(s->w, &payload, sizeof payload);
  s->meta.store(m, std::memory_order_release);
  sh.nodes.store(sh.nodes.load(std::memory_order_relaxed) + 1, std::memory_order_release);

  sh.add(sh.bytes, static_cast<std::int64_t>(new_bytes) + sh.insert(seed_, p.tag, p.first, id));
  // Work budgets bound the pools' memory too; report growth in chunks, so that the shared
  // counter is touched once per 64 KiB rather than once per node.
  const std::int64_t unreported = sh.bytes.load(std::memory_order_relaxed) - sh.reported;
  if (unreported >= kReportChunk || unreported <= -kReportChunk) {
    note_structure_bytes(unreported);
    sh.reported += unreported;
  }
  return id;
}

// The probe of a node held in its slot. With the payload word's halves w0 (low) and w1 (high),
// t = w1 + (w0 >> 31) is small for the usual nodes (a symbol's flags, a small integer's sign
// word, the second child or the head of a node with ids below 2^26); then the tag holds t
// itself, and the entry is exact.
inline ExprPool::Probe ExprPool::inline_probe(std::uint32_t kind, std::uint64_t word) const {
  const auto w0 = static_cast<std::uint32_t>(word);
  const auto w1 = static_cast<std::uint32_t>(word >> 32);
  const std::uint32_t t = w1 + (w0 >> 31);
  Probe p;
  p.first = w0;
  p.tag = kTagPresent | (kind << kTagKindShift);
  if (t <= kTagLow) [[likely]]
    p.tag |= kTagExact | t;
  else
    p.tag |= static_cast<std::uint32_t>(mum(seed_ ^ word, kP2 ^ kind)) & kTagLow;
  p.pos = intern_position(seed_, p.tag, p.first);
  return p;
}

inline bool ExprPool::find_inline(std::uint32_t kind, std::uint64_t word, Probe& p, ExprId& out) const {
  p = inline_probe(kind, word);
  return lookup_inline(shards_[p.pos >> shard_shift_], kind, word, p, out);
}

// The miss path, kept out of line so that the hit path stays short.
[[gnu::noinline]] ExprId ExprPool::insert_inline(const Key& k, std::uint64_t word, const Probe& p) const {
  Shard& sh = shards_[p.pos >> shard_shift_];
  std::lock_guard<SpinLock> g(sh.lock);
  ExprId found;
  if (lookup_inline(sh, static_cast<std::uint32_t>(k.kind), word, p, found)) return found;
  return store(sh, k, p);
}

ExprId ExprPool::intern_key(const Key& k) const {
  Hasher h{seed_ ^ (static_cast<std::uint64_t>(k.kind) * kP2)};
  switch (k.kind) {
    case NodeKind::Symbol: h.word((std::uint64_t{k.aux} << 32) | k.head); break;
    case NodeKind::Integer:
      if (k.z == nullptr)
        h.word(static_cast<std::uint64_t>(k.small));
      else
        h.mpz(k.z);
      break;
    case NodeKind::Rational:
      h.mpz(mpq_numref(k.q));
      h.mpz(mpq_denref(k.q));
      break;
    case NodeKind::Float: {
      // By precision and class: a NaN or a zero by class alone (no sign), an infinity with its
      // sign, a regular value by sign, exponent and significand.
      mpfr_srcptr v = k.f->get();
      h.word(k.f->prec());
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
    default:
      h.word(k.head);
      if (k.args.size() == 2) {
        h.word((static_cast<std::uint64_t>(k.args[0]) << 32) | k.args[1]);
      } else {
        h.bytes(k.args.data(), k.args.size() * sizeof(ExprId));
      }
      break;
  }
  const std::uint64_t hv = h.finish();
  Probe p;
  p.tag = kTagPresent | (static_cast<std::uint32_t>(k.kind) << kTagKindShift) | (static_cast<std::uint32_t>(hv) & kTagLow);
  p.first = static_cast<std::uint32_t>(hv >> 32);
  p.pos = intern_position(seed_, p.tag, p.first);
  Shard& sh = shards_[p.pos >> shard_shift_];
  ExprId found;
  if (lookup(sh, k, p, found)) return found;  // the common case: an existing node, no lock
  std::lock_guard<SpinLock> g(sh.lock);
  if (lookup(sh, k, p, found)) return found;
  return store(sh, k, p);
}

ExprId ExprPool::intern_untallied(NodeKind kind, std::span<const ExprId> args, std::uint32_t head) const {
  // The hot case first: a node of two children held in its slot. A hit needs no check of the
  // children (a stored node's children exist); a miss checks them when storing.
  constexpr std::uint32_t kBinary = (1u << static_cast<int>(NodeKind::Add)) | (1u << static_cast<int>(NodeKind::Mul)) |
                                    (1u << static_cast<int>(NodeKind::Pow)) |
                                    (1u << static_cast<int>(NodeKind::Forall)) |
                                    (1u << static_cast<int>(NodeKind::Exists));
  const auto k32 = static_cast<std::uint32_t>(kind);
  if (args.size() == 2 && k32 < 32 && ((kBinary >> k32) & 1u)) {
    const std::uint64_t word = (std::uint64_t{args[1]} << 32) | args[0];
    Probe probe;
    ExprId id;
    if (find_inline(k32, word, probe, id)) return id;
    Key k{kind};
    k.args = args;
    return insert_inline(k, word, probe);
  }
  return intern_general(kind, args, head);
}

ExprId ExprPool::intern_general(NodeKind kind, std::span<const ExprId> args, std::uint32_t head) const {
  switch (kind) {
    case NodeKind::Add: case NodeKind::Mul:
      if (args.empty()) return intern_integer(kind == NodeKind::Add ? 0 : 1);
      if (args.size() == 1) {
        meta(args[0]);  // the child must exist
        return args[0];
      }
      head = 0;
      break;
    case NodeKind::Pow: case NodeKind::Forall: case NodeKind::Exists:
      if (args.size() != 2) malformed();
      head = 0;
      break;
    case NodeKind::BigO:
      if (args.size() != 1) malformed();
      head = 0;
      break;
    case NodeKind::RootSum:
      if (args.size() != 3) malformed();
      head = 0;
      break;
    case NodeKind::Piecewise:
      if (args.size() % 2 != 1) malformed();
      head = 0;
      break;
    case NodeKind::Func:
      name_text(head);  // the name must exist
      break;
    case NodeKind::Predicate:
      if (head >= static_cast<std::uint32_t>(kPredicateKindCount)) malformed();
      break;
    default: malformed();  // leaves have their own interning functions
  }
  if (args.size() >= kNoId) malformed();
  Key k{kind};
  k.head = head;
  k.args = args;
  // Nodes whose payload word holds them: the same words store() writes.
  std::uint64_t word;
  switch (kind) {
    case NodeKind::Add: case NodeKind::Mul:
      if (args.size() != 2) return intern_key(k);
      [[fallthrough]];
    case NodeKind::Pow: case NodeKind::Forall: case NodeKind::Exists:
      word = (std::uint64_t{args[1]} << 32) | args[0];
      break;
    case NodeKind::BigO: word = args[0]; break;
    case NodeKind::Func: case NodeKind::Predicate:
      if (args.size() > 1) return intern_key(k);
      word = (std::uint64_t{head} << 32) | (args.empty() ? kNoId : args[0]);
      break;
    default: return intern_key(k);
  }
  Probe probe;
  ExprId id;
  if (find_inline(static_cast<std::uint32_t>(kind), word, probe, id)) return id;
  return insert_inline(k, word, probe);
}

ExprId ExprPool::intern_symbol_untallied(std::string_view name, Domain domain, bool commutative) const {
  Key k{NodeKind::Symbol};
  k.head = intern_name(name);
  k.aux = static_cast<std::uint32_t>(domain) | (commutative ? 1u << 8 : 0u);
  const std::uint64_t word = (std::uint64_t{k.aux} << 32) | k.head;
  Probe probe;
  ExprId id;
  if (find_inline(static_cast<std::uint32_t>(NodeKind::Symbol), word, probe, id)) return id;
  return insert_inline(k, word, probe);
}

ExprId ExprPool::intern_integer_untallied(std::int64_t v) const {
  if (v <= -kSmallLimit || v >= kSmallLimit) {
    BigInt b = BigInt::from_i64(v);
    return intern_big_integer(b.get());
  }
  const std::uint64_t word = tag_small(v);
  Probe probe;
  ExprId id;
  if (find_inline(static_cast<std::uint32_t>(NodeKind::Integer), word, probe, id)) return id;
  Key k{NodeKind::Integer};
  k.small = v;
  return insert_inline(k, word, probe);
}

ExprId ExprPool::intern_integer_untallied(mpz_srcptr v) const {
  if (fits_small(v)) return intern_integer_untallied(static_cast<std::int64_t>(mpz_get_si(v)));
  return intern_big_integer(v);
}

ExprId ExprPool::intern_big_integer(mpz_srcptr v) const {
  Key k{NodeKind::Integer};
  k.z = v;
  return intern_key(k);
}

namespace {
[[maybe_unused]] bool in_lowest_terms(mpq_srcptr v) {
  if (mpz_sgn(mpq_denref(v)) <= 0) return false;
  mpz_t g;
  mpz_init(g);
  mpz_gcd(g, mpq_numref(v), mpq_denref(v));
  const bool ok = mpz_cmp_ui(g, 1) == 0;
  mpz_clear(g);
  return ok;
}
}  // namespace

ExprId ExprPool::intern_rational_untallied(mpq_srcptr v) const {
  TALVORO_DEBUG_ASSERT(in_lowest_terms(v), "ExprPool: Rational not in lowest terms");
  if (mpz_cmp_ui(mpq_denref(v), 1) == 0) return intern_integer(mpq_numref(v));
  Key k{NodeKind::Rational};
  k.q = v;
  return intern_key(k);
}

ExprId ExprPool::intern_float_untallied(const BigFloat& v) const {
  Key k{NodeKind::Float};
  k.f = &v;
  return intern_key(k);
}

// ---------------------------------------------------------------- interning tallies

struct ExprPool::InternTally::Seen {
  absl::flat_hash_set<ExprId> ids;
};

namespace {

ExprPool::InternTally*& innermost_tally() noexcept {
  thread_local ExprPool::InternTally* t = nullptr;
  return t;
}

}  // namespace

ExprPool::InternTally::InternTally(const ExprPool& pool)
    : pool_(pool), outer_(innermost_tally()), seen_(std::make_unique<Seen>()) {
  innermost_tally() = this;
  pool_.open_tallies_.fetch_add(1, std::memory_order_relaxed);
}

ExprPool::InternTally::~InternTally() {
  pool_.open_tallies_.fetch_sub(1, std::memory_order_relaxed);
  // Tallies close in the reverse order of their opening on their thread.
  innermost_tally() = outer_;
}

const ExprPool::InternTally* ExprPool::open_tally() const noexcept {
  const InternTally* t = innermost_tally();
  return t != nullptr && &t->pool_ == this ? t : nullptr;
}

std::uint64_t work_nodes(const ExprPool& pool) noexcept {
  const ExprPool::InternTally* t = pool.open_tally();
  return t ? t->nodes() : pool.len();
}

std::uint64_t work_bytes(const ExprPool& pool) noexcept {
  const ExprPool::InternTally* t = pool.open_tally();
  return t ? t->bytes() : pool.memory_bytes();
}

void ExprPool::note_interned(ExprId id) const {
  InternTally* t = innermost_tally();
  if (t == nullptr || &t->pool_ != this || !t->seen_->ids.insert(id).second) return;
  // The bytes the node holds, as store() counts them when it stores it: its slot, the block of
  // an out-of-line child list, the entry of a big number.
  std::uint64_t b = sizeof(Slot);
  const std::uint32_t m = meta(id);
  if (m & kOutOfLine) b += 4 * (args(id).size() + 2);
  switch (static_cast<NodeKind>(m & kKindMask)) {
    case NodeKind::Integer:
      if (!integer(id).is_small()) b += sizeof(BigInt);
      break;
    case NodeKind::Rational: b += sizeof(BigRat); break;
    case NodeKind::Float: b += sizeof(BigFloat); break;
    default: break;
  }
  ++t->nodes_;
  t->bytes_ += b;
}

ExprId ExprPool::intern_untallied(ExprNode n) const {
  switch (kind_of(n)) {
    case NodeKind::Symbol: {
      const auto& s = std::get<node::Symbol>(n);
      return intern_symbol(s.name, s.domain, s.commutative);
    }
    case NodeKind::Integer: return intern_integer(std::get<node::Integer>(n).value.get());
    case NodeKind::Rational: return intern_rational(std::get<node::Rational>(n).value.get());
    case NodeKind::Float: return intern_float(std::get<node::Float>(n).value);
    case NodeKind::Add: return intern(NodeKind::Add, std::get<node::Add>(n).args);
    case NodeKind::Mul: return intern(NodeKind::Mul, std::get<node::Mul>(n).args);
    case NodeKind::Pow: {
      const auto& p = std::get<node::Pow>(n);
      const ExprId a[2] = {p.base, p.exp};
      return intern(NodeKind::Pow, a);
    }
    case NodeKind::Func: {
      const auto& f = std::get<node::Func>(n);
      return intern(NodeKind::Func, f.args, intern_name(f.name));
    }
    case NodeKind::Piecewise: {
      const auto& p = std::get<node::Piecewise>(n);
      IdList a;
      a.reserve(2 * p.branches.size() + 1);
      for (const auto& [c, v] : p.branches) {
        a.push_back(c);
        a.push_back(v);
      }
      a.push_back(p.default_value);
      return intern(NodeKind::Piecewise, a);
    }
    case NodeKind::Predicate: {
      const auto& p = std::get<node::Predicate>(n);
      return intern(NodeKind::Predicate, p.args, static_cast<std::uint32_t>(p.kind));
    }
    case NodeKind::Forall: {
      const auto& q = std::get<node::Forall>(n);
      const ExprId a[2] = {q.var, q.body};
      return intern(NodeKind::Forall, a);
    }
    case NodeKind::Exists: {
      const auto& q = std::get<node::Exists>(n);
      const ExprId a[2] = {q.var, q.body};
      return intern(NodeKind::Exists, a);
    }
    case NodeKind::BigO: {
      const ExprId a[1] = {std::get<node::BigO>(n).arg};
      return intern(NodeKind::BigO, a);
    }
    case NodeKind::RootSum: {
      const auto& r = std::get<node::RootSum>(n);
      const ExprId a[3] = {r.poly, r.var, r.body};
      return intern(NodeKind::RootSum, a);
    }
  }
  malformed();
}

}  // namespace talvoro
