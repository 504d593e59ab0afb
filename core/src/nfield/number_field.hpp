// Number fields K = Q[x]/(f), f irreducible over Q, and their elements in the power basis
// 1, a, ..., a^(d-1) of the generator a, held by FLINT (nf / nf_elem).
//
// NumberField is a shared, immutable handle (atomic counts) of a record holding the canonical
// defining polynomial (integral, primitive, positive leading coefficient, not necessarily
// monic), the generator's display name ("a" unless with_variable chose another), the
// cyclotomic order of a field built as Q(zeta_n), the degree (1 ..= 1024), the discriminant of
// the defining polynomial (not the field discriminant) and FLINT's nf context. Two fields are
// equal when they share the record or their defining polynomials are equal; names and
// cyclotomic orders take no part. Elements combine only within equal fields and take the left
// operand's field handle.
//
// NumberFieldElement is a value: a field handle and one heap-allocated nf_elem_t. Elements are
// immutable once built; operations return new elements. Errors are NumberFieldError values;
// powers and minimal polynomials also stop on the thread's budget (BudgetError).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/number.hpp"

namespace talvoro {

class ArithmeticError;

inline constexpr std::uint64_t kMaxNumberFieldDegree = 1024;

class NumberFieldError {
 public:
  struct EmptyDefiningPolynomial {};
  struct DegreeOutOfRange {
    std::int64_t degree;
    std::uint64_t max;
  };
  struct Reducible { std::string poly, factor; };
  struct MalformedCoefficient { std::string text; };
  struct NotInvertible {};
  struct FieldMismatch { std::string lhs, rhs; };
  struct CoefficientCountMismatch { std::uint64_t got, degree; };
  struct CyclotomicOrderOutOfRange {
    std::uint64_t n;
    std::uint64_t max;
  };
  using Variant = std::variant<EmptyDefiningPolynomial, DegreeOutOfRange, Reducible, MalformedCoefficient,
                               NotInvertible, FieldMismatch, CoefficientCountMismatch, CyclotomicOrderOutOfRange>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  NumberFieldError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: every variant is an error

  const Variant& value() const noexcept { return v_; }
  std::string message() const;
  std::string_view code() const noexcept;  // "E-NUMF-001" ... "E-NUMF-008"
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

class NumberFieldElement;

class NumberField {
 public:
  struct Record;  // number_field_flint.hpp

  // Canonicalises the coefficients (ascending) and builds the field; with test_irreducibility
  // a reducible polynomial of degree >= 2 is refused naming its first factor.
  static std::expected<NumberField, NumberFieldError> create(std::span<const BigRat> coeffs,
                                                            std::optional<std::uint64_t> cyclotomic_order,
                                                            bool test_irreducibility);
  // Coefficient texts (ascending), each read by parse_coefficient_text.
  static std::expected<NumberField, NumberFieldError> from_strings(std::span<const std::string> texts);
  // Q(zeta_n); n = 0 or phi(n) > 1024 is refused.
  static std::expected<NumberField, NumberFieldError> cyclotomic(std::uint64_t n);
  // A new field with the same polynomial and cyclotomic order and the generator name `name`.
  NumberField with_variable(std::string name) const;

  NumberFieldElement one() const;
  NumberFieldElement zero() const;
  NumberFieldElement generator() const;

  const std::vector<BigInt>& defining_polynomial() const noexcept;
  const std::string& variable() const noexcept;
  std::optional<std::uint64_t> cyclotomic_order() const noexcept;
  std::uint64_t degree() const noexcept;
  const BigInt& discriminant() const noexcept;
  std::string polynomial_text(std::string_view var) const;
  // "Q[x]/(f)" with f written in x.
  std::string display() const;
  bool eq(const NumberField& other) const noexcept;
  const Record& record() const noexcept { return *rec_; }

 private:
  explicit NumberField(std::shared_ptr<Record> r) : rec_(std::move(r)) {}
  std::shared_ptr<Record> rec_;
};

// Both handles the same, or equal defining polynomials; otherwise FieldMismatch with both
// polynomials written in x.
std::expected<void, NumberFieldError> check_same_number_field(const NumberField& a, const NumberField& b);

class NumberFieldElement {
 public:
  struct Box;  // number_field_flint.hpp

  NumberFieldElement(NumberFieldElement&& o) noexcept;
  NumberFieldElement& operator=(NumberFieldElement&& o) noexcept;
  ~NumberFieldElement();

  // More coordinates than the degree is CoefficientCountMismatch; missing ones are zero.
  static std::expected<NumberFieldElement, NumberFieldError> from_rationals(const NumberField& field,
                                                                           std::span<const BigRat> coords);
  static NumberFieldElement from_rational(const NumberField& field, const BigRat& r);
  static std::expected<NumberFieldElement, NumberFieldError> from_strings(const NumberField& field,
                                                                         std::span<const std::string> texts);
  // An element with its value unset (zero), one reference to the field taken.
  static NumberFieldElement new_uninit(const NumberField& field);
  NumberFieldElement clone() const;

  const NumberField& field() const noexcept { return field_; }
  Box& box() noexcept { return *box_; }
  const Box& box() const noexcept { return *box_; }

  // Exactly `degree` rationals.
  std::vector<BigRat> coordinates() const;
  BigRat norm() const;
  BigRat trace() const;
  bool is_zero() const;
  bool is_one() const;
  // The monic minimal polynomial over Q, ascending; its degree divides the field's. Ticks the
  // budget and polls cancellation while it builds the multiplication matrix.
  std::expected<std::vector<BigRat>, BudgetError> minimal_polynomial() const;
  // Equal fields and equal values.
  bool eq(const NumberFieldElement& other) const;
  // The coordinates written in the field's generator name.
  std::string display() const;

  static std::expected<NumberFieldElement, NumberFieldError> add(const NumberFieldElement& a,
                                                                const NumberFieldElement& b);
  static std::expected<NumberFieldElement, NumberFieldError> sub(const NumberFieldElement& a,
                                                                const NumberFieldElement& b);
  static std::expected<NumberFieldElement, NumberFieldError> mul(const NumberFieldElement& a,
                                                                const NumberFieldElement& b);
  static std::expected<NumberFieldElement, NumberFieldError> div(const NumberFieldElement& a,
                                                                const NumberFieldElement& b);
  NumberFieldElement neg() const;
  std::expected<NumberFieldElement, NumberFieldError> inverse() const;
  // x^e; large results are admitted step by step by the memory budget.
  std::expected<NumberFieldElement, BudgetError> pow(std::uint64_t e) const;

 private:
  NumberFieldElement(NumberField f, std::unique_ptr<Box> b) noexcept;
  NumberField field_;
  std::unique_ptr<Box> box_;
};

// The integer coefficients of the n-th cyclotomic polynomial, ascending; [1] for n = 0; a work
// cap (E-NT-006) when phi(n) > 2^24.
std::expected<std::vector<BigInt>, ArithmeticError> cyclotomic_polynomial_coeffs(std::uint64_t n);

// Rational coefficients (ascending) as text in `var`: "x^2 - 2", "-a^3 + 1/2*a - 3", "0".
std::string rational_polynomial_text(std::span<const BigRat> coeffs, std::string_view var);
// A coefficient text as a rational: ASCII white space anywhere ignored, an optional sign at the
// start, digits (underscores allowed after the first digit), optionally "/" and a non-zero
// denominator of the same form. Nothing when the text is not such a number.
std::optional<BigRat> parse_coefficient_text(std::string_view text);

}  // namespace talvoro
