// Gaussian elimination over GF(q) in steps (ffield/gf_elim.cpp), through the matrix operations
// that take it on large matrices, against FLINT's one call on the same seeded random matrices:
// full rank and rank-deficient, square and rectangular, over prime fields of 2 to 61 bits and
// extensions of degree 2 to 8.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <flint/fq_nmod_mat.h>
#include <flint/fq_nmod_poly.h>
#include <flint/nmod_mat.h>
#include <flint/nmod_poly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "ffield/finite_field.hpp"
#include "ffield/gf_matrix.hpp"
#include "ffield/gf_matrix_flint.hpp"

namespace talvoro::ffield_elim_steps_test {
namespace {

// Budgets, the cancel request and the parked error outlive a test, and a failed ASSERT leaves the
// body before its own clean-up. Resetting on both sides keeps one test's state out of the next.
class GfElimStepsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // Pops until nothing is reported as left, so the number of budgets still pushed need not be
    // known.
    while (budget_pop() > 0) {
    }
    clear_cancel();
    pending_budget_error_slot().reset();
  }
};

// Stands for GF(p^k), with k = 1 for a prime field. The tests dereference the result of
// FiniteField::create directly, so p must be prime and k a supported degree.
struct Field {
  std::uint64_t p;
  std::uint32_t k;
};

const Field kFields[] = {{2, 1}, {3, 1}, {65537, 1}, {2147483647, 1}, {2305843009213693951ULL, 1},
                         {3, 2},  {2, 8}, {101, 4},   {2147483647, 2}};

// Draws one coordinate per degree, lowest power first, then drops trailing zeros to get the form
// the library compares by. Over GF(101^4), 5, 0, 7, 0 becomes {5, 0, 7}, and four zeros become the
// empty list.
GfElem random_element(std::mt19937_64& rng, const FiniteField& f) {
  GfElem e;
  for (std::uint64_t c = 0; c < f.degree(); ++c) e.push_back(rng() % f.characteristic());
  while (!e.empty() && e.back() == 0) e.pop_back();
  return e;
}

GfMatrix random_matrix(std::mt19937_64& rng, const FiniteField& f, std::uint64_t m, std::uint64_t n) {
  std::vector<GfElem> entries;
  for (std::uint64_t i = 0; i < m * n; ++i) entries.push_back(random_element(rng, f));
  return *GfMatrix::from_flat(f, m, n, entries);
}

// A random m×n matrix of rank at most r: the product of random m×r and r×n ones.
GfMatrix low_rank_matrix(std::mt19937_64& rng, const FiniteField& f, std::uint64_t m, std::uint64_t n,
                         std::uint64_t r) {
  // Rank zero is built directly, which avoids a product with an inner dimension of 0.
  if (r == 0) return *GfMatrix::zeros(f, m, n);
  return *GfMatrix::mul(random_matrix(rng, f, m, r), random_matrix(rng, f, r, n));
}

// The storage holds either an extension-field matrix or a word-sized prime one, and `ext` tells
// which FLINT family may be called. Both inverse calls return nonzero on success. The matrix must
// be square, and the returned one has a meaning only when `invertible` is true.
GfMatrix flint_inverse(const GfMatrix& a, bool& invertible) {
  GfMatrix x = GfMatrix::new_zeroed(a.field(), a.rows(), a.rows());
  invertible = a.storage().ext ? fq_nmod_mat_inv(x.storage().ext_mut(), const_cast<fq_nmod_mat_struct*>(a.storage().ext_ref()),
                                                 a.storage().ctx()) != 0
                               : nmod_mat_inv(x.storage().prime_mut(), a.storage().prime()) != 0;
  return x;
}

std::uint64_t flint_rank(const GfMatrix& a) {
  return static_cast<std::uint64_t>(a.storage().ext ? fq_nmod_mat_rank(a.storage().ext_ref(), a.storage().ctx())
                                                    : nmod_mat_rank(a.storage().prime()));
}

