/*
 * Evaluates expression trees bottom-up without rewriting them, as exact rationals, as zero tests
 * or as complex balls, and rebuilds them with variables replaced. Each recursion looks in its memo
 * first and stores its answer on the way out, failures included, so a shared sub-expression is
 * visited once per memo. The rational and zero tests start a fresh memo on each call, while ball
 * evaluation and substitution use the caller's. Ball values also feed the polynomial evaluator, on
 * which the refutation of candidate points rests.
 */
#include "solve/probes.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <string>
#include <utility>

#include "ball/ball.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "numeric/real_exact_eval.hpp"
#include "simplify/principal_branch.hpp"
#include "validated/scalar.hpp"

namespace talvoro {

namespace {

using ProbeValueMemo = absl::flat_hash_map<ExprId, std::optional<BigRat>>;

// A case that breaks without setting out means "no value", and that is memoised too. For (1/2 +
// 1/3)·6 the sum runs 0, 1/2, 5/6 and the product 1, 5/6, 5.
std::optional<BigRat> probe_value(const ExprPool& pool, ExprId id, ProbeValueMemo& memo) {
  // Returned by value: an insertion deeper in the recursion may rehash the map, so no reference
  // into it is kept.
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  std::optional<BigRat> out;
  switch (pool.kind(id)) {
    case NodeKind::Integer: out = BigRat(pool.integer(id).to_bigint()); break;
    case NodeKind::Rational: out = pool.rational(id); break;
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool sum = pool.kind(id) == NodeKind::Add;
      BigRat acc = BigRat::from_i64(sum ? 0 : 1);
      bool ok = true;
      for (ExprId c : pool.args(id)) {
        std::optional<BigRat> v = probe_value(pool, c, memo);
        // One operand without a value ends the loop, even in a product that already holds a 0: 0·x
        // has no value here.
        if (!v) {
          ok = false;
          break;
        }
        if (sum)
          mpq_add(acc.get(), acc.get(), v->get());
        else
          mpq_mul(acc.get(), acc.get(), v->get());
      }
      if (ok) out = std::move(acc);
      break;
    }
    case NodeKind::Pow: {
      const ExprId e = pool.pow_exp(id);
      if (pool.kind(e) != NodeKind::Integer) break;
      const IntRef k = pool.integer(e);
      // The fit into 64 bits is tested before to_i64 is called, and the exponent is settled before
      // any work goes into the base.
      if (!k.fits_i64() || k.to_i64() < -2147483648LL || k.to_i64() > 2147483647LL) break;
      std::optional<BigRat> b = probe_value(pool, pool.pow_base(id), memo);
      if (!b) break;
      // exact_rational_pow refuses results beyond 2^24 bits before allocating them.
      if (auto r = exact_rational_pow(*b, BigInt::from_i64(k.to_i64()))) out = std::move(*r);
      break;
    }
    default: break;
  }
  memo.emplace(id, out);
  return out;
}

// One-sided: true is a proof, false only means that the structure does not show a zero. 1 + (−1)
// gives false because neither term is zero by itself.
bool probe_zero(const ExprPool& pool, ExprId id, absl::flat_hash_map<ExprId, bool>& memo) {
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  bool out = false;
  switch (pool.kind(id)) {
    case NodeKind::Integer: out = pool.integer(id).is_zero(); break;
    case NodeKind::Rational: out = pool.rational(id).sign() == 0; break;
    case NodeKind::Add: {
      out = true;
      for (ExprId c : pool.args(id))
        if (!probe_zero(pool, c, memo)) {
          out = false;
          break;
        }
      break;
    }
    case NodeKind::Pow: {
      const ExprId e = pool.pow_exp(id);
      // The sign test comes first, so 0^0 and 0 to a negative power are not reported as zero.
      out = pool.kind(e) == NodeKind::Integer && pool.integer(e).sign() > 0 && probe_zero(pool, pool.pow_base(id), memo);
      break;
    }
    case NodeKind::Func:
      out = pool.func_name(id) == "sqrt" && pool.arity(id) == 1 && probe_zero(pool, pool.args(id)[0], memo);
      break;
    default: break;
  }
  memo.emplace(id, out);
  return out;
}

// The exact zero is what probe_is_real looks for, so a chain of real operations stays on the real
// path.
CBall probe_exact_cball(Ball re) { return CBall{std::move(re), Ball::exact_zero(kProbePrecision)}; }

// Most values met here are real: an imaginary part that is exactly zero is kept out of the
// arithmetic, which saves three of the four products of a complex product and keeps the real
// parts as tight as real ball arithmetic makes them.
bool probe_is_real(const CBall& z) { return z.im.rad.is_zero() && mpfr_zero_p(z.im.mid.get()); }

CBall probe_add(const CBall& a, const CBall& b) {
  if (probe_is_real(a) && probe_is_real(b)) return probe_exact_cball(ball_add(a.re, b.re));
  return cball_add(a, b);
}

CBall probe_mul(const CBall& a, const CBall& b) {
  if (probe_is_real(a) && probe_is_real(b)) return probe_exact_cball(ball_mul(a.re, b.re));
  return cball_mul(a, b);
}

// z^n; nothing when a reciprocal fails (its denominator contains 0).
std::optional<CBall> probe_pow(const CBall& z, std::int64_t n) {
  // The first power is returned untouched, without another rounding.
  if (n == 1) return z;
  // The bounds are tested before n is negated, so −n cannot overflow. A zero or larger exponent
  // goes to the complex power instead.
  if (probe_is_real(z) && n != 0 && n > -4294967296LL && n < 4294967296LL) {
    Ball p = ball_powi(z.re, n < 0 ? -n : n);
    if (n > 0) return probe_exact_cball(std::move(p));
    // A negative power is the reciprocal of the positive one: z^−2 is computed as 1 / z^2.
    auto r = ball_div(Ball::exact_one(kProbePrecision), std::move(p));
    if (!r) return std::nullopt;
    return probe_exact_cball(std::move(*r));
  }
  return cball_pow_u(z, n);
}

CBallValue probe_cball(const ExprPool& pool, ExprId id, CBallMemo& memo) {
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  // Unsupported is the starting answer, so each case that breaks early, and every unlisted node
  // kind, reports it. Failed is set only where a ball operation gave nothing.
  CBallValue out = std::unexpected(CBallStatus::Unsupported);
  switch (pool.kind(id)) {
    case NodeKind::Integer:
      out = cball_of_rational(BigRat(pool.integer(id).to_bigint()));
      break;
    case NodeKind::Rational: out = cball_of_rational(pool.rational(id)); break;
    case NodeKind::Float:
      out = probe_exact_cball(ball_from_f64(kProbePrecision, mpfr_get_d(pool.float_value(id).get(), MPFR_RNDN)));
      break;
    case NodeKind::Symbol:
      if (is_imaginary_unit(pool, id))
        out = CBall{Ball::exact_zero(kProbePrecision), Ball::exact_one(kProbePrecision)};
      else if (pool.symbol_name(id) == "pi")
        out = probe_exact_cball(ball_pi(kProbePrecision));
      break;
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool sum = pool.kind(id) == NodeKind::Add;
      CBall acc = probe_exact_cball(sum ? Ball::exact_zero(kProbePrecision) : Ball::exact_one(kProbePrecision));
      std::optional<CBallStatus> missing;
      for (ExprId c : pool.args(id)) {
        CBallValue v = probe_cball(pool, c, memo);
        // The first operand without a value decides the status of the whole sum or product, and
        // the later ones are not evaluated.
        if (!v) {
          missing = v.error();
          break;
        }
        acc = sum ? probe_add(acc, *v) : probe_mul(acc, *v);
      }
      if (missing)
        out = std::unexpected(*missing);
      else
        out = std::move(acc);
      break;
    }
    case NodeKind::Pow: {
      const ExprId e = pool.pow_exp(id);
      if (pool.kind(e) != NodeKind::Integer) break;
      // Magnitude at most 2^63 for a negative exponent, below 2^63 otherwise: an i64.
      const IntRef k = pool.integer(e);
      if (!k.fits_i64()) break;
      CBallValue b = probe_cball(pool, pool.pow_base(id), memo);
      // The base's own status is passed up, so a caller can still tell an unsupported symbol from
      // a failed operation deep inside.
      if (!b) {
        out = std::unexpected(b.error());
        break;
      }
      // An integer base 0 with exponent −1 ends here as Failed, since its reciprocal does not
      // exist.
      if (auto p = probe_pow(*b, k.to_i64()))
        out = std::move(*p);
      else
        out = std::unexpected(CBallStatus::Failed);
      break;
    }
    case NodeKind::Func: {
      if (pool.func_name(id) != "sqrt" || pool.arity(id) != 1) break;
      CBallValue a = probe_cball(pool, pool.args(id)[0], memo);
      if (!a) {
        out = std::unexpected(a.error());
        break;
      }
      if (auto s = cball_sqrt(*a))
        out = std::move(*s);
      else
        out = std::unexpected(CBallStatus::Failed);
      break;
    }
    default: break;
  }
  memo.emplace(id, out);
  return out;
}

