// Expression conversion into Q(x), Q(x)[y] and Q(x)(y) (see qfield.hpp).
#include "holonomic/qfield.hpp"

#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/node_debug.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// Reads expression trees as rational functions, integer-affine forms, exact constants and proper
// hypergeometric terms, forms the shift quotients of such terms, and turns tower values back into
// expressions. HyperTerm::from_expr drives the reading: it tries a whole node as a rational
// function first, then falls back to products, powers and function calls, whose arguments and
// symbolic exponents go through the affine reader. The resulting term feeds k_ratio and
// n_shift_ratio, which share one routine for the gamma factors. Readers returning an optional drop
// the reason for a failure, while those returning a TermRefusal separate an unsupported term from
// an exceeded limit.
TermRefusal qf_unsupported(std::string m) { return TermRefusal{TermRefusalKind::UnsupportedTerm, std::move(m)}; }
TermRefusal qf_limit(std::string m) { return TermRefusal{TermRefusalKind::LimitExceeded, std::move(m)}; }

// The value of an Integer node within [lo, hi]; none otherwise.
std::optional<std::int64_t> qf_small_integer(const ExprPool& pool, ExprId id, std::int64_t lo, std::int64_t hi) {
  // The fits_i64 test has to precede to_i64, since an Integer node can hold a value of arbitrary
  // size.
  if (pool.kind(id) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(id);
  if (!v.fits_i64()) return std::nullopt;
  const std::int64_t x = v.to_i64();
  if (x < lo || x > hi) return std::nullopt;
  return x;
}

// The caller must already know that the node is an Integer or a Rational, as any other kind would
// reach pool.rational.
BigRat qf_number(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Integer) return BigRat(pool.integer(id).to_bigint());
  return pool.rational(id);
}

bool qf_fits_i64(const BigInt& v) { return v.fits_i64(); }

QxyFrac qf_constant(const BigRat& c) { return QxyFrac{QxPoly::constant(QxFrac::from_rational(c)), QxPoly::one()}; }

// Numerator and denominator are measured separately, each against the full limit. GMP ignores the
// sign here and counts zero as one bit.
bool qf_bits_ok(const BigRat& r) {
  return mpz_sizeinbase(mpq_numref(r.get()), 2) <= kHoloMaxConstantBits &&
         mpz_sizeinbase(mpq_denref(r.get()), 2) <= kHoloMaxConstantBits;
}

ExprId qf_minus_one(const ExprPool& pool) { return expr_from_i64(pool, -1); }

}  // namespace

// --- Readers ---------------------------------------------------------------------------------

std::optional<QxyFrac> QxyFrac::from_expr(const ExprPool& pool, ExprId e, ExprId x, ExprId y, std::uint32_t depth) {
  // The root is read at depth 0, so a node at depth 64 is still accepted and one at 65 ends the
  // whole read.
  if (depth > kHoloMaxDepth) return std::nullopt;
  // The two indices are recognised by id before the node kind is looked at. Any other symbol ends
  // in the default case, so an expression with a further symbolic parameter is refused as a whole.
  if (e == y) return QxyFrac{QxPoly::y(), QxPoly::one()};
  if (e == x) return QxyFrac{QxPoly::constant(QxFrac::from_poly(RatUniPoly::x())), QxPoly::one()};
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational:
      return qf_constant(qf_number(pool, e));
    case NodeKind::Add: {
      QxyFrac acc = zero();
      for (ExprId c : pool.args(e)) {
        auto v = from_expr(pool, c, x, y, depth + 1);
        if (!v) return std::nullopt;
        acc = add(acc, *v);
      }
      return acc;
    }
    case NodeKind::Mul: {
      QxyFrac acc = one();
      for (ExprId c : pool.args(e)) {
        auto v = from_expr(pool, c, x, y, depth + 1);
        if (!v) return std::nullopt;
        // The product is reduced after every factor, so common factors cancel early and the
        // intermediate degrees stay small.
        acc = reduce(QxPoly::mul(acc.num, v->num), QxPoly::mul(acc.den, v->den));
      }
      return acc;
    }
    case NodeKind::Pow: {
      // The exponent is checked before the base is read, so an oversized one costs no recursion.
      // The bound of 32 also means the later cast to int32 cannot truncate.
      auto ex = qf_small_integer(pool, pool.pow_exp(e), -kHoloMaxReadExponent, kHoloMaxReadExponent);
      if (!ex) return std::nullopt;
      auto base = from_expr(pool, pool.pow_base(e), x, y, depth + 1);
      if (!base) return std::nullopt;
      return pow(*base, static_cast<std::int32_t>(*ex));
    }
    default:
      return std::nullopt;
  }
}

