/*
 * Turns the integer radicals of an expression into one algebraic generator α, converts expressions
 * in x into polynomials or fractions over Q(α), and writes such results back in the radicals.
 * Control runs from collecting the generator, through its minimal polynomial and radical images,
 * to the field context that the converters take together with those images. A field element is a
 * list of rational coefficients of the powers of α, lowest first, so it has a meaning only next to
 * the generator it was built with. The way back therefore needs the same generator, or the same
 * radical node in the square root variants.
 */
#include "risch/algebraic_generator.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <absl/container/flat_hash_set.h>
#include <gmp.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "integrate/build.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

std::optional<BigRat> rational_sqrt_exact(const BigRat& q) {
  if (q.sign() < 0) return std::nullopt;
  // The test looks at the stored numerator and denominator one by one, so q has to be in lowest
  // terms: 8/2 would fail here although it equals 4. Zero passes as 0/1 and gives 0.
  if (!mpz_perfect_square_p(mpq_numref(q.get())) || !mpz_perfect_square_p(mpq_denref(q.get()))) return std::nullopt;
  BigRat r;
  mpz_sqrt(mpq_numref(r.get()), mpq_numref(q.get()));
  mpz_sqrt(mpq_denref(r.get()), mpq_denref(q.get()));
  // The two roots were written straight into the parts of r, and GMP's rational functions expect
  // canonical form after such writes. For q = 9/4 the parts are 3 and 2.
  mpq_canonicalize(r.get());
  return r;
}

}  // namespace talvoro

// --- Generators of the integer radicals ----------------------------------------------------------

namespace talvoro {

namespace {

using integ::is_fn1;

// An Integer outside the 64-bit range gives none, just like a node of another kind, so callers
// treat huge radicands and exponents as unsupported. The kind is tested first because the value is
// read as an Integer.
std::optional<std::int64_t> agen_small_int(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (!v.fits_i64()) return std::nullopt;
  return v.to_i64();
}

// i^m for i >= 1 by squaring, none on overflow.
std::optional<std::int64_t> agen_ipow(std::int64_t i, std::uint32_t m) {
  // At the top of the loop r·b^e equals i^m, and the loop ends once the bits of e are used up.
  std::int64_t r = 1, b = i;
  std::uint32_t e = m;
  while (true) {
    if (e & 1u) {
      if (__builtin_mul_overflow(r, b, &r)) return std::nullopt;
    }
    e >>= 1;
    // Leaving before the next squaring matters for results that barely fit: for 2^32 the last b is
    // 2^32 itself, and squaring it once more would overflow and refuse a valid result.
    if (e == 0) break;
    if (__builtin_mul_overflow(b, b, &b)) return std::nullopt;
  }
  return r;
}

// u is a d-th power for some divisor d > 1 of m (u > 1): then u^(1/m) lies in a smaller field.
bool agen_power_of_divisor(std::int64_t u, std::uint32_t m) {
  // With u = 4 and m = 4 the divisor d = 2 matches, since 4 = 2^2: 4^(1/4) is √2, and x^4 − 4
  // splits into (x^2 − 2)(x^2 + 2), so it could not serve as a minimal polynomial.
  for (std::uint32_t d = 2; d <= m; ++d)
    if (m % d == 0 && is_perfect_power(u, d)) return true;
  return false;
}

// Collects the integer radicals of one expression in walk order. Square roots written as sqrt go
// to one list, cbrt and powers with exponent 1/m to the other, so 2^(1/2) is a Root with m = 2 and
// not an entry of sqrts. The pool is held by reference and must outlive the walk.
struct AgenGather {
  const ExprPool& pool;
  std::vector<std::pair<std::int64_t, ExprId>> sqrts;
  struct Root {
    std::int64_t u;
    std::uint32_t m;
    ExprId node;
  };
  std::vector<Root> roots;
  absl::flat_hash_set<ExprId> seen;

