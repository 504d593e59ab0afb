/*
 * Follows and shortens parent links, unites classes and rewrites values to their roots. Both
 * union_classes and canonicalize go through find, so an id that was not made by make_set stops the
 * engine before a union is recorded.
 */
#include "unionfind.hpp"

#include <fmt/format.h>

#include "stop.hpp"

namespace talvoro::egraph {

uint64_t UnionFind::make_set() {
  uint64_t id = parents_.size();
  parents_.push_back(id);
  return id;
}

uint64_t UnionFind::find(uint64_t id) {
  if (id >= parents_.size()) engine_stop(fmt::format("union-find id {} out of range", id));
  uint64_t n = id;
  for (;;) {
    uint64_t v = parents_[n];
    uint64_t g = parents_[v];
    if (v == g) return v;
    // In the chain 3, 2, 1, 0, find(3) links 3 to 0, moves to 1 and returns 0.
    parents_[n] = parents_[g];
    n = g;
  }
}

UnionFind::UnionResult UnionFind::union_classes(uint64_t a, uint64_t b) {
  uint64_t r1 = find(a);
  uint64_t r2 = find(b);
  if (r1 == r2) return {r1, false, 0};
  parents_[r2] = r1;
  ++union_count_;
  return {r1, true, r2};
}

bool UnionFind::canonicalize(Value& v) {
  uint64_t root = find(v.bits);
  if (root == v.bits) return false;
  v.bits = root;
  return true;
}

void UnionFind::take_collected() {
  std::swap(collecting_, taken_);
  for (auto it = collecting_.begin(); it != collecting_.end(); ++it) it.value().clear();
}

}  // namespace talvoro::egraph
