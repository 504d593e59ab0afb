// MultiPoly arithmetic, its FLINT bridge and the conversion from expressions, where the Python
// class does not reach: the term-map operations, the product and power dispatch, the size
// checks and the memo of shared sub-expressions.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "expr_builder.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "poly/multipoly.hpp"
#include "poly/multipoly_flint.hpp"
#include "poly/resultant_eval.hpp"
#include "poly/resultant_reduce.hpp"

namespace talvoro::multipoly_test {
namespace {

using test_support::ExprBuilder;

// Terms from (exponent vector, coefficient) pairs, added one by one.
MultiPolyTerms terms(std::initializer_list<std::pair<ExpVec, long>> list) {
  MultiPolyTerms t;
  for (const auto& [e, c] : list) MultiPoly::add_term(t, e, BigInt(c));
  return t;
}

std::string show(const MultiPolyTerms& t, std::size_t nvars = 4) {
  MultiPoly p{IdList(nvars, 0), t};
  return multipoly_display_positional(p);
}

// A random polynomial with `n` terms in `vars` variables of degree below `deg` per variable.
MultiPolyTerms random_terms(std::mt19937_64& rng, std::size_t n, std::size_t vars, std::uint32_t deg) {
  MultiPolyTerms t;
  std::uniform_int_distribution<int> coeff(-50, 50);
  std::uniform_int_distribution<std::uint32_t> ex(0, deg - 1);
  for (std::size_t i = 0; i < n; ++i) {
    ExpVec e(vars, 0);
    for (auto& x : e) x = ex(rng);
    MultiPoly::add_term(t, e, BigInt(static_cast<long>(coeff(rng))));
  }
  return t;
}

TEST(Exponents, AddCheckedPadsAndRefusesOverflow) {
  auto s = exponents_add_checked({1, 2}, {3});
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (ExpVec{4, 2}));
  EXPECT_FALSE(exponents_add_checked({0xFFFFFFFFu}, {1}));                 // an entry overflows
  EXPECT_FALSE(exponents_add_checked({0x80000000u}, {0, 0x80000000u}));    // the total degree does
  EXPECT_TRUE(exponents_add_checked({0x7FFFFFFFu}, {0, 0x80000000u}));
}

TEST(ExpVecType, InlineAndHeapAgree) {
  ExpVec small{1, 2, 3};
  ExpVec big(20, 7);
  big[19] = 9;
  ExpVec moved = std::move(big);
  EXPECT_EQ(moved.size(), 20u);
  EXPECT_EQ(moved[19], 9u);
  ExpVec copy = moved;
  copy.push_back(1);
  EXPECT_EQ(copy.size(), 21u);
  EXPECT_TRUE(small < ExpVec({1, 2, 3, 0}));  // a proper prefix sorts first
  EXPECT_TRUE(ExpVec({1}) < ExpVec({1, 0, 1}));
  EXPECT_TRUE(ExpVec({0, 5}) < ExpVec({1}));
}

// Packed keys order in-place vectors of at most four entries as the walk over the entries
// does: vectors that differ only by trailing zeros, stale storage behind a shortened vector,
// the top exponent. Longer vectors and vectors on the heap have no key.
TEST(Exponents, PackedKeysOrderAsTheEntryWalk) {
  std::mt19937_64 rng(23);
  std::vector<ExpVec> vs{ExpVec{}, ExpVec{0}, ExpVec{0, 0, 0, 0}, ExpVec{0xFFFFFFFFu, 1}, ExpVec{0xFFFFFFFFu}};
  for (int i = 0; i < 300; ++i) {
    ExpVec e;
    const std::size_t n = rng() % 8;
    for (std::size_t j = 0; j < n; ++j) e.push_back(rng() % 3 == 0 ? 0u : static_cast<std::uint32_t>(rng() % 4));
    if (rng() % 3 == 0 && !e.empty()) e.pop_back();
    vs.push_back(e);
    vs.push_back(vs.back());  // a copy carries the stale storage along
  }
  ExpVec heap{1, 2, 3, 4, 5, 6, 7, 8};
  while (heap.size() > 2) heap.pop_back();
  unsigned __int128 unused = 0;
  EXPECT_FALSE(heap.packed_key4(unused));
  for (const ExpVec& a : vs) {
    unsigned __int128 ka = 0;
    ASSERT_EQ(a.packed_key4(ka), a.size() <= 4);
    if (a.size() > 4) continue;
    for (const ExpVec& b : vs) {
      unsigned __int128 kb = 0;
      if (!b.packed_key4(kb)) continue;
      ASSERT_EQ(ka < kb || (ka == kb && a.size() < b.size()), a < b);
      ASSERT_EQ(ka == kb && a.size() == b.size(), a == b);
    }
  }
}

// Coefficients switch between the in-place and the GMP form at the edges of the in-place range
// (63 bits): every operation must agree with GMP arithmetic on both sides of it, and of the
// 64-bit edges.
TEST(Coefficients, AgreeWithGmpAcrossThe64BitBoundary) {
  std::mt19937_64 rng(17);
  const std::int64_t edges[] = {0, 1, -1, 2, -2, INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1, 1ll << 32,
                                Coeff::kSmallMax, Coeff::kSmallMin, Coeff::kSmallMax + 1, Coeff::kSmallMin - 1};
  auto in_place = [](const BigInt& v) {
    return v.fits_i64() && v.to_i64() >= Coeff::kSmallMin && v.to_i64() <= Coeff::kSmallMax;
  };
  auto pick = [&]() -> BigInt {
    BigInt v = BigInt::from_i64(edges[rng() % std::size(edges)]);
    if (rng() % 3 == 0) mpz_mul_2exp(v.get(), v.get(), static_cast<mp_bitcnt_t>(rng() % 70));
    if (rng() % 4 == 0) mpz_add_ui(v.get(), v.get(), rng() % 5);
    return v;
  };
  for (int round = 0; round < 2000; ++round) {
    const BigInt a = pick(), b = pick();
    const Coeff ca(a), cb(b);
    if (a.fits_i64()) {
      const Coeff from_word(a.to_i64());
      ASSERT_TRUE(from_word == ca);
      ASSERT_EQ(from_word.to_bigint(), a);
    }
    BigInt expect;
    mpz_add(expect.get(), a.get(), b.get());
    Coeff sum = ca;
    sum.add(cb);
    ASSERT_EQ(sum.to_bigint(), expect);
    ASSERT_EQ(sum.is_small(), in_place(expect));
    mpz_sub(expect.get(), a.get(), b.get());
    Coeff diff = ca;
    diff.sub(cb);
    ASSERT_EQ(diff.to_bigint(), expect);
    mpz_mul(expect.get(), a.get(), b.get());
    ASSERT_EQ(Coeff::product(ca, cb).to_bigint(), expect);
    mpz_add(expect.get(), expect.get(), a.get());
    Coeff acc = ca;
    acc.addmul(ca, cb);
    ASSERT_EQ(acc.to_bigint(), expect);
    mpz_neg(expect.get(), a.get());
    Coeff negated = ca;
    negated.neg();
    ASSERT_EQ(negated.to_bigint(), expect);
    ASSERT_EQ(negated.is_small(), in_place(expect));
    ASSERT_TRUE(Coeff(expect) == negated);
    ASSERT_EQ(compare(ca, cb) < 0, compare(a, b) < 0);
    ASSERT_EQ(ca == cb, a == b);
    if (!b.is_zero()) {
      mpz_mul(expect.get(), a.get(), b.get());
      ASSERT_EQ(Coeff::divexact(Coeff(expect), b).to_bigint(), a);
    }
    ASSERT_EQ(ca.to_decimal(), a.to_decimal());
  }
}

TEST(MultiPolyArith, SumsCancelWithoutZeroEntries) {
  auto a = terms({{{1, 1}, 1}, {{}, 3}});
  auto b = terms({{{1, 1}, -1}, {{2}, 4}});
  auto s = MultiPoly::add_terms(a, b);
  EXPECT_EQ(show(s), "3 + 4x0^2");
  for (const auto& [e, c] : s) EXPECT_FALSE(c.is_zero());
}

// The merge of maps read in place (packed keys for up to four variables, the walk over the
// entries beyond, both in one map at widths five and six) agrees with the merge of consumed
// maps, which compares entry by entry; shared terms make ties and cancellations, coefficients
// at the edge of the in-place range carry sums across it.
TEST(MultiPolyArith, MergeInPlaceAgreesWithConsumingMerge) {
  std::mt19937_64 rng(29);
  const long edges[] = {Coeff::kSmallMax, Coeff::kSmallMin, 1, -1};
  for (int round = 0; round < 36; ++round) {
    MultiPolyTerms a = random_terms(rng, 40, 1 + round % 6, 3);
    MultiPolyTerms b = random_terms(rng, 40, 1 + (round / 6) % 6, 3);
    std::size_t i = 0;
    for (const auto& [e, c] : a) {
      if (i % 3 == 0) MultiPoly::add_term(b, e, i % 2 == 0 ? c : Coeff::product(c, Coeff(-1)));
      if (i % 5 == 0) MultiPoly::add_term(b, e, Coeff(edges[i % std::size(edges)]));
      ++i;
    }
    for (const bool subtract : {false, true}) {
      MultiPolyTerms rhs = b;
      if (subtract)
        for (auto& [e, c] : rhs) c.neg();
      const MultiPolyTerms merged = MultiPoly::merge_terms(a, b, subtract);
      ASSERT_EQ(merged, MultiPoly::add_terms(a, rhs)) << "round " << round << " subtract " << subtract;
      for (const auto& [e, c] : merged) ASSERT_FALSE(c.is_zero());
    }
  }
}

TEST(MultiPolyArith, SumsOfSparseWideTermsAgreeWithTermByTermAddition) {
  // Many variables and few non-zero exponents per term, with repeated vectors whose
  // coefficients may cancel: the sort through the non-zero entries must give the map that
  // adding the terms one at a time gives.
  std::mt19937_64 rng(41);
  for (int round = 0; round < 24; ++round) {
    const std::size_t width = 20 + 10 * static_cast<std::size_t>(round % 5);
    std::vector<MultiPolyTerms> parts;
    MultiPolyTerms expected;
    std::vector<std::pair<ExpVec, long>> seen;
    for (int k = 0; k < 60; ++k) {
      ExpVec e;
      long c = static_cast<long>(rng() % 9) - 4;
      if (!seen.empty() && rng() % 4 == 0) {
        e = seen[rng() % seen.size()].first;
        if (rng() % 2 == 0) c = -seen.back().second;
      } else {
        e = ExpVec(rng() % width, 0);
        for (int nz = 0; nz < 2 && !e.empty(); ++nz) e[rng() % e.size()] = static_cast<std::uint32_t>(rng() % 3);
      }
      if (c == 0) c = 1;
      seen.emplace_back(e, c);
      ExpVec trimmed = e;
      trim_exponents(trimmed);
      MultiPolyTerms one;
      one.append_sorted(trimmed, Coeff(c));
      parts.push_back(std::move(one));
      MultiPoly::add_term(expected, trimmed, Coeff(c));
    }
    ASSERT_EQ(MultiPoly::sum_terms(std::move(parts)), expected) << "round " << round;
  }
}

// The resultant in the first variable by FLINT's subresultant route equals `got`.
void expect_flint_resultant(const MultiPoly& p, const MultiPoly& q, std::size_t nv, const RawTermMap& got, int round) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(nv);
  auto flint = FlintMPoly::resultant(multipoly_terms_to_flint(p.terms, ctx), multipoly_terms_to_flint(q.terms, ctx), 0);
  ASSERT_TRUE(flint);
  auto terms = flint->terms();
  ASSERT_TRUE(terms);
  ASSERT_EQ(got, *terms) << "round " << round;
}

