// Expressions as terms of the preamble's Expr datatype.
#include <fmt/format.h>

#include "kernel/expr_predicates.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "simplify/egraph/bridge.hpp"
#include "simplify/egraph/internal.hpp"
#include "stop.hpp"

namespace talvoro {

namespace {

// Writes a pool expression as program text for the rule engine. Each node is first classified into
// a view, which the sharing check and both writers use, so they agree on what is visible to the
// rules and what is hidden behind a numbered variable. If a compound sub-expression is met twice,
// the text is a list of let lines, operands before their users, followed by the root; otherwise it
// is one nested term. Sums and products of many operands become left-nested binary applications.
// The walks keep their own stacks, so depth costs heap, and the encoder context must be kept by
// whoever wants to decode the result.
enum class EncodeViewKind : std::uint8_t { Num, Add, Mul, Pow, Elementary, Named, Opaque };

// How the program sees a node.
struct EncodeView {
  EncodeViewKind kind = EncodeViewKind::Opaque;
  std::int64_t num = 0;
  std::span<const ExprId> operands;  // Add, Mul; Pow: base, exponent; Elementary, Named: the argument
  std::string_view name;             // Elementary: the constructor; Named: the function name
};

// The name goes between double quotes in the program text with no escaping, so only ASCII letters,
// digits and underscores pass. A call whose name is refused is written whole as an opaque
// variable.
bool encode_plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

EncodeView encode_view(const ExprPool& pool, ExprId id) {
  EncodeView v;
  switch (pool.kind(id)) {
    case NodeKind::Integer: {
      const IntRef n = pool.integer(id);
      // An integer outside 64 bits stays opaque: 2^63 - 1 becomes a Num, while 2^63 becomes a
      // variable that constant folding cannot touch.
      if (n.fits_i64()) {
        v.kind = EncodeViewKind::Num;
        v.num = n.to_i64();
      }
      return v;
    }
    case NodeKind::Add:
    case NodeKind::Mul:
      v.kind = pool.kind(id) == NodeKind::Add ? EncodeViewKind::Add : EncodeViewKind::Mul;
      v.operands = pool.args(id);
      // The writers take operand 0 without checking, so an empty node has to stop here. A single
      // operand is fine: it is written alone, with no Add or Mul around it.
      if (v.operands.empty())
        fatal(fmt::format("{} node must have at least one argument — ExprPool invariant violated",
                          v.kind == EncodeViewKind::Add ? "Add" : "Mul"));
      return v;
    case NodeKind::Pow:
      v.kind = EncodeViewKind::Pow;
      v.operands = pool.args(id);
      return v;
    case NodeKind::Func: {
      std::span<const ExprId> args = pool.args(id);
      if (args.size() != 1) return v;
      const std::string_view name = pool.func_name(id);
      // The operands are set before the name is judged, so an opaque view can still carry an
      // argument. Callers must therefore test the kind, not whether operands is empty, before
      // walking down.
      v.operands = args;
      if (auto ctor = elem_fn_egraph_name(name)) {
        v.kind = EncodeViewKind::Elementary;
        v.name = *ctor;
      } else if (encode_plain_name(name)) {
        v.kind = EncodeViewKind::Named;
        v.name = name;
      }
      return v;
    }
    // Any other kind stays opaque, and the rules see nothing of its inside.
    default:
      return v;
  }
}

void encode_opaque(EgraphEncoderContext& ctx, ExprId id, std::string& out) {
  auto it = ctx.symbol_names.find(id);
  if (it == ctx.symbol_names.end()) {
    // The number is the map's size before the insertion, giving a0, a1 and so on. A node met again
    // reuses its name, so equal nodes stay equal terms for the engine.
    std::string name = fmt::format("a{}", ctx.symbol_names.size());
    ctx.reverse_names.emplace(name, id);
    it = ctx.symbol_names.emplace(id, std::move(name)).first;
  }
  out += "(Var \"";
  out += it->second;
  out += "\")";
}

void encode_num(std::int64_t v, std::string& out) { fmt::format_to(std::back_inserter(out), "(Num {})", v); }

// "(head " n-1 times, then t1, then " ti)" for each further text.
void encode_write_chain(std::string_view head, const std::vector<std::string_view>& texts, std::string& out) {
  if (texts.empty()) fatal(fmt::format("{} node must have at least one argument — ExprPool invariant violated", head));
  // With head Add and texts t1, t2, t3 this opens twice and the result is (Add (Add t1 t2) t3).
  for (std::size_t i = 1; i < texts.size(); ++i) {
    out += '(';
    out += head;
    out += ' ';
  }
  out += texts[0];
  for (std::size_t i = 1; i < texts.size(); ++i) {
    out += ' ';
    out += texts[i];
    out += ')';
  }
}

}  // namespace

void egraph_encode_tree(EgraphEncoderContext& ctx, ExprId root, std::string& out) {
  // Tasks in reverse order of output: a node to write, or a fixed text.
  struct Task {
    ExprId id;
    std::string_view text;
    bool is_text;
  };
  std::vector<Task> stack{{root, {}, false}};
  // Tasks hold views, not copies; the texts pushed below are string literals, so they outlive the
  // stack.
  auto text = [&](std::string_view t) { stack.push_back(Task{0, t, true}); };
  auto node = [&](ExprId id) { stack.push_back(Task{id, {}, false}); };
  while (!stack.empty()) {
    const Task t = stack.back();
    stack.pop_back();
    if (t.is_text) {
      out += t.text;
      continue;
    }
    egraph::checkpoint();
    const EncodeView v = encode_view(ctx.pool, t.id);
    switch (v.kind) {
      case EncodeViewKind::Num:
        encode_num(v.num, out);
        break;
      case EncodeViewKind::Add:
      case EncodeViewKind::Mul: {
        const std::string_view open = v.kind == EncodeViewKind::Add ? "(Add " : "(Mul ";
        for (std::size_t i = 1; i < v.operands.size(); ++i) out += open;
        // Pushed last to first, since the stack reverses them. For three operands x, y, z the
        // output already holds "(Add (Add ", and the tasks then pop as x, space, y, ")", space, z,
        // ")". The loop stops before operand 0, which has no space or bracket of its own.
        for (std::size_t i = v.operands.size(); i-- > 1;) {
          text(")");
          node(v.operands[i]);
          text(" ");
        }
        node(v.operands[0]);
        break;
      }
      case EncodeViewKind::Pow:
        out += "(Pow ";
        text(")");
        node(v.operands[1]);
        text(" ");
        node(v.operands[0]);
        break;
      case EncodeViewKind::Elementary:
        out += '(';
        out += v.name;
        out += ' ';
        text(")");
        node(v.operands[0]);
        break;
      case EncodeViewKind::Named:
        out += "(Fn \"";
        out += v.name;
        out += "\" ";
        text(")");
        node(v.operands[0]);
        break;
      case EncodeViewKind::Opaque:
        encode_opaque(ctx, t.id, out);
        break;
    }
  }
}

// For sin(x)^sin(x), with x opaque, the bindings are (let __t0 (Var "a0")) and (let __t1 (Sin
// __t0)), and the root is written as (Pow __t1 __t1).
void egraph_encode_shared(EgraphEncoderContext& ctx, ExprId root, std::string& out,
                          absl::flat_hash_map<ExprId, std::string>& bound_names, std::string& bindings) {
  // The children of a node are bound first, in order; a node's own binding line follows them.
  // The root is written, not bound.
  struct Frame {
    ExprId id;
    EncodeView view;
    std::size_t next;
  };
  std::vector<Frame> stack{{root, encode_view(ctx.pool, root), 0}};
  std::vector<std::string_view> names;
  std::string body;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool has_children = f.view.kind != EncodeViewKind::Num && f.view.kind != EncodeViewKind::Opaque;
    if (has_children && f.next < f.view.operands.size()) {
      // The index advances before the push, because growing the stack invalidates f; the loop then
      // starts over from the new top.
      const ExprId c = f.view.operands[f.next++];
      if (!bound_names.contains(c)) {
        egraph::checkpoint();
        stack.push_back(Frame{c, encode_view(ctx.pool, c), 0});
      }
      continue;
    }
    body.clear();
    names.clear();
    // These views point into the strings of bound_names, which an insertion may move. They are
    // used up in the body before the emplace below and refilled for the next node.
    if (has_children)
      for (ExprId c : f.view.operands) names.push_back(bound_names.at(c));
    switch (f.view.kind) {
      case EncodeViewKind::Num:
        encode_num(f.view.num, body);
        break;
      case EncodeViewKind::Add:
        encode_write_chain("Add", names, body);
        break;
      case EncodeViewKind::Mul:
        encode_write_chain("Mul", names, body);
        break;
      case EncodeViewKind::Pow:
        fmt::format_to(std::back_inserter(body), "(Pow {} {})", names[0], names[1]);
        break;
      case EncodeViewKind::Elementary:
        fmt::format_to(std::back_inserter(body), "({} {})", f.view.name, names[0]);
        break;
      case EncodeViewKind::Named:
        fmt::format_to(std::back_inserter(body), "(Fn \"{}\" {})", f.view.name, names[0]);
        break;
      case EncodeViewKind::Opaque:
        encode_opaque(ctx, f.id, body);
        break;
    }
    const ExprId id = f.id;
    stack.pop_back();
    if (stack.empty()) {
      out += body;
      break;
    }
    // Numbering by map size keeps names unique as long as entries are only added, also when the
    // caller passes a map that already holds some.
    std::string name = fmt::format("__t{}", bound_names.size());
    fmt::format_to(std::back_inserter(bindings), "(let {} {})\n", name, body);
    bound_names.emplace(id, std::move(name));
  }
}

