#include "risch/number_field.hpp"

#include <algorithm>
#include <utility>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/flint_rat.hpp"
#include "kernel/fatal.hpp"
#include "poly/flint_qpoly.hpp"
#include "risch/field_poly.hpp"
#include "risch/nf_flint.hpp"

namespace talvoro {

// --- FLINT elements --------------------------------------------------------------------------

namespace detail {

NfFlintField::NfFlintField(const RatUniPoly& minpoly) {
  const FlintQPoly pol = FlintQPoly::from(minpoly);
  nf_init(nf_, pol.get());
}

NfElemF nf_load(const NfFlintField& k, const RatUniPoly& c) {
  NfElemF out(k);
  const FlintQPoly p = FlintQPoly::from(c);
  nf_elem_set_fmpq_poly(out.get(), p.get(), k.get());
  return out;
}

RatUniPoly nf_unload(const NfElemF& a) {
  FlintQPoly p;
  nf_elem_get_fmpq_poly(p.get(), a.get(), a.nf());
  return p.to_rat_uni_poly();
}

NfElemF nf_elem_from_i64(const NfFlintField& k, std::int64_t n) {
  NfElemF out(k);
  nf_elem_set_si(out.get(), static_cast<slong>(n), k.get());
  return out;
}

NfPolyF nfpoly_load(const NfFlintField& k, const std::vector<RatUniPoly>& p) {
  NfPolyF out;
  out.reserve(p.size());
  for (const RatUniPoly& c : p) out.push_back(nf_load(k, c));
  nfpoly_f_trim(out);
  return out;
}

std::vector<RatUniPoly> nfpoly_unload(const NfPolyF& p) {
  std::vector<RatUniPoly> out;
  out.reserve(p.size());
  for (const NfElemF& c : p) out.push_back(nf_unload(c));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

void nfpoly_f_trim(NfPolyF& p) {
  while (!p.empty() && p.back().is_zero()) p.pop_back();
}

}  // namespace detail

namespace {

using detail::NfElemF;
using detail::NfFlintField;
using detail::NfPolyF;

// One step of the Euclidean loops: false when cancellation or the budget stops it.
bool nf_euclid_step_ok() {
  if (is_cancelled()) return false;
  return budget_tick().has_value();
}

NfElemF nf_f_mul(const NfElemF& a, const NfElemF& b) {
  NfElemF r(a.field());
  nf_elem_mul(r.get(), a.get(), b.get(), a.nf());
  return r;
}

// A polynomial over Z/pZ, owned.
class NfNmodPoly {
 public:
  explicit NfNmodPoly(ulong p) {
    flint_thread_guard();
    nmod_poly_init(p_, p);
  }
  ~NfNmodPoly() { nmod_poly_clear(p_); }
  NfNmodPoly(const NfNmodPoly&) = delete;
  NfNmodPoly& operator=(const NfNmodPoly&) = delete;
  nmod_poly_struct* get() noexcept { return p_; }

