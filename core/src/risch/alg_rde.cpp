/*
 * Solves ∂(z) + f·z = g by writing z as a sum of unknown rationals times x^k·y^i/D, which turns
 * the equation into a linear system over Q. alg_rde_solve tries guessed denominators D with rising
 * numerator degrees and, when none fits, hands over to alg_rde_complete, which derives D from the
 * finite poles and the degree limit from the behaviour at infinity. Both paths end in
 * algrde_solve_with, which substitutes z back before reporting it. A failed guess proves nothing;
 * an inconsistent system under the derived bounds does.
 */
#include "risch/alg_rde.hpp"

#include <algorithm>
#include <numeric>

#include <gmp.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_mat.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "poly/ratfn.hpp"
#include "risch/field_poly.hpp"
#include "risch/linear_q.hpp"
#include "risch/tower_ansatz.hpp"

namespace talvoro {

namespace {

constexpr std::uint64_t kAlgRdeMaxUnknowns = 512;
constexpr std::uint64_t kAlgRdeMaxDim = 8;
constexpr std::int64_t kAlgRdeResidueCap = 256;
constexpr std::int64_t kAlgRdeBoundDegreeCap = 512;

bool algrde_step_ok() { return !is_cancelled() && budget_tick().has_value(); }

// The growth order at infinity: (x + 1)/x³ gives 1 − 3 = −2. Callers sort out zero first, as it
// has no such order.
std::int64_t algrde_nu(const RatFn& u) { return qpoly_degree(u.num) - qpoly_degree(u.den); }

// u must not be zero, since back() of an empty list is undefined. For 3x/(2x² + 1) the result is
// 3/2.
BigRat algrde_lc(const RatFn& u) {
  const RatUniPoly n = qpoly_trim(u.num), d = qpoly_trim(u.den);
  BigRat r;
  mpq_div(r.get(), n.coeffs().back().get(), d.coeffs().back().get());
  return r;
}

RatFn algrde_coeff(const RatFnPoly& a, std::size_t i) { return i < a.size() ? a[i] : ratfn_from_i64(0); }

std::int64_t algrde_q_degree(const AlgFnField& k) {
  for (std::size_t i = k.q.size(); i-- > 0;)
    if (!ratfn_is_zero(k.q[i])) return static_cast<std::int64_t>(i);
  return -1;
}

// ∂(y^j) for j = 0 … n−1; none when a power was stopped.
std::optional<std::vector<RatFnPoly>> algrde_power_derivatives(const AlgFnField& k, std::uint64_t n) {
  std::vector<RatFnPoly> out;
  for (std::uint64_t j = 0; j < n; ++j) {
    auto yj = algfn_pow(k, algfn_generator(), static_cast<std::int64_t>(j));
    if (!yj) return std::nullopt;
    out.push_back(algfn_derivative(k, *yj));
  }
  return out;
}

BigRat algrde_abs(const BigRat& q) {
  BigRat r = q;
  mpq_abs(r.get(), r.get());
  return r;
}

// ⌊min(max row sum, max column sum)⌋ of |a|, each maximum taken with 0; none when it does not
// fit 64 bits.
std::optional<std::int64_t> algrde_norm_floor(const QRows& a) {
  // Both maxima bound the absolute value of each eigenvalue, so the smaller one limits a search
  // for integer eigenvalues. For [[1, 2], [0, 3]] the row maximum is 3 and the column maximum 5,
  // which gives 3.
  BigRat mrow, mcol;
  const std::size_t n = a.size();
  std::vector<BigRat> col(n);
  for (std::size_t i = 0; i < n; ++i) {
    BigRat s;
    for (std::size_t j = 0; j < n; ++j) {
      const BigRat v = algrde_abs(a[i][j]);
      s = s + v;
      col[j] = col[j] + v;
    }
    if (compare(s, mrow) > 0) mrow = s;
  }
  for (const BigRat& c : col)
    if (compare(c, mcol) > 0) mcol = c;
  const BigRat& m = compare(mrow, mcol) < 0 ? mrow : mcol;
  BigInt f;
  mpz_fdiv_q(f.get(), mpq_numref(m.get()), mpq_denref(m.get()));
  if (!f.fits_i64()) return std::nullopt;
  return f.to_i64();
}

// The monic gcd of L and the determinant of the polynomial matrix q (rows cleared of
// denominators, which changes the determinant by a non-zero constant only); L for a zero
// determinant.
RatUniPoly algrde_det_gcd(const QPolyMatrix& q, const RatUniPoly& l) {
  const slong n = static_cast<slong>(q.size());
  fmpz_poly_mat_t m;
  fmpz_poly_mat_init(m, n, n);
  for (slong i = 0; i < n; ++i) {
    // The FLINT matrix holds integer polynomials, so each row is multiplied by the lcm of its
    // denominators: 1/2 and 1/3 become 3 and 2. mpz_divexact below relies on den being a multiple
    // of each denominator.
    BigInt den(1);
    for (const RatUniPoly& e : q[i])
      for (const BigRat& c : e.coeffs()) mpz_lcm(den.get(), den.get(), mpq_denref(c.get()));
    for (slong j = 0; j < n; ++j) {
      const RatUniPoly& e = q[i][j];
      fmpz_poly_struct* p = fmpz_poly_mat_entry(m, i, j);
      for (std::size_t t = 0; t < e.size(); ++t) {
        BigInt v;
        mpz_divexact(v.get(), den.get(), mpq_denref(e[t].get()));
        mpz_mul(v.get(), v.get(), mpq_numref(e[t].get()));
        fmpz_t z;
        fmpz_init(z);
        fmpz_set_mpz(z, v.get());
        fmpz_poly_set_coeff_fmpz(p, static_cast<slong>(t), z);
        fmpz_clear(z);
      }
    }
  }
  fmpz_poly_t det;
  fmpz_poly_init(det);
  fmpz_poly_mat_det(det, m);
  std::vector<BigRat> c;
  for (slong t = 0; t < fmpz_poly_length(det); ++t) {
    BigInt v;
    fmpz_get_mpz(v.get(), fmpz_poly_get_coeff_ptr(det, t));
    c.emplace_back(v);
  }
  fmpz_poly_clear(det);
  fmpz_poly_mat_clear(m);
  const RatUniPoly d = qpoly_trim(RatUniPoly(std::move(c)));
  if (d.empty()) return l;
  return qpoly_gcd(l, d);
}

// The two lists share their index. They are built once up to kmax and then serve each smaller
// degree limit, because the left side is linear in the unknown rationals.
struct AlgrdeImages {
  std::vector<RatFnPoly> basis;   // b_(i,k) for k = 0 … kmax, index i·(kmax+1) + k
  std::vector<RatFnPoly> images;  // ∂(b) + f·b
  std::uint64_t kmax = 0;
};

std::optional<AlgrdeImages> algrde_images(const AlgFnField& k, const RatFnPoly& f, const RatUniPoly& d,
                                          std::uint64_t kmax, std::uint64_t n) {
  AlgrdeImages out;
  out.kmax = kmax;
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t e = 0; e <= kmax; ++e) {
      if (!algrde_step_ok()) return std::nullopt;
      RatFnPoly b = ansatz_basis_element(i, e, d, k);
      out.images.push_back(algfn_add(k, algfn_derivative(k, b), algfn_mul(k, f, b)));
      out.basis.push_back(std::move(b));
    }
  return out;
}

AnsatzOutcome algrde_solve_with(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g, const AlgrdeImages& im,
                                std::uint64_t big_n, std::uint64_t n) {
  AnsatzOutcome stopped{AnsatzOutcome::Kind::Stopped, {}};
  std::vector<std::size_t> idx;
  // Picks the degrees 0 … big_n out of the larger table, so big_n must not exceed im.kmax. With
  // kmax = 6, big_n = 2 and n = 2 the columns are 0, 1, 2, 7, 8, 9.
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t e = 0; e <= big_n; ++e) idx.push_back(static_cast<std::size_t>(i * (im.kmax + 1) + e));
  const std::size_t u = idx.size();
  QRows rows;
  std::vector<BigRat> rhs;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::vector<RatFn> e;
    for (std::size_t j : idx) e.push_back(algrde_coeff(im.images[j], i));
    const RatFn r = algrde_coeff(g, i);
    // The coefficients of y^i on both sides are brought over one common denominator; comparing
    // powers of x then gives one equation over Q for each t.
    RatUniPoly c = qpoly_one();
    for (const RatFn& v : e) c = qpoly_lcm(c, v.den);
    c = qpoly_lcm(c, r.den);
    std::vector<RatUniPoly> cleared;
    std::int64_t t_count = 0;
    for (const RatFn& v : e) {
      cleared.push_back(qpoly_mul(v.num, qpoly_quo(c, v.den)));
      t_count = std::max(t_count, qpoly_degree(cleared.back()) + 1);
    }
    const RatUniPoly rc = qpoly_mul(r.num, qpoly_quo(c, r.den));
    t_count = std::max(t_count, qpoly_degree(rc) + 1);
    for (std::int64_t t = 0; t < t_count; ++t) {
      std::vector<BigRat> row(u);
      for (std::size_t j = 0; j < u; ++j) row[j] = qpoly_coeff(cleared[j], t);
      rows.push_back(std::move(row));
      rhs.push_back(qpoly_coeff(rc, t));
    }
  }
  // The elimination is charged here, one tick per unknown, before it starts; a stop must not look
  // like an unsolvable system.
  for (std::size_t col = 0; col < u; ++col)
    if (!algrde_step_ok()) return stopped;
  auto sol = rde_linear_solve(std::move(rows), std::move(rhs), u);
  if (!sol) return {AnsatzOutcome::Kind::NoSolution, {}};
  RatFnPoly z = algfn_from_i64(k, 0);
  for (std::size_t j = 0; j < u; ++j) {
    if ((*sol)[j].sign() == 0) continue;
    z = algfn_add(k, z, algfn_mul(k, algfn_from_ratfn(k, ratfn_from_qpoly(RatUniPoly::constant((*sol)[j]))), im.basis[idx[j]]));
  }
  const RatFnPoly lhs = algfn_add(k, algfn_derivative(k, z), algfn_mul(k, f, z));
  if (algfn_eq(k, lhs, g)) return {AnsatzOutcome::Kind::Solution, std::move(z)};
  return {AnsatzOutcome::Kind::Rejected, {}};
}

}  // namespace

