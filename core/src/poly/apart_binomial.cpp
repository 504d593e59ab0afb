#include "flint/flint_cost.hpp"
#include "poly/apart_binomial.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "budget/release.hpp"
#include "flint/cyclotomic_rem.hpp"
#include "flint/factor_sparse_univariate.hpp"
#include "kernel/construct.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/rat_uni_poly.hpp"

namespace talvoro {

namespace {

// The dense decomposition is quick below this degree; from it on, a sparse denominator takes
// the sparse route.
constexpr std::int64_t kSparseApartDegree = 256;
// Terms of the polynomial part and of the part over x^k (and steps to form them) beyond which
// the sparse route gives way.
constexpr double kSparseApartSteps = 4194304.0;
// The largest degree m·δ in y of a power f^m = Φ(y)^m of an irreducible factor whose numerators
// are worked out densely through an extended Euclid (and the longest dense polynomial the
// factorisation of Q may write); over a binomial Q, where no Euclid is needed, the largest δ.
constexpr std::uint64_t kSparseLeafDegree = 16384;
constexpr std::uint64_t kSparseBinomialLeafDegree = std::uint64_t{1} << 20;

// Whether e holds x^m for an integer m with |m| ≥ kSparseApartDegree; each node once.
bool has_high_power_of(const ExprPool& pool, ExprId e, ExprId x) {
  // Sums, products and powers are entered, calls are not.
  return any_node(
      pool, e,
      [&](ExprId id) {
        if (pool.kind(id) != NodeKind::Pow || pool.pow_base(id) != x || pool.kind(pool.pow_exp(id)) != NodeKind::Integer)
          return false;
        const IntRef m = pool.integer(pool.pow_exp(id));
        return !m.fits_i64() || m.to_i64() >= kSparseApartDegree || m.to_i64() <= -kSparseApartDegree;
      },
      [&](ExprId id) {
        return pool.kind(id) == NodeKind::Func ? std::span<const ExprId>{} : walk_children(pool, id, WalkInto::Operands);
      });
}

using SparseQ = std::map<std::uint64_t, BigRat>;

// The memory of a sparse polynomial, about 96 bytes a term (a tree node and a GMP rational of
// small parts), and the size from which one left at a return, a stop's or the answer's, is freed
// on the release thread (a factor of 489 336 terms: tens of milliseconds of frees).
std::uint64_t sparse_q_bytes(const SparseQ& p) { return std::uint64_t{96} * p.size(); }
constexpr std::uint64_t kSparseQLarge = std::uint64_t{96} << 14;

void accumulate(SparseQ& into, std::uint64_t e, const BigRat& v) {
  auto [it, inserted] = into.try_emplace(e);
  mpq_add(it->second.get(), it->second.get(), v.get());
  if (it->second.sign() == 0) into.erase(it);
}

// The polynomial as qpoly_to_expr writes it, polled every 512 terms (a factor or a numerator
// can have a million, and a term is a few microseconds of nodes).
std::expected<ExprId, ApartError> sparse_qpoly_to_expr(const ExprPool& pool, const SparseQ& p, ExprId x) {
  IdList terms;
  for (const auto& [i, c] : p) {
    if (terms.size() % 512 == 511)
      if (auto stop = apart_checkpoint(); !stop) return std::unexpected(stop.error());
    terms.push_back(qpoly_term_to_expr(pool, c, i, x));
  }
  if (terms.size() == 1) return terms[0];
  auto sum = add_checked(pool, std::move(terms));
  if (!sum) return std::unexpected(ApartError(BudgetError(sum.error())));
  return *sum;
}

// c·x^exp (or c·y^exp); exponents stay within ±2^33 (those of the polynomials are 32-bit).
struct SpTerm {
  std::int64_t exp;
  BigRat c;
};

// ⌊a/b⌋ for b > 0.
std::int64_t sp_floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

class SpFmpq {
 public:
  explicit SpFmpq(const BigRat& r) {
    fmpq_init(v_);
    fmpq_set_mpq(v_, r.get());
  }
  SpFmpq() { fmpq_init(v_); }
  ~SpFmpq() { fmpq_clear(v_); }
  SpFmpq(const SpFmpq&) = delete;
  SpFmpq& operator=(const SpFmpq&) = delete;
  fmpq* get() { return v_; }

 private:
  fmpq_t v_;
};


// Before products modulo m, each one call of FLINT's that no checkpoint reaches: a checkpoint,
// and from degree 16384 on, the memory of the operands and the product (four polynomials of
// twice m's length) and the wall time of one product and division, measured at about 1 µs per
// coefficient of m for small coefficients (a factor of degree 131070 of x^131071 − 1: 0.12 s),
// taken twice as large and growing with the words of the coefficients.
std::expected<void, ApartError> sp_admit_mulmod(const FlintQPoly& m) {
  if (auto c = apart_checkpoint(); !c) return c;
  const slong len = m.length();
  if (len < 16384) return {};
  const fmpq_poly_struct* q = m.get();
  const double bits = static_cast<double>(std::abs(_fmpz_vec_max_bits(q->coeffs, q->length)) + fmpz_bits(q->den));
  const double n = static_cast<double>(len);
  const double bytes = std::min(4.0 * 2.0 * n * (16.0 + bits / 8.0), 1.8e19);
  if (auto room = check_allocation(static_cast<std::uint64_t>(bytes)); !room) return std::unexpected(ApartError(room.error()));
  const double seconds = std::min(2e-6 * n * (1.0 + bits / 64.0), 3e9);
  if (auto time = admit_reference_seconds(seconds); !time) return std::unexpected(ApartError(time.error()));
  return {};
}

// The stop parked by a routine in passes (flint/cyclotomic_rem.hpp).
ApartError sp_parked_stop() {
  if (std::optional<BudgetError> parked = take_pending_budget_error()) return ApartError(*parked);
  return ApartError(BudgetError(BudgetError::Cancelled{}));
}

// Before a shift and a remainder modulo the cyclotomic m in passes: a checkpoint, and from
// degree 16384 on the memory of the shifted numerator and of its passes (three polynomials of
// twice m's length and the shift).
std::expected<void, ApartError> sp_admit_passes(const FlintQPoly& m, const FlintQPoly& a) {
  if (auto c = apart_checkpoint(); !c) return c;
  const slong len = m.length();
  if (len < 16384) return {};
  const fmpq_poly_struct* q = a.get();
  const double bits = q->length == 0 ? 0.0 : static_cast<double>(std::abs(_fmpz_vec_max_bits(q->coeffs, q->length)));
  const double bytes = std::min(3.0 * 4.0 * static_cast<double>(len) * (16.0 + bits / 8.0), 1.8e19);
  if (auto room = check_allocation(static_cast<std::uint64_t>(bytes)); !room) return std::unexpected(ApartError(room.error()));
  return {};
}

// A monic modulus m for products modulo it. When m has integer coefficients and at least 16384
// of them (the cyclotomic factors of binomials and their powers), a remainder is taken by FLINT's
// Newton division with the inverse of m's reversal computed once, at the first remainder, for
// all products modulo m: FLINT's remainder over Q pseudo-divides by divide and conquer (0.45 s
// for one product modulo a factor of degree 489 336 of x^734 007 − 1, where the product itself
// took 0.03 s; 1.8 s against 0.3 s for 20-bit coefficients).
class SpModulus {
 public:
  explicit SpModulus(const FlintQPoly& m) : m_(m) {
    const fmpq_poly_struct* q = m.get();
    newton_ = q->length >= 16384 && fmpz_is_one(q->den) && fmpz_is_one(q->coeffs + q->length - 1);
    if (newton_) fmpq_poly_get_numerator(num_.get(), q);
  }
  SpModulus(const SpModulus&) = delete;
  SpModulus& operator=(const SpModulus&) = delete;
  const FlintQPoly& m() const { return m_; }