TEST(MultiPolyResultant, EvaluationAgreesWithTheSubresultantRoute) {
  // Res in the first variable of random polynomials in two and three variables, by evaluation
  // modulo primes and by FLINT's subresultant algorithm, with the first variable's leading
  // coefficient sometimes divisible by the first primes' small points (x0^4·x1·(x1 − 1)).
  std::mt19937_64 rng(53);
  int compared = 0;
  for (int round = 0; round < 30; ++round) {
    const std::size_t nv = 2 + static_cast<std::size_t>(round % 2);
    MultiPoly p{IdList(nv, 0), random_terms(rng, 6, nv, 4)};
    MultiPoly q{IdList(nv, 0), random_terms(rng, 5, nv, 3)};
    if (round % 4 == 0) {
      ExpVec a(nv, 0), b(nv, 0);
      a[0] = b[0] = 4;
      a[1] = 2;
      b[1] = 1;
      MultiPoly::add_term(p.terms, a, Coeff(3));
      MultiPoly::add_term(p.terms, b, Coeff(-3));
    }
    auto by_evaluation = resultant_by_evaluation(p, q, 0);
    if (!by_evaluation) continue;  // a degree 0 in the first variable
    expect_flint_resultant(p, q, nv, *by_evaluation, round);
    ++compared;
  }
  EXPECT_GE(compared, 20);
}

