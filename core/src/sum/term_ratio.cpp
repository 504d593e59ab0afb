// The term-ratio walk: t(k+1)/t(k) of a hypergeometric term read structurally from its
// expression, and the small exact operations it shares with Gosper's algorithm.
//
// Powers of ratios and of constants are formed by FLINT and GMP after an estimate of their size
// has passed the allocation check, and a gamma factor of slope a is multiplied out as a balanced
// product tree of its a linear factors, one checkpoint per factor; a refusal or a stop parks its
// BudgetError on the thread.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <climits>
#include <vector>

#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>

#include "budget/budget.hpp"
#include "budget/poll.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/taylor_shift_steps.hpp"
#include "flint/power_recurrence.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/unipoly.hpp"
#include "sum/gosper.hpp"

namespace talvoro {

namespace {

SumError ratio_refusal(std::string reason) { return SumError::not_hypergeometric(std::move(reason)); }

std::uint64_t ratio_max_bits(const RatUniPoly& p) {
  std::uint64_t bits = 0;
  for (const BigRat& c : p)
    bits = std::max<std::uint64_t>(bits, mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2));
  return bits;
}

// c^e for e >= 0 after a size check; none with the refusal parked.
std::optional<BigRat> ratio_rational_pow(const BigRat& c, std::uint64_t e) {
  if (e == 0) return BigRat::from_i64(1);
  const std::uint64_t nb = mpz_sizeinbase(mpq_numref(c.get()), 2), db = mpz_sizeinbase(mpq_denref(c.get()), 2);
  // |c| = 1 stays of size one; otherwise the power has about e·bits bits.
  if (c.sign() != 0 && !(nb == 1 && db == 1)) {
    const std::uint64_t bits = std::max(nb, db);
    const std::uint64_t total = bits > UINT64_MAX / e ? UINT64_MAX : bits * e;
    if (auto ok = check_bits_allocation(total, 2); !ok) {
      pending_budget_error_slot() = ok.error();
      return std::nullopt;
    }
  }
  if (c.sign() == 0) return BigRat();
  const unsigned long ue = (nb == 1 && db == 1) ? static_cast<unsigned long>(e & 1u) : static_cast<unsigned long>(e);
  BigRat out;
  mpz_pow_ui(mpq_numref(out.get()), mpq_numref(c.get()), ue);
  mpz_pow_ui(mpq_denref(out.get()), mpq_denref(c.get()), ue);
  mpq_canonicalize(out.get());
  return out;
}

// Π (a·k + b + j) over j in [lo, hi) by a balanced product tree, one checkpoint per factor.
std::optional<FlintQPoly> ratio_linear_product(std::int64_t a, const BigRat& b, std::int64_t lo, std::int64_t hi) {
  if (hi - lo == 1) {
    if (!checkpoint_or_park()) return std::nullopt;
    RatUniPoly f(std::vector<BigRat>{b + BigRat::from_i64(lo), BigRat::from_i64(a)});
    return FlintQPoly::from(f);
  }
  const std::int64_t mid = lo + (hi - lo) / 2;
  auto left = ratio_linear_product(a, b, lo, mid);
  if (!left) return std::nullopt;
  auto right = ratio_linear_product(a, b, mid, hi);
  if (!right) return std::nullopt;
  FlintQPoly out;
  fmpq_poly_mul(out.get(), left->get(), right->get());
  return out;
}

// The polynomial of a sum in k with the conversion's integer coefficients as rationals.
std::expected<RatUniPoly, ConversionError> ratio_poly_of(const ExprPool& pool, ExprId e, ExprId k) {
  auto u = unipoly::from_symbolic(pool, e, k);
  if (!u) return std::unexpected(u.error());
  std::vector<BigRat> c;
  for (BigInt& v : unipoly::coefficients(*u)) c.emplace_back(v);
  return RatUniPoly::trim(RatUniPoly(std::move(c)));
}

std::expected<QxFrac, SumError> ratio_power(const QxFrac& base, std::int64_t n) {
  if (n == 0) return QxFrac::one();
  QxFrac r = base;
  if (n < 0) {
    if (r.is_zero()) return std::unexpected(ratio_refusal("zero base raised to a negative power"));
    r = QxFrac::new_coprime(r.den, r.num);
  }
  const std::uint64_t e = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  // num and den are coprime and den is monic, so num^e/den^e is already in normal form.
  auto pn = sum_poly_pow(r.num, e);
  if (!pn) return std::unexpected(ratio_refusal("exponent too large"));
  auto pd = sum_poly_pow(r.den, e);
  if (!pd) return std::unexpected(ratio_refusal("exponent too large"));
  return QxFrac::new_coprime(std::move(*pn), std::move(*pd));
}

}  // namespace

