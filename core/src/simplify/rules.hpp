// The vocabulary of the rule-based simplifier: named rewrite rules, the node-kind filter that
// says where a rule is tried, rule lists, the settings of one engine run and its result.
//
// A rule looks at one node whose children the engine has already simplified and either
// declines or returns a rewrite: a different node together with the derivation steps it made
// (exactly one for every built-in rule, named after the rule). Rules never change a node; they
// only intern new ones, so any number of threads may apply the same rule at once. Rules compute
// with exact numbers only: a Float is an opaque operand to all of them.
//
// The canonical order of the operands of a sum, and of the factors of a product whose factors
// are all commutative, is ascending ExprId (creation order in the pool); a product with a
// non-commutative factor keeps its factor order everywhere in the simplifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "assume/fact.hpp"
#include "kernel/expr.hpp"
#include "simplify/derivation.hpp"

namespace talvoro {

class ExprPool;

// A set of node kinds: the bits below, 0xFFFF for every kind.
using NodeKindMask = std::uint16_t;
namespace kinds {
inline constexpr NodeKindMask kAdd = 0x0001;
inline constexpr NodeKindMask kMul = 0x0002;
inline constexpr NodeKindMask kPow = 0x0004;
inline constexpr NodeKindMask kFunc = 0x0008;
inline constexpr NodeKindMask kInteger = 0x0010;
inline constexpr NodeKindMask kRational = 0x0020;
inline constexpr NodeKindMask kFloat = 0x0040;
inline constexpr NodeKindMask kSymbol = 0x0080;
inline constexpr NodeKindMask kOther = 0x0100;  // Piecewise, Predicate, Forall, Exists, BigO, RootSum
inline constexpr NodeKindMask kAll = 0xFFFF;
}  // namespace kinds

// The bit of a node kind: Add 0x1, Mul 0x2, Pow 0x4, Func 0x8, Integer 0x10, Rational 0x20,
// Float 0x40, Symbol 0x80, every later kind 0x100.
NodeKindMask node_kind_bit(NodeKind kind) noexcept;

// What a rule answers when it rewrites: the replacement and the steps that led to it.
struct Rewrite {
  ExprId result = 0;
  DerivationLog log;
};

// A named rewrite rule. apply() is called only on nodes whose kind bit meets kind_mask(), and
// reports a rewrite only when the result differs from its input.
class Rule {
 public:
  virtual ~Rule() = default;
  // lower_snake_case, the name written into the steps the rule records.
  virtual std::string_view name() const noexcept = 0;
  virtual std::optional<Rewrite> apply(ExprId expr, const ExprPool& pool) const = 0;
  virtual NodeKindMask kind_mask() const noexcept = 0;
};

// The built-in rules: a name, a mask and a function, each one constant object for the process.
using RuleFn = std::optional<Rewrite> (*)(ExprId, const ExprPool&);
class BuiltinRule final : public Rule {
 public:
  constexpr BuiltinRule(std::string_view name, NodeKindMask mask, RuleFn fn) noexcept
      : name_(name), mask_(mask), fn_(fn) {}
  std::string_view name() const noexcept override { return name_; }
  std::optional<Rewrite> apply(ExprId expr, const ExprPool& pool) const override { return fn_(expr, pool); }
  NodeKindMask kind_mask() const noexcept override { return mask_; }

 private:
  std::string_view name_;
  NodeKindMask mask_;
  RuleFn fn_;
};

// An ordered list of rules, tried at every node in this order. The rules are shared constants
// (or, for user rules, objects the caller keeps alive for the run).
using RuleList = std::vector<const Rule*>;

// The settings of one engine run.
struct SimplifyConfig {
  std::vector<Fact> facts;            // asserted by the caller, handed to the conditional post-pass
  std::size_t max_iterations = 100;   // bottom-up passes at most; 0 runs only the fact stage
  bool expand = false;                // append the expansion rules; report refused expansions
};

// The result of every engine entry: the value in the input's pool and how it was reached.
struct SimplifyResult {
  ExprId value = 0;
  DerivationLog log;
};

// The built-in rule of that name (every name of the rule table); the fatal assertion
// "unknown simplifier rule" for any other name.
const Rule& builtin_rule(std::string_view name);

// flatten_mul, flatten_add, mul_zero, add_zero, mul_one, pow_zero, pow_one, const_fold,
// primitive_simplify, sqrt_integer, collect_add_terms, collect_mul_factors, canonical_order,
// distribute_neg_over_add, sqrt_of_even_power; with `expand`, then expand_pow and expand_mul.
RuleList default_rules(const SimplifyConfig& config);
// The default list without expansion, then exp_pow and collect_exp (the Gruntz list).
RuleList gruntz_rules();

// The text of a fact: "{e} ≠ 0", "{e} > 0" or "{e} ∈ {Domain}".
inline std::string fact_text(const ExprPool& pool, const Fact& fact) { return side_condition_text(pool, fact); }

}  // namespace talvoro
