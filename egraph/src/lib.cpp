// The engine record, the program runner and the command interpreter.
#include "lib.hpp"

#include <chrono>

#include <fmt/format.h>

#include "ast/desugar.hpp"
#include "ast/remove_globals.hpp"
#include "ast/text.hpp"
#include "log.hpp"
#include "log_format.hpp"
#include "typechecking.hpp"

namespace talvoro::egraph {

// The ruleset's name is stored twice, as the map key and inside the record, and the two must
// agree. Fields not set here keep the defaults of the class, so messages start engaged but empty
// and semi-naive search is on.
EGraph new_egraph() {
  EGraph e;
  e.type_info = new_type_environment();
  Ruleset def;
  def.name = empty_symbol();
  e.rulesets.insert({empty_symbol(), std::move(def)});
  return e;
}

namespace {

// One parsed command as the engine executes it: desugared, type-checked, globals removed;
// appended to `out`.
std::expected<void, EngineError> lib_resolve_command(EGraph& egraph, Command command, std::vector<ResolvedCommand>& out) {
  // Desugaring takes a list and may turn one command into several core commands, so the single
  // command is wrapped in a vector first.
  std::vector<Command> one;
  one.push_back(std::move(command));
  auto core = desugar_commands(std::move(one), egraph.parser);
  if (!core) return std::unexpected(std::move(core.error()));
  auto checked = typecheck_program(egraph.type_info, egraph.parser.fresh, *core);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Globals are removed only once the whole list has type-checked, so a type error appends nothing
  // to `out`. One checked command can yield several resolved ones, and their order is kept.
  for (ResolvedCommand& c : *checked)
    for (ResolvedCommand& r : remove_globals_command(std::move(c), egraph.parser.fresh)) out.push_back(std::move(r));
  return {};
}

}  // namespace

// Nothing is executed here, so each command is resolved without the effects that running the
// earlier ones would have. On an error the commands resolved so far are dropped, but what they
// changed in the parser and type information is not undone.
std::expected<std::vector<ResolvedCommand>, EngineError> front_end_commands(EGraph& egraph,
                                                                            std::optional<std::string> file_name,
                                                                            std::string_view text) {
  return catch_stops([&]() -> std::expected<std::vector<ResolvedCommand>, EngineError> {
    auto parsed = parse_program(egraph.parser, std::move(file_name), text);
    if (!parsed) return std::unexpected(EngineError::parse(std::move(parsed.error())));
    std::vector<ResolvedCommand> out;
    for (Command& command : *parsed)
      if (auto r = lib_resolve_command(egraph, std::move(command), out); !r) return std::unexpected(std::move(r.error()));
    return out;
  });
}

std::expected<std::vector<ResolvedCommand>, EngineError> typecheck_program(TypeEnvironment& env,
                                                                           FreshNameGenerator& fresh,
                                                                           const std::vector<CoreCommand>& commands) {
  std::vector<ResolvedCommand> out;
  out.reserve(commands.size());
  for (const CoreCommand& c : commands) {
    auto checked = typecheck_command(env, fresh, c);
    if (!checked) return std::unexpected(EngineError::type(std::move(checked.error())));
    out.push_back(std::move(*checked));
  }
  return out;
}

std::expected<std::vector<std::string>, EngineError> run_program_text(EGraph& egraph,
                                                                     std::optional<std::string> source_name,
                                                                     std::string_view text) {
  // Only parsing needs a stop handler here, since run_commands catches the stops of each command
  // itself.
  auto parsed = catch_stops([&]() -> std::expected<std::vector<Command>, EngineError> {
    auto p = parse_program(egraph.parser, std::move(source_name), text);
    if (!p) return std::unexpected(EngineError::parse(std::move(p.error())));
    return std::move(*p);
  });
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return run_commands(egraph, std::move(*parsed));
}

// Each command is resolved only after the one before it has executed. This order matters because
// execution can replace the state that resolution reads: a pop puts back the saved parser and type
// information, and the next command must be checked against those.
std::expected<std::vector<std::string>, EngineError> run_commands(EGraph& egraph, std::vector<Command> commands) {
  for (Command& command : commands) {
    auto resolved = catch_stops([&]() -> std::expected<std::vector<ResolvedCommand>, EngineError> {
      std::vector<ResolvedCommand> out;
      if (auto r = lib_resolve_command(egraph, std::move(command), out); !r) return std::unexpected(std::move(r.error()));
      return out;
    });
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    for (const ResolvedCommand& c : *resolved) {
      auto r = execute_command(egraph, c);
      // The flag is read after execution, so the command that turns interactive mode on already
      // gets its "(done)", while the one that turns it off gets none. On an error the collected
      // messages stay in the engine, and the next successful run returns them first.
      if (egraph.interactive_mode) egraph.append_message(r ? "(done)" : "(error)");
      if (!r) return std::unexpected(std::move(r.error()));
    }
  }
  log_flush();
  if (!egraph.messages) return std::vector<std::string>{};
  std::vector<std::string> out;
  out.reserve(egraph.messages->size());
  for (std::string& m : *egraph.messages) {
    // The comparison is with the last message kept, because source strings may already be moved
    // from. For example "a", "", "", "b" gives "a", "", "b"; a leading empty message is kept once.
    if (m.empty() && !out.empty() && out.back().empty()) continue;
    out.push_back(std::move(m));
  }
  // Clearing the vector, not resetting the optional, keeps collection switched on for the next
  // run.
  egraph.messages->clear();
  return out;
}

namespace {

std::expected<void, EngineError> lib_set_option(EGraph& egraph, const ResolvedCommand& c) {
  std::string text = fmt::format("Set option {} to {}", c.name.text(), expr_text(*c.value));
  if (c.name.text() == "interactive_mode") {
    const ResolvedExpr& v = *c.value;
    if (!v.is_lit() || v.lit.kind() != Literal::Kind::Int)
      return std::unexpected(EngineError::text("interactive_mode must be an integer"));
    // Any non-zero integer switches the mode on.
    egraph.interactive_mode = v.lit.as_int() != 0;
  } else {
    return std::unexpected(EngineError::text(fmt::format("Unknown option '{}'", c.name.text())));
  }
  log_info("{}", text);
  return {};
}

std::expected<void, EngineError> lib_run_schedule(EGraph& egraph, const ResolvedSchedule& schedule) {
  RunReport report = run_schedule(egraph, schedule);
  if (log_enabled(LogLevel::Info)) {
    log_info("Ran schedule {}.", schedule_text(schedule));
    log_info("Report: {}", report.text());
  }
  // The merge must come before the move, which leaves `report` without its contents. A stop inside
  // run_schedule skips both updates, so the earlier reports remain.
  egraph.overall_report.merge(report);
  egraph.last_run_report = std::move(report);
  return {};
}

// Levels are popped one at a time and not restored on failure: with two saved states and n = 3,
// both pops take effect and the third returns the error. pop knows no source position, so its
// error gets the command's span here.
std::expected<void, EngineError> lib_pop_command(EGraph& egraph, const Span& span, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    auto r = pop(egraph);
    if (!r) {
      EngineError e = std::move(r.error());
      if (e.kind == EngineError::Kind::Pop) e.span = span;
      return std::unexpected(std::move(e));
    }
  }
  log_info("Popped {} levels.", n);
  return {};
}

// The command's kind decides which of its optional fields are dereferenced, so a command must
// arrive with the fields for its kind filled in.
std::expected<void, EngineError> lib_dispatch(EGraph& egraph, const ResolvedCommand& c) {
  using K = ResolvedCommand::Kind;
  switch (c.kind) {
    case K::SetOption:
      return lib_set_option(egraph, c);
    case K::DeclareSort:
      log_info("Declared sort {}.", c.name.text());
      return {};
    case K::DeclareFunction:
      return declare_function(egraph, *c.function);
    case K::DeclareRuleset:
      return add_ruleset(egraph, c.name);
    case K::DeclareCombinedRuleset:
      return add_combined_ruleset(egraph, c.name, c.members);
    case K::AddRule:
      return add_rule(egraph, c.name, c.ruleset, *c.rule);
    case K::RunAction:
      return run_top_level_action(egraph, *c.action);
    case K::RunSchedule:
      return lib_run_schedule(egraph, *c.schedule);
    case K::PrintStats:
      print_stats(egraph);
      return {};
    case K::Check:
      return check_command(egraph, c.span, c.facts);
    case K::PrintFunction:
      return print_function(egraph, c.span, c.name, c.count);
    case K::PrintSize:
      return print_size(egraph, c.span, c.table);
    case K::Output:
      return output_command(egraph, c.span, c.file, c.exprs);
    case K::Push:
      for (uint64_t i = 0; i < c.count; ++i) push(egraph);
      log_info("Pushed {} levels.", c.count);
      return {};
    case K::Pop:
      return lib_pop_command(egraph, c.span, c.count);
    case K::Fail:
      return fail_command(egraph, c.span, *c.inner);
    case K::Input:
      return read_input_file(egraph, c.span, c.name, c.file);
  }
  return {};
}

}  // namespace

