#include "series/side_of_cut.hpp"

#include <cmath>
#include <cstdint>
#include <numeric>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "assume/assumptions.hpp"
#include "assume/rational_range.hpp"
#include "assume/real_range.hpp"
#include "assume/structural.hpp"
#include "ball/acb.hpp"
#include "ball/ball.hpp"
#include "ball/cball.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "primitive/primitive.hpp"
#include "series/constant_zero.hpp"
#include "series/series.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace cut_sides_detail {

constexpr double kCutInf = HUGE_VAL;
const double kMinusInvE = -std::exp(-1.0);

}  // namespace cut_sides_detail

std::optional<BranchCut> branch_cut_of(std::string_view name) {
  using A = BranchCut::Axis;
  constexpr int no = BranchCut::kNoRay;
  // Counter-clockwise continuity: each ray takes the values of the side it is reached from
  // when turning counter-clockwise about the nearer branch point (log from above, asin onto
  // (1, ∞) from below, atan onto i·(1, ∞) from the right).
  if (name == "log" || name == "sqrt" || name == "arg") return BranchCut{A::Real, 0.0, cut_sides_detail::kCutInf, +1, no, "(-inf, 0)"};
  // The real cube root on the real line: no side of the negative reals is continuous onto it.
  if (name == "cbrt") return BranchCut{A::Real, 0.0, cut_sides_detail::kCutInf, 0, no, "(-inf, 0)"};
  if (name == "asin" || name == "acos" || name == "atanh")
    return BranchCut{A::Real, -1.0, 1.0, +1, -1, "(-inf, -1) and (1, inf)"};
  if (name == "acosh") return BranchCut{A::Real, 1.0, cut_sides_detail::kCutInf, +1, no, "(-inf, 1)"};
  if (name == "atan" || name == "asinh")
    return BranchCut{A::Imaginary, -1.0, 1.0, -1, +1, "i*(-inf, -1) and i*(1, inf)"};
  if (name == "lambert_w") return BranchCut{A::Real, cut_sides_detail::kMinusInvE, cut_sides_detail::kCutInf, +1, no, "(-inf, -1/e)"};
  if (name == "dilog") return BranchCut{A::Real, -cut_sides_detail::kCutInf, 1.0, no, -1, "(1, inf)"};
  // Ei(z) = γ + log z + Ein(z), Ein entire and real on the reals: the jump of log across the
  // negative reals is split evenly, so that Ei(z̄) = conj Ei(z), and the principal value on the
  // cut is the real function's, the mean of the two sides. Ci(z) − log z and Chi(z) − log z are
  // entire: Ci and Chi are continuous onto the negative reals from above, like log
  // (Ci(−c) = Ci(c) + iπ). li(z) = Ei(log z) is cut where log z is, continuous onto the negative
  // reals from above (li(−c) = Ei(log c + iπ)), and also where log z runs along the cut of Ei:
  // on (0, 1), where li(x ± i·0) = li(x) ± iπ and the value is the real function's.
  if (name == "Ei") return BranchCut{A::Real, 0.0, cut_sides_detail::kCutInf, 0, no, "(-inf, 0)"};
  if (name == "Ci" || name == "Chi") return BranchCut{A::Real, 0.0, cut_sides_detail::kCutInf, +1, no, "(-inf, 0)"};
  if (name == "li") return BranchCut{A::Real, 1.0, cut_sides_detail::kCutInf, 0, no, "(-inf, 1)", 0.0, +1};
  // K and E of the parameter, cut along (1, ∞) like the hypergeometric function ₂F₁(…; m) they
  // are: continuous onto it from below, counter-clockwise about 1 (K(2) = (1 − i)·K(1/2)/√2).
  if (name == "EllipticK" || name == "EllipticE") return BranchCut{A::Real, -cut_sides_detail::kCutInf, 1.0, no, -1, "(1, inf)"};
  return std::nullopt;
}

bool meets_sideless_ray(const BranchCut& cut, double l, double u) {
  // [l, u] against the open interval (a, b), the ends counted in
  auto meets = [&](double a, double b) { return l <= b && u >= a; };
  const double inf = cut_sides_detail::kCutInf;
  if (cut.below_knot != BranchCut::kNoRay) {
    if (cut.below == 0 && meets(cut.knot, cut.lo)) return true;
    if (cut.below_knot == 0 && meets(-inf, cut.knot)) return true;
  } else if (cut.below == 0 && meets(-inf, cut.lo)) {
    return true;
  }
  return cut.above == 0 && meets(cut.hi, inf);
}

namespace cut_sides_detail {

// ---------------------------------------------------------------- sites

// A function with a cut whose argument holds the variable: f(u), the power u^q (cut like log),
// or atan2(y, v), the argument of v + i·y.
struct CutSite {
  std::string_view name;  // "pow" for a power
  ExprId node = 0;
  ExprId u = 0;
  ExprId q = 0;            // the exponent of a power
  ExprId y = 0, v = 0;     // the arguments of atan2
  BranchCut cut;
};

bool integral_exponent(const ExprPool& pool, ExprId q) {
  switch (pool.kind(q)) {
    case NodeKind::Integer: return true;
    case NodeKind::Symbol: return pool.symbol_domain(q) == Domain::Integer;
    default: return false;
  }
}

std::optional<CutSite> site_of(const ExprPool& pool, ExprId n, ExprId x) {
  const NodeKind k = pool.kind(n);
  if (k == NodeKind::Pow) {
    if (integral_exponent(pool, pool.pow_exp(n)) || !occurs_in(pool, pool.pow_base(n), x)) return std::nullopt;
    return CutSite{"pow", n, pool.pow_base(n), pool.pow_exp(n), 0, 0, *branch_cut_of("log")};
  }
  if (k != NodeKind::Func) return std::nullopt;
  const std::string_view name = pool.func_name(n);
  const auto args = pool.args(n);
  if (name == "atan2" && args.size() == 2) {
    if (!occurs_in(pool, n, x)) return std::nullopt;
    const ExprId u = add(pool, {args[1], mul(pool, {imaginary_unit(pool), args[0]})});
    return CutSite{name, n, u, 0, args[0], args[1], *branch_cut_of("arg")};
  }
  if (args.size() != 1 || !occurs_in(pool, args[0], x)) return std::nullopt;
  const std::optional<BranchCut> cut = branch_cut_of(name);
  if (!cut) return std::nullopt;
  return CutSite{name, n, args[0], 0, 0, 0, *cut};
}

ExprId integer(const ExprPool& pool, std::int64_t v) { return expr_from_i64(pool, v); }

// The checkpoint of the walks below that have no caller's checkpoint: every 1024th node, the
// cancellation flag and a budget tick.
bool walk_stopped(std::size_t i) { return (i & 1023) == 1023 && (is_cancelled() || !budget_tick()); }
ExprId half(const ExprPool& pool, std::int64_t n) { return rational_to_expr(pool, BigRat::from_i64(n, 2)); }
ExprId pi_symbol(const ExprPool& pool) { return pool.intern_symbol("pi", Domain::Real, true); }
ExprId fn(const ExprPool& pool, std::string_view name, ExprId a) {
  const ExprId args[1] = {a};
  return pool.intern_func(name, args);
}
ExprId simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

// cos or sin of an angle, exact at the multiples k·π/2, where the simplifier leaves
// sin(π) standing and no enclosure decides that it is 0: the parts of e^(iπ) are −1 and 0.
ExprId circular(const ExprPool& pool, std::string_view name, ExprId angle) {
  const ExprId a = simplified(pool, angle);
  std::optional<BigRat> q;
  if (const auto r = expr_as_rational(pool, a); r && r->sign() == 0) q = *r;
  else if (a == pi_symbol(pool)) q = BigRat::from_i64(1);
  else if (pool.kind(a) == NodeKind::Mul && pool.arity(a) == 2) {
    const auto f = pool.args(a);
    for (int i = 0; i < 2 && !q; ++i)
      if (f[1 - i] == pi_symbol(pool)) q = expr_as_rational(pool, f[i]);
  }
  if (q) {
    const BigRat twice = *q * BigRat::from_i64(2, 1);
    if (twice.is_integer()) {
      // k = 2q mod 4: the angle is k·π/2.
      const std::int64_t k = static_cast<std::int64_t>(mpz_fdiv_ui(mpq_numref(twice.get()), 4));
      static constexpr int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
      return integer(pool, name == "cos" ? kCos[k] : kSin[k]);
    }
  }
  return fn(pool, name, angle);
}
bool is_zero_node(const ExprPool& pool, ExprId e) {
  return pool.kind(e) == NodeKind::Integer && pool.integer(e).is_zero();
}

ExprId exact_bound(const ExprPool& pool, double b) {
  if (b == kMinusInvE) return mul(pool, {integer(pool, -1), fn(pool, "exp", integer(pool, -1))});
  return integer(pool, static_cast<std::int64_t>(b));
}

// ---------------------------------------------------------------- signs of constants

// The sign of a real constant: +1, −1, 0 only when it is proved 0 (it simplifies to 0, its
// structure says so, or an exact enclosure is 0), nothing when undecided. Parameters are
// decided by their domains and the ambient assumptions, and by the range of values the
// constant takes over every admissible value of them (a² + 1 ≥ 1 and −e^a < 0 for every real a,
// a² − a + 1 ≥ 3/4).
std::optional<int> constant_sign(const ExprPool& pool, ExprId c) {
  c = simplified(pool, c);
  if (is_zero_node(pool, c)) return 0;
  if (const SignVerdict s = structural_sign(c, pool, 0))
    return *s == Sign::Positive ? 1 : *s == Sign::Negative ? -1 : 0;
  IdList symbols;
  collect_free_symbols(pool, c, symbols);
  if (!symbols.empty()) {
    if (range_truth(pool, Fact{FactKind::Positive, Domain::Real, c}) == RangeTruth::True) return 1;
    if (range_truth(pool, Fact{FactKind::Positive, Domain::Real, mul(pool, {integer(pool, -1), c})}) ==
        RangeTruth::True)
      return -1;
    // The enclosure above counts each occurrence of a parameter apart (r² − r + 1 encloses as
    // (−∞, ∞)); a rational function of one parameter has its exact range (r² − r + 1 ≥ 3/4).
    if (const std::optional<OneParameterRange> r = one_parameter_range(pool, c)) {
      const auto end_sign = [](const RangeEnd& e) { return e.exact ? e.exact->sign() : mpfr_sgn(e.bound.get()); };
      if (!r->range.lo.infinite && (end_sign(r->range.lo) > 0 || (end_sign(r->range.lo) == 0 && r->range.lo.open)))
        return 1;
      if (!r->range.hi.infinite && (end_sign(r->range.hi) < 0 || (end_sign(r->range.hi) == 0 && r->range.hi.open)))
        return -1;
    }
    return std::nullopt;
  }
  if (const std::optional<int> s = real_constant_sign(pool, c)) return s;
  // The functions only complex balls evaluate (K(2/3), the part of K(3) across its cut): the
  // real part's sign, the constant being real.
  for (const std::uint32_t prec : constant_precisions(pool, c)) {
    const ConstantEnclosure z = enclose_constant(pool, c, prec);
    if (z.stopped || (z.value && z.real)) break;
    if (!z.value) continue;
    if (!ball_contains_f64(z.value->im, 0.0)) return std::nullopt;
    if (mpfr_sgn(ball_lower(z.value->re).get()) > 0) return 1;
    if (mpfr_sgn(ball_upper(z.value->re).get()) < 0) return -1;
  }
  // Every enclosure holds 0: an algebraic number may be 0 in a form the simplifier leaves
  // standing (2 − √2²).
  if (zero_by_root_reduction(pool, c)) return 0;
  return std::nullopt;
}

// Whether a constant holds a parameter (a symbol other than π and the imaginary unit): its sign
// then depends on what is assumed of the parameter.
bool holds_parameter(const ExprPool& pool, ExprId c) {
  IdList symbols;
  collect_free_symbols(pool, c, symbols);
  return !symbols.empty();
}

// ---------------------------------------------------------------- real and imaginary parts

struct ReIm {
  ExprId re, im;
};

bool real_for_real_arguments(std::string_view n) {
  static constexpr std::string_view kNames[] = {
      "sin",  "cos",   "tan",      "exp",      "sinh",      "cosh",      "tanh",  "atan",    "asinh",
      "erf",  "erfc",  "Si",       "Shi",      "fresnels",  "fresnelc",  "bessel_j0", "bessel_j1", "gamma",
      "digamma", "trigamma", "sign", "heaviside", "floor", "ceil", "round", "diracdelta", "min",
      "max",  "atan2", "cbrt",     "Ei"};
  for (std::string_view k : kNames)
    if (k == n) return true;
  return false;
}

// Splits expressions into real and imaginary parts, for real values of every symbol but the
// imaginary unit (symbols of domain Complex are not split). `t` is the positive distance to
// the point: a real argument of log, of a root or of an inverse function is decided to lie in
// the function's real domain near t = 0 by its structure (t > 0) or by its value at t = 0.
class PartSplitter {
 public:
  PartSplitter(const ExprPool& pool, ExprId t, const std::function<bool()>& stop) : pool_(pool), t_(t), stop_(stop) {}

