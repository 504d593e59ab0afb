#include "integrate/branch_check.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

#include <absl/container/flat_hash_map.h>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <fmt/format.h>
#include <gmp.h>

#include "budget/poll.hpp"
#include "flint/flint_poly.hpp"
#include "integrate/definite.hpp"
#include "integrate/integration_error.hpp"
#include "integrate/verify.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/real_roots.hpp"
#include "series/constant_zero.hpp"
#include "poly/refine_root.hpp"
#include "poly/unipoly.hpp"
#include "simplify/principal_branch.hpp"

namespace talvoro {

namespace {

using BranchCplx = std::complex<double>;
using BranchMemo = absl::flat_hash_map<ExprId, std::optional<BranchCplx>>;

std::optional<BranchCplx> branch_from_pair(std::optional<ComplexF64> p) {
  if (!p) return std::nullopt;
  return BranchCplx(p->first, p->second);
}
std::optional<BranchCplx> branch_log(BranchCplx z) { return branch_from_pair(complex_log_f64(z.real(), z.imag())); }
std::optional<BranchCplx> branch_sqrt(BranchCplx z) { return branch_from_pair(complex_sqrt_f64(z.real(), z.imag())); }

std::optional<BranchCplx> branch_func(std::string_view name, BranchCplx z) {
  const double p = z.real(), q = z.imag();
  const BranchCplx i(0.0, 1.0);
  if (name == "exp") {
    if (q == 0) return BranchCplx(std::exp(p), 0.0);
    return BranchCplx(std::exp(p) * std::cos(q), std::exp(p) * std::sin(q));
  }
  if (name == "log") return branch_log(z);
  if (name == "sqrt") return branch_sqrt(z);
  if (name == "cbrt") {
    // The real cube root on the real line, the principal cube root elsewhere.
    if (q == 0) return BranchCplx(std::cbrt(p), 0.0);
    return std::exp(std::log(z) / 3.0);
  }
  const BranchCplx s(std::sin(p) * std::cosh(q), std::cos(p) * std::sinh(q));
  const BranchCplx c(std::cos(p) * std::cosh(q), -std::sin(p) * std::sinh(q));
  if (name == "sin") return s;
  if (name == "cos") return c;
  if (name == "tan") return s / c;
  const BranchCplx sh(std::sinh(p) * std::cos(q), std::cosh(p) * std::sin(q));
  const BranchCplx ch(std::cosh(p) * std::cos(q), std::sinh(p) * std::sin(q));
  if (name == "sinh") return sh;
  if (name == "cosh") return ch;
  if (name == "tanh") return sh / ch;
  if (name == "atan") {
    if (q == 0) return BranchCplx(std::atan(p), 0.0);
    auto l1 = branch_log(1.0 - i * z);
    auto l2 = branch_log(1.0 + i * z);
    if (!l1 || !l2) return std::nullopt;
    return (i / 2.0) * (*l1 - *l2);
  }
  // The inverse hyperbolic functions by their principal logarithmic forms, whose cuts are those
  // of the principal square root and logarithm: atanh on (−∞, −1] and [1, ∞), acosh on (−∞, 1),
  // asinh on the imaginary axis beyond ±i.
  if (name == "atanh") {
    if (q == 0 && std::fabs(p) < 1) return BranchCplx(std::atanh(p), 0.0);
    auto l1 = branch_log(1.0 + z);
    auto l2 = branch_log(1.0 - z);
    if (!l1 || !l2) return std::nullopt;
    return (*l1 - *l2) / 2.0;
  }
  if (name == "acosh") {
    if (q == 0 && p >= 1) return BranchCplx(std::acosh(p), 0.0);
    auto r1 = branch_sqrt(z + 1.0);
    auto r2 = branch_sqrt(z - 1.0);
    if (!r1 || !r2) return std::nullopt;
    return branch_log(z + *r1 * *r2);
  }
  if (name == "asinh") {
    if (q == 0) return BranchCplx(std::asinh(p), 0.0);
    auto r = branch_sqrt(z * z + 1.0);
    if (!r) return std::nullopt;
    return branch_log(z + *r);
  }
  if (name == "asin" || name == "acos") {
    if (q == 0 && std::fabs(p) <= 1) return BranchCplx(name == "asin" ? std::asin(p) : std::acos(p), 0.0);
    auto r = branch_sqrt(1.0 - z * z);
    if (!r) return std::nullopt;
    auto l = branch_log(i * z + *r);
    if (!l) return std::nullopt;
    if (name == "asin") return -i * *l;
    return std::numbers::pi / 2 + i * *l;
  }
  return std::nullopt;
}

// An explicit-stack evaluation: a node is computed once all of its children are in the memo.
std::optional<BranchCplx> branch_eval(const ExprPool& pool, ExprId root, ExprId x, double t, BranchMemo& memo,
                                      const F64Bindings* bound) {
  struct Frame {
    ExprId id;
    std::uint32_t depth;
    bool expanded;
  };
  std::vector<Frame> stack{{root, 0, false}};
  // Nodes met deeper than 256 levels answer nothing without being memoised: a node's value may
  // depend on the depth at which it is first met, so those are kept apart.
  absl::flat_hash_map<ExprId, bool> too_deep;
  auto lookup = [&](ExprId c) -> std::optional<BranchCplx> {
    auto it = memo.find(c);
    return it == memo.end() ? std::nullopt : it->second;
  };
  WorkMeter meter;
  while (!stack.empty()) {
    meter.step();
    Frame fr = stack.back();
    stack.pop_back();
    if (fr.depth > 256) {
      too_deep[fr.id] = true;
      continue;
    }
    if (memo.contains(fr.id)) continue;
    const NodeKind k = pool.kind(fr.id);
    const bool compound = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow || k == NodeKind::Func;
    if (compound && !fr.expanded) {
      stack.push_back({fr.id, fr.depth, true});
      for (ExprId c : pool.args(fr.id))
        if (!memo.contains(c)) stack.push_back({c, fr.depth + 1, false});
      continue;
    }
    std::optional<BranchCplx> v;
    if (compound) {
      bool missing = false;
      std::vector<BranchCplx> vals;
      for (ExprId c : pool.args(fr.id)) {
        auto cv = lookup(c);
        if (!cv) {
          missing = true;
          break;
        }
        vals.push_back(*cv);
      }
      if (!missing) {
        if (k == NodeKind::Add) {
          BranchCplx s(0.0, 0.0);
          for (auto& z : vals) s += z;
          v = s;
        } else if (k == NodeKind::Mul) {
          BranchCplx p(1.0, 0.0);
          for (auto& z : vals) {
            if (p.imag() == 0 && z.imag() == 0) p = BranchCplx(p.real() * z.real(), 0.0);
            else p *= z;
          }
          v = p;
        } else if (k == NodeKind::Pow) {
          v = branch_from_pair(complex_pow_f64(vals[0].real(), vals[0].imag(), vals[1].real(), vals[1].imag()));
        } else if (vals.size() == 1) {
          v = branch_func(pool.func_name(fr.id), vals[0]);
        }
      }
      // A child cut off by the depth limit is not memoised, so this node is not either.
      bool child_deep = false;
      for (ExprId c : pool.args(fr.id)) child_deep = child_deep || (!memo.contains(c));
      if (child_deep) {
        too_deep[fr.id] = true;
        continue;
      }
    } else if (fr.id == x) {
      v = BranchCplx(t, 0.0);
    } else if (k == NodeKind::Symbol) {
      if (is_imaginary_unit(pool, fr.id)) v = BranchCplx(0.0, 1.0);
      else if (pool.symbol_name(fr.id) == "pi") v = BranchCplx(std::numbers::pi, 0.0);
      else if (bound)
        if (auto it = bound->find(fr.id); it != bound->end()) v = BranchCplx(it->second, 0.0);
    } else if (k == NodeKind::Integer) {
      auto iv = pool.integer(fr.id);
      v = BranchCplx(iv.is_small() ? static_cast<double>(iv.small_value()) : mpz_get_d(iv.mpz()), 0.0);
    } else if (k == NodeKind::Rational) {
      v = BranchCplx(mpq_get_d(pool.rational(fr.id).get()), 0.0);
    } else if (k == NodeKind::Float) {
      v = BranchCplx(mpfr_get_d(pool.float_value(fr.id).get(), MPFR_RNDN), 0.0);
    }
    memo[fr.id] = v;
  }
  if (!memo.contains(root)) return std::nullopt;
  return memo[root];
}

bool branch_nonreal(const std::optional<BranchCplx>& z) {
  return z && std::isfinite(z->real()) && std::isfinite(z->imag()) && z->imag() != 0.0;
}

bool branch_finite(const std::optional<BranchCplx>& z) {
  return z && std::isfinite(z->real()) && std::isfinite(z->imag());
}

}  // namespace

std::string integ_shortest_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

bool has_branch_cut_construct(const ExprPool& pool, ExprId e) {
  static constexpr std::string_view kSafe[] = {"exp", "sin", "cos", "tan", "atan", "sinh", "cosh", "tanh", "asinh"};
  return any_node(
      pool, e,
      [&](ExprId n) {
        switch (pool.kind(n)) {
          case NodeKind::Integer:
          case NodeKind::Rational:
          case NodeKind::Float:
          case NodeKind::Add:
          case NodeKind::Mul: return false;
          case NodeKind::Symbol: return is_imaginary_unit(pool, n);
          case NodeKind::Pow: return pool.kind(pool.pow_exp(n)) != NodeKind::Integer;
          case NodeKind::Func: return std::find(std::begin(kSafe), std::end(kSafe), pool.func_name(n)) == std::end(kSafe);
          default: return true;
        }
      },
      WalkInto::Bases);
}

std::optional<std::complex<double>> eval_complex_at(const ExprPool& pool, ExprId e, ExprId x, double t,
                                                    const F64Bindings* bindings) {
  BranchMemo memo;
  return branch_eval(pool, e, x, t, memo, bindings);
}

namespace {

// Calls visit(p, iv) for each real root, isolated in iv, of the numerator or denominator p of
// an indicator of a root, logarithm or inverse function inside e that is a rational function of
// x alone (with rational coefficients, of degree at most 24), until visit returns true.
template <class Visit>
void visit_branch_indicator_roots(const ExprPool& pool, ExprId e, ExprId x, Visit&& visit) {
  for (const integ::SingularConstruct& s : integ::singular_constructs(pool, e, x)) {
    if (!integration_budget_check()) return;
    auto nd = cancel_num_den(pool, s.indicator, IdList{x});
    if (!nd) continue;
    for (ExprId part : {nd->first, nd->second}) {
      auto p = unipoly::from_symbolic_cleared(pool, part, x);
      if (!p || p->degree() < 1 || p->degree() > 24) continue;
      // The roots are visited on the square-free part: a root of even multiplicity makes no
      // change of sign on its isolating interval, and the refinement that locates it by one
      // would fail and leave the middle of that interval, which need not be near any root.
      auto sq = FlintPoly::squarefree_part_checked(*p);
      if (!sq) return;
      auto roots = isolate_real_roots(sq->poly);
      if (!roots) continue;
      for (const RationalInterval& iv : *roots)
        if (visit(sq->poly, iv)) return;
    }
  }
}

// The root of p isolated in iv as a double. An isolating interval can be as wide as the gap to
// the next root ([−2, −1] for the root −(1 + √5)/2 of x² + x − 1), so it is narrowed to 64
// bits first; the midpoint of the interval itself serves only when the narrowing fails.
double branch_root_midpoint(const FlintPoly& p, const RationalInterval& iv) {
  if (mpq_equal(iv.lo.get(), iv.hi.get()) == 0)
    if (auto b = refine_root_interval(p, iv, 64)) return (b->lo_f64() + b->hi_f64()) / 2;
  return (mpq_get_d(iv.lo.get()) + mpq_get_d(iv.hi.get())) / 2;
}

}  // namespace

std::vector<double> branch_points_on_line(const ExprPool& pool, ExprId e, ExprId x) {
  std::vector<double> out;
  visit_branch_indicator_roots(pool, e, x, [&](const FlintPoly& p, const RationalInterval& iv) {
    out.push_back(branch_root_midpoint(p, iv));
    return out.size() > 64;
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(),
                        [](double a, double b) { return std::fabs(a - b) <= 1e-9 * (1 + std::fabs(a)); }),
            out.end());
  return out;
}

std::optional<double> branch_point_next_to(const ExprPool& pool, ExprId e, ExprId x, ExprId c, int outside) {
  const NodeKind kind = pool.kind(c);
  if (kind != NodeKind::Integer && kind != NodeKind::Rational) return std::nullopt;
  // The end point exactly, as a FLINT rational.
  fmpq_t q, value;
  fmpq_init(q);
  fmpq_init(value);
  if (kind == NodeKind::Rational) {
    fmpq_set_mpq(q, pool.rational(c).get());
  } else if (auto iv = pool.integer(c); iv.is_small()) {
    fmpq_set_si(q, iv.small_value(), 1);
  } else {
    fmpz_set_mpz(fmpq_numref(q), iv.mpz());
    fmpz_one(fmpq_denref(q));
  }
  const double qd = fmpq_get_d(q);
  std::optional<double> found;
  visit_branch_indicator_roots(pool, e, x, [&](const FlintPoly& p, const RationalInterval& iv) {
    const double r = branch_root_midpoint(p, iv);
    if (!(std::fabs(r - qd) <= 1e-9 * (1 + std::fabs(qd)))) return false;
    // The root is the end point itself only when the polynomial vanishes there and the root's
    // isolating interval holds it.
    fmpz_poly_evaluate_fmpq(value, p.get(), q);
    mpq_t qm;
    mpq_init(qm);
    fmpq_get_mpq(qm, q);
    const bool at_end = fmpq_is_zero(value) && mpq_cmp(iv.lo.get(), qm) <= 0 && mpq_cmp(qm, iv.hi.get()) <= 0;
    if (at_end) {
      mpq_clear(qm);
      return false;
    }
    // The side of c on which the root lies, exactly. With c outside the isolating interval it is
    // the interval's side; with c inside (c no root of p, the interval holding one root), the sign
    // of p at c against its sign at the lower end: the same sign puts the root above c. A root of
    // even multiplicity (no change of sign) leaves the side open.
    int side = 0;
    if (outside != 0) {
      if (mpq_cmp(iv.hi.get(), qm) < 0) {
        side = -1;
      } else if (mpq_cmp(iv.lo.get(), qm) > 0) {
        side = 1;
      } else if (!fmpq_is_zero(value)) {
        fmpq_t end, at_lo, at_hi;
        fmpq_init(end);
        fmpq_init(at_lo);
        fmpq_init(at_hi);
        fmpq_set_mpq(end, iv.lo.get());
        fmpz_poly_evaluate_fmpq(at_lo, p.get(), end);
        fmpq_set_mpq(end, iv.hi.get());
        fmpz_poly_evaluate_fmpq(at_hi, p.get(), end);
        if (fmpq_is_zero(at_lo)) side = -1;  // the root is the lower end itself, below c
        else if (fmpq_is_zero(at_hi)) side = 1;  // the upper end itself, above c
        else if (fmpq_sgn(at_lo) != fmpq_sgn(at_hi)) side = fmpq_sgn(at_lo) == fmpq_sgn(value) ? 1 : -1;
        fmpq_clear(end);
        fmpq_clear(at_lo);
        fmpq_clear(at_hi);
      }
    }
    mpq_clear(qm);
    if (side != 0 && side == outside) return false;
    found = r;
    return true;
  });
  fmpq_clear(q);
  fmpq_clear(value);
  return found;
}

std::vector<double> branch_interval_samples(const ExprPool& pool, ExprId e, ExprId x) {
  const std::vector<double> cut = branch_points_on_line(pool, e, x);
  std::vector<double> out;
  if (cut.empty()) return out;
  // Two points inside each bounded interval, away from its middle (where a symmetric integrand
  // may vanish), and two beyond each end at distances that grow with the size of the end point.
  for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
    const double w = cut[i + 1] - cut[i];
    out.push_back(cut[i] + 0.3819 * w);
    out.push_back(cut[i] + 0.7236 * w);
  }
  const double lo = cut.front(), hi = cut.back();
  for (double d : {0.6131 + 0.25 * std::fabs(lo), 2.1719 + 0.5 * std::fabs(lo)}) out.push_back(lo - d);
  for (double d : {0.6131 + 0.25 * std::fabs(hi), 2.1719 + 0.5 * std::fabs(hi)}) out.push_back(hi + d);
  return out;
}