// True is certain; false leaves open whether the enclosed number is zero.
bool probe_part_excludes_zero(const Ball& b) { return !ball_contains_f64(b, 0.0); }

}  // namespace

std::optional<BigRat> solver_rational_value(const ExprPool& pool, ExprId id) {
  ProbeValueMemo memo;
  return probe_value(pool, id, memo);
}

bool is_structurally_zero(const ExprPool& pool, ExprId id) {
  absl::flat_hash_map<ExprId, bool> memo;
  return probe_zero(pool, id, memo);
}

// The memo is keyed by id alone, so it must not be shared between pools.
CBallValue cball_eval(const ExprPool& pool, ExprId id, CBallMemo& memo) { return probe_cball(pool, id, memo); }

CBall cball_of_rational(const BigRat& q) { return probe_exact_cball(ball_from_rational(q.get(), kProbePrecision)); }

std::optional<CBall> gbpoly_eval_cball(const GbPoly& p, const BallPoint& point) {
  CBall sum = probe_exact_cball(Ball::exact_zero(kProbePrecision));
  for (const auto& [e, c] : p.terms) {
    CBall term = cball_of_rational(c);
    for (std::size_t i = 0; i < e.size(); ++i) {
      // Skipping exponent 0 lets a point lack coordinates that the term does not use.
      if (e[i] == 0) continue;
      if (i >= point.size() || !point[i]) return std::nullopt;
      // The exponent is at least 1 and below 2^32, so a real coordinate takes the real path in
      // probe_pow.
      auto pw = probe_pow(*point[i], static_cast<std::int64_t>(e[i]));
      if (!pw) return std::nullopt;
      term = probe_mul(term, *pw);
    }
    sum = probe_add(sum, term);
  }
  return sum;
}

