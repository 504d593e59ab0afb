#include "ffield/mumford_modp.hpp"

#include <algorithm>
#include <cmath>

#include "budget/cancel.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

std::uint64_t fpm_mul(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) % p);
}
std::uint64_t fpm_add(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  const std::uint64_t s = a + b;
  return (s < a || s >= p) ? s - p : s;
}
std::uint64_t fpm_sub(std::uint64_t a, std::uint64_t b, std::uint64_t p) { return a >= b ? a - b : a + (p - b); }

FpPoly fpm_norm(FpPoly a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
  return a;
}

std::int64_t fpm_deg(const FpPoly& a) { return static_cast<std::int64_t>(a.size()) - 1; }

FpPoly fpm_add_poly(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly out(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = fpm_add(i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0, p);
  return fpm_norm(std::move(out));
}

FpPoly fpm_sub_poly(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly out(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = fpm_sub(i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0, p);
  return fpm_norm(std::move(out));
}

FpPoly fpm_neg_poly(const FpPoly& a, std::uint64_t p) {
  FpPoly out = a;
  for (auto& c : out) c = c == 0 ? 0 : p - c;
  return fpm_norm(std::move(out));
}

FpPoly fpm_scale(const FpPoly& a, std::uint64_t c, std::uint64_t p) {
  FpPoly out = a;
  for (auto& x : out) x = fpm_mul(x, c, p);
  return fpm_norm(std::move(out));
}

FpPoly fpm_rem(const FpPoly& a, const FpPoly& b, std::uint64_t p) { return fp_poly_divrem(a, b, p).second; }
FpPoly fpm_quo(const FpPoly& a, const FpPoly& b, std::uint64_t p) { return fp_poly_divrem(a, b, p).first; }

std::uint64_t fpm_valuation(std::uint64_t n, std::uint64_t l) {
  std::uint64_t v = 0;
  while (n != 0 && n % l == 0) {
    n /= l;
    ++v;
  }
  return v;
}

}  // namespace

std::optional<std::uint64_t> rational_mod_p(const BigRat& q, std::uint64_t p) {
  const std::uint64_t den = mpz_fdiv_ui(mpq_denref(q.get()), p);
  if (den == 0) return std::nullopt;
  const std::uint64_t num = mpz_fdiv_ui(mpq_numref(q.get()), p);
  return fpm_mul(num, fp_inv(den, p), p);
}

std::optional<FpPoly> qpoly_mod_p(const RatUniPoly& a, std::uint64_t p) {
  FpPoly out;
  out.reserve(a.size());
  for (const BigRat& c : a) {
    auto r = rational_mod_p(c, p);
    if (!r) return std::nullopt;
    out.push_back(*r);
  }
  return fpm_norm(std::move(out));
}

FpPoly fp_poly_mul(const FpPoly& a0, const FpPoly& b0, std::uint64_t p) {
  const FpPoly a = fpm_norm(a0), b = fpm_norm(b0);
  if (a.empty() || b.empty()) return {};
  FpPoly out(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = fpm_add(out[i + j], fpm_mul(a[i], b[j], p), p);
  }
  return fpm_norm(std::move(out));
}

FpPoly fp_poly_derivative(const FpPoly& a, std::uint64_t p) {
  if (a.size() < 2) return {};
  FpPoly out(a.size() - 1);
  for (std::size_t i = 1; i < a.size(); ++i) out[i - 1] = fpm_mul(i % p, a[i], p);
  return fpm_norm(std::move(out));
}

std::pair<FpPoly, FpPoly> fp_poly_divrem(const FpPoly& a, const FpPoly& b0, std::uint64_t p) {
  const FpPoly b = fpm_norm(b0);
  if (b.empty()) fatal("fp_poly_divrem: division by the zero polynomial");
  const std::uint64_t inv = fp_inv(b.back(), p);
  FpPoly r = fpm_norm(a);
  if (fpm_deg(r) < fpm_deg(b)) return {FpPoly{}, std::move(r)};
  FpPoly q(static_cast<std::size_t>(fpm_deg(r) - fpm_deg(b) + 1), 0);
  while (!r.empty() && fpm_deg(r) >= fpm_deg(b)) {
    const std::uint64_t t = fpm_mul(r.back(), inv, p);
    const std::size_t shift = static_cast<std::size_t>(fpm_deg(r) - fpm_deg(b));
    q[shift] = t;
    for (std::size_t j = 0; j < b.size(); ++j) r[shift + j] = fpm_sub(r[shift + j], fpm_mul(t, b[j], p), p);
    r = fpm_norm(std::move(r));
  }
  return {fpm_norm(std::move(q)), std::move(r)};
}

std::pair<FpPoly, std::uint64_t> fp_poly_monic_lc(const FpPoly& a0, std::uint64_t p) {
  FpPoly a = fpm_norm(a0);
  if (a.empty()) return {FpPoly{}, 0};
  const std::uint64_t lc = a.back();
  return {fpm_scale(a, fp_inv(lc, p), p), lc};
}

FpPoly fp_poly_gcd_by_divrem(const FpPoly& a0, const FpPoly& b0, std::uint64_t p) {
  FpPoly a = fpm_norm(a0), b = fpm_norm(b0);
  while (!b.empty()) {
    FpPoly r = fpm_rem(a, b, p);
    a = std::move(b);
    b = std::move(r);
  }
  return fp_poly_monic_lc(a, p).first;
}

FpXgcd fp_poly_xgcd(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly r0 = fpm_norm(a), r1 = fpm_norm(b);
  FpPoly s0{1}, s1, t0, t1{1};
  while (!r1.empty()) {
    auto [q, r2] = fp_poly_divrem(r0, r1, p);
    FpPoly s2 = fpm_sub_poly(s0, fp_poly_mul(q, s1, p), p);
    FpPoly t2 = fpm_sub_poly(t0, fp_poly_mul(q, t1, p), p);
    r0 = std::move(r1);
    r1 = std::move(r2);
    s0 = std::move(s1);
    s1 = std::move(s2);
    t0 = std::move(t1);
    t1 = std::move(t2);
  }
  auto [g, lc] = fp_poly_monic_lc(r0, p);
  if (lc == 0) return {};
  const std::uint64_t inv = fp_inv(lc, p);
  return FpXgcd{std::move(g), fpm_scale(fpm_norm(s0), inv, p), fpm_scale(fpm_norm(t0), inv, p)};
}

FpMumford fp_mumford_of_point(std::uint64_t p, std::uint64_t x, std::uint64_t y) {
  return FpMumford{FpPoly{x == 0 ? 0 : p - x, 1}, y == 0 ? FpPoly{} : FpPoly{y}};
}

FpMumford cantor_add_mod_p(const FpCurve& c, const FpMumford& d1, const FpMumford& d2) {
  const std::uint64_t p = c.p;
  const FpXgcd x1 = fp_poly_xgcd(d1.u, d2.u, p);
  const FpPoly w = fpm_add_poly(d1.v, d2.v, p);
  const FpXgcd x2 = fp_poly_xgcd(x1.g, w, p);
  const FpPoly& d = x2.g;
  const FpPoly s1 = fp_poly_mul(x2.s, x1.s, p), s2 = fp_poly_mul(x2.s, x1.t, p);
  const FpPoly& s3 = x2.t;
  FpPoly u = fp_poly_monic_lc(fpm_quo(fp_poly_mul(d1.u, d2.u, p), fp_poly_mul(d, d, p), p), p).first;
  FpPoly n = fpm_add_poly(fp_poly_mul(fp_poly_mul(s1, d1.u, p), d2.v, p), fp_poly_mul(fp_poly_mul(s2, d2.u, p), d1.v, p), p);
  n = fpm_add_poly(n, fp_poly_mul(s3, fpm_add_poly(fp_poly_mul(d1.v, d2.v, p), c.f, p), p), p);
  const FpPoly n2 = fpm_quo(n, d, p);
  FpPoly v = fpm_deg(u) == 0 ? FpPoly{} : fpm_rem(n2, u, p);
  while (!u.empty() && fpm_deg(u) > static_cast<std::int64_t>(c.genus)) {
    FpPoly u2 = fp_poly_monic_lc(fpm_quo(fpm_sub_poly(c.f, fp_poly_mul(v, v, p), p), u, p), p).first;
    FpPoly w2 = fpm_neg_poly(v, p);
    FpPoly v2 = fpm_deg(u2) <= 0 ? FpPoly{} : fpm_rem(w2, u2, p);
    u = std::move(u2);
    v = std::move(v2);
  }
  u = fp_poly_monic_lc(u, p).first;
  v = fpm_deg(u) <= 0 ? FpPoly{} : fpm_rem(v, u, p);
  return FpMumford{std::move(u), std::move(v)};
}

FpMumford fp_mumford_mul(const FpCurve& c, std::uint64_t n, const FpMumford& d) {
  FpMumford r{FpPoly{1}, FpPoly{}};
  FpMumford b = d;
  while (n > 0) {
    if (n & 1) r = cantor_add_mod_p(c, r, b);
    b = cantor_add_mod_p(c, b, b);
    n >>= 1;
  }
  return r;
}

FpMumford fp_mumford_negate(std::uint64_t p, const FpMumford& d) {
  FpPoly w = fpm_neg_poly(d.v, p);
  if (!w.empty()) w = fpm_rem(w, d.u, p);
  return FpMumford{d.u, std::move(w)};
}

std::expected<LocalOrder, BudgetError> class_order_mod_p(const FpCurve& c, const FpMumford& d) {
  if (fpm_deg(fpm_norm(d.u)) == 0) return LocalOrder{true, 1};
  // Hasse–Weil: #J(F_p) <= (√p + 1)^(2g).
  const double bound = std::ceil(std::pow(std::sqrt(static_cast<double>(c.p)) + 1.0, 2.0 * static_cast<double>(c.genus)));
  constexpr double kTwo64 = 18446744073709551616.0;
  const std::uint64_t limit =
      bound < kTwo64 ? static_cast<std::uint64_t>(bound) + 4 : std::uint64_t{1} << 26;
  FpMumford r = d;
  for (std::uint64_t i = 1;; ++i) {
    if (!r.u.empty() && fpm_deg(fpm_norm(r.u)) == 0) return LocalOrder{true, i};
    if (i >= limit) return LocalOrder{false, 0};
    if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
    if (auto ok = budget_tick(); !ok) return std::unexpected(BudgetError(ok.error()));
    r = cantor_add_mod_p(c, r, d);
  }
}

std::optional<std::uint64_t> reconstruct_order(std::span<const std::pair<std::uint64_t, std::uint64_t>> local) {
  std::vector<std::uint64_t> primes;
  for (const auto& [p, n] : local) {
    std::uint64_t m = n;
    for (std::uint64_t l = 2; m > 1 && l <= m / l; ++l) {
      if (m % l != 0) continue;
      if (std::find(primes.begin(), primes.end(), l) == primes.end()) primes.push_back(l);
      while (m % l == 0) m /= l;
    }
    if (m > 1 && std::find(primes.begin(), primes.end(), m) == primes.end()) primes.push_back(m);
  }
  std::uint64_t result = 1;
  for (const std::uint64_t l : primes) {
    std::optional<std::uint64_t> common;
    for (const auto& [p, n] : local) {
      if (p == l) continue;
      const std::uint64_t v = fpm_valuation(n, l);
      if (common && *common != v) return std::nullopt;
      common = v;
    }
    if (!common) continue;  // seen only at p = ℓ: contributes nothing
    for (const auto& [p, n] : local)
      if (p == l && fpm_valuation(n, l) > *common) return std::nullopt;
    for (std::uint64_t i = 0; i < *common; ++i)
      if (__builtin_mul_overflow(result, l, &result)) return std::nullopt;
  }
  return result;
}

}  // namespace talvoro