std::optional<double> branch_mismatch_at_samples(const ExprPool& pool, ExprId F, ExprId f, ExprId x) {
  if (!has_branch_cut_construct(pool, f)) return std::nullopt;
  // The constants as accurate floats: the rounding of 1 + e^(iπ) − 10⁻⁷³ in one form and of
  // e^(iπ) + (1 − 10⁻⁷³) in the other would differ by the whole value.
  F = constants_as_floats(pool, F);
  f = constants_as_floats(pool, f);
  // The points where f is not real, and those where f is real though the real evaluation of its
  // pieces fails (√x·√(x + 1) for x < −1): at both, F′ = f is a statement about the principal
  // branches that the real verification could not check.
  std::vector<double> points(std::begin(kBranchSamplePoints), std::end(kBranchSamplePoints));
  for (double t : branch_interval_samples(pool, f, x)) points.push_back(t);
  std::vector<std::pair<double, BranchCplx>> kept;
  for (double t : points) {
    auto w = eval_complex_at(pool, f, x, t);
    if (!branch_finite(w)) continue;
    if (branch_nonreal(w)) {
      kept.emplace_back(t, *w);
      continue;
    }
    auto r = eval_expr_f64(f, F64Bindings{{x, t}}, pool);
    if (!r || !std::isfinite(*r)) kept.emplace_back(t, *w);
  }
  if (kept.empty()) return std::nullopt;
  auto d = simplified_derivative(pool, F, x);
  if (!d) return std::nullopt;
  for (const auto& [t, w] : kept) {
    auto dv = eval_complex_at(pool, *d, x, t);
    if (!branch_finite(dv)) continue;
    if (std::hypot(dv->real() - w.real(), dv->imag() - w.imag()) > 1e-6 * (std::hypot(w.real(), w.imag()) + 1.0))
      return t;
  }
  return std::nullopt;
}

