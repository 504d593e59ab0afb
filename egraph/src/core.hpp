// The flat forms of queries and actions: atom arguments, atoms and core actions, in an
// unresolved instantiation (the type checker's, with symbol heads and leaves) and a resolved one
// (the engine's, with CallHead heads and ResolvedVar leaves). Also the call-head resolution and
// the type checks of queries and schedules that the engine runs.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ast/parse.hpp"
#include "typeinfo.hpp"
#include "types.hpp"

namespace talvoro::egraph {

template <class L>
struct GenericAtomArg {
  enum class Kind : uint8_t { Var, Literal, Global };
  Kind kind = Kind::Var;
  Span span;
  L var{};      // Var, Global
  Literal lit;  // Literal

  static GenericAtomArg variable(Span s, L v) {
    GenericAtomArg a;
    a.kind = Kind::Var;
    a.span = std::move(s);
    a.var = std::move(v);
    return a;
  }
  static GenericAtomArg literal(Span s, Literal l) {
    GenericAtomArg a;
    a.kind = Kind::Literal;
    a.span = std::move(s);
    a.lit = l;
    return a;
  }
  static GenericAtomArg global(Span s, L v) {
    GenericAtomArg a;
    a.kind = Kind::Global;
    a.span = std::move(s);
    a.var = std::move(v);
    return a;
  }
  bool is_var() const { return kind == Kind::Var; }

  // Equal when of the same variant with the same payload; the span never takes part.
  friend bool operator==(const GenericAtomArg& a, const GenericAtomArg& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::Literal ? a.lit == b.lit : a.var == b.var;
  }
  template <typename H>
  friend H AbslHashValue(H h, const GenericAtomArg& a) {
    if (a.kind == Kind::Literal) return H::combine(std::move(h), uint8_t{1}, a.lit.hash());
    return H::combine(std::move(h), static_cast<uint8_t>(a.kind), a.var);
  }
};

// An atom: a call's arguments followed by the term of its result, or, with the equality marker
// as head, two terms that are equal. In the unresolved form the marker is the placeholder symbol;
// in the resolved form heads are call heads and equalities are gone.
template <class H, class L>
struct GenericAtom {
  Span span;
  H head{};
  std::vector<GenericAtomArg<L>> args;
};

template <class H, class L>
struct GenericCoreAction {
  enum class Kind : uint8_t { LetCall, LetTerm, Extract, Set, Change, Union, Panic };
  Kind kind = Kind::Panic;
  Span span;
  L var{};                              // LetCall, LetTerm
  H head{};                             // LetCall, Set, Change
  std::vector<GenericAtomArg<L>> args;  // LetCall, Set, Change
  GenericAtomArg<L> a;                  // LetTerm: term; Extract: value; Set: value; Union: first
  GenericAtomArg<L> b;                  // Extract: number of variants; Union: second
  ChangeKind change = ChangeKind::Delete;
  std::string message;                  // Panic
};

using AtomArg = GenericAtomArg<InternedSymbol>;
using Atom = GenericAtom<InternedSymbol, InternedSymbol>;
using CoreAction = GenericCoreAction<InternedSymbol, InternedSymbol>;
using ResolvedAtomArg = GenericAtomArg<ResolvedVar>;
using ResolvedAtom = GenericAtom<CallHead, ResolvedVar>;
using ResolvedCoreAction = GenericCoreAction<CallHead, ResolvedVar>;

struct AtomArgHash {
  std::size_t operator()(const AtomArg& a) const;
};

// Text forms: a term is its variable's or global's name or its literal's text; an atom with a
// named head is "(head args) " with a trailing blank.
void write_atom_arg(std::string& out, const AtomArg& a);
std::string atom_text(const Atom& a);
// A term as an expression: variables and globals become variables, literals literals.
Expr atom_arg_expr(const AtomArg& a);

// The resolution of a call's head for the sorts of its arguments followed by its result: the
// declared function with exactly these sorts, or the primitive whose constraint accepts them.
// Anything but exactly one candidate stops the command with "Ambiguous resolution for {}".
CallHead resolve_call_head(InternedSymbol head, std::span<const SortRef> sorts, const TypeEnvironment& env);
bool primitive_accepts(const PrimitiveOp& primitive, std::span<const SortRef> sorts, const TypeEnvironment& env);

// The type checks of a check command's facts and of the until facts inside a schedule.
std::expected<std::vector<ResolvedFact>, TypeError> typecheck_query(const TypeEnvironment& env,
                                                                    FreshNameGenerator& fresh,
                                                                    const std::vector<Fact>& facts);
std::expected<ResolvedSchedule, TypeError> typecheck_schedule(const TypeEnvironment& env, FreshNameGenerator& fresh,
                                                              const Schedule& schedule);

}  // namespace talvoro::egraph
