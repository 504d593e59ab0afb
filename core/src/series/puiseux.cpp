// The entry of the Puiseux engine and the two checks an expansion must pass before release.
#include "series/puiseux.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "kernel/construct.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "numeric/eval_f64.hpp"
#include "series/series.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

using puiseux::exact_rational;

// An absolute bound on the numeric value of a coefficient difference that simplification did not
// bring to a literal 0.
constexpr double kPowerCheckTolerance = 1e-9;
// Each row is one assignment: the parameter found first takes column 0, the next column 1. The
// check runs under both rows, so a match at one accidental value is not enough.
constexpr double kParameterValues[2][3] = {{0.6180339887498949, 1.3195079107728942, 2.23606797749979},
                                           {1.7320508075688772, 0.4142135623730951, 2.6457513110645907}};
// Bounds the column index into kParameterValues, so it must not exceed the width of its rows.
constexpr std::size_t kMaxParameters = 3;
constexpr double kDefaultSampleSteps[] = {0.25, 0.0625, 0.015625, 0.00390625, 0.0009765625};
// Sizes the residual should have at the samples: where it behaves like h^c, the step h = t^(1/c)
// gives about t. For c = 2 the steps run from about 0.032 down to about 3.2e-6.
constexpr double kTargetResiduals[] = {1e-3, 1e-5, 1e-7, 1e-9, 1e-10, 1e-11};
constexpr double kMaxSampleStep = 0.25;
constexpr double kTailoredMinExponent = 0.5;
// A residual up to this fraction of the largest magnitude in the subtraction (at least 1) counts
// as rounding noise; a slope is preferably read where it exceeds the noise kCleanFactor times.
constexpr double kNoiseFactor = 1e-11;
constexpr double kCleanFactor = 100;

ExprId puiseux_simplified(const ExprPool& pool, ExprId e) { return simplify(e, pool).value; }

ExprId local_symbol(const ExprPool& pool) { return pool.intern_symbol("__pxi", Domain::Real, true); }

double to_f64(const BigRat& q) { return mpq_get_d(q.get()); }

// The memo is new on each call because its values hold for one set of bindings only. A failed
// evaluation and an absent value both come back as nothing.
std::optional<double> eval_at(const ExprPool& pool, ExprId e, const F64Bindings& b) {
  F64Memo memo;
  auto v = eval_f64_memo(e, b, pool, memo);
  if (!v || !*v) return std::nullopt;
  return **v;
}

