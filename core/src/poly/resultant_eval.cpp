// The resultant of two multivariate integer polynomials by evaluation, interpolation and
// Chinese remaindering, with a checkpoint per prime and per run of points.
//
// Let p and q have degrees n and d ≥ 1 in x and let v_1 … v_m be the other variables. Res_x(p, q)
// has degree at most D_i = n·deg_{v_i} q + d·deg_{v_i} p in v_i (each term of the Sylvester
// determinant takes d entries from the rows of p and n from those of q). The Kronecker
// substitution v_i → t^{S_i}, S_1 = 1, S_{i+1} = S_i·(D_i + 1), is a ring homomorphism that keeps
// the degrees in x (the leading coefficients in x stay non-zero: it is injective on polynomials
// of degree at most D_i in each v_i, and deg_{v_i} lc ≤ D_i), so the resultant of the images is
// the image of the resultant, a polynomial in t of degree at most T = Σ D_i·S_i from which the
// exponents in the v_i are read back digit by digit. Modulo a word prime ℓ the image is found
// from its values at T + 1 points where neither leading coefficient vanishes (the resultant of
// the specialised polynomials is then the specialised resultant), by interpolation; the primes
// are combined until their product passes twice the bound ‖p‖₁^d·‖q‖₁^n on the absolute values
// of the coefficients (the Sylvester determinant as a sum over permutations of products of
// entries, each row of p's entries summing in 1-norm to ‖p‖₁, and likewise for q).
//
// Every step is a FLINT call on word-size data, so the budget and cancellation are polled
// between them; the cost is known before the first prime (resultant_by_evaluation_cost).
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <flint/fmpz_poly.h>
#include <flint/nmod.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "poly/resultant_eval.hpp"

