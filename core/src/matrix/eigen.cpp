// Characteristic polynomials, closed-form eigenvalues, the spectrum check, exact nullspaces,
// eigenvectors and diagonalisation.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <string>
#include <utility>

#include <Eigen/Dense>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "flint/flint_int.hpp"
#include "flint/mat.hpp"
#include "matrix/detail.hpp"
#include "matrix/modular.hpp"
#include "matrix/stop.hpp"
#include "matrix/zero_test.hpp"
#include "numeric/complex_eval.hpp"
#include "poly/unipoly.hpp"
#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro {

using namespace matrix_detail;

namespace {

// Process-wide source of suffixes for the eigenvalue variable. Each characteristic polynomial
// takes a fresh number, so two polynomials alive in one pool cannot share a variable. Relaxed
// ordering is enough because only the uniqueness of the number matters.
std::atomic<std::uint64_t> g_lambda_counter{0};

ExprId eig_int(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }
ExprId Q(const ExprPool& pool, std::int64_t n, std::int64_t d) { return rational_to_expr(pool, BigRat::from_i64(n, d)); }
ExprId func1(const ExprPool& pool, std::string_view name, ExprId a) {
  return pool.intern_func(name, std::array<ExprId, 1>{a});
}

// Display order: the plain texts compared as byte strings.
bool display_less(const std::string& a, const std::string& b) { return a < b; }

// Renders each value once and sorts the rendered pairs, so comparisons never format an expression
// again. The sort is stable: values with the same text keep the order in which they were found.
void sort_by_display(EigenList& list, const ExprPool& pool) {
  std::vector<std::pair<std::string, std::pair<ExprId, std::uint64_t>>> keyed;
  for (auto& e : list) keyed.emplace_back(fmt_expr(pool, e.first), e);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return display_less(a.first, b.first); });
  list.clear();
  for (auto& k : keyed) list.push_back(k.second);
}

// Swaps only when b's text is strictly smaller, so equal texts keep the order given.
std::pair<ExprId, ExprId> order_pair_by_display(ExprId a, ExprId b, const ExprPool& pool) {
  if (display_less(fmt_expr(pool, b), fmt_expr(pool, a))) return {b, a};
  return {a, b};
}

// The real cube root of w ± √Δ (Δ ≥ 0), the sign of the radicand decided exactly.
ExprId real_cube_root(const BigRat& w, const BigRat& delta, bool minus, const ExprPool& pool) {
  const ExprId sd = S(pool, func1(pool, "sqrt", rational_to_expr(pool, delta)));
  BigRat w2;
  mpq_mul(w2.get(), w.get(), w.get());
  // The sign is settled by comparing Δ with w², without floating point. w + √Δ is negative when w
  // < 0 and Δ < w²: w = −3, Δ = 4 gives −1. w − √Δ is negative when w < 0 or Δ > w²: w = 2, Δ = 9
  // gives −1.
  bool negative;
  if (!minus) negative = w.sign() < 0 && compare(delta, w2) < 0;
  else negative = w.sign() < 0 || compare(delta, w2) > 0;
  const ExprId third = Q(pool, 1, 3);
  const ExprId neg_sd = S(pool, mul(pool, {eig_int(pool, -1), sd}));
  if (!negative) {
    const ExprId inner = add(pool, {rational_to_expr(pool, w), minus ? neg_sd : sd});
    return S(pool, pow(pool, inner, third));
  }
  // The principal cube root of a negative number is complex, so the radicand is negated and the
  // minus sign moved outside: the result is −(−w ∓ √Δ)^(1/3), which is real.
  BigRat nw;
  mpq_neg(nw.get(), w.get());
  const ExprId inner = add(pool, {rational_to_expr(pool, nw), minus ? sd : neg_sd});
  return S(pool, mul(pool, {eig_int(pool, -1), S(pool, pow(pool, inner, third))}));
}

// Divides by the leading coefficient and substitutes x = y − B/3, which removes the square term
// and leaves y³ + p·y + q. The polynomial must have degree exactly 3, because a3 is a divisor. The
// roots come back in computed order; the caller sorts them.
std::array<ExprId, 3> cubic_roots(const UniPoly& f, const ExprPool& pool) {
  BigRat a0(f.poly.coefficient(0)), a1(f.poly.coefficient(1)), a2(f.poly.coefficient(2)), a3(f.poly.coefficient(3));
  BigRat B, C, D;
  mpq_div(B.get(), a2.get(), a3.get());
  mpq_div(C.get(), a1.get(), a3.get());
  mpq_div(D.get(), a0.get(), a3.get());
  BigRat t, p, q, B2, B3;
  mpq_mul(B2.get(), B.get(), B.get());
  mpq_mul(B3.get(), B2.get(), B.get());
  // p = C − B²/3
  mpq_div(t.get(), B2.get(), BigRat::from_i64(3).get());
  mpq_sub(p.get(), C.get(), t.get());
  // q = (2B³ − 9BC)/27 + D
  BigRat u, v;
  mpq_mul(u.get(), B3.get(), BigRat::from_i64(2).get());
  mpq_mul(v.get(), B.get(), C.get());
  mpq_mul(v.get(), v.get(), BigRat::from_i64(9).get());
  mpq_sub(u.get(), u.get(), v.get());
  mpq_div(u.get(), u.get(), BigRat::from_i64(27).get());
  mpq_add(q.get(), u.get(), D.get());
  BigRat b3;
  mpq_div(b3.get(), B.get(), BigRat::from_i64(3).get());
  // The −B/3 that turns a root y of the depressed cubic back into a root x of the original one.
  const ExprId shift = S(pool, mul(pool, {eig_int(pool, -1), rational_to_expr(pool, b3)}));
  // Δ = (q/2)² + (p/3)³
  BigRat q2, p3, delta;
  mpq_div(q2.get(), q.get(), BigRat::from_i64(2).get());
  mpq_div(p3.get(), p.get(), BigRat::from_i64(3).get());
  BigRat q2sq, p3cube;
  mpq_mul(q2sq.get(), q2.get(), q2.get());
  mpq_mul(p3cube.get(), p3.get(), p3.get());
  mpq_mul(p3cube.get(), p3cube.get(), p3.get());
  mpq_add(delta.get(), q2sq.get(), p3cube.get());
  std::array<ExprId, 3> roots;
  // Three distinct real roots. Cardano's radicals would pass through complex numbers here, so the
  // cosine form is used. Since (q/2)² ≥ 0, a negative Δ forces p/3 < 0, so √(−p/3) is real and
  // nonzero and may be divided by.
  if (delta.sign() < 0) {
    BigRat mp3;
    mpq_neg(mp3.get(), p3.get());
    const ExprId m = S(pool, func1(pool, "sqrt", rational_to_expr(pool, mp3)));
    const ExprId two_m = S(pool, mul(pool, {eig_int(pool, 2), m}));
    const ExprId m3 = S(pool, pow(pool, m, eig_int(pool, 3)));
    BigRat mq2;
    mpq_neg(mq2.get(), q2.get());
    // The argument −(q/2)/m³ lies strictly between −1 and 1 because Δ < 0 means (q/2)² < m⁶. For
    // x³ − 3x + 1: p = −3, q = 1, Δ = 1/4 − 1 = −3/4, m = 1, so θ = acos(−1/2) = 2π/3.
    const ExprId theta = func1(pool, "acos", S(pool, mul(pool, {rational_to_expr(pool, mq2), pow(pool, m3, eig_int(pool, -1))})));
    const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
    for (std::int64_t k = 0; k < 3; ++k) {
      // The angles are (θ + 2πk)/3 for k = 0, 1, 2. With θ = 2π/3 and m = 1 the first root is
      // 2·cos(2π/9), about 1.532.
      const ExprId angle = S(pool, mul(pool, {Q(pool, 1, 3), add(pool, {theta, mul(pool, {mul(pool, {eig_int(pool, 2), pi}), eig_int(pool, k)})})}));
      roots[static_cast<std::size_t>(k)] = S(pool, mul(pool, {two_m, func1(pool, "cos", angle)}));
    }
  } else {
    // Cardano's form for Δ ≥ 0, with w = −q/2. Both cube roots are taken as real numbers, which
    // makes their product the required −p/3; principal complex roots could break that pairing. For
    // x³ − 2: w = 1, Δ = 1, so the cube roots are 2^(1/3) and 0.
    BigRat w;
    mpq_neg(w.get(), q2.get());
    const ExprId uu = real_cube_root(w, delta, false, pool);
    const ExprId vv = real_cube_root(w, delta, true, pool);
    const ExprId s = S(pool, add(pool, {uu, vv}));
    // The real root is s = u + v; the other two are −s/2 ± (√3/2)(u − v)·√−1. When Δ = 0 the two
    // cube roots agree, d vanishes and these two coincide.
    const ExprId h = S(pool, mul(pool, {eig_int(pool, -1), Q(pool, 1, 2), s}));
    const ExprId d = S(pool, add(pool, {uu, mul(pool, {eig_int(pool, -1), vv})}));
    const ExprId y = S(pool, mul(pool, {Q(pool, 1, 2), func1(pool, "sqrt", eig_int(pool, 3)), d, sqrt_minus_one(pool)}));
    roots = {s, S(pool, add(pool, {h, y})), S(pool, add(pool, {h, mul(pool, {eig_int(pool, -1), y})}))};
  }
  for (ExprId& r : roots) r = S(pool, add(pool, {r, shift}));
  return roots;
}

