/*
 * Issues names for arbitrary constants and takes them back. The names found in an expression enter
 * the namer's taken set first; each fresh constant then joins both that set and the ordered names
 * list. A rollback erases just the tail of that list from the set, so names reserved from the
 * expression stay reserved.
 */
#include "ode/dsolve/records.hpp"

#include <fmt/format.h>

#include "kernel/fatal.hpp"
#include "kernel/pool.hpp"
#include "kernel/walk.hpp"
#include "ode/stop.hpp"

namespace talvoro {

namespace {

const std::vector<Fact>& records_no_facts() {
  static const std::vector<Fact> empty;
  return empty;
}

}  // namespace

const std::vector<Fact>& DsolveContext::facts() const {
  return assumptions != nullptr ? assumptions->facts : records_no_facts();
}

void collect_symbol_names(const ExprPool& pool, ExprId expr, absl::flat_hash_set<std::string>& out) {
  ExprWalk walk(pool);
  walk.preorder(expr, [&](ExprId e) {
    // Polled when the low ten bits of the visit count are zero; a stop ends the walk with `out`
    // holding only the names met so far.
    if ((walk.visited_count() & 1023u) == 0 && !ode_detail::checkpoint()) return WalkStep::Stop;
    if (pool.kind(e) == NodeKind::Symbol) out.insert(std::string(pool.symbol_name(e)));
    return WalkStep::Enter;
  });
}

ConstantNamer ConstantNamer::for_expr(const ExprPool& pool, ExprId expr) {
  ConstantNamer n;
  n.reserve_names_of(pool, expr);
  return n;
}

void ConstantNamer::reserve_names_of(const ExprPool& pool, ExprId expr) { collect_symbol_names(pool, expr, taken); }

ExprId fresh_constant(ConstantNamer& namer, const ExprPool& pool) {
  std::string name;
  do {
    name = fmt::format("C{}", namer.counter);
    ++namer.counter;
  } while (namer.taken.contains(name));
  namer.taken.insert(name);
  namer.names.push_back(name);
  return pool.intern_symbol(name, Domain::Real, true);
}

// The counter must be the value saved together with `count`, or numbers are skipped or retried.
void rollback_constants(ConstantNamer& namer, std::uint64_t counter, std::size_t count) {
  TALVORO_ASSERT(count <= namer.names.size(), "rollback_constants: count exceeds the names issued");
  for (std::size_t i = count; i < namer.names.size(); ++i) namer.taken.erase(namer.names[i]);
  namer.names.resize(count);
  namer.counter = counter;
}

}  // namespace talvoro
