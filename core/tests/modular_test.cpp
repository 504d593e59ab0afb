#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <map>
#include <random>
#include <vector>

#include "budget/budget.hpp"
#include "kernel/fatal.hpp"
#include "modular/modular.hpp"

namespace talvoro::modular_test {
namespace {

BigInt parse(const char* text) { return *BigInt::parse_decimal(text); }

// Trial division, for checking the word primality test.
bool slow_is_prime(std::uint64_t n) {
  if (n < 2) return false;
  for (std::uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

TEST(Modular, WordPrimality) {
  for (std::uint64_t n = 0; n < 5000; ++n) EXPECT_EQ(is_prime_u64(n), slow_is_prime(n)) << n;
  // Strong pseudoprimes to small bases and Carmichael numbers are composite.
  for (std::uint64_t n : {3215031751ull, 2152302898747ull, 3474749660383ull, 341550071728321ull, 561ull, 41041ull,
                          3825123056546413051ull, 4294967297ull})
    EXPECT_FALSE(is_prime_u64(n)) << n;
  for (std::uint64_t n : {4294967291ull, 1000000007ull, 9223372036854775783ull, 18446744073709551557ull})
    EXPECT_TRUE(is_prime_u64(n)) << n;
}

ExpVec ev(std::initializer_list<std::uint32_t> e) { return ExpVec(e); }

TEST(Modular, ReductionAndBound) {
  const std::vector<ExprId> vars = {7};
  std::map<ExpVec, BigInt> p = {{ev({}), BigInt(14)}, {ev({1}), BigInt(-7)}, {ev({2}), BigInt(1)}};
  auto r = reduce_terms_mod_p(vars, p, 7);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modulus, 7u);
  EXPECT_EQ(r->vars, vars);
  EXPECT_EQ(r->terms, (std::map<ExpVec, std::uint64_t>{{ev({2}), 1}}));
  r = reduce_terms_mod_p(vars, {{ev({}), BigInt(-1)}, {ev({3}), parse("-100000000000000000000000000001")}}, 5);
  EXPECT_EQ(r->terms, (std::map<ExpVec, std::uint64_t>{{ev({}), 4}, {ev({3}), 4}}));
  EXPECT_TRUE(reduce_terms_mod_p(vars, {}, 2)->terms.empty());
  for (std::uint64_t bad : {0ull, 1ull, 4ull, 9ull, 3215031751ull}) {
    const auto e = reduce_terms_mod_p(vars, p, bad);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code(), "E-MOD-001");
    EXPECT_EQ(e.error().message(), "invalid modulus " + std::to_string(bad) + ": must be prime ≥ 2");
  }

  EXPECT_EQ(mignotte_bound_of_terms({}), BigInt(1));
  EXPECT_EQ(mignotte_bound_of_terms({{ev({}), BigInt(-3)}}), BigInt(3));
  // x^2 + 2xy - 3: total degree 2, absolute sum 6.
  EXPECT_EQ(mignotte_bound_of_terms({{ev({}), BigInt(-3)}, {ev({1, 1}), BigInt(2)}, {ev({2}), BigInt(1)}}), BigInt(24));
}

TEST(Modular, LuckyPrimes) {
  struct Case {
    long avoid;
    std::vector<std::uint64_t> used;
    std::uint64_t expected;
  };
  const Case cases[] = {{0, {}, 2}, {6, {}, 5}, {0, {2, 3}, 5}, {-6, {}, 5}, {35, {2, 3}, 11}, {2 * 3 * 5 * 7 * 11, {13}, 17}};
  for (const Case& c : cases) EXPECT_EQ(select_lucky_prime(BigInt(c.avoid), c.used), c.expected) << c.avoid;
  // Every prime below 10^5 used: the next one.
  std::vector<std::uint64_t> used;
  for (std::uint64_t p = 2; p < 100000; ++p)
    if (is_prime_u64(p)) used.push_back(p);
  EXPECT_EQ(select_lucky_prime(BigInt(0), used), 100003u);
}

TEST(Modular, RationalReconstruction) {
  struct Case {
    long n, m;
    std::optional<std::pair<long, long>> expected;
  };
  const Case cases[] = {
      {3 * 76 % 101, 101, std::pair{3L, 4L}},    // 76 = 4^-1 mod 101
      {101 - 3 * 76 % 101, 101, std::pair{-3L, 4L}},
      {50, 101, std::pair{-1L, 2L}},
      {7, 11, std::nullopt},  // the last remainder 1 comes with t = -3, beyond the bound 2
      {0, 11, std::pair{0L, 1L}},
      {34, 101, std::pair{1L, 3L}},
      {3, 7, std::nullopt},
      {5, 1, std::nullopt},
      {5, 0, std::nullopt},
      {5, -7, std::nullopt},
      // Half-gcd finds -2/2 for n = 3 modulo 8, but 2 is no unit modulo 8 and -2/2 = -1 ≢ 3.
      {3, 8, std::nullopt},
      {5, 8, std::nullopt},
      {4, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = rational_reconstruction(BigInt(c.n), BigInt(c.m));
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.n << " mod " << c.m;
    if (r) {
      EXPECT_EQ(r->first, BigInt(c.expected->first)) << c.n;
      EXPECT_EQ(r->second, BigInt(c.expected->second)) << c.n;
    }
  }

  // Every answer is a fraction with a unit denominator congruent to n, within the bound; and
  // every small fraction a/b with |a|, b <= sqrt(m/2)/2 comes back from its residue.
  std::mt19937_64 rng(11);
  for (long m : {97L, 128L, 1000L, 30030L, 65536L, 1000003L}) {
    const long bound = static_cast<long>(std::sqrt(m / 2));
    for (int i = 0; i < 300; ++i) {
      const long n = static_cast<long>(rng() % static_cast<std::uint64_t>(m));
      const auto r = rational_reconstruction(BigInt(n), BigInt(m));
      if (!r) continue;
      const long a = r->first.to_i64(), b = r->second.to_i64();
      EXPECT_GT(b, 0);
      EXPECT_LE(std::labs(a), bound);
      EXPECT_LE(b, bound);
      EXPECT_EQ(std::gcd(b, m), 1);
      EXPECT_EQ((((a - n * b) % m) + m) % m, 0) << n << " mod " << m;
    }
    for (long b = 1; b <= bound / 2; ++b) {
      if (std::gcd(b, m) != 1) continue;
      for (long a = -bound / 2; a <= bound / 2; a += 3) {
        if (std::gcd(std::labs(a), b) != 1 && a != 0) continue;
        // n = a·b^-1 mod m
        long inv = 1;
        while ((inv * b) % m != 1) ++inv;
        const long n = (((a % m) + m) % m) * inv % m;
        const auto r = rational_reconstruction(BigInt(n), BigInt(m));
        ASSERT_TRUE(r) << a << "/" << b << " mod " << m;
        EXPECT_EQ(r->first, BigInt(a == 0 ? 0 : a));
        EXPECT_EQ(r->second, BigInt(a == 0 ? 1 : b));
      }
      if (m > 1000) break;  // the inverse search above is linear in m
    }
  }
}

TEST(Modular, RationalReconstructionStopsOnTheBudget) {
  // Modulo a 200000-bit number the half-gcd takes about 10^5 steps; two budget steps stop it,
  // the stop parked beside the absent answer.
  BigInt m, n;
  mpz_ui_pow_ui(m.get(), 3, 126000);
  mpz_ui_pow_ui(n.get(), 2, 199000);
  mpz_add_ui(n.get(), n.get(), 12345);
  budget_push(Budget{.max_steps = 2});
  EXPECT_FALSE(rational_reconstruction(n, m));
  budget_pop();
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->code(), "E-BUDGET-002");
  pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
  EXPECT_FALSE(rational_reconstruction(BigInt(7), BigInt(11)));
  EXPECT_FALSE(pending_budget_error_slot());  // emptied on entry
}

ModularImage image(std::vector<ExprId> vars, std::uint64_t p, std::map<ExpVec, std::uint64_t> terms) {
  return ModularImage{MultiPolyFp{std::move(vars), p, std::move(terms)}, p};
}

TEST(Modular, LiftSmallCases) {
  const std::vector<ExprId> x = {1};
  auto one = lift_crt(std::vector{image(x, 7, {{ev({}), 3}, {ev({1}), 5}})});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->terms, (std::map<ExpVec, BigInt>{{ev({}), BigInt(3)}, {ev({1}), BigInt(-2)}}));