// The quadratic formula for a·x² + b·x + c.
std::pair<ExprId, ExprId> quadratic_roots(const UniPoly& f, const ExprPool& pool) {
  BigInt c = f.poly.coefficient(0), b = f.poly.coefficient(1), a = f.poly.coefficient(2);
  // With a linear term the roots are (−b ± √(b² − 4ac))/(2a). A negative discriminant is allowed:
  // the square root node then carries the imaginary part. The leading coefficient must be nonzero.
  if (!b.is_zero()) {
    BigInt disc, t;
    mpz_mul(disc.get(), b.get(), b.get());
    mpz_mul(t.get(), a.get(), c.get());
    mpz_mul_ui(t.get(), t.get(), 4);
    mpz_sub(disc.get(), disc.get(), t.get());
    const ExprId s = S(pool, func1(pool, "sqrt", integer_to_expr(pool, disc)));
    BigInt two_a;
    mpz_mul_ui(two_a.get(), a.get(), 2);
    const ExprId r = rational_to_expr(pool, BigRat(BigInt(1), two_a));
    BigInt nb;
    mpz_neg(nb.get(), b.get());
    const ExprId mb = integer_to_expr(pool, nb);
    const ExprId r1 = S(pool, mul(pool, {r, S(pool, add(pool, {mb, s}))}));
    const ExprId r2 = S(pool, mul(pool, {r, S(pool, add(pool, {mb, S(pool, mul(pool, {eig_int(pool, -1), s}))}))}));
    return order_pair_by_display(r1, r2, pool);
  }
  // Without a linear term the roots are ±√(−c/a), which keeps the radicand small: x² − 3 gives
  // ±√3, not ±√12/2.
  BigInt nc;
  mpz_neg(nc.get(), c.get());
  const ExprId s = S(pool, func1(pool, "sqrt", rational_to_expr(pool, BigRat(nc, a))));
  return order_pair_by_display(s, S(pool, mul(pool, {eig_int(pool, -1), s})), pool);
}

// ---------------------------------------------------------------- symbolic road

EigenList symbolic_road(const Matrix& m, const ExprPool& pool, std::expected<EigenList, EigenError>& err) {
  // Handles matrices whose characteristic polynomial could not be read as one with rational
  // coefficients. Size 2 uses trace and determinant, size 3 uses Cardano on symbolic coefficients,
  // other sizes are refused. Failure is reported through err alone: the empty list returned with
  // it carries no meaning, so the caller must look at err first.
  const std::size_t n = m.rows;
  if (n == 2) {
    const ExprId a = m.at(0, 0), b = m.at(0, 1), c = m.at(1, 0), d = m.at(1, 1);
    const ExprId tr = S(pool, add(pool, {a, d}));
    const ExprId det = S(pool, add(pool, {mul(pool, {a, d}), mul(pool, {eig_int(pool, -1), mul(pool, {b, c})})}));
    const ExprId disc = S(pool, add(pool, {pow(pool, tr, eig_int(pool, 2)), mul(pool, {eig_int(pool, -1), mul(pool, {eig_int(pool, 4), det})})}));
    // Only a proven zero discriminant gives a double root; an undecided one goes on to the
    // two-root form. For [[a, 1], [0, a]]: trace 2a, determinant a², discriminant 4a² − 4a² = 0,
    // so the result is a with multiplicity 2.
    if (Z(pool, disc) == ZeroTest::Zero) return {{S(pool, mul(pool, {Q(pool, 1, 2), tr})), 2}};
    const ExprId s = S(pool, func1(pool, "sqrt", disc));
    const ExprId l1 = S(pool, mul(pool, {Q(pool, 1, 2), S(pool, add(pool, {tr, s}))}));
    const ExprId l2 = S(pool, mul(pool, {Q(pool, 1, 2), S(pool, add(pool, {tr, S(pool, mul(pool, {eig_int(pool, -1), s}))}))}));
    // A second chance to see a double root: both forms may simplify to the same expression id even
    // though the zero test did not settle the discriminant.
    if (l1 == l2) return {{l1, 2}};
    auto [x, y] = order_pair_by_display(l1, l2, pool);
    return {{x, 1}, {y, 1}};
  }
  if (n == 3) {
    // This call makes its own λ symbol, different from the one the caller holds, so the polynomial
    // must be read with the λ returned here.
    auto cp = characteristic_polynomial_impl(m, pool);
    if (!cp) {
      err = std::unexpected(cp.error());
      return {};
    }
    const auto [poly, lambda] = *cp;
    const ExprId P = E(pool, poly);
    std::optional<std::uint64_t> deg = degree_in_symbol(P, lambda, pool);
    // The coefficient vector is sized by this degree, so the cap keeps a huge exponent from
    // causing a huge allocation.
    if (!deg || *deg > 64) {
      err = std::unexpected(EigenError::no_closed_form(3));
      return {};
    }
    std::vector<ExprId> c(*deg + 1, eig_int(pool, 0));
    if (!accumulate_coefficients(P, lambda, c, pool)) {
      err = std::unexpected(EigenError::no_closed_form(3));
      return {};
    }
    for (ExprId& x : c) x = S(pool, x);
    // Four slots mean degree 3. Any other size would make the indexing of c[0] to c[3] below
    // invalid.
    if (c.size() != 4) {
      err = std::unexpected(EigenError::no_closed_form(3));
      return {};
    }
    const ExprId inv = S(pool, pow(pool, c[3], eig_int(pool, -1)));
    const ExprId a = S(pool, mul(pool, {c[2], inv})), b = S(pool, mul(pool, {c[1], inv})), cc = S(pool, mul(pool, {c[0], inv}));
    // The same depressed cubic as in cubic_roots, now over expressions: p = b − a²/3, q = 2a³/27 −
    // ab/3 + cc, and each root is y − a/3.
    const ExprId p = S(pool, add(pool, {b, mul(pool, {eig_int(pool, -1), Q(pool, 1, 3), pow(pool, a, eig_int(pool, 2))})}));
    const ExprId q = S(pool, add(pool, {mul(pool, {Q(pool, 2, 27), pow(pool, a, eig_int(pool, 3))}),
                                        mul(pool, {Q(pool, -1, 3), a, b}), cc}));
    const ExprId shift = S(pool, mul(pool, {eig_int(pool, -1), S(pool, mul(pool, {Q(pool, 1, 3), a}))}));
    const ZeroTest zp = Z(pool, p);
    // With p = q = 0 the equation is y³ = 0, so −a/3 is a triple root.
    if (zp == ZeroTest::Zero && Z(pool, q) == ZeroTest::Zero) return {{shift, 3}};
    ExprId u, v;
    // An undecided p also takes this branch, since dropping it as zero without proof could give
    // wrong roots.
    if (zp != ZeroTest::Zero) {
      const ExprId t1 = S(pool, mul(pool, {Q(pool, -1, 2), q}));
      const ExprId t2 = S(pool, mul(pool, {Q(pool, 1, 2), q}));
      const ExprId t3 = S(pool, mul(pool, {Q(pool, 1, 3), p}));
      const ExprId D = S(pool, add(pool, {pow(pool, t2, eig_int(pool, 2)), pow(pool, t3, eig_int(pool, 3))}));
      u = S(pool, pow(pool, S(pool, add(pool, {t1, S(pool, func1(pool, "sqrt", D))})), Q(pool, 1, 3)));
      // The second term is derived as −p/(3u) and not as a cube root of its own. Cardano needs u·v
      // = −p/3, and two separately chosen complex cube roots could land on branches that break it.
      v = S(pool, mul(pool, {eig_int(pool, -1), p, S(pool, pow(pool, S(pool, mul(pool, {eig_int(pool, 3), u})), eig_int(pool, -1)))}));
    } else {
      // With p = 0 the equation is y³ = −q, so one cube root is enough and no division by u is
      // needed.
      u = S(pool, pow(pool, S(pool, mul(pool, {eig_int(pool, -1), q})), Q(pool, 1, 3)));
      v = eig_int(pool, 0);
    }
    const ExprId sqrt3 = func1(pool, "sqrt", eig_int(pool, 3));
    // The two complex cube roots of unity, −1/2 ± (√3/2)·√−1. Below, when u is multiplied by one
    // of them, v is multiplied by the other; their product is 1, so u·v stays −p/3 for each root.
    const ExprId w = S(pool, add(pool, {Q(pool, -1, 2), mul(pool, {Q(pool, 1, 2), sqrt3, sqrt_minus_one(pool)})}));
    const ExprId wb = S(pool, add(pool, {Q(pool, -1, 2), mul(pool, {Q(pool, -1, 2), sqrt3, sqrt_minus_one(pool)})}));
    const ExprId one = eig_int(pool, 1);
    std::array<ExprId, 3> cand = {
        S(pool, add(pool, {S(pool, add(pool, {mul(pool, {one, u}), mul(pool, {one, v})})), shift})),
        S(pool, add(pool, {S(pool, add(pool, {mul(pool, {w, u}), mul(pool, {wb, v})})), shift})),
        S(pool, add(pool, {S(pool, add(pool, {mul(pool, {wb, u}), mul(pool, {w, v})})), shift}))};
    EigenList out;
    // Candidates that simplified to the same id are merged and their multiplicity counted, so the
    // multiplicities still add up to 3.
    for (ExprId x : cand) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == x; });
      if (it != out.end()) ++it->second;
      else out.emplace_back(x, 1);
    }
    sort_by_display(out, pool);
    return out;
  }
  err = std::unexpected(EigenError::no_closed_form(n));
  return {};
}

}  // namespace

