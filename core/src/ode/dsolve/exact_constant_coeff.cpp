// Constant-coefficient linear ODEs whose coefficients are exact rationals: the characteristic
// roots in exact arithmetic, and particular solutions of polynomial–exponential–trigonometric
// forcings by inverting the operator on polynomials.
//
// Roots. The characteristic polynomial p(λ) = Σ c_k·λ^k is searched in exact arithmetic in the
// order of the floating-point search (small rational roots n/d, then monic integer quadratic
// factors λ² + sλ + t with |s|, |t| ≤ 12, deflating after each), so that the basis of the
// usual textbook equations comes out in the same order; what that search leaves is factored
// over the rationals. Every irreducible factor of degree one or two gives its roots exactly: a
// rational root, two real roots (−b ± √Δ)/2 with Δ not a square, or a pair α ± iβ with β = √(−Δ)/2.
// A factor of degree three or more is the one refusal.
//
// Particular solutions. Over ℚ(i), with μ = a + ib, p(D)·(e^(μx)·Q(x)) = e^(μx)·p(D + μ)·Q(x).
// Write p(λ + μ) = λ^s·r(λ) with r(0) ≠ 0 (s is the multiplicity of μ as a root of p). The
// polynomial R with r(D)·R = P is found from its top coefficient down, x^j giving
//     Σ_i r_i·(j + 1)(j + 2)…(j + i)·R_(j+i) = P_j,
// and Q is R integrated s times. Since p is real, P·e^(ax)·cos(bx) = Re(P·e^(μx)) has the
// particular solution Re(e^(μx)·Q) and P·e^(ax)·sin(bx) the solution Im(e^(μx)·Q). A forcing
// that is a sum of such products is solved term group by term group; cosh and sinh of the
// forcing are read as sums of exponentials.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmp.h>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/number.hpp"
#include "kernel/pool.hpp"
#include "ode/dsolve/expr_ops.hpp"
#include "ode/dsolve/linear.hpp"
#include "ode/stop.hpp"