  // Whether m is the cyclotomic polynomial Φ_d for a d dividing `multiple` (looked for among the
  // moduli of Newton's division only): from then on, remainders modulo m are taken in linear
  // passes over Φ_d's binomials (flint/cyclotomic_rem.hpp).
  std::expected<void, ApartError> find_cyclotomic(std::uint64_t multiple) {
    if (!newton_) return {};
    std::uint64_t d = 0;
    if (!cyclotomic_order(d, num_.get(), multiple)) return std::unexpected(sp_parked_stop());
    if (d != 0) cyclotomic_.emplace(d);
    return {};
  }
  bool cyclotomic() const { return cyclotomic_.has_value(); }

  // a ← a·y^k mod m for the cyclotomic m = Φ_d (a reduced modulo m, k any integer): y^d ≡ 1, so
  // the shift is by k mod d, then one remainder in passes.
  std::expected<void, ApartError> mul_y_power(FlintQPoly& a, std::int64_t k) const {
    if (auto c = sp_admit_passes(m_, a); !c) return c;
    const auto d = static_cast<std::int64_t>(cyclotomic_->order());
    const std::int64_t shift = ((k % d) + d) % d;
    FlintPoly an;
    FlintInt den;
    fmpq_poly_get_numerator(an.get(), a.get());
    fmpz_set(den.get(), a.get()->den);
    fmpz_poly_shift_left(an.get(), an.get(), static_cast<slong>(shift));
    if (!cyclotomic_->rem(an.get(), an.get())) return std::unexpected(sp_parked_stop());
    fmpq_poly_set_fmpz_poly(a.get(), an.get());
    fmpq_poly_scalar_div_fmpz(a.get(), a.get(), den.get());
    return {};
  }

  // a ← a·b mod m (a and b reduced modulo m; b may be a): the product and the remainder, FLINT
  // calls admitted first, with a checkpoint between any two.
  std::expected<void, ApartError> mulmod(FlintQPoly& a, const FlintQPoly& b) const {
    if (auto c = sp_admit_mulmod(m_); !c) return c;
    if (!newton_) {
      fmpq_poly_mul(a.get(), a.get(), b.get());
      if (auto c = apart_checkpoint(); !c) return c;
      fmpq_poly_rem(a.get(), a.get(), m_.get());
      return {};
    }
    // a·b = (A·B)/(d_a·d_b) for the numerators A, B and denominators d_a, d_b, and
    // (A·B) mod m over Z is (A·B) mod m over Q since m is monic with integer coefficients.
    FlintPoly an, bn, product, quotient, rem;
    FlintInt den;
    fmpq_poly_get_numerator(an.get(), a.get());
    fmpz_mul(den.get(), a.get()->den, b.get()->den);
    if (&a == &b) {
      fmpz_poly_sqr(product.get(), an.get());
    } else {
      fmpq_poly_get_numerator(bn.get(), b.get());
      fmpz_poly_mul(product.get(), an.get(), bn.get());
    }
    if (auto c = apart_checkpoint(); !c) return c;
    const slong deg = num_.get()->length - 1;
    if (product.get()->length > deg && cyclotomic_) {
      if (!cyclotomic_->rem(rem.get(), product.get())) return std::unexpected(sp_parked_stop());
    } else if (product.get()->length > deg) {
      if (!inverted_) {
        fmpz_poly_preinvert(inv_.get(), num_.get());
        inverted_ = true;
        if (auto c = apart_checkpoint(); !c) return c;
      }
      // The quotient Q from the inverse, then the remainder A − Q·m, of degree below deg m: only
      // the low deg m coefficients of Q·m are formed.
      fmpz_poly_div_preinv(quotient.get(), product.get(), num_.get(), inv_.get());
      if (auto c = apart_checkpoint(); !c) return c;
      fmpz_poly_mullow(rem.get(), quotient.get(), num_.get(), deg);
      if (auto c = apart_checkpoint(); !c) return c;
      fmpz_poly_truncate(product.get(), deg);
      fmpz_poly_sub(rem.get(), product.get(), rem.get());
    } else {
      fmpz_poly_swap(rem.get(), product.get());
    }
    fmpq_poly_set_fmpz_poly(a.get(), rem.get());
    fmpq_poly_scalar_div_fmpz(a.get(), a.get(), den.get());
    return {};
  }

