// Satisfiability of predicate expressions, with witnesses.
//
// Two fragments are decided; everything else is Unknown:
//  - propositional formulas: bare symbols (Boolean variables, whatever their domain) and the
//    constants under And, Or and Not, by the Tseitin encoding and a DPLL search, within 4096
//    node visits, 64 symbols and 2,000,000 branching decisions;
//  - Boolean combinations of comparisons of one symbol with a rational constant (x < 3,
//    1/2 <= y), by interval intersection. Disjunctions keep one interval map per alternative
//    (at most 64). This method is incomplete.
// Unsat is the only answer that states unsatisfiability, and it is always a proof; Unknown
// never means unsatisfiable. Two comparisons outside the witness rules, c = x and x ≠ c, take
// part only in proofs of unsatisfiability (3 = x with x ≠ 3 is Unsat); a satisfiable formula
// that needs them is Unknown.
//
// Witnesses respect the symbols' domains: the value of a Positive, NonNegative or NonZero
// symbol lies in its domain; an Integer symbol needs an integer value and a Complex symbol has
// none, and where no such value is chosen the answer is Unknown.
//
// The searches poll cancellation, tick the thread's budget and check memory; a stop parks the
// check's error on the thread (pending_budget_error_slot) and answers Unknown.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "assume/assumptions.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

struct SatResult {
  SatAnswer answer = SatAnswer::Unknown;
  // Sat only: symbol name -> value, "true"/"false" from the propositional method, a rational
  // ("3", "-3/4") from the interval method; possibly empty.
  std::vector<std::pair<std::string, std::string>> witness;
};

// The limits of the propositional method.
inline constexpr std::uint32_t kSatMaxVisits = 4096;
inline constexpr std::uint32_t kSatMaxSymbols = 64;
inline constexpr std::uint64_t kSatMaxDecisions = 2000000;
// The interval method's bound on the alternatives of one subformula.
inline constexpr std::size_t kSatMaxAlternatives = 64;

SatResult satisfiable(ExprId formula, const ExprPool& pool);

// Makes this procedure the one the assumption contexts consult (idempotent). The contexts see
// only the three-way answer; a stop is Unknown to them and leaves the thread's parked budget
// error as it was.
void install_satisfiable_hook() noexcept;

}  // namespace talvoro
