// FlintMPolyFactor::factor_large: the factorisation of a polynomial in several variables, split
// first by steps that need no dense work.
//
// FLINT's factoriser is one call that polls nothing, and it works densely in the degrees: it
// compresses the exponents by a search whose steps lower one degree by one at a time (x^N·y + 1
// takes N of them), factors univariate images of the degree of its main variable with dense
// Zassenhaus (the content x^N + 1 of (x^N + 1)(y + 1) asks for N·√N words, and the images of
// x^(2N) + x^N·y^N + y^(2N) have many modular factors to recombine), and lays bivariate
// polynomials out as dense arrays. So a polynomial is split here first, as FLINT itself would
// split it, but with checked steps:
//
//   1. the integer content (with the sign of the leading coefficient) and the monomial content;
//   2. a piece in one variable: the univariate factoriser of FlintMPolyFactor::append_univariate
//      (binomials through their cyclotomic factors, Capelli's criterion, deflation);
//   3. exponents on a line: q = V^K·f(U/V) for monomials U, V (a binomial, a polynomial in two
//      variables homogeneous or weighted homogeneous), whose factors are those of the
//      univariate f, written back without dense work (append_line); three terms not on a line
//      are irreducible (Capelli's criterion after a monomial change of variables);
//   4. a polynomial whose FLINT factorisation is estimated at a few milliseconds goes to FLINT;
//   5. the content with respect to each variable, the gcd of the coefficients taken shortest
//      first, stopping at a constant, each gcd admitted by its estimate (flint_cost.hpp; in one
//      variable checked, gcd_checked.hpp): q = content·(q/content), two coprime pieces, each
//      split in turn;
//   6. a piece primitive with respect to every variable and of degree 1 in one of them is
//      irreducible (a factor free of that variable would divide all its coefficients);
//   7. an image in one variable (the others replaced by small integers) that the checkpointed
//      univariate factoriser finds irreducible proves the piece irreducible;
//   8. a piece in two variables: its squarefree decomposition, and each squarefree piece by the
//      stepped bivariate factoriser (mpoly_factor_bivariate.cpp: an image's factors lifted in
//      the other variable with a checkpoint per power, recombined with one per subset);
//   9. anything else goes to FLINT whole, admitted first by an estimate of its working memory
//      and its time (flint_cost.hpp).
// The pieces of step 5 are coprime (the content is free of the variable, every factor of the
// primitive part holds it), so their factors are distinct and are simply appended.
#include "flint/flint_mpoly.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_int.hpp"
#include "flint/factor_sparse_univariate.hpp"
#include "flint/flint_poly.hpp"
#include "flint/gcd_checked.hpp"
#include "flint/mpoly_factor_bivariate.hpp"
#include "flint/nmod_steps.hpp"

