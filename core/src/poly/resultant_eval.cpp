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
// between them; the cost is known before the first prime (resultant_by_evaluation_cost). Values
// at many points are taken in blocks of points with a checkpoint between blocks, and the
// Chinese remaindering in runs of coefficients. The one call that cannot be split, the
// interpolation through all points, is admitted by its measured time against the wall time
// left, and so is the route as a whole, by the time that its interpolations and resultants at
// the points take at least (bench/resultant_eval_steps_bench.cpp calibrates both).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <flint/fmpz_poly.h>
#include <flint/nmod.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_vec.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_cost.hpp"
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
// False after a stop (parked).
bool reseval_reduce(const MultiPoly& p, const ResEvalPlan& plan, std::uint64_t deg, ulong ell,
                    std::vector<std::unique_ptr<ResultantNmodPoly>>& out) {
  out.clear();
  for (std::uint64_t i = 0; i <= deg; ++i) {
    if ((i & 4095) == 0 && !checkpoint_or_park()) return false;
    out.push_back(std::make_unique<ResultantNmodPoly>(ell));
  }
  nmod_t mod;
  nmod_init(&mod, ell);
  std::uint64_t seen = 0;
  for (const auto& [e, c] : p.terms) {
    if ((++seen & 4095) == 0 && !checkpoint_or_park()) return false;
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
  return true;
}

// Nanoseconds of FLINT's multipoint evaluation and interpolation through the subproduct tree of
// n points, per n·log2(n)² (bench/resultant_eval_steps_bench.cpp: 20 for the interpolation,
// 3 to 14 for the evaluation of a polynomial of length up to n, 18 to 24 when it is longer and
// is first reduced by the tree's root), and of Horner's rule per point and coefficient (1.8).
constexpr double kResEvalTreeNs = 20.0;
constexpr double kResEvalHornerNs = 1.8;

double reseval_tree_ns(double n) {
  const double l = std::log2(n + 2.0);
  return kResEvalTreeNs * n * l * l;
}

// The values of f at the points xs[0 .. n) into ys, in blocks of points with a checkpoint
// between blocks. Below 512 coefficients Horner's rule is cheaper than the subproduct tree
// (1.8 ns per coefficient against 0.5 to 1.2 µs per point for a tree of 4 096 points), and it
// is taken in runs of about a million coefficient steps. Longer polynomials go through FLINT's
// tree in blocks of 4 096 points, or of the power of 2 at least their length (a shorter block
// would reduce the whole polynomial for each block); a block larger than 2^16 points is one
// call of a quarter second or more and is admitted by its time first. False after a stop.
bool reseval_eval_points(ulong* ys, const nmod_poly_struct* f, const ulong* xs, std::uint64_t n) {
  const std::uint64_t len = static_cast<std::uint64_t>(std::max<slong>(f->length, 1));
  if (len <= 512) {
    const std::uint64_t run = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / len);
    for (std::uint64_t at = 0; at < n; at += run) {
      if (!checkpoint_or_park()) return false;
      const std::uint64_t k = std::min(run, n - at);
      if (f->length == 0) std::fill(ys + at, ys + at + k, 0);
      else _nmod_poly_evaluate_nmod_vec_iter(ys + at, f->coeffs, f->length, xs + at, static_cast<slong>(k), f->mod);
    }
    return true;
  }
  std::uint64_t block = 4096;
  while (block < len) block *= 2;
  for (std::uint64_t at = 0; at < n; at += block) {
    const std::uint64_t k = std::min(block, n - at);
    if (k > (std::uint64_t{1} << 16)) {
      const double ns = reseval_tree_ns(static_cast<double>(k)) +
                        kResEvalTreeNs * static_cast<double>(len) * std::log2(static_cast<double>(len));
      if (auto time = admit_reference_seconds(ns * 1e-9); !time) {
        pending_budget_error_slot() = BudgetError(time.error());
        return false;
      }
    } else if (!checkpoint_or_park()) {
      return false;
    }
    _nmod_poly_evaluate_nmod_vec_fast(ys + at, f->coeffs, f->length, xs + at, static_cast<slong>(k), f->mod);
  }
  return true;
}