  void visit(ExprId e) {
    // Nodes can be shared between subexpressions; visiting each id once keeps the walk linear in
    // distinct nodes and records a shared radical once.
    if (!seen.insert(e).second) return;
    switch (pool.kind(e)) {
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e)) visit(c);
        return;
      case NodeKind::Pow: {
        const ExprId b = pool.pow_base(e), k = pool.pow_exp(e);
        auto g = agen_small_int(pool, b);
        if (g && pool.kind(k) == NodeKind::Rational) {
          const BigRat& r = pool.rational(k);
          const BigInt n = r.numerator(), d = r.denominator();
          // Only exponents of the exact form 1/m count. 2^(2/3) has numerator 2, so it falls
          // through to the visits of base and exponent and adds no root. The bound on the
          // denominator makes the cast to 32 bits exact.
          if (n.fits_i64() && n.to_i64() == 1 && d.fits_i64() && d.to_i64() >= 2 && d.to_i64() < (std::int64_t{1} << 32) &&
              *g > 1 && !is_perfect_power(*g, static_cast<std::uint32_t>(d.to_i64()))) {
            roots.push_back({*g, static_cast<std::uint32_t>(d.to_i64()), e});
            return;
          }
        }
        visit(b);
        visit(k);
        return;
      }
      case NodeKind::Func: {
        if (pool.arity(e) != 1) return;
        const ExprId a = pool.args(e)[0];
        if (is_fn1(pool, e, "sqrt")) {
          if (auto m = agen_small_int(pool, a); m && *m > 1 && !is_perfect_square(*m)) sqrts.push_back({*m, e});
          // The return is taken whether or not a radical was recorded, so the argument is not
          // searched: in sqrt(2 + sqrt(3)) neither root is collected.
          return;
        }
        if (is_fn1(pool, e, "cbrt")) {
          if (auto m = agen_small_int(pool, a); m && *m > 1 && !is_perfect_power(*m, 3)) roots.push_back({*m, 3, e});
          return;
        }
        visit(a);
        return;
      }
      default: return;
    }
  }
};

RatUniPoly agen_q(std::int64_t n, std::int64_t d = 1) { return RatUniPoly::constant(BigRat::from_i64(n, d)); }

// c^e in K by squaring, one cancellation poll and budget tick per product; none when stopped.
std::optional<RatUniPoly> agen_elem_pow(const NfCtx& k, const RatUniPoly& c, std::uint64_t e) {
  // The product r·b^e stays equal to c^e through the loop; e = 0 gives the field's 1 without any
  // budget tick.
  RatUniPoly r = nf_from_i64(k, 1), b = c;
  while (e != 0) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    if (e & 1u) r = nf_mul(k, r, b);
    e >>= 1;
    // The square is skipped after the last bit, since field products are costly and this one would
    // not be used.
    if (e != 0) b = nf_mul(k, b, b);
  }
  return r;
}

std::optional<std::int64_t> agen_pow_exponent(const ExprPool& pool, ExprId k) {
  auto n = agen_small_int(pool, k);
  // The open range of ±2^32 lets callers negate the exponent and narrow its magnitude to 32 bits
  // without loss.
  if (!n || *n <= -(std::int64_t{1} << 32) || *n >= (std::int64_t{1} << 32)) return std::nullopt;
  return n;
}

// Matches by node id, not by value. The returned pointer refers into the caller's vector and holds
// only while that vector is unchanged.
const RadicalImage* agen_image_of(const std::vector<RadicalImage>& images, ExprId e) {
  for (const RadicalImage& im : images)
    if (im.node == e) return &im;
  return nullptr;
}

// Integers must fit 64 bits, while a Rational is taken at its full size. Anything else is not a
// constant here, radicals included, which the converters look up among the images first.
std::optional<RatUniPoly> agen_constant(const ExprPool& pool, const NfCtx& k, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) {
    auto v = agen_small_int(pool, e);
    if (!v) return std::nullopt;
    return nf_reduce(k, agen_q(*v));
  }
  if (pool.kind(e) == NodeKind::Rational) return nf_reduce(k, RatUniPoly::constant(pool.rational(e)));
  return std::nullopt;
}

// Trimming reduces a zero constant to the zero polynomial, so the degree tests before negative
// powers can recognise it.
NfPoly agen_const_poly(RatUniPoly c) { return nfpoly_trim(NfPoly{std::move(c)}); }

// Walks the expression bottom up and builds numerator and denominator side by side without
// reducing them. The first none from a subexpression ends the whole conversion. The members are
// references, so the converter must not outlive its arguments.
struct AgenFractionConv {
  const ExprPool& pool;
  ExprId x;
  const std::vector<RadicalImage>& images;
  const NfCtx& k;

