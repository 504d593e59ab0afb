/*
 * Reads expressions as polynomials in a chosen subexpression, either as a pair (c, r) with e = c·x
 * + r and symbolic c and r, or as a map from degree to exact rational coefficient. The linear
 * readers split sums term by term and let at most one factor of a product depend on the unknown;
 * the tests for independence and for constant multiples are built on them. The polynomial reader
 * accepts only numeric coefficients and multiplies through a degree cap. A failed reading or a
 * stop gives no result, so callers must treat nothing as "not known" and not as "not linear".
 */
#include "solve/decompose.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/pool.hpp"
#include "solve/atoms.hpp"

namespace talvoro {

namespace {

using LinearPair = std::optional<std::pair<ExprId, ExprId>>;

// A factor is free of s when it is not s and s does not occur in it.
bool decompose_free(const ExprPool& pool, ExprId f, ExprId s) { return f != s && !occurs_in_shallow(pool, f, s, 0); }

ExprId decompose_int(const ExprPool& pool, std::int64_t v) { return pool.intern_integer(v); }

ExprId decompose_mul_or_one(const ExprPool& pool, IdList factors) {
  if (factors.empty()) return decompose_int(pool, 1);
  return mul(pool, std::move(factors));
}

// One walk for a fixed x. The memo also keeps failures, so a shared subexpression is read once,
// and it is valid only for this x.
struct LinearWalk {
  const ExprPool& pool;
  ExprId x;
  absl::flat_hash_map<ExprId, LinearPair> memo;

