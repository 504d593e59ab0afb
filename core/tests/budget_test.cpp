#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/memory.hpp"
#include "budget/poll.hpp"
#include "kernel/error.hpp"
#include "poly/poly_alloc.hpp"
#include "poly/sparse_to_flint.hpp"

namespace talvoro::budget_test {
namespace {

using namespace std::chrono_literals;
using Steps = BudgetTimeError::Steps;
using WallClock = BudgetTimeError::WallClock;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

static_assert(StructuredError<BudgetTimeError>);
static_assert(StructuredError<BudgetError>);

// Every test starts and ends with an empty budget stack, empty slots and a clear cancel flag.
class BudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    while (budget_pop() > 0) {
    }
    take_pending_budget_error();
    take_risch_budget_error();
    clear_cancel();
  }
  static Budget steps(std::uint64_t n) {
    Budget b;
    b.max_steps = n;
    return b;
  }
  static Budget bytes(std::uint64_t n) {
    Budget b;
    b.max_bytes = n;
    return b;
  }
  static bool address_space_unlimited() { return !probe_rlimit_as().has_value(); }
};

// A GMP integer that owns n limbs for the length of a scope.
struct Limbs {
  explicit Limbs(std::size_t n) { mpz_init2(z, n * GMP_NUMB_BITS); }
  ~Limbs() { mpz_clear(z); }
  mpz_t z;
};

TEST_F(BudgetTest, WithoutFrameEverythingIsNeutral) {
  EXPECT_FALSE(is_budget_active());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(budget_tick());
  EXPECT_EQ(budget_seed(), std::nullopt);
  EXPECT_EQ(budget_bytes_used(), 0u);
  EXPECT_EQ(budget_pop(), 0u);
  EXPECT_TRUE(check_memory());
}

TEST_F(BudgetTest, FrameWithoutLimitsNeverStops) {
  budget_push(Budget{});
  EXPECT_TRUE(is_budget_active());
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(budget_tick());
  EXPECT_EQ(budget_pop(), 0u);
  EXPECT_FALSE(is_budget_active());
}

TEST_F(BudgetTest, StepLimitCountsEveryTickAndKeepsFailing) {
  struct Case {
    std::uint64_t limit;
    int ticks;            // ticks made
    int first_failure;    // 1-based tick that fails first
  };
  for (const Case c : {Case{0, 3, 1}, Case{3, 5, 4}, Case{1, 2, 2}}) {
    SCOPED_TRACE(c.limit);
    budget_push(steps(c.limit));
    for (int t = 1; t <= c.ticks; ++t) {
      auto r = budget_tick();
      if (t < c.first_failure) {
        EXPECT_TRUE(r) << "tick " << t;
      } else {
        ASSERT_FALSE(r) << "tick " << t;
        EXPECT_EQ(r.error(), BudgetTimeError(Steps{c.limit, static_cast<std::uint64_t>(t)}));
      }
    }
    budget_pop();
  }
}

TEST_F(BudgetTest, ZeroWallLimitFailsOnFirstTickAndBeforeSteps) {
  Budget b;
  b.wall_limit = 0ns;
  b.max_steps = 0;
  budget_push(b);
  auto r = budget_tick();
  ASSERT_FALSE(r);
  // The wall clock is examined first: the stop is WallClock, not Steps.
  const auto* w = std::get_if<WallClock>(&r.error().value());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->limit, 0ns);
  EXPECT_GE(w->elapsed, w->limit);
  EXPECT_EQ(r.error().code(), "E-BUDGET-001");
}

TEST_F(BudgetTest, WallLimitStopsOnceElapsed) {
  // A limit long enough that a loaded machine does not pass it between the push and the first
  // tick.
  Budget b;
  b.wall_limit = 200ms;
  budget_push(b);
  EXPECT_TRUE(budget_tick());
  std::this_thread::sleep_for(250ms);
  auto r = budget_tick();
  ASSERT_FALSE(r);
  const auto& w = std::get<WallClock>(r.error().value());
  EXPECT_EQ(w.limit, 200ms);
  EXPECT_GE(w.elapsed, 250ms);
}