  std::optional<NfFraction> conv(ExprId e) {
    const NfPoly one{nf_from_i64(k, 1)};
    // Coefficients of x are stored lowest first, so the pair 0, 1 is x itself.
    if (e == x) return NfFraction{NfPoly{RatUniPoly{}, nf_from_i64(k, 1)}, one};
    // Images are looked up before the switch because a radical node is a Func or a Pow with a
    // fractional exponent, and the switch refuses both.
    if (const RadicalImage* im = agen_image_of(images, e)) return NfFraction{agen_const_poly(im->elem), one};
    switch (pool.kind(e)) {
      case NodeKind::Integer:
      case NodeKind::Rational: {
        auto c = agen_constant(pool, k, e);
        if (!c) return std::nullopt;
        return NfFraction{agen_const_poly(std::move(*c)), one};
      }
      case NodeKind::Add: {
        // The sum starts at 0/1 and denominators are multiplied, not merged: 1/x + 1/x becomes
        // 2x/x^2.
        NfFraction acc{NfPoly{}, one};
        for (ExprId c : pool.args(e)) {
          auto t = conv(c);
          if (!t) return std::nullopt;
          acc = nf_fraction_add(k, acc, *t);
        }
        return acc;
      }
      case NodeKind::Mul: {
        NfFraction acc{one, one};
        for (ExprId c : pool.args(e)) {
          auto t = conv(c);
          if (!t) return std::nullopt;
          acc.num = nfpoly_mul(k, acc.num, t->num);
          acc.den = nfpoly_mul(k, acc.den, t->den);
        }
        return acc;
      }
      case NodeKind::Pow: {
        auto n = agen_pow_exponent(pool, pool.pow_exp(e));
        if (!n) return std::nullopt;
        auto b = conv(pool.pow_base(e));
        if (!b) return std::nullopt;
        const auto m = static_cast<std::uint32_t>(*n < 0 ? -*n : *n);
        // A negative power swaps numerator and denominator below, so a zero numerator would end up
        // as the denominator.
        if (*n < 0 && nfpoly_degree(b->num) < 0) return std::nullopt;
        auto pn = nfpoly_pow(k, b->num, m);
        auto pd = nfpoly_pow(k, b->den, m);
        if (!pn || !pd) return std::nullopt;
        if (*n < 0) return NfFraction{std::move(*pd), std::move(*pn)};
        return NfFraction{std::move(*pn), std::move(*pd)};
      }
      default: return std::nullopt;
    }
  }
};

// The same walk as AgenFractionConv, but with no denominator to carry, so a division must be
// possible inside K itself. Thus 1/x gives none here while the fraction converter accepts it.
struct AgenPolyConv {
  const ExprPool& pool;
  ExprId x;
  const std::vector<RadicalImage>& images;
  const NfCtx& k;

  std::optional<NfPoly> conv(ExprId e) {
    if (e == x) return NfPoly{RatUniPoly{}, nf_from_i64(k, 1)};
    if (const RadicalImage* im = agen_image_of(images, e)) return agen_const_poly(im->elem);
    switch (pool.kind(e)) {
      case NodeKind::Integer:
      case NodeKind::Rational: {
        auto c = agen_constant(pool, k, e);
        if (!c) return std::nullopt;
        return agen_const_poly(std::move(*c));
      }
      case NodeKind::Add: {
        NfPoly acc;
        for (ExprId c : pool.args(e)) {
          auto t = conv(c);
          if (!t) return std::nullopt;
          acc = nfpoly_add(k, acc, *t);
        }
        return acc;
      }
      case NodeKind::Mul: {
        NfPoly acc{nf_from_i64(k, 1)};
        for (ExprId c : pool.args(e)) {
          auto t = conv(c);
          if (!t) return std::nullopt;
          acc = nfpoly_mul(k, acc, *t);
        }
        return acc;
      }
      case NodeKind::Pow: {
        auto n = agen_pow_exponent(pool, pool.pow_exp(e));
        if (!n) return std::nullopt;
        auto b = conv(pool.pow_base(e));
        if (!b) return std::nullopt;
        if (*n >= 0) return nfpoly_pow(k, *b, static_cast<std::uint32_t>(*n));
        // The degree must be exactly 0: a base containing x has no polynomial inverse, and the
        // zero polynomial has a negative degree.
        if (nfpoly_degree(*b) != 0) return std::nullopt;
        auto inv = nf_inv(k, (*b)[0]);
        if (!inv) return std::nullopt;
        // The inverse is raised to the magnitude of the exponent: with α = √2, (√2)^(-3) becomes
        // (α/2)^3 = α/4.
        auto p = agen_elem_pow(k, *inv, static_cast<std::uint64_t>(-*n));
        if (!p) return std::nullopt;
        return agen_const_poly(std::move(*p));
      }
      default: return std::nullopt;
    }
  }
};

