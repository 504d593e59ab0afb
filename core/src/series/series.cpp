#include "series/series.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "assume/real_range.hpp"
#include "assume/structural.hpp"
#include "ball/ball.hpp"
#include "ball/cball.hpp"
#include "ball/eval.hpp"
#include "budget/cancel.hpp"
#include "budget/poll.hpp"
#include "diff/diff.hpp"
#include "flint/flint_poly.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/singular_points.hpp"
#include "kernel/walk.hpp"
#include "numeric/complex_eval.hpp"
#include "numeric/eval_f64.hpp"
#include "poly/cancel.hpp"
#include "poly/cancel_expr.hpp"
#include "poly/multipoly.hpp"
#include "poly/unipoly.hpp"
#include "primitive/primitive.hpp"
#include "series/limit_hooks.hpp"
#include "series/constant_zero.hpp"
#include "series/exact_values.hpp"
#include "series/side_of_cut.hpp"
#include "series/tps.hpp"
#include "series/series_shared.hpp"
#include "series/tps_param.hpp"
#include "series/zero_identity.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

static_assert(StructuredError<SeriesError>);

// ---------------------------------------------------------------- SeriesError

std::string SeriesError::message() const {
  if (const DiffError* d = diff_error()) return diff_error_display(*d);
  return "series order must be >= 1 and reachable: the expansion is not available at the order requested";
}

std::string_view SeriesError::code() const noexcept { return is_order() ? "E-SERIES-002" : "E-SERIES-001"; }

std::optional<std::string_view> SeriesError::remediation() const noexcept {
  if (is_order())
    return "pass order >= 1 (exclusive truncation degree in x); if the order was already positive the expansion "
           "exceeded the work ceiling \u2014 ask for a lower order, or simplify the expression so its derivatives "
           "close";
  return "ensure all functions are registered primitives with differentiation rules";
}

// ---------------------------------------------------------------- per-thread state

namespace {

// What the limit machinery lends a series (registered at start-up; see limit_hooks.hpp).
std::atomic<SettleStepsHook> g_settle_steps{nullptr};
std::atomic<DoubtfulDivisorHook> g_doubtful_divisor{nullptr};
std::atomic<DivisorNoteHook> g_divisor_note{nullptr};
std::atomic<ValueDivisorsHook> g_value_divisors{nullptr};
std::atomic<UndefinedSideHook> g_undefined_side{nullptr};

struct SeriesState {
  std::optional<std::uint64_t> ceiling;
  std::optional<std::uint64_t> byte_ceiling;
  bool check_memory = false;
  bool in_series = false;
  std::optional<SeriesRefusal> refusal;
};

SeriesState& state() {
  thread_local SeriesState s;
  return s;
}

}  // namespace

void set_series_limit_hooks(SettleStepsHook settle, DoubtfulDivisorHook doubtful) noexcept {
  g_settle_steps.store(settle);
  g_doubtful_divisor.store(doubtful);
}

void set_series_divisor_note_hook(DivisorNoteHook note) noexcept { g_divisor_note.store(note); }
void set_series_undefined_side_hook(UndefinedSideHook hook) noexcept { g_undefined_side.store(hook); }
void set_series_value_divisors_hook(ValueDivisorsHook note) noexcept { g_value_divisors.store(note); }

std::optional<std::uint64_t> series_node_ceiling() noexcept { return state().ceiling; }
bool series_checks_frame_memory() noexcept { return state().check_memory; }
void set_series_checks_frame_memory(bool on) noexcept { state().check_memory = on; }
void set_series_node_ceiling(std::optional<std::uint64_t> ceiling) noexcept { state().ceiling = ceiling; }
std::optional<std::uint64_t> series_byte_ceiling() noexcept { return state().byte_ceiling; }
void set_series_byte_ceiling(std::optional<std::uint64_t> ceiling) noexcept { state().byte_ceiling = ceiling; }

SeriesCeilingScope::SeriesCeilingScope(std::optional<std::uint64_t> ceiling, std::optional<std::uint64_t> bytes) noexcept
    : saved_(state().ceiling), saved_bytes_(state().byte_ceiling) {
  state().ceiling = ceiling;
  // A byte ceiling only ever tightens: an expansion nested in a limit keeps the limit's.
  if (bytes) state().byte_ceiling = saved_bytes_ ? std::min(*saved_bytes_, *bytes) : *bytes;
}
SeriesCeilingScope::~SeriesCeilingScope() {
  state().ceiling = saved_;
  state().byte_ceiling = saved_bytes_;
}

std::uint64_t node_count_plus(const ExprPool& pool, std::uint64_t n) noexcept {
  const std::uint64_t len = work_nodes(pool);
  return len > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : len + n;
}

std::uint64_t memory_bytes_plus(const ExprPool& pool, std::uint64_t n) noexcept {
  const std::uint64_t held = work_bytes(pool);
  return held > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : held + n;
}

std::optional<SeriesRefusal> take_series_refusal() { return std::exchange(state().refusal, std::nullopt); }

namespace {

// ---------------------------------------------------------------- stops

// Whether the pool has passed the node ceiling or the byte ceiling (each when set). One node
// may hold any number of operands (an unsimplified derivative is a sum of thousands of equal
// terms), so the node count alone does not bound the memory the work takes.
bool past_series_ceiling(const ExprPool& pool) {
  const SeriesState& st = state();
  if (st.ceiling && work_nodes(pool) > *st.ceiling) return true;
  return st.byte_ceiling && work_bytes(pool) > *st.byte_ceiling;
}

// Why the expansion must stop now, or nothing: the node ceiling (when one is set), the
// cancellation flag, a refused budget tick.
bool stop_now(const ExprPool& pool) {
  if (past_series_ceiling(pool)) return true;
  if (state().check_memory) {
    if (auto m = check_memory(); !m) {
      note_refused_allocation(m.error());
      return true;
    }
  }
  if (is_cancelled()) return true;
  return !budget_tick().has_value();
}

// The reason of a stop, read afresh: Cancelled when the flag is set, else the failure of one
// more budget tick, else (nothing) the node ceiling.
SeriesStop stop_reason() {
  if (is_cancelled()) return SeriesStop{BudgetTimeError::Cancelled{}};
  if (auto t = budget_tick(); !t) return SeriesStop{t.error()};
  return SeriesStop{std::nullopt};
}

void record_stop(const SeriesStop& stop, std::size_t obtained, std::uint32_t requested) {
  if (!state().in_series) return;
  state().refusal = SeriesRefusal::stopped(static_cast<std::uint32_t>(obtained), requested, stop.budget);
}

// The time-budget error a budget error is, when it is one (not a memory refusal).
std::optional<BudgetTimeError> time_error_of(const BudgetError& e) {
  return std::visit(
      [](const auto& v) -> std::optional<BudgetTimeError> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BudgetError::WallClock> || std::is_same_v<V, BudgetError::Steps> ||
                      std::is_same_v<V, BudgetError::Cancelled>)
          return BudgetTimeError(v);
        else
          return std::nullopt;
      },
      e.value());
}

// The time-budget error inside a differentiation stop, when it is one.
std::optional<BudgetTimeError> time_stop_of(const DiffError& e) {
  const auto* s = std::get_if<DiffError::Stopped>(&e.value());
  if (s == nullptr) return std::nullopt;
  return time_error_of(s->error);
}

ExprId series_expansion_symbol(const ExprPool& pool) { return pool.intern_symbol("__sxp", Domain::Real, true); }

ExprId simplified(const ExprPool& pool, ExprId e);

}  // namespace

ExprId series_offset(const ExprPool& pool, ExprId var, ExprId point) {
  if (is_integer_zero(pool, point)) return var;
  return add(pool, {var, mul(pool, {expr_from_i64(pool, -1), point})});
}

ExprId reciprocal_coeff(const ExprPool& pool, ExprId x) {
  if (pool.kind(x) == NodeKind::Integer && !pool.integer(x).is_zero())
    return rational_to_expr(pool, BigRat(BigInt::from_i64(1), pool.integer(x).to_bigint()));
  if (pool.kind(x) == NodeKind::Rational && pool.rational(x).sign() != 0) {
    const BigRat& q = pool.rational(x);
    return rational_to_expr(pool, BigRat(q.denominator(), q.numerator()));
  }
  return simplified(pool, pow(pool, x, expr_from_i64(pool, -1)));
}

ExprId product_of(const ExprPool& pool, std::span<const ExprId> factors) {
  if (factors.empty()) return expr_from_i64(pool, 1);
  if (factors.size() == 1) return factors[0];
  return mul(pool, IdList(factors.begin(), factors.end()));
}

