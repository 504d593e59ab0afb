/*
 * Works out the structure of finitely generated abelian groups by row operations on integer
 * lattices. Kernels and preimages of maps into sums of cyclic groups come out as rows of
 * generators, the form in which a quotient of two lattices takes its input. The quotient step
 * brings the larger lattice to Hermite form, rewrites the smaller one in those coordinates and
 * reads rank and torsion off the Smith diagonal. Vectors are rows and matrices act from the right.
 * Malformed shapes and stops from the checkpoints come back as error values, not partial results.
 */
#include "group/abelian_invariants.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "flint/mat.hpp"
#include "group/group_budget.hpp"
#include "kernel/fatal.hpp"
#include "matrix/normal_form.hpp"

namespace talvoro {

namespace {

bool abinv_all_zero(const std::vector<BigInt>& v) {
  return std::all_of(v.begin(), v.end(), [](const BigInt& x) { return x.is_zero(); });
}

// Shared by the two ways a coordinate solve can fail: a pivot division that leaves a remainder,
// and a residue left after the last pivot.
FpGroupError abinv_outside_kernel() {
  return FpGroupError::internal("a subgroup generator lies outside the kernel lattice, so the complex does not satisfy d o d = 0");
}

// Reads `width` entries from each row without checking its length, so callers must have
// established it. The width is passed separately because an empty row list carries none.
FlintMat abinv_to_flint(const IntRows& rows, std::uint64_t width) {
  FlintMat m(rows.size(), width);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::uint64_t j = 0; j < width; ++j) fmpz_set_mpz(fmpz_mat_entry(m.get(), i, j), rows[i][j].get());
  return m;
}

IntRows abinv_from_flint(const FlintMat& m) {
  IntRows out(m.rows(), std::vector<BigInt>(m.cols()));
  for (std::uint64_t i = 0; i < m.rows(); ++i)
    for (std::uint64_t j = 0; j < m.cols(); ++j) fmpz_get_mpz(out[i][j].get(), fmpz_mat_entry(m.get(), i, j));
  return out;
}

}  // namespace

// Absent for an infinite group. With no torsion the empty product gives 1, the order of the
// trivial group; torsion 2 and 6 gives 12.
std::optional<BigInt> AbelianInvariants::order() const {
  if (free_rank > 0) return std::nullopt;
  BigInt r(1);
  for (const BigInt& t : torsion) mpz_mul(r.get(), r.get(), t.get());
  return r;
}

// Free part first, then torsion in stored order: rank 2 with torsion 2 and 6 prints "Z^2 + Z/2 +
// Z/6".
std::string fmt_abelian_invariants(const AbelianInvariants& a) {
  if (a.is_trivial()) return "0";
  std::vector<std::string> parts;
  if (a.free_rank == 1) parts.emplace_back("Z");
  if (a.free_rank >= 2) parts.push_back(fmt::format("Z^{}", a.free_rank));
  for (const BigInt& t : a.torsion) parts.push_back("Z/" + t.to_decimal());
  return fmt::format("{}", fmt::join(parts, " + "));
}

std::vector<BigInt> unit_vector(std::uint64_t index, std::uint64_t dim) {
  TALVORO_ASSERT(index < dim, "a unit vector's index lies below its dimension");
  std::vector<BigInt> v(dim);
  mpz_set_ui(v[index].get(), 1);
  return v;
}

std::expected<IntegerMatrix, FpGroupError> relation_matrix_from_rows(const IntRows& rows, std::uint64_t width) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != width)
      return std::unexpected(
          FpGroupError::internal(fmt::format("row {} has {} entries, expected {}", i, rows[i].size(), width)));
  auto m = integer_matrix_from_nested(rows);
  if (!m) return std::unexpected(FpGroupError::normal_form(m.error()));
  // An empty row list cannot tell the matrix its column count, so it is set by hand.
  if (rows.empty()) m->cols = width;
  return std::move(*m);
}

