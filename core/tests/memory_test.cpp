#include <dlfcn.h>
#include <flint/flint.h>
#include <flint/fmpz.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "budget/memory.hpp"
#include "budget/release.hpp"
#include "flint/flint_int.hpp"

namespace talvoro::memory_test {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

class GmpAccounting : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(install_gmp_accounting()); }
};

TEST_F(GmpAccounting, InstallIsIdempotent) {
  void* (*gmp_alloc)(std::size_t);
  void* (*gmp_realloc)(void*, std::size_t, std::size_t);
  void (*gmp_free)(void*, std::size_t);
  mp_get_memory_functions(&gmp_alloc, &gmp_realloc, &gmp_free);
  EXPECT_TRUE(install_gmp_accounting());
  void* (*alloc2)(std::size_t);
  void* (*realloc2)(void*, std::size_t, std::size_t);
  void (*free2)(void*, std::size_t);
  mp_get_memory_functions(&alloc2, &realloc2, &free2);
  // A second installation would wrap the counting functions in themselves and count twice.
  EXPECT_EQ(gmp_alloc, alloc2);
  EXPECT_EQ(gmp_realloc, realloc2);
  EXPECT_EQ(gmp_free, free2);
}

TEST_F(GmpAccounting, MpzAllocationAndClearBalance) {
  for (std::size_t limbs : {1, 7, 1000, 100000}) {
    const std::uint64_t before = gmp_live_bytes();
    mpz_t z;
    mpz_init2(z, limbs * GMP_NUMB_BITS);
    EXPECT_EQ(gmp_live_bytes(), before + limbs * sizeof(mp_limb_t)) << limbs;
    mpz_clear(z);
    EXPECT_EQ(gmp_live_bytes(), before) << limbs;
  }
}

TEST_F(GmpAccounting, ReallocationCountsTheDifference) {
  mpz_t z;
  mpz_init2(z, 8 * GMP_NUMB_BITS);  // 64 bytes
  const std::uint64_t before = gmp_live_bytes();
  mpz_realloc2(z, 16 * GMP_NUMB_BITS);  // 128 bytes
  EXPECT_EQ(gmp_live_bytes(), before + 64);
  mpz_realloc2(z, 2 * GMP_NUMB_BITS);
  EXPECT_EQ(gmp_live_bytes(), before - 48);
  mpz_clear(z);
}

TEST_F(GmpAccounting, FlintBigIntegersAreCounted) {
  // FLINT keeps a large fmpz as a GMP integer whose limbs come from GMP's memory functions.
  const auto make_big = [](FlintInt& f) {
    fmpz_one(f.get());
    fmpz_mul_2exp(f.get(), f.get(), 1'000'000);  // 15626 limbs
  };
  {
    // The first big value of a thread also fills FLINT's per-thread cache of small GMP
    // integers, which stays live; measure after it exists.
    FlintInt warm;
    make_big(warm);
  }
  const std::uint64_t before = gmp_live_bytes();
  {
    FlintInt f;
    make_big(f);
    // (less a few bytes that the cached small integer FLINT reuses already held)
    EXPECT_GE(gmp_live_bytes(), before + 1'000'000 / 8 - 64);
  }
  // Clearing returns the large limb block; FLINT may keep the small integer cached for reuse.
  EXPECT_LT(gmp_live_bytes(), before + 4096);
}

