// Gaussian elimination over GF(q) in steps (ffield/gf_elim.cpp: FLINT's LU of a panel, triangular
// solves and products of windows, a checkpoint between two) against FLINT's one call, on random
// square matrices of the shapes of the budget families (tests/early_refusal_family.py's
// `gf_matrix`: 20 to 400 rows over primes, 10 to 120 over GF(p^k)) and twice those:
//
//   Inverse   nmod_mat_inv / fq_nmod_mat_inv            against the stepped LU and solves
//   Det       nmod_mat_det / LU and the diagonal        against the stepped LU (goal Determinant)
//   Rank      nmod_mat_rank / fq_nmod_mat_rank          against the stepped LU (goal Rank)
//   Rref      nmod_mat_rref / fq_nmod_mat_rref          against the stepped echelon form and back
//             substitution
//   Charpoly  nmod_mat_charpoly / fq_nmod_mat_charpoly  against the Hessenberg form and its
//             recurrence in steps
//   Mul       nmod_mat_mul / fq_nmod_mat_mul            against square blocks of the product
//
// The argument is the index of the shape in kShapes. Run build/bench/gf_elim_steps_bench
// (Google Benchmark flags apply; --benchmark_filter=Inverse, say).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include <flint/fq_nmod_mat.h>
#include <flint/fq_nmod_poly.h>
#include <flint/nmod_mat.h>
#include <flint/nmod_poly.h>

#include "ffield/finite_field.hpp"
#include "ffield/gf_matrix.hpp"
#include "ffield/gf_matrix_flint.hpp"

namespace talvoro {
namespace {

// One test case: a square n by n matrix over the field with p^k elements. k also decides the path
// taken below, since k = 1 builds a prime field and larger k an extension.
struct GfBenchShape {
  std::uint64_t p, k, n;
};

// The position in this table is both the benchmark argument and, plus one, the random seed.
// Inserting or reordering rows therefore changes the matrices and the run names of the shapes that
// move; appending at the end leaves the existing ones alone. Index 5, for instance, is a 120 by
// 120 matrix over GF(9), drawn with seed 6.
const GfBenchShape kShapes[] = {
    {2305843009213693951ULL, 1, 200}, {2305843009213693951ULL, 1, 400}, {2305843009213693951ULL, 1, 800},
    {3, 1, 400},                      {65537, 1, 800},                  {3, 2, 120},
    {3, 2, 240},                      {2147483647, 2, 120},             {2147483647, 4, 120},
    {2, 8, 120},                      {101, 4, 240},
};

// Builds the matrix of a shape on first use and hands the same one to every later benchmark, so
// both sides of a pair work on identical input. The callers fetch it before their timing loop,
// which keeps the construction out of the measurement. The vector is never resized, so the
// returned reference stays valid. No lock guards the cache; the registrations below ask for no
// threads.
const GfMatrix& bench_matrix(std::size_t shape) {
  static std::vector<std::unique_ptr<GfMatrix>> cache(std::size(kShapes));
  if (!cache[shape]) {
    const GfBenchShape s = kShapes[shape];
    FiniteField f = s.k == 1 ? *FiniteField::prime(s.p) : *FiniteField::create(s.p, static_cast<std::uint32_t>(s.k));
    // The first matrix of full rank drawn (over small fields a random one is singular about
    // half the time).
    std::mt19937_64 rng(shape + 1);
    // The generator is seeded once, outside this loop, so a rejected matrix is followed by fresh
    // entries instead of the same ones, and the accepted matrix is still the same on each run.
    for (;;) {
      std::vector<GfElem> entries;
      for (std::uint64_t i = 0; i < s.n * s.n; ++i) {
        GfElem e;
        // Draws k coefficients below p, then drops trailing zeros. Over GF(9), draws 2, 0 become
        // {2}, and draws 0, 0 become the empty vector, which stands for zero.
        for (std::uint64_t c = 0; c < s.k; ++c) e.push_back(rng() % s.p);
        while (!e.empty() && e.back() == 0) e.pop_back();
        entries.push_back(e);
      }
      // The candidate goes into the cache before its rank is known; if it falls short, the next
      // pass replaces and frees it.
      cache[shape] = std::make_unique<GfMatrix>(*GfMatrix::from_flat(f, s.n, s.n, entries));
      const GfMatrix& a = *cache[shape];
      // The storage holds one of two FLINT representations: ext set means an fq_nmod matrix, whose
      // calls also need the field context, otherwise an nmod matrix. Every FLINT benchmark below
      // branches the same way.
      const slong rank = a.storage().ext ? fq_nmod_mat_rank(a.storage().ext_ref(), a.storage().ctx())
                                         : nmod_mat_rank(a.storage().prime());
      if (rank == static_cast<slong>(s.n)) break;
    }
  }
  return *cache[shape];
}

// Shows the shape beside the timing, as the run name carries only the index: index 5 reads
// "GF(3^2) 120x120". It is called after the loop, so building the string is not timed.
void set_label(benchmark::State& st, std::size_t shape) {
  const GfBenchShape s = kShapes[shape];
  st.SetLabel("GF(" + std::to_string(s.p) + "^" + std::to_string(s.k) + ") " + std::to_string(s.n) + "x" +
              std::to_string(s.n));
}

void BM_FlintInverse(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    GfMatrix x = GfMatrix::new_zeroed(a.field(), a.rows(), a.rows());
    // The return value can be ignored because bench_matrix only hands out matrices of full rank.
    // The cast is there because FLINT declares this source argument without const; the matrix is
    // the shared cached one, so it has to come out of the call unchanged.
    if (a.storage().ext) fq_nmod_mat_inv(x.storage().ext_mut(), const_cast<fq_nmod_mat_struct*>(a.storage().ext_ref()), a.storage().ctx());
    else nmod_mat_inv(x.storage().prime_mut(), a.storage().prime());
  }
  set_label(st, shape);
}
void BM_StepsInverse(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    // The elimination works in the matrix it is given, so each iteration starts from a new copy,
    // whose cost is part of the time.
    GfMatrix lu = a.clone();
    GfEchelon e;
    gf_echelon_steps(lu, GfEchelonGoal::Inverse, e);
    GfMatrix x = GfMatrix::new_zeroed(a.field(), a.rows(), a.rows());
    // Needs both the eliminated matrix and the record e filled by the call above, so the two steps
    // cannot be swapped or use different copies.
    gf_inverse_steps(x, lu, e);
  }
  set_label(st, shape);
}

