// Factorisation of a squarefree primitive B(x, y) over the integers, in steps.
//
// FLINT factors such a polynomial in one call that polls nothing (a product of three dense
// factors of total degree 25 takes about a second). The route here is the classical one, taken
// one step at a time with a checkpoint before each:
//
//   1. a point y = α where the image B(x, α) keeps its degree in x and is squarefree; the image
//      is factored by the checkpointed univariate factoriser (factor_checked.hpp) into r
//      irreducible factors over Z (r = 1 proves B irreducible: a factorisation of B, primitive
//      with respect to x, has both factors of positive degree in x, and so do their images);
//   2. B is moved to B(x, y + α), so that the image sits at y = 0, and is made monic in x as a
//      power series in y, modulo p^k for a prime p of good reduction, with p^k larger than twice
//      a bound on the coefficients of lc_x(B)·G for every factor G of B (Gelfond's bound, with
//      the leading coefficient's absolute sum);
//   3. the monic images, coprime modulo p, get their partial-fraction multipliers
//      1/∏ f_i = Σ d_i/f_i modulo p, lifted p-adically to p^k;
//   4. the factors are lifted in y one power at a time, to the precision deg_y(B) + 1 plus the
//      length of the leading coefficient, the error of each power spread over the factors by the
//      multipliers (linear Hensel lifting, a checkpoint per factor and power);
//   5. recombination: for subsets of the lifted factors by size, lc_x(B)·∏ f_i truncated to that
//      precision and read with symmetric residues is lc_x(B)/lc_x(G)·G for a true factor G, whose
//      primitive part is tried by exact division (a checkpoint per subset); the factors found
//      leave the pool, the remaining quotient is the last factor.
// The bound makes the recombination exact: a true factor's candidate is read back correctly, and
// a candidate that divides B is a factor. The factors are moved back by y → y − α.
#include "flint/mpoly_factor_bivariate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_mod.h>
#include <flint/fmpz_mod_poly.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/fmpz_vec.h>

#include "budget/budget.hpp"
#include "flint/factor_checked.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"

namespace talvoro {

namespace {

// The points α tried for the image (0, 1, −1, 2, −2, …).
constexpr int kBvPoints = 48;
// The products of the lifting between two checkpoints.
constexpr std::size_t kBvProductsPerPoll = 4;

// A polynomial in x whose coefficients are polynomials in y: entry i is the coefficient of x^i.
using BvZ = std::vector<FlintPoly>;

void bv_normalise(BvZ& b) {
  while (!b.empty() && fmpz_poly_is_zero(b.back().get())) b.pop_back();
}

class BvModCtx {
 public:
  explicit BvModCtx(const fmpz_t m) { fmpz_mod_ctx_init(c_, m); }
  ~BvModCtx() { fmpz_mod_ctx_clear(c_); }
  BvModCtx(const BvModCtx&) = delete;
  BvModCtx& operator=(const BvModCtx&) = delete;
  const fmpz_mod_ctx_struct* get() const { return c_; }
  const fmpz* modulus() const { return fmpz_mod_ctx_modulus(c_); }

 private:
  fmpz_mod_ctx_t c_;
};

// A polynomial in x modulo the context's modulus.
class BvModPoly {
 public:
  explicit BvModPoly(const BvModCtx& ctx) : ctx_(ctx.get()) { fmpz_mod_poly_init(p_, ctx_); }
  BvModPoly(BvModPoly&& o) noexcept : ctx_(o.ctx_) {
    fmpz_mod_poly_init(p_, ctx_);
    fmpz_mod_poly_swap(p_, o.p_, ctx_);
  }
  BvModPoly(const BvModPoly&) = delete;
  BvModPoly& operator=(const BvModPoly&) = delete;
  BvModPoly& operator=(BvModPoly&&) = delete;
  ~BvModPoly() { fmpz_mod_poly_clear(p_, ctx_); }
  fmpz_mod_poly_struct* get() { return p_; }
  const fmpz_mod_poly_struct* get() const { return p_; }