namespace talvoro {

namespace {

// Degrees, packing and bounds of one resultant; see the file comment.
struct ResEvalPlan {
  std::size_t var = 0;                   // position of x
  std::uint64_t deg_p = 0, deg_q = 0;    // n and d
  std::vector<std::uint64_t> stride;     // S_i for every position (0 at x)
  std::vector<std::uint64_t> bound;      // D_i + 1 for every position (1 at x)
  std::uint64_t points = 0;              // T + 1
  std::uint64_t bits = 0;                // of the coefficient bound
  std::uint64_t primes = 0;              // needed at about 62 bits each
};

constexpr std::uint64_t kResEvalMaxPoints = std::uint64_t{1} << 26;

std::uint64_t reseval_norm1_bits(const MultiPolyTerms& t) {
  BigInt sum, a;
  for (const auto& [e, c] : t) {
    c.to_mpz(a.get());
    mpz_abs(a.get(), a.get());
    mpz_add(sum.get(), sum.get(), a.get());
  }
  return mpz_sizeinbase(sum.get(), 2);
}

std::optional<ResEvalPlan> reseval_plan(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  const std::size_t nv = p.vars.size();
  std::vector<std::uint64_t> dp(nv, 0), dq(nv, 0);
  for (const auto& [e, c] : p.terms)
    for (std::size_t i = 0; i < e.size(); ++i) dp[i] = std::max<std::uint64_t>(dp[i], e[i]);
  for (const auto& [e, c] : q.terms)
    for (std::size_t i = 0; i < e.size(); ++i) dq[i] = std::max<std::uint64_t>(dq[i], e[i]);
  ResEvalPlan plan;
  plan.var = var;
  plan.deg_p = dp[var];
  plan.deg_q = dq[var];
  if (plan.deg_p == 0 || plan.deg_q == 0) return std::nullopt;
  plan.stride.assign(nv, 0);
  plan.bound.assign(nv, 1);
  unsigned __int128 s = 1;
  for (std::size_t i = 0; i < nv; ++i) {
    if (i == var) continue;
    const unsigned __int128 di = static_cast<unsigned __int128>(plan.deg_p) * dq[i] +
                                 static_cast<unsigned __int128>(plan.deg_q) * dp[i];
    plan.stride[i] = static_cast<std::uint64_t>(s);
    plan.bound[i] = static_cast<std::uint64_t>(di + 1);
    s *= di + 1;
    if (s > kResEvalMaxPoints) return std::nullopt;
  }
  plan.points = static_cast<std::uint64_t>(s);
  const double bits = static_cast<double>(plan.deg_q) * static_cast<double>(reseval_norm1_bits(p.terms)) +
                      static_cast<double>(plan.deg_p) * static_cast<double>(reseval_norm1_bits(q.terms)) + 2.0;
  if (bits > 1e12) return std::nullopt;
  plan.bits = static_cast<std::uint64_t>(bits);
  plan.primes = plan.bits / 61 + 1;
  return plan;
}

// The coefficients in x of p after the Kronecker substitution, reduced modulo ℓ: entry i is the
// polynomial in t that multiplies x^i.
void reseval_reduce(const MultiPoly& p, const ResEvalPlan& plan, std::uint64_t deg, ulong ell,
                    std::vector<std::unique_ptr<ResultantNmodPoly>>& out) {
  out.clear();
  for (std::uint64_t i = 0; i <= deg; ++i) out.push_back(std::make_unique<ResultantNmodPoly>(ell));
  nmod_t mod;
  nmod_init(&mod, ell);
  for (const auto& [e, c] : p.terms) {
    std::uint64_t xe = 0, te = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (i == plan.var) xe = e[i];
      else te += static_cast<std::uint64_t>(e[i]) * plan.stride[i];
    }
    ulong r;
    if (c.is_small()) {
      const std::int64_t v = c.small_value();
      r = v >= 0 ? n_mod2_preinv(static_cast<ulong>(v), mod.n, mod.ninv)
                 : nmod_neg(n_mod2_preinv(static_cast<ulong>(-(v + 1)) + 1, mod.n, mod.ninv), mod);
    } else {
      r = mpz_fdiv_ui(c.big_value(), ell);
    }
    nmod_poly_struct* slot = out[xe]->get();
    const ulong old = nmod_poly_get_coeff_ui(slot, static_cast<slong>(te));
    nmod_poly_set_coeff_ui(slot, static_cast<slong>(te), nmod_add(old, r, mod));
  }
}

// The values at the points `xs` of the coefficients `c` (entry i multiplies x^i) that hold
// other variables, point by point: `columns` lists those coefficients, and entry
// j·columns.size() + c of `out` is the value of coefficient columns[c] at point j. The others
// are constants, the same at every point, and are not stored. False after a stop (parked).
bool reseval_values(const std::vector<std::unique_ptr<ResultantNmodPoly>>& c, const std::vector<ulong>& xs,
                    const std::vector<std::size_t>& columns, std::vector<ulong>& out) {
  const std::size_t width = columns.size(), npts = xs.size();
  out.assign(width * npts, 0);
  std::vector<ulong> column(npts);
  for (std::size_t k = 0; k < width; ++k) {
    if (!checkpoint_or_park()) return false;
    nmod_poly_evaluate_nmod_vec(column.data(), c[columns[k]]->get(), xs.data(), static_cast<slong>(npts));
    for (std::size_t j = 0; j < npts; ++j) out[j * width + k] = column[j];
  }
  return true;
}

// The positions of the coefficients of p (after the Kronecker substitution) that hold other
// variables: those with a term whose exponent in t is not 0.
std::vector<std::size_t> reseval_columns(const MultiPoly& p, const ResEvalPlan& plan) {
  std::vector<bool> varying;
  for (const auto& [e, c] : p.terms) {
    std::uint64_t xe = 0;
    bool other = false;
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (i == plan.var) xe = e[i];
      else other = other || e[i] != 0;
    }
    if (varying.size() <= xe) varying.resize(xe + 1, false);
    if (other) varying[xe] = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < varying.size(); ++i)
    if (varying[i]) out.push_back(i);
  return out;
}

// The polynomial with the constants `base` (entry i multiplies x^i) where the coefficient does
// not vary, and the values of row j of `values` at the positions `columns`.
void reseval_set_row(nmod_poly_struct* a, const std::vector<ulong>& base, const std::vector<std::size_t>& columns,
                     const std::vector<ulong>& values, std::uint64_t j) {
  const std::size_t width = base.size();
  nmod_poly_fit_length(a, static_cast<slong>(width));
  std::copy(base.begin(), base.end(), a->coeffs);
  const std::size_t w = columns.size();
  for (std::size_t k = 0; k < w; ++k) a->coeffs[columns[k]] = values[j * w + k];
  _nmod_poly_set_length(a, static_cast<slong>(width));
  _nmod_poly_normalise(a);
}

