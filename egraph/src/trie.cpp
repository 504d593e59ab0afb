/*
 * Splits table rows by column value step by step, on behalf of a join that descends one key at a
 * time. The arena creates nodes either over a column index or over a list of row positions;
 * trie_get opens the child of one key, while trie_force splits a whole node. Both filter rows
 * through trie_row_visible when they build from an index, and the children they make are delayed
 * nodes, to be split later by another access.
 */
#include "trie.hpp"

#include "function/mod.hpp"
#include "stop.hpp"

namespace talvoro::egraph {

namespace {
constexpr std::size_t kTrieLinearLookup = 8;
}

TrieNode* TrieChildren::find(Value key) {
  if (entries_.size() <= kTrieLinearLookup) {
    for (const auto& [k, n] : entries_)
      if (k == key) return n;
    return nullptr;
  }
  // The hash map catches up from where it stopped: with 9 entries the first probe indexes all 9,
  // and a tenth added later is indexed by the next probe. Duplicate keys would resolve to the
  // earliest entry, as in the linear scan.
  if (indexed_ < entries_.size()) {
    lookup_.reserve(entries_.size());
    for (; indexed_ < entries_.size(); ++indexed_) lookup_.emplace(entries_[indexed_].first.bits, static_cast<uint32_t>(indexed_));
  }
  auto it = lookup_.find(key.bits);
  return it == lookup_.end() ? nullptr : entries_[it->second].second;
}

TrieNode* TrieArena::view(ValueIndexRef index) {
  // Appending to a deque leaves existing elements in place, so node pointers handed out earlier
  // stay valid as the arena grows.
  TrieNode& n = nodes_.emplace_back();
  n.state = TrieNode::State::View;
  n.view = std::move(index);
  return &n;
}

TrieNode* TrieArena::delayed(absl::InlinedVector<uint32_t, 4> rows) {
  TrieNode& n = nodes_.emplace_back();
  n.state = TrieNode::State::Delayed;
  n.rows = std::move(rows);
  return &n;
}

bool trie_row_visible(const TrieAccess& a, std::size_t pos) {
  const RowTable& rows = a.function->rows;
  if (pos >= rows.row_count()) return false;
  const Row& r = rows.row(pos);
  if (!r.live()) return false;
  if (!a.include_subsumed && r.out.subsumed) return false;
  // The range is half-open: with lo 3 and hi 5, timestamps 3 and 4 pass and 5 does not.
  if (r.out.ts < a.lo || r.out.ts >= a.hi) return false;
  if (a.constraints) {
    const std::size_t n = a.function->arity();
    for (const ColumnConstraint& c : *a.constraints) {
      if (c.first > n || c.second > n) engine_stop("column out of range");
      const Value x = FunctionTable::column_value(r, c.first, n);
      if (c.constant ? x != c.value : x != FunctionTable::column_value(r, c.second, n)) return false;
    }
  }
  return true;
}

namespace {

Value trie_key_of(const TrieAccess& a, std::size_t pos) {
  const std::size_t n = a.function->arity();
  if (a.column > n) engine_stop("column out of range");
  return FunctionTable::column_value(a.function->rows.row(pos), a.column, n);
}

void trie_force_rows(TrieNode& node, const TrieAccess& a, TrieArena& arena, std::size_t pos) {
  if (!trie_row_visible(a, pos)) return;
  const Value k = trie_key_of(a, pos);
  if (TrieNode* child = node.children.find(k)) {
    // Rows can only be appended while the child is unsplit; a forced child would never read them.
    if (child->state != TrieNode::State::Delayed) engine_stop("internal error: entered unreachable code");
    child->rows.push_back(static_cast<uint32_t>(pos));
  } else {
    node.children.add(k, arena.delayed({static_cast<uint32_t>(pos)}));
  }
}

}  // namespace

void trie_force(TrieNode& node, const TrieAccess& a, TrieArena& arena) {
  switch (node.state) {
    case TrieNode::State::Forced:
      return;
    case TrieNode::State::Delayed: {
      absl::InlinedVector<uint32_t, 4> rows = std::move(node.rows);
      node.rows.clear();
      node.children.clear();
      node.state = TrieNode::State::Forced;
      // An empty list stands for the whole timestamp range. Children made by a split hold at least
      // one row, so they are not mistaken for it.
      if (rows.empty()) {
        auto [begin, end] = a.function->rows.range_between(a.lo, a.hi);
        for (std::size_t p = begin; p < end; ++p) {
          checkpoint();
          trie_force_rows(node, a, arena, p);
        }
      } else {
        for (uint32_t p : rows) trie_force_rows(node, a, arena, p);
      }
      return;
    }
    case TrieNode::State::View: {
      ValueIndexRef index = std::move(node.view);
      node.view.reset();
      // Children opened earlier by trie_get are dropped from the map and rebuilt; the old nodes
      // stay in the arena, so pointers to them remain valid.
      node.children.clear();
      node.state = TrieNode::State::Forced;
      for (const auto& [key, positions] : index->map) {
        checkpoint();
        absl::InlinedVector<uint32_t, 4> kept;
        for (uint32_t p : positions)
          if (trie_row_visible(a, p)) kept.push_back(p);
        // A key with no visible row must be skipped, since a delayed node with an empty list would
        // mean every row in range.
        if (!kept.empty()) node.children.add(key, arena.delayed(std::move(kept)));
      }
      return;
    }
  }
}

TrieNode* trie_get(TrieNode& node, const TrieAccess& a, Value key, TrieArena& arena) {
  if (node.state == TrieNode::State::Delayed) trie_force(node, a, arena);
  if (node.state == TrieNode::State::Forced) return node.children.find(key);
  // A view answers without being forced: only the requested key's positions are filtered, and the
  // child is kept so that a second request returns the same node.
  const RowPositions* positions = node.view->get(key);
  if (positions == nullptr) return nullptr;
  if (TrieNode* child = node.children.find(key)) return child;
  absl::InlinedVector<uint32_t, 4> kept;
  for (uint32_t p : *positions)
    if (trie_row_visible(a, p)) kept.push_back(p);
  if (kept.empty()) return nullptr;
  TrieNode* child = arena.delayed(std::move(kept));
  node.children.add(key, child);
  return child;
}

std::size_t trie_size(const TrieNode& node) {
  // The unit depends on the state: keys for a view or a forced node, rows for a delayed one. A
  // view's count still includes keys whose rows the access would reject.
  switch (node.state) {
    case TrieNode::State::View: return node.view->map.size();
    case TrieNode::State::Delayed: return node.rows.size();
    case TrieNode::State::Forced: return node.children.size();
  }
  return 0;
}

}  // namespace talvoro::egraph
