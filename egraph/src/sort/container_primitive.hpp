// The primitive record of a container sort: a shared handle of the sort, the name, the argument
// constraint (a fixed signature or a uniform one) and the computation, which gets the sort, the
// argument words and the engine (null in queries).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "constraint.hpp"
#include "sort/sort.hpp"

namespace talvoro::egraph {

struct PrimitiveSignature {
  bool uniform = false;
  std::vector<SortRef> sorts;         // fixed: the argument sorts, then the result sort
  std::optional<std::size_t> exact;   // uniform
  SortRef argument_sort, output_sort; // uniform (null: absent)

  static PrimitiveSignature fixed(std::vector<SortRef> s) {
    PrimitiveSignature p;
    p.sorts = std::move(s);
    return p;
  }
  static PrimitiveSignature any_number(SortRef argument, SortRef output) {
    PrimitiveSignature p;
    p.uniform = true;
    p.argument_sort = std::move(argument);
    p.output_sort = std::move(output);
    return p;
  }
};

template <class S>
class ContainerPrimitive final : public PrimitiveOp {
 public:
  using Fn = std::optional<Value> (*)(const S& sort, std::span<const Value> args, EGraph* egraph);
  ContainerPrimitive(std::shared_ptr<const S> sort, const char* name, PrimitiveSignature signature, Fn fn)
      : sort_(std::move(sort)), name_(name), signature_(std::move(signature)), fn_(fn) {}

  InternedSymbol name() const override { return name_; }
  std::unique_ptr<ArgConstraint> type_constraint(const Span& span) const override {
    if (signature_.uniform)
      return std::make_unique<UniformSignature>(signature_.exact, span, signature_.argument_sort,
                                                signature_.output_sort, name_);
    return std::make_unique<FixedSignature>(span, signature_.sorts, name_);
  }
  std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                             EGraph* egraph) const override {
    if (!signature_.uniform) check_arity(args, signature_.sorts.size() - 1);
    return fn_(*sort_, args, egraph);
  }

 private:
  std::shared_ptr<const S> sort_;
  InternedSymbol name_;
  PrimitiveSignature signature_;
  Fn fn_;
};

template <class S>
void register_container_primitive(TypeEnvironment& env, const std::shared_ptr<const S>& sort, const char* name,
                                  PrimitiveSignature signature, typename ContainerPrimitive<S>::Fn fn) {
  register_primitive(env, std::make_shared<ContainerPrimitive<S>>(sort, name, std::move(signature), fn));
}

// The argument expressions of a declaration as program text, for the messages of refusals.
std::string container_args_text(std::span<const Expr> args);

// The argument of a presort declaration that must be a bare sort name.
inline const Expr* container_bare_name(std::span<const Expr> args, std::size_t i) {
  return i < args.size() && args[i].is_var() ? &args[i] : nullptr;
}

}  // namespace talvoro::egraph
