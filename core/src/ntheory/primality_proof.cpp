#include "ntheory/primality_proof.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <flint/aprcl.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mod.h>
#include <flint/ulong_extras.h>

#include "budget/cancel.hpp"

// Notation of the Jacobi-sum test (Cohen, "A Course in Computational Algebraic Number Theory",
// algorithm 9.1.28; Cohen and Lenstra, "Implementation of a new primality test"):
//   R, s      with s² > n, s = ∏ q over primes q with (q − 1) | R, and a^R ≡ 1 (mod s) for every
//             a coprime to s; a prime divisor f of n is then ≡ n^i (mod s) for some i < R once
//             every condition below holds, which the final trial division rules out;
//   (p, q)    p prime, p^k ‖ q − 1, r = p^k; u = ⌊n / r⌋, v = n mod r;
//   J(p, q)   the Jacobi sum of the character of order p^k modulo q, in Z[ζ_{p^k}]/(n).
// For every pair, j₀^u · j_v (products of Galois conjugates of J) must be a root of unity ζ^h
// (otherwise n is composite); a primitive one (h not ≡ 0 mod p) proves condition L_p, which may
// also come from n^(p−1) ≢ 1 (mod p²) or, failing both, from an additional auxiliary prime.

namespace talvoro {

std::expected<void, BudgetError> ntheory_checkpoint() {
  if (is_cancelled()) return std::unexpected(BudgetError(BudgetError::Cancelled{}));
  if (auto t = budget_tick(); !t) return std::unexpected(BudgetError(t.error()));
  return {};
}

namespace {

// Reduction modulo a fixed m ≥ 2 into [0, m), with a precomputed inverse when m takes more
// than one word (a multiplication in place of a division at every step of a long powering).
class NtModReducer {
 public:
  explicit NtModReducer(const fmpz_t m) : m_(m), big_(COEFF_IS_MPZ(*m)) {
    if (big_) fmpz_preinvn_init(inv_, m);
  }
  NtModReducer(const NtModReducer&) = delete;
  NtModReducer& operator=(const NtModReducer&) = delete;
  ~NtModReducer() {
    if (big_) fmpz_preinvn_clear(inv_);
  }
  void operator()(fmpz_t x) const {
    // A product of two residues; a residue times a word costs one short division.
    if (big_ && fmpz_size(x) > fmpz_size(m_) + 1) fmpz_fdiv_r_preinvn(x, x, m_, inv_);
    else fmpz_mod(x, x, m_);
  }

 private:
  const fmpz* m_;
  bool big_;
  fmpz_preinvn_t inv_;
};

}  // namespace

std::expected<void, BudgetError> ntheory_powm(fmpz_t out, const fmpz_t base, const fmpz_t e, const fmpz_t m) {
  // Left to right with windows of up to 5 bits over the odd powers b, b³, …, b³¹ of the base,
  // a checkpoint every 32 squarings.
  constexpr ulong kBitsPerCheckpoint = 32;
  constexpr slong kWindow = 5;
  const NtModReducer reduce(m);
  FlintInt x, b2;
  std::vector<FlintInt> odd(std::size_t{1} << (kWindow - 1));
  fmpz_mod(odd[0].get(), base, m);
  fmpz_mul(b2.get(), odd[0].get(), odd[0].get());
  reduce(b2.get());
  for (std::size_t i = 1; i < odd.size(); ++i) {
    fmpz_mul(odd[i].get(), odd[i - 1].get(), b2.get());
    reduce(odd[i].get());
  }
  fmpz_one(x.get());
  bool started = false;
  ulong squarings = 0;
  auto square = [&]() -> std::expected<void, BudgetError> {
    if (++squarings % kBitsPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) return c;
    fmpz_mul(x.get(), x.get(), x.get());
    reduce(x.get());
    return {};
  };
  if (auto c = ntheory_checkpoint(); !c) return c;
  for (slong i = static_cast<slong>(fmpz_bits(e)) - 1; i >= 0;) {
    if (!fmpz_tstbit(e, static_cast<ulong>(i))) {
      if (started)
        if (auto c = square(); !c) return c;
      --i;
      continue;
    }
    // The window e[i..j], j ≥ i − 4, ending on a set bit: its value is odd.
    slong j = std::max<slong>(i - kWindow + 1, 0);
    while (!fmpz_tstbit(e, static_cast<ulong>(j))) ++j;
    ulong value = 0;
    for (slong k = i; k >= j; --k) value = (value << 1) | static_cast<ulong>(fmpz_tstbit(e, static_cast<ulong>(k)));
    if (started) {
      for (slong k = i; k >= j; --k)
        if (auto c = square(); !c) return c;
      fmpz_mul(x.get(), x.get(), odd[value >> 1].get());
      reduce(x.get());
    } else {
      fmpz_set(x.get(), odd[value >> 1].get());
      started = true;
    }
    i = j - 1;
  }
  fmpz_mod(out, x.get(), m);
  return {};
}

namespace {

// --- Elements of Z[ζ_{p^k}]/(n) --------------------------------------------------------------

class AprclElem {
 public:
  AprclElem(ulong p, ulong k, const fmpz_t n) { unity_zp_init(v_, p, k, n); }
  AprclElem(const AprclElem&) = delete;
  AprclElem& operator=(const AprclElem&) = delete;
  ~AprclElem() { unity_zp_clear(v_); }
  _unity_zp* get() noexcept { return v_; }
  const _unity_zp* get() const noexcept { return v_; }
  void set_one() {
    unity_zp_set_zero(v_);
    unity_zp_coeff_set_ui(v_, 0, 1);
  }

