// An allocation that fails inside GMP, MPFR or FLINT under an address-space limit unwinds the
// work with the refusal of the limit: the exception passes the frames of the C libraries, the
// objects being computed can be cleared afterwards, the libraries' per-thread caches give right
// values again, and what the unwinds leave allocated does not pile up.
//
// Each scenario runs in a child (a death test) that lowers its own address-space limit.
#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <thread>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "flint/flint_mpoly.hpp"

namespace talvoro::allocation_refusal_test {
namespace {

#define CHILD_EXPECT(cond)                                    \
  do {                                                        \
    if (!(cond)) {                                            \
      std::fprintf(stderr, "line %d: %s\n", __LINE__, #cond); \
      std::_Exit(1);                                          \
    }                                                         \
  } while (0)

constexpr std::uint64_t kMiB = 1 << 20;

// pi to 70 digits, more than the precisions compared with below.
constexpr const char* kPi = "3.141592653589793238462643383279502884197169399375105820974944592307816";

bool set_limit(std::uint64_t limit) {
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) != 0) return false;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < limit) return false;
  lim.rlim_cur = limit;
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

// The limit `room` above what is mapped now, with the library's handling of failed allocations
// installed as the module does at its load.
std::uint64_t limit_with_room(std::uint64_t room) {
  CHILD_EXPECT(install_gmp_accounting());
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  const std::uint64_t limit = *mapped + room;
  CHILD_EXPECT(set_limit(limit));
  CHILD_EXPECT(install_allocation_reserve());
  return limit;
}

// Address space taken without being used (another part of the process), given back on scope exit.
struct Filler {
  explicit Filler(std::uint64_t n) : bytes(n) {
    at = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CHILD_EXPECT(at != MAP_FAILED);
  }
  ~Filler() { munmap(at, bytes); }
  void* at;
  std::uint64_t bytes;
};

// Runs f, which must be refused with the address-space limit `limit`. The work goes on.
template <class F>
void expect_refused_within_work(std::uint64_t limit, F&& f) {
  bool refused = false;
  try {
    f();
  } catch (const BudgetRefusal& e) {
    const auto* a = std::get_if<BudgetError::AddressSpace>(&e.error().value());
    refused = a != nullptr && a->limit == limit && e.error().code() == "E-BUDGET-005";
  }
  CHILD_EXPECT(refused);
}

// The same, where the refusal ends the work (as at the host's boundary).
template <class F>
void expect_refused(std::uint64_t limit, F&& f) {
  expect_refused_within_work(limit, std::forward<F>(f));
  release_finished_work_memory(true);
}

// A polynomial cleared when its scope is left, by an exception too.
struct Poly {
  Poly() { fmpz_poly_init(p); }
  ~Poly() { fmpz_poly_clear(p); }
  fmpz_poly_t p;
};

// (1 + 2x + 3x^2 + ... + 8x^7)^n, whose value at x = 1 is 36^n.
void power_of_small_poly(fmpz_poly_t out, ulong n) {
  fmpz_poly_t base;
  fmpz_poly_init(base);
  for (slong i = 0; i < 8; ++i) fmpz_poly_set_coeff_ui(base, i, static_cast<ulong>(i + 1));
  fmpz_poly_pow(out, base, n);
  fmpz_poly_clear(base);
}

// Whether p(1) = 36^n.
bool value_at_one_is(const fmpz_poly_t p, ulong n) {
  fmpz_t v, want, one;
  fmpz_init(v);
  fmpz_init(want);
  fmpz_init_set_ui(one, 1);
  fmpz_poly_evaluate_fmpz(v, p, one);
  fmpz_ui_pow_ui(want, 36, n);
  const bool ok = fmpz_equal(v, want) != 0;
  fmpz_clear(v);
  fmpz_clear(want);
  fmpz_clear(one);
  return ok;
}

// GMP: a product that cannot fit. mpz_mul frees the destination's limbs before it allocates the
// product's, so the destination of a refused product is cleared afterwards without freeing its
// old limbs twice; a power refused in its temporaries leaves its destination clearable too.
[[noreturn]] void gmp_refusals_leave_clearable_integers() {
  const std::uint64_t limit = limit_with_room(256 * kMiB);
  mpz_t a, b, w;
  mpz_init(a);
  mpz_init(b);
  mpz_ui_pow_ui(a, 3, 16 * kMiB * 8 * 100 / 159);  // about 16 MiB each
  mpz_ui_pow_ui(b, 7, 16 * kMiB * 8 * 100 / 281);
  {
    const auto now = mapped_bytes();
    CHILD_EXPECT(now.has_value() && *now + 40 * kMiB < limit);
    Filler filler(limit - *now - 8 * kMiB);
    for (int round = 0; round < 3; ++round) {
      mpz_init2(w, 4096);  // limbs of its own, which the product frees first
      expect_refused(limit, [&] { mpz_mul(w, a, b); });
      mpz_clear(w);
    }
    mpz_init(w);
    expect_refused(limit, [&] { mpz_pow_ui(w, a, 3); });
    mpz_clear(w);
  }
  // With the room back, the same product is right: (a·b) mod p = (a mod p)(b mod p) mod p.
  mpz_init(w);
  mpz_mul(w, a, b);
  const unsigned long p = 1'000'000'007;
  CHILD_EXPECT(mpz_fdiv_ui(w, p) == (mpz_fdiv_ui(a, p) * mpz_fdiv_ui(b, p)) % p);
  mpz_clear(w);
  mpz_clear(a);
  mpz_clear(b);
  std::_Exit(0);
}

// The address space the process uses: what it maps, less the allocator's free memory, which
// serves the allocations that follow.
std::uint64_t in_use() {
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  return *mapped - allocator_free_bytes();
}

// FLINT: a power of a polynomial far beyond the room, refused again and again. The blocks that
// the skipped frames of FLINT and GMP had allocated stay allocated; they must not pile up so that
// work which fits is refused later.
[[noreturn]] void flint_refusals_do_not_pile_up() {
  const std::uint64_t limit = limit_with_room(256 * kMiB);
  release_finished_work_memory(true);
  const std::uint64_t before = in_use();
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    expect_refused(limit, [&] {
      Poly p;
      power_of_small_poly(p.p, 30000);  // about 2 GiB of coefficients
    });
  }
  const std::uint64_t after = in_use();
  std::fprintf(stderr, "left allocated by %d refusals: %lld KiB\n", kRounds,
               static_cast<long long>(after - before) / 1024);
  CHILD_EXPECT(after < before + 4 * kMiB);
  // Work that fits answers, and rightly: about 40 MiB of coefficients.
  Poly p;
  power_of_small_poly(p.p, 3000);
  CHILD_EXPECT(value_at_one_is(p.p, 3000));
  std::_Exit(0);
}

