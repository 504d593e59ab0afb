// The support probe: whether the Taylor-model evaluator has a rule for every construct of an
// expression, found by running it once on a small box.
#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "primitive/primitive.hpp"
#include "validated/bounds.hpp"
#include "validated/scalar.hpp"
#include "validated/work.hpp"

namespace talvoro {

namespace {

// Finds out whether the Taylor-model evaluator can handle an expression or a named function by
// evaluating it once and looking only at the kind of error. A walk gathers the symbols, which
// become sides of the probe box, and the function names with their arities. The name-and-arity
// probe builds a one-call expression in a pool of its own, hands it to the expression probe and
// keeps the verdict in a process-wide memo. Threads share that memo, with one lock and one map per
// arity.
struct Walk {
  IdList symbols;
  std::vector<std::pair<std::string, std::size_t>> functions;
};

Walk collect_symbols_and_function_names(ExprId expr, const ExprPool& pool) {
  Walk w;
  // Every kind of child, right to left.
  preorder_walk(
      pool, expr,
      [&](ExprId id) {
        if (pool.kind(id) == NodeKind::Symbol) w.symbols.push_back(id);
        else if (pool.kind(id) == NodeKind::Func) w.functions.emplace_back(std::string(pool.func_name(id)), pool.arity(id));
      },
      [&](ExprId id) { return std::views::reverse(pool.args(id)); });
  // Sorting brings repeats together for unique, so a symbol used twice gets one side of the box;
  // functions keep their repeats.
  std::sort(w.symbols.begin(), w.symbols.end());
  w.symbols.erase(std::unique(w.symbols.begin(), w.symbols.end()), w.symbols.end());
  return w;
}

struct SupportMemo {
  std::shared_mutex lock[3];
  absl::flat_hash_map<std::string, bool> verdicts[3];
};

SupportMemo& support_memo() {
  static SupportMemo* memo = new SupportMemo;  // never destroyed: read from any thread until exit
  return *memo;
}

std::optional<Ball> ball_from_value_error_hook(mpfr_srcptr value, mpfr_srcptr err, std::uint32_t p) {
  return ball_from_value_and_error(value, err, p);
}

}  // namespace

// Only an UnsupportedConstruct error counts as a missing rule. A domain error, such as the one
// tm_acosh gives on [0.25, 0.5], shows that a rule exists, so it yields nullopt just as a success
// does.
std::optional<std::string> bounds_probe(ExprId expr, const ExprPool& pool) {
  ValidatedCall call;
  const Walk w = collect_symbols_and_function_names(expr, pool);
  Box box;
  auto side = [](ExprId v) { return AxisInterval{BigFloat::from_f64(64, 0.25), v, BigFloat::from_f64(64, 0.5)}; };
  for (ExprId s : w.symbols) box.push_back(side(s));
  // An expression without symbols still gets a box of one side, with the expression's own id as
  // its variable.
  if (box.empty()) box.push_back(side(expr));
  auto e = tm_range_enclosure(expr, pool, box, 1, 64);
  if (!e && e.error().kind() == ValidatedError::Kind::UnsupportedConstruct) return e.error().detail();
  return std::nullopt;
}

std::vector<std::string> unsupported_function_names(ExprId expr, const ExprPool& pool) {
  const Walk w = collect_symbols_and_function_names(expr, pool);
  std::vector<std::string> out;
  // A name used with two arities is probed for each, and one failure is enough to list it.
  for (const auto& [name, arity] : w.functions)
    if (!probe_taylor_model_support(name, arity)) out.push_back(name);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool probe_taylor_model_support(std::string_view name, std::size_t arity) {
  if (arity < 1 || arity > 3) return false;
  SupportMemo& memo = support_memo();
  const std::size_t slot = arity - 1;
  std::string key(name);
  {
    // The lock covers the lookup alone and is released before the probe runs. Two threads may
    // therefore probe the same name at once; insert_or_assign below then simply stores the verdict
    // again.
    std::shared_lock read(memo.lock[slot]);
    if (auto it = memo.verdicts[slot].find(key); it != memo.verdicts[slot].end()) return it->second;
  }
  bool supported;
  {
    ExprPool pool;
    IdList args;
    for (std::size_t i = 0; i < arity; ++i)
      args.push_back(pool.intern_symbol("__taylor_probe_" + std::to_string(i), Domain::Real, true));
    const ExprId node = pool.intern_func(name, args);
    ValidatedCall call{ValidatedCall::OwnPool{}};
    supported = !bounds_probe(node, pool).has_value();
    // A probe stopped by the budget or a cancellation decided nothing: not remembered.
    if (call.stop_error()) return false;
  }
  std::unique_lock write(memo.lock[slot]);
  memo.verdicts[slot].insert_or_assign(std::move(key), supported);
  return supported;
}

void install_validated_hooks() noexcept {
  set_taylor_model_support_hook(&probe_taylor_model_support);
  set_ball_from_value_error_hook(&ball_from_value_error_hook);
}

}  // namespace talvoro
