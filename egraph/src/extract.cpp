#include "extract.hpp"

#include <queue>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "lib.hpp"
#include "log.hpp"

namespace talvoro::egraph {

namespace {
constexpr const char* kExtractTarget = "brisel::extract";
}

namespace {

// One row of an extractable function as a candidate for its output class: its cost from the
// current entries of its children, and the application, recorded when it is the class's first
// entry or strictly cheaper than it. False when the row was abandoned for a child without a term.
struct ExtractRowCandidate {
  Extractor& ex;
  EGraph& egraph;
  TermDag& dag;
  std::vector<TermId> children;

  // Returns whether the output class's entry changed.
  bool evaluate(InternedSymbol name, const FunctionTable& f, const Row& row) {
    Cost cost = f.decl->cost.value_or(1);
    children.clear();
    const std::size_t n = std::min(row.inputs.size(), f.arity());
    for (std::size_t i = 0; i < n; ++i) {
      const SortRef& s = f.input_sorts[i];
      std::optional<std::pair<Cost, TermId>> child;
      if (s->is_eq_sort()) {
        auto it = ex.costs.find(egraph.union_find.find(row.inputs[i].bits));
        if (it != ex.costs.end()) child = it->second;
      } else {
        child = s->extract_term(egraph, row.inputs[i], ex, dag);
      }
      if (!child) return false;
      children.push_back(child->second);
      cost = saturating_add(cost, child->first);
    }
    const uint64_t out = egraph.union_find.find(row.out.value.bits);
    auto it = ex.costs.find(out);
    if (it == ex.costs.end()) {
      ex.costs.insert({out, {cost, dag.make_app(name, children)}});
      return true;
    }
    if (cost < it->second.first) {
      it.value() = {cost, dag.make_app(name, children)};
      return true;
    }
    return false;
  }
};

}  // namespace

Extractor::Extractor(EGraph& egraph, TermDag& dag) : egraph_(&egraph) {
  for (const auto& [name, f] : egraph.functions)
    if (!f.decl->unextractable) ctors.push_back(name);
  if (log_enabled(LogLevel::Debug)) {
    std::string list;
    for (InternedSymbol c : ctors) list += (list.empty() ? "\"" : ", \"") + std::string(c.text()) + "\"";
    log_write(LogLevel::Debug, kExtractTarget, fmt::format("Extracting from ctors: [{}]", list));
  }
  // The costs are those of passes over every live, unsubsumed row of the extractable functions
  // with an e-class output, in declaration and row order, repeated until a pass changes nothing;
  // a change is seen at once by the rows after it. Only rows whose children changed can change
  // anything, so the passes are replayed as events: a row is evaluated again at its place in the
  // same pass when a child class changed before that place, else at its place in the next pass.
  // Deep terms then cost one evaluation per change instead of one pass per level. A row whose
  // child values hold classes inside containers depends on more than its children's entries;
  // with such rows the passes run in full.
  struct Candidate {
    const FunctionTable* f;
    InternedSymbol name;
    uint32_t pos;
  };
  std::vector<Candidate> rows;
  bool containers = false;
  for (InternedSymbol name : ctors) {
    const FunctionTable* f = egraph.function(name);
    if (f == nullptr) engine_stop("no entry found for key");
    if (!f->output_sort->is_eq_sort()) continue;
    for (const SortRef& s : f->input_sorts) containers = containers || (!s->is_eq_sort() && s->holds_eq_values());
    for (std::size_t p = 0; p < f->rows.row_count(); ++p) {
      const Row& row = f->rows.row(p);
      if (row.live() && !row.out.subsumed) rows.push_back(Candidate{f, name, static_cast<uint32_t>(p)});
    }
  }
  ExtractRowCandidate candidate{*this, egraph, dag, {}};
  if (containers) {
    for (bool changed = true; changed;) {
      checkpoint_now();
      changed = false;
      for (const Candidate& c : rows) {
        checkpoint();
        changed |= candidate.evaluate(c.name, *c.f, c.f->rows.row(c.pos));
      }
    }
    return;
  }
  // The rows that read each class.
  absl::flat_hash_map<uint64_t, std::vector<uint32_t>> readers;
  for (uint32_t k = 0; k < rows.size(); ++k) {
    const Candidate& c = rows[k];
    const Row& row = c.f->rows.row(c.pos);
    const std::size_t n = std::min(row.inputs.size(), c.f->arity());
    for (std::size_t i = 0; i < n; ++i) {
      if (!c.f->input_sorts[i]->is_eq_sort()) continue;
      std::vector<uint32_t>& r = readers[egraph.union_find.find(row.inputs[i].bits)];
      if (r.empty() || r.back() != k) r.push_back(k);
    }
  }
  // Events (pass, row) in time order; pass 1 evaluates every row.
  using Event = std::pair<uint64_t, uint32_t>;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
  std::vector<uint64_t> scheduled(rows.size(), 1);
  uint64_t pass = 0;
  uint32_t next_first = 0;  // rows of pass 1 not yet evaluated, taken in order
  for (;;) {
    Event e;
    if (next_first < rows.size() && (events.empty() || Event{1, next_first} < events.top())) {
      e = Event{1, next_first++};
    } else if (!events.empty()) {
      e = events.top();
      events.pop();
    } else {
      break;
    }
    if (e.first != pass) {
      pass = e.first;
      checkpoint_now();
    }
    checkpoint();
    const Candidate& c = rows[e.second];
    if (!candidate.evaluate(c.name, *c.f, c.f->rows.row(c.pos))) continue;
    auto it = readers.find(egraph.union_find.find(c.f->rows.row(c.pos).out.value.bits));
    if (it == readers.end()) continue;
    for (uint32_t reader : it->second) {
      const uint64_t when = reader > e.second ? pass : pass + 1;
      if (scheduled[reader] >= when) continue;
      scheduled[reader] = when;
      events.push(Event{when, reader});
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