 private:
  nmod_poly_t p_;
};

// Below this estimate of the bit size of Res(A, M) FLINT's inverse takes a fraction of a
// millisecond; above it the modular inverse below is faster, and it can be stopped.
constexpr std::uint64_t kNfModularInverseBits = 1u << 11;

// The rational number ≡ c (mod n), tried first with the denominator d of the coordinates found
// so far (the coordinates of an inverse mostly share one), then by rational reconstruction,
// which makes d the least common multiple. False when neither gives one.
bool nf_inv_reconstruct(fmpq_t out, const fmpz_t c, const fmpz_t n, fmpz_t d) {
  FlintInt t, half;
  fmpz_mul(t.get(), c, d);
  fmpz_smod(t.get(), t.get(), n);
  fmpz_fdiv_q_2exp(half.get(), n, 1);
  fmpz_sqrt(half.get(), half.get());
  if (fmpz_cmpabs(t.get(), half.get()) <= 0) {
    fmpz_set(fmpq_numref(out), t.get());
    fmpz_set(fmpq_denref(out), d);
    fmpq_canonicalise(out);
    return true;
  }
  if (!fmpq_reconstruct_fmpz(out, c, n)) return false;
  fmpz_lcm(d, d, fmpq_denref(out));
  return true;
}

// The inverse of a non-zero a = A/δ (A integral) in Q[z]/(M) as δ·B, B ≡ A⁻¹ (mod M): B is
// computed modulo word-size primes p (the inverse of A in F_p[z]/(M)), the images combined by
// Chinese remaindering, and after 2, 4, 8, … primes the coordinates are rationally
// reconstructed and the candidate checked exactly, a·δ·B = 1. FLINT's inverse forms the integer
// cofactors of the resultant of A and M, whose size grows with the degree times both heights,
// in one call that no checkpoint reaches (about 20 s at degree 41 with 20000-bit coordinates);
// this one needs only as many primes as the inverse has bits, with a checkpoint per prime and
// per reconstructed coordinate. `aq` holds the coordinates of a. None when cancellation or the
// budget stops it.
std::optional<NfElemF> nf_f_inv_modular(const NfElemF& a, const fmpq_poly_struct* aq) {
  nf_struct* nf = a.nf();
  const slong d = fmpq_poly_degree(nf->pol);
  FlintPoly A, M;
  fmpq_poly_get_numerator(A.get(), aq);
  fmpq_poly_get_numerator(M.get(), nf->pol);
  const fmpz* lead = M.get()->coeffs + d;
  std::vector<FlintInt> image(static_cast<std::size_t>(d));
  FlintInt n, den;
  fmpz_one(n.get());
  ulong p = UWORD(1) << 62;
  std::uint64_t primes = 0, next_try = 2;
  for (;;) {
    if (!nf_euclid_step_ok()) return std::nullopt;
    p = n_nextprime(p, 1);
    // p must keep the degree of M and leave A invertible modulo M; finitely many primes fail.
    if (fmpz_fdiv_ui(lead, p) == 0) continue;
    NfNmodPoly ap(p), mp(p), bp(p);
    fmpz_poly_get_nmod_poly(ap.get(), A.get());
    fmpz_poly_get_nmod_poly(mp.get(), M.get());
    if (nmod_poly_is_zero(ap.get()) || !nmod_poly_invmod(bp.get(), ap.get(), mp.get())) continue;
    // image_i ← the residue modulo n·p that is image_i modulo n and b_i modulo p.
    const ulong ninv = n_invmod(fmpz_fdiv_ui(n.get(), p), p), pinv = n_preinvert_limb(p);
    for (slong i = 0; i < d; ++i) {
      fmpz* c = image[static_cast<std::size_t>(i)].get();
      const ulong bi = nmod_poly_get_coeff_ui(bp.get(), i);
      const ulong delta = n_mulmod2_preinv(n_submod(bi, fmpz_fdiv_ui(c, p), p), ninv, p, pinv);
      fmpz_addmul_ui(c, n.get(), delta);
    }
    fmpz_mul_ui(n.get(), n.get(), p);
    if (++primes < next_try) continue;
    next_try *= 2;
    FlintQPoly b;
    fmpz_one(den.get());
    bool whole = true;
    FlintRat q;
    for (slong i = 0; i < d && whole; ++i) {
      if (!nf_euclid_step_ok()) return std::nullopt;
      whole = nf_inv_reconstruct(q.get(), image[static_cast<std::size_t>(i)].get(), n.get(), den.get());
      if (whole) fmpq_poly_set_coeff_fmpq(b.get(), i, q.get());
    }
    if (!whole) continue;
    fmpq_poly_scalar_mul_fmpz(b.get(), b.get(), fmpq_poly_denref(aq));
    NfElemF r(a.field()), check(a.field());
    nf_elem_set_fmpq_poly(r.get(), b.get(), nf);
    nf_elem_mul(check.get(), r.get(), a.get(), nf);
    if (nf_elem_is_one(check.get(), nf)) return r;
  }
}

// The largest bit size of the numerator's coefficients.
std::uint64_t nf_f_height(const fmpq_poly_struct* p) {
  return static_cast<std::uint64_t>(FLINT_ABS(_fmpz_vec_max_bits(p->coeffs, p->length)));
}

std::optional<NfElemF> nf_f_inv(const NfElemF& a) {
  if (a.is_zero()) return std::nullopt;
  nf_struct* nf = a.nf();
  const slong d = fmpq_poly_degree(nf->pol);
  if (d >= 3) {
    // Res(A, M) has about len(A)·h(M) + d·h(A) bits.
    FlintQPoly aq;
    nf_elem_get_fmpq_poly(aq.get(), a.get(), nf);
    const auto la = static_cast<std::uint64_t>(aq.length());
    if (la >= 2 && la * nf_f_height(nf->pol) + static_cast<std::uint64_t>(d) * nf_f_height(aq.get()) > kNfModularInverseBits)
      return nf_f_inv_modular(a, aq.get());
  }
  NfElemF r(a.field());
  nf_elem_inv(r.get(), a.get(), nf);
  return r;
}

NfPolyF nf_f_scale(const NfPolyF& a, const NfElemF& s) {
  NfPolyF out;
  if (s.is_zero()) return out;
  out.reserve(a.size());
  for (const NfElemF& c : a) out.push_back(nf_f_mul(c, s));
  detail::nfpoly_f_trim(out);
  return out;
}

NfPolyF nf_f_mul_poly(const NfFlintField& k, const NfPolyF& a, const NfPolyF& b) {
  NfPolyF r;
  if (a.empty() || b.empty()) return r;
  r.assign(a.size() + b.size() - 1, NfElemF(k));
  NfElemF t(k);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].is_zero()) continue;
    for (std::size_t j = 0; j < b.size(); ++j) {
      nf_elem_mul(t.get(), a[i].get(), b[j].get(), k.get());
      nf_elem_add(r[i + j].get(), r[i + j].get(), t.get(), k.get());
    }
  }
  detail::nfpoly_f_trim(r);
  return r;
}

