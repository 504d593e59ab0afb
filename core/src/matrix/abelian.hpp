// Integer matrices from nested rows, and the kernel of a homomorphism from Zⁿ into a finitely
// generated abelian group, read off the Hermite normal form with its unimodular transform.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flint/integer_matrix.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class NormalFormError {
 public:
  enum class Kind : std::uint8_t { RaggedRows = 0, DimensionMismatch = 1 };
  static NormalFormError ragged_rows(std::uint64_t row, std::uint64_t expected, std::uint64_t got) {
    NormalFormError e(Kind::RaggedRows);
    e.a_ = row;
    e.b_ = expected;
    e.c_ = got;
    return e;
  }
  static NormalFormError dimension_mismatch(std::uint64_t left_cols, std::uint64_t right_rows) {
    NormalFormError e(Kind::DimensionMismatch);
    e.a_ = left_cols;
    e.b_ = right_rows;
    return e;
  }
  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string_view code() const noexcept { return kind_ == Kind::RaggedRows ? "E-NFM-001" : "E-NFM-002"; }
  std::optional<std::string_view> remediation() const noexcept;

 private:
  explicit NormalFormError(Kind k) : kind_(k) {}
  Kind kind_;
  std::uint64_t a_ = 0, b_ = 0, c_ = 0;
};

// The error type of the finitely presented groups; the two variants the integer matrices use
// (the group code adds its own).
class FpGroupError {
 public:
  static FpGroupError normal_form(NormalFormError e) { return FpGroupError(std::move(e)); }
  static FpGroupError internal(std::string text) { return FpGroupError(std::move(text)); }
  bool is_normal_form() const noexcept { return nf_.has_value(); }
  const std::optional<NormalFormError>& normal_form_error() const noexcept { return nf_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  explicit FpGroupError(NormalFormError e) : nf_(std::move(e)) {}
  explicit FpGroupError(std::string t) : text_(std::move(t)) {}
  std::optional<NormalFormError> nf_;
  std::string text_;
};

std::expected<IntegerMatrix, NormalFormError> integer_matrix_from_nested(std::vector<std::vector<BigInt>> rows);
std::vector<BigInt> integer_matrix_row_vec(const IntegerMatrix& m, std::uint64_t i);
std::expected<IntegerMatrix, FpGroupError> relation_matrix_from_rows(const std::vector<std::vector<BigInt>>& rows,
                                                                     std::uint64_t width);
// Generators of the kernel of Zⁿ → Z/m₀ ⊕ … ⊕ Z/m_{k−1} sending e_i to images[i]; a modulus 0
// is a copy of Z, and a negative modulus m is read as Z/|m|.
std::expected<std::vector<std::vector<BigInt>>, FpGroupError> abelian_hom_kernel(
    const std::vector<std::vector<BigInt>>& images, std::uint64_t expected_rows, std::uint64_t expected_moduli,
    const std::vector<BigInt>& moduli);

}  // namespace talvoro
