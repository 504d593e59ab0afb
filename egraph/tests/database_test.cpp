// The engine by program text: the program runner, declarations, schedules, the rule step,
// rebuilding, reports, push and pop, the print and file commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib.hpp"
#include "log.hpp"
#include "sort/builtin.hpp"
#include "sort/primitive.hpp"

namespace talvoro::egraph::database_test {

namespace {

// Runs the text; the messages, or the error's text prefixed with "error: ".
std::vector<std::string> database_run(EGraph& g, std::string_view text) {
  auto r = run_program_text(g, std::nullopt, text);
  if (!r) return {"error: " + r.error().to_string()};
  return *r;
}

std::string database_error(EGraph& g, std::string_view text) {
  auto r = run_program_text(g, std::nullopt, text);
  return r ? std::string() : r.error().to_string();
}

// The error text without its first line (the span).
std::string database_error_tail(EGraph& g, std::string_view text) {
  std::string e = database_error(g, text);
  auto nl = e.find('\n');
  return nl == std::string::npos ? e : e.substr(nl + 1);
}

// The facts are given as a parenthesised list: "((R 1) (= (f) 2))".
bool database_holds(EGraph& g, std::string_view facts) {
  return database_error(g, "(check " + std::string(facts.substr(1, facts.size() - 2)) + ")").empty();
}

using Messages = std::vector<std::string>;

// A file in a fresh temporary directory, removed with the fixture.
class DatabaseTempDir {
 public:
  DatabaseTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "egraph_db_XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~DatabaseTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return (std::filesystem::path(dir_) / name).string(); }