// False does not prove a root, only that no polynomial rules the point out. For x^2 − 2 at x = 1
// the value is −1, which excludes 0, so the point is refuted. An empty list refutes nothing.
bool point_refutes(std::span<const GbPoly> polys, const BallPoint& point) {
  for (const GbPoly& p : polys) {
    std::optional<CBall> v = gbpoly_eval_cball(p, point);
    if (!v || probe_part_excludes_zero(v->re) || probe_part_excludes_zero(v->im)) return true;
  }
  return false;
}

bool points_coincide(std::span<const CBall> p, std::span<const CBall> q) {
  if (p.size() != q.size()) return false;
  BigFloat bound(kProbePrecision);
  mpfr_set_ui_2exp(bound.get(), 1, -64, MPFR_RNDN);
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (bool real : {true, false}) {
      const Ball& a = real ? p[i].re : p[i].im;
      const Ball& b = real ? q[i].re : q[i].im;
      // The upper bound includes the radii, so two wide balls do not coincide even when their
      // midpoints are equal. The copies keep the caller's balls intact.
      const BigFloat m = ball_mag_upper(ball_sub(Ball(a), Ball(b)));
      // A NaN bound counts as a difference.
      if (mpfr_nan_p(m.get()) || !mpfr_less_p(m.get(), bound.get())) return false;
    }
  }
  return true;
}

ExprId subst_values(const ExprPool& pool, ExprId id, std::span<const ExprId> vars, std::span<const ExprId> values,
                    SubstMemo& memo) {
  // The lookup precedes the comparison with vars, so a memo filled under other values would return
  // their results.
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  ExprId out = id;
  bool is_var = false;
  // Matching happens before descending and an inserted value is not searched again, so the
  // replacement is simultaneous: x → y, y → x turns x − y^2 into y − x^2. If vars repeats an id,
  // the first position wins. values must be at least as long as vars.
  for (std::size_t i = 0; i < vars.size(); ++i)
    if (vars[i] == id) {
      out = values[i];
      is_var = true;
      break;
    }
  if (!is_var) {
    switch (pool.kind(id)) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        IdList kids;
        for (ExprId c : pool.args(id)) kids.push_back(subst_values(pool, c, vars, values, memo));
        out = pool.kind(id) == NodeKind::Add ? add(pool, std::move(kids)) : mul(pool, std::move(kids));
        break;
      }
      case NodeKind::Pow: {
        const ExprId b = subst_values(pool, pool.pow_base(id), vars, values, memo);
        const ExprId e = subst_values(pool, pool.pow_exp(id), vars, values, memo);
        out = pow(pool, b, e);
        break;
      }
      case NodeKind::Func: {
        IdList kids;
        for (ExprId c : pool.args(id)) kids.push_back(subst_values(pool, c, vars, values, memo));
        // The name is kept and only the arguments change, so no rule for a particular function is
        // applied in this step.
        out = pool.intern_func(pool.func_name(id), kids);
        break;
      }
      default: break;
    }
  }
  memo.emplace(id, out);
  return out;
}

}  // namespace talvoro