// Under a limit of 100 s (so that the time the test itself takes does not count), work that its
// checkpoints stop is refused only on an estimate past four times the time left, and a call that
// none reaches, on a measured estimate, also where twice it would end past 2·L + 100 ms less
// 10 ms.
TEST_F(BudgetTest, EstimatesRefuseOnlyWhatCannotEndNearTheLimit) {
  Budget b;
  b.wall_limit = 100s;
  budget_push(b);
  EXPECT_TRUE(check_polled_estimate(390s));
  auto polled = check_polled_estimate(410s);
  ASSERT_FALSE(polled);
  EXPECT_EQ(std::get<WallClock>(polled.error().value()).estimated, 410s);
  EXPECT_TRUE(admit_measured_call(99s));
  auto measured = admit_measured_call(101s);
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().code(), "E-BUDGET-001");
  EXPECT_FALSE(admit_measured_call(410s));
  budget_pop();
  // Without a wall limit only the checkpoint counts: the step limit, then nothing.
  Budget steps;
  steps.max_steps = 1;
  budget_push(steps);
  EXPECT_TRUE(admit_measured_call(1000s));
  EXPECT_FALSE(check_polled_estimate(0s));
  budget_pop();
}

TEST_F(BudgetTest, InnerFrameSuspendsOuterCounter) {
  budget_push(steps(100));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(budget_tick());
  budget_push(steps(1));
  EXPECT_TRUE(budget_tick());
  auto r = budget_tick();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetTimeError(Steps{1, 2}));
  EXPECT_EQ(budget_pop(), 1u);
  // The outer frame resumes at 50: fifty more ticks pass, the next one is the 101st.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(budget_tick()) << i;
  r = budget_tick();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetTimeError(Steps{100, 101}));
}

TEST_F(BudgetTest, SeedIsTheInnermostFrames) {
  Budget seeded;
  seeded.seed = 7;
  budget_push(seeded);
  EXPECT_EQ(budget_seed(), 7u);
  budget_push(Budget{});
  EXPECT_EQ(budget_seed(), std::nullopt);
  budget_pop();
  EXPECT_EQ(budget_seed(), 7u);
}

TEST_F(BudgetTest, FramesBelongToTheirThread) {
  budget_push(steps(0));
  bool other_active = true;
  bool other_tick_ok = false;
  std::size_t other_left = 99;
  std::thread t([&] {
    other_active = is_budget_active();
    other_tick_ok = budget_tick().has_value();
    budget_push(steps(5));
    budget_push(steps(5));
    other_left = budget_pop();
  });
  t.join();
  EXPECT_FALSE(other_active);
  EXPECT_TRUE(other_tick_ok);
  EXPECT_EQ(other_left, 1u);
  EXPECT_FALSE(budget_tick());  // this thread's frame is untouched
  EXPECT_EQ(budget_pop(), 0u);
}

// ---------------------------------------------------------------- work meters

// Steps of `units` units each on fresh meters, as a loop of that many short walks makes them,
// inside a BudgetStopScope (or not); the number of steps taken when one threw BudgetStop, and its
// stop.
struct MeteredRun {
  int steps = 0;
  std::optional<BudgetTimeError> stop;
};
MeteredRun run_meters(int walks, std::uint32_t units, bool scoped = true) {
  std::optional<BudgetStopScope> scope;
  if (scoped) scope.emplace();
  MeteredRun out;
  try {
    for (; out.steps < walks; ++out.steps) WorkMeter().step(units);
  } catch (const BudgetStop& s) {
    out.stop = s.stop();
  }
  return out;
}

TEST_F(BudgetTest, MetersCountTheThreadsWorkAcrossWalks) {
  // No frame and no cancellation: nothing stops, however much is counted.
  EXPECT_FALSE(run_meters(3 * kPollUnits, 1).stop);
  budget_push(Budget{});
  EXPECT_FALSE(run_meters(3 * kPollUnits, 7).stop);
  budget_pop();
  // An elapsed wall limit stops a loop of one-unit walks within one poll interval, whatever the
  // walks are; a walk of many units polls at once.
  Budget b;
  b.wall_limit = 0ns;
  for (std::uint32_t units : {1u, 3u, static_cast<std::uint32_t>(kPollUnits), 1u << 30}) {
    SCOPED_TRACE(units);
    budget_push(b);
    const MeteredRun r = run_meters(3 * kPollUnits, units);
    budget_pop();
    ASSERT_TRUE(r.stop);
    EXPECT_TRUE(std::holds_alternative<WallClock>(r.stop->value()));
    EXPECT_LE(static_cast<std::int64_t>(r.steps) * units, kPollUnits);
  }
  // Outside a BudgetStopScope nobody would report the stop: the polls do nothing.
  budget_push(b);
  EXPECT_FALSE(run_meters(3 * kPollUnits, 1, false).stop);
  budget_pop();
}

