// Zeilberger's creative telescoping and the WZ-pair test.
//
// For a proper hypergeometric term F(n, k) the search finds an order J, polynomials
// a_0(n) .. a_J(n) and a certificate R(n, k) in Q(n)(k) with
//     Σ_i a_i(n)·F(n+i, k) = G(n, k+1) − G(n, k),   G = R·F,
// verified as an identity in Q(n)(k) before it is returned. It sweeps the (order, degree) grid
// cheapest first (cost 3·(J − 1) + d) or order by order, one Gosper ansatz over Q(n) per cell;
// the grid is generated lazily and the forms of each order are built once. Whether a recurrence
// for the sum follows is decided afterwards by the boundary decision (boundary.hpp).
//
// The search polls cancellation and ticks the thread's budget at every cell, every normal-form
// shift and every pivot of its eliminations; a stop parks its BudgetError on the thread
// (pending_budget_error_slot) and ends the search with SearchExhausted, which the bindings
// replace by the parked error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "holonomic/qx_poly.hpp"
#include "kernel/derivation_log.hpp"
#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

// The Zeilberger family of HolonomicError (E-HOLO-001 .. 004).
class HolonomicError {
 public:
  enum class Kind : std::uint8_t {
    NotProperHypergeometric = 0,
    SearchExhausted = 1,
    VerificationFailed = 2,
    InvalidInput = 3,
  };
  HolonomicError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;
  std::string_view code() const noexcept;
  std::optional<std::string_view> remediation() const noexcept;
  friend bool operator==(const HolonomicError&, const HolonomicError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

struct ZeilbergerOpts {
  std::uint64_t max_order = 4;
  std::uint64_t max_degree = 16;
};

// A verified relation.
struct ZeilbergerCertificate {
  IdList coeffs;  // a_0(n) .. a_J(n): primitive integer polynomials, the last with a positive leading coefficient
  std::uint64_t order = 0;
  ExprId certificate = 0;  // R(n, k)
  std::uint64_t probes = 0;
  bool order_is_minimal = false;
  DerivationLog derivation;  // one step "zeilberger_certificate": term -> certificate
};

std::expected<ZeilbergerCertificate, HolonomicError> zeilberger(const ExprPool& pool, ExprId term, ExprId n, ExprId k,
                                                                const ZeilbergerOpts& opts, bool minimal);
// G = R·F, simplified.
ExprId zeilberger_boundary_term(const ExprPool& pool, const ZeilbergerCertificate& cert, ExprId term);

// Gauss–Jordan elimination over Q(x) with the first non-zero pivot in column order; the free
// unknowns are 0. None for an inconsistent system, or after a stop (parked).
std::optional<std::vector<QxFrac>> solve_qx_system(std::vector<std::vector<QxFrac>> matrix, std::vector<QxFrac> rhs);

// Whether F(n+1, k) − F(n, k) = G(n, k+1) − G(n, k) holds identically: the two simplified
// differences are the same expression, or their difference is zero in Q(n)(k). False when
// neither proves it (and after a stop, which is parked).
bool verify_wz_pair(const ExprPool& pool, ExprId f, ExprId g, ExprId n, ExprId k);

}  // namespace talvoro
