// Row reduction, rank, the spaces of a matrix, the inverse, LU, QR and Cholesky.
#include <algorithm>
#include <array>
#include <utility>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>

#include <fmt/format.h>

#include "flint/flint_int.hpp"
#include "assume/assumptions.hpp"
#include "flint/flint_poly.hpp"
#include "flint/mat.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "matrix/detail.hpp"
#include "matrix/modular.hpp"
#include "matrix/stop.hpp"
#include "matrix/zero_test.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

using namespace matrix_detail;

namespace {

ExprId neg_one(const ExprPool& pool) { return pool.intern_integer(-1); }

// e − f·g with every step simplified: the update of one entry in an elimination.
ExprId eliminate(const ExprPool& pool, ExprId e, ExprId f, ExprId g) {
  const ExprId t1 = S(pool, mul(pool, {f, g}));
  const ExprId t2 = S(pool, mul(pool, {neg_one(pool), t1}));
  return S(pool, add(pool, {e, t2}));
}

// Builds v^(−1) without testing v, so the caller must have proved v non-zero beforehand.
ExprId inverse_of(const ExprPool& pool, ExprId v) { return S(pool, pow(pool, v, neg_one(pool))); }

// How many entries over the common denominator den are turned into expressions between two
// checkpoints: each is reduced by a gcd of about den's size, so a checkpoint every few
// thousand words of them.
std::size_t conversion_stride(const fmpz* den) { return std::max<std::size_t>(1, 4096 / (fmpz_size(den) + 1)); }

}  // namespace

// ---------------------------------------------------------------- shared routines