namespace talvoro {

namespace {
namespace exact_cc {

// ---------------------------------------------------------------- rational helpers

BigRat quotient(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  return r;
}

BigRat negated(BigRat a) {
  mpq_neg(a.get(), a.get());
  return a;
}

BigRat of_int(std::int64_t n, std::int64_t d = 1) { return BigRat::from_i64(n, d); }

bool is_zero(const BigRat& a) { return a.sign() == 0; }

std::uint64_t bytes_of(const BigRat& a) {
  return 8 * (mpz_size(mpq_numref(a.get())) + mpz_size(mpq_denref(a.get()))) + 32;
}

std::optional<BigRat> literal_rational(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) == NodeKind::Integer) return BigRat(pool.integer(e).to_bigint());
  if (pool.kind(e) == NodeKind::Rational) return pool.rational(e);
  return std::nullopt;
}

// r + s·√m in the field ℚ(√m) of a positive integer m that is no square; m = 0 stands for
// the rationals themselves, where s stays 0.
struct Quad {
  BigRat r;
  BigRat s;
};

Quad q_of(const BigRat& r) { return {r, BigRat()}; }
Quad q_add(const Quad& u, const Quad& v) { return {u.r + v.r, u.s + v.s}; }
Quad q_sub(const Quad& u, const Quad& v) { return {u.r - v.r, u.s - v.s}; }
Quad q_neg(const Quad& u) { return {negated(u.r), negated(u.s)}; }
Quad q_mul(const Quad& u, const Quad& v, const BigRat& m) {
  return {u.r * v.r + u.s * v.s * m, u.r * v.s + u.s * v.r};
}
Quad q_scale(const Quad& u, const BigRat& k) { return {u.r * k, u.s * k}; }
bool q_is_zero(const Quad& u) { return is_zero(u.r) && is_zero(u.s); }
bool q_equal(const Quad& u, const Quad& v) { return u.r == v.r && u.s == v.s; }
// 1/(r + s√m) = (r − s√m)/(r² − m·s²); the norm is not 0 for u ≠ 0 since √m is irrational.
Quad q_inv(const Quad& u, const BigRat& m) {
  const BigRat n = u.r * u.r - u.s * u.s * m;
  return {quotient(u.r, n), quotient(negated(u.s), n)};
}
// The sign of r + s√m: that of r and s when they agree, else that of the larger of r² and m·s².
int q_sign(const Quad& u, const BigRat& m) {
  const int a = u.r.sign(), b = u.s.sign();
  if (b == 0 || a == b) return a != 0 ? a : b;
  if (a == 0) return b;
  const BigRat d = u.r * u.r - u.s * u.s * m;
  return d.sign() * a;
}

// a + b·i over ℚ(√m).
struct Gauss {
  Quad re;
  Quad im;
};

Gauss g_of(const BigRat& r) { return {q_of(r), q_of(BigRat())}; }
Gauss g_add(const Gauss& u, const Gauss& v) { return {q_add(u.re, v.re), q_add(u.im, v.im)}; }
Gauss g_sub(const Gauss& u, const Gauss& v) { return {q_sub(u.re, v.re), q_sub(u.im, v.im)}; }
Gauss g_mul(const Gauss& u, const Gauss& v, const BigRat& m) {
  return {q_sub(q_mul(u.re, v.re, m), q_mul(u.im, v.im, m)), q_add(q_mul(u.re, v.im, m), q_mul(u.im, v.re, m))};
}
Gauss g_scale(const Gauss& u, const BigRat& k) { return {q_scale(u.re, k), q_scale(u.im, k)}; }
bool g_is_zero(const Gauss& u) { return q_is_zero(u.re) && q_is_zero(u.im); }
Gauss g_div(const Gauss& u, const Gauss& v, const BigRat& m) {
  const Quad inv = q_inv(q_add(q_mul(v.re, v.re, m), q_mul(v.im, v.im, m)), m);
  const Gauss w = g_mul(u, Gauss{v.re, q_neg(v.im)}, m);
  return {q_mul(w.re, inv, m), q_mul(w.im, inv, m)};
}

// ---------------------------------------------------------------- exact roots

struct Root {
  enum class Kind { Rational, RealSurd, Complex } kind = Kind::Rational;
  BigRat r;     // Rational: the root
  BigRat b, c;  // RealSurd and Complex: the irreducible monic λ² + b·λ + c they are roots of
  int sign = 1;  // RealSurd: (−b + √Δ)/2 for +1, (−b − √Δ)/2 for −1
  std::uint64_t multiplicity = 0;
};

void push_rational(std::vector<Root>& roots, const BigRat& r, std::uint64_t times) {
  for (Root& e : roots)
    if (e.kind == Root::Kind::Rational && e.r == r) {
      e.multiplicity += times;
      return;
    }
  Root e;
  e.r = r;
  e.multiplicity = times;
  roots.push_back(std::move(e));
}

void push_pair_root(std::vector<Root>& roots, Root::Kind kind, const BigRat& b, const BigRat& c, int sign,
                    std::uint64_t times) {
  for (Root& e : roots)
    if (e.kind == kind && e.sign == sign && e.b == b && e.c == c) {
      e.multiplicity += times;
      return;
    }
  Root e;
  e.kind = kind;
  e.b = b;
  e.c = c;
  e.sign = sign;
  e.multiplicity = times;
  roots.push_back(std::move(e));
}

// √q for a rational q ≥ 0 when it is rational.
std::optional<BigRat> rational_sqrt(const BigRat& q) {
  if (q.sign() < 0) return std::nullopt;
  if (!mpz_perfect_square_p(mpq_numref(q.get())) || !mpz_perfect_square_p(mpq_denref(q.get()))) return std::nullopt;
  BigInt n, d;
  mpz_sqrt(n.get(), mpq_numref(q.get()));
  mpz_sqrt(d.get(), mpq_denref(q.get()));
  return BigRat(n, d);
}

// The roots of A·λ² + B·λ + C (A ≠ 0), in the order of the floating-point search: a double
// root twice; two real roots with (√Δ − B)/(2A) first; a complex pair once.
void push_quadratic(std::vector<Root>& roots, const BigRat& a, const BigRat& bb, const BigRat& cc,
                    std::uint64_t times) {
  const BigRat b = quotient(bb, a);
  const BigRat c = quotient(cc, a);
  const BigRat disc = b * b - of_int(4) * c;
  const int first = a.sign() > 0 ? 1 : -1;
  if (is_zero(disc)) {
    push_rational(roots, quotient(negated(b), of_int(2)), 2 * times);
    return;
  }
  if (disc.sign() > 0) {
    if (std::optional<BigRat> s = rational_sqrt(disc)) {
      push_rational(roots, quotient(negated(b) + of_int(first) * *s, of_int(2)), times);
      push_rational(roots, quotient(negated(b) - of_int(first) * *s, of_int(2)), times);
      return;
    }
    push_pair_root(roots, Root::Kind::RealSurd, b, c, first, times);
    push_pair_root(roots, Root::Kind::RealSurd, b, c, -first, times);
    return;
  }
  push_pair_root(roots, Root::Kind::Complex, b, c, 1, times);
}

BigRat horner(const std::vector<BigRat>& p, const BigRat& v) {
  BigRat acc;
  for (std::size_t i = p.size(); i-- > 0;) acc = acc * v + p[i];
  return acc;
}

void trim(std::vector<BigRat>& p) {
  while (!p.empty() && is_zero(p.back())) p.pop_back();
}

// p with its denominators cleared and its content divided out: an integer polynomial with the
// same roots.
std::vector<BigInt> primitive_integer(const std::vector<BigRat>& p) {
  BigInt l(1);
  for (const BigRat& c : p) mpz_lcm(l.get(), l.get(), mpq_denref(c.get()));
  std::vector<BigInt> z(p.size());
  BigInt g;
  for (std::size_t i = 0; i < p.size(); ++i) {
    mpz_divexact(z[i].get(), l.get(), mpq_denref(p[i].get()));
    mpz_mul(z[i].get(), z[i].get(), mpq_numref(p[i].get()));
    mpz_gcd(g.get(), g.get(), z[i].get());
  }
  if (g.sign() != 0)
    for (BigInt& v : z) mpz_divexact(v.get(), v.get(), g.get());
  return z;
}

// The quotient of p by λ − v when v is a root (the remainder dropped).
std::vector<BigRat> deflate_linear(const std::vector<BigRat>& p, const BigRat& v) {
  const std::size_t n = p.size();
  std::vector<BigRat> q(n - 1);
  q[n - 2] = p[n - 1];
  for (std::size_t i = n - 2; i >= 1; --i) q[i - 1] = p[i] + v * q[i];
  return q;
}

// The quotient of p by λ² + s·λ + t when the division leaves no remainder.
std::optional<std::vector<BigRat>> divide_quadratic(const std::vector<BigRat>& p, std::int64_t s, std::int64_t t) {
  const std::size_t n = p.size();
  std::vector<BigRat> r(p.rbegin(), p.rend());  // highest degree first
  std::vector<BigRat> q;
  const BigRat bs = of_int(s), bt = of_int(t);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const BigRat h = r[i - 1];
    q.push_back(h);
    r[i] = r[i] - h * bs;
    r[i + 1] = r[i + 1] - h * bt;
  }
  if (!is_zero(r[n - 2]) || !is_zero(r[n - 1])) return std::nullopt;
  return std::vector<BigRat>(q.rbegin(), q.rend());
}