std::optional<RatUniPoly> sum_poly_pow(const RatUniPoly& p, std::uint64_t e) {
  if (e == 0) return RatUniPoly::from_i64s({1});
  const RatUniPoly t = RatUniPoly::trim(p);
  if (t.empty()) return RatUniPoly();
  if (e == 1) return t;
  std::size_t nonzero = 0;
  for (const BigRat& c : t) nonzero += c.sign() != 0;
  if (nonzero == 1 && e <= (UINT64_MAX >> 8) / t.size()) {
    // A monomial c·k^j: its power c^e·k^(j·e) is one coefficient of e·log2|c| bits at the top of
    // j·e zeros.
    const BigRat& c = t.coeffs().back();
    const std::uint64_t len = (t.size() - 1) * e + 1;
    const double bits = static_cast<double>(e) * static_cast<double>(ratio_max_bits(t));
    const double bytes = static_cast<double>(len) * sizeof(BigRat) + bits / 8.0;
    if (auto ok = check_allocation(bytes > 1e18 ? UINT64_MAX : static_cast<std::uint64_t>(bytes)); !ok) {
      pending_budget_error_slot() = ok.error();
      return std::nullopt;
    }
    if (bits > 64.0)
      if (auto ok = check_bits_allocation(static_cast<std::uint64_t>(std::min(bits, 1.8e19)), 1); !ok) {
        pending_budget_error_slot() = ok.error();
        return std::nullopt;
      }
    std::vector<BigRat> out(len);
    mpz_pow_ui(mpq_numref(out.back().get()), mpq_numref(c.get()), static_cast<unsigned long>(e));
    mpz_pow_ui(mpq_denref(out.back().get()), mpq_denref(c.get()), static_cast<unsigned long>(e));
    return RatUniPoly(std::move(out));
  }
  if (!holo_power_allowed(t.size(), t.size() - 1, 1, ratio_max_bits(t), e)) return std::nullopt;
  if (e > ULONG_MAX) return std::nullopt;
  // (deg·e + 1) coefficients of about e·(bits + log2(size)) bits, formed by one FLINT call.
  const double bits = static_cast<double>(e) * (static_cast<double>(ratio_max_bits(t)) + std::log2(t.size()) + 1);
  const double bytes = (static_cast<double>(t.size() - 1) * static_cast<double>(e) + 1) * bits / 8;
  if (auto ok = check_product_allocation(bytes > 1e18 ? UINT64_MAX : static_cast<std::uint64_t>(bytes)); !ok) {
    pending_budget_error_slot() = ok.error();
    return std::nullopt;
  }
  FlintQPoly out;
  fmpq_poly_pow_metered(out.get(), FlintQPoly::from(t).get(), static_cast<ulong>(e));
  return out.to_rat_uni_poly();
}