NfPolyF nf_f_sub_poly(const NfFlintField& k, const NfPolyF& a, const NfPolyF& b) {
  NfPolyF r(std::max(a.size(), b.size()), NfElemF(k));
  for (std::size_t i = 0; i < a.size(); ++i) nf_elem_set(r[i].get(), a[i].get(), k.get());
  for (std::size_t i = 0; i < b.size(); ++i) nf_elem_sub(r[i].get(), r[i].get(), b[i].get(), k.get());
  detail::nfpoly_f_trim(r);
  return r;
}

// Long division with one poll and tick per pass of the loop; a (trimmed) is consumed as the
// remainder. None for a zero divisor or a stop.
std::optional<std::pair<NfPolyF, NfPolyF>> nf_f_divrem(const NfFlintField& k, NfPolyF r, const NfPolyF& b) {
  detail::nfpoly_f_trim(r);
  if (b.empty()) return std::nullopt;  // b is trimmed by its makers
  const std::size_t db = b.size() - 1;
  std::optional<NfElemF> u = nf_f_inv(b[db]);
  if (!u) return std::nullopt;
  if (r.empty() || r.size() - 1 < db) return std::make_pair(NfPolyF(), std::move(r));
  NfPolyF q(r.size() - db, NfElemF(k));
  NfElemF c(k), t(k);
  for (;;) {
    if (!nf_euclid_step_ok()) return std::nullopt;
    if (r.empty() || r.size() - 1 < db) break;
    const std::size_t m = r.size() - 1;
    nf_elem_mul(c.get(), r[m].get(), u->get(), k.get());
    for (std::size_t j = 0; j <= db; ++j) {
      nf_elem_mul(t.get(), c.get(), b[j].get(), k.get());
      nf_elem_sub(r[m - db + j].get(), r[m - db + j].get(), t.get(), k.get());
    }
    nf_elem_set(q[m - db].get(), c.get(), k.get());
    detail::nfpoly_f_trim(r);
    if (r.empty()) break;
  }
  detail::nfpoly_f_trim(q);
  return std::make_pair(std::move(q), std::move(r));
}

std::optional<NfPolyF> nf_f_gcd(const NfFlintField& k, NfPolyF a, NfPolyF b) {
  detail::nfpoly_f_trim(a);
  detail::nfpoly_f_trim(b);
  while (!b.empty()) {
    if (!nf_euclid_step_ok()) return std::nullopt;
    auto qr = nf_f_divrem(k, std::move(a), b);
    if (!qr) return std::nullopt;
    a = std::move(b);
    b = std::move(qr->second);
    // Each remainder is made monic: the remainders of the plain sequence carry the inverses of
    // all earlier leading coefficients, and their coordinates grow exponentially with the number
    // of steps, while those of the monic ones are quotients of subresultant coefficients and grow
    // only polynomially (a gcd over a field of degree 30 takes seconds instead of minutes).
    if (!b.empty()) {
      std::optional<NfElemF> u = nf_f_inv(b.back());
      if (!u) return std::nullopt;
      b = nf_f_scale(b, *u);
    }
  }
  if (a.empty()) return std::nullopt;
  std::optional<NfElemF> u = nf_f_inv(a.back());
  if (!u) return std::nullopt;
  return nf_f_scale(a, *u);
}