namespace talvoro {

namespace {

// The estimated time of FLINT's factoriser below which it is handed the polynomial whole.
constexpr double kMflDirectSeconds = 2e-3;
// The longest dense image factored to test irreducibility (a few milliseconds at most when it
// is not written densely at all: binomials, cyclotomic pieces).
constexpr std::uint64_t kMflImageDense = std::uint64_t{1} << 16;
// The degree from which a dense image is tested for a repeated factor before it is factored.
constexpr std::uint64_t kMflImageSquarefreeFirst = 4096;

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

// gcd(a, b) for a content. Two polynomials in one variable go through mpoly_gcd_checked, whose
// test modulo a prime settles a coprime pair without a dense copy (x^(10^9) + 1 against x + 1);
// in two or more variables FLINT's gcd is admitted by its estimate (flint_cost.hpp): it works
// densely in the variable of largest span, with a half-gcd of about 300 bytes per coefficient
// of it, and over as many images as the other variables hold points, so (x^(2^24) + 1)·A(x, z)
// against (x^(2^24) + 1)·B(x, z) asks for gigabytes. Nothing after a refusal or a stop (parked);
// FLINT's failure gives nothing and parks nothing.
std::optional<FlintMPoly> mfl_gcd(const FlintMPoly& a, const FlintMPoly& b) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const bool fit = fmpz_mpoly_degrees_fit_si(a.get(), ctx) && fmpz_mpoly_degrees_fit_si(b.get(), ctx);
  std::size_t present = 0;
  if (fit) {
    std::vector<slong> da(static_cast<std::size_t>(ctx->minfo->nvars)), db(da.size());
    fmpz_mpoly_degrees_si(da.data(), a.get(), ctx);
    fmpz_mpoly_degrees_si(db.data(), b.get(), ctx);
    for (std::size_t v = 0; v < da.size(); ++v) present += (da[v] > 0 || db[v] > 0) ? 1 : 0;
  }
  if (!fit || present <= 1) {
    auto g = mpoly_gcd_checked(a, b);
    if (!g) {
      mfl_park(g.error());
      return std::nullopt;
    }
    return std::move(*g);
  }
  const std::optional<FlintCallEstimate> cost = mpoly_gcd_estimate(a.get(), b.get(), ctx);
  if (!cost) return std::nullopt;
  if (auto room = admit_flint_call(*cost); !room) {
    mfl_park(room.error());
    return std::nullopt;
  }
  FlintMPoly g(a.ctx());
  if (!fmpz_mpoly_gcd(g.get(), a.get(), b.get(), ctx)) return std::nullopt;
  return g;
}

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
    std::optional<FlintMPoly> next = mfl_gcd(g, coefficients[i]);
    if (!next) return std::nullopt;
    g = std::move(*next);
  }
  if (mfl_is_constant(g)) fmpz_mpoly_one(g.get(), ctx);
  return g;
}

// Exponent vectors on one line: e_i = k_i·w⁺ + (K − k_i)·w⁻ for a primitive direction w = w⁺ − w⁻
// (w⁺, w⁻ ≥ 0 of disjoint supports) and 0 = min k_i, K = max k_i, once the monomial content is
// divided out. Then q = V^K·f(U/V) for U = x^w⁺, V = x^w⁻ and f(t) = Σ c_i·t^(k_i), f(0) ≠ 0,
// deg f = K; a monomial change of variables that makes U/V one variable (w is primitive, so it
// extends to a unimodular basis) carries the factorisation of f over to q: each irreducible
// factor F of f of degree d gives the irreducible factor V^d·F(U/V).
struct MflLine {
  std::vector<ulong> plus, minus;
  std::vector<ulong> k;  // per term of q
};

std::optional<MflLine> mfl_line(const MflShape& s) {
  const std::size_t n = s.lo.size();
  if (s.exps.size() < 2 || s.present.size() < 2) return std::nullopt;
  const std::vector<ulong>& e0 = s.exps[0];
  std::vector<__int128> w(n);
  ulong g = 0;
  for (std::size_t v = 0; v < n; ++v) {
    w[v] = static_cast<__int128>(s.exps[1][v]) - static_cast<__int128>(e0[v]);
    g = std::gcd(g, static_cast<ulong>(w[v] < 0 ? -w[v] : w[v]));
  }
  if (g == 0) return std::nullopt;
  std::size_t pivot = n;
  for (std::size_t v = 0; v < n; ++v) {
    w[v] /= static_cast<__int128>(g);
    if (pivot == n && w[v] != 0) pivot = v;
  }
  std::vector<__int128> k(s.exps.size());
  __int128 lo = 0;
  for (std::size_t i = 0; i < s.exps.size(); ++i) {
    const __int128 d = static_cast<__int128>(s.exps[i][pivot]) - static_cast<__int128>(e0[pivot]);
    if (d % w[pivot] != 0) return std::nullopt;
    k[i] = d / w[pivot];
    for (std::size_t v = 0; v < n; ++v)
      if (static_cast<__int128>(s.exps[i][v]) - static_cast<__int128>(e0[v]) != k[i] * w[v]) return std::nullopt;
    lo = std::min(lo, k[i]);
  }
  MflLine line;
  line.plus.resize(n);
  line.minus.resize(n);
  for (std::size_t v = 0; v < n; ++v) {
    line.plus[v] = w[v] > 0 ? static_cast<ulong>(w[v]) : 0;
    line.minus[v] = w[v] < 0 ? static_cast<ulong>(-w[v]) : 0;
  }
  __int128 top = 0;
  for (__int128& x : k) {
    x -= lo;
    top = std::max(top, x);
  }
  // The monomial content is divided out, so the line starts at V^K and ends at U^K.
  for (std::size_t i = 0; i < s.exps.size(); ++i)
    for (std::size_t v = 0; v < n; ++v)
      if (static_cast<__int128>(s.exps[i][v]) !=
          k[i] * static_cast<__int128>(line.plus[v]) + (top - k[i]) * static_cast<__int128>(line.minus[v]))
        return std::nullopt;
  for (const __int128 x : k) line.k.push_back(static_cast<ulong>(x));
  return line;
}

