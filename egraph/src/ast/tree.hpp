// The syntax tree of the rule language: expressions, facts, actions and schedules.
//
// Each is generic over the type of a call head H and of a leaf variable L. The parser builds the
// surface form (InternedSymbol heads and leaves); the type checker builds the resolved form
// (CallHead heads, ResolvedVar leaves) and, in between, a rewritten form whose calls carry the
// fresh variable that stands for their value. Trees own their children; copies are deep, and
// copying, destroying and writing never recurse (see walk.hpp), however deep the nesting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ast/literal.hpp"
#include "ast/span.hpp"
#include "ast/walk.hpp"
#include "symbol.hpp"

namespace talvoro::egraph {

enum class ChangeKind : uint8_t { Delete, Subsume };

template <class H, class L>
struct GenericExpr {
  enum class Kind : uint8_t { Lit, Var, Call };

  Kind kind = Kind::Lit;
  Span span;
  Literal lit;  // Lit
  L leaf{};     // Var
  H head{};     // Call
  std::vector<GenericExpr> args;  // Call

  static GenericExpr literal(Span s, Literal l) {
    GenericExpr e;
    e.kind = Kind::Lit;
    e.span = std::move(s);
    e.lit = l;
    return e;
  }
  static GenericExpr var(Span s, L v) {
    GenericExpr e;
    e.kind = Kind::Var;
    e.span = std::move(s);
    e.leaf = std::move(v);
    return e;
  }
  static GenericExpr call(Span s, H h, std::vector<GenericExpr> a) {
    GenericExpr e;
    e.kind = Kind::Call;
    e.span = std::move(s);
    e.head = std::move(h);
    e.args = std::move(a);
    return e;
  }

  bool is_lit() const { return kind == Kind::Lit; }
  bool is_var() const { return kind == Kind::Var; }
  bool is_call() const { return kind == Kind::Call; }

  GenericExpr() = default;
  GenericExpr(GenericExpr&&) noexcept = default;
  GenericExpr& operator=(GenericExpr&&) noexcept = default;
  GenericExpr(const GenericExpr& o) : GenericExpr(map_tree(o, [](const H& h) { return h; }, [](const L& l) { return l; })) {}
  GenericExpr& operator=(const GenericExpr& o) {
    if (this != &o) *this = GenericExpr(o);
    return *this;
  }
  ~GenericExpr() { detail::dismantle_children<GenericExpr, &GenericExpr::args>(args); }

  std::span<const GenericExpr> children() const { return args; }

  // A copy with every head and leaf mapped (fh: const H& -> H2, fl: const L& -> L2), built bottom
  // up without recursion.
  template <class FH, class FL>
  static auto map_tree(const GenericExpr& e, FH&& fh, FL&& fl) {
    using H2 = std::decay_t<decltype(fh(std::declval<const H&>()))>;
    using L2 = std::decay_t<decltype(fl(std::declval<const L&>()))>;
    using Out = GenericExpr<H2, L2>;
    return detail::fold_tree<Out>(
        e, [](const GenericExpr& n) { return n.children(); }, [](const GenericExpr&) {},
        [&](const GenericExpr& n, std::span<Out> kids) {
          switch (n.kind) {
            case Kind::Lit:
              return Out::literal(n.span, n.lit);
            case Kind::Var:
              return Out::var(n.span, fl(n.leaf));
            default: {
              std::vector<Out> a;
              a.reserve(kids.size());
              for (Out& k : kids) a.push_back(std::move(k));
              return Out::call(n.span, fh(n.head), std::move(a));
            }
          }
        });
  }
};

template <class H, class L>
struct GenericFact {
  enum class Kind : uint8_t { Eq, Fact };
  Kind kind = Kind::Fact;
  Span span;                 // Eq only; a Fact's span is its expression's
  GenericExpr<H, L> lhs;     // Eq: left side; Fact: the expression
  GenericExpr<H, L> rhs;     // Eq: right side

