#include "flint/factor_checked.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_lll.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_mod.h>
#include <flint/fmpz_mod_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>
#include <flint/ulong_extras.h>

#include "budget/cancel.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_int.hpp"
#include "flint/nmod_steps.hpp"
#include "flint/poly_mul_steps.hpp"
#include "kernel/fatal.hpp"

namespace talvoro {

namespace {

using FcStop = std::optional<BudgetError>;

// Degree and coefficient size up to which fmpz_poly_factor runs whole: a few milliseconds.
constexpr slong kFcDirectDegree = 64;
constexpr slong kFcDirectBits = 1024;
// Local factors beyond which the recombination is van Hoeij's (FLINT's own choice).
constexpr slong kFcVanHoeijCutoff = 8;
// Primes of good reduction compared before one is kept (FLINT's own number).
constexpr int kFcPrimes = 3;

// --- Checkpoints and estimates ----------------------------------------------------------------

// The tick is booked at the caller's site, so that a stretch between checkpoints names them.
FcStop fc_poll(std::source_location where = std::source_location::current()) {
  if (is_cancelled()) return BudgetError(BudgetError::Cancelled{});
  if (auto t = budget_tick(where); !t) return BudgetError(t.error());
  if (auto m = check_memory(); !m) return m.error();
  return std::nullopt;
}

std::uint64_t fc_bytes(double bytes) {
  return bytes >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(bytes);
}

// Before one FLINT call that no checkpoint reaches, estimated at `seconds` of the reference
// machine and at `bytes` of working memory: the memory checks (from 1 MiB on), then a checkpoint
// and the estimate at this machine's speed against the wall limit (admit_reference_seconds:
// refused only where the call cannot end near the limit; against the time left itself, the
// constants of a slower machine refused factorisations of products of linear factors, estimated
// at 83 ms under 50 ms, that answer in 18 ms).
FcStop fc_admit(double seconds, double bytes) {
  if (bytes >= 1048576.0) {
    if (auto room = check_allocation(fc_bytes(bytes)); !room) return room.error();
  }
  if (auto t = admit_reference_seconds(seconds); !t) return BudgetError(t.error());
  return std::nullopt;
}

// The (half-)gcd of two polynomials of length n modulo a word-size prime: about 2.5·10⁻⁶·n s,
// measured with a margin for a shared machine; its working memory a few dozen words per
// coefficient.
double fc_gcd_seconds(slong n) { return 2.5e-6 * static_cast<double>(n) + 1e-5; }
double fc_nmod_bytes(slong n) { return 256.0 * static_cast<double>(n); }

// The stop of a modular step that answered false: the budget error it parked.
BudgetError fc_parked() {
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return *parked;
  return BudgetError(BudgetError::Cancelled{});
}

// Mignotte's bound on the coefficients of the factors of f (degree n ≥ 2), the value of FLINT's
// fmpz_poly_factor_mignotte: (n − 1)·max_j (C(n − 1, j)·N + C(n − 1, j − 1)·|lc|) with
// N = ⌊‖f‖₂⌋ + 1, at least (n − 1)·|lc|. The two binomial sequences are unimodal with their
// peaks at j = ⌊(n − 1)/2⌋ and one further, so that the sum rises up to the first and falls after
// the second: the maximum is among the middle few j. The norm is the work (a squaring of each
// coefficient: 10 ms at degree 1 000 of ∏(x − i) + 1, where FLINT's one call also spends it), in
// polled pieces. Short polynomials take FLINT's call.
FcStop fc_mignotte(fmpz_t bound, const fmpz_poly_struct* f) {
  const slong n = f->length - 1;
  if (n < 64) {
    fmpz_poly_factor_mignotte(bound, f);
    return std::nullopt;
  }
  FlintInt norm, lc, s, binom, binom_prev;
  // Squarings cost about the square of their limbs: a poll every 2^20 of those (about a
  // millisecond of 170-limb squarings).
  std::uint64_t work = 0;
  for (slong i = 0; i <= n; ++i) {
    const auto limbs = static_cast<std::uint64_t>(fmpz_size(f->coeffs + i));
    work += 1 + limbs * limbs;
    if (work >= (std::uint64_t{1} << 20)) {
      work = 0;
      if (auto e = fc_poll()) return e;
    }
    fmpz_addmul(norm.get(), f->coeffs + i, f->coeffs + i);
  }
  fmpz_sqrt(norm.get(), norm.get());
  fmpz_add_ui(norm.get(), norm.get(), 1);
  fmpz_abs(lc.get(), f->coeffs + n);
  const ulong m = static_cast<ulong>(n - 1);
  const ulong lo = std::max<ulong>(1, m / 2 - 1), hi = std::min<ulong>(m, (m + 1) / 2 + 1);
  fmpz_set(bound, lc.get());
  for (ulong j = lo; j <= hi; ++j) {
    fmpz_bin_uiui(binom.get(), m, j);
    fmpz_bin_uiui(binom_prev.get(), m, j - 1);
    fmpz_mul(s.get(), binom.get(), norm.get());
    fmpz_addmul(s.get(), binom_prev.get(), lc.get());
    if (fmpz_cmp(s.get(), bound) > 0) fmpz_set(bound, s.get());
  }
  fmpz_mul_ui(bound, bound, m);
  return std::nullopt;
}

// out = f / c, exactly, a piece of about 2^16 limbs at a time with a checkpoint before each.
FcStop fc_divexact_polled(fmpz_poly_struct* out, const fmpz_poly_struct* f, const fmpz_t c) {
  const slong len = f->length;
  fmpz_poly_fit_length(out, len);
  std::uint64_t limbs = 0;
  for (slong i = 0; i < len; ++i) {
    limbs += 1 + fmpz_size(f->coeffs + i);
    if (limbs >= (std::uint64_t{1} << 16)) {
      limbs = 0;
      if (auto e = fc_poll()) return e;
    }
    fmpz_divexact(out->coeffs + i, f->coeffs + i, c);
  }
  _fmpz_poly_set_length(out, len);
  _fmpz_poly_normalise(out);
  return std::nullopt;
}

// --- Owned FLINT values -------------------------------------------------------------------------

class FcPrune {
 public:
  explicit FcPrune(slong degree) {
    zassenhaus_prune_init(z_);
    zassenhaus_prune_set_degree(z_, degree);
  }
  FcPrune(const FcPrune&) = delete;
  FcPrune& operator=(const FcPrune&) = delete;
  ~FcPrune() { zassenhaus_prune_clear(z_); }
  zassenhaus_prune_struct* get() noexcept { return z_; }