// Bytes held at the peak of one prime: the stored values (one word per varying coefficient
// and point), the points, their values and the candidates' leading coefficients, FLINT's
// subproduct tree for the multipoint evaluations and the interpolation (about log2 of the
// number of points words per point), and the combination so far with its copy in the Chinese
// remaindering (the coefficient bound in words, twice).
double reseval_bytes(const ResEvalPlan& plan, std::size_t varying) {
  const double npts = static_cast<double>(plan.points);
  const double words = static_cast<double>(varying) + 6.0 + std::log2(npts + 2.0) + 2.0 +
                       2.0 * (static_cast<double>(plan.bits) / 64.0 + 2.0);
  return 8.0 * npts * words;
}

}  // namespace

std::optional<double> resultant_by_evaluation_cost(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  const std::optional<ResEvalPlan> plan = reseval_plan(p, q, var);
  if (!plan) return std::nullopt;
  // Nanoseconds on a current core, counted high (measured: 5.5 to 8 ns per n·d unit and point,
  // all included). A resultant of degrees n and d modulo a word prime by Euclid's algorithm,
  // about 8 ns per n·d (less for large degrees where FLINT takes the half-gcd), and the copy of
  // the n + d + 2 values at the point; the values of the coefficients in x that hold other
  // variables at every point, by Horner's rule for short ones and the subproduct tree for long
  // ones (a few ns per point and level); the interpolation; and the Chinese remaindering of
  // T + 1 coefficients growing by one word per prime.
  const double n = static_cast<double>(plan->deg_p), d = static_cast<double>(plan->deg_q);
  const double pts = static_cast<double>(plan->points);
  const double levels = std::log2(pts + 2.0);
  const double per_resultant = 8.0 * std::min(n * d, 30.0 * (n + d) * std::pow(std::log2(n + d + 2.0), 2.0));
  double evaluations = 0;
  for (const MultiPoly* m : {&p, &q}) {
    // The degree in t of each coefficient in x (0 for those free of the other variables).
    absl::flat_hash_map<std::uint64_t, std::uint64_t> degree_in_t;
    for (const auto& [e, c] : m->terms) {
      std::uint64_t xe = 0, te = 0;
      for (std::size_t i = 0; i < e.size(); ++i) {
        if (i == var) xe = e[i];
        else te += static_cast<std::uint64_t>(e[i]) * plan->stride[i];
      }
      std::uint64_t& slot = degree_in_t[xe];
      slot = std::max(slot, te);
    }
    for (const auto& [xe, te] : degree_in_t)
      if (te > 0) evaluations += std::min(static_cast<double>(te) + 1.0, 3.0 * levels * levels);
  }
  const double per_prime = pts * (per_resultant + 2.0 * (n + d + 2.0) + evaluations + 10.0 * levels * levels);
  const double primes = static_cast<double>(plan->primes);
  return primes * per_prime + 1.5 * pts * primes * primes;
}

