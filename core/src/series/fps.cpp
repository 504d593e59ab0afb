#include "series/fps.hpp"

#include <utility>

#include "kernel/error.hpp"
#include "kernel/fatal.hpp"
#include "series/fps_detail.hpp"

namespace talvoro {

static_assert(StructuredError<FpsError>);

// ---------------------------------------------------------------- FpsError

std::string FpsError::message() const {
  switch (kind_) {
    case Kind::SingularDenominator: return "rational-function denominator vanishes at x = 0";
    case Kind::NotAnalytic: return "expression is not analytic at x = 0";
    case Kind::NonRationalCoefficient: return "series coefficient is not a rational number";
    case Kind::NeedsZeroConstant: return "operation requires f(0) = 0";
    case Kind::NeedsUnitConstant: return "operation requires f(0) = 1";
    case Kind::NeedsNonZeroConstant: return "operation requires f(0) != 0";
    case Kind::SeriesFailed: return "series expansion failed: " + text_;
  }
  return {};
}

std::string_view FpsError::code() const noexcept {
  static constexpr std::string_view codes[] = {"E-FPS-001", "E-FPS-002", "E-FPS-003", "E-FPS-004",
                                               "E-FPS-005", "E-FPS-006", "E-FPS-007"};
  return codes[static_cast<int>(kind_)];
}

std::optional<std::string_view> FpsError::remediation() const noexcept {
  switch (kind_) {
    case Kind::SingularDenominator:
      return "q(0) = 0 makes p/q singular at the origin, so it has no power-series expansion there: divide out the "
             "common factor of x, or expand about a point where q does not vanish";
    case Kind::NotAnalytic:
      return "the expression has a pole at x = 0, so its expansion is a Laurent series and not a formal power "
             "series: multiply by the polar factor first, or use `series` / `experimental.puiseux_series`, which "
             "return the polar part";
    case Kind::NonRationalCoefficient:
      return "Fps carries exact rational coefficients only; substitute rationals for the symbolic parameters, or "
             "clear an irrational constant factor out front";
    case Kind::NeedsZeroConstant:
      return "composition, exp and reversion need f(0) = 0 so the composed series is well defined coefficient by "
             "coefficient: subtract the constant term (exp(f) = exp(f(0))\u00b7exp(f \u2212 f(0)))";
    case Kind::NeedsUnitConstant:
      return "log and the default n-th root need f(0) = 1 to pick a branch: factor the constant term out "
             "(log(f) = log(f(0)) + log(f/f(0)))";
    case Kind::NeedsNonZeroConstant:
      return "the multiplicative inverse needs f(0) \u2260 0; when f vanishes to order k, divide x^k out first "
             "\u2014 1/f is then x^{\u2212k} times the inverse of f/x^k";
    case Kind::SeriesFailed:
      return "the underlying Taylor expansion failed; the inner message names the reason \u2014 ensure every "
             "function has a differentiation rule and the expansion point is regular";
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- the memo


namespace {

using fps_detail::Memo;

class ReadAccess {
 public:
  explicit ReadAccess(const Memo& m) : m_(m) {
    if (m_.access < 0) fatal("Fps memo: conflicting access");
    ++m_.access;
  }
  ~ReadAccess() { --m_.access; }

 private:
  const Memo& m_;
};

class WriteAccess {
 public:
  explicit WriteAccess(Memo& m) : m_(m) {
    if (m_.access != 0) fatal("Fps memo: conflicting access");
    m_.access = -1;
  }
  ~WriteAccess() { m_.access = 0; }

 private:
  Memo& m_;
};

BigRat zero_rat() { return BigRat(); }

BigRat add_rat(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_add(r.get(), a.get(), b.get());
  return r;
}
BigRat sub_rat(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_sub(r.get(), a.get(), b.get());
  return r;
}
BigRat div_rat(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  return r;
}
BigRat div_u(const BigRat& a, std::uint64_t n) {
  BigRat r = a;
  BigInt d = BigInt::from_u64(n);
  mpz_mul(mpq_denref(r.get()), mpq_denref(r.get()), d.get());
  mpq_canonicalize(r.get());
  return r;
}
BigRat mul_u(const BigRat& a, std::uint64_t n) {
  BigRat r = a;
  BigInt m = BigInt::from_u64(n);
  mpz_mul(mpq_numref(r.get()), mpq_numref(r.get()), m.get());
  mpq_canonicalize(r.get());
  return r;
}
void addmul(BigRat& acc, const BigRat& a, const BigRat& b) {
  if (a.sign() == 0 || b.sign() == 0) return;
  BigRat t = a * b;
  mpq_add(acc.get(), acc.get(), t.get());
}

// Truncated product of two coefficient vectors to length n, zero entries skipped.
std::vector<BigRat> mul_trunc(const std::vector<BigRat>& p, const std::vector<BigRat>& g, std::size_t n) {
  std::vector<BigRat> out(n);
  for (std::size_t i = 0; i < p.size() && i < n; ++i) {
    if (p[i].sign() == 0) continue;
    for (std::size_t j = 0; j < g.size() && i + j < n; ++j) addmul(out[i + j], p[i], g[j]);
  }
  return out;
}

}  // namespace

BigRat FpsPrefix::operator[](std::uint64_t i) const {
  ReadAccess r(*memo_);
  return memo_->values[i];
}

// ---------------------------------------------------------------- Fps

Fps::Fps(std::shared_ptr<const Rule> rule, std::shared_ptr<fps_detail::Memo> memo,
         std::shared_ptr<fps_detail::Status> status)
    : rule_(std::move(rule)), memo_(std::move(memo)), status_(std::move(status)) {}

Fps::~Fps() = default;

Fps Fps::from_fn(CoeffRule rule) {
  return Fps(std::make_shared<const Rule>(Rule{std::move(rule)}), std::make_shared<Memo>(), nullptr);
}

BigRat Fps::coeff(std::uint64_t n) const {
  Memo& memo = *memo_;
  std::uint64_t len;
  {
    ReadAccess r(memo);
    len = memo.values.size();
    if (n < len) return memo.values[n];
  }
  while (n >= len) {
    const std::uint64_t i = len;
    // The rule runs with no access held, so it may read any series, this one included.
    BigRat v = rule_->fn(i, FpsPrefix(memo, i));
    {
      WriteAccess w(memo);
      if (memo.values.size() == i) memo.values.push_back(std::move(v));
      len = memo.values.size();
    }
  }
  ReadAccess r(memo);
  return memo.values[n];
}

std::vector<BigRat> Fps::coeffs(std::uint64_t n) const {
  std::vector<BigRat> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(coeff(i));
  return out;
}

std::optional<FpsError> Fps::failure() const {
  if (!status_) return std::nullopt;
  return status_->first_failure;
}

Fps Fps::x() {
  return from_fn([](std::uint64_t n, const FpsPrefix&) { return n == 1 ? BigRat::from_i64(1) : zero_rat(); });
}

Fps Fps::zero() {
  return from_fn([](std::uint64_t, const FpsPrefix&) { return zero_rat(); });
}

Fps Fps::constant(BigRat c) {
  return from_fn([c = std::move(c)](std::uint64_t n, const FpsPrefix&) { return n == 0 ? c : zero_rat(); });
}

Fps Fps::from_coeffs(std::vector<BigRat> v) {
  return from_fn([v = std::move(v)](std::uint64_t n, const FpsPrefix&) { return n < v.size() ? v[n] : zero_rat(); });
}

std::expected<Fps, FpsError> Fps::from_rational(std::vector<BigRat> num, std::vector<BigRat> den) {
  if (den.empty() || den[0].sign() == 0) return std::unexpected(FpsError(FpsError::Kind::SingularDenominator));
  BigRat q0 = den[0];
  return from_fn([num = std::move(num), den = std::move(den), q0 = std::move(q0)](std::uint64_t n,
                                                                                   const FpsPrefix& p) {
    BigRat s = n < num.size() ? num[n] : zero_rat();
    for (std::uint64_t i = 1; i <= n && i < den.size(); ++i) {
      if (den[i].sign() == 0) continue;
      BigRat t = den[i] * p[n - i];
      mpq_sub(s.get(), s.get(), t.get());
    }
    return div_rat(s, q0);
  });
}

Fps Fps::exp_series() {
  return from_fn([](std::uint64_t n, const FpsPrefix& p) { return n == 0 ? BigRat::from_i64(1) : div_u(p[n - 1], n); });
}

namespace {

// ±1/n! for the sine and cosine rules, the factorial formed afresh.
BigRat signed_inverse_factorial(std::uint64_t n, bool negative) {
  BigInt f = BigInt::from_i64(1);
  for (std::uint64_t k = 2; k <= n; ++k) mpz_mul_ui(f.get(), f.get(), k);
  return BigRat(BigInt::from_i64(negative ? -1 : 1), f);
}

}  // namespace

Fps Fps::sin_series() {
  return from_fn([](std::uint64_t n, const FpsPrefix&) {
    if (n % 2 == 0) return zero_rat();
    return signed_inverse_factorial(n, n % 4 == 3);
  });
}

Fps Fps::cos_series() {
  return from_fn([](std::uint64_t n, const FpsPrefix&) {
    if (n % 2 == 1) return zero_rat();
    return signed_inverse_factorial(n, n % 4 == 2);
  });
}

Fps Fps::atan_series() {
  return from_fn([](std::uint64_t n, const FpsPrefix&) {
    if (n % 2 == 0) return zero_rat();
    return BigRat(BigInt::from_i64(n % 4 == 3 ? -1 : 1), BigInt::from_u64(n));
  });
}

Fps Fps::log1p_series() {
  return from_fn([](std::uint64_t n, const FpsPrefix&) {
    if (n == 0) return zero_rat();
    return BigRat(BigInt::from_i64(n % 2 == 1 ? 1 : -1), BigInt::from_u64(n));
  });
}

Fps Fps::binomial_series(BigRat alpha) {
  return from_fn([alpha = std::move(alpha)](std::uint64_t n, const FpsPrefix& p) {
    if (n == 0) return BigRat::from_i64(1);
    BigRat factor = sub_rat(alpha, BigRat(BigInt::from_u64(n - 1)));
    return div_u(p[n - 1] * factor, n);
  });
}

Fps Fps::add(const Fps& f, const Fps& g) {
  return from_fn([f, g](std::uint64_t n, const FpsPrefix&) { return add_rat(f.coeff(n), g.coeff(n)); });
}

Fps Fps::sub(const Fps& f, const Fps& g) {
  return from_fn([f, g](std::uint64_t n, const FpsPrefix&) { return sub_rat(f.coeff(n), g.coeff(n)); });
}

Fps Fps::mul(const Fps& f, const Fps& g) {
  return from_fn([f, g](std::uint64_t n, const FpsPrefix&) {
    BigRat s;
    for (std::uint64_t i = 0; i <= n; ++i) addmul(s, f.coeff(i), g.coeff(n - i));
    return s;
  });
}

Fps Fps::scale(const Fps& f, BigRat c) {
  return from_fn([f, c = std::move(c)](std::uint64_t n, const FpsPrefix&) { return c * f.coeff(n); });
}

std::expected<Fps, FpsError> Fps::inverse(const Fps& f) {
  BigRat f0 = f.coeff(0);
  if (f0.sign() == 0) return std::unexpected(FpsError(FpsError::Kind::NeedsNonZeroConstant));
  return from_fn([f, f0 = std::move(f0)](std::uint64_t n, const FpsPrefix& p) {
    if (n == 0) return div_rat(BigRat::from_i64(1), f0);
    BigRat s;
    for (std::uint64_t k = 1; k <= n; ++k) addmul(s, f.coeff(k), p[n - k]);
    mpq_neg(s.get(), s.get());
    return div_rat(s, f0);
  });
}

std::expected<Fps, FpsError> Fps::div(const Fps& f, const Fps& g) {
  auto inv = inverse(g);
  if (!inv) return std::unexpected(inv.error());
  return mul(f, *inv);
}

std::expected<Fps, FpsError> Fps::compose(const Fps& f, const Fps& g) {
  if (g.coeff(0).sign() != 0) return std::unexpected(FpsError(FpsError::Kind::NeedsZeroConstant));
  return from_fn([f, g](std::uint64_t n, const FpsPrefix&) {
    if (n == 0) return f.coeff(0);
    const std::vector<BigRat> gv = g.coeffs(n + 1);
    std::vector<BigRat> power(n + 1);
    power[0] = BigRat::from_i64(1);
    BigRat s;
    for (std::uint64_t k = 1; k <= n; ++k) {
      power = mul_trunc(power, gv, n + 1);
      addmul(s, f.coeff(k), power[n]);
    }
    return s;
  });
}

std::expected<Fps, FpsError> Fps::revert(const Fps& f) {
  if (f.coeff(0).sign() != 0) return std::unexpected(FpsError(FpsError::Kind::NeedsZeroConstant));
  const Fps over_x = from_fn([f](std::uint64_t n, const FpsPrefix&) { return f.coeff(n + 1); });
  auto h = inverse(over_x);
  if (!h) return std::unexpected(h.error());
  return from_fn([h = *h](std::uint64_t n, const FpsPrefix&) {
    if (n == 0) return zero_rat();
    const std::vector<BigRat> hv = h.coeffs(n);
    std::vector<BigRat> power(n);
    power[0] = BigRat::from_i64(1);
    for (std::uint64_t k = 0; k < n; ++k) power = mul_trunc(power, hv, n);
    return div_u(power[n - 1], n);
  });
}

Fps Fps::derivative(const Fps& f) {
  return from_fn([f](std::uint64_t n, const FpsPrefix&) { return mul_u(f.coeff(n + 1), n + 1); });
}

Fps Fps::integral(const Fps& f) {
  return from_fn([f](std::uint64_t n, const FpsPrefix&) { return n == 0 ? zero_rat() : div_u(f.coeff(n - 1), n); });
}

Fps Fps::shift(const Fps& f, std::uint64_t k) {
  return from_fn([f, k](std::uint64_t n, const FpsPrefix&) { return n >= k ? f.coeff(n - k) : zero_rat(); });
}

// ---------------------------------------------------------------- the ODE solver's rules

namespace {

BigRat coefficient_or_zero(const std::vector<BigRat>& c, std::uint64_t n) { return n < c.size() ? c[n] : zero_rat(); }

BigRat r_plus_n(const BigRat& r, std::uint64_t n) { return add_rat(r, BigRat(BigInt::from_u64(n))); }

}  // namespace

CoeffRule ode_rule_x_dy(std::vector<BigRat> c, BigRat r) {
  return [c = std::move(c), r = std::move(r)](std::uint64_t n, const FpsPrefix&) {
    return r_plus_n(r, n) * coefficient_or_zero(c, n);
  };
}

CoeffRule ode_rule_2x_dy_minus_y(std::vector<BigRat> c, BigRat r) {
  return [c = std::move(c), r = std::move(r)](std::uint64_t n, const FpsPrefix&) {
    const BigRat factor = sub_rat(mul_u(r_plus_n(r, n), 2), BigRat::from_i64(1));
    return factor * coefficient_or_zero(c, n);
  };
}

CoeffRule ode_rule_x2_d2y(std::vector<BigRat> c, BigRat r) {
  return [c = std::move(c), r = std::move(r)](std::uint64_t n, const FpsPrefix&) {
    const BigRat rn = r_plus_n(r, n);
    const BigRat factor = sub_rat(rn, BigRat::from_i64(1)) * rn;
    return factor * coefficient_or_zero(c, n);
  };
}

}  // namespace talvoro
