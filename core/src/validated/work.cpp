/*
 * Keeps, per thread, the state of the current validated call: how deep calls are nested, how much
 * work was counted, whether a stop is latched, and which range enclosures are remembered. The
 * outermost ValidatedCall resets the count and the latch; counted work then reaches a checkpoint,
 * which may latch a stop that later queries and stores on that thread observe. The range memo is
 * created on the first store and freed when the outermost call ends, which is also when a latched
 * stop is parked as the pending budget error.
 */
#include "validated/work.hpp"

#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "budget/cancel.hpp"
#include "kernel/number.hpp"

namespace talvoro {

namespace {

struct StoredSide {
  ExprId var;
  BigFloat lo, hi;
};

// The pool address is part of the key, so equal expression ids from different pools stay apart.
// Sides are matched position by position: the same sides in another order form a different key.
struct RangeMemoKey {
  const void* pool;
  ExprId expr;
  std::uint64_t order;
  std::uint32_t prec;
  std::vector<StoredSide> box;
};

// Looked up with the caller's sides, stored with copies of them.
struct RangeProbe {
  const void* pool;
  ExprId expr;
  std::uint64_t order;
  std::uint32_t prec;
  std::span<const RangeSide> box;
};

// Ends are hashed after rounding to double, so an end held at two precisions hashes alike when its
// value is the same. Distinct ends that round to one double merely collide; RangeMemoEq separates
// them by their full values.
std::size_t side_hash(std::size_t h, ExprId var, mpfr_srcptr lo, mpfr_srcptr hi) {
  return absl::HashOf(h, var, mpfr_get_d(lo, MPFR_RNDN), mpfr_get_d(hi, MPFR_RNDN));
}

// Both overloads must mix the same fields in the same order, otherwise a probe would miss the
// stored key it equals.
struct RangeMemoHash {
  using is_transparent = void;
  std::size_t operator()(const RangeMemoKey& k) const {
    std::size_t h = absl::HashOf(k.pool, k.expr, k.order, k.prec);
    for (const StoredSide& s : k.box) h = side_hash(h, s.var, s.lo.get(), s.hi.get());
    return h;
  }
  std::size_t operator()(const RangeProbe& k) const {
    std::size_t h = absl::HashOf(k.pool, k.expr, k.order, k.prec);
    for (const RangeSide& s : k.box) h = side_hash(h, s.var, s.lo, s.hi);
    return h;
  }
};

struct RangeMemoEq {
  using is_transparent = void;
  static bool same(ExprId v1, mpfr_srcptr l1, mpfr_srcptr h1, ExprId v2, mpfr_srcptr l2, mpfr_srcptr h2) {
    return v1 == v2 && mpfr_equal_p(l1, l2) && mpfr_equal_p(h1, h2);
  }
  bool operator()(const RangeMemoKey& a, const RangeMemoKey& b) const {
    if (a.pool != b.pool || a.expr != b.expr || a.order != b.order || a.prec != b.prec || a.box.size() != b.box.size()) return false;
    for (std::size_t i = 0; i < a.box.size(); ++i)
      if (!same(a.box[i].var, a.box[i].lo.get(), a.box[i].hi.get(), b.box[i].var, b.box[i].lo.get(), b.box[i].hi.get()))
        return false;
    return true;
  }
  bool operator()(const RangeMemoKey& a, const RangeProbe& b) const {
    if (a.pool != b.pool || a.expr != b.expr || a.order != b.order || a.prec != b.prec || a.box.size() != b.box.size()) return false;
    for (std::size_t i = 0; i < a.box.size(); ++i)
      if (!same(a.box[i].var, a.box[i].lo.get(), a.box[i].hi.get(), b.box[i].var, b.box[i].lo, b.box[i].hi))
        return false;
    return true;
  }
  bool operator()(const RangeProbe& a, const RangeMemoKey& b) const { return (*this)(b, a); }
};

using RangeMemo = absl::flat_hash_map<RangeMemoKey, RangeResult, RangeMemoHash, RangeMemoEq>;

// More than this many bytes (roughly counted) of remembered enclosures in one call start the
// memo afresh: it only saves work.
constexpr std::size_t kRangeMemoBytes = std::size_t{64} << 20;

struct WorkState {
  int depth = 0;
  std::uint64_t units = 0;
  bool cancel_armed = false;  // the flag was clear at the start of the call, or seen clear since
  // Fixed for the whole call, unlike cancel_armed, which a checkpoint can still set.
  bool raised_at_start = false;
  std::optional<bool> began_raised;  // the flag as the caller saw it, for the next call to open
  std::optional<BudgetError> stop;
  std::unique_ptr<RangeMemo> ranges;
  std::size_t range_bytes = 0;
};

thread_local WorkState tls_work;

// A raised flag stops the call only once armed; an unarmed one falls through to the budget and
// memory checks, so those still apply.
void checkpoint(WorkState& w) noexcept {
  if (is_cancelled()) {
    if (w.cancel_armed) {
      w.stop = BudgetError(BudgetTimeError::Cancelled{});
      return;
    }
  } else {
    w.cancel_armed = true;
  }
  // A tick refuses by throwing when the address space ran out; this checkpoint reports stops
  // through the work state alone.
  try {
    if (auto t = budget_tick(); !t) {
      w.stop = BudgetError(t.error());
      return;
    }
  } catch (const BudgetRefusal& refusal) {
    w.stop = refusal.error();
    return;
  }
  if (auto m = check_memory(); !m) w.stop = m.error();
}

}  // namespace

ValidatedCall::ValidatedCall() noexcept {
  WorkState& w = tls_work;
  if (w.depth++ == 0) {
    w.units = 0;
    w.stop.reset();
    const bool raised = is_cancelled();
    // A flag the caller saw clear but that is raised by now counts as raised during the call:
    // raised_at_start becomes false, cancel_armed true, and the first checkpoint stops the call if
    // the flag is still up.
    w.raised_at_start = w.began_raised ? *w.began_raised && raised : raised;
    w.began_raised.reset();
    w.cancel_armed = !w.raised_at_start;
  }
}

ValidatedCall::ValidatedCall(OwnPool) noexcept : ValidatedCall() {
  own_pool_ = true;
  // The enclosing memo is parked here as a raw pointer, owned by this object until its destructor
  // puts it back. range_bytes keeps its old value; the first store resets it when it creates the
  // new memo.
  saved_ranges_ = tls_work.ranges.release();
  saved_bytes_ = tls_work.range_bytes;
}

ValidatedCall::~ValidatedCall() {
  WorkState& w = tls_work;
  if (own_pool_) {
    // Frees the inner memo and restores the outer one. This must precede the depth check below, so
    // that an outermost call still frees whatever is restored.
    w.ranges.reset(static_cast<RangeMemo*>(saved_ranges_));
    w.range_bytes = saved_bytes_;
  }
  if (--w.depth == 0) {
    w.ranges.reset();
    if (w.stop) pending_budget_error_slot() = *w.stop;
  }
}

std::optional<ValidatedError> ValidatedCall::stop_error() const {
  const WorkState& w = tls_work;
  if (!w.stop) return std::nullopt;
  return ValidatedError::stopped(*w.stop);
}

bool work_units(std::uint64_t units) noexcept {
  WorkState& w = tls_work;
  if (w.depth == 0) return true;
  if (w.stop) return false;
  w.units += units;
  if (w.units >= kWorkInterval) {
    // The excess is dropped, not carried over: with 4000 units counted, adding 10000 gives 14000,
    // runs one checkpoint and restarts from 0.
    w.units = 0;
    checkpoint(w);
  }
  return !w.stop;
}

void validated_call_began_with(bool flag_was_raised) noexcept { tls_work.began_raised = flag_was_raised; }

bool validated_cancelled_at_start() noexcept {
  const WorkState& w = tls_work;
  return w.depth == 0 ? is_cancelled() : w.raised_at_start;
}

bool work_stopped() noexcept {
  const WorkState& w = tls_work;
  return w.depth != 0 && w.stop.has_value();
}

ValidatedError work_stop_error() {
  const WorkState& w = tls_work;
  return w.stop ? ValidatedError::stopped(*w.stop) : ValidatedError::stopped(BudgetError(BudgetTimeError::Cancelled{}));
}

// The pointer refers into a flat hash map, so a later store (which may rehash or clear it) or the
// end of the call invalidates it; copy the result before either.
const RangeResult* range_memo_find(const void* pool, ExprId expr, std::uint64_t order, std::uint32_t prec,
                                   std::span<const RangeSide> box) {
  const WorkState& w = tls_work;
  if (w.depth == 0 || !w.ranges) return nullptr;
  auto it = w.ranges->find(RangeProbe{pool, expr, order, prec, box});
  return it == w.ranges->end() ? nullptr : &it->second;
}

void range_memo_store(const void* pool, ExprId expr, std::uint64_t order, std::uint32_t prec,
                      std::span<const RangeSide> box, const RangeResult& result) {
  WorkState& w = tls_work;
  if (w.depth == 0 || w.stop) return;
  if (!result && result.error().kind() == ValidatedError::Kind::Stopped) return;
  // two numbers per side and two for the ball, at about prec bits each, and the entry itself
  const std::size_t entry = (2 * box.size() + 2) * (prec / 8 + 48) + 64;
  if (!w.ranges) {
    w.ranges = std::make_unique<RangeMemo>();
    w.range_bytes = 0;
  }
  if (w.range_bytes + entry > kRangeMemoBytes) {
    w.ranges->clear();
    w.range_bytes = 0;
  }
  w.range_bytes += entry;
  RangeMemoKey key{pool, expr, order, prec, {}};
  key.box.reserve(box.size());
  for (const RangeSide& s : box) {
    // Each copy takes its source's own precision, so mpfr_set is exact and the stored key still
    // equals the caller's sides.
    BigFloat lo(static_cast<std::uint32_t>(mpfr_get_prec(s.lo))), hi(static_cast<std::uint32_t>(mpfr_get_prec(s.hi)));
    mpfr_set(lo.get(), s.lo, MPFR_RNDN);
    mpfr_set(hi.get(), s.hi, MPFR_RNDN);
    key.box.push_back(StoredSide{s.var, std::move(lo), std::move(hi)});
  }
  w.ranges->insert_or_assign(std::move(key), result);
}

}  // namespace talvoro