 private:
  const FlintQPoly& m_;
  bool newton_ = false;
  FlintPoly num_;
  // The inverse of m's reversal modulo x^deg m, formed at the first remainder.
  mutable FlintPoly inv_;
  mutable bool inverted_ = false;
  std::optional<CyclotomicModulus> cyclotomic_;
};

// Σ c·y^exp·u modulo the cyclotomic m for terms in decreasing order of their exponents and u
// reduced modulo m, by Horner's rule over the gaps between them, each gap a shift and a
// remainder in passes.
std::expected<FlintQPoly, ApartError> sp_sum_mod_cyclotomic(const std::vector<SpTerm>& terms, const FlintQPoly& u,
                                                            const SpModulus& m) {
  FlintQPoly s, cu;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0)
      if (auto r = m.mul_y_power(s, terms[i - 1].exp - terms[i].exp); !r) return std::unexpected(r.error());
    if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
    SpFmpq c(terms[i].c);
    fmpq_poly_scalar_mul_fmpq(cu.get(), u.get(), c.get());
    fmpq_poly_add(s.get(), s.get(), cu.get());
  }
  if (terms.empty()) return s;
  if (auto r = m.mul_y_power(s, terms.back().exp); !r) return std::unexpected(r.error());
  return s;
}

// a ← a·p^e mod m (p reduced modulo m), by repeated squaring.
std::expected<void, ApartError> sp_mul_pow(FlintQPoly& a, const FlintQPoly& p, std::uint64_t e,
                                           const SpModulus& m) {
  if (e == 0) return {};
  FlintQPoly square = p;
  for (;;) {
    if (e & 1)
      if (auto c = m.mulmod(a, square); !c) return c;
    e >>= 1;
    if (e == 0) return {};
    if (auto c = m.mulmod(square, square); !c) return c;
  }
}

// Σ c·y^exp modulo m for terms in decreasing order of their exponents, by Horner's rule over the
// gaps between them (Σ log gap squarings in all): y and y^−1 are given reduced modulo m, the
// latter used for the negative exponents at the end.
std::expected<FlintQPoly, ApartError> sp_sum_mod(const std::vector<SpTerm>& terms, const FlintQPoly& y,
                                                 const FlintQPoly& y_inv, const SpModulus& m) {
  FlintQPoly s;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) {
      const auto gap = static_cast<std::uint64_t>(terms[i - 1].exp - terms[i].exp);
      if (auto r = sp_mul_pow(s, y, gap, m); !r) return std::unexpected(r.error());
    }
    SpFmpq c(terms[i].c);
    fmpq_poly_add_fmpq(s.get(), s.get(), c.get());
  }
  if (terms.empty()) return s;
  const std::int64_t last = terms.back().exp;
  const auto magnitude = last < 0 ? static_cast<std::uint64_t>(-last) : static_cast<std::uint64_t>(last);
  if (auto r = sp_mul_pow(s, last < 0 ? y_inv : y, magnitude, m); !r) return std::unexpected(r.error());
  return s;
}

class SpNmodPoly {
 public:
  explicit SpNmodPoly(ulong p) { nmod_poly_init(v_, p); }
  ~SpNmodPoly() { nmod_poly_clear(v_); }
  SpNmodPoly(const SpNmodPoly&) = delete;
  SpNmodPoly& operator=(const SpNmodPoly&) = delete;
  nmod_poly_struct* get() { return v_; }

 private:
  nmod_poly_t v_;
};

// The image of q modulo the prime p, when p divides neither q's denominator nor the numerator of
// its leading coefficient (the image keeps q's degree); false otherwise.
bool sp_image_mod(SpNmodPoly& out, const FlintQPoly& q, ulong p) {
  const fmpq_poly_struct* s = q.get();
  if (fmpz_fdiv_ui(s->den, p) == 0) return false;
  if (s->length > 0 && fmpz_fdiv_ui(s->coeffs + s->length - 1, p) == 0) return false;
  fmpq_poly_get_nmod_poly(out.get(), s);
  return true;
}

// The inverse of a modulo m over Q (a and m coprime, deg a < deg m), from its images modulo word
// primes: each image by FLINT's half-gcd (nmod_poly_invmod, quasi-linear in the degree), the
// images joined by the Chinese remainder theorem, and the rational coefficients read back by
// rational reconstruction after 1, 2, 4, … primes, until a candidate passes the exact check
// a·I ≡ 1 (mod m). The primes taken grow with the size of the inverse itself, not with an a-priori
// bound on it (FLINT's extended Euclid over Q, from a resultant bound and a quadratic Euclid per
// prime, takes minutes on the factors of degree 5760 of (x^15015 + 1)², whose inverses are
// small); a checkpoint per prime. A prime at which m drops in degree or the images are not
// coprime is skipped: it divides a denominator of the inverse or the resultant, so a prime taken
// gives the image of the true inverse. Nothing when no word prime serves (the dense route then
// decides).
std::expected<std::optional<FlintQPoly>, ApartError> sp_inverse_mod(const FlintQPoly& a, const FlintQPoly& m) {
  using Out = std::optional<FlintQPoly>;
  FlintPoly acc;
  FlintInt modulus, c;
  fmpz_one(modulus.get());
  ulong p = UWORD(1) << 62;
  std::uint64_t used = 0, next_try = 1, skipped = 0;
  const slong len = m.length();
  const SpModulus target(m);
  for (;;) {
    if (auto stop = apart_checkpoint(); !stop) return std::unexpected(stop.error());
    p = n_nextprime(p, 0);
    SpNmodPoly am(p), mm(p), inv(p);
    if (!sp_image_mod(am, a, p) || !sp_image_mod(mm, m, p) || !nmod_poly_invmod(inv.get(), am.get(), mm.get())) {
      if (++skipped > 64) return Out();
      continue;
    }
    if (used == 0) fmpz_poly_set_nmod_poly(acc.get(), inv.get());
    else fmpz_poly_CRT_ui(acc.get(), acc.get(), modulus.get(), inv.get(), 1);
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
    if (++used < next_try) continue;
    next_try *= 2;
    // The residues, their reconstruction and the check hold a few copies of the inverse.
    const double bytes = 4.0 * static_cast<double>(len) * (16.0 + static_cast<double>(fmpz_bits(modulus.get())) / 8.0);
    if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(bytes, 1.8e19))); !room)
      return std::unexpected(ApartError(room.error()));
    std::vector<BigRat> coeffs(static_cast<std::size_t>(fmpz_poly_length(acc.get())));
    SpFmpq r;
    bool read = true;
    for (std::size_t i = 0; i < coeffs.size() && read; ++i) {
      if (i % 4096 == 4095)
        if (auto stop = apart_checkpoint(); !stop) return std::unexpected(stop.error());
      fmpz_mod(c.get(), acc.get()->coeffs + i, modulus.get());
      read = fmpq_reconstruct_fmpz(r.get(), c.get(), modulus.get()) != 0;
      fmpq_get_mpq(coeffs[i].get(), r.get());
    }
    if (!read) continue;
    FlintQPoly candidate = FlintQPoly::from_coeffs(coeffs, coeffs.size());
    FlintQPoly check = candidate;
    if (auto checked = target.mulmod(check, a); !checked) return std::unexpected(checked.error());
    if (fmpq_poly_is_one(check.get())) return Out(std::move(candidate));
  }
}

