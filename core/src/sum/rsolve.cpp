// The recurrence solver after reading: the characteristic roots and the homogeneous solution,
// the polynomial particular solution, and the fitting of the constants to initial values.
//
// The characteristic roots of order 3 and above are the rational roots of P, found as the
// linear factors of FLINT's factorisation of P over Z: 0 first when it is a root, then the
// others ascending, each with its multiplicity, at most 64 of them; what stays after dividing
// them out is finished by the linear or quadratic formula. These are the roots and the order
// that a search of the rational-root candidates ±u/v, pass by pass, finds.
#include <algorithm>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "sum/rsolve.hpp"

namespace talvoro {

namespace {

// Keeps only the value of the simplifier's result; anything else simplify reports is dropped here.
ExprId rs_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

RsolveError rs_unsupported(std::string text) { return RsolveError(RsolveError::Kind::Unsupported, std::move(text)); }

// The exact quotient a/b. GMP raises a division error for b = 0, so callers divide only by leading
// coefficients or other values they know to be nonzero.
BigRat rs_div(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}

// r^n as Pow(r, n), not simplified.
ExprId rs_power(const ExprPool& pool, const BigRat& r, ExprId n) { return pow(pool, rational_to_expr(pool, r), n); }

// The exact square root of a non-negative rational, when it has one.
std::optional<BigRat> rs_exact_sqrt(const BigRat& d) {
  // A rational in lowest terms is a square exactly when its numerator and denominator both are, so
  // each is tested by its own remainder: 9/4 gives 3/2, while 1/2 leaves remainder 1 for the
  // denominator and has no root. mpz_sqrtrem needs a non-negative operand, hence the caller
  // rejects negative discriminants first.
  BigInt sn, rn, sd, rd;
  mpz_sqrtrem(sn.get(), rn.get(), mpq_numref(d.get()));
  mpz_sqrtrem(sd.get(), rd.get(), mpq_denref(d.get()));
  if (!rn.is_zero() || !rd.is_zero()) return std::nullopt;
  return BigRat(sn, sd);
}

// One distinct root. A root of multiplicity m stands for m basis sequences r^n, n·r^n, …,
// n^(m−1)·r^n, so the multiplicities add up to the number of free constants.
struct RsRoot {
  BigRat value;
  std::uint64_t multiplicity = 1;
};

// The roots of P = p0 + p1·x + p2·x² that remain after the rational search (degree <= 2).
std::expected<void, RsolveError> rs_finish_roots(const RatUniPoly& p, std::vector<RsRoot>& roots) {
  const std::int64_t deg = qpoly_degree(p);
  // A constant left over means that the linear factors used up the whole polynomial and there is
  // nothing to append.
  if (deg <= 0) return {};
  if (deg == 1) {
    roots.push_back({BigRat() - rs_div(p[0], p[1]), 1});
    return {};
  }
  if (deg == 2) {
    const BigRat& p0 = p[0];
    const BigRat& p1 = p[1];
    const BigRat& p2 = p[2];
    const BigRat disc = p1 * p1 - BigRat::from_i64(4) * p2 * p0;
    const BigRat two_p2 = BigRat::from_i64(2) * p2;
    if (disc.sign() == 0) {
      roots.push_back({BigRat() - rs_div(p1, two_p2), 2});
      return {};
    }
    if (disc.sign() < 0) return std::unexpected(rs_unsupported("complex characteristic roots"));
    auto s = rs_exact_sqrt(disc);
    if (!s) return std::unexpected(rs_unsupported("order-3+ with irreducible quadratic characteristic tail"));
    // For p2 > 0 the larger root comes first: x² − 5x + 6 has discriminant 1 and gives 3, then 2.
    // The order matters because the constants are numbered by position in this list.
    roots.push_back({rs_div(BigRat() - p1 + *s, two_p2), 1});
    roots.push_back({rs_div(BigRat() - p1 - *s, two_p2), 1});
    return {};
  }
  // For example, x³ − 2 has no linear factor over Z, so it arrives here with degree 3 and the
  // whole solve is refused rather than returning a partial set of roots.
  return std::unexpected(rs_unsupported("characteristic leftover degree " + std::to_string(deg)));
}

// The roots of the characteristic polynomial of order >= 3.
std::expected<std::vector<RsRoot>, RsolveError> rs_characteristic_roots(RatUniPoly p) {
  // Roots are appended in the order in which homogeneous_solution assigns constants to them: the
  // rational ones as sorted below, then those of the leftover. On success the list accounts for
  // the full degree of p, since a leftover that cannot be finished is an error.
  std::vector<RsRoot> roots;
  // The rational roots: the linear factors of the primitive integer polynomial.
  BigInt l(1L);
  // Multiplying by the least common multiple of the denominators leaves the roots unchanged and
  // makes every coefficient an integer: x/2 − 3/4 has l = 4 and becomes 2x − 3. Since each product
  // is integral, its numerator is the whole value.
  for (const BigRat& c : p) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> ints;
  for (const BigRat& c : p) ints.push_back((c * BigRat(l)).numerator());
  auto factored = FlintPoly::from_integers(ints).factor();
  std::vector<RsRoot> found;
  // When the factorisation gives no result, found stays empty and p goes undivided to
  // rs_finish_roots, which still solves degree 2 or less and refuses the rest.
  if (factored)
    for (const auto& [f, e] : factored->factors) {
      // Factors of higher degree are irreducible over Z and have no rational root; they stay in p
      // after the divisions below.
      if (f.degree() != 1) continue;
      const BigRat r(f.coefficient(0), f.coefficient(1));
      // A factor c1·x + c0 has the root −c0/c1: for 2x − 3 the quotient r is −3/2 and the root
      // stored is 3/2. The exponent of the factor is the multiplicity.
      found.push_back({BigRat() - r, e});
    }
  std::sort(found.begin(), found.end(), [](const RsRoot& a, const RsRoot& b) {
    // 0 first (the search takes it before any candidate), then ascending.
    if ((a.value.sign() == 0) != (b.value.sign() == 0)) return a.value.sign() == 0;
    return compare(a.value, b.value) < 0;
  });
  for (std::size_t pass = 0; pass < found.size() && pass < 64 && qpoly_degree(p) >= 1; ++pass) {
    if (!checkpoint_or_park()) return std::unexpected(rs_unsupported("stopped"));
    const RatUniPoly lin = poly_x_minus(found[pass].value);
    // The divisions are exact because the value is a root of p this many times over, so the
    // remainder is ignored. They work on the rational p, not on the scaled integer copy, and must
    // run once per multiplicity or the leftover would yield the same root again.
    for (std::uint64_t m = 0; m < found[pass].multiplicity; ++m) p = RatUniPoly::div_rem(p, lin).first;
    roots.push_back(found[pass]);
  }
  if (auto r = rs_finish_roots(p, roots); !r) return std::unexpected(r.error());
  return roots;
}

// The simplified term constant·basis (the constant alone when the basis is the Integer 1).
ExprId rs_term(const ExprPool& pool, ExprId constant, ExprId basis) {
  if (pool.kind(basis) == NodeKind::Integer && pool.integer(basis).is_one()) return constant;
  return rs_simplify(pool, mul(pool, {constant, basis}));
}

// The empty sum is 0, and a single term is returned as it is, so it should already be simplified
// by the caller.
ExprId rs_sum_terms(const ExprPool& pool, const IdList& terms) {
  if (terms.empty()) return pool.intern_integer(std::int64_t{0});
  if (terms.size() == 1) return terms[0];
  return rs_simplify(pool, add(pool, terms));
}

// The coefficient list of (x − s)^k.
RatUniPoly rs_shifted_power(std::uint64_t k, std::int64_t s) {
  std::vector<BigRat> c(k + 1);
  BigInt binom(1L);
  BigInt neg_s = BigInt::from_i64(-s);
  for (std::uint64_t i = 0; i <= k; ++i) {
    if (i > 0) {
      // Steps binom from C(k, i − 1) to C(k, i). Multiplying before dividing keeps the division
      // exact, which mpz_divexact_ui requires. For (x − 2)³ the binomials 1, 3, 3, 1 meet the
      // powers −8, 4, −2, 1 and give the coefficients −8, 12, −6, 1.
      mpz_mul_ui(binom.get(), binom.get(), static_cast<unsigned long>(k - i + 1));
      mpz_divexact_ui(binom.get(), binom.get(), static_cast<unsigned long>(i));
    }
    BigInt power;
    mpz_pow_ui(power.get(), neg_s.get(), static_cast<unsigned long>(k - i));
    BigInt v;
    mpz_mul(v.get(), binom.get(), power.get());
    c[i] = BigRat(v);
  }
  return RatUniPoly::trim(RatUniPoly(std::move(c)));
}

RatUniPoly rs_monomial(std::uint64_t k) {
  std::vector<BigRat> c(k + 1);
  c[k] = BigRat::from_i64(1);
  return RatUniPoly(std::move(c));
}

// L(n^k) = Σ_j a_j·(n − j)^k.
RatUniPoly rs_apply_operator(const std::vector<BigRat>& a, std::uint64_t k) {
  // The shift j = 0 needs no expansion, so a[0] scales n^k directly and a must not be empty. With
  // a = (1, −2) and k = 1 the result is n − 2(n − 1) = −n + 2.
  RatUniPoly out = RatUniPoly::scale(rs_monomial(k), a[0]);
  for (std::size_t j = 1; j < a.size(); ++j) {
    if (a[j].sign() == 0) continue;
    out = RatUniPoly::add(out, RatUniPoly::scale(rs_shifted_power(k, static_cast<std::int64_t>(j)), a[j]));
  }
  return out;
}

// Σ x_i·n^(low+i) as an expression (terms from degree 0 upward, not simplified).
ExprId rs_poly_expr(const ExprPool& pool, const RatUniPoly& p, ExprId n) {
  IdList terms;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].sign() == 0) continue;
    const ExprId q = rational_to_expr(pool, p[i]);
    if (i == 0) terms.push_back(q);
    else if (i == 1) terms.push_back(mul(pool, {q, n}));
    else terms.push_back(mul(pool, {q, pow(pool, n, pool.intern_integer(static_cast<std::int64_t>(i)))}));
  }
  if (terms.empty()) return pool.intern_integer(std::int64_t{0});
  if (terms.size() == 1) return terms[0];
  return add(pool, terms);
}

