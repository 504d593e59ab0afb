// FlintMPolyFactor::factor_large: the factorisation of a multivariate polynomial some of whose
// degrees are large, split first by steps that need no dense work.
//
// FLINT's factoriser is one call that polls nothing, and it works densely in the degrees: it
// compresses the exponents by a search whose steps lower one degree by one at a time (x^N·y + 1
// takes N of them), factors univariate images of the degree of its main variable with dense
// Zassenhaus (the content x^N + 1 of (x^N + 1)(y + 1) asks for N·√N words), and lays bivariate
// polynomials out as dense arrays. So a polynomial of large degree is split here first, as FLINT
// itself would split it, but with checked steps:
//
//   1. the integer content (with the sign of the leading coefficient) and the monomial content;
//   2. a piece in one variable: the checked univariate factoriser, which splits binomials
//      through their cyclotomic factors (FlintMPolyFactor::append_univariate);
//   3. the content with respect to each variable, the gcd of the coefficients taken shortest
//      first with checked gcds (gcd_checked.hpp), stopping at a constant: q = content·(q/content),
//      two coprime pieces, each split in turn;
//   4. a piece primitive with respect to every variable and of degree 1 in one of them is
//      irreducible (a factor free of that variable would divide all its coefficients);
//   5. a binomial c₁·M₁ + c₂·M₂ (coprime monomials after step 1) is c₁·U^g + c₂·V^g for the gcd
//      g of the exponents of M₁/M₂ and U = M₁^(1/g), V = M₂^(1/g): the univariate c₁·t^g + c₂
//      factored as in step 2, each factor f of degree k giving V^k·f(U/V). These are
//      irreducible: the exponent vector of U/V is primitive, so a monomial change of variables
//      makes U/V one variable t, and the factorisation is that of f(t);
//   6. anything else goes to FLINT whole, admitted first by the size of a dense array over its
//      degrees and the time of the exponent compression (about 1 ns per unit of the degree
//      sum, squared variable count and term).
// The pieces of step 3 are coprime (the content is free of the variable, every factor of the
// primitive part holds it), so their factors are distinct and are simply appended.
#include "flint/mpoly_factor_large.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>
#include <flint/fmpz_vec.h>
#include <flint/mpoly.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"

