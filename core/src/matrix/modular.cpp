#include "matrix/modular.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <flint/fmpq.h>
#include <flint/mag.h>
#include <flint/nmod.h>
#include <flint/nmod_mat.h>
#include <flint/nmod_poly.h>
#include <flint/perm.h>
#include <flint/ulong_extras.h>

#include "budget/budget.hpp"
#include "flint/flint_cost.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/mat.hpp"
#include "matrix/stop.hpp"

namespace talvoro::matrix_detail {

namespace {

// ---------------------------------------------------------------- owned FLINT values

// A matrix modulo a word prime.
class ModMat {
 public:
  ModMat(slong rows, slong cols, ulong p) {
    flint_thread_guard();
    nmod_mat_init(m_, rows, cols, p);
  }
  ModMat(ModMat&& o) noexcept {
    nmod_mat_init(m_, 0, 0, 2);
    nmod_mat_swap(m_, o.m_);
  }
  ModMat(const ModMat&) = delete;
  ModMat& operator=(const ModMat&) = delete;
  ModMat& operator=(ModMat&&) = delete;
  ~ModMat() { nmod_mat_clear(m_); }
  nmod_mat_struct* get() { return m_; }
  const nmod_mat_struct* get() const { return m_; }

 private:
  nmod_mat_t m_;
};

// FLINT's upper-bound float.
class Mag {
 public:
  Mag() { mag_init(v_); }
  Mag(const Mag&) = delete;
  Mag& operator=(const Mag&) = delete;
  ~Mag() { mag_clear(v_); }
  mag_struct* get() { return v_; }

 private:
  mag_t v_;
};

// The product tree of a list of primes, for the recombination of their residues.
class Comb {
 public:
  explicit Comb(const std::vector<ulong>& primes) {
    flint_thread_guard();
    fmpz_comb_init(comb_, primes.data(), static_cast<slong>(primes.size()));
    fmpz_comb_temp_init(temp_, comb_);
  }
  Comb(const Comb&) = delete;
  Comb& operator=(const Comb&) = delete;
  ~Comb() {
    fmpz_comb_temp_clear(temp_);
    fmpz_comb_clear(comb_);
  }
  // out = the integer of least absolute value with the given residues.
  void combine(fmpz_t out, const ulong* residues) { fmpz_multi_CRT_ui(out, residues, comb_, temp_, 1); }

 private:
  fmpz_comb_t comb_;
  fmpz_comb_temp_t temp_;
};

// The word primes the kernels work modulo, in increasing order from 2^59, where FLINT's matrices
// modulo a word prime are fastest.
class PrimeWalk {
 public:
  ulong next() {
    p_ = n_nextprime(p_, 0);
    return p_;
  }

 private:
  ulong p_ = UWORD(1) << NMOD_MAT_OPTIMAL_MODULUS_BITS;
};

// A checkpoint at least every million word operations of work that is counted as it is done
// (recombinations, exact products): long enough that the checkpoints cost nothing beside it,
// short enough (about a millisecond) that a stop is not held up.
class WorkMeter {
 public:
  void add(double word_operations) {
    done_ += word_operations;
    if (done_ >= 1e6) {
      done_ = 0.0;
      checkpoint();
    }
  }

 private:
  double done_ = 0.0;
};

double words_of(const fmpz* v) { return static_cast<double>(fmpz_size(v)) + 1.0; }

// Before a step on the images of a matrix that no checkpoint divides, of about `operations` word
// operations: an elimination modulo a word prime of a rows × cols matrix is rows·cols·min(rows,
// cols) of them (1.4 to 2.6·10⁻¹⁰ s each on the reference machine for orders 256 to 1200, at the
// speed flint_speed_ratio() read beside them: 0.4 s at order 1200 here); the inverse from its
// decomposition 2.5 times that, the characteristic or the minimal polynomial modulo a prime 4.6
// to 6.3 times. When the step, at 2·10⁻¹⁰ s an operation, cannot end within the bound a
// budgeted call keeps, 2·L + 100 ms (less 10 ms for what follows), it stops at once with the
// wall-clock error that reports that time. It takes at least 0.7 times as long, so a call it
// stops could not have answered within its limit L: that would need L − elapsed ≥ 0.7·(2·L +
// 90 ms − elapsed), which no L and elapsed time satisfy. Below 1.6·10⁷ operations (order 256) a
// step takes a few milliseconds and nothing is asked.
void admit_image_step(double operations) {
  if (operations < 1.6e7) return;
  const std::optional<BudgetFrame> frame = budget_frame_snapshot();
  if (!frame || !frame->wall_limit) return;
  const double limit = std::chrono::duration<double>(*frame->wall_limit).count();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame->start).count();
  double seconds = 2e-10 * operations;
  // The speed is measured (milliseconds, at most once a second) only where it can decide.
  if (elapsed + 16.0 * seconds <= 2.0 * limit + 0.09) return;
  seconds *= flint_speed_ratio();
  if (elapsed + seconds <= 2.0 * limit + 0.09) return;
  const auto to_ns = [](double t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(t, 3e9)));
  };
  pending_budget_error_slot() = BudgetError(BudgetError::WallClock{*frame->wall_limit, to_ns(elapsed), to_ns(seconds)});
  throw Stopped{};
}

