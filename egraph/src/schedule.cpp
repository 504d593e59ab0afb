// The schedule runner, one step of a ruleset (rebuild, stop condition, search, apply), the rule
// search and the fact checks.
#include <chrono>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "ast/text.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "lowering.hpp"

namespace talvoro::egraph {

namespace {

constexpr const char* kScheduleTarget = "brisel";
using ScheduleClock = std::chrono::steady_clock;

std::size_t schedule_live_rows(const EGraph& egraph) {
  std::size_t n = 0;
  for (const auto& [name, f] : egraph.functions) n += f.rows.live_count();
  return n;
}

// Walks a ruleset and the members of combined rulesets depth first, without recursion: `plain`
// runs for every plain ruleset reached (as often as it is reached), `done` when a ruleset's
// walk ends, with the time point its walk began. A combined ruleset that reaches itself again
// would never end: that stops the command.
template <class Plain, class Done>
void schedule_walk_rulesets(EGraph& egraph, InternedSymbol root, Plain&& plain, Done&& done) {
  // One combined ruleset being walked. The member list is a copy, so the walk does not depend on
  // the ruleset's own list staying unchanged while callbacks run.
  struct Frame {
    InternedSymbol name;
    std::vector<InternedSymbol> members;
    std::size_t next = 0;
    ScheduleClock::time_point start;
  };
  std::vector<Frame> stack;
  // Names on the current path only, not all names visited: a ruleset shared by two siblings is
  // walked twice, and only a cycle stops the command.
  absl::flat_hash_set<InternedSymbol> open;
  auto enter = [&](InternedSymbol name) {
    auto it = egraph.rulesets.find(name);
    if (it == egraph.rulesets.end()) engine_stop(fmt::format("ruleset does not exist: {}", name.text()));
    const auto start = ScheduleClock::now();
    // A plain ruleset gets no frame; its work and its closing callback run right here.
    if (!it->second.combined) {
      plain(name, it->second);
      done(name, start);
      return;
    }
    if (!open.insert(name).second) engine_stop(fmt::format("combined ruleset {} includes itself", name.text()));
    stack.push_back(Frame{name, it->second.members, 0, start});
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.members.size()) {
      // The index advances before the call, and f is not touched afterwards, because entering a
      // combined member pushes onto the stack and may move the frames.
      enter(f.members[f.next++]);
      continue;
    }
    // Copied out because popping destroys the frame.
    const InternedSymbol name = f.name;
    const auto start = f.start;
    open.erase(name);
    stack.pop_back();
    done(name, start);
  }
}

// The copied shared pointers keep each rule alive while it is searched or applied, independent of
// later changes to the ruleset.
std::vector<std::pair<InternedSymbol, std::shared_ptr<const CompiledRule>>> schedule_rules_snapshot(const Ruleset& rs) {
  std::vector<std::pair<InternedSymbol, std::shared_ptr<const CompiledRule>>> out;
  out.reserve(rs.rules.size());
  for (const auto& [n, r] : rs.rules) out.emplace_back(n, r);
  return out;
}

}  // namespace

// Only records matches and runs no actions, so all rules of the ruleset are searched before
// apply_ruleset changes anything.
void search_ruleset(EGraph& egraph, InternedSymbol ruleset, RunReport& report, RuleMatchMap& matches) {
  schedule_walk_rulesets(
      egraph, ruleset,
      [&](InternedSymbol rs_name, const Ruleset& rs) {
        for (const auto& [name, rule] : schedule_rules_snapshot(rs)) {
          const auto start = ScheduleClock::now();
          RuleMatches m;
          // The ruleset is part of the key, so a rule name used in two rulesets has separate
          // matches and a separate last run.
          const RuleKey key{rs_name, name};
          auto last = egraph.rule_last_run.find(key);
          // The timestamp apply_ruleset stored at the rule's last run, or 0 for a rule that has
          // not run yet.
          const uint32_t ts = last == egraph.rule_last_run.end() ? 0 : last->second;
          const std::size_t k = rule->query.vars.size();
          evaluate_query(egraph, rule->query, ts, false, [&](std::span<const Value> tuple) {
            if (tuple.size() != k) engine_stop("assertion failed: tuple length equals the number of variables");
            // Needed for queries without variables: their tuples are empty and leave no trace in
            // values.
            m.matched = true;
            // Tuples are stored back to back; with 3 variables, two matches take 6 values.
            m.values.insert(m.values.end(), tuple.begin(), tuple.end());
            return false;
          });
          const Duration took = Duration::since(start);
          if (log_enabled(LogLevel::Trace))
            log_write(LogLevel::Trace, kScheduleTarget,
                      fmt::format("Searched for {} in {:.3f}s ({} results)", name.text(), took.seconds(), m.values.size()));
          RunReport::add_time(report.search_time_per_rule, name, took);
          // Stored even without a match, because apply_ruleset stops the command when a rule has
          // no entry.
          matches.insert_or_assign(key, std::move(m));
        }
      },
      [&](InternedSymbol name, ScheduleClock::time_point start) {
        RunReport::add_time(report.search_time_per_ruleset, name, Duration::since(start));
      });
}

