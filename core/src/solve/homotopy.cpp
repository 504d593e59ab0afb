// The homotopy solver's driver: shape and conversion, Bézout and mixed-area counts, the start
// system, tracking, real end points, refinement, deduplication, certification and order.
#include "solve/homotopy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "groebner/basis.hpp"
#include "groebner/convert.hpp"
#include "groebner/fglm.hpp"
#include "kernel/fatal.hpp"
#include "solve/domains.hpp"
#include "solve/homotopy_detail.hpp"
#include "solve/polyhedral.hpp"
#include "solve/real_points.hpp"

namespace talvoro {

namespace {

std::unexpected<HomotopyError> homotopy_fail(HomotopyError::Variant v) { return std::unexpected(HomotopyError(std::move(v))); }

// The k-th start point of the total-degree system: the roots of unity of every variable,
// enumerated with the first variable's index varying slowest.
CVec homotopy_total_degree_point(const std::vector<std::uint32_t>& degrees, std::uint64_t index) {
  const auto n = static_cast<Eigen::Index>(degrees.size());
  CVec x(n);
  for (Eigen::Index i = n - 1; i >= 0; --i) {
    const std::uint32_t d = degrees[static_cast<std::size_t>(i)];
    TALVORO_ASSERT(d > 0, "assertion failed: d > 0");
    const std::uint64_t k = index % d;
    index /= d;
    const double theta = ((static_cast<double>(k) * 2.0) / static_cast<double>(d)) * std::numbers::pi;
    x[i] = Complex(std::cos(theta), std::sin(theta));
  }
  return x;
}

// Newton iterations that polish an end point on F over the complex numbers.
constexpr int kHomotopyPolishIterations = 8;
// A polished end point is a root once a Newton step is below this, relative to the point's
// size; it is a regular root when the condition number of the Jacobian there is at most
// kHomotopyRegularCond; roots closer than kHomotopyDistinctTol (relative) count as one.
constexpr double kHomotopyPolishTol = 1e-11;
constexpr double kHomotopyRegularCond = 1e8;
constexpr double kHomotopyDistinctTol = 1e-8;

// ‖J‖·‖J⁻¹‖ in the max-row-sum norm, J⁻¹ column by column; infinite when J is singular.
double homotopy_condition(const CMat& j) {
  const Eigen::Index n = j.rows();
  double norm = 0.0, inverse = 0.0;
  std::vector<double> rows(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index k = 0; k < n; ++k) {
    CVec e = CVec::Zero(n);
    e[k] = Complex(1.0, 0.0);
    std::optional<CVec> col = solve_complex_gauss_jordan(j, std::move(e));
    if (!col) return std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] += std::abs((*col)[i]);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    inverse = std::max(inverse, rows[static_cast<std::size_t>(i)]);
    double r = 0.0;
    for (Eigen::Index k = 0; k < n; ++k) r += std::abs(j(i, k));
    norm = std::max(norm, r);
  }
  const double c = norm * inverse;
  return std::isnan(c) ? std::numeric_limits<double>::infinity() : c;
}

// The end point polished by Newton's method on F when it converges there to a regular root;
// none at a singular or badly conditioned Jacobian (a multiple root, or a point of a curve of
// solutions, where Newton's method may still converge) and when it does not converge.
std::optional<CVec> homotopy_polish_regular(const F64System& f, CVec z) {
  for (int it = 0; it < kHomotopyPolishIterations; ++it) {
    std::optional<CVec> step = solve_complex_gauss_jordan(f.jacobian(z), -f.eval(z));
    if (!step) return std::nullopt;
    z += *step;
    const double scale = std::max(1.0, complex_norm(z));
    if (!std::isfinite(scale)) return std::nullopt;
    if (complex_norm(*step) <= kHomotopyPolishTol * scale) {
      if (homotopy_condition(f.jacobian(z)) > kHomotopyRegularCond) return std::nullopt;
      return z;
    }
  }
  return std::nullopt;
}

// The number of distinct regular roots of F among the end points. Regular roots are isolated,
// so this many roots exist; the points are sorted by the real part of their first coordinate
// and each is compared only with those whose first real parts lie within the tolerance.
std::expected<std::uint64_t, HomotopyError> homotopy_regular_root_count(const F64System& f,
                                                                        const std::vector<CVec>& ends) {
  std::vector<CVec> roots;
  double largest = 1.0;
  for (const CVec& z : ends) {
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(HomotopyError(HomotopyError::Solver{std::move(stop.error())}));
    if (std::optional<CVec> r = homotopy_polish_regular(f, z)) {
      largest = std::max(largest, complex_norm(*r));
      roots.push_back(std::move(*r));
    }
  }
  std::sort(roots.begin(), roots.end(), [](const CVec& a, const CVec& b) { return a[0].real() < b[0].real(); });
  const double window = kHomotopyDistinctTol * largest;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (auto stop = solver_checkpoint(); !stop) return std::unexpected(HomotopyError(HomotopyError::Solver{std::move(stop.error())}));
    bool repeated = false;
    for (std::size_t j = i; j-- > 0 && roots[i][0].real() - roots[j][0].real() <= window;) {
      const double scale = std::max({1.0, complex_norm(roots[i]), complex_norm(roots[j])});
      if (complex_norm(roots[i] - roots[j]) <= kHomotopyDistinctTol * scale) {
        repeated = true;
        break;
      }
    }
    if (!repeated) ++count;
  }
  return count;
}