// One attempt of the undetermined-coefficient ansatz: unknowns x_low .. x_top, rows n^0 ..
// n^(rows − 1).
std::optional<RatUniPoly> rs_ansatz(const std::vector<BigRat>& a, const RatUniPoly& rhs, std::uint64_t low,
                                    std::uint64_t top, std::uint64_t rows) {
  // The caller must pass rows equal to cols, because solve_linear_exact takes the matrix to be
  // square with the size of the right-hand side. Column j holds the coefficients of L(n^(low+j));
  // row i equates the coefficients of n^i.
  const std::uint64_t cols = top - low + 1;
  std::vector<std::vector<BigRat>> m(rows, std::vector<BigRat>(cols));
  for (std::uint64_t j = 0; j < cols; ++j) {
    const RatUniPoly l = rs_apply_operator(a, low + j);
    for (std::uint64_t i = 0; i < rows; ++i) m[i][j] = qpoly_coeff(l, static_cast<std::int64_t>(i));
  }
  std::vector<BigRat> r(rows);
  for (std::uint64_t i = 0; i < rows; ++i) r[i] = qpoly_coeff(rhs, static_cast<std::int64_t>(i));
  auto x = solve_linear_exact(m, r);
  // A singular system gives no answer for this choice of degrees, and the caller moves on to its
  // next attempt.
  if (!x) return std::nullopt;
  // Entries below low keep the value 0, so the index in c is the true power of n. Unknowns at the
  // top that came out as 0 are trimmed.
  std::vector<BigRat> c(top + 1);
  for (std::uint64_t j = 0; j < cols; ++j) c[low + j] = std::move((*x)[j]);
  return RatUniPoly::trim(RatUniPoly(std::move(c)));
}

