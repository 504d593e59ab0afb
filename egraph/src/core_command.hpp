// The core commands that desugaring produces, and their resolved form after type checking.
// Generic over heads and leaves like the syntax tree; variants in the order the engine
// dispatches on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ast/command.hpp"
#include "types.hpp"

namespace talvoro::egraph {

template <class H, class L>
struct FunctionDeclaration {
  InternedSymbol name;
  FunctionSubtype subtype = FunctionSubtype::Custom;
  Schema schema;
  std::optional<GenericExpr<H, L>> merge;
  std::optional<uint64_t> cost;
  bool unextractable = false;
  bool from_global_let = false;
  Span span;
};

template <class H, class L>
struct GenericCoreCommand {
  enum class Kind : uint8_t {
    SetOption,
    DeclareSort,
    DeclareFunction,
    DeclareRuleset,
    DeclareCombinedRuleset,
    AddRule,
    RunAction,
    RunSchedule,
    PrintStats,
    Check,
    PrintFunction,
    PrintSize,
    Output,
    Push,
    Pop,
    Fail,
    Input,
  };

  Kind kind = Kind::PrintStats;
  Span span;                 // DeclareSort, Check, PrintFunction, PrintSize, Output, Pop, Fail, Input
  InternedSymbol name;       // option, sort, ruleset, rule or table name
  InternedSymbol ruleset;    // AddRule
  std::optional<ContainerSortDecl> container;                // DeclareSort
  std::optional<FunctionDeclaration<H, L>> function;         // DeclareFunction
  std::vector<InternedSymbol> members;                       // DeclareCombinedRuleset
  std::optional<GenericRule<H, L>> rule;                     // AddRule
  std::optional<GenericAction<H, L>> action;                 // RunAction
  std::optional<GenericSchedule<H, L>> schedule;             // RunSchedule
  std::vector<GenericFact<H, L>> facts;                      // Check
  std::vector<GenericExpr<H, L>> exprs;                      // Output
  std::optional<GenericExpr<H, L>> value;                    // SetOption
  uint64_t count = 0;                                        // PrintFunction rows, Push, Pop
  std::optional<InternedSymbol> table;                       // PrintSize
  std::string file;                                          // Output, Input
  std::unique_ptr<GenericCoreCommand> inner;                 // Fail

  explicit GenericCoreCommand(Kind k = Kind::PrintStats) : kind(k) {}
  GenericCoreCommand(GenericCoreCommand&&) noexcept = default;
  GenericCoreCommand& operator=(GenericCoreCommand&&) noexcept = default;
  ~GenericCoreCommand() {
    // Nested fails unwind in a loop.
    std::unique_ptr<GenericCoreCommand> next = std::move(inner);
    while (next) {
      std::unique_ptr<GenericCoreCommand> deeper = std::move(next->inner);
      next = std::move(deeper);
    }
  }
};

using CoreCommand = GenericCoreCommand<InternedSymbol, InternedSymbol>;
using ResolvedCommand = GenericCoreCommand<CallHead, ResolvedVar>;
using ResolvedFunctionDeclaration = FunctionDeclaration<CallHead, ResolvedVar>;

}  // namespace talvoro::egraph