bool sum_gcd_fits(const RatUniPoly& a, const RatUniPoly& b) {
  // A multimodular gcd reads every coefficient once per prime, and needs about one prime per 60
  // bits of the coefficients: len·bits·(4 + bits/2000) ns covers it with room to spare.
  const double len = static_cast<double>(std::max(a.size(), b.size()));
  const double bits = static_cast<double>(std::max(ratio_max_bits(a), ratio_max_bits(b))) + 64;
  const double ns = len * bits * (4 + bits / 2000);
  if (ns < 1e6) return true;
  if (auto ok = admit_reference_seconds(std::min(ns, 9e18) * 1e-9); !ok) {
    pending_budget_error_slot() = BudgetError(ok.error());
    return false;
  }
  return true;
}

RatUniPoly sum_shifted(const RatUniPoly& p, std::int64_t h) {
  FlintQPoly q = FlintQPoly::from(p);
  if (h == 0 || q.length() <= 1) return q.to_rat_uni_poly();
  // p(k + h) = (N(k + h))/den for p = N/den: the Taylor shift of the integer numerator, a
  // unimodular map of Z[k], keeps the numerator's content and so the canonical form.
  // In steps a poll can stop: degree 2 000 is tens of milliseconds of FLINT's single call.
  FlintInt c;
  fmpz_set_si(c.get(), static_cast<slong>(h));
  fmpz_taylor_shift_steps(q.get()->coeffs, c.get(), q.length());
  return q.to_rat_uni_poly();
}

namespace {

// Whether u and v, non-zero and of one degree, are proportional: u·lc(v) = v·lc(u) coefficient
// by coefficient, which fails at the first coefficient for most pairs.
bool ratio_proportional(const RatUniPoly& u, const RatUniPoly& v) {
  const std::size_t n = u.size();
  if (n == 0 || v.size() != n) return false;
  const BigRat &lu = u[n - 1], &lv = v[n - 1];
  BigRat s, t;
  WorkMeter meter;
  for (std::size_t i = n - 1; i-- > 0;) {
    meter.step(static_cast<std::uint32_t>(
        1 + (mpz_size(mpq_numref(u[i].get())) + mpz_size(mpq_numref(v[i].get()))) / 8));
    if (u[i].sign() != v[i].sign()) return false;
    mpq_mul(s.get(), u[i].get(), lv.get());
    mpq_mul(t.get(), v[i].get(), lu.get());
    if (!mpq_equal(s.get(), t.get())) return false;
  }
  return true;
}

}  // namespace

RatUniPoly shifted_gcd(const RatUniPoly& f, const RatUniPoly& g, std::int64_t h) {
  const RatUniPoly gh = sum_shifted(g, h);
  // Where g(k + h) is a multiple of f, as for the ratio c·p(k + 1)/p(k) of a hypergeometric
  // c^k times a polynomial p, the gcd is monic f: FLINT's modular gcd takes 80 ms, in one call,
  // to find it for a p of degree 2 000 (and the same for every other pair of equal degree).
  const RatUniPoly ft = qpoly_trim(f), gt = qpoly_trim(gh);
  if (ft.size() >= 2 && ratio_proportional(ft, gt)) return qpoly_monic(ft);
  return qpoly_gcd(ft, gt);
}

std::expected<BigRat, SumError> rational_constant(const ExprPool& pool, ExprId e) {
  switch (pool.kind(e)) {
    case NodeKind::Integer:
    case NodeKind::Rational: return *expr_as_rational(pool, e);
    case NodeKind::Mul: {
      BigRat acc = BigRat::from_i64(1);
      for (ExprId f : pool.args(e)) {
        auto v = rational_constant(pool, f);
        if (!v) return v;
        acc = acc * *v;
      }
      return acc;
    }
    case NodeKind::Pow: {
      auto base = rational_constant(pool, pool.pow_base(e));
      if (!base) return base;
      const ExprId ex = pool.pow_exp(e);
      if (pool.kind(ex) != NodeKind::Integer) return std::unexpected(ratio_refusal("geometric base must be a rational constant"));
      const IntRef n = pool.integer(ex);
      if (!n.fits_i64() || n.to_i64() < INT32_MIN || n.to_i64() > INT32_MAX)
        return std::unexpected(ratio_refusal("constant exponent too large"));
      const std::int64_t v = n.to_i64();
      if (v < 0 && base->sign() == 0) return std::unexpected(ratio_refusal("zero geometric base"));
      auto p = ratio_rational_pow(*base, static_cast<std::uint64_t>(v < 0 ? -v : v));
      if (!p) return std::unexpected(ratio_refusal("constant exponent too large"));
      if (v < 0) mpq_inv(p->get(), p->get());
      return std::move(*p);
    }
    default: return std::unexpected(ratio_refusal("geometric base must be a rational constant"));
  }
}