// True only for the literal Integer 0. A false answer means that simplification did not reduce the
// expression to that node, not that it is proved nonzero.
bool rs_is_zero_literal(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).is_zero();
}

// Solves for the constants in general = homogeneous + particular. The particular part is first
// subtracted from each given value, so that only a linear system in the constants remains, and the
// solved constants are then substituted into general. The constants must be in the order in which
// homogeneous_solution issued them.
std::expected<ExprId, RsolveError> rs_fit_initials(const ExprPool& pool, const NormalisedRecurrence& rec, ExprId n,
                                                   ExprId particular, ExprId general, const IdList& constants,
                                                   const std::map<std::int64_t, ExprId>& initials) {
  const std::uint64_t d = rec.order;
  if (initials.size() != d)
    return std::unexpected(RsolveError(RsolveError::Kind::InitialValues,
                                       "need " + std::to_string(d) + " initial values for order " + std::to_string(d) +
                                           ", got " + std::to_string(initials.size())));
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  // The given value minus the particular solution at n = k, which is what the homogeneous part
  // must equal at that index.
  auto residual = [&](std::int64_t k, ExprId v) {
    return rs_simplify(pool, add(pool, {v, mul(pool, {substitute_integer(pool, particular, n, k), minus_one})}));
  };
  auto finish = [&](const SubsMap& values) -> std::expected<ExprId, RsolveError> {
    auto r = subs(pool, general, values);
    if (!r) {
      // The budget error is parked in the pending slot, since the RsolveError returned here
      // carries only the text "stopped".
      pending_budget_error_slot() = BudgetError(r.error());
      return std::unexpected(rs_unsupported("stopped"));
    }
    return rs_simplify(pool, *r);
  };
  // C0·λ^k must equal the residual. For a(n) − 2a(n − 1) = 1 with a(3) = 7, the particular
  // solution is −1, the residual 8 and λ³ = 8, so C0 = 1 and the answer is 2^n − 1.
  if (d == 1) {
    const auto& [k, v] = *initials.begin();
    const BigRat lambda = BigRat() - rs_div(rec.coefficients[1], rec.coefficients[0]);
    const ExprId lk = rs_simplify(pool, pow(pool, rational_to_expr(pool, lambda), pool.intern_integer(k)));
    if (rs_is_zero_literal(pool, lk))
      return std::unexpected(RsolveError(RsolveError::Kind::InitialValues,
                                         "the initial value at n = " + std::to_string(k) +
                                             " does not determine the constant C0: the characteristic root raised to "
                                             "that index is 0, so C0 would be a quotient by zero"));
    SubsMap m;
    m.emplace(constants[0], expr_div(pool, residual(k, v), lk));
    return finish(m);
  }
  if (d == 2) {
    // Recomputes the basis that homogeneous_solution used for order 2, from the same coefficients,
    // so that first belongs to constants[0] and second to constants[1].
    auto basis = order2_basis(pool, rec.coefficients[0], rec.coefficients[1], rec.coefficients[2], n);
    if (!basis) return std::unexpected(basis.error());
    // The map holds exactly two distinct indices in ascending order, so ka < kb; they need not be
    // adjacent or start at 0.
    auto it = initials.begin();
    const auto [ka, va] = *it++;
    const auto [kb, vb] = *it;
    const ExprId ra = residual(ka, va), rb = residual(kb, vb);
    const ExprId b1a = substitute_integer(pool, basis->first, n, ka), b1b = substitute_integer(pool, basis->first, n, kb);
    const ExprId b2a = substitute_integer(pool, basis->second, n, ka),
                 b2b = substitute_integer(pool, basis->second, n, kb);
    // Cramer's rule for C0·b1 + C1·b2 = residual at ka and kb. With the basis 2^n and 1 and the
    // values 0 and 1 at n = 0 and 1, det = 1·1 − 2·1 = −1, C0 = (0·1 − 1·1)/−1 = 1 and C1 = (1·1 −
    // 2·0)/−1 = −1, which is 2^n − 1.
    const ExprId det = rs_simplify(pool, add(pool, {mul(pool, {b1a, b2b}), mul(pool, {b1b, b2a, minus_one})}));
    if (rs_is_zero_literal(pool, det))
      return std::unexpected(RsolveError(RsolveError::Kind::InitialValues,
                                         "the initial values at n = " + std::to_string(ka) + " and n = " +
                                             std::to_string(kb) +
                                             " do not determine C0 and C1: the Cramer determinant of the basis "
                                             "sequences at those indices is 0, so the constants would be quotients "
                                             "by zero"));
    const ExprId c0 = expr_div(pool, rs_simplify(pool, add(pool, {mul(pool, {ra, b2b}), mul(pool, {rb, b2a, minus_one})})), det);
    const ExprId c1 = expr_div(pool, rs_simplify(pool, add(pool, {mul(pool, {b1a, rb}), mul(pool, {b1b, ra, minus_one})})), det);
    SubsMap m;
    m.emplace(constants[0], c0);
    m.emplace(constants[1], c1);
    return finish(m);
  }
  return std::unexpected(RsolveError(RsolveError::Kind::InitialValues, "initial values for order > 2 not implemented"));
}

}  // namespace