namespace talvoro {

namespace {

// Degrees up to which FLINT's factoriser is handed a polynomial without these steps.
constexpr slong kMflDenseDegree = 4096;

// The exponents of every term, and per variable the least and greatest exponent.
struct MflShape {
  std::vector<std::vector<ulong>> exps;
  std::vector<ulong> lo, hi;
  std::vector<std::size_t> present;  // variables of positive degree
};

MflShape mfl_shape(const FlintMPoly& q) {
  const fmpz_mpoly_ctx_struct* ctx = q.ctx().get();
  const std::size_t n = static_cast<std::size_t>(ctx->minfo->nvars);
  MflShape s;
  s.lo.assign(n, std::numeric_limits<ulong>::max());
  s.hi.assign(n, 0);
  const slong len = fmpz_mpoly_length(q.get(), ctx);
  s.exps.assign(static_cast<std::size_t>(len), std::vector<ulong>(n));
  for (slong i = 0; i < len; ++i) {
    std::vector<ulong>& e = s.exps[static_cast<std::size_t>(i)];
    fmpz_mpoly_get_term_exp_ui(e.data(), q.get(), i, ctx);
    for (std::size_t v = 0; v < n; ++v) {
      s.lo[v] = std::min(s.lo[v], e[v]);
      s.hi[v] = std::max(s.hi[v], e[v]);
    }
  }
  for (std::size_t v = 0; v < n; ++v)
    if (s.hi[v] > s.lo[v]) s.present.push_back(v);
  return s;
}

// A checkpoint: cancellation or a failing tick is parked and answers false.
bool mfl_poll() { return checkpoint_or_park(); }

bool mfl_park(const BudgetError& e) {
  note_refused_allocation(e);
  pending_budget_error_slot() = e;
  return false;
}

// The polynomial of the terms (c_i, e_i − shift) for every term of q; every e_i ≥ shift.
FlintMPoly mfl_shifted(const FlintMPoly& q, const MflShape& s, const std::vector<ulong>& shift) {
  const fmpz_mpoly_ctx_struct* ctx = q.ctx().get();
  FlintMPoly out(q.ctx());
  std::vector<ulong> e(shift.size());
  for (std::size_t i = 0; i < s.exps.size(); ++i) {
    for (std::size_t v = 0; v < e.size(); ++v) e[v] = s.exps[i][v] - shift[v];
    fmpz_mpoly_push_term_fmpz_ui(out.get(), q.get()->coeffs + i, e.data(), ctx);
  }
  fmpz_mpoly_sort_terms(out.get(), ctx);
  fmpz_mpoly_combine_like_terms(out.get(), ctx);
  return out;
}

bool mfl_is_constant(const FlintMPoly& g) { return fmpz_mpoly_is_fmpz(g.get(), g.ctx().get()) != 0; }

// The content of q with respect to the variable v: the gcd of its coefficients as a polynomial
// in v, shortest first, stopping at a constant (then 1). Nothing after a refusal or a stop
// (parked); FLINT's failure gives nothing and parks nothing.
std::optional<FlintMPoly> mfl_content(const FlintMPoly& q, std::size_t v) {
  const fmpz_mpoly_ctx_struct* ctx = q.ctx().get();
  fmpz_mpoly_univar_t u;
  fmpz_mpoly_univar_init(u, ctx);
  fmpz_mpoly_to_univar(u, q.get(), static_cast<slong>(v), ctx);
  std::vector<FlintMPoly> coefficients;
  for (slong i = 0; i < fmpz_mpoly_univar_length(u, ctx); ++i) {
    FlintMPoly c(q.ctx());
    fmpz_mpoly_univar_get_term_coeff(c.get(), u, i, ctx);
    coefficients.push_back(std::move(c));
  }
  fmpz_mpoly_univar_clear(u, ctx);
  std::stable_sort(coefficients.begin(), coefficients.end(), [&](const FlintMPoly& a, const FlintMPoly& b) {
    return fmpz_mpoly_length(a.get(), ctx) < fmpz_mpoly_length(b.get(), ctx);
  });
  FlintMPoly g = std::move(coefficients.front());
  for (std::size_t i = 1; i < coefficients.size(); ++i) {
    if (mfl_is_constant(g)) break;
    if (!mfl_poll()) return std::nullopt;
    if (fmpz_mpoly_equal(g.get(), coefficients[i].get(), ctx)) continue;
    auto next = mpoly_gcd_checked(g, coefficients[i]);
    if (!next) {
      mfl_park(next.error());
      return std::nullopt;
    }
    if (!*next) return std::nullopt;
    g = std::move(**next);
  }
  if (mfl_is_constant(g)) fmpz_mpoly_one(g.get(), ctx);
  return g;
}

bool mfl_triangle_indecomposable(const MflShape& s) {
  const std::size_t n = s.lo.size();
  std::vector<slong> exps;
  for (const std::vector<ulong>& e : s.exps)
    for (ulong x : e) {
      if (x > (ulong{1} << 40)) return false;
      exps.push_back(static_cast<slong>(x));
    }
  FlintRandom random;
  return _mpoly_test_irreducible(exps.data(), static_cast<slong>(n), 3, static_cast<slong>(n), random.state, 0) == 1;
}

// Dense size and compression time of FLINT's factorisation of q, admitted against the memory
// and the wall time left.
std::expected<void, BudgetError> mfl_admit_flint(const FlintMPoly& q, const MflShape& s) {
  double cells = 1.0, degree_sum = 0.0;
  for (std::size_t v : s.present) {
    cells *= static_cast<double>(s.hi[v] - s.lo[v]) + 1.0;
    degree_sum += static_cast<double>(s.hi[v] - s.lo[v]);
  }
  const double words = std::ceil(static_cast<double>(FLINT_ABS(fmpz_mpoly_max_bits(q.get()))) / 64.0) + 1.0;
  const double bytes = 8.0 * cells * words;
  if (bytes >= 1048576.0) {
    if (auto room = check_allocation(bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes)); !room)
      return room;
  }
  const double n = static_cast<double>(s.present.size());
  const double seconds = 1e-9 * degree_sum * n * n * static_cast<double>(s.exps.size());
  const auto estimate =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(seconds, 3e9)));
  if (auto time = check_wall_estimate(estimate); !time) return std::unexpected(BudgetError(time.error()));
  return {};
}

}  // namespace

bool mpoly_factor_degree_is_large(const FlintMPoly& p) {
  const fmpz_mpoly_ctx_struct* ctx = p.ctx().get();
  if (!fmpz_mpoly_degrees_fit_si(p.get(), ctx)) return true;
  std::vector<slong> d(static_cast<std::size_t>(ctx->minfo->nvars));
  fmpz_mpoly_degrees_si(d.data(), p.get(), ctx);
  return std::any_of(d.begin(), d.end(), [](slong x) { return x > kMflDenseDegree; });
}