  EXPECT_EQ(lift_crt(std::vector{image(x, 5, {{ev({}), 2}}), image(x, 7, {{ev({}), 5}})})->terms.at(ev({})), BigInt(12));
  EXPECT_EQ(lift_crt(std::vector{image(x, 5, {{ev({}), 3}}), image(x, 7, {{ev({}), 2}})})->terms.at(ev({})), BigInt(-12));
  // 3x - 4 from its images modulo 5 (3x + 1) and 7 (3x + 3); x^2 only modulo 7 gets residue 0 modulo 5.
  auto lifted = lift_crt(std::vector{image(x, 5, {{ev({}), 1}, {ev({1}), 3}}),
                                     image(x, 7, {{ev({}), 3}, {ev({1}), 3}, {ev({2}), 14 % 7 + 2}})});
  EXPECT_EQ(lifted->terms, (std::map<ExpVec, BigInt>{{ev({}), BigInt(-4)}, {ev({1}), BigInt(3)}, {ev({2}), BigInt(-5)}}));

  EXPECT_EQ(lift_crt({}).error(), ModularError::no_images());
  EXPECT_EQ(lift_crt({}).error().message(), "CRT lifting requires at least one modular image");
  EXPECT_EQ(lift_crt(std::vector{image({1, 2}, 5, {}), image({2, 1}, 7, {})}).error().code(), "E-MOD-002");
  EXPECT_EQ(lift_crt(std::vector{image(x, 5, {}), ModularImage{MultiPolyFp{x, 7, {}}, 0}}).error(),
            ModularError::invalid_modulus(0));
}

TEST(Modular, LiftWithARepeatedModulus) {
  const std::vector<ExprId> x = {1};
  // The same image twice under 7 counts once: 12 modulo 35, not a combination modulo 245.
  auto twice = lift_crt(std::vector{image(x, 5, {{ev({}), 2}}), image(x, 7, {{ev({}), 5}}), image(x, 7, {{ev({}), 5}})});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->terms.at(ev({})), BigInt(12));
  // Two different images under one prime have no common lift.
  auto clash = lift_crt(std::vector{image(x, 5, {{ev({}), 2}}), image(x, 7, {{ev({}), 5}}), image(x, 7, {{ev({}), 4}})});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), ModularError::incompatible_images());
  // A term missing from one copy means residue 0 there, which disagrees with the other copy.
  EXPECT_FALSE(lift_crt(std::vector{image(x, 7, {{ev({1}), 1}}), image(x, 7, {})}));
  // Moduli with a common factor combine modulo their lcm when the images agree modulo the
  // gcd: 5 mod 6 and 3 mod 4 give 11 modulo 12, that is -1; 5 mod 6 and 2 mod 4 differ mod 2.
  EXPECT_EQ(lift_crt(std::vector{image(x, 6, {{ev({}), 5}}), image(x, 4, {{ev({}), 3}})})->terms.at(ev({})), BigInt(-1));
  EXPECT_FALSE(lift_crt(std::vector{image(x, 6, {{ev({}), 5}}), image(x, 4, {{ev({}), 2}})}));
}

