#include "poly/ratfn.hpp"

#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

RatFn ratfn_new(RatUniPoly num, RatUniPoly den) {
  num = qpoly_trim(std::move(num));
  den = qpoly_trim(std::move(den));
  if (den.empty()) fatal("RatFn: zero denominator");
  if (num.empty()) return {RatUniPoly(), qpoly_one()};
  const RatUniPoly g = qpoly_gcd(num, den);
  num = qpoly_quo(num, g);
  den = qpoly_quo(den, g);
  const BigRat& c = den.coeffs().back();
  if (c.is_one()) return {std::move(num), std::move(den)};
  BigRat inv;
  mpq_inv(inv.get(), c.get());
  return {qpoly_scale(num, inv), qpoly_scale(den, inv)};
}

RatFn ratfn_from_i64(std::int64_t n) {
  return ratfn_new(RatUniPoly::from_i64s({n}), qpoly_one());
}

RatFn ratfn_add(const RatFn& a, const RatFn& b) {
  RatUniPoly n = qpoly_add(qpoly_mul(a.num, b.den), qpoly_mul(b.num, a.den));
  return ratfn_new(std::move(n), qpoly_mul(a.den, b.den));
}

RatFn ratfn_neg(const RatFn& a) {
  return ratfn_new(qpoly_scale(a.num, BigRat::from_i64(-1)), a.den);
}

RatFn ratfn_sub(const RatFn& a, const RatFn& b) { return ratfn_add(a, ratfn_neg(b)); }

RatFn ratfn_mul(const RatFn& a, const RatFn& b) {
  return ratfn_new(qpoly_mul(a.num, b.num), qpoly_mul(a.den, b.den));
}

RatFn ratfn_div(const RatFn& a, const RatFn& b) {
  return ratfn_new(qpoly_mul(a.num, b.den), qpoly_mul(a.den, b.num));
}

RatFn ratfn_derivative(const RatFn& a) {
  RatUniPoly n = qpoly_sub(qpoly_mul(qpoly_derivative(a.num), a.den), qpoly_mul(a.num, qpoly_derivative(a.den)));
  return ratfn_new(std::move(n), qpoly_mul(a.den, a.den));
}

RatFn ratfn_clone(const RatFn& a) { return a; }

bool ratfn_is_zero(const RatFn& a) noexcept { return qpoly_is_zero(a.num); }

std::optional<RatFn> expr_to_ratfn(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x) return RatFn{RatUniPoly::from_i64s({0, 1}), qpoly_one()};
  switch (pool.kind(e)) {
    case NodeKind::Integer: {
      const IntRef v = pool.integer(e);
      if (!v.fits_i64()) return std::nullopt;
      return RatFn{RatUniPoly::from_i64s({v.to_i64()}), qpoly_one()};
    }
    case NodeKind::Rational: return RatFn{RatUniPoly(std::vector<BigRat>{pool.rational(e)}), qpoly_one()};
    case NodeKind::Add: {
      RatFn acc{RatUniPoly(), qpoly_one()};
      for (ExprId t : pool.args(e)) {
        auto f = expr_to_ratfn(pool, t, x);
        if (!f) return std::nullopt;
        acc.num = qpoly_add(qpoly_mul(acc.num, f->den), qpoly_mul(f->num, acc.den));
        acc.den = qpoly_mul(acc.den, f->den);
      }
      return acc;
    }
    case NodeKind::Mul: {
      RatFn acc{qpoly_one(), qpoly_one()};
      for (ExprId t : pool.args(e)) {
        auto f = expr_to_ratfn(pool, t, x);
        if (!f) return std::nullopt;
        acc.num = qpoly_mul(acc.num, f->num);
        acc.den = qpoly_mul(acc.den, f->den);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const auto n = eval_small_int(pool, pool.pow_exp(e), 8);
      if (!n) return std::nullopt;
      auto base = expr_to_ratfn(pool, pool.pow_base(e), x);
      if (!base) return std::nullopt;
      const std::uint64_t m = *n < 0 ? static_cast<std::uint64_t>(-(*n + 1)) + 1 : static_cast<std::uint64_t>(*n);
      if (m >= (std::uint64_t{1} << 32)) return std::nullopt;
      const auto k = static_cast<std::uint32_t>(m);
      if (*n >= 0) {
        auto pn = qpoly_pow_capped(base->num, k);
        if (!pn) return std::nullopt;
        auto pd = qpoly_pow_capped(base->den, k);
        if (!pd) return std::nullopt;
        return RatFn{std::move(*pn), std::move(*pd)};
      }
      const RatUniPoly bn = qpoly_trim(std::move(base->num));
      if (bn.empty()) return std::nullopt;
      auto pn = qpoly_pow_capped(base->den, k);
      if (!pn) return std::nullopt;
      auto pd = qpoly_pow_capped(bn, k);
      if (!pd) return std::nullopt;
      return RatFn{std::move(*pn), std::move(*pd)};
    }
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> poly_degree_in(const ExprPool& pool, ExprId e, ExprId x) {
  if (e == x) return 1;
  if (!occurs_in(pool, e, x)) return 0;
  switch (pool.kind(e)) {
    case NodeKind::Pow: {
      if (pool.pow_base(e) != x) return std::nullopt;  // a base in x other than x itself
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
      const IntRef v = pool.integer(ex);
      if (!v.fits_i64() || v.to_i64() < 0 || v.to_i64() > 0xFFFFFFFFll) return std::nullopt;
      return static_cast<std::uint32_t>(v.to_i64());
    }
    case NodeKind::Mul: {
      std::uint32_t sum = 0;
      for (ExprId f : pool.args(e)) {
        const auto d = poly_degree_in(pool, f, x);
        if (!d || __builtin_add_overflow(sum, *d, &sum)) return std::nullopt;
      }
      return sum;
    }
    case NodeKind::Add: {
      std::uint32_t best = 0;
      for (ExprId t : pool.args(e)) {
        const auto d = poly_degree_in(pool, t, x);
        if (!d) return std::nullopt;
        best = std::max(best, *d);
      }
      return best;
    }
    default: return std::nullopt;
  }
}

}  // namespace talvoro
