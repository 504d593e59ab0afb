// Gosper's algorithm: the Gosper–Petkovšek normal form of a term ratio, the degree bound of the
// polynomial solution, and that solution by exact linear algebra over Q (FLINT's fmpq_mat_rref).
#include "sum/gosper.hpp"

#include <algorithm>
#include <climits>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "flint/flint_rat.hpp"
#include "kernel/fatal.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/linear_q.hpp"

namespace talvoro {

std::string SumError::message() const {
  switch (kind_) {
    case Kind::NotHypergeometric: return "sum: not hypergeometric: " + detail_;
    case Kind::NotGosperSummable: return "sum: term is not Gosper-summable";
    case Kind::BoundSubstitution: return "sum: bound substitution: " + detail_;
    case Kind::OutsideInfiniteFamily:
      return "sum: with an infinite bound only the even p-series c*k^(-p) summed from k = 1 to infinity (p even, "
             "2 <= p <= 60, c free of k) are evaluated, to c*zeta(p), a rational multiple of pi^p; this sum is not "
             "one of them, and no other sum with an infinite bound is attempted";
  }
  return detail_;
}

std::string_view SumError::code() const noexcept {
  switch (kind_) {
    case Kind::NotHypergeometric: return "E-SUM-001";
    case Kind::NotGosperSummable: return "E-SUM-002";
    case Kind::BoundSubstitution: return "E-SUM-003";
    case Kind::OutsideInfiniteFamily: return "E-SUM-002";
  }
  return "E-SUM-001";
}

std::optional<std::string_view> SumError::remediation() const noexcept {
  return "supported indefinite sums are hypergeometric terms built from polynomials in k, products, and "
         "gamma(linear(k)); Zeilberger automation is partial \u2014 use verify_wz_pair for certificates. For sums to "
         "infinity, only recognized Basel-family even p-series (e.g. sum_definite(1/k**2, k, 1, "
         "pool.pos_infinity())) resolve to a closed form (pi^2/6, pi^4/90, ...); other improper sums are refused "
         "rather than guessed";
}

bool summation_stopped() noexcept { return pending_budget_error_slot().has_value(); }

namespace {

std::int64_t gosper_deg(const RatUniPoly& p) { return static_cast<std::int64_t>(p.size()) - 1; }

const BigRat& gosper_lc(const RatUniPoly& p) { return p[p.size() - 1]; }

BigRat gosper_quotient(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}

BigRat gosper_inverse(const BigRat& a) {
  BigRat q;
  mpq_inv(q.get(), a.get());
  return q;
}

// g(k + s) for an integer s.
RatUniPoly gosper_shifted(const RatUniPoly& g, std::int64_t s) { return sum_shifted(g, s); }

bool gosper_is_one(const RatUniPoly& g) { return g.size() <= 1; }

std::int32_t gosper_saturate32(const BigInt& v) {
  if (compare(v, BigInt::from_i64(INT32_MAX)) > 0) return INT32_MAX;
  if (compare(v, BigInt::from_i64(INT32_MIN)) < 0) return INT32_MIN;
  return static_cast<std::int32_t>(mpz_get_si(v.get()));
}

std::int32_t gosper_saturate32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// L_j = a·(k+1)^j − b'·k^j for j = 0 .. d; none after a stop (parked).
std::optional<std::vector<RatUniPoly>> gosper_columns(const RatUniPoly& a, const RatUniPoly& b_shifted,
                                                      std::int64_t d) {
  std::vector<RatUniPoly> cols;
  cols.reserve(static_cast<std::size_t>(d + 1));
  RatUniPoly rising = RatUniPoly::from_i64s({1});  // (k+1)^j
  const RatUniPoly k_plus_one = RatUniPoly::from_i64s({1, 1});
  for (std::int64_t j = 0; j <= d; ++j) {
    if (!checkpoint_or_park()) return std::nullopt;
    std::vector<BigRat> mono(static_cast<std::size_t>(j + 1));
    mono[static_cast<std::size_t>(j)] = BigRat::from_i64(1);
    cols.push_back(RatUniPoly::sub(RatUniPoly::mul(a, rising), RatUniPoly::mul(b_shifted, RatUniPoly(std::move(mono)))));
    rising = RatUniPoly::mul(rising, k_plus_one);
  }
  return cols;
}

// The solution of a(k)·x(k+1) − b'(k)·x(k) = c(k) when the operator L(x) = a·x(k+1) − b'·x(k)
// raises every degree by D = max(deg a, deg b') with the same leading coefficient λ: λ = lc a
// when deg a > deg b', −lc b' when deg b' > deg a, lc a − lc b' when the degrees are equal and
// the leading coefficients differ. Then L is injective, a solution has degree exactly
// deg c − D, and its coefficients follow from the top down: x_j = r_(j+D)/λ for the residual
// r = c − Σ_(i>j) x_i·L(k^i), whose coefficients above j + D are already zero. A triangular
// system solved by substitution, one checkpoint per coefficient, in place of the dense systems
// of every degree up to the bound (degree 200 took seconds that way). None when the residual
// does not vanish (no polynomial solution), after a stop (parked), or when deg c − D passes
// max_degree.
//
// With `cancelled` (deg a = deg b' = D + 1 ≥ 1 and lc a = lc b', so that the leading terms
// cancel) L lowers nothing and raises by D = deg a − 1: the top coefficient of L(k^j) is
// λ_j = j·lc a + a_D − b'_D (from (k + 1)^j = k^j + j·k^(j−1) + …), zero only at
// j = e = (b'_D − a_D)/lc a. The caller takes this route only when e is no integer in
// [0, max_degree]: then every λ_j is non-zero, L is injective on the polynomials of degree at
// most max_degree, a solution again has degree deg c − D, and the substitution is the same with
// λ_j in place of λ; or when deg a = 1 (D = 0), where x_e is set to 0 and the final test of the
// residual checks the row of λ_e. No degree below deg c − D can reach c (deg L(x) ≤ deg x + D),
// and above it the rows over deg c force the extra coefficients to 0.
std::optional<RatUniPoly> gosper_triangular(const RatUniPoly& a, const RatUniPoly& b_shifted, const RatUniPoly& c,
                                            std::int64_t max_degree, bool cancelled = false) {
  const std::int64_t da = gosper_deg(a), db = gosper_deg(b_shifted), dc = gosper_deg(c);
  const std::int64_t top = cancelled ? da - 1 : std::max(da, db);
  const std::int64_t d = dc - top;
  if (d < 0 || d > max_degree) return std::nullopt;
  // λ, or with `cancelled` λ_0 = a_D − b'_D (λ_j = λ_0 + j·lc a).
  BigRat lambda = cancelled ? qpoly_coeff(a, top) - qpoly_coeff(b_shifted, top)
                  : da > db ? gosper_lc(a)
                  : da < db ? BigRat() - gosper_lc(b_shifted)
                            : gosper_lc(a) - gosper_lc(b_shifted);
  if (!cancelled && lambda.sign() == 0) fatal("gosper_triangular: the operator does not raise degrees by its leading term");
  if (!checkpoint_or_park()) return std::nullopt;
  const FlintQPoly fa = FlintQPoly::from(a), fb = FlintQPoly::from(b_shifted);
  FlintQPoly r = FlintQPoly::from(c), lj, term;
  // (k + 1)^j, from j = d down: C(j, i) = C(j + 1, i)·(j + 1 − i)/(j + 1).
  FlintQPoly rising;
  {
    FlintQPoly k1;
    fmpq_poly_set_coeff_si(k1.get(), 0, 1);
    fmpq_poly_set_coeff_si(k1.get(), 1, 1);
    fmpq_poly_pow(rising.get(), k1.get(), static_cast<ulong>(d));
  }
  FlintRat inv_lambda, xj, lc_a;
  fmpq_set_mpq(inv_lambda.get(), lambda.get());
  if (!cancelled) fmpq_inv(inv_lambda.get(), inv_lambda.get());
  fmpq_set_mpq(lc_a.get(), gosper_lc(a).get());
  std::vector<BigRat> x(static_cast<std::size_t>(d + 1));
  for (std::int64_t j = d; j >= 0; --j) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpq_poly_get_coeff_fmpq(xj.get(), r.get(), static_cast<slong>(j + top));
    if (cancelled) {
      // 1/λ_j = 1/(λ_0 + j·lc a); at λ_e = 0 (deg a = 1 only, see the caller) x_e is the free
      // coefficient, taken as 0, and the row's coefficient of r stays for the final test.
      FlintRat lj_value;
      fmpq_mul_ui(lj_value.get(), lc_a.get(), static_cast<ulong>(j));
      fmpq_set_mpq(inv_lambda.get(), lambda.get());
      fmpq_add(lj_value.get(), lj_value.get(), inv_lambda.get());
      if (fmpq_is_zero(lj_value.get())) fmpq_zero(inv_lambda.get());
      else fmpq_inv(inv_lambda.get(), lj_value.get());
    }
    fmpq_mul(xj.get(), xj.get(), inv_lambda.get());
    fmpq_get_mpq(x[static_cast<std::size_t>(j)].get(), xj.get());
    if (!fmpq_is_zero(xj.get())) {
      // r −= x_j·(a·(k + 1)^j − b'·k^j)
      fmpq_poly_mul(lj.get(), fa.get(), rising.get());
      fmpq_poly_shift_left(term.get(), fb.get(), static_cast<slong>(j));
      fmpq_poly_sub(lj.get(), lj.get(), term.get());
      fmpq_poly_scalar_mul_fmpq(lj.get(), lj.get(), xj.get());
      fmpq_poly_sub(r.get(), r.get(), lj.get());
    }
    if (j > 0) {
      // (k + 1)^(j − 1) from (k + 1)^j; the denominator stays 1.
      fmpz* cs = rising.get()->coeffs;
      for (std::int64_t i = 0; i < j; ++i) {
        fmpz_mul_ui(cs + i, cs + i, static_cast<ulong>(j - i));
        fmpz_divexact_ui(cs + i, cs + i, static_cast<ulong>(j));
      }
      _fmpq_poly_set_length(rising.get(), static_cast<slong>(j));
      fmpz_zero(cs + j);
    }
  }
  if (!fmpq_poly_is_zero(r.get())) return std::nullopt;
  return RatUniPoly::trim(RatUniPoly(std::move(x)));
}

}  // namespace