// The imaginary unit is the node sqrt(−1), returned as interned. Other code recognises it by
// comparing ids, so it has to be built through this function to be found again.
ExprId sqrt_minus_one(const ExprPool& pool) { return func1(pool, "sqrt", eig_int(pool, -1)); }

// ---------------------------------------------------------------- coefficients in λ

bool free_of_symbol(ExprId e, ExprId x, const ExprPool& pool) {
  if (e == x) return false;
  switch (pool.kind(e)) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return true;
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Func:
      for (ExprId c : pool.args(e))
        if (!free_of_symbol(c, x, pool)) return false;
      return true;
    case NodeKind::Pow: return free_of_symbol(pool.pow_base(e), x, pool) && free_of_symbol(pool.pow_exp(e), x, pool);
    // A node kind not listed above counts as possibly containing x. This errs on the side of
    // refusal: degree_in_symbol and monomial_split then find no polynomial reading for it.
    default: return false;
  }
}

// Reads the degree from the written form, without expanding or cancelling. A sum takes its largest
// term degree even if the leading terms would cancel, and (x + 1)² has no reading because its base
// is not x itself. Callers should therefore expand first.
std::optional<std::uint64_t> degree_in_symbol(ExprId e, ExprId x, const ExprPool& pool) {
  if (e == x) return 1;
  if (free_of_symbol(e, x, pool)) return 0;
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      if (pool.pow_base(e) != x) return std::nullopt;
      const ExprId k = pool.pow_exp(e);
      if (pool.kind(k) != NodeKind::Integer) return std::nullopt;
      const IntRef v = pool.integer(k);
      // Negative exponents are not polynomial, and exponents beyond 64 bits cannot be counted
      // here.
      if (!v.fits_i64() || v.to_i64() < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v.to_i64());
    }
    case NodeKind::Mul: {
      std::uint64_t total = 0;
      for (ExprId c : pool.args(e)) {
        std::optional<std::uint64_t> d = degree_in_symbol(c, x, pool);
        // Unsigned addition wraps around, so a total smaller than before signals overflow and is
        // refused.
        if (!d || total + *d < total) return std::nullopt;
        total += *d;
      }
      return total;
    }
    case NodeKind::Add: {
      std::uint64_t best = 0;
      for (ExprId c : pool.args(e)) {
        std::optional<std::uint64_t> d = degree_in_symbol(c, x, pool);
        if (!d) return std::nullopt;
        best = std::max(best, *d);
      }
      return best;
    }
    default: return std::nullopt;
  }
}

// Splits a term into its power of x and the remaining coefficient, recursing through nested
// products. For 3·x²·a the factors give (0, 3), (2, 1) and (0, a), hence degree 2 and coefficient
// 3·1·a. The coefficient is not simplified here.
std::optional<std::pair<std::uint64_t, ExprId>> monomial_split(ExprId e, ExprId x, const ExprPool& pool) {
  if (e == x) return std::make_pair(std::uint64_t{1}, eig_int(pool, 1));
  if (free_of_symbol(e, x, pool)) return std::make_pair(std::uint64_t{0}, e);
  if (pool.kind(e) == NodeKind::Mul) {
    std::uint64_t deg = 0;
    IdList coeffs;
    for (ExprId f : pool.args(e)) {
      auto s = monomial_split(f, x, pool);
      if (!s || deg + s->first < deg) return std::nullopt;
      deg += s->first;
      coeffs.push_back(s->second);
    }
    if (coeffs.size() == 1) return std::make_pair(deg, coeffs[0]);
    return std::make_pair(deg, mul(pool, std::move(coeffs)));
  }
  if (pool.kind(e) == NodeKind::Pow && pool.pow_base(e) == x && pool.kind(pool.pow_exp(e)) == NodeKind::Integer) {
    const IntRef v = pool.integer(pool.pow_exp(e));
    if (v.fits_i64() && v.to_i64() >= 0) return std::make_pair(static_cast<std::uint64_t>(v.to_i64()), eig_int(pool, 1));
  }
  // What is left includes a sum containing x, such as x + 1 inside a product; it has no single
  // degree.
  return std::nullopt;
}