// MPFR and FLINT cache pi per thread, and note the precision of the cache before they compute
// its value: a computation cut short by a refusal would leave a cached value without its digits.
// Work that catches the refusal and goes on at a lower precision gets pi.
[[noreturn]] void cached_constants_are_right_after_a_refusal() {
  const std::uint64_t limit = limit_with_room(200 * kMiB);
  const mpfr_prec_t big = 160 * kMiB;  // 20 MiB of mantissa
  mpfr_t x, pi, want;
  mpfr_init2(x, big);
  mpfr_init2(pi, 200);
  mpfr_init2(want, 200);
  CHILD_EXPECT(mpfr_set_str(want, kPi, 10, MPFR_RNDN) == 0);
  arb_t ball, exact;
  arb_init(ball);
  arb_init(exact);
  CHILD_EXPECT(arb_set_str(exact, kPi, 230) == 0);
  {
    // Room for the result and the cache's copy, not for the computation's temporaries.
    const auto now = mapped_bytes();
    CHILD_EXPECT(now.has_value() && *now + 80 * kMiB < limit);
    Filler filler(limit - *now - 40 * kMiB);
    expect_refused_within_work(limit, [&] { mpfr_const_pi(x, MPFR_RNDN); });
    mpfr_const_pi(pi, MPFR_RNDN);
    CHILD_EXPECT(mpfr_equal_p(pi, want));
    expect_refused_within_work(limit, [&] { arb_const_pi(ball, big); });
    arb_const_pi(ball, 200);
    CHILD_EXPECT(arb_overlaps(ball, exact));
    CHILD_EXPECT(arb_rel_accuracy_bits(ball) > 190);
  }
  release_finished_work_memory(true);
  arb_clear(exact);
  arb_clear(ball);
  mpfr_clear(x);
  mpfr_clear(pi);
  mpfr_clear(want);
  std::_Exit(0);
}

