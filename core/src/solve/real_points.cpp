// Real points of zero-dimensional systems through a rational univariate representation built
// on the multiplication matrices of the quotient algebra of a grevlex Groebner basis; see
// real_points.hpp.
#include "flint/flint_cost.hpp"
#include "solve/real_points.hpp"

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arb_fmpz_poly.h>
#include <flint/arf.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include <absl/container/btree_map.h>

#include "ball/arb_bridge.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "groebner/fglm.hpp"
#include "groebner/reduce.hpp"
#include "groebner/stop.hpp"
#include "poly/flint_qpoly.hpp"
#include "poly/real_roots.hpp"
#include "poly/refine_root.hpp"

namespace talvoro {

namespace {

std::unexpected<ExactRealPointsFailure> rp_stop(BudgetError e) {
  return std::unexpected(ExactRealPointsFailure{std::move(e), {}});
}
std::unexpected<ExactRealPointsFailure> rp_refuse(std::string_view why) {
  return std::unexpected(ExactRealPointsFailure{std::nullopt, why});
}

// An owned FLINT rational matrix, zero when made.
class RpQMat {
 public:
  RpQMat(slong rows, slong cols) {
    flint_thread_guard();
    fmpq_mat_init(m_, rows, cols);
  }
  RpQMat(const RpQMat&) = delete;
  RpQMat& operator=(const RpQMat&) = delete;
  ~RpQMat() { fmpq_mat_clear(m_); }
  fmpq_mat_struct* get() noexcept { return m_; }
  const fmpq_mat_struct* get() const noexcept { return m_; }
  fmpq* at(slong i, slong j) noexcept { return fmpq_mat_entry(m_, i, j); }
  const fmpq* at(slong i, slong j) const noexcept { return fmpq_mat_entry(m_, i, j); }
  slong rows() const noexcept { return fmpq_mat_nrows(m_); }
  slong cols() const noexcept { return fmpq_mat_ncols(m_); }

