/*
 * Turns each surface command into a flat list of core commands whose order matters, since sorts
 * must precede the constructors that mention them and a push must precede its pop.
 * desugar_commands moves the commands one by one into desugar_command and joins the results; fail
 * and include call back into these two functions for the commands they contain. Rewrites pass
 * through desugar_rewrite, which builds an ordinary rule. The first error ends the work and is
 * returned in place of the list. The parser is shared through all levels, as the source of fresh
 * names and the reader of included files, and a per-thread stack records the includes in progress.
 */
#include "ast/desugar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace talvoro::egraph {
namespace {

using CoreList = std::vector<CoreCommand>;
using CoreKind = CoreCommand::Kind;

// The files whose includes are being desugared on this thread, innermost last: an include of one
// of them again would never end.
thread_local std::vector<std::string> desugar_open_includes;

// Common builder for constructors, relations and custom functions, which differ only in the
// arguments passed. The span is stored in the declaration, not in the core command around it as
// desugar_declare_sort does.
CoreCommand desugar_declare_function(FunctionSubtype subtype, InternedSymbol name, Schema schema,
                                     std::optional<Expr> merge, std::optional<uint64_t> cost, bool unextractable,
                                     Span span) {
  CoreCommand c(CoreKind::DeclareFunction);
  FunctionDeclaration<InternedSymbol, InternedSymbol> d;
  d.name = name;
  d.subtype = subtype;
  d.schema = std::move(schema);
  d.merge = std::move(merge);
  d.cost = cost;
  d.unextractable = unextractable;
  d.span = std::move(span);
  c.function = std::move(d);
  return c;
}

CoreCommand desugar_declare_sort(Span span, InternedSymbol name, std::optional<ContainerSortDecl> container) {
  CoreCommand c(CoreKind::DeclareSort);
  c.span = std::move(span);
  c.name = name;
  c.container = std::move(container);
  return c;
}

// A variant becomes a constructor that returns its datatype: (Add Math Math) inside Math gets the
// inputs Math, Math and the output Math. It has no merge expression and stays extractable.
CoreCommand desugar_variant(const DatatypeVariant& v, InternedSymbol datatype) {
  return desugar_declare_function(FunctionSubtype::Constructor, v.name, Schema{v.args, datatype}, std::nullopt, v.cost,
                                  false, v.span);
}

CoreCommand desugar_run_action(Action a) {
  CoreCommand c(CoreKind::RunAction);
  c.action = std::move(a);
  return c;
}

// The value to extract goes into e1 and the number of variants into e2; simplify and query-extract
// both rely on this order.
Action desugar_extract_action(const Span& span, Expr value, Expr variants) {
  Action a;
  a.kind = Action::Kind::Extract;
  a.span = span;
  a.e1 = std::move(value);
  a.e2 = std::move(variants);
  return a;
}

std::expected<std::string, EngineError> desugar_read_file(const std::string& path, const Span& span) {
  // Binary mode keeps the platform from translating line endings, so the parser sees the bytes of
  // the file as they are.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(EngineError::text(fmt::format("{} Failed to read file {}", span.to_string(), path)));
  std::ostringstream ss;
  // With an empty file this insertion sets the fail bit on ss, not on in. The test below looks
  // only at in, so an empty file yields an empty string and not an error.
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(EngineError::text(fmt::format("{} Failed to read file {}", span.to_string(), path)));
  return ss.str();
}

}  // namespace

// The rule writer puts a name between double quotes, so a double quote inside the name would end
// it early; a literal "a" in the rule therefore appears as 'a' in its name. Commands with the same
// text get the same name.
InternedSymbol rule_name_from_text(const Command& command) {
  std::string text = command_text(command);
  std::replace(text.begin(), text.end(), '"', '\'');
  return InternedSymbol(text);
}