bool divides(std::int64_t d, const BigInt& n) {
  if (n.sign() == 0) return true;
  if (d == 0) return false;
  return mpz_divisible_ui_p(n.get(), static_cast<unsigned long>(d < 0 ? -d : d)) != 0;
}

enum class RootsOutcome { Found, HighDegreeFactor, Stopped };

// The roots of Σ p_i·λ^i (p trimmed, degree ≥ 1).
RootsOutcome char_roots(std::vector<BigRat> p, std::vector<Root>& roots) {
  for (;;) {
    if (!ode_detail::checkpoint()) return RootsOutcome::Stopped;
    trim(p);
    if (p.size() < 2) return RootsOutcome::Found;
    if (p.size() == 2) {
      push_rational(roots, quotient(negated(p[0]), p[1]), 1);
      return RootsOutcome::Found;
    }
    if (p.size() == 3) {
      push_quadratic(roots, p[2], p[1], p[0], 1);
      return RootsOutcome::Found;
    }
    // A root u/v in lowest terms of the primitive integer polynomial has v | lc and u | p(0),
    // and a monic integer factor λ² + sλ + t has t | p(0) and 1 + s + t | p(1).
    const std::vector<BigInt> z = primitive_integer(p);
    BigInt at_one;
    for (const BigInt& v : z) mpz_add(at_one.get(), at_one.get(), v.get());
    bool deflated = false;
    for (int n = -12; n <= 12 && !deflated; ++n) {
      for (int d : {1, 2, 3, 4, 5, 6}) {
        const BigRat v = of_int(n, d);
        const BigInt num = v.numerator(), den = v.denominator();
        if (!divides(den.to_i64(), z.back()) || !divides(num.to_i64(), z.front())) continue;
        if (!is_zero(horner(p, v))) continue;
        push_rational(roots, v, 1);
        p = deflate_linear(p, v);
        deflated = true;
        break;
      }
    }
    if (deflated) continue;
    for (std::int64_t s = -12; s <= 12 && !deflated; ++s) {
      if (!ode_detail::checkpoint()) return RootsOutcome::Stopped;
      for (std::int64_t t = -12; t <= 12; ++t) {
        if (!divides(t, z.front()) || !divides(1 + s + t, at_one)) continue;
        std::optional<std::vector<BigRat>> q = divide_quadratic(p, s, t);
        if (!q) continue;
        push_quadratic(roots, of_int(1), of_int(s), of_int(t), 1);
        p = std::move(*q);
        deflated = true;
        break;
      }
    }
    if (deflated) continue;
    // Neither search applies: the rest is factored over the rationals.
    std::vector<BigInt> zc = primitive_integer(p);
    const FlintPoly f = FlintPoly::from_integers(zc);
    std::optional<FlintPolyFactorization> fac = f.factor();
    if (!fac) {
      ode_detail::checkpoint();
      return RootsOutcome::Stopped;
    }
    bool high = false;
    for (const auto& [factor, e] : fac->factors) {
      if (!ode_detail::checkpoint()) return RootsOutcome::Stopped;
      const std::int64_t deg = factor.degree();
      if (deg == 1) {
        push_rational(roots, quotient(negated(BigRat(factor.coefficient(0))), BigRat(factor.coefficient(1))), e);
      } else if (deg == 2) {
        push_quadratic(roots, BigRat(factor.coefficient(2)), BigRat(factor.coefficient(1)),
                       BigRat(factor.coefficient(0)), e);
      } else if (deg >= 3) {
        high = true;
      }
    }
    return high ? RootsOutcome::HighDegreeFactor : RootsOutcome::Found;
  }
}

// ---------------------------------------------------------------- the basis

// √q for a rational q > 0 as an expression: (f/d)·m^(1/2) with q·d² = f²·m, the square factors
// of m below 2^16 taken out (a rational when q is a square).
// (scale, m) with √q = scale·√m for a rational q > 0 that is no square, the square factors of m
// below 2^16 taken out.
std::pair<BigRat, BigInt> sqrt_parts(const BigRat& q) {
  BigInt m;
  mpz_mul(m.get(), mpq_numref(q.get()), mpq_denref(q.get()));  // √(n/d) = √(n·d)/d
  BigInt f(1);
  BigInt p2;
  for (unsigned long p = 2; p < 65536; p += (p == 2 ? 1 : 2)) {
    mpz_set_ui(p2.get(), p * p);
    if (mpz_cmp(p2.get(), m.get()) > 0) break;
    while (mpz_divisible_p(m.get(), p2.get())) {
      mpz_divexact(m.get(), m.get(), p2.get());
      mpz_mul_ui(f.get(), f.get(), p);
    }
  }
  if (mpz_perfect_square_p(m.get())) {
    BigInt r;
    mpz_sqrt(r.get(), m.get());
    mpz_mul(f.get(), f.get(), r.get());
    mpz_set_ui(m.get(), 1);
  }
  return {BigRat(f, q.denominator()), m};
}

ExprId sqrt_expr(const ExprPool& pool, const BigRat& q) {
  if (std::optional<BigRat> s = rational_sqrt(q)) return rational_to_expr(pool, *s);
  auto [scale, m] = sqrt_parts(q);
  const ExprId root = pow(pool, integer_to_expr(pool, m), rational_to_expr(pool, of_int(1, 2)));
  if (scale.is_one()) return root;
  return mul(pool, {rational_to_expr(pool, scale), root});
}

