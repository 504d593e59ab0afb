// The q-hypergeometric term parser and the support analysis of a q-term (see term.hpp).
#include "holonomic/qzeil/term.hpp"

#include <numeric>

#include <fmt/format.h>

#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

using QKind = QHolonomicError::Kind;

QHolonomicError qt_not_q(std::string m) { return QHolonomicError(QKind::NotQHypergeometric, std::move(m)); }

// Expects an Integer or Rational node: whatever is not an Integer goes straight to pool.rational,
// so the callers test the kind first.
BigRat qt_number(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return BigRat(pool.integer(id).to_bigint());
  return pool.rational(id);
}

// Total degree in n and k together, so nk counts as 2 just like kk and nn. The zero exponent has
// degree 0, the same as a constant.
int qt_degree(const QuadExponent& x) {
  if (x.kk.sign() != 0 || x.nk.sign() != 0 || x.nn.sign() != 0) return 2;
  if (x.k.sign() != 0 || x.n.sign() != 0) return 1;
  return 0;
}

QuadExponent qt_constant(BigRat c) {
  QuadExponent out;
  out.c = std::move(c);
  return out;
}

QuadExponent qt_scale(const QuadExponent& x, const BigRat& s) {
  return QuadExponent{x.kk * s, x.nk * s, x.nn * s, x.k * s, x.n * s, x.c * s};
}

// Sizes up a power before it is computed, so that a refusal costs no big arithmetic. The
// exponent's magnitude is formed in unsigned arithmetic because negating the smallest int64 would
// overflow.
bool qt_pow_allowed(const QxyzFrac& f, std::int64_t e) {
  std::uint64_t count, degree, bits;
  qxyz_power_stats(f, count, degree, bits);
  return holo_power_allowed(count, degree, 3, bits, e < 0 ? 0 - static_cast<std::uint64_t>(e) : static_cast<std::uint64_t>(e));
}

// The one-variable version measures the fraction itself: the stored coefficients of both parts
// give the term count, the longer part gives the degree, and the coefficient with the most
// numerator plus denominator bits gives the size.
bool qt_pow_allowed(const QxFrac& f, std::int64_t e) {
  std::uint64_t bits = 0;
  for (const RatUniPoly* r : {&f.num, &f.den})
    for (const BigRat& c : *r) bits = std::max<std::uint64_t>(bits, mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2));
  const std::uint64_t degree = std::max(f.num.size(), f.den.size());
  return holo_power_allowed(f.num.size() + f.den.size(), degree, 1, bits,
                            e < 0 ? 0 - static_cast<std::uint64_t>(e) : static_cast<std::uint64_t>(e));
}

std::string qt_exponent_message(std::int64_t e) {
  return fmt::format("exponent {} is outside the supported range (|e| <= 32)", e);
}

}  // namespace

// --- Small readers -------------------------------------------------------------------------------

std::optional<std::int32_t> small_int_from_expr(ExprId e, const ExprPool& pool) {
  // Yields a value for integer literals that fit 32 bits. The 64-bit test must precede to_i64,
  // since the pool's integers can be arbitrarily large.
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  const std::int64_t x = v.to_i64();
  if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(x);
}

// Both a fraction such as 1/2 and an integer beyond 64 bits give none, so a caller cannot tell the
// two apart.
std::optional<std::int64_t> rational_to_i64(const BigRat& r) {
  if (!r.is_integer()) return std::nullopt;
  const BigInt n = r.numerator();
  if (!n.fits_i64()) return std::nullopt;
  return n.to_i64();
}

std::optional<QuadExponent> q_exponent_mul(const QuadExponent& a, const QuadExponent& b) {
  // This test is what makes the formulas below exact: they have no slots for cubic or quartic
  // terms, which would otherwise be dropped silently.
  if (qt_degree(a) + qt_degree(b) > 2) return std::nullopt;
  // (A k² + B nk + C n² + D k + E n + F)(A' ... F'), with the degrees summing to at most 2.
  QuadExponent o;
  // With k·(k − 1), a.k = 1, b.k = 1 and b.c = −1, so kk = 1 and k = −1, which is k² − k. When one
  // side has degree 2 the other is a constant and the linear products vanish.
  o.kk = a.kk * b.c + a.c * b.kk + a.k * b.k;
  o.nk = a.nk * b.c + a.c * b.nk + a.k * b.n + a.n * b.k;
  o.nn = a.nn * b.c + a.c * b.nn + a.n * b.n;
  o.k = a.k * b.c + a.c * b.k;
  o.n = a.n * b.c + a.c * b.n;
  o.c = a.c * b.c;
  return o;
}

