// Exact values of classical integer sequences and arithmetic functions: the Moebius function,
// divisor sums, Euler, Bernoulli and harmonic numbers, Stirling numbers of both kinds, the
// partition function and sums of squares.
//
// Each function checks its arguments, refuses arguments beyond a fixed work cap (WorkCap,
// E-NT-006: FLINT's routines cannot be interrupted by the budget or by cancellation, so the
// caps bound their time), pre-checks memory where the result can be huge, estimates the time
// of the FLINT call where it can pass a wall budget (Bernoulli, Euler, harmonic and Stirling
// numbers; the budget's error when it cannot end in time), and then calls one FLINT
// arithmetic routine. Arbitrarily large arguments arrive as decimal text; large integer
// results leave as decimal text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kernel/number.hpp"
#include "ntheory/number_theory.hpp"

namespace talvoro {

std::expected<std::int32_t, ArithmeticError> seq_moebius_mu(std::string_view n);
std::expected<std::string, ArithmeticError> seq_euler_number(std::uint64_t n);
std::expected<std::string, ArithmeticError> seq_divisor_sigma(std::uint64_t k, std::string_view n);
std::expected<std::string, ArithmeticError> seq_stirling_first(std::uint64_t n, std::uint64_t k);
std::expected<std::string, ArithmeticError> seq_stirling_first_unsigned(std::uint64_t n, std::uint64_t k);
std::expected<std::string, ArithmeticError> seq_stirling_second(std::uint64_t n, std::uint64_t k);
std::expected<std::string, ArithmeticError> seq_sum_of_squares(std::uint64_t k, std::string_view n);
std::expected<BigRat, ArithmeticError> seq_harmonic_number(std::uint64_t n);
std::expected<BigRat, ArithmeticError> seq_bernoulli_number(std::uint64_t n);
std::expected<std::string, ArithmeticError> seq_partition_number(std::uint64_t n);

}  // namespace talvoro