bool egraph_has_shared_subterm(const ExprPool& pool, ExprId root) {
  absl::flat_hash_set<ExprId> visited{root};
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    egraph::checkpoint();
    const EncodeView v = encode_view(pool, id);
    if (v.kind == EncodeViewKind::Num || v.kind == EncodeViewKind::Opaque) continue;
    for (ExprId c : v.operands) {
      // Repeated leaves do not count, so an expression that only repeats a variable keeps the tree
      // form.
      if (!is_egraph_head(pool, c)) continue;
      // Stopping at the first repeat also means that no node is pushed twice, which keeps the walk
      // linear in the number of distinct nodes.
      if (!visited.insert(c).second) return true;
      stack.push_back(c);
    }
  }
  return false;
}

EgraphEncoding egraph_encode(const ExprPool& pool, ExprId expr) {
  // The context lives only for this call, so the result holds text without the name maps; to
  // decode terms, call the writers with a context of your own.
  EgraphEncoderContext ctx(pool);
  EgraphEncoding e;
  e.shared = egraph_has_shared_subterm(pool, expr);
  if (e.shared) {
    absl::flat_hash_map<ExprId, std::string> bound;
    egraph_encode_shared(ctx, expr, e.expr, bound, e.bindings);
  } else {
    // The tree form writes every occurrence in full, which stays small here because no compound
    // part repeats.
    egraph_encode_tree(ctx, expr, e.expr);
  }
  return e;
}

}  // namespace talvoro
