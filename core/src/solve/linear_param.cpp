#include "solve/linear_param.hpp"

#include <gmp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "flint/flint_mpoly.hpp"
#include "flint/gcd_checked.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "poly/multipoly_flint.hpp"
#include "poly/rational_function.hpp"
#include "solve/param_backsub.hpp"

namespace talvoro {

namespace {

// A step that cannot go on: a stop (carried), or a FLINT operation that gave no answer (the
// system is then left to the general route).
struct LpsFail {
  std::optional<SolverError> stop;
};
template <class T>
using Lps = std::expected<T, LpsFail>;

bool lps_zero(const FlintMPoly& p) { return p.length() == 0; }

bool lps_is_unit(const FlintMPoly& p) { return fmpz_mpoly_is_one(p.get(), p.ctx().get()) != 0; }

Lps<FlintMPoly> lps_gcd(const FlintMPoly& a, const FlintMPoly& b) {
  auto g = mpoly_gcd_checked(a, b);
  if (!g) return std::unexpected(LpsFail{SolverError(SolverError::Stopped{std::move(g.error())})});
  if (!*g) return std::unexpected(LpsFail{});
  return std::move(**g);
}

Lps<FlintMPoly> lps_divides(const FlintMPoly& a, const FlintMPoly& b) {
  if (lps_is_unit(b)) return a;
  auto q = FlintMPoly::divides(a, b);
  if (!q) return std::unexpected(LpsFail{});
  return std::move(*q);
}

std::optional<LpsFail> lps_checkpoint() {
  if (auto s = solver_checkpoint(); !s) return LpsFail{std::move(s.error())};
  return std::nullopt;
}

using LpsRow = std::vector<FlintMPoly>;

// The determinant of the cleared system, kept as a quotient of products: it is ± Π d_k · Π h / Π a
// over the final pivots d_k, the contents h divided out of rows and the multipliers a rows were
// scaled by (subtracting a multiple of another row changes nothing).
struct LpsDeterminant {
  std::vector<FlintMPoly> contents, multipliers;
};

bool lps_non_constant(const FlintMPoly& p) {
  return fmpz_mpoly_total_degree_si(p.get(), p.ctx().get()) > 0;
}

// Divides the row by the gcd of its entries (integer content included).
std::optional<LpsFail> lps_remove_content(LpsRow& row, LpsDeterminant& det) {
  // Shortest entries first: their gcd is the cheapest and most often already 1.
  std::vector<const FlintMPoly*> order;
  for (const FlintMPoly& e : row)
    if (!lps_zero(e)) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const FlintMPoly* x, const FlintMPoly* y) { return x->length() < y->length(); });
  std::optional<FlintMPoly> g;
  for (const FlintMPoly* entry : order) {
    const FlintMPoly& e = *entry;
    if (!g) {
      g = e;
      if (fmpz_sgn(g->get()->coeffs) < 0) fmpz_mpoly_neg(g->get(), g->get(), g->ctx().get());
    } else {
      auto next = lps_gcd(*g, e);
      if (!next) return std::move(next.error());
      g = std::move(*next);
    }
    if (lps_is_unit(*g)) return std::nullopt;
  }
  if (!g) return std::nullopt;
  if (lps_non_constant(*g)) det.contents.push_back(*g);
  for (FlintMPoly& e : row) {
    if (lps_zero(e)) continue;
    auto q = lps_divides(e, *g);
    if (!q) return std::move(q.error());
    e = std::move(*q);
  }
  return std::nullopt;
}

