#include "series/fps.hpp"

#include <bit>
#include <cstdlib>
#include <utility>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "flint/poly_mul_fft_steps.hpp"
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

// a_i for a precondition of an operation, or nothing when a budget stop cut the read short.
std::optional<BigRat> fps_precondition_coeff(const Fps& f, std::uint64_t i) {
  BigRat v;
  if (fps_detail::stopped_during([&] { v = f.coeff(i); })) return std::nullopt;
  return v;
}

}  // namespace

FpsError fps_detail::stopped_error() { return FpsError::series_failed("stopped by the budget"); }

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
  // A stop of the budget during a rule parks its error and the rule returns a placeholder:
  // such a value is never kept, and the read answers zero at once, the parked error telling
  // the caller. An error parked before this read is kept aside so that a stop is told apart.
  std::optional<BudgetError> earlier = take_pending_budget_error();
  while (n >= len) {
    const std::uint64_t i = len;
    // The rule runs with no access held, so it may read any series, this one included.
    BigRat v = checkpoint_or_park() ? rule_->fn(i, FpsPrefix(memo, i)) : zero_rat();
    if (pending_budget_error_slot()) return zero_rat();
    {
      WriteAccess w(memo);
      if (memo.values.size() == i) memo.values.push_back(std::move(v));
      len = memo.values.size();
    }
  }
  if (earlier) pending_budget_error_slot() = std::move(earlier);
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
  std::optional<BigRat> c0 = fps_precondition_coeff(f, 0);
  if (!c0) return std::unexpected(fps_detail::stopped_error());
  BigRat f0 = std::move(*c0);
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

namespace {

// An owned FLINT rational polynomial for the block computations of composition and reversion.
class FpsQPoly {
 public:
  FpsQPoly() { fmpq_poly_init(p_); }
  ~FpsQPoly() { fmpq_poly_clear(p_); }
  FpsQPoly(const FpsQPoly&) = delete;
  FpsQPoly& operator=(const FpsQPoly&) = delete;
  fmpq_poly_struct* get() noexcept { return p_; }

 private:
  fmpq_poly_t p_;
};

// One FLINT rational, for moving coefficients in and out of an FpsQPoly.
class FpsQ {
 public:
  FpsQ() { fmpq_init(q_); }
  ~FpsQ() { fmpq_clear(q_); }
  FpsQ(const FpsQ&) = delete;
  FpsQ& operator=(const FpsQ&) = delete;
  fmpq* get() noexcept { return q_; }

 private:
  fmpq_t q_;
};

// One FLINT integer.
class FpsZ {
 public:
  FpsZ() { fmpz_init(z_); }
  ~FpsZ() { fmpz_clear(z_); }
  FpsZ(const FpsZ&) = delete;
  FpsZ& operator=(const FpsZ&) = delete;
  fmpz* get() noexcept { return z_; }

