// Primary decomposition and radicals of polynomial ideals over the rationals, for the classes
// whose answer can be established exactly: zero, unit, monomial, principal and shape-position
// zero-dimensional ideals, and the ideals that saturation and CRT splits reduce to them (each
// split checked). Any other ideal is refused, never guessed: a refusal is the error Failed with
// its message, and the thread's refusal slot says that it is a refusal and of which kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "groebner/basis.hpp"

namespace talvoro {

struct PrimaryComponent {
  GroebnerBasis primary;           // the primary ideal Q
  GroebnerBasis associated_prime;  // its prime √Q
};

class PrimaryDecompositionError {
 public:
  struct EmptyGenerators {};
  struct InconsistentVariables {};
  struct RecursionDepthExceeded {};
  struct Failed {
    std::string message;
  };
  struct Stopped {
    BudgetError error;
  };
  using Variant = std::variant<EmptyGenerators, InconsistentVariables, RecursionDepthExceeded, Failed, Stopped>;

  PrimaryDecompositionError(Variant v) : v_(std::move(v)) {}
  const Variant& value() const noexcept { return v_; }
  const BudgetError* budget_error() const noexcept;

  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;

 private:
  Variant v_;
};

enum class RefusalKind : std::uint8_t { Radical = 0, PrimaryDecomposition = 1 };

struct IdealRefusal {
  std::string message;
  RefusalKind kind = RefusalKind::Radical;
};

void set_ideal_refusal(std::string message, RefusalKind kind);
std::optional<IdealRefusal> take_ideal_refusal();

inline constexpr std::size_t kMaxDecompositionDepth = 48;
inline constexpr std::size_t kMonomialComponentCeiling = 256;

template <class T>
using IdealResult = std::expected<T, PrimaryDecompositionError>;

IdealResult<std::vector<PrimaryComponent>> primary_decomposition(std::vector<GbPoly> generators, MonomialOrder order);
IdealResult<std::vector<PrimaryComponent>> decompose_ideal(GroebnerBasis basis, MonomialOrder order, std::size_t depth);
// Appends the irreducible components (lists of pure powers) of the monomial ideal; false when
// the component ceiling stops it.
GbResult<bool> monomial_irreducible_decomposition(std::vector<ExpVec> generators, std::size_t n,
                                                  std::vector<std::vector<ExpVec>>& out);
// The factors of a polynomial in x_v alone, each monic in x_v, with multiplicities.
IdealResult<std::vector<std::pair<GbPoly, std::uint32_t>>> split_univariate_factors(GbPoly p, std::size_t v,
                                                                                    std::size_t n);
IdealResult<std::optional<PrimaryComponent>> shape_position_component(const std::vector<GbPoly>& generators,
                                                                      std::size_t n, MonomialOrder order);

IdealResult<GroebnerBasis> radical(std::vector<GbPoly> generators, MonomialOrder order);
// √I for the zero, unit, monomial, principal and zero-dimensional ideals; none otherwise.
GbResult<std::optional<GroebnerBasis>> radical_of_special_ideal(const GroebnerBasis& basis, MonomialOrder order);

}  // namespace talvoro
