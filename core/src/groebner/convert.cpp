#include "groebner/convert.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

#include "groebner/stop.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/exponent.hpp"

namespace talvoro {

namespace {

const std::string& convert_exponent_size_text() {
  static const std::string text =
      "exponent or degree too large to represent exactly (an exponent or total degree above u32::MAX = "
      "4294967295, or a dense univariate degree above the memory ceiling) (E-POLY-004)";
  return text;
}

std::unexpected<GbConversionError> convert_fail(std::string message) {
  return std::unexpected(GbConversionError{std::move(message), std::nullopt});
}

// Coefficients from this many bits are formed by single GMP calls that no checkpoint reaches.
constexpr double kConvertLongCoefficientBits = 8388608.0;

// Whether a result of about `terms` terms over `width` exponent slots, with coefficients of
// about `bits` bits, may be formed. Small results pass at once; larger ones must fit the
// memory the thread's budget and the machine admit, else the exponent-size refusal.
std::expected<void, GbConversionError> convert_admit_size(double terms, double bits, std::size_t width) {
  if (!(bits <= 2147483648.0)) return convert_fail(convert_exponent_size_text());
  const double bytes = std::max(terms, 1.0) * (4.0 * static_cast<double>(width) + 64.0 + 16.0 * std::ceil(bits / 64.0));
  if (bytes < 1048576.0) return {};
  if (!(bytes < 1.8e19) || !check_allocation(static_cast<std::uint64_t>(bytes)))
    return convert_fail(convert_exponent_size_text());
  // One operation on coefficients of a megabyte or more is a few GMP calls that no checkpoint
  // reaches: a product of rationals is reduced by gcds of operands of that size, and GMP's gcd
  // takes about log2 of the limbs times a product (M(n)·log n): 30 times the rate of a product
  // timed here (product_seconds), admitted as a measured call. At the product's rate alone,
  // (7/(2^200 + 1))^(10^6)·(x + y) was admitted under 1 s and ran 4.3 s in its gcds.
  if (bits >= kConvertLongCoefficientBits) {
    constexpr double kRationalOverProduct = 30.0;
    const double seconds =
        is_budget_active() ? std::min(kRationalOverProduct * product_seconds(static_cast<std::uint64_t>(bits / 8.0)), 1e9)
                           : 0.0;
    if (auto time = admit_measured_call(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), 1.25);
        !time)
      return std::unexpected(GbConversionError{"stopped by the thread's budget", BudgetError(time.error())});
  }
  return {};
}

// GMP's time for the steps of exact rational arithmetic, in nanoseconds on a current core
// (measured from 10^5 to 2·10^7 bits): a product of about a nanosecond per bit of the result;
// a gcd of subquadratic time, 30 to 180 ns per bit of the shorter operand, about 8·log2 of its
// bits, after the longer is reduced modulo it (a few nanoseconds per bit of the longer). A gcd
// with an operand of one word is a single pass over the other.
double convert_gcd_ns(double u_bits, double v_bits) {
  const double shorter = std::min(u_bits, v_bits), longer = std::max(u_bits, v_bits);
  if (shorter <= 64.0) return 0.2 * longer;
  return 8.0 * shorter * std::log2(shorter) + 4.0 * longer;
}

double convert_num_bits(const BigRat& q) { return static_cast<double>(mpz_sizeinbase(mpq_numref(q.get()), 2)); }
double convert_den_bits(const BigRat& q) { return static_cast<double>(mpz_sizeinbase(mpq_denref(q.get()), 2)); }

// The time of mpq_mul(a, b): a square is two multiplications (the numerator and denominator of
// a stay coprime); two different numbers are first cancelled, the numerator of each against
// the denominator of the other, then multiplied.
double convert_product_ns(const BigRat& a, const BigRat& b) {
  const double multiply = convert_num_bits(a) + convert_den_bits(a) + convert_num_bits(b) + convert_den_bits(b);
  if (&a == &b) return multiply;
  return multiply + convert_gcd_ns(convert_num_bits(a), convert_den_bits(b)) +
         convert_gcd_ns(convert_num_bits(b), convert_den_bits(a));
}

// The time of mpq_add(s, s, a·b) for a non-zero s: a gcd of the two denominators (that of a·b
// at most the sum of a's and b's), then products of the numerators by the cofactors.
double convert_sum_ns(const BigRat& s, const BigRat& a, const BigRat& b) {
  const double den = convert_den_bits(a) + convert_den_bits(b);
  const double num = convert_num_bits(a) + convert_num_bits(b);
  return convert_gcd_ns(convert_den_bits(s), den) + 2.0 * (convert_num_bits(s) + num + convert_den_bits(s) + den);
}

// A single product or sum estimated at this many nanoseconds or more is checked against the
// wall time left before it is begun; shorter ones are polled once their estimates add up to
// kConvertPollNs (or every 1 024 products).
constexpr double kConvertTimedStepNs = 2e6;
constexpr double kConvertPollNs = 1e6;

// Bits of the largest coefficient (numerator and denominator together) of p.
double convert_max_coeff_bits(const GbPoly& p) {
  std::size_t best = 0;
  for (const auto& [e, c] : p.terms)
    best = std::max(best, mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2));
  return static_cast<double>(best);
}