namespace {

// The sum of c_k·base^(step·(v + k)) for the non-zero coefficients with v + k below `order`,
// and BigO(base^(step·order)); step is 1 about a finite point (base = h) and -1 at infinity
// (base = var, the expansion being in 1/var).
ExprId build_series_sum(const ExprPool& pool, std::span<const ExprId> coeffs, std::int32_t valuation, ExprId base,
                        std::int64_t step, std::uint32_t order) {
  IdList terms;
  for (std::size_t k = 0; k < coeffs.size(); ++k) {
    const std::int64_t e = static_cast<std::int64_t>(valuation) + static_cast<std::int64_t>(k);
    if (is_integer_zero(pool, coeffs[k])) continue;
    if (e >= static_cast<std::int64_t>(order)) break;
    const std::int64_t p = step * e;
    ExprId mono;
    if (p == 1) mono = base;
    else if (p == 0) mono = expr_from_i64(pool, 1);
    else mono = pow(pool, base, expr_from_i64(pool, p));
    terms.push_back(mul(pool, {coeffs[k], mono}));
  }
  terms.push_back(big_o(pool, pow(pool, base, expr_from_i64(pool, step * static_cast<std::int64_t>(order)))));
  return add(pool, std::move(terms));
}

}  // namespace

ExprId build_series_expr(const ExprPool& pool, std::span<const ExprId> coeffs, std::int32_t valuation, ExprId h,
                         std::uint32_t order) {
  return build_series_sum(pool, coeffs, valuation, h, 1, order);
}

namespace {

// ---------------------------------------------------------------- the differentiation loop

struct LoopResult {
  std::vector<ExprId> coeffs;
  std::optional<SeriesStop> stopped;
};

// The derivative with every product that has a literal 0 factor, and every literal 0 term of
// a sum, taken out: the product rule writes the derivative of a factor free of s as a product
// with 0, and keeping those would make the derivatives of a product grow exponentially with
// the order. Nothing else is touched (the derivative is not simplified). `memo` may be kept
// across calls: a node's image depends on the node alone.
ExprId drop_zero_terms(const ExprPool& pool, ExprId root, absl::flat_hash_map<ExprId, ExprId>& memo) {
  if (auto it = memo.find(root); it != memo.end()) return it->second;
  const ExprId zero = expr_from_i64(pool, 0);
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  // A derivative of a product grows by a product rule per order: the walk meets hundreds of
  // thousands of nodes and rebuilds the sums it drops terms from, a unit of work per operand.
  // The memo holds only finished nodes, so a stop leaves it right for the next call.
  WorkMeter meter;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ExprId id = f.id;
    if (memo.contains(id)) {
      stack.pop_back();
      continue;
    }
    const NodeKind k = pool.kind(id);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      memo.emplace(id, id);
      stack.pop_back();
      continue;
    }
    meter.step(1 + static_cast<std::uint32_t>(std::min<std::size_t>(pool.args(id).size(), kPollUnits)));
    if (!f.expanded) {
      f.expanded = true;
      ExprId last = 0;
      bool first = true;
      for (ExprId c : pool.args(id)) {
        if (!first && c == last) continue;  // a run of equal operands is looked at once
        first = false;
        last = c;
        if (!memo.contains(c)) stack.push_back({c, false});
      }
      continue;
    }
    stack.pop_back();
    const auto args = pool.args(id);
    IdList kids;
    kids.reserve(args.size());
    bool changed = false, zero_factor = false;
    ExprId prev = 0, prev_r = 0;
    bool have_prev = false;
    for (ExprId c : args) {
      if (!have_prev || c != prev) {
        prev = c;
        prev_r = memo.at(c);
        have_prev = true;
      }
      const ExprId r = prev_r;
      changed |= r != c;
      if (k == NodeKind::Mul && r == zero) zero_factor = true;
      if (k == NodeKind::Add && r == zero) {
        changed = true;
        continue;
      }
      kids.push_back(r);
    }
    ExprId out = id;
    if (zero_factor) out = zero;
    else if (k == NodeKind::Add && kids.empty()) out = zero;
    else if (k == NodeKind::Add && kids.size() == 1) out = kids[0];
    else if (changed) {
      if (k == NodeKind::Add) out = add(pool, std::move(kids));
      else if (k == NodeKind::Mul) out = mul(pool, std::move(kids));
      else out = pool.intern(k, kids, k == NodeKind::Func ? pool.head(id) : 0);
    }
    memo.emplace(id, out);
  }
  return memo.at(root);
}

// 1/k! as a number node.
ExprId inverse_factorial(const ExprPool& pool, const BigInt& factorial) {
  return rational_to_expr(pool, BigRat(BigInt::from_i64(1), factorial));
}

// ---------------------------------------------------------------- the derivatives as sums

// The successive derivatives of a product or a function spread into sums in which a few
// distinct terms recur many times over (the product rule writes the same term once per path
// that reaches it). Such a sum is held here as its distinct operands with their multiplicities;
// the sum node itself, the operands in ascending id order with every repetition, is what add()
// would intern from it, so each pass below works per distinct operand and the same nodes come
// out as when the whole sum is walked.
struct Terms {
  std::vector<std::pair<ExprId, std::uint64_t>> items;  // ascending ids, non-sums
  std::uint64_t total = 0;                              // with multiplicities
};

// Accumulates operand lists; `irregular` when an operand is a sum itself (only past the
// flattening cap), where the per-operand passes would no longer match the constructors.
struct TermCounter {
  absl::flat_hash_map<ExprId, std::uint64_t> counts;
  std::uint64_t total = 0;
  bool irregular = false;

  void put(const ExprPool& pool, ExprId r, std::uint64_t m) {
    if (pool.kind(r) == NodeKind::Add) {
      for (ExprId c : pool.args(r)) {
        if (pool.kind(c) == NodeKind::Add) irregular = true;
        counts[c] += m;
        total += m;
      }
      return;
    }
    counts[r] += m;
    total += m;
  }
  Terms take() {
    Terms t;
    t.items.assign(counts.begin(), counts.end());
    std::sort(t.items.begin(), t.items.end());
    t.total = total;
    return t;
  }
};

// The sum node of the terms (0 for none, the operand itself for one).
ExprId materialize(const ExprPool& pool, const Terms& t) {
  IdList list;
  list.reserve(static_cast<std::size_t>(t.total));
  for (const auto& [id, m] : t.items) list.insert(list.end(), static_cast<std::size_t>(m), id);
  return add(pool, std::move(list));
}

// The operands of a sum node as terms, when the node can be held that way.
std::optional<Terms> terms_of(const ExprPool& pool, ExprId d) {
  if (pool.kind(d) != NodeKind::Add) return std::nullopt;
  Terms t;
  const auto args = pool.args(d);
  for (ExprId c : args) {
    if (pool.kind(c) == NodeKind::Add) return std::nullopt;
    if (!t.items.empty() && t.items.back().first == c) ++t.items.back().second;
    else t.items.emplace_back(c, 1);
  }
  t.total = args.size();
  return t;
}

// s := 0 with a memo kept across calls, building every node as subs() does: sums and products
// through add and mul, other nodes re-interned with their head, binders by subs() itself.
class AtZero {
 public:
  AtZero(const ExprPool& pool, ExprId s) : pool_(pool), s_(s), zero_(expr_from_i64(pool, 0)) {}

  std::expected<ExprId, BudgetTimeError> run(ExprId root) {
    if (auto it = memo_.find(root); it != memo_.end()) return it->second;
    struct Frame {
      ExprId id;
      bool expanded;
    };
    std::vector<Frame> stack{{root, false}};
    while (!stack.empty()) {
      if (++steps_ % 1024 == 0) {
        if (is_cancelled()) return std::unexpected(BudgetTimeError::Cancelled{});
        if (auto tick = budget_tick(); !tick) return std::unexpected(tick.error());
      }
      Frame& f = stack.back();
      const ExprId id = f.id;
      if (memo_.contains(id)) {
        stack.pop_back();
        continue;
      }
      if (id == s_) {
        memo_.emplace(id, zero_);
        stack.pop_back();
        continue;
      }
      const NodeKind k = pool_.kind(id);
      switch (k) {
        case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
          memo_.emplace(id, id);
          stack.pop_back();
          continue;
        case NodeKind::Forall: case NodeKind::Exists: case NodeKind::RootSum: {
          auto r = subs(pool_, id, SubsMap{{s_, zero_}});
          if (!r) return std::unexpected(r.error());
          memo_.emplace(id, *r);
          stack.pop_back();
          continue;
        }
        default: break;
      }
      if (!f.expanded) {
        f.expanded = true;
        for (ExprId c : pool_.args(id))
          if (!memo_.contains(c)) stack.push_back({c, false});
        continue;
      }
      stack.pop_back();
      const auto a = pool_.args(id);
      bool changed = false;
      IdList out;
      out.reserve(a.size());
      for (ExprId c : a) {
        const ExprId r = memo_.at(c);
        changed = changed || r != c;
        out.push_back(r);
      }
      ExprId res = id;
      if (changed) {
        switch (k) {
          case NodeKind::Add: res = add(pool_, std::move(out)); break;
          case NodeKind::Mul: res = mul(pool_, std::move(out)); break;
          case NodeKind::Func: res = pool_.intern(k, out, pool_.head(id)); break;
          case NodeKind::Predicate:
            res = pool_.intern(k, out, static_cast<std::uint32_t>(pool_.predicate_kind(id)));
            break;
          default: res = pool_.intern(k, out); break;
        }
      }
      memo_.emplace(id, res);
    }
    return memo_.at(root);
  }

