// GfMatrix: a dense rows x cols matrix over a FiniteField, stored in FLINT (an nmod_mat over a
// prime field, an fq_nmod_mat over an extension), with its construction, entry access,
// arithmetic, comparison, display and exact linear algebra (rank, reduced row echelon form with
// transform, solve, inverse, nullspace, characteristic polynomial, determinant).
//
// Rectangular and empty shapes are ordinary. Every failure is a FiniteFieldError. Entries cross
// the interface as element vectors (finite_field.hpp): read out canonical; written in as the
// caller passes them (coordinates below p, at most k of them; the length is checked where
// stated, the coordinates are not reduced on the way in).
//
// No matrix whose size follows from the input is allocated before check_gf_matrix_alloc has
// accepted it (one call per operation, with every matrix it is about to make); a refusal by the
// memory budget parks the budget error on the thread (pending_budget_error_slot) and reports
// DimensionTooLarge, which the caller turns back into the budget error.
//
// An elimination, a characteristic polynomial or a product estimated past half a millisecond
// goes in steps of a few milliseconds each, FLINT's own pieces with a checkpoint between two
// (gf_elim.cpp); a stop is parked and reported as DimensionTooLarge, as above.
//
// A matrix is a plain owned value (move-only; `clone` copies). Read-only operations may run on
// one matrix from several threads; set_entry needs exclusive access. The FLINT side is in
// gf_matrix_flint.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ffield/finite_field.hpp"

namespace talvoro {

struct GfRref;

class GfMatrix {
 public:
  struct Storage;  // gf_matrix_flint.hpp

  GfMatrix(GfMatrix&&) noexcept;
  GfMatrix& operator=(GfMatrix&&) noexcept;
  ~GfMatrix();

  // The zero matrix without the allocation check (for callers that made it).
  static GfMatrix new_zeroed(const FiniteField& field, std::uint64_t rows, std::uint64_t cols);
  static std::expected<GfMatrix, FiniteFieldError> zeros(const FiniteField& field, std::uint64_t rows,
                                                         std::uint64_t cols);
  static std::expected<GfMatrix, FiniteFieldError> identity(const FiniteField& field, std::uint64_t n);
  // Elements in row-major order: the allocation check, then the count, then each element's length.
  static std::expected<GfMatrix, FiniteFieldError> from_flat(const FiniteField& field, std::uint64_t rows,
                                                             std::uint64_t cols, std::span<const GfElem> elements);
  // Integers in row-major order, each taken as the prime-subfield element n mod p.
  static std::expected<GfMatrix, FiniteFieldError> from_flat_integers(const FiniteField& field, std::uint64_t rows,
                                                                      std::uint64_t cols,
                                                                      std::span<const std::uint64_t> values);
  GfMatrix clone() const;

  std::uint64_t rows() const noexcept;
  std::uint64_t cols() const noexcept;
  const FiniteField& field() const noexcept { return field_; }
  Storage& storage() noexcept { return *storage_; }
  const Storage& storage() const noexcept { return *storage_; }

  std::expected<GfElem, FiniteFieldError> entry(std::uint64_t i, std::uint64_t j) const;
  GfElem entry_raw(std::uint64_t i, std::uint64_t j) const;
  // IndexOutOfBounds first, then MalformedElement.
  std::expected<void, FiniteFieldError> set_entry(std::uint64_t i, std::uint64_t j,
                                                  std::span<const std::uint64_t> element);
  std::vector<GfElem> to_entries() const;
  // Every entry as a plain integer when all lie in the prime subfield; nothing otherwise.
  std::optional<std::vector<std::uint64_t>> to_prime_entries() const;

  static std::expected<GfMatrix, FiniteFieldError> add(const GfMatrix& a, const GfMatrix& b);
  static std::expected<GfMatrix, FiniteFieldError> sub(const GfMatrix& a, const GfMatrix& b);
  static std::expected<GfMatrix, FiniteFieldError> mul(const GfMatrix& a, const GfMatrix& b);
  GfMatrix neg() const;
  GfMatrix transpose() const;
  std::expected<GfMatrix, FiniteFieldError> scalar_mul(std::span<const std::uint64_t> c) const;

  // Same field, same shape, equal entries.
  bool eq(const GfMatrix& other) const;
  bool is_zero() const;
  // "GfMatrix {r}x{c} over {field}\n" and one line "  [{entries}]\n" per row.
  std::string display() const;

  // Linear algebra.
  std::expected<std::uint64_t, FiniteFieldError> rank() const;
  std::expected<GfRref, FiniteFieldError> rref() const;
  std::expected<GfMatrix, FiniteFieldError> solve(const GfMatrix& rhs) const;
  std::expected<GfMatrix, FiniteFieldError> inverse() const;
  std::expected<GfMatrix, FiniteFieldError> nullspace() const;
  // det(x·I − A), n + 1 elements, lowest degree first.
  std::expected<std::vector<GfElem>, FiniteFieldError> charpoly() const;
  std::expected<GfElem, FiniteFieldError> determinant() const;

 private:
  GfMatrix(std::unique_ptr<Storage> s, FiniteField f) noexcept;
  std::unique_ptr<Storage> storage_;
  FiniteField field_;
};

struct GfRref {
  GfMatrix matrix;     // R, the reduced row echelon form of A
  GfMatrix transform;  // U, invertible, with U·A = R
  std::vector<std::uint64_t> pivots;
  std::uint64_t rank = 0;
};

struct GfShape {
  std::uint64_t rows, cols;
};

// FieldMismatch naming both fields' display texts unless they are the same field.
std::expected<void, FiniteFieldError> check_same_field(const FiniteField& a, const FiniteField& b);
// The allocation check of one to four matrices over a field of degree k (see the file comment).
std::expected<void, FiniteFieldError> check_gf_matrix_alloc(std::uint64_t k, std::span<const GfShape> shapes);
// The bytes charged for one matrix: (8 or 8k + 48) per entry plus 8 per row, saturating.
std::uint64_t gf_matrix_estimate(std::uint64_t k, GfShape shape) noexcept;

// Before a call whose work grows as the rows·cols entries it allocates, fills or copies one by
// one (a transpose, a kernel written out): its time, from a transpose over the field timed here,
// against the wall time left (admit_measured_call); a stop is parked and reported as
// DimensionTooLarge. Nothing is timed below 16 384 entries.
std::expected<void, FiniteFieldError> check_gf_entry_work(const FiniteField& field, std::uint64_t rows,
                                                          std::uint64_t cols);

}  // namespace talvoro