// What a Groebner basis says about the solution set over the complex numbers.
enum class HomotopyDimension : std::uint8_t { Empty, Zero, Positive };

HomotopyError homotopy_stopped(BudgetError e) {
  return HomotopyError(HomotopyError::Solver{SolverError(SolverError::Stopped{std::move(e)})});
}

// The reduced grevlex Groebner basis of the system.
std::expected<std::vector<GbPoly>, HomotopyError> homotopy_grevlex_basis(const std::vector<GbPoly>& f) {
  auto basis = GroebnerBasis::compute(f, MonomialOrder::GrevLex);
  if (!basis) return std::unexpected(homotopy_stopped(std::move(basis.error())));
  return std::move(basis->generators);
}

// A square system whose polynomials lead, under grevlex, with pure powers of distinct
// variables is a Groebner basis already (coprime leading terms), so it is zero-dimensional and,
// having no constant among its leading terms, consistent. Otherwise the grevlex basis decides,
// and is kept in `basis`.
std::expected<HomotopyDimension, HomotopyError> homotopy_dimension(const std::vector<GbPoly>& f, std::size_t n,
                                                                   std::optional<std::vector<GbPoly>>& basis) {
  std::vector<bool> pure(n, false);
  for (const GbPoly& p : f) {
    const auto lt = GbPoly::leading_term(p, MonomialOrder::GrevLex);
    if (!lt) continue;
    std::size_t var = n, nonzero = 0;
    for (std::size_t j = 0; j < lt->first->size(); ++j)
      if ((*lt->first)[j] != 0) {
        ++nonzero;
        var = j;
      }
    if (nonzero == 1 && var < n) pure[var] = true;
  }
  if (std::all_of(pure.begin(), pure.end(), [](bool b) { return b; })) return HomotopyDimension::Zero;
  auto computed = homotopy_grevlex_basis(f);
  if (!computed) return std::unexpected(std::move(computed.error()));
  const std::vector<GbPoly>& g = basis.emplace(std::move(*computed));
  for (const GbPoly& p : g) {
    const auto lt = GbPoly::leading_term(p, MonomialOrder::GrevLex);
    if (lt && std::all_of(lt->first->begin(), lt->first->end(), [](std::uint32_t e) { return e == 0; }))
      return HomotopyDimension::Empty;
  }
  return is_zero_dimensional(g, n) ? HomotopyDimension::Zero : HomotopyDimension::Positive;
}

bool homotopy_has_constant_term(const GbPoly& p) {
  for (const auto& [e, c] : p.terms)
    if (std::all_of(e.begin(), e.end(), [](std::uint32_t x) { return x == 0; }) && c.sign() != 0) return true;
  return false;
}

// A solution none of whose coordinates is enclosed outside the domain of its unknown.
bool homotopy_in_domains(const CertifiedSolution& s, std::span<const Domain> domains) {
  for (std::size_t i = 0; i < domains.size() && i < s.enclosures.size(); ++i)
    if (real_ball_domain_verdict(s.enclosures[i], domains[i]) == DomainVerdict::Out) return false;
  return true;
}

