#include "numeric/root_sum_balls.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <gmp.h>
#include <flint/acb.h>
#include <flint/acb_poly.h>
#include <flint/arb.h>
#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/mag.h>

#include "ball/acb_convert.hpp"
#include "ball/arb_bridge.hpp"
#include "flint/flint_int.hpp"
#include "flint/flint_poly.hpp"
#include "flint/flint_rat.hpp"
#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "numeric/services.hpp"

namespace talvoro {

// Named (not anonymous): RootSumBalls::Impl holds these types.
namespace root_sum_balls_detail {

constexpr slong kRsbFirstPrecision = 128;
constexpr slong kRsbMaxPrecision = slong(1) << 16;
// Accepted when the enclosure's radius is at most 2^-60 of the magnitudes' sum; a total whose
// imaginary part exceeds 2^-40 of it is not real.
constexpr slong kRsbWidthBits = 60;
constexpr slong kRsbImagBits = 40;

class RsbAcbPoly {
 public:
  RsbAcbPoly() noexcept { flint_thread_guard(); acb_poly_init(p_); }
  RsbAcbPoly(const RsbAcbPoly&) = delete;
  RsbAcbPoly& operator=(const RsbAcbPoly&) = delete;
  ~RsbAcbPoly() { acb_poly_clear(p_); }
  acb_poly_struct* get() noexcept { return p_; }

 private:
  acb_poly_t p_;
};

class RsbFactors {
 public:
  RsbFactors() noexcept { flint_thread_guard(); fmpz_poly_factor_init(f_); }
  RsbFactors(const RsbFactors&) = delete;
  RsbFactors& operator=(const RsbFactors&) = delete;
  ~RsbFactors() { fmpz_poly_factor_clear(f_); }
  fmpz_poly_factor_struct* get() noexcept { return f_; }

 private:
  fmpz_poly_factor_t f_;
};

class RsbMag {
 public:
  RsbMag() noexcept { flint_thread_guard(); mag_init(m_); }
  RsbMag(const RsbMag&) = delete;
  RsbMag& operator=(const RsbMag&) = delete;
  ~RsbMag() { mag_clear(m_); }
  mag_ptr get() noexcept { return m_; }
  mag_srcptr get() const noexcept { return m_; }

 private:
  mag_t m_;
};

// The roots of one squarefree part of a RootSum's polynomial, each to be counted `multiplicity`
// times, isolated at `prec` bits (0: not yet).
struct RsbPart {
  FlintPoly poly;
  slong multiplicity = 1;
  slong prec = 0;
  std::unique_ptr<AcbVec> roots;
  // The iterates of the last isolation that did not end, the start of the next one (the roots
  // isolated before take precedence): a higher precision goes on from where the last stopped
  // instead of from the initial circle again.
  std::unique_ptr<AcbVec> iterates;
  // Whether isolation failed at the highest precision: the same iteration from the same start
  // fails again, so later points and calls are answered at once.
  bool unisolable = false;
};

struct RsbNode {
  bool usable = false;
  std::vector<RsbPart> parts;
  slong degree = 0;
  std::uint64_t body_nodes = 0;
  slong start_prec = kRsbFirstPrecision;  // the precision that last gave a value
};

enum class RsbStep : std::uint8_t { Done, MorePrecision, NoValue };

}  // namespace root_sum_balls_detail

namespace rsbd = root_sum_balls_detail;

struct RootSumBalls::Impl {
  const ExprPool& pool;
  IdMap<rsbd::RsbNode> nodes;
  detail::WalkCheckpoint checkpoint;
  std::optional<BudgetTimeError> stop;

  explicit Impl(const ExprPool& p) : pool(p) {}

  bool check() {
    if (checkpoint.check()) return true;
    stop = checkpoint.take_stop();
    return false;
  }

