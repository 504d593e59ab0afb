// What every sort and primitive shares: the defaults of the sort interface, the e-class sort,
// primitive registration and the argument-count check, and "value-eq".
#include <fmt/format.h>

#include "constraint.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"
#include "termdag.hpp"
#include "typeinfo.hpp"
#include "unionfind.hpp"

namespace talvoro::egraph {

// Goes by contained_values alone and does not recurse: an element whose own sort is a container is
// passed over, not opened. A sort that keeps the default contained_values visits nothing.
void Sort::visit_eq_values(Value v, const EqValueVisitor& visitor) const {
  for (const auto& [sort, value] : contained_values(v))
    if (sort->is_eq_sort()) visitor(sort, value);
}

bool EqSort::canonicalize_value(Value& v, UnionFind& uf) const { return uf.canonicalize(v); }

std::optional<std::pair<Cost, TermId>> EqSort::extract_term(EGraph&, Value, Extractor&, TermDag&) const {
  // Ends the current command by throwing EngineStop; returning nothing would instead read as an
  // e-class that has no term.
  engine_stop(fmt::format("not implemented: No extract_term for EqSort {}", name_.text()));
}

void register_primitive(TypeEnvironment& env, PrimitiveRef primitive) { env.add_primitive(std::move(primitive)); }

void check_arity(std::span<const Value> args, std::size_t n) {
  if (args.size() != n) engine_stop("wrong number of arguments");
}

std::unique_ptr<ArgConstraint> FixedPrimitive::type_constraint(const Span& span) const {
  return std::make_unique<FixedSignature>(span, sorts_, name_);
}

// exact_length_ counts the result as well as the arguments, so a two-argument primitive passes 3;
// nullopt leaves the number open.
std::unique_ptr<ArgConstraint> UniformPrimitive::type_constraint(const Span& span) const {
  return std::make_unique<UniformSignature>(exact_length_, span, argument_sort_, output_sort_, name_);
}

// A base value costs 1 whatever its size and always has a term, so this never returns nothing.
std::optional<std::pair<Cost, TermId>> BaseSort::extract_term(EGraph&, Value v, Extractor&, TermDag& dag) const {
  return std::pair<Cost, TermId>{1, dag.make_lit(literal_of(v))};
}

PrimitiveRef make_value_eq_primitive() {
  return std::make_shared<UniformPrimitive>(
      InternedSymbol("value-eq"), 3, nullptr, std::make_shared<UnitSort>(),
      [](std::span<const Value> a) -> std::optional<Value> {
        // Compares words only: ids of two merged e-classes still differ here until both are
        // canonical.
        if (a[0] == a[1]) return kUnitValue;
        return std::nullopt;
      });
}

}  // namespace talvoro::egraph