 private:
  std::string dir_;
};

std::string database_read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::pair<std::string, std::string>> database_log_records;

void database_log_sink(LogLevel level, std::string_view target, std::string_view text) {
  if (level != LogLevel::Off) database_log_records.emplace_back(target, text);
}

}  // namespace

TEST(EgraphLog, RecordsOnlyWhileASinkListens) {
  database_log_records.clear();
  EGraph g = new_egraph();
  set_log_sink(&database_log_sink, LogLevel::Info);
  ASSERT_EQ(database_error(g, "(function f () i64 :no-merge) (ruleset r) (run r 1) (extract 3)"), "");
  set_log_sink(nullptr, LogLevel::Off);
  auto has = [](std::string_view target, std::string_view text) {
    return std::find(database_log_records.begin(), database_log_records.end(),
                     std::pair<std::string, std::string>(target, text)) != database_log_records.end();
  };
  EXPECT_TRUE(has("brisel", "Declared function f."));
  EXPECT_TRUE(has("brisel", "Declared ruleset r."));
  EXPECT_TRUE(has("brisel", "Ran schedule (repeat 1 (run r))."));
  EXPECT_TRUE(has("brisel::actions", "extracted with cost 1: 3"));
  for (const auto& [target, text] : database_log_records) EXPECT_EQ(text.find("Made "), std::string::npos);  // debug
  const std::size_t n = database_log_records.size();
  ASSERT_EQ(database_error(g, "(function h () i64 :no-merge)"), "");
  EXPECT_EQ(database_log_records.size(), n);
}

TEST(EgraphRunner, MessagesAndErrors) {
  EGraph g = new_egraph();
  EXPECT_EQ(database_run(g, ""), Messages{});
  // Runs of empty messages collapse into one; single ones stay.
  EXPECT_EQ(database_run(g, "(extract 1) (print-size) (print-size) (extract 2)"), (Messages{"1", "", "2"}));
  EXPECT_EQ(database_run(g, "(extract 1) (print-size) (extract 2)"), (Messages{"1", "", "2"}));
  // A failing third command leaves the first two done and returns its own error.
  EXPECT_EQ(database_error(g, "(function f () i64 :no-merge) (set (f) 1) (set (f) 2) (extract 3)"),
            "Illegal merge attempted for function f, Value { bits: 2 } != Value { bits: 1 }");
  EXPECT_TRUE(database_holds(g, "((= (f) 1))"));
  EXPECT_TRUE(g.messages->empty() || g.messages->back() != "3");
  // A parse error runs nothing, not even the commands before it.
  EXPECT_NE(database_error(g, "(function h () i64 :no-merge) ("), "");
  EXPECT_EQ(g.function(InternedSymbol("h")), nullptr);

  EGraph i = new_egraph();
  EXPECT_EQ(database_run(i, "(set-option interactive_mode 1) (extract 5) (print-size)"),
            (Messages{"(done)", "5", "(done)", "", "(done)"}));
  EXPECT_EQ(database_run(i, "(set-option interactive_mode 0) (extract 5)"), (Messages{"5"}));
  EXPECT_EQ(database_error(i, "(set-option interactive_mode \"x\")"), "interactive_mode must be an integer");
  EXPECT_EQ(database_error(i, "(set-option other 1)"), "Unknown option 'other'");

  EGraph m = new_egraph();
  m.mute_messages();
  EXPECT_EQ(database_run(m, "(extract 1) (print-size)"), Messages{});
  EXPECT_FALSE(m.messages.has_value());
}

TEST(EgraphDeclarations, RulesetsRulesAndFunctions) {
  EGraph g = new_egraph();
  ASSERT_EQ(g.rulesets.size(), 1u);
  EXPECT_TRUE(g.rulesets.begin()->first.empty_text());
  EXPECT_TRUE(g.functions.empty());
  EXPECT_EQ(g.timestamp, 0u);
  EXPECT_FALSE(g.last_run_report || g.last_extract_report);

  EXPECT_EQ(database_error(g, "(ruleset r) (relation R (i64)) (rule ((R x)) ((R (+ x 1))) :ruleset r :name \"a\")"), "");
  EXPECT_EQ(database_error(g, "(ruleset r)"), "Ruleset 'r' was already present");
  EXPECT_EQ(g.rulesets.at(InternedSymbol("r")).rules.size(), 1u);
  EXPECT_EQ(database_error(g, "(unstable-combined-ruleset c r) (unstable-combined-ruleset c r)"),
            "Ruleset 'c' was already present");
  EXPECT_EQ(database_error(g, "(unstable-combined-ruleset r r)"), "Ruleset 'r' was already present");
  EXPECT_EQ(database_error_tail(g, "(rule ((R x)) ((R x)) :ruleset c)"),
            "Attempted to add a rule to combined ruleset c. Combined rulesets may only depend on other rulesets.");
  EXPECT_EQ(database_error_tail(g, "(rule ((R x)) ((R x)) :ruleset nope)"), "No such ruleset: nope");
  EXPECT_EQ(database_error(g, "(rule ((R x)) ((R 7)) :ruleset r :name \"a\")"), "Rule 'a' was already present");
  EXPECT_EQ(database_error(g, "(ruleset s) (rule ((R x)) ((R 7)) :ruleset s :name \"a\")"), "");
  // Without :ruleset a rule goes to the default ruleset.
  EXPECT_EQ(database_error(g, "(rule ((R x)) ((R 8)))"), "");
  EXPECT_EQ(g.rulesets.at(empty_symbol()).rules.size(), 1u);
  // A failed function declaration adds no table.
  EXPECT_NE(database_error(g, "(function bad (Nope) i64 :no-merge)"), "");
  EXPECT_EQ(g.function(InternedSymbol("bad")), nullptr);
  // A top-level action that fails part-way keeps what it did before the failure.
  EXPECT_NE(database_error(g, "(function k (i64) i64 :no-merge) (set (k 1) 1) (set (k 2) (/ 1 0))"), "");
  EXPECT_TRUE(database_holds(g, "((= (k 1) 1))"));
  EXPECT_EQ(g.function(InternedSymbol("k"))->rows.live_count(), 1u);
}

TEST(EgraphSchedule, RepeatSaturateUntilAndSequence) {
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(ruleset empty) (relation R (i64)) (ruleset count)"
                              "(rule ((R x) (< x 2)) ((R (+ x 1))) :ruleset count) (R 0)"),
            "");
  const uint32_t t0 = g.timestamp;
  ASSERT_EQ(database_error(g, "(run 0)"), "");
  EXPECT_EQ(g.timestamp, t0);
  EXPECT_FALSE(g.last_run_report->updated);
  // Saturating a ruleset without rules performs one step.
  ASSERT_EQ(database_error(g, "(run-schedule (saturate (run empty)))"), "");
  EXPECT_EQ(g.timestamp, t0 + 2);
  EXPECT_FALSE(g.last_run_report->updated);
  // (R 0) gives (R 1) then (R 2); the third step changes nothing and ends the repeat.
  ASSERT_EQ(database_error(g, "(run count 5)"), "");
  EXPECT_EQ(g.timestamp, t0 + 2 + 6);
  EXPECT_TRUE(g.last_run_report->updated);
  EXPECT_EQ(g.last_run_report->num_matches_per_rule.begin()->second, 2u);
  EXPECT_TRUE(database_holds(g, "((R 2))"));
  EXPECT_FALSE(database_holds(g, "((R 3))"));
  // Facts that hold before any rule: a rebuild, one timestamp, nothing applied, not updated.
  ASSERT_EQ(database_error(g, "(relation S (i64)) (S 0) (ruleset grow) (rule ((S x) (< x 5)) ((S (+ x 1))) :ruleset grow)"),
            "");
  const uint32_t t1 = g.timestamp;
  ASSERT_EQ(database_error(g, "(run grow 4 :until (S 0))"), "");
  EXPECT_EQ(g.timestamp, t1 + 1);
  EXPECT_FALSE(g.last_run_report->updated);
  EXPECT_EQ(g.last_run_report->text(), "Ruleset grow: search 0.000s, apply 0.000s, rebuild 0.000s\n");
  EXPECT_FALSE(database_holds(g, "((S 1))"));
  // seq runs every child even after one reports no change; the result is updated when any is.
  ASSERT_EQ(database_error(g, "(run-schedule (seq (run empty) (run grow) (run empty)))"), "");
  EXPECT_TRUE(g.last_run_report->updated);
  EXPECT_TRUE(database_holds(g, "((S 1))"));
  // Setting rows to the values they hold does not count as a change.
  ASSERT_EQ(database_error(g, "(function v (i64) i64 :no-merge) (set (v 1) 1) (ruleset same)"
                              "(rule ((= (v x) y)) ((set (v x) y)) :ruleset same) (run same 1)"),
            "");
  EXPECT_FALSE(g.last_run_report->updated);
  // A combined ruleset that includes itself stops the run instead of recursing for ever.
  EXPECT_EQ(database_error(g, "(unstable-combined-ruleset loop loop) (run loop 1)"),
            "combined ruleset loop includes itself");
}

