// Risch differential equations with coefficients in K(x), K = Q(α) a number field, by
// undetermined coefficients: y' + f·y = g for a polynomial f over K, and the search for a
// constant c in K that makes y' + c·(d+1)·C/E = A/B solvable in K(x).
//
// Each solver bounds the denominator and the degree of y, solves the linear system of the
// coefficients exactly over K and checks the candidate by substitution. The verdict is three-
// valued: NoSolution only for an inconsistent system (no solution within complete bounds);
// Undecided for a stop (cancellation, the budget), a failed field operation, a system above
// kNfRdeMaxUnknowns unknowns, malformed input or a failed check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "risch/number_field.hpp"
#include "risch/rde_error.hpp"

namespace talvoro {

inline constexpr std::size_t kNfRdeMaxUnknowns = 512;

struct NfRdeResult {
  RdeVerdict verdict;
  NfPoly num, den;  // when Solved: y = num/den, den monic, coprime to num; zero is [] over [1]
};
NfRdeResult solve_rde_over_k(const NfCtx& field, const NfPoly& f, const NfPoly& g_num, const NfPoly& g_den);

struct RdeConstOutcome {
  // Found: c (the zero element for c = 0) makes the equation solvable. NoTerm: (d+1)·C/E is
  // zero or has a zero denominator. Unsolvable: no c and y within the bounds. Undecided: see
  // the header comment (a zero B included).
  enum class Kind : std::uint8_t { Found, NoTerm, Unsolvable, Undecided };
  Kind kind;
  RatUniPoly c;
};
RdeConstOutcome solve_rde_with_constant_k(const NfCtx& field, const NfPoly& a, const NfPoly& b, const NfPoly& c,
                                          const NfPoly& e, std::int64_t d);

struct NfLinearSolution {
  RdeVerdict verdict;           // NoSolution for an inconsistent system
  std::vector<RatUniPoly> x;    // n elements when Solved; free unknowns 0
};
// Σ_j rows[i][j]·x_j = rhs[i] over K by Gauss–Jordan elimination with the first non-zero pivot,
// one cancellation poll and budget tick per column; Undecided when stopped or above
// kNfRdeMaxUnknowns unknowns.
NfLinearSolution rde_linear_solve_k(const NfCtx& field, std::vector<std::vector<RatUniPoly>> rows,
                                    std::vector<RatUniPoly> rhs, std::size_t n);

}  // namespace talvoro