// The nonzero rows of the Hermite form, each with the column of its first nonzero entry. Zero rows
// are dropped, so the result is a basis of the row lattice even when the input rows are dependent.
// Strictly increasing pivots are verified because quotient_invariants solves by forward
// substitution on them.
std::expected<std::vector<HermiteRow>, FpGroupError> hermite_rows(const IntRows& rows, std::uint64_t count,
                                                                  std::uint64_t width) {
  std::vector<HermiteRow> out;
  if (count == 0 || width == 0) return out;
  auto m = relation_matrix_from_rows(rows, width);
  if (!m) return std::unexpected(m.error());
  const IntegerMatrix h = m->hnf();
  for (std::uint64_t i = 0; i < h.rows; ++i) {
    std::vector<BigInt> row = integer_matrix_row_vec(h, i);
    std::uint64_t p = 0;
    while (p < width && row[p].is_zero()) ++p;
    if (p == width) continue;
    if (!out.empty() && out.back().pivot >= p)
      return std::unexpected(FpGroupError::internal("Hermite normal form is not in increasing-pivot echelon form"));
    out.push_back(HermiteRow{std::move(row), p});
  }
  return out;
}

// Invariants of lattice/sublattice inside Z^n. For lattice rows (2,0), (0,3) and sublattice rows
// (4,0), (0,9), the coordinates are (2,0), (0,3), the Smith diagonal is 1, 6, and the quotient is
// Z/6 with free rank 0.
std::expected<AbelianInvariants, FpGroupError> quotient_invariants(std::uint64_t n, const IntRows& lattice,
                                                                   const IntRows& sublattice) {
  if (n == 0) return AbelianInvariants{};
  auto hr = hermite_rows(lattice, lattice.size(), n);
  if (!hr) return std::unexpected(hr.error());
  const std::vector<HermiteRow>& h = *hr;
  const std::uint64_t f = h.size();
  // The zero lattice contains only the zero vector, so any nonzero generator is an error.
  if (f == 0) {
    for (const auto& s : sublattice)
      if (!abinv_all_zero(s))
        return std::unexpected(FpGroupError::internal("a subgroup generator lies outside the kernel lattice"));
    return AbelianInvariants{};
  }
  IntRows coords;
  BigInt q, r, t;
  for (const auto& row : sublattice) {
    if (row.size() != n)
      return std::unexpected(
          FpGroupError::internal(fmt::format("subgroup generator has {} entries, expected {}", row.size(), n)));
    if (abinv_all_zero(row)) continue;
    if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
    std::vector<BigInt> s = row;
    std::vector<BigInt> c(f);
    // Pivots increase, so later rows are zero in column p and cannot disturb an entry already
    // cleared. The division must be exact, otherwise the vector is not an integer combination of
    // the basis.
    for (std::uint64_t k = 0; k < f; ++k) {
      const std::uint64_t p = h[k].pivot;
      if (s[p].is_zero()) continue;
      mpz_tdiv_qr(q.get(), r.get(), s[p].get(), h[k].row[p].get());
      if (!r.is_zero()) return std::unexpected(abinv_outside_kernel());
      for (std::uint64_t j = p; j < n; ++j) mpz_submul(s[j].get(), q.get(), h[k].row[j].get());
      c[k] = q;
    }
    if (!abinv_all_zero(s)) return std::unexpected(abinv_outside_kernel());
    coords.push_back(std::move(c));
  }
  // No nonzero relations: the quotient is the whole lattice, free of rank f.
  if (coords.empty()) return AbelianInvariants{{}, f};
  auto m = integer_matrix_from_nested(std::move(coords));
  if (!m) return std::unexpected(FpGroupError::normal_form(m.error()));
  AbelianInvariants out;
  std::uint64_t nonzero = 0;
  for (BigInt& d : m->snf_diagonal()) {
    // A zero on the diagonal imposes no relation and stays in the free rank; a 1 kills a
    // coordinate, counting towards the rank but adding no torsion.
    if (d.is_zero()) continue;
    ++nonzero;
    mpz_abs(d.get(), d.get());
    if (mpz_cmp_ui(d.get(), 1) > 0) out.torsion.push_back(std::move(d));
  }
  // Also keeps the unsigned subtraction below from wrapping.
  if (nonzero > f) return std::unexpected(FpGroupError::internal("coordinate matrix has rank above the lattice rank"));
  out.free_rank = f - nonzero;
  return out;
}