double cube(slong n) { return static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n); }

// ---------------------------------------------------------------- bounds

// |det a| ≤ the smaller of the products of the row norms and of the column norms (Hadamard).
FlintInt det_bound(const fmpz_mat_struct* a) {
  FlintInt b;
  fmpz_mat_det_bound(b.get(), a);
  return b;
}

// For x = a⁻¹·b with a square and non-singular: a bound on |det(a)·x_ij|. By Cramer's rule that
// is |det a_ij|, a with its column i replaced by column j of b. By its columns (Hadamard) it is
// at most ∏_{l≠i} ‖a_l‖·‖b_j‖ ≤ ∏_l ‖a_l‖·max_j ‖b_j‖, as every column of a non-singular integer
// matrix has norm at least 1; by its rows at most ∏_k (‖a_k‖² + max_j b_kj²)^(1/2). The smaller.
FlintInt numerator_bound(const fmpz_mat_struct* a, const fmpz_mat_struct* b) {
  const slong n = a->r, k = b->c;
  Mag t, s, column_product, widest, row_product, by_rows;
  mag_one(column_product.get());
  mag_one(row_product.get());
  for (slong j = 0; j < n; ++j) {
    mag_zero(s.get());
    for (slong i = 0; i < n; ++i) {
      mag_set_fmpz(t.get(), fmpz_mat_entry(a, i, j));
      mag_addmul(s.get(), t.get(), t.get());
    }
    mag_mul(column_product.get(), column_product.get(), s.get());
  }
  for (slong j = 0; j < k; ++j) {
    mag_zero(s.get());
    for (slong i = 0; i < n; ++i) {
      mag_set_fmpz(t.get(), fmpz_mat_entry(b, i, j));
      mag_addmul(s.get(), t.get(), t.get());
    }
    mag_max(widest.get(), widest.get(), s.get());
  }
  mag_mul(column_product.get(), column_product.get(), widest.get());
  for (slong i = 0; i < n; ++i) {
    mag_zero(s.get());
    for (slong j = 0; j < n; ++j) {
      mag_set_fmpz(t.get(), fmpz_mat_entry(a, i, j));
      mag_addmul(s.get(), t.get(), t.get());
    }
    Mag largest;
    for (slong j = 0; j < k; ++j) {
      mag_set_fmpz(t.get(), fmpz_mat_entry(b, i, j));
      mag_mul(t.get(), t.get(), t.get());
      mag_max(largest.get(), largest.get(), t.get());
    }
    mag_add(s.get(), s.get(), largest.get());
    mag_mul(row_product.get(), row_product.get(), s.get());
  }
  mag_min(by_rows.get(), column_product.get(), row_product.get());
  mag_sqrt(by_rows.get(), by_rows.get());
  FlintInt out;
  mag_get_fmpz(out.get(), by_rows.get());
  return out;
}

// 2·max(u, v) + 1: a modulus past it determines an integer of absolute value at most u or v
// from its symmetric residue.
FlintInt symmetric_modulus(const fmpz* u, const fmpz* v) {
  FlintInt out;
  fmpz_set(out.get(), fmpz_cmpabs(u, v) >= 0 ? u : v);
  fmpz_abs(out.get(), out.get());
  fmpz_mul_2exp(out.get(), out.get(), 1);
  fmpz_add_ui(out.get(), out.get(), 1);
  return out;
}

// ---------------------------------------------------------------- one prime

// The image of a square a modulo p, decomposed as P·a = L·U (FLINT's nmod_mat_lu); `full`
// when a is invertible modulo p, and then its determinant modulo p.
struct ModLu {
  ModMat lu;
  std::vector<slong> perm;
  bool full = false;
  ulong det = 0;
};

ModLu lu_modulo(const fmpz_mat_struct* a, ulong p) {
  const slong n = a->r;
  ModLu out{ModMat(n, n, p), std::vector<slong>(static_cast<std::size_t>(std::max<slong>(n, 1))), false, 0};
  fmpz_mat_get_nmod_mat(out.lu.get(), a);
  out.full = nmod_mat_lu(out.perm.data(), out.lu.get(), 1) == n;
  if (out.full) {
    const nmod_t mod = out.lu.get()->mod;
    ulong d = 1;
    for (slong i = 0; i < n; ++i) d = nmod_mul(d, nmod_mat_entry(out.lu.get(), i, i), mod);
    if (_perm_parity(out.perm.data(), n) == 1) d = nmod_neg(d, mod);
    out.det = d;
  }
  return out;
}

// a⁻¹·b modulo p from the decomposition of a (invertible modulo p).
ModMat solve_from_lu(const ModLu& lu, const fmpz_mat_struct* b, ulong p) {
  const slong n = b->r, k = b->c;
  ModMat pb(n, k, p), bmod(n, k, p), x(n, k, p);
  fmpz_mat_get_nmod_mat(bmod.get(), b);
  for (slong i = 0; i < n; ++i)
    for (slong j = 0; j < k; ++j)
      nmod_mat_entry(pb.get(), i, j) = nmod_mat_entry(bmod.get(), lu.perm[static_cast<std::size_t>(i)], j);
  nmod_mat_solve_tril(x.get(), lu.lu.get(), pb.get(), 1);
  nmod_mat_solve_triu(x.get(), lu.lu.get(), x.get(), 0);
  return x;
}

