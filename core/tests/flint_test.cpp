#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include <flint/flint.h>

#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {
namespace {

BigInt parse(const char* text) { return *BigInt::parse_decimal(text); }

TEST(FlintInt, ConversionsRoundTripAcrossTheWordBoundaries) {
  const char* values[] = {
      "0", "1", "-1",
      "4611686018427387903", "4611686018427387904", "-4611686018427387904", "-4611686018427387905",  // FLINT's small range
      "9223372036854775807", "-9223372036854775808",   // single word
      "9223372036854775808", "-9223372036854775809",   // limb array
      "18446744073709551615", "18446744073709551616", "-18446744073709551616",
      "-1606938044258990275541962092341162602522202993782792835301381",  // -2^200 - 5
  };
  for (const char* v : values) {
    const BigInt x = parse(v);
    const FlintInt f = integer_to_fmpz(x);
    EXPECT_EQ(fmpz_to_integer(f.get()).to_decimal(), v);
    char* text = fmpz_get_str(nullptr, 10, f.get());
    EXPECT_STREQ(text, v);
    flint_free(text);
  }
}

TEST(FlintInt, CopyAndMoveKeepValues) {
  FlintInt a = integer_to_fmpz(parse("-123456789012345678901234567890"));
  FlintInt b = a;
  FlintInt c = std::move(a);
  EXPECT_TRUE(fmpz_is_zero(a.get()));
  EXPECT_TRUE(fmpz_equal(b.get(), c.get()));
  a = c;
  EXPECT_TRUE(fmpz_equal(a.get(), b.get()));
}

TEST(FlintPoly, ZeroCopyAndMove) {
  FlintPoly p;
  EXPECT_EQ(p.length(), 0u);
  EXPECT_EQ(p.degree(), -1);
  EXPECT_TRUE(p.coefficient(0).is_zero());
  fmpz_poly_set_coeff_si(p.get(), 3, -7);
  fmpz_poly_set_coeff_si(p.get(), 0, 2);
  FlintPoly q = p;
  fmpz_poly_set_coeff_si(q.get(), 3, 0);  // the copy is independent; its length normalises
  EXPECT_EQ(q.degree(), 0);
  EXPECT_EQ(p.degree(), 3);
  EXPECT_EQ(p.coefficient(3), BigInt(-7));
  FlintPoly r = std::move(p);
  EXPECT_EQ(p.length(), 0u);
  EXPECT_EQ(r.length(), 4u);
  r = q;
  EXPECT_TRUE(fmpz_poly_equal(r.get(), q.get()));
}

// FLINT keeps its registry of cleanup functions per thread, so a function registered on a
// thread runs exactly when that thread's FLINT caches are released.
std::atomic<int> g_cleanups{0};
void count_cleanup() { ++g_cleanups; }

TEST(FlintThreadGuard, ReleasesCachesOnceAtThreadExit) {
  g_cleanups = 0;
  std::thread([] {
    flint_register_cleanup_function(count_cleanup);
    FlintPoly a;
    FlintInt b;
    FlintPoly c;
  }).join();
  EXPECT_EQ(g_cleanups.load(), 1);

  // A thread that creates no FLINT object gets no guard. What a guard would have done is
  // recorded by a thread_local constructed first, hence destroyed last; it then releases the
  // thread's registry of cleanup functions, which nothing else would free.
  g_cleanups = 0;
  int cleanups_at_exit = -1;
  std::thread([&cleanups_at_exit] {
    struct ReleaseLast {
      int& seen;
      ~ReleaseLast() {
        seen = g_cleanups.load();
        flint_cleanup();
      }
    };
    thread_local ReleaseLast last{cleanups_at_exit};
    flint_register_cleanup_function(count_cleanup);
  }).join();
  EXPECT_EQ(cleanups_at_exit, 0);
}

}  // namespace
}  // namespace talvoro
