// Sums over the roots of a polynomial at ±∞.
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/limit.hpp"
#include "poly/root_sum_log.hpp"

namespace talvoro {

namespace {

bool rsi_holds_root_sum_of(const ExprPool& pool, ExprId e, ExprId x) {
  IdList nodes = postorder_list(pool, e);
  for (ExprId n : nodes)
    if (pool.kind(n) == NodeKind::RootSum && occurs_in(pool, n, x)) return true;
  return false;
}

}  // namespace

// A sum R = Σ_{r(ρ)=0} c(ρ)·log(g(x, ρ)) whose g has degree e in x and a leading coefficient λ
// that is a rational number: as x → σ∞ with σ^e·λ > 0, g(x, ρ) = λ·x^e·(1 + h(x, ρ)) with
// h → 0 for every root, and λ·x^e > 0, so that on the principal branch
// log g = log(σ^e·λ) + e·log(σx) + log(1 + h) exactly. Hence
//   R = S·(log(σ^e·λ) + e·log(σx)) + o(1),  S = Σ_{r(ρ)=0} c(ρ) (a rational),
// and R may be replaced by that in every term of e where it stands alone or times factors free
// of x, which changes e by a quantity that tends to 0. Where λ·x^e is negative, log(g) sits on
// its cut at ∞ and the side it approaches from depends on each root; that, and root sums in
// other positions, are refused rather than taken through the substitution of ∞ into the body.
std::expected<ExprId, LimitError> root_sums_at_infinity(ExprId e, ExprId x, bool plus, const ExprPool& pool) {
  if (!rsi_holds_root_sum_of(pool, e, x)) return e;
  const std::span<const ExprId> terms = pool.kind(e) == NodeKind::Add ? pool.args(e) : std::span<const ExprId>(&e, 1);
  const ExprId sx = plus ? x : mul(pool, {expr_from_i64(pool, -1), x});
  IdList out;
  bool changed = false;
  for (ExprId term : terms) {
    if (!rsi_holds_root_sum_of(pool, term, x)) {
      out.push_back(term);
      continue;
    }
    std::optional<ExprId> rs;
    IdList rest;
    const std::span<const ExprId> factors =
        pool.kind(term) == NodeKind::Mul ? pool.args(term) : std::span<const ExprId>(&term, 1);
    bool placed = true;
    for (ExprId f : factors) {
      if (pool.kind(f) == NodeKind::RootSum && occurs_in(pool, f, x) && !rs) rs = f;
      else if (occurs_in(pool, f, x)) placed = false;
      else rest.push_back(f);
    }
    const char* end = plus ? "∞" : "-∞";
    if (!placed || !rs)
      return std::unexpected(LimitError::not_computable(fmt::format(
          "{} holds a sum over the roots of a polynomial inside another function of {}: as {} -> {} such a sum is "
          "taken only where it stands as a term of the expression, alone or times factors free of {}",
          limit_text(pool, term), limit_text(pool, x), limit_text(pool, x), end, limit_text(pool, x))));
    std::optional<RootSumLog> shape = root_sum_log_shape(pool, *rs, x);
    const std::string where = fmt::format("{} as {} -> {}", limit_text(pool, *rs), limit_text(pool, x), end);
    if (!shape)
      return std::unexpected(LimitError::not_computable(fmt::format(
          "{} is no sum of c(ρ)·log(g({}, ρ)) for polynomials c and g with rational coefficients, the only sums over "
          "the roots of a polynomial taken at infinity here",
          where, limit_text(pool, x))));
    const std::int64_t deg = static_cast<std::int64_t>(shape->g.size()) - 1;
    const RatUniPoly& lead = shape->g.back();
    if (qpoly_degree(lead) != 0)
      return std::unexpected(LimitError::not_computable(fmt::format(
          "in {}, the leading coefficient in {} of the logarithm's argument depends on the root, so the logarithms "
          "are not all of one size at infinity",
          where, limit_text(pool, x))));
    BigRat lambda = qpoly_coeff(lead, 0);
    if (!plus && deg % 2 == 1) mpq_neg(lambda.get(), lambda.get());
    if (lambda.sign() < 0)
      return std::unexpected(LimitError::not_computable(fmt::format(
          "in {}, the argument of each logarithm tends to −∞ along the real line, where the logarithm has its cut: "
          "the side each one approaches it from depends on its root, which is not decided here",
          where)));
    const BigRat total = root_sum_of_polynomial(shape->r, shape->c);
    // S·(log(σ^e·λ) + e·log(σx))
    IdList asymptote;
    if (!lambda.is_one())
      asymptote.push_back(pool.intern_func("log", std::array<ExprId, 1>{rational_to_expr(pool, lambda)}));
    asymptote.push_back(mul(pool, {expr_from_i64(pool, deg), pool.intern_func("log", std::array<ExprId, 1>{sx})}));
    rest.push_back(rational_to_expr(pool, total));
    rest.push_back(add(pool, std::move(asymptote)));
    out.push_back(mul(pool, std::move(rest)));
    changed = true;
  }
  if (!changed) return e;
  return out.size() == 1 ? out[0] : add(pool, std::move(out));
}

}  // namespace talvoro