// a⁻¹ modulo p from the decomposition of a.
ModMat inverse_from_lu(const ModLu& lu, ulong p) {
  const slong n = lu.lu.get()->r;
  ModMat pi(n, n, p), x(n, n, p);
  for (slong i = 0; i < n; ++i) nmod_mat_entry(pi.get(), i, lu.perm[static_cast<std::size_t>(i)]) = 1;
  nmod_mat_solve_tril(x.get(), lu.lu.get(), pi.get(), 1);
  nmod_mat_solve_triu(x.get(), lu.lu.get(), x.get(), 0);
  return x;
}

// The first prime of `primes` modulo which the square a is invertible, with its decomposition;
// none when a is singular. A prime modulo which a is singular divides det a, so once the primes
// passed over multiply to more than the Hadamard bound of a, det a = 0.
std::optional<std::pair<ulong, ModLu>> first_invertible_prime(const fmpz_mat_struct* a, const fmpz* hadamard,
                                                                PrimeWalk& primes) {
  FlintInt passed;
  fmpz_one(passed.get());
  for (;;) {
    checkpoint();
    const ulong p = primes.next();
    ModLu lu = lu_modulo(a, p);
    if (lu.full) return std::make_pair(p, std::move(lu));
    fmpz_mul_ui(passed.get(), passed.get(), p);
    if (fmpz_cmpabs(passed.get(), hadamard) > 0) return std::nullopt;
  }
}

// ---------------------------------------------------------------- recombination

// The integer matrix of least absolute values with the residues `images[l]` modulo `moduli[l]`
// (their product past twice every absolute value), into out.
void combine_matrices(fmpz_mat_struct* out, const std::vector<ModMat>& images, const std::vector<ulong>& moduli) {
  const slong rows = out->r, cols = out->c;
  const std::size_t count = moduli.size();
  if (count == 1) {
    fmpz_mat_set_nmod_mat(out, images[0].get());
    return;
  }
  Comb comb(moduli);
  std::vector<ulong> residues(count);
  WorkMeter meter;
  // The tree recombination of `count` residues costs about count·log2(count) word operations
  // per entry.
  const double per_entry = static_cast<double>(count) * (1.0 + std::log2(static_cast<double>(count)));
  for (slong i = 0; i < rows; ++i) {
    for (slong j = 0; j < cols; ++j) {
      for (std::size_t l = 0; l < count; ++l) residues[l] = nmod_mat_entry(images[l].get(), i, j);
      comb.combine(fmpz_mat_entry(out, i, j), residues.data());
      meter.add(per_entry);
    }
  }
}

void combine_scalars(fmpz_t out, const std::vector<ulong>& residues, const std::vector<ulong>& moduli) {
  FlintInt modulus;
  fmpz_one(modulus.get());
  fmpz_zero(out);
  for (std::size_t l = 0; l < moduli.size(); ++l) {
    fmpz_CRT_ui(out, out, modulus.get(), residues[l], moduli[l], 1);
    fmpz_mul_ui(modulus.get(), modulus.get(), moduli[l]);
  }
}

// ---------------------------------------------------------------- Dixon's lifting

