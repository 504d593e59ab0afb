// Lowering of type-checked rules into canonical core rules.
#include <fmt/format.h>

#include "constraint.hpp"
#include "gj.hpp"
#include "lowering.hpp"
#include "sort/builtin.hpp"

namespace talvoro::egraph {

namespace {

// An atom while the body is lowered: a call atom, or an equality of two terms.
struct LoweringAtom {
  Span span;
  bool equality = false;
  // Set for a call atom only, whose args end with the variable of its result. An equality leaves
  // it at the default and keeps its two sides in args.
  CallHead head;
  std::vector<ResolvedAtomArg> args;
};

SortRef lowering_arg_sort(const ResolvedAtomArg& a) {
  return a.kind == ResolvedAtomArg::Kind::Literal ? literal_sort(a.lit) : a.var.sort;
}

// Appends the atoms of an expression (a nested call's atom before the atom that uses its value;
// the outer call's variable drawn before the inner ones) and returns the term of its value.
ResolvedAtomArg lowering_flatten_expr(const ResolvedExpr& root, const TypeEnvironment& env, FreshNameGenerator& fresh,
                                      std::vector<LoweringAtom>& atoms) {
  // Result variables of the calls entered but not yet finished, used as a stack. For f(g(x)) the
  // variable of f is drawn first and that of g second; g finishes first and pops its own, so the
  // atoms come out as g(x, vg), then f(vg, vf).
  std::vector<ResolvedVar> call_vars;
  return detail::fold_tree<ResolvedAtomArg>(
      root, [](const ResolvedExpr& n) { return n.children(); },
      [&](const ResolvedExpr& n) {
        if (n.is_call()) call_vars.push_back(ResolvedVar{fresh.fresh(n.head.name().text()), n.head.output(), false});
      },
      [&](const ResolvedExpr& n, std::span<ResolvedAtomArg> kids) -> ResolvedAtomArg {
        switch (n.kind) {
          case ResolvedExpr::Kind::Lit:
            return ResolvedAtomArg::literal(n.span, n.lit);
          case ResolvedExpr::Kind::Var:
            if (env.global_sort(n.leaf.name)) return ResolvedAtomArg::global(n.span, n.leaf);
            return ResolvedAtomArg::variable(n.span, n.leaf);
          case ResolvedExpr::Kind::Call:
            break;
        }
        ResolvedVar v = std::move(call_vars.back());
        call_vars.pop_back();
        LoweringAtom a;
        a.span = n.span;
        a.head = n.head;
        for (ResolvedAtomArg& k : kids) a.args.push_back(std::move(k));
        a.args.push_back(ResolvedAtomArg::variable(n.span, v));
        atoms.push_back(std::move(a));
        return ResolvedAtomArg::variable(n.span, std::move(v));
      });
}

}  // namespace

std::expected<CoreRule, TypeError> lower_rule_to_core(const ResolvedRule& rule, const TypeEnvironment& env,
                                                      FreshNameGenerator& fresh) {
  // Looked up for every rule, even one without equalities, because value_eq[0] is read further
  // down without another test.
  std::span<const PrimitiveRef> value_eq = env.primitives_of(InternedSymbol("value-eq"));
  if (value_eq.empty()) engine_stop("no primitive value-eq");
  std::vector<LoweringAtom> atoms;
  for (const ResolvedFact& f : rule.body) {
    if (f.kind == ResolvedFact::Kind::Fact) {
      // The value's term is dropped: a plain fact constrains the query only through the atoms of
      // its calls, so a bare variable or literal adds none.
      lowering_flatten_expr(f.lhs, env, fresh, atoms);
      continue;
    }
    ResolvedAtomArg l = lowering_flatten_expr(f.lhs, env, fresh, atoms);
    ResolvedAtomArg r = lowering_flatten_expr(f.rhs, env, fresh, atoms);
    LoweringAtom eq;
    eq.span = f.span;
    eq.equality = true;
    eq.args.push_back(std::move(l));
    eq.args.push_back(std::move(r));
    atoms.push_back(std::move(eq));
  }
  // Collected before the substitution below, so the head may still name variables that are about
  // to be eliminated; the lets put in front of the head give them their values.
  BoundVars bound;
  for (const LoweringAtom& a : atoms)
    for (const ResolvedAtomArg& x : a.args)
      if (x.is_var()) bound.insert(x.var);
  auto head = resolve_actions(rule.head, env, bound, fresh);
  if (!head) return std::unexpected(std::move(head.error()));

  // Substitute away every equality between a variable and a different term. Each binding goes
  // in front of the head, so a variable eliminated later is bound first.
  std::vector<ResolvedCoreAction> lets;
  // Each round removes one variable from all atoms. The equality it came from turns into a term
  // equal to itself and is not picked again, so the loop ends. The scan restarts because a
  // replacement can change atoms already passed.
  for (;;) {
    const LoweringAtom* found = nullptr;
    for (const LoweringAtom& a : atoms) {
      if (!a.equality) continue;
      if (a.args.size() < 2) engine_stop("equality atom without two arguments");
      if (!(a.args[0] == a.args[1]) && (a.args[0].is_var() || a.args[1].is_var())) {
        found = &a;
        break;
      }
    }
    if (found == nullptr) break;
    // The left side is eliminated when it is a variable: x = y removes x and keeps y, while 3 = y
    // removes y.
    const bool first = found->args[0].is_var();
    // Both terms are copied, since found points into the atoms that the next loop overwrites.
    const ResolvedVar eliminated = first ? found->args[0].var : found->args[1].var;
    const ResolvedAtomArg replacement = first ? found->args[1] : found->args[0];
    for (LoweringAtom& a : atoms)
      for (ResolvedAtomArg& x : a.args)
        if (x.is_var() && x.var == eliminated) x = replacement;
    ResolvedCoreAction let;
    let.kind = ResolvedCoreAction::Kind::LetTerm;
    let.span = replacement.span;
    let.var = eliminated;
    let.a = replacement;
    lets.push_back(std::move(let));
  }
  CoreRule out;
  out.span = rule.span;
  // Reversed, because a later round may eliminate the replacement of an earlier one. With x = y
  // and y = 3 the rounds record x := y, then y := 3; the head must begin with y := 3 so that x can
  // read y.
  for (auto it = lets.rbegin(); it != lets.rend(); ++it) out.head.push_back(std::move(*it));
  for (ResolvedCoreAction& a : *head) out.head.push_back(std::move(a));
  for (LoweringAtom& a : atoms) {
    if (!a.equality) {
      out.body.push_back(ResolvedAtom{std::move(a.span), std::move(a.head), std::move(a.args)});
      continue;
    }
    const ResolvedAtomArg& x = a.args[0];
    const ResolvedAtomArg& y = a.args[1];
    // After the substitution two variables can only be the same one, and such an equality
    // constrains nothing.
    if (x.is_var() && y.is_var()) {
      if (!(x == y)) engine_stop("two different variables left in an equality");
      continue;
    }
    if (x.is_var() || y.is_var())
      engine_stop("equalities between variable and non-variable arguments should have been canonicalized");
    // Two equal constants always hold and need no atom; different ones are left to value-eq when
    // the query runs.
    if (x == y) continue;
    ResolvedAtom call;
    call.span = a.span;
    call.head = CallHead::primitive(
        SpecializedPrimitive{value_eq[0], {lowering_arg_sort(x), lowering_arg_sort(y)}, std::make_shared<UnitSort>()});
    // The unit literal stands where other call atoms carry their result variable, as the last
    // argument.
    call.args = {x, y, ResolvedAtomArg::literal(a.span, Literal::unit())};
    out.body.push_back(std::move(call));
  }
  return out;
}

// Keeps the order of first appearance. On a lowered body it yields only the surviving variables,
// as eliminated ones no longer occur in any atom.
BoundVars collect_query_vars(std::span<const ResolvedAtom> atoms) {
  BoundVars vars;
  for (const ResolvedAtom& a : atoms)
    for (const ResolvedAtomArg& x : a.args)
      if (x.is_var()) vars.insert(x.var);
  return vars;
}

}  // namespace talvoro::egraph