 private:
  const fmpz_mod_ctx_struct* ctx_;
  fmpz_mod_poly_t p_;
};

std::vector<BvModPoly> bv_mod_vector(const BvModCtx& ctx, std::size_t n) {
  std::vector<BvModPoly> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(ctx);
  return out;
}

// A power series in y truncated at some precision, whose coefficients are polynomials in x.
using BvSeries = std::vector<BvModPoly>;

bool bv_park(const BudgetError& e) {
  note_refused_allocation(e);
  pending_budget_error_slot() = e;
  return false;
}

// a·b truncated at y^prec, by Kronecker's substitution y = x^S with S past the degree in x of
// the product: one univariate product.
BvSeries bv_series_mul(const BvSeries& a, const BvSeries& b, slong prec, const BvModCtx& ctx) {
  const fmpz_mod_ctx_struct* c = ctx.get();
  slong la = 0, lb = 0;
  for (const BvModPoly& t : a) la = std::max(la, t.get()->length);
  for (const BvModPoly& t : b) lb = std::max(lb, t.get()->length);
  BvSeries out = bv_mod_vector(ctx, static_cast<std::size_t>(prec));
  if (la == 0 || lb == 0) return out;
  const slong S = la + lb - 1;
  const auto pack = [&](const BvSeries& s, BvModPoly& into) {
    const slong n = std::min<slong>(static_cast<slong>(s.size()), prec);
    fmpz_mod_poly_fit_length(into.get(), n * S, c);
    for (slong j = 0; j < n; ++j) {
      const fmpz_mod_poly_struct* t = s[static_cast<std::size_t>(j)].get();
      for (slong i = 0; i < t->length; ++i) fmpz_mod_poly_set_coeff_fmpz(into.get(), j * S + i, t->coeffs + i, c);
    }
  };
  BvModPoly A(ctx), B(ctx), C(ctx);
  pack(a, A);
  pack(b, B);
  fmpz_mod_poly_mullow(C.get(), A.get(), B.get(), prec * S, c);
  const fmpz_mod_poly_struct* cp = C.get();
  for (slong j = 0; j < prec && j * S < cp->length; ++j) {
    const slong top = std::min(S, cp->length - j * S);
    fmpz_mod_poly_struct* o = out[static_cast<std::size_t>(j)].get();
    for (slong i = top; i-- > 0;) fmpz_mod_poly_set_coeff_fmpz(o, i, cp->coeffs + j * S + i, c);
  }
  return out;
}

// A = Q·D over Z[y][x] exactly: Q, or nothing. Long division in x, the quotient's coefficients
// by exact divisions in Z[y] (a checkpoint per step). A quotient of A is a factor of A, whose
// coefficients stay below 2^max_bits; a quotient coefficient past that ends the division (a
// candidate of constant leading coefficient divides every leading coefficient, and its wrong
// quotients grow without bound until the remainder shows them).
std::optional<std::optional<BvZ>> bv_divides(const BvZ& A, const BvZ& D, slong max_bits) {
  BvZ R = A;
  bv_normalise(R);
  const std::size_t dl = D.size();
  if (R.size() < dl) return std::optional<BvZ>();
  BvZ Q(R.size() - dl + 1);
  FlintPoly q, t;
  while (R.size() >= dl) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (!fmpz_poly_divides(q.get(), R.back().get(), D.back().get())) return std::optional<BvZ>();
    if (std::abs(_fmpz_vec_max_bits(q.get()->coeffs, q.get()->length)) > max_bits) return std::optional<BvZ>();
    const std::size_t off = R.size() - dl;
    for (std::size_t i = 0; i < dl; ++i) {
      fmpz_poly_mul(t.get(), D[i].get(), q.get());
      fmpz_poly_sub(R[i + off].get(), R[i + off].get(), t.get());
    }
    fmpz_poly_swap(Q[off].get(), q.get());
    bv_normalise(R);
  }
  if (!R.empty()) return std::optional<BvZ>();
  return std::optional<BvZ>(std::move(Q));
}

// Divides b by the gcd of its coefficients in Z[y], with the sign that makes the leading
// coefficient (of x and then of y) positive.
void bv_make_primitive(BvZ& b) {
  FlintPoly g, t;
  for (const FlintPoly& c : b) {
    fmpz_poly_gcd(t.get(), g.get(), c.get());
    fmpz_poly_swap(g.get(), t.get());
  }
  if (fmpz_poly_is_zero(g.get())) return;
  const fmpz_poly_struct* lead = b.back().get();
  if (fmpz_sgn(lead->coeffs + lead->length - 1) < 0) fmpz_poly_neg(g.get(), g.get());
  for (FlintPoly& c : b) {
    fmpz_poly_div(t.get(), c.get(), g.get());
    fmpz_poly_swap(c.get(), t.get());
  }
}

// The partial-fraction multipliers of the monic factors f_i modulo p: Σ d_i·∏_{j≠i} f_j = 1
// with deg d_i < deg f_i. False where two factors are not coprime modulo p.
bool bv_partial_fractions(std::vector<BvModPoly>& out, const std::vector<BvModPoly>& f, const BvModCtx& ctx) {
  const fmpz_mod_ctx_struct* c = ctx.get();
  BvModPoly num(ctx), den(ctx), a(ctx), b(ctx), g(ctx), t(ctx);
  fmpz_mod_poly_set_ui(num.get(), 1, c);
  fmpz_mod_poly_mul(den.get(), f[0].get(), f[1].get(), c);
  for (std::size_t i = 2; i < f.size(); ++i) fmpz_mod_poly_mul(den.get(), den.get(), f[i].get(), c);
  for (std::size_t i = 0; i < f.size(); ++i) {
    fmpz_mod_poly_divrem(den.get(), t.get(), den.get(), f[i].get(), c);
    fmpz_mod_poly_xgcd(g.get(), a.get(), b.get(), f[i].get(), den.get(), c);
    if (fmpz_mod_poly_degree(g.get(), c) != 0) return false;
    fmpz_mod_poly_mul(t.get(), b.get(), num.get(), c);
    fmpz_mod_poly_rem(out[i].get(), t.get(), f[i].get(), c);
    fmpz_mod_poly_mul(t.get(), a.get(), num.get(), c);
    fmpz_mod_poly_rem(num.get(), t.get(), den.get(), c);
  }
  return true;
}

// The state of one lifting: modulus p^k, the local factors and their multipliers.
struct BvLift {
  FlintInt p, pk;
  ulong k = 0;
  slong prec = 0;
  std::optional<BvModCtx> ctxp, ctxpk;
};

// The multipliers lifted from p to p^k (d_i modulo p^k with Σ d_i·P_i = 1, P_i = ∏_{j≠i} f_j).
// Nothing at a stop; an empty vector where the factors are not coprime modulo p.
std::optional<std::vector<BvModPoly>> bv_multipliers(const BvLift& L, const std::vector<BvModPoly>& f1,
                                                     const std::vector<BvModPoly>& f) {
  const BvModCtx& cp = *L.ctxp;
  const BvModCtx& cpk = *L.ctxpk;
  const std::size_t r = f.size();
  std::vector<BvModPoly> d1 = bv_mod_vector(cp, r);
  if (!bv_partial_fractions(d1, f1, cp)) return std::vector<BvModPoly>{};
  std::vector<BvModPoly> P = bv_mod_vector(cpk, r), d = bv_mod_vector(cpk, r);
  for (std::size_t i = 0; i < r; ++i) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_mod_poly_set_ui(P[i].get(), 1, cpk.get());
    for (std::size_t j = 0; j < r; ++j)
      if (j != i) fmpz_mod_poly_mul(P[i].get(), P[i].get(), f[j].get(), cpk.get());
  }
  BvModPoly error(cpk), t(cpk), s(cp), s1(cp), s2(cpk);
  const auto residual = [&] {
    fmpz_mod_poly_set_ui(error.get(), 1, cpk.get());
    for (std::size_t i = 0; i < r; ++i) {
      fmpz_mod_poly_mul(t.get(), d[i].get(), P[i].get(), cpk.get());
      fmpz_mod_poly_sub(error.get(), error.get(), t.get(), cpk.get());
    }
  };
  for (std::size_t i = 0; i < r; ++i) {
    // The representatives in [0, p) read modulo p^k.
    fmpz_mod_poly_struct* di = d[i].get();
    const fmpz_mod_poly_struct* src = d1[i].get();
    for (slong e = 0; e < src->length; ++e) fmpz_mod_poly_set_coeff_fmpz(di, e, src->coeffs + e, cpk.get());
  }
  residual();
  FlintInt pj, c;
  fmpz_one(pj.get());
  for (ulong j = 1; j < L.k; ++j) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_mul(pj.get(), pj.get(), L.p.get());
    fmpz_mod_poly_zero(s.get(), cp.get());
    for (slong e = error.get()->length; e-- > 0;) {
      fmpz_divexact(c.get(), error.get()->coeffs + e, pj.get());
      fmpz_mod(c.get(), c.get(), L.p.get());
      fmpz_mod_poly_set_coeff_fmpz(s.get(), e, c.get(), cp.get());
    }
    for (std::size_t i = 0; i < r; ++i) {
      fmpz_mod_poly_mul(s1.get(), s.get(), d1[i].get(), cp.get());
      fmpz_mod_poly_rem(s1.get(), s1.get(), f1[i].get(), cp.get());
      fmpz_mod_poly_zero(s2.get(), cpk.get());
      for (slong e = 0; e < s1.get()->length; ++e) {
        fmpz_mul(c.get(), s1.get()->coeffs + e, pj.get());
        fmpz_mod_poly_set_coeff_fmpz(s2.get(), e, c.get(), cpk.get());
      }
      fmpz_mod_poly_add(d[i].get(), d[i].get(), s2.get(), cpk.get());
    }
    residual();
  }
  return d;
}