// x ≡ a⁻¹·b (mod p^K), entries in [0, p^K), for the least K with p^K > bound, lifted from
// ainv = a⁻¹ mod p one power of p per step: y = ainv·d mod p, x += y·p^i, d = (d − a·y)/p, from
// d = b. The products a·y, exact integers of at most n·max|a|·(p − 1) in absolute value, are
// taken modulo a few word primes and recombined, which is far faster than the integer products.
// Each step is a checkpoint.
void dixon_lift(FlintMat& x, FlintInt& modulus, const fmpz_mat_struct* a, const fmpz_mat_struct* b,
                const ModMat& ainv, ulong p, const fmpz* bound) {
  const slong n = a->r, k = b->c;
  // The primes of the products: p first (y is already reduced below every one of them).
  FlintInt product_bound, largest, primes_product;
  for (slong i = 0; i < n; ++i)
    for (slong j = 0; j < n; ++j)
      if (fmpz_cmpabs(largest.get(), fmpz_mat_entry(a, i, j)) < 0) fmpz_abs(largest.get(), fmpz_mat_entry(a, i, j));
  fmpz_mul_ui(product_bound.get(), largest.get(), p - 1);
  fmpz_mul_ui(product_bound.get(), product_bound.get(), static_cast<ulong>(n));
  fmpz_mul_2exp(product_bound.get(), product_bound.get(), 1);
  std::vector<ulong> qs{p};
  fmpz_set_ui(primes_product.get(), p);
  while (fmpz_cmp(primes_product.get(), product_bound.get()) <= 0) {
    qs.push_back(n_nextprime(qs.back(), 0));
    fmpz_mul_ui(primes_product.get(), primes_product.get(), qs.back());
  }
  std::vector<ModMat> a_mod;
  for (ulong q : qs) {
    a_mod.emplace_back(n, n, q);
    fmpz_mat_get_nmod_mat(a_mod.back().get(), a);
  }
  FlintMat d(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  fmpz_mat_set(d.get(), b);
  FlintMat ay(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  ModMat d_mod(n, k, p), y(n, k, p), ay_mod(n, k, p);
  FlintInt prod;
  fmpz_one(modulus.get());
  for (;;) {
    checkpoint();
    fmpz_mat_get_nmod_mat(d_mod.get(), d.get());
    nmod_mat_mul(y.get(), ainv.get(), d_mod.get());
    fmpz_mat_scalar_addmul_nmod_mat_fmpz(x.get(), y.get(), modulus.get());
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
    if (fmpz_cmp(modulus.get(), bound) > 0) return;
    for (std::size_t j = 0; j < qs.size(); ++j) {
      nmod_mat_set_mod(y.get(), qs[j]);
      nmod_mat_set_mod(ay_mod.get(), qs[j]);
      nmod_mat_mul(ay_mod.get(), a_mod[j].get(), y.get());
      if (j == 0) {
        fmpz_mat_set_nmod_mat(ay.get(), ay_mod.get());
        fmpz_set_ui(prod.get(), qs[0]);
      } else {
        fmpz_mat_CRT_ui(ay.get(), ay.get(), prod.get(), ay_mod.get(), 1);
        fmpz_mul_ui(prod.get(), prod.get(), qs[j]);
      }
    }
    nmod_mat_set_mod(y.get(), p);
    fmpz_mat_sub(d.get(), d.get(), ay.get());
    fmpz_mat_scalar_divexact_ui(d.get(), d.get(), p);
  }
}

// The rational matrix with residues x modulo m, as num/den with den > 0 the least common
// denominator, where every entry of the true matrix is u/v with |u|, v ≤ ((m − 1)/2)^(1/2)
// (then each is the unique such fraction congruent to its residue). The entries are
// reconstructed in turn, each multiplied first by the denominator c of those before it: when
// the entries are the solution of a·x = b, c divides det a, and c·x_ij = det(a_ij)/(det a/c)
// keeps within the bounds (the reconstruction is then of a fraction with a smaller
// denominator, often 1). False when some entry has no such fraction.
bool reconstruct_fractions(FlintMat& num, FlintInt& den, const FlintMat& x, const fmpz* m) {
  const slong rows = fmpz_mat_nrows(x.get()), cols = fmpz_mat_ncols(x.get());
  FlintMat dens(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols));
  FlintInt t, u, v;
  fmpz_one(den.get());
  WorkMeter meter;
  const double words = static_cast<double>(fmpz_size(m)) + 1.0;
  for (slong i = 0; i < rows; ++i) {
    for (slong j = 0; j < cols; ++j) {
      fmpz_mul(t.get(), den.get(), fmpz_mat_entry(x.get(), i, j));
      fmpz_mod(t.get(), t.get(), m);
      if (!_fmpq_reconstruct_fmpz(u.get(), v.get(), t.get(), m)) return false;
      fmpz_mul(den.get(), den.get(), v.get());
      fmpz_swap(fmpz_mat_entry(num.get(), i, j), u.get());
      fmpz_set(fmpz_mat_entry(dens.get(), i, j), den.get());
      // A half-gcd of the modulus' size.
      meter.add(words * (4.0 + std::log2(words)) * 8.0);
    }
  }
  // Over the common denominator: entry u/c_ij becomes u·(den/c_ij)/den.
  for (slong i = 0; i < rows; ++i) {
    for (slong j = 0; j < cols; ++j) {
      fmpz_divexact(t.get(), den.get(), fmpz_mat_entry(dens.get(), i, j));
      fmpz_mul(fmpz_mat_entry(num.get(), i, j), fmpz_mat_entry(num.get(), i, j), t.get());
      meter.add(words);
    }
  }
  return true;
}

// x/den = a⁻¹·b by Dixon's lifting from a prime modulo which a is invertible; false when a
// reconstruction fails (it cannot, within the bound taken).
bool solve_by_lifting(fmpz_mat_struct* out, fmpz_t den_out, const fmpz_mat_struct* a, const fmpz_mat_struct* b,
                      const ModLu& lu, ulong p, const fmpz* hadamard) {
  const slong n = a->r, k = b->c;
  // |numerators| ≤ N and denominators ≤ D: a modulus past 2·max(N, D)² determines them.
  const FlintInt numerators = numerator_bound(a, b);
  FlintInt bound;
  fmpz_set(bound.get(), fmpz_cmpabs(numerators.get(), hadamard) >= 0 ? numerators.get() : hadamard);
  fmpz_mul(bound.get(), bound.get(), bound.get());
  fmpz_mul_2exp(bound.get(), bound.get(), 1);
  // The lifted matrix and the reconstructed one hold n·k values of the modulus' size each.
  admit_bytes(3.0 * static_cast<double>(n) * static_cast<double>(k) * (static_cast<double>(fmpz_bits(bound.get())) / 8.0 + 16.0));
  admit_image_step(2.5 * cube(n));
  const ModMat ainv = inverse_from_lu(lu, p);
  FlintMat x(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  FlintInt modulus;
  dixon_lift(x, modulus, a, b, ainv, p, bound.get());
  FlintMat num(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k));
  FlintInt den;
  if (!reconstruct_fractions(num, den, x, modulus.get())) return false;
  fmpz_mat_swap(out, num.get());
  fmpz_swap(den_out, den.get());
  return true;
}

// ---------------------------------------------------------------- determinants

// det a / divisor by its residues modulo primes that do not divide the divisor, up to twice
// the bound hadamard / divisor.
void det_over_divisor(fmpz_t out, const fmpz_mat_struct* a, const fmpz* hadamard, const fmpz* divisor,
                      PrimeWalk& primes) {
  const slong n = a->r;
  FlintInt target;
  fmpz_cdiv_q(target.get(), hadamard, divisor);
  fmpz_mul_2exp(target.get(), target.get(), 1);
  FlintInt modulus;
  fmpz_one(modulus.get());
  fmpz_zero(out);
  ModMat image(n, n, 2);
  while (fmpz_cmp(modulus.get(), target.get()) <= 0) {
    checkpoint();
    const ulong p = primes.next();
    const ulong r = fmpz_fdiv_ui(divisor, p);
    if (r == 0) continue;
    nmod_mat_set_mod(image.get(), p);
    fmpz_mat_get_nmod_mat(image.get(), a);
    ulong d = nmod_mat_det(image.get());
    d = n_mulmod2_preinv(d, n_invmod(r, p), p, n_preinvert_limb(p));
    fmpz_CRT_ui(out, out, modulus.get(), d, p, 1);
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
  }
}

}  // namespace

