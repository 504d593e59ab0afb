#include "ode/series_solve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_vec.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "ode/stop.hpp"
#include "series/fps.hpp"
#include "series/series.hpp"

namespace talvoro {

namespace {

using RatList = std::vector<BigRat>;
using SeriesKind = SeriesOdeError::Kind;

std::unexpected<SeriesOdeError> series_stop() { return std::unexpected(SeriesOdeError::stopped(ode_detail::noted_stop())); }

// The stop after an exact operation that refused to start: the budget stop it parked, else the
// refused allocation, which the checkpoint notes.
std::unexpected<SeriesOdeError> series_refused() {
  if (std::optional<BudgetError> parked = take_pending_budget_error()) ode_detail::note_stop(*parked);
  (void)ode_detail::checkpoint();
  if (!ode_detail::stop_noted()) ode_detail::note_stop(BudgetError(BudgetError::Cancelled{}));
  return series_stop();
}

// An owned fmpq_poly: the exact series arithmetic (truncated products and quotients) runs on
// FLINT's rational polynomials.
class SeriesQPoly {
 public:
  SeriesQPoly() {
    flint_thread_guard();
    fmpq_poly_init(p_);
  }
  SeriesQPoly(const SeriesQPoly&) = delete;
  SeriesQPoly& operator=(const SeriesQPoly&) = delete;
  ~SeriesQPoly() { fmpq_poly_clear(p_); }
  fmpq_poly_struct* get() noexcept { return p_; }
  const fmpq_poly_struct* get() const noexcept { return p_; }

 private:
  fmpq_poly_t p_;
};

std::uint64_t series_bytes(double bits, double count) {
  const double bytes = count * (bits / 8.0 + 16.0);
  return bytes < 1.8e19 ? static_cast<std::uint64_t>(bytes) : ~std::uint64_t{0};
}

// The first n entries of c (zeros beyond the list) over their common denominator, each
// numerator scaled to it: the bytes are asked of the memory checks first, and both passes over
// the entries are checkpoints. False after a refusal (kept in the thread's refused-allocation
// slot) or a budget stop (parked).
bool series_load(SeriesQPoly& out, std::span<const BigRat> c, std::size_t n) {
  fmpq_poly_zero(out.get());
  BigInt l(1);
  const std::size_t m = std::min(n, c.size());
  std::size_t top = 0;  // the largest numerator over its own denominator, in bits
  for (std::size_t i = 0; i < m; ++i) {
    if (i % 256 == 0 && !checkpoint_or_park()) return false;
    if (c[i].sign() == 0) continue;
    mpz_lcm(l.get(), l.get(), mpq_denref(c[i].get()));
    top = std::max(top, mpz_sizeinbase(mpq_numref(c[i].get()), 2));
  }
  if (m == 0) return true;
  const std::uint64_t bytes =
      series_bytes(static_cast<double>(mpz_sizeinbase(l.get(), 2) + top), static_cast<double>(m));
  if (bytes >= (std::uint64_t{1} << 20) && !allocation_fits(bytes)) return false;
  fmpq_poly_fit_length(out.get(), static_cast<slong>(m));
  BigInt t;
  for (std::size_t i = 0; i < m; ++i) {
    if (i % 256 == 0 && !checkpoint_or_park()) return false;
    mpz_divexact(t.get(), l.get(), mpq_denref(c[i].get()));
    mpz_mul(t.get(), t.get(), mpq_numref(c[i].get()));
    fmpz_set_mpz(out.get()->coeffs + i, t.get());
  }
  fmpz_set_mpz(out.get()->den, l.get());
  _fmpq_poly_set_length(out.get(), static_cast<slong>(m));
  _fmpq_poly_normalise(out.get());
  fmpq_poly_canonicalise(out.get());
  return true;
}

// Bits of the largest coefficient of p over its denominator.
double series_poly_bits(const SeriesQPoly& p) {
  const slong len = fmpq_poly_length(p.get());
  if (len == 0) return 0.0;
  const slong top = _fmpz_vec_max_bits(p.get()->coeffs, len);
  return static_cast<double>((top < 0 ? -top : top) + static_cast<slong>(fmpz_bits(p.get()->den)));
}

// Coefficient i of the polynomial, exactly.
BigRat series_coeff(const SeriesQPoly& p, std::size_t i) {
  BigRat q;
  if (static_cast<slong>(i) >= fmpq_poly_length(p.get())) return q;
  fmpz_get_mpz(mpq_numref(q.get()), p.get()->coeffs + i);
  fmpz_get_mpz(mpq_denref(q.get()), p.get()->den);
  mpq_canonicalize(q.get());
  return q;
}

RatList series_unload(const SeriesQPoly& p, std::size_t n) {
  RatList out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(series_coeff(p, i));
  return out;
}

const BigRat& series_at(std::span<const BigRat> c, std::size_t i) {
  static const BigRat kZero;
  return i < c.size() ? c[i] : kZero;
}

BigRat rat_mul(const BigRat& a, const BigRat& b) { return a * b; }
BigRat rat_add(const BigRat& a, const BigRat& b) { return a + b; }
BigRat rat_sub(const BigRat& a, const BigRat& b) { return a - b; }
BigRat rat_div(const BigRat& a, const BigRat& b) {
  BigRat r;
  mpq_div(r.get(), a.get(), b.get());
  return r;
}
BigRat rat_neg(const BigRat& a) {
  BigRat r;
  mpq_neg(r.get(), a.get());
  return r;
}
BigRat rat_int(std::int64_t v) { return BigRat::from_i64(v); }

// GMP's decimal form of a rational: "n" or "n/d".
std::string rat_text(const BigRat& r) {
  if (r.is_integer()) return r.numerator().to_decimal();
  return fmt::format("{}/{}", r.numerator().to_decimal(), r.denominator().to_decimal());
}

// The first index whose entry is not zero.
std::optional<std::size_t> first_nonzero(std::span<const BigRat> c) {
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i].sign() != 0) return i;
  return std::nullopt;
}

