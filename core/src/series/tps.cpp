#include "series/tps.hpp"

#include "series/tps_types.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace tps_detail {

// Puts {B, den, n} (den > 0) in lowest terms: the content shared by the numerators and the denominator,
// taken from the top (where the numbers are largest and the content is soonest 1), then the
// exact divisions by it, with checkpoints as the work goes. False after a stop (B is then
// unspecified).
bool canonicalise_polled(fmpz* B, fmpz_t den, slong n) {
  RecurrencePoll poll;
  TpsInt g;
  fmpz_set(g.get(), den);
  for (slong k = n - 1; k >= 0 && !fmpz_is_one(g.get()); --k) {
    if (fmpz_is_zero(B + k)) continue;
    // A gcd of numbers of L and L' limbs is counted as L·L' units: a poll about every
    // millisecond while the content is large (0.7 ms for one gcd at 400 limbs each).
    const double lg = limbs_of(g.get());
    fmpz_gcd(g.get(), g.get(), B + k);
    if (!poll.step(limbs_of(B + k) * lg)) return false;
  }
  if (fmpz_is_one(g.get())) return true;
  const double lg = limbs_of(g.get());
  for (slong k = 0; k < n; ++k) {
    if (!fmpz_is_zero(B + k)) fmpz_divexact(B + k, B + k, g.get());
    if (!poll.step(limbs_of(B + k) * lg)) return false;
  }
  fmpz_divexact(den, den, g.get());
  return true;
}