// FLINT's gcd of a and b with both cofactors (one call; exact divisions of large polynomials by
// their gcd take far longer: a heap division of 66 795 terms by 33 398 ran 35 s), admitted by
// its estimate (flint_cost.hpp). Nothing at a stop or refusal (parked) or when FLINT fails.
struct MflGcd {
  FlintMPoly g, a_over_g, b_over_g;
};

std::optional<MflGcd> mfl_gcd_cofactors(const FlintMPoly& a, const FlintMPoly& b) {
  if (!mfl_poll()) return std::nullopt;
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  if (!fmpz_mpoly_degrees_fit_si(a.get(), ctx) || !fmpz_mpoly_degrees_fit_si(b.get(), ctx)) return std::nullopt;
  const std::optional<FlintCallEstimate> cost = mpoly_gcd_cofactors_estimate(a.get(), b.get(), ctx);
  if (!cost) return std::nullopt;
  if (auto room = admit_flint_call(*cost); !room) {
    mfl_park(room.error());
    return std::nullopt;
  }
  MflGcd out{FlintMPoly(a.ctx()), FlintMPoly(a.ctx()), FlintMPoly(a.ctx())};
  if (!fmpz_mpoly_gcd_cofactors(out.g.get(), out.a_over_g.get(), out.b_over_g.get(), a.get(), b.get(), ctx))
    return std::nullopt;
  return out;
}

// Yun's squarefree decomposition of q (primitive with respect to `main`, positive leading
// coefficient) by derivatives in `main`: pieces a_1, a_2, … with q = ∏ a_i^i, squarefree and
// pairwise coprime, each of positive leading coefficient (FLINT's gcds and cofactors of such
// polynomials keep it). One piece, q itself, when q is squarefree. Nothing at a stop or a
// refusal of a gcd (parked), or when FLINT fails.
std::optional<std::vector<FlintMPoly>> mfl_squarefree(const FlintMPoly& q, std::size_t main) {
  const fmpz_mpoly_ctx_struct* ctx = q.ctx().get();
  const slong var = static_cast<slong>(main);
  const auto derivative = [&](const FlintMPoly& a) {
    FlintMPoly out(q.ctx());
    fmpz_mpoly_derivative(out.get(), a.get(), var, ctx);
    return out;
  };
  std::optional<MflGcd> first = mfl_gcd_cofactors(q, derivative(q));
  if (!first) return std::nullopt;
  std::vector<FlintMPoly> out;
  if (mfl_is_constant(first->g)) {
    out.push_back(q);
    return out;
  }
  FlintMPoly c = std::move(first->a_over_g);
  FlintMPoly d = FlintMPoly::sub(first->b_over_g, derivative(c));
  while (!mfl_is_constant(c)) {
    std::optional<MflGcd> step = mfl_gcd_cofactors(c, d);
    if (!step) return std::nullopt;
    c = std::move(step->a_over_g);
    d = FlintMPoly::sub(step->b_over_g, derivative(c));
    out.push_back(std::move(step->g));
  }
  return out;
}

