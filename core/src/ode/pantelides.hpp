// Structural index reduction of differential-algebraic systems (Pantelides): per pass the
// active equations are matched to the highest derivatives among the variables and derivative
// symbols by a maximum bipartite matching, the unmatched equations are differentiated with
// respect to time, appended and take their originals' places among the active equations, and
// the derivative symbols the new equations use are promoted to variables, until every active
// equation is matched; the index is the number of passes (at most ten: equations still
// unmatched after the tenth are IndexTooHigh). Every pass and every augmenting search ticks the
// budget and polls cancellation. dae_index_reduce falls back on differential elimination when
// the index is too high.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "groebner/dae.hpp"
#include "groebner/diffalg.hpp"

namespace talvoro {

class DaeError {
 public:
  struct Differentiation {
    std::string text;
  };
  struct IndexTooHigh {};
  struct Inconsistent {};
  struct Stopped {
    BudgetError error;
  };
  using Variant = std::variant<Differentiation, IndexTooHigh, Inconsistent, Stopped>;

  DaeError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget_error() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

struct PantelidesOutcome {
  DAE dae;  // with index set
  std::vector<std::uint64_t> differentiation_counts;
  std::uint64_t total_differentiations = 0;
};

inline constexpr std::uint64_t kPantelidesPassLimit = 10;

std::expected<PantelidesOutcome, DaeError> pantelides(const DAE& dae, const ExprPool& pool);

// Pantelides, or, when its structural index is too high, Rosenfeld–Groebner with eight rounds.
struct DaeIndexReduction {
  std::variant<DAE, RosenfeldGroebnerResult> value;
  std::uint64_t differentiation_steps = 0;  // the equations Pantelides differentiated
  bool is_pantelides() const noexcept { return value.index() == 0; }
};

std::expected<DaeIndexReduction, DaeError> dae_index_reduce(const DAE& dae, const ExprPool& pool, MonomialOrder order);

}  // namespace talvoro
