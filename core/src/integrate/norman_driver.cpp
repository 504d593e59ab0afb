#include <fmt/format.h>

#include "integrate/norman.hpp"

namespace talvoro {

std::string NormanError::display() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, OutsideRing>) return "integrand is outside the exp/log ring: " + v.text;
        else if constexpr (std::is_same_v<T, NotIndependent>) return "generators are not certifiably independent: " + v.text;
        else if constexpr (std::is_same_v<T, AnsatzDidNotClose>)
          return "the Risch–Norman ansatz did not close (this is not a non-elementarity result)";
        else if constexpr (std::is_same_v<T, SolverGaveUp>)
          return "the linear solver gave up (this is not a statement about the integrand)";
        else if constexpr (std::is_same_v<T, SizeCap>) return v.label + " exceeded the size cap";
        else if constexpr (std::is_same_v<T, RingArithmetic>) return "exact ring arithmetic failed";
        else if constexpr (std::is_same_v<T, GateFailed>) return "the candidate antiderivative failed the d/dx F = f gate";
        else return fmt::format("[{}] {}", v.error.code(), v.error.message());
      },
      v_);
}

NormanOutcome integrate_parallel_risch_core(const ExprPool&, ExprId, ExprId) { return NormanError(NormanError::AnsatzDidNotClose{}); }

}  // namespace talvoro
