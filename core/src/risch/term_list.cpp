/*
 * Reads an expression as a list of coefficients of the powers of t by walking its tree.
 * expand_to_term_list starts a list holding one 0 and passes a multiplier of 1 to
 * accumulate_poly_coeffs, which recurses through sums and settles products, powers and parts free
 * of t on the spot, adding each to the entry of its power. A part that does not fit, or a stop,
 * ends the whole walk with false.
 */
#include "risch/term_list.hpp"

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "poly/poly_alloc.hpp"

namespace talvoro {

namespace {

// Entry k must exist already, since the index is not checked; callers grow the list first.
void termlist_add_to(const ExprPool& pool, std::vector<ExprId>& list, std::size_t k, ExprId term) {
  list[k] = add(pool, {list[k], term});
}

// The integer exponent of t^n as a signed 64-bit value, if the node is such a power.
std::optional<std::int64_t> termlist_power_of(ExprId f, ExprId t, const ExprPool& pool, bool* out_of_range) {
  if (pool.kind(f) != NodeKind::Pow || pool.pow_base(f) != t) return std::nullopt;
  const ExprId ex = pool.pow_exp(f);
  if (pool.kind(ex) != NodeKind::Integer) return std::nullopt;
  const IntRef v = pool.integer(ex);
  // The flag separates a power of t whose exponent is too large from a factor that is no such
  // power: the product case refuses the first but keeps the second in the coefficient.
  if (!v.fits_i64()) {
    *out_of_range = true;
    return std::nullopt;
  }
  return v.to_i64();
}

// Cancellation and the budget, a stop parked for the caller (take_risch_budget_decline).
bool termlist_checkpoint() {
  // Cancellation is looked at before the budget, so a cancelled run is reported as cancelled even
  // when its budget has run out too.
  if (is_cancelled()) {
    risch_budget_error_slot() = BudgetError(BudgetTimeError(BudgetTimeError::Cancelled{}));
    return false;
  }
  if (auto tick = budget_tick(); !tick) {
    risch_budget_error_slot() = BudgetError(tick.error());
    return false;
  }
  return true;
}

}  // namespace

bool is_one(ExprId id, const ExprPool& pool) {
  return pool.kind(id) == NodeKind::Integer && pool.integer(id).is_one();
}

bool is_free_of(ExprId e, ExprId g, const ExprPool& pool) { return !occurs_in(pool, e, g); }

// On false the list may already hold terms read before the failure, so the caller must drop it, as
// expand_to_term_list does.
bool accumulate_poly_coeffs(ExprId e, ExprId t, const ExprPool& pool, std::vector<ExprId>& list, ExprId m,
                            std::uint32_t depth) {
  if (depth == 0) return false;
  if (list.empty()) list.push_back(expr_from_i64(pool, 0));
  if (e == t) {
    if (!grow_zero_coefficients(list, 1, pool)) return false;
    termlist_add_to(pool, list, 1, m);
    return true;
  }
  if (is_free_of(e, t, pool)) {
    termlist_add_to(pool, list, 0, is_one(m, pool) ? e : mul(pool, {m, e}));
    return true;
  }
  switch (pool.kind(e)) {
    case NodeKind::Add:
      // A sum may hold the expansion of a large power, one term per degree: a checkpoint per term.
      for (ExprId c : pool.args(e)) {
        if (auto stop = termlist_checkpoint(); !stop) return false;
        if (!accumulate_poly_coeffs(c, t, pool, list, m, depth - 1)) return false;
      }
      return true;
    case NodeKind::Mul: {
      // k sums the exponents of t. For 3·x·t·t^2 it ends at 3 while others holds 3 and x, so with
      // m = 1 entry 3 gains 3·x.
      std::int64_t k = 0;
      IdList others;
      for (ExprId f : pool.args(e)) {
        if (f == t) {
          if (__builtin_add_overflow(k, 1, &k)) return false;
          continue;
        }
        bool out_of_range = false;
        if (auto n = termlist_power_of(f, t, pool, &out_of_range)) {
          if (__builtin_add_overflow(k, *n, &k)) return false;
          continue;
        }
        if (out_of_range) return false;
        others.push_back(f);
      }
      if (k == 0) {
        termlist_add_to(pool, list, 0, is_one(m, pool) ? e : mul(pool, {m, e}));
        return true;
      }
      ExprId m2 = m;
      if (!others.empty()) {
        if (is_one(m, pool)) {
          m2 = others.size() == 1 ? others[0] : mul(pool, others);
        } else {
          others.push_back(m);
          m2 = mul(pool, std::move(others));
        }
      }
      // A total such as −1, from x·t^−1, has no entry, and the unsigned cast below would turn it
      // into a huge index.
      if (k < 0) return false;
      if (!grow_zero_coefficients(list, static_cast<std::uint64_t>(k), pool)) return false;
      termlist_add_to(pool, list, static_cast<std::size_t>(k), m2);
      return true;
    }
    case NodeKind::Pow: {
      bool out_of_range = false;
      auto n = termlist_power_of(e, t, pool, &out_of_range);
      if (!n || *n < 0 || *n > 0xFFFFFFFFll) return false;
      if (!grow_zero_coefficients(list, static_cast<std::uint64_t>(*n), pool)) return false;
      termlist_add_to(pool, list, static_cast<std::size_t>(*n), m);
      return true;
    }
    default: return false;
  }
}

std::optional<std::vector<ExprId>> expand_to_term_list(ExprId e, ExprId t, const ExprPool& pool) {
  risch_budget_error_slot().reset();
  std::vector<ExprId> list{expr_from_i64(pool, 0)};
  if (!accumulate_poly_coeffs(e, t, pool, list, expr_from_i64(pool, 1), kTermListDepth)) return std::nullopt;
  return list;
}

}  // namespace talvoro