namespace matrix_detail {

// The entries read or converted between two checkpoints where each costs about as much as
// reading it (a matrix of 10^6 entries is read in a few tenths of a second).
constexpr std::size_t kEntriesPerCheckpoint = 4096;

// Writes S·m into out, where S is the diagonal of the row scales and scale i is the lcm of the
// denominators in row i: the row [1/2, 1/3] has scale 6 and becomes [3, 2]. out must already have
// the shape of m. The first pass finds the scales, the second writes the integers, because a scale
// is known only once its whole row has been read. An entry without a rational value gives nullopt
// during the first pass, before out is touched.
std::optional<ScaledRows> scaled_integer_rows(const Matrix& m, const ExprPool& pool, FlintMat& out) {
  ScaledRows sr;
  sr.scales.resize(m.rows, BigInt(1));
  std::vector<BigRat> slow;  // values of entries that are sums or products
  std::vector<std::size_t> slow_at;
  for (std::size_t i = 0; i < m.rows; ++i) {
    BigInt& l = sr.scales[i];
    for (std::size_t j = 0; j < m.cols; ++j) {
      // Fires at flat index 4095, 8191 and so on, so a small matrix passes through without a
      // checkpoint.
      if ((i * m.cols + j) % kEntriesPerCheckpoint == kEntriesPerCheckpoint - 1) checkpoint();
      const ExprId e = m.entries[i * m.cols + j];
      switch (pool.kind(e)) {
        case NodeKind::Integer: break;
        case NodeKind::Rational: mpz_lcm(l.get(), l.get(), mpq_denref(pool.rational(e).get())); break;
        default: {
          std::optional<BigRat> v = entry_to_rational(pool, e);
          if (!v) return std::nullopt;
          mpz_lcm(l.get(), l.get(), mpq_denref(v->get()));
          slow.push_back(std::move(*v));
          slow_at.push_back(i * m.cols + j);
        }
      }
    }
    // One row with a scale other than 1 is enough to clear the flag; inverse_impl reads it to
    // decide whether its columns need scaling back.
    if (mpz_cmp_ui(l.get(), 1) != 0) sr.integral = false;
  }
  std::size_t next_slow = 0;
  BigInt t;
  for (std::size_t i = 0; i < m.rows; ++i) {
    const BigInt& l = sr.scales[i];
    const bool unit = mpz_cmp_ui(l.get(), 1) == 0;
    const FlintInt lf = integer_to_fmpz(l);
    for (std::size_t j = 0; j < m.cols; ++j) {
      if ((i * m.cols + j) % kEntriesPerCheckpoint == kEntriesPerCheckpoint - 1) checkpoint();
      fmpz* dst = fmpz_mat_entry(out.get(), static_cast<slong>(i), static_cast<slong>(j));
      const ExprId e = m.entries[i * m.cols + j];
      const NodeKind k = pool.kind(e);
      if (k == NodeKind::Integer) {
        const IntRef v = pool.integer(e);
        if (v.is_small()) fmpz_set_si(dst, v.small_value());
        else fmpz_set_mpz(dst, v.mpz());
        if (!unit) fmpz_mul(dst, dst, lf.get());
        continue;
      }
      // The values in slow are consumed in the order the first pass pushed them. Both passes must
      // therefore walk the entries in the same order and agree on which kinds count as slow, or
      // the entries would receive each other's values.
      const BigRat& q = k == NodeKind::Rational ? pool.rational(e) : slow[next_slow++];
      if (unit) {
        mpz_set(t.get(), mpq_numref(q.get()));
      } else {
        // The scale is a multiple of this denominator, which mpz_divexact requires. With scale 6
        // and q = 2/3 the entry becomes (6/3)·2 = 4.
        mpz_divexact(t.get(), l.get(), mpq_denref(q.get()));
        mpz_mul(t.get(), t.get(), mpq_numref(q.get()));
      }
      fmpz_set_mpz(dst, t.get());
    }
  }
  return sr;
}

// Interns num/den in lowest terms; den must be non-zero. The reduction also moves a negative sign
// to the numerator, so 6/4 becomes 3/2 and 6/(−3) becomes the integer −2. An integer too large for
// a machine word goes through intern_rational with denominator 1.
ExprId fmpz_frac_to_expr(const ExprPool& pool, const fmpz* num, const fmpz* den) {
  if (fmpz_is_one(den) && fmpz_fits_si(num)) return pool.intern_integer(static_cast<std::int64_t>(fmpz_get_si(num)));
  fmpq_t q;
  fmpq_init(q);
  fmpq_set_fmpz_frac(q, num, den);
  ExprId out;
  if (fmpz_is_one(fmpq_denref(q)) && fmpz_fits_si(fmpq_numref(q))) {
    out = pool.intern_integer(static_cast<std::int64_t>(fmpz_get_si(fmpq_numref(q))));
  } else {
    BigRat r;
    fmpz_get_mpz(mpq_numref(r.get()), fmpq_numref(q));
    fmpz_get_mpz(mpq_denref(r.get()), fmpq_denref(q));
    out = pool.intern_rational(r.get());
  }
  fmpq_clear(q);
  return out;
}

// The entries nums[k]/den (den > 0) in lowest terms as Integer or Rational nodes.
//
// A gcd of each numerator with den, at den's size, is most of the time of turning an inverse or
// a reduced form into expressions (the inverse of a 160×160 matrix of 20-bit integers has 25 600
// entries over a determinant of 3 700 bits). Every prime of gcd(num, den) divides
// G = gcd(den, ∏ num mod den) (the product over the non-zero numerators), so gcd(num, den) divides
// D, the part of den made of the primes of G with their full multiplicity, and equals
// gcd(num mod D, D). G costs one product modulo den per entry; D is usually a small number (or
// 1, when no entry needs reducing), and its gcds cost little.
std::vector<ExprId> exprs_over_denominator(const ExprPool& pool, const std::vector<const fmpz*>& nums, const fmpz* den) {
  std::vector<ExprId> out(nums.size());
  const std::size_t stride = conversion_stride(den);
  // With den = 1 there is nothing to reduce, and a negative den needs its sign moved to the
  // numerator, which the residue scheme below does not do. Both cases go entry by entry.
  if (fmpz_sgn(den) <= 0 || fmpz_is_one(den)) {
    for (std::size_t k = 0; k < nums.size(); ++k) {
      if (k % stride == 0) checkpoint();
      out[k] = fmpz_frac_to_expr(pool, nums[k], den);
    }
    return out;
  }
  FlintInt product, g, part, rest, t;
  fmpz_one(product.get());
  for (std::size_t k = 0; k < nums.size(); ++k) {
    // A product and a division at den's size: a few times cheaper than a gcd there.
    if (k % (4 * stride) == 0) checkpoint();
    // A zero numerator would turn the whole product into 0, and g would become den itself. The
    // result would still be right, but each later gcd would run at the full size of den.
    if (fmpz_is_zero(nums[k])) continue;
    fmpz_mul(product.get(), product.get(), nums[k]);
    fmpz_mod(product.get(), product.get(), den);
  }
  fmpz_gcd(g.get(), product.get(), den);
  // part = the G-smooth part of den: strip gcd(rest, g) from rest while it is not 1 (g keeps
  // exactly the primes of G that still divide rest).
  fmpz_one(part.get());
  fmpz_set(rest.get(), den);
  // Example with den = 12 and numerators 2 and 5: the product is 10 and g = gcd(10, 12) = 2. The
  // first round leaves rest = 6, part = 2, g = 2, the second rest = 3, part = 4, g = 1. So part
  // holds the prime 2 with its full multiplicity in 12 although g held it once.
  while (!fmpz_is_one(g.get())) {
    fmpz_divexact(rest.get(), rest.get(), g.get());
    fmpz_mul(part.get(), part.get(), g.get());
    fmpz_gcd(g.get(), rest.get(), g.get());
  }
  FlintInt num, d;
  for (std::size_t k = 0; k < nums.size(); ++k) {
    if (k % stride == 0) checkpoint();
    const fmpz* e = nums[k];
    if (fmpz_is_zero(e)) {
      out[k] = pool.intern_integer(std::int64_t{0});
      continue;
    }
    // Continuing with part = 4: the numerator 2 leaves 2, its gcd with 4 is 2, and the entry is
    // 1/6; the numerator 5 leaves 1 and stays 5/12. A multiple of part leaves 0, whose gcd with
    // part is part, as it should be. The residue is non-negative for a negative numerator, and the
    // sign survives because the division below works on e.
    fmpz_mod(t.get(), e, part.get());
    fmpz_gcd(g.get(), t.get(), part.get());
    fmpz_divexact(num.get(), e, g.get());
    fmpz_divexact(d.get(), den, g.get());
    if (fmpz_is_one(d.get()) && fmpz_fits_si(num.get())) {
      out[k] = pool.intern_integer(static_cast<std::int64_t>(fmpz_get_si(num.get())));
      continue;
    }
    BigRat r;
    fmpz_get_mpz(mpq_numref(r.get()), num.get());
    fmpz_get_mpz(mpq_denref(r.get()), d.get());
    out[k] = pool.intern_rational(r.get());
  }
  return out;
}

Rows to_rows(const Matrix& m) {
  Rows w(m.rows);
  // Copies the entries, so an elimination can overwrite its working rows while m stays unchanged.
  // With 3 columns, row 1 takes the flat range from 3 up to but not including 6.
  for (std::size_t i = 0; i < m.rows; ++i)
    w[i].assign(m.entries.begin() + static_cast<std::ptrdiff_t>(i * m.cols),
                m.entries.begin() + static_cast<std::ptrdiff_t>((i + 1) * m.cols));
  return w;
}

// Builds a matrix from rows the caller itself produced, so a rejected shape is a broken invariant
// and ends in fatal with the text of what. No rows at all give a default Matrix, which does not
// remember a column count; callers that need one handle that case themselves.
Matrix from_rows_checked(Rows rows, std::size_t cols, const char* what) {
  if (rows.empty()) return Matrix{};
  std::expected<Matrix, MatrixError> m = Matrix::from_rows(std::move(rows));
  if (!m) fatal(what);
  (void)cols;
  return std::move(*m);
}

// The node must be an Integer or a Rational. Sums, products and powers have to go through
// entry_to_rational or rational_value instead.
BigRat expr_rational(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return BigRat(pool.integer(id).to_bigint());
  return pool.rational(id);
}

// Looks in column c, from row start down, for an entry proved non-zero, and takes the first one
// whatever its size. An undecided entry does not end the search, since a later row may still offer
// a proved pivot. The result has three forms: a Pivot with the simplified value, an empty optional
// when the entries from start down are all proved zero, and an error when no pivot was proved and
// at least one entry stayed undecided.
std::expected<std::optional<Pivot>, LinearAlgebraError> find_pivot(Rows& w, std::size_t start, std::size_t c,
                                                                   const ExprPool& pool) {
  std::optional<ExprId> undecided;
  for (std::size_t r = start; r < w.size(); ++r) {
    const ExprId v = S(pool, w[r][c]);
    const ZeroTest z = Z(pool, v);
    if (z == ZeroTest::Zero) {
      // Stores a literal 0 in place of an expression that merely equals zero, so the finished grid
      // shows it as such and later steps need not prove it again.
      w[r][c] = pool.intern_integer(std::int64_t{0});
    } else if (z == ZeroTest::NonZero) {
      return Pivot{r, v};
    } else if (!undecided) {
      undecided = v;
    }
  }
  if (undecided) {
    // The note names the first undecided entry of the column, which is the expression a caller
    // would have to settle.
    record_zero_test_note(pool, *undecided, false);
    return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
  }
  return std::nullopt;
}

// Gives the reduced row echelon form with its pivot columns and a flag for each row that holds a
// pivot. Rational matrices take one integer reduction in FLINT; a single entry without a rational
// value sends the whole matrix to the symbolic elimination. It sets up no stop_guard of its own,
// so the functions that call it from outside wrap it in one.
std::expected<RowReduction, LinearAlgebraError> rref_impl(const Matrix& m, const ExprPool& pool) {
  if (m.rows == 0 || m.cols == 0) {
    // A matrix with no rows or no columns has no entry that could be refused, so the grid exists
    // and the reduction is finished without pivots.
    if (rational_grid(m, pool)) {
      RowReduction out;
      out.pivot_rows.assign(m.rows, false);
      out.matrix = m.rows == 0 ? Matrix{} : Matrix::from_entries(m.rows, 0, {});
      return out;
    }
  } else {
    // Each row scaled by the lcm of its own denominators, then one fraction-free FLINT rref.
    FlintMat a(m.rows, m.cols);
    // Multiplying a row by a positive scale changes neither its span nor the reduced form, so the
    // scales can be dropped after this call. The row [1/2, 1/3] is reduced as [3, 2] and comes out
    // as [1, 2/3].
    if (scaled_integer_rows(m, pool, a)) {
      RowReduction out;
      out.pivot_rows.assign(m.rows, false);
      FlintRref red{0, FlintInt(), FlintMat(m.rows, m.cols)};
      red.rank = integer_rref(red.r.get(), red.den.get(), a.get());
      std::vector<const fmpz*> nums;
      nums.reserve(static_cast<std::size_t>(red.rank) * m.cols);
      // The non-zero rows of the reduced form are the first rank rows, so no others are converted.
      // The first non-zero entry of such a row marks its pivot column, and the echelon shape makes
      // the columns come out in ascending order.
      for (std::size_t r = 0; r < static_cast<std::size_t>(red.rank); ++r) {
        bool first = true;
        for (std::size_t j = 0; j < m.cols; ++j) {
          const fmpz* e = fmpz_mat_entry(red.r.get(), static_cast<slong>(r), static_cast<slong>(j));
          nums.push_back(e);
          if (first && !fmpz_is_zero(e)) {
            out.pivots.push_back(j);
            out.pivot_rows[r] = true;
            first = false;
          }
        }
      }
      std::vector<ExprId> es = exprs_over_denominator(pool, nums, red.den.get());
      // Fills the rows below the rank, which were not converted, with zeros.
      es.resize(m.rows * m.cols, pool.intern_integer(std::int64_t{0}));
      out.matrix = Matrix::from_entries(m.rows, m.cols, std::move(es));
      return out;
    }
  }
  // Symbolic Gauss–Jordan elimination with proved pivots.
  Rows w = to_rows(m);
  RowReduction out;
  out.pivot_rows.assign(m.rows, false);
  std::size_t p = 0;
  // p is the row that receives the next pivot, and it equals the number of pivots found so far.
  // The loop may end before the last column, once each row has its pivot.
  for (std::size_t c = 0; c < m.cols && p < m.rows; ++c) {
    checkpoint();
    auto piv = find_pivot(w, p, c, pool);
    if (!piv) return std::unexpected(piv.error());
    // The column is proved zero from row p down, so it is a free column: p stays where it is and
    // the next column is tried for the same row.
    if (!*piv) continue;
    const auto [q, v] = **piv;
    if (q != p) std::swap(w[q], w[p]);
    const ExprId inv = inverse_of(pool, v);
    // The inverse was taken from v beforehand, since this loop overwrites the pivot entry itself.
    for (ExprId& e : w[p]) e = S(pool, mul(pool, {inv, e}));
    for (std::size_t i = 0; i < m.rows; ++i) {
      if (i == p) continue;
      checkpoint();
      const ExprId f = S(pool, w[i][c]);
      // Skipping is an economy, not a condition. If f is undecided the update still runs, and it
      // is a valid row operation whether f is zero or not. Rows above p are cleared as well as
      // those below, which makes the form reduced and not merely echelon.
      if (Z(pool, f) == ZeroTest::Zero) continue;
      // f has to be read before this loop, because the loop also overwrites w[i][c], the entry f
      // came from.
      for (std::size_t j = 0; j < m.cols; ++j) w[i][j] = eliminate(pool, w[i][j], f, w[p][j]);
    }
    out.pivots.push_back(c);
    out.pivot_rows[p] = true;
    ++p;
  }
  out.matrix = m.rows == 0 ? Matrix{} : from_rows_checked(std::move(w), m.cols, "row echelon grid");
  return out;
}

namespace {

// The coefficients, lowest first, of the characteristic or the minimal polynomial of a square
// grid of rationals M, from that of the integer matrix A = L·M, L the least common denominator of
// the entries: det(λI − M) = L^−n·det(Lλ·I − A), and the monic minimal polynomial of M is
// L^−d·μ_A(Lλ) for the monic μ_A of degree d, so coefficient k of either is that of A over L^(d−k).
std::vector<BigRat> scaled_matrix_poly(const std::vector<std::vector<BigRat>>& grid, bool minimal) {
  // The grid must be square: n is its row count and the loops below read n entries in each row.
  const std::size_t n = grid.size();
  BigInt l(1);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 64 == 63) checkpoint();
    for (const BigRat& q : grid[i]) mpz_lcm(l.get(), l.get(), mpq_denref(q.get()));
  }
  FlintMat a(n, n);
  BigInt t;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if ((i * n + j) % kEntriesPerCheckpoint == kEntriesPerCheckpoint - 1) checkpoint();
      const BigRat& q = grid[i][j];
      mpz_divexact(t.get(), l.get(), mpq_denref(q.get()));
      mpz_mul(t.get(), t.get(), mpq_numref(q.get()));
      fmpz_set_mpz(fmpz_mat_entry(a.get(), static_cast<slong>(i), static_cast<slong>(j)), t.get());
    }
  FlintPoly p;
  if (minimal) integer_minpoly(p.get(), a.get());
  else integer_charpoly(p.get(), a.get());
  const slong length = fmpz_poly_length(p.get());
  std::vector<BigRat> out(static_cast<std::size_t>(length));
  BigInt power(1);
  // Runs from the leading coefficient down, so power is L^(d−k) when coefficient k is written. For
  // the 1×1 grid [1/2], L = 2 and A = [1] with polynomial λ − 1; the coefficients become 1/1 and
  // −1/2, which is λ − 1/2.
  for (slong k = length - 1; k >= 0; --k) {
    checkpoint();
    BigRat& c = out[static_cast<std::size_t>(k)];
    fmpz_get_mpz(mpq_numref(c.get()), p.get()->coeffs + k);
    mpz_set(mpq_denref(c.get()), power.get());
    // Numerator and denominator were set separately and may share a factor; GMP expects its
    // rationals in lowest terms for any further arithmetic.
    mpq_canonicalize(c.get());
    mpz_mul(power.get(), power.get(), l.get());
  }
  return out;
}

}  // namespace

