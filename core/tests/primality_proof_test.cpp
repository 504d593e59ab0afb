#include <gmp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <flint/fmpz.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "ntheory/number_theory.hpp"
#include "ntheory/primality_proof.hpp"

namespace talvoro::primality_proof_test {
namespace {

class PrimalityProof : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    while (budget_pop() > 0) {
    }
    clear_cancel();
  }
};

FlintInt from_text(const std::string& text) {
  FlintInt v;
  fmpz_set_str(v.get(), text.c_str(), 10);
  return v;
}

FlintInt product(std::initializer_list<const FlintInt*> factors) {
  FlintInt v;
  fmpz_one(v.get());
  for (const FlintInt* f : factors) fmpz_mul(v.get(), v.get(), f->get());
  return v;
}

// The least probable prime above a seeded random number of `bits` bits.
FlintInt random_prime(flint_rand_t state, ulong bits) {
  FlintInt v;
  fmpz_randbits_unsigned(v.get(), state, bits);
  fmpz_setbit(v.get(), bits - 1);
  fmpz_nextprime(v.get(), v.get(), 0);
  return v;
}

FlintInt mersenne(ulong e) {
  FlintInt v;
  fmpz_one(v.get());
  fmpz_mul_2exp(v.get(), v.get(), e);
  fmpz_sub_ui(v.get(), v.get(), 1);
  return v;
}

PrimalityVerdict flint_verdict(const FlintInt& n) {
  return fmpz_is_prime(n.get()) ? PrimalityVerdict::Prime : PrimalityVerdict::Composite;
}

// Odd numbers without prime factors below 1000: the Jacobi-sum test, and the proof that tries
// the factored parts of n ∓ 1 first, must give FLINT's verdict, on composites that pass the
// probable-prime tests it would normally sit behind too.
TEST_F(PrimalityProof, VerdictsAgreeWithFlint) {
  flint_rand_t state;
  flint_rand_init(state);
  std::vector<std::pair<std::string, FlintInt>> cases;
  for (ulong bits : {140, 330, 664, 996}) {
    FlintInt p = random_prime(state, bits);
    cases.emplace_back("prime of " + std::to_string(bits) + " bits", p);
    FlintInt q = random_prime(state, bits);
    cases.emplace_back("product of two primes of " + std::to_string(bits) + " bits", product({&p, &q}));
    cases.emplace_back("square of a prime of " + std::to_string(bits) + " bits", product({&p, &p}));
  }
  flint_rand_clear(state);
  {
    // Arnault's 397-digit strong pseudoprime to every prime base below 307: p1·p2·p3 with
    // p2 = 313(p1 − 1) + 1, p3 = 353(p1 − 1) + 1.
    FlintInt p1 = from_text(
        "29674495668685510550154174642905332730771991799853043350995075531276838753171770199594238596428121188033664"
        "754218345562493168782883");
    FlintInt p2, p3;
    fmpz_sub_ui(p2.get(), p1.get(), 1);
    fmpz_mul_ui(p3.get(), p2.get(), 353);
    fmpz_mul_ui(p2.get(), p2.get(), 313);
    fmpz_add_ui(p2.get(), p2.get(), 1);
    fmpz_add_ui(p3.get(), p3.get(), 1);
    // FLINT's fmpz_is_prime does not end on it (its Pocklington step tries bases without a
    // bound, and every base gives 1 for some prime of n − 1): the verdict is the construction's.
    const FlintInt arnault = product({&p1, &p2, &p3});
    for (const auto& verdict : {jacobi_sum_primality(arnault.get()), prove_primality(arnault.get())}) {
      ASSERT_TRUE(verdict);
      EXPECT_EQ(*verdict, PrimalityVerdict::Composite);
    }
    EXPECT_FALSE(*isprime_decimal(fmpz_to_decimal(arnault.get())));
    cases.emplace_back("its largest factor", p3);
  }
  {
    // A Carmichael number (6k + 1)(12k + 1)(18k + 1), k = 2^100 + 8580, the three factors prime.
    FlintInt k;
    fmpz_one(k.get());
    fmpz_mul_2exp(k.get(), k.get(), 100);
    fmpz_add_ui(k.get(), k.get(), 8580);
    FlintInt a, b, c;
    fmpz_mul_ui(a.get(), k.get(), 6);
    fmpz_add_ui(a.get(), a.get(), 1);
    fmpz_mul_ui(b.get(), k.get(), 12);
    fmpz_add_ui(b.get(), b.get(), 1);
    fmpz_mul_ui(c.get(), k.get(), 18);
    fmpz_add_ui(c.get(), c.get(), 1);
    cases.emplace_back("Carmichael number", product({&a, &b, &c}));
  }
  // n + 1 a power of two (Morrison's theorem), n − 1 = 3·2^k (Pocklington's), composite and prime.
  cases.emplace_back("2^1279 - 1", mersenne(1279));
  cases.emplace_back("2^1277 - 1", mersenne(1277));
  {
    FlintInt proth, proth_composite;
    fmpz_one(proth.get());
    fmpz_mul_2exp(proth.get(), proth.get(), 2208);
    fmpz_mul_ui(proth.get(), proth.get(), 3);
    fmpz_add_ui(proth.get(), proth.get(), 1);  // prime
    cases.emplace_back("3*2^2208 + 1", proth);
    fmpz_one(proth_composite.get());
    fmpz_mul_2exp(proth_composite.get(), proth_composite.get(), 2201);
    fmpz_mul_ui(proth_composite.get(), proth_composite.get(), 3);
    fmpz_add_ui(proth_composite.get(), proth_composite.get(), 1);  // 3*2^2201 + 1: composite, no factor below 1000
    cases.emplace_back("3*2^2201 + 1", proth_composite);
  }
  for (const auto& [label, n] : cases) {
    const PrimalityVerdict want = flint_verdict(n);
    // The Jacobi-sum test alone on the large primes of special shape would take half a minute.
    if (want == PrimalityVerdict::Composite || fmpz_bits(n.get()) <= 1024) {
      const auto jacobi = jacobi_sum_primality(n.get());
      ASSERT_TRUE(jacobi) << label;
      EXPECT_EQ(*jacobi, want) << label;
    }
    const auto proof = prove_primality(n.get());
    ASSERT_TRUE(proof) << label;
    EXPECT_EQ(*proof, want) << label;
  }
}

TEST_F(PrimalityProof, StopsOnStepsWallAndCancellation) {
  // 10^300 + 331, a prime (the proof takes about a second without a budget).
  const std::string p = "1" + std::string(297, '0') + "331";
  budget_push(Budget{.max_steps = 100});
  auto r = isprime_decimal(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-BUDGET-002");
  budget_pop();
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(30)});
  r = isprime_decimal(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-BUDGET-001");
  budget_pop();
  request_cancel();
  const FlintInt n = from_text(p);
  const auto v = jacobi_sum_primality(n.get());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code(), "E-BUDGET-003");
}

}  // namespace
}  // namespace talvoro::primality_proof_test