GfMatrix flint_rref(const GfMatrix& a) {
  // The prime-field routine reduces in place, so it works on a clone and leaves the argument
  // untouched. The extension routine writes to a separate output.
  GfMatrix r = a.clone();
  if (a.storage().ext) {
    GfMatrix out = GfMatrix::new_zeroed(a.field(), a.rows(), a.cols());
    fq_nmod_mat_rref(out.storage().ext_mut(), r.storage().ext_ref(), a.storage().ctx());
    return out;
  }
  nmod_mat_rref(r.storage().prime_mut());
  return r;
}

// The first `cols` columns of FLINT's kernel basis (written into an n×n matrix).
GfMatrix flint_nullspace(const GfMatrix& a) {
  const std::uint64_t n = a.cols();
  GfMatrix x = GfMatrix::new_zeroed(a.field(), n, n);
  // The return value is the kernel's dimension, n minus the rank: 100 columns of rank 60 give 40.
  // It is known only after the call, so the basis goes to an n×n matrix first and its used columns
  // are then copied into one of the exact width.
  const slong d = a.storage().ext ? fq_nmod_mat_nullspace(x.storage().ext_mut(), a.storage().ext_ref(), a.storage().ctx())
                                  : nmod_mat_nullspace(x.storage().prime_mut(), a.storage().prime());
  GfMatrix out = GfMatrix::new_zeroed(a.field(), n, static_cast<std::uint64_t>(d));
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < static_cast<std::uint64_t>(d); ++j) (void)out.set_entry(i, j, x.entry_raw(i, j));
  return out;
}

GfMatrix flint_mul(const GfMatrix& a, const GfMatrix& b) {
  GfMatrix c = GfMatrix::new_zeroed(a.field(), a.rows(), b.cols());
  if (a.storage().ext) fq_nmod_mat_mul(c.storage().ext_mut(), a.storage().ext_ref(), b.storage().ext_ref(), a.storage().ctx());
  else nmod_mat_mul(c.storage().prime_mut(), a.storage().prime(), b.storage().prime());
  return c;
}

// FLINT's characteristic polynomial det(x·I − A), lowest degree first.
std::vector<GfElem> flint_charpoly(const GfMatrix& a) {
  const FiniteField& f = a.field();
  std::vector<GfElem> out;
  if (!a.storage().ext) {
    nmod_poly_t cp;
    nmod_poly_init(cp, f.characteristic());
    nmod_mat_charpoly(cp, a.storage().prime());
    // The bound is the degree and so is inclusive, whereas the extension branch below counts by
    // length and stops before it. Both give n + 1 coefficients for an n×n matrix.
    for (slong i = 0; i <= nmod_poly_degree(cp); ++i) {
      const ulong c = nmod_poly_get_coeff_ui(cp, i);
      // A zero coefficient has to be the empty element, since {0} would not equal the library's
      // trimmed zero.
      out.push_back(c == 0 ? GfElem{} : GfElem{c});
    }
    // FLINT polynomials are released by hand. The coefficients have been copied into `out` by now.
    nmod_poly_clear(cp);
    return out;
  }
  fq_nmod_poly_t cp;
  fq_nmod_poly_init(cp, a.storage().ctx());
  fq_nmod_mat_charpoly(cp, a.storage().ext_ref(), a.storage().ctx());
  FqElem c(f);
  for (slong i = 0; i < fq_nmod_poly_length(cp, a.storage().ctx()); ++i) {
    fq_nmod_poly_get_coeff(c.get(), cp, i, a.storage().ctx());
    out.push_back(fq_get_coords(c.get(), f.characteristic(), f.degree(), "reduced"));
  }
  fq_nmod_poly_clear(cp, a.storage().ctx());
  return out;
}

// (−1)^n times the constant coefficient of FLINT's characteristic polynomial det(x·I − A).
GfElem flint_determinant(const GfMatrix& a) {
  const FiniteField& f = a.field();
  // At x = 0 the polynomial is det(−A), which is (−1)^n·det(A). For the 1×1 matrix [a] it is x − a
  // with constant term −a, so odd sides need the sign turned. The prime branch takes the
  // determinant directly and needs no correction.
  const bool odd = a.rows() % 2 == 1;
  if (!a.storage().ext) {
    const ulong d = nmod_mat_det(a.storage().prime());
    return d == 0 ? GfElem{} : GfElem{d};
  }
  fq_nmod_poly_t cp;
  fq_nmod_poly_init(cp, a.storage().ctx());
  fq_nmod_mat_charpoly(cp, a.storage().ext_ref(), a.storage().ctx());
  FqElem c0(f);
  fq_nmod_poly_get_coeff(c0.get(), cp, 0, a.storage().ctx());
  if (odd) fq_nmod_neg(c0.get(), c0.get(), a.storage().ctx());
  fq_nmod_poly_clear(cp, a.storage().ctx());
  return fq_get_coords(c0.get(), f.characteristic(), f.degree(), "reduced");
}

