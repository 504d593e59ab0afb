// Fault injection into the allocations of GMP, FLINT and the pools (builds with debug checks):
// the N-th allocation, or every one from the N-th on, of a thread or of all, fails as where the
// address space is exhausted, and every computation unwinds from each such failure to the refusal
// E-BUDGET-005 (or std::bad_alloc from a pool), its objects cleared without a block freed twice,
// the thread's FLINT and GMP state fit for the next computation, whose answer is right.
//
// Under AddressSanitizer a double free, or a read of a block already given up, is reported at the
// failure that caused it. Release builds have no fault injection: the tests skip themselves.
#include <gmp.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_poly.h>
#include <gtest/gtest.h>
#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "budget/memory.hpp"
#include "flint/flint_mpoly.hpp"
#include "kernel/pool.hpp"
#include "kernel/worker_pool.hpp"

namespace talvoro::allocation_faults_test {
namespace {

#ifdef TALVORO_DEBUG_CHECKS

using detail::AllocationFaultPlan;

// The blocks that the skipped frames of GMP and FLINT had allocated stay allocated when a failed
// allocation unwinds them (a leak bounded by what the failed call held, see budget/memory.cpp):
// the leak check ignores what is allocated while a failure may unwind.
struct UnwindLeaksIgnored {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler disabler;
#endif
};

std::uint64_t this_thread() { return static_cast<std::uint64_t>(pthread_self()); }

// The routing of GMP's and FLINT's failures, as the Python module installs it at its load.
class AllocationFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_gmp_accounting());
    install_allocation_reserve();
    release_finished_work_memory(true);
  }
  void TearDown() override {
    (void)detail::disarm_allocation_faults();
    release_finished_work_memory(true);
  }
};

// Whether f() is refused with the address-space refusal (no limit in force: limit 0), and
// nothing else escapes.
template <class F>
bool refused(F&& f) {
  try {
    f();
  } catch (const BudgetRefusal& e) {
    return e.error().code() == "E-BUDGET-005" && std::holds_alternative<BudgetError::AddressSpace>(e.error().value());
  }
  return false;
}

constexpr ulong kPrime = 1'000'000'007;

// 3^k mod p by repeated squaring on machine words.
ulong pow3_mod(ulong k) {
  unsigned __int128 r = 1, b = 3;
  for (; k != 0; k >>= 1, b = b * b % kPrime)
    if (k & 1) r = r * b % kPrime;
  return static_cast<ulong>(r);
}

TEST_F(AllocationFaults, TheNthAndEveryLaterAllocationOfGmpAndFlintFail) {
  const UnwindLeaksIgnored ignored;
  mpz_t z;
  mpz_init(z);
  // From the first on: GMP's power cannot take its limbs.
  detail::arm_allocation_faults(AllocationFaultPlan{1, true, this_thread()});
  EXPECT_TRUE(refused([&] { mpz_ui_pow_ui(z, 3, 100000); }));
  EXPECT_GE(detail::disarm_allocation_faults().failed, 1u);
  mpz_ui_pow_ui(z, 3, 100000);
  EXPECT_EQ(mpz_fdiv_ui(z, kPrime), pow3_mod(100000));
  mpz_clear(z);
  // FLINT's: a polynomial's coefficients.
  fmpz_poly_t p;
  fmpz_poly_init(p);
  detail::arm_allocation_faults(AllocationFaultPlan{1, true, this_thread()});
  EXPECT_TRUE(refused([&] { fmpz_poly_fit_length(p, 1 << 16); }));
  (void)detail::disarm_allocation_faults();
  fmpz_poly_set_coeff_ui(p, 1 << 15, 7);
  EXPECT_EQ(fmpz_poly_degree(p), 1 << 15);
  fmpz_poly_clear(p);
}

TEST_F(AllocationFaults, ASingleFailedAllocationIsTriedAgain) {
  // Without a limit there is no reserve: the allocator's free memory is given back, the
  // allocation tried again, and the work answers.
  mpz_t z;
  mpz_init(z);
  for (std::uint64_t n = 1; n <= 40; ++n) {
    detail::arm_allocation_faults(AllocationFaultPlan{n, false, this_thread()});
    bool answered = !refused([&] { mpz_ui_pow_ui(z, 3, 1000 + 100 * n); });
    const auto counts = detail::disarm_allocation_faults();
    EXPECT_LE(counts.failed, 1u);
    if (answered) EXPECT_EQ(mpz_fdiv_ui(z, kPrime), pow3_mod(1000 + 100 * n)) << n;
  }
  mpz_clear(z);
}