// Goes through the general rational reader and then tests the shape of the result, so forms that
// become affine only after cancellation are accepted too. For (2*x + 4*y + 1)/2 the result is a =
// 1, b = 2, c = 1/2; for x/2 it is none, because a must be an integer.
std::optional<AffineForm> AffineForm::from_expr(const ExprPool& pool, ExprId e, ExprId x, ExprId y) {
  auto f = QxyFrac::from_expr(pool, e, x, y, 0);
  if (!f) return std::nullopt;
  // A denominator that depends on y cannot belong to an affine form. One that depends on x alone
  // passes here, and the coefficient tests below decide.
  if (QxPoly::degree(f->den) != 0) return std::nullopt;
  const QxFrac d0 = QxPoly::coeff(f->den, 0);
  if (d0.is_zero()) return std::nullopt;
  // Swapping d0.num and d0.den gives the reciprocal of d0, which is why d0 must be non-zero. After
  // the scaling p is the whole value as a polynomial in y.
  const QxPoly p = QxPoly::scale(f->num, QxFrac::new_coprime(d0.den, d0.num));
  if (QxPoly::degree(p) > 1) return std::nullopt;
  AffineForm out;
  const QxFrac yc = QxPoly::coeff(p, 1);
  if (!yc.is_zero()) {
    // The coefficient of y has to be free of x: a numerator longer than one entry or a denominator
    // not of length one means that x occurs in it. When there is no y term at all, this block is
    // skipped and b stays 0.
    if (yc.num.size() > 1 || yc.den.size() != 1 || yc.den[0].sign() == 0) return std::nullopt;
    BigRat b;
    mpq_div(b.get(), yc.num[0].get(), yc.den[0].get());
    if (!b.is_integer() || !qf_fits_i64(b.numerator())) return std::nullopt;
    out.b = b.numerator().to_i64();
  }
  // The part free of y must itself be linear in x. The pair holds the slope first and the constant
  // second; the slope must be a 64-bit integer, while the constant may be any rational.
  auto lin = QxFrac::linear_coeffs(QxPoly::coeff(p, 0));
  if (!lin) return std::nullopt;
  if (!lin->first.is_integer() || !qf_fits_i64(lin->first.numerator())) return std::nullopt;
  out.a = lin->first.numerator().to_i64();
  out.c = std::move(lin->second);
  return out;
}

std::expected<BigRat, TermRefusal> rational_pow_checked(const BigRat& q, std::int64_t e) {
  // This test comes before the one for a zero base, which is what makes 0^0 equal to 1.
  if (e == 0) return BigRat::from_i64(1);
  // The limit depends on the exponent alone, so even 1^1025 is refused. It also bounds the loop
  // below and rules out overflow when e is negated.
  if (e > kHoloMaxRationalPowExponent || e < -kHoloMaxRationalPowExponent)
    return std::unexpected(qf_limit("exponential factor exponent exceeds the supported limit"));
  if (q.sign() == 0) {
    if (e < 0) return std::unexpected(qf_unsupported("zero base raised to a negative power"));
    return BigRat();
  }
  BigRat base = q;
  if (e < 0) {
    // The base is inverted once and then multiplied up, so (2/3)^-2 is computed as (3/2)*(3/2) =
    // 9/4. The base is known to be non-zero at this point.
    mpq_inv(base.get(), base.get());
    e = -e;
  }
  BigRat out = BigRat::from_i64(1);
  for (std::int64_t i = 0; i < e; ++i) mpq_mul(out.get(), out.get(), base.get());
  return out;
}