  std::optional<ReIm> split(ExprId e) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    if (stopped_ || (stopped_ = stop_())) return std::nullopt;
    const std::optional<ReIm> r = compute(e);
    memo_.emplace(e, r);
    return r;
  }
  bool stopped() const { return stopped_; }

  // The sign the imaginary part of e keeps near the point where its parts cannot be written out
  // (a square root or a logarithm of a real quantity of unknown sign): 0 when e is real, +1
  // when Im e ≥ 0 throughout, −1 when Im e ≤ 0; nothing when it may take both signs or is not
  // known.
  std::optional<int> imaginary_sign_class(ExprId e) {
    if (stopped_ || (stopped_ = stop_())) return std::nullopt;
    const ExprPool& p = pool_;
    if (const auto parts = split(e)) {
      if (zero(parts->im)) return 0;
      return sign_near(parts->im);
    }
    switch (p.kind(e)) {
      case NodeKind::Add: {
        int out = 0;
        for (ExprId c : p.args(e)) {
          const auto k = imaginary_sign_class(c);
          if (!k || (*k != 0 && out != 0 && *k != out)) return std::nullopt;
          if (*k != 0) out = *k;
        }
        return out;
      }
      case NodeKind::Mul: {
        int out = 1;
        bool complex_factor = false;
        for (ExprId c : p.args(e)) {
          const auto parts = split(c);
          if (parts && zero(parts->im)) {
            const auto s = sign_near(parts->re);
            if (!s) return std::nullopt;
            out *= *s;
            continue;
          }
          if (complex_factor) return std::nullopt;
          complex_factor = true;
          const auto k = imaginary_sign_class(c);
          if (!k) return std::nullopt;
          out *= *k;
        }
        return out;
      }
      case NodeKind::Func: {
        const std::string_view name = p.func_name(e);
        if (p.arity(e) != 1) return std::nullopt;
        if (name == "conjugate") {
          const auto k = imaginary_sign_class(p.args(e)[0]);
          return k ? std::optional<int>(-*k) : std::nullopt;
        }
        if (name != "sqrt" && name != "log") return std::nullopt;
        // Both map the closed upper half-plane (the negative reals included) into itself.
        const auto k = imaginary_sign_class(p.args(e)[0]);
        if (k && *k >= 0) return 1;
        return std::nullopt;
      }
      default: return std::nullopt;
    }
  }

  // The sign of a real expression of t near t = 0+: by its structure, else by its value at 0.
  std::optional<int> sign_near(ExprId w) {
    if (const SignVerdict s = structural_sign(w, pool_, 0); s && *s != Sign::Zero) return *s == Sign::Positive ? 1 : -1;
    ExprId w0 = w;
    if (t_ != 0 && occurs_in(pool_, w, t_)) {
      auto s = subs(pool_, w, SubsMap{{t_, integer(pool_, 0)}});
      if (!s) return std::nullopt;
      w0 = *s;
    }
    if (has_singular_form(pool_, w0)) return std::nullopt;
    const std::optional<int> s = constant_sign(pool_, w0);
    if (!s || *s == 0) return std::nullopt;
    return s;
  }

 private:
  ExprId zero() const { return integer(pool_, 0); }
  bool zero(ExprId e) const { return is_zero_node(pool_, e); }
  ExprId sum(ExprId a, ExprId b) const {
    if (zero(a)) return b;
    if (zero(b)) return a;
    return add(pool_, {a, b});
  }
  ExprId total(IdList terms) const {
    if (terms.empty()) return zero();
    if (terms.size() == 1) return terms[0];
    return add(pool_, std::move(terms));
  }
  ExprId prod(ExprId a, ExprId b) const {
    if (zero(a) || zero(b)) return zero();
    return mul(pool_, {a, b});
  }
  ExprId neg(ExprId a) const { return zero(a) ? a : mul(pool_, {integer(pool_, -1), a}); }
  ReIm times(const ReIm& a, const ReIm& b) const {
    return {sum(prod(a.re, b.re), neg(prod(a.im, b.im))), sum(prod(a.re, b.im), prod(a.im, b.re))};
  }
  ReIm real(ExprId e) const { return {e, zero()}; }
  // Whether a part is the zero function: by simplification, or by reducing the powers of the
  // roots and of the imaginary unit it holds.
  bool vanishes_identically(ExprId e) const {
    const ExprId s = simplified(pool_, e);
    return zero(s) || zero_by_root_reduction(pool_, s);
  }

  std::optional<ReIm> compute(ExprId e) {
    const ExprPool& p = pool_;
    switch (p.kind(e)) {
      case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return real(e);
      case NodeKind::Symbol:
        if (is_imaginary_unit(p, e)) return ReIm{zero(), integer(p, 1)};
        if (p.symbol_domain(e) == Domain::Complex) return std::nullopt;
        return real(e);
      case NodeKind::Add: {
        // The parts of the terms, summed once at the end: a running sum would be rebuilt at
        // every term, quadratic in the length of the sum.
        IdList re, im;
        for (ExprId c : p.args(e)) {
          const auto s = split(c);
          if (!s) return std::nullopt;
          if (!zero(s->re)) re.push_back(s->re);
          if (!zero(s->im)) im.push_back(s->im);
        }
        return ReIm{total(std::move(re)), total(std::move(im))};
      }
      case NodeKind::Mul: {
        ReIm out{integer(p, 1), zero()};
        for (ExprId c : p.args(e)) {
          const auto s = split(c);
          if (!s) return std::nullopt;
          out = times(out, *s);
        }
        return out;
      }
      case NodeKind::Pow: return split_power(e);
      case NodeKind::Func: return split_function(e);
      default: return std::nullopt;
    }
  }

  std::optional<ReIm> split_power(ExprId e) {
    const ExprPool& p = pool_;
    const ExprId b = p.pow_base(e), q = p.pow_exp(e);
    if (p.kind(q) == NodeKind::Integer && p.integer(q).is_small() && p.integer(q).small_value() % 2 == 0) {
      // (√w)^(2j) = w^j for every w, whatever side of the cut w lies on.
      const bool func_root = p.kind(b) == NodeKind::Func && p.arity(b) == 1 && p.func_name(b) == "sqrt";
      const bool pow_root = p.kind(b) == NodeKind::Pow && p.kind(p.pow_exp(b)) == NodeKind::Rational &&
                            *expr_as_rational(p, p.pow_exp(b)) == BigRat::from_i64(1, 2);
      if (func_root || pow_root)
        return split(pow(p, func_root ? p.args(b)[0] : p.pow_base(b), integer(p, p.integer(q).small_value() / 2)));
    }
    const auto sb = split(b);
    if (!sb) return std::nullopt;
    if (p.kind(q) == NodeKind::Integer) {
      // The real part as split (i^i is e^(−π/2)), so that its sign can be read.
      if (zero(sb->im)) return real(sb->re == b ? e : pow(p, sb->re, q));
      const IntRef n = p.integer(q);
      if (!n.is_small() || n.small_value() > 8 || n.small_value() < -8) return std::nullopt;
      const std::int64_t m = n.small_value();
      ReIm r{integer(p, 1), zero()};
      for (std::int64_t i = 0; i < (m < 0 ? -m : m); ++i) r = times(r, *sb);
      if (m >= 0) return r;
      // 1/(a + ib) = (a − ib)/(a² + b²).
      const ExprId norm = pow(p, sum(prod(r.re, r.re), prod(r.im, r.im)), integer(p, -1));
      return ReIm{prod(r.re, norm), neg(prod(r.im, norm))};
    }
    const auto sq = split(q);
    if (!sq) return std::nullopt;
    if (!zero(sq->im)) return complex_power(*sb, *sq);
    if (!zero(sb->im)) return std::nullopt;
    const std::optional<int> s = sign_near(b);
    if (!s) return std::nullopt;
    // A power to an exponent k/2 of a base of known sign as √|b|^k, the form of the other square
    // roots: (−2)^(1/2)·√2 is then i·√2·√2, which reduces to 2i, and (1/3)^(1/2) − √(1/3) is 0.
    const auto half_power = [&](ExprId base) -> std::optional<ExprId> {
      if (p.kind(q) != NodeKind::Rational) return std::nullopt;
      const BigRat twice = *expr_as_rational(p, q) * BigRat::from_i64(2, 1);
      if (!twice.is_integer() || !mpz_fits_slong_p(mpq_numref(twice.get()))) return std::nullopt;
      const long n = mpz_get_si(mpq_numref(twice.get()));
      const ExprId root = fn(p, "sqrt", base);
      return n == 1 ? root : pow(p, root, integer(p, n));
    };
    if (*s > 0) return real(half_power(b).value_or(e));
    // b < 0: b^q = (−b)^q·e^{iπq}; for q = k/2 the factor is i^k.
    const ExprId m = half_power(neg(b)).value_or(pow(p, neg(b), q));
    if (p.kind(q) == NodeKind::Rational) {
      const BigRat r = *expr_as_rational(p, q);
      const BigRat twice = r * BigRat::from_i64(2, 1);
      if (twice.is_integer()) {
        const std::int64_t k = ((mpz_fdiv_ui(mpq_numref(twice.get()), 4)) + 4) % 4;
        if (k == 0) return real(m);
        if (k == 1) return ReIm{zero(), m};
        if (k == 2) return real(neg(m));
        return ReIm{zero(), neg(m)};
      }
    }
    const ExprId angle = mul(p, {pi_symbol(p), q});
    return ReIm{prod(m, circular(p, "cos", angle)), prod(m, circular(p, "sin", angle))};
  }