// Generators of the integer vectors x for which x·images vanishes modulo the moduli, a zero
// modulus demanding exact zero. For the single image 2 and modulus 4, the stacked column is 2, −4;
// its left kernel is spanned by (2, 1), and cutting it to the first entry leaves x = 2.
std::expected<IntRows, FpGroupError> abelian_hom_kernel(const IntRows& images, std::uint64_t expected_rows,
                                                        std::uint64_t expected_moduli,
                                                        const std::vector<BigInt>& moduli) {
  if (images.size() != expected_rows)
    return std::unexpected(FpGroupError::internal(fmt::format("expected {} rows, got {}", expected_rows, images.size())));
  if (moduli.size() != expected_moduli)
    return std::unexpected(
        FpGroupError::internal(fmt::format("expected {} moduli, got {}", expected_moduli, moduli.size())));
  const std::uint64_t n = expected_rows, k = expected_moduli;
  IntRows candidates;
  if (k == 0) {
    for (std::uint64_t i = 0; i < n; ++i) candidates.push_back(unit_vector(i, n));
  } else {
    // The left kernel of [images; relations]: (x, y) with x·A + y·R = 0. R has one row −|m|·e_j
    // per non-zero modulus, so y is determined by x and the kernel projects onto the preimage
    // lattice injectively.
    IntRows rel = images;
    for (std::uint64_t j = 0; j < k; ++j) {
      if (moduli[j].is_zero()) continue;
      std::vector<BigInt> row(k);
      mpz_abs(row[j].get(), moduli[j].get());
      mpz_neg(row[j].get(), row[j].get());
      rel.push_back(std::move(row));
    }
    if (!rel.empty()) {
      auto A = relation_matrix_from_rows(rel, k);
      if (!A) return std::unexpected(A.error());
      auto [H, U] = A->hnf_with_transform();
      // U·A = H with U unimodular, so the rows of U opposite zero rows of H form a basis of the
      // left kernel.
      for (std::uint64_t j = 0; j < H.rows; ++j) {
        bool zero = true;
        for (std::uint64_t c = 0; c < H.cols && zero; ++c) zero = H.at(j, c).is_zero();
        if (zero) candidates.push_back(integer_matrix_row_vec(U, j));
      }
    }
  }
  IntRows out;
  for (auto& c : candidates) {
    if (c.size() < n) return std::unexpected(FpGroupError::internal("kernel row is shorter than the domain"));
    // Drops the y part, the multipliers of the modulus rows.
    c.resize(n);
    if (!abinv_all_zero(c)) out.push_back(std::move(c));
  }
  return out;
}