// Adds the exponents onto acc, which lets the caller choose the starting value. One unreadable
// summand refuses the whole sum, because a partial exponent would describe a different term.
std::optional<QuadExponent> q_exponent_sum(std::span<const ExprId> ids, QuadExponent acc, const QTermContext& ctx,
                                           std::uint32_t depth) {
  for (ExprId id : ids) {
    auto v = q_exponent_from_expr(id, ctx, depth);
    if (!v) return std::nullopt;
    acc = QuadExponent{acc.kk + v->kk, acc.nk + v->nk, acc.nn + v->nn, acc.k + v->k, acc.n + v->n, acc.c + v->c};
  }
  return acc;
}

// Reads an expression as a polynomial of degree at most 2 in n and k with rational coefficients.
// The symbols are recognised by id before the node kind is looked at, and sums, products and
// powers recurse with depth + 1 until the depth limit refuses them.
std::optional<QuadExponent> q_exponent_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth) {
  if (depth >= kQParserMaxDepth) return std::nullopt;
  const ExprPool& pool = ctx.pool;
  if (e == ctx.n) {
    QuadExponent x;
    x.n = BigRat::from_i64(1);
    return x;
  }
  if (e == ctx.k) {
    QuadExponent x;
    x.k = BigRat::from_i64(1);
    return x;
  }
  if (e == ctx.q) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational:
      return qt_constant(qt_number(pool, e));
    case NodeKind::Add:
      return q_exponent_sum(pool.args(e), QuadExponent{}, ctx, depth + 1);
    case NodeKind::Mul: {
      // Folds the factors starting from 1, with q_exponent_mul guarding the degree at each step.
      // For k·(k − 1)·2^(−1) the result is kk = 1/2 and k = −1/2.
      QuadExponent acc = qt_constant(BigRat::from_i64(1));
      for (ExprId c : pool.args(e)) {
        auto v = q_exponent_from_expr(c, ctx, depth + 1);
        if (!v) return std::nullopt;
        auto p = q_exponent_mul(acc, *v);
        if (!p) return std::nullopt;
        acc = std::move(*p);
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto ex = small_int_from_expr(pool.pow_exp(e), pool);
      if (!ex) return std::nullopt;
      auto base = q_exponent_from_expr(pool.pow_base(e), ctx, depth + 1);
      if (!base) return std::nullopt;
      // A power of a rational constant (the pool writes k·(k−1)/2 as k·(k−1)·2^(−1)).
      if (qt_degree(*base) == 0 && *ex >= -32 && *ex <= 32) {
        // Zero has no inverse, and mpq_inv would divide by zero on it.
        if (base->c.sign() == 0 && *ex < 0) return std::nullopt;
        BigRat v = BigRat::from_i64(1), b = base->c;
        // A negative exponent is handled by inverting once and then multiplying |ex| times: 2^(−3)
        // becomes 1/2 · 1/2 · 1/2 = 1/8. Exponent 0 skips the loop and leaves 1.
        if (*ex < 0) mpq_inv(b.get(), b.get());
        for (std::int32_t i = 0; i < (*ex < 0 ? -*ex : *ex); ++i) v = v * b;
        return qt_constant(std::move(v));
      }
      // Reached by bases that contain n or k, and by constants whose exponent lies beyond 32 in
      // size, which are refused here. A square of a degree 2 base passes this test but is refused
      // by q_exponent_mul.
      if (*ex < 0 || *ex > 2) return std::nullopt;
      QuadExponent acc = qt_constant(BigRat::from_i64(1));
      for (std::int32_t i = 0; i < *ex; ++i) {
        auto p = q_exponent_mul(acc, *base);
        if (!p) return std::nullopt;
        acc = std::move(*p);
      }
      return acc;
    }
    default:
      return std::nullopt;
  }
}

// Narrows the quadratic reader to forms a·n + b·k + c with integer coefficients. So k/2 is refused
// even though it is a valid exponent for q_exponent_from_expr.
std::optional<QAffine> q_affine_from_expr(ExprId e, const QTermContext& ctx) {
  auto x = q_exponent_from_expr(e, ctx, 0);
  if (!x || qt_degree(*x) == 2) return std::nullopt;
  auto n = rational_to_i64(x->n), k = rational_to_i64(x->k), c = rational_to_i64(x->c);
  if (!n || !k || !c) return std::nullopt;
  // The bound on all three coefficients is what lets later code subtract two forms in 64 bits
  // without overflow checks.
  for (std::int64_t v : {*n, *k, *c})
    if (v < -kQAffineLimit || v > kQAffineLimit) return std::nullopt;
  return QAffine{*n, *k, *c};
}