bool homotopy_coordinate_less(const CertifiedSolution& a, const CertifiedSolution& b) {
  const std::size_t n = std::min(a.coordinates.size(), b.coordinates.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a.coordinates[i], y = b.coordinates[i];
    if (x == y) continue;
    return x < y;  // a NaN here leaves the two in their order
  }
  return a.coordinates.size() < b.coordinates.size();
}

// The real solutions from the exact route, each with the residual and alpha test of its
// nearest f64 point and the enclosures of the exact computation; sorted like the others.
std::expected<std::vector<CertifiedSolution>, HomotopyError> homotopy_exact_solutions(
    const std::vector<GbPoly>& f, const F64System& system, const std::vector<GbPoly>& basis, std::uint64_t bezout,
    std::span<const Domain> domains, std::uint32_t prec) {
  auto points = exact_real_points(basis, f.size(), bezout, prec);
  if (!points) {
    if (points.error().stop) return std::unexpected(homotopy_stopped(std::move(*points.error().stop)));
    return homotopy_fail(HomotopyError::SingularSolutions{points.error().reason});
  }
  std::vector<CertifiedSolution> out;
  for (ExactRealPoint& p : *points) {
    if (auto stop = solver_checkpoint(); !stop) return homotopy_fail(HomotopyError::Solver{std::move(stop.error())});
    const RVec x = Eigen::Map<const RVec>(p.coordinates.data(), static_cast<Eigen::Index>(p.coordinates.size()));
    CertifiedSolution s = certify_endpoint(f, system, x, prec);
    s.enclosures = std::move(p.enclosures);
    s.enclosures_certified = true;
    if (homotopy_in_domains(s, domains)) out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), homotopy_coordinate_less);
  return out;
}

}  // namespace

const BudgetError* HomotopyError::budget_error() const noexcept {
  if (const auto* s = std::get_if<Solver>(&v_)) return s->error.budget_error();
  return nullptr;
}

std::string HomotopyError::message() const {
  switch (v_.index()) {
    case 0: return std::get<Solver>(v_).error.message();
    case 1:
      return "Bézout path budget " + std::to_string(std::get<BezoutBudget>(v_).paths) +
             " exceeds HomotopyOpts::max_bezout_paths — use mixed-volume starts for large sparse systems";
    case 2: return "singular Jacobian";
    case 3: return "path tracker failed: " + std::string(std::get<TrackerFailed>(v_).reason);
    case 4:
      return "the solutions of the system are not isolated: its solution set has positive dimension, and "
             "continuation finds isolated solutions only";
    default:
      return "the system has singular (multiple) solutions, which continuation cannot certify, and its real "
             "solutions could not be computed exactly: " +
             std::string(std::get<SingularSolutions>(v_).reason);
  }
}

std::string_view HomotopyError::code() const noexcept {
  switch (v_.index()) {
    case 0: return std::get<Solver>(v_).error.code();
    case 1: return "E-HOMOTOPY-002";
    case 2: return "E-HOMOTOPY-003";
    case 3: return "E-HOMOTOPY-004";
    case 4: return "E-HOMOTOPY-005";
    default: return "E-HOMOTOPY-006";
  }
}

std::optional<std::string_view> HomotopyError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return std::get<Solver>(v_).error.remediation();
    case 1: return "raise HomotopyOpts::max_bezout_paths or switch to polyhedral continuation";
    case 2: return "try HomotopyOpts::gamma_angle_seed or rescale equations";
    case 3: return "adjust dt_initial, relax tolerances, or increase max_tracker_steps";
    case 4:
      return "add equations that cut the solution set down to finitely many points, or solve the system with "
             "method=\"groebner\", which returns the Groebner basis of a positive-dimensional system";
    default:
      return "solve the system exactly with method=\"groebner\", or remove repeated factors from the equations so "
             "that every solution is simple";
  }
}

std::uint32_t gbpoly_total_degree(const GbPoly& p) {
  std::uint32_t best = 0;
  for (const auto& [e, c] : p.terms) {
    std::uint64_t s = 0;
    for (std::uint32_t x : e) s += x;
    TALVORO_ASSERT(s <= 4294967295ULL,
                   "polynomial exponent overflow: an exponent or total degree exceeds u32::MAX (E-POLY-004); refusing to "
                   "wrap it");
    best = std::max(best, static_cast<std::uint32_t>(s));
  }
  return best;
}

