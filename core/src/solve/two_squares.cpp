// x² + y² = n over the integers.
//
// n = x² + y² means n = N(x + iy) in the Gaussian integers. A prime p ≡ 1 mod 4 splits as
// p = π·π̄ (π found by Cornacchia's method from a square root of −1 mod p), 2 = −i(1 + i)², and a
// prime ≡ 3 mod 4 stays prime, so it must divide n to an even power. Every Gaussian integer of
// norm n is then a unit times a product that takes, for each p^k with p ≡ 1 mod 4, one of
// π^j·π̄^(k−j) (j = 0 … k): this lists every integer point. When n cannot be factored completely
// (Pollard's rho fails on a composite) the points come from an exhaustive search.
#include <gmp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "groebner/stop.hpp"
#include "kernel/pool.hpp"
#include "solve/diophantine.hpp"

namespace talvoro {

namespace {

using GaussianPair = std::pair<BigInt, BigInt>;

struct SquareFactor {
  BigInt p;
  std::uint32_t k = 0;
  bool prime = true;  // false for a composite that Pollard's rho could not split
};

constexpr std::uint64_t kMaxTwoSquarePoints = 1000000;
constexpr std::size_t kMaxTwoSquareBits = 4000;

std::unexpected<DiophantineError> squares_stopped(const BudgetError& e) {
  return std::unexpected(DiophantineError(DiophantineError::Stopped{e}));
}

GaussianPair gaussian_pair_mul(const GaussianPair& a, const GaussianPair& b) {
  GaussianPair out;
  BigInt t;
  mpz_mul(out.first.get(), a.first.get(), b.first.get());
  mpz_mul(t.get(), a.second.get(), b.second.get());
  mpz_sub(out.first.get(), out.first.get(), t.get());
  mpz_mul(out.second.get(), a.first.get(), b.second.get());
  mpz_mul(t.get(), a.second.get(), b.first.get());
  mpz_add(out.second.get(), out.second.get(), t.get());
  return out;
}

GaussianPair gaussian_pair_one() { return {BigInt(1L), BigInt(0L)}; }

// a^((p − 1)/2) mod p: 1, −1 (as p − 1), or 0 for anything else.
int euler_criterion(const BigInt& a, const BigInt& p) {
  BigInt e, r, pm1;
  mpz_sub_ui(pm1.get(), p.get(), 1);
  mpz_fdiv_q_2exp(e.get(), pm1.get(), 1);
  mpz_powm(r.get(), a.get(), e.get(), p.get());
  if (mpz_cmp_ui(r.get(), 1) == 0) return 1;
  if (mpz_cmp(r.get(), pm1.get()) == 0) return -1;
  return 0;
}

// One split r = d·(r/d) by Pollard's rho with f(x) = x² + c, Floyd's cycle detection, for the
// constants c = 1 … 16; nothing when every constant ends at d = r.
std::expected<std::optional<BigInt>, BudgetError> squares_rho(const BigInt& r) {
  BigInt x, y, d, diff;
  for (unsigned long c = 1; c <= 16; ++c) {
    mpz_set_ui(x.get(), 2);
    mpz_set_ui(y.get(), 2);
    mpz_set_ui(d.get(), 1);
    while (mpz_cmp_ui(d.get(), 1) == 0) {
      if (auto stop = gb_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
      mpz_mul(x.get(), x.get(), x.get());
      mpz_add_ui(x.get(), x.get(), c);
      mpz_mod(x.get(), x.get(), r.get());
      for (int i = 0; i < 2; ++i) {
        mpz_mul(y.get(), y.get(), y.get());
        mpz_add_ui(y.get(), y.get(), c);
        mpz_mod(y.get(), y.get(), r.get());
      }
      mpz_sub(diff.get(), x.get(), y.get());
      mpz_abs(diff.get(), diff.get());
      mpz_gcd(d.get(), diff.get(), r.get());
    }
    if (mpz_cmp(d.get(), r.get()) != 0) return std::optional<BigInt>(d);
  }
  return std::optional<BigInt>();
}

// The factors of an odd m ≥ 1: trial division by the primes up to 37, then a work stack split
// by Pollard's rho; ascending, grouped with their multiplicities.
std::expected<std::vector<SquareFactor>, BudgetError> squares_factor(BigInt m) {
  static constexpr std::array<unsigned long, 12> kSmall = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  std::vector<SquareFactor> out;
  for (unsigned long p : kSmall) {
    if (mpz_cmp_ui(m.get(), 2) < 0) break;
    std::uint32_t k = 0;
    while (mpz_divisible_ui_p(m.get(), p)) {
      mpz_divexact_ui(m.get(), m.get(), p);
      ++k;
    }
    if (k > 0) out.push_back(SquareFactor{BigInt(static_cast<long>(p)), k, true});
  }
  std::vector<std::pair<BigInt, bool>> found;
  std::vector<BigInt> stack;
  if (mpz_cmp_ui(m.get(), 1) > 0) stack.push_back(m);
  while (!stack.empty()) {
    BigInt r = std::move(stack.back());
    stack.pop_back();
    if (mpz_cmp_ui(r.get(), 1) <= 0) continue;
    if (is_probable_prime(r)) {
      found.emplace_back(std::move(r), true);
      continue;
    }
    auto d = squares_rho(r);
    if (!d) return std::unexpected(std::move(d.error()));
    if (!*d) {
      found.emplace_back(std::move(r), false);
      continue;
    }
    BigInt q;
    mpz_divexact(q.get(), r.get(), (*d)->get());
    stack.push_back(std::move(**d));
    stack.push_back(std::move(q));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
  const std::size_t trial = out.size();
  for (auto& [p, prime] : found) {
    if (out.size() > trial && out.back().p == p) {
      ++out.back().k;
      continue;
    }
    out.push_back(SquareFactor{std::move(p), 1, prime});
  }
  return out;
}

// π = (a, b) with a² + b² = p for p ≡ 1 mod 4, by Cornacchia's method from a square root of −1
// modulo p (Tonelli–Shanks); nothing when a step fails (p is then an unsplit composite).
std::expected<std::optional<GaussianPair>, BudgetError> squares_cornacchia(const BigInt& p) {
  BigInt a;
  mpz_sub_ui(a.get(), p.get(), 1);
  if (euler_criterion(a, p) != 1) return std::optional<GaussianPair>();
  BigInt w(2L);
  for (; compare(w, p) < 0; mpz_add_ui(w.get(), w.get(), 1)) {
    if (auto stop = gb_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    if (euler_criterion(w, p) == -1) break;
  }
  if (compare(w, p) >= 0) return std::optional<GaussianPair>();
  // Tonelli–Shanks: p − 1 = q·2^s.
  BigInt q = a;
  std::uint64_t s = mpz_scan1(q.get(), 0);
  mpz_fdiv_q_2exp(q.get(), q.get(), s);
  BigInt c, x, t, e, b;
  mpz_powm(c.get(), w.get(), q.get(), p.get());
  mpz_add_ui(e.get(), q.get(), 1);
  mpz_fdiv_q_2exp(e.get(), e.get(), 1);
  mpz_powm(x.get(), a.get(), e.get(), p.get());
  mpz_powm(t.get(), a.get(), q.get(), p.get());
  while (mpz_cmp_ui(t.get(), 1) != 0) {
    if (auto stop = gb_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    std::uint64_t i = 0;
    BigInt tt = t;
    while (mpz_cmp_ui(tt.get(), 1) != 0 && i < s) {
      mpz_mul(tt.get(), tt.get(), tt.get());
      mpz_mod(tt.get(), tt.get(), p.get());
      ++i;
    }
    if (i == 0 || i >= s) return std::optional<GaussianPair>();
    b = c;
    for (std::uint64_t j = 0; j + i + 1 < s; ++j) {
      mpz_mul(b.get(), b.get(), b.get());
      mpz_mod(b.get(), b.get(), p.get());
    }
    mpz_mul(x.get(), x.get(), b.get());
    mpz_mod(x.get(), x.get(), p.get());
    mpz_mul(c.get(), b.get(), b.get());
    mpz_mod(c.get(), c.get(), p.get());
    mpz_mul(t.get(), t.get(), c.get());
    mpz_mod(t.get(), t.get(), p.get());
    s = i;
  }
  BigInt half;
  mpz_fdiv_q_2exp(half.get(), p.get(), 1);
  if (compare(x, half) > 0) mpz_sub(x.get(), p.get(), x.get());
  // Euclid from (p, x0) until the remainder's square is at most p.
  BigInt h = p, r = x, sq, tmp;
  for (;;) {
    mpz_mul(sq.get(), r.get(), r.get());
    if (mpz_cmp(sq.get(), p.get()) <= 0) break;
    mpz_mod(tmp.get(), h.get(), r.get());
    h = std::move(r);
    r = tmp;
  }
  BigInt b2;
  mpz_mul(b2.get(), r.get(), r.get());
  mpz_sub(b2.get(), p.get(), b2.get());
  if (!is_perfect_square(b2)) return std::optional<GaussianPair>();
  BigInt bb;
  mpz_sqrt(bb.get(), b2.get());
  return std::optional<GaussianPair>(GaussianPair{std::move(r), std::move(bb)});
}

// (min, max) and (max, min) of |re| and |im|, or the single pair when they are equal.
std::vector<std::pair<BigInt, BigInt>> symmetric_square_pairs(const GaussianPair& z) {
  BigInt u, v;
  mpz_abs(u.get(), z.first.get());
  mpz_abs(v.get(), z.second.get());
  if (u == v) return {{u, u}};
  if (compare(u, v) > 0) std::swap(u, v);
  return {{u, v}, {v, u}};
}

GaussianPair gaussian_pow(GaussianPair z, std::uint32_t k) {
  GaussianPair acc = gaussian_pair_one();
  for (std::uint32_t i = 0; i < k; ++i) acc = gaussian_pair_mul(acc, z);
  return acc;
}

// All points (x, y) with x² + y² = n ≥ 1 by an exhaustive search over x ≥ 0.
std::expected<std::vector<std::pair<BigInt, BigInt>>, BudgetError> squares_exhaustive(const BigInt& n) {
  std::vector<std::pair<BigInt, BigInt>> out;
  BigInt s, r, m, q, r2;
  mpz_sqrt(s.get(), n.get());
  for (mpz_set_ui(r.get(), 0); compare(r, s) <= 0; mpz_add_ui(r.get(), r.get(), 1)) {
    if (auto stop = gb_checkpoint(); !stop) return std::unexpected(std::move(stop.error()));
    mpz_mul(r2.get(), r.get(), r.get());
    mpz_sub(m.get(), n.get(), r2.get());
    if (!mpz_perfect_square_p(m.get())) continue;
    mpz_sqrt(q.get(), m.get());
    out.emplace_back(r, q);
  }
  return out;
}

// The points of the Gaussian integers in `reps` (one per associate class) times the four
// units, and of the non-negative pairs with all their signs, deduplicated, ascending.
std::vector<std::pair<BigInt, BigInt>> squares_all_signs(std::vector<std::pair<BigInt, BigInt>> base) {
  std::vector<std::pair<BigInt, BigInt>> out;
  for (const auto& [x, y] : base)
    for (int sx : {1, -1})
      for (int sy : {1, -1})
        for (bool swap : {false, true}) {
          BigInt a = swap ? y : x, b = swap ? x : y;
          if (sx < 0) mpz_neg(a.get(), a.get());
          if (sy < 0) mpz_neg(b.get(), b.get());
          out.emplace_back(std::move(a), std::move(b));
        }
  auto less = [](const auto& p, const auto& q) {
    const int c = compare(p.first, q.first);
    return c != 0 ? c < 0 : compare(p.second, q.second) < 0;
  };
  std::sort(out.begin(), out.end(), less);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::expected<std::vector<std::pair<BigInt, BigInt>>, BudgetError> two_squares_by_factorisation(const BigInt& n) {
  if (n.sign() < 0) return std::vector<std::pair<BigInt, BigInt>>{};
  if (n.is_zero()) return std::vector<std::pair<BigInt, BigInt>>{{BigInt(), BigInt()}};
  if (mpz_sizeinbase(n.get(), 2) > kMaxTwoSquareBits) return std::vector<std::pair<BigInt, BigInt>>{};
  BigInt m = n;
  const std::uint64_t e = mpz_scan1(m.get(), 0);
  mpz_fdiv_q_2exp(m.get(), m.get(), e);
  const GaussianPair one_plus_i{BigInt(1L), BigInt(1L)};
  GaussianPair z = gaussian_pair_one();
  if (mpz_cmp_ui(m.get(), 1) != 0) {
    auto factors = squares_factor(m);
    if (!factors) return std::unexpected(std::move(factors.error()));
    for (const SquareFactor& f : *factors)
      if (mpz_fdiv_ui(f.p.get(), 4) == 3 && f.k % 2 == 1) return std::vector<std::pair<BigInt, BigInt>>{};
    for (const SquareFactor& f : *factors) {
      if (mpz_fdiv_ui(f.p.get(), 4) == 3) {
        BigInt s;
        mpz_pow_ui(s.get(), f.p.get(), f.k / 2);
        mpz_mul(z.first.get(), z.first.get(), s.get());
        mpz_mul(z.second.get(), z.second.get(), s.get());
      } else if (mpz_cmp_ui(f.p.get(), 2) == 0) {
        z = gaussian_pair_mul(z, gaussian_pow(one_plus_i, f.k));
      } else {
        auto pi = squares_cornacchia(f.p);
        if (!pi) return std::unexpected(std::move(pi.error()));
        if (!*pi) return std::vector<std::pair<BigInt, BigInt>>{};
        z = gaussian_pair_mul(z, gaussian_pow(**pi, f.k));
      }
    }
  }
  z = gaussian_pair_mul(z, gaussian_pow(one_plus_i, static_cast<std::uint32_t>(e)));
  return symmetric_square_pairs(z);
}

DiophantineOutcome solve_sum_of_two_squares(const ExprPool& pool, const BigInt& n) {
  if (n.sign() < 0) return DiophantineResult{DiophantineResult::NoSolution{}};
  const ExprId zero = pool.intern_integer(std::int64_t{0});
  if (n.is_zero()) return DiophantineResult{DiophantineResult::FinitePoints{{IdList{zero, zero}}}};
  if (mpz_sizeinbase(n.get(), 2) > kMaxTwoSquareBits)
    return std::unexpected(DiophantineError(DiophantineError::UnsupportedShape{"n has more than 4000 bits"}));

  std::vector<std::pair<BigInt, BigInt>> base;  // points to be completed by signs and swaps
  bool complete = false;
  BigInt m = n;
  const std::uint64_t e = mpz_scan1(m.get(), 0);
  mpz_fdiv_q_2exp(m.get(), m.get(), e);
  auto factors = squares_factor(m);
  if (!factors) return squares_stopped(factors.error());
  const bool proven = std::all_of(factors->begin(), factors->end(), [](const SquareFactor& f) { return f.prime; });
  bool odd_three = false;
  for (const SquareFactor& f : *factors) odd_three = odd_three || (mpz_fdiv_ui(f.p.get(), 4) == 3 && f.k % 2 == 1);
  if (odd_three && proven) return DiophantineResult{DiophantineResult::NoSolution{}};
  if (!odd_three && proven) {
    // The choices π^j·π̄^(k−j) for every p ≡ 1 mod 4; the rest is one fixed factor.
    GaussianPair fixed = gaussian_pow(GaussianPair{BigInt(1L), BigInt(1L)}, static_cast<std::uint32_t>(e));
    std::vector<std::vector<GaussianPair>> choices;
    std::uint64_t count = 4;
    bool ok = true;
    for (const SquareFactor& f : *factors) {
      if (mpz_fdiv_ui(f.p.get(), 4) == 3) {
        BigInt s;
        mpz_pow_ui(s.get(), f.p.get(), f.k / 2);
        mpz_mul(fixed.first.get(), fixed.first.get(), s.get());
        mpz_mul(fixed.second.get(), fixed.second.get(), s.get());
        continue;
      }
      auto pi = squares_cornacchia(f.p);
      if (!pi) return squares_stopped(pi.error());
      if (!*pi) {
        ok = false;
        break;
      }
      GaussianPair pibar = **pi;
      mpz_neg(pibar.second.get(), pibar.second.get());
      std::vector<GaussianPair> options;
      for (std::uint32_t j = 0; j <= f.k; ++j) options.push_back(gaussian_pair_mul(gaussian_pow(**pi, j), gaussian_pow(pibar, f.k - j)));
      count = count > kMaxTwoSquarePoints ? count : count * (f.k + 1);
      choices.push_back(std::move(options));
    }
    if (ok) {
      if (count > kMaxTwoSquarePoints)
        return std::unexpected(DiophantineError(DiophantineError::UnsupportedShape{
            "x² + y² = n has more than " + std::to_string(kMaxTwoSquarePoints) + " integer points"}));
      std::vector<GaussianPair> reps{fixed};
      for (const std::vector<GaussianPair>& options : choices) {
        std::vector<GaussianPair> next;
        for (const GaussianPair& r : reps)
          for (const GaussianPair& o : options) next.push_back(gaussian_pair_mul(r, o));
        reps = std::move(next);
      }
      for (GaussianPair& r : reps) {
        // The four associates r, i·r, −r, −i·r.
        GaussianPair z = std::move(r);
        for (int u = 0; u < 4; ++u) {
          base.emplace_back(z.first, z.second);
          GaussianPair iz{BigInt(), z.first};
          mpz_neg(iz.first.get(), z.second.get());
          z = std::move(iz);
        }
      }
      complete = true;
    }
  }
  if (!complete) {
    BigInt root;
    mpz_sqrt(root.get(), n.get());
    if (mpz_cmp_ui(root.get(), 1000000000UL) > 0)
      return std::unexpected(DiophantineError(DiophantineError::UnsupportedShape{
          "n could not be factored completely and is too large for an exhaustive search"}));
    auto found = squares_exhaustive(n);
    if (!found) return squares_stopped(found.error());
    base = std::move(*found);
  }
  const std::vector<std::pair<BigInt, BigInt>> points = squares_all_signs(std::move(base));
  if (points.empty()) return DiophantineResult{DiophantineResult::NoSolution{}};
  std::vector<IdList> out;
  for (const auto& [x, y] : points) out.push_back(IdList{pool.intern_integer(x.get()), pool.intern_integer(y.get())});
  return DiophantineResult{DiophantineResult::FinitePoints{std::move(out)}};
}

}  // namespace talvoro