 private:
  const ExprPool& pool_;
  ExprId s_;
  ExprId zero_;
  std::size_t steps_ = 0;
  absl::flat_hash_map<ExprId, ExprId> memo_;
};

// True when the node is a polynomial in s with integer coefficients as the polynomial fast
// path of differentiation reads one (s, integers, sums, products and powers with exponents in
// 0 .. 2^32 - 1); only then may that path take a sum in place of the general rules.
bool integer_polynomial_in(const ExprPool& pool, ExprId e, ExprId s, absl::flat_hash_map<ExprId, bool>& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  bool out = false;
  const NodeKind k = pool.kind(e);
  if (e == s && k == NodeKind::Symbol) {
    out = true;
  } else {
    switch (k) {
      case NodeKind::Integer: out = true; break;
      case NodeKind::Add:
      case NodeKind::Mul:
        out = true;
        for (ExprId c : pool.args(e))
          if (!integer_polynomial_in(pool, c, s, memo)) {
            out = false;
            break;
          }
        break;
      case NodeKind::Pow: {
        const ExprId x = pool.pow_exp(e);
        if (pool.kind(x) == NodeKind::Integer) {
          const IntRef v = pool.integer(x);
          out = v.fits_i64() && v.to_i64() >= 0 && v.to_i64() <= 4294967295 &&
                integer_polynomial_in(pool, pool.pow_base(e), s, memo);
        }
        break;
      }
      default: break;
    }
  }
  memo.emplace(e, out);
  return out;
}

// The current derivative: a node, or a sum held as terms.
struct Derivative {
  ExprId node = 0;
  std::optional<Terms> terms;
};

// The differentiation loop of one function, kept between calls: the coefficients found so far
// and the derivative that continues them. Asking again for as many coefficients or more resumes
// where the last call ended (the stop tests run again for every coefficient); the nodes it
// builds are the ones a fresh run would build, since a fresh run finds the earlier ones
// already interned.
struct LoopState {
  LoopState(const ExprPool& pool, ExprId g, ExprId s) : d{g, std::nullopt}, at_zero(pool, s) {}
  std::vector<ExprId> coeffs;
  Derivative d;                  // the derivative of order coeffs.size(), or of one less when `behind`
  bool behind = false;           // the last coefficient's derivative is still to be taken
  std::optional<ExprId> singular;  // the indeterminate coefficient that ended the expansion
  bool led = false;              // a coefficient that is not the integer 0 has been found
  BigInt factorial = BigInt::from_i64(1);  // factorial_of!, advanced only for a non-zero derivative
  std::uint32_t factorial_of = 0;
  DiffMemo diff_memo;
  absl::flat_hash_map<ExprId, ExprId> drop_memo;
  absl::flat_hash_map<ExprId, bool> poly_memo;
  absl::flat_hash_map<ExprId, bool> holds_s;  // whether a node holds the expansion variable
  AtZero at_zero;
};

// What the valuation route finds before its expansion, by the function it is given.
struct ValuationPlan {
  enum class Kind { Fallback, Zero, Regular } kind = Kind::Fallback;
  std::int32_t valuation = 0;
  ExprId regular = 0;
};

// The work of the expansions of one pool while a series call (with its retries at higher orders)
// or an outermost expansion runs: the routes expand the same numerators and denominators more
// than once, and every retry repeats the work of the attempt before it. Results that a budget
// or cancellation may have cut short are not kept.
struct ExpansionCache {
  const ExprPool* pool = nullptr;
  absl::flat_hash_map<ExprId, std::unique_ptr<LoopState>> loops;
  absl::flat_hash_map<ExprId, ExprId> simplified;
  absl::flat_hash_map<ExprId, std::optional<std::pair<ExprId, ExprId>>> num_den;
  absl::flat_hash_map<ExprId, ValuationPlan> valuation;
  absl::flat_hash_set<ExprId> determinate;
  TpsMemo rational_series;
  ParamTpsMemo param_series;
  bool busy = false;  // an expansion is running on it
};

ExpansionCache*& active_cache() {
  thread_local ExpansionCache* cache = nullptr;
  return cache;
}

// The cache of a series call (kept for its retries) or of one expansion. An expansion takes the
// cache its series call installed when that one is free; an expansion started while another is
// running (the simplifier may expand at a limit point) gets a fresh cache, so that no loop state
// is resumed by a call nested inside its own run.
class CacheScope {
 public:
  enum class Use { SeriesCall, Expansion };
  CacheScope(const ExprPool& pool, Use use) {
    ExpansionCache*& a = active_cache();
    if (use == Use::Expansion && a != nullptr && a->pool == &pool && !a->busy) {
      taken_ = a;
      a->busy = true;
      return;
    }
    owned_ = std::make_unique<ExpansionCache>();
    owned_->pool = &pool;
    owned_->busy = use == Use::Expansion;
    saved_ = a;
    a = owned_.get();
  }
  ~CacheScope() {
    if (taken_ != nullptr) taken_->busy = false;
    if (owned_) active_cache() = saved_;
  }
  CacheScope(const CacheScope&) = delete;
  CacheScope& operator=(const CacheScope&) = delete;

 private:
  std::unique_ptr<ExpansionCache> owned_;
  ExpansionCache* taken_ = nullptr;
  ExpansionCache* saved_ = nullptr;
};

}  // namespace

// A result may be kept when nothing could have cut it short.
bool keepable() { return !is_budget_active() && !is_cancelled(); }

ExpansionCache* cache_for(const ExprPool& pool) {
  ExpansionCache* c = active_cache();
  return c != nullptr && c->pool == &pool ? c : nullptr;
}


absl::flat_hash_set<ExprId>* known_determinate(const ExprPool& pool) {
  ExpansionCache* c = cache_for(pool);
  return c != nullptr ? &c->determinate : nullptr;
}