// Reads an expression as a rational function of q, q^n and q^k, all or nothing: one unreadable
// part refuses the whole, and q_term_from_expr then tries to split it into factors.
std::optional<QxyzFrac> q_ratfun_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth) {
  if (depth >= kQParserMaxDepth) return std::nullopt;
  const ExprPool& pool = ctx.pool;
  if (e == ctx.q) return QxyzFrac::from_qx(QxFrac::from_poly(RatUniPoly::x()));
  // A bare n or k is not a rational function of q^n and q^k. These symbols are accepted just
  // inside an exponent of q.
  if (e == ctx.n || e == ctx.k) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational:
      return QxyzFrac::from_qx(QxFrac::from_rational(qt_number(pool, e)));
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool.kind(e) == NodeKind::Add;
      // The fold starts from the neutral element of the operation, 0 for a sum and 1 for a
      // product.
      QxyzFrac acc = is_add ? QxyzFrac::zero() : QxyzFrac::one();
      for (ExprId c : pool.args(e)) {
        auto v = q_ratfun_from_expr(c, ctx, depth + 1);
        if (!v) return std::nullopt;
        acc = is_add ? QxyzFrac::add(acc, *v) : QxyzFrac::mul(acc, *v);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e), base = pool.pow_base(e);
      // Integer literals are handled first, whatever the base, so q^3 is computed as a power of q
      // and the limit of 32 applies to q as well. Exponents with n or k fall through to the
      // monomial case.
      if (auto k = small_int_from_expr(ex, pool)) {
        if (*k > 32 || *k < -32) return std::nullopt;
        auto b = q_ratfun_from_expr(base, ctx, depth + 1);
        // The base may already be a large fraction, so the size check has to come before the power
        // is expanded.
        if (!b || !qt_pow_allowed(*b, *k)) return std::nullopt;
        return QxyzFrac::pow(*b, *k);
      }
      if (base != ctx.q) return std::nullopt;
      auto a = q_affine_from_expr(ex, ctx);
      if (!a) return std::nullopt;
      // For example q^(2n + k − 1) becomes monomial(2, 1, −1): the exponents of q^n, of q^k and of
      // q itself.
      return QxyzFrac::monomial(a->n, a->k, a->c);
    }
    default:
      return std::nullopt;
  }
}

// Same scheme as q_ratfun_from_expr but confined to Q(q): a power needs an integer literal as
// exponent, so q^n and q^k cannot enter. It supplies the bases of powers with symbolic exponents.
std::optional<QxFrac> q_coeff_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth) {
  if (depth >= kQParserMaxDepth) return std::nullopt;
  const ExprPool& pool = ctx.pool;
  if (e == ctx.q) return QxFrac::from_poly(RatUniPoly::x());
  if (e == ctx.n || e == ctx.k) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational:
      return QxFrac::from_rational(qt_number(pool, e));
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool.kind(e) == NodeKind::Add;
      QxFrac acc = is_add ? QxFrac::zero() : QxFrac::one();
      for (ExprId c : pool.args(e)) {
        auto v = q_coeff_from_expr(c, ctx, depth + 1);
        if (!v) return std::nullopt;
        acc = is_add ? QxFrac::add(acc, *v) : QxFrac::mul(acc, *v);
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto k = small_int_from_expr(pool.pow_exp(e), pool);
      if (!k || *k > 32 || *k < -32) return std::nullopt;
      auto b = q_coeff_from_expr(pool.pow_base(e), ctx, depth + 1);
      if (!b || !qt_pow_allowed(*b, *k)) return std::nullopt;
      return QxFrac::pow(*b, *k);
    }
    default:
      return std::nullopt;
  }
}

// --- The term parser ---------------------------------------------------------------------------

std::expected<QTerm, QHolonomicError> q_term_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth) {
  if (depth >= kQParserMaxDepth) return std::unexpected(qt_not_q("expression nests deeper than the parser supports"));
  // The whole expression is tried as a rational function first, so a sum such as 1 − q^k ends up
  // in the prefactor. A sum that fails here has no case in the switch and is reported as an error.
  if (auto r = q_ratfun_from_expr(e, ctx, 0)) {
    QTerm t = qzeil_default_record();
    t.prefactor = std::move(*r);
    return t;
  }
  const ExprPool& pool = ctx.pool;
  switch (pool.kind(e)) {
    case NodeKind::Mul: {
      // The product is gathered record by record. In qbinomial(n, k)·q^(k²) the first argument
      // contributes three factors and the second an exponent with kk = 1. An error in an argument
      // is passed on with its own message.
      QTerm acc = qzeil_default_record();
      for (ExprId c : pool.args(e)) {
        auto t = q_term_from_expr(c, ctx, depth + 1);
        if (!t) return t;
        acc = q_term_mul(acc, *t);
      }
      return acc;
    }
    case NodeKind::Pow:
      // The depth is handed on unchanged because q_term_from_power adds one itself when it parses
      // the base.
      return q_term_from_power(pool.pow_base(e), pool.pow_exp(e), ctx, depth);
    case NodeKind::Func:
      return q_term_from_func(pool.func_name(e), pool.args(e), ctx);
    default:
      return std::unexpected(qt_not_q(fmt_expr(pool, e) + " is not a q-hypergeometric factor"));
  }
}

