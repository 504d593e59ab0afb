// Rosenfeld–Groebner differential elimination restricted to one component: the system is
// prolonged round by round (each equation differentiated with respect to time, which brings
// higher jets in as new ring variables) and a Groebner basis is computed after each round,
// until a round adds no relation the basis does not already contain, the unit ideal is
// reached, or the round budget is spent. The order of the jets as exponent slots with the
// chosen monomial order decides what is eliminated; there is no ranking and no splitting.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "groebner/basis.hpp"
#include "groebner/dae.hpp"
#include "groebner/parametric.hpp"

namespace talvoro {

class DiffAlgError {
 public:
  struct Differentiation {
    std::string message;
  };
  struct NotPolynomial {
    std::string message;
  };
  struct EmptySystem {};
  // A budget stop or cancellation.
  struct Stopped {
    BudgetError error;
  };
  using Variant = std::variant<Differentiation, NotPolynomial, EmptySystem, Stopped>;

  DiffAlgError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget_error() const noexcept;

  // "differentiation error: …", "not a polynomial: …", "empty equation system".
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

struct RosenfeldGroebnerResult {
  DAE working_dae;
  std::vector<GroebnerBasis> components;  // the final basis when consistent, else empty
  std::optional<GroebnerBasis> final_basis;
  std::uint64_t prolongation_rounds = 0;
  bool consistent = true;
  bool truncated = false;
  IdList variables;  // the jets, in exponent-slot order
};

struct ParametricRosenfeldGroebnerResult {
  DAE working_dae;
  std::optional<std::uint64_t> minimal_prolongation_rounds;
  std::optional<ParametricGroebnerBasis> final_basis;
  std::uint64_t prolongation_rounds = 0;
  bool consistent = true;
  bool truncated = false;
  IdList variables;
};

struct RosenfeldGroebnerOpts {
  IdList eliminate;
  std::uint64_t max_prolong_rounds = 8;
  MonomialOrder order = MonomialOrder::GrevLex;
  bool minimal = false;
};

// time_var, then each variable followed by its derivative symbol, then the other symbols of
// the equations in pre-order, each once.
IdList collect_jet_variables(const DAE& dae, const IdList& equations, const ExprPool& pool);
// Some polynomial is a non-zero constant.
bool is_unit_ideal(const std::vector<GbPoly>& polys);

std::expected<RosenfeldGroebnerResult, DiffAlgError> rosenfeld_groebner(const DAE& dae, const ExprPool& pool,
                                                                       MonomialOrder order,
                                                                       std::uint64_t max_rounds);
std::expected<ParametricRosenfeldGroebnerResult, DiffAlgError> rosenfeld_groebner_parametric(
    const DAE& dae, const ExprPool& pool, const IdList& params, const RosenfeldGroebnerOpts& opts);

}  // namespace talvoro
