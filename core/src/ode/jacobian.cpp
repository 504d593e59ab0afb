#include "ode/jacobian.hpp"

#include <vector>

namespace talvoro {

std::expected<Matrix, DiffError> jacobian(std::span<const ExprId> f, std::span<const ExprId> x, const ExprPool& pool) {
  std::vector<ExprId> entries;
  entries.reserve(f.size() * x.size());
  for (ExprId fi : f)
    for (ExprId xj : x) {
      auto d = diff(fi, xj, pool);  // ticks the budget and polls cancellation at every node
      if (!d) return std::unexpected(std::move(d.error()));
      entries.push_back(d->value);
    }
  return Matrix::from_entries(f.size(), x.size(), std::move(entries));
}

}  // namespace talvoro