namespace {

constexpr std::int64_t kMaxWidth = 32768;

TpsResult tps_add(const Tps& a, const Tps& b) {
  const std::int64_t prec = std::min(a.prec, b.prec);
  const std::int64_t start = std::min({a.start, b.start, prec});
  const std::int64_t n = prec - start;
  QPoly sum = a.window(start, n);
  QPoly other = b.window(start, n);
  fmpq_poly_add(sum.get(), sum.get(), other.get());
  return Tps::make(start, std::move(sum), prec);
}

// True when z is an exact q-th power; its root is stored in `root`.
bool tps_exact_root(mpz_ptr root, mpz_srcptr z, unsigned long q) { return mpz_root(root, z, q) != 0; }

TpsResult tps_mul(const Tps& a, const Tps& b, std::int64_t n) {
  const std::int64_t start = a.start + b.start;
  const std::int64_t prec = std::min({n, a.start + b.prec, a.prec + b.start});
  if (a.is_zero() || b.is_zero() || start >= prec) return Tps::zero(prec);
  if (prec - start > kMaxWidth) return std::unexpected(TpsFailure::Unsupported);
  if (stop_requested()) return std::unexpected(TpsFailure::Unsupported);
  if (std::optional<TpsResult> product = product_by_equations(a, b, prec)) return std::move(*product);
  // The product has at most la + lb - 1 coefficients below prec.
  const slong la = a.c.length();
  const slong lb = b.c.length();
  const std::int64_t width = std::min<std::int64_t>(prec - start, la + lb - 1);
  if (!product_fits(width, qpoly_bits(a.c), qpoly_bits(b.c), std::min(la, lb)))
    return std::unexpected(TpsFailure::Unsupported);
  QPoly product;
  if (!qpoly_mullow(product, a.c, b.c, prec - start)) return std::unexpected(TpsFailure::Unsupported);
  return Tps::make(start, std::move(product), prec);
}

// (a / a_0)^r to n coefficients, times L: the power of a series whose constant term is
// non-zero, with L the chosen value of a_0^r. For a fractional r this is exp(r·log(a / a_0)),
// whose coefficients are those of the power recurrence.
TpsResult power_truncated(const QPoly& a, const BigRat& r, const BigRat& lead, std::int64_t n) {
  QPoly u = a;
  fmpq_poly_truncate(u.get(), n);
  {
    fmpq_t a0;
    fmpq_init(a0);
    fmpq_poly_get_coeff_fmpq(a0, u.get(), 0);
    fmpq_poly_scalar_div_fmpq(u.get(), u.get(), a0);
    fmpq_clear(a0);
  }
  if (stop_requested()) return std::unexpected(TpsFailure::Unsupported);
  QPoly b;
  std::shared_ptr<const TpsEquation> equation;
  const double ubits = qpoly_bits(u);
  constexpr auto unsupported = [] { return std::unexpected(TpsFailure::Unsupported); };
  if (r.is_integer()) {
    // A positive power's coefficients are sums of products of |k| coefficients of u: the
    // estimate of its size needs no growth.
    const BigInt k = r.numerator();
    const long kv = static_cast<long>(k.to_i64());
    const ulong e = static_cast<ulong>(kv < 0 ? -kv : kv);
    if (std::optional<TpsResult> binomial = binomial_power(u, k, n)) {
      if (!*binomial) return std::unexpected(binomial->error());
      b = std::move((*binomial)->c);
    } else {
    const double power_bits = ubits * static_cast<double>(e);
    // u^e has at most e·deg(u) + 1 coefficients: (1 + c·x)^7 has 8 at any truncation.
    const double degree = static_cast<double>(std::max<slong>(u.length() - 1, 0));
    const double terms = std::min(static_cast<double>(n), degree * static_cast<double>(e) + 1.0);
    if (!series_call_fits(static_cast<std::int64_t>(terms), power_bits)) return unsupported();
    if (e >= 2 && series_bits_are_long(static_cast<std::int64_t>(terms), power_bits)) {
      // Under a wall limit, by polled squarings and products.
      if (!power_polled(b, u, e, static_cast<slong>(n))) return unsupported();
    } else {
      const auto power = [&](QPoly& out, std::int64_t m) { fmpq_poly_pow_trunc(out.get(), u.get(), e, m); };
      // Beyond its last coefficient the power takes no longer to form.
      if (!series_time_fits(static_cast<std::int64_t>(terms), power)) return unsupported();
      power(b, n);
    }
    if (kv < 0) {
      if (stop_requested() || !series_call_fits(n, qpoly_bits(b)) || !series_result_fits(n, b, qpoly_bits(b)))
        return unsupported();
      // By Newton's iteration in polled steps: no time probe is needed.
      const QPoly positive = b;
      if (!inverse_by_newton(b, positive, static_cast<slong>(n))) return unsupported();
    }
    }
  } else if (std::optional<TpsResult> recurrence =
                 series_result_fits(n, u, std::max(ubits, log2_factorial(n))) ? power_by_recurrence(u, r, n)
                                                                               : std::optional<TpsResult>(unsupported())) {
    // A base of few terms (or a refusal of the result's memory, parked).
    if (!*recurrence) return unsupported();
    b = std::move((*recurrence)->c);
    equation = std::move((*recurrence)->equation);
  } else {
    if (!series_call_fits(n, ubits)) return unsupported();
    const bool half = r == BigRat::from_i64(1, 2);
    const bool minus_half = r == BigRat::from_i64(-1, 2);
    const auto root = [&](QPoly& out, std::int64_t m) {
      if (half) {
        fmpq_poly_sqrt_series(out.get(), u.get(), m);
      } else if (minus_half) {
        fmpq_poly_invsqrt_series(out.get(), u.get(), m);
      } else {
        QPoly lg;
        fmpq_poly_log_series(lg.get(), u.get(), m);
        fmpq_t rq;
        fmpq_init(rq);
        fmpq_set_mpq(rq, r.get());
        fmpq_poly_scalar_mul_fmpq(lg.get(), lg.get(), rq);
        fmpq_clear(rq);
        fmpq_poly_exp_series(out.get(), lg.get(), m);
      }
    };
    if (series_call_is_long(n, u)) {
      // Under a wall limit, in polled steps.
      if (!root_polled(b, u, r, static_cast<slong>(n))) return unsupported();
    } else {
      if (!series_time_fits(n, root)) return unsupported();
      root(b, n);
    }
  }
  fmpq_t l;
  fmpq_init(l);
  fmpq_set_mpq(l, lead.get());
  fmpq_poly_scalar_mul_fmpq(b.get(), b.get(), l);
  fmpq_clear(l);
  Tps out{std::move(b), 0, n};
  out.equation = std::move(equation);
  return out;
}

// A^r for a rational r: integer powers of a series of any valuation, fractional powers of a
// series of valuation 0 whose leading coefficient has a rational root.
TpsResult pow_rational(const Tps& a, const BigRat& r, std::int64_t n) {
  if (r.sign() == 0) return std::unexpected(TpsFailure::Unsupported);
  if (a.is_zero()) {
    if (auto p = tps_zero_power_prec(a.prec, r)) return Tps::zero(std::min(n, *p));
    return std::unexpected(TpsFailure::NeedsMoreTerms);
  }
  const std::int64_t m = a.width();
  const std::optional<std::int64_t> start = tps_power_start(a.start, r);
  if (!start) return std::unexpected(TpsFailure::Unsupported);
  const std::int64_t d = *start;
  // The leading coefficient of the result: c^(p/q) with c the first coefficient of A.
  BigRat c;
  {
    fmpq_t c0;
    fmpq_init(c0);
    fmpq_poly_get_coeff_fmpq(c0, a.c.get(), 0);
    fmpq_get_mpq(c.get(), c0);
    fmpq_clear(c0);
  }
  auto lead_or = tps_exact_rational_power(c, r);
  if (!lead_or) return std::unexpected(TpsFailure::Unsupported);
  const BigRat lead = std::move(*lead_or);
  std::int64_t md = 0;
  if (__builtin_add_overflow(m, d, &md)) return std::unexpected(TpsFailure::Unsupported);
  const std::int64_t prec = std::min(n, md);
  if (d >= prec) return Tps::zero(prec);
  if (prec - d > kMaxWidth) return std::unexpected(TpsFailure::Unsupported);
  auto body = power_truncated(a.c, r, lead, prec - d);
  if (!body) return body;
  if (d == 0) return body;
  return Tps::make(d, std::move(body->c), prec);
}

bool vanishes_at_zero(const Tps& u) { return u.is_zero() || u.start >= 1; }

TpsResult tps_apply(std::int64_t n, std::string_view name, const Tps& u) {
  if (name == "sqrt") return pow_rational(u, BigRat::from_i64(1, 2), n);
  using SeriesFn = void (*)(fmpq_poly_struct*, const fmpq_poly_struct*, slong);
  SeriesFn fn = nullptr;
  bool needs_unit = false;
  if (name == "exp") fn = fmpq_poly_exp_series;
  else if (name == "log") {
    fn = fmpq_poly_log_series;
    needs_unit = true;
  }
  else if (name == "sin") fn = fmpq_poly_sin_series;
  else if (name == "cos") fn = fmpq_poly_cos_series;
  else if (name == "tan") fn = fmpq_poly_tan_series;
  else if (name == "sinh") fn = fmpq_poly_sinh_series;
  else if (name == "cosh") fn = fmpq_poly_cosh_series;
  else if (name == "tanh") fn = fmpq_poly_tanh_series;
  else if (name == "atan") fn = fmpq_poly_atan_series;
  else if (name == "asin") fn = fmpq_poly_asin_series;
  else if (name == "atanh") fn = fmpq_poly_atanh_series;
  else if (name == "asinh") fn = fmpq_poly_asinh_series;
  else return std::unexpected(TpsFailure::Unsupported);
  if (u.prec < 1) return std::unexpected(TpsFailure::NeedsMoreTerms);
  const std::int64_t m = std::min(n, u.prec);
  if (needs_unit) {
    if (u.is_zero() || u.start != 0) return std::unexpected(TpsFailure::Unsupported);
    fmpq_t c0;
    fmpq_init(c0);
    fmpq_poly_get_coeff_fmpq(c0, u.c.get(), 0);
    const bool one = fmpq_is_one(c0);
    fmpq_clear(c0);
    if (!one) return std::unexpected(TpsFailure::Unsupported);
  } else if (!vanishes_at_zero(u)) {
    return std::unexpected(TpsFailure::Unsupported);
  }
  if (stop_requested()) return std::unexpected(TpsFailure::Unsupported);
  const QPoly arg = u.window(0, m);
  // The coefficients of tan and tanh grow like those of the Bernoulli numbers, about m·log2 m
  // bits whatever the argument, and are found by Newton's iteration on them.
  const double len = static_cast<double>(std::max<std::int64_t>(m, 1));
  const double grown = name == "tan" || name == "tanh" ? len * std::log2(len + 1.0) : 0.0;
  if (!series_result_fits(m, arg, std::max(qpoly_bits(arg), log2_factorial(m)) + grown))
    return std::unexpected(TpsFailure::Unsupported);
  // Of c·x^s with an integer c, coefficient by coefficient, with checkpoints between them.
  if (std::optional<TpsResult> direct = integer_monomial_series(name, arg, m)) return std::move(*direct);
  // Of an argument of few terms, by the coefficient recurrences of exp and log, with
  // checkpoints in them.
  if (name == "exp")
    if (std::optional<TpsResult> recurrence = exp_by_recurrence(arg, m)) return std::move(*recurrence);
  if (name == "log")
    if (std::optional<TpsResult> recurrence = log_by_recurrence(arg, m)) return std::move(*recurrence);
  if (!series_call_fits(m, qpoly_bits(arg) + grown)) return std::unexpected(TpsFailure::Unsupported);
  // exp and log of a dense argument by Newton's iterations in polled steps: no time probe is
  // needed where the budget can stop the work itself.
  if (name == "exp") return exp_by_newton(arg, m);
  if (name == "log" && m >= 2) return log_by_newton(arg, m);
  // The others in polled steps too where FLINT's one call would be long under a wall limit.
  if (series_call_is_long(m, arg))
    if (std::optional<TpsResult> polled = series_function_polled(name, arg, m)) return std::move(*polled);
  const auto compute = [&](QPoly& out, std::int64_t k) {
    QPoly head;
    fmpq_poly_set_trunc(head.get(), arg.get(), k);
    fn(out.get(), head.get(), k);
  };
  if (!series_time_fits(m, compute)) return std::unexpected(TpsFailure::Unsupported);
  QPoly out;
  fn(out.get(), arg.get(), m);
  return Tps::make(0, std::move(out), m);
}

struct TpsContext {
  const ExprPool& pool;
  ExprId x;
  std::int64_t n;
  absl::flat_hash_map<ExprId, Tps> memo;
};

// A copy of a series, coefficient by coefficient with a poll of the wall clock and cancellation
// every few hundred thousand limbs: the series of tan(c·x) with c of 3 000 digits to 200 terms
// holds 25 MB, whose copy in one call (into fresh pages) took 5 to 10 ms. Nothing after a stop.
std::optional<Tps> tps_copy_polled(const Tps& in) {
  Tps out;
  out.start = in.start;
  out.prec = in.prec;
  out.equation = in.equation;
  const slong len = in.c.length();
  if (len > 0) {
    fmpq_poly_fit_length(out.c.get(), len);
    RecurrencePoll poll;
    for (slong k = 0; k < len; ++k) {
      const fmpz* from = in.c.get()->coeffs + k;
      fmpz_set(out.c.get()->coeffs + k, from);
      if (!poll.step(limbs_of(from))) return std::nullopt;
    }
    fmpz_set(out.c.get()->den, in.c.get()->den);
    _fmpq_poly_set_length(out.c.get(), len);
  }
  return out;
}

// The series of e; kept in the context's memo for the sub-expressions met again, except at the
// root (`keep` false), which is not met again and whose copy would take as long as a few
// coefficients of the series take to form.
TpsResult tps_of_expr(TpsContext& ctx, ExprId e, bool keep = true) {
  if (auto it = ctx.memo.find(e); it != ctx.memo.end()) {
    std::optional<Tps> copy = tps_copy_polled(it->second);
    if (!copy) return std::unexpected(TpsFailure::Unsupported);
    return std::move(*copy);
  }
  if (stop_requested()) return std::unexpected(TpsFailure::Unsupported);
  const ExprPool& pool = ctx.pool;
  TpsResult out = std::unexpected(TpsFailure::Unsupported);
  switch (pool.kind(e)) {
    case NodeKind::Symbol:
      if (e == ctx.x) out = Tps::monomial(1, ctx.n);
      break;
    case NodeKind::Integer: {
      BigRat v(pool.integer(e).to_bigint());
      out = Tps::constant(v.get(), ctx.n);
      break;
    }
    case NodeKind::Rational:
      out = Tps::constant(pool.rational(e).get(), ctx.n);
      break;
    case NodeKind::Add: {
      Tps acc = Tps::zero(ctx.n);
      bool first = true;
      for (ExprId c : pool.args(e)) {
        auto t = tps_of_expr(ctx, c);
        if (!t) return t;
        if (first) {
          acc = std::move(*t);
          first = false;
          continue;
        }
        auto s = tps_add(acc, *t);
        if (!s) return s;
        acc = std::move(*s);
      }
      out = std::move(acc);
      break;
    }
    case NodeKind::Mul: {
      QPoly one;
      fmpq_poly_set_si(one.get(), 1);
      Tps acc = Tps::make(0, std::move(one), ctx.n);
      bool first = true;
      for (ExprId c : pool.args(e)) {
        auto t = tps_of_expr(ctx, c);
        if (!t) return t;
        if (first) {
          acc = std::move(*t);
          first = false;
          continue;
        }
        auto p = tps_mul(acc, *t, ctx.n);
        if (!p) return p;
        acc = std::move(*p);
      }
      out = std::move(acc);
      break;
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(e);
      const ExprId ex = pool.pow_exp(e);
      BigRat r;
      if (pool.kind(ex) == NodeKind::Integer) {
        r = BigRat(pool.integer(ex).to_bigint());
      } else if (pool.kind(ex) == NodeKind::Rational) {
        r = pool.rational(ex);
      } else {
        break;
      }
      if (base == ctx.x && r.is_integer()) {
        const IntRef k = pool.integer(ex);
        if (k.fits_i64()) {
          const std::int64_t kv = k.to_i64();
          // x^0 is the constant 1, as in every polynomial the rest of the system reads.
          if (kv >= 0 || (kv < 0 && kv > std::numeric_limits<std::int64_t>::min() + kMaxWidth &&
                         ctx.n - kv <= kMaxWidth))
            out = Tps::monomial(kv, ctx.n);
          break;
        }
      }
      auto b = tps_of_expr(ctx, base);
      if (!b) return b;
      out = pow_rational(*b, r, ctx.n);
      break;
    }
    case NodeKind::Func: {
      if (pool.arity(e) != 1) break;
      auto a = tps_of_expr(ctx, pool.args(e)[0]);
      if (!a) return a;
      out = tps_apply(ctx.n, pool.func_name(e), *a);
      break;
    }
    default:
      break;
  }
  if (out && keep) {
    // The copy kept takes as long as a pass over the coefficients: polled, and a checkpoint
    // after it.
    std::optional<Tps> copy = tps_copy_polled(*out);
    if (!copy) return std::unexpected(TpsFailure::Unsupported);
    ctx.memo.emplace(e, std::move(*copy));
    if (stop_requested()) return std::unexpected(TpsFailure::Unsupported);
  }
  return out;
}

}  // namespace

}  // namespace tps_detail