bool FlintMPolyFactor::factor_large(const FlintMPoly& q0, ulong mult) {
  const fmpz_mpoly_ctx_struct* ctx = ctx_.get();
  if (!mfl_poll()) return false;
  if (fmpz_mpoly_is_zero(q0.get(), ctx)) return false;
  if (mfl_is_constant(q0)) {
    FlintInt c;
    fmpz_mpoly_get_fmpz(c.get(), q0.get(), ctx);
    scale_constant(c.get(), mult);
    return true;
  }
  // 1. The integer content, with the sign of the leading coefficient (FLINT's term 0).
  FlintInt content;
  _fmpz_vec_content(content.get(), q0.get()->coeffs, q0.get()->length);
  if (fmpz_sgn(q0.get()->coeffs) < 0) fmpz_neg(content.get(), content.get());
  scale_constant(content.get(), mult);
  FlintMPoly q(ctx_);
  fmpz_mpoly_scalar_divexact_fmpz(q.get(), q0.get(), content.get(), ctx);
  //    The monomial content.
  MflShape s = mfl_shape(q);
  bool monomial = false;
  for (std::size_t v = 0; v < s.lo.size(); ++v) {
    if (s.lo[v] == 0) continue;
    monomial = true;
    FlintMPoly x(ctx_);
    fmpz_mpoly_gen(x.get(), static_cast<slong>(v), ctx);
    append(x, s.lo[v] * mult);
  }
  if (monomial) {
    q = mfl_shifted(q, s, s.lo);
    s = mfl_shape(q);
  }
  // 2. One variable.
  if (s.present.size() <= 1) {
    if (s.present.empty()) return factor_large(q, mult);  // a constant after all
    return append_univariate(q, static_cast<slong>(s.present[0]), mult);
  }
  bool large = false;
  for (std::size_t v : s.present) large = large || s.hi[v] > static_cast<ulong>(kMflDenseDegree);
  if (!large) return append_flint(q, mult);
  // 3. The content with respect to each variable.
  for (std::size_t v : s.present) {
    std::optional<FlintMPoly> c = mfl_content(q, v);
    if (!c) return false;
    if (mfl_is_constant(*c)) continue;
    FlintMPoly rest(ctx_);
    if (!fmpz_mpoly_divides(rest.get(), q.get(), c->get(), ctx)) return false;
    return factor_large(*c, mult) && factor_large(rest, mult);
  }
  // 4. Primitive and linear in some variable; or three terms whose Newton polytope, a
  //    triangle, is integrally indecomposable (FLINT's closed form of Gao's test: its vertices
  //    not on a line and their differences of gcd 1), which proves irreducibility (Ostrowski).
  for (std::size_t v : s.present) {
    if (s.hi[v] == 1) {
      append(q, mult);
      return true;
    }
  }
  if (s.exps.size() == 3 && mfl_triangle_indecomposable(s)) {
    append(q, mult);
    return true;
  }
  // 5. A binomial.
  if (s.exps.size() == 2) {
    const std::vector<ulong>& e1 = s.exps[0];
    const std::vector<ulong>& e2 = s.exps[1];
    ulong g = 0;
    for (std::size_t v = 0; v < e1.size(); ++v) g = std::gcd(g, e1[v] + e2[v]);  // one of the two is 0
    if (g + 1 > (ulong{1} << 26)) return mfl_park(BudgetError(BudgetError::ResultTooLarge{8 * (g + 1), ulong{8} << 26}));
    FlintPoly f;
    fmpz_poly_set_coeff_fmpz(f.get(), static_cast<slong>(g), q.get()->coeffs + 0);
    fmpz_poly_set_coeff_fmpz(f.get(), 0, q.get()->coeffs + 1);
    std::optional<FlintPolyFactorization> uf = f.factor();
    if (!uf) return false;
    scale_constant(uf->content.get(), mult);
    std::vector<ulong> eu(e1.size()), ev(e1.size()), e(e1.size());
    for (std::size_t v = 0; v < e1.size(); ++v) {
      eu[v] = e1[v] / g;
      ev[v] = e2[v] / g;
    }
    for (const auto& [factor, multiplicity] : uf->factors) {
      if (!mfl_poll()) return false;
      const fmpz_poly_struct* fk = factor.get();
      const slong k = fk->length - 1;
      FlintMPoly F(ctx_);
      for (slong i = 0; i <= k; ++i) {
        if (fmpz_is_zero(fk->coeffs + i)) continue;
        for (std::size_t v = 0; v < e.size(); ++v)
          e[v] = static_cast<ulong>(i) * eu[v] + static_cast<ulong>(k - i) * ev[v];
        fmpz_mpoly_push_term_fmpz_ui(F.get(), fk->coeffs + i, e.data(), ctx);
      }
      fmpz_mpoly_sort_terms(F.get(), ctx);
      fmpz_mpoly_combine_like_terms(F.get(), ctx);
      const ulong exponent = static_cast<ulong>(multiplicity) * mult;
      if (fmpz_sgn(F.get()->coeffs) < 0) {
        fmpz_mpoly_neg(F.get(), F.get(), ctx);
        if (exponent % 2 == 1) fmpz_neg(f_->constant, f_->constant);
      }
      append(F, exponent);
    }
    return true;
  }
  // 6. FLINT, admitted by its dense size.
  if (auto room = mfl_admit_flint(q, s); !room) return mfl_park(room.error());
  return append_flint(q, mult);
}

}  // namespace talvoro