// The values at the points `xs` of the coefficients `c` (entry i multiplies x^i) that hold
// other variables: `columns` lists those coefficients, and entries k·xs.size() .. (k + 1)·xs.size()
// of `out` are the values of coefficient columns[k] at the points. The others are constants,
// the same at every point, and are not stored. The storage is not cleared first: every entry
// is written by the evaluation of its column, and a clearing pass over all of it would be one
// more loop over points × columns without a checkpoint. False after a stop (parked).
bool reseval_values(const std::vector<std::unique_ptr<ResultantNmodPoly>>& c, const std::vector<ulong>& xs,
                    const std::vector<std::size_t>& columns, std::unique_ptr<ulong[]>& out) {
  const std::size_t width = columns.size(), npts = xs.size();
  out.reset(width * npts == 0 ? nullptr : new ulong[width * npts]);
  for (std::size_t k = 0; k < width; ++k)
    if (!reseval_eval_points(out.get() + k * npts, c[columns[k]]->get(), xs.data(), npts)) return false;
  return true;
}

// Work between two checkpoints of the stepped subproduct tree: about a millisecond of FLINT's
// products and remainders of word polynomials, counted in coefficients of the operands.
constexpr std::uint64_t kResEvalTreePace = std::uint64_t{1} << 15;

// A checkpoint after about kResEvalTreePace units of work; false after a stop (parked).
struct ResEvalPace {
  std::uint64_t since = 0;
  bool step(std::uint64_t work) {
    since += work;
    if (since < kResEvalTreePace) return true;
    since = 0;
    return checkpoint_or_park();
  }
};

// An owned subproduct tree of `len` points (FLINT's layout: level i holds the products of 2^i
// consecutive linear factors x − a, each stored in 2^i + 1 words).
class ResEvalTree {
 public:
  explicit ResEvalTree(slong len) : len_(len), tree_(_nmod_poly_tree_alloc(len)) {}
  ~ResEvalTree() { _nmod_poly_tree_free(tree_, len_); }
  ResEvalTree(const ResEvalTree&) = delete;
  ResEvalTree& operator=(const ResEvalTree&) = delete;
  nn_ptr* get() noexcept { return tree_; }

 private:
  slong len_;
  nn_ptr* tree_;
};

// An owned vector of words.
struct ResEvalVec {
  explicit ResEvalVec(slong n) : v(_nmod_vec_init(std::max<slong>(n, 1))) {}
  ~ResEvalVec() { _nmod_vec_clear(v); }
  ResEvalVec(const ResEvalVec&) = delete;
  ResEvalVec& operator=(const ResEvalVec&) = delete;
  nn_ptr v;
};

// The subproduct tree of the points, level by level as _nmod_poly_tree_build forms it, with a
// checkpoint after every run of products. False after a stop.
bool reseval_tree_build(nn_ptr* tree, nn_srcptr roots, slong len, nmod_t mod, ResEvalPace& pace) {
  if (len == 0) return true;
  const slong height = FLINT_CLOG2(len);
  for (slong i = 0; i < len; ++i) {
    if ((i & 4095) == 4095 && !pace.step(4096)) return false;
    tree[0][2 * i + 1] = 1;
    tree[0][2 * i] = nmod_neg(roots[i], mod);
  }
  // Level 1: (x − a)(x − b) = x² − (a + b)·x + a·b.
  if (height > 1) {
    nn_ptr pa = tree[1];
    for (slong i = 0; i < len / 2; ++i) {
      if ((i & 4095) == 4095 && !pace.step(8192)) return false;
      const ulong a = roots[2 * i], b = roots[2 * i + 1];
      pa[3 * i] = nmod_mul(a, b, mod);
      pa[3 * i + 1] = nmod_neg(nmod_add(a, b, mod), mod);
      pa[3 * i + 2] = 1;
    }
    if (len & 1) {
      pa[3 * (len / 2)] = nmod_neg(roots[len - 1], mod);
      pa[3 * (len / 2) + 1] = 1;
    }
  }
  for (slong i = 1; i < height - 1; ++i) {
    slong left = len;
    const slong pow = WORD(1) << i;
    nn_ptr pa = tree[i];
    nn_ptr pb = tree[i + 1];
    while (left >= 2 * pow) {
      if (!pace.step(static_cast<std::uint64_t>(2 * pow) * static_cast<std::uint64_t>(i + 1))) return false;
      _nmod_poly_mul(pb, pa, pow + 1, pa + pow + 1, pow + 1, mod);
      left -= 2 * pow;
      pa += 2 * pow + 2;
      pb += 2 * pow + 1;
    }
    if (left > pow) _nmod_poly_mul(pb, pa, pow + 1, pa + pow + 1, left - pow + 1, mod);
    else if (left > 0) _nmod_vec_set(pb, pa, left + 1);
  }
  return true;
}