ExprId exp_rate(const ExprPool& pool, ExprId rate, ExprId x) {
  return expand_simplify(pool, func1(pool, "exp", expand_simplify(pool, mul(pool, {rate, x}))));
}

ExprId times_power(const ExprPool& pool, ExprId x, std::uint64_t k, ExprId f) {
  if (k == 0) return f;
  return expand_simplify(pool, mul(pool, {pow(pool, x, int_node(pool, static_cast<std::int64_t>(k))), f}));
}

std::optional<IdList> basis_of(const ExprPool& pool, const std::vector<Root>& roots, ExprId x) {
  IdList basis;
  const BigRat half = of_int(1, 2);
  for (const Root& r : roots) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    if (r.kind == Root::Kind::Complex) {
      // α ± iβ with α = −b/2, β = √(4c − b²)/2.
      const BigRat alpha = quotient(negated(r.b), of_int(2));
      const ExprId beta = expand_simplify(pool, mul(pool, {rational_to_expr(pool, half),
                                                           sqrt_expr(pool, of_int(4) * r.c - r.b * r.b)}));
      const ExprId e = is_zero(alpha) ? int_node(pool, 1) : exp_rate(pool, rational_to_expr(pool, alpha), x);
      const ExprId bx = expand_simplify(pool, mul(pool, {beta, x}));
      const ExprId ec = expand_simplify(pool, mul(pool, {e, func1(pool, "cos", bx)}));
      const ExprId es = expand_simplify(pool, mul(pool, {e, func1(pool, "sin", bx)}));
      for (std::uint64_t k = 0; k < r.multiplicity; ++k) {
        if (!ode_detail::checkpoint()) return std::nullopt;
        basis.push_back(times_power(pool, x, k, ec));
        basis.push_back(times_power(pool, x, k, es));
      }
      continue;
    }
    ExprId e;
    if (r.kind == Root::Kind::Rational) {
      e = is_zero(r.r) ? int_node(pool, 1) : exp_rate(pool, rational_to_expr(pool, r.r), x);
    } else {
      // (−b ± √Δ)/2 with Δ = b² − 4c.
      const ExprId s = sqrt_expr(pool, r.b * r.b - of_int(4) * r.c);
      const ExprId rate = add(pool, {rational_to_expr(pool, quotient(negated(r.b), of_int(2))),
                                     mul(pool, {rational_to_expr(pool, of_int(r.sign, 2)), s})});
      e = exp_rate(pool, rate, x);
    }
    for (std::uint64_t k = 0; k < r.multiplicity; ++k) {
      if (!ode_detail::checkpoint()) return std::nullopt;
      basis.push_back(times_power(pool, x, k, e));
    }
  }
  return basis;
}

// ---------------------------------------------------------------- forcing terms

// c as r + s·√m: a rational, a rational times √q or q^(−1/2) for a rational q > 0, or a sum of
// a rational and one such term; m is 0 for a rational c. None for any other number.
std::optional<std::pair<Quad, BigRat>> literal_quad(const ExprPool& pool, ExprId c) {
  if (std::optional<BigRat> v = literal_rational(pool, c)) return std::pair{q_of(*v), BigRat()};
  auto surd = [&](ExprId f) -> std::optional<std::pair<BigRat, BigRat>> {  // (scale, m) of √q
    if (pool.kind(f) != NodeKind::Pow) return std::nullopt;
    std::optional<BigRat> q = literal_rational(pool, pool.pow_base(f));
    std::optional<BigRat> e = literal_rational(pool, pool.pow_exp(f));
    if (!q || !e || q->sign() <= 0) return std::nullopt;
    if (*e == of_int(-1, 2)) *q = quotient(of_int(1), *q);
    else if (!(*e == of_int(1, 2))) return std::nullopt;
    auto [scale, m] = sqrt_parts(*q);
    return std::pair{scale, BigRat(m)};
  };
  auto term = [&](ExprId f) -> std::optional<std::pair<Quad, BigRat>> {
    if (std::optional<BigRat> v = literal_rational(pool, f)) return std::pair{q_of(*v), BigRat()};
    BigRat k = of_int(1);
    std::optional<std::pair<BigRat, BigRat>> root;
    const IdList fs = pool.kind(f) == NodeKind::Mul ? IdList(pool.args(f).begin(), pool.args(f).end()) : IdList{f};
    for (ExprId u : fs) {
      if (std::optional<BigRat> v = literal_rational(pool, u)) k = k * *v;
      else if (!root && (root = surd(u))) continue;
      else return std::nullopt;
    }
    if (!root) return std::pair{q_of(k), BigRat()};
    if (root->second.is_one()) return std::pair{q_of(k * root->first), BigRat()};
    return std::pair{Quad{BigRat(), k * root->first}, root->second};
  };
  const IdList ts = pool.kind(c) == NodeKind::Add ? IdList(pool.args(c).begin(), pool.args(c).end()) : IdList{c};
  Quad sum = q_of(BigRat());
  BigRat m;
  for (ExprId u : ts) {
    auto v = term(u);
    if (!v) return std::nullopt;
    if (!is_zero(v->second)) {
      if (!is_zero(m) && !(m == v->second)) return std::nullopt;
      m = v->second;
    }
    sum = q_add(sum, v->first);
  }
  return std::pair{sum, m};
}

// u read as c·x + d: c = r + s·√m (m = 0 for a rational c; `slope` is c as an expression) and
// an expression d free of x (a phase, or an exponential's constant factor e^d), none when 0.
struct Rate {
  Quad c;
  BigRat m;
  ExprId slope = 0;
  std::optional<ExprId> offset;
};

