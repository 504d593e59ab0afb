/*
 * Reads pool expressions into exact elements of the tower field K = Q(x)(t) and of its radical
 * extension K(y), writes tower elements back, and differentiates and solves Risch equations in
 * K(y). Both readers recurse over sums, products and integer powers, and the extension reader
 * first tries the plain field on every node. The powers share one squaring loop that can stop on
 * cancellation or budget, so none may mean a stop as well as an unsupported shape. The equation
 * solver hands the search to the tower or radical ansatz and then checks the assembled answer with
 * the derivation and product defined here.
 */
#include "risch/tower_elements.hpp"

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "risch/radical_ansatz.hpp"
#include "risch/tower_ansatz.hpp"
#include "risch/tower_convert.hpp"

namespace talvoro {

namespace {

// Exponents must lie strictly between −2^32 and 2^32. This limits the squaring loop to 32 rounds
// and also makes the later negation of k free of overflow.
constexpr std::int64_t kTelemPowCap = std::int64_t{1} << 32;

// Cancellation is polled first, so a cancelled run spends no tick.
bool telem_step_ok() { return !is_cancelled() && budget_tick().has_value(); }

// base^e (e >= 1) by squaring with a poll and a tick per product; none when stopped.
template <class T, class Mul>
std::optional<T> telem_pow_by_squaring(T base, std::uint64_t e, T one, Mul mulf) {
  // Binary powering, lowest bit first. For e = 5 (binary 101) the rounds give r = b, then r
  // unchanged with base = b⁴, then r = b·b⁴ = b⁵.
  T r = std::move(one);
  while (e != 0) {
    if (!telem_step_ok()) return std::nullopt;
    if (e & 1u) r = mulf(r, base);
    e >>= 1;
    // No squaring after the last bit: the result would be unused, and it would be the largest
    // product of the run.
    if (e != 0) base = mulf(base, base);
  }
  return r;
}

std::optional<std::int64_t> telem_i64(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer || !pool.integer(e).fits_i64()) return std::nullopt;
  return pool.integer(e).to_i64();
}

TExpr telem_one() { return texpr_from_ratfn(ratfn_from_i64(1)); }

}  // namespace

RatFn ratfn_from_rational(const BigRat& q) { return ratfn_from_qpoly(RatUniPoly::constant(q)); }

TExpr texpr_from_int(std::int64_t k) { return texpr_from_ratfn(ratfn_from_i64(k)); }

// The arguments are denominator first: the value is b/a, so (3, 2) gives 2/3. A zero a is a broken
// precondition and ends in fatal, not in an error value.
TExpr texpr_int_ratio(std::uint64_t a, std::uint64_t b) {
  if (a == 0) fatal("n ≥ 1 ⇒ nonzero base integer is invertible");
  return texpr_from_ratfn(ratfn_from_rational(BigRat(BigInt::from_u64(b), BigInt::from_u64(a))));
}

std::optional<TExpr> texpr_pow(const TExpr& t, std::int64_t k) {
  // Exponent 0 is settled before any inversion, so the zeroth power of zero is 1, while a negative
  // power fails when the inverse does not exist.
  if (k == 0) return telem_one();
  if (k <= -kTelemPowCap || k >= kTelemPowCap) return std::nullopt;
  TExpr base = t;
  if (k < 0) {
    auto inv = texpr_inv(t);
    if (!inv) return std::nullopt;
    base = std::move(*inv);
  }
  return telem_pow_by_squaring<TExpr>(std::move(base), static_cast<std::uint64_t>(k < 0 ? -k : k), telem_one(),
                                      [](const TExpr& a, const TExpr& b) { return texpr_mul(a, b); });
}

