// The bridge between lazy formal power series and expressions: the series of an expression
// from its exact Taylor coefficients, and the truncated sum of a series.
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <span>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "series/fps.hpp"
#include "series/fps_detail.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

std::optional<BigRat> rational_power(const BigRat& r, std::int64_t e) {
  if (e == 0) return BigRat::from_i64(1);
  if (e < 0 && r.sign() == 0) return std::nullopt;
  const std::uint64_t k = static_cast<std::uint64_t>(e < 0 ? -e : e);
  const std::uint64_t bits =
      std::max<std::uint64_t>(mpz_sizeinbase(mpq_numref(r.get()), 2), mpz_sizeinbase(mpq_denref(r.get()), 2));
  // The power's size is known before it is formed: one too large for memory has no value here.
  if (bits > 1 && !check_bits_allocation(bits * k, 2)) return std::nullopt;
  BigInt num = r.numerator(), den = r.denominator();
  mpz_pow_ui(num.get(), num.get(), k);
  mpz_pow_ui(den.get(), den.get(), k);
  return e < 0 ? BigRat(den, num) : BigRat(num, den);
}

}  // namespace

std::optional<BigRat> expr_to_rational(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer: return BigRat(pool.integer(e).to_bigint());
    case NodeKind::Rational: return pool.rational(e);
    case NodeKind::Add: {
      BigRat s;
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_rational(pool, c);
        if (!v) return std::nullopt;
        mpq_add(s.get(), s.get(), v->get());
      }
      return s;
    }
    case NodeKind::Mul: {
      BigRat p = BigRat::from_i64(1);
      for (ExprId c : pool.args(e)) {
        auto v = expr_to_rational(pool, c);
        if (!v) return std::nullopt;
        mpq_mul(p.get(), p.get(), v->get());
      }
      return p;
    }
    case NodeKind::Pow: {
      const ExprId x = pool.pow_exp(e);
      if (pool.kind(x) != NodeKind::Integer) return std::nullopt;
      const IntRef k = pool.integer(x);
      if (!k.fits_i64() || k.to_i64() < std::numeric_limits<std::int32_t>::min() ||
          k.to_i64() > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
      auto b = expr_to_rational(pool, pool.pow_base(e));
      if (!b) return std::nullopt;
      return rational_power(*b, k.to_i64());
    }
    case NodeKind::Func: {
      const auto args = pool.args(e);
      if (args.size() != 1) return std::nullopt;
      auto a = expr_to_rational(pool, args[0]);
      if (!a) return std::nullopt;
      const std::string_view name = pool.func_name(e);
      if (a->sign() == 0) {
        if (name == "exp" || name == "cos" || name == "cosh") return BigRat::from_i64(1);
        if (name == "sin" || name == "tan" || name == "sinh" || name == "tanh" || name == "atan" || name == "asin" ||
            name == "asinh")
          return BigRat();
        return std::nullopt;
      }
      if (a->is_one() && (name == "ln" || name == "log")) return BigRat();
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

namespace {

std::expected<std::vector<BigRat>, FpsError> rational_coeffs_of_expansion(const ExprPool& pool, ExprId expr,
                                                                          ExprId var, std::uint32_t order) {
  auto r = series_expand(pool, expr, var, expr_from_i64(pool, 0), order);
  if (!r) {
    if (const DiffError* d = r.error().diff_error())
      if (const auto* stop = std::get_if<DiffError::Stopped>(&d->value())) pending_budget_error_slot() = stop->error;
    return std::unexpected(FpsError::series_failed(r.error().message()));
  }
  if (r->stopped) {
    // A shorter expansion is not padded with zeros: the coefficients it lacks are unknown.
    if (r->stopped->budget) pending_budget_error_slot() = BudgetError(*r->stopped->budget);
    const SeriesRefusal why =
        SeriesRefusal::stopped(static_cast<std::uint32_t>(r->coeffs.size()), order, r->stopped->budget);
    return std::unexpected(FpsError::series_failed(why.message()));
  }
  const std::int64_t s = r->valuation;
  if (s < 0) return std::unexpected(FpsError(FpsError::Kind::NotAnalytic));
  std::vector<BigRat> out(order);
  for (std::size_t i = 0; i < r->coeffs.size() && s + static_cast<std::int64_t>(i) < order; ++i) {
    auto v = expr_to_rational(pool, simplify(r->coeffs[i], pool).value);
    if (!v) {
      // The simplifier returns what it reached when a stop interrupts it: a coefficient left
      // unsimplified by a stop is the stop's failure, not a statement about the coefficient.
      std::optional<BudgetTimeError> stop;
      if (is_cancelled()) stop = BudgetTimeError::Cancelled{};
      else if (auto tick = budget_tick(); !tick) stop = tick.error();
      if (stop) {
        pending_budget_error_slot() = BudgetError(*stop);
        return std::unexpected(FpsError::series_failed(
            SeriesRefusal::stopped(static_cast<std::uint32_t>(i), order, stop).message()));
      }
      return std::unexpected(FpsError(FpsError::Kind::NonRationalCoefficient));
    }
    out[static_cast<std::size_t>(s) + i] = std::move(*v);
  }
  return out;
}

// The power k of `var` in a monomial factor var or var^k (k a non-negative integer below 2^32).
std::optional<std::uint64_t> var_power(const ExprPool& pool, ExprId e, ExprId var) {
  if (e == var) return 1;
  if (pool.kind(e) != NodeKind::Pow || pool.pow_base(e) != var) return std::nullopt;
  const ExprId k = pool.pow_exp(e);
  if (pool.kind(k) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(k);
  if (!v.fits_i64() || v.to_i64() < 0 || v.to_i64() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(v.to_i64());
}

// The coefficients, by power, of a polynomial in `var` with rational coefficients written as a
// sum of terms c·var^k (or one such term); nothing for any other expression. Its Taylor series
// at 0 is itself: read off, in place of an expansion whose cost grows with the order asked for
// (x^100000 differentiated 100000 times).
std::optional<std::map<std::uint64_t, BigRat>> sparse_polynomial_terms(const ExprPool& pool, ExprId e, ExprId var) {
  std::map<std::uint64_t, BigRat> terms;
  auto add_term = [&](ExprId t) {
    BigRat c = BigRat::from_i64(1);
    std::uint64_t k = 0;
    bool seen_power = false;
    const bool product = pool.kind(t) == NodeKind::Mul;
    const std::span<const ExprId> factors = product ? pool.args(t) : std::span<const ExprId>(&t, 1);
    for (ExprId f : factors) {
      if (auto p = var_power(pool, f, var)) {
        if (seen_power) return false;
        seen_power = true;
        k = *p;
      } else if (auto v = expr_to_rational(pool, f)) {
        mpq_mul(c.get(), c.get(), v->get());
      } else {
        return false;
      }
    }
    mpq_add(terms[k].get(), terms[k].get(), c.get());
    return true;
  };
  if (pool.kind(e) == NodeKind::Add) {
    for (ExprId t : pool.args(e))
      if (!add_term(t)) return std::nullopt;
  } else if (!add_term(e)) {
    return std::nullopt;
  }
  return terms;
}

}  // namespace

std::expected<std::vector<BigRat>, FpsError> taylor_rational_coeffs(const ExprPool& pool, ExprId expr, ExprId var,
                                                                    std::uint32_t order) {
  // A stop parked while the expansion runs leaves nothing of it to trust, success or not: a
  // test that the stop cut short answers in place of the work it did not finish.
  std::expected<std::vector<BigRat>, FpsError> out = std::unexpected(fps_detail::stopped_error());
  if (fps_detail::stopped_during([&] { out = rational_coeffs_of_expansion(pool, expr, var, order); }) && out)
    out = std::unexpected(fps_detail::stopped_error());
  return out;
}

std::expected<Fps, FpsError> Fps::from_expr(const ExprPool& pool, ExprId expr, ExprId var) {
  if (auto terms = sparse_polynomial_terms(pool, expr, var)) {
    auto shared = std::make_shared<const std::map<std::uint64_t, BigRat>>(std::move(*terms));
    CoeffRule rule = [shared](std::uint64_t n, const FpsPrefix&) -> BigRat {
      const auto it = shared->find(n);
      return it == shared->end() ? BigRat() : it->second;
    };
    return Fps(std::make_shared<const Rule>(Rule{std::move(rule)}), std::make_shared<fps_detail::Memo>(),
               std::make_shared<fps_detail::Status>());
  }
  auto probe = taylor_rational_coeffs(pool, expr, var, 1);
  if (!probe) return std::unexpected(probe.error());
  auto status = std::make_shared<fps_detail::Status>();
  auto cache = std::make_shared<std::vector<BigRat>>();
  const ExprPool* p = &pool;
  CoeffRule rule = [p, expr, var, cache, status](std::uint64_t n, const FpsPrefix&) -> BigRat {
    if (n < cache->size()) return (*cache)[n];
    std::uint64_t want = std::max<std::uint64_t>({2 * cache->size(), n + 1, 4});
    want = std::min<std::uint64_t>(want, std::numeric_limits<std::uint32_t>::max());
    auto r = taylor_rational_coeffs(*p, expr, var, static_cast<std::uint32_t>(want));
    if (pending_budget_error_slot()) {
      // A refill cut short by the budget or a cancellation says nothing about the series: the
      // cache stays as it was and no failure is recorded, and the value returned here is not
      // kept (the read sees the parked stop), so the next read after the stop expands again.
      return BigRat();
    }
    if (r) {
      *cache = std::move(*r);
    } else {
      // A rule cannot fail: the window reads as zeros, and the series keeps the first failure
      // for whoever must not take those zeros for coefficients.
      if (!status->first_failure) status->first_failure = r.error();
      *cache = std::vector<BigRat>(want);
    }
    return n < cache->size() ? (*cache)[n] : BigRat();
  };
  return Fps(std::make_shared<const Rule>(Rule{std::move(rule)}), std::make_shared<fps_detail::Memo>(),
             std::move(status));
}

ExprId Fps::to_expr(const Fps& f, const ExprPool& pool, ExprId var, std::uint32_t order) {
  IdList terms;
  for (std::uint32_t i = 0; i < order; ++i) {
    BigRat a = f.coeff(i);
    if (a.sign() == 0) continue;
    const ExprId c = rational_to_expr(pool, std::move(a));
    if (i == 0) terms.push_back(c);
    else if (i == 1) terms.push_back(talvoro::mul(pool, {c, var}));
    else terms.push_back(talvoro::mul(pool, {c, pow(pool, var, expr_from_i64(pool, i))}));
  }
  terms.push_back(big_o(pool, pow(pool, var, expr_from_i64(pool, order))));
  return talvoro::add(pool, std::move(terms));
}

}  // namespace talvoro