TEST(EgraphRuleStep, MatchesActionsAndCombinedRulesets) {
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, R"(
    (relation R (i64 i64))
    (R 1 2) (R 3 4) (R 5 6)
    (function c () i64 :merge (+ old new))
    (set (c) 0)
    (ruleset one)
    (rule ((R a b)) ((set (c) a)) :ruleset one :name "count")
    (ruleset flag)
    (relation F ())
    (rule ((= (+ 1 1) 2)) ((F)) :ruleset flag :name "novars")
    (unstable-combined-ruleset twice one one)
  )"),
            "");
  // Two variables, six values: the actions run three times (c becomes 0 + 1 + 3 + 5) and three
  // matches are counted.
  ASSERT_EQ(database_error(g, "(run one 1)"), "");
  EXPECT_TRUE(database_holds(g, "((= (c) 9))"));
  EXPECT_EQ(g.last_run_report->num_matches_per_rule.at(InternedSymbol("count")), 3u);
  // A rule without variables runs once and records no matches (the text prints 0).
  ASSERT_EQ(database_error(g, "(run flag 1)"), "");
  EXPECT_TRUE(database_holds(g, "((F))"));
  EXPECT_FALSE(g.last_run_report->num_matches_per_rule.contains(InternedSymbol("novars")));
  EXPECT_NE(g.last_run_report->text().find("Rule novars: search"), std::string::npos);
  EXPECT_NE(g.last_run_report->text().find("num matches 0\n"), std::string::npos);
  // A combined ruleset listing a member twice applies its matches twice (new rows only: the
  // member ran before, so add rows first).
  ASSERT_EQ(database_error(g, "(R 7 8) (run twice 1)"), "");
  EXPECT_TRUE(database_holds(g, "((= (c) 23))"));

  // Rules of the same name in two rulesets of a combined ruleset keep their own matches and
  // actions.
  EGraph h = new_egraph();
  ASSERT_EQ(database_error(h, R"(
    (relation A (i64)) (relation B (i64)) (relation OutA (i64)) (relation OutB (i64))
    (A 1) (B 2)
    (ruleset ra) (rule ((A x)) ((OutA x)) :ruleset ra :name "same")
    (ruleset rb) (rule ((B x)) ((OutB x)) :ruleset rb :name "same")
    (unstable-combined-ruleset both ra rb)
    (run both 1)
  )"),
            "");
  EXPECT_TRUE(database_holds(h, "((OutA 1) (OutB 2))"));
  EXPECT_EQ(h.rule_last_run.size(), 2u);

  // An action error ends the run; earlier matches' effects stay.
  EGraph e = new_egraph();
  EXPECT_EQ(database_error(e, R"(
    (relation R (i64)) (R 1) (R 0) (function q (i64) i64 :no-merge)
    (rule ((R x)) ((set (q x) (/ 10 x))) :name "div")
    (run 1)
  )"),
            "error while running actions for div: Evaluating primitive Prim(/) failed. (Prim(/) Value { bits: 10 } "
            "Value { bits: 0 })");
  EXPECT_TRUE(database_holds(e, "((= (q 1) 10))"));
}