// Three cases in a fixed order: an integer exponent powers a complete term, base q takes an
// exponent of degree up to 2, and another base from Q(q) takes an integer-affine exponent.
std::expected<QTerm, QHolonomicError> q_term_from_power(ExprId b, ExprId x, const QTermContext& ctx,
                                                        std::uint32_t depth) {
  const ExprPool& pool = ctx.pool;
  if (auto e = small_int_from_expr(x, pool)) {
    // The base is parsed before the exponent's range is checked, so an unreadable base reports its
    // own error rather than the exponent's.
    auto t = q_term_from_expr(b, ctx, depth + 1);
    if (!t) return t;
    if (*e > 32 || *e < -32) return std::unexpected(qt_not_q(qt_exponent_message(*e)));
    if (!qt_pow_allowed(t->prefactor, *e) || !qt_pow_allowed(t->z, *e) || !qt_pow_allowed(t->w, *e))
      return std::unexpected(qt_not_q(qt_exponent_message(*e)));
    // Starts from a plain QTerm rather than the default record, because prefactor, z, w, factors
    // and exponent are all set below from the parsed base.
    QTerm out;
    auto pf = QxyzFrac::pow(t->prefactor, *e);
    auto z = QxFrac::pow(t->z, *e);
    auto w = QxFrac::pow(t->w, *e);
    if (!pf || !z || !w) return std::unexpected(qt_not_q(qt_exponent_message(*e)));
    out.prefactor = std::move(*pf);
    out.z = std::move(*z);
    out.w = std::move(*w);
    for (QPochFactor f : t->factors) {
      // Nested powers multiply the multiplicities, 32 and then 1024 and so on, so the limit on a
      // single exponent does not bound f.e. The loop works on a copy, which leaves the parsed base
      // untouched.
      if (__builtin_mul_overflow(f.e, *e, &f.e)) return std::unexpected(qt_not_q(qt_exponent_message(*e)));
      out.factors.push_back(f);
    }
    // Raising a power of q multiplies its exponent: q^(k²) to the power 3 gives kk = 3.
    out.exponent = qt_scale(t->exponent, BigRat::from_i64(*e));
    return out;
  }
  // Through q_term_from_expr, integer-affine exponents within the limit have already become
  // prefactor monomials. What arrives here is the rest, such as q^(k(k − 1)/2), kept in the
  // exponent record as kk = 1/2, k = −1/2.
  if (b == ctx.q) {
    auto q = q_exponent_from_expr(x, ctx, 0);
    if (!q)
      return std::unexpected(qt_not_q("q^(" + fmt_expr(pool, x) +
                                       ") needs an exponent that is a polynomial of degree <= 2 in n and k"));
    QTerm out = qzeil_default_record();
    out.exponent = std::move(*q);
    return out;
  }
  auto base = q_coeff_from_expr(b, ctx, 0);
  if (!base)
    return std::unexpected(qt_not_q("a power with a symbolic exponent needs a base in Q(q), got " + fmt_expr(pool, b)));
  // Zero has to be caught before the powers below, since a negative coefficient in the exponent
  // would invert it.
  if (base->is_zero()) return std::unexpected(qt_not_q("zero raised to a symbolic power"));
  auto a = q_affine_from_expr(x, ctx);
  if (!a)
    return std::unexpected(qt_not_q("the exponent " + fmt_expr(pool, x) + " is not integer-affine in n and k"));
  // Splits base^(a·n + b·k + c) into w^n · z^k · r. For 2^(3k − n + 1) this gives z = 8, w = 1/2
  // and r = 2, with r going into the prefactor.
  auto z = QxFrac::pow(*base, a->k);
  auto w = QxFrac::pow(*base, a->n);
  auto r = QxFrac::pow(*base, a->c);
  if (!z || !w || !r) return std::unexpected(qt_not_q("exponential base overflow"));
  QTerm out = qzeil_default_record();
  out.prefactor = QxyzFrac::from_qx(*r);
  out.z = std::move(*z);
  out.w = std::move(*w);
  return out;
}

