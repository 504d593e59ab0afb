// Desugaring: surface commands become core commands. The convenience commands (datatype,
// datatype*, constructor, relation, rewrite, birewrite, simplify, query-extract, fail, include)
// turn into declarations, named rules, top-level actions and schedules; unnamed rules get their
// program text as name; auxiliary names come from the engine's fresh-name generator; included
// files are read and parsed here.
#pragma once

#include <expected>
#include <vector>

#include "ast/parse.hpp"
#include "core_command.hpp"
#include "errors.hpp"

namespace talvoro::egraph {

std::expected<std::vector<CoreCommand>, EngineError> desugar_commands(std::vector<Command> commands,
                                                                      ProgramParser& parser);
std::expected<std::vector<CoreCommand>, EngineError> desugar_command(Command command, ProgramParser& parser);
std::expected<std::vector<CoreCommand>, EngineError> desugar_rewrite(InternedSymbol ruleset, InternedSymbol name,
                                                                     const RewriteDefinition& rewrite, bool subsume);
// The command's program text with every double quote turned into a single quote, interned.
InternedSymbol rule_name_from_text(const Command& command);

}  // namespace talvoro::egraph