const NfFlintField& flint_field(const NfCtx& k) {
  if (!k.flint) fatal("NfCtx: no field (made without nf_ctx_new)");
  return *k.flint;
}

}  // namespace

// --- The field -------------------------------------------------------------------------------

std::optional<NfCtx> nf_ctx_new(const RatUniPoly& minpoly) {
  RatUniPoly m = qpoly_trim(minpoly);
  if (qpoly_degree(m) < 1) return std::nullopt;
  // Irreducible over Q exactly when the primitive integer multiple is irreducible over Z.
  const FlintQPoly q = FlintQPoly::from(m);
  fmpz_poly_t z;
  fmpz_poly_init(z);
  fmpq_poly_get_numerator(z, q.get());
  fmpz_poly_factor_t f;
  fmpz_poly_factor_init(f);
  fmpz_poly_factor(f, z);
  const bool irreducible = f->num == 1 && f->exp[0] == 1;
  fmpz_poly_factor_clear(f);
  fmpz_poly_clear(z);
  if (!irreducible) return std::nullopt;
  auto field = std::make_shared<const detail::NfFlintField>(m);
  return NfCtx{std::move(m), std::move(field)};
}

// --- Elements --------------------------------------------------------------------------------

bool nf_is_zero(const RatUniPoly& a) noexcept { return qpoly_is_zero(a); }

RatUniPoly nf_reduce(const NfCtx& k, const RatUniPoly& a) {
  if (static_cast<std::int64_t>(a.size()) <= k.degree()) return qpoly_trim(a);
  return qpoly_rem(a, k.minpoly);
}

RatUniPoly nf_from_i64(const NfCtx& k, std::int64_t n) {
  return nf_reduce(k, RatUniPoly::constant(BigRat::from_i64(n)));
}

RatUniPoly nf_mul(const NfCtx& k, const RatUniPoly& a, const RatUniPoly& b) {
  const NfFlintField& f = flint_field(k);
  return detail::nf_unload(nf_f_mul(detail::nf_load(f, a), detail::nf_load(f, b)));
}

RatUniPoly nf_add(const NfCtx& k, const RatUniPoly& a, const RatUniPoly& b) {
  return nf_reduce(k, qpoly_add(a, b));
}

RatUniPoly nf_sub(const NfCtx& k, const RatUniPoly& a, const RatUniPoly& b) {
  return nf_reduce(k, qpoly_sub(a, b));
}

RatUniPoly nf_neg(const NfCtx& k, const RatUniPoly& a) {
  return nf_reduce(k, qpoly_scale(a, BigRat::from_i64(-1)));
}

std::optional<RatUniPoly> nf_inv(const NfCtx& k, const RatUniPoly& a) {
  const NfFlintField& f = flint_field(k);
  std::optional<NfElemF> u = nf_f_inv(detail::nf_load(f, a));
  if (!u) return std::nullopt;
  return detail::nf_unload(*u);
}

std::vector<std::vector<BigRat>> nf_mul_matrix(const NfCtx& k, const RatUniPoly& p) {
  const auto d = static_cast<std::size_t>(k.degree());
  std::vector<std::vector<BigRat>> m(d, std::vector<BigRat>(d));
  const RatUniPoly r = nf_reduce(k, p);
  for (std::size_t j = 0; j < d; ++j) {
    std::vector<BigRat> xj(j + 1);
    xj[j] = BigRat::from_i64(1);
    const RatUniPoly e = nf_mul(k, r, RatUniPoly(std::move(xj)));
    for (std::size_t i = 0; i < d && i < e.size(); ++i) m[i][j] = e[i];
  }
  return m;
}