TEST_F(BudgetTest, MeterStopsAreStickyUntilTheWorkMayGoOn) {
  Budget b;
  b.wall_limit = 0ns;
  budget_push(b);
  ASSERT_TRUE(run_meters(2 * kPollUnits, 1).stop);
  // The next unit, of any walk, meets the stop again at once.
  const MeteredRun again = run_meters(1, 1);
  EXPECT_EQ(again.steps, 0);
  ASSERT_TRUE(again.stop);
  budget_pop();
  // Without the frame the poll finds nothing, and the credit is whole again.
  EXPECT_FALSE(run_meters(3 * kPollUnits, 1).stop);
}

TEST_F(BudgetTest, MetersStopOnCancellationWithOrWithoutFrame) {
  request_cancel();
  const MeteredRun bare = run_meters(2 * kPollUnits, 1);
  budget_push(steps(10));
  const MeteredRun framed = run_meters(2 * kPollUnits, 1);
  budget_pop();
  clear_cancel();
  for (const MeteredRun& r : {bare, framed}) {
    ASSERT_TRUE(r.stop);
    EXPECT_EQ(r.stop->code(), "E-BUDGET-003");
  }
  EXPECT_FALSE(run_meters(2 * kPollUnits, 1).stop);
}

TEST_F(BudgetTest, MetersCountNoStepAndStopAsABudgetRefusal) {
  // A poll is not a tick: a step limit of 0 never stops a meter, and its counter stays at 0.
  budget_push(steps(0));
  EXPECT_FALSE(run_meters(5 * kPollUnits, 1).stop);
  EXPECT_EQ(budget_frame_snapshot()->steps_used, 0u);
  budget_pop();
  // The stop unwinds as a BudgetRefusal carrying the budget error, which the Python boundary
  // reports.
  Budget b;
  b.wall_limit = 0ns;
  budget_push(b);
  {
    BudgetStopScope scope;
    try {
      budget_poll();
      ADD_FAILURE() << "no stop";
    } catch (const BudgetRefusal& r) {
      EXPECT_EQ(r.error().code(), "E-BUDGET-001");
    }
  }
  budget_pop();
}

TEST(BudgetDuration, PrintsWithTheLargestFittingUnit) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  const Case cases[] = {
      {2s, "2s"},
      {1500ms, "1.5s"},
      {250ms, "250ms"},
      {12500ns, "12.5µs"},
      {800ns, "800ns"},
      {0ns, "0ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {999999ns, "999.999µs"},
      {1ms, "1ms"},
      {1000001ns, "1.000001ms"},
      {1000000001ns, "1.000000001s"},
      {59999999999ns, "59.999999999s"},
      {std::chrono::seconds(3153600000), "3153600000s"},
      {-5ns, "0ns"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.d), c.text) << c.d.count();
}

TEST(BudgetErrorText, MessagesCodesAndRemediations) {
  struct Case {
    BudgetError e;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {WallClock{2s, 2500ms}, "E-BUDGET-001", "budget exceeded: wall-clock limit 2s elapsed (2.5s elapsed)"},
      {WallClock{2s, 140ms, 21s}, "E-BUDGET-001",
       "budget exceeded: wall-clock limit 2s would be passed (140ms elapsed, and the next step is estimated to take "
       "21s)"},
      {Steps{100, 101}, "E-BUDGET-002", "budget exceeded: step limit 100 reached (101 steps taken)"},
      {BudgetError::Cancelled{}, "E-BUDGET-003", "budget: operation was cancelled"},
      {BudgetError::Memory{1000, 4096}, "E-BUDGET-004",
       "budget exceeded: exact-arithmetic memory limit 1000 bytes reached (4096 bytes held live)"},
      {BudgetError::ResultTooLarge{268435457, 268435456}, "E-BUDGET-006",
       "refusing a result of about 268435457 bytes: it is larger than the 268435456-byte ceiling (physical "
       "memory, or the largest single integer computed here), and the allocation cannot fail safely — GMP and "
       "FLINT abort"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.code(), c.code);
    EXPECT_EQ(c.e.message(), c.message);
    ASSERT_TRUE(c.e.remediation().has_value());
    EXPECT_FALSE(c.e.remediation()->empty());
  }
  const BudgetError as{BudgetError::AddressSpace{1000, 900, 200}};
  EXPECT_EQ(as.code(), "E-BUDGET-005");
  EXPECT_TRUE(as.message().starts_with(
      "budget exceeded: refusing before the process address-space limit (900 of 1000 bytes mapped, reserve 200 "
      "bytes) — "))
      << as.message();
  // The clause reads the figures in binary units: a request beyond the limit (the mapped figure
  // counts the allocation about to be made), a process already close to it, and a refusal by
  // the system without a known limit.
  const std::pair<BudgetError::AddressSpace, const char*> clauses[] = {
      {{4ull << 30, 20077848738ull, 64ull << 20},
       " — the work would need about 18.7 GiB of address space, counting the allocation it is about to make, beyond "
       "the 4 GiB this process may map (its address-space limit: ulimit -v, RLIMIT_AS); the allocations that would "
       "follow cannot fail safely, because GMP and the general-purpose allocator both abort the process when memory "
       "runs out"},
      {{1000, 900, 200},
       " — about 900 bytes of the 1000 bytes this process may map (its address-space limit: ulimit -v, RLIMIT_AS) "
       "would be in use, within 200 bytes of the limit that the work keeps free; the allocations"},
      {{0, 5ull << 20, 8ull << 20}, " — the operating system refused the address space the work asked for; the"},
  };
  for (const auto& [fields, clause] : clauses) {
    const std::string text = BudgetError(fields).message();
    EXPECT_NE(text.find(clause), std::string::npos) << text;
  }
  const std::string halfway = BudgetError(BudgetError::AddressSpace{3ull << 30, 1536ull << 20, 100}).message();
  EXPECT_NE(halfway.find("about 1.5 GiB of the 3 GiB"), std::string::npos) << halfway;
  EXPECT_EQ(*BudgetError(Steps{1, 2}).remediation(),
            "raise Budget(max_steps=...), or accept a partial/heuristic result for this candidate instead of an "
            "exact one");
  EXPECT_NE(BudgetError(BudgetError::Cancelled{}).remediation()->find("clear_cancel"), std::string_view::npos);
}