  LinearPair run(ExprId e) {
    if (e == x) return std::pair(decompose_int(pool, 1), decompose_int(pool, 0));
    if (auto it = memo.find(e); it != memo.end()) return it->second;
    LinearPair out;
    if (!checkpoint_or_park()) {
      // A stop: no reading; the solver's entry reports the parked error.
    } else if (!occurs_in_shallow(pool, e, x, 0)) {
      out = std::pair(decompose_int(pool, 0), e);
    } else if (pool.kind(e) == NodeKind::Add) {
      IdList cs, rs;
      bool ok = true;
      for (ExprId c : pool.args(e)) {
        LinearPair p = run(c);
        // One term without a reading spoils the whole sum, because its share of c and r is
        // unknown.
        if (!p) {
          ok = false;
          break;
        }
        cs.push_back(p->first);
        rs.push_back(p->second);
      }
      if (ok) out = std::pair(sum_of_terms(pool, std::move(cs)), sum_of_terms(pool, std::move(rs)));
    } else if (pool.kind(e) == NodeKind::Mul) {
      IdList free;
      std::optional<ExprId> dependent;
      bool several = false;
      for (ExprId f : pool.args(e)) {
        if (decompose_free(pool, f, x)) {
          free.push_back(f);
        } else {
          // Two dependent factors, as in (x + 1)·(x − 1), are refused even where the product might
          // cancel to something linear.
          several = several || dependent.has_value();
          dependent = f;
        }
      }
      // Reachable although the test on e reported x: the occurrence test also answers true at its
      // depth limit, and starting one level lower at each factor can stay within it.
      if (!several && !dependent) {
        out = std::pair(decompose_int(pool, 0), e);
      } else if (!several) {
        const ExprId p = decompose_mul_or_one(pool, std::move(free));
        // p·(c·x + r) = (p·c)·x + p·r.
        if (LinearPair d = run(*dependent)) out = std::pair(mul(pool, {p, d->first}), mul(pool, {p, d->second}));
      }
    }
    memo.emplace(e, out);
    return out;
  }
};

// c·p with the small simplifications of linear_coefficients: 0 for a literal zero c, p for a
// literal one.
ExprId decompose_scaled(const ExprPool& pool, ExprId p, ExprId c) {
  if (is_literal_zero(pool, c)) return decompose_int(pool, 0);
  if (equals_one_numerically(pool, c)) return p;
  return mul(pool, {p, c});
}

// Adds s·v to the coefficient of the degree. Terms that cancel leave an entry with value 0, so the
// presence of a degree does not prove a non-zero coefficient.
void decompose_add_scaled(CoeffMap& map, std::uint32_t degree, const BigRat& s, const BigRat& v) {
  BigRat& slot = map[degree];
  BigRat t;
  mpq_mul(t.get(), s.get(), v.get());
  mpq_add(slot.get(), slot.get(), t.get());
}

// The exact value of a float node's nearest double, when that double is finite.
std::optional<BigRat> decompose_float_value(const ExprPool& pool, ExprId e) {
  // The value is that of the double, not of the decimal that was written: 0.1 becomes
  // 3602879701896397/36028797018963968. A float beyond the range of double becomes infinite, and
  // mpq_set_d cannot take that.
  const double d = mpfr_get_d(pool.float_value(e).get(), MPFR_RNDN);
  if (!std::isfinite(d)) return std::nullopt;
  BigRat q;
  mpq_set_d(q.get(), d);
  return q;
}

}  // namespace

// Drops only Integer zeros; a Float that is 0 stays in the list.
void retain_nonzero_terms(const ExprPool& pool, IdList& terms) {
  std::erase_if(terms, [&](ExprId t) { return pool.kind(t) == NodeKind::Integer && pool.integer(t).is_zero(); });
}

ExprId sum_of_terms(const ExprPool& pool, IdList terms) {
  retain_nonzero_terms(pool, terms);
  if (terms.empty()) return decompose_int(pool, 0);
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

// Solves a·x + b = y as (y − b)·a⁻¹; for 2x + 3 = 11 that is (11 − 3)·2⁻¹ = 4. Nothing here tests
// a, so the caller must know that it is not zero.
ExprId linear_solution(const ExprPool& pool, ExprId a, ExprId b, ExprId y) {
  const ExprId minus_b = mul(pool, {decompose_int(pool, -1), b});
  return mul(pool, {add(pool, {y, minus_b}), pow(pool, a, decompose_int(pool, -1))});
}

std::optional<std::pair<ExprId, ExprId>> linear_decompose(const ExprPool& pool, ExprId e, ExprId x) {
  LinearWalk w{pool, x, {}};
  return w.run(e);
}

// Gives the same kind of pair as linear_decompose, but bounds its own depth through d, reads the
// powers 0 and 1, and shortens products with a zero or one. It keeps no memo, so shared
// subexpressions are read again.
std::optional<std::pair<ExprId, ExprId>> linear_coefficients(const ExprPool& pool, ExprId e, ExprId u,
                                                             std::uint32_t d) {
  if (d >= kAtomDepthLimit + 1) return std::nullopt;
  if (e == u) return std::pair(decompose_int(pool, 1), decompose_int(pool, 0));
  if (!occurs_in_shallow(pool, e, u, 0)) return std::pair(decompose_int(pool, 0), e);
  if (!checkpoint_or_park()) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      IdList cs, rs;
      for (ExprId c : pool.args(e)) {
        auto p = linear_coefficients(pool, c, u, d + 1);
        if (!p) return std::nullopt;
        cs.push_back(p->first);
        rs.push_back(p->second);
      }
      return std::pair(sum_of_terms(pool, std::move(cs)), sum_of_terms(pool, std::move(rs)));
    }
    case NodeKind::Mul: {
      IdList free;
      std::optional<ExprId> dependent;
      for (ExprId f : pool.args(e)) {
        if (decompose_free(pool, f, u)) {
          free.push_back(f);
        } else {
          // A second dependent factor makes the product non-linear in u, or at least not readable
          // as linear.
          if (dependent) return std::nullopt;
          dependent = f;
        }
      }
      if (!dependent) return std::pair(decompose_int(pool, 0), e);
      const ExprId p = decompose_mul_or_one(pool, std::move(free));
      auto c = linear_coefficients(pool, *dependent, u, d + 1);
      if (!c) return std::nullopt;
      return std::pair(decompose_scaled(pool, p, c->first), decompose_scaled(pool, p, c->second));
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef k = pool.integer(ex);
      if (!k.fits_i64() || k.to_i64() < INT32_MIN || k.to_i64() > INT32_MAX) return std::nullopt;
      if (k.to_i64() == 0) return std::pair(decompose_int(pool, 0), decompose_int(pool, 1));
      if (k.to_i64() == 1) return linear_coefficients(pool, pool.pow_base(e), u, d + 1);
      return std::nullopt;  // the base depends on u here, so no other power is linear
    }
    default: return std::nullopt;
  }
}