std::optional<BigRat> rational_constant_value(const ExprPool& pool, ExprId e, std::uint32_t depth) {
  if (depth > kHoloMaxDepth) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational:
      return qf_number(pool, e);
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool is_add = pool.kind(e) == NodeKind::Add;
      // The accumulator starts at the neutral element of the operation: 0 for a sum, 1 for a
      // product.
      BigRat acc = BigRat::from_i64(is_add ? 0 : 1);
      for (ExprId c : pool.args(e)) {
        auto v = rational_constant_value(pool, c, depth + 1);
        if (!v) return std::nullopt;
        if (is_add) mpq_add(acc.get(), acc.get(), v->get());
        else mpq_mul(acc.get(), acc.get(), v->get());
        // Checked after each operand, so a long sum or product stops as soon as the running value
        // grows too large.
        if (!qf_bits_ok(acc)) return std::nullopt;
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto ex = qf_small_integer(pool, pool.pow_exp(e), -kHoloMaxReadExponent, kHoloMaxReadExponent);
      if (!ex) return std::nullopt;
      auto v = rational_constant_value(pool, pool.pow_base(e), depth + 1);
      if (!v) return std::nullopt;
      // A numerator or denominator of b bits has at most b*|e| bits after the power, so this test
      // refuses a large result before computing it. With |e| = 32, a base of 128 bits gives 4096
      // and passes, while 129 bits gives 4128 and is refused.
      const std::size_t bits = std::max(mpz_sizeinbase(mpq_numref(v->get()), 2), mpz_sizeinbase(mpq_denref(v->get()), 2));
      const std::uint64_t mag = static_cast<std::uint64_t>(*ex < 0 ? -*ex : *ex);
      if (bits * mag > kHoloMaxConstantBits) return std::nullopt;
      // A zero base under a negative exponent comes back as a refusal here and turns into none.
      auto p = rational_pow_checked(*v, *ex);
      if (!p || !qf_bits_ok(*p)) return std::nullopt;
      return std::move(*p);
    }
    default:
      return std::nullopt;
  }
}

QxPoly GammaFactor::argument(const GammaFactor& g) {
  // Coefficients are stored with the constant first, so {c, a} stands for c + a*x. Trimming
  // removes the leading zero when a = 0, and the trim of the outer polynomial does the same when b
  // = 0.
  RatUniPoly c0 = qpoly_trim(RatUniPoly(std::vector<BigRat>{g.c, BigRat::from_i64(g.a)}));
  QxPoly out{{QxFrac::from_poly(std::move(c0)), QxFrac::from_rational(BigRat::from_i64(g.b))}};
  return QxPoly::trim(std::move(out));
}