TEST(GmpAccountingDeathTest, FreeingMoreThanCountedSaturatesAtZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!install_gmp_accounting()) std::_Exit(2);
        void* (*gmp_alloc)(std::size_t);
        void* (*gmp_realloc)(void*, std::size_t, std::size_t);
        void (*gmp_free)(void*, std::size_t);
        mp_get_memory_functions(&gmp_alloc, &gmp_realloc, &gmp_free);
        void* p = gmp_alloc(64);
        // As when a block allocated before installation is freed afterwards.
        gmp_free(p, gmp_live_bytes() + 1000);
        if (gmp_live_bytes() != 0) std::_Exit(3);
        p = gmp_alloc(64);
        if (gmp_live_bytes() != 64) std::_Exit(4);
        p = gmp_realloc(p, 1000, 32);  // shrinking by more than is counted also stops at 0
        if (gmp_live_bytes() != 32) std::_Exit(5);
        gmp_free(p, 32);
        std::_Exit(gmp_live_bytes() == 0 ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Statm, FirstFieldTimesPageSize) {
  struct Case {
    std::string text;
    std::uint64_t page;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"12345 678 90 1 0 2 0\n", 4096, 50565120},
      {"  \t\n12345 1", 4096, 50565120},
      {"+12345", 4096, 50565120},
      {"\u00a0\u300012345\u2003678", 1, 12345},  // Unicode white space around the field
      {"0 0 0", 4096, 0},
      {"18446744073709551615 1", 1, kU64Max},
      {"18446744073709551615", 4096, kU64Max},  // the product saturates
      {"-12345 1", 4096, std::nullopt},
      {"12a45 1", 4096, std::nullopt},
      {"x 1", 4096, std::nullopt},
      {"18446744073709551616", 1, std::nullopt},
      {"99999999999999999999999", 1, std::nullopt},
      {"+", 4096, std::nullopt},
      {"++1", 4096, std::nullopt},
      {"", 4096, std::nullopt},
      {" \n\t ", 4096, std::nullopt},
      {"12345 \xff", 4096, std::nullopt},        // not UTF-8 anywhere: refused
      {"12345 \xe3\x80", 4096, std::nullopt},    // a sequence cut short
      {"\xc0\xa0" "1", 4096, std::nullopt},      // overlong encoding
      {"\uff11\uff12", 4096, std::nullopt},       // full-width digits are not digits
      {"12\u00e9", 4096, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::statm_mapped_bytes(c.text, c.page), c.bytes) << '"' << c.text << '"';
  }
}

TEST(Probes, MachineValuesAreSane) {
  const std::uint64_t page = page_size();
  EXPECT_GT(page, 0u);
  EXPECT_EQ(page & (page - 1), 0u);
  const auto mapped = mapped_bytes();
  ASSERT_TRUE(mapped.has_value());
  EXPECT_GT(*mapped, 0u);
  EXPECT_EQ(*mapped % page, 0u);
  const auto phys = probe_physical_memory();
  ASSERT_TRUE(phys.has_value());
  EXPECT_EQ(*phys % page, 0u);
  EXPECT_EQ(probe_rlimit_as(), detail::read_rlimit_as());
}

