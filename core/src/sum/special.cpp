// The even zeta values: ζ(p) = (−1)^(p/2+1)·B_p·(2π)^p/(2·p!) for even p.
#include "sum/special.hpp"

#include <vector>

#include <absl/container/flat_hash_set.h>

#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "series/bernoulli.hpp"

namespace talvoro {

bool mentions_var(const ExprPool& pool, ExprId expr, ExprId target) {
  return any_node(pool, expr, [&](ExprId e) { return e == target; });
}

std::optional<std::uint64_t> negative_int_exponent(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(e);
  if (!v.fits_i64() || v.to_i64() >= 0 || v.to_i64() == INT64_MIN) return std::nullopt;
  return static_cast<std::uint64_t>(-v.to_i64());
}

namespace {

// The largest exponent the family admits; readings beyond it in magnitude are cut off early,
// so the products of exponents below never overflow.
constexpr std::int64_t kSpecialMaxPower = 60;

// Reads e as c·k^q with q != 0: k itself, an Integer power of such an expression, or a product
// of exactly one such factor with factors free of k. The factors of c are appended to
// `coefficient` (only when the reading succeeds).
std::optional<std::int64_t> special_power_of_k(const ExprPool& pool, ExprId e, ExprId k, IdList& coefficient) {
  if (e == k) return 1;
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      const ExprId n = pool.pow_exp(e);
      if (pool.kind(n) != NodeKind::Integer || !pool.integer(n).fits_i64()) return std::nullopt;
      const std::int64_t m = pool.integer(n).to_i64();
      if (m == 0 || m > kSpecialMaxPower || m < -kSpecialMaxPower) return std::nullopt;
      IdList inner;
      const auto q = special_power_of_k(pool, pool.pow_base(e), k, inner);
      if (!q || *q * m > kSpecialMaxPower || *q * m < -kSpecialMaxPower) return std::nullopt;
      if (!inner.empty()) coefficient.push_back(pow(pool, inner.size() == 1 ? inner[0] : mul(pool, inner), n));
      return *q * m;
    }
    case NodeKind::Mul: {
      std::optional<std::int64_t> q;
      IdList factors;
      for (ExprId f : pool.args(e)) {
        if (!mentions_var(pool, f, k)) {
          factors.push_back(f);
          continue;
        }
        if (q) return std::nullopt;
        q = special_power_of_k(pool, f, k, factors);
        if (!q) return std::nullopt;
      }
      if (q) coefficient.insert(coefficient.end(), factors.begin(), factors.end());
      return q;
    }
    default: return std::nullopt;
  }
}

// p when e is k^(−p) with an accepted exponent, or a reciprocal power of c·k, read as
// c'·k^(−p): the constructors keep 1/k^2 as (k^2)^(−1), (1/k)^2 as (k^(−1))^2 and 1/(2k)^2 as
// ((2k)^2)^(−1), all of them the series of k^(−2) up to a constant factor, which is appended
// to `coefficient`.
std::optional<std::uint64_t> special_inverse_power(const ExprPool& pool, ExprId e, ExprId k, IdList& coefficient) {
  if (pool.kind(e) != NodeKind::Pow) return std::nullopt;
  if (pool.pow_base(e) == k) return negative_int_exponent(pool, pool.pow_exp(e));
  IdList inner;
  const auto q = special_power_of_k(pool, e, k, inner);
  if (!q || *q >= 0) return std::nullopt;
  coefficient.insert(coefficient.end(), inner.begin(), inner.end());
  return static_cast<std::uint64_t>(-*q);
}

}  // namespace

std::optional<ExprId> special_sum(const ExprPool& pool, ExprId t, ExprId k, ExprId lo, ExprId hi) {
  if (hi != pos_infinity(pool)) return std::nullopt;
  if (pool.kind(lo) != NodeKind::Integer || !pool.integer(lo).is_one()) return std::nullopt;
  std::optional<std::uint64_t> p;
  IdList coefficient;
  if (auto q = special_inverse_power(pool, t, k, coefficient)) {
    p = q;
  } else if (pool.kind(t) == NodeKind::Mul) {
    // Several reciprocal powers of k (1/k/k is kept as k^(−1)·k^(−1)) add their exponents; a
    // factor with a positive power of k, as in k·k^(−3), is not read.
    for (ExprId f : pool.args(t)) {
      if (auto q = special_inverse_power(pool, f, k, coefficient)) {
        if (*q > static_cast<std::uint64_t>(kSpecialMaxPower)) return std::nullopt;
        p = p.value_or(0) + *q;
        if (*p > static_cast<std::uint64_t>(kSpecialMaxPower)) return std::nullopt;
        continue;
      }
      if (mentions_var(pool, f, k)) return std::nullopt;
      coefficient.push_back(f);
    }
    if (!p) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (*p % 2 != 0 || *p < 2 || *p > 60) return std::nullopt;
  const std::uint64_t n = *p;
  // r = s·B_p·2^p/(2·p!), s = +1 for p ≡ 2 (mod 4) and −1 for p ≡ 0 (mod 4).
  BigInt two_p, fact;
  mpz_ui_pow_ui(two_p.get(), 2, n);
  mpz_fac_ui(fact.get(), n);
  mpz_mul_ui(fact.get(), fact.get(), 2);
  BigRat scale(two_p, fact);
  BigRat r = bernoulli_entry(n) * scale;
  if (n % 4 == 0) mpq_neg(r.get(), r.get());
  const ExprId c = coefficient.empty()        ? pool.intern_integer(std::int64_t{1})
                   : coefficient.size() == 1 ? coefficient[0]
                                             : mul(pool, coefficient);
  const ExprId pi = pool.intern_symbol("pi", Domain::Real, true);
  const ExprId pp = pow(pool, pi, pool.intern_integer(static_cast<std::int64_t>(n)));
  return mul(pool, {c, mul(pool, {rational_to_expr(pool, r), pp})});
}

}  // namespace talvoro