  // The squarefree parts of the node's polynomial, once per node. Only a polynomial with
  // rational coefficients (no symbol but the bound one) is usable, so the roots kept for a node
  // never depend on the bindings of a call.
  rsbd::RsbNode& node_for(ExprId id) {
    auto [it, fresh] = nodes.try_emplace(id);
    rsbd::RsbNode& n = it->second;
    if (!fresh) return n;
    std::optional<std::vector<BigInt>> c =
        cleared_integer_coefficients(pool, pool.root_sum_poly(id), pool.root_sum_var(id));
    if (!c || c->size() < 2) return n;
    FlintPoly p;
    for (std::size_t i = 0; i < c->size(); ++i) p.set_coefficient(i, (*c)[i]);
    if (p.degree() < 1) return n;
    rsbd::RsbFactors fac;
    fmpz_poly_factor_squarefree(fac.get(), p.get());
    for (slong i = 0; i < fac.get()->num; ++i) {
      const fmpz_poly_struct* f = fac.get()->p + i;
      if (fmpz_poly_degree(f) < 1) continue;
      rsbd::RsbPart& part = n.parts.emplace_back();
      fmpz_poly_set(part.poly.get(), f);
      part.multiplicity = fac.get()->exp[i];
      part.roots = std::make_unique<AcbVec>(static_cast<std::size_t>(fmpz_poly_degree(f)));
    }
    n.degree = p.degree();
    ExprWalk body(pool);
    const bool whole = body.preorder(
        pool.root_sum_body(id), [&](ExprId) { return checkpoint.step() ? WalkStep::Enter : WalkStep::Stop; },
        WalkInto::All);
    if (!whole) {
      stop = checkpoint.take_stop();
      return n;
    }
    n.body_nodes = body.visited_count();
    n.usable = true;
    return n;
  }

  // Isolates the roots of `part` at `prec` bits, starting from the roots found before: rounds of
  // simultaneous iteration, a checkpoint before each, until every root is isolated in its own
  // ball or about 4·deg sweeps (at least 64) have run (then more precision is needed). A sweep
  // costs deg² products, so a round has at most 32 sweeps and at most 2^20 products.
  rsbd::RsbStep isolate(rsbd::RsbPart& part, slong prec) {
    if (part.prec >= prec) return rsbd::RsbStep::Done;
    if (part.unisolable) return rsbd::RsbStep::NoValue;
    const slong deg = part.poly.degree();
    const auto n = static_cast<std::size_t>(deg);
    rsbd::RsbAcbPoly p;
    acb_poly_set_fmpz_poly(p.get(), part.poly.get(), prec);
    AcbVec found(n), initial(n);
    const AcbVec* start = part.prec > 0 ? part.roots.get() : part.iterates.get();
    const bool warm = start != nullptr;
    if (warm)
      for (std::size_t k = 0; k < n; ++k) acb_set(initial.get() + k, start->get() + k);
    const slong sweeps = std::clamp<slong>((slong(1) << 20) / (deg * deg), 1, 32);
    const slong rounds = (std::max<slong>(64, 4 * deg) + sweeps - 1) / sweeps;
    slong isolated = 0;
    for (slong r = 0; r < rounds && isolated < deg; ++r) {
      if (!check()) return rsbd::RsbStep::NoValue;
      isolated = acb_poly_find_roots(found.get(), p.get(), warm || r > 0 ? initial.get() : nullptr,
                                     sweeps, prec);
      for (std::size_t k = 0; k < n; ++k) acb_get_mid(initial.get() + k, found.get() + k);
    }
    if (isolated < deg) {
      if (prec >= rsbd::kRsbMaxPrecision) {
        part.unisolable = true;
        part.iterates.reset();
        return rsbd::RsbStep::NoValue;
      }
      if (!part.iterates) part.iterates = std::make_unique<AcbVec>(n);
      for (std::size_t k = 0; k < n; ++k) acb_set(part.iterates->get() + k, initial.get() + k);
      return rsbd::RsbStep::MorePrecision;
    }
    for (std::size_t k = 0; k < n; ++k) acb_set(part.roots->get() + k, found.get() + k);
    part.prec = prec;
    part.iterates.reset();
    return rsbd::RsbStep::Done;
  }

