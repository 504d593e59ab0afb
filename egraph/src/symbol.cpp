#include "symbol.hpp"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace talvoro::egraph {
namespace {

// Texts are copied into blocks that are never freed or moved; the index maps a text to its id
// and the id table maps an id to its text. The id table is an array of chunks of doubling size
// (chunk c holds 1024 << c entries), so a published entry never moves and readers need no lock.
class SymbolInterner {
 public:
  SymbolInterner() { intern_locked_free(""); }

  uint32_t intern(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return intern_unlocked(text);
  }

  std::string_view text(uint32_t id) const {
    auto [chunk, offset] = locate(id);
    const std::string_view* c = chunks_[chunk].load(std::memory_order_acquire);
    return c[offset];
  }

  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_id_ - 1;
  }

 private:
  static constexpr uint32_t kFirstChunk = 1024;

  static std::pair<uint32_t, uint32_t> locate(uint32_t id) {
    // ids 1.. map to slots 0..; chunk c starts at slot kFirstChunk * (2^c - 1).
    uint32_t slot = id - 1;
    uint32_t q = slot / kFirstChunk + 1;
    uint32_t chunk = static_cast<uint32_t>(std::bit_width(q)) - 1;
    uint32_t start = kFirstChunk * ((1u << chunk) - 1);
    return {chunk, slot - start};
  }

  void intern_locked_free(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    intern_unlocked(text);
  }

  uint32_t intern_unlocked(std::string_view text) {
    if (auto it = index_.find(text); it != index_.end()) return it->second;
    std::string_view stored = copy_text(text);
    uint32_t id = next_id_++;
    auto [chunk, offset] = locate(id);
    std::string_view* c = chunks_[chunk].load(std::memory_order_relaxed);
    if (c == nullptr) {
      owned_chunks_.push_back(std::make_unique<std::string_view[]>(std::size_t{kFirstChunk} << chunk));
      c = owned_chunks_.back().get();
      chunks_[chunk].store(c, std::memory_order_release);
    }
    c[offset] = stored;
    index_.emplace(stored, id);
    return id;
  }

  std::string_view copy_text(std::string_view text) {
    constexpr std::size_t kBlock = 1 << 16;
    if (text.size() > kBlock / 8) {
      blocks_.push_back(std::make_unique<char[]>(text.size()));
      std::memcpy(blocks_.back().get(), text.data(), text.size());
      return {blocks_.back().get(), text.size()};
    }
    if (block_used_ + text.size() > kBlock || current_ == nullptr) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      current_ = blocks_.back().get();
      block_used_ = 0;
    }
    char* dst = current_ + block_used_;
    if (!text.empty()) std::memcpy(dst, text.data(), text.size());
    block_used_ += text.size();
    return {dst, text.size()};
  }

  std::mutex mutex_;
  absl::flat_hash_map<std::string_view, uint32_t> index_;
  std::array<std::atomic<std::string_view*>, 32> chunks_{};
  std::vector<std::unique_ptr<std::string_view[]>> owned_chunks_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* current_ = nullptr;
  std::size_t block_used_ = 0;
  uint32_t next_id_ = 1;
};

SymbolInterner& symbol_interner() {
  // Never destroyed: symbols are used by static objects and other threads up to process exit.
  static SymbolInterner* interner = new SymbolInterner();
  return *interner;
}

}  // namespace

InternedSymbol::InternedSymbol(std::string_view text) : id_(symbol_interner().intern(text)) {}

std::string_view InternedSymbol::text() const {
  if (id_ == 0) return {};
  return symbol_interner().text(id_);
}

bool InternedSymbol::empty_text() const { return id_ == empty_symbol().id(); }

InternedSymbol intern(std::string_view text) { return InternedSymbol(text); }

InternedSymbol empty_symbol() { return InternedSymbol::from_id(1); }

std::size_t interned_count() { return symbol_interner().count(); }

}  // namespace talvoro::egraph