// ((k + ρ)·b_k), ((k + ρ)(k + ρ − 1)·b_k) and ((2(k + ρ) − 1)·b_k) for k < n.
RatList series_scaled(std::span<const BigRat> b, const BigRat& rho, std::size_t n, int which) {
  RatList out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const BigRat kr = rat_add(rat_int(static_cast<std::int64_t>(k)), rho);
    BigRat f;
    if (which == 1) f = kr;
    else if (which == 2) f = rat_mul(kr, rat_sub(kr, rat_int(1)));
    else f = rat_sub(rat_mul(rat_int(2), kr), rat_int(1));
    out.push_back(rat_mul(f, series_at(b, k)));
  }
  return out;
}

// t^shift·c.
RatList series_shifted(std::span<const BigRat> c, std::size_t shift) {
  RatList out(shift);
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

// a·b truncated to n coefficients. False when a memory check refused the operands or the
// product (kept in the thread's refused-allocation slot) or a budget stop was parked.
bool series_mullow(SeriesQPoly& out, std::span<const BigRat> a, std::span<const BigRat> b, std::size_t n) {
  SeriesQPoly fa;
  SeriesQPoly fb;
  if (!series_load(fa, a, n) || !series_load(fb, b, n)) return false;
  if (n == 0 || fmpq_poly_is_zero(fa.get()) || fmpq_poly_is_zero(fb.get())) {
    fmpq_poly_zero(out.get());
    return true;
  }
  // n coefficients of at most the summed bits and the bits of the number of products added.
  const double bits = series_poly_bits(fa) + series_poly_bits(fb) + std::log2(static_cast<double>(n)) + 1.0;
  const std::uint64_t bytes = series_bytes(bits, static_cast<double>(n));
  if (bytes >= (std::uint64_t{1} << 20) && !product_allocation_fits(bytes)) return false;
  fmpq_poly_mullow(out.get(), fa.get(), fb.get(), static_cast<slong>(n));
  return true;
}

// num/den as a power series to n coefficients; den_0 must not be zero. Nothing when a memory
// check refused it or a budget stop was parked. The quotient is formed to precisions 64, 128,
// ... n: its coefficients grow by a bounded number of bits per index, so the bits of the
// largest one so far, scaled to the next precision, bound the next quotient, whose size is
// asked of the memory checks (for the peak of Newton's iteration) before FLINT forms it.
std::optional<RatList> series_divide(std::span<const BigRat> num, std::span<const BigRat> den, std::size_t n) {
  SeriesQPoly fn;
  SeriesQPoly fd;
  if (!series_load(fn, num, n) || !series_load(fd, den, n)) return std::nullopt;
  if (fmpq_poly_is_zero(fn.get())) {
    // n zeros, each a GMP rational with a limb of its own for numerator and denominator (about
    // 96 bytes with the allocator's headers): a million of them are refused, not aborted on,
    // when memory is short.
    if (!allocation_fits(static_cast<std::uint64_t>(n) * 96)) return std::nullopt;
    return RatList(n);
  }
  SeriesQPoly q;
  std::size_t len = std::min<std::size_t>(n, 64);
  for (;;) {
    fmpq_poly_div_series(q.get(), fn.get(), fd.get(), static_cast<slong>(len));
    if (len == n) break;
    if (!checkpoint_or_park()) return std::nullopt;
    const std::size_t next = len > n / 2 ? n : 2 * len;
    const double bits = (series_poly_bits(q) + 64.0) * static_cast<double>(next) / static_cast<double>(len);
    const std::uint64_t bytes = series_bytes(bits, static_cast<double>(next));
    if (bytes >= (std::uint64_t{1} << 20) && !product_allocation_fits(bytes)) return std::nullopt;
    len = next;
  }
  return series_unload(q, n);
}

}  // namespace

