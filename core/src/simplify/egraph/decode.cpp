// Extracted terms back into pool expressions.
#include <absl/strings/string_view.h>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "simplify/egraph/internal.hpp"
#include "stop.hpp"

namespace talvoro {

namespace {

// Rebuilds a pool expression from an extracted term, working on an explicit stack of frames so
// that deep terms cost heap rather than native stack. A term's head is classified once by name and
// argument count, its operands are decoded, and the node is then built from their values. The
// caller's memo, keyed by term id, carries finished values from child to parent and answers
// repeated terms, so one memo belongs to one term DAG, pool and name map. Failures are memoised
// too: an operand that cannot be read back fails its parent, and so on up to the root.
enum class DecodeHead : std::uint8_t { Num, Var, Add, Mul, Pow, Func, Fn, Other };

struct DecodePlan {
  DecodeHead head = DecodeHead::Other;
  std::string_view func;  // Func: the pool's function name
};

// The argument counts checked here are what lets the later steps index the children without a
// check of their own. An "Add" with three children, for example, falls through to Other and
// decodes to none.
DecodePlan decode_plan(const egraph::Term& t) {
  const std::string_view h = t.name.text();
  const std::size_t n = t.children.size();
  DecodePlan p;
  if (h == "Num" && n == 1) p.head = DecodeHead::Num;
  else if (h == "Var" && n == 1) p.head = DecodeHead::Var;
  else if (h == "Add" && n == 2) p.head = DecodeHead::Add;
  else if (h == "Mul" && n == 2) p.head = DecodeHead::Mul;
  else if (h == "Pow" && n == 2) p.head = DecodeHead::Pow;
  else if (h == "Fn" && n == 2) p.head = DecodeHead::Fn;
  else if (n == 1) {
    static constexpr std::pair<std::string_view, std::string_view> kElementary[] = {
        {"Sin", "sin"}, {"Cos", "cos"}, {"Exp", "exp"}, {"Log", "log"}, {"Sqrt", "sqrt"}};
    for (const auto& [ctor, name] : kElementary)
      if (h == ctor) {
        p.head = DecodeHead::Func;
        p.func = name;
      }
  }
  return p;
}

}  // namespace

std::optional<ExprId> egraph_term_to_expr(const egraph::TermDag& dag, egraph::TermId index, const ExprPool& pool,
                                          const absl::flat_hash_map<std::string, ExprId>& names,
                                          EgraphDecodeMemo& memo) {
  using egraph::Term;
  using egraph::TermId;
  // Each frame decodes one application: its operands first (for Add and Mul every leaf of the
  // chain of Add or Mul applications below it, so that the whole chain becomes one node).
  struct Frame {
    TermId id;
    DecodePlan plan;
    std::vector<TermId> kids;
    std::size_t next = 0;
    std::vector<ExprId> values;
  };
  // The two optionals mean different things: an empty outer one says the term still has to be
  // decoded, an empty inner one says it is known to have no expression.
  auto leaf_value = [&](TermId id) -> std::optional<std::optional<ExprId>> {
    // Known already: its outcome; a literal or variable where an application belongs: none.
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    if (dag.term_at(id).kind != Term::Kind::App) return std::optional<ExprId>{};
    return std::nullopt;
  };
  if (auto known = leaf_value(index)) return *known;
  std::vector<Frame> stack;
  std::optional<ExprId> result;
  auto open = [&](TermId id) {
    const Term& t = dag.term_at(id);
    Frame f{id, decode_plan(t), {}, 0, {}};
    switch (f.plan.head) {
      case DecodeHead::Add:
      case DecodeHead::Mul: {
        const std::string_view h = t.name.text();
        // The second child is pushed below the first, so leaves come off left to right. For (Add
        // (Add a b) c) the list starts as c, (Add a b); popping the inner Add pushes b, then a,
        // and the kids become a, b, c.
        std::vector<TermId> pending{t.children[1], t.children[0]};
        while (!pending.empty()) {
          egraph::checkpoint();
          const TermId c = pending.back();
          pending.pop_back();
          const Term& ct = dag.term_at(c);
          // A link already in the memo is kept as one operand instead of being opened again; its
          // stored value, or its failure, is picked up when the frame runs.
          if (ct.kind == Term::Kind::App && ct.children.size() == 2 && ct.name.text() == h && !memo.contains(c)) {
            pending.push_back(ct.children[1]);
            pending.push_back(ct.children[0]);
          } else {
            f.kids.push_back(c);
          }
        }
        break;
      }
      case DecodeHead::Pow:
        f.kids = t.children;
        break;
      case DecodeHead::Func:
        f.kids = {t.children[0]};
        break;
      case DecodeHead::Fn:
        // The first child is the function's name, a string literal that would count as a failed
        // operand here; build reads it directly.
        f.kids = {t.children[1]};
        break;
      // Num, Var and Other get no kids, so their frames go straight to build, which reads the
      // literal itself.
      default:
        break;
    }
    stack.push_back(std::move(f));
  };
  // The node of a frame whose operands are all decoded; none when it cannot be read back.
  auto build = [&](Frame& f) -> std::optional<ExprId> {
    const Term& t = dag.term_at(f.id);
    switch (f.plan.head) {
      case DecodeHead::Num: {
        const Term& c = dag.term_at(t.children[0]);
        if (c.kind != Term::Kind::Lit || c.lit.kind() != egraph::Literal::Kind::Int) return std::nullopt;
        return pool.intern_integer(c.lit.as_int());
      }
      case DecodeHead::Var: {
        const Term& c = dag.term_at(t.children[0]);
        if (c.kind != Term::Kind::Lit || c.lit.kind() != egraph::Literal::Kind::String) return std::nullopt;
        const std::string_view text = c.lit.as_string().text();
        // The name is looked up as a view, with no temporary string; a variable the encoder never
        // named gives none.
        auto it = names.find(absl::string_view(text.data(), text.size()));
        if (it == names.end()) return std::nullopt;
        return it->second;
      }
      case DecodeHead::Add:
      case DecodeHead::Mul: {
        IdList operands;
        for (ExprId v : f.values) {
          // An operand can itself decode to a sum or product, as a memoised chain link does, so
          // each value is split into its operands before the one combined node is made.
          IdList part = f.plan.head == DecodeHead::Add ? sum_operands(pool, v) : product_operands(pool, v);
          operands.insert(operands.end(), part.begin(), part.end());
        }
        return f.plan.head == DecodeHead::Add ? add(pool, std::move(operands)) : mul(pool, std::move(operands));
      }
      case DecodeHead::Pow: {
        const ExprId a[2] = {f.values[0], f.values[1]};
        return pool.intern(NodeKind::Pow, a);
      }
      case DecodeHead::Func:
        return pool.intern_func(f.plan.func, f.values);
      case DecodeHead::Fn: {
        const Term& c = dag.term_at(t.children[0]);
        if (c.kind != Term::Kind::Lit || c.lit.kind() != egraph::Literal::Kind::String) return std::nullopt;
        return pool.intern_func(c.lit.as_string().text(), f.values);
      }
      case DecodeHead::Other:
        break;
    }
    return std::nullopt;
  };
  open(index);
  while (!stack.empty()) {
    Frame& f = stack.back();
    bool failed = false;
    bool descended = false;
    while (f.next < f.kids.size()) {
      const TermId c = f.kids[f.next];
      if (auto known = leaf_value(c)) {
        // One unreadable operand settles the frame, and the operands after it are not decoded.
        if (!*known) {
          failed = true;
          break;
        }
        f.values.push_back(**known);
        ++f.next;
        continue;
      }
      egraph::checkpoint();
      open(c);  // invalidates f; the frame resumes at the same child once it is decoded
      descended = true;
      break;
    }
    if (descended) continue;
    Frame& done = stack.back();
    // After a failure the values are fewer than the kids, so build, which indexes them, must not
    // run.
    const std::optional<ExprId> r = failed ? std::nullopt : build(done);
    const TermId id = done.id;
    // The entry is written before the frame is popped: the parent resumes at this same child and
    // finds its outcome here, even when that outcome is none. Without it the parent would open the
    // child again without end.
    memo[id] = r;
    stack.pop_back();
    if (stack.empty()) result = r;
  }
  return result;
}

}  // namespace talvoro