std::vector<BigRat> rational_charpoly(const std::vector<std::vector<BigRat>>& grid) {
  return scaled_matrix_poly(grid, false);
}

// The degree can be lower than the size of the grid. For the 2×2 identity rational_charpoly gives
// {1, −2, 1} and this gives {−1, 1}.
std::vector<BigRat> rational_minpoly(const std::vector<std::vector<BigRat>>& grid) {
  return scaled_matrix_poly(grid, true);
}

// Puts the columns of both lists side by side and asks whether each one is a pivot column. False
// also covers columns that do not fit together and a reduction that could not decide a pivot, so
// it means "not proved independent", not "dependent".
bool columns_independent(const std::vector<Matrix>& first, const std::vector<Matrix>& second, const ExprPool& pool) {
  std::vector<Matrix> all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::optional<Matrix> m = Matrix::from_columns(all);
  if (!m) return false;
  std::expected<RowReduction, LinearAlgebraError> r = rref_impl(*m, pool);
  if (!r) return false;
  return r->pivots.size() == all.size();
}

// Tests m·p = p·x entry by entry, which avoids inverting p. This amounts to m = p·x·p⁻¹ only when
// p is invertible, and that must be established separately: a zero p would pass. An entry whose
// difference stays undecided gives false, like a real mismatch.
bool similarity_holds(const Matrix& m, const Matrix& p, const Matrix& x, const ExprPool& pool) {
  std::expected<Matrix, MatrixError> mp = Matrix::mul(m, p, pool);
  std::expected<Matrix, MatrixError> px = Matrix::mul(p, x, pool);
  if (!mp || !px) return false;
  const ExprId minus_one = neg_one(pool);
  for (std::size_t k = 0; k < mp->entries.size(); ++k) {
    checkpoint();
    const ExprId d = E(pool, add(pool, {mp->entries[k], mul(pool, {minus_one, px->entries[k]})}));
    if (Z(pool, d) != ZeroTest::Zero) return false;
  }
  return true;
}

}  // namespace matrix_detail

