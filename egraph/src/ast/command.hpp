// Commands of the rule language: the surface Command the parser builds (one variant per
// keyword, in the order the text writer dispatches on) and the pieces that occur only inside
// commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ast/tree.hpp"

namespace talvoro::egraph {

// The signature of a declared function: input sort names and the output sort name.
struct Schema {
  std::vector<InternedSymbol> input;
  InternedSymbol output;
};

// One constructor of a datatype.
struct DatatypeVariant {
  Span span;
  InternedSymbol name;
  std::vector<InternedSymbol> args;
  std::optional<uint64_t> cost;
};

// One item of a datatype* declaration: a datatype with its variants, or a container sort.
struct DatatypePart {
  enum class Kind : uint8_t { Datatype, ContainerSort };
  Kind kind = Kind::Datatype;
  Span span;
  InternedSymbol name;
  std::vector<DatatypeVariant> variants;  // Datatype
  InternedSymbol container;               // ContainerSort
  std::vector<Expr> args;                 // ContainerSort
};

struct ContainerSortDecl {
  InternedSymbol container;
  std::vector<Expr> args;
};

template <class H, class L>
struct GenericRule {
  Span span;
  std::vector<GenericFact<H, L>> body;
  std::vector<GenericAction<H, L>> head;
};
using RuleDefinition = GenericRule<InternedSymbol, InternedSymbol>;

struct RewriteDefinition {
  Span span;
  Expr lhs;
  Expr rhs;
  std::vector<Fact> conditions;
};

struct Command;

struct SetOptionCommand { InternedSymbol name; Expr value; };
struct SortCommand { Span span; InternedSymbol name; std::optional<ContainerSortDecl> container; };
struct DatatypeCommand { Span span; InternedSymbol name; std::vector<DatatypeVariant> variants; };
struct DatatypeGroupCommand { Span span; std::vector<DatatypePart> parts; };
struct ConstructorCommand {
  Span span;
  InternedSymbol name;
  Schema schema;
  std::optional<uint64_t> cost;
  bool unextractable = false;
};
struct RelationCommand { Span span; InternedSymbol name; std::vector<InternedSymbol> inputs; };
struct FunctionCommand { Span span; InternedSymbol name; Schema schema; std::optional<Expr> merge; };
struct RulesetCommand { InternedSymbol name; };
struct CombinedRulesetCommand { InternedSymbol name; std::vector<InternedSymbol> members; };
struct RuleCommand { InternedSymbol name; InternedSymbol ruleset; RuleDefinition rule; };
struct RewriteCommand { InternedSymbol ruleset; RewriteDefinition rewrite; bool subsume = false; };
struct BirewriteCommand { InternedSymbol ruleset; RewriteDefinition rewrite; };
struct ActionCommand { Action action; };
struct RunScheduleCommand { Schedule schedule; };
struct PrintStatsCommand {};
struct SimplifyCommand { Span span; Schedule schedule; Expr expr; };
struct QueryExtractCommand { Span span; uint64_t variants = 0; Expr expr; };
struct CheckCommand { Span span; std::vector<Fact> facts; };
struct PrintFunctionCommand { Span span; InternedSymbol table; uint64_t rows = 0; };
struct PrintSizeCommand { Span span; std::optional<InternedSymbol> table; };
struct InputCommand { Span span; InternedSymbol table; std::string file; };
struct OutputCommand { Span span; std::string file; std::vector<Expr> exprs; };
struct PushCommand { uint64_t count = 1; };
struct PopCommand { Span span; uint64_t count = 1; };
struct FailCommand {
  Span span;
  std::unique_ptr<Command> command;
  FailCommand(Span s, std::unique_ptr<Command> c) : span(std::move(s)), command(std::move(c)) {}
  FailCommand(FailCommand&&) noexcept = default;
  FailCommand& operator=(FailCommand&&) noexcept = default;
  ~FailCommand();  // unwinds nested fails without recursion
};
struct IncludeCommand { Span span; std::string file; };

struct Command {
  std::variant<SetOptionCommand, SortCommand, DatatypeCommand, DatatypeGroupCommand, ConstructorCommand,
               RelationCommand, FunctionCommand, RulesetCommand, CombinedRulesetCommand, RuleCommand,
               RewriteCommand, BirewriteCommand, ActionCommand, RunScheduleCommand, PrintStatsCommand,
               SimplifyCommand, QueryExtractCommand, CheckCommand, PrintFunctionCommand, PrintSizeCommand,
               InputCommand, OutputCommand, PushCommand, PopCommand, FailCommand, IncludeCommand>
      v;

  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Command>)
  Command(T&& x) : v(std::forward<T>(x)) {}  // NOLINT: a command is any of its variants
  template <class T>
  bool is() const { return std::holds_alternative<T>(v); }
  template <class T>
  const T& as() const { return std::get<T>(v); }
  template <class T>
  T& as() { return std::get<T>(v); }
};

inline FailCommand::~FailCommand() {
  std::unique_ptr<Command> next = std::move(command);
  while (next && next->is<FailCommand>()) {
    std::unique_ptr<Command> inner = std::move(next->as<FailCommand>().command);
    next = std::move(inner);
  }
}

// Program text of a command (the layouts of the command writer); fails only with the sink.
void write_command_text(std::string& out, const Command& c);
std::string command_text(const Command& c);
void write_rewrite_text(std::string& out, const RewriteDefinition& r, InternedSymbol ruleset, bool birewrite,
                        bool subsume);
void write_schema_text(std::string& out, const Schema& s);
void write_variant_text(std::string& out, const DatatypeVariant& v);
void write_datatype_part_text(std::string& out, const DatatypePart& p);

}  // namespace talvoro::egraph
