// Read-only queries of one node's shape, in the forms two consumers need: the pattern matcher
// (which node of a pattern is a wildcard, a literal or an operator whose operands it matches
// further) and the proof export (which node is f applied to a bare symbol).
//
// Both read the node through ExprPool::get, so an id that the pool never issued is the fatal
// assertion "ExprPool: ExprId out of range". Neither interns or allocates beyond its result.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kernel/expr.hpp"
#include "kernel/unicode_properties.hpp"

namespace talvoro {

class ExprPool;

// How the pattern matcher treats one node of a pattern.
namespace shape {
// A Symbol whose name begins with a lower-case letter: matches any subexpression and binds it.
struct Wildcard {
  std::string name;
  friend bool operator==(const Wildcard&, const Wildcard&) = default;
};
// Matches only an equal node: any other Symbol, every number and every kind not listed below.
struct Literal {
  friend bool operator==(const Literal&, const Literal&) = default;
};
struct Add {
  IdList args;
  friend bool operator==(const Add&, const Add&) = default;
};
struct Mul {
  IdList args;
  friend bool operator==(const Mul&, const Mul&) = default;
};
struct Pow {
  ExprId base;
  ExprId exp;
  friend bool operator==(const Pow&, const Pow&) = default;
};
struct Func {
  std::string name;
  IdList args;
  friend bool operator==(const Func&, const Func&) = default;
};
}  // namespace shape

using PatternShape = std::variant<shape::Wildcard, shape::Literal, shape::Add, shape::Mul, shape::Pow, shape::Func>;

// The pattern shape of `id`. A name begins with a lower-case letter when its first character
// is ASCII a to z, or a non-ASCII character with the Unicode property Lowercase; an empty
// name, a digit, "_" or an upper-case letter first make the symbol a literal.
PatternShape pattern_shape(const ExprPool& pool, ExprId id);

// (function name, symbol name) when `id` is a Func of exactly one argument and that argument
// is a Symbol; nothing otherwise.
std::optional<std::pair<std::string, std::string>> unary_symbol_application(const ExprPool& pool, ExprId id);

}  // namespace talvoro