// acc += a·b over Z, the residues read as integers in [0, p^k): the sums of the lifting are
// reduced once, not after every product.
void bv_addmul(FlintPoly& acc, FlintPoly& tmp, const fmpz_mod_poly_struct* a, const fmpz_mod_poly_struct* b) {
  if (a->length == 0 || b->length == 0) return;
  if (a->length < b->length) std::swap(a, b);
  const slong n = a->length + b->length - 1;
  fmpz_poly_fit_length(tmp.get(), n);
  _fmpz_poly_mul(tmp.get()->coeffs, a->coeffs, a->length, b->coeffs, b->length);
  _fmpz_poly_set_length(tmp.get(), n);
  fmpz_poly_add(acc.get(), acc.get(), tmp.get());
}

// Lifts the monic factors F[i] (F[i][0] given, every other coefficient zero) of the series
// Bt (monic in x) to the precision L.prec: Bt ≡ ∏ F[i] modulo y^prec. One power of y at a time:
// the error's coefficient t at y^j, the product's coefficient so far subtracted, is spread as
// F[i][j] = t·d_i mod F[i][0]. For three or more factors the partial products U_k = F_k·…·F_(r−1)
// are kept by their coefficients. False at a stop.
bool bv_lift(const BvLift& L, const BvSeries& Bt, std::vector<BvSeries>& F, const std::vector<BvModPoly>& d) {
  const BvModCtx& cpk = *L.ctxpk;
  const fmpz_mod_ctx_struct* c = cpk.get();
  const std::size_t r = F.size();
  const std::size_t prec = static_cast<std::size_t>(L.prec);
  BvModPoly t(cpk), t1(cpk);
  FlintPoly acc, tmp;
  const auto spread = [&](std::size_t j) {
    for (std::size_t k = 0; k < r; ++k) {
      fmpz_mod_poly_mul(t1.get(), t.get(), d[k].get(), c);
      fmpz_mod_poly_rem(F[k][j].get(), t1.get(), F[k][0].get(), c);
    }
  };
  if (r == 2) {
    for (std::size_t j = 1; j < prec; ++j) {
      if (!checkpoint_or_park()) return false;
      fmpz_poly_zero(acc.get());
      for (std::size_t i = 1; i < j; ++i) {
        if (i % kBvProductsPerPoll == 0 && !checkpoint_or_park()) return false;
        bv_addmul(acc, tmp, F[0][i].get(), F[1][j - i].get());
      }
      fmpz_mod_poly_set_fmpz_poly(t1.get(), acc.get(), c);
      if (j < Bt.size()) fmpz_mod_poly_sub(t.get(), Bt[j].get(), t1.get(), c);
      else fmpz_mod_poly_neg(t.get(), t1.get(), c);
      spread(j);
    }
    return true;
  }
  std::vector<BvSeries> U;
  U.reserve(r);
  for (std::size_t k = 0; k < r; ++k) U.push_back(bv_mod_vector(cpk, prec));
  std::size_t k = r - 2;
  fmpz_mod_poly_mul(U[k][0].get(), F[k][0].get(), F[k + 1][0].get(), c);
  for (; k-- > 1;) fmpz_mod_poly_mul(U[k][0].get(), F[k][0].get(), U[k + 1][0].get(), c);
  // acc = Σ_(i ≤ j) a_i·b_(j−i), the coefficient at y^j of a product, with a checkpoint before
  // it and every kBvProductsPerPoll products; false at a stop.
  const auto convolve = [&](const auto& a, const auto& b, std::size_t j) {
    if (!checkpoint_or_park()) return false;
    fmpz_poly_zero(acc.get());
    for (std::size_t i = 0; i <= j; ++i) {
      if (i % kBvProductsPerPoll == kBvProductsPerPoll - 1 && !checkpoint_or_park()) return false;
      bv_addmul(acc, tmp, a[i].get(), b[j - i].get());
    }
    return true;
  };
  for (std::size_t j = 1; j < prec; ++j) {
    // U_k's coefficient at y^j without the terms of F's coefficients at y^j (still zero).
    k = r - 2;
    if (!convolve(F[k], F[k + 1], j)) return false;
    fmpz_mod_poly_set_fmpz_poly(U[k][j].get(), acc.get(), c);
    for (; k-- > 1;) {
      if (!convolve(F[k], U[k + 1], j)) return false;
      fmpz_mod_poly_set_fmpz_poly(U[k][j].get(), acc.get(), c);
    }
    if (!convolve(F[0], U[1], j)) return false;
    fmpz_mod_poly_set_fmpz_poly(t1.get(), acc.get(), c);
    if (j < Bt.size()) fmpz_mod_poly_sub(t.get(), Bt[j].get(), t1.get(), c);
    else fmpz_mod_poly_neg(t.get(), t1.get(), c);
    spread(j);
    // The new coefficients F[·][j] enter U's coefficient at y^j.
    k = r - 2;
    fmpz_mod_poly_mul(t.get(), F[k][0].get(), F[k + 1][j].get(), c);
    fmpz_mod_poly_mul(t1.get(), F[k][j].get(), F[k + 1][0].get(), c);
    fmpz_mod_poly_add(t.get(), t.get(), t1.get(), c);
    fmpz_mod_poly_add(U[k][j].get(), U[k][j].get(), t.get(), c);
    for (; k-- > 1;) {
      fmpz_mod_poly_mul(t1.get(), F[k][0].get(), t.get(), c);
      fmpz_mod_poly_swap(t.get(), t1.get(), c);
      fmpz_mod_poly_mul(t1.get(), F[k][j].get(), U[k + 1][0].get(), c);
      fmpz_mod_poly_add(t.get(), t.get(), t1.get(), c);
      fmpz_mod_poly_add(U[k][j].get(), U[k][j].get(), t.get(), c);
    }
  }
  return true;
}

