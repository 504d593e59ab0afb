/*
 * Renders one expression node as a single line of structural text by switching on its kind and
 * formatting the fields of the matching variant alternative. Children appear as bare ids and are
 * not followed, so the pool is read only to turn an id into a node, and the length depends on that
 * node alone, not on the depth below it. Symbol and function names go through a minimal quoter,
 * while a separate, stricter quoter for control characters is exported for other callers.
 */
#include "kernel/node_debug.hpp"

#include <fmt/format.h>

#include "kernel/display.hpp"
#include "kernel/pool.hpp"

namespace talvoro {

namespace {

// Escapes only the double quote and the backslash, so a"b becomes "a\"b"; a line break or other
// control byte in a name passes through raw, unlike in debug_quoted.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// An empty list gives "[]", since the separator is written only before the second and later ids.
std::string id_list(const IdList& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt_expr_id_debug(ids[i]);
  }
  return out + "]";
}

std::string_view domain_name(Domain d) {
  // Indexed by the enumerator's integer value with no bounds check, so the order and length must
  // follow the declaration of Domain.
  static constexpr std::string_view kNames[] = {"Real", "Complex", "Integer", "Positive", "NonNegative", "NonZero"};
  return kNames[static_cast<int>(d)];
}

std::string_view predicate_name(PredicateKind k) {
  // Position is the enumerator's value here too: a PredicateKind inserted in the middle shifts
  // every later name unless this table changes with it.
  static constexpr std::string_view kNames[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne", "And", "Or", "Not", "True", "False"};
  return kNames[static_cast<int>(k)];
}

}  // namespace

std::string fmt_expr_id_debug(ExprId id) { return fmt::format("ExprId({})", id); }

std::string fmt_node_debug(const ExprNode& n) {
  switch (kind_of(n)) {
    case NodeKind::Symbol: {
      const auto& s = std::get<node::Symbol>(n);
      // Doubled braces are fmt's escape for one literal brace.
      return fmt::format("Symbol {{ name: {}, domain: {}, commutative: {} }}", quoted(s.name), domain_name(s.domain),
                         s.commutative);
    }
    case NodeKind::Integer: return fmt::format("Integer({})", std::get<node::Integer>(n).value.to_decimal());
    case NodeKind::Rational: {
      const BigRat& q = std::get<node::Rational>(n).value;
      return fmt::format("Rational({}/{})", q.numerator().to_decimal(), q.denominator().to_decimal());
    }
    case NodeKind::Float: return fmt::format("Float({})", fmt_float_literal(std::get<node::Float>(n).value.get()));
    case NodeKind::Add: return "Add(" + id_list(std::get<node::Add>(n).args) + ")";
    case NodeKind::Mul: return "Mul(" + id_list(std::get<node::Mul>(n).args) + ")";
    case NodeKind::Pow: {
      const auto& p = std::get<node::Pow>(n);
      return fmt::format("Pow {{ base: {}, exp: {} }}", fmt_expr_id_debug(p.base), fmt_expr_id_debug(p.exp));
    }
    case NodeKind::Func: {
      const auto& f = std::get<node::Func>(n);
      return fmt::format("Func {{ name: {}, args: {} }}", quoted(f.name), id_list(f.args));
    }
    case NodeKind::Piecewise: {
      const auto& p = std::get<node::Piecewise>(n);
      std::string branches = "[";
      for (std::size_t i = 0; i < p.branches.size(); ++i) {
        if (i > 0) branches += ", ";
        branches += fmt::format("({}, {})", fmt_expr_id_debug(p.branches[i].first),
                                fmt_expr_id_debug(p.branches[i].second));
      }
      branches += "]";
      return fmt::format("Piecewise {{ branches: {}, default: {} }}", branches, fmt_expr_id_debug(p.default_value));
    }
    case NodeKind::Predicate: {
      const auto& p = std::get<node::Predicate>(n);
      return fmt::format("Predicate {{ kind: {}, args: {} }}", predicate_name(p.kind), id_list(p.args));
    }
    case NodeKind::Forall: {
      const auto& q = std::get<node::Forall>(n);
      return fmt::format("Forall {{ var: {}, body: {} }}", fmt_expr_id_debug(q.var), fmt_expr_id_debug(q.body));
    }
    case NodeKind::Exists: {
      const auto& q = std::get<node::Exists>(n);
      return fmt::format("Exists {{ var: {}, body: {} }}", fmt_expr_id_debug(q.var), fmt_expr_id_debug(q.body));
    }
    case NodeKind::BigO: return "BigO(" + fmt_expr_id_debug(std::get<node::BigO>(n).arg) + ")";
    case NodeKind::RootSum: {
      const auto& r = std::get<node::RootSum>(n);
      return fmt::format("RootSum {{ poly: {}, var: {}, body: {} }}", fmt_expr_id_debug(r.poly),
                         fmt_expr_id_debug(r.var), fmt_expr_id_debug(r.body));
    }
  }
  // Reached only when the kind matches none of the cases above; the result is then an empty
  // string.
  return {};
}

// The temporary node lives until the full expression ends, and the returned string owns its text.
std::string fmt_node_debug(const ExprPool& pool, ExprId id) { return fmt_node_debug(pool.get_node_clone(id)); }

std::string debug_quoted(std::string_view t) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes from 0x80 up out of the ch < 0x20 test, which they
  // would pass as negative values where char is signed; UTF-8 text is therefore copied unchanged.
  for (unsigned char ch : t) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) out += fmt::format("\\u{{{:x}}}", ch);
        else out += static_cast<char>(ch);
    }
  }
  out += '"';
  return out;
}

}  // namespace talvoro
