// Type constraints and their solver.
//
// The type checker flattens queries into atoms and actions into core action steps; this module
// turns those into constraints over terms (a term has a sort, two terms have the same sort, all
// of a list hold, exactly one alternative holds, or the call cannot fit), solves them by
// propagation to a fixed point, and rebuilds the rewritten facts and actions in resolved form
// from the solution. Sorts are compared by name. The compound constraints take snapshots of the
// assignment in constant time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <tsl/ordered_set.h>

#include "core.hpp"

namespace talvoro::egraph {

struct ImpossibleReason {
  enum class Kind : uint8_t { ArityMismatch, FunctionMismatch };
  Kind kind = Kind::ArityMismatch;
  Atom atom;               // ArityMismatch
  uint64_t expected = 0;   // ArityMismatch: terms the head takes, result included
  SortRef expected_output;
  std::vector<SortRef> expected_input;
  SortRef actual_output;
  std::vector<SortRef> actual_input;

  static ImpossibleReason arity(Span span, InternedSymbol head, std::span<const AtomArg> terms, uint64_t expected);
  std::string debug_text() const;
};

struct ConstraintError {
  enum class Kind : uint8_t { Unsatisfiable, SortConflict, UnassignedTerm, NoAlternative };
  Kind kind = Kind::Unsatisfiable;
  std::shared_ptr<const ImpossibleReason> reason;  // Unsatisfiable
  AtomArg term;                                    // SortConflict, UnassignedTerm
  SortRef expected, actual;                        // SortConflict
  std::vector<ConstraintError> errors;             // NoAlternative
};

// The key of a term in an assignment: its variant and payload without the span (floats as
// ordered floats: every NaN alike, 0.0 and -0.0 alike).
struct TermKey {
  uint8_t kind = 0;
  uint8_t literal_kind = 0;
  uint32_t symbol = 0;
  uint64_t bits = 0;
  friend bool operator==(const TermKey&, const TermKey&) = default;
};
struct TermKeyHash {
  std::size_t operator()(const TermKey& k) const;
};
TermKey term_key(const AtomArg& t);

// The sorts solved for the terms of a problem: a hash map with constant-time snapshots. A
// snapshot is a mark in the log of additions; restoring one takes out what was added since, in
// time proportional to that. Entries are only ever added, and snapshots are restored innermost
// first, as the compound constraints nest. The assignment refers to the sort objects that the
// problem's constraints hold, so the problem must outlive it.
class SortAssignment {
 public:
  using Snapshot = std::size_t;

  const Sort* find_raw(const AtomArg& t) const {
    auto it = map_.find(term_key(t));
    return it == map_.end() ? nullptr : it->second;
  }
  SortRef find(const AtomArg& t) const {
    const Sort* s = find_raw(t);
    return s ? const_cast<Sort*>(s)->shared_from_this() : nullptr;
  }
  bool contains(const AtomArg& t) const { return map_.contains(term_key(t)); }
  // Adds a sort for a term that has none yet.
  void add(const AtomArg& t, const Sort* s) { add_key(term_key(t), s); }
  std::size_t size() const { return map_.size(); }

  Snapshot snapshot() const { return log_.size(); }
  void restore(Snapshot mark) {
    while (log_.size() > mark) {
      map_.erase(log_.back());
      log_.pop_back();
    }
  }
  // The entries added since the mark, in order.
  std::vector<std::pair<TermKey, const Sort*>> added_since(Snapshot mark) const {
    std::vector<std::pair<TermKey, const Sort*>> out;
    for (std::size_t i = mark; i < log_.size(); ++i) out.emplace_back(log_[i], map_.at(log_[i]));
    return out;
  }
  void add_key(const TermKey& k, const Sort* s) {
    map_.emplace(k, s);
    log_.push_back(k);
  }

 private:
  absl::flat_hash_map<TermKey, const Sort*, TermKeyHash> map_;
  std::vector<TermKey> log_;
};

class TypeConstraint {
 public:
  enum class Kind : uint8_t { SameSort, HasSort, AllOf, OneOf, Impossible };

  static TypeConstraint same_sort(AtomArg a, AtomArg b);
  static TypeConstraint has_sort(AtomArg t, SortRef s);
  static TypeConstraint all_of(std::vector<TypeConstraint> members);
  static TypeConstraint one_of(std::vector<TypeConstraint> alternatives);
  static TypeConstraint impossible(ImpossibleReason reason);

  Kind kind() const { return kind_; }
  const AtomArg& first() const { return a_; }
  const AtomArg& second() const { return b_; }
  const SortRef& sort() const { return sort_; }
  const std::vector<TypeConstraint>& members() const { return members_; }
  const ImpossibleReason& reason() const { return *reason_; }

