// Values of P-recursive sequences and of binomial coefficients modulo a prime power p^k,
// computed in machine words without forming the integers.
//
// A sequence is given by a_0(n)·S(n) + … + a_J(n)·S(n+J) = b(n) with integer polynomial
// coefficients and its J initial values. It is run forwards modulo p^K, where the working
// precision K = k + (the p-adic valuations of a_J at the singular steps) is fixed beforehand
// by a scan, so that the division by a_J(n) at a singular step (p | a_J(n)) loses digits the
// pass can afford; every answer is exact modulo p^k. binomial_mod splits a! into its power of
// p and its p-free part, the latter evaluated level by level from a polynomial table.
//
// Arithmetic is on 64-bit words modulo at most 2^62 (FLINT's n_mulmod2_preinv). The scan and
// the forward pass poll cancellation and tick the thread's budget once per block of 1024 steps,
// binomial_mod once per level; a stop parks its BudgetError on the thread and ends the call with
// WorkLimitExceeded, which the bindings replace by the parked error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

class HolonomicModularError {
 public:
  enum class Kind : std::uint8_t { UnsupportedModulus = 0, NotPAdicallyDetermined = 1, WorkLimitExceeded = 2, InvalidInput = 3 };
  HolonomicModularError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
  friend bool operator==(const HolonomicModularError&, const HolonomicModularError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

struct ModularEvaluation {
  std::vector<std::uint64_t> residues;
  std::vector<std::int64_t> singular_indices;  // the first 64
  std::uint64_t prime = 0;
  std::uint64_t modulus = 0;
  std::uint64_t n_singular = 0;
  std::uint64_t steps = 0;
  std::uint32_t precision = 0;
  std::uint32_t working_precision = 0;
};

class ModularRecurrence {
 public:
  // Validates the record: at least two coefficient polynomials, none empty, a_J not zero,
  // exactly J initial values (numerator, denominator) with non-zero denominators.
  static std::expected<ModularRecurrence, HolonomicModularError> make(
      std::vector<std::vector<BigInt>> coeffs, std::vector<BigInt> rhs,
      std::vector<std::pair<BigInt, BigInt>> initial, std::int64_t start);

  const std::vector<std::vector<BigInt>>& coeffs() const noexcept { return coeffs_; }
  const std::vector<BigInt>& rhs() const noexcept { return rhs_; }
  const std::vector<BigRat>& initial() const noexcept { return initial_; }
  std::int64_t start() const noexcept { return start_; }
  std::uint64_t order() const noexcept { return coeffs_.size() - 1; }
  // The largest length − 1 of the coefficient lists and the right-hand side (0 for empty ones).
  std::uint64_t degree() const noexcept;

  // Residues of S(t) mod p^k for strictly increasing targets, from one forward pass.
  std::expected<ModularEvaluation, HolonomicModularError> evaluate_mod(const std::vector<std::int64_t>& targets,
                                                                       std::uint64_t p, std::uint32_t k) const;
  std::expected<std::uint64_t, HolonomicModularError> value_mod(std::int64_t n, std::uint64_t p,
                                                                std::uint32_t k) const;

 private:
  std::vector<std::vector<BigInt>> coeffs_;
  std::vector<BigInt> rhs_;
  std::vector<BigRat> initial_;
  std::int64_t start_ = 0;
};

// C(a, b) mod p^k (0 for b < 0 or b > a).
std::expected<std::uint64_t, HolonomicModularError> binomial_mod(std::uint64_t a, __int128 b, std::uint64_t p,
                                                                 std::uint32_t k);
inline std::expected<std::uint64_t, HolonomicModularError> binomial_mod_prime_power(std::uint64_t a, __int128 b,
                                                                                    std::uint64_t p, std::uint32_t k) {
  return binomial_mod(a, b, p, k);
}

enum class PrimePowerCaller : std::uint8_t { Recurrence, Binomial };
// p^k, or UnsupportedModulus (k = 0, p not prime, p^k > 2^62).
std::expected<std::uint64_t, HolonomicModularError> check_prime_power(std::uint64_t p, std::uint32_t k,
                                                                      PrimePowerCaller caller);
HolonomicModularError binomial_pfree_error(std::uint64_t p, std::uint32_t k, std::uint64_t a, __int128 b);
HolonomicModularError modular_working_modulus_error(std::uint64_t singular, std::uint64_t total, std::uint32_t k,
                                                    std::uint64_t p, std::uint64_t big_k);

// The words of the evaluator: the inverse of x mod m (none unless gcd(x, m) = 1) and x^e mod m.
std::optional<std::uint64_t> inverse_mod(std::uint64_t x, std::uint64_t m);
std::uint64_t pow_mod(std::uint64_t x, std::uint64_t e, std::uint64_t m);

// The p-free factorial table of binomial_mod: Q(x) = Π_{i=1}^{p−1} (p·x + i) mod (q, x^k).
struct PFreeFactorialTable {
  std::vector<std::uint64_t> q_coeffs;
  std::uint64_t p = 0;
  std::uint64_t q = 0;
  std::uint64_t delta = 0;
  std::uint32_t k = 0;
  // None after a stop (parked).
  static std::optional<PFreeFactorialTable> make(std::uint64_t p, std::uint32_t k, std::uint64_t q);
};
// The product of the integers in 1 .. n not divisible by p, mod q; none after a stop.
std::optional<std::uint64_t> factorial_pfree_mod(const PFreeFactorialTable& table, std::uint64_t n);

}  // namespace talvoro