// The same preimage as abelian_hom_kernel, found 64 columns at a time: each block keeps only those
// combinations of the current basis that also vanish on its columns. With 150 columns the blocks
// are 64, 64 and 22 wide. Small or purely free targets go straight to the single kernel
// computation.
std::expected<IntRows, FpGroupError> blocked_preimage(const IntRows& rows, std::uint64_t row_count, std::uint64_t dim,
                                                      std::uint64_t columns, const std::vector<BigInt>& moduli) {
  const bool all_zero_moduli = abinv_all_zero(moduli);
  if (columns <= 64 || moduli.empty() || all_zero_moduli) return abelian_hom_kernel(rows, row_count, columns, moduli);
  if (dim != row_count || moduli.size() != columns || rows.size() != row_count)
    return std::unexpected(FpGroupError::internal(fmt::format(
        "blocked preimage got {} rows and {} moduli for dim {} and {} columns", row_count, moduli.size(), dim, columns)));
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != columns)
      return std::unexpected(
          FpGroupError::internal(fmt::format("row {} has {} entries, expected {}", i, rows[i].size(), columns)));
  // q = lcm of the moduli, or 0 when some modulus is 0 (then nothing is reduced).
  BigInt q(1);
  for (const BigInt& m : moduli) {
    if (m.is_zero()) {
      q = BigInt(0);
      break;
    }
    mpz_lcm(q.get(), q.get(), m.get());
  }
  fmpz_t qf;
  fmpz_init(qf);
  fmpz_set_mpz(qf, q.get());
  // Frees qf on every return path, including the error returns inside the loop.
  struct FmpzClear {
    fmpz* p;
    ~FmpzClear() { fmpz_clear(p); }
  } qf_clear{qf};
  IntRows basis;
  for (std::uint64_t i = 0; i < dim; ++i) basis.push_back(unit_vector(i, dim));
  const FlintMat all_rows = abinv_to_flint(rows, columns);
  for (std::uint64_t h = 0; h < columns; h += 64) {
    if (auto stop = group_checkpoint()) return std::unexpected(FpGroupError(std::move(*stop)));
    const std::uint64_t width = std::min<std::uint64_t>(64, columns - h);
    // The images of the basis vectors on this block: B · rows[:, h .. h + width).
    FlintMat block(dim, width);
    for (std::uint64_t i = 0; i < dim; ++i)
      for (std::uint64_t j = 0; j < width; ++j)
        fmpz_set(fmpz_mat_entry(block.get(), i, j), fmpz_mat_entry(all_rows.get(), i, h + j));
    const FlintMat b = abinv_to_flint(basis, dim);
    FlintMat images(basis.size(), width);
    fmpz_mat_mul(images.get(), b.get(), block.get());
    const std::vector<BigInt> block_moduli(moduli.begin() + static_cast<std::ptrdiff_t>(h),
                                           moduli.begin() + static_cast<std::ptrdiff_t>(h + width));
    auto coeffs = abelian_hom_kernel(abinv_from_flint(images), basis.size(), width, block_moduli);
    if (!coeffs) return std::unexpected(coeffs.error());
    // Once empty, the basis stays empty through the remaining blocks.
    if (coeffs->empty()) {
      basis.clear();
      continue;
    }
    // The new vectors Σ_i c_i·B[i], reduced into [0, q).
    FlintMat c = abinv_to_flint(*coeffs, basis.size());
    FlintMat fresh(coeffs->size(), dim);
    fmpz_mat_mul(fresh.get(), c.get(), b.get());
    // Changes vectors only by multiples of q·e_k, which lie in the preimage because q is a
    // multiple of each modulus. This bounds the entries before the Hermite step; moduli 4 and 6
    // give entries in 0 to 11.
    if (!fmpz_is_zero(qf)) fmpz_mat_scalar_mod_fmpz(fresh.get(), fresh.get(), qf);
    const IntRows fresh_rows = abinv_from_flint(fresh);
    // Removes zero and dependent rows, so at most dim vectors enter the next block.
    auto reduced = hermite_rows(fresh_rows, fresh_rows.size(), dim);
    if (!reduced) return std::unexpected(reduced.error());
    basis.clear();
    for (HermiteRow& r : *reduced) basis.push_back(std::move(r.row));
  }
  // Restores the q·e_k that reduction modulo q discarded; without them the rows could span too
  // small a lattice. The result is then a generating set, possibly with dependent rows, not a
  // basis.
  if (!q.is_zero())
    for (std::uint64_t k = 0; k < dim; ++k) {
      std::vector<BigInt> v(dim);
      v[k] = q;
      basis.push_back(std::move(v));
    }
  return basis;
}

}  // namespace talvoro