// Builds one rule that matches the left side and unites it with the right side. (rewrite (Add a b)
// (Add b a)) becomes a rule with the body (= rewrite_var__ (Add a b)) and the head (union
// rewrite_var__ (Add b a)). The result holds exactly one command on success.
std::expected<CoreList, EngineError> desugar_rewrite(InternedSymbol ruleset, InternedSymbol name,
                                                     const RewriteDefinition& rewrite, bool subsume) {
  const Span& s = rewrite.span;
  InternedSymbol var("rewrite_var__");
  RuleDefinition rule;
  rule.span = s;
  Action u;
  u.kind = Action::Kind::Union;
  u.span = s;
  u.e1 = Expr::var(s, var);
  u.e2 = rewrite.rhs;
  rule.head.push_back(std::move(u));
  if (subsume) {
    // The subsume action names a function and its arguments, which it takes from the left side, so
    // a left side that is a bare variable or a literal is refused.
    if (!rewrite.lhs.is_call())
      return std::unexpected(EngineError::text("Subsumed rewrite must have a function call on the lhs"));
    Action sub;
    sub.kind = Action::Kind::Change;
    sub.change = ChangeKind::Subsume;
    sub.span = s;
    sub.head = rewrite.lhs.head;
    // Copied, not moved, because the whole left side is needed again for the body below.
    sub.args = rewrite.lhs.args;
    rule.head.push_back(std::move(sub));
  }
  // This fact ties the variable used in the union to whatever the left side matched; without it
  // the head would refer to an unbound name. The conditions follow it and can only narrow the
  // match.
  rule.body.push_back(Fact::eq(s, Expr::var(s, var), rewrite.lhs));
  for (const Fact& f : rewrite.conditions) rule.body.push_back(f);
  CoreCommand c(CoreKind::AddRule);
  c.name = name;
  c.ruleset = ruleset;
  c.rule = std::move(rule);
  CoreList out;
  out.push_back(std::move(c));
  return out;
}

