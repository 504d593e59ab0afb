/*
 * Infers sorts for the terms of flattened rules and then builds the typed tree from the result.
 * Atoms and core actions are turned into constraints collected in a ConstraintProblem;
 * solve_constraints applies them again and again to one SortAssignment until nothing changes, and
 * the Annotator reads that assignment to give each variable and call its sort. An argument list
 * handed to the constraint builders ends with the term for the call's result, so its length is one
 * more than the number of inputs. Failures inside the solver are ConstraintErrors, which
 * constraint_error_to_type_error converts for the user.
 */
#include "constraint.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "ast/text.hpp"
#include "sort/builtin.hpp"

namespace talvoro::egraph {

// ---------------------------------------------------------------------------- terms and atoms

std::size_t AtomArgHash::operator()(const AtomArg& a) const { return absl::Hash<AtomArg>{}(a); }

// Reduces a term to what identifies it in a sort assignment. The span is left out, so every
// occurrence of a variable shares one entry, while the kind is included, so a variable and a
// global of the same name stay apart.
TermKey term_key(const AtomArg& t) {
  TermKey k;
  k.kind = static_cast<uint8_t>(t.kind);
  if (t.kind != AtomArg::Kind::Literal) {
    k.symbol = t.var.id();
    return k;
  }
  // The literal kind is part of the key so that literals with equal bits but different sorts, such
  // as the integer 1 and true, do not share a sort.
  k.literal_kind = static_cast<uint8_t>(t.lit.kind());
  switch (t.lit.kind()) {
    case Literal::Kind::Float: {
      double v = t.lit.as_float();
      if (std::isnan(v)) {
        // NaN has many bit patterns; using a single one makes all NaN literals the same term.
        k.bits = 0x7ff8000000000000ull;
      } else {
        // Negative zero compares equal to zero, so this assignment turns it into positive zero and
        // both get the same bits.
        if (v == 0.0) v = 0.0;
        std::memcpy(&k.bits, &v, sizeof v);
      }
      break;
    }
    case Literal::Kind::String:
      k.symbol = t.lit.as_string().id();
      break;
    case Literal::Kind::Unit:
      break;
    default:
      k.bits = static_cast<uint64_t>(t.lit.as_int());
  }
  return k;
}

std::size_t TermKeyHash::operator()(const TermKey& k) const { return absl::HashOf(k.kind, k.literal_kind, k.symbol, k.bits); }

void write_atom_arg(std::string& out, const AtomArg& a) {
  if (a.kind == AtomArg::Kind::Literal)
    write_literal(out, a.lit);
  else
    out += a.var.text();
}

// The text ends with a space after the closing parenthesis: f with the arguments x and 1 gives "(f
// x 1) ".
std::string atom_text(const Atom& a) {
  std::string out = "(";
  out += a.head.text();
  out += ' ';
  for (std::size_t i = 0; i < a.args.size(); ++i) {
    if (i > 0) out += ' ';
    write_atom_arg(out, a.args[i]);
  }
  out += ") ";
  return out;
}

Expr atom_arg_expr(const AtomArg& a) {
  if (a.kind == AtomArg::Kind::Literal) return Expr::literal(a.span, a.lit);
  return Expr::var(a.span, a.var);
}

// `expected` counts the result term as `terms` does, so a function of two inputs expects 3; the
// conversion to a TypeError takes the one off again.
ImpossibleReason ImpossibleReason::arity(Span span, InternedSymbol head, std::span<const AtomArg> terms,
                                         uint64_t expected) {
  ImpossibleReason r;
  r.kind = Kind::ArityMismatch;
  r.atom.span = std::move(span);
  r.atom.head = head;
  r.atom.args.assign(terms.begin(), terms.end());
  r.expected = expected;
  return r;
}

std::string ImpossibleReason::debug_text() const {
  if (kind == Kind::ArityMismatch) return fmt::format("ArityMismatch {{ atom: {}, expected: {} }}", atom_text(atom), expected);
  auto names = [](const std::vector<SortRef>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i]->name().str();
    return s;
  };
  return fmt::format(
      "FunctionMismatch {{ expected_output: {}, expected_input: [{}], actual_output: {}, actual_input: [{}] }}",
      expected_output->name().text(), names(expected_input), actual_output->name().text(), names(actual_input));
}

// ---------------------------------------------------------------------------- constraints

