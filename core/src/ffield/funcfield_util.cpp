/*
 * Works in exact rationals, calling GMP for scalars and FLINT for factoring and row reduction. One
 * Horner pass, synthetic_division, carries deflation, root multiplicity and Taylor expansion: each
 * feeds the quotient back in as the next dividend. square_free_split and normalise_content form a
 * pair that curve normalisation runs in that order, the first taking out square polynomial factors
 * and the second square numbers. The guarded product and the nullspace can stop early with a
 * BudgetError, and then no partial result is returned.
 */
#include "ffield/funcfield_util.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <gmp.h>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>

#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

std::string rat_text(const BigRat& r) {
  // Given a null buffer, GMP allocates the string with its currently installed allocator, so the
  // block must go back through the matching free function with its exact size, text plus
  // terminator.
  char* s = mpq_get_str(nullptr, 10, r.get());
  std::string out(s);
  void (*freefunc)(void*, std::size_t) = nullptr;
  mp_get_memory_functions(nullptr, nullptr, &freefunc);
  freefunc(s, std::strlen(s) + 1);
  return out;
}

// Horner's rule from the top: q[i-1] = p[i] + r·q[i], and the last such sum is the remainder p(r).
// For x² − 3x + 2 and r = 1 the quotient is [-2, 1] and the remainder 0. The early returns keep n
// - 2 from wrapping below zero.
std::pair<std::vector<BigRat>, BigRat> synthetic_division(std::span<const BigRat> p, const BigRat& r) {
  const std::size_t n = p.size();
  if (n == 0) return {{}, BigRat()};
  if (n == 1) return {{}, p[0]};
  std::vector<BigRat> q(n - 1);
  q[n - 2] = p[n - 1];
  BigRat t;
  for (std::size_t i = n - 2; i >= 1; --i) {
    mpq_mul(t.get(), r.get(), q[i].get());
    mpq_add(q[i - 1].get(), p[i].get(), t.get());
  }
  BigRat rem;
  mpq_mul(t.get(), r.get(), q[0].get());
  mpq_add(rem.get(), p[0].get(), t.get());
  return {std::move(q), std::move(rem)};
}

RatUniPoly linear_factor(const BigRat& r) {
  BigRat neg = r;
  mpq_neg(neg.get(), neg.get());
  return qpoly_trim(RatUniPoly(std::vector<BigRat>{std::move(neg), BigRat::from_i64(1)}));
}

RatUniPoly deflate_root(const RatUniPoly& p, const BigRat& r, std::uint64_t m) {
  RatUniPoly cur = qpoly_trim(p);
  for (std::uint64_t i = 0; i < m; ++i) {
    // Dividing a constant leaves the empty quotient, so an m above the degree ends here with the
    // zero polynomial.
    if (cur.empty()) return cur;
    cur = qpoly_trim(RatUniPoly(synthetic_division(cur.coeffs(), r).first));
  }
  return cur;
}