  // b^q = exp(q·Log b) for an exponent q = p + i·r that is not real, with Log b = log|b| + i·θ
  // and θ = arg b in (−π, π]: |b^q| = |b|^p·e^(−r·θ) and arg b^q ≡ r·log|b| + p·θ. The angle θ
  // is exact where the signs of the parts of b are known (0 or π on the real axis, ±π/2 on the
  // imaginary one, atan(β/α) shifted by ±π off both): 2^i = cos(log 2) + i·sin(log 2), and
  // i^i = e^(−π/2) is real.
  std::optional<ReIm> complex_power(const ReIm& b, const ReIm& q) {
    const ExprPool& p = pool_;
    ExprId size = 0, theta = 0;
    if (zero(b.im) || zero(b.re)) {
      const bool on_real_axis = zero(b.im);
      const ExprId w = on_real_axis ? b.re : b.im;
      const std::optional<int> s = sign_near(w);
      if (!s) return std::nullopt;
      size = *s > 0 ? w : neg(w);
      if (on_real_axis) theta = *s > 0 ? zero() : pi_symbol(p);
      else theta = prod(half(p, *s), pi_symbol(p));
    } else {
      const std::optional<int> sr = sign_near(b.re), si = sign_near(b.im);
      if (!sr || !si) return std::nullopt;
      size = pow(p, sum(prod(b.re, b.re), prod(b.im, b.im)), half(p, 1));
      theta = fn(p, "atan", prod(b.im, pow(p, b.re, integer(p, -1))));
      if (*sr < 0) theta = sum(theta, *si > 0 ? pi_symbol(p) : neg(pi_symbol(p)));
    }
    const ExprId log_size = fn(p, "log", size);
    const ExprId modulus = prod(pow(p, size, q.re), fn(p, "exp", neg(prod(q.im, theta))));
    const ExprId angle = sum(prod(q.im, log_size), prod(q.re, theta));
    return ReIm{prod(modulus, circular(p, "cos", angle)), prod(modulus, circular(p, "sin", angle))};
  }

  // Whether w, real, lies in (lo, hi) near the point (either end may be absent).
  bool inside(ExprId w, std::optional<ExprId> lo, std::optional<ExprId> hi) {
    if (lo) {
      const auto s = sign_near(sum(w, neg(*lo)));
      if (!s || *s < 0) return false;
    }
    if (hi) {
      const auto s = sign_near(sum(*hi, neg(w)));
      if (!s || *s < 0) return false;
    }
    return true;
  }

  std::optional<ReIm> split_function(ExprId e) {
    const ExprPool& p = pool_;
    const std::string_view name = p.func_name(e);
    const auto args = p.args(e);
    // Real whatever the argument; arg of a real argument is 0 or π.
    if (name == "abs") return real(e);
    if (name == "arg") {
      if (args.size() == 1)
        if (const auto w = split(args[0]); w && zero(w->im))
          if (const auto s = sign_near(w->re)) return real(*s > 0 ? zero() : pi_symbol(p));
      return real(e);
    }
    if (args.size() != 1 && !real_for_real_arguments(name)) return std::nullopt;
    std::vector<ReIm> parts;
    for (ExprId a : args) {
      const auto s = split(a);
      if (!s) return std::nullopt;
      parts.push_back(*s);
    }
    // An imaginary part that is 0 once its algebraic numbers are reduced: the argument
    // 2 + (i·√2)² that tan(x² + 2) has at x = i√2 is real (and 0).
    for (ReIm& r : parts)
      if (!zero(r.im) && vanishes_identically(r.im)) r.im = zero();
    if (name == "re") return real(parts[0].re);
    if (name == "im") return real(parts[0].im);
    if (name == "conjugate") return ReIm{parts[0].re, neg(parts[0].im)};
    bool all_real = true;
    for (const ReIm& r : parts) all_real = all_real && zero(r.im);
    if (!all_real) {
      if (args.size() != 1) return std::nullopt;
      const ExprId a = parts[0].re, b = parts[0].im;
      // exp(a + ib) = e^a(cos b + i sin b), and the same for the circular and hyperbolic
      // functions.
      if (name == "exp") {
        const ExprId m = fn(p, "exp", a);
        return ReIm{prod(m, circular(p, "cos", b)), prod(m, circular(p, "sin", b))};
      }
      if (name == "sin")
        return ReIm{prod(circular(p, "sin", a), fn(p, "cosh", b)), prod(circular(p, "cos", a), fn(p, "sinh", b))};
      if (name == "cos")
        return ReIm{prod(circular(p, "cos", a), fn(p, "cosh", b)), neg(prod(circular(p, "sin", a), fn(p, "sinh", b)))};
      if (name == "sinh")
        return ReIm{prod(fn(p, "sinh", a), circular(p, "cos", b)), prod(fn(p, "cosh", a), circular(p, "sin", b))};
      if (name == "cosh")
        return ReIm{prod(fn(p, "cosh", a), circular(p, "cos", b)), prod(fn(p, "sinh", a), circular(p, "sin", b))};
      // Off the real axis (b ≠ 0), on the principal branches: √(a + ib) =
      // √((r + a)/2) + i·sgn(b)·√((r − a)/2) and log(a + ib) = log r + i·arg(a + ib) with
      // r = √(a² + b²), the angle atan(b/a) shifted by ±π for a < 0, or ±π/2 for a = 0.
      if (name == "sqrt" || name == "log") {
        const std::optional<int> sb = sign_near(b);
        if (!sb || *sb == 0) return std::nullopt;
        const ExprId r = pow(p, sum(prod(a, a), prod(b, b)), half(p, 1));
        if (name == "sqrt")
          return ReIm{pow(p, prod(half(p, 1), sum(r, a)), half(p, 1)),
                      prod(integer(p, *sb), pow(p, prod(half(p, 1), sum(r, neg(a))), half(p, 1)))};
        ExprId angle = prod(half(p, *sb), pi_symbol(p));
        if (!zero(a)) {
          const std::optional<int> sa = sign_near(a);
          if (!sa) return std::nullopt;
          angle = fn(p, "atan", prod(b, pow(p, a, integer(p, -1))));
          if (*sa < 0) angle = sum(angle, prod(integer(p, *sb), pi_symbol(p)));
        }
        return ReIm{fn(p, "log", r), angle};
      }
      // tan(a + ib) = (sin 2a + i·sinh 2b)/(cos 2a + cosh 2b) and tanh(a + ib) =
      // (sinh 2a + i·sin 2b)/(cosh 2a + cos 2b), the divisors |cos(a + ib)|² and |cosh(a + ib)|²
      // doubled.
      if (name == "tan" || name == "tanh") {
        const ExprId two = integer(p, 2);
        const ExprId a2 = prod(two, a), b2 = prod(two, b);
        const bool circ = name == "tan";
        const ExprId den = pow(p, sum(circ ? circular(p, "cos", a2) : fn(p, "cosh", a2),
                                      circ ? fn(p, "cosh", b2) : circular(p, "cos", b2)),
                               integer(p, -1));
        return ReIm{prod(circ ? circular(p, "sin", a2) : fn(p, "sinh", a2), den),
                    prod(circ ? fn(p, "sinh", b2) : circular(p, "sin", b2), den)};
      }
      // On the imaginary axis, u = i·b: atan(u) = i·atanh(b) for |b| < 1 and ±π/2 + i·atanh(1/b)
      // beyond (the sign that of b, the cut taking the values of its right-hand side for b > 1
      // and of its left-hand side for b < −1); asinh(u) = i·asin(b) for |b| < 1 and
      // ±(acosh(|b|) + iπ/2) beyond.
      if ((name == "atan" || name == "asinh") && zero(a)) {
        const ExprId one = integer(p, 1), minus_one = integer(p, -1);
        const bool atan = name == "atan";
        if (inside(b, minus_one, one)) return ReIm{zero(), fn(p, atan ? "atanh" : "asin", b)};
        const auto above = sign_near(sum(b, minus_one));
        const auto below = sign_near(sum(minus_one, neg(b)));
        const int s = above && *above > 0 ? 1 : below && *below > 0 ? -1 : 0;
        if (s == 0) return std::nullopt;
        if (atan) return ReIm{prod(half(p, s), pi_symbol(p)), fn(p, "atanh", pow(p, b, minus_one))};
        const ExprId m = fn(p, "acosh", s > 0 ? b : neg(b));
        return ReIm{s > 0 ? m : neg(m), prod(half(p, s), pi_symbol(p))};
      }
      return std::nullopt;
    }
    // The function of the real parts: tan(2 + (i·√2)²) is tan(2 − √2·√2), free of i.
    {
      IdList real_args;
      bool same = true;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool complex_form = occurs_in(p, args[i], imaginary_unit(p)) || !structurally_real(p, args[i], 24);
        real_args.push_back(complex_form ? parts[i].re : args[i]);
        same = same && (!complex_form || parts[i].re == args[i]);
      }
      if (!same) e = p.intern(NodeKind::Func, real_args, p.head(e));
    }
    if (real_for_real_arguments(name)) return real(e);
    const ExprId w = p.args(e)[0];
    const ExprId one = integer(p, 1), minus_one = integer(p, -1);
    if (name == "log" || name == "sqrt") {
      const auto s = sign_near(w);
      if (!s) return std::nullopt;
      if (*s > 0) return real(e);
      // Below the cut's line: log w = log(−w) + iπ, √w = i·√(−w) (principal values on the cut).
      if (name == "log") return ReIm{fn(p, "log", neg(w)), pi_symbol(p)};
      return ReIm{zero(), fn(p, "sqrt", neg(w))};
    }
    if (name == "asin" || name == "acos" || name == "atanh") {
      if (inside(w, minus_one, one)) return real(e);
      // On the cut, the principal values (continuous onto (1, ∞) from below and onto (−∞, −1)
      // from above): asin(w) = ±π/2 ∓ i·acosh(±w), acos = π/2 − asin, atanh(w) = atanh(1/w) ∓ iπ/2.
      const auto above = sign_near(sum(w, minus_one));
      const auto below = sign_near(sum(minus_one, neg(w)));
      const int s = above && *above > 0 ? 1 : below && *below > 0 ? -1 : 0;
      if (s == 0) return std::nullopt;
      const ExprId m = fn(p, "acosh", s > 0 ? w : neg(w));
      if (name == "asin") return ReIm{prod(half(p, s), pi_symbol(p)), s > 0 ? neg(m) : m};
      if (name == "acos") return s > 0 ? ReIm{zero(), m} : ReIm{pi_symbol(p), neg(m)};
      return ReIm{fn(p, "atanh", pow(p, w, minus_one)), prod(half(p, -s), pi_symbol(p))};
    }
    if (name == "acosh") {
      if (inside(w, one, std::nullopt)) return real(e);
      // On the cut (−∞, 1), taking the values of its upper side: i·acos(w) on (−1, 1),
      // acosh(−w) + iπ below −1.
      if (inside(w, minus_one, one)) return ReIm{zero(), fn(p, "acos", w)};
      if (inside(w, std::nullopt, minus_one)) return ReIm{fn(p, "acosh", neg(w)), pi_symbol(p)};
      return std::nullopt;
    }
    if (name == "lambert_w")
      return inside(w, exact_bound(p, kMinusInvE), std::nullopt) ? std::optional<ReIm>(real(e)) : std::nullopt;
    if (name == "dilog" && inside(w, one, std::nullopt)) {
      // On the cut (1, ∞), taking the values of its lower side: Li2(w) = π²/6 − log(w)·log(1 − w)
      // − Li2(1 − w) with log(1 − w) = log(w − 1) + iπ.
      const ExprId lw = fn(p, "log", w);
      const ExprId re = add(p, {prod(rational_to_expr(p, BigRat::from_i64(1, 6)), pow(p, pi_symbol(p), integer(p, 2))),
                                neg(prod(lw, fn(p, "log", sum(w, minus_one)))), neg(fn(p, "dilog", sum(one, neg(w))))});
      return ReIm{re, neg(prod(pi_symbol(p), lw))};
    }
    if (name == "dilog" || name == "EllipticK" || name == "EllipticE") {
      if (inside(w, std::nullopt, one)) return real(e);
      if (name == "dilog" || !inside(w, one, std::nullopt)) return std::nullopt;
      // On (1, ∞), taking the values of its lower side (the reciprocal-parameter
      // transformations with m = 1/w in (0, 1)): K(w) = (K(m) − i·K(1 − m))/√w and
      // E(w) = √w·(E(m) − (1 − m)·K(m)) + i·√w·(E(1 − m) − m·K(1 − m)).
      const ExprId m = pow(p, w, minus_one), m1 = sum(one, neg(m));
      if (name == "EllipticK") {
        const ExprId r = pow(p, w, half(p, -1));
        return ReIm{prod(fn(p, "EllipticK", m), r), neg(prod(fn(p, "EllipticK", m1), r))};
      }
      const ExprId r = pow(p, w, half(p, 1));
      return ReIm{prod(r, sum(fn(p, "EllipticE", m), neg(prod(m1, fn(p, "EllipticK", m))))),
                  prod(r, sum(fn(p, "EllipticE", m1), neg(prod(m, fn(p, "EllipticK", m1)))))};
    }
    if (name == "li" || name == "Ci" || name == "Chi") {
      if (inside(w, integer(p, 0), std::nullopt)) return real(e);
      // li on (0, 1) is Ei of a negative number, real; Ci and Chi on (−∞, 0) take the values of
      // their upper side there, Ci(−w) + iπ and Chi(−w) + iπ (even but for the logarithm). li of
      // a negative number, Ei(log(−w) + iπ), has no parts in real functions here.
      if (name == "li") {
        if (zero(w)) return real(zero());
        return inside(w, integer(p, 0), one) ? std::optional<ReIm>(real(e)) : std::nullopt;
      }
      if (inside(w, std::nullopt, integer(p, 0))) return ReIm{fn(p, name, neg(w)), pi_symbol(p)};
      return std::nullopt;
    }
    return std::nullopt;
  }

  const ExprPool& pool_;
  ExprId t_;
  const std::function<bool()>& stop_;
  absl::flat_hash_map<ExprId, std::optional<ReIm>> memo_;
  bool stopped_ = false;
};