namespace {

// The exact value of numbers under sums and products, and with `powers` also under powers with
// exponents 0 … 2^31 − 1 whose result the thread's allocation limit admits.
std::optional<BigRat> exact_value(const ExprPool& pool, ExprId id, bool powers) {
  switch (pool.kind(id)) {
    case NodeKind::Integer: return BigRat(pool.integer(id).to_bigint());
    case NodeKind::Rational: return pool.rational(id);
    case NodeKind::Add: {
      BigRat s;
      for (ExprId c : pool.args(id)) {
        std::optional<BigRat> v = exact_value(pool, c, powers);
        if (!v) return std::nullopt;
        mpq_add(s.get(), s.get(), v->get());
      }
      return s;
    }
    case NodeKind::Mul: {
      BigRat p = BigRat::from_i64(1);
      for (ExprId c : pool.args(id)) {
        std::optional<BigRat> v = exact_value(pool, c, powers);
        if (!v) return std::nullopt;
        mpq_mul(p.get(), p.get(), v->get());
      }
      return p;
    }
    case NodeKind::Pow: {
      // With powers off, a Pow node has no value here even if its base and exponent are numbers.
      if (!powers) return std::nullopt;
      const ExprId e = pool.pow_exp(id);
      if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
      const IntRef k = pool.integer(e);
      // A negative exponent is refused outright, so 2^(−1) has no value here. The upper bound lets
      // the exponent fit the unsigned long that mpz_pow_ui takes.
      if (!k.fits_i64() || k.to_i64() < 0 || k.to_i64() > 2147483647) return std::nullopt;
      std::optional<BigRat> b = exact_value(pool, pool.pow_base(id), powers);
      if (!b) return std::nullopt;
      const unsigned long ex = static_cast<unsigned long>(k.to_i64());
      // The size of b^e is checked against the allocation limit before it is computed: a
      // power that would not fit has no rational value here.
      const std::uint64_t bits = std::max<std::uint64_t>(mpz_sizeinbase(mpq_numref(b->get()), 2),
                                                         mpz_sizeinbase(mpq_denref(b->get()), 2));
      // Powers of 0, 1 and −1 stay at most one bit long, so they skip the size check and may have
      // large exponents. For other bases bits·ex bounds the result: a 10-bit base to the power 100
      // needs at most 1000 bits. An exponent of 0 gives 1, for the base 0 as well.
      const bool trivial = mpz_cmpabs_ui(mpq_numref(b->get()), 1) <= 0 && mpz_cmp_ui(mpq_denref(b->get()), 1) == 0;
      if (!trivial && !check_bits_allocation(bits * ex, 2)) return std::nullopt;
      BigRat r;
      mpz_pow_ui(mpq_numref(r.get()), mpq_numref(b->get()), ex);
      mpz_pow_ui(mpq_denref(r.get()), mpq_denref(b->get()), ex);
      mpq_canonicalize(r.get());
      return r;
    }
    default: return std::nullopt;
  }
}

}  // namespace

// Decides whether a matrix entry may take the exact rational route. A power node of base 2 and
// exponent 3 has no value here, while rational_value gives 8 for it.
std::optional<BigRat> entry_to_rational(const ExprPool& pool, ExprId id) { return exact_value(pool, id, false); }

std::optional<BigRat> rational_value(const ExprPool& pool, ExprId id) { return exact_value(pool, id, true); }

// Succeeds for the whole matrix or not at all: the first entry without a rational value discards
// what was read. Callers can thus use an exact algorithm throughout or fall back to the symbolic
// one. A matrix without entries succeeds with an empty grid or empty rows.
std::optional<std::vector<std::vector<BigRat>>> rational_grid(const Matrix& m, const ExprPool& pool) {
  std::vector<std::vector<BigRat>> g(m.rows);
  for (std::size_t i = 0; i < m.rows; ++i) {
    g[i].reserve(m.cols);
    for (std::size_t j = 0; j < m.cols; ++j) {
      if ((i * m.cols + j) % kEntriesPerCheckpoint == kEntriesPerCheckpoint - 1) checkpoint();
      std::optional<BigRat> v = entry_to_rational(pool, m.at(i, j));
      if (!v) return std::nullopt;
      g[i].push_back(std::move(*v));
    }
  }
  return g;
}

std::vector<std::vector<ExprId>> rational_grid_to_exprs(const std::vector<std::vector<BigRat>>& grid,
                                                       const ExprPool& pool) {
  std::vector<std::vector<ExprId>> out(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) {
    out[i].reserve(grid[i].size());
    for (const BigRat& q : grid[i]) out[i].push_back(rational_to_expr(pool, q));
  }
  return out;
}

// Returns the chosen columns as separate single-column matrices in the order of cols, with repeats
// kept. The indices must be smaller than m.cols.
std::vector<Matrix> column_vectors(const Matrix& m, const std::vector<std::size_t>& cols) {
  std::vector<Matrix> out;
  for (std::size_t c : cols) out.push_back(Matrix::from_entries(m.rows, 1, m.column_entries(c, 0, m.rows)));
  return out;
}

// k counts from 0 and must be below n, as the entry is written without a range check.
Matrix standard_basis_vector(std::size_t k, std::size_t n, const ExprPool& pool) {
  Matrix v = Matrix::zeros(n, 1, pool);
  v.entries[k] = pool.intern_integer(1);
  return v;
}

// Multiplies by m one step at a time, n − 1 products in all, with a checkpoint before each one so
// a large exponent can be interrupted. An exponent of 0 gives the identity and an exponent of 1
// gives m as it is.
std::expected<Matrix, MatrixError> matrix_power(const Matrix& m, std::uint64_t n, const ExprPool& pool) {
  if (m.rows != m.cols)
    return std::unexpected(MatrixError::dimension_mismatch(
        fmt::format("cannot raise a non-square {}×{} matrix to a power", m.rows, m.cols)));
  return stop_guard(MatrixError::singular(), [&]() -> std::expected<Matrix, MatrixError> {
    if (n == 0) return Matrix::identity(m.rows, pool);
    Matrix r = m;
    for (std::uint64_t k = 1; k < n; ++k) {
      checkpoint();
      auto p = Matrix::mul(r, m, pool);
      if (!p) return std::unexpected(p.error());
      r = std::move(*p);
    }
    return r;
  });
}

// ---------------------------------------------------------------- public row reduction

std::expected<RowReduction, LinearAlgebraError> rref(const Matrix& m, const ExprPool& pool) {
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField), [&] { return rref_impl(m, pool); });
}

// The rank is the number of pivot columns. If a pivot cannot be decided the caller gets an error,
// not a lower bound.
std::expected<std::size_t, LinearAlgebraError> rank(const Matrix& m, const ExprPool& pool) {
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<std::size_t, LinearAlgebraError> {
                      auto r = rref_impl(m, pool);
                      if (!r) return std::unexpected(r.error());
                      return r->pivots.size();
                    });
}

std::expected<std::vector<Matrix>, LinearAlgebraError> column_space(const Matrix& m, const ExprPool& pool) {
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<std::vector<Matrix>, LinearAlgebraError> {
                      auto r = rref_impl(m, pool);
                      if (!r) return std::unexpected(r.error());
                      // The basis comes from the columns of m itself, because row operations
                      // change the column space. For rows [1, 2] and [1, 2] the pivot column is 0
                      // and the basis is (1, 1); the reduced matrix has (1, 0) there, which is not
                      // in the space.
                      return column_vectors(m, r->pivots);
                    });
}

std::expected<std::vector<Matrix>, LinearAlgebraError> row_space(const Matrix& m, const ExprPool& pool) {
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<std::vector<Matrix>, LinearAlgebraError> {
                      auto r = rref_impl(m, pool);
                      if (!r) return std::unexpected(r.error());
                      std::vector<Matrix> out;
                      // Row operations keep the row space, so here the pivot rows of the reduced
                      // matrix serve as the basis, unlike in column_space.
                      for (std::size_t i = 0; i < r->pivot_rows.size(); ++i)
                        if (r->pivot_rows[i]) out.push_back(Matrix::row_matrix(r->matrix, i));
                      return out;
                    });
}