// The rows of the system: row i holds the coefficients of the unknowns in columns 0 … n−1 and
// the constant term in column n, the numerator scaled to integer coefficients. Absent when an
// equation has degree above one in the unknowns.
std::optional<std::vector<LpsRow>> lps_matrix(std::span<const GbPoly> numerators, std::size_t n_vars,
                                              const FlintMPolyCtx& ctx) {
  const std::size_t n_params = ctx.nvars();
  std::vector<LpsRow> rows;
  std::vector<ulong> exps(n_params, 0);
  FlintInt coeff;
  for (const GbPoly& g : numerators) {
    BigInt scale = BigInt::from_i64(1);
    for (const auto& [e, c] : g.terms) {
      const BigInt d = c.denominator();
      mpz_lcm(scale.get(), scale.get(), d.get());
    }
    LpsRow row;
    for (std::size_t j = 0; j <= n_vars; ++j) row.emplace_back(ctx);
    for (const auto& [e, c] : g.terms) {
      std::size_t column = n_vars;
      std::uint64_t degree = 0;
      for (std::size_t j = 0; j < n_vars && j < e.size(); ++j)
        if (e[j] != 0) {
          degree += e[j];
          column = j;
        }
      if (degree > 1) return std::nullopt;
      std::fill(exps.begin(), exps.end(), 0);
      for (std::size_t j = n_vars; j < e.size(); ++j) exps[j - n_vars] = e[j];
      BigInt ci;
      mpz_divexact(ci.get(), scale.get(), c.denominator().get());
      mpz_mul(ci.get(), ci.get(), c.numerator().get());
      fmpz_set_mpz(coeff.get(), ci.get());
      fmpz_mpoly_push_term_fmpz_ui(row[column].get(), coeff.get(), exps.data(), ctx.get());
    }
    for (FlintMPoly& p : row) p.normalize();
    rows.push_back(std::move(row));
  }
  return rows;
}

struct LpsPivot {
  std::size_t row = 0, column = 0;
};

// The pivot among the rows and columns not yet used: least Markowitz cost (the product of the
// other non-zero entries in its row and in its column, a bound on the fill-in), then fewest
// terms, then the shortest row. Absent when the remaining block is zero.
std::optional<LpsPivot> lps_choose_pivot(const std::vector<LpsRow>& rows, const std::vector<bool>& row_used,
                                         const std::vector<bool>& column_used, std::size_t n) {
  std::vector<std::uint64_t> column_count(n, 0);
  for (const LpsRow& row : rows)
    for (std::size_t j = 0; j < n; ++j)
      if (!lps_zero(row[j])) ++column_count[j];
  std::optional<LpsPivot> best;
  std::uint64_t best_cost = 0, best_terms = 0, best_row_terms = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (row_used[i]) continue;
    std::uint64_t row_count = 0, row_terms = 0;
    for (const FlintMPoly& e : rows[i])
      if (!lps_zero(e)) {
        ++row_count;
        row_terms += e.length();
      }
    for (std::size_t j = 0; j < n; ++j) {
      if (column_used[j] || lps_zero(rows[i][j])) continue;
      const std::uint64_t cost = (row_count - 1) * (column_count[j] - 1);
      const std::uint64_t terms = rows[i][j].length();
      if (best && std::tie(cost, terms, row_terms) >= std::tie(best_cost, best_terms, best_row_terms)) continue;
      best = LpsPivot{i, j};
      best_cost = cost;
      best_terms = terms;
      best_row_terms = row_terms;
    }
  }
  return best;
}

// row ← (p/g)·row − (m/g)·pivot_row, with p the pivot, m the row's entry in the pivot column
// and g their gcd; then the row's content is divided out.
std::optional<LpsFail> lps_eliminate(LpsRow& row, const LpsRow& pivot_row, std::size_t column, LpsDeterminant& det) {
  auto g = lps_gcd(pivot_row[column], row[column]);
  if (!g) return std::move(g.error());
  auto a = lps_divides(pivot_row[column], *g);
  if (!a) return std::move(a.error());
  auto b = lps_divides(row[column], *g);
  if (!b) return std::move(b.error());
  const bool a_one = lps_is_unit(*a);
  if (lps_non_constant(*a)) det.multipliers.push_back(*a);
  for (std::size_t j = 0; j < row.size(); ++j) {
    if (j == column) {
      fmpz_mpoly_zero(row[j].get(), row[j].ctx().get());
      continue;
    }
    const bool here = !lps_zero(row[j]), there = !lps_zero(pivot_row[j]);
    if (!there) {
      if (here && !a_one) row[j] = FlintMPoly::mul(*a, row[j]);
      continue;
    }
    FlintMPoly t = FlintMPoly::mul(*b, pivot_row[j]);
    if (here) row[j] = FlintMPoly::sub(a_one ? row[j] : FlintMPoly::mul(*a, row[j]), t);
    else row[j] = FlintMPoly::sub(FlintMPoly(row[j].ctx()), t);
  }
  return lps_remove_content(row, det);
}

// Polynomials above this many terms are not factored (FLINT's factorisation cannot be stopped);
// such a polynomial counts as one factor, which makes the conditions stronger, never weaker.
constexpr std::uint64_t kLpsFactorTerms = 400;

