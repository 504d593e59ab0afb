#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <flint/fmpz.h>
#include <mpfr.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/integer_matrix.hpp"
#include "flint/mat.hpp"
#include "ntheory/integer_split.hpp"
#include "ntheory/lll.hpp"
#include "ntheory/lll_steps.hpp"
#include "ntheory/number_theory.hpp"
#include "ntheory/primality_proof.hpp"
#include "ntheory/pslq.hpp"

namespace talvoro::ntheory_test {
namespace {

BigInt parse(const std::string& text) { return *BigInt::parse_decimal(text); }

// Every test starts and ends with an empty budget stack and a clear cancel flag.
class NumberTheory : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    while (budget_pop() > 0) {
    }
    clear_cancel();
  }
};

TEST_F(NumberTheory, DecimalText) {
  struct Case {
    const char* text;
    const char* value;  // nullptr: refused
  };
  const Case cases[] = {
      {" -1_000 ", "-1000"}, {"\u3000\u00a042\u2003", "42"}, {"+ 7", "7"}, {" - 7", "-7"}, {"1 2_3", "123"},
      {"0", "0"},            {"-0", "0"},                    {"", nullptr}, {"   ", nullptr}, {"+-1", nullptr},
      {"_1", nullptr},       {"12a", nullptr},               {"+", nullptr}, {"--1", nullptr}, {"1.0", nullptr},
      {"1\u00a02", nullptr},
  };
  for (const Case& c : cases) {
    const auto v = parse_decimal_integer(c.text);
    if (c.value == nullptr) {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().message(), "invalid decimal integer string");
      EXPECT_EQ(v.error().code(), "E-NT-001");
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->to_decimal(), c.value);
    }
  }
}

TEST_F(NumberTheory, PrimalityAndNextPrime) {
  EXPECT_FALSE(*isprime_decimal("1"));
  EXPECT_TRUE(*isprime_decimal("2"));
  EXPECT_TRUE(*isprime_decimal("170141183460469231731687303715884105727"));  // 2^127 - 1
  EXPECT_FALSE(*isprime_decimal("340282366920938463463374607431768211457"));  // 2^128 + 1
  EXPECT_FALSE(*isprime_decimal("3825123056546413051"));  // a strong pseudoprime to the first nine prime bases
  for (const char* bad : {"0", "-7"}) EXPECT_EQ(isprime_decimal(bad).error().message(), "isprime expects a positive integer");

  EXPECT_EQ(*nextprime_decimal("-5", true), "2");
  EXPECT_EQ(*nextprime_decimal("1", false), "2");
  EXPECT_EQ(*nextprime_decimal("2", true), "3");
  EXPECT_EQ(*nextprime_decimal("1000000000000000000000000000000", true), "1000000000000000000000000000057");
  EXPECT_EQ(nextprime_decimal("x", true).error().code(), "E-NT-001");
}

TEST_F(NumberTheory, TotientAndJacobi) {
  EXPECT_EQ(totient_decimal("0").error().message(), "expected a positive integer");
  EXPECT_EQ(totient_decimal("-5").error().message(), "expected a non-negative integer");
  EXPECT_EQ(*totient_decimal("1"), "1");
  EXPECT_EQ(*totient_decimal("12"), "4");
  // φ(p^3 q) = p^2 (p - 1)(q - 1) with p = 2^61 - 1 and q = 1000003.
  const BigInt p = parse("2305843009213693951");
  BigInt n, phi, pm1;
  mpz_pow_ui(n.get(), p.get(), 3);
  mpz_mul_ui(n.get(), n.get(), 1000003);
  mpz_sub_ui(pm1.get(), p.get(), 1);
  mpz_pow_ui(phi.get(), p.get(), 2);
  mpz_mul(phi.get(), phi.get(), pm1.get());
  mpz_mul_ui(phi.get(), phi.get(), 1000002);
  EXPECT_EQ(*totient_decimal(n.to_decimal()), phi.to_decimal());

  EXPECT_EQ(*jacobi_symbol("2", "15"), 1);
  for (const char* n_text : {"1", "8"})
    EXPECT_EQ(jacobi_symbol("3", n_text).error().message(), "Jacobi denominator must be odd and greater than 1");
  EXPECT_EQ(jacobi_symbol("3", "-3").error().message(), "expected a non-negative integer");
  EXPECT_EQ(jacobi_symbol("3", "0").error().message(), "expected a positive integer");
  EXPECT_EQ(jacobi_symbol("x", "0").error().code(), "E-NT-001");  // a is parsed first
  // For a prime modulus the symbol is Euler's criterion a^((p-1)/2).
  for (long a = -30; a <= 30; ++a) {
    const long pr = 103;
    BigInt r;
    mpz_powm_ui(r.get(), BigInt(((a % pr) + pr) % pr).get(), (pr - 1) / 2, BigInt(pr).get());
    const long euler = r.is_zero() ? 0 : mpz_cmp_ui(r.get(), 1) == 0 ? 1 : -1;
    EXPECT_EQ(*jacobi_symbol(std::to_string(a), "103"), euler) << a;
  }
}