// ---------------------------------------------------------------- leading terms in t

// The lcm of the root indices of the powers of t in e (square roots, cube roots, rational
// exponents), capped at 12; 0 past the cap.
std::uint32_t root_index_lcm(const ExprPool& pool, ExprId e, ExprId t) {
  std::uint32_t n = 1;
  IdList order = postorder_list(pool, e);
  auto fold = [&](std::uint64_t q) {
    if (n == 0) return;
    const std::uint64_t next = n / std::gcd<std::uint64_t>(n, q) * q;
    n = next > 12 ? 0 : static_cast<std::uint32_t>(next);
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const ExprId id = order[i];
    if (walk_stopped(i)) return 0;
    if (!occurs_in(pool, id, t)) continue;
    if (pool.kind(id) == NodeKind::Pow && pool.kind(pool.pow_exp(id)) == NodeKind::Rational) {
      const mpz_srcptr d = mpq_denref(pool.rational(pool.pow_exp(id)).get());
      fold(mpz_fits_ulong_p(d) ? mpz_get_ui(d) : 13);
    } else if (pool.kind(id) == NodeKind::Func) {
      if (pool.func_name(id) == "sqrt") fold(2);
      if (pool.func_name(id) == "cbrt") fold(3);
    }
  }
  return n;
}

// The terms of a real expression of t at t = 0+, lowest first: coefficient and exponent (the
// exponent scaled by the root index, which keeps its sign and order).
struct Terms {
  enum class Kind { Ok, Pole, Failed } kind = Kind::Failed;
  std::vector<ExprId> coeffs;
  std::int32_t valuation = 0;  // exponent of coeffs[0], in units of t^(1/n)
};

Terms terms_at_zero(const ExprPool& pool, ExprId e, ExprId t, std::uint32_t order, const std::function<bool()>& stop) {
  Terms out;
  const std::uint32_t n = root_index_lcm(pool, e, t);
  if (n == 0) return out;
  ExprId g = e, var = t;
  if (n > 1) {
    var = pool.intern_symbol("__cut_side_root", Domain::Positive, true);
    auto s = subs(pool, e, SubsMap{{t, pow(pool, var, integer(pool, n))}});
    if (!s) return out;
    g = simplified(pool, *s);
  }
  if (stop()) return out;
  auto r = series_expand(pool, g, var, integer(pool, 0), order * n);
  if (stop() || !r || r->stopped || first_indeterminate(pool, r->coeffs)) return out;
  out.kind = r->valuation < 0 ? Terms::Kind::Pole : Terms::Kind::Ok;
  out.coeffs = std::move(r->coeffs);
  out.valuation = r->valuation;
  return out;
}

// The coefficient at exponent 0, or nothing (a pole, or no expansion).
std::optional<ExprId> constant_term(const ExprPool& pool, const Terms& terms) {
  if (terms.kind != Terms::Kind::Ok) return std::nullopt;
  if (terms.valuation > 0) return integer(pool, 0);
  if (terms.coeffs.empty()) return integer(pool, 0);
  return terms.coeffs[0];
}

// ---------------------------------------------------------------- one site

struct Verdict {
  enum class Kind { Fine, Rewrite, Refuse, Stop } kind = Kind::Fine;
  ExprId replacement = 0;
  bool analytic = true;
  bool on_cut = false;
  bool settled = true;
  std::string text;  // the note of a rewrite, the reason of a refusal (or of a condition)
  std::optional<ExprId> decider;
  // Fine only where this quantity, holding parameters, is not 0 (with conditions allowed).
  std::optional<ExprId> condition;
  // Fine: the value the function tends to from this side, where that is not its value at the
  // point (li at 0 off the positive reals).
  std::optional<ExprId> limit_value;
};

class SiteAnalysis {
 public:
  SiteAnalysis(const ExprPool& pool, ExprId x, ExprId p, int sigma, bool principal_forms,
               const std::function<bool()>& stop, bool conditions_allowed = false)
      : pool_(pool), x_(x), p_(p), sigma_(sigma), principal_forms_(principal_forms),
        conditions_allowed_(conditions_allowed), stop_(stop),
        t_(pool.intern_symbol("__cut_side_t", Domain::Positive, true)) {}