// ---------------------------------------------------------------- expressions

ExprId rational_expr(const ExprPool& pool, const BigRat& r) { return rational_to_expr(pool, r); }

ExprId rational_power(const ExprPool& pool, ExprId a, const BigRat& r) {
  if (r.sign() == 0) return pool.intern_integer(std::int64_t{1});
  if (r.is_one()) return a;
  return pow(pool, a, rational_expr(pool, r));
}

ExprId series_to_expr(const ExprPool& pool, std::span<const BigRat> c, ExprId a, std::uint64_t n,
                      bool with_order_term) {
  IdList terms;
  const std::uint64_t m = std::min<std::uint64_t>(n, c.size());
  for (std::uint64_t k = 0; k < m; ++k) {
    if (c[k].sign() == 0) continue;
    const ExprId ck = rational_expr(pool, c[k]);
    if (k == 0) terms.push_back(ck);
    else if (k == 1) terms.push_back(mul(pool, {ck, a}));
    else terms.push_back(mul(pool, {ck, pow(pool, a, integer_to_expr(pool, BigInt::from_u64(k)))}));
  }
  if (terms.empty()) terms.push_back(pool.intern_integer(std::int64_t{0}));
  if (with_order_term) terms.push_back(big_o(pool, pow(pool, a, integer_to_expr(pool, BigInt::from_u64(n)))));
  return add(pool, std::move(terms));
}

ExprId series_solution_expr(const ExprPool& pool, const SeriesSolution& s, ExprId x, ExprId x0, std::uint64_t n) {
  const bool at_zero = pool.kind(x0) == NodeKind::Integer && pool.integer(x0).is_zero();
  const ExprId t = at_zero ? x : add(pool, {x, mul(pool, {pool.intern_integer(std::int64_t{-1}), x0})});
  const ExprId base = mul(pool, {rational_power(pool, t, s.exponent), series_to_expr(pool, s.coeffs, t, n, true)});
  if (!s.log_coeff || !s.log_reference) return base;
  const ExprId companion =
      mul(pool, {rational_power(pool, t, s.log_reference->first), series_to_expr(pool, s.log_reference->second, t, n, false)});
  const ExprId log_t = pool.intern_func("log", std::array<ExprId, 1>{t});
  const ExprId term = mul(pool, {rational_expr(pool, *s.log_coeff), companion, log_t});
  return add(pool, {term, base});
}

// ---------------------------------------------------------------- residual check