// Solves a square system exactly over the rationals. The matrix must have at least rhs.size() rows
// and columns; an empty system has the empty solution, and a singular matrix gives nullopt even if
// solutions exist.
std::optional<std::vector<BigRat>> solve_linear_exact(const std::vector<std::vector<BigRat>>& matrix,
                                                      const std::vector<BigRat>& rhs) {
  const std::size_t n = rhs.size();
  if (n == 0) return std::vector<BigRat>();
  flint_thread_guard();
  fmpq_mat_t a, b, x;
  fmpq_mat_init(a, static_cast<slong>(n), static_cast<slong>(n));
  fmpq_mat_init(b, static_cast<slong>(n), 1);
  fmpq_mat_init(x, static_cast<slong>(n), 1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) fmpq_set_mpq(fmpq_mat_entry(a, i, j), matrix[i][j].get());
    fmpq_set_mpq(fmpq_mat_entry(b, i, 0), rhs[i].get());
  }
  // The result is copied out before the FLINT matrices are cleared; there is no return between
  // their initialisation and the clears, so each one is released.
  std::optional<std::vector<BigRat>> out;
  if (fmpq_mat_solve(x, a, b)) {
    out.emplace(n);
    for (std::size_t i = 0; i < n; ++i) fmpq_get_mpq((*out)[i].get(), fmpq_mat_entry(x, i, 0));
  }
  fmpq_mat_clear(x);
  fmpq_mat_clear(b);
  fmpq_mat_clear(a);
  return out;
}

