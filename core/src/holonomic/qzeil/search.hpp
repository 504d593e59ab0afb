// The q-Zeilberger recurrence search: for a q-hypergeometric F(n, k), a recurrence
//   Σ_{i=0}^{J} a_i(q^n)·F(n+i, k) = G(n, k+1) − G(n, k),  G = R(q^n, q^k)·F,
// with a_i in Q(q)(q^n) and R in Q(q)(q^n)(q^k), found by an ansatz over a bounded grid of
// (order J, certificate degree d) probes after putting each order's shift quotients into a
// q-Gosper normal form, and proved by recomputing both sides exactly. q is transcendental.
//
// The search arms the guard of the Q(q)-tower arithmetic for its duration and polls the
// cancellation flag and the thread's budget at its checkpoints; a stop parks the BudgetError
// (pending_budget_error_slot) and returns SearchExhausted. A refusal never claims that no
// recurrence exists.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "holonomic/qzeil/field.hpp"

namespace talvoro {

struct QZeilbergerOpts {
  std::uint64_t max_order = 3;
  std::uint64_t max_degree = 6;
  std::int64_t n_min = 0;
  bool minimal = false;
};

inline constexpr std::uint64_t kQzeilMaxSystemCells = 4000;             // MAX_SYSTEM_CELLS
inline constexpr std::uint64_t kQzeilMaxCumulativeSystemCells = 20000;  // MAX_CUMULATIVE_SYSTEM_CELLS
inline constexpr std::uint64_t kQzeilMaxFieldElementTerms = 6000;       // MAX_FIELD_ELEMENT_TERMS

struct QSearchResult {
  IdList coeffs;                  // a_0 .. a_J as expressions in q and q**n
  std::vector<QxPoly> coeff_polys;  // the same, polynomials in q^n over Q(q)
  QxyzFrac certificate_frac;      // R
  std::uint64_t order = 0;        // J
  ExprId certificate = 0;         // R as an expression
  std::uint64_t probes = 0;
  bool order_is_minimal = false;
};

std::expected<QSearchResult, QHolonomicError> qzeil_search(const QTerm& term, ExprId q, ExprId n, ExprId k,
                                                           const ExprPool& pool, const QZeilbergerOpts& opts);

// The (order, degree) pairs of the plan in their order: every degree of an order before the next
// order (minimal), or cheapest first by 3·(J − 1) + d, ties to the lower order. Visited lazily:
// f(J, d) returns false to stop the walk.
template <class F>
void qzeil_walk_plan(std::uint64_t max_order, std::uint64_t max_degree, bool minimal, F&& f);

// Expressions of tower values in the symbols q, n, k: (q^v)^j written q^(j·v).
std::optional<ExprId> q_index_power(const ExprPool& pool, ExprId q, ExprId v, std::int64_t j);
ExprId q_poly_to_expr(const ExprPool& pool, ExprId q, ExprId n, const QxPoly& p);
ExprId q_coeff_to_expr(const ExprPool& pool, ExprId q, ExprId n, const QxyFrac& u);
ExprId q_zpoly_to_expr(const ExprPool& pool, ExprId q, ExprId n, ExprId k, const QxyPoly& p);
ExprId q_cert_to_expr(const ExprPool& pool, ExprId q, ExprId n, ExprId k, const QxyzFrac& r);

// --- Template definition --------------------------------------------------------------------------

template <class F>
void qzeil_walk_plan(std::uint64_t max_order, std::uint64_t max_degree, bool minimal, F&& f) {
  if (max_order == 0) return;
  if (minimal) {
    for (std::uint64_t j = 1;; ++j) {
      for (std::uint64_t d = 0;; ++d) {
        if (!f(j, d)) return;
        if (d == max_degree) break;
      }
      if (j == max_order) return;
    }
  }
  // Cost c = 3·(J − 1) + d; for each c the orders J with 0 <= c − 3(J − 1) <= max_degree.
  const unsigned __int128 last = static_cast<unsigned __int128>(3) * (max_order - 1) + max_degree;
  for (unsigned __int128 c = 0; c <= last; ++c) {
    const unsigned __int128 jmax = std::min<unsigned __int128>(max_order, c / 3 + 1);
    const unsigned __int128 jmin = c > max_degree ? (c - max_degree + 2) / 3 + 1 : 1;
    for (unsigned __int128 j = jmin; j <= jmax; ++j)
      if (!f(static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(c - 3 * (j - 1)))) return;
  }
}

}  // namespace talvoro