std::expected<void, SeriesOdeError> check_residual(std::span<const BigRat> p, std::span<const BigRat> q,
                                                   std::span<const BigRat> r, const SeriesSolution& s,
                                                   std::uint64_t n) {
  const std::size_t k0 = first_nonzero(p).value_or(0);
  const std::size_t len = static_cast<std::size_t>(n) + k0;
  // Res = P·D2 + (t·Q)·D1 + (t²·R)·B [+ C·t^N·(P·U + (t·Q)·A)]: t^(2−ρ)·(p·y'' + q·y' + r·y)
  // written in t, without the logarithm's own multiple of the first solution's residual.
  const RatList tq = series_shifted(q, 1);
  const RatList t2r = series_shifted(r, 2);
  const RatList d2 = series_scaled(s.coeffs, s.exponent, len, 2);
  const RatList d1 = series_scaled(s.coeffs, s.exponent, len, 1);
  SeriesQPoly res;
  SeriesQPoly part;
  if (!series_mullow(res, p, d2, len) || !series_mullow(part, tq, d1, len)) return series_refused();
  fmpq_poly_add(res.get(), res.get(), part.get());
  if (!series_mullow(part, t2r, s.coeffs, len)) return series_refused();
  fmpq_poly_add(res.get(), res.get(), part.get());
  if (!ode_detail::checkpoint()) return series_stop();
  if (s.log_coeff && s.log_reference) {
    const BigRat& rho1 = s.log_reference->first;
    const RatList& a = s.log_reference->second;
    const BigRat gap = rat_sub(rho1, s.exponent);
    std::size_t shift = 0;
    if (gap.sign() >= 0 && gap.is_integer()) {
      const BigInt num = gap.numerator();
      if (num.fits_i64()) shift = static_cast<std::size_t>(num.to_i64());
    }
    if (shift < len) {
      const std::size_t m = len - shift;
      const RatList u = series_scaled(a, rho1, m, 3);
      SeriesQPoly logpart;
      if (!series_mullow(logpart, p, u, m) || !series_mullow(part, tq, a, m)) return series_refused();
      fmpq_poly_add(logpart.get(), logpart.get(), part.get());
      fmpq_t c;
      fmpq_init(c);
      fmpq_set_mpq(c, s.log_coeff->get());
      fmpq_poly_scalar_mul_fmpq(logpart.get(), logpart.get(), c);
      fmpq_clear(c);
      fmpq_poly_shift_left(logpart.get(), logpart.get(), static_cast<slong>(shift));
      fmpq_poly_add(res.get(), res.get(), logpart.get());
    }
  }
  for (std::size_t i = 0; i < len; ++i) {
    const BigRat v = series_coeff(res, i);
    if (v.sign() != 0)
      return std::unexpected(SeriesOdeError(SeriesKind::ResidualCheckFailed,
                                            fmt::format("residual coefficient at order {} is {} (exponent {})", i,
                                                        rat_text(v), rat_text(s.exponent))));
  }
  return {};
}

// ---------------------------------------------------------------- ordinary points

namespace {

// The indices below `span` at which u or v has a non-zero coefficient, in increasing order.
std::vector<std::size_t> nonzero_indices(std::span<const BigRat> u, std::span<const BigRat> v, std::size_t span) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < span; ++i)
    if (series_at(u, i).sign() != 0 || series_at(v, i).sign() != 0) out.push_back(i);
  return out;
}

// y'' + qp·y' + rp·y = 0: a_(k+2) from the coefficient of t^k.
RatList ordinary_coefficients(std::span<const BigRat> qp, std::span<const BigRat> rp, const BigRat& a0,
                              const BigRat& a1, std::size_t n) {
  // Only the terms up to the last non-zero coefficient of qp or rp contribute: a polynomial
  // coefficient makes the recurrence short, and each step costs its length, not k.
  auto nonzero_span = [](std::span<const BigRat> c) {
    std::size_t len = c.size();
    while (len > 0 && c[len - 1].sign() == 0) --len;
    return len;
  };
  const std::size_t span = std::max(nonzero_span(qp), nonzero_span(rp));
  // Each step sums over the non-zero coefficients only: a sparse coefficient (x^100000) costs
  // its terms, not a scan of the span at every step.
  const std::vector<std::size_t> support = nonzero_indices(qp, rp, span);
  RatList a{a0, a1};
  for (std::size_t k = 0; k + 3 <= n; ++k) {
    if (!ode_detail::checkpoint()) break;
    BigRat sum;
    for (const std::size_t i : support) {
      if (i > k) break;
      const BigRat& qi = series_at(qp, i);
      const BigRat& ri = series_at(rp, i);
      if (qi.sign() != 0) sum = rat_add(sum, rat_mul(rat_mul(qi, rat_int(static_cast<std::int64_t>(k + 1 - i))), a[k + 1 - i]));
      if (ri.sign() != 0) sum = rat_add(sum, rat_mul(ri, a[k - i]));
    }
    const BigRat den = rat_int(static_cast<std::int64_t>((k + 2) * (k + 1)));
    a.push_back(rat_neg(rat_div(sum, den)));
  }
  // After a stop the caller discards the list: it is not padded to n (a million zeros more
  // where memory already ran short).
  if (!ode_detail::stop_noted()) a.resize(n);
  return a;
}

struct SeriesLists {
  RatList p;
  RatList q;
  RatList r;
};

