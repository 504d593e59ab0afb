// The result classes of solving: RegularChain, CertifiedSolution and DiophantineSolution.
// Immutable after creation; each keeps its ExprPool object alive. No Python constructor.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/ref.hpp"
#include "kernel/expr.hpp"

namespace talvoro {
struct RegularChain;
struct CertifiedSolution;
}  // namespace talvoro

namespace talvoro::py {

using bind::PyRef;

// The Python objects of a Diophantine answer, as the producing binding made them.
struct DiophantineSolutionData {
  std::string kind;
  std::optional<std::vector<PyRef>> parametric;
  std::optional<PyRef> parameter;
  std::optional<std::vector<std::vector<PyRef>>> points;
  std::optional<PyRef> pell_d, pell_n;
  std::optional<std::pair<PyRef, PyRef>> fundamental, pell_particular, pell_unit;
};

PyRef new_regular_chain(RegularChain chain, IdList vars, const PyRef& pool);
PyRef new_certified_solution(CertifiedSolution solution, IdList vars, const PyRef& pool);
PyRef new_diophantine_solution(DiophantineSolutionData data);

}  // namespace talvoro::py
