// The expression utilities and square-root rewrites of integration by parts.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"

namespace talvoro {
class ExprPool;
}  // namespace talvoro

namespace talvoro::integ {

inline constexpr double kSignedSamplePoints[10] = {0.1237, -0.1237, 0.3719, -0.3719, 0.6113,
                                                   -0.6113, 1.4231, -1.4231, 2.8123, -2.8123};

// --- term utilities ---
struct RationalSplit {
  BigRat coefficient;
  ExprId rest = 0;
};
RationalSplit split_rational_coefficient(const ExprPool& pool, ExprId e);
ExprId collect_rational_like_terms(const ExprPool& pool, ExprId e);
ExprId product_of(const ExprPool& pool, const IdList& xs);
ExprId negate_simplified(const ExprPool& pool, ExprId e);
bool is_integer_one(const ExprPool& pool, ExprId e);
bool is_zero_number(const ExprPool& pool, ExprId e);
bool is_rational_number(const ExprPool& pool, ExprId e);

// --- factor classes ---
enum class FactorClass : std::uint8_t { Log = 0, InverseTrig = 1, Algebraic = 2, Trig = 3, Exponential = 4, Other = 5 };
bool is_free_of_strict(const ExprPool& pool, ExprId e, ExprId var);
bool contains_subexpr(const ExprPool& pool, ExprId e, ExprId target);
bool is_trig_or_hyperbolic_name(std::string_view name);
FactorClass factor_class(const ExprPool& pool, ExprId u, ExprId var);
struct ByPartsCandidate {
  ExprId u = 0;
  ExprId dv = 0;
  FactorClass cls = FactorClass::Other;
  std::uint8_t whole = 0;
};
std::vector<ByPartsCandidate> by_parts_candidates(const ExprPool& pool, ExprId integrand, ExprId var);

// --- square-root rewrites ---
ExprId normalize_sqrt_powers(const ExprPool& pool, ExprId e);
ExprId rationalize_sqrt_denominator(const ExprPool& pool, ExprId e);
std::optional<ExprId> merge_square_roots(const ExprPool& pool, ExprId e, ExprId var);
ExprId merge_square_roots_everywhere(const ExprPool& pool, ExprId e, ExprId var);
std::optional<std::pair<ExprId, ExprId>> split_square_factor(const ExprPool& pool, ExprId radicand, ExprId var);
ExprId extract_square_factors(const ExprPool& pool, ExprId e, ExprId var);
std::optional<std::uint32_t> sqrt_quotient_agreement(const ExprPool& pool, ExprId g, ExprId N, ExprId D, ExprId var);
ExprId split_root_of_quotient(const ExprPool& pool, ExprId e, ExprId var);
void collect_var_square_roots(const ExprPool& pool, ExprId e, ExprId var, IdList& out);
// Agreement in f64 at the ten signed sample points (at least one compared, none disagreeing).
// The forms it admits may differ from the integrand by a branch where a radicand is negative
// (merged roots); the final verification, and unmerge_square_roots before it, answer for that.
bool agrees_at_samples(const ExprPool& pool, ExprId a, ExprId b, ExprId var);
// F with each root √N whose radicand is c·g₁⋯g_k (c a positive rational, k ≥ 2) for distinct
// roots √g₁, …, √g_k of the integrand f put back as √c·√g₁⋯√g_k; nothing when no root of F is
// such a product. √g₁⋯√g_k and √(g₁⋯g_k) have the same square, so F′ keeps its form with the
// one in place of the other, and the product is the branch that f itself uses.
std::optional<ExprId> unmerge_square_roots(const ExprPool& pool, ExprId F, ExprId f, ExprId var);

}  // namespace talvoro::integ