void BM_FlintDet(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    if (a.storage().ext) {
      GfMatrix lu = a.clone();
      std::vector<slong> perm(a.rows());
      // The 0 turns off the rank check, so the factorization does not stop early on a deficient
      // matrix. The value kept is the rank that the LU returns; the timed work here is the copy,
      // the permutation vector and the factorization.
      benchmark::DoNotOptimize(fq_nmod_mat_lu(perm.data(), lu.storage().ext_mut(), 0, a.storage().ctx()));
    } else {
      benchmark::DoNotOptimize(nmod_mat_det(a.storage().prime()));
    }
  }
  set_label(st, shape);
}
void BM_StepsDet(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    GfMatrix lu = a.clone();
    GfEchelon e;
    benchmark::DoNotOptimize(gf_echelon_steps(lu, GfEchelonGoal::Determinant, e));
  }
  set_label(st, shape);
}

// FLINT's rank functions take the matrix as const, so no copy is made here, while the stepped
// version below has to clone.
void BM_FlintRank(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st)
    benchmark::DoNotOptimize(a.storage().ext ? fq_nmod_mat_rank(a.storage().ext_ref(), a.storage().ctx())
                                             : nmod_mat_rank(a.storage().prime()));
  set_label(st, shape);
}
void BM_StepsRank(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    GfMatrix w = a.clone();
    GfEchelon e;
    benchmark::DoNotOptimize(gf_echelon_steps(w, GfEchelonGoal::Rank, e));
  }
  set_label(st, shape);
}

