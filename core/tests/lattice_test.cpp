/*
 * Exercises exact lattice arithmetic on small inputs whose answers can be worked out by hand or
 * checked by an independent calculation. The helpers build rational matrices and recompute the
 * congruence and determinant, so a reduced form is judged by its defining properties as well as by
 * expected entries. Later tests cover enumeration, the memo cell shared between threads, and two
 * named lattices. The budget tests change process-wide state in a fixed order: clear the pending
 * error, request the stop, run the call, lift the stop, and only then assert.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "lattice/lattice.hpp"

namespace talvoro::lattice_test {
namespace {

BigRat q(long a, long b = 1) { return BigRat::from_i64(a, b); }

RationalRows qrows(std::initializer_list<std::initializer_list<long>> rows) {
  RationalRows out;
  for (auto r : rows) {
    out.emplace_back();
    for (long v : r) out.back().push_back(q(v));
  }
  return out;
}

// G' = U·G·Uᵀ, exactly.
RationalRows congruence(const IntegerRows& u, const RationalRows& g) {
  const std::size_t n = g.size();
  // The entries must start at zero, because the inner loops add all n·n products for a cell into
  // it.
  RationalRows out(n, std::vector<BigRat>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
          out[i][j] = out[i][j] + BigRat(u[i][a]) * g[a][b] * BigRat(u[j][b]);
  return out;
}

// Exact elimination: the determinant is the product of the pivots, negated once per row exchange.
// For an integer matrix that product is an integer, so its numerator is the whole value. A matrix
// without rows gives 1.
BigInt int_det(const IntegerRows& u) {
  RationalRows r(u.size());
  for (std::size_t i = 0; i < u.size(); ++i)
    for (const BigInt& v : u[i]) r[i].emplace_back(v);
  // Gaussian elimination over Q.
  BigRat det = q(1);
  const std::size_t n = r.size();
  for (std::size_t c = 0; c < n; ++c) {
    // Any nonzero pivot will do, since rational arithmetic has no rounding. A column without one
    // means the determinant is 0.
    std::size_t p = c;
    while (p < n && r[p][c].sign() == 0) ++p;
    if (p == n) return BigInt(0);
    if (p != c) {
      std::swap(r[p], r[c]);
      mpq_neg(det.get(), det.get());
    }
    det = det * r[c][c];
    for (std::size_t i = c + 1; i < n; ++i) {
      // The factor is fixed before the row is updated, because the first pass at j = c overwrites
      // r[i][c] with zero.
      BigRat f;
      mpq_div(f.get(), r[i][c].get(), r[c][c].get());
      for (std::size_t j = c; j < n; ++j) r[i][j] = r[i][j] - f * r[c][j];
    }
  }
  return det.numerator();
}

TEST(LatticeForms, LdlDecomposeFactorsAndRejects) {
  // Here l[1][0] = 2/4 = 1/2 and d[1] = 3 - (1/2)²·4 = 2.
  auto f = ldl_decompose(qrows({{4, 2}, {2, 3}}), 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->l[1][0], q(1, 2));
  EXPECT_EQ(f->d[0], q(4));
  EXPECT_EQ(f->d[1], q(2));
  // The expected pivot counts from 1. The second pivots are 1 - 1 = 0 in the first case and 1 - 4
  // = -3 in the last, while the 1x1 case already fails at pivot 1.
  struct Bad { RationalRows g; std::uint64_t pivot; };
  for (const Bad& c : {Bad{qrows({{1, 1}, {1, 1}}), 2}, Bad{qrows({{-1}}), 1}, Bad{qrows({{1, 2}, {2, 1}}), 2}}) {
    auto e = ldl_decompose(c.g, c.g.size());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().code(), "E-LAT-007");
    EXPECT_EQ(std::get<LatticeGeometryError::NotPositiveDefinite>(e.error().value()).pivot, c.pivot);
  }
}

TEST(LatticeForms, RationalInverseTimesMatrixIsIdentity) {
  // The leading entry is 0, so this inverse exists only if rows may be exchanged. The matrix is
  // its own inverse.
  RationalRows a = qrows({{0, 1}, {1, 0}});
  auto inv = rational_inverse(a, 2);
  ASSERT_TRUE(inv);
  EXPECT_EQ(*inv, a);
  RationalRows g = qrows({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}});
  auto gi = rational_inverse(g, 3);
  ASSERT_TRUE(gi);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      BigRat s;
      for (std::size_t k = 0; k < 3; ++k) s = s + g[i][k] * (*gi)[k][j];
      EXPECT_EQ(s, q(i == j ? 1 : 0));
    }
  // The second row is twice the first, so nothing is left to pivot on in column 2. Singularity is
  // reported through the same error type as a failed factorisation.
  auto sing = rational_inverse(qrows({{1, 2}, {2, 4}}), 2);
  ASSERT_FALSE(sing);
  EXPECT_EQ(std::get<LatticeGeometryError::NotPositiveDefinite>(sing.error().value()).pivot, 2u);
}

TEST(LatticeForms, RoundHalfUp) {
  struct C { long a, b, want; };
  // Ties go towards plus infinity, as in floor(x + 1/2): -5/2 gives floor(-2) = -2, and -7/3 gives
  // floor(-11/6) = -2.
  for (C c : {C{5, 2, 3}, C{-5, 2, -2}, C{7, 3, 2}, C{1, 2, 1}, C{-1, 2, 0}, C{-3, 2, -1}, C{-7, 3, -2}})
    EXPECT_EQ(round_half_up(q(c.a, c.b)), BigInt(c.want)) << c.a << "/" << c.b;
}

TEST(LatticeForms, CheckGramShapeOrder) {
  auto e = check_gram_shape(qrows({{1, 2}, {3, 1}}));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "Gram matrix is not symmetric: entry (1,0) differs from (0,1)");
  // The rows have lengths 2 and 1. The message reports the row count with the length of the row
  // that does not fit.
  auto ns = check_gram_shape(qrows({{1, 0}, {0}}));
  ASSERT_FALSE(ns);
  EXPECT_EQ(ns.error().message(), "a Gram matrix must be square; got 2x1");
  auto empty = check_gram_shape({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), "E-LAT-001");
  EXPECT_EQ(empty.error().message(), "LLL expects at least one basis row");
}

TEST(LatticeForms, LllReduceGramIsReducedCongruence) {
  // Subtracting 5 times the first vector from the second gives 5 - 5·1 = 0 off the diagonal and 26
  // - 50 + 25 = 1 on it, hence the transform row (-5, 1).
  auto r = lll_reduce_gram(qrows({{1, 5}, {5, 26}}), q(99, 100));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->gram, qrows({{1, 0}, {0, 1}}));
  EXPECT_EQ(r->transform, (IntegerRows{{BigInt(1), BigInt(0)}, {BigInt(-5), BigInt(1)}}));
  // A skewed form of rank 6: the result is U·G·Uᵀ with det U = ±1, size-reduced and Lovász.
  RationalRows g = qrows({{10, 7, 3, 1, 0, 2},
                          {7, 11, 5, 2, 1, 0},
                          {3, 5, 9, 4, 2, 1},
                          {1, 2, 4, 8, 3, 2},
                          {0, 1, 2, 3, 7, 3},
                          {2, 0, 1, 2, 3, 6}});
  // Positive definiteness is a precondition of the reduction, so the input is checked before the
  // result is judged.
  ASSERT_TRUE(ldl_decompose(g, 6));
  auto red = lll_reduce_gram(g, q(99, 100));
  ASSERT_TRUE(red);
  EXPECT_EQ(congruence(red->transform, g), red->gram);
  BigInt d = int_det(red->transform);
  EXPECT_TRUE(d == BigInt(1) || d == BigInt(-1));
  auto f = ldl_decompose(red->gram, 6);
  ASSERT_TRUE(f);
  // Both conditions are read from a fresh factorisation of the result: each |l[k][j]| is at most
  // 1/2, and d[k] >= (99/100 - l[k][k-1]²)·d[k-1].
  for (std::size_t k = 1; k < 6; ++k) {
    for (std::size_t j = 0; j < k; ++j) {
      BigRat a;
      mpq_abs(a.get(), f->l[k][j].get());
      EXPECT_LE(compare(a, q(1, 2)), 0);
    }
    EXPECT_GE(compare(f->d[k], (q(99, 100) - f->l[k][k - 1] * f->l[k][k - 1]) * f->d[k - 1]), 0);
  }
  auto one = lll_reduce_gram(qrows({{3}}), q(99, 100));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->transform, (IntegerRows{{BigInt(1)}}));
}

TEST(LatticeEnum, LevelRangeIsExactlyTheAdmissibleIntegers) {
  // Compare with a brute-force scan of D·(v + c)² <= R.
  for (long cn : {-7, -3, 0, 1, 5}) {
    for (long rn : {0, 1, 3, 17}) {
      const BigRat d = q(3, 2), c = q(cn, 3), r = q(rn, 4);
      auto [lo, hi] = level_range(d, c, r);
      // The scan reaches past both ends of every range tried. For c = -7/3 and R = 17/4 the
      // condition is (v - 7/3)² <= 17/6, which admits 1 to 4; for c = 1/3 and R = 0 no integer
      // qualifies.
      for (long v = -20; v <= 20; ++v) {
        BigRat e = q(v) + c;
        const bool inside = compare(d * e * e, r) <= 0;
        const bool in_range = compare(BigInt(v), lo) >= 0 && compare(BigInt(v), hi) <= 0;
        EXPECT_EQ(inside, in_range) << v << " c=" << cn << "/3 r=" << rn << "/4";
      }
    }
  }
  // A negative bound admits nothing, which the function expresses as lo > hi.
  auto [lo, hi] = level_range(q(1), q(0), q(-1));
  EXPECT_GT(compare(lo, hi), 0);
}

TEST(LatticeEnum, BabaiBoundIsTheDistanceOfTheRoundedPoint) {
  Enumerator en;
  // Unit pivots with a zero factor describe Z², where each coordinate is rounded on its own.
  en.pivots = {q(1), q(1)};
  en.l_factor = {{q(0), q(0)}, {q(0), q(0)}};
  // Z²: the nearest-plane point of (2/5, 7/3) is (0, 2).
  EXPECT_EQ(babai_bound(en, {q(2, 5), q(7, 3)}), q(4, 25) + q(1, 9));
  // Halves round up: (1/2, 1/2) goes to (1, 1).
  EXPECT_EQ(babai_bound(en, {q(1, 2), q(1, 2)}), q(1, 2));
  Enumerator empty;
  MinimumVisitor vis;
  EXPECT_TRUE(enumerate(empty, q(5), std::nullopt, true, &vis));
  EXPECT_FALSE(vis.best);
  Enumerator neg = en;
  // With a negative bound the search must end before it counts a node, so the allowance of 100
  // stays untouched.
  neg.node_budget = 100;
  EXPECT_TRUE(enumerate(neg, q(-1), std::nullopt, true, &vis));
  EXPECT_EQ(neg.nodes, 0u);
}

TEST(LatticeFlint, HnfNonzeroRows) {
  // The row (4, 0) is twice (2, 0), reduces to zero and is dropped.
  IntegerRows rows{{BigInt(2), BigInt(0)}, {BigInt(4), BigInt(0)}, {BigInt(0), BigInt(3)}};
  EXPECT_EQ(hnf_nonzero_rows(rows, 2), (IntegerRows{{BigInt(2), BigInt(0)}, {BigInt(0), BigInt(3)}}));
  EXPECT_TRUE(hnf_nonzero_rows(IntegerRows{{BigInt(0), BigInt(0)}}, 2).empty());
  EXPECT_TRUE(hnf_nonzero_rows({}, 2).empty());
}

TEST(LatticeMemo, FirstStoredRecordWinsUnderRace) {
  auto lat = Lattice::zn(2);
  ASSERT_TRUE(lat);
  LatticeMemoCell& cell = lat->memo_cell();
  // The threads spin on this gate so that their stores overlap as closely as possible.
  std::atomic<int> go{0};
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes only its own element, so no lock is needed and
  // no reallocation can occur.
  std::vector<const ShortestVectorMemo*> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      while (go.load() == 0) {
      }
      ShortestVectorMemo m;
      // A different count per thread makes the winning record recognisable.
      m.kissing_number = static_cast<std::uint64_t>(t + 1);
      seen[static_cast<std::size_t>(t)] = &cell.set_once(std::move(m));
    });
  go = 1;
  // Joining first makes the writes to seen visible here and ends the race before the cell is read.
  for (auto& th : threads) th.join();
  const ShortestVectorMemo* stored = cell.get();
  ASSERT_NE(stored, nullptr);
  for (const auto* p : seen) EXPECT_EQ(p, stored);
  // Later queries read the stored record, not a fresh search.
  auto k = lat->kissing_number();
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, stored->kissing_number);
}

TEST(LatticeNamed, LeechKissingNumberAndE8Theta) {
  auto leech = Lattice::leech();
  ASSERT_TRUE(leech) << leech.error().message();
  EXPECT_EQ(leech->rank(), 24u);
  EXPECT_TRUE(leech->is_even());
  auto k = leech->kissing_number();
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ(*k, 196560u);
  EXPECT_EQ(*leech->minimum(), q(4));
  auto e8 = Lattice::e8();
  ASSERT_TRUE(e8);
  auto th = e8->theta_series(4, kLatticeDefaultEnumNodeBudget);
  ASSERT_TRUE(th);
  // The coefficients are indexed by norm from 0 to 4: one zero vector, 240 of norm 2 and 2160 of
  // norm 4. The odd places are 0 because E8 is even.
  EXPECT_EQ(*th, (std::vector<BigInt>{BigInt(1), BigInt(0), BigInt(240), BigInt(0), BigInt(2160)}));
}

TEST(LatticeBudget, EnumerationAndGramLllStopOnCancellation) {
  auto lat = Lattice::e8();
  ASSERT_TRUE(lat);
  // An error left by earlier work would satisfy the check below, so the slot is emptied first.
  pending_budget_error_slot().reset();
  request_cancel();
  auto th = lat->theta_series(6, kLatticeDefaultEnumNodeBudget);
  // The request is withdrawn before the assertions, since a failing ASSERT returns at once and
  // would leave later tests cancelled.
  clear_cancel();
  ASSERT_FALSE(th);
  EXPECT_EQ(th.error().code(), "E-LAT-014");
  EXPECT_TRUE(take_pending_budget_error().has_value());
  budget_push(Budget{.max_steps = 50});
  auto big = lat->theta_series(8, kLatticeDefaultEnumNodeBudget);
  // Popped before the assertion for the same reason: an early return must not leave the 50-step
  // limit in force.
  budget_pop();
  ASSERT_FALSE(big);
  EXPECT_TRUE(take_pending_budget_error().has_value());
}


TEST(LatticeBudget, CubicEliminationsStopPerRow) {
  // A rational Gram matrix (so the determinant goes through the LDL factorisation) of rank 40,
  // positive definite: 2 on the diagonal, 1/2 beside it.
  const std::size_t n = 40;
  RationalRows g(n, std::vector<BigRat>(n));
  for (std::size_t i = 0; i < n; ++i) {
    g[i][i] = BigRat::from_i64(2);
    if (i + 1 < n) g[i][i + 1] = g[i + 1][i] = BigRat(BigInt(1), BigInt(2));
  }
  pending_budget_error_slot().reset();
  request_cancel();
  auto ldl = ldl_decompose(g, n);
  auto inv = rational_inverse(g, n);
  auto det = gram_determinant_checked(g);
  // One request covers all three calls, so each has to notice it by itself and return an error.
  clear_cancel();
  EXPECT_FALSE(ldl);
  EXPECT_FALSE(inv);
  EXPECT_FALSE(det);
  EXPECT_TRUE(take_pending_budget_error().has_value());
  // Without a stop the same calls answer.
  EXPECT_TRUE(ldl_decompose(g, n));
  EXPECT_TRUE(rational_inverse(g, n));
  EXPECT_TRUE(gram_determinant_checked(g));
}

}  // namespace
}  // namespace talvoro::lattice_test