TypeConstraint TypeConstraint::same_sort(AtomArg a, AtomArg b) {
  TypeConstraint c;
  c.kind_ = Kind::SameSort;
  c.a_ = std::move(a);
  c.b_ = std::move(b);
  return c;
}

TypeConstraint TypeConstraint::has_sort(AtomArg t, SortRef s) {
  TypeConstraint c;
  c.kind_ = Kind::HasSort;
  c.a_ = std::move(t);
  c.sort_ = std::move(s);
  return c;
}

TypeConstraint TypeConstraint::all_of(std::vector<TypeConstraint> members) {
  TypeConstraint c;
  c.kind_ = Kind::AllOf;
  c.members_ = std::move(members);
  return c;
}

TypeConstraint TypeConstraint::one_of(std::vector<TypeConstraint> alternatives) {
  TypeConstraint c;
  c.kind_ = Kind::OneOf;
  c.members_ = std::move(alternatives);
  return c;
}

// The reason is held through a shared pointer to const, so copies of the constraint and the errors
// made from it refer to one object instead of copying the atom.
TypeConstraint TypeConstraint::impossible(ImpossibleReason reason) {
  TypeConstraint c;
  c.kind_ = Kind::Impossible;
  c.reason_ = std::make_shared<const ImpossibleReason>(std::move(reason));
  return c;
}

namespace {

// Sorts are compared by name and not only by address, because literal_sort creates a new object on
// each call: two i64 literals have different Sort objects but the same sort.
bool constraint_same_sort_name(const Sort* a, const Sort* b) { return a == b || a->name() == b->name(); }

// Turns a raw pointer from the assignment back into an owning reference. The sort must already be
// owned by a shared_ptr, otherwise shared_from_this throws.
SortRef constraint_ref(const Sort* s) { return const_cast<Sort*>(s)->shared_from_this(); }

ConstraintError constraint_conflict(const AtomArg& term, const Sort* expected, const Sort* actual) {
  ConstraintError e;
  e.kind = ConstraintError::Kind::SortConflict;
  e.term = term;
  e.expected = constraint_ref(expected);
  e.actual = constraint_ref(actual);
  return e;
}

std::string constraint_term_debug(const AtomArg& a) {
  std::string t;
  write_atom_arg(t, a);
  // Indexed by the numeric value of AtomArg::Kind, so a reordered or added enumerator needs a
  // matching change here.
  static const char* const kinds[] = {"Var", "Literal", "Global"};
  return fmt::format("{}({})", kinds[static_cast<int>(a.kind)], t);
}

}  // namespace

// Applies the constraint once. True means that at least one term gained a sort, false that nothing
// was learned, and an error that the constraint cannot hold. A sort already assigned is not
// replaced by another, which is what lets the solver's loop end.
std::expected<bool, ConstraintError> TypeConstraint::update(SortAssignment& assignment) const {
  switch (kind_) {
    case Kind::SameSort: {
      const Sort* sa = assignment.find_raw(a_);
      const Sort* sb = assignment.find_raw(b_);
      if (sa && sb) {
        if (constraint_same_sort_name(sa, sb)) return false;
        return std::unexpected(constraint_conflict(a_, sa, sb));
      }
      if (sa) {
        assignment.add(b_, sa);
        return true;
      }
      if (sb) {
        assignment.add(a_, sb);
        return true;
      }
      // Neither side is known yet. This is not an error: a later pass tries again once another
      // constraint has given one of them a sort.
      return false;
    }
    case Kind::HasSort: {
      const Sort* st = assignment.find_raw(a_);
      if (st) {
        if (constraint_same_sort_name(st, sort_.get())) return false;
        return std::unexpected(constraint_conflict(a_, sort_.get(), st));
      }
      assignment.add(a_, sort_.get());
      return true;
    }
    case Kind::AllOf: {
      // If a later member fails, the sorts added by earlier members are taken back, so a failed
      // group leaves no trace in the assignment. The one_of case tries such groups one after
      // another.
      SortAssignment::Snapshot mark = assignment.snapshot();
      bool changed = false;
      for (const TypeConstraint& m : members_) {
        auto r = m.update(assignment);
        if (!r) {
          assignment.restore(mark);
          return std::unexpected(std::move(r.error()));
        }
        changed |= *r;
      }
      return changed;
    }
    case Kind::OneOf: {
      // Every alternative starts from the assignment on entry. The first that fits is set
      // apart; a second that fits too leaves the choice open (no change) until other
      // constraints narrow it.
      const SortAssignment::Snapshot entry = assignment.snapshot();
      std::vector<ConstraintError> errors;
      std::optional<std::vector<std::pair<TermKey, const Sort*>>> chosen;
      bool chosen_changed = false;
      for (const TypeConstraint& alt : members_) {
        auto r = alt.update(assignment);
        if (!r) {
          assignment.restore(entry);
          errors.push_back(std::move(r.error()));
          continue;
        }
        // With overloads for i64 and f64 and no argument known, both fit and nothing is assigned.
        // Once an argument is known to be i64, the f64 alternative fails on a later pass and the
        // i64 one is chosen.
        if (chosen) {
          assignment.restore(entry);
          return false;
        }
        // The additions must be read before the restore below removes them; they are put back
        // after the loop if no second alternative fits.
        chosen = assignment.added_since(entry);
        chosen_changed = *r;
        assignment.restore(entry);
      }
      // No alternative fitted. The errors are kept in the order of the alternatives, so the final
      // message can explain each one.
      if (!chosen) {
        ConstraintError e;
        e.kind = ConstraintError::Kind::NoAlternative;
        e.errors = std::move(errors);
        return std::unexpected(std::move(e));
      }
      for (const auto& [k, sort] : *chosen) assignment.add_key(k, sort);
      // False when the only fitting alternative added nothing new. Reporting true here on every
      // pass would keep the solver running for ever.
      return chosen_changed;
    }
    case Kind::Impossible: {
      ConstraintError e;
      e.kind = ConstraintError::Kind::Unsatisfiable;
      e.reason = reason_;
      return std::unexpected(std::move(e));
    }
  }
  return false;
}