// The largest exponent of every slot of p.
std::vector<double> convert_slot_degrees(const GbPoly& p) {
  std::vector<double> d(p.n_vars, 0.0);
  for (const auto& [e, c] : p.terms)
    for (std::size_t i = 0; i < e.size() && i < d.size(); ++i) d[i] = std::max(d[i], static_cast<double>(e[i]));
  return d;
}

// The estimated size of a·b: at most |a|·|b| terms and never more than the dense box of the
// summed slot degrees; coefficients of at most the summed bits plus the bits of the number of
// products added into one term. A product of few terms is admitted at once unless its
// coefficients are long: the squarings of (7/(2^200 + 1))^(10^6) are products of one term.
std::expected<void, GbConversionError> convert_admit_product(const GbPoly& a, const GbPoly& b) {
  const double ta = static_cast<double>(a.terms.size()), tb = static_cast<double>(b.terms.size());
  const double bits = convert_max_coeff_bits(a) + convert_max_coeff_bits(b) + std::log2(std::min(ta, tb)) + 1.0;
  if (ta * tb < 4096.0 && bits < kConvertLongCoefficientBits) return {};
  const std::vector<double> da = convert_slot_degrees(a), db = convert_slot_degrees(b);
  double dense = 1.0;
  for (std::size_t i = 0; i < da.size(); ++i) dense *= da[i] + (i < db.size() ? db[i] : 0.0) + 1.0;
  return convert_admit_size(std::min(ta * tb, dense), bits, a.n_vars);
}

// The estimated size of p^n: at most C(n + m − 1, m − 1) terms for m terms, within the dense
// box of n times the slot degrees; coefficients of about n times the bits of the largest
// coefficient and of the number of terms.
std::expected<void, GbConversionError> convert_admit_power(const GbPoly& p, std::uint32_t n) {
  const double m = static_cast<double>(p.terms.size());
  if (n <= 1 || m == 0.0) return {};
  const std::vector<double> d = convert_slot_degrees(p);
  double dense = 1.0;
  for (double di : d) dense *= static_cast<double>(n) * di + 1.0;
  double terms = 1.0;
  for (double k = 1.0; k < m && terms < dense; k += 1.0) terms = terms * (static_cast<double>(n) + k) / k;
  const double bits = static_cast<double>(n) * (convert_max_coeff_bits(p) + std::log2(m) + 1.0);
  return convert_admit_size(std::min(terms, dense), bits, p.n_vars);
}

// The exact rational value of a float node (rounded to the nearest double; 0 when not finite).
BigRat convert_float_value(const ExprPool& pool, ExprId id) {
  const double d = mpfr_get_d(pool.float_value(id).get(), MPFR_RNDN);
  BigRat q;
  if (std::isfinite(d)) mpq_set_d(q.get(), d);
  return q;
}

std::optional<std::size_t> convert_index_of(std::span<const ExprId> list, ExprId id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == id) return i;
  return std::nullopt;
}

