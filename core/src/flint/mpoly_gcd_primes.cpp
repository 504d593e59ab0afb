#include "flint/mpoly_gcd_primes.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>
#include <flint/mpoly.h>
#include <flint/nmod.h>
#include <flint/nmod_mpoly.h>
#include <flint/ulong_extras.h>

#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "flint/flint_int.hpp"
#include "flint/mpoly_mend.hpp"

namespace talvoro {

namespace {

// More primes than any candidate of a gcd that fits memory needs: past them the loop gives up.
constexpr int kMaxPrimes = 4096;

std::expected<void, BudgetError> primes_poll() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto tick = budget_tick(); !tick) return std::unexpected(BudgetError(tick.error()));
  return {};
}

class NmodCtx {
 public:
  NmodCtx(slong nvars, ordering_t ord, ulong p) { nmod_mpoly_ctx_init(c_, nvars, ord, p); }
  ~NmodCtx() { nmod_mpoly_ctx_clear(c_); }
  NmodCtx(const NmodCtx&) = delete;
  NmodCtx& operator=(const NmodCtx&) = delete;
  const nmod_mpoly_ctx_struct* get() const { return c_; }

 private:
  nmod_mpoly_ctx_t c_;
};

class NmodMPoly {
 public:
  explicit NmodMPoly(const NmodCtx& ctx) : ctx_(ctx.get()) { nmod_mpoly_init(p_, ctx_); }
  ~NmodMPoly() {
    mend_after_unwind(p_);
    nmod_mpoly_clear(p_, ctx_);
  }
  NmodMPoly(const NmodMPoly&) = delete;
  NmodMPoly& operator=(const NmodMPoly&) = delete;
  nmod_mpoly_struct* get() { return p_; }

 private:
  const nmod_mpoly_ctx_struct* ctx_;
  nmod_mpoly_t p_;
};

// A polynomial lifted modulo the product of the primes so far: its exponent vectors (nvars
// words each, descending in the lexicographic order) and its coefficients in the symmetric range.
struct Lift {
  std::vector<ulong> exps;
  std::vector<FlintInt> coeffs;
};

// The exponent vectors and residues of an image modulo p.
struct Image {
  std::vector<ulong> exps;
  std::vector<ulong> coeffs;
};

Image unpack(nmod_mpoly_struct* p, const NmodCtx& ctx, std::size_t nvars, ulong scale, nmod_t mod) {
  WorkMeter meter;
  Image out;
  const slong len = nmod_mpoly_length(p, ctx.get());
  out.exps.resize(static_cast<std::size_t>(len) * nvars);
  out.coeffs.resize(static_cast<std::size_t>(len));
  for (slong i = 0; i < len; ++i) {
    meter.step();
    nmod_mpoly_get_term_exp_ui(out.exps.data() + static_cast<std::size_t>(i) * nvars, p, i, ctx.get());
    out.coeffs[static_cast<std::size_t>(i)] = nmod_mul(p->coeffs[i], scale, mod);
  }
  return out;
}

// The image of a modulo the context's prime, its terms pushed in a's (descending) order.
void reduce(nmod_mpoly_struct* out, const NmodCtx& pctx, const fmpz_mpoly_struct* a, const fmpz_mpoly_ctx_struct* ctx,
            std::size_t nvars) {
  WorkMeter meter;
  std::vector<ulong> exp(nvars);
  nmod_mpoly_zero(out, pctx.get());
  for (slong i = 0; i < a->length; ++i) {
    meter.step(static_cast<std::uint32_t>(1 + fmpz_size(a->coeffs + i) / 8));
    const ulong c = fmpz_get_nmod(a->coeffs + i, pctx.get()->mod);
    if (c == 0) continue;
    fmpz_mpoly_get_term_exp_ui(exp.data(), a, i, ctx);
    nmod_mpoly_push_term_ui_ui(out, c, exp.data(), pctx.get());
  }
}

