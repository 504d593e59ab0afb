// The shared routines of the matrix groups over GF(q): the flat key under which matrices are
// hashed, the numbering of the field's elements, a primitive element, projective normal forms,
// matrix powers, identity tests, unit rows, and the closed-form orders of GL, SL and Sp.
//
// Field elements are coefficient vectors over GF(p), lowest power first, trimmed (zero is the
// empty vector). Element number o of GF(p^k) has as coefficient of x^i the i-th base-p digit of
// o; every listing of vectors and linear combinations here uses this numbering.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "ffield/finite_field.hpp"
#include "ffield/gf_matrix.hpp"
#include "group/mat_error.hpp"
#include "kernel/number.hpp"

namespace talvoro {

inline constexpr std::uint64_t kMatGroupMaxDegree = 16;
inline constexpr std::uint64_t kMatGroupMaxSchreierWork = 50000000;
inline constexpr std::uint64_t kMatGroupDefaultElementCap = 100000;
inline constexpr std::uint64_t kMatGroupMaxOrbit = 4096;
inline constexpr std::uint64_t kMatGroupMaxFieldOrder = 4096;
inline constexpr std::uint64_t kMatGroupMaxCommutantElements = 65536;

using MatrixKey = std::vector<std::uint64_t>;

// The entries in row-major order, each as exactly k coefficients (the shape is not part of it).
MatrixKey matrix_key(const GfMatrix& m);

// q when q ≤ 4096, else FieldAboveCap (q in decimal, or "p^k" when q passes 128 bits).
std::expected<std::uint64_t, MatGroupError> enumerable_field_order(const FiniteField& field);
// All q elements in the numbering above.
std::expected<std::vector<GfElem>, MatGroupError> field_elements(const FiniteField& field);
// The first element in that numbering of multiplicative order q − 1.
std::expected<GfElem, MatGroupError> primitive_element(const FiniteField& field);
// The vector scaled so that its first non-zero entry is one; ZeroVector for the zero vector.
std::expected<GfMatrix, MatGroupError> projective_normal_form(const GfMatrix& v);
// m^e by square and multiply, multiplying on the right.
std::expected<GfMatrix, MatGroupError> matrix_power(const GfMatrix& m, std::uint64_t e);
// 1, x, …, x^(k−1).
std::vector<GfElem> power_basis(const FiniteField& field);

// False for a non-square matrix; true for 0 × 0.
bool is_identity_matrix(const GfMatrix& m);
// The least i with row i of m not row i of the identity; none for a non-square m or I.
std::optional<std::uint64_t> first_moved_basis_vector(const GfMatrix& m);
// e_i as a 1 × d row; WrongDimension {d, i + 1} for i ≥ d.
std::expected<GfMatrix, MatGroupError> unit_row_vector(const FiniteField& field, std::uint64_t d, std::uint64_t i);
// Row i of m as a 1 × cols matrix.
std::expected<GfMatrix, MatGroupError> matrix_row(const GfMatrix& m, std::uint64_t i);
// The first entry in row-major order.
std::expected<GfElem, MatGroupError> single_entry(const GfMatrix& m);

// |GL(n, q)| = Π_{i<n} (q^n − q^i); |SL(n, q)| = |GL(n, q)|/(q − 1) (1 for n = 0);
// |Sp(2n, q)| = q^(n²)·Π_{i=1..n} (q^(2i) − 1). The caller ensures q ≥ 2.
BigInt gl_order(const BigInt& q, std::uint64_t n);
BigInt sl_order(const BigInt& q, std::uint64_t n);
BigInt sp_order(const BigInt& q, std::uint64_t n);

// The distinct prime factors of n, ascending, by trial division (j·j ≤ n); empty for n ≤ 1.
std::vector<std::uint64_t> distinct_prime_factors(std::uint64_t n);

// Same field for the matrix groups (the same object, or equal p, k and defining polynomial),
// else WrongField naming both fields' display texts, the group's first.
std::expected<void, MatGroupError> check_group_field(const FiniteField& group, const FiniteField& other);

}  // namespace talvoro
