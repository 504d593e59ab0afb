/*
 * Time derivatives are ordinary symbols told apart by name, so differentiation needs just partial
 * derivatives and two parallel lists. The total derivative multiplies partials by those symbols
 * and can bring in symbols one order higher that neither list holds yet. derivative_symbols then
 * has to run on the result, so that the next differentiation finds a column for them.
 */
#include "groebner/dae.hpp"

#include <algorithm>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "kernel/construct.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

std::string derivative_symbol_name(const ExprPool& pool, ExprId id) {
  if (pool.kind(id) == NodeKind::Symbol) return "d" + std::string(pool.symbol_name(id)) + "/dt";
  return "d?/dt";
}

ExprId derivative_symbol(const ExprPool& pool, ExprId id) {
  // Interning gives one id per name, so the symbol written into a product by dae_total_derivative
  // is the one derivative_symbols later looks for.
  return pool.intern_symbol(derivative_symbol_name(pool, id), Domain::Real, true);
}

IdList derivative_symbol_list(const ExprPool& pool, const IdList& ids) {
  IdList out;
  out.reserve(ids.size());
  for (ExprId id : ids) out.push_back(derivative_symbol(pool, id));
  return out;
}

bool dae_occurs(const ExprPool& pool, ExprId e, ExprId x) {
  // Through the operands of sums, products, powers, calls and orders, each node once.
  return any_node(
      pool, e, [&](ExprId id) { return id == x; },
      [&](ExprId id) {
        const NodeKind k = pool.kind(id);
        const bool enters = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func ||
                            k == NodeKind::BigO;
        return enters ? pool.args(id) : std::span<const ExprId>{};
      });
}

std::expected<ExprId, DiffError> dae_total_derivative(ExprId equation, const IdList& variables,
                                                      const IdList& derivatives, ExprId time_var,
                                                      const ExprPool& pool) {
  const ExprId zero = pool.intern_integer(std::int64_t{0});
  IdList terms;
  auto g = diff(equation, time_var, pool);
  if (!g) return std::unexpected(g.error());
  if (g->value != zero) terms.push_back(g->value);
  const std::size_t columns = std::min(variables.size(), derivatives.size());
  for (std::size_t i = 0; i < columns; ++i) {
    const ExprId x = variables[i], dx = derivatives[i];
    auto gx = diff(equation, x, pool);
    if (!gx) return std::unexpected(gx.error());
    if (gx->value != zero) terms.push_back(mul(pool, {gx->value, dx}));
    // A derivative that is itself a variable gets this term from its own column; adding it here
    // too would count it twice.
    if (std::find(variables.begin(), variables.end(), dx) != variables.end()) continue;
    auto gd = diff(equation, dx, pool);
    if (!gd) return std::unexpected(gd.error());
    if (gd->value != zero) terms.push_back(mul(pool, {gd->value, derivative_symbol(pool, dx)}));
  }
  const ExprId sum = terms.empty() ? zero : (terms.size() == 1 ? terms[0] : add(pool, std::move(terms)));
  return simplify(sum, pool).value;
}

void derivative_symbols(IdList& variables, IdList& derivatives, ExprId new_equation, const ExprPool& pool) {
  // Fixed before the loop, which appends to both lists, so a pair added here is not examined in
  // the same call.
  const std::size_t entry = variables.size();
  TALVORO_ASSERT(derivatives.size() >= entry, "derivative_symbols needs one derivative symbol per variable");
  for (std::size_t i = 0; i < entry; ++i) {
    const ExprId g = derivatives[i];
    if (std::find(variables.begin(), variables.end(), g) != variables.end()) continue;
    const ExprId s = derivative_symbol(pool, g);
    // The second test catches results that hold just the higher symbol: dx/dt - t differentiates
    // to ddx/dt/dt - 1, without dx/dt, which must still become a variable.
    if (dae_occurs(pool, new_equation, g) || dae_occurs(pool, new_equation, s)) {
      variables.push_back(g);
      derivatives.push_back(s);
    }
  }
}

}  // namespace talvoro
