// Logic formulas over the expressions of one pool: the working form of predicate and quantified
// expressions for satisfiability, the SMT-LIB 2 export and real algebraic geometry.
//
// A Formula is a tree with eight kinds of node: And and Or (two operands), Not (one), the
// constants True and False, Forall and Exists (a bound symbol's id and a body), and Atom (a
// PredicateKind and its argument ids). Terms stay ids of the pool; only the logical skeleton is
// a tree. A conjunction or disjunction of more than two operands is a left-leaning chain:
// And(And(a, b), c).
//
// Storage: the nodes of the tree in post-order (every node after its operands, the left
// operand's subtree before the right one's, the root last), so that copying, destroying and
// walking a formula of any depth needs no recursion. Two formulas are equal exactly when their
// trees are equal. A Formula owns its whole tree; copies are deep.
//
// The ids in a formula mean something only in the pool it was built from; every operation that
// reads terms takes that pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "kernel/expr.hpp"

namespace talvoro {

class ExprPool;

enum class FormulaKind : std::uint8_t { And = 0, Or, Not, True, False, Forall, Exists, Atom };

struct FormulaNode {
  FormulaKind kind = FormulaKind::True;
  PredicateKind atom_kind = PredicateKind::True;  // Atom
  ExprId var = 0;                                 // Forall, Exists: the bound symbol
  std::uint32_t left = 0;   // And, Or: left operand; Not: operand; Forall, Exists: body (node indices)
  std::uint32_t right = 0;  // And, Or: right operand
  IdList args;              // Atom: the arguments, left-hand side first

  friend bool operator==(const FormulaNode&, const FormulaNode&) = default;
};

class Formula {
 public:
  // The constant True.
  Formula();

  static Formula truth();
  static Formula falsity();
  static Formula atom(PredicateKind kind, IdList args);
  static Formula forall(ExprId var, Formula body);
  static Formula exists(ExprId var, Formula body);

  const FormulaNode& root() const noexcept { return nodes_.back(); }
  std::uint32_t root_index() const noexcept { return static_cast<std::uint32_t>(nodes_.size() - 1); }
  const FormulaNode& node(std::uint32_t i) const noexcept { return nodes_[i]; }
  // Every node, operands before the nodes that use them, the root last.
  std::span<const FormulaNode> nodes() const noexcept { return nodes_; }
  std::size_t size() const noexcept { return nodes_.size(); }

  // A copy of the subtree rooted at node i.
  Formula subformula(std::uint32_t i) const;
  // Views of the root's operands: left and right of And/Or, the operand of Not, the body of a
  // quantifier.
  Formula left() const { return subformula(root().left); }
  Formula right() const { return subformula(root().right); }

  friend bool operator==(const Formula&, const Formula&) = default;

 private:
  friend class FormulaBuilder;
  std::vector<FormulaNode> nodes_;
};

// The connectives; no simplification.
Formula formula_and(Formula left, Formula right);
Formula formula_or(Formula left, Formula right);
Formula formula_not(Formula operand);

// The error of formula_from_expr (E-LOGIC-001): one of three fixed messages. A conversion that
// a budget or cancellation check stopped also ends with a LogicError (the fourth message); the
// check's error is parked on the thread (budget/budget.hpp), and callers that report errors
// take the parked error first.
class LogicError {
 public:
  static constexpr std::string_view kRelationArity = "relation arity must be 2";
  static constexpr std::string_view kNotArity = "Not predicate arity must be 1";
  static constexpr std::string_view kNotAFormula = "expression is not a predicate or quantified formula";
  static constexpr std::string_view kStopped = "formula conversion stopped by the budget or by cancellation";

  explicit constexpr LogicError(std::string_view message) noexcept : message_(message) {}

  std::string message() const { return std::string(message_); }
  std::string_view text() const noexcept { return message_; }
  std::string_view code() const noexcept { return "E-LOGIC-001"; }
  std::optional<std::string_view> remediation() const noexcept {
    return "pass a predicate or quantified Expr; use pool.gt/… or And/Or/Not";
  }
  bool is_stop() const noexcept { return message_ == kStopped; }

  friend bool operator==(const LogicError&, const LogicError&) = default;

 private:
  std::string_view message_;
};

// The formula of a Predicate, Forall or Exists expression. And and Or predicates become
// left-leaning chains (no operand: True and False; one operand: that operand's formula); Not
// needs one operand, a relation two (taken as terms, unconverted); True and False ignore their
// arguments. The first failing operand, left to right, gives the error. The walk polls
// cancellation and ticks the thread's budget as it goes.
std::expected<Formula, LogicError> formula_from_expr(ExprId id, const ExprPool& pool);

// The expression of a formula, interned node by node (operands first, left before right).
ExprId formula_to_expr(const Formula& formula, const ExprPool& pool);

// Bottom-up constant folding of And and Or (False absorbs a conjunction, True a disjunction,
// the neutral constant drops out). Not is never folded: Not(True) stays.
Formula formula_simplify(const Formula& formula);

// Negation normal form: negations pushed through And, Or and the quantifiers, double negations
// removed, negated relations turned into the opposite relation, negated constants folded. A
// Not survives only above an Atom of kind And, Or or Not.
Formula formula_nnf(const Formula& formula);

// What a pre-order walk does after visiting a node: go on into its operands (the operands of
// And, Or and Not, the body of a quantifier), leave them out, or end the walk.
enum class FormulaWalk : std::uint8_t { Descend, Skip, Stop };

// Visits the nodes of f in pre-order, left operand before right, with an explicit stack (a long
// chain of connectives costs no call depth). False when a visit stopped it.
bool formula_walk(const Formula& f, absl::FunctionRef<FormulaWalk(const FormulaNode&)> visit);

// The relation that holds exactly when `kind` does not: Lt<->Ge, Le<->Gt, Eq<->Ne. Other kinds
// are returned unchanged.
PredicateKind negated_relation(PredicateKind kind) noexcept;
// Lt, Le, Gt, Ge, Eq, Ne.
bool is_relation(PredicateKind kind) noexcept;

// Builds formulas node by node in post-order: every push returns the new node's index, which
// later nodes name as an operand. Operands may be any earlier node, also one used before: the
// finished formula copies the tree reachable from the chosen root, so a builder can hold pieces
// it never uses.
class FormulaBuilder {
 public:
  std::uint32_t push(FormulaNode node);
  std::uint32_t push_leaf(FormulaKind kind);
  std::uint32_t push_atom(PredicateKind kind, IdList args);
  std::uint32_t push_binary(FormulaKind kind, std::uint32_t left, std::uint32_t right);
  std::uint32_t push_unary(FormulaKind kind, std::uint32_t operand, ExprId var = 0);
  // The nodes of `f` appended; returns the index of its root.
  std::uint32_t append(const Formula& f);
  const FormulaNode& node(std::uint32_t i) const noexcept { return nodes_[i]; }
  // The tree under `root`, copied into canonical post-order.
  Formula finish(std::uint32_t root) const;

 private:
  std::vector<FormulaNode> nodes_;
};

}  // namespace talvoro
