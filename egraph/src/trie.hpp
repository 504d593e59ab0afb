// Lazy tries over function tables, read by the generic join.
//
// A node is split by a column only when an instruction reads it: it starts as a column-index
// view (the table's index of one column, shared) or as a list of candidate rows (empty: every
// row in the access's timestamp range), and is forced into a map from the column's values to
// child nodes the first time it is iterated. Rows that fail the access (stale, subsumed when the
// access excludes them, outside the range, or breaking the atom's column constraints) are
// dropped then. Nodes live in an arena for one join pass.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "function/table.hpp"
#include "gj.hpp"

namespace talvoro::egraph {

struct TrieNode;

// Children by key, in insertion order, with a hash lookup once there are more than a few.
class TrieChildren {
 public:
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<Value, TrieNode*>>& entries() const { return entries_; }
  // Probes scan a few children; beyond that a hash lookup is built on the first probe (most
  // forced nodes are only iterated).
  TrieNode* find(Value key);
  void add(Value key, TrieNode* node) { entries_.emplace_back(key, node); }
  void clear() {
    entries_.clear();
    lookup_.clear();
    indexed_ = 0;
  }

 private:
  std::vector<std::pair<Value, TrieNode*>> entries_;
  absl::flat_hash_map<uint64_t, uint32_t> lookup_;
  std::size_t indexed_ = 0;  // entries_ covered by lookup_
};

struct TrieNode {
  enum class State : uint8_t { View, Delayed, Forced };
  State state = State::Delayed;
  ValueIndexRef view;                     // View
  absl::InlinedVector<uint32_t, 4> rows;  // Delayed: candidate rows (empty: all rows in range)
  TrieChildren children;                  // View: children opened by get; Forced: all children
};

class TrieArena {
 public:
  TrieNode* view(ValueIndexRef index);
  TrieNode* delayed(absl::InlinedVector<uint32_t, 4> rows = {});

 private:
  std::deque<TrieNode> nodes_;
};

void trie_force(TrieNode& node, const TrieAccess& access, TrieArena& arena);
// The child for key, or null; a delayed node is forced first.
TrieNode* trie_get(TrieNode& node, const TrieAccess& access, Value key, TrieArena& arena);
std::size_t trie_size(const TrieNode& node);
// Whether the row at `pos` is visible to the access.
bool trie_row_visible(const TrieAccess& access, std::size_t pos);

}  // namespace talvoro::egraph