// Drops literal zeros and builds an Add only for two or more remaining terms; with nothing left
// the sum is the Integer 0.
ExprId agen_sum(const ExprPool& pool, const IdList& parts) {
  IdList kept;
  for (ExprId p : parts)
    if (!(pool.kind(p) == NodeKind::Integer && pool.integer(p).is_zero())) kept.push_back(p);
  if (kept.empty()) return expr_from_i64(pool, 0);
  if (kept.size() == 1) return kept[0];
  return add(pool, kept);
}

// c·T: T for c = 1, the Integer 0 for c = 0, else Mul(c, T).
ExprId agen_scaled(const ExprPool& pool, const BigRat& c, ExprId t) {
  if (c.sign() == 0) return expr_from_i64(pool, 0);
  if (c.is_one()) return t;
  return mul(pool, {rational_to_expr(pool, c), t});
}

// Elements may be stored shorter than the degree of the field, so an index past the end reads as
// zero.
BigRat agen_coeff(const RatUniPoly& c, std::size_t i) { return i < c.size() ? c[i] : BigRat(); }

bool agen_elem_zero(const RatUniPoly& c) { return nf_is_zero(c); }

// Builds the terms from the lowest power up. The callback decides how an element of K is written,
// which lets the general and the square root variants share this code.
ExprId agen_poly_to_expr(const ExprPool& pool, const NfPoly& p, ExprId x,
                         const std::function<ExprId(const RatUniPoly&)>& elem) {
  IdList terms;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (agen_elem_zero(p[i])) continue;
    const ExprId ki = elem(p[i]);
    // A coefficient that prints as 1 is left out of the product, giving x^2 and not 1·x^2.
    const bool unit = pool.kind(ki) == NodeKind::Integer && pool.integer(ki).is_one();
    if (i == 0) terms.push_back(ki);
    else {
      const ExprId xi = i == 1 ? x : pow(pool, x, expr_from_i64(pool, static_cast<std::int64_t>(i)));
      terms.push_back(unit ? xi : mul(pool, {ki, xi}));
    }
  }
  return agen_sum(pool, terms);
}

// A constant other than 1, such as 2, does not count, so the callers still write it as a factor to
// the power −1. The constant is trimmed first because stored zeros at the top would hide a plain
// 1.
bool agen_den_is_one(const NfPoly& d) {
  if (nfpoly_degree(d) >= 1) return false;
  if (d.empty()) return true;
  const RatUniPoly c = qpoly_trim(d[0]);
  return c.size() == 1 && c[0].is_one();
}

}  // namespace

bool is_perfect_square(std::int64_t v) {
  if (v < 0) return false;
  // The floating root can be off by one for large v, as a double holds 53 bits, so it only picks
  // the candidates s − 1, s and s + 1, which are then squared exactly. For 49 the candidates are
  // 6, 7 and 8; for 0 the candidate −1 is skipped and 0 matches.
  const double r = std::sqrt(static_cast<double>(v));
  std::int64_t s = std::isnan(r) ? 0 : r >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(r);
  for (std::int64_t i = s - 1; i <= s + 1; ++i) {
    if (i < 0) continue;
    std::int64_t sq;
    if (!__builtin_mul_overflow(i, i, &sq) && sq == v) return true;
    if (i == INT64_MAX) break;
  }
  return false;
}

