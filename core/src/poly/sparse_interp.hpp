// Sparse interpolation over F_p from black boxes: Ben-Or/Tiwari for one variable, Zippel's
// variable-by-variable algorithm for several.
//
// An oracle returns f(point) mod p; values must already lie in [0, p). Both engines validate
// the prime before any oracle call (InvalidPrime, PrimeTooSmall) and check their answer at
// fresh random points before returning it: a candidate that disagrees with the oracle is an
// error, never a result. Over F_p an oracle only determines exponents modulo p − 1 (x^(p-1) and
// 1 agree away from 0), so Zippel refuses, on its sparse route, degree bounds that do not fit
// below p − 1 and every exponent found above the degree bound; the univariate engine has no
// degree bound and returns exponents in [0, p − 2], checked at 0 as well as at random points.
//
// Long loops tick the thread's budget and poll cancellation; a stop is parked on the thread
// (pending_budget_error_slot, emptied when an engine starts) and the engine returns its own
// error, which the caller replaces by the parked stop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kernel/expr.hpp"
#include "modular/modular.hpp"
#include "poly/fp_arith.hpp"

namespace talvoro {

class SparseInterpError {
 public:
  enum class Kind : std::uint8_t { InvalidPrime = 0, PrimeTooSmall = 1, RootsNotFound = 2, SingularVandermonde = 3 };

  static SparseInterpError invalid_prime(std::uint64_t p) noexcept { return {Kind::InvalidPrime, p, 0}; }
  static SparseInterpError prime_too_small(std::uint64_t p, std::uint64_t t) noexcept { return {Kind::PrimeTooSmall, p, t}; }
  static SparseInterpError roots_not_found() noexcept { return {Kind::RootsNotFound, 0, 0}; }
  static SparseInterpError singular_vandermonde() noexcept { return {Kind::SingularVandermonde, 0, 0}; }

  Kind kind() const noexcept { return kind_; }
  std::uint64_t prime() const noexcept { return prime_; }
  std::uint64_t term_bound() const noexcept { return term_bound_; }

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

  friend bool operator==(const SparseInterpError&, const SparseInterpError&) = default;

 private:
  SparseInterpError(Kind k, std::uint64_t p, std::uint64_t t) noexcept : kind_(k), prime_(p), term_bound_(t) {}
  Kind kind_;
  std::uint64_t prime_;
  std::uint64_t term_bound_;
};

using UniOracle = std::function<std::uint64_t(std::uint64_t)>;
using InterpOracle = std::function<std::uint64_t(std::span<const std::uint64_t>)>;

// The core of Ben-Or/Tiwari on a validated prime: 2T oracle values at 1, ω, ω², …, the
// minimal recurrence (Berlekamp-Massey), the roots of its connection polynomial and their
// discrete logarithms as exponents, then the coefficients from a transposed Vandermonde
// system. Terms in the order of the increasing roots. No verification here.
std::expected<FpTermList, SparseInterpError> ben_or_tiwari(const UniOracle& oracle, std::uint64_t term_bound,
                                                           std::uint64_t prime, std::uint64_t generator,
                                                           std::uint64_t& state);

// Validates the prime, runs ben_or_tiwari with the smallest primitive root and the state
// p·6364136223846793005, and checks the terms at fresh points (0 among them).
std::expected<FpTermList, SparseInterpError> sparse_interp_univariate(const UniOracle& oracle, std::uint64_t term_bound,
                                                                      std::uint64_t prime);

// Zippel's algorithm over `vars` (only their number matters; they are handed to the result):
// at most term_bound terms, degree at most degree_bound in each variable. Seed 0 means
// 16045690984503098046. Up to six attempts, each verified at random points.
std::expected<MultiPolyFp, SparseInterpError> zippel_interpolate(const InterpOracle& oracle, IdList vars,
                                                                 std::uint64_t term_bound, std::uint32_t degree_bound,
                                                                 std::uint64_t prime, std::uint64_t seed);

// zippel_interpolate with a degree bound of its own for each variable (degree_bounds[k] for
// vars[k]): a variable known to occur to a low degree takes that many samples only.
std::expected<MultiPolyFp, SparseInterpError> zippel_interpolate_bounded(const InterpOracle& oracle, IdList vars,
                                                                         std::uint64_t term_bound,
                                                                         std::span<const std::uint32_t> degree_bounds,
                                                                         std::uint64_t prime, std::uint64_t seed);

}  // namespace talvoro
