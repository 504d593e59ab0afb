// Function values (the UnstableFn sort): a function or primitive name with some leading
// arguments captured, applied to the remaining arguments by evaluating the call on the engine.
#include <absl/hash/hash.h>
#include <fmt/format.h>

#include "actions.hpp"
#include "extract.hpp"
#include "lib.hpp"
#include "lowering.hpp"
#include "sort/builtin.hpp"
#include "sort/container_primitive.hpp"
#include "sort/containers.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

// Must agree with ValueFunctionHash, which also leaves out the captured sorts: values found equal
// here have to hash alike for interning to work.
bool operator==(const ValueFunction& a, const ValueFunction& b) {
  if (a.name != b.name || a.captured.size() != b.captured.size()) return false;
  for (std::size_t i = 0; i < a.captured.size(); ++i)
    if (a.captured[i].second != b.captured[i].second) return false;
  return true;
}

std::size_t ValueFunctionHash::operator()(const ValueFunction& f) const {
  std::size_t h = absl::HashOf(f.name, f.captured.size());
  for (const auto& [s, v] : f.captured) h = absl::HashOf(h, v.bits);
  return h;
}

// Reads a declaration's two arguments, the input list and the output sort. With inputs (A B) and
// output C the parser has made a call of A on B, which is turned back into the list A, B. Every
// name must already be a sort in env; the first unknown one is reported with its span.
std::expected<SortRef, TypeError> make_function_sort(const TypeEnvironment& env, InternedSymbol name,
                                                     std::span<const Expr> args) {
  // Null both when there is no second argument and when it is not a bare name, so one test below
  // covers the two cases.
  const Expr* out = container_bare_name(args, 1);
  if (args.size() != 2 || !out)
    return std::unexpected(TypeError::disallowed_sort(
        name, "function sort must be called with list of input args and output sort",
        args.empty() ? Span() : args[0].span));
  const SortRef* output = env.sort(out->leaf);
  if (!output) return std::unexpected(TypeError::named(TypeError::Kind::UndefinedSort, out->leaf, out->span));
  // The inputs: () for none, or a list (I1 I2 ... In) of bare names, read as a call of I1.
  std::vector<std::pair<InternedSymbol, Span>> names;
  const Expr& in = args[0];
  bool shape = false;
  // The unit literal leaves names empty, which makes a function sort without inputs.
  if (in.is_lit() && in.lit.kind() == Literal::Kind::Unit) {
    shape = true;
  } else if (in.is_call()) {
    shape = true;
    names.emplace_back(in.head, in.span);
    for (const Expr& a : in.args) {
      // A nested call or literal spoils the shape. Its leaf is still pushed, but names is not read
      // after that, because the shape test returns first.
      if (!a.is_var()) shape = false;
      names.emplace_back(a.leaf, a.span);
    }
  }
  if (!shape)
    return std::unexpected(
        TypeError::disallowed_sort(name, "function sort must be called with list of input sorts", in.span));
  std::vector<SortRef> inputs;
  for (const auto& [n, s] : names) {
    const SortRef* sr = env.sort(n);
    if (!sr) return std::unexpected(TypeError::named(TypeError::Kind::UndefinedSort, n, s));
    inputs.push_back(*sr);
  }
  return std::make_shared<FunctionSort>(name, std::move(inputs), *output);
}

bool FunctionSort::holds_eq_values() const {
  for (const SortRef& s : inputs_)
    if (s->is_eq_sort()) return true;
  return false;
}

// Works on a copy, because stored contents must stay as they are for other holders of the same
// value. The |= evaluates its right side each time, so the captured values after a changed one are
// canonicalized too. The result is interned again, and v becomes the index of the new contents.
bool FunctionSort::canonicalize_value(Value& v, UnionFind& uf) const {
  ValueFunction f = load(v);
  bool changed = false;
  for (auto& [s, x] : f.captured) changed |= s->canonicalize_value(x, uf);
  v = intern(std::move(f));
  return changed;
}

// Builds the term (unstable-fn "name" captured...), the same form that creates such a value. The
// cost is 1 plus the costs of the captured terms, so captures costing 2 and 3 give 6; the name
// literal adds nothing. If one captured value has no term, the whole value has none.
std::optional<std::pair<Cost, TermId>> FunctionSort::extract_term(EGraph&, Value v, Extractor& extractor,
                                                                  TermDag& dag) const {
  const ValueFunction& f = load(v);
  std::vector<TermId> kids{dag.make_lit(Literal::string(f.name))};
  Cost cost = 1;
  for (const auto& [s, x] : f.captured) {
    auto t = extractor.best_term_for_value(x, dag, s);
    if (!t) return std::nullopt;
    cost = saturating_add(cost, t->first);
    kids.push_back(t->second);
  }
  return std::pair<Cost, TermId>{cost, dag.make_app(InternedSymbol("unstable-fn"), std::move(kids))};
}