// Matches name and argument count together, so a known head with the wrong arity reaches the final
// message, which quotes both.
std::expected<QTerm, QHolonomicError> q_term_from_func(std::string_view name, std::span<const ExprId> args,
                                                       const QTermContext& ctx) {
  if (name == "qbinomial" && args.size() == 2) {
    auto n = q_affine_from_expr(args[0], ctx);
    if (!n) return std::unexpected(qt_not_q("qbinomial(N, K): N must be integer-affine in n and k"));
    auto k = q_affine_from_expr(args[1], ctx);
    if (!k) return std::unexpected(qt_not_q("qbinomial(N, K): K must be integer-affine in n and k"));
    // Both within 2^20, so the differences cannot overflow; only the bound can fail.
    const QAffine m{n->n - k->n, n->k - k->k, n->c - k->c};
    for (std::int64_t v : {m.n, m.k, m.c})
      if (v < -kQAffineLimit || v > kQAffineLimit)
        return std::unexpected(QHolonomicError(QKind::Unsupported, "linear form overflow"));
    QTerm out = qzeil_default_record();
    const QAffine one{0, 0, 1};
    // The q-binomial is written as (q; q)_N / ((q; q)_K (q; q)_(N−K)): u = 1 and d = 1 throughout,
    // with lengths N, K and N − K. For qbinomial(n, k) the last length is m = {1, −1, 0}, that is
    // n − k.
    out.factors = {QPochFactor{one, 1, *n, 1}, QPochFactor{one, 1, *k, -1}, QPochFactor{one, 1, m, -1}};
    return out;
  }
  if (name == "qpochhammer" && args.size() == 3) {
    auto u = q_affine_from_expr(args[0], ctx);
    if (!u) return std::unexpected(qt_not_q("qpochhammer(u, d, v): u must be integer-affine in n and k"));
    auto d = small_int_from_expr(args[1], ctx.pool);
    if (!d) return std::unexpected(qt_not_q("qpochhammer(u, d, v): d must be a positive integer literal"));
    // A step of at least 1 is relied on by the support analysis, which takes remainders and
    // quotients by d. It is reported as invalid input, unlike the other errors here, because the
    // form was recognised.
    if (*d < 1)
      return std::unexpected(
          QHolonomicError(QKind::InvalidInput, "qpochhammer(u, d, v): the base step d must be at least 1"));
    auto v = q_affine_from_expr(args[2], ctx);
    if (!v) return std::unexpected(qt_not_q("qpochhammer(u, d, v): v must be integer-affine in n and k"));
    QTerm out = qzeil_default_record();
    out.factors = {QPochFactor{*u, *d, *v, 1}};
    return out;
  }
  return std::unexpected(qt_not_q(fmt::format(
      "{}/{} is not a q-hypergeometric factor; supported heads are qpochhammer(u, d, v) and qbinomial(N, K)", name,
      args.size())));
}

// --- Support analysis ----------------------------------------------------------------------------

std::array<BigRat, 3> affine_to_rationals(const QAffine& a) {
  // The order n, k, constant matches alpha, beta, gamma of QConstraint, which qt_constraint
  // depends on.
  return {BigRat::from_i64(a.n), BigRat::from_i64(a.k), BigRat::from_i64(a.c)};
}