// Takes the command by value so that its parts can be moved into the result. Each branch works on
// a pointer into that command, so anything that needs the complete command, above all
// rule_name_from_text, has to run before parts are moved out.
std::expected<CoreList, EngineError> desugar_command(Command command, ProgramParser& parser) {
  CoreList out;
  if (auto* c = std::get_if<SetOptionCommand>(&command.v)) {
    CoreCommand r(CoreKind::SetOption);
    r.name = c->name;
    r.value = std::move(c->value);
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<SortCommand>(&command.v)) {
    out.push_back(desugar_declare_sort(c->span, c->name, std::move(c->container)));
  } else if (auto* c = std::get_if<DatatypeCommand>(&command.v)) {
    // The sort comes first because the schema of each constructor names it as output.
    out.push_back(desugar_declare_sort(c->span, c->name, std::nullopt));
    for (const DatatypeVariant& v : c->variants) out.push_back(desugar_variant(v, c->name));
  } else if (auto* c = std::get_if<DatatypeGroupCommand>(&command.v)) {
    // Three passes let the parts of a group refer to each other regardless of their written order.
    // If Math has a variant (Sum MathVec) and MathVec is (Vec Math), the result is the sort Math,
    // then the sort MathVec, then the constructor Sum. A single pass would declare Sum before
    // MathVec or MathVec before Math.
    for (const DatatypePart& p : c->parts)
      if (p.kind == DatatypePart::Kind::Datatype) out.push_back(desugar_declare_sort(p.span, p.name, std::nullopt));
    for (const DatatypePart& p : c->parts)
      if (p.kind == DatatypePart::Kind::ContainerSort)
        out.push_back(desugar_declare_sort(p.span, p.name, ContainerSortDecl{p.container, p.args}));
    for (const DatatypePart& p : c->parts)
      if (p.kind == DatatypePart::Kind::Datatype)
        for (const DatatypeVariant& v : p.variants) out.push_back(desugar_variant(v, p.name));
  } else if (auto* c = std::get_if<ConstructorCommand>(&command.v)) {
    out.push_back(desugar_declare_function(FunctionSubtype::Constructor, c->name, std::move(c->schema), std::nullopt,
                                           c->cost, c->unextractable, c->span));
  } else if (auto* c = std::get_if<RelationCommand>(&command.v)) {
    // A relation is a function from its inputs to Unit, with no merge expression and no cost,
    // marked as unextractable.
    out.push_back(desugar_declare_function(FunctionSubtype::Relation, c->name,
                                           Schema{std::move(c->inputs), InternedSymbol("Unit")}, std::nullopt,
                                           std::nullopt, true, c->span));
  } else if (auto* c = std::get_if<FunctionCommand>(&command.v)) {
    out.push_back(desugar_declare_function(FunctionSubtype::Custom, c->name, std::move(c->schema), std::move(c->merge),
                                           std::nullopt, true, c->span));
  } else if (auto* c = std::get_if<RulesetCommand>(&command.v)) {
    CoreCommand r(CoreKind::DeclareRuleset);
    r.name = c->name;
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<CombinedRulesetCommand>(&command.v)) {
    CoreCommand r(CoreKind::DeclareCombinedRuleset);
    r.name = c->name;
    r.members = std::move(c->members);
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<RuleCommand>(&command.v)) {
    CoreCommand r(CoreKind::AddRule);
    // A given name wins. Otherwise the name is the text of the whole command, which is still
    // intact here.
    r.name = c->name.empty_text() ? rule_name_from_text(command) : c->name;
    r.ruleset = c->ruleset;
    r.rule = c->rule;
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<RewriteCommand>(&command.v)) {
    return desugar_rewrite(c->ruleset, rule_name_from_text(command), c->rewrite, c->subsume);
  } else if (auto* c = std::get_if<BirewriteCommand>(&command.v)) {
    // Both directions share this text as the stem of their names, and the suffixes => and <= keep
    // the two rules apart.
    std::string t(rule_name_from_text(command).text());
    auto forward = desugar_rewrite(c->ruleset, InternedSymbol(t + "=>"), c->rewrite, false);
    if (!forward) return forward;
    // Swaps the two sides and keeps the conditions, so the backward rule is subject to the same
    // conditions as the forward one.
    RewriteDefinition reversed{c->rewrite.span, c->rewrite.rhs, c->rewrite.lhs, c->rewrite.conditions};
    auto backward = desugar_rewrite(c->ruleset, InternedSymbol(t + "<="), reversed, false);
    if (!backward) return backward;
    for (CoreCommand& x : *forward) out.push_back(std::move(x));
    for (CoreCommand& x : *backward) out.push_back(std::move(x));
  } else if (auto* c = std::get_if<ActionCommand>(&command.v)) {
    out.push_back(desugar_run_action(std::move(c->action)));
  } else if (auto* c = std::get_if<RunScheduleCommand>(&command.v)) {
    CoreCommand r(CoreKind::RunSchedule);
    r.schedule = std::move(c->schedule);
    out.push_back(std::move(r));
  } else if (std::holds_alternative<PrintStatsCommand>(command.v)) {
    out.push_back(CoreCommand(CoreKind::PrintStats));
  } else if (auto* c = std::get_if<SimplifyCommand>(&command.v)) {
    // Gives five commands: push, let v be the expression, run the schedule, extract v, pop. The
    // expression has to be bound before the run so that the schedule works on it, and the
    // extraction has to come before the pop, which ends the scope holding v. The push and pop
    // counts must stay equal. The fresh name keeps v apart from names in the program.
    InternedSymbol v = parser.fresh.fresh("desugar_simplify");
    CoreCommand push(CoreKind::Push);
    push.count = 1;
    out.push_back(std::move(push));
    Action let;
    let.kind = Action::Kind::Let;
    let.span = c->span;
    let.leaf = v;
    let.e1 = std::move(c->expr);
    out.push_back(desugar_run_action(std::move(let)));
    CoreCommand run(CoreKind::RunSchedule);
    run.schedule = std::move(c->schedule);
    out.push_back(std::move(run));
    out.push_back(desugar_run_action(
        desugar_extract_action(c->span, Expr::var(c->span, v), Expr::literal(c->span, Literal::integer(0)))));
    CoreCommand pop(CoreKind::Pop);
    pop.span = c->span;
    pop.count = 1;
    out.push_back(std::move(pop));
  } else if (auto* c = std::get_if<QueryExtractCommand>(&command.v)) {
    Expr count = Expr::literal(c->span, Literal::integer(static_cast<int64_t>(c->variants)));
    // A plain variable can be extracted by a single action. Any other expression is treated as a
    // pattern and needs a rule that binds what it matches.
    if (c->expr.is_var()) {
      out.push_back(desugar_run_action(desugar_extract_action(c->span, std::move(c->expr), std::move(count))));
    } else {
      // Gives a check of the expression, a new ruleset, a rule in it with the body (= v expr) and
      // an extract of v as head, and a run of that ruleset. Nothing is popped afterwards, so the
      // ruleset and rule remain; fresh names keep repeated queries from colliding, and the run
      // covers no rules of the program's own.
      InternedSymbol v = parser.fresh.fresh("desugar_qextract_var");
      InternedSymbol r = parser.fresh.fresh("desugar_qextract_ruleset");
      InternedSymbol n = parser.fresh.fresh("desugar_qextract_rulename");
      CoreCommand check(CoreKind::Check);
      check.span = c->span;
      // Must copy the expression, since the rule body below still needs it and moves it away.
      check.facts.push_back(Fact::fact(c->expr));
      out.push_back(std::move(check));
      CoreCommand ruleset(CoreKind::DeclareRuleset);
      ruleset.name = r;
      out.push_back(std::move(ruleset));
      CoreCommand rule(CoreKind::AddRule);
      rule.name = n;
      rule.ruleset = r;
      RuleDefinition def;
      def.span = c->span;
      def.body.push_back(Fact::eq(c->span, Expr::var(c->span, v), std::move(c->expr)));
      def.head.push_back(desugar_extract_action(c->span, Expr::var(c->span, v), std::move(count)));
      rule.rule = std::move(def);
      out.push_back(std::move(rule));
      CoreCommand run(CoreKind::RunSchedule);
      run.schedule = Schedule::run(c->span, r, std::nullopt);
      out.push_back(std::move(run));
    }
  } else if (auto* c = std::get_if<CheckCommand>(&command.v)) {
    CoreCommand r(CoreKind::Check);
    r.span = c->span;
    r.facts = std::move(c->facts);
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<PrintFunctionCommand>(&command.v)) {
    CoreCommand r(CoreKind::PrintFunction);
    r.span = c->span;
    r.name = c->table;
    r.count = c->rows;
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<PrintSizeCommand>(&command.v)) {
    CoreCommand r(CoreKind::PrintSize);
    r.span = c->span;
    r.table = c->table;
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<InputCommand>(&command.v)) {
    CoreCommand r(CoreKind::Input);
    r.span = c->span;
    r.name = c->table;
    r.file = std::move(c->file);
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<OutputCommand>(&command.v)) {
    CoreCommand r(CoreKind::Output);
    r.span = c->span;
    r.file = std::move(c->file);
    r.exprs = std::move(c->exprs);
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<PushCommand>(&command.v)) {
    CoreCommand r(CoreKind::Push);
    r.count = c->count;
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<PopCommand>(&command.v)) {
    CoreCommand r(CoreKind::Pop);
    r.span = c->span;
    r.count = c->count;
    out.push_back(std::move(r));
  } else if (auto* c = std::get_if<FailCommand>(&command.v)) {
    // Peel nested fails in a loop; desugar the innermost command, then wrap the last core command
    // once per level, innermost first.
    std::vector<Span> spans{c->span};
    std::unique_ptr<Command> inner = std::move(c->command);
    while (inner->is<FailCommand>()) {
      FailCommand& f = inner->as<FailCommand>();
      spans.push_back(f.span);
      // f lives inside the command that inner owns, so its child is taken out before the
      // assignment destroys that command and f with it.
      std::unique_ptr<Command> next = std::move(f.command);
      inner = std::move(next);
    }
    auto body = desugar_command(std::move(*inner), parser);
    if (!body) return body;
    out = std::move(*body);
    // Only the last command is wrapped; the ones before it stay as they are. A fail around a
    // datatype with two variants gives the sort, the first constructor, and a Fail holding the
    // second. With two levels, spans[1] makes the inner wrapper and spans[0] the outer one. The
    // decrement inside the condition lets the unsigned index reach 0 and then stop.
    for (std::size_t i = spans.size(); i-- > 0;) {
      // Reached, for example, when the fail wraps an include of a file without commands or a
      // datatype* without parts. Wrapping keeps the length of the list, so this can only happen in
      // the first round.
      if (out.empty())
        return std::unexpected(EngineError::text(
            fmt::format("{}\nfail has no command to wrap: its command desugars to no command", spans[i].to_string())));
      CoreCommand wrapped(CoreKind::Fail);
      wrapped.span = spans[i];
      wrapped.inner = std::make_unique<CoreCommand>(std::move(out.back()));
      out.back() = std::move(wrapped);
    }
  } else if (auto* c = std::get_if<IncludeCommand>(&command.v)) {
    // Tested before the file is read. If a includes b and b includes a again, the stack holds a
    // and b when the second include of a arrives, and the error names a.
    if (std::find(desugar_open_includes.begin(), desugar_open_includes.end(), c->file) != desugar_open_includes.end())
      return std::unexpected(EngineError::text(
          fmt::format("{} Include cycle: the file {} is already being included", c->span.to_string(), c->file)));
    auto text = desugar_read_file(c->file, c->span);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = parse_program(parser, c->file, *text);
    if (!parsed) return std::unexpected(EngineError::parse(std::move(parsed.error())));
    // The entry must last while the commands of the file are desugared, since nested includes are
    // found there. The destructor removes it on success and on error alike, so the same file may
    // be included again later, one after the other.
    struct DesugarIncludeGuard {
      explicit DesugarIncludeGuard(const std::string& f) { desugar_open_includes.push_back(f); }
      ~DesugarIncludeGuard() { desugar_open_includes.pop_back(); }
    } guard(c->file);
    return desugar_commands(std::move(*parsed), parser);
  }
  return out;
}

// An included file is read and parsed only when this loop reaches its include command. On an error
// the commands collected so far are dropped with the local list.
std::expected<CoreList, EngineError> desugar_commands(std::vector<Command> commands, ProgramParser& parser) {
  CoreList out;
  for (Command& c : commands) {
    auto r = desugar_command(std::move(c), parser);
    if (!r) return r;
    for (CoreCommand& x : *r) out.push_back(std::move(x));
  }
  return out;
}

}  // namespace talvoro::egraph