std::expected<std::vector<Matrix>, LinearAlgebraError> nullspace(const Matrix& m, const ExprPool& pool) {
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<std::vector<Matrix>, LinearAlgebraError> {
                      auto b = nullspace_basis_impl(m, pool, true);
                      if (!b) {
                        // The error of the basis routine is an expression. It is recorded as the
                        // zero-test note, since the returned error kind does not carry it.
                        record_zero_test_note(pool, b.error(), false);
                        return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
                      }
                      return std::move(*b);
                    });
}

// ---------------------------------------------------------------- inverse

namespace matrix_detail {

// Returns an error for a non-square matrix alone; any other failure leaves by throwing Stopped. A
// caller that has checked the shape, as inverse_impl does, may therefore dereference the result
// directly.
std::expected<ExprId, MatrixError> det_impl(const Matrix& m, const ExprPool& pool) {
  if (m.rows != m.cols) return std::unexpected(MatrixError::not_square());
  // The determinant of a square matrix fails only on a stop, which it has parked.
  std::expected<ExprId, MatrixError> d = Matrix::det(m, pool);
  if (!d) throw Stopped{};
  return d;
}

}  // namespace matrix_detail

// The fraction-free polynomial route (polydet.cpp): (det, minors) or none; `singular` set when
// the elimination proved the determinant 0.
std::optional<std::pair<ExprId, std::vector<ExprId>>> poly_det_and_minors_of(const Matrix& m, const ExprPool& pool,
                                                                            bool& singular);

namespace matrix_detail {

// Inverts exactly over the integers when the entries are rational, and otherwise divides the
// adjugate by the determinant. The side-condition register is emptied before anything can fail, so
// conditions of an earlier inverse are not mistaken for those of this one. Both a proved zero
// determinant and an undecided one are reported as singular.
std::expected<Matrix, MatrixError> inverse_impl(const Matrix& m, const ExprPool& pool) {
  clear_matrix_inverse_side_conditions();
  if (m.rows != m.cols) return std::unexpected(MatrixError::not_square());
  const std::size_t n = m.rows;
  if (n == 0 && rational_grid(m, pool)) return Matrix{};
  if (n > 0) {
    FlintMat a(n, n);
    if (std::optional<ScaledRows> sr = scaled_integer_rows(m, pool, a)) {
      // A⁻¹ = (S·A)⁻¹·S with S the diagonal of the row scales: the exact inverse of the integer
      // matrix (by residues modulo word primes, matrix/modular.hpp), then column j times s_j.
      FlintMat inv(n, n);
      FlintInt den;
      {
        FlintMat identity(n, n);
        for (std::size_t i = 0; i < n; ++i) fmpz_one(fmpz_mat_entry(identity.get(), static_cast<slong>(i), static_cast<slong>(i)));
        if (!integer_solve(inv.get(), den.get(), a.get(), identity.get())) {
          clear_zero_test_note();
          return std::unexpected(MatrixError::singular());
        }
      }
      checkpoint();
      // Only the numerators change, the common denominator stays. For the diagonal matrix with 1/2
      // and 1/3 the scales are 2 and 3 and S·A is the identity; scaling the columns of its inverse
      // by 2 and 3 gives the diagonal matrix with 2 and 3.
      if (!sr->integral) {
        const std::size_t stride = conversion_stride(den.get());
        for (std::size_t j = 0; j < n; ++j) {
          const FlintInt s = integer_to_fmpz(sr->scales[j]);
          for (std::size_t i = 0; i < n; ++i) {
            if ((j * n + i) % (4 * stride) == 0) checkpoint();
            fmpz* e = fmpz_mat_entry(inv.get(), static_cast<slong>(i), static_cast<slong>(j));
            fmpz_mul(e, e, s.get());
          }
        }
      }
      // These pointers refer to entries of inv, which must stay alive and unmodified until the
      // conversion is done.
      std::vector<const fmpz*> nums(n * n);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
          nums[i * n + j] = fmpz_mat_entry(inv.get(), static_cast<slong>(i), static_cast<slong>(j));
      return Matrix::from_entries(n, n, exprs_over_denominator(pool, nums, den.get()));
    }
  }
  // Adjugate over determinant.
  std::optional<ExprId> det;
  std::vector<ExprId> minors;
  // From size 4 on, the polynomial route is tried first, as it yields the determinant and the
  // minors together. If it neither succeeds nor proves the matrix singular, det stays empty and
  // the general determinant below takes over; an empty minors list then tells the final loop to
  // compute the minors itself.
  if (n >= 4) {
    bool singular = false;
    if (auto r = poly_det_and_minors_of(m, pool, singular)) {
      det = r->first;
      minors = std::move(r->second);
    } else if (singular) {
      det = pool.intern_integer(std::int64_t{0});
    }
  }
  if (!det) {
    det = E(pool, *det_impl(m, pool));
  }
  const ZeroTest z = Z(pool, *det);
  // Both refusals return the same error, and the zero-test note tells them apart: an undecided
  // determinant is recorded there, while a proved zero clears it.
  if (z == ZeroTest::Unknown) {
    record_zero_test_note(pool, *det, true);
    return std::unexpected(MatrixError::singular());
  }
  if (z == ZeroTest::Zero) {
    clear_zero_test_note();
    return std::unexpected(MatrixError::singular());
  }
  // A determinant that is not a plain rational is recorded although the zero test accepted it, so
  // the caller can state the condition det ≠ 0. A determinant such as 5 needs no condition.
  if (!entry_to_rational(pool, *det)) push_matrix_inverse_side_condition(*det);
  const ExprId inv = inverse_of(pool, *det);
  const ExprId one = pool.intern_integer(1);
  // The minor of a 1×1 matrix is the empty determinant, which is 1, so the inverse is just 1/det.
  if (n == 1) return Matrix::from_entries(1, 1, {S(pool, mul(pool, {one, one, inv}))});
  MinorMemo memo(m, pool);
  std::vector<ExprId> out(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      checkpoint();
      // The indices are swapped because the adjugate is the transpose of the cofactor matrix. For
      // rows [a, b] and [c, d], entry (0, 1) uses the minor without row 1 and column 0, which is
      // b, and the sign −1, giving −b/det.
      const ExprId minor = minors.empty() ? E(pool, Matrix::minor_det(m, j, i, memo, pool)) : minors[j * n + i];
      const ExprId s = pool.intern_integer((i + j) % 2 == 0 ? 1 : -1);
      out[i * n + j] = S(pool, mul(pool, {s, minor, inv}));
    }
  return Matrix::from_entries(n, n, std::move(out));
}

}  // namespace matrix_detail

std::expected<Matrix, MatrixError> inverse(const Matrix& m, const ExprPool& pool) {
  return stop_guard(MatrixError::singular(), [&]() -> std::expected<Matrix, MatrixError> {
    auto r = inverse_impl(m, pool);
    // After a returned error no condition may remain, because there is no result that it would
    // qualify.
    if (!r) clear_matrix_inverse_side_conditions();
    return r;
  });
}

// ---------------------------------------------------------------- LU

