// Reading a q-hypergeometric summand into a QTerm, and the support and finiteness analysis of a
// QTerm in k.
//
// Accepted shapes: rational functions of q, q^n and q^k; qbinomial(N, K) (the Gaussian
// binomial) and qpochhammer(u, d, v) = (q^u; q^d)_v with integer-affine arguments; powers of q
// whose exponent is a polynomial of degree at most 2 in n and k; powers b^(a·n + c·k + c0) of
// an element b of Q(q); integer powers and products of all of these. Every reader recurses at
// most 64 levels below its start.
//
// The support analysis decides, exactly over the rationals and without evaluating the term,
// whether F(n + a, k) is finite at every integer point with n >= n_min and whether it vanishes
// for all large and all very negative k, from the affine arguments of the q-Pochhammer factors.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "holonomic/qzeil/field.hpp"

namespace talvoro {

// --- Parser --------------------------------------------------------------------------------------

inline constexpr std::uint32_t kQParserMaxDepth = 65;

std::expected<QTerm, QHolonomicError> q_term_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth);
std::expected<QTerm, QHolonomicError> q_term_from_power(ExprId base, ExprId exponent, const QTermContext& ctx,
                                                        std::uint32_t depth);
std::expected<QTerm, QHolonomicError> q_term_from_func(std::string_view name, std::span<const ExprId> args,
                                                       const QTermContext& ctx);
std::optional<QxyzFrac> q_ratfun_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth);
std::optional<QxFrac> q_coeff_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth);
std::optional<QuadExponent> q_exponent_from_expr(ExprId e, const QTermContext& ctx, std::uint32_t depth);
std::optional<QuadExponent> q_exponent_sum(std::span<const ExprId> ids, QuadExponent start, const QTermContext& ctx,
                                           std::uint32_t depth);
std::optional<QuadExponent> q_exponent_mul(const QuadExponent& a, const QuadExponent& b);
std::optional<QAffine> q_affine_from_expr(ExprId e, const QTermContext& ctx);
std::optional<std::int32_t> small_int_from_expr(ExprId e, const ExprPool& pool);
std::optional<std::int64_t> rational_to_i64(const BigRat& r);

// --- Support and finiteness ---------------------------------------------------------------------

// α·n + β·k + γ <= 0.
struct QConstraint {
  BigRat alpha, beta, gamma;
};

// slope·n + intercept.
struct SupportBound {
  BigRat slope, intercept;
  friend bool operator==(const SupportBound&, const SupportBound&) = default;
};

// Where a shifted factor vanishes (or is infinite): nowhere, on the integer points of a
// polyhedron, or on a lattice-periodic set this analysis does not describe.
struct QNever {};
struct QIrregular {};
using QConstraintSet = std::variant<QNever, std::vector<QConstraint>, QIrregular>;

enum class QDivisibility : std::uint8_t { Affine, Never, Irregular };

struct QSupport {
  std::string reason;
  std::optional<SupportBound> hi;  // F(n+a, k) = 0 for every integer k >= hi(n) + 1
  std::optional<SupportBound> lo;  // F(n+a, k) = 0 for every integer k <= lo(n) - 1
  bool upper_established = false;
  bool lower_established = false;
  bool finite = false;
};

QSupport q_term_support(const QTerm& t, std::int64_t a, std::int64_t n_min);
// For a shifted factor (u, d, v) with multiplicity e.
QConstraintSet qpoch_zero_constraints(const QAffine& u, std::int64_t d, const QAffine& v);
QConstraintSet qpoch_pole_constraints(const QAffine& u, std::int64_t d, const QAffine& v);
QDivisibility qpoch_divisibility(const QAffine& u, std::int64_t d);
// u/d as three rationals, when d divides the coefficients and the constant.
std::optional<std::array<BigRat, 3>> qpoch_u_over_d(const QAffine& u, std::int64_t d);
enum class QEliminate : std::uint8_t { N, K };
std::optional<std::vector<QConstraint>> fm_eliminate(const std::vector<QConstraint>& cs, QEliminate var);
std::optional<SupportBound> same_slope_extreme(std::span<const SupportBound> bounds, bool largest);
std::optional<SupportBound> support_bound_pick(std::optional<SupportBound> current, SupportBound candidate,
                                               bool smaller_wins);
std::array<BigRat, 3> affine_to_rationals(const QAffine& a);
std::array<BigRat, 3> constraint_add(const std::array<BigRat, 3>& a, const std::array<BigRat, 3>& b);
std::array<BigRat, 3> constraint_sub(const std::array<BigRat, 3>& a, const std::array<BigRat, 3>& b);

}  // namespace talvoro