// The values at the tree's len points of the polynomial {poly, plen} (2 ≤ len, 2 ≤ plen): the
// remainders down the tree as _nmod_poly_evaluate_nmod_vec_fast_precomp takes them, a
// checkpoint after every run of remainders. False after a stop.
bool reseval_tree_evaluate(nn_ptr vs, nn_srcptr poly, slong plen, const nn_ptr* tree, slong len, nmod_t mod,
                           ResEvalPace& pace) {
  ResEvalVec tv(len), uv(len);
  nn_ptr t = tv.v, u = uv.v;
  slong height = FLINT_BIT_COUNT(plen - 1) - 1;
  const slong tree_height = FLINT_CLOG2(len);
  while (height >= tree_height) --height;
  slong pow = WORD(1) << height;
  for (slong i = 0, j = 0; i < len; i += pow, j += pow + 1) {
    if (!pace.step(static_cast<std::uint64_t>(plen) * static_cast<std::uint64_t>(height + 1))) return false;
    const slong tlen = (i + pow) <= len ? pow : len % pow;
    _nmod_poly_rem(t + i, poly, plen, tree[height] + j, tlen + 1, mod);
  }
  for (slong i = height - 1; i >= 0; --i) {
    pow = WORD(1) << i;
    slong left = len;
    nn_srcptr pa = tree[i];
    nn_srcptr pb = t;
    nn_ptr pc = u;
    while (left >= 2 * pow) {
      if (!pace.step(static_cast<std::uint64_t>(4 * pow) * static_cast<std::uint64_t>(i + 1))) return false;
      if (pow == 1) {
        pc[0] = nmod_sub(pb[0], nmod_mul(pb[1], pa[0], mod), mod);
        pc[1] = nmod_sub(pb[0], nmod_mul(pb[1], pa[2], mod), mod);
      } else {
        _nmod_poly_rem(pc, pb, 2 * pow, pa, pow + 1, mod);
        _nmod_poly_rem(pc + pow, pb, 2 * pow, pa + pow + 1, pow + 1, mod);
      }
      pa += 2 * pow + 2;
      pb += 2 * pow;
      pc += 2 * pow;
      left -= 2 * pow;
    }
    if (left > pow) {
      _nmod_poly_rem(pc, pb, left, pa, pow + 1, mod);
      _nmod_poly_rem(pc + pow, pb, left, pa + pow + 1, left - pow + 1, mod);
    } else if (left > 0) {
      _nmod_vec_set(pc, pb, left);
    }
    std::swap(t, u);
  }
  _nmod_vec_set(vs, t, len);
  return true;
}

}  // namespace

bool reseval_interpolate(nmod_poly_struct* out, const ulong* xs, const ulong* ys, slong len) {
  if (len < 16) {
    nmod_poly_interpolate_nmod_vec(out, xs, ys, len);
    return true;
  }
  const nmod_t mod = out->mod;
  ResEvalPace pace;
  ResEvalTree tree(len);
  nn_ptr* tr = tree.get();
  if (!reseval_tree_build(tr, xs, len, mod, pace)) return false;
  // The weights 1/P'(x_i) of P = ∏ (x − x_i): the root of the tree as one product of its two
  // halves, its derivative evaluated at the points down the tree, and the inverses.
  ResEvalVec w(len);
  {
    ResEvalVec root(len + 1);
    const slong height = FLINT_CLOG2(len);
    const slong half = WORD(1) << (height - 1);
    if (!pace.step(static_cast<std::uint64_t>(len) * static_cast<std::uint64_t>(height))) return false;
    _nmod_poly_mul(root.v, tr[height - 1], half + 1, tr[height - 1] + (half + 1), len - half + 1, mod);
    _nmod_poly_derivative(root.v, root.v, len + 1, mod);
    if (!reseval_tree_evaluate(w.v, root.v, len, tr, len, mod, pace)) return false;
  }
  for (slong i = 0; i < len; ++i) {
    if ((i & 1023) == 1023 && !pace.step(1u << 13)) return false;
    w.v[i] = n_invmod(w.v[i], mod.n);
  }
  // Σ w_i·y_i·P/(x − x_i), combined up the tree: a node's sum is its left sum times the right
  // product plus its right sum times the left product.
  nmod_poly_fit_length(out, len);
  nn_ptr poly = out->coeffs;
  for (slong i = 0; i < len; ++i) poly[i] = nmod_mul(w.v[i], ys[i], mod);
  ResEvalVec tv(len), uv(len);
  for (slong i = 0; i < static_cast<slong>(FLINT_CLOG2(len)); ++i) {
    const slong pow = WORD(1) << i;
    nn_srcptr pa = tr[i];
    nn_ptr pb = poly;
    slong left = len;
    while (left >= 2 * pow) {
      if (!pace.step(static_cast<std::uint64_t>(4 * pow) * static_cast<std::uint64_t>(i + 1))) {
        _nmod_poly_set_length(out, 0);
        return false;
      }
      _nmod_poly_mul(tv.v, pa, pow + 1, pb + pow, pow, mod);
      _nmod_poly_mul(uv.v, pa + pow + 1, pow + 1, pb, pow, mod);
      _nmod_vec_add(pb, tv.v, uv.v, 2 * pow, mod);
      left -= 2 * pow;
      pa += 2 * pow + 2;
      pb += 2 * pow;
    }
    if (left > pow) {
      _nmod_poly_mul(tv.v, pa, pow + 1, pb + pow, left - pow, mod);
      _nmod_poly_mul(uv.v, pb, pow, pa + pow + 1, left - pow + 1, mod);
      _nmod_vec_add(pb, tv.v, uv.v, left, mod);
    }
  }
  _nmod_poly_set_length(out, len);
  _nmod_poly_normalise(out);
  return true;
}

