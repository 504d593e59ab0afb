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

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// ---------------------------------------------------------------- contexts and facts

// "assumption contradicts the current context" (E-SIMPLIFY-001): refine refused a predicate.
struct AssumptionError {
  std::string message() const { return "assumption contradicts the current context"; }
  std::string_view code() const noexcept { return "E-SIMPLIFY-001"; }
  std::optional<std::string_view> remediation() const noexcept {
    return "remove the conflicting refinement or create a separate AssumptionContext";
  }
};

// Adds `predicate` to the context unless the satisfiability procedure proves the conjunction
// of all predicates (the new one last) unsatisfiable; true means contradiction (nothing was
// changed). An accepted predicate appends the facts derived from it that are not stored yet.
bool refine_assumptions(AssumptionContext& context, ExprId predicate, const ExprPool& pool);
// True when the context holds Positive(expr), or expr is a symbol of domain Positive.
bool context_is_positive(const AssumptionContext& context, ExprId expr, const ExprPool& pool);

// The facts one predicate implies: 0 < b and a > 0 give Positive; a ≠ 0 and 0 ≠ b give
// NonZero; And gives its operands' facts in order; everything else nothing.
std::vector<Fact> derive_facts(ExprId predicate, const ExprPool& pool);
// The Integer 0 or a Rational equal to 0 (a Float zero is not one).
bool is_exact_zero(ExprId expr, const ExprPool& pool);
// Appends Positive and NonZero facts of the Positive symbols and NonZero facts of the NonZero
// symbols in `expr`, each unless already in `facts`. No recursion: any depth is fine.
void collect_domain_facts(const ExprPool& pool, ExprId expr, std::vector<Fact>& facts);

// ---------------------------------------------------------------- signs

// A sign verdict: a Sign, or nothing for Unknown (stored as the byte 255 where a byte is used).
enum class Sign : std::uint8_t { Negative = 0, Zero = 1, Positive = 2 };
using SignVerdict = std::optional<Sign>;
inline constexpr std::uint8_t kUnknownSignByte = 255;

// The sign that one predicate says `target` has (Lt/Gt/Eq against an exact zero, through And).
SignVerdict sign_from_predicate(ExprId predicate, ExprId target, const ExprPool& pool);
// The first verdict of the ambient predicates of `pool`, innermost frame first.
SignVerdict with_ambient_facts(const ExprPool& pool, ExprId expr);
// symbol = number bindings of the ambient Eq predicates of `pool`, outermost frame first.
std::vector<std::pair<ExprId, ExprId>> ambient_symbol_values(const ExprPool& pool);
// The cheap three-valued sign from structure, symbol domains and the ambient predicates;
// Unknown beyond 24 levels. Callers pass depth 0.
SignVerdict structural_sign(ExprId expr, const ExprPool& pool, std::uint32_t depth);

// ---------------------------------------------------------------- satisfiability

// What refine needs of a satisfiability procedure: only Unsat refutes.
enum class SatAnswer : std::uint8_t { Sat = 0, Unsat = 1, Unknown = 2 };
using SatisfiableFn = SatAnswer (*)(ExprId formula, const ExprPool& pool);
// The procedure refine calls; the logic module registers it at start-up. Without one every
// predicate is accepted.
void set_satisfiable_hook(SatisfiableFn fn) noexcept;

}  // namespace talvoro
