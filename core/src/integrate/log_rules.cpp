// The dispatcher's cheap recognisers: the logarithmic-derivative rule
//   ∫ k·η′/η·(log η)ⁿ dx = k/(n+1)·(log η)ⁿ⁺¹   (k·log(log η) for n = −1)
// and two detectors that prove integrands non-elementary by Liouville's theorem: 1/(log u)ⁿ
// with u linear (the logarithmic integral), and exp, sin, cos, sinh or cosh of a linear
// argument over a polynomial (the Ei, Si, Ci, Shi and Chi integrals).
#include <string>

#include "diff/diff.hpp"
#include "integrate/build.hpp"
#include "integrate/expr_shape.hpp"
#include "integrate/strategies.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "poly/ratfn.hpp"
#include "simplify/engine.hpp"

namespace talvoro::integ {

// Writes e as cofactor · mⁿ by walking products and integer powers: 3·m² gives cofactor 3 and n =
// 2, and (x·m)² gives x² and 2. Sums are not opened, so the cofactor may still contain m: (m +
// 1)·m yields m + 1 with n = 1. A power with exponent 0 can yield n = 0, which callers must check
// for.
std::optional<MonomialSplit> split_monomial_power(const ExprPool& pool, ExprId e, ExprId m) {
  if (e == m) return MonomialSplit{int_node(pool, 1), 1};
  if (pool.kind(e) == NodeKind::Mul) {
    std::int64_t n = 0;
    IdList kept;
    for (ExprId g : pool.args(e)) {
      if (g == m) {
        if (__builtin_add_overflow(n, 1, &n)) return std::nullopt;
        continue;
      }
      if (auto s = split_monomial_power(pool, g, m)) {
        if (__builtin_add_overflow(n, s->n, &n)) return std::nullopt;
        // A factor that was purely a power of m leaves cofactor 1, which is dropped to keep the
        // product short.
        if (!is_integer_node(pool, s->cofactor, 1)) kept.push_back(s->cofactor);
      } else {
        kept.push_back(g);
      }
    }
    // Zero means that m was not found as a factor or that its powers cancelled, as in m·m⁻¹.
    if (n == 0) return std::nullopt;
    return MonomialSplit{product_or_single(pool, kept), n};
  }
  if (pool.kind(e) == NodeKind::Pow) {
    auto k = eval_small_int(pool, pool.pow_exp(e), 8);
    if (!k) return std::nullopt;
    const ExprId b = pool.pow_base(e);
    if (b == m) return MonomialSplit{int_node(pool, 1), *k};
    if (pool.kind(b) == NodeKind::Mul || pool.kind(b) == NodeKind::Pow) {
      auto s = split_monomial_power(pool, b, m);
      if (!s) return std::nullopt;
      std::int64_t jk = 0;
      // Nested powers multiply, so (m²)³ gives n = 6; a product beyond 64 bits is declined rather
      // than wrapped.
      if (__builtin_mul_overflow(s->n, *k, &jk)) return std::nullopt;
      return MonomialSplit{pow_by_int(pool, s->cofactor, *k), jk};
    }
  }
  return std::nullopt;
}

// Returns k with a = k·b, or nothing. The last coefficients fix k and the others must agree: 2x +
// 4 against x + 2 gives 2, while 2x + 5 fails at the constant term. Both inputs must be trimmed,
// because the sizes are compared first.
std::optional<BigRat> ratfn_constant_ratio(const RatUniPoly& a, const RatUniPoly& b) {
  if (a.size() != b.size() || a.empty()) return std::nullopt;
  // GMP raises a division error on a zero divisor, so this test has to come before mpq_div.
  if (b.coeffs().back().sign() == 0) return std::nullopt;
  BigRat k;
  mpq_div(k.get(), a.coeffs().back().get(), b.coeffs().back().get());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == k * b[i])) return std::nullopt;
  return k;
}

