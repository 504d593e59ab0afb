/*
 * Fills and queries the maps that the type checker reads. Registration refuses a taken sort or
 * presort name before it touches a map, while primitives sharing a name pile up in one list. The
 * lookups are plain finds that add no entry, and new_type_environment runs the registrations in a
 * fixed order to give the starting state.
 */
#include "typeinfo.hpp"

#include "sort/builtin.hpp"
#include "sort/containers.hpp"

namespace talvoro::egraph {

std::expected<void, TypeError> TypeEnvironment::add_sort(SortRef sort, const Span& span) {
  InternedSymbol name = sort->name();
  if (sorts.contains(name)) return std::unexpected(TypeError::named(TypeError::Kind::SortAlreadyBound, name, span));
  // The sort enters the map before its primitives register, so that a lookup of this sort made
  // from there finds it.
  sorts.insert({name, sort});
  sort->register_sort_primitives(sort, *this);
  return {};
}

std::expected<void, TypeError> TypeEnvironment::add_presort(InternedSymbol name, PresortConstructor ctor,
                                                            std::span<const char* const> reserved, const Span& span) {
  if (presorts.contains(name)) return std::unexpected(TypeError::named(TypeError::Kind::SortAlreadyBound, name, span));
  presorts.insert({name, ctor});
  // Reached only for a new name, so a refused presort reserves nothing.
  for (const char* r : reserved) reserved_primitive_names.insert(InternedSymbol(r));
  return {};
}

void TypeEnvironment::add_primitive(PrimitiveRef primitive) {
  // The name is read first because the move below empties primitive.
  InternedSymbol name = primitive->name();
  primitives[name].push_back(std::move(primitive));
}

const SortRef* TypeEnvironment::sort(InternedSymbol name) const {
  auto it = sorts.find(name);
  return it == sorts.end() ? nullptr : &it->second;
}

const FuncType* TypeEnvironment::function_type(InternedSymbol name) const {
  auto it = function_types.find(name);
  return it == function_types.end() ? nullptr : &it->second;
}

const SortRef* TypeEnvironment::global_sort(InternedSymbol name) const {
  auto it = global_sorts.find(name);
  return it == global_sorts.end() ? nullptr : &it->second;
}

std::span<const PrimitiveRef> TypeEnvironment::primitives_of(InternedSymbol name) const {
  auto it = primitives.find(name);
  // An unknown name gives an empty span. Otherwise the span views the stored vector, and adding a
  // primitive under the same name may leave it dangling.
  if (it == primitives.end()) return {};
  return it->second;
}

TypeEnvironment new_type_environment() {
  TypeEnvironment env;
  auto must = [](std::expected<void, TypeError> r) {
    if (!r) engine_stop("called `Result::unwrap()` on an `Err` value");
  };
  // The sorts map keeps this order, and a sort whose registration looks up another kind needs that
  // kind added earlier.
  must(env.add_sort(std::make_shared<UnitSort>(), Span::internal()));
  must(env.add_sort(std::make_shared<StringSort>(), Span::internal()));
  must(env.add_sort(std::make_shared<BoolSort>(), Span::internal()));
  must(env.add_sort(std::make_shared<I64Sort>(), Span::internal()));
  must(env.add_sort(std::make_shared<F64Sort>(), Span::internal()));
  must(env.add_sort(std::make_shared<BigIntSort>(), Span::internal()));
  must(env.add_sort(std::make_shared<BigRatSort>(), Span::internal()));
  for (const PresortEntry& p : builtin_presorts())
    must(env.add_presort(InternedSymbol(p.name), p.constructor, p.reserved, Span::internal()));
  env.add_primitive(make_value_eq_primitive());
  return env;
}

}  // namespace talvoro::egraph