// The rebuild comes first so that every command works on canonical rows; if it fails, the command
// is not run. The rebuild time is logged only when unions were made.
std::expected<void, EngineError> execute_command(EGraph& egraph, const ResolvedCommand& command) {
  return catch_stops([&]() -> std::expected<void, EngineError> {
    checkpoint_now();
    const auto start = std::chrono::steady_clock::now();
    auto rebuilt = rebuild(egraph);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    if (*rebuilt > 0 && log_enabled(LogLevel::Info))
      log_info("Rebuild before command: {:10}ms", Duration::since(start).whole_millis());
    return lib_dispatch(egraph, command);
  });
}

void push(EGraph& egraph) {
  // The copy is taken before the list grows, so it holds the list as it was, one entry shorter.
  // pop relies on this: assigning the copy back also restores the right list of outer levels.
  EGraph copy = egraph;
  egraph.saved_states.push_back(std::move(copy));
}

std::expected<void, EngineError> pop(EGraph& egraph) {
  if (egraph.saved_states.empty()) {
    EngineError e;
    e.kind = EngineError::Kind::Pop;
    e.span = Span::internal();
    return std::unexpected(std::move(e));
  }
  // The saved state is moved out first because it lives inside the engine about to be overwritten.
  EGraph top = std::move(egraph.saved_states.back());
  egraph.saved_states.pop_back();
  // Reports and messages outlive the pop, so they are set aside before the assignment replaces
  // every field. The rest, such as the tables, timestamp and rule run times, returns to its saved
  // value.
  std::optional<ExtractReport> extract = std::move(egraph.last_extract_report);
  std::optional<RunReport> run = std::move(egraph.last_run_report);
  RunReport overall = std::move(egraph.overall_report);
  std::optional<std::vector<std::string>> messages = std::move(egraph.messages);
  egraph = std::move(top);
  // A last report is carried over only if there is one; otherwise the saved state's stays. The
  // overall report and messages always carry over, so muted output stays muted.
  if (extract) egraph.last_extract_report = std::move(extract);
  if (run) egraph.last_run_report = std::move(run);
  egraph.overall_report = std::move(overall);
  egraph.messages = std::move(messages);
  return {};
}

}  // namespace talvoro::egraph