TEST(MultiPolyResultant, EvaluationInBlocksAgreesWithTheSubresultantRoute) {
  // Coefficients in x of degree 520 to 1 780 in y (past the length where the values at the points
  // go through the subproduct tree in blocks), thousands of points (several blocks of points),
  // results of more than 4 096 terms in the packed variable (several runs of the Chinese
  // remaindering) and coefficients of several primes: against FLINT's subresultant route.
  std::mt19937_64 rng(71);
  for (int round = 0; round < 4; ++round) {
    const std::size_t nv = 2 + static_cast<std::size_t>(round % 2);
    MultiPolyTerms pt = random_terms(rng, 4, nv, 2), qt = random_terms(rng, 4, nv, 2);
    const auto coeff = [&] { return Coeff(static_cast<long>(rng() % 2000001) - 1000000); };
    ExpVec lead_p(nv, 0), lead_q(nv, 0);
    lead_p[0] = 2;
    lead_q[0] = 3;
    MultiPoly::add_term(pt, lead_p, Coeff(1 + static_cast<long>(rng() % 5)));
    MultiPoly::add_term(qt, lead_q, Coeff(1));
    for (int k = 0; k < 3; ++k) {
      ExpVec e(nv, 0);
      e[0] = static_cast<std::uint32_t>(rng() % 2);
      // 2 705 to 5 700 points in y alone (times 11 with z).
      e[1] = (nv == 2 ? 1400 : 520) + static_cast<std::uint32_t>(rng() % 380);
      MultiPoly::add_term(pt, e, coeff());
    }
    MultiPoly p{IdList(nv, 0), pt}, q{IdList(nv, 0), qt};
    auto by_evaluation = resultant_by_evaluation(p, q, 0);
    ASSERT_TRUE(by_evaluation) << "round " << round;
    expect_flint_resultant(p, q, nv, *by_evaluation, round);
  }
}