TEST_F(NumberTheory, ModularRoots) {
  EXPECT_EQ(nthroot_mod_decimal("4", 0, "not a number").error().message(), "root degree must be ≥ 1");
  const std::string r = *nthroot_mod_decimal("4", 2, "7");
  EXPECT_TRUE(r == "2" || r == "5");
  EXPECT_EQ(nthroot_mod_decimal("3", 2, "7").error().message(), "no discrete logarithm or modular root exists");
  EXPECT_EQ(nthroot_mod_decimal("5", 3, "7").error().message(), "nth root modulo p requires k=2 or gcd(k,p−1)=1");
  EXPECT_EQ(nthroot_mod_decimal("5", 3, "9").error().message(), "operation requires a prime modulus");
  EXPECT_EQ(nthroot_mod_decimal("5", 3, "1").error().code(), "E-NT-004");
  EXPECT_EQ(nthroot_mod_decimal("5", 3, "0").error().message(), "expected a positive integer");
  EXPECT_EQ(nthroot_mod_decimal("5", 3, "-7").error().message(), "expected a non-negative integer");
  // The roots are roots: x^k ≡ a (mod p).
  const BigInt p = parse("1000000000000000000000000000057");
  for (const auto& [a, k] : std::vector<std::pair<const char*, std::uint64_t>>{{"-17", 5}, {"123456789", 7}, {"16", 2}}) {
    const auto x = nthroot_mod_decimal(a, k, p.to_decimal());
    ASSERT_TRUE(x) << a;
    BigInt lhs, rhs;
    mpz_powm_ui(lhs.get(), parse(*x).get(), k, p.get());
    mpz_mod(rhs.get(), parse(a).get(), p.get());
    EXPECT_EQ(lhs, rhs) << a << " " << k;
  }
}

// The smallest e with b^e ≡ r (mod p), by trying every exponent.
long brute_log(long r, long b, long p) {
  long acc = 1;
  for (long e = 0; e < p - 1; ++e) {
    if (acc == r) return e;
    acc = acc * b % p;
  }
  return -1;
}

TEST_F(NumberTheory, DiscreteLogarithms) {
  EXPECT_EQ(*discrete_log_decimal("1", "5", "7"), "0");
  EXPECT_EQ(*discrete_log_decimal("0", "0", "7"), "1");
  EXPECT_EQ(*discrete_log_decimal("1", "7", "7"), "0");
  EXPECT_EQ(discrete_log_decimal("3", "0", "7").error().message(), "no discrete logarithm or modular root exists");
  EXPECT_EQ(*discrete_log_decimal("2", "3", "7"), "2");
  EXPECT_EQ(*discrete_log_decimal("6", "3", "7"), "3");
  EXPECT_EQ(*discrete_log_decimal("-1", "-4", "7"), "3");  // 3^3 = 27 ≡ 6
  EXPECT_EQ(discrete_log_decimal("1", "1", "1").error().message(), "modulus must be at least 2");
  EXPECT_EQ(discrete_log_decimal("1", "1", "0").error().message(), "expected a positive integer");
  EXPECT_EQ(discrete_log_decimal("1", "1", "-3").error().message(), "expected a non-negative integer");
  EXPECT_EQ(discrete_log_decimal("1", "1", "9").error().message(), "operation requires a prime modulus");
  EXPECT_EQ(discrete_log_decimal("1", "x", "7").error().code(), "E-NT-001");

  // The smallest exponent, also for bases of small order and residues outside <base>.
  for (long p : {2L, 3L, 11L, 101L, 211L, 1009L}) {
    for (long b = 1; b < p; b += (p > 200 ? 17 : 1))
      for (long r = 0; r < p; r += (p > 200 ? 7 : 1)) {
        const long e = brute_log(r, b, p);
        const auto got = discrete_log_decimal(std::to_string(r), std::to_string(b), std::to_string(p));
        if (e < 0) {
          ASSERT_FALSE(got) << r << " " << b << " " << p;
        } else {
          ASSERT_TRUE(got) << r << " " << b << " " << p;
          EXPECT_EQ(*got, std::to_string(e)) << r << " " << b << " " << p;
        }
      }
  }
  // A word prime: 3^123456789 mod 1000000007 comes back with an exponent no larger (the order
  // of 3 may be smaller than p - 1) that gives the same residue.
  const BigInt p(1000000007);
  BigInt r;
  mpz_powm_ui(r.get(), BigInt(3).get(), 123456789, p.get());
  const auto e = discrete_log_decimal(r.to_decimal(), "3", "1000000007");
  ASSERT_TRUE(e);
  EXPECT_LE(std::stoull(*e), 123456789u);
  BigInt back;
  mpz_powm_ui(back.get(), BigInt(3).get(), std::stoull(*e), p.get());
  EXPECT_EQ(back, r);
  // Beyond a word: 2^64 + 13 is prime; a small exponent is found at once.
  const BigInt big = parse("18446744073709551629");
  mpz_powm_ui(r.get(), BigInt(5).get(), 1000, big.get());
  EXPECT_EQ(*discrete_log_decimal(r.to_decimal(), "5", big.to_decimal()), "1000");
}

TEST_F(NumberTheory, DiscreteLogarithmStopsOnBudgetAndCancellation) {
  // 2^127 - 1: a search over 2^127 exponents, which only the budget or cancellation ends.
  const char* p = "170141183460469231731687303715884105727";
  budget_push(Budget{.max_steps = 50});
  auto e = discrete_log_decimal("5", "3", p);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code(), "E-BUDGET-002");
  budget_pop();
  budget_push(Budget{.wall_limit = std::chrono::milliseconds(50)});
  e = discrete_log_decimal("5", "3", p);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code(), "E-BUDGET-001");
  budget_pop();
  request_cancel();
  e = discrete_log_decimal("5", "3", "1000000007");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code(), "E-BUDGET-003");
}

