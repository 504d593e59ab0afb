// The action compiler and stack machine.
//
// Executable rule-language code (a rule's head, top-level actions, a merge expression, an
// expression a command evaluates, the application of a function value) runs as an action
// program: a flat list of instructions over a stack of 64-bit values. While a program runs the
// stack holds one value per let-bound variable, in binding order, so a let's position is also a
// stack position. The table instructions (CallTable, SetRow, RemoveRow) act on the engine's
// function tables, which the database keeps beside this record; an engine without them treats
// every table instruction as naming a missing table.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core.hpp"
#include "errors.hpp"
#include "termdag.hpp"

namespace talvoro::egraph {

struct Instruction {
  enum class Kind : uint8_t {
    PushLiteral,
    LoadLet,
    LoadInput,
    CallTable,
    ApplyPrimitive,
    RemoveRow,
    SetRow,
    UnionValues,
    ExtractValue,
    Abort,
  };
  Kind kind = Kind::Abort;
  Literal literal;                                   // PushLiteral
  std::size_t index = 0;                             // LoadLet, LoadInput; count of ApplyPrimitive, UnionValues, ExtractValue
  InternedSymbol function;                           // CallTable, RemoveRow, SetRow
  std::shared_ptr<const SpecializedPrimitive> primitive;  // ApplyPrimitive
  ChangeKind change = ChangeKind::Delete;            // RemoveRow
  SortRef sort;                                      // UnionValues, ExtractValue
  std::string message;                               // Abort
};

using ActionProgram = std::vector<Instruction>;
using ProgramInput = std::pair<InternedSymbol, SortRef>;

ActionProgram compile_actions(std::span<const ProgramInput> inputs, std::span<const ResolvedCoreAction> actions);
// Runs the actions, then pushes the term's value, which is then the top of the stack.
ActionProgram compile_expr_with_actions(std::span<const ProgramInput> inputs,
                                        std::span<const ResolvedCoreAction> actions, const ResolvedAtomArg& term);
// The caller owns the stack and passes it empty; effects of earlier instructions stay in the
// engine when a later one fails.
std::expected<void, EngineError> run_action_program(EGraph& egraph, const ActionProgram& program,
                                                    std::span<const Value> inputs, std::vector<Value>& stack);

// The word of a literal: an integer's two's complement, a float's bits, a string's symbol, a
// bool 0 or 1, unit 0.
Value literal_value(const Literal& l);

// The cheapest term of a value, or ExtractError; and up to `limit` terms of a class's nodes.
std::expected<std::pair<Cost, TermId>, EngineError> extract_value(EGraph& egraph, Value v, TermDag& dag,
                                                                  const SortRef& sort);
std::vector<TermId> extract_variants(EGraph& egraph, const SortRef& sort, Value v, std::size_t limit, TermDag& dag);

}  // namespace talvoro::egraph