TEST(MultiPolyResultant, SteppedInterpolationAgreesWithFlint) {
  // The interpolation in steps against FLINT's one call, at lengths below the tree (0 to 15),
  // at its edges (16, 17, powers of two and one past), and at many points (several levels of
  // products between checkpoints), through points 0, 1, 2, … with gaps as the route takes them
  // and through random points, modulo a 62-bit prime and a small one.
  std::mt19937_64 rng(61);
  for (const ulong ell : {n_nextprime(UWORD(1) << 62, 1), UWORD(65537)}) {
    for (const slong len : {0, 1, 2, 5, 15, 16, 17, 31, 64, 65, 1000, 4096, 4097, 40000}) {
      if (static_cast<ulong>(len) * 3 >= ell) continue;
      for (const bool spread : {false, true}) {
        std::vector<ulong> xs;
        ulong next = 0;
        while (static_cast<slong>(xs.size()) < len) {
          next += spread ? 1 + rng() % 3 : 1;
          if (!spread && rng() % 16 == 0) continue;  // a point skipped
          xs.push_back(next % ell);
        }
        std::vector<ulong> ys(static_cast<std::size_t>(len));
        for (auto& y : ys) y = rng() % ell;
        ResultantNmodPoly expected(ell), got(ell);
        nmod_poly_interpolate_nmod_vec(expected.get(), xs.data(), ys.data(), len);
        ASSERT_TRUE(reseval_interpolate(got.get(), xs.data(), ys.data(), len));
        EXPECT_TRUE(nmod_poly_equal(expected.get(), got.get())) << "len " << len << " prime " << ell;
        // The values at the points are the ones given.
        for (slong i = 0; i < len; i += 1 + len / 16)
          EXPECT_EQ(nmod_poly_evaluate_nmod(got.get(), xs[static_cast<std::size_t>(i)]), ys[static_cast<std::size_t>(i)]);
      }
    }
  }
  // A cancellation stops it at a checkpoint, with the stop parked.
  std::vector<ulong> xs(40000), ys(40000, 7);
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = i;
  ResultantNmodPoly out(n_nextprime(UWORD(1) << 62, 1));
  request_cancel();
  const bool finished = reseval_interpolate(out.get(), xs.data(), ys.data(), 40000);
  clear_cancel();
  EXPECT_FALSE(finished);
  EXPECT_TRUE(take_pending_budget_error().has_value());
}

// FLINT's Res in the first variable, as a term map over the same variables.
MultiPolyTerms flint_resultant(const MultiPoly& p, const MultiPoly& q) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(p.vars.size());
  auto r = FlintMPoly::resultant(multipoly_terms_to_flint(p.terms, ctx), multipoly_terms_to_flint(q.terms, ctx), 0);
  EXPECT_TRUE(r);
  auto t = flint_mpoly_to_sparse(*r);
  EXPECT_TRUE(t);
  return *t;
}