std::uint64_t bezout_number(std::span<const GbPoly> polys) {
  std::uint64_t b = 1;
  for (const GbPoly& p : polys) {
    const std::uint64_t d = p.is_zero() ? 1 : gbpoly_total_degree(p);
    if (d == 0) return 0;
    b = b > UINT64_MAX / d ? UINT64_MAX : b * d;
  }
  return b;
}

Complex gamma_for_seed(std::optional<std::uint64_t> seed) {
  std::uint64_t x = seed.value_or(kDefaultGammaSeed) + 1469580727ULL;
  x ^= x >> 12;
  x ^= x << 25;
  const double u = static_cast<double>((x ^ (x >> 27)) >> 11) * 0x1.0p-53;
  const double theta = u * (2.0 * std::numbers::pi);
  return Complex(std::cos(theta), std::sin(theta));
}

std::expected<std::vector<CertifiedSolution>, HomotopyError> homotopy_solve(const ExprPool& pool,
                                                                            std::span<const ExprId> equations,
                                                                            std::span<const ExprId> vars,
                                                                            const HomotopyOpts& opts) {
  TALVORO_ASSERT(opts.certify_prec_bits >= 2, "certify_prec_bits must be at least 2");
  if (equations.size() != vars.size())
    return homotopy_fail(HomotopyError::Solver{SolverError(SolverError::EquationCountMismatch{})});
  std::vector<GbPoly> f;
  for (ExprId e : equations) {
    auto p = expr_to_gbpoly_vars(pool, e, vars);
    if (!p) return homotopy_fail(HomotopyError::Solver{solver_error_from_conversion(p.error())});
    f.push_back(std::move(*p));
  }
  const std::size_t n = f.size();
  std::vector<std::uint32_t> degrees;
  std::uint64_t bezout = 1;
  bool overflow = false;
  for (const GbPoly& p : f) {
    const std::uint32_t d = std::max<std::uint32_t>(gbpoly_total_degree(p), 1);
    degrees.push_back(d);
    if (bezout > UINT64_MAX / d) overflow = true;
    bezout *= d;
  }
  if (overflow) return homotopy_fail(HomotopyError::BezoutBudget{UINT64_MAX});

  const F64System system(f);
  bool started = false, reached = false;
  std::vector<CVec> ends;  // the end points of the start system in use
  // Tracks one path; a stop ends the call, a failed path is dropped.
  auto follow = [&](const Homotopy& h, const CVec& start) -> std::expected<void, HomotopyError> {
    started = true;
    auto end = track_path(h, start, opts);
    if (!end) {
      if (end.error().budget_error()) return std::unexpected(std::move(end.error()));
      return {};
    }
    reached = true;
    if (auto room = check_list_growth(ends.size() + 1, sizeof(Complex) * n + sizeof(CVec)); !room)
      return homotopy_fail(HomotopyError::Solver{SolverError(SolverError::Stopped{std::move(room.error())})});
    ends.push_back(std::move(*end));
    return {};
  };

  // Whether the end points hold as many distinct regular roots as the start system bounds:
  // then they are all the isolated solutions, and there is no component of positive dimension
  // (it would take at least one of the Bézout paths, and for two equations with constant terms
  // it would lower the count below the mixed area).
  bool complete = false;
  bool tracked = false;
  std::uint64_t regular = 0;  // distinct regular roots among the end points
  // The mixed area bounds the solutions with non-zero coordinates; with a constant term in both
  // polynomials it bounds every isolated solution, and otherwise the roots on the coordinate
  // axes would escape the cells, so the total-degree start is used.
  if (n == 2 && homotopy_has_constant_term(f[0]) && homotopy_has_constant_term(f[1])) {
    if (std::optional<std::uint64_t> mv = mixed_area_2d(f); mv && *mv != 0 && *mv < bezout_number(f)) {
      if (*mv > opts.max_bezout_paths) return homotopy_fail(HomotopyError::BezoutBudget{*mv});
      const std::vector<PolyhedralCell> cells = polyhedral_cells_2d(f[0], f[1]);
      std::uint64_t points = 0;
      for (const PolyhedralCell& c : cells) points = points > UINT64_MAX - c.point_count() ? UINT64_MAX : points + c.point_count();
      // More cell points than the path cap allows: the total-degree start decides instead.
      if (points >= *mv && points <= opts.max_bezout_paths) {
        for (const PolyhedralCell& c : cells) {
          const Homotopy h = Homotopy::cell(f, c.start_system);
          for (std::uint64_t i = 0; i < c.point_count(); ++i) {
            const auto [z1, z2] = c.start_point(i);
            CVec start(2);
            start << z1, z2;
            if (auto r = follow(h, start); !r) return std::unexpected(std::move(r.error()));
          }
        }
        // The cell homotopies carry no random constant, so a path may meet a singularity or
        // join another path; only a full count of the mixed area's roots is kept.
        auto count = homotopy_regular_root_count(system, ends);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count == *mv) {
          tracked = complete = true;
        } else {
          ends.clear();
          started = reached = false;
        }
      }
    }
  }
  if (!tracked) {
    if (bezout > opts.max_bezout_paths) return homotopy_fail(HomotopyError::BezoutBudget{bezout});
    const Homotopy h = Homotopy::total_degree(f, degrees, gamma_for_seed(opts.gamma_angle_seed));
    for (std::uint64_t k = 0; k < bezout; ++k)
      if (auto r = follow(h, homotopy_total_degree_point(degrees, k)); !r) return std::unexpected(std::move(r.error()));
    auto count = homotopy_regular_root_count(system, ends);
    if (!count) return std::unexpected(std::move(count.error()));
    regular = *count;
    complete = regular == bezout;
  }
  std::vector<Domain> domains;
  for (ExprId v : vars) domains.push_back(unknown_domain(pool, v));
  if (!complete) {
    std::optional<std::vector<GbPoly>> basis;
    auto dim = homotopy_dimension(f, n, basis);
    if (!dim) return std::unexpected(std::move(dim.error()));
    if (*dim == HomotopyDimension::Empty) return std::vector<CertifiedSolution>{};
    if (*dim == HomotopyDimension::Positive) return homotopy_fail(HomotopyError::PositiveDimensional{});
    if (!basis) {
      auto computed = homotopy_grevlex_basis(f);
      if (!computed) return std::unexpected(std::move(computed.error()));
      basis.emplace(std::move(*computed));
    }
    // The solutions counted with multiplicity number the dimension of the quotient ring, at most
    // the Bézout number. As many distinct regular roots leave no room for a singular solution,
    // and every one of them is among the end points.
    auto dimension = quotient_dimension(*basis, n, bezout);
    if (!dimension) return std::unexpected(homotopy_stopped(std::move(dimension.error())));
    if (!*dimension || **dimension != regular) {
      auto exact = homotopy_exact_solutions(f, system, *basis, bezout, domains, opts.certify_prec_bits);
      if (!exact) return std::unexpected(std::move(exact.error()));
      return std::move(*exact);
    }
  }
  if (started && !reached) return homotopy_fail(HomotopyError::TrackerFailed{"no continuation path reached t = 1"});

  std::vector<RVec> candidates;
  for (const CVec& end : ends) {
    if (auto stop = solver_checkpoint(); !stop) return homotopy_fail(HomotopyError::Solver{std::move(stop.error())});
    bool real = true;
    for (Eigen::Index i = 0; i < end.size() && real; ++i) real = std::fabs(end[i].imag()) < 1e-6;
    if (!real) continue;
    if (std::optional<RVec> x = refine_real(system, end.real(), opts.max_newton_iters, opts.refine_tol))
      candidates.push_back(std::move(*x));
  }

  std::vector<RVec> survivors;
  for (RVec& c : candidates) {
    bool duplicate = false;
    for (const RVec& s : survivors)
      if ((c - s).norm() < opts.dedup_tol) {
        duplicate = true;
        break;
      }
    if (!duplicate) survivors.push_back(std::move(c));
  }
  std::vector<CertifiedSolution> out;
  for (const RVec& x : survivors) {
    if (auto stop = solver_checkpoint(); !stop) return homotopy_fail(HomotopyError::Solver{std::move(stop.error())});
    CertifiedSolution s = certify_endpoint(f, system, x, opts.certify_prec_bits);
    // A value enclosed outside the domain of its unknown is not a solution.
    if (homotopy_in_domains(s, domains)) out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), homotopy_coordinate_less);
  return out;
}

}  // namespace talvoro