// Builds a call from the captured values followed by args, resolves the name against the matching
// sorts, compiles the call to a small action program and runs it. sorts and values run in
// parallel, with the output sort as one extra entry at the end of sorts. For one captured A and
// inputs (B C) giving D, sorts is A, B, C, D and values holds three words.
Value apply_function_value(const FunctionSort& sort, Value f, std::span<const Value> args, EGraph& egraph) {
  const ValueFunction& fn = sort.load(f);
  std::vector<SortRef> sorts;
  std::vector<Value> values;
  for (const auto& [s, x] : fn.captured) {
    sorts.push_back(s);
    values.push_back(x);
  }
  for (const SortRef& s : sort.inputs()) sorts.push_back(s);
  values.insert(values.end(), args.begin(), args.end());
  sorts.push_back(sort.output());
  // The captured part counts equally on both sides, so this compares args with the sort's inputs.
  // It must come before the loop below, which pairs values[i] with sorts[i].
  if (values.size() + 1 != sorts.size()) engine_stop("wrong number of arguments");
  // The name alone may not pick a callee, since primitives such as "+" can exist for several
  // sorts; the full list of argument sorts and the output sort decides.
  CallHead head = resolve_call_head(fn.name, sorts, egraph.type_info);
  // The call of the head on one fresh variable per argument, each bound on entry.
  BoundVars bound;
  std::vector<ProgramInput> inputs;
  std::vector<ResolvedExpr> vars;
  Span here = Span::internal();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // bound tells the lowering that the variable already has a value, while inputs fixes its
    // position in the program. inputs must keep the order of values, because the run gets values
    // as a plain list without names.
    ResolvedVar v{InternedSymbol(fmt::format("__arg_{}", i)), sorts[i], false};
    bound.insert(v);
    inputs.emplace_back(v.name, v.sort);
    vars.push_back(ResolvedExpr::var(here, v));
  }
  ResolvedExpr call = ResolvedExpr::call(here, head, std::move(vars));
  auto lowered = resolve_expr(call, egraph.type_info, bound, egraph.parser.fresh);
  if (!lowered) engine_stop("called `Result::unwrap()` on an `Err` value");
  // Compiles the lowered actions so that the value of lowered->term is left on the stack, where
  // the last line takes it from the top.
  ActionProgram program = compile_expr_with_actions(inputs, lowered->actions, lowered->term);
  std::vector<Value> stack;
  auto ran = run_action_program(egraph, program, values, stack);
  if (!ran) engine_stop(ran.error().to_string());
  if (stack.empty()) engine_stop("called `Option::unwrap()` on a `None` value");
  return stack.back();
}

namespace {

// "unstable-fn": the first term is the function's name (a String); a string literal naming a
// declared function fixes the sorts of the captured arguments, which must leave exactly the
// function sort's inputs and output.
class UnstableFnConstraint final : public ArgConstraint {
 public:
  UnstableFnConstraint(Span span, std::shared_ptr<const FunctionSort> sort, SortRef sort_ref, SortRef string_sort,
                       InternedSymbol name)
      : span_(std::move(span)),
        sort_(std::move(sort)),
        sort_ref_(std::move(sort_ref)),
        string_(std::move(string_sort)),
        name_(name) {}