RatUniPoly qpoly_monomial(std::uint64_t k) {
  std::vector<BigRat> c(k + 1);
  c[k] = BigRat::from_i64(1);
  return RatUniPoly(std::move(c));
}

RatFnPoly ansatz_basis_element(std::uint64_t i, std::uint64_t k, const RatUniPoly& d, const AlgFnField& field) {
  RatFnPoly b(i + 1, ratfn_from_i64(0));
  b[i] = ratfn_new(qpoly_monomial(k), d);
  return fpoly_divrem_ratfn(b, field.q).rem;
}

AnsatzOutcome alg_rde_fixed_ansatz(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g, const RatUniPoly& d,
                                   std::uint64_t big_n, std::uint64_t n) {
  auto im = algrde_images(k, f, d, big_n, n);
  if (!im) return {AnsatzOutcome::Kind::Stopped, {}};
  return algrde_solve_with(k, f, g, *im, big_n, n);
}

std::uint64_t alg_rde_height(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g) {
  std::int64_t h = -1;
  auto see = [&](const RatFnPoly& v) {
    for (const RatFn& c : v) h = std::max({h, qpoly_degree(c.num), qpoly_degree(c.den)});
  };
  see(f);
  see(g);
  const std::int64_t n = algrde_q_degree(k);
  // If a stop cuts off the derivatives, the height rests on f and g alone, and no stop is reported
  // from here.
  if (n >= 1)
    if (auto ds = algrde_power_derivatives(k, static_cast<std::uint64_t>(n)))
      for (const RatFnPoly& d : *ds) see(d);
  return h < 1 ? 2 : static_cast<std::uint64_t>(h) + 2;
}