// Walks nested sums and adds each term's coefficient to the slot of its degree. The vector is
// never enlarged, so the caller sizes it from the degree. After a false return some slots may
// already be changed and the vector should be discarded.
bool accumulate_coefficients(ExprId e, ExprId x, std::vector<ExprId>& coeffs, const ExprPool& pool) {
  if (pool.kind(e) == NodeKind::Add) {
    for (ExprId t : pool.args(e))
      if (!accumulate_coefficients(t, x, coeffs, pool)) return false;
    return true;
  }
  auto s = monomial_split(e, x, pool);
  if (!s || s->first >= coeffs.size()) return false;
  ExprId& slot = coeffs[s->first];
  // A slot still holding a literal zero is overwritten, which avoids building 0 + t for the first
  // term of each degree.
  const bool zero = (pool.kind(slot) == NodeKind::Integer && pool.integer(slot).is_zero()) ||
                    (pool.kind(slot) == NodeKind::Rational && pool.rational(slot).sign() == 0);
  slot = zero ? s->second : add(pool, {slot, s->second});
  return true;
}

// ---------------------------------------------------------------- characteristic polynomial

namespace matrix_detail {

// Returns the polynomial det(λI − M) together with the λ it is written in; the pair belongs
// together because λ is new on each call.
std::expected<std::pair<ExprId, ExprId>, EigenError> characteristic_polynomial_impl(const Matrix& m,
                                                                                   const ExprPool& pool) {
  if (m.rows != m.cols) return std::unexpected(EigenError::Kind::NotSquare);
  const std::uint64_t k = g_lambda_counter.fetch_add(1, std::memory_order_relaxed);
  const ExprId lambda = pool.intern_symbol("__eigen_lambda_" + std::to_string(k), Domain::Complex, true);
  const std::size_t n = m.rows;
  if (std::optional<std::vector<std::vector<BigRat>>> grid = rational_grid(m, pool); grid && n > 0) {
    // FLINT's characteristic polynomial of the rational matrix, det(λI − M).
    const std::vector<BigRat> cs = rational_charpoly(*grid);
    // cs[i] is the coefficient of λ^i. For [[2, 1], [1, 2]] the coefficients 3, −4, 1 become 3 −
    // 4λ + λ². Zero coefficients are left out; the leading 1 ensures that there is at least one
    // term.
    IdList terms;
    for (std::size_t i = 0; i < cs.size(); ++i) {
      const BigRat& c = cs[i];
      if (c.sign() == 0) continue;
      const ExprId power = i == 0 ? eig_int(pool, 1) : (i == 1 ? lambda : pow(pool, lambda, eig_int(pool, static_cast<std::int64_t>(i))));
      terms.push_back(i == 0 ? rational_to_expr(pool, c) : mul(pool, {rational_to_expr(pool, c), power}));
    }
    return std::make_pair(S(pool, add(pool, std::move(terms))), lambda);
  }
  // Entries that are not all rational, and the empty matrix, go through the symbolic determinant
  // of λI − M, built on a copy.
  Matrix shifted = m;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const ExprId neg = mul(pool, {eig_int(pool, -1), m.at(i, j)});
      shifted.entries[i * n + j] = i == j ? add(pool, {lambda, neg}) : neg;
    }
  std::expected<ExprId, MatrixError> d = Matrix::det(shifted, pool);
  if (!d) {
    // The determinant also fails when the budget has run out. That case is turned into Stopped so
    // that it unwinds to the public entry and is not mistaken for a shape error.
    if (pending_budget_error_slot()) throw Stopped{};
    return std::unexpected(EigenError::Kind::NotSquare);
  }
  return std::make_pair(S(pool, *d), lambda);
}

std::expected<EigenList, EigenError> eigenvals_impl(const Matrix& m, const ExprPool& pool) {
  // Cleared before any work, so a note left by an earlier call cannot be taken for the result of
  // this one.
  clear_spectrum_note();
  auto list = eigenvalues_closed_form_impl(m, pool);
  if (!list) return list;
  std::vector<ExprId> cand;
  // check_spectrum compares full products over n factors, so a value of multiplicity k is listed k
  // times.
  for (const auto& [v, k] : *list)
    for (std::uint64_t i = 0; i < k; ++i) cand.push_back(v);
  auto check = check_spectrum(m, cand, pool);
  // Only a numeric contradiction withdraws the list. A check that could not run a single probe
  // returns normally and the eigenvalues are passed on unconfirmed.
  if (!check) {
    record_spectrum_note(std::move(check.error()));
    return std::unexpected(EigenError::no_closed_form(cand.size()));
  }
  return list;
}

}  // namespace matrix_detail

std::expected<std::pair<ExprId, ExprId>, EigenError> characteristic_polynomial(const Matrix& m, const ExprPool& pool) {
  // The _impl functions may leave by throwing Stopped, and they call each other without a guard so
  // that a stop unwinds the whole computation. Only the public functions wrap the work in
  // stop_guard.
  return stop_guard(EigenError(EigenError::Kind::NullspaceFailed), [&] { return characteristic_polynomial_impl(m, pool); });
}

std::expected<EigenList, EigenError> eigenvalues_closed_form(const Matrix& m, const ExprPool& pool) {
  return stop_guard(EigenError(EigenError::Kind::NullspaceFailed), [&] { return eigenvalues_closed_form_impl(m, pool); });
}

// Factors the characteristic polynomial over the rationals and solves each factor of degree 1, 2
// or 3 by formula; the factor's exponent becomes the multiplicity of its roots. For 3 − 4λ + λ²
// the factors λ − 1 and λ − 3 give eigenvalues 1 and 3.
std::expected<EigenList, EigenError> matrix_detail::eigenvalues_closed_form_impl(const Matrix& m, const ExprPool& pool) {
  auto cp = characteristic_polynomial_impl(m, pool);
  if (!cp) return std::unexpected(cp.error());
  const auto [poly, lambda] = *cp;
  std::expected<UniPoly, ConversionError> u = unipoly::from_symbolic_cleared(pool, poly, lambda);
  if (!u) {
    // Starts out as a success value; symbolic_road overwrites it only when it fails.
    std::expected<EigenList, EigenError> err = EigenList{};
    EigenList out = symbolic_road(m, pool, err);
    if (!err) return err;
    return out;
  }
  if (u->is_zero()) return EigenList{};
  auto f = FlintPoly::factor_with_content(*u);
  if (!f) return std::unexpected(EigenError::factorization_failed(f.error()));
  EigenList out;
  for (const auto& [factor, e] : f->factors) {
    checkpoint();
    const std::int64_t d = factor.degree();
    // Constant factors have no roots.
    if (d <= 0) continue;
    if (d == 1) {
      BigInt b = factor.poly.coefficient(0), a = factor.poly.coefficient(1);
      // The root of a·λ + b is −b/a: 2λ − 3 gives 3/2.
      mpz_neg(b.get(), b.get());
      out.emplace_back(rational_to_expr(pool, BigRat(b, a)), e);
    } else if (d == 2) {
      auto [r1, r2] = quadratic_roots(factor, pool);
      out.emplace_back(r1, e);
      out.emplace_back(r2, e);
    } else if (d == 3) {
      for (ExprId r : cubic_roots(factor, pool)) out.emplace_back(r, e);
    } else {
      // One factor of degree 4 or more refuses the whole result, even if roots of other factors
      // were already found, so a partial spectrum is never returned.
      return std::unexpected(EigenError::no_closed_form(static_cast<std::uint64_t>(d)));
    }
  }
  sort_by_display(out, pool);
  return out;
}

