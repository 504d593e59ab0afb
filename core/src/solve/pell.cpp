// Pell-type equations lead·X² − D·Y² = N.
//
// After the common factors are removed the leading coefficient must be 1. The fundamental
// solution (x₁, y₁) of X² − D·Y² = 1 is the first convergent h/k of the continued fraction of √D
// with h² − D·k² = 1. For N ≠ 1 a particular solution comes from the convergents or from a
// search over y. Nagell's theorem bounds that search: every class of solutions of X² − D·Y² = N
// has a member with 0 ≤ y ≤ y₁·√(N / (2(x₁ + 1))) for N > 0 and y₁·√(|N| / (2(x₁ − 1))) for
// N < 0, so a search through the bound that finds nothing proves that there is no solution.
#include <gmp.h>

#include <algorithm>
#include <utility>

#include "groebner/stop.hpp"
#include "kernel/pool.hpp"
#include "solve/diophantine.hpp"

namespace talvoro {

namespace {

constexpr std::uint64_t kPellConvergents = 500000;
constexpr unsigned long kPellSearchLimit = 2000000;

std::unexpected<DiophantineError> pell_fail(DiophantineError::Variant v) { return std::unexpected(DiophantineError(std::move(v))); }

// The smallest y in 0 … limit with N + D·y² a square x² (x ≥ 0).
std::expected<std::optional<std::pair<BigInt, BigInt>>, BudgetError> pell_particular_search(const BigInt& d,
                                                                                           const BigInt& n,
                                                                                           unsigned long limit) {
  BigInt v, x, y;
  for (unsigned long k = 0; k <= limit; ++k) {
    if (k % 1024 == 0)
      if (auto stop = gb_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    mpz_set_ui(y.get(), k);
    mpz_mul(v.get(), y.get(), y.get());
    mpz_mul(v.get(), v.get(), d.get());
    mpz_add(v.get(), v.get(), n.get());
    if (v.sign() < 0 || !mpz_perfect_square_p(v.get())) continue;
    mpz_sqrt(x.get(), v.get());
    return std::optional<std::pair<BigInt, BigInt>>(std::pair(x, y));
  }
  return std::optional<std::pair<BigInt, BigInt>>();
}

// ⌊y₁·√(|N| / (2(x₁ ± 1)))⌋, the sign + for N > 0 and − for N < 0.
BigInt pell_nagell_bound(const BigInt& x1, const BigInt& y1, const BigInt& n) {
  BigInt num, den, q;
  mpz_mul(num.get(), y1.get(), y1.get());
  mpz_abs(q.get(), n.get());
  mpz_mul(num.get(), num.get(), q.get());
  if (n.sign() > 0)
    mpz_add_ui(den.get(), x1.get(), 1);
  else
    mpz_sub_ui(den.get(), x1.get(), 1);
  mpz_mul_2exp(den.get(), den.get(), 1);
  mpz_fdiv_q(q.get(), num.get(), den.get());
  mpz_sqrt(q.get(), q.get());
  return q;
}

}  // namespace

std::expected<std::optional<std::pair<BigInt, BigInt>>, BudgetError> pell_convergent_search(const BigInt& d,
                                                                                            const BigInt& target) {
  if (d.sign() <= 0 || mpz_perfect_square_p(d.get())) return std::optional<std::pair<BigInt, BigInt>>();
  BigInt a0;
  mpz_sqrt(a0.get(), d.get());
  BigInt m(0L), den(1L), a = a0, h_prev(1L), h = a0, k_prev(0L), k(1L), t, u;
  // h_i² − D·k_i² = (−1)^(i+1)·den_(i+1), and the denominators of the expansion of √D repeat with
  // its period ℓ, so the values of two periods are all the values there are: a target not met
  // by then is never met. (The numbers h and k grow exponentially; looking further only costs.)
  std::uint64_t limit = kPellConvergents;
  {
    BigInt pm(0L), pd(1L), pa = a0, twice_a0;
    mpz_mul_2exp(twice_a0.get(), a0.get(), 1);
    for (std::uint64_t len = 1; len <= kPellConvergents; ++len) {
      if (len % 1024 == 0)
        if (auto stop = gb_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
      mpz_mul(t.get(), pd.get(), pa.get());
      mpz_sub(pm.get(), t.get(), pm.get());
      mpz_mul(t.get(), pm.get(), pm.get());
      mpz_sub(t.get(), d.get(), t.get());
      mpz_divexact(pd.get(), t.get(), pd.get());
      mpz_add(t.get(), a0.get(), pm.get());
      mpz_fdiv_q(pa.get(), t.get(), pd.get());
      if (pa == twice_a0) {
        limit = std::min<std::uint64_t>(kPellConvergents, 2 * len + 2);
        break;
      }
    }
  }
  for (std::uint64_t i = 0; i < limit; ++i) {
    if (auto stop = gb_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    mpz_mul(t.get(), h.get(), h.get());
    mpz_mul(u.get(), k.get(), k.get());
    mpz_mul(u.get(), u.get(), d.get());
    mpz_sub(t.get(), t.get(), u.get());
    if (t == target) return std::optional<std::pair<BigInt, BigInt>>(std::pair(h, k));
    // m ← den·a − m; den ← (D − m²)/den; a ← ⌊(a0 + m)/den⌋
    mpz_mul(t.get(), den.get(), a.get());
    mpz_sub(m.get(), t.get(), m.get());
    mpz_mul(t.get(), m.get(), m.get());
    mpz_sub(t.get(), d.get(), t.get());
    if (den.is_zero() || !mpz_divisible_p(t.get(), den.get())) return std::optional<std::pair<BigInt, BigInt>>();
    mpz_divexact(den.get(), t.get(), den.get());
    if (den.is_zero()) return std::optional<std::pair<BigInt, BigInt>>();
    mpz_add(t.get(), a0.get(), m.get());
    mpz_fdiv_q(a.get(), t.get(), den.get());
    mpz_mul(t.get(), a.get(), h.get());
    mpz_add(t.get(), t.get(), h_prev.get());
    h_prev = std::move(h);
    h = t;
    mpz_mul(t.get(), a.get(), k.get());
    mpz_add(t.get(), t.get(), k_prev.get());
    k_prev = std::move(k);
    k = t;
  }
  return std::optional<std::pair<BigInt, BigInt>>();
}

DiophantineOutcome solve_pell_type(const ExprPool& pool, const BigInt& lead, const BigInt& d, const BigInt& n) {
  BigInt abs_n;
  mpz_abs(abs_n.get(), n.get());
  const BigInt g = gcd3(lead, d, abs_n);
  BigInt lead1, d1, n1, g2;
  mpz_divexact(lead1.get(), lead.get(), g.get());
  mpz_divexact(d1.get(), d.get(), g.get());
  mpz_divexact(n1.get(), n.get(), g.get());
  mpz_gcd(g2.get(), lead1.get(), d1.get());
  if (!mpz_divisible_p(n1.get(), g2.get())) return DiophantineResult{DiophantineResult::NoSolution{}};
  BigInt lead2, d2, n2;
  mpz_divexact(lead2.get(), lead1.get(), g2.get());
  mpz_divexact(d2.get(), d1.get(), g2.get());
  mpz_divexact(n2.get(), n1.get(), g2.get());
  if (mpz_cmp_ui(lead2.get(), 1) != 0)
    return pell_fail(DiophantineError::UnsupportedShape{
        "Pell-type equation must reduce to x² - D·y² = N (leading x² coefficient 1 after gcd)"});
  auto unit = pell_convergent_search(d2, BigInt(1L));
  if (!unit) return pell_fail(DiophantineError::Stopped{unit.error()});
  if (!*unit) return pell_fail(DiophantineError::UnsupportedShape{"no fundamental unit (D may be a perfect square)"});
  auto id = [&](const BigInt& v) { return pool.intern_integer(v.get()); };
  const auto& [ux, uy] = **unit;
  if (mpz_cmp_ui(n2.get(), 1) == 0) return DiophantineResult{DiophantineResult::PellFundamental{id(d2), id(ux), id(uy)}};

  auto particular = pell_convergent_search(d2, n2);
  if (!particular) return pell_fail(DiophantineError::Stopped{particular.error()});
  if (!*particular) {
    const BigInt bound = pell_nagell_bound(ux, uy, n2);
    const bool within = mpz_cmp_ui(bound.get(), kPellSearchLimit) <= 0;
    auto found = pell_particular_search(d2, n2, within ? mpz_get_ui(bound.get()) : kPellSearchLimit);
    if (!found) return pell_fail(DiophantineError::Stopped{found.error()});
    if (!*found) {
      // Through Nagell's bound the search is a proof; short of it, only a search limit.
      if (within) return pell_fail(DiophantineError::NoIntegerSolution{});
      return pell_fail(DiophantineError::UnsupportedShape{
          "search limit: no particular solution with y ≤ 2000000, and Nagell's bound on the smallest one is y ≤ " +
          bound.to_decimal()});
    }
    particular = std::move(found);
  }
  const auto& [x0, y0] = **particular;
  return DiophantineResult{DiophantineResult::PellGeneralized{id(d2), id(n2), id(x0), id(y0), id(ux), id(uy)}};
}

}  // namespace talvoro
