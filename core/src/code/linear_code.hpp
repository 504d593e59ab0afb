#pragma once

// Linear codes over GF(q): a k-dimensional subspace of GF(q)^n held by its generator and
// parity-check matrices, both in reduced row echelon form without zero rows; exact weight
// distributions by enumeration; weight enumerators and the MacWilliams transform.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffield/finite_field.hpp"
#include "ffield/gf_matrix.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class CodingError {
 public:
  enum class Variant : std::uint8_t {
    InvalidLength,
    InvalidDistance,
    BackendRefused,
    TooManyCodewords,
    LpTooLong,
    NotAWeightDistribution,
    Uncertified,
    UnusableAlphabet,
  };
  CodingError(Variant v, std::string message) : variant_(v), message_(std::move(message)) {}
  Variant variant() const noexcept { return variant_; }
  std::string_view code() const noexcept;
  std::string_view remediation() const noexcept;
  const std::string& message() const noexcept { return message_; }

  static CodingError invalid_length(std::uint64_t n);
  static CodingError invalid_distance(std::uint64_t d, std::uint64_t n);
  static CodingError backend_refused(std::string_view step, const FiniteFieldError& e);
  static CodingError too_many_codewords(std::string_view count, std::string_view cap, std::uint64_t n);
  static CodingError not_a_weight_distribution(std::string_view reason);
  static CodingError lp_too_long(std::uint64_t n, std::uint64_t max);
  static CodingError unusable_alphabet(std::string_view q, std::string_view reason);
  static CodingError uncertified(std::string_view reason);

 private:
  Variant variant_;
  std::string message_;
};

// Element number g of the field in the canonical order: its coefficients over the prime
// subfield are the base-p digits of g, least significant first.
GfElem field_element_by_index(const FiniteField& f, std::uint64_t g);

// The most codewords an exhaustive enumeration visits.
inline constexpr std::uint64_t MAX_CODEWORDS = 4194304;
// The most coordinate updates (q^k · n · m) one enumeration performs, and the most words its
// table of scalar multiples (q · k · n · m) occupies; m is the field's extension degree.
inline constexpr std::uint64_t MAX_ENUMERATION_WORK = 67108864;

class LinearCode {
 public:
  static std::expected<LinearCode, CodingError> from_generator(const GfMatrix& g);
  static std::expected<LinearCode, CodingError> from_parity_check(const GfMatrix& h);
  static std::expected<LinearCode, CodingError> repetition(const FiniteField& field, std::uint64_t n);
  static std::expected<LinearCode, CodingError> hamming(const FiniteField& field, std::uint32_t r);
  static std::expected<LinearCode, CodingError> golay_binary();

  std::uint64_t length() const noexcept { return n_; }
  std::uint64_t dimension() const noexcept { return generator_.rows(); }
  std::uint64_t redundancy() const noexcept { return n_ - dimension(); }
  const FiniteField& field() const noexcept { return generator_.field(); }
  GfMatrix generator() const { return generator_.clone(); }
  GfMatrix parity_check() const { return parity_check_.clone(); }
  BigInt size() const;

  LinearCode dual() const;
  std::expected<LinearCode, CodingError> extend() const;
  std::expected<bool, CodingError> contains(const GfMatrix& word) const;
  std::expected<bool, CodingError> is_self_orthogonal() const;
  std::expected<bool, CodingError> is_self_dual() const;

  // A_0..A_n by enumerating all q^k codewords; refused past `cap` codewords or past
  // MAX_ENUMERATION_WORK, never answered from a partial search.
  std::expected<std::vector<std::uint64_t>, CodingError> weight_distribution_capped(unsigned __int128 cap) const;
  // The same with the cap MAX_CODEWORDS.
  std::expected<std::vector<BigInt>, CodingError> weight_distribution() const;
  // The least i >= 1 with A_i > 0; none for the zero code.
  std::expected<std::optional<std::uint64_t>, CodingError> minimum_distance() const;

 private:
  static std::expected<LinearCode, CodingError> from_spanning(const GfMatrix& m, bool spans_dual);
  LinearCode(GfMatrix g, GfMatrix h, std::uint64_t n) : generator_(std::move(g)), parity_check_(std::move(h)), n_(n) {}
  GfMatrix generator_;
  GfMatrix parity_check_;
  std::uint64_t n_;
};

