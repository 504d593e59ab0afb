// Triangular decomposition into regular chains read off a lexicographic Groebner basis.
//
// triangularize computes the lex basis of the equations, takes for every variable the basis
// element of lowest degree whose main variable it is (the variable of the smallest slot that
// occurs: vars[0] > vars[1] > … in the lex order), and, when the polynomial in the last variable
// alone factors over the integers, splits the chain into one component per distinct
// irreducible factor. Every component is checked to generate an ideal that contains the whole
// lex basis; one that does not would describe a larger solution set than the input, and the
// call is refused (TriangularizeRefusal, parked in the thread's refusal slot) rather than
// returning an under-determined chain. No splitting on the initials is attempted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/gbpoly.hpp"
#include "poly/monomial_order.hpp"
#include "solve/solver_error.hpp"

namespace talvoro {

class ExprPool;

// At most one polynomial per main variable, in slot order, each monic under lex.
struct RegularChain {
  std::vector<GbPoly> polys;
  std::size_t n_vars = 0;
};

// The refusal of a component whose ideal misses a generator of the lex basis.
struct TriangularizeRefusal {
  std::uint64_t basis_len = 0;
  std::uint64_t chain_len = 0;
  std::string message() const;
  std::string_view code() const noexcept { return "E-SOLVE-004"; }
  std::optional<std::string_view> remediation() const noexcept;
};

// On a refusal the error is NotPolynomial carrying the refusal's message and the refusal slot
// holds the counts; a stop is Stopped.
std::expected<std::vector<RegularChain>, SolverError> triangularize(const ExprPool& pool,
                                                                    std::span<const ExprId> equations,
                                                                    std::span<const ExprId> vars);

// The refusal of the last triangularize on this thread, leaving the slot empty.
std::optional<TriangularizeRefusal> take_triangularize_refusal();

// For every polynomial in order that is not constant: its main variable and degree there; the
// first polynomial of the lowest degree per main variable, made monic under `order`.
RegularChain extract_triangular_set(std::span<const GbPoly> polys, std::size_t n_vars, MonomialOrder order);

}  // namespace talvoro