std::optional<std::uint64_t> root_multiplicity(const RatUniPoly& p, const BigRat& r) {
  RatUniPoly cur = qpoly_trim(p);
  // Zero must leave here: its remainder is zero on every pass, so the loop below would not end.
  // Any other polynomial loses one degree per exact division and at the latest stops as a non-zero
  // constant.
  if (cur.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (;;) {
    auto [q, rem] = synthetic_division(cur.coeffs(), r);
    if (rem.sign() != 0) return count;
    ++count;
    cur = qpoly_trim(RatUniPoly(std::move(q)));
  }
}

std::vector<BigRat> taylor_coefficients(const RatUniPoly& p, const BigRat& r) {
  RatUniPoly cur = qpoly_trim(p);
  const std::size_t len = cur.size();
  std::vector<BigRat> out;
  // Each remainder is the value at r of what is left, which is the next coefficient in t = x − r.
  // For x² at r = 1 the remainders are 1, 2, 1, matching (1 + t)² = 1 + 2t + t².
  for (std::size_t k = 0; k < len && !cur.empty(); ++k) {
    auto [q, rem] = synthetic_division(cur.coeffs(), r);
    out.push_back(std::move(rem));
    cur = RatUniPoly(std::move(q));
  }
  while (!out.empty() && out.back().sign() == 0) out.pop_back();
  return out;
}

std::optional<BigRat> rational_sqrt(const BigRat& q) {
  if (q.sign() < 0) return std::nullopt;
  if (q.sign() == 0) return BigRat();
  // Testing the two parts separately relies on lowest terms: 4/9 passes, while the same number
  // held as 8/18 would not.
  if (mpz_perfect_square_p(mpq_numref(q.get())) == 0 || mpz_perfect_square_p(mpq_denref(q.get())) == 0)
    return std::nullopt;
  BigInt n, d;
  mpz_sqrt(n.get(), mpq_numref(q.get()));
  mpz_sqrt(d.get(), mpq_denref(q.get()));
  return BigRat(n, d);
}

namespace {

// The integer polynomial c·p with c the least common multiple of the denominators.
FlintPoly ffu_integral(const RatUniPoly& p) {
  BigInt l(1);
  for (const BigRat& c : p) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> ints(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    // The lcm is a multiple of every denominator, which mpz_divexact requires. Coefficients 1/2
    // and 1/3 give l = 6 and the integers 3 and 2.
    mpz_divexact(ints[i].get(), l.get(), mpq_denref(p[i].get()));
    mpz_mul(ints[i].get(), ints[i].get(), mpq_numref(p[i].get()));
  }
  return FlintPoly::from_integers(ints);
}

// Owns the FLINT matrix so that each return path clears it once; a copy would clear the same
// storage twice.
class FfuQMat {
 public:
  FfuQMat(slong r, slong c) { fmpq_mat_init(v_, r, c); }
  ~FfuQMat() { fmpq_mat_clear(v_); }
  FfuQMat(const FfuQMat&) = delete;
  FfuQMat& operator=(const FfuQMat&) = delete;
  fmpq_mat_struct* get() noexcept { return v_; }

 private:
  fmpq_mat_t v_;
};

}  // namespace

std::optional<std::vector<RationalRoot>> rational_roots_with_multiplicities(const RatUniPoly& p0) {
  const RatUniPoly p = qpoly_trim(p0);
  if (p.empty()) return std::nullopt;
  std::vector<RationalRoot> out;
  if (p.size() == 1) return out;
  // Clearing denominators multiplies p by a non-zero constant, so roots and multiplicities are
  // unchanged.
  const FlintPoly f = ffu_integral(p);
  auto fac = f.factor();
  if (!fac) return std::nullopt;
  for (const auto& [g, mult] : fac->factors) {
    // An irreducible factor of higher degree has no rational root, so p does not split over Q and
    // the whole answer is withdrawn, not just this factor.
    if (g.degree() != 1) return std::nullopt;
    // g = a·x + b has the root −b/a.
    BigInt b = g.coefficient(0), a = g.coefficient(1);
    mpz_neg(b.get(), b.get());
    out.push_back(RationalRoot{BigRat(b, a), mult});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RationalRoot& x, const RationalRoot& y) { return compare(x.root, y.root) < 0; });
  return out;
}

RatSeries truncated_product(std::span<const BigRat> a, std::span<const BigRat> b, std::size_t n) {
  RatSeries out(n);
  BigRat t;
  for (std::size_t i = 0; i < a.size() && i < n; ++i) {
    if (a[i].sign() == 0) continue;
    for (std::size_t j = 0; j < b.size() && i + j < n; ++j) {
      if (b[j].sign() == 0) continue;
      mpq_mul(t.get(), a[i].get(), b[j].get());
      mpq_add(out[i + j].get(), out[i + j].get(), t.get());
    }
  }
  return out;
}

std::expected<RatSeries, BudgetError> truncated_product_guarded(std::span<const BigRat> a, std::span<const BigRat> b,
                                                               std::size_t n) {
  RatSeries out(n);
  BigRat t;
  for (std::size_t i = 0; i < a.size() && i < n; ++i) {
    // Polled before the zero test, so a row with a zero coefficient still costs its tick and can
    // still be interrupted.
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
    if (a[i].sign() == 0) continue;
    for (std::size_t j = 0; j < b.size() && i + j < n; ++j) {
      if (b[j].sign() == 0) continue;
      mpq_mul(t.get(), a[i].get(), b[j].get());
      mpq_add(out[i + j].get(), out[i + j].get(), t.get());
    }
  }
  return out;
}