std::expected<GbPoly, GbConversionError> convert_plain(const ExprPool& pool, ExprId expr,
                                                       std::span<const ExprId> vars, std::size_t n_vars) {
  if (auto stop = conversion_checkpoint()) return std::unexpected(std::move(*stop));
  if (auto k = convert_index_of(vars, expr)) {
    ExpVec e(n_vars, 0);
    e[*k] = 1;
    return GbPoly::monomial(std::move(e), BigRat::from_i64(1));
  }
  switch (pool.kind(expr)) {
    case NodeKind::Integer: return GbPoly::constant(BigRat(pool.integer(expr).to_bigint()), n_vars);
    case NodeKind::Rational: return GbPoly::constant(pool.rational(expr), n_vars);
    case NodeKind::Float: return GbPoly::constant(convert_float_value(pool, expr), n_vars);
    case NodeKind::Symbol:
      return convert_fail("free symbol '" + std::string(pool.symbol_name(expr)) + "' not in variable list");
    case NodeKind::Add: {
      GbPoly sum;
      sum.n_vars = n_vars;
      for (ExprId c : pool.args(expr)) {
        auto t = convert_plain(pool, c, vars, n_vars);
        if (!t) return t;
        sum = GbPoly::add(sum, *t);
      }
      return sum;
    }
    case NodeKind::Mul: {
      GbPoly prod = GbPoly::constant(BigRat::from_i64(1), n_vars);
      for (ExprId c : pool.args(expr)) {
        auto t = convert_plain(pool, c, vars, n_vars);
        if (!t) return t;
        auto m = gbpoly_mul_checked(prod, *t);
        if (!m) return m;
        prod = std::move(*m);
      }
      return prod;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(expr);
      if (pool.kind(ex) != NodeKind::Integer) return convert_fail("symbolic or non-integer exponent");
      const BigInt n = pool.integer(ex).to_bigint();
      // A negative power of a non-zero rational number is a rational coefficient (x/2 is
      // x·2^(−1) in the pool); on anything else a negative exponent is no polynomial.
      const ExprId b = pool.pow_base(expr);
      const NodeKind bk = pool.kind(b);
      if (n.sign() < 0 && (bk == NodeKind::Integer || bk == NodeKind::Rational) &&
          mpz_cmpabs_ui(n.get(), 4294967295UL) <= 0) {
        const BigRat q = bk == NodeKind::Integer ? BigRat(pool.integer(b).to_bigint()) : pool.rational(b);
        if (q.sign() != 0) {
          BigRat inv;
          mpq_inv(inv.get(), q.get());
          BigInt mag;
          mpz_abs(mag.get(), n.get());
          return gbpoly_pow_checked(GbPoly::constant(inv, n_vars), static_cast<std::uint32_t>(mpz_get_ui(mag.get())));
        }
      }
      if (n.sign() < 0) return convert_fail("negative exponent " + n.to_decimal() + " in polynomial");
      if (mpz_cmp_ui(n.get(), 4294967295UL) > 0) return convert_fail(convert_exponent_size_text());
      auto base = convert_plain(pool, pool.pow_base(expr), vars, n_vars);
      if (!base) return base;
      return gbpoly_pow_checked(std::move(*base), static_cast<std::uint32_t>(mpz_get_ui(n.get())));
    }
    case NodeKind::Func:
      return convert_fail("function '" + std::string(pool.func_name(expr)) + "' is not a polynomial");
    default: return convert_fail("unsupported expression node");
  }
}

std::uint64_t convert_sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t convert_sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::uint64_t convert_degree_bound(const ExprPool& pool, ExprId expr, std::span<const ExprId> vars,
                                   std::span<const ExprId> params, std::map<ExprId, std::uint64_t>& memo) {
  if (convert_index_of(vars, expr) || convert_index_of(params, expr)) return 1;
  if (auto it = memo.find(expr); it != memo.end()) return it->second;
  std::uint64_t b = 0;
  switch (pool.kind(expr)) {
    case NodeKind::Add:
    case NodeKind::Mul:
      for (ExprId c : pool.args(expr)) b = convert_sat_add(b, convert_degree_bound(pool, c, vars, params, memo));
      break;
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(expr);
      if (pool.kind(ex) == NodeKind::Integer) {
        const BigInt n = pool.integer(ex).to_bigint();
        BigInt mag;
        mpz_abs(mag.get(), n.get());
        const std::uint64_t m = mpz_fits_ulong_p(mag.get()) ? mpz_get_ui(mag.get()) : UINT64_MAX;
        b = convert_sat_mul(convert_degree_bound(pool, pool.pow_base(expr), vars, params, memo), m);
      }
      break;
    }
    default: break;
  }
  memo[expr] = b;
  return b;
}

