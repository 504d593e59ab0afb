// The homotopy solver's driver: shape and conversion, Bézout and mixed-area counts, the start
// system, tracking, real end points, refinement, deduplication, certification and order.
#include "solve/homotopy.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "groebner/convert.hpp"
#include "kernel/fatal.hpp"
#include "solve/homotopy_detail.hpp"
#include "solve/polyhedral.hpp"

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

bool homotopy_coordinate_less(const CertifiedSolution& a, const CertifiedSolution& b) {
  const std::size_t n = std::min(a.coordinates.size(), b.coordinates.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a.coordinates[i], y = b.coordinates[i];
    if (x == y) continue;
    return x < y;  // a NaN here leaves the two in their order
  }
  return a.coordinates.size() < b.coordinates.size();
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
    default: return "path tracker failed: " + std::string(std::get<TrackerFailed>(v_).reason);
  }
}

std::string_view HomotopyError::code() const noexcept {
  switch (v_.index()) {
    case 0: return std::get<Solver>(v_).error.code();
    case 1: return "E-HOMOTOPY-002";
    case 2: return "E-HOMOTOPY-003";
    default: return "E-HOMOTOPY-004";
  }
}

std::optional<std::string_view> HomotopyError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return std::get<Solver>(v_).error.remediation();
    case 1: return "raise HomotopyOpts::max_bezout_paths or switch to polyhedral continuation";
    case 2: return "try HomotopyOpts::gamma_angle_seed or rescale equations";
    default: return "adjust dt_initial, relax tolerances, or increase max_tracker_steps";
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
  std::vector<RVec> candidates;
  bool started = false, reached = false;
  // Tracks one path; a stop ends the call, a failed path is dropped.
  auto follow = [&](const Homotopy& h, const CVec& start) -> std::expected<void, HomotopyError> {
    started = true;
    auto end = track_path(h, start, opts);
    if (!end) {
      if (end.error().budget_error()) return std::unexpected(std::move(end.error()));
      return {};
    }
    reached = true;
    for (Eigen::Index i = 0; i < end->size(); ++i)
      if (!(std::fabs((*end)[i].imag()) < 1e-6)) return {};
    if (std::optional<RVec> x = refine_real(system, end->real(), opts.max_newton_iters, opts.refine_tol))
      candidates.push_back(std::move(*x));
    return {};
  };

  bool tracked = false;
  if (n == 2) {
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
        tracked = true;
      }
    }
  }
  if (!tracked) {
    if (bezout > opts.max_bezout_paths) return homotopy_fail(HomotopyError::BezoutBudget{bezout});
    const Homotopy h = Homotopy::total_degree(f, degrees, gamma_for_seed(opts.gamma_angle_seed));
    for (std::uint64_t k = 0; k < bezout; ++k)
      if (auto r = follow(h, homotopy_total_degree_point(degrees, k)); !r) return std::unexpected(std::move(r.error()));
  }
  if (started && !reached) return homotopy_fail(HomotopyError::TrackerFailed{"no continuation path reached t = 1"});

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
    out.push_back(certify_endpoint(f, system, x, opts.certify_prec_bits));
  }
  std::stable_sort(out.begin(), out.end(), homotopy_coordinate_less);
  return out;
}

}  // namespace talvoro