FlintInt integer_from_text(const std::string& text) {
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
TEST_F(NumberTheory, PrimalityProofVerdictsAgreeWithFlint) {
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
    FlintInt p1 = integer_from_text(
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

TEST_F(NumberTheory, PrimalityProofStopsOnStepsWallAndCancellation) {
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
  const FlintInt n = integer_from_text(p);
  const auto v = jacobi_sum_primality(n.get());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code(), "E-BUDGET-003");
}

// The product of p^e over the factorisation, with its sign.
BigInt expand(const IntegerFactorization& f) {
  BigInt acc(f.sign), t;
  for (const auto& [p, e] : f.factors) {
    mpz_pow_ui(t.get(), parse(p).get(), e);
    mpz_mul(acc.get(), acc.get(), t.get());
  }
  return acc;
}

// factor_integer and factorint_decimal inside a frame without limits agree on every number,
// and the factorisation multiplies back from primes.
void expect_same_with_and_without_budget(std::initializer_list<std::string> numbers) {
  for (const std::string& n : numbers) {
    const auto plain = factor_integer(n);
    ASSERT_TRUE(plain) << n;
    EXPECT_EQ(expand(*plain), parse(n)) << n;
    budget_push(Budget{.seed = 1});  // a frame without limits: nothing stops the search but its end
    const auto framed = factorint_decimal(n);
    budget_pop();
    ASSERT_TRUE(framed) << n;
    EXPECT_EQ(framed->sign, plain->sign);
    EXPECT_EQ(framed->factors, plain->factors) << n;
    for (const auto& [p, e] : framed->factors) EXPECT_TRUE(*isprime_decimal(p)) << p;
  }
}

TEST_F(NumberTheory, Factorisation) {
  auto f = factor_integer("-12");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sign, -1);
  EXPECT_EQ(f->factors, (std::vector<std::pair<std::string, std::uint64_t>>{{"2", 2}, {"3", 1}}));
  EXPECT_TRUE(factor_integer("1")->factors.empty());
  EXPECT_EQ(factor_integer("-1")->sign, -1);
  EXPECT_EQ(factor_integer("0").error().message(), "factorint(0) is undefined");
  EXPECT_EQ(factorint_decimal("0").error().message(), "factorint(0) is undefined");
  EXPECT_EQ(factorint_decimal("0").error().code(), "E-NT-002");
  EXPECT_EQ(factorint_decimal("1a").error().code(), "E-NT-001");

  // The same answers with and without a budget frame: small numbers, and (2^61 - 1)(2^89 - 1)
  // ·1000003, whose small factor the smooth-part search finds before the rest goes to the
  // complete factoriser.
  BigInt m89, m61, mix;
  mpz_ui_pow_ui(m89.get(), 2, 89);
  mpz_sub_ui(m89.get(), m89.get(), 1);
  mpz_ui_pow_ui(m61.get(), 2, 61);
  mpz_sub_ui(m61.get(), m61.get(), 1);
  mpz_mul(mix.get(), m61.get(), m89.get());
  mpz_mul_ui(mix.get(), mix.get(), 1000003);
  mpz_neg(mix.get(), mix.get());
  expect_same_with_and_without_budget({"-12", "1", mix.to_decimal()});
}

TEST_F(NumberTheory, FactorisationOfPowers) {
  // 3^5 times the square of the prime 2^89 - 1: a power beyond 160 bits, whose cofactor after
  // trial division is a perfect power.
  BigInt m89, sq;
  mpz_ui_pow_ui(m89.get(), 2, 89);
  mpz_sub_ui(m89.get(), m89.get(), 1);
  mpz_mul(sq.get(), m89.get(), m89.get());
  mpz_mul_ui(sq.get(), sq.get(), 243);
  expect_same_with_and_without_budget({sq.to_decimal()});
}

TEST_F(NumberTheory, FactorisationTerminatesWithoutSmoothFactors) {
  // Two 82-bit primes: 164 bits, too large for the elliptic curves scheduled for a number of
  // this size, so the quadratic sieve splits it; inside an unlimited frame it ends.
  BigInt p, q, n;
  mpz_ui_pow_ui(p.get(), 2, 81);
  mpz_nextprime(p.get(), p.get());
  mpz_ui_pow_ui(q.get(), 3, 52);
  mpz_nextprime(q.get(), q.get());
  mpz_mul(n.get(), p.get(), q.get());
  budget_push(Budget{.seed = 7});
  const auto f = factorint_decimal(n.to_decimal());
  budget_pop();
  ASSERT_TRUE(f);
  ASSERT_EQ(f->factors.size(), 2u);
  EXPECT_EQ(expand(*f), n);

  // With few steps the same number stops with the budget's error.
  budget_push(Budget{.max_steps = 3});
  const auto stopped = factorint_decimal(n.to_decimal());
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");
  budget_push(Budget{.seed = 7});
  request_cancel();
  const auto cancelled = factorint_decimal(n.to_decimal());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code(), "E-BUDGET-003");
}

// The product of a vector of parts.
BigInt product_of(const std::vector<FlintInt>& parts) {
  FlintInt acc;
  fmpz_one(acc.get());
  for (const FlintInt& p : parts) fmpz_mul(acc.get(), acc.get(), p.get());
  return fmpz_to_integer(acc.get());
}

// The least prime above base^e + add.
BigInt next_prime_above(unsigned long base, unsigned e, unsigned long add) {
  BigInt p;
  mpz_ui_pow_ui(p.get(), base, e);
  mpz_add_ui(p.get(), p.get(), add);
  mpz_nextprime(p.get(), p.get());
  return p;
}