// Rewrites each supported function as a product of gamma factors and reads every argument as an
// affine form. With x and y as arguments, binomial becomes Γ(x+1)·Γ(y+1)^-1·Γ(x-y+1)^-1, giving
// (a, b, c, e) = (1, 0, 1, 1), (0, 1, 1, -1) and (1, -1, 1, -1). The rational part and both bases
// keep their default of 1.
std::expected<HyperTerm, TermRefusal> HyperTerm::from_function(const ExprPool& pool, std::string_view name,
                                                               std::span<const ExprId> args, ExprId x, ExprId y) {
  const ExprId one = expr_from_i64(pool, 1);
  std::vector<std::pair<ExprId, std::int32_t>> parts;  // (argument expression, exponent)
  if (name == "gamma" && args.size() == 1) {
    parts = {{args[0], 1}};
  } else if (name == "factorial" && args.size() == 1) {
    parts = {{add(pool, {args[0], one}), 1}};
  } else if (name == "binomial" && args.size() == 2) {
    parts = {{add(pool, {args[0], one}), 1},
             {add(pool, {args[1], one}), -1},
             {add(pool, {args[0], mul(pool, {args[1], qf_minus_one(pool)}), one}), -1}};
  } else if (name == "pochhammer" && args.size() == 2) {
    // The rising factorial of u with v factors is Γ(u+v)/Γ(u).
    parts = {{add(pool, {args[0], args[1]}), 1}, {args[0], -1}};
  } else {
    return std::unexpected(qf_unsupported(
        fmt::format("function `{}/{}` is not part of the proper hypergeometric class (supported: gamma, factorial, "
                    "binomial, pochhammer)",
                    name, args.size())));
  }
  HyperTerm out;
  for (const auto& [arg, ex] : parts) {
    auto f = AffineForm::from_expr(pool, arg, x, y);
    if (!f)
      return std::unexpected(
          qf_unsupported(fmt::format("gamma argument {} is not integer-affine in the two indices", fmt_expr(pool, arg))));
    out.gamma_factors.push_back(GammaFactor{f->a, f->b, std::move(f->c), ex});
  }
  return out;
}

std::optional<HyperTerm> HyperTerm::pow(const HyperTerm& t, std::int32_t e) {
  if (e < -kHoloMaxReadExponent || e > kHoloMaxReadExponent) return std::nullopt;
  HyperTerm out;
  for (const GammaFactor& g : t.gamma_factors) {
    GammaFactor h = g;
    std::int32_t prod;
    // The bound on e covers a single power only. Nested powers multiply the exponents of the gamma
    // factors, so the product can leave 32 bits even though each exponent is small.
    if (__builtin_mul_overflow(g.e, e, &prod)) return std::nullopt;
    h.e = prod;
    out.gamma_factors.push_back(std::move(h));
  }
  auto r = QxyFrac::pow(t.rational, e);
  if (!r) return std::nullopt;
  out.rational = std::move(*r);
  // Dereferencing without a check relies on two facts: |e| is at most 32, well inside the limit of
  // rational_pow_checked, and z and w are non-zero. The parser keeps the second by refusing a zero
  // base under a symbolic exponent; code that fills in a HyperTerm by hand must keep it as well.
  out.z = *rational_pow_checked(t.z, e);
  out.w = *rational_pow_checked(t.w, e);
  return out;
}