struct LpsFactor {
  FlintMPoly base;
  std::int64_t exponent = 0;
};

FlintMPoly lps_normalized(FlintMPoly p) {
  fmpz_mpoly_primitive_part(p.get(), p.get(), p.ctx().get());
  if (fmpz_sgn(p.get()->coeffs) < 0) fmpz_mpoly_neg(p.get(), p.get(), p.ctx().get());
  return p;
}

void lps_add_factor(std::vector<LpsFactor>& out, FlintMPoly f, std::int64_t exponent) {
  if (!lps_non_constant(f)) return;
  f = lps_normalized(std::move(f));
  for (LpsFactor& g : out)
    if (fmpz_mpoly_equal(g.base.get(), f.get(), f.ctx().get())) {
      g.exponent += exponent;
      return;
    }
  out.push_back(LpsFactor{std::move(f), exponent});
}

void lps_add_factors(std::vector<LpsFactor>& out, const FlintMPoly& p) {
  if (!lps_non_constant(p)) return;
  if (p.length() <= kLpsFactorTerms) {
    FlintMPolyFactor f(p.ctx());
    if (f.factor(p)) {
      for (std::uint64_t i = 0; i < f.length(); ++i) lps_add_factor(out, f.base(i), f.exponent(i));
      return;
    }
  }
  lps_add_factor(out, p, 1);
}

// The distinct irreducible factors of the determinant ± Π d_k · Π h / Π a: those of the pivots
// and the contents, less the ones the multipliers take back (found by trial division, since
// every factor of a multiplier is among them).
Lps<std::vector<FlintMPoly>> lps_determinant_factors(const std::vector<FlintMPoly>& pivots,
                                                     const LpsDeterminant& det) {
  std::vector<LpsFactor> factors;
  for (const std::vector<FlintMPoly>* part : {&pivots, &det.contents})
    for (const FlintMPoly& p : *part) {
      if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
      lps_add_factors(factors, p);
    }
  for (const FlintMPoly& a : det.multipliers) {
    FlintMPoly rest = a;
    for (LpsFactor& f : factors) {
      if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
      while (lps_non_constant(rest)) {
        auto q = FlintMPoly::divides(rest, f.base);
        if (!q) break;
        rest = std::move(*q);
        --f.exponent;
      }
    }
  }
  std::vector<FlintMPoly> out;
  for (LpsFactor& f : factors)
    if (f.exponent > 0) out.push_back(std::move(f.base));
  return out;
}

MultiPoly lps_to_multipoly(const FlintMPoly& p, const IdList& params) {
  auto terms = flint_mpoly_to_sparse(p);
  TALVORO_ASSERT(terms.has_value(), "exponents of an elimination stay small");
  return MultiPoly{params, std::move(*terms)};
}

// The value of a guard at the solution, over the parameters.
Lps<RationalFunction> lps_guard_value(const GbPoly& g, const std::vector<RationalFunction>& values,
                                      const IdList& params, std::size_t n_vars) {
  BigInt scale = BigInt::from_i64(1);
  for (const auto& [e, c] : g.terms) {
    const BigInt d = c.denominator();
    mpz_lcm(scale.get(), scale.get(), d.get());
  }
  RationalFunction acc{MultiPoly{params, {}}, MultiPoly::constant(params, 1)};
  for (const auto& [e, c] : g.terms) {
    if (auto stop = lps_checkpoint()) return std::unexpected(std::move(*stop));
    BigInt ci;
    mpz_divexact(ci.get(), scale.get(), c.denominator().get());
    mpz_mul(ci.get(), ci.get(), c.numerator().get());
    ExpVec pe;
    for (std::size_t j = n_vars; j < e.size(); ++j) pe.push_back(e[j]);
    trim_exponents(pe);
    MultiPolyTerms mono;
    MultiPoly::add_term(mono, std::move(pe), Coeff(ci));
    RationalFunction term{MultiPoly{params, std::move(mono)}, MultiPoly::constant(params, 1)};
    for (std::size_t j = 0; j < n_vars && j < e.size(); ++j) {
      if (e[j] == 0) continue;
      auto pw = rational_function_pow(values[j], e[j], params);
      if (!pw) return std::unexpected(LpsFail{});
      auto m = RationalFunction::mul(std::move(term), std::move(*pw));
      if (!m) return std::unexpected(LpsFail{});
      term = std::move(*m);
    }
    auto s = RationalFunction::add(std::move(acc), std::move(term));
    if (!s) return std::unexpected(LpsFail{});
    acc = std::move(*s);
  }
  return acc;
}

}  // namespace