TEST_F(NumberTheory, QuadraticSieveSplitsIntoPartsOfTheNumber) {
  // Semiprimes of 130 to 170 bits, a square times a prime (whose partial relations reach the
  // large-prime table) and three primes: every part is proper and the parts multiply back.
  const BigInt a = next_prime_above(2, 64, 11), b = next_prime_above(2, 66, 5), c = next_prime_above(3, 52, 1);
  const BigInt d = next_prime_above(2, 50, 7), e = next_prime_above(2, 44, 3), f = next_prime_above(2, 48, 9);
  std::vector<BigInt> cases;
  BigInt t;
  mpz_mul(t.get(), a.get(), b.get());
  cases.push_back(t);  // 131 bits
  mpz_mul(t.get(), c.get(), b.get());
  cases.push_back(t);  // 150 bits
  mpz_mul(t.get(), d.get(), d.get());
  mpz_mul(t.get(), t.get(), a.get());
  cases.push_back(t);  // d²·a, 165 bits
  mpz_mul(t.get(), e.get(), f.get());
  mpz_mul(t.get(), t.get(), d.get());
  cases.push_back(t);  // three primes, 145 bits
  for (const BigInt& n : cases) {
    const FlintInt fn = integer_to_fmpz(n);
    const auto parts = quadratic_sieve_split(fn.get());
    ASSERT_TRUE(parts) << n.to_decimal();
    ASSERT_GE(parts->size(), 2u) << n.to_decimal();
    for (const FlintInt& p : *parts) {
      EXPECT_GT(fmpz_cmp_ui(p.get(), 1), 0);
      EXPECT_LT(fmpz_cmp(p.get(), fn.get()), 0);
    }
    EXPECT_EQ(product_of(*parts), n) << n.to_decimal();
  }
}

TEST_F(NumberTheory, EllipticCurvesFindAFactorOfItsSize) {
  // A 40-bit prime times a 200-bit prime: the schedule for 240 bits reaches 40-bit factors, and
  // the levels are tried in order until one returns a proper divisor.
  const BigInt p = next_prime_above(2, 39, 1234), q = next_prime_above(2, 199, 77);
  BigInt n;
  mpz_mul(n.get(), p.get(), q.get());
  const FlintInt fn = integer_to_fmpz(n);
  ASSERT_GE(ecm_level_count(fn.get()), 4u);
  FlintRandom random;
  FlintInt found;
  for (std::size_t level = 0; level < ecm_level_count(fn.get()) && fmpz_is_zero(found.get()); ++level) {
    auto f = ecm_level(fn.get(), level, random.state);
    ASSERT_TRUE(f);
    found = std::move(*f);
  }
  ASSERT_FALSE(fmpz_is_zero(found.get()));
  EXPECT_TRUE(fmpz_divisible(fn.get(), found.get()));
  EXPECT_EQ(fmpz_to_integer(found.get()), p);

  // The whole factorisation agrees.
  const auto whole = factorint_decimal(n.to_decimal());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->factors, (std::vector<std::pair<std::string, std::uint64_t>>{{p.to_decimal(), 1}, {q.to_decimal(), 1}}));
}

TEST_F(NumberTheory, FactorisationOfMixedComposites) {
  // Products of primes of 2 to 56 bits with exponents up to 3, padded above the 120 bits that go
  // to FLINT's factoriser whole; the answer is known from the construction.
  std::mt19937_64 rng(20261215);
  for (int trial = 0; trial < 12; ++trial) {
    BigInt n(1L), p, pe;
    std::map<std::string, std::uint64_t> expected;
    const int count = 2 + static_cast<int>(rng() % 4);
    for (int i = 0; i < count || mpz_sizeinbase(n.get(), 2) <= 121; ++i) {
      const unsigned bits = i < count ? 2 + static_cast<unsigned>(rng() % 55) : 50;
      mpz_set_ui(p.get(), rng());
      mpz_fdiv_r_2exp(p.get(), p.get(), bits - 1);
      mpz_setbit(p.get(), bits - 1);
      mpz_nextprime(p.get(), p.get());
      const unsigned long e = 1 + rng() % 3;
      mpz_pow_ui(pe.get(), p.get(), e);
      mpz_mul(n.get(), n.get(), pe.get());
      expected[p.to_decimal()] += e;
    }
    std::vector<std::pair<BigInt, std::uint64_t>> sorted;
    for (const auto& [q, e] : expected) sorted.emplace_back(parse(q), e);
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return mpz_cmp(x.first.get(), y.first.get()) < 0; });
    std::vector<std::pair<std::string, std::uint64_t>> want;
    for (const auto& [q, e] : sorted) want.emplace_back(q.to_decimal(), e);
    const auto got = factorint_decimal(n.to_decimal());
    ASSERT_TRUE(got) << n.to_decimal();
    EXPECT_EQ(got->factors, want) << n.to_decimal();
  }
}

TEST_F(NumberTheory, QuadraticSieveStopsOnStepsWallAndCancellation) {
  const BigInt p = next_prime_above(2, 90, 1), q = next_prime_above(2, 92, 3);
  BigInt n;
  mpz_mul(n.get(), p.get(), q.get());
  const FlintInt fn = integer_to_fmpz(n);
  budget_push(Budget{.max_steps = 40});
  auto stopped = quadratic_sieve_split(fn.get());
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-002");

  budget_push(Budget{.wall_limit = std::chrono::milliseconds(30)});
  stopped = quadratic_sieve_split(fn.get());
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-001");

  // Cancelled from another thread while sieving, with no budget pushed.
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    request_cancel();
  });
  stopped = quadratic_sieve_split(fn.get());
  canceller.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-BUDGET-003");
}