TEST(EgraphRebuild, CongruenceMergesAndFailures) {
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(datatype S (A) (B) (F S))"), "");
  EXPECT_EQ(*rebuild(g), 0u);  // nothing collected: one pass, no work
  ASSERT_EQ(database_error(g, "(F (A)) (F (B))"), "");
  // The union of A and B makes (F A) and (F B) congruent: the first pass unites them.
  BoundVars none;
  ASSERT_EQ(database_error(g, "(union (A) (B))"), "");  // the command's own rebuild runs next time
  EXPECT_EQ(*rebuild(g), 1u);
  EXPECT_EQ(*rebuild(g), 0u);
  EXPECT_TRUE(database_holds(g, "((= (F (A)) (F (B))))"));
  EXPECT_EQ(g.function(InternedSymbol("F"))->rows.live_count(), 1u);

  // A merge expression decides the value of colliding rows.
  ASSERT_EQ(database_error(g, "(datatype T (C) (D)) (function m (T) i64 :merge (max old new))"
                              "(set (m (C)) 3) (set (m (D)) 5) (union (C) (D)) (set (m (C)) 4)"),
            "");
  EXPECT_TRUE(database_holds(g, "((= (m (D)) 5))"));

  // Without a merge: the rebuild fails; the next command fails before it runs; a ruleset step stops.
  EGraph h = new_egraph();
  ASSERT_EQ(database_error(h, "(datatype T (C) (D)) (function n (T) i64 :no-merge) (set (n (C)) 3) (set (n (D)) 5) (union (C) (D))"),
            "");
  EXPECT_EQ(database_error(h, "(extract 1)"), "Illegal merge attempted for function n, Value { bits: 3 } != Value { bits: 5 }");
  EXPECT_TRUE(h.messages->empty());
  EGraph k = new_egraph();
  ASSERT_EQ(database_error(k, "(datatype T (C) (D)) (function n (T) i64 :no-merge) (set (n (C)) 3) (set (n (D)) 5)"
                              "(rule ((n x)) ((union (C) (D))))"),
            "");
  EXPECT_EQ(database_error(k, "(run 2)"),
            "Unsoundness detected during rebuild. Exiting: Illegal merge attempted for function n, Value { bits: 3 } != "
            "Value { bits: 5 }");
  // A merge program that fails in a rebuild stops the command.
  EGraph d = new_egraph();
  ASSERT_EQ(database_error(d, "(datatype T (C) (D)) (function n (T) i64 :merge (/ old new)) (set (n (C)) 3)"
                              "(set (n (D)) 0) (union (C) (D))"),
            "");
  EXPECT_EQ(database_error(d, "(extract 1)").rfind("called `Result::unwrap()` on an `Err` value", 0), 0u);
}