 private:
  fmpz_t z_;
};

// Coefficients 0 .. len-1 of a series as a FLINT polynomial, with the bytes they take; nothing
// when a budget stop is parked while they are read. The polynomial is formed over the lcm D of
// the coefficients' denominators, numerator i being a_i·D/b_i for a_i/b_i in lowest terms: in
// lowest terms as FLINT keeps it (a prime dividing D misses the numerator of a coefficient whose
// denominator holds its full power in D), with no reduction of the whole polynomial. Setting the
// coefficients one by one rescales and reduces all of them at each new denominator, quadratic
// in len (1.1 s for exp at len 4096). The lcm is D itself or the new denominator where one
// divides the other (the factorials of exp), a gcd otherwise; a checkpoint at each coefficient.
std::optional<std::uint64_t> fps_read_block(const Fps& f, std::uint64_t len, FpsQPoly& out) {
  const std::vector<BigRat> v = f.coeffs(len);
  if (pending_budget_error_slot()) return std::nullopt;
  std::uint64_t bytes = 0;
  FpsZ den_z, scale_z, d_z;
  fmpz* den = den_z.get();
  fmpz* scale = scale_z.get();
  fmpz* d = d_z.get();
  fmpz_one(d);
  for (std::uint64_t i = 0; i < len; ++i) {
    if (v[i].sign() == 0) continue;
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_set_mpz(den, mpq_denref(v[i].get()));
    if (fmpz_divisible(d, den)) continue;
    if (fmpz_divisible(den, d)) fmpz_set(d, den);
    else fmpz_lcm(d, d, den);
  }
  fmpq_poly_fit_length(out.get(), static_cast<slong>(std::max<std::uint64_t>(len, 1)));
  fmpz* c = out.get()->coeffs;
  for (std::uint64_t i = 0; i < len; ++i) {
    if (v[i].sign() == 0) continue;
    if (!checkpoint_or_park()) {
      fmpq_poly_zero(out.get());
      return std::nullopt;
    }
    fmpz_set_mpz(den, mpq_denref(v[i].get()));
    fmpz_divexact(scale, d, den);
    fmpz_set_mpz(c + i, mpq_numref(v[i].get()));
    fmpz_mul(c + i, c + i, scale);
    bytes += (mpz_sizeinbase(mpq_numref(v[i].get()), 2) + mpz_sizeinbase(mpq_denref(v[i].get()), 2)) / 8 + 16;
  }
  fmpz_swap(out.get()->den, d);
  _fmpq_poly_set_length(out.get(), static_cast<slong>(len));
  _fmpq_poly_normalise(out.get());
  if (out.get()->length == 0) fmpz_one(out.get()->den);
  return bytes;
}

// One step of the block computations: a checkpoint, then the tracked memory against max_bytes.
bool fps_block_step() {
  if (!checkpoint_or_park()) return false;
  if (auto mem = check_frame_memory(); !mem) {
    pending_budget_error_slot() = mem.error();
    return false;
  }
  return true;
}

// out ← a·b mod x^len (out distinct from a and b), as fmpq_poly_mullow, in two products of the
// halves of the longer operand with a checkpoint between them where the product is long: at
// len 512 with 3 900-bit coefficients (sin's, on a common denominator) one product was 18–37 ms.
// The halves cost about 1.1–1.25 times the one product. False after a stop (parked).
bool fps_mullow_steps(fmpq_poly_struct* out, const fmpq_poly_struct* a, const fmpq_poly_struct* b, slong len) {
  if (a->length < b->length) std::swap(a, b);
  const slong la = std::min(a->length, len), lb = std::min(b->length, len);
  if (la == 0 || lb == 0 || len == 0) {
    fmpq_poly_zero(out);
    return true;
  }
  const slong n = std::min(len, la + lb - 1);
  // Under a wall limit, a product of two long operands whose one call would pass a few
  // milliseconds goes by the stepped transform, with checkpoints inside it (256 × 255 terms of
  // 1 500 bits each, inside the split below, took 5 ms in one call; 512 × 256, 5 to 9 ms).
  {
    slong na = la, nb = lb;
    while (na > 0 && fmpz_is_zero(a->coeffs + na - 1)) --na;
    while (nb > 0 && fmpz_is_zero(b->coeffs + nb - 1)) --nb;
    const fmpz_poly_struct va{a->coeffs, na, na}, vb{b->coeffs, nb, nb};
    const std::optional<BudgetFrame> frame = budget_frame_snapshot();
    if (na > 0 && nb > 0 && frame.has_value() && frame->wall_limit.has_value() &&
        fmpz_poly_mul_fft_wants_steps(&va, &vb, 4e-3)) {
      fmpz_poly_t product;
      fmpz_poly_init(product);
      if (!fmpz_poly_mul_fft_steps(product, &va, &vb)) {
        fmpz_poly_clear(product);
        return false;
      }
      fmpq_poly_fit_length(out, n);
      for (slong k = 0; k < n; ++k) {
        if (k < product->length) fmpz_swap(out->coeffs + k, product->coeffs + k);
        else fmpz_zero(out->coeffs + k);
      }
      fmpz_poly_clear(product);
      fmpz_mul(out->den, a->den, b->den);
      _fmpq_poly_set_length(out, n);
      fmpq_poly_canonicalise(out);
      return true;
    }
  }
  // The products' size in coefficient bits: below this FLINT's one product is a few milliseconds.
  constexpr double kSplitWork = 4e6;
  const double bits = static_cast<double>(std::abs(_fmpz_vec_max_bits(a->coeffs, la))) +
                      static_cast<double>(std::abs(_fmpz_vec_max_bits(b->coeffs, lb)));
  if (static_cast<double>(la + lb) * bits < kSplitWork || la < 64) {
    fmpq_poly_mullow(out, a, b, len);
    return true;
  }
  // a = a0 + x^h·a1: a·b = a0·b + x^h·(a1·b), the second mod x^(n − h).
  const slong h = la / 2;
  fmpq_poly_fit_length(out, n);
  _fmpz_vec_zero(out->coeffs, n);
  const slong n0 = std::min(n, h + lb - 1);
  if (h >= lb) _fmpz_poly_mullow(out->coeffs, a->coeffs, h, b->coeffs, lb, n0);
  else _fmpz_poly_mullow(out->coeffs, b->coeffs, lb, a->coeffs, h, n0);
  if (!fps_block_step()) {
    _fmpz_vec_zero(out->coeffs, n);
    return false;
  }
  if (n > h) {
    const slong l1 = la - h, n1 = std::min(n - h, l1 + lb - 1);
    fmpz* high = _fmpz_vec_init(n1);
    if (l1 >= lb) _fmpz_poly_mullow(high, a->coeffs + h, l1, b->coeffs, lb, n1);
    else _fmpz_poly_mullow(high, b->coeffs, lb, a->coeffs + h, l1, n1);
    _fmpz_vec_add(out->coeffs + h, out->coeffs + h, high, n1);
    _fmpz_vec_clear(high, n1);
  }
  fmpz_mul(out->den, a->den, b->den);
  _fmpq_poly_set_length(out, n);
  fmpq_poly_canonicalise(out);
  return true;
}

// f(g) mod x^len (g(0) = 0) by Brent and Kung's baby steps and giant steps: the powers g^0 ..
// g^(b-1) and G = g^b with b ≈ √len, then Horner's rule in G over the pieces of b coefficients
// of f, each piece a combination of the baby powers. Every product is one step, so a budget
// stop or cancellation is felt after one truncated product. False after a parked stop.
bool fps_compose_trunc(fmpq_poly_struct* out, const fmpq_poly_struct* f, const fmpq_poly_struct* g, slong len) {
  const slong flen = std::min<slong>(fmpq_poly_length(f), len);
  slong b = 1;
  while (b * b < flen) ++b;
  std::vector<FpsQPoly> powers(static_cast<std::size_t>(b) + 1);
  fmpq_poly_one(powers[0].get());
  for (slong i = 1; i <= b; ++i) {
    if (!fps_block_step() || !fps_mullow_steps(powers[i].get(), powers[i - 1].get(), g, len)) return false;
  }
  FpsQPoly acc, piece, term;
  FpsQ c;
  fmpq_poly_zero(acc.get());
  for (slong start = (flen - 1) / b * b; start >= 0; start -= b) {
    if (!fps_block_step()) return false;
    fmpq_poly_zero(piece.get());
    for (slong i = 0; i < b && start + i < flen; ++i) {
      fmpq_poly_get_coeff_fmpq(c.get(), f, start + i);
      if (fmpq_is_zero(c.get())) continue;
      // Each term of the piece is a pass over len coefficients of g^i (a product by c and a sum
      // over the common denominator), up to a millisecond each at len = 2048: a step of its own.
      if (i > 0 && !fps_block_step()) return false;
      fmpq_poly_scalar_mul_fmpq(term.get(), powers[i].get(), c.get());
      fmpq_poly_add(piece.get(), piece.get(), term.get());
    }
    if (!fps_mullow_steps(term.get(), acc.get(), powers[b].get(), len)) return false;
    fmpq_poly_add(acc.get(), term.get(), piece.get());
  }
  fmpq_poly_swap(out, acc.get());
  return fps_block_step();
}

// The first len coefficients of a FLINT polynomial, each reduced to lowest terms (a gcd with the
// common denominator, of a million bits at len 4096 for exp∘sin), with a checkpoint at each;
// nothing after a stop (parked).
std::optional<std::vector<BigRat>> fps_block_values(const fmpq_poly_struct* p, std::uint64_t len) {
  std::vector<BigRat> out(len);
  FpsQ q;
  for (std::uint64_t i = 0; i < len; ++i) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpq_poly_get_coeff_fmpq(q.get(), p, static_cast<slong>(i));
    fmpq_get_mpq(out[i].get(), q.get());
  }
  return out;
}