namespace {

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
// not vary, and the values at point j (of `npts`) at the positions `columns`.
void reseval_set_row(nmod_poly_struct* a, const std::vector<ulong>& base, const std::vector<std::size_t>& columns,
                     const ulong* values, std::uint64_t npts, std::uint64_t j) {
  const std::size_t width = base.size();
  nmod_poly_fit_length(a, static_cast<slong>(width));
  std::copy(base.begin(), base.end(), a->coeffs);
  const std::size_t w = columns.size();
  for (std::size_t k = 0; k < w; ++k) a->coeffs[columns[k]] = values[k * npts + j];
  _nmod_poly_set_length(a, static_cast<slong>(width));
  _nmod_poly_normalise(a);
}

// The image modulo ell (coefficients below ell) combined into `acc`, the combination modulo
// `modulus`, in symmetric residues: the same as fmpz_poly_CRT_ui, in runs of 4 096
// coefficients with a checkpoint between runs. False after a stop (parked).
bool reseval_crt(fmpz_poly_struct* acc, const fmpz_t modulus, const nmod_poly_struct* image, ulong ell) {
  const slong len1 = acc->length, len2 = image->length, len = std::max(len1, len2);
  if (len == 0) return true;
  fmpz_poly_fit_length(acc, len);
  const ulong inv = n_preinvert_limb(ell);
  constexpr slong kRun = 4096;
  for (slong at = 0; at < len; at += kRun) {
    if (!checkpoint_or_park()) return false;
    const slong k = std::min(kRun, len - at);
    const slong k1 = std::clamp<slong>(len1 - at, 0, k), k2 = std::clamp<slong>(len2 - at, 0, k);
    // Coefficients past both lengths are zero on both sides, and stay zero.
    if (k1 == 0 && k2 == 0) continue;
    _fmpz_poly_CRT_ui(acc->coeffs + at, acc->coeffs + at, k1, modulus, image->coeffs + at, k2, ell, inv, 1);
  }
  _fmpz_poly_set_length(acc, len);
  _fmpz_poly_normalise(acc);
  return true;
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
  const double per_prime =
      pts * (per_resultant + 2.0 * (n + d + 2.0) + evaluations) + reseval_tree_ns(pts);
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
  // The route answers only after an interpolation through all points and a resultant at each
  // point for every prime that the bound asks for (each prime adds 62 bits): at about 20 ns per
  // n·log2(n)² and 5.5 to 8 ns per unit of the resultant (see resultant_by_evaluation_cost),
  // taken here at 15 and 4. The route polls as it goes (blocks of points, a checkpoint between
  // two): the estimate only spares what cannot end near the limit (check_polled_estimate).
  {
    const double n = static_cast<double>(plan->deg_p), d = static_cast<double>(plan->deg_q);
    const double pts = static_cast<double>(npts);
    const double units = std::min(n * d, 30.0 * (n + d) * std::pow(std::log2(n + d + 2.0), 2.0));
    const double primes = std::max(1.0, std::floor(static_cast<double>(plan->bits) / 63.0));
    const double at_least = primes * (0.75 * reseval_tree_ns(pts) + 4.0 * units * pts);
    if (auto time = check_polled_estimate(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::nano>(std::min(at_least, 1e18))));
        !time) {
      pending_budget_error_slot() = BudgetError(time.error());
      return std::nullopt;
    }
  }
  FlintPoly acc;  // the combination so far, symmetric residues
  FlintInt modulus;
  fmpz_one(modulus.get());
  std::vector<std::unique_ptr<ResultantNmodPoly>> pc, qc;
  std::vector<ulong> xs, ys, cand, lp, lq;
  std::unique_ptr<ulong[]> pv, qv;
  ulong ell = UWORD(1) << 62;
  while (fmpz_bits(modulus.get()) <= plan->bits) {
    if (!checkpoint_or_park()) return std::nullopt;
    ell = n_nextprime(ell, 1);
    nmod_t mod;
    nmod_init(&mod, ell);
    if (!reseval_reduce(p, *plan, plan->deg_p, ell, pc) || !reseval_reduce(q, *plan, plan->deg_q, ell, qc))
      return std::nullopt;
    // A prime that divides a leading coefficient in x entirely is skipped.
    if (nmod_poly_is_zero(pc[plan->deg_p]->get()) || nmod_poly_is_zero(qc[plan->deg_q]->get())) continue;
    // T + 1 points 0, 1, 2, … at which neither leading coefficient vanishes (each has at most T
    // roots), the candidates taken in blocks of at most 2^16.
    xs.clear();
    for (ulong next = 0; xs.size() < npts;) {
      if (!checkpoint_or_park()) return std::nullopt;
      const std::uint64_t batch = std::min<std::uint64_t>(npts - xs.size() + 16, std::uint64_t{1} << 16);
      if (next + batch >= ell) return std::nullopt;
      cand.resize(batch);
      for (std::uint64_t i = 0; i < batch; ++i) cand[i] = next + i;
      next += batch;
      lp.resize(batch);
      lq.resize(batch);
      if (!reseval_eval_points(lp.data(), pc[plan->deg_p]->get(), cand.data(), batch) ||
          !reseval_eval_points(lq.data(), qc[plan->deg_q]->get(), cand.data(), batch))
        return std::nullopt;
      for (std::uint64_t i = 0; i < batch && xs.size() < npts; ++i)
        if (lp[i] != 0 && lq[i] != 0) xs.push_back(cand[i]);
    }
    // The values at all points of the coefficients that hold other variables, stored column by
    // column; the resultant at a point takes them from its position in each column and the
    // constant coefficients from `pbase` and `qbase`.
    if (!reseval_values(pc, xs, pcols, pv) || !reseval_values(qc, xs, qcols, qv)) return std::nullopt;
    std::vector<ulong> pbase(plan->deg_p + 1), qbase(plan->deg_q + 1);
    for (std::size_t i = 0; i < pbase.size(); ++i) pbase[i] = nmod_poly_get_coeff_ui(pc[i]->get(), 0);
    for (std::size_t i = 0; i < qbase.size(); ++i) qbase[i] = nmod_poly_get_coeff_ui(qc[i]->get(), 0);
    ys.resize(npts);
    ResultantNmodPoly a(ell), b(ell);
    // A checkpoint per run of resultants of about a millisecond. Euclid's algorithm modulo a word
    // prime takes about 8 ns per n·d unit and, for each of its n + d remainders, an inverse of
    // about 250 ns (a resultant of degrees 15 and 15 takes 10 µs, of which 2 in n·d).
    const std::uint64_t units = plan->deg_p * plan->deg_q + 32 * (plan->deg_p + plan->deg_q) + 64;
    const std::uint64_t run = std::max<std::uint64_t>(1, (std::uint64_t{1} << 17) / units);
    for (std::uint64_t j = 0; j < npts; ++j) {
      if (j % run == 0 && !checkpoint_or_park()) return std::nullopt;
      reseval_set_row(a.get(), pbase, pcols, pv.get(), npts, j);
      reseval_set_row(b.get(), qbase, qcols, qv.get(), npts, j);
      ys[j] = nmod_poly_resultant(a.get(), b.get());
    }
    ResultantNmodPoly image(ell);
    if (!reseval_interpolate(image.get(), xs.data(), ys.data(), static_cast<slong>(npts))) return std::nullopt;
    if (!reseval_crt(acc.get(), modulus.get(), image.get(), ell)) return std::nullopt;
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
