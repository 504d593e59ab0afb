// The null space over GF(2) of the quadratic sieve's relation matrix by block Lanczos, with a
// budget checkpoint per iteration.
//
// Exposes FLINT types: include it only from .cpp files that use FLINT's sieve.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include <flint/flint.h>
#include <flint/qsieve.h>

#include "budget/budget.hpp"

namespace talvoro {

struct FlintFree {
  void operator()(void* p) const noexcept { flint_free(p); }
};

// Up to 64 vectors x with B·x = 0 over GF(2), bit i of the words holding the i-th vector (the
// layout qsieve_square_root reads), for B with `ncols` columns in FLINT's sparse column format
// (rows beyond `dense_rows` sparse). An empty pointer when the iteration broke down; a random
// restart usually succeeds.
std::expected<std::unique_ptr<uint64_t, FlintFree>, BudgetError> checked_block_lanczos(flint_rand_t state, slong nrows,
                                                                                       slong dense_rows, slong ncols,
                                                                                       la_col_t* B);

}  // namespace talvoro