// The images tried, in order: (main variable, seed of the point).
std::vector<std::pair<std::size_t, slong>> mfl_image_choices(const std::vector<std::size_t>& mains) {
  std::vector<std::pair<std::size_t, slong>> out;
  for (slong seed : {1, 2})
    for (std::size_t main : mains) out.emplace_back(main, seed);
  return out;
}

// After a step that answered nothing: true when nothing is parked, or when what is parked is a
// refusal by an estimate (of time, of memory) rather than a stop, which is then dropped.
bool mfl_drop_refusal() {
  std::optional<BudgetError>& slot = pending_budget_error_slot();
  if (!slot) return true;
  const BudgetError::Variant& v = slot->value();
  const bool estimate = (std::holds_alternative<BudgetError::WallClock>(v) &&
                         std::get<BudgetError::WallClock>(v).estimated.count() > 0) ||
                        std::holds_alternative<BudgetError::ResultTooLarge>(v) ||
                        std::holds_alternative<BudgetError::Memory>(v) ||
                        std::holds_alternative<BudgetError::AddressSpace>(v);
  if (!estimate) return false;
  slot.reset();
  return true;
}

// The image of q with every present variable but `main` replaced by a small integer, as the
// terms of a polynomial in `main`; nothing when the leading coefficient in `main` vanishes there
// (the degree would drop) or the evaluation is refused (parked).
std::optional<std::vector<SparseUnivariateTerm>> mfl_image(const FlintMPoly& q, const MflShape& s, std::size_t main,
                                                           slong seed) {
  // The image's coefficients have at most the input's bits, plus log2 of the number of terms,
  // plus deg_w·log2|α_w| for each variable replaced.
  std::vector<slong> point(s.lo.size(), 0);
  double bits = static_cast<double>(FLINT_ABS(fmpz_mpoly_max_bits(q.get()))) + std::log2(static_cast<double>(s.exps.size()) + 1.0);
  slong next = seed;
  for (std::size_t v : s.present) {
    if (v == main) continue;
    point[v] = next;
    next = next > 0 ? -next - 1 : -next + 1;
    bits += static_cast<double>(s.hi[v]) * std::log2(static_cast<double>(FLINT_ABS(point[v])));
  }
  // An image of coefficients beyond 2^16 bits is not worth its cost: no test.
  if (bits > 65536.0) return std::nullopt;
  const double bytes = static_cast<double>(s.exps.size()) * (bits / 8.0 + 16.0);
  if (bytes >= 1048576.0) {
    if (auto room = check_allocation(bytes >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes)); !room) {
      mfl_park(room.error());
      return std::nullopt;
    }
    // The evaluation below polls every 256 terms: the estimate only spares what cannot end near
    // the limit.
    const auto estimate = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(4e-9 * static_cast<double>(s.exps.size()) * (bits / 64.0 + 1.0) * 4.0, 3e9)));
    if (auto time = check_polled_estimate(estimate); !time) {
      mfl_park(BudgetError(time.error()));
      return std::nullopt;
    }
  }
  // Σ c_i·α^(e_i) term by term, collected by the exponent of `main`.
  std::vector<std::pair<ulong, std::size_t>> order;
  for (std::size_t i = 0; i < s.exps.size(); ++i) order.emplace_back(s.exps[i][main], i);
  std::sort(order.begin(), order.end());
  std::vector<SparseUnivariateTerm> out;
  FlintInt power, term;
  for (std::size_t j = 0; j < order.size(); ++j) {
    if (j % 256 == 0 && !mfl_poll()) return std::nullopt;
    const std::size_t i = order[j].second;
    fmpz_set(term.get(), q.get()->coeffs + i);
    for (std::size_t v : s.present) {
      if (v == main || s.exps[i][v] == 0) continue;
      fmpz_set_si(power.get(), point[v]);
      fmpz_pow_ui(power.get(), power.get(), s.exps[i][v]);
      fmpz_mul(term.get(), term.get(), power.get());
    }
    if (out.empty() || out.back().exponent != order[j].first) out.push_back({order[j].first, {}});
    fmpz_add(out.back().coefficient.get(), out.back().coefficient.get(), term.get());
  }
  if (out.empty() || out.back().exponent != s.hi[main] || fmpz_is_zero(out.back().coefficient.get())) return std::nullopt;
  return out;
}