GosperForm gosper_normal_form(RatUniPoly num, RatUniPoly den) {
  num = RatUniPoly::trim(std::move(num));
  den = RatUniPoly::trim(std::move(den));
  if (num.empty()) return {RatUniPoly(), RatUniPoly::from_i64s({1}), RatUniPoly::from_i64s({1})};
  if (den.empty()) fatal("gosper_normal_form: denominator is zero");
  const BigRat z = gosper_quotient(gosper_lc(num), gosper_lc(den));
  RatUniPoly a = RatUniPoly::scale(num, gosper_inverse(gosper_lc(num)));
  RatUniPoly b = RatUniPoly::scale(den, gosper_inverse(gosper_lc(den)));
  RatUniPoly c = RatUniPoly::from_i64s({1});
  const std::int64_t h = std::max<std::int64_t>(gosper_deg(a) + gosper_deg(b), 1) + 32;
  for (std::int64_t j = 1; j <= h; ++j) {
    if (!checkpoint_or_park()) break;
    if (!sum_gcd_fits(a, b)) break;
    const RatUniPoly g = gcd_with_shift(a, b, j);
    if (gosper_is_one(g)) continue;
    auto a2 = RatUniPoly::try_exquo(a, g);
    auto b2 = RatUniPoly::try_exquo(b, gosper_shifted(g, -j));
    if (!a2 || !b2) continue;
    a = std::move(*a2);
    b = std::move(*b2);
    for (std::int64_t i = 1; i <= j; ++i) c = RatUniPoly::mul(c, gosper_shifted(g, -i));
    j = 0;  // the scan restarts at j = 1
  }
  return {RatUniPoly::scale(a, z), std::move(b), std::move(c)};
}