void integer_det(fmpz_t det, const fmpz_mat_struct* a) {
  const slong n = a->r;
  checkpoint();
  if (n <= 4) {
    // A fixed handful of products of the entries.
    fmpz_mat_det_cofactor(det, a);
    return;
  }
  admit_image_step(cube(n));
  const FlintInt hadamard = det_bound(a);
  FlintInt divisor;
  fmpz_one(divisor.get());
  PrimeWalk primes;
  // A divisor of det a first, from the solution of a·x = b for b = (±1, …): by Cramer's rule the
  // least common denominator of x divides det a, and is most of it in practice, so that det a /
  // divisor takes a few primes. The lifting costs about n²·b/60 word operations per step over
  // n·b/30 steps (b the bits of the entries), the primes n³/3 each over n·b/60 of them: worth it
  // from about n = 60 on, and while the entries have fewer bits than the order.
  const slong bits = FLINT_ABS(fmpz_mat_max_bits(a));
  if (n >= 60 && bits < n) {
    auto found = first_invertible_prime(a, hadamard.get(), primes);
    if (!found) {
      fmpz_zero(det);
      return;
    }
    FlintMat b(static_cast<std::uint64_t>(n), 1);
    for (slong i = 0; i < n; ++i) fmpz_set_si(fmpz_mat_entry(b.get(), i, 0), 2 * (i % 2) - 1);
    FlintMat x(static_cast<std::uint64_t>(n), 1);
    FlintInt den;
    if (solve_by_lifting(x.get(), den.get(), a, b.get(), found->second, found->first, hadamard.get()))
      fmpz_swap(divisor.get(), den.get());
  }
  FlintInt quotient;
  det_over_divisor(quotient.get(), a, hadamard.get(), divisor.get(), primes);
  fmpz_mul(det, quotient.get(), divisor.get());
}

bool integer_solve(fmpz_mat_struct* x, fmpz_t den, const fmpz_mat_struct* a, const fmpz_mat_struct* b) {
  const slong n = a->r, k = b->c;
  checkpoint();
  if (n == 0) {
    fmpz_one(den);
    return true;
  }
  admit_image_step(cube(n));
  const FlintInt hadamard = det_bound(a);
  PrimeWalk primes;
  auto found = first_invertible_prime(a, hadamard.get(), primes);
  if (!found) return false;
  // Few right-hand sides: Dixon's lifting. Both ways take the images of about B/59 primes or
  // lift by as many steps twice over, B the bits of the bound on the answer. A prime costs an
  // elimination, about n³/3 word operations, a solution n²·k and the reduction of a n²·w (w the
  // words of a's entries); a lifting step costs n²·k for the digit and n²·k for each of the c
  // primes of the exact product a·y.
  {
    const double dn = static_cast<double>(n), dk = static_cast<double>(k);
    const double bits = static_cast<double>(FLINT_ABS(fmpz_mat_max_bits(a)));
    const double c = std::ceil((bits + std::log2(dn) + 62.0) / NMOD_MAT_OPTIMAL_MODULUS_BITS);
    if (2.0 * (1.0 + c) * dk <= dn / 3.0 + dk + bits / 64.0 + 1.0 &&
        solve_by_lifting(x, den, a, b, found->second, found->first, hadamard.get()))
      return true;
  }
  // Many (the inverse): adj(a)·b = det(a)·a⁻¹·b and det a by their residues, up to twice the
  // larger of their bounds. The primes that divide det a are passed over.
  const FlintInt numerators = numerator_bound(a, b);
  const FlintInt target = symmetric_modulus(numerators.get(), hadamard.get());
  const double primes_needed = static_cast<double>(fmpz_bits(target.get())) / NMOD_MAT_OPTIMAL_MODULUS_BITS + 1.0;
  // The residues of every prime, then the result.
  admit_bytes(primes_needed * static_cast<double>(n) * static_cast<double>(k) * 8.0 * 2.0 + 64.0 * n * k);
  // Each prime: an elimination and k solutions of two triangular systems.
  admit_image_step((1.0 + 2.5 * static_cast<double>(k) / static_cast<double>(n)) * cube(n));
  std::vector<ModMat> images;
  std::vector<ulong> moduli, dets;
  FlintInt modulus;
  fmpz_one(modulus.get());
  // Takes the images of one prime modulo which a is invertible; true once the primes taken
  // pass the target.
  const auto take = [&](const ModLu& lu, ulong p) {
    ModMat y = solve_from_lu(lu, b, p);
    nmod_mat_scalar_mul(y.get(), y.get(), lu.det);
    images.push_back(std::move(y));
    moduli.push_back(p);
    dets.push_back(lu.det);
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
    return fmpz_cmp(modulus.get(), target.get()) > 0;
  };
  if (!take(found->second, found->first)) {
    for (;;) {
      checkpoint();
      const ulong p = primes.next();
      const ModLu lu = lu_modulo(a, p);
      if (lu.full && take(lu, p)) break;
    }
  }
  combine_scalars(den, dets, moduli);
  combine_matrices(x, images, moduli);
  if (fmpz_sgn(den) < 0) {
    fmpz_neg(den, den);
    fmpz_mat_neg(x, x);
  }
  return true;
}

