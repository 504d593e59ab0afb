#include "series/bernoulli.hpp"

#include <string>
#include <vector>

#include <flint/bernoulli.h>
#include <flint/flint.h>
#include <flint/fmpq.h>

#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

std::vector<BigRat> build() {
  std::vector<BigRat> table;
  table.reserve(kBernoulliTableSize);
  fmpq_t b;
  fmpq_init(b);
  for (std::size_t k = 0; k < kBernoulliTableSize; ++k) {
    bernoulli_fmpq_ui(b, k);
    BigRat v;
    fmpq_get_mpq(v.get(), b);
    table.push_back(std::move(v));
  }
  fmpq_clear(b);
  // FLINT keeps the Bernoulli numbers it computed in a cache of the calling thread; the table
  // holds them now, and the first caller may be a short-lived thread.
  flint_cleanup();
  return table;
}

}  // namespace

std::span<const BigRat> bernoulli_table() {
  // A function-local static: built once, by the first caller, while later callers wait.
  static const std::vector<BigRat> table = build();
  return table;
}

BigRat bernoulli_entry(std::size_t k) {
  const auto t = bernoulli_table();
  if (k >= t.size()) fatal("internal error: entered unreachable code: Bernoulli index " + std::to_string(k));
  return t[k];
}

}  // namespace talvoro