TEST(MultiPolyResultant, StructuralStepsAgreeWithTheSubresultantRoute) {
  // Each step leaves Res(p, q) = factor·Res(p', q') (or settles it): checked against FLINT on
  // both sides, with powers of the first variable in either operand, operands free of it, and
  // a sparse operand of degree 20 to 60 against one of leading coefficient ±1, in either order
  // (the signs (−1)^(n·d) and lc^(n − deg r) of the reduction).
  std::mt19937_64 rng(71);
  int reduced = 0, settled = 0;
  for (int round = 0; round < 60; ++round) {
    const std::size_t nv = 2 + static_cast<std::size_t>(round % 2);
    MultiPoly p{IdList(nv, 0), random_terms(rng, 4, nv, 3)};
    MultiPoly q{IdList(nv, 0), random_terms(rng, 4, nv, 3)};
    ExpVec shift(nv, 0);
    switch (round % 4) {
      case 0:  // a power of x times p
        shift[0] = 1 + static_cast<std::uint32_t>(rng() % 3);
        p = *MultiPoly::mul_term(p, BigInt(1L), shift);
        break;
      case 1: {  // p free of x
        MultiPolyTerms free;
        for (const auto& [e, c] : p.terms) {
          ExpVec v = e;
          if (!v.empty()) v[0] = 0;
          MultiPoly::add_term(free, v, c);
        }
        p.terms = std::move(free);
        break;
      }
      default: {  // a sparse p of large degree, q of leading coefficient ±1
        ExpVec top(nv, 0), lead(nv, 0);
        top[0] = 20 + static_cast<std::uint32_t>(rng() % 40);
        lead[0] = 1 + static_cast<std::uint32_t>(rng() % 3);
        MultiPolyTerms low;
        for (const auto& [e, c] : q.terms)
          if (e.empty() || e[0] < lead[0]) low.append_sorted_copy(e, c);
        q.terms = std::move(low);
        MultiPoly::add_term(q.terms, lead, Coeff(rng() % 2 == 0 ? 1 : -1));
        MultiPoly::add_term(p.terms, top, Coeff(static_cast<std::int64_t>(rng() % 5) + 1));
        if (round % 8 >= 4) std::swap(p, q);
      }
    }
    if (p.terms.empty() || q.terms.empty()) continue;
    const MultiPolyTerms expected = flint_resultant(p, q);
    pending_budget_error_slot().reset();
    ResultantStep step = resultant_trivial_step(p, q, 0);
    if (step.kind == ResultantStep::Kind::NotApplied) step = resultant_linear_step(p, q, 0);
    if (step.kind == ResultantStep::Kind::NotApplied) step = resultant_monic_reduction_step(p, q, 0);
    ASSERT_NE(step.kind, ResultantStep::Kind::Stopped) << round;
    if (step.kind == ResultantStep::Kind::NotApplied) continue;
    // The power a step leaves unformed multiplies its value.
    MultiPolyTerms value = step.value;
    if (step.power_exponent > 0) value = *MultiPoly::mul_terms(value, *MultiPoly::pow(step.power_base, step.power_exponent));
    if (step.kind == ResultantStep::Kind::Done) {
      ASSERT_EQ(value, expected) << "round " << round;
      ++settled;
      continue;
    }
    ASSERT_EQ(*MultiPoly::mul_terms(value, flint_resultant(step.p, step.q)), expected) << "round " << round;
    ++reduced;
  }
  EXPECT_GE(reduced, 12);
  EXPECT_GE(settled, 5);
}

TEST(MultiPolyArith, ProductDispatchAgreesWithDirectLoop) {
  // Below 128 term pairs the direct loop runs; above, FLINT. Both must give the same map.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    auto a = random_terms(rng, 5 + round * 3, 1 + round % 4, 6);
    auto b = random_terms(rng, 7 + round * 2, 1 + (round + 1) % 4, 5);
    auto fast = MultiPoly::mul_terms(a, b);
    auto direct = MultiPoly::mul_terms_direct(a, b);
    ASSERT_TRUE(fast && direct);
    ASSERT_EQ(*fast, *direct) << "round " << round;
  }
}