std::optional<Rate> affine_rate(const ExprPool& pool, ExprId u, ExprId x) {
  auto c = diff_for_dsolve(pool, u, x);
  if (!c || involves(pool, *c, x)) return std::nullopt;
  const ExprId slope = expand_simplify(pool, *c);
  std::optional<std::pair<Quad, BigRat>> v = literal_quad(pool, slope);
  if (!v) return std::nullopt;
  const ExprId d = subtract_expanded(pool, u, expand_simplify(pool, mul(pool, {slope, x})));
  if (involves(pool, d, x)) return std::nullopt;
  Rate rate{v->first, v->second, slope, std::nullopt};
  if (!is_zero_expanded(pool, d)) rate.offset = d;
  return rate;
}

// cos(b·x + d) and sin(b·x + d) with a phase d free of x, written by the addition theorems as
// cos d·cos(b·x) − sin d·sin(b·x) and sin d·cos(b·x) + cos d·sin(b·x), so that the phase is a
// constant factor of the forcing's terms.
ExprId phases_split(const ExprPool& pool, ExprId e, ExprId x, absl::flat_hash_map<ExprId, ExprId>& memo, int depth) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  ExprId out = e;
  const NodeKind k = pool.kind(e);
  if (depth <= 200 && (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func) &&
      ode_detail::checkpoint()) {
    IdList args;
    bool changed = false;
    if (k == NodeKind::Pow) args = {pool.pow_base(e), pool.pow_exp(e)};
    else args.assign(pool.args(e).begin(), pool.args(e).end());
    for (ExprId& a : args) {
      const ExprId b = phases_split(pool, a, x, memo, depth + 1);
      changed = changed || b != a;
      a = b;
    }
    std::optional<Rate> rate;
    const bool trig = k == NodeKind::Func && args.size() == 1 &&
                      (pool.func_name(e) == "cos" || pool.func_name(e) == "sin");
    if (trig && involves(pool, args[0], x)) rate = affine_rate(pool, args[0], x);
    if (rate && rate->offset && !q_is_zero(rate->c)) {
      const ExprId bx = expand_simplify(pool, mul(pool, {rate->slope, x}));
      const ExprId d = *rate->offset;
      const ExprId cb = func1(pool, "cos", bx), sb = func1(pool, "sin", bx);
      const ExprId cd = func1(pool, "cos", d), sd = func1(pool, "sin", d);
      out = pool.func_name(e) == "cos" ? add(pool, {mul(pool, {cd, cb}), neg_node(pool, mul(pool, {sd, sb}))})
                                       : add(pool, {mul(pool, {sd, cb}), mul(pool, {cd, sb})});
    } else if (changed) {
      if (k == NodeKind::Add) out = add(pool, std::move(args));
      else if (k == NodeKind::Mul) out = mul(pool, std::move(args));
      else if (k == NodeKind::Pow) out = pow(pool, args[0], args[1]);
      else out = pool.intern_func(pool.func_name(e), args);
    }
  }
  memo.emplace(e, out);
  return out;
}

// r + s·√m as an expression.
ExprId quad_expr(const ExprPool& pool, const Quad& u, const BigRat& m) {
  if (is_zero(u.s) || is_zero(m)) return rational_to_expr(pool, u.r);
  const ExprId root = pow(pool, rational_to_expr(pool, m), rational_to_expr(pool, of_int(1, 2)));
  return expand_simplify(pool, add(pool, {rational_to_expr(pool, u.r), mul(pool, {rational_to_expr(pool, u.s), root})}));
}

enum class Trig { None = 0, Cos = 1, Sin = 2 };

// One group of terms of the forcing: cofactor·P(x)·e^(a·x)·(cos|sin)(b·x), with P.s
// coefficients lowest first and a, b in ℚ(√m) (m = 0: rational).
struct Group {
  Quad a;
  Trig trig = Trig::None;
  Quad b;
  BigRat m;
  ExprId cofactor = 0;  // an expression free of x, 0 for none
  std::map<std::uint64_t, BigRat> poly;
};

using Poly = std::vector<BigRat>;  // coefficients lowest first

std::optional<Poly> poly_product(const Poly& u, const Poly& v) {
  if (u.empty() || v.empty()) return Poly{};
  if (auto grow = check_list_growth(u.size() + v.size(), 64); !grow) {
    ode_detail::note_stop(grow.error());
    return std::nullopt;
  }
  Poly w(u.size() + v.size() - 1);
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    if (is_zero(u[i])) continue;
    for (std::size_t j = 0; j < v.size(); ++j) w[i + j] = w[i + j] + u[i] * v[j];
  }
  return w;
}

// e as a polynomial in x with rational coefficients, whatever its form (a power of a sum
// included); none when a part free of x is not a rational literal, or x occurs otherwise.
std::optional<Poly> rational_poly_of(const ExprPool& pool, ExprId e, ExprId x, int depth) {
  if (e == x) return Poly{BigRat(), of_int(1)};
  if (std::optional<BigRat> v = literal_rational(pool, e)) return Poly{*v};
  if (depth > 256 || !ode_detail::checkpoint()) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      Poly sum;
      for (ExprId t : pool.args(e)) {
        std::optional<Poly> u = rational_poly_of(pool, t, x, depth + 1);
        if (!u) return std::nullopt;
        if (u->size() > sum.size()) sum.resize(u->size());
        for (std::size_t i = 0; i < u->size(); ++i) sum[i] = sum[i] + (*u)[i];
      }
      return sum;
    }
    case NodeKind::Mul: {
      Poly product{of_int(1)};
      for (ExprId f : pool.args(e)) {
        std::optional<Poly> u = rational_poly_of(pool, f, x, depth + 1);
        if (!u) return std::nullopt;
        std::optional<Poly> w = poly_product(product, *u);
        if (!w) return std::nullopt;
        product = std::move(*w);
      }
      return product;
    }
    case NodeKind::Pow: {
      const ExprId n = pool.pow_exp(e);
      if (pool.kind(n) != NodeKind::Integer || !pool.integer(n).fits_i64() || pool.integer(n).to_i64() < 0)
        return std::nullopt;
      std::optional<Poly> base = rational_poly_of(pool, pool.pow_base(e), x, depth + 1);
      if (!base) return std::nullopt;
      Poly power{of_int(1)};
      for (std::int64_t k = pool.integer(n).to_i64(); k > 0; --k) {
        std::optional<Poly> w = poly_product(power, *base);
        if (!w) return std::nullopt;
        power = std::move(*w);
      }
      return power;
    }
    default: return std::nullopt;
  }
}