// m(m-1)...(m-j+1)/j!, also for negative m (1 for j = 0).
BigInt generalized_binomial(const BigInt& m, std::uint64_t j);
// K_k(x; n, q) = sum_j (-1)^j (q-1)^(k-j) C(x, j) C(n-x, k-j), at any integer x.
BigInt krawtchouk_value(std::uint64_t k, std::int64_t x, std::uint64_t n, std::uint64_t q);
// The coefficients of K_k(x; n, q) as a polynomial in x, lowest degree first (the single
// coefficient 0 when n < k), from the three-term recurrence in exact rationals.
std::vector<BigRat> krawtchouk_poly(std::uint64_t k, std::uint64_t n, std::uint64_t q);

// Upper bounds on the size of a code of length n and minimum distance d over q symbols:
// Singleton q^(n-d+1) and Hamming (sphere packing) floor(q^n / V_q(n, floor((d-1)/2))).
// A result too large for the budget parks a budget error and answers LpTooLong.
std::expected<BigInt, CodingError> singleton_bound(std::uint64_t n, std::uint64_t d, std::uint64_t q);
std::expected<BigInt, CodingError> hamming_bound(std::uint64_t n, std::uint64_t d, std::uint64_t q);

// The largest length the Delsarte programme accepts.
inline constexpr std::uint64_t MAX_LP_LENGTH = 96;

// The Delsarte linear-programming bound on A_q(n, d), solved exactly: the optimal primal vertex
// (a distance distribution A_0..A_n, generally fractional), the optimal dual vector y_1..y_n
// that certifies it, the exact optimum and its floor. Made only by delsarte_lp_bound, after both
// re-checks passed.
class DelsarteBound {
 public:
  std::uint64_t length() const noexcept { return n_; }
  std::uint64_t distance() const noexcept { return d_; }
  std::uint64_t alphabet_size() const noexcept { return q_; }
  const BigInt& bound() const noexcept { return bound_; }
  const BigRat& optimum() const noexcept { return optimum_; }
  const std::vector<BigRat>& distribution() const noexcept { return distribution_; }
  const std::vector<BigRat>& certificate() const noexcept { return certificate_; }

  // y >= 0, sum_k y_k K_k(i) <= -1 for d <= i <= n, and 1 + sum_k y_k K_k(0) = optimum.
  bool verify_certificate() const;
  // A_0 = 1, A >= 0, A_1..A_{d-1} = 0, sum_i A_i K_k(i) >= 0 for every k, sum_i A_i = optimum.
  bool verify_distribution() const;

 private:
  friend std::expected<DelsarteBound, CodingError> delsarte_lp_bound(std::uint64_t, std::uint64_t, std::uint64_t);
  DelsarteBound() = default;
  std::uint64_t n_ = 0, d_ = 0, q_ = 0;
  BigInt bound_;
  BigRat optimum_;
  std::vector<BigRat> distribution_;
  std::vector<BigRat> certificate_;
};

// The Delsarte bound for length n, minimum distance d and q symbols; n is capped at
// MAX_LP_LENGTH. A budget stop in the simplex parks its error and answers LpTooLong.
std::expected<DelsarteBound, CodingError> delsarte_lp_bound(std::uint64_t n, std::uint64_t d, std::uint64_t q);

class WeightEnumerator {
 public:
  static std::expected<WeightEnumerator, CodingError> from_code(const LinearCode& code);
  static std::expected<WeightEnumerator, CodingError> create(std::uint64_t q, std::vector<BigInt> coefficients);

  std::uint64_t length() const noexcept { return coefficients_.size() - 1; }
  std::uint64_t alphabet_size() const noexcept { return q_; }
  const std::vector<BigInt>& coefficients() const noexcept { return coefficients_; }
  BigInt size() const;
  std::optional<std::uint64_t> minimum_distance() const;
  BigInt evaluate(const BigInt& x, const BigInt& y) const;
  bool is_dual_feasible() const;
  std::expected<WeightEnumerator, CodingError> macwilliams() const;

 private:
  WeightEnumerator(std::uint64_t q, std::vector<BigInt> c) : q_(q), coefficients_(std::move(c)) {}
  std::uint64_t q_;
  std::vector<BigInt> coefficients_;
};

}  // namespace talvoro