 private:
  zassenhaus_prune_t z_;
};

// --- Hensel lifting and van Hoeij's recombination in steps ----------------------------------------
//
// FLINT's fmpz_poly_hensel_lift_once and fmpz_poly_factor_van_hoeij are each one call (the
// product of four random polynomials of degrees 20 to 150 spends 70 ms in van Hoeij's alone).
// The same steps are taken here through FLINT's pieces, with a checkpoint before each: every
// node of the lifting tree at every precision, every logarithmic derivative of a lifted factor,
// every column added to the lattice and every reduction of it.

// The binary tree of local factors that Hensel lifting updates: 2r − 2 nodes, v[j] the factors
// and w[j] their Bézout cofactors, link[j] the node below j (a negative link −i − 1 marks the
// local factor i).
class FcHenselTree {
 public:
  explicit FcHenselTree(slong r)
      : n_(static_cast<std::size_t>(2 * r - 2)), link_(n_), v_(n_), w_(n_) {
    for (std::size_t i = 0; i < n_; ++i) {
      fmpz_poly_init(&v_[i]);
      fmpz_poly_init(&w_[i]);
    }
  }
  FcHenselTree(const FcHenselTree&) = delete;
  FcHenselTree& operator=(const FcHenselTree&) = delete;
  ~FcHenselTree() {
    for (std::size_t i = 0; i < n_; ++i) {
      fmpz_poly_clear(&v_[i]);
      fmpz_poly_clear(&w_[i]);
    }
  }
  slong* link() noexcept { return link_.data(); }
  // FLINT's lifting routines take arrays of fmpz_poly_t, one-element arrays of the struct.
  fmpz_poly_t* v() noexcept { return reinterpret_cast<fmpz_poly_t*>(v_.data()); }
  fmpz_poly_t* w() noexcept { return reinterpret_cast<fmpz_poly_t*>(w_.data()); }

