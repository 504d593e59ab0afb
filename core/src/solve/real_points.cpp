// Real points of zero-dimensional systems through a rational univariate representation built
// on the quotient algebra of a grevlex Groebner basis; see real_points.hpp.
#include "solve/real_points.hpp"

#include <gmp.h>
#include <mpfr.h>
#include <flint/arb.h>
#include <flint/arf.h>
#include <flint/fmpq.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include "ball/arb_bridge.hpp"
#include "flint/flint_poly.hpp"
#include "groebner/basis.hpp"
#include "groebner/fglm.hpp"
#include "groebner/reduce.hpp"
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

// a divides m.
bool rp_divides(const ExpVec& a, const ExpVec& m) {
  if (a.size() > m.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] > m[i]) return false;
  return true;
}

// The standard monomials of a grevlex basis (those no leading monomial divides), found from 1
// upwards: they form an order ideal, so each one is reached from a standard monomial by raising
// one exponent. None once more than `limit` are found.
std::expected<std::optional<std::vector<ExpVec>>, BudgetError> rp_standard_monomials(const std::vector<GbPoly>& basis,
                                                                                    std::size_t n, std::uint64_t limit) {
  std::vector<ExpVec> leading;
  for (const GbPoly& g : basis)
    if (auto lm = GbPoly::leading_monomial(g, MonomialOrder::GrevLex)) leading.push_back(std::move(*lm));
  auto standard = [&](const ExpVec& m) {
    return std::none_of(leading.begin(), leading.end(), [&](const ExpVec& lm) { return rp_divides(lm, m); });
  };
  std::vector<ExpVec> out;
  const ExpVec one(n, 0);
  if (!standard(one)) return std::optional<std::vector<ExpVec>>(std::move(out));
  absl::btree_set<ExpVec> seen{one};
  out.push_back(one);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t l = 0; l < n; ++l) {
      ExpVec next = out[i];
      next[l] += 1;
      if (seen.contains(next) || !standard(next)) continue;
      if (out.size() >= limit) return std::optional<std::vector<ExpVec>>();
      if (auto room = check_list_growth(out.size() + 1, 2 * (sizeof(ExpVec) + n * sizeof(std::uint32_t))); !room)
        return std::unexpected(std::move(room.error()));
      seen.insert(next);
      out.push_back(std::move(next));
    }
  }
  return std::optional<std::vector<ExpVec>>(std::move(out));
}

// The quotient algebra Q[x]/I of a grevlex basis, its elements written over the standard
// monomials.
struct RpQuotient {
  DivisorTable table;
  absl::btree_map<ExpVec, std::size_t> column;
  std::size_t n = 0;
  std::size_t dim() const noexcept { return column.size(); }
};

std::expected<std::optional<RpQuotient>, BudgetError> rp_quotient(const std::vector<GbPoly>& basis, std::size_t n,
                                                                 std::uint64_t limit) {
  auto stairs = rp_standard_monomials(basis, n, limit);
  if (!stairs) return std::unexpected(std::move(stairs.error()));
  if (!*stairs) return std::optional<RpQuotient>();
  RpQuotient q{DivisorTable::make(basis, MonomialOrder::GrevLex), {}, n};
  for (std::size_t c = 0; c < (*stairs)->size(); ++c) q.column.emplace(std::move((**stairs)[c]), c);
  return std::optional<RpQuotient>(std::move(q));
}

// The coordinates of p modulo the ideal over the standard monomials.
GbResult<std::vector<BigRat>> rp_coordinates(const RpQuotient& q, const GbPoly& p) {
  auto nf = normal_form_with_table(q.table, p);
  if (!nf) return std::unexpected(std::move(nf.error()));
  std::vector<BigRat> v(q.dim());
  for (const auto& [e, c] : nf->terms)
    if (auto it = q.column.find(e); it != q.column.end()) v[it->second] = c;
  return v;
}

// The minimal polynomial of an element e of the quotient (monic, constant term first) and the
// echelon form of its powers 1, e, …, e^(deg − 1), over which further elements can be written.
struct RpMinimal {
  std::vector<BigRat> coeffs;
  IncrementalEchelon powers;
  std::size_t degree() const noexcept { return coeffs.size() - 1; }
};

