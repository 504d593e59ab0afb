// The group unit of the module: the classes `Permutation`, `PermutationGroup` and `SiftResult`,
// the exception class `GroupError`, the three limit constants and their registration; and the
// helpers the finitely-presented-group and matrix-group units share with it (wrapping
// permutations and permutation groups, the error converter, list building, the storage check).
//
// Long core work (stabilizer chains, orbits, element lists) runs with the interpreter lock
// released; a budget stop of the core is raised as BudgetExceededError.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bind/ref.hpp"
#include "group/group_error.hpp"
#include "group/perm_group.hpp"
#include "group/permutation.hpp"

namespace talvoro::py {

using bind::Borrowed;
using bind::PyRef;

PyRef permutation_class();
PyRef permutation_group_class();
PyRef sift_result_class();

// New instances owning the value; a failure to create one is a fatal assertion.
PyRef wrap_permutation(Permutation p);
PyRef wrap_permutation_group(PermutationGroup g);
// The value of a Permutation instance, or null with the TypeError "'{}' object cannot be
// converted to 'Permutation'" pending.
const Permutation* permutation_from_py(Borrowed obj);
// The value of a PermutationGroup instance, or null with the TypeError pending.
const PermutationGroup* permutation_group_from_py(Borrowed obj);

// A GroupError as GroupError, a carried budget stop as BudgetExceededError.
PyRef group_pyerr(const GroupError& err);
// A BudgetError as BudgetExceededError (takes the interpreter lock when needed).
PyRef group_budget_pyerr(const BudgetError& err);

// Storage for `count` items of `bytes_each` bytes that the memory checks accept; otherwise
// false with a MemoryError pending. Counts of points beyond what a permutation can hold are
// refused the same way.
bool group_storage_ok(std::uint64_t count, std::uint64_t bytes_each);

// A list of ints.
PyRef group_uint_list(const std::vector<std::uint64_t>& values);
// A signed 32-bit integer from an int or an object with __index__: the interpreter's TypeError
// for another type, OverflowError "out of range integral type conversion attempted" outside
// the range (the interpreter's own beyond 64 bits).
bool group_extract_i32(Borrowed obj, std::int32_t& out);

bool register_group(Borrowed module);

}  // namespace talvoro::py
