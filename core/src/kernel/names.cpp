#include "kernel/names.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "budget/memory.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {
namespace {

// Texts live in chunks that are never freed; an entry records where a text starts and its
// length. Entries sit in segments that double in size (the first holds 256), so an id finds
// its entry by arithmetic and the entries never move.
struct Entry {
  std::atomic<const char*> text;  // null until the entry is written
  std::uint32_t size;
};

constexpr int kFirstLog2 = 8;
constexpr std::uint64_t kFirst = 1u << kFirstLog2;
constexpr int kSegments = 24;

constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ull;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

std::uint64_t hash_text(std::string_view s) {
  std::uint64_t h = mix(kSeed ^ s.size(), 0xe7037ed1a0b428dbull);
  std::size_t n = s.size();
  const char* p = s.data();
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = mix(h ^ v, 0xa0761d6478bd642full);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = mix(h ^ v ^ (std::uint64_t{n} << 56), 0x8ebc6af09c88c6e3ull);
  }
  return mix(h, 0xe7037ed1a0b428dbull ^ (h >> 31));
}

// One shard of the lookup table: open addressing over 8-byte entries (hash << 32 | id + 1,
// 0 = empty). Readers probe without a lock; a writer holding the shard's mutex fills an empty
// entry with one atomic store after the text's entry is written, and publishes a grown table
// with one pointer store, keeping the old one for late readers (a reader that misses looks
// again under the mutex). A table is at most 70% full.
struct Table {
  std::uint32_t mask;
  std::atomic<std::uint64_t> e[1];
  static Table* make(std::uint32_t cap) {
    void* mem = allocation_fault_injected()
                    ? nullptr
                    : std::calloc(1, sizeof(Table) + sizeof(std::atomic<std::uint64_t>) * (cap - 1));
    if (!mem) throw std::bad_alloc();
    auto* t = static_cast<Table*>(mem);
    t->mask = cap - 1;
    return t;
  }
};

struct alignas(128) Shard {
  std::mutex lock;
  std::atomic<Table*> table{nullptr};
  std::uint32_t used = 0;
  std::vector<Table*> retired;
};

constexpr int kShards = 16;

class Interner {
 public:
  Interner() {
    for (auto& s : shards_) s.table.store(Table::make(64), std::memory_order_relaxed);
    for (auto& seg : segments_) seg.store(nullptr, std::memory_order_relaxed);
  }
  // The interner lives for the whole process; its memory is reclaimed by the system.
  ~Interner() = default;

  NameId intern(std::string_view s) {
    const std::uint64_t h = hash_text(s);
    Shard& sh = shards_[h >> 60];
    const auto h32 = static_cast<std::uint32_t>(h);
    if (auto id = probe(sh, s, h32)) return *id;
    std::lock_guard<std::mutex> g(sh.lock);
    if (auto id = probe(sh, s, h32)) return *id;
    const NameId id = store(s);
    insert(sh, (std::uint64_t{h32} << 32) | (std::uint64_t{id} + 1));
    return id;
  }

  std::optional<NameId> find(std::string_view s) const {
    const std::uint64_t h = hash_text(s);
    const Shard& sh = shards_[h >> 60];
    const auto h32 = static_cast<std::uint32_t>(h);
    if (auto id = probe(sh, s, h32)) return id;
    std::lock_guard<std::mutex> g(const_cast<Shard&>(sh).lock);
    return probe(sh, s, h32);
  }

  std::string_view text(NameId id) const {
    const Entry* e = entry(id);
    const char* p = e ? e->text.load(std::memory_order_acquire) : nullptr;
    if (p == nullptr) fatal("name interner: NameId out of range");
    return {p, e->size};
  }

  std::uint64_t bytes() const noexcept { return bytes_.load(std::memory_order_relaxed); }

 private:
  const Entry* entry(NameId id) const {
    const std::uint64_t j = std::uint64_t{id} + kFirst;
    const int seg = 63 - __builtin_clzll(j) - kFirstLog2;
    if (seg >= kSegments) return nullptr;
    const Entry* base = segments_[seg].load(std::memory_order_acquire);
    return base ? &base[j - (kFirst << seg)] : nullptr;
  }