GbResult<RpMinimal> rp_minimal_polynomial(const RpQuotient& q, const GbPoly& e) {
  const std::size_t d = q.dim();
  RpMinimal out;
  out.powers.columns = d;
  GbPoly power = GbPoly::constant(BigRat::from_i64(1), q.n);
  // At most d + 1 powers: d + 1 vectors of a d-dimensional space are dependent.
  for (std::size_t k = 0;; ++k) {
    // A dense row and its combination, d rationals each.
    if (auto room = check_list_growth(k + 1, 2 * d * sizeof(BigRat)); !room) return std::unexpected(std::move(room.error()));
    auto v = rp_coordinates(q, power);
    if (!v) return std::unexpected(std::move(v.error()));
    auto dep = out.powers.insert_checked(std::move(*v));
    if (!dep) return std::unexpected(std::move(dep.error()));
    if (*dep) {
      // e^k = Σ dep_j e^j: the minimal polynomial is T^k − Σ dep_j T^j.
      out.coeffs.assign(k + 1, BigRat());
      for (std::size_t j = 0; j < k && j < (*dep)->size(); ++j) mpq_neg(out.coeffs[j].get(), (**dep)[j].get());
      out.coeffs[k] = BigRat::from_i64(1);
      return out;
    }
    auto next = normal_form_with_table(q.table, GbPoly::mul(power, e));
    if (!next) return std::unexpected(std::move(next.error()));
    power = std::move(*next);
  }
}

// The primitive integer multiple of a polynomial with rational coefficients (constant first).
FlintPoly rp_integer_poly(const std::vector<BigRat>& c) {
  BigInt den(1);
  for (const BigRat& x : c) mpz_lcm(den.get(), den.get(), mpq_denref(x.get()));
  std::vector<BigInt> ints(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    mpz_divexact(ints[i].get(), den.get(), mpq_denref(c[i].get()));
    mpz_mul(ints[i].get(), ints[i].get(), mpq_numref(c[i].get()));
  }
  FlintPoly p = FlintPoly::from_integers(ints);
  fmpz_poly_primitive_part(p.get(), p.get());
  return p;
}

// p(x_i) over n variables, p given by its integer coefficients.
GbPoly rp_univariate(const FlintPoly& p, std::size_t i, std::size_t n) {
  GbPoly out;
  out.n_vars = n;
  for (std::uint64_t k = 0; k < p.length(); ++k) {
    BigInt c = p.coefficient(k);
    if (c.is_zero()) continue;
    ExpVec e(n, 0);
    e[i] = static_cast<std::uint32_t>(k);
    out.terms.emplace(std::move(e), BigRat(c));
  }
  return out;
}

GbPoly rp_variable(std::size_t i, std::size_t n) {
  ExpVec e(n, 0);
  e[i] = 1;
  return GbPoly::monomial(std::move(e), BigRat::from_i64(1));
}

// Σ c^i·x_i for i = 0 … n − 1.
GbPoly rp_linear_form(std::uint64_t c, std::size_t n) {
  GbPoly out;
  out.n_vars = n;
  BigInt power(1);
  for (std::size_t i = 0; i < n; ++i) {
    ExpVec e(n, 0);
    e[i] = 1;
    out.terms.emplace(std::move(e), BigRat(power));
    mpz_mul_ui(power.get(), power.get(), c);
  }
  return out;
}

// q(θ) in arb at `prec` bits by Horner's rule, q over the rationals (constant first).
std::expected<void, BudgetError> rp_horner(arb_ptr out, const std::vector<BigRat>& q, arb_srcptr theta, slong prec) {
  fmpq_t c;
  fmpq_init(c);
  detail::ArbValue term;
  arb_zero(out);
  for (std::size_t k = q.size(); k-- > 0;) {
    if (auto ok = gb_checkpoint(); !ok) {
      fmpq_clear(c);
      return std::unexpected(std::move(ok.error()));
    }
    arb_mul(out, out, theta, prec);
    fmpz_set_mpz(fmpq_numref(c), mpq_numref(q[k].get()));
    fmpz_set_mpz(fmpq_denref(c), mpq_denref(q[k].get()));
    arb_set_fmpq(term, c, prec);
    arb_add(out, out, term, prec);
  }
  fmpq_clear(c);
  return {};
}

// The ball holds its value to about `prec` bits, absolutely near 0 and relatively elsewhere.
bool rp_tight(arb_srcptr y, std::uint32_t prec) {
  const slong bits = static_cast<slong>(prec) + 2;
  return arb_rel_accuracy_bits(y) >= bits || mag_cmp_2exp_si(arb_radref(y), -bits) <= 0;
}

// Refinements of a root before the enclosures are taken as they are: each doubles the
// working precision.
constexpr int kRpPrecisionRounds = 5;

}  // namespace

std::expected<std::optional<std::uint64_t>, BudgetError> quotient_dimension(const std::vector<GbPoly>& basis,
                                                                           std::size_t n, std::uint64_t limit) {
  auto stairs = rp_standard_monomials(basis, n, limit);
  if (!stairs) return std::unexpected(std::move(stairs.error()));
  if (!*stairs) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>((*stairs)->size());
}