// Must follow search_ruleset on the same ruleset with the matches it filled; the walk visits the
// same keys.
void apply_ruleset(EGraph& egraph, InternedSymbol ruleset, RunReport& report, const RuleMatchMap& matches) {
  schedule_walk_rulesets(
      egraph, ruleset,
      [&](InternedSymbol rs_name, const Ruleset& rs) {
        std::vector<Value> stack;
        for (const auto& [name, rule] : schedule_rules_snapshot(rs)) {
          const RuleKey key{rs_name, name};
          auto it = matches.find(key);
          if (it == matches.end()) engine_stop(fmt::format("no matches recorded for rule {}", name.text()));
          const RuleMatches& m = it->second;
          const std::size_t k = rule->query.vars.size();
          if (k > 0) report.add_count(name, m.values.size() / k);
          // Recorded even when there are no matches, and before the actions run; the next search
          // of this rule starts from this timestamp.
          egraph.rule_last_run.insert_or_assign(key, egraph.timestamp);
          const auto start = ScheduleClock::now();
          auto run = [&](std::span<const Value> inputs) {
            // The stack is shared by all rules of the ruleset to reuse its memory, so leftovers of
            // the previous run are removed first.
            stack.clear();
            auto r = run_action_program(egraph, rule->program, inputs, stack);
            if (!r) engine_stop(fmt::format("error while running actions for {}: {}", name.text(), r.error().to_string()));
          };
          if (k > 0) {
            // Steps one tuple at a time: 6 values with k = 3 run the program at offsets 0 and 3.
            for (std::size_t at = 0; at < m.values.size(); at += k)
              run(std::span<const Value>(m.values.data() + at, std::min(k, m.values.size() - at)));
          } else if (m.matched) {
            // Without variables every match is alike, so the actions run once with no inputs.
            run({});
          }
          RunReport::add_time(report.apply_time_per_rule, name, Duration::since(start));
        }
      },
      [&](InternedSymbol name, ScheduleClock::time_point start) {
        RunReport::add_time(report.apply_time_per_ruleset, name, Duration::since(start));
      });
}

// Treats the facts as the body of a rule with an empty head and asks whether that query has a
// match. Failure returns a CheckError that carries the facts in their unresolved form; a lowering
// failure returns a type error instead.
std::expected<void, EngineError> verify_facts(EGraph& egraph, const Span& span, const std::vector<ResolvedFact>& facts) {
  ResolvedRule rule;
  rule.span = span;
  rule.body = facts;
  auto core = lower_rule_to_core(rule, egraph.type_info, egraph.parser.fresh);
  if (!core) return std::unexpected(EngineError::type(std::move(core.error())));
  // Collected before the next statement moves the body away.
  BoundVars vars = collect_query_vars(core->body);
  CompiledQuery q = compile_query(std::move(core->body), vars);
  bool matched = false;
  const std::size_t k = q.vars.size();
  evaluate_query(egraph, q, 0, true, [&](std::span<const Value> tuple) {
    if (tuple.size() != k) engine_stop("assertion failed: tuple length equals the number of variables");
    matched = true;
    // One match settles the check, so this returns true where search_ruleset returns false to
    // receive every tuple.
    return true;
  });
  if (matched) return {};
  EngineError e;
  e.kind = EngineError::Kind::CheckError;
  e.facts = unresolve_facts(facts);
  e.span = span;
  return std::unexpected(std::move(e));
}