// The symbols of f other than the variable, first seen first; false when f holds a node kind
// the numeric check does not take.
bool collect_parameters(const ExprPool& pool, ExprId f, ExprId var, IdList& out) {
  return preorder_walk(pool, f, [&](ExprId e) {
    switch (pool.kind(e)) {
      case NodeKind::Symbol:
        if (e != var && std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
        return WalkStep::Enter;
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func: return WalkStep::Enter;
      default: return WalkStep::Stop;
    }
  });
}

// A rung is one prefix of the terms under one parameter assignment; it is conclusive when a decay
// slope could be measured. worst_margin is the least excess of a slope over the exponent claimed
// for it.
struct Evidence {
  std::uint64_t rungs = 0;
  std::uint64_t conclusive = 0;
  double worst_margin = 0;
};

struct Record {
  double h, residual, noise;
};

// Subtracting the first k terms from f should leave a residual that shrinks at least like h^c,
// where c is the exponent of term k, or the order once all terms are subtracted. The slope between
// two samples on a log-log scale estimates that exponent.
std::expected<Evidence, PuiseuxError> decay_check(const ExprPool& pool, ExprId f, ExprId var, ExprId point,
                                                  const BigRat& order,
                                                  const std::vector<std::pair<BigRat, ExprId>>& terms,
                                                  std::uint64_t ram) {
  const auto nothing = [] { return std::unexpected(PuiseuxError::withheld(WithheldReason::NothingMeasured)); };
  // The point is evaluated with no bindings, so one that has no numeric value by itself leaves
  // nothing to measure and the expansion is withheld.
  auto p = eval_at(pool, point, {});
  if (!p || !std::isfinite(*p)) return nothing();
  IdList params;
  if (!collect_parameters(pool, f, var, params) || params.size() > kMaxParameters) return nothing();
  std::vector<F64Bindings> assignments;
  if (params.empty()) {
    assignments.emplace_back();
  } else {
    for (const auto& values : kParameterValues) {
      F64Bindings b;
      for (std::size_t k = 0; k < params.size(); ++k) b[params[k]] = values[k];
      assignments.push_back(std::move(b));
    }
  }
  // Exponents lie on multiples of 1/ram, so the slack is about half a spacing: 0.275 for ram = 2,
  // about 0.069 for ram = 8, and 0.4 for ram = 1 through the cap.
  const double tol = std::min(0.55 / std::max<double>(static_cast<double>(ram), 1.0), 0.4);
  double worst = std::numeric_limits<double>::infinity();
  Evidence ev;
  const std::size_t n = terms.size();
  for (const F64Bindings& assignment : assignments) {
    ev.rungs += n + 1;
    for (std::size_t k = 0; k <= n; ++k) {
      const double c = to_f64(k < n ? terms[k].first : order);
      if (!std::isfinite(c)) return nothing();
      std::vector<double> steps;
      // A small c would give steps too tiny to register beside the point: c = 0.1 turns 1e-3 into
      // 1e-30. Zero and negative c have no usable t^(1/c) either.
      if (c >= kTailoredMinExponent) {
        for (double t : kTargetResiduals) steps.push_back(std::min(std::pow(t, 1.0 / c), kMaxSampleStep));
        puiseux::dedup_near_equal(steps);
      }
      // A large c can push every step to the cap: for c = 20 even 1e-11 gives about 0.28, so only
      // 0.25 survives the deduplication and no slope could be taken.
      if (c < kTailoredMinExponent || steps.size() < 2) steps.assign(std::begin(kDefaultSampleSteps), std::end(kDefaultSampleSteps));
      std::vector<Record> records;
      for (double hs : steps) {
        if (!(hs > 0) || !std::isfinite(hs)) continue;
        F64Bindings b = assignment;
        b[var] = *p + hs;
        auto f0 = eval_at(pool, f, b);
        if (!f0 || !std::isfinite(*f0)) continue;
        double sum = 0, biggest = 0;
        bool ok = true;
        for (std::size_t j = 0; j < k; ++j) {
          // Coefficients are evaluated without a value for the variable, since they must not
          // depend on it; one that has no finite value drops the sample.
          auto vj = eval_at(pool, terms[j].second, assignment);
          if (!vj || !std::isfinite(*vj)) {
            ok = false;
            break;
          }
          const double term = *vj * std::pow(hs, to_f64(terms[j].first));
          if (!std::isfinite(term)) {
            ok = false;
            break;
          }
          sum += term;
          biggest = std::max(biggest, std::fabs(term));
        }
        if (!ok) continue;
        const double r = *f0 - sum;
        if (!std::isfinite(r)) continue;
        // Cancellation loses digits in proportion to the largest number involved, so the noise
        // scales with the biggest term or with f, whichever is larger.
        const double m = std::max({biggest, std::fabs(*f0), 1.0});
        records.push_back({hs, std::fabs(r), kNoiseFactor * m});
      }
      if (records.size() >= 2) {
        // Steps descend, so this counts the samples with a meaningful residual before the first
        // one that sinks into noise.
        std::size_t lead = 0;
        while (lead < records.size() && records[lead].residual > records[lead].noise) ++lead;
        std::size_t used = records.size();
        // For positive c, a residual that has sunk into noise must stay there as h shrinks; one
        // that rises again contradicts the decay. For c ≤ 0 the residual need not vanish, so every
        // sample stays in use.
        if (c > 0) {
          for (std::size_t i = lead; i < records.size(); ++i)
            if (records[i].residual > records[i].noise)
              return std::unexpected(PuiseuxError::withheld(WithheldReason::ResidualDoesNotDecay));
          used = lead;
        }
        if (used >= 2) {
          std::vector<std::size_t> clean;
          for (std::size_t i = 0; i < used; ++i)
            if (records[i].residual > kCleanFactor * records[i].noise) clean.push_back(i);
          // The two clean samples nearest the point are preferred, as the leading behaviour
          // dominates there; with fewer than two, the first and last usable samples give the
          // widest span.
          std::size_t ia = 0, ib = used - 1;
          if (clean.size() >= 2) {
            ia = clean[clean.size() - 2];
            ib = clean.back();
          }
          const Record& a = records[ia];
          const Record& bb = records[ib];
          if (a.residual > 0 && bb.residual > 0 && bb.h < a.h) {
            // If h falls from 0.25 to 0.0625 while the residual falls from 0.0625 to 0.00390625,
            // mu = ln 16 / ln 4 = 2.
            const double mu = std::log(a.residual / bb.residual) / std::log(a.h / bb.h);
            if (std::isfinite(mu)) {
              // The test is one-sided: decay faster than claimed passes and only raises the
              // margin.
              if (mu - c < -tol) return std::unexpected(PuiseuxError::withheld(WithheldReason::ResidualDoesNotDecay));
              worst = std::min(worst, mu - c);
              ++ev.conclusive;
            }
          }
        }
      }
      // A shorter prefix may go unmeasured, but the full expansion needs at least two usable
      // samples under each assignment.
      if (k == n && records.size() < 2) return nothing();
    }
  }
  if (ev.conclusive == 0) return nothing();
  ev.worst_margin = std::isfinite(worst) ? worst : 0;
  return ev;
}

// True when the check passed, false when it does not apply; Withheld on a disagreement.
std::expected<bool, PuiseuxError> power_check(const ExprPool& pool, ExprId f, ExprId var, ExprId point,
                                              const BigRat& order,
                                              const std::vector<std::pair<BigRat, ExprId>>& terms,
                                              std::uint64_t ram) {
  const BigRat e = BigRat::from_i64(static_cast<std::int64_t>(ram));
  PuiseuxSeries s;
  s.trunc = order;
  for (const auto& [x, c] : terms) s.terms.emplace(x, c);
  // Raising to e multiplies the leading exponent by e, so the order is scaled alike: order 3 with
  // ram = 2 asks for the square up to h^6. A power that cannot be formed means the check does not
  // apply, not that it failed.
  const BigRat eq = e * order;
  auto p = puiseux::series_pow(pool, s, e, eq);
  if (!p) return false;
  const ExprId h = local_symbol(pool);
  const ExprId shift = add(pool, {point, h});
  auto g = subs(pool, f, SubsMap{{var, shift}});
  if (!g) return false;
  const ExprId big_f = puiseux_simplified(pool, puiseux::distribute_power(pool, *g, e));
  const BigRat q1 = compare(p->trunc, eq) <= 0 ? p->trunc : eq;
  auto t = puiseux::taylor_route(pool, big_f, h, q1);
  if (!t || !*t) return false;
  const BigRat q2 = compare(q1, (*t)->trunc) <= 0 ? q1 : (*t)->trunc;
  // The power starts at e times the leading exponent; if the common truncation does not lie beyond
  // that, not even the first term would be compared and a pass would mean nothing.
  if (compare(q2, e * terms.front().first) <= 0) return false;
  // Pairs the coefficients by exponent with 0 for a missing side, so a term found in only one of
  // the two expansions still has to be shown to vanish.
  absl::btree_map<BigRat, std::pair<ExprId, ExprId>, RatLess> both;
  const ExprId zero = expr_from_i64(pool, 0);
  for (const auto& [x, c] : p->terms)
    if (compare(x, q2) < 0) both[x] = {c, zero};
  for (const auto& [x, c] : (*t)->terms)
    if (compare(x, q2) < 0) {
      auto it = both.find(x);
      if (it == both.end()) both[x] = {zero, c};
      else it->second.second = c;
    }
  for (const auto& [x, ab] : both) {
    const ExprId d = puiseux_simplified(pool, add(pool, {ab.first, mul(pool, {expr_from_i64(pool, -1), ab.second})}));
    if (pool.kind(d) == NodeKind::Integer && pool.integer(d).is_zero()) continue;
    // No parameters are bound here: a difference without a numeric value leaves the question open
    // and the check is reported as not applicable.
    auto v = eval_f64_opt(d, {}, pool);
    if (!v || !*v) return false;
    if (std::fabs(**v) <= kPowerCheckTolerance) continue;
    return std::unexpected(PuiseuxError::withheld(WithheldReason::PowerCheckDisagreed));
  }
  return true;
}

// Holds both node ceilings for one expansion. The previous Puiseux ceiling is read before the new
// one is set and put back by the destructor, so early error returns restore it too.
class CeilingScope {
 public:
  CeilingScope(std::uint64_t c, std::uint64_t bytes) : series_(c, bytes), saved_(puiseux::node_ceiling()) {
    puiseux::set_node_ceiling(c);
  }
  ~CeilingScope() { puiseux::set_node_ceiling(saved_); }

 private:
  SeriesCeilingScope series_;
  std::uint64_t saved_;
};

}  // namespace