TEST_F(AllocationFaults, OnlyTheChosenThreadsAllocationsFail) {
  std::atomic<std::uint64_t> other{0};
  std::atomic<int> stage{0};
  bool other_refused = true;
  std::thread t([&] {
    other.store(this_thread());
    while (stage.load() != 1) std::this_thread::yield();
    mpz_t z;
    mpz_init(z);
    other_refused = refused([&] { mpz_ui_pow_ui(z, 3, 50000); });
    if (!other_refused) other_refused = mpz_fdiv_ui(z, kPrime) != pow3_mod(50000);
    mpz_clear(z);
  });
  while (other.load() == 0) std::this_thread::yield();
  // The plan names the other thread: this one allocates freely.
  detail::arm_allocation_faults(AllocationFaultPlan{1, true, other.load() + 1});
  mpz_t z;
  mpz_init(z);
  EXPECT_FALSE(refused([&] { mpz_ui_pow_ui(z, 3, 50000); }));
  mpz_clear(z);
  stage.store(1);
  t.join();
  EXPECT_FALSE(other_refused);  // it was not the thread named either
  EXPECT_EQ(detail::disarm_allocation_faults().failed, 0u);
}

TEST_F(AllocationFaults, APoolsAllocationFailsWithBadAlloc) {
  const UnwindLeaksIgnored ignored;
  ExprPool pool;
  const ExprId x = pool.intern(node::Symbol{"x", Domain::Real, true});
  bool bad_alloc = false;
  std::uint64_t n = 0;
  // Interning fresh nodes until one of them needs a chunk of the pool's own.
  detail::arm_allocation_faults(AllocationFaultPlan{1, true, this_thread()});
  try {
    for (; n < 100000; ++n) (void)pool.intern(node::Pow{x, pool.intern(node::Integer{BigInt(static_cast<long>(n))})});
  } catch (const std::bad_alloc&) {
    bad_alloc = true;
  } catch (const BudgetRefusal&) {
    bad_alloc = true;  // a big number's limbs came first
  }
  (void)detail::disarm_allocation_faults();
  EXPECT_TRUE(bad_alloc);
  // The pool goes on: the nodes interned before the failure and after it are the same nodes.
  for (std::uint64_t k = 0; k < n + 100; ++k) {
    const ExprId e = pool.intern(node::Pow{x, pool.intern(node::Integer{BigInt(static_cast<long>(k))})});
    EXPECT_EQ(e, pool.intern(node::Pow{x, pool.intern(node::Integer{BigInt(static_cast<long>(k))})}));
  }
}

// ---------------------------------------------------------------- sweeps over FLINT's kernels

// A sparse polynomial of `terms` terms in `nvars` variables, coefficients in [-9, 9] (some
// larger), exponents below 20.
FlintMPoly sparse_poly(const FlintMPolyCtx& ctx, int terms, std::uint32_t seed) {
  std::mt19937 rng(seed);
  FlintMPoly p(ctx);
  std::vector<ulong> e(ctx.nvars());
  fmpz_t c;
  fmpz_init(c);
  for (int k = 0; k < terms; ++k) {
    for (ulong& v : e) v = rng() % 20;
    fmpz_set_si(c, static_cast<slong>(rng() % 19) - 9);
    if (k % 7 == 0) fmpz_mul_2exp(c, c, 100);  // a coefficient of GMP's
    fmpz_mpoly_push_term_fmpz_ui(p.get(), c, e.data(), ctx.get());
  }
  fmpz_clear(c);
  p.normalize();
  return p;
}

// The value at the point (2, -3, 5, ...) modulo a prime.
ulong value_mod(const FlintMPoly& p) {
  const std::size_t n = p.ctx().nvars();
  std::vector<fmpz> vals(n);
  std::vector<fmpz*> args(n);
  for (std::size_t i = 0; i < n; ++i) {
    fmpz_init_set_si(&vals[i], (i % 2 == 0 ? 1 : -1) * static_cast<slong>(2 + i));
    args[i] = &vals[i];
  }
  fmpz_t out;
  fmpz_init(out);
  EXPECT_TRUE(fmpz_mpoly_evaluate_all_fmpz(out, p.get(), args.data(), p.ctx().get()));
  const ulong v = fmpz_fdiv_ui(out, kPrime);
  fmpz_clear(out);
  for (fmpz& v2 : vals) fmpz_clear(&v2);
  return v;
}

ulong mulmod(ulong a, ulong b) { return static_cast<ulong>(static_cast<unsigned __int128>(a) * b % kPrime); }

// The allocations f makes, none failing.
template <class F>
std::uint64_t allocations_of(F&& f) {
  detail::arm_allocation_faults(AllocationFaultPlan{std::uint64_t{1} << 62, false, this_thread()});
  f();
  return detail::disarm_allocation_faults().counted;
}

