// Abelian invariants and the integer lattices of the finitely presented groups.
//
// A finitely generated abelian group is Z^free_rank ⊕ Z/t_1 ⊕ … ⊕ Z/t_s with t_1 | t_2 | … |
// t_s, every t_i ≥ 2. The quotient L/M of lattices M ⊆ L ⊆ Z^n (each given by spanning rows) is
// computed from the Hermite normal form of L, the coordinates of M's rows in it and the Smith
// normal form of those coordinates (FLINT's fmpz_mat_hnf and fmpz_mat_snf). The abelianisation
// of ⟨X | R⟩ is Z^|X| modulo the rows of the relation matrix; the cohomology of the group uses
// the same quotient and the preimage lattices below.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "flint/integer_matrix.hpp"
#include "group/fp_error.hpp"
#include "kernel/number.hpp"

namespace talvoro {

using IntRows = std::vector<std::vector<BigInt>>;

struct AbelianInvariants {
  std::vector<BigInt> torsion;  // invariant factors, each ≥ 2, each dividing the next
  std::uint64_t free_rank = 0;

  // The product of the invariant factors (1 for the trivial group); nothing when infinite.
  std::optional<BigInt> order() const;
  bool is_finite() const noexcept { return free_rank == 0; }
  bool is_trivial() const noexcept { return free_rank == 0 && torsion.empty(); }
  friend bool operator==(const AbelianInvariants&, const AbelianInvariants&) = default;
};

// "0" for the trivial group; otherwise "Z" or "Z^r", then "Z/t" per invariant, joined by " + ".
std::string fmt_abelian_invariants(const AbelianInvariants& a);

// e_index in Z^dim (index below dim).
std::vector<BigInt> unit_vector(std::uint64_t index, std::uint64_t dim);

// The matrix of the rows, each of the given width: Internal "row {} has {} entries, expected {}"
// for another width.
std::expected<IntegerMatrix, FpGroupError> relation_matrix_from_rows(const IntRows& rows, std::uint64_t width);

struct HermiteRow {
  std::vector<BigInt> row;
  std::uint64_t pivot;  // the column of its first non-zero entry
};
// The non-zero rows of the Hermite normal form of the count × width matrix, pivots strictly
// increasing.
std::expected<std::vector<HermiteRow>, FpGroupError> hermite_rows(const IntRows& rows, std::uint64_t count,
                                                                  std::uint64_t width);

// The invariants of L/M for M ⊆ L ⊆ Z^n given by spanning rows; Internal when M ⊄ L.
std::expected<AbelianInvariants, FpGroupError> quotient_invariants(std::uint64_t n, const IntRows& lattice,
                                                                   const IntRows& sublattice);

// The preimage basis: a basis of {x ∈ Zⁿ : Σ_i x_i·images[i] ≡ 0 in Z/m₀ ⊕ … ⊕ Z/m_{k−1}} for
// the n = expected_rows images of width k = expected_moduli; a modulus 0 is a copy of Z (that
// coordinate must vanish exactly), a negative modulus m is read as Z/|m|. Read off the Hermite
// form with its unimodular transform.
std::expected<IntRows, FpGroupError> abelian_hom_kernel(const IntRows& images, std::uint64_t expected_rows,
                                                        std::uint64_t expected_moduli,
                                                        const std::vector<BigInt>& moduli);

// The same lattice for many columns: the columns are taken in blocks of 64, the basis being
// refined block by block (and kept reduced modulo the least common multiple q of the moduli
// when none is 0, the multiples q·e_k being added back at the end). Up to 64 columns, no
// moduli, or only moduli 0: one call of abelian_hom_kernel.
std::expected<IntRows, FpGroupError> blocked_preimage(const IntRows& rows, std::uint64_t row_count, std::uint64_t dim,
                                                      std::uint64_t columns, const std::vector<BigInt>& moduli);

}  // namespace talvoro