std::expected<EigenList, EigenError> eigenvals(const Matrix& m, const ExprPool& pool) {
  return stop_guard(EigenError(EigenError::Kind::NullspaceFailed), [&] { return eigenvals_impl(m, pool); });
}

// ---------------------------------------------------------------- spectrum check

namespace {

using C = std::complex<double>;

double modulus(C z) { return std::hypot(z.real(), z.imag()); }

std::optional<C> eval_at(const ExprPool& pool, ExprId e, const ComplexBindings& b) {
  std::expected<Cplx, EvalError> v = eval_complex(e, pool, b);
  if (!v) return std::nullopt;
  return C(v->re, v->im);
}

// det(A) by Gaussian elimination with partial pivoting (largest modulus, first on ties); none
// when a pivot's modulus falls below 1e-13.
std::optional<C> probe_det(Eigen::MatrixXcd a) {
  // The matrix is taken by value because the elimination overwrites it. After elimination the
  // determinant is the product of the pivots, with the sign flipped for each row swap. An empty
  // matrix gives 1.
  const Eigen::Index n = a.rows();
  C det(1.0, 0.0);
  for (Eigen::Index k = 0; k < n; ++k) {
    Eigen::Index p = k;
    double best = modulus(a(k, k));
    for (Eigen::Index r = k + 1; r < n; ++r) {
      const double m = modulus(a(r, k));
      if (m > best) {
        best = m;
        p = r;
      }
    }
    // Written as a negated comparison so that a NaN pivot is refused too; best < 1e-13 would let
    // it through.
    if (!(best >= 1e-13)) return std::nullopt;
    if (p != k) {
      a.row(p).swap(a.row(k));
      det = -det;
    }
    for (Eigen::Index r = k + 1; r < n; ++r) {
      const C f = a(r, k) / a(k, k);
      a.row(r).tail(n - k) -= f * a.row(k).tail(n - k);
    }
    det *= a(k, k);
  }
  return det;
}

}  // namespace