std::expected<SeriesSolveResult, SeriesOdeError> solve_ordinary(const SeriesLists& l, ExprId x0, std::size_t n) {
  const std::optional<RatList> qp_ = series_divide(l.q, l.p, n + 2);
  if (!qp_) return series_refused();
  const std::optional<RatList> rp_ = series_divide(l.r, l.p, n + 2);
  if (!rp_) return series_refused();
  const RatList& qp = *qp_;
  const RatList& rp = *rp_;
  SeriesSolveResult out;
  out.kind = SeriesPointKind::Ordinary;
  out.order = n;
  out.x0 = x0;
  for (const auto& [a0, a1] : {std::pair{rat_int(1), rat_int(0)}, std::pair{rat_int(0), rat_int(1)}}) {
    SeriesSolution s;
    s.exponent = rat_int(0);
    s.coeffs = ordinary_coefficients(qp, rp, a0, a1, n);
    if (ode_detail::stop_noted()) return series_stop();
    if (auto c = check_residual(l.p, l.q, l.r, s, n); !c) return std::unexpected(std::move(c.error()));
    out.solutions.push_back(std::move(s));
  }
  return out;
}

// ---------------------------------------------------------------- regular singular points

std::expected<RatList, SeriesOdeError> singular_quotient(std::span<const BigRat> num, std::span<const BigRat> den,
                                                         std::size_t m) {
  const std::optional<std::size_t> k0 = first_nonzero(den);
  if (!k0) return std::unexpected(SeriesOdeError(SeriesKind::ZeroLeadingCoefficient));
  const std::optional<std::size_t> j = first_nonzero(num);
  if (!j) return RatList(m);
  if (*j < *k0) return std::unexpected(SeriesOdeError(SeriesKind::IrregularSingular));
  std::optional<RatList> q = series_divide(num.subspan(std::min(*k0, num.size())), den.subspan(*k0), m);
  if (!q) return series_refused();
  return std::move(*q);
}

BigRat indicial_value(const BigRat& rho, std::int64_t m, const BigRat& p0, const BigRat& q0) {
  const BigRat s = rat_add(rho, rat_int(m));
  return rat_add(rat_add(rat_mul(s, rat_sub(s, rat_int(1))), rat_mul(p0, s)), q0);
}

RatList frobenius_coefficients(std::span<const BigRat> pc, std::span<const BigRat> qc, const BigRat& rho,
                               std::size_t n) {
  const BigRat& p0 = pc[0];
  const BigRat& q0 = qc[0];
  // Terms past the last non-zero coefficient of pc and qc are zero (see ordinary_coefficients).
  std::size_t span = std::max(pc.size(), qc.size());
  while (span > 1 && series_at(pc, span - 1).sign() == 0 && series_at(qc, span - 1).sign() == 0) --span;
  const std::vector<std::size_t> support = nonzero_indices(pc, qc, span);
  RatList a{rat_int(1)};
  for (std::size_t m = 1; m < n; ++m) {
    if (!ode_detail::checkpoint()) break;
    BigRat sum;
    for (const std::size_t k : support) {
      if (k > m) break;
      if (k == 0) continue;
      const BigRat& pk = series_at(pc, k);
      const BigRat& qk = series_at(qc, k);
      const BigRat factor =
          rat_add(rat_mul(rat_add(rho, rat_int(static_cast<std::int64_t>(m) - static_cast<std::int64_t>(k))), pk), qk);
      sum = rat_add(sum, rat_mul(factor, a[m - k]));
    }
    const BigRat f = indicial_value(rho, static_cast<std::int64_t>(m), p0, q0);
    a.push_back(f.sign() == 0 ? BigRat() : rat_neg(rat_div(sum, f)));
  }
  a.resize(n);
  return a;
}

std::expected<SeriesSolution, SeriesOdeError> equal_root_second_solution(std::span<const BigRat> pc,
                                                                         std::span<const BigRat> qc, const BigRat& rho,
                                                                         const RatList& first, std::size_t n) {
  const BigRat& p0 = pc[0];
  const BigRat& q0 = qc[0];
  const RatList a = frobenius_coefficients(pc, qc, rho, n);
  RatList b{BigRat()};
  for (std::size_t i = 1; i < n; ++i) {
    if (!ode_detail::checkpoint()) return series_stop();
    const BigRat f = indicial_value(rho, static_cast<std::int64_t>(i), p0, q0);
    if (f.sign() == 0)
      return std::unexpected(SeriesOdeError(SeriesKind::SecondSolutionDeclined,
                                            fmt::format("indicial obstruction at n={} (equal-root log path)", i)));
    // y2 = y1·log t + t^ρ·Σ b_i t^i: the logarithm contributes (2(ρ + i) − 1 + p0)·a_i + Σ pc_k·a_(i−k).
    const BigRat two_rho_i = rat_mul(rat_int(2), rat_add(rho, rat_int(static_cast<std::int64_t>(i))));
    BigRat big_t = rat_mul(rat_add(rat_sub(two_rho_i, rat_int(1)), p0), a[i]);
    for (std::size_t k = 1; k <= i; ++k) {
      const BigRat& pk = series_at(pc, k);
      const BigRat& qk = series_at(qc, k);
      if (pk.sign() != 0) big_t = rat_add(big_t, rat_mul(pk, a[i - k]));
      const BigRat factor =
          rat_add(rat_mul(rat_add(rho, rat_int(static_cast<std::int64_t>(i) - static_cast<std::int64_t>(k))), pk), qk);
      if (factor.sign() != 0) big_t = rat_add(big_t, rat_mul(factor, b[i - k]));
    }
    b.push_back(rat_neg(rat_div(big_t, f)));
  }
  b.resize(n);
  SeriesSolution s;
  s.exponent = rho;
  s.coeffs = std::move(b);
  s.log_coeff = rat_int(1);
  s.log_reference = std::pair{rho, first};
  return s;
}