bool unary(const ExprPool& pool, ExprId f, std::string_view name) {
  return pool.kind(f) == NodeKind::Func && pool.func_name(f) == name && pool.arity(f) == 1;
}

// cosh(u) and sinh(u) written as (e^u ± e^(−u))/2, so that a hyperbolic forcing is a sum of
// exponential terms.
ExprId hyperbolic_as_exp(const ExprPool& pool, ExprId e, absl::flat_hash_map<ExprId, ExprId>& memo, int depth) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  ExprId out = e;
  const NodeKind k = pool.kind(e);
  if (depth <= 200 && (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func)) {
    IdList args;
    bool changed = false;
    if (k == NodeKind::Pow) args = {pool.pow_base(e), pool.pow_exp(e)};
    else args.assign(pool.args(e).begin(), pool.args(e).end());
    for (ExprId& a : args) {
      const ExprId b = hyperbolic_as_exp(pool, a, memo, depth + 1);
      changed = changed || b != a;
      a = b;
    }
    if (k == NodeKind::Func && args.size() == 1 && (pool.func_name(e) == "cosh" || pool.func_name(e) == "sinh")) {
      const ExprId plus = func1(pool, "exp", args[0]);
      const ExprId minus = func1(pool, "exp", neg_node(pool, args[0]));
      const ExprId half = rational_to_expr(pool, of_int(1, 2));
      out = pool.func_name(e) == "cosh" ? mul(pool, {half, add(pool, {plus, minus})})
                                         : mul(pool, {half, add(pool, {plus, neg_node(pool, minus)})});
    } else if (changed) {
      if (k == NodeKind::Add) out = add(pool, std::move(args));
      else if (k == NodeKind::Mul) out = mul(pool, std::move(args));
      else if (k == NodeKind::Pow) out = pow(pool, args[0], args[1]);
      else out = pool.intern_func(pool.func_name(e), args);
    }
  }
  memo.emplace(e, out);
  return out;
}

// The forcing as groups; none when a term is not of the form rational·(x-free factors)·x^k·
// e^(a·x)·(cos|sin)(b·x) with rational a and b.
std::optional<std::vector<Group>> forcing_groups(const ExprPool& pool, ExprId g, ExprId x) {
  absl::flat_hash_map<ExprId, ExprId> memo, phase_memo;
  const ExprId e =
      expand_simplify(pool, phases_split(pool, hyperbolic_as_exp(pool, g, memo, 0), x, phase_memo, 0));
  const IdList terms = pool.kind(e) == NodeKind::Add ? IdList(pool.args(e).begin(), pool.args(e).end()) : IdList{e};
  std::vector<Group> groups;
  for (ExprId term : terms) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    const IdList factors =
        pool.kind(term) == NodeKind::Mul ? IdList(pool.args(term).begin(), pool.args(term).end()) : IdList{term};
    BigRat coefficient = of_int(1);
    std::uint64_t degree = 0;
    Poly factor_poly{of_int(1)};  // the product of the polynomial factors that are not powers of x
    Group key;
    IdList cofactors;
    for (ExprId f : factors) {
      if (std::optional<BigRat> v = literal_rational(pool, f)) {
        coefficient = coefficient * *v;
      } else if (!involves(pool, f, x)) {
        cofactors.push_back(f);  // cos d, e^d and other constants, before the functions of x
      } else if (f == x) {
        ++degree;
      } else if (pool.kind(f) == NodeKind::Pow && pool.pow_base(f) == x) {
        const ExprId n = pool.pow_exp(f);
        if (pool.kind(n) != NodeKind::Integer || !pool.integer(n).fits_i64() || pool.integer(n).to_i64() < 0)
          return std::nullopt;
        degree += static_cast<std::uint64_t>(pool.integer(n).to_i64());
      } else if (unary(pool, f, "exp") || unary(pool, f, "cos") || unary(pool, f, "sin")) {
        std::optional<Rate> r = affine_rate(pool, pool.args(f)[0], x);
        if (!r) return std::nullopt;
        if (!is_zero(r->m)) {  // every rate of a term in one field ℚ(√m)
          if (!is_zero(key.m) && !(key.m == r->m)) return std::nullopt;
          key.m = r->m;
        }
        if (pool.func_name(f) == "exp") {
          // e^(a·x + d) = e^d·e^(a·x): the constant factor joins the cofactor
          key.a = q_add(key.a, r->c);
          if (r->offset) cofactors.push_back(func1(pool, "exp", *r->offset));
          continue;
        }
        // a phase was split off before; what is left is (cos|sin)(b·x)
        if (key.trig != Trig::None || r->offset || q_is_zero(r->c)) return std::nullopt;
        const bool is_sin = pool.func_name(f) == "sin";
        const bool negative = q_sign(r->c, r->m) < 0;
        key.trig = is_sin ? Trig::Sin : Trig::Cos;
        key.b = negative ? q_neg(r->c) : r->c;
        if (is_sin && negative) coefficient = negated(coefficient);  // sin(−bx) = −sin(bx)
      } else {
        std::optional<Poly> u = rational_poly_of(pool, f, x, 0);
        if (!u) return std::nullopt;
        std::optional<Poly> w = poly_product(factor_poly, *u);
        if (!w) return std::nullopt;
        factor_poly = std::move(*w);
      }
    }
    key.cofactor = cofactors.empty() ? 0 : cofactors.size() == 1 ? cofactors[0] : mul(pool, cofactors);
    Group* slot = nullptr;
    for (Group& gr : groups)
      if (q_equal(gr.a, key.a) && gr.trig == key.trig && q_equal(gr.b, key.b) && gr.m == key.m &&
          gr.cofactor == key.cofactor)
        slot = &gr;
    if (!slot) {
      groups.push_back(std::move(key));
      slot = &groups.back();
    }
    for (std::size_t i = 0; i < factor_poly.size(); ++i) {
      if (is_zero(factor_poly[i])) continue;
      const BigRat c = coefficient * factor_poly[i];
      auto [it, fresh] = slot->poly.try_emplace(degree + i, c);
      if (!fresh) it->second = it->second + c;
    }
  }
  return groups;
}