 private:
  std::size_t n_;
  std::vector<slong> link_;
  std::vector<fmpz_poly_struct> v_, w_;
};

// The lift of the subtree at node j (none when j < 0) from p0 to p0·p1: at each node f = v[j]·v[j+1]
// is lifted together with the cofactors (inv = 1), the cofactors alone (inv = −1) or the factors
// alone (inv = 0), then the two children.
FcStop fc_lift_subtree(FcHenselTree& t, fmpz_poly_struct* f, slong j, slong inv, const fmpz_t p0, const fmpz_t p1) {
  if (j < 0) return std::nullopt;
  if (auto e = fc_poll()) return e;
  fmpz_poly_t* v = t.v();
  fmpz_poly_t* w = t.w();
  // The factors first (unless only the cofactors move), then the cofactors from the lifted
  // factors: FLINT's joint lift is these two halves in one call.
  if (inv >= 0)
    if (auto r = hensel_lift_factors_checked(v[j], v[j + 1], f, v[j], v[j + 1], w[j], w[j + 1], p0, p1); !r)
      return r.error();
  if (inv != 0)
    if (auto r = hensel_lift_cofactors_checked(w[j], w[j + 1], v[j], v[j + 1], w[j], w[j + 1], p0, p1); !r)
      return r.error();
  if (auto e = fc_lift_subtree(t, v[j], t.link()[j], inv, p0, p1)) return e;
  return fc_lift_subtree(t, v[j + 1], t.link()[j + 1], inv, p0, p1);
}

// The whole tree lifted from p^e0 to p^e1, for r local factors.
FcStop fc_lift_tree(FcHenselTree& t, fmpz_poly_struct* f, slong r, const fmpz_t p, slong e0, slong e1, slong inv) {
  FlintInt p0, p1;
  fmpz_pow_ui(p0.get(), p, static_cast<ulong>(e0));
  fmpz_pow_ui(p1.get(), p, static_cast<ulong>(e1 - e0));
  return fc_lift_subtree(t, f, 2 * r - 4, inv, p0.get(), p1.get());
}

// f made monic modulo P = p^N (the prime does not divide its leading coefficient).
void fc_monic_mod(fmpz_poly_struct* monic, const fmpz_poly_struct* f, const fmpz_t P) {
  const fmpz* lead = f->coeffs + f->length - 1;
  if (fmpz_is_one(lead)) {
    fmpz_poly_set(monic, f);
  } else if (fmpz_cmp_si(lead, -1) == 0) {
    fmpz_poly_neg(monic, f);
  } else {
    FlintInt inv;
    fmpz_mod(inv.get(), lead, P);
    if (fmpz_invmod(inv.get(), inv.get(), P) == 0) fatal("Hensel lifting: the leading coefficient is not a unit modulo p");
    fmpz_poly_scalar_mul_fmpz(monic, f, inv.get());
    fmpz_poly_scalar_mod_fmpz(monic, monic, P);
  }
}

// The leaves of the tree, reduced symmetrically modulo P, as the r lifted factors.
void fc_store_lifted(fmpz_poly_factor_struct* lifted, FcHenselTree& t, slong r, const fmpz_t P) {
  fmpz_poly_factor_fit_length(lifted, r);
  for (slong i = 0; i < 2 * r - 2; ++i) {
    const slong l = t.link()[i];
    if (l < 0) {
      fmpz_poly_scalar_smod_fmpz(lifted->p + (-l - 1), t.v()[i], P);
      lifted->exp[-l - 1] = 1;
    }
  }
  lifted->num = r;
}

// The local factors (r ≥ 2, monic, of the prime p) lifted to p^N: the tree is built, then lifted
// through the precisions N, ⌈N/2⌉, …, 1 from the bottom, the cofactors with it but at the last
// one. `prev` is set to the precision of the cofactors.
FcStop fc_start_lift(fmpz_poly_factor_struct* lifted, FcHenselTree& t, slong& prev, const fmpz_poly_struct* f,
                     const nmod_poly_factor_struct* local, slong N) {
  const slong r = local->num;
  FlintInt p, P;
  fmpz_set_ui(p.get(), local->p[0].mod.n);
  fmpz_pow_ui(P.get(), p.get(), static_cast<ulong>(N));
  FlintPoly monic;
  fc_monic_mod(monic.get(), f, P.get());
  fmpz_poly_hensel_build_tree(t.link(), t.v(), t.w(), local);
  // The precisions N = e_0 > e_1 > … > e_last = 1, each e_(i+1) = ⌈e_i/2⌉; the lifts run up the
  // chain, the cofactors lifted too but at the last step.
  std::vector<slong> e{N};
  while (e.back() > 1) e.push_back((e.back() + 1) / 2);
  const auto last = static_cast<slong>(e.size()) - 1;
  for (slong i = last - 1; i > 0; --i)
    if (auto stop = fc_lift_tree(t, monic.get(), r, p.get(), e[i + 1], e[i], 1)) return stop;
  if (last > 0) {
    if (auto stop = fc_lift_tree(t, monic.get(), r, p.get(), e[1], e[0], 0)) return stop;
    prev = e[1];
  } else {
    prev = e[0];
  }
  fc_store_lifted(lifted, t, r, P.get());
  return std::nullopt;
}

// The tree lifted on from p^curr (cofactors at p^prev) to p^N, N > curr.
FcStop fc_continue_lift(fmpz_poly_factor_struct* lifted, FcHenselTree& t, slong& prev, const fmpz_poly_struct* f,
                        slong curr, slong N, const fmpz_t p) {
  const slong r = lifted->num;
  FlintInt P;
  fmpz_pow_ui(P.get(), p, static_cast<ulong>(N));
  FlintPoly monic;
  fc_monic_mod(monic.get(), f, P.get());
  // N = e_0 > e_1 > … > e_last = curr, each e_(i+1) = ⌈e_i/2⌉ but the last; the cofactors are
  // first brought from p^prev to p^curr.
  std::vector<slong> e{N};
  while (e.back() > curr) e.push_back((e.back() + 1) / 2);
  e.back() = curr;
  const auto last = static_cast<slong>(e.size()) - 1;
  if (prev < curr)
    if (auto stop = fc_lift_tree(t, monic.get(), r, p, prev, curr, -1)) return stop;
  for (slong i = last - 1; i > 0; --i)
    if (auto stop = fc_lift_tree(t, monic.get(), r, p, e[i + 1], e[i], 1)) return stop;
  if (auto stop = fc_lift_tree(t, monic.get(), r, p, e[1], e[0], 0)) return stop;
  prev = e[1];
  fc_store_lifted(lifted, t, r, P.get());
  return std::nullopt;
}

// The data of van Hoeij's lattice (r + 1 rows, 2k columns, initialised): for each lifted factor
// g_i (their product f modulo P), the k lowest and k highest coefficients of f·g_i′/g_i reduced
// symmetrically modulo P, and in the last row the bound on each such coefficient of a true
// factor; columns whose bound times √(deg f) is not far enough below P are left out. The number
// of columns filled (the low ones first, then the high ones), or the stop of the checkpoint
// before one factor's.
std::expected<slong, BudgetError> fc_cld_columns(fmpz_mat_struct* res, const fmpz_poly_struct* f, const fmpz_poly_factor_struct* lifted,
                                    const fmpz_t P, slong k) {
  const slong r = lifted->num;
  const slong bit_r = std::max<slong>(r, 20);
  for (slong i = 0; i < k; ++i) {
    // Each bound is a pass over f's coefficients (a few hundred microseconds at degree 180 with
    // coefficients of 3 000 bits).
    if (i % 4 == 3)
      if (auto e = fc_poll()) return std::unexpected(*e);
    fmpz_poly_CLD_bound(fmpz_mat_entry(res, r, i), f, i);
    fmpz_poly_CLD_bound(fmpz_mat_entry(res, r, 2 * k - i - 1), f, f->length - i - 2);
  }
  // Columns are kept while their bound is below P/2^(1.5r).
  const auto bound = static_cast<slong>(fmpz_bits(P)) - bit_r - bit_r / 2;
  const auto root = static_cast<ulong>(std::sqrt(static_cast<double>(f->length)));
  FlintInt t;
  slong lo_n = 0, hi_n = 0;
  for (; lo_n < k; ++lo_n) {
    fmpz_mul_ui(t.get(), fmpz_mat_entry(res, r, lo_n), root);
    if (static_cast<slong>(fmpz_bits(t.get())) > bound) break;
  }
  for (; hi_n < k; ++hi_n) {
    fmpz_mul_ui(t.get(), fmpz_mat_entry(res, r, 2 * k - hi_n - 1), root);
    if (static_cast<slong>(fmpz_bits(t.get())) > bound) break;
  }
  FlintPoly gd, gcld, temp;
  // Views of a polynomial's coefficients, owning nothing (never cleared).
  fmpz_poly_t trunc_f, trunc_fac;
  if (lo_n > 0) {
    for (slong i = 0; i < r; ++i) {
      if (auto e = fc_poll()) return std::unexpected(*e);
      const fmpz_poly_struct* g = lifted->p + i;
      slong zeroes = 0;
      while (fmpz_is_zero(g->coeffs + zeroes)) ++zeroes;
      fmpz_poly_attach_truncate(trunc_fac, g, lo_n + zeroes + 1);
      fmpz_poly_derivative(gd.get(), trunc_fac);
      fmpz_poly_mullow(gcld.get(), f, gd.get(), lo_n + zeroes);
      fmpz_poly_divlow_smodp(fmpz_mat_entry(res, i, 0), gcld.get(), trunc_fac, P, lo_n);
    }
  }
  if (hi_n > 0) {
    fmpz_poly_attach_shift(trunc_f, f, f->length - hi_n);
    for (slong i = 0; i < r; ++i) {
      if (auto e = fc_poll()) return std::unexpected(*e);
      const fmpz_poly_struct* g = lifted->p + i;
      const slong len = g->length - hi_n - 1;
      if (len < 0) {
        fmpz_poly_shift_left(temp.get(), g, -len);
        fmpz_poly_derivative(gd.get(), temp.get());
        fmpz_poly_mulhigh_n(gcld.get(), trunc_f, gd.get(), hi_n);
        fmpz_poly_divhigh_smodp(fmpz_mat_entry(res, i, lo_n), gcld.get(), temp.get(), P, hi_n);
      } else {
        fmpz_poly_attach_shift(trunc_fac, g, len);
        fmpz_poly_derivative(gd.get(), trunc_fac);
        fmpz_poly_mulhigh_n(gcld.get(), trunc_f, gd.get(), hi_n);
        fmpz_poly_divhigh_smodp(fmpz_mat_entry(res, i, lo_n), gcld.get(), trunc_fac, P, hi_n);
      }
    }
    for (slong i = 0; i < hi_n; ++i) fmpz_set(fmpz_mat_entry(res, r, lo_n + i), fmpz_mat_entry(res, r, 2 * k - hi_n + i));
  }
  return lo_n + hi_n;
}

// An owned integer matrix.
class FcMat {
 public:
  FcMat(slong rows, slong cols) { fmpz_mat_init(m_, rows, cols); }
  FcMat(const FcMat&) = delete;
  FcMat& operator=(const FcMat&) = delete;
  ~FcMat() { fmpz_mat_clear(m_); }
  fmpz_mat_struct* get() noexcept { return m_; }