std::expected<std::int64_t, SumError> affine_split(const ExprPool& pool, ExprId e, ExprId k) {
  if (e == k) return 1;
  const SumError not_affine = ratio_refusal("geometric exponent must be affine in k");
  const SumError not_integer = ratio_refusal("geometric exponent slope must be an integer");
  switch (pool.kind(e)) {
    case NodeKind::Add: {
      std::int64_t slope = 0;
      for (ExprId t : pool.args(e)) {
        auto s = affine_split(pool, t, k);
        if (!s) return s;
        if (__builtin_add_overflow(slope, *s, &slope)) return std::unexpected(not_integer);
      }
      return slope;
    }
    case NodeKind::Mul: {
      BigRat constant = BigRat::from_i64(1);
      std::optional<std::int64_t> inner;
      for (ExprId f : pool.args(e)) {
        if (occurs_in(pool, f, k)) {
          if (inner) return std::unexpected(not_affine);
          auto s = affine_split(pool, f, k);
          if (!s) return s;
          inner = *s;
          continue;
        }
        auto v = rational_constant(pool, f);
        if (!v) return std::unexpected(v.error());
        constant = constant * *v;
      }
      if (!inner) return 0;
      const BigRat slope = constant * BigRat::from_i64(*inner);
      if (!slope.is_integer() || !slope.numerator().fits_i64()) return std::unexpected(not_integer);
      return mpz_get_si(mpq_numref(slope.get()));
    }
    default:
      if (occurs_in(pool, e, k)) return std::unexpected(not_affine);
      return 0;
  }
}

std::expected<QxFrac, SumError> geometric_ratio(const ExprPool& pool, ExprId base, ExprId exponent, ExprId k) {
  auto c = rational_constant(pool, base);
  if (!c) return std::unexpected(c.error());
  if (c->sign() == 0) return std::unexpected(ratio_refusal("geometric term with zero base"));
  auto a = affine_split(pool, exponent, k);
  if (!a) return std::unexpected(a.error());
  if (*a == 0) return QxFrac::one();
  const std::uint64_t mag = *a < 0 ? static_cast<std::uint64_t>(-(*a + 1)) + 1 : static_cast<std::uint64_t>(*a);
  auto p = ratio_rational_pow(*c, mag);
  if (!p) return std::unexpected(ratio_refusal("geometric exponent slope must be an integer"));
  if (*a < 0) mpq_inv(p->get(), p->get());
  return QxFrac::from_rational(*p);
}

std::expected<QxFrac, SumError> gamma_linear_ratio(std::int64_t a, const BigRat& b) {
  if (a == 0) return QxFrac::one();
  if (a == INT64_MIN) return std::unexpected(ratio_refusal("gamma slope"));
  // a linear factors of at most about log2(a) + |b| bits each; the product has a + 1 coefficients.
  const std::uint64_t ua = static_cast<std::uint64_t>(a < 0 ? -a : a);
  const std::uint64_t bits = static_cast<std::uint64_t>(std::bit_width(ua)) + mpz_sizeinbase(mpq_numref(b.get()), 2) +
                             mpz_sizeinbase(mpq_denref(b.get()), 2) + 1;
  if (auto ok = check_bits_allocation(bits > UINT64_MAX / ua ? UINT64_MAX : bits * ua, ua); !ok) {
    pending_budget_error_slot() = ok.error();
    return std::unexpected(ratio_refusal("gamma slope"));
  }
  if (a > 0) {
    // Γ(u + a)/Γ(u) = u·(u + 1)···(u + a − 1) for u = a·k + b.
    auto prod = ratio_linear_product(a, b, 0, a);
    if (!prod) return std::unexpected(ratio_refusal("gamma slope"));
    return QxFrac::reduce(prod->to_rat_uni_poly(), RatUniPoly::from_i64s({1}));
  }
  // A falling argument u = a·k + b, a = −m: Γ(u − m)/Γ(u) = 1/((u − 1)(u − 2)···(u − m)), the
  // product Π_{j<m} (a·k + b − m + j).
  const std::int64_t m = -a;
  auto prod = ratio_linear_product(a, b - BigRat::from_i64(m), 0, m);
  if (!prod) return std::unexpected(ratio_refusal("gamma slope"));
  return QxFrac::reduce(RatUniPoly::from_i64s({1}), prod->to_rat_uni_poly());
}