// One coefficient of the residual series of y = C·y1·log t + t^ρ2·Σ b_k t^k (the log part only
// when C ≠ 0), computed directly as a convolution.
struct GapContext {
  const SeriesLists& l;
  BigRat rho2;
  BigRat rho1;
  const RatList& first;
  std::size_t shift;  // ρ1 − ρ2
};

BigRat residual_coefficient(const GapContext& g, std::span<const BigRat> b, const BigRat& c, std::size_t m) {
  BigRat sum;
  for (std::size_t i = 0; i <= m; ++i) {
    const std::size_t k = m - i;
    const BigRat& bk = series_at(b, k);
    if (bk.sign() == 0) continue;
    const BigRat kr = rat_add(rat_int(static_cast<std::int64_t>(k)), g.rho2);
    const BigRat& pi = series_at(g.l.p, i);
    const BigRat& tqi = i >= 1 ? series_at(g.l.q, i - 1) : series_at({}, 0);
    const BigRat& t2ri = i >= 2 ? series_at(g.l.r, i - 2) : series_at({}, 0);
    BigRat factor = rat_mul(pi, rat_mul(kr, rat_sub(kr, rat_int(1))));
    factor = rat_add(factor, rat_mul(tqi, kr));
    factor = rat_add(factor, t2ri);
    sum = rat_add(sum, rat_mul(factor, bk));
  }
  if (c.sign() != 0 && m >= g.shift) {
    const std::size_t j = m - g.shift;
    BigRat s;
    for (std::size_t i = 0; i <= j; ++i) {
      const std::size_t k = j - i;
      const BigRat& ak = series_at(g.first, k);
      if (ak.sign() == 0) continue;
      const BigRat u = rat_sub(rat_mul(rat_int(2), rat_add(rat_int(static_cast<std::int64_t>(k)), g.rho1)), rat_int(1));
      const BigRat& pi = series_at(g.l.p, i);
      const BigRat& tqi = i >= 1 ? series_at(g.l.q, i - 1) : series_at({}, 0);
      s = rat_add(s, rat_mul(rat_add(rat_mul(pi, u), tqi), ak));
    }
    sum = rat_add(sum, rat_mul(c, s));
  }
  return sum;
}

std::expected<SeriesSolution, SeriesOdeError> integer_gap_second_solution(const SeriesLists& l, const BigRat& rho1,
                                                                          const BigRat& rho2, const RatList& first,
                                                                          std::size_t n) {
  const std::optional<std::size_t> k0 = first_nonzero(l.p);
  if (!k0) return std::unexpected(SeriesOdeError(SeriesKind::ZeroLeadingCoefficient));
  const BigRat gap = rat_sub(rho1, rho2);
  const BigInt gap_num = gap.numerator();
  const std::size_t shift = gap_num.fits_i64() && gap_num.sign() >= 0 ? static_cast<std::size_t>(gap_num.to_i64()) : 0;
  const GapContext g{l, rho2, rho1, first, shift};
  RatList b(n);
  b[0] = rat_int(1);
  BigRat c;
  for (std::size_t big_g = 1; big_g < n; ++big_g) {
    if (!ode_detail::checkpoint()) return series_stop();
    // The unknown b_G first enters, linearly, the residual coefficient k0 + G.
    b[big_g] = BigRat();
    const BigRat e0 = residual_coefficient(g, b, c, *k0 + big_g);
    b[big_g] = rat_int(1);
    const BigRat e1 = residual_coefficient(g, b, c, *k0 + big_g);
    b[big_g] = BigRat();
    if (!(e1 == e0)) {
      b[big_g] = rat_neg(rat_div(e0, rat_sub(e1, e0)));
      continue;
    }
    // Resonance (F(ρ2 + G) = 0): the log coefficient C is fixed here instead.
    const BigRat c0 = residual_coefficient(g, b, BigRat(), *k0 + big_g);
    const BigRat c1 = residual_coefficient(g, b, rat_int(1), *k0 + big_g);
    if (c1 == c0)
      return std::unexpected(SeriesOdeError(
          SeriesKind::SecondSolutionDeclined,
          fmt::format("indicial obstruction at bracket index {} cannot be resolved by a log term", big_g)));
    c = rat_neg(rat_div(c0, rat_sub(c1, c0)));
  }
  SeriesSolution s;
  s.exponent = rho2;
  s.coeffs = std::move(b);
  if (c.sign() != 0) {
    s.log_coeff = c;
    s.log_reference = std::pair{rho1, first};
  }
  return s;
}