std::string TypeConstraint::text() const {
  auto join = [&](std::string_view sep) {
    std::string s = "(";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) s += sep;
      s += members_[i].text();
    }
    return s + ")";
  };
  switch (kind_) {
    case Kind::SameSort: return constraint_term_debug(a_) + " = " + constraint_term_debug(b_);
    case Kind::HasSort: return constraint_term_debug(a_) + " = " + sort_->debug_name();
    case Kind::AllOf: return join(" /\\ ");
    case Kind::OneOf: return join(" \\/ ");
    case Kind::Impossible: return reason_->debug_text();
  }
  return {};
}

// One sort per term, the result included. A wrong length gives a constraint that cannot hold
// rather than an immediate error, so that another overload of the same name can still be chosen.
std::vector<TypeConstraint> FixedSignature::argument_constraints(std::span<const AtomArg> terms,
                                                                 const TypeEnvironment&) const {
  std::vector<TypeConstraint> out;
  if (terms.size() != sorts_.size()) {
    out.push_back(TypeConstraint::impossible(ImpossibleReason::arity(span_, name_, terms, sorts_.size())));
    return out;
  }
  out.reserve(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) out.push_back(TypeConstraint::has_sort(terms[i], sorts_[i]));
  return out;
}

// For signatures whose arguments share a sort. With a fixed output sort the last term is bound to
// it and left out of the group; without one the result belongs to the group and must have the same
// sort as the arguments.
std::vector<TypeConstraint> UniformSignature::argument_constraints(std::span<const AtomArg> terms,
                                                                   const TypeEnvironment&) const {
  // The code below takes the last term and the first of the group, so an empty list, which lacks
  // even the result term, stops the engine.
  if (terms.empty()) engine_stop("all arguments should have length > 0");
  std::vector<TypeConstraint> out;
  // exact_length_ counts the result term too: a binary operation needs 3.
  if (exact_length_ && *exact_length_ != terms.size()) {
    out.push_back(TypeConstraint::impossible(ImpossibleReason::arity(span_, name_, terms, *exact_length_)));
    return out;
  }
  std::span<const AtomArg> group = terms;
  if (output_sort_) {
    out.push_back(TypeConstraint::has_sort(terms.back(), output_sort_));
    group = terms.first(terms.size() - 1);
  }
  if (argument_sort_) {
    for (const AtomArg& t : group) out.push_back(TypeConstraint::has_sort(t, argument_sort_));
  } else {
    // Every further member is tied to the first, so one known sort spreads to the whole group. A
    // group of one gives no constraint, and its sort has to come from elsewhere.
    for (std::size_t i = 1; i < group.size(); ++i) out.push_back(TypeConstraint::same_sort(group[i], group[0]));
  }
  return out;
}