std::optional<TExpr> expr_to_texpr(const ExprPool& pool, ExprId e, ExprId x, ExprId t) {
  if (e == x) return texpr_from_ratfn(ratfn_from_qpoly(RatUniPoly::x()));
  // x and t are compared by node id before the kind is looked at. t is itself an exp or log node,
  // which the switch below would refuse.
  if (e == t) return texpr_lift();
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      if (!pool.integer(e).fits_i64()) return texpr_from_ratfn(ratfn_from_rational(BigRat(pool.integer(e).to_bigint())));
      return texpr_from_int(pool.integer(e).to_i64());
    }
    case NodeKind::Rational: return texpr_from_ratfn(ratfn_from_rational(pool.rational(e)));
    case NodeKind::Add: {
      TExpr acc = texpr_from_int(0);
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_texpr(pool, c, x, t);
        if (!v) return std::nullopt;
        acc = texpr_add(acc, *v);
      }
      return acc;
    }
    case NodeKind::Mul: {
      TExpr acc = telem_one();
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_texpr(pool, c, x, t);
        if (!v) return std::nullopt;
        acc = texpr_mul(acc, *v);
      }
      return acc;
    }
    case NodeKind::Pow: {
      // The exponent is read before the base, so a fractional power is refused without converting
      // its base.
      auto k = telem_i64(pool, pool.pow_exp(e));
      if (!k) return std::nullopt;
      auto b = expr_to_texpr(pool, pool.pow_base(e), x, t);
      if (!b) return std::nullopt;
      return texpr_pow(*b, *k);
    }
    default: return std::nullopt;
  }
}

// The coefficient list [0, 1], lowest power first, which is y itself.
TExprPoly radical_ext_generator() { return TExprPoly{texpr_from_int(0), telem_one()}; }

std::optional<TExprPoly> radical_ext_pow(const RadicalExt& ext, const TExprPoly& b, std::int64_t k) {
  if (k == 0) return radical_ext_from_int(ext, 1);
  if (k <= -kTelemPowCap || k >= kTelemPowCap) return std::nullopt;
  TExprPoly base = b;
  if (k < 0) {
    auto inv = radical_ext_inv(ext, b);
    if (!inv) return std::nullopt;
    base = std::move(*inv);
  }
  return telem_pow_by_squaring<TExprPoly>(std::move(base), static_cast<std::uint64_t>(k < 0 ? -k : k),
                                          radical_ext_from_int(ext, 1),
                                          [&](const TExprPoly& a, const TExprPoly& c) { return radical_ext_mul(ext, a, c); });
}

std::optional<TExprPoly> expr_to_radical_ext(const ExprPool& pool, ExprId e, std::int64_t n, ExprId r,
                                             const RadicalExt& ext, ExprId x, ExprId t) {
  // A subtree without the radical is converted whole and embedded as the constant coefficient.
  // Only when that fails is the node taken apart. The caller must pass n and r that match ext,
  // with y standing for r^(1/n).
  if (auto v = expr_to_texpr(pool, e, x, t)) return radical_ext_reduce(ext, TExprPoly{*v});
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      TExprPoly acc = radical_ext_from_int(ext, 0);
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_radical_ext(pool, c, n, r, ext, x, t);
        if (!v) return std::nullopt;
        acc = radical_ext_add(ext, acc, *v);
      }
      return acc;
    }
    case NodeKind::Mul: {
      TExprPoly acc = radical_ext_from_int(ext, 1);
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_radical_ext(pool, c, n, r, ext, x, t);
        if (!v) return std::nullopt;
        acc = radical_ext_mul(ext, acc, *v);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId k = pool.pow_exp(e);
      if (auto ki = telem_i64(pool, k)) {
        auto b = expr_to_radical_ext(pool, pool.pow_base(e), n, r, ext, x, t);
        if (!b) return std::nullopt;
        return radical_ext_pow(ext, *b, *ki);
      }
      if (pool.kind(k) == NodeKind::Rational && pool.pow_base(e) == r) {
        // With y = r^(1/n), r^(p/q) is y^((n/q)·p), which needs q to divide n. For n = 6, r^(2/3)
        // becomes y^4, while r^(1/4) is refused. A negative p gives a negative m and goes through
        // the inverse.
        const BigInt p = pool.rational(k).numerator(), q = pool.rational(k).denominator();
        if (!p.fits_i64() || !q.fits_i64()) return std::nullopt;
        const std::int64_t qi = q.to_i64();
        if (qi < 1 || n % qi != 0) return std::nullopt;
        std::int64_t m;
        if (__builtin_mul_overflow(n / qi, p.to_i64(), &m)) return std::nullopt;
        return radical_ext_pow(ext, radical_ext_generator(), m);
      }
      return std::nullopt;
    }
    case NodeKind::Func:
      // Roots can also appear as function nodes. They are the powers 1/3 and 1/2 of the same rule:
      // for n = 6, cbrt(r) is y² and sqrt(r) is y³.
      if (integ::is_fn1(pool, e, "cbrt") && pool.args(e)[0] == r && n % 3 == 0)
        return radical_ext_pow(ext, radical_ext_generator(), n / 3);
      if (integ::is_fn1(pool, e, "sqrt") && pool.args(e)[0] == r && n % 2 == 0)
        return radical_ext_pow(ext, radical_ext_generator(), n / 2);
      return std::nullopt;
    default: return std::nullopt;
  }
}

