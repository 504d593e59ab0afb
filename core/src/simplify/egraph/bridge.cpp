// The driver of simplification by equality saturation: the fallbacks, the program texts, the
// per-thread cache of prepared engines and the clean-up.
#include "simplify/egraph/bridge.hpp"

#include <atomic>

#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>
#include <fmt/format.h>

#include "budget/budget.hpp"
#include "budget/cancel.hpp"
#include "kernel/expr_predicates.hpp"
#include "kernel/pool.hpp"
#include "lib.hpp"
#include "simplify/cleanup.hpp"
#include "simplify/egraph/internal.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

namespace {

// Shared by all threads. While it is null, bridge_divides_by_zero relies on quick_zero_class
// alone.
std::atomic<EgraphZeroProof> bridge_zero_hook{nullptr};

// ---- program texts

constexpr std::string_view kBridgeDatatype =
    "(datatype Expr\n"
    "  (Num i64)\n"
    "  (Var String)\n"
    "  (Add Expr Expr)\n"
    "  (Mul Expr Expr)\n"
    "  (Pow Expr Expr)\n"
    "  (Sin Expr)\n"
    "  (Cos Expr)\n"
    "  (Exp Expr)\n"
    "  (Log Expr)\n"
    "  (Sqrt Expr)\n"
    "  (Fn String Expr))\n";

// The rewrite of x·x^(−1) to 1 does not look at x; egraph_simplify first turns away inputs where a
// base under a negative exponent is found to be 0. The text ends by declaring the explore ruleset,
// because the trigonometric rules appended after it name that ruleset.
constexpr std::string_view kBridgePhasedShrink =
    "\n"
    "; ── shrink ruleset: identity / absorption / cancellation ─────────────────────\n"
    "(ruleset shrink)\n"
    "(rewrite (Add ?x (Num 0)) ?x :ruleset shrink)\n"
    "(rewrite (Add (Num 0) ?x) ?x :ruleset shrink)\n"
    "(rewrite (Mul ?x (Num 1)) ?x :ruleset shrink)\n"
    "(rewrite (Mul (Num 1) ?x) ?x :ruleset shrink)\n"
    "(rewrite (Mul ?x (Num 0)) (Num 0) :ruleset shrink)\n"
    "(rewrite (Mul (Num 0) ?x) (Num 0) :ruleset shrink)\n"
    "(rewrite (Pow ?x (Num 1)) ?x :ruleset shrink)\n"
    "(rewrite (Pow ?x (Num 0)) (Num 1) :ruleset shrink)\n"
    "(rewrite (Add ?x (Mul (Num -1) ?x)) (Num 0) :ruleset shrink)\n"
    "(rewrite (Add (Mul (Num -1) ?x) ?x) (Num 0) :ruleset shrink)\n"
    "(rewrite (Mul ?x (Pow ?x (Num -1))) (Num 1) :ruleset shrink)\n"
    "(rewrite (Mul (Pow ?x (Num -1)) ?x) (Num 1) :ruleset shrink)\n"
    "\n"
    "; ── explore ruleset: trig and log/exp identities (default: both enabled) ──────\n"
    "(ruleset explore)\n";

// The same rules as in the phased text, split by the root symbol of their left side. It ends by
// declaring explore-trig, which the schedule may run.
constexpr std::string_view kBridgeDisjointShrink =
    "\n"
    "; ── match-disjoint shrink groups (distinct LHS root symbols) ────────────────\n"
    "(ruleset shrink-add)\n"
    "(rewrite (Add ?x (Num 0)) ?x :ruleset shrink-add)\n"
    "(rewrite (Add (Num 0) ?x) ?x :ruleset shrink-add)\n"
    "(rewrite (Add ?x (Mul (Num -1) ?x)) (Num 0) :ruleset shrink-add)\n"
    "(rewrite (Add (Mul (Num -1) ?x) ?x) (Num 0) :ruleset shrink-add)\n"
    "\n"
    "(ruleset shrink-mul)\n"
    "(rewrite (Mul ?x (Num 1)) ?x :ruleset shrink-mul)\n"
    "(rewrite (Mul (Num 1) ?x) ?x :ruleset shrink-mul)\n"
    "(rewrite (Mul ?x (Num 0)) (Num 0) :ruleset shrink-mul)\n"
    "(rewrite (Mul (Num 0) ?x) (Num 0) :ruleset shrink-mul)\n"
    "(rewrite (Mul ?x (Pow ?x (Num -1))) (Num 1) :ruleset shrink-mul)\n"
    "(rewrite (Mul (Pow ?x (Num -1)) ?x) (Num 1) :ruleset shrink-mul)\n"
    "\n"
    "(ruleset shrink-pow)\n"
    "(rewrite (Pow ?x (Num 1)) ?x :ruleset shrink-pow)\n"
    "(rewrite (Pow ?x (Num 0)) (Num 1) :ruleset shrink-pow)\n"
    "\n"
    "(ruleset explore-trig)\n";

// Only sums and products of two numbers fold here. With exclusive or, 2^3 would come out as 1
// instead of 8, so fold_numeric_powers_memo handles powers afterwards.
constexpr std::string_view kBridgeConstFold =
    "\n"
    "; ── constant folding ──────────────────────────────────────────────────────────\n"
    "(ruleset const-fold)\n"
    "(rule ((= e (Add (Num ?a) (Num ?b))))\n"
    "      ((union e (Num (+ ?a ?b))))\n"
    "      :ruleset const-fold)\n"
    "(rule ((= e (Mul (Num ?a) (Num ?b))))\n"
    "      ((union e (Num (* ?a ?b))))\n"
    "      :ruleset const-fold)\n"
    "; integer powers are folded after extraction by the host: the engine's i64 ^ is exclusive or\n"
    "\n"
    "; ── phased schedule ───────────────────────────────────────────────────────────\n";

// Patterns match by shape and no commutativity rule is loaded, so both orders of the sum are
// written out, each for squares given as s·s and as s^2. The text has no final newline; the caller
// adds it.
std::string bridge_trig_block(std::string_view ruleset) {
  return fmt::format(
      "(rewrite (Add (Mul (Sin ?x) (Sin ?x)) (Mul (Cos ?x) (Cos ?x))) (Num 1) :ruleset {0})\n"
      "(rewrite (Add (Mul (Cos ?x) (Cos ?x)) (Mul (Sin ?x) (Sin ?x))) (Num 1) :ruleset {0})\n"
      "(rewrite (Add (Pow (Sin ?x) (Num 2)) (Pow (Cos ?x) (Num 2))) (Num 1) :ruleset {0})\n"
      "(rewrite (Add (Pow (Cos ?x) (Num 2)) (Pow (Sin ?x) (Num 2))) (Num 1) :ruleset {0})",
      ruleset);
}

struct BridgeCounts {
  std::uint64_t shrink, explore, fold;
};

// iter_limit caps each phase separately, not their total: counts of 5, 2 and 3 under a limit of 3
// become 3, 2 and 3.
BridgeCounts bridge_counts(const EgraphConfig& c) {
  BridgeCounts n{c.shrink_iters, c.explore_iters, c.const_fold_iters};
  if (c.iter_limit) {
    n.shrink = std::min(n.shrink, *c.iter_limit);
    n.explore = std::min(n.explore, *c.iter_limit);
    n.fold = std::min(n.fold, *c.iter_limit);
  }
  return n;
}

// ---- the engine cache

struct BridgeCache {
  absl::flat_hash_map<std::string, egraph::EGraph> engines;
  std::uint64_t preamble_runs = 0;
};

// One cache per thread, so it needs no lock, but each thread runs a preamble for itself.
BridgeCache& bridge_cache() {
  thread_local BridgeCache cache;
  return cache;
}

constexpr std::size_t kBridgeCacheLimit = 16;

// Returns a copy, so that the caller's bindings and rewrites are not added to the cached engine. A
// preamble that fails is not stored and is run again on the next request.
std::optional<egraph::EGraph> bridge_prepared_engine(std::string_view preamble) {
  BridgeCache& cache = bridge_cache();
  if (auto it = cache.engines.find(absl::string_view(preamble.data(), preamble.size())); it != cache.engines.end())
    return it->second;
  egraph::EGraph engine = egraph::new_egraph();
  ++cache.preamble_runs;
  if (!egraph::run_program_text(engine, std::nullopt, preamble)) return std::nullopt;
  if (engine.messages) engine.messages->clear();
  // A full cache is emptied as a whole, so the seventeenth distinct preamble leaves only itself
  // behind.
  if (cache.engines.size() >= kBridgeCacheLimit) cache.engines.clear();
  cache.engines.insert_or_assign(std::string(preamble), engine);
  return engine;
}

// The engine's checkpoints poll cancellation and tick the thread's budget; a stop ends the
// engine's command like any engine failure.
class BridgeStop : public egraph::EngineStop {
 public:
  BridgeStop() : egraph::EngineStop("stopped by the budget or by cancellation") {}
};

void bridge_checkpoint() {
  if (is_cancelled()) throw BridgeStop();
  if (!budget_tick()) throw BridgeStop();
}

// Restores the hook it found, so scopes may nest and the hook is put back when an exception leaves
// the scope. Copying is disabled because a copy would restore it a second time.
class BridgeHookScope {
 public:
  BridgeHookScope() : previous_(egraph::set_checkpoint_hook(&bridge_checkpoint)) {}
  ~BridgeHookScope() { egraph::set_checkpoint_hook(previous_); }
  BridgeHookScope(const BridgeHookScope&) = delete;
  BridgeHookScope& operator=(const BridgeHookScope&) = delete;