TEST(BudgetErrorText, TimeErrorConvertsWithoutLoss) {
  for (const BudgetTimeError t : {BudgetTimeError(WallClock{1500us, 2ms}), BudgetTimeError(Steps{3, 4}),
                                  BudgetTimeError(BudgetTimeError::Cancelled{})}) {
    const BudgetError e = t;
    EXPECT_EQ(e.code(), t.code());
    EXPECT_EQ(e.message(), t.message());
    EXPECT_EQ(e.remediation(), t.remediation());
    EXPECT_EQ(e.value().index(), t.value().index());
  }
}

TEST(BudgetNote, ReasonCarriesMarkerCodeAndMessage) {
  const Decline steps_note = budget_note(Steps{100, 101});
  EXPECT_EQ(steps_note.reason,
            "[[budget]][E-BUDGET-002] budget exceeded: step limit 100 reached (101 steps taken)");
  EXPECT_TRUE(steps_note.is_budget_stop());
  const Decline wall_note = budget_note(WallClock{2s, 2s});
  EXPECT_EQ(wall_note.reason, "[[budget]][E-BUDGET-001] budget exceeded: wall-clock limit 2s elapsed (2s elapsed)");
  EXPECT_FALSE((Decline{"no rule applies"}).is_budget_stop());
  EXPECT_FALSE((Decline{"[budget] lookalike"}).is_budget_stop());
}

TEST(Cancel, FlagSwapsReturnPreviousValue) {
  clear_cancel();
  EXPECT_FALSE(request_cancel());
  EXPECT_TRUE(request_cancel());
  EXPECT_TRUE(is_cancelled());
  EXPECT_TRUE(clear_cancel());
  EXPECT_FALSE(is_cancelled());
  EXPECT_FALSE(clear_cancel());
}

TEST(Cancel, RequestReachesOtherThreads) {
  clear_cancel();
  std::thread([] { request_cancel(); }).join();
  EXPECT_TRUE(is_cancelled());
  // The flag is not a budget check: ticking ignores it.
  EXPECT_TRUE(budget_tick());
  clear_cancel();
}

TEST_F(BudgetTest, MemoryLimitMeasuresGrowthSincePush) {
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(1000));
  EXPECT_TRUE(check_memory());
  {
    Limbs big(1000);  // 8000 bytes
    EXPECT_GE(budget_bytes_used(), 8000u);
    auto r = check_memory();
    ASSERT_FALSE(r);
    const auto& m = std::get<BudgetError::Memory>(r.error().value());
    EXPECT_EQ(m.limit, 1000u);
    EXPECT_GE(m.held, 8000u);
    // An inner frame measures from its own push.
    budget_push(bytes(1000));
    EXPECT_TRUE(check_memory());
    EXPECT_LE(budget_bytes_used(), 1000u);
    budget_pop();
  }
  EXPECT_TRUE(check_memory());
  EXPECT_EQ(budget_bytes_used(), 0u);
}

