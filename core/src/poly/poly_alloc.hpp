// Size checks before dense polynomials and dense coefficient lists are allocated.
//
// A dense representation costs memory in its degree, not in its number of terms, so a sparse
// input of small size can ask for an allocation that cannot succeed (GMP and FLINT abort the
// process when memory runs out). These checks refuse such sizes first, against fixed ceilings
// and the thread's budget (budget/budget.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "kernel/expr.hpp"
#include "poly/conversion_error.hpp"

namespace talvoro {

class ExprPool;

// To be called before allocating a dense FLINT polynomial of `coefficients` coefficients.
// Refuses more than 2^26 coefficients outright; below 65536 accepts without checks; otherwise
// refuses when the frame's max_bytes or the address-space limit would be passed, and from 2^20
// coefficients when the time to write and free them would pass the wall limit. A refusal is
// ConversionError::degree_too_large (E-POLY-004), never a budget error; the budget's refusal
// is kept in the thread's refused-allocation slot (budget/budget.hpp).
std::expected<void, ConversionError> precheck_poly_alloc(std::uint64_t coefficients);

// Makes `ids` reach `index` (index + 1 entries) by appending the integer 0 of `pool`, charging
// the growth to the budget. True when `index` was already present or the list was grown.
// False after a stop, which is stored in the thread's Risch budget slot
// (risch_budget_error_slot): whatever check_list_growth refuses for the new entries
// (cancellation, a failing tick, a growth beyond the step ceiling, a refused allocation).
bool grow_zero_coefficients(std::vector<ExprId>& ids, std::uint64_t index, const ExprPool& pool);

}  // namespace talvoro