BvZ bv_shift(BvZ b, const fmpz_t alpha) {
  for (FlintPoly& c : b) fmpz_poly_taylor_shift(c.get(), c.get(), alpha);
  return b;
}

// The factorisation of B (primitive in x, squarefree, degree ≥ 2 in x). Nothing at a stop or a
// refusal (parked); an empty vector where no point was found.
std::optional<std::vector<BvZ>> bv_factor(BvZ B, const BivariateImage* given) {
  const slong lx = static_cast<slong>(B.size());
  // 1. The point and the image's factors: the caller's, or the first point found.
  FlintInt alpha;
  PolyFactorList image;
  bool found = false;
  if (given != nullptr) {
    fmpz_set_si(alpha.get(), given->alpha);
    for (const FlintPoly& f : given->factors) fmpz_poly_factor_insert(image.f, f.get(), 1);
    found = true;
  }
  for (int attempt = 0; attempt < kBvPoints && !found; ++attempt) {
    if (!checkpoint_or_park()) return std::nullopt;
    fmpz_set_si(alpha.get(), attempt % 2 == 1 ? (attempt + 1) / 2 : -(attempt / 2));
    FlintPoly e;
    FlintInt v;
    for (slong i = lx; i-- > 0;) {
      fmpz_poly_evaluate_fmpz(v.get(), B[static_cast<std::size_t>(i)].get(), alpha.get());
      fmpz_poly_set_coeff_fmpz(e.get(), i, v.get());
    }
    if (e.get()->length != lx) continue;
    fmpz_poly_factor_clear(image.f);
    fmpz_poly_factor_init(image.f);
    if (auto done = factor_fmpz_poly_checked(image.f, e.get()); !done) {
      bv_park(done.error());
      return std::nullopt;
    }
    found = std::all_of(image.f->exp, image.f->exp + image.f->num, [](slong m) { return m == 1; });
  }
  if (!found) return std::vector<BvZ>{};
  const slong r = image.f->num;
  if (r <= 1) {
    std::vector<BvZ> one;
    one.push_back(std::move(B));
    return one;
  }
  // 2. B(x, y + α); the bound and the modulus.
  if (!checkpoint_or_park()) return std::nullopt;
  B = bv_shift(std::move(B), alpha.get());
  slong ly = 0;
  flint_bitcnt_t bits = 0;
  for (const FlintPoly& c : B) {
    ly = std::max(ly, c.get()->length);
    bits = std::max<flint_bitcnt_t>(bits, static_cast<flint_bitcnt_t>(std::abs(_fmpz_vec_max_bits(c.get()->coeffs, c.get()->length))));
  }
  ulong pkbits = (FLINT_BIT_COUNT(static_cast<ulong>(lx * ly)) + 1) / 2;
  pkbits += static_cast<ulong>(lx + ly) + bits - 3;
  const fmpz_poly_struct* lead = B.back().get();
  slong sumabs = 0, maxabs = 0;
  _fmpz_vec_sum_max_bits(&sumabs, &maxabs, lead->coeffs, lead->length);
  BvLift L;
  fmpz_set_ui(L.p.get(), UWORD(1) << (FLINT_BITS - 1));
  std::vector<BvSeries> F;
  std::vector<BvModPoly> d;
  for (int prime = 0;; ++prime) {
    if (!checkpoint_or_park()) return std::nullopt;
    if (prime >= 32) return std::vector<BvZ>{};
    fmpz_nextprime(L.p.get(), L.p.get(), 1);
    if (fmpz_divisible(lead->coeffs, L.p.get())) continue;
    const ulong pbits = fmpz_bits(L.p.get());
    L.k = (pkbits + static_cast<ulong>(sumabs) + pbits) / pbits;
    fmpz_pow_ui(L.pk.get(), L.p.get(), L.k);
    L.ctxp.reset();
    L.ctxpk.reset();
    L.ctxp.emplace(L.p.get());
    L.ctxpk.emplace(L.pk.get());
    L.prec = ly + lead->length;
    const BvModCtx& cp = *L.ctxp;
    const BvModCtx& cpk = *L.ctxpk;
    std::vector<BvModPoly> f1 = bv_mod_vector(cp, static_cast<std::size_t>(r));
    std::vector<BvModPoly> f = bv_mod_vector(cpk, static_cast<std::size_t>(r));
    for (slong i = 0; i < r; ++i) {
      const std::size_t u = static_cast<std::size_t>(i);
      fmpz_mod_poly_set_fmpz_poly(f1[u].get(), image.f->p + i, cp.get());
      fmpz_mod_poly_make_monic(f1[u].get(), f1[u].get(), cp.get());
      fmpz_mod_poly_set_fmpz_poly(f[u].get(), image.f->p + i, cpk.get());
      fmpz_mod_poly_make_monic(f[u].get(), f[u].get(), cpk.get());
    }
    std::optional<std::vector<BvModPoly>> m = bv_multipliers(L, f1, f);
    if (!m) return std::nullopt;
    if (m->empty()) continue;
    d = std::move(*m);
    F.clear();
    for (slong i = 0; i < r; ++i) {
      F.push_back(bv_mod_vector(cpk, static_cast<std::size_t>(L.prec)));
      fmpz_mod_poly_set(F.back()[0].get(), f[static_cast<std::size_t>(i)].get(), cpk.get());
    }
    break;
  }
  const BvModCtx& cpk = *L.ctxpk;
  const fmpz_mod_ctx_struct* c = cpk.get();
  // The series of the factors, of their partial products and of B: about 2r + 2 arrays of
  // prec × lx residues modulo p^k.
  {
    const double residue = 8.0 * (static_cast<double>(fmpz_size(L.pk.get())) + 2.0);
    const double bytes = (2.0 * static_cast<double>(r) + 2.0) * static_cast<double>(L.prec) * static_cast<double>(lx) * residue;
    if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(bytes, 1e18))); !room) {
      bv_park(room.error());
      return std::nullopt;
    }
  }
  // 3. B made monic in x as a series in y: each coefficient of x times 1/lc_x(B) modulo y^prec.
  BvSeries Bt = bv_mod_vector(cpk, static_cast<std::size_t>(L.prec));
  {
    BvModPoly lc(cpk), inv(cpk), t(cpk);
    fmpz_mod_poly_set_fmpz_poly(lc.get(), lead, c);
    fmpz_mod_poly_inv_series(inv.get(), lc.get(), L.prec, c);
    for (slong i = 0; i < lx; ++i) {
      if (!checkpoint_or_park()) return std::nullopt;
      fmpz_mod_poly_set_fmpz_poly(t.get(), B[static_cast<std::size_t>(i)].get(), c);
      fmpz_mod_poly_mullow(t.get(), t.get(), inv.get(), L.prec, c);
      for (slong j = 0; j < t.get()->length; ++j)
        fmpz_mod_poly_set_coeff_fmpz(Bt[static_cast<std::size_t>(j)].get(), i, t.get()->coeffs + j, c);
    }
  }
  // 4. Lifting.
  if (!bv_lift(L, Bt, F, d)) return std::nullopt;
  // 5. Recombination by subsets of growing size; the factors found leave the pool.
  std::vector<BvZ> out;
  FlintInt minus_alpha;
  fmpz_neg(minus_alpha.get(), alpha.get());
  slong len = r;
  std::vector<slong> subset(static_cast<std::size_t>(len));
  for (slong i = 0; i < len; ++i) subset[static_cast<std::size_t>(i)] = i;
  FlintInt v;
  for (slong size = 1; size <= len / 2; ++size) {
    zassenhaus_subset_first(subset.data(), len, size);
    while (true) {
      if (!checkpoint_or_park()) return std::nullopt;
      // lc_x(B) times the chosen factors; the current leading coefficient of B is that of the
      // quotient left, which the candidate carries in place of the input's.
      const fmpz_poly_struct* lb = B.back().get();
      BvSeries cand = bv_mod_vector(cpk, static_cast<std::size_t>(lb->length));
      {
        for (slong j = 0; j < lb->length; ++j) {
          fmpz_mod(v.get(), lb->coeffs + j, L.pk.get());
          fmpz_mod_poly_set_coeff_fmpz(cand[static_cast<std::size_t>(j)].get(), 0, v.get(), c);
        }
      }
      for (slong i = 0; i < len; ++i) {
        const slong at = subset[static_cast<std::size_t>(i)];
        if (at < 0) continue;
        if (!checkpoint_or_park()) return std::nullopt;
        cand = bv_series_mul(cand, F[static_cast<std::size_t>(at)], L.prec, cpk);
      }
      // Symmetric residues, back to polynomials in x over Z[y].
      slong top = 0;
      for (const BvModPoly& t : cand) top = std::max(top, t.get()->length);
      BvZ z(static_cast<std::size_t>(top));
      for (std::size_t j = 0; j < cand.size(); ++j) {
        const fmpz_mod_poly_struct* t = cand[j].get();
        for (slong i = 0; i < t->length; ++i) {
          fmpz_smod(v.get(), t->coeffs + i, L.pk.get());
          fmpz_poly_set_coeff_fmpz(z[static_cast<std::size_t>(i)].get(), static_cast<slong>(j), v.get());
        }
      }
      bv_normalise(z);
      bv_make_primitive(z);
      std::optional<std::optional<BvZ>> q = z.size() >= 2 ? bv_divides(B, z, static_cast<slong>(fmpz_bits(L.pk.get()))) : std::optional<std::optional<BvZ>>(std::optional<BvZ>());
      if (!q) return std::nullopt;
      if (*q) {
        B = std::move(**q);
        out.push_back(bv_shift(std::move(z), minus_alpha.get()));
        len -= size;
        if (!zassenhaus_subset_next_disjoint(subset.data(), len + size)) break;
      } else if (!zassenhaus_subset_next(subset.data(), len)) {
        break;
      }
    }
  }
  bv_normalise(B);
  if (B.size() > 1) out.push_back(bv_shift(std::move(B), minus_alpha.get()));
  return out;
}

}  // namespace