TEST(EgraphActions, SetSubsumeDeleteAndDefaults) {
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(function f (i64) i64 :no-merge) (set (f 1) 2)"), "");
  const FunctionTable& f = *g.function(InternedSymbol("f"));
  const std::size_t rows = f.rows.row_count();
  const uint32_t ts = f.rows.row(0).out.ts;
  g.timestamp += 5;
  ASSERT_EQ(database_error(g, "(set (f 1) 2)"), "");  // same value: nothing changes
  EXPECT_EQ(g.function(InternedSymbol("f"))->rows.row_count(), rows);
  EXPECT_EQ(g.function(InternedSymbol("f"))->rows.row(0).out.ts, ts);
  EXPECT_EQ(database_error(g, "(set (f 1) 3)"), "Illegal merge attempted for function f, Value { bits: 3 } != Value { bits: 2 }");
  EXPECT_EQ(database_error(g, "(function k (i64) i64 :no-merge) (extract (k 9))"), "Not found: No value found for k [Value { bits: 9 }]");
  // Constructors make a new class for a missing row; relations store unit.
  ASSERT_EQ(database_error(g, "(datatype E (Leaf i64)) (relation R (i64)) (Leaf 1) (R 4)"), "");
  EXPECT_EQ(g.function(InternedSymbol("Leaf"))->rows.live_count(), 1u);
  EXPECT_EQ(g.function(InternedSymbol("R"))->rows.row(0).out.value, kUnitValue);
  // Setting a class-valued row to another class unites them, the stored class's root winning.
  ASSERT_EQ(database_error(g, "(constructor pick (i64) E) (set (pick 1) (Leaf 1)) (set (pick 1) (Leaf 2))"), "");
  EXPECT_TRUE(database_holds(g, "((= (Leaf 1) (Leaf 2)))"));
  // Subsumed rows are kept and found, but hidden from rule search; a function with a merge
  // expression refuses subsumption.
  ASSERT_EQ(database_error(g, "(subsume (Leaf 1)) (relation Seen (i64)) (rule ((= x (Leaf n))) ((Seen n))) (run 1)"), "");
  EXPECT_FALSE(database_holds(g, "((Seen 1))"));
  EXPECT_TRUE(database_holds(g, "((Seen 2))"));
  EXPECT_TRUE(database_holds(g, "((= y (Leaf 1)))"));
  EXPECT_EQ(database_error(g, "(function mx (i64) i64 :merge (max old new)) (set (mx 1) 1) (subsume (mx 1))"),
            "Cannot subsume function with merge: mx");
  ASSERT_EQ(database_error(g, "(delete (f 1))"), "");
  EXPECT_FALSE(database_holds(g, "((= (f 1) 2))"));
}

TEST(EgraphPrint, FunctionsSizesAndChecks) {
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(datatype E (Num i64) (Add E E)) (relation R (i64 i64)) (R 1 2) (R 3 4)"
                              "(function f (i64) i64 :no-merge) (set (f 1) 10) (set (f 2) 20) (set (f 3) 30)"),
            "");
  EXPECT_EQ(database_run(g, "(print-function f 0)"), (Messages{"(\n)\n"}));
  EXPECT_EQ(database_run(g, "(print-function f 5)"), (Messages{"(\n   (f 1) -> 10\n   (f 2) -> 20\n   (f 3) -> 30\n)\n"}));
  EXPECT_EQ(database_run(g, "(print-function R 5)"), (Messages{"(\n   (R 1 2)\n   (R 3 4)\n)\n"}));
  ASSERT_EQ(database_error(g, "(Add (Num 1) (Num 2))"), "");
  EXPECT_EQ(database_run(g, "(print-function Add 1)"), (Messages{"(\n   (Add (Num 1) (Num 2)) -> (Add (Num 1) (Num 2))\n)\n"}));
  EXPECT_EQ(database_error_tail(g, "(print-function nope 1)"), "Unbound function nope");
  // Four stored rows, one deleted and one subsumed: three live.
  ASSERT_EQ(database_error(g, "(set (f 4) 40) (delete (f 1)) (subsume (f 2))"), "");
  EXPECT_EQ(database_run(g, "(print-size f)"), Messages{"3"});
  EGraph h = new_egraph();
  ASSERT_EQ(database_error(h, "(relation b (i64)) (relation a (i64)) (b 1) (a 1) (a 2)"), "");
  EXPECT_EQ(database_run(h, "(print-size)"), Messages{"a: 2\nb: 1"});
  EXPECT_EQ(database_error_tail(h, "(print-size c)"), "Unbound function c");
  // check and fail.
  EXPECT_EQ(database_error_tail(h, "(function v (i64) i64 :no-merge) (check (= (v 1) 2))"), "Check failed: \n(= (v 1) 2)");
  ASSERT_EQ(database_error(h, "(set (v 1) 2) (check (= (v 1) 2))"), "");
  ASSERT_EQ(database_error(h, "(fail (check (= (v 1) 3)))"), "");
  EXPECT_EQ(database_error_tail(h, "(fail (push))"), "Command should have failed.");
  EXPECT_EQ(h.saved_states.size(), 1u);
  ASSERT_EQ(database_error(h, "(check (= 1 1)) (fail (check (= 1 2)))"), "");
  EXPECT_EQ(database_run(h, "(print-stats)").at(0).rfind("Overall statistics:\n", 0), 0u);
}