// The block length that covers coefficient n: a power of two, at least 16.
std::uint64_t fps_block_length(std::uint64_t n) { return std::bit_ceil(std::max<std::uint64_t>(n + 1, 16)); }

// Refuses a block whose work would not fit: the coefficients of a composition or reversion
// mod x^len take up to about len times the bytes of the operands' coefficients.
bool fps_block_fits(std::uint64_t len, std::uint64_t input_bytes) {
  const std::uint64_t estimate =
      input_bytes > (std::uint64_t{1} << 40) / len ? ~std::uint64_t{0} : 2 * input_bytes * len;
  if (auto room = check_allocation(estimate); !room) {
    pending_budget_error_slot() = room.error();
    return false;
  }
  return true;
}

// A rule that answers from blocks of coefficients computed all at once by `block` (len and the
// previous block -> the first len coefficients, or nothing after a parked budget stop), the
// block doubling as the reads go further.
template <class Block>
CoeffRule fps_block_rule(Block block) {
  auto cache = std::make_shared<std::vector<BigRat>>();
  return [cache, block = std::move(block)](std::uint64_t n, const FpsPrefix&) {
    if (n >= cache->size()) {
      std::optional<std::vector<BigRat>> next = block(fps_block_length(n), *cache);
      if (!next) return zero_rat();
      *cache = std::move(*next);
    }
    return (*cache)[n];
  };
}

}  // namespace