  // The value of `e` at one root z (the bound variable `var`) into `out`; false when a node is
  // not part of a rational function of the bound symbols or the walk is stopped.
  bool body_at(ExprId e, ExprId var, acb_srcptr z, const F64Bindings& bindings, slong prec, acb_ptr out) {
    IdMap<std::size_t> index;
    std::deque<AcbValue> values;
    struct Frame {
      ExprId id;
      bool expanded;
    };
    std::vector<Frame> stack{{e, false}};
    FlintInt n;
    FlintRat q;
    while (!stack.empty()) {
      const Frame f = stack.back();
      if (index.contains(f.id)) {
        stack.pop_back();
        continue;
      }
      if (!checkpoint.step()) {
        stop = checkpoint.take_stop();
        return false;
      }
      const NodeKind k = pool.kind(f.id);
      const bool compound = k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow;
      if (compound && !f.expanded) {
        const auto args = pool.args(f.id);
        // A product with the factor 0 is 0 whatever its other factors: the derivative of a body
        // keeps such terms (the product rule's 0·log(g) for a factor free of the variable).
        if (k == NodeKind::Mul && std::any_of(args.begin(), args.end(), [&](ExprId a) {
              return pool.kind(a) == NodeKind::Integer && pool.integer(a).is_zero();
            })) {
          stack.pop_back();
          acb_zero(values.emplace_back().get());
          index.emplace(f.id, values.size() - 1);
          continue;
        }
        stack.back().expanded = true;
        if (k == NodeKind::Pow) {
          if (pool.kind(args[1]) != NodeKind::Integer) return false;
          stack.push_back({args[0], false});
        } else {
          for (ExprId a : args) stack.push_back({a, false});
        }
        continue;
      }
      stack.pop_back();
      acb_ptr v = values.emplace_back().get();
      switch (k) {
        case NodeKind::Symbol:
          if (f.id == var) {
            acb_set(v, z);
          } else if (auto b = bindings.find(f.id); b != bindings.end()) {
            acb_set_d(v, b->second);
          } else if (is_imaginary_unit(pool, f.id)) {
            acb_onei(v);
          } else if (pool.symbol_name(f.id) == "pi") {
            acb_const_pi(v, prec);
          } else {
            return false;
          }
          break;
        case NodeKind::Integer:
          fmpz_set_mpz(n.get(), pool.integer(f.id).mpz());
          acb_set_round_fmpz(v, n.get(), prec);
          break;
        case NodeKind::Rational:
          fmpq_set_mpq(q.get(), pool.rational(f.id).get());
          arb_set_fmpq(acb_realref(v), q.get(), prec);
          arb_zero(acb_imagref(v));
          break;
        case NodeKind::Add:
        case NodeKind::Mul: {
          const bool sum = k == NodeKind::Add;
          if (sum) acb_zero(v);
          else acb_one(v);
          for (ExprId a : pool.args(f.id)) {
            acb_srcptr av = values[index.at(a)].get();
            if (sum) acb_add(v, v, av, prec);
            else acb_mul(v, v, av, prec);
          }
          break;
        }
        case NodeKind::Pow: {
          const auto args = pool.args(f.id);
          fmpz_set_mpz(n.get(), pool.integer(args[1]).mpz());
          acb_pow_fmpz(v, values[index.at(args[0])].get(), n.get(), prec);
          break;
        }
        default: return false;
      }
      index.emplace(f.id, values.size() - 1);
    }
    acb_set(out, values[index.at(e)].get());
    return true;
  }