TEST(EgraphPushPop, StateReportsAndMessages) {
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(push 0) (pop 0)"), "");
  ASSERT_EQ(database_error(g, "(relation R (i64)) (R 1) (ruleset r) (rule ((R x) (< x 3)) ((R (+ x 1))) :ruleset r)"), "");
  const uint64_t counter = g.parser.fresh.counter;
  const uint32_t ts = g.timestamp;
  auto out = database_run(g, "(push) (function f () i64 :no-merge) (extract 7) (run r 1) (pop)");
  EXPECT_EQ(out, Messages{"7"});
  EXPECT_EQ(g.function(InternedSymbol("f")), nullptr);
  EXPECT_EQ(g.type_info.function_type(InternedSymbol("f")), nullptr);
  EXPECT_EQ(g.timestamp, ts);
  EXPECT_EQ(g.parser.fresh.counter, counter);
  EXPECT_FALSE(database_holds(g, "((R 2))"));
  // The report of the run between push and pop survives, in the overall report too.
  ASSERT_TRUE(g.last_run_report.has_value());
  EXPECT_TRUE(g.last_run_report->updated);
  EXPECT_TRUE(g.overall_report.search_time_per_ruleset.contains(InternedSymbol("r")));
  // (pop 2) with one saved copy: that copy comes back, then Pop with the command's span.
  ASSERT_EQ(database_error(g, "(push) (relation S (i64))"), "");
  EXPECT_EQ(database_error_tail(g, "(pop 2)"), "Tried to pop too much");
  EXPECT_EQ(database_error(g, "(pop 2)").rfind("In ", 0), 0u);
  EXPECT_EQ(g.function(InternedSymbol("S")), nullptr);
  EXPECT_TRUE(g.saved_states.empty());
  // Muted messages stay muted across pop.
  ASSERT_EQ(database_error(g, "(push)"), "");
  g.mute_messages();
  ASSERT_EQ(database_error(g, "(extract 1) (pop)"), "");
  EXPECT_FALSE(g.messages.has_value());
  // simplify is push, run, extract, pop: the extraction's message and report stay.
  EGraph s = new_egraph();
  EXPECT_EQ(database_run(s, "(datatype E (N i64) (P E E)) (rewrite (P (N 0) x) x) (simplify (repeat 2 (run)) (P (N 0) (N 5)))"),
            Messages{"(N 5)"});
  EXPECT_TRUE(s.last_extract_report.has_value());
  EXPECT_EQ(s.function(InternedSymbol("P"))->rows.live_count(), 0u);
}

