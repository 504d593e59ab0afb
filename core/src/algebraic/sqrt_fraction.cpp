// Square-root fractions: the elements (a + b·y)/d of Q(x)(y), y² = P, with polynomials a, b, d,
// and the rewrites that put the square roots of a candidate antiderivative into that form.
//
// 1/((a + b·y)/d) = d·(a − b·y)/(a² − b²·P). Degrees above 64 and powers beyond ±32 are
// refused, which keeps the arithmetic small; a refused subexpression stays as it was.
#include "algebraic/generator_subst.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"
#include "risch/tower_shape.hpp"

namespace talvoro {

namespace {

// Exceeding either limit yields std::nullopt, and rewrite_as_sqrt_fraction then tries the parts of
// the expression one by one. The degree limit applies separately to a, b and d, after common
// factors have been cancelled.
constexpr std::int64_t kSqrtFractionMaxDegree = 64;
constexpr std::int64_t kSqrtFractionMaxPower = 32;

bool sqfrac_too_large(const SqrtFraction& u) {
  return qpoly_degree(u.a) > kSqrtFractionMaxDegree || qpoly_degree(u.b) > kSqrtFractionMaxDegree ||
         qpoly_degree(u.d) > kSqrtFractionMaxDegree;
}

// The comparison is between expanded coefficients, so a radicand written x·(x + 1) matches P = x²
// + x. A constant multiple such as 2·P does not match, and neither does anything that is not a
// polynomial in x.
bool sqfrac_is_radicand(const ExprPool& pool, ExprId v, const RatUniPoly& P, ExprId x) {
  auto q = expr_to_qpoly(pool, v, x);
  return q && qpoly_eq(*q, qpoly_trim(P));
}

}  // namespace

SqrtFraction sqrt_fraction_one() { return SqrtFraction{qpoly_one(), RatUniPoly(), qpoly_one()}; }

// Brings a fraction to lowest terms with a monic denominator. For (x² + x·y)/(2x) the common
// factor x is cancelled, leaving (x + y)/2, and scaling by 1/2 gives (x/2 + y/2)/1. A zero
// denominator is returned as it is, because there is no leading coefficient to divide by.
SqrtFraction sqrt_fraction_normalize(SqrtFraction u) {
  u.a = qpoly_trim(std::move(u.a));
  u.b = qpoly_trim(std::move(u.b));
  u.d = qpoly_trim(std::move(u.d));
  if (qpoly_is_zero(u.d)) return u;
  const RatUniPoly g = qpoly_gcd(qpoly_gcd(u.a, u.b), u.d);
  if (qpoly_degree(g) >= 1) {
    u.a = qpoly_quo(u.a, g);
    u.b = qpoly_quo(u.b, g);
    u.d = qpoly_quo(u.d, g);
  }
  // lc refers into u.d, so its inverse is stored before the scalings; the last of them replaces
  // the polynomial that lc points into.
  const BigRat& lc = u.d[u.d.size() - 1];
  if (!lc.is_one()) {
    BigRat inv;
    mpq_inv(inv.get(), lc.get());
    u.a = qpoly_scale(u.a, inv);
    u.b = qpoly_scale(u.b, inv);
    u.d = qpoly_scale(u.d, inv);
  }
  return u;
}

// Multiplies out (a₁ + b₁·y)(a₂ + b₂·y) and replaces y² by P, so the b₁·b₂ term moves into the
// part without y.
SqrtFraction sqrt_fraction_mul(const SqrtFraction& u, const SqrtFraction& v, const RatUniPoly& P) {
  return sqrt_fraction_normalize(SqrtFraction{qpoly_add(qpoly_mul(u.a, v.a), qpoly_mul(qpoly_mul(u.b, v.b), P)),
                                              qpoly_add(qpoly_mul(u.a, v.b), qpoly_mul(u.b, v.a)), qpoly_mul(u.d, v.d)});
}

// A negative power inverts the fraction first and then raises the inverse to −n. With P = x, (1 +
// y)^(−1) has N = 1 − x and becomes (1 − y)/(1 − x), normalized to (−1 + y)/(x − 1). The range
// test comes first, so −n cannot overflow.
std::optional<SqrtFraction> sqrt_fraction_pow(const SqrtFraction& u, std::int64_t n, const RatUniPoly& P) {
  if (n > kSqrtFractionMaxPower || n < -kSqrtFractionMaxPower) return std::nullopt;
  if (n < 0) {
    const RatUniPoly N = qpoly_sub(qpoly_mul(u.a, u.a), qpoly_mul(qpoly_mul(u.b, u.b), P));
    // A zero norm means the element is zero or a zero divisor, which has no inverse.
    if (qpoly_is_zero(N)) return std::nullopt;
    const SqrtFraction w =
        sqrt_fraction_normalize(SqrtFraction{qpoly_mul(u.d, u.a), qpoly_scale(qpoly_mul(u.d, u.b), BigRat::from_i64(-1)), N});
    return sqrt_fraction_pow(w, -n, P);
  }
  SqrtFraction acc = sqrt_fraction_one();
  for (std::int64_t i = 0; i < n; ++i) {
    acc = sqrt_fraction_mul(acc, u, P);
    if (sqfrac_too_large(acc)) return std::nullopt;
  }
  return acc;
}

// Works bottom-up: y and the parts free of y are the leaves, and sums, products and integer powers
// combine them. One operand that cannot be converted makes the whole conversion fail.
std::optional<SqrtFraction> to_sqrt_fraction(const ExprPool& pool, ExprId e, ExprId y, const RatUniPoly& P, ExprId x) {
  if (e == y) return SqrtFraction{RatUniPoly(), qpoly_one(), qpoly_one()};
  if (expr_free_of(pool, e, y)) {
    const NodeKind k = pool.kind(e);
    // A constant that is neither an integer nor a rational and does not contain x, such as another
    // symbol, is refused before the rational-function conversion.
    if (k != NodeKind::Integer && k != NodeKind::Rational && !occurs_in(pool, e, x)) return std::nullopt;
    auto r = expr_to_ratfn(pool, e, x);
    if (!r) return std::nullopt;
    return sqrt_fraction_normalize(SqrtFraction{std::move(r->num), RatUniPoly(), std::move(r->den)});
  }
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      SqrtFraction acc{RatUniPoly(), RatUniPoly(), qpoly_one()};
      for (ExprId op : pool.args(e)) {
        auto r = to_sqrt_fraction(pool, op, y, P, x);
        if (!r) return std::nullopt;
        // Cross-multiplies over the product of the denominators. For 1/x + y the sum runs 0/1,
        // then 1/x, then (1 + x·y)/x.
        acc = sqrt_fraction_normalize(SqrtFraction{qpoly_add(qpoly_mul(acc.a, r->d), qpoly_mul(r->a, acc.d)),
                                                   qpoly_add(qpoly_mul(acc.b, r->d), qpoly_mul(r->b, acc.d)),
                                                   qpoly_mul(acc.d, r->d)});
        if (sqfrac_too_large(acc)) return std::nullopt;
      }
      return acc;
    }
    case NodeKind::Mul: {
      SqrtFraction acc = sqrt_fraction_one();
      for (ExprId op : pool.args(e)) {
        auto r = to_sqrt_fraction(pool, op, y, P, x);
        if (!r) return std::nullopt;
        acc = sqrt_fraction_mul(acc, *r, P);
        if (sqfrac_too_large(acc)) return std::nullopt;
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto n = eval_small_int(pool, pool.pow_exp(e), 8);
      if (!n) return std::nullopt;
      auto b = to_sqrt_fraction(pool, pool.pow_base(e), y, P, x);
      if (!b) return std::nullopt;
      return sqrt_fraction_pow(*b, *n, P);
    }
    default: return std::nullopt;
  }
}

