/*
 * Creates function tables, keeps their per-column value indexes up to date and restores canonical
 * form after e-classes have been united. A rebuild first indexes new rows, then uses the
 * union-find's taken ids to find rows to rewrite, and finally compacts the table. Rewriting can
 * make two rows collide, which the table's merge behaviour settles by an error, a union or a
 * deferred merge handed back to the caller. Rows are addressed by position throughout, so
 * compaction must come last and rebuild the indexes.
 */
#include "function/mod.hpp"

#include "lowering.hpp"
#include "typeinfo.hpp"
#include "unionfind.hpp"

namespace talvoro::egraph {

DefaultBehaviour FunctionTable::default_behaviour() const {
  switch (decl->subtype) {
    case FunctionSubtype::Constructor: return DefaultBehaviour::NewClass;
    case FunctionSubtype::Relation: return DefaultBehaviour::Unit;
    case FunctionSubtype::Custom: break;
  }
  return DefaultBehaviour::None;
}

// Indexes the rows from indexed_through up to through, so repeated calls pay just for new rows.
// With 10 rows indexed and 14 present, positions 10 to 13 are added.
void FunctionTable::update_value_indexes(std::size_t through) {
  through = std::min(through, rows.row_count());
  if (indexed_through >= through) return;
  const std::size_t n = arity();
  for (std::size_t c = 0; c < indexes.size(); ++c) {
    make_unique_index(indexes[c]);
    ValueIndex& index = *indexes[c];
    for (std::size_t p = indexed_through; p < through; ++p) {
      const Row& r = rows.row(p);
      // Rows already dead are skipped, but one that dies later keeps its entry, so users of a
      // position must test liveness again.
      if (r.live()) index.add(column_value(r, c, n), static_cast<uint32_t>(p));
    }
    if (!container_indexes[c]) continue;
    ContainerIndex& ci = *container_indexes[c];
    const SortRef& sort = column_sort(c);
    // A container column also needs its inner e-class values indexed, with one sub-index per sort,
    // so that a changed id leads to the rows whose containers hold it.
    for (std::size_t p = indexed_through; p < through; ++p) {
      const Row& r = rows.row(p);
      if (!r.live()) continue;
      sort->visit_eq_values(column_value(r, c, n), [&](const SortRef& s, Value v) {
        const InternedSymbol name = s->name();
        ValueIndexRef* sub = nullptr;
        for (ValueIndexRef& x : ci.subs)
          if (x->sort_name == name) sub = &x;
        if (sub == nullptr) {
          ci.subs.push_back(std::make_shared<ValueIndex>());
          ci.subs.back()->sort_name = name;
          // Taken after push_back, which may move the vector's elements.
          sub = &ci.subs.back();
        }
        make_unique_index(*sub);
        (*sub)->add(v, static_cast<uint32_t>(p));
      });
    }
  }
  // Advanced after the column loop, because each column starts from the old mark.
  indexed_through = static_cast<uint32_t>(through);
}

// Compacts when more than half the rows are stale: 5 of 10 is left alone, 6 of 10 is compacted.
// Dropping rows shifts positions, so the indexes are replaced and filled again from row 0. New
// index objects are made instead of clearing the old ones, leaving other holders of the shared
// pointers undisturbed.
void FunctionTable::compact_rows() {
  if (rows.stale_count() <= rows.row_count() / 2) return;
  for (ValueIndexRef& index : indexes) {
    auto fresh = std::make_shared<ValueIndex>();
    fresh->sort_name = index->sort_name;
    index = std::move(fresh);
  }
  for (auto& ci : container_indexes) {
    if (!ci) continue;
    for (ValueIndexRef& sub : ci->subs) {
      auto fresh = std::make_shared<ValueIndex>();
      fresh->sort_name = sub->sort_name;
      sub = std::move(fresh);
    }
  }
  rows.drop_stale_rows();
  // Without this reset the refill would skip the rows below the old mark.
  indexed_through = 0;
  if (rows.row_count() > 0) update_value_indexes(rows.row_count());
}

std::expected<FunctionTable, EngineError> create_function_table(const ResolvedFunctionDeclaration& declaration,
                                                                TypeEnvironment& env, FreshNameGenerator& fresh) {
  FunctionTable t;
  for (InternedSymbol s : declaration.schema.input) {
    const SortRef* sort = env.sort(s);
    if (sort == nullptr)
      return std::unexpected(EngineError::type(TypeError::named(TypeError::Kind::UndefinedSort, s, declaration.span)));
    t.input_sorts.push_back(*sort);
  }
  const SortRef* out = env.sort(declaration.schema.output);
  if (out == nullptr)
    return std::unexpected(
        EngineError::type(TypeError::named(TypeError::Kind::UndefinedSort, declaration.schema.output, declaration.span)));
  t.output_sort = *out;
  // Without a merge expression, constructors unite the two outputs, while other functions treat
  // differing outputs as an error.
  if (!declaration.merge) {
    t.merge = declaration.subtype == FunctionSubtype::Constructor ? MergeBehaviour::UnionMerge : MergeBehaviour::NoMerge;
  } else {
    BoundVars bound;
    const ResolvedVar old_var{InternedSymbol("old"), t.output_sort, false};
    const ResolvedVar new_var{InternedSymbol("new"), t.output_sort, false};
    bound.insert(old_var);
    bound.insert(new_var);
    auto lowered = resolve_expr(*declaration.merge, env, bound, fresh);
    if (!lowered) return std::unexpected(EngineError::type(std::move(lowered.error())));
    // The merge program takes the old value first and the new one second; whoever runs it must
    // pass them in that order.
    const ProgramInput inputs[] = {{old_var.name, t.output_sort}, {new_var.name, t.output_sort}};
    t.merge_program =
        std::make_shared<const ActionProgram>(compile_expr_with_actions(inputs, lowered->actions, lowered->term));
    t.merge = MergeBehaviour::MergeProgram;
  }
  // One column per input plus one for the output, so a two-input function gets three indexes.
  const std::size_t columns = t.input_sorts.size() + 1;
  for (std::size_t c = 0; c < columns; ++c) {
    const SortRef& sort = t.column_sort(c);
    auto index = std::make_shared<ValueIndex>();
    index->sort_name = sort->name();
    t.indexes.push_back(std::move(index));
    if (sort->holds_eq_values())
      t.container_indexes.emplace_back(ContainerIndex{});
    else
      t.container_indexes.emplace_back(std::nullopt);
    if (std::find(t.column_sort_names.begin(), t.column_sort_names.end(), sort->name()) == t.column_sort_names.end())
      t.column_sort_names.push_back(sort->name());
    t.has_eq_columns_ = t.has_eq_columns_ || sort->is_eq_sort() || sort->holds_eq_values();
  }
  t.decl = std::make_shared<const ResolvedFunctionDeclaration>(declaration);
  return t;
}

namespace {

// One row brought to canonical form (see rebuild_function_table); the first MergeError of a
// table without merge is left in `error`.
void function_canonicalize_row(FunctionTable& t, RowInputs& scratch, std::size_t p, uint32_t ts, UnionFind& uf,
                               std::vector<DeferredMerge>& deferred, std::optional<EngineError>& error) {
  // An earlier rewrite in the same pass may have removed this row, and indexed positions may be
  // stale.
  if (p >= t.rows.row_count() || !t.rows.row(p).live()) return;
  const Row& row = t.rows.row(p);
  scratch.assign(row.inputs.begin(), row.inputs.end());
  Value value = row.out.value;
  const bool subsumed = row.out.subsumed;
  bool changed = false;
  const std::size_t n = std::min(t.arity(), scratch.size());
  for (std::size_t i = 0; i < n; ++i) changed |= t.input_sorts[i]->canonicalize_value(scratch[i], uf);
  changed |= t.output_sort->canonicalize_value(value, uf);
  if (!changed) return;
  t.rows.merge_insert_row(scratch, value, ts, subsumed, [&](Value stored) -> Value {
    // The stored value may still carry an outdated id. Comparing it as it stands could report a
    // conflict between two names of one class, for instance when a row whose output alone changed
    // meets itself.
    Value s = stored;
    t.output_sort->canonicalize_value(s, uf);
    switch (t.merge) {
      case MergeBehaviour::NoMerge:
        if (s != value && !error) {
          EngineError e;
          e.kind = EngineError::Kind::MergeError;
          e.name = t.name();
          e.values = {s, value};
          error = std::move(e);
        }
        return s;
      case MergeBehaviour::UnionMerge: {
        auto u = uf.union_classes(s.bits, value.bits);
        // Records the losing id under its sort, since rows that mention it now need rewriting too.
        if (u.merged) uf.collect(t.output_sort->name(), u.loser);
        return Value{u.root};
      }
      case MergeBehaviour::MergeProgram:
        // The merge program is not run during the rewrite; the stored value stays until the caller
        // handles the returned entry.
        if (s != value) deferred.push_back(DeferredMerge{scratch, s, value});
        return s;
    }
    return s;
  });
  const Row& after = t.rows.row(p);
  // Different inputs mean the canonical row went in under another key, so the old one must go. If
  // just the output changed, the inputs still match and the row stays.
  if (after.live() && !std::equal(after.inputs.begin(), after.inputs.end(), scratch.begin(), scratch.end())) {
    RowInputs old(after.inputs.begin(), after.inputs.end());
    t.rows.remove_row(old, ts);
  }
}

}  // namespace

// Returns the number of unions made during this call along with the deferred merges. On a merge
// error it returns before compaction, and rows already rewritten stay rewritten.
std::expected<std::pair<uint64_t, std::vector<DeferredMerge>>, EngineError> rebuild_function_table(FunctionTable& t,
                                                                                                   UnionFind& uf,
                                                                                                   uint32_t ts) {
  // The lookup by changed id below would miss rows that are not yet indexed.
  t.update_value_indexes(t.rows.row_count());
  std::vector<DeferredMerge> deferred;
  if (!t.has_eq_columns()) return std::pair<uint64_t, std::vector<DeferredMerge>>{0, std::move(deferred)};
  const uint64_t before = uf.union_count();
  std::size_t changed_ids = 0;
  for (const auto& [sort, ids] : uf.taken())
    if (std::find(t.column_sort_names.begin(), t.column_sort_names.end(), sort) != t.column_sort_names.end())
      changed_ids += ids.size();
  std::optional<EngineError> error;
  const std::size_t count = t.rows.row_count();
  // Chooses between a full scan and index lookups: with 10 rows, 6 changed ids scan the table and
  // 5 use the indexes. The row count is fixed beforehand, so rows appended during the scan are not
  // visited in this pass.
  if (changed_ids > count / 2) {
    for (std::size_t p = 0; p < count && !error; ++p) {
      checkpoint();
      function_canonicalize_row(t, t.scratch_, p, ts, uf, deferred, error);
    }
  } else {
    // The set drops repeats, as a row can be found through several ids or columns, and the vector
    // keeps the order of first discovery.
    t.canonicalize_order_.clear();
    t.canonicalize_seen_.clear();
    auto gather = [&](const ValueIndex& index) {
      auto ids = uf.taken().find(index.sort_name);
      if (ids == uf.taken().end()) return;
      for (uint64_t id : ids->second) {
        checkpoint();
        if (const RowPositions* ps = index.get(Value{id}))
          for (uint32_t p : *ps)
            if (t.canonicalize_seen_.insert(p).second) t.canonicalize_order_.push_back(p);
      }
    };
    for (std::size_t c = 0; c < t.indexes.size(); ++c) {
      const SortRef& sort = t.column_sort(c);
      if (!sort->holds_eq_values() && !sort->is_eq_sort()) continue;
      if (t.container_indexes[c]) {
        for (const ValueIndexRef& sub : t.container_indexes[c]->subs) gather(*sub);
      } else {
        gather(*t.indexes[c]);
      }
    }
    for (uint32_t p : t.canonicalize_order_) {
      if (error) break;
      checkpoint();
      function_canonicalize_row(t, t.scratch_, p, ts, uf, deferred, error);
    }
  }
  if (error) return std::unexpected(std::move(*error));
  t.compact_rows();
  return std::pair<uint64_t, std::vector<DeferredMerge>>{uf.union_count() - before, std::move(deferred)};
}

}  // namespace talvoro::egraph