std::optional<BigRat> rational_sqrt(const BigRat& d) {
  BigInt num = d.numerator();
  BigInt den = d.denominator();
  if (!mpz_perfect_square_p(num.get()) || !mpz_perfect_square_p(den.get())) return std::nullopt;
  BigInt sn;
  BigInt sd;
  mpz_sqrt(sn.get(), num.get());
  mpz_sqrt(sd.get(), den.get());
  return BigRat(sn, sd);
}

std::expected<SeriesSolveResult, SeriesOdeError> solve_regular_singular(const SeriesLists& l, ExprId x0,
                                                                        std::size_t n) {
  const RatList tq = series_shifted(l.q, 1);
  const RatList t2r = series_shifted(l.r, 2);
  auto pc = singular_quotient(tq, l.p, n + 2);
  if (!pc) return std::unexpected(std::move(pc.error()));
  auto qc = singular_quotient(t2r, l.p, n + 2);
  if (!qc) return std::unexpected(std::move(qc.error()));
  const BigRat& p0 = (*pc)[0];
  const BigRat& q0 = (*qc)[0];
  // The indicial equation ρ² + (p0 − 1)·ρ + q0 = 0.
  const BigRat b = rat_sub(p0, rat_int(1));
  const BigRat disc = rat_sub(rat_mul(b, b), rat_mul(rat_int(4), q0));
  BigRat s;
  if (disc.sign() < 0) return std::unexpected(SeriesOdeError(SeriesKind::IrrationalIndicialRoots));
  if (disc.sign() > 0) {
    std::optional<BigRat> root = rational_sqrt(disc);
    if (!root) return std::unexpected(SeriesOdeError(SeriesKind::IrrationalIndicialRoots));
    s = *root;
  }
  const BigRat half = BigRat::from_i64(1, 2);
  const BigRat rho_plus = rat_mul(half, rat_add(rat_neg(b), s));
  const BigRat rho_minus = rat_mul(half, rat_sub(rat_neg(b), s));
  const bool plus_first = compare(rho_plus, rho_minus) >= 0;
  const BigRat rho1 = plus_first ? rho_plus : rho_minus;
  const BigRat rho2 = plus_first ? rho_minus : rho_plus;

  SeriesSolveResult out;
  out.kind = SeriesPointKind::RegularSingular;
  out.order = n;
  out.x0 = x0;
  SeriesSolution first;
  first.exponent = rho1;
  first.coeffs = frobenius_coefficients(*pc, *qc, rho1, n);
  if (ode_detail::stop_noted()) return series_stop();
  if (auto c = check_residual(l.p, l.q, l.r, first, n); !c) return std::unexpected(std::move(c.error()));
  const RatList a = first.coeffs;
  out.solutions.push_back(std::move(first));

  const BigRat delta = rat_sub(rho1, rho2);
  std::expected<SeriesSolution, SeriesOdeError> second = std::unexpected(SeriesOdeError(SeriesKind::SecondSolutionDeclined));
  if (!delta.is_integer()) {
    SeriesSolution s2;
    s2.exponent = rho2;
    s2.coeffs = frobenius_coefficients(*pc, *qc, rho2, n);
    second = std::move(s2);
  } else if (delta.sign() == 0) {
    second = equal_root_second_solution(*pc, *qc, rho1, a, n);
  } else {
    second = integer_gap_second_solution(l, rho1, rho2, a, n);
  }
  if (ode_detail::stop_noted()) return series_stop();
  // A declined second solution is dropped: the first is returned alone.
  if (!second) return out;
  if (auto c = check_residual(l.p, l.q, l.r, *second, n); !c) return std::unexpected(std::move(c.error()));
  out.solutions.push_back(std::move(*second));
  return out;
}