// N from 1 to `total`, about `ratio` apart, each shifted by up to 15 % (seeded).
std::vector<std::uint64_t> grid(std::uint64_t total, double ratio, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(0.85, 1.15);
  std::vector<std::uint64_t> out;
  for (double k = 1; k <= static_cast<double>(total); k *= ratio) {
    const auto n = static_cast<std::uint64_t>(k * jitter(rng)) + 1;
    if (out.empty() || n > out.back()) out.push_back(std::min(n, total));
  }
  return out;
}

// Runs `work` under every plan of the grid (every allocation of this thread from the N-th on
// failing); each run must answer (checked by `check`) or be refused, and afterwards `check` of a
// fresh run must hold. Returns how many were refused.
template <class Work, class Check>
int sweep(std::uint32_t seed, Work&& work, Check&& check) {
  const std::uint64_t total = allocations_of([&] { check(work()); });
  int refusals = 0;
  for (std::uint64_t n : grid(total, 1.5, seed)) {
    const UnwindLeaksIgnored ignored;
    detail::arm_allocation_faults(AllocationFaultPlan{n, true, this_thread()});
    bool answered = false;
    try {
      auto r = work();
      (void)detail::disarm_allocation_faults();
      check(r);
      answered = true;
    } catch (const BudgetRefusal& e) {
      (void)detail::disarm_allocation_faults();
      EXPECT_EQ(e.error().code(), "E-BUDGET-005") << n;
      ++refusals;
    }
    release_finished_work_memory(!answered);
    check(work());
  }
  return refusals;
}

TEST_F(AllocationFaults, SparseProductsUnwindIntoClearableOutputs) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(4);
  const FlintMPoly a = sparse_poly(ctx, 300, 1), b = sparse_poly(ctx, 250, 2);
  const ulong want = mulmod(value_mod(a), value_mod(b));
  // Into a fresh output, and into one that holds a polynomial (FLINT grows its arrays).
  for (const bool reused : {false, true}) {
    const int refusals = sweep(
        reused ? 11 : 12,
        [&] {
          FlintMPoly out = reused ? sparse_poly(ctx, 40, 3) : FlintMPoly(ctx);
          fmpz_mpoly_mul(out.get(), a.get(), b.get(), ctx.get());
          return out;
        },
        [&](const FlintMPoly& ab) { EXPECT_EQ(value_mod(ab), want); });
    EXPECT_GT(refusals, 0);
  }
}

TEST_F(AllocationFaults, ExactQuotientsGcdsAndFactorisationsUnwind) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(3);
  const FlintMPoly a = sparse_poly(ctx, 60, 4), b = sparse_poly(ctx, 50, 5), c = sparse_poly(ctx, 40, 6);
  const FlintMPoly ab = FlintMPoly::mul(a, b), ac = FlintMPoly::mul(a, c);
  EXPECT_GT(sweep(21, [&] { return FlintMPoly::divides(ab, b); },
                  [&](const std::optional<FlintMPoly>& q) {
                    ASSERT_TRUE(q.has_value());
                    EXPECT_EQ(value_mod(*q), value_mod(a));
                  }),
            0);
  // gcd(ab, ac) is a times gcd(b, c) up to sign, and b, c are coprime here: ±a.
  EXPECT_GT(sweep(22, [&] { return FlintMPoly::gcd(ab, ac); },
                  [&](const std::optional<FlintMPoly>& g) {
                    ASSERT_TRUE(g.has_value());
                    const ulong v = value_mod(*g), va = value_mod(a);
                    EXPECT_TRUE(v == va || v == (kPrime - va) % kPrime);
                  }),
            0);
  const FlintMPoly small_a = sparse_poly(ctx, 12, 7), small_b = sparse_poly(ctx, 9, 8);
  const FlintMPoly product = FlintMPoly::mul(small_a, small_b);
  EXPECT_GT(sweep(23,
                  [&] {
                    auto f = std::make_unique<FlintMPolyFactor>(ctx);
                    EXPECT_TRUE(f->factor(product));
                    return f;
                  },
                  [&](const std::unique_ptr<FlintMPolyFactor>& f) {
                    // The factors multiply back to the product (at a point, modulo a prime).
                    ulong v = fmpz_fdiv_ui(f->constant(), kPrime);
                    for (std::uint64_t i = 0; i < f->length(); ++i)
                      for (std::int64_t k = 0; k < f->exponent(i); ++k) v = mulmod(v, value_mod(f->base(i)));
                    EXPECT_EQ(v, value_mod(product));
                  }),
            0);
}