std::expected<SpectrumCheck, SpectrumRefusal> check_spectrum(const Matrix& m, const std::vector<ExprId>& candidates,
                                                            const ExprPool& pool) {
  // Tests the identity det(zI − M) = Π(z − λᵢ) numerically at fixed points, with fixed numbers in
  // place of the free symbols. The test can refute a candidate list but does not prove it. The
  // order of the candidates does not affect the product.
  const std::size_t n = m.rows;
  SpectrumCheck result;
  // A wrong shape or count leaves nothing to compare, so the default result is returned instead of
  // a refusal.
  if (m.rows != m.cols || candidates.size() != n) return result;
  IdList syms;
  for (ExprId e : m.entries) collect_free_symbols(pool, e, syms);
  for (ExprId e : candidates) collect_free_symbols(pool, e, syms);
  std::vector<std::pair<std::string, ExprId>> named;
  for (ExprId s : syms) named.emplace_back(fmt_expr(pool, s), s);
  // Sorting by name ties the numbers to the symbols' names and not to the order in which they were
  // collected, so a repeated check uses the same values.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Two assignments, so that one failing to evaluate still leaves the other. Values are taken
  // modulo 5: a sixth symbol shares the value of the first. With three points each there are at
  // most 6 probes.
  static constexpr std::array<std::array<double, 5>, 2> kTables = {{{1.7, 0.6, 2.3, 1.1, 0.4}, {0.37, 1.9, 0.83, 2.7, 1.3}}};
  static constexpr std::array<C, 3> kPoints = {C(0.53, 0.29), C(-1.17, 0.71), C(2.31, -0.43)};
  for (const auto& table : kTables) {
    ComplexBindings b;
    for (std::size_t k = 0; k < named.size(); ++k) b[named[k].second] = Cplx{table[k % 5], 0.0};
    Eigen::MatrixXcd a(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    bool ok = true;
    for (std::size_t i = 0; i < n && ok; ++i)
      for (std::size_t j = 0; j < n && ok; ++j) {
        std::optional<C> v = eval_at(pool, m.at(i, j), b);
        if (!v) ok = false;
        else a(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = *v;
      }
    // An entry or candidate that cannot be evaluated says nothing about the spectrum; this
    // assignment is skipped.
    if (!ok) continue;
    std::vector<C> lam;
    for (ExprId c : candidates) {
      std::optional<C> v = eval_at(pool, c, b);
      if (!v) {
        ok = false;
        break;
      }
      lam.push_back(*v);
    }
    if (!ok) continue;
    for (C z : kPoints) {
      Eigen::MatrixXcd za = -a;
      for (Eigen::Index i = 0; i < static_cast<Eigen::Index>(n); ++i) za(i, i) += z;
      std::optional<C> det = probe_det(std::move(za));
      // No usable determinant at this point, for example because zI − M is nearly singular there.
      // The point is skipped and does not count as a probe.
      if (!det || !std::isfinite(det->real()) || !std::isfinite(det->imag())) continue;
      C prod(1.0, 0.0);
      for (C l : lam) prod *= (z - l);
      // The scale is at least 1, so the tolerance is absolute for small values and relative for
      // large ones: values near 2000 may differ by about 2e-4.
      double scale = 1.0;
      for (double v : {modulus(*det), modulus(prod)})
        if (!std::isnan(v)) scale = std::max(scale, v);
      if (modulus(*det - prod) > scale * 1e-7) {
        SpectrumRefusal r;
        for (ExprId c : candidates) r.eigenvalues.push_back(fmt_expr(pool, c));
        r.z_re = z.real();
        r.z_im = z.imag();
        r.prod_re = prod.real();
        r.prod_im = prod.imag();
        r.det_re = det->real();
        r.det_im = det->imag();
        return std::unexpected(std::move(r));
      }
      ++result.probes;
    }
  }
  // Zero probes is neither a confirmation nor a refusal; callers can tell the cases apart through
  // this flag.
  result.confirmed = result.probes > 0;
  return result;
}

ExprId sub_simplified(ExprId a, ExprId b, const ExprPool& pool) {
  const ExprId d = add(pool, {a, mul(pool, {eig_int(pool, -1), b})});
  return distribute_powers_then_simplify(simplify_expanded(d, pool).value, pool);
}

// ---------------------------------------------------------------- nullspace

Matrix shifted_matrix(const Matrix& a, ExprId lambda, const ExprPool& pool) {
  // Builds A − λI, the negative of the matrix used for the characteristic polynomial; the
  // nullspace is the same. The entries are left unsimplified, and A must be square since the
  // column loop also runs to a.rows.
  const std::size_t n = a.rows;
  Matrix r = Matrix::zeros(n, n, pool);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const ExprId e = a.entries[i * a.cols + j];
      r.entries[i * n + j] = i == j ? add(pool, {e, mul(pool, {eig_int(pool, -1), lambda})}) : e;
    }
  return r;
}

namespace {

// An exact complex number re + im·√−1 with rational parts. Zero is always decidable here, so the
// elimination can choose pivots without the symbolic zero test.
struct Gauss {
  BigRat re, im;
  bool is_zero() const { return re.sign() == 0 && im.sign() == 0; }
};

Gauss g_mul(const Gauss& a, const Gauss& b) {
  Gauss r;
  BigRat t;
  mpq_mul(r.re.get(), a.re.get(), b.re.get());
  mpq_mul(t.get(), a.im.get(), b.im.get());
  mpq_sub(r.re.get(), r.re.get(), t.get());
  mpq_mul(r.im.get(), a.re.get(), b.im.get());
  mpq_mul(t.get(), a.im.get(), b.re.get());
  mpq_add(r.im.get(), r.im.get(), t.get());
  return r;
}

// Conjugate over squared modulus; the argument must be nonzero. For 1 + 2i the modulus squared is
// 5 and the inverse is 1/5 − (2/5)i. reduce passes only pivots already found to be nonzero.
Gauss g_inv(const Gauss& a) {
  BigRat n, t;
  mpq_mul(n.get(), a.re.get(), a.re.get());
  mpq_mul(t.get(), a.im.get(), a.im.get());
  mpq_add(n.get(), n.get(), t.get());
  Gauss r;
  mpq_div(r.re.get(), a.re.get(), n.get());
  mpq_div(r.im.get(), a.im.get(), n.get());
  mpq_neg(r.im.get(), r.im.get());
  return r;
}

Gauss g_sub(const Gauss& a, const Gauss& b) {
  Gauss r;
  mpq_sub(r.re.get(), a.re.get(), b.re.get());
  mpq_sub(r.im.get(), a.im.get(), b.im.get());
  return r;
}

// The coefficient of the unit in a product that has the unit exactly once among its factors.
std::optional<BigRat> unit_coefficient(const ExprPool& pool, ExprId product, ExprId unit) {
  IdList rest;
  int units = 0;
  for (ExprId f : pool.args(product)) {
    if (f == unit) ++units;
    else rest.push_back(f);
  }
  // Two units would multiply to a real number, so such a product has no coefficient in this sense
  // and is refused.
  if (units != 1) return std::nullopt;
  if (rest.empty()) return BigRat::from_i64(1);
  if (rest.size() == 1) return rational_value(pool, rest[0]);
  return rational_value(pool, mul(pool, std::move(rest)));
}

// Reads an expression as re + im·√−1 from its written form, finding the unit by id. 2 + 3·√−1
// gives re = 2, im = 3, and several terms of one kind are added up. Anything else, such as a
// product of two sums, yields none.
std::optional<Gauss> gaussian_reading(const ExprPool& pool, ExprId e, ExprId unit) {
  if (std::optional<BigRat> q = rational_value(pool, e)) return Gauss{std::move(*q), BigRat()};
  if (e == unit) return Gauss{BigRat(), BigRat::from_i64(1)};
  if (pool.kind(e) == NodeKind::Add) {
    Gauss g;
    for (ExprId t : pool.args(e)) {
      if (t == unit) {
        mpq_add(g.im.get(), g.im.get(), BigRat::from_i64(1).get());
      } else if (pool.kind(t) == NodeKind::Mul && std::ranges::find(pool.args(t), unit) != pool.args(t).end()) {
        std::optional<BigRat> c = unit_coefficient(pool, t, unit);
        if (!c) return std::nullopt;
        mpq_add(g.im.get(), g.im.get(), c->get());
      } else {
        std::optional<BigRat> c = rational_value(pool, t);
        if (!c) return std::nullopt;
        mpq_add(g.re.get(), g.re.get(), c->get());
      }
    }
    return g;
  }
  if (pool.kind(e) == NodeKind::Mul && std::ranges::find(pool.args(e), unit) != pool.args(e).end()) {
    std::optional<BigRat> c = unit_coefficient(pool, e, unit);
    if (!c) return std::nullopt;
    return Gauss{BigRat(), std::move(*c)};
  }
  return std::nullopt;
}

// Gauss–Jordan over a field, first-found pivots; returns the pivot columns.
template <class T, class IsZero, class Inv, class Mul, class Sub>
std::vector<std::size_t> reduce(std::vector<std::vector<T>>& w, std::size_t cols, IsZero is_zero, Inv inv, Mul mulf,
                                Sub subf) {
  // Works in place. Afterwards row k holds 1 at column pivots[k], and that column is zero in the
  // other rows, above as well as below; basis_of relies on this. [[1, 2], [2, 4]] becomes [[1, 2],
  // [0, 0]] with pivot column 0.
  std::vector<std::size_t> pivots;
  std::size_t row = 0;
  for (std::size_t j = 0; j < cols && row < w.size(); ++j) {
    checkpoint();
    std::size_t p = row;
    while (p < w.size() && is_zero(w[p][j])) ++p;
    if (p == w.size()) continue;
    if (p != row) std::swap(w[p], w[row]);
    // Held as a copy, because scaling the row overwrites the very entry it was computed from. The
    // factor f below is copied for the same reason.
    const T iv = inv(w[row][j]);
    for (T& e : w[row]) e = mulf(iv, e);
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (i == row || is_zero(w[i][j])) continue;
      const T f = w[i][j];
      for (std::size_t c = 0; c < cols; ++c) w[i][c] = subf(w[i][c], mulf(f, w[row][c]));
    }
    pivots.push_back(j);
    ++row;
  }
  return pivots;
}

// Gives one basis vector per non-pivot column: 1 at that column and the negated row entries at the
// pivot columns. The rows [1, 2], [0, 0] with pivot 0 give (−2, 1). If each column has a pivot the
// result is empty, meaning only the zero vector.
template <class T, class Neg>
std::vector<std::vector<T>> basis_of(const std::vector<std::vector<T>>& w, const std::vector<std::size_t>& pivots,
                                     std::size_t cols, const T& zero, const T& one, Neg neg) {
  std::vector<bool> is_pivot(cols, false);
  for (std::size_t p : pivots) is_pivot[p] = true;
  std::vector<std::vector<T>> out;
  for (std::size_t j = 0; j < cols; ++j) {
    if (is_pivot[j]) continue;
    std::vector<T> v(cols, zero);
    v[j] = one;
    for (std::size_t k = 0; k < pivots.size(); ++k) v[pivots[k]] = neg(w[k][j]);
    out.push_back(std::move(v));
  }
  return out;
}

Matrix column_of(std::vector<ExprId> entries) {
  const std::size_t n = entries.size();
  return Matrix::from_entries(n, 1, std::move(entries));
}

}  // namespace