// −1, 0, 1 as the monomial at a (nvars words) is below, equal to or above the one at b.
int compare(const ulong* a, const ulong* b, std::size_t nvars) {
  for (std::size_t v = 0; v < nvars; ++v)
    if (a[v] != b[v]) return a[v] < b[v] ? -1 : 1;
  return 0;
}

// The lift of `image` alone (modulus p).
Lift first_lift(const Image& image, ulong p) {
  WorkMeter meter;
  Lift out;
  out.exps = image.exps;
  out.coeffs.resize(image.coeffs.size());
  for (std::size_t i = 0; i < image.coeffs.size(); ++i) {
    meter.step();
    const ulong r = image.coeffs[i];
    if (r > p / 2) fmpz_set_si(out.coeffs[i].get(), -static_cast<slong>(p - r));
    else fmpz_set_ui(out.coeffs[i].get(), r);
  }
  return out;
}

// The lift modulo m·p of `lift` (modulo m) and `image` (modulo p), m⁻¹ mod p given; whether any
// coefficient changed. Monomials missing from one side are zero there.
bool combine(Lift& lift, const Image& image, const fmpz* m, const fmpz* mp, const fmpz* half, ulong m_inverse,
             nmod_t mod, std::size_t nvars) {
  WorkMeter meter;
  Lift out;
  out.exps.reserve(std::max(lift.exps.size(), image.exps.size()));
  out.coeffs.reserve(std::max(lift.coeffs.size(), image.coeffs.size()));
  bool changed = false;
  std::size_t i = 0, j = 0;
  const std::size_t li = lift.coeffs.size(), lj = image.coeffs.size();
  while (i < li || j < lj) {
    meter.step(2);
    int side;
    if (i == li) side = -1;
    else if (j == lj) side = 1;
    else side = compare(lift.exps.data() + i * nvars, image.exps.data() + j * nvars, nvars);
    FlintInt c;
    ulong r = 0;
    const ulong* e;
    if (side >= 0) {
      c = std::move(lift.coeffs[i]);
      e = lift.exps.data() + i * nvars;
    } else {
      e = image.exps.data() + j * nvars;
    }
    if (side <= 0) r = image.coeffs[j];
    // c + m·t with t = (r − c)·m⁻¹ mod p agrees with c modulo m and with r modulo p.
    const ulong t = nmod_mul(nmod_sub(r, fmpz_get_nmod(c.get(), mod), mod), m_inverse, mod);
    if (t != 0) {
      changed = true;
      fmpz_addmul_ui(c.get(), m, t);
      if (fmpz_cmp(c.get(), half) > 0) fmpz_sub(c.get(), c.get(), mp);
    }
    if (!fmpz_is_zero(c.get())) {
      out.exps.insert(out.exps.end(), e, e + nvars);
      out.coeffs.push_back(std::move(c));
    }
    if (side >= 0) ++i;
    if (side <= 0) ++j;
  }
  lift = std::move(out);
  return changed;
}

void abs_max(fmpz_t out, const fmpz* c, slong n) {
  WorkMeter meter;
  fmpz_zero(out);
  for (slong i = 0; i < n; ++i) {
    meter.step();
    if (fmpz_cmpabs(c + i, out) > 0) fmpz_abs(out, c + i);
  }
}

void abs_max(fmpz_t out, const Lift& p) {
  WorkMeter meter;
  fmpz_zero(out);
  for (const FlintInt& c : p.coeffs) {
    meter.step();
    if (fmpz_cmpabs(c.get(), out) > 0) fmpz_abs(out, c.get());
  }
}

void abs_sum(fmpz_t out, const Lift& p) {
  WorkMeter meter;
  fmpz_zero(out);
  for (const FlintInt& c : p.coeffs) {
    meter.step();
    if (fmpz_sgn(c.get()) < 0) fmpz_sub(out, out, c.get());
    else fmpz_add(out, out, c.get());
  }
}