std::expected<LuResult, LinearAlgebraError> lu(const Matrix& m, const ExprPool& pool) {
  // Factors m with row exchanges: row i of L·U is row perm[i] of m, L is rows×rows with a unit
  // diagonal, and U has the shape of m. Rational matrices pivot on the largest absolute value,
  // with ties going to the upper row. Symbolic ones take the first entry proved non-zero, so the
  // two routes can order the rows differently.
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<LuResult, LinearAlgebraError> {
    const std::size_t rows = m.rows, cols = m.cols;
    LuResult out;
    if (rows == 0) {
      out.u = Matrix::from_entries(0, cols, {});
      return out;
    }
    for (std::size_t i = 0; i < rows; ++i) out.perm.push_back(i);
    const std::size_t steps = std::min(rows, cols);
    if (std::optional<std::vector<std::vector<BigRat>>> grid = rational_grid(m, pool)) {
      auto& a = *grid;
      std::vector<std::vector<BigRat>> lg(rows, std::vector<BigRat>(rows)), ug(rows, std::vector<BigRat>(cols));
      for (std::size_t i = 0; i < rows; ++i) lg[i][i] = BigRat::from_i64(1);
      BigRat f, t;
      for (std::size_t k = 0; k < steps; ++k) {
        checkpoint();
        std::size_t p = k;
        for (std::size_t r = k + 1; r < rows; ++r) {
          // |A[r][k]| > |A[p][k]|, compared as absolute values.
          BigRat ar = a[r][k], ap = a[p][k];
          mpq_abs(ar.get(), ar.get());
          mpq_abs(ap.get(), ap.get());
          if (compare(ar, ap) > 0) p = r;
        }
        // The largest absolute value is 0, so the column is already clear from row k down. Row k
        // goes into U with a zero on the diagonal, and column k of L keeps its identity form.
        if (a[p][k].sign() == 0) {
          for (std::size_t j = k; j < cols; ++j) ug[k][j] = a[k][j];
          continue;
        }
        if (p != k) {
          std::swap(a[p], a[k]);
          std::swap(out.perm[p], out.perm[k]);
          // Only the multipliers of finished columns move with the rows. Swapping from column k on
          // would displace the unit diagonal of L.
          for (std::size_t j = 0; j < k; ++j) std::swap(lg[p][j], lg[k][j]);
        }
        for (std::size_t j = k; j < cols; ++j) ug[k][j] = a[k][j];
        for (std::size_t i = k + 1; i < rows; ++i) {
          // For rows [1, 2] and [3, 4] the pivot is 3, the rows are exchanged and perm is {1, 0}.
          // Then f = 1/3 goes into L, and the last entry becomes 2 − (1/3)·4 = 2/3, so U has rows
          // [3, 4] and [0, 2/3].
          mpq_div(f.get(), a[i][k].get(), a[k][k].get());
          lg[i][k] = f;
          for (std::size_t j = k; j < cols; ++j) {
            mpq_mul(t.get(), f.get(), a[k][j].get());
            mpq_sub(a[i][j].get(), a[i][j].get(), t.get());
          }
        }
      }
      out.l = from_rows_checked(rational_grid_to_exprs(lg, pool), rows, "rational grid");
      out.u = cols == 0 ? Matrix::from_entries(rows, 0, {}) : from_rows_checked(rational_grid_to_exprs(ug, pool), cols, "rational grid");
      return out;
    }
    Rows w = to_rows(m);
    Matrix l = Matrix::identity(rows, pool);
    Matrix u = Matrix::zeros(rows, cols, pool);
    for (std::size_t k = 0; k < steps; ++k) {
      checkpoint();
      auto piv = find_pivot(w, k, k, pool);
      if (!piv) return std::unexpected(piv.error());
      if (!*piv) {
        // find_pivot has replaced the entries of column k from row k down with literal zeros, so
        // the copied row keeps U upper triangular.
        for (std::size_t j = k; j < cols; ++j) u.entries[k * cols + j] = w[k][j];
        continue;
      }
      const std::size_t p = (*piv)->row;
      if (p != k) {
        std::swap(w[p], w[k]);
        std::swap(out.perm[p], out.perm[k]);
        for (std::size_t j = 0; j < k; ++j) std::swap(l.entries[p * rows + j], l.entries[k * rows + j]);
      }
      const ExprId inv = inverse_of(pool, w[k][k]);
      for (std::size_t j = k; j < cols; ++j) u.entries[k * cols + j] = w[k][j];
      for (std::size_t i = k + 1; i < rows; ++i) {
        checkpoint();
        const ExprId f = S(pool, mul(pool, {w[i][k], inv}));
        l.entries[i * rows + k] = f;
        // f was computed before this loop overwrites w[i][k]. Whatever expression remains in
        // column k below the pivot is not read again, since later steps start at their own column.
        for (std::size_t j = k; j < cols; ++j) w[i][j] = eliminate(pool, w[i][j], f, w[k][j]);
      }
    }
    out.l = std::move(l);
    out.u = std::move(u);
    return out;
  });
}

// ---------------------------------------------------------------- QR

ExprId inner_product(const Matrix& q, const Matrix& v, const ExprPool& pool) {
  // Uses the first column of both arguments and conjugates nothing, so it is the real dot product.
  // v needs at least as many rows as q.
  IdList terms;
  for (std::size_t i = 0; i < q.rows; ++i) terms.push_back(S(pool, mul(pool, {q.entries[i * q.cols], v.entries[i * v.cols]})));
  return S(pool, add(pool, std::move(terms)));
}

// The square root of the sum of squared entries, again without conjugation. The sum is expanded
// and its square-root powers rewritten before the root is formed, so that qr tests a reduced
// expression for zero.
ExprId column_norm(const Matrix& v, const ExprPool& pool) {
  IdList terms;
  for (std::size_t i = 0; i < v.rows; ++i) terms.push_back(S(pool, mul(pool, {v.entries[i * v.cols], v.entries[i * v.cols]})));
  const ExprId s = E(pool, add(pool, std::move(terms)));
  const ExprId t = E(pool, rewrite_sqrt_powers(pool, s, 0));
  return S(pool, pool.intern_func("sqrt", std::array<ExprId, 1>{t}));
}

