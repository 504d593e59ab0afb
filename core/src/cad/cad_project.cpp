// Brown-style projection: the real zeros of res_x(p, ∂p/∂x) and res_x(p, q) over the remaining
// variables bound the cells in which the real roots of the polynomials in x neither appear,
// vanish, meet nor change in number.
#include <algorithm>

#include "cad/cad.hpp"
#include "cad/cad_internal.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/helpers.hpp"
#include "poly/multipoly.hpp"
#include "poly/unipoly.hpp"

namespace talvoro {

namespace {

// True when expr converts to the zero polynomial in x; a failed conversion counts as non-zero.
bool is_zero_in(const ExprPool& pool, ExprId expr, ExprId x) {
  std::expected<UniPoly, ConversionError> u = unipoly::from_symbolic(pool, expr, x);
  return u && u->is_zero();
}

}  // namespace

std::expected<IdList, CadError> cad_project(std::span<const ExprId> polys, ExprId x, const ExprPool& pool) {
  if (polys.empty()) return IdList{};
  OrderedIdSet syms{x};
  for (ExprId p : polys) collect_symbols_into(pool, p, syms);
  IdList rest;
  for (ExprId s : syms)
    if (s != x) rest.push_back(s);
  IdList collected;
  IdSet seen;
  auto keep = [&](ExprId r) {
    if (seen.insert(r).second) collected.push_back(r);
  };
  for (std::size_t i = 0; i < polys.size(); ++i) {
    if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
    std::expected<Derivation, DiffError> d = diff(polys[i], x, pool);
    if (!d) return std::unexpected(CadError(std::move(d.error())));
    const bool zp = is_zero_in(pool, polys[i], x);
    const bool zd = is_zero_in(pool, d->value, x);
    if (!zp && !zd) {
      auto r = resultant(pool, polys[i], d->value, x);
      if (!r) return std::unexpected(CadError(std::move(r.error())));
      keep(r->value);
    }
    for (std::size_t j = i + 1; j < polys.size(); ++j) {
      if (zp || is_zero_in(pool, polys[j], x)) continue;
      if (!positivity_checkpoint()) return std::unexpected(cad_stopped());
      auto r = resultant(pool, polys[i], polys[j], x);
      if (!r) return std::unexpected(CadError(std::move(r.error())));
      keep(r->value);
    }
  }
  if (!rest.empty()) {
    for (ExprId& r : collected) {
      std::expected<ExprId, ConversionError> n = poly_normal(pool, r, rest);
      if (!n) return std::unexpected(CadError(std::move(n.error())));
      r = *n;
    }
  }
  std::sort(collected.begin(), collected.end());
  collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
  return collected;
}

}  // namespace talvoro