  Verdict analyse(const CutSite& site) {
    const ExprPool& p = pool_;
    // x = p + σ·t.
    const ExprId at = add(p, {p_, mul(p, {integer(p, sigma_), t_})});
    auto moved = subs(p, site.u, SubsMap{{x_, at}});
    if (!moved) return stop_verdict();
    PartSplitter splitter(p, t_, stop_);
    const std::optional<ReIm> parts = splitter.split(*moved);
    if (splitter.stopped()) return stop_verdict();
    if (!parts) {
      // Without the parts, the sign the imaginary part keeps may still show every ray of the
      // cut reached along it or from its side of continuity.
      if (site.cut.axis == BranchCut::Axis::Real) {
        const std::optional<int> k = splitter.imaginary_sign_class(*moved);
        if (splitter.stopped()) return stop_verdict();
        const auto continuous = [&](int ray) { return ray == BranchCut::kNoRay || *k == 0 || ray == *k; };
        if (k && continuous(site.cut.below) && continuous(site.cut.above)) return unsettled();
      }
      return unsplit(site);
    }
    const bool real_axis = site.cut.axis == BranchCut::Axis::Real;
    const ExprId across = real_axis ? parts->im : parts->re;
    const ExprId along = real_axis ? parts->re : parts->im;
    if (is_zero_node(p, across)) {
      // Along the line of the cut: the principal branch is continuous along its cut.
      Verdict v;
      auto at0 = subs(p, along, SubsMap{{t_, integer(p, 0)}});
      if (!at0 || has_singular_form(p, *at0)) return v;
      const ExprId b0 = simplified(p, *at0);
      const Placement where = place(site.cut, b0);
      if (where.kind == Placement::Kind::End && at_knot(site, b0)) {
        // along the line through li's branch point 0: the side of 0 it comes from decides
        const Terms along_terms = terms_at_zero(p, simplified(p, along), t_, 8, stop_);
        if (stop_()) return stop_verdict();
        const std::optional<int> s = along_terms.kind == Terms::Kind::Ok ? side_of(along_terms) : std::nullopt;
        if (!s || *s == 2) return unsettled();
        return li_at_knot(*s > 0 ? 0 : 1);
      }
      v.on_cut = where.kind == Placement::Kind::On;
      if (!v.on_cut) return v;
      c_ = simplified(p, real_axis ? b0 : mul(p, {imaginary_unit(p), b0}));
      if (principal_forms_) return principal_form(site, where, b0, v);
      return site.name == "acosh" ? acosh_below_minus_one(site, b0, v) : v;
    }
    // The constant term first: a part across the cut that does not vanish at the point leaves
    // the function off its cut, and its further terms (derivatives of nested roots, say) are
    // not needed.
    Terms a = terms_at_zero(p, simplified(p, across), t_, 1, stop_);
    if (stop_()) return stop_verdict();
    if (a.kind == Terms::Kind::Pole) return unsettled();
    if (a.kind == Terms::Kind::Failed) return refuse(site, "the side from which it approaches cannot be decided (its part across the cut has no expansion there)");
    const ExprId a0 = *constant_term(p, a);
    const std::optional<int> s0 = constant_sign(p, a0);
    if (!s0) return across_undecided(site, along, a0);
    if (*s0 != 0) return Verdict{};  // off the line of the cut
    a = terms_at_zero(p, simplified(p, across), t_, 8, stop_);
    if (stop_()) return stop_verdict();
    if (a.kind == Terms::Kind::Pole) return unsettled();
    if (a.kind == Terms::Kind::Failed) return refuse(site, "the side from which it approaches cannot be decided (its part across the cut has no expansion there)");
    // On the line: the position along it, then the side.
    const Terms b = terms_at_zero(p, simplified(p, along), t_, 1, stop_);
    if (stop_()) return stop_verdict();
    if (b.kind == Terms::Kind::Pole) return unsettled();
    const std::optional<ExprId> b0 = constant_term(p, b);
    if (!b0) return refuse(site, "its limit cannot be placed against the cut");
    c_ = simplified(p, real_axis ? *b0 : mul(p, {imaginary_unit(p), *b0}));
    const Placement where = place(site.cut, *b0);
    if (where.kind == Placement::Kind::Off) return Verdict{};
    const bool knot = where.kind == Placement::Kind::End && at_knot(site, *b0);
    if (where.kind == Placement::Kind::End && !knot) return unsettled();
    std::optional<int> side = side_of(a);
    if (!side) {
      // Every term computed vanished: along the cut when the part across it is 0 indeed.
      if (is_zero_node(p, simplified(p, across))) side = 0;
      else {
        a = terms_at_zero(p, simplified(p, across), t_, 24, stop_);
        if (stop_()) return stop_verdict();
        if (a.kind != Terms::Kind::Ok) return refuse(site, "the side from which it approaches cannot be decided");
        side = side_of(a);
        if (!side) {
          if (undecided_coefficient_) return undecided(site, *undecided_coefficient_, side_text());
          return refuse(site, "its part across the cut vanishes to high order without being shown to be 0, so the side from which it approaches is unknown");
        }
      }
    }
    if (*side == 2) return undecided(site, *undecided_coefficient_, side_text());
    if (knot) {
      if (*side != 0) return li_at_knot(*side);
      // along the line, by an argument whose part across it vanishes in a form of its own
      const Terms along_terms = terms_at_zero(p, simplified(p, along), t_, 8, stop_);
      if (stop_()) return stop_verdict();
      const std::optional<int> s = along_terms.kind == Terms::Kind::Ok ? side_of(along_terms) : std::nullopt;
      if (!s || *s == 2) return unsettled();
      return li_at_knot(*s > 0 ? 0 : 1);
    }
    Verdict v;
    v.on_cut = true;
    if (where.kind == Placement::Kind::Maybe) {
      if (*side == 0) return v;
      for (const int continuity : where.candidates)
        if (continuity != *side) return undecided(site, *where.decider, "whether it lies on the cut cannot be decided");
      return v;
    }
    if (*side == 0 || where.continuity == *side) {
      if (principal_forms_) return principal_form(site, where, *b0, v);
      return site.name == "acosh" ? acosh_below_minus_one(site, *b0, v) : v;
    }
    return other_branch(site, where, *side, *b0);
  }

  // The function of the site seen from the side `side` of the ray of its cut that the position b
  // along the cut's axis lies on, analytic there; nothing off the rays, at an end, where the
  // ray is not decided, or where no analytic expression of that branch is known here.
  std::optional<ExprId> beside(const CutSite& site, ExprId b, int side) {
    const Placement where = place(site.cut, b);
    if (where.kind != Placement::Kind::On) return std::nullopt;
    bool analytic = true;
    std::optional<Verdict> refusal;
    const std::optional<ExprId> r = branch_formula(site, where.above, side, b, analytic, refusal);
    if (refusal || !analytic) return std::nullopt;
    return r;
  }

  // The value of the function of the site on the ray of its cut that b lies on, as an
  // expression analytic at b: the branch of the side its principal branch is continuous from,
  // or the mean of the two sides where it is continuous from neither.
  std::optional<ExprId> on(const CutSite& site, ExprId b) {
    const Placement where = place(site.cut, b);
    if (where.kind != Placement::Kind::On) return std::nullopt;
    if (where.continuity == 0) {
      // the real cube root on the negative reals, −∛(−u)
      if (site.name == "cbrt")
        return mul(pool_, {integer(pool_, -1), fn(pool_, "cbrt", mul(pool_, {integer(pool_, -1), site.u}))});
      return special_beside_cut(site, 0, b);
    }
    return beside(site, b, where.continuity);
  }

 private:
  struct Placement {
    enum class Kind { Off, On, End, Maybe } kind = Kind::Off;
    int continuity = 0;  // of the ray it lies on (On)
    bool above = false;  // the ray above hi (On)
    std::vector<int> candidates;
    std::optional<ExprId> decider;
  };

  Placement place(const BranchCut& cut, ExprId b0) {
    const ExprPool& p = pool_;
    Placement out;
    std::optional<ExprId> undecided;
    auto ray = [&](bool above, int continuity) {
      const ExprId d = simplified(p, above ? add(p, {b0, mul(p, {integer(p, -1), exact_bound(p, cut.hi)})})
                                           : add(p, {exact_bound(p, cut.lo), mul(p, {integer(p, -1), b0})}));
      // d > 0: on the ray; d = 0: at its end; d < 0: not on it.
      const std::optional<int> s = constant_sign(p, d);
      if (!s) {
        out.candidates.push_back(continuity);
        if (!undecided) undecided = d;
        return;
      }
      if (*s == 0) out.kind = Placement::Kind::End;
      if (*s > 0) {
        out.kind = Placement::Kind::On;
        out.continuity = continuity;
        out.above = above;
      }
    };
    if (cut.below != BranchCut::kNoRay) ray(false, cut.below);
    if (out.kind == Placement::Kind::On && !out.above && cut.below_knot != BranchCut::kNoRay) {
      // the side changes at the knot inside the ray, a branch point of its own
      const ExprId d = simplified(p, add(p, {exact_bound(p, cut.knot), mul(p, {integer(p, -1), b0})}));
      const std::optional<int> s = constant_sign(p, d);
      if (!s) {
        out.kind = Placement::Kind::Maybe;
        out.candidates = {cut.below, cut.below_knot};
        out.decider = simplified(p, b0);
        return out;
      }
      if (*s == 0) out.kind = Placement::Kind::End;
      else if (*s > 0) out.continuity = cut.below_knot;
    }
    if (out.kind == Placement::Kind::Off && cut.above != BranchCut::kNoRay) ray(true, cut.above);
    if (out.kind == Placement::Kind::Off && !out.candidates.empty()) {
      out.kind = Placement::Kind::Maybe;
      out.decider = undecided;
    }
    return out;
  }

  // The sign of the first term after the constant one that does not vanish; nothing when all
  // vanish; 2 when a coefficient's sign is undecided (kept in undecided_coefficient_).
  std::optional<int> side_of(const Terms& a) {
    undecided_coefficient_.reset();
    for (std::size_t i = 0; i < a.coeffs.size(); ++i) {
      if (a.valuation + static_cast<std::int64_t>(i) <= 0) continue;
      const std::optional<int> s = constant_sign(pool_, a.coeffs[i]);
      if (!s) {
        undecided_coefficient_ = a.coeffs[i];
        return 2;
      }
      if (*s != 0) return *s;
    }
    return std::nullopt;
  }

  std::string side_name(int side, const BranchCut& cut) const {
    if (cut.axis == BranchCut::Axis::Real) return side > 0 ? "above" : "below";
    return side > 0 ? "the right" : "the left";
  }

  std::string approach() const {
    return fmt::format("as {} -> {}{}", fmt_expr(pool_, x_), fmt_expr(pool_, p_), sigma_ > 0 ? "+" : "-");
  }

  std::string subject(const CutSite& site) const {
    if (site.name == "pow") return fmt::format("the base {} of the power with exponent {}", fmt_expr(pool_, site.u), fmt_expr(pool_, site.q));
    if (site.name == "atan2")
      return fmt::format("the point ({}, {}) of atan2", fmt_expr(pool_, site.v), fmt_expr(pool_, site.y));
    return fmt::format("the argument {} of {}", fmt_expr(pool_, site.u), site.name);
  }

  std::string cut_name(const CutSite& site) const {
    const std::string_view f = site.name == "pow" ? "the power" : site.name;
    return fmt::format("the branch cut {} of {}", site.cut.text, f);
  }

  std::string side_text() const { return "the side from which it approaches depends on the sign of a coefficient that cannot be decided"; }

