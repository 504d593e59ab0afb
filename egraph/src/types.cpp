/*
 * Derives names, sorts and display text from the resolved forms. A call's name and sort are read
 * from its head, which already carries the chosen function or primitive, so no argument is
 * visited. Error text is built by appending to one string: to_string starts an empty one and write
 * fills it, calling itself for nested alternatives.
 */
#include "types.hpp"

#include <fmt/format.h>

#include "ast/text.hpp"
#include "constraint.hpp"

namespace talvoro::egraph {

const char* function_subtype_name(FunctionSubtype s) {
  switch (s) {
    case FunctionSubtype::Constructor: return "Constructor";
    case FunctionSubtype::Relation: return "Relation";
    default: return "Custom";
  }
}

// A default-constructed head has kind Func but no payload, so it must be given one through func or
// primitive before its name is asked for.
InternedSymbol CallHead::name() const { return kind_ == Kind::Func ? func_->name : prim_->primitive->name(); }

SortRef resolved_expression_sort(const ResolvedExpr& e) {
  switch (e.kind) {
    case ResolvedExpr::Kind::Lit: return literal_sort(e.lit);
    case ResolvedExpr::Kind::Var: return e.leaf.sort;
    // Calls land here. The output sort was fixed when the head was resolved, so the cost does not
    // depend on the depth of the expression.
    default: return e.head.output();
  }
}

const char* type_error_kind_name(TypeError::Kind k) {
  // The entries must stand in the order of TypeError::Kind, because the enumerator's value is the
  // index: PresortNotFound is 10 and picks names[10]. A kind inserted in the enum needs its name
  // at the same place here.
  static const char* const names[] = {
      "Arity", "Mismatch", "Unbound", "UndefinedSort", "DisallowedSort", "UnboundFunction", "FunctionAlreadyBound",
      "SortAlreadyBound", "PrimitiveAlreadyBound", "FunctionTypeMismatch", "PresortNotFound", "InferenceFailure",
      "AlreadyDefined", "ConstructorOutputNotSort", "LookupInRuleDisallowed", "AllAlternativeFailed"};
  return names[static_cast<int>(k)];
}

namespace {

// Sorts i64 and String give "i64, String"; a function without inputs gives an empty string.
std::string type_error_sort_names(const std::vector<SortRef>& sorts) {
  std::string out;
  for (std::size_t i = 0; i < sorts.size(); ++i) {
    if (i > 0) out += ", ";
    out += sorts[i]->name().text();
  }
  return out;
}

}  // namespace

void TypeError::write(std::string& out) const {
  auto o = std::back_inserter(out);
  // Kinds that report an expression take the span from expr and leave this one unused, so it is
  // rendered only on request.
  auto sp = [&] { return span.to_string(); };
  switch (kind) {
    case Kind::Arity:
      fmt::format_to(o, "{}\nArity mismatch, expected {} args: {}", expr.span.to_string(), expected_count,
                     expr_text(expr));
      break;
    case Kind::Mismatch:
      // Both sorts are dereferenced, so whoever builds a Mismatch must set expected and actual.
      fmt::format_to(o, "{}\n Expect expression {} to have type {}, but get type {}", expr.span.to_string(),
                     expr_text(expr), expected->name().text(), actual->name().text());
      break;
    case Kind::Unbound: fmt::format_to(o, "{}\nUnbound symbol {}", sp(), name.text()); break;
    case Kind::UndefinedSort: fmt::format_to(o, "{}\nUndefined sort {}", sp(), name.text()); break;
    case Kind::DisallowedSort:
      fmt::format_to(o, "{}\nSort {} definition is disallowed: {}", sp(), name.text(), message);
      break;
    case Kind::UnboundFunction: fmt::format_to(o, "{}\nUnbound function {}", sp(), name.text()); break;
    case Kind::FunctionAlreadyBound: fmt::format_to(o, "{}\nFunction already bound {}", sp(), name.text()); break;
    case Kind::SortAlreadyBound: fmt::format_to(o, "{}\nSort {} already declared.", sp(), name.text()); break;
    case Kind::PrimitiveAlreadyBound:
      fmt::format_to(o, "{}\nPrimitive {} already declared.", sp(), name.text());
      break;
    case Kind::FunctionTypeMismatch:
      // This text has no leading span line, unlike the other kinds that describe a single error.
      fmt::format_to(o, "Function type mismatch: expected {} => {}, actual {} => {}",
                     type_error_sort_names(expected_inputs), expected->name().text(),
                     type_error_sort_names(actual_inputs), actual->name().text());
      break;
    case Kind::PresortNotFound: fmt::format_to(o, "{}\nPresort {} not found.", sp(), name.text()); break;
    case Kind::InferenceFailure:
      fmt::format_to(o, "{}\nFailed to infer a type for: {}", expr.span.to_string(), expr_text(expr));
      break;
    case Kind::AlreadyDefined: fmt::format_to(o, "{}\nVariable {} was already defined", sp(), name.text()); break;
    case Kind::ConstructorOutputNotSort:
      fmt::format_to(o, "{}\nThe output type of constructor function {} must be sort", sp(), name.text());
      break;
    case Kind::LookupInRuleDisallowed:
      fmt::format_to(o, "{}\nValue lookup of non-constructor function {} in rule is disallowed.", sp(), name.text());
      break;
    case Kind::AllAlternativeFailed:
      out += "All alternative definitions considered failed\n";
      for (const TypeError& e : alternatives) {
        // The blanks indent only the first line of an alternative; text after a line break inside
        // it starts at the margin.
        out += "  ";
        e.write(out);
        out += '\n';
      }
      break;
  }
}

std::string TypeError::to_string() const {
  std::string out;
  write(out);
  return out;
}

}  // namespace talvoro::egraph
