// The differential ring of one Risch–Norman attempt: Q(x, θ1…θm, ℓ1…ℓk) with exponential
// generators θj = exp(s_j) on a Z-basis of the lattice of the integrand's exponential arguments
// and the integrand's logarithms ℓi = log(u_i) as generators, certified algebraically
// independent, with the derivation dt_i/dx = P_i/D.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "integrate/norman.hpp"
#include "kernel/number.hpp"
#include "poly/multipoly.hpp"
#include "poly/rational_function.hpp"

namespace talvoro::integ {

// Declares the data and the steps by which an antiderivative is sought as a ring element plus
// logarithms with unknown rational coefficients. The ring fixes the generators and their
// derivation, and expressions are rewritten as rational functions over it. From the ring and the
// polynomials A and B comes an ansatz basis, then its columns, then polynomials without
// denominators, then a sparse linear system. The solution goes back to the same columns for
// assembly. Steps that can fail return an expected or an optional, to be checked before the next
// stage.
enum class GeneratorKind : std::uint8_t { Exp = 0, Log = 1 };

struct ExpLogRing {
  IdList gens;
  std::vector<GeneratorKind> kinds;
  MultiPoly denominator;
  // With one shared denominator D, the derivative of a polynomial p is Σ P_i·∂p/∂t_i over D. For
  // the generators x, exp(x²) and log x, D = x and the numerators are x, 2x²·exp(x²) and 1.
  std::vector<MultiPoly> derivative_numerators;
  IdList atoms;
  // A Z-basis makes each exponential a product of integer powers of the generators: the arguments
  // x/2 and x/3 span the multiples of x/6, so with θ = exp(x/6) they become θ³ and θ².
  std::vector<std::vector<BigInt>> basis;
  std::vector<std::size_t> pivot_columns;
  BigInt scale;
};

template <class T>
using NormanResult = std::expected<T, NormanError>;

NormanResult<ExpLogRing> build_exp_log_ring(const ExprPool& pool, ExprId f, ExprId x);
MultiPoly derivation_numerator(const ExpLogRing& ring, const MultiPoly& p);
NormanResult<RationalFunction> expr_to_ring(const ExpLogRing& ring, const ExprPool& pool, ExprId e, std::uint32_t depth);
NormanResult<RationalFunction> exp_to_ring(const ExpLogRing& ring, const ExprPool& pool, ExprId a);
std::optional<std::vector<std::pair<ExprId, BigRat>>> split_exp_argument(const ExprPool& pool, ExprId a);
NormanResult<RationalFunction> ring_derivative_of(const ExpLogRing& ring, const ExprPool& pool, ExprId e, ExprId x);
RationalFunction ring_one(const IdList& vars);
MultiPoly ring_monomial(const IdList& vars, const ExpVec& exps);
NormanResult<RationalFunction> ring_from_numerator(const IdList& vars, MultiPoly p);
NormanResult<RationalFunction> ring_pow(const IdList& vars, RationalFunction r, std::int64_t n);
std::optional<MultiPoly> multipoly_lcm(const MultiPoly& a, const MultiPoly& b);
std::optional<NormanError> check_log_independence(const ExpLogRing& ring, const ExprPool& pool, const IdList& log_args,
                                                  std::size_t m);
std::uint32_t multipoly_degree_in(const MultiPoly& p, std::size_t i);

// --- the ansatz and its system ---
struct AnsatzBasis {
  std::vector<ExpVec> monomials;
  std::vector<MultiPoly> log_arguments;
};
struct AnsatzColumn {
  MultiPoly numerator;
  std::optional<ExpVec> monomial;
  std::optional<MultiPoly> log_argument;
  std::optional<MultiPoly> own_denominator;
};
struct SparseRow {
  // Pairs of column index and coefficient: 2·c0 − c3 = 5 is held as (0, 2), (3, −1) with rhs 5.
  std::vector<std::pair<std::size_t, BigRat>> entries;
  BigRat rhs;
};
struct SparseSystem {
  std::vector<SparseRow> rows;
  // Kept apart from the rows because a column that no equation mentions leaves no trace in the
  // sparse entries, yet it is still an unknown.
  std::size_t column_count = 0;
};
struct ClearedSystem {
  std::vector<MultiPoly> columns;
  MultiPoly rhs;
};

NormanResult<AnsatzBasis> build_ansatz_basis(const ExpLogRing& ring, const MultiPoly& A, const MultiPoly& B);
void add_log_candidate(std::vector<MultiPoly>& list, const MultiPoly& p);
// Nothing when cancellation or the budget stops the construction (one check per column).
std::optional<std::pair<std::vector<AnsatzColumn>, MultiPoly>> build_ansatz_columns(const MultiPoly& B,
                                                                                     const ExpLogRing& ring,
                                                                                     const AnsatzBasis& basis);
NormanResult<ClearedSystem> clear_denominators(const MultiPoly& monomial_denominator,
                                              const std::vector<AnsatzColumn>& columns, const MultiPoly& A,
                                              const MultiPoly& B);
NormanResult<SparseSystem> build_linear_system(const ClearedSystem& cleared);

// NoSolution is a statement about the system itself, while GaveUp and Stopped leave open whether a
// solution exists.
enum class SparseSolveFailure : std::uint8_t { NoSolution, GaveUp, Stopped };
// One budget check per row reduction; a stop is Stopped.
std::expected<std::vector<BigRat>, SparseSolveFailure> solve_sparse_rational(const SparseSystem& system);
ExprId assemble_antiderivative(const ExpLogRing& ring, const std::vector<AnsatzColumn>& columns,
                               const std::vector<BigRat>& solution, const MultiPoly& B, const ExprPool& pool);

}  // namespace talvoro::integ
