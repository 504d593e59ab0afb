// The type information of an engine: sorts, container kinds (presorts), primitives, declared
// function signatures and the sorts of global bindings. Every map keeps insertion order, and the
// type checker relies on it wherever it iterates.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <vector>

#include <tsl/ordered_map.h>
#include <tsl/ordered_set.h>

#include "stop.hpp"
#include "types.hpp"

namespace talvoro::egraph {

class TypeEnvironment;

// Makes a container sort from the declared name and the argument expressions of a
// (sort Name (Presort args...)) declaration.
using PresortConstructor = std::expected<SortRef, TypeError> (*)(const TypeEnvironment& env, InternedSymbol name,
                                                                  std::span<const Expr> args);

class TypeEnvironment {
 public:
  tsl::ordered_map<InternedSymbol, PresortConstructor> presorts;
  tsl::ordered_set<InternedSymbol> reserved_primitive_names;
  tsl::ordered_map<InternedSymbol, SortRef> sorts;
  tsl::ordered_map<InternedSymbol, std::vector<PrimitiveRef>> primitives;
  tsl::ordered_map<InternedSymbol, FuncType> function_types;
  tsl::ordered_map<InternedSymbol, SortRef> global_sorts;

  // Registers the sort under its own name and lets it register its primitives;
  // SortAlreadyBound (nothing changes) when the name is taken.
  std::expected<void, TypeError> add_sort(SortRef sort, const Span& span);
  std::expected<void, TypeError> add_presort(InternedSymbol name, PresortConstructor ctor,
                                             std::span<const char* const> reserved, const Span& span);
  // Appends the primitive to the list under its name; never fails.
  void add_primitive(PrimitiveRef primitive);

  const SortRef* sort(InternedSymbol name) const;
  const FuncType* function_type(InternedSymbol name) const;
  const SortRef* global_sort(InternedSymbol name) const;
  std::span<const PrimitiveRef> primitives_of(InternedSymbol name) const;
  bool is_reserved_primitive_name(InternedSymbol name) const { return reserved_primitive_names.contains(name); }

  // The first registered sort of the concrete kind T (by identity, not by name). A kind that was
  // never registered is a broken invariant of the registration order: the command stops with
  // "Failed to lookup sort: " and the kind's type path.
  template <class T>
  std::shared_ptr<T> sort_by_type() const {
    for (const auto& [name, s] : sorts)
      if (auto t = std::dynamic_pointer_cast<T>(s)) return t;
    engine_stop(std::string("Failed to lookup sort: ") + T::kTypePath);
  }
};

// The built-in type information: the sorts Unit, String, bool, i64, f64, BigInt and BigRat (each
// registering its primitives), the presorts Map, Set, Vec, UnstableFn and MultiSet with their
// reserved primitive names, and the primitive "value-eq".
TypeEnvironment new_type_environment();

}  // namespace talvoro::egraph