// True means only that neither test below settles the irreducibility of y^n − p over Q(x); it does
// not show that a factor exists.
bool radical_irreducibility_unproved(std::uint64_t n, const RatUniPoly& p) {
  const RatUniPoly t = qpoly_trim(p);
  if (t.empty() || qpoly_degree(t) == 0 || n < 2) return true;
  // A squarefree p of positive degree has a prime factor of multiplicity one, and Eisenstein's
  // criterion at that factor proves irreducibility.
  if (qpoly_degree(qpoly_gcd(t, qpoly_derivative(t))) == 0) return false;
  const std::uint64_t a = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(n)));
  // Coprime n and deg p force full ramification at infinity: y² = x³ is settled by gcd 1, while y²
  // = x² has gcd 2 and stays unproved.
  return std::gcd(a, static_cast<std::uint64_t>(qpoly_degree(t))) != 1;
}

bool qpoly_is_perfect_square(const RatUniPoly& p) {
  const RatUniPoly t = qpoly_trim(p);
  if (t.empty()) return true;
  const BigRat& c = t.coeffs().back();
  if (c.sign() < 0) return false;
  if (!mpz_perfect_square_p(mpq_numref(c.get())) || !mpz_perfect_square_p(mpq_denref(c.get()))) return false;
  const std::int64_t deg = qpoly_degree(t);
  if (deg == 0) return true;
  if (deg % 2 != 0) return false;
  const RatUniPoly ph = qpoly_monic(t);
  const std::int64_t m = deg / 2;
  std::vector<BigRat> r(static_cast<std::size_t>(m) + 1);
  r[m] = BigRat::from_i64(1);
  // Finds the monic root from the top down: the coefficient of x^(m+k) in its square is 2·r[k]
  // plus products of coefficients already known. For x² + 2x + 1, r[0] = 2/2 = 1.
  for (std::int64_t k = m - 1; k >= 0; --k) {
    BigRat s = ph[static_cast<std::size_t>(m + k)];
    for (std::int64_t i = k + 1; i < m; ++i) {
      const std::int64_t j = m + k - i;
      if (j > k && j < m) s = s - r[i] * r[j];
    }
    r[k] = s * BigRat::from_i64(1, 2);
  }
  const RatUniPoly root(std::move(r));
  // Only the upper coefficients went into root, so the product decides: x² + 2x + 2 also yields x
  // + 1 and fails here.
  return qpoly_eq(qpoly_mul(root, root), ph);
}