// The coefficient decides before the occurrence test, so an e that contains x still counts as
// independent when its coefficient comes out as a literal zero. For sin(x) there is no linear
// reading, and the fallback finds x.
bool is_independent_of(const ExprPool& pool, ExprId e, ExprId x) {
  if (auto p = linear_decompose(pool, e, x)) return is_literal_zero(pool, p->first);
  return e != x && !occurs_in_shallow(pool, e, x, 0);
}

// Looks for k free of x with a = k·b, first by matching the dependent factors of a with b, then by
// comparing the linear readings. Example: a = 6x + 4 and b = 3x + 2 give q = 6/3 = 2, and 2·2 = 4
// confirms k = 2; with b = 3x + 1 the remainders disagree and there is no result.
std::optional<ExprId> constant_multiple_of(const ExprPool& pool, ExprId a, ExprId b, ExprId x) {
  if (a == b) return decompose_int(pool, 1);
  if (auto factors = as_mul_factors(pool, a)) {
    IdList free, dependent;
    for (ExprId f : *factors) (decompose_free(pool, f, x) ? free : dependent).push_back(f);
    if (dependent.empty()) return std::nullopt;
    if ((dependent.size() == 1 && dependent[0] == b) || (dependent.size() > 1 && mul(pool, dependent) == b))
      return decompose_mul_or_one(pool, std::move(free));
  }
  const auto la_pair = linear_decompose(pool, a, x);
  const auto lb_pair = linear_decompose(pool, b, x);
  if (!la_pair || !lb_pair) return std::nullopt;
  const auto ha = constant_rational_value(pool, la_pair->first);
  const auto hb = constant_rational_value(pool, lb_pair->first);
  // q divides by the slope of b, so a zero slope has to leave before mpq_div.
  if (!ha || !hb || hb->sign() == 0) return std::nullopt;
  BigRat q;
  mpq_div(q.get(), ha->get(), hb->get());
  const ExprId la = la_pair->second, lb = lb_pair->second;
  const auto va = constant_rational_value(pool, la);
  const auto vb = constant_rational_value(pool, lb);
  if (va && vb) {
    BigRat t;
    mpq_mul(t.get(), q.get(), vb->get());
    if (t == *va) return rational_to_expr(pool, q);
    return std::nullopt;
  }
  if (is_literal_zero(pool, la) && is_literal_zero(pool, lb)) return rational_to_expr(pool, q);
  if (is_literal_zero(pool, lb)) return std::nullopt;
  const ExprId qe = rational_to_expr(pool, q);
  // Compares node ids, so remainders that are equal but built in different forms give no result
  // rather than a wrong one.
  if (mul(pool, {qe, lb}) == la) return qe;
  return std::nullopt;
}

std::optional<CoeffMap> poly_mul_capped(const CoeffMap& a, const CoeffMap& b) {
  CoeffMap c;
  BigRat t;
  for (const auto& [i, x] : a)
    for (const auto& [j, y] : b) {
      // The sum is formed in 64 bits so that it cannot wrap. The cap looks at degrees only: u^40 ·
      // u^25 fails at 65, and an entry with coefficient 0 counts as well.
      if (std::uint64_t{i} + j > 64) return std::nullopt;
      mpq_mul(t.get(), x.get(), y.get());
      BigRat& slot = c[i + j];
      mpq_add(slot.get(), slot.get(), t.get());
    }
  return c;
}