BigRat nf_trace(const NfCtx& k, const RatUniPoly& p) {
  const NfFlintField& f = flint_field(k);
  const NfElemF a = detail::nf_load(f, p);
  fmpq_t t;
  fmpq_init(t);
  nf_elem_trace(t, a.get(), f.get());
  BigRat out;
  fmpq_get_mpq(out.get(), t);
  fmpq_clear(t);
  return out;
}

// --- Polynomials over K ----------------------------------------------------------------------

std::int64_t nfpoly_degree(const NfPoly& p) noexcept {
  std::size_t n = p.size();
  while (n > 0 && qpoly_is_zero(p[n - 1])) --n;
  return static_cast<std::int64_t>(n) - 1;
}

NfPoly nfpoly_trim(NfPoly p) {
  p.resize(static_cast<std::size_t>(nfpoly_degree(p) + 1));
  return p;
}

NfPoly nfpoly_add(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  NfPoly r(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < r.size(); ++i) {
    RatUniPoly s = i < a.size() ? a[i] : RatUniPoly();
    if (i < b.size()) s = qpoly_add(s, b[i]);
    r[i] = nf_reduce(k, s);
  }
  return nfpoly_trim(std::move(r));
}

NfPoly nfpoly_sub(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  NfPoly r(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < r.size(); ++i) {
    RatUniPoly s = i < a.size() ? a[i] : RatUniPoly();
    if (i < b.size()) s = qpoly_sub(s, b[i]);
    r[i] = nf_reduce(k, s);
  }
  return nfpoly_trim(std::move(r));
}

NfPoly nfpoly_scale(const NfCtx& k, const NfPoly& a, const RatUniPoly& s) {
  const NfFlintField& f = flint_field(k);
  const NfElemF sf = detail::nf_load(f, s);
  return detail::nfpoly_unload(nf_f_scale(detail::nfpoly_load(f, a), sf));
}

NfPoly nfpoly_mul(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  const NfFlintField& f = flint_field(k);
  return detail::nfpoly_unload(nf_f_mul_poly(f, detail::nfpoly_load(f, a), detail::nfpoly_load(f, b)));
}

std::optional<NfPoly> nfpoly_pow(const NfCtx& k, const NfPoly& a, std::uint32_t n) {
  const NfFlintField& f = flint_field(k);
  const std::int64_t d = nfpoly_degree(a);
  const std::uint64_t dd = d < 1 ? 1 : static_cast<std::uint64_t>(d);
  if (static_cast<std::uint64_t>(n) > 8192 / dd) return std::nullopt;
  if (n == 0) return NfPoly{nf_from_i64(k, 1)};
  const NfPolyF base = detail::nfpoly_load(f, a);
  // Left-to-right binary powering: one poll and tick, one squaring and possibly one product
  // per bit below the leading one.
  int bit = 31;
  while (((n >> bit) & 1u) == 0) --bit;
  NfPolyF result = base;
  for (--bit; bit >= 0; --bit) {
    if (!nf_euclid_step_ok()) return std::nullopt;
    result = nf_f_mul_poly(f, result, result);
    if ((n >> bit) & 1u) result = nf_f_mul_poly(f, result, base);
  }
  return detail::nfpoly_unload(result);
}

std::optional<NfPoly> nfpoly_make_monic(const NfCtx& k, const NfPoly& a) {
  const NfFlintField& f = flint_field(k);
  NfPolyF af = detail::nfpoly_load(f, a);
  if (af.empty()) return NfPoly();
  std::optional<NfElemF> u = nf_f_inv(af.back());
  if (!u) return std::nullopt;
  return detail::nfpoly_unload(nf_f_scale(af, *u));
}

std::optional<NfPolyDivRem> nfpoly_divrem(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  const NfFlintField& f = flint_field(k);
  auto qr = nf_f_divrem(f, detail::nfpoly_load(f, a), detail::nfpoly_load(f, b));
  if (!qr) return std::nullopt;
  return NfPolyDivRem{detail::nfpoly_unload(qr->first), detail::nfpoly_unload(qr->second)};
}

std::optional<NfPoly> nfpoly_exact_div(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  auto qr = nfpoly_divrem(k, a, b);
  if (!qr || !qr->rem.empty()) return std::nullopt;
  return std::move(qr->quo);
}