TEST_F(BudgetTest, AllocationLimitIsStrictlyGreaterThan) {
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(1000));
  const std::uint64_t used = budget_bytes_used();
  ASSERT_LE(used, 1000u);
  EXPECT_TRUE(check_allocation(1000 - used));
  auto r = check_allocation(1001 - used);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetError(BudgetError::Memory{1000, 1001}));
}

TEST_F(BudgetTest, GrowthWatchRefusesTheStepsAheadThatCannotFit) {
  // The projection is the steps left times the last step's bytes: 100 steps of 1 MiB pass a
  // 64 MiB byte budget, 10 of them do not reach it, and below 1 MiB nothing is asked.
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(64u << 20));
  GrowthWatch small;
  EXPECT_TRUE(small.step(1000, 1000));
  EXPECT_TRUE(small.step(10, 1u << 20));
  GrowthWatch large;
  auto r = large.step(100, 1u << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-BUDGET-004");
  // Beyond physical memory the refusal is the result's size, budget or not.
  budget_pop();
  if (probe_physical_memory()) {
    GrowthWatch huge;
    auto h = huge.step(kU64Max / 8, 1u << 20);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().code(), "E-BUDGET-006");
  }
}

TEST_F(BudgetTest, AllocationBeyondPhysicalMemoryIsTooLarge) {
  const auto phys = probe_physical_memory();
  if (!phys) GTEST_SKIP() << "physical memory size unknown";
  auto r = check_allocation(*phys + 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetError(BudgetError::ResultTooLarge{*phys + 1, *phys}));
  // The physical cap wins over a memory limit.
  budget_push(bytes(0));
  r = check_allocation(kU64Max);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "E-BUDGET-006");
}

TEST_F(BudgetTest, BitsAllocationBoundaries) {
  // Under a 1-byte limit the Memory stop reports the byte count check_allocation was given.
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(1));
  const auto bytes_asked = [](std::uint64_t bits, std::uint64_t count) -> std::uint64_t {
    const std::uint64_t before = budget_bytes_used();
    auto r = check_bits_allocation(bits, count);
    EXPECT_FALSE(r);
    if (r) return 0;
    const auto* m = std::get_if<BudgetError::Memory>(&r.error().value());
    EXPECT_NE(m, nullptr) << r.error().message();
    return m ? m->held - before : 0;
  };
  EXPECT_EQ(bytes_asked(2147483648u, 1), 268435456u);
  EXPECT_EQ(bytes_asked(800, 0), 100u);  // a count of 0 counts as 1
  EXPECT_EQ(bytes_asked(800, 3), 300u);
  EXPECT_EQ(bytes_asked(9, 2), 4u);  // whole bytes per value
  EXPECT_EQ(bytes_asked(16, 1), 2u);
  EXPECT_EQ(bytes_asked(17, 1), 3u);

  auto r = check_bits_allocation(2147483649u, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetError(BudgetError::ResultTooLarge{268435457, 268435456}));
  r = check_bits_allocation(kU64Max, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetError(BudgetError::ResultTooLarge{kU64Max / 8 + 1, 268435456}));
  budget_pop();

  // An overflowing product saturates and is refused by the physical cap.
  if (const auto phys = probe_physical_memory()) {
    r = check_bits_allocation(2147483648u, std::uint64_t{1} << 40);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), BudgetError(BudgetError::ResultTooLarge{kU64Max, *phys}));
  }
}

TEST_F(BudgetTest, ProductsAreCheckedAtTheirPeak) {
  // A product's transform buffers and root tables count beside its result: ten times the result
  // is asked, and what is held beside the product is added.
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(1000));
  const std::uint64_t used = budget_bytes_used();
  ASSERT_LE(used, 800u);
  EXPECT_TRUE(check_product_allocation((1000 - used) / 10));
  auto r = check_product_allocation(1000 - used);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetError(BudgetError::Memory{1000, used + 10 * (1000 - used)}));
  EXPECT_TRUE(check_multiplication_peak((1000 - used) / 20, (1000 - used) / 2));
  r = check_multiplication_peak((1000 - used) / 20, 1000 - used);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BudgetError(BudgetError::Memory{1000, used + 10 * ((1000 - used) / 20) + (1000 - used)}));
  // The factor saturates instead of wrapping into a small request.
  if (probe_physical_memory()) EXPECT_EQ(check_product_allocation(kU64Max / 4).error().code(), "E-BUDGET-006");
}