 private:
  egraph::CheckpointHook previous_;
};

// Steps 6 to 16 of the driver: the candidate read back from the engine, or the input.
ExprId bridge_run_engine(ExprId expr, const ExprPool& pool, const EgraphConfig& config) {
  BridgeHookScope hook;
  try {
    // A stop at the first checkpoint when the call starts cancelled or with a spent budget.
    egraph::checkpoint_now();
    // Must outlive the run: its reverse_names are needed to turn the extracted term back into an
    // expression.
    EgraphEncoderContext ctx(pool);
    std::string bindings, text;
    // Shared subterms are bound to names, since writing the expression as a plain tree repeats
    // them and can grow exponentially with depth.
    if (egraph_has_shared_subterm(pool, expr)) {
      absl::flat_hash_map<ExprId, std::string> bound;
      egraph_encode_shared(ctx, expr, text, bound, bindings);
    } else {
      egraph_encode_tree(ctx, expr, text);
    }
    const std::string preamble = egraph_preamble_text(config);
    std::optional<egraph::EGraph> engine = bridge_prepared_engine(preamble);
    if (!engine) return expr;
    engine->mute_messages();
    // From here on each failure (a command that fails, no extraction, a report of another kind, a
    // term that cannot be decoded) gives back the input, so the caller needs no error path.
    if (!egraph::run_program_text(*engine, std::nullopt, egraph_schedule_text(config, bindings, text))) return expr;
    if (!engine->last_extract_report) return expr;
    const auto* best = std::get_if<egraph::ExtractReport::BestTerm>(&engine->last_extract_report->report);
    if (best == nullptr) return expr;
    EgraphDecodeMemo memo;
    std::optional<ExprId> r = egraph_term_to_expr(best->dag, best->term, pool, ctx.reverse_names, memo);
    return r.value_or(expr);
  } catch (const egraph::EngineStop&) {
    return expr;
  } catch (const std::bad_alloc&) {
    // Rethrown ahead of the general handler below, which would otherwise turn running out of
    // memory into an unchanged result.
    throw;
  } catch (const BudgetRefusal&) {
    // The address space ran out under the engine: the caller's refusal, not a failed rewrite.
    throw;
  } catch (const std::exception&) {
    // A broken invariant the engine did not turn into a stop ends the run like any failure.
    return expr;
  }
}

// True when some subterm is a power with a negative number as exponent and a base found to be 0.
// The shrink rules could reduce such an expression to a number: 0·0^(−1) matches both the rule
// giving 0 and the one giving 1, which would merge the two.
bool bridge_divides_by_zero(const ExprPool& pool, ExprId expr) {
  absl::flat_hash_set<ExprId> subterms;
  collect_subterms(expr, pool, subterms);
  const EgraphZeroProof proof = bridge_zero_hook.load(std::memory_order_acquire);
  for (ExprId id : subterms) {
    if (pool.kind(id) != NodeKind::Pow || !is_negative_number(pool, pool.pow_exp(id))) continue;
    const ExprId base = pool.pow_base(id);
    const int cls = quick_zero_class(pool, base);
    if (cls == 0) return true;
    // The hook's proof is tried only where the quick test answers 2, neither proving the base zero
    // nor ruling it out by another class.
    if (cls == 2 && proof != nullptr && proof(pool, base)) return true;
  }
  return false;
}

}  // namespace

