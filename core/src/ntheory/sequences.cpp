#include "ntheory/sequences.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <flint/arith.h>
#include <flint/fmpq.h>
#include <flint/fmpz.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_int.hpp"

namespace talvoro {

namespace {

class SeqFmpq {
 public:
  SeqFmpq() { flint_thread_guard(); fmpq_init(v_); }
  ~SeqFmpq() { fmpq_clear(v_); }
  SeqFmpq(const SeqFmpq&) = delete;
  SeqFmpq& operator=(const SeqFmpq&) = delete;
  fmpq* get() noexcept { return v_; }
  BigRat value() const {
    BigRat r;
    fmpq_get_mpq(r.get(), v_);
    return r;
  }

 private:
  fmpq_t v_;
};

// Before one FLINT call that no checkpoint reaches, estimated to take `seconds` thread seconds
// on the reference machine (flint/flint_cost.hpp): the estimate at this machine's speed, admitted
// where it can end near the wall limit (admit_reference_seconds; a refusal is the budget's
// error). An estimate that left out the speed was a quarter of the time on a machine four times
// slower than the reference, and four times it on one as fast: calls ran to three times their
// budget there and were refused here though they answer within half of it; against the time
// left itself it refused bernoulli_number(20000), 46 ms here, under 50 ms.
std::expected<void, ArithmeticError> seq_wall_seconds(double seconds) {
  if (seconds * 16.0 < 1e-3) return {};
  if (auto ok = admit_reference_seconds(seconds); !ok) return std::unexpected(ArithmeticError(BudgetError(ok.error())));
  return {};
}

// The same for a call whose time grows as n^exponent and took `seconds_at_cap` at n = cap.
std::expected<void, ArithmeticError> seq_wall_estimate(std::uint64_t n, std::uint64_t cap, double seconds_at_cap,
                                                       double exponent) {
  return seq_wall_seconds(seconds_at_cap * std::pow(static_cast<double>(n) / static_cast<double>(cap), exponent));
}

// Seconds of the reference machine for FLINT's unsigned Stirling number of the first kind
// [n, k]. For k <= 0.87·n it expands x(x + 1)…(x + n − 1), or its reverse, by binary splitting
// truncated to L = min(k, n − k + 1) terms: about n^2.15 while L is below n/4, saturating beyond
// (1.45 s at n = 10^4, k = 5000; 0.7 s at k = 1000; 0.08 s at n = 3000, k = 750). Above 0.87·n it
// raises a series of n − k + 1 terms to the k-th power, about (n − k)^2.2 (0.4 s at n = 10^4,
// k = 9000; 0.02 s at n = 3000, k = 2700). Each measured as the harmonic numbers' (over the speed
// read beside it).
double stirling_first_seconds(std::uint64_t n, std::uint64_t k) {
  if (k >= n || k <= 1) return 0.0;
  const double nn = static_cast<double>(n);
  const double terms = static_cast<double>(n - k + 1);
  if (n > 140 && static_cast<double>(k) > 0.87 * nn)
    return 0.40 * std::pow(terms / 1000.0, 2.2) * std::pow(nn / 1e4, 0.2);
  const double len = std::min(static_cast<double>(k), terms);
  return 3.64e-9 * std::pow(nn, 2.15) * std::pow(std::min(1.0, len / (0.25 * nn)), 0.8);
}

// Seconds of the reference machine for FLINT's Stirling number of the second kind {n, k}:
// 0.058 s at n = 10^4, k = 5000, about n² times a shape in k/n (0.14 of that at k = n/50, 0.4 at
// n/10, 0.8 at n/4 and 3n/4, 0.5 at 0.9·n, 0.33 at 0.98·n).
double stirling_second_seconds(std::uint64_t n, std::uint64_t k) {
  if (k >= n || k <= 1) return 0.0;
  const double f = static_cast<double>(k) / static_cast<double>(n);
  double shape = std::max(0.14, std::pow(4.0 * f * (1.0 - f), 0.7));
  if (f > 0.9) shape = std::max(shape, 0.33);
  return 0.058 * std::pow(static_cast<double>(n) / 1e4, 2.0) * shape;
}

// The argument n >= 1 of mu and sigma read from text.
std::expected<BigInt, ArithmeticError> seq_positive(std::string_view text) {
  auto n = parse_decimal_integer(text);
  if (!n) return std::unexpected(ArithmeticError(n.error()));
  if (n->sign() < 0) return std::unexpected(ArithmeticError(NumberTheoryError::out_of_range("expected a non-negative integer")));
  if (n->sign() == 0) return std::unexpected(ArithmeticError(NumberTheoryError::out_of_range("expected a positive integer")));
  return n;
}

ArithmeticError seq_cap(const char* name, std::uint64_t cap) { return ArithmeticError::WorkCap{name, cap}; }

std::string seq_text(const FlintInt& v) { return fmpz_to_decimal(v.get()); }

}  // namespace

std::expected<std::int32_t, ArithmeticError> seq_moebius_mu(std::string_view text) {
  auto n = seq_positive(text);
  if (!n) return std::unexpected(n.error());
  const FlintInt f = integer_to_fmpz(*n);
  return static_cast<std::int32_t>(fmpz_moebius_mu(f.get()));
}

std::expected<std::string, ArithmeticError> seq_euler_number(std::uint64_t n) {
  if (n > 20000) return std::unexpected(seq_cap("euler_number", 20000));
  // 0.07 s of the reference machine at the cap, 0.02 s at 10 000, 0.005 s at 5000.
  if (auto ok = seq_wall_estimate(n, 20000, 0.07, 1.9); !ok) return std::unexpected(ok.error());
  FlintInt r;
  arith_euler_number(r.get(), n);
  return seq_text(r);
}

std::expected<std::string, ArithmeticError> seq_divisor_sigma(std::uint64_t k, std::string_view text) {
  auto n = seq_positive(text);
  if (!n) return std::unexpected(n.error());
  if (mpz_cmp_ui(n->get(), 1) == 0) return std::string("1");
  // σ_k(n) < n^k·(1 + log n) has about k·bits(n) bits; 2k·bits(n) bounds it.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t two_k = k >= (std::uint64_t{1} << 63) ? kMax : 2 * k;
  std::uint64_t bits = 0;
  if (__builtin_mul_overflow(two_k, static_cast<std::uint64_t>(n->bit_length()), &bits)) bits = kMax;
  if (bits > (std::uint64_t{1} << 31)) {
    const std::uint64_t bytes = bits == kMax ? (std::uint64_t{1} << 61) : bits / 8 + (bits % 8 != 0);
    return std::unexpected(ArithmeticError(BudgetError(BudgetError::ResultTooLarge{bytes, std::uint64_t{1} << 28})));
  }
  if (auto ok = check_allocation(4 * (bits / 8 + (bits % 8 != 0))); !ok) return std::unexpected(ArithmeticError(ok.error()));
  // One FLINT call forming and summing the powers p^(i·k): about 25 ns per bit of the bound on
  // the reference machine (σ_999983(2^64) takes two seconds).
  if (auto time = seq_wall_seconds(25e-9 * static_cast<double>(bits)); !time) return std::unexpected(time.error());
  const FlintInt f = integer_to_fmpz(*n);
  FlintInt r;
  fmpz_divisor_sigma(r.get(), k, f.get());
  return seq_text(r);
}

std::expected<std::string, ArithmeticError> seq_stirling_first(std::uint64_t n, std::uint64_t k) {
  if (n > 10000 || k > 10000) return std::unexpected(seq_cap("stirling_first", 10000));
  if (auto ok = seq_wall_seconds(stirling_first_seconds(n, k)); !ok) return std::unexpected(ok.error());
  FlintInt r;
  arith_stirling_number_1(r.get(), n, k);
  return seq_text(r);
}

std::expected<std::string, ArithmeticError> seq_stirling_first_unsigned(std::uint64_t n, std::uint64_t k) {
  if (n > 10000 || k > 10000) return std::unexpected(seq_cap("stirling_first_unsigned", 10000));
  if (auto ok = seq_wall_seconds(stirling_first_seconds(n, k)); !ok) return std::unexpected(ok.error());
  FlintInt r;
  arith_stirling_number_1u(r.get(), n, k);
  return seq_text(r);
}

std::expected<std::string, ArithmeticError> seq_stirling_second(std::uint64_t n, std::uint64_t k) {
  if (n > 10000 || k > 10000) return std::unexpected(seq_cap("stirling_second", 10000));
  if (auto ok = seq_wall_seconds(stirling_second_seconds(n, k)); !ok) return std::unexpected(ok.error());
  FlintInt r;
  arith_stirling_number_2(r.get(), n, k);
  return seq_text(r);
}

std::expected<std::string, ArithmeticError> seq_sum_of_squares(std::uint64_t k, std::string_view text) {
  if (k == 0)
    return std::unexpected(ArithmeticError(NumberTheoryError::out_of_range("the number of squares k must be at least 1")));
  auto n = parse_decimal_integer(text);
  if (!n) return std::unexpected(ArithmeticError(n.error()));
  if (n->sign() < 0) return std::unexpected(ArithmeticError(NumberTheoryError::out_of_range("expected a non-negative integer")));
  if (k == 3 || k == 5) {
    if (mpz_cmp_ui(n->get(), 1000000000000ULL) > 0) return std::unexpected(seq_cap("sum_of_squares", 1000000000000ULL));
    // r_k(n) = Σ_{j ∈ Z} r_{k−1}(n − j²): one term for j = 0 and two for each j ≥ 1 with j² ≤ n,
    // each r_{k−1} (k − 1 = 2 or 4) read from the factorisation of n − j². The √n terms (10⁶ at
    // the cap, a few microseconds each) are summed here, on the work meter, so that a budget
    // stops the sum between two terms.
    const std::uint64_t nn = mpz_get_ui(n->get());
    WorkMeter meter;
    FlintInt r, t, u;
    for (std::uint64_t j = 0; j * j <= nn; ++j) {
      meter.step(16);
      fmpz_set_ui(u.get(), nn - j * j);
      arith_sum_of_squares(t.get(), k - 1, u.get());
      if (j > 0) fmpz_mul_2exp(t.get(), t.get(), 1);
      fmpz_add(r.get(), r.get(), t.get());
    }
    return seq_text(r);
  }
  if (k >= 6) {
    if (mpz_cmp_ui(n->get(), 100000) > 0) return std::unexpected(seq_cap("sum_of_squares", 100000));
    // The powers of the theta series θ² = Σ r_2(m)·q^m truncated after q^n hold 3n + 3 values, each
    // at most r_k(m) ≤ (2√m + 1)^k: k·log₂(2√n + 1) bits and a word.
    const std::uint64_t nn = mpz_get_ui(n->get());
    const double per = static_cast<double>(k) * std::log2(2.0 * std::sqrt(static_cast<double>(nn)) + 1.0) + 64.0;
    const std::uint64_t bits = per >= 9e18 ? std::numeric_limits<std::uint64_t>::max() / 4
                                           : static_cast<std::uint64_t>(std::ceil(per));
    if (auto ok = check_bits_allocation(bits, 3 * nn + 3); !ok) return std::unexpected(ArithmeticError(ok.error()));
  }
  const FlintInt f = integer_to_fmpz(*n);
  FlintInt r;
  arith_sum_of_squares(r.get(), k, f.get());
  return seq_text(r);
}

std::expected<BigRat, ArithmeticError> seq_harmonic_number(std::uint64_t n) {
  if (n > 1000000) return std::unexpected(seq_cap("harmonic_number", 1000000));
  // Binary splitting over numbers of n·log n bits: 0.39 s of the reference machine at the cap,
  // 0.021 s at 10^5, 0.0008 s at 10^4 (FLINT's call alone, each time over the speed read beside it).
  if (auto ok = seq_wall_estimate(n, 1000000, 0.40, 1.35); !ok) return std::unexpected(ok.error());
  SeqFmpq r;
  arith_harmonic_number(r.get(), static_cast<slong>(n));
  return r.value();
}

std::expected<BigRat, ArithmeticError> seq_bernoulli_number(std::uint64_t n) {
  if (n > 50000) return std::unexpected(seq_cap("bernoulli_number", 50000));
  // 0.12 s of the reference machine at the cap, 0.037 s at 20 000, 0.010 s at 10 000 (measured as
  // for the harmonic numbers): a power law of exponent 1.89 up to 20 000 and 1.28 beyond, through
  // those points. One law through the cap alone (exponent 1.5) put n = 5 000 at 3.8 ms, 1.4 times
  // the measured curve, and refused it under budgets it answers within.
  if (auto ok = n <= 20000 ? seq_wall_estimate(n, 20000, 0.037, 1.89) : seq_wall_estimate(n, 50000, 0.12, 1.28);
      !ok)
    return std::unexpected(ok.error());
  SeqFmpq r;
  arith_bernoulli_number(r.get(), n);
  return r.value();
}

std::expected<std::string, ArithmeticError> seq_partition_number(std::uint64_t n) {
  if (n > 1000000) return std::unexpected(seq_cap("partition_number", 1000000));
  FlintInt r;
  arith_number_of_partitions(r.get(), n);
  return seq_text(r);
}

}  // namespace talvoro
