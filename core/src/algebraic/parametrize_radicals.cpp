// The single radical of an integrand, and the substitution of a parametrisation of its curve
// y^n = R(x) into the integrand.
//
// The three substitution members share one walk and differ only in what replaces a power
// R^(p/q) of the radicand (the member's power callback) and in how they raise a rewritten base
// to an integer power.
#include <algorithm>

#include "algebraic/parametrize.hpp"
#include "algebraic/subst.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/ratfn.hpp"
#include "risch/algebraic_generator.hpp"

namespace talvoro {

namespace {

using integ::int_node;

// The exponent p/q of a Rational node as 64-bit integers, when both fit.
std::optional<std::pair<std::int64_t, std::int64_t>> radsub_rational_exponent(const ExprPool& pool, ExprId e) {
  // Numerator and denominator are tested separately, since either may exceed 64 bits. An exponent
  // that does not fit is reported as nothing, and radsub_rewrite then gives up.
  const BigRat& r = pool.rational(e);
  if (!mpz_fits_slong_p(mpq_numref(r.get())) || !mpz_fits_slong_p(mpq_denref(r.get()))) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(mpz_get_si(mpq_numref(r.get()))),
                   static_cast<std::int64_t>(mpz_get_si(mpq_denref(r.get())))};
}

// a·b/c as a 64-bit integer when c divides a·b exactly (c > 0) and the quotient fits.
std::optional<std::int64_t> radsub_exact_quotient(std::int64_t a, std::int64_t b, std::int64_t c) {
  // The 128-bit product cannot overflow for 64-bit a and b, and the range test comes after the
  // division, so a product beyond 64 bits is still accepted when its quotient fits. With a = 2, b
  // = 3, c = 2 the result is 3; with b = 1, c = 3 the remainder is 2 and there is none.
  const __int128 prod = static_cast<__int128>(a) * b;
  if (c <= 0 || prod % c != 0) return std::nullopt;
  const __int128 q = prod / c;
  if (q < INT64_MIN || q > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(q);
}

// The polynomial coefficients without zeros at the top.
std::span<const BigRat> radsub_trimmed(std::span<const BigRat> c) {
  // The result is a view into the caller's coefficients, not a copy; an all-zero list gives an
  // empty span.
  std::size_t n = c.size();
  while (n > 0 && c[n - 1].sign() == 0) --n;
  return c.first(n);
}

// Selects the replacement in radsub_power. It also decides whether cbrt is accepted (Param) and
// whether integer powers are spread over factors (EulerScaled).
enum class RadsubMember : std::uint8_t { Euler, EulerScaled, Param };

// Holds what one walk needs. The spans own nothing, so the coefficient storage must outlive the
// walk; fields belonging to another member stay 0 and are not read.
struct RadsubContext {
  RadsubMember member;
  ExprId x;
  std::span<const BigRat> num;
  std::span<const BigRat> den;
  ExprId y = 0;      // Euler: the value of sqrt(R)
  ExprId sigma = 0;  // EulerScaled: sqrt(R) = σ·w
  ExprId w = 0;
  std::int64_t n = 0;  // Param: the index and the parameter
  ExprId s = 0;
  ExprId xt = 0;     // x in the new variable
};

// Replaces base^(p/q), provided base equals R as a rational function and not just in its written
// form. A different radicand gives nothing, which makes the whole substitution fail.
std::optional<ExprId> radsub_power(const ExprPool& pool, const RadsubContext& c, ExprId base, std::int64_t p,
                                   std::int64_t q) {
  if (!equals_radicand(pool, base, c.num, c.den, c.x)) return std::nullopt;
  switch (c.member) {
    case RadsubMember::Euler: {
      // R = y^2, so R^(p/q) = y^(2p/q): exponent 3/2 gives y^3 and −1/2 gives y^(−1), while 1/4
      // has no whole power and is refused.
      auto k = radsub_exact_quotient(2, p, q);
      if (!k) return std::nullopt;
      return pow(pool, c.y, int_node(pool, *k));
    }
    case RadsubMember::EulerScaled: {
      auto k = radsub_exact_quotient(2, p, q);
      if (!k) return std::nullopt;
      const ExprId kn = int_node(pool, *k);
      return mul(pool, {pow(pool, c.sigma, kn), pow(pool, c.w, kn)});
    }
    case RadsubMember::Param: {
      // Here s takes the place of R^(1/n), so R^(p/q) = s^(p·n/q). With n = 6, exponent 2/3 gives
      // s^4; with n = 3, a square root would need s^(3/2) and is refused.
      auto k = radsub_exact_quotient(p, c.n, q);
      if (!k) return std::nullopt;
      return pow(pool, c.s, int_node(pool, *k));
    }
  }
  return std::nullopt;
}

// Rebuilds e bottom-up and gives up as soon as one subterm is refused, so no half-substituted
// expression comes back. On success, x can remain just where a replacement itself contains it.
std::optional<ExprId> radsub_rewrite(const ExprPool& pool, const RadsubContext& c, ExprId e) {
  if (e == c.x) return c.xt;
  if (!occurs_in(pool, e, c.x)) return e;
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul: {
      IdList out;
      for (ExprId a : pool.args(e)) {
        auto r = radsub_rewrite(pool, c, a);
        if (!r) return std::nullopt;
        out.push_back(*r);
      }
      return pool.kind(e) == NodeKind::Add ? add(pool, std::move(out)) : mul(pool, std::move(out));
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      // The base is passed on in its original form because equals_radicand compares it with R as a
      // function of x; rewriting it first would destroy the match.
      if (pool.kind(ex) == NodeKind::Rational) {
        auto pq = radsub_rational_exponent(pool, ex);
        if (!pq) return std::nullopt;
        return radsub_power(pool, c, pool.pow_base(e), pq->first, pq->second);
      }
      // A symbolic exponent, or one that depends on x, is refused here even when the base could be
      // rewritten.
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      auto b = radsub_rewrite(pool, c, pool.pow_base(e));
      if (!b) return std::nullopt;
      if (c.member == RadsubMember::EulerScaled) return distribute_int_power(pool, *b, pool.integer(ex).to_bigint());
      return pow(pool, *b, ex);
    }
    case NodeKind::Func: {
      if (pool.arity(e) != 1) return std::nullopt;
      const std::string_view name = pool.func_name(e);
      if (name == "sqrt") return radsub_power(pool, c, pool.args(e)[0], 1, 2);
      // The Euler members could not use a cube root anyway, since 2·1/3 is not whole.
      if (name == "cbrt" && c.member == RadsubMember::Param) return radsub_power(pool, c, pool.args(e)[0], 1, 3);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Serves as the denominator 1 of a polynomial radicand. It has static storage because the contexts
// keep a span pointing at it.
const BigRat kRadsubOne = BigRat::from_i64(1);

}  // namespace

void collect_radical_pairs(const ExprPool& pool, ExprId e, ExprId x, std::vector<RadicalPair>& out) {
  std::vector<RootOccurrence> found;
  collect_root_occurrences(pool, e, x, false, found);
  // Root indices fit a signed 64-bit integer: the walk records none larger.
  for (const RootOccurrence& r : found) out.push_back(RadicalPair{static_cast<std::int64_t>(r.index), r.radicand});
}

std::optional<RadicalPair> unique_radical(const ExprPool& pool, ExprId e, ExprId x) {
  std::vector<RadicalPair> all;
  collect_radical_pairs(pool, e, x, all);
  std::vector<RadicalPair> distinct;
  for (const RadicalPair& r : all)
    if (std::find(distinct.begin(), distinct.end(), r) == distinct.end()) distinct.push_back(r);
  // Pairs differ if either index or radicand differs, so a square root and a cube root of the same
  // R count as two and give nothing, just as an integrand without radicals does.
  if (distinct.size() != 1) return std::nullopt;
  return distinct[0];
}

std::optional<BigRat> rational_square_root(const BigRat& q) { return rational_sqrt_exact(q); }

// Tests N/M = P/Q by cross-multiplication, so neither fraction has to be in lowest terms: (2x+2)/2
// against (x+1)/1 gives 2x+2 on both sides.
bool equals_radicand(const ExprPool& pool, ExprId u, std::span<const BigRat> num, std::span<const BigRat> den,
                     ExprId x) {
  auto r = expr_to_ratfn(pool, u, x);
  if (!r) return false;
  const RatUniPoly N = qpoly_trim(std::move(r->num)), M = qpoly_trim(std::move(r->den));
  // A constant u is turned down even if R is that same constant.
  if (N.size() <= 1 && M.size() <= 1) return false;
  const RatUniPoly P(std::vector<BigRat>(num.begin(), num.end())), Q(std::vector<BigRat>(den.begin(), den.end()));
  return qpoly_eq(qpoly_trim(qpoly_mul(N, Q)), qpoly_trim(qpoly_mul(P, M)));
}

// Both y and xt must be written in the same new variable, as x and the radical are replaced
// independently. For R = x^2+1, xt = (t^2−1)/(2t) goes with y = (t^2+1)/(2t), since y^2 − xt^2 =
// 1. The result is the rewritten e alone, without the factor dx/dt.
std::optional<ExprId> substitute_euler(const ExprPool& pool, ExprId e, ExprId x, std::span<const BigRat> num, ExprId y,
                                       ExprId xt) {
  RadsubContext c{RadsubMember::Euler, x, radsub_trimmed(num), std::span<const BigRat>(&kRadsubOne, 1)};
  c.y = y;
  c.xt = xt;
  return radsub_rewrite(pool, c, e);
}

std::optional<ExprId> substitute_euler_scaled(const ExprPool& pool, ExprId e, ExprId x, std::span<const BigRat> num,
                                              ExprId sigma, ExprId w, ExprId xt) {
  RadsubContext c{RadsubMember::EulerScaled, x, radsub_trimmed(num), std::span<const BigRat>(&kRadsubOne, 1)};
  c.sigma = sigma;
  c.w = w;
  c.xt = xt;
  return radsub_rewrite(pool, c, e);
}

std::optional<ExprId> substitute_param(const ExprPool& pool, ExprId e, ExprId x, std::span<const BigRat> num,
                                       std::span<const BigRat> den, std::int64_t n, ExprId s, ExprId xs) {
  RadsubContext c{RadsubMember::Param, x, radsub_trimmed(num), radsub_trimmed(den)};
  c.n = n;
  c.s = s;
  c.xt = xs;
  return radsub_rewrite(pool, c, e);
}

// Raises a product factor by factor and multiplies nested integer exponents, so (a^2·b)^3 becomes
// a^6·b^3. radsub_rewrite uses it to keep the powers of σ and w apart.
ExprId distribute_int_power(const ExprPool& pool, ExprId e, const BigInt& n) {
  if (mpz_cmp_ui(n.get(), 1) == 0) return e;
  if (pool.kind(e) == NodeKind::Mul) {
    IdList out;
    for (ExprId f : pool.args(e)) out.push_back(distribute_int_power(pool, f, n));
    return mul(pool, std::move(out));
  }
  if (pool.kind(e) == NodeKind::Pow && pool.kind(pool.pow_exp(e)) == NodeKind::Integer) {
    BigInt m = pool.integer(pool.pow_exp(e)).to_bigint();
    // The exponents are multiplied as big integers, so they cannot overflow.
    mpz_mul(m.get(), m.get(), n.get());
    return pow(pool, pool.pow_base(e), integer_to_expr(pool, std::move(m)));
  }
  return pow(pool, e, integer_to_expr(pool, n));
}

}  // namespace talvoro