// ---------------------------------------------------------------------------- constraint building

SortRef literal_sort(const Literal& l) {
  switch (l.kind()) {
    case Literal::Kind::Int: return std::make_shared<I64Sort>();
    case Literal::Kind::Float: return std::make_shared<F64Sort>();
    case Literal::Kind::String: return std::make_shared<StringSort>();
    case Literal::Kind::Bool: return std::make_shared<BoolSort>();
    case Literal::Kind::Unit: return std::make_shared<UnitSort>();
  }
  return nullptr;
}

// Literals and globals have a sort known in advance. A variable yields nothing, as its sort must
// follow from the places where it is used.
std::optional<TypeConstraint> term_constraint(const AtomArg& t, const TypeEnvironment& env) {
  switch (t.kind) {
    case AtomArg::Kind::Literal:
      return TypeConstraint::has_sort(t, literal_sort(t.lit));
    case AtomArg::Kind::Global: {
      const SortRef* s = env.global_sort(t.var);
      if (s == nullptr) engine_stop("All global variables should be bound before type checking");
      return TypeConstraint::has_sort(t, *s);
    }
    case AtomArg::Kind::Var:
      return std::nullopt;
  }
  return std::nullopt;
}

// A name may belong to a table and to several primitives at once; each candidate contributes one
// list of constraints. The terms are the arguments followed by the result. Only a name with no
// candidate at all is an error here; wrong lengths and sorts come out when the constraints are
// solved.
std::expected<std::vector<TypeConstraint>, TypeError> head_constraints(InternedSymbol head,
                                                                       std::span<const AtomArg> terms,
                                                                       const Span& span, const TypeEnvironment& env) {
  std::vector<std::vector<TypeConstraint>> alternatives;
  if (const FuncType* f = env.function_type(head)) {
    std::vector<TypeConstraint> alt;
    std::size_t k = f->input.size();
    // A table with two inputs needs three terms, the third being its output.
    if (terms.size() == k + 1) {
      for (std::size_t i = 0; i < k; ++i) alt.push_back(TypeConstraint::has_sort(terms[i], f->input[i]));
      alt.push_back(TypeConstraint::has_sort(terms.back(), f->output));
    } else {
      alt.push_back(TypeConstraint::impossible(ImpossibleReason::arity(span, head, terms, k + 1)));
    }
    alternatives.push_back(std::move(alt));
  }
  for (const PrimitiveRef& p : env.primitives_of(head))
    alternatives.push_back(p->type_constraint(span)->argument_constraints(terms, env));
  if (alternatives.empty()) return std::unexpected(TypeError::named(TypeError::Kind::UnboundFunction, head, span));
  // A single candidate is returned as plain constraints without a one_of around them, so a
  // conflict is reported directly and not as a list of failed alternatives.
  if (alternatives.size() == 1) return std::move(alternatives[0]);
  std::vector<TypeConstraint> alts;
  alts.reserve(alternatives.size());
  for (auto& a : alternatives) alts.push_back(TypeConstraint::all_of(std::move(a)));
  std::vector<TypeConstraint> out;
  out.push_back(TypeConstraint::one_of(std::move(alts)));
  return out;
}

std::expected<std::vector<TypeConstraint>, TypeError> atom_constraints(const Atom& atom, const TypeEnvironment& env) {
  std::vector<TypeConstraint> out;
  for (const AtomArg& t : atom.args)
    if (auto c = term_constraint(t, env)) out.push_back(std::move(*c));
  // An atom without a valid head is an equality between its two arguments, so no function is
  // looked up.
  if (!atom.head.valid()) {
    if (atom.args.size() != 2) engine_stop("assertion `left == right` failed: an equality atom has two arguments");
    out.push_back(TypeConstraint::same_sort(atom.args[0], atom.args[1]));
    return out;
  }
  auto h = head_constraints(atom.head, atom.args, atom.span, env);
  if (!h) return std::unexpected(std::move(h.error()));
  for (TypeConstraint& c : *h) out.push_back(std::move(c));
  return out;
}