std::expected<HyperTerm, TermRefusal> HyperTerm::from_expr(const ExprPool& pool, ExprId e, ExprId x, ExprId y,
                                                           std::uint32_t depth) {
  if (depth > kHoloMaxDepth) return std::unexpected(qf_unsupported("expression nests deeper than the parser supports"));
  // A subtree that is entirely rational is taken in one piece, with the rational reader's depth
  // count starting afresh. Sums are accepted only this way: an Add holding a gamma or exponential
  // part reaches the default case and is refused.
  if (auto r = QxyFrac::from_expr(pool, e, x, y, 0)) {
    HyperTerm out;
    out.rational = std::move(*r);
    return out;
  }
  switch (pool.kind(e)) {
    case NodeKind::Mul: {
      HyperTerm acc;
      for (ExprId c : pool.args(e)) {
        auto t = from_expr(pool, c, x, y, depth + 1);
        if (!t) return t;
        // Multiplying two terms multiplies their rational parts and their bases z and w, and joins
        // the lists of gamma factors. Equal gamma factors are not merged, so the same argument may
        // occur more than once.
        acc.rational = QxyFrac::reduce(QxPoly::mul(acc.rational.num, t->rational.num),
                                       QxPoly::mul(acc.rational.den, t->rational.den));
        acc.z = acc.z * t->z;
        acc.w = acc.w * t->w;
        for (GammaFactor& g : t->gamma_factors) acc.gamma_factors.push_back(std::move(g));
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e), base = pool.pow_base(e);
      // The range is the whole of int32 rather than the supported 32, so that a moderately large
      // exponent is reported with its value by the refusal below. An integer beyond int32 falls
      // through to the exponential case.
      if (auto k = qf_small_integer(pool, ex, INT32_MIN, INT32_MAX)) {
        auto t = from_expr(pool, base, x, y, depth + 1);
        if (!t) return t;
        auto p = pow(*t, static_cast<std::int32_t>(*k));
        if (!p)
          return std::unexpected(qf_unsupported(
              fmt::format("exponent {} is outside the supported range (|e| \u2264 {})", *k, kHoloMaxReadExponent)));
        return std::move(*p);
      }
      // An exponential factor v^(a·x + b·y + c).
      auto v = rational_constant_value(pool, base, 0);
      if (!v)
        return std::unexpected(qf_unsupported(
            fmt::format("power with symbolic exponent needs a rational base, got {}", fmt_expr(pool, base))));
      // A zero base would make z or w zero or ask for the inverse of zero, and both the shift
      // quotients and pow count on non-zero bases.
      if (v->sign() == 0) return std::unexpected(qf_unsupported("0 raised to a symbolic power"));
      auto f = AffineForm::from_expr(pool, ex, x, y);
      if (!f)
        return std::unexpected(
            qf_unsupported(fmt::format("exponent {} is not integer-affine in the two indices", fmt_expr(pool, ex))));
      // A fractional constant would leave a root such as 2^(1/2), which is not rational in
      // general.
      if (!f->c.is_integer())
        return std::unexpected(qf_unsupported("constant part of an exponential exponent must be an integer"));
      if (!qf_fits_i64(f->c.numerator())) return std::unexpected(qf_limit("exponent too large"));
      HyperTerm out;
      // The exponent is split as v^c·(v^b)^y·(v^a)^x, so c goes into the rational part, b into z
      // and a into w. For 2^(3*x - y + 2) that gives the rational part 4, z = 1/2 and w = 8.
      auto rc = rational_pow_checked(*v, f->c.numerator().to_i64());
      if (!rc) return std::unexpected(rc.error());
      auto rz = rational_pow_checked(*v, f->b);
      if (!rz) return std::unexpected(rz.error());
      auto rw = rational_pow_checked(*v, f->a);
      if (!rw) return std::unexpected(rw.error());
      out.rational = qf_constant(*rc);
      out.z = std::move(*rz);
      out.w = std::move(*rw);
      return out;
    }
    case NodeKind::Func: {
      const std::span<const ExprId> args = pool.args(e);
      return from_function(pool, pool.func_name(e), args, x, y);
    }
    default:
      return std::unexpected(
          qf_unsupported(fmt::format("unsupported node {} in {}", fmt_node_debug(pool, e), fmt_expr(pool, e))));
  }
}

// --- Shift quotients -------------------------------------------------------------------------

std::expected<QxyFrac, TermRefusal> gamma_shift_ratio(const QxPoly& l, std::int64_t s) {
  // For s = 2 the result is L·(L+1), and for s = -2 it is 1/((L-1)·(L-2)). The range check comes
  // before the loops because each unit of shift costs one polynomial multiplication, and it also
  // keeps -s from overflowing.
  if (s == 0) return QxyFrac::one();
  if (s > kHoloMaxGammaShift || s < -kHoloMaxGammaShift)
    return std::unexpected(qf_limit(fmt::format("gamma argument shift {} exceeds the supported limit of 512", s)));
  auto plus = [&](std::int64_t i) {
    QxPoly li = l;
    // A zero L may have no coefficients at all, so a slot for the constant term is made before i
    // is added to it.
    if (li.c.empty()) li.c.resize(1);
    li.c[0] = QxFrac::add(li.c[0], QxFrac::from_rational(BigRat::from_i64(i)));
    return QxPoly::trim(std::move(li));
  };
  QxPoly prod = QxPoly::one();
  if (s > 0) {
    for (std::int64_t i = 0; i < s; ++i) prod = QxPoly::mul(prod, plus(i));
    return QxyFrac::reduce(std::move(prod), QxPoly::one());
  }
  // The falling product starts at L-1, not at L, since Γ(L) = (L-1)·Γ(L-1).
  for (std::int64_t i = 1; i <= -s; ++i) prod = QxPoly::mul(prod, plus(-i));
  return QxyFrac::reduce(QxPoly::one(), std::move(prod));
}