 private:
  fmpq_mat_t m_;
};

using RpMat = std::unique_ptr<RpQMat>;
RpMat rp_mat(slong rows, slong cols) { return std::make_unique<RpQMat>(rows, cols); }

void rp_set(fmpq* out, const BigRat& c) {
  fmpz_set_mpz(fmpq_numref(out), mpq_numref(c.get()));
  fmpz_set_mpz(fmpq_denref(out), mpq_denref(c.get()));
}

// Room for `count` rational D × D-sized blocks, two machine words an entry at the least.
std::expected<void, BudgetError> rp_room(std::uint64_t count, std::uint64_t d) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(count) * d * d * sizeof(fmpq);
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t capped = bytes > kMost ? kMost : static_cast<std::uint64_t>(bytes);
  if (auto ok = check_allocation(capped); !ok) return std::unexpected(std::move(ok.error()));
  return gb_checkpoint();
}

// The bytes held by the limbs of a rational matrix, for the memory checks of a growing sequence.
std::uint64_t rp_matrix_bytes(const RpQMat& m) {
  std::uint64_t bits = 0;
  for (slong i = 0; i < m.rows(); ++i)
    for (slong j = 0; j < m.cols(); ++j)
      bits += fmpz_bits(fmpq_numref(m.at(i, j))) + fmpz_bits(fmpq_denref(m.at(i, j))) + 2 * 64;
  return bits / 8;
}

// The largest numerator and denominator sizes of an entry together, in bits.
double rp_entry_bits(const RpQMat& m) {
  flint_bitcnt_t best = 1;
  for (slong i = 0; i < m.rows(); ++i)
    for (slong j = 0; j < m.cols(); ++j)
      best = std::max(best, fmpz_bits(fmpq_numref(m.at(i, j))) + fmpz_bits(fmpq_denref(m.at(i, j))));
  return static_cast<double>(best);
}

// Before one FLINT operation on rational matrices, which no checkpoint reaches. Its multimodular
// and p-adic algorithms do about `work` word operations, and their result has about
// `result_bits` bits; at about a nanosecond per operation on the reference machine (a
// characteristic polynomial of dimension 134 with 500-bit entries takes 2 s) the time is
// admitted at this machine's speed (admit_reference_seconds), the result against the memory
// limits.
std::expected<void, BudgetError> rp_flint_call_fits(double work, double result_bits) {
  if (auto room = check_allocation(static_cast<std::uint64_t>(std::min(result_bits / 8.0, 1.8e19))); !room)
    return std::unexpected(std::move(room.error()));
  if (auto time = admit_reference_seconds(std::min(work, 1e18) * 1e-9); !time) return std::unexpected(BudgetError(time.error()));
  return {};
}

// The rows of the reduced row echelon form of A that are not zero.
std::expected<RpMat, BudgetError> rp_row_basis(const RpQMat& a) {
  const double rows = static_cast<double>(a.rows()), cols = static_cast<double>(a.cols());
  const double k = std::min(rows, cols), words = std::max(1.0, rp_entry_bits(a) / 64.0);
  if (auto fits = rp_flint_call_fits(rows * cols * k * k * words, rows * cols * k * words * 64.0); !fits)
    return std::unexpected(std::move(fits.error()));
  RpQMat r(a.rows(), a.cols());
  const slong rank = fmpq_mat_rref(r.get(), a.get());
  RpMat out = rp_mat(rank, a.cols());
  for (slong i = 0; i < rank; ++i)
    for (slong j = 0; j < a.cols(); ++j) fmpq_set(out->at(i, j), r.at(i, j));
  return out;
}

// A polynomial's square-free part, made monic; the zero polynomial stays zero.
FlintQPoly rp_squarefree(const FlintQPoly& p) {
  if (p.degree() < 1) return p;
  FlintQPoly d, g, s;
  fmpq_poly_derivative(d.get(), p.get());
  fmpq_poly_gcd(g.get(), p.get(), d.get());
  fmpq_poly_div(s.get(), p.get(), g.get());
  fmpq_poly_make_monic(s.get(), s.get());
  return s;
}

// q(θ) in arb at `prec` bits, q over the rationals.
void rp_evaluate(arb_ptr out, const FlintQPoly& q, arb_srcptr theta, slong prec) {
  fmpz_poly_t num;
  fmpz_poly_init(num);
  fmpq_poly_get_numerator(num, q.get());
  arb_fmpz_poly_evaluate_arb_horner(out, num, theta, prec);
  arb_div_fmpz(out, out, fmpq_poly_denref(q.get()), prec);
  fmpz_poly_clear(num);
}

// The ball holds its value to about `prec` bits, absolutely near 0 and relatively elsewhere.
bool rp_tight(arb_srcptr y, std::uint32_t prec) {
  const slong bits = static_cast<slong>(prec) + 2;
  return arb_rel_accuracy_bits(y) >= bits || mag_cmp_2exp_si(arb_radref(y), -bits) <= 0;
}

// Refinements of a root before the enclosures are taken as they are: each doubles the
// working precision.
constexpr int kRpPrecisionRounds = 5;

// A rational univariate representation: m(u) = 0 and x_i = q_i(u) at every solution, m of degree
// δ with one root per solution.
struct RpRepresentation {
  FlintQPoly m;
  std::vector<FlintQPoly> q;
};

}  // namespace

std::expected<std::optional<std::uint64_t>, BudgetError> quotient_dimension(const std::vector<GbPoly>& basis,
                                                                           std::size_t n, std::uint64_t limit) {
  auto stairs = standard_monomials(basis, n, limit, std::numeric_limits<std::uint32_t>::max());
  if (!stairs) return std::unexpected(std::move(stairs.error()));
  if (!*stairs) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*stairs)->size());
}