std::optional<std::int64_t> tps_zero_power_prec(std::int64_t prec, const BigRat& r) {
  if (!r.is_integer() || r.sign() <= 0 || prec <= 0) return std::nullopt;
  const BigInt k = r.numerator();
  std::int64_t p = std::numeric_limits<std::int64_t>::max();
  if (k.fits_i64()) {
    std::int64_t prod = 0;
    if (!__builtin_mul_overflow(prec, k.to_i64(), &prod)) p = prod;
  }
  return p;
}

std::optional<std::int64_t> tps_power_start(std::int64_t s, const BigRat& r) {
  if (s == 0) return 0;
  if (!r.is_integer()) return std::nullopt;
  const BigInt k = r.numerator();
  std::int64_t d = 0;
  if (!k.fits_i64() || __builtin_mul_overflow(k.to_i64(), s, &d)) return std::nullopt;
  return d;
}

namespace tps_detail {
namespace {

// Below this many bits of the result a power is GMP's one call (well under a millisecond).
constexpr double kPowPolledBits = 262144.0;

// z ← z^e, by FLINT's products (faster than GMP's at these sizes), squaring from the top bit of
// e down, with a check of the wall clock and of cancellation after each product: GMP's one call
// for 3^(10^6) (1.6 Mbit) took 7 to 10 ms with no checkpoint, the last squaring here about 3 ms
// of it. The power of 2 in z is a shift at the end. False after a stop (z is then unspecified).
bool pow_polled(mpz_ptr z, unsigned long e) {
  const double bits = static_cast<double>(e) * static_cast<double>(mpz_sizeinbase(z, 2));
  if (e <= 1 || mpz_sgn(z) == 0 || bits <= kPowPolledBits) {
    mpz_pow_ui(z, z, e);
    return true;
  }
  const mp_bitcnt_t twos = mpz_scan1(z, 0);
  TpsInt base, acc;
  fmpz_set_mpz(base.get(), z);
  fmpz_fdiv_q_2exp(base.get(), base.get(), twos);
  fmpz_set(acc.get(), base.get());
  for (int bit = 62 - __builtin_clzl(e); bit >= 0; --bit) {
    // Each squaring is one FLINT call that nothing inside polls, and the last ones are most of
    // the power's time (the last alone about half): from a megabyte of result on, one starts only
    // where its time at this machine's rate can end inside the bound. A billion-bit power of 5
    // under 3 s began its last squaring just before the deadline and ended at 6.2 s.
    if (is_budget_active()) {
      const double square_bytes = static_cast<double>(fmpz_bits(acc.get())) / 4.0;
      if (square_bytes >= 1048576.0) {
        const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
            std::min(product_seconds(static_cast<std::uint64_t>(std::min(square_bytes, 1.8e18))), 1e9)));
        if (auto time = admit_measured_call(estimate); !time) {
          pending_budget_error_slot() = BudgetError(time.error());
          return false;
        }
      }
    }
    fmpz_mul(acc.get(), acc.get(), acc.get());
    if (((e >> bit) & 1ul) != 0) fmpz_mul(acc.get(), acc.get(), base.get());
    if (stop_polled()) return false;
  }
  fmpz_mul_2exp(acc.get(), acc.get(), twos * e);
  fmpz_get_mpz(z, acc.get());
  return true;
}

}  // namespace
}  // namespace tps_detail