namespace {

// ratio · Γ-quotient^e for every gamma factor, the shift of each being `shift_of(factor)`.
template <class ShiftOf>
std::expected<QxyFrac, TermRefusal> qf_apply_gamma(QxyFrac ratio, const HyperTerm& t, ShiftOf shift_of) {
  for (const GammaFactor& g : t.gamma_factors) {
    auto sh = shift_of(g);
    if (!sh) return std::unexpected(sh.error());
    // A non-zero shift from the two callers below means that the argument really contains the
    // shifted index. No factor L+i is then the zero polynomial, so the quotient can be inverted
    // for a negative exponent.
    auto q = gamma_shift_ratio(GammaFactor::argument(g), *sh);
    if (!q) return std::unexpected(q.error());
    // Γ(L + s)^e / Γ(L)^e has degree |s|·|e| in y; exponents of nested powers multiply, so the
    // power is bounded in size and formed one checked multiplication at a time.
    const std::uint64_t e = g.e < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(g.e)) : g.e;
    // The magnitude is formed as -(s+1)+1, so that not even the smallest 64-bit value would
    // overflow on negation.
    const std::uint64_t s = *sh < 0 ? static_cast<std::uint64_t>(-(*sh + 1)) + 1 : static_cast<std::uint64_t>(*sh);
    // Dividing the limit by e avoids an overflow in s*e. A shift of 512 passes with e = 128, since
    // 65536/128 = 512, and is refused with e = 129, where the quotient is 508.
    if (e > 1 && s > kHoloMaxGammaPowerDegree / e)
      return std::unexpected(qf_limit(fmt::format(
          "a gamma factor raised to the power {} shifts by {}, a quotient of degree above the supported {}", g.e, *sh,
          kHoloMaxGammaPowerDegree)));
    QxyFrac base = *q;
    if (g.e < 0) base = QxyFrac::reduce(base.den, base.num);
    for (std::uint64_t i = 0; i < e; ++i) {
      // Polled before each multiplication because the ratio grows with every step. A stop is
      // reported to the caller as an exceeded limit.
      if (!checkpoint_or_park()) return std::unexpected(qf_limit("the term analysis was stopped by the budget"));
      ratio = QxyFrac::mul(ratio, base);
    }
  }
  return ratio;
}

}  // namespace

// Raising y by one multiplies z^y by z, leaves w^x unchanged and moves each gamma argument by its
// b. A vanishing rational part is refused first, because the quotient divides by it.
std::expected<QxyFrac, TermRefusal> HyperTerm::k_ratio(const HyperTerm& t) {
  if (t.rational.is_zero()) return std::unexpected(qf_unsupported("term vanishes identically"));
  auto r = QxyFrac::div(QxyFrac::shift_y(t.rational, 1), t.rational);
  QxyFrac ratio = QxyFrac::mul(*r, qf_constant(t.z));
  return qf_apply_gamma(std::move(ratio), t, [](const GammaFactor& g) -> std::expected<std::int64_t, TermRefusal> {
    return g.b;
  });
}

