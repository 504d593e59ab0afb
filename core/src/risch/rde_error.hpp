// The error of the Risch differential-equation solvers, and the three-valued verdict of the
// solvers whose "no solution" is a proof.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvoro {

// What keeps a Risch equation solver from both a solution and a proof that there is none. It
// carries no code: callers turn it into a decline of their own whose text ends with
// " could not be decided: " and rde_error_text.
enum class RdeError : std::uint8_t {
  MalformedInput = 0,        // "malformed input (zero denominator)"
  ResidueSearchCap = 1,      // the integer-residue search of the denominator bound is too large
  AnsatzSizeCap = 2,         // the ansatz exceeds its size cap
  VerificationFailed = 3,    // the candidate failed the exact substitution check
  NoCompleteBound = 4,       // no complete bound for a coupled equation over an extension
  NotProvedIrreducible = 5,  // the generator's minimal polynomial was not proved irreducible
};

// The display text of each variant.
std::string_view rde_error_text(RdeError e) noexcept;

// Solved: the answer satisfies the equation exactly. NoSolution: within the solver's complete
// bounds there is none (a proof). Undecided: the solver stopped (cancellation, the budget, a
// size cap) or a field operation failed; nothing is known.
enum class RdeVerdict : std::uint8_t { Solved, NoSolution, Undecided };

}  // namespace talvoro
