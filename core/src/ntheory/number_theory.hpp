// Integer number theory on decimal text: primality, factorisation, next prime, Euler's φ,
// Jacobi symbols, modular roots and discrete logarithms.
//
// Integer arguments arrive as decimal text so that integers of any size pass unchanged, and
// large results go back as decimal text. The arithmetic is FLINT's. Argument checks run in a
// fixed order per function; the first failing check decides the error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class NumberTheoryError {
 public:
  enum class Kind : std::uint8_t {
    InvalidInput = 0,           // E-NT-001, carries its message
    ArgumentOutOfRange = 1,     // E-NT-002, carries its message
    NoSolution = 2,             // E-NT-003
    NonPrimeModulus = 3,        // E-NT-004
    UnsupportedRootDegree = 4,  // E-NT-005
  };

  static NumberTheoryError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message)}; }
  static NumberTheoryError out_of_range(std::string message) { return {Kind::ArgumentOutOfRange, std::move(message)}; }
  static NumberTheoryError no_solution() { return {Kind::NoSolution, {}}; }
  static NumberTheoryError non_prime_modulus() { return {Kind::NonPrimeModulus, {}}; }
  static NumberTheoryError unsupported_root_degree() { return {Kind::UnsupportedRootDegree, {}}; }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const NumberTheoryError&, const NumberTheoryError&) = default;

 private:
  NumberTheoryError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

// The error of the integer functions that also stop on the budget or refuse by a work cap.
class ArithmeticError {
 public:
  struct WorkCap {
    std::string what;
    std::uint64_t limit;
    friend bool operator==(const WorkCap&, const WorkCap&) = default;
  };
  using Variant = std::variant<WorkCap, NumberTheoryError, BudgetError>;

  ArithmeticError(WorkCap v) : v_(std::move(v)) {}                // NOLINT: a variant is an error
  ArithmeticError(NumberTheoryError v) : v_(std::move(v)) {}      // NOLINT
  ArithmeticError(BudgetError v) : v_(std::move(v)) {}            // NOLINT
  ArithmeticError(const BudgetTimeError& v) : v_(BudgetError(v)) {}  // NOLINT

  const Variant& value() const noexcept { return v_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const ArithmeticError&, const ArithmeticError&) = default;

 private:
  Variant v_;
};

// A sign (-1 or 1) and the (prime, exponent) pairs, primes ascending, each once.
struct IntegerFactorization {
  std::int32_t sign = 1;
  std::vector<std::pair<std::string, std::uint64_t>> factors;
};

// Decimal integer text: Unicode white space around it, then an optional sign with ASCII
// blanks before and after it, then digits; after the first digit ASCII blanks and "_" are
// skipped. InvalidInput "invalid decimal integer string" otherwise.
std::expected<BigInt, NumberTheoryError> parse_decimal_integer(std::string_view text);

// The number-theory functions that prove primality do so above two words with the checkpointed
// proofs of ntheory/primality_proof.hpp, after trial division and the strong probable-prime test
// to base 2; their loops tick the budget and poll cancellation, and a stop is the budget error.
// A number the Jacobi-sum test can neither prove nor rule out is ArgumentOutOfRange. The
// factorisers still check FLINT's table of trial primes against the memory budget, the address
// space and physical memory (E-BUDGET-004, -005, -006) before they call FLINT.
std::expected<bool, ArithmeticError> isprime_decimal(std::string_view n);
// The least prime above n (probable primes, then proved when `proved`), one candidate per
// checkpoint.
std::expected<std::string, ArithmeticError> nextprime_decimal(std::string_view n, bool proved);
// Euler's φ from factorint_decimal's factorisation.
std::expected<std::string, ArithmeticError> totient_decimal(std::string_view n);
std::expected<std::int32_t, NumberTheoryError> jacobi_symbol(std::string_view a, std::string_view n);
// A k-th root of a modulo the prime p: the square root for k = 2, else a^(k^-1 mod (p-1)).
std::expected<std::string, ArithmeticError> nthroot_mod_decimal(std::string_view a, std::uint64_t k,
                                                                 std::string_view p);
// The smallest e >= 0 with base^e ≡ residue (mod m), m prime. A search of a large group ticks
// the budget and polls cancellation; a stop is the budget error.
std::expected<std::string, ArithmeticError> discrete_log_decimal(std::string_view residue, std::string_view base,
                                                                 std::string_view m);
// The complete factorisation (FLINT's fmpz_factor).
std::expected<IntegerFactorization, ArithmeticError> factor_integer(std::string_view n);
// The primes of |n| ascending with their exponents (n ≠ 0): factor_integer for numbers of at most
// 120 bits (milliseconds); larger ones are factored in short steps with checkpoints: trial
// division, checkpointed primality proofs, perfect powers, then elliptic curves and the
// quadratic sieve of ntheory/integer_split.hpp. The answers are those of factor_integer.
std::expected<std::vector<std::pair<BigInt, std::uint64_t>>, ArithmeticError> factor_integer_stepwise(const BigInt& n);
// factor_integer_stepwise on decimal text, with the sign of n.
std::expected<IntegerFactorization, ArithmeticError> factorint_decimal(std::string_view n);

// Whether the truncated remainder of v by 2 is non-zero.
bool is_odd(const BigInt& v) noexcept;

// The inverse of a modulo m in [0, m): nothing when m <= 0 or gcd(a, m) != 1; 0 when m = 1.
std::optional<BigInt> integer_mod_inverse(const BigInt& a, const BigInt& m);

}  // namespace talvoro
