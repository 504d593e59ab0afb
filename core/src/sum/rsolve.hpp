// The recurrence solver: linear recurrences with constant rational coefficients and a
// polynomial right-hand side, written as one expression in shifted applications f(n + s) of a
// named sequence, solved in closed form (characteristic roots that are rational, or real
// quadratic surds at order 2; a polynomial particular solution at orders 1 and 2; the free
// constants C0, C1, ... fitted to initial values at orders 1 and 2).
//
// Also here: the homogeneous constant-coefficient recurrence of order 1 or 2 given as numbers
// (solve_constant_recurrence, the core of solve_linear_recurrence_homogeneous).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

class ExprPool;

// E-RSOLVE-001 .. 005; every variant but Nonlinear carries a detail text.
class RsolveError {
 public:
  enum class Kind : std::uint8_t { Parse = 0, Nonlinear = 1, NonPolynomialRhs = 2, Unsupported = 3, InitialValues = 4 };
  RsolveError(Kind k, std::string detail = {}) : kind_(k), detail_(std::move(detail)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;
  std::string_view code() const noexcept;
  // The catalogue's text of the variant.
  std::optional<std::string_view> remediation() const noexcept;
  friend bool operator==(const RsolveError&, const RsolveError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

inline constexpr std::uint64_t kRsolveMaxOrder = 4096;

// f(n) + a_1·f(n−1) + … + a_d·f(n−d) = r(n)/c_0 after normalisation.
struct NormalisedRecurrence {
  std::uint64_t order = 0;
  std::vector<BigRat> coefficients;  // c_0 .. c_d; c_j belongs to f(n + s_max − j); c_0 ≠ 0
  std::int64_t max_shift = 0;
  ExprId rhs = 0;                    // r(n) after the shift that makes the highest shift f(n)
  std::vector<BigRat> normalised;    // a_j = c_j / c_0
  RatUniPoly normalised_rhs;         // r(n)/c_0; empty for a homogeneous recurrence
};

struct HomogeneousSolution {
  ExprId solution = 0;
  IdList constants;  // C0, C1, ... in index order
};

std::expected<NormalisedRecurrence, RsolveError> read_recurrence(const ExprPool& pool, ExprId equation, ExprId n,
                                                                 std::string_view seq_name);
std::expected<HomogeneousSolution, RsolveError> homogeneous_solution(const ExprPool& pool,
                                                                     const NormalisedRecurrence& rec, ExprId n);
std::expected<std::pair<ExprId, ExprId>, RsolveError> order2_basis(const ExprPool& pool, const BigRat& c0,
                                                                   const BigRat& c1, const BigRat& c2, ExprId n);
std::expected<ExprId, RsolveError> particular_solution(const ExprPool& pool, const NormalisedRecurrence& rec, ExprId n);
// The solution of the recurrence, fitted to the initial values when given (index -> value, the
// map's ascending order); not simplified a last time.
std::expected<ExprId, RsolveError> rsolve(const ExprPool& pool, ExprId equation, ExprId n, std::string_view seq_name,
                                          const std::optional<std::map<std::int64_t, ExprId>>& initials);

// --- Shared expression operations of the solver -------------------------------------------------

IdList flatten_addends(const ExprPool& pool, ExprId id);
IdList flatten_factors(const ExprPool& pool, ExprId id);
// A Func node of exactly this name occurs (through Add, Mul, Pow and other functions' arguments).
bool mentions_function(const ExprPool& pool, ExprId id, std::string_view name);
// (c1, c0) with id = c1·n + c0 after simplification, for the shapes the solver accepts.
std::optional<std::pair<BigRat, BigRat>> recurrence_affine_in(const ExprPool& pool, ExprId id, ExprId n);
// n replaced by the Integer k, simplified.
ExprId substitute_integer(const ExprPool& pool, ExprId expr, ExprId n, std::int64_t k);
// a·b^(−1), not simplified.
ExprId expr_div(const ExprPool& pool, ExprId a, ExprId b);
// The constant symbols C<from> .. C<to − 1> (domain Real, commutative).
IdList constant_symbols(const ExprPool& pool, std::size_t from, std::size_t to);
// The exact solution of a square system, or none when it is singular (FLINT's fmpq_mat_solve).
std::optional<std::vector<BigRat>> solve_linear_exact(const std::vector<std::vector<BigRat>>& matrix,
                                                      const std::vector<BigRat>& rhs);

// --- Homogeneous recurrences given as numbers (orders 1 and 2) -------------------------------------

// E-REC-001 (an unsupported order) and E-REC-002 (a wrong number of initial values).
class LinearRecurrenceError {
 public:
  enum class Kind : std::uint8_t { UnsupportedOrder = 0, InitialCount = 1 };
  static LinearRecurrenceError unsupported_order(std::uint64_t order) { return {Kind::UnsupportedOrder, order, 0}; }
  static LinearRecurrenceError initial_count(std::uint64_t expected, std::uint64_t got) {
    return {Kind::InitialCount, expected, got};
  }
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
  friend bool operator==(const LinearRecurrenceError&, const LinearRecurrenceError&) = default;

 private:
  LinearRecurrenceError(Kind k, std::uint64_t a, std::uint64_t b) : kind_(k), a_(a), b_(b) {}
  Kind kind_;
  std::uint64_t a_, b_;
};

// The closed form of Σ_i c_i·u(n+i) = 0 (c_0 first) from u(0) (and u(1)).
std::expected<ExprId, LinearRecurrenceError> solve_constant_recurrence(const ExprPool& pool, ExprId n,
                                                                       std::span<const BigRat> coeffs,
                                                                       std::span<const ExprId> initials);

}  // namespace talvoro
