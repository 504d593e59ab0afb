/*
 * Declares value types and free functions that meet in two plain forms: byte-per-bit vectors and
 * GfMatrix. Pauli operators and matrix groups have private constructors, so callers obtain them
 * through static factories that return StabResult, and a failure arrives as a StabilizerError
 * value to be tested before the result is used. An operator flattens to one vector of length 2n,
 * which is the form the rank, complement and Gram-Schmidt helpers take in lists. The matrix groups
 * sit apart from this and carry their own field.
 */
#pragma once

// The stabilizer layer's vocabulary: Pauli operators on n qubits over GF(2) with their phase,
// the (x | z) symplectic-vector layout, the layer's error type, GF(2) matrix helpers, symplectic
// linear algebra, and the classical matrix groups GL, SL and Sp over any GF(q).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffield/finite_field.hpp"
#include "ffield/gf_matrix.hpp"
#include "kernel/number.hpp"

namespace talvoro {

// A forward declaration is enough to name the return type of permutation_action, but a caller of
// it needs the full class definition.
class PermutationGroup;

inline constexpr std::uint64_t STABILIZER_MAX_QUBITS = 1024;
// For scale, GL(4, 2) has 20160 elements and fits under this number, while GL(5, 2) has 9999360
// and does not.
inline constexpr std::uint64_t STABILIZER_MAX_MATRIX_ENUMERATION = 1048576;

using Bits = std::vector<std::uint8_t>;

// Generator indices written "[0, 2, 3]".
std::string stabilizer_index_list(const std::vector<std::uint64_t>& v);

class StabilizerError {
 public:
  enum class Variant : std::uint8_t {
    NotGf2,
    Dimension,
    QubitMismatch,
    Anticommuting,
    CssCondition,
    MinusIdentity,
    NoLogicalQubits,
    DistanceSearchTooLarge,
    TooManyQubits,
    MalformedPauli,
    EnumerationTooLarge,
    FieldMismatch,
    Inconsistent,
    Field,
  };
  Variant variant() const noexcept { return variant_; }
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
  const std::string& message() const noexcept { return message_; }
  // The wrapped finite-field error of the Field variant.
  const std::optional<FiniteFieldError>& field_error() const noexcept { return field_; }

  static StabilizerError not_gf2(std::string_view field);
  static StabilizerError dimension(std::string_view expected, std::string_view got, std::string_view context);
  static StabilizerError qubit_mismatch(std::uint64_t left, std::uint64_t right);
  static StabilizerError anticommuting(std::uint64_t i, std::uint64_t j);
  static StabilizerError css_condition(std::uint64_t i, std::uint64_t j);
  static StabilizerError minus_identity(const std::vector<std::uint64_t>& generators);
  static StabilizerError no_logical_qubits(std::uint64_t n);
  static StabilizerError distance_search_too_large(std::uint64_t dim, std::uint64_t cap);
  static StabilizerError too_many_qubits(std::uint64_t n);
  static StabilizerError malformed_pauli(std::string_view reason);
  static StabilizerError enumeration_too_large(std::string_view count, std::uint64_t cap);
  static StabilizerError field_mismatch(std::string_view left, std::string_view right);
  static StabilizerError inconsistent(std::string_view detail);
  static StabilizerError field(FiniteFieldError e);

 private:
  // Leaves field_ empty, so a wrapped finite-field error has to be stored after construction.
  StabilizerError(Variant v, std::string m) : variant_(v), message_(std::move(m)) {}
  Variant variant_;
  std::string message_;
  std::optional<FiniteFieldError> field_;
};

template <class T>
using StabResult = std::expected<T, StabilizerError>;

// P = i^phase · ⊗_j X^{x_j} Z^{z_j}; a qubit with x = z = 1 carries XZ = −iY.
class PauliOperator {
 public:
  static StabResult<PauliOperator> from_xz(const Bits& x, const Bits& z, std::uint64_t phase);
  static StabResult<PauliOperator> from_symplectic(const Bits& v, std::uint64_t phase);
  // For fixed x and z with y qubits carrying XZ, just two phases give a Hermitian operator, y and
  // y + 2 modulo 4, so one sign flag is enough to choose. For example, YY is i^2 times XZ on both
  // qubits, giving phase 2, and its negative has phase 0.
  static StabResult<PauliOperator> hermitian(const Bits& x, const Bits& z, bool negative);
  static StabResult<PauliOperator> identity(std::uint64_t n);
  static StabResult<PauliOperator> parse(std::string_view text);

