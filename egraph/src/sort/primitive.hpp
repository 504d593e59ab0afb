// Primitive records shared by the sorts: a fixed signature (one sort per argument and one for the
// result) or a uniform signature (an optional exact count, an optional common argument sort and
// an optional output sort), each computing its result with a plain function of the argument
// words. Primitives that need their sort object or the engine are classes of their own.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sort/sort.hpp"

namespace talvoro::egraph {

using PrimitiveFn = std::optional<Value> (*)(std::span<const Value> args);

class FixedPrimitive final : public PrimitiveOp {
 public:
  // `sorts` lists the argument sorts, then the result sort.
  FixedPrimitive(const char* name, std::vector<SortRef> sorts, PrimitiveFn fn)
      : name_(name), sorts_(std::move(sorts)), fn_(fn) {}
  InternedSymbol name() const override { return name_; }
  std::unique_ptr<ArgConstraint> type_constraint(const Span& span) const override;
  std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                             EGraph*) const override {
    check_arity(args, sorts_.size() - 1);
    return fn_(args);
  }

 private:
  InternedSymbol name_;
  std::vector<SortRef> sorts_;
  PrimitiveFn fn_;
};

class UniformPrimitive final : public PrimitiveOp {
 public:
  UniformPrimitive(InternedSymbol name, std::optional<std::size_t> exact_length, SortRef argument_sort,
                   SortRef output_sort, PrimitiveFn fn)
      : name_(name),
        exact_length_(exact_length),
        argument_sort_(std::move(argument_sort)),
        output_sort_(std::move(output_sort)),
        fn_(fn) {}
  InternedSymbol name() const override { return name_; }
  std::unique_ptr<ArgConstraint> type_constraint(const Span& span) const override;
  std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                             EGraph*) const override {
    if (exact_length_) check_arity(args, *exact_length_ - 1);
    return fn_(args);
  }

 private:
  InternedSymbol name_;
  std::optional<std::size_t> exact_length_;
  SortRef argument_sort_;
  SortRef output_sort_;
  PrimitiveFn fn_;
};

// The unit value and the boolean values as words.
inline constexpr Value kUnitValue{0};
inline Value bool_value(bool b) { return Value{b ? 1u : 0u}; }

}  // namespace talvoro::egraph