ExprId tower_poly_to_expr(const ExprPool& pool, const RatFnPoly& c, ExprId x, ExprId t) {
  IdList terms;
  for (std::size_t i = 0; i < c.size(); ++i) {
    // Zero coefficients leave no term, and a polynomial with none left is written as the Integer
    // 0.
    if (ratfn_is_zero(c[i])) continue;
    const ExprId ci = ratfn_to_expr(pool, c[i].num, c[i].den, x);
    if (i == 0) terms.push_back(ci);
    else terms.push_back(mul(pool, {ci, pow(pool, t, expr_from_i64(pool, static_cast<std::int64_t>(i)))}));
  }
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, terms);
}

ExprId texpr_to_expr(const ExprPool& pool, const TExpr& v, ExprId x, ExprId t) {
  const ExprId n = tower_poly_to_expr(pool, v.num, x, t);
  if (v.den.size() == 1 && v.den[0] == ratfn_from_i64(1)) return n;
  return mul(pool, {n, pow(pool, tower_poly_to_expr(pool, v.den, x, t), expr_from_i64(pool, -1))});
}

// --- Radical extension operations -----------------------------------------------------------------

TExpr texpr_derivative(MonomialKind kind, const RatFn& w, const TExpr& a) {
  return kind == MonomialKind::Exp ? texpr_derivative_exp(w, a) : texpr_derivative_log(w, a);
}

std::optional<TExpr> radicand_log_derivative(MonomialKind kind, const RadicalExt& ext) {
  if (texpr_is_zero(ext.radicand)) return std::nullopt;
  const TExpr d = texpr_derivative(kind, ext.monomial_deriv, ext.radicand);
  // D(u)/u is formed by multiplying with u turned upside down, denominator over numerator. The
  // zero test above keeps that new denominator from being zero.
  return texpr_mul(d, texpr_new(ext.radicand.den, ext.radicand.num));
}

std::vector<TExpr> radext_coeffs_padded(std::uint64_t n, const std::vector<TExpr>& c) { return texpr_vec_padded(n, c); }

// Both sides are trimmed, since lists that differ only in trailing zeros stand for the same
// element.
bool radext_eq(const TExprPoly& a, const TExprPoly& b) { return texprpoly_trim(a) == texprpoly_trim(b); }

TExprPoly radext_add(const TExprPoly& a, const TExprPoly& b) { return fpoly_add_texpr(a, b); }

TExprPoly radext_mul(const RadicalExt& ext, const TExprPoly& a, const TExprPoly& b) { return radical_ext_mul(ext, a, b); }

