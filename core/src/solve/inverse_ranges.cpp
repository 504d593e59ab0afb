#include "solve/inverse_ranges.hpp"

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/fmpq.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "assume/assumptions.hpp"
#include "assume/real_range.hpp"
#include "assume/structural.hpp"
#include "ball/arb_bridge.hpp"
#include "ball/eval.hpp"
#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "simplify/engine.hpp"
#include "solve/decompose.hpp"
#include "solve/domains.hpp"
#include "solve/probes.hpp"

namespace talvoro {

namespace {

using H = InvertibleHead;

// Integer powers of Gaussian rationals are formed only up to this exponent; larger ones are
// left to the enclosures.
constexpr std::int64_t kGaussianPowerLimit = 64;
constexpr int kRangeStructuralDepth = 64;
constexpr std::uint32_t kRangeBallPrecision = 192;

// Bits of the exact powers formed, and the largest precision at which an exact value is
// compared with an irrational end before the comparison is left undecided.
constexpr std::uint64_t kExactPowerBits = std::uint64_t{1} << 20;
constexpr slong kCompareMaxPrecision = slong{1} << 22;

std::size_t rational_bits(const BigRat& q) {
  return mpz_sizeinbase(mpq_numref(q.get()), 2) + mpz_sizeinbase(mpq_denref(q.get()), 2);
}

struct Gaussian {
  BigRat re, im;
  bool is_zero() const { return re.sign() == 0 && im.sign() == 0; }
};

Gaussian gaussian_add(const Gaussian& a, const Gaussian& b) { return Gaussian{a.re + b.re, a.im + b.im}; }

Gaussian gaussian_mul(const Gaussian& a, const Gaussian& b) {
  return Gaussian{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

std::optional<Gaussian> gaussian_recip(const Gaussian& z) {
  const BigRat d = z.re * z.re + z.im * z.im;
  if (d.sign() == 0) return std::nullopt;
  Gaussian out;
  mpq_div(out.re.get(), z.re.get(), d.get());
  mpq_div(out.im.get(), z.im.get(), d.get());
  mpq_neg(out.im.get(), out.im.get());
  return out;
}

// An exact value c + d·π with Gaussian rationals c and d: the values of the equations met here
// (numbers, i and rational multiples of π, such as iπ or π/2 − 3i), on which the ends of the
// ranges, themselves rational multiples of π, are decided exactly.
struct PiLinear {
  Gaussian c, d;
};

// The value as a PiLinear: numbers, i and π under sums, products that stay linear in π, and
// small integer powers of values free of π.
struct PiLinearWalk {
  const ExprPool& pool;
  absl::flat_hash_map<ExprId, std::optional<PiLinear>> memo;

  std::optional<PiLinear> run(ExprId id) {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    std::optional<PiLinear> out;
    if (checkpoint_or_park()) out = step(id);
    memo.emplace(id, out);
    return out;
  }

  static PiLinear number(BigRat re, BigRat im) { return PiLinear{Gaussian{std::move(re), std::move(im)}, Gaussian{}}; }

  std::optional<PiLinear> step(ExprId id) {
    switch (pool.kind(id)) {
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: {
        std::optional<BigRat> q = constant_rational_value(pool, id);
        if (!q) return std::nullopt;
        return number(std::move(*q), BigRat());
      }
      case NodeKind::Symbol:
        if (is_imaginary_unit(pool, id)) return number(BigRat(), BigRat::from_i64(1));
        if (pool.symbol_name(id) == "pi") return PiLinear{Gaussian{}, Gaussian{BigRat::from_i64(1), BigRat()}};
        return std::nullopt;
      case NodeKind::Add: {
        PiLinear acc;
        for (ExprId c : pool.args(id)) {
          std::optional<PiLinear> v = run(c);
          if (!v) return std::nullopt;
          acc = PiLinear{gaussian_add(acc.c, v->c), gaussian_add(acc.d, v->d)};
        }
        return acc;
      }
      case NodeKind::Mul: {
        PiLinear acc = number(BigRat::from_i64(1), BigRat());
        for (ExprId c : pool.args(id)) {
          std::optional<PiLinear> v = run(c);
          if (!v || (!acc.d.is_zero() && !v->d.is_zero())) return std::nullopt;  // π² is not linear in π
          acc = PiLinear{gaussian_mul(acc.c, v->c), gaussian_add(gaussian_mul(acc.c, v->d), gaussian_mul(acc.d, v->c))};
        }
        return acc;
      }
      case NodeKind::Pow: {
        const ExprId e = pool.pow_exp(id);
        if (pool.kind(e) != NodeKind::Integer || !pool.integer(e).fits_i64()) return std::nullopt;
        const std::int64_t k = pool.integer(e).to_i64();
        if (k < -kGaussianPowerLimit || k > kGaussianPowerLimit) return std::nullopt;
        std::optional<PiLinear> base = run(pool.pow_base(id));
        if (!base) return std::nullopt;
        if (k == 1) return base;
        if (k == 0) return number(BigRat::from_i64(1), BigRat());
        if (!base->d.is_zero()) return std::nullopt;
        // The exact power holds about |k| times the bits of the base; a large one is left to the
        // enclosures.
        const std::uint64_t bits = rational_bits(base->c.re) + rational_bits(base->c.im);
        if (bits * static_cast<std::uint64_t>(k < 0 ? -k : k) > kExactPowerBits) return std::nullopt;
        std::optional<Gaussian> z = base->c;
        if (k < 0 && !(z = gaussian_recip(*z))) return std::nullopt;
        Gaussian acc{BigRat::from_i64(1), BigRat()};
        for (std::int64_t n = k < 0 ? -k : k; n > 0; n >>= 1) {
          if (n & 1) acc = gaussian_mul(acc, *z);
          if (n > 1) z = gaussian_mul(*z, *z);
        }
        return number(std::move(acc.re), std::move(acc.im));
      }
      default: return std::nullopt;
    }
  }
};

// A value as the range tests read it: exact, enclosed, or neither (symbolic).
struct RangeValue {
  std::optional<PiLinear> exact;
  std::optional<CBall> enclosure;
  bool symbolic() const { return !exact && !enclosure; }
};

RangeValue read_range_value(const ExprPool& pool, ExprId v) {
  RangeValue out;
  PiLinearWalk walk{pool, {}};
  if ((out.exact = walk.run(v))) return out;
  if (pending_budget_error_slot()) return out;  // stopped: no further pass over v
  IdList symbols;
  collect_free_symbols(pool, v, symbols);
  if (!symbols.empty()) return out;
  // A finite real enclosure shows the value real (the real evaluation fails off the real line);
  // the complex one covers square roots of negative numbers and the imaginary unit.
  if (std::optional<Ball> b = eval_ball(ball_env_new(kRangeBallPrecision), v, pool); b && !b->is_nonfinite()) {
    out.enclosure = CBall{std::move(*b), Ball::exact_zero(kRangeBallPrecision)};
    return out;
  }
  CBallMemo memo;
  if (CBallValue z = cball_eval(pool, v, memo); z && !z->is_indeterminate()) out.enclosure = std::move(*z);
  return out;
}

enum class Ord : std::uint8_t { Less, Equal, Greater, Unknown };

// An end of a range: the integer k, k·π/2, or −1/e.
struct End {
  enum class Kind : std::uint8_t { Integer, HalfPi, MinusInvE };
  Kind kind = Kind::Integer;
  std::int64_t k = 0;
};

constexpr End at(std::int64_t k) { return End{End::Kind::Integer, k}; }
constexpr End half_pi(std::int64_t k) { return End{End::Kind::HalfPi, k}; }
constexpr End minus_inv_e() { return End{End::Kind::MinusInvE, 0}; }

Ord ord_of_difference(arb_srcptr d) {
  if (arb_is_positive(d)) return Ord::Greater;
  if (arb_is_negative(d)) return Ord::Less;
  if (arb_is_zero(d)) return Ord::Equal;
  return Ord::Unknown;
}

Ord ord_of_sign(int s) { return s < 0 ? Ord::Less : s > 0 ? Ord::Greater : Ord::Equal; }

void arb_set_rational(arb_ptr out, const BigRat& q, slong prec) {
  fmpq_t f;
  fmpq_init(f);
  fmpz_set_mpz(fmpq_numref(f), mpq_numref(q.get()));
  fmpz_set_mpz(fmpq_denref(f), mpq_denref(q.get()));
  arb_set_fmpq(out, f, prec);
  fmpq_clear(f);
}

// r + s·π against an end. Against k·π/2 it is (r) + (s − k/2)·π: exact when the multiple of π
// vanishes, and otherwise never 0 but for r = 0 (π is irrational), so enough precision
// separates it; the bits of r and s bound what is needed (π has finite irrationality measure),
// and the loop stops at that bound, or at 2^22 bits, undecided. Against −1/e the same loop
// decides every value met here.
Ord compare_exact(const BigRat& r, const BigRat& s, End e) {
  BigRat pi_part = s;
  BigRat rest = r;
  if (e.kind == End::Kind::HalfPi) pi_part = s - BigRat::from_i64(e.k, 2);
  if (e.kind == End::Kind::Integer) rest = r - BigRat::from_i64(e.k);
  if (e.kind != End::Kind::MinusInvE) {
    if (pi_part.sign() == 0) return ord_of_sign(rest.sign());
    if (rest.sign() == 0) return ord_of_sign(pi_part.sign());
  }
  const slong cap = std::min(static_cast<slong>(16 * (rational_bits(rest) + rational_bits(pi_part)) + 256),
                             kCompareMaxPrecision);
  detail::ArbValue t, u, c;
  Ord out = Ord::Unknown;
  for (slong prec = 64; out == Ord::Unknown && prec <= cap && checkpoint_or_park(); prec *= 2) {
    arb_set_rational(t, rest, prec);
    arb_const_pi(u, prec);
    arb_set_rational(c, pi_part, prec);
    arb_mul(u, u, c, prec);
    arb_add(t, t, u, prec);
    if (e.kind == End::Kind::MinusInvE) {
      arb_const_e(u, prec);
      arb_inv(u, u, prec);
      arb_add(t, t, u, prec);
    }
    out = ord_of_difference(t);
  }
  return out;
}

void end_arb(arb_ptr out, End e, slong prec) {
  switch (e.kind) {
    case End::Kind::Integer: arb_set_si(out, static_cast<slong>(e.k)); break;
    case End::Kind::HalfPi:
      arb_const_pi(out, prec);
      arb_mul_si(out, out, static_cast<slong>(e.k), prec);
      arb_mul_2exp_si(out, out, -1);
      break;
    case End::Kind::MinusInvE:
      arb_const_e(out, prec);
      arb_inv(out, out, prec);
      arb_neg(out, out);
      break;
  }
}

Ord compare_enclosed(const Ball& b, End e) {
  if (b.is_nonfinite()) return Ord::Unknown;
  const BigFloat lo = ball_lower(b), hi = ball_upper(b);
  const slong prec = static_cast<slong>(std::max<std::uint32_t>(b.prec, 64)) + 32;
  detail::ArbValue x, end;
  arb_set_interval_mpfr(x, lo.get(), hi.get(), prec);
  end_arb(end, e, prec);
  arb_sub(x, x, end, prec);
  return ord_of_difference(x);
}

// The real (imaginary = false) or imaginary part of a non-symbolic value against an end.
Ord compare_part(const RangeValue& v, bool imaginary, End e) {
  if (v.exact) return imaginary ? compare_exact(v.exact->c.im, v.exact->d.im, e) : compare_exact(v.exact->c.re, v.exact->d.re, e);
  return compare_enclosed(imaginary ? v.enclosure->im : v.enclosure->re, e);
}

// A part within the interval of two ends, each closed or open; an absent end is infinite.
PreimageVerdict within(const RangeValue& v, bool imaginary, std::optional<End> lo, bool lo_closed,
                       std::optional<End> hi, bool hi_closed) {
  auto side = [&](std::optional<End> end, bool closed, Ord inner) {
    if (!end) return PreimageVerdict::Yes;
    const Ord o = compare_part(v, imaginary, *end);
    if (o == inner || (o == Ord::Equal && closed)) return PreimageVerdict::Yes;
    return o == Ord::Unknown ? PreimageVerdict::Unknown : PreimageVerdict::No;
  };
  const PreimageVerdict l = side(lo, lo_closed, Ord::Greater), h = side(hi, hi_closed, Ord::Less);
  if (l == PreimageVerdict::No || h == PreimageVerdict::No) return PreimageVerdict::No;
  if (l == PreimageVerdict::Unknown || h == PreimageVerdict::Unknown) return PreimageVerdict::Unknown;
  return PreimageVerdict::Yes;
}

// v differs from both points re ± im·i (for im = 0, from the points ±re): No when it is one.
PreimageVerdict avoids_pair(const RangeValue& v, std::int64_t re, std::int64_t im) {
  PreimageVerdict out = PreimageVerdict::Yes;
  for (const std::int64_t sign : {1, -1}) {
    const Ord r = compare_part(v, false, at(sign * re)), i = compare_part(v, true, at(sign * im));
    if (r == Ord::Equal && i == Ord::Equal) return PreimageVerdict::No;
    if ((r == Ord::Equal || r == Ord::Unknown) && (i == Ord::Equal || i == Ord::Unknown)) out = PreimageVerdict::Unknown;
  }
  return out;
}

// The range of a principal branch given by the real part between two ends: the open strip is in
// it and the outside of the closed one is not. Of the edges only the real points are decided,
// as `real_edge` says (asin(±1) = ±π/2 and acos(±1) ∈ {0, π} are attained, atan never reaches
// ±π/2); the rest of an edge belongs to the range on one side of a branch cut only.
PreimageVerdict principal_strip(const RangeValue& v, End lo, End hi, PreimageVerdict real_edge) {
  if (within(v, false, lo, false, hi, false) == PreimageVerdict::Yes) return PreimageVerdict::Yes;
  if (within(v, false, lo, true, hi, true) == PreimageVerdict::No) return PreimageVerdict::No;
  const bool on_edge = compare_part(v, false, lo) == Ord::Equal || compare_part(v, false, hi) == Ord::Equal;
  return on_edge && compare_part(v, true, at(0)) == Ord::Equal ? real_edge : PreimageVerdict::Unknown;
}

ComplexPreimage complex_preimage_of_constant(H head, const RangeValue& v) {
  switch (head) {
    case H::Tan: return {avoids_pair(v, 0, 1), {}};
    case H::Tanh: return {avoids_pair(v, 1, 0), {}};
    case H::Exp: return {avoids_pair(v, 0, 0), {}};
    // −π < Im v ≤ π: the upper edge belongs to the range (Log(−1) = iπ).
    case H::Log: return {within(v, true, half_pi(-2), false, half_pi(2), true), {}};
    case H::Asin: return {principal_strip(v, half_pi(-1), half_pi(1), PreimageVerdict::Yes), {}};
    case H::Acos: return {principal_strip(v, at(0), half_pi(2), PreimageVerdict::Yes), {}};
    case H::Atan: return {principal_strip(v, half_pi(-1), half_pi(1), PreimageVerdict::No), {}};
    default: return {PreimageVerdict::Yes, {}};
  }
}

ExprId range_pi(const ExprPool& pool) { return pool.intern_symbol("pi", Domain::Real, true); }

// k/2·π + s·v.
ExprId range_end_minus(const ExprPool& pool, std::int64_t k, std::int64_t s, ExprId v) {
  const ExprId end = mul(pool, {rational_to_expr(pool, BigRat::from_i64(k, 2)), range_pi(pool)});
  return add(pool, {end, mul(pool, {pool.intern_integer(s), v})});
}

// v is real for every admissible value of its symbols.
bool range_value_real(const ExprPool& pool, ExprId v) {
  return structurally_real(pool, v, kRangeStructuralDepth) || real_range(pool, v).has_value();
}

// The conditions of a Yes decided over the admissible values of the symbols: one that always
// holds is left out, one that never holds leaves no preimage.
ComplexPreimage range_decided(const ExprPool& pool, ComplexPreimage p) {
  if (p.verdict != PreimageVerdict::Yes) return p;
  std::vector<SideCondition> kept;
  for (const SideCondition& c : p.conditions) {
    switch (range_truth(pool, c)) {
      case RangeTruth::False: return {PreimageVerdict::No, {}};
      case RangeTruth::True: break;
      case RangeTruth::Unknown: kept.push_back(c); break;
    }
  }
  p.conditions = std::move(kept);
  return p;
}

SideCondition range_nonzero(ExprId e) { return SideCondition{FactKind::NonZero, Domain::Real, e}; }
SideCondition range_nonnegative(ExprId e) { return SideCondition{FactKind::InDomain, Domain::NonNegative, e}; }
SideCondition range_positive(ExprId e) { return SideCondition{FactKind::Positive, Domain::Real, e}; }

// c + s·v for an integer c.
ExprId range_int_plus(const ExprPool& pool, std::int64_t c, std::int64_t s, ExprId v) {
  return add(pool, {pool.intern_integer(c), mul(pool, {pool.intern_integer(s), v})});
}

ComplexPreimage complex_preimage_of_symbolic(const ExprPool& pool, H head, ExprId v) {
  const bool real = range_value_real(pool, v);
  const ExprId one = pool.intern_integer(std::int64_t{1});
  switch (head) {
    case H::Tan:
      // v² + 1 ≠ 0 keeps v off ±i; a real v is never there.
      if (real) return {PreimageVerdict::Yes, {}};
      return range_decided(
          pool, {PreimageVerdict::Yes, {range_nonzero(add(pool, {pow(pool, v, pool.intern_integer(std::int64_t{2})), one}))}});
    case H::Tanh:
      return range_decided(pool, {PreimageVerdict::Yes,
                                  {range_nonzero(add(pool, {pow(pool, v, pool.intern_integer(std::int64_t{2})),
                                                            pool.intern_integer(std::int64_t{-1})}))}});
    case H::Exp:
      if (const SignVerdict s = structural_sign(v, pool, 0); s && *s != Sign::Zero) return {PreimageVerdict::Yes, {}};
      return range_decided(pool, {PreimageVerdict::Yes, {range_nonzero(v)}});
    case H::Log: return {real ? PreimageVerdict::Yes : PreimageVerdict::Unknown, {}};
    case H::Asin:
      if (!real) return {};
      return range_decided(pool, {PreimageVerdict::Yes,
                                  {range_nonnegative(range_end_minus(pool, 1, -1, v)),
                                   range_nonnegative(range_end_minus(pool, 1, 1, v))}});
    case H::Acos:
      if (!real) return {};
      return range_decided(
          pool, {PreimageVerdict::Yes, {range_nonnegative(v), range_nonnegative(range_end_minus(pool, 2, -1, v))}});
    case H::Atan:
      if (!real) return {};
      return range_decided(pool, {PreimageVerdict::Yes,
                                  {range_positive(range_end_minus(pool, 1, -1, v)),
                                   range_positive(range_end_minus(pool, 1, 1, v))}});
    default: return {PreimageVerdict::Yes, {}};
  }
}

}  // namespace

ComplexPreimage complex_preimage(const ExprPool& pool, InvertibleHead head, ExprId v) {
  switch (head) {
    case H::Sin: case H::Cos: case H::Sinh: case H::Cosh: case H::Lambert: return {PreimageVerdict::Yes, {}};
    default: break;
  }
  const RangeValue value = read_range_value(pool, v);
  if (value.symbolic()) return complex_preimage_of_symbolic(pool, head, v);
  return complex_preimage_of_constant(head, value);
}

namespace {

// v ∈ F(ℝ) for a symbolic v, as conditions on v decided over the admissible values of its
// symbols: F(ℝ) is [−1, 1] for sin and cos, (−1, 1) for tanh, (0, ∞) for exp, [1, ∞) for cosh,
// [−π/2, π/2] for asin, [0, π] for acos, (−π/2, π/2) for atan, [−1/e, ∞) for u·e^u, and every
// real number for tan, sinh and log (the logarithm of a real u > 0).
ComplexPreimage real_preimage_of_symbolic(const ExprPool& pool, H head, ExprId v);

// v = p + q·√w with one square root of w = κ·a + μ, linear in one real parameter a (rational
// κ ≠ 0 and μ), and p, q free of the root.
struct RootReading {
  ExprId root, w, a, p, q;
  BigRat kappa, mu;
};

// The square roots under e (sqrt(w) and w^(1/2)), each once; false past 4096 nodes.
bool collect_square_roots(const ExprPool& pool, ExprId e, IdList& out) {
  int left = 4096;
  const auto walk = [&](auto&& self, ExprId n) -> bool {
    if (--left < 0) return false;
    switch (pool.kind(n)) {
      case NodeKind::Func:
        if (pool.func_name(n) == "sqrt" && pool.arity(n) == 1) {
          if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
          return true;
        }
        for (ExprId c : pool.args(n))
          if (!self(self, c)) return false;
        return true;
      case NodeKind::Add: case NodeKind::Mul:
        for (ExprId c : pool.args(n))
          if (!self(self, c)) return false;
        return true;
      case NodeKind::Pow: {
        const ExprId ex = pool.pow_exp(n);
        if (pool.kind(ex) == NodeKind::Rational && pool.rational(ex) == BigRat::from_i64(1, 2)) {
          if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
          return true;
        }
        return self(self, pool.pow_base(n)) && self(self, ex);
      }
      default: return true;
    }
  };
  return walk(walk, e);
}

// Read on v's simplified form, where −a/2 is a·(−1/2) and a root has one canonical node.
std::optional<RootReading> read_root(const ExprPool& pool, ExprId given) {
  const ExprId v = simplify(given, pool).value;
  IdList roots;
  if (!collect_square_roots(pool, v, roots) || roots.size() != 1) return std::nullopt;
  const ExprId root = roots[0];
  const ExprId w = pool.kind(root) == NodeKind::Func ? pool.args(root)[0] : pool.pow_base(root);
  IdList symbols;
  collect_free_symbols(pool, w, symbols);
  std::erase_if(symbols, [&](ExprId s) { return pool.symbol_name(s) == "pi"; });
  if (symbols.size() != 1) return std::nullopt;
  const ExprId a = symbols[0];
  switch (pool.symbol_domain(a)) {
    case Domain::Real: case Domain::Positive: case Domain::NonNegative: case Domain::NonZero: case Domain::Integer: break;
    default: return std::nullopt;
  }
  CoeffMap coeffs;
  if (!accumulate_poly_coeffs(pool, w, a, BigRat::from_i64(1), 0, coeffs)) return std::nullopt;
  RootReading r{root, w, a, ExprId{}, ExprId{}, BigRat(), BigRat()};
  for (const auto& [degree, c] : coeffs) {
    if (degree > 1 && c.sign() != 0) return std::nullopt;
    if (degree == 1) r.kappa = c;
    if (degree == 0) r.mu = c;
  }
  if (r.kappa.sign() == 0) return std::nullopt;
  const ExprId u = pool.intern_symbol("\u27e8root\u27e9", Domain::Real, true);
  const auto replaced = replace_subexpr(pool, v, root, u);
  if (!replaced) return std::nullopt;
  const auto qp = linear_coefficients(pool, *replaced, u);
  if (!qp || !is_independent_of(pool, qp->first, u) || !is_independent_of(pool, qp->second, u)) return std::nullopt;
  r.q = qp->first;
  r.p = qp->second;
  return r;
}

// F(ℝ) misses v wherever v is real, for a v with one square root of a linear w
// (real_part_of_root): on the part where it is real, v is a function of b = √w ≥ 0 whose range
// (of a rational function of b, exact) is that of v there, or larger, as the domain of a is left
// out. sin(−2x) = a + √a + 3/2 over a real a: v ≥ 3/2 wherever it is real, and has no real
// solution.
bool misses_image_where_real(const ExprPool& pool, H head, ExprId v) {
  const std::optional<RealPartOfRoot> part = real_part_of_root(pool, v);
  if (!part) return false;
  if (part->nowhere) return true;
  const std::optional<ExprId> on_root = on_real_part(pool, *part, v);
  if (!on_root || !range_value_real(pool, *on_root)) return false;
  return real_preimage_of_symbolic(pool, head, *on_root).verdict == PreimageVerdict::No;
}

ComplexPreimage real_preimage_of_symbolic(const ExprPool& pool, H head, ExprId v) {
  if (!range_value_real(pool, v)) {
    // e^u > 0 and cosh u ≥ 1 for a real u: a v ≤ 0 is in neither image, real or not.
    if (bool strict = false; (head == H::Exp || head == H::Cosh) && value_proved_nonpositive(pool, v, strict))
      return {PreimageVerdict::No, {}};
    if (misses_image_where_real(pool, head, v)) return {PreimageVerdict::No, {}};
    return {};
  }
  switch (head) {
    case H::Tan: case H::Sinh: case H::Log: return {PreimageVerdict::Yes, {}};
    case H::Sin: case H::Cos:
      return range_decided(pool, {PreimageVerdict::Yes,
                                  {range_nonnegative(range_int_plus(pool, 1, -1, v)),
                                   range_nonnegative(range_int_plus(pool, 1, 1, v))}});
    case H::Tanh:
      return range_decided(pool, {PreimageVerdict::Yes,
                                  {range_positive(range_int_plus(pool, 1, -1, v)),
                                   range_positive(range_int_plus(pool, 1, 1, v))}});
    case H::Exp: return range_decided(pool, {PreimageVerdict::Yes, {range_positive(v)}});
    case H::Cosh: return range_decided(pool, {PreimageVerdict::Yes, {range_nonnegative(range_int_plus(pool, -1, 1, v))}});
    case H::Asin: case H::Acos: case H::Atan: return complex_preimage_of_symbolic(pool, head, v);
    case H::Lambert: {
      const ExprId minus_one = pool.intern_integer(std::int64_t{-1});
      const ExprId inv_e = pool.intern_func("exp", std::span<const ExprId>(&minus_one, 1));
      return range_decided(pool, {PreimageVerdict::Yes, {range_nonnegative(add(pool, {v, inv_e}))}});
    }
  }
  return {};
}

}  // namespace

ComplexPreimage real_preimage(const ExprPool& pool, InvertibleHead head, ExprId v) {
  const RangeValue value = read_range_value(pool, v);
  if (value.symbolic()) return real_preimage_of_symbolic(pool, head, v);
  const auto verdict = [](PreimageVerdict p) { return ComplexPreimage{p, {}}; };
  const Ord im = compare_part(value, true, at(0));
  if (im == Ord::Unknown) return verdict(PreimageVerdict::Unknown);
  if (head == H::Log) {
    // log u of a real u < 0 is log|u| + iπ.
    if (im == Ord::Equal) return verdict(PreimageVerdict::Yes);
    const Ord pi = compare_part(value, true, half_pi(2));
    return verdict(pi == Ord::Equal ? PreimageVerdict::Yes : pi == Ord::Unknown ? PreimageVerdict::Unknown : PreimageVerdict::No);
  }
  if (im != Ord::Equal) {
    // asin and acos of a real u off [−1, 1] lie on the edges Re v = ±π/2, and Re v ∈ {0, π}, on
    // the side of the imaginary axis that the branch cuts choose.
    std::vector<End> edges;
    if (head == H::Asin) edges = {half_pi(-1), half_pi(1)};
    if (head == H::Acos) edges = {at(0), half_pi(2)};
    for (End e : edges)
      if (const Ord o = compare_part(value, false, e); o == Ord::Equal || o == Ord::Unknown)
        return verdict(PreimageVerdict::Unknown);
    return verdict(PreimageVerdict::No);
  }
  switch (head) {
    case H::Sin: case H::Cos: return verdict(within(value, false, at(-1), true, at(1), true));
    case H::Cosh: return verdict(within(value, false, at(1), true, std::nullopt, false));
    case H::Tanh: return verdict(within(value, false, at(-1), false, at(1), false));
    case H::Exp: return verdict(within(value, false, at(0), false, std::nullopt, false));
    case H::Asin: return verdict(within(value, false, half_pi(-1), true, half_pi(1), true));
    case H::Acos: return verdict(within(value, false, at(0), true, half_pi(2), true));
    case H::Atan: return verdict(within(value, false, half_pi(-1), false, half_pi(1), false));
    case H::Lambert: return verdict(within(value, false, minus_inv_e(), true, std::nullopt, false));
    default: return verdict(PreimageVerdict::Yes);  // tan and sinh take every real value
  }
}

std::optional<RealPartOfRoot> real_part_of_root(const ExprPool& pool, ExprId v) {
  const std::optional<RootReading> r = read_root(pool, v);
  // Where w < 0 the root is i·√(−w), and v = p + i·q·√(−w) with p and q real and q ≠ 0 is not.
  if (!r || !range_value_real(pool, r->p) || !range_value_real(pool, r->q) ||
      range_truth(pool, range_nonzero(r->q)) != RangeTruth::True)
    return std::nullopt;
  RealPartOfRoot part;
  part.root = r->root;
  part.a = r->a;
  const ExprId minus_w = mul(pool, {pool.intern_integer(std::int64_t{-1}), r->w});
  part.nowhere = range_truth(pool, range_positive(minus_w)) == RangeTruth::True;
  const RootOfLinear through_c = root_of_linear(pool, pool.symbol_domain(r->a), r->kappa, r->mu);
  part.root_value = through_c.root_value;
  part.a_value = through_c.a_value;
  return part;
}

std::optional<ExprId> on_real_part(const ExprPool& pool, const RealPartOfRoot& part, ExprId e) {
  const auto without_root = subs(pool, simplify(e, pool).value, SubsMap{{part.root, part.root_value}});
  if (!without_root) return std::nullopt;
  const auto in_b = subs(pool, *without_root, SubsMap{{part.a, part.a_value}});
  if (!in_b) return std::nullopt;
  return *in_b;
}

RealRange real_image_range(const ExprPool& pool, InvertibleHead head) {
  // An end at the constant c: its enclosure's lower end for a lower end, upper for an upper.
  const auto end = [&](ExprId c, bool upper, bool open) {
    RangeEnd e;
    if (std::optional<RealRange> r = real_range(pool, c)) e = upper ? r->hi : r->lo;
    e.open = open || e.infinite;
    return e;
  };
  const auto num = [&](std::int64_t k) { return pool.intern_integer(k); };
  const auto half_pi_times = [&](std::int64_t k) {
    return mul(pool, {rational_to_expr(pool, BigRat::from_i64(k, 2)), range_pi(pool)});
  };
  RealRange r;
  switch (head) {
    case H::Sin: case H::Cos: r = {end(num(-1), false, false), end(num(1), true, false)}; break;
    case H::Tanh: r = {end(num(-1), false, true), end(num(1), true, true)}; break;
    case H::Exp: r.lo = end(num(0), false, true); break;
    case H::Cosh: r.lo = end(num(1), false, false); break;
    case H::Asin: r = {end(half_pi_times(-1), false, false), end(half_pi_times(1), true, false)}; break;
    case H::Acos: r = {end(num(0), false, false), end(half_pi_times(2), true, false)}; break;
    case H::Atan: r = {end(half_pi_times(-1), false, true), end(half_pi_times(1), true, true)}; break;
    case H::Lambert: {
      const ExprId minus_one = num(-1);
      r.lo = end(mul(pool, {minus_one, pool.intern_func("exp", std::span<const ExprId>(&minus_one, 1))}), false, false);
      break;
    }
    default: break;  // tan, sinh and log take every real value
  }
  return r;
}

bool injective_on_reals(InvertibleHead head) {
  switch (head) {
    case H::Sin: case H::Cos: case H::Tan: case H::Cosh: case H::Lambert: return false;
    default: return true;
  }
}

std::string_view invertible_head_name(InvertibleHead head) {
  static constexpr std::string_view kNames[] = {"sin",  "cos", "tan",  "sinh", "cosh", "tanh",
                                                "exp",  "log", "asin", "acos", "atan", "u·e^u"};
  return kNames[static_cast<std::size_t>(head)];
}

std::string_view principal_inverse_name(InvertibleHead head) {
  static constexpr std::string_view kNames[] = {"asin", "acos", "atan", "asinh", "acosh", "atanh",
                                                "log",  "exp",  "sin",  "cos",   "tan",   "lambert_w"};
  return kNames[static_cast<std::size_t>(head)];
}

std::string_view principal_range_text(InvertibleHead head) {
  switch (head) {
    case H::Tan: return "v ≠ ±i";
    case H::Tanh: return "v ≠ ±1";
    case H::Exp: return "v ≠ 0";
    case H::Log: return "−π < Im v ≤ π";
    case H::Asin: return "−π/2 ≤ Re v ≤ π/2";
    case H::Acos: return "0 ≤ Re v ≤ π";
    case H::Atan: return "−π/2 < Re v < π/2";
    default: return "";
  }
}

}  // namespace talvoro
