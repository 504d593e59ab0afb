#include "extract.hpp"

#include <fmt/format.h>

#include "lib.hpp"
#include "log.hpp"

namespace talvoro::egraph {

namespace {
constexpr const char* kExtractTarget = "brisel::extract";
}

Extractor::Extractor(EGraph& egraph, TermDag& dag) : egraph_(&egraph) {
  for (const auto& [name, f] : egraph.functions)
    if (!f.decl->unextractable) ctors.push_back(name);
  if (log_enabled(LogLevel::Debug)) {
    std::string list;
    for (InternedSymbol c : ctors) list += (list.empty() ? "\"" : ", \"") + std::string(c.text()) + "\"";
    log_write(LogLevel::Debug, kExtractTarget, fmt::format("Extracting from ctors: [{}]", list));
  }
  std::vector<TermId> children;
  for (bool changed = true; changed;) {
    checkpoint_now();
    changed = false;
    for (InternedSymbol name : ctors) {
      FunctionTable* f = egraph.function(name);
      if (f == nullptr) engine_stop("no entry found for key");
      if (!f->output_sort->is_eq_sort()) continue;
      const Cost base = f->decl->cost.value_or(1);
      const std::size_t count = f->rows.row_count();
      for (std::size_t p = 0; p < count; ++p) {
        checkpoint();
        const Row& row = f->rows.row(p);
        if (!row.live() || row.out.subsumed) continue;
        Cost cost = base;
        children.clear();
        bool abandoned = false;
        const std::size_t n = std::min(row.inputs.size(), f->arity());
        for (std::size_t i = 0; i < n && !abandoned; ++i) {
          const SortRef& s = f->input_sorts[i];
          std::optional<std::pair<Cost, TermId>> child;
          if (s->is_eq_sort()) {
            auto it = costs.find(egraph.union_find.find(row.inputs[i].bits));
            if (it != costs.end()) child = it->second;
          } else {
            child = s->extract_term(egraph, row.inputs[i], *this, dag);
          }
          if (!child) {
            abandoned = true;
            break;
          }
          children.push_back(child->second);
          cost = saturating_add(cost, child->first);
        }
        if (abandoned) continue;
        const uint64_t out = egraph.union_find.find(row.out.value.bits);
        auto it = costs.find(out);
        if (it == costs.end()) {
          costs.insert({out, {cost, dag.make_app(name, children)}});
          changed = true;
        } else if (cost < it->second.first) {
          it.value() = {cost, dag.make_app(name, children)};
          changed = true;
        }
      }
    }
  }
}

std::optional<std::pair<Cost, TermId>> Extractor::best_term_for_value(Value v, TermDag& dag, const SortRef& sort) {
  if (sort->is_eq_sort()) {
    uint64_t root = egraph_->union_find.find(v.bits);
    auto it = costs.find(root);
    if (it == costs.end()) return std::nullopt;
    return it->second;
  }
  return sort->extract_term(*egraph_, v, *this, dag);
}

std::optional<TermId> Extractor::term_for_row(const FunctionTable& f, std::span<const Value> inputs, TermDag& dag) {
  if (inputs.size() != f.arity()) engine_stop("term_for_row: wrong number of inputs");
  std::vector<TermId> children;
  children.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto t = best_term_for_value(inputs[i], dag, f.input_sorts[i]);
    if (!t) return std::nullopt;
    children.push_back(t->second);
  }
  return dag.make_app(f.name(), std::move(children));
}

}  // namespace talvoro::egraph