  // The part a0 across the cut at the point has no sign that is decided (it holds parameters,
  // and may be 0 for some of their values). The argument reaches the line of the cut at most
  // where a0 = 0; it meets the cut itself only if its position along that line lies on a ray of
  // the cut, or at a branch point, too. Where that position is off both for every value of the
  // parameters, the function is continuous at the point whatever a0 is (atan2(a + x, 1) and
  // arg(1 + x + i·a), whose position along the line is 1). Otherwise, for a caller that reads
  // values under conditions, the function is continuous wherever a0 ≠ 0, which keeps the argument
  // off the line (atan2(a + x, −1), continuous at a ≠ 0, jumps from π to −π across x = −a at
  // a = 0); for the others it is undecided.
  Verdict across_undecided(const CutSite& site, ExprId along, ExprId a0) {
    const ExprPool& p = pool_;
    const Terms b = terms_at_zero(p, simplified(p, along), t_, 1, stop_);
    if (stop_()) return stop_verdict();
    if (const std::optional<ExprId> b0 = b.kind == Terms::Kind::Ok ? constant_term(p, b) : std::nullopt;
        b0 && !has_singular_form(p, *b0) && place(site.cut, simplified(p, *b0)).kind == Placement::Kind::Off)
      return Verdict{};
    if (!conditions_allowed_ || !holds_parameter(p, a0))
      return undecided(site, a0, "whether it reaches the line of the cut cannot be decided");
    Verdict conditional;
    conditional.condition = a0;
    conditional.text = refuse(site, fmt::format("it lies on the line of the cut where {} = 0", fmt_expr(p, a0))).text;
    return conditional;
  }

  Verdict refuse(const CutSite& site, std::string_view why) const {
    Verdict v;
    v.kind = Verdict::Kind::Refuse;
    v.text = fmt::format("{} {} may reach {}, and {}", subject(site), approach(), cut_name(site), why);
    return v;
  }
  Verdict undecided(const CutSite& site, ExprId quantity, std::string_view why) const {
    Verdict v = refuse(site, why);
    if (holds_parameter(pool_, quantity)) v.decider = quantity;
    return v;
  }
  Verdict unsplit(const CutSite& site) {
    // The parts of the argument cannot be separated: only a value at the point off the line of
    // the cut leaves the function continuous there.
    const ExprPool& p = pool_;
    auto at0 = subs(p, site.u, SubsMap{{x_, p_}});
    if (at0 && !has_singular_form(p, *at0)) {
      PartSplitter splitter(p, 0, stop_);
      if (const auto c = splitter.split(simplified(p, *at0))) {
        const bool real_axis = site.cut.axis == BranchCut::Axis::Real;
        const std::optional<int> s = constant_sign(p, real_axis ? c->im : c->re);
        if (s && *s != 0) return Verdict{};
        if (s) {
          const Placement where = place(site.cut, real_axis ? c->re : c->im);
          if (where.kind == Placement::Kind::Off) return Verdict{};
          if (where.kind == Placement::Kind::End) return unsettled();
        }
      }
    }
    if (stop_()) return stop_verdict();
    return refuse(site, "its real and imaginary parts near the point cannot be separated, so the side from which it approaches is unknown");
  }
  Verdict unsettled() const {
    Verdict v;
    v.settled = false;
    return v;
  }
  Verdict stop_verdict() const {
    Verdict v;
    v.kind = Verdict::Kind::Stop;
    return v;
  }

  // Whether b0 is the branch point inside a ray of the site's cut (li's 0).
  bool at_knot(const CutSite& site, ExprId b0) {
    if (site.cut.below_knot == BranchCut::kNoRay) return false;
    const ExprId d = add(pool_, {b0, mul(pool_, {integer(pool_, -1), exact_bound(pool_, site.cut.knot)})});
    const std::optional<int> s = constant_sign(pool_, d);
    return s && *s == 0;
  }

  // li at its branch point 0, its argument coming along the positive reals (toward = 0), along
  // the negative reals or from above (1), or from below (−1). li(u) = Ei(log u), and as Re w →
  // −∞, Ei(w) → 0 for real w and Ei(w) = iπ·sgn(Im w) − E1(−w) → iπ·sgn(Im w) otherwise
  // (|E1(z)| ≤ e^(−Re z)/Re z for Re z > 0); Im log u = arg u is π on the negative reals. Along
  // the positive reals li is continuous at 0 (li(0) = 0); otherwise it tends to ±iπ, not to its
  // value there: the limit is noted for the caller, which substitutes it where the rest of the
  // expression is continuous.
  Verdict li_at_knot(int toward) const {
    Verdict v;
    v.on_cut = true;
    if (toward != 0) v.limit_value = mul(pool_, {integer(pool_, toward), imaginary_unit(pool_), pi_symbol(pool_)});
    return v;
  }

  // acosh on its cut below −1, reached along it or from above, is acosh(−u) + iπ there (acosh is
  // continuous from above on its cut). The expansions are those of the rewritten form, analytic
  // at −u > 1 with real coefficients; the derivative rule of acosh, 1/(√(u − 1)·√(u + 1)), whose
  // roots take their values from above on the negative reals, gives the same ones. So the
  // principal form is as good where it is not known whether the point lies below −1 (u₀ = −1 − a²
  // or 2a − 3a², whose sign against −1 holds a parameter): reached along the cut or from above,
  // acosh tends to its principal value on either part of the cut, and at −1 itself, where
  // acosh(−1 ± ε) = iπ + O(√ε) on both parts.
  Verdict acosh_below_minus_one(const CutSite& site, ExprId b0, Verdict fine) {
    const ExprPool& p = pool_;
    const ExprId below = simplified(p, add(p, {b0, integer(p, 1)}));
    const std::optional<int> s = constant_sign(p, below);
    if (!s || *s >= 0) return fine;
    Verdict v;
    v.kind = Verdict::Kind::Rewrite;
    v.on_cut = true;
    v.replacement = add(p, {fn(p, "acosh", mul(p, {integer(p, -1), site.u})), mul(p, {imaginary_unit(p), pi_symbol(p)})});
    v.text = fmt::format("{} {} reaches the branch cut {} of acosh at {} along it or from above", subject(site),
                         approach(), site.cut.text, fmt_expr(p, simplified(p, b0)));
    return v;
  }

  // The principal branch near a point c of the ray it reaches (above: the ray above hi), as seen
  // from the side `side` of it: an expression equal to the function on that side near c and
  // analytic at c (for Lambert W below its cut only continuous: `analytic` is cleared); nothing
  // where no such expression is known here. From the side the branch is continuous from, it is
  // the principal branch itself, written with functions that are analytic at their arguments'
  // values at c.
  std::optional<ExprId> branch_formula(const CutSite& site, bool above, int side, ExprId b0, bool& analytic,
                                       std::optional<Verdict>& refusal) {
    const ExprPool& p = pool_;
    const ExprId I = imaginary_unit(p), pi = pi_symbol(p), u = site.u;
    const ExprId minus_one = integer(p, -1), sg = integer(p, side);
    const ExprId neg_u = mul(p, {minus_one, u});
    const ExprId inv_u = pow(p, u, minus_one);
    const std::string_view n = site.name;
    // Beside the negative reals arg(u) = arg(−u) + side·π: log, the roots and powers follow.
    if (n == "log") return add(p, {fn(p, "log", neg_u), mul(p, {sg, I, pi})});
    if (n == "sqrt") return mul(p, {sg, I, fn(p, "sqrt", neg_u)});
    if (n == "pow") {
      if (!occurs_in(p, site.q, x_)) return mul(p, {pow(p, neg_u, site.q), fn(p, "exp", mul(p, {sg, I, pi, site.q}))});
      return fn(p, "exp", mul(p, {site.q, add(p, {fn(p, "log", neg_u), mul(p, {sg, I, pi})})}));
    }
    if (n == "cbrt")
      return mul(p, {fn(p, "cbrt", neg_u), fn(p, "exp", mul(p, {sg, I, pi, rational_to_expr(p, BigRat::from_i64(1, 3))}))});
    if (n == "arg") return add(p, {fn(p, "arg", neg_u), mul(p, {sg, pi})});
    if (n == "atan2") return add(p, {fn(p, "atan", mul(p, {site.y, pow(p, site.v, minus_one)})), mul(p, {sg, pi})});
    // asin and acos: ±π/2 ∓ ... with i·acosh of |u|, acos = π/2 − asin on the whole plane.
    if (n == "asin") {
      if (above) return add(p, {mul(p, {half(p, 1), pi}), mul(p, {sg, I, fn(p, "acosh", u)})});
      return add(p, {mul(p, {half(p, -1), pi}), mul(p, {sg, I, fn(p, "acosh", neg_u)})});
    }
    if (n == "acos") {
      if (above) return mul(p, {integer(p, -side), I, fn(p, "acosh", u)});
      return add(p, {pi, mul(p, {integer(p, -side), I, fn(p, "acosh", neg_u)})});
    }
    // atanh(u) = atanh(1/u) + side·iπ/2 beside the real axis beyond ±1.
    if (n == "atanh") return add(p, {fn(p, "atanh", inv_u), mul(p, {half(p, side), I, pi})});
    if (n == "acosh") {
      // Beside (−1, 1): side·i·acos(u); beside (−∞, −1): acosh(−u) + side·iπ.
      const ExprId below = simplified(p, add(p, {b0, integer(p, 1)}));
      const std::optional<int> s = constant_sign(p, below);
      if (!s) {
        // From above, the side of continuity, the principal branch is the branch seen on both
        // parts; the caller keeps acosh u, whose derivative rule gives the expansions of either.
        if (side != site.cut.below)
          refusal = undecided(site, below, "which part of the cut it reaches cannot be decided");
        return std::nullopt;
      }
      if (*s >= 0) return mul(p, {sg, I, fn(p, "acos", u)});
      return add(p, {fn(p, "acosh", neg_u), mul(p, {sg, I, pi})});
    }
    // atan(u) + atan(1/u) = ±π/2 with the sign of Re u.
    if (n == "atan") return add(p, {mul(p, {half(p, side), pi}), mul(p, {minus_one, fn(p, "atan", inv_u)})});
    // asinh(u) = log(u + √(u² + 1)) = side·acosh(∓i·u) ± iπ/2 beside ±i·(1, ∞).
    if (n == "asinh") {
      if (above) return add(p, {mul(p, {sg, fn(p, "acosh", mul(p, {minus_one, I, u}))}), mul(p, {half(p, 1), I, pi})});
      return add(p, {mul(p, {sg, fn(p, "acosh", mul(p, {I, u}))}), mul(p, {half(p, -1), I, pi})});
    }
    if (n == "dilog") {
      // Euler's reflection Li2(u) + Li2(1 − u) = π²/6 − log(u)·log(1 − u) beside (1, ∞), where
      // log(1 − u) = log(u − 1) − side·iπ.
      const ExprId log_1mu = add(p, {fn(p, "log", add(p, {u, minus_one})), mul(p, {integer(p, -side), I, pi})});
      return add(p, {mul(p, {rational_to_expr(p, BigRat::from_i64(1, 6)), pow(p, pi, integer(p, 2))}),
                     mul(p, {minus_one, fn(p, "log", u), log_1mu}),
                     mul(p, {minus_one, fn(p, "dilog", add(p, {integer(p, 1), neg_u}))})});
    }
    if (n == "lambert_w" && side < 0) {
      // W(ū) = conj W(u) off the cut; ū reaches the cut from above.
      analytic = false;
      return fn(p, "conjugate", fn(p, "lambert_w", fn(p, "conjugate", u)));
    }
    return special_beside_cut(site, side, b0);
  }