// The counterpart of k_ratio in x: z^y cancels, w^x contributes w^s, and each gamma argument moves
// by s*a. A shift of 0 returns 1 before the test for a vanishing term.
std::expected<QxyFrac, TermRefusal> HyperTerm::n_shift_ratio(const HyperTerm& t, std::int64_t s) {
  if (s == 0) return QxyFrac::one();
  if (t.rational.is_zero()) return std::unexpected(qf_unsupported("term vanishes identically"));
  const QxyFrac shifted = QxyFrac::reduce(QxPoly::shift_x(t.rational.num, s), QxPoly::shift_x(t.rational.den, s));
  auto r = QxyFrac::div(shifted, t.rational);
  // The exponent limit applies even when w is 1, so |s| above 1024 is refused for every term.
  auto ws = rational_pow_checked(t.w, s);
  if (!ws) return std::unexpected(ws.error());
  QxyFrac ratio = QxyFrac::mul(*r, qf_constant(*ws));
  return qf_apply_gamma(std::move(ratio), t, [s](const GammaFactor& g) -> std::expected<std::int64_t, TermRefusal> {
    std::int64_t sh;
    if (__builtin_mul_overflow(s, g.a, &sh)) return std::unexpected(qf_limit("gamma shift overflow"));
    return sh;
  });
}

std::string affine_n_display(std::int64_t p, std::int64_t c) {
  if (p == 0) return std::to_string(c);
  std::string out = p == 1 ? std::string("n") : std::to_string(p) + "*n";
  if (c > 0) out += " + " + std::to_string(c);
  // INT64_MIN has no positive counterpart in 64 bits, so its digits are written out instead of
  // negating it.
  if (c < 0) out += " - " + (c == INT64_MIN ? std::string("9223372036854775808") : std::to_string(-c));
  return out;
}

// --- Builders --------------------------------------------------------------------------------

ExprId QxFrac::to_expr(const ExprPool& pool, ExprId v, const QxFrac& a) {
  // A denominator of exactly 1 is left out, and any other one is written as a factor with exponent
  // -1. The calls carry the namespace because the tower classes have static members with names
  // such as mul and pow, which would hide the free functions.
  const ExprId n = rat_poly_to_expr(pool, v, a.num.span());
  if (a.den.size() == 1 && a.den[0].is_one()) return n;
  return talvoro::mul(pool, {n, talvoro::pow(pool, rat_poly_to_expr(pool, v, a.den.span()), qf_minus_one(pool))});
}

ExprId QxPoly::to_expr(const ExprPool& pool, ExprId x, ExprId y, const QxPoly& a) {
  IdList terms;
  for (std::size_t i = 0; i < a.c.size(); ++i) {
    if (a.c[i].is_zero()) continue;
    const ExprId c = QxFrac::to_expr(pool, x, a.c[i]);
    if (i == 0) terms.push_back(c);
    else if (i == 1) terms.push_back(talvoro::mul(pool, {c, y}));
    else terms.push_back(talvoro::mul(pool, {c, talvoro::pow(pool, y, expr_from_i64(pool, static_cast<std::int64_t>(i)))}));
  }
  // The zero polynomial yields no terms and becomes the integer 0, while a single term is returned
  // bare, without a sum around it.
  if (terms.empty()) return expr_from_i64(pool, 0);
  if (terms.size() == 1) return terms[0];
  return talvoro::add(pool, std::move(terms));
}

ExprId QxyFrac::to_expr(const ExprPool& pool, ExprId x, ExprId y, const QxyFrac& f) {
  const ExprId n = QxPoly::to_expr(pool, x, y, f.num);
  // Only a denominator equal to 1 is dropped. Another constant, or one in x alone, still appears
  // as a reciprocal factor.
  if (QxPoly::degree(f.den) == 0 && QxPoly::coeff(f.den, 0) == QxFrac::one()) return n;
  return talvoro::mul(pool, {n, talvoro::pow(pool, QxPoly::to_expr(pool, x, y, f.den), qf_minus_one(pool))});
}

}  // namespace talvoro
