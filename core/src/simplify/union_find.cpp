/*
 * Records equalities between pool expressions as union-find classes, closes them under congruence
 * and reads expressions back out of them. The state starts from the sub-expressions of one root;
 * unions link ids in the parent maps, and the closure derives further unions from nodes whose
 * operands have become equal. Extraction rebuilds an expression from class roots, so it reflects
 * the unions made before it. Root lookups compress paths as they go, so even reading steps need
 * mutable maps.
 */
#include "simplify/union_find.hpp"

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"

namespace talvoro {

namespace {

ParentMap* layer(ColoredUnionFind& s, int color) {
  if (color == 0) return &s.base;
  if (color == 1) return &s.colored;
  return nullptr;
}

// The operator of a node and its operand roots: equal signatures mean congruent nodes. Only
// sums, products, powers and function applications take part; two distinct symbol or integer
// nodes can never be equal structurally (the pool interns them once), and the other kinds are
// never congruent to anything.
bool signature(const ExprPool& pool, ExprId id, ParentMap& m, std::vector<std::uint32_t>& out) {
  out.clear();
  const NodeKind k = pool.kind(id);
  if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) return false;
  out.push_back(static_cast<std::uint32_t>(k));
  // Operand order counts: a + b and b + a differ here unless a and b share a root. Kinds without a
  // head put 0 in this slot.
  out.push_back(k == NodeKind::Func ? pool.head(id) : 0);
  for (ExprId c : pool.args(id)) out.push_back(find_root(m, c));
  return true;
}

struct SigHash {
  std::size_t operator()(const std::vector<std::uint32_t>& v) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ v.size();
    for (std::uint32_t x : v) h = (h ^ x) * 0x100000001b3ull + (h >> 29);
    return static_cast<std::size_t>(h);
  }
};

// Links the root of the larger id under the root of the smaller id, which need not be the smaller
// root: uniting 5 with 9, where 9 already has root 2, puts 2 under 5. A color 0 union is repeated
// in the colored layer, which must contain all of base.
void unite(ColoredUnionFind& s, int color, ExprId a, ExprId b) {
  const ExprId lo = a < b ? a : b;
  const ExprId hi = a < b ? b : a;
  if (color == 0) {
    const ExprId r_lo = find_root(s.base, lo);
    const ExprId r_hi = find_root(s.base, hi);
    if (r_lo != r_hi) s.base[r_hi] = r_lo;
  }
  const ExprId r1 = find_root(s.colored, lo);
  const ExprId r2 = find_root(s.colored, hi);
  if (r1 != r2) s.colored[r2] = r1;
}

struct Extractor {
  ColoredUnionFind& s;
  const ExprPool& pool;
  ParentMap* m;
  absl::flat_hash_set<ExprId> on_path;
  absl::flat_hash_map<ExprId, ExprId> memo;

  // The extraction of id and whether the cycle guard stopped somewhere below it.
  std::pair<ExprId, bool> run(ExprId id) {
    const ExprId r = m ? find_root(*m, id) : id;
    if (auto it = memo.find(r); it != memo.end()) return {it->second, false};
    if (on_path.contains(r)) return {r, true};
    const NodeKind k = pool.kind(r);
    if (k == NodeKind::Symbol || k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float)
      return {r, false};
    on_path.insert(r);
    const auto args = pool.args(r);
    IdList kids;
    kids.reserve(args.size());
    bool guarded = false;
    for (ExprId c : args) {
      auto [e, g] = run(c);
      kids.push_back(e);
      guarded |= g;
    }
    ExprId out;
    switch (k) {
      case NodeKind::Add: out = kids.empty() ? pool.intern_integer(std::int64_t{0}) : kids.size() == 1 ? kids[0] : add(pool, kids); break;
      case NodeKind::Mul: out = kids.empty() ? pool.intern_integer(std::int64_t{1}) : kids.size() == 1 ? kids[0] : mul(pool, kids); break;
      case NodeKind::Func: out = pool.intern(k, kids, pool.head(r)); break;
      case NodeKind::Predicate: out = pool.intern(k, kids, static_cast<std::uint32_t>(pool.predicate_kind(r))); break;
      default: out = pool.intern(k, kids, 0); break;
    }
    on_path.erase(r);
    // A guarded result depends on which classes were open above it, so storing it would hand a
    // form cut off on this path to a visit from another.
    if (!guarded) memo.emplace(r, out);
    return {out, guarded};
  }
};

}  // namespace

