// The union-find of e-class ids.
//
// Ids are indexes into one parent array; a root is its own parent. find compresses the path it
// walks by skipping (each visited node is linked to its grandparent), without recursion, and
// every find does so. union_classes keeps the first argument's root: there is no union by rank
// or size, so callers decide which class stays the representative. Besides the links the
// union-find keeps, per sort name, the roots that lost a union since the rebuild last took them,
// and a count of all merging unions, which the rebuild reads to notice progress.
#pragma once

#include <cstdint>
#include <vector>

#include <tsl/ordered_map.h>

#include "sort/sort.hpp"
#include "symbol.hpp"

namespace talvoro::egraph {

class UnionFind {
 public:
  struct UnionResult {
    uint64_t root;
    bool merged;
    uint64_t loser;  // the root that stopped being one (when merged)
  };
  using Collected = tsl::ordered_map<InternedSymbol, std::vector<uint64_t>>;

  uint64_t make_set();
  uint64_t find(uint64_t id);
  UnionResult union_classes(uint64_t a, uint64_t b);
  // The e-class sorts' canonicalisation: the root replaces the value; true when it differs.
  bool canonicalize(Value& v);
  // Files a root that lost a union under the name of the sort of the merged values.
  void collect(InternedSymbol sort, uint64_t loser) { collecting_[sort].push_back(loser); }
  // Hands the collected lists to the rebuild: the two maps trade places, and the lists of the
  // map that collects next are emptied (keys and capacities kept).
  void take_collected();
  const Collected& taken() const { return taken_; }
  const Collected& collecting() const { return collecting_; }

  std::size_t size() const { return parents_.size(); }
  uint64_t parent(uint64_t id) const { return parents_.at(id); }
  uint64_t union_count() const { return union_count_; }

 private:
  std::vector<uint64_t> parents_;
  Collected collecting_;
  Collected taken_;
  uint64_t union_count_ = 0;
};

}  // namespace talvoro::egraph