std::array<BigRat, 3> constraint_add(const std::array<BigRat, 3>& a, const std::array<BigRat, 3>& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

std::array<BigRat, 3> constraint_sub(const std::array<BigRat, 3>& a, const std::array<BigRat, 3>& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Decides where u can be a multiple of d, which a vanishing factor 1 − q^(u + d·i) needs. Affine
// means at all integer points, Never at none, Irregular at some. With d = 2, u = 2n + 4 is Affine,
// 2n + 1 is Never and n is Irregular.
QDivisibility qpoch_divisibility(const QAffine& u, std::int64_t d) {
  if (u.n % d == 0 && u.k % d == 0) return u.c % d == 0 ? QDivisibility::Affine : QDivisibility::Never;
  const std::uint64_t an = u.n < 0 ? 0 - static_cast<std::uint64_t>(u.n) : static_cast<std::uint64_t>(u.n);
  const std::uint64_t ak = u.k < 0 ? 0 - static_cast<std::uint64_t>(u.k) : static_cast<std::uint64_t>(u.k);
  // Over integer n and k, u takes exactly the residues mod d that agree with u.c mod h. So for u =
  // 2n + 1 and d = 4, h = 2 does not divide 1 and u is never a multiple of 4. As d is at least 1,
  // h is not zero.
  const std::uint64_t h = std::gcd(std::gcd(an, ak), static_cast<std::uint64_t>(d));
  return u.c % static_cast<std::int64_t>(h) == 0 ? QDivisibility::Irregular : QDivisibility::Never;
}

std::optional<std::array<BigRat, 3>> qpoch_u_over_d(const QAffine& u, std::int64_t d) {
  if (qpoch_divisibility(u, d) != QDivisibility::Affine) return std::nullopt;
  // These divisions are exact, because the Affine answer means that d divides all three
  // coefficients.
  return std::array<BigRat, 3>{BigRat::from_i64(u.n / d), BigRat::from_i64(u.k / d), BigRat::from_i64(u.c / d)};
}

namespace {

QConstraint qt_constraint(const std::array<BigRat, 3>& t) { return QConstraint{t[0], t[1], t[2]}; }

}  // namespace

// A constraint stands for alpha·n + beta·k + gamma <= 0, and a returned list means all of them at
// once. For u = −n, d = 1, v = k it holds −n <= 0 and 1 − k + n <= 0, so the symbol vanishes for k
// >= n + 1.
QConstraintSet qpoch_zero_constraints(const QAffine& u, std::int64_t d, const QAffine& v) {
  switch (qpoch_divisibility(u, d)) {
    case QDivisibility::Never: return QNever{};
    case QDivisibility::Irregular: return QIrregular{};
    case QDivisibility::Affine: break;
  }
  const auto uu = *qpoch_u_over_d(u, d);
  const auto vv = affine_to_rationals(v);
  const std::array<BigRat, 3> one{BigRat(), BigRat(), BigRat::from_i64(1)};
  // U <= 0 and 1 − V − U <= 0: the points with a factor 1 − q^(u + d·i) = 0, 0 <= i <= v − 1.
  return std::vector<QConstraint>{qt_constraint(uu), qt_constraint(constraint_sub(one, constraint_add(vv, uu)))};
}

// The counterpart for negative lengths. For u = 1, d = 1, v = n − k the list is 0 <= 0 and n − k +
// 1 <= 0, so (q; q)_(n−k) has its poles at k >= n + 1 and its reciprocal vanishes there.
QConstraintSet qpoch_pole_constraints(const QAffine& u, std::int64_t d, const QAffine& v) {
  switch (qpoch_divisibility(u, d)) {
    case QDivisibility::Never: return QNever{};
    case QDivisibility::Irregular: return QIrregular{};
    case QDivisibility::Affine: break;
  }
  const auto uu = *qpoch_u_over_d(u, d);
  const auto vv = affine_to_rationals(v);
  const std::array<BigRat, 3> one{BigRat(), BigRat(), BigRat::from_i64(1)};
  // 1 − U <= 0 and V + U <= 0: a negative length with a factor 1 − q^(u − d·i) = 0, 1 <= i <= −v.
  return std::vector<QConstraint>{qt_constraint(constraint_sub(one, uu)), qt_constraint(constraint_add(vv, uu))};
}

// Fourier–Motzkin elimination: pairs each upper limit on the variable with each lower limit and
// keeps the constraints free of it. From k − n <= 0 and n − k + 1 <= 0, eliminating k leaves 1 <=
// 0, a contradiction. It works over the rationals, so a contradiction also rules out integer
// points, but its absence does not prove that one exists.
std::optional<std::vector<QConstraint>> fm_eliminate(const std::vector<QConstraint>& cs, QEliminate var) {
  auto coeff = [var](const QConstraint& c) -> const BigRat& { return var == QEliminate::K ? c.beta : c.alpha; };
  std::vector<const QConstraint*> neg, zero, pos;
  for (const QConstraint& c : cs) {
    const int s = coeff(c).sign();
    (s < 0 ? neg : s > 0 ? pos : zero).push_back(&c);
  }
  // The number of pairs can grow fast under repeated elimination. None means "gave up", not "no
  // solution", and callers must keep the two apart.
  if (zero.size() + pos.size() * neg.size() > 64) return std::nullopt;
  std::vector<QConstraint> out;
  for (const QConstraint* c : zero) out.push_back(*c);
  for (const QConstraint* p : pos)
    for (const QConstraint* n : neg) {
      // (−N_x)·P + P_x·N: a non-negative combination whose x coefficient is 0.
      BigRat a;
      // The multipliers −N_x and P_x are both positive, which keeps the direction of the
      // inequalities.
      mpq_neg(a.get(), coeff(*n).get());
      const BigRat& b = coeff(*p);
      out.push_back(QConstraint{a * p->alpha + b * n->alpha, a * p->beta + b * n->beta, a * p->gamma + b * n->gamma});
    }
  return out;
}

// Lines in n can be ranked for all n at once just when they are parallel, so a differing slope
// gives none rather than a bound that holds for part of the range.
std::optional<SupportBound> same_slope_extreme(std::span<const SupportBound> bounds, bool largest) {
  if (bounds.empty()) return std::nullopt;
  const SupportBound* best = &bounds[0];
  for (const SupportBound& b : bounds) {
    if (!(b.slope == bounds[0].slope)) return std::nullopt;
    const int c = compare(b.intercept, best->intercept);
    if (largest ? c > 0 : c < 0) best = &b;
  }
  return *best;
}

std::optional<SupportBound> support_bound_pick(std::optional<SupportBound> current, SupportBound candidate,
                                               bool smaller_wins) {
  if (!current) return candidate;
  // Bounds with different slopes cross somewhere, so neither is tighter for all n. The one found
  // first stays, which makes the result depend on the order of the factors.
  if (!(current->slope == candidate.slope)) return current;
  const int c = compare(candidate.intercept, current->intercept);
  if (smaller_wins ? c < 0 : c > 0) return candidate;
  return current;
}

namespace {

// The factor shifted by n -> n + a, or none when a component leaves 64 bits or 2^20.
std::optional<std::pair<QAffine, QAffine>> qt_shift_factor(const QPochFactor& f, std::int64_t a) {
  // Substituting n + a moves the constant by x.n·a and leaves the coefficients of n and k alone:
  // 2n + 1 with a = 3 becomes 2n + 7.
  auto shift = [a](const QAffine& x) -> std::optional<QAffine> {
    std::int64_t t, c;
    if (__builtin_mul_overflow(x.n, a, &t) || __builtin_add_overflow(x.c, t, &c)) return std::nullopt;
    for (std::int64_t v : {x.n, x.k, c})
      if (v < -kQAffineLimit || v > kQAffineLimit) return std::nullopt;
    return QAffine{x.n, x.k, c};
  };
  auto u = shift(f.u), v = shift(f.v);
  if (!u || !v) return std::nullopt;
  return std::make_pair(*u, *v);
}

// The prefactor's denominator is a monomial in q^n and q^k over Q(q).
bool qt_monomial_denominator(const QxyzFrac& r) {
  // The test runs on two levels: the denominator as a polynomial in q^k, then the q^n denominators
  // of the coefficients on both sides. 1/(1 − q^k) fails the first, having two nonzero
  // coefficients, while q^(−k) passes it.
  std::size_t nonzero = 0;
  for (const QxyFrac& c : r.den.c)
    if (!c.is_zero()) ++nonzero;
  if (nonzero != 1) return false;
  for (const QxyPoly* p : {&r.num, &r.den})
    for (const QxyFrac& c : p->c) {
      std::size_t nz = 0;
      for (const QxFrac& f : c.den.c)
        if (!f.is_zero()) ++nz;
      if (nz != 1) return false;
    }
  return true;
}

}  // namespace

// Studies F(n + a, k) for n >= n_min in two independent passes. The first asks whether a factor
// can be infinite, the second where a factor forces zeros for large or very negative k. The second
// runs even when the first fails, so bounds can be present while finite is false.
QSupport q_term_support(const QTerm& t, std::int64_t a, std::int64_t n_min) {
  QSupport s;
  if (!qt_monomial_denominator(t.prefactor)) {
    s.reason = "the rational prefactor may be singular at an integer k (its denominator is not a monomial in q^n, q^k)";
    s.finite = false;
  } else {
    s.finite = true;
    for (const QPochFactor& f : t.factors) {
      auto sh = qt_shift_factor(f, a);
      if (!sh) {
        s.reason = "a q-Pochhammer factor overflowed under the n-shift";
        s.finite = false;
        break;
      }
      const auto& [u, v] = *sh;
      // A numerator factor is infinite at the poles of its symbol, a denominator factor at the
      // zeros, so the sign of the multiplicity picks the set. The second pass makes the opposite
      // choice.
      const QConstraintSet set = f.e >= 1 ? qpoch_pole_constraints(u, f.d, v) : qpoch_zero_constraints(u, f.d, v);
      if (std::holds_alternative<QNever>(set)) continue;
      // An Irregular set cannot be written as linear constraints, so it is counted as a possible
      // singularity.
      bool fails = std::holds_alternative<QIrregular>(set);
      if (!fails) {
        std::vector<QConstraint> cs = std::get<std::vector<QConstraint>>(set);
        // Adds n >= n_min in the form −n + n_min <= 0. It matters for a numerator (q; q)_n, whose
        // poles need n + 1 <= 0: with n_min = 0 the two add up to 1 <= 0, so no pole lies in
        // range.
        cs.push_back(QConstraint{BigRat::from_i64(-1), BigRat(), BigRat::from_i64(n_min)});
        // With k and then n removed, just constants are left, and a positive gamma reads as a
        // false statement, which proves the singular set empty. An elimination that gave up counts
        // as a failure, since nothing was proved.
        auto ek = fm_eliminate(cs, QEliminate::K);
        auto en = ek ? fm_eliminate(*ek, QEliminate::N) : std::nullopt;
        if (!en) {
          fails = true;
        } else {
          bool empty = false;
          for (const QConstraint& c : *en)
            if (c.gamma.sign() > 0) empty = true;
          fails = !empty;
        }
      }
      if (fails) {
        s.reason = fmt::format(
            "the factor (q^({}n+{}k+{}); q^{})_({}n+{}k+{})^{} may be infinite at an integer k, so the summand is not "
            "everywhere finite",
            u.n, u.k, u.c, f.d, v.n, v.k, v.c, f.e);
        s.finite = false;
        break;
      }
    }
  }
  for (const QPochFactor& f : t.factors) {
    auto sh = qt_shift_factor(f, a);
    // An overflowing shift was already reported by the first pass unless that pass ended earlier.
    // Skipping the factor here merely gives up a possible bound.
    if (!sh) continue;
    const auto& [u, v] = *sh;
    // Now the set where the factor is zero. For 1/(q; q)_k this is k + 1 <= 0, which helps the
    // lower side, and for 1/(q; q)_(n−k) it is n − k + 1 <= 0, which helps the upper side.
    const QConstraintSet set = f.e >= 1 ? qpoch_zero_constraints(u, f.d, v) : qpoch_pole_constraints(u, f.d, v);
    const auto* cs = std::get_if<std::vector<QConstraint>>(&set);
    if (cs == nullptr) continue;
    const BigRat nm = BigRat::from_i64(n_min);
    // For a constraint without k: if alpha is not positive the left side cannot grow with n, so
    // checking it at n_min settles all n >= n_min.
    auto holds_for_all_n = [&](const QConstraint& c) { return c.alpha.sign() <= 0 && (c.alpha * nm + c.gamma).sign() <= 0; };
    // Upper side: every constraint holds for all large k.
    std::vector<SupportBound> ub;
    bool upper = true;
    for (const QConstraint& c : *cs) {
      // Solving for k gives k >= (alpha·n + gamma)/(−beta). From n − k + 1 <= 0 come slope 1 and
      // intercept 1. As all constraints must hold together, the largest threshold decides.
      if (c.beta.sign() < 0) {
        BigRat nb;
        mpq_neg(nb.get(), c.beta.get());
        BigRat sl, ic;
        mpq_div(sl.get(), c.alpha.get(), nb.get());
        mpq_div(ic.get(), c.gamma.get(), nb.get());
        ub.push_back(SupportBound{sl, ic});
      } else if (c.beta.sign() != 0 || !holds_for_all_n(c)) {
        upper = false;
        break;
      }
    }
    if (upper) {
      // Set before a bound is looked for: with thresholds of different slopes, vanishing for large
      // k is still certain although no single line describes it, and s.hi may stay unset.
      s.upper_established = true;
      if (auto ext = same_slope_extreme(ub, true))
        s.hi = support_bound_pick(s.hi, SupportBound{ext->slope, ext->intercept - BigRat::from_i64(1)}, true);
    }
    std::vector<SupportBound> lb;
    bool lower = true;
    for (const QConstraint& c : *cs) {
      // The mirror case, k <= −(alpha·n + gamma)/beta, so slope and intercept are negated and the
      // smallest threshold decides. From k + 1 <= 0 come slope 0 and intercept −1.
      if (c.beta.sign() > 0) {
        BigRat sl, ic;
        mpq_div(sl.get(), c.alpha.get(), c.beta.get());
        mpq_neg(sl.get(), sl.get());
        mpq_div(ic.get(), c.gamma.get(), c.beta.get());
        mpq_neg(ic.get(), ic.get());
        lb.push_back(SupportBound{sl, ic});
      } else if (c.beta.sign() != 0 || !holds_for_all_n(c)) {
        lower = false;
        break;
      }
    }
    if (lower) {
      s.lower_established = true;
      if (auto ext = same_slope_extreme(lb, false))
        s.lo = support_bound_pick(s.lo, SupportBound{ext->slope, ext->intercept + BigRat::from_i64(1)}, false);
    }
  }
  // The first reason recorded is kept: a finiteness problem takes precedence over a missing bound,
  // and the upper side over the lower.
  if (!s.upper_established && s.reason.empty())
    s.reason = "no factor forces the summand to vanish for all large k, so its support in k was not established";
  if (!s.lower_established && s.reason.empty())
    s.reason =
        "no factor forces the summand to vanish for all sufficiently negative k, so its support in k was not "
        "established";
  return s;
}

}  // namespace talvoro
