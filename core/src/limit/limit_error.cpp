#include "limit/limit_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "assume/structural.hpp"
#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/construct.hpp"
#include "kernel/display.hpp"
#include "kernel/error.hpp"
#include "kernel/fatal.hpp"
#include "kernel/helpers.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "limit/sign.hpp"
#include "series/side_of_cut.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

static_assert(StructuredError<LimitError>);
static_assert(StructuredError<LimitBlocker>);

std::string LimitError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Series>) return v.error.message();
        else if constexpr (std::is_same_v<V, Diff>) return diff_error_display(v.error);
        else if constexpr (std::is_same_v<V, TwoSidedPole>) {
          std::string text = "two-sided limit undefined at this pole; pass direction Plus or Minus";
          if (!v.reason.empty()) text += ": " + v.reason;
          return text;
        }
        else if constexpr (std::is_same_v<V, RefinementDepth>) return "limit refinement depth exceeded";
        else if (v.reason.empty()) return "limit could not be computed with current rules";
        else return "limit could not be computed with current rules: " + v.reason;
      },
      v_);
}

const std::string& LimitError::reason() const noexcept {
  static const std::string kNone;
  if (const auto* p = std::get_if<TwoSidedPole>(&v_)) return p->reason;
  if (const auto* n = std::get_if<NotComputable>(&v_)) return n->reason;
  return kNone;
}

std::string_view LimitError::code() const noexcept {
  switch (v_.index()) {
    case 0: return "E-LIMIT-001";
    case 1: return "E-LIMIT-002";
    case 2: return "E-LIMIT-003";
    case 3: return "E-LIMIT-004";
    default: return "E-LIMIT-005";
  }
}

std::optional<std::string_view> LimitError::remediation() const noexcept {
  switch (v_.index()) {
    case 0: return "increase truncation order indirectly by simplifying the expression, or rewrite using standard limits";
    case 1: return "ensure primitives have differentiation rules, or simplify before taking the limit";
    case 2: return "pass dir=\"+\" (from above) or dir=\"-\" (from below) for the one-sided limit";
    case 3: return "try manual algebra (quotient form, cancellations) or split into simpler sub-expressions";
    default:
      return "limit could not be computed \u2014 try manual algebra, or the expression may involve oscillation or "
             "non-comparable growth not yet handled";
  }
}

std::string LimitBlocker::message() const {
  return fmt::format(
      "the sign of `{0}` is unknown, and the limit depends on it (the sign of `{1}` decides it); assume `{0} > 0` or "
      "`{0} < 0`",
      param, decider);
}

std::optional<std::string_view> LimitBlocker::remediation() const noexcept {
  return "state the sign of the parameter \u2014 `Assumptions.refine(pool.gt(k, pool.integer(0)))`, or declare it "
         "with `Domain.Positive` \u2014 and retry inside `talvoro.context(assumptions=\u2026)`";
}

// ---------------------------------------------------------------- the blocker cell

namespace {

// A single-owner cell: borrowed only for the duration of one blocker operation.
struct BlockerCell {
  std::optional<LimitBlocker> value;
  bool borrowed = false;
};

BlockerCell& blocker_cell() {
  thread_local BlockerCell cell;
  return cell;
}

class BlockerBorrow {
 public:
  BlockerBorrow() : cell_(blocker_cell()) {
    if (cell_.borrowed) fatal("limit blocker: the cell is already borrowed");
    cell_.borrowed = true;
  }
  ~BlockerBorrow() { cell_.borrowed = false; }
  std::optional<LimitBlocker>& operator*() { return cell_.value; }