std::optional<std::string> branch_continuity_on_interval(const ExprPool& pool, ExprId F, ExprId f, ExprId x, double a,
                                                         double b) {
  const double width = b - a;
  if (!std::isfinite(width) || !(width > 0) || !has_branch_cut_construct(pool, f)) return std::nullopt;
  constexpr int kCells = 512;
  const double h = width / kCells;
  std::vector<std::optional<BranchCplx>> fv(kCells + 1), Fv(kCells + 1);
  std::vector<double> grid(kCells + 1);
  bool any_nonreal = false;
  for (int i = 0; i <= kCells; ++i) {
    grid[i] = a + i * h;
    fv[i] = eval_complex_at(pool, f, x, grid[i]);
    any_nonreal = any_nonreal || branch_nonreal(fv[i]);
  }
  if (!any_nonreal) return std::nullopt;
  int defined = 0;
  for (int i = 0; i <= kCells; ++i) {
    Fv[i] = eval_complex_at(pool, F, x, grid[i]);
    if (Fv[i]) ++defined;
  }
  if (4 * defined < 3 * (kCells + 1))
    return fmt::format(
        "the integrand is not real on part of [{}, {}], and the antiderivative could not be evaluated there on the "
        "principal branch at enough points to establish that it is continuous, so the fundamental-theorem difference "
        "F(b) - F(a) is not known to be the integral",
        integ_shortest_f64(a), integ_shortest_f64(b));
  // A grid point can sit exactly where a term of F is singular while F itself is continuous
  // (x·atan(1/(1 − x)) + atan(1/(x − 1)) at x = 1): the value computed there is no limit of F. A
  // jump seen between two grid points therefore stands only if the grid shifted by a fraction of
  // a cell sees it too, and if it persists as the shifted cell is cut down around it: across a
  // continuous F the difference shrinks with the width (also next to an integrable singularity
  // of f, where it goes as w·log w or a power of w), across a jump it does not. A discontinuity
  // anywhere in a cell lies inside one of the two shifted cells that overlap it, and their end
  // points miss a singular point found on the first grid. (At the ends of [a, b] the shifted
  // cells reach just outside it, which can only keep a jump.)
  const auto too_large = [&](double jump, int first, int last) {
    double c = 0;
    for (int i = std::max(first, 0); i <= std::min(last, kCells); ++i)
      if (branch_finite(fv[i])) c = std::max(c, std::abs(*fv[i]));
    return jump > (c + 1) * 4 * h + 1e-9;
  };
  const auto persists = [&](double l, double r, BranchCplx Fl, BranchCplx Fr) {
    const double initial = std::abs(Fr - Fl);
    for (int it = 0; it < 48; ++it) {
      const double m = l + 0.4619 * (r - l);
      if (!(l < m && m < r)) break;
      auto Fm = eval_complex_at(pool, F, x, m);
      if (!branch_finite(Fm)) return true;
      if (std::abs(*Fm - Fl) >= std::abs(Fr - *Fm)) {
        r = m;
        Fr = *Fm;
      } else {
        l = m;
        Fl = *Fm;
      }
      if (std::abs(Fr - Fl) < 1e-3 * initial) return false;
    }
    return std::abs(Fr - Fl) > 0.1 * initial + 1e-9;
  };
  const auto shifted_grid_sees_a_jump = [&](int j, int k) -> std::optional<double> {
    constexpr double kShift = 0.3819;
    std::vector<double> t;
    std::vector<BranchCplx> q;
    for (int m = -1; m <= k - j; ++m) {
      t.push_back(grid[j] + (m + kShift) * h);
      auto v = eval_complex_at(pool, F, x, t.back());
      if (!branch_finite(v)) return std::abs(*Fv[k] - *Fv[j]);
      q.push_back(*v);
    }
    for (std::size_t i = 0; i + 1 < q.size(); ++i)
      if (too_large(std::abs(q[i + 1] - q[i]), j - 1, k + 1) && persists(t[i], t[i + 1], q[i], q[i + 1]))
        return std::abs(q[i + 1] - q[i]);
    return std::nullopt;
  };
  // Consecutive grid points where F has a value, across a few where it has none (log 0 at a
  // point where F's terms are singular, as −(i/2)·log((1 + i·x)² − 1) at x = 0): a jump of F
  // there is a jump all the same.
  int confirmations = 0;
  for (int j = 0; j < kCells; ++j) {
    if (!Fv[j]) continue;
    int k = j + 1;
    while (k <= kCells && k - j <= 4 && !Fv[k]) ++k;
    if (k > kCells || !Fv[k]) continue;
    if (!too_large(std::abs(*Fv[k] - *Fv[j]), j, k)) continue;
    // F steep everywhere is not checked cell by cell without end.
    if (++confirmations > 64) break;
    if (auto jump = shifted_grid_sees_a_jump(j, k))
      return fmt::format(
          "the antiderivative jumps by {:.3f} between {} = {:.6f} and {:.6f}, taken on the principal branch where the "
          "integrand is not real, so it is not continuous on [{}, {}] and the fundamental-theorem difference F(b) - F(a) "
          "is not the integral",
          *jump, fmt_expr(pool, x), grid[j], grid[k], integ_shortest_f64(a), integ_shortest_f64(b));
  }
  return std::nullopt;
}

}  // namespace talvoro
