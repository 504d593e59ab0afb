// The error of multi-sum telescoping, and the analysis of a summand F(n, x_1, …, x_m) as a proper
// hypergeometric term
//   F = R(n, x)·z_1^x_1·…·z_m^x_m·w^n·∏ Γ(a_0·n + a_1·x_1 + … + a_m·x_m + c)^e
// with its shift quotients as unreduced fractions of sparse polynomials (variable 0 is n,
// variable t the t-th bound index). The m-index counterpart of the two-index reader of
// qfield.hpp, with the same limits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "holonomic/telescoping2d/poly.hpp"

namespace talvoro {

class Telescoping2dError {
 public:
  enum class Kind : std::uint8_t { NotProperHypergeometric, SearchExhausted, InvalidInput };
  Telescoping2dError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return message_; }
  // "telescoping2d: <variant text>: " + the detail.
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Kind kind_;
  std::string message_;
};

class BudgetError;

// The checkpoint of the search and of each probe: cancellation, one budget step, the memory
// check. A stop parks the BudgetError on the thread and gives SearchExhausted with
// "the multi-index telescoping search was stopped before it finished, and no certificate was
// found up to that point — this is NOT a statement that none exists: " + display + " [code]".
std::optional<Telescoping2dError> telescoping_checkpoint();
Telescoping2dError telescoping_budget_stop(const BudgetError& e);

// a_0·n + a_1·x_1 + … + a_m·x_m + c.
struct MdAffineForm {
  std::vector<std::int64_t> coeffs;  // m + 1 entries, n first
  BigRat c;
  static std::optional<MdAffineForm> from_expr(const ExprPool& pool, ExprId e, ExprId n, std::span<const ExprId> xs,
                                               std::size_t m);
};

struct MdGammaFactor {
  std::vector<std::int64_t> coeffs;
  BigRat c;
  std::int32_t e = 1;
  friend bool operator==(const MdGammaFactor&, const MdGammaFactor&) = default;
};

struct MdTerm {
  TelRatFn rational;
  std::vector<MdGammaFactor> gamma_factors;
  std::vector<BigRat> z;
  BigRat w = BigRat::from_i64(1);
  std::size_t m = 0;

  static MdTerm identity(std::size_t m);
  static std::expected<MdTerm, Telescoping2dError> from_expr(const ExprPool& pool, ExprId e, ExprId n,
                                                             std::span<const ExprId> xs, std::size_t m,
                                                             std::uint32_t depth);
  static std::expected<MdTerm, Telescoping2dError> from_function(const ExprPool& pool, std::string_view name,
                                                                 std::span<const ExprId> args, ExprId n,
                                                                 std::span<const ExprId> xs, std::size_t m);
  static MdTerm from_factors(std::size_t m, std::vector<MdGammaFactor> factors);
  static std::optional<MdTerm> pow(const MdTerm& t, std::int32_t e);
  // F(v -> v + s)/F, v = 0 for n and t for x_t.
  static std::expected<TelRatFn, Telescoping2dError> shift_ratio(const MdTerm& t, std::size_t v, std::int64_t s);
};

// The expression as a fraction of polynomials in n and the indices (n read first; integers,
// rationals, sums, products, integer powers |e| <= 32, nested at most 64 deep); none otherwise.
std::optional<TelRatFn> index_ratfn_from_expr(const ExprPool& pool, ExprId e, ExprId n, std::span<const ExprId> xs,
                                              std::size_t m, std::uint32_t depth);

// The readers by the names the boundary analysis calls them.
inline std::expected<MdTerm, Telescoping2dError> tel_parse_term(ExprId e, ExprId n, std::span<const ExprId> xs,
                                                                std::size_t m, const ExprPool& pool) {
  return MdTerm::from_expr(pool, e, n, xs, m, 0);
}
inline std::optional<TelRatFn> tel_parse_certificate(ExprId e, ExprId n, std::span<const ExprId> xs, std::size_t m,
                                                     const ExprPool& pool) {
  return index_ratfn_from_expr(pool, e, n, xs, m, 0);
}
inline std::optional<MdAffineForm> tel_affine_form(ExprId e, ExprId n, std::span<const ExprId> xs, std::size_t m,
                                                   const ExprPool& pool) {
  return MdAffineForm::from_expr(pool, e, n, xs, m);
}

}  // namespace talvoro