void BM_FlintRref(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    // The copy is made for both representations: the prime call reduces it in place, while the
    // extension call reads it and writes its result to r.
    GfMatrix w = a.clone();
    if (a.storage().ext) {
      GfMatrix r = GfMatrix::new_zeroed(a.field(), a.rows(), a.cols());
      benchmark::DoNotOptimize(fq_nmod_mat_rref(r.storage().ext_mut(), w.storage().ext_ref(), a.storage().ctx()));
    } else {
      benchmark::DoNotOptimize(nmod_mat_rref(w.storage().prime_mut()));
    }
  }
  set_label(st, shape);
}
void BM_StepsRref(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    GfMatrix w = a.clone();
    GfEchelon e;
    // This goal stops at an echelon form; gf_reduce_steps then takes that form together with e and
    // writes the reduced one to r.
    gf_echelon_steps(w, GfEchelonGoal::Echelon, e);
    GfMatrix r = GfMatrix::new_zeroed(a.field(), a.rows(), a.cols());
    benchmark::DoNotOptimize(gf_reduce_steps(r, w, e));
  }
  set_label(st, shape);
}

void BM_FlintMul(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    // The product is a squared, so both factors are the cached matrix and the result needs its own
    // storage.
    GfMatrix c = GfMatrix::new_zeroed(a.field(), a.rows(), a.rows());
    if (a.storage().ext) fq_nmod_mat_mul(c.storage().ext_mut(), a.storage().ext_ref(), a.storage().ext_ref(), a.storage().ctx());
    else nmod_mat_mul(c.storage().prime_mut(), a.storage().prime(), a.storage().prime());
  }
  set_label(st, shape);
}
void BM_StepsMul(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    GfMatrix c = GfMatrix::new_zeroed(a.field(), a.rows(), a.rows());
    benchmark::DoNotOptimize(gf_mul_steps(c, a, a));
  }
  set_label(st, shape);
}

void BM_FlintCharpoly(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    if (a.storage().ext) {
      fq_nmod_poly_t cp;
      fq_nmod_poly_init(cp, a.storage().ctx());
      fq_nmod_mat_charpoly(cp, a.storage().ext_ref(), a.storage().ctx());
      fq_nmod_poly_clear(cp, a.storage().ctx());
    } else {
      nmod_poly_t cp;
      // In this branch k is 1, so the characteristic p is the whole modulus of the polynomial.
      // Init and clear are paired within the iteration, so nothing piles up over many iterations.
      nmod_poly_init(cp, a.field().characteristic());
      nmod_mat_charpoly(cp, a.storage().prime());
      nmod_poly_clear(cp);
    }
  }
  set_label(st, shape);
}
void BM_StepsCharpoly(benchmark::State& st) {
  const auto shape = static_cast<std::size_t>(st.range(0));
  const GfMatrix& a = bench_matrix(shape);
  for (auto _ : st) {
    // w is working space that the call may overwrite, hence the clone; the coefficients come back
    // through cp.
    GfMatrix w = a.clone();
    std::vector<GfElem> cp;
    benchmark::DoNotOptimize(gf_charpoly_steps(w, cp));
  }
  set_label(st, shape);
}

void gf_shapes(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < std::size(kShapes); ++i) b->Arg(static_cast<std::int64_t>(i));
  // Process CPU time counts all threads of the process, so work that a library hands to other
  // threads is charged too, not just that of the main thread.
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

// Each FLINT benchmark is registered right before its stepped counterpart, so the pairs sit
// together in the report. Twelve benchmarks over eleven shapes give 132 runs.
BENCHMARK(BM_FlintInverse)->Apply(gf_shapes);
BENCHMARK(BM_StepsInverse)->Apply(gf_shapes);
BENCHMARK(BM_FlintDet)->Apply(gf_shapes);
BENCHMARK(BM_StepsDet)->Apply(gf_shapes);
BENCHMARK(BM_FlintRank)->Apply(gf_shapes);
BENCHMARK(BM_StepsRank)->Apply(gf_shapes);
BENCHMARK(BM_FlintRref)->Apply(gf_shapes);
BENCHMARK(BM_StepsRref)->Apply(gf_shapes);
BENCHMARK(BM_FlintCharpoly)->Apply(gf_shapes);
BENCHMARK(BM_StepsCharpoly)->Apply(gf_shapes);
BENCHMARK(BM_FlintMul)->Apply(gf_shapes);
BENCHMARK(BM_StepsMul)->Apply(gf_shapes);

}  // namespace
}  // namespace talvoro

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