// The shapes, from the seed: sides from 60 to 300 (to 140 over extensions), which the operations
// take in steps, and a rank among full, deficient by one, about half and zero.
struct Case {
  // The rank is an upper bound for the matrix built from it, because random factors may themselves
  // fall short of full rank. The tests therefore ask FLINT for the true rank.
  std::uint64_t m, n, rank;
};

Case draw_case(std::mt19937_64& rng, const FiniteField& f, bool square) {
  const std::uint64_t top = f.degree() == 1 ? 300 : 140;
  // Both ends are reachable: with top = 300 the remainder runs from 0 to 240, giving sides from 60
  // to 300.
  const std::uint64_t m = 60 + rng() % (top - 59);
  const std::uint64_t n = square ? m : 60 + rng() % (top - 59);
  const std::uint64_t full = std::min(m, n);
  // Full rank is listed twice and so is drawn about two times in five. Sides are at least 60, so
  // full − 1 cannot wrap below zero.
  const std::uint64_t ranks[] = {full, full, full - 1, full / 2, 0};
  return {m, n, ranks[rng() % 5]};
}

// The seed is fixed, so a failure repeats, and the trace names the field, shape and rank bound
// that caused it.
TEST_F(GfElimStepsTest, SquareOperationsAgreeWithFlint) {
  std::mt19937_64 rng(20240611);
  for (const Field& fd : kFields) {
    const FiniteField f = *FiniteField::create(fd.p, fd.k);
    for (int trial = 0; trial < 3; ++trial) {
      const Case c = draw_case(rng, f, true);
      const GfMatrix a = low_rank_matrix(rng, f, c.m, c.n, c.rank);
      SCOPED_TRACE(testing::Message() << f.display() << " " << c.m << "x" << c.n << " rank <= " << c.rank);
      bool invertible = false;
      const GfMatrix want_inverse = flint_inverse(a, invertible);
      auto inverse = a.inverse();
      // Both sides must first agree on whether an inverse exists. Singular matrices are part of
      // the draw, and for them the refusal is the expected result.
      ASSERT_EQ(inverse.has_value(), invertible);
      if (invertible) EXPECT_TRUE(inverse->eq(want_inverse));
      auto det = a.determinant();
      ASSERT_TRUE(det.has_value());
      EXPECT_EQ(*det, flint_determinant(a));
      EXPECT_EQ(*a.rank(), flint_rank(a));
      auto charpoly = a.charpoly();
      ASSERT_TRUE(charpoly.has_value());
      EXPECT_EQ(*charpoly, flint_charpoly(a));
    }
  }
}

