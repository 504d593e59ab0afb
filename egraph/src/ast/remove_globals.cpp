/*
 * Rewrites resolved commands so that global variables become calls of functions without arguments.
 * remove_globals feeds each command to remove_globals_command, which picks a rewrite by kind and
 * returns one or more commands in their place. Most rewrites rest on globals_rewrite_vars, which
 * rebuilds an expression from its leaves up and lets a callback replace each variable. Rules take
 * a separate path with two passes over their actions, the first choosing fresh variables and the
 * second putting them in. The caller's name generator is the state that carries over from one
 * command to the next.
 */
#include "ast/remove_globals.hpp"

#include <absl/hash/hash.h>
#include <tsl/ordered_map.h>

#include "sort/builtin.hpp"

namespace talvoro::egraph {
namespace {

using GlobalKind = ResolvedCommand::Kind;

// Builds the head from the variable alone: no inputs, and the variable's sort as output. The
// declaration made for a top-level let has the same name, subtype and empty input list, and the
// two must stay in step.
CallHead globals_call_head(const ResolvedVar& var) {
  return CallHead::func(FuncType{var.name, FunctionSubtype::Custom, {}, var.sort});
}

// Post-order rewrite of the variable leaves of an expression (literals and heads never change).
template <class F>
ResolvedExpr globals_rewrite_vars(const ResolvedExpr& root, F&& on_var) {
  // The fold passes in `kids` already rewritten, so a call only has to be put together again with
  // its old head and span. The callback sees every variable, global or not, and must return the
  // local ones itself.
  return detail::fold_tree<ResolvedExpr>(
      root, [](const ResolvedExpr& n) { return n.children(); }, [](const ResolvedExpr&) {},
      [&](const ResolvedExpr& n, std::span<ResolvedExpr> kids) -> ResolvedExpr {
        switch (n.kind) {
          case ResolvedExpr::Kind::Lit:
            return ResolvedExpr::literal(n.span, n.lit);
          case ResolvedExpr::Kind::Var:
            return on_var(n);
          case ResolvedExpr::Kind::Call:
            break;
        }
        std::vector<ResolvedExpr> args;
        args.reserve(kids.size());
        for (ResolvedExpr& k : kids) args.push_back(std::move(k));
        return ResolvedExpr::call(n.span, n.head, std::move(args));
      });
}

ResolvedExpr globals_replace_by_call(const ResolvedExpr& e) {
  return globals_rewrite_vars(e, [](const ResolvedExpr& n) {
    return n.leaf.is_global_ref ? resolved_var_to_call(n.leaf, n.span) : ResolvedExpr::var(n.span, n.leaf);
  });
}

// The expressions of an action in walk order: let, its expression; set, its arguments then its
// value; change, its arguments; union, both; extract, the expression then the count; a bare
// expression; panic, none.
template <class F>
ResolvedAction globals_map_action(const ResolvedAction& a, F&& f) {
  // Fields without expressions are copied for every kind; only the expressions go through f. The
  // order of the calls to f matters to globals_rule, whose callback draws a fresh name per global
  // it meets.
  ResolvedAction r;
  r.kind = a.kind;
  r.span = a.span;
  r.leaf = a.leaf;
  r.head = a.head;
  r.change = a.change;
  r.message = a.message;
  switch (a.kind) {
    case ResolvedAction::Kind::Let:
    case ResolvedAction::Kind::Expression:
      r.e1 = f(a.e1);
      break;
    case ResolvedAction::Kind::Set:
      for (const auto& x : a.args) r.args.push_back(f(x));
      r.e1 = f(a.e1);
      break;
    case ResolvedAction::Kind::Change:
      for (const auto& x : a.args) r.args.push_back(f(x));
      break;
    case ResolvedAction::Kind::Union:
    case ResolvedAction::Kind::Extract:
      r.e1 = f(a.e1);
      r.e2 = f(a.e2);
      break;
    case ResolvedAction::Kind::Panic:
      break;
  }
  return r;
}

ResolvedFact globals_map_fact(const ResolvedFact& fact) {
  if (fact.kind == ResolvedFact::Kind::Eq)
    return ResolvedFact::eq(fact.span, globals_replace_by_call(fact.lhs), globals_replace_by_call(fact.rhs));
  return ResolvedFact::fact(globals_replace_by_call(fact.lhs));
}

struct GlobalsVarHash {
  std::size_t operator()(const ResolvedVar& v) const { return absl::Hash<ResolvedVar>{}(v); }
};

// For actions that use global g twice, the first pass draws $g0 and then $g1, and the map keeps
// $g1. The new query starts with (= (g ) $g1), and the second pass writes $g1 at both places. Both
// passes must see the same actions, or the lookup with `at` finds no entry.
ResolvedCommand globals_rule(ResolvedCommand c, FreshNameGenerator& fresh) {
  ResolvedRule& rule = *c.rule;
  tsl::ordered_map<ResolvedVar, ResolvedExpr, GlobalsVarHash> replacements;
  // Collect: every occurrence of a global in the actions draws a fresh name; the map keeps one
  // entry per global, in order of first occurrence, holding the last occurrence's variable.
  for (const ResolvedAction& a : rule.head) {
    // The rewritten action is thrown away; this call serves only to fill `replacements`.
    globals_map_action(a, [&](const ResolvedExpr& e) {
      return globals_rewrite_vars(e, [&](const ResolvedExpr& n) {
        if (n.leaf.is_global_ref) {
          InternedSymbol f = fresh.fresh(n.leaf.name.text());
          replacements.insert_or_assign(n.leaf, ResolvedExpr::var(n.span, ResolvedVar{f, n.leaf.sort, false}));
        }
        return ResolvedExpr::var(n.span, n.leaf);
      });
    });
  }
  ResolvedRule out;
  out.span = rule.span;
  for (const auto& [global, x] : replacements)
    out.body.push_back(ResolvedFact::eq(x.span, resolved_var_to_call(global, x.span), x));
  // Globals in the query itself need no fresh variable: they turn into calls in place.
  for (const ResolvedFact& f : rule.body) out.body.push_back(globals_map_fact(f));
  for (const ResolvedAction& a : rule.head) {
    out.head.push_back(globals_map_action(a, [&](const ResolvedExpr& e) {
      return globals_rewrite_vars(e, [&](const ResolvedExpr& n) {
        if (!n.leaf.is_global_ref) return ResolvedExpr::var(n.span, n.leaf);
        return replacements.at(n.leaf);
      });
    }));
  }
  // `rule` refers to the object replaced here, so it must not be read as the old rule after this
  // line.
  c.rule = std::move(out);
  return c;
}

}  // namespace

// Callers must test is_global_ref first; a local variable here stops the engine. The span is that
// of the reference, so the call keeps the place where the global was used.
ResolvedExpr resolved_var_to_call(const ResolvedVar& var, const Span& span) {
  if (!var.is_global_ref) engine_stop("resolved_var_to_call called on non-global var");
  return ResolvedExpr::call(span, globals_call_head(var), {});
}

std::vector<ResolvedCommand> remove_globals_command(ResolvedCommand c, FreshNameGenerator& fresh) {
  std::vector<ResolvedCommand> out;
  switch (c.kind) {
    case GlobalKind::RunAction: {
      ResolvedAction& a = *c.action;
      // For (let x (+ y 1)) with y global, this emits the declaration of x and then (set (x ) (+
      // (y ) 1)). The declaration has to come first, since the set refers to the function. A let
      // inside a rule does not come here and stays a let.
      if (a.kind == ResolvedAction::Kind::Let) {
        SortRef sort = resolved_expression_sort(a.e1);
        ResolvedCommand decl(GlobalKind::DeclareFunction);
        ResolvedFunctionDeclaration d;
        d.name = a.leaf.name;
        d.subtype = FunctionSubtype::Custom;
        d.schema = Schema{{}, sort->name()};
        d.unextractable = true;
        d.from_global_let = true;
        d.span = a.span;
        decl.function = std::move(d);
        out.push_back(std::move(decl));
        ResolvedAction set;
        set.kind = ResolvedAction::Kind::Set;
        set.span = a.span;
        set.head = globals_call_head(ResolvedVar{a.leaf.name, sort, true});
        set.e1 = globals_replace_by_call(a.e1);
        ResolvedCommand run(GlobalKind::RunAction);
        run.action = std::move(set);
        out.push_back(std::move(run));
        return out;
      }
      c.action = globals_map_action(a, globals_replace_by_call);
      break;
    }
    case GlobalKind::AddRule:
      c = globals_rule(std::move(c), fresh);
      break;
    case GlobalKind::Fail: {
      // Peel nested fails, rewrite the innermost command, wrap its last command again.
      std::vector<Span> spans;
      ResolvedCommand cur = std::move(c);
      while (cur.kind == GlobalKind::Fail) {
        spans.push_back(cur.span);
        // The inner command is owned by `cur`, so it is moved out to a local before `cur` is
        // overwritten.
        ResolvedCommand inner = std::move(*cur.inner);
        cur = std::move(inner);
      }
      out = remove_globals_command(std::move(cur), fresh);
      // `spans` runs from the outermost fail to the innermost, so wrapping goes backwards. (fail
      // (fail (let x 1))) gives the declaration of x unwrapped, then (fail (fail (set (x ) 1))).
      // out.back() exists because every path of this function returns at least one command.
      for (std::size_t i = spans.size(); i-- > 0;) {
        ResolvedCommand wrapped(GlobalKind::Fail);
        wrapped.span = spans[i];
        wrapped.inner = std::make_unique<ResolvedCommand>(std::move(out.back()));
        out.back() = std::move(wrapped);
      }
      return out;
    }
    case GlobalKind::SetOption:
      if (c.value->is_var() && c.value->leaf.is_global_ref) c.value = resolved_var_to_call(c.value->leaf, c.value->span);
      break;
    case GlobalKind::DeclareFunction:
      if (c.function->merge) c.function->merge = globals_replace_by_call(*c.function->merge);
      break;
    case GlobalKind::Check:
      for (ResolvedFact& f : c.facts) f = globals_map_fact(f);
      break;
    case GlobalKind::RunSchedule:
      c.schedule = ResolvedSchedule::map_facts(*c.schedule, [](const std::vector<ResolvedFact>& facts) {
        std::vector<ResolvedFact> r;
        r.reserve(facts.size());
        for (const ResolvedFact& f : facts) r.push_back(globals_map_fact(f));
        return r;
      });
      break;
    case GlobalKind::Output:
      for (ResolvedExpr& e : c.exprs)
        if (e.is_var() && e.leaf.is_global_ref) e = resolved_var_to_call(e.leaf, e.span);
      break;
    default:
      break;
  }
  out.push_back(std::move(c));
  return out;
}

// Keeps the program's order, which puts each global's declaration ahead of the commands that
// follow its let. The result can be longer than the input, as a let yields two commands.
std::vector<ResolvedCommand> remove_globals(std::vector<ResolvedCommand> commands, FreshNameGenerator& fresh) {
  std::vector<ResolvedCommand> out;
  for (ResolvedCommand& c : commands)
    for (ResolvedCommand& r : remove_globals_command(std::move(c), fresh)) out.push_back(std::move(r));
  return out;
}

}  // namespace talvoro::egraph