void collect_node_ids(const ExprPool& pool, ExprId expr, absl::flat_hash_set<ExprId>& out,
                      std::vector<ExprId>* order) {
  // Children right to left, the inside of a root sum left out.
  ExprWalk walk(pool, out);
  walk.preorder(
      expr, [&](ExprId id) {
        if (order != nullptr) order->push_back(id);
      },
      [&](ExprId id) {
        return std::views::reverse(pool.kind(id) == NodeKind::RootSum ? std::span<const ExprId>{} : pool.args(id));
      });
}

ColoredUnionFind new_colored_union_find(ExprId root, const ExprPool& pool) {
  ColoredUnionFind s;
  collect_node_ids(pool, root, s.nodes, &s.order);
  return s;
}

// Walks to the root first, then points each id it passed straight at that root: with 7 under 5
// under 3, looking up 7 returns 3 and leaves 7 and 5 both under 3. Nothing is inserted, so an
// unknown id stays absent.
ExprId find_root(ParentMap& map, ExprId id) {
  ExprId r = id;
  for (;;) {
    auto it = map.find(r);
    if (it == map.end() || it->second == r) break;
    r = it->second;
  }
  while (id != r) {
    auto it = map.find(id);
    const ExprId next = it->second;
    it->second = r;
    id = next;
  }
  return r;
}

void rebuild_congruence(ColoredUnionFind& state, const ExprPool& pool, int color) {
  ParentMap* m = layer(state, color);
  if (m == nullptr) return;
  const std::vector<ExprId>& list = state.order;
  std::vector<std::uint32_t> sig;
  // A round reads every listed node twice: the meter polls the budget within a round as well.
  WorkMeter meter;
  // A union changes the operand roots of parent nodes, so signatures are computed anew each round.
  // With a and b equal, one round joins f(a) and f(b); g(f(a)) and g(f(b)), if listed before them,
  // join in the next.
  for (int round = 0; round < 16; ++round) {
    // The representatives of the listed nodes' classes, by signature.
    absl::flat_hash_map<std::vector<std::uint32_t>, std::vector<ExprId>, SigHash> roots_by_sig;
    absl::flat_hash_set<ExprId> seen_roots;
    for (ExprId a : list) {
      meter.step();
      const ExprId ra = find_root(*m, a);
      // One entry per class, under its representative's signature; a class represented by a symbol
      // or a number adds none.
      if (!seen_roots.insert(ra).second) continue;
      if (signature(pool, ra, *m, sig)) roots_by_sig[sig].push_back(ra);
    }
    bool changed = false;
    for (ExprId b : list) {
      meter.step();
      if (!signature(pool, b, *m, sig)) continue;
      auto it = roots_by_sig.find(sig);
      if (it == roots_by_sig.end()) continue;
      for (ExprId ra : it->second) {
        if (ra == b) continue;
        // Looked up afresh, since an earlier union of this round may already have joined the two
        // classes.
        if (find_root(*m, b) == find_root(*m, ra)) continue;
        unite(state, color, ra, b);
        changed = true;
      }
    }
    if (!changed || !budget_tick()) return;
  }
}

// The memo lives for one call, so a later extraction sees the unions made in between.
ExprId extract_from_roots(ColoredUnionFind& state, ExprId id, const ExprPool& pool, int color) {
  Extractor ex{state, pool, layer(state, color), {}, {}};
  return ex.run(id).first;
}

}  // namespace talvoro
