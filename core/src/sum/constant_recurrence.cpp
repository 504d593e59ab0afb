// Homogeneous recurrences c0·a(n) + c1·a(n+1) (+ c2·a(n+2)) = 0 with rational constants, in
// closed form from their characteristic roots and the initial values a(0) (and a(1)).
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "sum/rsolve.hpp"

namespace talvoro {

// For an unsupported order a_ is that order; otherwise a_ is the expected count of initial values
// and b_ the count received.
std::string LinearRecurrenceError::message() const {
  if (kind_ == Kind::UnsupportedOrder) return "recurrence order " + std::to_string(a_) + " is not supported (max 2)";
  return "expected " + std::to_string(a_) + " initial value(s), got " + std::to_string(b_);
}

std::string_view LinearRecurrenceError::code() const noexcept {
  return kind_ == Kind::UnsupportedOrder ? "E-REC-001" : "E-REC-002";
}

std::optional<std::string_view> LinearRecurrenceError::remediation() const noexcept {
  return "use order 1 or 2 with rational coefficients; initials must match order";
}

namespace {

ExprId crec_simplify(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// Requires b to be non-zero, since GMP traps on division by zero; the solver tests the leading
// coefficient before dividing by it.
BigRat crec_div(const BigRat& a, const BigRat& b) {
  BigRat q;
  mpq_div(q.get(), a.get(), b.get());
  return q;
}

}  // namespace

// Coefficients come in ascending order, c[0] for a(n), so the order is one less than their count.
// The initial values are expressions, and n enters the result as an expression too.
std::expected<ExprId, LinearRecurrenceError> solve_constant_recurrence(const ExprPool& pool, ExprId n,
                                                                       std::span<const BigRat> c,
                                                                       std::span<const ExprId> init) {
  const std::size_t k = c.size(), m = init.size();
  // Also catches an empty span, for which k - 1 would wrap around.
  if (k <= 1) return std::unexpected(LinearRecurrenceError::unsupported_order(0));
  if (k > 3) return std::unexpected(LinearRecurrenceError::unsupported_order(k - 1));
  const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
  auto product = [&](ExprId a, ExprId b) { return crec_simplify(pool, mul(pool, {a, b})); };
  auto sum = [&](ExprId a, ExprId b) { return crec_simplify(pool, add(pool, {a, b})); };
  if (k == 2) {
    if (m != 1) return std::unexpected(LinearRecurrenceError::initial_count(1, m));
    // A zero leading coefficient would lower the real order and make the division below
    // impossible.
    if (c[1].sign() == 0) return std::unexpected(LinearRecurrenceError::unsupported_order(1));
    // With c = {-2, 1} the ratio is 2 and the result a(0)·2^n.
    const BigRat r = BigRat() - crec_div(c[0], c[1]);
    return product(init[0], pow(pool, rational_to_expr(pool, r), n));
  }
  if (m != 2) return std::unexpected(LinearRecurrenceError::initial_count(2, m));
  if (c[2].sign() == 0) return std::unexpected(LinearRecurrenceError::unsupported_order(2));
  // Dividing by c[2] gives the monic characteristic polynomial x² + b·x + cc.
  const BigRat b = crec_div(c[1], c[2]), cc = crec_div(c[0], c[2]);
  const BigRat disc = b * b - BigRat::from_i64(4) * cc;
  // Negative means complex roots, which get no closed form here.
  if (disc.sign() < 0) return std::unexpected(LinearRecurrenceError::unsupported_order(2));
  if (disc.sign() > 0) {
    // Uses √(p/q) = √(p·q)/q to keep the argument of sqrt an integer: 5/4 becomes √20/4.
    BigInt pq;
    mpz_mul(pq.get(), mpq_numref(disc.get()), mpq_denref(disc.get()));
    const ExprId root_arg = integer_to_expr(pool, pq);
    const ExprId s = expr_div(pool, pool.intern_func("sqrt", {&root_arg, 1}), integer_to_expr(pool, disc.denominator()));
    const ExprId bb = rational_to_expr(pool, BigRat() - b);
    const ExprId h = rational_to_expr(pool, BigRat::from_i64(1, 2));
    const ExprId r1 = product(h, sum(bb, s));
    const ExprId r2 = product(h, sum(bb, mul(pool, {s, minus_one})));
    // Equals the root of the discriminant, non-zero in this branch, so the divisions by d are
    // valid.
    const ExprId d = sum(r1, mul(pool, {r2, minus_one}));
    // The weights solve a1 + a2 = a(0) and a1·r1 + a2·r2 = a(1). For c = {-1, -1, 1} with initial
    // values 0 and 1, the roots are (1 ± √5)/2, n1 = 1 and n2 = -1, which gives the Fibonacci
    // numbers.
    const ExprId n1 = sum(init[1], mul(pool, {product(init[0], r2), minus_one}));
    const ExprId n2 = sum(product(init[0], r1), mul(pool, {init[1], minus_one}));
    const ExprId a1 = expr_div(pool, n1, d), a2 = expr_div(pool, n2, d);
    return sum(product(a1, pow(pool, r1, n)), product(a2, pow(pool, r2, n)));
  }
  const BigRat rho = crec_div(BigRat() - b, BigRat::from_i64(2));
  // A double root 0 must be refused because w below divides by the root.
  if (rho.sign() == 0) return std::unexpected(LinearRecurrenceError::unsupported_order(2));
  const ExprId p = rational_to_expr(pool, rho);
  const ExprId u = crec_simplify(pool, mul(pool, {init[0], p}));
  const ExprId v = crec_simplify(pool, add(pool, {init[1], mul(pool, {u, minus_one})}));
  // For a double root p the form is (a(0) + w·n)·p^n, and n = 1 fixes w = (a(1) - a(0)·p)/p. With
  // c = {4, -4, 1} and initial values 1 and 4, p = 2, u = 2, v = 2 and w = 1, so the result is (1
  // + n)·2^n.
  const ExprId w = expr_div(pool, v, p);
  const ExprId t = crec_simplify(pool, add(pool, {init[0], mul(pool, {w, n})}));
  return crec_simplify(pool, mul(pool, {t, pow(pool, p, n)}));
}

}  // namespace talvoro