TEST(Modular, LiftRefusesAnImagePairedWithAnotherPrime) {
  const std::vector<ExprId> x = {1};
  // 2 is a residue modulo 5; read modulo 7 it would lift to a wrong coefficient.
  auto wrong = lift_crt(std::vector{image(x, 7, {{ev({}), 3}}), ModularImage{MultiPolyFp{x, 5, {{ev({}), 2}}}, 11}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), ModularError::incompatible_images());
}

TEST(Modular, LiftStopsOnTheBudget) {
  // 200 images of 20 monomials: thousands of combination steps, stopped after two budget steps
  // with the stop parked beside the error.
  const std::vector<ExprId> x = {1};
  std::vector<ModularImage> images;
  std::uint64_t p = 1000;
  for (int i = 0; i < 200; ++i) {
    while (!is_prime_u64(++p)) {
    }
    std::map<ExpVec, std::uint64_t> terms;
    for (std::uint32_t k = 0; k < 20; ++k) terms.emplace(k == 0 ? ev({}) : ev({k}), 1);
    images.push_back(image(x, p, std::move(terms)));
  }
  budget_push(Budget{.max_steps = 2});
  auto stopped = lift_crt(images);
  budget_pop();
  ASSERT_FALSE(stopped);
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->code(), "E-BUDGET-002");
  // Without a budget the same images lift to 1 + x + … + x^19.
  auto lifted = lift_crt(images);
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->terms.size(), 20u);
  for (const auto& [e, c] : lifted->terms) EXPECT_EQ(c, BigInt(1));
  EXPECT_FALSE(pending_budget_error_slot());
}

TEST(Modular, LiftRecoversRandomPolynomials) {
  std::mt19937_64 rng(5);
  const std::vector<ExprId> vars = {3, 4};
  const std::vector<std::uint64_t> primes = {1000003, 999983, 4294967291ull, 18446744073709551557ull, 65537};
  BigInt product(1);
  for (std::uint64_t p : primes) mpz_mul_ui(product.get(), product.get(), p);
  BigInt half;
  mpz_fdiv_q_2exp(half.get(), product.get(), 1);
  for (int round = 0; round < 20; ++round) {
    std::map<ExpVec, BigInt> poly;
    for (int t = 0; t < 12; ++t) {
      ExpVec e = {static_cast<std::uint32_t>(rng() % 4), static_cast<std::uint32_t>(rng() % 4)};
      while (!e.empty() && e.back() == 0) e.pop_back();
      BigInt v = BigInt::from_u64(rng());
      mpz_mul(v.get(), v.get(), BigInt::from_u64(rng() >> 8).get());  // below 2^120 < M/2
      if (rng() % 2) mpz_neg(v.get(), v.get());
      if (!v.is_zero()) poly[e] = v;
    }
    std::vector<ModularImage> images;
    for (std::uint64_t p : primes) images.push_back(ModularImage{*reduce_terms_mod_p(vars, poly, p), p});
    const auto lifted = lift_crt(images);
    ASSERT_TRUE(lifted);
    EXPECT_EQ(lifted->terms, poly);
    // Every lifted coefficient reduces to each image's coefficient and lies in (-M/2, M/2].
    for (const auto& [e, c] : lifted->terms) {
      EXPECT_LE(compare(c, half), 0);
      for (const ModularImage& im : images) {
        auto it = im.poly.terms.find(e);
        EXPECT_EQ(mpz_fdiv_ui(c.get(), im.prime), it == im.poly.terms.end() ? 0 : it->second);
      }
    }
  }
}

}  // namespace
}  // namespace talvoro::modular_test
