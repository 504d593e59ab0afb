// The built-in sorts: Unit, String, bool, i64, f64, BigInt and BigRat. They carry no data (any
// two objects of one kind behave alike), their names are interned once per process, and their
// values need no store except the process-wide number stores of BigInt and BigRat.
#pragma once

#include "ast/literal.hpp"
#include "sort/sort.hpp"

namespace talvoro::egraph {

// A sort whose values are written back as literal terms of cost 1.
class BaseSort : public Sort {
 public:
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;

 protected:
  virtual Literal literal_of(Value v) const = 0;
};

class UnitSort final : public BaseSort {
 public:
  static constexpr const char* kTypePath = "brisel::sort::unit::UnitSort";
  const char* debug_name() const override { return "UnitSort"; }
  InternedSymbol name() const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;

 protected:
  Literal literal_of(Value) const override { return Literal::unit(); }
};

class StringSort final : public BaseSort {
 public:
  static constexpr const char* kTypePath = "brisel::sort::string::StringSort";
  const char* debug_name() const override { return "StringSort"; }
  InternedSymbol name() const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;

 protected:
  Literal literal_of(Value v) const override;
};

class BoolSort final : public BaseSort {
 public:
  static constexpr const char* kTypePath = "brisel::sort::bool::BoolSort";
  const char* debug_name() const override { return "BoolSort"; }
  InternedSymbol name() const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;

 protected:
  Literal literal_of(Value v) const override { return Literal::boolean(v.bits != 0); }
};

class I64Sort final : public BaseSort {
 public:
  static constexpr const char* kTypePath = "brisel::sort::i64::I64Sort";
  const char* debug_name() const override { return "I64Sort"; }
  InternedSymbol name() const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;

 protected:
  Literal literal_of(Value v) const override { return Literal::integer(static_cast<int64_t>(v.bits)); }
};

class F64Sort final : public BaseSort {
 public:
  static constexpr const char* kTypePath = "brisel::sort::f64::F64Sort";
  const char* debug_name() const override { return "F64Sort"; }
  InternedSymbol name() const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;

 protected:
  Literal literal_of(Value v) const override;
};

class BigIntSort final : public Sort {
 public:
  static constexpr const char* kTypePath = "brisel::sort::bigint::BigIntSort";
  const char* debug_name() const override { return "BigIntSort"; }
  InternedSymbol name() const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;
};

class BigRatSort final : public Sort {
 public:
  static constexpr const char* kTypePath = "brisel::sort::bigrat::BigRatSort";
  const char* debug_name() const override { return "BigRatSort"; }
  InternedSymbol name() const override;
  void register_sort_primitives(const SortRef& self, TypeEnvironment& env) const override;
  std::optional<std::pair<Cost, TermId>> extract_term(EGraph& egraph, Value v, Extractor& extractor,
                                                      TermDag& dag) const override;
};

// Values of the built-in sorts as words and back.
inline Value i64_value(int64_t v) { return Value{static_cast<uint64_t>(v)}; }
inline int64_t i64_of(Value v) { return static_cast<int64_t>(v.bits); }
Value f64_value(double v);
double f64_of(Value v);
Value string_value(InternedSymbol s);
// The symbol of a String value; bits 0 (no string) is a broken invariant.
InternedSymbol string_of(Value v);

// The primitive "value-eq": two values of one sort, unit when their bits are equal.
PrimitiveRef make_value_eq_primitive();
// The text form of an f64 value of "to-string" ("1.0", "1e16", "1.5e-7", "-0.0", "NaN", "-inf").
std::string f64_to_string_text(double v);

}  // namespace talvoro::egraph