TEST_F(AllocationFaults, TwoThreadsUnwindWhileTheOtherComputes) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(4);
  const FlintMPoly a = sparse_poly(ctx, 200, 9), b = sparse_poly(ctx, 200, 10);
  const ulong want = mulmod(value_mod(a), value_mod(b));
  const auto product = [&] {
    FlintMPoly out = sparse_poly(ctx, 30, 12);
    fmpz_mpoly_mul(out.get(), a.get(), b.get(), ctx.get());
    return out;
  };
  const std::uint64_t total = allocations_of(product);
  for (std::uint64_t n : grid(total, 1.7, 31)) {
    for (const bool both : {false, true}) {
      std::atomic<std::uint64_t> first{0};
      std::atomic<int> wrong{0}, answered{0};
      std::atomic<bool> go{false};
      const auto run = [&](bool is_first) {
        const UnwindLeaksIgnored ignored;
        if (is_first) first.store(this_thread());
        while (!go.load()) std::this_thread::yield();
        bool ok = false;
        try {
          const FlintMPoly ab = product();
          ok = true;
          answered.fetch_add(value_mod(ab) == want ? 1 : 0);
          if (value_mod(ab) != want) wrong.fetch_add(1);
        } catch (const BudgetRefusal& e) {
          if (e.error().code() != "E-BUDGET-005") wrong.fetch_add(1);
        }
        release_finished_work_memory(!ok);
      };
      std::thread t1(run, true), t2(run, false);
      while (first.load() == 0) std::this_thread::yield();
      detail::arm_allocation_faults(AllocationFaultPlan{n, true, both ? 0 : first.load()});
      go.store(true);
      t1.join();
      t2.join();
      (void)detail::disarm_allocation_faults();
      EXPECT_EQ(wrong.load(), 0) << n;
      if (!both) EXPECT_GE(answered.load(), 1) << n;  // the other thread's allocations never fail
      EXPECT_EQ(value_mod(product()), want);
    }
  }
}

// A thread that moves blocks outside any work of the library (a table built on first use by a
// short-lived thread) reaches no checkpoint and no end of work: the blocks it kept are freed
// when it ends, not lost with its thread-local storage.
TEST_F(AllocationFaults, AThreadThatKeptBlocksOutsideWorkFreesThemAtItsEnd) {
  std::size_t kept_in_thread = 0;
  std::thread([&] {
    fmpz_poly_t p;
    fmpz_poly_init(p);
    for (slong n = 1; n <= 4096; n *= 2) fmpz_poly_fit_length(p, n);  // moves that keep the old blocks
    kept_in_thread = detail::kept_block_count();
    fmpz_poly_clear(p);
  }).join();
  ASSERT_GT(kept_in_thread, 0u);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// A task of the worker pool is the whole of a worker's work: an allocation that failed and
// unwound inside one leaves nothing for the worker's later tasks to mend, and the blocks its
// reallocations kept are freed when it ends (were they held on, every later checkpoint of that
// worker would keep them too, and its moves would stop being kept once the count is full).
TEST_F(AllocationFaults, AWorkersTaskThatUnwoundLeavesNoKeptBlocks) {
  const std::uint64_t caller = this_thread();
  constexpr std::size_t kChunks = 256;
  std::mutex fault_lock;
  std::set<std::uint64_t> unwound_on;
  std::atomic<int> not_refused{0};
  auto fail_on_worker = [&](std::size_t, std::size_t) {
    const std::uint64_t self = this_thread();
    if (self == caller) return;
    const std::lock_guard<std::mutex> lock(fault_lock);
    if (unwound_on.contains(self)) return;
    const UnwindLeaksIgnored ignored;
    fmpz_poly_t p;
    fmpz_poly_init(p);
    fmpz_poly_set_coeff_ui(p, 0, 1);
    fmpz_poly_fit_length(p, 64);  // moves the one-coefficient block: the old one is kept
    detail::arm_allocation_faults(AllocationFaultPlan{1, true, self});
    if (!refused([&] { fmpz_poly_fit_length(p, 1 << 16); })) not_refused.fetch_add(1);
    (void)detail::disarm_allocation_faults();
    fmpz_poly_clear(p);
    unwound_on.insert(self);
  };
  parallel_chunks(kChunks, 1, fail_on_worker);
  EXPECT_EQ(not_refused.load(), 0);
  if (unwound_on.empty()) GTEST_SKIP() << "no worker of the pool took a task";
  std::atomic<int> checked{0}, still_kept{0};
  auto check_worker = [&](std::size_t, std::size_t) {
    if (!unwound_on.contains(this_thread())) return;
    release_kept_blocks();  // a checkpoint of the worker's next work
    checked.fetch_add(1);
    if (detail::kept_block_count() != 0) still_kept.fetch_add(1);
  };
  parallel_chunks(kChunks, 1, check_worker);
  if (checked.load() == 0) GTEST_SKIP() << "no worker that unwound took a later task";
  EXPECT_EQ(still_kept.load(), 0);
}

#else

TEST(AllocationFaults, NeedsABuildWithDebugChecks) { GTEST_SKIP() << "fault injection is compiled into debug builds only"; }

#endif

}  // namespace
}  // namespace talvoro::allocation_faults_test
