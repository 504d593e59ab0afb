// Integer solutions of one polynomial equation in two unknowns.
//
// Three shapes: linear equations a·x + b·y + c = 0 (a family in one integer parameter "_t"),
// a·x² + a·y² + f = 0 (every point of x² + y² = n, from the factorisation of n in the Gaussian
// integers), and a·x² + c·y² + f = 0 with a, c of opposite signs (the Pell-type equation
// X² − D·Y² = N: the fundamental solution, or a particular solution and the fundamental unit, from
// the continued fraction of √D and a search bounded by Nagell's theorem). Everything else is
// refused. All arithmetic is exact (GMP); every search polls cancellation and ticks the budget.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "poly/gbpoly.hpp"

namespace talvoro {

class ExprPool;

struct DiophantineResult {
  struct ParametricLinear {
    IdList values;  // x(t), y(t) in the order of vars
    ExprId parameter = 0;
  };
  struct FinitePoints {
    std::vector<IdList> points;  // Integer nodes [x, y]
  };
  struct PellFundamental {
    ExprId d = 0, x0 = 0, y0 = 0;
  };
  struct PellGeneralized {
    ExprId d = 0, n = 0, x0 = 0, y0 = 0, ux = 0, uy = 0;
  };
  struct NoSolution {};
  std::variant<ParametricLinear, FinitePoints, PellFundamental, PellGeneralized, NoSolution> value;

  // "parametric_linear", "finite", "pell_fundamental", "pell_generalized", "no_solution".
  std::string_view kind() const noexcept;
};

class DiophantineError {
 public:
  struct InvalidEquation {
    std::string text;
  };
  struct NonIntegerCoefficient {};
  struct UnsupportedShape {
    std::string text;
  };
  struct NoIntegerSolution {};
  struct Stopped {
    BudgetError error;
  };
  using Variant = std::variant<InvalidEquation, NonIntegerCoefficient, UnsupportedShape, NoIntegerSolution, Stopped>;

  DiophantineError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget_error() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

using DiophantineOutcome = std::expected<DiophantineResult, DiophantineError>;

DiophantineOutcome diophantine(const ExprPool& pool, ExprId equation, std::span<const ExprId> vars);
// The classifier and the linear solver; poly has integer coefficients over two variables.
DiophantineOutcome classify_and_solve_diophantine(const ExprPool& pool, const GbPoly& poly);

// Every integer point of x² + y² = n, ascending by (x, y); NoSolution when there is none.
DiophantineOutcome solve_sum_of_two_squares(const ExprPool& pool, const BigInt& n);
// One representation n = x² + y² from the factorisation of n in the Gaussian integers, as the
// pairs (min, max) and (max, min) (one pair when equal); [(0, 0)] for 0; empty when the method
// finds none (n < 0, more than 4000 bits, a prime 3 mod 4 to an odd power, an unsplit factor).
std::expected<std::vector<std::pair<BigInt, BigInt>>, BudgetError> two_squares_by_factorisation(const BigInt& n);

// lead·X² − D·Y² = N with lead, D > 0 and N ≠ 0.
DiophantineOutcome solve_pell_type(const ExprPool& pool, const BigInt& lead, const BigInt& d, const BigInt& n);
// The first convergent (h, k) of √D with h² − D·k² = target, within 500,000 convergents.
std::expected<std::optional<std::pair<BigInt, BigInt>>, BudgetError> pell_convergent_search(const BigInt& d,
                                                                                            const BigInt& target);

// gcd(gcd(a, b), c) ≥ 0; n / d when d (≠ 0) divides n; n ≥ 0 and a square.
BigInt gcd3(const BigInt& a, const BigInt& b, const BigInt& c);
std::optional<BigInt> exact_div(const BigInt& n, const BigInt& d);
bool is_perfect_square(const BigInt& n);
// GMP's probable-prime test with 40 rounds ("probably" and "certainly" both count); false for n ≤ 1.
bool is_probable_prime(const BigInt& n);

}  // namespace talvoro