std::optional<std::vector<FlintMPoly>> factor_bivariate_stepped(const FlintMPoly& q, std::size_t x, std::size_t y,
                                                                const BivariateImage* image) {
  const fmpz_mpoly_ctx_struct* ctx = q.ctx().get();
  const slong n = fmpz_mpoly_length(q.get(), ctx);
  // The dense form of B and the lifting's arrays are admitted first by their memory: the
  // degrees come from the input, and a tall sparse polynomial has a large box.
  ulong dx = 0, dy = 0;
  for (slong i = 0; i < n; ++i) {
    dx = std::max(dx, fmpz_mpoly_get_term_var_exp_ui(q.get(), i, static_cast<slong>(x), ctx));
    dy = std::max(dy, fmpz_mpoly_get_term_var_exp_ui(q.get(), i, static_cast<slong>(y), ctx));
  }
  const double box = (static_cast<double>(dx) + 1.0) * (static_cast<double>(dy) + 1.0);
  if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(8.0 * box + 32.0 * (static_cast<double>(dx) + 1.0), 1e18)));
      !room) {
    bv_park(room.error());
    return std::nullopt;
  }
  BvZ B;
  B.reserve(dx + 1);
  for (slong i = 0; i < n; ++i) {
    const ulong ex = fmpz_mpoly_get_term_var_exp_ui(q.get(), i, static_cast<slong>(x), ctx);
    const ulong ey = fmpz_mpoly_get_term_var_exp_ui(q.get(), i, static_cast<slong>(y), ctx);
    if (ex >= B.size()) B.resize(ex + 1);
    fmpz_poly_set_coeff_fmpz(B[ex].get(), static_cast<slong>(ey), q.get()->coeffs + i);
  }
  std::optional<std::vector<BvZ>> parts = bv_factor(std::move(B), image);
  if (!parts) return std::nullopt;
  std::vector<FlintMPoly> out;
  if (parts->empty()) return out;
  std::vector<ulong> e(static_cast<std::size_t>(ctx->minfo->nvars), 0);
  for (const BvZ& b : *parts) {
    if (!checkpoint_or_park()) return std::nullopt;
    FlintMPoly g(q.ctx());
    for (std::size_t i = 0; i < b.size(); ++i) {
      const fmpz_poly_struct* c = b[i].get();
      for (slong j = 0; j < c->length; ++j) {
        if (fmpz_is_zero(c->coeffs + j)) continue;
        e[x] = i;
        e[y] = static_cast<ulong>(j);
        fmpz_mpoly_push_term_fmpz_ui(g.get(), c->coeffs + j, e.data(), ctx);
      }
    }
    fmpz_mpoly_sort_terms(g.get(), ctx);
    if (fmpz_sgn(g.get()->coeffs) < 0) fmpz_mpoly_neg(g.get(), g.get(), ctx);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace talvoro