namespace {

// The rref of a as FLINT's multiplication-based method finds it, certified: modulo p, the rank
// r, the row permutation P and the pivot columns of a; B = the rows P[0..r) of a in the pivot
// columns (invertible modulo p, so over Q), C = the same rows in the other columns; then
// E2/den = B⁻¹·C, and the candidate rows E = (den in the pivot columns, E2 in the others). It
// is the rref of a when it has the rref's shape and every other row f of a lies in the span of
// the rows P[0..r) (f·N = 0 for the basis N of the null space that E gives). An unlucky prime
// (a rank or pivots other than those over Q) fails that check. Nothing then.
std::optional<slong> certified_rref(fmpz_mat_struct* out, fmpz_t den_out, const fmpz_mat_struct* a, ulong p) {
  const slong m = a->r, n = a->c;
  ModMat image(m, n, p);
  fmpz_mat_get_nmod_mat(image.get(), a);
  std::vector<slong> perm(static_cast<std::size_t>(m)), pivots(static_cast<std::size_t>(n));
  const slong r = nmod_mat_lu_with_pivots(perm.data(), pivots.data(), image.get());
  if (r == n) {
    // Rank n modulo p: a has full column rank, and its rref is the identity over zero rows.
    fmpz_mat_zero(out);
    for (slong i = 0; i < n; ++i) fmpz_one(fmpz_mat_entry(out, i, i));
    fmpz_one(den_out);
    return n;
  }
  if (r == 0) return std::nullopt;  // a is not zero (checked first): p divides every entry
  const slong rest = n - r;
  const auto P = [&](slong i) { return perm[static_cast<std::size_t>(i)]; };
  const auto piv = [&](slong j) { return pivots[static_cast<std::size_t>(j)]; };
  FlintMat bm(static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(r));
  FlintMat cm(static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(rest));
  for (slong i = 0; i < r; ++i) {
    for (slong j = 0; j < r; ++j) fmpz_set(fmpz_mat_entry(bm.get(), i, j), fmpz_mat_entry(a, P(i), piv(j)));
    for (slong j = 0; j < rest; ++j) fmpz_set(fmpz_mat_entry(cm.get(), i, j), fmpz_mat_entry(a, P(i), piv(r + j)));
  }
  FlintMat e2(static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(rest));
  FlintInt den;
  if (!integer_solve(e2.get(), den.get(), bm.get(), cm.get())) return std::nullopt;
  FlintMat e(static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(n));
  for (slong i = 0; i < r; ++i) {
    fmpz_set(fmpz_mat_entry(e.get(), i, piv(i)), den.get());
    for (slong j = 0; j < rest; ++j) fmpz_set(fmpz_mat_entry(e.get(), i, piv(r + j)), fmpz_mat_entry(e2.get(), i, j));
  }
  if (!fmpz_mat_is_in_rref_with_rank(e.get(), den.get(), r)) return std::nullopt;
  // Null-space vector j: den at its own column piv(r + j), −E[i][piv(r + j)] at pivot column
  // piv(i). The other rows of a, f = row P(i) for i ≥ r, must vanish on each: first modulo one
  // more prime (a quick rejection of an unlucky p), then exactly.
  {
    const ulong q = n_nextprime(p, 0);
    nmod_t qmod;
    nmod_init(&qmod, q);
    const ulong den_q = fmpz_fdiv_ui(den.get(), q);
    ModMat a_q(m, n, q), e_q(r, n, q);
    fmpz_mat_get_nmod_mat(a_q.get(), a);
    fmpz_mat_get_nmod_mat(e_q.get(), e.get());
    for (slong i = r; i < m; ++i) {
      checkpoint();
      const ulong* f = nmod_mat_entry_ptr(a_q.get(), P(i), 0);
      for (slong j = 0; j < rest; ++j) {
        const slong c = piv(r + j);
        ulong s = nmod_mul(f[c], den_q, qmod);
        for (slong l = 0; l < r; ++l) s = nmod_sub(s, nmod_mul(f[piv(l)], nmod_mat_entry(e_q.get(), l, c), qmod), qmod);
        if (s != 0) return std::nullopt;
      }
    }
  }
  WorkMeter meter;
  FlintInt s;
  for (slong i = r; i < m; ++i) {
    checkpoint();
    for (slong j = 0; j < rest; ++j) {
      const slong c = piv(r + j);
      fmpz_mul(s.get(), fmpz_mat_entry(a, P(i), c), den.get());
      double work = words_of(fmpz_mat_entry(a, P(i), c)) * words_of(den.get());
      for (slong l = 0; l < r; ++l) {
        fmpz_submul(s.get(), fmpz_mat_entry(a, P(i), piv(l)), fmpz_mat_entry(e.get(), l, c));
        work += words_of(fmpz_mat_entry(a, P(i), piv(l))) * words_of(fmpz_mat_entry(e.get(), l, c));
      }
      if (!fmpz_is_zero(s.get())) return std::nullopt;
      meter.add(work);
    }
  }
  fmpz_mat_zero(out);
  for (slong i = 0; i < r; ++i)
    for (slong j = 0; j < n; ++j) fmpz_swap(fmpz_mat_entry(out, i, j), fmpz_mat_entry(e.get(), i, j));
  fmpz_swap(den_out, den.get());
  return r;
}

}  // namespace