// Rebuilds first, so the stop condition and the search work on canonical rows; unions made by the
// actions are left to the next step's rebuild. Starting at timestamp 4, the rebuild writes at 4,
// search and apply run at 5, and the step ends at 6.
RunReport run_ruleset_step(EGraph& egraph, const Span& span, InternedSymbol ruleset,
                           const std::optional<std::vector<ResolvedFact>>& until) {
  checkpoint_now();
  RunReport report;
  const auto t0 = ScheduleClock::now();
  auto rebuilt = rebuild(egraph);
  if (!rebuilt) engine_stop("Unsoundness detected during rebuild. Exiting: " + rebuilt.error().to_string());
  if (log_enabled(LogLevel::Debug)) {
    log_write(LogLevel::Debug, kScheduleTarget, fmt::format("database size: {}", schedule_live_rows(egraph)));
    log_write(LogLevel::Debug, kScheduleTarget, fmt::format("Made {} updates", *rebuilt));
  }
  RunReport::add_time(report.rebuild_time_per_ruleset, ruleset, Duration::since(t0));
  // Separates the rebuild's rows from those of the actions, which the updated test below relies
  // on.
  egraph.timestamp += 1;
  if (until) {
    if (verify_facts(egraph, span, *until)) {
      if (log_enabled(LogLevel::Info)) {
        std::string facts;
        for (std::size_t i = 0; i < until->size(); ++i) {
          if (i) facts += '\n';
          write_fact(facts, (*until)[i]);
        }
        log_write(LogLevel::Info, kScheduleTarget, fmt::format("Breaking early because of facts:\n {}!", facts));
      }
      // The report still has updated false, so an enclosing saturate or repeat with this run as
      // its direct child ends too.
      return report;
    }
  }
  // Taken after the rebuild, so its unions do not count as progress of this step.
  const uint64_t c0 = egraph.union_find.union_count();
  RuleMatchMap matches;
  RunReport step;
  search_ruleset(egraph, ruleset, step, matches);
  apply_ruleset(egraph, ruleset, step, matches);
  bool updated = egraph.union_find.union_count() != c0;
  for (const auto& [name, f] : egraph.functions) {
    if (updated) break;
    // A step can also change the database without a union, by writing rows; those carry the
    // current timestamp.
    updated = f.rows.max_ts() >= egraph.timestamp;
  }
  step.updated = step.updated || updated;
  matches.clear();
  report.merge(step);
  if (log_enabled(LogLevel::Debug))
    log_write(LogLevel::Debug, kScheduleTarget, fmt::format("database size: {}", schedule_live_rows(egraph)));
  egraph.timestamp += 1;
  return report;
}

// Each turn of the loop looks at the top frame, which either pushes a child or finishes. A
// finished child leaves its report in last, and its parent takes it on the next turn.
RunReport run_schedule(EGraph& egraph, const ResolvedSchedule& schedule) {
  // An explicit stack: schedules may nest as deep as their text.
  struct Frame {
    // Points into the caller's schedule, which has to stay in place during the run.
    const ResolvedSchedule* node;
    uint64_t iterations = 0;
    std::size_t next = 0;
    RunReport report;
  };
  std::vector<Frame> stack;
  std::optional<RunReport> last;  // the report of the child that just finished
  stack.push_back(Frame{&schedule});
  RunReport result;
  // Takes the report by value because pop_back destroys the frame it was moved from.
  auto finish = [&](RunReport r) {
    stack.pop_back();
    if (stack.empty())
      result = std::move(r);
    else
      last = std::move(r);
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ResolvedSchedule& s = *f.node;
    switch (s.kind) {
      case ResolvedSchedule::Kind::Run:
        finish(run_ruleset_step(egraph, s.span, s.ruleset, s.until));
        break;
      case ResolvedSchedule::Kind::Saturate:
      case ResolvedSchedule::Kind::Repeat: {
        // The child's report joins this node's; a child that changed nothing ends the loop, and
        // a repeat ends after its count.
        bool done = false;
        if (last) {
          done = !last->updated;
          f.report.merge(*last);
          // An empty last tells a frame that no child has just finished, so it must be cleared
          // once taken.
          last.reset();
          ++f.iterations;
        }
        // Checked before the first child as well: a count of 0 finishes at once with an empty
        // report, and a count of 3 runs the child at most 3 times.
        if (s.kind == ResolvedSchedule::Kind::Repeat && f.iterations >= s.count) done = true;
        if (done)
          finish(std::move(f.report));
        else
          stack.push_back(Frame{&s.children.at(0)});
        break;
      }
      case ResolvedSchedule::Kind::Sequence:
        if (last) {
          // A sequence goes on even when a child changed nothing. Its report is updated if any
          // child's was, so a surrounding saturate repeats the whole sequence.
          f.report.merge(*last);
          last.reset();
        }
        if (f.next < s.children.size()) {
          // The child's address and the next index are settled before the push, which may move f.
          const ResolvedSchedule* child = &s.children[f.next++];
          stack.push_back(Frame{child});
        } else {
          finish(std::move(f.report));
        }
        break;
    }
  }
  return result;
}

}  // namespace talvoro::egraph