// Whether |H|₁·|K|∞ and |γ·A|∞ (given) are both below half of m: then H·K = γ·A over Z, as it
// holds modulo m.
bool proves(const Lift& h, const Lift& k, const fmpz* gamma_a, const fmpz* m) {
  FlintInt s, t, twice;
  abs_sum(s.get(), h);
  abs_max(t.get(), k);
  fmpz_mul(s.get(), s.get(), t.get());
  fmpz_mul_2exp(s.get(), s.get(), 1);
  if (fmpz_cmp(s.get(), m) >= 0) return false;
  fmpz_mul_2exp(twice.get(), gamma_a, 1);
  return fmpz_cmp(twice.get(), m) < 0;
}

}  // namespace

std::expected<std::optional<FlintMPoly>, BudgetError> mpoly_gcd_by_primes(const FlintMPoly& a, const FlintMPoly& b) {
  const fmpz_mpoly_ctx_struct* ctx = a.ctx().get();
  const std::size_t nvars = static_cast<std::size_t>(ctx->minfo->nvars);
  if (ctx->minfo->ord != ORD_LEX || nvars == 0) return std::optional<FlintMPoly>();
  if (fmpz_mpoly_is_fmpz(a.get(), ctx) || fmpz_mpoly_is_fmpz(b.get(), ctx)) return std::optional<FlintMPoly>();
  if (!fmpz_mpoly_degrees_fit_si(a.get(), ctx) || !fmpz_mpoly_degrees_fit_si(b.get(), ctx))
    return std::optional<FlintMPoly>();

  // Primitive parts A, B; γ = gcd of their leading coefficients.
  FlintInt ca, cb, gamma, content;
  _fmpz_vec_content(ca.get(), a.get()->coeffs, a.get()->length);
  _fmpz_vec_content(cb.get(), b.get()->coeffs, b.get()->length);
  FlintMPoly pa(a.ctx()), pb(a.ctx());
  fmpz_mpoly_scalar_divexact_fmpz(pa.get(), a.get(), ca.get(), ctx);
  fmpz_mpoly_scalar_divexact_fmpz(pb.get(), b.get(), cb.get(), ctx);
  fmpz_gcd(content.get(), ca.get(), cb.get());
  fmpz_gcd(gamma.get(), pa.get()->coeffs, pb.get()->coeffs);
  // |γ·A|∞ and |γ·B|∞, which the modulus must pass twice over.
  FlintInt gamma_a, gamma_b;
  abs_max(gamma_a.get(), pa.get()->coeffs, pa.get()->length);
  abs_max(gamma_b.get(), pb.get()->coeffs, pb.get()->length);
  fmpz_mul(gamma_a.get(), gamma_a.get(), gamma.get());
  fmpz_mul(gamma_b.get(), gamma_b.get(), gamma.get());

  Lift h, ka, kb;
  std::vector<ulong> leading;  // the leading monomial of the images lifted so far
  FlintInt m, mp, half;
  fmpz_one(m.get());
  ulong p = UWORD(1) << 62;
  for (int count = 0; count < kMaxPrimes; ++count) {
    if (auto stop = primes_poll(); !stop) return std::unexpected(stop.error());
    p = n_nextprime(p, 1);
    if (fmpz_fdiv_ui(gamma.get(), p) == 0) continue;
    NmodCtx pctx(static_cast<slong>(nvars), ORD_LEX, p);
    NmodMPoly ap(pctx), bp(pctx), g(pctx), abar(pctx), bbar(pctx);
    reduce(ap.get(), pctx, pa.get(), ctx, nvars);
    reduce(bp.get(), pctx, pb.get(), ctx, nvars);
    const bool brown = !nmod_mpoly_is_zero(ap.get(), pctx.get()) && !nmod_mpoly_is_zero(bp.get(), pctx.get()) &&
                       _nmod_mpoly_gcd_algo(g.get(), abar.get(), bbar.get(), ap.get(), bp.get(), pctx.get(),
                                            MPOLY_GCD_USE_BROWN);
    if (!brown && !nmod_mpoly_gcd_cofactors(g.get(), abar.get(), bbar.get(), ap.get(), bp.get(), pctx.get()))
      return std::optional<FlintMPoly>();
    if (nmod_mpoly_length(g.get(), pctx.get()) == 0) return std::optional<FlintMPoly>();
    nmod_t mod;
    nmod_init(&mod, p);
    if (nmod_mpoly_is_ui(g.get(), pctx.get())) {
      // The gcd modulo p is 1, and the image of the gcd over Z divides it with its leading
      // coefficient kept: the primitive parts are coprime.
      FlintMPoly out(a.ctx());
      fmpz_mpoly_set_fmpz(out.get(), content.get(), ctx);
      return std::optional<FlintMPoly>(std::move(out));
    }
    const ulong gamma_p = fmpz_get_nmod(gamma.get(), mod);
    Image gi = unpack(g.get(), pctx, nvars, gamma_p, mod);
    std::vector<ulong> lead(gi.exps.begin(), gi.exps.begin() + static_cast<std::ptrdiff_t>(nvars));
    if (!leading.empty()) {
      const int order = compare(lead.data(), leading.data(), nvars);
      if (order > 0) continue;  // an unlucky prime: its gcd has a factor the others lack
      if (order < 0) {
        // The primes so far were unlucky: start again from this one.
        leading.clear();
        fmpz_one(m.get());
      }
    }
    Image ai = unpack(abar.get(), pctx, nvars, 1, mod), bi = unpack(bbar.get(), pctx, nvars, 1, mod);
    bool changed = true;
    if (leading.empty()) {
      leading = lead;
      h = first_lift(gi, p);
      ka = first_lift(ai, p);
      kb = first_lift(bi, p);
      fmpz_set_ui(m.get(), p);
    } else {
      const ulong m_inverse = n_invmod(fmpz_get_nmod(m.get(), mod), p);
      fmpz_mul_ui(mp.get(), m.get(), p);
      fmpz_fdiv_q_2exp(half.get(), mp.get(), 1);
      changed = combine(h, gi, m.get(), mp.get(), half.get(), m_inverse, mod, nvars);
      changed = combine(ka, ai, m.get(), mp.get(), half.get(), m_inverse, mod, nvars) || changed;
      changed = combine(kb, bi, m.get(), mp.get(), half.get(), m_inverse, mod, nvars) || changed;
      fmpz_swap(m.get(), mp.get());
    }
    if (changed && count > 0) continue;
    if (!proves(h, ka, gamma_a.get(), m.get()) || !proves(h, kb, gamma_b.get(), m.get())) continue;
    // H·K_A = γ·A and H·K_B = γ·B over Z: the primitive part of H divides A and B.
    FlintMPoly out(a.ctx());
    fmpz_mpoly_struct* o = out.get();
    {
      WorkMeter meter;
      for (std::size_t i = 0; i < h.coeffs.size(); ++i) {
        meter.step();
        fmpz_mpoly_push_term_fmpz_ui(o, h.coeffs[i].get(), h.exps.data() + i * nvars, ctx);
      }
    }
    out.normalize();
    FlintInt hc;
    _fmpz_vec_content(hc.get(), o->coeffs, o->length);
    if (fmpz_sgn(o->coeffs) < 0) fmpz_neg(hc.get(), hc.get());
    fmpz_mpoly_scalar_divexact_fmpz(o, o, hc.get(), ctx);
    fmpz_mpoly_scalar_mul_fmpz(o, o, content.get(), ctx);
    return std::optional<FlintMPoly>(std::move(out));
  }
  return std::optional<FlintMPoly>();
}

}  // namespace talvoro