// Constraints are gathered in a local list first, so an unbound function in any atom leaves the
// problem unchanged.
std::expected<void, TypeError> add_query_constraints(ConstraintProblem& problem, std::span<const Atom> atoms,
                                                     const TypeEnvironment& env) {
  std::vector<TypeConstraint> all;
  for (const Atom& a : atoms) {
    checkpoint();
    auto cs = atom_constraints(a, env);
    if (!cs) return std::unexpected(std::move(cs.error()));
    for (TypeConstraint& c : *cs) all.push_back(std::move(c));
  }
  for (TypeConstraint& c : all) problem.constraints.push_back(std::move(c));
  // Every argument is entered, literals and globals included; those have a has_sort constraint
  // from term_constraint, so the solver's final check finds them assigned.
  for (const Atom& a : atoms)
    for (const AtomArg& t : a.args) problem.variables.insert(t);
  return {};
}

// Unlike add_query_constraints, this appends to the problem as it goes, so after an error the
// problem holds the constraints of the earlier steps and should not be solved.
std::expected<void, TypeError> add_action_constraints(ConstraintProblem& problem, std::span<const CoreAction> steps,
                                                      const TypeEnvironment& env, FreshNameGenerator& fresh) {
  auto terms_of = [&](std::span<const AtomArg> ts) {
    for (const AtomArg& t : ts)
      if (auto c = term_constraint(t, env)) problem.constraints.push_back(std::move(*c));
  };
  // Expects the result term to be the last of `terms`, as head_constraints does.
  auto push_head = [&](InternedSymbol f, std::vector<AtomArg> terms, const Span& span) -> std::expected<void, TypeError> {
    auto h = head_constraints(f, terms, span, env);
    if (!h) return std::unexpected(std::move(h.error()));
    for (TypeConstraint& c : *h) problem.constraints.push_back(std::move(c));
    return {};
  };
  for (const CoreAction& s : steps) {
    checkpoint();
    switch (s.kind) {
      // The bound variable takes the place of the result, which is how the output sort of the call
      // reaches later steps that use it.
      case CoreAction::Kind::LetCall: {
        terms_of(s.args);
        std::vector<AtomArg> terms = s.args;
        AtomArg v = AtomArg::variable(s.span, s.var);
        terms.push_back(v);
        if (auto r = push_head(s.head, std::move(terms), s.span); !r) return r;
        problem.variables.insert(v);
        break;
      }
      case CoreAction::Kind::LetTerm: {
        terms_of(std::span<const AtomArg>(&s.a, 1));
        AtomArg v = AtomArg::variable(s.span, s.var);
        problem.constraints.push_back(TypeConstraint::same_sort(v, s.a));
        problem.variables.insert(v);
        break;
      }
      case CoreAction::Kind::Extract:
        terms_of(std::span<const AtomArg>(&s.a, 1));
        terms_of(std::span<const AtomArg>(&s.b, 1));
        // The second operand is the number of variants, which must be an i64 even when it is a
        // variable or a global.
        problem.constraints.push_back(TypeConstraint::has_sort(s.b, std::make_shared<I64Sort>()));
        break;
      case CoreAction::Kind::Set: {
        terms_of(s.args);
        terms_of(std::span<const AtomArg>(&s.a, 1));
        std::vector<AtomArg> terms = s.args;
        terms.push_back(s.a);
        if (auto r = push_head(s.head, std::move(terms), s.span); !r) return r;
        break;
      }
      case CoreAction::Kind::Change: {
        // The action names only the key, but the constraints of a table also need an output term;
        // a fresh variable fills that place without clashing with a name in the program. It is not
        // entered in problem.variables, so the solver's final check does not look at it.
        InternedSymbol w = fresh.fresh(s.head.text());
        terms_of(s.args);
        std::vector<AtomArg> terms = s.args;
        terms.push_back(AtomArg::variable(s.span, w));
        if (auto r = push_head(s.head, std::move(terms), s.span); !r) return r;
        break;
      }
      case CoreAction::Kind::Union:
        terms_of(std::span<const AtomArg>(&s.a, 1));
        terms_of(std::span<const AtomArg>(&s.b, 1));
        problem.constraints.push_back(TypeConstraint::same_sort(s.a, s.b));
        break;
      case CoreAction::Kind::Panic:
        break;
    }
  }
  return {};
}