std::expected<Fps, FpsError> Fps::compose(const Fps& f, const Fps& g) {
  const std::optional<BigRat> g0 = fps_precondition_coeff(g, 0);
  if (!g0) return std::unexpected(fps_detail::stopped_error());
  if (g0->sign() != 0) return std::unexpected(FpsError(FpsError::Kind::NeedsZeroConstant));
  return from_fn(fps_block_rule(
      [f, g](std::uint64_t len, const std::vector<BigRat>&) -> std::optional<std::vector<BigRat>> {
        FpsQPoly fp, gp, res;
        const std::optional<std::uint64_t> fb = fps_read_block(f, len, fp);
        if (!fb) return std::nullopt;
        const std::optional<std::uint64_t> gb = fps_read_block(g, len, gp);
        if (!gb || !fps_block_fits(len, *fb + *gb)) return std::nullopt;
        if (!fps_compose_trunc(res.get(), fp.get(), gp.get(), static_cast<slong>(len))) return std::nullopt;
        return fps_block_values(res.get(), len);
      }));
}

std::expected<Fps, FpsError> Fps::revert(const Fps& f) {
  const std::optional<BigRat> f0 = fps_precondition_coeff(f, 0);
  if (!f0) return std::unexpected(fps_detail::stopped_error());
  if (f0->sign() != 0) return std::unexpected(FpsError(FpsError::Kind::NeedsZeroConstant));
  const std::optional<BigRat> f1 = fps_precondition_coeff(f, 1);
  if (!f1) return std::unexpected(fps_detail::stopped_error());
  if (f1->sign() == 0) return std::unexpected(FpsError(FpsError::Kind::NeedsNonZeroConstant));
  // Newton's iteration for f(r) = x: r ← r − (f(r) − x)/f'(r) doubles the number of correct
  // coefficients, starting from the previous block (or from x/f_1). With T = f(r), the chain
  // rule T' = f'(r)·r' gives the step as (T − x)·r'/T', so one composition serves each step.
  return from_fn(fps_block_rule(
      [f](std::uint64_t len, const std::vector<BigRat>& known) -> std::optional<std::vector<BigRat>> {
        FpsQPoly fp, r, fr, dfr, dr, step, x;
        const std::optional<std::uint64_t> fb = fps_read_block(f, len, fp);
        if (!fb || !fps_block_fits(len, *fb)) return std::nullopt;
        fmpq_poly_set_coeff_si(x.get(), 1, 1);
        FpsQ q;
        std::uint64_t correct = known.size();
        if (correct < 2) {
          fmpq_poly_get_coeff_fmpq(q.get(), fp.get(), 1);
          fmpq_inv(q.get(), q.get());
          fmpq_poly_set_coeff_fmpq(r.get(), 1, q.get());
          correct = 2;
        } else {
          for (std::uint64_t i = 0; i < correct; ++i) {
            fmpq_set_mpq(q.get(), known[i].get());
            fmpq_poly_set_coeff_fmpq(r.get(), static_cast<slong>(i), q.get());
          }
        }
        while (correct < len) {
          const std::uint64_t next = std::min<std::uint64_t>(2 * correct, len);
          const slong m = static_cast<slong>(next);
          if (!fps_compose_trunc(fr.get(), fp.get(), r.get(), m)) return std::nullopt;
          // T' = f'(r)·r' starts with f_1·(1/f_1) = 1, so the quotient is a power series.
          fmpq_poly_derivative(dfr.get(), fr.get());
          fmpq_poly_sub(fr.get(), fr.get(), x.get());
          fmpq_poly_div_series(step.get(), fr.get(), dfr.get(), m);
          if (!fps_block_step()) return std::nullopt;
          fmpq_poly_derivative(dr.get(), r.get());
          fmpq_poly_mullow(step.get(), step.get(), dr.get(), m);
          fmpq_poly_sub(r.get(), r.get(), step.get());
          fmpq_poly_truncate(r.get(), m);
          correct = next;
          if (!fps_block_step()) return std::nullopt;
        }
        return fps_block_values(r.get(), len);
      }));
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