  // Adds to the assignment (never changes an entry it did not add in this call); the result
  // tells whether anything was added.
  std::expected<bool, ConstraintError> update(SortAssignment& assignment) const;
  std::string text() const;

 private:
  Kind kind_ = Kind::HasSort;
  AtomArg a_, b_;
  SortRef sort_;
  std::vector<TypeConstraint> members_;
  std::shared_ptr<const ImpossibleReason> reason_;
};

struct ConstraintProblem {
  std::vector<TypeConstraint> constraints;
  tsl::ordered_set<AtomArg, AtomArgHash> variables;
};

// A primitive's constraint over the terms of one call (arguments, then result).
class ArgConstraint {
 public:
  virtual ~ArgConstraint() = default;
  virtual std::vector<TypeConstraint> argument_constraints(std::span<const AtomArg> terms,
                                                           const TypeEnvironment& env) const = 0;
};

// Exactly as many terms as sorts (inputs, then output), each of its sort.
class FixedSignature final : public ArgConstraint {
 public:
  FixedSignature(Span span, std::vector<SortRef> sorts, InternedSymbol name)
      : span_(std::move(span)), sorts_(std::move(sorts)), name_(name) {}
  std::vector<TypeConstraint> argument_constraints(std::span<const AtomArg> terms,
                                                   const TypeEnvironment& env) const override;

 private:
  Span span_;
  std::vector<SortRef> sorts_;
  InternedSymbol name_;
};

// An optional exact number of terms; with an output sort the last term has it and the rest are
// the group, otherwise every term is in the group; the group has the argument sort when given,
// else one common sort.
class UniformSignature final : public ArgConstraint {
 public:
  UniformSignature(std::optional<std::size_t> exact_length, Span span, SortRef argument_sort, SortRef output_sort,
                   InternedSymbol name)
      : exact_length_(exact_length),
        span_(std::move(span)),
        argument_sort_(std::move(argument_sort)),
        output_sort_(std::move(output_sort)),
        name_(name) {}
  std::vector<TypeConstraint> argument_constraints(std::span<const AtomArg> terms,
                                                   const TypeEnvironment& env) const override;

 private:
  std::optional<std::size_t> exact_length_;
  Span span_;
  SortRef argument_sort_;  // null: absent
  SortRef output_sort_;    // null: absent
  InternedSymbol name_;
};

// A new handle of the built-in sort of a literal's kind.
SortRef literal_sort(const Literal& l);
std::optional<TypeConstraint> term_constraint(const AtomArg& t, const TypeEnvironment& env);
std::expected<std::vector<TypeConstraint>, TypeError> head_constraints(InternedSymbol head,
                                                                       std::span<const AtomArg> terms,
                                                                       const Span& span, const TypeEnvironment& env);
std::expected<std::vector<TypeConstraint>, TypeError> atom_constraints(const Atom& atom, const TypeEnvironment& env);
std::expected<void, TypeError> add_query_constraints(ConstraintProblem& problem, std::span<const Atom> atoms,
                                                     const TypeEnvironment& env);
std::expected<void, TypeError> add_action_constraints(ConstraintProblem& problem, std::span<const CoreAction> steps,
                                                      const TypeEnvironment& env, FreshNameGenerator& fresh);
std::expected<SortAssignment, ConstraintError> solve_constraints(const ConstraintProblem& problem);
TypeError constraint_error_to_type_error(const ConstraintError& error);

// Annotation of the rewritten trees (calls carry the fresh variable of their value).
using FlatExpr = GenericExpr<HeadVar, InternedSymbol>;
using FlatFact = GenericFact<HeadVar, InternedSymbol>;
using FlatAction = GenericAction<HeadVar, InternedSymbol>;

class Annotator {
 public:
  Annotator(const SortAssignment& assignment, const TypeEnvironment& env) : assignment_(assignment), env_(env) {}
  ResolvedExpr expression(const FlatExpr& e);
  ResolvedFact fact(const FlatFact& f);
  std::expected<ResolvedAction, TypeError> action(const FlatAction& a);
  std::expected<std::vector<ResolvedAction>, TypeError> actions(std::span<const FlatAction> actions);

 private:
  SortRef sort_of_var(InternedSymbol name) const;
  CallHead resolve(InternedSymbol head, const std::vector<SortRef>& sorts);

  const SortAssignment& assignment_;
  const TypeEnvironment& env_;
  // Resolutions already made in this annotation: the environment does not change meanwhile.
  absl::flat_hash_map<std::vector<InternedSymbol>, CallHead> memo_;
};

}  // namespace talvoro::egraph