namespace matrix_detail {

std::expected<std::vector<Matrix>, ExprId> nullspace_basis_impl(const Matrix& m, const ExprPool& pool,
                                                                bool check_determinant) {
  // Tries the methods from most to least specific: a 2×2 shortcut, modular integers, rationals,
  // Gaussian rationals, then general expressions. Each one either returns a basis or falls
  // through. The error value is an entry whose being zero could not be decided.
  const std::size_t rows = m.rows, cols = m.cols;
  if (rows == 2 && cols == 2) {
    const ExprId a = S(pool, m.at(0, 0)), b = S(pool, m.at(0, 1)), c = S(pool, m.at(1, 0)), d = S(pool, m.at(1, 1));
    const ExprId det = S(pool, add(pool, {mul(pool, {a, d}), mul(pool, {eig_int(pool, -1), b, c})}));
    bool go = true;
    // A nonzero literal determinant means a trivial nullspace, and this is honoured even if the
    // caller asked for no determinant check.
    if (std::optional<BigRat> q = rational_literal(pool, det); q && q->sign() != 0) return std::vector<Matrix>{};
    // Without the check the shortcut relies on the caller's knowledge that the determinant is
    // zero, as when an eigenvalue has been subtracted. With it, an undecided determinant sends the
    // matrix to the general elimination.
    if (check_determinant) {
      const ZeroTest z = Z(pool, det);
      if (z == ZeroTest::NonZero) return std::vector<Matrix>{};
      if (z == ZeroTest::Unknown) go = false;
    }
    if (go) {
      std::optional<std::pair<ExprId, ExprId>> pq;
      const ZeroTest za = Z(pool, a), zb = Z(pool, b);
      // A nonzero row (p, q) is annihilated by (−q, p), and with determinant zero the other row is
      // a multiple of it. [[1, 2], [2, 4]] gives (−2, 1). One entry proven nonzero is enough.
      if (za == ZeroTest::NonZero || zb == ZeroTest::NonZero) {
        pq = {a, b};
      } else if (za == ZeroTest::Zero && zb == ZeroTest::Zero) {
        // The second row is used only once the first is proven zero. A zero matrix sets no pair
        // and falls through, since its basis has two vectors.
        if (Z(pool, c) == ZeroTest::NonZero || Z(pool, d) == ZeroTest::NonZero) pq = {c, d};
      }
      if (pq) return std::vector<Matrix>{column_of({S(pool, mul(pool, {eig_int(pool, -1), pq->second})), pq->first})};
    }
  }
  // Exact rational entries: the reduced row echelon form by images modulo word primes
  // (matrix/modular.hpp), the Gauss–Jordan form of the rational tier below as that form is
  // unique, each row scaled to integers first (which keeps it), and the basis read from it: for
  // each non-pivot column j the vector with 1 at j and −R[k][j] at the pivot column of row k.
  if (rows > 0 && cols > 0) {
    FlintMat a(rows, cols);
    if (scaled_integer_rows(m, pool, a)) {
      FlintMat r(rows, cols);
      FlintInt den;
      const slong rank = integer_rref(r.get(), den.get(), a.get());
      std::vector<std::size_t> pivots;
      // The pivot is the first nonzero entry of the row. The scan needs no bound because the first
      // rank rows of the reduced form are nonzero.
      for (slong k = 0; k < rank; ++k) {
        slong j = 0;
        while (fmpz_is_zero(fmpz_mat_entry(r.get(), k, j))) ++j;
        pivots.push_back(static_cast<std::size_t>(j));
      }
      std::vector<bool> is_pivot(cols, false);
      for (std::size_t p : pivots) is_pivot[p] = true;
      // −R[k][j]·den over den, for every pivot row k and non-pivot column j, in that order.
      std::vector<const fmpz*> nums;
      nums.reserve(static_cast<std::size_t>(rank) * (cols - static_cast<std::size_t>(rank)));
      // Collects by column and then by row. The loop that fills the vectors below consumes values
      // through next in the same order, so the two loops must be changed together.
      for (std::size_t j = 0; j < cols; ++j) {
        if (is_pivot[j]) continue;
        for (slong k = 0; k < rank; ++k) {
          fmpz* e = fmpz_mat_entry(r.get(), k, static_cast<slong>(j));
          // Negated in place inside r, and nums keeps pointers to these entries. So r must stay
          // alive until the expressions are built, and its entries no longer hold the reduced
          // form.
          fmpz_neg(e, e);
          nums.push_back(e);
        }
      }
      const std::vector<ExprId> values = exprs_over_denominator(pool, nums, den.get());
      std::vector<Matrix> out;
      std::size_t next = 0;
      const ExprId zero = pool.intern_integer(std::int64_t{0}), one = pool.intern_integer(std::int64_t{1});
      for (std::size_t j = 0; j < cols; ++j) {
        if (is_pivot[j]) continue;
        std::vector<ExprId> es(cols, zero);
        es[j] = one;
        for (std::size_t k = 0; k < pivots.size(); ++k) es[pivots[k]] = values[next++];
        out.push_back(column_of(std::move(es)));
      }
      return out;
    }
  }
  // Rational tier.
  {
    // A matrix without rows also arrives here: no pivots are found, each column is free and the
    // basis consists of the unit vectors.
    std::vector<std::vector<BigRat>> w(rows, std::vector<BigRat>(cols));
    bool ok = true;
    for (std::size_t i = 0; i < rows && ok; ++i)
      for (std::size_t j = 0; j < cols && ok; ++j) {
        std::optional<BigRat> v = rational_value(pool, m.at(i, j));
        if (!v) ok = false;
        else w[i][j] = std::move(*v);
      }
    if (ok) {
      auto piv = reduce(
          w, cols, [](const BigRat& x) { return x.sign() == 0; },
          [](const BigRat& x) {
            BigRat r;
            mpq_inv(r.get(), x.get());
            return r;
          },
          [](const BigRat& x, const BigRat& y) {
            BigRat r;
            mpq_mul(r.get(), x.get(), y.get());
            return r;
          },
          [](const BigRat& x, const BigRat& y) {
            BigRat r;
            mpq_sub(r.get(), x.get(), y.get());
            return r;
          });
      auto basis = basis_of(w, piv, cols, BigRat(), BigRat::from_i64(1), [](const BigRat& x) {
        BigRat r;
        mpq_neg(r.get(), x.get());
        return r;
      });
      std::vector<Matrix> out;
      for (auto& v : basis) {
        std::vector<ExprId> es;
        for (const BigRat& q : v) es.push_back(rational_to_expr(pool, q));
        out.push_back(column_of(std::move(es)));
      }
      return out;
    }
  }
  // Gaussian tier.
  {
    // Covers entries such as 2 + 3·√−1, which arise when a complex eigenvalue is subtracted from a
    // rational matrix. One entry without such a reading abandons this method for the whole matrix.
    const ExprId unit = sqrt_minus_one(pool);
    std::vector<std::vector<Gauss>> w(rows, std::vector<Gauss>(cols));
    bool ok = true;
    for (std::size_t i = 0; i < rows && ok; ++i)
      for (std::size_t j = 0; j < cols && ok; ++j) {
        std::optional<Gauss> v = gaussian_reading(pool, m.at(i, j), unit);
        if (!v) ok = false;
        else w[i][j] = std::move(*v);
      }
    if (ok) {
      auto piv = reduce(w, cols, [](const Gauss& x) { return x.is_zero(); }, g_inv, g_mul, g_sub);
      Gauss one{BigRat::from_i64(1), BigRat()};
      auto basis = basis_of(w, piv, cols, Gauss{}, one, [](const Gauss& x) {
        Gauss r;
        mpq_neg(r.re.get(), x.re.get());
        mpq_neg(r.im.get(), x.im.get());
        return r;
      });
      std::vector<Matrix> out;
      for (auto& v : basis) {
        std::vector<ExprId> es;
        for (const Gauss& g : v) {
          const ExprId re = rational_to_expr(pool, g.re);
          // A purely real entry is written without a unit term, so it matches what the rational
          // methods produce.
          if (g.im.sign() == 0) es.push_back(re);
          else es.push_back(S(pool, add(pool, {re, S(pool, mul(pool, {rational_to_expr(pool, g.im), unit}))})));
        }
        out.push_back(column_of(std::move(es)));
      }
      return out;
    }
  }
  // Expression tier.
  Rows w = to_rows(m);
  // The same Gauss–Jordan scheme as reduce, but being zero is now a question with three answers. A
  // pivot must be proven nonzero, because the row is divided by it.
  std::vector<std::size_t> pivots;
  std::size_t row = 0;
  for (std::size_t j = 0; j < cols && row < rows; ++j) {
    checkpoint();
    std::optional<ExprId> undecided;
    std::optional<std::size_t> p;
    ExprId pv = 0;
    for (std::size_t r = row; r < rows; ++r) {
      const ExprId v = S(pool, w[r][j]);
      const ZeroTest z = Z(pool, v);
      if (z == ZeroTest::NonZero) {
        p = r;
        pv = v;
        break;
      }
      // A proven zero is replaced by the literal 0, so its unsimplified form is not carried
      // through later steps. The first undecided entry is remembered in case no pivot turns up.
      if (z == ZeroTest::Zero) w[r][j] = eig_int(pool, 0);
      else if (!undecided) undecided = v;
    }
    if (!p) {
      // Without a pivot, an undecided entry leaves open whether the column is free. Guessing could
      // give a wrong basis, so the entry is handed back as the error. If all entries were proven
      // zero, the column is free.
      if (undecided) return std::unexpected(*undecided);
      continue;
    }
    if (*p != row) std::swap(w[*p], w[row]);
    const ExprId inv = S(pool, pow(pool, pv, eig_int(pool, -1)));
    for (ExprId& e : w[row]) e = S(pool, mul(pool, {inv, e}));
    for (std::size_t i = 0; i < rows; ++i) {
      if (i == row) continue;
      checkpoint();
      const ExprId f = S(pool, w[i][j]);
      // Skipping needs a proven zero. An undecided factor is still eliminated, as subtracting f
      // times the pivot row is valid for any value of f.
      if (Z(pool, f) == ZeroTest::Zero) continue;
      for (std::size_t c = 0; c < cols; ++c) {
        const ExprId t = S(pool, mul(pool, {eig_int(pool, -1), S(pool, mul(pool, {f, w[row][c]}))}));
        w[i][c] = S(pool, add(pool, {w[i][c], t}));
      }
    }
    pivots.push_back(j);
    ++row;
  }
  auto basis = basis_of(w, pivots, cols, eig_int(pool, 0), eig_int(pool, 1),
                        [&](ExprId x) { return S(pool, mul(pool, {eig_int(pool, -1), x})); });
  std::vector<Matrix> out;
  for (auto& v : basis) out.push_back(column_of(std::move(v)));
  return out;
}

}  // namespace matrix_detail