TEST_F(NumberTheory, ModularInverse) {
  EXPECT_FALSE(integer_mod_inverse(BigInt(3), BigInt(0)));
  EXPECT_FALSE(integer_mod_inverse(BigInt(3), BigInt(-7)));
  EXPECT_EQ(*integer_mod_inverse(BigInt(3), BigInt(1)), BigInt(0));
  EXPECT_FALSE(integer_mod_inverse(BigInt(6), BigInt(9)));
  for (long a = -40; a <= 40; ++a) {
    const auto inv = integer_mod_inverse(BigInt(a), BigInt(41));
    if (a % 41 == 0) {
      EXPECT_FALSE(inv);
      continue;
    }
    ASSERT_TRUE(inv);
    const long v = inv->to_i64();
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 41);
    EXPECT_EQ((((a * v) % 41) + 41) % 41, 1) << a;
  }
}

// --- LLL -------------------------------------------------------------------------------------

IntegerRows rows_of(std::initializer_list<std::initializer_list<long>> v) {
  IntegerRows out;
  for (auto r : v) {
    out.emplace_back();
    for (long x : r) out.back().emplace_back(x);
  }
  return out;
}

// The non-zero rows of the Hermite normal form: equal exactly when the rows span the same lattice.
IntegerRows lattice_of(const IntegerRows& rows) {
  IntegerMatrix m = IntegerMatrix::zeros(rows.size(), rows[0].size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[0].size(); ++j) m.at(i, j) = rows[i][j];
  const IntegerMatrix h = m.hnf();
  IntegerRows out;
  for (std::uint64_t i = 0; i < h.rows; ++i) {
    std::vector<BigInt> r(h.entries.begin() + i * h.cols, h.entries.begin() + (i + 1) * h.cols);
    if (std::any_of(r.begin(), r.end(), [](const BigInt& x) { return !x.is_zero(); })) out.push_back(std::move(r));
  }
  return out;
}

const BigRat kThreeQuarters = BigRat::from_i64(3, 4);

TEST(Lll, Validation) {
  auto e = lll_reduce({}, kThreeQuarters);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code(), "E-LAT-001");
  EXPECT_EQ(e.error().message(), "LLL expects at least one basis row");
  e = lll_reduce(rows_of({{1, 2}, {3, 4}, {5, 6, 7}}), kThreeQuarters);
  EXPECT_EQ(e.error(), LatticeError(LatticeError::RaggedBasis{2, 2, 3}));
  EXPECT_EQ(e.error().message(), "row 2 has length 3; expected ambient dimension 2");
  for (const BigRat& d : {BigRat::from_i64(1, 4), BigRat::from_i64(1), BigRat::from_i64(-2)}) {
    e = lll_reduce_exact(rows_of({{1}}), d);
    EXPECT_EQ(e.error().code(), "E-LAT-003");
    EXPECT_EQ(e.error().message(), "LLL Lovász factor δ must lie strictly between ¼ and 1");
  }
  EXPECT_TRUE(lll_reduce(rows_of({{1}}), BigRat::from_i64(99, 100)));
  EXPECT_EQ(LatticeError(LatticeError::IterationLimit{100001}).message(),
            "LLL reduction aborted after 100001 swaps (degenerate span or oversized basis)");
}

TEST(Lll, SmallCases) {
  EXPECT_EQ(*lll_reduce_default(rows_of({{0, 0, 0}})), rows_of({{0, 0, 0}}));
  EXPECT_EQ(*lll_reduce_default(rows_of({{5, -3}})), rows_of({{5, -3}}));
  EXPECT_EQ(*lll_reduce_default(rows_of({{}, {}})), rows_of({{}, {}}));
  EXPECT_EQ(*lll_reduce_default(rows_of({{1, 0}, {2, 0}})), rows_of({{0, 0}, {1, 0}}));
  EXPECT_EQ(*lll_reduce_default(rows_of({{1, 0}, {0, 1}})), rows_of({{1, 0}, {0, 1}}));
  EXPECT_FALSE(flint_try_lll({}, 0.75));
  EXPECT_FALSE(flint_try_lll(rows_of({{}, {}}), 0.75));
  EXPECT_FALSE(flint_try_lll(rows_of({{1, 0}, {2, 0}}), 0.75));
  EXPECT_EQ(*flint_try_lll(rows_of({{1, 0}, {0, 1}}), 0.75), rows_of({{1, 0}, {0, 1}}));
}