// y modulo m, and y^−1 modulo m (m(0) ≠ 0): m = m(0) + y·B(y) gives y·(−B/m(0)) ≡ 1.
std::pair<FlintQPoly, FlintQPoly> sp_y_and_inverse(const FlintQPoly& m) {
  FlintQPoly y, inv;
  fmpq_poly_set_coeff_si(y.get(), 1, 1);
  fmpq_poly_rem(y.get(), y.get(), m.get());
  SpFmpq m0;
  fmpq_poly_get_coeff_fmpq(m0.get(), m.get(), 0);
  fmpq_neg(m0.get(), m0.get());
  fmpq_poly_shift_right(inv.get(), m.get(), 1);
  fmpq_poly_scalar_div_fmpq(inv.get(), inv.get(), m0.get());
  fmpq_poly_rem(inv.get(), inv.get(), m.get());
  return {std::move(y), std::move(inv)};
}

// Adds x^r·d(x^t) into `into`, for d a polynomial in y = x^t; polled every 1024 terms.
std::expected<void, ApartError> sp_add_strided(SparseQ& into, const FlintQPoly& d, std::uint64_t r, std::uint64_t t) {
  SpFmpq c;
  BigRat v;
  for (slong i = 0; i < d.length(); ++i) {
    if (i % 1024 == 1023)
      if (auto stop = apart_checkpoint(); !stop) return stop;
    fmpq_poly_get_coeff_fmpq(c.get(), d.get(), i);
    if (fmpq_is_zero(c.get())) continue;
    fmpq_get_mpq(v.get(), c.get());
    accumulate(into, r + t * static_cast<std::uint64_t>(i), v);
  }
  return {};
}

// An irreducible factor f = Ψ(x^s)/lc(Ψ) of Q with its multiplicity m, and the stride t =
// gcd(s, g) of the variable y = x^t, g the gcd of Q's exponents: f = Φ(y) with Φ(y) =
// Ψ(y^(s/t))/lc(Ψ) of degree δ = deg Ψ·s/t.
struct SpLeaf {
  const SparseUnivariateFactor* factor;
  std::uint64_t t;
};