// Whether the image (written densely, its terms in ascending order of exponent) has a repeated
// factor modulo a word prime that divides none of its leading coefficient: the gcd with its
// derivative there, one half-gcd admitted by the dense estimate of one prime's gcd
// (2.5·10⁻⁶ s per coefficient). Over the integers the image may still be squarefree (the prime
// divides its discriminant); the caller then only tries Yun's steps in vain. Nothing after a
// refusal or a stop (parked).
std::optional<bool> mfl_image_repeated(const std::vector<SparseUnivariateTerm>& image) {
  const double length = static_cast<double>(image.back().exponent) + 1.0;
  if (auto time = admit_reference_seconds(2.5e-6 * length); !time) {
    mfl_park(BudgetError(time.error()));
    return std::nullopt;
  }
  ulong p = UWORD(1) << 62;
  do {
    p = n_nextprime(p, 1);
  } while (fmpz_fdiv_ui(image.back().coefficient.get(), p) == 0);
  NmodPoly f(p), d(p), g(p);
  for (const SparseUnivariateTerm& t : image)
    nmod_poly_set_coeff_ui(f.p, static_cast<slong>(t.exponent), fmpz_fdiv_ui(t.coefficient.get(), p));
  nmod_poly_derivative(d.p, f.p);
  nmod_poly_gcd(g.p, f.p, d.p);
  return nmod_poly_degree(g.p) > 0;
}

}  // namespace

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
  // 3. Exponents on a line (binomials, homogeneous polynomials in two variables, ...).
  if (std::optional<MflLine> line = mfl_line(s)) return append_line(q, line->k, line->plus, line->minus, mult);
  //    Three terms not on a line: irreducible. A unimodular change of the exponents (an
  //    automorphism of the Laurent polynomials) makes them 0, (k, 0, …) and (m, n, 0, …) with
  //    k, n ≥ 1, so q is A·t^n + B with A = c₂·s^m a unit and B = c₀ + c₁·s^k, whose roots are
  //    simple and non-zero; −B/A is then neither a p-th power in Q(s) nor −4·w^4, so Capelli's
  //    criterion makes q irreducible over Q(s), and Gauss's lemma (q is primitive in t, A being
  //    a unit) over the Laurent polynomials. q has no monomial factor and content 1.
  if (s.exps.size() == 3) {
    append(q, mult);
    return true;
  }
  // 4. Small enough for FLINT whole: a few milliseconds even at the upper estimate.
  {
    const std::optional<FlintCallEstimate> cost = mpoly_factor_estimate(q.get(), ctx, 0);
    if (!cost) return false;
    if (cost->seconds * cost->spread < kMflDirectSeconds) return append_flint(q, mult);
  }
  // 5. The content with respect to each variable.
  for (std::size_t v : s.present) {
    std::optional<FlintMPoly> c = mfl_content(q, v);
    if (!c) return false;
    if (mfl_is_constant(*c)) continue;
    FlintMPoly rest(ctx_);
    if (!fmpz_mpoly_divides(rest.get(), q.get(), c->get(), ctx)) return false;
    return factor_large(*c, mult) && factor_large(rest, mult);
  }
  // 6. Primitive and linear in some variable: irreducible.
  for (std::size_t v : s.present) {
    if (s.hi[v] == 1) {
      append(q, mult);
      return true;
    }
  }
  // 7. An irreducible image: q is primitive with respect to every variable, so a factorisation
  //    q = A·B has both factors of positive degree in `main`, and so do their images where the
  //    leading coefficient in `main` does not vanish; an irreducible image proves q irreducible.
  //    The images are factored with checkpoints; the variables of largest degree are tried first.
  std::vector<std::size_t> mains = s.present;
  std::stable_sort(mains.begin(), mains.end(), [&](std::size_t a, std::size_t b) { return s.hi[a] > s.hi[b]; });
  if (mains.size() > 2) mains.resize(2);
  //    The point 1 first (its image has the coefficients' size: x^(2N) + y^(2M) + 1 gives
  //    x^(2N) + 2, irreducible by Capelli's criterion), then 2. An image refused by an estimate
  //    is only a test not made; a stop ends the factorisation.
  std::uint64_t least_factors = 0;  // of the images factored (the estimate of FLINT's call reads it)
  std::optional<BivariateImage> kept_image;  // for step 8
  // Where q may have a repeated factor: its squarefree decomposition (Yun's, with checked gcds)
  // into coprime squarefree pieces, each factored in turn. Done (with the factorisation's
  // verdict) when it split q; Next when it was refused and the next image is tried; On when q is
  // squarefree and this image goes on.
  enum class Pieces { Done, Failed, Next, On };
  const auto by_pieces = [&](std::size_t main) {
    std::optional<std::vector<FlintMPoly>> pieces = mfl_squarefree(q, main);
    if (!pieces) return mfl_drop_refusal() ? Pieces::Next : Pieces::Failed;
    if (pieces->size() <= 1) return Pieces::On;
    for (std::size_t i = 0; i < pieces->size(); ++i)
      if (!mfl_is_constant((*pieces)[i]) && !factor_large((*pieces)[i], mult * (i + 1))) return Pieces::Failed;
    return Pieces::Done;
  };
  for (const auto& [main, seed] : mfl_image_choices(mains)) {
    std::optional<std::vector<SparseUnivariateTerm>> image = mfl_image(q, s, main, seed);
    if (!image) {
      if (!mfl_drop_refusal()) return false;
      continue;
    }
    // A long dense image with a repeated factor is not factored (a degree of 56 001 took
    // minutes of distinct-degree splitting): q may have a repeated factor, and Yun's steps on q
    // come first.
    if (image->size() > 3 && image->back().exponent >= kMflImageSquarefreeFirst &&
        image->back().exponent < kMflImageDense) {
      const std::optional<bool> repeated = mfl_image_repeated(*image);
      if (!repeated) {
        if (!mfl_drop_refusal()) return false;
      } else if (*repeated) {
        const Pieces r = by_pieces(main);
        if (r == Pieces::Done || r == Pieces::Failed) return r == Pieces::Done;
        if (r == Pieces::Next) continue;
      }
    }
    std::optional<SparseUnivariateFactorization> split = factor_sparse_univariate(std::move(*image), kMflImageDense);
    if (!split) {
      if (!mfl_drop_refusal()) return false;
      continue;
    }
    if (split->k == 0 && split->factors.size() == 1 && split->factors[0].multiplicity == 1) {
      append(q, mult);
      return true;
    }
    std::uint64_t count = split->k;
    for (const SparseUnivariateFactor& f : split->factors) count += f.multiplicity;
    if (least_factors == 0 || count < least_factors) least_factors = count;
    // A repeated factor of the image: q may have one.
    const bool repeated = split->k > 1 || std::any_of(split->factors.begin(), split->factors.end(),
                                                      [](const SparseUnivariateFactor& f) { return f.multiplicity > 1; });
    // In two variables a squarefree image in the main variable of step 8 is kept for its lifting,
    // the one of fewest factors (the recombination tries subsets of them).
    if (s.present.size() == 2 && main == mains[0] && !repeated && (!kept_image || count < kept_image->factors.size())) {
      BivariateImage kept;
      kept.alpha = seed;
      if (split->k == 1) {
        kept.factors.emplace_back();
        fmpz_poly_set_coeff_ui(kept.factors.back().get(), 1, 1);
      }
      for (const SparseUnivariateFactor& f : split->factors) {
        kept.factors.emplace_back();
        const fmpz_poly_struct* base = f.base.get();
        for (slong i = base->length; i-- > 0;)
          fmpz_poly_set_coeff_fmpz(kept.factors.back().get(), i * static_cast<slong>(f.stride), base->coeffs + i);
      }
      kept_image = std::move(kept);
    }
    if (repeated) {
      const Pieces r = by_pieces(main);
      if (r == Pieces::Done || r == Pieces::Failed) return r == Pieces::Done;
      if (r == Pieces::Next) continue;
    }
  }
  // 8. Two variables: the squarefree decomposition, then the stepped bivariate factoriser
  //    (mpoly_factor_bivariate.hpp) on each piece, the variable of larger degree main. Where
  //    either is refused by an estimate, or no point for the image is found, FLINT below.
  if (s.present.size() == 2) {
    const std::size_t vx = mains[0], vy = s.present[0] == vx ? s.present[1] : s.present[0];
    const Pieces r = by_pieces(vx);
    if (r == Pieces::Done || r == Pieces::Failed) return r == Pieces::Done;
    if (r == Pieces::On) {
      std::optional<std::vector<FlintMPoly>> factors = factor_bivariate_stepped(q, vx, vy, kept_image ? &*kept_image : nullptr);
      if (factors && !factors->empty()) {
        for (const FlintMPoly& f : *factors) append(f, mult);
        return true;
      }
      if (!factors && !mfl_drop_refusal()) return false;
    }
  }
  // 9. FLINT, admitted by its working memory and its time (flint_cost.hpp).
  const std::optional<FlintCallEstimate> cost = mpoly_factor_estimate(q.get(), ctx, least_factors);
  if (!cost) return false;
  if (auto room = admit_flint_call(*cost); !room) return mfl_park(room.error());
  return append_flint(q, mult);
}