BigRat qmatrix_det(const QRows& rows) {
  const slong n = static_cast<slong>(rows.size());
  if (n == 0) return BigRat::from_i64(1);
  fmpq_mat_t a;
  fmpq_mat_init(a, n, n);
  for (slong i = 0; i < n; ++i)
    for (slong j = 0; j < n; ++j) fmpq_set_mpq(fmpq_mat_entry(a, i, j), rows[i][j].get());
  fmpq_t d;
  fmpq_init(d);
  fmpq_mat_det(d, a);
  BigRat out;
  fmpq_get_mpq(out.get(), d);
  fmpq_clear(d);
  fmpq_mat_clear(a);
  return out;
}

RatFn shift_by_monomial(const RatFn& u, std::int64_t s) {
  if (s >= 0) return ratfn_new(qpoly_mul(u.num, qpoly_monomial(static_cast<std::uint64_t>(s))), u.den);
  return ratfn_new(u.num, qpoly_mul(u.den, qpoly_monomial(static_cast<std::uint64_t>(-s))));
}

// Finds a D that clears the finite poles of each solution of Z' + M·Z = G. At a simple pole of M,
// a pole of order k in Z that G does not force needs k as an eigenvalue of the residue. For n = 1,
// M = 2/x and G = 0 the norm is 2; k = 1 gives determinant 1, k = 2 gives 0, so D = x², matching z
// = 1/x².
DenominatorBound alg_rde_denominator_bound(const RatFnMatrix& m, const std::vector<RatFn>& g, std::uint64_t n) {
  RatUniPoly lm = qpoly_one(), lg = qpoly_one();
  for (const auto& row : m)
    for (const RatFn& e : row) lm = qpoly_lcm(lm, e.den);
  for (const RatFn& e : g) lg = qpoly_lcm(lg, e.den);
  lm = qpoly_monic(lm);
  lg = qpoly_monic(lg);
  const RatUniPoly lgd = qpoly_derivative(lg);
  // Differentiation raises the order of a pole by one, so a pole of order e in G accounts for
  // order e − 1 in Z, which is the multiplicity left in gcd(lg, lg').
  const RatUniPoly h = lgd.empty() ? qpoly_one() : qpoly_gcd(lg, lgd);
  if (qpoly_degree(lm) <= 0) return {qpoly_monic(h), RdeError::MalformedInput};
  const RatUniPoly lmd = qpoly_derivative(lm);
  // A repeated factor means a pole of M of higher order, where the argument with residues does not
  // apply.
  if (qpoly_degree(qpoly_gcd(lm, lmd)) > 0) return {std::nullopt, RdeError::NoCompleteBound};
  QPolyMatrix p(n, std::vector<RatUniPoly>(n));
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t l = 0; l < n; ++l) p[k][l] = qpoly_mul(m[k][l].num, qpoly_quo(lm, m[k][l].den));
  // The residue at a root α of L_M is P(α)/L_M'(α), so multiplying P by this inverse modulo L_M
  // represents the residues at all roots at once.
  auto inv = qpoly_invmod(qpoly_rem(lmd, lm), lm);
  if (!inv) return {std::nullopt, RdeError::NoCompleteBound};
  const std::int64_t d = qpoly_degree(lm);
  // Row and column sums of |A|, A the matrix of multiplication by R on (Q[x]/(L_M))^n.
  std::vector<BigRat> rowsum(n * static_cast<std::size_t>(d)), colsum(n * static_cast<std::size_t>(d));
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t l = 0; l < n; ++l) {
      RatUniPoly cur = qpoly_rem(qpoly_mul(p[k][l], *inv), lm);
      // cur is the image of x^t, and its coefficients fill one column of the block (k, l);
      // multiplying by x moves on to the next column.
      for (std::int64_t t = 0; t < d; ++t) {
        for (std::int64_t s = 0; s < d; ++s) {
          const BigRat v = algrde_abs(qpoly_coeff(cur, s));
          rowsum[k * d + s] = rowsum[k * d + s] + v;
          colsum[l * d + t] = colsum[l * d + t] + v;
        }
        cur = qpoly_rem(qpoly_mul(cur, RatUniPoly::x()), lm);
      }
    }
  BigRat mr, mc;
  for (const BigRat& v : rowsum)
    if (compare(v, mr) > 0) mr = v;
  for (const BigRat& v : colsum)
    if (compare(v, mc) > 0) mc = v;
  const BigRat& mb = compare(mr, mc) < 0 ? mr : mc;
  BigInt bf;
  mpz_fdiv_q(bf.get(), mpq_numref(mb.get()), mpq_denref(mb.get()));
  // A norm above the cap ends the search instead of shortening it, since a cut-off list of k could
  // miss a pole order.
  if (!bf.fits_i64() || bf.to_i64() > kAlgRdeResidueCap) return {std::nullopt, RdeError::ResidueSearchCap};
  const std::int64_t big_b = bf.to_i64();
  RatUniPoly acc = qpoly_one();
  for (std::int64_t k = 1; k <= big_b; ++k) {
    QPolyMatrix q = p;
    // det(P − k·L_M') vanishes at just those roots of L_M where k is an eigenvalue of the residue.
    // The gcd collects these roots, and they enter acc with exponent k.
    const RatUniPoly kl = qpoly_scale(lmd, BigRat::from_i64(k));
    for (std::size_t i = 0; i < n; ++i) q[i][i] = qpoly_sub(q[i][i], kl);
    const RatUniPoly gk = algrde_det_gcd(q, lm);
    if (qpoly_degree(gk) >= 1) {
      acc = qpoly_mul(acc, qpoly_pow(gk, static_cast<std::uint32_t>(k)));
      if (qpoly_degree(acc) > kAlgRdeBoundDegreeCap) return {std::nullopt, RdeError::AnsatzSizeCap};
    }
  }
  return {qpoly_monic(qpoly_mul(h, acc)), RdeError::MalformedInput};
}