bool is_perfect_power(std::int64_t v, std::uint32_t m) {
  if (m == 0) return false;
  // The rounded root is only a guess, and agen_ipow decides exactly. For v = 125 and m = 3 the
  // candidates are 4, 5 and 6, and 5 matches. Candidates start at 1, so zero and negative v never
  // match.
  const double r = std::round(std::pow(static_cast<double>(v), 1.0 / m));
  std::int64_t s = std::isnan(r) ? 0 : r >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(r);
  for (std::int64_t i = s - 1; i <= s + 1; ++i) {
    if (i >= 1) {
      auto p = agen_ipow(i, m);
      if (p && *p == v) return true;
    }
    if (i == INT64_MAX) break;
  }
  return false;
}

// Unlike the gatherer, this walk keeps no set of visited nodes, so a shared square root is
// appended once per occurrence, and it enters functions with several arguments.
void collect_sqrt_radicands(const ExprPool& pool, ExprId e, std::vector<std::pair<std::int64_t, ExprId>>& out) {
  switch (pool.kind(e)) {
    case NodeKind::Add:
    case NodeKind::Mul:
    case NodeKind::Pow:
      for (ExprId c : pool.args(e)) collect_sqrt_radicands(pool, c, out);
      return;
    case NodeKind::Func:
      if (is_fn1(pool, e, "sqrt")) {
        if (auto d = agen_small_int(pool, pool.args(e)[0]); d && *d > 1 && !is_perfect_square(*d)) out.push_back({*d, e});
        return;
      }
      for (ExprId c : pool.args(e)) collect_sqrt_radicands(pool, c, out);
      return;
    default: return;
  }
}

std::optional<AlgebraicGenerator> collect_integer_radicals(const ExprPool& pool, ExprId e) {
  AgenGather g{pool, {}, {}, {}};
  g.visit(e);
  // Duplicates are judged by radicand, and for roots by radicand and index together, so cbrt(2)
  // and 2^(1/3) count as one root and the node met first is kept.
  std::vector<std::pair<std::int64_t, ExprId>> sq;
  for (auto& s : g.sqrts)
    if (std::none_of(sq.begin(), sq.end(), [&](const auto& t) { return t.first == s.first; })) sq.push_back(s);
  std::vector<AgenGather::Root> rt;
  for (auto& r : g.roots)
    if (std::none_of(rt.begin(), rt.end(), [&](const auto& t) { return t.u == r.u && t.m == r.m; })) rt.push_back(r);
  if (sq.size() == 1 && rt.empty()) return AlgebraicGenerator{AlgebraicGenerator::Sqrt{sq[0].second, sq[0].first}};
  if (sq.size() == 2 && rt.empty()) {
    // The result holds references into sq. Sorting by radicand gives p < q, which SqrtSum promises
    // and which keeps p − q away from zero in generator_minpoly.
    auto [a, b] = std::minmax(sq[0], sq[1], [](const auto& l, const auto& r) { return l.first < r.first; });
    const std::int64_t p = a.first, q = b.first;
    std::int64_t pq, s, d2;
    // √p·√q rational (√2 with √8) makes the field Q(√p), which this generator does not describe.
    if (__builtin_mul_overflow(p, q, &pq) || is_perfect_square(pq)) return std::nullopt;
    // The sums and products computed here are thrown away. They repeat the sizes of 2(p + q), (p −
    // q)^2, 3p + q and p + 3q, which generator_minpoly later computes in plain 64-bit arithmetic
    // without checks; a new term there needs its bound added here.
    if (__builtin_add_overflow(p, q, &s) || __builtin_mul_overflow(s, 2, &s)) return std::nullopt;
    if (__builtin_mul_overflow(q - p, q - p, &d2)) return std::nullopt;
    std::int64_t t1, t2;
    if (__builtin_mul_overflow(p, 3, &t1) || __builtin_add_overflow(t1, q, &t1) || __builtin_mul_overflow(q, 3, &t2) ||
        __builtin_add_overflow(t2, p, &t2))
      return std::nullopt;
    return AlgebraicGenerator{AlgebraicGenerator::SqrtSum{a.second, b.second, p, q}};
  }
  if (sq.empty() && rt.size() == 1) {
    // The gatherer has ruled out u being a perfect m-th power; this also rules out the smaller
    // divisors, as in 4^(1/4).
    if (agen_power_of_divisor(rt[0].u, rt[0].m)) return std::nullopt;
    return AlgebraicGenerator{AlgebraicGenerator::NthRoot{rt[0].m, rt[0].node, rt[0].u}};
  }
  return std::nullopt;
}

