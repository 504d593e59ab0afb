// A cache of compiled functions keyed by what they were compiled from: the expression id, the
// ordered input ids and the compile options. Hash-consing makes equal expressions equal ids,
// so a hit costs one hash and one comparison of the input lists.
//
// The cache knows ids only: every id given to one cache must come from one pool (the caller's
// duty). Nothing is ever evicted; clear() drops every entry and keeps the counters. Handles
// handed out stay valid after clear() and after the cache is released.
//
// No lock of its own: compile and clear need exclusive access, contains and the counts shared
// access.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include <absl/container/flat_hash_map.h>

#include "jit/compiled_fn.hpp"

namespace talvoro {

class CompileCache {
 public:
  CompileCache();

  // A hit counts in hits() and returns the cached function; a miss counts in compiles() first,
  // then compiles and, on success, stores the function. A compile failure is returned unchanged.
  std::expected<CompiledFnRef, CompileFailure> compile(ExprId expr, std::span<const ExprId> inputs,
                                                       const ExprPool& pool, const CompileOptions& options = {});
  bool contains(ExprId expr, std::span<const ExprId> inputs, const CompileOptions& options = {}) const;
  void clear() noexcept { entries_.clear(); }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::uint64_t compiles() const noexcept { return compiles_; }
  std::uint64_t hits() const noexcept { return hits_; }

 private:
  struct Key {
    ExprId expr;
    IdList inputs;
    CompileOptions options;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // A view of a key for lookups without copying the inputs.
  struct KeyView {
    ExprId expr;
    std::span<const ExprId> inputs;
    const CompileOptions& options;
  };
  struct KeyHash {
    using is_transparent = void;
    std::uint64_t seed;
    std::size_t operator()(const Key& k) const noexcept { return (*this)(KeyView{k.expr, k.inputs, k.options}); }
    std::size_t operator()(const KeyView& k) const noexcept;
  };
  struct KeyEq {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const noexcept { return a == b; }
    bool operator()(const Key& a, const KeyView& b) const noexcept;
    bool operator()(const KeyView& a, const Key& b) const noexcept { return (*this)(b, a); }
  };

  absl::flat_hash_map<Key, CompiledFnRef, KeyHash, KeyEq> entries_;
  std::uint64_t compiles_ = 0;
  std::uint64_t hits_ = 0;
};

}  // namespace talvoro