// Adds s·e to map as a polynomial in u. On false the map may already hold some terms of a sum, so
// the caller must discard it. A symbol other than u fails, even as a plain coefficient.
bool accumulate_poly_coeffs(const ExprPool& pool, ExprId e, ExprId u, const BigRat& s, std::uint32_t d, CoeffMap& map) {
  if (d > kAtomDepthLimit) return false;
  if (!checkpoint_or_park()) return false;
  if (e == u) {
    decompose_add_scaled(map, 1, s, BigRat::from_i64(1));
    return true;
  }
  switch (pool.kind(e)) {
    case NodeKind::Integer: decompose_add_scaled(map, 0, s, BigRat(pool.integer(e).to_bigint())); return true;
    case NodeKind::Rational: decompose_add_scaled(map, 0, s, pool.rational(e)); return true;
    case NodeKind::Float: {
      auto v = decompose_float_value(pool, e);
      if (!v) return false;
      decompose_add_scaled(map, 0, s, *v);
      return true;
    }
    case NodeKind::Add:
      for (ExprId c : pool.args(e))
        if (!accumulate_poly_coeffs(pool, c, u, s, d + 1, map)) return false;
      return true;
    case NodeKind::Mul:
    case NodeKind::Pow: {
      // Factors are read with scale 1 into maps of their own and s is applied once at the end;
      // passing s down would multiply it in once per factor. Example: 5·(u + 1)² combines {0: 5}
      // with {0: 1, 1: 2, 2: 1} to 5, 10, 5.
      CoeffMap prod{{0, BigRat::from_i64(1)}};
      const BigRat one = BigRat::from_i64(1);
      if (pool.kind(e) == NodeKind::Mul) {
        for (ExprId f : pool.args(e)) {
          CoeffMap fm;
          if (!accumulate_poly_coeffs(pool, f, u, one, d + 1, fm)) return false;
          auto p = poly_mul_capped(prod, fm);
          if (!p) return false;
          prod = std::move(*p);
        }
      } else {
        const ExprId ex = pool.pow_exp(e);
        if (pool.kind(ex) != NodeKind::Integer) return false;
        const IntRef k = pool.integer(ex);
        // The degree cap stops powers of u long before 4096, so this bound matters for constant
        // bases, whose degree stays 0.
        if (!k.fits_i64() || k.to_i64() < 0 || k.to_i64() > 4096) return false;
        CoeffMap base;
        // The base is read even for exponent 0, so sin(u)^0 fails although the product would stay
        // 1.
        if (!accumulate_poly_coeffs(pool, pool.pow_base(e), u, one, d + 1, base)) return false;
        for (std::int64_t i = 0; i < k.to_i64(); ++i) {
          auto p = poly_mul_capped(prod, base);
          if (!p) return false;
          prod = std::move(*p);
        }
      }
      for (const auto& [i, c] : prod) decompose_add_scaled(map, i, s, c);
      return true;
    }
    default: return false;
  }
}

// Folds sums and products of numbers exactly. Powers have no value here, and neither does a
// product with a symbolic factor, even when another factor is 0.
std::optional<BigRat> constant_rational_value(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return BigRat(pool.integer(e).to_bigint());
    case NodeKind::Rational: return pool.rational(e);
    case NodeKind::Float: return decompose_float_value(pool, e);
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool sum = pool.kind(e) == NodeKind::Add;
      BigRat acc = BigRat::from_i64(sum ? 0 : 1);
      for (ExprId c : pool.args(e)) {
        auto v = constant_rational_value(pool, c);
        if (!v) return std::nullopt;
        if (sum)
          mpq_add(acc.get(), acc.get(), v->get());
        else
          mpq_mul(acc.get(), acc.get(), v->get());
      }
      return acc;
    }
    default: return std::nullopt;
  }
}

}  // namespace talvoro