TEST(Lll, ReducesRandomBasesToTheSameLattice) {
  std::mt19937_64 rng(3);
  const BigRat strict = BigRat::from_i64(99999, 100000);  // above FLINT's 0.9999
  for (int round = 0; round < 12; ++round) {
    const std::size_t n = 2 + round % 5, m = n + round % 3;
    IntegerRows rows(n, std::vector<BigInt>(m));
    for (auto& r : rows)
      for (auto& x : r) {
        x = BigInt::from_i64(static_cast<std::int64_t>(rng() % 2001) - 1000);
        if (round % 4 == 3) mpz_mul_2exp(x.get(), x.get(), 90);  // beyond a word
      }
    if (round % 3 == 2) {  // a dependent row: row 0 = row 1 + 2·row 2
      for (std::size_t c = 0; c < m; ++c) {
        mpz_mul_2exp(rows[0][c].get(), rows[2 % n][c].get(), 1);
        mpz_add(rows[0][c].get(), rows[0][c].get(), rows[1][c].get());
      }
    }
    for (const BigRat* delta : {&kThreeQuarters, &strict}) {
      const auto reduced = lll_reduce(rows, *delta);
      ASSERT_TRUE(reduced) << round;
      EXPECT_TRUE(is_lll_reduced(*reduced, *delta)) << round;
      EXPECT_EQ(lattice_of(*reduced), lattice_of(rows)) << round;
      const auto exact = lll_reduce_exact(rows, *delta);
      ASSERT_TRUE(exact);
      EXPECT_TRUE(is_lll_reduced(*exact, *delta));
      EXPECT_EQ(lattice_of(*exact), lattice_of(rows));
    }
  }
  // The classic knapsack-like basis whose reduction must shorten the first row a lot.
  const IntegerRows k = rows_of({{1, 0, 0, 0, 881}, {0, 1, 0, 0, 1089}, {0, 0, 1, 0, 1529}, {0, 0, 0, 1, 2077}});
  EXPECT_TRUE(is_lll_reduced(*lll_reduce_default(k), kThreeQuarters));
}

// Random rows for the reductions: `rank` rows of `bits`-bit entries in Z^m and `extra` rows
// that are small integer combinations of them (a zero row among them now and then), shuffled.
IntegerRows generating_set(std::mt19937_64& rng, std::size_t rank, std::size_t extra, std::size_t m, unsigned bits) {
  auto entry = [&] {
    BigInt x = BigInt::from_i64(static_cast<std::int64_t>(rng() % 2001) - 1000);
    mpz_mul_2exp(x.get(), x.get(), bits > 10 ? bits - 10 : 0);
    mpz_add_ui(x.get(), x.get(), rng() % 1024);
    return x;
  };
  IntegerRows rows(rank, std::vector<BigInt>(m));
  for (auto& r : rows)
    for (auto& x : r) x = entry();
  for (std::size_t e = 0; e < extra; ++e) {
    std::vector<BigInt> r(m);
    if (e % 4 != 3)
      for (std::size_t i = 0; i < rank; ++i) {
        // r += (c − 3)·row i for c in 0 … 6.
        const unsigned long c = static_cast<unsigned long>(rng() % 7);
        for (std::size_t j = 0; j < m; ++j) {
          mpz_addmul_ui(r[j].get(), rows[i][j].get(), c);
          mpz_submul_ui(r[j].get(), rows[i][j].get(), 3);
        }
      }
    rows.push_back(std::move(r));
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

std::int64_t integer_rank(const IntegerRows& rows) {
  FlintMat b(rows.size(), rows[0].size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[0].size(); ++j) b.set(i, j, rows[i][j]);
  return fmpz_mat_rank(b.get());
}

// The leading rows that are zero.
std::size_t leading_zero_rows(const IntegerRows& rows) {
  std::size_t z = 0;
  const auto zero = [](const BigInt& x) { return x.is_zero(); };
  while (z < rows.size() && std::all_of(rows[z].begin(), rows[z].end(), zero)) ++z;
  return z;
}

// Exactly: the rows are linearly independent, |μ_ij| <= eta and B_i >= (δ − μ²_{i,i−1})·B_{i−1}.
bool reduced_within(const IntegerRows& rows, const BigRat& eta, const BigRat& delta) {
  if (rows.empty()) return true;
  const GramSchmidt gs = gram_schmidt(rows);
  BigRat a;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (gs.b_norms[i].sign() <= 0) return false;
    for (std::size_t j = 0; j < i; ++j) {
      mpq_abs(a.get(), gs.mu[i][j].get());
      if (compare(a, eta) > 0) return false;
    }
    if (i > 0 && !lovasz_condition(gs.b_norms, gs.mu, delta, i)) return false;
  }
  return true;
}

TEST(Lll, SteppedEnginesReduceGeneratingSets) {
  // Both floating-point engines (doubles, and FLINT's floating-point numbers of a given
  // precision) gather the zero vectors of the dependencies in front, n − rank of them, keep the
  // lattice and leave the other rows reduced for their own factors (η = 0.501 relaxed to the
  // step's bound, δ = 0.99 less what the last size reduction may cost).
  std::mt19937_64 rng(99);
  const BigRat eta = BigRat::from_i64(51, 100), delta = BigRat::from_i64(98, 100);
  for (int round = 0; round < 24; ++round) {
    const std::size_t rank = 1 + round % 9, m = rank + round % 4, extra = round % 5;
    const unsigned bits = round % 6 == 5 ? 300 : 5 + 7 * (round % 5);
    const IntegerRows rows = generating_set(rng, rank, extra, m, bits);
    const std::int64_t r = integer_rank(rows);
    for (const slong prec : {slong{0}, slong{128}}) {
      FlintMat b(rows.size(), m);
      for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < m; ++j) b.set(i, j, rows[i][j]);
      bool near_half = false;
      const SteppedLll outcome = prec == 0 ? stepped_lll(b.get(), 0.99, 0.501, near_half)
                                           : stepped_lll_in_precision(b.get(), 0.99, 0.501, prec, near_half);
      ASSERT_EQ(outcome, SteppedLll::Reduced) << round << " " << prec;
      IntegerRows out(rows.size(), std::vector<BigInt>(m));
      for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < m; ++j) out[i][j] = b.get(i, j);
      EXPECT_EQ(leading_zero_rows(out), rows.size() - static_cast<std::size_t>(r)) << round << " " << prec;
      EXPECT_EQ(lattice_of(out), lattice_of(rows)) << round << " " << prec;
      const IntegerRows basis(out.begin() + static_cast<std::ptrdiff_t>(leading_zero_rows(out)), out.end());
      EXPECT_TRUE(reduced_within(basis, eta, delta)) << round << " " << prec;
    }
  }
}

