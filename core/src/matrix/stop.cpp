#include "matrix/stop.hpp"

#include <cstdint>

#include "simplify/engine.hpp"
#include "simplify/poly_expand.hpp"

namespace talvoro::matrix_detail {

void checkpoint() {
  if (!checkpoint_or_park()) throw Stopped{};
  if (auto m = check_memory(); !m) {
    pending_budget_error_slot() = m.error();
    throw Stopped{};
  }
  // An expansion that a memory check refused since the operation began (budget/budget.hpp):
  // the simplification left it unexpanded, and the next one would meet it again.
  if (const std::optional<BudgetError>& refused = refused_allocation()) {
    pending_budget_error_slot() = *refused;
    throw Stopped{};
  }
}

void admit_bytes(double bytes) {
  if (bytes < 1048576.0) return;
  if (auto room = check_allocation(bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes)); !room) {
    pending_budget_error_slot() = room.error();
    throw Stopped{};
  }
}

ExprId S(const ExprPool& pool, ExprId id) {
  const ExprId r = simplify(id, pool).value;
  checkpoint();
  return r;
}

ExprId E(const ExprPool& pool, ExprId id) {
  const ExprId r = simplify_expanded(id, pool).value;
  checkpoint();
  return r;
}

ZeroTest Z(const ExprPool& pool, ExprId id) {
  const ZeroTest v = zero_test(pool, id);
  checkpoint();
  return v;
}

}  // namespace talvoro::matrix_detail