TEST_F(BudgetTest, RefusedAllocationsAreKeptOnlyInsideAScope) {
  ASSERT_TRUE(install_gmp_accounting());
  budget_push(bytes(100));
  take_refused_allocation();
  EXPECT_FALSE(allocation_fits(1000));
  EXPECT_FALSE(refused_allocation().has_value());  // no scope: nobody would read it
  {
    RefusedAllocationScope outer;
    EXPECT_TRUE(allocation_fits(10));
    EXPECT_FALSE(refused_allocation().has_value());
    {
      RefusedAllocationScope inner;
      EXPECT_FALSE(product_allocation_fits(20));
      ASSERT_TRUE(refused_allocation().has_value());
      EXPECT_EQ(refused_allocation()->code(), "E-BUDGET-004");
    }
    // What the inner scope met is the outer scope's to read.
    ASSERT_TRUE(refused_allocation().has_value());
    EXPECT_EQ(take_refused_allocation()->code(), "E-BUDGET-004");
    note_refused_allocation(BudgetError(BudgetError::ResultTooLarge{9, 8}));
    {
      RefusedAllocationScope inner;
      EXPECT_FALSE(refused_allocation().has_value());  // an inner scope starts empty
      EXPECT_FALSE(bits_allocation_fits(kU64Max, 1));
    }
    EXPECT_EQ(refused_allocation(), BudgetError(BudgetError::ResultTooLarge{kU64Max / 8 + 1, 268435456}));
    {
      RefusedAllocationScope quiet;  // meets nothing: the outer refusal comes back
    }
    EXPECT_EQ(refused_allocation()->code(), "E-BUDGET-006");
  }
  EXPECT_FALSE(refused_allocation().has_value());  // dropped with the outermost scope
}

TEST(BudgetSlots, TakeEmptiesTheSlot) {
  take_pending_budget_error();
  pending_budget_error_slot() = BudgetError::Memory{1, 2};
  EXPECT_EQ(take_pending_budget_error(), BudgetError(BudgetError::Memory{1, 2}));
  EXPECT_FALSE(take_pending_budget_error().has_value());
  EXPECT_FALSE(pending_budget_error_slot().has_value());

  risch_budget_error_slot() = BudgetError::Cancelled{};
  std::optional<BudgetError> seen_elsewhere;
  std::thread([&] { seen_elsewhere = take_risch_budget_error(); }).join();
  EXPECT_FALSE(seen_elsewhere.has_value());  // per thread
  EXPECT_EQ(take_risch_budget_error(), BudgetError(BudgetError::Cancelled{}));
}

// A check inside a death-test child: reports the failing condition on stderr and exits 1.
#define CHILD_EXPECT(cond)                                              \
  do {                                                                  \
    if (!(cond)) {                                                      \
      std::fprintf(stderr, "line %d: %s\n", __LINE__, #cond);           \
      std::_Exit(1);                                                    \
    }                                                                   \
  } while (0)

bool lower_address_space_limit(std::uint64_t limit) {
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) != 0) return false;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < limit) return false;
  lim.rlim_cur = limit;
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

constexpr std::uint64_t kMiB = 1 << 20;

[[noreturn]] void near_the_limit_every_check_refuses() {
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  const std::uint64_t limit = *mapped + 24 * kMiB;  // closer than the 32 MiB minimum reserve
  CHILD_EXPECT(lower_address_space_limit(limit));
  CHILD_EXPECT(probe_rlimit_as() == limit);

  // The 1st call of a thread samples and refuses; calls 2 to 16 do not sample; the 17th does.
  auto first = check_memory();
  CHILD_EXPECT(!first);
  const auto* as = std::get_if<BudgetError::AddressSpace>(&first.error().value());
  CHILD_EXPECT(as != nullptr);
  CHILD_EXPECT(as->limit == limit && as->reserve >= 32 * kMiB && as->mapped + as->reserve >= limit);
  for (int i = 2; i <= 16; ++i) CHILD_EXPECT(check_memory());
  CHILD_EXPECT(!check_memory());

  // Another thread keeps its own sampler: its first call samples too.
  bool other_refused = false;
  std::thread([&] { other_refused = !check_memory(); }).join();
  CHILD_EXPECT(other_refused);

  auto alloc = check_allocation(0);
  CHILD_EXPECT(!alloc);
  const auto* a = std::get_if<BudgetError::AddressSpace>(&alloc.error().value());
  CHILD_EXPECT(a != nullptr && a->reserve == 32 * kMiB);

  CHILD_EXPECT(precheck_poly_alloc(65535));
  CHILD_EXPECT(!precheck_poly_alloc(65536));
  CHILD_EXPECT(!sparse_to_flint_poly_checked({{100000, BigInt(1)}}));
  std::_Exit(0);
}