slong integer_rref(fmpz_mat_struct* r, fmpz_t den, const fmpz_mat_struct* a) {
  checkpoint();
  fmpz_one(den);
  fmpz_mat_zero(r);
  if (a->r == 0 || a->c == 0 || fmpz_mat_is_zero(a)) return 0;
  admit_image_step(static_cast<double>(a->r) * static_cast<double>(a->c) * static_cast<double>(std::min(a->r, a->c)));
  PrimeWalk primes;
  for (;;) {
    checkpoint();
    if (std::optional<slong> rank = certified_rref(r, den, a, primes.next())) return *rank;
  }
}

void integer_charpoly(fmpz_poly_struct* cp, const fmpz_mat_struct* a) {
  const slong n = a->r;
  checkpoint();
  if (n == 0) {
    fmpz_poly_one(cp);
    return;
  }
  admit_image_step(4.6 * cube(n));
  // Every coefficient is at most the bound in absolute value (Hadamard's bound on the principal
  // minors, summed by their orders).
  FlintInt bound;
  fmpz_mat_charpoly_bound(bound.get(), a);
  fmpz_mul_2exp(bound.get(), bound.get(), 1);
  const double primes_needed = static_cast<double>(fmpz_bits(bound.get())) / NMOD_MAT_OPTIMAL_MODULUS_BITS + 1.0;
  admit_bytes(primes_needed * static_cast<double>(n + 1) * 8.0);
  PrimeWalk primes;
  std::vector<ulong> moduli, residues;
  FlintInt modulus;
  fmpz_one(modulus.get());
  ModMat image(n, n, 2);
  while (fmpz_cmp(modulus.get(), bound.get()) <= 0) {
    checkpoint();
    const ulong p = primes.next();
    nmod_mat_set_mod(image.get(), p);
    fmpz_mat_get_nmod_mat(image.get(), a);
    nmod_poly_t c;
    nmod_poly_init(c, p);
    nmod_mat_charpoly(c, image.get());
    for (slong i = 0; i <= n; ++i) residues.push_back(nmod_poly_get_coeff_ui(c, i));
    nmod_poly_clear(c);
    moduli.push_back(p);
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
  }
  // Coefficient i of prime l at residues[l·(n + 1) + i].
  fmpz_poly_fit_length(cp, n + 1);
  _fmpz_poly_set_length(cp, n + 1);
  std::vector<ModMat> images;
  for (std::size_t l = 0; l < moduli.size(); ++l) {
    images.emplace_back(n + 1, 1, moduli[l]);
    for (slong i = 0; i <= n; ++i)
      nmod_mat_entry(images.back().get(), i, 0) = residues[l * static_cast<std::size_t>(n + 1) + static_cast<std::size_t>(i)];
  }
  FlintMat coefficients(static_cast<std::uint64_t>(n + 1), 1);
  combine_matrices(coefficients.get(), images, moduli);
  for (slong i = 0; i <= n; ++i) fmpz_swap(cp->coeffs + i, fmpz_mat_entry(coefficients.get(), i, 0));
  _fmpz_poly_normalise(cp);
}