AlgRdeResult alg_rde_complete(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g, std::uint64_t n,
                              bool not_irreducible) {
  auto fail = [](RdeError e) { return AlgRdeResult{AlgRdeResult::Kind::Failed, {}, e}; };
  if (not_irreducible) return fail(RdeError::NotProvedIrreducible);
  if (n > kAlgRdeMaxDim) return fail(RdeError::NoCompleteBound);
  auto ds = algrde_power_derivatives(k, n);
  if (!ds) return {AlgRdeResult::Kind::Stopped, {}, RdeError::MalformedInput};
  RatFnMatrix m(n, std::vector<RatFn>(n));
  for (std::uint64_t j = 0; j < n; ++j) {
    auto yj = algfn_pow(k, algfn_generator(), static_cast<std::int64_t>(j));
    if (!yj) return {AlgRdeResult::Kind::Stopped, {}, RdeError::MalformedInput};
    // Column j holds the coordinates of ∂(y^j) + f·y^j, so Z' + M·Z lists those of ∂(z) + f·z.
    const RatFnPoly col = algfn_add(k, (*ds)[j], algfn_mul(k, f, *yj));
    for (std::uint64_t i = 0; i < n; ++i) m[i][j] = algrde_coeff(col, i);
  }
  std::vector<RatFn> gv(n);
  for (std::uint64_t i = 0; i < n; ++i) gv[i] = algrde_coeff(g, i);
  DenominatorBound db = alg_rde_denominator_bound(m, gv, n);
  if (!db.d) return fail(db.error);
  std::optional<std::int64_t> nb;
  RdeError last = RdeError::NoCompleteBound;
  // Each w rewrites the system for x^(i·w)·Z_i, which can turn a singular leading matrix into a
  // regular one. As i·w ≥ 0, a degree limit for the scaled unknowns holds for Z too, so the
  // smallest limit found may be taken.
  for (std::int64_t w = 0; w <= 4; ++w) {
    RatFnMatrix a(n, std::vector<RatFn>(n));
    std::vector<RatFn> gt(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::int64_t si = static_cast<std::int64_t>(i) * w;
      for (std::uint64_t j = 0; j < n; ++j) {
        const std::int64_t sj = static_cast<std::int64_t>(j) * w;
        RatFn e = shift_by_monomial(m[i][j], si - sj);
        // The derivative of the scaling factor x^si contributes −si/x on the diagonal.
        if (i == j && si != 0) e = ratfn_sub(e, ratfn_new(RatUniPoly::constant(BigRat::from_i64(si)), RatUniPoly::x()));
        a[i][j] = std::move(e);
      }
      gt[i] = shift_by_monomial(gv[i], si);
    }
    std::optional<std::int64_t> nw;
    bool all_zero = true;
    std::int64_t rho = INT64_MIN;
    for (const RatFn& v : gt)
      if (!ratfn_is_zero(v)) {
        all_zero = false;
        rho = std::max(rho, algrde_nu(v));
      }
    if (all_zero) {
      nw = 0;
    } else {
      std::optional<std::int64_t> mu;
      for (const auto& row : a)
        for (const RatFn& e : row)
          if (!ratfn_is_zero(e)) mu = std::max(mu.value_or(INT64_MIN), algrde_nu(e));
      auto lead = [&](std::int64_t level) {
        QRows r(n, std::vector<BigRat>(n));
        for (std::uint64_t i = 0; i < n; ++i)
          for (std::uint64_t j = 0; j < n; ++j)
            if (!ratfn_is_zero(a[i][j]) && algrde_nu(a[i][j]) == level) r[i][j] = algrde_lc(a[i][j]);
        return r;
      };
      if (!mu || *mu < -1) {
        // Z' outweighs A·Z here: a Z of degree N > 0 gives degree N − 1, so N ≤ rho + 1, and the
        // maximum with 0 covers constants.
        nw = std::max<std::int64_t>(0, rho + 1);
      } else if (*mu >= 0) {
        // A·Z dominates, and with a regular leading matrix its top term cannot cancel, so N + mu =
        // rho. A singular matrix gives no limit for this w.
        if (qmatrix_det(lead(*mu)).sign() == 0) last = RdeError::NoCompleteBound;
        else nw = rho - *mu;
      } else {
        // Z' and A·Z have equal order, and their top terms can cancel when det(A1 + N·I) = 0. For
        // A1 = [−3] that happens at N = 3, as z' − 3z/x = 0 is solved by x³.
        const QRows a1 = lead(-1);
        auto binf = algrde_norm_floor(a1);
        if (!binf || *binf >= kAlgRdeResidueCap + 1) {
          last = RdeError::ResidueSearchCap;
        } else {
          std::int64_t v = std::max<std::int64_t>(0, rho + 1);
          for (std::int64_t kk = 1; kk <= *binf; ++kk) {
            QRows s = a1;
            for (std::uint64_t i = 0; i < n; ++i) s[i][i] = s[i][i] + BigRat::from_i64(kk);
            if (qmatrix_det(s).sign() == 0) v = std::max(v, kk);
          }
          nw = v;
        }
      }
    }
    if (nw) nb = nb ? std::min(*nb, *nw) : *nw;
  }
  // The pure radical y^m = p with gcd(m, deg p) = 1: weights m·ν(u) + i·deg p.
  const std::int64_t qn = algrde_q_degree(k);
  bool pure = qn == static_cast<std::int64_t>(n) && n >= 2 && k.q.size() == n + 1 && k.q[n] == ratfn_from_i64(1) &&
              qpoly_degree(k.q[0].den) == 0;
  for (std::uint64_t i = 1; pure && i < n; ++i) pure = ratfn_is_zero(k.q[i]);
  if (pure) {
    const RatFn p = ratfn_neg(k.q[0]);
    const std::int64_t d = qpoly_degree(p.num);
    const auto mm = static_cast<std::int64_t>(n);
    if (d >= 1 && std::gcd(mm, d) == 1) {
      // Since gcd(mm, d) = 1, the terms of an element have weights in different residue classes
      // modulo mm, so top terms cannot cancel. For y² = x the weight of y is 1 and that of x is 2.
      auto weight = [&](const RatFnPoly& v) {
        std::optional<std::int64_t> w;
        for (std::size_t i = 0; i < v.size(); ++i)
          if (!ratfn_is_zero(v[i])) w = std::max(w.value_or(INT64_MIN), mm * algrde_nu(v[i]) + static_cast<std::int64_t>(i) * d);
        return w;
      };
      const auto wg = weight(g), wf = weight(f);
      if (wg) {
        std::optional<std::int64_t> big_w;
        // ∂ lowers a weight by at least mm, so either ∂(z) or f·z dominates, depending on the side
        // of −mm on which the weight of f lies. At −mm itself the two may cancel, and no limit is
        // drawn.
        if (!wf || *wf < -mm) big_w = std::max<std::int64_t>(0, *wg + mm);
        else if (*wf > -mm) big_w = *wg - *wf;
        if (big_w) {
          std::int64_t q = *big_w / mm;
          // C++ division rounds toward zero but the limit needs the floor, so −3/2 goes from −1 to
          // −2.
          if ((*big_w % mm != 0) && (*big_w < 0)) --q;
          nb = nb ? std::min(*nb, q) : q;
        }
      }
    }
  }
  if (!nb) return fail(last);
  // Multiplying by D raises the degree by deg D: with deg D = 2 and a limit of 1, numerators reach
  // x³.
  const std::int64_t big_n = std::max<std::int64_t>(0, std::max<std::int64_t>(0, qpoly_degree(*db.d)) + *nb);
  // The first test also keeps the product from wrapping. At n = 8 a degree of 63 gives 512
  // unknowns and passes; 64 does not.
  if (big_n > static_cast<std::int64_t>(kAlgRdeMaxUnknowns) ||
      n * static_cast<std::uint64_t>(big_n + 1) > kAlgRdeMaxUnknowns)
    return fail(RdeError::AnsatzSizeCap);
  AnsatzOutcome o = alg_rde_fixed_ansatz(k, f, g, *db.d, static_cast<std::uint64_t>(big_n), n);
  switch (o.kind) {
    case AnsatzOutcome::Kind::Solution: return {AlgRdeResult::Kind::Solved, std::move(o.z), RdeError::MalformedInput};
    // The bounds cover each solution in K, so an inconsistent system is a proof here, unlike in
    // alg_rde_solve.
    case AnsatzOutcome::Kind::NoSolution: return {AlgRdeResult::Kind::NoSolution, {}, RdeError::MalformedInput};
    case AnsatzOutcome::Kind::Rejected: return fail(RdeError::VerificationFailed);
    case AnsatzOutcome::Kind::Stopped: return {AlgRdeResult::Kind::Stopped, {}, RdeError::MalformedInput};
  }
  return fail(RdeError::MalformedInput);
}

