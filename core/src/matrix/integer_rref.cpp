#include "matrix/integer_rref.hpp"

#include "matrix/modular.hpp"
#include "matrix/stop.hpp"

namespace talvoro {

std::expected<FlintRref, BudgetError> integer_rref_stepped(const FlintMat& a) {
  struct Stop {};
  FlintRref out{0, FlintInt(), FlintMat(a.rows(), a.cols())};
  auto r = matrix_detail::stop_guard(Stop{}, [&]() -> std::expected<void, Stop> {
    out.rank = matrix_detail::integer_rref(out.r.get(), out.den.get(), a.get());
    return {};
  });
  if (!r) {
    // A stop always parks its error; a cancellation is what no budget frame can have caused.
    if (std::optional<BudgetError> e = take_pending_budget_error()) return std::unexpected(std::move(*e));
    return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  }
  return out;
}

}  // namespace talvoro