// The estimated size of p^n for a parametric polynomial, read as a polynomial in the ring
// variables and the parameters together (numerators and denominators of the coefficients).
std::expected<void, GbConversionError> convert_admit_param_power(const ParametricGbPoly& p, std::uint64_t n) {
  if (n <= 1 || p.terms.empty()) return {};
  double m = 0.0;
  std::size_t bits = 0;
  std::vector<double> d(p.n_vars + p.n_params, 0.0);
  for (const auto& [e, c] : p.terms) {
    m += static_cast<double>(c.num.terms.size()) * static_cast<double>(c.den.terms.size());
    for (std::size_t i = 0; i < e.size() && i < p.n_vars; ++i) d[i] = std::max(d[i], static_cast<double>(e[i]));
    for (const ParamPoly* q : {&c.num, &c.den})
      for (const auto& [pe, pc] : q->terms) {
        bits = std::max(bits, mpz_sizeinbase(pc.get(), 2));
        for (std::size_t i = 0; i < pe.size() && p.n_vars + i < d.size(); ++i)
          d[p.n_vars + i] = std::max(d[p.n_vars + i], static_cast<double>(pe[i]));
      }
  }
  const double nn = static_cast<double>(n);
  double dense = 1.0;
  for (double di : d) dense *= nn * di + 1.0;
  double terms = 1.0;
  for (double k = 1.0; k < m && terms < dense; k += 1.0) terms = terms * (nn + k) / k;
  return convert_admit_size(std::min(terms, dense), nn * (static_cast<double>(bits) + std::log2(m) + 1.0), d.size());
}

std::expected<ParametricGbPoly, GbConversionError> convert_param(const ExprPool& pool, ExprId expr,
                                                                 std::span<const ExprId> vars,
                                                                 std::span<const ExprId> params) {
  if (auto stop = conversion_checkpoint()) return std::unexpected(std::move(*stop));
  const std::uint64_t nv = vars.size(), np = params.size();
  if (auto k = convert_index_of(vars, expr)) {
    ParametricGbPoly p = ParametricGbPoly::zero(nv, np);
    ExpVec e(nv, 0);
    e[*k] = 1;
    p.terms.emplace(std::move(e), ParamCoeff::one(np));
    return p;
  }
  if (auto k = convert_index_of(params, expr))
    return ParametricGbPoly::constant(ParamCoeff::from_numerator(ParamPoly::generator(*k, np)), nv);
  switch (pool.kind(expr)) {
    case NodeKind::Integer:
      return ParametricGbPoly::constant(ParamCoeff::from_rational(BigRat(pool.integer(expr).to_bigint()), np), nv);
    case NodeKind::Rational: return ParametricGbPoly::constant(ParamCoeff::from_rational(pool.rational(expr), np), nv);
    case NodeKind::Float:
      return ParametricGbPoly::constant(ParamCoeff::from_rational(convert_float_value(pool, expr), np), nv);
    case NodeKind::Symbol:
      return convert_fail("free symbol '" + std::string(pool.symbol_name(expr)) +
                          "' is neither a ring variable nor a parameter");
    case NodeKind::Add: {
      ParametricGbPoly sum = ParametricGbPoly::zero(nv, np);
      for (ExprId c : pool.args(expr)) {
        auto t = convert_param(pool, c, vars, params);
        if (!t) return t;
        sum = ParametricGbPoly::add(sum, *t);
      }
      return sum;
    }
    case NodeKind::Mul: {
      ParametricGbPoly prod = ParametricGbPoly::constant(ParamCoeff::one(np), nv);
      for (ExprId c : pool.args(expr)) {
        auto t = convert_param(pool, c, vars, params);
        if (!t) return t;
        prod = ParametricGbPoly::mul(prod, *t);
      }
      return prod;
    }
    case NodeKind::Pow: {
      const ExprId ex = pool.pow_exp(expr);
      if (pool.kind(ex) != NodeKind::Integer) return convert_fail("symbolic or non-integer exponent");
      const BigInt n = pool.integer(ex).to_bigint();
      BigInt mag;
      mpz_abs(mag.get(), n.get());
      // Magnitude at most 2^63 when negative, below 2^63 otherwise.
      BigInt limit(1L);
      mpz_mul_2exp(limit.get(), limit.get(), 63);
      if (n.sign() < 0 ? mpz_cmp(mag.get(), limit.get()) > 0 : mpz_cmp(mag.get(), limit.get()) >= 0)
        return convert_fail("symbolic or non-integer exponent");
      auto base = convert_param(pool, pool.pow_base(expr), vars, params);
      if (!base) return base;
      if (n.sign() < 0) {
        auto c = ParametricGbPoly::as_constant(*base);
        if (!c)
          return convert_fail("negative exponent " + n.to_decimal() +
                              " on a ring variable; only the coefficient field Q(params) admits denominators");
        auto inv = ParamCoeff::inv(*c);
        if (!inv) return convert_fail("negative exponent on zero");
        *base = ParametricGbPoly::constant(std::move(*inv), nv);
      }
      // The degree bound was checked before, so the magnitude here fits the total degree.
      std::uint64_t e = mpz_get_ui(mag.get());
      if (auto ok = convert_admit_param_power(*base, e); !ok) return std::unexpected(std::move(ok.error()));
      ParametricGbPoly r = ParametricGbPoly::constant(ParamCoeff::one(np), nv);
      ParametricGbPoly p = std::move(*base);
      if (e & 1) r = ParametricGbPoly::mul(r, p);
      while (e > 1) {
        p = ParametricGbPoly::mul(p, p);
        e >>= 1;
        if (e & 1) r = ParametricGbPoly::mul(r, p);
      }
      return r;
    }
    case NodeKind::Func:
      return convert_fail("function '" + std::string(pool.func_name(expr)) + "' is not a polynomial");
    default: return convert_fail("unsupported expression node");
  }
}