  // terms holds the name, the captured arguments and the result, in that order, so fewer than two
  // can't be a call. When the name is a literal of a declared function, the captures are checked
  // against its leading parameters and the rest against the function sort.
  std::vector<TypeConstraint> argument_constraints(std::span<const AtomArg> terms,
                                                   const TypeEnvironment& env) const override {
    std::vector<TypeConstraint> out;
    if (terms.size() < 2) {
      out.push_back(TypeConstraint::impossible(ImpossibleReason::arity(span_, name_, terms, 2)));
      return out;
    }
    const AtomArg& t0 = terms[0];
    const AtomArg& result = terms.back();
    const FuncType* f = nullptr;
    // A name that is computed, or that belongs to no declared function, such as a primitive's,
    // leaves f null and takes the loose path at the end.
    if (t0.kind == AtomArg::Kind::Literal && t0.lit.kind() == Literal::Kind::String)
      f = env.function_type(t0.lit.as_string());
    if (f != nullptr) {
      std::size_t k = terms.size() - 2;  // captured arguments
      std::size_t p = f->input.size(), n = sort_->inputs().size();
      // The captures must take all parameters except the last n. With three parameters and a sort
      // of one input, k must be 2, and the arity reported on a mismatch is 3 - 1 + 2 = 4, counting
      // name and result. Testing p < n first keeps the unsigned p - n from wrapping.
      if (p < n || k != p - n) {
        out.push_back(TypeConstraint::impossible(ImpossibleReason::arity(span_, name_, terms, p >= n ? p - n + 2 : 2)));
        return out;
      }
      bool same = f->output->name() == sort_->output()->name();
      // Parameter k + i is the one that input i of the sort will fill when the value is applied.
      // Sorts are compared by name.
      for (std::size_t i = 0; same && i < n; ++i) same = f->input[k + i]->name() == sort_->inputs()[i]->name();
      if (!same) {
        ImpossibleReason r;
        r.kind = ImpossibleReason::Kind::FunctionMismatch;
        r.expected_output = sort_->output();
        r.expected_input = sort_->inputs();
        r.actual_output = f->output;
        r.actual_input.assign(f->input.begin() + static_cast<std::ptrdiff_t>(k), f->input.end());
        out.push_back(TypeConstraint::impossible(std::move(r)));
        return out;
      }
      out.push_back(TypeConstraint::has_sort(t0, string_));
      for (std::size_t i = 0; i < k; ++i) out.push_back(TypeConstraint::has_sort(terms[1 + i], f->input[i]));
      out.push_back(TypeConstraint::has_sort(result, sort_ref_));
      return out;
    }
    // Without a known function only the name and the result get a sort here. Whether the captured
    // arguments fit the callee is settled when apply_function_value resolves the name with their
    // sorts.
    out.push_back(TypeConstraint::has_sort(t0, string_));
    out.push_back(TypeConstraint::has_sort(result, sort_ref_));
    return out;
  }

 private:
  Span span_;
  std::shared_ptr<const FunctionSort> sort_;
  SortRef sort_ref_;
  SortRef string_;
  InternedSymbol name_;
};

// A separate class because ContainerPrimitive drops the argument sorts, which have to be stored
// with the captured values. It does not use the engine, so it also gives a result in queries.
class UnstableFnPrimitive final : public PrimitiveOp {
 public:
  UnstableFnPrimitive(std::shared_ptr<const FunctionSort> sort, SortRef sort_ref, SortRef string_sort)
      : sort_(std::move(sort)), sort_ref_(std::move(sort_ref)), string_(std::move(string_sort)), name_("unstable-fn") {}
  InternedSymbol name() const override { return name_; }
  std::unique_ptr<ArgConstraint> type_constraint(const Span& span) const override {
    return std::make_unique<UnstableFnConstraint>(span, sort_, sort_ref_, string_, name_);
  }
  std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef> inputs, const SortRef&,
                             EGraph*) const override {
    if (args.empty() || inputs.size() != args.size()) engine_stop("wrong number of arguments");
    ValueFunction f;
    f.name = string_of(args[0]);
    // Starts at 1 because args[0] is the name. Each value keeps its sort, which canonicalization,
    // extraction and application need later.
    for (std::size_t i = 1; i < args.size(); ++i) f.captured.emplace_back(inputs[i], args[i]);
    return sort_->intern(std::move(f));
  }

 private:
  std::shared_ptr<const FunctionSort> sort_;
  SortRef sort_ref_;
  SortRef string_;
  InternedSymbol name_;
};

// a[0] is the function value and the rest are its remaining arguments. The signature is fixed, so
// ContainerPrimitive::apply has checked the count before a[0] is read.
std::optional<Value> fn_app(const FunctionSort& s, std::span<const Value> a, EGraph* egraph) {
  if (egraph == nullptr) return std::nullopt;  // needs the engine: no result in a query
  return apply_function_value(s, a[0], a.subspan(1), *egraph);
}

}  // namespace

// self must be the handle of this very sort, since the cast is unchecked. The primitives share
// ownership through it, which keeps the store of function values alive as long as they are.
void FunctionSort::register_sort_primitives(const SortRef& self, TypeEnvironment& env) const {
  auto me = std::static_pointer_cast<const FunctionSort>(self);
  register_primitive(env, std::make_shared<UnstableFnPrimitive>(me, self, env.sort_by_type<StringSort>()));
  // For inputs (A B) and output C the list is self, A, B, C, so "unstable-app" takes three
  // arguments and returns a C.
  std::vector<SortRef> sorts{self};
  for (const SortRef& s : inputs_) sorts.push_back(s);
  sorts.push_back(output_);
  register_container_primitive(env, me, "unstable-app", PrimitiveSignature::fixed(std::move(sorts)), fn_app);
}

}  // namespace talvoro::egraph