namespace {

// c·sqrt(s) for rationals c and s ≥ 0: a rational when s is the square of a rational, else the
// product of c and sqrt(s).
ExprId qr_rational_times_root(const ExprPool& pool, const BigRat& c, const BigRat& s) {
  // A zero factor gives a literal 0 instead of a product with a root in it.
  if (c.sign() == 0 || s.sign() == 0) return pool.intern_integer(std::int64_t{0});
  std::optional<BigInt> num_root = exact_isqrt(s.numerator());
  std::optional<BigInt> den_root = exact_isqrt(s.denominator());
  // s is in lowest terms, so it is a square exactly when numerator and denominator both are. With
  // c = 3 and s = 4/9 the roots are 2 and 3 and the result is 2; with s = 1/2 the denominator has
  // no exact root and the result is c·sqrt(1/2).
  if (num_root && den_root) {
    BigRat v;
    mpq_mul(v.get(), c.get(), BigRat(*num_root, *den_root).get());
    return rational_to_expr(pool, v);
  }
  const ExprId root = pool.intern_func("sqrt", std::array<ExprId, 1>{rational_to_expr(pool, s)});
  return S(pool, mul(pool, {rational_to_expr(pool, c), root}));
}

// Gram–Schmidt over ℚ for a rational matrix: the orthogonal (unnormalised) vectors u_k and their
// squared norms N_k = u_k·u_k stay rational, so Q = u_k/sqrt(N_k) and R(k, j) = (u_k·a_j)/sqrt(N_k)
// are rationals times square roots of rationals and nothing grows but the rationals. A column
// dependent on the earlier ones gets R(j, j) = 0 and, while there is room, the first standard
// basis vector independent of the columns so far (orthogonalised) as its Q column.
QrResult qr_rational(const std::vector<std::vector<BigRat>>& a, std::size_t rows, std::size_t n,
                     const ExprPool& pool) {
  std::vector<std::vector<BigRat>> us;
  std::vector<BigRat> norms;
  BigRat t, dot;
  // The sum is built in the shared variable dot but returned by value, so a result survives the
  // next call.
  auto dot_of = [&](const std::vector<BigRat>& u, auto&& entry) {
    mpq_set_ui(dot.get(), 0, 1);
    for (std::size_t i = 0; i < rows; ++i) {
      mpq_mul(t.get(), u[i].get(), entry(i).get());
      mpq_add(dot.get(), dot.get(), t.get());
    }
    return dot;
  };
  // v minus its projections on every u_k with N_k ≠ 0; the projection coefficients (u_k·v) go to
  // `coeffs` when given.
  auto orthogonalise = [&](std::vector<BigRat>& v, std::vector<BigRat>* coeffs) {
    for (std::size_t k = 0; k < us.size(); ++k) {
      checkpoint();
      const BigRat c = dot_of(us[k], [&](std::size_t i) -> const BigRat& { return v[i]; });
      // The coefficient is stored before the skip below, so coeffs[k] belongs to us[k] even when
      // nothing is subtracted. Taking it from the partly reduced v changes nothing: the earlier
      // vectors are exactly orthogonal to us[k], so u_k·v still equals u_k·a_j.
      if (coeffs != nullptr) coeffs->push_back(c);
      if (norms[k].sign() == 0 || c.sign() == 0) continue;
      BigRat f;
      mpq_div(f.get(), c.get(), norms[k].get());
      for (std::size_t i = 0; i < rows; ++i) {
        mpq_mul(t.get(), f.get(), us[k][i].get());
        mpq_sub(v[i].get(), v[i].get(), t.get());
      }
    }
  };
  auto squared_norm = [&](const std::vector<BigRat>& v) {
    return BigRat(dot_of(v, [&](std::size_t i) -> const BigRat& { return v[i]; }));
  };
  Matrix r = Matrix::zeros(n, n, pool);
  for (std::size_t j = 0; j < n; ++j) {
    checkpoint();
    std::vector<BigRat> v(rows);
    for (std::size_t i = 0; i < rows; ++i) v[i] = a[i][j];
    std::vector<BigRat> coeffs;
    orthogonalise(v, &coeffs);
    // Dividing by N_k and multiplying by sqrt(N_k) equals dividing by sqrt(N_k), with the rational
    // part kept apart. For the columns (1, 1) and (1, 0), u_0 = (1, 1), N_0 = 2 and the
    // coefficient is 1, so R(0, 1) = (1/2)·sqrt(2). What is left of the second column is (1/2,
    // −1/2) with N_1 = 1/2. A zero norm leaves c at 0.
    for (std::size_t k = 0; k < coeffs.size(); ++k) {
      BigRat c;
      if (norms[k].sign() != 0) mpq_div(c.get(), coeffs[k].get(), norms[k].get());
      r.entries[k * n + j] = qr_rational_times_root(pool, c, norms[k]);
    }
    BigRat nv = squared_norm(v);
    if (nv.sign() == 0) {
      r.entries[j * n + j] = pool.intern_integer(std::int64_t{0});
      std::size_t independent = 0;
      // Counts the columns so far that are not zero. Once there are as many as rows, they span the
      // whole space, no basis vector can be independent of them, and the column of Q stays zero.
      for (const BigRat& nk : norms) independent += nk.sign() != 0;
      for (std::size_t i = 0; i < rows && independent < rows; ++i) {
        std::vector<BigRat> e(rows);
        e[i] = BigRat::from_i64(1);
        // The coefficients are not collected, because the substitute vector is not part of the
        // input. Since R(j, j) is 0, it adds nothing to column j of Q·R.
        orthogonalise(e, nullptr);
        BigRat ne = squared_norm(e);
        if (ne.sign() != 0) {
          v = std::move(e);
          nv = std::move(ne);
          break;
        }
      }
    } else {
      r.entries[j * n + j] = qr_rational_times_root(pool, BigRat::from_i64(1), nv);
    }
    // Pushed even when v is zero, so that us, norms and the columns of Q share one index.
    us.push_back(std::move(v));
    norms.push_back(std::move(nv));
  }
  Matrix q = Matrix::zeros(rows, n, pool);
  for (std::size_t k = 0; k < n; ++k) {
    checkpoint();
    for (std::size_t i = 0; i < rows; ++i) {
      BigRat c;
      if (norms[k].sign() != 0) mpq_div(c.get(), us[k][i].get(), norms[k].get());
      q.entries[i * n + k] = qr_rational_times_root(pool, c, norms[k]);
    }
  }
  return QrResult{std::move(q), std::move(r)};
}

}  // namespace

// Returns Q with the shape of m and a square upper triangular R of size n. Rational input goes to
// qr_rational; otherwise normalised columns are built symbolically, which requires a decision on
// whether each column's remainder is zero.
std::expected<QrResult, LinearAlgebraError> qr(const Matrix& m, const ExprPool& pool) {
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<QrResult, LinearAlgebraError> {
    const std::size_t rows = m.rows, n = m.cols;
    QrResult out;
    if (n == 0) {
      out.q = Matrix::from_entries(rows, 0, {});
      return out;
    }
    if (std::optional<std::vector<std::vector<BigRat>>> grid = rational_grid(m, pool))
      return qr_rational(*grid, rows, n, pool);
    Matrix r = Matrix::zeros(n, n, pool);
    std::vector<Matrix> qs;
    for (std::size_t j = 0; j < n; ++j) {
      checkpoint();
      Matrix v = column_vectors(m, {j})[0];
      for (std::size_t k = 0; k < j; ++k) {
        // Projects what is left of the column after the earlier subtractions, not the original
        // column. An earlier column that is zero gives a coefficient of 0.
        const ExprId rk = inner_product(qs[k], v, pool);
        r.entries[k * n + j] = rk;
        Matrix w = Matrix::scalar_mul(qs[k], rk, pool);
        auto d = Matrix::sub(v, w, pool);
        if (!d) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
        v = std::move(*d);
      }
      const ExprId nu = column_norm(v, pool);
      const ZeroTest z = Z(pool, nu);
      // Neither branch below can be taken for an undecided norm: dividing by it might divide by
      // zero, and replacing the column might lose part of m.
      if (z == ZeroTest::Unknown) {
        record_zero_test_note(pool, nu, false);
        return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
      }
      Matrix qj;
      if (z == ZeroTest::NonZero) {
        r.entries[j * n + j] = nu;
        const ExprId inv = inverse_of(pool, nu);
        qj = Matrix::scalar_mul(v, inv, pool);
      } else {
        bool found = false;
        // With as many earlier columns as rows there is no room for another orthogonal direction.
        // Otherwise the unit vectors are tried in order, and one is accepted only if its remainder
        // has a norm proved non-zero. R(j, j) keeps the 0 it was created with.
        if (qs.size() < rows) {
          for (std::size_t i = 0; i < rows && !found; ++i) {
            checkpoint();
            Matrix u = standard_basis_vector(i, rows, pool);
            for (const Matrix& qk : qs) {
              const ExprId rr = inner_product(qk, u, pool);
              auto d = Matrix::sub(u, Matrix::scalar_mul(qk, rr, pool), pool);
              if (!d) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
              for (ExprId& e : d->entries) e = S(pool, e);
              u = std::move(*d);
            }
            const ExprId mu = column_norm(u, pool);
            if (Z(pool, mu) == ZeroTest::NonZero) {
              const ExprId inv = inverse_of(pool, mu);
              for (ExprId& e : u.entries) e = S(pool, mul(pool, {inv, e}));
              qj = std::move(u);
              found = true;
            }
          }
        }
        if (!found) qj = Matrix::zeros(rows, 1, pool);
      }
      qs.push_back(std::move(qj));
    }
    std::optional<Matrix> q = Matrix::from_columns(qs);
    if (!q) return std::unexpected(LinearAlgebraError::Kind::NullspaceFailed);
    out.q = std::move(*q);
    out.r = std::move(r);
    return out;
  });
}