[[noreturn]] void room_below_the_limit_is_accepted() {
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  const std::uint64_t limit = *mapped + 1024 * kMiB;
  CHILD_EXPECT(lower_address_space_limit(limit));
  CHILD_EXPECT(check_memory());
  CHILD_EXPECT(check_allocation(kMiB));
  // mapped + request + reserve (limit/64, at least 32 MiB) reaching the limit refuses.
  auto r = check_allocation(1000 * kMiB);
  CHILD_EXPECT(!r);
  const auto& a = std::get<BudgetError::AddressSpace>(r.error().value());
  CHILD_EXPECT(a.limit == limit && a.mapped >= 1000 * kMiB && a.reserve == 32 * kMiB);
  CHILD_EXPECT(precheck_poly_alloc(65536));
  std::_Exit(0);
}

// Reserves `n` bytes of address space without committing memory.
void map_address_space(std::uint64_t n) {
  void* p = mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  CHILD_EXPECT(p != MAP_FAILED);
}

[[noreturn]] void recent_growth_widens_the_reserve() {
  CHILD_EXPECT(install_gmp_accounting());
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  const std::uint64_t limit = *mapped + 200 * kMiB;
  CHILD_EXPECT(lower_address_space_limit(limit));
  CHILD_EXPECT(check_memory());  // 1st call: the first sample
  // 50 MiB mapped outside the library (another thread's array) is not the work's growth.
  map_address_space(50 * kMiB);
  for (int i = 2; i <= 17; ++i) CHILD_EXPECT(check_memory());
  // 50 MiB of big-number limbs is: by the 33rd call, within a second of the 17th's sample, it
  // asks for a 200 MiB reserve, where the base reserve alone (32 MiB) would still fit.
  mpz_t limbs;
  mpz_init(limbs);
  mpz_realloc2(limbs, 50 * kMiB * 8);
  for (int i = 18; i <= 32; ++i) CHILD_EXPECT(check_memory());
  auto r = check_memory();
  CHILD_EXPECT(!r);
  const auto& a = std::get<BudgetError::AddressSpace>(r.error().value());
  CHILD_EXPECT(a.reserve >= 200 * kMiB && a.reserve < 210 * kMiB);
  // Growth measured against a sample older than a second does not count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (int i = 34; i <= 48; ++i) CHILD_EXPECT(check_memory());
  auto late = check_memory();  // 49th call
  CHILD_EXPECT(late);
  std::_Exit(0);
}

// A limit changed after the reserve was mapped: the checks and their refusals take the limit in
// force, and the reserve is resized to it.
[[noreturn]] void a_lowered_limit_is_the_one_in_force() {
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  const std::uint64_t high = *mapped + 4096 * kMiB;
  CHILD_EXPECT(lower_address_space_limit(high));
  CHILD_EXPECT(install_allocation_reserve());
  CHILD_EXPECT(allocation_reserve_bytes() == std::clamp<std::uint64_t>(high / 64 >> 20, 16, 128) << 20);
  CHILD_EXPECT(check_allocation(1000 * kMiB));
  const std::uint64_t low = *mapped + 600 * kMiB;
  CHILD_EXPECT(lower_address_space_limit(low));
  CHILD_EXPECT(probe_rlimit_as() == low);
  CHILD_EXPECT(allocation_reserve_bytes() == std::clamp<std::uint64_t>(low / 64 >> 20, 16, 128) << 20);
  auto r = check_allocation(1000 * kMiB);
  CHILD_EXPECT(!r);
  CHILD_EXPECT(std::get<BudgetError::AddressSpace>(r.error().value()).limit == low);
  CHILD_EXPECT(r.error().message().find(std::to_string(low) + " bytes mapped") != std::string::npos);
  std::_Exit(0);
}