  // The total at one precision: Done with *result set, MorePrecision when the enclosure is too
  // wide (or a root is not isolated yet), NoValue when it cannot be had.
  // The real part of the total goes to *result; its enclosure must be narrower than
  // 2^-width_bits of the magnitudes' sum.
  rsbd::RsbStep total_at(rsbd::RsbNode& node, ExprId id, const F64Bindings& bindings, slong prec,
                         slong width_bits, arb_ptr result) {
    const ExprId var = pool.root_sum_var(id), body = pool.root_sum_body(id);
    // The roots and one value per node of the body: complex balls of prec bits.
    if (auto room = check_bits_allocation(static_cast<std::uint64_t>(prec) + 64,
                                          4 * (static_cast<std::uint64_t>(node.degree) + node.body_nodes));
        !room)
      return rsbd::RsbStep::NoValue;
    for (rsbd::RsbPart& part : node.parts) {
      const rsbd::RsbStep s = isolate(part, prec);
      if (s != rsbd::RsbStep::Done) return s;
    }
    AcbValue total, term, weighted;
    rsbd::RsbMag magnitude, m;
    acb_zero(total.get());
    mag_zero(magnitude.get());
    for (rsbd::RsbPart& part : node.parts) {
      for (std::size_t k = 0; k < part.roots->size(); ++k) {
        if (!body_at(body, var, part.roots->get() + k, bindings, prec, term.get())) return rsbd::RsbStep::NoValue;
        if (!acb_is_finite(term.get())) return rsbd::RsbStep::MorePrecision;
        acb_mul_si(weighted.get(), term.get(), part.multiplicity, prec);
        acb_add(total.get(), total.get(), weighted.get(), prec);
        // The magnitude of the term's midpoint: the scale against which the width is judged.
        arf_get_mag(m.get(), arb_midref(acb_realref(weighted.get())));
        mag_add(magnitude.get(), magnitude.get(), m.get());
        arf_get_mag(m.get(), arb_midref(acb_imagref(weighted.get())));
        mag_add(magnitude.get(), magnitude.get(), m.get());
      }
    }
    rsbd::RsbMag scale, tol;
    mag_one(scale.get());
    mag_max(scale.get(), scale.get(), magnitude.get());
    mag_mul_2exp_si(tol.get(), scale.get(), -width_bits);
    if (mag_cmp(arb_radref(acb_realref(total.get())), tol.get()) > 0 ||
        mag_cmp(arb_radref(acb_imagref(total.get())), tol.get()) > 0)
      return rsbd::RsbStep::MorePrecision;
    rsbd::RsbMag imag, imag_tol;
    arb_get_mag(imag.get(), acb_imagref(total.get()));
    mag_mul_2exp_si(imag_tol.get(), scale.get(), -rsbd::kRsbImagBits);
    if (mag_cmp(imag.get(), imag_tol.get()) > 0) return rsbd::RsbStep::NoValue;
    arb_set(result, acb_realref(total.get()));
    return rsbd::RsbStep::Done;
  }
};

RootSumBalls::RootSumBalls(const ExprPool& pool) : impl_(std::make_unique<Impl>(pool)) {}
RootSumBalls::~RootSumBalls() = default;

std::expected<std::optional<double>, BudgetTimeError> RootSumBalls::value(ExprId id, const F64Bindings& bindings) {
  Impl& s = *impl_;
  if (s.pool.kind(id) != NodeKind::RootSum) return std::optional<double>();
  rsbd::RsbNode& node = s.node_for(id);
  if (s.stop) return std::unexpected(*s.stop);
  if (!node.usable) return std::optional<double>();
  detail::ArbValue v;
  for (slong prec = node.start_prec; prec <= rsbd::kRsbMaxPrecision; prec *= 2) {
    if (!s.check()) return std::unexpected(*s.stop);
    const rsbd::RsbStep step = s.total_at(node, id, bindings, prec, rsbd::kRsbWidthBits, v.get());
    if (s.stop) return std::unexpected(*s.stop);
    if (step == rsbd::RsbStep::NoValue) return std::optional<double>();
    if (step == rsbd::RsbStep::Done) {
      node.start_prec = prec;
      return std::optional<double>(arf_get_d(arb_midref(v.get()), ARF_RND_NEAR));
    }
  }
  return std::optional<double>();
}

std::expected<std::optional<Ball>, BudgetTimeError> RootSumBalls::ball(ExprId id, const F64Bindings& bindings,
                                                                       std::uint32_t width_bits) {
  Impl& s = *impl_;
  if (s.pool.kind(id) != NodeKind::RootSum) return std::optional<Ball>();
  rsbd::RsbNode& node = s.node_for(id);
  if (s.stop) return std::unexpected(*s.stop);
  if (!node.usable) return std::optional<Ball>();
  const slong width = std::max<slong>(rsbd::kRsbWidthBits, static_cast<slong>(width_bits));
  detail::ArbValue v;
  // The working precision must pass the width asked for; the roots are refined from the
  // precision the node has reached.
  for (slong prec = std::max<slong>(node.start_prec, width + 64); prec <= rsbd::kRsbMaxPrecision; prec *= 2) {
    if (!s.check()) return std::unexpected(*s.stop);
    const rsbd::RsbStep step = s.total_at(node, id, bindings, prec, width, v.get());
    if (s.stop) return std::unexpected(*s.stop);
    if (step == rsbd::RsbStep::NoValue) return std::optional<Ball>();
    if (step == rsbd::RsbStep::Done) {
      auto b = arb_to_ball(v.get(), static_cast<std::uint32_t>(prec));
      if (!b) return std::optional<Ball>();
      return std::optional<Ball>(std::move(*b));
    }
  }
  return std::optional<Ball>();
}

}  // namespace talvoro