// ---------------------------------------------------------------- Cholesky

std::optional<BigInt> exact_isqrt(const BigInt& n) {
  // Must come first, as mpz_sqrt does not accept a negative operand. For the others mpz_sqrt
  // rounds down and squaring back shows whether the root was exact: 9 gives 3, while 10 also gives
  // 3 but 9 ≠ 10, so there is no result.
  if (n.sign() < 0) return std::nullopt;
  if (n.is_zero()) return BigInt(0);
  BigInt s;
  mpz_sqrt(s.get(), n.get());
  BigInt sq;
  mpz_mul(sq.get(), s.get(), s.get());
  if (sq == n) return s;
  return std::nullopt;
}

// Computes the lower triangular G with G·Gᵀ = m, leaving zeros above the diagonal. The checks run
// from cheap to costly: shape, symmetry, the signs of the diagonal, then the pivots during the
// factorisation itself.
std::expected<Matrix, LinearAlgebraError> cholesky(const Matrix& m, const ExprPool& pool) {
  if (m.rows != m.cols) return std::unexpected(LinearAlgebraError::Kind::NotSquare);
  return stop_guard(LinearAlgebraError(LinearAlgebraError::Kind::UnsupportedField),
                    [&]() -> std::expected<Matrix, LinearAlgebraError> {
    const std::size_t n = m.rows;
    const ExprId minus_one = neg_one(pool);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        checkpoint();
        const ExprId d = E(pool, add(pool, {m.at(i, j), mul(pool, {minus_one, m.at(j, i)})}));
        // Symmetry has to be proved. A difference that the zero test cannot decide is refused in
        // the same way as a real asymmetry.
        if (Z(pool, d) != ZeroTest::Zero) return std::unexpected(LinearAlgebraError::Kind::NotPositiveDefinite);
      }
    // A positive definite matrix has a positive diagonal (A(i, i) = e_iᵀ·A·e_i): a diagonal entry
    // known to be zero or negative settles the question before any elimination.
    for (std::size_t i = 0; i < n; ++i) {
      const SignVerdict sign = structural_sign(m.at(i, i), pool, 0);
      // An empty verdict means the sign is not known from the structure; the matrix then goes on
      // to the elimination.
      if (sign && *sign != Sign::Positive) return std::unexpected(LinearAlgebraError::Kind::NotPositiveDefinite);
    }
    Matrix g = Matrix::zeros(n, n, pool);
    if (std::optional<std::vector<std::vector<BigRat>>> grid = rational_grid(m, pool)) {
      const auto& a = *grid;
      // Factors m as L·D·Lᵀ with a unit diagonal in L, which needs no roots, so the pivots d stay
      // rational and their signs are exact. For rows [4, 2] and [2, 3], d_0 = 4, L(1, 0) = 2/4 =
      // 1/2 and d_1 = 3 − (1/4)·4 = 2.
      std::vector<std::vector<BigRat>> l(n, std::vector<BigRat>(n));
      std::vector<BigRat> d(n);
      BigRat s, t, u;
      for (std::size_t j = 0; j < n; ++j) {
        checkpoint();
        mpq_set_ui(s.get(), 0, 1);
        for (std::size_t k = 0; k < j; ++k) {
          mpq_mul(t.get(), l[j][k].get(), l[j][k].get());
          mpq_mul(t.get(), t.get(), d[k].get());
          mpq_add(s.get(), s.get(), t.get());
        }
        mpq_sub(d[j].get(), a[j][j].get(), s.get());
        // A symmetric matrix is positive definite exactly when these pivots are all positive. The
        // test also guarantees a non-zero divisor for the column below.
        if (d[j].sign() <= 0) return std::unexpected(LinearAlgebraError::Kind::NotPositiveDefinite);
        l[j][j] = BigRat::from_i64(1);
        for (std::size_t i = j + 1; i < n; ++i) {
          mpq_set_ui(s.get(), 0, 1);
          for (std::size_t k = 0; k < j; ++k) {
            mpq_mul(t.get(), l[i][k].get(), l[j][k].get());
            mpq_mul(t.get(), t.get(), d[k].get());
            mpq_add(s.get(), s.get(), t.get());
          }
          mpq_sub(u.get(), a[i][j].get(), s.get());
          mpq_div(l[i][j].get(), u.get(), d[j].get());
        }
      }
      for (std::size_t j = 0; j < n; ++j) {
        checkpoint();
        ExprId root;
        std::optional<BigInt> a_root = exact_isqrt(d[j].numerator());
        std::optional<BigInt> b_root = exact_isqrt(d[j].denominator());
        if (a_root && b_root) root = rational_to_expr(pool, BigRat(*a_root, *b_root));
        else root = S(pool, pool.intern_func("sqrt", std::array<ExprId, 1>{rational_to_expr(pool, d[j])}));
        // G is L with column j multiplied by sqrt(d_j). In the example above the roots are 2 and
        // sqrt(2), so G has the rows [2, 0] and [1, sqrt(2)].
        for (std::size_t i = j; i < n; ++i)
          g.entries[i * n + j] = S(pool, mul(pool, {rational_to_expr(pool, l[i][j]), root}));
      }
      return g;
    }
    // Works row by row and from left to right: entry (i, j) needs the earlier entries of row i and
    // the finished row j, including its diagonal. Another order would read zeros that have not
    // been filled in yet.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        checkpoint();
        ExprId s = pool.intern_integer(std::int64_t{0});
        for (std::size_t k = 0; k < j; ++k)
          s = S(pool, add(pool, {s, mul(pool, {g.entries[i * n + k], g.entries[j * n + k]})}));
        const ExprId diff = S(pool, add(pool, {m.at(i, j), mul(pool, {minus_one, s})}));
        if (j == i) {
          // The pivot d = A(i, i) − Σ G(i, k)² is G(i, i)²: it must be proved non-zero (the
          // later rows divide by its root, and a zero pivot means a singular matrix) and must not
          // be negative, which would make the factor's root imaginary.
          const ZeroTest z = Z(pool, diff);
          if (z == ZeroTest::Zero) return std::unexpected(LinearAlgebraError::Kind::NotPositiveDefinite);
          if (z == ZeroTest::Unknown) {
            record_zero_test_note(pool, diff, false);
            return std::unexpected(LinearAlgebraError::Kind::UnsupportedField);
          }
          const SignVerdict sign = structural_sign(diff, pool, 0);
          // A pivot proved non-zero whose sign cannot be read from its structure is accepted, and
          // its root stays symbolic in the factor.
          if (sign && *sign != Sign::Positive) return std::unexpected(LinearAlgebraError::Kind::NotPositiveDefinite);
          g.entries[i * n + i] = S(pool, pool.intern_func("sqrt", std::array<ExprId, 1>{diff}));
        } else {
          // The pivot G(j, j) was proved non-zero on its diagonal step.
          g.entries[i * n + j] = S(pool, mul(pool, {diff, pow(pool, g.entries[j * n + j], minus_one)}));
        }
      }
    return g;
  });
}

}  // namespace talvoro