// The numerators over f, f², …, f^m of N/(x^k·Q) = … + Σ_j A_j/f^j + …, for Q = Q_f·f^m
// (Q monic, given by its terms in x in increasing order) and N by its terms c·x^(e − k).
//
// With y = x^t, Q and f^m = Φ^m are polynomials in y, and Q[x]/(f^m) is the direct sum over
// r < t of x^r·Q[y]/(Φ^m). A = Σ_j A_j·f^(m−j) is N·x^−k·Q_f^−1 modulo f^m, so its component at
// x^r is (Σ c·y^q over N's terms with e − k = q·t + r)·Q_f^−1 modulo Φ^m: multiplication by a
// polynomial in y does not mix the components, and x^−k only moves a term to another one. Q_f
// modulo Φ^m is (Q modulo Φ^2m)/Φ^m, exactly, since Q = Q_f·Φ^m. The digits of A_r in base Φ
// give the components of the A_j. Only polynomials of degree below 2mδ in y are formed, and
// only for the residues r that N's terms reach. Nothing when an identity that the mathematics
// guarantees fails (the dense route then decides).
std::expected<std::optional<std::vector<SparseQ>>, ApartError> sp_leaf_numerators(
    const SpLeaf& leaf, const std::vector<SpTerm>& q_terms, const std::vector<SpTerm>& num) {
  using Out = std::optional<std::vector<SparseQ>>;
  const SparseUnivariateFactor& f = *leaf.factor;
  const std::uint64_t t = leaf.t;
  const auto m = static_cast<ulong>(f.multiplicity);
  if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
  FlintQPoly phi, mod1;
  {
    FlintPoly inflated;
    fmpz_poly_inflate(inflated.get(), f.base.get(), f.stride / t);
    if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
    fmpq_poly_set_fmpz_poly(phi.get(), inflated.get());
    if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
    fmpq_poly_make_monic(phi.get(), phi.get());
  }
  if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
  fmpq_poly_pow(mod1.get(), phi.get(), m);
  if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
  SpModulus modulus1(mod1);
  if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());

  // The inverse of Q_f modulo Φ^m.
  auto [y1, y1_inv] = sp_y_and_inverse(mod1);
  if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
  FlintQPoly inverse;
  if (q_terms.size() == 2 && m == 1) {
    // Q = y^n + c (n = D/t) with Φ simple: Q' = Φ'·Q_f + Φ·Q_f' gives Q_f ≡ Q'/Φ' modulo Φ, so
    // Q_f^−1 ≡ Φ'·y^(1−n)/n, a power of y^−1 and no inverse to search for.
    const auto n = static_cast<std::uint64_t>(q_terms.back().exp) / t;
    // Over y^n − 1 and y^n + 1 every factor is a cyclotomic Φ_d(y) with d | 2n.
    if (mpz_cmpabs_ui(mpq_numref(q_terms.front().c.get()), 1) == 0 && mpz_cmp_ui(mpq_denref(q_terms.front().c.get()), 1) == 0)
      if (auto c = modulus1.find_cyclotomic(2 * n); !c) return std::unexpected(c.error());
    fmpq_poly_derivative(inverse.get(), phi.get());
    if (modulus1.cyclotomic()) {
      if (auto r = modulus1.mul_y_power(inverse, 1 - static_cast<std::int64_t>(n)); !r) return std::unexpected(r.error());
    } else if (auto r = sp_mul_pow(inverse, y1_inv, n - 1, modulus1); !r) {
      return std::unexpected(r.error());
    }
    fmpq_poly_scalar_div_ui(inverse.get(), inverse.get(), static_cast<ulong>(n));
  } else {
    std::vector<SpTerm> q_desc;
    for (auto it = q_terms.rbegin(); it != q_terms.rend(); ++it)
      q_desc.push_back({it->exp / static_cast<std::int64_t>(t), it->c});
    FlintQPoly mod2;
    fmpq_poly_mul(mod2.get(), mod1.get(), mod1.get());
    auto [y2, y2_inv] = sp_y_and_inverse(mod2);
    const SpModulus modulus2(mod2);
    auto w = sp_sum_mod(q_desc, y2, y2_inv, modulus2);
    if (!w) return std::unexpected(w.error());
    if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
    FlintQPoly cofactor, rest;
    fmpq_poly_divrem(cofactor.get(), rest.get(), w->get(), mod1.get());
    if (!rest.is_zero()) return Out();
    auto inv = sp_inverse_mod(cofactor, mod1);
    if (!inv) return std::unexpected(inv.error());
    if (!*inv) return Out();
    inverse = std::move(**inv);
  }

  // N's terms by their residue r modulo t, each as c·y^q.
  std::map<std::uint64_t, std::vector<SpTerm>> by_residue;
  const auto ts = static_cast<std::int64_t>(t);
  for (const SpTerm& a : num) {
    const std::int64_t q = sp_floor_div(a.exp, ts);
    by_residue[static_cast<std::uint64_t>(a.exp - q * ts)].push_back({q, a.c});
  }
  std::vector<SparseQ> out(m);
  for (auto& [r, terms] : by_residue) {
    std::sort(terms.begin(), terms.end(), [](const SpTerm& a, const SpTerm& b) { return a.exp > b.exp; });
    // Modulo a cyclotomic Φ the inverse rides along Horner's rule: no product of two dense
    // polynomials at all.
    auto a = modulus1.cyclotomic() ? sp_sum_mod_cyclotomic(terms, inverse, modulus1) : sp_sum_mod(terms, y1, y1_inv, modulus1);
    if (!a) return std::unexpected(a.error());
    if (!modulus1.cyclotomic())
      if (auto c = modulus1.mulmod(*a, inverse); !c) return std::unexpected(c.error());
    // A_r = Σ_i d_i·Φ^i; the digit d_(m−j) belongs to the numerator over f^j.
    FlintQPoly digit, quotient;
    for (ulong i = 0; i < m; ++i) {
      if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
      fmpq_poly_divrem(quotient.get(), digit.get(), a->get(), phi.get());
      fmpq_poly_swap(a->get(), quotient.get());
      if (auto added = sp_add_strided(out[m - 1 - i], digit, r, t); !added) return std::unexpected(added.error());
    }
  }
  return Out(std::move(out));
}

// Before the numerators over the powers of one factor f = Φ(y) of degree δ in y and their
// expressions: from δ = 16384 on, the wall time of the numerators (m·δ coefficients over Q) and
// of the terms written, the factor's and the numerators', at about 2 µs a coefficient as
// measured (a factor of degree 489 336 of x^734 007 − 1: 0.9 s for its numerator, 1.9 s for the
// expressions).
std::expected<void, ApartError> sp_admit_leaf(const SpLeaf& leaf) {
  if (auto c = apart_checkpoint(); !c) return c;
  const SparseUnivariateFactor& f = *leaf.factor;
  const double delta = static_cast<double>(fmpz_poly_degree(f.base.get())) * static_cast<double>(f.stride / leaf.t);
  if (delta < 16384.0) return {};
  const double seconds = std::min(2e-6 * delta * (static_cast<double>(f.multiplicity) + 2.0), 3e9);
  if (auto time = admit_reference_seconds(seconds); !time) return std::unexpected(ApartError(time.error()));
  return {};
}

// The coefficients of 1/P(w) at w = 0 up to w^(length − 1), P given by its terms (exponent in w,
// coefficient) in increasing order with P(0) ≠ 0: u_0 = 1/p_0, u_i = −(1/p_0)·Σ p_j·u_(i−j).
std::expected<std::vector<BigRat>, ApartError> sp_inverse_series(const std::vector<SpTerm>& p, std::uint64_t length) {
  std::vector<BigRat> u(length);
  if (length == 0) return u;
  BigRat inv0, acc, t;
  mpq_inv(inv0.get(), p.front().c.get());
  u[0] = inv0;
  mpq_neg(inv0.get(), inv0.get());
  for (std::uint64_t i = 1; i < length; ++i) {
    if (i % 256 == 0)
      if (auto c = apart_checkpoint(); !c) return std::unexpected(c.error());
    mpq_set_ui(acc.get(), 0, 1);
    for (std::size_t j = 1; j < p.size(); ++j) {
      const auto a = static_cast<std::uint64_t>(p[j].exp);
      if (a > i) break;
      mpq_mul(t.get(), p[j].c.get(), u[i - a].get());
      mpq_add(acc.get(), acc.get(), t.get());
    }
    mpq_mul(u[i].get(), acc.get(), inv0.get());
  }
  return u;
}

