// FlintMPolyFactor's split before FLINT (contents, exponents on a line, trinomials, irreducible
// images, squarefree pieces) against FLINT's fmpz_mpoly_factor run whole on the same random
// polynomials: the same constant and the same factors with the same multiplicities.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>

#include "flint/flint_int.hpp"
#include "flint/flint_mpoly.hpp"

namespace talvoro::flint_mpoly_factor_test {
namespace {

const char* kNames[] = {"x", "y", "z"};

std::string text(const fmpz_mpoly_struct* p, const fmpz_mpoly_ctx_struct* ctx) {
  char* s = fmpz_mpoly_get_str_pretty(p, kNames, ctx);
  std::string out(s);
  flint_free(s);
  return out;
}

// The constant and the sorted "factor^e" texts of a factorisation.
std::pair<std::string, std::vector<std::string>> listing(const fmpz_mpoly_factor_struct* f,
                                                        const fmpz_mpoly_ctx_struct* ctx) {
  std::vector<std::string> out;
  for (slong i = 0; i < f->num; ++i) out.push_back(text(f->poly + i, ctx) + "^" + std::to_string(fmpz_get_si(f->exp + i)));
  std::sort(out.begin(), out.end());
  char* c = fmpz_get_str(nullptr, 10, f->constant);
  std::string constant(c);
  flint_free(c);
  return {constant, out};
}

std::pair<std::string, std::vector<std::string>> listing(const FlintMPolyFactor& f) {
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < f.length(); ++i) out.push_back(text(f.base(i).get(), f.ctx().get()) + "^" + std::to_string(f.exponent(i)));
  std::sort(out.begin(), out.end());
  char* c = fmpz_get_str(nullptr, 10, f.constant());
  std::string constant(c);
  flint_free(c);
  return {constant, out};
}

TEST(FlintMPolyFactor, SplitBeforeFlintAgreesWithFlintWhole) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(3);
  std::mt19937_64 rng(67);
  auto pick = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  // A random polynomial of `count` terms with exponents up to `degree` in the first `vars`
  // variables, optionally along a line.
  auto random_poly = [&](int vars, long degree, int count) {
    FlintMPoly p(ctx);
    ulong e[3];
    for (int i = 0; i < count; ++i) {
      for (int v = 0; v < 3; ++v) e[v] = v < vars ? static_cast<ulong>(pick(0, degree)) : 0;
      fmpz_mpoly_push_term_si_ui(p.get(), pick(-6, 6), e, ctx.get());
    }
    p.normalize();
    return p;
  };
  auto line_poly = [&]() {
    // Σ c_k·U^k·V^(K−k) for U = x^a·z^c, V = y^b
    FlintMPoly p(ctx);
    const ulong a = pick(1, 3), b = pick(1, 3), c = pick(0, 2), top = pick(2, 8);
    ulong e[3];
    for (ulong k = 0; k <= top; ++k) {
      const long coefficient = (k == 0 || k == top) ? pick(1, 3) : pick(-2, 2);
      e[0] = a * k, e[1] = b * (top - k), e[2] = c * k;
      fmpz_mpoly_push_term_si_ui(p.get(), coefficient, e, ctx.get());
    }
    p.normalize();
    return p;
  };
  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    FlintMPoly p(ctx);
    switch (round % 5) {
      case 0: p = line_poly(); break;
      // Sizes beyond the few milliseconds below which FLINT is handed the polynomial at once,
      // so that the steps before it run.
      case 1: p = FlintMPoly::mul(random_poly(1, 40, 4), random_poly(2, 3, pick(3, 6))); break;
      case 2: {
        FlintMPoly a = random_poly(2, 8, pick(3, 5));
        p = FlintMPoly::mul(FlintMPoly::mul(a, a), random_poly(2, 4, 3));
        break;
      }
      case 3: p = random_poly(3, 7, 3); break;
      default: p = FlintMPoly::mul(random_poly(3, 6, pick(3, 5)), random_poly(3, 6, pick(3, 5))); break;
    }
    if (fmpz_mpoly_is_zero(p.get(), ctx.get())) continue;
    FlintMPolyFactor mine(ctx);
    ASSERT_TRUE(mine.factor(p)) << text(p.get(), ctx.get());
    fmpz_mpoly_factor_t theirs;
    fmpz_mpoly_factor_init(theirs, ctx.get());
    ASSERT_TRUE(fmpz_mpoly_factor(theirs, p.get(), ctx.get()));
    EXPECT_EQ(listing(mine), listing(theirs, ctx.get())) << text(p.get(), ctx.get());
    fmpz_mpoly_factor_clear(theirs, ctx.get());
    ++compared;
  }
  EXPECT_GT(compared, 150);
}

}  // namespace
}  // namespace talvoro::flint_mpoly_factor_test
