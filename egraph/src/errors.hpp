// The engine's error: every fallible operation returns its result or an EngineError, and its
// display text is what the engine shows for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ast/span.hpp"
#include "types.hpp"

namespace talvoro::egraph {

class EngineError {
 public:
  enum class Kind : uint8_t {
    ParseError,
    NotFoundError,
    TypeError,
    TypeErrors,
    CheckError,
    NoSuchRuleset,
    CombinedRulesetError,
    PrimitiveError,
    MergeError,
    Pop,
    ExpectFail,
    IoError,
    SubsumeMergeError,
    ExtractError,
    // An error the engine reports by its text alone: the desugaring failures that carry only a
    // message, and the stops (EngineStop) that end a command, with their fixed texts.
    Message,
  };

  Kind kind = Kind::Message;
  Span span;
  std::string message;               // ParseError, NotFoundError, IoError (the I/O error's text), Message
  std::vector<TypeError> type_errors;  // TypeError (one), TypeErrors
  std::vector<Fact> facts;           // CheckError
  InternedSymbol name;               // NoSuchRuleset, CombinedRulesetError, MergeError, SubsumeMergeError
  std::string path;                  // IoError
  PrimitiveRef primitive;            // PrimitiveError
  std::vector<Value> values;         // PrimitiveError: arguments; MergeError: two values; ExtractError: one

  static EngineError parse(ParseError e);
  static EngineError type(TypeError e);
  static EngineError text(std::string message);

  std::string to_string() const;
};

}  // namespace talvoro::egraph