// Repeats passes over all constraints until one adds nothing. With y = x listed before x : i64,
// the first pass learns only x, the second gives y its sort, and the third changes nothing and
// ends the loop. It terminates because each pass that reports a change assigns at least one of
// finitely many terms. The first constraint found to fail decides which error is reported.
std::expected<SortAssignment, ConstraintError> solve_constraints(const ConstraintProblem& problem) {
  SortAssignment assignment;
  for (;;) {
    bool changed = false;
    for (const TypeConstraint& c : problem.constraints) {
      checkpoint();
      auto r = c.update(assignment);
      if (!r) return std::unexpected(std::move(r.error()));
      changed |= *r;
    }
    if (!changed) break;
  }
  // A variable can remain open without any conflict, for example when its only use is an
  // overloaded call for which several alternatives still fit.
  for (const AtomArg& v : problem.variables)
    if (!assignment.contains(v)) {
      ConstraintError e;
      e.kind = ConstraintError::Kind::UnassignedTerm;
      e.term = v;
      return std::unexpected(std::move(e));
    }
  return assignment;
}

TypeError constraint_error_to_type_error(const ConstraintError& error) {
  TypeError t;
  switch (error.kind) {
    case ConstraintError::Kind::Unsatisfiable: {
      const ImpossibleReason& r = *error.reason;
      if (r.kind == ImpossibleReason::Kind::ArityMismatch) {
        t.kind = TypeError::Kind::Arity;
        std::vector<Expr> args;
        // Drops the result term, which the user did not write. If a function of two inputs is
        // called with three arguments, the atom has 4 terms and expects 3; the error shows a call
        // with three arguments and an expected count of 2. Writing i + 1 on the left avoids
        // wrapping round when the list is empty.
        for (std::size_t i = 0; i + 1 < r.atom.args.size(); ++i) args.push_back(atom_arg_expr(r.atom.args[i]));
        t.expr = Expr::call(r.atom.span, r.atom.head, std::move(args));
        t.expected_count = r.expected - 1;
      } else {
        t.kind = TypeError::Kind::FunctionTypeMismatch;
        t.expected = r.expected_output;
        t.expected_inputs = r.expected_input;
        t.actual = r.actual_output;
        t.actual_inputs = r.actual_input;
      }
      break;
    }
    case ConstraintError::Kind::SortConflict:
      t.kind = TypeError::Kind::Mismatch;
      t.expr = atom_arg_expr(error.term);
      t.expected = error.expected;
      t.actual = error.actual;
      break;
    case ConstraintError::Kind::UnassignedTerm:
      t.kind = TypeError::Kind::InferenceFailure;
      t.expr = atom_arg_expr(error.term);
      break;
    case ConstraintError::Kind::NoAlternative:
      t.kind = TypeError::Kind::AllAlternativeFailed;
      // Recurses once for each failed overload, so the nesting of the type error follows that of
      // the one_of constraints.
      for (const ConstraintError& e : error.errors) t.alternatives.push_back(constraint_error_to_type_error(e));
      break;
  }
  return t;
}

// ---------------------------------------------------------------------------- annotation

SortRef Annotator::sort_of_var(InternedSymbol name) const {
  SortRef s = assignment_.find(AtomArg::variable(Span(), name));
  if (s == nullptr) engine_stop("All variables should be assigned before annotation");
  return s;
}

// `sorts` lists the argument sorts followed by the result sort. The head and those sort names form
// the memo key, so repeated calls such as i64 additions resolve the overload once; the result sort
// has to be in the key because overloads may differ in it alone.
CallHead Annotator::resolve(InternedSymbol head, const std::vector<SortRef>& sorts) {
  std::vector<InternedSymbol> key;
  key.reserve(sorts.size() + 1);
  key.push_back(head);
  for (const SortRef& s : sorts) key.push_back(s->name());
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  CallHead h = resolve_call_head(head, sorts, env_);
  memo_.emplace(std::move(key), h);
  return h;
}