std::expected<PuiseuxExpansion, PuiseuxError> puiseux_series(const ExprPool& pool, ExprId expr, ExprId var,
                                                             ExprId point, std::uint32_t order) {
  if (order == 0) return std::unexpected(PuiseuxError(PuiseuxError::InvalidOrder{}));
  // The ceilings are totals, the pool's present size plus the allowance, and must be in force
  // before the substitution begins to add nodes.
  CeilingScope ceilings(node_count_plus(pool, kPuiseuxMaxNewNodes), memory_bytes_plus(pool, kSeriesMaxNewBytes));
  const ExprId h0 = local_symbol(pool);
  auto g = subs(pool, expr, SubsMap{{var, add(pool, {point, h0})}});
  if (!g) return std::unexpected(PuiseuxError(PuiseuxError::Stopped{g.error()}));
  const ExprId h = series_offset(pool, var, point);
  const BigRat q = BigRat::from_i64(order);
  auto s = puiseux::puiseux_expand(pool, *g, h0, q, 0);
  if (!s) return std::unexpected(s.error());
  // An expansion known only to a lower order than requested is refused rather than returned with a
  // weaker remainder.
  if (compare(s->trunc, q) < 0) return std::unexpected(PuiseuxError::node_ceiling());
  puiseux::truncate(*s, q);

  // The ramification index is the least common multiple of the exponent denominators: exponents
  // 1/2 and 1/3 take ram from 1 to 2 to 6.
  std::uint64_t ram = 1;
  for (const auto& [x, c] : s->terms) {
    const BigInt den = x.denominator();
    const auto too_large = [] { return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::RamificationTooLarge)); };
    if (mpz_sizeinbase(den.get(), 2) > 64 || !mpz_fits_ulong_p(den.get())) return too_large();
    const std::uint64_t d = mpz_get_ui(den.get());
    const std::uint64_t g0 = std::gcd(ram, d);
    // The product is formed in 128 bits because it can exceed 64 before the range test below; ram
    // stays under 2^63, so the next product fits as well.
    unsigned __int128 l = static_cast<unsigned __int128>(ram / g0) * d;
    if (l > (static_cast<unsigned __int128>(1) << 63) - 2) return too_large();
    ram = static_cast<std::uint64_t>(l);
  }
  if (ram > kMaxRamification) return std::unexpected(PuiseuxError::no_expansion(NoExpansionReason::RamificationTooLarge));

  PuiseuxExpansion out;
  for (const auto& [x, c] : s->terms) out.terms.emplace_back(x, c);
  // power_check reads the first term, so the list must not be empty. A result of false does not
  // stop the release, which then rests on the decay check alone.
  if (!out.terms.empty() && ram >= 2) {
    auto pc = power_check(pool, expr, var, point, q, out.terms, ram);
    if (!pc) return std::unexpected(pc.error());
    out.power_check_passed = *pc;
  }
  auto ev = decay_check(pool, expr, var, point, q, out.terms, ram);
  if (!ev) return std::unexpected(ev.error());
  out.rungs = ev->rungs;
  out.conclusive_rungs = ev->conclusive;
  out.worst_margin = ev->worst_margin;
  out.remainder_order = q;
  out.ramification = ram;
  out.h = h;
  IdList parts;
  // The published expression is written in var − point, not in the local symbol used while
  // expanding.
  for (const auto& [x, c] : out.terms) parts.push_back(mul(pool, {c, puiseux::h_power(pool, h, x)}));
  parts.push_back(big_o(pool, puiseux::h_power(pool, h, q)));
  out.expr = add(pool, std::move(parts));
  return out;
}

}  // namespace talvoro