TEST(Lll, GeneratingSetsReduceToZeroRowsAndAReducedBasis) {
  std::mt19937_64 rng(4);
  const BigRat half = BigRat::from_i64(1, 2);
  for (int round = 0; round < 16; ++round) {
    const std::size_t rank = 2 + round % 11, m = rank + (round % 3 == 0 ? 0 : 3), extra = 1 + round % 4;
    const IntegerRows rows = round % 8 == 7   ? generating_set(rng, 5, 150, 6, 30)   // many more rows than columns
                             : round % 4 == 3 ? generating_set(rng, 13, 27, 13, 20)  // 40 rows in Z^13
                                              : generating_set(rng, rank, extra, m, 12 + 4 * (round % 3));
    const std::size_t zeros = rows.size() - static_cast<std::size_t>(integer_rank(rows));
    for (const BigRat& delta : {kThreeQuarters, BigRat::from_i64(99, 100)}) {
      const auto reduced = lll_reduce(rows, delta);
      ASSERT_TRUE(reduced) << round;
      ASSERT_EQ(reduced->size(), rows.size());
      EXPECT_EQ(leading_zero_rows(*reduced), zeros) << round;
      EXPECT_EQ(lattice_of(*reduced), lattice_of(rows)) << round;
      const IntegerRows basis(reduced->begin() + static_cast<std::ptrdiff_t>(zeros), reduced->end());
      EXPECT_TRUE(reduced_within(basis, half, delta)) << round;
    }
  }
}

TEST(Lll, FactorsCloserToOneThanTheFloatingPointReductionWorksTo) {
  // δ = 1 − 2^-40 lies beyond the floating-point reduction's factor: the rows it leaves are
  // certified for δ itself or taken on by the exact engine, after the zero rows of the
  // dependencies, which stay in front.
  std::mt19937_64 rng(8);
  BigInt num, den;
  mpz_ui_pow_ui(den.get(), 2, 40);
  mpz_sub_ui(num.get(), den.get(), 1);
  const BigRat delta(num, den);
  for (int round = 0; round < 4; ++round) {
    const IntegerRows rows = generating_set(rng, 3 + round, 2, 4 + round, 6);
    const std::size_t zeros = rows.size() - static_cast<std::size_t>(integer_rank(rows));
    const auto reduced = lll_reduce(rows, delta);
    ASSERT_TRUE(reduced) << round;
    EXPECT_EQ(leading_zero_rows(*reduced), zeros) << round;
    EXPECT_EQ(lattice_of(*reduced), lattice_of(rows)) << round;
    EXPECT_TRUE(is_lll_reduced(*reduced, delta)) << round;
  }
}

TEST(Lll, BudgetStopsAreParked) {
  // A budget of two steps stops a reduction, and the stop is parked beside an IterationLimit.
  const IntegerRows rows = rows_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {2, 4, 6}});
  budget_push(Budget{.max_steps = 2});
  const auto stopped = lll_reduce_default(rows);
  budget_pop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "E-LAT-004");
  const std::optional<BudgetError> parked = take_pending_budget_error();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->code(), "E-BUDGET-002");
  // Without a budget the same reduction ends, and a new reduction empties the slot first.
  pending_budget_error_slot() = BudgetError(BudgetError::Cancelled{});
  ASSERT_TRUE(lll_reduce_default(rows));
  EXPECT_FALSE(pending_budget_error_slot());
  request_cancel();
  EXPECT_FALSE(lll_reduce_exact(rows, kThreeQuarters));
  clear_cancel();
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-003");
}

// --- Integer relations -----------------------------------------------------------------------

BigFloat from_text(const char* text, std::uint32_t prec) {
  BigFloat f(prec);
  mpfr_set_str(f.get(), text, 10, MPFR_RNDN);
  return f;
}

BigFloat constant(std::uint32_t prec, int (*fn)(mpfr_ptr, mpfr_rnd_t)) {
  BigFloat f(prec);
  fn(f.get(), MPFR_RNDN);
  return f;
}

// |Σ a_i·x_i| recomputed at `prec` bits from values made by `make`.
bool relation_vanishes(const std::vector<BigInt>& a, const std::vector<BigFloat>& x, long below_exponent) {
  const std::uint32_t prec = x[0].prec();
  BigFloat s(prec), t(prec);
  mpfr_set_zero(s.get(), 1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    mpfr_mul_z(t.get(), x[i].get(), a[i].get(), MPFR_RNDN);
    mpfr_add(s.get(), s.get(), t.get(), MPFR_RNDN);
  }
  return mpfr_zero_p(s.get()) || mpfr_get_exp(s.get()) < below_exponent;
}