// Threads that together need more than the room: each answers rightly or is refused with the
// limit in force, the process goes on, and work that fits answers afterwards.
[[noreturn]] void threads_at_the_limit_answer_or_are_refused() {
  const std::uint64_t limit = limit_with_room(384 * kMiB);
  constexpr int kThreads = 4;
  std::atomic<int> answered{0}, refused{0}, wrong{0};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&, k] {
        const ulong n = 3000 + 1500 * static_cast<ulong>(k + round);
        try {
          Poly base;
          power_of_small_poly(base.p, n);
          const fmpz_poly_struct* p = base.p;
          Poly q;
          fmpz_poly_mul(q.p, p, p);
          const bool right = value_at_one_is(q.p, 2 * n);
          (right ? answered : wrong).fetch_add(1);
        } catch (const BudgetRefusal& e) {
          const auto* a = std::get_if<BudgetError::AddressSpace>(&e.error().value());
          (a != nullptr && a->limit == limit ? refused : wrong).fetch_add(1);
        }
        release_finished_work_memory(true);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::fprintf(stderr, "answered %d, refused %d\n", answered.load(), refused.load());
  CHILD_EXPECT(wrong.load() == 0);
  CHILD_EXPECT(refused.load() > 0);
  fmpz_poly_t p;
  fmpz_poly_init(p);
  power_of_small_poly(p, 1000);
  CHILD_EXPECT(value_at_one_is(p, 1000));
  fmpz_poly_clear(p);
  std::_Exit(0);
}

// A sparse polynomial of `terms` terms in six variables, coefficients in [-9, 9] and exponents
// below 40, drawn from `seed`.
FlintMPoly sparse_poly(const FlintMPolyCtx& ctx, int terms, std::uint32_t seed) {
  std::mt19937 rng(seed);
  FlintMPoly p(ctx);
  ulong e[6];
  for (int k = 0; k < terms; ++k) {
    for (ulong& v : e) v = rng() % 40;
    fmpz_mpoly_push_term_si_ui(p.get(), static_cast<slong>(rng() % 19) - 9, e, ctx.get());
  }
  p.normalize();
  return p;
}

// The value at a point of integers, modulo a prime: (a·b)(v) = a(v)·b(v).
ulong value_mod(const FlintMPoly& p, ulong prime) {
  fmpz vals[6];
  fmpz_t out, m;
  fmpz_init(out);
  fmpz_init_set_ui(m, prime);
  for (int i = 0; i < 6; ++i) fmpz_init_set_si(vals + i, 3 * i - 7);
  fmpz* args[6];
  for (int i = 0; i < 6; ++i) args[i] = vals + i;
  CHILD_EXPECT(fmpz_mpoly_evaluate_all_fmpz(out, p.get(), args, p.ctx().get()));
  fmpz_mod(out, out, m);
  const ulong v = fmpz_get_ui(out);
  for (int i = 0; i < 6; ++i) fmpz_clear(vals + i);
  fmpz_clear(out);
  fmpz_clear(m);
  return v;
}