namespace {

// The parts of `root` free of s entered in the derivative memo with the derivative 0, so that
// differentiation in s never enters them: a part free of s is a constant of the expansion,
// whatever functions it holds. |a|·s, e^(|a − 1|·s) and 2^a·s then have the coefficients |a|,
// |a − 1|^k/k! and 2^a, where differentiating |a| or 2^a for itself would be refused (abs has no
// derivative rule, a power with a symbolic exponent none either). Parts holding s are left to
// the rules, which refuse |s| as before. A stop ends the walk early; it is still in force at the
// differentiation's own checkpoint, which reports it.
void enter_constant_parts(const ExprPool& pool, ExprId root, ExprId s, LoopState& st) {
  const ExprId zero = expr_from_i64(pool, 0);
  const auto mark = [&](ExprId id, bool holds) {
    st.holds_s.emplace(id, holds);
    if (!holds) st.diff_memo.try_emplace(id, zero);
  };
  struct Frame {
    ExprId id;
    bool expanded;
  };
  std::vector<Frame> stack{{root, false}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    if (st.holds_s.contains(f.id)) {
      stack.pop_back();
      continue;
    }
    const NodeKind k = pool.kind(f.id);
    if (k != NodeKind::Add && k != NodeKind::Mul && k != NodeKind::Pow && k != NodeKind::Func) {
      // A leaf, or a node whose own rule decides (a piecewise expression, a root sum).
      mark(f.id, f.id == s || (k != NodeKind::Symbol && occurs_in(pool, f.id, s)));
      stack.pop_back();
      continue;
    }
    if (!f.expanded) {
      if (is_cancelled() || !budget_tick()) return;
      stack.back().expanded = true;
      for (ExprId c : pool.args(f.id))
        if (!st.holds_s.contains(c)) stack.push_back({c, false});
      continue;
    }
    stack.pop_back();
    bool holds = false;
    for (ExprId c : pool.args(f.id)) holds = holds || st.holds_s.at(c);
    mark(f.id, holds);
  }
}

std::optional<DiffError> advance_unguarded(const ExprPool& pool, ExprId s, LoopState& st);

// One step of the loop: the derivative of the current one, with the literal zeros dropped.
// Fails with the differentiation error; a stop found by the work meter of a walk inside is that
// error's stop, so that the loop reports the coefficients it has. The state is left at the
// derivative it had (each step replaces it only when done).
std::optional<DiffError> advance(const ExprPool& pool, ExprId s, LoopState& st) {
  try {
    return advance_unguarded(pool, s, st);
  } catch (const BudgetStop& stop) {
    return DiffError(DiffError::Stopped{BudgetError(stop.stop())});
  }
}

std::optional<DiffError> advance_unguarded(const ExprPool& pool, ExprId s, LoopState& st) {
  Derivative& d = st.d;
  const ExprId zero = expr_from_i64(pool, 0);
  // The derivative of an expression free of s is 0; the product rule would spell it out as a
  // growing sum of products with 0 instead.
  bool has_s = false;
  if (d.terms) {
    for (const auto& item : d.terms->items)
      if (occurs_in(pool, item.first, s)) {
        has_s = true;
        break;
      }
  } else {
    has_s = occurs_in(pool, d.node, s);
  }
  if (!has_s) {
    d = Derivative{zero, std::nullopt};
    return std::nullopt;
  }
  auto whole = [&]() {
    if (d.terms) {
      d.node = materialize(pool, *d.terms);
      d.terms.reset();
    }
  };
  // A sum whose terms are all integer polynomials in s may take the polynomial fast path of
  // differentiation as a whole; it is differentiated whole, like every other node.
  if (d.terms) {
    bool all_poly = true;
    for (const auto& item : d.terms->items)
      if (!integer_polynomial_in(pool, item.first, s, st.poly_memo)) {
        all_poly = false;
        break;
      }
    if (all_poly) whole();
  }
  if (d.terms) {
    // The sum rule, per distinct term: the derivative of the sum is the sum of the terms'
    // derivatives, each as often as its term.
    TermCounter raw;
    for (const auto& [t, m] : d.terms->items) {
      enter_constant_parts(pool, t, s, st);
      auto dt = diff_general_memo(t, s, pool, st.diff_memo);
      if (!dt) return dt.error();
      raw.put(pool, *dt, m);
    }
    if (!raw.irregular && raw.total <= kFlattenCap) {
      TermCounter kept;
      const Terms raw_terms = raw.take();
      // In descending order, the order in which a walk of the whole sum meets its operands.
      for (auto it = raw_terms.items.rbegin(); it != raw_terms.items.rend(); ++it) {
        const auto [r, m] = *it;
        const ExprId z = drop_zero_terms(pool, r, st.drop_memo);
        if (z != zero) kept.put(pool, z, m);
      }
      if (!kept.irregular) {
        Terms t = kept.take();
        if (t.total >= 2) d = Derivative{0, std::move(t)};
        else d = Derivative{materialize(pool, t), std::nullopt};
        return std::nullopt;
      }
    }
    whole();
  }
  enter_constant_parts(pool, d.node, s, st);
  auto dd = diff_raw_memo(d.node, s, pool, st.diff_memo);
  if (!dd) return dd.error();
  d.node = drop_zero_terms(pool, *dd, st.drop_memo);
  d.terms = terms_of(pool, d.node);
  return std::nullopt;
}

// The Taylor coefficients of g at s = 0, exponents 0 .. n-1: the k-th derivative (never
// simplified itself) at 0, simplified, over k!.
std::expected<LoopResult, SeriesError> taylor_by_differentiation(const ExprPool& pool, ExprId g, ExprId s,
                                                                 std::uint32_t n) {
  LoopResult out;
  out.coeffs.reserve(std::min<std::uint32_t>(n, 4096));
  std::unique_ptr<LoopState> local;
  LoopState* stp = nullptr;
  if (ExpansionCache* cache = cache_for(pool)) {
    auto& slot = cache->loops[g];
    if (!slot) slot = std::make_unique<LoopState>(pool, g, s);
    stp = slot.get();
  } else {
    local = std::make_unique<LoopState>(pool, g, s);
    stp = local.get();
  }
  LoopState& st = *stp;
  auto fail = [&](const DiffError& e) -> std::expected<LoopResult, SeriesError> {
    if (auto stop = time_stop_of(e)) {
      out.stopped = SeriesStop{*stop};
      record_stop(*out.stopped, out.coeffs.size(), n);
      return out;
    }
    return std::unexpected(SeriesError::diff(e));
  };
  for (std::uint32_t k = 0; k < n; ++k) {
    if (k >= 1) {
      if (stop_now(pool)) {
        out.stopped = stop_reason();
        break;
      }
    }
    if (k < st.coeffs.size()) {
      // Known from an earlier call.
      out.coeffs.push_back(st.coeffs[k]);
    } else if (st.singular) {
      out.coeffs.resize(n, *st.singular);
      break;
    } else {
      std::expected<ExprId, BudgetTimeError> v = expr_from_i64(pool, 0);
      if (st.d.terms) {
        TermCounter at;
        std::optional<BudgetTimeError> stop;
        // In descending order, the order in which a walk of the whole sum meets its operands.
        for (auto it = st.d.terms->items.rbegin(); it != st.d.terms->items.rend(); ++it) {
          const auto [c, m] = *it;
          auto r = st.at_zero.run(c);
          if (!r) {
            stop = r.error();
            break;
          }
          at.put(pool, *r, m);
        }
        if (stop) {
          v = std::unexpected(*stop);
        } else if (at.irregular || at.total > kFlattenCap) {
          st.d.node = materialize(pool, *st.d.terms);
          st.d.terms.reset();
          v = st.at_zero.run(st.d.node);
        } else {
          v = materialize(pool, at.take());
        }
      } else {
        v = st.at_zero.run(st.d.node);
      }
      if (!v) {
        out.stopped = SeriesStop{v.error()};
        break;
      }
      // A zero derivative is a zero coefficient: neither k! nor 1/k! is formed for it (the
      // coefficients of a polynomial past its degree would otherwise intern every 1/k!, a
      // quadratic amount of memory in the order).
      const bool zero = is_integer_zero(pool, *v);
      if (!zero && k >= 2) {
        while (st.factorial_of < k) mpz_mul_ui(st.factorial.get(), st.factorial.get(), ++st.factorial_of);
      }
      const bool singular = !zero && has_singular_form(pool, *v);
      ExprId c = zero || singular
                     ? *v
                     : (k <= 1 ? simplified(pool, *v)
                               : simplified(pool, mul(pool, {simplified(pool, *v),
                                                             inverse_factorial(pool, st.factorial)})));
      // At an algebraic point (i√2, e^(2πi/3), (1 + i√7)/2) the coefficients are algebraic
      // numbers whose powers the simplifier leaves standing: reduced, a zero coefficient is the
      // literal 0 that the valuations and the quotients read, and the others stay small.
      if (!zero && !singular && !is_integer_zero(pool, c) && series_constant_without_parameters(pool, c))
        c = reduce_root_powers(pool, c);
      if (encloses_exactly_zero(pool, c)) c = expr_from_i64(pool, 0);
      // The coefficients up to the leading one are what a reader of the expansion takes its
      // value or its leading term from: the divisors their simplification divided by are
      // conditions of that reading. Those of later coefficients are not (√(s + c) starts with √c
      // whatever c is, though its next coefficient divides by √c).
      if (!st.led && !zero)
        if (const ValueDivisorsHook note = g_value_divisors.load()) note(*v, pool);
      if (!is_integer_zero(pool, c)) st.led = true;
      if (indeterminate(pool, c)) {
        // A test cut short by the budget or a cancellation answers "singular": the stop is the
        // answer then, and the coefficient is taken up again by a later call.
        if (const SeriesStop why = stop_reason(); why.budget) {
          out.stopped = why;
          break;
        }
        // The expansion point is a singularity: no reader looks past the first indeterminate
        // coefficient, and differentiating on would only grow the unsimplified derivatives. The
        // list keeps its length, so a refusal still names the coefficient and the number asked
        // for.
        st.singular = c;
        out.coeffs.resize(n, c);
        break;
      }
      st.coeffs.push_back(c);
      st.behind = true;
      out.coeffs.push_back(c);
    }
    if (k + 1 < n && k + 1 == st.coeffs.size() && st.behind) {
      if (auto err = advance(pool, s, st)) return fail(*err);
      st.behind = false;
    }
  }
  if (out.stopped) record_stop(*out.stopped, out.coeffs.size(), n);
  return out;
}

}  // namespace