TEST(MultiPolyArith, ProductExponentOverflowIsAnError) {
  // x^4294967295 · x, and x^2^31 · y^2^31 (each entry fits, the total degree does not); large
  // enough operands go through the FLINT dispatch, which falls back to the direct loop.
  auto xmax = terms({{{0xFFFFFFFFu}, 1}});
  auto x = terms({{{1}, 1}});
  EXPECT_EQ(MultiPoly::mul_terms(xmax, x).error().code(), "E-POLY-004");
  auto xh = terms({{{0x80000000u}, 1}});
  auto yh = terms({{{0, 0x80000000u}, 1}});
  EXPECT_FALSE(MultiPoly::mul_terms(xh, yh));
  MultiPoly a{{1}, xh};
  MultiPoly b{{1}, terms({{{0x80000000u}, 1}})};
  EXPECT_FALSE(MultiPoly::mul_owned(a, b));

  std::mt19937_64 rng(1);
  auto big = random_terms(rng, 40, 2, 5);
  MultiPoly::add_term(big, {0xFFFFFFF0u}, BigInt(1L));
  auto big2 = random_terms(rng, 40, 2, 5);
  MultiPoly::add_term(big2, {0x20u}, BigInt(1L));
  EXPECT_EQ(MultiPoly::mul_terms(big, big2).error().code(), "E-POLY-004");
}

TEST(MultiPolyArith, PowersBySquaringAndFlint) {
  auto zero = MultiPolyTerms{};
  EXPECT_TRUE(MultiPoly::pow(zero, 5)->empty());
  EXPECT_EQ(show(*MultiPoly::pow(zero, 0)), "1");
  auto x1 = terms({{{1}, 1}, {{}, 1}});
  EXPECT_EQ(show(*MultiPoly::pow(x1, 2)), "1 + 2x0 + x0^2");
  auto xyz = terms({{{1}, 1}, {{0, 1}, 1}, {{0, 0, 1}, 1}});
  auto p4 = MultiPoly::pow(xyz, 4);
  ASSERT_TRUE(p4);
  EXPECT_EQ(p4->size(), 15u);
  EXPECT_EQ(*p4, *MultiPoly::pow_by_squaring(xyz, 4));
  // (1 + x + y + z)^7 through FLINT against repeated squaring.
  auto q = terms({{{}, 1}, {{1}, 1}, {{0, 1}, 1}, {{0, 0, 1}, 1}});
  EXPECT_EQ(*MultiPoly::pow(q, 7), *MultiPoly::pow_by_squaring(q, 7));
  EXPECT_EQ(MultiPoly::pow(terms({{{0x10000u}, 1}, {{}, 1}}), 0x10000u).error().code(), "E-POLY-004");
}

TEST(MultiPolyArith, PowerSizeCheck) {
  // A single term whose coefficient bound L·n passes 2^31 bits is refused.
  auto big = terms({{{1}, 1 << 20}});
  EXPECT_FALSE(MultiPoly::check_power_size(big, 200'000'000u));
  EXPECT_TRUE(MultiPoly::check_power_size(big, 1000u));
  // A dense power estimated beyond the thread's byte budget is refused.
  Budget b;
  b.max_bytes = 1 << 20;
  budget_push(b);
  auto dense = terms({{{}, 1}, {{1}, 1}, {{0, 1}, 1}, {{0, 0, 1}, 1}});
  EXPECT_FALSE(MultiPoly::check_power_size(dense, 400));
  EXPECT_TRUE(MultiPoly::check_power_size(dense, 3));
  budget_pop();
}

TEST(MultiPolyArith, ProductSizeCheck) {
  // ((x + 1)^2 + 1)^2 … nested k times: degree 2^k, coefficients of about 1.17·2^k bits. At
  // eight levels its square through FLINT is the square of the direct loop. At eleven the
  // square is about 2.7 MB (4097 coefficients of about 4800 bits), with the FFT buffers eight
  // times that: under a 64 kB budget it is refused before it is formed, and the budget's reason
  // is kept for the engines that report it.
  auto p = terms({{{1}, 1}});
  for (int k = 0; k < 11; ++k) {
    if (k == 8) EXPECT_EQ(*MultiPoly::mul_terms(p, p), *MultiPoly::mul_terms_direct(p, p));
    MultiPoly::add_term(p, {}, BigInt(1L));
    p = *MultiPoly::mul_terms(p, p);
  }
  ASSERT_EQ(p.size(), 2049u);
  Budget b;
  b.max_bytes = 65536;
  budget_push(b);
  {
    RefusedAllocationScope refusals;
    EXPECT_EQ(MultiPoly::check_product_size(p, p).error().code(), "E-POLY-004");
    EXPECT_EQ(MultiPoly::mul_terms(p, p).error().code(), "E-POLY-004");
    ASSERT_TRUE(refused_allocation().has_value());
    EXPECT_EQ(refused_allocation()->code(), "E-BUDGET-004");
    // Small products are not asked at all.
    EXPECT_TRUE(MultiPoly::mul_terms(terms({{{1}, 1}, {{}, 3}}), terms({{{2}, 5}})));
  }
  budget_pop();
}

