// Assumption contexts and the calling thread's ambient assumption stack.
//
// An AssumptionContext is what an assumption scope knows: the predicates asserted in it, in
// the order given, and the facts derived from them (never two equal facts). The context does
// not hold its pool; whoever owns the context owns the pool too.
//
// The ambient stack lets an assumption scope reach engines on the same thread without being
// passed around: push_ambient_assumptions appends a frame holding copies of the context's
// predicates and facts, taken at the push (later growth of the context does not reach a
// pushed frame), and the identity of its pool. A frame refers to its pool without owning it:
// whoever pushes must keep the pool alive until the matching pop. Readers look only at
// frames of the pool they work in, so scopes of different pools stack without interfering.
//
// Each thread has its own stack, created empty on first use and destroyed with the thread.
#pragma once

#include <span>
#include <vector>

#include "assume/fact.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct AssumptionContext {
  IdList predicates;        // asserted predicate expressions, in order; duplicates stay
  std::vector<Fact> facts;  // derived facts, in order of derivation, without duplicates
};

struct AmbientFrame {
  IdList predicates;
  std::vector<Fact> facts;
  const ExprPool* pool = nullptr;  // compared by identity only, never followed
};

// Appends a frame with copies of the context's predicates and facts for `pool`.
void push_ambient_assumptions(const AssumptionContext& context, const ExprPool& pool);
// Removes the innermost frame; does nothing on an empty stack.
void pop_ambient_assumptions() noexcept;
// The calling thread's frames, outermost first. Valid until the next push or pop.
std::span<const AmbientFrame> ambient_frames() noexcept;

}  // namespace talvoro