// The factors x_i^e of one exponent vector, or none when a slot has no variable.
std::optional<IdList> convert_factors(const ExpVec& e, std::span<const ExprId> vars, const ExprPool& pool) {
  IdList factors;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i] == 0) continue;
    if (i >= vars.size()) return std::nullopt;
    factors.push_back(e[i] == 1 ? vars[i] : pow(pool, vars[i], pool.intern_integer(static_cast<std::int64_t>(e[i]))));
  }
  return factors;
}

ExprId convert_sum(const ExprPool& pool, IdList terms) {
  if (terms.empty()) return pool.intern_integer(std::int64_t{0});
  if (terms.size() == 1) return terms[0];
  return add(pool, std::move(terms));
}

}  // namespace

std::optional<GbConversionError> conversion_checkpoint() {
  if (auto t = gb_checkpoint(); !t) return GbConversionError{"", std::move(t.error())};
  return std::nullopt;
}

std::expected<GbPoly, GbConversionError> expr_to_gbpoly(const ExprPool& pool, ExprId expr,
                                                        std::span<const ExprId> vars, std::size_t n_vars) {
  return convert_plain(pool, expr, vars, std::max(n_vars, vars.size()));
}

std::expected<GbPoly, GbConversionError> expr_to_gbpoly_vars(const ExprPool& pool, ExprId expr,
                                                             std::span<const ExprId> vars) {
  return convert_plain(pool, expr, vars, vars.size());
}

std::expected<ParametricGbPoly, GbConversionError> expr_to_param_gbpoly(const ExprPool& pool, ExprId expr,
                                                                        std::span<const ExprId> vars,
                                                                        std::span<const ExprId> params) {
  std::map<ExprId, std::uint64_t> memo;
  if (convert_degree_bound(pool, expr, vars, params, memo) >= (std::uint64_t{1} << 32))
    return convert_fail(convert_exponent_size_text());
  return convert_param(pool, expr, vars, params);
}

std::expected<GbPoly, GbConversionError> gbpoly_mul_checked(const GbPoly& a, const GbPoly& b) {
  GbPoly out;
  out.n_vars = a.n_vars;
  if (a.is_zero() || b.is_zero()) return out;
  if (auto ok = convert_admit_product(a, b); !ok) return std::unexpected(std::move(ok.error()));
  BigRat prod;
  std::uint32_t since_check = 0;
  double since_check_ns = 0.0;
  for (const auto& [ea, ca] : a.terms)
    for (const auto& [eb, cb] : b.terms) {
      auto e = exponents_add_checked(ea, eb);
      if (!e) return convert_fail(convert_exponent_size_text());
      auto [it, inserted] = out.terms.try_emplace(std::move(*e));
      // Each product of long rational coefficients is one GMP call of its own (the cancelling
      // gcds of (7/(2^200 + 1))^(10^6)'s last product took a second): estimated before it.
      const double ns = convert_product_ns(ca, cb) + (it->second.sign() != 0 ? convert_sum_ns(it->second, ca, cb) : 0.0);
      if (ns >= kConvertTimedStepNs) {
        since_check = 0;
        since_check_ns = 0.0;
        if (auto time = check_wall_estimate(std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(ns, 9e18))));
            !time)
          return std::unexpected(GbConversionError{"stopped by the thread's budget", BudgetError(time.error())});
      } else if (++since_check == 1024 || (since_check_ns += ns) >= kConvertPollNs) {
        since_check = 0;
        since_check_ns = 0.0;
        if (auto stop = conversion_checkpoint()) return std::unexpected(std::move(*stop));
      }
      mpq_mul(prod.get(), ca.get(), cb.get());
      mpq_add(it->second.get(), it->second.get(), prod.get());
    }
  for (auto it = out.terms.begin(); it != out.terms.end();)
    it = it->second.sign() == 0 ? out.terms.erase(it) : std::next(it);
  return out;
}