AlgRdeResult alg_rde_solve(const AlgFnField& k, const RatFnPoly& f, const RatFnPoly& g, bool not_irreducible) {
  const std::int64_t n = algrde_q_degree(k);
  if (n <= 0) return {AlgRdeResult::Kind::Failed, {}, RdeError::MalformedInput};
  const auto nu = static_cast<std::uint64_t>(n);
  const std::uint64_t nmax = std::min<std::uint64_t>(std::max<std::uint64_t>(alg_rde_height(k, f, g), 6), 48);
  auto ds = algrde_power_derivatives(k, nu);
  if (!ds) return {AlgRdeResult::Kind::Stopped, {}, RdeError::MalformedInput};
  RatUniPoly l = qpoly_one();
  for (const RatFnPoly& d : *ds)
    for (const RatFn& c : d) l = qpoly_lcm(l, c.den);
  for (const RatFn& c : f) l = qpoly_lcm(l, c.den);
  for (const RatFn& c : g) l = qpoly_lcm(l, c.den);
  std::vector<RatUniPoly> cands{qpoly_one()};
  RatUniPoly cur = qpoly_one();
  for (int i = 1; i <= 3; ++i) {
    cur = qpoly_mul(cur, l);
    // With L = 1 the powers coincide, and only the denominator 1 is tried.
    if (!qpoly_eq(cur, cands.back())) cands.push_back(cur);
  }
  for (const RatUniPoly& d : cands) {
    auto im = algrde_images(k, f, d, nmax, nu);
    if (!im) return {AlgRdeResult::Kind::Stopped, {}, RdeError::MalformedInput};
    // Small degrees come first and share the images built for nmax. NoSolution and Rejected both
    // lead on to the next attempt.
    for (std::uint64_t big_n = 0; big_n <= nmax; ++big_n) {
      if (!algrde_step_ok()) return {AlgRdeResult::Kind::Stopped, {}, RdeError::MalformedInput};
      AnsatzOutcome o = algrde_solve_with(k, f, g, *im, big_n, nu);
      if (o.kind == AnsatzOutcome::Kind::Solution) return {AlgRdeResult::Kind::Solved, std::move(o.z), RdeError::MalformedInput};
      if (o.kind == AnsatzOutcome::Kind::Stopped) return {AlgRdeResult::Kind::Stopped, {}, RdeError::MalformedInput};
    }
  }
  return alg_rde_complete(k, f, g, nu, not_irreducible);
}

AlgRdeResult alg_rde_solve_ratfn_coeff(const AlgFnField& k, const RatFn& f, const RatFnPoly& g, bool not_irreducible) {
  return alg_rde_solve(k, algfn_from_ratfn(k, f), g, not_irreducible);
}

}  // namespace talvoro