// ---------------------------------------------------------------- operator inversion

// Q with p(D + μ)·Q = P for μ in ℚ(√m)(i), as coefficients lowest first; none on a stop.
// With `near` set, a shifted polynomial whose lowest non-zero coefficient is below 1e-9 of its
// largest gives none: for Float coefficients that is a resonance the rounding has hidden.
std::optional<std::vector<Gauss>> invert_shifted(const std::vector<BigRat>& p, const Gauss& mu,
                                                 const std::vector<BigRat>& poly, const BigRat& m_field,
                                                 bool near = false) {
  // q(λ) = p(λ + μ) by the Taylor shift of repeated synthetic division.
  const std::size_t m = p.size() - 1;
  std::vector<Gauss> q(p.size());
  for (std::size_t i = 0; i <= m; ++i) q[i] = g_of(p[i]);
  for (std::size_t i = 0; i < m; ++i) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    for (std::size_t j = m; j-- > i;) q[j] = g_add(q[j], g_mul(mu, q[j + 1], m_field));
  }
  std::size_t s = 0;
  while (s <= m && g_is_zero(q[s])) ++s;
  if (s > m) return std::nullopt;  // p is zero: not an ODE
  const std::vector<Gauss> r(q.begin() + static_cast<std::ptrdiff_t>(s), q.end());
  if (near) {
    const double root = std::sqrt(std::max(0.0, mpq_get_d(m_field.get())));
    auto size = [&](const Gauss& u) {
      return std::hypot(mpq_get_d(u.re.r.get()) + mpq_get_d(u.re.s.get()) * root,
                        mpq_get_d(u.im.r.get()) + mpq_get_d(u.im.s.get()) * root);
    };
    double top = 0.0;
    for (const Gauss& u : r) top = std::max(top, size(u));
    if (!(size(r[0]) >= 1e-9 * top)) return std::nullopt;
  }
  const std::size_t d = poly.size() - 1;
  // R from the top coefficient down; every coefficient grows about like a factorial, so the
  // memory of the steps ahead is watched.
  std::vector<Gauss> big_r(d + 1);
  GrowthWatch watch;
  for (std::size_t j = d + 1; j-- > 0;) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    Gauss acc = g_of(poly[j]);
    BigRat rising = of_int(1);  // (j + 1)(j + 2)…(j + i)
    for (std::size_t i = 1; i < r.size() && j + i <= d; ++i) {
      rising = rising * of_int(static_cast<std::int64_t>(j + i));
      if (g_is_zero(r[i])) continue;
      acc = g_sub(acc, g_scale(g_mul(r[i], big_r[j + i], m_field), rising));
    }
    big_r[j] = g_div(acc, r[0], m_field);
    if (auto ok = watch.step(j, bytes_of(big_r[j].re.r) + bytes_of(big_r[j].re.s) + bytes_of(big_r[j].im.r) +
                                    bytes_of(big_r[j].im.s));
        !ok) {
      ode_detail::note_stop(ok.error());
      return std::nullopt;
    }
  }
  // Q = R integrated s times: x^j ↦ x^(j+s)·j!/(j + s)!.
  std::vector<Gauss> out(d + s + 1);
  for (std::size_t j = 0; j <= d; ++j) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    BigRat f = of_int(1);
    for (std::size_t i = 1; i <= s; ++i) f = f * of_int(static_cast<std::int64_t>(j + i));
    out[j + s] = g_scale(big_r[j], quotient(of_int(1), f));
  }
  return out;
}

}  // namespace exact_cc
}  // namespace

// ---------------------------------------------------------------- entry points

bool all_rational_literals(const ExprPool& pool, std::span<const ExprId> coefficients) {
  for (ExprId c : coefficients)
    if (!exact_cc::literal_rational(pool, c)) return false;
  return !coefficients.empty();
}

std::expected<IdList, ExactBasisFailure> rational_characteristic_basis(const ExprPool& pool,
                                                                        std::span<const ExprId> coefficients,
                                                                        ExprId x) {
  using namespace exact_cc;
  std::vector<BigRat> p;
  for (ExprId c : coefficients) p.push_back(*literal_rational(pool, c));
  trim(p);
  std::vector<Root> roots;
  if (p.size() >= 2) {
    switch (char_roots(p, roots)) {
      case RootsOutcome::Stopped: return std::unexpected(ExactBasisFailure::Stopped);
      case RootsOutcome::HighDegreeFactor: return std::unexpected(ExactBasisFailure::HighDegreeFactor);
      case RootsOutcome::Found: break;
    }
  }
  std::optional<IdList> basis = basis_of(pool, roots, x);
  if (!basis) return std::unexpected(ExactBasisFailure::Stopped);
  return *basis;
}