std::expected<std::vector<ExactRealPoint>, ExactRealPointsFailure> exact_real_points(const std::vector<GbPoly>& basis,
                                                                                     std::size_t n, std::uint64_t limit,
                                                                                     std::uint32_t prec) {
  auto ring = rp_quotient(basis, n, limit);
  if (!ring) return rp_stop(std::move(ring.error()));
  if (!*ring) return rp_refuse("its quotient ring has more dimensions than the Bézout number");
  const std::size_t d = (*ring)->dim();
  if (d == 0) return std::vector<ExactRealPoint>{};

  // The minimal polynomial of every variable. One of degree d without multiple roots generates
  // a reduced quotient by itself: the ideal is radical and that variable separates the points.
  std::optional<RpMinimal> separating;
  std::vector<FlintPoly> squarefree;
  bool is_radical = true;
  for (std::size_t i = n; i-- > 0;) {
    auto mp = rp_minimal_polynomial(**ring, rp_variable(i, n));
    if (!mp) return rp_stop(std::move(mp.error()));
    if (auto ok = gb_checkpoint(); !ok) return rp_stop(std::move(ok.error()));
    FlintPoly p = rp_integer_poly(mp->coeffs);
    FlintPoly s = FlintPoly::squarefree_part(UniPoly{p, 0}).poly;
    if (s.degree() < p.degree()) is_radical = false;
    if (static_cast<std::size_t>(p.degree()) == d && s.degree() == p.degree()) {
      separating = std::move(*mp);
      break;
    }
    squarefree.insert(squarefree.begin(), std::move(s));
  }

  // The quotient modulo the radical.
  std::optional<RpQuotient> j;
  if (separating || is_radical) {
    j = std::move(**ring);
  } else {
    // Seidenberg: the ideal with the square-free part of each variable's minimal polynomial
    // added is the radical, and has the same points.
    std::vector<GbPoly> gens = basis;
    for (std::size_t i = 0; i < n; ++i) gens.push_back(rp_univariate(squarefree[i], i, n));
    auto rb = GroebnerBasis::compute(std::move(gens), MonomialOrder::GrevLex);
    if (!rb) return rp_stop(std::move(rb.error()));
    auto rq = rp_quotient(rb->generators, n, limit);
    if (!rq) return rp_stop(std::move(rq.error()));
    if (!*rq) return rp_refuse("its radical has more dimensions than the Bézout number");
    j = std::move(**rq);
  }
  const std::size_t delta = j->dim();
  if (delta == 0) return std::vector<ExactRealPoint>{};

  if (!separating) {
    // Modulo the radical the minimal polynomial of x_i is the square-free part of its minimal
    // polynomial modulo the ideal; a degree of delta makes x_i separating.
    for (std::size_t i = n; i-- > 0 && !separating;) {
      if (static_cast<std::size_t>(squarefree[i].degree()) != delta) continue;
      auto mp = rp_minimal_polynomial(*j, rp_variable(i, n));
      if (!mp) return rp_stop(std::move(mp.error()));
      if (mp->degree() == delta) separating = std::move(*mp);
    }
  }
  if (!separating) {
    // Σ c^i·x_i separates the points unless c is a root of one of the polynomials
    // Σ c^i·(p_i − p'_i), one for each pair of points, each with at most n − 1 roots: among
    // (n − 1)·δ(δ − 1)/2 + 1 values of c one works.
    const unsigned __int128 pairs = static_cast<unsigned __int128>(delta) * (delta - 1) / 2;
    const unsigned __int128 bound = pairs * (n - 1) + 1;
    const std::uint64_t trials =
        bound > std::numeric_limits<std::uint64_t>::max() - 2 ? std::numeric_limits<std::uint64_t>::max() - 2
                                                              : static_cast<std::uint64_t>(bound);
    for (std::uint64_t c = 2; c < trials + 2 && !separating; ++c) {
      auto mp = rp_minimal_polynomial(*j, rp_linear_form(c, n));
      if (!mp) return rp_stop(std::move(mp.error()));
      if (mp->degree() == delta) separating = std::move(*mp);
    }
    if (!separating) return rp_refuse("no linear form separates its solutions");
  }

  // x_i = q_i(u) modulo the radical, over the powers of the separating form u.
  std::vector<std::vector<BigRat>> q;
  for (std::size_t i = 0; i < n; ++i) {
    auto v = rp_coordinates(*j, rp_variable(i, n));
    if (!v) return rp_stop(std::move(v.error()));
    auto dep = separating->powers.insert_checked(std::move(*v));
    if (!dep) return rp_stop(std::move(dep.error()));
    if (!*dep) return rp_refuse("a coordinate is not a polynomial in the separating form");
    q.push_back(std::move(**dep));
  }

  const FlintPoly m = rp_integer_poly(separating->coeffs);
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
        if (auto ok = rp_horner(values[i], q[i], theta, static_cast<slong>(work)); !ok) return rp_stop(std::move(ok.error()));
        tight = tight && rp_tight(values[i], prec);
      }
      // Wider enclosures are still enclosures: after the last round they are kept as they are.
      if (tight || round + 1 == kRpPrecisionRounds || work > (1U << 26)) break;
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
