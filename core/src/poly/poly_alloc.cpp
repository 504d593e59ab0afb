#include "flint/flint_cost.hpp"
#include "poly/poly_alloc.hpp"

#include <chrono>
#include <limits>
#include <string>

#include "budget/budget.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// Ceilings of a dense polynomial, in coefficients.
constexpr std::uint64_t kMaxPolyCoefficients = 67'108'864;
constexpr std::uint64_t kPolyCheckThreshold = 65'536;
constexpr std::uint64_t kPolyTimeThreshold = 1'048'576;

// The refusal of a dense polynomial of `coefficients` coefficients, naming its size and `why`.
ConversionError dense_size_refusal(std::uint64_t coefficients, const char* why) {
  return ConversionError::degree_too_large("a dense polynomial of " + std::to_string(coefficients) +
                                           " coefficients, " + why);
}

}  // namespace

std::expected<void, ConversionError> precheck_poly_alloc(std::uint64_t coefficients) {
  if (coefficients > kMaxPolyCoefficients)
    return std::unexpected(dense_size_refusal(coefficients, "above the ceiling of 67108864"));
  if (coefficients < kPolyCheckThreshold) return {};
  // The coefficient array (one word per coefficient) and the polynomial's header; a refusal is
  // kept in the thread's refused-allocation slot.
  if (auto room = check_allocation_limits(8 * coefficients + 8); !room) {
    note_refused_allocation(room.error());
    return std::unexpected(dense_size_refusal(coefficients, "beyond the memory admitted"));
  }
  // Writing the zeros and freeing them again, one pass each that no checkpoint reaches: about
  // 3 ns per coefficient each on the reference machine (33 million in 0.1 s), admitted at this
  // machine's speed.
  if (coefficients >= kPolyTimeThreshold) {
    if (auto time = admit_reference_seconds(6e-9 * static_cast<double>(coefficients)); !time) {
      note_refused_allocation(BudgetError(time.error()));
      return std::unexpected(dense_size_refusal(coefficients, "beyond the time left"));
    }
  }
  return {};
}

bool grow_zero_coefficients(std::vector<ExprId>& ids, std::uint64_t index, const ExprPool& pool) {
  if (index < ids.size()) return true;
  const std::uint64_t missing = index - ids.size();
  const std::uint64_t needed = missing == std::numeric_limits<std::uint64_t>::max() ? missing : missing + 1;
  if (auto room = check_list_growth(needed, sizeof(ExprId)); !room) {
    risch_budget_error_slot() = room.error();
    return false;
  }
  ids.resize(ids.size() + needed, expr_from_i64(pool, 0));
  return true;
}

}  // namespace talvoro