namespace {

// f(a)·e_i = 0 for the integer polynomial f, by Horner's rule on the vector: v = f_d·e_i, then
// v = a·v + f_k·e_i for k = d − 1 … 0. Each product is a checkpoint.
bool annihilates_vector(const fmpz_poly_struct* f, const fmpz_mat_struct* a, slong i) {
  const slong n = a->r, d = fmpz_poly_degree(f);
  std::vector<FlintInt> v(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
  fmpz_set(v[static_cast<std::size_t>(i)].get(), f->coeffs + d);
  WorkMeter meter;
  for (slong k = d - 1; k >= 0; --k) {
    checkpoint();
    for (slong r = 0; r < n; ++r) {
      fmpz* s = w[static_cast<std::size_t>(r)].get();
      fmpz_zero(s);
      double work = 0.0;
      for (slong c = 0; c < n; ++c) {
        const fmpz* vc = v[static_cast<std::size_t>(c)].get();
        if (fmpz_is_zero(vc)) continue;
        fmpz_addmul(s, fmpz_mat_entry(a, r, c), vc);
        work += words_of(fmpz_mat_entry(a, r, c)) * words_of(vc);
      }
      meter.add(work);
    }
    std::swap(v, w);
    fmpz_add(v[static_cast<std::size_t>(i)].get(), v[static_cast<std::size_t>(i)].get(), f->coeffs + k);
  }
  for (const FlintInt& x : v)
    if (!fmpz_is_zero(x.get())) return false;
  return true;
}

}  // namespace

void integer_minpoly(fmpz_poly_struct* mp, const fmpz_mat_struct* a) {
  const slong n = a->r;
  checkpoint();
  if (n == 0) {
    fmpz_poly_one(mp);
    return;
  }
  if (fmpz_mat_is_zero(a)) {
    fmpz_poly_zero(mp);
    fmpz_poly_set_coeff_ui(mp, 1, 1);
    return;
  }
  admit_image_step(4.6 * cube(n));
  // The roots of the minimal polynomial μ are eigenvalues of a, at most ρ = the smaller of the
  // largest absolute row and column sums; μ is monic of degree d ≤ n, so its coefficients are at
  // most (1 + ρ)^d ≤ (1 + ρ)^n in absolute value.
  FlintInt rho, sum;
  for (int by_columns = 0; by_columns < 2; ++by_columns) {
    FlintInt largest;
    for (slong i = 0; i < n; ++i) {
      fmpz_zero(sum.get());
      for (slong j = 0; j < n; ++j) {
        const fmpz* e = by_columns ? fmpz_mat_entry(a, j, i) : fmpz_mat_entry(a, i, j);
        if (fmpz_sgn(e) >= 0) fmpz_add(sum.get(), sum.get(), e);
        else fmpz_sub(sum.get(), sum.get(), e);
      }
      if (fmpz_cmp(sum.get(), largest.get()) > 0) fmpz_set(largest.get(), sum.get());
    }
    if (by_columns == 0 || fmpz_cmp(largest.get(), rho.get()) < 0) fmpz_set(rho.get(), largest.get());
  }
  fmpz_add_ui(rho.get(), rho.get(), 1);
  // A modulus past 2·(1 + ρ)^n: n·bits(1 + ρ) + 2 bits.
  const slong bound_bits = n * static_cast<slong>(fmpz_bits(rho.get())) + 2;
  // The minimal polynomial of a modulo p divides μ modulo p: its degree is at most d, and it is
  // μ mod p for every prime but finitely many. The images of the greatest degree met are
  // recombined (those of a smaller degree are passed over, and a greater degree discards
  // them). Degree n means μ = det(λI − a): the image divides μ mod p, so d ≥ n. Otherwise the
  // candidate f is proved by f(a)·e_i = 0 for the generators e_i of the prime's Krylov spaces,
  // whose images span F_p^n, so that they span Q^n and f(a) = 0: then μ divides f, of μ's
  // degree and monic.
  PrimeWalk primes;
  FlintPoly f;
  FlintInt modulus;
  fmpz_one(modulus.get());
  slong degree = -1;
  std::vector<ulong> generators(static_cast<std::size_t>(n)), chosen;
  slong verified_at = -1;  // the bits of the modulus at the last failed proof
  for (;;) {
    checkpoint();
    const ulong p = primes.next();
    ModMat image(n, n, p);
    fmpz_mat_get_nmod_mat(image.get(), a);
    nmod_poly_t g;
    nmod_poly_init(g, p);
    std::fill(generators.begin(), generators.end(), 0);
    nmod_mat_minpoly_with_gens(g, image.get(), generators.data());
    const slong dg = nmod_poly_degree(g);
    if (dg < degree) {
      nmod_poly_clear(g);
      continue;
    }
    if (dg > degree) {
      degree = dg;
      fmpz_poly_zero(f.get());
      fmpz_one(modulus.get());
      chosen = generators;
      verified_at = -1;
    }
    fmpz_poly_CRT_ui(f.get(), f.get(), modulus.get(), g, 1);
    nmod_poly_clear(g);
    fmpz_mul_ui(modulus.get(), modulus.get(), p);
    const slong bits = static_cast<slong>(fmpz_bits(modulus.get()));
    if (bits <= bound_bits) continue;
    if (degree == n) break;
    if (verified_at >= 0 && bits < verified_at + bound_bits) continue;
    bool holds = true;
    for (slong i = 0; i < n && holds; ++i)
      if (chosen[static_cast<std::size_t>(i)] != 0) holds = annihilates_vector(f.get(), a, i);
    if (holds) break;
    verified_at = bits;
  }
  fmpz_poly_swap(mp, f.get());
}

}  // namespace talvoro::matrix_detail
