/*
 * Rewrites an expression bottom-up in three passes that share one traversal. post_order keeps the
 * work stack and fills the memo; each pass hands it one function that rebuilds a node from its
 * children's results and one for the nodes it does not enter. Because children are finished first,
 * a fold low in the expression is visible to the rules above it within the same pass. A memo holds
 * the results of one pass under the original ids, so a memo shared between passes would return the
 * wrong pass's results.
 */
#include "simplify/cleanup.hpp"

#include <vector>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "simplify/rule_fns.hpp"
#include "simplify/rule_support.hpp"

namespace talvoro {

namespace {

// rebuild_same relies on this set: its default branch takes whatever is not Add, Mul or Pow to be
// a Func.
bool descends(NodeKind k) { return k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func; }

// A memoised bottom-up pass without recursion: `finish(id, new_children)` computes a node's
// result once the results of its children are in the memo. Nodes of other kinds go through
// `leaf(id)`.
template <class Finish, class Leaf>
ExprId post_order(ExprId root, const ExprPool& pool, PassMemo& memo, Finish&& finish, Leaf&& leaf) {
  // The flag tells whether the node's children have been pushed: a node is met once to push them
  // and again to be finished.
  std::vector<std::pair<ExprId, bool>> stack{{root, false}};
  IdList kids;
  while (!stack.empty()) {
    auto [id, expanded] = stack.back();
    // A shared subterm can be pushed by several parents before it has a result; the later entries
    // are dropped here.
    if (memo.contains(id)) {
      stack.pop_back();
      continue;
    }
    if (!descends(pool.kind(id))) {
      stack.pop_back();
      memo.emplace(id, leaf(id));
      continue;
    }
    const auto args = pool.args(id);
    if (!expanded) {
      // Set before the pushes, since emplace_back may move the stack's storage. The children go on
      // in reverse, so the first one is finished first.
      stack.back().second = true;
      for (auto it = args.rbegin(); it != args.rend(); ++it)
        if (!memo.contains(*it)) stack.emplace_back(*it, false);
      continue;
    }
    stack.pop_back();
    kids.clear();
    // Everything pushed above this entry has been popped by now, so each child has its result in
    // the memo.
    for (ExprId c : args) kids.push_back(memo.at(c));
    memo.emplace(id, finish(id, kids));
  }
  return memo.at(root);
}

ExprId rebuild_same(ExprId id, const ExprPool& pool, const IdList& kids) {
  switch (pool.kind(id)) {
    case NodeKind::Add: return add(pool, kids);
    case NodeKind::Mul: return mul(pool, kids);
    case NodeKind::Pow: return pow(pool, kids[0], kids[1]);
    default: return pool.intern(NodeKind::Func, kids, pool.head(id));
  }
}

// Both b and e must be Integer nodes. Bases −1 and 1 are settled before the size limits, so (−1)^n
// folds by parity for an n of any length. 0^0 gives 1. A negative exponent stays a power unless
// the base is ±1: 2^(−3) is left standing, (−1)^(−3) becomes −1.
ExprId fold_integer_power(const ExprPool& pool, ExprId b, ExprId e) {
  const IntRef bv = pool.integer(b);
  const IntRef ev = pool.integer(e);
  const bool even = ev.is_small() ? ev.small_value() % 2 == 0 : mpz_even_p(ev.mpz());
  if (bv.is_small() && bv.small_value() == -1) return pool.intern_integer(std::int64_t{even ? 1 : -1});
  if (bv.is_one()) return pool.intern_integer(std::int64_t{1});
  if (ev.is_zero()) return pool.intern_integer(std::int64_t{1});
  // mpz_pow_ui takes an unsigned long, so the exponent must be non-negative and is held to 32
  // bits, which fits that type on every platform.
  if (ev.sign() < 0 || !ev.is_small() || ev.small_value() > 0xFFFFFFFFll) return pow(pool, b, e);
  // The folded power stays within constant folding's size guard (65536 bits).
  BigRat q;
  mpq_set_z(q.get(), bv.mpz());
  if (!simp::pow_size_guard(q, ev.to_bigint())) return pow(pool, b, e);
  BigInt r;
  mpz_pow_ui(r.get(), bv.mpz(), static_cast<unsigned long>(ev.small_value()));
  return integer_to_expr(pool, std::move(r));
}

}  // namespace

ExprId fold_numeric_powers_memo(ExprId id, const ExprPool& pool, PassMemo& memo) {
  auto finish = [&](ExprId n, const IdList& kids) -> ExprId {
    const NodeKind k = pool.kind(n);
    if (k == NodeKind::Pow) {
      // The rewritten children are tested, not those of n: in (2^2)^3 the base has already become
      // 4, so the power folds to 64.
      if (pool.kind(kids[0]) == NodeKind::Integer && pool.kind(kids[1]) == NodeKind::Integer)
        return fold_integer_power(pool, kids[0], kids[1]);
      return pow(pool, kids[0], kids[1]);
    }
    const ExprId r = rebuild_same(n, pool, kids);
    // The rule is given the rebuilt node, so sqrt(3^2) reaches it as sqrt(9).
    if (k == NodeKind::Func && pool.func_name(n) == "sqrt") {
      if (auto rw = simp::sqrt_integer(r, pool)) return rw->result;
    }
    return r;
  };
  return post_order(id, pool, memo, finish, [](ExprId n) { return n; });
}

// In 3x + x + y − 4x the coefficients add up to 0 for x and 1 for y, so x disappears and y alone
// is returned. Terms of another shape, such as x^2 or 2·x·y, are carried over without merging.
ExprId collect_like_terms_memo(ExprId id, const ExprPool& pool, PassMemo& memo) {
  auto finish = [&](ExprId n, const IdList& kids) -> ExprId {
    if (pool.kind(n) != NodeKind::Add) return rebuild_same(n, pool, kids);
    // Exact coefficient sums per symbol (never a wrong coefficient on overflow).
    absl::flat_hash_map<ExprId, std::size_t> index;
    // order and sums grow together, and index gives a symbol's position in both. Building the
    // result from order keeps it independent of the hash map's iteration order.
    std::vector<ExprId> order;
    std::vector<BigInt> sums;
    IdList others;
    for (ExprId t : kids) {
      std::optional<ExprId> sym;
      const IntRef* coeff = nullptr;
      std::optional<IntRef> c;
      if (pool.kind(t) == NodeKind::Symbol) {
        sym = t;
      } else if (pool.kind(t) == NodeKind::Mul && pool.arity(t) == 2) {
        const auto f = pool.args(t);
        if (pool.kind(f[0]) == NodeKind::Integer && pool.kind(f[1]) == NodeKind::Symbol) {
          c = pool.integer(f[0]);
          sym = f[1];
        } else if (pool.kind(f[0]) == NodeKind::Symbol && pool.kind(f[1]) == NodeKind::Integer) {
          c = pool.integer(f[1]);
          sym = f[0];
        }
        if (c && !c->fits_i64()) sym.reset();  // such a term passes through unchanged
      }
      // A bare symbol has no c, so coeff stays null and the term counts as 1 below.
      if (c) coeff = &*c;
      if (!sym) {
        others.push_back(t);
        continue;
      }
      auto [it, fresh] = index.try_emplace(*sym, order.size());
      if (fresh) {
        order.push_back(*sym);
        sums.emplace_back();
      }
      if (coeff) mpz_add(sums[it->second].get(), sums[it->second].get(), coeff->mpz());
      else mpz_add_ui(sums[it->second].get(), sums[it->second].get(), 1);
    }
    if (order.empty()) return add(pool, kids);
    IdList list = std::move(others);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (sums[i].is_zero()) continue;
      // A coefficient of 1 yields the bare symbol, so no product 1·s is built.
      if (mpz_cmp_ui(sums[i].get(), 1) == 0) list.push_back(order[i]);
      else list.push_back(mul(pool, {integer_to_expr(pool, sums[i]), order[i]}));
    }
    if (list.empty()) return pool.intern_integer(std::int64_t{0});
    if (list.size() == 1) return list[0];
    return add(pool, std::move(list));
  };
  return post_order(id, pool, memo, finish, [](ExprId n) { return n; });
}