namespace {

// The argument u of a gamma-type factor as a·k + b, a an integer and b a rational (k + 1/2,
// 2k − 1/3, 5 − k), or the refusal naming what it is not.
std::expected<std::pair<std::int64_t, BigRat>, SumError> ratio_affine_argument(const ExprPool& pool, ExprId u,
                                                                              ExprId k) {
  auto p = unipoly::from_symbolic_cleared_scaled(pool, u, k);
  if (!p) return std::unexpected(ratio_refusal("gamma argument must be polynomial in k: " + p.error().message()));
  if (p->poly.degree() >= 2) return std::unexpected(ratio_refusal("gamma argument must be linear in k"));
  const std::vector<BigInt> c = unipoly::coefficients(p->poly);
  BigRat slope, offset;
  if (!c.empty()) offset = BigRat(c[0], p->scale);
  if (c.size() >= 2) slope = BigRat(c[1], p->scale);
  // Γ(k/2) moves by Γ(k/2 + 1/2)/Γ(k/2), about √(k/2): no rational function of k.
  if (!slope.is_integer()) return std::unexpected(ratio_refusal("gamma slope must be an integer"));
  if (!slope.numerator().fits_i64()) return std::unexpected(ratio_refusal("gamma slope"));
  return std::pair{mpz_get_si(slope.numerator().get()), std::move(offset)};
}

// Γ(u), for u = a·k + b read by ratio_affine_argument.
std::expected<QxFrac, SumError> ratio_of_gamma_at(const ExprPool& pool, ExprId u, ExprId k, const BigRat& shift) {
  auto ab = ratio_affine_argument(pool, u, k);
  if (!ab) return std::unexpected(ab.error());
  return gamma_linear_ratio(ab->first, ab->second + shift);
}

// f·g⁻¹ of two ratios (neither is zero: each is a product of linear factors or its inverse).
QxFrac ratio_quotient(const QxFrac& f, const QxFrac& g) { return QxFrac::mul(f, QxFrac::new_coprime(g.den, g.num)); }

// The ratio of a factorial, binomial or Pochhammer symbol read through Γ: n! = Γ(n + 1),
// binomial(a, b) = Γ(a + 1)/(Γ(b + 1)·Γ(a − b + 1)) (for an integer b ≥ 0 and any a this is
// a(a − 1)···(a − b + 1)/b!, and binomial(a, k + 1)/binomial(a, k) = (a − k)/(k + 1)), and
// (a)_b = Γ(a + b)/Γ(a). Nothing for other functions.
std::optional<std::expected<QxFrac, SumError>> ratio_of_gamma_family(const ExprPool& pool, ExprId t, ExprId k) {
  using Out = std::expected<QxFrac, SumError>;
  const std::string_view name = pool.func_name(t);
  const auto args = pool.args(t);
  const BigRat one = BigRat::from_i64(1), zero;
  if (name == "factorial" && args.size() == 1) return ratio_of_gamma_at(pool, args[0], k, one);
  if (name == "binomial" && args.size() == 2) {
    const ExprId minus_b = mul(pool, {pool.intern_integer(std::int64_t{-1}), args[1]});
    auto top = ratio_of_gamma_at(pool, args[0], k, one);
    if (!top) return Out(std::unexpected(top.error()));
    auto low = ratio_of_gamma_at(pool, args[1], k, one);
    if (!low) return Out(std::unexpected(low.error()));
    auto rest = ratio_of_gamma_at(pool, add(pool, {args[0], minus_b}), k, one);
    if (!rest) return Out(std::unexpected(rest.error()));
    return Out(ratio_quotient(ratio_quotient(*top, *low), *rest));
  }
  if (name == "pochhammer" && args.size() == 2) {
    auto up = ratio_of_gamma_at(pool, add(pool, {args[0], args[1]}), k, zero);
    if (!up) return Out(std::unexpected(up.error()));
    auto base = ratio_of_gamma_at(pool, args[0], k, zero);
    if (!base) return Out(std::unexpected(base.error()));
    return Out(ratio_quotient(*up, *base));
  }
  return std::nullopt;
}

}  // namespace