bool FlintMPolyFactor::append_line(const FlintMPoly& q, const std::vector<ulong>& k, const std::vector<ulong>& plus,
                                    const std::vector<ulong>& minus, ulong mult) {
  const fmpz_mpoly_ctx_struct* ctx = ctx_.get();
  // f(t) = Σ c_i·t^(k_i), term i of q (FLINT's order, as the shape read them).
  std::vector<SparseUnivariateTerm> f;
  f.reserve(k.size());
  for (std::size_t i = 0; i < k.size(); ++i) {
    f.push_back({k[i], {}});
    fmpz_set(f.back().coefficient.get(), q.get()->coeffs + i);
  }
  std::optional<SparseUnivariateFactorization> split = factor_sparse_univariate(std::move(f));
  if (!split) return false;
  scale_constant(split->content.get(), mult);
  std::vector<ulong> e(plus.size());
  for (const SparseUnivariateFactor& factor : split->factors) {
    if (!mfl_poll()) return false;
    // F(t) = Ψ(t^s) of degree d gives V^d·F(U/V): coefficient ψ_j at U^(j·s)·V^(d − j·s).
    const fmpz_poly_struct* base = factor.base.get();
    const ulong d = static_cast<ulong>(base->length - 1) * factor.stride;
    FlintMPoly F(ctx_);
    for (slong j = 0; j < base->length; ++j) {
      if (fmpz_is_zero(base->coeffs + j)) continue;
      const ulong up = static_cast<ulong>(j) * factor.stride;
      for (std::size_t v = 0; v < e.size(); ++v) e[v] = up * plus[v] + (d - up) * minus[v];
      fmpz_mpoly_push_term_fmpz_ui(F.get(), base->coeffs + j, e.data(), ctx);
    }
    fmpz_mpoly_sort_terms(F.get(), ctx);
    const ulong exponent = factor.multiplicity * mult;
    if (fmpz_sgn(F.get()->coeffs) < 0) {
      fmpz_mpoly_neg(F.get(), F.get(), ctx);
      if (exponent % 2 == 1) fmpz_neg(f_->constant, f_->constant);
    }
    append(F, exponent);
  }
  return true;
}

}  // namespace talvoro
