// The q-Zeilberger driver and certificate, the boundary verdict on the sum S(n) = Σ_k F(n, k),
// and the exact evaluation of the q-series sums from the definition of the q-Pochhammer symbol
// (independent of the search's shift quotients, so a recurrence can be tested against it).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "holonomic/boundary.hpp"
#include "holonomic/qzeil/search.hpp"
#include "holonomic/qzeil/term.hpp"
#include "kernel/derivation_log.hpp"

namespace talvoro {

struct QZeilbergerCertificate {
  IdList coeffs;
  std::vector<QxPoly> coeff_polys;
  QxyzFrac certificate_frac;
  std::uint64_t order = 0;
  ExprId certificate = 0;
  std::uint64_t probes = 0;
  bool order_is_minimal = false;
  QTerm term;
  QBoundaryVerdict boundary;
  DerivationLog derivation;
  std::int64_t n_min = 0;
};

std::expected<QZeilbergerCertificate, QHolonomicError> q_zeilberger(ExprId term, ExprId q, ExprId n, ExprId k,
                                                                    const ExprPool& pool, const QZeilbergerOpts& opts);

QBoundaryVerdict q_boundary_verdict(const QTerm& term, std::uint64_t order, std::int64_t n_min);
// The text of slope·n + intercept: "2*n - 1", "1/2*n", "-n", "0".
std::string affine_bound_text(const BigRat& slope, const BigRat& intercept);
// The verdict's texts as the certificate reports them.
std::string q_boundary_reason(const QBoundaryVerdict& v, std::int64_t n_min);

inline constexpr std::int64_t kQWindowLimit = 4096;

// S(n0) in Q(q): the sum of F(n0, k) over the proved support window.
std::expected<QxFrac, QHolonomicError> q_sum_at(const QTerm& term, std::int64_t n0, std::int64_t n_min);
std::expected<std::pair<std::int64_t, std::int64_t>, QHolonomicError> q_support_window(const QTerm& term,
                                                                                      std::int64_t n0,
                                                                                      std::int64_t n_min);
// F(n0, k) in Q(q): none when it is not finite; the error when the budget (or the allocation
// check before a dense power of q) stopped the evaluation.
std::expected<std::optional<QxFrac>, BudgetError> q_term_value(const QTerm& term, std::int64_t n0, std::int64_t k);
// The prefactor at q^n = q^n0, q^k = q^k; none when its denominator vanishes there.
std::expected<std::optional<QxFrac>, BudgetError> q_prefactor_value(const QTerm& term, std::int64_t n0, std::int64_t k);

// Σ c_j·q^(j·m) for a polynomial in y = q^n over Q(q), with every power of q checked.
std::expected<QxFrac, BudgetError> q_poly_at_q_power(const QxPoly& p, std::int64_t m);

// (q^u; q^d)_v in Q(q), or the marks pole and undefined.
struct QPochValue {
  enum class Kind : std::uint8_t { Value, Pole, Undefined } kind = Kind::Undefined;
  QxFrac value;
};
std::expected<QPochValue, BudgetError> qpochhammer_value(std::int64_t u, std::int64_t d, std::int64_t v);
// q^e (e < 0: 1/q^(−e)), after checking that the dense polynomial can be allocated.
std::expected<QxFrac, BudgetError> q_pow(std::int64_t e);
std::expected<QxFrac, BudgetError> one_minus_q_pow(std::int64_t e);
// b^e by |e| multiplications: none for a zero base (e ≠ 0) or |e| > 4096.
std::optional<QxFrac> q_value_pow(const QxFrac& b, std::int64_t e);
std::optional<std::int64_t> affine_bound_ceil(const BigRat& slope, const BigRat& intercept, std::int64_t n0);
std::optional<std::int64_t> affine_bound_floor(const BigRat& slope, const BigRat& intercept, std::int64_t n0);

// The budget stop of an exact evaluation: parks `e` and returns the error the binding replaces
// by it.
QHolonomicError q_evaluation_stop(const BudgetError& e);

}  // namespace talvoro
