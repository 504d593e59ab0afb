// Rebuilding: canonical rows after unions, and the merges they cause, pass after pass.
#include <fmt/format.h>

#include "lib.hpp"
#include "log.hpp"

namespace talvoro::egraph {

// Returns the sum over all passes of the changes reported by the tables and the unions made by
// merge programs. A pass with neither ends the loop, so the result is 0 when nothing was left to
// do.
std::expected<uint64_t, EngineError> rebuild(EGraph& egraph) {
  UnionFind& uf = egraph.union_find;
  uf.take_collected();
  // Without losers a pass would find nothing to canonicalise: skip walking the tables.
  bool any = false;
  for (const auto& [sort, ids] : uf.taken()) any = any || !ids.empty();
  if (!any) return uint64_t{0};
  uint64_t total = 0;
  for (;;) {
    checkpoint_now();
    uint64_t made = 0;
    // A merge program receives the whole e-graph, so merges wait here until the walk over the
    // function map has ended.
    std::vector<std::pair<InternedSymbol, std::vector<DeferredMerge>>> deferred;
    for (auto it = egraph.functions.begin(); it != egraph.functions.end(); ++it) {
      auto r = rebuild_function_table(it.value(), uf, egraph.timestamp);
      if (!r) return std::unexpected(std::move(r.error()));
      made += r->first;
      if (!r->second.empty()) deferred.emplace_back(it->first, std::move(r->second));
    }
    for (auto& [name, merges] : deferred) {
      FunctionTable* f = egraph.function(name);
      if (f == nullptr) engine_stop(fmt::format("no function table named {}", name.text()));
      const uint64_t c0 = uf.union_count();
      if (f->merge == MergeBehaviour::MergeProgram) {
        // The shared pointer keeps the program alive for the whole batch, whatever the runs do to
        // the e-graph.
        std::shared_ptr<const ActionProgram> program = f->merge_program;
        std::vector<Value> stack;
        for (DeferredMerge& m : merges) {
          // The program finds the old value as input 0 and the new one as input 1, and leaves the
          // merged value on top of the stack.
          const Value inputs[] = {m.old_value, m.new_value};
          auto ran = run_action_program(egraph, *program, inputs, stack);
          if (!ran) engine_stop("called `Result::unwrap()` on an `Err` value: " + ran.error().to_string());
          if (stack.empty()) engine_stop("merges should produce a value");
          const Value merged = stack.back();
          stack.clear();
          // Looked up again, since the program has just run with write access to the e-graph.
          FunctionTable* g = egraph.function(name);
          g->rows.insert_row(m.inputs, merged, egraph.timestamp);
          g->compact_rows();
        }
      }
      made += uf.union_count() - c0;
    }
    if (log_enabled(LogLevel::Debug)) log_write(LogLevel::Debug, "brisel", fmt::format("{} rebuilds?", made));
    uf.take_collected();
    total += made;
    if (made == 0) break;
  }
  return total;
}

}  // namespace talvoro::egraph