 private:
  BlockerCell& cell_;
};

bool is_infinity_symbol(const ExprPool& pool, ExprId e) { return is_infinity_named(pool, e); }

// A symbol that is no parameter of unknown sign: one declared positive, π (the Real symbol
// "pi") and the imaginary unit (the Complex symbol "I"), whose "sign" no assumption can state.
bool has_known_sign(const ExprPool& pool, ExprId s) {
  const Domain d = pool.symbol_domain(s);
  if (d == Domain::Positive) return true;
  const std::string_view name = pool.symbol_name(s);
  return (name == "pi" && d == Domain::Real) || (name == "I" && d == Domain::Complex);
}

// Whether e holds a symbol other than `var` and "∞" (of known sign or not).
bool has_parameter(const ExprPool& pool, ExprId e, ExprId var) {
  IdList symbols;
  collect_free_symbols(pool, e, symbols);
  return std::any_of(symbols.begin(), symbols.end(),
                     [&](ExprId s) { return s != var && !is_infinity_symbol(pool, s); });
}

// The symbols of e of unknown sign other than `var` and "∞", each once, in the order of a
// depth-first, left-to-right walk through Add and Mul (stored order), Pow (base, then exponent)
// and Func (arguments); other node kinds are not entered.
IdList free_parameters_in_order(const ExprPool& pool, ExprId e, ExprId var) {
  IdList out;
  preorder_walk(pool, e, [&](ExprId id) {
    if (id == var) return WalkStep::Skip;
    if (pool.kind(id) == NodeKind::Symbol && !is_infinity_symbol(pool, id) && !has_known_sign(pool, id))
      out.push_back(id);
    return WalkStep::Enter;
  });
  return out;
}

// Whether e, not real by its structure, splits into real and imaginary parts (every symbol but
// the imaginary unit real) with an imaginary part that is not 0 at generic points.
bool imaginary_part_present(const ExprPool& pool, ExprId e) {
  if (structurally_real(pool, e, 24)) return false;
  const auto parts = constant_real_imaginary(pool, e);
  return parts && zero_evidence(parts->second, pool) == ZeroEvidence::NonZero;
}

bool is_odd_power_of(const ExprPool& pool, ExprId f, ExprId p) {
  if (f == p) return true;
  if (pool.kind(f) != NodeKind::Pow || pool.pow_base(f) != p || pool.kind(pool.pow_exp(f)) != NodeKind::Integer)
    return false;
  const IntRef n = pool.integer(pool.pow_exp(f));
  return n.is_small() ? n.small_value() % 2 != 0 : mpz_odd_p(n.mpz());
}

// Whether the sign of the parameter p bears on the sign of the decider: p (to an odd power) is a
// factor of it, or stating p > 0 or p < 0 decides it. Otherwise assuming a sign of p would not
// help (cos(p) − 1/2, p² − 2), and the quantity to state is the decider itself.
bool parameter_sign_decides(const ExprPool& pool, ExprId decider, ExprId p) {
  const auto factors = pool.kind(decider) == NodeKind::Mul ? IdList(pool.args(decider).begin(), pool.args(decider).end())
                                                           : IdList{decider};
  for (ExprId f : factors)
    if (is_odd_power_of(pool, f, p)) return true;
  const ExprId probe = pool.intern_symbol("__lt_sign_probe", Domain::Positive, true);
  for (ExprId v : {probe, mul(pool, {expr_from_i64(pool, -1), probe})}) {
    SubsMap m;
    m.emplace(p, v);
    const auto r = subs(pool, decider, m);
    if (r && sign_under_assumptions(simplify(*r, pool).value, pool)) return true;
  }
  return false;
}

}  // namespace

void clear_limit_blocker() {
  BlockerBorrow b;
  (*b).reset();
}

void note_limit_blocker(const ExprPool& pool, ExprId decider, ExprId var) {
  {
    BlockerBorrow b;
    if (*b) return;
  }
  // A decider that is not real has no sign, and no assumption on the sign of a parameter decides
  // the limit: one that holds the imaginary unit, or one whose imaginary part is not the zero
  // function (a·(−1)^(−1/2) = −i·a, which a substitution x = −t² makes of a/√x below 0: real
  // only at a = 0, where it is 0).
  if (occurs_in(pool, decider, imaginary_unit(pool)) || imaginary_part_present(pool, decider)) return;
  // A decider that is 0 (proved, or numerically at every sample point without a proof) has no
  // sign that an assumption could state: the refusal says that it may be 0 in disguise instead.
  if (const ZeroEvidence z = zero_evidence(decider, pool); z == ZeroEvidence::Zero || z == ZeroEvidence::Vanishing)
    return;
  std::optional<std::string> param;
  std::string text = fmt_expr(pool, decider);
  // The first parameter whose sign bears on the decider's is named. When every parameter of the
  // decider has a known sign (τ − 1 with τ positive), or none of their signs would decide
  // (cos(x) − 1/2), the sign that is unknown is the decider's own, and it is the one to state.
  const IdList params = free_parameters_in_order(pool, decider, var);
  // Each test substitutes and simplifies: the first few parameters are tried, and a stop ends
  // the search (the decider is then named).
  constexpr std::size_t kParametersTried = 8;
  for (std::size_t i = 0; i < params.size() && i < kParametersTried; ++i) {
    if (limit_checkpoint(pool)) break;
    const ExprId p = params[i];
    if (parameter_sign_decides(pool, decider, p)) {
      param = std::string(pool.symbol_name(p));
      break;
    }
  }
  if (!param && (!params.empty() || has_parameter(pool, decider, var))) param = text;
  if (!param) return;
  BlockerBorrow b;
  if (!*b) *b = LimitBlocker{std::move(*param), std::move(text)};
}