  static GenericFact eq(Span s, GenericExpr<H, L> a, GenericExpr<H, L> b) {
    GenericFact f;
    f.kind = Kind::Eq;
    f.span = std::move(s);
    f.lhs = std::move(a);
    f.rhs = std::move(b);
    return f;
  }
  static GenericFact fact(GenericExpr<H, L> e) {
    GenericFact f;
    f.kind = Kind::Fact;
    f.lhs = std::move(e);
    return f;
  }
};

template <class H, class L>
struct GenericAction {
  enum class Kind : uint8_t { Let, Set, Change, Union, Extract, Panic, Expression };
  Kind kind = Kind::Expression;
  Span span;
  L leaf{};                                  // Let: the bound name
  H head{};                                  // Set, Change: the table
  ChangeKind change = ChangeKind::Delete;    // Change
  std::vector<GenericExpr<H, L>> args;       // Set, Change: the key
  GenericExpr<H, L> e1;  // Let: expression; Set: value; Union, Extract: first; Expression
  GenericExpr<H, L> e2;  // Union: second; Extract: number of variants
  std::string message;   // Panic
};

template <class H, class L>
struct GenericSchedule {
  enum class Kind : uint8_t { Saturate, Repeat, Run, Sequence };
  Kind kind = Kind::Sequence;
  Span span;
  uint64_t count = 0;                                      // Repeat
  InternedSymbol ruleset;                                  // Run (empty name: the default)
  std::optional<std::vector<GenericFact<H, L>>> until;     // Run
  std::vector<GenericSchedule> children;  // Saturate, Repeat: one; Sequence: the members

  GenericSchedule() = default;
  GenericSchedule(GenericSchedule&&) noexcept = default;
  GenericSchedule& operator=(GenericSchedule&&) noexcept = default;
  GenericSchedule(const GenericSchedule& o) : GenericSchedule(map_facts(o, [](const std::vector<GenericFact<H, L>>& f) { return f; })) {}
  GenericSchedule& operator=(const GenericSchedule& o) {
    if (this != &o) *this = GenericSchedule(o);
    return *this;
  }
  ~GenericSchedule() { detail::dismantle_children<GenericSchedule, &GenericSchedule::children>(children); }

  std::span<const GenericSchedule> kids() const { return children; }

  static GenericSchedule run(Span s, InternedSymbol rs, std::optional<std::vector<GenericFact<H, L>>> u) {
    GenericSchedule r;
    r.kind = Kind::Run;
    r.span = std::move(s);
    r.ruleset = rs;
    r.until = std::move(u);
    return r;
  }
  static GenericSchedule sequence(Span s, std::vector<GenericSchedule> members) {
    GenericSchedule r;
    r.kind = Kind::Sequence;
    r.span = std::move(s);
    r.children = std::move(members);
    return r;
  }
  static GenericSchedule repeat(Span s, uint64_t n, GenericSchedule inner) {
    GenericSchedule r;
    r.kind = Kind::Repeat;
    r.span = std::move(s);
    r.count = n;
    r.children.push_back(std::move(inner));
    return r;
  }
  static GenericSchedule saturate(Span s, GenericSchedule inner) {
    GenericSchedule r;
    r.kind = Kind::Saturate;
    r.span = std::move(s);
    r.children.push_back(std::move(inner));
    return r;
  }

  // A copy with every until list mapped (f: const vector<Fact>& -> vector<Fact2>), no recursion.
  template <class F>
  static auto map_facts(const GenericSchedule& s, F&& f) {
    using Facts2 = std::decay_t<decltype(f(std::declval<const std::vector<GenericFact<H, L>>&>()))>;
    using Fact2 = typename Facts2::value_type;
    using Out = GenericSchedule<decltype(Fact2{}.lhs.head), decltype(Fact2{}.lhs.leaf)>;
    return detail::fold_tree<Out>(
        s, [](const GenericSchedule& n) { return n.kids(); }, [](const GenericSchedule&) {},
        [&](const GenericSchedule& n, std::span<Out> kids) {
          Out o;
          o.kind = static_cast<typename Out::Kind>(n.kind);
          o.span = n.span;
          o.count = n.count;
          o.ruleset = n.ruleset;
          if (n.until) o.until = f(*n.until);
          for (Out& k : kids) o.children.push_back(std::move(k));
          return o;
        });
  }
};

// The surface form built by the parser.
using Expr = GenericExpr<InternedSymbol, InternedSymbol>;
using Fact = GenericFact<InternedSymbol, InternedSymbol>;
using Action = GenericAction<InternedSymbol, InternedSymbol>;
using Schedule = GenericSchedule<InternedSymbol, InternedSymbol>;

}  // namespace talvoro::egraph