TEST(EgraphFiles, OutputAndInput) {
  DatabaseTempDir dir;
  const std::string out = dir.file("out.txt");
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(datatype E (N i64) (P E E))"), "");
  const std::string cmd = "(output \"" + out + "\" (P (N 1) (N 2)) (N 3))";
  ASSERT_EQ(database_error(g, cmd + cmd), "");
  EXPECT_EQ(database_read(out), "(P (N 1) (N 2))\n(N 3)\n(P (N 1) (N 2))\n(N 3)\n");
  EXPECT_EQ(database_error_tail(g, "(output \"" + dir.file("missing/x.txt") + "\" (N 1))").rfind("IO error: ", 0), 0u);

  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
  };
  const std::string pairs = write("pairs.tsv", "1\t2\n 3 \t 4 \r\n");
  ASSERT_EQ(database_error(g, "(relation R (i64 i64)) (input R \"" + pairs + "\")"), "");
  EXPECT_TRUE(database_holds(g, "((R 1 2) (R 3 4))"));
  // An empty line is one string field: type checking fails and no row of the file is added.
  const std::string gap = write("gap.tsv", "5\t6\n\n");
  EXPECT_NE(database_error(g, "(input R \"" + gap + "\")"), "");
  EXPECT_FALSE(database_holds(g, "((R 5 6))"));
  const std::string named = write("named.tsv", "a\t7\n");
  ASSERT_EQ(database_error(g, "(function f (String) i64 :no-merge) (input f \"" + named + "\")"), "");
  EXPECT_TRUE(database_holds(g, "((= (f \"a\") 7))"));
  EXPECT_NE(database_error(g, "(input f \"" + write("swapped.tsv", "7\ta\n") + "\")"), "");
  const std::string floats = write("floats.tsv", "1e3\n");
  ASSERT_EQ(database_error(g, "(relation G (f64)) (input G \"" + floats + "\")"), "");
  EXPECT_TRUE(database_holds(g, "((G 1000.0))"));
  EXPECT_NE(database_error(g, "(relation I (i64)) (input I \"" + floats + "\")"), "");
  EXPECT_EQ(database_error(g, "(input E \"" + floats + "\")"), "Unrecognized function name E");
  EXPECT_EQ(database_error(g, "(relation Q (E)) (input Q \"" + floats + "\")"), "Unsupported type E for input");
  EXPECT_EQ(database_error_tail(g, "(input R \"" + dir.file("none.tsv") + "\")").rfind("IO error: ", 0), 0u);
}

TEST(EgraphRowTable, InsertRemoveRangesAndCompaction) {
  RowTable t;
  using V = std::vector<Value>;
  EXPECT_FALSE(t.insert_row(V{Value{1}}, Value{10}, 1).has_value());
  // The same value again: nothing changes but max_ts.
  EXPECT_EQ(t.insert_row(V{Value{1}}, Value{10}, 3), Value{10});
  EXPECT_EQ(t.row_count(), 1u);
  EXPECT_EQ(t.row(0).out.ts, 1u);
  EXPECT_EQ(t.max_ts(), 3u);
  // A new value retires the row at the new timestamp.
  EXPECT_EQ(t.insert_row(V{Value{1}}, Value{11}, 4), Value{10});
  EXPECT_EQ(t.row(0).stale_at, 4u);
  EXPECT_EQ(t.stale_count(), 1u);
  // The same value into a subsumed row appends a new row, still subsumed.
  t.lookup_row(V{Value{1}})->subsumed = true;
  t.insert_row(V{Value{1}}, Value{11}, 4);
  EXPECT_EQ(t.row_count(), 3u);
  EXPECT_TRUE(t.row(2).out.subsumed);
  EXPECT_THROW(t.insert_row(V{Value{2}}, Value{0}, 2), EngineStop);
  EXPECT_FALSE(t.remove_row(V{Value{9}}, 4));
  EXPECT_EQ(t.stale_count(), 2u);
  // first_row_at: nothing above max_ts, 0 below the first row, the first of equal ones, the
  // next later row, or the row count.
  t.insert_row(V{Value{3}}, Value{0}, 4);
  t.insert_row(V{Value{4}}, Value{0}, 6);
  EXPECT_FALSE(t.first_row_at(7).has_value());
  EXPECT_EQ(t.first_row_at(0), 0u);
  EXPECT_EQ(t.first_row_at(4), 1u);
  EXPECT_EQ(t.first_row_at(5), 4u);
  t.insert_row(V{Value{4}}, Value{0}, 8);  // changes nothing, raises max_ts
  EXPECT_EQ(t.first_row_at(7), 5u);
  EXPECT_EQ(t.range_between(4, 100), (std::pair<std::size_t, std::size_t>{1, 5}));
  EXPECT_EQ(t.range_between(9, 100), (std::pair<std::size_t, std::size_t>{0, 0}));

  // Compaction: with 2 of 4 rows stale nothing happens; with 3 of 4 the live row is renumbered.
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(function f (i64) i64 :no-merge) (set (f 1) 1) (set (f 2) 2) (set (f 3) 3) (set (f 4) 4)"
                              "(delete (f 1)) (delete (f 2))"),
            "");
  FunctionTable& f = *g.function(InternedSymbol("f"));
  EXPECT_EQ(f.rows.row_count(), 4u);
  ASSERT_EQ(database_error(g, "(delete (f 3))"), "");
  EXPECT_EQ(f.rows.row_count(), 1u);
  EXPECT_EQ(f.rows.row(0).inputs[0], Value{4});
  EXPECT_EQ(f.indexes[0]->get(Value{4})->at(0), 0u);
  // A table of i64 columns is left alone by the rebuild.
  EXPECT_EQ(rebuild_function_table(f, g.union_find, g.timestamp)->first, 0u);
}