std::optional<LimitBlocker> limit_blocker_snapshot() {
  BlockerBorrow b;
  return *b;
}

void restore_limit_blocker(const LimitBlocker& blocker) {
  BlockerBorrow b;
  if (!*b) *b = blocker;
}

std::optional<std::string> first_free_parameter(const ExprPool& pool, ExprId e, ExprId var) {
  const IdList params = free_parameters_in_order(pool, e, var);
  if (params.empty()) return std::nullopt;
  return std::string(pool.symbol_name(params.front()));
}

bool is_limit_pos_infinity(const ExprPool& pool, ExprId e) { return is_infinity_symbol(pool, e); }

bool is_limit_neg_infinity(const ExprPool& pool, ExprId e) {
  if (pool.kind(e) != NodeKind::Mul) return false;
  const auto args = pool.args(e);
  if (args.size() != 2) return false;
  const ExprId minus_one = expr_from_i64(pool, -1);
  return (args[0] == minus_one && is_infinity_symbol(pool, args[1])) ||
         (args[1] == minus_one && is_infinity_symbol(pool, args[0]));
}

ExprId signed_infinity(const ExprPool& pool, int sign) {
  const ExprId inf = pos_infinity(pool);
  return sign < 0 ? mul(pool, {expr_from_i64(pool, -1), inf}) : inf;
}

// ---------------------------------------------------------------- the run state

namespace {

struct RunState {
  std::optional<std::uint64_t> active;
  std::uint64_t start_bytes = 0;
  std::optional<BudgetError> budget_error;
};

RunState& run_state() {
  thread_local RunState s;
  return s;
}

}  // namespace

std::optional<std::uint64_t>& active_limit_slot() noexcept { return run_state().active; }
std::uint64_t& limit_start_bytes() noexcept { return run_state().start_bytes; }
std::optional<BudgetError>& limit_pending_budget_error() noexcept { return run_state().budget_error; }

bool limit_growth_exceeded(const ExprPool& pool) noexcept {
  const auto& start = run_state().active;
  if (!start) return false;
  // The nodes a limit makes are memory it holds: the pools report their bytes to the budget,
  // and passing max_bytes parks the memory error.
  if (auto mem = check_frame_memory(); !mem) {
    if (!run_state().budget_error) run_state().budget_error = mem.error();
    return true;
  }
  const std::uint64_t now = work_nodes(pool);
  if (now > *start && now - *start > kLimitGrowthCap) return true;
  const std::uint64_t bytes = work_bytes(pool);
  const std::uint64_t start_bytes = run_state().start_bytes;
  return bytes > start_bytes && bytes - start_bytes > kLimitGrowthBytes;
}

std::optional<LimitError> limit_checkpoint(const ExprPool& pool) {
  if (is_cancelled()) {
    run_state().budget_error = BudgetError(BudgetError::Cancelled{});
    return LimitError::refinement_depth();
  }
  if (auto t = budget_tick(); !t) {
    run_state().budget_error = BudgetError(t.error());
    return LimitError::refinement_depth();
  }
  if (limit_growth_exceeded(pool)) return LimitError::refinement_depth();
  return std::nullopt;
}

}  // namespace talvoro
