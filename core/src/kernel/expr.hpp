// Expression nodes: the fourteen node kinds of the hash-consed pool and their ids.
//
// An ExprId is the position of a node in its pool's creation order. A node refers to its
// children by id, and a child always has a smaller id than its parent. Ids are meaningful
// only in the pool that made them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/number.hpp"

namespace talvoro {

using ExprId = std::uint32_t;

// The domain of a symbol. The numbering is stored in pool files.
enum class Domain : std::uint8_t { Real = 0, Complex = 1, Integer = 2, Positive = 3, NonNegative = 4, NonZero = 5 };
inline constexpr int kDomainCount = 6;

// The kind of a predicate node, numbered as held in memory (pool files use their own numbering).
enum class PredicateKind : std::uint8_t {
  Lt = 0, Le = 1, Gt = 2, Ge = 3, Eq = 4, Ne = 5, And = 6, Or = 7, Not = 8, True = 9, False = 10
};
inline constexpr int kPredicateKindCount = 11;

using IdList = std::vector<ExprId>;

namespace node {
struct Symbol {
  std::string name;
  Domain domain = Domain::Real;
  bool commutative = true;
};
struct Integer { BigInt value; };
struct Rational { BigRat value; };  // never with denominator 1 once interned
struct Float { BigFloat value; };   // never -0 or a NaN with the sign bit once interned
struct Add { IdList args; };
struct Mul { IdList args; };
struct Pow { ExprId base; ExprId exp; };
struct Func { std::string name; IdList args; };
struct Piecewise {
  std::vector<std::pair<ExprId, ExprId>> branches;  // (condition, value), in order
  ExprId default_value;
};
struct Predicate { PredicateKind kind; IdList args; };
struct Forall { ExprId var; ExprId body; };
struct Exists { ExprId var; ExprId body; };
struct BigO { ExprId arg; };
// The sum of `body` over the roots of `poly` in the bound variable `var`.
struct RootSum { ExprId poly; ExprId var; ExprId body; };
}  // namespace node

// The kind number of a node is its index in this variant; the order is part of the file formats.
using ExprNode = std::variant<node::Symbol, node::Integer, node::Rational, node::Float, node::Add, node::Mul,
                              node::Pow, node::Func, node::Piecewise, node::Predicate, node::Forall,
                              node::Exists, node::BigO, node::RootSum>;

enum class NodeKind : std::uint8_t {
  Symbol = 0, Integer, Rational, Float, Add, Mul, Pow, Func, Piecewise, Predicate, Forall, Exists, BigO, RootSum
};
inline constexpr int kNodeKindCount = 14;

inline NodeKind kind_of(const ExprNode& n) noexcept { return static_cast<NodeKind>(n.index()); }

// Calls f(child_id) for every child of the node, in field order: list order for Add, Mul, Func
// and Predicate; base then exponent; condition and value of each branch, then the default;
// var then body; the BigO argument; poly, var, body.
template <class F>
void for_each_child(const ExprNode& n, F&& f) {
  switch (kind_of(n)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return;
    case NodeKind::Add: for (ExprId c : std::get<node::Add>(n).args) f(c); return;
    case NodeKind::Mul: for (ExprId c : std::get<node::Mul>(n).args) f(c); return;
    case NodeKind::Pow: { const auto& p = std::get<node::Pow>(n); f(p.base); f(p.exp); return; }
    case NodeKind::Func: for (ExprId c : std::get<node::Func>(n).args) f(c); return;
    case NodeKind::Piecewise: {
      const auto& p = std::get<node::Piecewise>(n);
      for (const auto& [c, v] : p.branches) { f(c); f(v); }
      f(p.default_value);
      return;
    }
    case NodeKind::Predicate: for (ExprId c : std::get<node::Predicate>(n).args) f(c); return;
    case NodeKind::Forall: { const auto& q = std::get<node::Forall>(n); f(q.var); f(q.body); return; }
    case NodeKind::Exists: { const auto& q = std::get<node::Exists>(n); f(q.var); f(q.body); return; }
    case NodeKind::BigO: f(std::get<node::BigO>(n).arg); return;
    case NodeKind::RootSum: { const auto& r = std::get<node::RootSum>(n); f(r.poly); f(r.var); f(r.body); return; }
  }
}

// The same walk with mutable access, for rewriting child ids in place (decoders, renumbering).
template <class F>
void for_each_child_mut(ExprNode& n, F&& f) {
  switch (kind_of(n)) {
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return;
    case NodeKind::Add: for (ExprId& c : std::get<node::Add>(n).args) f(c); return;
    case NodeKind::Mul: for (ExprId& c : std::get<node::Mul>(n).args) f(c); return;
    case NodeKind::Pow: { auto& p = std::get<node::Pow>(n); f(p.base); f(p.exp); return; }
    case NodeKind::Func: for (ExprId& c : std::get<node::Func>(n).args) f(c); return;
    case NodeKind::Piecewise: {
      auto& p = std::get<node::Piecewise>(n);
      for (auto& [c, v] : p.branches) { f(c); f(v); }
      f(p.default_value);
      return;
    }
    case NodeKind::Predicate: for (ExprId& c : std::get<node::Predicate>(n).args) f(c); return;
    case NodeKind::Forall: { auto& q = std::get<node::Forall>(n); f(q.var); f(q.body); return; }
    case NodeKind::Exists: { auto& q = std::get<node::Exists>(n); f(q.var); f(q.body); return; }
    case NodeKind::BigO: f(std::get<node::BigO>(n).arg); return;
    case NodeKind::RootSum: { auto& r = std::get<node::RootSum>(n); f(r.poly); f(r.var); f(r.body); return; }
  }
}

}  // namespace talvoro