GeneratorField generator_minpoly(const AlgebraicGenerator& g) {
  GeneratorField out;
  if (auto* s = std::get_if<AlgebraicGenerator::Sqrt>(&g.value)) {
    out.minpoly = RatUniPoly::from_i64s({-s->d, 0, 1});
    out.images.push_back({s->radical, RatUniPoly::from_i64s({0, 1})});
  } else if (auto* ss = std::get_if<AlgebraicGenerator::SqrtSum>(&g.value)) {
    const std::int64_t p = ss->p, q = ss->q;
    // Equal radicands would make the denominator 2(p − q) below zero.
    if (p == q) fatal("SqrtSum generator with equal radicands");
    // Squaring α^2 − (p + q) = 2√(pq) gives this polynomial. For p = 2 and q = 3 it is x^4 − 10x^2
    // + 1.
    out.minpoly = RatUniPoly::from_i64s({(p - q) * (p - q), 0, -2 * (p + q), 0, 1});
    // From α^3 = (p + 3q)√p + (3p + q)√q, subtracting (3p + q)α leaves 2(q − p)√p, and subtracting
    // (p + 3q)α leaves 2(p − q)√q. For p = 2 and q = 3 this gives √2 = (α^3 − 9α)/2 and √3 = (11α
    // − α^3)/2.
    const std::int64_t den = 2 * (p - q);
    out.images.push_back(
        {ss->sqrt_p, qpoly_trim(RatUniPoly(std::vector<BigRat>{BigRat(), BigRat::from_i64(3 * p + q, den), BigRat(),
                                                               BigRat::from_i64(-1, den)}))});
    out.images.push_back(
        {ss->sqrt_q, qpoly_trim(RatUniPoly(std::vector<BigRat>{BigRat(), BigRat::from_i64(-(p + 3 * q), den), BigRat(),
                                                               BigRat::from_i64(1, den)}))});
  } else {
    const auto& r = std::get<AlgebraicGenerator::NthRoot>(g.value);
    // The polynomial x^n − u is stored densely, so its memory grows with the root index. Since n
    // is at least 2, a[1] below exists, and the radical is α itself.
    std::vector<BigRat> m(r.n + 1);
    m[0] = BigRat::from_i64(-r.u);
    m[r.n] = BigRat::from_i64(1);
    out.minpoly = RatUniPoly(std::move(m));
    std::vector<BigRat> a(r.n);
    a[1] = BigRat::from_i64(1);
    out.images.push_back({r.radical, qpoly_trim(RatUniPoly(std::move(a)))});
  }
  return out;
}

std::optional<NfCtx> generator_field(const GeneratorField& gf) { return nf_ctx_new(gf.minpoly); }

NfFraction nf_fraction_add(const NfCtx& k, const NfFraction& a, const NfFraction& b) {
  return NfFraction{nfpoly_add(k, nfpoly_mul(k, a.num, b.den), nfpoly_mul(k, b.num, a.den)), nfpoly_mul(k, a.den, b.den)};
}

std::optional<NfFraction> expr_to_nfpoly(const ExprPool& pool, ExprId e, ExprId x, const std::vector<RadicalImage>& images,
                                         const NfCtx& k) {
  AgenFractionConv c{pool, x, images, k};
  return c.conv(e);
}

std::optional<NfPoly> expr_to_generator_nfpoly(const ExprPool& pool, ExprId e, ExprId x,
                                               const std::vector<RadicalImage>& images, const NfCtx& k) {
  AgenPolyConv c{pool, x, images, k};
  return c.conv(e);
}

std::optional<NfPoly> expr_to_sqrt_nfpoly(const ExprPool& pool, ExprId e, ExprId x, ExprId alpha, const NfCtx& k) {
  // The radical is α itself, coefficients 0 and 1, so k must be the field whose minimal polynomial
  // is that of this very square root.
  const std::vector<RadicalImage> im{{alpha, RatUniPoly::from_i64s({0, 1})}};
  return expr_to_generator_nfpoly(pool, e, x, im, k);
}

std::optional<NfFraction> expr_to_sqrt_nf_fraction(const ExprPool& pool, ExprId e, ExprId x, ExprId alpha,
                                                   const NfCtx& k) {
  const std::vector<RadicalImage> im{{alpha, RatUniPoly::from_i64s({0, 1})}};
  return expr_to_nfpoly(pool, e, x, im, k);
}