TEST(IntegerRelation, Refusals) {
  const std::vector<BigFloat> one = {BigFloat::from_f64(664, 1.0)};
  EXPECT_EQ(guess_integer_relation(one, 664, std::nullopt).error().code(), "E-PSLQ-001");
  EXPECT_EQ(guess_integer_relation(one, 63, std::nullopt).error().code(), "E-PSLQ-001");
  const std::vector<BigFloat> two = {BigFloat::from_f64(664, 1.0), BigFloat::from_f64(664, 2.0)};
  auto e = guess_integer_relation(two, 63, std::nullopt);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), PslqError(PslqError::PrecisionTooLow{63}));
  EXPECT_EQ(e.error().message(), "precision_bits (63); require ≥64 MPFR bits");
  EXPECT_TRUE(guess_integer_relation(two, 64, std::nullopt));
  const std::vector<BigFloat> zeros = {BigFloat::from_f64(100, 0.0), BigFloat::from_f64(100, 0.0)};
  EXPECT_EQ(guess_integer_relation(zeros, 664, std::nullopt).error().code(), "E-PSLQ-002");
  EXPECT_EQ(guess_integer_relation(zeros, 664, std::nullopt).error().message(),
            "scaled magnitudes vanished (check precision or literals)");
}

TEST(IntegerRelation, FindsRelationsThatVanish) {
  constexpr std::uint32_t kPrec = 664;
  {
    const std::vector<BigFloat> x = {BigFloat::from_f64(kPrec, 1.0), BigFloat::from_f64(kPrec, 2.0)};
    const auto r = *guess_integer_relation(x, kPrec, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == (std::vector<BigInt>{BigInt(2), BigInt(-1)}) || *r == (std::vector<BigInt>{BigInt(-2), BigInt(1)}));
    // No relation uses only coefficients of size 1.
    EXPECT_FALSE(*guess_integer_relation(x, kPrec, BigInt(1)));
  }
  {
    // 1, π, e have no small relation.
    const std::vector<BigFloat> x = {BigFloat::from_f64(kPrec, 1.0), constant(kPrec, mpfr_const_pi),
                                     [] { BigFloat e(kPrec); mpfr_set_ui(e.get(), 1, MPFR_RNDN); mpfr_exp(e.get(), e.get(), MPFR_RNDN); return e; }()};
    EXPECT_FALSE(*guess_integer_relation(x, kPrec, std::nullopt));
  }
  // log 2, log 3, log 6; 1, φ, φ^2; the powers 1, α, α^2, α^3 of α = 1 + 2^(1/3)
  // (α^3 - 3α^2 + 3α - 3 = 0). Each relation, evaluated at 2000 bits, vanishes far below the
  // working tolerance.
  constexpr std::uint32_t kCheck = 2000;
  auto logs = [](std::uint32_t prec) {
    std::vector<BigFloat> v;
    for (unsigned k : {2u, 3u, 6u}) {
      BigFloat f(prec);
      mpfr_set_ui(f.get(), k, MPFR_RNDN);
      mpfr_log(f.get(), f.get(), MPFR_RNDN);
      v.push_back(std::move(f));
    }
    return v;
  };
  auto golden = [](std::uint32_t prec) {
    BigFloat phi(prec);
    mpfr_sqrt_ui(phi.get(), 5, MPFR_RNDN);
    mpfr_add_ui(phi.get(), phi.get(), 1, MPFR_RNDN);
    mpfr_div_2ui(phi.get(), phi.get(), 1, MPFR_RNDN);
    BigFloat sq(prec);
    mpfr_sqr(sq.get(), phi.get(), MPFR_RNDN);
    std::vector<BigFloat> v;
    v.push_back(BigFloat::from_f64(prec, 1.0));
    v.push_back(phi);
    v.push_back(sq);
    return v;
  };
  auto cubic = [](std::uint32_t prec) {
    BigFloat a(prec);
    mpfr_cbrt(a.get(), BigFloat::from_f64(prec, 2.0).get(), MPFR_RNDN);
    mpfr_add_ui(a.get(), a.get(), 1, MPFR_RNDN);
    std::vector<BigFloat> v;
    BigFloat pw = BigFloat::from_f64(prec, 1.0);
    for (int k = 0; k < 4; ++k) {
      v.push_back(pw);
      mpfr_mul(pw.get(), pw.get(), a.get(), MPFR_RNDN);
    }
    return v;
  };
  for (auto make : {+logs, +golden, +cubic}) {
    const auto r = *guess_integer_relation(make(kPrec), kPrec, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(relation_vanishes(*r, make(kCheck), -1900));
  }
  const std::vector<BigInt> minimal = {BigInt(-3), BigInt(3), BigInt(-3), BigInt(1)};
  std::vector<BigInt> found = **guess_integer_relation(cubic(kPrec), kPrec, std::nullopt);
  if (found[3].sign() < 0)
    for (BigInt& c : found) mpz_neg(c.get(), c.get());
  EXPECT_EQ(found, minimal);

  // A basis of 3000 × 3001 entries is refused by a budget of 1 MiB before it is built.
  std::vector<BigFloat> many;
  for (int i = 1; i <= 3000; ++i) many.push_back(BigFloat::from_f64(64, i));
  budget_push(Budget{.max_bytes = 1u << 20});
  const auto refused = guess_integer_relation(many, 64, std::nullopt);
  budget_pop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(take_pending_budget_error()->code(), "E-BUDGET-004");

  // A requested precision beyond the cap works at 16384 bits (scale 2^1536).
  const std::vector<BigFloat> big = {from_text("1", 20000), from_text("3", 20000)};
  const auto r = *guess_integer_relation(big, 100000, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(relation_vanishes(*r, big, -10000));
}

}  // namespace
}  // namespace talvoro::ntheory_test