namespace {

// Gathers the operands at the root of a rule's result only; the nodes below were finished earlier
// in the pass. An empty operand list stands for the neutral element, 1 for a product and 0 for a
// sum.
ExprId flatten_once(const ExprPool& pool, ExprId o) {
  if (pool.kind(o) == NodeKind::Mul) {
    IdList f = product_operands(pool, o);
    if (f.empty()) return pool.intern_integer(std::int64_t{1});
    return f.size() == 1 ? f[0] : mul(pool, std::move(f));
  }
  if (pool.kind(o) == NodeKind::Add) {
    IdList t = sum_operands(pool, o);
    if (t.empty()) return pool.intern_integer(std::int64_t{0});
    return t.size() == 1 ? t[0] : add(pool, std::move(t));
  }
  return o;
}

// Starts again from the first rule after each rewrite, because the result of one rule may be what
// an earlier rule needs. A rule that returns its own input ends the loop, which would otherwise
// never finish.
ExprId identity_chain(const ExprPool& pool, ExprId a) {
  static constexpr simp::MaybeRewrite (*kChain[])(ExprId, const ExprPool&) = {
      simp::add_zero, simp::mul_zero, simp::mul_one, simp::pow_zero, simp::pow_one, simp::const_fold};
  for (;;) {
    std::optional<ExprId> o;
    for (auto rule : kChain) {
      if (auto rw = rule(a, pool)) {
        o = rw->result;
        break;
      }
    }
    if (!o || *o == a) return a;
    a = flatten_once(pool, *o);
  }
}

}  // namespace

ExprId fold_identities_memo(ExprId id, const ExprPool& pool, PassMemo& memo) {
  auto finish = [&](ExprId n, const IdList& kids) -> ExprId {
    ExprId a;
    switch (pool.kind(n)) {
      case NodeKind::Add: case NodeKind::Mul: {
        const bool is_add = pool.kind(n) == NodeKind::Add;
        IdList list;
        // Operands of nested sums (or products) are spliced into one list before the rules run, so
        // that numbers from different levels meet: 2 + (x + 3) gives 2, x, 3.
        for (ExprId r : kids) {
          IdList ops = is_add ? sum_operands(pool, r) : product_operands(pool, r);
          list.insert(list.end(), ops.begin(), ops.end());
        }
        if (list.empty()) a = pool.intern_integer(std::int64_t{is_add ? 0 : 1});
        else if (list.size() == 1) a = list[0];
        else a = is_add ? add(pool, std::move(list)) : mul(pool, std::move(list));
        break;
      }
      default: a = rebuild_same(n, pool, kids); break;
    }
    return identity_chain(pool, a);
  };
  // Leaves pass through the rules here, while the other two passes return them as they are.
  return post_order(id, pool, memo, finish, [&](ExprId n) { return identity_chain(pool, n); });
}

void collect_subterms(ExprId id, const ExprPool& pool, absl::flat_hash_set<ExprId>& visited) {
  ExprWalk walk(pool, visited);
  // The callback does nothing, because the wanted result is the set of visited nodes that the walk
  // fills.
  walk.preorder(id, [](ExprId) {}, WalkInto::All);
}

}  // namespace talvoro