std::optional<RawTermMap> resultant_by_evaluation(const MultiPoly& p, const MultiPoly& q, std::size_t var) {
  const std::optional<ResEvalPlan> plan = reseval_plan(p, q, var);
  if (!plan) return std::nullopt;
  const std::uint64_t npts = plan->points;
  const std::vector<std::size_t> pcols = reseval_columns(p, *plan), qcols = reseval_columns(q, *plan);
  const double bytes = reseval_bytes(*plan, pcols.size() + qcols.size());
  if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(bytes, 1.8e19))); !room) {
    pending_budget_error_slot() = room.error();
    return std::nullopt;
  }
  FlintPoly acc;  // the combination so far, symmetric residues
  FlintInt modulus;
  fmpz_one(modulus.get());
  std::vector<std::unique_ptr<ResultantNmodPoly>> pc, qc;
  std::vector<ulong> xs, ys, lp, lq;
  std::vector<ulong> pv, qv;
  ulong ell = UWORD(1) << 62;
  while (fmpz_bits(modulus.get()) <= plan->bits) {
    if (!checkpoint_or_park()) return std::nullopt;
    ell = n_nextprime(ell, 1);
    nmod_t mod;
    nmod_init(&mod, ell);
    reseval_reduce(p, *plan, plan->deg_p, ell, pc);
    reseval_reduce(q, *plan, plan->deg_q, ell, qc);
    // A prime that divides a leading coefficient in x entirely is skipped.
    if (nmod_poly_is_zero(pc[plan->deg_p]->get()) || nmod_poly_is_zero(qc[plan->deg_q]->get())) continue;
    // T + 1 points 0, 1, 2, … at which neither leading coefficient vanishes (each has at most T
    // roots), the candidates taken in batches.
    xs.clear();
    for (ulong next = 0; xs.size() < npts;) {
      if (!checkpoint_or_park()) return std::nullopt;
      const std::uint64_t batch = npts - xs.size() + 16;
      if (next + batch >= ell) return std::nullopt;
      std::vector<ulong> cand(batch);
      for (std::uint64_t i = 0; i < batch; ++i) cand[i] = next + i;
      next += batch;
      lp.assign(batch, 0);
      lq.assign(batch, 0);
      nmod_poly_evaluate_nmod_vec(lp.data(), pc[plan->deg_p]->get(), cand.data(), static_cast<slong>(batch));
      nmod_poly_evaluate_nmod_vec(lq.data(), qc[plan->deg_q]->get(), cand.data(), static_cast<slong>(batch));
      for (std::uint64_t i = 0; i < batch && xs.size() < npts; ++i)
        if (lp[i] != 0 && lq[i] != 0) xs.push_back(cand[i]);
    }
    // The values at all points of the coefficients that hold other variables, one multipoint
    // evaluation each, stored point by point; the resultant at a point takes them from one row
    // and the constant coefficients from `pbase` and `qbase`.
    if (!reseval_values(pc, xs, pcols, pv) || !reseval_values(qc, xs, qcols, qv)) return std::nullopt;
    std::vector<ulong> pbase(plan->deg_p + 1), qbase(plan->deg_q + 1);
    for (std::size_t i = 0; i < pbase.size(); ++i) pbase[i] = nmod_poly_get_coeff_ui(pc[i]->get(), 0);
    for (std::size_t i = 0; i < qbase.size(); ++i) qbase[i] = nmod_poly_get_coeff_ui(qc[i]->get(), 0);
    ys.assign(npts, 0);
    ResultantNmodPoly a(ell), b(ell);
    // A checkpoint per run of resultants of about a million n·d units.
    const std::uint64_t run = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / (plan->deg_p * plan->deg_q + 1));
    for (std::uint64_t j = 0; j < npts; ++j) {
      if (j % run == 0 && !checkpoint_or_park()) return std::nullopt;
      reseval_set_row(a.get(), pbase, pcols, pv, j);
      reseval_set_row(b.get(), qbase, qcols, qv, j);
      ys[j] = nmod_poly_resultant(a.get(), b.get());
    }
    if (!checkpoint_or_park()) return std::nullopt;
    ResultantNmodPoly image(ell);
    nmod_poly_interpolate_nmod_vec(image.get(), xs.data(), ys.data(), static_cast<slong>(npts));
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_poly_CRT_ui(acc.get(), acc.get(), modulus.get(), image.get(), 1);
    fmpz_mul_ui(modulus.get(), modulus.get(), ell);
  }
  // Back from t to the variables: the exponent of t in mixed radix (D_i + 1).
  RawTermMap out;
  const fmpz_poly_struct* r = acc.get();
  const std::size_t nv = plan->stride.size();
  for (slong k = 0; k < r->length; ++k) {
    if (fmpz_is_zero(r->coeffs + k)) continue;
    if ((k & 4095) == 4095 && !checkpoint_or_park()) return std::nullopt;
    RawExpVec e(nv, 0);
    for (std::size_t i = 0; i < nv; ++i)
      if (i != plan->var) e[i] = (static_cast<std::uint64_t>(k) / plan->stride[i]) % plan->bound[i];
    while (!e.empty() && e.back() == 0) e.pop_back();
    out.insert_or_assign(std::move(e), fmpz_to_integer(r->coeffs + k));
  }
  return out;
}

}  // namespace talvoro