// Two independent solutions of c0·a(n) + c1·a(n − 1) + c2·a(n − 2) = 0, from the roots of x² + bx
// + c after division by c0, which must not be 0. Unlike the leftover quadratic of higher orders,
// irrational real roots are accepted here and kept as symbolic square roots.
std::expected<std::pair<ExprId, ExprId>, RsolveError> order2_basis(const ExprPool& pool, const BigRat& c0,
                                                                   const BigRat& c1, const BigRat& c2, ExprId n) {
  const BigRat b = rs_div(c1, c0), c = rs_div(c2, c0);
  const BigRat disc = b * b - BigRat::from_i64(4) * c;
  if (disc.sign() < 0) return std::unexpected(rs_unsupported("complex roots"));
  const BigRat neg_b = BigRat() - b;
  if (disc.sign() > 0) {
    // Uses √(p/q) = √(pq)/q, valid as q > 0, so that the radicand is an integer: 5/4 becomes
    // √20/4. For a(n) = a(n − 1) + a(n − 2), b = c = −1, the discriminant is 5 and r1 = (1 +
    // √5)/2.
    const BigInt p = disc.numerator(), q = disc.denominator();
    BigInt pq;
    mpz_mul(pq.get(), p.get(), q.get());
    const ExprId sqrt_arg = integer_to_expr(pool, pq);
    const ExprId s = expr_div(pool, pool.intern_func("sqrt", {&sqrt_arg, 1}), integer_to_expr(pool, q));
    const ExprId half = rational_to_expr(pool, BigRat::from_i64(1, 2));
    const ExprId nb = rational_to_expr(pool, neg_b);
    const ExprId r1 = rs_simplify(pool, mul(pool, {half, rs_simplify(pool, add(pool, {nb, s}))}));
    const ExprId r2 =
        rs_simplify(pool, mul(pool, {half, rs_simplify(pool, add(pool, {nb, mul(pool, {s, pool.intern_integer(std::int64_t{-1})})}))}));
    return std::make_pair(rs_simplify(pool, pow(pool, r1, n)), rs_simplify(pool, pow(pool, r2, n)));
  }
  const BigRat r = rs_div(neg_b, BigRat::from_i64(2));
  // With r = 0 the second sequence n·0^n is 0 for every n >= 0, so it could not serve as a basis
  // element.
  if (r.sign() == 0) return std::unexpected(rs_unsupported("degenerate characteristic (double root at 0)"));
  const ExprId rn = rs_simplify(pool, rs_power(pool, r, n));
  return std::make_pair(rn, rs_simplify(pool, mul(pool, {n, rn})));
}