  // The special functions real on the real line off their cuts, beside a point b0 of the cut
  // (side ±1) and, on a ray that no side is continuous onto, on it (side 0: the mean of the two
  // sides, the real function's value), each as an expression analytic at b0:
  //   Ei(u) = γ + log u + Ein(u), Ein entire and real on the reals, so that
  //     Ei(u) = Chi(−u) − Shi(−u) + side·iπ beside (−∞, 0), and Chi(−u) − Shi(−u) on it;
  //   Ci(u) = Ci(−u) + side·iπ and Chi(u) = Chi(−u) + side·iπ (even but for their logarithm);
  //   li(u) = Ei(log u): on (0, 1) log u is real and negative, its imaginary part of the sign of
  //     Im u, so li(u) = Chi(−log u) − Shi(−log u) + side·iπ; on (−∞, 0) log u = log(−u) ± iπ
  //     beside the cut, off the cut of Ei; at 0 the sides tend to ±iπ and li(0) = 0 (nothing);
  //   beside (1, ∞), with m = 1/u in (0, 1) (the reciprocal-parameter transformations):
  //     K(u) = (K(m) + side·i·K(1 − m))/√u,
  //     E(u) = √u·(E(m) − (1 − m)·K(m)) − side·i·√u·(E(1 − m) − m·K(1 − m)).
  // Nothing for side 0 on a ray that one side is continuous onto: branch_formula gives that.
  std::optional<ExprId> special_beside_cut(const CutSite& site, int side, ExprId b0) {
    const ExprPool& p = pool_;
    const std::string_view n = site.name;
    const ExprId I = imaginary_unit(p), pi = pi_symbol(p), u = site.u;
    const ExprId minus_one = integer(p, -1), neg_u = mul(p, {minus_one, u});
    auto with_jump = [&](ExprId mean) { return side == 0 ? mean : add(p, {mean, mul(p, {integer(p, side), I, pi})}); };
    auto ei_mean = [&](ExprId v) { return add(p, {fn(p, "Chi", v), mul(p, {minus_one, fn(p, "Shi", v)})}); };
    if (n == "Ei") return with_jump(ei_mean(neg_u));
    if (side == 0 && n != "li") return std::nullopt;
    if (n == "Ci" || n == "Chi") return with_jump(fn(p, n, neg_u));
    if (n == "li") {
      const std::optional<int> s = constant_sign(p, b0);
      if (!s || *s == 0) return std::nullopt;
      if (*s > 0) return with_jump(ei_mean(mul(p, {minus_one, fn(p, "log", u)})));
      if (side == 0) return std::nullopt;
      return fn(p, "Ei", add(p, {fn(p, "log", neg_u), mul(p, {integer(p, side), I, pi})}));
    }
    if (n == "EllipticK" || n == "EllipticE") {
      const ExprId m = pow(p, u, minus_one);
      const ExprId m1 = add(p, {integer(p, 1), mul(p, {minus_one, m})});
      if (n == "EllipticK")
        return mul(p, {pow(p, u, half(p, -1)),
                       add(p, {fn(p, "EllipticK", m), mul(p, {integer(p, side), I, fn(p, "EllipticK", m1)})})});
      const ExprId root = pow(p, u, half(p, 1));
      const ExprId re = mul(p, {root, add(p, {fn(p, "EllipticE", m), mul(p, {minus_one, m1, fn(p, "EllipticK", m)})})});
      const ExprId im = mul(p, {root, add(p, {fn(p, "EllipticE", m1), mul(p, {minus_one, m, fn(p, "EllipticK", m1)})})});
      return add(p, {re, mul(p, {integer(p, -side), I, im})});
    }
    return std::nullopt;
  }

  // The function seen from the side `side` of the ray it reaches, from which its principal
  // branch is not continuous.
  Verdict other_branch(const CutSite& site, const Placement& where, int side, ExprId b0) {
    const ExprPool& p = pool_;
    bool analytic = true;
    std::optional<Verdict> refusal;
    const std::optional<ExprId> r = branch_formula(site, where.above, side, b0, analytic, refusal);
    if (refusal) return *refusal;
    if (!r) {
      Verdict v;
      v.kind = Verdict::Kind::Refuse;
      v.text = fmt::format(
          "{} {} reaches {} at {} from {}, the side from which its principal branch is not continuous, and the "
          "value of {} seen from that side is not known here",
          subject(site), approach(), cut_name(site), fmt_expr(p, c_), side_name(side, site.cut),
          site.name == "pow" ? std::string_view("the power") : site.name);
      return v;
    }
    Verdict v;
    v.kind = Verdict::Kind::Rewrite;
    v.replacement = *r;
    v.analytic = analytic;
    v.on_cut = true;
    v.text = fmt::format("{} {} reaches {} at {} from {}", subject(site), approach(), cut_name(site), fmt_expr(p, c_),
                         side_name(side, site.cut));
    return v;
  }

  // The principal branch on a ray reached along it or from its side of continuity, written
  // with functions analytic there (for expansions, whose coefficients are then numbers a real
  // evaluation gives: iπ in place of log(−1)); the verdict `fine` where nothing is to write.
  Verdict principal_form(const CutSite& site, const Placement& where, ExprId b0, Verdict fine) {
    if (where.continuity == 0 || where.continuity == BranchCut::kNoRay) return fine;
    bool analytic = true;
    std::optional<Verdict> refusal;
    const std::optional<ExprId> r = branch_formula(site, where.above, where.continuity, b0, analytic, refusal);
    if (refusal) return *refusal;
    if (!r || !analytic) return fine;
    Verdict v = fine;
    v.kind = Verdict::Kind::Rewrite;
    v.replacement = *r;
    return v;
  }

  const ExprPool& pool_;
  ExprId x_, p_;
  int sigma_;
  bool principal_forms_ = false;
  bool conditions_allowed_ = false;
  const std::function<bool()>& stop_;
  ExprId t_;
  ExprId c_ = 0;
  std::optional<ExprId> undecided_coefficient_;
};

CutSideOutcome rewrite_for_side(const ExprPool& pool, ExprId e, ExprId x, ExprId p, int sigma, bool principal_forms,
                                const std::function<bool()>& stop, bool conditions_allowed) {
  CutSideRewrite out{e};
  SiteAnalysis analysis(pool, x, p, sigma, principal_forms, stop, conditions_allowed);
  IdSet fine;  // sites found continuous from this side, kept across the rounds
  // One replacement per round, innermost first: a replaced inner function changes the argument
  // of every function around it, which is then analysed anew.
  for (int round = 0;; ++round) {
    if (round > 64) return CutSideRefusal{"the branch cuts are nested too deeply to be followed", std::nullopt};
    IdList order = postorder_list(pool, out.expr);
    bool replaced = false;
    for (ExprId n : order) {
      if (stop()) return CutSideStopped{};
      if (fine.contains(n)) continue;
      const std::optional<CutSite> site = site_of(pool, n, x);
      if (!site) continue;
      Verdict v = analysis.analyse(*site);
      if (v.kind == Verdict::Kind::Stop) return CutSideStopped{};
      if (v.kind == Verdict::Kind::Refuse) return CutSideRefusal{std::move(v.text), v.decider};
      out.on_cut = out.on_cut || v.on_cut;
      if (v.kind == Verdict::Kind::Fine) {
        out.settled = out.settled && v.settled;
        if (v.limit_value) out.tends_to.emplace_back(n, *v.limit_value);
        if (v.condition) {
          if (std::find(out.conditions.begin(), out.conditions.end(), *v.condition) == out.conditions.end())
            out.conditions.push_back(*v.condition);
          if (out.condition_note.empty()) out.condition_note = std::move(v.text);
        }
        fine.insert(n);
        continue;
      }
      auto r = subs(pool, out.expr, SubsMap{{n, v.replacement}});
      if (!r) return CutSideStopped{};
      out.expr = *r;
      out.changed = true;
      out.analytic = out.analytic && v.analytic;
      if (out.note.empty() && !v.text.empty()) out.note = std::move(v.text);
      replaced = true;
      break;
    }
    if (!replaced) break;
  }
  return out;
}

bool holds_site(const ExprPool& pool, ExprId e, ExprId x) {
  IdList order = postorder_list(pool, e);
  // A stop answers yes: the analysis that follows meets the stop at its own checkpoint.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (walk_stopped(i) || site_of(pool, order[i], x)) return true;
  return false;
}

// The parts of a constant, simplified, or nothing.
// The walk polls the budget every 256 nodes it splits; a stop parks its error and leaves the
// parts unknown.
std::optional<ReIm> constant_parts(const ExprPool& pool, ExprId c) {
  std::size_t visits = 0;
  const std::function<bool()> stop = [&visits] { return (++visits & 255) == 0 && !checkpoint_or_park(); };
  PartSplitter splitter(pool, 0, stop);
  const std::optional<ReIm> parts = splitter.split(c);
  if (!parts) return std::nullopt;
  // The parts of an algebraic number in the form its roots reduce to: (i·√2)² has the real
  // part −2, not −√2², whose sign and zero no enclosure decides.
  return ReIm{reduce_root_powers(pool, simplified(pool, parts->re)),
              reduce_root_powers(pool, simplified(pool, parts->im))};
}

}  // namespace cut_sides_detail

std::optional<bool> complex_constants_equal(const ExprPool& pool, ExprId a, ExprId b) {
  const auto d = cut_sides_detail::constant_parts(pool, add(pool, {a, mul(pool, {expr_from_i64(pool, -1), b})}));
  if (!d) return std::nullopt;
  const std::optional<int> re = cut_sides_detail::constant_sign(pool, d->re);
  const std::optional<int> im = cut_sides_detail::constant_sign(pool, d->im);
  if ((re && *re != 0) || (im && *im != 0)) return false;
  if (re && im) return true;
  return std::nullopt;
}