// The first `count` Taylor coefficients of a series of the expression.
std::expected<RatList, SeriesOdeError> taylor_coefficients(const Fps& f, std::size_t count) {
  RatList c = f.coeffs(count);
  if (std::optional<BudgetError> parked = take_pending_budget_error()) {
    ode_detail::note_stop(*parked);
    return series_stop();
  }
  if (!ode_detail::checkpoint()) return series_stop();
  if (std::optional<FpsError> e = f.failure()) return std::unexpected(SeriesOdeError(SeriesKind::NotAnalytic, e->message()));
  return c;
}

std::expected<SeriesSolveResult, SeriesOdeError> series_solve_impl(const ExprPool& pool, ExprId x, ExprId p, ExprId q,
                                                                   ExprId r, ExprId x0, std::uint64_t order) {
  const std::uint64_t n64 = std::max<std::uint64_t>(order, 2);
  // n + 8 Taylor coefficients of three series and O(n²) work: a size beyond the allocation
  // limits is refused before anything is computed.
  const std::uint64_t entries = n64 > UINT64_MAX - 8 ? n64 : n64 + 8;
  if (auto grow = check_list_growth(entries, 3 * 64); !grow) return std::unexpected(SeriesOdeError::stopped(grow.error()));
  const std::size_t n = static_cast<std::size_t>(n64);
  const ExprId t = pool.intern_symbol("·t_series·", Domain::Real, true);
  const ExprId shifted = add(pool, {x0, t});
  SubsMap to_local;
  to_local.emplace(x, shifted);
  std::array<ExprId, 3> local{};
  const std::array<ExprId, 3> given{p, q, r};
  for (std::size_t i = 0; i < 3; ++i) {
    auto s = subs(pool, given[i], to_local);
    if (!s) return std::unexpected(SeriesOdeError::stopped(BudgetError(s.error())));
    local[i] = *s;
  }
  pending_budget_error_slot().reset();
  std::vector<Fps> series;
  std::array<RatList, 3> lists;
  for (std::size_t i = 0; i < 3; ++i) {
    auto f = Fps::from_expr(pool, local[i], t);
    if (!f) {
      if (std::optional<BudgetError> parked = take_pending_budget_error()) {
        ode_detail::note_stop(*parked);
        return series_stop();
      }
      return std::unexpected(SeriesOdeError(SeriesKind::NotAnalytic, f.error().message()));
    }
    auto c = taylor_coefficients(*f, n + 8);
    if (!c) return std::unexpected(std::move(c.error()));
    lists[i] = std::move(*c);
    series.push_back(std::move(*f));
  }
  const std::optional<std::size_t> k0 = first_nonzero(lists[0]);
  if (!k0) return std::unexpected(SeriesOdeError(SeriesKind::ZeroLeadingCoefficient));
  if (*k0 > 0) {
    // Every quotient and residual order then reads k0 coefficients further.
    for (std::size_t i = 0; i < 3; ++i) {
      auto c = taylor_coefficients(series[i], n + 8 + *k0);
      if (!c) return std::unexpected(std::move(c.error()));
      lists[i] = std::move(*c);
    }
  }
  const SeriesLists l{std::move(lists[0]), std::move(lists[1]), std::move(lists[2])};
  if (*k0 == 0) return solve_ordinary(l, x0, n);
  return solve_regular_singular(l, x0, n);
}

}  // namespace

std::expected<SeriesSolveResult, SeriesOdeError> series_solve(const ExprPool& pool, ExprId x, ExprId p, ExprId q,
                                                              ExprId r, ExprId x0, std::uint64_t order) {
  ode_detail::StopScope scope;
  // The Taylor coefficients of p, q and r come from the series engine, whose loops then check
  // memory as well; a refusal there is noted by the next checkpoint.
  // The setting is given back however the work ends (a budget stop unwinds it).
  struct MemoryCheckScope {
    const bool saved = series_checks_frame_memory();
    MemoryCheckScope() { set_series_checks_frame_memory(true); }
    ~MemoryCheckScope() { set_series_checks_frame_memory(saved); }
  };
  auto result = [&] {
    MemoryCheckScope memory_check;
    return series_solve_impl(pool, x, p, q, r, x0, order);
  }();
  if (std::optional<BudgetError> stop = scope.finish()) return std::unexpected(SeriesOdeError::stopped(*stop));
  return result;
}

}  // namespace talvoro
