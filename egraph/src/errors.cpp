/*
 * Builds engine errors and renders them as the text shown to the user. The factories fill just the
 * fields their kind needs, and other code sets the kind and fields by hand; to_string then
 * switches on the kind and reads the matching fields. Whoever makes an error must therefore fill
 * what its kind prints, since the payload is not checked beforehand.
 */
#include "errors.hpp"

#include <fmt/format.h>

#include "ast/text.hpp"

namespace talvoro::egraph {

EngineError EngineError::parse(ParseError e) {
  EngineError r;
  r.kind = Kind::ParseError;
  r.span = std::move(e.span);
  r.message = std::move(e.message);
  return r;
}

EngineError EngineError::type(TypeError e) {
  EngineError r;
  r.kind = Kind::TypeError;
  r.type_errors.push_back(std::move(e));
  return r;
}

EngineError EngineError::text(std::string message) {
  EngineError r;
  r.kind = Kind::Message;
  r.message = std::move(message);
  return r;
}

namespace {
// Doubled braces are fmt's escape for literal ones, so bits of 7 print as Value { bits: 7 }.
std::string engine_error_value_debug(Value v) { return fmt::format("Value {{ bits: {} }}", v.bits); }
}  // namespace

// Both fmt, through the back inserter, and the write functions append to the same string, so the
// pieces appear in call order.
std::string EngineError::to_string() const {
  std::string out;
  auto o = std::back_inserter(out);
  switch (kind) {
    case Kind::ParseError:
      fmt::format_to(o, "{}\nparse error: {}", span.to_string(), message);
      break;
    case Kind::NotFoundError:
      fmt::format_to(o, "Not found: {}", message);
      break;
    // at(0) throws on an empty list, so this kind needs its one error present; the plural kind
    // below accepts an empty list and then prints just its heading.
    case Kind::TypeError:
      type_errors.at(0).write(out);
      break;
    case Kind::TypeErrors:
      out += "Errors:\n";
      for (std::size_t i = 0; i < type_errors.size(); ++i) {
        if (i > 0) out += '\n';
        type_errors[i].write(out);
      }
      break;
    // The heading supplies its own line break, and further breaks go between facts, leaving none
    // after the last.
    case Kind::CheckError:
      fmt::format_to(o, "{}\nCheck failed: \n", span.to_string());
      for (std::size_t i = 0; i < facts.size(); ++i) {
        if (i > 0) out += '\n';
        write_fact(out, facts[i]);
      }
      break;
    case Kind::NoSuchRuleset:
      fmt::format_to(o, "{}\nNo such ruleset: {}", span.to_string(), name.text());
      break;
    case Kind::CombinedRulesetError:
      fmt::format_to(o,
                     "{}\nAttempted to add a rule to combined ruleset {}. Combined rulesets may only depend on other "
                     "rulesets.",
                     span.to_string(), name.text());
      break;
    // For a primitive named + and bits 1 and 2 the tail reads (Prim(+) Value { bits: 1 } Value {
    // bits: 2 }). A null primitive prints as Prim().
    case Kind::PrimitiveError: {
      std::string prim = fmt::format("Prim({})", primitive ? primitive->name().text() : std::string_view());
      std::string args;
      for (std::size_t i = 0; i < values.size(); ++i) args += (i ? " " : "") + engine_error_value_debug(values[i]);
      fmt::format_to(o, "Evaluating primitive {} failed. ({} {})", prim, prim, args);
      break;
    }
    // Needs two values, in the order function_canonicalize_row stores them: the value already in
    // the table, then the incoming one.
    case Kind::MergeError:
      fmt::format_to(o, "Illegal merge attempted for function {}, {} != {}", name.text(),
                     engine_error_value_debug(values.at(0)), engine_error_value_debug(values.at(1)));
      break;
    case Kind::Pop:
      fmt::format_to(o, "{}\nTried to pop too much", span.to_string());
      break;
    case Kind::ExpectFail:
      fmt::format_to(o, "{}\nCommand should have failed.", span.to_string());
      break;
    case Kind::IoError:
      fmt::format_to(o, "{}\nIO error: {}: {}", span.to_string(), path, message);
      break;
    case Kind::SubsumeMergeError:
      fmt::format_to(o, "Cannot subsume function with merge: {}", name.text());
      break;
    case Kind::ExtractError:
      fmt::format_to(o, "extraction failure: {}", engine_error_value_debug(values.at(0)));
      break;
    case Kind::Message:
      out += message;
      break;
  }
  return out;
}

}  // namespace talvoro::egraph
