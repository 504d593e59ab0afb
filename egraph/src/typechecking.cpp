/*
 * Checks commands and turns them into resolved commands whose expressions carry sorts. Flattening
 * yields two parallel results: atoms or core steps, from which the sort constraints are built, and
 * flat expressions that keep the source shape, which the Annotator labels from the solution. A
 * fresh variable for each call's result links the two. typecheck_command strips fail wrappers and
 * dispatches through typecheck_one, and single expressions are checked as one-action programs.
 * Sort, function and global let commands change the shared TypeEnvironment, so commands have to be
 * checked in program order.
 */
#include "typechecking.hpp"

#include "sort/builtin.hpp"

namespace talvoro::egraph {
namespace {

using CheckKind = CoreCommand::Kind;

template <class T>
std::unexpected<TypeError> check_fail(T&& e) {
  return std::unexpected(std::forward<T>(e));
}

}  // namespace

// ---------------------------------------------------------------------------- flattening

FlattenedQuery flatten_facts_to_atoms(std::span<const Fact> facts, const TypeEnvironment& env,
                                      FreshNameGenerator& fresh) {
  FlattenedQuery out;
  using Flat = std::pair<AtomArg, FlatExpr>;
  // A call draws its fresh variable before its arguments are flattened; the arguments' atoms
  // come first, then the call's own.
  auto flatten = [&](const Expr& root) -> Flat {
    // Names wait here between the first visit to a call and its completion. For (f (g x)), f
    // pushes v1 and g pushes v2; g completes first and pops v2, then f pops v1, giving the atoms
    // g(x, v2) and f(v2, v1).
    std::vector<InternedSymbol> pending;
    return detail::fold_tree<Flat>(
        root, [](const Expr& n) { return n.children(); },
        [&](const Expr& n) {
          if (n.is_call()) pending.push_back(fresh.fresh(n.head.text()));
        },
        [&](const Expr& n, std::span<Flat> kids) -> Flat {
          switch (n.kind) {
            case Expr::Kind::Lit:
              return {AtomArg::literal(n.span, n.lit), FlatExpr::literal(n.span, n.lit)};
            case Expr::Kind::Var: {
              // A name with a global sort refers to that global and does not become a pattern
              // variable. The flat expression records just the name in both cases.
              AtomArg t = env.global_sort(n.leaf) ? AtomArg::global(n.span, n.leaf) : AtomArg::variable(n.span, n.leaf);
              return {std::move(t), FlatExpr::var(n.span, n.leaf)};
            }
            case Expr::Kind::Call:
              break;
          }
          InternedSymbol v = pending.back();
          pending.pop_back();
          Atom atom;
          atom.span = n.span;
          atom.head = n.head;
          std::vector<FlatExpr> args;
          for (Flat& k : kids) {
            atom.args.push_back(std::move(k.first));
            args.push_back(std::move(k.second));
          }
          // The result is the last argument of the atom, so a call with two arguments becomes an
          // atom with three.
          atom.args.push_back(AtomArg::variable(n.span, v));
          out.atoms.push_back(std::move(atom));
          return {AtomArg::variable(n.span, v), FlatExpr::call(n.span, HeadVar{n.head, v}, std::move(args))};
        });
  };
  for (const Fact& f : facts) {
    if (f.kind == Fact::Kind::Fact) {
      // The argument form of the root is dropped because the atoms were already appended while
      // flattening. A fact that is a bare variable or literal adds no atom.
      out.facts.push_back(FlatFact::fact(flatten(f.lhs).second));
      continue;
    }
    Flat a = flatten(f.lhs);
    Flat b = flatten(f.rhs);
    // An equality becomes an atom with exactly two arguments and no head assigned, placed after
    // the atoms of both sides. For (= (f x) y) the list is f(x, v) and then the pair v, y.
    Atom eq;
    eq.span = f.span;
    eq.args.push_back(std::move(a.first));
    eq.args.push_back(std::move(b.first));
    out.atoms.push_back(std::move(eq));
    out.facts.push_back(FlatFact::eq(f.span, std::move(a.second), std::move(b.second)));
  }
  return out;
}

std::expected<FlattenedActions, TypeError> flatten_actions(std::span<const Action> actions, FreshNameGenerator& fresh,
                                                           tsl::ordered_set<InternedSymbol>& bound,
                                                           const TypeEnvironment& env) {
  // Steps and actions grow at different rates. (union (f x) y) gives two steps, a LetCall of f
  // into v and a Union of v and y, but one flat action. Callers rely on this one flat action per
  // source action, in the same order.
  FlattenedActions out;
  using Flat = std::pair<AtomArg, FlatExpr>;
  // Arguments first, then the call's fresh variable and its LetCall: inner calls draw their
  // names before outer ones.
  auto flatten = [&](const Expr& root) -> std::expected<Flat, TypeError> {
    return detail::try_fold_tree<Flat, TypeError>(
        root, [](const Expr& n) { return n.children(); }, [](const Expr&) -> std::expected<void, TypeError> { return {}; },
        [&](const Expr& n, std::span<Flat> kids) -> std::expected<Flat, TypeError> {
          switch (n.kind) {
            case Expr::Kind::Lit:
              return Flat{AtomArg::literal(n.span, n.lit), FlatExpr::literal(n.span, n.lit)};
            case Expr::Kind::Var:
              // Globals are tested before the bound set, so they are usable without having been
              // added to it.
              if (env.global_sort(n.leaf)) return Flat{AtomArg::global(n.span, n.leaf), FlatExpr::var(n.span, n.leaf)};
              // A variable that nothing binds would reach the solver without a sort; it is
              // reported here, as the lowering of actions would report it.
              if (!bound.contains(n.leaf)) return check_fail(TypeError::named(TypeError::Kind::Unbound, n.leaf, n.span));
              return Flat{AtomArg::variable(n.span, n.leaf), FlatExpr::var(n.span, n.leaf)};
            case Expr::Kind::Call:
              break;
          }
          CoreAction step;
          step.kind = CoreAction::Kind::LetCall;
          step.span = n.span;
          step.head = n.head;
          std::vector<FlatExpr> args;
          for (Flat& k : kids) {
            step.args.push_back(std::move(k.first));
            args.push_back(std::move(k.second));
          }
          InternedSymbol v = fresh.fresh(n.head.text());
          step.var = v;
          // The set belongs to the caller and keeps growing through the whole list of actions, so
          // names bound by one action are visible to those after it.
          bound.insert(v);
          out.steps.push_back(std::move(step));
          return Flat{AtomArg::variable(n.span, v), FlatExpr::call(n.span, HeadVar{n.head, v}, std::move(args))};
        });
  };
  for (const Action& a : actions) {
    FlatAction r;
    // The cast carries the kind over by number, so matching kinds in the two enums must keep the
    // same values when either is changed.
    r.kind = static_cast<FlatAction::Kind>(a.kind);
    r.span = a.span;
    r.change = a.change;
    CoreAction step;
    step.span = a.span;
    switch (a.kind) {
      case Action::Kind::Let: {
        // The name is tested before its right side is flattened and bound only afterwards. So (let
        // x (f x)) with no earlier x is reported as Unbound, while a second let of the same name
        // is reported as AlreadyDefined.
        if (bound.contains(a.leaf)) return check_fail(TypeError::named(TypeError::Kind::AlreadyDefined, a.leaf, a.span));
        auto e = flatten(a.e1);
        if (!e) return check_fail(std::move(e.error()));
        step.kind = CoreAction::Kind::LetTerm;
        step.var = a.leaf;
        step.a = std::move(e->first);
        out.steps.push_back(std::move(step));
        bound.insert(a.leaf);
        r.leaf = a.leaf;
        r.e1 = std::move(e->second);
        break;
      }
      case Action::Kind::Set:
      case Action::Kind::Change: {
        // Arguments are flattened left to right and before the value of a set, so their LetCall
        // steps precede the step that uses them and the first faulty argument is the one reported.
        for (const Expr& arg : a.args) {
          auto e = flatten(arg);
          if (!e) return check_fail(std::move(e.error()));
          step.args.push_back(std::move(e->first));
          r.args.push_back(std::move(e->second));
        }
        if (a.kind == Action::Kind::Set) {
          auto v = flatten(a.e1);
          if (!v) return check_fail(std::move(v.error()));
          step.kind = CoreAction::Kind::Set;
          step.a = std::move(v->first);
          r.e1 = std::move(v->second);
        } else {
          step.kind = CoreAction::Kind::Change;
          step.change = a.change;
        }
        step.head = a.head;
        out.steps.push_back(std::move(step));
        // The flat head needs a variable of its own, drawn after those of the arguments. The core
        // step above carries only the head name.
        r.head = HeadVar{a.head, fresh.fresh(a.head.text())};
        break;
      }
      case Action::Kind::Union:
      case Action::Kind::Extract: {
        auto x = flatten(a.e1);
        if (!x) return check_fail(std::move(x.error()));
        auto y = flatten(a.e2);
        if (!y) return check_fail(std::move(y.error()));
        step.kind = a.kind == Action::Kind::Union ? CoreAction::Kind::Union : CoreAction::Kind::Extract;
        step.a = std::move(x->first);
        step.b = std::move(y->first);
        out.steps.push_back(std::move(step));
        r.e1 = std::move(x->second);
        r.e2 = std::move(y->second);
        break;
      }
      case Action::Kind::Panic:
        step.kind = CoreAction::Kind::Panic;
        step.message = a.message;
        out.steps.push_back(std::move(step));
        r.message = a.message;
        break;
      case Action::Kind::Expression: {
        // No step is added for the action itself. A call has already left its LetCall steps, which
        // is enough to constrain its sorts; a bare literal or variable leaves the step list
        // unchanged.
        auto e = flatten(a.e1);
        if (!e) return check_fail(std::move(e.error()));
        r.e1 = std::move(e->second);
        break;
      }
    }
    out.actions.push_back(std::move(r));
  }
  return out;
}

// ---------------------------------------------------------------------------- checks

std::expected<void, TypeError> check_rule_action_lookups(std::span<const ResolvedAction> actions) {
  // Calls are visited before their arguments, actions in order.
  auto walk = [](const ResolvedExpr& root) -> std::expected<void, TypeError> {
    // An explicit stack keeps deep expressions off the call stack. Arguments are pushed last to
    // first, so they are examined left to right and the first lookup found in that order is the
    // one reported.
    std::vector<const ResolvedExpr*> stack{&root};
    while (!stack.empty()) {
      const ResolvedExpr* e = stack.back();
      stack.pop_back();
      if (!e->is_call()) continue;
      // Calls to other subtypes and to primitives are accepted, but the search goes on into their
      // arguments: in (g (h x)) with g a constructor and h custom, the error names h and points at
      // the inner call.
      if (e->head.is_func() && e->head.func().subtype == FunctionSubtype::Custom)
        return check_fail(TypeError::named(TypeError::Kind::LookupInRuleDisallowed, e->head.func().name, e->span));
      for (std::size_t i = e->args.size(); i-- > 0;) stack.push_back(&e->args[i]);
    }
    return {};
  };
  for (const ResolvedAction& a : actions) {
    std::vector<const ResolvedExpr*> exprs;
    switch (a.kind) {
      case ResolvedAction::Kind::Let:
      case ResolvedAction::Kind::Expression:
        exprs.push_back(&a.e1);
        break;
      case ResolvedAction::Kind::Set:
        // The function being written is not itself tested, only what is computed for it. In (set
        // (f x) (g y)) a custom f is accepted, whereas a custom g is refused as a lookup.
        for (const auto& x : a.args) exprs.push_back(&x);
        exprs.push_back(&a.e1);
        break;
      case ResolvedAction::Kind::Change:
        for (const auto& x : a.args) exprs.push_back(&x);
        break;
      case ResolvedAction::Kind::Union:
      case ResolvedAction::Kind::Extract:
        exprs.push_back(&a.e1);
        exprs.push_back(&a.e2);
        break;
      case ResolvedAction::Kind::Panic:
        break;
    }
    for (const ResolvedExpr* e : exprs)
      if (auto r = walk(*e); !r) return r;
  }
  return {};
}

std::expected<ResolvedAction, TypeError> typecheck_action(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                          const Action& action, const Bindings& bindings) {
  // Bindings are used twice: here their names are made known, so that flattening does not call
  // them unbound, and below their sorts are added as constraints.
  tsl::ordered_set<InternedSymbol> bound;
  for (const auto& [name, b] : bindings) bound.insert(name);
  auto flat = flatten_actions(std::span<const Action>(&action, 1), fresh, bound, env);
  if (!flat) return check_fail(std::move(flat.error()));
  ConstraintProblem problem;
  if (auto r = add_action_constraints(problem, flat->steps, env, fresh); !r) return check_fail(std::move(r.error()));
  // Flattening knows only the names, so this is what ties each one to its given sort. Adding it to
  // the problem's variables includes it even if no step mentions it.
  for (const auto& [name, b] : bindings) {
    AtomArg v = AtomArg::variable(b.first, name);
    problem.constraints.push_back(TypeConstraint::has_sort(v, b.second));
    problem.variables.insert(v);
  }
  auto solved = solve_constraints(problem);
  if (!solved) return check_fail(constraint_error_to_type_error(solved.error()));
  Annotator annotate(*solved, env);
  auto resolved = annotate.actions(flat->actions);
  if (!resolved) return check_fail(std::move(resolved.error()));
  if (resolved->size() != 1) engine_stop("assertion `left == right` failed: one action checks to one action");
  return std::move((*resolved)[0]);
}

std::expected<ResolvedExpr, TypeError> typecheck_expression(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                            const Expr& expr, const Bindings& bindings) {
  // Wrapping the expression as an action reuses the same flattening, solving and annotation. The
  // kind is tested again below before e1 is taken out of the result.
  Action a;
  a.kind = Action::Kind::Expression;
  a.span = expr.span;
  a.e1 = expr;
  auto r = typecheck_action(env, fresh, a, bindings);
  if (!r) return check_fail(std::move(r.error()));
  if (r->kind != ResolvedAction::Kind::Expression) engine_stop("internal error: entered unreachable code");
  return std::move(r->e1);
}

std::expected<ResolvedRule, TypeError> typecheck_rule(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                      const RuleDefinition& rule) {
  FlattenedQuery query = flatten_facts_to_atoms(rule.body, env, fresh);
  {
    // Errors of the query are reported before any error of the head.
    ConstraintProblem first;
    // This problem is thrown away without being solved. It is needed because flattening the head
    // can already fail, for instance on an unbound variable, before the query's constraints are
    // added to the real problem.
    if (auto r = add_query_constraints(first, query.atoms, env); !r) return check_fail(std::move(r.error()));
  }
  // The head may use the variables found in the query's atoms. The fresh variables for call
  // results are included, since they are arguments of those atoms too.
  tsl::ordered_set<InternedSymbol> bound;
  for (const Atom& a : query.atoms)
    for (const AtomArg& t : a.args)
      if (t.is_var()) bound.insert(t.var);
  auto flat = flatten_actions(rule.head, fresh, bound, env);
  if (!flat) return check_fail(std::move(flat.error()));
  ConstraintProblem problem;
  // Query and head are solved as one problem, so a variable used in both gets a single sort, and a
  // use on either side can help to determine it.
  if (auto r = add_query_constraints(problem, query.atoms, env); !r) return check_fail(std::move(r.error()));
  if (auto r = add_action_constraints(problem, flat->steps, env, fresh); !r) return check_fail(std::move(r.error()));
  auto solved = solve_constraints(problem);
  if (!solved) return check_fail(constraint_error_to_type_error(solved.error()));
  Annotator annotate(*solved, env);
  ResolvedRule out;
  out.span = rule.span;
  for (const FlatFact& f : query.facts) out.body.push_back(annotate.fact(f));
  auto head = annotate.actions(flat->actions);
  if (!head) return check_fail(std::move(head.error()));
  // The test needs resolved heads, because only they tell a custom function from a constructor. It
  // applies to rules alone: actions run as commands do not pass through it.
  if (auto r = check_rule_action_lookups(*head); !r) return check_fail(std::move(r.error()));
  out.head = std::move(*head);
  return out;
}

namespace {

std::expected<ResolvedCommand, TypeError> typecheck_declare_sort(TypeEnvironment& env, const CoreCommand& c) {
  // Sorts and functions may not share a name. typecheck_declare_function makes the opposite test,
  // so the clash is found whichever is declared first.
  if (env.function_type(c.name))
    return check_fail(TypeError::named(TypeError::Kind::FunctionAlreadyBound, c.name, c.span));
  SortRef sort;
  if (!c.container) {
    sort = std::make_shared<EqSort>(c.name);
  } else {
    // A container sort is built by the maker registered under the container's name, which receives
    // the new sort's name and arguments and may refuse them. Nothing is registered until add_sort
    // below.
    auto it = env.presorts.find(c.container->container);
    if (it == env.presorts.end())
      return check_fail(TypeError::named(TypeError::Kind::PresortNotFound, c.container->container, c.span));
    auto made = it->second(env, c.name, c.container->args);
    if (!made) {
      // A refusal that points at no argument (a declaration without arguments) points at the
      // declaration.
      TypeError e = std::move(made.error());
      if (e.span.kind() == Span::Kind::Panic) e.span = c.span;
      return check_fail(std::move(e));
    }
    sort = std::move(*made);
  }
  if (auto r = env.add_sort(sort, c.span); !r) return check_fail(std::move(r.error()));
  ResolvedCommand out(ResolvedCommand::Kind::DeclareSort);
  out.span = c.span;
  out.name = c.name;
  out.container = c.container;
  return out;
}

std::expected<ResolvedCommand, TypeError> typecheck_declare_function(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                                     const CoreCommand& c) {
  const auto& d = *c.function;
  auto err = [&](TypeError::Kind k, InternedSymbol n) { return check_fail(TypeError::named(k, n, d.span)); };
  // The order of these tests decides which error is reported. Redeclaring an existing function
  // with an unknown sort in its schema gives UndefinedSort, because the schema is resolved before
  // the name is looked up among the functions.
  if (env.sort(d.name)) return err(TypeError::Kind::SortAlreadyBound, d.name);
  if (!env.primitives_of(d.name).empty() || env.primitives.contains(d.name))
    return err(TypeError::Kind::PrimitiveAlreadyBound, d.name);
  if (env.is_reserved_primitive_name(d.name)) return err(TypeError::Kind::PrimitiveAlreadyBound, d.name);
  FuncType f{d.name, d.subtype, {}, nullptr};
  for (InternedSymbol s : d.schema.input) {
    const SortRef* sr = env.sort(s);
    if (!sr) return err(TypeError::Kind::UndefinedSort, s);
    f.input.push_back(*sr);
  }
  const SortRef* out_sort = env.sort(d.schema.output);
  if (!out_sort) return err(TypeError::Kind::UndefinedSort, d.schema.output);
  f.output = *out_sort;
  // A failed declaration registers nothing: an existing signature stays, and a signature that a
  // later check refuses is taken out again. (The merge expression may call the function itself,
  // so the signature is in place while it is checked.)
  if (env.function_type(d.name)) return err(TypeError::Kind::FunctionAlreadyBound, d.name);
  // A copy is stored, so f can still be read below, even after unregister has run.
  env.function_types.insert({d.name, f});
  auto unregister = [&] { env.function_types.erase(d.name); };
  if (d.subtype == FunctionSubtype::Constructor && !f.output->is_eq_sort()) {
    unregister();
    return err(TypeError::Kind::ConstructorOutputNotSort, d.name);
  }
  ResolvedFunctionDeclaration r;
  if (d.merge) {
    // Both names get the function's output sort. Apart from globals they are the only variables a
    // merge expression can use; any other is reported as unbound.
    Bindings b;
    b.insert({InternedSymbol("old"), {d.span, f.output}});
    b.insert({InternedSymbol("new"), {d.span, f.output}});
    auto m = typecheck_expression(env, fresh, *d.merge, b);
    if (!m) {
      unregister();
      return check_fail(std::move(m.error()));
    }
    r.merge = std::move(*m);
  }
  r.name = d.name;
  r.subtype = d.subtype;
  r.schema = d.schema;
  r.cost = d.cost;
  r.unextractable = d.unextractable;
  r.from_global_let = d.from_global_let;
  r.span = d.span;
  ResolvedCommand out(ResolvedCommand::Kind::DeclareFunction);
  out.function = std::move(r);
  return out;
}

std::expected<ResolvedCommand, TypeError> typecheck_one(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                        const CoreCommand& c) {
  // As in flatten_actions, the kind is carried over by number and the two enums must agree. The
  // declaration cases return a result of their own and ignore this one.
  ResolvedCommand out(static_cast<ResolvedCommand::Kind>(c.kind));
  out.span = c.span;
  out.name = c.name;
  out.ruleset = c.ruleset;
  switch (c.kind) {
    case CheckKind::SetOption: {
      // With no bindings, globals are the only variables the expression can use.
      auto v = typecheck_expression(env, fresh, *c.value, {});
      if (!v) return check_fail(std::move(v.error()));
      out.value = std::move(*v);
      break;
    }
    case CheckKind::DeclareSort:
      return typecheck_declare_sort(env, c);
    case CheckKind::DeclareFunction:
      return typecheck_declare_function(env, fresh, c);
    case CheckKind::DeclareRuleset:
      break;
    case CheckKind::DeclareCombinedRuleset:
      out.members = c.members;
      break;
    case CheckKind::AddRule: {
      auto r = typecheck_rule(env, fresh, *c.rule);
      if (!r) return check_fail(std::move(r.error()));
      out.rule = std::move(*r);
      break;
    }
    case CheckKind::RunAction: {
      const Action& a = *c.action;
      // A let at this level defines a global, so its right side is checked alone and the sort is
      // recorded only on success. A failed let leaves global_sorts unchanged here, and the right
      // side cannot see the new definition. A name that is already recorded takes the new sort.
      if (a.kind == Action::Kind::Let) {
        auto e = typecheck_expression(env, fresh, a.e1, {});
        if (!e) return check_fail(std::move(e.error()));
        SortRef sort = resolved_expression_sort(*e);
        env.global_sorts.insert_or_assign(a.leaf, sort);
        ResolvedAction r;
        r.kind = ResolvedAction::Kind::Let;
        r.span = a.span;
        r.leaf = ResolvedVar{a.leaf, std::move(sort), false};
        r.e1 = std::move(*e);
        out.action = std::move(r);
      } else {
        auto r = typecheck_action(env, fresh, a, {});
        if (!r) return check_fail(std::move(r.error()));
        out.action = std::move(*r);
      }
      break;
    }
    case CheckKind::RunSchedule: {
      auto s = typecheck_schedule(env, fresh, *c.schedule);
      if (!s) return check_fail(std::move(s.error()));
      out.schedule = std::move(*s);
      break;
    }
    case CheckKind::Check: {
      auto f = typecheck_query(env, fresh, c.facts);
      if (!f) return check_fail(std::move(f.error()));
      out.facts = std::move(*f);
      break;
    }
    case CheckKind::Output:
      out.file = c.file;
      // The first expression that fails ends the command, and the results gathered so far are
      // discarded with it.
      for (const Expr& e : c.exprs) {
        auto r = typecheck_expression(env, fresh, e, {});
        if (!r) return check_fail(std::move(r.error()));
        out.exprs.push_back(std::move(*r));
      }
      break;
    case CheckKind::PrintFunction:
    case CheckKind::PrintSize:
    case CheckKind::Push:
    case CheckKind::Pop:
    case CheckKind::Input:
    case CheckKind::PrintStats:
      // These kinds hold no expressions to check. One shared branch copies the fields for all of
      // them, whichever of the fields a given kind uses.
      out.count = c.count;
      out.table = c.table;
      out.file = c.file;
      break;
    case CheckKind::Fail:
      // typecheck_command removes the fail wrappers before it calls this function, so reaching
      // this case means it was called in some other way.
      engine_stop("internal error: entered unreachable code");
  }
  return out;
}

}  // namespace

std::expected<ResolvedCommand, TypeError> typecheck_command(TypeEnvironment& env, FreshNameGenerator& fresh,
                                                            const CoreCommand& command) {
  // Nested fails are peeled in a loop and wrapped again around the checked inner command.
  std::vector<const Span*> spans;
  const CoreCommand* c = &command;
  // A fail command must have an inner command, since the pointer is followed without a test. The
  // spans point into the input, which outlives this call's use of them.
  while (c->kind == CheckKind::Fail) {
    spans.push_back(&c->span);
    c = c->inner.get();
  }
  auto r = typecheck_one(env, fresh, *c);
  // A type error inside a fail command is returned as it is; the wrapper does not turn it into a
  // success.
  if (!r) return r;
  ResolvedCommand out = std::move(*r);
  // Spans were collected from the outside in, so they are applied in reverse. For a fail at A
  // around a fail at B around a check, the list is A, B: the check is wrapped with B first and
  // then with A.
  for (std::size_t i = spans.size(); i-- > 0;) {
    ResolvedCommand wrapped(ResolvedCommand::Kind::Fail);
    wrapped.span = *spans[i];
    wrapped.inner = std::make_unique<ResolvedCommand>(std::move(out));
    out = std::move(wrapped);
  }
  return out;
}

}  // namespace talvoro::egraph