RatSeries resize_coefficients(std::span<const BigRat> p, std::size_t n) {
  RatSeries out(n);
  for (std::size_t i = 0; i < n && i < p.size(); ++i) out[i] = p[i];
  return out;
}

// Yun's algorithm on the monic f: c starts as the product of the distinct factors, and round i
// splits off ai, the product of those with multiplicity exactly i. For 2x³ the first two rounds
// give 1 and the third gives x, so the result is (2x, x), and 2x·x² = 2x³.
std::pair<RatUniPoly, RatUniPoly> square_free_split(const RatUniPoly& p0) {
  const RatUniPoly p = qpoly_trim(p0);
  const std::int64_t deg = qpoly_degree(p);
  if (deg < 1) return {p, qpoly_one()};
  const BigRat lc = p.coeffs().back();
  const RatUniPoly f = qpoly_monic(p);
  const RatUniPoly fd = qpoly_derivative(f);
  const RatUniPoly g = qpoly_gcd(f, fd);
  RatUniPoly c = qpoly_divrem(f, g).quo;
  RatUniPoly y = qpoly_divrem(fd, g).quo;
  RatUniPoly d = qpoly_sub(y, qpoly_derivative(c));
  RatUniPoly s = qpoly_one(), r = qpoly_one();
  for (std::int64_t i = 1; qpoly_degree(c) >= 1 && i <= deg + 1; ++i) {
    const RatUniPoly ai = qpoly_gcd(c, d);
    // A factor of multiplicity i puts i mod 2 copies into s and i / 2 copies into r, since i = (i
    // mod 2) + 2·(i / 2).
    if (i % 2 == 1) s = qpoly_mul(s, ai);
    for (std::int64_t h = 0; h < i / 2; ++h) r = qpoly_mul(r, ai);
    c = qpoly_divrem(c, ai).quo;
    y = qpoly_divrem(d, ai).quo;
    d = qpoly_sub(y, qpoly_derivative(c));
  }
  return {qpoly_scale(s, lc), qpoly_monic(r)};
}

// With κ = n/d, multiplying y² = κ·P by d² gives (d·y)² = n·d·P, and every square s² taken out of
// n·d divides y by s. For p = 8x/3, n·d = 24 = 2²·6, so a = 6x and λ = 3/2.
std::pair<RatUniPoly, BigRat> normalise_content(const RatUniPoly& p0) {
  const RatUniPoly p = qpoly_trim(p0);
  if (p.empty()) return {p, BigRat::from_i64(1)};
  BigInt l(1);
  for (const BigRat& c : p) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> P(p.size());
  BigInt g(0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    mpz_divexact(P[i].get(), l.get(), mpq_denref(p[i].get()));
    mpz_mul(P[i].get(), P[i].get(), mpq_numref(p[i].get()));
    mpz_gcd(g.get(), g.get(), P[i].get());
  }
  for (auto& c : P) mpz_divexact(c.get(), c.get(), g.get());
  // The sign moves from P into g, and so into κ and N; the square search runs on |N| and the sign
  // is put back afterwards.
  if (P.back().sign() < 0) {
    for (auto& c : P) mpz_neg(c.get(), c.get());
    mpz_neg(g.get(), g.get());
  }
  const BigRat kappa(g, l);  // p = κ·P, P primitive with a positive leading coefficient
  BigInt N;
  mpz_mul(N.get(), mpq_numref(kappa.get()), mpq_denref(kappa.get()));
  const int sign = N.sign();
  mpz_abs(N.get(), N.get());
  BigInt s(1), k2, rem;
  for (unsigned long k = 2; k <= 1000000; ++k) {
    mpz_set_ui(k2.get(), k);
    mpz_mul_ui(k2.get(), k2.get(), k);
    // N shrinks as squares leave it, and once k² exceeds N no larger square can divide it. If the
    // bound on k is reached first, a larger square may stay in N, but a and λ still satisfy their
    // identity.
    if (mpz_cmp(k2.get(), N.get()) > 0) break;
    // Repeats the same k because its square can divide more than once: 16 takes k = 2 twice and
    // gives s = 4.
    while (mpz_divisible_p(N.get(), k2.get()) != 0) {
      mpz_divexact(N.get(), N.get(), k2.get());
      mpz_mul_ui(s.get(), s.get(), k);
    }
  }
  if (sign < 0) mpz_neg(N.get(), N.get());
  std::vector<BigRat> a;
  a.reserve(P.size());
  for (const BigInt& c : P) {
    BigInt v;
    mpz_mul(v.get(), c.get(), N.get());
    a.emplace_back(v);
  }
  return {qpoly_trim(RatUniPoly(std::move(a))), BigRat(kappa.denominator(), s)};
}