TEST(ProbesDeathTest, AddressSpaceLimitIsTheSoftLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct rlimit lim;
        if (getrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(2);
        const std::uint64_t eight_gib = std::uint64_t{8} << 30;
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < eight_gib) std::_Exit(0);  // cannot test here
        lim.rlim_cur = eight_gib;
        if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
        if (probe_rlimit_as() != eight_gib) std::_Exit(4);
        lim.rlim_cur = RLIM_INFINITY;
        if (lim.rlim_max == RLIM_INFINITY) {
          if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(5);
          if (detail::read_rlimit_as().has_value()) std::_Exit(6);
          if (probe_rlimit_as().has_value()) std::_Exit(7);  // the limit in force, read afresh
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvoro::memory_test

namespace talvoro::memory_test {
namespace {

#define CHILD_CHECK(cond)                                     \
  do {                                                        \
    if (!(cond)) {                                            \
      std::fprintf(stderr, "line %d: %s\n", __LINE__, #cond); \
      std::_Exit(1);                                          \
    }                                                         \
  } while (0)

// The length of the calling thread's FLINT list of freed integers.
unsigned long flint_free_integer_count() {
  const auto* num = static_cast<const unsigned long*>(dlsym(RTLD_DEFAULT, "mpz_free_num"));
  return num == nullptr ? 0 : *num;
}

// Fills FLINT's list with `count` freed integers of a few limbs (3^(150 + i mod 97)).
void free_flint_integers(unsigned long count) {
  std::vector<fmpz> values(count);
  for (unsigned long i = 0; i < count; ++i) {
    fmpz_init(&values[i]);
    fmpz_ui_pow_ui(&values[i], 3, 150 + i % 97);
  }
  for (fmpz& v : values) fmpz_clear(&v);
}

void release_surplus_child() {
  (void)install_allocation_reserve();  // routes FLINT through the library's functions
  if (dlsym(RTLD_DEFAULT, "mpz_free_num") == nullptr) std::_Exit(0);  // a FLINT without the list
  free_flint_integers(60000);
  const unsigned long filled = flint_free_integer_count();
  CHILD_CHECK(filled >= 60000);
  unsigned long previous = filled, calls = 0;
  for (;;) {
    release_surplus_flint_integers();
    const unsigned long now = flint_free_integer_count();
    CHILD_CHECK(now <= previous && previous - now <= 8192);
    if (now == previous) break;
    previous = now;
    ++calls;
  }
  CHILD_CHECK(previous == 16384);
  CHILD_CHECK(calls == (filled - 16384 + 8191) / 8192);
  // Integers from the list kept and from new blocks compute right.
  std::vector<fmpz> values(40000);
  mpz_t expected, got;
  mpz_init(expected);
  mpz_init(got);
  for (unsigned long i = 0; i < values.size(); ++i) {
    fmpz_init(&values[i]);
    fmpz_ui_pow_ui(&values[i], 7, 60 + i % 211);
  }
  for (unsigned long i = 0; i < values.size(); ++i) {
    mpz_ui_pow_ui(expected, 7, 60 + i % 211);
    fmpz_get_mpz(got, &values[i]);
    CHILD_CHECK(mpz_cmp(expected, got) == 0);
    fmpz_clear(&values[i]);
  }
  mpz_clear(expected);
  mpz_clear(got);
  release_surplus_flint_integers();
  flint_cleanup();
  CHILD_CHECK(flint_free_integer_count() == 0);
  std::_Exit(0);
}

// The list a large computation leaves is released a slice at a time down to the part kept, and
// FLINT's integers made from what is left, and from fresh blocks, have their right values.
TEST(FlintFreeIntegersDeathTest, SurplusIsReleasedInSlices) {
  EXPECT_EXIT(release_surplus_child(), ::testing::ExitedWithCode(0), "");
}

void free_list_handed_over_child() {
  (void)install_allocation_reserve();
  if (dlsym(RTLD_DEFAULT, "mpz_free_num") == nullptr) std::_Exit(0);
  (void)install_gmp_accounting();
  const std::uint64_t base = gmp_live_bytes();
  free_flint_integers(60000);
  CHILD_CHECK(flint_free_integer_count() >= 60000);
  // The limbs of the listed integers are live until their release.
  const std::uint64_t listed = gmp_live_bytes() - base;
  CHILD_CHECK(listed >= 60000 * sizeof(mp_limb_t));
  // The end of stopped work: this thread's list is given away at once, and the release thread
  // frees its integers (and their page blocks) and trims.
  note_address_space_pressure();
  release_finished_work_memory(true);
  CHILD_CHECK(flint_free_integer_count() == 0);
  (void)wait_for_pending_releases();
  CHILD_CHECK(pending_release_bytes() == 0);
  CHILD_CHECK(gmp_live_bytes() <= base + listed / 100);
  // Integers made from the thread's new list and from fresh blocks compute right, and their list
  // goes the same way, twice.
  for (int round = 0; round < 2; ++round) {
    std::vector<fmpz> values(40000);
    mpz_t expected, got;
    mpz_init(expected);
    mpz_init(got);
    for (unsigned long i = 0; i < values.size(); ++i) {
      fmpz_init(&values[i]);
      fmpz_ui_pow_ui(&values[i], 7, 60 + i % 211);
    }
    for (unsigned long i = 0; i < values.size(); ++i) {
      mpz_ui_pow_ui(expected, 7, 60 + i % 211);
      fmpz_get_mpz(got, &values[i]);
      CHILD_CHECK(mpz_cmp(expected, got) == 0);
      fmpz_clear(&values[i]);
    }
    mpz_clear(expected);
    mpz_clear(got);
    CHILD_CHECK(flint_free_integer_count() >= 40000);
    note_address_space_pressure();
    release_finished_work_memory(true);
    CHILD_CHECK(flint_free_integer_count() == 0);
  }
  (void)wait_for_pending_releases();
  CHILD_CHECK(gmp_live_bytes() <= base + listed / 100);
  std::_Exit(0);
}

// At the end of work whose memory is given back, a long list of freed integers is handed to the
// release thread rather than released on the calling thread: the thread is left an empty list
// that FLINT fills again, and the integers' memory comes back once the release has run.
TEST(FlintFreeIntegersDeathTest, LongListIsHandedToTheReleaseThread) {
  EXPECT_EXIT(free_list_handed_over_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace talvoro::memory_test