 private:
  fmpz_mat_t m_;
};

// M cut to its first `rows` rows (rows ≤ M's).
void fc_keep_rows(fmpz_mat_struct* M, slong rows) {
  FcMat kept(rows, M->c);
  for (slong i = 0; i < rows; ++i) _fmpz_vec_swap(fmpz_mat_row(kept.get(), i), fmpz_mat_row(M, i), M->c);
  fmpz_mat_swap(M, kept.get());
}

// Van Hoeij's recombination of the r > 1 local factors `local` (monic, modulo p) of the primitive
// squarefree f, appending its irreducible factors with multiplicity `exp` to `out`: the local
// factors are lifted to a first precision; the lattice of r × r (the identity scaled by 2^U)
// gains columns from the logarithmic derivatives of the lifted factors, reduced by LLL with the
// removal of long vectors, until the reduced basis gives the true factors; when the columns run
// out, the precision is doubled. The steps and parameters are FLINT's (its
// fmpz_poly_factor_van_hoeij), with a checkpoint before each.
FcStop fc_van_hoeij(fmpz_poly_factor_struct* out, const nmod_poly_factor_struct* local, const fmpz_poly_struct* f, slong exp,
                    ulong p) {
  const slong r = local->num;
  const slong U_exp = static_cast<slong>(FLINT_BIT_COUNT(static_cast<ulong>(std::max<slong>(r, 20))));
  FcMat M(r, r);
  for (slong i = 0; i < r; ++i) fmpz_one(fmpz_mat_entry(M.get(), i, i));
  fmpz_mat_scalar_mul_2exp(M.get(), M.get(), static_cast<ulong>(U_exp));
  // The precision: p^a beyond twice the leading coefficient times Mignotte's bound, or FLINT's
  // heuristic start from the bounds on the first and last coefficients of the logarithmic
  // derivatives, whichever is smaller.
  FlintInt B, lead_b, trail_b;
  if (auto e = fc_mignotte(B.get(), f)) return e;
  fmpz_mul(B.get(), B.get(), f->coeffs + f->length - 1);
  fmpz_abs(B.get(), B.get());
  fmpz_mul_ui(B.get(), B.get(), 2);
  fmpz_add_ui(B.get(), B.get(), 1);
  slong a = fmpz_clog_ui(B.get(), p);
  fmpz_poly_CLD_bound(lead_b.get(), f, f->length - 2);
  fmpz_poly_CLD_bound(trail_b.get(), f, 0);
  const auto min_b = static_cast<double>(std::min(fmpz_bits(lead_b.get()), fmpz_bits(trail_b.get())));
  const auto start = static_cast<slong>(((2.5 * static_cast<double>(r) + min_b) * std::log(2.0) +
                                         std::log(static_cast<double>(f->length)) / 2.0) /
                                        std::log(static_cast<double>(p)));
  a = std::min(a, start);
  if (auto e = fc_poll()) return e;
  PolyFactorList lifted;
  FcHenselTree tree(r);
  slong prev_exp = 0;
  if (auto e = fc_start_lift(lifted.f, tree, prev_exp, f, local, a)) return e;
  // The bound on the squared length of a vector kept by the reduction.
  fmpz_set_ui(B.get(), static_cast<ulong>(r + 1));
  fmpz_mul_2exp(B.get(), B.get(), static_cast<ulong>(2 * U_exp));
  const slong N = f->length - 1;
  const auto sqN = static_cast<ulong>(std::sqrt(static_cast<double>(N)));
  FlintInt lc, P, fp, bound_sum;
  fmpz_set(lc.get(), f->coeffs + N);
  fmpz_set_ui(fp.get(), p);
  fmpz_pow_ui(P.get(), fp.get(), static_cast<ulong>(a));
  FcMat col(r, 1);
  fmpz_lll_t fl;
  fmpz_lll_context_init(fl, 0.75, 0.81, Z_BASIS, APPROX);
  for (int hensel_loops = 0;; ++hensel_loops) {
    if (auto e = fc_poll()) return e;
    if (fmpz_poly_factor_van_hoeij_check_if_solved(M.get(), out, lifted.f, f, P.get(), exp, lc.get())) return std::nullopt;
    slong num_coeffs = hensel_loops < 3 && 3 * r > N + 1 ? (r > 200 ? 50 : 30) : 10;
    num_coeffs = std::min(num_coeffs, (N + 1) / 2);
    slong prev_num_coeffs = 0;
    do {
      FcMat data(r + 1, 2 * num_coeffs);
      const std::expected<slong, BudgetError> cols = fc_cld_columns(data.get(), f, lifted.f, P.get(), num_coeffs);
      if (!cols) return cols.error();
      for (slong next_col = prev_num_coeffs; next_col < *cols - prev_num_coeffs; ++next_col) {
        // Columns are taken from the left and the right in turn.
        const slong diff = next_col - prev_num_coeffs;
        const slong alt_col = diff % 2 == 0 ? prev_num_coeffs + diff / 2 : *cols - prev_num_coeffs - (diff + 1) / 2;
        fmpz_mul_ui(bound_sum.get(), fmpz_mat_entry(data.get(), r, alt_col), sqN);
        const auto worst_exp = static_cast<slong>(fmpz_bits(bound_sum.get()));
        for (slong i = 0; i < r; ++i) fmpz_set(fmpz_mat_entry(col.get(), i, 0), fmpz_mat_entry(data.get(), i, alt_col));
        if (auto e = fc_poll()) return e;
        if (!fmpz_mat_next_col_van_hoeij(M.get(), P.get(), col.get(), worst_exp, U_exp)) continue;
        if (auto e = fc_poll()) return e;
        const slong size_param = M.get()->r > 100 ? 150 : 350;
        fc_keep_rows(M.get(), fmpz_lll_with_removal_ulll(M.get(), nullptr, size_param, B.get(), fl));
        if (auto e = fc_poll()) return e;
        if (fmpz_poly_factor_van_hoeij_check_if_solved(M.get(), out, lifted.f, f, P.get(), exp, lc.get()))
          return std::nullopt;
      }
      prev_num_coeffs = num_coeffs;
      num_coeffs = std::min(2 * num_coeffs, (N + 1) / 2);
    } while (num_coeffs != prev_num_coeffs);
    if (auto e = fc_continue_lift(lifted.f, tree, prev_exp, f, a, 2 * a, fp.get())) return e;
    a *= 2;
    fmpz_pow_ui(P.get(), fp.get(), static_cast<ulong>(a));
  }
}

// A copy of p.
FlintPoly fc_copy(const fmpz_poly_struct* p) {
  FlintPoly out;
  fmpz_poly_set(out.get(), p);
  return out;
}

// The product of the lifted factors g_i of `subset` (indices, −1 for a removed one) times the
// leading coefficient of f, reduced symmetrically modulo P: the two shortest multiplied first,
// as FLINT's recombination does.
void fc_subset_product(fmpz_poly_struct* res, const fmpz_poly_struct* lifted, const std::vector<slong>& subset,
                       const fmpz_t P, const fmpz_t lead) {
  std::vector<FlintPoly> parts;
  for (const slong i : subset)
    if (i >= 0) parts.push_back(fc_copy(lifted + i));
  const auto longer = [](const FlintPoly& a, const FlintPoly& b) { return a.get()->length > b.get()->length; };
  std::sort(parts.begin(), parts.end(), longer);
  while (parts.size() > 1) {
    FlintPoly product;
    fmpz_poly_mul(product.get(), parts[parts.size() - 2].get(), parts.back().get());
    fmpz_poly_scalar_smod_fmpz(product.get(), product.get(), P);
    parts.pop_back();
    parts.back() = std::move(product);
    std::sort(parts.begin(), parts.end(), longer);
  }
  fmpz_poly_scalar_mul_fmpz(res, parts[0].get(), lead);
  fmpz_poly_scalar_smod_fmpz(res, res, P);
}

// Zassenhaus's recombination of the r lifted factors (their product f modulo P = p^a, beyond
// twice the bound on a factor's coefficients times f's leading coefficient): for k = 1, …, r/2,
// each subset of k factors whose degree the pruning allows gives a candidate, the primitive part
// of its product times lc(f); one that divides f is an irreducible factor, and its factors
// leave the search. FLINT's steps (its zassenhaus_recombination_with_prune), a checkpoint before
// each candidate (up to 2^(r−1) of them, each a product and a trial division of f's size).
FcStop fc_recombine(fmpz_poly_factor_struct* out, const fmpz_poly_factor_struct* lifted, const fmpz_poly_struct* F,
                    const fmpz_t P, slong exp, const zassenhaus_prune_struct* prune) {
  const slong r = lifted->num;
  std::vector<slong> subset(static_cast<std::size_t>(r));
  for (slong k = 0; k < r; ++k) subset[static_cast<std::size_t>(k)] = k;
  FlintPoly f = fc_copy(F), quotient, candidate;
  slong len = r;
  for (slong k = 1; k <= len / 2; ++k) {
    zassenhaus_subset_first(subset.data(), len, k);
    for (;;) {
      slong total = 0;
      for (slong i = 0; i < len; ++i)
        if (subset[static_cast<std::size_t>(i)] >= 0) total += fmpz_poly_degree(lifted->p + subset[static_cast<std::size_t>(i)]);
      if (!zassenhaus_prune_degree_is_possible(prune, total)) {
        if (!zassenhaus_subset_next(subset.data(), len)) break;
        continue;
      }
      if (auto e = fc_poll()) return e;
      const std::vector<slong> chosen(subset.begin(), subset.begin() + len);
      fc_subset_product(candidate.get(), lifted->p, chosen, P, f.get()->coeffs + f.get()->length - 1);
      fmpz_poly_primitive_part(candidate.get(), candidate.get());
      if (fmpz_poly_divides(quotient.get(), f.get(), candidate.get())) {
        fmpz_poly_factor_insert(out, candidate.get(), exp);
        fmpz_poly_swap(f.get(), quotient.get());
        len -= k;
        if (!zassenhaus_subset_next_disjoint(subset.data(), len + k)) break;
      } else if (!zassenhaus_subset_next(subset.data(), len)) {
        break;
      }
    }
  }
  if (fmpz_poly_degree(f.get()) > 0) fmpz_poly_factor_insert(out, f.get(), exp);
  return std::nullopt;
}

// --- Factorisation over the integers ---------------------------------------------------------------

// Bits of the largest coefficient of f.
slong fc_max_bits(const fmpz_poly_struct* f) {
  const slong b = _fmpz_vec_max_bits(f->coeffs, f->length);
  return b < 0 ? -b : b;
}

// The distinct-degree factorisation of f modulo one prime: the monic parts, the degree of the
// irreducible factors of each, and their number.
struct FcLocal {
  ulong p = 0;
  NmodFactorList parts;
  std::vector<slong> degrees;
  slong count = 0;
};

// Zassenhaus's algorithm for a primitive squarefree f of positive leading coefficient and
// length at least 5, appending its irreducible factors with multiplicity `exp` to `out`. Of
// three primes of good reduction, the one with the fewest local factors is kept (the last of
// equals); the degree patterns of all three prune the degrees a factor over ℤ can have, which
// may prove f irreducible before anything is lifted.
FcStop fc_zassenhaus(fmpz_poly_factor_struct* out, slong exp, const fmpz_poly_struct* f) {
  const slong len = f->length;
  const slong d = len - 1;
  FcPrune prune(d);
  std::unique_ptr<FcLocal> best;
  ulong p = 2;
  for (int good = 0; good < kFcPrimes; p = n_nextprime(p, 0)) {
    if (auto e = fc_admit(fc_gcd_seconds(len), fc_nmod_bytes(len))) return e;
    NmodPoly t(p);
    fmpz_poly_get_nmod_poly(t.p, f);
    if (auto e = fc_poll()) return e;  // between the reduction and the gcd, as above
    if (t.p->length != len || t.p->coeffs[0] == 0) continue;
    NmodPoly dt(p), g(p);
    nmod_poly_derivative(dt.p, t.p);
    // In half-gcd steps: at degree 3 000 FLINT's one gcd is 25–40 ms.
    if (!nmod_gcd_checked(g.p, t.p, dt.p)) return fc_parked();
    if (!nmod_poly_is_one(g.p)) continue;
    ++good;
    nmod_poly_make_monic(t.p, t.p);
    if (auto e = fc_admit(0.0, nmod_distinct_degree_bytes(static_cast<std::uint64_t>(d)))) return e;
    auto local = std::make_unique<FcLocal>();
    local->p = p;
    if (!nmod_distinct_degree_split(local->parts.f, local->degrees, t.p)) return fc_parked();
    zassenhaus_prune_start_add_factors(prune.get());
    for (slong i = 0; i < local->parts.f->num; ++i) {
      const slong k = local->degrees[static_cast<std::size_t>(i)];
      const slong c = nmod_poly_degree(local->parts.f->p + i) / k;
      local->count += c;
      for (slong j = 0; j < c; ++j) zassenhaus_prune_add_factor(prune.get(), k, 1);
    }
    zassenhaus_prune_end_add_factors(prune.get());
    if (!best || local->count <= best->count) best = std::move(local);
    if (best->count == 1 || zassenhaus_prune_must_be_irreducible(prune.get())) break;
  }
  if (best->count == 1 || zassenhaus_prune_must_be_irreducible(prune.get())) {
    fmpz_poly_factor_insert(out, f, exp);
    return std::nullopt;
  }

  // The local factors of the prime kept: each distinct-degree part split by equal degree.
  NmodFactorList local_factors;
  {
    FlintRandom random;
    for (slong i = 0; i < best->parts.f->num; ++i) {
      if (!nmod_equal_degree_split(local_factors.f, best->parts.f->p + i,
                                   best->degrees[static_cast<std::size_t>(i)], random.state))
        return fc_parked();
    }
  }

  // Lifting to p^a beyond twice the leading coefficient times Mignotte's bound on the
  // coefficients of a factor: work and memory grow with w = d·log2(p^a) bits, 4 bytes per bit
  // held at the peak. Measured at degrees 200 to 4 000 with coefficients of 8 to 60 000 bits
  // (products of random polynomials, ∏(x − i) + c):
  //   the lifting tree, about 6·10⁻⁸ s per bit (a quarter more per level of it);
  //   Zassenhaus's recombination, at most 2^(r−1) candidate products, each a trial division
  //   of about d·b bits (b the bits of f's coefficients): about 5·10⁻¹⁰ s per bit of those;
  //   van Hoeij's recombination (r above the cutoff), with its own lifting and the bounds on
  //   the coefficients of logarithmic derivatives: 0.7·10⁻⁷ to 7.7·10⁻⁷ s per bit of w, the
  //   larger figures for large coefficients, many local factors or p = 2; taken as 3·10⁻⁷
  //   (twice that for p = 2), within a factor of about two of every measurement.
  FlintInt bound;
  if (auto e = fc_mignotte(bound.get(), f)) return e;
  fmpz_mul(bound.get(), bound.get(), f->coeffs + d);
  fmpz_abs(bound.get(), bound.get());
  fmpz_mul_ui(bound.get(), bound.get(), 2);
  fmpz_add_ui(bound.get(), bound.get(), 1);
  const slong a = fmpz_clog_ui(bound.get(), best->p);
  const double work = static_cast<double>(d) * static_cast<double>(a) * std::log2(static_cast<double>(best->p));
  if (best->count > kFcVanHoeijCutoff) {
    const double per_bit = best->p == 2 ? 6e-7 : 3e-7;
    if (auto e = fc_admit(per_bit * work + 0.01, 4.0 * work)) return e;
    return fc_van_hoeij(out, local_factors.f, f, exp, best->p);
  }
  const double levels = std::ceil(std::log2(static_cast<double>(best->count)));
  const double trials = std::exp2(static_cast<double>(best->count - 1));
  const double division_bits = static_cast<double>(d) * static_cast<double>(fc_max_bits(f) + 64);
  if (auto e = fc_admit(6e-8 * work * (1.0 + levels / 4.0) + 5e-10 * trials * division_bits + 0.01, 4.0 * work))
    return e;
  PolyFactorList lifted;
  {
    FcHenselTree tree(local_factors.f->num);
    slong prev = 0;
    if (auto e = fc_start_lift(lifted.f, tree, prev, f, local_factors.f, a)) return e;
  }
  if (auto e = fc_poll()) return e;
  FlintInt modulus;
  fmpz_set_ui(modulus.get(), best->p);
  fmpz_pow_ui(modulus.get(), modulus.get(), static_cast<ulong>(a));
  return fc_recombine(out, lifted.f, f, modulus.get(), exp, prune.get());
}

// Whether g is squarefree modulo one of a few word-size primes that do not divide its leading
// coefficient: true proves g squarefree over ℚ; false says only that no prime tried showed it
// (a square factor, or primes that divide the discriminant). None on a budget stop, parked.
std::optional<bool> fc_squarefree_mod_p(const fmpz_poly_struct* g) {
  const slong len = g->length;
  ulong p = n_nextprime(UWORD(1) << 62, 1);
  for (int tried = 0; tried < kFcPrimes; ++tried, p = n_nextprime(p, 1)) {
    if (auto e = fc_admit(3.0 * fc_gcd_seconds(len), fc_nmod_bytes(len))) {
      pending_budget_error_slot() = *e;
      return std::nullopt;
    }
    NmodPoly t(p);
    fmpz_poly_get_nmod_poly(t.p, g);
    // The reduction (a pass over all of g's limbs: 2 ms at degree 1 000 of ∏(x − i) + 1) and the
    // gcd below (FLINT's one call up to the half-gcd's base length) with a checkpoint between.
    if (auto e = fc_poll()) {
      pending_budget_error_slot() = *e;
      return std::nullopt;
    }
    if (t.p->length != len) continue;
    NmodPoly dt(p), h(p);
    nmod_poly_derivative(dt.p, t.p);
    if (!nmod_gcd_checked(h.p, t.p, dt.p)) return std::nullopt;
    if (nmod_poly_is_one(h.p)) return true;
  }
  return false;
}

// The irreducible factors of a primitive squarefree f of positive leading coefficient, with
// multiplicity `exp`, by its length: linear, quadratic and cubic ones by FLINT's closed forms.
FcStop fc_squarefree_part(fmpz_poly_factor_struct* out, slong exp, const fmpz_poly_struct* f) {
  const slong len = f->length;
  if (len <= 2) {
    if (len == 2) fmpz_poly_factor_insert(out, f, exp);
    return std::nullopt;
  }
  if (len <= 4) {
    // The discriminant or the cubic's resolvent: a few products of the coefficients.
    const double bits = static_cast<double>(fc_max_bits(f));
    if (auto e = fc_admit(1e-8 * bits, 64.0 * bits)) return e;
    if (len == 3) _fmpz_poly_factor_quadratic(out, f, exp);
    else _fmpz_poly_factor_cubic(out, f, exp);
    return std::nullopt;
  }
  return fc_zassenhaus(out, exp, f);
}

// The factorisation of g with g(0) ≠ 0 and length at least 2. With `deflate`, g = h(x^m) for
// the largest m is factored through h: each irreducible factor of h gives h_i(x^m), factored in
// turn without deflation.
FcStop fc_factor_shifted(fmpz_poly_factor_struct* out, const fmpz_poly_struct* g, bool deflate) {
  const slong len = g->length;
  const double bits = static_cast<double>(fc_max_bits(g));
  const ulong m = deflate ? fmpz_poly_deflation(g) : 1;
  if (m > 1) {
    FlintPoly h;
    fmpz_poly_deflate(h.get(), g, m);
    PolyFactorList inner;
    if (auto e = fc_factor_shifted(inner.f, h.get(), true)) return e;
    fmpz_set(&out->c, &inner.f->c);
    for (slong i = 0; i < inner.f->num; ++i) {
      if (auto e = fc_poll()) return e;
      FlintPoly inflated;
      fmpz_poly_inflate(inflated.get(), inner.f->p + i, m);
      PolyFactorList part;
      if (auto e = fc_factor_shifted(part.f, inflated.get(), false)) return e;
      for (slong j = 0; j < part.f->num; ++j)
        fmpz_poly_factor_insert(out, part.f->p + j, part.f->exp[j] * inner.f->exp[i]);
    }
    return std::nullopt;
  }
  // A polynomial squarefree modulo a prime that does not divide its leading coefficient is
  // squarefree (its discriminant is not zero modulo p): it is its own squarefree part, after
  // its signed content.
  if (std::optional<bool> squarefree = fc_squarefree_mod_p(g); !squarefree) {
    return fc_parked();
  } else if (*squarefree) {
    fmpz_poly_content(&out->c, g);
    if (fmpz_sgn(g->coeffs + (len - 1)) < 0) fmpz_neg(&out->c, &out->c);
    // g is its own primitive part for the content 1 (the common case); otherwise the division
    // is a pass over all its limbs (13 ms at degree 3 000 of ∏(x − i) − 1), in polled pieces.
    if (fmpz_is_one(&out->c)) return fc_squarefree_part(out, 1, g);
    FlintPoly primitive;
    if (auto e = fc_divexact_polled(primitive.get(), g, &out->c)) return e;
    return fc_squarefree_part(out, 1, primitive.get());
  }
  // The squarefree decomposition: gcds over ℤ of polynomials of g's size, about 6·10⁻⁶ s per
  // coefficient and 64 bits, measured on products a²·b of random polynomials of degree 500 to
  // 2 000 (heuristic gcds pack the polynomial into one integer).
  const double n = static_cast<double>(len);
  if (auto e = fc_admit(6e-6 * n * (1.0 + bits / 64.0), 32.0 * n * (bits / 8.0 + 16.0))) return e;
  PolyFactorList sq;
  fmpz_poly_factor_squarefree(sq.f, g);
  fmpz_set(&out->c, &sq.f->c);
  for (slong j = 0; j < sq.f->num; ++j) {
    if (auto e = fc_poll()) return e;
    if (auto e = fc_squarefree_part(out, sq.f->exp[j], sq.f->p + j)) return e;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Polynomials over Z/(p1) for the corrections of a Hensel step: FLINT's own step divides and
// multiplies modulo p1 as well (over Z the quotients' coefficients would swell).
class FcModCtx {
 public:
  explicit FcModCtx(const fmpz_t m) { fmpz_mod_ctx_init(c_, m); }
  ~FcModCtx() { fmpz_mod_ctx_clear(c_); }
  FcModCtx(const FcModCtx&) = delete;
  FcModCtx& operator=(const FcModCtx&) = delete;
  const fmpz_mod_ctx_struct* get() const { return c_; }

 private:
  fmpz_mod_ctx_t c_;
};

class FcModPoly {
 public:
  explicit FcModPoly(const FcModCtx& ctx) : ctx_(ctx) { fmpz_mod_poly_init(p_, ctx_.get()); }
  FcModPoly(const FcModCtx& ctx, const fmpz_poly_struct* a) : FcModPoly(ctx) {
    fmpz_mod_poly_set_fmpz_poly(p_, a, ctx_.get());
  }
  ~FcModPoly() { fmpz_mod_poly_clear(p_, ctx_.get()); }
  FcModPoly(const FcModPoly&) = delete;
  FcModPoly& operator=(const FcModPoly&) = delete;
  fmpz_mod_poly_struct* get() { return p_; }
  slong length() const { return p_->length; }

 private:
  const FcModCtx& ctx_;
  fmpz_mod_poly_t p_;
};

// out = a·b over Z, by the stepped product (flint/poly_mul_steps.hpp) where that is long (the
// factors of degree 400 of a lifting tree at precisions of thousands of bits: 10 ms).
FcStop fc_mul(fmpz_poly_struct* out, const fmpz_poly_struct* a, const fmpz_poly_struct* b) {
  if (!fmpz_poly_mul_wants_steps(a, b)) {
    fmpz_poly_mul(out, a, b);
    return std::nullopt;
  }
  if (fmpz_poly_mul_steps(out, a, b)) return std::nullopt;
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return parked;
  return BudgetError(BudgetError::Cancelled{});
}

// out = c·y over Z/(p1) (both reduced), by fc_mul of their representatives in [0, p1).
FcStop fc_mul_mod(FcModPoly& out, FcModPoly& c, FcModPoly& y, const FcModCtx& ctx) {
  FlintPoly cz, yz, product;
  fmpz_mod_poly_get_fmpz_poly(cz.get(), c.get(), ctx.get());
  fmpz_mod_poly_get_fmpz_poly(yz.get(), y.get(), ctx.get());
  if (auto s = fc_mul(product.get(), cz.get(), yz.get())) return s;
  fmpz_mod_poly_set_fmpz_poly(out.get(), product.get(), ctx.get());
  return std::nullopt;
}

// r = a mod m over Z/(p1) (m monic, r apart from a and m) in steps of about half m's length of
// quotient each, a checkpoint after each: a = T·x^s + B with T of deg m + q − 1 coefficients on
// top gives a ≡ (T mod m)·x^s + B, q coefficients shorter (one remainder of 2·400 by 400
// coefficients of thousands of bits: 10 ms).
FcStop fc_rem_steps(FcModPoly& r, FcModPoly& a, FcModPoly& m, const FcModCtx& ctx) {
  const slong n = m.length();
  const slong step = std::max<slong>(1, (n + 1) / 2);
  fmpz_mod_poly_set(r.get(), a.get(), ctx.get());
  FcModPoly top(ctx);
  while (r.length() >= n) {
    const slong len = r.length();
    const slong q = std::min(len - n + 1, step);
    const slong s = len - (n - 1 + q);
    fmpz_mod_poly_shift_right(top.get(), r.get(), s, ctx.get());
    fmpz_mod_poly_truncate(r.get(), s, ctx.get());
    fmpz_mod_poly_rem(top.get(), top.get(), m.get(), ctx.get());
    if (auto stop = fc_poll()) return stop;
    fmpz_mod_poly_shift_left(top.get(), top.get(), s, ctx.get());
    fmpz_mod_poly_add(r.get(), r.get(), top.get(), ctx.get());
  }
  return std::nullopt;
}

// out = x + p0·((c·y) mod m) with c, y and the monic m over Z/(p1) (c reduced modulo m first
// where it is longer): the correction of one factor or cofactor in a Hensel step. A checkpoint
// after each product and division.
FcStop fc_lift_one(fmpz_poly_struct* out, const fmpz_poly_struct* x, FcModPoly& c, const fmpz_poly_struct* y,
                   FcModPoly& m, const FcModCtx& ctx, const fmpz_t p0) {
  FcModPoly d(ctx), e(ctx), ym(ctx, y);
  if (c.length() >= m.length()) {
    if (auto s = fc_rem_steps(d, c, m, ctx)) return s;
    if (auto s = fc_mul_mod(e, d, ym, ctx)) return s;
  } else {
    if (auto s = fc_mul_mod(e, c, ym, ctx)) return s;
  }
  if (auto s = fc_poll()) return s;
  if (e.length() >= m.length()) {
    if (auto s = fc_rem_steps(d, e, m, ctx)) return s;
  } else {
    fmpz_mod_poly_swap(d.get(), e.get(), ctx.get());
  }
  FlintPoly r;
  fmpz_mod_poly_get_fmpz_poly(r.get(), d.get(), ctx.get());
  fmpz_poly_scalar_mul_fmpz(r.get(), r.get(), p0);
  fmpz_poly_add(out, x, r.get());
  return std::nullopt;
}

}  // namespace

// f − g·h = p0·C; then g·(a·C mod h) + h·(b·C mod g) ≡ C modulo p1, since a·g + b·h ≡ 1 modulo
// p0 (so modulo p1) and the left side less C has degree below deg g·h, so G = g + p0·(b·C mod g),
// H = h + p0·(a·C mod h) give G·H ≡ f modulo p0·p1 (the term p0²·… vanishes as p1 | p0).
std::expected<void, BudgetError> hensel_lift_factors_checked(fmpz_poly_struct* G, fmpz_poly_struct* H,
                                                             const fmpz_poly_struct* f, const fmpz_poly_struct* g,
                                                             const fmpz_poly_struct* h, const fmpz_poly_struct* a,
                                                             const fmpz_poly_struct* b, const fmpz_t p0,
                                                             const fmpz_t p1) {
  if (auto s = fc_poll()) return std::unexpected(*s);
  FlintPoly c, h_old;
  if (auto s = fc_mul(c.get(), g, h)) return std::unexpected(*s);
  if (auto s = fc_poll()) return std::unexpected(*s);
  fmpz_poly_sub(c.get(), f, c.get());
  fmpz_poly_scalar_divexact_fmpz(c.get(), c.get(), p0);
  const FcModCtx ctx(p1);
  FcModPoly cm(ctx, c.get()), gm(ctx, g), hm(ctx, h);
  // G is g's storage or apart from h: h is kept when G would overwrite it.
  const fmpz_poly_struct* h_in = h;
  if (G == h) {
    fmpz_poly_set(h_old.get(), h);
    h_in = h_old.get();
  }
  if (auto s = fc_lift_one(G, g, cm, b, gm, ctx, p0)) return std::unexpected(*s);
  if (auto s = fc_lift_one(H, h_in, cm, a, hm, ctx, p0)) return std::unexpected(*s);
  return {};
}

// 1 − a·G − b·H = p0·C; G·(a·C mod H) + H·(b·C mod G) ≡ C modulo p1 as above, so A = a +
// p0·(a·C mod H), B = b + p0·(b·C mod G) give A·G + B·H ≡ 1 modulo p0·p1.
std::expected<void, BudgetError> hensel_lift_cofactors_checked(fmpz_poly_struct* A, fmpz_poly_struct* B,
                                                               const fmpz_poly_struct* G, const fmpz_poly_struct* H,
                                                               const fmpz_poly_struct* a, const fmpz_poly_struct* b,
                                                               const fmpz_t p0, const fmpz_t p1) {
  if (auto s = fc_poll()) return std::unexpected(*s);
  FlintPoly c, t, b_old;
  if (auto s = fc_mul(c.get(), a, G)) return std::unexpected(*s);
  if (auto s = fc_poll()) return std::unexpected(*s);
  if (auto s = fc_mul(t.get(), b, H)) return std::unexpected(*s);
  if (auto s = fc_poll()) return std::unexpected(*s);
  fmpz_poly_add(c.get(), c.get(), t.get());
  fmpz_poly_neg(c.get(), c.get());
  fmpz_poly_add_si(c.get(), c.get(), 1);
  fmpz_poly_scalar_divexact_fmpz(c.get(), c.get(), p0);
  const FcModCtx ctx(p1);
  FcModPoly cm(ctx, c.get()), gm(ctx, G), hm(ctx, H);
  const fmpz_poly_struct* b_in = b;
  if (A == b) {
    fmpz_poly_set(b_old.get(), b);
    b_in = b_old.get();
  }
  if (auto s = fc_lift_one(A, a, cm, a, hm, ctx, p0)) return std::unexpected(*s);
  if (auto s = fc_lift_one(B, b_in, cm, b_in, gm, ctx, p0)) return std::unexpected(*s);
  return {};
}

FlintPoly PolyFactorList::factor(slong i) const {
  if (i < 0 || i >= f->num)
    fatal("factor index " + std::to_string(i) + " out of range (len " + std::to_string(f->num) + ")");
  FlintPoly out;
  fmpz_poly_factor_get_fmpz_poly(out.get(), f, i);
  return out;
}

std::expected<void, BudgetError> factor_fmpz_poly_checked(fmpz_poly_factor_struct* out, const fmpz_poly_struct* g,
                                                          bool small_whole) {
  flint_thread_guard();
  const slong len = g->length;
  if (len == 0) {
    fmpz_zero(&out->c);
    return {};
  }
  if (len == 1) {
    fmpz_set(&out->c, g->coeffs);
    return {};
  }
  if (small_whole && len - 1 <= kFcDirectDegree && fc_max_bits(g) <= kFcDirectBits) {
    fmpz_poly_factor(out, g);
    return {};
  }
  if (auto e = fc_poll()) return std::unexpected(*e);
  // x^k first, then the rest, whose constant term is not zero.
  slong k = 0;
  while (fmpz_is_zero(g->coeffs + k)) ++k;
  // Without a factor x, g itself: its copy is a pass over all its limbs (several milliseconds at
  // degree 3 000 with coefficients of 35 000 bits).
  FlintPoly shifted_copy;
  if (k > 0) fmpz_poly_shift_right(shifted_copy.get(), g, k);
  const fmpz_poly_struct* shifted = k > 0 ? shifted_copy.get() : g;
  if (shifted->length == 1) {
    fmpz_set(&out->c, shifted->coeffs);
  } else if (shifted->length == 2) {
    fmpz_poly_content(&out->c, shifted);
    if (fmpz_sgn(shifted->coeffs + 1) < 0) fmpz_neg(&out->c, &out->c);
    FlintPoly primitive;
    fmpz_poly_scalar_divexact_fmpz(primitive.get(), shifted, &out->c);
    fmpz_poly_factor_insert(out, primitive.get(), 1);
  } else if (auto e = fc_factor_shifted(out, shifted, true)) {
    return std::unexpected(*e);
  }
  if (k > 0) {
    FlintPoly x;
    fmpz_poly_set_coeff_ui(x.get(), 1, 1);
    fmpz_poly_factor_insert(out, x.get(), k);
  }
  return {};
}

}  // namespace talvoro