std::expected<std::optional<std::vector<IdList>>, SolverError> solve_linear_parametric(
    const ExprPool& pool, std::span<const GbPoly> numerators, std::span<const GbPoly> guards,
    std::span<const ExprId> all_vars, std::size_t n_vars) {
  using Result = std::expected<std::optional<std::vector<IdList>>, SolverError>;
  const Result decline{std::optional<std::vector<IdList>>()};
  const std::size_t n = n_vars;
  if (n == 0 || numerators.size() != n || all_vars.size() <= n) return decline;
  const IdList params(all_vars.begin() + static_cast<std::ptrdiff_t>(n), all_vars.end());
  const FlintMPolyCtx ctx = FlintMPolyCtx::make(params.size());
  auto matrix = lps_matrix(numerators, n, ctx);
  if (!matrix) return decline;
  std::vector<LpsRow>& rows = *matrix;

  auto failed = [&](LpsFail f) -> Result {
    if (f.stop) return std::unexpected(std::move(*f.stop));
    return decline;
  };

  LpsDeterminant det;
  for (LpsRow& row : rows) {
    if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
    if (auto f = lps_remove_content(row, det)) return failed(std::move(*f));
  }

  // Gauss-Jordan: every pivot column is cleared in all other rows, so that each row ends with
  // its pivot and its constant term alone.
  std::vector<bool> row_used(n, false), column_used(n, false);
  std::vector<std::size_t> pivot_column(n, 0);
  for (std::size_t step = 0; step < n; ++step) {
    if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
    const std::optional<LpsPivot> pivot = lps_choose_pivot(rows, row_used, column_used, n);
    // Singular over Q(params): free unknowns or no solution, for the general route to tell.
    if (!pivot) return decline;
    row_used[pivot->row] = column_used[pivot->column] = true;
    pivot_column[pivot->row] = pivot->column;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == pivot->row || lps_zero(rows[i][pivot->column])) continue;
      if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
      if (auto f = lps_eliminate(rows[i], rows[pivot->row], pivot->column, det)) return failed(std::move(*f));
    }
  }

  // x = −r/d for the row d·x + r = 0, the denominator's leading coefficient made positive.
  std::vector<RationalFunction> values(n);
  std::vector<FlintMPoly> pivots;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
    FlintMPoly d = rows[i][pivot_column[i]];
    FlintMPoly r = rows[i][n];
    pivots.push_back(d);
    if (fmpz_sgn(d.get()->coeffs) > 0) fmpz_mpoly_neg(r.get(), r.get(), ctx.get());
    else fmpz_mpoly_neg(d.get(), d.get(), ctx.get());
    if (lps_zero(r)) fmpz_mpoly_one(d.get(), ctx.get());
    values[pivot_column[i]] = RationalFunction{lps_to_multipoly(r, params), lps_to_multipoly(d, params)};
  }

  // The guards at the solution: one that vanishes there leaves no solution. Otherwise the
  // solution is the only one wherever the determinant and the guards do not vanish; every
  // denominator of a value divides the determinant.
  std::vector<RationalFunction> guard_values;
  for (const GbPoly& guard : guards) {
    auto v = lps_guard_value(guard, values, params, n);
    if (!v) return failed(std::move(v.error()));
    if (v->is_zero()) return Result{std::optional<std::vector<IdList>>(std::vector<IdList>{})};
    guard_values.push_back(std::move(*v));
  }
  auto factors = lps_determinant_factors(pivots, det);
  if (!factors) return failed(std::move(factors.error()));
  for (const FlintMPoly& f : *factors) record_nonzero_polynomial(pool, lps_to_multipoly(f, params));
  for (const RationalFunction& v : guard_values) {
    if (auto stop = lps_checkpoint()) return failed(std::move(*stop));
    record_nonzero_factors(pool, v.numer);
  }

  IdList tuple;
  for (const RationalFunction& f : values) {
    const ExprId top = MultiPoly::to_expr(f.numer, pool);
    tuple.push_back(f.is_polynomial() ? top : expr_div(pool, top, MultiPoly::to_expr(f.denom, pool)));
  }
  return Result{std::optional<std::vector<IdList>>(std::vector<IdList>{std::move(tuple)})};
}

}  // namespace talvoro