TExprPoly radext_derivative(MonomialKind kind, const RadicalExt& ext, const TExprPoly& a) {
  const TExprPoly at = texprpoly_trim(a);
  if (at.empty()) return {};
  auto l = radicand_log_derivative(kind, ext);
  TExprPoly out(at.size(), texpr_from_int(0));
  out[0] = texpr_derivative(kind, ext.monomial_deriv, at[0]);
  if (l) {
    for (std::size_t i = 1; i < at.size(); ++i) {
      // From y'/y = (1/n)·u'/u, the term a_i·y^i differentiates to (a_i' + (i/n)·(u'/u)·a_i)·y^i.
      // Powers of y therefore never mix, and for n = 3 the y² component uses the factor 2/3.
      const TExpr r = texpr_int_ratio(ext.degree, i);
      out[i] = texpr_add(texpr_derivative(kind, ext.monomial_deriv, at[i]), texpr_mul(at[i], texpr_mul(r, *l)));
    }
  }
  return texprpoly_trim(std::move(out));
}

// Seeks z with z' + a·z = b in K(y). When a has a part in y the components are coupled and go to
// the radical ansatz together; otherwise each power of y gives its own equation in K. None means
// that nothing was found, not that no solution exists.
std::optional<TExprPoly> radext_rde(MonomialKind kind, const RadicalExt& ext, const TExprPoly& a, const TExprPoly& b) {
  const TExprPoly at = texprpoly_trim(a);
  const std::uint64_t n = ext.degree;
  TExprPoly z;
  if (at.size() >= 2) {
    const std::vector<TExpr> ap = radext_coeffs_padded(n, a), bp = radext_coeffs_padded(n, b);
    auto s = kind == MonomialKind::Exp ? radical_rde_ansatz_exp(ext.monomial_deriv, n, ext.radicand, ap, bp)
                                       : radical_rde_ansatz_log(ext.monomial_deriv, n, ext.radicand, ap, bp);
    if (!s) return std::nullopt;
    z = texprpoly_trim(std::move(*s));
  } else {
    const TExpr a0 = at.empty() ? texpr_from_int(0) : at[0];
    auto l = radicand_log_derivative(kind, ext);
    if (!l) return std::nullopt;
    const TExprPoly bt = texprpoly_trim(b);
    z.assign(bt.size(), texpr_from_int(0));
    const std::int64_t d = std::max(qpoly_degree(ext.monomial_deriv.num), qpoly_degree(ext.monomial_deriv.den));
    for (std::size_t i = 0; i < bt.size(); ++i) {
      // A zero right side is solved by zero, so the entry stays as it is and no search effort is
      // spent.
      if (texpr_is_zero(bt[i])) continue;
      // Component i solves z_i' + (a0 + (i/n)·u'/u)·z_i = b_i; the extra summand comes from
      // differentiating y^i.
      const TExpr c = i == 0 ? a0 : texpr_add(a0, texpr_mul(texpr_int_ratio(n, i), *l));
      // The bound is at least 2, so the cast to an unsigned size is harmless. If the degrees in c
      // and b_i reach 3 and d is 1, the hint is 3 + 1 + 2 = 6.
      const std::int64_t bound = ansatz_xdegree_bound(c, bt[i], d);
      auto zi = kind == MonomialKind::Exp
                    ? tower_rde_ansatz_exp(ext.monomial_deriv, c, bt[i], true, static_cast<std::size_t>(bound))
                    : tower_rde_ansatz_log(ext.monomial_deriv, c, bt[i], true, static_cast<std::size_t>(bound));
      // The component equations are independent, so one without a result cannot be made up for by
      // the others.
      if (!zi) return std::nullopt;
      z[i] = std::move(*zi);
    }
    z = texprpoly_trim(std::move(z));
  }
  // The assembled z is put back into the full equation, using the whole a, and is returned only on
  // exact equality.
  const TExprPoly s = radext_add(radext_derivative(kind, ext, z), radext_mul(ext, a, z));
  if (!radext_eq(s, texprpoly_trim(b))) return std::nullopt;
  return z;
}

}  // namespace talvoro