TEST(MultiPolyArith, DegreeAndDerivative) {
  MultiPoly p{{1, 2}, terms({{{2, 1}, 1}, {{0, 5}, 1}})};
  EXPECT_EQ(MultiPoly::total_degree(p), 5u);
  EXPECT_EQ(MultiPoly::total_degree(MultiPoly{{1}, {}}), 0u);
  auto d = MultiPoly::derivative(p, 0);
  EXPECT_EQ(d.terms, terms({{{1, 1}, 2}}));
  EXPECT_TRUE(MultiPoly::derivative(MultiPoly{{1, 2}, terms({{{0, 3}, 4}})}, 0).is_zero());
}

TEST(MultiPolyArith, MismatchedVariablesAreFatal) {
  MultiPoly a{{1, 2}, terms({{{1}, 1}})};
  MultiPoly b{{2, 1}, terms({{{1}, 1}})};
  EXPECT_FALSE(MultiPoly::same_vars(a, b));
  try {
    (void)MultiPoly::add(a, b);
    FAIL() << "no assertion";
  } catch (const FatalAssertion& e) {
    EXPECT_NE(std::string(e.what()).find("MultiPoly arithmetic requires both operands to share the same variable list"),
              std::string::npos);
  }
  EXPECT_THROW((void)MultiPoly::mul(a, b), FatalAssertion);
}

TEST(MultiPolyFlint, ConversionBackRefusesExponentsBeyond32Bits) {
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(1);
  auto x = multipoly_terms_to_flint(terms({{{0x80000000u}, 1}}), ctx);
  EXPECT_TRUE(flint_mpoly_to_sparse(x));
  auto sq = FlintMPoly::mul(x, x);  // x^(2^32)
  EXPECT_FALSE(flint_mpoly_to_sparse(sq));
  auto raw = sq.terms();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->begin()->first, RawExpVec{0x100000000ull});
}

TEST(MultiPolyFlint, DividesAndUnivariateForms) {
  const IdList xy{1, 2};
  MultiPoly a{xy, terms({{{2}, 1}, {{0, 2}, -1}})};
  MultiPoly b{xy, terms({{{1}, 1}, {{0, 1}, -1}})};
  auto q = MultiPoly::divides(a, b);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->terms, terms({{{1}, 1}, {{0, 1}, 1}}));
  MultiPoly c{{1}, terms({{{2}, 1}, {{}, 1}})};
  EXPECT_FALSE(MultiPoly::divides(c, MultiPoly{{1}, terms({{{1}, 1}, {{}, 1}})}));
  EXPECT_FALSE(MultiPoly::divides(c, MultiPoly{{1}, {}}));

  auto f = MultiPoly::to_flint_poly(MultiPoly{{1}, terms({{{}, 5}})});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->length(), 1u);
  EXPECT_FALSE(MultiPoly::to_flint_poly(MultiPoly{xy, terms({{{1, 1}, 1}})}));
  EXPECT_FALSE(MultiPoly::to_flint_poly(MultiPoly{{1}, terms({{{100'000'000u}, 1}})}));

  FlintPoly g;
  fmpz_poly_set_coeff_si(g.get(), 0, 3);
  fmpz_poly_set_coeff_si(g.get(), 2, 1);
  auto back = MultiPoly::from_flint_poly(g, {1});
  EXPECT_EQ(back.terms, terms({{{}, 3}, {{2}, 1}}));
}

