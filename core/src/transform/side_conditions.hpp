// The hypotheses of the table-driven transforms and the per-thread transform register.
//
// A transform rule may hold only under a hypothesis about a symbolic parameter (a shift a ≥ 0,
// a rate a > 0, two poles distinct). The transform does not refuse such an input: it answers
// and records the hypothesis as a Fact in the call's SideConditions, and on success moves the
// list into the calling thread's register, which transform_side_conditions() reads back.
//
// Every push first asks whether the fact already holds (a non-zero number, a symbol declared
// Positive, an even power of a real quantity) and records nothing then. The decision procedures
// are deliberately conservative: a false "holds" would hide a hypothesis, a false "does not
// hold" only records one too many.
//
// The register is thread-local, holds ids of the pool of the call that recorded them, and is
// never accessed re-entrantly.
#pragma once

#include <optional>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/fact.hpp"
#include "kernel/number.hpp"
#include "matrix/zero_test.hpp"  // rational_literal: the value of an Integer or Rational node

namespace talvoro {

class ExprPool;

// The ordered, duplicate-free list of facts that one transform call assumed, in the order in
// which they were first pushed.
class SideConditions {
 public:
  // Appends `f` unless an equal fact is present.
  void append_unique(const Fact& f);
  bool contains(const Fact& f) const;
  const std::vector<Fact>& facts() const noexcept { return facts_; }
  std::vector<Fact> take() noexcept { return std::move(facts_); }

 private:
  std::vector<Fact> facts_;
};

// Replaces the calling thread's register (an empty list clears it).
void record_transform_side_conditions(std::vector<Fact> facts);
// The thread's list, leaving the register empty.
std::vector<Fact> take_transform_side_conditions();

// Dispatches on the kind: NonZero to push_nonzero, Positive to push_positive, InDomain
// appended unless it already holds.
void push_side_condition(const ExprPool& pool, SideConditions& sc, const Fact& f);
// e ≠ 0, recorded as NonZero of each irreducible factor of e over the integers (the factors of
// positive degree, in the factorisation's order), each skipped when it already holds; e itself
// when e has no symbols or does not convert to a polynomial in them.
void push_nonzero(const ExprPool& pool, SideConditions& sc, ExprId e);
// e > 0; for a real b and an even integer k with |k| ≥ 2, b^k > 0 is recorded as b ≠ 0.
void push_positive(const ExprPool& pool, SideConditions& sc, ExprId e);

// True when recording the fact would say nothing: a literal settles it, or the expression is
// structurally positive, or the domains of its symbols entail it.
bool fact_holds(const ExprPool& pool, const Fact& f);
// Whether `facts` settle kind(e) for kind NonZero or Positive (see side_conditions.cpp).
bool facts_entail(const ExprPool& pool, const std::vector<Fact>& facts, ExprId e, FactKind kind);
// e < 0 follows from the domains of the symbols of e (Positive of the simplified −e holds).
bool is_provably_negative(const ExprPool& pool, ExprId e);

// The Real symbol "pi", positive numbers, and products and rational powers of such.
bool is_structurally_positive(const ExprPool& pool, ExprId e);
// Symbols not of domain Complex, numbers, and sums, products and integer powers of such.
bool is_real_expr(const ExprPool& pool, ExprId e);

}  // namespace talvoro
