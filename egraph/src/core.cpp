// Call-head resolution and the type checks of queries and schedules.
#include "core.hpp"

#include <fmt/format.h>

#include "constraint.hpp"
#include "typechecking.hpp"

namespace talvoro::egraph {

// Tests a signature by solving a throwaway problem: one constraint per given sort, plus those the
// primitive states for a call over the same terms. Only whether a solution exists matters; the
// assignment is dropped.
bool primitive_accepts(const PrimitiveOp& primitive, std::span<const SortRef> sorts, const TypeEnvironment& env) {
  // Placeholder terms (the integer literals 0 .. n-1) carry the given sorts; the primitive
  // accepts when its own constraints over them can be satisfied together.
  ConstraintProblem problem;
  std::vector<AtomArg> terms;
  terms.reserve(sorts.size());
  for (std::size_t i = 0; i < sorts.size(); ++i) {
    // Terms are keyed by kind and value without the span, so each position needs its own integer
    // to stay a separate term. For three sorts the terms are 0, 1 and 2. The literals' own integer
    // sort is not asserted, so 0 can stand for a term of another sort.
    terms.push_back(AtomArg::literal(Span(), Literal::integer(static_cast<int64_t>(i))));
    problem.constraints.push_back(TypeConstraint::has_sort(terms.back(), sorts[i]));
  }
  for (TypeConstraint& c : primitive.type_constraint(Span())->argument_constraints(terms, env))
    problem.constraints.push_back(std::move(c));
  return solve_constraints(problem).has_value();
}

// Expects the input sorts followed by the output sort. Function and primitives are all tried
// before deciding, so an overlap between them is noticed instead of the first match winning.
CallHead resolve_call_head(InternedSymbol head, std::span<const SortRef> sorts, const TypeEnvironment& env) {
  std::vector<CallHead> candidates;
  if (const FuncType* f = env.function_type(head)) {
    // The extra one is the output: a function of two inputs matches only three sorts. A match here
    // also means that sorts is not empty, which the back() below relies on.
    bool same = f->input.size() + 1 == sorts.size();
    for (std::size_t i = 0; same && i < f->input.size(); ++i) same = f->input[i]->name() == sorts[i]->name();
    if (same) same = f->output->name() == sorts.back()->name();
    if (same) candidates.push_back(CallHead::func(*f));
  }
  for (const PrimitiveRef& p : env.primitives_of(head)) {
    if (!primitive_accepts(*p, sorts, env)) continue;
    // Must come before the split below, since end() - 1 and back() need at least one element.
    if (sorts.empty()) engine_stop(fmt::format("primitive {} accepted a call without sorts", head.text()));
    candidates.push_back(CallHead::primitive(SpecializedPrimitive{
        p, std::vector<SortRef>(sorts.begin(), sorts.end() - 1), sorts.back()}));
  }
  // No candidate at all ends here too, with the same message as several.
  if (candidates.size() != 1) engine_stop(fmt::format("Ambiguous resolution for {}", head.text()));
  return std::move(candidates[0]);
}

std::expected<std::vector<ResolvedFact>, TypeError> typecheck_query(const TypeEnvironment& env,
                                                                    FreshNameGenerator& fresh,
                                                                    const std::vector<Fact>& facts) {
  FlattenedQuery query = flatten_facts_to_atoms(facts, env, fresh);
  ConstraintProblem problem;
  if (auto r = add_query_constraints(problem, query.atoms, env); !r) return std::unexpected(std::move(r.error()));
  auto solved = solve_constraints(problem);
  if (!solved) return std::unexpected(constraint_error_to_type_error(solved.error()));
  // The annotator keeps references to the solution and env, and the solution points to sorts held
  // by problem, so all three must stay alive until the last fact is built.
  Annotator annotate(*solved, env);
  std::vector<ResolvedFact> out;
  out.reserve(query.facts.size());
  for (const FlatFact& f : query.facts) out.push_back(annotate.fact(f));
  return out;
}

std::expected<ResolvedSchedule, TypeError> typecheck_schedule(const TypeEnvironment& env, FreshNameGenerator& fresh,
                                                              const Schedule& schedule) {
  return detail::try_fold_tree<ResolvedSchedule, TypeError>(
      schedule, [](const Schedule& s) { return s.kids(); },
      [](const Schedule&) -> std::expected<void, TypeError> { return {}; },
      [&](const Schedule& s, std::span<ResolvedSchedule> kids) -> std::expected<ResolvedSchedule, TypeError> {
        ResolvedSchedule out;
        // Relies on both Kind enums listing their values in the same order.
        out.kind = static_cast<ResolvedSchedule::Kind>(s.kind);
        out.span = s.span;
        out.count = s.count;
        out.ruleset = s.ruleset;
        if (s.until) {
          // Each until condition is solved as a query of its own, so no sort assignment carries
          // over between schedule nodes.
          auto facts = typecheck_query(env, fresh, *s.until);
          if (!facts) return std::unexpected(std::move(facts.error()));
          out.until = std::move(*facts);
        }
        for (ResolvedSchedule& k : kids) out.children.push_back(std::move(k));
        return out;
      });
}

}  // namespace talvoro::egraph
