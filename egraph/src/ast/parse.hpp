// The reader and the parsers of the rule language.
//
// read_sexps turns program text into s-expressions (iteratively: lists may nest as deep as
// memory allows); parse_command turns one top-level s-expression into commands, using the inner
// parsers for expressions, facts, actions, schedules, signatures and datatype pieces; and
// parse_program does both for a whole text. Every parser stops at the first error and returns a
// ParseError with the exact message and span.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "ast/command.hpp"

namespace talvoro::egraph {

// A node read from program text: a literal, an atom (symbol) or a list, each with its span.
struct SExpression {
  enum class Kind : uint8_t { Literal, Atom, List };
  Kind kind = Kind::List;
  Literal literal;
  InternedSymbol atom;
  std::vector<SExpression> items;
  Span span;

  SExpression() = default;
  SExpression(SExpression&&) noexcept = default;
  SExpression& operator=(SExpression&&) noexcept = default;
  SExpression(const SExpression&) = delete;
  ~SExpression() { detail::dismantle_children<SExpression, &SExpression::items>(items); }
};

// The fresh-name generator shared by desugaring, type checking and global removal: a fresh name
// is the prefix, a base word and the decimal counter, and each draw advances the counter.
struct FreshNameGenerator {
  std::string prefix = "$";
  uint64_t counter = 0;
  InternedSymbol fresh(std::string_view base);
};

class ProgramParser;

// Extensions: shared callables consulted before the keywords. Each gets the items after its
// head symbol, the span of the whole list and the parser.
using CommandExtension =
    std::function<std::expected<std::vector<Command>, ParseError>(std::span<const SExpression>, const Span&, ProgramParser&)>;
using ActionExtension =
    std::function<std::expected<std::vector<Action>, ParseError>(std::span<const SExpression>, const Span&, ProgramParser&)>;
using ExprExtension =
    std::function<std::expected<Expr, ParseError>(std::span<const SExpression>, const Span&, ProgramParser&)>;

class ProgramParser {
 public:
  tsl::ordered_map<InternedSymbol, std::shared_ptr<const CommandExtension>> command_extensions;
  tsl::ordered_map<InternedSymbol, std::shared_ptr<const ActionExtension>> action_extensions;
  tsl::ordered_map<InternedSymbol, std::shared_ptr<const ExprExtension>> expr_extensions;
  FreshNameGenerator fresh;
};

// Reader.
std::expected<std::vector<SExpression>, ParseError> read_sexps(std::shared_ptr<const SourceFile> source);

// Shape checks: each returns the value or "expected {label}" (or its integer and string
// variants) at the item's span.
std::expected<InternedSymbol, ParseError> expect_symbol(const SExpression& item, std::string_view label);
std::expected<std::span<const SExpression>, ParseError> expect_list(const SExpression& item, std::string_view label);
struct CallShape {
  InternedSymbol head;
  std::span<const SExpression> rest;
  Span span;
};
std::expected<CallShape, ParseError> expect_call(const SExpression& item, std::string_view label);
std::expected<uint64_t, ParseError> expect_uint(const SExpression& item, std::string_view label);
std::expected<std::string, ParseError> expect_string(const SExpression& item, std::string_view label);
using OptionGroup = std::pair<std::string, std::span<const SExpression>>;
std::expected<std::vector<OptionGroup>, ParseError> split_options(std::span<const SExpression> items);

// Inner parsers.
std::expected<Expr, ParseError> parse_expr(ProgramParser& parser, const SExpression& item);
std::expected<Fact, ParseError> parse_fact(ProgramParser& parser, const SExpression& item);
std::expected<std::vector<Action>, ParseError> parse_action(ProgramParser& parser, const SExpression& item);
std::expected<Schedule, ParseError> parse_schedule(ProgramParser& parser, const SExpression& item);
std::expected<Schema, ParseError> parse_schema(ProgramParser& parser, const SExpression& inputs, const SExpression& output);
std::expected<DatatypeVariant, ParseError> parse_variant(ProgramParser& parser, const SExpression& item);
std::expected<DatatypePart, ParseError> parse_datatype_part(ProgramParser& parser, const SExpression& item);

// Commands.
std::expected<std::vector<Command>, ParseError> parse_command(ProgramParser& parser, const SExpression& form);
std::expected<std::vector<Command>, ParseError> parse_program(ProgramParser& parser, std::optional<std::string> file_name,
                                                              std::string_view text);

}  // namespace talvoro::egraph