std::expected<HomogeneousSolution, RsolveError> homogeneous_solution(const ExprPool& pool,
                                                                     const NormalisedRecurrence& rec, ExprId n) {
  const std::uint64_t d = rec.order;
  const auto& c = rec.coefficients;
  HomogeneousSolution out;
  if (d == 0) {
    out.solution = pool.intern_integer(std::int64_t{0});
    return out;
  }
  if (d == 1) {
    out.constants = constant_symbols(pool, 0, 1);
    const BigRat lambda = BigRat() - rs_div(c[1], c[0]);
    // For λ = 1 the power 1^n is left out and the solution is the bare constant.
    out.solution = lambda.is_one() ? out.constants[0]
                                   : rs_simplify(pool, mul(pool, {out.constants[0], rs_power(pool, lambda, n)}));
    return out;
  }
  if (d == 2) {
    auto basis = order2_basis(pool, c[0], c[1], c[2], n);
    if (!basis) return std::unexpected(basis.error());
    out.constants = constant_symbols(pool, 0, 2);
    const IdList terms{rs_term(pool, out.constants[0], basis->first), rs_term(pool, out.constants[1], basis->second)};
    out.solution = rs_simplify(pool, add(pool, terms));
    return out;
  }
  // The coefficients run from a(n) down to a(n − d), so c[0] belongs to x^d, while RatUniPoly
  // lists the constant term first. For c = (1, −4, 5, −2) the reversed list is x³ − 4x² + 5x − 2 =
  // (x − 1)²(x − 2).
  std::vector<BigRat> reversed(c.rbegin(), c.rend());
  auto roots = rs_characteristic_roots(RatUniPoly::trim(RatUniPoly(std::move(reversed))));
  if (!roots) return std::unexpected(roots.error());
  std::uint64_t total = 0;
  for (const RsRoot& r : *roots) total += r.multiplicity;
  out.constants = constant_symbols(pool, 0, total);
  IdList terms;
  // i is the index of the first constant of the current root, and n^j·r^n takes constant i + j. In
  // the example above root 1 uses C0 and C1 (for 1 and n) and root 2 uses C2.
  std::size_t i = 0;
  for (const RsRoot& r : *roots) {
    const ExprId rn = rs_simplify(pool, rs_power(pool, r.value, n));
    terms.push_back(rs_simplify(pool, mul(pool, {out.constants[i], rn})));
    for (std::uint64_t j = 1; j < r.multiplicity; ++j) {
      const ExprId nj = pow(pool, n, pool.intern_integer(static_cast<std::int64_t>(j)));
      terms.push_back(rs_simplify(pool, mul(pool, {out.constants[i + j], rs_simplify(pool, mul(pool, {nj, rs_power(pool, r.value, n)}))})));
    }
    i += r.multiplicity;
  }
  out.solution = rs_sum_terms(pool, terms);
  return out;
}

