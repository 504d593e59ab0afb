// Deep expressions: the engine's walk recurses once per level, so every node step passes a
// guard that runs it inline while the thread's nesting and stack allowances last (32 levels
// and 512 KiB on an ordinary thread) and otherwise on a new scoped worker thread with a 16 MiB
// stack (768 levels and 12 MiB there). A worker that runs out starts the next one, so a chain
// of workers serves any depth. The caller waits for its worker; the worker continues the
// caller's budget frame, hands back the node's id and log, and re-raises on the caller any
// fatal assertion it met.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "simplify/derivation.hpp"
#include "simplify/engine.hpp"

namespace talvoro {

// A non-owning reference to the callable of one node step (no allocation per step).
class NodeStep {
 public:
  template <class F>
  NodeStep(F& f) noexcept  // NOLINT: implicit on purpose
      : obj_(static_cast<void*>(&f)), call_([](void* o) { return (*static_cast<F*>(o))(); }) {}
  std::pair<ExprId, DerivationLog> operator()() const { return call_(obj_); }

 private:
  void* obj_;
  std::pair<ExprId, DerivationLog> (*call_)(void*);
};

// Runs one node step of the sequential engine under the guard. A step moved to a worker takes
// that worker's expansion-limit notes into its log before the worker ends.
std::pair<ExprId, DerivationLog> simplify_on_big_stack(const NodeStep& step);
// The same for the parallel strategies: the thread's expansion-limit notes are appended to the
// node's log after every step, inline or on a worker.
std::pair<ExprId, DerivationLog> simplify_on_big_stack_par(const NodeStep& step);

// The refusal of the simplification bindings: a root deeper than 2048 that holds a domain fact.
struct SimplifyDepthRefusal {
  std::uint32_t depth;
  std::uint32_t limit;
};
std::optional<SimplifyDepthRefusal> simplify_depth_guard(const ExprPool& pool, ExprId expr);

}  // namespace talvoro