  std::optional<NameId> probe(const Shard& sh, std::string_view s, std::uint32_t h32) const {
    const Table* t = sh.table.load(std::memory_order_acquire);
    for (std::uint32_t i = h32 & t->mask;; i = (i + 1) & t->mask) {
      const std::uint64_t v = t->e[i].load(std::memory_order_acquire);
      if (v == 0) return std::nullopt;
      if (static_cast<std::uint32_t>(v >> 32) != h32) continue;
      const auto id = static_cast<NameId>(static_cast<std::uint32_t>(v) - 1);
      if (text(id) == s) return id;
    }
  }

  void insert(Shard& sh, std::uint64_t v) {
    Table* t = sh.table.load(std::memory_order_relaxed);
    if ((std::uint64_t{sh.used} + 1) * 10 > (std::uint64_t{t->mask} + 1) * 7) {
      Table* g = Table::make((t->mask + 1) * 2);
      for (std::uint32_t k = 0; k <= t->mask; ++k) {
        const std::uint64_t x = t->e[k].load(std::memory_order_relaxed);
        if (x == 0) continue;
        std::uint32_t i = static_cast<std::uint32_t>(x >> 32) & g->mask;
        while (g->e[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & g->mask;
        g->e[i].store(x, std::memory_order_relaxed);
      }
      sh.retired.push_back(t);
      bytes_.fetch_add(sizeof(std::uint64_t) * (g->mask + 1), std::memory_order_relaxed);
      sh.table.store(g, std::memory_order_release);
      t = g;
    }
    std::uint32_t i = static_cast<std::uint32_t>(v >> 32) & t->mask;
    while (t->e[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & t->mask;
    t->e[i].store(v, std::memory_order_release);
    ++sh.used;
  }

  // Copies the text and writes its entry; called under one shard's mutex, so the text arena
  // and the id counter have a mutex of their own.
  NameId store(std::string_view s) {
    std::lock_guard<std::mutex> g(store_lock_);
    if (next_ >= (kFirst << kSegments) - kFirst) fatal("name interner: more than 2^32 names");
    const auto id = static_cast<NameId>(next_);
    const std::uint64_t j = next_ + kFirst;
    const int seg = 63 - __builtin_clzll(j) - kFirstLog2;
    Entry* base = segments_[seg].load(std::memory_order_relaxed);
    if (base == nullptr) {
      base = static_cast<Entry*>(allocation_fault_injected() ? nullptr : std::calloc(kFirst << seg, sizeof(Entry)));
      if (!base) throw std::bad_alloc();
      bytes_.fetch_add((kFirst << seg) * sizeof(Entry), std::memory_order_relaxed);
      segments_[seg].store(base, std::memory_order_release);
    }
    Entry& e = base[j - (kFirst << seg)];
    e.size = static_cast<std::uint32_t>(s.size());
    e.text.store(copy_text(s), std::memory_order_release);
    ++next_;
    return id;
  }

  const char* copy_text(std::string_view s) {
    static constexpr std::size_t kChunk = 64 * 1024;
    const std::size_t need = s.size() + 1;
    if (need > kChunk / 4) {
      char* own = static_cast<char*>(allocation_fault_injected() ? nullptr : std::malloc(need));
      if (!own) throw std::bad_alloc();
      bytes_.fetch_add(need, std::memory_order_relaxed);
      std::memcpy(own, s.data(), s.size());
      own[s.size()] = '\0';
      return own;
    }
    if (chunk_left_ < need) {
      chunk_ = static_cast<char*>(allocation_fault_injected() ? nullptr : std::malloc(kChunk));
      if (!chunk_) throw std::bad_alloc();
      bytes_.fetch_add(kChunk, std::memory_order_relaxed);
      chunk_left_ = kChunk;
    }
    char* p = chunk_;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    chunk_ += need;
    chunk_left_ -= need;
    return p;
  }

  Shard shards_[kShards];
  std::atomic<Entry*> segments_[kSegments];
  std::mutex store_lock_;
  std::uint64_t next_ = 0;
  char* chunk_ = nullptr;
  std::size_t chunk_left_ = 0;
  std::atomic<std::uint64_t> bytes_{0};
};

Interner& interner() {
  // Never destroyed: names stay readable from thread-exit hooks and static destructors.
  static Interner* const the = new Interner();
  return *the;
}

}  // namespace

NameId intern_name(std::string_view text) { return interner().intern(text); }
std::optional<NameId> find_name(std::string_view text) { return interner().find(text); }
std::string_view name_text(NameId id) { return interner().text(id); }
std::uint64_t name_interner_bytes() noexcept { return interner().bytes(); }

}  // namespace talvoro