  // Bringing a product back to X-before-Z order costs a factor −1, or 2 in the phase, for each
  // qubit where the left factor has z = 1 and q has x = 1. Thus Z times X is −XZ, with phase 2,
  // while X times Z has phase 0.
  StabResult<PauliOperator> multiply(const PauliOperator& q) const;
  PauliOperator inverse() const;
  PauliOperator negate() const;
  // The value is the sum of x·z' + z·x' over the qubits modulo 2, and 0 means the operators
  // commute. XX and ZZ clash on two qubits, 1 + 1 = 0, so they commute.
  StabResult<std::uint8_t> symplectic_product(const PauliOperator& q) const;
  StabResult<bool> commutes_with(const PauliOperator& q) const;
  std::uint64_t weight() const noexcept;
  bool is_identity() const noexcept;
  bool is_hermitian() const noexcept;
  Bits symplectic() const;
  std::string display() const;
  // Compares the stored phase as it is, so P and −P differ, and phases 0 and 4 would also count as
  // different; equality relies on phases being kept reduced modulo 4.
  bool eq(const PauliOperator& q) const noexcept { return phase_ == q.phase_ && x_ == q.x_ && z_ == q.z_; }

  const Bits& x() const noexcept { return x_; }
  const Bits& z() const noexcept { return z_; }
  std::uint64_t qubits() const noexcept { return x_.size(); }
  std::uint8_t phase() const noexcept { return phase_; }
  // The number of qubits carrying Y (x = z = 1), modulo 256.
  std::uint8_t y_count() const noexcept;

 private:
  // Checks nothing: x and z must already have equal length, since qubits() reads the length of x
  // alone.
  PauliOperator(Bits x, Bits z, std::uint8_t e) : x_(std::move(x)), z_(std::move(z)), phase_(e) {}
  Bits x_, z_;
  std::uint8_t phase_ = 0;
};

// GF(2) matrices for the layer, all over one shared field.
const FiniteField& gf2_field();
// The width is passed separately because an empty list of rows cannot reveal it.
StabResult<GfMatrix> gf2_matrix_from_rows(const std::vector<Bits>& rows, std::uint64_t cols);
StabResult<std::vector<Bits>> gf2_matrix_rows(const GfMatrix& m);
StabResult<std::vector<Bits>> gf2_matrix_columns(const GfMatrix& m);
StabResult<std::uint64_t> gf2_rank(const std::vector<Bits>& rows, std::uint64_t cols);
StabResult<std::vector<Bits>> gf2_row_basis(const std::vector<Bits>& rows, std::uint64_t cols);

// Symplectic algebra on (x | z) vectors.
StabResult<std::uint8_t> symplectic_form(const Bits& u, const Bits& v);
StabResult<GfMatrix> symplectic_gram(const FiniteField& field, std::uint64_t n);
StabResult<GfMatrix> symplectic_gram_matrix(std::uint64_t n);
StabResult<bool> is_symplectic(const GfMatrix& m);
// The complement of a span of rank r has dimension 2n − r; with n = 2 and one nonzero vector it is
// 3.
StabResult<std::vector<Bits>> symplectic_complement(const std::vector<Bits>& vectors, std::uint64_t n);

// Vectors in different pairs are orthogonal, and radical vectors are orthogonal to the whole span.
// From X1, Z1 and X2 on two qubits comes one pair and a radical of one vector.
struct SymplecticBasis {
  std::vector<std::pair<Bits, Bits>> pairs;
  std::vector<Bits> radical;
  std::uint64_t n = 0;
};
StabResult<SymplecticBasis> symplectic_gram_schmidt(const std::vector<Bits>& vectors, std::uint64_t n);

// GL(n, q), SL(n, q) and Sp(2n, q), given by kind, field and degree.
enum class MatrixGroupKind : std::uint8_t { GL = 0, SL = 1, Sp = 2 };

class MatrixGroup {
 public:
  static StabResult<MatrixGroup> general_linear(const FiniteField& field, std::uint64_t n);
  static StabResult<MatrixGroup> special_linear(const FiniteField& field, std::uint64_t n);
  static StabResult<MatrixGroup> symplectic(const FiniteField& field, std::uint64_t n);

  MatrixGroupKind kind() const noexcept { return kind_; }
  const FiniteField& field() const noexcept { return field_; }
  std::uint64_t degree() const noexcept { return degree_; }
  // A BigInt is needed because orders outgrow 64 bits quickly, already at GL(9, 2).
  BigInt order() const;
  StabResult<bool> contains(const GfMatrix& m) const;
  StabResult<std::vector<GfMatrix>> elements(std::uint64_t cap) const;
  StabResult<PermutationGroup> permutation_action() const;

 private:
  MatrixGroup(FiniteField f, std::uint64_t d, MatrixGroupKind k) : field_(std::move(f)), degree_(d), kind_(k) {}
  FiniteField field_;
  std::uint64_t degree_;
  MatrixGroupKind kind_;
};

}  // namespace talvoro
