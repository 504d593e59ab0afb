// FiniteField: the finite field GF(q), q = p^k, p a prime below 2^64 and 1 <= k <= 64, and
// FiniteFieldError, the one error type of the field and of its matrices (gf_matrix.hpp).
//
// A FiniteField is a counted handle (atomic counts) of an immutable context: the defining
// polynomial (`modulus`, monic, k + 1 words, empty for a prime field), the generator name "a",
// p, k and, for k >= 2, FLINT's fq_nmod context built from the modulus. Copies share the
// context; the last handle frees it. Any number of threads may read one field at once.
//
// Elements never exist as objects of their own: an element of GF(p^k) is the vector of its
// coordinates over GF(p) in the basis 1, a, ..., a^(k-1) (lowest power first). The canonical
// form has every coordinate below p and no trailing zero, so zero is the empty vector and a
// prime-field element is empty or one non-zero word. Operations returning elements return them
// canonical; `pad_coeffs` makes the padded k-coordinate form on request.
//
// Access to the FLINT context is in finite_field_flint.hpp (it includes FLINT).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace talvoro {

// Coordinates over GF(p), lowest power of the generator first.
using GfElem = std::vector<std::uint64_t>;

// The largest extension degree a field may have.
inline constexpr std::uint64_t kMaxFiniteFieldDegree = 64;

class FiniteFieldError {
 public:
  struct NotPrime { std::string modulus; };
  struct ModulusTooLarge { std::string modulus; };
  struct DegreeOutOfRange { std::uint64_t degree; };
  struct BadDefiningPolynomial { std::string reason; };
  struct MalformedElement { std::uint64_t got, degree; };
  struct FieldMismatch { std::string lhs, rhs; };
  struct DimensionMismatch {
    std::string op;
    std::uint64_t lhs_rows, lhs_cols, rhs_rows, rhs_cols;
  };
  struct NotSquare {
    std::string op;
    std::uint64_t rows, cols;
  };
  struct Singular { std::uint64_t rows, cols; };
  struct Inconsistent {};
  struct IndexOutOfBounds { std::uint64_t i, j, rows, cols; };
  struct DimensionTooLarge { std::uint64_t rows, cols; };
  using Variant = std::variant<NotPrime, ModulusTooLarge, DegreeOutOfRange, BadDefiningPolynomial, MalformedElement,
                               FieldMismatch, DimensionMismatch, NotSquare, Singular, Inconsistent, IndexOutOfBounds,
                               DimensionTooLarge>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  FiniteFieldError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: every variant is an error

  const Variant& value() const noexcept { return v_; }
  std::size_t index() const noexcept { return v_.index(); }
  std::string message() const;
  // "E-GFQ-001" ... "E-GFQ-012" by variant position.
  std::string_view code() const noexcept;
  // The error catalogue's row for the code.
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

// The display text of a finite-field error (the same as message()).
std::string ffield_error_display(const FiniteFieldError& e);

class FiniteField {
 public:
  struct Context;  // finite_field_flint.hpp

  static std::expected<FiniteField, FiniteFieldError> prime(std::uint64_t p);
  // The prime field whose characteristic is the decimal text (white space around it and a
  // leading "+" allowed).
  static std::expected<FiniteField, FiniteFieldError> from_decimal(std::string_view text);
  // GF(p^k) with FLINT's defining polynomial for (p, k) (the Conway polynomial where FLINT
  // tabulates one); k = 1 is the prime field. The degree is checked before the prime.
  static std::expected<FiniteField, FiniteFieldError> create(std::uint64_t p, std::uint32_t k);
  // GF(p^d) defined by the polynomial `coeffs` (lowest degree first) reduced modulo p.
  static std::expected<FiniteField, FiniteFieldError> with_defining_polynomial(std::uint64_t p,
                                                                               std::span<const std::uint64_t> coeffs);

  std::uint64_t characteristic() const noexcept;
  std::uint64_t degree() const noexcept;
  bool is_prime_field() const noexcept { return degree() == 1; }
  const std::vector<std::uint64_t>& modulus() const noexcept;
  const std::string& generator() const noexcept;
  const Context& context() const noexcept { return *ctx_; }
  // Same context, or equal p, k and modulus; the generator name takes no part.
  bool same_field(const FiniteField& other) const noexcept;
  // "GF(p)" or "GF(p^k)".
  std::string display() const;
  // "GF(p)", or "GF(p^k) [modulus rendered in x]".
  std::string display_with_modulus() const;
  // q = p^k, or nothing when it exceeds 2^128 - 1.
  std::optional<unsigned __int128> order() const noexcept;

  // Elements.
  std::expected<GfElem, FiniteFieldError> element_from_coeffs(std::span<const std::uint64_t> coeffs) const;
  GfElem element_from_int(std::uint64_t n) const;
  std::vector<GfElem> elements_in_range(std::uint64_t a, std::uint64_t b) const;
  std::vector<std::uint64_t> reduce_all(std::span<const std::uint64_t> words) const;
  std::string render(std::span<const std::uint64_t> element) const;

 private:
  explicit FiniteField(std::shared_ptr<const Context> c) : ctx_(std::move(c)) {}
  std::shared_ptr<const Context> ctx_;
};

// A copy of the element extended with zeros to length k (a longer vector is copied unchanged).
GfElem pad_coeffs(std::span<const std::uint64_t> element, std::uint64_t k);
// The polynomial text: terms from the highest index down joined by " + ", "c", "var",
// "c*var", "var^i", "c*var^i"; "0" when no term is left.
std::string render_poly_terms(std::span<const std::uint64_t> coeffs, std::string_view var);
// Drops trailing zeros.
void trim_gf_elem(GfElem& e) noexcept;

}  // namespace talvoro