std::expected<ExprId, RsolveError> particular_solution(const ExprPool& pool, const NormalisedRecurrence& rec,
                                                       ExprId n) {
  const RatUniPoly& rhs = rec.normalised_rhs;
  const std::uint64_t delta = rhs.empty() ? 0 : rhs.size() - 1;
  if (rec.order == 1) {
    const BigRat lambda = BigRat() - rec.normalised[1];
    // For λ = 1 the operator sends constants to 0, so an unknown x_0 would make the matrix
    // singular; the ansatz starts at n and gains a degree instead. For a(n) − a(n − 1) = n it is
    // x1·n + x2·n², with L(n) = 1 and L(n²) = 2n − 1, giving x1 = x2 = 1/2.
    const std::uint64_t low = lambda.is_one() ? 1 : 0;
    for (std::uint64_t t = 0; t < 24; ++t) {
      if (!checkpoint_or_park()) break;
      const std::uint64_t top = delta + t + low;
      // Caps the degree of the ansatz, so a right-hand side above degree 40 (39 when λ = 1) is
      // refused without solving a system.
      if (top > 40) break;
      if (auto p = rs_ansatz(rec.normalised, rhs, low, top, top - low + 1)) return rs_poly_expr(pool, *p, n);
    }
    return std::unexpected(rs_unsupported("particular solution (order 1) failed"));
  }
  if (rec.order == 2) {
    for (std::uint64_t t = 0; t < 24; ++t) {
      if (!checkpoint_or_park()) break;
      const std::uint64_t top = std::min<std::uint64_t>(delta + 4 + t, 42);
      // With top below delta the rows would not reach the highest powers of the right-hand side,
      // and a solution could ignore them.
      if (top < delta) continue;
      if (auto p = rs_ansatz(rec.normalised, rhs, 0, top, top + 1)) return rs_poly_expr(pool, *p, n);
    }
    return std::unexpected(rs_unsupported("particular solution (order 2) failed"));
  }
  return std::unexpected(rs_unsupported("non-homogeneous order > 2 is not implemented"));
}

std::expected<ExprId, RsolveError> rsolve(const ExprPool& pool, ExprId equation, ExprId n, std::string_view seq_name,
                                          const std::optional<std::map<std::int64_t, ExprId>>& initials) {
  // Clears what an earlier call may have left, so that an error found in the slot afterwards
  // belongs to this call.
  pending_budget_error_slot().reset();
  auto rec = read_recurrence(pool, equation, n, seq_name);
  if (!rec) return std::unexpected(rec.error());
  ExprId particular = pool.intern_integer(std::int64_t{0});
  // An empty coefficient list is the zero polynomial: the equation is homogeneous, 0 serves as the
  // particular solution, and orders above 2 can proceed, which particular_solution would refuse.
  if (!rec->normalised_rhs.empty()) {
    auto p = particular_solution(pool, *rec, n);
    if (!p) return std::unexpected(p.error());
    particular = *p;
  }
  auto hom = homogeneous_solution(pool, *rec, n);
  if (!hom) return std::unexpected(hom.error());
  const ExprId general = rs_simplify(pool, add(pool, {hom->solution, particular}));
  // Without initial values the answer keeps its free constants. An initials map that is present
  // but has the wrong number of entries is an error, not a request for the general solution.
  if (!initials) return general;
  return rs_fit_initials(pool, *rec, n, particular, general, hom->constants, *initials);
}

}  // namespace talvoro
