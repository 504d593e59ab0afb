/*
 * Builds, converts and rewrites logical formulas stored as flat node arrays in which operands come
 * before the node that uses them and the root is last. Operations push nodes into a
 * FormulaBuilder, in whatever order suits them and with leftovers allowed, and then call finish,
 * which copies out just the tree below the chosen root in post-order. The bottom-up passes rely on
 * that order: one forward loop finds each operand's result already computed. The walks use
 * explicit stacks instead of recursion, so deeply nested input does not exhaust the call stack.
 */
#include "logic/formula.hpp"

#include <utility>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "logic/logic_checkpoint.hpp"

namespace talvoro {

// ---------------------------------------------------------------- storage

std::uint32_t FormulaBuilder::push(FormulaNode node) {
  // The index returned stays valid as the vector grows, which a pointer or reference to the node
  // would not.
  nodes_.push_back(std::move(node));
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

std::uint32_t FormulaBuilder::push_leaf(FormulaKind kind) { return push(FormulaNode{.kind = kind}); }

std::uint32_t FormulaBuilder::push_atom(PredicateKind kind, IdList args) {
  return push(FormulaNode{.kind = FormulaKind::Atom, .atom_kind = kind, .args = std::move(args)});
}

std::uint32_t FormulaBuilder::push_binary(FormulaKind kind, std::uint32_t left, std::uint32_t right) {
  return push(FormulaNode{.kind = kind, .left = left, .right = right});
}

// The single operand goes in `left`, the field that finish, subformula and formula_walk read for
// Not and the quantifiers.
std::uint32_t FormulaBuilder::push_unary(FormulaKind kind, std::uint32_t operand, ExprId var) {
  return push(FormulaNode{.kind = kind, .var = var, .left = operand});
}

// Copies f behind the nodes already here and returns the new index of its root. With 3 nodes
// present, a formula And(0, 1) of size 3 arrives as And(3, 4) at index 5. Leaves are shifted too,
// which does no harm because finish resets their operand fields to 0. The result relies on f
// having its root last.
std::uint32_t FormulaBuilder::append(const Formula& f) {
  const auto offset = static_cast<std::uint32_t>(nodes_.size());
  for (FormulaNode n : f.nodes_) {
    n.left += offset;
    n.right += offset;
    nodes_.push_back(std::move(n));
  }
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// Nodes not reachable from root are left out, and a node referenced twice is copied once per
// reference, so the result is a true tree. For And(a, b) the copies go out as a, b, And, with the
// And pointing at 0 and 1.
Formula FormulaBuilder::finish(std::uint32_t root) const {
  // An explicit post-order walk: (node, operands done) pairs; the copy of a node goes out after
  // the copies of its operands, whose new indices wait on `done`.
  Formula out;
  // A default Formula already holds a True node, which would otherwise stay in front as an orphan
  // belonging to no operand.
  out.nodes_.clear();
  std::vector<std::pair<std::uint32_t, bool>> stack{{root, false}};
  std::vector<std::uint32_t> done;
  while (!stack.empty()) {
    // Copied by value, since the pop and the pushes below would invalidate a reference into the
    // stack.
    auto [i, expanded] = stack.back();
    stack.pop_back();
    const FormulaNode& n = nodes_[i];
    const bool binary = n.kind == FormulaKind::And || n.kind == FormulaKind::Or;
    const bool unary = n.kind == FormulaKind::Not || n.kind == FormulaKind::Forall || n.kind == FormulaKind::Exists;
    if (!expanded && (binary || unary)) {
      stack.emplace_back(i, true);
      // The right operand is pushed first so that the left one is popped, and copied, first.
      if (binary) stack.emplace_back(n.right, false);
      stack.emplace_back(n.left, false);
      continue;
    }
    FormulaNode copy = n;
    // `done` ends with the left index and then the right one, so they come off in reverse.
    if (binary) {
      copy.right = done.back();
      done.pop_back();
      copy.left = done.back();
      done.pop_back();
    } else if (unary) {
      copy.left = done.back();
      done.pop_back();
    } else {
      copy.left = copy.right = 0;
    }
    out.nodes_.push_back(std::move(copy));
    done.push_back(static_cast<std::uint32_t>(out.nodes_.size() - 1));
  }
  return out;
}

// Even a default formula has a root, so taking the last node is valid without a check for
// emptiness.
Formula::Formula() : nodes_{FormulaNode{.kind = FormulaKind::True}} {}

Formula Formula::truth() { return Formula(); }

Formula Formula::falsity() {
  FormulaBuilder b;
  return b.finish(b.push_leaf(FormulaKind::False));
}

Formula Formula::atom(PredicateKind kind, IdList args) {
  FormulaBuilder b;
  return b.finish(b.push_atom(kind, std::move(args)));
}

Formula Formula::forall(ExprId var, Formula body) {
  FormulaBuilder b;
  return b.finish(b.push_unary(FormulaKind::Forall, b.append(body), var));
}

Formula Formula::exists(ExprId var, Formula body) {
  FormulaBuilder b;
  return b.finish(b.push_unary(FormulaKind::Exists, b.append(body), var));
}

// Returns the formula rooted at node i, which must be a valid index. For nodes a, b, And(0, 1), c,
// Or(2, 3), asking for 2 finds first = 0 and copies nodes 0 to 2; asking for 3 copies c alone.
Formula Formula::subformula(std::uint32_t i) const {
  // The subtree of node i is a contiguous run ending at i: post-order keeps subtrees together.
  std::uint32_t first = i;
  std::vector<std::uint32_t> stack{i};
  while (!stack.empty()) {
    const std::uint32_t j = stack.back();
    stack.pop_back();
    first = std::min(first, j);
    const FormulaNode& n = nodes_[j];
    if (n.kind == FormulaKind::And || n.kind == FormulaKind::Or) {
      stack.push_back(n.left);
      stack.push_back(n.right);
    } else if (n.kind == FormulaKind::Not || n.kind == FormulaKind::Forall || n.kind == FormulaKind::Exists) {
      stack.push_back(n.left);
    }
  }
  Formula out;
  // Node i lands last in the copy and thus becomes its root.
  out.nodes_.assign(nodes_.begin() + first, nodes_.begin() + i + 1);
  for (FormulaNode& n : out.nodes_) {
    // Operand indices are rebased to the new start. Leaves must be left alone: their 0 minus a
    // positive `first` would wrap around, as the indices are unsigned.
    const bool has_left = n.kind == FormulaKind::And || n.kind == FormulaKind::Or || n.kind == FormulaKind::Not ||
                          n.kind == FormulaKind::Forall || n.kind == FormulaKind::Exists;
    if (has_left) n.left -= first;
    if (n.kind == FormulaKind::And || n.kind == FormulaKind::Or) n.right -= first;
  }
  return out;
}

namespace {

// Both operands are copied into one builder, so even passing the same formula twice gives two
// separate subtrees.
Formula formula_binary(FormulaKind kind, Formula left, Formula right) {
  FormulaBuilder b;
  const std::uint32_t l = b.append(left);
  const std::uint32_t r = b.append(right);
  return b.finish(b.push_binary(kind, l, r));
}

}  // namespace

Formula formula_and(Formula left, Formula right) { return formula_binary(FormulaKind::And, std::move(left), std::move(right)); }
Formula formula_or(Formula left, Formula right) { return formula_binary(FormulaKind::Or, std::move(left), std::move(right)); }

Formula formula_not(Formula operand) {
  FormulaBuilder b;
  return b.finish(b.push_unary(FormulaKind::Not, b.append(operand)));
}

bool is_relation(PredicateKind kind) noexcept {
  switch (kind) {
    case PredicateKind::Lt: case PredicateKind::Le: case PredicateKind::Gt: case PredicateKind::Ge:
    case PredicateKind::Eq: case PredicateKind::Ne: return true;
    default: return false;
  }
}

// Visits nodes in pre-order, left operand before right: And(Not a, b) is seen as And, Not, a, b.
// Skip leaves out the operands of the current node but goes on with the rest; only Stop makes the
// result false.
bool formula_walk(const Formula& f, absl::FunctionRef<FormulaWalk(const FormulaNode&)> visit) {
  std::vector<std::uint32_t> stack{f.root_index()};
  while (!stack.empty()) {
    const FormulaNode& n = f.node(stack.back());
    stack.pop_back();
    const FormulaWalk next = visit(n);
    if (next == FormulaWalk::Stop) return false;
    if (next == FormulaWalk::Skip) continue;
    switch (n.kind) {
      case FormulaKind::And:
      case FormulaKind::Or:
        // Right goes under left on the stack, so the whole left subtree is visited before the
        // right one.
        stack.push_back(n.right);
        stack.push_back(n.left);
        break;
      case FormulaKind::Not:
      case FormulaKind::Forall:
      case FormulaKind::Exists: stack.push_back(n.left); break;
      default: break;
    }
  }
  return true;
}

// The complement of each relation under a total order: not (a < b) is a ≥ b. Applying it twice
// gives back the original kind. Other kinds come back unchanged, which is no negation, so the
// caller has to test is_relation first, as formula_nnf does.
PredicateKind negated_relation(PredicateKind kind) noexcept {
  switch (kind) {
    case PredicateKind::Lt: return PredicateKind::Ge;
    case PredicateKind::Ge: return PredicateKind::Lt;
    case PredicateKind::Le: return PredicateKind::Gt;
    case PredicateKind::Gt: return PredicateKind::Le;
    case PredicateKind::Eq: return PredicateKind::Ne;
    case PredicateKind::Ne: return PredicateKind::Eq;
    default: return kind;
  }
}

// ---------------------------------------------------------------- conversion from expressions

std::expected<Formula, LogicError> formula_from_expr(ExprId id, const ExprPool& pool) {
  // An explicit depth-first walk over the expression tree. A frame is one Predicate And/Or/Not
  // or quantifier whose operands are being converted; `acc` is the chain built so far.
  struct Frame {
    ExprId id;
    std::uint32_t next = 0;  // operands converted so far
    // Has a meaning only once `next` is above 0.
    std::uint32_t acc = 0;
  };
  FormulaBuilder b;
  std::vector<Frame> stack;
  LogicCheckpoint checkpoint;
  bool have_ready = false;  // `ready` holds the result of the expression just finished
  std::uint32_t ready = 0;
  ExprId pending = id;                 // the expression to look at next, when no result is ready
  bool have_pending = true;
  // Each turn does one of three things: inspects a pending expression, hands a finished result to
  // the innermost frame, or, when neither is there, picks that frame's next operand. Inspecting
  // either opens a frame or produces a result.
  while (true) {
    if (have_pending) {
      have_pending = false;
      // One tick per expression inspected, so a huge input can be interrupted between nodes.
      if (!checkpoint.tick()) return std::unexpected(LogicError(LogicError::kStopped));
      const ExprId e = pending;
      switch (pool.kind(e)) {
        case NodeKind::Predicate: {
          const PredicateKind k = pool.predicate_kind(e);
          const std::size_t n = pool.arity(e);
          switch (k) {
            case PredicateKind::And:
            case PredicateKind::Or:
              // An empty conjunction is true and an empty disjunction false. Settling them here
              // also keeps frames without operands off the stack, where the descent below would
              // read a missing argument.
              if (n == 0) {
                ready = b.push_leaf(k == PredicateKind::And ? FormulaKind::True : FormulaKind::False), have_ready = true;
              } else {
                stack.push_back(Frame{e});
              }
              break;
            case PredicateKind::Not:
              if (n != 1) return std::unexpected(LogicError(LogicError::kNotArity));
              stack.push_back(Frame{e});
              break;
            case PredicateKind::True: ready = b.push_leaf(FormulaKind::True), have_ready = true; break;
            case PredicateKind::False: ready = b.push_leaf(FormulaKind::False), have_ready = true; break;
            // Every remaining predicate kind becomes an atom and must have exactly two arguments.
            default: {
              if (n != 2) return std::unexpected(LogicError(LogicError::kRelationArity));
              const auto a = pool.args(e);
              ready = b.push_atom(k, IdList(a.begin(), a.end()));
              have_ready = true;
              break;
            }
          }
          break;
        }
        case NodeKind::Forall:
        case NodeKind::Exists: stack.push_back(Frame{e}); break;
        default: return std::unexpected(LogicError(LogicError::kNotAFormula));
      }
    }
    if (have_ready) {
      const std::uint32_t r = ready;
      have_ready = false;
      // No frame is waiting, so this result is the whole formula.
      if (stack.empty()) return b.finish(r);
      Frame& f = stack.back();
      const NodeKind fk = pool.kind(f.id);
      if (fk == NodeKind::Forall || fk == NodeKind::Exists) {
        ready = b.push_unary(fk == NodeKind::Forall ? FormulaKind::Forall : FormulaKind::Exists, r, pool.binder_var(f.id));
        have_ready = true;
        stack.pop_back();
        continue;
      }
      const PredicateKind k = pool.predicate_kind(f.id);
      if (k == PredicateKind::Not) {
        ready = b.push_unary(FormulaKind::Not, r);
        have_ready = true;
        stack.pop_back();
        continue;
      }
      // Operands fold to the left: And(a, b, c) becomes And(And(a, b), c), with acc going from a
      // to And(a, b) to the full chain. An And or Or with one operand reduces to that operand,
      // without a node of its own.
      f.acc = f.next == 0 ? r : b.push_binary(k == PredicateKind::And ? FormulaKind::And : FormulaKind::Or, f.acc, r);
      ++f.next;
      if (f.next == pool.arity(f.id)) {
        ready = f.acc;
        have_ready = true;
        stack.pop_back();
      }
      // If operands remain, neither flag is set now, and the next turn falls through to the
      // descent.
      continue;
    }
    // Descend into the next operand of the innermost frame.
    Frame& f = stack.back();
    const NodeKind fk = pool.kind(f.id);
    // `next` is below the arity here, because a frame is popped as soon as its last operand
    // arrives. For Not it is still 0, the sole operand.
    pending = (fk == NodeKind::Forall || fk == NodeKind::Exists) ? pool.binder_body(f.id) : pool.args(f.id)[f.next];
    have_pending = true;
  }
}

// ---------------------------------------------------------------- the other operations

ExprId formula_to_expr(const Formula& formula, const ExprPool& pool) {
  // ids[i] is the expression of node i; post-order guarantees that both operands are present when
  // a node needs them. Chains are passed to the pool as nested pairs, so a three-operand And read
  // by formula_from_expr is interned here as two binary ones.
  std::vector<ExprId> ids;
  ids.reserve(formula.size());
  for (const FormulaNode& n : formula.nodes()) {
    ExprId e = 0;
    switch (n.kind) {
      case FormulaKind::And:
        e = pool.intern(node::Predicate{PredicateKind::And, {ids[n.left], ids[n.right]}});
        break;
      case FormulaKind::Or:
        e = pool.intern(node::Predicate{PredicateKind::Or, {ids[n.left], ids[n.right]}});
        break;
      case FormulaKind::Not: e = pool.intern(node::Predicate{PredicateKind::Not, {ids[n.left]}}); break;
      case FormulaKind::True: e = pool.intern(node::Predicate{PredicateKind::True, {}}); break;
      case FormulaKind::False: e = pool.intern(node::Predicate{PredicateKind::False, {}}); break;
      case FormulaKind::Forall: e = pool.intern(node::Forall{n.var, ids[n.left]}); break;
      case FormulaKind::Exists: e = pool.intern(node::Exists{n.var, ids[n.left]}); break;
      case FormulaKind::Atom: e = pool.intern(node::Predicate{n.atom_kind, n.args}); break;
    }
    ids.push_back(e);
  }
  return ids.back();
}

// Folds the constants True and False out of And and Or, bottom-up, and leaves everything else as
// it is. And(Or(True, a), b) becomes b: the Or turns into True first, and the And then drops it.
Formula formula_simplify(const Formula& formula) {
  FormulaBuilder b;
  std::vector<std::uint32_t> out;  // the builder index of each node's simplified form
  out.reserve(formula.size());
  // Looks at the simplified operand in the builder, not the original one, so that a constant
  // produced lower down is noticed further up.
  auto kind_of = [&](std::uint32_t i) { return b.node(i).kind; };
  for (const FormulaNode& n : formula.nodes()) {
    std::uint32_t r = 0;
    switch (n.kind) {
      case FormulaKind::And: {
        const std::uint32_t l = out[n.left], rr = out[n.right];
        // A False operand decides the conjunction, while a True one is neutral and leaves the
        // other operand. Discarded operands stay in the builder until finish omits them.
        if (kind_of(l) == FormulaKind::False || kind_of(rr) == FormulaKind::False) r = b.push_leaf(FormulaKind::False);
        else if (kind_of(l) == FormulaKind::True) r = rr;
        else if (kind_of(rr) == FormulaKind::True) r = l;
        else r = b.push_binary(FormulaKind::And, l, rr);
        break;
      }
      case FormulaKind::Or: {
        const std::uint32_t l = out[n.left], rr = out[n.right];
        if (kind_of(l) == FormulaKind::True || kind_of(rr) == FormulaKind::True) r = b.push_leaf(FormulaKind::True);
        else if (kind_of(l) == FormulaKind::False) r = rr;
        else if (kind_of(rr) == FormulaKind::False) r = l;
        else r = b.push_binary(FormulaKind::Or, l, rr);
        break;
      }
      // Negations and quantifiers are rebuilt even over a constant, so Not(True) remains and does
      // not count as False for an And above it.
      case FormulaKind::Not: r = b.push_unary(FormulaKind::Not, out[n.left]); break;
      case FormulaKind::Forall:
      case FormulaKind::Exists: r = b.push_unary(n.kind, out[n.left], n.var); break;
      default: r = b.push(n); break;
    }
    out.push_back(r);
  }
  return b.finish(out.back());
}

// Not((a < b) and p), with p a non-relation atom, becomes (a ≥ b) or (not p): the And has stored
// that Or as its negated form, and the Not picks it.
Formula formula_nnf(const Formula& formula) {
  // Every node gets two forms at once: its normal form (pos) and the normal form of its
  // negation (neg). Not swaps them, so negations sink to the atoms in one bottom-up pass.
  FormulaBuilder b;
  std::vector<std::uint32_t> pos, neg;
  pos.reserve(formula.size());
  neg.reserve(formula.size());
  for (const FormulaNode& n : formula.nodes()) {
    std::uint32_t p = 0, q = 0;
    switch (n.kind) {
      case FormulaKind::And:
        p = b.push_binary(FormulaKind::And, pos[n.left], pos[n.right]);
        // De Morgan: the negated And is the Or of the negated operands; the Or case mirrors it.
        q = b.push_binary(FormulaKind::Or, neg[n.left], neg[n.right]);
        break;
      case FormulaKind::Or:
        p = b.push_binary(FormulaKind::Or, pos[n.left], pos[n.right]);
        q = b.push_binary(FormulaKind::And, neg[n.left], neg[n.right]);
        break;
      case FormulaKind::Not:
        // No node is pushed for a Not, so a double negation cancels by swapping twice.
        p = neg[n.left];
        q = pos[n.left];
        break;
      case FormulaKind::True:
        p = b.push_leaf(FormulaKind::True);
        q = b.push_leaf(FormulaKind::False);
        break;
      case FormulaKind::False:
        p = b.push_leaf(FormulaKind::False);
        q = b.push_leaf(FormulaKind::True);
        break;
      case FormulaKind::Forall:
        p = b.push_unary(FormulaKind::Forall, pos[n.left], n.var);
        // Negating a quantifier switches its kind and moves the negation into the body; the
        // variable stays the same.
        q = b.push_unary(FormulaKind::Exists, neg[n.left], n.var);
        break;
      case FormulaKind::Exists:
        p = b.push_unary(FormulaKind::Exists, pos[n.left], n.var);
        q = b.push_unary(FormulaKind::Forall, neg[n.left], n.var);
        break;
      case FormulaKind::Atom:
        p = b.push(n);
        // A relation absorbs the negation into its kind, and constant atoms turn into the opposite
        // leaf. Just the remaining atoms keep a Not, so in the result a Not stands directly on an
        // atom.
        if (is_relation(n.atom_kind)) q = b.push_atom(negated_relation(n.atom_kind), n.args);
        else if (n.atom_kind == PredicateKind::True) q = b.push_leaf(FormulaKind::False);
        else if (n.atom_kind == PredicateKind::False) q = b.push_leaf(FormulaKind::True);
        else q = b.push_unary(FormulaKind::Not, p);
        break;
    }
    pos.push_back(p);
    neg.push_back(q);
  }
  // The root's positive form is the answer. Forms that it does not reach, roughly half of those
  // built, are dropped by finish.
  return b.finish(pos.back());
}

}  // namespace talvoro