std::optional<ExprId> log_derivative_rule(const ExprPool& pool, ExprId f, ExprId x) {
  const std::vector<TowerMonomial> t = tower_monomials_of(pool, f, x);
  // With a second exponential or logarithm in f the cofactor would not be a rational function of
  // x, and the comparison below needs one.
  if (t.size() != 1 || t[0].kind != TowerMonomial::Kind::Log) return std::nullopt;
  const ExprId L = t[0].node, eta = t[0].arg;
  auto split = split_monomial_power(pool, f, L);
  if (!split || split->n == 0) return std::nullopt;
  auto r1 = expr_to_ratfn(pool, split->cofactor, x);
  if (!r1) return std::nullopt;
  auto d = diff_raw(eta, x, pool);
  if (!d) return std::nullopt;
  auto r2 = expr_to_ratfn(pool, d->value, x);
  auto r3 = expr_to_ratfn(pool, eta, x);
  if (!r2 || !r3) return std::nullopt;
  // With cofactor r1, derivative r2 and argument r3, the constant is k = r1·r3/r2.
  // Cross-multiplying gives p/q without any polynomial division. For (log x)²/x both p and q are
  // x, so k = 1 and the result is (log x)³/3.
  const RatUniPoly p = qpoly_trim(qpoly_mul(r1->num, qpoly_mul(r2->den, r3->num)));
  const RatUniPoly q = qpoly_trim(qpoly_mul(qpoly_mul(r2->num, r3->den), r1->den));
  auto k = ratfn_constant_ratio(p, q);
  if (!k) return std::nullopt;
  ExprId g = 0;
  BigRat coeff = *k;
  // The power rule would divide by n + 1 = 0 here, so 1/(x·log x) takes the log(log x) form
  // instead.
  if (split->n == -1) {
    g = fn1(pool, "log", L);
  } else {
    // The sum is formed in rationals, so the largest 64-bit n cannot overflow.
    const BigRat n1 = BigRat::from_i64(split->n) + BigRat::from_i64(1);
    g = pow_of(pool, L, rational_to_expr(pool, n1));
    mpq_div(coeff.get(), coeff.get(), n1.get());
  }
  if (!coeff.is_one()) g = mul_of(pool, {rational_to_expr(pool, coeff), g});
  return g;
}

// Accepts only a negative integer power of a log with a linear argument. The report names the
// base, not the power, and carries the argument u because special_product_detector has to compare
// it with the other denominators.
std::optional<LogIntegralReport> log_integral_detector(const ExprPool& pool, ExprId e, ExprId x) {
  if (pool.kind(e) != NodeKind::Pow) return std::nullopt;
  auto v = small_integer_value(pool, pool.pow_exp(e));
  if (!v || *v >= 0) return std::nullopt;
  const ExprId b = pool.pow_base(e);
  if (!is_fn1(pool, b, "log")) return std::nullopt;
  const ExprId u = pool.args(b)[0];
  if (!linear_coefficients(pool, u, x)) return std::nullopt;
  return LogIntegralReport{
      "1/" + fmt_expr(pool, b) + " is the logarithmic integral li, which is not elementary (Liouville's theorem)", u};
}

std::optional<std::string> special_product_detector(const ExprPool& pool, ExprId f, ExprId x) {
  if (pool.kind(f) != NodeKind::Mul) return std::nullopt;
  std::optional<std::string> special;
  std::optional<LogIntegralReport> li;
  IdList powers;
  bool poly_seen = false;
  for (ExprId g : pool.args(f)) {
    // Factors free of x are constants and do not affect whether the integral is elementary.
    if (!occurs_in(pool, g, x)) continue;
    if (pool.kind(g) == NodeKind::Func && pool.arity(g) == 1) {
      const std::string_view nm = pool.func_name(g);
      if ((nm == "exp" || nm == "sin" || nm == "cos" || nm == "sinh" || nm == "cosh") &&
          linear_coefficients(pool, pool.args(g)[0], x)) {
        // A second such factor, as in exp(x)·sin(x)/x, is outside the pattern and leaves the
        // question open.
        if (special) return std::nullopt;
        special = fmt_expr(pool, g);
        continue;
      }
    }
    if (pool.kind(g) == NodeKind::Pow && pool.kind(pool.pow_exp(g)) == NodeKind::Integer &&
        pool.integer(pool.pow_exp(g)).sign() < 0) {
      // This test must precede the polynomial one, which would reject the log base and end the
      // search.
      if (auto r = log_integral_detector(pool, g, x)) {
        if (li) return std::nullopt;
        li = std::move(*r);
        continue;
      }
      const ExprId b = pool.pow_base(g);
      if (!occurs_in(pool, b, x) || !is_polynomial_in(pool, b, x)) return std::nullopt;
      poly_seen = true;
      BigInt mag = pool.integer(pool.pow_exp(g)).to_bigint();
      mpz_neg(mag.get(), mag.get());
      // The denominator is kept with a positive exponent, (x + 1)⁻² as (x + 1)², ready for the
      // quotient below.
      powers.push_back(pow_of(pool, b, integer_to_expr(pool, std::move(mag))));
      continue;
    }
    // Any other factor with x, even a plain x in the numerator, could cancel or change the
    // integral, so no verdict is given.
    return std::nullopt;
  }
  if (special && poly_seen)
    return *special +
           " divided by a polynomial gives a special-function integral (Ei/Si/Ci/Shi/Chi), which is not elementary "
           "(Liouville's theorem)";
  if (li && powers.empty()) return li->text;
  if (li) {
    const ExprId p = product_or_single(pool, powers);
    // If the other denominators are a constant multiple of u, the integrand is a logarithmic
    // derivative and elementary: 1/(x·log x) gives x/x = 1 and no verdict, while 1/(x²·log x)
    // leaves x. The quotient is simplified first because occurs_in looks at the written
    // expression, where x/x still contains x.
    const ExprId q = simplify(mul_of(pool, {p, recip(pool, li->u)}), pool).value;
    if (occurs_in(pool, q, x)) return li->text;
  }
  return std::nullopt;
}

}  // namespace talvoro::integ