// A multiplication admitted on one thread holds its peak for the FLINT call that follows, which
// no checkpoint reaches: another thread's check counts it as in use, so that two such calls
// admitted at once do not together pass the limit. The claim goes when the work that made it ends
// or its thread exits.
[[noreturn]] void an_admitted_peak_is_room_taken_from_the_other_threads() {
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  const std::uint64_t limit = *mapped + 600 * kMiB;
  CHILD_EXPECT(lower_address_space_limit(limit));
  CHILD_EXPECT(install_allocation_reserve());
  // A peak of ten times 28 MiB: one fits in the room, two do not.
  constexpr std::uint64_t kProduct = 28 * kMiB;
  bool admitted = false;
  std::thread([&] {
    admitted = check_multiplication_peak(kProduct).has_value();
    CHILD_EXPECT(address_space_claimed_elsewhere() == 0);
  }).join();
  CHILD_EXPECT(admitted);
  CHILD_EXPECT(address_space_claimed_elsewhere() == 0);  // gone with its thread
  std::thread([&] {
    admitted = check_multiplication_peak(kProduct).has_value();
    bool refused_beside_it = false;
    std::thread([&] {
      auto r = check_multiplication_peak(kProduct);
      refused_beside_it = !r && std::get<BudgetError::AddressSpace>(r.error().value()).limit == limit;
    }).join();
    CHILD_EXPECT(refused_beside_it);
    release_finished_work_memory();  // the work that made the claim ended
    std::thread([&] { refused_beside_it = !check_multiplication_peak(kProduct); }).join();
    CHILD_EXPECT(!refused_beside_it);
  }).join();
  CHILD_EXPECT(admitted);
  std::_Exit(0);
}

// An allocation that failed took the reserve: the work that met the limit is refused at its next
// tick while the reserve cannot be mapped again; once that work has ended, work that has not met
// the limit goes on while the allocator's free memory stands in for the reserve, and everything
// goes on once there is room to map it again.
[[noreturn]] void a_taken_reserve_stops_the_work_that_took_it() {
  const auto mapped = mapped_bytes();
  CHILD_EXPECT(mapped.has_value());
  const std::uint64_t limit = *mapped + 512 * kMiB;
  CHILD_EXPECT(lower_address_space_limit(limit));
  CHILD_EXPECT(install_allocation_reserve());
  const std::uint64_t reserve = allocation_reserve_bytes();
  CHILD_EXPECT(reserve == 16 * kMiB);
  // Fill the room but for 8 MiB.
  const auto now = mapped_bytes();
  CHILD_EXPECT(now.has_value() && *now + 8 * kMiB < limit);
  map_address_space(limit - *now - 8 * kMiB);
  CHILD_EXPECT(!allocation_reserve_spent());  // still mapped
  // A failed allocation releases the reserve, and takes its room.
  CHILD_EXPECT(release_allocation_reserve());
  void* taken = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  CHILD_EXPECT(taken != MAP_FAILED);
  CHILD_EXPECT(allocation_reserve_spent());
  bool refused = false;
  try {
    (void)budget_tick();
  } catch (const BudgetRefusal& e) {
    const auto& a = std::get<BudgetError::AddressSpace>(e.error().value());
    refused = a.limit == limit && a.reserve == reserve;
  }
  CHILD_EXPECT(refused);
  // The work ends. Without free memory in the allocator, every later work is at the limit too.
  CHILD_EXPECT(finished_work_memory_pending());
  release_finished_work_memory();
  CHILD_EXPECT(allocation_reserve_spent() == (allocator_free_bytes() < reserve));
  // Room to map the reserve again.
  munmap(taken, reserve);
  CHILD_EXPECT(!allocation_reserve_spent());
  CHILD_EXPECT(budget_tick());
  std::_Exit(0);
}

// Address-space checks need a finite RLIMIT_AS, and the reserve is mapped once per process: each
// scenario runs in a fresh copy of this test program (a death-test child) that lowers its own
// limit first. AddressSanitizer reserves terabytes of shadow memory at start-up, so under it
// the address space cannot be limited to a little above what is mapped.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "the address space is AddressSanitizer's shadow memory"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() do { } while (0)
#endif

TEST(BudgetAddressSpaceDeathTest, NearTheLimitEveryCheckRefuses) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(near_the_limit_every_check_refuses(), ::testing::ExitedWithCode(0), "");
}

TEST(BudgetAddressSpaceDeathTest, RoomBelowTheLimitIsAccepted) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(room_below_the_limit_is_accepted(), ::testing::ExitedWithCode(0), "");
}

TEST(BudgetAddressSpaceDeathTest, ALoweredLimitIsTheOneInForce) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_lowered_limit_is_the_one_in_force(), ::testing::ExitedWithCode(0), "");
}

TEST(BudgetAddressSpaceDeathTest, ATakenReserveStopsTheWorkThatTookIt) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_taken_reserve_stops_the_work_that_took_it(), ::testing::ExitedWithCode(0), "");
}

TEST(BudgetAddressSpaceDeathTest, AnAdmittedPeakIsRoomTakenFromTheOtherThreads) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(an_admitted_peak_is_room_taken_from_the_other_threads(), ::testing::ExitedWithCode(0), "");
}

TEST(BudgetAddressSpaceDeathTest, RecentGrowthWidensTheReserve) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(recent_growth_widens_the_reserve(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvoro::budget_test
