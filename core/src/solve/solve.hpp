// The symbolic solver of polynomial and rational systems.
//
// solve clears denominators, computes the lexicographic Groebner basis of the numerators over
// the solve variables followed by the parameters (every other symbol of the equations),
// back-substitutes (solve/back_substitute.hpp) and checks the candidates (solve/verify.hpp);
// when that decides nothing it retries with the triangular set of the basis, and otherwise
// returns the basis itself with every guard recorded as a side condition. A system with
// parameters that is linear in the unknowns, square or not, is reduced by elimination instead
// (solve/linear_param.hpp): one solution, its reduced row-echelon form as the basis, or no
// solution, with the factors of the minors it rests on as conditions. A linear system whose
// coefficients are numbers is read into an integer matrix and reduced by the matrix module's
// certified modular row echelon form (solve/linear_numbers.hpp), with the same three outcomes
// and the same answers as the Groebner route. It empties and fills
// the calling thread's side-condition register and undefined-equation slot
// (solve/solver_error.hpp), so they describe the most recent solve on the thread, also when it
// failed. Solutions without parameters are built structurally, never simplified, and checked in
// balls. With parameters, the back-substitution and the check run in exact arithmetic over the
// parameters (solve/param_backsub.hpp): a returned solution satisfies every equation wherever
// the recorded side conditions hold, and a basis element in the parameters alone answers
// NoSolutions under the condition that it is non-zero. A candidate with a value outside the
// domain of its unknown (solve/domains.hpp: real unless declared otherwise) is not a solution;
// one whose membership is undecided is kept with that membership as a side condition. A system
// that no conversion reads because its coefficients hold functions of the parameters or numbers
// (|a|, e^a, √2) is solved with a fresh symbol for each such coefficient (solve.cpp).
#pragma once

#include <span>
#include <variant>
#include <vector>

#include "groebner/basis.hpp"
#include "kernel/expr.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

struct SolveOutcome {
  // One tuple per solution, entry i the value of vars[i]; possibly none.
  struct Solutions {
    std::vector<IdList> tuples;
  };
  // The lex basis over vars followed by the parameters, when no finite list was produced.
  struct Ideal {
    GroebnerBasis basis;
  };
  struct NoSolutions {};
  std::variant<Solutions, Ideal, NoSolutions> value;
};

std::expected<SolveOutcome, SolverError> solve(const ExprPool& pool, std::span<const ExprId> equations,
                                               std::span<const ExprId> vars);

// The symbols of the equations (through every node kind) that are not among vars, once each,
// in ascending id order.
IdList parameter_symbols(const ExprPool& pool, std::span<const ExprId> equations, std::span<const ExprId> vars);

}  // namespace talvoro
