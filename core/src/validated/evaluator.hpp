// Taylor-model evaluation of expressions over a box.
//
// tm_domain_from_box checks a box, a Taylor order (1 to 24) and a precision and builds the
// evaluation context of that box; tm_eval turns one expression node into a TaylorModel over it,
// dispatching on the node kind and, for applications of functions of one argument, on the
// function's exact name to its rule. Whatever cannot be modelled rigorously is refused with a
// ValidatedError; there is never an approximate answer.
//
// The evaluation walks the expression with a stack of its own, so its depth is bounded by
// memory, not by the thread's stack. Successful nodes are memoised in the domain by id, so a
// DAG costs its number of distinct nodes; failures are not stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "kernel/expr.hpp"
#include "kernel/number.hpp"
#include "validated/error.hpp"
#include "validated/taylor_model.hpp"

namespace talvoro {

class ExprPool;

inline constexpr std::size_t kMaxTaylorOrder = 24;

// One side of a box: lo <= var <= hi.
struct AxisInterval {
  BigFloat lo;
  ExprId var;
  BigFloat hi;
};

struct TmDomain {
  std::vector<ExprId> vars;     // box order, duplicates kept (the first occurrence is used)
  std::vector<BigFloat> mids;   // x_i = mids[i] + radii[i] t_i
  std::vector<BigFloat> radii;
  const ExprPool* pool;
  absl::flat_hash_map<ExprId, TaylorModel> memo;
  std::size_t order;
  std::uint32_t prec;
};

// The domain of a box: each side [lo, hi] becomes the ball of ball_from_endpoints, whose
// midpoint and radius cover the side. Refuses an empty box, an order outside 1..24, a NaN or
// infinite end and lo > hi (InvalidRequest), in that order.
std::expected<TmDomain, ValidatedError> tm_domain_from_box(const ExprPool& pool, std::span<const AxisInterval> box,
                                                           std::size_t order, std::uint32_t prec);
// The one-variable domain x = mid + rad t with the given exact midpoint and half-width (used by
// the verified integral, whose panels must map exactly onto [-1, 1]). The order must be valid.
TmDomain tm_domain_exact(const ExprPool& pool, ExprId var, BigFloat mid, BigFloat rad, std::size_t order,
                         std::uint32_t prec);

std::expected<TaylorModel, ValidatedError> tm_eval(TmDomain& domain, ExprId id);

// Whether `name` applied to one argument has a Taylor-model rule.
bool has_taylor_rule(std::string_view name);

}  // namespace talvoro