namespace {

// Whether e is a rational function of s with rational coefficients: s, rational numbers, and
// sums, products and integer powers of such.
bool rational_function_in(const ExprPool& pool, ExprId e, ExprId s, absl::flat_hash_map<ExprId, bool>& memo) {
  if (auto it = memo.find(e); it != memo.end()) return it->second;
  bool out = false;
  switch (pool.kind(e)) {
    case NodeKind::Symbol: out = e == s; break;
    case NodeKind::Integer:
    case NodeKind::Rational: out = true; break;
    case NodeKind::Add:
    case NodeKind::Mul:
      out = true;
      for (ExprId c : pool.args(e))
        if (!rational_function_in(pool, c, s, memo)) {
          out = false;
          break;
        }
      break;
    case NodeKind::Pow:
      out = pool.kind(pool.pow_exp(e)) == NodeKind::Integer && rational_function_in(pool, pool.pow_base(e), s, memo);
      break;
    default: break;
  }
  memo.emplace(e, out);
  return out;
}

// g with every argument of a function or a power that is a rational function of s written in
// lowest terms: exp((1/s + 1)·s), which the substitution x = 1/s makes of exp((x + 1)/x) at ∞,
// becomes exp(s + 1). Differentiation evaluates (1/s + 1)·s at s = 0 as ∞·0, an indeterminate
// form, though the argument tends to 1; in lowest terms it is a polynomial there. The expansion
// holds near s = 0 with s ≠ 0, where the two are equal. g itself where nothing changes or a
// conversion is refused (the budget, sizes past the conversion's limits).
ExprId rational_arguments_in_lowest_terms(const ExprPool& pool, ExprId g, ExprId s) {
  absl::flat_hash_map<ExprId, bool> rational;
  const IdList vars{s};
  return map_nodes_bottom_up(
      g, pool, [](ExprId) { return true; },
      [&](ExprId n) {
        const NodeKind k = pool.kind(n);
        if (k != NodeKind::Func && k != NodeKind::Pow) return n;
        IdList args(pool.args(n).begin(), pool.args(n).end());
        bool changed = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
          ExprId& u = args[i];
          // An integer power of a rational function is one itself: its base is cancelled as a
          // whole where it is the argument of something else.
          if (k == NodeKind::Pow && i == 1) continue;
          const NodeKind uk = pool.kind(u);
          if (uk != NodeKind::Add && uk != NodeKind::Mul && uk != NodeKind::Pow) continue;
          if (!occurs_in(pool, u, s) || !rational_function_in(pool, u, s, rational)) continue;
          auto c = cancel(pool, u, vars);
          if (!c || *c == u) continue;
          u = *c;
          changed = true;
        }
        if (!changed) return n;
        return k == NodeKind::Pow ? pow(pool, args[0], args[1]) : pool.intern(NodeKind::Func, args, pool.head(n));
      });
}

ExprId simplified(const ExprPool& pool, ExprId e) {
  ExpansionCache* cache = cache_for(pool);
  if (cache != nullptr)
    if (auto it = cache->simplified.find(e); it != cache->simplified.end()) return it->second;
  ExprId r = simplify(e, pool).value;
  // sin, cos, sinh, cosh, exp, … at rational multiples of π and iπ written out, so that a
  // coefficient such as sinh(iπ/2) − i is the exact 0 it is.
  if (occurs_in(pool, r, pool.intern_symbol("pi", Domain::Real, true))) {
    if (const ExprId folded = fold_exact_values(pool, r); folded != r) r = simplify(folded, pool).value;
    // The powers of π in one form: the derivative of erf brings 1/√π, which meets the π^(1/2)
    // that Γ(1/2) and the reading of the input write (√π·π^(−1/2) is 1).
    if (const ExprId powers = constants_pi_power_forms(pool, r); powers != r) r = simplify(powers, pool).value;
  }
  if (cache != nullptr && keepable()) cache->simplified.emplace(e, r);
  return r;
}

}  // namespace

ExprId series_simplified(const ExprPool& pool, ExprId e) { return simplified(pool, e); }

namespace {

SeriesCoeffs from_loop(LoopResult r, std::int32_t valuation, ExprId h) {
  return SeriesCoeffs{std::move(r.coeffs), valuation, h, std::move(r.stopped)};
}

// True when the series work must end: never without a ceiling; with one, once the pool passes
// it, on cancellation or on a refused budget tick.
bool series_work_exhausted(const ExprPool& pool) {
  if (!state().ceiling && !state().byte_ceiling) return false;
  if (past_series_ceiling(pool)) return true;
  if (state().check_memory && !check_frame_memory()) return true;
  if (is_cancelled()) return true;
  return !budget_tick().has_value();
}

struct Ctx {
  const ExprPool& pool;
  ExprId s;
  ExprId h;
  std::uint32_t order;
};

// ---------------------------------------------------------------- the valuation route

// The split of one factor into the numerator or denominator list; false when it does not split.
bool split_factor(const ExprPool& pool, ExprId f, IdList& num, IdList& den) {
  switch (pool.kind(f)) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::Func:
      num.push_back(f);
      return true;
    case NodeKind::Pow: {
      const ExprId x = pool.pow_exp(f);
      if (pool.kind(x) != NodeKind::Integer) return false;
      const IntRef k = pool.integer(x);
      if (k.is_zero()) {
        num.push_back(expr_from_i64(pool, 1));
        return true;
      }
      if (k.sign() > 0) {
        num.push_back(f);
        return true;
      }
      if (!k.fits_i64() || k.to_i64() <= -(std::int64_t{1} << 32)) return false;
      den.push_back(pow(pool, pool.pow_base(f), expr_from_i64(pool, -k.to_i64())));
      return true;
    }
    default:
      return false;
  }
}

// The integer coefficients of p shifted down by its valuation, and that valuation; none for the
// zero polynomial.
std::optional<std::pair<std::vector<BigInt>, std::size_t>> shifted_coefficients(const UniPoly& p) {
  std::vector<BigInt> c = unipoly::coefficients(p);
  std::size_t v = 0;
  while (v < c.size() && c[v].is_zero()) ++v;
  if (v == c.size()) return std::nullopt;
  c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(v));
  return std::make_pair(std::move(c), v);
}

ExprId integer_poly_expr(const ExprPool& pool, ExprId s, const std::vector<BigInt>& c) {
  std::vector<BigRat> q;
  q.reserve(c.size());
  for (const BigInt& x : c) q.emplace_back(x);
  return rat_poly_to_expr(pool, s, q);
}

// The valuation route up to its expansion: the valuation and the regular part, a zero
// numerator, or the fallback to the differentiation loop.
ValuationPlan valuation_plan(const Ctx& ctx, ExprId g) {
  const ExprPool& pool = ctx.pool;
  using Kind = ValuationPlan::Kind;
  IdList num, den;
  if (pool.kind(g) == NodeKind::Mul) {
    for (ExprId f : pool.args(g))
      if (!split_factor(pool, f, num, den)) return {};
  } else if (!split_factor(pool, g, num, den)) {
    return {};
  }
  const ExprId n_expr = product_of(pool, num), d_expr = product_of(pool, den);
  auto cancelled = cancel_polynomial_fraction(pool, n_expr, d_expr, {ctx.s});
  if (!cancelled) return {};
  if (cancelled->first.is_zero()) return {Kind::Zero, 0, 0};
  auto nu = unipoly::from_symbolic(pool, MultiPoly::to_expr(cancelled->first, pool), ctx.s);
  auto du = unipoly::from_symbolic(pool, MultiPoly::to_expr(cancelled->second, pool), ctx.s);
  if (!nu || !du) return {};
  auto ns = shifted_coefficients(*nu);
  if (!ns) return {Kind::Zero, 0, 0};
  auto ds = shifted_coefficients(*du);
  if (!ds || ds->first.empty() || ds->first[0].is_zero()) return {};
  const std::int64_t v64 = static_cast<std::int64_t>(ns->second) - static_cast<std::int64_t>(ds->second);
  if (v64 < std::numeric_limits<std::int32_t>::min() || v64 > std::numeric_limits<std::int32_t>::max()) return {};
  const ExprId r = simplified(
      pool, mul(pool, {integer_poly_expr(pool, ctx.s, ns->first),
                       pow(pool, integer_poly_expr(pool, ctx.s, ds->first), expr_from_i64(pool, -1))}));
  return {Kind::Regular, static_cast<std::int32_t>(v64), r};
}