// Annotates bottom up without recursion: when a call is reached its children are already resolved,
// so their sorts can be read from them directly.
ResolvedExpr Annotator::expression(const FlatExpr& root) {
  return detail::fold_tree<ResolvedExpr>(
      root, [](const FlatExpr& n) { return n.children(); }, [](const FlatExpr&) {},
      [&](const FlatExpr& n, std::span<ResolvedExpr> kids) -> ResolvedExpr {
        switch (n.kind) {
          case FlatExpr::Kind::Lit:
            return ResolvedExpr::literal(n.span, n.lit);
          case FlatExpr::Kind::Var: {
            // Globals come first because their sort is held in the environment; sort_of_var looks
            // only for ordinary variables and would stop the engine on a global.
            if (const SortRef* g = env_.global_sort(n.leaf))
              return ResolvedExpr::var(n.span, ResolvedVar{n.leaf, *g, true});
            return ResolvedExpr::var(n.span, ResolvedVar{n.leaf, sort_of_var(n.leaf), false});
          }
          case FlatExpr::Kind::Call:
            break;
        }
        std::vector<SortRef> sorts;
        sorts.reserve(kids.size() + 1);
        // The sorts are read before the children are moved into `args` below, which would leave
        // nothing to read them from.
        for (const ResolvedExpr& k : kids) sorts.push_back(resolved_expression_sort(k));
        // head.var is the variable that stands for the value of this call, so its assigned sort is
        // the call's result sort.
        SortRef result = assignment_.find(AtomArg::variable(Span(), n.head.var));
        if (result == nullptr) engine_stop("called `Option::unwrap()` on a `None` value");
        sorts.push_back(std::move(result));
        std::vector<ResolvedExpr> args;
        args.reserve(kids.size());
        for (ResolvedExpr& k : kids) args.push_back(std::move(k));
        return ResolvedExpr::call(n.span, resolve(n.head.name, sorts), std::move(args));
      });
}

ResolvedFact Annotator::fact(const FlatFact& f) {
  if (f.kind == FlatFact::Kind::Eq) return ResolvedFact::eq(f.span, expression(f.lhs), expression(f.rhs));
  return ResolvedFact::fact(expression(f.lhs));
}

std::expected<ResolvedAction, TypeError> Annotator::action(const FlatAction& a) {
  ResolvedAction r;
  // Both enums come from the same GenericAction template, so their values correspond one to one.
  r.kind = static_cast<ResolvedAction::Kind>(a.kind);
  r.span = a.span;
  r.change = a.change;
  auto annotate_args = [&] {
    for (const FlatExpr& e : a.args) r.args.push_back(expression(e));
  };
  switch (a.kind) {
    case FlatAction::Kind::Let:
      r.e1 = expression(a.e1);
      r.leaf = ResolvedVar{a.leaf, sort_of_var(a.leaf), false};
      break;
    // The sort of the new value serves as the result sort when the head is resolved. Only a table
    // can be set, so a name that resolves to a primitive is reported as an unbound function.
    case FlatAction::Kind::Set: {
      annotate_args();
      r.e1 = expression(a.e1);
      std::vector<SortRef> sorts;
      for (const ResolvedExpr& e : r.args) sorts.push_back(resolved_expression_sort(e));
      sorts.push_back(resolved_expression_sort(r.e1));
      CallHead h = resolve(a.head.name, sorts);
      if (!h.is_func()) return std::unexpected(TypeError::named(TypeError::Kind::UnboundFunction, a.head.name, a.span));
      r.head = std::move(h);
      break;
    }
    case FlatAction::Kind::Change: {
      annotate_args();
      // There is no value from which to take a result sort, so the head is not resolved through
      // overloads; the inputs are compared with the table's declaration by count and then by sort
      // name.
      const FuncType* f = env_.function_type(a.head.name);
      bool fits = f != nullptr && f->input.size() == r.args.size();
      // `fits` is tested first in the loop condition, so `f` is not read when the table is missing
      // and the index stays within its inputs when the counts differ.
      for (std::size_t i = 0; fits && i < r.args.size(); ++i)
        fits = f->input[i]->name() == resolved_expression_sort(r.args[i])->name();
      if (!fits) return std::unexpected(TypeError::named(TypeError::Kind::UnboundFunction, a.head.name, a.span));
      r.head = CallHead::func(*f);
      break;
    }
    case FlatAction::Kind::Union:
    case FlatAction::Kind::Extract:
      r.e1 = expression(a.e1);
      r.e2 = expression(a.e2);
      break;
    case FlatAction::Kind::Panic:
      r.message = a.message;
      break;
    case FlatAction::Kind::Expression:
      r.e1 = expression(a.e1);
      break;
  }
  return r;
}

// Keeps the order of the list and stops at the first action that fails, discarding the ones
// already annotated.
std::expected<std::vector<ResolvedAction>, TypeError> Annotator::actions(std::span<const FlatAction> list) {
  std::vector<ResolvedAction> out;
  out.reserve(list.size());
  for (const FlatAction& a : list) {
    auto r = action(a);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace talvoro::egraph