std::optional<std::pair<ExprId, ExprId>> constant_real_imaginary(const ExprPool& pool, ExprId c) {
  const auto parts = cut_sides_detail::constant_parts(pool, c);
  if (!parts) return std::nullopt;
  return std::pair{parts->re, parts->im};
}

std::optional<int> proved_constant_sign(const ExprPool& pool, ExprId c) {
  return cut_sides_detail::constant_sign(pool, c);
}

ExprId fold_complex_parts(const ExprPool& pool, ExprId v) {
  IdList order = postorder_list(pool, v);
  SubsMap folded;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const ExprId n = order[i];
    if (cut_sides_detail::walk_stopped(i)) return v;
    if (pool.kind(n) != NodeKind::Func || pool.arity(n) != 1) continue;
    const std::string_view name = pool.func_name(n);
    if (branch_cut_of(name)) {
      // li of a negative number is Ei(log(−c) + iπ), which has no parts in real functions here.
      if (name == "li" && !occurs_in(pool, pool.args(n)[0], imaginary_unit(pool))) {
        const ExprId c = pool.args(n)[0];
        if (const std::optional<int> s = cut_sides_detail::constant_sign(pool, c); s && *s < 0) {
          const ExprId lg = cut_sides_detail::fn(pool, "log", mul(pool, {expr_from_i64(pool, -1), c}));
          const ExprId ipi = mul(pool, {imaginary_unit(pool), cut_sides_detail::pi_symbol(pool)});
          folded.emplace(n, cut_sides_detail::fn(pool, "Ei", simplify(add(pool, {lg, ipi}), pool).value));
          continue;
        }
      }
      // A function at a constant on its cut (or off the reals): its principal value from its
      // parts, log(−2) = log 2 + iπ, asin(2) = π/2 − i·acosh(2), Ci(−1) = Ci(1) + iπ,
      // K(2) = (1 − i)·K(1/2)/√2.
      const auto parts = cut_sides_detail::constant_parts(pool, n);
      if (!parts || (cut_sides_detail::is_zero_node(pool, parts->im) && parts->re == n)) continue;
      folded.emplace(n, cut_sides_detail::is_zero_node(pool, parts->im)
                            ? parts->re
                            : add(pool, {parts->re, mul(pool, {imaginary_unit(pool), parts->im})}));
      continue;
    }
    if (name != "conjugate" && name != "re" && name != "im" && name != "abs") continue;
    const auto parts = cut_sides_detail::constant_parts(pool, pool.args(n)[0]);
    if (!parts) continue;
    ExprId r = 0;
    if (name == "re") r = parts->re;
    else if (name == "im") r = parts->im;
    else if (name == "conjugate")
      r = add(pool, {parts->re, mul(pool, {expr_from_i64(pool, -1), imaginary_unit(pool), parts->im})});
    else if (cut_sides_detail::is_zero_node(pool, parts->im)) {
      // |r| of a real r of known sign (the simplifier leaves abs(0) and abs(−2) standing)
      const std::optional<int> sign = cut_sides_detail::constant_sign(pool, parts->re);
      if (!sign) continue;
      r = *sign < 0 ? mul(pool, {expr_from_i64(pool, -1), parts->re}) : *sign == 0 ? expr_from_i64(pool, 0) : parts->re;
    } else
      r = pow(pool, add(pool, {pow(pool, parts->re, expr_from_i64(pool, 2)), pow(pool, parts->im, expr_from_i64(pool, 2))}),
              rational_to_expr(pool, BigRat::from_i64(1, 2)));
    folded.emplace(n, r);
  }
  if (folded.empty()) return v;
  auto r = subs(pool, v, folded);
  return r ? simplify(*r, pool).value : v;
}

CutSideOutcome cut_side_rewrite(const ExprPool& pool, ExprId e, ExprId x, ExprId p, int sigma,
                                const std::function<bool()>& stop, bool principal_forms, bool conditions_allowed) {
  return cut_sides_detail::rewrite_for_side(pool, e, x, p, sigma, principal_forms, stop, conditions_allowed);
}

bool has_branch_cut_function(const ExprPool& pool, ExprId e, ExprId x) {
  return cut_sides_detail::holds_site(pool, e, x);
}

std::optional<ExprId> branch_beside_cut(const ExprPool& pool, ExprId n, ExprId x, ExprId b, int side) {
  const std::optional<cut_sides_detail::CutSite> site = cut_sides_detail::site_of(pool, n, x);
  if (!site) return std::nullopt;
  const std::function<bool()> never = [] { return false; };
  cut_sides_detail::SiteAnalysis analysis(pool, x, x, 1, false, never);
  return analysis.beside(*site, b, side);
}

namespace cut_sides_detail {

// The value of a closed constant in complex balls at a given precision: numbers, π and i, sums,
// products and powers by FLINT's principal branches, and every function FLINT evaluates
// (acb_named_function), which reaches the functions the real evaluators leave out (the complete
// elliptic integrals of a parameter below 1, the functions of complex constants). On the rays
// that one side is continuous onto, FLINT's value at a real number is that side's, the
// principal value; on a ray no side is continuous onto, FLINT's value at a real number is the
// real function's, the mean of the sides (the real cube root −∛(−z) is taken apart), and an
// argument that may lie on such a ray without being real gets nothing (a ball across the ray
// holds no one side's values). Nothing where a part has no finite enclosure, on a stop (the
// caller's checkpoint reports it), or past a depth of 64.
class ConstantBalls {
 public:
  ConstantBalls(const ExprPool& pool, std::uint32_t prec) : pool_(pool), prec_(prec) {}

  std::optional<CBall> value(ExprId id, int depth = 0) {
    if (depth > 64 || stopped_) return std::nullopt;
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    if ((++visits_ & 255) == 0 && (is_cancelled() || !budget_tick())) {
      stopped_ = true;
      return std::nullopt;
    }
    std::optional<CBall> out = compute(id, depth);
    if (out && out->is_indeterminate()) out.reset();
    memo_.emplace(id, out);
    return out;
  }

 private:
  std::optional<CBall> compute(ExprId id, int depth) {
    const std::uint32_t prec = prec_;
    auto real = [&](Ball b) { return CBall{std::move(b), Ball::exact_zero(prec)}; };
    switch (pool_.kind(id)) {
      case NodeKind::Integer:
      case NodeKind::Rational: {
        const BigRat q = expr_as_rational(pool_, id).value_or(BigRat());
        BigFloat v(prec);
        const int inexact = mpfr_set_q(v.get(), q.get(), MPFR_RNDN);
        return real(ball_from_mpfr(std::move(v), inexact != 0, prec));
      }
      case NodeKind::Symbol: {
        if (is_imaginary_unit(pool_, id)) return CBall{Ball::exact_zero(prec), Ball::exact_one(prec)};
        if (pool_.symbol_name(id) == "pi") {
          auto pi = cball_pi(prec);
          if (pi) return std::move(*pi);
        }
        return std::nullopt;
      }
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool sum = pool_.kind(id) == NodeKind::Add;
        std::optional<CBall> acc;
        for (ExprId c : pool_.args(id)) {
          auto v = value(c, depth + 1);
          if (!v) return std::nullopt;
          if (!acc) {
            acc = std::move(*v);
            continue;
          }
          auto r = acb_binop(sum ? 0 : 2, *acc, *v, prec);
          if (!r) return std::nullopt;
          acc = std::move(*r);
        }
        return acc;
      }
      case NodeKind::Pow: {
        auto b = value(pool_.pow_base(id), depth + 1);
        auto w = value(pool_.pow_exp(id), depth + 1);
        if (!b || !w || b->contains_zero()) return std::nullopt;
        auto r = acb_binop(4, *b, *w, prec);
        if (!r) return std::nullopt;
        return std::move(*r);
      }
      case NodeKind::Func: {
        std::vector<CBall> vals;
        for (ExprId c : pool_.args(id)) {
          auto v = value(c, depth + 1);
          if (!v) return std::nullopt;
          vals.push_back(std::move(*v));
        }
        const std::string_view name = pool_.func_name(id);
        if (vals.size() == 1) {
          if (const std::optional<BranchCut> cut = branch_cut_of(name); cut && cut->axis == BranchCut::Axis::Real) {
            const CBall& z = vals[0];
            if (ball_contains_f64(z.im, 0.0) &&
                meets_sideless_ray(*cut, mpfr_get_d(ball_lower(z.re).get(), MPFR_RNDD),
                                   mpfr_get_d(ball_upper(z.re).get(), MPFR_RNDU))) {
              // On the real line itself FLINT's value is the real function's (Ei(−1), li(1/2)),
              // but for the cube root, whose real value on the negative reals is −∛(−z).
              if (!z.im.mid.is_zero() || !z.im.rad.is_zero()) return std::nullopt;
              if (name == "cbrt") {
                if (mpfr_sgn(ball_upper(z.re).get()) >= 0) return std::nullopt;
                const CBall minus{Ball(z.re).neg(), z.im};
                auto r = acb_named_function(name, std::span<const CBall>(&minus, 1), prec);
                if (!r) return std::nullopt;
                return CBall{Ball(r->re).neg(), Ball(r->im).neg()};
              }
            }
          }
        }
        return acb_named_function(name, vals, prec);
      }
      default: return std::nullopt;
    }
  }

  const ExprPool& pool_;
  std::uint32_t prec_;
  absl::flat_hash_map<ExprId, std::optional<CBall>> memo_;
  std::uint64_t visits_ = 0;
  bool stopped_ = false;
};

}  // namespace cut_sides_detail

std::optional<CBall> constant_complex_value(const ExprPool& pool, ExprId e, std::uint32_t prec) {
  cut_sides_detail::ConstantBalls balls(pool, prec);
  return balls.value(e);
}


std::optional<ExprId> branch_on_cut(const ExprPool& pool, ExprId n, ExprId x, ExprId b) {
  const std::optional<cut_sides_detail::CutSite> site = cut_sides_detail::site_of(pool, n, x);
  if (!site) return std::nullopt;
  const std::function<bool()> never = [] { return false; };
  cut_sides_detail::SiteAnalysis analysis(pool, x, x, 1, false, never);
  return analysis.on(*site, b);
}

std::optional<ExprId> branch_seen_from_side(const ExprPool& pool, ExprId e, ExprId x, ExprId p, int sigma,
                                            const std::function<bool()>& stop) {
  if (!has_branch_cut_function(pool, e, x)) return e;
  CutSideOutcome o = cut_side_rewrite(pool, e, x, p, sigma, stop);
  const auto* r = std::get_if<CutSideRewrite>(&o);
  if (r == nullptr || (r->changed && !r->analytic)) return std::nullopt;
  return r->expr;
}

}  // namespace talvoro