TEST(EgraphCopy, CopiesShareContainerValues) {
  EGraph g = new_egraph();
  ASSERT_EQ(database_error(g, "(sort M (Map i64 i64)) (function m () M :no-merge)"), "");
  EGraph c = g;
  ASSERT_EQ(database_error(c, "(set (m) (map-insert (map-empty) 1 2))"), "");
  ASSERT_EQ(database_error(g, "(set (m) (map-insert (map-empty) 1 2))"), "");
  const Value in_copy = c.function(InternedSymbol("m"))->rows.row(0).out.value;
  EXPECT_EQ(g.function(InternedSymbol("m"))->rows.row(0).out.value, in_copy);
  auto a = c.fresh_name("w"), b = c.fresh_name("w");
  EXPECT_NE(a, b);
}

TEST(EgraphReports, TextAndUnion) {
  RunReport a;
  auto ms = [](uint32_t tenths) { return Duration{0, tenths * 100000u}; };
  RunReport::add_time(a.search_time_per_rule, InternedSymbol("slow"), ms(10));  // 1.0 ms
  RunReport::add_time(a.search_time_per_rule, InternedSymbol("fast"), ms(9));   // 0.9 ms
  RunReport::add_time(a.apply_time_per_rule, InternedSymbol("fast"), ms(9));    // 0.9 ms: key 0
  RunReport::add_time(a.apply_time_per_rule, InternedSymbol("applied_only"), ms(1));
  a.add_count(InternedSymbol("slow"), 4);
  RunReport::add_time(a.rebuild_time_per_ruleset, empty_symbol(), ms(1));
  EXPECT_EQ(a.text(),
            "Rule fast: search 0.001s, apply 0.001s, num matches 0\n"
            "Rule applied_only: search 0.000s, apply 0.000s, num matches 0\n"
            "Rule slow: search 0.001s, apply 0.000s, num matches 4\n"
            "Ruleset : search 0.000s, apply 0.000s, rebuild 0.000s\n");
  RunReport empty;
  EXPECT_EQ(RunReport::unite(empty, a).text(), a.text());
  EXPECT_EQ(RunReport::unite(a, empty).text(), a.text());
  EXPECT_EQ(empty.text(), "");
  RunReport b;
  b.updated = true;
  b.add_count(InternedSymbol("slow"), 1);
  RunReport u = RunReport::unite(a, b);
  EXPECT_TRUE(u.updated);
  EXPECT_EQ(u.num_matches_per_rule.at(InternedSymbol("slow")), 5u);
  // Display names: 80 bytes kept, longer ones cut with "...", line breaks turned into blanks.
  RunReport n;
  RunReport::add_time(n.search_time_per_rule, InternedSymbol(std::string(80, 'a')), ms(0));
  RunReport::add_time(n.search_time_per_rule, InternedSymbol(std::string(85, 'b')), ms(0));
  RunReport::add_time(n.search_time_per_rule, InternedSymbol("x\ny"), ms(0));
  const std::string t = n.text();
  EXPECT_NE(t.find("Rule " + std::string(80, 'a') + ": "), std::string::npos);
  EXPECT_NE(t.find("Rule " + std::string(80, 'b') + "...: "), std::string::npos);
  EXPECT_NE(t.find("Rule x y: "), std::string::npos);
  Duration big{UINT64_MAX, 999999999};
  EXPECT_THROW(big += (Duration{0, 1}), EngineStop);
}

}  // namespace talvoro::egraph::database_test
