#include "limit/limit_error.hpp"

#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

std::string LimitError::message() const {
  switch (v_.index()) {
    case 0: return std::get<Series>(v_).message;
    case 1: return diff_error_display(std::get<Diff>(v_).error);
    case 2: return "two-sided limit undefined at this pole; pass direction Plus or Minus";
    case 3: return "limit refinement depth exceeded";
    default: return "limit could not be computed with current rules";
  }
}

std::string_view LimitError::code() const noexcept {
  static constexpr std::string_view kCodes[] = {"E-LIMIT-001", "E-LIMIT-002", "E-LIMIT-003", "E-LIMIT-004",
                                                "E-LIMIT-005"};
  return kCodes[v_.index()];
}

std::optional<std::string_view> LimitError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return "increase truncation order indirectly by simplifying the expression, or rewrite using standard limits";
    case 1: return "ensure primitives have differentiation rules, or simplify before taking the limit";
    case 2: return "use LimitDirection::Plus or Minus matching the desired one-sided approach";
    case 3: return "try manual algebra (quotient form, cancellations) or split into simpler sub-expressions";
    default:
      return "limit could not be computed — try manual algebra, or the expression may involve oscillation or "
             "non-comparable growth not yet handled";
  }
}

std::string LimitBlocker::display() const {
  return "the sign of `" + parameter + "` is unknown, and the limit depends on it (the sign of `" + coefficient +
         "` decides it); assume `" + parameter + " > 0` or `" + parameter + " < 0`";
}

std::optional<std::uint64_t>& active_limit_slot() noexcept {
  thread_local std::optional<std::uint64_t> slot;
  return slot;
}

std::optional<BudgetError>& limit_pending_budget_error() noexcept {
  thread_local std::optional<BudgetError> slot;
  return slot;
}

std::optional<std::uint64_t>& series_node_limit_slot() noexcept {
  thread_local std::optional<std::uint64_t> slot;
  return slot;
}

namespace {

std::optional<LimitBlocker>& blocker_slot() noexcept {
  thread_local std::optional<LimitBlocker> slot;
  return slot;
}

std::optional<std::string> first_free_parameter(const ExprPool& pool, ExprId e, ExprId var) {
  if (e == var) return std::nullopt;
  switch (pool.kind(e)) {
    case NodeKind::Symbol: {
      const std::string_view n = pool.symbol_name(e);
      if (n == "∞") return std::nullopt;
      return std::string(n);
    }
    case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
      for (ExprId c : pool.args(e))
        if (auto n = first_free_parameter(pool, c, var)) return n;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

void note_limit_blocker(const ExprPool& pool, ExprId coefficient, ExprId var) {
  auto& slot = blocker_slot();
  if (slot) return;
  auto name = first_free_parameter(pool, coefficient, var);
  if (!name) return;
  slot = LimitBlocker{std::move(*name), fmt_expr(pool, coefficient)};
}

void clear_limit_blocker() noexcept { blocker_slot().reset(); }

std::optional<LimitBlocker> limit_blocker_snapshot() { return blocker_slot(); }

}  // namespace talvoro