std::expected<QxFrac, SumError> hypergeometric_ratio(const ExprPool& pool, ExprId t, ExprId k) {
  if (t == k) return QxFrac::reduce(RatUniPoly::from_i64s({1, 1}), RatUniPoly::x());
  if (!checkpoint_or_park()) return std::unexpected(ratio_refusal("unsupported expression shape"));
  // A factor free of k is the same at k and k + 1, whatever its form (π, √2, Γ(1/3), log 2,
  // sin c): its ratio is 1.
  if (!occurs_in(pool, t, k)) return QxFrac::one();
  switch (pool.kind(t)) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return QxFrac::one();
    case NodeKind::Add: {
      auto p = ratio_poly_of(pool, t, k);
      if (!p) return std::unexpected(ratio_refusal("expected polynomial in k: " + p.error().message()));
      RatUniPoly shifted = sum_shifted(*p, 1);
      if (!sum_gcd_fits(shifted, *p)) return std::unexpected(ratio_refusal("polynomial too large"));
      return QxFrac::reduce(std::move(shifted), *p);
    }
    case NodeKind::Mul: {
      QxFrac acc = QxFrac::one();
      // The product of reduced ratios, each numerator cancelled against the other's
      // denominator, is reduced itself.
      for (ExprId f : pool.args(t)) {
        auto r = hypergeometric_ratio(pool, f, k);
        if (!r) return r;
        acc = QxFrac::mul(acc, *r);
      }
      return acc;
    }
    case NodeKind::Pow: {
      const ExprId base = pool.pow_base(t), ex = pool.pow_exp(t);
      if (!occurs_in(pool, base, k) && occurs_in(pool, ex, k)) return geometric_ratio(pool, base, ex, k);
      if (pool.kind(ex) != NodeKind::Integer) return std::unexpected(ratio_refusal("non-integer exponent"));
      const IntRef n = pool.integer(ex);
      if (!n.fits_i64() || n.to_i64() < INT32_MIN || n.to_i64() > INT32_MAX)
        return std::unexpected(ratio_refusal("exponent too large"));
      if (n.to_i64() == 0) return QxFrac::one();
      auto rb = hypergeometric_ratio(pool, base, k);
      if (!rb) return rb;
      return ratio_power(*rb, n.to_i64());
    }
    case NodeKind::Func: {
      const std::string_view name = pool.func_name(t);
      if (name == "gamma" && pool.arity(t) == 1) return ratio_of_gamma_at(pool, pool.args(t)[0], k, BigRat());
      if (auto r = ratio_of_gamma_family(pool, t, k)) return std::move(*r);
      return std::unexpected(ratio_refusal("unsupported hypergeometric factor `" + std::string(name) + "`"));
    }
    default: return std::unexpected(ratio_refusal("unsupported expression shape"));
  }
}

}  // namespace talvoro