// e = N/D over Z[x] when e is a product of factors each of which is a rational function of x
// alone (numbers, polynomials in x and their integer powers, as N/(x^k·∏ B_i^m_i) is written):
// the numerators of the factors multiplied into N and their denominators into D, without a gcd
// between factors. The decomposition of N/D does not need lowest terms (it is unique, and a
// factor that cancels gets zero numerators), and the factors of D stay the binomials of the
// input: (x + x^28503)/(x·(x^15750 + 1)) in lowest terms is a quotient by the dense
// (x^15750 + 1)/(x² + 1). Nothing for any other shape, or when a conversion or a product fails
// (the conversion in lowest terms then decides, and reports a refusal).
// The polynomial factors of the denominator as the input writes them, each with its power:
// (x^6480 − 1)·(x + 1) is two factors, whose product is a polynomial of four terms that only a
// dense factorisation of degree 6481 would split. Nothing where a factor with a negative power
// is no polynomial (a quotient inside a power).
std::optional<std::vector<std::pair<MultiPoly, std::uint64_t>>> sp_denominator_parts(const ExprPool& pool, ExprId e,
                                                                                   ExprId x) {
  std::vector<std::pair<MultiPoly, std::uint64_t>> out;
  std::vector<std::pair<ExprId, std::int64_t>> stack{{e, 1}};
  while (!stack.empty()) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    auto [f, power] = stack.back();
    stack.pop_back();
    if (pool.kind(f) == NodeKind::Mul) {
      for (ExprId c : pool.args(f)) stack.emplace_back(c, power);
      continue;
    }
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer) {
      const IntRef n = pool.integer(pool.pow_exp(f));
      if (!n.fits_i64() || n.to_i64() > (std::int64_t{1} << 20) || n.to_i64() < -(std::int64_t{1} << 20))
        return std::nullopt;
      stack.emplace_back(pool.pow_base(f), power * n.to_i64());
      continue;
    }
    if (power > 0) continue;  // a factor of the numerator
    auto r = expr_to_rational_function(pool, f, IdList{x});
    if (!r || r->denom.terms.size() != 1) return std::nullopt;
    const ExpVec& d = r->denom.terms.begin()->first;
    if (std::any_of(d.begin(), d.end(), [](auto v) { return v != 0; })) return std::nullopt;
    out.emplace_back(std::move(r->numer), static_cast<std::uint64_t>(-power));
  }
  return out;
}

// The factorisation of Q from the factors the input writes (`parts`, each stripped of its power
// of x), each factored alone and the equal irreducible factors merged: nothing when a part is
// not factored, or when the degrees do not add up to deg Q.
std::optional<SparseUnivariateFactorization> sp_factor_parts(const std::vector<std::pair<MultiPoly, std::uint64_t>>& parts,
                                                             std::int64_t deg_q) {
  SparseUnivariateFactorization out;
  fmpz_one(out.content.get());
  std::uint64_t total = 0;
  for (const auto& [poly, power] : parts) {
    std::int64_t low = -1;
    for (const auto& [ev, coef] : poly.terms) {
      const std::int64_t d = ev.empty() ? 0 : static_cast<std::int64_t>(ev[0]);
      low = low < 0 ? d : std::min(low, d);
    }
    std::vector<SparseUnivariateTerm> terms;
    for (const auto& [ev, coef] : poly.terms) {
      SparseUnivariateTerm term{static_cast<std::uint64_t>((ev.empty() ? 0 : static_cast<std::int64_t>(ev[0])) - low), {}};
      const BigInt z = coef.to_bigint();
      fmpz_set_mpz(term.coefficient.get(), z.get());
      terms.push_back(std::move(term));
    }
    if (terms.size() < 2) continue;  // a number times a power of x
    auto f = factor_sparse_univariate(std::move(terms), kSparseLeafDegree);
    if (!f) return std::nullopt;
    for (SparseUnivariateFactor& g : f->factors) {
      // Ψ(x^s) with Ψ not itself a polynomial in a power of its variable, the one way of
      // writing the factor, so that equal factors of two parts meet.
      const ulong d = fmpz_poly_deflation(g.base.get());
      if (d > 1) {
        fmpz_poly_deflate(g.base.get(), g.base.get(), d);
        g.stride *= d;
      }
      g.multiplicity *= power;
      total += g.multiplicity * static_cast<std::uint64_t>(fmpz_poly_degree(g.base.get())) * g.stride;
      auto same = std::find_if(out.factors.begin(), out.factors.end(), [&](const SparseUnivariateFactor& h) {
        return h.stride == g.stride && fmpz_poly_equal(h.base.get(), g.base.get());
      });
      if (same != out.factors.end()) same->multiplicity += g.multiplicity;
      else out.factors.push_back(std::move(g));
    }
  }
  if (total != static_cast<std::uint64_t>(deg_q)) return std::nullopt;
  return out;
}

std::optional<RationalFunction> sp_unreduced_fraction(const ExprPool& pool, ExprId e, ExprId x) {
  const IdList gens{x};
  std::vector<ExprId> factors;
  if (pool.kind(e) == NodeKind::Mul) {
    for (ExprId c : pool.args(e)) factors.push_back(c);
  } else {
    factors.push_back(e);
  }
  RationalFunction out{multipoly_from_integer(BigInt(1), gens), multipoly_from_integer(BigInt(1), gens)};
  for (ExprId f : factors) {
    if (is_cancelled() || !budget_tick()) return std::nullopt;
    ExprId base = f;
    std::int64_t power = 1;
    if (pool.kind(f) == NodeKind::Pow && pool.kind(pool.pow_exp(f)) == NodeKind::Integer) {
      const IntRef n = pool.integer(pool.pow_exp(f));
      if (!n.fits_i64()) return std::nullopt;
      base = pool.pow_base(f);
      power = n.to_i64();
    }
    auto r = expr_to_rational_function(pool, base, gens);
    if (!r) return std::nullopt;
    auto p = rational_function_pow(std::move(*r), power, gens);
    if (!p) return std::nullopt;
    auto numer = MultiPoly::mul_terms(out.numer.terms, p->numer.terms);
    if (!numer) return std::nullopt;
    auto denom = MultiPoly::mul_terms(out.denom.terms, p->denom.terms);
    if (!denom) return std::nullopt;
    out.numer.terms = std::move(*numer);
    out.denom.terms = std::move(*denom);
  }
  return out;
}

}  // namespace