std::optional<NfPoly> nfpoly_rem(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  auto qr = nfpoly_divrem(k, a, b);
  if (!qr) return std::nullopt;
  return std::move(qr->rem);
}

std::optional<NfPoly> nfpoly_gcd(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  const NfFlintField& f = flint_field(k);
  auto g = nf_f_gcd(f, detail::nfpoly_load(f, a), detail::nfpoly_load(f, b));
  if (!g) return std::nullopt;
  return detail::nfpoly_unload(*g);
}

std::optional<NfPolyXgcd> nfpoly_xgcd(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  const NfFlintField& f = flint_field(k);
  NfPolyF r0 = detail::nfpoly_load(f, a), r1 = detail::nfpoly_load(f, b);
  NfPolyF s0{detail::nf_elem_from_i64(f, 1)}, s1, t0, t1{detail::nf_elem_from_i64(f, 1)};
  while (!r1.empty()) {
    auto qr = nf_f_divrem(f, std::move(r0), r1);
    if (!qr) return std::nullopt;
    r0 = std::exchange(r1, std::move(qr->second));
    NfPolyF s2 = nf_f_sub_poly(f, s0, nf_f_mul_poly(f, qr->first, s1));
    s0 = std::exchange(s1, std::move(s2));
    NfPolyF t2 = nf_f_sub_poly(f, t0, nf_f_mul_poly(f, qr->first, t1));
    t0 = std::exchange(t1, std::move(t2));
  }
  if (r0.empty()) return NfPolyXgcd{NfPoly(), detail::nfpoly_unload(s0), detail::nfpoly_unload(t0)};
  std::optional<NfElemF> u = nf_f_inv(r0.back());
  if (!u) return std::nullopt;
  return NfPolyXgcd{detail::nfpoly_unload(nf_f_scale(r0, *u)), detail::nfpoly_unload(nf_f_scale(s0, *u)),
                    detail::nfpoly_unload(nf_f_scale(t0, *u))};
}

std::optional<NfPoly> nfpoly_invmod(const NfCtx& k, const NfPoly& a, const NfPoly& b) {
  auto x = nfpoly_xgcd(k, a, b);
  if (!x || x->g.size() != 1) return std::nullopt;
  auto u = nf_inv(k, x->g[0]);
  if (!u) return std::nullopt;
  return nfpoly_rem(k, nfpoly_scale(k, x->s, *u), b);
}

NfPoly nfpoly_integrate(const NfCtx& k, const NfPoly& a) {
  const NfPoly A = nfpoly_trim(a);
  if (A.empty()) return {};
  NfPoly r;
  r.reserve(A.size() + 1);
  r.emplace_back();
  for (std::size_t i = 1; i <= A.size(); ++i) {
    const RatUniPoly c = nf_reduce(k, A[i - 1]);
    r.push_back(qpoly_scale(c, BigRat(BigInt(1), BigInt::from_u64(i))));
  }
  return nfpoly_trim(std::move(r));
}

NfPoly nfpoly_derivative(const NfCtx& k, const NfPoly& a) {
  if (a.size() <= 1) return {};
  NfPoly r(a.size() - 1);
  for (std::size_t i = 1; i < a.size(); ++i)
    r[i - 1] = nf_reduce(k, qpoly_scale(a[i], BigRat(BigInt::from_u64(i))));
  return nfpoly_trim(std::move(r));
}

bool nfpoly_eq(const NfPoly& a, const NfPoly& b) {
  const std::int64_t da = nfpoly_degree(a);
  if (da != nfpoly_degree(b)) return false;
  for (std::int64_t i = 0; i <= da; ++i)
    if (!qpoly_eq(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)])) return false;
  return true;
}

RatUniPoly nfpoly_eval(const NfCtx& k, const NfPoly& p, const RatUniPoly& t) {
  const NfFlintField& f = flint_field(k);
  const NfElemF tf = detail::nf_load(f, t);
  NfElemF acc(f), c(f);
  for (std::size_t i = p.size(); i-- > 0;) {
    nf_elem_mul(acc.get(), acc.get(), tf.get(), f.get());
    c = detail::nf_load(f, p[i]);
    nf_elem_add(acc.get(), acc.get(), c.get(), f.get());
  }
  return detail::nf_unload(acc);
}

}  // namespace talvoro