// Reads only the coefficients of 1 and α, so c must already be reduced modulo the quadratic
// minimal polynomial.
ExprId sqrt_elem_closed_form(const ExprPool& pool, const RatUniPoly& c, ExprId r) {
  return agen_sum(pool, {rational_to_expr(pool, agen_coeff(c, 0)), agen_scaled(pool, agen_coeff(c, 1), r)});
}

ExprId nf_elem_closed_form(const ExprPool& pool, const RatUniPoly& c, const AlgebraicGenerator& g) {
  if (auto* s = std::get_if<AlgebraicGenerator::Sqrt>(&g.value)) return sqrt_elem_closed_form(pool, c, s->radical);
  if (auto* ss = std::get_if<AlgebraicGenerator::SqrtSum>(&g.value)) {
    const BigRat p = BigRat::from_i64(ss->p), q = BigRat::from_i64(ss->q);
    const BigRat c0 = agen_coeff(c, 0), c1 = agen_coeff(c, 1), c2 = agen_coeff(c, 2), c3 = agen_coeff(c, 3);
    // Expands the powers of α: α^2 = (p + q) + 2√p√q, and α^3 = (p + 3q)√p + (3p + q)√q. It undoes
    // the images of generator_minpoly: for p = 2 and q = 3 the element (α^3 − 9α)/2 gives kp =
    // −9/2 + 11/2 = 1 and kq = −9/2 + 9/2 = 0, which is √2.
    const BigRat k0 = c0 + (p + q) * c2;
    const BigRat kp = c1 + (p + q * BigRat::from_i64(3)) * c3;
    const BigRat kq = c1 + (p * BigRat::from_i64(3) + q) * c3;
    const BigRat kpq = BigRat::from_i64(2) * c2;
    return agen_sum(pool, {rational_to_expr(pool, k0), agen_scaled(pool, kp, ss->sqrt_p), agen_scaled(pool, kq, ss->sqrt_q),
                           agen_scaled(pool, kpq, mul(pool, {ss->sqrt_p, ss->sqrt_q}))});
  }
  // For a single root the powers of α are the powers of the radical node, so the coefficients are
  // used unchanged.
  const auto& r = std::get<AlgebraicGenerator::NthRoot>(g.value);
  IdList parts;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i].sign() == 0) continue;
    if (i == 0) parts.push_back(rational_to_expr(pool, c[0]));
    else
      parts.push_back(
          agen_scaled(pool, c[i], i == 1 ? r.radical : pow(pool, r.radical, expr_from_i64(pool, static_cast<std::int64_t>(i)))));
  }
  return agen_sum(pool, parts);
}

ExprId nfpoly_to_expr(const ExprPool& pool, const NfPoly& p, ExprId x, const AlgebraicGenerator& g) {
  return agen_poly_to_expr(pool, p, x, [&](const RatUniPoly& c) { return nf_elem_closed_form(pool, c, g); });
}

// The quotient is written as given, with no common factor removed; a denominator of 1 is left out
// altogether.
ExprId nf_fraction_to_expr(const ExprPool& pool, const NfPoly& n, const NfPoly& d, ExprId x, const AlgebraicGenerator& g) {
  const ExprId ne = nfpoly_to_expr(pool, n, x, g);
  if (agen_den_is_one(d)) return ne;
  return mul(pool, {ne, pow(pool, nfpoly_to_expr(pool, d, x, g), expr_from_i64(pool, -1))});
}

ExprId sqrt_nfpoly_to_expr(const ExprPool& pool, const NfPoly& p, ExprId x, ExprId alpha) {
  return agen_poly_to_expr(pool, p, x, [&](const RatUniPoly& c) { return sqrt_elem_closed_form(pool, c, alpha); });
}

ExprId sqrt_nf_fraction_to_expr(const ExprPool& pool, const NfPoly& n, const NfPoly& d, ExprId x, ExprId alpha) {
  const ExprId ne = sqrt_nfpoly_to_expr(pool, n, x, alpha);
  if (agen_den_is_one(d)) return ne;
  return mul(pool, {ne, pow(pool, sqrt_nfpoly_to_expr(pool, d, x, alpha), expr_from_i64(pool, -1))});
}

}  // namespace talvoro
