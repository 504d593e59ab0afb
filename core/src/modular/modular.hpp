// Building blocks of modular algorithms on sparse integer polynomials: primes of one machine
// word, residues, lucky primes, rational reconstruction, sparse polynomials over F_p and the
// Chinese-remainder lifting of their images back to integer coefficients.
//
// Sparse polynomials here use the exponent vectors of MultiPoly: one unsigned 32-bit exponent
// per variable, trailing zeros never stored (the constant monomial is the empty vector), maps
// ordered lexicographically with the first variable most significant.
//
// Nothing here keeps state between calls.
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


#include "flint/exp_vec.hpp"
#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {


class ModularError {
 public:
  enum class Kind : std::uint8_t {
    InvalidModulus = 0,        // E-MOD-001, carries the modulus
    IncompatibleImages = 1,    // E-MOD-002
    NoImages = 2,              // E-MOD-003
    ReconstructionFailed = 3,  // E-MOD-004
  };

  static ModularError invalid_modulus(std::uint64_t p) noexcept { return {Kind::InvalidModulus, p}; }
  static ModularError incompatible_images() noexcept { return {Kind::IncompatibleImages, 0}; }
  static ModularError no_images() noexcept { return {Kind::NoImages, 0}; }
  static ModularError reconstruction_failed() noexcept { return {Kind::ReconstructionFailed, 0}; }

  Kind kind() const noexcept { return kind_; }
  // The modulus of InvalidModulus; 0 otherwise.
  std::uint64_t modulus() const noexcept { return modulus_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const ModularError&, const ModularError&) = default;

 private:
  ModularError(Kind k, std::uint64_t p) noexcept : kind_(k), modulus_(p) {}
  Kind kind_;
  std::uint64_t modulus_;
};

// A sparse polynomial over F_p: every stored coefficient c has 1 <= c < p; the zero
// polynomial has no terms.
struct MultiPolyFp {
  std::vector<ExprId> vars;
  std::uint64_t modulus = 0;
  std::map<ExpVec, std::uint64_t> terms;
};

// One modular image for lifting: the polynomial and the prime it is combined under, which
// must be the polynomial's own modulus.
struct ModularImage {
  MultiPolyFp poly;
  std::uint64_t prime = 0;
};

// The integer polynomial that lift_crt rebuilds: variables and non-zero coefficients.
struct LiftedPoly {
  std::vector<ExprId> vars;
  std::map<ExpVec, BigInt> terms;
};

// Whether n is prime (deterministic on every 64-bit word).
bool is_prime_u64(std::uint64_t n) noexcept;

// x mod p in [1, p), or nothing when p divides x. p must not be 0.
std::optional<std::uint64_t> residue_u64(const BigInt& x, std::uint64_t p);

// The sparse polynomial with the given terms reduced modulo the prime p (zero residues
// dropped), over `vars`. InvalidModulus when p is not a prime.
std::expected<MultiPolyFp, ModularError> reduce_terms_mod_p(std::span<const ExprId> vars,
                                                            const std::map<ExpVec, BigInt>& terms, std::uint64_t p);

// 2^d · Σ|c|, d the largest total degree of a term; 1 for no terms.
BigInt mignotte_bound_of_terms(const std::map<ExpVec, BigInt>& terms);

// The least prime in 2 .. 1000000 that is not in `used` and does not divide `avoid` (0: no
// constraint; the sign of avoid does not matter). None qualifying is a fatal assertion.
std::uint64_t select_lucky_prime(const BigInt& avoid, std::span<const std::uint64_t> used);

// A fraction a/b with a ≡ n·b (mod m), b > 0, |a| and b at most floor(sqrt(floor(m/2))) and
// b invertible modulo m, found by the half extended Euclidean algorithm; nothing when m <= 1
// or no such fraction comes out. n ≡ 0 gives 0/1. The Euclidean steps tick the budget and
// poll cancellation; a stop also gives nothing, with the budget's error parked on the thread
// (the pending slot, emptied on entry).
std::optional<std::pair<BigInt, BigInt>> rational_reconstruction(const BigInt& n, const BigInt& m);

// The integer polynomial whose coefficients are congruent to every image's coefficient
// (0 where an image lacks the term) modulo its prime, in the symmetric range (-M/2, M/2] of
// the product M of the distinct moduli. NoImages for none; IncompatibleImages when the
// variable lists differ, when an image's modulus is not the prime it is paired with, or when
// two images disagree modulo a common factor of their primes (a prime given twice with
// different images); InvalidModulus for a prime 0. The combination steps tick the budget and
// poll cancellation; a stop gives ReconstructionFailed with the budget's error parked on the
// thread (the pending slot, emptied on entry).
std::expected<LiftedPoly, ModularError> lift_crt(std::span<const ModularImage> images);

}  // namespace talvoro