TEST(MultiPolyFlint, FactorisationInCanonicalOrder) {
  const IdList xy{1, 2};
  MultiPoly zero{xy, {}};
  EXPECT_EQ(MultiPoly::factor_flint(zero).error().code(), "E-POLY-008");
  EXPECT_FALSE(MultiPoly::factor_z(zero));
  // 6x²y − 6y = 6 · y · (x − 1) · (x + 1)
  MultiPoly p{xy, terms({{{2, 1}, 6}, {{0, 1}, -6}})};
  auto f = MultiPoly::factor_flint(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first, BigInt(6L));
  ASSERT_EQ(f->second.size(), 3u);
  EXPECT_EQ(f->second[0].first.terms, terms({{{0, 1}, 1}}));
  EXPECT_EQ(f->second[1].first.terms, terms({{{1}, 1}, {{}, -1}}));
  EXPECT_EQ(f->second[2].first.terms, terms({{{1}, 1}, {{}, 1}}));
  auto c = MultiPoly::factor_z(MultiPoly{xy, terms({{{}, 7}})});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, BigInt(7L));
  EXPECT_TRUE(c->second.empty());
}

TEST(MultiPolyConvert, SharedSubexpressionsMatchTree) {
  // ((x + 1)^5)·((x + 1)^5)·… with the power node shared; the memo must not change the result.
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  const ExprId shared = b.pw(b.sum({x, y, b.num(1)}), b.num(5));
  IdList factors(20, shared);
  const ExprId dag = b.prod(factors);
  auto p = MultiPoly::from_expr(b.pool, dag, {x, y});
  ASSERT_TRUE(p);
  auto q = MultiPoly::from_expr(b.pool, b.pw(b.sum({x, y, b.num(1)}), b.num(100)), {x, y});
  ASSERT_TRUE(q);
  EXPECT_EQ(p->terms, q->terms);
}

TEST(MultiPolyConvert, ErrorsInWalkOrder) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  auto code = [&](ExprId e, IdList vars) { return std::string(MultiPoly::from_expr(b.pool, e, vars).error().code()); };
  EXPECT_EQ(code(b.pw(y, b.num(-1)), {x}), "E-POLY-003");  // exponent before base
  EXPECT_EQ(code(b.pw(y, b.num(2)), {x}), "E-POLY-001");
  EXPECT_EQ(code(b.pw(x, b.rat(1, 2)), {x}), "E-POLY-005");
  EXPECT_EQ(code(b.prod({b.flt(2.5), x}), {x}), "E-POLY-002");
  EXPECT_EQ(code(b.pw(x, b.pool.intern(node::Integer{*BigInt::parse_decimal("4294967296")})), {x}), "E-POLY-004");
  EXPECT_TRUE(MultiPoly::from_expr(b.pool, b.pw(x, b.pool.intern(node::Integer{*BigInt::parse_decimal("4294967295")})),
                                   {x}));
  const ExprId pw = b.piecewise({{b.pred(PredicateKind::Lt, {x, b.num(0)}), x}}, b.num(0));
  auto e = MultiPoly::from_expr(b.pool, pw, {x});
  EXPECT_EQ(e.error().name(), "piecewise_or_predicate");
  // A variable listed twice is matched at its first position; ten variables use the map.
  auto twice = MultiPoly::from_expr(b.pool, x, {y, x, x});
  EXPECT_EQ(twice->terms, terms({{{0, 1}, 1}}));
  IdList many;
  for (int i = 0; i < 10; ++i) many.push_back(b.sym(std::string(1, static_cast<char>('a' + i))));
  many.push_back(x);
  many.push_back(x);
  EXPECT_EQ(MultiPoly::from_expr(b.pool, x, many)->terms.begin()->first.size(), 11u);
}

TEST(MultiPolyConvert, ToExprRoundTrips) {
  ExprBuilder b;
  const ExprId x = b.sym("x");
  const ExprId y = b.sym("y");
  MultiPoly p{{x, y}, terms({{{}, 1}, {{1, 1}, -2}, {{2}, 1}})};
  EXPECT_EQ(multipoly_display(p, b.pool), "1 - 2xy + x^2");
  EXPECT_EQ(multipoly_display_positional(p), "1 - 2x0x1 + x0^2");
  const ExprId e = MultiPoly::to_expr(p, b.pool);
  auto back = MultiPoly::from_expr(b.pool, e, {x, y});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->terms, p.terms);
  EXPECT_EQ(MultiPoly::to_expr(MultiPoly{{x}, terms({{{}, -1}})}, b.pool), expr_from_i64(b.pool, -1));
  EXPECT_EQ(MultiPoly::to_expr(MultiPoly{{x}, terms({{{1}, -1}})}, b.pool),
            mul(b.pool, {expr_from_i64(b.pool, -1), x}));
  EXPECT_EQ(multipoly_display(MultiPoly{{x}, terms({{{1}, -1}})}, b.pool), "-x");
}

}  // namespace
}  // namespace talvoro::multipoly_test