 private:
  unity_zp v_;
};

// The scratch integers of FLINT's in-place products of Z[ζ_{p^k}]/(n).
class AprclScratch {
 public:
  AprclScratch() {
    flint_thread_guard();
    for (auto& t : t_) fmpz_init(t);
  }
  AprclScratch(const AprclScratch&) = delete;
  AprclScratch& operator=(const AprclScratch&) = delete;
  ~AprclScratch() {
    for (auto& t : t_) fmpz_clear(t);
  }
  fmpz_t* get() noexcept { return t_; }

 private:
  fmpz_t t_[SQUARING_SPACE];
};

// f = g^e by a sliding window over the bits of e, as FLINT's unity_zp_pow_sliding_fmpz does,
// with a checkpoint every few products (each is a product of two polynomials of degree < p^k
// over Z/(n)). g is reduced modulo the cyclotomic polynomial in place.
std::expected<void, BudgetError> aprcl_pow_sliding(AprclElem& f, AprclElem& g, const fmpz_t e) {
  constexpr int kProductsPerCheckpoint = 4;
  const fmpz* n = fmpz_mod_ctx_modulus(g.get()->ctx);
  const ulong p = g.get()->p, k_exp = g.get()->exp;
  AprclScratch t;
  AprclElem temp(p, k_exp, n);
  _unity_zp_reduce_cyclotomic(g.get());
  unity_zp_sqr_inplace(temp.get(), g.get(), t.get());
  const ulong window = _unity_zp_pow_select_k(e);
  // powers[(i + 1) / 2] = g^i for odd i < 2^window; powers[0] = 1.
  const ulong count = (ulong(1) << (window - 1)) + 1;
  std::vector<std::unique_ptr<AprclElem>> powers;
  powers.reserve(count);
  powers.push_back(std::make_unique<AprclElem>(p, k_exp, n));
  powers[0]->set_one();
  powers.push_back(std::make_unique<AprclElem>(p, k_exp, n));
  unity_zp_copy(powers[1]->get(), g.get());
  for (ulong i = 2; i < count; ++i) {
    if (auto c = ntheory_checkpoint(); !c) return c;
    powers.push_back(std::make_unique<AprclElem>(p, k_exp, n));
    unity_zp_mul_inplace(powers[i]->get(), powers[i - 1]->get(), temp.get(), t.get());
  }
  f.set_one();
  int products = 0;
  auto square = [&]() -> std::expected<void, BudgetError> {
    if (++products % kProductsPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) return c;
    unity_zp_sqr_inplace(temp.get(), f.get(), t.get());
    unity_zp_swap(temp.get(), f.get());
    return {};
  };
  for (slong i = static_cast<slong>(fmpz_bits(e)) - 1; i >= 0;) {
    if (fmpz_tstbit(e, static_cast<ulong>(i)) == 0) {
      if (auto c = square(); !c) return c;
      --i;
      continue;
    }
    // The longest window of at most `window` bits ending in a set bit.
    slong j = std::max<slong>(i - static_cast<slong>(window) + 1, 0);
    while (fmpz_tstbit(e, static_cast<ulong>(j)) == 0 && j <= i) ++j;
    ulong value = 0;
    for (slong h = 0; h < i - j + 1; ++h) {
      if (auto c = square(); !c) return c;
      value += static_cast<ulong>(fmpz_tstbit(e, static_cast<ulong>(j + h))) << h;
    }
    unity_zp_mul_inplace(temp.get(), f.get(), powers[(value + 1) / 2]->get(), t.get());
    unity_zp_swap(temp.get(), f.get());
    i = j - 1;
  }
  return {};
}

// acc ← acc · σ_i⁻¹(base^e) in Z[ζ_{p^k}]/(n).
void aprcl_mul_conjugate_power(AprclElem& acc, const AprclElem& base, ulong e, ulong i, AprclElem& temp,
                               AprclElem& aut) {
  unity_zp_pow_ui(temp.get(), base.get(), e);
  _unity_zp_reduce_cyclotomic(temp.get());
  unity_zp_aut_inv(aut.get(), temp.get(), i);
  unity_zp_mul(temp.get(), acc.get(), aut.get());
  unity_zp_swap(temp.get(), acc.get());
}

// The table f(x) with g^f(x) ≡ 1 − g^x (mod q) for x = 1 .. q − 2 (entry x), g FLINT's
// primitive root of q; FLINT's aprcl_f_table makes the same table in one call of O(q) steps,
// and q reaches R/2 + 1 (millions for numbers of a thousand digits).
std::expected<std::vector<ulong>, BudgetError> aprcl_f_table_checkpointed(ulong q) {
  constexpr ulong kStepsPerCheckpoint = ulong(1) << 16;
  if (auto room = check_allocation(2 * q * sizeof(ulong)); !room) return std::unexpected(room.error());
  const ulong g = n_primitive_root_prime(q);
  const ulong qinv = n_preinvert_limb(q);
  std::vector<ulong> log_table(q), table(q);
  ulong g_pow = g;
  for (ulong i = 1; i < q; ++i) {
    if (i % kStepsPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    log_table[g_pow] = i;
    g_pow = n_mulmod2_preinv(g_pow, g, q, qinv);
  }
  g_pow = g;
  for (ulong i = 1; i + 1 < q; ++i) {
    if (i % kStepsPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    table[i] = log_table[n_submod(1, g_pow, q)];
    g_pow = n_mulmod2_preinv(g_pow, g, q, qinv);
  }
  return table;
}

// f = Σ_{x=1}^{q−2} ζ^(a·x + b·f(x)) in Z[ζ_{p^k}]/(n), ζ^l for l ≥ (p − 1)p^(k−1) rewritten by
// ζ^l = −Σ_{j=1}^{p−1} ζ^(l − j·p^(k−1)) — FLINT's _unity_zp_jacobi_sum_pq_general, with the
// exponents counted in machine integers and checkpoints along the sum.
std::expected<void, BudgetError> aprcl_jacobi_sum(AprclElem& f, const std::vector<ulong>& table, ulong q, ulong a,
                                                  ulong b) {
  constexpr ulong kStepsPerCheckpoint = ulong(1) << 16;
  const ulong p = f.get()->p, k = f.get()->exp;
  const ulong step = n_pow(p, k - 1), size = (p - 1) * step, order = step * p;
  std::vector<slong> counts(size, 0);
  for (ulong x = 1; x + 1 < q; ++x) {
    if (x % kStepsPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) return c;
    ulong l = (a * x + b * table[x]) % order;
    if (l < size) {
      ++counts[l];
    } else {
      for (ulong j = 0; j + 1 < p; ++j) {
        l -= step;
        --counts[l];
      }
    }
  }
  const fmpz* n = fmpz_mod_ctx_modulus(f.get()->ctx);
  unity_zp_set_zero(f.get());
  FlintInt coeff;
  for (ulong l = 0; l < size; ++l) {
    if (counts[l] == 0) continue;
    fmpz_set_si(coeff.get(), counts[l]);
    fmpz_mod(coeff.get(), coeff.get(), n);
    unity_zp_coeff_set_fmpz(f.get(), l, coeff.get());
  }
  return {};
}

// The exponent h with j₀^u · j_v = ζ^h, or −1 when that product is no root of unity; `ks` are
// the residues i mod r over which j₀ = ∏ σ_i⁻¹(base^i) and j_v = ∏ σ_i⁻¹(base^⌊v·i/r⌋) run
// (every i prime to p for odd p; i ≡ 1, 3 mod 8 for p = 2, k ≥ 3), `extra` a factor of j_v.
std::expected<slong, BudgetError> aprcl_check_conjugates(const AprclElem& base, const fmpz_t u, ulong v, ulong r,
                                                         const std::vector<ulong>& ks, const AprclElem* extra) {
  const fmpz* n = fmpz_mod_ctx_modulus(base.get()->ctx);
  const ulong p = base.get()->p, k_exp = base.get()->exp;
  AprclElem j0(p, k_exp, n), jv(p, k_exp, n), temp(p, k_exp, n), aut(p, k_exp, n);
  j0.set_one();
  jv.set_one();
  for (ulong i : ks) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    aprcl_mul_conjugate_power(j0, base, i, i, temp, aut);
    aprcl_mul_conjugate_power(jv, base, (v * i) / r, i, temp, aut);
  }
  if (extra != nullptr) {
    unity_zp_mul(temp.get(), jv.get(), extra->get());
    unity_zp_swap(temp.get(), jv.get());
  }
  if (auto c = aprcl_pow_sliding(temp, j0, u); !c) return std::unexpected(c.error());
  unity_zp_mul(j0.get(), jv.get(), temp.get());
  return unity_zp_is_unity(j0.get());
}

// Odd p: J = J(p, q).
std::expected<slong, BudgetError> aprcl_check_odd(const AprclElem& j, const fmpz_t u, ulong v) {
  const ulong p = j.get()->p, r = n_pow(p, j.get()->exp);
  std::vector<ulong> ks;
  for (ulong i = 1; i <= r; ++i)
    if (i % p != 0) ks.push_back(i);
  return aprcl_check_conjugates(j, u, v, r, ks, nullptr);
}

// p = 2, k ≥ 3: the conjugates of J(2, q)·J₃(q) over i ≡ 1, 3 (mod 8), and J₂(q)² in j_v when
// v ≢ 1, 3 (mod 8).
std::expected<slong, BudgetError> aprcl_check_2k(const AprclElem& j, const AprclElem& j3, const AprclElem& j2,
                                                 const fmpz_t u, ulong v) {
  const fmpz* n = fmpz_mod_ctx_modulus(j.get()->ctx);
  const ulong k_exp = j.get()->exp, r = n_pow(2, k_exp);
  AprclElem base(2, k_exp, n);
  unity_zp_mul(base.get(), j.get(), j3.get());
  std::vector<ulong> ks;
  for (ulong i = 1; i < r; i += 8) {
    ks.push_back(i);
    ks.push_back(i + 2);
  }
  if (v % 8 == 1 || v % 8 == 3) return aprcl_check_conjugates(base, u, v, r, ks, nullptr);
  AprclElem extra(2, k_exp, n);
  unity_zp_mul(extra.get(), j2.get(), j2.get());
  return aprcl_check_conjugates(base, u, v, r, ks, &extra);
}

// p = 2, k = 2: (q·J²)^u · (1 or J² for v = 1, 3).
std::expected<slong, BudgetError> aprcl_check_22(const AprclElem& j, const fmpz_t u, ulong v, ulong q) {
  const fmpz* n = fmpz_mod_ctx_modulus(j.get()->ctx);
  AprclElem j_pow(2, 2, n), j0(2, 2, n), jv(2, 2, n);
  unity_zp_mul(j_pow.get(), j.get(), j.get());
  unity_zp_mul_scalar_ui(j0.get(), j_pow.get(), q);
  if (v == 1) jv.set_one();
  else if (v == 3) unity_zp_swap(jv.get(), j_pow.get());
  if (auto c = aprcl_pow_sliding(j_pow, j0, u); !c) return std::unexpected(c.error());
  unity_zp_mul(j0.get(), jv.get(), j_pow.get());
  return unity_zp_is_unity(j0.get());
}

// p = 2, k = 1: (−q)^((n−1)/2) must be ±1; 0 for 1, 1 for −1, −1 otherwise.
std::expected<slong, BudgetError> aprcl_check_21(ulong q, const fmpz_t n) {
  FlintInt base, half, nm1, out;
  fmpz_sub_ui(base.get(), n, q);
  fmpz_sub_ui(nm1.get(), n, 1);
  fmpz_fdiv_q_2exp(half.get(), nm1.get(), 1);
  if (auto c = ntheory_powm(out.get(), base.get(), half.get(), n); !c) return std::unexpected(c.error());
  if (fmpz_is_one(out.get())) return 0;
  if (fmpz_equal(out.get(), nm1.get())) return 1;
  return -1;
}

// Whether q^((n−1)/2) ≡ −1 (mod n).
std::expected<bool, BudgetError> aprcl_q_power_is_minus_one(ulong q, const fmpz_t n) {
  FlintInt base, half, nm1, out;
  fmpz_set_ui(base.get(), q);
  fmpz_sub_ui(nm1.get(), n, 1);
  fmpz_fdiv_q_2exp(half.get(), nm1.get(), 1);
  if (auto c = ntheory_powm(out.get(), base.get(), half.get(), n); !c) return std::unexpected(c.error());
  return fmpz_equal(out.get(), nm1.get());
}

// The Jacobi sum J(p, q) with u = ⌊n/p^k⌋ and v = n mod p^k for the pair.
struct AprclPair {
  ulong p, k, r;
  FlintInt u;
  ulong v;
  AprclPair(ulong p_, ulong k_, const fmpz_t n) : p(p_), k(k_), r(n_pow(p_, k_)) {
    fmpz_tdiv_q_ui(u.get(), n, r);
    v = fmpz_tdiv_ui(n, r);
  }
};

enum class AprclAdditional { Composite, MaybePrime, NoAuxiliary };

// Condition L_p from an auxiliary prime q = 2mp + 1 (m odd, from 9 on, the first 50 primes q
// not dividing n) with n^((q−1)/p) ≢ 1 (mod q): the pair (p, q) must give a primitive root of
// unity (and for p = 2 also q^((n−1)/2) ≡ −1). Without such a q, p | n or n a perfect power
// still prove n composite.
std::expected<AprclAdditional, BudgetError> aprcl_additional_test(const fmpz_t n, ulong p) {
  int tries = 50;
  ulong q = 0;
  FlintInt npow, qmod;
  for (ulong m = 9; tries > 0; m += 2) {
    if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    q = 2 * m * p + 1;
    if (!n_is_prime(q) || fmpz_fdiv_ui(n, q) == 0) continue;
    fmpz_set_ui(qmod.get(), q);
    fmpz_powm_ui(npow.get(), n, (q - 1) / p, qmod.get());
    if (!fmpz_is_one(npow.get())) break;
    --tries;
  }
  if (tries == 0) {
    FlintInt root;
    if (fmpz_tdiv_ui(n, p) == 0 || fmpz_is_perfect_power(root.get(), n)) return AprclAdditional::Composite;
    return AprclAdditional::NoAuxiliary;
  }
  if (fmpz_fdiv_ui(n, q) == 0 && !fmpz_equal_ui(n, q)) return AprclAdditional::Composite;
  const ulong k = aprcl_p_power_in_q(q - 1, p);
  auto table = aprcl_f_table_checkpointed(q);
  if (!table) return std::unexpected(table.error());
  AprclElem j(p, k, n);
  if (auto c = aprcl_jacobi_sum(j, *table, q, 1, 1); !c) return std::unexpected(c.error());
  AprclPair pair(p, k, n);
  if (p == 2) {
    auto h = aprcl_check_22(j, pair.u.get(), pair.v, q);
    if (!h) return std::unexpected(h.error());
    if (*h < 0 || *h % 2 == 0) return AprclAdditional::Composite;
    auto minus_one = aprcl_q_power_is_minus_one(q, n);
    if (!minus_one) return std::unexpected(minus_one.error());
    return *minus_one ? AprclAdditional::MaybePrime : AprclAdditional::Composite;
  }
  auto h = aprcl_check_odd(j, pair.u.get(), pair.v);
  if (!h) return std::unexpected(h.error());
  if (*h < 0 || static_cast<ulong>(*h) % p == 0) return AprclAdditional::Composite;
  return AprclAdditional::MaybePrime;
}

// The configuration for n: R from FLINT's table, the primes q with (q − 1) | R (2 with 2^(k+2),
// the others with q^(k+1), k the power of q in R), then the primes q dropped, heaviest first,
// while s stays above √n — the same choice as FLINT's aprcl_config_jacobi_init, found from the
// divisors of R instead of a scan of every prime up to R/2.
struct AprclConfig {
  ulong R = 0;
  FlintInt s;
  std::vector<std::pair<ulong, ulong>> qs;  // (q, exponent), q ascending
  std::vector<bool> used;
  n_factor_t rs;
};

std::expected<void, BudgetError> aprcl_configure(AprclConfig& conf, const fmpz_t n) {
  conf.R = aprcl_R_value(n);
  n_factor_init(&conf.rs);
  n_factor(&conf.rs, conf.R, 1);
  std::vector<ulong> divisors{1};
  for (int i = 0; i < conf.rs.num; ++i) {
    const std::size_t size = divisors.size();
    ulong pk = 1;
    for (ulong e = 1; e <= conf.rs.exp[i]; ++e) {
      pk *= conf.rs.p[i];
      for (std::size_t d = 0; d < size; ++d) divisors.push_back(divisors[d] * pk);
    }
  }
  std::sort(divisors.begin(), divisors.end());
  fmpz_one(conf.s.get());
  auto add = [&](ulong q, ulong e) {
    conf.qs.emplace_back(q, e);
    FlintInt qe;
    fmpz_set_ui(qe.get(), q);
    fmpz_pow_ui(qe.get(), qe.get(), e);
    fmpz_mul(conf.s.get(), conf.s.get(), qe.get());
  };
  add(2, aprcl_p_power_in_q(conf.R, 2) + 2);
  for (ulong d : divisors) {
    if (auto c = ntheory_checkpoint(); !c) return c;
    const ulong q = d + 1;
    if (q >= 3 && 2 * d <= conf.R && n_is_prime(q)) add(q, aprcl_p_power_in_q(conf.R, q) + 1);
  }
  if (n_is_prime(conf.R + 1)) add(conf.R + 1, 1);

  // Drop the q of largest weight Σ φ(p^k)² / log q^e (over p^k ‖ q − 1) while s² > n remains.
  std::vector<double> w(conf.qs.size(), 0.0);
  conf.used.assign(conf.qs.size(), true);
  for (std::size_t i = 0; i < conf.qs.size(); ++i) {
    const auto [q, e] = conf.qs[i];
    n_factor_t f;
    n_factor_init(&f);
    n_factor(&f, q - 1, 1);
    for (int j = 0; j < f.num; ++j) {
      const double phi = static_cast<double>(n_pow(f.p[j], f.exp[j] - 1) * (f.p[j] - 1));
      w[i] += phi * phi;
    }
    w[i] /= std::log(static_cast<double>(n_pow(q, e)));
  }
  FlintInt qe, smaller;
  for (;;) {
    double w_max = -1;
    std::ptrdiff_t pick = -1;
    for (std::size_t i = 0; i < conf.qs.size(); ++i) {
      if (!conf.used[i]) continue;
      fmpz_set_ui(qe.get(), conf.qs[i].first);
      fmpz_pow_ui(qe.get(), qe.get(), conf.qs[i].second);
      fmpz_fdiv_q(smaller.get(), conf.s.get(), qe.get());
      fmpz_mul(smaller.get(), smaller.get(), smaller.get());
      if (fmpz_cmp(smaller.get(), n) > 0 && w_max <= w[i]) {
        w_max = w[i];
        pick = static_cast<std::ptrdiff_t>(i);
      }
    }
    if (pick < 0) break;
    fmpz_set_ui(qe.get(), conf.qs[pick].first);
    fmpz_pow_ui(qe.get(), qe.get(), conf.qs[pick].second);
    fmpz_fdiv_q(conf.s.get(), conf.s.get(), qe.get());
    conf.used[pick] = false;
  }
  return {};
}

// Whether no n^i mod s (1 ≤ i ≤ R, up to the first 1) is a proper divisor of n.
std::expected<bool, BudgetError> aprcl_final_division(const fmpz_t n, const fmpz_t s, ulong R) {
  constexpr ulong kStepsPerCheckpoint = 256;
  FlintInt npow, nmul, rem;
  fmpz_mod(npow.get(), n, s);
  fmpz_set(nmul.get(), npow.get());
  for (ulong i = 1; i <= R; ++i) {
    if (i % kStepsPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
    if (fmpz_is_one(npow.get())) break;
    fmpz_mod(rem.get(), n, npow.get());
    if (fmpz_is_zero(rem.get()) && !fmpz_equal(n, npow.get())) return false;
    fmpz_mul(npow.get(), npow.get(), nmul.get());
    fmpz_mod(npow.get(), npow.get(), s);
  }
  return true;
}

}  // namespace

std::expected<PrimalityVerdict, BudgetError> jacobi_sum_primality(const fmpz_t n) {
  if (fmpz_cmp_ui(n, 3) <= 0) return fmpz_cmp_ui(n, 2) >= 0 ? PrimalityVerdict::Prime : PrimalityVerdict::Composite;
  AprclConfig conf;
  if (auto c = aprcl_configure(conf, n); !c) return std::unexpected(c.error());
  FlintInt nm1;
  fmpz_sub_ui(nm1.get(), n, 1);
  const ulong nmod4 = fmpz_tdiv_ui(n, 4);

  // L_p holds at once for odd p with n^(p−1) ≢ 1 (mod p²).
  std::vector<bool> lambda(static_cast<std::size_t>(conf.rs.num), false);
  auto index_of = [&](ulong p) {
    for (int i = 0; i < conf.rs.num; ++i)
      if (conf.rs.p[i] == p) return static_cast<std::size_t>(i);
    return std::size_t{0};  // every p | q − 1 divides R
  };
  {
    FlintInt p2, t;
    for (int i = 0; i < conf.rs.num; ++i) {
      const ulong p = conf.rs.p[i];
      if (p == 2) continue;
      fmpz_set_ui(p2.get(), p * p);
      fmpz_powm_ui(t.get(), n, p - 1, p2.get());
      lambda[i] = !fmpz_is_one(t.get());
    }
  }
  if (aprcl_is_mul_coprime_ui_fmpz(conf.R, conf.s.get(), n) == 0) return PrimalityVerdict::Composite;

  for (std::size_t qi = 0; qi < conf.qs.size(); ++qi) {
    if (!conf.used[qi]) continue;
    const ulong q = conf.qs[qi].first;
    if (fmpz_equal_ui(n, q)) return PrimalityVerdict::Prime;
    n_factor_t qf;
    n_factor_init(&qf);
    n_factor(&qf, q - 1, 1);
    auto table = aprcl_f_table_checkpointed(q);
    if (!table) return std::unexpected(table.error());
    for (int j = 0; j < qf.num; ++j) {
      if (auto c = ntheory_checkpoint(); !c) return std::unexpected(c.error());
      const ulong p = qf.p[j], k = qf.exp[j];
      const std::size_t li = index_of(p);
      AprclPair pair(p, k, n);
      AprclElem jac(p, k, n);
      if (auto c = aprcl_jacobi_sum(jac, *table, q, 1, 1); !c) return std::unexpected(c.error());
      std::expected<slong, BudgetError> h;
      bool primitive = false;
      bool needs_q_power = false;  // p = 2: L_2 also needs q^((n−1)/2) ≡ −1
      if (p == 2 && k == 1) {
        h = aprcl_check_21(q, n);
        primitive = h && *h == 1 && nmod4 == 1;
      } else if (p == 2 && k == 2) {
        h = aprcl_check_22(jac, pair.u.get(), pair.v, q);
        primitive = h && *h % 2 != 0;
        needs_q_power = true;
      } else if (p == 2) {
        AprclElem j3(p, k, n), j2(p, k, n);
        // J₃(q) with (a, b) = (2, 1), J₂(q) with (3·2^(k−3), 2^(k−3)).
        const ulong b = n_pow(2, k - 3);
        if (auto c = aprcl_jacobi_sum(j3, *table, q, 2, 1); !c) return std::unexpected(c.error());
        if (auto c = aprcl_jacobi_sum(j2, *table, q, 3 * b, b); !c) return std::unexpected(c.error());
        h = aprcl_check_2k(jac, j3, j2, pair.u.get(), pair.v);
        primitive = h && *h % 2 != 0;
        needs_q_power = true;
      } else {
        h = aprcl_check_odd(jac, pair.u.get(), pair.v);
        primitive = h && static_cast<ulong>(*h) % p != 0;
      }
      if (!h) return std::unexpected(h.error());
      if (*h < 0) return PrimalityVerdict::Composite;
      if (primitive && !lambda[li]) {
        if (needs_q_power) {
          auto minus_one = aprcl_q_power_is_minus_one(q, n);
          if (!minus_one) return std::unexpected(minus_one.error());
          primitive = *minus_one;
        }
        lambda[li] = primitive;
      }
    }
  }

  bool undecided = false;
  for (int i = 0; i < conf.rs.num; ++i) {
    if (lambda[i]) continue;
    auto extra = aprcl_additional_test(n, conf.rs.p[i]);
    if (!extra) return std::unexpected(extra.error());
    if (*extra == AprclAdditional::Composite) return PrimalityVerdict::Composite;
    if (*extra == AprclAdditional::NoAuxiliary) undecided = true;
  }
  if (undecided) return PrimalityVerdict::Undecided;
  auto divisor_free = aprcl_final_division(n, conf.s.get(), conf.R);
  if (!divisor_free) return std::unexpected(divisor_free.error());
  return *divisor_free ? PrimalityVerdict::Prime : PrimalityVerdict::Composite;
}

namespace {

// --- Proofs from the factored parts of n − 1 and n + 1 ---------------------------------------

// The primes below this bound are divided out of n − 1 and n + 1.
constexpr ulong kSmoothBound = ulong(1) << 20;

// The distinct primes below kSmoothBound dividing n − 1 and n + 1, and the parts F₋ | n − 1,
// F₊ | n + 1 made of them (with multiplicity).
struct SmoothParts {
  std::vector<ulong> minus_primes, plus_primes;
  FlintInt minus_part, plus_part;
};

std::expected<SmoothParts, BudgetError> smooth_parts(const fmpz_t n) {
  constexpr int kBatchesPerCheckpoint = 256;
  SmoothParts out;
  fmpz_one(out.minus_part.get());
  fmpz_one(out.plus_part.get());
  n_primes_t it;
  n_primes_init(it);
  std::vector<ulong> batch;
  int batches = 0;
  ulong pending = n_primes_next(it);
  while (pending < kSmoothBound) {
    // As many primes as fit one word, for one division of n.
    batch.clear();
    ulong word = 1;
    while (pending < kSmoothBound && word <= UWORD_MAX / pending) {
      word *= pending;
      batch.push_back(pending);
      pending = n_primes_next(it);
    }
    if (++batches % kBatchesPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) {
        n_primes_clear(it);
        return std::unexpected(c.error());
      }
    const ulong r = fmpz_fdiv_ui(n, word);
    for (ulong p : batch) {
      const ulong rp = r % p;
      if (rp == 1) out.minus_primes.push_back(p);
      if (rp == p - 1) out.plus_primes.push_back(p);
    }
  }
  n_primes_clear(it);
  FlintInt m, prime;
  auto collect = [&](FlintInt& part, const std::vector<ulong>& primes, int shift) {
    if (shift < 0) fmpz_sub_ui(m.get(), n, 1);
    else fmpz_add_ui(m.get(), n, 1);
    for (ulong p : primes) {
      fmpz_set_ui(prime.get(), p);
      const ulong e = fmpz_remove(m.get(), m.get(), prime.get());
      fmpz_pow_ui(prime.get(), prime.get(), e);
      fmpz_mul(part.get(), part.get(), prime.get());
    }
  };
  collect(out.minus_part, out.minus_primes, -1);
  collect(out.plus_part, out.plus_primes, 1);
  return out;
}

// Whether part² > n (for n − 1) or part > √n + 1, i.e. (part − 1)² > n (for n + 1).
bool part_exceeds_root(const fmpz_t part, const fmpz_t n, ulong less) {
  FlintInt t;
  fmpz_sub_ui(t.get(), part, less);
  fmpz_mul(t.get(), t.get(), t.get());
  return fmpz_cmp(t.get(), n) > 0;
}

// Pocklington's theorem: F | n − 1, F > √n, and for every prime q | F a base a with
// a^(n−1) ≡ 1 and gcd(a^((n−1)/q) − 1, n) = 1 prove n prime; a^(n−1) ≢ 1 or a proper gcd
// proves it composite. Nothing when 50 bases leave some q open.
std::expected<std::optional<PrimalityVerdict>, BudgetError> pocklington(const fmpz_t n,
                                                                        const std::vector<ulong>& primes) {
  FlintInt nm1, e, y, t, g, base;
  fmpz_sub_ui(nm1.get(), n, 1);
  for (ulong q : primes) {
    fmpz_divexact_ui(e.get(), nm1.get(), q);
    bool proved = false;
    ulong a = 2;
    for (int tries = 0; tries < 50 && !proved; ++tries, a = n_nextprime(a, 1)) {
      fmpz_set_ui(base.get(), a);
      if (auto c = ntheory_powm(y.get(), base.get(), e.get(), n); !c) return std::unexpected(c.error());
      fmpz_set_ui(t.get(), q);
      if (auto c = ntheory_powm(t.get(), y.get(), t.get(), n); !c) return std::unexpected(c.error());
      if (!fmpz_is_one(t.get())) return PrimalityVerdict::Composite;
      fmpz_sub_ui(t.get(), y.get(), 1);
      fmpz_gcd(g.get(), t.get(), n);
      if (fmpz_is_one(g.get())) proved = true;
      else if (!fmpz_equal(g.get(), n)) return PrimalityVerdict::Composite;
    }
    if (!proved) return std::nullopt;
  }
  return PrimalityVerdict::Prime;
}

// (U_m, V_m) of the Lucas sequences with parameters P, Q (D = P² − 4Q) modulo odd n, by the
// binary ladder U_2k = U_k V_k, V_2k = V_k² − 2Q^k, U_k+1 = (P U_k + V_k)/2,
// V_k+1 = (D U_k + P V_k)/2, with a checkpoint every few dozen bits of m.
std::expected<void, BudgetError> lucas_uv(fmpz_t u, fmpz_t v, const fmpz_t m, slong P, slong Q, slong D,
                                          const fmpz_t n) {
  constexpr ulong kBitsPerCheckpoint = 32;
  FlintInt qk, t, w;
  const NtModReducer reduce(n);
  auto half = [&](fmpz_t x) {
    if (fmpz_is_odd(x)) fmpz_add(x, x, n);
    fmpz_fdiv_q_2exp(x, x, 1);
  };
  fmpz_zero(u);
  fmpz_set_ui(v, 2);
  fmpz_one(qk.get());
  const ulong bits = fmpz_bits(m);
  for (ulong i = bits; i-- > 0;) {
    if ((bits - i) % kBitsPerCheckpoint == 0)
      if (auto c = ntheory_checkpoint(); !c) return c;
    // Doubling.
    fmpz_mul(u, u, v);
    reduce(u);
    fmpz_mul(v, v, v);
    fmpz_submul_ui(v, qk.get(), 2);
    reduce(v);
    fmpz_mul(qk.get(), qk.get(), qk.get());
    reduce(qk.get());
    if (fmpz_tstbit(m, i)) {
      fmpz_mul_si(t.get(), u, P);
      fmpz_add(t.get(), t.get(), v);
      fmpz_mul_si(w.get(), u, D);
      fmpz_mul_si(v, v, P);
      fmpz_add(v, v, w.get());
      reduce(t.get());
      reduce(v);
      half(t.get());
      half(v);
      fmpz_swap(u, t.get());
      fmpz_mul_si(qk.get(), qk.get(), Q);
      reduce(qk.get());
    }
  }
  return {};
}

// Morrison's theorem: F | n + 1, F > √n + 1, and one Lucas sequence with (D/n) = −1 and
// n | U_{n+1}, gcd(U_{(n+1)/q}, n) = 1 for every prime q | F prove n prime; n ∤ U_{n+1} or a
// proper gcd proves it composite. The parameters are P = 1, Q = (1 − D)/4 for D = 5, −7, 9,
// −11, … with (D/n) = −1 and (Q/n) = −1 (for prime n and q = 2 the gcd is n exactly when Q
// is a square modulo n); a gcd equal to n moves on to the next D. Nothing after 20 sequences.
std::expected<std::optional<PrimalityVerdict>, BudgetError> morrison(const fmpz_t n,
                                                                     const std::vector<ulong>& primes) {
  FlintInt d, np1, m, u, v, half_u;
  fmpz_add_ui(np1.get(), n, 1);
  slong D = 5;
  for (int sequences = 0, tries = 0; sequences < 20 && tries < 1000; ++tries, D = D > 0 ? -(D + 2) : -D + 2) {
    const slong P = 1, Q = (1 - D) / 4;
    fmpz_set_si(d.get(), D);
    const int jd = fmpz_jacobi(d.get(), n);
    fmpz_set_si(d.get(), Q);
    const int jq = fmpz_jacobi(d.get(), n);
    if (jd == 0 || jq == 0) return PrimalityVerdict::Composite;  // a factor below 1000 in common
    if (jd != -1 || jq != -1) continue;
    ++sequences;
    // n + 1 is even: U_{n+1} = U_m V_m with m = (n + 1)/2, and U_m serves q = 2.
    fmpz_fdiv_q_2exp(m.get(), np1.get(), 1);
    if (auto c = lucas_uv(u.get(), v.get(), m.get(), P, Q, D, n); !c) return std::unexpected(c.error());
    fmpz_set(half_u.get(), u.get());
    fmpz_mul(u.get(), u.get(), v.get());
    fmpz_mod(u.get(), u.get(), n);
    if (!fmpz_is_zero(u.get())) return PrimalityVerdict::Composite;
    bool all = true;
    for (ulong q : primes) {
      if (q == 2) {
        fmpz_set(u.get(), half_u.get());
      } else {
        fmpz_divexact_ui(m.get(), np1.get(), q);
        if (auto c = lucas_uv(u.get(), v.get(), m.get(), P, Q, D, n); !c) return std::unexpected(c.error());
      }
      fmpz_gcd(d.get(), u.get(), n);
      if (!fmpz_is_one(d.get()) && !fmpz_equal(d.get(), n)) return PrimalityVerdict::Composite;
      if (fmpz_equal(d.get(), n)) {
        all = false;
        break;
      }
    }
    if (all) return PrimalityVerdict::Prime;
  }
  return std::nullopt;
}

}  // namespace

std::expected<PrimalityVerdict, BudgetError> prove_primality(const fmpz_t n) {
  auto parts = smooth_parts(n);
  if (!parts) return std::unexpected(parts.error());
  if (part_exceeds_root(parts->minus_part.get(), n, 0)) {
    auto r = pocklington(n, parts->minus_primes);
    if (!r) return std::unexpected(r.error());
    if (*r) return **r;
  }
  if (part_exceeds_root(parts->plus_part.get(), n, 1)) {
    auto r = morrison(n, parts->plus_primes);
    if (!r) return std::unexpected(r.error());
    if (*r) return **r;
  }
  return jacobi_sum_primality(n);
}

}  // namespace talvoro