std::expected<SeriesCoeffs, SeriesError> series_by_valuation(const Ctx& ctx, ExprId g) {
  const ExprPool& pool = ctx.pool;
  ValuationPlan plan;
  ExpansionCache* cache = cache_for(pool);
  if (auto it = cache != nullptr ? cache->valuation.find(g) : decltype(cache->valuation)::iterator{};
      cache != nullptr && it != cache->valuation.end()) {
    plan = it->second;
  } else {
    plan = valuation_plan(ctx, g);
    if (cache != nullptr && keepable()) cache->valuation.emplace(g, plan);
  }
  if (plan.kind == ValuationPlan::Kind::Fallback) {
    auto r = taylor_by_differentiation(pool, g, ctx.s, ctx.order);
    if (!r) return std::unexpected(r.error());
    return from_loop(std::move(*r), 0, ctx.h);
  }
  if (plan.kind == ValuationPlan::Kind::Zero) return SeriesCoeffs{{expr_from_i64(pool, 0)}, 0, ctx.h, std::nullopt};
  const std::int32_t v = plan.valuation;
  const ExprId r = plan.regular;
  std::int64_t count = ctx.order;
  if (v >= 0) {
    count = static_cast<std::int64_t>(ctx.order) - v;
    if (count < 1) return SeriesCoeffs{{}, v, ctx.h, std::nullopt};
  }
  auto loop = taylor_by_differentiation(pool, r, ctx.s, static_cast<std::uint32_t>(count));
  if (!loop) return std::unexpected(loop.error());
  return from_loop(std::move(*loop), v, ctx.h);
}

// ---------------------------------------------------------------- the quotient route

struct Leading {
  std::vector<ExprId> coeffs;
  std::int32_t valuation = 0;
};

std::expected<std::optional<Leading>, SeriesError> leading_expansion(const Ctx& ctx, ExprId f, std::uint32_t n) {
  // A value at the point that may be 0 without being the integer 0 (sin(pi)) leaves the
  // valuation unknown: no quotient can be formed, and the expansion below is not started.
  // The loop keeps its state, so the first coefficient is not computed twice.
  auto first = taylor_by_differentiation(ctx.pool, f, ctx.s, 1);
  if (!first) return std::unexpected(first.error());
  if (first->coeffs.size() == 1 && !is_integer_zero(ctx.pool, first->coeffs[0]) &&
      is_zero_value(ctx.pool, first->coeffs[0]) &&
      coefficient_zero_test(ctx.pool, first->coeffs[0]) != ZeroTest::Zero)
    return std::optional<Leading>{};
  const std::uint32_t cap = std::numeric_limits<std::uint32_t>::max() - 64;
  const std::uint32_t base = std::min(n, cap);
  // The first non-zero coefficient is searched with 1, 2, 4, … coefficients up to n + 4, then
  // with n + 16 and n + 64: the window of coefficients taken next asks for as many as the
  // quotient needs, and no more, and an expansion whose derivatives end early (those of
  // gamma(1 + s) end at the third, trigamma having none) still gives its leading term.
  std::vector<std::uint32_t> wants;
  for (std::uint64_t want = 1; want < std::uint64_t{base} + 4; want *= 2)
    wants.push_back(static_cast<std::uint32_t>(want));
  for (std::uint32_t extra : {4u, 16u, 64u}) wants.push_back(base + extra);
  std::size_t known_zero = 0;  // the coefficients before this index are 0
  for (const std::uint32_t want : wants) {
    auto r = want == 1 ? std::move(first) : taylor_by_differentiation(ctx.pool, f, ctx.s, want);
    if (!r) return std::unexpected(r.error());
    if (r->coeffs.size() < want) return std::optional<Leading>{};
    for (std::size_t i = 0; i < known_zero; ++i) r->coeffs[i] = expr_from_i64(ctx.pool, 0);
    for (std::size_t i = known_zero; i < r->coeffs.size(); ++i) {
      if (is_integer_zero(ctx.pool, r->coeffs[i])) continue;
      // A coefficient that vanishes at generic points of its parameters may be 0 in disguise
      // (sin 2a − 2 sin a cos a): skipped when that is proved, else the valuation is unknown.
      if (passes_zero_screen(ctx.pool, r->coeffs[i])) {
        if (coefficient_zero_test(ctx.pool, r->coeffs[i]) != ZeroTest::Zero) return std::optional<Leading>{};
        r->coeffs[i] = expr_from_i64(ctx.pool, 0);
        continue;
      }
      return std::optional<Leading>{Leading{std::move(r->coeffs), static_cast<std::int32_t>(i)}};
    }
    known_zero = r->coeffs.size();
  }
  return std::optional<Leading>{};
}

std::expected<std::optional<std::vector<ExprId>>, SeriesError> coefficient_window(const Ctx& ctx, ExprId f,
                                                                                  const std::vector<ExprId>& known,
                                                                                  std::int64_t start, std::int64_t m) {
  const std::int64_t end = start + m;
  if (end <= static_cast<std::int64_t>(known.size()))
    return std::optional<std::vector<ExprId>>{std::vector<ExprId>(known.begin() + start, known.begin() + end)};
  if (end > std::numeric_limits<std::uint32_t>::max()) return std::optional<std::vector<ExprId>>{};
  auto r = taylor_by_differentiation(ctx.pool, f, ctx.s, static_cast<std::uint32_t>(end));
  if (!r) return std::unexpected(r.error());
  if (static_cast<std::int64_t>(r->coeffs.size()) < end) return std::optional<std::vector<ExprId>>{};
  return std::optional<std::vector<ExprId>>{std::vector<ExprId>(r->coeffs.begin() + start, r->coeffs.begin() + end)};
}

std::expected<std::optional<SeriesCoeffs>, SeriesError> series_by_division(const Ctx& ctx, ExprId g) {
  const ExprPool& pool = ctx.pool;
  using Out = std::optional<SeriesCoeffs>;
  std::optional<std::pair<ExprId, ExprId>> nd;
  ExpansionCache* cache = cache_for(pool);
  if (auto it = cache != nullptr ? cache->num_den.find(g) : decltype(cache->num_den)::iterator{};
      cache != nullptr && it != cache->num_den.end()) {
    nd = it->second;
  } else {
    if (auto r = cancel_num_den(pool, g, {ctx.s})) nd = *r;
    if (cache != nullptr && keepable()) cache->num_den.emplace(g, nd);
  }
  if (!nd || nd->first == g) return Out{};
  const auto [num, den] = *nd;
  if (pool.kind(den) == NodeKind::Integer && pool.integer(den).is_one()) {
    auto r = taylor_by_differentiation(pool, num, ctx.s, ctx.order);
    if (!r) return std::unexpected(r.error());
    if (r->coeffs.size() < ctx.order) return Out{};
    return Out{from_loop(std::move(*r), 0, ctx.h)};
  }
  // The denominator first: when its valuation is unknown, the numerator is not expanded.
  auto ld = leading_expansion(ctx, den, ctx.order);
  if (!ld) return std::unexpected(ld.error());
  if (!*ld) return Out{};
  auto ln = leading_expansion(ctx, num, ctx.order);
  if (!ln) return std::unexpected(ln.error());
  if (!*ln) return Out{};
  const std::int32_t vn = (*ln)->valuation, vd = (*ld)->valuation;
  const std::int64_t v = static_cast<std::int64_t>(vn) - vd;
  std::int64_t m = ctx.order;
  if (v >= 0) {
    m = static_cast<std::int64_t>(ctx.order) - v;
    if (m < 1) return Out{SeriesCoeffs{{}, static_cast<std::int32_t>(v), ctx.h, std::nullopt}};
  }
  auto a = coefficient_window(ctx, num, (*ln)->coeffs, vn, m);
  if (!a) return std::unexpected(a.error());
  auto b = coefficient_window(ctx, den, (*ld)->coeffs, vd, m);
  if (!b) return std::unexpected(b.error());
  if (!*a || !*b) return Out{};
  if (first_indeterminate(pool, **a) || first_indeterminate(pool, **b)) return Out{};
  const std::vector<ExprId>& av = **a;
  const std::vector<ExprId>& bv = **b;
  // Every coefficient of the quotient divides by the denominator's leading coefficient, even
  // where it cancels from the first one: (r·s² + s)/(r·s² + 1) starts with r/r = 1, yet at
  // r = 0 the quotient is s, with another leading term.
  if (const DivisorNoteHook note = g_divisor_note.load()) note(bv[0], pool);
  const ExprId inv = reciprocal_coeff(pool, bv[0]);
  // A leading coefficient that may be 0 (a number 0 in disguise, which the valuation took for
  // the first term) divides nothing: the quotient 0·(1/0) of the first terms would simplify to 0.
  if (has_singular_form(pool, inv)) return Out{};
  const ExprId minus_one = expr_from_i64(pool, -1);
  std::vector<ExprId> q;
  q.reserve(static_cast<std::size_t>(m));
  for (std::int64_t j = 0; j < m; ++j) {
    IdList terms{av[static_cast<std::size_t>(j)]};
    for (std::int64_t i = 1; i <= j; ++i)
      terms.push_back(mul(pool, {minus_one, bv[static_cast<std::size_t>(i)], q[static_cast<std::size_t>(j - i)]}));
    const ExprId sum = terms.size() == 1 ? terms[0] : add(pool, std::move(terms));
    q.push_back(simplified(pool, mul(pool, {sum, inv})));
    if (series_work_exhausted(pool)) return Out{};
  }
  return Out{SeriesCoeffs{std::move(q), static_cast<std::int32_t>(v), ctx.h, std::nullopt}};
}