namespace {
namespace exact_cc {

// A coefficient of the particular solution: exact, or for an equation with Float coefficients
// rounded once to a 53-bit Float unless it is an integer or a fraction of denominator ≤ 12.
ExprId solution_coefficient(const ExprPool& pool, const BigRat& c, bool floated) {
  if (!floated || mpz_cmp_ui(mpq_denref(c.get()), 12) <= 0) return rational_to_expr(pool, c);
  return float_from_f64(pool, 53, mpq_get_d(c.get()));
}

std::optional<ExprId> particular_by_inversion(const ExprPool& pool, std::vector<BigRat> p, ExprId g, ExprId x,
                                              bool floated) {
  trim(p);
  if (p.empty()) return std::nullopt;
  std::optional<std::vector<Group>> groups = forcing_groups(pool, g, x);
  if (!groups) return std::nullopt;
  IdList terms;
  for (const Group& gr : *groups) {
    if (!ode_detail::checkpoint()) return std::nullopt;
    std::uint64_t top = 0;
    bool any = false;
    for (const auto& [k, c] : gr.poly)
      if (!is_zero(c)) {
        top = k;
        any = true;
      }
    if (!any) continue;
    if (auto grow = check_list_growth(top + 1, 64); !grow) {
      ode_detail::note_stop(grow.error());
      return std::nullopt;
    }
    std::vector<BigRat> poly(top + 1);
    for (const auto& [k, c] : gr.poly)
      if (k <= top) poly[k] = c;
    const Gauss mu{gr.a, gr.trig == Trig::None ? q_of(BigRat()) : gr.b};
    std::optional<std::vector<Gauss>> q = invert_shifted(p, mu, poly, gr.m, floated);
    if (!q) return std::nullopt;
    IdList tail;  // e^(a·x) and the cofactor
    if (!q_is_zero(gr.a))
      tail.push_back(func1(pool, "exp", expand_simplify(pool, mul(pool, {quad_expr(pool, gr.a, gr.m), x}))));
    if (gr.cofactor) tail.push_back(gr.cofactor);
    ExprId cos_bx = 0, sin_bx = 0;
    if (gr.trig != Trig::None) {
      const ExprId bx = expand_simplify(pool, mul(pool, {quad_expr(pool, gr.b, gr.m), x}));
      cos_bx = func1(pool, "cos", bx);
      sin_bx = func1(pool, "sin", bx);
    }
    auto push_term = [&](const Quad& c, std::size_t j, ExprId trig) {
      if (q_is_zero(c)) return;
      IdList f{floated && !is_zero(c.s) && !is_zero(gr.m)
                   ? float_from_f64(pool, 53, mpq_get_d(c.r.get()) +
                                                  mpq_get_d(c.s.get()) * std::sqrt(mpq_get_d(gr.m.get())))
                   : floated ? solution_coefficient(pool, c.r, true)
                             : quad_expr(pool, c, gr.m)};
      if (j == 1) f.push_back(x);
      else if (j > 1) f.push_back(pow(pool, x, int_node(pool, static_cast<std::int64_t>(j))));
      if (trig) f.push_back(trig);
      f.insert(f.end(), tail.begin(), tail.end());
      terms.push_back(mul(pool, f));
    };
    for (std::size_t j = 0; j < q->size(); ++j) {
      if (!ode_detail::checkpoint()) return std::nullopt;
      const Gauss& c = (*q)[j];
      switch (gr.trig) {
        case Trig::None: push_term(c.re, j, 0); break;
        case Trig::Cos:  // Re(e^(ibx)·Q) = Re Q·cos − Im Q·sin
          push_term(c.re, j, cos_bx);
          push_term(q_neg(c.im), j, sin_bx);
          break;
        case Trig::Sin:  // Im(e^(ibx)·Q) = Im Q·cos + Re Q·sin
          push_term(c.im, j, cos_bx);
          push_term(c.re, j, sin_bx);
          break;
      }
    }
  }
  if (terms.empty()) return int_node(pool, 0);
  return expand_simplify(pool, add(pool, terms));
}

}  // namespace exact_cc
}  // namespace

std::optional<ExprId> rational_particular_solution(const ExprPool& pool, std::span<const ExprId> coefficients,
                                                   ExprId g, ExprId x) {
  using namespace exact_cc;
  std::vector<BigRat> p;
  for (ExprId c : coefficients) p.push_back(*literal_rational(pool, c));
  return particular_by_inversion(pool, std::move(p), g, x, false);
}

std::optional<ExprId> float_particular_solution(const ExprPool& pool, std::span<const double> coefficients, ExprId g,
                                                ExprId x) {
  using namespace exact_cc;
  std::vector<BigRat> p;
  for (double v : coefficients) {
    if (!std::isfinite(v)) return std::nullopt;
    BigRat c;
    mpq_set_d(c.get(), v);  // a finite double is exactly a binary fraction
    p.push_back(std::move(c));
  }
  // Floats that are integers or halves, quarters, eighths (3.0, 0.25) make an equation with
  // exactly rational coefficients: its particular solution is exact, as its roots are.
  bool small = true;
  for (const BigRat& c : p) small = small && mpz_cmp_ui(mpq_denref(c.get()), 8) <= 0;
  return particular_by_inversion(pool, std::move(p), g, x, !small);
}

}  // namespace talvoro