// Recognises the root both as a power with exponent exactly 1/2 and as a sqrt call. P^(3/2) keeps
// its exponent; just its base is searched.
ExprId replace_sqrt_of_poly(const ExprPool& pool, ExprId e, const RatUniPoly& P, ExprId x, ExprId y) {
  if (e == y) return e;
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e), base = pool.pow_base(e);
      if (pool.kind(ex) == NodeKind::Rational && mpq_cmp_ui(pool.rational(ex).get(), 1, 2) == 0 &&
          sqfrac_is_radicand(pool, base, P, x))
        return y;
      return pow(pool, replace_sqrt_of_poly(pool, base, P, x, y), ex);
    }
    case NodeKind::Func: {
      // A sqrt whose radicand is not P is returned whole, without looking for the root inside it.
      if (pool.func_name(e) == "sqrt" && pool.arity(e) == 1)
        return sqfrac_is_radicand(pool, pool.args(e)[0], P, x) ? y : e;
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(replace_sqrt_of_poly(pool, a, P, x, y));
      return pool.intern_func(pool.func_name(e), args);
    }
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(replace_sqrt_of_poly(pool, a, P, x, y));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    default: return e;
  }
}

// Tries the whole expression first and goes down to the operands only if that fails, so the
// largest convertible subexpressions become single fractions. The result is written as a/d +
// (b/d)·y, with the second term left out when b is zero.
ExprId rewrite_as_sqrt_fraction(const ExprPool& pool, ExprId e, ExprId y, const RatUniPoly& P, ExprId x) {
  if (expr_free_of(pool, e, y)) return e;
  if (auto f = to_sqrt_fraction(pool, e, y, P, x)) {
    const ExprId A = qpoly_to_expr(pool, f->a, x), B = qpoly_to_expr(pool, f->b, x);
    const ExprId I = integ::recip(pool, qpoly_to_expr(pool, f->d, x));
    const ExprId ai = mul(pool, {A, I});
    if (qpoly_is_zero(f->b)) return ai;
    return add(pool, {ai, mul(pool, {B, I, y})});
  }
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(rewrite_as_sqrt_fraction(pool, a, y, P, x));
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(args)) : mul(pool, std::move(args));
    }
    // The exponent is left alone even if it contains y.
    case NodeKind::Pow: return pow(pool, rewrite_as_sqrt_fraction(pool, pool.pow_base(e), y, P, x), pool.pow_exp(e));
    case NodeKind::Func: {
      IdList args;
      for (ExprId a : pool.args(e)) args.push_back(rewrite_as_sqrt_fraction(pool, a, y, P, x));
      return pool.intern_func(pool.func_name(e), args);
    }
    default: return e;
  }
}

}  // namespace talvoro