std::expected<std::vector<std::vector<BigRat>>, BudgetError> rational_nullspace(std::vector<std::vector<BigRat>> rows,
                                                                               std::size_t ncols) {
  std::vector<std::vector<BigRat>> basis;
  if (ncols == 0) return basis;
  // Without equations every column is free, so the basis is the standard one.
  if (rows.empty()) {
    for (std::size_t f = 0; f < ncols; ++f) {
      std::vector<BigRat> v(ncols);
      v[f] = BigRat::from_i64(1);
      basis.push_back(std::move(v));
    }
    return basis;
  }
  // FLINT's copy of the matrix and its reduced form: the entries' limbs plus the fmpq headers.
  std::uint64_t bytes = 0;
  for (const auto& row : rows) {
    if (row.size() != ncols) fatal("rational_nullspace: a row of the wrong length");
    for (const BigRat& c : row)
      bytes += 32 + (mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2)) / 8;
  }
  // Four times the estimate is requested unless that product would wrap to a small number; then
  // the plain estimate is used.
  if (auto ok = check_allocation(bytes > std::numeric_limits<std::uint64_t>::max() / 4 ? bytes : 4 * bytes); !ok)
    return std::unexpected(ok.error());
  flint_thread_guard();
  const auto nr = static_cast<slong>(rows.size()), nc = static_cast<slong>(ncols);
  FfuQMat owned(nr, nc);
  fmpq_mat_struct* m = owned.get();
  for (slong i = 0; i < nr; ++i)
    for (slong j = 0; j < nc; ++j) fmpq_set_mpq(fmpq_mat_entry(m, i, j), rows[i][j].get());
  // The entries now live in the FLINT matrix, so the input is released before the reduction, where
  // entries can grow.
  rows.clear();
  const slong rank = fmpq_mat_rref(m, m);
  std::vector<std::size_t> pivot_of_row;
  std::vector<bool> is_pivot(ncols, false);
  // After reduction the first rank rows are the non-zero ones, and the first non-zero entry of
  // each marks its pivot column.
  for (slong i = 0; i < rank; ++i)
    for (slong j = 0; j < nc; ++j)
      if (!fmpq_is_zero(fmpq_mat_entry(m, i, j))) {
        pivot_of_row.push_back(static_cast<std::size_t>(j));
        is_pivot[j] = true;
        break;
      }
  for (std::size_t f = 0; f < ncols; ++f) {
    if (is_pivot[f]) continue;
    std::vector<BigRat> v(ncols);
    v[f] = BigRat::from_i64(1);
    // Row k reads v[pivot] + entry·v[f] = 0 once the other free variables are zero, hence the
    // negated entry. M = [2 4] reduces to [1 2], and the free column 1 gives (-2, 1).
    for (std::size_t k = 0; k < pivot_of_row.size(); ++k) {
      fmpq_get_mpq(v[pivot_of_row[k]].get(), fmpq_mat_entry(m, static_cast<slong>(k), static_cast<slong>(f)));
      mpq_neg(v[pivot_of_row[k]].get(), v[pivot_of_row[k]].get());
    }
    basis.push_back(std::move(v));
  }
  return basis;
}

}  // namespace talvoro
