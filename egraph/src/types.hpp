// The resolved forms shared by the type checker and the engine: function signatures, resolved
// call heads and variables, the resolved instantiation of the syntax tree, and TypeError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ast/command.hpp"
#include "sort/sort.hpp"

namespace talvoro::egraph {

enum class FunctionSubtype : uint8_t { Constructor, Relation, Custom };
const char* function_subtype_name(FunctionSubtype s);

struct FuncType {
  InternedSymbol name;
  FunctionSubtype subtype = FunctionSubtype::Custom;
  std::vector<SortRef> input;
  SortRef output;
};

// A primitive fixed to the sorts of one call.
struct SpecializedPrimitive {
  PrimitiveRef primitive;
  std::vector<SortRef> input;
  SortRef output;
};

// What a call's head symbol resolves to: a declared function or a specialised primitive.
// Copies share the payload.
class CallHead {
 public:
  enum class Kind : uint8_t { Func, Primitive };
  CallHead() = default;
  static CallHead func(FuncType f) {
    CallHead h;
    h.kind_ = Kind::Func;
    h.func_ = std::make_shared<const FuncType>(std::move(f));
    return h;
  }
  static CallHead primitive(SpecializedPrimitive p) {
    CallHead h;
    h.kind_ = Kind::Primitive;
    h.prim_ = std::make_shared<const SpecializedPrimitive>(std::move(p));
    return h;
  }
  Kind kind() const { return kind_; }
  bool is_func() const { return kind_ == Kind::Func; }
  const FuncType& func() const { return *func_; }
  const SpecializedPrimitive& primitive() const { return *prim_; }
  InternedSymbol name() const;
  const SortRef& output() const { return kind_ == Kind::Func ? func_->output : prim_->output; }

 private:
  Kind kind_ = Kind::Func;
  std::shared_ptr<const FuncType> func_;
  std::shared_ptr<const SpecializedPrimitive> prim_;
};

// A typed variable; two are equal when their names and their sorts' names are.
struct ResolvedVar {
  InternedSymbol name;
  SortRef sort;
  bool is_global_ref = false;

  friend bool operator==(const ResolvedVar& a, const ResolvedVar& b) {
    return a.name == b.name && a.sort->name() == b.sort->name();
  }
  template <typename H>
  friend H AbslHashValue(H h, const ResolvedVar& v) {
    return H::combine(std::move(h), v.name, v.sort->name());
  }
};

// The head of a call in the checker's rewritten trees: its name and the fresh variable that
// stands for its value.
struct HeadVar {
  InternedSymbol name;
  InternedSymbol var;
};

inline void write_name(std::string& out, const CallHead& h) { out += h.name().text(); }
inline void write_name(std::string& out, const ResolvedVar& v) { out += v.name.text(); }
inline void write_name(std::string& out, const HeadVar& h) { out += h.name.text(); }

using ResolvedExpr = GenericExpr<CallHead, ResolvedVar>;
using ResolvedFact = GenericFact<CallHead, ResolvedVar>;
using ResolvedAction = GenericAction<CallHead, ResolvedVar>;
using ResolvedSchedule = GenericSchedule<CallHead, ResolvedVar>;
using ResolvedRule = GenericRule<CallHead, ResolvedVar>;

// The sort of a resolved expression: a literal's built-in sort, a variable's sort, a call
// head's output sort.
SortRef resolved_expression_sort(const ResolvedExpr& e);

class TypeError {
 public:
  enum class Kind : uint8_t {
    Arity,
    Mismatch,
    Unbound,
    UndefinedSort,
    DisallowedSort,
    UnboundFunction,
    FunctionAlreadyBound,
    SortAlreadyBound,
    PrimitiveAlreadyBound,
    FunctionTypeMismatch,
    PresortNotFound,
    InferenceFailure,
    AlreadyDefined,
    ConstructorOutputNotSort,
    LookupInRuleDisallowed,
    AllAlternativeFailed,
  };

  Kind kind = Kind::Unbound;
  Expr expr;                 // Arity, Mismatch, InferenceFailure (the expression carries its span)
  uint64_t expected_count = 0;  // Arity
  SortRef expected;          // Mismatch; FunctionTypeMismatch: expected output
  SortRef actual;            // Mismatch; FunctionTypeMismatch: actual output
  std::vector<SortRef> expected_inputs, actual_inputs;  // FunctionTypeMismatch
  InternedSymbol name;
  std::string message;       // DisallowedSort
  Span span;
  std::vector<TypeError> alternatives;  // AllAlternativeFailed

  static TypeError named(Kind k, InternedSymbol name, Span span) {
    TypeError e;
    e.kind = k;
    e.name = name;
    e.span = std::move(span);
    return e;
  }
  static TypeError disallowed_sort(InternedSymbol name, std::string message, Span span) {
    TypeError e = named(Kind::DisallowedSort, name, std::move(span));
    e.message = std::move(message);
    return e;
  }
  // The display text of the kind, with its placeholders filled.
  std::string to_string() const;
  void write(std::string& out) const;
};

const char* type_error_kind_name(TypeError::Kind k);

}  // namespace talvoro::egraph
