// Groebner bases over Q(params): the parameters sit in the coefficient field, so they never
// enter the monomial order, never generate critical pairs and never enlarge the staircase.
//
// The result is one basis, valid generically, with the polynomials in the parameters whose
// non-vanishing the computation assumed (its conditions): every division by a leading
// coefficient that is a non-constant element of Q(params) records that coefficient's
// numerator and denominator, and the recorded polynomials are factored into irreducible
// factors at the end. The basis holds at every parameter point where no condition vanishes;
// the list is sufficient, not necessary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "budget/budget.hpp"
#include "groebner/param.hpp"
#include "groebner/stop.hpp"

namespace talvoro {

class ParamGroebnerError {
 public:
  struct NoGenerators {};
  struct ShapeMismatch {
    std::uint64_t expected_vars, expected_params, got_vars, got_params;
  };
  struct WrongValueCount {
    std::uint64_t expected, got;
  };
  struct OnDegeneracyLocus {
    std::vector<ParamPoly> vanishing;
  };
  // A budget stop or cancellation of the computation.
  struct Stopped {
    BudgetError error;
  };
  using Variant = std::variant<NoGenerators, ShapeMismatch, WrongValueCount, OnDegeneracyLocus, Stopped>;

  ParamGroebnerError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget_error() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

struct ParametricGroebnerBasis {
  std::vector<ParametricGbPoly> generators;
  std::vector<ParamPoly> conditions;  // irreducible, primitive, positive leading coefficient, ascending
  std::vector<ParametricGbPoly> input;
  std::vector<std::uint64_t> eliminated;
  std::uint64_t n_vars = 0;
  std::uint64_t n_params = 0;
  MonomialOrder order = MonomialOrder::Lex;

  // The remainder of the parametric normal form modulo the generators (conditions dropped).
  static GbResult<ParametricGbPoly> reduce(const ParametricGroebnerBasis& basis, const ParametricGbPoly& p);
  static GbResult<bool> contains(const ParametricGroebnerBasis& basis, const ParametricGbPoly& p);
  // False for bases of other shapes; otherwise every generator of b reduces to zero modulo a.
  static GbResult<bool> contains_ideal(const ParametricGroebnerBasis& a, const ParametricGroebnerBasis& b);
  static GbResult<bool> equals_ideal(const ParametricGroebnerBasis& a, const ParametricGroebnerBasis& b);
  static bool is_regular_at(const ParametricGroebnerBasis& basis, std::span<const BigRat> point);
  static std::vector<ParamPoly> vanishing_conditions(const ParametricGroebnerBasis& basis,
                                                     std::span<const BigRat> point);
  static ParametricGroebnerBasis extend_vars(const ParametricGroebnerBasis& basis, std::uint64_t k);
  // The elimination ideal over Q(params): a lex basis whose eliminated slots lead keeps its
  // free generators; any other basis is recomputed as GroebnerBasis::eliminate does. The
  // conditions of the recomputation join the basis's own.
  static std::expected<ParametricGroebnerBasis, ParamGroebnerError> eliminate(
      const ParametricGroebnerBasis& basis, const std::vector<std::uint64_t>& slots);
  // The generators at a point off the degeneracy locus.
  static std::expected<std::vector<GbPoly>, ParamGroebnerError> specialize(const ParametricGroebnerBasis& basis,
                                                                           std::span<const BigRat> point);
  // specialize, or at a point of the locus the specialised generators when they generate the
  // same ideal as the specialised input system (checked by two bases over Q).
  static std::expected<std::vector<GbPoly>, ParamGroebnerError> specialize_verified(
      const ParametricGroebnerBasis& basis, std::span<const BigRat> point);
};

// Appends q unless it is zero or a constant.
void push_condition(std::vector<ParamPoly>& conditions, const ParamPoly& q);
// The sorted list of distinct irreducible factors of the recorded polynomials.
std::vector<ParamPoly> finalize_conditions(const std::vector<ParamPoly>& raw);

// The full normal form of p modulo `divisors` (the leading coefficients it divides by are
// recorded in `conditions`).
GbResult<ParametricGbPoly> parametric_normal_form(const ParametricGbPoly& p,
                                                  const std::vector<ParametricGbPoly>& divisors,
                                                  MonomialOrder order, std::vector<ParamPoly>& conditions);

std::expected<ParametricGroebnerBasis, ParamGroebnerError> parametric_groebner_basis(
    std::vector<ParametricGbPoly> generators, MonomialOrder order);

}  // namespace talvoro
