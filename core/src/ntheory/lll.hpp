// LLL reduction of integer row vectors for an exact rational Lovász factor δ.
//
// The rows returned span the same lattice as the input (every change is an integer row
// operation or a move) and are LLL-reduced in exact rational arithmetic: size-reduced
// (|μ_ij| <= 1/2) and satisfying B_k >= (δ - μ_{k,k-1}^2)·B_{k-1}; the zero vectors of dependent
// rows come first, the rows after them are a basis of the lattice. A floating-point reduction in
// steps (ntheory/lll_steps.hpp: the L² strategy with doubles over exact rows, FLINT's
// floating-point numbers of growing precision where doubles do not settle it, the leading bits
// of long rows first) does the bulk of the work, with a checkpoint at every step; its result is
// certified for δ and 1/2 in floating point with rigorous error bounds (FLINT's check in doubles,
// or balls), polished and checked in integers where that decides nothing, and an exact rational
// LLL takes over when the rows have no columns or the result fails the check.
//
// All of it ticks the thread's budget and polls cancellation: the floating-point reduction at
// every step, the certificate at every row, the exact work at every row of every Gram–Schmidt
// computation and inside the fraction-free recurrences. A stop is reported as IterationLimit
// with the budget's error parked on the thread (budget/budget.hpp's pending slot, emptied when
// a reduction starts), which callers report in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

using IntegerRows = std::vector<std::vector<BigInt>>;

class LatticeError {
 public:
  struct EmptyBasis {
    friend bool operator==(const EmptyBasis&, const EmptyBasis&) = default;
  };
  struct RaggedBasis {
    std::uint64_t row, expected_cols, got_cols;
    friend bool operator==(const RaggedBasis&, const RaggedBasis&) = default;
  };
  struct InvalidDelta {
    BigRat provided;
    friend bool operator==(const InvalidDelta&, const InvalidDelta&) = default;
  };
  struct IterationLimit {
    std::uint64_t iterations;
    friend bool operator==(const IterationLimit&, const IterationLimit&) = default;
  };
  using Variant = std::variant<EmptyBasis, RaggedBasis, InvalidDelta, IterationLimit>;

  LatticeError(Variant v) : v_(std::move(v)) {}  // NOLINT: a variant is an error
  const Variant& value() const noexcept { return v_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const LatticeError&, const LatticeError&) = default;

 private:
  Variant v_;
};

inline constexpr unsigned kLllPolishPasses = 8;
inline constexpr unsigned kLllRoundingBits = 4096;
inline constexpr std::uint64_t kLllMaxSizeReductions = 100000;
inline constexpr std::uint64_t kLllMaxIterations = 2000000;

// The Gram–Schmidt data of n rows: mu[i][j] for j < i (0 elsewhere), the orthogonalised rows
// b*_i and their squared norms B_i.
struct GramSchmidt {
  std::vector<std::vector<BigRat>> mu;
  std::vector<std::vector<BigRat>> bstar;
  std::vector<BigRat> b_norms;
};

std::expected<IntegerRows, LatticeError> lll_reduce(const IntegerRows& rows, const BigRat& delta);
std::expected<IntegerRows, LatticeError> lll_reduce_default(const IntegerRows& rows);
// The exact rational engine alone.
std::expected<IntegerRows, LatticeError> lll_reduce_exact(const IntegerRows& rows, const BigRat& delta);

// Needs at least one row; the column count is that of row 0.
GramSchmidt gram_schmidt(const IntegerRows& rows);
bool is_lll_reduced(const IntegerRows& rows, const BigRat& delta);
bool lovasz_condition(const std::vector<BigRat>& b_norms, const std::vector<std::vector<BigRat>>& mu,
                      const BigRat& delta, std::size_t k);
std::expected<void, LatticeError> check_lll_delta(const BigRat& delta);

// FLINT's LLL (fmpz_lll with δ' = min(max(δ, 0.99), 0.9999), η = 0.51) of linearly
// independent rows; nothing for no rows, rows without columns, or dependent rows.
std::optional<IntegerRows> flint_try_lll(const IntegerRows& rows, double delta);

}  // namespace talvoro