std::expected<std::vector<Matrix>, ExprId> nullspace_basis(const Matrix& m, const ExprPool& pool,
                                                           bool check_determinant) {
  try {
    return nullspace_basis_impl(m, pool, check_determinant);
  } catch (const Stopped&) {
    // After a stop the error is the integer 0, which here does not name an undecided matrix entry.
    return std::unexpected(pool.intern_integer(std::int64_t{0}));
  }
}

// ---------------------------------------------------------------- eigenvectors

namespace {

// Rewrites (√−1)² to −1 throughout sums, products and powers, so that (√−1)²·x becomes −1·x. Only
// the exponent 2 is folded, and function arguments are not entered.
ExprId fold_unit_squares(ExprId e, const ExprPool& pool) {
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      const ExprId b = pool.pow_base(e), x = pool.pow_exp(e);
      if (pool.kind(x) == NodeKind::Integer && pool.integer(x).fits_i64() && pool.integer(x).to_i64() == 2 &&
          b == sqrt_minus_one(pool))
        return eig_int(pool, -1);
      return pow(pool, fold_unit_squares(b, pool), fold_unit_squares(x, pool));
    }
    case NodeKind::Mul:
    case NodeKind::Add: {
      IdList kids;
      for (ExprId c : pool.args(e)) kids.push_back(fold_unit_squares(c, pool));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(kids)) : mul(pool, std::move(kids));
    }
    default: return e;
  }
}

// Repeats expanding and simplifying until the id stops changing, so equal values written
// differently have a chance to meet in one form. The limit of 12 rounds ends the loop if the
// rewriting never settles; diagonalize_impl has a zero test to fall back on when the forms differ.
ExprId comparison_form(ExprId e, const ExprPool& pool) {
  ExprId x = fold_unit_squares(e, pool);
  for (int i = 0; i < 12; ++i) {
    const ExprId next = S(pool, E(pool, x));
    if (next == x) return next;
    x = next;
  }
  return x;
}

}  // namespace

namespace matrix_detail {

std::expected<std::vector<EigenTriple>, EigenError> eigenvects_impl(const Matrix& m, const ExprPool& pool) {
  auto list = eigenvals_impl(m, pool);
  if (!list) return std::unexpected(list.error());
  std::vector<EigenTriple> out;
  for (const auto& [lambda, mult] : *list) {
    checkpoint();
    // The determinant check is switched off because λ is an eigenvalue, so det(M − λI) is zero by
    // construction; testing it could only add an undecided answer.
    auto basis = nullspace_basis_impl(shifted_matrix(m, lambda, pool), pool, false);
    if (!basis) {
      // Keeps the undecided expression in a note, since the error kind returned next has no room
      // for it.
      record_zero_test_note(pool, basis.error(), false);
      return std::unexpected(EigenError::Kind::NullspaceFailed);
    }
    out.push_back(EigenTriple{mult, lambda, std::move(*basis)});
  }
  return out;
}

// Returns P with eigenvectors as columns and D with the matching eigenvalues on its diagonal,
// after checking that M·P = P·D.
std::expected<std::pair<Matrix, Matrix>, EigenError> diagonalize_impl(const Matrix& m, const ExprPool& pool) {
  auto triples = eigenvects_impl(m, pool);
  if (!triples) return std::unexpected(triples.error());
  std::vector<Matrix> columns;
  std::vector<ExprId> values;
  for (const EigenTriple& t : *triples) {
    // Each eigenvalue needs as many independent vectors as its multiplicity. [[1, 1], [0, 1]] has
    // eigenvalue 1 twice, but the shifted matrix [[0, 1], [0, 0]] yields only (−1, 0), so it is
    // refused.
    if (t.basis.size() != t.multiplicity) return std::unexpected(EigenError::Kind::NotDiagonalizable);
    for (const Matrix& v : t.basis) {
      // Both lists grow together, so values[j] belongs to column j of P. The construction of D and
      // the check below depend on this.
      columns.push_back(v);
      values.push_back(t.value);
    }
  }
  const std::size_t n = m.rows;
  if (columns.size() != n) return std::unexpected(EigenError::Kind::NotDiagonalizable);
  std::optional<Matrix> P = Matrix::from_columns(columns);
  if (!P) {
    // This failure does not come from an undecided zero test, so no such note should accompany it.
    clear_zero_test_note();
    return std::unexpected(EigenError::Kind::NullspaceFailed);
  }
  Matrix D = Matrix::zeros(n, n, pool);
  for (std::size_t j = 0; j < n; ++j) D.entries[j * n + j] = values[j];
  if (values.size() != n || m.cols != n || P->rows != n || P->cols != n)
    return std::unexpected(EigenError::Kind::NotDiagonalizable);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      checkpoint();
      IdList terms;
      for (std::size_t k = 0; k < n; ++k) terms.push_back(mul(pool, {m.at(i, k), P->at(k, j)}));
      const ExprId mp = S(pool, add(pool, std::move(terms)));
      // D is diagonal, so entry (i, j) of P·D is just P(i, j) times values[j] and needs no sum.
      const ExprId pd = S(pool, mul(pool, {values[j], P->at(i, j)}));
      // Equal ids after normalisation settle the entry without a zero test.
      if (comparison_form(mp, pool) == comparison_form(pd, pool)) continue;
      // The difference must be proven zero; an undecided one counts as failure, so P and D are not
      // returned with an entry left unverified.
      if (Z(pool, E(pool, add(pool, {mp, mul(pool, {eig_int(pool, -1), pd})}))) != ZeroTest::Zero)
        return std::unexpected(EigenError::Kind::NotDiagonalizable);
    }
  return std::make_pair(std::move(*P), std::move(D));
}

}  // namespace matrix_detail

std::expected<std::vector<EigenTriple>, EigenError> eigenvects(const Matrix& m, const ExprPool& pool) {
  return stop_guard(EigenError(EigenError::Kind::NullspaceFailed), [&] { return eigenvects_impl(m, pool); });
}

std::expected<std::pair<Matrix, Matrix>, EigenError> diagonalize(const Matrix& m, const ExprPool& pool) {
  // The guard sits around the whole chain of eigenvalues, nullspaces and the final check, so a
  // stop in any of them ends here and no partial P or D is returned.
  return stop_guard(EigenError(EigenError::Kind::NullspaceFailed), [&] { return diagonalize_impl(m, pool); });
}

}  // namespace talvoro