std::expected<std::vector<ExactRealPoint>, ExactRealPointsFailure> exact_real_points(const std::vector<GbPoly>& basis,
                                                                                     std::size_t n, std::uint64_t limit,
                                                                                     std::uint32_t prec) {
  auto stairs = standard_monomials(basis, n, limit, std::numeric_limits<std::uint32_t>::max());
  if (!stairs) return rp_stop(std::move(stairs.error()));
  if (!*stairs) return rp_refuse("its quotient ring has more dimensions than the Bézout number");
  const std::vector<ExpVec>& b = **stairs;
  const auto d = static_cast<slong>(b.size());
  if (d == 0) return std::vector<ExactRealPoint>{};
  absl::btree_map<ExpVec, slong> column;
  for (slong j = 0; j < d; ++j) column.emplace(b[static_cast<std::size_t>(j)], j);

  // The multiplication matrices: column j of M_i holds the normal form of x_i·b_j.
  if (auto room = rp_room(n + 4, static_cast<std::uint64_t>(d)); !room) return rp_stop(std::move(room.error()));
  const DivisorTable table = DivisorTable::make(basis, MonomialOrder::GrevLex);
  std::vector<RpMat> mult;
  for (std::size_t i = 0; i < n; ++i) {
    RpMat m = rp_mat(d, d);
    for (slong j = 0; j < d; ++j) {
      if (auto ok = gb_checkpoint(); !ok) return rp_stop(std::move(ok.error()));
      ExpVec e = b[static_cast<std::size_t>(j)];
      e[i] += 1;
      if (auto it = column.find(e); it != column.end()) {
        fmpq_one(m->at(it->second, j));
        continue;
      }
      auto nf = normal_form_with_table(table, GbPoly::monomial(std::move(e), BigRat::from_i64(1)));
      if (!nf) return rp_stop(std::move(nf.error()));
      for (const auto& [mono, c] : nf->terms)
        if (auto it = column.find(mono); it != column.end()) rp_set(m->at(it->second, j), c);
    }
    mult.push_back(std::move(m));
  }

  // The square-free part of the characteristic polynomial of every variable, whose roots are
  // those of its minimal polynomial: the i-th coordinates of the solutions. A variable with D
  // distinct values has D distinct solutions, all simple: the ideal is radical.
  std::vector<FlintQPoly> squarefree;
  bool simple = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = gb_checkpoint(); !ok) return rp_stop(std::move(ok.error()));
    // The coefficients have about d times the bits of an entry of the matrix cleared of its
    // denominators, and as many primes carry them, each costing d³.
    const double dd = static_cast<double>(d), words = std::max(1.0, 2.0 * rp_entry_bits(*mult[i]) / 64.0);
    if (auto fits = rp_flint_call_fits(dd * dd * dd * dd * words, dd * dd * words * 64.0); !fits)
      return rp_stop(std::move(fits.error()));
    FlintQPoly p;
    fmpq_mat_charpoly(p.get(), mult[i]->get());
    FlintQPoly s = rp_squarefree(p);
    simple = simple || s.degree() == d;
    squarefree.push_back(std::move(s));
  }

  // A basis of the nilpotent elements N, as the rows of a reduced echelon form: the ideal of A
  // generated by the s_i(x_i), closed under multiplication by every variable. It is zero for a
  // radical ideal, where every s_i(x_i) vanishes.
  RpMat nil = rp_mat(0, d);
  if (!simple) {
    RpMat gens = rp_mat(static_cast<slong>(n), d);
    for (std::size_t i = 0; i < n; ++i) {
      // s_i(x_i) = s_i(M_i)·1 by Horner's rule on the vector of 1 (the first standard monomial).
      const FlintQPoly& s = squarefree[i];
      RpQMat w(d, 1), next(d, 1);
      fmpq_t c;
      fmpq_init(c);
      for (slong k = s.degree(); k >= 0; --k) {
        if (auto ok = gb_checkpoint(); !ok) {
          fmpq_clear(c);
          return rp_stop(std::move(ok.error()));
        }
        fmpq_mat_mul(next.get(), mult[i]->get(), w.get());
        fmpq_poly_get_coeff_fmpq(c, s.get(), k);
        fmpq_add(next.at(0, 0), next.at(0, 0), c);
        fmpq_mat_swap(w.get(), next.get());
      }
      fmpq_clear(c);
      for (slong j = 0; j < d; ++j) fmpq_set(gens->at(static_cast<slong>(i), j), w.at(j, 0));
    }
    auto first = rp_row_basis(*gens);
    if (!first) return rp_stop(std::move(first.error()));
    nil = std::move(*first);
    std::vector<RpMat> transposed;
    // Each round adds the products with every variable; the dimension grows until the span is
    // an ideal, at most d times.
    while (nil->rows() > 0 && nil->rows() < d) {
      if (auto ok = gb_checkpoint(); !ok) return rp_stop(std::move(ok.error()));
      if (auto room = rp_room(2 * n + 2, static_cast<std::uint64_t>(d)); !room) return rp_stop(std::move(room.error()));
      if (transposed.empty())
        for (std::size_t i = 0; i < n; ++i) {
          RpMat t = rp_mat(d, d);
          fmpq_mat_transpose(t->get(), mult[i]->get());
          transposed.push_back(std::move(t));
        }
      const slong r = nil->rows();
      RpQMat all(static_cast<slong>(n + 1) * r, d), product(r, d);
      for (slong k = 0; k < r; ++k)
        for (slong j = 0; j < d; ++j) fmpq_set(all.at(k, j), nil->at(k, j));
      for (std::size_t i = 0; i < n; ++i) {
        // the rows of (M_i·v)ᵀ = vᵀ·M_iᵀ
        fmpq_mat_mul(product.get(), nil->get(), transposed[i]->get());
        for (slong k = 0; k < r; ++k)
          for (slong j = 0; j < d; ++j) fmpq_set(all.at(static_cast<slong>(i + 1) * r + k, j), product.at(k, j));
      }
      auto grown = rp_row_basis(all);
      if (!grown) return rp_stop(std::move(grown.error()));
      const bool stable = (*grown)->rows() == r;
      nil = std::move(*grown);
      if (stable) break;
    }
  }
  const slong nil_dim = nil->rows();
  const slong delta = d - nil_dim;
  if (delta == 0) return std::vector<ExactRealPoint>{};

  // A/N in coordinates: a vector minus the multiples of the echelon rows that clear their pivot
  // columns, read on the δ other columns.
  std::vector<slong> pivot_of_row, free_columns;
  {
    std::vector<bool> is_pivot(static_cast<std::size_t>(d), false);
    for (slong k = 0; k < nil_dim; ++k) {
      slong c = 0;
      while (fmpq_is_zero(nil->at(k, c))) ++c;
      pivot_of_row.push_back(c);
      is_pivot[static_cast<std::size_t>(c)] = true;
    }
    for (slong j = 0; j < d; ++j)
      if (!is_pivot[static_cast<std::size_t>(j)]) free_columns.push_back(j);
  }
  // v reduced modulo N in place (the pivot entries become zero).
  auto reduce = [&](RpQMat& v) {
    fmpq_t c;
    fmpq_init(c);
    for (slong k = 0; k < nil_dim; ++k) {
      fmpq_set(c, v.at(pivot_of_row[static_cast<std::size_t>(k)], 0));
      if (fmpq_is_zero(c)) continue;
      for (slong j = 0; j < d; ++j)
        if (!fmpq_is_zero(nil->at(k, j))) fmpq_submul(v.at(j, 0), c, nil->at(k, j));
    }
    fmpq_clear(c);
  };

  // The representation over a linear form u: its powers 1, u, …, u^(δ−1) modulo N are the
  // columns of L, which is invertible exactly when u separates the solutions; then
  // L·X = [u^δ, x_1, …, x_n] modulo N gives m and the q_i.
  auto represent = [&](const std::vector<std::int64_t>& coeffs)
      -> std::expected<std::optional<RpRepresentation>, BudgetError> {
    if (auto room = rp_room(3, static_cast<std::uint64_t>(d)); !room) return std::unexpected(std::move(room.error()));
    RpQMat mu(d, d), scaled(d, d);
    for (std::size_t i = 0; i < n; ++i) {
      if (coeffs[i] == 0) continue;
      FlintInt c;
      fmpz_set_si(c.get(), coeffs[i]);
      fmpq_mat_scalar_mul_fmpz(scaled.get(), mult[i]->get(), c.get());
      fmpq_mat_add(mu.get(), mu.get(), scaled.get());
    }
    RpQMat l(delta, delta), rhs(delta, static_cast<slong>(n) + 1), power(d, 1), next(d, 1);
    fmpq_one(power.at(0, 0));
    reduce(power);
    std::uint64_t held = 0;
    for (slong k = 0; k <= delta; ++k) {
      // The powers grow by about the size of u's matrix each: room for what remains of them.
      const std::uint64_t size = rp_matrix_bytes(power);
      if (auto ok = check_allocation(size * static_cast<std::uint64_t>(delta - k + 1) + held); !ok)
        return std::unexpected(std::move(ok.error()));
      if (auto ok = gb_checkpoint(); !ok) return std::unexpected(std::move(ok.error()));
      held += size;
      for (slong f = 0; f < delta; ++f)
        fmpq_set(k < delta ? l.at(f, k) : rhs.at(f, 0), power.at(free_columns[static_cast<std::size_t>(f)], 0));
      if (k == delta) break;
      // N is an ideal, so a power reduced modulo N still gives the next one modulo N.
      fmpq_mat_mul(next.get(), mu.get(), power.get());
      fmpq_mat_swap(power.get(), next.get());
      reduce(power);
    }
    for (std::size_t i = 0; i < n; ++i) {
      RpQMat xi(d, 1);
      for (slong j = 0; j < d; ++j) fmpq_set(xi.at(j, 0), mult[i]->at(j, 0));
      reduce(xi);
      for (slong f = 0; f < delta; ++f)
        fmpq_set(rhs.at(f, static_cast<slong>(i) + 1), xi.at(free_columns[static_cast<std::size_t>(f)], 0));
    }
    {
      // p-adic lifting: about δ³ operations for the inverse modulo a prime, and a lifting step of
      // δ² per word of the solution, whose entries have about δ times the bits of L's.
      const double dl = static_cast<double>(delta), words = std::max(rp_entry_bits(l), rp_entry_bits(rhs)) / 64.0;
      const double columns = static_cast<double>(n + 1);
      if (auto fits = rp_flint_call_fits(dl * dl * dl * (std::max(1.0, words) + words * columns),
                                         dl * dl * words * 64.0 * (columns + 1.0));
          !fits)
        return std::unexpected(std::move(fits.error()));
    }
    RpQMat x(delta, static_cast<slong>(n) + 1);
    if (!fmpq_mat_solve(x.get(), l.get(), rhs.get())) return std::optional<RpRepresentation>();
    RpRepresentation rep;
    fmpq_t c;
    fmpq_init(c);
    fmpq_poly_set_coeff_si(rep.m.get(), delta, 1);
    for (slong k = 0; k < delta; ++k) {
      fmpq_neg(c, x.at(k, 0));
      fmpq_poly_set_coeff_fmpq(rep.m.get(), k, c);
    }
    for (std::size_t i = 0; i < n; ++i) {
      FlintQPoly q;
      for (slong k = 0; k < delta; ++k) fmpq_poly_set_coeff_fmpq(q.get(), k, x.at(k, static_cast<slong>(i) + 1));
      rep.q.push_back(std::move(q));
    }
    fmpq_clear(c);
    return std::optional<RpRepresentation>(std::move(rep));
  };

  // A variable separates when it takes δ distinct values (the degree of s_i); otherwise
  // Σ c^i·x_i separates unless c is a root of one of the polynomials Σ c^i·(a_i − b_i), one for
  // each pair of solutions a ≠ b, each with at most n − 1 roots: among (n − 1)·δ(δ − 1)/2 + 1
  // values of c one works.
  std::optional<RpRepresentation> rep;
  for (std::size_t i = n; i-- > 0 && !rep;) {
    if (squarefree[i].degree() != delta) continue;
    std::vector<std::int64_t> coeffs(n, 0);
    coeffs[i] = 1;
    auto r = represent(coeffs);
    if (!r) return rp_stop(std::move(r.error()));
    rep = std::move(*r);
  }
  const unsigned __int128 pairs = static_cast<unsigned __int128>(delta) * static_cast<unsigned __int128>(delta - 1) / 2;
  const unsigned __int128 bound = pairs * (n - 1) + 1;
  for (std::int64_t c = 2; !rep && static_cast<unsigned __int128>(c - 1) <= bound; ++c) {
    // c^i overflows 63 bits only far beyond any number of trials that can run.
    std::vector<std::int64_t> coeffs(n, 0);
    std::int64_t power = 1;
    bool fits = true;
    for (std::size_t i = 0; i < n; ++i) {
      coeffs[i] = power;
      if (i + 1 < n) fits = fits && !__builtin_mul_overflow(power, c, &power);
    }
    if (!fits) break;
    auto r = represent(coeffs);
    if (!r) return rp_stop(std::move(r.error()));
    rep = std::move(*r);
  }
  if (!rep) return rp_refuse("no linear form with small coefficients separates its solutions");

  // The real roots of m, each carried through the q_i in ball arithmetic.
  FlintPoly m;
  fmpq_poly_get_numerator(m.get(), rep->m.get());
  auto roots = isolate_real_roots(m);
  if (!roots) {
    if (const auto& stop = roots.error().budget_error()) return rp_stop(*stop);
    return rp_refuse("the real roots of its eliminant could not be isolated");
  }
  std::vector<ExactRealPoint> out;
  for (const RationalInterval& iv : *roots) {
    if (auto room = check_list_growth(out.size() + 1, n * (sizeof(Ball) + sizeof(double))); !room)
      return rp_stop(std::move(room.error()));
    std::vector<detail::ArbValue> values(n);
    std::uint32_t work = prec + 64;
    for (int round = 0;; ++round) {
      auto theta_ball = refine_root_interval(m, iv, work);
      if (!theta_ball) {
        if (const auto& stop = theta_ball.error().budget_error()) return rp_stop(*stop);
        return rp_refuse("a real root of its eliminant could not be refined");
      }
      detail::ArbValue theta;
      detail::arb_set_point(theta, theta_ball->mid.get());
      {
        arf_t r;
        arf_init(r);
        arf_set_mpfr(r, theta_ball->rad.get());
        arb_add_error_arf(theta, r);
        arf_clear(r);
      }
      bool tight = true;
      for (std::size_t i = 0; i < n; ++i) {
        if (auto ok = gb_checkpoint(); !ok) return rp_stop(std::move(ok.error()));
        rp_evaluate(values[i], rep->q[i], theta, static_cast<slong>(work));
        tight = tight && rp_tight(values[i], prec);
      }
      // Wider enclosures are still enclosures: after the last round they are kept as they are.
      // More precision helps against cancellation in the q_i, not beyond what the refinement of
      // the root gives.
      if (tight || round + 1 == kRpPrecisionRounds || work > 4 * static_cast<std::uint64_t>(prec) + 4096) break;
      work *= 2;
    }
    ExactRealPoint point;
    for (std::size_t i = 0; i < n; ++i) {
      BigFloat lo(work), hi(work);
      detail::arb_bounds_to_mpfr(lo.get(), hi.get(), values[i]);
      point.enclosures.push_back(ball_from_interval(lo.get(), hi.get(), prec));
      point.coordinates.push_back(arf_get_d(arb_midref(values[i].get()), ARF_RND_NEAR));
    }
    out.push_back(std::move(point));
  }
  return out;
}

}  // namespace talvoro