void set_egraph_zero_test_hook(EgraphZeroProof hook) noexcept { bridge_zero_hook.store(hook, std::memory_order_release); }

// The text is also the key of the engine cache, so it depends only on the two settings that change
// the rules. Iteration counts belong in the schedule; placed here, they would need a new engine
// for each value.
std::string egraph_preamble_text(const EgraphConfig& config) {
  std::string out = "\n";
  out += kBridgeDatatype;
  if (config.disjoint_schedule) {
    out += kBridgeDisjointShrink;
    if (config.include_trig_rules) out += bridge_trig_block("explore-trig");
    // explore-log is declared here because the schedule can run it by name.
    out += "\n\n(ruleset explore-log)\n\n\n(ruleset explore-mul)\n"
           "(rewrite (Mul (Num -1) (Mul (Num -1) ?x)) ?x :ruleset explore-mul)\n";
  } else {
    out += kBridgePhasedShrink;
    if (config.include_trig_rules) out += bridge_trig_block("explore");
    out += "\n\n(rewrite (Mul (Num -1) (Mul (Num -1) ?x)) ?x :ruleset explore)\n";
  }
  out += kBridgeConstFold;
  return out;
}

// Shrinking and constant folding run again after exploring, because exploring creates new numbers.
// In (sin²x + cos²x) + 2 the squares become 1 while exploring, and only the second const-fold run
// can make 3 of 1 + 2.
std::string egraph_schedule_text(const EgraphConfig& config, std::string_view bindings, std::string_view expr_text) {
  const BridgeCounts n = bridge_counts(config);
  std::string out;
  auto o = std::back_inserter(out);
  // The bindings come first, because the expression's text may refer to their names.
  out += bindings;
  fmt::format_to(o, "(let __expr {})\n", expr_text);
  if (!config.disjoint_schedule) {
    fmt::format_to(o, "(run shrink {0})\n(run const-fold {1})\n(run explore {2})\n(run shrink {0})\n(run const-fold {1})\n",
                   n.shrink, n.fold, n.explore);
  } else {
    auto shrink_groups = [&] {
      fmt::format_to(o, "(run shrink-add {0})\n(run shrink-mul {0})\n(run shrink-pow {0})\n(run const-fold {1})\n",
                     n.shrink, n.fold);
    };
    shrink_groups();
    if (config.include_trig_rules) fmt::format_to(o, "(run explore-trig {})\n", n.explore);
    if (config.include_log_exp_rules) fmt::format_to(o, "(run explore-log {})\n", n.explore);
    fmt::format_to(o, "(run explore-mul {})\n", n.explore);
    shrink_groups();
  }
  out += "(extract __expr)\n";
  return out;
}