std::optional<std::expected<ExprId, ApartError>> apart_over_binomial(const ExprPool& pool, ExprId e, ExprId x) {
  using Result = std::optional<std::expected<ExprId, ApartError>>;
  const auto stopped = [](const ApartError& err) { return Result(std::unexpected(err)); };
  if (!has_high_power_of(pool, e, x)) return std::nullopt;
  // The quotient over Z[x], sparse: the factors of a product as they are, else the quotient in
  // lowest terms from the cancellation's conversion, whose gcds of binomials follow Euclid's
  // algorithm on the exponents.
  std::optional<RationalFunction> fraction = sp_unreduced_fraction(pool, e, x);
  std::optional<std::vector<std::pair<MultiPoly, std::uint64_t>>> parts;
  if (fraction) parts = sp_denominator_parts(pool, e, x);
  if (!fraction) {
    if (auto c = apart_checkpoint(); !c) return stopped(c.error());
    auto reduced = rational_function_from_expr(pool, e, IdList{x});
    if (!reduced) {
      if (std::optional<BudgetError> parked = take_pending_budget_error()) return stopped(ApartError(*parked));
      if (const std::optional<BudgetError>& refused = refused_allocation()) return stopped(ApartError(*refused));
      return std::nullopt;
    }
    if (reduced->second.size() != 1) return std::nullopt;  // other symbols or functions
    fraction = std::move(reduced->first);
  }
  const MultiPoly& num = fraction->numer;
  const MultiPoly& den = fraction->denom;
  if (num.terms.empty() || den.terms.empty()) return std::nullopt;
  const auto degree = [](const ExpVec& v) -> std::int64_t { return v.empty() ? 0 : static_cast<std::int64_t>(v[0]); };

  // den = lead·x^k·Q(x) with Q(0) ≠ 0; Q monic from here on, N's terms divided by lead and
  // carried as c·x^(e − k).
  const std::int64_t k = degree(den.terms.begin()->first);
  const BigRat lead(den.terms.rbegin()->second.to_bigint());
  std::vector<SpTerm> q_terms;  // increasing exponents, the last coefficient 1
  for (const auto& [ev, coef] : den.terms) {
    BigRat c(coef.to_bigint());
    mpq_div(c.get(), c.get(), lead.get());
    q_terms.push_back({degree(ev) - k, std::move(c)});
  }
  std::vector<SpTerm> n_terms;
  for (const auto& [ev, coef] : num.terms) {
    BigRat c(coef.to_bigint());
    mpq_div(c.get(), c.get(), lead.get());
    n_terms.push_back({degree(ev) - k, std::move(c)});
  }
  const bool monomial = q_terms.size() == 1;
  if (monomial && k == 0) return std::nullopt;  // a polynomial
  const std::int64_t deg_q = q_terms.back().exp;
  std::int64_t g = 0;
  for (const SpTerm& a : q_terms) g = std::gcd(g, a.exp);

  // The polynomial part and the part over x^k, term by term. With Q = P(x^g) (P(0) ≠ 0, P monic
  // of degree D/g, D = deg Q), a term c·x^E of N/x^k gives
  //   E ≥ D:  the quotient of c·x^E by Q, Σ_{i ≤ (E − D)/g} c·h_i·x^(E − D − g·i), where
  //           Σ h_i·v^i = 1/P̃(v) for the reversed P̃(v) = v^(D/g)·P(1/v) (x^E/Q = x^(E−D)/P̃(x^−g));
  //   E < 0:  the principal part at 0 of c·x^E/Q, Σ_{g·i < −E} c·u_i·x^(E + g·i), where Σ u_i·w^i
  //           = 1/P(w);
  // and nothing otherwise (a term with 0 ≤ E < D is part of the proper fraction over Q only).
  // Without Q, the term is one of the polynomial part or of the part over x^k.
  std::uint64_t over_len = 0, poly_len = 0;
  double steps = 0;
  for (const SpTerm& a : n_terms) {
    steps += 1.0;
    if (monomial) continue;
    if (a.exp < 0) over_len = std::max(over_len, static_cast<std::uint64_t>((-a.exp - 1) / g) + 1);
    if (a.exp >= deg_q) poly_len = std::max(poly_len, static_cast<std::uint64_t>((a.exp - deg_q) / g) + 1);
    if (a.exp < 0) steps += static_cast<double>((-a.exp - 1) / g + 1);
    if (a.exp >= deg_q) steps += static_cast<double>((a.exp - deg_q) / g + 1);
  }
  steps += static_cast<double>(over_len + poly_len) * static_cast<double>(q_terms.size());
  if (steps > kSparseApartSteps) return std::nullopt;

  // The factors of Q, from its terms; none (without a stop) leaves the work to the dense route.
  std::vector<SpLeaf> leaves;
  std::optional<SparseUnivariateFactorization> factors;
  if (!monomial) {
    std::vector<SparseUnivariateTerm> terms;
    for (const auto& [ev, coef] : den.terms) {
      SparseUnivariateTerm term{static_cast<std::uint64_t>(degree(ev) - k), {}};
      const BigInt z = coef.to_bigint();
      fmpz_set_mpz(term.coefficient.get(), z.get());
      terms.push_back(std::move(term));
    }
    pending_budget_error_slot().reset();
    // Several factors written apart are factored apart: each is a binomial or another sparse
    // polynomial whose factors come without a dense copy, while their product may not be.
    std::size_t written = 0;
    if (parts)
      for (const auto& part : *parts) written += part.first.terms.size() >= 2 ? 1 : 0;
    if (written >= 2) factors = sp_factor_parts(*parts, deg_q);
    if (!factors) {
      if (std::optional<BudgetError> parked = take_pending_budget_error()) return stopped(ApartError(*parked));
      factors = factor_sparse_univariate(std::move(terms), kSparseLeafDegree);
    }
    if (!factors) {
      if (std::optional<BudgetError> parked = take_pending_budget_error()) return stopped(ApartError(*parked));
      return std::nullopt;
    }
    for (const SparseUnivariateFactor& f : factors->factors) {
      const std::uint64_t t = std::gcd(f.stride, static_cast<std::uint64_t>(g));
      const auto deg_psi = static_cast<std::uint64_t>(fmpz_poly_degree(f.base.get()));
      const std::uint64_t delta = deg_psi * (f.stride / t);
      const std::uint64_t cap = q_terms.size() == 2 ? kSparseBinomialLeafDegree : kSparseLeafDegree;
      if (deg_psi == 0 || f.multiplicity == 0 || delta > cap || f.multiplicity > cap / delta) return std::nullopt;
      leaves.push_back({&f, t});
    }
    if (leaves.empty()) return std::nullopt;
  }

  // The coefficients of the two series grow by about the bits of P's coefficients per index:
  // their memory, ~B·L²/16 bytes for L coefficients of B bits' growth, is admitted first.
  std::vector<SpTerm> p_terms, p_rev;  // P(w) and P̃(v), increasing exponents
  if (!monomial) {
    std::uint64_t bits = 2;
    for (const SpTerm& a : q_terms) {
      p_terms.push_back({a.exp / g, a.c});
      bits = std::max<std::uint64_t>(
          bits, mpz_sizeinbase(mpq_numref(a.c.get()), 2) + mpz_sizeinbase(mpq_denref(a.c.get()), 2) + 1);
    }
    for (auto it = p_terms.rbegin(); it != p_terms.rend(); ++it)
      p_rev.push_back({p_terms.back().exp - it->exp, it->c});
    const double len2 = static_cast<double>(over_len) * static_cast<double>(over_len) +
                        static_cast<double>(poly_len) * static_cast<double>(poly_len);
    const double bytes = std::min(len2 * static_cast<double>(bits) / 16.0, 1.8e19);
    if (auto room = check_allocation(static_cast<std::uint64_t>(bytes)); !room) return stopped(ApartError(room.error()));
  }

  SparseQ polynomial, over_x;
  if (monomial) {
    for (const SpTerm& a : n_terms) {
      if (auto c = apart_checkpoint(); !c) return stopped(c.error());
      if (a.exp >= 0) accumulate(polynomial, static_cast<std::uint64_t>(a.exp), a.c);
      else accumulate(over_x, static_cast<std::uint64_t>(-a.exp), a.c);
    }
  } else {
    auto u = sp_inverse_series(p_terms, over_len);
    if (!u) return stopped(u.error());
    auto h = sp_inverse_series(p_rev, poly_len);
    if (!h) return stopped(h.error());
    BigRat v;
    for (const SpTerm& a : n_terms) {
      if (auto c = apart_checkpoint(); !c) return stopped(c.error());
      if (a.exp < 0) {
        for (std::int64_t i = 0, j = -a.exp; j > 0; ++i, j -= g) {
          if (i % 1024 == 1023)
            if (auto c = apart_checkpoint(); !c) return stopped(c.error());
          mpq_mul(v.get(), a.c.get(), (*u)[static_cast<std::size_t>(i)].get());
          accumulate(over_x, static_cast<std::uint64_t>(j), v);
        }
      } else if (a.exp >= deg_q) {
        for (std::int64_t i = 0, j = a.exp - deg_q; j >= 0; ++i, j -= g) {
          if (i % 1024 == 1023)
            if (auto c = apart_checkpoint(); !c) return stopped(c.error());
          mpq_mul(v.get(), a.c.get(), (*h)[static_cast<std::size_t>(i)].get());
          accumulate(polynomial, static_cast<std::uint64_t>(j), v);
        }
      }
    }
  }

  // The terms as apart writes them: the polynomial part, then d/x^j for the factor x and the
  // digits over the powers of each factor of Q (each a product of the digit and the power).
  IdList terms;
  if (!polynomial.empty()) {
    auto p = sparse_qpoly_to_expr(pool, polynomial, x);
    if (!p) return stopped(p.error());
    terms.push_back(*p);
  }
  for (const auto& [j, d] : over_x) {
    if (auto c = apart_checkpoint(); !c) return stopped(c.error());
    const ExprId power = pow(pool, x, expr_from_i64(pool, -static_cast<std::int64_t>(j)));
    terms.push_back(mul(pool, {rational_to_expr(pool, d), power}));
  }
  for (const SpLeaf& leaf : leaves) {
    if (auto c = sp_admit_leaf(leaf); !c) return stopped(c.error());
    auto digits = sp_leaf_numerators(leaf, q_terms, n_terms);
    if (!digits) return stopped(digits.error());
    if (!*digits) return std::nullopt;
    std::vector<SparseQ>& numerators = **digits;
    ReleaseWhenLarge digits_at_exit(numerators, kSparseQLarge, [](const std::vector<SparseQ>& v) {
      std::uint64_t bytes = 0;
      for (const SparseQ& d : v) bytes += sparse_q_bytes(d);
      return bytes;
    });
    // The factor Ψ(x^s)/lc(Ψ), monic.
    const SparseUnivariateFactor& f = *leaf.factor;
    SparseQ monic;
    const BigRat lc(fmpz_to_integer(fmpz_poly_lead(f.base.get())));
    ReleaseWhenLarge monic_at_exit(monic, kSparseQLarge, sparse_q_bytes);
    for (slong i = 0; i < fmpz_poly_length(f.base.get()); ++i) {
      if (i % 1024 == 1023)
        if (auto c = apart_checkpoint(); !c) return stopped(c.error());
      if (fmpz_is_zero(f.base.get()->coeffs + i)) continue;
      BigRat c(fmpz_to_integer(f.base.get()->coeffs + i));
      mpq_div(c.get(), c.get(), lc.get());
      monic.emplace(f.stride * static_cast<std::uint64_t>(i), std::move(c));
    }
    auto fexpr = sparse_qpoly_to_expr(pool, monic, x);
    if (!fexpr) return stopped(fexpr.error());
    for (std::size_t j = 0; j < (*digits)->size(); ++j) {
      if (auto c = apart_checkpoint(); !c) return stopped(c.error());
      const SparseQ& d = (**digits)[j];
      if (d.empty()) continue;
      auto dexpr = sparse_qpoly_to_expr(pool, d, x);
      if (!dexpr) return stopped(dexpr.error());
      const ExprId power = pow(pool, *fexpr, expr_from_i64(pool, -static_cast<std::int64_t>(j + 1)));
      terms.push_back(mul(pool, {*dexpr, power}));
    }
  }
  if (terms.empty()) return Result(expr_from_i64(pool, 0));
  if (terms.size() == 1) return Result(terms[0]);
  return Result(add(pool, std::move(terms)));
}

}  // namespace talvoro