// FLINT's heap product of sparse polynomials grows its output through local copies of the
// output's arrays and stores them back at its end: a product cut off by the limit while the
// output grows leaves the output holding a block the growth moved away from. Its owner clears it
// without freeing a block twice (or another's), again and again at other sizes, into a fresh
// output and into one that held a polynomial before; a product that fits is right afterwards.
[[noreturn]] void a_refused_sparse_product_leaves_its_output_clearable() {
  const std::uint64_t limit = limit_with_room(320 * kMiB);
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(6);
  int refusals = 0;
  for (int round = 0; round < 6; ++round) {
    const FlintMPoly a = sparse_poly(ctx, 3000 + 700 * round, 11 + round);
    const FlintMPoly b = sparse_poly(ctx, 3000 + 500 * round, 23 + round);
    try {
      FlintMPoly out = round % 2 == 0 ? FlintMPoly(ctx) : sparse_poly(ctx, 5000, 37);
      fmpz_mpoly_mul(out.get(), a.get(), b.get(), ctx.get());
    } catch (const BudgetRefusal& e) {
      const auto* r = std::get_if<BudgetError::AddressSpace>(&e.error().value());
      CHILD_EXPECT(r != nullptr && r->limit == limit);
      ++refusals;
    }
    release_finished_work_memory(true);
  }
  std::fprintf(stderr, "refused %d of 6 products\n", refusals);
  CHILD_EXPECT(refusals > 0);
  const ulong prime = 1'000'000'007;
  const FlintMPoly a = sparse_poly(ctx, 400, 5), b = sparse_poly(ctx, 300, 6);
  const FlintMPoly ab = FlintMPoly::mul(a, b);
  CHILD_EXPECT(value_mod(ab, prime) == value_mod(a, prime) * value_mod(b, prime) % prime);
  std::_Exit(0);
}

// A thread-local object with a destructor, made by a thread where the heap has no room left: the
// C library records the destructor of such an object at its first use with an allocation, and
// ends the process ("failed to register TLS destructor: out of memory") where that fails. The
// object is made and its destructor runs when the thread ends.
std::atomic<bool> g_thread_object_destroyed{false};
struct ThreadObject {
  int value = 7;
  ~ThreadObject() { g_thread_object_destroyed.store(true); }
};

[[noreturn]] void a_thread_object_made_at_a_full_heap_is_destroyed_at_the_thread_end() {
  limit_with_room(64 * kMiB);
  std::atomic<int> stage{0};
  int seen = 0;
  std::thread thread([&] {
    while (stage.load() != 1) std::this_thread::yield();
    thread_local ThreadObject object;
    seen = object.value;
  });
  // Small blocks until none comes, chained through their first word.
  void* blocks = nullptr;
  while (void* p = std::malloc(64)) {
    *static_cast<void**>(p) = blocks;
    blocks = p;
  }
  stage.store(1);
  thread.join();
  while (blocks != nullptr) {
    void* next = *static_cast<void**>(blocks);
    std::free(blocks);
    blocks = next;
  }
  CHILD_EXPECT(seen == 7);
  CHILD_EXPECT(g_thread_object_destroyed.load());
  std::_Exit(0);
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "the address space is AddressSanitizer's shadow memory"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() do { } while (0)
#endif

TEST(AllocationRefusalDeathTest, GmpRefusalsLeaveClearableIntegers) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(gmp_refusals_leave_clearable_integers(), ::testing::ExitedWithCode(0), "");
}

TEST(AllocationRefusalDeathTest, FlintRefusalsDoNotPileUp) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(flint_refusals_do_not_pile_up(), ::testing::ExitedWithCode(0), "");
}

TEST(AllocationRefusalDeathTest, CachedConstantsAreRightAfterARefusal) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(cached_constants_are_right_after_a_refusal(), ::testing::ExitedWithCode(0), "");
}

TEST(AllocationRefusalDeathTest, AThreadObjectMadeAtAFullHeapIsDestroyedAtTheThreadEnd) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_thread_object_made_at_a_full_heap_is_destroyed_at_the_thread_end(), ::testing::ExitedWithCode(0),
              "");
}

TEST(AllocationRefusalDeathTest, ARefusedSparseProductLeavesItsOutputClearable) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_refused_sparse_product_leaves_its_output_clearable(), ::testing::ExitedWithCode(0), "");
}

TEST(AllocationRefusalDeathTest, ThreadsAtTheLimitAnswerOrAreRefused) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(threads_at_the_limit_answer_or_are_refused(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvoro::allocation_refusal_test