bool clean(const ExprPool& pool, const SeriesCoeffs& r) { return !first_indeterminate(pool, r.coeffs); }

}  // namespace

std::expected<SeriesCoeffs, SeriesError> series_expand(const ExprPool& pool, ExprId expr, ExprId var, ExprId point,
                                                       std::uint32_t order) {
  if (order == 0) return std::unexpected(SeriesError::order());
  CacheScope cache(pool, CacheScope::Use::Expansion);
  const ExprId s = series_expansion_symbol(pool);
  // An infinite point is no centre of a Taylor expansion: there the expansion is in 1/var,
  // with var = 1/s and s tending to 0 (from above at +∞, from below at −∞; a Laurent
  // expansion in s holds on both sides alike).
  const bool at_infinity = is_pos_infinity(point, pool) || is_neg_infinity(point, pool);
  const ExprId minus_one = expr_from_i64(pool, -1);
  const ExprId h = at_infinity ? pow(pool, var, minus_one) : series_offset(pool, var, point);
  const ExprId shift = at_infinity ? pow(pool, s, minus_one) : is_integer_zero(pool, point) ? s : add(pool, {point, s});
  auto g_or = subs(pool, expr, SubsMap{{var, shift}});
  if (!g_or) {
    SeriesStop stop{g_or.error()};
    record_stop(stop, 0, order);
    return SeriesCoeffs{{}, 0, h, stop};
  }
  const ExprId g = *g_or;
  ExpansionCache* cache_now = cache_for(pool);
  // The exact route parks the stop when it refuses one of its calls for the time or the memory
  // it would take; the symbolic routes would not meet that stop (the budget is not spent, only
  // too small for the call), so the expansion ends with it. A memory refusal, which a SeriesStop
  // cannot carry, stays parked for the caller.
  std::optional<BudgetError> earlier = take_pending_budget_error();
  auto t = tps_series(pool, g, s, order, cache_now != nullptr ? &cache_now->rational_series : nullptr);
  std::optional<BudgetError> refused = take_pending_budget_error();
  pending_budget_error_slot() = std::move(earlier);
  if (t) {
    SeriesCoeffs out{{}, t->valuation, h, std::nullopt};
    out.coeffs.reserve(t->coeffs.size());
    // Interning a coefficient hashes and copies it (600 000 bits at order 200 of atan(c·x) with c
    // of 1 000 digits): a checkpoint every 2^20 bits interned.
    std::uint64_t bits = 0;
    for (BigRat& c : t->coeffs) {
      bits += mpz_sizeinbase(mpq_numref(c.get()), 2) + mpz_sizeinbase(mpq_denref(c.get()), 2);
      if (bits > (std::uint64_t{1} << 20)) {
        bits = 0;
        if (SeriesStop stop = stop_reason(); stop.budget) {
          record_stop(stop, out.coeffs.size(), order);
          out.stopped = stop;
          return out;
        }
      }
      out.coeffs.push_back(rational_to_expr(pool, std::move(c)));
    }
    return out;
  }
  if (refused) {
    const SeriesStop stop{time_error_of(*refused)};
    if (!stop.budget) pending_budget_error_slot() = std::move(refused);
    record_stop(stop, 0, order);
    return SeriesCoeffs{{}, 0, h, stop};
  }
  if (auto t = param_tps_series(pool, g, s, order, &simplified,
                                cache_now != nullptr ? &cache_now->param_series : nullptr)) {
    // Polynomials in the parameters have no singular form and no non-finite value.
    if (cache_now != nullptr && !t->constants) cache_now->determinate.insert(t->coeffs.begin(), t->coeffs.end());
    return SeriesCoeffs{std::move(t->coeffs), t->valuation, h, std::nullopt};
  }
  const Ctx ctx{pool, s, h, order};
  auto r1 = series_by_valuation(ctx, g);
  if (!r1) return r1;
  if (clean(pool, *r1)) return r1;
  const std::optional<SeriesRefusal> saved = state().refusal;
  auto r2 = series_by_division(ctx, g);
  if (!r2) return std::unexpected(r2.error());
  if (*r2 && clean(pool, **r2)) {
    state().refusal = saved;
    return std::move(**r2);
  }
  // The two symbolic routes again on a rewritten form of g: a clean expansion, an error, or
  // nothing (both met an indeterminate form again).
  const auto retry = [&](ExprId form) -> std::optional<std::expected<SeriesCoeffs, SeriesError>> {
    auto by_valuation = series_by_valuation(ctx, form);
    if (!by_valuation) return by_valuation;
    if (clean(pool, *by_valuation)) {
      state().refusal = saved;
      return by_valuation;
    }
    auto by_division = series_by_division(ctx, form);
    if (!by_division) return std::unexpected(by_division.error());
    if (*by_division && clean(pool, **by_division)) {
      state().refusal = saved;
      return std::move(**by_division);
    }
    return std::nullopt;
  };
  const ExprId g2 = simplified(pool, g);
  if (g2 != g)
    if (auto r = retry(g2)) return std::move(*r);
  // Arguments that are rational functions of s, in lowest terms (exp((x + 1)/x) at ∞).
  if (const ExprId g3 = rational_arguments_in_lowest_terms(pool, g2, s); g3 != g2)
    if (auto r = retry(g3)) return std::move(*r);
  return r1;
}

namespace {

// The refusal of an indeterminate coefficient, unless a stop is in force: a coefficient test cut
// short by the budget or a cancellation answers "may be singular", and the stop is the reason.
void refuse_indeterminate(std::uint32_t index, std::uint32_t len) {
  const SeriesStop stop = stop_reason();
  if (stop.budget) state().refusal = SeriesRefusal::stopped(index, len, stop.budget);
  else state().refusal = SeriesRefusal::indeterminate(index, len);
}

}  // namespace

