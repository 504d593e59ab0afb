/*
 * Flattens checked expressions and action lists into core actions whose operands are plain terms.
 * resolve_expr folds one expression from the leaves up, and resolve_actions applies it to each
 * operand, placing the resulting calls before the action that reads them. Both extend the caller's
 * bound set and draw from the caller's name generator, so the order of lowering decides which
 * variables are visible and how fresh names are numbered. The first error ends the work, and the
 * bound set keeps what was added until then.
 */
#include "lowering.hpp"

namespace talvoro::egraph {

std::expected<LoweredExpr, TypeError> resolve_expr(const ResolvedExpr& root, const TypeEnvironment& env,
                                                   BoundVars& bound, FreshNameGenerator& fresh) {
  std::vector<ResolvedCoreAction> actions;
  auto term = detail::try_fold_tree<ResolvedAtomArg, TypeError>(
      root, [](const ResolvedExpr& n) { return n.children(); },
      [](const ResolvedExpr&) -> std::expected<void, TypeError> { return {}; },
      [&](const ResolvedExpr& n, std::span<ResolvedAtomArg> kids) -> std::expected<ResolvedAtomArg, TypeError> {
        switch (n.kind) {
          case ResolvedExpr::Kind::Lit:
            return ResolvedAtomArg::literal(n.span, n.lit);
          case ResolvedExpr::Kind::Var:
            // Globals are tested first because they need no binding in the rule and are not
            // expected in the bound set.
            if (env.global_sort(n.leaf.name)) return ResolvedAtomArg::global(n.span, n.leaf);
            if (!bound.contains(n.leaf))
              return std::unexpected(TypeError::named(TypeError::Kind::Unbound, n.leaf.name, n.span));
            return ResolvedAtomArg::variable(n.span, n.leaf);
          case ResolvedExpr::Kind::Call:
            break;
        }
        // The result variable is drawn after the arguments: inner calls carry smaller counters.
        ResolvedVar v{fresh.fresh(n.head.name().text()), n.head.output(), false};
        // The caller's set grows with every call result, so these variables count as bound for
        // whatever is lowered next.
        bound.insert(v);
        ResolvedCoreAction call;
        call.kind = ResolvedCoreAction::Kind::LetCall;
        call.span = n.span;
        call.var = v;
        call.head = n.head;
        for (ResolvedAtomArg& k : kids) call.args.push_back(std::move(k));
        actions.push_back(std::move(call));
        return ResolvedAtomArg::variable(n.span, std::move(v));
      });
  if (!term) return std::unexpected(std::move(term.error()));
  // A literal or variable at the root gives an empty action list and just the term.
  return LoweredExpr{std::move(actions), std::move(*term)};
}

std::expected<std::vector<ResolvedCoreAction>, TypeError> resolve_actions(std::span<const ResolvedAction> list,
                                                                          const TypeEnvironment& env, BoundVars& bound,
                                                                          FreshNameGenerator& fresh) {
  std::vector<ResolvedCoreAction> out;
  // Lowers one operand. Its calls go to the output at once, while the caller still holds its own
  // step back, so every call precedes the action that uses its result.
  auto lower = [&](const ResolvedExpr& e) -> std::expected<ResolvedAtomArg, TypeError> {
    auto r = resolve_expr(e, env, bound, fresh);
    if (!r) return std::unexpected(std::move(r.error()));
    for (ResolvedCoreAction& a : r->actions) out.push_back(std::move(a));
    return std::move(r->term);
  };
  for (const ResolvedAction& a : list) {
    ResolvedCoreAction step;
    step.span = a.span;
    switch (a.kind) {
      case ResolvedAction::Kind::Let: {
        // Tested before the expression is lowered, so a rejected let draws no fresh names.
        if (bound.contains(a.leaf))
          return std::unexpected(TypeError::named(TypeError::Kind::AlreadyDefined, a.leaf.name, a.span));
        auto t = lower(a.e1);
        if (!t) return std::unexpected(std::move(t.error()));
        step.kind = ResolvedCoreAction::Kind::LetTerm;
        step.var = a.leaf;
        step.a = std::move(*t);
        out.push_back(std::move(step));
        // Bound only after its expression is lowered: in let x = f(x) the inner x does not see the
        // new binding and is reported as unbound unless it was a global.
        bound.insert(a.leaf);
        break;
      }
      case ResolvedAction::Kind::Set:
      case ResolvedAction::Kind::Change: {
        // Arguments are lowered left to right, and for a set the value comes after them; calls run
        // and fresh names are numbered in that same order.
        for (const ResolvedExpr& arg : a.args) {
          auto t = lower(arg);
          if (!t) return std::unexpected(std::move(t.error()));
          step.args.push_back(std::move(*t));
        }
        if (a.kind == ResolvedAction::Kind::Set) {
          auto v = lower(a.e1);
          if (!v) return std::unexpected(std::move(v.error()));
          step.kind = ResolvedCoreAction::Kind::Set;
          // The value stays apart from args, which hold only the function's inputs.
          step.a = std::move(*v);
        } else {
          step.kind = ResolvedCoreAction::Kind::Change;
          step.change = a.change;
        }
        step.head = a.head;
        out.push_back(std::move(step));
        (void)fresh.fresh(a.head.name().text());  // the annotated head's variable
        break;
      }
      case ResolvedAction::Kind::Union:
      case ResolvedAction::Kind::Extract: {
        auto x = lower(a.e1);
        if (!x) return std::unexpected(std::move(x.error()));
        // The second operand follows the first, so its calls run after those of the first.
        auto y = lower(a.e2);
        if (!y) return std::unexpected(std::move(y.error()));
        step.kind = a.kind == ResolvedAction::Kind::Union ? ResolvedCoreAction::Kind::Union
                                                          : ResolvedCoreAction::Kind::Extract;
        step.a = std::move(*x);
        step.b = std::move(*y);
        out.push_back(std::move(step));
        break;
      }
      case ResolvedAction::Kind::Panic:
        step.kind = ResolvedCoreAction::Kind::Panic;
        step.message = a.message;
        out.push_back(std::move(step));
        break;
      case ResolvedAction::Kind::Expression: {
        auto t = lower(a.e1);
        // No step is added: the calls already appended by lower are the whole effect. A bare
        // variable produces no action but is still checked for being bound.
        if (!t) return std::unexpected(std::move(t.error()));
        break;
      }
    }
  }
  return out;
}

}  // namespace talvoro::egraph