// Fills the calling thread's cache ahead of use and does nothing more when the preamble is already
// there. The checkpoint hook is installed here too, so that the preparation obeys the budget and
// cancellation.
bool egraph_prepare_engine(std::string_view preamble) {
  BridgeHookScope hook;
  try {
    return bridge_prepared_engine(preamble).has_value();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const BudgetRefusal&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// Both counts concern the calling thread. Emptying a full cache lowers the first one but not the
// second, which also includes preambles that failed.
std::size_t egraph_cached_engine_count() { return bridge_cache().engines.size(); }
std::uint64_t egraph_preamble_run_count() { return bridge_cache().preamble_runs; }

// Inputs unsuited to the engine go to the rule-based simplifier before anything is encoded. All
// others pass through the engine and then through the clean-up passes, which run even when the
// engine gave the input back.
SimplifyResult egraph_simplify(ExprId expr, const ExprPool& pool, const EgraphConfig& config) {
  if (!pool.is_commutative(expr)) return simplify(expr, pool);
  if (bridge_divides_by_zero(pool, expr)) return simplify(expr, pool);
  if (pool.has_non_finite(expr)) return simplify(expr, pool);
  // Counts distinct subterms, so x + x·y has four: x, y, the product and the sum. A limit of 4
  // lets it through; a limit of 3 returns it unchanged, with a log step whose two sides are equal.
  if (config.node_limit) {
    absl::flat_hash_set<ExprId> subterms;
    collect_subterms(expr, pool, subterms);
    if (subterms.size() > *config.node_limit)
      return SimplifyResult{expr, DerivationLog{RewriteStep{{}, "egraph_node_limit_exceeded", expr, expr}}};
  }
  ExprId candidate = bridge_run_engine(expr, pool, config);
  PassMemo powers, like_terms, identities;
  // Powers come first, since a folded one can become the coefficient that the next pass collects:
  // 2^2·x + x has to be 4·x + x before it can merge to 5·x.
  candidate = fold_numeric_powers_memo(candidate, pool, powers);
  candidate = collect_like_terms_memo(candidate, pool, like_terms);
  candidate = fold_identities_memo(candidate, pool, identities);
  SimplifyResult result{candidate, {}};
  // The log stays empty when the id is unchanged. Otherwise a single step covers the engine's work
  // and the clean-up together.
  if (candidate != expr) result.log.push_back(RewriteStep{{}, "egraph_simplify", expr, candidate});
  return result;
}

SimplifyResult egraph_simplify_default(ExprId expr, const ExprPool& pool) {
  return egraph_simplify(expr, pool, EgraphConfig{});
}

SimplifyResult egraph_simplify_with_config(ExprId expr, const ExprPool& pool, const EgraphConfig& config) {
  return egraph_simplify(expr, pool, config);
}

}  // namespace talvoro