std::optional<BigRat> tps_exact_rational_power(const BigRat& c, const BigRat& r) {
  using namespace tps_detail;
  const BigInt p = r.numerator();
  const BigInt q = r.denominator();
  if (c.sign() == 0 || mpz_cmp_ui(q.get(), 0xFFFFFFFFul) > 0 || !p.fits_i64() ||
      p.to_i64() > std::numeric_limits<std::int32_t>::max() || p.to_i64() < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  const unsigned long qv = mpz_get_ui(q.get());
  BigInt num = c.numerator();
  BigInt den = c.denominator();
  if (qv > 1) {
    if (c.sign() <= 0) return std::nullopt;
    BigInt rn, rd;
    if (!tps_exact_root(rn.get(), num.get(), qv) || !tps_exact_root(rd.get(), den.get(), qv)) return std::nullopt;
    num = std::move(rn);
    den = std::move(rd);
  }
  const unsigned long e = static_cast<unsigned long>(p.to_i64() < 0 ? -p.to_i64() : p.to_i64());
  // The powers have about e·bits bits each, formed by GMP, which aborts the process when memory
  // runs out: checked first, at about 4 ns per bit (3^(10^8) takes 0.6 s on a current core),
  // the refusal parked for the caller. GMP's last squaring, of an operand of half the result,
  // holds temporaries of about the result's size.
  const double bits = static_cast<double>(e) *
                      static_cast<double>(std::max(mpz_sizeinbase(num.get(), 2), mpz_sizeinbase(den.get(), 2)));
  if (!flint_call_fits(bits, 4.0, bits / 4.0)) return std::nullopt;
  if (!pow_polled(num.get(), e) || !pow_polled(den.get(), e)) return std::nullopt;
  return p.sign() < 0 ? BigRat(den, num) : BigRat(num, den);
}

struct TpsMemo::Impl {
  // Per expression: the series at the largest working truncation so far, or nothing when the
  // expression is one the route does not take.
  absl::flat_hash_map<ExprId, std::optional<tps_detail::Tps>> entries;
  // Per expression: its coefficients in lowest terms read so far, from the power `first` on.
  // Each is a gcd of numbers of thousands of bits at high orders; the probe past the last
  // coefficient reads the same ones again.
  struct Reduced {
    std::int64_t first = 0;
    std::vector<BigRat> coeffs;
  };
  absl::flat_hash_map<ExprId, Reduced> reduced;
};

TpsMemo::TpsMemo() : impl_(std::make_unique<Impl>()) {}
TpsMemo::~TpsMemo() = default;

namespace tps_detail {
namespace {

// Whether g is a rational function of x over Q: x, rationals, sums, products and integer powers.
// Its series is polynomial arithmetic (products, binomial powers, inverses), whose sizes the
// checks before each FLINT call read off its operands; the series functions, whose time no
// formula here follows closely, are not among its parts.
bool tps_rational_function(const ExprPool& pool, ExprId g, ExprId x) {
  absl::flat_hash_set<ExprId> seen;
  std::vector<ExprId> stack{g};
  while (!stack.empty()) {
    const ExprId e = stack.back();
    stack.pop_back();
    if (!seen.insert(e).second) continue;
    switch (pool.kind(e)) {
      case NodeKind::Symbol:
        if (e != x) return false;
        break;
      case NodeKind::Integer:
      case NodeKind::Rational: break;
      case NodeKind::Add:
      case NodeKind::Mul:
        for (ExprId c : pool.args(e)) stack.push_back(c);
        break;
      case NodeKind::Pow:
        if (pool.kind(pool.pow_exp(e)) != NodeKind::Integer) return false;
        stack.push_back(pool.pow_base(e));
        break;
      default: return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace tps_detail

std::optional<TpsExpansion> tps_series(const ExprPool& pool, ExprId g, ExprId x, std::uint32_t order, TpsMemo* memo) {
  using namespace tps_detail;
  // Orders past 4096 for rational functions of x only (the working truncation, up to twice the
  // order, stays within the widest series one operation forms).
  if (order < 1 || order > kTpsMaxRationalOrder) return std::nullopt;
  if (order > kTpsMaxOrder && !tps_rational_function(pool, g, x)) return std::nullopt;
  auto enough = [order](const Tps& t) {
    const std::int64_t e = (!t.is_zero() && t.start < 0) ? t.start : 0;
    return t.prec >= e + static_cast<std::int64_t>(order);
  };
  // The series read below: the memo's entry, or the one formed here (no copy of either).
  const Tps* found = nullptr;
  std::optional<Tps> formed;
  if (memo != nullptr) {
    if (auto it = memo->impl_->entries.find(g); it != memo->impl_->entries.end()) {
      if (!it->second) return std::nullopt;
      if (enough(*it->second)) found = &*it->second;
    }
  }
  if (found == nullptr) {
    // With a memo, a few terms beyond the order asked for: a series call asks again for a
    // Laurent series (order minus its valuation) and once more for the term past the last.
    std::int64_t n = static_cast<std::int64_t>(order) + (memo != nullptr ? 4 : 0);
    const std::int64_t n_max = 2 * static_cast<std::int64_t>(order) + 128;
    while (n <= n_max) {
      TpsContext ctx{pool, x, n, {}};
      auto s = tps_of_expr(ctx, g, false);
      if (!s) {
        if (s.error() == TpsFailure::Unsupported) {
          // A stop is a decline too, but not one to remember.
          if (memo != nullptr && !is_cancelled() && !is_budget_active()) memo->impl_->entries[g] = std::nullopt;
          return std::nullopt;
        }
        n += n / 2 >= 9 ? n / 2 : 8;
        continue;
      }
      if (!enough(*s)) {
        const std::int64_t e = (!s->is_zero() && s->start < 0) ? s->start : 0;
        n += e + static_cast<std::int64_t>(order) - s->prec;
        continue;
      }
      if (memo != nullptr) {
        std::optional<Tps>& entry = memo->impl_->entries[g];
        entry = std::move(*s);
        found = &*entry;
      } else {
        formed = std::move(*s);
        found = &*formed;
      }
      break;
    }
    if (found == nullptr) return std::nullopt;
  }
  const Tps& s = *found;
  const std::int64_t e = (!s.is_zero() && s.start < 0) ? s.start : 0;
  const std::int64_t f = e + order;
  if (e < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  TpsExpansion out;
  out.valuation = static_cast<std::int32_t>(e);
  out.coeffs.reserve(order);
  // The coefficients a series of the same expression read before, at the same valuation (the
  // coefficient of a power is the same at every truncation that holds it).
  TpsMemo::Impl::Reduced* known = nullptr;
  if (memo != nullptr) {
    known = &memo->impl_->reduced[g];
    if (known->first != e) *known = TpsMemo::Impl::Reduced{e, {}};
  }
  fmpq_t c;
  fmpq_init(c);
  std::uint64_t read_bits = 0;
  const bool large_den = !s.is_zero() && fmpz_bits(s.c.get()->den) > 4096;
  for (std::int64_t k = e; k < f; ++k) {
    if (known != nullptr && static_cast<std::size_t>(k - e) < known->coeffs.size()) {
      out.coeffs.push_back(known->coeffs[static_cast<std::size_t>(k - e)]);
      continue;
    }
    // Each coefficient is reduced to lowest terms against the common denominator (a gcd and
    // two exact divisions, about 0.2 ms for 600 000 bits): at high orders a long loop, with a
    // checkpoint every 64 coefficients or every 2^20 bits read, whichever comes first.
    const std::int64_t i = k - s.start;
    // Where the denominator is large its gcd with each numerator takes long (0.7 ms for two
    // numbers of 25 000 bits, the series of exp at 2000 terms), so the wall clock is read before
    // every coefficient too.
    if (!s.is_zero() && i >= 0 && i < s.c.length()) read_bits += fmpz_bits(s.c.get()->coeffs + i) + 64;
    if (((k - e) % 64 == 63 || read_bits > (std::uint64_t{1} << 20)) && stop_requested()) {
      fmpq_clear(c);
      return std::nullopt;
    }
    if (large_den && stop_polled()) {
      fmpq_clear(c);
      return std::nullopt;
    }
    if (read_bits > (std::uint64_t{1} << 20)) read_bits = 0;
    BigRat v;
    if (!s.is_zero() && i >= 0 && i < s.c.length()) {
      fmpq_poly_get_coeff_fmpq(c, s.c.get(), i);
      fmpq_get_mpq(v.get(), c);
    }
    if (known != nullptr) known->coeffs.push_back(v);
    out.coeffs.push_back(std::move(v));
  }
  fmpq_clear(c);
  return out;
}

}  // namespace talvoro