std::expected<ExprId, SeriesError> series(const ExprPool& pool, ExprId expr, ExprId var, ExprId point,
                                          std::uint32_t order) {
  const ExprId point_as_given = point;
  SeriesState& st = state();
  st.refusal.reset();
  const bool was_in_series = st.in_series;
  st.in_series = true;
  SeriesCeilingScope ceiling(node_count_plus(pool, kSeriesMaxNewNodes), memory_bytes_plus(pool, kSeriesMaxNewBytes));
  // The retries at higher orders resume the work of the first attempt.
  CacheScope cache(pool, CacheScope::Use::SeriesCall);
  struct Restore {
    bool was;
    ~Restore() {
      if (!was) state().in_series = false;
    }
  } restore{was_in_series};

  // A number that is not defined makes the expression defined nowhere, whatever the rest of it
  // is: it is looked for before anything is collected (Γ(0) − Γ(0) + sin x is no sin x).
  if (!was_in_series && order != 0) {
    if (auto bad = undefined_constant_as_written(pool, expr, var)) {
      st.refusal = SeriesRefusal::undefined(undefined_constant_text(pool, *bad));
      return std::unexpected(SeriesError::order());
    }
    if (!is_pos_infinity(point, pool) && !is_neg_infinity(point, pool)) {
      const ExprId read = constants_as_numbers(pool, point);
      if (read != point) point = simplified(pool, read);
    }
    // Or on a neighbourhood of the point only (Γ(−9 + atan x + atan(1/x) − π/2) about x = 1).
    if (auto bad = undefined_near_point(pool, expr, var, point)) {
      st.refusal = SeriesRefusal::undefined(undefined_constant_text(pool, *bad),
                                            fmt::format("{} = {}", fmt_expr(pool, var), fmt_expr(pool, point)));
      return std::unexpected(SeriesError::order());
    }
    // Or on one side of it, through the principal branch of its powers (x·log(√x·√(1/x) − 1)
    // about 0 is x·log 0 above it).
    if (const UndefinedSideHook side = g_undefined_side.load(); side && !is_pos_infinity(point, pool) &&
                                                                 !is_neg_infinity(point, pool)) {
      if (std::string why = side(expr, var, point, pool); !why.empty()) {
        st.refusal = SeriesRefusal::discontinuous(std::move(why));
        return std::unexpected(SeriesError::order());
      }
    }
    expr = constant_arguments_folded(pool, expr);
    // The closed constants of the expression and of the point are the numbers they are, as
    // limits, integrals and sums read them: 1/sin x about atan2(0, −1) is 1/sin x about π, and
    // sin(x − π/2)/(x − 2·asin(1)/2) has the removable point it would have written plainly. The
    // expansion is stated in powers of the variable less the point as given.
    expr = constants_as_numbers(pool, expr);
    if (is_cancelled() || !budget_tick()) {
      record_stop(stop_reason(), 0, order);
      if (!st.refusal) st.refusal = SeriesRefusal::stopped(0, order);
      return std::unexpected(SeriesError::order());
    }
  }
  // About ±∞ the expansion is in s = 1/var about 0, and holds for var → +∞ and var → −∞ alike:
  // the two sides of s = 0. The step functions and the branch cuts below are therefore settled
  // in s, a real symbol shown as "1/var", on both sides of 0, and the outcome is written back
  // in var (var = 1/s).
  const bool at_infinity = is_pos_infinity(point, pool) || is_neg_infinity(point, pool);
  const ExprId minus_one = expr_from_i64(pool, -1);
  ExprId local = expr;
  ExprId local_point = point;
  ExprId local_var = var;
  if (order != 0 && at_infinity) {
    local_var = pool.intern_symbol(fmt::format("1/{}", fmt_expr(pool, var)), Domain::Real, true);
    auto flipped = subs(pool, expr, SubsMap{{var, pow(pool, local_var, minus_one)}});
    if (!flipped) {
      record_stop(SeriesStop{flipped.error()}, 0, order);
      if (!st.refusal) st.refusal = SeriesRefusal::stopped(0, order);
      return std::unexpected(SeriesError::order());
    }
    local = *flipped;
    local_point = expr_from_i64(pool, 0);
  }
  const auto written_back = [&](ExprId e) -> std::optional<ExprId> {
    if (!at_infinity) return e;
    auto back = subs(pool, e, SubsMap{{local_var, pow(pool, var, minus_one)}});
    if (!back) {
      record_stop(SeriesStop{back.error()}, 0, order);
      if (!st.refusal) st.refusal = SeriesRefusal::stopped(0, order);
      return std::nullopt;
    }
    return *back;
  };

  // Step functions and piecewise expressions of the variable: each side of the point sees one
  // branch or one constant of each (floor(x) is −1 just below 0 and 0 just above). Where both
  // sides see the same, the expansion is of that expression, valid around the point (the point
  // itself excepted); where they differ the expression jumps, and no series holds on both sides.
  if (order != 0) {
    const SettleStepsHook settle_steps = g_settle_steps.load();
    const StepSettling settled = settle_steps ? settle_steps(local, local_var, local_point, pool) : StepSettling{};
    if (settled.kind == StepSettling::Kind::Stopped) {
      record_stop(stop_reason(), 0, order);
      if (!st.refusal) st.refusal = SeriesRefusal::stopped(0, order);
      return std::unexpected(SeriesError::order());
    }
    if (settled.kind == StepSettling::Kind::Unsettled) {
      st.refusal = SeriesRefusal::discontinuous(fmt::format(
          "the step functions or piecewise parts of the expression could not be settled on both sides of {} = {}: {}",
          fmt_expr(pool, local_var), fmt_expr(pool, local_point), settled.reason));
      return std::unexpected(SeriesError::order());
    }
    if (settled.kind == StepSettling::Kind::Settled) {
      const ExprId above = settled.above, below = settled.below;
      if (above != below) {
        st.refusal = SeriesRefusal::discontinuous(
            fmt::format("the expression is {} just above {} = {} and {} just below, and no one series holds on both sides",
                        fmt_expr(pool, above), fmt_expr(pool, local_var), fmt_expr(pool, local_point),
                        fmt_expr(pool, below)));
        return std::unexpected(SeriesError::order());
      }
      local = above;
    }
  }

  // A function whose argument reaches its branch cut at a finite point from the side its
  // principal branch is not continuous from takes another branch there: the expansion is of
  // that branch, when both sides see the same one (valid around the point, the point itself
  // excepted); when the two sides see different branches the expression jumps at the point and
  // no series holds on both sides.
  if (order != 0 && has_branch_cut_function(pool, local, local_var)) {
    const std::function<bool()> stop = [&] { return stop_now(pool); };
    CutSideOutcome sides[2] = {cut_side_rewrite(pool, local, local_var, local_point, 1, stop, true),
                               cut_side_rewrite(pool, local, local_var, local_point, -1, stop, true)};
    for (const CutSideOutcome& o : sides) {
      if (std::holds_alternative<CutSideStopped>(o)) {
        record_stop(stop_reason(), 0, order);
        return std::unexpected(SeriesError::order());
      }
      if (const auto* refused = std::get_if<CutSideRefusal>(&o)) {
        st.refusal = SeriesRefusal::discontinuous(refused->reason);
        return std::unexpected(SeriesError::order());
      }
    }
    const auto& above = std::get<CutSideRewrite>(sides[0]);
    const auto& below = std::get<CutSideRewrite>(sides[1]);
    if (above.changed || below.changed) {
      if (above.expr != below.expr || !above.analytic) {
        st.refusal = SeriesRefusal::discontinuous(
            fmt::format("the expression jumps at {} = {}: {}, where its principal branch is not continuous, but not "
                        "from the other side",
                        fmt_expr(pool, local_var), fmt_expr(pool, local_point),
                        above.note.empty() ? below.note : above.note));
        return std::unexpected(SeriesError::order());
      }
      local = above.expr;
    }
  }
  if (local != expr && at_infinity) {
    const std::optional<ExprId> back = written_back(local);
    if (!back) return std::unexpected(SeriesError::order());
    expr = *back;
  } else if (!at_infinity) {
    expr = local;
  }

  std::uint32_t asked = order;
  auto r = series_expand(pool, expr, var, point, order);
  if (!r) return std::unexpected(r.error());
  if (st.refusal) return std::unexpected(SeriesError::order());
  for (int retry = 0; r->valuation < 0 &&
                      static_cast<std::int64_t>(r->coeffs.size()) + r->valuation < static_cast<std::int64_t>(order);
       ++retry) {
    const std::int64_t next = static_cast<std::int64_t>(order) - r->valuation;
    if (retry == 3 || next > std::numeric_limits<std::uint32_t>::max()) {
      st.refusal = SeriesRefusal::stopped(static_cast<std::uint32_t>(r->coeffs.size()), order);
      return std::unexpected(SeriesError::order());
    }
    asked = static_cast<std::uint32_t>(next);
    r = series_expand(pool, expr, var, point, asked);
    if (!r) return std::unexpected(r.error());
    if (st.refusal) return std::unexpected(SeriesError::order());
  }
  const auto len = static_cast<std::uint32_t>(r->coeffs.size());
  // A coefficient with parameters (or complex) that divides by a quantity vanishing at generic
  // points divides by 0 in disguise (log(a/2) − log(1/2) − log a), or applies a function on its
  // singular set for every value of the parameters: no enclosure shows it. The first coefficient
  // that is no number, of either kind, is the one named.
  const std::optional<std::size_t> indeterminate = first_indeterminate(pool, r->coeffs);
  const std::uint32_t checked = indeterminate ? static_cast<std::uint32_t>(*indeterminate) : len;
  const DoubtfulDivisorHook doubtful = g_doubtful_divisor.load();
  for (std::uint32_t i = 0; doubtful && i < checked; ++i)
    if (doubtful(r->coeffs[i], pool)) {
      refuse_indeterminate(i, len);
      return std::unexpected(SeriesError::order());
    }
  if (indeterminate) {
    refuse_indeterminate(static_cast<std::uint32_t>(*indeterminate), len);
    return std::unexpected(SeriesError::order());
  }
  // The Taylor coefficients stand for f = Σ c_k·h^k + O(h^n) only when f is smooth enough at the
  // point: at a branch point such as sqrt(x) or x^(7/3) at 0 the first coefficients are finite
  // (here 0) while a later derivative is infinite, and f − Σ c_k·h^k is not O(h^n). Taylor's
  // theorem needs the n-th derivative, so the coefficient after the last one kept must be a
  // number too; the work of the expansion above is reused.
  if (asked < std::numeric_limits<std::uint32_t>::max()) {
    auto probe = series_expand(pool, expr, var, point, asked + 1);
    if (!probe) return std::unexpected(probe.error());
    if (st.refusal) return std::unexpected(SeriesError::order());
    if (auto bad = first_indeterminate(pool, probe->coeffs)) {
      refuse_indeterminate(static_cast<std::uint32_t>(*bad), static_cast<std::uint32_t>(probe->coeffs.size()));
      return std::unexpected(SeriesError::order());
    }
  }
  if (is_pos_infinity(point, pool) || is_neg_infinity(point, pool))
    return build_series_sum(pool, r->coeffs, r->valuation, var, -1, order);
  const ExprId h = point == point_as_given ? r->h : series_offset(pool, var, point_as_given);
  return build_series_expr(pool, r->coeffs, r->valuation, h, order);
}

}  // namespace talvoro