TEST_F(GfElimStepsTest, EchelonFormsKernelsAndSolutionsAgreeWithFlint) {
  std::mt19937_64 rng(77);
  for (const Field& fd : kFields) {
    const FiniteField f = *FiniteField::create(fd.p, fd.k);
    for (int trial = 0; trial < 3; ++trial) {
      const Case c = draw_case(rng, f, false);
      const GfMatrix a = low_rank_matrix(rng, f, c.m, c.n, c.rank);
      SCOPED_TRACE(testing::Message() << f.display() << " " << c.m << "x" << c.n << " rank <= " << c.rank);
      const std::uint64_t rank = flint_rank(a);
      EXPECT_EQ(*a.rank(), rank);
      auto r = a.rref();
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->rank, rank);
      // The reduced row echelon form of a matrix is unique, so the two results can be compared
      // entry by entry whatever pivots each side chose.
      EXPECT_TRUE(r->matrix.eq(flint_rref(a)));
      EXPECT_TRUE(GfMatrix::mul(r->transform, a)->eq(r->matrix));
      // T·A = R alone would also hold for a T that loses rows. Full rank m shows that T is
      // invertible, so R really comes from row operations on A.
      EXPECT_EQ(*r->transform.rank(), c.m);
      auto kernel = a.nullspace();
      ASSERT_TRUE(kernel.has_value());
      // A kernel has many bases, so this also fixes the choice and order of the basis columns to
      // FLINT's.
      EXPECT_TRUE(kernel->eq(flint_nullspace(a)));
      // A right side in the column space is solved; A·X = B.
      const GfMatrix b = *GfMatrix::mul(a, random_matrix(rng, f, c.n, 3));
      auto x = a.solve(b);
      ASSERT_TRUE(x.has_value());
      // With a rank-deficient A the solution need not be the random matrix that produced B, so it
      // is checked by multiplying back.
      EXPECT_TRUE(GfMatrix::mul(a, *x)->eq(b));
      const GfMatrix other = random_matrix(rng, f, c.n, 40);
      EXPECT_TRUE(GfMatrix::mul(a, other)->eq(flint_mul(a, other)));
    }
  }
}

// P·A = L·U from the steps: the unit lower triangle times the upper one gives back the rows of A
// in the order of the permutation.
TEST_F(GfElimStepsTest, TheDecompositionMultipliesBack) {
  std::mt19937_64 rng(5);
  for (const Field& fd : kFields) {
    const FiniteField f = *FiniteField::create(fd.p, fd.k);
    const std::uint64_t n = f.degree() == 1 ? 230 : 90;
    const GfMatrix a = random_matrix(rng, f, n, n);
    // The steps overwrite their matrix with both triangles, so A itself is kept for the
    // comparison.
    GfMatrix lu = a.clone();
    GfEchelon e;
    ASSERT_TRUE(gf_echelon_steps(lu, GfEchelonGoal::Inverse, e));
    // Random matrices are often singular over small fields, over GF(2) in about 71 cases out of
    // 100, and those have no full decomposition to multiply back.
    if (!e.full) continue;
    GfMatrix l = *GfMatrix::zeros(f, n, n), u = *GfMatrix::zeros(f, n, n), pa = *GfMatrix::zeros(f, n, n);
    const GfElem one{1};
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = 0; j < n; ++j) {
        // One matrix holds both factors: multipliers below the diagonal, U on and above it. The
        // diagonal of L is not stored, so it is filled with ones after the loop. Row i of the
        // product must be row perm[i] of A.
        if (j < i) (void)l.set_entry(i, j, lu.entry_raw(i, j));
        else (void)u.set_entry(i, j, lu.entry_raw(i, j));
        (void)pa.set_entry(i, j, a.entry_raw(static_cast<std::uint64_t>(e.perm[i]), j));
      }
    for (std::uint64_t i = 0; i < n; ++i) (void)l.set_entry(i, i, one);
    EXPECT_TRUE(GfMatrix::mul(l, u)->eq(pa)) << f.display();
  }
}

TEST_F(GfElimStepsTest, ACancellationStopsTheStepsAndIsParked) {
  std::mt19937_64 rng(9);
  const FiniteField f = *FiniteField::create(2305843009213693951ULL, 1);
  const GfMatrix a = random_matrix(rng, f, 300, 300);
  // The request stays in force until it is cleared, so the elimination meets it at its first
  // check.
  request_cancel();
  auto inverse = a.inverse();
  ASSERT_FALSE(inverse.has_value());
  // The matrix error only says that the operation was refused. The actual cause, the cancellation,
  // is read from the pending slot.
  EXPECT_TRUE(std::holds_alternative<FiniteFieldError::DimensionTooLarge>(inverse.error().value()));
  auto parked = take_pending_budget_error();
  ASSERT_TRUE(parked.has_value());
  EXPECT_EQ(parked->code(), "E-BUDGET-003");
  clear_cancel();
  // After the request is cleared, the same matrix must invert correctly, which shows that the
  // stopped run left nothing behind.
  EXPECT_TRUE(GfMatrix::mul(a, *a.inverse())->eq(*GfMatrix::identity(f, 300)));
}

}  // namespace
}  // namespace talvoro::ffield_elim_steps_test