std::expected<GbPoly, GbConversionError> gbpoly_pow_checked(GbPoly p, std::uint32_t n) {
  if (auto ok = convert_admit_power(p, n); !ok) return std::unexpected(std::move(ok.error()));
  GbPoly r = GbPoly::constant(BigRat::from_i64(1), p.n_vars);
  if (n & 1) {
    auto m = gbpoly_mul_checked(r, p);
    if (!m) return m;
    r = std::move(*m);
  }
  // Repeated squaring: a checkpoint before each product (a power of one term makes products of
  // one term, which estimate their long coefficients themselves).
  while (n > 1) {
    if (auto stop = conversion_checkpoint()) return std::unexpected(std::move(*stop));
    auto sq = gbpoly_mul_checked(p, p);
    if (!sq) return sq;
    p = std::move(*sq);
    n >>= 1;
    if (n & 1) {
      if (auto stop = conversion_checkpoint()) return std::unexpected(std::move(*stop));
      auto m = gbpoly_mul_checked(r, p);
      if (!m) return m;
      r = std::move(*m);
    }
  }
  return r;
}

std::uint64_t degree_bound(const ExprPool& pool, ExprId expr, std::span<const ExprId> vars,
                           std::span<const ExprId> params) {
  std::map<ExprId, std::uint64_t> memo;
  return convert_degree_bound(pool, expr, vars, params, memo);
}

std::optional<ExprId> gbpoly_to_expr(const GbPoly& p, std::span<const ExprId> vars, const ExprPool& pool) {
  IdList terms;
  for (const auto& [e, c] : p.terms) {
    if (c.sign() == 0) continue;
    auto factors = convert_factors(e, vars, pool);
    if (!factors) return std::nullopt;
    if (!c.is_one() || factors->empty()) factors->insert(factors->begin(), rational_to_expr(pool, c));
    terms.push_back(factors->size() == 1 ? (*factors)[0] : mul(pool, std::move(*factors)));
  }
  return convert_sum(pool, std::move(terms));
}

std::optional<ExprId> sparse_int_poly_to_expr(const ParamPoly& p, std::span<const ExprId> vars,
                                              const ExprPool& pool) {
  IdList terms;
  for (const auto& [e, c] : p.terms) {
    auto factors = convert_factors(e, vars, pool);
    if (!factors) return std::nullopt;
    if (factors->empty() || mpz_cmp_ui(c.get(), 1) != 0) factors->insert(factors->begin(), pool.intern_integer(c.get()));
    terms.push_back(factors->size() == 1 ? (*factors)[0] : mul(pool, std::move(*factors)));
  }
  return convert_sum(pool, std::move(terms));
}

std::optional<ExprId> param_coeff_to_expr(const ParamCoeff& c, std::span<const ExprId> params, const ExprPool& pool) {
  auto num = sparse_int_poly_to_expr(c.num, params, pool);
  if (!num) return std::nullopt;
  if (c.den.is_one()) return num;
  auto den = sparse_int_poly_to_expr(c.den, params, pool);
  if (!den) return std::nullopt;
  return mul(pool, IdList{*num, pow(pool, *den, pool.intern_integer(std::int64_t{-1}))});
}

std::optional<ExprId> parametric_gbpoly_to_expr(const ParametricGbPoly& p, std::span<const ExprId> vars,
                                                std::span<const ExprId> params, const ExprPool& pool) {
  IdList terms;
  for (const auto& [e, c] : p.terms) {
    auto coeff = param_coeff_to_expr(c, params, pool);
    if (!coeff) return std::nullopt;
    auto factors = convert_factors(e, vars, pool);
    if (!factors) return std::nullopt;
    if (factors->empty() || !c.is_one()) factors->insert(factors->begin(), *coeff);
    terms.push_back(factors->size() == 1 ? (*factors)[0] : mul(pool, std::move(*factors)));
  }
  return convert_sum(pool, std::move(terms));
}

}  // namespace talvoro