std::int64_t gosper_degree_bound(const RatUniPoly& a, const RatUniPoly& b_shifted, const RatUniPoly& c) {
  const std::int64_t da = gosper_deg(a), db = gosper_deg(b_shifted), dc = gosper_deg(c);
  std::vector<std::int32_t> candidates;
  if (da != db || !(gosper_lc(a) == gosper_lc(b_shifted))) {
    candidates.push_back(gosper_saturate32(dc - std::max(da, db)));
  } else if (da == 0) {
    candidates.push_back(gosper_saturate32(dc + 1));
    candidates.push_back(0);
  } else {
    candidates.push_back(gosper_saturate32(dc - da + 1));
    // e = (coeff(b', d−1) − coeff(a, d−1))/λ, a candidate exactly when it is an integer.
    const BigRat diff = qpoly_coeff(b_shifted, da - 1) - qpoly_coeff(a, da - 1);
    const BigRat e = gosper_quotient(diff, gosper_lc(a));
    if (e.is_integer()) candidates.push_back(gosper_saturate32(e.numerator()));
  }
  std::int64_t n = 25;
  for (std::int32_t v : candidates)
    if (v >= 0) n = std::max<std::int64_t>(n, v);
  return n;
}

std::optional<RatUniPoly> solve_gosper_equation(const RatUniPoly& a, const RatUniPoly& b_shifted,
                                                const RatUniPoly& c, std::int64_t max_degree) {
  // Where L raises every degree by the same leading term, the system is triangular.
  if (!c.empty() && (gosper_deg(a) != gosper_deg(b_shifted) || !(gosper_lc(a) == gosper_lc(b_shifted))))
    return gosper_triangular(a, b_shifted, c, max_degree);
  // Where the leading terms cancel, the system is triangular too when the top coefficient λ_j of
  // L(k^j) vanishes for no degree up to the bound, and when deg a = 1: then L(k^e) has degree
  // below e, so x_e is the one coefficient the dense elimination leaves free (and sets to 0), and
  // no row lies below the substitution's. The dense systems below remain for a free coefficient
  // with deg a ≥ 2, where the elimination's choice of free unknown is its own.
  if (const std::int64_t da = gosper_deg(a); !c.empty() && da >= 1) {
    const BigRat e = gosper_quotient(qpoly_coeff(b_shifted, da - 1) - qpoly_coeff(a, da - 1), gosper_lc(a));
    const bool free_coefficient = e.is_integer() && e.sign() >= 0 &&
                                  compare(e.numerator(), BigInt::from_i64(max_degree)) <= 0;
    if (!free_coefficient || da == 1) return gosper_triangular(a, b_shifted, c, max_degree, true);
  }
  for (std::int64_t d = 0; d <= max_degree; ++d) {
    if (!checkpoint_or_park()) return std::nullopt;
    const auto columns = gosper_columns(a, b_shifted, d);
    if (!columns) return std::nullopt;
    const std::vector<RatUniPoly>& cols = *columns;
    std::int64_t m = std::max<std::int64_t>(gosper_deg(c), 0);
    for (const RatUniPoly& l : cols) m = std::max(m, gosper_deg(l));
    const auto rows_n = static_cast<std::size_t>(m + 1), cols_n = static_cast<std::size_t>(d + 1);
    if (auto ok = check_allocation(static_cast<std::uint64_t>(rows_n) * cols_n * 32); !ok) {
      pending_budget_error_slot() = ok.error();
      return std::nullopt;
    }
    QMatrixRows rows(rows_n, std::vector<BigRat>(cols_n));
    std::vector<BigRat> rhs(rows_n);
    for (std::size_t i = 0; i < rows_n; ++i) {
      for (std::size_t j = 0; j < cols_n; ++j) rows[i][j] = qpoly_coeff(cols[j], static_cast<std::int64_t>(i));
      rhs[i] = qpoly_coeff(c, static_cast<std::int64_t>(i));
    }
    auto x = rde_linear_solve(std::move(rows), std::move(rhs), cols_n);
    if (!x) continue;
    RatUniPoly cand = RatUniPoly::trim(RatUniPoly(std::move(*x)));
    if (cand.empty()) continue;
    RatUniPoly sum;
    for (std::size_t j = 0; j < cand.size(); ++j) sum = RatUniPoly::add(sum, RatUniPoly::scale(cols[j], cand[j]));
    if (qpoly_eq(sum, c)) return cand;
  }
  return std::nullopt;
}

std::optional<QxFrac> gosper_certificate(const RatUniPoly& num, const RatUniPoly& den) {
  if (!sum_gcd_fits(num, den)) return std::nullopt;
  const QxFrac r = QxFrac::reduce(num, den);
  if (r.is_zero()) return QxFrac::zero();
  GosperForm f = gosper_normal_form(r.num, r.den);
  if (summation_stopped()) return std::nullopt;
  const RatUniPoly b_shifted = gosper_shifted(f.b, -1);
  const std::int64_t n = gosper_degree_bound(f.a, b_shifted, f.c);
  auto x = solve_gosper_equation(f.a, b_shifted, f.c, n);
  if (!x) return std::nullopt;
  RatUniPoly numerator = RatUniPoly::mul(b_shifted, *x);
  if (!sum_gcd_fits(numerator, f.c)) return std::nullopt;
  return QxFrac::reduce(std::move(numerator), f.c);
}

}  // namespace talvoro
